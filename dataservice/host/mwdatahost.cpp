// mwdatahost: serves the remote-data methods on a TCP port over a local SQL Server instance,
// without a window. For tests, benchmarks and headless use.
//
//   mwdatahost [--port N] [--instance FOLDER] [--max-transactions N] [--max-members N]
//              [--member-wait SECONDS] [--max-address-transactions N] [--max-waiting-transactions N]
//
// --port defaults to 3001; --instance sets the instance folder (else MW_SQL_ROOT or the
// default). The pool's bounds: the transactions one client connection may hold at once, the
// pooled connections in all, how long a request without a command time-out waits for a
// connection, the pooled connections one peer address may hold in transactions while others
// wait (0: no bound), and the new transactions one client connection may leave waiting for a
// connection (TConnectionPool says the defaults). The instance's "sa" password
// is read from MW_SQL_PASSWORD (empty when unset), so it never shows in a process list. Runs
// until SIGINT or SIGTERM. The soft descriptor limit is raised to the hard one first.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dataservice/host/DataHost.h"
#include "platform/core/ServingHeap.h"
#include "platform/core/SysUtils.h"

namespace {

// A whole decimal number from 0 that fits an int, or -1.
int count(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

// A whole positive decimal number that fits an int, or 0.
int positive(const char* text) { return std::max(count(text), 0); }

}  // namespace

int main(int argc, char** argv)
{
    // First: the connection bounds below and the transport's derive from it.
    vcl::RaiseDescriptorLimit("mwdatahost");
    vcl::SetHeapForServing();  // before any thread: the heaps are set as the first one starts
    int port = 3001;
    int maxTransactions = TConnectionPool::DefaultMaxReservations();
    int maxMembers = TConnectionPool::DefaultMaxMembers();
    int memberWait = static_cast<int>(TConnectionPool::DefaultLongestWait() / 1000);
    int maxAddressTransactions = TConnectionPool::DefaultMaxAddressReservations();
    int maxWaitingTransactions = TConnectionPool::DefaultMaxWaitingReservations();
    bool valid = true;
    for (int i = 1; i < argc && valid; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--instance") == 0 && hasValue) {
            ::setenv("MW_SQL_ROOT", argv[++i], 1);
        } else if (std::strcmp(argv[i], "--max-transactions") == 0 && hasValue) {
            valid = (maxTransactions = positive(argv[++i])) > 0;
        } else if (std::strcmp(argv[i], "--max-members") == 0 && hasValue) {
            valid = (maxMembers = positive(argv[++i])) > 0;
        } else if (std::strcmp(argv[i], "--member-wait") == 0 && hasValue) {
            valid = (memberWait = positive(argv[++i])) > 0 && memberWait <= 86400;
        } else if (std::strcmp(argv[i], "--max-address-transactions") == 0 && hasValue) {
            valid = (maxAddressTransactions = count(argv[++i])) >= 0;
        } else if (std::strcmp(argv[i], "--max-waiting-transactions") == 0 && hasValue) {
            valid = (maxWaitingTransactions = positive(argv[++i])) > 0;
        } else {
            valid = false;
        }
    }
    if (!valid) {
        std::fprintf(stderr,
                     "usage: %s [--port N] [--instance FOLDER] [--max-transactions N] [--max-members N] "
                     "[--member-wait SECONDS] [--max-address-transactions N] [--max-waiting-transactions N]\n",
                     argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits it

    const char* password = std::getenv("MW_SQL_PASSWORD");
    TDataHost host(password ? password : "");
    host.Pool().MaxReservations = maxTransactions;
    host.Pool().MaxMembers = maxMembers;
    host.Pool().LongestWait = static_cast<uint32_t>(memberWait) * 1000u;
    host.Pool().MaxAddressReservations = maxAddressTransactions;
    host.Pool().MaxWaitingReservations = maxWaitingTransactions;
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
