// Statements at the edges of what the typer reads: nesting past its bound, chains of
// arithmetic of any length SQLite reads, statements long enough to show how typing grows, and
// the command's time-out over typing.
#include <sqlite3.h>

#include <chrono>
#include <span>

#include "platform/sqlserver/SqlTyping.h"
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

std::string Repeat(std::string_view piece, int times)
{
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(times));
    for (int k = 0; k < times; ++k) out += piece;
    return out;
}

// term joined by op, count times: "M + M + M".
std::string Chain(std::string_view term, std::string_view op, int count)
{
    std::string out(term);
    for (int k = 1; k < count; ++k) (out += op) += term;
    return out;
}

class TypingLimitsTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
        Exec("create table Pay (Id int primary key, M money, S smallmoney, D decimal(18, 2), D5 decimal(10, 5), "
             "I int, B bigint, F float, T varchar(10))");
        Exec("insert into Pay values (1, 12.5, 1.25, 3.25, 0.00001, 2, 3, 0.5, 'ab')");
    }

    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }

    // The first row's first value as text, and the first column.
    std::pair<std::string, TColumn> First(const std::string& sql)
    {
        TCursor cursor = session_->Execute(sql);
        while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
        if (cursor.AtEnd() || !cursor.Next()) {
            ADD_FAILURE() << "no row: " << sql.substr(0, 200);
            return {};
        }
        const TValue v = cursor.Value(0);
        return {v.IsNull() ? "NULL" : v.ToText(), cursor.Columns().at(0)};
    }

    std::unique_ptr<TSession> session_;
};

// Each form nested far past what SQLite reads: refused with SQL Server's text, the session
// goes on. Beside it, the same forms as deep as SQLite itself reads them still give their value.
TEST_F(TypingLimitsTest, NestingPastTheBoundIsRefusedAndWhatSQLiteReadsStillRuns)
{
    struct Case {
        const char* name;
        std::string_view open, close, inner;
        int deep;     // far past the bound
        int shallow;  // within what SQLite reads
        const char* value;
    };
    const Case cases[] = {
        {"parentheses", "(", ")", "M", 10000, 40, "12.5000"},
        {"coalesce", "coalesce(", ", 0)", "M", 5000, 10, "12.5000"},
        {"unary minus", "- ", "", "M", 10000, 20, "12.5000"},
        {"not", "not ", "", "I", 10000, 40, "2"},
        {"case", "case when I = 2 then ", " else 0 end", "M", 10000, 8, "12.5000"},
        {"abs", "abs(", ")", "M", 10000, 10, "12.5000"},
        {"cast", "cast(", " as money)", "M", 10000, 10, "12.5000"},
        {"scalar subquery", "(select ", ")", "M", 3000, 8, "12.5000"},
        {"arithmetic", "M + (", ")", "M", 5000, 10, "137.5000"},
    };
    for (const Case& c : cases) {
        auto nested = [&](int depth) {
            return "select " + Repeat(c.open, depth) + std::string(c.inner) + Repeat(c.close, depth) + " from Pay";
        };
        EXPECT_EQ(ErrorOf([&] { First(nested(c.deep)); }), texts::NestedTooDeeply) << c.name;
        const std::string shallow = nested(c.shallow);
        std::string value;
        // NOT twice over an int gives its truth, not the int: only the refusal matters there.
        if (std::string_view(c.name) != "not") value = First(shallow).first;
        else value = First("select I from Pay where " + Repeat(c.open, c.shallow) + "I = 2").first;
        EXPECT_EQ(value, c.value) << c.name;
    }
    // Selects inside selects, and an update's value.
    const std::string from = "select * from " + Repeat("(select * from ", 3000) + "Pay" + Repeat(") t", 3000);
    EXPECT_EQ(ErrorOf([&] { First(from); }), texts::NestedTooDeeply);
    const std::string in = "select M from Pay where I in " + Repeat("(select I from Pay where I in ", 3000) + "(2)" +
                           Repeat(")", 3000);
    EXPECT_EQ(ErrorOf([&] { First(in); }), texts::NestedTooDeeply);
    EXPECT_EQ(ErrorOf([&] { Exec("update Pay set M = " + Repeat("(", 10000) + "1" + Repeat(")", 10000)); }),
              texts::NestedTooDeeply);
    EXPECT_EQ(ErrorOf([&] { Exec("create view V as select " + Repeat("(", 10000) + "M" + Repeat(")", 10000) + " x from Pay"); }),
              texts::NestedTooDeeply);
    EXPECT_EQ(First("select M from Pay").first, "12.5000");
}

// A chain of + or * of any length SQLite reads (a tree of at most 1,000 levels) is typed and
// runs, with SQL Server's type, value and overflow at the step that passes the range.
TEST_F(TypingLimitsTest, ChainsOfAnyLengthSQLiteReadsRun)
{
    std::string columns, values, terms;
    for (int k = 1; k <= 32; ++k) {
        columns += ", M" + std::to_string(k) + " money";
        values += ", " + std::to_string(k) + ".5";
        terms += std::string(k > 1 ? " + " : "") + "M" + std::to_string(k);
    }
    Exec("create table Wide (Id int" + columns + ")");
    Exec("insert into Wide values (1" + values + ")");
    Exec("insert into Wide values (2" + values + ")");

    struct Case {
        std::string sql;
        std::string value;
        TSqlFieldType type;
        int precision, scale;
    };
    const Case cases[] = {
        {"select " + terms + " from Wide", "544.0000", TSqlFieldType::ftCurrency, 19, 4},
        {"select sum(" + terms + ") from Wide", "1088.0000", TSqlFieldType::ftCurrency, 19, 4},
        {"select " + Chain("M", " + ", 999) + " from Pay", "12487.5000", TSqlFieldType::ftCurrency, 19, 4},
        {"select " + Chain("M", " - ", 999) + " from Pay", "-12462.5000", TSqlFieldType::ftCurrency, 19, 4},
        {"select " + Chain("S", " + ", 500) + " from Pay", "625.0000", TSqlFieldType::ftCurrency, 10, 4},
        {"select " + Chain("D", " + ", 999) + " from Pay", "3246.75", TSqlFieldType::ftBCD, 38, 2},
        // Scales rising along the chain: each step at its own type's scale.
        {"select D + M + D5 + " + Chain("D", " + ", 300) + " from Pay", "990.75001", TSqlFieldType::ftBCD, 38, 5},
        {"select M * " + Chain("1", " * ", 900) + " from Pay", "12.5000", TSqlFieldType::ftCurrency, 19, 4},
        {"select M " + Repeat("* 2 / 2 ", 400) + "from Pay", "12.5000", TSqlFieldType::ftCurrency, 19, 4},
        {"select " + Chain("I", " + ", 999) + " from Pay", "1998", TSqlFieldType::ftInteger, 0, 0},
        {"select " + Chain("I", " * ", 30) + " from Pay", "1073741824", TSqlFieldType::ftInteger, 0, 0},
        {"select F + " + Chain("M", " + ", 500) + " from Pay", "6250.5", TSqlFieldType::ftFloat, 0, 0},
        {"select " + Chain("T", " + ", 300) + " from Pay", Repeat("ab", 300), TSqlFieldType::ftString, 0, 0},
        {"select " + Chain("M", " + ", 200) + " + NULL from Pay", "NULL", TSqlFieldType::ftCurrency, 19, 4},
    };
    for (const Case& c : cases) {
        const auto [value, column] = First(c.sql);
        EXPECT_EQ(value, c.value) << c.sql.substr(0, 60);
        EXPECT_EQ(column.type, c.type) << c.sql.substr(0, 60);
        if (c.type == TSqlFieldType::ftBCD || c.type == TSqlFieldType::ftCurrency) {
            EXPECT_EQ(column.precision, c.precision) << c.sql.substr(0, 60);
            EXPECT_EQ(column.scale, c.scale) << c.sql.substr(0, 60);
        }
    }
    // The step that passes the range fails, though the chain's end would be back inside it.
    Exec("update Pay set M = 500000000000000, I = 1073741824");
    const std::string moneyOverflow = "Arithmetic overflow error converting expression to data type money.";
    const std::string intOverflow = "Arithmetic overflow error converting expression to data type int.";
    const std::string swing = Repeat(" - M + M", 150);  // between 0 and M all along
    EXPECT_EQ(ErrorOf([&] { First("select M + M - M from Pay"); }), moneyOverflow);
    EXPECT_EQ(ErrorOf([&] { First("select M" + swing + " + M - M from Pay"); }), moneyOverflow);
    EXPECT_EQ(First("select M" + swing + " from Pay").first, "500000000000000.0000");
    EXPECT_EQ(ErrorOf([&] { First("select I + I - I from Pay"); }), intOverflow);
    EXPECT_EQ(ErrorOf([&] { First("select I" + Repeat(" - I + I", 150) + " + I - I from Pay"); }), intOverflow);
    EXPECT_EQ(First("select I" + Repeat(" - I + I", 150) + " from Pay").first, "1073741824");
    EXPECT_EQ(ErrorOf([&] { First("select M" + Repeat(" * 1", 200) + " / 0 from Pay"); }),
              "Divide by zero error encountered.");
    // Stored through the chain: an update of a money column from many columns.
    Exec("update Wide set M1 = " + terms + " where Id = 1");
    EXPECT_EQ(First("select M1 from Wide where Id = 1").first, "544.0000");
}

// A chain longer than the engine reads as one expression is refused in SQL Server's words,
// wherever it stands; the session goes on.
TEST_F(TypingLimitsTest, ChainsPastWhatTheEngineReadsAreRefused)
{
    for (const std::string& sql : {"select " + Chain("1", "+", 4000), "select " + Chain("I", " * ", 5000) + " from Pay",
                                   "select coalesce(" + Chain("M", " + ", 4000) + ", 0) from Pay",
                                   "update Pay set M = " + Chain("M", " - ", 8000),
                                   "select " + Chain("I", " + ", 1150) + " + " + Chain("M", " + ", 1150) + " from Pay"})
        EXPECT_EQ(ErrorOf([&] { Exec(sql); }), texts::NestedTooDeeply) << sql.substr(0, 40);
    EXPECT_EQ(First("select M from Pay").first, "12.5000");
}

// Typing grows with the statement's length: a 64 KB chain is typed and answered well within
// the command time-out (past what SQLite's parser reads it is refused as nested too deeply).
TEST_F(TypingLimitsTest, ALongStatementIsTypedWithinTheCommandTimeout)
{
    session_->SetCommandTimeout(20);
    // Grouped too: what a grouped select reads of its rows is checked along the whole chain.
    for (const std::string term : {"M", "I", "T", "grouped", "having"}) {
        const std::string sql =
            term == "grouped" ? "select " + Chain("M", " + ", 16000) + " from Pay group by M"
            : term == "having" ? "select count(*) from Pay having " + Chain("sum(M)", " + ", 16000) + " > 0"
                               : "select " + Chain(term, " + ", 16000) + " from Pay";
        ASSERT_GE(sql.size(), 64000u);
        std::string answer;
        try {
            answer = First(sql).first;
        } catch (const ESqlError& e) {
            answer = e.Message();
        }
        EXPECT_NE(answer, texts::QueryTimeout) << term;
        EXPECT_FALSE(answer.empty()) << term;
    }
}

// The deadline a command runs under holds while its statement is typed.
TEST_F(TypingLimitsTest, TypingStopsAtTheDeadline)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db, "create table Pay (M money)", nullptr, nullptr, nullptr);
    const std::string sql = "select " + Chain("M", " + ", 5000) + " from Pay";
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(ErrorOf([&] { TypeStatement(db, sql, past); }), texts::QueryTimeout);
    // Within the bound on a chain's length, and still long enough to pass the deadline's checks.
    const std::string within = "select " + Chain("M", " + ", 1000) + " from Pay";
    EXPECT_EQ(ErrorOf([&] { TypeStatement(db, within, past); }), texts::QueryTimeout);
    EXPECT_NO_THROW(TypeStatement(db, within, std::chrono::steady_clock::now() + std::chrono::hours(1)));
    sqlite3_close(db);
}

}  // namespace
