/*
 * Implements a dynamically typed value with its conversions and comparisons, and the decimal type
 * that carries its exact numbers. A value holds a kind tag plus the storage for that kind, and a
 * conversion switches on the tag; a pair with no sensible result ends in castError, which throws.
 * Decimal parsing, rescaling and comparing are handed to TDecimal, with TBcd converting to it and
 * back around each call. Comparison sits on top of the conversions: it picks a common form for the
 * two kinds, converts both sides and relates them. Text conversions depend on the process-wide
 * FormatSettings, so the same text can read differently when the decimal separator changes.
 */
#include "platform/db/Variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vcl {

namespace {

constexpr const char* kCouldNotConvert = "Could not convert variant of type (%s) into type (%s)";
constexpr const char* kInvalidVarCast = "Invalid variant type conversion";
constexpr const char* kBcdOverflow = "BCD overflow";
constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";

// The result fits 128 bits up to n = 38; zero or a negative n gives 1.
__int128 pow10i(int n)
{
    __int128 r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

// Divides with rounding half away from zero.
__int128 divRound(__int128 value, __int128 divisor)
{
    __int128 q = value / divisor;
    __int128 r = value % divisor;
    if (r < 0) r = -r;
    // The divisor must be positive. The sign comes from value and not from q, since q may already
    // be 0: -5 by 10 gives q 0 and r 5, so 10 >= 10 moves q to -1, and -25 by 10 goes from -2 to
    // -3.
    if (r * 2 >= divisor) q += value < 0 ? -1 : 1;
    return q;
}

// Callers test this before narrowing, because a plain cast from 128 bits would silently drop the
// high half.
bool fitsInt64(__int128 v)
{
    return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

std::string replaceTwo(std::string pattern, std::string_view a, std::string_view b)
{
    size_t p = pattern.find("%s");
    pattern.replace(p, 2, a);
    // The search resumes behind the inserted text, so a "%s" inside a is not taken for the second
    // placeholder. The pattern must hold two of them, otherwise replace throws std::out_of_range.
    p = pattern.find("%s", p + a.size());
    pattern.replace(p, 2, b);
    return pattern;
}

// Accepts just the two words, with blanks around them ignored; value is left as it was when the
// text is neither.
bool parseBoolText(std::string_view text, bool& value)
{
    std::string t = Trim(text);
    if (SameText(t, "true")) {
        value = true;
        return true;
    }
    if (SameText(t, "false")) {
        value = false;
        return true;
    }
    return false;
}

// Under the default floating-point rounding mode ties go to the even neighbour: 2.5 gives 2 and
// 3.5 gives 4. Currency and BCD values go through divRound instead, where 2.5 gives 3.
double roundHalfEven(double v) { return std::nearbyint(v); }

}  // namespace

// ---- TBcd ----------------------------------------------------------------------------------

bool TBcd::TryFromString(std::string_view text, TBcd& value)
{
    // Works on a copy because the separator is rewritten to the point that TDecimal reads. A text
    // that already has a point passes unchanged, whatever the separator. On failure value keeps
    // its old content.
    std::string t(text);
    // The text may use the decimal separator of the format settings.
    if (FormatSettings.DecimalSeparator != '.')
        for (char& c : t)
            if (c == FormatSettings.DecimalSeparator) c = '.';
    TDecimal d;
    if (!TDecimal::TryParse(t, d)) return false;
    value = FromDecimal(d);
    return true;
}

TBcd TBcd::FromString(std::string_view text)
{
    TBcd value;
    if (!TryFromString(text, value)) {
        const std::string pattern = kInvalidFloat;
        const size_t at = pattern.find("%s");
        // Built by concatenation around the placeholder, so a "%s" within the rejected text
        // appears literally in the message.
        throw EConvertError(pattern.substr(0, at) + std::string(text) + pattern.substr(at + 2));
    }
    return value;
}

TBcd TBcd::FromDouble(double value, int scale)
{
    TDecimal d;
    // A scale outside 0 to MaxDigits is pulled to the nearer bound and not refused; only a value
    // that TDecimal cannot hold at that scale raises.
    if (!TDecimal::TryFromDouble(value, std::clamp(scale, 0, MaxDigits), d)) throw EConvertError(kBcdOverflow);
    return FromDecimal(d);
}

TBcd TBcd::FromCurrency(Currency value) { return TBcd{value.Val, 4}; }

TBcd TBcd::Rescaled(int scale) const
{
    TDecimal d;
    if (!ToDecimal().TryRescale(std::clamp(scale, 0, MaxDigits), d)) throw EConvertError(kBcdOverflow);
    return FromDecimal(d);
}

bool TBcd::FitsInt64() const { return fitsInt64(Unscaled); }

std::string TBcd::ToString() const
{
    std::string text = ToDecimal().ToString();
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        // Trailing zeros go only behind a point, so "100" stays whole while "1.500" becomes "1.5".
        // For "2.00" the loop stops just after the point and the next step drops the point too,
        // giving "2".
        size_t end = text.size();
        while (end > point + 1 && text[end - 1] == '0') --end;
        if (end == point + 1) --end;
        text.resize(end);
        if (end > point) text[point] = FormatSettings.DecimalSeparator;
    }
    // Trimming can leave a bare minus sign on zero, as "-0.00" would become "-0".
    if (text == "-0") text = "0";
    return text;
}

double TBcd::ToDouble() const
{
    // Whole numbers within 64 bits convert directly and need no text.
    if (Scale == 0 && fitsInt64(Unscaled)) return static_cast<double>(static_cast<int64_t>(Unscaled));
    // Through the decimal text, so that 0.1 comes out as the double nearest to 0.1.
    const std::string text = ToDecimal().ToString();
    double value = 0;
    // from_chars expects a point whatever the locale, which is why the text comes from TDecimal
    // and not from this class's ToString, which writes the configured separator.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool TBcd::TryToCurrency(Currency& value) const
{
    TDecimal d;
    // Comparing the rescaled value with the source detects lost digits: 1.23456 becomes 1.2346,
    // differs and is refused, while 1.50000 passes. ToCurrency is the rounding counterpart that
    // accepts both.
    if (!ToDecimal().TryRescale(4, d) || Compare(FromDecimal(d), *this) != 0 || !fitsInt64(d.Unscaled)) return false;
    value.Val = static_cast<int64_t>(d.Unscaled);
    return true;
}

Currency TBcd::ToCurrency() const
{
    const TBcd r = Rescaled(4);
    if (!fitsInt64(r.Unscaled)) throw EConvertError(kBcdOverflow);
    return Currency{static_cast<int64_t>(r.Unscaled)};
}

int TBcd::Compare(const TBcd& a, const TBcd& b) { return TDecimal::Compare(a.ToDecimal(), b.ToDecimal()); }

// ---- Variant -------------------------------------------------------------------------------

Variant Variant::Null()
{
    Variant v;
    v.kind_ = Kind::Null;
    return v;
}

// Stored as an ordinary Integer with a flag beside it, so conversions and comparisons treat it as
// one; VarType is where the flag shows.
Variant Variant::Word(uint16_t value)
{
    Variant v(static_cast<int>(value));
    v.word_ = true;
    return v;
}

Variant Variant::FromBytes(std::string bytes)
{
    Variant v;
    v.kind_ = Kind::Bytes;
    v.s_ = std::move(bytes);
    return v;
}

Variant Variant::Array(std::vector<Variant> items)
{
    Variant v;
    v.kind_ = Kind::Array;
    // The vector is const behind a shared pointer, so holders can share it without one changing
    // the items of another.
    v.items_ = std::make_shared<const std::vector<Variant>>(std::move(items));
    return v;
}

// A value without items yields a shared empty vector, so callers can loop without checking the
// kind first.
const std::vector<Variant>& Variant::Items() const
{
    static const std::vector<Variant> none;
    return items_ ? *items_ : none;
}

// Goes by kind alone: a text of digits is not numeric here, though ToInt64 would read it, while
// Boolean and Date are.
bool Variant::IsNumeric() const
{
    switch (kind_) {
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Int64:
    case Kind::Double:
    case Kind::Currency:
    case Kind::Bcd:
    case Kind::Date:
        return true;
    default:
        return false;
    }
}

// Throws on both paths, which is why the conversions below end with a call to it and no return.
// For bytes and arrays the message names no types.
void Variant::castError(Kind to) const
{
    if (kind_ == Kind::Bytes || kind_ == Kind::Array) throw EVariantTypeCastError(kInvalidVarCast);
    throw EVariantTypeCastError(replaceTwo(kCouldNotConvert, VarTypeAsText(kind_), VarTypeAsText(to)));
}

bool Variant::ToBoolean() const
{
    switch (kind_) {
    case Kind::Empty:
        return false;
    case Kind::Boolean:
        return u_.b;
    case Kind::Integer:
        return u_.i != 0;
    case Kind::Int64:
    case Kind::Currency:
        return u_.l != 0;
    case Kind::Bcd:
        return wide() != 0;
    case Kind::Double:
    case Kind::Date:
        return u_.d != 0;
    case Kind::String: {
        bool b = false;
        // The words are tried before the number, so "false" and "0" both give false and "2.5"
        // gives true. Other text falls through to the cast error, as does Null.
        if (parseBoolText(s_, b)) return b;
        double d = 0;
        if (TryStrToFloat(s_, d)) return d != 0;
        break;
    }
    default:
        break;
    }
    castError(Kind::Boolean);
}

int64_t Variant::ToInt64() const
{
    switch (kind_) {
    case Kind::Empty:
        return 0;
    case Kind::Boolean:
        // True is -1, not 1, in the numeric conversions here; ToBcd and the Boolean words in text
        // follow the same rule.
        return u_.b ? -1 : 0;
    case Kind::Integer:
        return u_.i;
    case Kind::Int64:
        return u_.l;
    case Kind::Currency:
        return static_cast<int64_t>(divRound(u_.l, Currency::Scale));
    case Kind::Bcd: {
        // An unscaled 250 at scale 2 is divided by 100 and rounds to 3. The division runs in 128
        // bits, so the range is checked on the rounded result.
        const __int128 v = divRound(wide(), pow10i(scale_));
        if (fitsInt64(v)) return static_cast<int64_t>(v);
        break;
    }
    case Kind::Double:
    case Kind::Date: {
        const double r = roundHalfEven(u_.d);
        // The bound is 2 to the 63rd, which a double holds exactly: the lower end is a valid int64
        // and is included, the upper one is one too many and is excluded. NaN fails both tests and
        // ends in the cast error.
        if (r >= -9.2233720368547758e18 && r < 9.2233720368547758e18) return static_cast<int64_t>(r);
        break;
    }
    case Kind::String: {
        int64_t v = 0;
        // The integer reading comes first because a double would lose digits above 2 to the 53rd:
        // "9007199254740993" stays exact this way. Only then are fractions tried, rounded half to
        // even, and last the Boolean words.
        if (TryStrToInt64(s_, v)) return v;
        double d = 0;
        if (TryStrToFloat(s_, d)) {
            const double r = roundHalfEven(d);
            if (r >= -9.2233720368547758e18 && r < 9.2233720368547758e18) return static_cast<int64_t>(r);
        }
        bool b = false;
        if (parseBoolText(s_, b)) return b ? -1 : 0;
        break;
    }
    default:
        break;
    }
    castError(Kind::Int64);
}

int32_t Variant::ToInt32() const
{
    if (kind_ == Kind::Null || kind_ == Kind::Bytes || kind_ == Kind::Array) castError(Kind::Integer);
    int64_t v;
    try {
        v = ToInt64();
    } catch (const EVariantTypeCastError&) {
        // Raised again so that the message names Integer, the type the caller asked for, and not
        // Int64.
        castError(Kind::Integer);
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) castError(Kind::Integer);
    return static_cast<int32_t>(v);
}

double Variant::ToDouble() const
{
    switch (kind_) {
    case Kind::Empty:
        return 0;
    case Kind::Boolean:
        return u_.b ? -1 : 0;
    case Kind::Integer:
        return u_.i;
    case Kind::Int64:
        return static_cast<double>(u_.l);
    case Kind::Currency:
        return Currency{u_.l}.ToDouble();
    case Kind::Bcd:
        return bcd().ToDouble();
    case Kind::Double:
    case Kind::Date:
        return u_.d;
    case Kind::String: {
        double d = 0;
        if (TryStrToFloat(s_, d)) return d;
        bool b = false;
        if (parseBoolText(s_, b)) return b ? -1 : 0;
        break;
    }
    default:
        break;
    }
    castError(Kind::Double);
}

Currency Variant::ToCurrency() const
{
    switch (kind_) {
    case Kind::Currency:
        return Currency{u_.l};
    case Kind::Bcd:
        // A value too large for currency leaves here as EConvertError, not as the variant cast
        // error.
        return bcd().ToCurrency();
    case Kind::Integer:
        // Widened before multiplying, as an int32 times the scale would overflow 32 bits; in 64
        // bits the full int32 range fits.
        return Currency{static_cast<int64_t>(u_.i) * Currency::Scale};
    case Kind::String: {
        Currency c;
        if (TryStrToCurr(s_, c)) return c;
        bool b = false;
        if (parseBoolText(s_, b)) return Currency{b ? -Currency::Scale : 0};
        break;
    }
    case Kind::Null:
    case Kind::Bytes:
    case Kind::Array:
        break;
    default:
        try {
            return Currency::FromDouble(ToDouble());
        } catch (const EConvertError&) {
            // Leaves the switch, so a number outside the currency range is reported as a cast
            // error.
            break;
        }
    }
    castError(Kind::Currency);
}

TBcd Variant::ToBcd() const
{
    switch (kind_) {
    case Kind::Bcd:
        return bcd();
    case Kind::Currency:
        return TBcd{u_.l, 4};
    case Kind::Integer:
        return TBcd{u_.i, 0};
    case Kind::Int64:
        return TBcd{u_.l, 0};
    case Kind::Boolean:
        return TBcd{u_.b ? -1 : 0, 0};
    case Kind::Empty:
        return TBcd{};
    case Kind::Double:
    case Kind::Date: {
        char buf[64];
        // to_chars writes the shortest text that reads back as the same double, so 0.1 becomes the
        // decimal 0.1 and not its long binary expansion.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u_.d);
        TBcd b;
        if (ec == std::errc() && std::isfinite(u_.d) &&
            TBcd::TryFromString(std::string_view(buf, static_cast<size_t>(end - buf)), b))
            return b;
        // Tiny values have digits past the 38th place: those round away.
        TDecimal d;
        if (std::isfinite(u_.d) && TDecimal::TryFromDouble(u_.d, TBcd::MaxDigits, d)) return TBcd::FromDecimal(d);
        break;
    }
    case Kind::String: {
        TBcd b;
        // Unlike the other numeric conversions, this one does not accept the words "true" and
        // "false".
        if (TBcd::TryFromString(s_, b)) return b;
        break;
    }
    default:
        break;
    }
    castError(Kind::Bcd);
}

TDateTime Variant::ToDateTime() const
{
    switch (kind_) {
    case Kind::Date:
        return u_.d;
    case Kind::String: {
        TDateTime dt;
        // A date reading wins; a text that is just a number is then taken as the raw date value,
        // as numeric kinds are in the default branch.
        if (TryStrToDateTime(s_, dt)) return dt;
        double d = 0;
        if (TryStrToFloat(s_, d)) return d;
        break;
    }
    case Kind::Null:
    case Kind::Bytes:
    case Kind::Array:
        break;
    default:
        return ToDouble();
    }
    castError(Kind::Date);
}

std::string Variant::ToString() const
{
    switch (kind_) {
    case Kind::Empty:
        return {};
    case Kind::Boolean:
        return u_.b ? "True" : "False";
    case Kind::Integer:
        return std::to_string(u_.i);
    case Kind::Int64:
        return std::to_string(u_.l);
    case Kind::Double:
        return FloatToStr(u_.d);
    case Kind::Currency:
        return CurrToStr(Currency{u_.l});
    case Kind::Bcd:
        return bcd().ToString();
    case Kind::Date:
        return DateTimeToStr(u_.d);
    case Kind::String:
    case Kind::Bytes:
        return s_;
    default:
        break;
    }
    // Null and arrays arrive here. Bytes do not: they come back unchanged, as raw content.
    castError(Kind::String);
}

// ---- free functions ------------------------------------------------------------------------

uint16_t VarType(const Variant& value)
{
    switch (value.GetKind()) {
    case Variant::Kind::Empty:
        return varEmpty;
    case Variant::Kind::Null:
        return varNull;
    case Variant::Kind::Boolean:
        return varBoolean;
    case Variant::Kind::Integer:
        // The one place where a Word value is told apart from an Integer.
        return value.IsWord() ? varWord : varInteger;
    case Variant::Kind::Int64:
        return varInt64;
    case Variant::Kind::Double:
        return varDouble;
    case Variant::Kind::Currency:
        return varCurrency;
    case Variant::Kind::Bcd:
        return varFMTBcd;
    case Variant::Kind::Date:
        return varDate;
    case Variant::Kind::String:
        return varString;
    case Variant::Kind::Bytes:
        return varArray | varByte;
    case Variant::Kind::Array:
        return varArray | varVariant;
    }
    return varEmpty;
}

std::string VarTypeAsText(Variant::Kind kind)
{
    switch (kind) {
    case Variant::Kind::Empty:
        return "Empty";
    case Variant::Kind::Null:
        return "Null";
    case Variant::Kind::Boolean:
        return "Boolean";
    case Variant::Kind::Integer:
        return "Integer";
    case Variant::Kind::Int64:
        return "Int64";
    case Variant::Kind::Double:
        return "Double";
    case Variant::Kind::Currency:
        return "Currency";
    case Variant::Kind::Bcd:
        return "FMTBcdVariantType";
    case Variant::Kind::Date:
        return "Date";
    case Variant::Kind::String:
        return "String";
    case Variant::Kind::Bytes:
        return "Array Byte";
    case Variant::Kind::Array:
        return "Array Variant";
    }
    return "Unknown";
}

bool VarIsNull(const Variant& value) { return value.IsNull(); }
bool VarIsEmpty(const Variant& value) { return value.IsEmpty(); }

std::string VarToStr(const Variant& value)
{
    // Tested first because ToString raises on Null, which here should simply give an empty text.
    if (value.IsClear()) return {};
    return value.ToString();
}

Variant VarArrayOf(std::initializer_list<Variant> items) { return Variant::Array(std::vector<Variant>(items)); }

namespace {

template <typename T>
TVariantRelationship relate(T a, T b)
{
    return a < b ? vrLessThan : (b < a ? vrGreaterThan : vrEqual);
}

// The kinds that ToBcd converts without passing through a double, so two of them can be compared
// without rounding.
bool exactKind(Variant::Kind k)
{
    return k == Variant::Kind::Boolean || k == Variant::Kind::Integer || k == Variant::Kind::Int64 ||
           k == Variant::Kind::Currency || k == Variant::Kind::Bcd;
}

}  // namespace

// The order of the tests matters: each one relies on the kinds settled above it. Conversions may
// raise, for example when a text that is no number meets an Integer; operator== turns that into
// false, while direct callers must expect it.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b)
{
    using K = Variant::Kind;
    const K ka = a.GetKind(), kb = b.GetKind();
    // Null equals Null and Empty equals Empty, but the two differ from each other and from any
    // value, with no ordering given.
    if (ka == K::Empty || kb == K::Empty || ka == K::Null || kb == K::Null) return ka == kb ? vrEqual : vrNotEqual;
    if (ka == K::Array || kb == K::Array) {
        // Arrays are equal or not equal, never less or greater. Items are compared recursively, so
        // 1 and "1" in the same place count as equal.
        if (ka != kb || a.Items().size() != b.Items().size()) return vrNotEqual;
        for (size_t i = 0; i < a.Items().size(); ++i)
            if (VarCompareValue(a.Items()[i], b.Items()[i]) != vrEqual) return vrNotEqual;
        return vrEqual;
    }
    if ((ka == K::String || ka == K::Bytes) && (kb == K::String || kb == K::Bytes)) {
        // A plain comparison of characters, with case significant and no number reading: "10"
        // sorts before "9".
        const int c = a.Text().compare(b.Text());
        return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
    }
    // The other side is converted to a date, so a text is read as a date first. This stands before
    // the test for bytes, so a date against bytes raises instead of giving not equal.
    if (ka == K::Date || kb == K::Date) return relate(a.ToDateTime().Val, b.ToDateTime().Val);
    if (ka == K::Bytes || kb == K::Bytes) return vrNotEqual;
    if (exactKind(ka) && exactKind(kb)) {
        // As doubles, 9007199254740993 and 9007199254740992 would come out equal; as decimals they
        // differ. A Boolean takes part as -1 or 0, so true equals -1 and is less than 1.
        const int c = TBcd::Compare(a.ToBcd(), b.ToBcd());
        return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
    }
    // Reached when a Double is involved or a text meets a number, so "10" equals 10.
    return relate(a.ToDouble(), b.ToDouble());
}

// Values that cannot be converted to a common form are unequal here, so this can be used on mixed
// kinds without handling conversion errors.
bool operator==(const Variant& a, const Variant& b)
{
    try {
        return VarCompareValue(a, b) == vrEqual;
    } catch (const EVariantError&) {
        return false;
    } catch (const EConvertError&) {
        return false;
    }
}

}  // namespace vcl
