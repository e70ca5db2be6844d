// What two floods cost the data host, measured in this process (the host runs in it): threads
// and resident memory at rest and at their peak, and another client's small "DataQuery" beside
// each flood against the same call alone.
//  1. Ends of a transaction whose member is busy: a peer begins a transaction whose insert waits
//     for another transaction's lock, then sends "CommitTrans" with that token again and again,
//     each body with one more attribute.
//  2. Closed connections: peers that each fill their queued-bytes bound (MW_MAX_QUEUED_BYTES_
//     PER_CONNECTION, 4 MiB here, 16 MiB in all) with slow "DataQuery" calls and close at once.
// Usage: dataservice_flood_bench [commits] [closing peers]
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

#include "bench/common/BenchHost.h"
#include "bench/common/ProcessStatus.h"
#include "platform/db/ADODB.h"

namespace {

using Clock = std::chrono::steady_clock;

long status(const char* key) { return benchref::StatusValue(::getpid(), key).value_or(0); }

// The highest thread count and resident size seen until stopped.
class Peak {
public:
    Peak()
        : thread_([this] {
              while (!stop_) {
                  threads_ = std::max(threads_.load(), status("Threads:"));
                  rss_ = std::max(rss_.load(), status("VmRSS:"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~Peak() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long Threads() const { return threads_; }
    long RssMiB() const { return rss_ / 1024; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> threads_{0}, rss_{0};
    std::thread thread_;
};

std::string request(int32_t token, const std::string& sql, const std::string& extra = {})
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = benchref::RequestHeader(doc, "bench");
    root.SetAttribute("token", std::to_string(token));
    if (!extra.empty()) root.SetAttribute("pad", extra);
    vcl::TXMLNode item = root.AddChild("datatable");
    item.SetAttribute("enablebcd", "false");
    item.SetAttribute("writeunknown", "false");
    item.SetAttribute("sql", sql);
    return doc.XML();
}

int32_t tokenOf(const std::string& reply)
{
    const size_t at = reply.find("token='");
    return at == std::string::npos ? 0 : std::atoi(reply.c_str() + at + 7);
}

// Milliseconds of another client's small "DataQuery", the slowest of a few.
double smallCall(int port)
{
    loopback::Client other(port);
    double slowest = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        loopback::ReplyOrError(other.proxy, "DataQuery", request(0, "select 1 as A"), 60000);
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return slowest;
}

void report(const char* name, long restThreads, long restMiB, const Peak& peak, double alone, double beside)
{
    std::printf("%s: threads %ld at rest, %ld at peak; resident %ld MiB at rest, %ld MiB at peak; "
                "another client's small call %.1f ms beside it against %.1f ms alone\n",
                name, restThreads, peak.Threads(), restMiB, peak.RssMiB(), beside, alone);
}

}  // namespace

int main(int argc, char** argv)
{
    const int commits = std::max(1, argc > 1 ? std::atoi(argv[1]) : 400);
    const int closing = std::max(1, argc > 2 ? std::atoi(argv[2]) : 60);
    ::setenv("MW_MAX_QUEUED_BYTES_PER_CONNECTION", "4194304", 1);
    ::setenv("MW_MAX_QUEUED_BYTES", "16777216", 1);
    benchref::TBenchInstance instance("floodbench");
    {
        vcl::TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database bench");
        admin.Execute("use [bench]");
        admin.Execute("create table Item (ID int primary key)");
    }
    benchref::TBenchHost bench;
    const double alone = smallCall(bench.port);

    // 1. Ends of a transaction whose member is busy.
    {
        const int32_t blocker = tokenOf(bench.proxy.Invoke("BeginTrans", request(0, "")));
        bench.proxy.Invoke("ExecSQL", request(blocker, "insert into Item values (0)"));
        loopback::RawClient peer(bench.port);
        peer.SetReceiveTimeout(120);
        peer.Send(loopback::Call("BeginTrans", 1, request(0, "")));
        const int32_t token = tokenOf(peer.ReadFrame().value_or(""));
        peer.Send(loopback::Call("ExecSQL", 2, request(token, "insert into Item values (1)")));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long restThreads = status("Threads:"), restMiB = status("VmRSS:") / 1024;
        Peak peak;
        std::string burst;
        std::string attributes;
        for (int c = 0; c < commits; ++c) {
            attributes += " a" + std::to_string(c) + "='x'";
            burst += loopback::Call("CommitTrans", 3 + c, "<request token='" + std::to_string(token) + "' server=''" + attributes + "/>");
        }
        std::thread sender([&] { peer.Send(burst); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double beside = smallCall(bench.port);
        sender.join();
        peak.Stop();
        report("ends of a busy transaction", restThreads, restMiB, peak, alone, beside);
        bench.proxy.Invoke("CommitTrans", "<request token='" + std::to_string(blocker) + "' server=''/>");
        for (int r = 0; r < commits + 1; ++r)
            if (!peer.ReadFrame()) break;
    }

    // 2. Closed connections.
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long restThreads = status("Threads:"), restMiB = status("VmRSS:") / 1024;
        Peak peak;
        const std::string slow = request(0,
                                         "with c(x) as (select 1 union all select x + 1 from c where x < 300000) "
                                         "select count(*) from c option (maxrecursion 0)",
                                         std::string(256 * 1024, 'p'));
        std::string burst;
        for (int c = 0; c < 15; ++c) burst += loopback::Call("DataQuery", c, slow);
        std::vector<std::thread> peers;
        for (int p = 0; p < closing; ++p)
            peers.emplace_back([&] {
                loopback::RawClient peer(bench.port);
                peer.Send(burst);
            });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double beside = smallCall(bench.port);
        for (auto& t : peers) t.join();
        peak.Stop();
        report("closed connections", restThreads, restMiB, peak, alone, beside);
    }
    return 0;
}
