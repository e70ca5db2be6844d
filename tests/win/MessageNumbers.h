// Window messages between the tests and their helper program.
#pragma once

#include "platform/win/Messages.h"

namespace wintest {

constexpr win::UINT MSG_ACTIVATE_INSTANCE = 2233;
constexpr win::UINT MSG_ADD = win::WM_USER + 1;   // result: wParam + lParam
constexpr win::UINT MSG_HANG = win::WM_USER + 2;  // the receiver stops answering
constexpr win::UINT MSG_QUIT = win::WM_USER + 3;  // the receiver ends

}  // namespace wintest
