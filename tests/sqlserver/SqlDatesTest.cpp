// SQL Server's datetime and smalldatetime as the engine's date functions give them, on a real
// SQLite connection: one row per form and edge, with SQL Server's value or message.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/DateUtils.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlEngine.h"
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqlserver;

// An in-memory connection with the date functions, and one expression's value as text: "NULL",
// the value, or "error: " and the message.
class DatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        dates::RegisterFunctions(db_, nullptr);
    }
    void TearDown() override { sqlite3_close(db_); }

    std::string value(const std::string& expression)
    {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "select " + expression;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "prepare: " + std::string(sqlite3_errmsg(db_));
        std::string out;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            out = sqlite3_column_type(stmt, 0) == SQLITE_NULL ? "NULL" : text;
        } else {
            out = "error: " + std::string(sqlite3_errmsg(db_));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    struct Case {
        std::string expression;
        std::string expected;
    };
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) EXPECT_EQ(value(c.expression), c.expected) << c.expression;
    }

    sqlite3* db_ = nullptr;
};

std::string error(const std::string& message) { return "error: " + message; }
const std::string k241 = error(texts::DateConversionFailed);
const std::string k242 = error(texts::DateOutOfRange("varchar", "datetime"));
const std::string k242Small = error(texts::DateOutOfRange("varchar", "smalldatetime"));

std::string asDate(const std::string& text, const char* kind = "datetime")
{
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "mw_date('" + quoted + "', '" + kind + "')";
}

}  // namespace

// Every form SQL Server reads as a datetime under us_english, and the texts it refuses.
TEST_F(DatesTest, TextIsReadAsSqlServerReadsIt)
{
    const std::vector<std::pair<std::string, std::string>> forms = {
        // ISO, and what the data layer writes (yyyy-mm-dd[ hh:nn:ss[.zzz]]).
        {"2026-03-04", "2026-03-04 00:00:00"},
        {"2026-03-04 10:30:00", "2026-03-04 10:30:00"},
        {"2026-03-04 10:30:00.123", "2026-03-04 10:30:00.123"},
        {"2026-03-04T10:30:00", "2026-03-04 10:30:00"},
        {"2026-03-04T10:30:00.5", "2026-03-04 10:30:00.500"},
        {"2026-03-04 10:30", "2026-03-04 10:30:00"},
        {"  2026-03-04  ", "2026-03-04 00:00:00"},
        {"2026-3-4", "2026-03-04 00:00:00"},
        // Unseparated, and a year alone.
        {"20260304", "2026-03-04 00:00:00"},
        {"20260304 10:30:15", "2026-03-04 10:30:15"},
        {"260304", "2026-03-04 00:00:00"},
        {"2026", "2026-01-01 00:00:00"},
        // Numeric: m/d/y with '/', '-' or '.', two-digit years up to 49 in this century; a year
        // of four digits first is y/m/d.
        {"3/4/2026", "2026-03-04 00:00:00"},
        {"03-04-2026", "2026-03-04 00:00:00"},
        {"3.4.2026", "2026-03-04 00:00:00"},
        {"03/04/26", "2026-03-04 00:00:00"},
        {"12/31/49", "2049-12-31 00:00:00"},
        {"1/1/50", "1950-01-01 00:00:00"},
        {"2026/3/4", "2026-03-04 00:00:00"},
        {"2026.03.04", "2026-03-04 00:00:00"},
        {"3/4/2026 4:05 PM", "2026-03-04 16:05:00"},
        // Alphabetic months.
        {"Mar 4 2026", "2026-03-04 00:00:00"},
        {"March 4, 2026", "2026-03-04 00:00:00"},
        {"4 Mar 2026", "2026-03-04 00:00:00"},
        {"4 march, 2026", "2026-03-04 00:00:00"},
        {"2026 March 4", "2026-03-04 00:00:00"},
        {"2026 4 MAR", "2026-03-04 00:00:00"},
        {"4 2026 Mar", "2026-03-04 00:00:00"},
        {"Mar 2026 4", "2026-03-04 00:00:00"},
        {"Mar 2026", "2026-03-01 00:00:00"},
        {"mar 4 26", "2026-03-04 00:00:00"},
        {"4 Mar 99", "1999-03-04 00:00:00"},
        {"Mar  4 2026 12:00AM", "2026-03-04 00:00:00"},
        {"Mar 4 2026 12:00PM", "2026-03-04 12:00:00"},
        {"Dec 31 2026 11:59:59:997PM", "2026-12-31 23:59:59.997"},
        // Times alone are on 1900-01-01; AM and PM at 12.
        {"10:30", "1900-01-01 10:30:00"},
        {"10:30:15", "1900-01-01 10:30:15"},
        {"4am", "1900-01-01 04:00:00"},
        {"4 PM", "1900-01-01 16:00:00"},
        {"12 AM", "1900-01-01 00:00:00"},
        {"12:30 AM", "1900-01-01 00:30:00"},
        {"12:30PM", "1900-01-01 12:30:00"},
        {"11:59:59 PM", "1900-01-01 23:59:59"},
        // The empty text, and blanks alone.
        {"", "1900-01-01 00:00:00"},
        {"   ", "1900-01-01 00:00:00"},
        // Edges of the range.
        {"1753-01-01", "1753-01-01 00:00:00"},
        {"9999-12-31 23:59:59.997", "9999-12-31 23:59:59.997"},
        {"2024-02-29", "2024-02-29 00:00:00"},
        {"1900-02-28 23:59:59.999", "1900-03-01 00:00:00"},
        {"2000-02-29", "2000-02-29 00:00:00"},
    };
    for (const auto& [text, stored] : forms) EXPECT_EQ(value(asDate(text)), stored) << "'" << text << "'";

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"garbage", k241},
        {"2026-03-04 garbage", k241},
        {"2026-03-04\t", k241},
        {"2026-03-04T10:30", k241},
        {"2026-03-04 10:30:00.1234", k241},
        {"2026-03-04 24:00", k241},
        {"2026-03-04 10:60", k241},
        {"2026-03-04 10:30:60", k241},
        {"13:00 PM", k241},
        {"0:30 AM", k241},
        {"Mar 4", k241},
        {"Sept 4 2026", k241},
        {"3/4", k241},
        {"3/4/026", k241},
        {"3/4-2026", k241},
        {"12345", k241},
        {"2026, Mar 4", k241},
        {"Mar4 2026", k241},
        {"-2026-03-04", k241},
        // A form read, but no such day, or out of the range: 242.
        {"13/01/2026", k242},
        {"2/29/2023", k242},
        {"2023-02-29", k242},
        {"2026-04-31", k242},
        {"Feb 30 2026", k242},
        {"20261301", k242},
        {"1752-12-31", k242},
        {"9999-12-31 23:59:59.999", k242},
    };
    for (const auto& [text, message] : refused) EXPECT_EQ(value(asDate(text)), message) << "'" << text << "'";
}

// Milliseconds round to SQL Server's ticks of 1/300 s, and smalldatetime to the minute.
TEST_F(DatesTest, ValuesRoundAsSqlServerRoundsThem)
{
    const std::vector<std::pair<std::string, std::string>> datetimes = {
        {"2026-03-04 10:00:00.000", "2026-03-04 10:00:00"},
        {"2026-03-04 10:00:00.001", "2026-03-04 10:00:00"},
        {"2026-03-04 10:00:00.002", "2026-03-04 10:00:00.003"},
        {"2026-03-04 10:00:00.004", "2026-03-04 10:00:00.003"},
        {"2026-03-04 10:00:00.005", "2026-03-04 10:00:00.007"},
        {"2026-03-04 10:00:00.008", "2026-03-04 10:00:00.007"},
        {"2026-03-04 10:00:00.009", "2026-03-04 10:00:00.010"},
        {"2026-03-04 10:00:00.990", "2026-03-04 10:00:00.990"},
        {"2026-03-04 10:00:00.991", "2026-03-04 10:00:00.990"},
        {"2026-03-04 10:00:00.994", "2026-03-04 10:00:00.993"},
        {"2026-03-04 10:00:00.995", "2026-03-04 10:00:00.997"},
        {"2026-03-04 10:00:00.998", "2026-03-04 10:00:00.997"},
        {"2026-03-04 10:00:00.999", "2026-03-04 10:00:01"},
        {"2026-12-31 23:59:59.999", "2027-01-01 00:00:00"},
        {"2026-03-04 10:00:00:5", "2026-03-04 10:00:00.007"},
        {"2026-03-04 10:00:00:123", "2026-03-04 10:00:00.123"},
        {"2026-03-04 10:00:00.05", "2026-03-04 10:00:00.050"},
    };
    for (const auto& [text, stored] : datetimes) EXPECT_EQ(value(asDate(text)), stored) << "'" << text << "'";
    const std::vector<std::pair<std::string, std::string>> small = {
        {"2026-03-04 10:30:29.998", "2026-03-04 10:30:00"},
        {"2026-03-04 10:30:29.999", "2026-03-04 10:31:00"},
        {"2026-03-04 10:30:30", "2026-03-04 10:31:00"},
        {"2026-03-04 23:59:30", "2026-03-05 00:00:00"},
        {"1900-01-01", "1900-01-01 00:00:00"},
        {"2079-06-06 23:59", "2079-06-06 23:59:00"},
        {"2079-06-06 23:59:29.998", "2079-06-06 23:59:00"},
        {"2079-06-06 23:59:30", k242Small},
        {"2079-06-07", k242Small},
        {"1899-12-31 23:59:59", k242Small},
        {"garbage", k241},
    };
    for (const auto& [text, stored] : small)
        EXPECT_EQ(value(asDate(text, "smalldatetime")), stored) << "'" << text << "'";
}

// Numbers are days since 1900-01-01 (fractions the time); a stored date converts between kinds.
TEST_F(DatesTest, NumbersAreDaysAndKindsConvert)
{
    check({
        {"mw_date(0, 'datetime')", "1900-01-01 00:00:00"},
        {"mw_date(1, 'datetime')", "1900-01-02 00:00:00"},
        {"mw_date(46083, 'datetime', 'int')", "2026-03-04 00:00:00"},
        {"mw_date(1.5, 'datetime', 'float')", "1900-01-02 12:00:00"},
        {"mw_date(-0.25, 'datetime')", "1899-12-31 18:00:00"},
        {"mw_date(-53690, 'datetime')", "1753-01-01 00:00:00"},
        {"mw_date(2958463, 'datetime')", "9999-12-31 00:00:00"},
        {"mw_date(2958464, 'datetime')", error(texts::DateArithmeticOverflow("datetime"))},
        {"mw_date(-53691, 'datetime')", error(texts::DateArithmeticOverflow("datetime"))},
        {"mw_date('46083.75', 'datetime', 'decimal')", "2026-03-04 18:00:00"},
        {"mw_date('-0.5', 'datetime', 'numeric')", "1899-12-31 12:00:00"},
        {"mw_date(0.5, 'smalldatetime', 'float')", "1900-01-01 12:00:00"},
        {"mw_date(-1, 'smalldatetime', 'int')", error(texts::DateArithmeticOverflow("smalldatetime"))},
        {"mw_date(65535, 'smalldatetime', 'int')", "2079-06-06 00:00:00"},
        {"mw_date(65536, 'smalldatetime', 'int')", error(texts::DateArithmeticOverflow("smalldatetime"))},
        {"mw_date(null, 'datetime')", "NULL"},
        {"mw_date('2026-03-04 10:30:29.998', 'smalldatetime', 'datetime')", "2026-03-04 10:30:00"},
        {"mw_date('2080-01-01 00:00:00', 'smalldatetime', 'datetime')",
         error(texts::DateOutOfRange("datetime", "smalldatetime"))},
        {"mw_date('1752-01-01', 'datetime', 'nvarchar')", error(texts::DateOutOfRange("nvarchar", "datetime"))},
        {"mw_date('2026-03-04', 'date')", "error: The date target 'date' is neither datetime nor smalldatetime."},
        // CONVERT(float | int | decimal, datetime).
        {"mw_date_float('1900-01-02 12:00:00')", "1.5"},
        {"mw_date_float('1899-12-31 18:00:00')", "-0.25"},
        {"mw_date_float('2026-03-04')", "46083.0"},
        {"mw_date_int('2026-03-04 11:59:59.997')", "46083"},
        {"mw_date_int('2026-03-04 12:00:00')", "46084"},
        {"mw_date_int('1899-12-31 18:00:00')", "0"},
        {"mw_date_decimal('1900-01-02 06:00:00', 10, 4)", "1.2500"},
        {"mw_date_decimal('2026-03-04 10:00:00.003', 18, 10)", "46083.4166667052"},
        {"mw_date_decimal('1899-12-31 18:00:00', 5, 2)", "-0.25"},
        {"mw_date_decimal('2026-03-04', 4, 0)", error(texts::DateArithmeticOverflow("numeric"))},
        {"mw_date_float(null)", "NULL"},
    });
}

// CONVERT(varchar, datetime, style) for each style served, CAST's style 0, and the styles refused.
TEST_F(DatesTest, StylesWriteSqlServersTexts)
{
    const std::string d = "'2026-03-04 13:05:09.007'";
    check({
        {"mw_date_text(" + d + ", 0)", "Mar  4 2026  1:05PM"},
        {"mw_date_text(" + d + ", 100)", "Mar  4 2026  1:05PM"},
        {"mw_date_text('2026-11-14 00:00:00', 0)", "Nov 14 2026 12:00AM"},
        {"mw_date_text('2026-11-14 12:59:59.997', 100)", "Nov 14 2026 12:59PM"},
        {"mw_date_text(" + d + ", 1)", "03/04/26"},
        {"mw_date_text(" + d + ", 101)", "03/04/2026"},
        {"mw_date_text(" + d + ", 2)", "26.03.04"},
        {"mw_date_text(" + d + ", 102)", "2026.03.04"},
        {"mw_date_text(" + d + ", 3)", "04/03/26"},
        {"mw_date_text(" + d + ", 103)", "04/03/2026"},
        {"mw_date_text(" + d + ", 4)", "04.03.26"},
        {"mw_date_text(" + d + ", 104)", "04.03.2026"},
        {"mw_date_text(" + d + ", 5)", "04-03-26"},
        {"mw_date_text(" + d + ", 105)", "04-03-2026"},
        {"mw_date_text(" + d + ", 6)", "04 Mar 26"},
        {"mw_date_text(" + d + ", 106)", "04 Mar 2026"},
        {"mw_date_text(" + d + ", 7)", "Mar 04, 26"},
        {"mw_date_text(" + d + ", 107)", "Mar 04, 2026"},
        {"mw_date_text(" + d + ", 8)", "13:05:09"},
        {"mw_date_text(" + d + ", 108)", "13:05:09"},
        {"mw_date_text(" + d + ", 9)", "Mar  4 2026  1:05:09:007PM"},
        {"mw_date_text(" + d + ", 109)", "Mar  4 2026  1:05:09:007PM"},
        {"mw_date_text(" + d + ", 10)", "03-04-26"},
        {"mw_date_text(" + d + ", 110)", "03-04-2026"},
        {"mw_date_text(" + d + ", 11)", "26/03/04"},
        {"mw_date_text(" + d + ", 111)", "2026/03/04"},
        {"mw_date_text(" + d + ", 12)", "260304"},
        {"mw_date_text(" + d + ", 112)", "20260304"},
        {"mw_date_text(" + d + ", 13)", "04 Mar 2026 13:05:09:007"},
        {"mw_date_text(" + d + ", 113)", "04 Mar 2026 13:05:09:007"},
        {"mw_date_text(" + d + ", 14)", "13:05:09:007"},
        {"mw_date_text(" + d + ", 114)", "13:05:09:007"},
        {"mw_date_text(" + d + ", 20)", "2026-03-04 13:05:09"},
        {"mw_date_text(" + d + ", 120)", "2026-03-04 13:05:09"},
        {"mw_date_text(" + d + ", 21)", "2026-03-04 13:05:09.007"},
        {"mw_date_text(" + d + ", 121)", "2026-03-04 13:05:09.007"},
        {"mw_date_text('2026-03-04', 121)", "2026-03-04 00:00:00.000"},
        {"mw_date_text(" + d + ", 23)", "2026-03-04"},
        {"mw_date_text(" + d + ", 126)", "2026-03-04T13:05:09.007"},
        {"mw_date_text('2026-03-04 13:05:09', 126)", "2026-03-04T13:05:09"},
        {"mw_date_text(" + d + ", null)", "NULL"},
        {"mw_date_text(null, 112)", "NULL"},
        {"mw_date_text(" + d + ", 15)", error(texts::NotADateStyle(15))},
        {"mw_date_text(" + d + ", 99)", error(texts::NotADateStyle(99))},
        {"mw_date_text(" + d + ", 127)", error(texts::DateStyleNotServed(127))},
        {"mw_date_text(" + d + ", 22)", error(texts::DateStyleNotServed(22))},
    });
    // What CAST writes reads back (to the minute it shows).
    EXPECT_EQ(value("mw_date(mw_date_text(" + d + ", 0), 'datetime')"), "2026-03-04 13:05:00");
    for (int style : {100, 101, 102, 103, 104, 105, 106, 107, 109, 110, 111, 112, 113, 120, 121, 126})
        EXPECT_EQ(value("mw_isdate(mw_date_text(" + d + ", " + std::to_string(style) + "))"), "1") << style;
}

// Date plus or minus days, and the difference of two dates, with SQL Server's overflow.
TEST_F(DatesTest, ArithmeticCountsDays)
{
    const std::string overflow = error(texts::DateArithmeticOverflow("datetime"));
    check({
        {"mw_date_add('2026-03-04 10:00:00', 1, 'datetime')", "2026-03-05 10:00:00"},
        {"mw_date_add('2026-03-04 10:00:00', 0.5, 'datetime')", "2026-03-04 22:00:00"},
        {"mw_date_add(1, '2026-03-04', 'datetime')", "2026-03-05 00:00:00"},
        {"mw_date_sub('2026-03-04', 1, 'datetime')", "2026-03-03 00:00:00"},
        {"mw_date_sub('2024-03-01', '2024-02-28 12:00:00', 'datetime')", "1900-01-02 12:00:00"},
        {"mw_date_sub('2026-03-01', '2026-02-28 12:00:00', 'datetime')", "1900-01-01 12:00:00"},
        {"mw_date_float(mw_date_sub('2026-01-02', '2026-01-01', 'datetime'))", "1.0"},
        {"mw_date_sub('2026-01-01', '2026-01-02', 'datetime')", "1899-12-31 00:00:00"},
        {"mw_date_add('2026-03-04 23:59:59.997', '00:00:00.003', 'datetime')", "2026-03-05 00:00:00"},
        {"mw_date_add('9999-12-31', 1, 'datetime')", overflow},
        {"mw_date_sub('1753-01-01', 1, 'datetime')", overflow},
        {"mw_date_add('2026-03-04', 3000000, 'datetime')", overflow},
        {"mw_date_sub('1753-01-01', '9999-12-31', 'datetime')", overflow},
        {"mw_date_add('2026-03-04 10:00:00', 0.0001, 'smalldatetime')", "2026-03-04 10:00:00"},
        {"mw_date_add('2079-06-06', 1, 'smalldatetime')", error(texts::DateArithmeticOverflow("smalldatetime"))},
        {"mw_date_add(null, 1, 'datetime')", "NULL"},
        {"mw_date_add('soon', 1, 'datetime')", k241},
    });
}

TEST_F(DatesTest, DateAddMovesByItsPart)
{
    const std::string overflow = error(texts::DateAddOverflow("datetime"));
    check({
        {"mw_dateadd('month', 1, '2026-01-31', 'datetime')", "2026-02-28 00:00:00"},
        {"mw_dateadd('mm', 1, '2024-01-31 10:00:00', 'datetime')", "2024-02-29 10:00:00"},
        {"mw_dateadd('yy', 1, '2024-02-29', 'datetime')", "2025-02-28 00:00:00"},
        {"mw_dateadd('year', -1, '2026-03-04', 'datetime')", "2025-03-04 00:00:00"},
        {"mw_dateadd('quarter', -1, '2026-05-31', 'datetime')", "2026-02-28 00:00:00"},
        {"mw_dateadd('q', 5, '2026-01-15', 'datetime')", "2027-04-15 00:00:00"},
        {"mw_dateadd('day', 1, '2026-12-31 23:00:00', 'datetime')", "2027-01-01 23:00:00"},
        {"mw_dateadd('dd', -1, '2024-03-01', 'datetime')", "2024-02-29 00:00:00"},
        {"mw_dateadd('dayofyear', 1, '2026-03-04', 'datetime')", "2026-03-05 00:00:00"},
        {"mw_dateadd('dw', 1, '2026-03-04', 'datetime')", "2026-03-05 00:00:00"},
        {"mw_dateadd('w', 1, '2026-03-04', 'datetime')", "2026-03-05 00:00:00"},
        {"mw_dateadd('week', 2, '2026-03-04', 'datetime')", "2026-03-18 00:00:00"},
        {"mw_dateadd('hour', 25, '2026-03-04', 'datetime')", "2026-03-05 01:00:00"},
        {"mw_dateadd('minute', -1, '2026-01-01', 'datetime')", "2025-12-31 23:59:00"},
        {"mw_dateadd('n', 90, '2026-03-04', 'datetime')", "2026-03-04 01:30:00"},
        {"mw_dateadd('second', 61, '2026-03-04', 'datetime')", "2026-03-04 00:01:01"},
        {"mw_dateadd('millisecond', 1, '2026-03-04', 'datetime')", "2026-03-04 00:00:00"},
        {"mw_dateadd('ms', 2, '2026-03-04', 'datetime')", "2026-03-04 00:00:00.003"},
        {"mw_dateadd('ms', 5, '2026-03-04', 'datetime')", "2026-03-04 00:00:00.007"},
        {"mw_dateadd('ms', 1000, '2026-03-04', 'datetime')", "2026-03-04 00:00:01"},
        {"mw_dateadd('day', 1.9, '2026-03-04', 'datetime')", "2026-03-05 00:00:00"},
        {"mw_dateadd('day', -1.9, '2026-03-04', 'datetime')", "2026-03-03 00:00:00"},
        {"mw_dateadd('day', 46083, 0, 'datetime')", "2026-03-04 00:00:00"},
        {"mw_dateadd('second', 30, '2026-03-04 10:00:00', 'smalldatetime')", "2026-03-04 10:01:00"},
        {"mw_dateadd('second', 29, '2026-03-04 10:00:00', 'smalldatetime')", "2026-03-04 10:00:00"},
        {"mw_dateadd('day', 1, '2079-06-06', 'smalldatetime')", error(texts::DateAddOverflow("smalldatetime"))},
        {"mw_dateadd('day', 1, '9999-12-31', 'datetime')", overflow},
        {"mw_dateadd('year', -1, '1753-06-01', 'datetime')", overflow},
        {"mw_dateadd('month', 2147483647, '2026-03-04', 'datetime')", overflow},
        {"mw_dateadd('day', 2147483648, '2026-03-04', 'datetime')", error(texts::DateArithmeticOverflow("int"))},
        {"mw_dateadd('microsecond', 1, '2026-03-04', 'datetime')",
         error(texts::DatePartNotSupported("microsecond", "dateadd", "datetime"))},
        {"mw_dateadd('ns', 1, '2026-03-04', 'datetime')",
         error(texts::DatePartNotSupported("nanosecond", "dateadd", "datetime"))},
        {"mw_dateadd('fortnight', 1, '2026-03-04', 'datetime')", error(texts::NotADatePart("fortnight", "dateadd"))},
        {"mw_dateadd('iso_week', 1, '2026-03-04', 'datetime')", error(texts::NotADatePart("iso_week", "dateadd"))},
        {"mw_dateadd('day', null, '2026-03-04', 'datetime')", "NULL"},
        {"mw_dateadd('day', 1, null, 'datetime')", "NULL"},
    });
}

// DATEDIFF counts the boundaries of its part crossed between the two dates; weeks begin on Sunday.
TEST_F(DatesTest, DateDiffCountsBoundaries)
{
    check({
        {"mw_datediff('year', '2025-12-31 23:59:59.997', '2026-01-01')", "1"},
        {"mw_datediff('yyyy', '2026-01-01', '2026-12-31 23:59:59.997')", "0"},
        {"mw_datediff('quarter', '2026-03-31', '2026-04-01')", "1"},
        {"mw_datediff('qq', '2026-04-01', '2026-03-31')", "-1"},
        {"mw_datediff('month', '2026-01-31', '2026-02-01')", "1"},
        {"mw_datediff('m', '2025-12-15', '2026-01-14')", "1"},
        {"mw_datediff('day', '2026-03-04 23:59:59.997', '2026-03-05')", "1"},
        {"mw_datediff('dd', '2024-02-28', '2024-03-01')", "2"},
        {"mw_datediff('dayofyear', '2026-01-01', '2026-12-31')", "364"},
        {"mw_datediff('dw', '2026-03-04', '2026-03-11')", "7"},
        // 2026-03-07 is a Saturday, 2026-03-08 a Sunday.
        {"mw_datediff('week', '2026-03-07', '2026-03-08')", "1"},
        {"mw_datediff('wk', '2026-03-08', '2026-03-14 23:59:59')", "0"},
        {"mw_datediff('ww', '2025-12-27', '2026-01-04')", "2"},
        {"mw_datediff('hour', '2026-03-04 10:59:59.997', '2026-03-04 11:00')", "1"},
        {"mw_datediff('hh', '2026-03-04 10:00', '2026-03-04 10:59:59.997')", "0"},
        {"mw_datediff('minute', '2026-03-04 10:00:59', '2026-03-04 10:01')", "1"},
        {"mw_datediff('mi', '2026-03-04', '2026-03-05')", "1440"},
        {"mw_datediff('second', '2026-03-04 10:00:00.997', '2026-03-04 10:00:01')", "1"},
        {"mw_datediff('ms', '2026-03-04', '2026-03-04 00:00:00.003')", "3"},
        {"mw_datediff('millisecond', '2026-03-04', '2026-03-04 00:00:00.007')", "7"},
        {"mw_datediff('ms', '2026-03-04 10:00', '2026-03-04 10:00:01.5')", "1500"},
        {"mw_datediff('microsecond', '2026-03-04', '2026-03-04 00:00:00.003')", "3000"},
        {"mw_datediff('ns', '2026-03-04', '2026-03-04 00:00:01')", "1000000000"},
        {"mw_datediff('day', 0, '1900-01-11')", "10"},
        {"mw_datediff('day', null, '2026-03-04')", "NULL"},
        {"mw_datediff('nanosecond', '2026-03-04', '2026-03-04 00:00:03')", error(texts::DateDiffOverflow)},
        {"mw_datediff('millisecond', '1900-01-01', '2026-01-01')", error(texts::DateDiffOverflow)},
        {"mw_datediff('fortnight', '2026-03-04', '2026-03-05')", error(texts::NotADatePart("fortnight", "datediff"))},
        {"mw_datediff('day', 'soon', '2026-03-04')", k241},
    });
}

// DATEPART and DATENAME of every datepart, YEAR/MONTH/DAY among them.
TEST_F(DatesTest, DatePartAndDateNameReadEachPart)
{
    const std::string d = "'2026-03-04 13:05:09.007'";  // a Wednesday
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"year", "2026"},   {"yy", "2026"},      {"yyyy", "2026"},       {"quarter", "1"},     {"qq", "1"},
        {"q", "1"},         {"month", "3"},      {"mm", "3"},            {"m", "3"},           {"dayofyear", "63"},
        {"dy", "63"},       {"y", "63"},         {"day", "4"},           {"dd", "4"},          {"d", "4"},
        {"week", "10"},     {"wk", "10"},        {"ww", "10"},           {"weekday", "4"},     {"dw", "4"},
        {"hour", "13"},     {"hh", "13"},        {"minute", "5"},        {"mi", "5"},          {"n", "5"},
        {"second", "9"},    {"ss", "9"},         {"s", "9"},             {"millisecond", "7"}, {"ms", "7"},
        {"microsecond", "7000"}, {"mcs", "7000"}, {"nanosecond", "7000000"}, {"ns", "7000000"},
        {"iso_week", "10"}, {"isowk", "10"},     {"isoww", "10"},
    };
    for (const auto& [part, expected] : parts) {
        EXPECT_EQ(value("mw_datepart('" + part + "', " + d + ")"), expected) << part;
        const std::string name = part == "month" || part == "mm" || part == "m" ? "March"
                                 : part == "weekday" || part == "dw"            ? "Wednesday"
                                                                                : expected;
        EXPECT_EQ(value("mw_datename('" + part + "', " + d + ")"), name) << part;
    }
    check({
        // Week 1 holds 1 January (a Thursday in 2026); each Sunday begins the next.
        {"mw_datepart('week', '2026-01-03')", "1"},
        {"mw_datepart('week', '2026-01-04')", "2"},
        {"mw_datepart('week', '2026-12-31')", "53"},
        {"mw_datepart('weekday', '2026-03-08')", "1"},
        {"mw_datepart('weekday', '2026-03-07')", "7"},
        {"mw_datepart('weekday', '1753-01-01')", "2"},
        {"mw_datepart('iso_week', '2021-01-01')", "53"},
        {"mw_datepart('iso_week', '2026-01-01')", "1"},
        {"mw_datepart('iso_week', '2024-12-30')", "1"},
        {"mw_datepart('dayofyear', '2024-12-31')", "366"},
        {"mw_datepart('year', 0)", "1900"},
        {"mw_datepart('day', null)", "NULL"},
        {"mw_datename('month', '2026-12-01')", "December"},
        {"mw_datename('dw', '2026-03-08')", "Sunday"},
        {"mw_datepart('w', '2026-03-04')", error(texts::NotADatePart("w", "datepart"))},
        {"mw_datename('w', '2026-03-04')", error(texts::NotADatePart("w", "datename"))},
        {"mw_datepart('tzoffset', '2026-03-04')", error(texts::DatePartNotSupported("tzoffset", "datepart", "datetime"))},
        {"mw_datepart('fortnight', '2026-03-04')", error(texts::NotADatePart("fortnight", "datepart"))},
    });
}

TEST_F(DatesTest, IsDateAndGetDate)
{
    check({
        {"mw_isdate('2026-03-04')", "1"},
        {"mw_isdate('Mar 4 2026')", "1"},
        {"mw_isdate('2026')", "1"},
        {"mw_isdate(20260304)", "1"},
        {"mw_isdate('garbage')", "0"},
        {"mw_isdate('1752-12-31')", "0"},
        {"mw_isdate('2023-02-29')", "0"},
        {"mw_isdate('')", "0"},
        {"mw_isdate(null)", "0"},
    });
    const std::string now = value("mw_getdate()");
    // The local time, at the tick: its milliseconds are one of the ticks' and it reads back as itself.
    EXPECT_EQ(value("mw_date('" + now + "', 'datetime')"), now);
    const std::string shown = value("mw_date_text(mw_getdate(), 121)");
    const std::string ms = shown.substr(20);
    const int tick = std::stoi(ms) % 10;
    EXPECT_TRUE(tick == 0 || tick == 3 || tick == 7) << shown;
    vcl::TDateTime parsed;
    ASSERT_TRUE(vcl::TryStrToDateTime(now.substr(0, 19), parsed)) << now;
    EXPECT_LT(std::fabs(parsed.Val - vcl::Now().Val), 1.0 / 24) << now;
}

// The stored form orders as the dates do, whatever form they were written in.
TEST_F(DatesTest, StoredFormsOrderAsTheirDates)
{
    const std::vector<std::string> written = {"Mar 4 2026 1:00PM", "20260304", "2026/3/4 12:59:59.998", "1/1/50",
                                              "2026-03-04 13:00:00.003", "1753-01-01", "9999-12-31 23:59:59.997",
                                              "10:30", "2026-03-04T12:00:00.5"};
    ASSERT_EQ(sqlite3_exec(db_, "create table D (V text)", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const std::string& w : written)
        ASSERT_EQ(sqlite3_exec(db_, ("insert into D values (" + asDate(w) + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << w;
    std::vector<std::string> byText, byValue;
    auto collect = [&](const char* sql, std::vector<std::string>& out) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    };
    collect("select V from D order by V", byText);
    collect("select V from D order by mw_date_float(V)", byValue);
    EXPECT_EQ(byText, byValue);
    EXPECT_EQ(byText.front(), "1753-01-01 00:00:00");
    EXPECT_EQ(value("(select count(distinct V) from D where V like '2026-03-04%')"), "5");
}

// The engine's connections have the date functions, and GETDATE is the statement's time.
TEST(DatesOnEngineHandles, EveryConnectionHasThem)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("mw-dates-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        TDatabaseInfo info{"D", (dir / "D.mdf").string()};
        sqlite3* make = nullptr;
        ASSERT_EQ(sqlite3_open(info.file.c_str(), &make), SQLITE_OK);
        sqlite3_close(make);
        auto h = engine::openHandle(info);
        h->statementTime = std::chrono::system_clock::now() - std::chrono::hours(48);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h->db, "select mw_getdate(), mw_dateadd('day', 2, mw_getdate(), 'datetime'), "
                                            "mw_datepart('year', '2026-03-04')",
                                     -1, &stmt, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(h->db);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        const std::string then = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const std::string now = dates::StoredText(dates::Now());
        EXPECT_LT(then, now.substr(0, 10)) << "the statement's time, two days back";
        EXPECT_GT(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))), then);
        EXPECT_EQ(sqlite3_column_int(stmt, 2), 2026);
        sqlite3_finalize(stmt);
    }
    std::filesystem::remove_all(dir);
}

namespace {

using namespace sqltest;
using StoredDatesTest = SqlFixture;

// Every value of a table's columns, read from the file itself (as SQLite holds it).
std::vector<std::string> fileColumn(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        out.emplace_back(sqlite3_column_type(stmt, 0) == SQLITE_NULL ? "NULL" : text);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// A file as today's stand-in wrote it (marked with its exact form, "MWX2"): its datetime and
// smalldatetime columns hold what clients sent.
constexpr const char* kOldDates =
    "create table Visits (ID integer primary key, At datetime, Booked smalldatetime not null default '', "
    "Note varchar(20), Paid money);"
    "create table Log (Msg varchar(40));"
    "create table Once (D datetime unique);"
    "create trigger VisitsChanged after update on Visits begin insert into Log values ('visit ' || new.ID); end;"
    "insert into Visits values "
    "(1, '20260304', '20260304 10:30:40', 'unseparated', 125000),"
    "(2, 'Mar 4 2026', 'Mar 4 2026 10:30PM', 'alphabetic', 0),"
    "(3, '2026/3/4 10:00:00.001', '2026/3/4 23:59:59', 'numeric', 0),"
    "(4, 46083.5, 46083, 'numbers', 0),"
    "(5, 'garbage', 'garbage', 'unreadable: kept', 0),"
    "(6, '2026-03-04 10:00:00', '2080-01-01', 'stored; small out of range', 0),"
    "(7, NULL, '', 'null and empty', 0),"
    "(8, '1752-12-31', '1900-01-01 00:00:29.999', 'out of range: kept', 0);"
    "insert into Once values ('2026-03-04 00:00:00'), ('20260304'), ('2026/3/5');"
    "PRAGMA application_id = 1297569842";

}  // namespace

// A file whose date columns hold other forms is brought to the stored form once, as it is opened:
// every value a form reads, in its column's kind; what none reads is kept; no trigger fires; a
// unique column's rewrite that would meet another row's value keeps the row's own.
TEST_F(StoredDatesTest, AFileOfOtherFormsIsConvertedWhenOpened)
{
    auto old = AttachFile("OldDates", kOldDates);
    const std::string file = folder_ + "/OldDates.mdf";
    EXPECT_EQ(fileColumn(file, "select At from Visits order by ID"),
              (std::vector<std::string>{"2026-03-04 00:00:00", "2026-03-04 00:00:00", "2026-03-04 10:00:00",
                                        "2026-03-04 12:00:00", "garbage", "2026-03-04 10:00:00", "NULL",
                                        "1752-12-31"}));
    EXPECT_EQ(fileColumn(file, "select Booked from Visits order by ID"),
              (std::vector<std::string>{"2026-03-04 10:31:00", "2026-03-04 22:30:00", "2026-03-05 00:00:00",
                                        "2026-03-04 00:00:00", "garbage", "2080-01-01", "1900-01-01 00:00:00",
                                        "1900-01-01 00:01:00"}));
    EXPECT_EQ(fileColumn(file, "select count(*) from Log"), (std::vector<std::string>{"0"})) << "no trigger fired";
    EXPECT_EQ(fileColumn(file, "select D from Once order by rowid"),
              (std::vector<std::string>{"2026-03-04 00:00:00", "20260304", "2026-03-05 00:00:00"}));
    EXPECT_EQ(fileColumn(file, "select Paid from Visits where ID = 1"), (std::vector<std::string>{"125000"}))
        << "its money was in counts already";
    EXPECT_EQ(fileColumn(file, "pragma application_id"), (std::vector<std::string>{"1297569844"}));
    EXPECT_EQ(Query(*old, "select Paid from Visits where ID = 1"), (Rows{{"12.5000"}}));

    // Converted once: what is written later is not looked at again.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "update Visits set At = '20270101' where ID = 1; delete from Log", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    old.reset();
    auto again = Connect("OldDates");
    EXPECT_EQ(fileColumn(file, "select At from Visits where ID = 1"), (std::vector<std::string>{"20270101"}));
}

// A file reached by a three-part name is converted as it is attached to the connection.
TEST_F(StoredDatesTest, AFileAttachedByNameIsConvertedToo)
{
    AttachFile("Elsewhere", kOldDates).reset();
    const std::string file = folder_ + "/Elsewhere.mdf";
    // Back to today's form, and reached from master only.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "update Visits set At = 'Mar 5 2026' where ID = 1; PRAGMA application_id = 1297569842",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto master = Connect();
    EXPECT_EQ(Query(*master, "select count(*) from Elsewhere.dbo.Visits"), (Rows{{"8"}}));
    EXPECT_EQ(fileColumn(file, "select At from Visits where ID = 1"), (std::vector<std::string>{"2026-03-05 00:00:00"}));
}

// Procedure parameters and variables, and a request's parameters declared as dates, take the
// stored form through the one reader; a text no form reads is 241 and nothing is stored.
TEST_F(StoredDatesTest, ParametersAndVariablesConvertToTheirDeclaredDates)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table Slots (ID int, At datetime, Booked smalldatetime)");
    session->ExecuteNoRecords(
        "create procedure Book @ID int, @At datetime, @Booked smalldatetime as "
        "insert into Slots values (@ID, @At, @Booked)");
    session->ExecuteNoRecords(
        "create procedure Shift @Days int as\ndeclare @d datetime, @s smalldatetime\n"
        "set @d = 'Mar 4 2026 1:00PM'\nset @s = '2026/3/4 10:30:30'\nselect @d as D, @s as S, @Days as N");
    session->ExecuteNoRecords("exec Book 1, '20260304', 'Mar 4 2026 10:30:29.998'");
    session->ExecuteNoRecords("exec Book 2, '2026-03-04T10:00:00.001', '2079-06-06 23:59'");
    std::vector<TProcParam> params{{"@ID", TParamDirection::pdInput, TValue::Integer(3)},
                                   {"@At", TParamDirection::pdInput, TValue::Integer(46083)},
                                   {"@Booked", TParamDirection::pdInput, TValue::Float(46083.25)}};
    session->ExecProc("Book", params);
    EXPECT_EQ(Query(*session, "select ID, At, Booked from Slots order by ID"),
              (Rows{{"1", "2026-03-04 00:00:00", "2026-03-04 10:30:00"},
                    {"2", "2026-03-04 10:00:00", "2079-06-06 23:59:00"},
                    {"3", "2026-03-04 00:00:00", "2026-03-04 06:00:00"}}));
    EXPECT_EQ(Query(*session, "exec Shift 1"), (Rows{{"2026-03-04 13:00:00", "2026-03-04 10:31:00", "1"}}));

    const std::pair<std::string, std::string> refused[] = {
        {"exec Book 4, 'garbage', '2026-03-04'", texts::DateConversionFailed},
        {"exec Book 4, '2026-03-04', 'garbage'", texts::DateConversionFailed},
        {"exec Book 4, '2026-02-30', '2026-03-04'", texts::DateOutOfRange("varchar", "datetime")},
        {"exec Book 4, '2026-03-04', '2079-06-07'", texts::DateOutOfRange("varchar", "smalldatetime")},
        {"exec Book 4, 3000000, '2026-03-04'", texts::DateArithmeticOverflow("datetime")},
    };
    for (const auto& [sql, message] : refused) EXPECT_EQ(sqltest::ErrorOf([&] { session->ExecuteNoRecords(sql); }), message) << sql;

    // A request's parameter declared as a date (an ADO date-time parameter) is read as one.
    const TValue declared = TValue::Text("Mar 4 2026 2:00PM").SetType(TSqlType::DateTime());
    session->ExecuteNoRecords("insert into Slots (ID, At) values (5, ?)", {declared});
    EXPECT_EQ(Query(*session, "select At from Slots where ID = 5"), (Rows{{"2026-03-04 14:00:00"}}));
    EXPECT_EQ(sqltest::ErrorOf([&] {
                  session->ExecuteNoRecords("insert into Slots (ID, At) values (6, ?)",
                                            {TValue::Text("garbage").SetType(TSqlType::DateTime())});
              }),
              texts::DateConversionFailed);
    EXPECT_EQ(Query(*session, "select count(*) from Slots"), (Rows{{"4"}})) << "nothing stored for a refused date";
    // One declared as a smalldatetime takes its minute.
    session->ExecuteNoRecords("insert into Slots (ID, Booked) values (7, ?)",
                              {TValue::Text("2026-03-04 10:30:30").SetType(TSqlType::SmallDateTime())});
    EXPECT_EQ(Query(*session, "select Booked from Slots where ID = 7"), (Rows{{"2026-03-04 10:31:00"}}));
}
