// What calls nobody waits for cost others, through mwdatahost as a process, over a SQL Server
// instance of the run's own; with a reference mwdatahost (another build's program, the
// environment's MW_REFERENCE_DATAHOST) the same is measured on it in turn:
//  1. A flood of empty frames: one peer sends 1,048,576 frames without a payload (each one
//     call whose header cannot be read) and reads the replies as they come; meanwhile another
//     client makes small "DataQuery" calls one after another. Their median against the same
//     calls alone (target: at most 2 times), and the host's resident memory at the end of the
//     measure against before. The host is killed once measured: what is left of the flood is
//     not waited for.
//  2. Peers that ask much of the host to expand or to parse, each sending its frames again as
//     soon as they are answered (some rounds), while a bystander makes its small calls: 4 connections x 2
//     frames whose whole payload expands a thousandfold (255 KiB to 256 MiB), 4 x 2 calls whose
//     compressed body does, 16 connections each a 12 MB request of a million attributes. The
//     bystander's median, 99th percentile and slowest call against alone (target: the median at
//     most 2 times),
//     a newcomer's first call (connection included), and the host's peak memory (target: within
//     the queued-bytes bound, 1 GiB by default, and some tens of MiB).
//  3. A stop: 40 peer connections each send 16 slow "DataQuery" calls (each about a second of
//     processor) and keep their connections; once the host has read them, SIGTERM, and the
//     time until the host has ended (target: at most 10 s; one still running after the cap is
//     killed and shown as past it).
// Usage: dataservice_bounds_bench [empty frames] [bystander calls] [stop peers] [calls each]
//        [heavy rounds: 0 leaves the second part out]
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
#include "bench/common/PeakMemory.h"
#include "bench/common/Timing.h"
#include "platform/db/ADODB.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"
#include "transport/Zipobj.h"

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

// A kind of peer that asks much: how many connections, and the frames each sends at a time.
struct THeavyPeers {
    std::string name;
    int connections;
    std::vector<std::string> frames;
};

std::vector<THeavyPeers> heavyPeers()
{
    std::vector<THeavyPeers> kinds;
    const std::string spaces((size_t{256} << 20) - 64, ' ');
    THeavyPeers frames{"2 frames x 4 expanding 1000-fold", 4, {}};
    for (int32_t pin = 1; pin <= 2; ++pin) {
        const std::string whole = BuildCallMessage("ExecSQL", pin, 0, spaces);
        frames.frames.push_back(loopback::Frame(TCompress(whole.data(), static_cast<int32_t>(whole.size())).Take(), true));
    }
    kinds.push_back(std::move(frames));
    const std::string body = CompressBody(1, spaces);
    kinds.push_back({"2 bodies x 4 expanding 1000-fold",
                     4,
                     {loopback::Frame(BuildCallMessage("ExecSQL", 1, 1, body)),
                      loopback::Frame(BuildCallMessage("ExecSQL", 2, 1, body))}});
    std::string document = "<request token='0' server='' user='' password='' database='master' commandtimeout='0' "
                           "connectiontimeout='15'";
    for (int a = 0; a < 1000000; ++a) document += " a" + std::to_string(a) + "=''";
    document += "><datatable sql='select 1' enablebcd='false' writeunknown='false'/></request>";
    kinds.push_back({"a 12 MB document of 10^6 attributes x 16", 16, {loopback::Frame(BuildCallMessage("ExecSQL", 1, 0, document))}});
    return kinds;
}

void heavy(const std::string& name, const std::string& program, const THeavyPeers& kind, int calls, int rounds)
{
    const int port = loopback::FreePort();
    benchref::TChild host(program, {"--port", std::to_string(port)});
    host.WaitListening(port);
    loopback::Client bystander(port);
    smallCalls(bystander, calls / 4);  // warm
    const std::vector<double> aloneTimes = smallCalls(bystander, calls);
    benchref::TPeakMemory peak(host.Pid());
    peak.Start();

    std::atomic<int> answered{0}, busy{kind.connections};
    std::vector<std::unique_ptr<loopback::RawClient>> peers;
    std::vector<std::thread> threads;
    for (int c = 0; c < kind.connections; ++c) {
        auto& peer = *peers.emplace_back(std::make_unique<loopback::RawClient>(port));
        peer.SetReceiveTimeout(300);
        threads.emplace_back([&peer, &kind, &answered, &busy, rounds] {
            for (int r = 0; r < rounds; ++r) {
                for (const std::string& frame : kind.frames) peer.Send(frame);
                for (size_t f = 0; f < kind.frames.size(); ++f) {
                    if (!peer.ReadFrame()) r = rounds;
                    ++answered;
                }
            }
            --busy;
        });
    }
    // The bystander calls for as long as the peers are busy; a newcomer's first call among them.
    std::vector<double> besideTimes;
    double newcomer = -1;
    while (busy > 0) {
        for (double t : smallCalls(bystander, 10)) besideTimes.push_back(t);
        if (newcomer < 0) {
            const auto joined = Clock::now();
            loopback::Client late(port);
            smallCalls(late, 1);
            newcomer = std::chrono::duration<double, std::milli>(Clock::now() - joined).count();
        }
    }
    for (std::thread& t : threads) t.join();
    std::sort(besideTimes.begin(), besideTimes.end());
    const double alone = benchref::Median(aloneTimes), beside = benchref::Median(besideTimes);
    const double p99 = besideTimes[besideTimes.size() * 99 / 100], slowest = besideTimes.back();
    const long grewMiB = peak.Growth() / 1024;
    std::printf("%s: beside %s: a bystander's %zu small calls p50 %.2f ms against %.2f ms alone (%.2fx; target at "
                "most 2x: %s), p99 %.1f ms, slowest %.1f ms; a newcomer's first call %.1f ms; %d of the peers' calls "
                "answered; the host's peak memory grew by %ld MiB (bound 1024 MiB)\n",
                name.c_str(), kind.name.c_str(), besideTimes.size(), beside, alone, beside / alone,
                beside <= 2 * alone ? "ok" : "ABOVE TARGET", p99, slowest, newcomer, answered.load(), grewMiB);
    std::fflush(stdout);
    killHost(host);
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
    const int heavyRounds = std::max(0, argc > 5 ? std::atoi(argv[5]) : 4);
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
    if (heavyRounds > 0)
        for (const THeavyPeers& kind : heavyPeers())
            for (const auto& [name, program] : hosts) heavy(name, program, kind, calls, heavyRounds);
    const std::string slow =
        query("with c(x) as (select 1 union all select x + 1 from c where x < 3000000) select count(*) from c "
              "option (maxrecursion 0)");
    for (const auto& [name, program] : hosts) stop(name, program, peers, callsEach, slow);
    return 0;
}
