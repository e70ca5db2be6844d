// The exact arithmetic that the typer's rewrites call (SqlTyping.h): values are counts of
// units of 10^-scale, worked in 128 bits (products and dividends of wide operands in 256) and
// checked against the range of the result's type, so that nothing exact passes through a
// double. Money, smallmoney and decimals of up to 18 digits are SQLite INTEGERs; a decimal of
// more digits is a 16-byte BLOB (see encodeWide), so that one column orders as its numbers.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlConvert.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/SqlTyping.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver::exact {

using vcl::Int128;
using vcl::TDecimal;
using vcl::UInt128;

namespace {

constexpr const char* kDivideByZero = texts::DivideByZero;
constexpr const char* kFloatOverflow = "Arithmetic overflow error converting expression to data type float.";
constexpr const char* kRealOverflow = "Arithmetic overflow error converting expression to data type real.";
constexpr const char* kNotNumeric = "Error converting data type varchar to numeric.";

// Range kinds the functions check a result against, which also say its form: a decimal's
// precision (an INTEGER up to 18 digits, kDecimal; a BLOB beyond, kWideDecimal), money's and
// smallmoney's ranges (the 64- and 32-bit counts of ten-thousandths), and the ranges of int
// and bigint (sums and averages of integers, INTEGERs).
enum TRangeKind { kDecimal = 0, kMoney = 1, kSmallMoney = 2, kWideDecimal = 3, kInt = 4, kBigInt = 5 };

bool inRange(Int128 v, int kind, int precision)
{
    switch (kind) {
    case kMoney: return v >= INT64_MIN && v <= INT64_MAX;
    case kSmallMoney: return v >= INT32_MIN && v <= INT32_MAX;
    case kWideDecimal: return vcl::FitsPrecision(v, precision);
    case kInt: return v >= INT32_MIN && v <= INT32_MAX;
    case kBigInt: return v >= INT64_MIN && v <= INT64_MAX;
    default: return vcl::FitsPrecision(v, precision) && v >= INT64_MIN && v <= INT64_MAX;
    }
}

// A wide decimal's stored form: its count of units as 16 big-endian bytes with the sign bit
// flipped, so that SQLite's byte order of BLOBs (indexes, ORDER BY, MIN and MAX, UNIQUE) is
// the numbers' order at the column's one scale.
constexpr int kWideBytes = 16;

void encodeWide(Int128 v, unsigned char* out)
{
    UInt128 u = static_cast<UInt128>(v) ^ (UInt128(1) << 127);
    for (int i = kWideBytes - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(u);
        u >>= 8;
    }
}

bool decodeWide(sqlite3_value* v, Int128& out)
{
    if (sqlite3_value_bytes(v) != kWideBytes) return false;
    const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
    if (!p) return false;
    UInt128 u = 0;
    for (int i = 0; i < kWideBytes; ++i) u = (u << 8) | p[i];
    out = static_cast<Int128>(u ^ (UInt128(1) << 127));
    return true;
}

// An operand of the arithmetic: a count of units in either form.
Int128 units(sqlite3_value* v)
{
    if (sqlite3_value_type(v) == SQLITE_BLOB) {
        Int128 wide = 0;
        if (decodeWide(v, wide)) return wide;
    }
    return sqlite3_value_int64(v);
}

bool fits64(Int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

UInt128 magnitude(Int128 v) { return v < 0 ? -static_cast<UInt128>(v) : static_cast<UInt128>(v); }

// Unsigned 256-bit numbers: the products and scaled dividends of 38-digit operands.
struct TU256 {
    UInt128 hi = 0, lo = 0;
};

TU256 mul128(UInt128 a, UInt128 b)
{
    const uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
    const uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
    const UInt128 p00 = UInt128(a0) * b0, p01 = UInt128(a0) * b1, p10 = UInt128(a1) * b0, p11 = UInt128(a1) * b1;
    const UInt128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
    TU256 r;
    r.lo = (mid << 64) | static_cast<uint64_t>(p00);
    r.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return r;
}

// x * 10^n; false past 256 bits.
bool mulPow10(TU256& x, int n)
{
    while (n > 0) {
        const int step = n > 38 ? 38 : n;
        const UInt128 m = static_cast<UInt128>(vcl::Pow10(step));
        const TU256 low = mul128(x.lo, m), high = mul128(x.hi, m);
        if (high.hi != 0) return false;
        const UInt128 hi = low.hi + high.lo;
        if (hi < low.hi) return false;
        x = TU256{hi, low.lo};
        n -= step;
    }
    return true;
}

// x / d for 0 < d < 2^127, with the remainder.
TU256 divide(TU256 x, UInt128 d, UInt128& rem)
{
    TU256 q;
    if (x.hi == 0) {
        q.lo = x.lo / d;
        rem = x.lo % d;
        return q;
    }
    UInt128 r = 0;
    for (int i = 255; i >= 0; --i) {
        const UInt128 bit = i >= 128 ? (x.hi >> (i - 128)) & 1 : (x.lo >> i) & 1;
        r = (r << 1) | bit;
        if (r >= d) {
            r -= d;
            if (i >= 128) q.hi |= UInt128(1) << (i - 128);
            else q.lo |= UInt128(1) << i;
        }
    }
    rem = r;
    return q;
}

bool lessThan(const TU256& a, const TU256& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }

// x mod d for d != 0 and x, d < 2^255.
TU256 remainder(TU256 x, TU256 d)
{
    if (d.hi == 0 && d.lo < (UInt128(1) << 127)) {
        UInt128 rem = 0;
        divide(x, d.lo, rem);
        return TU256{0, rem};
    }
    TU256 r;
    for (int i = 255; i >= 0; --i) {
        const UInt128 bit = i >= 128 ? (x.hi >> (i - 128)) & 1 : (x.lo >> i) & 1;
        r.hi = (r.hi << 1) | (r.lo >> 127);
        r.lo = (r.lo << 1) | bit;
        if (!lessThan(r, d)) {
            const UInt128 borrow = r.lo < d.lo ? 1 : 0;
            r.lo -= d.lo;
            r.hi -= d.hi + borrow;
        }
    }
    return r;
}

// x / 10^n, the last digit dropped rounded half away from zero when round is set, else cut.
TU256 divPow10(TU256 x, int n, bool round)
{
    while (n > 0) {
        const int step = n > 38 ? 38 : n;
        const UInt128 d = static_cast<UInt128>(vcl::Pow10(step));
        UInt128 rem = 0;
        x = divide(x, d, rem);
        n -= step;
        // A cut before the last step leaves the rounding of the last one right: 10^k is even.
        if (round && n == 0 && rem >= d - rem && ++x.lo == 0) ++x.hi;
    }
    return x;
}

// A signed result of 256-bit magnitude, when it has at most 38 digits.
bool signedOf(const TU256& m, bool negative, Int128& out)
{
    if (m.hi != 0 || m.lo >= static_cast<UInt128>(vcl::Pow10(38))) return false;
    out = negative ? -static_cast<Int128>(m.lo) : static_cast<Int128>(m.lo);
    return true;
}

// a * b / 10^down, rounded half away from zero; false beyond 38 digits.
bool mulShift(Int128 a, Int128 b, int down, Int128& out)
{
    if (fits64(a) && fits64(b) && down >= 0) {
        out = down > 38 ? 0 : down == 0 ? a * b : vcl::DivRound(a * b, vcl::Pow10(down));
        return vcl::FitsPrecision(out, 38);
    }
    TU256 p = mul128(magnitude(a), magnitude(b));
    if (down < 0 && !mulPow10(p, -down)) return false;
    if (down > 0) p = divPow10(p, down, true);
    return signedOf(p, (a < 0) != (b < 0), out);
}

// a * 10^up / b cut toward zero (b != 0); false beyond 38 digits.
bool scaledDiv(Int128 a, int up, Int128 b, Int128& out)
{
    if (fits64(a) && up >= 0 && up <= 19) {
        out = a * vcl::Pow10(up) / b;
        return vcl::FitsPrecision(out, 38);
    }
    TU256 n{0, magnitude(a)};
    if (up < 0) n = divPow10(n, -up, false);
    else if (!mulPow10(n, up)) return false;  // a dividend past 256 bits over a divisor of 38 digits is too large
    UInt128 rem = 0;
    return signedOf(divide(n, magnitude(b), rem), (a < 0) != (b < 0), out);
}

std::string textOf(sqlite3_value* v)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
}

// A double at a scale: its shortest decimal form rounded half away from zero, as SQL Server
// converts a float to an exact type (0.125 to two places is 0.13, not the even 0.12).
bool fromDouble(double d, int scale, Int128& out)
{
    TDecimal dec;
    if (!TDecimal::TryFromDouble(d, scale, dec)) return false;
    out = dec.Unscaled;
    return true;
}

// Reads any value as a count of 10^-scale units. Returns 0 for a value that is no number,
// 1 on success, 2 when it is too large to hold.
int unitsOf(sqlite3_value* v, int scale, Int128& out)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        const Int128 i = sqlite3_value_int64(v);
        // Up to scale 19 any 64-bit value fits 128 bits once scaled.
        if (scale > 19 && !vcl::FitsPrecision(i, 38 - scale)) return 2;
        out = i * vcl::Pow10(scale);
        return 1;
    }
    case SQLITE_FLOAT: return fromDouble(sqlite3_value_double(v), scale, out) ? 1 : 2;
    case SQLITE_TEXT: {
        TDecimal dec;
        std::string text = vcl::Trim(textOf(v));
        if (!TDecimal::TryParse(text, dec)) {
            // More than 38 digits: the digits past the first one that rounding drops carry
            // nothing (half away from zero); a number still too long is out of range.
            const size_t point = text.find('.');
            if (text.find_first_of("eE") == std::string::npos && point != std::string::npos &&
                text.size() > point + 2 + static_cast<size_t>(scale))
                text.resize(point + 2 + static_cast<size_t>(scale));
            if (!TDecimal::TryParse(text, dec)) {
                char* end = nullptr;
                std::strtod(text.c_str(), &end);
                return !text.empty() && end && *end == '\0' ? 2 : 0;
            }
        }
        TDecimal scaled;
        if (!dec.TryRescale(scale, scaled)) return 2;
        out = scaled.Unscaled;
        return 1;
    }
    default: return 0;
    }
}

int argInt(sqlite3_value** argv, int i) { return sqlite3_value_int(argv[i]); }

// A scale argument, 0 to 38, which every call the typer writes has; false (the call failing)
// for any other, so that no call reaches past the powers of ten however it is written.
bool scaleArg(sqlite3_context* ctx, sqlite3_value** argv, int i, int& out)
{
    const int64_t v = sqlite3_value_int64(argv[i]);
    if (v < 0 || v > 38) {
        sqlite3_result_error(ctx, "The scale of an exact value must be from 0 to 38.", -1);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// The digits a product or quotient moves, within what two 38-digit scales can ask.
bool shiftArg(sqlite3_context* ctx, sqlite3_value** argv, int i, int& out)
{
    const int64_t v = sqlite3_value_int64(argv[i]);
    if (v < -76 || v > 76) {
        sqlite3_result_error(ctx, "The digits an exact product or quotient moves must be from -76 to 76.", -1);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

void resultUnits(sqlite3_context* ctx, Int128 v, int kind)
{
    if (kind != kWideDecimal) return sqlite3_result_int64(ctx, static_cast<int64_t>(v));
    unsigned char bytes[kWideBytes];
    encodeWide(v, bytes);
    sqlite3_result_blob(ctx, bytes, kWideBytes, SQLITE_TRANSIENT);
}

void resultError(sqlite3_context* ctx, sqlite3_value* message)
{
    const std::string text = textOf(message);
    sqlite3_result_error(ctx, text.c_str(), static_cast<int>(text.size()));
}

void resultChecked(sqlite3_context* ctx, Int128 v, int kind, int precision, sqlite3_value* message)
{
    if (!inRange(v, kind, precision)) return resultError(ctx, message);
    resultUnits(ctx, v, kind);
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
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: out = sqlite3_value_int64(v); return true;
    case SQLITE_BLOB: return decodeWide(v, out);
    default: return unitsOf(v, scale, out) == 1;
    }
}

Int128 roundShift(Int128 v, int down)
{
    if (down <= 0) return v * vcl::Pow10(-down);
    if (down > 38) return 0;
    return vcl::DivRound(v, vcl::Pow10(down));
}

void noNumber(sqlite3_context* ctx) { sqlite3_result_error(ctx, kNotNumeric, -1); }

// mw_xin(value, scale, kind, precision, overflow message [, reader]): any value into an exact
// type. Text is read as a varchar of the type whose range kind is reader (kind when absent): a
// comparison brings text meeting a decimal to money's 64-bit form, yet reads it as a decimal.
void xin(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 units = 0;
    int scale = 0;
    if (!scaleArg(ctx, argv, 1, scale)) return;
    const int kind = argInt(argv, 2);
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        // Text as SQL Server reads a varchar into the type: no exponent; money with its currency
        // sign and separators, nothing being 0.
        const int reader = argc > 5 ? argInt(argv, 5) : kind;
        const TSqlType to = reader == kMoney        ? TSqlType::Of(TSqlKind::Money, 19, 4)
                            : reader == kSmallMoney ? TSqlType::Of(TSqlKind::SmallMoney, 10, 4)
                                                    : TSqlType::Of(TSqlKind::Decimal, argInt(argv, 3), scale);
        std::string error;
        if (!convert::TextToExact(textOf(argv[0]), to, units, error)) {
            if (error.rfind("Arithmetic overflow", 0) == 0) return resultError(ctx, argv[4]);
            return sqlite3_result_error(ctx, error.c_str(), static_cast<int>(error.size()));
        }
        // Money's text has its four places; the 64-bit form a comparison brings its operands to
        // may be at another scale (a narrow decimal's).
        if (to.scale != scale) {
            if (scale > to.scale && !vcl::FitsPrecision(units, 38 - (scale - to.scale))) return resultError(ctx, argv[4]);
            units = roundShift(units, to.scale - scale);
        }
        return resultChecked(ctx, units, kind, argInt(argv, 3), argv[4]);
    }
    switch (unitsOf(argv[0], scale, units)) {
    case 0: return noNumber(ctx);
    case 2: return resultError(ctx, argv[4]);
    default: return resultChecked(ctx, units, argInt(argv, 2), argInt(argv, 3), argv[4]);
    }
}

// mw_xre(units, from, to, kind, precision, message): another scale, rounded half away from zero.
void xre(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 v = 0;
    int from = 0, to = 0;
    if (!scaleArg(ctx, argv, 1, from) || !scaleArg(ctx, argv, 2, to)) return;
    if (!storedUnits(argv[0], from, v)) return noNumber(ctx);
    if (to - from > 38 || (to > from && !vcl::FitsPrecision(v, 38 - (to - from)))) return resultError(ctx, argv[5]);
    resultChecked(ctx, roundShift(v, from - to), argInt(argv, 3), argInt(argv, 4), argv[5]);
}

// mw_xadd / mw_xsub(a, b, kind, precision, message): a and b at the same scale.
template <int Sign>
void xaddsub(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    const Int128 a = units(argv[0]), b = units(argv[1]);
    Int128 r = 0;
    if (Sign > 0 ? __builtin_add_overflow(a, b, &r) : __builtin_sub_overflow(a, b, &r)) return resultError(ctx, argv[4]);
    resultChecked(ctx, r, argInt(argv, 2), argInt(argv, 3), argv[4]);
}

// mw_xmul(a, b, down, kind, precision, message): a * b, then down digits fewer (rounded).
void xmul(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    Int128 r = 0;
    int down = 0;
    if (!shiftArg(ctx, argv, 2, down)) return;
    if (!mulShift(units(argv[0]), units(argv[1]), down, r)) return resultError(ctx, argv[5]);
    resultChecked(ctx, r, argInt(argv, 3), argInt(argv, 4), argv[5]);
}

// mw_xdiv(a, b, up, kind, precision, message): a * 10^up / b, cut toward zero.
void xdiv(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    const Int128 b = units(argv[1]);
    if (b == 0) return sqlite3_result_error(ctx, kDivideByZero, -1);
    Int128 q = 0;
    int up = 0;
    if (!shiftArg(ctx, argv, 2, up)) return;
    if (!scaledDiv(units(argv[0]), up, b, q)) return resultError(ctx, argv[5]);
    resultChecked(ctx, q, argInt(argv, 3), argInt(argv, 4), argv[5]);
}

// mw_xmod(a, sa, b, sb, kind, precision, message): the remainder of a (units of scale sa) by
// b (units of scale sb) at the larger scale, with the dividend's sign, as SQL Server's %.
void xmod(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || (argc > 2 && sqlite3_value_type(argv[2]) == SQLITE_NULL))
        return sqlite3_result_null(ctx);
    const Int128 a = units(argv[0]), b = units(argv[2]);
    if (b == 0) return sqlite3_result_error(ctx, kDivideByZero, -1);
    int sa = 0, sb = 0;
    if (!scaleArg(ctx, argv, 1, sa) || !scaleArg(ctx, argv, 3, sb)) return;
    const int scale = sa > sb ? sa : sb;
    // At most 38 digits brought up by at most 38 places: inside 256 bits.
    TU256 x{0, magnitude(a)}, y{0, magnitude(b)};
    mulPow10(x, scale - sa);
    mulPow10(y, scale - sb);
    Int128 r = 0;
    if (!signedOf(remainder(x, y), a < 0, r)) return resultError(ctx, argv[6]);
    resultChecked(ctx, r, argInt(argv, 4), argInt(argv, 5), argv[6]);
}

// mw_xreal(units, scale): the value as a float (for float arithmetic and float columns).
void xreal(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 v = 0;
    int scale = 0;
    if (!scaleArg(ctx, argv, 1, scale)) return;
    if (!storedUnits(argv[0], scale, v)) return noNumber(ctx);
    TDecimal d{v, static_cast<uint8_t>(scale)};
    sqlite3_result_double(ctx, std::strtod(d.ToString().c_str(), nullptr));
}

// mw_xtext(units, scale [, digits]): the value as text with every digit of its scale, or
// rounded to digits places (money as CAST gives it: two).
void xtext(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    Int128 v = 0;
    int scale = 0, digits = 38;
    if (!scaleArg(ctx, argv, 1, scale) || (argc > 2 && !scaleArg(ctx, argv, 2, digits))) return;
    if (!storedUnits(argv[0], scale, v)) return noNumber(ctx);
    if (digits < scale) {
        v = roundShift(v, scale - digits);
        scale = digits;
    }
    const std::string text = TDecimal{v, static_cast<uint8_t>(scale)}.ToString();
    sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// mw_xround(units, scale, digits, kind, precision, message [, function]): rounded to digits
// after the point, at the same scale (as ROUND keeps its argument's type); cut instead when
// function is not 0, as ROUND's third argument asks.
void xround(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 3)) return sqlite3_result_null(ctx);
    const Int128 v = units(argv[0]);
    int scale = 0;
    if (!scaleArg(ctx, argv, 1, scale)) return;
    // The places may be any integer (the typer gives an int): the digits dropped are counted
    // in 64 bits, never past them.
    const int64_t digits = std::clamp<int64_t>(sqlite3_value_int64(argv[2]), -1000, 1000);
    const int64_t drop = scale - digits;
    if (drop <= 0) return resultUnits(ctx, v, argInt(argv, 3));
    if (drop > 38) return resultUnits(ctx, 0, argInt(argv, 3));
    const Int128 unit = vcl::Pow10(static_cast<int>(drop));
    const bool cut = argc > 6 && sqlite3_value_int64(argv[6]) != 0;
    resultChecked(ctx, (cut ? v / unit : vcl::DivRound(v, unit)) * unit, argInt(argv, 3), argInt(argv, 4), argv[5]);
}

// mw_xabs(units, kind, precision, message) and mw_xneg(...): a wide value's magnitude and
// negation (SQLite's own work on the INTEGER form of the others).
template <bool Abs>
void xsign(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    const Int128 v = units(argv[0]);
    resultChecked(ctx, Abs && v >= 0 ? v : -v, argInt(argv, 1), argInt(argv, 2), argv[3]);
}

// mw_xkey(value, scale, to, counted): a value as a 32-byte key whose byte order is the
// numbers' order: its count of units at scale `to` in 256 bits, big-endian, the sign bit
// flipped. For comparisons whose operands do not all fit 38 digits at one scale (a decimal(38,
// 0) beside money, an int beside a decimal(38, 38)). counted: value is a count of units at
// scale (either form); else a number (an integer or its text).
void xkey(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    int to = 0, from = 0;
    if (!scaleArg(ctx, argv, 1, from) || !scaleArg(ctx, argv, 2, to)) return;
    TDecimal d{0, static_cast<uint8_t>(from)};
    if (argInt(argv, 3)) {
        if (!storedUnits(argv[0], d.Scale, d.Unscaled)) return noNumber(ctx);
    } else if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
        d = TDecimal{sqlite3_value_int64(argv[0]), 0};
    } else if (!TDecimal::TryParse(vcl::Trim(textOf(argv[0])), d)) {
        return noNumber(ctx);
    }
    if (d.Scale > to && !d.TryRescale(to, d)) return noNumber(ctx);
    TU256 m{0, magnitude(d.Unscaled)};
    mulPow10(m, to - d.Scale);  // at most 38 + 38 digits: inside 256 bits
    if (d.Unscaled < 0) {
        m.hi = ~m.hi;
        m.lo = ~m.lo;
        if (++m.lo == 0) ++m.hi;
    }
    m.hi ^= UInt128(1) << 127;
    unsigned char bytes[32];
    for (int i = 15; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(m.hi);
        bytes[16 + i] = static_cast<unsigned char>(m.lo);
        m.hi >>= 8;
        m.lo >>= 8;
    }
    sqlite3_result_blob(ctx, bytes, 32, SQLITE_TRANSIENT);
}

// mw_xclamp(value, from, to, counted, message): a value as a count of units at scale `to` in
// the 64-bit form, to compare with counts stored in that form (and so by their index); a value
// past the form's range as a float beyond every count, of its sign, which orders and compares
// against them as the value does. counted: value is a count of units at scale `from` (either
// form); else a number. Past 38 digits at `to`: the overflow message, as mw_xre and mw_xin.
void xclamp(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    const int from = argInt(argv, 1), to = argInt(argv, 2);
    if (from < 0 || to < from || to > 38) return resultError(ctx, argv[4]);
    Int128 v = 0;
    if (argInt(argv, 3)) {
        if (!storedUnits(argv[0], from, v)) return noNumber(ctx);
        if (!vcl::FitsPrecision(v, 38 - (to - from))) return resultError(ctx, argv[4]);
        v *= vcl::Pow10(to - from);
    } else {
        switch (unitsOf(argv[0], to, v)) {
        case 0: return noNumber(ctx);
        case 2: return resultError(ctx, argv[4]);
        default:
            if (!vcl::FitsPrecision(v, 38)) return resultError(ctx, argv[4]);
        }
    }
    if (fits64(v)) return sqlite3_result_int64(ctx, static_cast<int64_t>(v));
    sqlite3_result_double(ctx, v < 0 ? -18446744073709551616.0 : 18446744073709551616.0);
}

// mw_xint(units, scale, kind [, round]): an exact value as an integer type, cut toward zero
// (decimals), or rounded half away from zero when round is 1 (money, as SQL Server converts it).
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
    int scale = 0;
    if (!scaleArg(ctx, argv, 1, scale)) return;
    const int kind = argInt(argv, 2);
    if (!storedUnits(argv[0], scale, v)) return noNumber(ctx);
    const Int128 whole = argc > 3 && argInt(argv, 3) != 0 ? roundShift(v, scale) : v / vcl::Pow10(scale);
    if (!intFits(whole, kind)) return intOverflow(ctx, kind);
    sqlite3_result_int64(ctx, static_cast<int64_t>(whole));
}

// One step of integer arithmetic (+ - * / %); false for a division or remainder by zero.
bool intStep(char op, Int128 a, Int128 b, Int128& r)
{
    if ((op == '/' || op == '%') && b == 0) return false;
    r = op == '+' ? a + b : op == '-' ? a - b : op == '*' ? a * b : op == '/' ? a / b : a % b;
    return true;
}

// The same on values that are not integers after all (a text a column's affinity could not
// convert), as SQLite's own operators take them.
bool realStep(char op, double a, double b, double& r)
{
    if ((op == '/' || op == '%') && b == 0) return false;
    r = op == '+' ? a + b : op == '-' ? a - b : op == '*' ? a * b : op == '/' ? a / b : std::fmod(a, b);
    return true;
}

// mw_iop(a, b, op, kind): integer arithmetic (+ - * / %) in the range of its type; a division
// or remainder by zero fails as SQL Server's does.
void iop(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    const char op = static_cast<char>(sqlite3_value_text(argv[2])[0]);
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
        double r = 0;
        if (!realStep(op, sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1]), r))
            return sqlite3_result_error(ctx, kDivideByZero, -1);
        return sqlite3_result_double(ctx, r);
    }
    const int kind = argInt(argv, 3);
    Int128 r = 0;
    if (!intStep(op, sqlite3_value_int64(argv[0]), sqlite3_value_int64(argv[1]), r))
        return sqlite3_result_error(ctx, kDivideByZero, -1);
    if (!intFits(r, kind)) return intOverflow(ctx, kind);
    sqlite3_result_int64(ctx, static_cast<int64_t>(r));
}

// mw_ineg(value, kind) and mw_iabs(value, kind): an integer's negation and absolute value in
// the range of its type: the minimum's is past the maximum (8115). A value that is no integer
// after all (text a column's affinity kept) is negated as SQLite's own operator would.
template <bool Abs>
void isign(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        const double d = sqlite3_value_double(argv[0]);
        return sqlite3_result_double(ctx, Abs ? std::fabs(d) : -d);
    }
    const Int128 v = sqlite3_value_int64(argv[0]);
    const Int128 r = Abs && v >= 0 ? v : -v;
    const int kind = argInt(argv, 1);
    if (!intFits(r, kind)) return intOverflow(ctx, kind);
    sqlite3_result_int64(ctx, static_cast<int64_t>(r));
}

// mw_fdiv(a, b): a float's division: by zero it fails as SQL Server's does (8134), where
// SQLite's gives null.
void fdiv(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    const double b = sqlite3_value_double(argv[1]);
    if (b == 0) return sqlite3_result_error(ctx, kDivideByZero, -1);
    const double q = sqlite3_value_double(argv[0]) / b;
    if (!std::isfinite(q)) return sqlite3_result_error(ctx, kFloatOverflow, -1);
    sqlite3_result_double(ctx, q);
}

// mw_fcheck(value): a float's sum, difference or product, which fails past float's range as SQL
// Server's does (8115), where SQLite's is infinite.
void fcheck(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(argv[0])))
        return sqlite3_result_error(ctx, kFloatOverflow, -1);
    sqlite3_result_value(ctx, argv[0]);
}

// mw_iround(value, digits, kind [, function]): ROUND of an integer: to a multiple of
// 10^-digits when digits is negative, half away from zero (cut when function is not 0), in the
// range of its type.
void iround(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    const Int128 v = sqlite3_value_int64(argv[0]);
    const int64_t digits = sqlite3_value_int64(argv[1]);
    const int kind = argInt(argv, 2);
    if (digits >= 0) return sqlite3_result_int64(ctx, static_cast<int64_t>(v));
    if (digits < -38) return sqlite3_result_int64(ctx, 0);
    const Int128 unit = vcl::Pow10(static_cast<int>(-digits));
    const bool cut = argc > 3 && sqlite3_value_int64(argv[3]) != 0;
    const Int128 r = (cut ? v / unit : vcl::DivRound(v, unit)) * unit;
    if (!intFits(r, kind)) return intOverflow(ctx, kind);
    sqlite3_result_int64(ctx, static_cast<int64_t>(r));
}

// mw_itext(value, kind): a text meeting an integer, converted to its type as SQL Server
// converts a varchar: blanks around, an optional sign and digits (no digits is 0); any
// other text fails, and a number past the type's range overflows. Other values pass as they are.
// A text read as SQL Server converts a varchar to an integer of kind: blanks around, an
// optional sign and digits (no digits is 0). False, with SQL Server's text, for any other
// text or one past the kind's range.
bool textAsInt(const std::string& text, int kind, Int128& out, std::string& error, const char* source = "varchar")
{
    size_t i = 0, end = text.size();
    while (i < end && text[i] == ' ') ++i;
    while (end > i && text[end - 1] == ' ') --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    Int128 v = 0;
    bool overflow = false;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > (Int128(1) << 64)) {
            overflow = true;
            v = Int128(1) << 64;
        }
    }
    if (i != end)
        error = texts::TextToIntFailed(text, intWord(kind), source);
    else if (negative ? !intFits(-v, kind) : (overflow || !intFits(v, kind)))
        error = texts::TextToIntOverflow(text, intWord(kind), source);
    out = negative ? -v : v;
    return error.empty();
}

// mw_itext(value, kind): a text meeting an integer, converted to its type as SQL Server
// converts a varchar (textAsInt). Other values pass as they are.
void itext(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_value(ctx, argv[0]);
    Int128 v = 0;
    std::string error;
    const int kind = argInt(argv, 1);
    if (!textAsInt(textOf(argv[0]), kind & kIntKind, v, error, kind & kNvarcharSource ? "nvarchar" : "varchar"))
        return sqlite3_result_error(ctx, error.c_str(), static_cast<int>(error.size()));
    sqlite3_result_int64(ctx, static_cast<int64_t>(v));
}

// mw_icheck(value, kind), a value stored into an integer column, and mw_icast(value, kind),
// CAST to an integer type: in its type's range as SQL Server converts it (a float cut toward
// zero, a text read as a varchar is). A constant stored past a tinyint's or smallint's range
// gives SQL Server's text of a store; every other overflow is 8115. Blobs pass as they are.
template <bool Store>
void intConvert(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_value* v = argv[0];
    const int kind = argInt(argv, 1) & kIntKind;
    const char* source = argInt(argv, 1) & kNvarcharSource ? "nvarchar" : "varchar";
    Int128 whole = 0;
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return sqlite3_result_null(ctx);
    case SQLITE_INTEGER: whole = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(v);
        if (!(d > -1.8e19 && d < 1.8e19)) return intOverflow(ctx, kind);
        whole = static_cast<Int128>(d);
        break;
    }
    case SQLITE_TEXT: {
        std::string error;
        if (!textAsInt(textOf(v), kind, whole, error, source))
            return sqlite3_result_error(ctx, error.c_str(), static_cast<int>(error.size()));
        break;
    }
    default: return sqlite3_result_value(ctx, v);
    }
    if (!intFits(whole, kind)) {
        // An integer (a store's float too) past a tinyint's or smallint's range is told with its value.
        if ((Store || sqlite3_value_type(v) == SQLITE_INTEGER) && (kind == 1 || kind == 2)) {
            const std::string text = std::string("Arithmetic overflow error for data type ") + intWord(kind) +
                                     ", value = " + std::to_string(static_cast<int64_t>(whole)) + ".";
            return sqlite3_result_error(ctx, text.c_str(), -1);
        }
        return intOverflow(ctx, kind);
    }
    sqlite3_result_int64(ctx, static_cast<int64_t>(whole));
}

// mw_ftext(value): a float as SQL Server converts one to varchar (style 0): at most six
// significant digits, in scientific notation with a three-digit exponent when the value needs it.
void ftext(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_FLOAT && sqlite3_value_type(argv[0]) != SQLITE_INTEGER)
        return sqlite3_result_value(ctx, argv[0]);
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", sqlite3_value_double(argv[0]));
    std::string out = text;
    if (const size_t e = out.find('e'); e != std::string::npos && e + 2 < out.size()) {
        std::string digits = out.substr(e + 2);
        while (digits.size() < 3) digits.insert(0, 1, '0');
        out = out.substr(0, e + 2) + digits;
    }
    sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// mw_xbit(units): an exact value as a bit, 1 for any value but zero.
void xbit(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    sqlite3_result_int(ctx, units(argv[0]) != 0 ? 1 : 0);
}

// mw_bit(value): any other value as a bit, as SQL Server converts it: a number 1 unless zero;
// a text TRUE or FALSE (in any case), or a whole number read as a varchar is; bytes 1 unless
// all zero.
void bitOf(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_value* v = argv[0];
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return sqlite3_result_null(ctx);
    case SQLITE_INTEGER: return sqlite3_result_int(ctx, sqlite3_value_int64(v) != 0 ? 1 : 0);
    case SQLITE_FLOAT: return sqlite3_result_int(ctx, sqlite3_value_double(v) != 0.0 ? 1 : 0);
    case SQLITE_TEXT: {
        const std::string text = textOf(v);
        const std::string word = vcl::Trim(text);
        if (vcl::SameText(word, "true")) return sqlite3_result_int(ctx, 1);
        if (vcl::SameText(word, "false")) return sqlite3_result_int(ctx, 0);
        Int128 whole = 0;
        std::string error;
        if (!textAsInt(text, 4, whole, error) && error == texts::TextToIntFailed(text, "bigint")) {
            error = texts::TextToIntFailed(text, "bit");
            return sqlite3_result_error(ctx, error.c_str(), static_cast<int>(error.size()));
        }
        // Digits past bigint's range are still a value that is not zero.
        return sqlite3_result_int(ctx, whole != 0 || !error.empty() ? 1 : 0);
    }
    default: {
        const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
        const int n = sqlite3_value_bytes(v);
        bool any = false;
        for (int k = 0; k < n && !any; ++k) any = p[k] != 0;
        return sqlite3_result_int(ctx, any ? 1 : 0);
    }
    }
}

// mw_xceiling and mw_xfloor(units, from, to, kind, precision, message): the whole number
// above or below an exact value (units at scale from), as units at scale to (0 for a decimal,
// money keeps its 4).
template <bool Ceiling>
void xceilfloor(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
    int from = 0, to = 0;
    if (!scaleArg(ctx, argv, 1, from) || !scaleArg(ctx, argv, 2, to)) return;
    if (to > from) return sqlite3_result_error(ctx, "mw_xceiling: a scale past the value's.", -1);
    const Int128 v = units(argv[0]), unit = vcl::Pow10(from);
    Int128 whole = v / unit;
    const Int128 rest = v % unit;
    if (Ceiling && rest > 0) ++whole;
    if (!Ceiling && rest < 0) --whole;
    resultChecked(ctx, whole * vcl::Pow10(to), argInt(argv, 3), argInt(argv, 4), argv[5]);
}

// mw_fround(value, places [, function]): ROUND of a float (or a value read as one) as SQL
// Server rounds it: at its shortest decimal form, half away from zero, to places after the
// point (before it for negative places); cut instead when function is not 0.
void fround(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
    double d = 0;
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        const std::string text = vcl::Trim(textOf(argv[0]));
        char* end = nullptr;
        d = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(d))
            return sqlite3_result_error(ctx, "Error converting data type varchar to float.", -1);
    } else {
        d = sqlite3_value_double(argv[0]);
    }
    const int64_t places = std::clamp<int64_t>(sqlite3_value_int64(argv[1]), -1000, 1000);
    const bool cut = argc > 2 && sqlite3_value_int64(argv[2]) != 0;
    char buffer[40];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    TDecimal dec;
    // A value of more digits than 38 has no fraction to round at these places.
    if (ec != std::errc() || !TDecimal::TryParse(std::string_view(buffer, static_cast<size_t>(end - buffer)), dec))
        return sqlite3_result_double(ctx, d);
    const int64_t drop = dec.Scale - places;
    if (drop <= 0) return sqlite3_result_double(ctx, d);
    if (drop > 38) return sqlite3_result_double(ctx, 0.0);
    const Int128 unit = vcl::Pow10(static_cast<int>(drop));
    dec.Unscaled = (cut ? dec.Unscaled / unit : vcl::DivRound(dec.Unscaled, unit)) * unit;
    sqlite3_result_double(ctx, std::strtod(dec.ToString().c_str(), nullptr));
}

// A chain's steps as the typer writes them for mw_xchain and mw_ichain (SqlTyping.cpp), read
// once per statement: the text is the same for every row.
struct TChainStep {
    char op = '+';
    int from = 0, to = 0, shift = 0, kind = 0, precision = 38;
};

// Reads "<op><from>,<to>,<shift>,<kind>,<precision>" steps (exact) or "<op><kind>" steps
// (integer); false for anything else, so that a call written by hand fails cleanly.
bool readChain(std::string_view spec, bool integer, std::vector<TChainStep>& steps)
{
    size_t at = 0;
    auto number = [&](int low, int high, int& out) {
        bool negative = false;
        if (at < spec.size() && spec[at] == '-') {
            negative = true;
            ++at;
        }
        const size_t first = at;
        int v = 0;
        while (at < spec.size() && spec[at] >= '0' && spec[at] <= '9' && at - first < 3) v = v * 10 + (spec[at++] - '0');
        if (at == first) return false;
        out = negative ? -v : v;
        return out >= low && out <= high;
    };
    auto comma = [&] { return at < spec.size() && spec[at++] == ','; };
    while (at < spec.size()) {
        if (spec[at] == ' ') {
            ++at;
            continue;
        }
        TChainStep step;
        step.op = spec[at++];
        if (integer) {
            if ((step.op != '+' && step.op != '-' && step.op != '*' && step.op != '/' && step.op != '%') ||
                at >= spec.size() || spec[at] < '1' ||
                spec[at] > '4')
                return false;
            step.kind = spec[at++] - '0';
        } else if ((step.op != '+' && step.op != '-' && step.op != '*' && step.op != '/') || !number(0, 38, step.from) ||
                   !comma() || !number(0, 38, step.to) || !comma() || !number(-76, 76, step.shift) || !comma() ||
                   !number(0, 3, step.kind) || !comma() || !number(1, 38, step.precision)) {
            return false;
        }
        steps.push_back(step);
    }
    return !steps.empty();
}

const std::vector<TChainStep>* chainOf(sqlite3_context* ctx, sqlite3_value* spec, bool integer)
{
    if (auto* steps = static_cast<const std::vector<TChainStep>*>(sqlite3_get_auxdata(ctx, 0))) return steps;
    auto steps = std::make_unique<std::vector<TChainStep>>();
    if (!readChain(textOf(spec), integer, *steps)) return nullptr;
    auto* kept = steps.release();
    sqlite3_set_auxdata(ctx, 0, kept, [](void* p) { delete static_cast<std::vector<TChainStep>*>(p); });
    // SQLite may free it at once (a text that is not constant): read it again then.
    if (auto* again = static_cast<const std::vector<TChainStep>*>(sqlite3_get_auxdata(ctx, 0))) return again;
    thread_local std::vector<TChainStep> transient;
    transient.clear();
    readChain(textOf(spec), integer, transient);
    return &transient;
}

void chainError(sqlite3_context* ctx, const char* name)
{
    const std::string text = std::string(name) + ": the steps do not match the operands.";
    sqlite3_result_error(ctx, text.c_str(), -1);
}

void rangeError(sqlite3_context* ctx, int kind)
{
    const std::string text = std::string("Arithmetic overflow error converting expression to data type ") +
                             (kind == kMoney ? "money" : kind == kSmallMoney ? "smallmoney" : "numeric") + ".";
    sqlite3_result_error(ctx, text.c_str(), -1);
}

// mw_xchain(steps, value, operand...): a chain of exact arithmetic, the value so far taken
// through each step in turn as mw_xre and mw_xadd, mw_xsub, mw_xmul or mw_xdiv take it, each
// result checked against its step's type. NULL from the first step that meets one on.
void xchain(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    const std::vector<TChainStep>* steps = argc >= 3 ? chainOf(ctx, argv[0], false) : nullptr;
    if (!steps || steps->size() != static_cast<size_t>(argc - 2)) return chainError(ctx, "mw_xchain");
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const TChainStep& head = steps->front();
    Int128 acc = 0;
    // The first value as the single calls read it: mw_xre reads any number, the others counts.
    if ((head.op == '+' || head.op == '-') && head.from != head.to) {
        if (!storedUnits(argv[1], head.from, acc)) return noNumber(ctx);
    } else {
        acc = units(argv[1]);
    }
    int kind = head.kind;
    for (size_t k = 0; k < steps->size(); ++k) {
        const TChainStep& s = (*steps)[k];
        sqlite3_value* operand = argv[k + 2];
        if (sqlite3_value_type(operand) == SQLITE_NULL) return sqlite3_result_null(ctx);
        kind = s.kind;
        const Int128 b = units(operand);
        Int128 r = 0;
        switch (s.op) {
        case '+':
        case '-':
            if (s.from != s.to) {
                if (s.to - s.from > 38 || (s.to > s.from && !vcl::FitsPrecision(acc, 38 - (s.to - s.from))))
                    return rangeError(ctx, kind);
                acc = roundShift(acc, s.from - s.to);
                if (!inRange(acc, kind, s.precision)) return rangeError(ctx, kind);
            }
            if (s.op == '+' ? __builtin_add_overflow(acc, b, &r) : __builtin_sub_overflow(acc, b, &r))
                return rangeError(ctx, kind);
            break;
        case '*':
            if (!mulShift(acc, b, s.shift, r)) return rangeError(ctx, kind);
            break;
        default:
            if (b == 0) return sqlite3_result_error(ctx, kDivideByZero, -1);
            if (!scaledDiv(acc, s.shift, b, r)) return rangeError(ctx, kind);
            break;
        }
        if (!inRange(r, kind, s.precision)) return rangeError(ctx, kind);
        acc = r;
    }
    resultUnits(ctx, acc, kind);
}

// mw_ichain(steps, value, operand...): a chain of integer arithmetic, each step as mw_iop
// takes it.
void ichain(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    const std::vector<TChainStep>* steps = argc >= 3 ? chainOf(ctx, argv[0], true) : nullptr;
    if (!steps || steps->size() != static_cast<size_t>(argc - 2)) return chainError(ctx, "mw_ichain");
    sqlite3_value* first = argv[1];
    if (sqlite3_value_type(first) == SQLITE_NULL) return sqlite3_result_null(ctx);
    bool integer = sqlite3_value_type(first) == SQLITE_INTEGER;
    int64_t whole = integer ? sqlite3_value_int64(first) : 0;
    double real = integer ? 0 : sqlite3_value_double(first);
    for (size_t k = 0; k < steps->size(); ++k) {
        const TChainStep& s = (*steps)[k];
        sqlite3_value* operand = argv[k + 2];
        if (sqlite3_value_type(operand) == SQLITE_NULL) return sqlite3_result_null(ctx);
        if (!integer || sqlite3_value_type(operand) != SQLITE_INTEGER) {
            const double a = integer ? static_cast<double>(whole) : real;
            if (!realStep(s.op, a, sqlite3_value_double(operand), real))
                return sqlite3_result_error(ctx, kDivideByZero, -1);
            integer = false;
            continue;
        }
        Int128 r = 0;
        if (!intStep(s.op, whole, sqlite3_value_int64(operand), r)) return sqlite3_result_error(ctx, kDivideByZero, -1);
        if (!intFits(r, s.kind)) return intOverflow(ctx, s.kind);
        whole = static_cast<int64_t>(r);
    }
    if (integer) sqlite3_result_int64(ctx, whole);
    else sqlite3_result_double(ctx, real);
}

// mw_rchain(ops, value, operand...): a chain of real arithmetic, one operator of ops (+ - * /)
// per operand. Every value is taken as a float32 and every step's result rounded to one; a
// double holds a float32's sum, difference, product or quotient exactly enough that the rounding
// gives float32 arithmetic's own result. Past a float32's range it overflows; NULL from the first
// step that meets one on.
void rchain(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    const std::string ops = argc >= 3 ? textOf(argv[0]) : std::string();
    if (ops.size() != static_cast<size_t>(argc - 2)) return chainError(ctx, "mw_rchain");
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    double acc = convert::RealOf(sqlite3_value_double(argv[1]));
    for (size_t k = 0; k < ops.size(); ++k) {
        sqlite3_value* operand = argv[k + 2];
        if (sqlite3_value_type(operand) == SQLITE_NULL) return sqlite3_result_null(ctx);
        const double b = convert::RealOf(sqlite3_value_double(operand));
        switch (ops[k]) {
        case '+': acc += b; break;
        case '-': acc -= b; break;
        case '*': acc *= b; break;
        case '/':
            if (b == 0) return sqlite3_result_error(ctx, kDivideByZero, -1);
            acc /= b;
            break;
        default: return chainError(ctx, "mw_rchain");
        }
        acc = convert::RealOf(acc);
        if (!std::isfinite(acc)) return sqlite3_result_error(ctx, kRealOverflow, -1);
    }
    sqlite3_result_double(ctx, acc);
}

// mw_xsum(units, kind, precision, message) and mw_xavg(units, up, kind, precision, message):
// SUM and AVG in 128 bits; mw_xsumd and mw_xavgd the same of the distinct values (SQLite's
// own DISTINCT takes functions of one argument only).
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
    bool overflowed = false;                // past 128 bits on the way: out of every type's range
    std::unique_ptr<std::set<Int128>> seen;  // the DISTINCT forms: the values counted
};

// SQLite's aggregate context is aligned for 8 bytes only and a 128-bit total needs 16, so the
// context holds a pointer to the state, made on the first row and freed by the final call.
TAggregate** aggregateSlot(sqlite3_context* ctx, bool make)
{
    return static_cast<TAggregate**>(sqlite3_aggregate_context(ctx, make ? sizeof(TAggregate*) : 0));
}

template <bool Average, bool Distinct = false>
void aggStep(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    TAggregate** slot = aggregateSlot(ctx, true);
    if (!slot) return sqlite3_result_error_nomem(ctx);
    if (!*slot) {
        auto made = std::make_unique<TAggregate>();
        int k = 1;
        if (Average) made->args.up = std::clamp(argInt(argv, k++), -76, 76);
        made->args.kind = argInt(argv, k++);
        made->args.precision = argInt(argv, k++);
        made->args.message = textOf(argv[k]);
        *slot = made.release();
    }
    TAggregate* s = *slot;
    (void)argc;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    const Int128 v = units(argv[0]);
    if (Distinct) {
        // One column's values are at one scale, so equal counts are equal numbers.
        if (!s->seen) s->seen = std::make_unique<std::set<Int128>>();
        if (!s->seen->insert(v).second) return;
    }
    // The total is kept in its result's type (an average's in the sum's), as SQL Server keeps
    // it: one that passes the type's range on the way overflows, whatever rows follow.
    if (__builtin_add_overflow(s->total, v, &s->total) || !inRange(s->total, s->args.kind, s->args.precision))
        s->overflowed = true;
    ++s->count;
}

// A row leaving the window of a windowed SUM or AVG (OVER with a frame).
void aggInverse(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    TAggregate** slot = aggregateSlot(ctx, false);
    if (!slot || !*slot || sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    TAggregate* s = *slot;
    if (__builtin_sub_overflow(s->total, units(argv[0]), &s->total)) s->overflowed = true;
    --s->count;
}

template <bool Average>
void aggResult(sqlite3_context* ctx, const TAggregate* s)
{
    if (!s) return sqlite3_result_null(ctx);
    const TAggregateArgs& args = s->args;
    if (s->count == 0) return sqlite3_result_null(ctx);
    Int128 v = s->total;
    bool ok = !s->overflowed;
    if (Average && ok) ok = scaledDiv(s->total, args.up, s->count, v);
    if (!ok || !inRange(v, args.kind, args.precision))
        return sqlite3_result_error(ctx, args.message.c_str(), static_cast<int>(args.message.size()));
    resultUnits(ctx, v, args.kind);
}

template <bool Average>
void aggFinal(sqlite3_context* ctx)
{
    TAggregate** slot = aggregateSlot(ctx, false);
    const std::unique_ptr<TAggregate> s(slot ? *slot : nullptr);
    if (slot) *slot = nullptr;
    aggResult<Average>(ctx, s.get());
}

// The value of a windowed SUM or AVG over the window as it stands.
template <bool Average>
void aggValue(sqlite3_context* ctx)
{
    TAggregate** slot = aggregateSlot(ctx, false);
    aggResult<Average>(ctx, slot ? *slot : nullptr);
}

// mw_cvt(value, from, to, mode): value, of the declared type from ("" for a value of no declared
// type), converted to the declared type to as SQL Server converts it (convert::Convert; mode 0
// CAST, 1 a store, 2 an assignment): the conversions that no function of their own makes (text
// cut or padded to a length, a number too long for its text, text read as a float...). Exact
// values come and go as counts of units.
struct TConversion {
    TSqlType from, to;
    convert::TMode mode;
};

const TConversion* conversionOf(sqlite3_context* ctx, sqlite3_value** argv)
{
    if (auto* kept = static_cast<const TConversion*>(sqlite3_get_auxdata(ctx, 1))) return kept;
    auto made = std::make_unique<TConversion>();
    made->from = TypeOfDeclared(textOf(argv[1]));
    made->to = TypeOfDeclared(textOf(argv[2]));
    made->mode = static_cast<convert::TMode>(std::clamp(sqlite3_value_int(argv[3]), 0, 3));
    TConversion* raw = made.release();
    sqlite3_set_auxdata(ctx, 1, raw, [](void* p) { delete static_cast<TConversion*>(p); });
    if (auto* kept = static_cast<const TConversion*>(sqlite3_get_auxdata(ctx, 1))) return kept;
    thread_local TConversion transient;
    transient.from = TypeOfDeclared(textOf(argv[1]));
    transient.to = TypeOfDeclared(textOf(argv[2]));
    transient.mode = static_cast<convert::TMode>(std::clamp(sqlite3_value_int(argv[3]), 0, 3));
    return &transient;
}

void convertFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const TConversion& c = *conversionOf(ctx, argv);
    TValue value;
    if (c.from.IsExact()) {
        Int128 v = 0;
        if (!storedUnits(argv[0], c.from.scale, v)) return noNumber(ctx);
        value = TValue::Decimal(TDecimal{v, c.from.scale});
    } else {
        switch (sqlite3_value_type(argv[0])) {
        case SQLITE_INTEGER: value = TValue::Integer(sqlite3_value_int64(argv[0])); break;
        case SQLITE_FLOAT: value = TValue::Float(sqlite3_value_double(argv[0])); break;
        case SQLITE_BLOB:
            value = TValue::Blob(std::string(static_cast<const char*>(sqlite3_value_blob(argv[0])),
                                             static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
            break;
        default: value = TValue::Text(textOf(argv[0])); break;
        }
    }
    TValue out;
    try {
        out = convert::Convert(value, c.from, c.to, c.mode);
    } catch (const ESqlError& e) {
        return sqlite3_result_error(ctx, e.Message().c_str(), static_cast<int>(e.Message().size()));
    }
    switch (out.Kind()) {
    case TValueKind::Null: return sqlite3_result_null(ctx);
    case TValueKind::Integer: return sqlite3_result_int64(ctx, out.AsInteger());
    case TValueKind::Float: return sqlite3_result_double(ctx, out.AsFloat());
    case TValueKind::Decimal: return resultUnits(ctx, out.AsDecimal().Unscaled, c.to.IsWide() ? kWideDecimal : kDecimal);
    case TValueKind::Blob:
        return sqlite3_result_blob64(ctx, out.Bytes().data(), out.Bytes().size(), SQLITE_TRANSIENT);
    case TValueKind::Text:
        return sqlite3_result_text64(ctx, out.Bytes().data(), out.Bytes().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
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
        {"mw_xin", 5, xin},        {"mw_xin", 6, xin},     {"mw_xre", 6, xre},     {"mw_xadd", 5, xaddsub<1>}, {"mw_xsub", 5, xaddsub<-1>},
        {"mw_xmul", 6, xmul},      {"mw_xdiv", 6, xdiv},   {"mw_xreal", 2, xreal},     {"mw_xtext", 2, xtext},
        {"mw_xround", 6, xround},  {"mw_xint", 3, xint},   {"mw_iop", 4, iop},         {"mw_icheck", 2, intConvert<true>},
        {"mw_xabs", 4, xsign<true>}, {"mw_xneg", 4, xsign<false>}, {"mw_xkey", 4, xkey},
        {"mw_xclamp", 5, xclamp},
        {"mw_xmod", 7, xmod},      {"mw_xtext", 3, xtext}, {"mw_xround", 7, xround},   {"mw_xint", 4, xint},
        {"mw_iround", 3, iround},  {"mw_iround", 4, iround}, {"mw_itext", 2, itext},
        {"mw_icast", 2, intConvert<false>}, {"mw_xbit", 1, xbit}, {"mw_bit", 1, bitOf}, {"mw_ftext", 1, ftext},
        {"mw_xceiling", 6, xceilfloor<true>}, {"mw_xfloor", 6, xceilfloor<false>},
        {"mw_fround", 2, fround},  {"mw_fround", 3, fround},
        {"mw_cvt", 4, convertFunction}, {"mw_ineg", 2, isign<false>}, {"mw_iabs", 2, isign<true>},
        {"mw_fdiv", 2, fdiv},      {"mw_fcheck", 1, fcheck},
    };
    for (const TFunction& f : functions) {
        int rc = sqlite3_create_function_v2(db, f.name, f.arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            f.call, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw ESqlError(sqlite3_errmsg(db), rc);
    }
    // mw_fail(message): fails with message (a view that cannot be typed against its tables now).
    if (sqlite3_create_function_v2(
            db, "mw_fail", 1, SQLITE_UTF8, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value** argv) { resultError(ctx, argv[0]); }, nullptr, nullptr,
            nullptr) != SQLITE_OK)
        throw ESqlError(sqlite3_errmsg(db));
    // mw_single(): an aggregate of no value that fails at a group's second row. A scalar
    // subquery's rows are such a group (SqlTypingExpressions.cpp): it fails as it finds a second
    // row, rather than giving its first as SQLite would, and reads no further.
    if (sqlite3_create_function_v2(
            db, "mw_single", 0, SQLITE_UTF8, nullptr, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value**) {
                auto* rows = static_cast<int64_t*>(sqlite3_aggregate_context(ctx, sizeof(int64_t)));
                if (!rows) return sqlite3_result_error_nomem(ctx);
                if (++*rows > 1) sqlite3_result_error(ctx, texts::SubqueryRows, -1);
            },
            [](sqlite3_context* ctx) { sqlite3_result_int(ctx, 1); }, nullptr) != SQLITE_OK)
        throw ESqlError(sqlite3_errmsg(db));
    // mw_recursion(level, limit): the recursion level of a row a recursive common table's
    // recursive member makes (SqlTypingStatements.cpp), which ends the statement past limit (0:
    // none) as SQL Server ends it.
    if (sqlite3_create_function_v2(
            db, "mw_recursion", 2, SQLITE_UTF8, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value** argv) {
                const int64_t level = sqlite3_value_int64(argv[0]), limit = sqlite3_value_int64(argv[1]);
                if (limit > 0 && level > limit)
                    return sqlite3_result_error(ctx, texts::MaxRecursionExhausted(limit).c_str(), -1);
                sqlite3_result_int64(ctx, level);
            },
            nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ESqlError(sqlite3_errmsg(db));
    // mw_xtype(value, type): the value; the type is for the typer (a view's exact column).
    if (sqlite3_create_function_v2(
            db, "mw_xtype", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value** argv) { sqlite3_result_value(ctx, argv[0]); }, nullptr,
            nullptr, nullptr) != SQLITE_OK)
        throw ESqlError(sqlite3_errmsg(db));
    // The chains take any number of operands, as many as SQLite passes.
    for (const TFunction& f :
         {TFunction{"mw_xchain", -1, xchain}, TFunction{"mw_ichain", -1, ichain}, TFunction{"mw_rchain", -1, rchain}})
        if (sqlite3_create_function_v2(db, f.name, f.arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, f.call,
                                       nullptr, nullptr, nullptr) != SQLITE_OK)
            throw ESqlError(sqlite3_errmsg(db));
    // SUM and AVG are window functions too (OVER): rows enter and leave a frame.
    int rc = sqlite3_create_window_function(db, "mw_xsum", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            aggStep<false>, aggFinal<false>, aggValue<false>, aggInverse, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_window_function(db, "mw_xavg", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            aggStep<true>, aggFinal<true>, aggValue<true>, aggInverse, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "mw_xsumd", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                        aggStep<false, true>, aggFinal<false>, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "mw_xavgd", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                        aggStep<true, true>, aggFinal<true>, nullptr);
    if (rc != SQLITE_OK) throw ESqlError(sqlite3_errmsg(db), rc);
}

std::string WideLiteral(Int128 units)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    unsigned char bytes[kWideBytes];
    encodeWide(units, bytes);
    std::string text = "X'";
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text + "'";
}

namespace {
// Runs the engine's own sql; raises SQLite's message when it fails.
void execOrRaise(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw ESqlError(message);
    }
}

// The application_id of a file whose exact columns hold counts of units, those of decimals
// of more than 18 digits in the 16-byte form, whose datetime and smalldatetime columns hold
// the stored date form, and whose key columns refuse NULL ("MWX4"). Its own header field:
// user_version marks the order of the file's text indexes. "MWX3" files let NULL into a key;
// "MWX2" files had their counts so but dates as clients wrote them; "MWX1" files kept every
// count as an INTEGER.
constexpr int kFormat = 0x4D575834;
constexpr int kFormatDates = 0x4D575833;
constexpr int kFormatCounts = 0x4D575832;
constexpr int kFormatIntegers = 0x4D575831;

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

namespace {

// "CREATE VIEW name ..." as SQLite keeps it, with the schema put before the name (an attached
// database's objects are made there); "" when the text is not of that form.
std::string inSchema(const std::string& sql, std::string_view kind, const std::string& schemaName)
{
    const std::string head = "CREATE " + std::string(kind) + " ";
    if (sql.size() <= head.size() || !vcl::SameText(std::string_view(sql).substr(0, head.size()), head)) return {};
    if (schemaName == "main") return sql;
    return head + QuoteName(schemaName) + "." + sql.substr(head.size());
}

// The views and triggers of a file made before computed on the values they read; on counts
// they are typed and rewritten as if they were made now (the triggers that ALTER TABLE ...
// DISABLE TRIGGER ALL keeps aside too). What the typer cannot read is left as it is: a
// statement that reads such a view is refused (SqlTyping.cpp).
// The columns of a table's PRIMARY KEY refuse NULL, as every key column does in SQL Server (SQLite
// lets NULL into a key that is not the row id): NOT NULL is written into each key column's
// definition in the table's text, which changes nothing of how its rows are kept. A table with
// a row of a NULL key is left as it is. True when the text was changed.
template <class Exec>
bool keysNotNull(sqlite3* db, const std::string& schema, const std::string& table, Exec& exec)
{
    std::vector<std::string> keys;
    std::vector<std::string> types;
    {
        sqlite::TStatement info(db, "PRAGMA " + schema + ".table_info(" + QuoteName(table) + ")");
        while (info.Step())
            if (sqlite3_column_int(info.get(), 5) > 0) {
                if (sqlite3_column_int(info.get(), 3) == 0) keys.push_back(info.Text(1));
                types.push_back(info.Text(2));
            }
    }
    // INTEGER PRIMARY KEY is the row id: NULL there is the next row's number.
    if (keys.empty() || (types.size() == 1 && vcl::SameText(types.front(), "INTEGER"))) return false;
    std::string nulls;
    for (const std::string& key : keys) nulls += (nulls.empty() ? "" : " OR ") + QuoteName(key) + " IS NULL";
    if (sqlite::TStatement(db, "SELECT 1 FROM " + schema + "." + QuoteName(table) + " WHERE " + nulls + " LIMIT 1").Step())
        return false;
    std::string sql;
    {
        sqlite::TStatement read(db, "SELECT sql FROM " + schema + ".sqlite_master WHERE type = 'table' AND name = ?1");
        read.Bind(1, table);
        if (!read.Step()) return false;
        sql = read.Text(0);
    }
    const std::vector<TToken> t = Tokenize(sql);
    size_t open = 0;
    while (open < t.size() && !IsOp(sql, t[open], "(")) ++open;
    // Each column definition's end, where NOT NULL goes, from the last so that the earlier
    // positions hold.
    std::vector<size_t> ends;
    int depth = 0;
    size_t first = open + 1;
    for (size_t k = open + 1; k < t.size() && depth >= 0; ++k) {
        if (IsOp(sql, t[k], "(")) ++depth;
        else if (IsOp(sql, t[k], ")")) --depth;
        if (!(depth == 0 && IsOp(sql, t[k], ",")) && depth >= 0) continue;
        if (k > first && IsName(t[first])) {
            const std::string column = NameOf(sql, t[first]);
            for (const std::string& key : keys)
                if (vcl::SameText(key, column)) ends.push_back(t[k - 1].pos + t[k - 1].len);
        }
        first = k + 1;
    }
    if (ends.size() != keys.size()) return false;
    for (auto at = ends.rbegin(); at != ends.rend(); ++at) sql.insert(*at, " NOT NULL");
    exec("PRAGMA writable_schema = ON");
    sqlite::TStatement write(db, "UPDATE " + schema + ".sqlite_master SET sql = ?1 WHERE type = 'table' AND name = ?2");
    write.Bind(1, sql).Bind(2, table).Step();
    exec("PRAGMA writable_schema = OFF");
    return true;
}

template <class Exec>
void retypeDefinitions(sqlite3* db, const std::string& schemaName, Exec& exec)
{
    const std::string schema = schemaName == "main" ? schemaName : QuoteName(schemaName);
    auto typed = [&](const std::string& create) -> std::string {
        try {
            TTypedStatement t = TypeStoredDefinition(db, create);
            return t.read && t.sql != create ? t.sql : std::string();
        } catch (const ESqlError&) {
            return {};
        }
    };
    std::vector<std::array<std::string, 3>> objects;
    {
        sqlite::TStatement list(db, "SELECT type, name, sql FROM " + schema +
                                        ".sqlite_master WHERE type IN ('view', 'trigger') AND sql IS NOT NULL");
        while (list.Step()) objects.push_back({list.Text(0), list.Text(1), list.Text(2)});
    }
    for (const auto& [type, name, sql] : objects) {
        const bool view = type == "view";
        const std::string create = inSchema(sql, view ? "VIEW" : "TRIGGER", schemaName);
        if (create.empty()) continue;
        const std::string rewritten = typed(create);
        if (rewritten.empty()) continue;
        exec(std::string(view ? "DROP VIEW " : "DROP TRIGGER ") + schema + "." + QuoteName(name));
        exec(rewritten);
    }
    if (sqlite3_table_column_metadata(db, schemaName.c_str(), "sysdisabledtriggers", "sql", nullptr, nullptr, nullptr,
                                      nullptr, nullptr) != SQLITE_OK)
        return;
    std::vector<std::pair<std::string, std::string>> disabled;
    {
        sqlite::TStatement list(db, "SELECT rowid, sql FROM " + schema + ".sysdisabledtriggers");
        while (list.Step()) disabled.emplace_back(list.Text(0), list.Text(1));
    }
    for (const auto& [rowid, sql] : disabled) {
        const std::string create = inSchema(sql, "TRIGGER", schemaName);
        if (create.empty()) continue;
        std::string rewritten = typed(create);
        if (rewritten.empty()) continue;
        // Kept as SQLite keeps a trigger: without its schema (ENABLE puts it back).
        if (schemaName != "main") {
            const std::string qualified = "CREATE TRIGGER " + QuoteName(schemaName) + ".";
            if (rewritten.compare(0, qualified.size(), qualified) == 0)
                rewritten = "CREATE TRIGGER " + rewritten.substr(qualified.size());
        }
        sqlite::TStatement update(db, "UPDATE " + schema + ".sysdisabledtriggers SET sql = ?1 WHERE rowid = ?2");
        update.Bind(1, rewritten).Bind(2, rowid).Step();
    }
}

}  // namespace

void EnsureFormat(sqlite3* db, const std::string& schemaName)
{
    const std::string schema = schemaName == "main" ? schemaName : QuoteName(schemaName);
    const int format = formatOf(db, schema);
    if (format == kFormat) return;
    auto exec = [&](const std::string& sql) { execOrRaise(db, sql); };
    // The write lock first, then a second look: sessions opening an unconverted file at once
    // would otherwise all read it so, and all but one fail to turn their read into the write.
    const bool own = sqlite3_get_autocommit(db) != 0;
    // Rewriting a value to its form is no change of the row's: no trigger fires for it.
    // Nor is it a change of a referenced key: the rows that reference it are converted with it.
    int triggers = 1, keys = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggers);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &keys);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
    const auto restore = [&] {
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, triggers, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, keys, nullptr);
    };
    exec(own ? "BEGIN IMMEDIATE" : "SAVEPOINT mw_format");
    try {
        const int found = formatOf(db, schema);
        // Counts are made of the exact columns' values unless the file has them; dates are
        // brought to their stored form unless the file is in this form already.
        const bool counts = found != kFormat && found != kFormatDates && found != kFormatCounts;
        const bool dated = found != kFormat && found != kFormatDates;
        bool rewritten = false;
        if (found != kFormat) {
            std::vector<std::string> tables;
            {
                sqlite::TStatement list(db, "SELECT name FROM " + schema +
                                                ".sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
                while (list.Step()) tables.push_back(list.Text(0));
            }
            for (const std::string& table : tables) {
                std::vector<std::pair<std::string, TSqlType>> columns;
                std::vector<std::pair<std::string, dates::TKind>> dateColumns;
                {
                    sqlite::TStatement info(db, "PRAGMA " + schema + ".table_info(" + QuoteName(table) + ")");
                    while (info.Step()) {
                        const TSqlType type = TypeOfDeclared(info.Text(2));
                        dates::TKind date;
                        // A file of integer counts needs only its wide columns in their form.
                        if (counts && type.IsExact() && (found != kFormatIntegers || type.IsWide()))
                            columns.emplace_back(info.Text(1), type);
                        else if (dated && dates::KindOfDeclared(info.Text(2), date))
                            dateColumns.emplace_back(info.Text(1), date);
                    }
                }
                for (const auto& [column, type] : columns) {
                    const int kind = type.kind == TSqlKind::Money        ? kMoney
                                     : type.kind == TSqlKind::SmallMoney ? kSmallMoney
                                     : type.IsWide()                     ? kWideDecimal
                                                                         : kDecimal;
                    const std::string c = QuoteName(column);
                    const std::string scale = std::to_string(type.scale);
                    // Before counts, a stored number is the value itself; in a file of counts an
                    // INTEGER is already units (mw_xre reads it so, and a number left by another
                    // writer as a value).
                    const std::string value =
                        found == kFormatIntegers ? "mw_xre(" + c + ", " + scale + ", " + scale + ", "
                                                  : "mw_xin(" + c + ", " + scale + ", ";
                    exec("UPDATE " + schema + "." + QuoteName(table) + " SET " + c + " = " + value +
                         std::to_string(kind) + ", " + std::to_string(type.precision) + ", " +
                         QuoteString(std::string("Arithmetic overflow error converting numeric to data type ") +
                                     TypeWord(type) + ".") +
                         ") WHERE " + c + " IS NOT NULL");
                }
                for (const auto& [column, kind] : dateColumns) dates::ConvertStoredColumn(db, schema, table, column, kind);
                rewritten = keysNotNull(db, schema, table, exec) || rewritten;
            }
            // The tables' new texts are read by every connection (this one too) from here.
            if (rewritten) {
                sqlite::TStatement version(db, "PRAGMA " + schema + ".schema_version");
                const int64_t at = version.Step() ? sqlite3_column_int64(version.get(), 0) : 0;
                exec("PRAGMA " + schema + ".schema_version = " + std::to_string(at + 1));
            }
            if (counts) retypeDefinitions(db, schemaName, exec);
            exec("PRAGMA " + schema + ".application_id = " + std::to_string(kFormat));
        }
        exec(own ? "COMMIT" : "RELEASE mw_format");
    } catch (...) {
        sqlite3_exec(db, own ? "ROLLBACK" : "ROLLBACK TO mw_format; RELEASE mw_format", nullptr, nullptr, nullptr);
        restore();
        throw;
    }
    restore();
}

namespace {

// The text of a definition after its object's [schema.]name: what two makings of it by the typer
// differ in when its rewrite differs.
std::string_view afterName(std::string_view sql)
{
    const std::vector<TToken> tokens = Tokenize(sql);
    size_t name = 2;
    if (tokens.size() > 4 && IsOp(sql, tokens[3], ".")) name = 4;
    if (tokens.size() <= name) return sql;
    return sql.substr(tokens[name].pos + tokens[name].len);
}

// A view or trigger that cannot be typed against the tables as they are now, made so that it
// refuses with the typer's message rather than compute with the types it was made for: a view
// of no row that fails when read, a trigger that fails when it fires. It keeps its text, for
// the next change of the tables to type it again.
std::string refusing(const std::string& create, bool view, const std::string& message, const std::string& source)
{
    const std::vector<TToken> tokens = Tokenize(create);
    const std::string quoted = QuoteString(message);
    if (view) {
        size_t name = tokens.size() > 4 && IsOp(create, tokens[3], ".") ? 4 : 2;
        if (tokens.size() <= name) return {};
        const size_t end = tokens[name].pos + tokens[name].len;
        return create.substr(0, end) + " AS SELECT 1 AS mw_refused WHERE mw_fail(" + quoted + ") " +
               DefinitionSourceComment(source);
    }
    for (const TToken& token : tokens)
        if (IsWord(create, token, "BEGIN"))
            return create.substr(0, token.pos + token.len) + " SELECT RAISE(ABORT, " + quoted + "); " +
                   DefinitionSourceComment(source) + " END";
    return {};
}

}  // namespace

void RetypeDefinitions(sqlite3* db, const std::string& schemaName)
{
    const std::string schema = schemaName == "main" ? schemaName : QuoteName(schemaName);
    auto exec = [&](const std::string& sql) { execOrRaise(db, sql); };
    auto definitions = [&] {
        std::vector<std::array<std::string, 3>> objects;
        sqlite::TStatement list(db, "SELECT type, name, sql FROM " + schema +
                                        ".sqlite_master WHERE type IN ('view', 'trigger') AND sql LIKE '%/*mw-source %'");
        while (list.Step()) objects.push_back({list.Text(0), list.Text(1), list.Text(2)});
        return objects;
    };
    if (definitions().empty()) return;
    // The write lock first (another session's change of the schema waits, or this one does),
    // then a second look.
    const bool own = sqlite3_get_autocommit(db) != 0;
    exec(own ? "BEGIN IMMEDIATE" : "SAVEPOINT mw_retype");
    try {
        // A view read by another view (or a trigger) is made again first, in one round, and what
        // reads it in the next; the rounds end when one changes nothing.
        for (int round = 0; round < 64; ++round) {
            const std::vector<std::array<std::string, 3>> objects = definitions();
            bool changed = false;
            for (const auto& [type, name, sql] : objects) {
                const bool view = type == "view";
                const std::string source = DefinitionSource(sql);
                const std::string create = inSchema(source, view ? "VIEW" : "TRIGGER", schemaName);
                if (create.empty()) continue;
                std::string rewritten;
                try {
                    TTypedStatement typed = TypeStoredDefinition(db, create);
                    // What it reads is not there now: SQLite refuses it as it stands.
                    if (!typed.read) continue;
                    rewritten = std::move(typed.sql);
                } catch (const ESqlError& e) {
                    rewritten = refusing(create, view, e.Message(), source);
                }
                if (rewritten.empty() || afterName(rewritten) == afterName(sql)) continue;
                exec(std::string(view ? "DROP VIEW " : "DROP TRIGGER ") + schema + "." + QuoteName(name));
                exec(rewritten);
                changed = true;
            }
            if (!changed) break;
        }
        exec(own ? "COMMIT" : "RELEASE mw_retype");
    } catch (...) {
        sqlite3_exec(db, own ? "ROLLBACK" : "ROLLBACK TO mw_retype; RELEASE mw_retype", nullptr, nullptr, nullptr);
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
    case SQLITE_BLOB:
        if (decodeWide(value, view.decimal.Unscaled)) {
            view.kind = TValueKind::Decimal;
            view.decimal.Scale = static_cast<uint8_t>(scale);
            return view;
        }
        view.kind = TValueKind::Blob;
        view.bytes = std::string_view(static_cast<const char*>(sqlite3_value_blob(value)),
                                      static_cast<size_t>(sqlite3_value_bytes(value)));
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
