#include "platform/core/Decimal.h"

#include <cctype>

namespace vcl {

namespace {

struct TPowers {
    Int128 values[TDecimal::MaxDigits + 1];
    constexpr TPowers() : values()
    {
        values[0] = 1;
        for (int i = 1; i <= TDecimal::MaxDigits; ++i) values[i] = values[i - 1] * 10;
    }
};

constexpr TPowers kPowers;

Int128 magnitude(Int128 v) { return v < 0 ? -v : v; }

}  // namespace

Int128 Pow10(int n) { return kPowers.values[n]; }

Int128 DivRound(Int128 value, Int128 divisor)
{
    Int128 q = value / divisor;
    const Int128 r = magnitude(value % divisor);
    if (r >= divisor - r) q += value < 0 ? -1 : 1;
    return q;
}

bool FitsPrecision(Int128 value, int precision) { return magnitude(value) < Pow10(precision); }

bool TDecimal::TryParse(std::string_view text, TDecimal& value)
{
    size_t i = 0;
    size_t end = text.size();
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    Int128 mantissa = 0;
    int scale = 0;
    int digits = 0;
    bool point = false;
    bool any = false;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (point) ++scale;
            if (mantissa == 0 && c == '0') continue;
            if (++digits > MaxDigits) return false;
            mantissa = mantissa * 10 + (c - '0');
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    if (i < end) {
        if (text[i] != 'e' && text[i] != 'E') return false;
        ++i;
        bool negativeExponent = false;
        if (i < end && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (i == end) return false;
        int exponent = 0;
        for (; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9' || exponent > 1000) return false;
            exponent = exponent * 10 + (text[i] - '0');
        }
        scale += negativeExponent ? exponent : -exponent;
    }
    while (scale < 0) {
        if (mantissa != 0 && ++digits > MaxDigits) return false;
        mantissa *= 10;
        ++scale;
    }
    // Zeros past the 38th place carry no value; any other digit there cannot be kept.
    while (scale > MaxDigits) {
        if (mantissa % 10 != 0) return false;
        mantissa /= 10;
        --scale;
    }
    value.Unscaled = negative ? -mantissa : mantissa;
    value.Scale = static_cast<uint8_t>(scale);
    return true;
}

std::string TDecimal::ToString() const
{
    Int128 m = magnitude(Unscaled);
    char buffer[48];
    char* p = buffer + sizeof buffer;
    int written = 0;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
        if (++written == Scale) *--p = '.';
    } while (m != 0 || written < Scale);
    if (*p == '.') *--p = '0';
    if (Unscaled < 0) *--p = '-';
    return std::string(p, buffer + sizeof buffer);
}

int TDecimal::Digits() const
{
    const Int128 m = magnitude(Unscaled);
    int n = 1;
    while (n <= MaxDigits && m >= Pow10(n)) ++n;
    return n;
}

bool TDecimal::TryRescale(int scale, TDecimal& result) const
{
    if (scale < 0 || scale > MaxDigits) return false;
    Int128 v = Unscaled;
    if (scale > Scale) {
        const int up = scale - Scale;
        if (!FitsPrecision(v, MaxDigits - up)) return false;
        v *= Pow10(up);
    } else if (scale < Scale) {
        v = DivRound(v, Pow10(Scale - scale));
    }
    if (!FitsPrecision(v, MaxDigits)) return false;
    result.Unscaled = v;
    result.Scale = static_cast<uint8_t>(scale);
    return true;
}

int TDecimal::Compare(const TDecimal& a, const TDecimal& b)
{
    if ((a.Unscaled < 0) != (b.Unscaled < 0)) return a.Unscaled < 0 ? -1 : 1;
    // Same sign: compare the integer parts, then the fractions at the larger scale; each
    // step stays within 128 bits.
    const int scale = a.Scale > b.Scale ? a.Scale : b.Scale;
    const Int128 ai = a.Unscaled / Pow10(a.Scale), bi = b.Unscaled / Pow10(b.Scale);
    if (ai != bi) return ai < bi ? -1 : 1;
    const Int128 af = (a.Unscaled % Pow10(a.Scale)) * Pow10(scale - a.Scale);
    const Int128 bf = (b.Unscaled % Pow10(b.Scale)) * Pow10(scale - b.Scale);
    return af < bf ? -1 : (af > bf ? 1 : 0);
}

}  // namespace vcl
