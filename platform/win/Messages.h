// Window messages between programs of one user: windows found by class name, messages posted
// or sent to them (with the receiver's result), WM_COPYDATA, registered message numbers.
//
// A window that other programs can reach is a TMessageEndpoint: a Unix-domain socket named
// after its handle and its window class in MessageFolder(). A second window of a class that
// already has one is allowed, as with the system's windows; FindWindow then gives the oldest.
// Only processes of the same user are heard (their credentials are checked on both sides);
// the sockets of programs that ended without cleaning up are found dead and removed.
// Messages to a window of this process take no socket.
//
// Messages reach the window's handler on the thread that created the endpoint (its owner
// thread), one at a time, in the order they arrived, sent ones before posted ones; a thread
// waiting in SendMessage meanwhile handles the messages sent to its own windows, so two
// programs sending to each other do not wait for ever. platform/win/MessageWindow.h binds an
// endpoint to a Qt thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/WinTypes.h"

class QEvent;

namespace win {

constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_USER = 0x0400;

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// The data of a WM_COPYDATA message: lParam points to one. The receiver sees a copy that is
// valid until its handler returns.
struct COPYDATASTRUCT {
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
};

// The most data a WM_COPYDATA message carries.
constexpr DWORD MAX_COPYDATA = 16u << 20;

// A message as a window's handler gets it; the handler sets Result, which a sender of the
// message receives. The GUI library's controls take the same type (vcl::TMessage), so a form
// handles messages from other programs as it handles its own.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
    // A control's message that stands for a Qt event points to it, so the control's default
    // handling can give the event back to Qt; null for every message that comes through here.
    QEvent* Event = nullptr;
};

using TMessageHandler = std::function<void(TMessage&)>;

// The folder of the endpoints: $XDG_RUNTIME_DIR/mwnova/, else /tmp/mwnova-<uid>/mwnova/;
// created with mode 0700. "" when it cannot be made private to this user (it exists and
// belongs to another user, or is not a folder).
std::string MessageFolder();

// The oldest live window of the class (compared without regard to ASCII case), in this or
// another program of this user; 0 when there is none. windowName is not used (windows have
// no titles here) and must be null or empty.
HWND FindWindow(const char* className, const char* windowName = nullptr);
// Whether the handle names a live window.
BOOL IsWindow(HWND window);

// Queues a message for the window and returns at once without waiting for it to be handled;
// FALSE when the window does not exist (ERROR_INVALID_WINDOW_HANDLE) or does not take the
// message within 5 s (ERROR_TIMEOUT). WM_COPYDATA cannot be posted (ERROR_MESSAGE_SYNC_ONLY).
BOOL PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Has the window handle the message and gives the handler's result. With WM_COPYDATA, lParam
// points to a COPYDATASTRUCT whose bytes travel with the message. SendMessage waits without
// limit and gives 0 when the message could not be delivered (see GetLastError).
// SendMessageTimeout waits at most timeoutMs: it returns non-zero and stores the result when
// the message was handled, 0 when the window does not exist (ERROR_INVALID_WINDOW_HANDLE),
// did not answer in time (ERROR_TIMEOUT) or went away first. flags are accepted and ignored.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageTimeout(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                           ULONG_PTR* result);

// A message number in 0xC000..0xFFFF that every program of this user gets for the same name
// (compared without regard to ASCII case); 0 when the name is empty or the numbers ran out.
UINT RegisterWindowMessage(const char* name);

// Asks a window to show (any command but SW_HIDE) or hide itself: posts it WM_SHOWWINDOW with
// wParam TRUE or FALSE and lParam the show command. Its program's handler does the showing.
BOOL ShowWindow(HWND window, int cmdShow);

namespace detail {
class EndpointCore;
}

// A window reachable by other programs (and by this one) under a class name. Create and
// destroy it on its owner thread; messages for it are handled on that thread only, by
// DispatchPending, WaitMessages, or a SendMessage that the owner thread is waiting in.
class TMessageEndpoint {
public:
    // Opens the endpoint. Raises vcl::Exception when it cannot be made (no private message
    // folder, no socket).
    TMessageEndpoint(const std::string& className, TMessageHandler handler);
    // Closes the endpoint: messages still waiting are dropped, their senders told that the
    // window is gone.
    ~TMessageEndpoint();
    TMessageEndpoint(const TMessageEndpoint&) = delete;
    TMessageEndpoint& operator=(const TMessageEndpoint&) = delete;

    HWND Handle() const;
    const std::string& ClassName() const;

    // A descriptor that becomes readable when messages wait, until DispatchPending runs: an
    // event loop of the owner thread watches it and then calls DispatchPending.
    int WakeDescriptor() const;
    // Owner thread: handles every waiting message. An exception that escapes the handler
    // answers a sent message with 0, then goes to the exception handler when one is set, else
    // on to the caller (of DispatchPending, or of the SendMessage that was waiting).
    void DispatchPending();
    // Owner thread: waits up to timeoutMs (vcl::INFINITE for no limit) for messages and
    // handles them; false when none came.
    bool WaitMessages(uint32_t timeoutMs);
    void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);

private:
    std::shared_ptr<detail::EndpointCore> core_;
};

}  // namespace win
