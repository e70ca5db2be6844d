// Thread hooks in the system's manner, for code that watches the mouse and window changes
// of the whole GUI thread while a drop-down is open: WH_MOUSE sees every mouse button press
// (WM_LBUTTONDOWN, WM_RBUTTONDOWN..., WM_NCLBUTTONDOWN on a window's frame) before the window
// gets it (a press from the window system before the focus moves to the control pressed),
// WH_CBT sees windows being minimised or maximised (HCBT_MINMAX), also by code. They stand on
// an application event filter that exists while a hook is installed. GUI thread only.
#pragma once

#include <cstdint>

#include "platform/ui/Types.h"
#include "platform/win/WinTypes.h"

namespace vcl {
class TControl;
}

namespace win {

constexpr int WH_CBT = 5;
constexpr int WH_MOUSE = 7;
constexpr int HC_ACTION = 0;
constexpr int HCBT_MINMAX = 1;

// What a mouse hook gets in lParam.
struct MOUSEHOOKSTRUCT {
    vcl::TPoint pt;                  // screen point
    vcl::TControl* control = nullptr;  // the control under the mouse, when one of the library's
    unsigned wHitTestCode = 1;       // 1 client area, 2 frame (HTCAPTION)
};

using HOOKPROC = intptr_t (*)(int code, uintptr_t wParam, intptr_t lParam);
struct THook;
using HHOOK = THook*;

// Installs proc in front of the hooks of its kind; null for an unknown kind. module and
// threadId are accepted and not read (hooks are the GUI thread's).
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void* module, uint32_t threadId);
bool UnhookWindowsHookEx(HHOOK hook);
// Calls the hook installed before hook (0 when there is none). A mouse hook that returns
// non-zero keeps the press from its window.
intptr_t CallNextHookEx(HHOOK hook, int code, uintptr_t wParam, intptr_t lParam);

// For the platform: a window of the thread was minimised or maximised (wParam of the CBT
// call: the control as an integer; lParam SW_MINIMIZE or SW_MAXIMIZE).
void NotifyMinMax(vcl::TControl* window, bool minimized);
void RemoveAllHooks();
// Whether the application event filter that serves the hooks exists (while any hook is
// installed).
bool HookFilterInstalled();

}  // namespace win
