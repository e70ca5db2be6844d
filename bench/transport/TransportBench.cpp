// Transport benchmarks, each measured side by side with its reference in one run:
//   1. small-call round trip (100-byte body, echoed) against a raw TCP echo of the same bytes
//      (target: at most 1.6 times);
//   2. 1 MiB bodies, uncompressed, against raw TCP echo throughput;
//   3. 64 client threads over 8 connections, small calls: calls per second and failures, with
//      the adapter's default bound on running calls against no bound (two runs of each, in
//      turn; the better of each counts). The bound must not cost more than 10%. Then the same
//      with the bound against the bound plus the bounds on what one peer holds (connections,
//      queued bytes, places per connection) all lifted: those must cost nothing measurable.
//   4. 4 clients making a small call every 5 ms: the 99th percentile of their answer times
//      while 3 peers ask for 100,000-row replies (54 bytes a row) and never read them and one
//      reader pulls 300,000 rows at 1 Mbit/s, against the same clients alone, in turn (target:
//      at most 3 times).
// Usage: transport_bench [round-trips] [megabytes] [calls-per-thread] [seconds of each phase of 4]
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

// The 99th percentile of the answer times of clients small callers, each making a small call
// every 5 ms for the given time.
double smallCallsP99(benchref::TEchoPair& pair, int clients, double seconds)
{
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            TClientProxy& proxy = *pair.proxies[static_cast<size_t>(c)];
            const std::string body(100, 's');
            while (Clock::now() < until) {
                const auto start = Clock::now();
                if (proxy.Invoke("Echo", body, 60000) != body) std::abort();
                times[static_cast<size_t>(c)].push_back(secondsSince(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    return all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
}

void slowPeers(double seconds)
{
    constexpr int Clients = 4;
    constexpr size_t RowBytes = loopback::TestServer::RowBytes;
    benchref::TEchoPair pair(Clients);
    pair.adapter.RegisterMethod("Rows", [](const std::string&, const std::string& body, std::string& out) {
        out.assign(std::stoul(body) * RowBytes, 'r');
    });
    smallCallsP99(pair, Clients, 0.2);  // warm-up
    double alone = 0, loaded = 0;
    for (int round = 0; round < 2; ++round) {
        alone = std::max(alone, smallCallsP99(pair, Clients, seconds));
        std::vector<std::unique_ptr<loopback::RawClient>> silent;
        for (int p = 0; p < 3; ++p) {
            silent.push_back(std::make_unique<loopback::RawClient>(pair.port, nullptr, 4096));
            silent.back()->Send(loopback::Call("Rows", 1, "100000"));
        }
        loopback::RawClient reader(pair.port, nullptr, 16384);
        reader.Send(loopback::Call("Rows", 1, "300000"));
        std::atomic<bool> reading{true};
        std::thread pulling([&] {
            // 1 Mbit/s: 12,500 bytes every 100 ms.
            while (reading) {
                size_t got = 0;
                while (got < 12500 && reading) {
                    const std::string some = reader.ReadSome(12500 - got);
                    if (some.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    got += some.size();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        loaded = std::max(loaded, smallCallsP99(pair, Clients, seconds));
        reading = false;
        pulling.join();
    }
    const double ratio = loaded / alone;
    std::printf("4 clients' small calls, 99th percentile: alone %.2f ms, beside 3 peers that never read 100,000-row "
                "replies and a 1 Mbit/s reader of 300,000 rows %.2f ms, ratio %.2f (target at most 3) %s\n",
                alone * 1e3, loaded * 1e3, ratio, ratio <= 3 ? "ok" : "ABOVE TARGET");
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 200;
    const int calls = argc > 3 ? std::atoi(argv[3]) : 5000;
    const double seconds = argc > 4 ? std::atof(argv[4]) : 5;
    smallCalls(rounds);
    largeBodies(megabytes);
    manyThreads(calls);
    slowPeers(seconds);
    return 0;
}
