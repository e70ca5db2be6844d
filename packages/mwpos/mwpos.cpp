// mwpos: the stand-in of the POS front end. Its main window "Merrowline MWPOS" is on the
// message bus while it runs; it journals the messages it gets ("mwpos|message|<msg>|<wParam>,
// <lParam>") and ends when its standard input closes or it is told to end (SIGTERM).
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "packages/common/Journal.h"
#include "platform/win/Messages.h"

int main()
{
    win::TMessageEndpoint window("Merrowline MWPOS", [](win::TMessage& m) {
        journal::Write("mwpos", "message", std::to_string(m.Msg),
                       std::to_string(static_cast<long long>(m.WParam)) + "," + std::to_string(static_cast<long long>(m.LParam)));
        m.Result = 0;
    });
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {window.WakeDescriptor(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) window.DispatchPending();
        if (fds[0].revents) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    return 0;
}
