// Where the portal and the messaging web service are: keys of section "Web" of System.ini in
// the program folder (read at every use, so a changed file counts at once):
//   PortalAddress       the portal's http address ("http://portal.merrowline.com")
//   MessagingHost       the messaging web service's host, with ":port" when not 82
//   MessagingNamespace  the service's namespace URI ("http://tempuri.org/")
//   PageKey1..PageKey6  the portal pages' scramble keys, when they differ from the built-in ones
//   Browser             the program that opens web pages, given the address as its one argument;
//                       empty: the system's opener of addresses
// An address whose port is outside 1..65535 (or no number) is refused, never wrapped. GUI
// thread.
#pragma once

#include <optional>
#include <string>

namespace desk {

inline constexpr const char* PortalAddressKey = "PortalAddress";
inline constexpr const char* MessagingHostKey = "MessagingHost";

// The message of a refused address setting: the text, then the setting's key and value.
inline constexpr const char* SBadAddressPort = "网址设置的端口无效（应为1～65535）：";

// Whether the port of an address ("scheme://host[:port][/path]" or "host[:port]") is
// missing or a number in 1..65535.
bool AddressPortValid(const std::string& address);

// The portal's address without a closing "/"; nullopt when its port is refused.
std::optional<std::string> PortalAddress();
// The messaging web service: "http://" + host (":82" when it names no port) + "/Service.asmx";
// nullopt when its port is refused.
std::optional<std::string> MessagingServiceAddress();
std::string MessagingNamespace();
// The text of a refused setting (PortalAddressKey or MessagingHostKey), for the message:
// SBadAddressPort + "key=value".
std::string RefusedAddressText(const char* key);

// Opens a web address in the browser (the Browser setting, else the system's opener); false,
// after telling the user what to do, when no browser could be started.
bool OpenInBrowser(const std::string& address);

// The scramble key of a portal page 1..6: the setting when it has the page's length in
// ASCII letters, else the built-in key.
std::string PortalPageKey(int page);

}  // namespace desk
