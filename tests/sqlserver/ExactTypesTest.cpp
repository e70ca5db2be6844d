// Money, decimals and integers as SQL Server keeps and computes them: exact storage, SQL
// Server's result types and precision rules, its overflow errors, and text as it compares it.
#include <sqlite3.h>

#include <span>

#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

// Turns literal text into the exact decimal that tests bind as a parameter, so that no double
// stands between the digits written and the value sent. Text that does not parse is recorded as a
// failure naming it, but the expectation is not fatal: the test goes on with whatever TryParse
// left in d.
vcl::TDecimal Dec(const char* text)
{
    vcl::TDecimal d;
    EXPECT_TRUE(vcl::TDecimal::TryParse(text, d)) << text;
    return d;
}

// Each test gets its own fixture object and one session of its own, makes its tables there, and
// compares values as text, because text shows every digit and the scale: 0.3 and 0.3000 differ
// here. First serves statements where one row matters, ExpectColumns tables of one-column
// statements, and Exec those whose rows do not matter.
class ExactTypesTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
    }

    // Runs a statement for its effect or for its error. It may be a SELECT too: ExecuteNoRecords
    // has to compute the rows far enough to raise their errors, which the integer range test
    // relies on with select 2147483647 + 1.
    void Exec(const std::string& sql, std::vector<TValue> params = {}) { session_->ExecuteNoRecords(sql, std::move(params)); }

    // The first row of a query, values as text, and the first column's type.
    struct TResult {
        // Empty when the statement gives no row, which some tests check for. A SQL NULL stands
        // here as the text NULL, so a varchar holding those four letters would look the same.
        std::vector<std::string> row;
        TColumn column;
    };
    // Steps over results that are not rowsets, then reads the column type and one row. Errors are
    // not caught, so a caller can wrap the call in ErrorOf to get the message of a statement that
    // must fail.
    TResult First(const std::string& sql, std::vector<TValue> params = {})
    {
        TResult result;
        TCursor cursor = session_->Execute(sql, std::move(params));
        while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
        // A statement without a rowset fails the test here and still returns, with an empty row
        // and a default column. A statement expected to raise an error, such as a refused insert
        // passed to First, is therefore reported even when it quietly succeeds.
        if (cursor.AtEnd()) {
            ADD_FAILURE() << "no rowset: " << sql;
            return result;
        }
        // Read before the first Next, so the type is known for an empty rowset as well and cannot
        // come from a value. A rowset without columns would throw from at() instead of reading
        // past the end.
        result.column = cursor.Columns().at(0);
        if (cursor.Next())
            for (int c = 0; c < cursor.ColumnCount(); ++c) {
                TValue v = cursor.Value(c);
                result.row.push_back(v.IsNull() ? "NULL" : v.ToText());
            }
        return result;
    }

    // Queries of one column: every row's value as text, and the column's type.
    struct TColumnCase {
        // The statement's first column is the one compared. Precision and scale are checked for
        // every case, and stand as 0 and 0 for the integer, float and string types, which report
        // none.
        const char* sql;
        std::vector<std::string> rows;
        F type;
        int precision, scale;
    };
    // Runs each case and compares all its rows, in the order they arrive, so a case with more than
    // one row needs an ORDER BY wherever the order could vary. It does not step over results
    // without rows as First does. A NULL appears as empty text here, not as the word NULL, because
    // ToText is called on it directly.
    void ExpectColumns(std::span<const TColumnCase> cases)
    {
        for (const TColumnCase& c : cases) {
            // The try stands inside the loop, so a statement that raises an SQL error is reported
            // with its text and the cases after it still run.
            try {
                TCursor cursor = session_->Execute(c.sql);
                std::vector<std::string> rows;
                while (cursor.Next()) rows.push_back(cursor.Value(0).ToText());
                EXPECT_EQ(rows, c.rows) << c.sql;
                // Looked at after all the rows are read: the declared type has to hold for the
                // whole rowset, whatever the values in it were.
                const TColumn& column = cursor.Columns().at(0);
                EXPECT_EQ(column.type, c.type) << c.sql;
                EXPECT_EQ(column.precision, c.precision) << c.sql;
                EXPECT_EQ(column.scale, c.scale) << c.sql;
            } catch (const ESqlError& e) {
                ADD_FAILURE() << c.sql << ": " << e.Message();
            }
        }
    }

    // count rows of value into a one-column table of type.
    void Fill(const std::string& table, const std::string& type, const std::string& value, int count)
    {
        // Makes the table and fills it with one INSERT. Table, type and value are pasted into the
        // SQL as they are, so value must be a literal, quoted by the caller if it is text.
        Exec("create table " + table + " (V " + type + ")");
        std::string values;
        // The comma goes before each row but the first: three rows of 0.01 give
        // (0.01),(0.01),(0.01). A count of 0 would leave VALUES with nothing after it, so count
        // must be at least 1; 1000 is the most rows SQL Server itself takes in one such list.
        for (int i = 0; i < count; ++i) values += std::string(i ? "," : "") + "(" + value + ")";
        Exec("insert into " + table + " values " + values);
    }

    // The test's own connection, opened in SetUp. As a member of the derived class it is destroyed
    // before the members of the base fixture.
    std::unique_ptr<TSession> session_;
};

// The statements that gave wrong answers when money and decimals were binary floating point
// and a result column took its type from its first row.
TEST_F(ExactTypesTest, GivesSqlServersAnswersWhereFloatingPointDrifted)
{
    Exec("create table Pay (ID int primary key, M money, D decimal(18, 2), Q int)");
    // In doubles 0.1 + 0.2 is 0.30000000000000004, which is not equal to 0.3. As counts of
    // ten-thousandths the money column adds 1000 and 2000 to exactly 3000, and the decimal column
    // adds 10 and 20 hundredths to 30.
    Exec("insert into Pay values (1, 0.1, 0.10, 3), (2, 0.2, 0.20, 2)");
    // Holds one row of several columns instead of several rows of one, since the sums are returned
    // together with the outcome of comparing them. The type, precision and scale are those of the
    // first column alone.
    struct Case {
        const char* sql;
        std::vector<std::string> row;
        F type;
        int precision, scale;
    };
    // SUM of a decimal(18, 2) widens to decimal(38, 2) and keeps the scale, while SUM of money,
    // money times an int and a negated money stay money. The join on a.ID < b.ID leaves the single
    // pair (1, 2), so the count is 1 just when 0.1 + 0.2 equals 0.3 inside a WHERE clause.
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
    // A thousand additions of 0.01, a value with no exact binary form, let a rounding error in
    // each step build up to something visible. The larger amount does the same with more digits in
    // front of the point: 12345678.91 a thousand times is 12345678910.
    Fill("Cents", "money", "0.01", 1000);
    Fill("Big", "money", "12345678.91", 1000);
    Fill("Dec", "decimal(18, 2)", "12345678.91", 1000);
    EXPECT_EQ(First("select sum(V) from Cents").row, (std::vector<std::string>{"10.0000"}));
    EXPECT_EQ(First("select sum(V) from Big").row, (std::vector<std::string>{"12345678910.0000"}));
    // SUM keeps the column's two places, while AVG of a decimal(18, 2) has at least six:
    // 12345678910.00 / 1000 is shown as 12345678.910000.
    EXPECT_EQ(First("select sum(V), avg(V) from Dec").row,
              (std::vector<std::string>{"12345678910.00", "12345678.910000"}));
    // The total is kept in the result's type row by row: one that passes it on the way fails
    // as SQL Server's does, though the last rows would bring it back; in another order it holds.
    Exec("create table Run (ID int primary key, M money, D decimal(38, 0))");
    // Row 1 is the maximum of each type, row 2 pushes the running total one unit past it, and row
    // 3 would bring it back. For money the end total would be 922337203685476.5808, well inside
    // the range, so a check made on the final sum alone would miss the overflow.
    Exec("insert into Run values (1, 922337203685477.5807, 99999999999999999999999999999999999999), "
         "(2, 0.0001, 1), (3, -1, -1)");
    EXPECT_EQ(ErrorOf([&] { First("select sum(M) from Run"); }),
              "Arithmetic overflow error converting expression to data type money.");
    // AVG builds the same running total as SUM, so it fails too, though the average of the three
    // rows would be far inside money's range.
    EXPECT_EQ(ErrorOf([&] { First("select avg(M) from Run"); }),
              "Arithmetic overflow error converting expression to data type money.");
    EXPECT_EQ(ErrorOf([&] { First("select sum(D) from Run"); }),
              "Arithmetic overflow error converting expression to data type numeric.");
    // Deleting the row and inserting it again puts it last in the scan. The totals then go down
    // before they go up: 922337203685477.5807 - 1 + 0.0001 is 922337203685476.5808, and the 38
    // nines less 1 plus 1 come back to 38 nines, with no step past the maximum.
    Exec("delete from Run where ID = 2");
    Exec("insert into Run values (2, 0.0001, 1)");
    EXPECT_EQ(First("select sum(M), sum(D) from Run").row,
              (std::vector<std::string>{"922337203685476.5808", "99999999999999999999999999999999999999"}));
}

// A connection keeps what it made of its statements; another connection's change of a table
// they name, made, dropped or made again, is seen at once, and statements naming no table
// keep their types throughout.
TEST_F(ExactTypesTest, FollowsTablesThatOtherConnectionsMakeAndChange)
{
    std::unique_ptr<TSession> other = Connect();
    // Both texts are sent unchanged throughout, so that anything the connection keeps for a text
    // is met again. The second names no table and must give 3 and 0.3 each time, whatever happens
    // to Later in between.
    const std::string named = "select V / 2 as X from Later", bare = "select 7 / 2 as X, 0.1 * 3 as Y";
    const std::vector<std::string> bareRow{"3", "0.3"};
    EXPECT_EQ(First(bare).row, bareRow);
    // The table does not exist yet, so this must fail, and the failure must not be kept: the same
    // text has to work as soon as the other connection has made the table.
    EXPECT_FALSE(ErrorOf([&] { First(named); }).empty());
    other->ExecuteNoRecords("create table Later (V money)");
    other->ExecuteNoRecords("insert into Later values (7)");
    // V is money now, so 7 / 2 is money's 3.5000, and the type goes with it.
    TResult money = First(named);
    EXPECT_EQ(money.row, (std::vector<std::string>{"3.5000"}));
    EXPECT_EQ(money.column.type, F::ftCurrency);
    EXPECT_EQ(First(bare).row, bareRow);
    other->ExecuteNoRecords("drop table Later");
    // The same table name with another column type. With V an int the unchanged query must give
    // the integer quotient 3; a plan or a column type kept from the money table would show as
    // 3.5000 or as ftCurrency.
    other->ExecuteNoRecords("create table Later (V int)");
    other->ExecuteNoRecords("insert into Later values (7)");
    TResult integer = First(named);
    EXPECT_EQ(integer.row, (std::vector<std::string>{"3"}));
    EXPECT_EQ(integer.column.type, F::ftInteger);
    EXPECT_EQ(First(bare).row, bareRow);
}

// The type of a quotient, and with it the places it keeps, follows from the operands' types and
// not from their values; each case checks both the digits and the reported precision and scale.
TEST_F(ExactTypesTest, DividesAsSqlServerTypesTheOperands)
{
    Exec("create table Unit (ID int primary key, M money, D decimal(18, 2), Q int)");
    Exec("insert into Unit values (1, 100, 7.00, 3), (2, 7, 100.50, 2)");
    // An int counts as decimal(10, 0), so D / Q has scale max(6, 2 + 10 + 1) = 13 and precision 18
    // - 2 + 0 + 13 = 29. The literal 3 counts as decimal(1, 0), so D / 3 has scale max(6, 2 + 1 +
    // 1) = 6 and precision 22. A product has precision 18 + 18 + 1 = 37 and scale 2 + 2. Money
    // beside a decimal is decimal(19, 4): M + D needs 16 digits before the point, 4 after it and
    // one for the carry, 21 in all.
    const TColumnCase cases[] = {
        {"select M / Q from Unit order by ID", {"33.3333", "3.5000"}, F::ftCurrency, 19, 4},
        {"select D / Q from Unit order by ID", {"2.3333333333333", "50.2500000000000"}, F::ftBCD, 29, 13},
        {"select D / 3 from Unit order by ID", {"2.333333", "33.500000"}, F::ftBCD, 22, 6},
        {"select Q / 2 from Unit order by ID", {"1", "1"}, F::ftInteger, 0, 0},
        {"select D * D from Unit order by ID", {"49.0000", "10100.2500"}, F::ftBCD, 37, 4},
        {"select M + D from Unit order by ID", {"107.0000", "107.5000"}, F::ftBCD, 21, 4},
    };
    ExpectColumns(cases);
    // The quotient is computed inside an UPDATE here and stored: 7 / 2 must come back as 3.5000,
    // not cut to a whole number by the int divisor.
    Exec("update Unit set M = M / Q");
    EXPECT_EQ(First("select M from Unit where ID = 2").row, (std::vector<std::string>{"3.5000"}));
    // SQLite on its own gives NULL for a division by zero, so the error has to be raised for it.
    EXPECT_EQ(ErrorOf([&] { First("select M / 0 from Unit"); }), "Divide by zero error encountered.");
}

// Money's whole range, smallmoney's and a decimal's: literals and parameters of every kind
// go in and come out exactly, one unit past the edge fails with SQL Server's text.
TEST_F(ExactTypesTest, KeepsTheRangeEdgesExactly)
{
    Exec("create table Edge (ID int primary key, M money, S smallmoney, D decimal(18, 4))");
    // Money counts ten-thousandths in 64 bits, so the first two values are the counts
    // 9223372036854775807 and -9223372036854775808. The next three have counts above 2 to the
    // 53rd, where a double can no longer hold every integer, and the last is a single unit.
    const char* money[] = {"922337203685477.5807", "-922337203685477.5808", "922337203685.4775",
                           "9223372036854.5807", "92233720368547.5807", "0.0001"};
    // Each value takes three IDs in a row: a literal, a decimal parameter and a text parameter.
    // The value at index n has its literal at 3n + 1, so ID 1 is the maximum, ID 4 the minimum and
    // ID 10 is 9223372036854.5807. Checks further down select by these IDs, so adding or moving
    // values in the list means changing them as well.
    int id = 0;
    for (const char* v : money) {
        Exec("insert into Edge (ID, M) values (" + std::to_string(++id) + ", " + v + ")");
        Exec("insert into Edge (ID, M) values (?, ?)", {TValue::Integer(++id), TValue::Decimal(Dec(v))});
        Exec("insert into Edge (ID, M) values (?, ?)", {TValue::Integer(++id), TValue::Text(v)});
        for (int k = id - 2; k <= id; ++k)
            EXPECT_EQ(First("select M from Edge where ID = " + std::to_string(k)).row, (std::vector<std::string>{v}));
        // All three ways in must have stored the same value, so one literal finds three rows. This
        // also tests the literal on the comparing side, which no insert does.
        EXPECT_EQ(First("select count(*) from Edge where M = " + std::string(v)).row,
                  (std::vector<std::string>{"3"}))
            << v;
    }
    // Smallmoney counts the same unit in 32 bits, so 214748.3647 is the count 2147483647. A
    // decimal(18, 4) has 14 digits before the point and 4 after it.
    Exec("insert into Edge (ID, S, D) values (100, 214748.3647, 99999999999999.9999), (101, -214748.3648, "
         "-99999999999999.9999)");
    EXPECT_EQ(First("select S, D from Edge where ID = 100").row,
              (std::vector<std::string>{"214748.3647", "99999999999999.9999"}));
    EXPECT_EQ(First("select S, D from Edge where ID = 101").row,
              (std::vector<std::string>{"-214748.3648", "-99999999999999.9999"}));
    EXPECT_EQ(First("select M from Edge where ID = 1", {}).row[0], "922337203685477.5807");
    // Past the edges: nothing is stored.
    const std::string money1 = "Arithmetic overflow error converting numeric to data type money.";
    // Every refused insert uses ID 200, and the count taken further down must find no such row.
    // One that slipped through would also make the next insert hit the primary key and fail with a
    // different message.
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, M) values (200, 922337203685477.5808)"); }), money1);
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, M) values (200, ?)", {TValue::Text("922337203685477.5808")}); }),
              money1);
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, S) values (200, 214748.3648)"); }),
              "Arithmetic overflow error converting numeric to data type smallmoney.");
    // A whole number of 15 digits, one more than the 14 a decimal(18, 4) has before its point. The
    // parameter after it sends the same value as an integer and must be refused with the same
    // words.
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, D) values (200, 100000000000000)"); }),
              "Arithmetic overflow error converting numeric to data type numeric.");
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Edge (ID, D) values (200, ?)", {TValue::Integer(100000000000000)}); }),
              "Arithmetic overflow error converting numeric to data type numeric.");
    // The stored value is valid and the sum is not, so the message speaks of converting an
    // expression, where a literal or parameter that does not fit is reported as a numeric.
    EXPECT_EQ(ErrorOf([&] { First("select M + M from Edge where ID = 1"); }),
              "Arithmetic overflow error converting expression to data type money.");
    // A minimum's negation and absolute value are one unit past its type's maximum.
    for (const char* e : {"-M", "abs(M)", "0 - M"}) {
        // ID 4 holds money's minimum, -922337203685477.5808, whose opposite would need the count
        // 9223372036854775808. Each of the three spellings must notice that; the row with ID 10
        // then shows that they still work on an ordinary value.
        EXPECT_EQ(ErrorOf([&] { First(std::string("select ") + e + " from Edge where ID = 4"); }),
                  "Arithmetic overflow error converting expression to data type money.")
            << e;
        EXPECT_EQ(First(std::string("select ") + e + " from Edge where ID = 10").row[0],
                  std::string(e) == "abs(M)" ? "9223372036854.5807" : "-9223372036854.5807")
            << e;
    }
    for (const char* e : {"-S", "abs(S)"}) {
        // The limit is smallmoney's own: 214748.3648 would fit money easily, but the negation of a
        // smallmoney keeps the column's type and so fails for the minimum in row 101.
        EXPECT_EQ(ErrorOf([&] { First(std::string("select ") + e + " from Edge where ID = 101"); }),
                  "Arithmetic overflow error converting expression to data type smallmoney.")
            << e;
        EXPECT_EQ(First(std::string("select ") + e + " from Edge where ID = 100").row[0],
                  std::string(e) == "-S" ? "-214748.3647" : "214748.3647")
            << e;
    }
    EXPECT_EQ(First("select count(*) from Edge where ID = 200").row, (std::vector<std::string>{"0"}));
    // Values round to the column's scale as SQL Server rounds (half away from zero).
    Exec("insert into Edge (ID, M, D) values (300, 1.23455, -1.23455)");
    // Rounding goes away from zero on both sides: 1.23455 becomes 1.2346 and -1.23455 becomes
    // -1.2346. Rounding halves upward would give -1.2345 for the second.
    EXPECT_EQ(First("select M, D from Edge where ID = 300").row, (std::vector<std::string>{"1.2346", "-1.2346"}));
    // A float parameter is rounded to the column's scale when it is stored, so the double nearest
    // to 0.1 leaves exactly 1000 units.
    Exec("update Edge set M = ? where ID = 300", {TValue::Float(0.1)});
    EXPECT_EQ(First("select M from Edge where ID = 300").row, (std::vector<std::string>{"0.1000"}));
}

// decimal(38, s) over its whole range: counts of units past 64 bits in and out, at the edges
// of three scales, by literal and by parameter; one unit past an edge is SQL Server's 8115.
TEST_F(ExactTypesTest, KeepsWideDecimalsOverTheirWholeRange)
{
    // Three columns of the same 38 digits with the point at different places: all digits before
    // it, 34 before and 4 after, and all after it. D38 therefore holds nothing as large as 1.
    Exec("create table Wide (ID int primary key, D0 decimal(38, 0), D4 decimal(38, 4), D38 decimal(38, 38))");
    const std::string n38(38, '9'), n34(34, '9');
    // The third and fourth entries are the first counts that do not fit a signed 64-bit integer:
    // 9223372036854775808 is 2 to the 63rd, and 922337203685477.5808 is the same count at scale 4.
    // The loop gives every entry three IDs, so ID 1 is the maximum, ID 4 the minimum, ID 7 the
    // first count past 64 bits, and IDs 13 to 15 are zero. The statements below depend on this
    // order.
    const struct {
        std::string d0, d4, d38;
    } edges[] = {
        {n38, n34 + ".9999", "0." + n38},
        {"-" + n38, "-" + n34 + ".9999", "-0." + n38},
        {"9223372036854775808", "922337203685477.5808", "0.00000000000000000000000000000000000001"},
        {"-9223372036854775809", "-922337203685477.5809", "-0.00000000000000000000000000000000000001"},
        {"0", "0.0000", "0.00000000000000000000000000000000000000"},
    };
    int id = 0;
    for (const auto& e : edges) {
        Exec("insert into Wide values (" + std::to_string(++id) + ", " + e.d0 + ", " + e.d4 + ", " + e.d38 + ")");
        Exec("insert into Wide values (?, ?, ?, ?)",
             {TValue::Integer(++id), TValue::Decimal(Dec(e.d0.c_str())), TValue::Decimal(Dec(e.d4.c_str())),
              TValue::Decimal(Dec(e.d38.c_str()))});
        Exec("insert into Wide values (?, ?, ?, ?)",
             {TValue::Integer(++id), TValue::Text(e.d0), TValue::Text(e.d4), TValue::Text(e.d38)});
        for (int k = id - 2; k <= id; ++k)
            EXPECT_EQ(First("select D0, D4, D38 from Wide where ID = " + std::to_string(k)).row,
                      (std::vector<std::string>{e.d0, e.d4, e.d38}));
        // Literals and a text parameter stand in one condition, and the row must match at all
        // three scales at once. Each of the three ways of inserting has to have produced the same
        // stored form for the count to be 3.
        EXPECT_EQ(First("select count(*) from Wide where D0 = " + e.d0 + " and D4 = ? and D38 = " + e.d38,
                        {TValue::Text(e.d4)})
                      .row,
                  (std::vector<std::string>{"3"}))
            << e.d0;
    }
    const TResult column = First("select D4 from Wide");
    EXPECT_EQ(column.column.type, F::ftBCD);
    EXPECT_EQ(column.column.precision, 38);
    EXPECT_EQ(column.column.scale, 4);

    const std::string numeric = "Arithmetic overflow error converting numeric to data type numeric.";
    const std::string expression = "Arithmetic overflow error converting expression to data type numeric.";
    // An empty error means that some error is required but its words are not compared. In the
    // other cases the text tells a value that does not fit its target (numeric) from a computation
    // that left its type (expression).
    const struct {
        std::string sql;
        std::vector<TValue> params;
        std::string error;
    } refused[] = {
        {"insert into Wide (ID, D0) values (100, 1" + std::string(38, '0') + ")", {}, ""},  // 39 digits: a float
        {"insert into Wide (ID, D0) values (100, ?)", {TValue::Text("1" + std::string(38, '0'))}, numeric},
        {"insert into Wide (ID, D4) values (100, 1" + std::string(34, '0') + ")", {}, numeric},
        {"insert into Wide (ID, D4) values (100, ?)", {TValue::Decimal(Dec(("-1" + std::string(34, '0')).c_str()))}, numeric},
        {"insert into Wide (ID, D38) values (100, 1.0)", {}, numeric},
        {"select D0 + 1 from Wide where ID = 1", {}, expression},
        {"select D0 - 1 from Wide where ID = 4", {}, expression},
        {"select D4 * 10 from Wide where ID = 1", {}, expression},
        {"select sum(D0) from Wide where ID in (1, 7)", {}, expression},
        {"select cast(D4 as decimal(20, 4)) from Wide where ID = 1", {}, numeric},
        {"update Wide set D4 = D0 where ID = 1", {}, numeric},
        {"select cast(cast(123456.5 as decimal(18, 1)) as decimal(5, 1))", {}, numeric},  // was kept as it was
    };
    for (const auto& c : refused) {
        // First runs the inserts and the update as well: one that succeeded where it must fail
        // would also be reported for having no rowset, and its empty error text would differ from
        // the one expected.
        const std::string error = ErrorOf([&] { First(c.sql, c.params); });
        if (c.error.empty()) EXPECT_FALSE(error.empty()) << c.sql;
        else EXPECT_EQ(error, c.error) << c.sql;
    }
    EXPECT_EQ(First("select count(*) from Wide where ID = 100").row, (std::vector<std::string>{"0"}));
    EXPECT_EQ(First("select D0 from Wide where ID = 1").row, (std::vector<std::string>{n38}));
    // Products and quotients of operands past 64 bits: worked in 256 bits, rounded to the
    // result's scale (decimal(38, 6) for each here).
    EXPECT_EQ(First("select D4 * D4, D0 / D0, D0 / D4, -D4 * D4 from Wide where ID = 7").row,
              (std::vector<std::string>{"850705917302346158658436518579.420529", "1.000000", "10000.000000",
                                        "-850705917302346158658436518579.420529"}));
    // Operands that no one 38-digit scale holds still compare exactly.
    EXPECT_EQ(First("select count(*) from Wide where D38 < 2 and D38 > -1").row, (std::vector<std::string>{"15"}));
    // The three zero rows are the match: 0 equals 0 at scales 0, 4 and 38. Bringing both sides to
    // scale 38 would leave no digits before the point for D0 and D4, so the comparison has to work
    // without a common 38-digit form.
    EXPECT_EQ(First("select count(*) from Wide where D38 = D4 or D0 = D38 or D0 = ID").row,
              (std::vector<std::string>{"3"}));
    // The three rows of the maximum and the three of the first count past 64 bits descend from D0
    // to D4 to D38. For the negative entries the order runs the other way, and for zero all are
    // equal, which leaves 6.
    EXPECT_EQ(First("select count(*) from Wide where D0 > D4 and D4 > D38").row, (std::vector<std::string>{"6"}));
}

// Wide decimals computed: the operators, SUM and AVG with SQL Server's types, comparisons with
// the other exact types, integers and literals, and the orders SQLite keeps for them (ORDER BY,
// an index, a primary key, GROUP BY, DISTINCT, MIN and MAX) across the sign and past 64 bits.
TEST_F(ExactTypesTest, ComputesAndOrdersWideDecimals)
{
    Exec("create table WKey (K decimal(38, 2) primary key, D decimal(30, 2), M money, N decimal(18, 2), I int)");
    Exec("create index WKeyD on WKey (D)");
    // Written in ascending order, which the checks below rely on: the expected result of ORDER BY
    // is this list as it stands. It crosses zero and passes the 64-bit range of counts at scale 2
    // on both sides, where an order by raw digits or by sign alone would go wrong.
    const char* keys[] = {"-999999999999999999999999999999999999.99", "-92233720368547758.09", "-1.00", "-0.01",
                          "0.00", "0.01", "92233720368547758.08", "123456789012345678901234567890.12"};
    for (const char* k : keys)
        Exec("insert into WKey values (?, ?, 1.5, 1.50, 2)",
             {TValue::Text(k), TValue::Text(std::string(k).size() > 30 ? "7" : k)});
    Rows sorted;
    for (const char* k : keys) sorted.push_back({k});
    EXPECT_EQ(Query(*session_, "select K from WKey order by K"), sorted);
    Rows reversed(sorted.rbegin(), sorted.rend());
    // The bound is a float far below the smallest key, so every row must pass, and the descending
    // order must be the exact reverse.
    EXPECT_EQ(Query(*session_, "select K from WKey where K > -1e40 order by K desc"), reversed) << "a float bound";
    EXPECT_EQ(Query(*session_, "select K from WKey where K >= ? and K < 1 order by K", {TValue::Text("-1")}),
              (Rows{{"-1.00"}, {"-0.01"}, {"0.00"}, {"0.01"}}));
    // The outermost two keys were stored with D = 7, so the extremes of D are the two values next
    // to the 64-bit edge and differ from those of K.
    EXPECT_EQ(Query(*session_, "select min(K), max(K), min(D), max(D) from WKey"),
              (Rows{{keys[0], keys[7], "-92233720368547758.09", "92233720368547758.08"}}));
    // The extra zero gives the literal another scale but not another value, so the key must find
    // it already there. The same holds for -0.01 sent as text: uniqueness goes by number, not by
    // the form a value came in.
    EXPECT_FALSE(ErrorOf([&] { Exec("insert into WKey (K) values (92233720368547758.080)"); }).empty())
        << "the primary key holds";
    EXPECT_FALSE(ErrorOf([&] { Exec("insert into WKey (K) values (?)", {TValue::Text("-0.01")}); }).empty());

    // The first and last keys have too many digits for decimal(30, 2) and carry D = 7, so D has 7
    // distinct values in 8 rows. The two values at the 64-bit edge cancel to -0.01, so
    // sum(distinct D) is -0.01 - 1.00 - 0.01 + 0.00 + 0.01 + 7.00 = 5.99 with the doubled 7
    // counted once, or 12.99 with it twice; 5.99 / 7 at six places is 0.855714.
    const struct {
        const char* sql;
        Rows rows;
    } cases[] = {
        {"select K from WKey where K = 92233720368547758.08", {{"92233720368547758.08"}}},
        {"select K from WKey where K < -92233720368547758.08 order by K", {{keys[0]}, {"-92233720368547758.09"}}},
        {"select K from WKey where K = D and K > 0 order by K", {{"0.01"}, {"92233720368547758.08"}}},
        {"select count(*) from WKey where K = M or K = N or K + 0.5 = I or K = I - 2", {{"1"}}},
        {"select count(*) from WKey where K between -1 and N", {{"4"}}},
        {"select count(*) from WKey where K in (-1, 0.01, 92233720368547758.08)", {{"3"}}},
        {"select count(*), count(distinct K), count(distinct D) from WKey", {{"8", "8", "7"}}},
        {"select D, count(*) from WKey group by D having count(*) > 1", {{"7.00", "2"}}},
        {"select K + K, -K, abs(K) from WKey where K = -92233720368547758.09",
         {{"-184467440737095516.18", "92233720368547758.09", "92233720368547758.09"}}},
        {"select K * K from WKey where K = 92233720368547758.08", {{"8507059173023461586584365185794205.2864"}}},
        {"select K / 3, K * 0.5 from WKey where K = 123456789012345678901234567890.12",
         {{"41152263004115226300411522630.040000", "61728394506172839450617283945.060"}}},
        {"select sum(K), avg(K) from WKey where K > 1", {{"123456789012437912621603115648.20", "61728394506218956310801557824.100000"}}},
        {"select cast(K as varchar(50)) from WKey where K = -1", {{"-1.00"}}},
        {"select convert(decimal(38, 2), '-92233720368547758.09') + 0, cast(? as decimal(38, 10))",
         {{"-92233720368547758.09", "12345678901234567890.1234567891"}}},
        {"select isnull(max(D), 0), coalesce(min(D), min(M)) from WKey", {{"92233720368547758.08", "-92233720368547758.0900"}}},
        {"select distinct D from WKey where D < 0 order by D", {{"-92233720368547758.09"}, {"-1.00"}, {"-0.01"}}},
        {"select sum(distinct D), sum(D), avg(distinct D), sum(distinct M), avg(distinct M) from WKey",
         {{"5.99", "12.99", "0.855714", "1.5000", "1.5000"}}},
    };
    for (const auto& c : cases) {
        std::vector<TValue> params;
        // A parameter is bound just for the statement that has a question mark. Its eleven decimal
        // places end in 5 and are cast to ten, so ...12345678905 must round up to ...1234567891
        // with all twenty digits before the point kept.
        if (std::string(c.sql).find('?') != std::string::npos) params.push_back(TValue::Text("12345678901234567890.12345678905"));
        EXPECT_EQ(Query(*session_, c.sql, params), c.rows) << c.sql;
    }
    // The result types of SUM and AVG of a wide column, and of the operators on one.
    const struct {
        const char* expr;
        int precision, scale;
    } types[] = {{"sum(D)", 38, 2}, {"avg(D)", 38, 6}, {"sum(D * 2)", 38, 2}, {"max(D + N)", 31, 2}, {"max(D / 7)", 34, 6}};
    // SUM goes to precision 38 at its operand's scale and AVG to scale 6. D + N needs max(28, 16)
    // digits before the point, 2 after and one for the carry: 31. D / 7 takes 7 as decimal(1, 0),
    // so its scale is max(6, 2 + 1 + 1) = 6 and its precision 28 + 6 = 34.
    for (const auto& t : types) {
        const TResult r = First(std::string("select ") + t.expr + " from WKey");
        EXPECT_EQ(r.column.type, F::ftBCD) << t.expr;
        EXPECT_EQ(r.column.precision, t.precision) << t.expr;
        EXPECT_EQ(r.column.scale, t.scale) << t.expr;
    }
}

// Each condition is judged by the IDs it finds, so a comparison that is wrong for one row shows
// which row, not just that a count is off.
TEST_F(ExactTypesTest, ComparesExactValuesWithEachOtherIntegersAndLiterals)
{
    // B and N hold values that no 64-bit count holds at money's scale.
    Exec("create table Cmp (ID int primary key, M money, D decimal(10, 2), I int, F float, B bigint, "
         "N decimal(18, 0))");
    // At money's scale 1000000000000000 becomes 10 to the 19th, above the 64-bit maximum of about
    // 9.22 times 10 to the 18th. Scaling B or N up to meet M in 64 bits would overflow. The third
    // row is all NULL and must be found by IS NULL alone.
    Exec("insert into Cmp values (1, 1, 1.00, 1, 1.0, 9223372036854775807, 999999999999999999), "
         "(2, 0.25, 0.25, 0, 0.25, 1000000000000000, 1000000000000000), (3, NULL, NULL, NULL, NULL, NULL, NULL)");
    struct Case {
        const char* where;
        const char* ids;
    };
    // M <> 1 finds row 2 but not row 3, since a comparison with NULL is not true. The value 0.25
    // has an exact binary form, so M = F can match row 2 without any tolerance.
    const Case cases[] = {
        {"M = I", "1"},          {"M = D", "1,2"},           {"D = 0.250", "2"},      {"M > 0.2", "1,2"},
        {"M between 0.1 and 0.25", "2"}, {"D in (1, 0.5)", "1"}, {"M = F", "1,2"},   {"M = '0.25'", "2"},
        {"M = ?", "2"},          {"M is null", "3"},         {"M <> 1", "2"},
        {"B > M", "1,2"},        {"N > M", "1,2"},           {"M < N and D < B", "1,2"},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("select ID from Cmp where ") + c.where + " order by ID";
        std::vector<TValue> params;
        if (std::string(c.where).find('?') != std::string::npos) params.push_back(TValue::Decimal(Dec("0.25")));
        TCursor cursor = session_->Execute(sql, params);
        // The IDs are joined with commas in the order of the query, so 1,2 stands for two rows and
        // empty text for none.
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
    // Row 1 and row 2 hold money's two edges beside decimals whose ten places round up:
    // 99999999.9999999999 at four places is 100000000.0000, so rounding carries through every
    // digit.
    Exec("insert into Rnd values (1, 922337203685477.5807, 99999999.9999999999), "
         "(2, -922337203685477.5808, -99999999.9999999999), (3, 9223372036854.5807, 0.0000000001), "
         "(4, 1.2346, 1.2345678901)");
    struct Case {
        int id;
        const char* m;
        const char* d;
        int digits;
    };
    // The first three rows are searched for with the values they hold. The fourth is searched for
    // with others that agree after rounding to 2 places: 1.2349 and the stored 1.2346 both become
    // 1.23, as do 1.2345678949 and 1.2345678901.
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
            // Both sides are rounded to the same number of places. The condition on ID ties the
            // hit to the row meant, and the parameters follow the order of the question marks,
            // money first and then the decimal.
            const std::string sql = "select ID from Rnd where round(M, " + n + ") = round(?, " + n +
                                    ") and round(D, " + n + ") = round(?, " + n + ") and ID = " + std::to_string(c.id);
            EXPECT_EQ(First(sql, {value(c.m), value(c.d)}).row, (std::vector<std::string>{std::to_string(c.id)}))
                << c.m << (asText ? " as text" : " as decimal");
        }
    // A value that differs in its last digit finds nothing.
    EXPECT_TRUE(First("select ID from Rnd where round(M, 4) = round(?, 4)", {TValue::Text("9223372036854.5806")})
                    .row.empty());
}

// Precision and scale are checked beside the value, since a result such as 2.50 could come from
// several types and a client formats by the declared one.
TEST_F(ExactTypesTest, GivesAggregatesAndFunctionsSqlServersTypes)
{
    Exec("create table Agg (M money, D decimal(12, 2), I int, S smallmoney)");
    // The NULL row must be left out of every aggregate: avg(D) is 3.75 / 2 = 1.875000, where
    // counting three rows would give 1.25.
    Exec("insert into Agg values (1.5, 1.25, 1, 1), (2.5, 2.50, 2, 2), (NULL, NULL, NULL, NULL)");
    struct Case {
        const char* expr;
        const char* value;
        F type;
        int precision, scale;
    };
    // ROUND keeps its operand's type, so round(1.25, 1) is 1.30 and not 1.3. No row has I > 5, so
    // those sums are NULL and the fallback appears in the sum's type, 0.0000 or 1.00. A CASE
    // mixing money (19, 4) with decimal(12, 2) takes 15 digits before the point and 4 after: (19,
    // 4). The literal 1.005 must be rounded as a decimal to 1.01; the nearest double lies just
    // below it and would give 1.00.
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
        {"cast(max(M) as varchar(20))", "2.50", F::ftString, 0, 0},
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
    // No row qualifies, yet an aggregate without GROUP BY still returns one row, whose sum is NULL
    // and not 0.
    EXPECT_EQ(First("select sum(M) from Agg where I > 5").row, (std::vector<std::string>{"NULL"}));
}

// SQLite stores any 64-bit integer in a column of any integer type, so the narrower ranges have to
// be enforced on top of it, for literals, parameters and results alike.
TEST_F(ExactTypesTest, KeepsIntegerRangesAndConcatenatesText)
{
    Exec("create table Ints (I int, S smallint, T tinyint, N varchar(10))");
    // The wording depends on the target: for smallint and tinyint the message names the value, for
    // int it does not. Tinyint has no sign and runs from 0 to 255, so -1 is already outside.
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
    // The largest int, the smallest smallint and the largest tinyint go in together, showing that
    // the range checks stop beyond the edges and not at them.
    Exec("insert into Ints values (2147483647, -32768, 255, 'abc')");
    EXPECT_EQ(First("select I, S, T from Ints").row, (std::vector<std::string>{"2147483647", "-32768", "255"}));
    // In SQLite + between texts is addition, so it has to become concatenation wherever both
    // operands are text. NULL on either side makes the whole result NULL.
    EXPECT_EQ(First("select 'abc' + 'def'").row, (std::vector<std::string>{"abcdef"}));
    EXPECT_EQ(First("select N + 'x', N + NULL from Ints").row, (std::vector<std::string>{"abcx", "NULL"}));
    // Text compares without regard to case, both between two literals and where one side is a
    // parameter whose type is not written in the statement.
    EXPECT_EQ(First("select case when 'AB' = 'ab' then 1 else 0 end, case when ? = 'ab' then 1 else 0 end",
                    {TValue::Text("AB")})
                  .row,
              (std::vector<std::string>{"1", "1"}));
}

// What SQL Server computes with % on exact values, comparisons with a subquery's value, a wide
// default and an integer constant beside a narrow decimal in CASE and COALESCE.
TEST_F(ExactTypesTest, ComputesRemaindersSubqueryComparisonsAndIntegerConstantsBesideDecimals)
{
    Exec("create table Pay (ID int primary key, M money, D decimal(18, 2), D5 decimal(5, 2), Q int)");
    // Chosen for what the cases need: a negative dividend in row 2, a NULL in D5, a D5 at its
    // type's maximum of 999.99, and a 12.50 that stands as M in row 1 and as D in row 3, for the
    // IN subqueries to find across the two types.
    Exec("insert into Pay values (1, 12.5, 12.34, 1.25, 3), (2, 2.5678, -7.50, NULL, 4), (3, 2.5, 12.50, 999.99, 5)");
    EXPECT_NO_THROW(Exec("create table W (A decimal(28, 2) default 0, B decimal(38, 4) default -1.5, C int)"));
    EXPECT_NO_THROW(Exec("insert into W (C) values (1)"));
    // Worked example: -7.50 % 2.5678 takes the divisor off twice, 5.1356, and leaves -2.3644 with
    // the dividend's sign. D % M has precision min(16, 15) + 4 = 19 and D % Q min(16, 10) + 2 =
    // 12. An int constant counts as ten digits, so beside decimal(5, 2) the common type is
    // decimal(12, 2); in D5's own type 1000 would not fit. The empty text in the UNION cases is
    // the NULL of row 2, which sorts first.
    const TColumnCase cases[] = {
        // The remainder at the larger scale, with the dividend's sign; decimal(min(p1 - s1, p2 -
        // s2) + max(s1, s2), max(s1, s2)); money with money or integers.
        {"select M % 5 from Pay order by ID", {"2.5000", "2.5678", "2.5000"}, F::ftCurrency, 19, 4},
        {"select D % 5 from Pay order by ID", {"2.34", "-2.50", "2.50"}, F::ftBCD, 3, 2},
        {"select D % 0.5 from Pay order by ID", {"0.34", "0.00", "0.00"}, F::ftBCD, 2, 2},
        {"select D % Q from Pay order by ID", {"0.34", "-3.50", "2.50"}, F::ftBCD, 12, 2},
        {"select D % M from Pay order by ID", {"12.3400", "-2.3644", "0.0000"}, F::ftBCD, 19, 4},
        {"select M % M from Pay order by ID", {"0.0000", "0.0000", "0.0000"}, F::ftCurrency, 19, 4},
        // A scalar subquery's value and an IN subquery's values, of any type.
        {"select ID from Pay where D > (select avg(M) from Pay) order by ID", {"1", "3"}, F::ftInteger, 0, 0},
        {"select ID from Pay where M > (select count(*) from Pay)", {"1"}, F::ftInteger, 0, 0},
        {"select ID from Pay where D in (select M from Pay)", {"3"}, F::ftInteger, 0, 0},
        {"select ID from Pay where M in (select D from Pay)", {"1"}, F::ftInteger, 0, 0},
        {"select ID from Pay where D in (select M from Pay union select Q from Pay)", {"3"}, F::ftInteger, 0, 0},
        {"select ID from Pay where D not in (select M from Pay) order by ID", {"1", "2"}, F::ftInteger, 0, 0},
        // A decimal(28, 2) default in the 16-byte form.
        {"select A from W", {"0.00"}, F::ftBCD, 28, 2},
        {"select B from W", {"-1.5000"}, F::ftBCD, 38, 4},
        // An integer constant is an int beside the decimal: decimal(12, 2), no overflow.
        {"select coalesce(D5, 1000) from Pay order by ID", {"1.25", "1000.00", "999.99"}, F::ftBCD, 12, 2},
        {"select case when Q > 4 then D5 else 123456 end from Pay order by ID", {"123456.00", "123456.00", "999.99"},
         F::ftBCD, 12, 2},
        {"select D5 from Pay union select 123456 order by 1", {"", "1.25", "999.99", "123456.00"}, F::ftBCD, 12, 2},
        {"select 123456 union select D5 from Pay order by 1", {"", "1.25", "999.99", "123456.00"}, F::ftBCD, 12, 2},
    };
    ExpectColumns(cases);
    EXPECT_EQ(ErrorOf([&] { First("select M % 0 from Pay"); }), "Divide by zero error encountered.");
    // Q - 3 is zero for row 1 alone, so the error must come from the value computed for a row and
    // not from a constant zero in the text.
    EXPECT_EQ(ErrorOf([&] { First("select D % (Q - 3) from Pay"); }), "Divide by zero error encountered.");
}

// Conversions and integer arithmetic as SQL Server gives them.
TEST_F(ExactTypesTest, ConvertsAndComputesIntegersAsSqlServerDoes)
{
    Exec("create table Pay (ID int primary key, M money, D decimal(18, 2), Q int, N varchar(10))");
    // The texts have leading zeros, blanks on both sides and a sign; all three must convert to
    // integers where they meet one.
    Exec("insert into Pay values (1, 12.5, 12.34, 3, '001'), (2, 2.5678, -7.50, 4, ' 2 '), (3, 2.5, 12.50, 5, '-3')");
    Exec("create table Av (V int, B bigint)");
    // The repeated 43 separates the two kinds of average: all three rows give 126 / 3 = 42, while
    // the distinct values give 83 / 2 = 41.5, cut to 41.
    Exec("insert into Av values (40, 1), (43, 2), (43, 2)");
    // The longest integer case checks precedence and cutting at every step: for Q = 4, 4 * 10 / 3
    // is 13, 13 % 4 is 1, and adding the text ' 2 ' gives 3. Casting to int treats 2.5 in two ways
    // by type: as money it rounds to 3, while a decimal such as -7.50 is cut to -7.
    const TColumnCase cases[] = {
        // Money rounds to a whole number, decimals are cut.
        {"select cast(M as int) from Pay order by ID", {"13", "3", "3"}, F::ftInteger, 0, 0},
        {"select convert(int, -M) from Pay order by ID", {"-13", "-3", "-3"}, F::ftInteger, 0, 0},
        {"select cast(D as int) from Pay order by ID", {"12", "-7", "12"}, F::ftInteger, 0, 0},
        // ROUND's third argument cuts; negative places round integers to tens.
        {"select round(2.567, 2, 1)", {"2.560"}, F::ftBCD, 4, 3},
        {"select round(-2.567, 2, 1)", {"-2.560"}, F::ftBCD, 4, 3},
        {"select round(2.567, 2, 0)", {"2.570"}, F::ftBCD, 4, 3},
        {"select round(M, 2, 1) from Pay order by ID", {"12.5000", "2.5600", "2.5000"}, F::ftCurrency, 19, 4},
        {"select round(157, -1)", {"160"}, F::ftInteger, 0, 0},
        {"select round(-155, -1)", {"-160"}, F::ftInteger, 0, 0},
        {"select round(157, -1, 1)", {"150"}, F::ftInteger, 0, 0},
        {"select round(Q, -1) from Pay order by ID", {"0", "0", "10"}, F::ftInteger, 0, 0},
        // A float to an exact type: half away from zero.
        {"select cast(0.125e0 as decimal(10, 2))", {"0.13"}, F::ftBCD, 10, 2},
        {"select cast(-0.125e0 as decimal(10, 2))", {"-0.13"}, F::ftBCD, 10, 2},
        // Money as text has two places; decimals keep theirs.
        {"select cast(M as varchar(20)) from Pay order by ID", {"12.50", "2.57", "2.50"}, F::ftString, 0, 0},
        {"select convert(varchar(20), M) from Pay order by ID", {"12.50", "2.57", "2.50"}, F::ftString, 0, 0},
        {"select cast(D as varchar(20)) from Pay order by ID", {"12.34", "-7.50", "12.50"}, F::ftString, 0, 0},
        {"select cast(M as varchar) from Pay order by ID", {"12.50", "2.57", "2.50"}, F::ftString, 0, 0},
        {"select convert(varchar, -M) from Pay order by ID", {"-12.50", "-2.57", "-2.50"}, F::ftString, 0, 0},
        // Text meeting an integer is converted to it.
        {"select '2' + 1", {"3"}, F::ftInteger, 0, 0},
        {"select N * Q from Pay order by ID", {"3", "8", "-15"}, F::ftInteger, 0, 0},
        {"select case when '001' = 1 then 1 else 0 end", {"1"}, F::ftInteger, 0, 0},
        {"select ID from Pay where N = 1 or N in (2, 7) order by ID", {"1", "2"}, F::ftInteger, 0, 0},
        {"select ID from Pay where N between -3 and 0", {"3"}, F::ftInteger, 0, 0},
        {"select Q * 10 / 3 % 4 + N from Pay order by ID", {"3", "3", "-3"}, F::ftInteger, 0, 0},
        // Averages of integers are cut; DISTINCT counts each value once.
        {"select avg(distinct V) from Av", {"41"}, F::ftInteger, 0, 0},
        {"select avg(V) from Av", {"42"}, F::ftInteger, 0, 0},
        {"select sum(distinct V) from Av", {"83"}, F::ftInteger, 0, 0},
        {"select avg(distinct B) from Av", {"1"}, F::ftLargeint, 0, 0},
        {"select sum(B) from Av", {"5"}, F::ftLargeint, 0, 0},
    };
    ExpectColumns(cases);
    const std::string divide = "Divide by zero error encountered.";
    // Added after the cases above, whose sums and averages it would change. With the largest int
    // and bigint in the table, every running total over V or B now passes its type's range.
    Exec("insert into Av values (2147483647, 9223372036854775807)");
    const struct {
        // Run through First, so an error that arises when the row is read counts as well as one
        // raised on execution. Text that is no integer and text that is one but too large for an
        // int have different messages, and 2147483647 rounded to tens would be 2147483650, past
        // the int range.
        const char* sql;
        std::string error;
    } refused[] = {
        {"select 1 / 0", divide},
        {"select Q % 0 from Pay", divide},
        {"select Q / (Q - 3) from Pay", divide},
        {"select Q * 2 % (Q - 3) + 1 from Pay", divide},
        {"select 'a' + 1", "Conversion failed when converting the varchar value 'a' to data type int."},
        {"select case when 'a' = 1 then 1 else 0 end",
         "Conversion failed when converting the varchar value 'a' to data type int."},
        {"select case when '1.5' = 1 then 1 else 0 end",
         "Conversion failed when converting the varchar value '1.5' to data type int."},
        {"select '3000000000' + 1", "The conversion of the varchar value '3000000000' overflowed an int column."},
        {"select sum(V) from Av", "Arithmetic overflow error converting expression to data type int."},
        {"select avg(V) from Av", "Arithmetic overflow error converting expression to data type int."},
        {"select sum(B) from Av", "Arithmetic overflow error converting expression to data type bigint."},
        {"select round(2147483647, -1)", "Arithmetic overflow error converting expression to data type int."},
    };
    for (const auto& c : refused) EXPECT_EQ(ErrorOf([&] { First(c.sql); }), c.error) << c.sql;
    // A function the local server does not have is refused by its name.
    for (const char* function : {"len", "charindex"})
        EXPECT_NE(ErrorOf([&] { First(std::string("select ") + function + "(N, N) from Pay"); }).find(function),
                  std::string::npos)
            << function;
}

// A procedure's variables compute as a statement's columns of their types do: money / money
// cut at four places, money rounded to an integer, money as text with two places.
TEST_F(ExactTypesTest, ProceduresComputeTheirVariablesAsStatementsDo)
{
    // With 2 and 3 passed in, @q is 0.6666 because money division cuts instead of rounding. @i is
    // 2 + 2 / 4 = 2.5 and rounds to 3. @t takes the quotient already cut to 0.6666 and rounds it
    // to two places as text, 0.67.
    Exec("create procedure Calc @a money, @b money, @q money output, @i int output, @t varchar(20) output as\n"
         "  set @q = @a / @b\n"
         "  set @i = cast(@a + @a / 4 as int)\n"
         "  select @t = cast(@a / @b as varchar(20))\n"
         "  select @a / @b as Q");
    Exec("create procedure Rest @a money, @b money as select @a % @b");
    // The divisor is zero only once the variables have values, so the error must come from running
    // the body, not from making the procedure.
    Exec("create procedure Zero @a money as select @a / (@a - @a)");
    // Output values are written back into this list and read by position afterwards: 2 is @q, 3 is
    // @i and 4 is @t. They go in as NULL, so what is read there came from the procedure.
    std::vector<TProcParam> params{{"@a", TParamDirection::pdInput, TValue::Decimal(Dec("2"))},
                                   {"@b", TParamDirection::pdInput, TValue::Decimal(Dec("3"))},
                                   {"@q", TParamDirection::pdOutput, TValue::Null()},
                                   {"@i", TParamDirection::pdOutput, TValue::Null()},
                                   {"@t", TParamDirection::pdOutput, TValue::Null()}};
    session_->ExecProc("Calc", params);
    EXPECT_EQ(params[2].value.ToText(), "0.6666");
    EXPECT_EQ(params[3].value.ToText(), "3");
    EXPECT_EQ(params[4].value.ToText(), "0.67");
    const TColumnCase cases[] = {
        {"exec Calc 2, 3, null, null, null", {"0.6666"}, F::ftCurrency, 19, 4},
        {"exec Rest 2, 3", {"2.0000"}, F::ftCurrency, 19, 4},
    };
    ExpectColumns(cases);
    EXPECT_EQ(ErrorOf([&] { Exec("exec Zero 2"); }), "Divide by zero error encountered.");
}

// A database written when money and decimals were stored as SQLite numbers (doubles, and
// integers for whole values) is brought to the exact form when it is attached.
TEST_F(ExactTypesTest, ConvertsADatabaseWrittenBeforeWhenItIsAttached)
{
    // The values are written in several forms on purpose: with a fraction, as whole numbers, as a
    // float too large for 64 bits, as quoted text and as NULL. Each must end as the exact value of
    // its column's type, so 7 in a decimal(12, 2) reads as 7.00.
    auto old = AttachFile("Old",
                          "create table Ledger (ID integer, Amount money, Rate decimal(12,2), Note varchar(10), "
                          "Big decimal(38, 2));"
                          "insert into Ledger values (1, 12.5, 7, 'a', 1e20), (2, 3, 0.1, 'b', -12345678901234567), "
                          "(3, NULL, 12345678.91, 'c', '-0.5')");
    // Sorting by Big shows that the converted values also order as numbers, with a negative
    // 17-digit value first and 1e20 last. Amount / 2 shows that they compute as money.
    TCursor cursor = old->Execute("select Amount, Rate, Amount / 2, Big from Ledger order by Big");
    Rows rows = ReadAll(cursor);
    EXPECT_EQ(rows, (Rows{{"3.0000", "0.10", "1.5000", "-12345678901234567.00"},
                          {"NULL", "12345678.91", "NULL", "-0.50"},
                          {"12.5000", "7.00", "6.2500", "100000000000000000000.00"}}));
    // A second connection must find the data as it is and not convert it again. Converting an
    // already converted value would scale it a second time and put the sums far off.
    auto again = Connect("Old");
    EXPECT_EQ(Query(*again, "select sum(Amount), sum(Rate), sum(Big) from Ledger"),
              (Rows{{"15.5000", "12345686.01", "99987654321098765432.50"}}))
        << "converted once";
}

// A file whose decimals of more than 18 digits were kept as 64-bit counts (INTEGERs, before
// their 16-byte form) keeps its values and orders them as numbers once attached.
TEST_F(ExactTypesTest, ConvertsAFileOfIntegerCountsWhenItIsAttached)
{
    // The numbers are counts of the column's smallest unit: 1234 in a decimal(38, 2) is 12.34, and
    // 15000 in a money column is 1.5000. Rows 3 and 4 are the extremes of a 64-bit count.
    auto counts = AttachFile("Counts",
                             "create table Counts (ID integer, W decimal(38, 2) unique, M money);"
                             "insert into Counts values (1, 1234, 15000), (2, -5, -1), (3, 9223372036854775807, "
                             "NULL), (4, -9223372036854775808, 922337203685477);"
                             "PRAGMA application_id = 1297569841");  // the form of integer counts
    EXPECT_EQ(Query(*counts, "select W, M from Counts order by W"),
              (Rows{{"-92233720368547758.08", "92233720368.5477"},
                    {"-0.05", "-0.0001"},
                    {"12.34", "1.5000"},
                    {"92233720368547758.07", "NULL"}}));
    // Ten times 92233720368547758.08 has a count that no 64-bit integer holds, so the converted
    // column must take new values beyond its former range and order them after the old ones: row 5
    // alone is greater than the old maximum.
    counts->ExecuteNoRecords("insert into Counts values (5, 92233720368547758.08 * 10, 0)");
    EXPECT_EQ(Query(*counts, "select ID from Counts where W > 92233720368547758.07"), (Rows{{"5"}}));
    // The value -0.050 is the -0.05 already held by row 2, written at another scale. It must be
    // refused, which needs the index entries to have been converted together with the rows.
    EXPECT_FALSE(ErrorOf([&] { counts->ExecuteNoRecords("insert into Counts (ID, W) values (6, -0.050)"); }).empty())
        << "the unique index compares the converted values";
}

// A view's body is typed and rewritten when it is made, and its columns keep their types
// wherever it is read: directly, joined, under another view or a derived table.
TEST_F(ExactTypesTest, ViewsComputeAndTypeTheirColumnsExactly)
{
    Exec("create table VT (ID int primary key, M money, D decimal(18, 2), Q int)");
    Exec("insert into VT values (1, 100, 7.00, 3), (2, 0.1, 0.10, 2)");
    // Row 1 gives X = 200, P = 33.3333 and MD = 107; row 2 gives 0.2, 0.05 and 0.2. The columns
    // mix money, a decimal quotient and a decimal sum, so every one has to carry a type of its own
    // to the readers.
    Exec("create view V as select ID, M, M * 2 as X, M / Q as P, D / Q as DQ, M + D as MD from VT");
    Exec("create view VS as select sum(M) as S, sum(D) as SD, avg(D) as AD from VT");
    // A view over a view: X and P have no table column behind them, so their types must come from
    // V's own columns. Row 1 gives 200 + 33.3333 = 233.3333.
    Exec("create view VV as select ID, X + P as XP, X from V");
    // This view and the next hold the same rows with the branches swapped. Neither branch may
    // decide the type alone: money and decimal(18, 2) together need 16 digits before the point and
    // 4 after it, decimal(20, 4), in either order.
    Exec("create view VU as select M as A from VT union all select D from VT");
    Exec("create view VU2 as select D as A from VT union all select M from VT");
    // UNION ALL keeps both 0.1 rows, while UNION must see money's 0.1000 and the decimal's 0.10 as
    // one value and return three rows. The comparison P = 0.05 holds exactly because P is cut to
    // four places when it is computed.
    const TColumnCase cases[] = {
        {"select X from V order by ID", {"200.0000", "0.2000"}, F::ftCurrency, 19, 4},
        {"select P from V order by ID", {"33.3333", "0.0500"}, F::ftCurrency, 19, 4},
        {"select DQ from V order by ID", {"2.3333333333333", "0.0500000000000"}, F::ftBCD, 29, 13},
        {"select MD from V order by ID", {"107.0000", "0.2000"}, F::ftBCD, 21, 4},
        {"select S from VS", {"100.1000"}, F::ftCurrency, 19, 4},
        {"select SD from VS", {"7.10"}, F::ftBCD, 38, 2},
        {"select AD from VS", {"3.550000"}, F::ftBCD, 38, 6},
        {"select XP from VV order by ID", {"233.3333", "0.2500"}, F::ftCurrency, 19, 4},
        {"select a.X + b.M from V a join VT b on a.ID = b.ID order by a.ID", {"300.0000", "0.3000"}, F::ftCurrency, 19, 4},
        {"select X * 3 from V where P = 0.05", {"0.6000"}, F::ftCurrency, 19, 4},
        {"select count(*) from V where X = 0.2 and MD = 0.2", {"1"}, F::ftInteger, 0, 0},
        {"select s.X from (select X from VV) s order by s.X", {"0.2000", "200.0000"}, F::ftCurrency, 19, 4},
        {"select A from VU order by A", {"0.1000", "0.1000", "7.0000", "100.0000"}, F::ftBCD, 20, 4},
        {"select A from VU2 order by A", {"0.1000", "0.1000", "7.0000", "100.0000"}, F::ftBCD, 20, 4},
        {"select M from VT union select D from VT order by 1", {"0.1000", "7.0000", "100.0000"}, F::ftBCD, 20, 4},
        {"select D from VT union all select M from VT order by 1", {"0.1000", "0.1000", "7.0000", "100.0000"},
         F::ftBCD, 20, 4},
    };
    ExpectColumns(cases);
    EXPECT_EQ(First("select * from V where ID = 2").row,
              (std::vector<std::string>{"2", "0.1000", "0.2000", "0.0500", "0.0500000000000", "0.2000"}));
    // A column named by its expression keeps the name as written.
    Exec("create view VN as select M * 2, Q + 1 from VT");
    const TResult named = First("select * from VN order by 1");
    EXPECT_EQ(named.row, (std::vector<std::string>{"0.2000", "3"}));
    EXPECT_EQ(named.column.name, "M * 2");
    // A body the typer cannot read is refused.
    EXPECT_EQ(ErrorOf([&] { Exec("create view VW as with c as (select M from VT) select M * 2 as X from c"); }),
              "Incorrect syntax near 'with'.");
}

// Statements in the body and the WHEN clause of a trigger a database holds are typed as any
// statement is.
TEST_F(ExactTypesTest, TriggersComputeExactly)
{
    Exec("create table Acct (ID int primary key, Bal money, Total decimal(18, 2))");
    Exec("create table Entry (ID int primary key, Acct int, Amount money, Rate decimal(18, 2))");
    Exec("insert into Acct values (1, 0, 0)");
    // Stored through the fixture's helper in SQLite's own trigger syntax. Entry 1 has Amount 0.75,
    // so Bal becomes 0 + 0.75 * 2 = 1.5000 and Total 0 + 1.00 / 3, rounded into its two places as
    // 0.33. Entry 2 with 0.25 does not pass the WHEN clause and changes nothing.
    StoreTrigger("create trigger Post after insert on Entry when new.Amount > 0.5 begin "
                 "update Acct set Bal = Bal + new.Amount * 2, Total = Total + new.Rate / 3 where ID = new.Acct; end");
    // Runs before every update of Acct, including those made by the other triggers. The limit has
    // to be compared in the column's own units: -100.25 must pass and -100.75 must not.
    StoreTrigger("create trigger Guard before update on Acct when new.Bal < -100.5 begin select raise(abort, 'overdrawn'); end");
    Exec("insert into Entry values (1, 1, 0.75, 1.00), (2, 1, 0.25, 1.00)");
    EXPECT_EQ(First("select Bal, Total from Acct").row, (std::vector<std::string>{"1.5000", "0.33"}));
    Exec("update Acct set Bal = -100.25");
    EXPECT_EQ(First("select Bal from Acct").row, (std::vector<std::string>{"-100.2500"}));
    EXPECT_NE(ErrorOf([&] { Exec("update Acct set Bal = -100.75"); }).find("overdrawn"), std::string::npos);
    // A trigger on a view: NEW and OLD take the view's types.
    Exec("create view AcctView as select ID, Bal, Bal * 2 as Twice from Acct");
    // The update below sets Bal alone, so NEW.Twice still equals OLD.Twice and the trigger fires.
    // It stores 1.5 + 0.25 = 1.75 in the table, and the view then shows 3.5000 as twice that.
    StoreTrigger("create trigger AcctPay instead of update of Bal on AcctView for each row when new.Twice = old.Twice begin "
                 "update Acct set Bal = new.Bal + 0.25 where ID = old.ID; end");
    Exec("update AcctView set Bal = 1.5 where ID = 1");
    EXPECT_EQ(First("select Bal, Twice from AcctView").row, (std::vector<std::string>{"1.7500", "3.5000"}));
}

// A default of an exact column is stored as its count of units; a CHECK compares exactly.
TEST_F(ExactTypesTest, DefaultsAndChecksOfExactColumnsAreExact)
{
    // Defaults come as a plain number, in one or two pairs of brackets, negative and as quoted
    // text, and each must be stored at its column's scale. C has a CHECK without a name and K one
    // named KRange, because the error message quotes the name.
    Exec("create table Dflt (ID int primary key, M money default 1.5, D decimal(18, 2) default 0.1, "
         "Z money default (0), O money default ((1)), N decimal(9, 3) default -2.25, S smallmoney default '3.5', "
         "C money check (C <= 100.5), K decimal(10, 2), constraint KRange check (K > 0.5 and K < 10))");
    // Gives just the key, so every other column takes its default, or NULL where it has none; a
    // CHECK lets NULL through, as its condition is then not false.
    Exec("insert into Dflt (ID) values (1)");
    EXPECT_EQ(First("select M, D, Z, O, N, S from Dflt").row,
              (std::vector<std::string>{"1.5000", "0.10", "0.0000", "1.0000", "-2.250", "3.5000"}));
    EXPECT_EQ(First("select count(*) from Dflt where M = 1.5 and D = 0.1 and N = -2.25 and S = 3.5").row,
              (std::vector<std::string>{"1"}));
    EXPECT_NO_THROW(Exec("insert into Dflt (ID, C, K) values (4, 100.5, 0.75)"));
    // Compares the beginning of the message: rfind with position 0 returns 0 just when the text
    // starts there. The name made for an unnamed constraint continues after CK__Dflt__C__, and
    // that rest is not checked.
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Dflt (ID, C) values (2, 100.75)"); })
                  .rfind("The INSERT statement conflicted with the CHECK constraint \"CK__Dflt__C__", 0),
              0u);
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Dflt (ID, K) values (3, 0.25)"); }),
              "The INSERT statement conflicted with the CHECK constraint \"KRange\". The conflict occurred in "
              "database \"master\", table \"dbo.Dflt\".");
    // WITH VALUES fills the rows that are already there, so row 1, inserted before the column
    // existed, must read 2.2500 and not NULL.
    Exec("alter table Dflt add E money default 2.25 with values");
    EXPECT_EQ(First("select E from Dflt").row, (std::vector<std::string>{"2.2500"}));
    // The default is out of range for its column, and the table is refused when it is made, not
    // when a row first uses the default.
    EXPECT_EQ(ErrorOf([&] { Exec("create table Bad (M smallmoney default 214748.3648)"); }),
              "Arithmetic overflow error converting numeric to data type smallmoney.");
    EXPECT_EQ(ErrorOf([&] { Exec("create table Bad (M money check (M in (with c as (select 1) select * from c)))"); }),
              "Incorrect syntax near 'with'.");
}

// A parameter inside ABS or a negation takes the exact type it meets, never a double's
// digits; an expression of such a one that cannot be typed so is refused.
TEST_F(ExactTypesTest, FunctionsOfParametersMeetExactValuesExactly)
{
    Exec("create table Prm (ID int primary key, M money, D decimal(18, 4))");
    // M and D hold the same amount with opposite signs, so each condition below has to apply its
    // ABS or its minus to the parameter correctly to find the row.
    Exec("insert into Prm values (1, 9223372036854.5807, -9223372036854.5807)");
    const struct {
        const char* where;
        const char* value;
    } cases[] = {
        {"M = abs(?)", "-9223372036854.5807"},
        {"M = -?", "-9223372036854.5807"},
        {"D = -abs(?)", "9223372036854.5807"},
        {"D = -(?)", "9223372036854.5807"},
        {"abs(D) = abs(?)", "-9223372036854.5807"},
    };
    for (const auto& c : cases)
        for (bool asText : {false, true}) {
            // Each condition is tried with the value as text and as a decimal; neither may pass
            // through a double on its way into ABS or the negation.
            const TValue v = asText ? TValue::Text(c.value) : TValue::Decimal(Dec(c.value));
            EXPECT_EQ(First(std::string("select ID from Prm where ") + c.where, {v}).row,
                      (std::vector<std::string>{"1"}))
                << c.where << (asText ? " as text" : " as decimal");
        }
    // The same past 64 bits, where the value is of the wide form.
    Exec("create table PrmW (ID int primary key, W decimal(38, 4))");
    // The amount has 27 digits, so its count of units does not fit in 64 bits.
    Exec("insert into PrmW values (1, 12345678901234567890123.4567)");
    for (const char* where : {"W = abs(?)", "W = -?", "-W = -abs(?)"})
        for (bool asText : {false, true}) {
            const char* value = "-12345678901234567890123.4567";
            const TValue v = asText ? TValue::Text(value) : TValue::Decimal(Dec(value));
            EXPECT_EQ(First(std::string("select ID from PrmW where ") + where, {v}).row,
                      (std::vector<std::string>{"1"}))
                << where << (asText ? " as text" : " as decimal");
        }
    // Arithmetic on a negated parameter leaves no exact type to give it, so the statement must
    // fail with a message about the parameter and not return a guess.
    for (const char* where : {"M = -? * 2", "D = coalesce(-? / 2, 0)"})
        EXPECT_NE(ErrorOf([&] { First(std::string("select ID from Prm where ") + where, {TValue::Text("1")}); })
                      .find("parameter"),
                  std::string::npos)
            << where;
    // Arithmetic of a parameter as sent, text, is a varchar's: converted to the integer it meets.
    Exec("insert into Prm values (2, 2, 1)");
    // With the text 1 sent, ? * 2 is 2 and abs(? - 3) is 2, both M of row 2. The last case depends
    // on integer division: 1 / 2 is 0, and 0 + 1 is that row's D; a quotient of 0.5 would find
    // nothing.
    for (const char* where : {"M = ? * 2", "M = abs(? - 3)", "D = coalesce(? / 2, 0) + 1"})
        EXPECT_EQ(First(std::string("select ID from Prm where ") + where, {TValue::Text("1")}).row,
                  (std::vector<std::string>{"2"}))
            << where;
}

}  // namespace
