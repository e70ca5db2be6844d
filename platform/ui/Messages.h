// Window messages as the controls of this library see them. A message is the library's
// TMessage: a number, two parameters and a result. Qt events that reach a control are
// translated into the Windows message of the same meaning and go through the control's
// WndProc, so a control can watch or replace any of them; a control's own WM_USER messages
// are posted and sent the same way (TWinControl::PostMessage, Perform).
#pragma once

#include <cstdint>

#include "platform/ui/Types.h"
#include "platform/win/Messages.h"

namespace vcl {

// The message of the window-message bus: a form hears other programs' messages in the same
// type. Event is the Qt event a message stands for, when it comes from one; the default
// handling of the control then gives the event to the Qt widget. Null for posted and sent
// messages.
using win::TMessage;

constexpr uint16_t LoWord(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t HiWord(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
constexpr intptr_t MakeLParam(int lo, int hi)
{
    return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(lo))) |
                                 (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}
// The signed client point packed in a mouse message's LParam.
constexpr TPoint PointFromLParam(intptr_t l)
{
    return {static_cast<int16_t>(LoWord(static_cast<uintptr_t>(l))), static_cast<int16_t>(HiWord(static_cast<uintptr_t>(l)))};
}

// System messages.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_PAINT = 0x000F;
using win::WM_CLOSE;
using win::WM_QUERYENDSESSION;
using win::WM_QUIT;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
using win::WM_SHOWWINDOW;
constexpr uint32_t WM_CANCELMODE = 0x001F;
constexpr uint32_t WM_SETCURSOR = 0x0020;
using win::WM_COPYDATA;
constexpr uint32_t WM_CONTEXTMENU = 0x007B;
constexpr uint32_t WM_NCCALCSIZE = 0x0083;
constexpr uint32_t WM_NCPAINT = 0x0085;
constexpr uint32_t WM_GETDLGCODE = 0x0087;
constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
// Sent to a control that does not edit text itself when an input method starts composing
// for it (the committed text follows as WM_CHAR messages).
constexpr uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_CUT = 0x0300;
constexpr uint32_t WM_COPY = 0x0301;
constexpr uint32_t WM_PASTE = 0x0302;
constexpr uint32_t WM_CLEAR = 0x0303;
constexpr uint32_t WM_UNDO = 0x0304;
using win::WM_USER;
constexpr uint32_t WM_APP = 0x8000;

// Edit control messages.
constexpr uint32_t EM_GETSEL = 0x00B0;
constexpr uint32_t EM_SETSEL = 0x00B1;
// LParam: a TRect* in client coordinates, the text's formatting rectangle.
constexpr uint32_t EM_SETRECTNP = 0x00B4;
constexpr uint32_t EM_SCROLLCARET = 0x00B7;
constexpr uint32_t EM_LIMITTEXT = 0x00C5;
constexpr uint32_t EM_SETREADONLY = 0x00CF;

// The library's control messages (notifications between controls and their parents).
constexpr uint32_t CM_BASE = 0xB000;
constexpr uint32_t CM_ACTIVATE = CM_BASE + 0;
constexpr uint32_t CM_DEACTIVATE = CM_BASE + 1;
constexpr uint32_t CM_CANCELMODE = CM_BASE + 4;
// WParam: the virtual key; the form answers 1 when it used the key (Tab, Enter, Escape).
constexpr uint32_t CM_DIALOGKEY = CM_BASE + 5;
constexpr uint32_t CM_DIALOGCHAR = CM_BASE + 6;
constexpr uint32_t CM_FOCUSCHANGED = CM_BASE + 7;
constexpr uint32_t CM_PARENTFONTCHANGED = CM_BASE + 8;
constexpr uint32_t CM_PARENTCOLORCHANGED = CM_BASE + 9;
constexpr uint32_t CM_VISIBLECHANGED = CM_BASE + 11;
constexpr uint32_t CM_ENABLEDCHANGED = CM_BASE + 12;
constexpr uint32_t CM_COLORCHANGED = CM_BASE + 13;
constexpr uint32_t CM_FONTCHANGED = CM_BASE + 14;
constexpr uint32_t CM_CURSORCHANGED = CM_BASE + 15;
constexpr uint32_t CM_TEXTCHANGED = CM_BASE + 18;
constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;
constexpr uint32_t CM_SHOWINGCHANGED = CM_BASE + 25;
constexpr uint32_t CM_ENTER = CM_BASE + 26;
constexpr uint32_t CM_EXIT = CM_BASE + 27;
// WParam 0, LParam: the client point packed; a designer hit test, answered 0 at run time.
constexpr uint32_t CM_DESIGNHITTEST = CM_BASE + 28;
constexpr uint32_t CM_WANTSPECIALKEY = CM_BASE + 30;
// Posted by TCustomForm::Release; frees the form.
constexpr uint32_t CM_RELEASE = CM_BASE + 33;
// WParam: the virtual key; a parent answers non-zero when it took a child's key.
constexpr uint32_t CM_CHILDKEY = CM_BASE + 46;
// LParam: a THintInfo* the control may change; a non-zero result shows no hint.
constexpr uint32_t CM_HINTSHOW = CM_BASE + 48;
constexpr uint32_t CM_RECREATEWND = CM_BASE + 51;
constexpr uint32_t CM_CHANGED = CM_BASE + 55;

// Control notifications reflected to the control itself, before the control's own handling.
constexpr uint32_t CN_BASE = 0xBC00;
constexpr uint32_t CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
constexpr uint32_t CN_KEYUP = CN_BASE + WM_KEYUP;
constexpr uint32_t CN_CHAR = CN_BASE + WM_CHAR;
constexpr uint32_t CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;

// Mouse message key flags (WParam of mouse messages).
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;

// Scroll bar codes (LoWord of WM_HSCROLL / WM_VSCROLL WParam; HiWord carries the position for
// the thumb codes) and bars.
constexpr uint16_t SB_LINEUP = 0;
constexpr uint16_t SB_LINELEFT = 0;
constexpr uint16_t SB_LINEDOWN = 1;
constexpr uint16_t SB_LINERIGHT = 1;
constexpr uint16_t SB_PAGEUP = 2;
constexpr uint16_t SB_PAGELEFT = 2;
constexpr uint16_t SB_PAGEDOWN = 3;
constexpr uint16_t SB_PAGERIGHT = 3;
constexpr uint16_t SB_THUMBPOSITION = 4;
constexpr uint16_t SB_THUMBTRACK = 5;
constexpr uint16_t SB_TOP = 6;
constexpr uint16_t SB_LEFT = 6;
constexpr uint16_t SB_BOTTOM = 7;
constexpr uint16_t SB_RIGHT = 7;
constexpr uint16_t SB_ENDSCROLL = 8;
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_BOTH = 3;

constexpr uint32_t SIF_RANGE = 0x0001;
constexpr uint32_t SIF_PAGE = 0x0002;
constexpr uint32_t SIF_POS = 0x0004;
constexpr uint32_t SIF_DISABLENOSCROLL = 0x0008;
constexpr uint32_t SIF_TRACKPOS = 0x0010;
constexpr uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

// A scroll bar's state as GetScrollInfo/SetScrollInfo exchange it.
struct TScrollInfo {
    uint32_t fMask = SIF_ALL;
    int nMin = 0;
    int nMax = 0;
    unsigned nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

// PeekMessage.
constexpr uint32_t PM_NOREMOVE = 0;
constexpr uint32_t PM_REMOVE = 1;

// WM_GETDLGCODE answers.
constexpr intptr_t DLGC_WANTARROWS = 0x0001;
constexpr intptr_t DLGC_WANTTAB = 0x0002;
constexpr intptr_t DLGC_WANTALLKEYS = 0x0004;
constexpr intptr_t DLGC_HASSETSEL = 0x0008;
constexpr intptr_t DLGC_WANTCHARS = 0x0080;
constexpr intptr_t DLGC_BUTTON = 0x2000;

// Virtual keys.
using TKey = uint16_t;
constexpr TKey VK_CANCEL = 0x03;
constexpr TKey VK_BACK = 0x08;
constexpr TKey VK_TAB = 0x09;
constexpr TKey VK_CLEAR = 0x0C;
constexpr TKey VK_RETURN = 0x0D;
constexpr TKey VK_SHIFT = 0x10;
constexpr TKey VK_CONTROL = 0x11;
constexpr TKey VK_MENU = 0x12;
constexpr TKey VK_PAUSE = 0x13;
constexpr TKey VK_CAPITAL = 0x14;
constexpr TKey VK_ESCAPE = 0x1B;
constexpr TKey VK_SPACE = 0x20;
constexpr TKey VK_PRIOR = 0x21;
constexpr TKey VK_NEXT = 0x22;
constexpr TKey VK_END = 0x23;
constexpr TKey VK_HOME = 0x24;
constexpr TKey VK_LEFT = 0x25;
constexpr TKey VK_UP = 0x26;
constexpr TKey VK_RIGHT = 0x27;
constexpr TKey VK_DOWN = 0x28;
constexpr TKey VK_SELECT = 0x29;
constexpr TKey VK_PRINT = 0x2A;
constexpr TKey VK_EXECUTE = 0x2B;
constexpr TKey VK_SNAPSHOT = 0x2C;
constexpr TKey VK_INSERT = 0x2D;
constexpr TKey VK_DELETE = 0x2E;
constexpr TKey VK_HELP = 0x2F;
constexpr TKey VK_LWIN = 0x5B;
constexpr TKey VK_APPS = 0x5D;
constexpr TKey VK_NUMPAD0 = 0x60;
constexpr TKey VK_NUMPAD9 = 0x69;
constexpr TKey VK_MULTIPLY = 0x6A;
constexpr TKey VK_ADD = 0x6B;
constexpr TKey VK_SEPARATOR = 0x6C;
constexpr TKey VK_SUBTRACT = 0x6D;
constexpr TKey VK_DECIMAL = 0x6E;
constexpr TKey VK_DIVIDE = 0x6F;
constexpr TKey VK_F1 = 0x70;
constexpr TKey VK_F2 = 0x71;
constexpr TKey VK_F3 = 0x72;
constexpr TKey VK_F4 = 0x73;
constexpr TKey VK_F5 = 0x74;
constexpr TKey VK_F6 = 0x75;
constexpr TKey VK_F7 = 0x76;
constexpr TKey VK_F8 = 0x77;
constexpr TKey VK_F9 = 0x78;
constexpr TKey VK_F10 = 0x79;
constexpr TKey VK_F11 = 0x7A;
constexpr TKey VK_F12 = 0x7B;
constexpr TKey VK_NUMLOCK = 0x90;
constexpr TKey VK_SCROLL = 0x91;

enum TShiftStateMember { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateMember>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

}  // namespace vcl
