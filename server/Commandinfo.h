// Session texts, the bodies of the session methods: lines "name=value", each ended by CR LF.
#pragma once

#include <string>
#include <string_view>

// The value of a name in a session text: the text is split into lines at CR LF (a lone CR or
// LF also ends a line); the first line whose name (up to its first "=") equals name without
// regard to ASCII case gives everything after that "=" up to the line's end. "" when no line
// has the name. Linear in the text.
std::string SessionValue(std::string_view text, std::string_view name);

// One line of a session text: name, "=", value, CR LF.
std::string SessionLine(std::string_view name, std::string_view value);

// The values the handshake gathers for its reply; made and freed by each "accept".
struct TServerIniInfo {
    std::string ServerTime;   // "yyyy-mm-dd hh:nn:ss", the server's local time
    std::string DataPath;     // MainDirectory
    std::string SQLLogin;     // SqlLoginName
    std::string SQLPassword;  // SqlLoginPassword
};
