// The data path of small requests, measured side by side in one run through mwdatahost as a
// process, over a SQL Server instance of the run's own:
//  1. Latency: one connection making small "DataQuery" calls ("select 1 as A" on master) one
//     after another, against the sum of a raw TCP round trip of the same frame sizes (two
//     threads of this process, TCP_NODELAY) and an in-process TADOQuery open of the same
//     statement (target: at most 4 times). Blocks of each are timed in turn and the medians
//     compared; the call against the raw round trip alone is printed beside.
//  2. Scaling: 32 connections making the same calls at once, calls per second against one
//     connection's in the same run (two runs of each in turn, the better of each counts;
//     target: at least 5 times), with mwdatahost's resident memory after each 32-connection
//     run (target: flat).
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

#include "bench/common/BenchHost.h"
#include "bench/common/ChildProcess.h"
#include "bench/common/RawTcp.h"
#include "bench/common/Timing.h"
#include "platform/core/Windows.h"
#include "platform/db/ADODB.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

constexpr int Connections = 32;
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

    const int port = loopback::FreePort();
    if (argc > 4) ::setenv("TMPDIR", argv[4], 1);
    benchref::TChild host("mwdatahost", {"--port", std::to_string(port)});
    ::unsetenv("TMPDIR");
    host.WaitListening(port);
    std::printf("small \"DataQuery\" calls (\"%s\" on master) through mwdatahost; its temporary folder %s\n", Statement,
                argc > 4 ? argv[4] : win::GetTempPath().c_str());

    // 1. Latency.
    loopback::Client client(port);
    std::string reply;
    for (int i = 0; i < perBlock; ++i) {  // warm-up: the pooled connection, the sessions
        reply = client.proxy.Invoke("DataQuery", SmallRequest);
        check(reply);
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
    std::vector<double> rawTimes, localTimes, callTimes;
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
        callTimes.push_back(benchref::Seconds([&] {
                                for (int i = 0; i < perBlock; ++i) check(client.proxy.Invoke("DataQuery", SmallRequest));
                            }) / perBlock);
    }
    const double rawUs = benchref::Median(rawTimes) * 1e6, localUs = benchref::Median(localTimes) * 1e6;
    const double callUs = benchref::Median(callTimes) * 1e6;
    const double latency = callUs / (rawUs + localUs);
    std::printf("1. one connection, %d calls (medians of %d blocks): raw TCP round trip of the same frames (%zu and "
                "%zu bytes) %.1f us, TADOQuery open in-process %.1f us, \"DataQuery\" call %.1f us (%.0f calls/s)\n",
                blocks * perBlock, blocks, requestFrame, replyFrame, rawUs, localUs, callUs, 1e6 / callUs);
    std::printf("   call against raw round trip + in-process open: ratio %.2f (target at most 4) %s; against the raw "
                "round trip alone %.1f\n",
                latency, latency <= 4 ? "ok" : "ABOVE TARGET", callUs / rawUs);

    // 2. Scaling.
    int failures = 0;
    // Warm-up: pooled connections, workers and their allocator arenas, so that the memory
    // figures compare loaded states.
    callsPerSecond(port, Connections, perConnection, failures);
    const long rssBefore = host.Rss();
    double one = 0, many = 0;
    std::vector<long> rss;
    for (int run = 0; run < 2; ++run) {
        one = std::max(one, callsPerSecond(port, 1, perConnection * 4, failures));
        many = std::max(many, callsPerSecond(port, Connections, perConnection, failures));
        rss.push_back(host.Rss());
    }
    const double scaling = many / one;
    const double growth = rss[0] > 0 ? 100.0 * (rss[1] - rss[0]) / rss[0] : 0;
    std::printf("2. %d connections x %d calls at once %.0f calls/s, one connection %.0f calls/s: ratio %.2f (target at "
                "least 5) %s; %d failures %s\n",
                Connections, perConnection, many, one, scaling, scaling >= 5 ? "ok" : "BELOW TARGET", failures,
                failures == 0 ? "ok" : "FAILURES");
    std::printf("   mwdatahost resident memory: before %ld KiB, after run 1 %ld KiB, after run 2 %ld KiB (%+.1f%%) %s\n",
                rssBefore, rss[0], rss[1], growth, growth <= 2.0 ? "ok" : "GREW");
    return failures == 0 ? 0 : 1;
}
