// Speed of the ADO classes on the local server, measured side by side in one run:
//  1. TADOQuery.Open of 100,000 rows x 10 columns into a recordset, against a raw
//     sqlite3_step loop that reads the same table (target: at most 2 x the loop);
//  2. eight TADOConnections on eight threads running short transactions (a parameterised
//     update and insert through TADOQuery.ExecSQL) on one database at once: transactions
//     per second.
// The table is filled by parameterised inserts in one transaction, as a client writes rows.
// Usage: ado_bench [rows] [seconds of the transactions]
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/RawSqliteRead.h"
#include "platform/core/Windows.h"
#include "platform/db/ADODB.h"

using namespace vcl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepeats = 7;

std::string connectionString(const std::string& database)
{
    return "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial Catalog=" + database +
           ";Data Source=(local)";
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = std::max(1, argc > 1 ? std::atoi(argv[1]) : 100000);
    const double transactionSeconds = std::max(0.05, argc > 2 ? std::atof(argv[2]) : 2.0);
    std::string folder = win::GetTempPath() + "mwado-bench-XXXXXX";
    if (!::mkdtemp(folder.data())) return 1;
    ::setenv("MW_SQL_ROOT", folder.c_str(), 1);
    std::string file;
    {
        TADOConnection master;
        master.SetConnectionString(connectionString("master"));
        master.Open();
        master.Execute("create database BenchDb");
        RecordsetPtr where = master.Execute("select filename from master.dbo.sysdatabases where name = 'BenchDb'");
        file = where->Value(0).ToString();
    }
    TADOConnection connection;
    connection.SetConnectionString(connectionString("BenchDb"));
    connection.Open();
    connection.Execute(
        "create table Bench(ID int identity(1,1) primary key, Qty int, Big bigint, Price money, Name varchar(20), "
        "Note varchar(40), Made datetime, Rate float, Active bit, Code char(8))");
    {
        TADOQuery fill;
        fill.SetConnection(&connection);
        fill.SQL().SetText(
            "insert into Bench(Qty, Big, Price, Name, Note, Made, Rate, Active, Code) "
            "values (:qty, :big, :price, :name, :note, '2024-05-06 07:08:09', :rate, :active, :code)");
        TParameters& p = fill.Parameters();
        connection.BeginTrans();
        for (int i = 0; i < rows; ++i) {
            p.ParamByName("qty").SetValue(i % 1000);
            p.ParamByName("big").SetValue(static_cast<long long>(i) * 1000003);
            p.ParamByName("price").SetValue(Currency{static_cast<int64_t>(i) * 2500});
            p.ParamByName("name").SetValue("item " + std::to_string(i));
            p.ParamByName("note").SetValue("a note of some length for row " + std::to_string(i));
            p.ParamByName("rate").SetValue(i / 7.0);
            p.ParamByName("active").SetValue((i & 1) != 0);
            p.ParamByName("code").SetValue("C" + std::to_string(i % 9999999));
            fill.ExecSQL();
        }
        connection.CommitTrans();
    }

    // Both sides keep their connection open across the repeats, so both read a warm cache.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    TADOQuery query;
    query.SetConnection(&connection);
    query.SQL().SetText("select * from Bench");
    std::vector<double> rawTimes, adoTimes;
    uint64_t rawSum = 0;
    int records = 0;
    for (int k = 0; k < kRepeats; ++k) {
        auto start = Clock::now();
        rawSum += benchref::RawRead(raw);
        rawTimes.push_back(benchref::MillisecondsSince(start));
        start = Clock::now();
        query.Open();
        records = query.RecordCount();
        adoTimes.push_back(benchref::MillisecondsSince(start));
        query.Close();
    }
    sqlite3_close(raw);
    const double rawBest = *std::min_element(rawTimes.begin(), rawTimes.end());
    const double adoBest = *std::min_element(adoTimes.begin(), adoTimes.end());
    std::printf("open %d rows x 10 columns (best of %d): raw sqlite3_step loop %.1f ms, TADOQuery.Open %.1f ms, "
                "ratio %.2f (target <= 2)%s\n",
                rows, kRepeats, rawBest, adoBest, adoBest / rawBest, records == rows ? "" : " (ROWS MISSING)");
    // The first open maps fresh memory for its rows; later ones reuse the blocks the closed
    // recordsets left to the thread.
    std::printf("  first TADOQuery.Open (fresh memory) %.1f ms, ratio %.2f\n", adoTimes.front(),
                adoTimes.front() / rawBest);
    (void)rawSum;

    connection.Execute(
        "create table Counter(Worker int primary key, Total int); "
        "create table Journal(ID int identity(1,1), Worker int, Note varchar(20))");
    constexpr int kConnections = 8;
    for (int w = 0; w < kConnections; ++w) connection.Execute("insert into Counter values(" + std::to_string(w) + ", 0)");
    std::atomic<bool> stop{false};
    std::atomic<int64_t> transactions{0}, failures{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int w = 0; w < kConnections; ++w) {
        threads.emplace_back([&, w] {
            TADOConnection own;
            own.SetConnectionString(connectionString("BenchDb"));
            own.Open();
            TADOQuery update, insert;
            update.SetConnection(&own);
            insert.SetConnection(&own);
            update.SQL().SetText("update Counter set Total = Total + 1 where Worker = :w");
            insert.SQL().SetText("insert into Journal(Worker, Note) values(:w, 'short')");
            update.Parameters().ParamByName("w").SetValue(w);
            insert.Parameters().ParamByName("w").SetValue(w);
            while (!stop.load()) {
                try {
                    own.BeginTrans();
                    update.ExecSQL();
                    insert.ExecSQL();
                    own.CommitTrans();
                    ++transactions;
                } catch (const std::exception&) {
                    ++failures;
                    if (own.InTransaction()) own.RollbackTrans();
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(transactionSeconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double seconds = benchref::MillisecondsSince(start) / 1000.0;
    std::printf("%d connections, short transactions (update + insert) at once: %.0f transactions/s (%lld in %.1f s, "
                "%lld failed)\n",
                kConnections, transactions.load() / seconds, static_cast<long long>(transactions.load()), seconds,
                static_cast<long long>(failures.load()));

    query.SetConnection(nullptr);
    connection.Close();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    // A run that read wrong counts or got nothing done is no measure.
    return records == rows && transactions.load() > 0 ? 0 : 1;
}
