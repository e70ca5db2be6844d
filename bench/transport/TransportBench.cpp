// Transport benchmarks, each measured side by side with its reference in one run:
//   1. small-call round trip (100-byte body, echoed) against a raw TCP echo of the same bytes
//      (target: at most 1.6 times);
//   2. 1 MiB bodies, uncompressed, against raw TCP echo throughput;
//   3. 64 client threads over 8 connections, small calls: calls per second and failures, with
//      the adapter's default bound on running calls against no bound (two runs of each, in
//      turn; the better of each counts). The bound must not cost more than 10%. Then the same
//      with the bound against the bound plus the bounds on what one peer holds (connections,
//      queued bytes, places per connection) all lifted: those must cost nothing measurable.
// Usage: transport_bench [round-trips] [megabytes] [calls-per-thread]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/EchoPair.h"
#include "bench/common/RawTcp.h"
#include "bench/common/Timing.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void smallCalls(int rounds)
{
    // Blocks of calls timed in turn, raw and Invoke, and the medians compared, so that a busy
    // moment of the machine weighs on both alike.
    constexpr int Blocks = 20;
    const int perBlock = std::max(1, rounds / Blocks);
    const std::string body(100, 'b');
    std::string reply;
    benchref::TRawTcpPair echo(body.size(), body.size());
    benchref::TEchoPair pair(1);
    TClientProxy& proxy = *pair.proxies[0];
    for (int i = 0; i < perBlock; ++i) {  // warm-up
        echo.RoundTrip(body, reply);
        proxy.Invoke("Echo", body);
    }
    std::vector<double> raw, rpc;
    for (int b = 0; b < Blocks; ++b) {
        raw.push_back(benchref::Seconds([&] {
                          for (int i = 0; i < perBlock; ++i) echo.RoundTrip(body, reply);
                      }) / perBlock);
        rpc.push_back(benchref::Seconds([&] {
                          for (int i = 0; i < perBlock; ++i)
                              if (proxy.Invoke("Echo", body) != body) std::abort();
                      }) / perBlock);
    }
    const double rawUs = benchref::Median(raw) * 1e6, rpcUs = benchref::Median(rpc) * 1e6;
    std::printf("small call round trip (100-byte body, %d calls, medians of %d blocks): raw TCP %.1f us, Invoke %.1f us, "
                "ratio %.2f (target at most 1.6) %s\n",
                Blocks * perBlock, Blocks, rawUs, rpcUs, rpcUs / rawUs, rpcUs / rawUs <= 1.6 ? "ok" : "ABOVE TARGET");
}

void largeBodies(int megabytes)
{
    const std::string body(1 << 20, 'L');
    std::string reply;
    double raw = 0, rpc = 0;
    {
        benchref::TRawTcpPair echo(body.size(), body.size());
        echo.LargeRoundTrip(body, reply);
        auto start = Clock::now();
        for (int i = 0; i < megabytes; ++i) echo.LargeRoundTrip(body, reply);
        raw = megabytes / secondsSince(start);
    }
    {
        benchref::TEchoPair pair(1);
        TClientProxy& proxy = *pair.proxies[0];
        proxy.Invoke("Echo", body);
        auto start = Clock::now();
        for (int i = 0; i < megabytes; ++i)
            if (proxy.Invoke("Echo", body).size() != body.size()) std::abort();
        rpc = megabytes / secondsSince(start);
    }
    std::printf("1 MiB bodies echoed (%d): raw TCP %.0f MiB/s, Invoke %.0f MiB/s, throughput ratio %.2f (target >= 0.5)\n",
                megabytes, raw, rpc, rpc / raw);
}

// Calls per second of 64 threads over 8 connections; failures counted into failures.
double manyThreadsRun(int callsPerThread, int bound, long& failuresOut, bool peerBounds = true)
{
    constexpr int Threads = 64, Connections = 8;
    benchref::TEchoPair pair(Connections);
    pair.adapter.SetMaxRunningCalls(bound);
    if (!peerBounds) {
        pair.adapter.SetMaxCallsPerConnection(0);
        pair.server.SetMaxQueuedBytesPerConnection(0);
        pair.server.SetMaxQueuedBytes(0);
    }
    std::atomic<long> failures{0};
    const std::string body(100, 'c');
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            TClientProxy& proxy = *pair.proxies[static_cast<size_t>(t % Connections)];
            for (int i = 0; i < callsPerThread; ++i) {
                try {
                    if (proxy.Invoke("Echo", body) != body) ++failures;
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    const double seconds = secondsSince(start);
    failuresOut += failures.load();
    return static_cast<double>(Threads) * callsPerThread / seconds;
}

void manyThreads(int callsPerThread)
{
    const int bound = TRequestAdapter::DefaultMaxRunningCalls();
    double unbounded = 0, bounded = 0;
    long failures = 0;
    for (int round = 0; round < 2; ++round) {
        unbounded = std::max(unbounded, manyThreadsRun(callsPerThread, 0, failures));
        bounded = std::max(bounded, manyThreadsRun(callsPerThread, bound, failures));
    }
    const double ratio = bounded / unbounded;
    std::printf("64 threads over 8 connections, %ld calls a run: no bound %.0f calls/s, bound of %d running calls "
                "%.0f calls/s, ratio %.2f (target >= 0.90) %s, %ld failures\n",
                64L * callsPerThread, unbounded, bound, bounded, ratio, ratio >= 0.9 ? "ok" : "BELOW TARGET",
                failures);
    double lifted = 0, kept = 0;
    for (int round = 0; round < 2; ++round) {
        lifted = std::max(lifted, manyThreadsRun(callsPerThread, bound, failures, false));
        kept = std::max(kept, manyThreadsRun(callsPerThread, bound, failures, true));
    }
    std::printf("the same with the bound: peer bounds lifted %.0f calls/s, peer bounds kept %.0f calls/s, ratio %.2f "
                "(target >= 0.95) %s, %ld failures\n",
                lifted, kept, kept / lifted, kept / lifted >= 0.95 ? "ok" : "BELOW TARGET", failures);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 200;
    const int calls = argc > 3 ? std::atoi(argv[3]) : 5000;
    smallCalls(rounds);
    largeBodies(megabytes);
    manyThreads(calls);
    return 0;
}
