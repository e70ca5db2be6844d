// The exact arithmetic that the typer's rewrites call (SqlTyping.h): values are SQLite
// INTEGERs counting units of 10^-scale, worked in 128 bits and checked against the range of
// the result's type, so that nothing exact passes through a double.
#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/SqlTyping.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver::exact {

using vcl::Int128;
using vcl::TDecimal;

namespace {

constexpr const char* kDivideByZero = "Divide by zero error encountered.";
constexpr const char* kNotNumeric = "Error converting data type varchar to numeric.";

// Range kinds the functions check a result against: a decimal's precision, money's and
// smallmoney's ranges (the 64- and 32-bit counts of ten-thousandths).
enum TRangeKind { kDecimal = 0, kMoney = 1, kSmallMoney = 2 };

bool inRange(Int128 v, int kind, int precision)
{
    switch (kind) {
    case kMoney: return v >= INT64_MIN && v <= INT64_MAX;
    case kSmallMoney: return v >= INT32_MIN && v <= INT32_MAX;
    default: return vcl::FitsPrecision(v, precision) && v >= INT64_MIN && v <= INT64_MAX;
    }
}

std::string textOf(sqlite3_value* v)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
}

// A double at a scale, rounded as its shortest exact decimal form rounds.
bool fromDouble(double d, int scale, Int128& out)
{
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", scale, d);
    TDecimal dec;
    if (!TDecimal::TryParse(text, dec)) return false;
    TDecimal scaled;
    if (!dec.TryRescale(scale, scaled)) return false;
    out = scaled.Unscaled;
    return true;
}

// Reads any value as a count of 10^-scale units. Returns 0 for a value that is no number,
// 1 on success, 2 when it is too large to hold.
int unitsOf(sqlite3_value* v, int scale, Int128& out)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        const Int128 i = sqlite3_value_int64(v);
        if (scale > 18) return 2;
        out = i * vcl::Pow10(scale);
        return 1;
    }
    case SQLITE_FLOAT: return fromDouble(sqlite3_value_double(v), scale, out) ? 1 : 2;
    case SQLITE_TEXT: {
        TDecimal dec;
        const std::string text = vcl::Trim(textOf(v));
        if (!TDecimal::TryParse(text, dec)) return 0;
        TDecimal scaled;
        if (!dec.TryRescale(scale, scaled)) return 2;
        out = scaled.Unscaled;
        return 1;
    }
    default: return 0;
    }
}

int argInt(sqlite3_value** argv, int i) { return sqlite3_value_int(argv[i]); }

constexpr const char* kBeyond64Bits =
    "The local server keeps a decimal as a 64-bit count of units of its scale; this value of more than 18 digits "
    "cannot be kept exactly.";

void resultChecked(sqlite3_context* ctx, Int128 v, int kind, int precision, sqlite3_value* message)
{
    if (kind == kDecimal && vcl::FitsPrecision(v, precision) && (v < INT64_MIN || v > INT64_MAX))
        return sqlite3_result_error(ctx, kBeyond64Bits, -1);
    if (!inRange(v, kind, precision)) {
        const std::string text = textOf(message);
        sqlite3_result_error(ctx, text.c_str(), static_cast<int>(text.size()));
        return;
    }
    sqlite3_result_int64(ctx, static_cast<int64_t>(v));
}

bool anyNull(int argc, sqlite3_value** argv, int count)
{
    for (int i = 0; i < count && i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}

// A stored exact value as units of its own scale (an integer as it is: the stored form).
bool storedUnits(sqlite3_value* v, int scale, Int128& out)
{
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        out = sqlite3_value_int64(v);
        return true;
    }
    return unitsOf(v, scale, out) == 1;
}

Int128 roundShift(Int128 v, int down)
{
    if (down <= 0) return v * vcl::Pow10(-down);
    if (down > 38) return 0;
    return vcl::DivRound(v, vcl::Pow10(down));
}

void noNumber(sqlite3_context* ctx) { sqlite3_result_error(ctx, kNotNumeric, -1); }

// mw_xin(value, scale, kind, precision, overflow message): any value into an exact type.
void xin(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 units = 0;
    switch (unitsOf(argv[0], argInt(argv, 1), units)) {
    case 0: return noNumber(ctx);
    case 2: {
        const std::string text = textOf(argv[4]);
        return sqlite3_result_error(ctx, text.c_str(), -1);
    }
    default: return resultChecked(ctx, units, argInt(argv, 2), argInt(argv, 3), argv[4]);
    }
}

// mw_xre(units, from, to, kind, precision, message): another scale, rounded half away from zero.
void xre(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 v = 0;
    const int from = argInt(argv, 1), to = argInt(argv, 2);
    if (!storedUnits(argv[0], from, v)) return noNumber(ctx);
    if (to - from > 18) {
        const std::string text = textOf(argv[5]);
        return sqlite3_result_error(ctx, text.c_str(), -1);
    }
    resultChecked(ctx, roundShift(v, from - to), argInt(argv, 3), argInt(argv, 4), argv[5]);
}

// mw_xadd / mw_xsub(a, b, kind, precision, message): a and b at the same scale.
template <int Sign>
void xaddsub(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    const Int128 a = sqlite3_value_int64(argv[0]), b = sqlite3_value_int64(argv[1]);
    resultChecked(ctx, Sign > 0 ? a + b : a - b, argInt(argv, 2), argInt(argv, 3), argv[4]);
}

// mw_xmul(a, b, down, kind, precision, message): a * b, then down digits fewer (rounded).
void xmul(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    const Int128 a = sqlite3_value_int64(argv[0]), b = sqlite3_value_int64(argv[1]);
    resultChecked(ctx, roundShift(a * b, argInt(argv, 2)), argInt(argv, 3), argInt(argv, 4), argv[5]);
}

// mw_xdiv(a, b, up, kind, precision, message): a * 10^up / b, cut toward zero.
void xdiv(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    const Int128 b = sqlite3_value_int64(argv[1]);
    if (b == 0) return sqlite3_result_error(ctx, kDivideByZero, -1);
    const int up = argInt(argv, 2);
    Int128 a = sqlite3_value_int64(argv[0]);
    // 19 digits times 10^up stays inside 128 bits for up <= 19; beyond, divide in two steps.
    Int128 q;
    if (up < 0) {
        q = a / (b * vcl::Pow10(-up));
    } else if (up <= 19) {
        q = a * vcl::Pow10(up) / b;
    } else {
        const Int128 first = a * vcl::Pow10(19);
        q = (first / b) * vcl::Pow10(up - 19) + (first % b) * vcl::Pow10(up - 19) / b;
    }
    resultChecked(ctx, q, argInt(argv, 3), argInt(argv, 4), argv[5]);
}

// mw_xreal(units, scale): the value as a float (for float arithmetic and float columns).
void xreal(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 v = 0;
    if (!storedUnits(argv[0], argInt(argv, 1), v)) return noNumber(ctx);
    TDecimal d{v, static_cast<uint8_t>(argInt(argv, 1))};
    sqlite3_result_double(ctx, std::strtod(d.ToString().c_str(), nullptr));
}

// mw_xtext(units, scale): the value as text with every digit of its scale.
void xtext(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 v = 0;
    if (!storedUnits(argv[0], argInt(argv, 1), v)) return noNumber(ctx);
    const std::string text = TDecimal{v, static_cast<uint8_t>(argInt(argv, 1))}.ToString();
    sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// mw_xround(units, scale, digits, kind, precision, message): rounded to digits after the point,
// at the same scale (as ROUND keeps its argument's type).
void xround(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 3)) return sqlite3_result_null(ctx);
    const Int128 v = sqlite3_value_int64(argv[0]);
    const int scale = argInt(argv, 1), digits = argInt(argv, 2);
    const int drop = scale - digits;
    if (drop <= 0) return sqlite3_result_int64(ctx, static_cast<int64_t>(v));
    if (drop > 38) return sqlite3_result_int64(ctx, 0);
    resultChecked(ctx, vcl::DivRound(v, vcl::Pow10(drop)) * vcl::Pow10(drop), argInt(argv, 3), argInt(argv, 4),
                  argv[5]);
}

// mw_xint(units, scale, kind): an exact value as an integer type, cut toward zero.
void xint(sqlite3_context* ctx, int argc, sqlite3_value** argv);

// Integer kinds: 1 tinyint, 2 smallint, 3 int, 4 bigint, 0 bit.
bool intFits(Int128 v, int kind)
{
    switch (kind) {
    case 1: return v >= 0 && v <= 255;
    case 2: return v >= INT16_MIN && v <= INT16_MAX;
    case 3: return v >= INT32_MIN && v <= INT32_MAX;
    default: return v >= INT64_MIN && v <= INT64_MAX;
    }
}

const char* intWord(int kind)
{
    switch (kind) {
    case 1: return "tinyint";
    case 2: return "smallint";
    case 3: return "int";
    default: return "bigint";
    }
}

void intOverflow(sqlite3_context* ctx, int kind)
{
    const std::string text = std::string("Arithmetic overflow error converting expression to data type ") +
                             intWord(kind) + ".";
    sqlite3_result_error(ctx, text.c_str(), -1);
}

void xint(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 v = 0;
    const int scale = argInt(argv, 1), kind = argInt(argv, 2);
    if (!storedUnits(argv[0], scale, v)) return noNumber(ctx);
    const Int128 whole = v / vcl::Pow10(scale);
    if (!intFits(whole, kind)) return intOverflow(ctx, kind);
    sqlite3_result_int64(ctx, static_cast<int64_t>(whole));
}

// mw_iop(a, b, op, kind): integer arithmetic in the range of its type.
void iop(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
        // Not integers after all (a text a column's affinity could not convert): SQLite's own.
        const double a = sqlite3_value_double(argv[0]), b = sqlite3_value_double(argv[1]);
        const char op = static_cast<char>(sqlite3_value_text(argv[2])[0]);
        return sqlite3_result_double(ctx, op == '+' ? a + b : op == '-' ? a - b : a * b);
    }
    const Int128 a = sqlite3_value_int64(argv[0]), b = sqlite3_value_int64(argv[1]);
    const char op = static_cast<char>(sqlite3_value_text(argv[2])[0]);
    const int kind = argInt(argv, 3);
    const Int128 r = op == '+' ? a + b : op == '-' ? a - b : a * b;
    if (!intFits(r, kind)) return intOverflow(ctx, kind);
    sqlite3_result_int64(ctx, static_cast<int64_t>(r));
}

// mw_icheck(value, kind): a value stored into an integer column, in its type's range.
void icheck(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_value* v = argv[0];
    const int kind = argInt(argv, 1);
    Int128 whole = 0;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: whole = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(v);
        if (!(d > -1.8e19 && d < 1.8e19)) return intOverflow(ctx, kind);
        whole = static_cast<Int128>(d);
        break;
    }
    default: return sqlite3_result_value(ctx, v);  // text and blobs: the column's affinity decides
    }
    if (!intFits(whole, kind)) {
        if (kind == 1 || kind == 2) {
            const std::string text = std::string("Arithmetic overflow error for data type ") + intWord(kind) +
                                     ", value = " + std::to_string(static_cast<int64_t>(whole)) + ".";
            return sqlite3_result_error(ctx, text.c_str(), -1);
        }
        return intOverflow(ctx, kind);
    }
    sqlite3_result_int64(ctx, static_cast<int64_t>(whole));
}

// mw_xsum(units, kind, precision, message) and mw_xavg(units, up, kind, precision, message):
// SUM and AVG in 128 bits.
struct TAggregateArgs {
    int up = 0;
    int kind = 0;
    int precision = 0;
    std::string message;
};

struct TAggregate {
    Int128 total = 0;
    int64_t count = 0;
    TAggregateArgs args;
    bool haveArgs = false;
};

template <bool Average>
void aggStep(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    auto* s = static_cast<TAggregate*>(sqlite3_aggregate_context(ctx, sizeof(TAggregate)));
    if (!s) return sqlite3_result_error_nomem(ctx);
    if (!s->haveArgs) {
        new (&s->args) TAggregateArgs();
        int k = 1;
        if (Average) s->args.up = argInt(argv, k++);
        s->args.kind = argInt(argv, k++);
        s->args.precision = argInt(argv, k++);
        s->args.message = textOf(argv[k]);
        s->haveArgs = true;
    }
    (void)argc;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    s->total += sqlite3_value_int64(argv[0]);
    ++s->count;
}

template <bool Average>
void aggFinal(sqlite3_context* ctx)
{
    auto* s = static_cast<TAggregate*>(sqlite3_aggregate_context(ctx, 0));
    if (!s || !s->haveArgs) return sqlite3_result_null(ctx);
    TAggregateArgs args = std::move(s->args);
    s->args.~TAggregateArgs();
    if (s->count == 0) return sqlite3_result_null(ctx);
    Int128 v = s->total;
    if (Average) v = v * vcl::Pow10(args.up) / s->count;
    if (args.kind == kDecimal && vcl::FitsPrecision(v, args.precision) && (v < INT64_MIN || v > INT64_MAX))
        return sqlite3_result_error(ctx, kBeyond64Bits, -1);
    if (!inRange(v, args.kind, args.precision))
        return sqlite3_result_error(ctx, args.message.c_str(), static_cast<int>(args.message.size()));
    sqlite3_result_int64(ctx, static_cast<int64_t>(v));
}

}  // namespace

void RegisterFunctions(sqlite3* db)
{
    struct TFunction {
        const char* name;
        int arguments;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    static constexpr TFunction functions[] = {
        {"mw_xin", 5, xin},        {"mw_xre", 6, xre},     {"mw_xadd", 5, xaddsub<1>}, {"mw_xsub", 5, xaddsub<-1>},
        {"mw_xmul", 6, xmul},      {"mw_xdiv", 6, xdiv},   {"mw_xreal", 2, xreal},     {"mw_xtext", 2, xtext},
        {"mw_xround", 6, xround},  {"mw_xint", 3, xint},   {"mw_iop", 4, iop},         {"mw_icheck", 2, icheck},
    };
    for (const TFunction& f : functions) {
        int rc = sqlite3_create_function_v2(db, f.name, f.arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            f.call, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw ESqlError(sqlite3_errmsg(db), rc);
    }
    // mw_xtype(value, type): the value; the type is for the typer (a view's exact column).
    if (sqlite3_create_function_v2(
            db, "mw_xtype", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value** argv) { sqlite3_result_value(ctx, argv[0]); }, nullptr,
            nullptr, nullptr) != SQLITE_OK)
        throw ESqlError(sqlite3_errmsg(db));
    int rc = sqlite3_create_function_v2(db, "mw_xsum", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                        aggStep<false>, aggFinal<false>, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "mw_xavg", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                        aggStep<true>, aggFinal<true>, nullptr);
    if (rc != SQLITE_OK) throw ESqlError(sqlite3_errmsg(db), rc);
}

namespace {
// The application_id of a file whose exact columns hold counts of units ("MWX1"). Its own
// header field: user_version marks the order of the file's text indexes.
constexpr int kFormat = 0x4D575831;

int formatOf(sqlite3* db, const std::string& schema)
{
    sqlite::TStatement version(db, "PRAGMA " + schema + ".application_id");
    return version.Step() ? static_cast<int>(sqlite3_column_int(version.get(), 0)) : 0;
}
}  // namespace

void MarkFormat(sqlite3* db)
{
    sqlite3_exec(db, ("PRAGMA application_id = " + std::to_string(kFormat)).c_str(), nullptr, nullptr, nullptr);
}

void EnsureFormat(sqlite3* db, const std::string& schemaName)
{
    const std::string schema = schemaName == "main" ? schemaName : QuoteName(schemaName);
    if (formatOf(db, schema) == kFormat) return;
    auto exec = [&](const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "cannot convert the database";
            sqlite3_free(error);
            throw ESqlError(message);
        }
    };
    exec("SAVEPOINT mw_format");
    try {
        if (formatOf(db, schema) != kFormat) {
            std::vector<std::string> tables;
            {
                sqlite::TStatement list(db, "SELECT name FROM " + schema +
                                                ".sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
                while (list.Step()) tables.push_back(list.Text(0));
            }
            for (const std::string& table : tables) {
                std::vector<std::pair<std::string, TSqlType>> columns;
                {
                    sqlite::TStatement info(db, "PRAGMA " + schema + ".table_info(" + QuoteName(table) + ")");
                    while (info.Step()) {
                        const TSqlType type = TypeOfDeclared(info.Text(2));
                        if (type.IsExact()) columns.emplace_back(info.Text(1), type);
                    }
                }
                for (const auto& [column, type] : columns) {
                    const int kind = type.kind == TSqlKind::Money ? kMoney : type.kind == TSqlKind::SmallMoney ? kSmallMoney : kDecimal;
                    const std::string c = QuoteName(column);
                    exec("UPDATE " + schema + "." + QuoteName(table) + " SET " + c + " = mw_xin(" + c + ", " +
                         std::to_string(type.scale) + ", " + std::to_string(kind) + ", " +
                         std::to_string(type.precision) + ", " +
                         QuoteString(std::string("Arithmetic overflow error converting numeric to data type ") +
                                     TypeWord(type) + ".") +
                         ") WHERE " + c + " IS NOT NULL");
                }
            }
            exec("PRAGMA " + schema + ".application_id = " + std::to_string(kFormat));
        }
        exec("RELEASE mw_format");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK TO mw_format; RELEASE mw_format", nullptr, nullptr, nullptr);
        throw;
    }
}

bool DecodeStored(sqlite3_value* value, int scale, TDecimal& out)
{
    Int128 v = 0;
    if (!storedUnits(value, scale, v)) return false;
    out = TDecimal{v, static_cast<uint8_t>(scale)};
    return true;
}

TValueView DecodeColumn(sqlite3_stmt* stmt, int column, int scale)
{
    TValueView view;
    sqlite3_value* value = sqlite3_column_value(stmt, column);
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: return view;
    case SQLITE_INTEGER:
        view.kind = TValueKind::Decimal;
        view.decimal = TDecimal{sqlite3_value_int64(value), static_cast<uint8_t>(scale)};
        return view;
    default:
        if (DecodeStored(value, scale, view.decimal)) {
            view.kind = TValueKind::Decimal;
            return view;
        }
        // Not a number at all (text a writer left): as it is.
        view.kind = TValueKind::Text;
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        view.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
        return view;
    }
}

}  // namespace sqlserver::exact
