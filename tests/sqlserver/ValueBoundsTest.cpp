// The longest value a statement may make or store, and a command's time-out that holds inside a
// single row however much its functions build.
#include <chrono>
#include <string>
#include <vector>

#include "platform/sqlserver/SqlEngine.h"
#include "platform/sqlserver/SqlMemory.h"
#include "tests/sqlserver/SqlFixture.h"
#include "tests/transport/Loopback.h"

namespace {

using namespace sqltest;

// A text of 10^levels 'x' made by nested REPLACE, each level ten times the one inside.
std::string Tenfold(int levels)
{
    std::string sql = "'xxxxxxxxxx'";
    for (int k = 1; k < levels; ++k) sql = "replace(" + sql + ", 'x', 'xxxxxxxxxx')";
    return sql;
}

std::string Quoted(size_t length, char c = 'x') { return "'" + std::string(length, c) + "'"; }

class ValueBoundsTest : public SqlFixture {};

}  // namespace

TEST(ValueBounds, SqliteAllocatesThroughTheBoundedAllocator) { EXPECT_TRUE(sqlserver::memory::Installed()); }

// With the bound at 1 MiB: every way a statement makes, binds or stores a longer value fails with
// SQL Server's text for a value past its bound (a parameter that SQLite refuses to bind ran as
// null before); a value a little under the bound is served whole, and stored (the bound holds
// for a table's row too, with its other columns).
TEST_F(ValueBoundsTest, AValuePastTheBoundFailsAndOneAtItIsServed)
{
    constexpr size_t kBound = 1 << 20;
    loopback::Setting bound("MW_SQL_MAX_VALUE_BYTES", std::to_string(kBound).c_str());
    auto session = Connect();
    session->ExecuteNoRecords("create table Notes (Id int primary key, Body text, Data image)");
    struct Case {
        std::string sql;
        std::vector<TValue> params;
    };
    const std::string half = Quoted(kBound / 2 + 1);
    const Case cases[] = {
        {"select " + Quoted(kBound + 1), {}},
        {"select substring(" + Tenfold(7) + ", 1, 5)", {}},
        {"select substring(" + half + " + " + half + ", 1, 5)", {}},
        {"select substring(X + X, 1, 5) from (select " + half + " as X) d", {}},
        {"select substring(upper(?), 1, 5)", {TValue::Text(std::string(kBound + 1, 'p'))}},
        {"insert into Notes (Id, Body) values (1, ?)", {TValue::Text(std::string(kBound + 1, 'p'))}},
        {"insert into Notes (Id, Data) values (2, ?)", {TValue::Blob(std::string(kBound + 1, '\1'))}},
        {"insert into Notes (Id, Body) values (3, " + half + " + " + half + ")", {}},
    };
    const std::string tooLong = texts::ValueTooLong(kBound);
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { Query(*session, c.sql, c.params); }), tooLong) << c.sql.substr(0, 60);
    }
    EXPECT_EQ(Query(*session, "select count(*) from Notes"), (Rows{{"0"}}));
    const std::string underBound(kBound - 64, 'y');
    EXPECT_EQ(Query(*session, "select substring(" + Quoted(kBound - 64) + " + 'yz', ?, 3)",
                    {TValue::Integer(kBound - 64)}),
              (Rows{{"xyz"}}));
    session->ExecuteNoRecords("insert into Notes (Id, Body) values (4, ?)", {TValue::Text(underBound)});
    EXPECT_EQ(Query(*session, "select Body from Notes where Id = 4"), (Rows{{underBound}}));
}

// One row whose expressions copy a 100 MB text two hundred times under a 1 s time-out: SQLite
// looks at the time-out only between its steps, and the row is one step, which ran to its end
// (half a minute) before the time-out was told; the time-out now ends the command soon after it
// has passed, with its own text.
TEST_F(ValueBoundsTest, ARowThatBuildsPastTheTimeOutIsStoppedByIt)
{
    // The row's copies pass the statement's own bound in about a second too: lifted, so that the
    // time-out is the one limit this row meets, however fast the machine runs it.
    loopback::Setting unbounded("MW_SQL_MAX_STATEMENT_BYTES", "0");
    auto session = Connect();
    session->SetCommandTimeout(1);
    std::string sql = "select ";
    for (int k = 0; k < 200; ++k) sql += (k ? " + " : "") + std::string("substring(X + 'a', ") + std::to_string(k + 1) + ", 1)";
    sql += " from (select " + Tenfold(8) + " as X) d";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { Query(*session, sql); }), texts::QueryTimeout);
    // A guard against the half minute the row takes to the end, not a speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(Query(*session, "select 1"), (Rows{{"1"}}));
}

// With one statement's large blocks bounded at 16 MiB: a statement whose values pass it together
// fails with SQL Server's text for insufficient memory, whether it builds them for its first row
// or for a later one, and gives back what it held; a statement of one 4 MB value, and the next
// statements, are served.
TEST_F(ValueBoundsTest, OneStatementsLargeBlocksStayWithinItsBound)
{
    loopback::Setting bound("MW_SQL_MAX_STATEMENT_BYTES", "16777216");
    auto session = Connect();
    const std::string four = "replace(replace(" + Tenfold(6) + ", 'x', 'xx'), 'x', 'xx')";  // 4 MB
    std::string five = "select ";
    for (int k = 0; k < 5; ++k) five += (k ? ", " : "") + four + " as C" + std::to_string(k);
    const std::string later = "select case when n = 2 then " + four + " + " + four + " + " + four + " + " + four +
                              " + " + four + " else 'a' end as V from (select 1 as n union all select 2 as n) d";
    for (const std::string& sql : {five, later})
        EXPECT_EQ(ErrorOf([&] { Query(*session, sql); }), texts::OutOfMemory) << sql.substr(0, 60);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Query(*session, "select substring(" + four + ", 3999999, 5) as V"), (Rows{{"xx"}}));
    EXPECT_EQ(Query(*session, "select count(*) from (select 1 as n union all select 2 as n) d"), (Rows{{"2"}}));
}
