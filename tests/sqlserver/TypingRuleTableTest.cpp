// The typer's rule held as a rule, not as a list of the forms someone thought of: every function
// the engine's connections have (SQLite's own function list, the engine's functions with it) and
// every operator SQLite reads, applied to a money, a decimal(30, 2), an int and a bit column, in
// every context a value meets: the select list, WHERE, ORDER BY, GROUP BY, and stores into a
// varchar, a bit and a money column. Each case is refused, or is a form the server admits, whose
// value (SQL Server's) is written in the table below: an answer without one fails, a form of the
// table that is refused fails, and so does any answer that is a stored count.
#include <sqlite3.h>

#include <chrono>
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

// Every type the stand-in declares, crossed: each pair of columns under + - * / % and >, and each
// column stored into a column of each type, against SQL Server's known answers. The left row holds
// 6 in every type (bit 1, the date-times day 6 since 1900-01-01, text '6', binary 0x06), the right
// row 3 (bit 1, day 3, '3', 0x03): the answer's type follows data type precedence and its value the
// arithmetic of that type, or the statement fails in the class SQL Server's fails in. A pair whose
// answer SQL Server's documentation leaves uncertain is counted, not checked; so are text, ntext and
// image meeting operators and conversions SQL Server refuses (402, 206, 529) and text stored into
// binary without CONVERT (257), which the local server serves as it serves varchar and varbinary:
// its own master tables declare their names text.
namespace everytype {

enum class TGroup { Int, Bit, Exact, Float, Str, Lob, Bin, Date };

struct TColumnType {
    const char* name;  // the column's name and declaration
    const char* declaration;
    TGroup group;
    int precedence;  // data type precedence: higher wins
    F field;
    bool unicode = false;
    const char* left;  // the values, as written in an insert
    const char* right;
};

const TColumnType kTypes[] = {
    {"TI", "tinyint", TGroup::Int, 10, F::ftWord, false, "6", "3"},
    {"SI", "smallint", TGroup::Int, 11, F::ftSmallint, false, "6", "3"},
    {"I", "int", TGroup::Int, 12, F::ftInteger, false, "6", "3"},
    {"BI", "bigint", TGroup::Int, 13, F::ftLargeint, false, "6", "3"},
    {"B", "bit", TGroup::Bit, 9, F::ftBoolean, false, "1", "1"},
    {"D", "decimal(9, 2)", TGroup::Exact, 16, F::ftBCD, false, "6", "3"},
    {"N", "numeric(18, 4)", TGroup::Exact, 16, F::ftBCD, false, "6", "3"},
    {"M", "money", TGroup::Exact, 15, F::ftCurrency, false, "6", "3"},
    {"SM", "smallmoney", TGroup::Exact, 14, F::ftCurrency, false, "6", "3"},
    {"F", "float", TGroup::Float, 18, F::ftFloat, false, "6", "3"},
    {"R", "real", TGroup::Float, 17, F::ftFloat, false, "6", "3"},
    {"C", "char(1)", TGroup::Str, 2, F::ftString, false, "'6'", "'3'"},
    {"V", "varchar(10)", TGroup::Str, 3, F::ftString, false, "'6'", "'3'"},
    {"NC", "nchar(1)", TGroup::Str, 4, F::ftWideString, true, "N'6'", "N'3'"},
    {"NV", "nvarchar(10)", TGroup::Str, 5, F::ftWideString, true, "N'6'", "N'3'"},
    {"T", "text", TGroup::Lob, 7, F::ftString, false, "'6'", "'3'"},
    {"NT", "ntext", TGroup::Lob, 8, F::ftWideString, true, "N'6'", "N'3'"},
    {"BN", "binary(1)", TGroup::Bin, 0, F::ftBytes, false, "0x06", "0x03"},
    {"VB", "varbinary(4)", TGroup::Bin, 1, F::ftVarBytes, false, "0x06", "0x03"},
    {"IM", "image", TGroup::Lob, 6, F::ftBlob, false, "0x06", "0x03"},
    {"DT", "datetime", TGroup::Date, 20, F::ftDateTime, false, "'1900-01-07'", "'1900-01-04'"},
    {"SD", "smalldatetime", TGroup::Date, 19, F::ftDateTime, false, "'1900-01-07'", "'1900-01-04'"},
};

bool numeric(TGroup g) { return g == TGroup::Int || g == TGroup::Bit || g == TGroup::Exact || g == TGroup::Float; }
double valueOf(const TColumnType& t, bool left) { return t.group == TGroup::Bit ? 1 : left ? 6 : 3; }

// SQL Server's answer: a value of a type, a failure of a class (the message's start and end, ""
// for any failure), or uncertain.
struct TExpected {
    enum { Value, Failure, Uncertain } kind = Uncertain;
    const TColumnType* type = nullptr;
    std::string text;     // a text's or binary's value
    double number = 0;    // a number's value, or a date-time's day
    bool isDate = false;
    std::string failure;  // the message's end ("" any)
};

TExpected value(const TColumnType& type, double number)
{
    TExpected e;
    e.kind = TExpected::Value;
    e.type = &type;
    e.number = number;
    e.isDate = type.group == TGroup::Date;
    return e;
}
TExpected text(const TColumnType& type, std::string value)
{
    TExpected e;
    e.kind = TExpected::Value;
    e.type = &type;
    e.text = std::move(value);
    return e;
}
TExpected failure(std::string end = "")
{
    TExpected e;
    e.kind = TExpected::Failure;
    e.failure = std::move(end);
    return e;
}
TExpected uncertain() { return {}; }

const char* operatorName(char o)
{
    switch (o) {
    case '+': return "add";
    case '-': return "subtract";
    case '*': return "multiply";
    case '/': return "divide";
    default: return "modulo";
    }
}

// The type of highest precedence of the two.
const TColumnType& higher(const TColumnType& a, const TColumnType& b) { return a.precedence >= b.precedence ? a : b; }

// a o b for a of the left row and b of the right.
TExpected arithmetic(const TColumnType& a, const TColumnType& b, char o)
{
    const std::string invalid = std::string(" is invalid for ") + operatorName(o) + " operator.";
    if (a.group == TGroup::Lob || b.group == TGroup::Lob) return uncertain();  // 402 in SQL Server
    if (a.group == TGroup::Bin || b.group == TGroup::Bin) return uncertain();
    const double x = valueOf(a, true), y = valueOf(b, false);
    auto compute = [&](double p, double q, bool integral) {
        switch (o) {
        case '+': return p + q;
        case '-': return p - q;
        case '*': return p * q;
        case '/': return integral ? std::trunc(p / q) : p / q;
        default: return std::fmod(p, q);
        }
    };
    if (a.group == TGroup::Date || b.group == TGroup::Date) {
        if (o == '*' || o == '/' || o == '%') return failure(invalid);
        const TColumnType& other = a.group == TGroup::Date ? b : a;
        if (other.group == TGroup::Str) return failure();  // '3' is no date-time (241)
        if (other.group == TGroup::Bit) return uncertain();
        if (a.group != TGroup::Date && o == '-') return uncertain();
        return value(higher(a, b), compute(x, y, false));
    }
    if (a.group == TGroup::Str && b.group == TGroup::Str) {
        if (o != '+') return failure(invalid);
        return text(a.unicode || b.unicode ? (a.unicode ? a : b) : a, std::string(a.left).substr(a.unicode ? 2 : 1, 1) +
                                                                         std::string(b.right).substr(b.unicode ? 2 : 1, 1));
    }
    if (a.group == TGroup::Bit && b.group == TGroup::Bit) return failure(invalid);
    if ((a.group == TGroup::Str && b.group == TGroup::Bit) || (a.group == TGroup::Bit && b.group == TGroup::Str))
        return uncertain();
    const TColumnType& t = higher(a, b);
    if (o == '%' && t.group == TGroup::Float) return failure(" in the modulo operator.");
    const bool integral = t.group == TGroup::Int || t.group == TGroup::Bit;
    const double v = compute(x, y, integral);
    if (t.field == F::ftWord && (v < 0 || v > 255)) return failure();  // past tinyint (8115)
    return value(t, v);
}

// a > b for a of the left row and b of the right: the rows it keeps (1 or 0).
TExpected greater(const TColumnType& a, const TColumnType& b)
{
    static const TColumnType count{"", "int", TGroup::Int, 12, F::ftInteger, false, "", ""};
    if (a.group == TGroup::Lob || b.group == TGroup::Lob) return uncertain();  // 402 in SQL Server
    const bool bin = a.group == TGroup::Bin, otherBin = b.group == TGroup::Bin;
    if (bin != otherBin) return uncertain();
    if ((a.group == TGroup::Bit && (b.group == TGroup::Str || b.group == TGroup::Date)) ||
        (b.group == TGroup::Bit && (a.group == TGroup::Str || a.group == TGroup::Date)))
        return uncertain();
    if ((a.group == TGroup::Date && b.group == TGroup::Str) || (a.group == TGroup::Str && b.group == TGroup::Date))
        return failure();  // '3' or '6' is no date-time (241)
    return value(count, valueOf(a, true) > valueOf(b, false) ? 1 : 0);
}

// The left row's value of a stored into a column of type t.
TExpected store(const TColumnType& a, const TColumnType& t)
{
    const std::string digit = a.group == TGroup::Bit ? "1" : "6";
    switch (a.group) {
    case TGroup::Int:
    case TGroup::Bit:
    case TGroup::Exact:
    case TGroup::Float: {
        if (numeric(t.group)) return value(t, t.group == TGroup::Bit ? 1 : valueOf(a, true));
        if (t.group == TGroup::Lob) return uncertain();  // 206 in SQL Server
        if (t.group == TGroup::Date) return a.group == TGroup::Bit ? uncertain() : value(t, 6);
        if (t.group == TGroup::Bin) return uncertain();
        // As text: money with two places, a decimal with its scale, a float in six digits.
        std::string shown = digit;
        if (a.field == F::ftCurrency) shown = "6.00";
        if (std::string(a.declaration) == "decimal(9, 2)") shown = "6.00";
        if (std::string(a.declaration) == "numeric(18, 4)") shown = "6.0000";
        if (std::string(t.declaration).find("(1)") != std::string::npos && shown.size() > 1)
            return a.field == F::ftBCD ? failure() : uncertain();  // too long for one character (8115)
        return text(t, shown);
    }
    case TGroup::Str:
        if (t.group == TGroup::Str || (t.group == TGroup::Lob && t.field != F::ftBlob)) return text(t, "6");
        if (t.group == TGroup::Bin || t.field == F::ftBlob) return uncertain();  // 257 in SQL Server
        if (t.group == TGroup::Date) return failure();                          // '6' is no date-time (241)
        if (t.group == TGroup::Bit) return uncertain();
        return value(t, 6);
    case TGroup::Lob:
        if (a.field == F::ftBlob) {
            if (t.group == TGroup::Bin || t.field == F::ftBlob) return text(t, "\x06");
            return uncertain();  // 206 in SQL Server
        }
        if (t.group == TGroup::Str || (t.group == TGroup::Lob && t.field != F::ftBlob)) return text(t, "6");
        return uncertain();  // 206 in SQL Server
    case TGroup::Bin:
        if (t.group == TGroup::Bin || t.field == F::ftBlob) return text(t, "\x06");
        return uncertain();
    case TGroup::Date:
        if (t.group == TGroup::Date) return value(t, 6);
        if (t.group == TGroup::Str) {
            const std::string styled = "Jan  7 1900 12:00AM";  // style 0, cut to the column's length
            return text(t, std::string(t.declaration).find("(1)") != std::string::npos ? styled.substr(0, 1) : styled.substr(0, 10));
        }
        return uncertain();  // text and image: 206 in SQL Server
    }
    return uncertain();
}

// The stored form of day n since 1900-01-01.
std::string dayText(double n)
{
    using namespace std::chrono;
    const year_month_day d{sys_days{year{1900} / January / 1} + days{static_cast<int>(std::floor(n))}};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u 00:00:00", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return out;
}

}  // namespace everytype

TEST_F(TypingRuleTable, EveryTypeCrossedWithEveryOperatorAndStoreGivesSqlServersTypeAndValueOrFailure)
{
    using namespace everytype;
    std::string columns, left, right;
    for (const TColumnType& t : kTypes) {
        columns += std::string(", ") + t.name + " " + t.declaration;
        left += std::string(", ") + t.left;
        right += std::string(", ") + t.right;
    }
    session_->ExecuteNoRecords("create table L (Id int" + columns + ")");
    session_->ExecuteNoRecords("create table R (Id int" + columns + ")");
    session_->ExecuteNoRecords("create table Kept (Id int" + columns + ")");
    session_->ExecuteNoRecords("insert into L values (1" + left + ")");
    session_->ExecuteNoRecords("insert into R values (1" + right + ")");

    int checked = 0, uncertainOnes = 0;
    auto check = [&](const std::string& what, const TAnswer& answer, const TExpected& expected) {
        if (expected.kind == TExpected::Uncertain) {
            ++uncertainOnes;
            return;
        }
        ++checked;
        if (expected.kind == TExpected::Failure) {
            EXPECT_TRUE(answer.refused) << what << " answers " << (answer.rows.empty() || answer.rows[0].empty() ? "(no row)" : answer.rows[0][0]);
            if (answer.refused && !expected.failure.empty()) {
                EXPECT_TRUE(answer.error.size() >= expected.failure.size() &&
                            answer.error.compare(answer.error.size() - expected.failure.size(), std::string::npos, expected.failure) == 0)
                    << what << ": " << answer.error;
            }
            return;
        }
        if (answer.refused) {
            ADD_FAILURE() << what << " is refused: " << answer.error;
            return;
        }
        ASSERT_EQ(answer.rows.size(), 1u) << what;
        const std::string& got = answer.rows[0][0];
        if (!expected.type->name[0]) {
            EXPECT_EQ(got, expected.number ? "1" : "0") << what;
        } else {
            EXPECT_EQ(answer.column.type, expected.type->field) << what << ": the type of " << expected.type->declaration;
            if (expected.isDate)
                EXPECT_EQ(got, dayText(expected.number)) << what;
            else if (expected.type->group == TGroup::Str || expected.type->group == TGroup::Lob ||
                     expected.type->group == TGroup::Bin)
                EXPECT_EQ(got, expected.text) << what;
            else
                EXPECT_NEAR(std::strtod(got.c_str(), nullptr), expected.number, 1e-4) << what << ": " << got;
        }
    };
    for (const TColumnType& a : kTypes) {
        for (const TColumnType& b : kTypes) {
            for (char o : {'+', '-', '*', '/', '%'}) {
                const std::string e = std::string("L.") + a.name + " " + o + " R." + b.name;
                check(e, Run("select " + e + " from L, R"), arithmetic(a, b, o));
            }
            const std::string c = std::string("L.") + a.name + " > R." + b.name;
            check(c, Run("select count(*) from L, R where " + c), greater(a, b));
        }
        for (const TColumnType& t : kTypes) {
            session_->ExecuteNoRecords("delete from Kept");
            const std::string what = std::string(a.declaration) + " stored into " + t.declaration;
            check(what, Run(std::string("insert into Kept (") + t.name + ") select " + a.name + " from L",
                            std::string("select ") + t.name + " from Kept"),
                  store(a, t));
        }
    }
    std::printf("every type crossed: %d answers checked, %d uncertain\n", checked, uncertainOnes);
}

}  // namespace
