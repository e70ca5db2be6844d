// The server program as a process, measured side by side with the headless data host in one
// run, both over one SQL Server instance:
//  1. 32 client connections, each admitted by "accept", each making small "DataQuery" calls
//     (1,000 unless given): calls per second through mwserver against mwdatahost (target: at
//     least 0.9 times), failures (target: none), and mwserver's resident memory before, after
//     the first and after the second run (target: no growth on the second); and calls per
//     second through mwserver against the transport's own small calls over 32 connections (the
//     same bodies echoed by a server of this process; target: at least 0.4 times).
//  2. One admitted client on a free catalogue: a "login" and "logout" pair against a small
//     "DataQuery", alternating (medians of the rounds; target: the pair at most 10 times the
//     query).
//  2b. Another admitted client's "login" while one client has sent 5,000 "login"s at once,
//     against the same login alone (medians), with how much of the flood was answered by then.
//  3. The same calls over 32 connections (as many more as make a run last about 6 s, so that it
//     spans a few holds) through mwserver while one more client logs in and out in a loop
//     and another holds a transaction on the catalogue database for 2 s at a time (its whole
//     file locked), against the same calls without them, in three pairs side by side (target:
//     a median of at least 0.9 times), with the logins answered and catalogue holds taken
//     meanwhile (target: some of each during every run).
//  4. A "DataQuery" of 100,000 rows x 10 columns (unless given) through mwserver, loaded into a
//     TClientQuery, against the same statement opened in-process by a TADOQuery (medians of the
//     rounds; target: at most 1.6 times). The first such call's memory at its peak, on each side
//     (mwserver, and this process as the client), against the reply's size (target: at most 3
//     times); then mwserver's resident size after each third of 3,000 (unless given) more of
//     these calls from 4 connections at once, with the machine's load (target: the last mark
//     within 1% of the second).
//     With a reference mwserver (another build's program, the environment's
//     MW_REFERENCE_SERVER), it runs beside this build's in folders of its own, its tables made
//     through its own "ExecSQL" calls, and the rounds alternate between the two: the open
//     through this build's mwserver against the reference's (target: at most 1.05 times), and
//     a money-heavy query (the rows of three money and two decimal columns summed and grouped
//     on the server) against the reference's.
// Usage: server_bench [calls per connection; 0 leaves 1. to 3. out] [rows of the big query]
//                     [rounds of the big query] [big calls for the resident size]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ChildProcess.h"
#include "bench/common/EchoPair.h"
#include "bench/common/PeakMemory.h"
#include "bench/common/ProcessStatus.h"
#include "bench/common/Timing.h"
#include "dataclient/webdb.h"
#include "platform/db/ADODB.h"
#include "platform/win/Registry.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

constexpr int Connections = 32;
constexpr const char* BigStatement = "select * from Big order by ID";
const char* const Program = "server_bench";
constexpr const char* CatalogueName = "MW103N_MWACCSET";

// The run's own folders: program folder (with the build's templates), SQL instance, registry,
// message bus; removed at the end.
class TBenchFolders {
public:
    TBenchFolders() : root_(std::filesystem::temp_directory_path() / ("mw-serverbench-" + std::to_string(::getpid())))
    {
        MakeSet(root_, MW_BIN_DIR);
        for (const char* name : Variables) ::setenv(name, Value(root_, name).c_str(), 1);
        // The servers' transfer files go where they go by default.
        ::unsetenv("TMPDIR");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ~TBenchFolders()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TBenchFolders(const TBenchFolders&) = delete;
    TBenchFolders& operator=(const TBenchFolders&) = delete;

    // A second set of the same folders for another build's server, with that build's templates:
    // its databases are made by that build alone, in that build's own form.
    void MakeReferenceSet(const std::filesystem::path& programFolder) const { MakeSet(root_ / "reference", programFolder); }

    // Switches this process's environment to the reference set until the object ends (a
    // program started meanwhile runs in it, and the registry written meanwhile is its).
    class TReferenceEnvironment {
    public:
        explicit TReferenceEnvironment(const TBenchFolders& folders)
        {
            for (const char* name : Variables) {
                saved_.push_back(std::getenv(name));
                ::setenv(name, Value(folders.root_ / "reference", name).c_str(), 1);
            }
        }
        ~TReferenceEnvironment()
        {
            for (size_t i = 0; i < saved_.size(); ++i) ::setenv(Variables[i], saved_[i].c_str(), 1);
        }
        TReferenceEnvironment(const TReferenceEnvironment&) = delete;
        TReferenceEnvironment& operator=(const TReferenceEnvironment&) = delete;

    private:
        std::vector<std::string> saved_;
    };

private:
    static constexpr const char* Variables[] = {"MW_HOME", "MW_SQL_ROOT", "MW_REGISTRY_DIR", "XDG_RUNTIME_DIR"};
    static std::string Value(const std::filesystem::path& root, const std::string& variable)
    {
        if (variable == "MW_HOME") return root / "home";
        if (variable == "MW_SQL_ROOT") return root / "sql";
        if (variable == "MW_REGISTRY_DIR") return root / "registry";
        return root / "runtime";
    }
    static void MakeSet(const std::filesystem::path& root, const std::filesystem::path& programFolder)
    {
        for (const char* folder : {"home", "sql", "registry", "runtime"})
            std::filesystem::create_directories(root / folder);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        if (!std::filesystem::is_directory(programFolder / "Template"))
            benchref::Fail(Program, "no templates beside the programs in " + programFolder.string());
        std::filesystem::create_directory_symlink(programFolder / "Template", root / "home" / "Template");
    }

    std::filesystem::path root_;
};

std::string AcceptRequest(int n)
{
    return "ComputerName=BENCH-" + std::to_string(n) + "\r\nUserName=bench\r\nIsWEBClient=False\r\nWebCardNo=\r\n"
           "IsPosClient=False\r\nIsOneUser=T\r\nClientGUID={bench-" + std::to_string(n) + "}\r\nProductID=103\r\nWebPwd=\r\n";
}

// Admits the client as bench computer n; a refusal ends the benchmark.
void Admit(loopback::Client& client, int n)
{
    const std::string reply = client.proxy.Invoke("accept", AcceptRequest(n));
    if (reply.rfind("Accepted=T", 0) != 0) benchref::Fail(Program, "not admitted: " + reply);
}

// Whether a "DataQuery" reply (its length prefix first) carries a result rather than a fault.
bool IsResult(const std::string& reply) { return reply.size() >= 12 && reply.compare(4, 7, "<result") == 0; }

// Small calls timed in each round of the big query's, on each side.
constexpr int SmallCallsPerRound = 200;

std::string SmallQuery(int id)
{
    return "<request token=\"0\" server=\"\" user=\"\" password=\"\" database=\"bench\" commandtimeout=\"30\" "
           "connectiontimeout=\"15\"><datatable sql=\"select ID, Name from Small where ID = " + std::to_string(id) +
           "\" enablebcd=\"false\" writeunknown=\"false\"/></request>";
}

struct TRunResult {
    double callsPerSecond = 0;
    int failures = 0;
};

// 32 connections, each admitted (the data host has no sessions), then calls "DataQuery" calls
// each, all at once.
TRunResult RunSmallCalls(int port, int calls, bool admit)
{
    std::vector<std::unique_ptr<loopback::Client>> clients;
    for (int c = 0; c < Connections; ++c) {
        clients.push_back(std::make_unique<loopback::Client>(port));
        if (admit) Admit(*clients.back(), c);
    }
    TRunResult result;
    result.callsPerSecond = benchref::CallsPerSecond(
        Connections, calls,
        [&](int c, int i) {
            return IsResult(clients[static_cast<size_t>(c)]->proxy.Invoke("DataQuery", SmallQuery(1 + (c * calls + i) % 100)));
        },
        result.failures);
    return result;
}

// The transport's own small calls: 32 connections to an echo server of this process, each
// sending the small query's text and taking it back.
TRunResult RunEchoCalls(benchref::TEchoPair& pair, int calls)
{
    TRunResult result;
    result.callsPerSecond = benchref::CallsPerSecond(
        Connections, calls,
        [&](int c, int i) {
            const std::string body = SmallQuery(1 + (c * calls + i) % 100);
            return pair.proxies[static_cast<size_t>(c)]->Invoke("Echo", body) == body;
        },
        result.failures);
    return result;
}

constexpr const char* MoneyStatement =
    "select Grp, sum(A) as A, sum(B) as B, sum(C) as C, sum(D) as D, sum(E) as E, sum(A * 2 + B) as F "
    "from Amounts group by Grp order by Grp";
constexpr int MoneyGroups = 50;

// Where the bench's tables are made: statements run one by one, and the rows inserted within
// one transaction.
struct TTableMaker {
    std::function<void(const std::string&)> createDatabase;
    std::function<void(const std::string&)> execute;
    std::function<void(const std::function<void(const std::function<void(const std::string&)>&)>&)> inTransaction;
};

// The tables: Small (100 rows), Flush (empty), Big (bigRows rows x 10 columns) and Amounts
// (bigRows rows of three money and two decimal columns in 50 groups).
void MakeTables(const TTableMaker& maker, int bigRows)
{
    maker.createDatabase("bench");
    maker.execute("create table Small (ID int primary key, Name varchar(40))");
    maker.execute("create table Flush (ID int)");
    maker.execute("create table Big (ID int primary key, Code varchar(20), Name varchar(60), Qty int, Price decimal(12,2), "
                  "Amount float, Stamp datetime, Unit varchar(10), Memo varchar(80), Flag bit)");
    maker.execute("create table Amounts (ID int primary key, Grp int, A money, B money, C money, D decimal(18,2), "
                  "E decimal(12,4))");
    maker.inTransaction([&](const std::function<void(const std::string&)>& insert) {
        for (int i = 1; i <= 100; ++i)
            insert("insert into Small values (" + std::to_string(i) + ", 'name " + std::to_string(i) + "')");
        for (int i = 1; i <= bigRows; ++i) {
            const std::string n = std::to_string(i);
            insert("insert into Big values (" + n + ", 'C" + n + "', '商品名称 " + n + "', " + std::to_string(i % 97) + ", " +
                   n + ".25, " + std::to_string(i * 1.5) + ", '2024-05-06 07:08:09', '件', 'memo of row " + n + "', " +
                   std::to_string(i % 2) + ")");
        }
        for (int i = 1; i <= bigRows; ++i)
            insert("insert into Amounts values (" + std::to_string(i) + ", " + std::to_string(i % MoneyGroups) + ", " +
                   std::to_string(i % 997) + ".25, " + std::to_string(i % 13) + ".1, 12345678.91, " +
                   std::to_string(i % 101) + ".05, 0.33)");
    });
}

// This build's tables, made in this process.
void CreateTables(int bigRows)
{
    vcl::TADOConnection admin;
    admin.SetConnectionString("Provider=SQLOLEDB.1;User ID=sa;Initial Catalog=master;Data Source=(local)");
    admin.Open();
    MakeTables({[&](const std::string& name) {
                    admin.Execute("create database " + name);
                    admin.Execute("use [" + name + "]");
                },
                [&](const std::string& sql) { admin.Execute(sql); },
                [&](const auto& rows) {
                    admin.BeginTrans();
                    rows([&](const std::string& sql) { admin.Execute(sql); });
                    admin.CommitTrans();
                }},
               bigRows);
}

}  // namespace

// A request on a database: the header, then one "datatable" item of the given attributes (none:
// no item).
std::string Request(const std::string& database, const std::string& item, int32_t token = 0);

namespace {

// A call's fault ends the benchmark.
std::string Checked(const std::string& what, const std::string& reply)
{
    if (reply.find("<fault") != std::string::npos || reply.find("<result") == std::string::npos)
        benchref::Fail(Program, what + ": " + reply.substr(std::min<size_t>(4, reply.size()), 400));
    return reply;
}

// Another server's tables, made through its own "ExecSQL" (so in its own build's form), the rows
// a few hundred statements a call within one "BeginTrans".
void CreateTablesThrough(loopback::Client& client, int bigRows)
{
    auto exec = [&](const std::string& database, const std::string& sql, int32_t token = 0) {
        Checked("ExecSQL", client.proxy.Invoke("ExecSQL", Request(database, "enablebcd=\"false\" sql=\"" + sql + "\"", token), 600000));
    };
    // A token-0 call runs in a transaction of its own, and a database is made outside any.
    MakeTables({[&](const std::string& name) { exec("master", "commit tran; create database " + name + "; begin tran"); },
                [&](const std::string& sql) { exec("bench", sql); },
                [&](const auto& rows) {
                    const std::string begun = Checked("BeginTrans", client.proxy.Invoke("BeginTrans", Request("bench", "")));
                    const size_t at = begun.find("token=");
                    if (at == std::string::npos) benchref::Fail(Program, "no transaction: " + begun);
                    const int32_t token = std::atoi(begun.c_str() + at + 7);  // after the quote
                    std::string batch;
                    int inBatch = 0;
                    rows([&](const std::string& sql) {
                        batch += sql + "; ";
                        if (++inBatch == 500) {
                            exec("bench", batch, token);
                            batch.clear();
                            inBatch = 0;
                        }
                    });
                    if (!batch.empty()) exec("bench", batch, token);
                    Checked("CommitTrans", client.proxy.Invoke("CommitTrans", Request("bench", "", token), 600000));
                }},
               bigRows);
}

}  // namespace

// A request on a database: the header, then one "datatable" item of the given attributes (none:
// no item).
std::string Request(const std::string& database, const std::string& item, int32_t token)
{
    return "<request token=\"" + std::to_string(token) + "\" server=\"\" user=\"\" password=\"\" database=\"" + database +
           "\" commandtimeout=\"30\" connectiontimeout=\"15\">" + (item.empty() ? "" : "<datatable " + item + "/>") +
           "</request>";
}

// What disturbs the catalogue while it runs: one admitted client logging in and out as fast as
// it is answered, and another holding a transaction on the catalogue database 2 s at a time
// (a LockTable row written in it takes the database's write lock), then rolling it back.
class TCatalogueLoad {
public:
    explicit TCatalogueLoad(int port) : user_(port), holder_(port)
    {
        Admit(user_, 100);
        Admit(holder_, 101);
        threads_.emplace_back([this] {
            while (!stop_) {
                user_.proxy.Invoke("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=bench\r\n");
                ++logins_;
                user_.proxy.Invoke("logout", "");
            }
        });
        threads_.emplace_back([this] {
            while (!stop_) {
                const std::string begun = holder_.proxy.Invoke("BeginTrans", Request(CatalogueName, ""));
                const size_t at = begun.find("token=");
                if (at == std::string::npos) benchref::Fail(Program, "no transaction: " + begun.substr(std::min<size_t>(4, begun.size())));
                const int32_t token = std::atoi(begun.c_str() + at + 7);  // after the quote
                const std::string insert = holder_.proxy.Invoke(
                    "ExecSQL", Request(CatalogueName,
                                       "enablebcd=\"false\" sql=\"insert into LockTable (GUID, TableName) values ('{hold}', 'T')\"",
                                       token));
                if (insert.find("<fault") != std::string::npos) benchref::Fail(Program, "the catalogue is not held: " + insert);
                ++holds_;
                for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                holder_.proxy.Invoke("RollbackTrans", Request(CatalogueName, "", token));
                // A moment between two holds, as between one user's two transactions.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~TCatalogueLoad()
    {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    TCatalogueLoad(const TCatalogueLoad&) = delete;
    TCatalogueLoad& operator=(const TCatalogueLoad&) = delete;

    // Logins answered, and holds that took the catalogue, so far.
    int Logins() const { return logins_; }
    int Holds() const { return holds_; }

private:
    loopback::Client user_;
    loopback::Client holder_;
    std::atomic<bool> stop_{false};
    std::atomic<int> logins_{0};
    std::atomic<int> holds_{0};
    std::vector<std::thread> threads_;
};

int main(int argc, char** argv)
{
    const int calls = std::max(0, argc > 1 ? std::atoi(argv[1]) : 1000);
    const int bigRows = std::max(1, argc > 2 ? std::atoi(argv[2]) : 100000);
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 7);
    const int residentCalls = std::max(0, argc > 4 ? std::atoi(argv[4]) : 3000);
    TBenchFolders folders;
    CreateTables(bigRows);

    const int hostPort = loopback::FreePort();
    const int serverPort = loopback::FreePort();
    {
        vcl::TRegistry registry;
        registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
        registry.OpenKey("Software\\Merrowline\\MWNova\\net", true);
        registry.WriteString("ServerPort", std::to_string(serverPort));
    }
    benchref::TChild host("mwdatahost", {"--port", std::to_string(hostPort)});
    benchref::TChild server("mwserver", {});
    host.WaitListening(hostPort);
    server.WaitListening(serverPort);

    // Another build's mwserver beside this one's, in folders of its own, its tables made through
    // its own calls: files made by this build are not what an older build reads.
    std::unique_ptr<benchref::TChild> reference;
    const int referencePort = loopback::FreePort();
    const char* referenceProgram = std::getenv("MW_REFERENCE_SERVER");
    if (referenceProgram && *referenceProgram) {
        folders.MakeReferenceSet(std::filesystem::path(referenceProgram).parent_path());
        {
            TBenchFolders::TReferenceEnvironment inReference(folders);
            vcl::TRegistry registry;
            registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
            registry.OpenKey("Software\\Merrowline\\MWNova\\net", true);
            registry.WriteString("ServerPort", std::to_string(referencePort));
            registry.CloseKey();
            reference = std::make_unique<benchref::TChild>(referenceProgram, std::vector<std::string>{});
        }
        reference->WaitListening(referencePort);
        loopback::Client maker(referencePort);
        Admit(maker, 90);
        const double seconds = benchref::Seconds([&] { CreateTablesThrough(maker, bigRows); });
        std::printf("reference mwserver %s on port %d; its tables made through its own \"ExecSQL\" in %.1f s\n",
                    referenceProgram, referencePort, seconds);
    }

    if (calls > 0) {
        // 1. Small calls, after a short warm-up of all three (pooled connections, worker threads).
        benchref::TEchoPair echo(Connections);
        RunSmallCalls(hostPort, 10, false);
        RunSmallCalls(serverPort, 10, true);
        RunEchoCalls(echo, 10);
        const long rssBefore = server.Rss();
        std::vector<TRunResult> hostRuns, serverRuns, echoRuns;
        std::vector<long> rssAfter;
        for (int run = 0; run < 2; ++run) {
            hostRuns.push_back(RunSmallCalls(hostPort, calls, false));
            serverRuns.push_back(RunSmallCalls(serverPort, calls, true));
            rssAfter.push_back(server.Rss());
            echoRuns.push_back(RunEchoCalls(echo, calls));
        }
        std::printf("%d connections x %d small \"DataQuery\" calls, two runs each:\n", Connections, calls);
        for (int run = 0; run < 2; ++run)
            std::printf("  run %d: mwserver %.0f calls/s (%d failures), mwdatahost %.0f calls/s (%d failures), ratio %.2f\n",
                        run + 1, serverRuns[run].callsPerSecond, serverRuns[run].failures, hostRuns[run].callsPerSecond,
                        hostRuns[run].failures, serverRuns[run].callsPerSecond / hostRuns[run].callsPerSecond);
        const double best = std::max(serverRuns[0].callsPerSecond, serverRuns[1].callsPerSecond) /
                            std::max(hostRuns[0].callsPerSecond, hostRuns[1].callsPerSecond);
        const int failures = serverRuns[0].failures + serverRuns[1].failures;
        std::printf("  best against best: ratio %.2f (target at least 0.9) %s; mwserver failures %d %s\n", best,
                    best >= 0.9 ? "ok" : "BELOW TARGET", failures, failures == 0 ? "ok" : "FAILURES");
        const double bestEcho = std::max(echoRuns[0].callsPerSecond, echoRuns[1].callsPerSecond);
        const double againstEcho = std::max(serverRuns[0].callsPerSecond, serverRuns[1].callsPerSecond) / bestEcho;
        std::printf("  the transport's own small calls (the same bodies echoed, %d connections) %.0f calls/s; mwserver "
                    "against them, best against best: ratio %.2f (target at least 0.4) %s\n",
                    Connections, bestEcho, againstEcho, againstEcho >= 0.4 ? "ok" : "BELOW TARGET");
        const double growth = rssAfter[0] > 0 ? 100.0 * (rssAfter[1] - rssAfter[0]) / rssAfter[0] : 0;
        std::printf("  mwserver resident memory: before %ld KiB, after run 1 %ld KiB, after run 2 %ld KiB (%+.1f%%) %s\n",
                    rssBefore, rssAfter[0], rssAfter[1], growth, growth <= 2.0 ? "ok" : "GREW");

        // 2. A login and logout pair against a small query, on a free catalogue.
        {
            loopback::Client user(serverPort);
            Admit(user, 98);
            const int pairs = std::max(20, calls / 10);
            // What the disk adds, measured beside them: the pair commits two rows, each flushed to
            // disk before it counts.
            vcl::TADOConnection local;
            local.SetConnectionString("Provider=SQLOLEDB.1;User ID=sa;Initial Catalog=bench;Data Source=(local)");
            local.Open();
            std::vector<double> pairTimes, queryTimes, commitTimes;
            for (int i = 0; i < pairs; ++i) {
                pairTimes.push_back(benchref::Seconds([&] {
                    user.proxy.Invoke("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=bench\r\n");
                    user.proxy.Invoke("logout", "");
                }));
                queryTimes.push_back(benchref::Seconds([&] {
                    if (!IsResult(user.proxy.Invoke("DataQuery", SmallQuery(1 + i % 100))))
                        benchref::Fail(Program, "the small query failed");
                }));
                commitTimes.push_back(benchref::Seconds([&] { local.Execute("insert into Flush values (" + std::to_string(i) + ")"); }));
            }
            const double pairMs = benchref::Median(pairTimes) * 1e3, queryMs = benchref::Median(queryTimes) * 1e3;
            const double commitMs = benchref::Median(commitTimes) * 1e3;
            const double pairRatio = pairMs / queryMs;
            std::printf("A \"login\" and \"logout\" pair on a free catalogue against a small \"DataQuery\" (medians of %d "
                        "rounds): %.2f ms against %.2f ms, ratio %.1f (target at most 10) %s; one committed insert "
                        "in-process %.2f ms (the pair commits two)\n",
                        pairs, pairMs, queryMs, pairRatio, pairRatio <= 10 ? "ok" : "ABOVE TARGET", commitMs);
        }

        // 2b. Another client's login while one admitted client has sent 5,000 "login"s at once,
        // against the same login alone.
        {
            constexpr int Flood = 5000;
            constexpr int Logins = 20;
            const std::string login = "AccountID=1\r\nAccountName=Sample\r\nAccountUser=bench\r\n";
            loopback::Client other(serverPort);
            Admit(other, 97);
            auto timedLogin = [&] {
                return benchref::Seconds([&] { other.proxy.Invoke("login", login, 120000); });
            };
            std::vector<double> alone, beside;
            for (int i = 0; i < Logins; ++i) alone.push_back(timedLogin());
            loopback::RawClient flooder(serverPort);
            flooder.SetReceiveTimeout(120);
            flooder.Send(loopback::Call("accept", 1, AcceptRequest(96)));
            const std::optional<std::string> accepted = flooder.ReadFrame();
            if (!accepted || loopback::SplitCall(*accepted).body.rfind("Accepted=T", 0) != 0)
                benchref::Fail(Program, "the flooding client was not admitted");
            std::string frames;
            for (int i = 0; i < Flood; ++i) frames += loopback::Call("login", 2 + i, login);
            std::atomic<int> floodAnswered{0};
            double floodSeconds = 0;
            std::thread reader([&] {
                floodSeconds = benchref::Seconds([&] {
                    while (floodAnswered < Flood && flooder.ReadFrame()) ++floodAnswered;
                });
            });
            flooder.Send(frames);
            for (int i = 0; i < Logins && floodAnswered < Flood; ++i) beside.push_back(timedLogin());
            const int answeredAfter = floodAnswered.load();
            reader.join();
            const double aloneMs = benchref::Median(alone) * 1e3;
            const double besideMs = beside.empty() ? 0 : benchref::Median(beside) * 1e3;
            const double worstMs = beside.empty() ? 0 : *std::max_element(beside.begin(), beside.end()) * 1e3;
            std::printf("Another client's \"login\" while one client's %d \"login\"s wait (%d of its logins taken, %d of "
                        "the flood answered by their end; the flood took %.1f s): median %.2f ms, worst %.2f ms, against "
                        "%.2f ms alone (medians of %d), ratio %.1f\n",
                        Flood, static_cast<int>(beside.size()), answeredAfter, floodSeconds, besideMs, worstMs, aloneMs,
                        Logins, aloneMs > 0 ? besideMs / aloneMs : 0);
        }

        // 3. The same calls while the catalogue is busy, against the same calls without that: three
        // pairs, each run without the load right before the run with it.
        std::printf("The same calls while one client logs in and out and another holds the catalogue 2 s at a time, "
                    "against the same calls without them:\n");
        std::vector<double> busyRatios;
        int busyFailures = 0;
        bool happened = true;
        // Each run spans a few of the 2 s holds, however fast the calls go, so that logins wait
        // behind holds and are answered during it: the calls per connection are raised to last
        // about 6 s at the quiet speed.
        int loadCalls = calls;
        {
            const TRunResult probe = RunSmallCalls(serverPort, calls, true);
            const double seconds = probe.callsPerSecond > 0 ? Connections * double(calls) / probe.callsPerSecond : 0;
            if (seconds > 0 && seconds < 6) loadCalls = static_cast<int>(calls * 6 / seconds) + 1;
        }
        std::printf("  (%d calls per connection a run)\n", loadCalls);
        for (int pair = 0; pair < 3; ++pair) {
            const TRunResult quiet = RunSmallCalls(serverPort, loadCalls, true);
            TRunResult busy;
            int logins = 0, holds = 0;
            {
                TCatalogueLoad load(serverPort);
                busy = RunSmallCalls(serverPort, loadCalls, true);
                logins = load.Logins();
                holds = load.Holds();
            }
            busyRatios.push_back(busy.callsPerSecond / quiet.callsPerSecond);
            happened = happened && logins > 0 && holds > 0;
            busyFailures += busy.failures + quiet.failures;
            std::printf("  pair %d: %.0f calls/s (%d failures; %d logins answered, %d holds taken meanwhile), without them "
                        "%.0f calls/s (%d failures), ratio %.2f\n",
                        pair + 1, busy.callsPerSecond, busy.failures, logins, holds, quiet.callsPerSecond, quiet.failures,
                        busyRatios.back());
        }
        const double busyRatio = benchref::Median(busyRatios);
        std::printf("  median ratio %.2f (target at least 0.9) %s; failures %d %s; logins and holds during every run %s\n",
                    busyRatio, busyRatio >= 0.9 ? "ok" : "BELOW TARGET", busyFailures, busyFailures == 0 ? "ok" : "FAILURES",
                    happened ? "ok" : "NOT ALL (too few calls to measure the load)");
    }

    // 4. The big query through mwserver into a TClientQuery, against TADOQuery in-process and
    // against the reference mwserver, if any.
    struct TRemote {
        explicit TRemote(int port, int n) : client(port)
        {
            Admit(client, n);
            connection.SetProxy(&client.proxy);
            connection.SetDatabase("bench");
            query.SetConnection(&connection);
            query.SQL().SetText(BigStatement);
            money.SetConnection(&connection);
            money.SQL().SetText(MoneyStatement);
        }
        loopback::Client client;
        TClientConnection connection;
        TClientQuery query, money;
        std::vector<double> openTimes, bareTimes, moneyTimes, smallTimes;
    };
    TRemote ours(serverPort, 99);
    std::unique_ptr<TRemote> theirs;
    if (reference) theirs = std::make_unique<TRemote>(referencePort, 99);
    loopback::Client& client = ours.client;
    vcl::TADOConnection ado;
    ado.SetConnectionString("Provider=SQLOLEDB.1;User ID=sa;Initial Catalog=bench;Data Source=(local)");
    ado.Open();
    vcl::TADOQuery local;
    local.SetConnection(&ado);
    local.SQL().SetText(BigStatement);
    auto openOnce = [&](vcl::TDataSet& dataset, int rows) {
        dataset.Open();
        if (dataset.RecordCount() != rows) benchref::Fail(Program, "expected " + std::to_string(rows) + " rows");
        dataset.Close();
    };
    // The first big call, its memory at the peak on each side; a small call first, so that what
    // a first call of any size makes (the pooled connection, a worker) is not counted.
    client.proxy.Invoke("DataQuery", SmallQuery(1));
    benchref::TPeakMemory clientPeak, serverPeak(server.Pid());
    clientPeak.Start();
    serverPeak.Start();
    openOnce(ours.query, bigRows);
    const long clientGrowth = clientPeak.Growth(), serverGrowth = serverPeak.Growth();
    openOnce(local, bigRows);
    const std::string bareRequest =
        "<request token=\"0\" server=\"\" user=\"\" password=\"\" database=\"bench\" commandtimeout=\"30\" "
        "connectiontimeout=\"15\"><datatable sql=\"" + std::string(BigStatement) +
        "\" enablebcd=\"false\" writeunknown=\"false\"/></request>";
    const double replyKiB = static_cast<double>(client.proxy.Invoke("DataQuery", bareRequest).size()) / 1024;
    if (theirs) {  // the same first calls on the reference
        theirs->client.proxy.Invoke("DataQuery", SmallQuery(1));
        openOnce(theirs->query, bigRows);
        openOnce(theirs->money, MoneyGroups);
    }
    openOnce(ours.money, MoneyGroups);
    // Each round times every side in turn, which side goes first alternating from round to round.
    std::vector<double> localTimes;
    for (int r = 0; r < rounds; ++r) {
        std::vector<TRemote*> sides{&ours};
        if (theirs) sides.insert(r % 2 ? sides.end() : sides.begin(), theirs.get());
        for (TRemote* side : sides) side->openTimes.push_back(benchref::Seconds([&] { openOnce(side->query, bigRows); }));
        localTimes.push_back(benchref::Seconds([&] { openOnce(local, bigRows); }));
        for (TRemote* side : sides)
            side->bareTimes.push_back(benchref::Seconds([&] {
                Checked("the big query", side->client.proxy.Invoke("DataQuery", bareRequest));
            }));
        for (TRemote* side : sides)
            side->moneyTimes.push_back(benchref::Seconds([&] { openOnce(side->money, MoneyGroups); }));
        for (TRemote* side : sides)
            side->smallTimes.push_back(benchref::Seconds([&] {
                                           for (int i = 0; i < SmallCallsPerRound; ++i)
                                               Checked("the small query",
                                                       side->client.proxy.Invoke("DataQuery", SmallQuery(1 + i % 100)));
                                       }) /
                                       SmallCallsPerRound);
    }
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    const double remoteMs = benchref::Median(ours.openTimes) * 1e3, localMs = benchref::Median(localTimes) * 1e3;
    const double bareMs = benchref::Median(ours.bareTimes) * 1e3;
    const double ratio = remoteMs / localMs;
    std::printf("\"DataQuery\" of %d rows x 10 columns (medians of %d rounds; load %.1f %.1f %.1f): through mwserver into "
                "a TClientQuery %.1f ms, TADOQuery in-process %.1f ms, ratio %.2f (target at most 1.6) %s\n",
                bigRows, rounds, load[0], load[1], load[2], remoteMs, localMs, ratio, ratio <= 1.6 ? "ok" : "ABOVE TARGET");
    std::printf("  the bare \"DataQuery\" call (the server's work and the transport) %.1f ms; the client's loading "
                "%.1f ms\n",
                bareMs, remoteMs - bareMs);
    const double moneyMs = benchref::Median(ours.moneyTimes) * 1e3;
    if (theirs) {
        const double theirOpenMs = benchref::Median(theirs->openTimes) * 1e3;
        const double theirBareMs = benchref::Median(theirs->bareTimes) * 1e3;
        const double theirMoneyMs = benchref::Median(theirs->moneyTimes) * 1e3;
        std::printf("  against the reference mwserver, side by side: the open %.1f ms against %.1f ms, ratio %.3f (target "
                    "at most 1.05) %s; the bare call %.1f ms against %.1f ms, ratio %.3f\n",
                    remoteMs, theirOpenMs, remoteMs / theirOpenMs, remoteMs / theirOpenMs <= 1.05 ? "ok" : "ABOVE TARGET",
                    bareMs, theirBareMs, bareMs / theirBareMs);
        std::printf("  money-heavy: %d rows of three money and two decimal columns summed and grouped on the server "
                    "(%d groups) into a TClientQuery %.1f ms, the reference %.1f ms, ratio %.3f\n",
                    bigRows, MoneyGroups, moneyMs, theirMoneyMs, moneyMs / theirMoneyMs);
        const double smallMs = benchref::Median(ours.smallTimes) * 1e3;
        const double theirSmallMs = benchref::Median(theirs->smallTimes) * 1e3;
        std::printf("  the small \"DataQuery\" (%d calls a round, one connection): %.3f ms a call against %.3f ms, "
                    "ratio %.3f (target at most 1.05) %s\n",
                    SmallCallsPerRound, smallMs, theirSmallMs, smallMs / theirSmallMs,
                    smallMs / theirSmallMs <= 1.05 ? "ok" : "ABOVE TARGET");
    } else {
        std::printf("  money-heavy: %d rows of three money and two decimal columns summed and grouped on the server "
                    "(%d groups) into a TClientQuery %.1f ms (no reference: MW_REFERENCE_SERVER names another build's "
                    "mwserver)\n",
                    bigRows, MoneyGroups, moneyMs);
    }
    const double serverTimes = serverGrowth / replyKiB, clientTimes = clientGrowth / replyKiB;
    std::printf("  the first such call at its peak: mwserver +%ld KiB, the client +%ld KiB, against the reply's %.0f KiB: "
                "%.2f and %.2f times (target at most 3) %s\n",
                serverGrowth, clientGrowth, replyKiB, serverTimes, clientTimes,
                serverTimes <= 3 && clientTimes <= 3 ? "ok" : "ABOVE TARGET");

    // mwserver's resident size over many big calls, four connections at once.
    if (residentCalls > 0) {
        constexpr int Callers = 4;
        std::vector<std::unique_ptr<loopback::Client>> callers;
        for (int c = 0; c < Callers; ++c) {
            callers.push_back(std::make_unique<loopback::Client>(serverPort));
            Admit(*callers.back(), 200 + c);
        }
        auto bigCalls = [&](int perCaller) {
            int failures = 0;
            benchref::CallsPerSecond(
                Callers, perCaller,
                [&](int c, int) { return IsResult(callers[static_cast<size_t>(c)]->proxy.Invoke("DataQuery", bareRequest)); },
                failures);
            return failures;
        };
        // Marks after each third of the calls (1,000, 2,000 and 3,000 by default), with what
        // the resident size is made of and the machine's load beside each.
        const int perStep = std::max(1, residentCalls / Callers / 3);
        struct TMark {
            long rss, anon, file, shmem;
            double load;
        };
        std::vector<TMark> marks;
        int failures = 0;
        for (int step = 0; step < 3; ++step) {
            failures += bigCalls(perStep);
            double load[1] = {0};
            ::getloadavg(load, 1);
            marks.push_back({server.Rss(), benchref::StatusValue(server.Pid(), "RssAnon:").value_or(-1),
                             benchref::StatusValue(server.Pid(), "RssFile:").value_or(-1),
                             benchref::StatusValue(server.Pid(), "RssShmem:").value_or(-1), load[0]});
        }
        std::printf("  mwserver resident after big calls from %d connections at once:", Callers);
        for (size_t m = 0; m < marks.size(); ++m)
            std::printf("%s %d calls %ld KiB (anonymous %ld, file %ld, shared %ld; load %.1f)", m ? ";" : "",
                        static_cast<int>(m + 1) * perStep * Callers, marks[m].rss, marks[m].anon, marks[m].file,
                        marks[m].shmem, marks[m].load);
        const double growth = marks[1].rss > 0 ? 100.0 * (marks[2].rss - marks[1].rss) / marks[1].rss : 0;
        std::printf("\n  the last mark against the second %+.2f%% (target within 1%%) %s; failures %d %s\n", growth,
                    std::abs(growth) <= 1.0 ? "ok" : "OFF TARGET", failures, failures == 0 ? "ok" : "FAILURES");
    }
    return 0;
}
