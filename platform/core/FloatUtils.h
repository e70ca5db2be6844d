// Number formatting and parsing in the component library's manner: floating-point and
// currency texts, format strings, and the process-wide format settings they read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vcl {

// The locale-dependent texts and separators that the formatting routines use. The process
// has one instance, FormatSettings; set it at start-up, before other threads run, and treat
// it as read-only afterwards.
struct TFormatSettings {
    std::string CurrencyString = "\xEF\xBF\xA5";  // FULLWIDTH YEN SIGN, the Chinese locale's
    int CurrencyDecimals = 2;
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '-';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongDateFormat = "yyyy'\xE5\xB9\xB4'm'\xE6\x9C\x88'd'\xE6\x97\xA5'";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "\xE4\xB8\x8A\xE5\x8D\x88";
    std::string TimePMString = "\xE4\xB8\x8B\xE5\x8D\x88";
};

extern TFormatSettings FormatSettings;

// A money amount: a 64-bit integer counting ten-thousandths, as the library's Currency.
struct Currency {
    int64_t Val = 0;

    static constexpr int64_t Scale = 10000;
    // Rounds to the nearest ten-thousandth, ties to even. Raises EConvertError when the
    // value is outside the range of the type.
    static Currency FromDouble(double value);
    double ToDouble() const { return static_cast<double>(Val) / Scale; }

    friend bool operator==(Currency a, Currency b) { return a.Val == b.Val; }
    friend auto operator<=>(Currency a, Currency b) { return a.Val <=> b.Val; }
};

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// Text to floating point: optional blanks around, sign, digits with the decimal separator,
// optional exponent. Raises EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloatDef(std::string_view text, double fallback);

// Text to currency, exact to four decimals (more decimals round half away from zero).
// Raises EConvertError with the floating-point text on failure.
Currency StrToCurr(std::string_view text);
bool TryStrToCurr(std::string_view text, Currency& value);

// The general format with 15 significant digits: "0.1", "1E20", "-1.5E-6".
std::string FloatToStr(double value);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
// Up to four decimals, without trailing zeros: "12.5", "-0.0001".
std::string CurrToStr(Currency value);

// Formats with a picture of '0' and '#' digit places, '.', ',', "E+"/"E-" exponents,
// quoted literals and up to three ';'-separated sections (positive;negative;zero). An empty
// format gives the general format.
std::string FormatFloat(std::string_view format, double value);

// "True"/"False" when useBoolStrs, else "-1"/"0", as the library's BoolToStr.
std::string BoolToStr(bool value, bool useBoolStrs = false);

}  // namespace vcl
