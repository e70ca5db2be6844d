// Transport benchmarks, each measured side by side with its reference in one run:
//   1. small-call round trip (100-byte body, echoed) against a raw TCP echo of the same bytes;
//   2. 1 MiB bodies, uncompressed, against raw TCP echo throughput;
//   3. 64 client threads over 8 connections, small calls: calls per second and failures, with
//      the adapter's default bound on running calls against no bound (two runs of each, in
//      turn; the better of each counts). The bound must not cost more than 10%.
// Usage: transport_bench [round-trips] [megabytes] [calls-per-thread]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool readExactly(int fd, char* into, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, into + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A raw TCP echo pair: the server thread echoes every message of a fixed size.
class RawEcho {
public:
    explicit RawEcho(size_t messageSize) : size_(messageSize)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        ::listen(listener_, 1);
        server_ = std::thread([this] {
            int c = ::accept(listener_, nullptr, nullptr);
            int yes = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::vector<char> buffer(size_);
            while (readExactly(c, buffer.data(), size_) && writeAll(c, buffer.data(), size_)) {
            }
            ::close(c);
        });
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~RawEcho()
    {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        server_.join();
        ::close(listener_);
    }
    void RoundTrip(const std::string& message, std::string& reply)
    {
        // The reader runs beside the writer so that large messages cannot fill both buffers.
        reply.resize(size_);
        std::thread reader([&] { readExactly(client_, reply.data(), size_); });
        writeAll(client_, message.data(), message.size());
        reader.join();
    }
    void SmallRoundTrip(const std::string& message, std::string& reply)
    {
        reply.resize(size_);
        writeAll(client_, message.data(), message.size());
        readExactly(client_, reply.data(), size_);
    }

private:
    size_t size_;
    int listener_ = -1, client_ = -1;
    std::thread server_;
};

struct RpcPair {
    explicit RpcPair(int connections)
    {
        server.SetPort(port);
        adapter.SetChannel(&server);
        adapter.RegisterMethod("Echo", [](const std::string&, const std::string& body, std::string& out) { out = body; });
        server.SetActive(true);
        for (int i = 0; i < connections; ++i) {
            auto channel = std::make_unique<TClientChannel>();
            channel->SetAddress("127.0.0.1");
            channel->SetPort(port);
            auto proxy = std::make_unique<TClientProxy>();
            proxy->SetChannel(channel.get());
            channel->Open();
            channels.push_back(std::move(channel));
            proxies.push_back(std::move(proxy));
        }
    }
    ~RpcPair()
    {
        proxies.clear();
        channels.clear();
    }
    int port = loopback::FreePort();
    TServerChannel server;
    TRequestAdapter adapter;
    std::vector<std::unique_ptr<TClientChannel>> channels;
    std::vector<std::unique_ptr<TClientProxy>> proxies;
};

void smallCalls(int rounds)
{
    const std::string body(100, 'b');
    std::string reply;
    double raw = 0, rpc = 0;
    {
        RawEcho echo(body.size());
        for (int i = 0; i < rounds / 10; ++i) echo.SmallRoundTrip(body, reply);  // warm-up
        auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) echo.SmallRoundTrip(body, reply);
        raw = secondsSince(start) / rounds;
    }
    {
        RpcPair pair(1);
        TClientProxy& proxy = *pair.proxies[0];
        for (int i = 0; i < rounds / 10; ++i) proxy.Invoke("Echo", body);
        auto start = Clock::now();
        for (int i = 0; i < rounds; ++i)
            if (proxy.Invoke("Echo", body) != body) std::abort();
        rpc = secondsSince(start) / rounds;
    }
    std::printf("small call round trip (100 bytes, %d calls): raw TCP %.1f us, Invoke %.1f us, ratio %.2f (target <= 4)\n",
                rounds, raw * 1e6, rpc * 1e6, rpc / raw);
}

void largeBodies(int megabytes)
{
    const std::string body(1 << 20, 'L');
    std::string reply;
    double raw = 0, rpc = 0;
    {
        RawEcho echo(body.size());
        echo.RoundTrip(body, reply);
        auto start = Clock::now();
        for (int i = 0; i < megabytes; ++i) echo.RoundTrip(body, reply);
        raw = megabytes / secondsSince(start);
    }
    {
        RpcPair pair(1);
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
double manyThreadsRun(int callsPerThread, int bound, long& failuresOut)
{
    constexpr int Threads = 64, Connections = 8;
    RpcPair pair(Connections);
    pair.adapter.SetMaxRunningCalls(bound);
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
