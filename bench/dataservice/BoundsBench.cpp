// What calls nobody waits for cost others, through mwdatahost as a process, over a SQL Server
// instance of the run's own; with a reference mwdatahost (another build's program, the
// environment's MW_REFERENCE_DATAHOST) the same is measured on it in turn:
//  1. A flood of empty frames: one peer sends 1,048,576 frames without a payload (each one
//     call whose header cannot be read) and reads the replies as they come; meanwhile another
//     client makes small "DataQuery" calls one after another. Their median against the same
//     calls alone (target: at most 2 times), and the host's resident memory at the end of the
//     measure against before. The host is killed once measured: what is left of the flood is
//     not waited for.
//  2. A stop: 40 peer connections each send 16 slow "DataQuery" calls (each about a second of
//     processor) and keep their connections; once the host has read them, SIGTERM, and the
//     time until the host has ended (target: at most 10 s; one still running after the cap is
//     killed and shown as past it).
// Usage: dataservice_bounds_bench [empty frames] [bystander calls] [stop peers] [calls each]
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchHost.h"
#include "bench/common/ChildProcess.h"
#include "bench/common/Timing.h"
#include "platform/db/ADODB.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const Program = "dataservice_bounds_bench";
constexpr int StopCapSeconds = 60;

std::string query(const std::string& sql)
{
    return "<request token=\"0\" server=\"\" user=\"\" password=\"\" database=\"master\" commandtimeout=\"0\" "
           "connectiontimeout=\"15\"><datatable sql=\"" +
           sql + "\" enablebcd=\"false\" writeunknown=\"false\"/></request>";
}

const std::string Small = query("select 1 as A");

// Milliseconds of each of calls small calls made one after another.
std::vector<double> smallCalls(loopback::Client& client, int calls)
{
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        const std::string reply = loopback::ReplyOrError(client.proxy, "DataQuery", Small, 120000);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply.size() < 12 || reply.compare(4, 7, "<result") != 0) benchref::Fail(Program, "unexpected reply: " + reply);
    }
    return times;
}

// Kills a host once measured; the child's destructor then only reaps it.
void killHost(benchref::TChild& host)
{
    ::kill(host.Pid(), SIGKILL);
}

void flood(const std::string& name, const std::string& program, int frames, int calls)
{
    const int port = loopback::FreePort();
    benchref::TChild host(program, {"--port", std::to_string(port)});
    host.WaitListening(port);
    loopback::Client bystander(port);
    smallCalls(bystander, calls / 4);  // warm
    const double alone = benchref::Median(smallCalls(bystander, calls));
    const long before = host.Rss();

    loopback::RawClient peer(port);
    std::atomic<bool> done{false};
    std::string empties;
    empties.reserve(static_cast<size_t>(frames) * FrameHeaderSize);
    for (int i = 0; i < frames; ++i) empties += loopback::Frame("");
    std::thread sender([&] { peer.Send(empties); });
    std::atomic<long> replies{0};
    std::thread reader([&] {
        while (!done && peer.ReadFrame()) ++replies;
    });
    const double beside = benchref::Median(smallCalls(bystander, calls));
    const long after = host.Rss();
    std::printf("%s: a bystander's small call p50 %.2f ms beside %d empty frames against %.2f ms alone (%.2fx; target "
                "at most 2x: %s); %ld replies to the flood meanwhile; the host's resident memory %ld MiB, %ld MiB before\n",
                name.c_str(), beside, frames, alone, beside / alone, beside <= 2 * alone ? "ok" : "ABOVE TARGET",
                replies.load(), after / 1024, before / 1024);
    std::fflush(stdout);
    done = true;
    killHost(host);
    ::shutdown(peer.Handle(), SHUT_RDWR);
    sender.join();
    reader.join();
}

void stop(const std::string& name, const std::string& program, int peers, int callsEach, const std::string& slow)
{
    const int port = loopback::FreePort();
    benchref::TChild host(program, {"--port", std::to_string(port)});
    host.WaitListening(port);
    std::vector<std::unique_ptr<loopback::RawClient>> clients;
    std::string burst;
    for (int c = 0; c < callsEach; ++c) burst += loopback::Call("DataQuery", c, slow);
    for (int p = 0; p < peers; ++p) {
        clients.push_back(std::make_unique<loopback::RawClient>(port));
        clients.back()->Send(burst);
    }
    // Read by the host and under way.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto start = Clock::now();
    ::kill(host.Pid(), SIGTERM);
    const bool ended = loopback::WaitUntil(
        [&] {
            int status = 0;
            return ::waitpid(host.Pid(), &status, WNOHANG) == host.Pid();
        },
        StopCapSeconds * 1000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ended)
        std::printf("%s: SIGTERM with %d connections x %d slow calls queued: ended after %.1f s (target at most 10 s: %s)\n",
                    name.c_str(), peers, callsEach, seconds, seconds <= 10 ? "ok" : "ABOVE TARGET");
    else
        std::printf("%s: SIGTERM with %d connections x %d slow calls queued: still running after %d s (killed; target "
                    "at most 10 s: ABOVE TARGET)\n",
                    name.c_str(), peers, callsEach, StopCapSeconds);
    std::fflush(stdout);
    if (!ended) killHost(host);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = std::max(1, argc > 1 ? std::atoi(argv[1]) : 1 << 20);
    const int calls = std::max(4, argc > 2 ? std::atoi(argv[2]) : 200);
    const int peers = std::max(1, argc > 3 ? std::atoi(argv[3]) : 40);
    const int callsEach = std::max(1, argc > 4 ? std::atoi(argv[4]) : 16);
    benchref::TBenchInstance instance("boundsbench");
    {
        vcl::TADOConnection ado;  // makes the instance before the hosts start
        ado.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        ado.Open();
    }
    std::vector<std::pair<std::string, std::string>> hosts{{"this build", "mwdatahost"}};
    if (const char* reference = std::getenv("MW_REFERENCE_DATAHOST"); reference && *reference)
        hosts.emplace_back("reference", reference);

    for (const auto& [name, program] : hosts) flood(name, program, frames, calls);
    const std::string slow =
        query("with recursive c(x) as (select 1 union all select x + 1 from c where x < 3000000) select count(*) from c");
    for (const auto& [name, program] : hosts) stop(name, program, peers, callsEach, slow);
    return 0;
}
