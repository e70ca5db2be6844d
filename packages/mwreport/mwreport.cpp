// mwreport: the stand-in of the report program. Its window "TFrmmain_report" is on the message
// bus; every MSG_REPORT_NOTIFY it gets is journaled with its code ("mwreport|code|<code>|"),
// any other message as "mwreport|message|<msg>|<wParam>,<lParam>". Commands, one a line on
// its standard input:
//   upload <id> <bytes>  writes the template <program folder>Temp/<id>.zrp of that many bytes,
//                        then sends MSG_REPORT_NOTIFY (the report id, its own window) to the
//                        shell's main window and waits for the answer
//   send <id>            sends the message without writing a template
// After each command it prints "DONE <id> <delivered 0|1>". It ends when its input closes.
// The shell's main window is found under the class its first argument names (else
// "Merrowline MWNova").
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "packages/common/Journal.h"
#include "platform/core/Windows.h"
#include "platform/win/Messages.h"

namespace {

constexpr const char* kSource = "mwreport";
constexpr const char* kWindowClass = "TFrmmain_report";
constexpr win::UINT kReportNotify = 2025;
// The shell answers once the template is stored: a big one over a slow connection takes a while.
constexpr win::UINT kAnswerWaitMs = 600000;

// A template of that size: a repeating pattern, so that a test can compare what was stored.
bool writeTemplate(int id, long long bytes)
{
    std::ofstream out(win::ProgramFolder() + "Temp/" + std::to_string(id) + ".zrp", std::ios::binary | std::ios::trunc);
    std::string block(64 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + (i * 7 + static_cast<size_t>(id)) % 26);
    for (long long left = bytes; left > 0 && out;) {
        const long long n = std::min<long long>(left, static_cast<long long>(block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string deskClass = argc > 1 ? argv[1] : "Merrowline MWNova";
    win::TMessageEndpoint window(kWindowClass, [](win::TMessage& m) {
        if (m.Msg == kReportNotify)
            journal::Write(kSource, "code", std::to_string(static_cast<long long>(m.WParam)));
        else
            journal::Write(kSource, "message", std::to_string(m.Msg),
                           std::to_string(static_cast<long long>(m.WParam)) + "," + std::to_string(static_cast<long long>(m.LParam)));
        m.Result = 0;
    });
    std::printf("READY\n");
    std::fflush(stdout);
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {window.WakeDescriptor(), POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[1].revents) window.DispatchPending();
        if (!fds[0].revents) continue;
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::istringstream line(pending.substr(0, end));
            std::string command;
            int id = 0;
            long long bytes = 0;
            line >> command >> id >> bytes;
            if (command != "upload" && command != "send") continue;
            if (command == "upload" && !writeTemplate(id, bytes)) journal::Write(kSource, "template not written", std::to_string(id));
            const win::HWND desk = win::FindWindow(deskClass.c_str());
            win::ULONG_PTR answer = 0;
            const bool delivered = desk && win::SendMessageTimeout(desk, kReportNotify, static_cast<win::WPARAM>(id),
                                                                   static_cast<win::LPARAM>(window.Handle()), 0, kAnswerWaitMs, &answer) != 0;
            journal::Write(kSource, "sent", std::to_string(id), delivered ? "delivered" : "not delivered");
            std::printf("DONE %d %d\n", id, delivered ? 1 : 0);
            std::fflush(stdout);
        }
    }
    return 0;
}
