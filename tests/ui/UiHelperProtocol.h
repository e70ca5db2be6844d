// What the GUI tests and their helper program (ui_helper) say to each other: message numbers
// and the forms' captions.
#pragma once

#include "platform/win/Messages.h"

namespace uitest {

constexpr win::UINT MSG_ADD = win::WM_USER + 1;       // result: wParam + lParam
constexpr win::UINT MSG_CALL_BACK = win::WM_USER + 2;  // lParam: a window to post MSG_REPLY to
constexpr win::UINT MSG_REPLY = win::WM_USER + 3;      // wParam: the handle of the form replying

// The caption of the form that the helper's "dialogs" command shows modally.
inline constexpr char16_t kHelperFormCaption[] = u"帐套选择";

}  // namespace uitest
