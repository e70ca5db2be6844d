// Speed of the local server, measured side by side in one run:
//  1. reading 100,000 rows x 10 columns through a session's cursor against a raw
//     sqlite3_step loop over the same table (the ratio is what the session layer adds);
//  2. eight sessions on eight threads running short transactions on one database at once;
//  3. inserting rows into columns of declared lengths against the same rows into text columns
//     (the ratio is what the length checks add; the Chinese names are measured in GBK);
//  4. indexing, sorting and grouping 100,000 text rows in NOCASE: the server's collation (ICU's
//     Chinese order) against SQLite's own NOCASE, which the server used before.
//  5. a money-heavy report: 100,000 rows of three money and two decimal columns summed and
//     grouped, against the same rows and query over float columns (the ratio is what exact
//     arithmetic costs).
// Usage: sqlserver_bench [rows, 100,000 unless given] [seconds of the transactions, 2]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/RawSqliteRead.h"
#include "platform/core/Windows.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlSession.h"

using namespace sqlserver;
using Clock = std::chrono::steady_clock;

namespace {

// The rows of the tables (the first argument) and of the insert runs (half as many).
int rowCount = 100000;
// main sets both counts from its argument before any table is filled, and the worker threads never
// read them, so plain globals serve the helpers.
int insertRowCount = 50000;
constexpr int kReadRepeats = 7;
constexpr int kInsertRounds = 3;

// Milliseconds to insert insertRowCount rows into table in one transaction.
double insertRows(TSession& session, const std::string& table)
{
    // The text fills Name varchar(20) and Wide nvarchar(10) of table Sized to the limit: 20 bytes
    // of GBK and 10 characters. One more character would be too long for either column.
    const std::string chinese = "货品名称货品名称货品";  // 10 characters: 30 bytes of UTF-8, 20 of GBK
    const auto start = Clock::now();
    // One transaction around all rows, so the time holds a single commit and not one for each row,
    // which would drown the cost of the length checks.
    session.BeginTrans();
    // The other values stay within Sized as well: Code is "C" and at most seven digits, so 8
    // characters for char(8), and Note is 30 characters plus the row number, 35 for row 49999,
    // under varchar(40).
    for (int i = 0; i < insertRowCount; ++i)
        session.ExecuteNoRecords("insert into " + table + "(Name, Note, Code, Wide) values(?, ?, ?, ?)",
                                 {TValue::Text(chinese), TValue::Text("a note of some length for row " + std::to_string(i)),
                                  TValue::Text("C" + std::to_string(i % 9999999)), TValue::Text(chinese)});
    session.CommitTrans();
    return benchref::MillisecondsSince(start);
}

// Folds the cells of Bench into one number that main compares with the raw loop's, which shows
// that both sides read the same data. The sum is unsigned, so it wraps on overflow instead of
// being undefined.
uint64_t sessionRead(TSession& session)
{
    TCursor cursor = session.Execute("select * from Bench");
    uint64_t sum = 0;
    const int columns = cursor.ColumnCount();
    while (cursor.Next()) {
        for (int c = 0; c < columns; ++c) {
            TValueView v = cursor.Get(c);
            switch (v.kind) {
            case TValueKind::Integer: sum += static_cast<uint64_t>(v.integer); break;
            case TValueKind::Float: sum += static_cast<uint64_t>(v.real); break;
            case TValueKind::Text:
                // First byte plus length: "item 5" adds 105 for the 'i' and 6 for its size, 111 in
                // all. Touching the bytes makes the reader really fetch the text.
                sum += static_cast<unsigned char>(v.bytes[0]);
                sum += v.bytes.size();
                break;
            case TValueKind::Blob: sum += v.bytes.size(); break;
            case TValueKind::Decimal: sum += static_cast<uint64_t>(v.decimal.Unscaled); break;  // the stored units
            default: break;
            }
        }
    }
    return sum;
}

// Fills table with rowCount rows of three amounts and two rates in 50 groups.
void fillAmounts(TSession& session, const std::string& table)
{
    session.BeginTrans();
    // The amounts are bound as text, so the exact and the float table start from the same decimal
    // digits. Row 1000 gets group 0, A 3.25, B 12.1, C 12345678.91, D 91.05 and E 0.33.
    for (int i = 0; i < rowCount; ++i)
        session.ExecuteNoRecords("insert into " + table + "(Grp, A, B, C, D, E) values(?, ?, ?, ?, ?, ?)",
                                 {TValue::Integer(i % 50), TValue::Text(std::to_string(i % 997) + ".25"),
                                  TValue::Text(std::to_string(i % 13) + ".1"), TValue::Text("12345678.91"),
                                  TValue::Text(std::to_string(i % 101) + ".05"), TValue::Text("0.33")});
    session.CommitTrans();
}

// Milliseconds to sum and group table; rows counts the groups.
double sumAmounts(TSession& session, const std::string& table, int& rows)
{
    const auto start = Clock::now();
    TCursor cursor =
        session.Execute("select Grp, sum(A), sum(B), sum(C), sum(D), sum(E), sum(A * 2 + B) from " + table + " group by Grp");
    // Reset on each call, since main passes the same variable in every repeat; otherwise the
    // groups of all the repeats would add up.
    rows = 0;
    while (cursor.Next()) {
        // The values are fetched but not compared, because float sums may differ from exact ones
        // by rounding; main checks only the number of groups.
        for (int c = 0; c < cursor.ColumnCount(); ++c) cursor.Get(c);
        ++rows;
    }
    return benchref::MillisecondsSince(start);
}

std::string connectionString(const std::string& database)
{
    return "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial Catalog=" + database +
           ";Data Source=(local)";
}

// Milliseconds to fill an indexed NOCASE table on a connection and sort and group it.
double textWork(sqlite3* db, uint64_t& check)
{
    const char* names[] = {"张三", "李四", "王五", "赵六", "货品", "Apple", "banana", "Cherry"};
    const auto start = Clock::now();
    // The indexes exist before the rows do, so each insert has to find its place in both by
    // comparing texts in NOCASE. BEGIN keeps the whole fill in one transaction.
    sqlite3_exec(db, "BEGIN; create table T(Code varchar(20) COLLATE NOCASE, Name varchar(20) COLLATE NOCASE); "
                     "create index TCode on T(Code); create index TName on T(Name)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into T values(?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < rowCount; ++i) {
        // Scatters the codes so that the index is not filled in order. With 100,000 rows, i = 1
        // gives C7919 and i = 13 gives C2947 (102947 less 100000), and each number comes up
        // exactly once.
        const std::string code = "C" + std::to_string((i * 7919) % rowCount);
        // 8 divides 1000, so the number at the end settles which name goes with it: at most 1,000
        // different names, each on 100 rows when there are 100,000.
        const std::string name = std::string(names[i % 8]) + std::to_string(i % 1000);
        // SQLITE_TRANSIENT has SQLite copy the bytes, as the statement keeps its bindings past the
        // reset while code and name last only for this pass.
        sqlite3_bind_text(insert, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // "Code + 0" is 0 for every row, as the texts begin with a letter. The order then rests on
    // Code alone, yet the index on it cannot deliver that order, so a real sort runs through the
    // collation. In the last query upper(Name) is an expression without a collation of its own,
    // hence the explicit one.
    for (const char* sql : {"select Code from T order by Code + 0, Code", "select Name, count(*) from T group by Name",
                            "select count(*) from (select distinct upper(Name) collate NOCASE from T)"}) {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
        while (sqlite3_step(q) == SQLITE_ROW) check += static_cast<uint64_t>(sqlite3_column_bytes(q, 0));
        sqlite3_finalize(q);
    }
    // The file is used again in the next round, whose "create table T" would fail if the table
    // were still there.
    sqlite3_exec(db, "drop table T", nullptr, nullptr, nullptr);
    return benchref::MillisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv)
{
    // At least 50 rows, so that each of the 50 groups of fillAmounts has one. An argument that is
    // not a number reads as 0 and also ends up as 50.
    rowCount = std::max(50, argc > 1 ? std::atoi(argv[1]) : 100000);
    insertRowCount = rowCount / 2;
    const double transactionSeconds = std::max(0.05, argc > 2 ? std::atof(argv[2]) : 2.0);
    std::string folder = win::GetTempPath() + "mwsql-bench-XXXXXX";
    // mkdtemp writes the final name over the X's in folder itself, so the paths built from folder
    // further down are right only after this call.
    if (!::mkdtemp(folder.data())) return 1;
    auto instance = TSqlInstance::Open(folder);
    // Opened on master because BenchDb does not exist yet; the "use" in the next statement moves
    // this session there, and the later tables rely on it.
    auto session = TSession::Open(connectionString("master"), instance);
    session->ExecuteNoRecords("create database BenchDb; use BenchDb");
    session->ExecuteNoRecords(
        "create table Bench(ID int identity(1,1) primary key, Qty int, Big bigint, Price money, Name varchar(20), "
        "Note varchar(40), Made datetime, Rate float, Active bit, Code char(8))");
    session->BeginTrans();
    // ID is left to the identity, which makes nine values for ten columns. Big is widened before
    // it is multiplied: row 99999 gives 99,999,299,997, far beyond an int.
    for (int i = 0; i < rowCount; ++i)
        session->ExecuteNoRecords("insert into Bench(Qty, Big, Price, Name, Note, Made, Rate, Active, Code) "
                                  "values(?, ?, ?, ?, ?, '2024-05-06 07:08:09', ?, ?, ?)",
                                  {TValue::Integer(i % 1000), TValue::Integer(int64_t(i) * 1000003),
                                   TValue::Float(i * 0.25), TValue::Text("item " + std::to_string(i)),
                                   TValue::Text("a note of some length for row " + std::to_string(i)),
                                   TValue::Float(i / 7.0), TValue::Integer(i & 1),
                                   TValue::Text("C" + std::to_string(i % 9999999))});
    // The raw connection opened next sees only committed rows, so the fill has to end here.
    session->CommitTrans();
    // Both readers keep their connection open across the repeats, so both read a warm cache.
    sqlite3* raw = nullptr;
    // Opens the server's own database file directly. NOMUTEX drops the locking within the
    // connection, which is allowed because only this thread uses it.
    sqlite3_open_v2(instance->FindDatabase("BenchDb")->file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                    nullptr);

    std::vector<double> rawTimes, layered;
    uint64_t rawSum = 0, layeredSum = 0;
    // The two readers alternate within each repeat, so a slow spell of the machine is likelier to
    // touch both than to favour one.
    for (int k = 0; k < kReadRepeats; ++k) {
        auto start = Clock::now();
        rawSum = benchref::RawRead(raw);
        rawTimes.push_back(benchref::MillisecondsSince(start));
        start = Clock::now();
        layeredSum = sessionRead(*session);
        layered.push_back(benchref::MillisecondsSince(start));
    }
    sqlite3_close(raw);
    // The fastest run is the one least disturbed by other work. A raw best of 40 ms against 50 ms
    // for the session would print a ratio of 1.25.
    const double rawBest = *std::min_element(rawTimes.begin(), rawTimes.end());
    const double layeredBest = *std::min_element(layered.begin(), layered.end());
    std::printf("read %d rows x 10 columns (best of %d): raw sqlite3_step loop %.1f ms, session cursor %.1f ms, "
                "ratio %.2f%s\n",
                rowCount, kReadRepeats, rawBest, layeredBest, layeredBest / rawBest,
                rawSum == layeredSum ? "" : " (CHECKSUMS DIFFER)");

    session->ExecuteNoRecords("create table Counter(Worker int primary key, Total int); "
                              "create table Journal(ID int identity(1,1), Worker int, Note varchar(20))");
    constexpr int kSessions = 8;
    // Each worker updates only the row with its own number, so the sessions compete for the
    // database and not for one counter.
    for (int w = 0; w < kSessions; ++w) session->ExecuteNoRecords("insert into Counter values(?, 0)", {TValue::Integer(w)});
    std::atomic<bool> stop{false};
    std::atomic<int64_t> transactions{0}, failures{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int w = 0; w < kSessions; ++w) {
        // w is captured by value because the loop goes on changing it; the rest is by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, w] {
            auto own = TSession::Open(connectionString("BenchDb"), instance);
            const TValue worker = TValue::Integer(w);
            // The flag is read only between transactions, so one already begun still runs to its
            // commit or rollback.
            while (!stop.load()) {
                try {
                    own->BeginTrans();
                    own->ExecuteNoRecords("update Counter set Total = Total + 1 where Worker = ?", {worker});
                    own->ExecuteNoRecords("insert into Journal(Worker, Note) values(?, 'short')", {worker});
                    own->CommitTrans();
                    ++transactions;
                } catch (const std::exception&) {
                    ++failures;
                    // The failure may have come before a transaction was open, hence the test. One
                    // left open would stand in the way of the next BeginTrans.
                    if (own->InTransaction()) own->RollbackTrans();
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(transactionSeconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Taken after the join, so the transactions that finished after the stop have their time
    // counted too.
    const double seconds = benchref::MillisecondsSince(start) / 1000.0;
    std::printf("%d sessions, short transactions (update + insert) at once: %.0f transactions/s (%lld in %.1f s, "
                "%lld failed)\n",
                kSessions, transactions.load() / seconds, static_cast<long long>(transactions.load()), seconds,
                static_cast<long long>(failures.load()));

    // Both tables have the same column names, so insertRows can send the same statement to either.
    session->ExecuteNoRecords("create table Sized(Name varchar(20), Note varchar(40), Code char(8), Wide nvarchar(10)); "
                              "create table Plain(Name text, Note text, Code text, Wide text)");
    std::vector<double> sized, plain;
    // Nothing is deleted between rounds: by the third, each table already holds the rows of two
    // earlier runs, equally many on both sides.
    for (int k = 0; k < kInsertRounds; ++k) {
        plain.push_back(insertRows(*session, "Plain"));
        sized.push_back(insertRows(*session, "Sized"));
    }
    const double sizedBest = *std::min_element(sized.begin(), sized.end());
    const double plainBest = *std::min_element(plain.begin(), plain.end());
    std::printf("insert %d rows x 4 text columns (best of %d): text columns %.1f ms, declared lengths %.1f ms, "
                "ratio %.2f\n",
                insertRowCount, kInsertRounds, plainBest, sizedBest, sizedBest / plainBest);

    std::vector<double> builtIn, server;
    uint64_t builtInCheck = 0, serverCheck = 0;
    for (int k = 0; k < kInsertRounds; ++k) {
        for (const bool own : {false, true}) {
            sqlite3* db = nullptr;
            const std::string file = folder + (own ? "/server-nocase.db" : "/sqlite-nocase.db");
            sqlite3_open(file.c_str(), &db);
            // A collation belongs to its connection, so it is registered on each new one, and
            // before textWork builds indexes whose order depends on it.
            if (own) RegisterCollation(db);
            (own ? server : builtIn).push_back(textWork(db, own ? serverCheck : builtInCheck));
            sqlite3_close(db);
        }
    }
    const double builtInBest = *std::min_element(builtIn.begin(), builtIn.end());
    const double serverBest = *std::min_element(server.begin(), server.end());
    std::printf("index, sort and group %d texts in NOCASE (best of %d): SQLite's NOCASE %.1f ms, the server's "
                "(ICU zh) %.1f ms, ratio %.2f\n",
                rowCount, kInsertRounds, builtInBest, serverBest, serverBest / builtInBest);

    session->ExecuteNoRecords("create table Amounts(Grp int, A money, B money, C money, D decimal(18, 2), "
                              "E decimal(12, 4)); "
                              "create table Floats(Grp int, A float, B float, C float, D float, E float)");
    fillAmounts(*session, "Amounts");
    fillAmounts(*session, "Floats");
    std::vector<double> exactTimes, floatTimes;
    int exactRows = 0, floatRows = 0;
    for (int k = 0; k < kReadRepeats; ++k) {
        floatTimes.push_back(sumAmounts(*session, "Floats", floatRows));
        exactTimes.push_back(sumAmounts(*session, "Amounts", exactRows));
    }
    const double exactBest = *std::min_element(exactTimes.begin(), exactTimes.end());
    const double floatBest = *std::min_element(floatTimes.begin(), floatTimes.end());
    std::printf("sum and group %d rows x 3 money + 2 decimal columns (best of %d): float columns %.1f ms, exact "
                "columns %.1f ms, ratio %.2f%s\n",
                rowCount, kReadRepeats, floatBest, exactBest, exactBest / floatBest,
                exactRows == floatRows ? "" : " (GROUP COUNTS DIFFER)");

    // The session goes before the instance it was opened on, and both before their folder is
    // removed. The workers' sessions ended with their threads.
    session.reset();
    instance.reset();
    std::error_code ec;
    // With an error code passed, a folder that cannot be removed neither throws nor changes the
    // exit code.
    std::filesystem::remove_all(folder, ec);
    // A run whose two sides disagree, or that got nothing done, is no measure.
    return rawSum == layeredSum && exactRows == floatRows && transactions.load() > 0 ? 0 : 1;
}
