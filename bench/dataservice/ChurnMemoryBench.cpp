// What the data host keeps of its memory after clients churn, watched until well past the idle
// life of its pooled connections (they are freed 600-780 s after their last use): mwdatahost as
// a process over real sockets.
//  1. Connections closing with calls in flight: threads that each connect, send a slow and
//     three small "DataQuery" calls and close without reading, for the given seconds.
//  2. Reset connections: connections that each send one small call and close with a reset
//     (SO_LINGER 0), as many as given.
// Then the host is left alone: its resident memory, threads and open descriptors (its pooled
// connections' files among them) are printed every ten seconds for the given seconds, beside the
// load average. With MW_REFERENCE_DATAHOST set, that program is measured in place of this
// build's.
// Usage: dataservice_churn_bench [churn seconds] [reset connections] [watch seconds] [threads]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchHost.h"
#include "bench/common/ChildProcess.h"
#include "bench/common/ProcessStatus.h"
#include "transport/Framing.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string query(const std::string& sql)
{
    return "<request token=\"0\" server=\"\" user=\"\" password=\"\" database=\"master\" commandtimeout=\"30\" "
           "connectiontimeout=\"15\"><datatable sql=\"" +
           sql + "\" enablebcd=\"false\" writeunknown=\"false\"/></request>";
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

long descriptors(pid_t pid)
{
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

void print(const char* phase, double seconds, const benchref::TChild& host)
{
    std::printf("%-8s %6.0f s  resident %7.1f MB  threads %4ld  descriptors %5ld  (load %s)\n", phase, seconds,
                static_cast<double>(host.Rss()) / 1024,
                benchref::StatusValue(host.Pid(), "Threads:").value_or(-1), descriptors(host.Pid()),
                loadAverage().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int churnSeconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int resets = argc > 2 ? std::atoi(argv[2]) : 50000;
    const int watchSeconds = argc > 3 ? std::atoi(argv[3]) : 900;
    const int threads = std::max(1, argc > 4 ? std::atoi(argv[4]) : 8);
    benchref::TBenchInstance instance("churn");
    const char* reference = std::getenv("MW_REFERENCE_DATAHOST");
    const int port = loopback::FreePort();
    benchref::TChild host(reference && *reference ? reference : "mwdatahost", {"--port", std::to_string(port)});
    host.WaitListening(port);
    std::printf("host process %d\n", static_cast<int>(host.Pid()));
    const std::string slow = loopback::Frame(BuildCallMessage(
        "DataQuery", 1, 0,
        query("with recursive c(x) as (select 1 union all select x + 1 from c where x &lt; 300000) select count(*) from c")));
    const std::string small = loopback::Frame(BuildCallMessage("DataQuery", 2, 0, query("select 1 as A")));
    const auto started = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    print("start", 0, host);

    // 1. Connections closing with calls in flight.
    std::atomic<bool> stop{false};
    std::atomic<long> closed{0};
    std::vector<std::thread> churn;
    for (int t = 0; t < threads; ++t)
        churn.emplace_back([&] {
            while (!stop) {
                loopback::RawClient client(port);
                client.Send(slow + small + small + small);
                ++closed;
            }
        });
    const auto churnEnd = Clock::now() + std::chrono::seconds(churnSeconds);
    while (Clock::now() < churnEnd) {
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::seconds(10), churnEnd - Clock::now()));
        print("churn", since(), host);
    }
    stop = true;
    for (std::thread& t : churn) t.join();
    std::printf("%ld connections closed with calls in flight\n", closed.load());

    // 2. Reset connections.
    for (int c = 0; c < resets; ++c) {
        loopback::RawClient client(port);
        client.Send(small);
        const linger reset{1, 0};
        ::setsockopt(client.Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (c % 10000 == 9999) print("resets", since(), host);
    }
    std::printf("%d connections reset\n", resets);

    // 3. Left alone.
    const auto watchStart = Clock::now();
    const auto watchEnd = watchStart + std::chrono::seconds(watchSeconds);
    while (Clock::now() < watchEnd) {
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::seconds(10), watchEnd - Clock::now()));
        std::printf("(%4.0f s after the churn) ", std::chrono::duration<double>(Clock::now() - watchStart).count());
        print("alone", since(), host);
    }
    return 0;
}
