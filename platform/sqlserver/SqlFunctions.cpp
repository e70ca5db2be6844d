// The T-SQL functions SQLite lacks, and those the statement shim's rewrites call, as SQL
// Server gives them. Date-times are read and written by SqlDates.h; SQL Server counts a
// date-time as days since 1900-01-01 (CONVERT(float, d), d1 - d2, d + n), which is the scale
// the arithmetic here works on, in its ticks of 1/300 s.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlConvert.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlEngine.h"
#include "platform/sqlserver/SqlFunctionList.h"

namespace sqlserver::engine {

namespace {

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
    dates::TDate date;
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
        // A text of digits alone is a number here ('20240101' too), as it always was.
        if (parseNumber(o.text, o.real, o.integral)) {
            o.kind = TOperand::Number;
            if (o.integral) o.integer = static_cast<int64_t>(o.real);
        } else if (dates::Read(o.text, dates::TKind::DateTime, o.date) == dates::TRead::Ok) {
            o.kind = TOperand::Date;
        } else {
            o.kind = TOperand::Text;
        }
        break;
    }
    }
    return o;
}

// A number of days as ticks, or a date's; false for a number past every date.
bool ticksOf(const TOperand& o, int64_t& ticks)
{
    if (o.kind == TOperand::Date) {
        ticks = o.date.Total();
        return true;
    }
    if (o.integral ? std::llabs(o.integer) > 10000000 : !(std::fabs(o.real) <= 1e7)) return false;
    ticks = o.integral ? o.integer * dates::kTicksPerDay : std::llround(o.real * dates::kTicksPerDay);
    return true;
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
        int64_t ta = 0, tb = 0;
        dates::TDate sum;
        if (!ticksOf(a, ta) || !ticksOf(b, tb) ||
            !dates::ToKind(dates::TDate::OfTotal(add ? ta + tb : ta - tb), dates::TKind::DateTime, sum))
            return resultError(ctx, texts::DateTimeOverflow);
        const std::string text = dates::StoredText(sum);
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
    case TOperand::Date: return sqlite3_result_double(ctx, dates::ToFloat(x.date));
    case TOperand::Number: return sqlite3_result_double(ctx, x.real);
    case TOperand::Text: return resultError(ctx, texts::ConversionFailed("float"));
    }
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

// The UTF-16 units [first, last) (1-based) of UTF-8 text, as UTF-8.
std::string utf16Part(std::string_view text, int64_t first, int64_t last)
{
    static constexpr std::string_view kHalf = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    int64_t place = 1;
    for (size_t i = 0; i < text.size() && place < last;) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t n = std::min<size_t>(text.size() - i, lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
        const int64_t units = n == 4 ? 2 : 1;
        if (units == 2 && (place == first - 1 || place == last - 1)) out += kHalf;  // one half inside
        else if (place >= first) out += text.substr(i, n);
        place += units;
        i += n;
    }
    return out;
}

// mw_substring(value, start, length [, units]): T-SQL's SUBSTRING: what stands at places start
// to start + length - 1, counted from 1, those before the first and past the last left out; a
// negative length fails as SQL Server's does. Places are characters of a varchar (a double-byte
// one of the code page is one, as SQL Server counts it), UTF-16 units of a national text
// (units 1), bytes of a binary value. A character of two units cut in half leaves its half as
// U+FFFD, which UTF-8 cannot hold alone.
void substringFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    for (int k = 0; k < 3; ++k)
        if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const int64_t start = sqlite3_value_int64(argv[1]), length = sqlite3_value_int64(argv[2]);
    if (length < 0) return resultError(ctx, "Invalid length parameter passed to the substring function.");
    // Positions [first, last) of 1-based places, within the value.
    const int64_t first = std::max<int64_t>(start, 1);
    const int64_t last = start > INT64_MAX - length ? INT64_MAX : start + length;
    // A stretch that ends at or before the first place (a start far below 1) holds nothing.
    if (last <= first) {
        if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) return sqlite3_result_zeroblob(ctx, 0);
        return sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
        const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
        const int64_t n = sqlite3_value_bytes(argv[0]);
        const int64_t from = std::min(first - 1, n), to = std::clamp<int64_t>(last - 1, from, n);
        return sqlite3_result_blob64(ctx, p ? p + from : "", static_cast<sqlite3_uint64>(to - from), SQLITE_TRANSIENT);
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    if (argc > 3 && sqlite3_value_int(argv[3]) != 0) {
        const std::string part = utf16Part(text, first, last);
        return sqlite3_result_text64(ctx, part.data(), part.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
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

// mw_log(x) and mw_log10(x): T-SQL's LOG (natural) and LOG10 of a float; a value that is not
// above zero has none, and fails as SQL Server's does.
template <bool Ten>
void logFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const double x = sqlite3_value_double(argv[0]);
    if (!(x > 0)) return resultError(ctx, "An invalid floating point operation occurred.");
    sqlite3_result_double(ctx, Ten ? std::log10(x) : std::log(x));
}

constexpr const char* kNoGuid = "Conversion failed when converting from a character string to uniqueidentifier.";

// 32 hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by hyphens.
bool isGuid(std::string_view text)
{
    bool guid = text.size() == 36;
    for (size_t k = 0; guid && k < text.size(); ++k)
        guid = k == 8 || k == 13 || k == 18 || k == 23 ? text[k] == '-' : std::isxdigit(static_cast<unsigned char>(text[k])) != 0;
    return guid;
}

// mw_guid(text): CAST and CONVERT of text to uniqueidentifier: a GUID's text, in braces or not,
// of which SQL Server reads the first 36 characters, given in its form (capital digits, no
// braces); any other text fails as SQL Server's conversion does.
void guidFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    else if (text.size() > 36) text = text.substr(0, 36);
    if (!isGuid(text)) return resultError(ctx, kNoGuid);
    std::string guid(text);
    for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    sqlite3_result_text(ctx, guid.data(), static_cast<int>(guid.size()), SQLITE_TRANSIENT);
}

// ---- declared lengths ----------------------------------------------------------------------

// mw_fits(value, measure, limit), the CHECK of a column of declared length: 1 when the value
// fits (null for null), otherwise the statement fails with texts::StringTruncated and writes
// nothing, as SQL Server refuses it. Measures of a text: 'char' in code-page bytes, 'nchar' in
// UTF-16 code units, 'binary' in bytes; blanks at its end do not count (SQL Server drops them
// without a complaint). A blob counts its bytes. The measures 'tinyint', 'smallint' and 'int'
// are an identity's range (the engine numbers its row ids past it): the next value past it
// fails as SQL Server's does. The measure 'uniqueidentifier' takes the forms of a GUID SQL
// Server reads from text (36 hexadecimal digits and hyphens, in braces or not) or 16 bytes.
void fitsFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* m = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const std::string_view measure = m ? m : "";
    if (measure == "uniqueidentifier") {
        if (type == SQLITE_BLOB && sqlite3_value_bytes(argv[0]) == 16) return sqlite3_result_int(ctx, 1);
        const auto* p = type == SQLITE_BLOB ? nullptr : reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        std::string_view text(p ? p : "", p ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0);
        if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
        if (!isGuid(text)) return resultError(ctx, kNoGuid);
        return sqlite3_result_int(ctx, 1);
    }
    if (measure == "tinyint" || measure == "smallint" || measure == "int") {
        TSqlType identity;
        identity.kind = measure == "tinyint" ? TSqlKind::TinyInt : measure == "smallint" ? TSqlKind::SmallInt : TSqlKind::Int;
        const int64_t id = sqlite3_value_int64(argv[0]);
        const int64_t low = measure == "tinyint" ? 0 : measure == "smallint" ? INT16_MIN : INT32_MIN;
        const int64_t high = measure == "tinyint" ? UINT8_MAX : measure == "smallint" ? INT16_MAX : INT32_MAX;
        if (id < low || id > high) return resultError(ctx, convert::OverflowText("IDENTITY", identity));
        return sqlite3_result_int(ctx, 1);
    }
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

// mw_datalength(value [, unicode]): T-SQL's DATALENGTH of a text or binary value: a text's bytes
// in the code page, or two a UTF-16 unit of a national text (unicode 1); a blob's bytes (numbers
// have a length by their type, which the typer writes).
void dataLengthFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: return sqlite3_result_null(ctx);
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        const std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
        if (argc > 1 && sqlite3_value_int(argv[1]) != 0)
            return sqlite3_result_int64(ctx, 2 * static_cast<int64_t>(convert::Utf16Length(text)));
        return sqlite3_result_int64(ctx, static_cast<int64_t>(convert::CodePageLength(text)));
    }
    default: return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
    }
}

// mw_len(value): LEN of national text: its UTF-16 units, the blanks at its end left out.
void nationalLengthFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    sqlite3_result_int64(ctx, static_cast<int64_t>(convert::Utf16Length(text)));
}

// mw_upper(value [, codePage]) and mw_lower: UPPER and LOWER (MapCase), of a varchar when
// codePage is not 0.
template <bool Upper>
void caseFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string mapped = MapCase(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0]))),
                                       Upper, argc > 1 && sqlite3_value_int(argv[1]) != 0);
    sqlite3_result_text64(ctx, mapped.data(), mapped.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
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

using F = TFunctionRow;

// Every function a statement may call (SqlFunctionList.h), by name.
constexpr TFunctionRow kFunctions[] = {
    {"@@identity", 0, 0, TFn::Identity, F::kConnection | F::kNotConstant, "mw_identity", sessionIdentityFunction},
    {"@@trancount", 0, 0, TFn::TranCount, F::kConnection | F::kNotConstant, "mw_trancount", tranCountFunction},
    {"abs", 1, 1, TFn::Abs},
    {"avg", 1, 1, TFn::Sum, F::kAggregate},
    {"ceiling", 1, 1, TFn::CeilingFloor},
    {"char", 1, 1, TFn::Char, 0, "mw_char", charFunction},
    {"coalesce", 2, -1, TFn::Coalesce},
    {"count", 0, 1, TFn::Count, F::kAggregate},
    {"cume_dist", 0, 0, TFn::Distribution, F::kWindow},
    {"dateadd", 3, 3, TFn::DatePart, 0, "mw_dateadd", nullptr},
    {"datalength", 1, 1, TFn::DataLength, 0, "mw_datalength", dataLengthFunction, 2},
    {"datediff", 3, 3, TFn::DateDiff, 0, "datediff", nullptr},
    {"datename", 2, 2, TFn::DatePart, 0, "mw_datename", nullptr},
    {"datepart", 2, 2, TFn::DatePart, 0, "mw_datepart", nullptr},
    {"day", 1, 1, TFn::DatePart, 0, "mw_datepart", nullptr},
    {"dense_rank", 0, 0, TFn::Ranking, F::kWindow},
    {"first_value", 1, 1, TFn::Handed, F::kWindow},
    {"floor", 1, 1, TFn::CeilingFloor},
    {"getdate", 0, 0, TFn::GetDate, F::kConnection | F::kNotConstant, "getdate", getDateFunction},
    {"iif", 3, 3, TFn::Iif},
    {"isdate", 1, 1, TFn::DatePart, 0, "mw_isdate", nullptr},
    {"isnull", 2, 2, TFn::IsNull},
    {"lag", 1, 3, TFn::Handed, F::kWindow},
    {"last_value", 1, 1, TFn::Handed, F::kWindow},
    {"lead", 1, 3, TFn::Handed, F::kWindow},
    {"len", 1, 1, TFn::Len, 0, "mw_len", nationalLengthFunction},
    {"log", 1, 1, TFn::Log, 0, "mw_log", logFunction<false>},
    {"log10", 1, 1, TFn::Log, 0, "mw_log10", logFunction<true>},
    {"lower", 1, 1, TFn::Text, 0, "mw_lower", caseFunction<false>, 2},
    {"ltrim", 1, 1, TFn::Text},
    {"max", 1, 1, TFn::MinMax, F::kAggregate},
    {"min", 1, 1, TFn::MinMax, F::kAggregate},
    {"mw_add", 2, 2, TFn::ShimDate, 0, "mw_add", addFunction},
    {"mw_float", 1, 2, TFn::ShimFloat, 0, "mw_float", floatFunction},
    {"mw_sub", 2, 2, TFn::ShimDate, 0, "mw_sub", subtractFunction},
    {"month", 1, 1, TFn::DatePart, 0, "mw_datepart", nullptr},
    {"ntile", 1, 1, TFn::Ranking, F::kWindow},
    {"nullif", 2, 2, TFn::NullIf},
    {"percent_rank", 0, 0, TFn::Distribution, F::kWindow},
    {"raise", 1, 2, TFn::Raise},
    {"rank", 0, 0, TFn::Ranking, F::kWindow},
    {"replace", 3, 3, TFn::Text},
    {"round", 2, 3, TFn::Round},
    {"row_number", 0, 0, TFn::Ranking, F::kWindow},
    {"rtrim", 1, 1, TFn::Text},
    {"scope_identity", 0, 0, TFn::Identity, F::kConnection | F::kNotConstant, "scope_identity", scopeIdentityFunction},
    {"substring", 3, 3, TFn::Substring, 0, "mw_substring", substringFunction, 4},
    {"sum", 1, 1, TFn::Sum, F::kAggregate},
    {"upper", 1, 1, TFn::Text, 0, "mw_upper", caseFunction<true>, 2},
    {"year", 1, 1, TFn::DatePart, 0, "mw_datepart", nullptr},
};

}  // namespace

void registerFunctions(THandle& h)
{
    // The engine's functions of the rows, under their engine names and counts of arguments.
    for (const TFunctionRow& row : kFunctions) {
        if (!row.call) continue;
        const int flags = SQLITE_UTF8 | ((row.properties & F::kNotConstant) ? 0 : SQLITE_DETERMINISTIC);
        const int most = row.most < 0 ? row.least : std::max<int>(row.most, row.engineMost);
        for (int arguments = row.least; arguments <= most; ++arguments) {
            const int n = row.most < 0 ? -1 : arguments;
            const int rc = sqlite3_create_function_v2(h.db, row.engine, n, flags, &h, row.call, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) throw errorOf(h, rc);
        }
    }
    // CAST and CONVERT to uniqueidentifier, which the typer writes.
    if (const int rc = sqlite3_create_function_v2(h.db, "mw_guid", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                                  guidFunction, nullptr, nullptr, nullptr);
        rc != SQLITE_OK)
        throw errorOf(h, rc);
    // A procedure's variable read row by row, which the typer writes for SELECT @v = ... FROM.
    const int rc = sqlite3_create_function_v2(h.db, "mw_var", 1, SQLITE_UTF8, &h, variableFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw errorOf(h, rc);
    // The date functions (SqlDates.h): DATEDIFF's engine function among them.
    dates::RegisterFunctions(h.db, &h.statementTime);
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

namespace sqlserver {

const TFunctionRow* FindFunction(std::string_view name)
{
    for (const TFunctionRow& row : engine::kFunctions)
        if (row.name == name) return &row;
    return nullptr;
}

std::span<const TFunctionRow> FunctionRows() { return engine::kFunctions; }

bool IsUnservedFunction(std::string_view name)
{
    // SQL Server's built-in scalar, aggregate and analytic functions, those of the list above left
    // out (FindFunction is asked first). In order, for the search.
    static constexpr std::string_view kNames[] = {
        "acos", "app_name", "approx_count_distinct", "ascii", "asin", "atan", "atn2", "binary_checksum",
        "charindex", "checksum", "checksum_agg", "choose", "col_length", "col_name", "columnproperty",
        "compress", "concat", "concat_ws", "context_info", "cos", "cot", "count_big",
        "current_transaction_id", "cursor_status", "databasepropertyex", "date_bucket", "datediff_big",
        "datefromparts", "datetime2fromparts", "datetimefromparts", "datetimeoffsetfromparts", "datetrunc",
        "db_id", "db_name", "decompress", "degrees", "difference", "eomonth", "error_line", "error_message",
        "error_number", "error_procedure", "error_severity", "error_state", "exp", "format", "formatmessage",
        "getansinull", "getutcdate", "greatest", "grouping", "grouping_id", "has_perms_by_name", "host_id",
        "host_name", "ident_current", "ident_incr", "ident_seed", "is_member", "is_srvrolemember", "isjson",
        "isnumeric", "json_modify", "json_query", "json_value", "least", "left", "nchar", "newid",
        "newsequentialid", "object_id", "object_name", "objectproperty", "original_login", "parse",
        "patindex", "percentile_cont", "percentile_disc", "pi", "power", "quotename", "radians", "rand",
        "replicate", "reverse", "right", "rowcount_big", "schema_id", "schema_name", "serverproperty",
        "session_context", "sign", "sin", "smalldatetimefromparts", "soundex", "space",
        "sql_variant_property", "sqrt", "square", "stdev", "stdevp", "str", "string_agg", "string_escape",
        "stuff", "suser_id", "suser_name", "suser_sid", "suser_sname", "switchoffset", "sysdatetime",
        "sysdatetimeoffset", "sysutcdatetime", "tan", "timefromparts", "todatetimeoffset", "translate",
        "trim", "try_cast", "try_convert", "try_parse", "type_id", "type_name", "unicode", "user_id",
        "user_name", "var", "varp", "xact_state",
    };
    static_assert(std::is_sorted(std::begin(kNames), std::end(kNames)));
    return std::binary_search(std::begin(kNames), std::end(kNames), name);
}

}  // namespace sqlserver
