/*
 * Turns a mail request into a finished MIME text and publishes it as a file. SendMWEmail checks
 * the server, the recipients and the attachments before it writes anything, and each failure
 * leaves through refuse, which journals the reason. The helpers above it clean header values,
 * encode contents and make names. LockPassword and UnLockPassword stand apart from sending and
 * convert a password to hexadecimal digits and back. The one thing kept between calls is the
 * running number in mailFileName.
 */
#include "packages/QB_Email/QB_Email.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "packages/common/Journal.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "platform/xml/Base64.h"
#include "settings/SharedSettings.h"

namespace {

constexpr const char* kSource = "QB_Email";
// The longest encoded line that MIME allows, not counting the line break.
constexpr size_t kBase64Line = 76;

// Each character of separators splits on its own; pieces are trimmed and empty ones dropped, so
// "a;; b," split on ";," gives "a" and "b". The last piece sets start to one past the size, which
// ends the loop.
std::vector<std::string> splitOn(const std::string& text, const char* separators)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) end = text.size();
        const std::string item = vcl::Trim(text.substr(start, end - start));
        if (!item.empty()) out.push_back(item);
        start = end + 1;
    }
    return out;
}

// A header value on one line: line breaks would start headers or parts of their own.
std::string oneLine(const std::string& value)
{
    std::string out = value;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// The bytes are read as unsigned char because a signed char would be negative from 0x80 on and the
// comparison would never hold.
bool isAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// A text for a header: as it is when ASCII, else an encoded word of UTF-8.
std::string headerText(const std::string& value)
{
    const std::string line = oneLine(value);
    return isAscii(line) ? line : "=?UTF-8?B?" + vcl::EncodeString(line) + "?=";
}

// A quoted parameter value (file names).
std::string quoted(const std::string& value)
{
    std::string line = oneLine(value);
    if (!isAscii(line)) return "\"=?UTF-8?B?" + vcl::EncodeString(line) + "?=\"";
    std::string out = "\"";
    for (char c : line) {
        // A quote or backslash inside the name would end or distort the quoted value, so each gets
        // a backslash before it: a"b.txt becomes "a\"b.txt".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Every line ends with a line break, the last one too, so the boundary that follows starts on a
// line of its own. An encoded text of 136 characters gives lines of 76 and 60.
std::string base64Lines(const std::string& bytes)
{
    const std::string text = vcl::EncodeString(bytes);
    std::string out;
    for (size_t i = 0; i < text.size(); i += kBase64Line) out += text.substr(i, kBase64Line) + "\r\n";
    return out;
}

// Sets bytes only on success. An empty file counts as read: inserting nothing sets the fail bit of
// the string stream, not the bad bit of the file that is tested here.
bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return false;
    bytes = all.str();
    return true;
}

// Gives two digits for each byte, so 12 bytes make 24 characters. The mask keeps a value within
// two digits, which with the closing zero fill the buffer of 3.
std::string randomHex(int bytes)
{
    std::random_device device;
    std::string out;
    char digit[3];
    for (int i = 0; i < bytes; ++i) {
        std::snprintf(digit, sizeof digit, "%02x", static_cast<unsigned>(device() & 0xFF));
        out += digit;
    }
    return out;
}

std::string mailDate(std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
    return text;
}

// A file name of its own in the outbox: time, process and a running number.
std::string mailFileName(std::time_t now)
{
    // Shared by all threads of the process, hence atomic: two mails written in the same second by
    // process 4242 still end in "-4242-1.eml" and "-4242-2.eml".
    static std::atomic<unsigned> counter{0};
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string(stamp) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".eml";
}

// Returns false at all times, so that a caller can journal the reason and leave in one statement.
bool refuse(const std::string& recipients, const std::string& why)
{
    journal::Write(kSource, "SendMWEmail", recipients, "not sent: " + why);
    return false;
}

}  // namespace

std::string OutboxFolder()
{
    const char* folder = std::getenv("MW_OUTBOX");
    // A variable that is set but empty counts as not set, so path has at least one character when
    // back() reads it. The closing slash matters because SendMWEmail simply appends the file name.
    std::string path = folder && *folder ? folder : win::ProgramFolder() + "Temp/outbox";
    if (path.back() != '/') path += '/';
    return path;
}

bool SendMWEmail(const std::string& sender, const std::string& server, int port, const std::string& account,
                 const std::string& password, int auth, const std::string& recipients, const std::string& subject,
                 const std::string& body, const std::string& attachments, bool showEditForm)
{
    (void)password;  // an SMTP server would get it; the file never does
    if (vcl::Trim(server).empty()) return refuse(recipients, "no server");
    const std::vector<std::string> to = splitOn(recipients, ";,");
    if (to.empty()) return refuse(recipients, "no recipient");
    struct TAttachment {
        std::string Name, Bytes;
    };
    std::vector<TAttachment> files;
    // Commas do not split here, unlike in the recipients, so a path may contain one. Every file is
    // read into memory before the outbox is touched, so one unreadable attachment stops the mail
    // with nothing left behind.
    for (const std::string& path : splitOn(attachments, ";\r\n")) {
        TAttachment file{std::filesystem::path(path).filename().string(), {}};
        if (!readFile(path, file.Bytes)) return refuse(recipients, "attachment missing: " + path);
        files.push_back(std::move(file));
    }

    const std::time_t now = std::time(nullptr);
    // All parts are base64, which has no "_" in its alphabet, so no line of content can be
    // mistaken for this boundary.
    const std::string boundary = "=_mwnova_" + randomHex(12);
    std::string mail;
    mail += "From: " + headerText(sender) + "\r\n";
    std::string toLine;
    for (const std::string& r : to) toLine += (toLine.empty() ? "" : ", ") + oneLine(r);
    mail += "To: " + toLine + "\r\n";
    mail += "Subject: " + headerText(subject) + "\r\n";
    mail += "Date: " + mailDate(now) + "\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "X-SMTP-Server: " + oneLine(server) + "\r\n";
    mail += "X-SMTP-Port: " + std::to_string(port) + "\r\n";
    mail += "X-SMTP-Account: " + headerText(account) + "\r\n";
    mail += "X-SMTP-Auth: " + std::to_string(auth) + "\r\n";
    mail += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    mail += "--" + boundary + "\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    mail += base64Lines(body);
    for (const TAttachment& file : files) {
        mail += "--" + boundary + "\r\n";
        mail += "Content-Type: application/octet-stream; name=" + quoted(file.Name) + "\r\n";
        mail += "Content-Transfer-Encoding: base64\r\n";
        mail += "Content-Disposition: attachment; filename=" + quoted(file.Name) + "\r\n\r\n";
        mail += base64Lines(file.Bytes);
    }
    // The two closing dashes mark the end of the last part; without them a reader would expect
    // another.
    mail += "--" + boundary + "--\r\n";

    // Written beside its name and renamed: a reader of the outbox never sees half a mail.
    const std::string folder = OutboxFolder();
    // The result is not looked at here: if the folder could not be made, opening the file below
    // fails and the mail is refused there.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string path = folder + mailFileName(now);
    const std::string partial = path + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(mail.data(), static_cast<std::streamsize>(mail.size()));
        // Flushing brings a write failure such as a full disk to light while it can still be
        // reported; the destructor would swallow it. The block then closes the file before it is
        // renamed.
        if (!out.flush()) {
            std::filesystem::remove(partial, error);
            return refuse(recipients, "outbox not writable: " + folder);
        }
    }
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial, error);
        return refuse(recipients, "outbox not writable: " + folder);
    }
    journal::Write(kSource, "SendMWEmail", toLine, path + (showEditForm ? " edit form asked" : ""));
    return true;
}

// Two digits for each scrambled byte, leading zero included (byte 10 gives "0A"), because
// UnLockPassword reads the text in pairs. The unsigned char keeps bytes from 0x80 on from being
// widened with their sign.
std::string LockPassword(const std::string& password)
{
    const std::string bytes = sharedsettings::ScrambleBytes(password);
    std::string out;
    char digit[3];
    for (unsigned char c : bytes) {
        std::snprintf(digit, sizeof digit, "%02X", static_cast<unsigned>(c));
        out += digit;
    }
    return out;
}

std::string UnLockPassword(const std::string& stored)
{
    // Each byte takes two digits, so an odd length cannot come from LockPassword.
    if (stored.size() % 2 != 0) return {};
    std::string bytes;
    for (size_t i = 0; i < stored.size(); i += 2) {
        int value = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = stored[k];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return {};
            // The first digit of a pair is the high one: "4F" gives 4 * 16 + 15 = 79.
            value = value * 16 + digit;
        }
        bytes += static_cast<char>(value);
    }
    // The same call that scrambled the bytes restores them, so ScrambleBytes has to stay its own
    // inverse.
    return sharedsettings::ScrambleBytes(bytes);
}
