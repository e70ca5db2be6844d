// Requests whose speed the exact types decide, through mwdatahost as a process, measured side
// by side in one run against a reference mwdatahost (another build's program, the environment's
// MW_REFERENCE_DATAHOST), each host over an instance folder of its own:
//  1. A join of 5,000 x 5,000 rows on a money column = a decimal(18, 2) column, both indexed,
//     against the same join of money = money (target: at most 2 times), as "DataQuery" calls:
//     a host's first call alone, then medians of the calls after a few untimed ones.
//  2. 100,000 inserts in one batch of about 6 MB, one "ExecSQL" call, ten times on each host in
//     turn (target: at most 1.2 times the reference, and steady: the slowest run at most 1.5
//     times the fastest).
//  3. Single-insert "ExecSQL" calls, blocks of each host in turn, medians (target: at most 1.1
//     times the reference).
//  4. "N like 'ab%'" on an indexed varchar column of 100,000 rows as a "DataQuery" call, medians
//     after a few untimed calls (the index serves a literal prefix: well under the reference's
//     full scan).
//  5. Typing a chain "M + M + ... + M" of 1,000, 4,000 and 16,000 terms (64 KB) as a "DataQuery" call:
//     it should grow with the statement's length. The reference's 16,000 only with the argument
//     "long" (minutes of one thread, gigabytes of memory where the typing was quadratic).
// Usage: sqlserver_requests_bench [batch runs] [single-insert blocks] [long]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/common/BenchHost.h"
#include "bench/common/ChildProcess.h"
#include "bench/common/Timing.h"
#include "platform/db/ADODB.h"
#include "platform/xml/XMLDoc.h"
#include "tests/transport/Loopback.h"

namespace {

const char* const Program = "sqlserver_requests_bench";

// A length-prefixed reply's XML.
std::string xmlOf(const std::string& reply)
{
    if (reply.size() < 4) return reply;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(static_cast<unsigned char>(reply[static_cast<size_t>(i)])) << (8 * i);
    return reply.substr(4, length);
}

std::string faultOf(const std::string& xml)
{
    vcl::TXMLDocument doc;
    doc.LoadFromXML(xml);
    vcl::TXMLNode root = doc.ChildNodes().First();
    return root.NodeName() == "fault" ? root.AttributeText("message") : std::string();
}

std::string request(const std::string& database, const std::string& sql, const std::string& timeout = "600")
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = benchref::RequestHeader(doc, database, timeout);
    vcl::TXMLNode item = root.AddChild("datatable");
    item.SetAttribute("sql", sql);
    item.SetAttribute("enablebcd", "false");
    item.SetAttribute("writeunknown", "false");
    return doc.XML();
}

std::string chain(const char* term, int terms)
{
    std::string out = term;
    for (int k = 1; k < terms; ++k) (out += " + ") += term;
    return out;
}

// Points MW_SQL_ROOT at instance for the child about to start, with the database "bench" made
// in it; gives program.
std::string inInstance(const std::string& program, const std::filesystem::path& instance)
{
    std::filesystem::create_directories(instance);
    ::setenv("MW_SQL_ROOT", instance.c_str(), 1);
    vcl::TADOConnection ado;
    ado.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
    ado.Open();
    ado.Execute("create database bench");
    return program;
}

// A failed call: the hosts are ended on the way out.
struct TFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A host program on a port of its own over an instance folder of its own, with one client.
struct THost {
    THost(const std::string& label, const std::string& program, const std::filesystem::path& instance)
        : name(label), host(inInstance(program, instance), {"--port", std::to_string(port)})
    {
        host.WaitListening(port);
        client = std::make_unique<loopback::Client>(port);
    }
    // Runs sql with "ExecSQL"; ends the benchmark on a fault.
    void exec(const std::string& database, const std::string& sql)
    {
        const std::string fault = faultOf(client->proxy.Invoke("ExecSQL", request(database, sql)));
        if (!fault.empty()) throw TFailure(name + ": " + fault + " in " + sql.substr(0, 80));
    }
    // A "DataQuery" call; its fault or "".
    std::string query(const std::string& sql) { return faultOf(xmlOf(client->proxy.Invoke("DataQuery", request("bench", sql)))); }

    std::string name;
    int port = loopback::FreePort();
    benchref::TChild host;
    std::unique_ptr<loopback::Client> client;
    std::vector<double> joinDecimal, joinMoney, batch, single, like;
    double firstDecimal = 0, firstMoney = 0;
};

// Statements inserting rows [first, first + count) into table, count / 500 multi-row inserts.
std::string fillRows(const std::string& table, int first, int count, const char* value)
{
    std::string sql;
    for (int i = first; i < first + count; i += 500) {
        sql += "insert into " + table + " values ";
        for (int k = i; k < std::min(first + count, i + 500); ++k) {
            char row[96];
            std::snprintf(row, sizeof row, "%s(%d, %d.%02d%s)", k > i ? ", " : "", k, k, k % 100, value);
            sql += row;
        }
        sql += ";\n";
    }
    return sql;
}

void run(std::vector<std::unique_ptr<THost>>& hosts, int batchRuns, int singleBlocks, bool longReference);

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int batchRuns = std::max(1, argc > 1 ? std::atoi(argv[1]) : 10);
    const int singleBlocks = std::max(1, argc > 2 ? std::atoi(argv[2]) : 10);
    const bool longReference = argc > 3 && std::strcmp(argv[3], "long") == 0;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("mw-requests-" + std::to_string(::getpid()));
    ::unsetenv("TMPDIR");
    std::vector<std::unique_ptr<THost>> hosts;
    hosts.push_back(std::make_unique<THost>("this build", "mwdatahost", root / "this"));
    if (const char* reference = std::getenv("MW_REFERENCE_DATAHOST"); reference && *reference)
        hosts.push_back(std::make_unique<THost>("reference", reference, root / "reference"));
    std::printf("exact-type requests through mwdatahost%s\n",
                hosts.size() > 1 ? ", beside the reference host of MW_REFERENCE_DATAHOST" : "");

    try {
        run(hosts, batchRuns, singleBlocks, longReference);
    } catch (const TFailure& e) {
        hosts.clear();
        benchref::Fail(Program, e.what());
    }
    hosts.clear();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}

namespace {

void run(std::vector<std::unique_ptr<THost>>& hosts, int batchRuns, int singleBlocks, bool longReference)
{
    for (auto& h : hosts) {
        h->exec("bench", "create table A (Id int primary key, M money); create index AM on A (M);"
                         "create table B (Id int primary key, D decimal(18, 2), M money); create index BD on B (D);"
                         "create index BM on B (M);"
                         "create table Ins (Id int, Name varchar(40), Amount money, Qty int)");
        h->exec("bench", fillRows("A", 0, 5000, ""));
        h->exec("bench", fillRows("B", 0, 5000, ", 0"));
        h->exec("bench", "update B set M = D");
    }

    // 1. The joins.
    const std::string joinDecimal = "select count(*) from A join B on A.M = B.D";
    const std::string joinMoney = "select count(*) from A join B on A.M = B.M";
    auto call = [](THost& h, const std::string& sql) {
        return benchref::Seconds([&] {
            if (const std::string f = h.query(sql); !f.empty()) throw TFailure(f);
        });
    };
    // A host's first call of each join reads and types it on that connection: timed alone.
    // Then a few calls untimed, so that the rounds compare the calls that follow and not a host
    // still warming. A call of about 2 ms swings by a sixth from one to the next, so the rounds
    // are many, and the hosts take turns at each.
    constexpr int Untimed = 10, JoinRounds = 51;
    for (auto& h : hosts) {
        h->firstDecimal = call(*h, joinDecimal);
        h->firstMoney = call(*h, joinMoney);
        for (int k = 0; k < Untimed; ++k) {
            call(*h, joinDecimal);
            call(*h, joinMoney);
        }
    }
    for (int round = 0; round < JoinRounds; ++round) {
        for (size_t k = 0; k < hosts.size(); ++k) {
            THost& h = *hosts[(k + static_cast<size_t>(round)) % hosts.size()];
            h.joinDecimal.push_back(call(h, joinDecimal));
            h.joinMoney.push_back(call(h, joinMoney));
        }
    }
    std::printf("1. join of 5,000 x 5,000 rows, both indexed (medians of %d calls after %d untimed; the first call alone):\n",
                JoinRounds, Untimed);
    for (auto& h : hosts) {
        const double d = benchref::Median(h->joinDecimal), m = benchref::Median(h->joinMoney);
        std::printf("   %-10s money = decimal(18, 2) %9.2f ms, money = money %7.2f ms: ratio %.2f (target at most 2) %s\n",
                    h->name.c_str(), d * 1e3, m * 1e3, d / m, d / m <= 2 ? "ok" : "ABOVE TARGET");
        std::printf("   %-10s first calls: money = decimal(18, 2) %.2f ms, money = money %.2f ms\n", "",
                    h->firstDecimal * 1e3, h->firstMoney * 1e3);
    }
    if (hosts.size() > 1) {
        const THost& a = *hosts[0];
        const THost& b = *hosts[1];
        std::printf("   this build against the reference: money = decimal(18, 2) %.3f, money = money %.3f; first calls "
                    "%.3f and %.3f\n",
                    benchref::Median(a.joinDecimal) / benchref::Median(b.joinDecimal),
                    benchref::Median(a.joinMoney) / benchref::Median(b.joinMoney), a.firstDecimal / b.firstDecimal,
                    a.firstMoney / b.firstMoney);
    }

    // 2. The batch of 100,000 inserts.
    std::string batch;
    for (int i = 0; i < 100000; ++i) {
        char row[128];
        std::snprintf(row, sizeof row, "insert into Ins values (%d, 'name of row %d', %d.%02d, %d);\n", i, i, i % 9973,
                      i % 100, i % 37);
        batch += row;
    }
    for (int run = 0; run < batchRuns; ++run) {
        for (size_t k = 0; k < hosts.size(); ++k) {
            THost& h = *hosts[(k + static_cast<size_t>(run)) % hosts.size()];
            h.exec("bench", "delete from Ins");
            h.batch.push_back(benchref::Seconds([&] { h.exec("bench", batch); }));
        }
    }
    std::printf("2. one \"ExecSQL\" batch of 100,000 inserts (%.1f MB), %d runs on each host in turn:\n",
                static_cast<double>(batch.size()) / 1e6, batchRuns);
    for (auto& h : hosts) {
        const auto [low, high] = std::minmax_element(h->batch.begin(), h->batch.end());
        std::printf("   %-10s fastest %.2f s, median %.2f s, slowest %.2f s (slowest / fastest %.2f, target at most 1.5) %s\n  "
                    "          runs:",
                    h->name.c_str(), *low, benchref::Median(h->batch), *high, *high / *low,
                    *high / *low <= 1.5 ? "ok" : "UNSTEADY");
        for (double t : h->batch) std::printf(" %.2f", t);
        std::printf("\n");
    }
    if (hosts.size() > 1) {
        const double ratio = benchref::Median(hosts[0]->batch) / benchref::Median(hosts[1]->batch);
        const double best = *std::min_element(hosts[0]->batch.begin(), hosts[0]->batch.end()) /
                            *std::min_element(hosts[1]->batch.begin(), hosts[1]->batch.end());
        std::printf("   this build against the reference: medians %.2f, fastest runs %.2f (target at most 1.2) %s\n", ratio,
                    best, ratio <= 1.2 ? "ok" : "ABOVE TARGET");
    }

    // 3. Single inserts.
    constexpr int perBlock = 200;
    int id = 1000000;
    for (auto& h : hosts)
        for (int i = 0; i < perBlock; ++i)  // warm-up
            h->exec("bench", "insert into Ins values (" + std::to_string(id++) + ", 'one row', 12.34, 5)");
    for (int b = 0; b < singleBlocks; ++b) {
        for (size_t k = 0; k < hosts.size(); ++k) {
            THost& h = *hosts[(k + static_cast<size_t>(b)) % hosts.size()];
            h.single.push_back(benchref::Seconds([&] {
                                   for (int i = 0; i < perBlock; ++i)
                                       h.exec("bench", "insert into Ins values (" + std::to_string(id++) +
                                                           ", 'one row', 12.34, 5)");
                               }) / perBlock);
        }
    }
    std::printf("3. single-insert \"ExecSQL\" calls (medians of %d blocks of %d):\n", singleBlocks, perBlock);
    for (auto& h : hosts) std::printf("   %-10s %.3f ms a call\n", h->name.c_str(), benchref::Median(h->single) * 1e3);
    if (hosts.size() > 1) {
        const double ratio = benchref::Median(hosts[0]->single) / benchref::Median(hosts[1]->single);
        std::printf("   this build against the reference: ratio %.3f (target at most 1.1) %s\n", ratio,
                    ratio <= 1.1 ? "ok" : "ABOVE TARGET");
    }

    // 4. A LIKE of a prefix on an indexed text column.
    for (auto& h : hosts) {
        h->exec("bench", "create table Names (Id int primary key, N varchar(40)); create index NamesN on Names (N)");
        std::string fill;
        for (int i = 0; i < 100000; i += 500) {
            fill += "insert into Names values ";
            for (int k = i; k < i + 500; ++k) {
                // Two letters of 26 x 26 (ab.. is one in 676), case mixed, then a number.
                const char first = static_cast<char>((k % 2 ? 'A' : 'a') + (k * 7) % 26);
                const char second = static_cast<char>('a' + (k / 26) % 26);
                fill += (k > i ? ", (" : "(") + std::to_string(k) + ", '" + first + second + " name " +
                        std::to_string(k) + "')";
            }
            fill += ";\n";
        }
        h->exec("bench", fill);
    }
    const std::string like = "select count(*) from Names where N like 'ab%'";
    // As the joins: past the first calls, which read the statement on the connection, and many
    // rounds of a call of a third of a millisecond, the hosts in turns.
    constexpr int LikeRounds = 101;
    for (auto& h : hosts)
        for (int k = 0; k < Untimed; ++k) call(*h, like);
    for (int round = 0; round < LikeRounds; ++round) {
        for (size_t k = 0; k < hosts.size(); ++k) {
            THost& h = *hosts[(k + static_cast<size_t>(round)) % hosts.size()];
            h.like.push_back(call(h, like));
        }
    }
    std::printf("4. \"%s\" over 100,000 indexed rows (medians of %d calls after %d untimed):\n", like.c_str(), LikeRounds,
                Untimed);
    for (auto& h : hosts) std::printf("   %-10s %.3f ms a call\n", h->name.c_str(), benchref::Median(h->like) * 1e3);
    if (hosts.size() > 1)
        std::printf("   this build against the reference: ratio %.3f\n",
                    benchref::Median(hosts[0]->like) / benchref::Median(hosts[1]->like));

    // 5. Typing long chains.
    std::printf("5. typing \"select M + M + ... + M from A where Id = 1\" (one call each; an answer in SQLite's words past "
                "what it reads):\n");
    for (const int terms : {1000, 4000, 16000}) {
        for (auto& h : hosts) {
            if (terms > 4000 && h != hosts.front() && !longReference) continue;
            std::string fault;
            const double t = benchref::Seconds([&] { fault = h->query("select " + chain("M", terms) + " from A where Id = 1"); });
            std::printf("   %-10s %6d terms (%3d KB) %9.1f ms%s%s\n", h->name.c_str(), terms, (terms * 4) / 1024,
                        t * 1e3, fault.empty() ? "" : ": ", fault.c_str());
        }
    }
}

}  // namespace
