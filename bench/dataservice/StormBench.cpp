// A connect storm: many clients connecting at once to a host, each making one small call, as
// when every desk of an office reconnects after the server restarts. Through mwdatahost as a
// process over real sockets:
//  1. Fresh host: mwdatahost just started on a new instance folder (nothing made, no login
//     verified yet); the clients connect at once and each sends one small "DataQuery"
//     ("select 1 as A" on master with the host's own login). Printed: when the last reply came
//     (target: 1 s for 200 clients, 3 s for 1,000, on a quiet machine), the slowest connect
//     (target: every one under 1 s), the connects of 1 s or more, the clients' TCP
//     retransmissions (a dropped handshake shows as one: the 1, 3 and 7 s retries), failures,
//     and the host's peak memory.
//  2. Warm host: the same storm again on the same host.
// With a reference mwdatahost (another build's program, the environment's
// MW_REFERENCE_DATAHOST) each round measures it too, the two going first in turn.
// 3. PostgreSQL beside it, when its programs are on this computer (initdb and pg_ctl on the
// PATH or under /usr/lib/postgresql/*/bin, and libpq): a cluster of the run's own in a
// temporary folder on port 55433 (run as the user "postgres" when the bench runs as root),
// logins by password (scram-sha-256); each round starts it, storms it (each client connects,
// logs in and runs "select 1") fresh and again warm, and stops it. Its connect includes the
// login, which ours makes with the first call. Without PostgreSQL the bench prints its own
// figures only.
// The load average is printed beside each figure.
// Usage: storm_bench [clients] [rounds] [clients of the large storm, 0 for none]
//                    [0: without PostgreSQL]
#include <dlfcn.h>
#include <glob.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ChildProcess.h"
#include "bench/common/ProcessStatus.h"
#include "bench/common/Timing.h"
#include "platform/core/SysUtils.h"
#include "tests/transport/Loopback.h"
#include "transport/Framing.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const Program = "storm_bench";
constexpr int PostgresPort = 55433;
constexpr int ReplyWaitSeconds = 120;

const std::string SmallRequest =
    "<request token=\"0\" server=\"\" user=\"\" password=\"\" database=\"master\" commandtimeout=\"30\" "
    "connectiontimeout=\"15\"><datatable sql=\"select 1 as A\" enablebcd=\"false\" writeunknown=\"false\"/></request>";

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// What one client saw.
struct TClientResult {
    double connect = 0;   // seconds its connect took (for PostgreSQL: with the login)
    double answered = 0;  // seconds from the start of the storm to its reply
    long retransmits = 0;
    bool ok = false;
    std::string failure;  // what went wrong, when not ok
};

// The figures of one storm.
struct TStorm {
    std::vector<TClientResult> clients;
    std::string load;  // the load average when it began
    long peakKiB = -1;

    double Last() const
    {
        double last = 0;
        for (const TClientResult& c : clients) last = std::max(last, c.answered);
        return last;
    }
    double SlowestConnect() const
    {
        double slowest = 0;
        for (const TClientResult& c : clients) slowest = std::max(slowest, c.connect);
        return slowest;
    }
    int Count(const std::function<bool(const TClientResult&)>& pred) const
    {
        return static_cast<int>(std::count_if(clients.begin(), clients.end(), pred));
    }
    long Retransmits() const
    {
        long sum = 0;
        for (const TClientResult& c : clients) sum += c.retransmits;
        return sum;
    }
};

long retransmitsOf(int fd)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
    return static_cast<long>(info.tcpi_total_retrans);
}

// Runs client(i, result) for every client on a thread of its own, all let go at once; the
// times are taken from that moment.
TStorm storm(int clients, const std::function<void(int, Clock::time_point, TClientResult&)>& client)
{
    TStorm result;
    result.clients.resize(static_cast<size_t>(clients));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point start;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            go.wait(false);
            client(i, start, result.clients[static_cast<size_t>(i)]);
        });
    }
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result.load = loadAverage();
    start = Clock::now();
    go = true;
    go.notify_all();
    for (std::thread& t : threads) t.join();
    return result;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One client of mwdatahost: connect, one "DataQuery", its reply.
void dataClient(int port, Clock::time_point start, TClientResult& r)
{
    const Clock::time_point before = Clock::now();
    loopback::RawClient client(port);
    r.connect = std::chrono::duration<double>(Clock::now() - before).count();
    if (!client.Connected()) {
        r.answered = since(start);
        r.failure = std::string("connect: ") + std::strerror(errno);
        return;
    }
    client.SetReceiveTimeout(ReplyWaitSeconds);
    client.Send(loopback::Frame(BuildCallMessage("DataQuery", 1, 0, SmallRequest)));
    std::optional<std::string> reply = client.ReadFrame();
    r.answered = since(start);
    r.retransmits = retransmitsOf(client.Handle());
    if (!reply) {
        r.failure = std::string("no reply: ") + std::strerror(errno);
        return;
    }
    try {
        size_t body = 0;
        const TCallHeader header = ReadCallHeader(reply->data(), reply->size(), body);
        r.ok = header.method == "DataQuery" && reply->compare(body + 4, 7, "<result") == 0;
        if (!r.ok) r.failure = "reply: " + reply->substr(std::min(reply->size(), body + 4), 200);
    } catch (const std::exception& e) {
        r.failure = std::string("unreadable reply: ") + e.what();
    }
}

std::string describe(const TStorm& s, double target)
{
    char line[512];
    const int slow = s.Count([](const TClientResult& c) { return c.connect >= 1.0; });
    const int failed = s.Count([](const TClientResult& c) { return !c.ok; });
    std::snprintf(line, sizeof line,
                  "all answered %.3f s (target %.0f s) %s, slowest connect %.3f s, %d connects of 1 s or more, %ld "
                  "retransmissions, %d failed%s; load %s",
                  s.Last(), target, failed == 0 && s.Last() <= target && slow == 0 ? "ok" : "ABOVE TARGET",
                  s.SlowestConnect(), slow, s.Retransmits(), failed, failed ? " FAILURES" : "", s.load.c_str());
    std::string text = line;
    for (const TClientResult& c : s.clients) {
        if (c.ok) continue;
        text += " (the first: " + c.failure + ")";
        break;
    }
    if (s.peakKiB >= 0) text += ", host's peak memory " + std::to_string(s.peakKiB / 1024) + " MiB";
    return text;
}

// A host program just started on a new instance folder.
struct TFreshHost {
    TFreshHost(const std::string& program, const std::filesystem::path& instance)
        : host(program, {"--port", std::to_string(port), "--instance", instance.string()})
    {
        host.WaitListening(port);
    }
    int port = loopback::FreePort();
    benchref::TChild host;
};

TStorm hostStorm(TFreshHost& h, int clients)
{
    TStorm s = storm(clients, [&](int, Clock::time_point start, TClientResult& r) { dataClient(h.port, start, r); });
    s.peakKiB = benchref::StatusValue(h.host.Pid(), "VmHWM:").value_or(-1);
    return s;
}

// ---- PostgreSQL ------------------------------------------------------------------------------

// The few libpq calls the storm makes, loaded at run time so that the bench builds and runs
// without PostgreSQL.
struct TLibpq {
    void* (*connectdb)(const char*) = nullptr;
    int (*status)(const void*) = nullptr;
    void* (*exec)(void*, const char*) = nullptr;
    int (*resultStatus)(const void*) = nullptr;
    void (*clear)(void*) = nullptr;
    void (*finish)(void*) = nullptr;
    int (*socket)(const void*) = nullptr;
    char* (*errorMessage)(const void*) = nullptr;

    bool Load()
    {
        void* lib = ::dlopen("libpq.so.5", RTLD_NOW);
        if (!lib) return false;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            return fn != nullptr;
        };
        return get(connectdb, "PQconnectdb") && get(status, "PQstatus") && get(exec, "PQexec") &&
               get(resultStatus, "PQresultStatus") && get(clear, "PQclear") && get(finish, "PQfinish") &&
               get(socket, "PQsocket") && get(errorMessage, "PQerrorMessage");
    }
};

constexpr int ConnectionOk = 0;  // CONNECTION_OK
constexpr int TuplesOk = 2;      // PGRES_TUPLES_OK

// A program of PostgreSQL's: on the PATH or under /usr/lib/postgresql/*/bin (the newest).
std::string postgresProgram(const std::string& name)
{
    glob_t found{};
    std::string path;
    if (::glob(("/usr/lib/postgresql/*/bin/" + name).c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[found.gl_pathc - 1];
    ::globfree(&found);
    if (!path.empty()) return path;
    const char* pathList = std::getenv("PATH");
    std::string list = pathList ? pathList : "";
    for (size_t at = 0; at <= list.size();) {
        const size_t end = std::min(list.find(':', at), list.size());
        const std::string candidate = list.substr(at, end - at) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// A cluster of the run's own, in folder, run by "postgres" when this process is root.
class TPostgres {
public:
    explicit TPostgres(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~TPostgres() { Stop(); }
    TPostgres(const TPostgres&) = delete;
    TPostgres& operator=(const TPostgres&) = delete;

    // False, with the reason printed, when PostgreSQL is not here or the cluster cannot be made.
    bool Make()
    {
        initdb_ = postgresProgram("initdb");
        pgctl_ = postgresProgram("pg_ctl");
        if (initdb_.empty() || pgctl_.empty() || !pq_.Load()) {
            std::printf("3. PostgreSQL: not on this computer (initdb, pg_ctl or libpq missing); its figures are left out\n");
            return false;
        }
        std::filesystem::create_directories(folder_);
        {
            std::ofstream(folder_ / "password") << Password << "\n";
        }
        if (::geteuid() == 0 && run("chown -R postgres " + quoted(folder_.string()), false) != 0) {
            std::printf("3. PostgreSQL: cannot hand the folder to the user postgres; its figures are left out\n");
            return false;
        }
        if (run(quoted(initdb_) + " -D " + quoted(data()) + " -U bench --auth=scram-sha-256 --pwfile=" +
                    quoted((folder_ / "password").string()) + " > " + quoted((folder_ / "initdb.log").string()) + " 2>&1",
                true) != 0) {
            std::printf("3. PostgreSQL: initdb failed (see its log); its figures are left out\n");
            return false;
        }
        std::ofstream conf(folder_ / "data" / "postgresql.conf", std::ios::app);
        conf << "port = " << PostgresPort << "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '"
             << folder_.string() << "'\nmax_connections = 1100\nshared_buffers = 32MB\n";
        return true;
    }
    bool Start()
    {
        running_ = run(quoted(pgctl_) + " -D " + quoted(data()) + " -w -t 120 -l " +
                           quoted((folder_ / "server.log").string()) + " start > /dev/null",
                       true) == 0;
        return running_;
    }
    void Stop()
    {
        if (running_) run(quoted(pgctl_) + " -D " + quoted(data()) + " -w -m fast stop > /dev/null", true);
        running_ = false;
    }

    // One client: connect with the password login, "select 1", end.
    void Client(Clock::time_point start, TClientResult& r)
    {
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(PostgresPort) +
                                     " dbname=postgres user=bench password=" + Password +
                                     " sslmode=disable connect_timeout=" + std::to_string(ReplyWaitSeconds);
        const Clock::time_point before = Clock::now();
        void* conn = pq_.connectdb(conninfo.c_str());
        r.connect = std::chrono::duration<double>(Clock::now() - before).count();
        if (pq_.status(conn) != ConnectionOk) r.failure = pq_.errorMessage(conn);
        if (pq_.status(conn) == ConnectionOk) {
            void* result = pq_.exec(conn, "select 1");
            r.ok = pq_.resultStatus(result) == TuplesOk;
            if (!r.ok) r.failure = pq_.errorMessage(conn);
            pq_.clear(result);
            r.retransmits = retransmitsOf(pq_.socket(conn));
        }
        r.answered = since(start);
        pq_.finish(conn);
    }

private:
    static constexpr const char* Password = "storm-bench-7";
    std::string data() const { return (folder_ / "data").string(); }
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
    // A command line through the shell; as "postgres" when asked and this process is root.
    static int run(const std::string& command, bool asPostgres)
    {
        const std::string line = asPostgres && ::geteuid() == 0 ? "runuser -u postgres -- sh -c " + quoted(command) : command;
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path folder_;
    std::string initdb_, pgctl_;
    TLibpq pq_;
    bool running_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    const int clients = std::max(1, argc > 1 ? std::atoi(argv[1]) : 200);
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const int large = std::max(0, argc > 3 ? std::atoi(argv[3]) : 1000);
    const bool withPostgres = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    vcl::RaiseDescriptorLimit(Program);
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("mw-storm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::chmod(root.c_str(), 0755);  // PostgreSQL's user reaches its folder inside

    std::vector<std::pair<std::string, std::string>> programs{{"this build", "mwdatahost"}};
    if (const char* reference = std::getenv("MW_REFERENCE_DATAHOST"); reference && *reference)
        programs.emplace_back("reference", reference);
    std::printf("connect storms on mwdatahost: %d clients at once (and %d), each one small \"DataQuery\"; %d rounds%s\n",
                clients, large, rounds, programs.size() > 1 ? "; beside the reference host of MW_REFERENCE_DATAHOST" : "");
    int instances = 0;
    auto freshFolder = [&] { return root / ("instance-" + std::to_string(++instances)); };
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        for (size_t k = 0; k < programs.size(); ++k) {
            const auto& [label, program] = programs[(k + static_cast<size_t>(round)) % programs.size()];
            TFreshHost host(program, freshFolder());
            const TStorm fresh = hostStorm(host, clients);
            const TStorm warm = hostStorm(host, clients);
            std::printf("  %s, %d clients: 1. fresh host: %s\n", label.c_str(), clients, describe(fresh, 1).c_str());
            std::printf("  %s, %d clients: 2. warm host:  %s\n", label.c_str(), clients, describe(warm, 1).c_str());
        }
        if (large > 0) {
            for (size_t k = 0; k < programs.size(); ++k) {
                const auto& [label, program] = programs[(k + static_cast<size_t>(round)) % programs.size()];
                TFreshHost host(program, freshFolder());
                std::printf("  %s, %d clients: 1. fresh host: %s\n", label.c_str(), large,
                            describe(hostStorm(host, large), 3).c_str());
            }
        }
        std::fflush(stdout);
    }

    TPostgres postgres(root / "postgres");
    if (withPostgres && postgres.Make()) {
        std::printf("3. PostgreSQL beside it: a cluster of the run's own on port %d, scram-sha-256 logins; connect "
                    "includes the login\n",
                    PostgresPort);
        for (int round = 0; round < rounds; ++round) {
            for (int count : {clients, large}) {
                if (count == 0) continue;
                if (!postgres.Start()) benchref::Fail(Program, "the PostgreSQL cluster does not start");
                const auto client = [&](int, Clock::time_point start, TClientResult& r) { postgres.Client(start, r); };
                const TStorm fresh = storm(count, client);
                const TStorm warm = storm(count, client);
                postgres.Stop();
                const double target = count == clients ? 1 : 3;
                std::printf("  round %d, PostgreSQL, %d clients: just started: %s\n", round + 1, count,
                            describe(fresh, target).c_str());
                std::printf("  round %d, PostgreSQL, %d clients: warm:          %s\n", round + 1, count,
                            describe(warm, target).c_str());
                std::fflush(stdout);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
