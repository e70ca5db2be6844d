// The stand-in of the maker's messenger program: a window of class "WCN_MAIN567" on the
// message bus that journals what the shell sends it (source "mwim"):
//   "message|<msg>|<wParam>,<lParam>"        every posted or sent message but WM_COPYDATA
//   "copydata|<wParam>,<dwData>|<data>"      WM_COPYDATA (the shell's user code: 8000, 999)
// It remembers the window named by the last MSG_MESSENGER_PAGE (4357), the shell's main
// window. On command it asks the shell for a portal page as the messenger does: a WM_COPYDATA
// with dwData CommandSendPage (7001) and the data "<page>|<text>" makes it send WM_COPYDATA
// to the window of wParam (0: the remembered one) with dwData <page> and <text> as data.
// It ends on WM_CLOSE, and by itself once the folder of MW_HOME is gone (its test is over).
#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "packages/common/Journal.h"
#include "platform/win/Messages.h"

namespace {

constexpr win::UINT kMessengerPage = 4357;
constexpr win::ULONG_PTR kCommandSendPage = 7001;
constexpr int kPollMs = 1000;

bool homeExists()
{
    const char* home = std::getenv("MW_HOME");
    struct stat info;
    return !home || !*home || ::stat(home, &info) == 0;
}

}  // namespace

int main()
{
    bool running = true;
    win::HWND shell = 0;
    win::TMessageEndpoint window("WCN_MAIN567", [&](win::TMessage& m) {
        m.Result = 0;
        if (m.Msg != win::WM_COPYDATA) {
            journal::Write("mwim", "message", std::to_string(m.Msg), std::to_string(m.WParam) + "," + std::to_string(m.LParam));
            if (m.Msg == kMessengerPage) shell = static_cast<win::HWND>(m.WParam);
            if (m.Msg == win::WM_CLOSE) running = false;
            return;
        }
        const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(m.LParam);
        const std::string text(static_cast<const char*>(data->lpData), data->cbData);
        journal::Write("mwim", "copydata", std::to_string(m.WParam) + "," + std::to_string(data->dwData), text);
        if (data->dwData != kCommandSendPage) return;
        const size_t bar = text.find('|');
        if (bar == std::string::npos) return;
        win::COPYDATASTRUCT request;
        request.dwData = std::strtoul(text.substr(0, bar).c_str(), nullptr, 10);
        const std::string lines = text.substr(bar + 1);
        request.cbData = static_cast<win::DWORD>(lines.size());
        request.lpData = lines.data();
        const win::HWND target = m.WParam ? static_cast<win::HWND>(m.WParam) : shell;
        win::ULONG_PTR answer = 0;
        const bool sent = win::SendMessageTimeout(target, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&request), 0, 30000, &answer);
        journal::Write("mwim", "page sent", std::to_string(request.dwData), sent ? "ok" : "failed");
    });
    journal::Write("mwim", "started", std::to_string(window.Handle()));
    while (running && homeExists()) {
        pollfd fd{window.WakeDescriptor(), POLLIN, 0};
        if (::poll(&fd, 1, kPollMs) > 0) window.DispatchPending();
    }
    return 0;
}
