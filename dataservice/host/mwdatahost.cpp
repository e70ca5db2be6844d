// mwdatahost: serves the remote-data methods on a TCP port over a local SQL Server instance,
// without a window. For tests, benchmarks and headless use.
//
//   mwdatahost [--port N] [--instance FOLDER]
//
// --port defaults to 3001; --instance sets the instance folder (else MW_SQL_ROOT or the
// default). The instance's "sa" password is read from MW_SQL_PASSWORD (empty when unset), so it
// never shows in a process list. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dataservice/host/DataHost.h"

int main(int argc, char** argv)
{
    int port = 3001;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--instance") == 0 && i + 1 < argc) {
            ::setenv("MW_SQL_ROOT", argv[++i], 1);
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--instance FOLDER]\n", argv[0]);
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits it

    const char* password = std::getenv("MW_SQL_PASSWORD");
    TDataHost host(password ? password : "");
    try {
        host.Start(port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mwdatahost: cannot listen on port %d: %s", port, e.what());
        return 1;
    }
    std::printf("mwdatahost: serving the remote-data methods on port %d\n", port);
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    host.Stop();
    return 0;
}
