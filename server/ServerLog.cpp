#include "server/ServerLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/core/DateUtils.h"

namespace {

// The text as ServerLog writes it (without the prefix and the line end).
std::string ServerLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void ServerLog(std::string_view text)
{
    const std::string line =
        "MWServer " + vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss", vcl::Now()) + " " + ServerLogText(text) + "\n";
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}
