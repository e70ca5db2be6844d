// Facts about this computer and its user, and GUIDs.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace win {

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
constexpr DWORD UNLEN = 256;

// The computer's name: the host name up to its first dot, as the system reports it. Copies it
// with a terminating zero when *size (the buffer's bytes) is enough and sets *size to its
// length; otherwise FALSE, ERROR_BUFFER_OVERFLOW and *size set to the bytes needed.
BOOL GetComputerName(char* buffer, DWORD* size);
// The name of the user running the program. On success *size is the length with the
// terminating zero; otherwise FALSE, ERROR_INSUFFICIENT_BUFFER and *size the bytes needed.
BOOL GetUserName(char* buffer, DWORD* size);
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;

// The same as texts; "" when the system cannot tell.
std::string ComputerName();
std::string UserName();

}  // namespace win

namespace vcl {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    bool operator==(const TGUID&) const = default;
};

// A new random GUID (version 4); S_OK, or E_FAIL when the system has no randomness to give.
win::HRESULT CreateGUID(TGUID& guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal digits.
std::string GUIDToString(const TGUID& guid);

}  // namespace vcl
