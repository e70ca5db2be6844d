#include "packages/common/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/core/Windows.h"

namespace journal {

namespace {

void appendEscaped(std::string& out, std::string_view field)
{
    for (char c : field) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
}

bool containsNoCase(std::string_view text, std::string_view word)
{
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && std::tolower(static_cast<unsigned char>(text[i + k])) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

}  // namespace

std::string Path()
{
    if (const char* named = std::getenv("MW_JOURNAL"); named && *named) return named;
    return win::ProgramFolder() + "Temp/journal.txt";
}

void Write(std::string_view source, std::string_view call, std::string_view argument, std::string_view bag)
{
    std::string line = std::to_string(::getpid());
    for (std::string_view field : {source, call, argument, bag}) {
        line += '\t';
        appendEscaped(line, field);
    }
    line += '\n';

    const std::string path = Path();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The default journal's folder may not exist yet.
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) ::mkdir(path.substr(0, slash).c_str(), 0700);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

bool IsSecretKey(std::string_view key) { return containsNoCase(key, "password") || containsNoCase(key, "pwd"); }

}  // namespace journal
