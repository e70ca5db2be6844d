// Whether a client gets its turn while others keep mwdatahost busy, through mwdatahost as a
// process over real sockets, over a SQL Server instance of the run's own. Peer connections from
// 127.0.0.1 keep calls queued; meanwhile two bystanders connected before the load, one from
// 127.0.0.3 (another computer) and one from 127.0.0.1 (the peers' own), make small "DataQuery"
// calls one after another, and newcomers from 127.0.0.2 connect one after another and time
// their first small call (connecting included). Printed: each bystander's p50, p99, slowest
// call and count, each newcomer's first call and the slowest, the peers' replies and the
// processors the host kept busy meanwhile (a host that gets few on a shared machine runs each
// call for longer); target for a bystander's p99 and every newcomer: at most 2 s.
//  1. Slow peers: each peer connection keeps 16 slow "DataQuery" calls queued (about 0.9 s of
//     processor each; a new one as each reply comes), with 40 and with 100 peers.
//  2. Quick then slow: each peer sends one "select 1" then 16 slow calls, again and again,
//     keeping 17 queued (the next of the pattern as each reply comes).
//  3. Lock-waiting inserts: a transaction of another address holds the write lock of a
//     database; each peer keeps 16 inserts into it queued, sent with a command time-out of 1 s,
//     so that each waits about a second on the lock with the processor idle.
// Each case has a host of its own, killed once measured (what is left queued is not waited
// for). A call with no reply within the cap is shown as past it. With a reference mwdatahost
// (another build's program, the environment's MW_REFERENCE_DATAHOST) every case is measured on
// it too, after this build's.
// Usage: dataservice_fairness_bench [peer counts, e.g. 40,100] [measured seconds] [calls each]
//                                   [rows of a slow call] [cap seconds]
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchHost.h"
#include "bench/common/ChildProcess.h"
#include "bench/common/ProcessStatus.h"
#include "bench/common/Timing.h"
#include "platform/db/ADODB.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const Program = "dataservice_fairness_bench";
constexpr double TargetSeconds = 2.0;

struct TSettings {
    std::vector<int> peerCounts;
    int seconds = 20;
    int callsEach = 16;
    long slowRows = 3000000;
    int capSeconds = 60;
};

std::string request(const std::string& database, const std::string& sql, int32_t token = 0,
                    const std::string& commandTimeout = "0")
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = benchref::RequestHeader(doc, database, commandTimeout);
    root.SetAttribute("token", std::to_string(token));
    vcl::TXMLNode item = root.AddChild("datatable");
    item.SetAttribute("enablebcd", "false");
    item.SetAttribute("writeunknown", "false");
    item.SetAttribute("sql", sql);
    return doc.XML();
}

const std::string Small = request("master", "select 1 as A");

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One small call on a connection: its seconds, or nothing when no reply came within the
// connection's receive time-out. A reply that is not a rowset ends the run.
std::optional<double> smallCall(loopback::RawClient& client, int32_t pin, Clock::time_point start)
{
    client.Send(loopback::Call("DataQuery", pin, Small));
    const std::optional<std::string> frame = client.ReadFrame();
    if (!frame) return std::nullopt;
    const loopback::Reply reply = loopback::SplitCall(*frame);
    if (reply.body.find("<result") == std::string::npos) benchref::Fail(Program, "unexpected reply: " + reply.body);
    return secondsSince(start);
}

int32_t tokenOf(const std::string& frame)
{
    const std::string body = loopback::SplitCall(frame).body;
    const size_t at = body.find("token='");
    return at == std::string::npos ? 0 : std::atoi(body.c_str() + at + 7);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

// The peers' load: each peer's thread sends its first calls, then reads replies and sends what
// its kind sends next, until stopped (its socket shut down).
class TLoad {
public:
    enum class Kind { Slow, QuickThenSlow, LockWait };

    TLoad(int port, Kind kind, int peers, int callsEach, const std::string& slow, const std::string& quick)
    {
        for (int p = 0; p < peers; ++p) clients_.push_back(std::make_unique<loopback::RawClient>(port, "127.0.0.1"));
        for (int p = 0; p < peers; ++p) {
            threads_.emplace_back([this, p, kind, callsEach, slow, quick] {
                loopback::RawClient& c = *clients_[static_cast<size_t>(p)];
                c.SetReceiveTimeout(3600);
                int32_t pin = 1;
                const char* method = kind == Kind::LockWait ? "ExecSQL" : "DataQuery";
                // The calls in the order sent: slow ones only, or one quick before every
                // callsEach slow ones, round and round.
                const int round = kind == Kind::QuickThenSlow ? callsEach + 1 : callsEach;
                auto next = [&, sent = 0]() mutable {
                    const bool isQuick = kind == Kind::QuickThenSlow && sent++ % round == 0;
                    return loopback::Call(method, pin++, isQuick ? quick : slow);
                };
                std::string burst;
                for (int i = 0; i < round; ++i) burst += next();
                c.Send(burst);
                while (!stop_ && c.ReadFrame()) {
                    ++replies_;
                    c.Send(next());
                }
            });
        }
    }
    ~TLoad()
    {
        stop_ = true;
        for (auto& c : clients_) ::shutdown(c->Handle(), SHUT_RDWR);
        for (auto& t : threads_) t.join();
    }
    TLoad(const TLoad&) = delete;
    TLoad& operator=(const TLoad&) = delete;

    long Replies() const { return replies_; }

private:
    std::vector<std::unique_ptr<loopback::RawClient>> clients_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<long> replies_{0};
};

std::string figure(double seconds, bool past, int cap)
{
    char text[64];
    if (past)
        std::snprintf(text, sizeof text, "past %d s", cap);
    else if (seconds < 1)
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// A client connected before the load that makes small calls one after another while it is
// measured.
class TBystander {
public:
    TBystander(int port, const char* from, int capSeconds) : from_(from), client_(port, from), cap_(capSeconds)
    {
        client_.SetReceiveTimeout(capSeconds);
        for (int i = 0; i < 20; ++i)  // warm: the pooled connection
            if (!smallCall(client_, pin_++, Clock::now())) benchref::Fail(Program, "no reply to a call alone");
    }
    void Run(Clock::time_point end)
    {
        thread_ = std::thread([this, end] {
            while (Clock::now() < end) {
                const std::optional<double> t = smallCall(client_, pin_++, Clock::now());
                if (!t) {
                    past_ = true;
                    return;
                }
                times_.push_back(*t);
            }
        });
    }
    void Join() { thread_.join(); }
    double P99() const { return past_ ? cap_ : percentile(times_, 0.99); }
    std::string Report() const
    {
        const double slowest = times_.empty() ? 0 : *std::max_element(times_.begin(), times_.end());
        return std::string("bystander from ") + from_ + ": " + std::to_string(times_.size()) + " calls, p50 " +
               figure(percentile(times_, 0.5), times_.empty() && past_, cap_) + ", p99 " + figure(P99(), past_, cap_) +
               ", slowest " + figure(slowest, past_, cap_);
    }

private:
    const char* from_;
    loopback::RawClient client_;
    int cap_;
    int32_t pin_ = 1;
    std::vector<double> times_;
    bool past_ = false;
    std::thread thread_;
};

void measure(const std::string& name, const std::string& program, const std::string& caseName, TLoad::Kind kind,
             int peers, const TSettings& s, const std::string& slow)
{
    const int port = loopback::FreePort();
    benchref::TChild host(program, {"--port", std::to_string(port)});
    host.WaitListening(port);
    // One of another computer, one of the peers' own.
    TBystander other(port, "127.0.0.3", s.capSeconds), neighbour(port, "127.0.0.1", s.capSeconds);

    // The lock the inserts wait for: a transaction of its own address that has written.
    std::unique_ptr<loopback::RawClient> holder;
    if (kind == TLoad::Kind::LockWait) {
        holder = std::make_unique<loopback::RawClient>(port, "127.0.0.4");
        holder->SetReceiveTimeout(60);
        holder->Send(loopback::Call("BeginTrans", 1, request("bench", "")));
        const int32_t token = tokenOf(holder->ReadFrame().value_or(""));
        if (token == 0) benchref::Fail(Program, name + ": no transaction for the lock");
        holder->Send(loopback::Call("ExecSQL", 2, request("bench", "insert into Item values (0)", token, "30")));
        if (!holder->ReadFrame()) benchref::Fail(Program, name + ": the lock's insert was not answered");
    }

    double alone = 0;  // one call of the peers' kind on an idle host
    {
        loopback::RawClient probe(port, "127.0.0.5");
        probe.SetReceiveTimeout(s.capSeconds);
        const auto start = Clock::now();
        probe.Send(loopback::Call(kind == TLoad::Kind::LockWait ? "ExecSQL" : "DataQuery", 1, slow));
        if (!probe.ReadFrame()) benchref::Fail(Program, name + ": no reply to a peer's call alone");
        alone = secondsSince(start);
    }

    std::vector<double> newcomerTimes;
    bool newcomerPast = false;
    long peerReplies = 0;
    double cores = 0;  // the host's processor seconds a second while measured
    {
        TLoad load(port, kind, peers, s.callsEach, slow, Small);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // read by the host and under way
        const long repliesBefore = load.Replies();
        const double processorBefore = benchref::ProcessorSeconds(host.Pid());
        const auto measureStart = Clock::now();
        const auto end = measureStart + std::chrono::seconds(s.seconds);
        other.Run(end);
        neighbour.Run(end);
        do {
            const auto start = Clock::now();
            loopback::RawClient newcomer(port, "127.0.0.2");
            newcomer.SetReceiveTimeout(s.capSeconds);
            const std::optional<double> t = smallCall(newcomer, 1, start);
            if (!t) {
                newcomerPast = true;
                break;
            }
            newcomerTimes.push_back(*t);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (Clock::now() < end);
        other.Join();
        neighbour.Join();
        peerReplies = load.Replies() - repliesBefore;
        cores = (benchref::ProcessorSeconds(host.Pid()) - processorBefore) / secondsSince(measureStart);
    }
    ::kill(host.Pid(), SIGKILL);  // what is left queued is not waited for

    const double newcomerWorst =
        newcomerPast ? s.capSeconds : *std::max_element(newcomerTimes.begin(), newcomerTimes.end());
    std::ostringstream newcomers;
    for (size_t i = 0; i < newcomerTimes.size() && i < 8; ++i) newcomers << (i ? ", " : "") << figure(newcomerTimes[i], false, 0);
    if (newcomerTimes.size() > 8) newcomers << ", ...";
    if (newcomerPast) newcomers << (newcomerTimes.empty() ? "" : ", ") << figure(0, true, s.capSeconds);
    auto verdict = [](bool ok) { return ok ? "ok" : "ABOVE TARGET"; };
    std::printf("%s, %s, %d peers x %d (a peer's call alone %s), %ld peer replies in the measure, the host busy on "
                "%.1f processors; target at most 2 s:\n"
                "   %s: %s\n   %s: %s\n   newcomers' first calls from 127.0.0.2 %s (slowest %s): %s\n",
                name.c_str(), caseName.c_str(), peers, s.callsEach, figure(alone, false, 0).c_str(), peerReplies, cores,
                other.Report().c_str(), verdict(other.P99() <= TargetSeconds), neighbour.Report().c_str(),
                verdict(neighbour.P99() <= TargetSeconds), newcomers.str().c_str(),
                figure(newcomerWorst, newcomerPast, s.capSeconds).c_str(), verdict(!newcomerPast && newcomerWorst <= TargetSeconds));
    std::fflush(stdout);
}

std::vector<int> counts(const char* text)
{
    std::vector<int> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (const int n = std::atoi(item.c_str()); n > 0) out.push_back(n);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    TSettings s;
    s.peerCounts = counts(argc > 1 ? argv[1] : "40,100");
    if (s.peerCounts.empty()) s.peerCounts = {40};
    if (argc > 2) s.seconds = std::max(1, std::atoi(argv[2]));
    if (argc > 3) s.callsEach = std::max(1, std::atoi(argv[3]));
    if (argc > 4) s.slowRows = std::max(1L, std::atol(argv[4]));
    if (argc > 5) s.capSeconds = std::max(1, std::atoi(argv[5]));
    benchref::TBenchInstance instance("fairnessbench");
    {
        vcl::TADOConnection admin;  // makes the instance and the inserts' table before the hosts start
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database bench");
        admin.Execute("use [bench]");
        admin.Execute("create table Item (ID int)");
    }
    std::vector<std::pair<std::string, std::string>> hosts{{"this build", "mwdatahost"}};
    if (const char* reference = std::getenv("MW_REFERENCE_DATAHOST"); reference && *reference)
        hosts.emplace_back("reference", reference);

    const std::string slow = request(
        "master", "with c(x) as (select 1 union all select x + 1 from c where x < " + std::to_string(s.slowRows) +
                      ") select count(*) from c option (maxrecursion 0)");
    const std::string insert = request("bench", "insert into Item values (1)", 0, "1");
    for (const auto& [name, program] : hosts) {
        for (int peers : s.peerCounts) measure(name, program, "slow peers", TLoad::Kind::Slow, peers, s, slow);
        measure(name, program, "quick then slow", TLoad::Kind::QuickThenSlow, s.peerCounts[0], s, slow);
        measure(name, program, "lock-waiting inserts", TLoad::Kind::LockWait, s.peerCounts[0], s, insert);
    }
    return 0;
}
