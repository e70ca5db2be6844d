// Exact decimal numbers of up to 38 digits, the width of SQL Server's decimal(38, s): an
// unscaled 128-bit integer and a scale. Money is the same thing at scale 4. Shared by the
// SQL stand-in (storage, arithmetic, values crossing its boundary) and the data-access
// layer's BCD, so that no exact value ever passes through a double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vcl {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// Unscaled x 10^-Scale. A value is "in range" when |Unscaled| < 10^38 and Scale <= 38.
struct TDecimal {
    Int128 Unscaled = 0;
    uint8_t Scale = 0;

    static constexpr int MaxDigits = 38;

    // Decimal text: optional blanks around, an optional sign, digits with an optional '.',
    // an optional exponent ("1.5E3"). The value keeps the text's own scale (an exponent moves
    // it; a negative scale becomes 0). False for anything else or for more than 38 digits;
    // leading zeros do not count.
    static bool TryParse(std::string_view text, TDecimal& value);

    // Every digit of the scale, '.' as the point, '-' when below zero: "-12.3400", "0.50",
    // "7". This is the form exact values take as text between the layers.
    std::string ToString() const;

    // The number of digits of Unscaled (at least 1), so the precision a value needs is
    // max(Digits(), Scale + 1) when it has an integer part of zero.
    int Digits() const;

    // The same number at another scale (0..38), rounded half away from zero when digits go.
    // False when the result would have more than 38 digits.
    bool TryRescale(int scale, TDecimal& result) const;

    // -1, 0, 1 by numeric value, whatever the scales.
    static int Compare(const TDecimal& a, const TDecimal& b);

    // A double read as its shortest decimal text (the digits that give it back, never its
    // binary expansion), rounded half away from zero to scale places (0..38). False when the
    // double is not finite or the result would have more than 38 digits.
    static bool TryFromDouble(double value, int scale, TDecimal& result);
};

// 10^n for n in 0..38.
Int128 Pow10(int n);

// value / divisor rounded half away from zero; divisor > 0.
Int128 DivRound(Int128 value, Int128 divisor);

// The magnitude bound of a precision: true when |value| < 10^precision, for any precision.
bool FitsPrecision(Int128 value, int precision);

}  // namespace vcl
