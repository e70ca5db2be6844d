#include "platform/core/FloatUtils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/core/FormatQuotes.h"
#include "platform/core/SysUtils.h"

namespace vcl {

TFormatSettings FormatSettings;

namespace {

constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";

[[noreturn]] void raiseInvalidFloat(std::string_view text)
{
    std::string message = kInvalidFloat;
    message.replace(message.find("%s"), 2, text);
    throw EConvertError(message);
}

bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Checks the library's float syntax and gives the text with '.' as its decimal point.
bool normaliseFloatText(std::string_view text, std::string& out)
{
    std::string_view s = trimBlanks(text);
    out.clear();
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') out += s[i++], ++digits;
    if (i < s.size() && s[i] == FormatSettings.DecimalSeparator) {
        out += '.';
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') out += s[i++], ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        out += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
        size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') out += s[i++], ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == s.size();
}

// A decimal form of a double: value = 0.d1d2d3... x 10^exponent, digits without trailing
// zeros; zero has no digits.
struct DecimalForm {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

DecimalForm toDecimal(double value)
{
    DecimalForm d;
    d.negative = std::signbit(value);
    value = std::fabs(value);
    if (value == 0) return d;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16e", value);  // 17 significant digits: d.dddde+XX
    const char* p = buf;
    d.digits += *p++;
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') d.digits += *p++;
    if (*p == 'e') d.exponent = std::atoi(p + 1) + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Keeps count leading digits, rounding half away from zero on the decimal digits.
void roundDigits(DecimalForm& d, int count)
{
    if (count < 0 || d.digits.empty()) {
        d.digits.clear();
        d.exponent = 0;
        return;
    }
    if (static_cast<size_t>(count) >= d.digits.size()) return;
    const bool up = d.digits[static_cast<size_t>(count)] >= '5';
    d.digits.resize(static_cast<size_t>(count));
    if (up) {
        int i = count - 1;
        while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') d.digits[static_cast<size_t>(i--)] = '0';
        if (i >= 0) {
            ++d.digits[static_cast<size_t>(i)];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.exponent = 0;
}

char digitAt(const DecimalForm& d, int index)
{
    return index >= 0 && static_cast<size_t>(index) < d.digits.size() ? d.digits[static_cast<size_t>(index)] : '0';
}

std::string integerPart(const DecimalForm& d)
{
    if (d.exponent <= 0) return "0";
    std::string s;
    for (int i = 0; i < d.exponent; ++i) s += digitAt(d, i);
    return s;
}

std::string fractionPart(const DecimalForm& d, int decimals)
{
    std::string s;
    for (int i = 0; i < decimals; ++i) s += digitAt(d, d.exponent + i);
    return s;
}

std::string groupThousands(const std::string& integer)
{
    std::string out;
    const size_t n = integer.size();
    for (size_t i = 0; i < n; ++i) {
        out += integer[i];
        const size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0 && FormatSettings.ThousandSeparator) out += FormatSettings.ThousandSeparator;
    }
    return out;
}

std::string exponentText(int exponent, bool alwaysSign, int minDigits)
{
    std::string s;
    if (exponent < 0) {
        s += '-';
        exponent = -exponent;
    } else if (alwaysSign) {
        s += '+';
    }
    std::string digits = std::to_string(exponent);
    while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
    return s + digits;
}

std::string generalText(DecimalForm d, int precision, int expDigits)
{
    roundDigits(d, precision);
    if (d.digits.empty()) return "0";
    std::string out = d.negative ? "-" : "";
    if (d.exponent > precision || d.exponent < -4) {
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += FormatSettings.DecimalSeparator;
            out.append(d.digits, 1, std::string::npos);
        }
        out += 'E';
        out += exponentText(d.exponent - 1, false, expDigits);
        return out;
    }
    out += integerPart(d);
    const int decimals = static_cast<int>(d.digits.size()) - d.exponent;
    if (decimals > 0) {
        out += FormatSettings.DecimalSeparator;
        out += fractionPart(d, decimals);
    }
    return out;
}

// Rounds to `decimals` places, limited to `precision` significant digits.
void roundFixed(DecimalForm& d, int precision, int decimals)
{
    int count = d.exponent + decimals;
    if (count > precision) count = precision;
    roundDigits(d, count);
}

}  // namespace

Currency Currency::FromDouble(double value)
{
    const double scaled = std::nearbyint(value * static_cast<double>(Scale));
    if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
        throw EConvertError("Floating point overflow");
    return Currency{static_cast<int64_t>(scaled)};
}

bool TryStrToFloat(std::string_view text, double& value)
{
    std::string normal;
    if (!normaliseFloatText(text, normal)) return false;
    const char* b = normal.data();
    if (*b == '+') ++b;
    auto [end, ec] = std::from_chars(b, normal.data() + normal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Underflow is zero; overflow is no valid value.
        if (std::fabs(value) > 1) return false;
        value = 0;
        return true;
    }
    return ec == std::errc() && end == normal.data() + normal.size() && std::isfinite(value);
}

double StrToFloat(std::string_view text)
{
    double value = 0;
    if (!TryStrToFloat(text, value)) raiseInvalidFloat(text);
    return value;
}

double StrToFloatDef(std::string_view text, double fallback)
{
    double value = 0;
    return TryStrToFloat(text, value) ? value : fallback;
}

bool TryStrToCurr(std::string_view text, Currency& value)
{
    std::string normal;
    if (!normaliseFloatText(text, normal)) return false;
    size_t i = 0;
    bool negative = false;
    if (normal[i] == '+' || normal[i] == '-') negative = normal[i++] == '-';
    __int128 mantissa = 0;
    int scale = 0;  // digits after the point that went into the mantissa
    bool afterPoint = false;
    int dropped = 0;  // integer digits that did not fit; the value is out of range then
    for (; i < normal.size() && normal[i] != 'e'; ++i) {
        const char c = normal[i];
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (mantissa < (static_cast<__int128>(1) << 100)) {
            mantissa = mantissa * 10 + (c - '0');
            if (afterPoint) ++scale;
        } else if (!afterPoint) {
            ++dropped;
        }
    }
    int exponent = 0;
    if (i < normal.size()) {
        int32_t e = 0;
        if (!TryStrToInt(std::string_view(normal).substr(i + 1), e) || e > 100 || e < -100) return false;
        exponent = e;
    }
    // value = mantissa * 10^(dropped + exponent - scale); we want value * 10^4.
    int shift = dropped + exponent - scale + 4;
    if (shift > 0) {
        for (int k = 0; k < shift; ++k) {
            mantissa *= 10;
            if (mantissa > static_cast<__int128>(std::numeric_limits<int64_t>::max()) + 1) return false;
        }
    } else if (shift < 0) {
        __int128 divisor = 1;
        for (int k = 0; k < -shift && k < 38; ++k) divisor *= 10;
        if (-shift >= 38) {
            mantissa = 0;
        } else {
            const __int128 rem = mantissa % divisor;
            mantissa /= divisor;
            if (rem * 2 >= divisor) ++mantissa;
        }
    }
    if (negative) mantissa = -mantissa;
    if (mantissa > std::numeric_limits<int64_t>::max() || mantissa < std::numeric_limits<int64_t>::min()) return false;
    value.Val = static_cast<int64_t>(mantissa);
    return true;
}

Currency StrToCurr(std::string_view text)
{
    Currency value;
    if (!TryStrToCurr(text, value)) raiseInvalidFloat(text);
    return value;
}

std::string FloatToStr(double value) { return FloatToStrF(value, ffGeneral, 15, 0); }

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits)
{
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    DecimalForm d = toDecimal(value);
    switch (format) {
    case ffGeneral:
        return generalText(d, precision, digits < 0 ? 0 : (digits > 4 ? 4 : digits));
    case ffExponent: {
        roundDigits(d, precision);
        std::string out = d.negative && !d.digits.empty() ? "-" : "";
        out += digitAt(d, 0);
        if (precision > 1) {
            out += FormatSettings.DecimalSeparator;
            for (int i = 1; i < precision; ++i) out += digitAt(d, i);
        }
        out += 'E';
        out += exponentText(d.digits.empty() ? 0 : d.exponent - 1, true, digits < 0 ? 0 : (digits > 4 ? 4 : digits));
        return out;
    }
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
        if (d.exponent > precision) return generalText(d, precision, 0);
        if (digits < 0) digits = 0;
        if (digits > 18) digits = 18;
        roundFixed(d, precision, digits);
        std::string number = integerPart(d);
        if (format != ffFixed) number = groupThousands(number);
        if (digits > 0) {
            number += FormatSettings.DecimalSeparator;
            number += fractionPart(d, digits);
        }
        const bool negative = d.negative && !d.digits.empty();
        if (format == ffCurrency) return FormatSettings.CurrencyString + (negative ? "-" : "") + number;
        return (negative ? "-" : "") + number;
    }
    }
    return generalText(d, precision, 0);
}

std::string CurrToStr(Currency value)
{
    const bool negative = value.Val < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value.Val) : static_cast<uint64_t>(value.Val);
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 10000);
    uint64_t frac = magnitude % 10000;
    if (frac != 0) {
        std::string f = std::to_string(frac);
        while (f.size() < 4) f.insert(f.begin(), '0');
        while (f.back() == '0') f.pop_back();
        out += FormatSettings.DecimalSeparator;
        out += f;
    }
    return out;
}

std::string BoolToStr(bool value, bool useBoolStrs)
{
    if (useBoolStrs) return value ? "True" : "False";
    return value ? "-1" : "0";
}

// ---- FormatFloat ---------------------------------------------------------------------------

namespace {

std::vector<std::string_view> splitSections(std::string_view format)
{
    std::vector<std::string_view> sections;
    size_t start = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (IsFormatQuote(format[i])) {
            i = FormatQuoteEnd(format, i);
        } else if (format[i] == ';' && sections.size() < 2) {
            sections.push_back(format.substr(start, i - start));
            start = i + 1;
        }
    }
    sections.push_back(format.substr(start));
    return sections;
}

struct SectionInfo {
    bool hasPoint = false;
    bool thousands = false;
    int integerPlaces = 0;   // '0' and '#' before the point
    int integerZeros = 0;    // places from the first '0' before the point up to the point
    int decimalPlaces = 0;   // '0' and '#' after the point
    int decimalZeros = 0;    // places after the point up to the last '0'
    bool scientific = false;
    bool expAlwaysSign = false;
    int expDigits = 0;
    bool anyPlace = false;
};

SectionInfo analyseSection(std::string_view s)
{
    SectionInfo info;
    int firstZeroBefore = -1;
    int placeIndexBefore = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (IsFormatQuote(c)) {
            i = FormatQuoteEnd(s, i);
            continue;
        }
        if (info.scientific) continue;
        if (c == '0' || c == '#') {
            info.anyPlace = true;
            if (!info.hasPoint) {
                if (c == '0' && firstZeroBefore < 0) firstZeroBefore = placeIndexBefore;
                ++placeIndexBefore;
                ++info.integerPlaces;
            } else {
                ++info.decimalPlaces;
                if (c == '0') info.decimalZeros = info.decimalPlaces;
            }
        } else if (c == '.') {
            if (!info.hasPoint) info.hasPoint = true;
        } else if (c == ',') {
            info.thousands = true;
        } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
            info.scientific = true;
            info.expAlwaysSign = s[i + 1] == '+';
            size_t j = i + 2;
            while (j < s.size() && s[j] == '0') ++j, ++info.expDigits;
        }
    }
    if (firstZeroBefore >= 0) info.integerZeros = info.integerPlaces - firstZeroBefore;
    return info;
}

std::string formatSection(std::string_view section, double value, bool withSign)
{
    const SectionInfo info = analyseSection(section);
    DecimalForm d = toDecimal(value);
    std::string integer, fraction, exponent;
    bool nonZero = false;
    if (info.anyPlace) {
        if (info.scientific) {
            const int intPlaces = info.integerPlaces > 0 ? info.integerPlaces : 1;
            roundDigits(d, intPlaces + info.decimalPlaces);
            nonZero = !d.digits.empty();
            const int exp = nonZero ? d.exponent - intPlaces : 0;
            for (int i = 0; i < intPlaces; ++i) integer += digitAt(d, i);
            for (int i = 0; i < info.decimalPlaces; ++i) fraction += digitAt(d, intPlaces + i);
            while (static_cast<int>(fraction.size()) > info.decimalZeros && !fraction.empty() && fraction.back() == '0')
                fraction.pop_back();
            exponent = "E" + exponentText(exp, info.expAlwaysSign, info.expDigits);
        } else {
            roundDigits(d, d.exponent + info.decimalPlaces);
            nonZero = !d.digits.empty();
            integer = d.exponent > 0 ? integerPart(d) : "";
            while (static_cast<int>(integer.size()) < info.integerZeros) integer.insert(integer.begin(), '0');
            fraction = fractionPart(d, info.decimalPlaces);
            while (static_cast<int>(fraction.size()) > info.decimalZeros && !fraction.empty() && fraction.back() == '0')
                fraction.pop_back();
            if (info.thousands) integer = groupThousands(integer);
        }
    }
    std::string out;
    if (withSign && d.negative && nonZero) out += '-';
    // Literals before the first place, the number, then the literals after the last place.
    bool numberWritten = false;
    bool inNumber = false;
    for (size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (IsFormatQuote(c)) {
            const size_t end = FormatQuoteEnd(section, i);
            out.append(section.substr(i + 1, end - i - 1));
            i = end;
            continue;
        }
        const bool place = c == '0' || c == '#' || c == '.' || c == ',';
        if (info.anyPlace && place) {
            if (!numberWritten) {
                out += integer;
                if (!fraction.empty()) {
                    out += FormatSettings.DecimalSeparator;
                    out += fraction;
                }
                numberWritten = true;
                inNumber = true;
            }
            continue;
        }
        if (inNumber && info.scientific && (c == 'E' || c == 'e') && i + 1 < section.size() &&
            (section[i + 1] == '+' || section[i + 1] == '-')) {
            out += exponent;
            i += 2;
            while (i < section.size() && section[i] == '0') ++i;
            --i;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string FormatFloat(std::string_view format, double value)
{
    if (format.empty()) return FloatToStr(value);
    const auto sections = splitSections(format);
    std::string_view section = sections[0];
    bool withSign = true;
    if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
        section = sections[1];
        withSign = false;
    } else if (value == 0 && sections.size() >= 3 && !sections[2].empty()) {
        section = sections[2];
    }
    return formatSection(section, value, withSign);
}

}  // namespace vcl
