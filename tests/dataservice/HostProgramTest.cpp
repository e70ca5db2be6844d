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
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceFixture.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlInstance.h"
#include "tests/support/ProcessTimes.h"
#include "tests/transport/Loopback.h"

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
            int status = 0;
            ::waitpid(pid_, &status, 0);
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
        query.Item({{"sql", "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c"},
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
