/*
 * Converts SQL values between types and reads or writes the text forms of numbers. Convert settles
 * the source type, refuses the pairs it does not serve, then hands the value to one helper per
 * target type. Those helpers throw ESqlError, while the TextTo readers return false with the
 * message in error, which the helpers then throw. Lengths of text are counted in the target's own
 * units through TextLength, so cutting, padding and limit checks agree with each other. For text
 * outside ASCII in a char or varchar that count comes from an iconv converter kept per thread.
 */
#include "platform/sqlserver/SqlConvert.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlTyping.h"

namespace sqlserver::convert {

using vcl::Int128;
using vcl::TDecimal;

namespace {

// SQL Server's texts of a conversion that fails.
std::string syntaxOfMoney() { return "Cannot convert a char value to money. The char value has incorrect syntax."; }
std::string notNumber(TSqlType from, const char* to)
{
    return std::string("Error converting data type ") + TypeWord(from) + " to " + to + ".";
}

// The word a value's source type goes by in an overflow: integers are an expression, as SQL
// Server names a computed integer.
const char* sourceWord(TSqlType from)
{
    if (from.IsExact() || from.kind == TSqlKind::Float || from.kind == TSqlKind::Text) return TypeWord(from);
    return "expression";
}

// The default branch applies bigint's range to whatever kind is not named, so a bit has to be
// dealt with before this is called, as toInteger and TextToInteger do.
bool fitsInteger(Int128 v, TSqlKind kind)
{
    switch (kind) {
    case TSqlKind::TinyInt: return v >= 0 && v <= 255;
    case TSqlKind::SmallInt: return v >= INT16_MIN && v <= INT16_MAX;
    case TSqlKind::Int: return v >= INT32_MIN && v <= INT32_MAX;
    default: return v >= INT64_MIN && v <= INT64_MAX;
    }
}

// Units are the value already multiplied by ten to the type's scale, so a value must be rescaled
// before it is tested. Money and smallmoney are bounded by the 64-bit and 32-bit integers that
// hold their units. A decimal with no precision set is held to 18 digits.
bool fitsExact(Int128 units, TSqlType to)
{
    switch (to.kind) {
    case TSqlKind::Money: return units >= INT64_MIN && units <= INT64_MAX;
    case TSqlKind::SmallMoney: return units >= INT32_MIN && units <= INT32_MAX;
    default: return vcl::FitsPrecision(units, to.precision > 0 ? to.precision : 18);
    }
}

// Blanks around a text, as SQL Server drops them before it reads a number: spaces before an
// integer, spaces and control characters around a decimal, money or float.
std::string_view trimmed(std::string_view text, bool spacesOnly = false)
{
    // The test for c > 0 keeps a NUL, and also bytes of multi-byte characters, which are negative
    // where char is signed, from being taken for blanks.
    auto blank = [&](char c) { return spacesOnly ? c == ' ' : (c > 0 && c <= ' '); };
    size_t i = 0, end = text.size();
    while (i < end && blank(text[i])) ++i;
    while (end > i && blank(text[end - 1])) --end;
    // The result is a view into the caller's text and lives no longer than it.
    return text.substr(i, end - i);
}

bool isMoney(TSqlType t) { return t.kind == TSqlKind::Money || t.kind == TSqlKind::SmallMoney; }

// The length is judged from the lead byte alone. A stray continuation byte counts as one, so loops
// that step by this always move forward, but the sum can run past the end of a truncated text and
// callers that cut must clamp it.
size_t sequenceLength(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Bytes of UTF-8 text in GBK (TCodePageLength of the engine's checks).
class TCodePage {
public:
    // iconv_open gives the invalid descriptor when the platform has no GBK converter. The object
    // stays usable then, because the call operator falls back to upperBound.
    TCodePage() : cd_(iconv_open("GBK", "UTF-8")) {}
    ~TCodePage()
    {
        if (cd_ != invalid()) iconv_close(cd_);
    }
    // The descriptor is owned by one object; a copy would close it a second time.
    TCodePage(const TCodePage&) = delete;
    TCodePage& operator=(const TCodePage&) = delete;

    // Counts by converting for real into a scratch buffer whose contents are thrown away; just the
    // number of bytes written is kept. The descriptor's state changes during the call, so one
    // object must not be used by two threads at once.
    size_t operator()(std::string_view text)
    {
        if (cd_ == invalid()) return upperBound(text);
        // Puts the converter back in its initial state, so that nothing left by an earlier text
        // affects this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // iconv takes a non-const pointer to its input but does not write through it.
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        size_t length = 0;
        char buffer[256];
        while (inLeft > 0) {
            char* out = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd_, &in, &inLeft, &out, &outLeft);
            length += sizeof buffer - outLeft;
            // E2BIG means just that the buffer filled up: in and inLeft have already advanced, so
            // the next round goes on from there with an empty buffer.
            if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
            // A character the code page lacks, or bytes that are no UTF-8.
            const size_t skip = std::min(inLeft, sequenceLength(static_cast<unsigned char>(*in)));
            in += skip;
            inLeft -= skip;
            // One '?' for each UTF-16 unit: a four-byte sequence is a surrogate pair and counts
            // two, while a shorter or truncated one counts one.
            length += skip == 4 ? 2 : 1;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return length;
    }

    // Two bytes for every character outside ASCII: the length when the code page has every
    // character, never less than it.
    static size_t upperBound(std::string_view text)
    {
        size_t length = 0;
        // Steps from lead byte to lead byte. A three-byte character adds 2, not 3, since the sum
        // is of GBK bytes and not of UTF-8 bytes.
        for (size_t i = 0; i < text.size(); i += sequenceLength(static_cast<unsigned char>(text[i])))
            length += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2;
        return length;
    }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

// The value's text for a conversion to a text type: numbers as SQL Server writes them; false
// for bytes, which are their own text.
std::string textOf(const TValue& value, TSqlType from)
{
    switch (value.Kind()) {
    case TValueKind::Integer: return std::to_string(value.AsInteger());
    case TValueKind::Float: return FloatText(value.AsFloat());
    case TValueKind::Decimal: {
        const TDecimal d = value.AsDecimal();
        if (!from.IsExact()) return d.ToString();
        // ExactText reads units at the declared type's scale, so the value is brought to that
        // scale first: 1.5 held as 15 at scale 1 becomes 150 for a decimal(5,2) and is written
        // 1.50.
        TDecimal at;
        if (!d.TryRescale(from.scale, at)) at = d;
        return ExactText(at.Unscaled, from);
    }
    default: return value.Bytes();
    }
}

TValue toInteger(const TValue& value, TSqlType from, TSqlType to)
{
    Int128 number = 0;
    switch (value.Kind()) {
    case TValueKind::Integer: number = value.AsInteger(); break;
    case TValueKind::Float: {
        // The fraction is dropped toward zero, so 2.9 gives 2 and -2.9 gives -2. The bound lies a
        // little beyond bigint's range: it keeps the cast to Int128 defined, and fitsInteger makes
        // the exact check afterwards.
        const double d = std::trunc(value.AsFloat());
        if (!std::isfinite(d) || d < -9.3e18 || d > 9.3e18) throw ESqlError(OverflowText("float", to));
        number = static_cast<Int128>(d);
        break;
    }
    case TValueKind::Decimal: {
        const TDecimal d = value.AsDecimal();
        // Money is rounded to the nearest integer and a decimal is cut: money 1.6 gives 2, decimal
        // 1.6 gives 1.
        number = isMoney(from) ? vcl::DivRound(d.Unscaled, vcl::Pow10(d.Scale)) : d.Unscaled / vcl::Pow10(d.Scale);
        break;
    }
    default: {
        std::string error;
        // The source type is passed on just when it is a text type, so that the message can name
        // nvarchar. TextToInteger has checked the target's range itself, which is why this branch
        // returns without reaching the checks below.
        if (!TextToInteger(value.Bytes(), to, number, error, from.kind == TSqlKind::Text ? from : TSqlType{}))
            throw ESqlError(error);
        return TValue::Integer(static_cast<int64_t>(number)).SetType(to);
    }
    }
    // Tested before the range check because a nonzero number becomes 1 however large it is: 300
    // gives 1 and does not overflow.
    if (to.kind == TSqlKind::Bit) return TValue::Integer(number != 0 ? 1 : 0).SetType(to);
    if (!fitsInteger(number, to.kind)) throw ESqlError(OverflowText(sourceWord(from), to));
    return TValue::Integer(static_cast<int64_t>(number)).SetType(to);
}

TValue toExact(const TValue& value, TSqlType from, TSqlType to)
{
    TDecimal number;
    switch (value.Kind()) {
    case TValueKind::Decimal: number = value.AsDecimal(); break;
    case TValueKind::Integer: number = TDecimal{value.AsInteger(), 0}; break;
    case TValueKind::Float:
        // At its shortest decimal form, half away from zero, as a statement converts a float
        // (0.125 to two places is 0.13, not the binary value's 0.12).
        if (!std::isfinite(value.AsFloat())) throw ESqlError(notNumber(TSqlType::Of(TSqlKind::Float), TypeWord(to)));
        if (!TDecimal::TryFromDouble(value.AsFloat(), to.scale, number)) throw ESqlError(OverflowText("float", to));
        break;
    default: {
        Int128 units = 0;
        std::string error;
        // The units come back already at the target's scale and within its range, so they are
        // wrapped without another rescale.
        if (!TextToExact(value.Bytes(), to, units, error, from.kind == TSqlKind::Text ? from : TSqlType{}))
            throw ESqlError(error);
        return TValue::Decimal(TDecimal{units, to.scale}).SetType(to);
    }
    }
    TDecimal scaled;
    // The range is checked after rounding, since rounding can add a digit: 999.996 for a
    // decimal(5,2) becomes 1000.00, which is 100000 units, six digits, and overflows.
    if (!number.TryRescale(to.scale, scaled) || !fitsExact(scaled.Unscaled, to))
        throw ESqlError(OverflowText(value.Kind() == TValueKind::Decimal && !from.IsExact() ? "numeric" : sourceWord(from), to));
    return TValue::Decimal(scaled).SetType(to);
}

TValue toFloat(const TValue& value, TSqlType from, TSqlType to)
{
    double number = 0;
    switch (value.Kind()) {
    case TValueKind::Float: number = value.AsFloat(); break;
    // Going through the decimal's text lets strtod choose the double from the exact digits, with
    // no rounding from a division by a power of ten.
    case TValueKind::Decimal: number = std::strtod(value.AsDecimal().ToString().c_str(), nullptr); break;
    case TValueKind::Integer: number = static_cast<double>(value.AsInteger()); break;
    default: {
        std::string error;
        if (!TextToFloat(value.Bytes(), to, number, error, from.kind == TSqlKind::Text ? from : TSqlType{}))
            throw ESqlError(error);
    }
    }
    if (to.IsReal()) {
        // The range must be checked before RealOf, because casting a double beyond float's range
        // is undefined. Text, decimals and integers pass here as well as floats.
        if (std::fabs(number) > std::numeric_limits<float>::max()) throw ESqlError(OverflowText(sourceWord(from), to));
        number = RealOf(number);
    }
    return TValue::Float(number).SetType(to);
}

// undeclared: the value came with no type (a parameter the data methods send as it is).
TValue toText(const TValue& value, TSqlType from, TSqlType to, TMode mode, bool undeclared)
{
    std::string text = textOf(value, from);
    const bool number = value.Kind() == TValueKind::Integer || value.Kind() == TValueKind::Float ||
                        value.Kind() == TValueKind::Decimal;
    // A target length of zero or less means no limit, so measuring the text would be wasted.
    int64_t length = to.length > 0 ? TextLength(text, to) : 0;
    if (mode == TMode::Store) {
        // Blanks past a column's length are dropped without a complaint (a blank is one unit in
        // every measure).
        for (; length > to.length && !text.empty() && text.back() == ' '; --length) text.pop_back();
    }
    // A store leaves text too long whole, and a number sent with no type, for the column's
    // check to refuse.
    const bool whole = mode == TMode::Store && (undeclared || !number);
    // With a cast to varchar(3), the integer 12345 becomes '*', the float 1.2345 raises the
    // overflow and the text 'abcde' is cut to 'abc'.
    if (to.length > 0 && length > to.length && !whole) {
        if (number) {
            // An integer too long for a char or varchar is '*'; anything else fails.
            if (value.Kind() == TValueKind::Integer && !to.IsUnicode()) text = "*";
            else throw ESqlError(OverflowText(value.Kind() == TValueKind::Integer ? "expression" : sourceWord(from), to));
        } else {
            text = FitText(text, to, to.length);
        }
    }
    if (to.IsFixed() && to.length > 0) {
        // Measured again because the text may have been cut, stripped of blanks or replaced by '*'
        // since the first count. The gap is in the type's units, and a blank is one unit in both
        // measures, so 'ab' for a char(5) gains three.
        length = TextLength(text, to);
        if (length < to.length) text.append(static_cast<size_t>(to.length - length), ' ');
    }
    return TValue::Text(std::move(text)).SetType(to);
}

TValue toBlob(const TValue& value, TSqlType from, TSqlType to, TMode mode)
{
    std::string bytes = value.Kind() == TValueKind::Blob || value.Kind() == TValueKind::Text ? value.Bytes()
                                                                                              : textOf(value, from);
    if (to.length > 0) {
        // In a store the bytes go through at their own length, neither cut nor filled. Otherwise,
        // five bytes for a binary(3) lose two, and one byte gains two zero bytes.
        if (static_cast<int64_t>(bytes.size()) > to.length && mode != TMode::Store) bytes.resize(static_cast<size_t>(to.length));
        if (to.IsFixed() && static_cast<int64_t>(bytes.size()) < to.length && mode != TMode::Store)
            bytes.resize(static_cast<size_t>(to.length), '\0');
    }
    return TValue::Blob(std::move(bytes)).SetType(to);
}

// datetime and smalldatetime through the one reader of dates (SqlDates.h): a text as SQL Server
// reads it (241, 242), a date of the other kind rounded into this one, a number as days since
// 1900-01-01 (8115); the stored form.
TValue toDate(const TValue& value, TSqlType from, TSqlType to)
{
    const dates::TKind kind = to.IsSmallDateTime() ? dates::TKind::SmallDateTime : dates::TKind::DateTime;
    dates::TDate d;
    bool fits = true;
    switch (value.Kind()) {
    case TValueKind::Text: {
        if (from.kind == TSqlKind::Date) {
            // A stored date: read in its own kind, then brought to this one.
            const dates::TKind own = from.IsSmallDateTime() ? dates::TKind::SmallDateTime : dates::TKind::DateTime;
            // ToKind fails when the date lies outside the target kind: a datetime in the year 1800
            // has no smalldatetime, whose years begin at 1900.
            if (!dates::ToKind(dates::ReadOrRaise(value.Bytes(), own), kind, d))
                throw ESqlError(texts::DateOutOfRange(TypeWord(from), TypeWord(to)));
            break;
        }
        // The last argument is the word the failure text uses for the source; a value with no text
        // type goes by varchar.
        d = dates::ReadOrRaise(value.Bytes(), kind, from.kind == TSqlKind::Text ? TypeWord(from) : "varchar");
        break;
    }
    case TValueKind::Integer: fits = dates::FromDays(value.AsInteger(), kind, d); break;
    case TValueKind::Float: fits = dates::FromDays(value.AsFloat(), kind, d); break;
    case TValueKind::Decimal: fits = dates::FromDays(value.AsDecimal(), kind, d); break;
    case TValueKind::Blob: throw ESqlError(texts::BinaryNotConverted(TypeWord(to)));
    case TValueKind::Null: return TValue::Null().SetType(to);
    }
    // Just the number branches can clear fits; a text or stored date that fails has already
    // thrown.
    if (!fits) throw ESqlError(texts::DateArithmeticOverflow(TypeWord(to)));
    return TValue::Text(dates::StoredText(d)).SetType(to);
}

}  // namespace

TSqlType TypeOfValue(const TValue& value)
{
    // A type the value already carries wins over one inferred from its contents.
    if (value.Type().kind != TSqlKind::Unknown) return value.Type();
    switch (value.Kind()) {
    case TValueKind::Null: return TSqlType::Of(TSqlKind::Null);
    case TValueKind::Integer:
        return TSqlType::Of(value.AsInteger() >= INT32_MIN && value.AsInteger() <= INT32_MAX ? TSqlKind::Int
                                                                                              : TSqlKind::BigInt);
    case TValueKind::Float: return TSqlType::Of(TSqlKind::Float, 53);
    case TValueKind::Decimal: {
        const TDecimal d = value.AsDecimal();
        // The scale can exceed the count of digits: 0.001 has one digit at scale 3, so its
        // precision must be 3. The clamp keeps the result within the 1 to 38 that a decimal
        // allows.
        return TSqlType::Of(TSqlKind::Decimal, std::clamp(std::max<int>(d.Digits(), d.Scale), 1, 38), d.Scale);
    }
    case TValueKind::Text: return TSqlType::Text(0);
    case TValueKind::Blob: return TSqlType::Of(TSqlKind::Blob);
    }
    return {};
}

// The order matters: null leaves first, then the source type is settled, then the refusals run on
// it, and just then is a helper chosen by target. The helpers rely on this, for toInteger, toExact
// and toFloat would read a blob's bytes as text if one got that far.
TValue Convert(const TValue& value, TSqlType from, TSqlType to, TMode mode)
{
    if (value.IsNull()) return TValue::Null().SetType(to);
    // Noted before from is replaced by the inferred type, because toText still needs to know that
    // nothing was declared: a store then leaves a number too long for the column whole instead of
    // raising an overflow.
    const bool undeclared = from.kind == TSqlKind::Unknown || from.kind == TSqlKind::Null;
    if (undeclared) from = TypeOfValue(value);
    // Bytes become no number and no date-time here: SQL Server reads them as the value's own
    // bytes in ways the local server does not serve.
    if ((from.kind == TSqlKind::Blob || value.Kind() == TValueKind::Blob) &&
        (to.IsInteger() || to.IsExact() || to.kind == TSqlKind::Float || to.kind == TSqlKind::Date))
        throw ESqlError(texts::BinaryNotConverted(TypeWord(to)));
    // Nor does a number or date-time become bytes (SQL Server writes its own bytes of the value).
    if (to.kind == TSqlKind::Blob && (from.IsInteger() || from.IsExact() || from.kind == TSqlKind::Float || from.kind == TSqlKind::Date))
        throw ESqlError(texts::NotConvertedToBinary(TypeWord(from)));
    // A date-time becomes a number only when a CAST or CONVERT says so (257), as the typer
    // refuses such a store in a statement.
    if (from.kind == TSqlKind::Date && (mode == TMode::Store || mode == TMode::Assign) &&
        (to.IsInteger() || to.IsExact() || to.kind == TSqlKind::Float))
        throw ESqlError(RefusalText(TRefusal::ImplicitConversion, {TypeWord(from), TypeWord(to)}));
    // Runs the same conversion once more as an assignment and rewrites its failure; the inner call
    // has another mode and so does not come back here. For a decimal(5,2) parameter, '12345' keeps
    // its overflow text, while 'abc' is reported as an error converting the data type.
    if (mode == TMode::Argument && value.Kind() == TValueKind::Text && (to.IsInteger() || to.IsExact() || to.kind == TSqlKind::Float)) {
        try {
            return Convert(value, from, to, TMode::Assign);
        } catch (const ESqlError& e) {
            // The two failures are told apart by the opening words of the message, so this must
            // stay in step with OverflowText.
            if (e.Message().rfind("Arithmetic overflow", 0) == 0) throw;
            throw ESqlError(notNumber(from, TypeWord(to)));
        }
    }
    if (to.IsInteger()) return toInteger(value, from, to);
    if (to.IsExact()) return toExact(value, from, to);
    if (to.kind == TSqlKind::Float) return toFloat(value, from, to);
    if (to.kind == TSqlKind::Text) return toText(value, from, to, mode, undeclared);
    if (to.kind == TSqlKind::Blob) return toBlob(value, from, to, mode);
    if (to.kind == TSqlKind::Date) return toDate(value, from, to);
    // An Unknown target keeps the value's own type; another kind with no helper keeps the contents
    // and just takes the new type.
    return TValue(value).SetType(to.kind == TSqlKind::Unknown ? value.Type() : to);
}

// The whole trimmed text must be consumed, so '12.5' and '1e3' fail. An empty text or a sign alone
// leaves the accumulator at zero and succeeds. On overflow out has already been written, so
// callers must go by the result.
bool TextToInteger(std::string_view text, TSqlType to, Int128& out, std::string& error, TSqlType from)
{
    const std::string_view t = trimmed(text, true);
    const char* word = TypeWord(to.kind == TSqlKind::Unknown ? TSqlType::Of(TSqlKind::BigInt) : to);
    if (to.kind == TSqlKind::Bit) {
        if (vcl::SameText(t, "true")) {
            out = 1;
            return true;
        }
        if (vcl::SameText(t, "false")) {
            out = 0;
            return true;
        }
    }
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    Int128 v = 0;
    bool past = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        // Holding the accumulator at 2^64 keeps text of any length from overflowing Int128, while
        // the loop still runs on to find a character that is no digit. The past flag remembers
        // that the number was too large, whatever its sign.
        if (v > (Int128(1) << 64)) {
            past = true;
            v = Int128(1) << 64;
        }
    }
    const std::string source = from.kind == TSqlKind::Text && from.IsUnicode() ? "nvarchar" : "varchar";
    if (i != t.size()) {
        // The message quotes the text as given, with its blanks, not the trimmed view.
        error = "Conversion failed when converting the " + source + " value '" + std::string(text) +
                "' to data type " + word + ".";
        return false;
    }
    out = negative ? -v : v;
    if (to.kind == TSqlKind::Bit) {
        // A long run of digits is still a valid bit: past counts as nonzero, so no range check
        // follows.
        out = v != 0 || past ? 1 : 0;
        return true;
    }
    if (past || !fitsInteger(out, to.kind == TSqlKind::Unknown ? TSqlKind::BigInt : to.kind)) {
        error = texts::TextToIntOverflow(std::string(text), word);
        // By now the text holds nothing but spaces, a sign and digits, so the first varchar found
        // is the message's own word. The replacement needs that word to be there: replace throws
        // when find comes back with npos.
        if (source == "nvarchar") error.replace(error.find("varchar"), 7, "nvarchar");
        return false;
    }
    return true;
}

// Works in two stages: the text is checked and reduced to a sign, digits and a point, then parsed
// and rescaled to the target. The units are written just on success, and are at the target's
// scale.
bool TextToExact(std::string_view text, TSqlType to, Int128& units, std::string& error, TSqlType from)
{
    if (from.kind != TSqlKind::Text) from = TSqlType::Text(0);
    std::string_view t = trimmed(text);
    std::string digits;
    if (isMoney(to)) {
        // A currency sign before the number (or after its sign) and separators of thousands.
        if (t.empty()) {
            units = 0;
            return true;
        }
        size_t i = 0;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) digits += t[i++];
        // The signs are matched as UTF-8 byte sequences, and at most one is taken. The index is at
        // most 1 here and the text is not empty, so substr cannot throw.
        for (std::string_view sign : {"$", "\xEF\xBF\xA5", "\xC2\xA5", "\xC2\xA3", "\xE2\x82\xAC"}) {
            if (t.substr(i, sign.size()) == sign) {
                i += sign.size();
                break;
            }
        }
        while (i < t.size() && t[i] == ' ') ++i;
        // A second sign is accepted just when none came before the currency sign: '-$5' and '$-5'
        // both give -5, while '-$-5' stops at the second minus and fails.
        if (digits.empty() && i < t.size() && (t[i] == '+' || t[i] == '-')) digits += t[i++];
        bool point = false;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            // Commas are skipped wherever they stand before the point, with no check of grouping,
            // so '1,234.50' and '12,34.50' both read as 1234.50. A comma after the point ends the
            // loop and the text is refused.
            if (c == ',' && !point) continue;
            if (c == '.' && !point) point = true;
            else if (c < '0' || c > '9') break;
            digits += c;
        }
        // Requiring a digit refuses a text such as '$' or '-', though an empty one was accepted as
        // zero above.
        if (i != t.size() || digits.find_first_of("0123456789") == std::string::npos) {
            error = syntaxOfMoney();
            return false;
        }
    } else {
        size_t i = 0;
        bool point = false, any = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        for (; i < t.size(); ++i) {
            if (t[i] == '.' && !point) point = true;
            else if (t[i] >= '0' && t[i] <= '9') any = true;
            else break;
        }
        if (i != t.size() || !any) {
            error = notNumber(from, "numeric");
            return false;
        }
        digits = std::string(t);
    }
    TDecimal d;
    if (!TDecimal::TryParse(digits, d)) {
        // More than 38 digits: the digits past the first that rounding drops carry nothing; a
        // number still too long is past every range.
        const size_t point = digits.find('.');
        // Keeps the point and one digit more than the scale, enough to round by: for scale 2,
        // '1.23456' would be cut to '1.234'.
        if (point != std::string::npos && digits.size() > point + 2 + to.scale) digits.resize(point + 2 + to.scale);
        if (!TDecimal::TryParse(digits, d)) {
            error = OverflowText(isMoney(to) ? "expression" : TypeWord(from), to);
            return false;
        }
    }
    TDecimal scaled;
    if (!d.TryRescale(to.scale, scaled) || !fitsExact(scaled.Unscaled, to)) {
        error = OverflowText(isMoney(to) ? "expression" : TypeWord(from), to);
        return false;
    }
    units = scaled.Unscaled;
    return true;
}

// Range is checked here for a double alone; toFloat applies the narrower limit of a real.
bool TextToFloat(std::string_view text, TSqlType to, double& out, std::string& error, TSqlType from)
{
    if (from.kind != TSqlKind::Text) from = TSqlType::Text(0);
    const std::string t(trimmed(text));
    if (t.empty()) {
        out = 0;
        return true;
    }
    // Digits with a point and an exponent: no hexadecimal, infinity or NaN.
    bool ok = t.find_first_not_of("0123456789.eE+-") == std::string::npos;
    char* end = nullptr;
    const double d = ok ? std::strtod(t.c_str(), &end) : 0;
    // When the filter fails, end is still null, and the order of the tests keeps it from being
    // compared. Text such as '1e5e' passes the filter but stops strtod early, and '1e400' comes
    // back infinite, so both are refused.
    if (!ok || end != t.c_str() + t.size() || !std::isfinite(d)) {
        error = notNumber(from, to.IsReal() ? "real" : "float");
        return false;
    }
    out = d;
    return true;
}

std::string FloatText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    std::string out = text;
    // printf writes at least two exponent digits, and this fills them up to three: 1234567 is
    // printed as 1.23457e+06 and becomes 1.23457e+006. The offset of 2 steps over the 'e' and its
    // sign.
    if (const size_t e = out.find('e'); e != std::string::npos && e + 2 < out.size()) {
        std::string digits = out.substr(e + 2);
        while (digits.size() < 3) digits.insert(0, 1, '0');
        out = out.substr(0, e + 2) + digits;
    }
    return out;
}

std::string ExactText(Int128 units, TSqlType type)
{
    int scale = type.scale;
    if (isMoney(type) && scale > 2) {
        // For money at scale 4, 1.2345 is 12345 units; dividing by 100 with rounding leaves 123 at
        // scale 2, written 1.23.
        units = vcl::DivRound(units, vcl::Pow10(scale - 2));
        scale = 2;
    }
    return TDecimal{units, static_cast<uint8_t>(scale)}.ToString();
}

// The caller must have checked that the value is within float's range. The result stays a double
// but holds just what a float can: 0.1 becomes about 0.10000000149.
double RealOf(double value) { return static_cast<double>(static_cast<float>(value)); }

size_t CodePageLength(std::string_view text)
{
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // ASCII is one byte per character in GBK too, so plain text needs no converter and does not
    // open one.
    if (ascii) return text.size();
    // One converter per thread is opened at first use and then kept, which avoids both locking and
    // the cost of opening it for each text.
    thread_local TCodePage codePage;
    return codePage(text);
}

size_t Utf16Length(std::string_view text)
{
    size_t length = 0;
    for (unsigned char c : text) {
        // Counts the bytes that begin a character and skips continuation bytes. A lead byte of
        // 0xF0 or more adds a second unit, because such a character takes a surrogate pair.
        if ((c & 0xC0) != 0x80) ++length;
        if (c >= 0xF0) ++length;
    }
    return length;
}

int64_t TextLength(std::string_view text, TSqlType type)
{
    return static_cast<int64_t>(type.IsUnicode() ? Utf16Length(text) : CodePageLength(text));
}

std::string FitText(std::string_view text, TSqlType type, int64_t length)
{
    std::string out;
    int64_t used = 0;
    for (size_t i = 0; i < text.size();) {
        // Clamped to what is left, so a sequence broken off at the end of the text is taken as it
        // is.
        const size_t n = std::min(text.size() - i, sequenceLength(static_cast<unsigned char>(text[i])));
        const std::string_view c = text.substr(i, n);
        const int64_t units = TextLength(c, type);
        // A character is never split, so the result can fall short: two characters of two bytes
        // each cut to a length of 3 leave one, and a char(3) is then filled with one blank.
        // Cutting stops at the first character that does not fit, even if a later one would.
        if (used + units > length) break;
        out += c;
        used += units;
        i += n;
    }
    if (type.IsFixed())
        while (used < length) {
            out += ' ';
            ++used;
        }
    return out;
}

std::string OverflowText(std::string_view from, TSqlType to)
{
    // Convert looks for these opening words to recognise an overflow, so a change of wording here
    // has to be made there too.
    return "Arithmetic overflow error converting " + std::string(from) + " to data type " + TypeWord(to) + ".";
}

}  // namespace sqlserver::convert
