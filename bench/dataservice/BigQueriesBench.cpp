// Small calls behind other peers' large queries, measured side by side in one run through
// mwdatahost as a process, over a SQL Server instance of the run's own: one client makes a small
// "DataQuery" ("select 1 as A" on master) every 5 ms; the 99th percentile and the longest of its
// answer times while peers (70 unless given) each ask at once for every row of a table (300,000
// rows unless given, about 54 bytes a row in the reply), against the same client alone (target:
// the 99th percentile beside them at most 2 s). Two rounds: the peers read their replies as fast
// as they come, then at 4 MiB/s each. A round ends when every peer has its reply, or after 120 s.
// mwdatahost's threads and resident size are printed at rest and at the peak of each round.
// Usage: bigqueries_bench [peers] [rows] [seconds alone]
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchHost.h"
#include "bench/common/ChildProcess.h"
#include "bench/common/ProcessStatus.h"
#include "platform/db/ADODB.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const Program = "bigqueries_bench";

std::string request(const std::string& database, const std::string& sql)
{
    return "<request token=\"0\" server=\"\" user=\"\" password=\"\" database=\"" + database +
           "\" commandtimeout=\"120\" connectiontimeout=\"15\"><datatable sql=\"" + sql +
           "\" enablebcd=\"false\" writeunknown=\"false\"/></request>";
}

const std::string SmallRequest = request("master", "select 1 as A");
const std::string BigRequest = request("bench", "select * from Rows order by ID");

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void createTable(int rows)
{
    vcl::TADOConnection admin;
    admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
    admin.Open();
    admin.Execute("create database bench");
    admin.Execute("use [bench]");
    admin.Execute("create table Rows (ID int primary key, Code varchar(12), Qty int, Name varchar(24))");
    admin.BeginTrans();
    for (int i = 1; i <= rows; ++i) {
        const std::string n = std::to_string(i);
        admin.Execute("insert into Rows values (" + n + ", 'C" + n + "', " + std::to_string(i % 97) + ", 'name of row " + n +
                      "')");
    }
    admin.CommitTrans();
}

struct TProcessMarks {
    long threads = 0, rssKiB = 0;
};

TProcessMarks marks(const benchref::TChild& host)
{
    return {benchref::StatusValue(host.Pid(), "Threads:").value_or(-1), host.Rss()};
}

// The small client's answer times: made every 5 ms until done says so.
struct TSmallCaller {
    explicit TSmallCaller(int port) : client(port) {}
    std::vector<double> Run(const std::function<bool()>& done)
    {
        std::vector<double> times;
        while (!done()) {
            const auto start = Clock::now();
            const std::string reply = client.proxy.Invoke("DataQuery", SmallRequest, 300000);
            if (reply.size() < 12 || reply.compare(4, 7, "<result") != 0) benchref::Fail(Program, "unexpected reply: " + reply);
            times.push_back(secondsSince(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return times;
    }
    loopback::Client client;
};

double percentile99(std::vector<double> times)
{
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

// One round of peers asking for the big query at once, read at bytesPerSecond each (0: as fast
// as they come), with the small caller beside them.
void loadedRound(const char* how, int port, int peers, size_t bytesPerSecond, TSmallCaller& small,
                 const benchref::TChild& host, double aloneP99)
{
    std::atomic<int> finished{0}, failed{0};
    std::atomic<size_t> replyBytes{0};
    std::atomic<bool> stop{false};
    TProcessMarks peak = marks(host);
    std::vector<std::unique_ptr<loopback::RawClient>> clients;
    for (int p = 0; p < peers; ++p) {
        clients.push_back(std::make_unique<loopback::RawClient>(port));
        if (!clients.back()->Connected()) benchref::Fail(Program, "a peer cannot connect");
    }
    const auto start = Clock::now();
    std::vector<std::thread> readers;
    for (int p = 0; p < peers; ++p) {
        readers.emplace_back([&, p] {
            loopback::RawClient& c = *clients[static_cast<size_t>(p)];
            c.Send(loopback::Call("DataQuery", 1, BigRequest));
            // The frame's header, then its bytes at the pace asked for.
            bool closed = false;
            auto receive = [&](char* into, size_t n) -> size_t {
                pollfd ready{c.Handle(), POLLIN, 0};
                if (::poll(&ready, 1, 100) <= 0) return 0;
                const ssize_t r = ::recv(c.Handle(), into, n, MSG_DONTWAIT);
                if (r == 0) closed = true;
                return r > 0 ? static_cast<size_t>(r) : 0;
            };
            char header[8];
            size_t headerBytes = 0;
            while (headerBytes < 8 && !stop && !closed) headerBytes += receive(header + headerBytes, 8 - headerBytes);
            if (headerBytes < 8) {
                ++failed;
                return;
            }
            uint32_t length = 0;
            for (int i = 0; i < 4; ++i) length |= uint32_t(static_cast<unsigned char>(header[4 + i])) << (8 * i);
            std::vector<char> block(1 << 16);
            size_t got = 0;
            const auto began = Clock::now();
            while (got < length && !stop && !closed) {
                if (bytesPerSecond > 0 && got > secondsSince(began) * static_cast<double>(bytesPerSecond)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                got += receive(block.data(), std::min(block.size(), length - got));
            }
            if (got == length) {
                replyBytes = length;
                ++finished;
            } else {
                ++failed;
            }
        });
    }
    std::thread watch([&] {
        while (!stop) {
            const TProcessMarks now = marks(host);
            peak.threads = std::max(peak.threads, now.threads);
            peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::vector<double> times =
        small.Run([&] { return finished + failed == peers || secondsSince(start) > 120; });
    const double roundSeconds = secondsSince(start);
    stop = true;
    for (auto& r : readers) r.join();
    watch.join();
    const double p99 = percentile99(times), longest = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    std::printf("  peers reading %s: %d of %d replies (%.1f MB each) in %.1f s; the small call's 99th percentile %.1f ms "
                "(alone %.2f ms, ratio %.0f), longest %.1f ms, %zu calls (target: 99th percentile at most 2 s) %s; "
                "mwdatahost at its peak %ld threads, %ld MiB\n",
                how, finished.load(), peers, static_cast<double>(replyBytes.load()) / 1e6, roundSeconds, p99 * 1e3,
                aloneP99 * 1e3, aloneP99 > 0 ? p99 / aloneP99 : 0, longest * 1e3, times.size(),
                p99 <= 2 && finished == peers ? "ok" : "ABOVE TARGET", peak.threads, peak.rssKiB / 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int peers = std::max(1, argc > 1 ? std::atoi(argv[1]) : 70);
    const int rows = std::max(1, argc > 2 ? std::atoi(argv[2]) : 300000);
    const double aloneSeconds = argc > 3 ? std::atof(argv[3]) : 5;
    benchref::TBenchInstance instance("bigqueries");
    createTable(rows);
    const int port = loopback::FreePort();
    benchref::TChild host("mwdatahost", {"--port", std::to_string(port)});
    host.WaitListening(port);

    TSmallCaller small(port);
    {
        // Warm-up: the pooled connections of both databases, the workers.
        loopback::Client big(port);
        big.proxy.Invoke("DataQuery", BigRequest, 300000);
        const auto start = Clock::now();
        small.Run([&] { return secondsSince(start) > 0.5; });
    }
    const TProcessMarks rest = marks(host);
    auto start = Clock::now();
    const double aloneP99 = percentile99(small.Run([&] { return secondsSince(start) > aloneSeconds; }));
    std::printf("%d peers each asking for %d rows at once through mwdatahost, beside one client's small \"DataQuery\" "
                "every 5 ms (alone: 99th percentile %.2f ms); mwdatahost at rest %ld threads, %ld MiB\n",
                peers, rows, aloneP99 * 1e3, rest.threads, rest.rssKiB / 1024);
    loadedRound("as fast as they come", port, peers, 0, small, host, aloneP99);
    loadedRound("at 4 MiB/s each", port, peers, size_t(4) << 20, small, host, aloneP99);
    return 0;
}
