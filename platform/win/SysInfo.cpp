#include "platform/win/SysInfo.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace win {

std::string ComputerName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string host = name;
    return host.substr(0, host.find('.'));
}

std::string UserName()
{
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) return found->pw_name;
    for (const char* variable : {"USER", "LOGNAME"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return {};
}

namespace {

// Copies text with its terminating zero when it fits; needed is the size that would fit.
bool copyOut(const std::string& text, char* buffer, DWORD capacity, DWORD& needed)
{
    needed = static_cast<DWORD>(text.size() + 1);
    if (!buffer || capacity < needed) return false;
    std::memcpy(buffer, text.c_str(), needed);
    return true;
}

}  // namespace

BOOL GetComputerName(char* buffer, DWORD* size)
{
    const std::string name = ComputerName();
    if (!size || name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD needed = 0;
    if (!copyOut(name, buffer, *size, needed)) {
        *size = needed;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    *size = needed - 1;
    return TRUE;
}

BOOL GetUserName(char* buffer, DWORD* size)
{
    const std::string name = UserName();
    if (!size || name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD needed = 0;
    if (!copyOut(name, buffer, *size, needed)) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *size = needed;
    return TRUE;
}

}  // namespace win

namespace vcl {

win::HRESULT CreateGUID(TGUID& guid)
{
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return win::E_FAIL;
        }
        got += static_cast<size_t>(n);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
    guid.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 | static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.D4, bytes + 8, 8);
    return win::S_OK;
}

std::string GUIDToString(const TGUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3, g.D4[0], g.D4[1],
                  g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return text;
}

}  // namespace vcl
