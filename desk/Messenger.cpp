#include "desk/Messenger.h"

#include <QString>
#include <array>
#include <cstdio>
#include <ctime>
#include <random>

#include "desk/DeskJournal.h"
#include "shellcommands/ShellMessages.h"
#include "desk/MainForm.h"
#include "desk/PortalForm.h"
#include "desk/ServiceSoap.h"
#include "desk/WebSettings.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/Processes.h"
#include "platform/win/Registry.h"

using namespace vcl;

namespace {

const char16_t* const SNotLoggedIn = u"你还没有登陆Quorin，请登陆！";
const char16_t* const SHintCaption = u"提示";
const char16_t* const SErrorCaption = u"错误";

constexpr const char* kMessengerKey = "\\SOFTWARE\\Merrowline\\mwim";
constexpr const char* kMessengerValue = "open";
constexpr const char* kJumpPath = "/Business/Jump.aspx?AC=";
constexpr size_t kRequestLimit = 1023;
constexpr int kRandomLength = 60;

// The page codes, by page number.
constexpr std::array<const char*, 6> kPageCodes = {"SM", "MS", "II", "OO", "OS", "MI"};

TTokenRandom& tokenRandom()
{
    static TTokenRandom source;
    return source;
}

win::HWND mainWindow() { return MainForm ? MainForm->Handle() : 0; }

std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// 60 characters, digits and capitals, drawn as '0' + rand() mod 45.
std::string randomPart()
{
    TTokenRandom draw = tokenRandom();
    if (!draw) draw = [generator = std::minstd_rand(static_cast<unsigned>(std::time(nullptr)))]() mutable {
        return static_cast<int>(generator());
    };
    std::string out;
    while (out.size() < kRandomLength) {
        const int r = draw() % 45;
        const char c = static_cast<char>('0' + (r < 0 ? r + 45 : r));
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out += c;
    }
    return out;
}

void showRefusal(const char* key)
{
    win::MessageBox(MainForm, QString::fromStdString(desk::RefusedAddressText(key)), QString::fromUtf16(SErrorCaption),
                    win::MB_OK | win::MB_ICONERROR);
}

std::string messagingAddress()
{
    const std::optional<std::string> address = desk::MessagingServiceAddress();
    if (!address) throw Exception(desk::RefusedAddressText(desk::MessagingHostKey));
    return *address;
}

}  // namespace

std::string MessengerPath()
{
    TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return reg.OpenKeyReadOnly(kMessengerKey) ? reg.ReadString(kMessengerValue) : std::string();
}

void SetTokenRandomSource(TTokenRandom source) { tokenRandom() = std::move(source); }

void ShowMessenger(bool show)
{
    const win::HWND messenger = win::FindWindow(desk::MessengerWindowClass);
    if (!messenger) {
        const std::string path = MessengerPath();
        if (!path.empty()) win::ShellExecute(mainWindow(), "open", path.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
        desk::JournalEvent("messenger", path, path.empty() ? "not installed" : "started");
    } else if (show) {
        win::ShowWindow(messenger, win::SW_SHOWNORMAL);
    }
}

void SendMessengerCommand(int page)
{
    if (const win::HWND messenger = win::FindWindow(desk::MessengerWindowClass)) {
        win::PostMessage(messenger, desk::MSG_MESSENGER_PAGE, static_cast<win::WPARAM>(mainWindow()), page);
        return;
    }
    OpenPortalPage(MainForm, "", "", page);
}

void PortalPageRequest(const win::COPYDATASTRUCT& data)
{
    std::string text(static_cast<const char*>(data.lpData), data.lpData ? std::min<size_t>(data.cbData, kRequestLimit) : 0);
    text = text.substr(0, text.find('\0'));
    std::string first, second;
    if (const size_t crlf = text.find("\r\n"); crlf != std::string::npos) {
        first = text.substr(0, crlf);
        second = text.substr(crlf + 2);
    }
    desk::JournalEvent("portal page request", std::to_string(data.dwData),
                       std::to_string(first.size()) + "," + std::to_string(second.size()));
    if (data.dwData < 1 || data.dwData > 6) return;
    OpenPortalPage(MainForm, first, second, static_cast<int>(data.dwData));
}

std::string ScrambleToken(const std::string& text, const std::string& key)
{
    if (key.empty()) throw Exception("ScrambleToken: empty key");
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        const unsigned k = static_cast<unsigned char>(key[i % key.size()]);
        if (c <= 0x39)
            out[i] = static_cast<char>('0' + (((c - 0x30 + k) & 0xFF) + i) % 10);
        else if (c == 0x7C)
            out[i] = static_cast<char>('A' + (text.size() + 0x7C) % 26);
        else
            out[i] = static_cast<char>('A' + (((c - 0x41 + k) & 0xFF) + i) % 26);
    }
    return out;
}

std::string BuildPortalJumpUrl(const std::string& portal, const std::string& first, const std::string& second, int page)
{
    const std::string scrambled = ScrambleToken(upperAscii(first + "|" + second), desk::PortalPageKey(page)) + kPageCodes[page - 1];
    char length[16];
    std::snprintf(length, sizeof length, "%02zu", first.size());
    const std::string b = "10" + std::string(length) + scrambled;
    const std::string r = randomPart();
    const size_t t = b.size() / 3;
    const std::string b2 = r.substr(0, 10) + b.substr(0, t) + r.substr(10, 20) + b.substr(t, t) + r.substr(30, 10) + b.substr(2 * t) +
                           r.substr(40, 20);
    return portal + kJumpPath + b2.substr(0, 20) + "+" + b2.substr(20, 20) + "+" + b2.substr(40);
}

std::string BuildPortalJumpUrl(const std::string& first, const std::string& second, int page)
{
    const std::optional<std::string> portal = desk::PortalAddress();
    return portal ? BuildPortalJumpUrl(*portal, first, second, page) : std::string();
}

void OpenPortalPage(TComponent* owner, const std::string& first, const std::string& second, int page)
{
    if (page < 1 || page > 6) return;
    const std::optional<std::string> portal = desk::PortalAddress();
    if (!portal) return showRefusal(desk::PortalAddressKey);
    const std::string url = BuildPortalJumpUrl(*portal, first, second, page);
    if (page == 6)
        desk::ShowPortalForm(owner, url, first);
    else
        desk::OpenInBrowser(url);
}

void OpenChatForm(const std::string& address, const std::string& nick)
{
    desk::_di_ServiceSoap service = desk::GetServiceSoap(false, address);
    const std::string code = service->QueryCodeFromNickName(nick);
    if (const win::HWND messenger = win::FindWindow(desk::MessengerWindowClass)) {
        win::COPYDATASTRUCT data;
        data.dwData = desk::MessengerCodeData;
        data.cbData = static_cast<win::DWORD>(code.size());
        data.lpData = code.data();
        win::ULONG_PTR answer = 0;
        win::SendMessageTimeout(messenger, win::WM_COPYDATA, desk::MessengerCodeWParam, reinterpret_cast<win::LPARAM>(&data),
                                win::SMTO_ABORTIFHUNG, desk::OtherProgramTimeoutMs, &answer);
    } else {
        win::MessageBox(MainForm, QString::fromUtf16(SNotLoggedIn), QString::fromUtf16(SHintCaption), win::MB_OK | win::MB_ICONINFORMATION);
    }
}

int SendMultiMessage(const std::string& address, const std::string& nicks, const std::string& message)
{
    return desk::GetServiceSoap(false, address)->SendChatMessage(nicks, message);
}

long ServeOpenChatForm(MWParams* params)
{
    if (!params) return win::E_FAIL;
    OpenChatForm(messagingAddress(), VarToStr(params->GetValue("ID")));
    return 0;
}

long ServeSendMWMessage(MWParams* params)
{
    if (!params) return win::E_FAIL;
    bool sent = false;
    try {
        sent = SendMultiMessage(messagingAddress(), VarToStr(params->GetValue("NickName")), VarToStr(params->GetValue("Content"))) <= 0;
    } catch (const std::exception& e) {
        desk::JournalEvent("SENDMWMESSAGE failed", e.what());
    }
    params->AddValue("Result", Variant(sent));
    return 0;
}
