// What peers that ask much cost a bystander, through mwdatahost as a process over real sockets,
// over a SQL Server instance of the run's own; with a reference mwdatahost (another build's
// program, the environment's MW_REFERENCE_DATAHOST) each case is measured on it too, after
// this build's. In each case a bystander from an address of its own makes small "DataQuery"
// calls one after another for the given seconds (connected and checked before the case);
// printed: their p50, p99 and slowest (target: p99 within 1 s, the slowest within 2 s), and
// the load average beside.
//  1. A password flood: 40 addresses each send 25 "DataQuery" calls with distinct wrong
//     passwords of one login; meanwhile, once a second, a client from another address logs in
//     with a right password checked before (warm), and one from a fresh address with the right
//     password of a login the host has not checked yet (cold). Printed besides: their times
//     (and the cold ones' median and slowest), and the host's peak resident memory.
//  1b. Logins (case "logins"): 200 addresses each send one wrong password, of one login, then
//     each of a login of its own; at once two clients from fresh addresses send the right
//     password of the (first) flooded login and of another login, neither checked before.
//     Printed: their times (target: within 2 s) and the load.
//  2. Frame bombs: one, then four, connections each sending, again and again, a compressed frame
//     that expands to 256 MiB.
//  3. A storm: 200 connections each starting a small call at once, again and again.
//  4. Newcomers: 10, then 50, addresses each keep 16 calls running that wait without a command
//     time-out on a lock another transaction holds; a client from a new address connects and
//     makes its first small call once a second (its times are the figure here).
// Usage: dataservice_bystander_bench [seconds each] [cases: flood,logins,bombs,storm,newcomers]
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchHost.h"
#include "bench/common/ChildProcess.h"
#include "bench/common/ProcessStatus.h"
#include "platform/db/ADODB.h"
#include "platform/sqlserver/SqlInstance.h"
#include "tests/transport/Loopback.h"
#include "transport/Framing.h"
#include "transport/Zipobj.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const Program = "dataservice_bystander_bench";

std::string request(const std::string& database, const std::string& sql, const std::string& user = {},
                    const std::string& password = {}, int32_t token = 0, int timeout = 30)
{
    return "<request token=\"" + std::to_string(token) + "\" server=\"" + (user.empty() ? "" : "(local)") +
           "\" user=\"" + user + "\" password=\"" + password + "\" database=\"" + database + "\" commandtimeout=\"" +
           std::to_string(timeout) + "\" connectiontimeout=\"15\"><datatable sql=\"" + sql +
           "\" enablebcd=\"false\" writeunknown=\"false\"/></request>";
}

const std::string Small = request("master", "select 1 as A");

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One call over a new connection from an address; its seconds (connection included), or -1
// when no result came.
double firstCall(int port, const std::string& from, const std::string& body)
{
    const auto start = Clock::now();
    loopback::RawClient client(port, from.c_str());
    client.SetReceiveTimeout(120);
    client.Send(loopback::Call("DataQuery", 1, body));
    const std::optional<std::string> reply = client.ReadFrame();
    if (!reply || loopback::SplitCall(*reply).body.find("<result") == std::string::npos) return -1;
    return since(start);
}

// The bystander: small calls over its own connection, from its own address, one after another
// until told to stop; the seconds of each.
class TBystander {
public:
    explicit TBystander(int port) : client_(port, "127.0.9.1")
    {
        client_.SetReceiveTimeout(120);
        for (int i = 0; i < 20; ++i) call();  // its connection and login, warm
    }
    void Start()
    {
        thread_ = std::thread([this] {
            while (!stop_) times_.push_back(call());
        });
    }
    // Stops and prints p50, p99 and slowest.
    std::string Stop()
    {
        stop_ = true;
        thread_.join();
        std::sort(times_.begin(), times_.end());
        if (times_.empty()) return "no call";
        char text[200];
        const double p99 = times_[times_.size() * 99 / 100], slowest = times_.back();
        std::snprintf(text, sizeof text, "a bystander's %zu small calls p50 %.1f ms, p99 %.1f ms, slowest %.1f ms (%s)",
                      times_.size(), 1000 * times_[times_.size() / 2], 1000 * p99, 1000 * slowest,
                      p99 <= 1 && slowest <= 2 ? "within 1 s and 2 s" : "PAST 1 s OR 2 s");
        return text;
    }

private:
    double call()
    {
        const auto start = Clock::now();
        client_.Send(loopback::Call("DataQuery", ++pin_, Small));
        const std::optional<std::string> reply = client_.ReadFrame();
        if (!reply) benchref::Fail(Program, "the bystander's call had no reply");
        return since(start);
    }
    loopback::RawClient client_;
    int32_t pin_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<double> times_;
};

struct THost {
    THost(const std::string& program) : port(loopback::FreePort()), child(program, {"--port", std::to_string(port)})
    {
        child.WaitListening(port);
    }
    ~THost() { ::kill(child.Pid(), SIGKILL); }
    int port;
    benchref::TChild child;
};

std::string seconds(const std::vector<double>& times)
{
    std::string text;
    for (double t : times) text += (text.empty() ? "" : " ") + (t < 0 ? std::string("none") : std::to_string(t).substr(0, 5));
    return text;
}

// The login whose right password a round's flood checks cold in its second s.
std::string coldLogin(int round, int s) { return "cold" + std::to_string(round) + "_" + std::to_string(s); }

void passwordFlood(const std::string& name, const std::string& program, int measure, int round)
{
    THost host(program);
    TBystander bystander(host.port);
    if (firstCall(host.port, "127.0.8.1", request("master", "select 1 as A", "clerk", "right")) < 0)
        benchref::Fail(Program, "the right password was refused");
    std::vector<std::unique_ptr<loopback::RawClient>> flood;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    bystander.Start();
    const auto start = Clock::now();
    for (int a = 1; a <= 40; ++a) {
        const std::string from = "127.0.3." + std::to_string(a);
        auto& peer = *flood.emplace_back(std::make_unique<loopback::RawClient>(host.port, from.c_str()));
        std::string burst;
        for (int p = 0; p < 25; ++p)
            burst += loopback::Call("DataQuery", p,
                                    request("master", "select 1 as A", "clerk",
                                            "wrong-" + std::to_string(a) + "-" + std::to_string(p)));
        peer.Send(burst);
        readers.emplace_back([&peer, &stop] {
            peer.SetReceiveTimeout(1);
            while (!stop) peer.ReadFrame();
        });
    }
    std::vector<double> warm, cold;
    for (int s = 0; s < measure; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        warm.push_back(firstCall(host.port, "127.0.8." + std::to_string(2 + s % 200), request("master", "select 1 as A", "clerk", "right")));
        cold.push_back(firstCall(host.port, "127.0.7." + std::to_string(1 + s % 250),
                                 request("master", "select 1 as A", coldLogin(round, s), "right")));
    }
    const std::string figures = bystander.Stop();
    std::vector<double> sorted = cold;
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return (a < 0 ? 1e9 : a) < (b < 0 ? 1e9 : b); });
    std::printf("%s: beside 1,000 wrong passwords from 40 addresses (%.0f s, load %s): %s; a right login, checked "
                "before: %s s; never checked: %s s (median %.3f s, slowest %.3f s); the host's peak resident %ld MiB\n",
                name.c_str(), since(start), loadAverage().c_str(), figures.c_str(), seconds(warm).c_str(),
                seconds(cold).c_str(), sorted[sorted.size() / 2], sorted.back() < 0 ? 1e9 : sorted.back(),
                benchref::StatusValue(host.child.Pid(), "VmHWM:").value_or(0) / 1024);
    std::fflush(stdout);
    stop = true;
    for (auto& peer : flood) ::shutdown(peer->Handle(), SHUT_RDWR);
    for (std::thread& t : readers) t.join();
}

// The logins a "logins" case floods: its 200 addresses' own, or the first one for all.
std::string floodedLogin(int k) { return "flooded" + std::to_string(k); }

void loginFlood(const std::string& name, const std::string& program, bool manyLogins)
{
    constexpr int Flood = 200;
    THost host(program);
    std::vector<std::unique_ptr<loopback::RawClient>> flood;
    for (int k = 0; k < Flood; ++k) {
        const std::string from = "127.0." + std::to_string(manyLogins ? 12 : 11) + "." + std::to_string(1 + k);
        flood.push_back(std::make_unique<loopback::RawClient>(host.port, from.c_str()));
    }
    const auto start = Clock::now();
    for (int k = 0; k < Flood; ++k)
        flood[static_cast<size_t>(k)]->Send(loopback::Call(
            "DataQuery", 1,
            request("master", "select 1 as A", floodedLogin(manyLogins ? k : 0), "wrong-" + std::to_string(k))));
    double own = -1, other = -1;
    std::thread ownLogin([&] {
        own = firstCall(host.port, "127.0.13.1", request("master", "select 1 as A", floodedLogin(0), "right"));
    });
    other = firstCall(host.port, "127.0.13.2", request("master", "select 1 as A", "clerk", "right"));
    ownLogin.join();
    const double slowest = std::max(own < 0 ? 1e9 : own, other < 0 ? 1e9 : other);
    std::printf("%s: beside 200 wrong passwords of %s from 200 addresses (sent in %.3f s; load %s): the flooded "
                "login's right password %s s, another login's %s s (%s)\n",
                name.c_str(), manyLogins ? "200 logins" : "one login", since(start), loadAverage().c_str(),
                seconds({own}).c_str(), seconds({other}).c_str(), slowest <= 2 ? "within 2 s" : "PAST 2 s");
    std::fflush(stdout);
}

void frameBombs(const std::string& name, const std::string& program, int bombs, int measure)
{
    THost host(program);
    TBystander bystander(host.port);
    const std::string spaces((size_t{256} << 20) - 64, ' ');
    const std::string whole = BuildCallMessage("ExecSQL", 1, 0, spaces);
    const std::string bomb = loopback::Frame(TCompress(whole.data(), static_cast<int32_t>(whole.size())).Take(), true);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> peers;
    bystander.Start();
    for (int b = 0; b < bombs; ++b)
        peers.emplace_back([&, b] {
            loopback::RawClient peer(host.port, ("127.0.6." + std::to_string(1 + b)).c_str());
            peer.SetReceiveTimeout(120);
            while (!stop) {
                peer.Send(bomb);
                if (!peer.ReadFrame()) break;
                ++answered;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(measure));
    const std::string figures = bystander.Stop();
    std::printf("%s: beside %d frame bomb%s (256 MiB each, again and again; load %s): %s; %d bombs answered\n",
                name.c_str(), bombs, bombs == 1 ? "" : "s", loadAverage().c_str(), figures.c_str(), answered.load());
    std::fflush(stdout);
    stop = true;
    for (std::thread& t : peers) t.join();
}

void storm(const std::string& name, const std::string& program, int measure)
{
    THost host(program);
    TBystander bystander(host.port);
    bystander.Start();
    const auto end = Clock::now() + std::chrono::seconds(measure);
    int storms = 0;
    double slowestClient = 0;
    while (Clock::now() < end) {
        std::atomic<bool> go{false};
        std::vector<double> times(200);
        std::vector<std::thread> clients;
        for (int c = 0; c < 200; ++c)
            clients.emplace_back([&, c] {
                go.wait(false);
                times[static_cast<size_t>(c)] = firstCall(host.port, "127.0.5." + std::to_string(1 + c), Small);
            });
        go = true;
        go.notify_all();
        for (std::thread& t : clients) t.join();
        for (double t : times) slowestClient = std::max(slowestClient, t < 0 ? 1e9 : t);
        ++storms;
    }
    const std::string figures = bystander.Stop();
    std::printf("%s: beside %d storms of 200 connections each starting a call at once (load %s): %s; the slowest "
                "storm client %.3f s\n",
                name.c_str(), storms, loadAverage().c_str(), figures.c_str(), slowestClient);
    std::fflush(stdout);
}

void newcomers(const std::string& name, const std::string& program, int addresses, int measure)
{
    THost host(program);
    // A transaction holds the write lock of the database the peers' inserts wait on.
    loopback::Client holder(host.port);
    loopback::ReplyOrError(holder.proxy, "ExecSQL", request("Locked", "drop table if exists T"), 60000);
    loopback::ReplyOrError(holder.proxy, "ExecSQL", request("Locked", "create table T (x int)"), 60000);
    const std::string begun = loopback::ReplyOrError(holder.proxy, "BeginTrans", request("Locked", "select 1"), 60000);
    const size_t at = begun.find("token='");
    if (at == std::string::npos) benchref::Fail(Program, "no transaction: " + begun);
    const int32_t token = std::atoi(begun.c_str() + at + 7);
    loopback::ReplyOrError(holder.proxy, "ExecSQL", request("Locked", "insert into T values (0)", {}, {}, token), 60000);
    std::vector<std::unique_ptr<loopback::RawClient>> peers;
    for (int a = 1; a <= addresses; ++a) {
        auto& peer = *peers.emplace_back(std::make_unique<loopback::RawClient>(host.port, ("127.0.4." + std::to_string(a)).c_str()));
        std::string burst;
        for (int c = 0; c < 16; ++c)
            burst += loopback::Call("ExecSQL", c, request("Locked", "insert into T values (1)", {}, {}, 0, 0));
        peer.Send(burst);
    }
    std::vector<double> firsts;
    for (int s = 0; s < measure; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        firsts.push_back(firstCall(host.port, "127.0.2." + std::to_string(1 + s % 250), Small));
    }
    const double slowest = *std::max_element(firsts.begin(), firsts.end());
    std::printf("%s: %d addresses x 16 endless calls (load %s): a newcomer's first call %s s (slowest %.3f s; %s)\n",
                name.c_str(), addresses, loadAverage().c_str(), seconds(firsts).c_str(), slowest,
                slowest >= 0 && slowest <= 1 ? "within 1 s" : "PAST 1 s");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int measure = std::max(2, argc > 1 ? std::atoi(argv[1]) : 20);
    const std::string cases = "," + std::string(argc > 2 ? argv[2] : "flood,logins,bombs,storm,newcomers") + ",";
    auto runs = [&](const char* name) { return cases.find("," + std::string(name) + ",") != std::string::npos; };
    std::vector<std::pair<std::string, std::string>> hosts{{"this build", "mwdatahost"}};
    if (const char* reference = std::getenv("MW_REFERENCE_DATAHOST"); reference && *reference)
        hosts.emplace_back("reference", reference);
    benchref::TBenchInstance instance("bystanderbench");
    {
        // The instance before the hosts start, with the logins and the database of the cases.
        const auto server = sqlserver::TSqlInstance::Default();
        server->AddLogin("clerk", "right");
        vcl::TADOConnection ado;
        ado.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        ado.Open();
        // The cold logins share the clerk's hash (one slow hash made, not one each).
        for (size_t round = 0; round < hosts.size(); ++round)
            for (int s = 0; s < measure; ++s)
                ado.Execute("insert into syslogins (name, password) select '" + coldLogin(static_cast<int>(round), s) +
                            "', password from syslogins where name = 'clerk'");
        for (int k = 0; k < 200; ++k)
            ado.Execute("insert into syslogins (name, password) select '" + floodedLogin(k) +
                        "', password from syslogins where name = 'clerk'");
        ado.Execute("create database Locked");
    }
    int round = 0;
    if (runs("flood"))
        for (const auto& [name, program] : hosts) passwordFlood(name, program, measure, round++);
    if (runs("logins"))
        for (bool manyLogins : {false, true})
            for (const auto& [name, program] : hosts) loginFlood(name, program, manyLogins);
    if (runs("bombs"))
        for (int bombs : {1, 4})
            for (const auto& [name, program] : hosts) frameBombs(name, program, bombs, measure);
    if (runs("storm"))
        for (const auto& [name, program] : hosts) storm(name, program, measure);
    if (runs("newcomers"))
        for (int addresses : {10, 50})
            for (const auto& [name, program] : hosts) newcomers(name, program, addresses, measure);
    return 0;
}
