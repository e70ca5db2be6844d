#include "platform/db/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vcl {

namespace {

constexpr const char* kCouldNotConvert = "Could not convert variant of type (%s) into type (%s)";
constexpr const char* kInvalidVarCast = "Invalid variant type conversion";
constexpr const char* kBcdOverflow = "BCD overflow";
constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";

const int64_t kPow10[19] = {1LL,
                            10LL,
                            100LL,
                            1000LL,
                            10000LL,
                            100000LL,
                            1000000LL,
                            10000000LL,
                            100000000LL,
                            1000000000LL,
                            10000000000LL,
                            100000000000LL,
                            1000000000000LL,
                            10000000000000LL,
                            100000000000000LL,
                            1000000000000000LL,
                            10000000000000000LL,
                            100000000000000000LL,
                            1000000000000000000LL};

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
    if (r * 2 >= divisor) q += value < 0 ? -1 : 1;
    return q;
}

bool fitsInt64(__int128 v)
{
    return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

std::string replaceTwo(std::string pattern, std::string_view a, std::string_view b)
{
    size_t p = pattern.find("%s");
    pattern.replace(p, 2, a);
    p = pattern.find("%s", p + a.size());
    pattern.replace(p, 2, b);
    return pattern;
}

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

double roundHalfEven(double v) { return std::nearbyint(v); }

}  // namespace

// ---- TBcd ----------------------------------------------------------------------------------

bool TBcd::TryFromString(std::string_view text, TBcd& value)
{
    std::string t = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    __int128 mantissa = 0;
    int scale = 0;
    int digits = 0;
    bool point = false;
    bool any = false;
    int exponent = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (mantissa == 0 && c == '0' && !point) continue;
            if (digits >= 36) return false;
            mantissa = mantissa * 10 + (c - '0');
            if (mantissa != 0) ++digits;
            if (point) ++scale;
        } else if ((c == '.' || c == FormatSettings.DecimalSeparator) && !point) {
            point = true;
        } else if (c == 'e' || c == 'E') {
            int32_t e = 0;
            if (!TryStrToInt(std::string_view(t).substr(i + 1), e) || e > 40 || e < -40) return false;
            exponent = e;
            i = t.size();
            break;
        } else {
            return false;
        }
    }
    if (!any) return false;
    scale -= exponent;
    while (scale < 0) {
        mantissa *= 10;
        ++scale;
    }
    while (scale > 18) {
        mantissa = divRound(mantissa, 10);
        --scale;
    }
    // Drop trailing zeros of the fraction beyond what 18 digits allow.
    while (!fitsInt64(mantissa) && scale > 0) {
        mantissa = divRound(mantissa, 10);
        --scale;
    }
    if (!fitsInt64(mantissa)) return false;
    value.Unscaled = static_cast<int64_t>(negative ? -mantissa : mantissa);
    value.Scale = static_cast<uint8_t>(scale);
    return true;
}

TBcd TBcd::FromString(std::string_view text)
{
    TBcd value;
    if (!TryFromString(text, value)) {
        const std::string pattern = kInvalidFloat;
        const size_t at = pattern.find("%s");
        throw EConvertError(pattern.substr(0, at) + std::string(text) + pattern.substr(at + 2));
    }
    return value;
}

TBcd TBcd::FromDouble(double value, int scale)
{
    if (!std::isfinite(value)) throw EConvertError(kBcdOverflow);
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) throw EConvertError(kBcdOverflow);
    TBcd exact;
    if (!TryFromString(std::string_view(buf, static_cast<size_t>(end - buf)), exact)) throw EConvertError(kBcdOverflow);
    return exact.Rescaled(scale);
}

TBcd TBcd::FromCurrency(Currency value) { return TBcd{value.Val, 4}; }

TBcd TBcd::Rescaled(int scale) const
{
    if (scale < 0) scale = 0;
    if (scale > 18) scale = 18;
    __int128 v = Unscaled;
    if (scale > Scale)
        v *= pow10i(scale - Scale);
    else if (scale < Scale)
        v = divRound(v, pow10i(Scale - scale));
    if (!fitsInt64(v)) throw EConvertError(kBcdOverflow);
    return TBcd{static_cast<int64_t>(v), static_cast<uint8_t>(scale)};
}

std::string TBcd::ToString() const
{
    const bool negative = Unscaled < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Unscaled) : static_cast<uint64_t>(Unscaled);
    std::string digits = std::to_string(magnitude);
    if (Scale > 0) {
        while (digits.size() <= Scale) digits.insert(digits.begin(), '0');
        std::string frac = digits.substr(digits.size() - Scale);
        digits.resize(digits.size() - Scale);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        if (!frac.empty()) digits += FormatSettings.DecimalSeparator + frac;
    }
    return (negative && magnitude != 0 ? "-" : "") + digits;
}

double TBcd::ToDouble() const
{
    if (Scale == 0) return static_cast<double>(Unscaled);
    // Through the decimal text, so that 0.1 comes out as the double nearest to 0.1.
    std::string text = TBcd{Unscaled, Scale}.ToString();
    for (char& c : text)
        if (c == FormatSettings.DecimalSeparator) c = '.';
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

Currency TBcd::ToCurrency() const { return Currency{Rescaled(4).Unscaled}; }

int TBcd::Compare(const TBcd& a, const TBcd& b)
{
    __int128 x = a.Unscaled, y = b.Unscaled;
    if (a.Scale < b.Scale)
        x *= pow10i(b.Scale - a.Scale);
    else if (b.Scale < a.Scale)
        y *= pow10i(a.Scale - b.Scale);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// ---- Variant -------------------------------------------------------------------------------

Variant Variant::Null()
{
    Variant v;
    v.kind_ = Kind::Null;
    return v;
}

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
    v.items_ = std::make_shared<const std::vector<Variant>>(std::move(items));
    return v;
}

const std::vector<Variant>& Variant::Items() const
{
    static const std::vector<Variant> none;
    return items_ ? *items_ : none;
}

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
        return u_.l != 0;
    case Kind::Double:
    case Kind::Date:
        return u_.d != 0;
    case Kind::String: {
        bool b = false;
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
        return u_.b ? -1 : 0;
    case Kind::Integer:
        return u_.i;
    case Kind::Int64:
        return u_.l;
    case Kind::Currency:
        return static_cast<int64_t>(divRound(u_.l, Currency::Scale));
    case Kind::Bcd:
        return static_cast<int64_t>(divRound(u_.l, pow10i(scale_)));
    case Kind::Double:
    case Kind::Date: {
        const double r = roundHalfEven(u_.d);
        if (r >= -9.2233720368547758e18 && r < 9.2233720368547758e18) return static_cast<int64_t>(r);
        break;
    }
    case Kind::String: {
        int64_t v = 0;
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
        return TBcd{u_.l, scale_}.ToDouble();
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
        return TBcd{u_.l, scale_}.ToCurrency();
    case Kind::Integer:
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
            break;
        }
    }
    castError(Kind::Currency);
}

TBcd Variant::ToBcd() const
{
    switch (kind_) {
    case Kind::Bcd:
        return TBcd{u_.l, scale_};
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
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u_.d);
        TBcd b;
        if (ec == std::errc() && std::isfinite(u_.d) &&
            TBcd::TryFromString(std::string_view(buf, static_cast<size_t>(end - buf)), b))
            return b;
        break;
    }
    case Kind::String: {
        TBcd b;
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
        return TBcd{u_.l, scale_}.ToString();
    case Kind::Date:
        return DateTimeToStr(u_.d);
    case Kind::String:
    case Kind::Bytes:
        return s_;
    default:
        break;
    }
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

bool exactKind(Variant::Kind k)
{
    return k == Variant::Kind::Boolean || k == Variant::Kind::Integer || k == Variant::Kind::Int64 ||
           k == Variant::Kind::Currency || k == Variant::Kind::Bcd;
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b)
{
    using K = Variant::Kind;
    const K ka = a.GetKind(), kb = b.GetKind();
    if (ka == K::Empty || kb == K::Empty || ka == K::Null || kb == K::Null) return ka == kb ? vrEqual : vrNotEqual;
    if (ka == K::Array || kb == K::Array) {
        if (ka != kb || a.Items().size() != b.Items().size()) return vrNotEqual;
        for (size_t i = 0; i < a.Items().size(); ++i)
            if (VarCompareValue(a.Items()[i], b.Items()[i]) != vrEqual) return vrNotEqual;
        return vrEqual;
    }
    if ((ka == K::String || ka == K::Bytes) && (kb == K::String || kb == K::Bytes)) {
        const int c = a.Text().compare(b.Text());
        return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
    }
    if (ka == K::Date || kb == K::Date) return relate(a.ToDateTime().Val, b.ToDateTime().Val);
    if (ka == K::Bytes || kb == K::Bytes) return vrNotEqual;
    if (exactKind(ka) && exactKind(kb)) {
        const int c = TBcd::Compare(a.ToBcd(), b.ToBcd());
        return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
    }
    return relate(a.ToDouble(), b.ToDouble());
}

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
