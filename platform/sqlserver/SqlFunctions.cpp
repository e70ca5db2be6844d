// The T-SQL functions SQLite lacks, and those the statement shim's rewrites call, as SQL
// Server gives them. Date-times are the stand-in's texts "yyyy-mm-dd hh:nn:ss"; SQL Server
// counts a date-time as days since 1900-01-01 (CONVERT(float, d), d1 - d2, d + n), which is
// the scale the arithmetic here works on, in milliseconds.
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlConvert.h"
#include "platform/sqlserver/SqlEngine.h"

namespace sqlserver::engine {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

const int64_t kDay1900 = daysFromCivil(1900, 1, 1);
// SQL Server's datetime range: 1753-01-01 to 9999-12-31 23:59:59.997.
const int64_t kMinMs = (daysFromCivil(1753, 1, 1) - kDay1900) * kMsPerDay;
const int64_t kMaxMs = (daysFromCivil(10000, 1, 1) - kDay1900) * kMsPerDay - 3;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// A date-time text: "yyyy-mm-dd" or "yyyy/mm/dd", optionally followed (after a blank or "T")
// by "hh:nn[:ss[.fff]]", or such a time alone (on 1900-01-01); blanks around. Milliseconds
// since 1900-01-01.
bool parseDateTime(std::string_view s, int64_t& ms)
{
    size_t i = 0;
    auto blanks = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    auto number = [&](size_t minDigits, size_t maxDigits, int& value) {
        size_t start = i;
        value = 0;
        while (i < s.size() && i - start < maxDigits && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
        return i - start >= minDigits;
    };
    auto time = [&](int& h, int& n, int& sec, int& msec) {
        sec = msec = 0;
        if (!number(1, 2, h) || i >= s.size() || s[i] != ':') return false;
        ++i;
        if (!number(1, 2, n)) return false;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!number(1, 2, sec)) return false;
            if (i < s.size() && s[i] == '.') {
                ++i;
                size_t start = i;
                int digits = 0;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    if (i - start < 3) msec = msec * 10 + (s[i] - '0'), ++digits;
                    ++i;
                }
                if (i == start) return false;
                for (; digits < 3; ++digits) msec *= 10;
            }
        }
        return h < 24 && n < 60 && sec < 60;
    };
    blanks();
    int y = 1900, m = 1, d = 1, h = 0, n = 0, sec = 0, msec = 0;
    const size_t start = i;
    if (number(4, 4, y) && i < s.size() && (s[i] == '-' || s[i] == '/')) {
        const char sep = s[i++];
        if (!number(1, 2, m) || i >= s.size() || s[i] != sep) return false;
        ++i;
        if (!number(1, 2, d)) return false;
        if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return false;
        if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
            ++i;
            blanks();
            if (i < s.size() && !time(h, n, sec, msec)) return false;
        }
    } else {
        i = start;
        y = 1900;
        if (!time(h, n, sec, msec)) return false;
    }
    blanks();
    if (i != s.size()) return false;
    ms = (daysFromCivil(y, m, d) - kDay1900) * kMsPerDay + ((h * 60 + n) * 60 + sec) * int64_t(1000) + msec;
    return true;
}

std::string formatDateTime(int64_t ms)
{
    const int64_t days = floorDiv(ms, kMsPerDay);
    const int64_t inDay = ms - days * kMsPerDay;
    int y, m, d;
    civilFromDays(days + kDay1900, y, m, d);
    const int h = static_cast<int>(inDay / 3600000), n = static_cast<int>(inDay / 60000 % 60),
              sec = static_cast<int>(inDay / 1000 % 60), msec = static_cast<int>(inDay % 1000);
    char text[64];
    if (msec)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, sec, msec);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, sec);
    return text;
}

// A whole text that is a decimal number (blanks around allowed).
bool parseNumber(std::string_view s, double& value, bool& integral)
{
    std::string text(vcl::Trim(s));
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    integral = text.find_first_of(".eE") == std::string::npos && std::fabs(value) < 9.2e18;
    return true;
}

// One argument as the arithmetic sees it.
struct TOperand {
    enum Kind { Null, Number, Date, Text } kind = Null;
    bool integral = false;
    int64_t integer = 0;
    double real = 0;
    int64_t ms = 0;
    std::string_view text;
};

TOperand operandOf(sqlite3_value* v)
{
    TOperand o;
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: break;
    case SQLITE_INTEGER:
        o.kind = TOperand::Number;
        o.integral = true;
        o.integer = sqlite3_value_int64(v);
        o.real = static_cast<double>(o.integer);
        break;
    case SQLITE_FLOAT:
        o.kind = TOperand::Number;
        o.real = sqlite3_value_double(v);
        break;
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        o.text = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
        if (parseDateTime(o.text, o.ms)) {
            o.kind = TOperand::Date;
        } else if (parseNumber(o.text, o.real, o.integral)) {
            o.kind = TOperand::Number;
            if (o.integral) o.integer = static_cast<int64_t>(o.real);
        } else {
            o.kind = TOperand::Text;
        }
        break;
    }
    }
    return o;
}

// A number of days as milliseconds, or a date as it is.
int64_t msOf(const TOperand& o)
{
    if (o.kind == TOperand::Date) return o.ms;
    return o.integral ? o.integer * kMsPerDay : std::llround(o.real * kMsPerDay);
}

void resultError(sqlite3_context* ctx, const std::string& message)
{
    sqlite3_result_error(ctx, message.data(), static_cast<int>(message.size()));
}

// a + b or a - b as SQL Server works them out: with a date-time on either side the result is
// a date-time (numbers count as days); numbers give a number; two texts are joined by "+".
void arithmetic(sqlite3_context* ctx, sqlite3_value** argv, bool add)
{
    const TOperand a = operandOf(argv[0]), b = operandOf(argv[1]);
    if (a.kind == TOperand::Null || b.kind == TOperand::Null) return sqlite3_result_null(ctx);
    if (a.kind == TOperand::Date || b.kind == TOperand::Date) {
        if (a.kind == TOperand::Text || b.kind == TOperand::Text) return resultError(ctx, texts::DateConversionFailed);
        const int64_t ma = msOf(a), mb = msOf(b);
        const int64_t ms = add ? ma + mb : ma - mb;
        if (ms < kMinMs || ms > kMaxMs) return resultError(ctx, texts::DateTimeOverflow);
        const std::string text = formatDateTime(ms);
        return sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    const bool textA = sqlite3_value_type(argv[0]) == SQLITE_TEXT, textB = sqlite3_value_type(argv[1]) == SQLITE_TEXT;
    if (textA && textB) {
        if (!add) return resultError(ctx, texts::SubtractOnText);
        std::string joined = std::string(a.text) + std::string(b.text);
        return sqlite3_result_text(ctx, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
    }
    if (a.kind == TOperand::Text) return resultError(ctx, texts::TextToIntFailed(std::string(a.text)));
    if (b.kind == TOperand::Text) return resultError(ctx, texts::TextToIntFailed(std::string(b.text)));
    int64_t sum = 0;
    if (a.integral && b.integral &&
        !(add ? __builtin_add_overflow(a.integer, b.integer, &sum) : __builtin_sub_overflow(a.integer, b.integer, &sum)))
        return sqlite3_result_int64(ctx, sum);
    sqlite3_result_double(ctx, add ? a.real + b.real : a.real - b.real);
}

void addFunction(sqlite3_context* ctx, int, sqlite3_value** argv) { arithmetic(ctx, argv, true); }
void subtractFunction(sqlite3_context* ctx, int, sqlite3_value** argv) { arithmetic(ctx, argv, false); }

// CONVERT(float, x [, style]): a date-time gives its days since 1900-01-01 with the time as
// the fraction; the style is not used for numbers.
void floatFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const TOperand x = operandOf(argv[0]);
    switch (x.kind) {
    case TOperand::Null: return sqlite3_result_null(ctx);
    case TOperand::Date: return sqlite3_result_double(ctx, static_cast<double>(x.ms) / kMsPerDay);
    case TOperand::Number: return sqlite3_result_double(ctx, x.real);
    case TOperand::Text: return resultError(ctx, texts::ConversionFailed("float"));
    }
}

// DATEDIFF(part, a, b): the number of part boundaries crossed from a to b, as SQL Server
// counts them (weeks begin on Sunday).
void dateDiffFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string part = vcl::LowerCase(p ? p : "");
    const TOperand a = operandOf(argv[1]), b = operandOf(argv[2]);
    if (a.kind == TOperand::Null || b.kind == TOperand::Null) return sqlite3_result_null(ctx);
    if (a.kind == TOperand::Text || b.kind == TOperand::Text) return resultError(ctx, texts::DateConversionFailed);
    const int64_t ma = msOf(a), mb = msOf(b);
    auto units = [](int64_t ms, int64_t unit) { return floorDiv(ms, unit); };
    auto monthsOf = [](int64_t ms) {
        int y, m, d;
        civilFromDays(floorDiv(ms, kMsPerDay) + kDay1900, y, m, d);
        return int64_t(y) * 12 + (m - 1);
    };
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (part == name) return true;
        return false;
    };
    int64_t result = 0;
    if (is({"year", "yy", "yyyy"})) result = monthsOf(mb) / 12 - monthsOf(ma) / 12;
    else if (is({"quarter", "qq", "q"})) result = monthsOf(mb) / 3 - monthsOf(ma) / 3;
    else if (is({"month", "mm", "m"})) result = monthsOf(mb) - monthsOf(ma);
    else if (is({"day", "dd", "d", "dayofyear", "dy", "y", "weekday", "dw", "w"}))
        result = units(mb, kMsPerDay) - units(ma, kMsPerDay);
    // 1900-01-01 was a Monday: a day number + 1 counts whole weeks from a Sunday.
    else if (is({"week", "wk", "ww"}))
        result = floorDiv(units(mb, kMsPerDay) + 1, 7) - floorDiv(units(ma, kMsPerDay) + 1, 7);
    else if (is({"hour", "hh"})) result = units(mb, 3600000) - units(ma, 3600000);
    else if (is({"minute", "mi", "n"})) result = units(mb, 60000) - units(ma, 60000);
    else if (is({"second", "ss", "s"})) result = units(mb, 1000) - units(ma, 1000);
    else if (is({"millisecond", "ms"})) result = mb - ma;
    else if (is({"microsecond", "mcs"}) || is({"nanosecond", "ns"})) {
        const int64_t scale = part[0] == 'm' ? 1000 : 1000000;
        if (__builtin_mul_overflow(mb - ma, scale, &result)) return resultError(ctx, texts::DateDiffOverflow);
    } else {
        return resultError(ctx, texts::UnknownDatePart(p ? p : ""));
    }
    if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max())
        return resultError(ctx, texts::DateDiffOverflow);
    sqlite3_result_int(ctx, static_cast<int>(result));
}

// GETDATE(): the statement's local time; every call in one statement gives the same.
void getDateFunction(sqlite3_context* ctx, int, sqlite3_value**)
{
    auto* h = static_cast<THandle*>(sqlite3_user_data(ctx));
    if (h->statementTimeText.empty()) {
        using namespace std::chrono;
        const auto when = h->statementTime == system_clock::time_point{} ? system_clock::now() : h->statementTime;
        const time_t seconds = system_clock::to_time_t(when);
        struct tm local {};
        ::localtime_r(&seconds, &local);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        h->statementTimeText = text;
    }
    sqlite3_result_text(ctx, h->statementTimeText.data(), static_cast<int>(h->statementTimeText.size()),
                        SQLITE_TRANSIENT);
}

void identityResult(sqlite3_context* ctx, const std::optional<int64_t>& value)
{
    if (value) sqlite3_result_int64(ctx, *value);
    else sqlite3_result_null(ctx);
}

void scopeIdentityFunction(sqlite3_context* ctx, int, sqlite3_value**)
{
    identityResult(ctx, static_cast<THandle*>(sqlite3_user_data(ctx))->scopeIdentity);
}

void sessionIdentityFunction(sqlite3_context* ctx, int, sqlite3_value**)
{
    identityResult(ctx, static_cast<THandle*>(sqlite3_user_data(ctx))->sessionIdentity);
}

void tranCountFunction(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int(ctx, static_cast<THandle*>(sqlite3_user_data(ctx))->tranCount);
}

void noteInsert(void* context, int operation, const char* schema, const char* table, sqlite3_int64 rowid)
{
    auto& h = *static_cast<THandle*>(context);
    // Any row of the logins written: told to the instance once committed (noteCommit).
    if (sqlite3_stricmp(table, "syslogins") == 0) h.loginsWritten = true;
    if (operation != SQLITE_INSERT) return;
    auto& list = h.inserts;
    // A statement usually inserts into one table: that one is the last entry.
    if (!list.empty() && list.back().table == table && list.back().schema == schema) {
        list.back().rowid = rowid;
        return;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->table == table && it->schema == schema) {
            list.erase(it);
            break;
        }
    }
    list.push_back(THandle::TInsert{schema, table, rowid});
}

// After each commit in WAL mode: the handle's instance hears that its logins were written once
// the change is there for every other connection to read. It checkpoints as SQLite's own hook
// does, which this one replaces.
int noteCommit(void* context, sqlite3* db, const char* schema, int pages)
{
    constexpr int AutoCheckpointPages = 1000;  // SQLite's default
    if (pages >= AutoCheckpointPages) sqlite3_wal_checkpoint(db, schema);
    auto& h = *static_cast<THandle*>(context);
    if (h.loginsWritten) {
        h.loginsWritten = false;
        if (std::shared_ptr<TSqlInstance> instance = h.instance.lock()) instance->LoginsCommitted();
    }
    return SQLITE_OK;
}

// mw_substring(value, start, length): T-SQL's SUBSTRING: the characters (a blob's bytes) at
// positions start to start + length - 1, counted from 1, those before the first and past the
// last left out; a negative length fails as SQL Server's does.
void substringFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    for (int k = 0; k < 3; ++k)
        if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const int64_t start = sqlite3_value_int64(argv[1]), length = sqlite3_value_int64(argv[2]);
    if (length < 0) return resultError(ctx, "Invalid length parameter passed to the substring function.");
    // Positions [first, last) of 1-based places, within the value.
    const int64_t first = std::max<int64_t>(start, 1);
    const int64_t last = start > INT64_MAX - length ? INT64_MAX : start + length;
    if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
        const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
        const int64_t n = sqlite3_value_bytes(argv[0]);
        const int64_t from = std::min(first - 1, n), to = std::clamp<int64_t>(last - 1, from, n);
        return sqlite3_result_blob64(ctx, p ? p + from : "", static_cast<sqlite3_uint64>(to - from), SQLITE_TRANSIENT);
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    size_t from = text.size(), to = text.size();
    int64_t place = 1;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (place == first) from = i;
        if (place == last) {
            to = i;
            break;
        }
        ++place;
    }
    if (from > to) from = to;
    sqlite3_result_text64(ctx, text.data() + from, to - from, SQLITE_TRANSIENT, SQLITE_UTF8);
}

// mw_char(code): T-SQL's CHAR: the character of an ASCII code; null for any other code (a
// byte past 127 is half a character of the server's code page).
void charFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const int64_t code = sqlite3_value_int64(argv[0]);
    if (code < 0 || code > 127) return sqlite3_result_null(ctx);
    const char c = static_cast<char>(code);
    sqlite3_result_text(ctx, &c, 1, SQLITE_TRANSIENT);
}

// mw_var(name): a procedure variable's value as it is now (THandle::variableOf), as a
// parameter of its value is bound.
void variableFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    auto* h = static_cast<THandle*>(sqlite3_user_data(ctx));
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view name(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    const TValue* value = h->variableOf ? h->variableOf(name) : nullptr;
    if (!value) return resultError(ctx, texts::MustDeclareVariable(std::string(name)));
    switch (value->Kind()) {
    case TValueKind::Null: return sqlite3_result_null(ctx);
    case TValueKind::Integer: return sqlite3_result_int64(ctx, value->AsInteger());
    case TValueKind::Float: return sqlite3_result_double(ctx, value->AsFloat());
    case TValueKind::Blob:
        return sqlite3_result_blob64(ctx, value->Bytes().data(), value->Bytes().size(), SQLITE_TRANSIENT);
    case TValueKind::Text:
        return sqlite3_result_text64(ctx, value->Bytes().data(), value->Bytes().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case TValueKind::Decimal: {
        const std::string text = value->ToText();
        return sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

// ---- declared lengths ----------------------------------------------------------------------

// mw_fits(value, measure, limit), the CHECK of a column of declared length: 1 when the value
// fits (null for null), otherwise the statement fails with texts::StringTruncated and writes
// nothing, as SQL Server refuses it. Measures of a text: 'char' in code-page bytes, 'nchar' in
// UTF-16 code units, 'binary' in bytes; blanks at its end do not count (SQL Server drops them
// without a complaint). A blob counts its bytes.
void fitsFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* m = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const std::string_view measure = m ? m : "";
    const int64_t limit = sqlite3_value_int64(argv[2]);
    std::string_view value;
    if (type == SQLITE_BLOB) {
        const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
        value = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    } else {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        value = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
        if (measure != "binary")
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    }
    // No measure counts more than a byte per byte of UTF-8, and a blob counts its bytes.
    bool fits = static_cast<int64_t>(value.size()) <= limit;
    if (!fits && type != SQLITE_BLOB && measure == "nchar") fits = static_cast<int64_t>(convert::Utf16Length(value)) <= limit;
    if (!fits && type != SQLITE_BLOB && measure == "char") fits = static_cast<int64_t>(convert::CodePageLength(value)) <= limit;
    if (!fits) return resultError(ctx, texts::StringTruncated);
    sqlite3_result_int(ctx, 1);
}

// mw_datalength(value): T-SQL's DATALENGTH of a text or binary value: a text's bytes in the
// code page, a blob's bytes (numbers have a length by their type, which the typer writes).
void dataLengthFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: return sqlite3_result_null(ctx);
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        return sqlite3_result_int64(
            ctx, static_cast<int64_t>(convert::CodePageLength(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0]))))));
    }
    default: return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
    }
}

int registerLengthCheck(sqlite3* db, char**, const sqlite3_api_routines*)
{
    return sqlite3_create_function_v2(db, "mw_fits", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, fitsFunction, nullptr, nullptr, nullptr);
}

// Every connection of the process gets mw_fits: the tables the stand-in makes call it in their
// CHECKs, and a handle that any code of the process opens on their files (a copy, an
// integrity check) must be able to evaluate those. Registering starts SQLite, so its allocator
// is set up first.
[[maybe_unused]] const int lengthCheckRegistered =
    (memory::Installed(), sqlite3_auto_extension(reinterpret_cast<void (*)()>(registerLengthCheck)));

}  // namespace

void registerFunctions(THandle& h)
{
    struct TFunction {
        const char* name;
        int arguments;
        bool deterministic;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    static constexpr TFunction functions[] = {
        {"getdate", 0, false, getDateFunction},
        {"scope_identity", 0, false, scopeIdentityFunction},
        {"mw_identity", 0, false, sessionIdentityFunction},
        {"mw_trancount", 0, false, tranCountFunction},
        {"datediff", 3, true, dateDiffFunction},
        {"mw_float", 1, true, floatFunction},
        {"mw_float", 2, true, floatFunction},
        {"mw_add", 2, true, addFunction},
        {"mw_sub", 2, true, subtractFunction},
        {"mw_substring", 3, true, substringFunction},
        {"mw_char", 1, true, charFunction},
        {"mw_var", 1, false, variableFunction},
        {"mw_datalength", 1, true, dataLengthFunction},
    };
    for (const TFunction& f : functions) {
        const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        int rc = sqlite3_create_function_v2(h.db, f.name, f.arguments, flags, &h, f.call, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw errorOf(h, rc);
    }
    sqlite3_update_hook(h.db, noteInsert, &h);
    sqlite3_wal_hook(h.db, noteCommit, &h);
}

bool hasIdentity(THandle& h, const std::string& schema, const std::string& table)
{
    int autoIncrement = 0;
    return sqlite3_table_column_metadata(h.db, schema.c_str(), table.c_str(), "rowid", nullptr, nullptr, nullptr,
                                         nullptr, &autoIncrement) == SQLITE_OK &&
           autoIncrement != 0;
}

}  // namespace sqlserver::engine
