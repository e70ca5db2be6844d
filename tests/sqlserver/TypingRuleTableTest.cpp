// The typer's rule held as a rule, not as a list of the forms someone thought of: every function
// the engine's connections have (SQLite's own function list, the engine's functions with it) and
// every operator SQLite reads, applied to a money, a decimal(30, 2), an int and a bit column, in
// every context a value meets: the select list, WHERE, ORDER BY, GROUP BY, and stores into a
// varchar, a bit and a money column. Each case is refused, or is a form the server admits, whose
// value (SQL Server's) is written in the table below: an answer without one fails, a form of the
// table that is refused fails, and so does any answer that is a stored count.
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "platform/sqlserver/SqlEngine.h"
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

struct TType {
    F field;
    int precision = 0, scale = 0;
};
const TType kMoney{F::ftCurrency, 19, 4};
const TType kInt{F::ftInteger};
const TType kBit{F::ftBoolean};
const TType kFloat{F::ftFloat};
const TType kText{F::ftString};
TType Dec(int precision, int scale) { return TType{F::ftBCD, precision, scale}; }

// An admitted form, its column written in: SQL Server's value as the engine gives it as text
// ("NULL" for null) and its type.
struct TAdmitted {
    const char* form;
    const char* value;
    TType type;
    bool condition = false;  // a condition's form: what WHERE reads
};

// The columns' values: M money 12.5 (stored as the count 125000), W decimal(30, 2) (stored as a
// count of 1234567890123456789012 hundredths), I int 7, B bit 1.
const char* const kColumns[] = {"M", "W", "I", "B"};

const TAdmitted kAdmitted[] = {
    // Functions.
    {"abs(M)", "12.5000", kMoney},
    {"abs(W)", "12345678901234567890.12", Dec(30, 2)},
    {"abs(I)", "7", kInt},
    {"avg(M)", "12.5000", kMoney},
    {"avg(W)", "12345678901234567890.120000", Dec(38, 6)},
    {"avg(I)", "7", kInt},
    {"ceiling(M)", "13.0000", kMoney},
    {"ceiling(W)", "12345678901234567891", Dec(30, 0)},
    {"ceiling(I)", "7", kInt},
    {"char(M)", "\r", kText},
    {"char(I)", "\a", kText},
    {"char(B)", "\x01", kText},
    {"coalesce(M, M)", "12.5000", kMoney},
    {"coalesce(W, W)", "12345678901234567890.12", Dec(30, 2)},
    {"coalesce(I, I)", "7", kInt},
    {"coalesce(B, B)", "1", kBit},
    {"count(M)", "1", kInt},
    {"count(W)", "1", kInt},
    {"count(I)", "1", kInt},
    {"count(B)", "1", kInt},
    {"floor(M)", "12.0000", kMoney},
    {"floor(W)", "12345678901234567890", Dec(30, 0)},
    {"floor(I)", "7", kInt},
    {"log(M)", "2.5257286443082556", kFloat},
    {"log(W)", "43.959837789202524", kFloat},
    {"log(I)", "1.9459101490553132", kFloat},
    {"log(B)", "0", kFloat},
    {"log10(M)", "1.0969100130080565", kFloat},
    {"log10(W)", "19.0915149772127", kFloat},
    {"log10(I)", "0.8450980400142568", kFloat},
    {"log10(B)", "0", kFloat},
    {"lower(M)", "12.50", kText},
    {"lower(W)", "12345678901234567890.12", kText},
    {"lower(I)", "7", kText},
    {"lower(B)", "1", kText},
    {"ltrim(M)", "12.50", kText},
    {"ltrim(W)", "12345678901234567890.12", kText},
    {"ltrim(I)", "7", kText},
    {"ltrim(B)", "1", kText},
    {"max(M)", "12.5000", kMoney},
    {"max(W)", "12345678901234567890.12", Dec(30, 2)},
    {"max(I)", "7", kInt},
    {"min(M)", "12.5000", kMoney},
    {"min(W)", "12345678901234567890.12", Dec(30, 2)},
    {"min(I)", "7", kInt},
    {"nullif(M, M)", "NULL", kMoney},
    {"nullif(W, W)", "NULL", Dec(30, 2)},
    {"nullif(I, I)", "NULL", kInt},
    {"nullif(B, B)", "NULL", kBit},
    {"replace(M, M, M)", "12.50", kText},
    {"replace(W, W, W)", "12345678901234567890.12", kText},
    {"replace(I, I, I)", "7", kText},
    {"replace(B, B, B)", "1", kText},
    {"round(M, M)", "12.5000", kMoney},
    {"round(I, I)", "7", kInt},
    {"rtrim(M)", "12.50", kText},
    {"rtrim(W)", "12345678901234567890.12", kText},
    {"rtrim(I)", "7", kText},
    {"rtrim(B)", "1", kText},
    {"substring(M, M, M)", "", kText},
    {"substring(I, I, I)", "", kText},
    {"substring(B, B, B)", "1", kText},
    {"sum(M)", "12.5000", kMoney},
    {"sum(W)", "12345678901234567890.12", Dec(38, 2)},
    {"sum(I)", "7", kInt},
    {"upper(M)", "12.50", kText},
    {"upper(W)", "12345678901234567890.12", kText},
    {"upper(I)", "7", kText},
    {"upper(B)", "1", kText},
    // Operators.
    {"- M", "-12.5000", kMoney},
    {"- W", "-12345678901234567890.12", Dec(30, 2)},
    {"- I", "-7", kInt},
    {"+ M", "12.5000", kMoney},
    {"+ W", "12345678901234567890.12", Dec(30, 2)},
    {"+ I", "7", kInt},
    {"~ I", "-8", kInt},
    {"~ B", "0", kBit},
    {"M * M", "156.2500", kMoney},
    {"I * I", "49", kInt},
    {"M / M", "1.0000", kMoney},
    {"W / W", "1.00000000", Dec(38, 8)},
    {"I / I", "1", kInt},
    {"M % M", "0.0000", kMoney},
    {"W % W", "0.00", Dec(30, 2)},
    {"I % I", "0", kInt},
    {"M + M", "25.0000", kMoney},
    {"W + W", "24691357802469135780.24", Dec(31, 2)},
    {"I + I", "14", kInt},
    {"M - M", "0.0000", kMoney},
    {"W - W", "0.00", Dec(31, 2)},
    {"I - I", "0", kInt},
    {"I & I", "7", kInt},
    {"B & B", "1", kBit},
    {"I | I", "7", kInt},
    {"B | B", "1", kBit},
    // An escape character with nothing after it makes the pattern invalid: the LIKE is false.
    {"I LIKE I ESCAPE I", "0", kInt, true},
    {"B LIKE B ESCAPE B", "0", kInt, true},
};

// Conditions: true (1) or false (0) of any column.
const std::pair<const char*, const char*> kConditions[] = {
    {"X < X", "0"},   {"X <= X", "1"},        {"X > X", "0"},       {"X >= X", "1"},
    {"X = X", "1"},   {"X != X", "0"},        {"X <> X", "0"},      {"X LIKE X", "1"},
    {"X NOT LIKE X", "0"}, {"X BETWEEN X AND X", "1"}, {"X NOT BETWEEN X AND X", "0"}, {"X IN (X)", "1"},
    {"X NOT IN (X)", "0"}, {"X IS NULL", "0"}, {"X IS NOT NULL", "1"},
};

// Every operator SQLite reads, with X for the column.
const char* const kOperatorForms[] = {
    "- X", "+ X", "~ X", "NOT X", "X || X", "X * X", "X / X", "X % X", "X + X", "X - X", "X << X", "X >> X",
    "X & X", "X | X", "X == X", "X IS X", "X IS NOT X", "X IS DISTINCT FROM X", "X IS NOT DISTINCT FROM X",
    "X AND X", "X OR X", "X GLOB X", "X MATCH X", "X REGEXP X", "X -> X", "X ->> X", "X ISNULL", "X NOTNULL",
    "X NOT NULL", "X COLLATE NOCASE", "X LIKE X ESCAPE X",
};

const std::set<std::string> kAggregates = {"avg", "count", "group_concat", "json_group_array", "json_group_object",
                                           "max", "min", "sum", "total"};

std::string replaced(std::string form, const std::string& column)
{
    for (size_t at = form.find('X'); at != std::string::npos; at = form.find('X', at + column.size()))
        form.replace(at, 1, column);
    return form;
}

// A decimal text at places places, rounded half away from zero; nullopt when no number.
std::optional<std::string> atPlaces(const std::string& value, int places)
{
    vcl::TDecimal d, scaled;
    if (!vcl::TDecimal::TryParse(value, d) || !d.TryRescale(places, scaled)) return std::nullopt;
    return scaled.ToString();
}

// SQL Server's float as varchar (style 0): six significant digits, a three-digit exponent.
std::string floatText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    std::string out = text;
    if (const size_t e = out.find('e'); e != std::string::npos) {
        std::string digits = out.substr(e + 2);
        while (digits.size() < 3) digits.insert(0, 1, '0');
        out = out.substr(0, e + 2) + digits;
    }
    return out;
}

// What a store of an admitted value into a column of each kind gives; nullopt: refused.
std::optional<std::string> asVarchar(const TAdmitted& a)
{
    const std::string v = a.value;
    if (v == "NULL") return v;
    if (a.type.field == F::ftCurrency) return atPlaces(v, 2);
    if (a.type.field == F::ftFloat) return floatText(std::strtod(v.c_str(), nullptr));
    return v;
}
std::optional<std::string> asBit(const TAdmitted& a)
{
    const std::string v = a.value;
    if (v == "NULL") return v;
    if (a.type.field == F::ftString) {
        // Blanks around, as a varchar is read as a number.
        std::string t = v;
        while (!t.empty() && t.front() == ' ') t.erase(0, 1);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        if (vcl::SameText(t, "true")) return "1";
        if (vcl::SameText(t, "false") || t.empty()) return "0";
        int64_t whole = 0;
        if (!vcl::TryStrToInt64(t, whole)) return std::nullopt;
        return whole != 0 ? "1" : "0";
    }
    return std::strtod(v.c_str(), nullptr) != 0 ? "1" : "0";
}
std::optional<std::string> asMoney(const TAdmitted& a)
{
    std::string v = a.value;
    if (v == "NULL") return v;
    if (a.type.field == F::ftString && vcl::Trim(v).empty()) return "0.0000";
    std::optional<std::string> money;
    if (a.type.field == F::ftFloat) {
        vcl::TDecimal d;
        if (vcl::TDecimal::TryFromDouble(std::strtod(v.c_str(), nullptr), 4, d)) money = d.ToString();
    } else {
        money = atPlaces(vcl::Trim(v), 4);
    }
    vcl::TDecimal d;
    if (!money || !vcl::TDecimal::TryParse(*money, d) || d.Unscaled > INT64_MAX || d.Unscaled < INT64_MIN) return std::nullopt;
    return money;
}

class TypingRuleTable : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        auto master = Connect();
        master->ExecuteNoRecords("create database RuleTable");
        session_ = Connect("RuleTable");
        session_->ExecuteNoRecords("create table G (Id int primary key, M money, W decimal(30, 2), I int, B bit)");
        session_->ExecuteNoRecords("insert into G values (1, 12.5, 12345678901234567890.12, 7, 1)");
        session_->ExecuteNoRecords("create table S (V varchar(60), B bit, M money)");
    }

    // The functions of a connection as the engine opens it, with the numbers of arguments
    // each takes (-1: any).
    std::vector<std::pair<std::string, int>> Functions()
    {
        const auto info = instance_->FindDatabase("RuleTable");
        EXPECT_TRUE(info.has_value());
        const std::shared_ptr<THandle> h = engine::openHandle(*info);
        std::vector<std::pair<std::string, int>> functions;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(h->db, "select distinct name, narg from pragma_function_list order by name, narg",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            functions.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_int(stmt, 1));
        sqlite3_finalize(stmt);
        return functions;
    }

    struct TAnswer {
        bool refused = false;
        std::string error;
        Rows rows;
        TColumn column;
    };
    TAnswer Run(const std::string& sql, const std::string& read = "")
    {
        TAnswer answer;
        try {
            session_->ExecuteNoRecords("delete from S");
            TCursor cursor = session_->Execute(sql);
            if (!read.empty()) cursor = session_->Execute(read);
            while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
            if (!cursor.AtEnd()) answer.column = cursor.Columns().at(0);
            answer.rows = ReadAll(cursor);
        } catch (const ESqlError& e) {
            answer.refused = true;
            answer.error = e.Message();
        }
        return answer;
    }

    std::unique_ptr<TSession> session_;
};

TEST_F(TypingRuleTable, EveryFunctionAndOperatorOnExactIntegerAndBitColumnsIsRefusedOrGivesSqlServersValue)
{
    // The forms generated, with what a context makes of each: whether it is a condition's form
    // and whether an aggregate.
    struct TForm {
        std::string text;  // X for the column
        bool condition = false;
        bool aggregate = false;
    };
    std::vector<TForm> forms;
    for (const auto& [name, arguments] : Functions()) {
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos || arguments == 0) continue;
        for (int count : arguments < 0 ? std::vector<int>{1, 2} : std::vector<int>{arguments}) {
            std::string text = name + "(";
            for (int k = 0; k < count; ++k) text += k ? ", X" : "X";
            forms.push_back({text + ")", false, kAggregates.count(name) > 0});
        }
    }
    ASSERT_GT(forms.size(), 100u) << "SQLite's own function list";
    for (const char* form : kOperatorForms) forms.push_back({form, false, false});
    for (const auto& [form, value] : kConditions) forms.push_back({form, true, false});

    std::map<std::string, const TAdmitted*> admitted;
    for (const TAdmitted& a : kAdmitted) admitted[a.form] = &a;
    std::map<std::string, TAdmitted> conditions;  // kConditions with their columns written in
    for (const auto& [form, value] : kConditions)
        for (const char* column : kColumns)
            conditions[replaced(form, column)] = TAdmitted{nullptr, value, kInt, true};
    std::set<std::string> generated;
    // The stored counts: money's ten-thousandths, the wide decimal's hundredths and its bytes.
    const std::set<std::string> counts = {"125000", "1234567890123456789012"};

    int answered = 0, refused = 0;
    for (const TForm& form : forms) {
        for (const char* column : kColumns) {
            const std::string f = replaced(form.text, column);
            generated.insert(f);
            const TAdmitted* expected = nullptr;
            if (auto found = admitted.find(f); found != admitted.end()) expected = found->second;
            if (auto found = conditions.find(f); found != conditions.end()) expected = &found->second;
            // Each context: its statement, what reads the value stored, and SQL Server's answer
            // (nullopt: it refuses).
            struct TContext {
                std::string name, sql, read;
                std::optional<Rows> rows;
            };
            std::vector<TContext> contexts;
            auto single = [](const std::optional<std::string>& v) { return v ? std::optional<Rows>(Rows{{*v}}) : std::nullopt; };
            // A condition is no value in T-SQL: it is read in WHERE only.
            const std::optional<std::string> value =
                expected && !expected->condition ? std::optional<std::string>(expected->value) : std::nullopt;
            contexts.push_back({"select list", "select " + f + " from G", "", single(value)});
            contexts.push_back({"WHERE", "select Id from G where " + f, "",
                                !expected || !expected->condition ? std::nullopt
                                : std::string(expected->value) == "1" ? std::optional<Rows>(Rows{{"1"}})
                                                                      : std::optional<Rows>(Rows{})});
            contexts.push_back({"ORDER BY", "select " + f + " from G order by " + f, "", single(value)});
            const bool valued = expected && !expected->condition;
            contexts.push_back({"GROUP BY", "select count(*) from G group by " + f, "",
                                valued && !form.aggregate ? std::optional<Rows>(Rows{{"1"}}) : std::nullopt});
            contexts.push_back({"a varchar", "insert into S (V) select " + f + " from G", "select V from S",
                                valued ? single(asVarchar(*expected)) : std::nullopt});
            contexts.push_back({"a bit", "insert into S (B) select " + f + " from G", "select B from S",
                                valued ? single(asBit(*expected)) : std::nullopt});
            contexts.push_back({"money", "insert into S (M) select " + f + " from G", "select M from S",
                                valued ? single(asMoney(*expected)) : std::nullopt});
            for (const TContext& c : contexts) {
                const TAnswer answer = Run(c.sql, c.read);
                if (answer.refused) {
                    ++refused;
                    EXPECT_FALSE(c.rows.has_value()) << f << " in " << c.name << " is admitted, refused: " << answer.error;
                    continue;
                }
                ++answered;
                for (const auto& row : answer.rows)
                    for (const std::string& cell : row)
                        EXPECT_EQ(counts.count(cell), 0u) << f << " in " << c.name << " answers a stored count";
                if (!c.rows) {
                    ADD_FAILURE() << f << " in " << c.name << " answers without an expected value: "
                                  << (answer.rows.empty() || answer.rows[0].empty() ? "(no row)" : answer.rows[0][0]);
                    continue;
                }
                if (expected && expected->type.field == F::ftFloat && c.name != "a varchar" && c.name != "a bit" &&
                    c.name != "money" && answer.rows.size() == 1 && c.rows->size() == 1) {
                    const double got = std::strtod(answer.rows[0][0].c_str(), nullptr);
                    const double want = std::strtod((*c.rows)[0][0].c_str(), nullptr);
                    EXPECT_LE(std::fabs(got - want), std::fabs(want) * 1e-15) << f << " in " << c.name;
                } else {
                    EXPECT_EQ(answer.rows, *c.rows) << f << " in " << c.name;
                }
                if (c.name == "select list" && expected) {
                    EXPECT_EQ(answer.column.type, expected->type.field) << f;
                    EXPECT_EQ(answer.column.precision, expected->type.precision) << f;
                    EXPECT_EQ(answer.column.scale, expected->type.scale) << f;
                }
            }
        }
    }
    for (const TAdmitted& a : kAdmitted) EXPECT_EQ(generated.count(a.form), 1u) << a.form << " is not a form generated";
    std::printf("rule table: %d answers, %d refusals\n", answered, refused);
}

}  // namespace
