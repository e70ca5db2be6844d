/*
 * Reads the web settings from System.ini, builds the portal and messaging addresses from them, and
 * opens addresses in a browser. Each setting has a built-in fallback and is read from the file at
 * every use, so an edited file takes effect at the next call. An address with a bad port comes
 * back as nullopt, and RefusedAddressText then gives the text that names the setting.
 */
#include "desk/WebSettings.h"

#include <string_view>

#include <QString>

#include "desk/DeskJournal.h"
#include "desk/MainForm.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Processes.h"

namespace desk {

namespace {

constexpr const char* kSection = "Web";
constexpr const char* kNamespaceKey = "MessagingNamespace";
constexpr const char* kPortalDefault = "http://portal.merrowline.com";
constexpr const char* kMessagingDefault = "im.merrowline.com";
constexpr const char* kNamespaceDefault = "http://tempuri.org/";
constexpr const char* kMessagingPort = ":82";
constexpr const char* kServicePath = "/Service.asmx";
constexpr const char* kBrowserKey = "Browser";

const char* const SNoBrowser = "无法打开网页浏览器，网页没有打开。\n"
                               "请安装网页浏览器，或在程序文件夹的 System.ini 的 [Web] 节中用 Browser 指定浏览器程序。";
const char* const SHintCaption = "提示";

// The portal shares these keys; each page's key has its own length.
constexpr const char* kPageKeys[6] = {"QnRvTwKxMz", "PlBxCv", "MeWrTyUiO", "AsDfGhJk", "ZxCvBnMqWe", "LkJh"};

std::string setting(const char* key, const char* fallback)
{
    vcl::TIniFile ini(g_asCurrDirectory + "/System.ini");
    return ini.ReadString(kSection, key, fallback);
}

// The host and port part of an address.
std::string authorityOf(const std::string& address)
{
    size_t start = address.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const size_t end = address.find_first_of("/?#", start);
    std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    return authority;
}

// The port text of an authority; nullopt when it names none.
std::optional<std::string> portOf(const std::string& authority)
{
    size_t from = 0;
    if (!authority.empty() && authority[0] == '[') {  // [IPv6]:port
        // The search for the port's colon starts at "]", so the colons inside an IPv6 address are
        // not taken for it: "[::1]:82" gives "82".
        from = authority.find(']');
        if (from == std::string::npos) return std::nullopt;
    }
    const size_t colon = authority.find(':', from);
    if (colon == std::string::npos) return std::nullopt;
    // "host:" gives an empty text, not nullopt, so AddressPortValid refuses it, while "host" alone
    // passes.
    return authority.substr(colon + 1);
}

}  // namespace

bool AddressPortValid(const std::string& address)
{
    const std::optional<std::string> port = portOf(authorityOf(address));
    if (!port) return true;
    // At most five characters, and digits only, keep std::stoi from raising or overflowing.
    // "65536" gets through to the range test and fails there.
    if (port->empty() || port->size() > 5) return false;
    for (char c : *port)
        if (c < '0' || c > '9') return false;
    const int value = std::stoi(*port);
    return value >= 1 && value <= 65535;
}

std::optional<std::string> PortalAddress()
{
    std::string address = setting(PortalAddressKey, kPortalDefault);
    if (!AddressPortValid(address)) return std::nullopt;
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

std::optional<std::string> MessagingServiceAddress()
{
    const std::string host = setting(MessagingHostKey, kMessagingDefault);
    if (!AddressPortValid(host)) return std::nullopt;
    const bool hasPort = portOf(authorityOf(host)).has_value();
    return "http://" + host + (hasPort ? "" : kMessagingPort) + kServicePath;
}

std::string MessagingNamespace() { return setting(kNamespaceKey, kNamespaceDefault); }

std::string RefusedAddressText(const char* key)
{
    // Compares the text, not the pointers, and picks the fallback that the address function used,
    // so the message shows the value that was refused.
    const bool portal = std::string_view(key) == PortalAddressKey;
    return std::string(SBadAddressPort) + key + "=" + setting(key, portal ? kPortalDefault : kMessagingDefault);
}

bool OpenInBrowser(const std::string& address)
{
    const win::HWND owner = MainForm ? MainForm->Handle() : 0;
    const std::string browser = setting(kBrowserKey, "");
    intptr_t result;
    if (browser.empty()) {
        result = win::ShellExecute(owner, "open", address.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
    } else {
        // One argument whatever the address holds: quotes inside it are written as URLs write them.
        std::string argument;
        for (char c : address) argument += c == '"' ? std::string("%22") : std::string(1, c);
        // The outer quotes keep an address with blanks together as one argument.
        result = win::ShellExecute(owner, "open", browser.c_str(), ("\"" + argument + "\"").c_str(), nullptr, win::SW_SHOWNORMAL);
    }
    // ShellExecute reports success with a value above 32.
    desk::JournalEvent("browser", address, result > 32 ? "opened" : "not opened: " + std::to_string(result));
    if (result > 32) return true;
    win::MessageBox(MainForm, QString::fromUtf8(SNoBrowser), QString::fromUtf8(SHintCaption),
                    win::MB_OK | win::MB_ICONWARNING);
    return false;
}

std::string PortalPageKey(int page)
{
    // The page must be 1 to 6, since it is used as an index without a check.
    const std::string builtIn = kPageKeys[page - 1];
    const std::string own = setting(("PageKey" + std::to_string(page)).c_str(), "");
    // A key from the file counts only with the built-in key's length and letters alone: page 4
    // needs eight letters, so one of seven is ignored.
    if (own.size() != builtIn.size()) return builtIn;
    for (char c : own)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return builtIn;
    return own;
}

}  // namespace desk
