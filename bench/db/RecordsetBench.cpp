// Persisted-rowset speed and recordset memory, measured side by side in one run:
//   - save + load of 100,000 rows x 10 mixed columns in the binary form and in the XML form,
//     against reading the same rows from an SQLite table with a plain sqlite3_step loop
//     (target: the binary round trip at most 1.5 x the loop; the XML form is reported);
//   - the memory of a loaded recordset against the raw size of its values (target: at most
//     3 x).
// Usage: db_bench [rows, 100,000 unless given]
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/DateUtils.h"
#include "platform/db/Recordset.h"

using namespace vcl;

namespace {

// Main sets this before makeRows reads it, and never below 1, so the ratios printed at the end do
// not divide by a raw size of zero.
int rowCount = 100000;  // the first argument
constexpr int kRuns = 5;

// One row in plain C++ values, the common source for the SQLite table, the recordset and the raw
// size. Money stays in scaled integers so that filling the recordset needs no floating point: a
// price of 125 is 0.0125, an amount of 3 is 0.03.
struct Row {
    int32_t id;
    std::string code;
    std::string name;
    int32_t qty;
    int64_t big;
    int64_t price;  // ten-thousandths
    int64_t amount; // hundredths
    double rate;
    double made;
    bool flag;
};

// Values depend on the row index alone, so runs with the same row count measure the same data. The
// first row gets id 1, code C100000, price 0 and a true flag.
std::vector<Row> makeRows()
{
    static const char* const kNames[] = {"北京客户", "上海分公司", "广州办事处", "深圳", "杭州商贸有限公司"};
    std::vector<Row> rows;
    rows.reserve(rowCount);
    const double base = EncodeDate(2020, 1, 1).Val;
    for (int i = 0; i < rowCount; ++i) {
        Row r;
        r.id = i + 1;
        r.code = "C" + std::to_string(100000 + i);
        r.name = std::string(kNames[i % 5]) + std::to_string(i % 97);
        r.qty = (i * 7) % 1000;
        r.big = 1234567890123LL + i;
        r.price = (i % 5000) * 125;
        r.amount = i * 3LL;
        r.rate = i / 7.0;
        // A date value counts days, so i / 1440.0 moves each row one minute on from the one
        // before.
        r.made = base + i / 1440.0;
        r.flag = i % 3 == 0;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Counts text by its bytes, without terminators or length fields, and the other columns at fixed
// widths that come to 49 bytes a row. A row with a 7-byte code and a 13-byte name therefore adds
// 69.
size_t rawSize(const std::vector<Row>& rows)
{
    size_t n = 0;
    for (const Row& r : rows) n += 4 + r.code.size() + r.name.size() + 4 + 8 + 8 + 8 + 8 + 8 + 1;
    return n;
}

// The column order here, the indexes passed to the appender and the column order of the SQLite
// table must stay in step, or the two sides no longer hold the same rows.
RecordsetPtr makeRecordset(const std::vector<Row>& rows)
{
    std::vector<TColumnInfo> cols = {
        {"ID", ftInteger},     {"Code", ftString, 20}, {"Name", ftWideString, 40}, {"Qty", ftInteger},
        {"Big", ftLargeint},   {"Price", ftCurrency},  {"Amount", ftBCD},          {"Rate", ftFloat},
        {"Made", ftDateTime},  {"Flag", ftBoolean},
    };
    // Index 6 is Amount. Its scale of 2 matches both the hundredths in Row and the scale given to
    // TBcd below.
    cols[6].Precision = 18;
    cols[6].Scale = 2;
    RecordsetPtr rs = Recordset::Create(cols);
    TRowAppender a(*rs);
    for (const Row& r : rows) {
        a.BeginRow();
        a.SetInt32(0, r.id);
        a.SetText(1, r.code);
        a.SetText(2, r.name);
        a.SetInt32(3, r.qty);
        a.SetInt64(4, r.big);
        a.SetCurrency(5, Currency{r.price});
        a.SetBcd(6, TBcd{r.amount, 2});
        a.SetDouble(7, r.rate);
        a.SetDouble(8, r.made);
        a.SetBoolean(9, r.flag);
        a.EndRow();
    }
    return rs;
}

// Takes the three codes that mean success for open, exec, prepare or step. Any other code prints
// SQLite's message and ends the process with status 1, so callers go on without testing anything.
void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void makeSqliteTable(const std::string& file, const std::vector<Row>& rows)
{
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open");
    check(sqlite3_exec(db,
                       "create table t(id integer, code varchar(20), name nvarchar(40), qty integer, big bigint, "
                       "price money, amount decimal(18,2), rate float, made datetime, flag bit)",
                       nullptr, nullptr, nullptr),
          db, "create");
    // One transaction around all the inserts; otherwise SQLite would commit each row by itself and
    // the filling would take far longer.
    check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "insert into t values(?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr), db, "prepare");
    for (const Row& r : rows) {
        sqlite3_bind_int(st, 1, r.id);
        // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, which holds because
        // rows outlives the statement.
        sqlite3_bind_text(st, 2, r.code.data(), static_cast<int>(r.code.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
        sqlite3_bind_int(st, 4, r.qty);
        sqlite3_bind_int64(st, 5, r.big);
        // The scaled integers become real amounts here: 125 / 10000.0 is stored as 0.0125.
        sqlite3_bind_double(st, 6, r.price / 10000.0);
        sqlite3_bind_double(st, 7, r.amount / 100.0);
        sqlite3_bind_double(st, 8, r.rate);
        const std::string made = FormatDateTime("yyyy-mm-dd hh:nn:ss", r.made);
        // The string ends with this pass of the loop while the binding stays on the statement, so
        // SQLite is told to take its own copy.
        sqlite3_bind_text(st, 9, made.data(), static_cast<int>(made.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 10, r.flag);
        check(sqlite3_step(st), db, "insert");
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// Reads every row and every column with the step loop; gives a checksum so nothing is
// optimised away.
int64_t readSqlite(const std::string& file)
{
    // Opening, preparing and closing fall inside the timed call, so every run starts with an empty
    // connection cache.
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "select * from t", -1, &st, nullptr), db, "prepare");
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_int(st, 0);
        // Asking for the text as well as its length makes the loop fetch the string itself; a
        // non-null pointer adds 1 to the sum.
        sum += sqlite3_column_bytes(st, 1) + (sqlite3_column_text(st, 1) ? 1 : 0);
        sum += sqlite3_column_bytes(st, 2) + (sqlite3_column_text(st, 2) ? 1 : 0);
        sum += sqlite3_column_int(st, 3);
        sum += sqlite3_column_int64(st, 4);
        sum += static_cast<int64_t>(sqlite3_column_double(st, 5));
        sum += static_cast<int64_t>(sqlite3_column_double(st, 6));
        sum += static_cast<int64_t>(sqlite3_column_double(st, 7));
        sum += sqlite3_column_bytes(st, 8) + (sqlite3_column_text(st, 8) ? 1 : 0);
        sum += sqlite3_column_int(st, 9);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return sum;
}

// Keeps the fastest of kRuns calls, since other work on the machine can only lengthen a run.
double bestMs(const std::function<void()>& f)
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// Large blocks are mapped outside the malloc arenas and are missing from uordblks; hblkhd adds
// them.
size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv)
{
    rowCount = std::max(1, argc > 1 ? std::atoi(argv[1]) : 100000);
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/mwdb-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string dbFile = dir + "/ref.db", binFile = dir + "/rows.adtg", xmlFile = dir + "/rows.xml";

    const std::vector<Row> rows = makeRows();
    makeSqliteTable(dbFile, rows);
    RecordsetPtr rs = makeRecordset(rows);

    int64_t sink = 0;
    const double sqliteMs = bestMs([&] { sink += readSqlite(dbFile); });
    // Each run overwrites the file and then loads it back. The file of the last run stays on disk
    // for the memory measurement and the size printed below.
    const double binaryMs = bestMs([&] {
        rs->SaveToFile(binFile, pfADTG);
        sink += Recordset::LoadFromFile(binFile)->RecordCount();
    });
    const double xmlMs = bestMs([&] {
        rs->SaveToFile(xmlFile, pfXML);
        sink += Recordset::LoadFromFile(xmlFile)->RecordCount();
    });

    const size_t raw = rawSize(rows);
    ReleaseSpareMemory();  // the load below must pay for its own memory
    malloc_trim(0);
    // The source rows and the first recordset are still alive and count in this baseline, so the
    // difference taken after the load is the growth from the loaded recordset.
    const size_t before = heapInUse();
    RecordsetPtr loaded = Recordset::LoadFromFile(binFile);
    const size_t heap = heapInUse() - before;
    const size_t counted = loaded->MemoryUsage();

    std::printf("rows: %d x %d columns (checksum %lld)\n", rowCount, loaded->FieldCount(), static_cast<long long>(sink));
    std::printf("sqlite3_step loop over the same rows:  %8.2f ms\n", sqliteMs);
    std::printf("binary form save + load:              %8.2f ms  ratio %.2f (target <= 1.50)  file %zu bytes\n",
                binaryMs, binaryMs / sqliteMs, static_cast<size_t>(std::filesystem::file_size(binFile)));
    std::printf("XML form save + load:                 %8.2f ms  ratio %.2f (reported)        file %zu bytes\n", xmlMs,
                xmlMs / sqliteMs, static_cast<size_t>(std::filesystem::file_size(xmlFile)));
    std::printf("raw value bytes:                      %8zu\n", raw);
    std::printf("loaded recordset, heap growth:        %8zu  ratio %.2f (target <= 3.00)\n", heap,
                static_cast<double>(heap) / raw);
    std::printf("loaded recordset, counted by itself:  %8zu  ratio %.2f\n", counted, static_cast<double>(counted) / raw);

    // Comes after the printing above, which still reads the sizes of both files.
    std::filesystem::remove_all(dir);
    // Only the binary round trip and the heap growth decide the verdict. With a loop of 50 ms, a
    // round trip of 75 ms gives 1.5 and still passes.
    const bool ok = binaryMs / sqliteMs <= 1.5 && static_cast<double>(heap) / raw <= 3.0;
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return 0;
}
