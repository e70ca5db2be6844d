// mwdatahost as a process: it raises its descriptor limit before it reads its bounds, and no
// request can end it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ServiceFixture.h"
#include "dataservice/host/DataHost.h"
#include "platform/core/SideThread.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/Sqlite.h"
#include "tests/support/Churn.h"
#include "tests/support/ProcessTimes.h"
#include "tests/transport/Loopback.h"
#include "transport/RequestAdapter.h"
#include "transport/Zipobj.h"

extern char** environ;

namespace {

// The soft and hard "Max open files" of a process, as /proc shows them.
std::pair<std::string, std::string> OpenFilesLimits(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// mwdatahost started with a soft and a hard descriptor limit of its own; its standard output
// and error in pipes. Ended with SIGTERM.
class THostProcess {
public:
    THostProcess(rlim_t soft, rlim_t hard, const std::filesystem::path& instance,
                 const std::vector<std::string>& settings = {})
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        const std::string port = std::to_string(port_ = loopback::FreePort());
        const std::string root = "MW_SQL_ROOT=" + instance.string();
        std::vector<char*> environment;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("MW_SQL_ROOT=", 0) != 0) environment.push_back(*e);
        environment.push_back(const_cast<char*>(root.c_str()));
        for (const std::string& setting : settings) environment.push_back(const_cast<char*>(setting.c_str()));
        environment.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            const rlimit limit{soft, hard};
            ::setrlimit(RLIMIT_NOFILE, &limit);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execle(MWDATAHOST_PATH, "mwdatahost", "--port", port.c_str(), nullptr, environment.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~THostProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // One that does not end (a test that failed) is killed, so the test run goes on.
            if (!Ended(60000)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        for (int fd : {out_, err_})
            if (fd >= 0) ::close(fd);
    }
    THostProcess(const THostProcess&) = delete;
    THostProcess& operator=(const THostProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits (a guard against a hang only) for the process to end; false when it still runs.
    bool Ended(int ms)
    {
        const bool ended = loopback::WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, ms);
        if (ended) pid_ = -1;
        return ended;
    }
    int Port() const { return port_; }
    // Whether it still runs.
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits (a guard against a hang only) for its line saying that it serves; by then it has
    // written whatever it writes to stderr at start. Gives that.
    bool WaitServing(std::string& errors)
    {
        std::string output;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (output.find("serving") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output.append(buffer, static_cast<size_t>(n));
        }
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
        char buffer[1024];
        for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;) errors.append(buffer, static_cast<size_t>(n));
        return true;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int out_ = -1;
    int err_ = -1;
};

const std::string EndlessQuery =
    "with c(x) as (select 1 union all select x + 1 from c) select count(*) from c option (maxrecursion 0)";

// A "DataQuery" call in master without a command time-out.
std::string QueryCall(int32_t pin, const std::string& sql)
{
    servicetest::Request query(0, "master");
    query.Root().SetAttribute("commandtimeout", "0");
    query.Item({{"sql", sql}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    return loopback::Call("DataQuery", pin, query.Text());
}

// Sends the calls, then the end of a transaction, which never waits for a running place: its
// answer tells that the host has read every call before it. False when it never comes.
bool SendAllRead(loopback::RawClient& client, const std::string& calls)
{
    constexpr int32_t MarkPin = 1 << 30;
    client.SetReceiveTimeout(120);
    client.Send(calls + loopback::Call("CommitTrans", MarkPin, servicetest::TokenOnly(0)));
    std::optional<std::string> reply;
    while ((reply = client.ReadFrame()) && loopback::SplitCall(*reply).header.pin != MarkPin) {
    }
    return reply.has_value();
}

// Waits (a guard against a hang only) until the process has spent next to no processor time for a
// second; false when it is still busy after ms.
bool WaitIdle(pid_t pid, int ms)
{
    return loopback::WaitUntil(
        [&] {
            const double before = testsupport::ProcessCpuSeconds(pid);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return testsupport::ProcessCpuSeconds(pid) - before < 0.05;
        },
        ms);
}

// What one client of a storm saw: the XML of its reply ("" when none came) and the segments its
// socket sent again (a handshake lost to a full backlog is sent again after 1, 3 and 7 s).
struct TStormClient {
    std::string xml;
    long retransmits = 0;
};

// count clients let go at once, each connecting to port and sending one "DataQuery" of request.
std::vector<TStormClient> storm(int port, int count, const std::string& request)
{
    std::vector<TStormClient> clients(static_cast<size_t>(count));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            go.wait(false);
            TStormClient& c = clients[static_cast<size_t>(i)];
            loopback::RawClient client(port);
            client.SetReceiveTimeout(120);  // a guard against a hang only
            client.Send(loopback::Call("DataQuery", 1, request));
            if (std::optional<std::string> reply = client.ReadFrame())
                c.xml = servicetest::SplitPrefixed(loopback::SplitCall(*reply).body).xml;
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(client.Handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
                c.retransmits = static_cast<long>(info.tcpi_total_retrans);
        });
    }
    go = true;
    go.notify_all();
    for (std::thread& t : threads) t.join();
    return clients;
}

// A small "DataQuery" on master with the host's own login, or with this one.
std::string smallQuery(const std::string& user = {}, const std::string& password = {})
{
    servicetest::Request r(0, "master", user.empty() ? "" : "(local)");
    r.Root().SetAttribute("user", user);
    r.Root().SetAttribute("password", password);
    r.Item({{"sql", "select 1 as A"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    return r.Text();
}

bool isResult(const TStormClient& c) { return c.xml.rfind("<result", 0) == 0; }

}  // namespace

TEST(HostProgram, RaisesItsSoftDescriptorLimitToTheHardOneAndSaysWhenThatIsLow)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostprogram-" + std::to_string(::getpid()));
    struct Case {
        rlim_t soft;
        rlim_t hard;
    };
    const Case cases[] = {{256, own.rlim_max}, {256, 1024}};
    for (const Case& c : cases) {
        THostProcess host(c.soft, c.hard, instance);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors)) << c.hard;
        const auto [soft, hard] = OpenFilesLimits(host.Pid());
        EXPECT_EQ(soft, hard) << c.hard;
        EXPECT_EQ(hard, c.hard == RLIM_INFINITY ? "unlimited" : std::to_string(c.hard));
        const bool low = c.hard < 4096;
        EXPECT_EQ(errors.find("mwdatahost: only " + std::to_string(c.hard) + " descriptors") != std::string::npos, low)
            << errors;
        EXPECT_EQ(errors.empty(), !low) << errors;
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// Statements nested far past what the engine reads, as a client sends them: each answered with
// SQL Server's fault, and the host serves on.
TEST(HostProgram, AStatementNestedTooDeeplyIsAFaultAndTheHostServesOn)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostnesting-" + std::to_string(::getpid()));
    {
        THostProcess host(own.rlim_cur, own.rlim_max, instance);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        loopback::Client client(host.Port());
        auto repeat = [](std::string_view piece, int times) {
            std::string out;
            for (int k = 0; k < times; ++k) out += piece;
            return out;
        };
        auto request = [](const std::string& sql) {
            servicetest::Request r(0, "master");
            r.Item({{"enablebcd", "false"}, {"sql", sql}});
            return r.Text();
        };
        ASSERT_EQ(servicetest::FaultOf(client.proxy.Invoke(
                      "ExecSQL", request("create table Pay (M money, D decimal(18, 2), I int)"))),
                  "");
        const std::string nested[] = {
            "select " + repeat("(", 10000) + "1" + repeat(")", 10000),
            "select " + repeat("coalesce(", 5000) + "M" + repeat(", 0)", 5000) + " from Pay",
            "select " + repeat("- ", 10000) + "1",
            "select " + repeat("case when I = 1 then ", 10000) + "D" + repeat(" else 0 end", 10000) + " from Pay",
            "update Pay set M = " + repeat("(", 10000) + "M" + repeat(")", 10000),
        };
        for (const std::string& sql : nested) {
            const std::string query = servicetest::SplitPrefixed(client.proxy.Invoke("DataQuery", request(sql))).xml;
            EXPECT_EQ(servicetest::FaultOf(query), sqlserver::texts::NestedTooDeeply) << sql.substr(0, 40);
            EXPECT_EQ(servicetest::FaultOf(client.proxy.Invoke("ExecSQL", request(sql))),
                      sqlserver::texts::NestedTooDeeply)
                << sql.substr(0, 40);
        }
        EXPECT_TRUE(host.Running());
        const std::string reply = servicetest::SplitPrefixed(client.proxy.Invoke("DataQuery", request("select 1 as A"))).xml;
        EXPECT_EQ(reply.rfind("<result", 0), 0u) << reply;
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// Type declarations and ROUND's places at their edges, as a client sends them: each answered
// with SQL Server's fault (in a sanitizer's build the host ended on the first two, reading past
// an array and overflowing a count), and the host serves on.
TEST(HostProgram, DeclarationsAndPlacesAtTheirEdgesAreFaultsAndTheHostServesOn)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostedges-" + std::to_string(::getpid()));
    {
        THostProcess host(own.rlim_cur, own.rlim_max, instance);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        loopback::Client client(host.Port());
        auto request = [](const std::string& sql) {
            servicetest::Request r(0, "master");
            r.Item({{"enablebcd", "false"}, {"sql", sql}});
            return r.Text();
        };
        const std::string intOverflow = "Arithmetic overflow error converting expression to data type int.";
        const struct {
            std::string sql, fault;
        } cases[] = {
            {"select cast(1 as decimal(39, 2))",
             "Column or parameter #0: Specified column precision 39 is greater than the maximum precision of 38."},
            {"select round(cast(12.3456 as money), 2147483648)", intOverflow},
            {"select round(cast(12.3456 as money), -2147483649)", intOverflow},
            {"select cast(1 as numeric(38, 39))", "The scale must be less than or equal to the precision."},
            {"select cast(1 as decimal(-1, 2))", "Incorrect syntax near '-'."},
        };
        for (const auto& c : cases) {
            const std::string query = servicetest::SplitPrefixed(client.proxy.Invoke("DataQuery", request(c.sql))).xml;
            EXPECT_EQ(servicetest::FaultOf(query), c.fault) << c.sql;
            EXPECT_EQ(servicetest::FaultOf(client.proxy.Invoke("ExecSQL", request(c.sql))), c.fault) << c.sql;
        }
        EXPECT_TRUE(host.Running());
        const std::string reply = servicetest::SplitPrefixed(
            client.proxy.Invoke("DataQuery", request("select round(cast(12.3456 as money), 2) as A, "
                                                     "round(cast(12.3456 as money), 2147483647) as B"))).xml;
        EXPECT_EQ(reply.rfind("<result", 0), 0u) << reply;
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// Names and literals of tens of thousands of characters, as a client sends them: a name past 128
// characters is SQL Server's 103 and nothing of its batch runs; a literal has no such bound, and
// the engine's message that carries one is read without a matcher that recurses per character
// (the host ended with SIGSEGV on each of these). The host serves on.
TEST(HostProgram, LongNamesAndLiteralsAreFaultsOrAnswersAndTheHostServesOn)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostlongnames-" + std::to_string(::getpid()));
    {
        THostProcess host(own.rlim_cur, own.rlim_max, instance);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        loopback::Client client(host.Port());
        auto request = [](const std::string& sql) {
            servicetest::Request r(0, "master");
            r.Item({{"enablebcd", "false"}, {"sql", sql}});
            return r.Text();
        };
        auto exec = [&](const std::string& sql) { return servicetest::FaultOf(client.proxy.Invoke("ExecSQL", request(sql))); };
        auto query = [&](const std::string& sql) {
            return servicetest::SplitPrefixed(client.proxy.Invoke("DataQuery", request(sql))).xml;
        };
        ASSERT_EQ(exec("create table O (Id int primary key, M money, D decimal(18, 2), N varchar(max))"), "");
        ASSERT_EQ(exec("insert into O (Id, M, D) values (1, 2, 3)"), "");
        const std::string name(30000, 'n');
        const std::string literal(30000, 'x');
        const std::string tooLong =
            "The identifier that starts with '" + name.substr(0, 128) + "' is too long. Maximum length is 128.";
        const struct {
            std::string sql, fault;
        } cases[] = {
            {"create table D1 (" + name + " int, " + name + " int)", tooLong},
            {"create index " + name + " on O (M); create index " + name + " on O (D)", tooLong},
            {"update O set M = M '" + literal + "' where Id = 1", "Incorrect syntax near ''" + literal + "''."},
            {"insert into O (Id) values (2); select " + name.substr(0, 129) + " from O", tooLong},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(servicetest::FaultOf(query(c.sql)), c.fault) << c.sql.substr(0, 60);
            EXPECT_EQ(exec(c.sql), c.fault) << c.sql.substr(0, 60);
            ASSERT_TRUE(host.Running()) << c.sql.substr(0, 60);
        }
        // Nothing of the refused batch ran: its row 2 is not there to collide with.
        EXPECT_EQ(exec("insert into O (Id) values (2)"), "");
        // A literal is no name: stored and read back whole (a wrong length divides by zero).
        EXPECT_EQ(exec("update O set N = '" + literal + "' where Id = 1"), "");
        EXPECT_EQ(servicetest::FaultOf(query("select 1 / (case when len(N) = 30000 then 1 else 0 end) as A from O "
                                             "where Id = 1")),
                  "");
        EXPECT_TRUE(host.Running());
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// SIGTERM ends the host while statements that never end by themselves run and more wait behind
// them: what has not started is dropped and what runs is stopped after a short grace.
TEST(HostProgram, AnEndSignalEndsItWhileEndlessCallsRunAndWait)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostend-" + std::to_string(::getpid()));
    {
        // Two running places a connection: six statements run, the rest wait for them. The bound
        // on a gone client's calls is not what ends them.
        THostProcess host(own.rlim_cur, own.rlim_max, instance,
                          {"MW_MAX_CALLS_PER_CONNECTION=2", "MW_CLOSED_CALL_SECONDS=3600"});
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        servicetest::Request query(0, "master");
        query.Root().SetAttribute("commandtimeout", "0");
        query.Item({{"sql", "with c(x) as (select 1 union all select x + 1 from c) select count(*) from c "
                            "option (maxrecursion 0)"},
                    {"enablebcd", "false"},
                    {"writeunknown", "false"}});
        std::vector<std::unique_ptr<loopback::RawClient>> peers;
        for (int p = 0; p < 3; ++p) {
            auto& peer = *peers.emplace_back(std::make_unique<loopback::RawClient>(host.Port()));
            std::string burst;
            for (int c = 0; c < 8; ++c) burst += loopback::Call("DataQuery", c, query.Text());
            peer.Send(burst);
        }
        // The statements run once the host spends processor time beyond its start.
        const double started = testsupport::ProcessCpuSeconds(host.Pid());
        ASSERT_TRUE(loopback::WaitUntil([&] { return testsupport::ProcessCpuSeconds(host.Pid()) > started + 1; }, 60000));
        ::kill(host.Pid(), SIGTERM);
        // Before, it waited for every statement, and these never end.
        EXPECT_TRUE(host.Ended(60000));
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// SIGTERM ends the host within a few seconds whatever its clients left it doing: connections that
// closed with endless calls running and waiting, a closed connection's ten thousand short calls,
// connections opening and closing with calls in flight. A stop starts no call and stops every
// running statement after a short grace, whichever connection it belongs to, open or gone.
TEST(HostProgram, AnEndSignalEndsItWhateverItsGoneClientsLeft)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostleft-" + std::to_string(::getpid()));
    // Each phase leaves the host busy; the churn goes on while the signal comes.
    struct Phase {
        const char* name;
        std::function<void(int port, testsupport::TChurn& background)> leave;
    };
    const Phase phases[] = {
        {"connections closed with endless calls running and waiting",
         [](int port, testsupport::TChurn&) {
             std::vector<std::unique_ptr<loopback::RawClient>> peers;
             for (int p = 0; p < 40; ++p) {
                 auto& peer = *peers.emplace_back(std::make_unique<loopback::RawClient>(port));
                 std::string burst;
                 for (int c = 0; c < 16; ++c) burst += QueryCall(c, EndlessQuery);
                 ASSERT_TRUE(SendAllRead(peer, burst));
             }
         }},
        {"a closed connection's ten thousand short calls",
         [](int port, testsupport::TChurn&) {
             loopback::RawClient peer(port);
             std::string burst;
             const std::string shortQuery =
                 "with c(x) as (select 1 union all select x + 1 from c where x < 100000) select count(*) from c "
                 "option (maxrecursion 0)";
             for (int c = 0; c < 10000; ++c) burst += QueryCall(c, shortQuery);
             ASSERT_TRUE(SendAllRead(peer, burst));
         }},
        {"connections opening and closing with calls in flight",
         [](int port, testsupport::TChurn& background) {
             for (int t = 0; t < 4; ++t)
                 background.threads.emplace_back([port, &background] {
                     while (!background.stop) {
                         loopback::RawClient peer(port);
                         if (!peer.Connected()) continue;  // the host stopped listening
                         std::string burst;
                         for (int c = 0; c < 8; ++c) burst += QueryCall(c, EndlessQuery);
                         peer.Send(burst);
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         ++background.rounds;
                     }
                 });
             ASSERT_TRUE(loopback::WaitUntil([&] { return background.rounds >= 100; }, 120000));
         }},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        // The bound on a gone client's calls is not what ends them.
        THostProcess host(own.rlim_cur, own.rlim_max, instance, {"MW_CLOSED_CALL_SECONDS=3600"});
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        // The statements run once the host spends processor time beyond what it spent before the
        // phase.
        const double spent = testsupport::ProcessCpuSeconds(host.Pid());
        testsupport::TChurn background;
        phase.leave(host.Port(), background);
        EXPECT_TRUE(
            loopback::WaitUntil([&] { return testsupport::ProcessCpuSeconds(host.Pid()) > spent + 0.5; }, 60000));
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(host.Pid(), SIGTERM);
        // Before, the calls of the connections gone before the stop went on, and more started:
        // the host still ran after a minute. The target is 5 s; this only guards against a hang.
        EXPECT_TRUE(host.Ended(30000));
        std::printf("%s: ended after %.1f s\n", phase.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
        background.Stop();
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// Once its last client has gone the host is idle within the closed-call bound and a few seconds,
// however many calls that client sent: every call of a gone connection, started or not, ends
// that long after the connection did. Beside it, a call sent just before its client went that
// ends within the bound still runs.
TEST(HostProgram, AGoneClientsCallsEndWithinTheBoundOfItsGoingHoweverManyItSent)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostgone-" + std::to_string(::getpid()));
    {
        constexpr int BoundSeconds = 2;
        THostProcess host(own.rlim_cur, own.rlim_max, instance,
                          {"MW_CLOSED_CALL_SECONDS=" + std::to_string(BoundSeconds)});
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        auto request = [](const std::string& sql) {
            servicetest::Request r(0, "master");
            r.Item({{"sql", sql}});
            return r.Text();
        };
        loopback::Client client(host.Port());
        ASSERT_EQ(servicetest::FaultOf(client.proxy.Invoke("ExecSQL", request("create table Kept (ID int)"))), "");
        {
            loopback::RawClient honest(host.Port(), "127.0.0.2");
            honest.Send(loopback::Call("ExecSQL", 1, request("insert into Kept values (1)")));
        }
        // The insert its client did not wait for is there.
        EXPECT_TRUE(loopback::WaitUntil([&] {
            return client.proxy.Invoke("ExecSQL", request("update Kept set ID = 1 where ID = 1")).find("affected=\"1\"") !=
                   std::string::npos;
        }));
        {
            loopback::RawClient peer(host.Port());
            std::string burst;
            for (int c = 0; c < 400; ++c) burst += QueryCall(c, EndlessQuery);
            ASSERT_TRUE(SendAllRead(peer, burst));
        }
        const auto gone = std::chrono::steady_clock::now();
        // Before, each call ran the bound from its own start, so they ended a place's worth at a
        // time: 400 calls took 25 bounds. The target is the bound and a few seconds; this only
        // guards against a hang.
        EXPECT_TRUE(WaitIdle(host.Pid(), (BoundSeconds + 20) * 1000));
        std::printf("idle %.1f s after its client went\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count());
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// However many addresses keep every running place busy with calls that never end, a client from
// an address with nothing running is answered at once: its call starts past the bound. The
// peers' calls here wait, without a command time-out, on the write lock a transaction of
// another address holds; each address's connection queues 16 of them.
TEST(HostProgram, ANewcomerIsAnsweredHoweverManyAddressesRunEndlessCalls)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostnewcomer-" + std::to_string(::getpid()));
    auto statement = [](const std::string& database, const std::string& sql, int32_t token = 0, int timeout = 30) {
        servicetest::Request r(token, database);
        r.Root().SetAttribute("commandtimeout", std::to_string(timeout));
        r.Item({{"enablebcd", "false"}, {"sql", sql}});
        return r.Text();
    };
    for (const int addresses : {10, 50}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        {
            loopback::Setting root("MW_SQL_ROOT", instance.c_str());
            vcl::TADOConnection admin;
            admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
            admin.Open();
            admin.Execute("if not exists (select 1 from sysdatabases where name = 'Locked') create database Locked");
        }
        THostProcess host(own.rlim_cur, own.rlim_max, instance);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        loopback::Client holder(host.Port());
        ASSERT_EQ(servicetest::FaultOf(holder.proxy.Invoke("ExecSQL", statement("Locked", "drop table if exists T"))), "");
        ASSERT_EQ(servicetest::FaultOf(holder.proxy.Invoke("ExecSQL", statement("Locked", "create table T (x int)"))), "");
        const int32_t token = servicetest::TokenOf(holder.proxy.Invoke("BeginTrans", servicetest::Request(0, "Locked").Text()));
        ASSERT_NE(token, 0);
        ASSERT_EQ(servicetest::FaultOf(holder.proxy.Invoke("ExecSQL", statement("Locked", "insert into T values (0)", token))),
                  "");
        std::vector<std::unique_ptr<loopback::RawClient>> peers;
        for (int a = 1; a <= addresses; ++a) {
            const std::string from = "127.0.1." + std::to_string(a);
            auto& peer = *peers.emplace_back(std::make_unique<loopback::RawClient>(host.Port(), from.c_str()));
            std::string burst;
            for (int c = 0; c < 16; ++c)
                burst += loopback::Call("ExecSQL", c, statement("Locked", "insert into T values (1)", 0, 0));
            ASSERT_TRUE(SendAllRead(peer, burst)) << from;
        }
        loopback::RawClient newcomer(host.Port(), "127.0.2.1");
        // Answered at once, the target being 1 s (a figure for the bench); the wait is generous, as
        // the tests run under load, and short of the minute after which, before, the places of
        // 10 addresses' calls freed up.
        newcomer.SetReceiveTimeout(30);
        const auto asked = std::chrono::steady_clock::now();
        newcomer.Send(loopback::Call("DataQuery", 1, smallQuery()));
        const std::optional<std::string> reply = newcomer.ReadFrame();
        ASSERT_TRUE(reply) << "no answer";
        EXPECT_EQ(servicetest::SplitPrefixed(loopback::SplitCall(*reply).body).xml.rfind("<result", 0), 0u);
        std::printf("%d addresses with endless calls: a newcomer answered in %.3f s\n", addresses,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        ::kill(host.Pid(), SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// What peers ask the host to expand and to parse is counted against the queued-bytes bounds
// before it is taken, so the host's memory stays within them and a few tens of MiB: frames and
// bodies that expand a thousandfold, and documents of a million attributes, are answered with
// the bounds' fault unrun, and their memory goes back once they are answered. Beside them a
// plain compressed call and an ordinary document are served.
TEST(HostProgram, WhatPeersExpandAndParseStaysWithinTheBounds)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostmemory-" + std::to_string(::getpid()));
    constexpr long BoundMiB = 64, PerConnectionMiB = 32;
    // Past the whole bound connections holding nothing are still read, up to one connection's
    // bound more; the rest is the margin for what no bound counts (threads, buffers, the heap).
    [[maybe_unused]] constexpr long MostMiB = BoundMiB + PerConnectionMiB + 48;
    const size_t expanded = size_t{256} << 20;
    auto status = [](pid_t pid, const std::string& key) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(file, line))
            if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10) / 1024;
        return -1L;
    };
    auto message = [](const std::string& method, int32_t pin, int32_t compress, const std::string& body) {
        return BuildCallMessage(method, pin, compress, body);
    };
    struct TPhase {
        const char* name;
        int connections;
        std::function<std::string(int32_t pin)> frame;  // the frames each sends, by pin
        int framesEach;
    };
    // A whole frame that expands to 256 MiB, and a body that does.
    std::string spaces(expanded - 64, ' ');
    std::vector<std::string> packedFrames;
    for (int32_t pin = 1; pin <= 2; ++pin) {
        const std::string whole = message("ExecSQL", pin, 0, spaces);
        packedFrames.push_back(loopback::Frame(TCompress(whole.data(), static_cast<int32_t>(whole.size())).Take(), true));
    }
    const std::string packedBody = CompressBody(1, spaces);
    std::string().swap(spaces);
    // A request whose start tag holds a million attributes: 12 MB.
    std::string manyAttributes = "<request token='0' server='' user='' password='' database='master' "
                                 "commandtimeout='0' connectiontimeout='15'";
    for (int a = 0; a < 1000000; ++a) manyAttributes += " a" + std::to_string(a) + "=''";
    manyAttributes += "><datatable sql='select 1' enablebcd='false' writeunknown='false'/></request>";
    const TPhase phases[] = {
        {"frames that expand a thousandfold", 4,
         [&](int32_t pin) { return packedFrames[static_cast<size_t>(pin - 1)]; }, 2},
        {"bodies that expand a thousandfold", 4,
         [&](int32_t pin) { return loopback::Frame(message("ExecSQL", pin, 1, packedBody)); }, 2},
        {"documents of a million attributes", 16,
         [&](int32_t pin) { return loopback::Frame(message("ExecSQL", pin, 0, manyAttributes)); }, 1},
    };
    for (const TPhase& phase : phases) {
        SCOPED_TRACE(phase.name);
        THostProcess host(own.rlim_cur, own.rlim_max, instance,
                          {"MW_MAX_QUEUED_BYTES=" + std::to_string(BoundMiB << 20),
                           "MW_MAX_QUEUED_BYTES_PER_CONNECTION=" + std::to_string(PerConnectionMiB << 20)});
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        loopback::Client honest(host.Port());
        auto plain = [](const std::string& sql) {
            servicetest::Request r(0, "master");
            r.Item({{"sql", sql}, {"enablebcd", "false"}});
            return r.Text();
        };
        ASSERT_EQ(servicetest::FaultOf(honest.proxy.Invoke("ExecSQL", plain("select 1"))), "");
        const long before = status(host.Pid(), "VmHWM");
        std::vector<std::unique_ptr<loopback::RawClient>> peers;
        std::vector<std::thread> senders;
        for (int c = 0; c < phase.connections; ++c) {
            auto& peer = *peers.emplace_back(std::make_unique<loopback::RawClient>(host.Port()));
            peer.SetReceiveTimeout(120);
            senders.emplace_back([&peer, &phase] {
                for (int32_t pin = 1; pin <= phase.framesEach; ++pin) peer.Send(phase.frame(pin));
            });
        }
        // Every call is answered: with the bounds' fault unrun, or as its request reads.
        int pastBound = 0;
        for (auto& peer : peers) {
            for (int f = 0; f < phase.framesEach; ++f) {
                const std::optional<std::string> reply = peer->ReadFrame();
                ASSERT_TRUE(reply);
                loopback::Reply split = loopback::SplitCall(*reply);
                if (split.header.compress == 1) split.body = ExpandBody(1, split.body.data(), split.body.size());
                if (split.body == FaultBody(TextPastBound)) ++pastBound;
            }
        }
        for (std::thread& s : senders) s.join();
        EXPECT_GT(pastBound, 0);
        const long peak = status(host.Pid(), "VmHWM") - before;
        std::printf("%s: peak grew by %ld MiB (bounds %ld MiB in all, %ld a connection)\n", phase.name, peak, BoundMiB,
                    PerConnectionMiB);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (A sanitizer's allocator keeps freed blocks a while and pads every one: there the
        // faults alone tell.) Before, each was expanded or parsed whatever it took: 256 MiB a
        // frame or body, some 95 MB a document, several at once.
        EXPECT_LE(peak, MostMiB) << "the host's memory grew by " << peak << " MiB at its peak";
        // What they took goes back (to the system, not only to the heap).
        EXPECT_TRUE(loopback::WaitUntil([&] { return status(host.Pid(), "VmRSS") - before <= 32; }, 30000))
            << "resident " << status(host.Pid(), "VmRSS") - before << " MiB above its size before";
#endif

        // Beside them: a compressed call, frame and body, of an ordinary size, and an ordinary
        // document of a few MiB, are served.
        loopback::RawClient neighbour(host.Port(), "127.0.0.2");
        neighbour.SetReceiveTimeout(120);
        servicetest::Request big(0, "master");
        big.Item({{"sql", "select '" + std::string(4 << 20, 'x') + "' as A"}, {"enablebcd", "false"}});
        const std::string ordinary = big.Text();
        const std::string compressedWhole = message("ExecSQL", 1, 1, CompressBody(1, ordinary));
        neighbour.Send(loopback::Frame(TCompress(compressedWhole.data(), static_cast<int32_t>(compressedWhole.size())).Take(), true) +
                       loopback::Frame(message("ExecSQL", 2, 0, ordinary)));
        for (int r = 0; r < 2; ++r) {
            const std::optional<std::string> reply = neighbour.ReadFrame();
            ASSERT_TRUE(reply);
            loopback::Reply split = loopback::SplitCall(*reply);
            if (split.header.compress == 1) split.body = ExpandBody(1, split.body.data(), split.body.size());
            EXPECT_EQ(servicetest::FaultOf(split.body), "") << split.header.pin;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// Every desk reconnecting at once to a server just started, and again once it is warm: each
// connect is taken as it comes (no handshake is lost to a full backlog, so no client's socket
// sends anything again) and every call is answered with its rows (none is refused while the
// new pool members open the new instance's files at once).
TEST(HostProgram, AStormOfClientsIsServedWithoutALostHandshakeFreshOrWarm)
{
    constexpr int Clients = 200;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hoststorm-" + std::to_string(::getpid()));
    {
        THostProcess host(own.rlim_cur, own.rlim_max, instance);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        for (const char* phase : {"fresh", "warm"}) {
            int answered = 0, resent = 0;
            std::string other;
            for (const TStormClient& c : storm(host.Port(), Clients, smallQuery())) {
                if (isResult(c))
                    ++answered;
                else
                    other = c.xml;
                resent += c.retransmits > 0;
            }
            EXPECT_EQ(answered, Clients) << phase << ": " << other;
            EXPECT_EQ(resent, 0) << phase << ": clients whose handshake or call was sent again";
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// The pool members that a storm opens on a fresh host log in with one password at once: when
// this process has not checked that password yet (another process set it), that is one slow
// password check for them all, and none on the warm host. A wrong password is refused to every
// client at once, and the right one is served on.
TEST(DataHostLogins, AStormOfNewPoolMembersCostsOneSlowPasswordCheck)
{
    constexpr int Clients = 48;
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostlogins-" + std::to_string(::getpid()));
    {
        loopback::Setting root("MW_SQL_ROOT", instance.c_str());
        const auto server = sqlserver::TSqlInstance::Open(instance.string());
        server->AddLogin("other", "pw-7");
        // As another process sets the password: "sa" gets "pw-7"'s hash, not through this object.
        vcl::TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("update syslogins set password = (select password from syslogins where name = 'other') "
                      "where name = 'sa'");
        admin.Close();
        TDataHost host("pw-7");
        const int port = loopback::FreePort();
        host.Start(port);
        auto answered = [&](const std::string& request) {
            int results = 0;
            for (const TStormClient& c : storm(port, Clients, request)) results += isResult(c);
            return results;
        };
        const uint64_t before = server->SlowChecks();
        EXPECT_EQ(answered(smallQuery()), Clients) << "fresh";
        EXPECT_EQ(server->SlowChecks() - before, 1u) << "fresh";
        EXPECT_EQ(answered(smallQuery()), Clients) << "warm";
        EXPECT_EQ(server->SlowChecks() - before, 1u) << "warm";

        int refused = 0;
        for (const TStormClient& c : storm(port, Clients, smallQuery("sa", "wrong")))
            refused += servicetest::FaultOf(c.xml) == sqlserver::texts::LoginFailed("sa");
        EXPECT_EQ(refused, Clients);
        EXPECT_EQ(answered(smallQuery("sa", "pw-7")), Clients) << "the right password after the wrong one";
        host.Stop();
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

namespace {

// A login's fault from the "DataQuery" reply frame of a raw client; "no reply" when none came.
std::string queryFault(const std::optional<std::string>& frame)
{
    if (!frame) return "no reply";
    return servicetest::FaultOf(servicetest::SplitPrefixed(loopback::SplitCall(*frame).body).xml);
}

}  // namespace

// A right password is checked whatever the byte bounds leave: the check counts against no
// client's bytes. Each case's logins were made by this process, so the host checks them in
// full: its own ("sa"), and two more, sent together over one connection after a call that holds
// its connection's bytes while it runs.
TEST(DataHostLogins, ARightPasswordIsCheckedWhateverTheByteBoundsLeave)
{
    struct TCase {
        const char* name;
        std::vector<std::string> settings;
        size_t pad;  // what the call before the logins holds
    };
    const TCase cases[] = {
        {"a global bound below a check's former cost", {"MW_MAX_QUEUED_BYTES=" + std::to_string(16 << 20)}, 0},
        {"its connection holding a large call", {}, 256 << 10},
    };
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path instance =
            std::filesystem::temp_directory_path() / ("mw-hostbytes-" + std::to_string(::getpid()));
        {
            loopback::Setting root("MW_SQL_ROOT", instance.c_str());
            const auto server = sqlserver::TSqlInstance::Open(instance.string());
            server->AddLogin("clerk", "right");
            server->AddLogin("keeper", "other");
        }
        {
            THostProcess host(own.rlim_cur, own.rlim_max, instance, c.settings);
            std::string errors;
            ASSERT_TRUE(host.WaitServing(errors));
            loopback::RawClient client(host.Port(), "127.0.7.1");
            client.SetReceiveTimeout(120);  // a guard against a hang only
            std::string calls;
            if (c.pad > 0) {
                servicetest::Request held(0, "master");
                held.Root().SetAttribute("commandtimeout", "3");
                held.Root().SetAttribute("pad", std::string(c.pad, 'x'));
                held.Item({{"sql", EndlessQuery}, {"enablebcd", "false"}, {"writeunknown", "false"}});
                calls += loopback::Call("DataQuery", 9, held.Text());
            }
            calls += loopback::Call("DataQuery", 1, smallQuery()) + loopback::Call("DataQuery", 2, smallQuery("clerk", "right")) +
                     loopback::Call("DataQuery", 3, smallQuery("keeper", "other"));
            client.Send(calls);
            std::map<int32_t, std::string> faults;
            for (size_t k = 0; k < (c.pad > 0 ? 4u : 3u); ++k) {
                const std::optional<std::string> frame = client.ReadFrame();
                ASSERT_TRUE(frame.has_value()) << k;
                faults[loopback::SplitCall(*frame).header.pin] = queryFault(frame);
            }
            EXPECT_EQ(faults[1], "") << "the host's own login";
            EXPECT_EQ(faults[2], "");
            EXPECT_EQ(faults[3], "");
        }
        std::error_code ignored;
        std::filesystem::remove_all(instance, ignored);
    }
}

// A flood of wrong passwords holds up no right one: 200 addresses each send one, of one login
// or each of its own login, and then two fresh addresses the right password of the flood's (or
// one of the flood's) login and of another login, neither checked before. Their checks wait for
// no failed one's answer, which goes late: each right password is answered while some of the
// flood's answers are still held. Their times are printed (the target, 2 s, is the bench's).
TEST(DataHostLogins, AFloodOfWrongPasswordsHoldsUpNoRightOne)
{
    constexpr int Flood = 200;
    struct TCase {
        const char* name;
        bool manyLogins;  // each address names a login of its own
    };
    const TCase cases[] = {{"one login from 200 addresses", false}, {"200 logins from 200 addresses", true}};
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path instance =
            std::filesystem::temp_directory_path() / ("mw-hostfloodright-" + std::to_string(::getpid()));
        auto login = [&](int k) { return c.manyLogins ? "user" + std::to_string(k) : std::string("clerk"); };
        {
            loopback::Setting root("MW_SQL_ROOT", instance.c_str());
            const auto server = sqlserver::TSqlInstance::Open(instance.string());
            server->AddLogin("keeper", "other");
            server->AddLogin(login(0), "right");
            // The other logins share the first one's hash: one hash made, not 200.
            vcl::TADOConnection admin;
            admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
            admin.Open();
            for (int k = 1; c.manyLogins && k < Flood; ++k)
                admin.Execute("insert into syslogins (name, password) select '" + login(k) +
                              "', password from syslogins where name = '" + login(0) + "'");
            admin.Close();
        }
        {
            THostProcess host(own.rlim_cur, own.rlim_max, instance);
            std::string errors;
            ASSERT_TRUE(host.WaitServing(errors));
            std::vector<std::unique_ptr<loopback::RawClient>> flood;
            for (int k = 0; k < Flood; ++k) {
                const std::string from = "127.0." + std::to_string(8 + k / 250) + "." + std::to_string(1 + k % 250);
                flood.push_back(std::make_unique<loopback::RawClient>(host.Port(), from.c_str()));
                flood.back()->SetReceiveTimeout(120);  // a guard against a hang only
            }
            std::atomic<int> answered{0}, refused{0};
            for (int k = 0; k < Flood; ++k)
                flood[static_cast<size_t>(k)]->Send(
                    loopback::Call("DataQuery", 1, smallQuery(login(k), "wrong-" + std::to_string(k))));
            std::vector<std::thread> readers;
            for (int k = 0; k < Flood; ++k)
                readers.emplace_back([&, k] {
                    const std::optional<std::string> frame = flood[static_cast<size_t>(k)]->ReadFrame();
                    if (!frame) return;
                    refused += queryFault(frame) == sqlserver::texts::LoginFailed(login(k));
                    ++answered;
                });
            struct TRight {
                const char* from;
                std::string login;
                std::string password;
                double seconds = 0;
                int floodAnswered = 0;
                std::string fault = {};
            };
            TRight rights[] = {{"127.0.10.1", login(0), "right"}, {"127.0.10.2", "keeper", "other"}};
            std::vector<std::thread> askers;
            for (TRight& right : rights)
                askers.emplace_back([&, &right = right] {
                    loopback::RawClient client(host.Port(), right.from);
                    client.SetReceiveTimeout(120);  // a guard against a hang only
                    const auto asked = std::chrono::steady_clock::now();
                    client.Send(loopback::Call("DataQuery", 1, smallQuery(right.login, right.password)));
                    right.fault = queryFault(client.ReadFrame());
                    right.floodAnswered = answered.load();
                    right.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
                });
            for (std::thread& t : askers) t.join();
            for (const TRight& right : rights) {
                EXPECT_EQ(right.fault, "") << right.login;
                EXPECT_LT(right.floodAnswered, Flood) << right.login << ": answered after the whole flood";
                std::printf("%s: %s's right password answered in %.3f s, beside %d of the flood's answers\n", c.name,
                            right.login.c_str(), right.seconds, right.floodAnswered);
            }
            // The flood's answers still held are not waited for; those that came were refusals.
            ::kill(host.Pid(), SIGKILL);
            for (std::thread& t : readers) t.join();
            EXPECT_EQ(refused.load(), answered.load());
        }
        std::error_code ignored;
        std::filesystem::remove_all(instance, ignored);
    }
}

namespace {

// Returns once what the housekeeping thread was given before has run, and what that gave it
// in turn (a committed write of the logins is looked at there, then told from there).
void housekeepingDone()
{
    for (int depth = 0; depth < 2; ++depth) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        vcl::TSideThread::Housekeeping().Post([done] { done->set_value(); });
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);  // a guard only
    }
}

}  // namespace

// A changed password ends the old one's use at once, whether it was changed through the
// instance or by a statement that writes master's syslogins over the data methods: a client
// with the old password is refused, though a pooled connection logged in with it was idle, and
// that connection is freed as the change is made, before anyone asks; the new password is
// served; a transaction begun with the old one finishes, and its connection goes once it ends.
// A change written to master by another writer (no hook of this process sees it) ends the old
// password's use once the pooled connection's login is next checked, a moment later.
TEST(DataHostLogins, AChangedPasswordEndsTheOldOnesUse)
{
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostpasswords-" + std::to_string(::getpid()));
    loopback::Setting root("MW_SQL_ROOT", instance.c_str());
    const auto server = sqlserver::TSqlInstance::Open(instance.string());
    server->AddLogin("clerk", "old");
    server->AddLogin("other", "new");
    {
        // The transaction's rows in a database of their own: master's logins are written meanwhile.
        vcl::TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database Shop");
    }
    struct TCase {
        const char* name;
        std::function<void(loopback::Client& admin)> change;
        bool toldAtOnce;  // the host hears of the change as it is made
    };
    static constexpr char TakeOthers[] =
        "update syslogins set password = (select password from syslogins where name = 'other') where name = 'clerk'";
    const TCase cases[] = {
        {"through the instance", [&](loopback::Client&) { server->SetPassword("clerk", "new"); }, true},
        {"by a statement over the data methods",
         [](loopback::Client& admin) {
             servicetest::Request r(0, "master");
             r.Item({{"sql", TakeOthers}});
             ASSERT_EQ(servicetest::FaultOf(admin.proxy.Invoke("ExecSQL", r.Text())), "");
         },
         true},
        {"by another writer of master",
         [&](loopback::Client&) {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open((instance / "master.db").c_str(), &db), SQLITE_OK);
             sqlite3_busy_timeout(db, 10000);
             EXPECT_EQ(sqlite3_exec(db, TakeOthers, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
             sqlite3_close(db);
         },
         false},
    };
    // Requests of the clerk's login, named as a client names it.
    auto asClerk = [](servicetest::Request& r, const std::string& password) {
        r.Root().SetAttribute("server", "(local)");
        r.Root().SetAttribute("user", "clerk");
        r.Root().SetAttribute("password", password);
        return r.Text();
    };
    // The fault of a reply in the length-prefixed layout; "" for a result.
    auto fault = [](const std::string& reply) { return servicetest::FaultOf(servicetest::SplitPrefixed(reply).xml); };
    auto insert = [&](int32_t token) {
        servicetest::Request r(token, "Shop");
        r.Item({{"sql", "insert into Moves values (1)"}});
        return asClerk(r, "old");
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        server->SetPassword("clerk", "old");
        // The listeners hear of that change before the host's connections log in: heard later,
        // it would retire the clerk's connection made below.
        housekeepingDone();
        TDataHost host;
        const int port = loopback::FreePort();
        host.Start(port);
        loopback::Client admin(port);
        {
            servicetest::Request r(0, "Shop");
            r.Item({{"sql", "create table Moves (x int)"}});
            ASSERT_EQ(servicetest::FaultOf(admin.proxy.Invoke("ExecSQL", r.Text())), "");
        }
        loopback::Client transaction(port);
        servicetest::Request begin(0, "Shop");
        const int32_t token = servicetest::TokenOf(transaction.proxy.Invoke("BeginTrans", asClerk(begin, "old")));
        ASSERT_NE(token, 0);
        ASSERT_EQ(servicetest::FaultOf(transaction.proxy.Invoke("ExecSQL", insert(token))), "");
        loopback::Client clerk(port);
        ASSERT_EQ(fault(clerk.proxy.Invoke("DataQuery", smallQuery("clerk", "old"))), "");
        // The admin's connection, the clerk's idle one and the transaction's.
        ASSERT_EQ(host.Pool().GetActiveConnections(), 3);

        c.change(admin);
        if (!c.toldAtOnce) {
            EXPECT_TRUE(loopback::WaitUntil([&] {
                return fault(clerk.proxy.Invoke("DataQuery", smallQuery("clerk", "old"))) ==
                       sqlserver::texts::LoginFailed("clerk");
            })) << "the old password is refused once the pooled connection's login is checked again";
        }
        EXPECT_TRUE(loopback::WaitUntil([&] { return host.Pool().GetActiveConnections() == 2; }))
            << "the clerk's idle connection is freed as the password changes";
        loopback::Client newcomer(port);
        EXPECT_EQ(fault(newcomer.proxy.Invoke("DataQuery", smallQuery("clerk", "old"))),
                  sqlserver::texts::LoginFailed("clerk"));
        EXPECT_EQ(fault(clerk.proxy.Invoke("DataQuery", smallQuery("clerk", "old"))),
                  sqlserver::texts::LoginFailed("clerk"));
        EXPECT_EQ(fault(newcomer.proxy.Invoke("DataQuery", smallQuery("clerk", "new"))), "");

        EXPECT_EQ(servicetest::FaultOf(transaction.proxy.Invoke("ExecSQL", insert(token))), "");
        EXPECT_EQ(fault(transaction.proxy.Invoke("CommitTrans", servicetest::TokenOnly(token, "(local)"))), "");
        servicetest::Request count(0, "Shop");
        count.Item({{"sql", "update Moves set x = 1 where x = 1"}});
        EXPECT_NE(admin.proxy.Invoke("ExecSQL", count.Text()).find("affected=\"2\""), std::string::npos)
            << "the transaction's two rows";
        // The transaction's connection went as it ended: the admin's and the new password's.
        EXPECT_EQ(host.Pool().GetActiveConnections(), 2);
        {
            servicetest::Request r(0, "Shop");
            r.Item({{"sql", "drop table Moves"}});
            EXPECT_EQ(servicetest::FaultOf(admin.proxy.Invoke("ExecSQL", r.Text())), "");
        }
        host.Stop();
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

namespace {

// A "DataQuery" of one statement under a command time-out, as a client sends it.
std::string QueryRequest(const std::string& sql, int timeoutSeconds, const std::string& database = "master")
{
    servicetest::Request r(0, database);
    r.Root().SetAttribute("commandtimeout", std::to_string(timeoutSeconds));
    r.Item({{"enablebcd", "false"}, {"sql", sql}, {"writeunknown", "false"}});
    return r.Text();
}

// A value of 10^levels 'x' made by nested REPLACE, each level ten times the one inside.
std::string TenfoldText(int levels)
{
    std::string sql = "'xxxxxxxxxx'";
    for (int k = 1; k < levels; ++k) sql = "replace(" + sql + ", 'x', 'xxxxxxxxxx')";
    return sql;
}

// A number (KiB) of a process's /proc status, such as "VmHWM:"; -1 when it cannot be read.
long StatusKiB(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The longest a statement stopped by its 1 s time-out or by a bound may take to answer: a guard
// against the tens of seconds it took to build its value to the end, with room for a sanitizer's
// slower copies on a machine loaded many times over.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kAnswerGuardSeconds = 30;
#else
constexpr double kAnswerGuardSeconds = 9;
#endif

// A process's peak resident size (VmHWM) under mostKiB; not under the thread sanitizer, whose
// shadow of every byte touched counts as resident.
void ExpectPeakUnder(pid_t pid, long mostKiB)
{
    const long peakKiB = StatusKiB(pid, "VmHWM:");
#if defined(__SANITIZE_THREAD__)
    std::printf("peak resident: %ld KiB\n", peakKiB);
    (void)mostKiB;
#else
    EXPECT_LT(peakKiB, mostKiB) << "KiB";
#endif
}

}  // namespace

// Statements that would build values of gigabytes in one function call, each under a 1 s
// command time-out: each is refused or stopped with a clear fault (the value's bound, the
// time-out, the memory bound, or a function the server does not offer), soon after its time-out
// and without the host taking gigabytes; beside them an honest 10 MB value is served.
TEST(HostProgram, NoStatementBuildsAValuePastItsBoundOrAnswersLongAfterItsTimeOut)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostvalues-" + std::to_string(::getpid()));
    std::string manyColumns = "select ";
    for (int k = 0; k < 40; ++k) manyColumns += (k ? ", " : "") + std::string("X + '") + char('a' + k % 26) + "'";
    manyColumns += " from (select " + TenfoldText(8) + " as X) d";
    {
        THostProcess host(own.rlim_cur, own.rlim_max, instance);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        loopback::Client client(host.Port());
        std::string nestedHex = "hex(zeroblob(499999999))";
        for (int k = 0; k < 5; ++k) nestedHex = "replace(" + nestedHex + ", '0', '00')";
        // The first three were found answering after 10 s, 18 s and 153 s (7.2 GB resident) under
        // a 1 s time-out; being SQLite's own functions they may also be refused, or (printf past
        // the bound) answer null, as long as they answer soon. The others are T-SQL and must fail.
        struct Case {
            std::string sql;
            bool mustFail;
        };
        const Case cases[] = {
            {"select length(randomblob(999999999))", false},
            {"select length(printf('%.*c', 999999999, 'x'))", false},
            {"select length(" + nestedHex + ")", false},
            {"select substring(" + TenfoldText(10) + ", 1, 5)", true},
            {"select substring(" + TenfoldText(9) + " + " + TenfoldText(9) + ", 1, 5)", true},
            {"select substring(X + X + X, 1, 5) from (select " + TenfoldText(9) + " as X) d", true},
            {"select substring(replicate('x', 1000000000), 1, 5)", true},
            {"select substring(space(1000000000) + 'x', 1, 5)", true},
            {"select substring(upper(" + TenfoldText(10) + "), 1, 5)", true},
            {manyColumns, true},
        };
        const std::string_view clearFaults[] = {
            "Attempting to grow LOB beyond maximum allowed size of ",
            sqlserver::texts::QueryTimeout,
            "There is insufficient system memory in resource pool 'default' to run this query.",
            "is not a recognized built-in function name.",
            "The local server does not run the built-in function ",
            "no such function: ",
        };
        for (const Case& c : cases) {
            const auto start = std::chrono::steady_clock::now();
            const std::string reply = servicetest::SplitPrefixed(
                loopback::ReplyOrError(client.proxy, "DataQuery", QueryRequest(c.sql, 1), 600000)).xml;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string fault = servicetest::FaultOf(reply);
            bool clear = false;
            for (std::string_view text : clearFaults) clear = clear || fault.find(text) != std::string::npos;
            if (c.mustFail || !fault.empty())
                EXPECT_TRUE(clear) << c.sql.substr(0, 60) << ": " << (fault.empty() ? reply.substr(0, 200) : fault);
            else
                EXPECT_TRUE(StartsWith(reply, "<result")) << c.sql.substr(0, 60) << ": " << reply.substr(0, 200);
            // Well short of the many seconds a gigabyte takes to build; a guard, not a speed.
            EXPECT_LT(seconds, kAnswerGuardSeconds) << c.sql.substr(0, 60);
        }
        // What the process held at its peak: a few values at their bound, not gigabytes.
        ExpectPeakUnder(host.Pid(), 1536L * 1024);
        EXPECT_TRUE(host.Running());
        const std::string big(10 << 20, 'v');
        const std::string served = servicetest::SplitPrefixed(loopback::ReplyOrError(
            client.proxy, "DataQuery", QueryRequest("select substring('" + big + "y', 10485760, 2) as A", 30), 600000)).xml;
        EXPECT_TRUE(StartsWith(served, "<result")) << served.substr(0, 200);
    }
    {
        // Without a time-out, forty 100 MB values in one row meet the bound on what SQLite's large
        // blocks hold in the process; the statement fails with SQL Server's text and gives it back.
        THostProcess host(own.rlim_cur, own.rlim_max, instance, {"MW_SQL_MAX_MEMORY=1073741824"});
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        loopback::Client client(host.Port());
        const std::string reply = servicetest::SplitPrefixed(
            loopback::ReplyOrError(client.proxy, "DataQuery", QueryRequest(manyColumns, 0), 600000)).xml;
        EXPECT_EQ(servicetest::FaultOf(reply), "There is insufficient system memory in resource pool 'default' to run this query.")
            << reply.substr(0, 200);
        ExpectPeakUnder(host.Pid(), 1536L * 1024);
        const std::string served = servicetest::SplitPrefixed(loopback::ReplyOrError(
            client.proxy, "DataQuery", QueryRequest("select substring(" + TenfoldText(8) + ", 1, 2) as A", 0), 600000)).xml;
        EXPECT_TRUE(StartsWith(served, "<result")) << served.substr(0, 200);
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// The large blocks one statement holds are bounded beside the process's: eight columns, each a
// 1 MB text doubled eight times by nested REPLACE (256 MB, a value within its bound; 2 GB in all
// took the host to 2.5 GB resident under a 30 s time-out), fail with SQL Server's text for
// insufficient memory, with no time-out to stop them (the bound stops them, in seconds), the
// host's peak being the statement's bound (768 MiB by default) and the host's own few megabytes,
// under 1 GB;
// an honest statement that builds a value of 100 MB is served beside it. A sanitizer's build,
// whose every copy of a byte is checked, runs the same shape a sixteenth of the size (values of
// 16 MB against a value bound of 16 MiB, so a statement bound of 64 MiB), the bounds' code being
// the same.
TEST(HostProgram, OneStatementsLargeBlocksAreBounded)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hoststatement-" + std::to_string(::getpid()));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kDoublings = 4, kHonestLevels = 7;
    constexpr long kStatementBoundKiB = 64L * 1024;
    const std::vector<std::string> settings{"MW_SQL_MAX_VALUE_BYTES=16777216"};
#else
    constexpr int kDoublings = 8, kHonestLevels = 8;
    constexpr long kStatementBoundKiB = 768L * 1024;
    const std::vector<std::string> settings;
#endif
    std::string doubled = TenfoldText(6);
    for (int k = 0; k < kDoublings; ++k) doubled = "replace(" + doubled + ", 'x', 'xx')";
    std::string eight = "select ";
    for (int k = 1; k <= 8; ++k) eight += (k > 1 ? ", " : "") + doubled + " as C" + std::to_string(k);
    // The host's own memory, and what its heap keeps of blocks given back; the address
    // sanitizer also keeps what is freed for a while, and a shadow of what is used.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kOwnKiB = 640L * 1024;
#else
    constexpr long kOwnKiB = 64L * 1024;
#endif
    {
        THostProcess host(own.rlim_cur, own.rlim_max, instance, settings);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        loopback::Client client(host.Port());
        const std::string reply = servicetest::SplitPrefixed(
            loopback::ReplyOrError(client.proxy, "DataQuery", QueryRequest(eight, 0), 600000)).xml;
        EXPECT_EQ(servicetest::FaultOf(reply), sqlserver::texts::OutOfMemory) << reply.substr(0, 200);
        ExpectPeakUnder(host.Pid(), kStatementBoundKiB + kOwnKiB);
        const std::string honestLength = "1" + std::string(static_cast<size_t>(kHonestLevels), '0');
        const std::string served = servicetest::SplitPrefixed(loopback::ReplyOrError(
            client.proxy, "DataQuery",
            QueryRequest("select substring(" + TenfoldText(kHonestLevels) + " + 'y', " + honestLength + ", 2) as A", 0),
            600000)).xml;
        EXPECT_TRUE(StartsWith(served, "<result")) << served.substr(0, 200);
        EXPECT_TRUE(host.Running());
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// 400 distinct statements of 60,000-item IN lists (about 0.6 MB each) from four clients at
// once: what the pooled connections keep of them for next time is bounded in bytes, so the
// host ends well under a gigabyte resident; each statement was answered.
TEST(HostProgram, StatementsKeptForNextTimeTakeBoundedMemory)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostcaches-" + std::to_string(::getpid()));
    {
        THostProcess host(own.rlim_cur, own.rlim_max, instance);
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        {
            loopback::Client client(host.Port());
            servicetest::Request make(0, "master");
            make.Item({{"enablebcd", "false"}, {"sql", "create table Items (Id int primary key, Qty int)"}});
            make.Item({{"enablebcd", "false"}, {"sql", "insert into Items values (10000003, 1)"}});
            ASSERT_EQ(servicetest::FaultOf(client.proxy.Invoke("ExecSQL", make.Text())), "");
        }
        // Fewer under a sanitizer, which types and prepares them many times slower.
#if defined(__SANITIZE_THREAD__)
        constexpr int kEach = 8;
#elif defined(__SANITIZE_ADDRESS__)
        constexpr int kEach = 40;
#else
        constexpr int kEach = 100;
#endif
        constexpr int kClients = 4, kItems = 60000;
        std::string items;  // all but the first item, the same in every statement
        items.reserve(kItems * 10);
        for (int i = 1; i < kItems; ++i) (items += ", ") += std::to_string(10000000 + i * 3);
        items += ")";
        std::vector<std::thread> clients;
        std::atomic<int> answered{0};
        std::vector<std::string> faults(kClients);
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                loopback::Client client(host.Port());
                for (int k = 0; k < kEach; ++k) {
                    // Distinct texts: each list starts with its own number.
                    const std::string sql = "select count(*) as N from Items where Id in (" +
                                            std::to_string(20000000 + c * kEach + k) + items;
                    const std::string fault = servicetest::FaultOf(servicetest::SplitPrefixed(
                        loopback::ReplyOrError(client.proxy, "DataQuery", QueryRequest(sql, 0), 600000)).xml);
                    if (fault.empty()) ++answered;
                    else faults[static_cast<size_t>(c)] = fault;
                }
            });
        }
        for (auto& t : clients) t.join();
        EXPECT_EQ(answered.load(), kClients * kEach) << faults[0] << faults[1] << faults[2] << faults[3];
        const long residentKiB = StatusKiB(host.Pid(), "VmRSS:");
        EXPECT_GT(residentKiB, 0);
#if defined(__SANITIZE_THREAD__)
        // The thread sanitizer's shadow of every byte touched counts as resident.
        std::printf("mwdatahost resident: %ld KiB\n", residentKiB);
#else
        EXPECT_LT(residentKiB, 1024L * 1024) << "KiB";
#endif
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// A flood of distinct wrong passwords from many addresses costs the host no more than its slow
// checks' bound: a few run at a time (MW_PASSWORD_CHECKS, 4 here, of HashMemory each), and
// their answers wait, holding nothing but the calls' records. Meanwhile another address's small
// call and a login with a right password from a third, each checked before, are answered; their
// times are printed (the target, 1 s, is the bench's).
TEST(DataHostLogins, AFloodOfWrongPasswordsStaysWithinTheSlowChecksBound)
{
    constexpr int Addresses = 40, PasswordsEach = 25, Places = 4;
    constexpr long CheckKiB = static_cast<long>(sqlserver::TSqlInstance::HashMemory / 1024);
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostflood-" + std::to_string(::getpid()));
    {
        loopback::Setting root("MW_SQL_ROOT", instance.c_str());
        sqlserver::TSqlInstance::Open(instance.string())->AddLogin("clerk", "right");
    }
    {
        THostProcess host(own.rlim_cur, own.rlim_max, instance, {"MW_PASSWORD_CHECKS=" + std::to_string(Places)});
        std::string errors;
        ASSERT_TRUE(host.WaitServing(errors));
        auto ask = [&](const char* from, const std::string& request, double& seconds) {
            loopback::RawClient client(host.Port(), from);
            client.SetReceiveTimeout(60);  // a guard against a hang only
            const auto asked = std::chrono::steady_clock::now();
            client.Send(loopback::Call("DataQuery", 1, request));
            const std::optional<std::string> reply = client.ReadFrame();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            return reply ? servicetest::SplitPrefixed(loopback::SplitCall(*reply).body).xml : std::string("no reply");
        };
        // The host's own login and the clerk's, each checked once before.
        double seconds = 0;
        ASSERT_EQ(servicetest::FaultOf(ask("127.0.4.1", smallQuery(), seconds)), "");
        ASSERT_EQ(servicetest::FaultOf(ask("127.0.4.1", smallQuery("clerk", "right"), seconds)), "");

        std::vector<std::unique_ptr<loopback::RawClient>> flood;
        for (int a = 1; a <= Addresses; ++a) {
            const std::string from = "127.0.3." + std::to_string(a);
            auto& peer = *flood.emplace_back(std::make_unique<loopback::RawClient>(host.Port(), from.c_str()));
            peer.SetReceiveTimeout(120);
            std::string burst;
            for (int p = 0; p < PasswordsEach; ++p)
                burst += loopback::Call("DataQuery", p, smallQuery("clerk", "wrong-" + std::to_string(a) + "-" + std::to_string(p)));
            peer.Send(burst);
        }
        // Each address's first wrong password is refused.
        std::atomic<int> refused{0};
        {
            std::vector<std::thread> readers;
            for (auto& peer : flood)
                readers.emplace_back([&, &peer = *peer] {
                    if (const std::optional<std::string> reply = peer.ReadFrame())
                        refused += servicetest::FaultOf(servicetest::SplitPrefixed(loopback::SplitCall(*reply).body).xml) ==
                                   sqlserver::texts::LoginFailed("clerk");
                });
            for (std::thread& t : readers) t.join();
        }
        EXPECT_EQ(refused.load(), Addresses);
        double bystander = 0, login = 0;
        EXPECT_EQ(servicetest::FaultOf(ask("127.0.4.2", smallQuery(), bystander)), "");
        EXPECT_EQ(servicetest::FaultOf(ask("127.0.4.3", smallQuery("clerk", "right"), login)), "");
        std::printf("beside %d wrong passwords from %d addresses: a small call answered in %.3f s, a right login in "
                    "%.3f s\n",
                    Addresses * PasswordsEach, Addresses, bystander, login);
#ifndef __SANITIZE_THREAD__
        // Once, every wrong password ran its own check of 64 MiB at once: 2.4 GB. The thread sanitizer's
        // shadow of every byte touched counts as resident; the address sanitizer's shadow (an
        // eighth) and padding get 64 MiB more room.
#ifdef __SANITIZE_ADDRESS__
        constexpr long RoomKiB = 128 * 1024;
#else
        constexpr long RoomKiB = 64 * 1024;
#endif
        const long peak = StatusKiB(host.Pid(), "VmHWM:");
        EXPECT_LE(peak, Places * CheckKiB + RoomKiB) << "KiB";
        std::printf("peak resident %ld MiB (the checks' bound %ld MiB, and %ld MiB)\n", peak / 1024,
                    Places * CheckKiB / 1024, RoomKiB / 1024);
#endif
        ::kill(host.Pid(), SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}

// What calls took goes back to the system once they are answered, however many worker threads
// took it: with the whole bound at 64 MiB, clients that each send a call expanding to 24 MiB and
// leave, for a while, leave the idle host within 128 MiB of its size before them; and 16
// connections of honest 12 MiB calls take it to the bound and 128 MiB at most, and leave it
// within 64 MiB of its size before. Before, each
// worker's heap kept what its last large call had freed (the C library's mapping threshold rose
// to the largest block freed), and giving memory back left those heaps as they were: hundreds
// of megabytes after the churn, more the longer it went on.
TEST(HostProgram, WhatCallsTookGoesBackOnceTheyAreAnswered)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator, not the C library's, serves this build";
#endif
    // Room above the idle size: at the churn's end and at the honest calls' peak; and once the
    // honest calls are answered, when the host holds what it held before them.
    constexpr long BoundMiB = 64, RoomMiB = 128, BackMiB = 64;
    constexpr int ChurnSeconds = 20, Churners = 16, HonestConnections = 16, HonestCallsEach = 4;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::filesystem::path instance =
        std::filesystem::temp_directory_path() / ("mw-hostgiveback-" + std::to_string(::getpid()));
    const std::vector<std::string> bound{"MW_MAX_QUEUED_BYTES=" + std::to_string(BoundMiB << 20)};
    auto residentMiB = [](pid_t pid) { return StatusKiB(pid, "VmRSS:") / 1024; };
    // Started, its login checked once, idle: its resident size, and its peak from then on.
    auto warmIdle = [&](THostProcess& host) {
        std::string errors;
        if (!host.WaitServing(errors)) return -1L;
        loopback::Client warm(host.Port());
        if (!servicetest::FaultOf(warm.proxy.Invoke("ExecSQL", servicetest::Request(0, "master").Text())).empty())
            return -1L;
        WaitIdle(host.Pid(), 30000);
        std::ofstream("/proc/" + std::to_string(host.Pid()) + "/clear_refs") << "5";
        return residentMiB(host.Pid());
    };

    {
        SCOPED_TRACE("a churn of calls expanding to 24 MiB");
        THostProcess host(own.rlim_cur, own.rlim_max, instance, bound);
        const long before = warmIdle(host);
        ASSERT_GE(before, 0);
        std::string whole = BuildCallMessage("ExecSQL", 1, 0, std::string((size_t{24} << 20) - 64, ' '));
        const std::string packed =
            loopback::Frame(TCompress(whole.data(), static_cast<int32_t>(whole.size())).Take(), true);
        std::string().swap(whole);
        testsupport::TChurn churn;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ChurnSeconds);
        for (int c = 0; c < Churners; ++c) {
            churn.threads.emplace_back([&, c] {
                // Some from addresses of their own, which start their calls at once.
                const std::string from = "127.0.5." + std::to_string(1 + c % 8);
                while (!churn.stop && std::chrono::steady_clock::now() < end) {
                    loopback::RawClient client(host.Port(), from.c_str());
                    client.SetReceiveTimeout(60);  // a guard against a hang only
                    client.Send(packed);
                    if (c % 2 == 0) client.ReadFrame();  // the others leave at once
                    ++churn.rounds;
                }
            });
        }
        std::this_thread::sleep_until(end);
        churn.Stop();
        ASSERT_TRUE(host.Running());
        long after = 0;
        loopback::WaitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                return (after = residentMiB(host.Pid())) - before <= RoomMiB;
            },
            30000);
        std::printf("%d clients in %d s: resident %ld MiB before, %ld MiB after, peak %ld MiB\n", churn.rounds.load(),
                    ChurnSeconds, before, after, StatusKiB(host.Pid(), "VmHWM:") / 1024);
        EXPECT_LE(after - before, RoomMiB) << "MiB resident 30 s after the last client left, " << before
                                           << " MiB before";
    }
    {
        SCOPED_TRACE("honest 12 MiB calls on 16 connections");
        THostProcess host(own.rlim_cur, own.rlim_max, instance, bound);
        const long before = warmIdle(host);
        ASSERT_GE(before, 0);
        // A small query that carries 12 MiB the parser reads (a long attribute of its item).
        servicetest::Request big(0, "master");
        big.Item({{"sql", "select 1 as A"},
                  {"enablebcd", "false"},
                  {"writeunknown", "false"},
                  {"note", std::string(size_t{12} << 20, 'x')}});
        const std::string call = big.Text();
        std::atomic<int> answered{0}, rows{0};
        std::vector<std::thread> honest;
        for (int c = 0; c < HonestConnections; ++c) {
            honest.emplace_back([&] {
                loopback::RawClient client(host.Port());
                client.SetReceiveTimeout(120);  // a guard against a hang only
                for (int32_t pin = 1; pin <= HonestCallsEach; ++pin) {
                    client.Send(loopback::Call("DataQuery", pin, call));
                    const std::optional<std::string> reply = client.ReadFrame();
                    if (!reply) return;
                    // Answered with its rows, or with the bounds' fault, unrun.
                    const std::string body = loopback::SplitCall(*reply).body;
                    if (body == FaultBody(TextPastBound)) {
                        ++answered;
                    } else if (servicetest::FaultOf(servicetest::SplitPrefixed(body).xml).empty()) {
                        ++answered;
                        ++rows;
                    }
                }
            });
        }
        for (std::thread& t : honest) t.join();
        EXPECT_GT(rows.load(), 0);
        EXPECT_EQ(answered.load(), HonestConnections * HonestCallsEach);
        const long peak = StatusKiB(host.Pid(), "VmHWM:") / 1024;
        long after = 0;
        loopback::WaitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                return (after = residentMiB(host.Pid())) - before <= BackMiB;
            },
            30000);
        std::printf("%d x %d calls of 12 MiB (%d answered with rows): resident %ld MiB before, peak %ld MiB, %ld MiB "
                    "after\n",
                    HonestConnections, HonestCallsEach, rows.load(), before, peak, after);
        EXPECT_LE(peak - before, BoundMiB + RoomMiB) << "MiB at the peak, " << before << " MiB before";
        EXPECT_LE(after - before, BackMiB) << "MiB resident after the calls, " << before << " MiB before";
    }
    std::error_code ignored;
    std::filesystem::remove_all(instance, ignored);
}
