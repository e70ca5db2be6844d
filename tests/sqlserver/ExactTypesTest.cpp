// Money, decimals and integers as SQL Server keeps and computes them: exact storage, SQL
// Server's result types and precision rules, its overflow errors, and text as it compares it.
#include <sqlite3.h>

#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

vcl::TDecimal Dec(const char* text)
{
    vcl::TDecimal d;
    EXPECT_TRUE(vcl::TDecimal::TryParse(text, d)) << text;
    return d;
}

class ExactTypesTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
    }

    void Exec(const std::string& sql, std::vector<TValue> params = {}) { session_->ExecuteNoRecords(sql, std::move(params)); }

    // The first row of a query, values as text, and the first column's type.
    struct TResult {
        std::vector<std::string> row;
        TColumn column;
    };
    TResult First(const std::string& sql, std::vector<TValue> params = {})
    {
        TResult result;
        TCursor cursor = session_->Execute(sql, std::move(params));
        while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
        if (cursor.AtEnd()) {
            ADD_FAILURE() << "no rowset: " << sql;
            return result;
        }
        result.column = cursor.Columns().at(0);
        if (cursor.Next())
            for (int c = 0; c < cursor.ColumnCount(); ++c) {
                TValue v = cursor.Value(c);
                result.row.push_back(v.IsNull() ? "NULL" : v.ToText());
            }
        return result;
    }

    // count rows of value into a one-column table of type.
    void Fill(const std::string& table, const std::string& type, const std::string& value, int count)
    {
        Exec("create table " + table + " (V " + type + ")");
        std::string values;
        for (int i = 0; i < count; ++i) values += std::string(i ? "," : "") + "(" + value + ")";
        Exec("insert into " + table + " values " + values);
    }

    std::unique_ptr<TSession> session_;
};

// The statements that gave wrong answers when money and decimals were binary floating point
// and a result column took its type from its first row.
TEST_F(ExactTypesTest, GivesSqlServersAnswersWhereFloatingPointDrifted)
{
    Exec("create table Pay (ID int primary key, M money, D decimal(18, 2), Q int)");
    Exec("insert into Pay values (1, 0.1, 0.10, 3), (2, 0.2, 0.20, 2)");
    struct Case {
        const char* sql;
        std::vector<std::string> row;
        F type;
        int precision, scale;
    };
    const Case cases[] = {
        {"select sum(M), case when sum(M) = 0.3 then 1 else 0 end from Pay", {"0.3000", "1"}, F::ftCurrency, 19, 4},
        {"select sum(D), case when sum(D) = 0.3 then 1 else 0 end from Pay", {"0.30", "1"}, F::ftBCD, 38, 2},
        {"select count(*) from Pay a join Pay b on a.ID < b.ID where a.M + b.M = 0.3", {"1"}, F::ftInteger, 0, 0},
        {"select M * 3 from Pay where ID = 1", {"0.3000"}, F::ftCurrency, 19, 4},
        {"select M + M from Pay where ID = 1", {"0.2000"}, F::ftCurrency, 19, 4},
        {"select -M from Pay where ID = 2", {"-0.2000"}, F::ftCurrency, 19, 4},
    };
    for (const Case& c : cases) {
        const TResult r = First(c.sql);
        EXPECT_EQ(r.row, c.row) << c.sql;
        EXPECT_EQ(r.column.type, c.type) << c.sql;
        EXPECT_EQ(r.column.precision, c.precision) << c.sql;
        EXPECT_EQ(r.column.scale, c.scale) << c.sql;
    }
}

TEST_F(ExactTypesTest, SumsThousandsOfRowsExactly)
{
    Fill("Cents", "money", "0.01", 1000);
    Fill("Big", "money", "12345678.91", 1000);
    Fill("Dec", "decimal(18, 2)", "12345678.91", 1000);
    EXPECT_EQ(First("select sum(V) from Cents").row, (std::vector<std::string>{"10.0000"}));
    EXPECT_EQ(First("select sum(V) from Big").row, (std::vector<std::string>{"12345678910.0000"}));
    EXPECT_EQ(First("select sum(V), avg(V) from Dec").row,
              (std::vector<std::string>{"12345678910.00", "12345678.910000"}));
}

// A connection keeps what it made of its statements; another connection's change of a table
// they name, made, dropped or made again, is seen at once, and statements naming no table
// keep their types throughout.
TEST_F(ExactTypesTest, FollowsTablesThatOtherConnectionsMakeAndChange)
{
    std::unique_ptr<TSession> other = Connect();
    const std::string named = "select V / 2 as X from Later", bare = "select 7 / 2 as X, 0.1 * 3 as Y";
    const std::vector<std::string> bareRow{"3", "0.3"};
    EXPECT_EQ(First(bare).row, bareRow);
    EXPECT_FALSE(ErrorOf([&] { First(named); }).empty());
    other->ExecuteNoRecords("create table Later (V money)");
    other->ExecuteNoRecords("insert into Later values (7)");
    TResult money = First(named);
    EXPECT_EQ(money.row, (std::vector<std::string>{"3.5000"}));
    EXPECT_EQ(money.column.type, F::ftCurrency);
    EXPECT_EQ(First(bare).row, bareRow);
    other->ExecuteNoRecords("drop table Later");
    other->ExecuteNoRecords("create table Later (V int)");
    other->ExecuteNoRecords("insert into Later values (7)");
    TResult integer = First(named);
    EXPECT_EQ(integer.row, (std::vector<std::string>{"3"}));
    EXPECT_EQ(integer.column.type, F::ftInteger);
    EXPECT_EQ(First(bare).row, bareRow);
}

TEST_F(ExactTypesTest, DividesAsSqlServerTypesTheOperands)
{
    Exec("create table Unit (ID int primary key, M money, D decimal(18, 2), Q int)");
    Exec("insert into Unit values (1, 100, 7.00, 3), (2, 7, 100.50, 2)");
    struct Case {
        const char* sql;
        std::vector<std::string> rows;
        F type;
        int precision, scale;
    };
    const Case cases[] = {
        {"select M / Q from Unit order by ID", {"33.3333", "3.5000"}, F::ftCurrency, 19, 4},
        {"select D / Q from Unit order by ID", {"2.3333333333333", "50.2500000000000"}, F::ftBCD, 29, 13},
        {"select D / 3 from Unit order by ID", {"2.333333", "33.500000"}, F::ftBCD, 22, 6},
        {"select Q / 2 from Unit order by ID", {"1", "1"}, F::ftInteger, 0, 0},
        {"select D * D from Unit order by ID", {"49.0000", "10100.2500"}, F::ftBCD, 37, 4},
        {"select M + D from Unit order by ID", {"107.0000", "107.5000"}, F::ftBCD, 21, 4},
    };
    for (const Case& c : cases) {
        TCursor cursor = session_->Execute(c.sql);
        std::vector<std::string> rows;
        while (cursor.Next()) rows.push_back(cursor.Value(0).ToText());
        EXPECT_EQ(rows, c.rows) << c.sql;
        const TColumn& column = cursor.Columns().at(0);
        EXPECT_EQ(column.type, c.type) << c.sql;
        EXPECT_EQ(column.precision, c.precision) << c.sql;
        EXPECT_EQ(column.scale, c.scale) << c.sql;
    }
    Exec("update Unit set M = M / Q");
    EXPECT_EQ(First("select M from Unit where ID = 2").row, (std::vector<std::string>{"3.5000"}));
    EXPECT_EQ(ErrorOf([&] { First("select M / 0 from Unit"); }), "Divide by zero error encountered.");
}

// Money's whole range, smallmoney's and a decimal's: literals and parameters of every kind
// go in and come out exactly, one unit past the edge fails with SQL Server's text.
TEST_F(ExactTypesTest, KeepsTheRangeEdgesExactly)
{
    Exec("create table Edge (ID int primary key, M money, S smallmoney, D decimal(18, 4))");
    const char* money[] = {"922337203685477.5807", "-922337203685477.5808", "922337203685.4775",
                           "9223372036854.5807", "92233720368547.5807", "0.0001"};
    int id = 0;
    for (const char* v : money) {
        Exec("insert into Edge (ID, M) values (" + std::to_string(++id) + ", " + v + ")");
        Exec("insert into Edge (ID, M) values (?, ?)", {TValue::Integer(++id), TValue::Decimal(Dec(v))});
        Exec("insert into Edge (ID, M) values (?, ?)", {TValue::Integer(++id), TValue::Text(v)});
        for (int k = id - 2; k <= id; ++k)
            EXPECT_EQ(First("select M from Edge where ID = " + std::to_string(k)).row, (std::vector<std::string>{v}));
        EXPECT_EQ(First("select count(*) from Edge where M = " + std::string(v)).row,
                  (std::vector<std::string>{"3"}))
            << v;
    }
    Exec("insert into Edge (ID, S, D) values (100, 214748.3647, 99999999999999.9999), (101, -214748.3648, "
         "-99999999999999.9999)");
    EXPECT_EQ(First("select S, D from Edge where ID = 100").row,
              (std::vector<std::string>{"214748.3647", "99999999999999.9999"}));
    EXPECT_EQ(First("select S, D from Edge where ID = 101").row,
              (std::vector<std::string>{"-214748.3648", "-99999999999999.9999"}));
    EXPECT_EQ(First("select M from Edge where ID = 1", {}).row[0], "922337203685477.5807");
    // Past the edges: nothing is stored.
    const std::string money1 = "Arithmetic overflow error converting numeric to data type money.";
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, M) values (200, 922337203685477.5808)"); }), money1);
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, M) values (200, ?)", {TValue::Text("922337203685477.5808")}); }),
              money1);
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, S) values (200, 214748.3648)"); }),
              "Arithmetic overflow error converting numeric to data type smallmoney.");
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, D) values (200, 100000000000000)"); }),
              "Arithmetic overflow error converting numeric to data type numeric.");
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, D) values (200, ?)", {TValue::Integer(100000000000000)}); }),
              "Arithmetic overflow error converting numeric to data type numeric.");
    EXPECT_EQ(ErrorOf([&] { First("select M + M from Edge where ID = 1"); }),
              "Arithmetic overflow error converting expression to data type money.");
    EXPECT_EQ(First("select count(*) from Edge where ID = 200").row, (std::vector<std::string>{"0"}));
    // decimal(38, s) keeps up to a 64-bit count of units; beyond, it refuses rather than changes a value.
    Exec("create table Wide (D decimal(38, 2))");
    Exec("insert into Wide values (92233720368547758.07), (-92233720368547758.08)");
    EXPECT_EQ(Query(*session_, "select D from Wide order by D"),
              (Rows{{"-92233720368547758.08"}, {"92233720368547758.07"}}));
    EXPECT_NE(ErrorOf([&] { Exec("insert into Wide values (92233720368547758.08)"); }).find("cannot be kept exactly"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { First("select D + D from Wide"); }).find("cannot be kept exactly"),
              std::string::npos);
    Exec("insert into Wide values (1)");
    EXPECT_NE(ErrorOf([&] { First("select sum(D) from Wide where D > 0"); }).find("cannot be kept exactly"),
              std::string::npos);
    // Values round to the column's scale as SQL Server rounds (half away from zero).
    Exec("insert into Edge (ID, M, D) values (300, 1.23455, -1.23455)");
    EXPECT_EQ(First("select M, D from Edge where ID = 300").row, (std::vector<std::string>{"1.2346", "-1.2346"}));
    Exec("update Edge set M = ? where ID = 300", {TValue::Float(0.1)});
    EXPECT_EQ(First("select M from Edge where ID = 300").row, (std::vector<std::string>{"0.1000"}));
}

TEST_F(ExactTypesTest, ComparesExactValuesWithEachOtherIntegersAndLiterals)
{
    Exec("create table Cmp (ID int primary key, M money, D decimal(10, 2), I int, F float)");
    Exec("insert into Cmp values (1, 1, 1.00, 1, 1.0), (2, 0.25, 0.25, 0, 0.25), (3, NULL, NULL, NULL, NULL)");
    struct Case {
        const char* where;
        const char* ids;
    };
    const Case cases[] = {
        {"M = I", "1"},          {"M = D", "1,2"},           {"D = 0.250", "2"},      {"M > 0.2", "1,2"},
        {"M between 0.1 and 0.25", "2"}, {"D in (1, 0.5)", "1"}, {"M = F", "1,2"},   {"M = '0.25'", "2"},
        {"M = ?", "2"},          {"M is null", "3"},         {"M <> 1", "2"},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("select ID from Cmp where ") + c.where + " order by ID";
        std::vector<TValue> params;
        if (std::string(c.where).find('?') != std::string::npos) params.push_back(TValue::Decimal(Dec("0.25")));
        TCursor cursor = session_->Execute(sql, params);
        std::string ids;
        while (cursor.Next()) ids += (ids.empty() ? "" : ",") + cursor.Value(0).ToText();
        EXPECT_EQ(ids, c.ids) << c.where;
    }
}

// A resolver finds the row it read by ROUND(column, s) = ROUND(?, s): the parameter rounds
// exactly at the column's scale, never through a double (which changed the 17th digit and
// pushed the edges of money past 64 bits).
TEST_F(ExactTypesTest, RoundsParametersExactlyWhereTheyMeetExactColumns)
{
    Exec("create table Rnd (ID int primary key, M money, D decimal(38, 10))");
    Exec("insert into Rnd values (1, 922337203685477.5807, 99999999.9999999999), "
         "(2, -922337203685477.5808, -99999999.9999999999), (3, 9223372036854.5807, 0.0000000001), "
         "(4, 1.2346, 1.2345678901)");
    struct Case {
        int id;
        const char* m;
        const char* d;
        int digits;
    };
    const Case cases[] = {
        {1, "922337203685477.5807", "99999999.9999999999", 4},
        {2, "-922337203685477.5808", "-99999999.9999999999", 4},
        {3, "9223372036854.5807", "0.0000000001", 4},
        {4, "1.2349", "1.2345678949", 2},  // equal once both sides are rounded
    };
    for (const Case& c : cases)
        for (bool asText : {false, true}) {
            auto value = [&](const char* v) { return asText ? TValue::Text(v) : TValue::Decimal(Dec(v)); };
            const std::string n = std::to_string(c.digits);
            const std::string sql = "select ID from Rnd where round(M, " + n + ") = round(?, " + n +
                                    ") and round(D, " + n + ") = round(?, " + n + ") and ID = " + std::to_string(c.id);
            EXPECT_EQ(First(sql, {value(c.m), value(c.d)}).row, (std::vector<std::string>{std::to_string(c.id)}))
                << c.m << (asText ? " as text" : " as decimal");
        }
    // A value that differs in its last digit finds nothing.
    EXPECT_TRUE(First("select ID from Rnd where round(M, 4) = round(?, 4)", {TValue::Text("9223372036854.5806")})
                    .row.empty());
}

TEST_F(ExactTypesTest, GivesAggregatesAndFunctionsSqlServersTypes)
{
    Exec("create table Agg (M money, D decimal(12, 2), I int, S smallmoney)");
    Exec("insert into Agg values (1.5, 1.25, 1, 1), (2.5, 2.50, 2, 2), (NULL, NULL, NULL, NULL)");
    struct Case {
        const char* expr;
        const char* value;
        F type;
        int precision, scale;
    };
    const Case cases[] = {
        {"sum(M)", "4.0000", F::ftCurrency, 19, 4},
        {"sum(S)", "3.0000", F::ftCurrency, 19, 4},
        {"sum(D)", "3.75", F::ftBCD, 38, 2},
        {"avg(D)", "1.875000", F::ftBCD, 38, 6},
        {"avg(M)", "2.0000", F::ftCurrency, 19, 4},
        {"avg(I)", "1", F::ftInteger, 0, 0},
        {"min(D)", "1.25", F::ftBCD, 12, 2},
        {"max(M)", "2.5000", F::ftCurrency, 19, 4},
        {"cast(max(D) as money)", "2.5000", F::ftCurrency, 19, 4},
        {"convert(decimal(5, 1), max(D))", "2.5", F::ftBCD, 5, 1},
        {"cast(1.005 as decimal(4, 2))", "1.01", F::ftBCD, 4, 2},
        {"round(max(D), 1)", "2.50", F::ftBCD, 12, 2},
        {"round(min(D), 1)", "1.30", F::ftBCD, 12, 2},
        {"abs(-min(M))", "1.5000", F::ftCurrency, 19, 4},
        {"isnull(sum(case when I > 5 then M end), 0)", "0.0000", F::ftCurrency, 19, 4},
        {"coalesce(sum(case when I > 5 then D end), 1)", "1.00", F::ftBCD, 38, 2},
        {"max(case when I = 1 then M else D end)", "2.5000", F::ftBCD, 19, 4},
        {"cast(max(M) as float)", "2.5", F::ftFloat, 0, 0},
        {"cast(max(M) as varchar(20))", "2.5000", F::ftString, 0, 0},
        {"sum(M) + NULL", "NULL", F::ftCurrency, 19, 4},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("select ") + c.expr + " from Agg";
        const TResult r = First(sql);
        EXPECT_EQ(r.row, (std::vector<std::string>{c.value})) << c.expr;
        EXPECT_EQ(r.column.type, c.type) << c.expr;
        EXPECT_EQ(r.column.precision, c.precision) << c.expr;
        EXPECT_EQ(r.column.scale, c.scale) << c.expr;
    }
    EXPECT_EQ(First("select sum(M) from Agg where I > 5").row, (std::vector<std::string>{"NULL"}));
}

TEST_F(ExactTypesTest, KeepsIntegerRangesAndConcatenatesText)
{
    Exec("create table Ints (I int, S smallint, T tinyint, N varchar(10))");
    const struct {
        const char* sql;
        const char* error;
    } refused[] = {
        {"insert into Ints (I) values (3000000000)", "Arithmetic overflow error converting expression to data type int."},
        {"insert into Ints (S) values (70000)", "Arithmetic overflow error for data type smallint, value = 70000."},
        {"insert into Ints (T) values (-1)", "Arithmetic overflow error for data type tinyint, value = -1."},
        {"select 2147483647 + 1", "Arithmetic overflow error converting expression to data type int."},
    };
    for (const auto& c : refused) EXPECT_EQ(ErrorOf([&] { Exec(c.sql); }), c.error) << c.sql;
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Ints (S) values (?)", {TValue::Integer(70000)}); }),
              "Arithmetic overflow error for data type smallint, value = 70000.");
    EXPECT_EQ(First("select count(*) from Ints").row, (std::vector<std::string>{"0"}));
    Exec("insert into Ints values (2147483647, -32768, 255, 'abc')");
    EXPECT_EQ(First("select I, S, T from Ints").row, (std::vector<std::string>{"2147483647", "-32768", "255"}));
    EXPECT_EQ(First("select 'abc' + 'def'").row, (std::vector<std::string>{"abcdef"}));
    EXPECT_EQ(First("select N + 'x', N + NULL from Ints").row, (std::vector<std::string>{"abcx", "NULL"}));
    EXPECT_EQ(First("select case when 'AB' = 'ab' then 1 else 0 end, case when ? = 'ab' then 1 else 0 end",
                    {TValue::Text("AB")})
                  .row,
              (std::vector<std::string>{"1", "1"}));
}

// A database written when money and decimals were stored as SQLite numbers (doubles, and
// integers for whole values) is brought to the exact form when it is attached.
TEST_F(ExactTypesTest, ConvertsADatabaseWrittenBeforeWhenItIsAttached)
{
    const std::string file = folder_ + "/Old.mdf";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table Ledger (ID integer, Amount money, Rate decimal(12,2), Note varchar(10));"
                           "insert into Ledger values (1, 12.5, 7, 'a'), (2, 3, 0.1, 'b'), (3, NULL, 12345678.91, 'c')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    Exec("exec sp_attach_single_file_db 'Old', '" + file + "'");
    auto old = Connect("Old");
    TCursor cursor = old->Execute("select Amount, Rate, Amount / 2 from Ledger order by ID");
    Rows rows = ReadAll(cursor);
    EXPECT_EQ(rows, (Rows{{"12.5000", "7.00", "6.2500"}, {"3.0000", "0.10", "1.5000"}, {"NULL", "12345678.91", "NULL"}}));
    auto again = Connect("Old");
    EXPECT_EQ(Query(*again, "select sum(Amount), sum(Rate) from Ledger"), (Rows{{"15.5000", "12345686.01"}}))
        << "converted once";
}

}  // namespace
