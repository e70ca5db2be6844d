#include "platform/core/Decimal.h"

#include <cctype>
#include <charconv>
#include <cmath>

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

bool FitsPrecision(Int128 value, int precision)
{
    // Every 128-bit value has fewer than 39 digits.
    if (precision > TDecimal::MaxDigits) return true;
    if (precision <= 0) return value == 0;
    return magnitude(value) < Pow10(precision);
}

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
    // Zeros of the fraction after its last other digit so far: they are taken into the
    // mantissa when a digit follows, and as far as 38 digits allow at the end (trailing
    // zeros carry no value, so "1.50" keeps its scale 2 but 38 digits and a zero still read).
    int pendingZeros = 0;
    auto takeZeros = [&](int count) {
        for (; count > 0; --count) {
            if (++digits > MaxDigits) return false;
            mantissa *= 10;
            ++scale;
        }
        return true;
    };
    for (; i < end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (mantissa == 0 && c == '0') {
                if (point) ++scale;
                continue;
            }
            if (point && c == '0') {
                ++pendingZeros;
                continue;
            }
            if (!takeZeros(pendingZeros)) return false;
            pendingZeros = 0;
            if (point) ++scale;
            if (++digits > MaxDigits) return false;
            mantissa = mantissa * 10 + (c - '0');
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    takeZeros(pendingZeros < MaxDigits - digits ? pendingZeros : MaxDigits - digits);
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

bool TDecimal::TryFromDouble(double value, int scale, TDecimal& result)
{
    if (!std::isfinite(value) || scale < 0 || scale > MaxDigits) return false;
    // Shortest scientific form: d[.ddd]e[+-]x, at most 17 digits.
    char buffer[40];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    if (ec != std::errc()) return false;
    std::string digits;
    const char* p = buffer;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    int exponent = 0;
    if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
    // value = 0.digits x 10^(exponent + 1): the digits that stand before the scale's last place.
    const int keep = exponent + 1 + scale;
    Int128 unscaled = 0;
    if (keep > 0) {
        int used = 0;
        for (; used < keep && used < static_cast<int>(digits.size()); ++used) {
            if (used >= MaxDigits) return false;
            unscaled = unscaled * 10 + (digits[static_cast<size_t>(used)] - '0');
        }
        for (int k = used; k < keep; ++k) {
            if (unscaled != 0 && !FitsPrecision(unscaled, MaxDigits - 1)) return false;
            unscaled *= 10;
        }
    }
    if (keep >= 0 && keep < static_cast<int>(digits.size()) && digits[static_cast<size_t>(keep)] >= '5') ++unscaled;
    if (!FitsPrecision(unscaled, MaxDigits)) return false;
    result.Unscaled = value < 0 ? -unscaled : unscaled;
    result.Scale = static_cast<uint8_t>(scale);
    return true;
}

}  // namespace vcl
