// The other programs of the shell's tests: a window of the class given on the command line on
// the message bus (the messenger, the report program, the POS front end), which journals every
// message it gets and ends when its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "packages/common/Journal.h"
#include "platform/win/Messages.h"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::string className = argv[1];
    win::TMessageEndpoint window(className, [&](win::TMessage& m) {
        journal::Write("helper", "message", className,
                       std::to_string(m.Msg) + "," + std::to_string(m.WParam) + "," + std::to_string(m.LParam));
        m.Result = 0;
    });
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {window.WakeDescriptor(), POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[1].revents) window.DispatchPending();
        if (fds[0].revents) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    return 0;
}
