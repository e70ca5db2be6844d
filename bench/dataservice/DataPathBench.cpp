// The data path of small requests, measured side by side in one run through mwdatahost as a
// process, over a SQL Server instance of the run's own:
//  1. Latency: one connection making small "DataQuery" calls ("select 1 as A" on master) one
//     after another, against the sum of a raw TCP round trip of the same frame sizes (two
//     threads of this process, TCP_NODELAY) and an in-process TADOQuery open of the same
//     statement (target: at most 4 times). Blocks of each are timed in turn and the medians
//     compared; the call against the raw round trip alone is printed beside.
//  2. Scaling: 32 connections making the same calls at once, calls per second against one
//     connection's in the same run (four rounds of each in turn, the best of each counts;
//     target: at least 3 times on an 8-core machine), with mwdatahost's resident memory after
//     the first and the last 32-connection run (target: flat).
// With a reference mwdatahost (another build's program, the environment's MW_REFERENCE_DATAHOST)
// both hosts run over the same instance and are measured in turn, block by block, each going
// first in every other block: this build's call latency against the reference's (target: at
// most 1.05 times; the median of the blocks' own ratios is printed beside, as it cancels a
// load that changes from block to block), both scalings, and this build's 32 connections'
// calls per second against the reference's (target: at least 1 / 1.05 of them; the median of
// the rounds' own ratios is printed beside). Each host's processor
// time per call (all its threads, from /proc) is printed beside, for either part: on a busy
// machine it shows what a call costs better than the times do.
// TMPDIR is cleared for the host, so its transfer files go where a server's go by default; a
// folder given as the fourth argument is the host's TMPDIR instead (a disk folder shows what
// the transfer files cost there).
// Usage: datapath_bench [blocks] [calls per block] [calls per connection] [host temporary folder]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/common/BenchHost.h"
#include "bench/common/ChildProcess.h"
#include "bench/common/ProcessStatus.h"
#include "bench/common/RawTcp.h"
#include "bench/common/Timing.h"
#include "platform/core/Windows.h"
#include "platform/db/ADODB.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

constexpr int Connections = 32;
constexpr int ScalingRounds = 4;
constexpr const char* Statement = "select 1 as A";
const char* const Program = "datapath_bench";

const std::string SmallRequest =
    std::string("<request token=\"0\" server=\"\" user=\"\" password=\"\" database=\"master\" commandtimeout=\"30\" "
                "connectiontimeout=\"15\"><datatable sql=\"") + Statement +
    "\" enablebcd=\"false\" writeunknown=\"false\"/></request>";

void check(const std::string& reply)
{
    if (reply.size() < 12 || reply.compare(4, 7, "<result") != 0) benchref::Fail(Program, "unexpected reply: " + reply);
}

// Calls per second of connections clients, each on a thread of its own making calls calls.
double callsPerSecond(int port, int connections, int calls, int& failures)
{
    std::vector<std::unique_ptr<loopback::Client>> clients;
    for (int c = 0; c < connections; ++c) clients.push_back(std::make_unique<loopback::Client>(port));
    return benchref::CallsPerSecond(
        connections, calls,
        [&](int c, int) {
            const std::string reply = clients[static_cast<size_t>(c)]->proxy.Invoke("DataQuery", SmallRequest);
            return reply.size() >= 12 && reply.compare(4, 7, "<result") == 0;
        },
        failures);
}

}  // namespace

// A host program on a port of its own, with one client connection to it.
struct THostUnderTest {
    THostUnderTest(const std::string& label, const std::string& program) : name(label), host(program, {"--port", std::to_string(port)})
    {
        host.WaitListening(port);
        client = std::make_unique<loopback::Client>(port);
    }
    std::string name;
    int port = loopback::FreePort();
    benchref::TChild host;
    std::unique_ptr<loopback::Client> client;
    std::vector<double> callTimes;
    double callCpu = 0, scalingCpu = 0;  // processor seconds over the latency blocks, the scaling runs
    double one = 0, many = 0;
    std::vector<long> rss;
    std::vector<double> rounds;  // the 32 connections' calls per second of each round
};

int main(int argc, char** argv)
{
    const int blocks = std::max(1, argc > 1 ? std::atoi(argv[1]) : 20);
    const int perBlock = std::max(1, argc > 2 ? std::atoi(argv[2]) : 250);
    const int perConnection = std::max(1, argc > 3 ? std::atoi(argv[3]) : 500);
    benchref::TBenchInstance instance("datapath");
    vcl::TADOConnection ado;  // also makes the instance before the host starts
    ado.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
    ado.Open();
    vcl::TADOQuery local;
    local.SetConnection(&ado);
    local.SQL().SetText(Statement);

    if (argc > 4) ::setenv("TMPDIR", argv[4], 1);
    std::vector<std::unique_ptr<THostUnderTest>> hosts;
    hosts.push_back(std::make_unique<THostUnderTest>("this build", "mwdatahost"));
    if (const char* reference = std::getenv("MW_REFERENCE_DATAHOST"); reference && *reference)
        hosts.push_back(std::make_unique<THostUnderTest>("reference", reference));
    ::unsetenv("TMPDIR");
    std::printf("small \"DataQuery\" calls (\"%s\" on master) through mwdatahost; its temporary folder %s%s\n", Statement,
                argc > 4 ? argv[4] : win::GetTempPath().c_str(),
                hosts.size() > 1 ? "; beside the reference host of MW_REFERENCE_DATAHOST" : "");

    // 1. Latency.
    std::string reply;
    for (auto& h : hosts) {
        for (int i = 0; i < perBlock; ++i) {  // warm-up: the pooled connection, the sessions
            reply = h->client->proxy.Invoke("DataQuery", SmallRequest);
            check(reply);
        }
    }
    for (int i = 0; i < perBlock; ++i) {
        local.Open();
        local.Close();
    }
    // The frames as they travel: header, call header, body.
    const size_t requestFrame = FrameHeaderSize + BuildCallMessage("DataQuery", 1000, 0, SmallRequest).size();
    const size_t replyFrame = FrameHeaderSize + BuildCallMessage("DataQuery", 1000, 0, reply).size();
    benchref::TRawTcpPair raw(requestFrame, replyFrame);
    const std::string rawRequest(requestFrame, 'q');
    std::string rawReply;
    for (int i = 0; i < perBlock; ++i) raw.RoundTrip(rawRequest, rawReply);
    std::vector<double> rawTimes, localTimes, pairRatios;
    for (auto& h : hosts) h->callCpu = -benchref::ProcessorSeconds(h->host.Pid());
    for (int b = 0; b < blocks; ++b) {
        rawTimes.push_back(benchref::Seconds([&] {
                               for (int i = 0; i < perBlock; ++i) raw.RoundTrip(rawRequest, rawReply);
                           }) / perBlock);
        localTimes.push_back(benchref::Seconds([&] {
                                 for (int i = 0; i < perBlock; ++i) {
                                     local.Open();
                                     local.Close();
                                 }
                             }) / perBlock);
        for (size_t k = 0; k < hosts.size(); ++k) {
            THostUnderTest& h = *hosts[(k + static_cast<size_t>(b)) % hosts.size()];
            h.callTimes.push_back(benchref::Seconds([&] {
                                      for (int i = 0; i < perBlock; ++i)
                                          check(h.client->proxy.Invoke("DataQuery", SmallRequest));
                                  }) / perBlock);
        }
        if (hosts.size() > 1) pairRatios.push_back(hosts[0]->callTimes.back() / hosts[1]->callTimes.back());
    }
    for (auto& h : hosts) h->callCpu += benchref::ProcessorSeconds(h->host.Pid());
    const double rawUs = benchref::Median(rawTimes) * 1e6, localUs = benchref::Median(localTimes) * 1e6;
    const double callUs = benchref::Median(hosts[0]->callTimes) * 1e6;
    const double latency = callUs / (rawUs + localUs);
    std::printf("1. one connection, %d calls (medians of %d blocks): raw TCP round trip of the same frames (%zu and "
                "%zu bytes) %.1f us, TADOQuery open in-process %.1f us, \"DataQuery\" call %.1f us (%.0f calls/s)\n",
                blocks * perBlock, blocks, requestFrame, replyFrame, rawUs, localUs, callUs, 1e6 / callUs);
    std::printf("   call against raw round trip + in-process open: ratio %.2f (target at most 4) %s; against the raw "
                "round trip alone %.1f\n",
                latency, latency <= 4 ? "ok" : "ABOVE TARGET", callUs / rawUs);
    if (hosts.size() > 1) {
        const double referenceUs = benchref::Median(hosts[1]->callTimes) * 1e6;
        const double against = callUs / referenceUs;
        std::printf("   against the reference host's call %.1f us: ratio %.3f (target at most 1.05) %s; median of the "
                    "blocks' ratios %.3f\n",
                    referenceUs, against, against <= 1.05 ? "ok" : "ABOVE TARGET", benchref::Median(pairRatios));
        const double calls = static_cast<double>(blocks) * perBlock;
        std::printf("   processor time per call, all threads of the host: this build %.1f us, the reference %.1f us "
                    "(ratio %.3f)\n",
                    hosts[0]->callCpu / calls * 1e6, hosts[1]->callCpu / calls * 1e6, hosts[0]->callCpu / hosts[1]->callCpu);
    }

    // 2. Scaling.
    int failures = 0;
    long rssBefore = 0;
    // Warm-up: pooled connections, workers and their allocator arenas, so that the memory
    // figures compare loaded states.
    for (auto& h : hosts) callsPerSecond(h->port, Connections, perConnection, failures);
    rssBefore = hosts[0]->host.Rss();
    for (int run = 0; run < ScalingRounds; ++run) {
        for (size_t k = 0; k < hosts.size(); ++k) {
            THostUnderTest& h = *hosts[(k + static_cast<size_t>(run)) % hosts.size()];
            const double cpu = benchref::ProcessorSeconds(h.host.Pid());
            h.one = std::max(h.one, callsPerSecond(h.port, 1, perConnection * 4, failures));
            h.rounds.push_back(callsPerSecond(h.port, Connections, perConnection, failures));
            h.many = std::max(h.many, h.rounds.back());
            h.scalingCpu += benchref::ProcessorSeconds(h.host.Pid()) - cpu;
            h.rss.push_back(h.host.Rss());
        }
    }
    const THostUnderTest& ours = *hosts[0];
    const double scaling = ours.many / ours.one;
    const double growth = ours.rss.front() > 0 ? 100.0 * (ours.rss.back() - ours.rss.front()) / ours.rss.front() : 0;
    std::printf("2. %d connections x %d calls at once %.0f calls/s, one connection %.0f calls/s: ratio %.2f (target at "
                "least 3) %s; %d failures %s\n",
                Connections, perConnection, ours.many, ours.one, scaling, scaling >= 3 ? "ok" : "BELOW TARGET", failures,
                failures == 0 ? "ok" : "FAILURES");
    if (hosts.size() > 1) {
        const THostUnderTest& reference = *hosts[1];
        const double against = ours.many / reference.many;
        std::vector<double> roundRatios;
        for (size_t r = 0; r < ours.rounds.size(); ++r) roundRatios.push_back(ours.rounds[r] / reference.rounds[r]);
        std::printf("   the reference host in the same run: %.0f calls/s against %.0f, ratio %.2f; this build's %d "
                    "connections against the reference's %.3f (target at least %.3f) %s; median of the rounds' "
                    "ratios %.3f\n",
                    reference.many, reference.one, reference.many / reference.one, Connections, against, 1 / 1.05,
                    against >= 1 / 1.05 ? "ok" : "BELOW TARGET", benchref::Median(roundRatios));
        const double calls = ScalingRounds * (perConnection * 4.0 + Connections * perConnection);
        std::printf("   processor time per call over these runs: this build %.1f us, the reference %.1f us (ratio %.3f)\n",
                    ours.scalingCpu / calls * 1e6, reference.scalingCpu / calls * 1e6, ours.scalingCpu / reference.scalingCpu);
    }
    std::printf("   mwdatahost resident memory: before %ld KiB, after run 1 %ld KiB, after run %d %ld KiB (%+.1f%%) %s\n",
                rssBefore, ours.rss.front(), ScalingRounds, ours.rss.back(), growth, growth <= 2.0 ? "ok" : "GREW");
    return failures == 0 ? 0 : 1;
}
