#include "platform/core/DateUtils.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/core/FloatUtils.h"
#include "platform/core/FormatQuotes.h"
#include "platform/core/SysUtils.h"

namespace vcl {

namespace {

constexpr const char* kInvalidDate = "'%s' is not a valid date";
constexpr const char* kInvalidTime = "'%s' is not a valid time";
constexpr const char* kInvalidDateTime = "'%s' is not a valid date and time";
constexpr const char* kDateEncodeError = "Invalid argument to date encode";
constexpr const char* kTimeEncodeError = "Invalid argument to time encode";

const char* const kShortMonthNames[12] = {"一月", "二月", "三月", "四月", "五月", "六月",
                                          "七月", "八月", "九月", "十月", "十一月", "十二月"};
const char* const kShortDayNames[7] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
const char* const kLongDayNames[7] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};

// Days since 1899-12-30 is days since 1970-01-01 plus this.
constexpr int64_t kUnixEpochOffset = 25569;

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Splits a value into whole days (toward zero, as the library does for dates before 1900)
// and milliseconds of the day.
void splitValue(double value, int64_t& days, int64_t& msecs)
{
    double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    days = static_cast<int64_t>(whole);
    msecs = std::llround(frac * MSecsPerDay);
    if (msecs >= static_cast<int64_t>(MSecsPerDay)) {
        msecs -= static_cast<int64_t>(MSecsPerDay);
        days += value < 0 ? -1 : 1;
    }
}

std::string fmt(const char* pattern, std::string_view text)
{
    std::string message = pattern;
    message.replace(message.find("%s"), 2, text);
    return message;
}

std::string pad(int value, int width)
{
    std::string s = std::to_string(value);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return s;
}

bool startsWithNoCase(std::string_view s, size_t at, std::string_view what)
{
    return s.size() - at >= what.size() && SameText(s.substr(at, what.size()), what);
}

bool usesTwelveHours(std::string_view format)
{
    for (size_t i = 0; i < format.size(); ++i) {
        if (IsFormatQuote(format[i])) {
            i = FormatQuoteEnd(format, i);
            continue;
        }
        if (startsWithNoCase(format, i, "am/pm") || startsWithNoCase(format, i, "a/p") ||
            startsWithNoCase(format, i, "ampm"))
            return true;
    }
    return false;
}

void appendFormatted(std::string& out, std::string_view format, TDateTime value, int depth)
{
    if (depth > 2) return;
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    const bool twelve = usesTwelveHours(format);
    bool afterHour = false;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (IsFormatQuote(c)) {
            const size_t end = FormatQuoteEnd(format, i);
            out.append(format.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        size_t run = 1;
        while (i + run < format.size() && (format[i + run] == c || format[i + run] == (lower - 'a' + 'A') ||
                                           format[i + run] == lower))
            ++run;
        switch (lower) {
        case 'c':
            appendFormatted(out, FormatSettings.ShortDateFormat, value, depth + 1);
            if (hour || minute || second || msec) {
                out += ' ';
                appendFormatted(out, FormatSettings.LongTimeFormat, value, depth + 1);
            }
            i += 1;
            afterHour = false;
            continue;
        case 'd':
            if (run > 6) run = 6;
            if (run == 1)
                out += std::to_string(day);
            else if (run == 2)
                out += pad(day, 2);
            else if (run == 3)
                out += kShortDayNames[DayOfWeek(value) - 1];
            else if (run == 4)
                out += kLongDayNames[DayOfWeek(value) - 1];
            else if (run == 5)
                appendFormatted(out, FormatSettings.ShortDateFormat, value, depth + 1);
            else
                appendFormatted(out, FormatSettings.LongDateFormat, value, depth + 1);
            i += run;
            afterHour = false;
            continue;
        case 'm':
            if (afterHour && run <= 2) {
                out += run == 1 ? std::to_string(minute) : pad(minute, 2);
            } else {
                if (run > 4) run = 4;
                if (run == 1)
                    out += std::to_string(month);
                else if (run == 2)
                    out += pad(month, 2);
                else
                    out += kShortMonthNames[month - 1];
            }
            i += run;
            afterHour = false;
            continue;
        case 'y':
            out += run <= 2 ? pad(year % 100, 2) : pad(year, 4);
            i += run;
            afterHour = false;
            continue;
        case 'h': {
            if (run > 2) run = 2;
            int h = hour;
            if (twelve) {
                h = hour % 12;
                if (h == 0) h = 12;
            }
            out += run == 1 ? std::to_string(h) : pad(h, 2);
            i += run;
            afterHour = true;
            continue;
        }
        case 'n':
            if (run > 2) run = 2;
            out += run == 1 ? std::to_string(minute) : pad(minute, 2);
            i += run;
            afterHour = false;
            continue;
        case 's':
            if (run > 2) run = 2;
            out += run == 1 ? std::to_string(second) : pad(second, 2);
            i += run;
            afterHour = false;
            continue;
        case 'z':
            if (run >= 3) {
                out += pad(msec, 3);
                i += 3;
            } else {
                out += std::to_string(msec);
                i += 1;
            }
            afterHour = false;
            continue;
        case 't':
            if (run >= 2) {
                appendFormatted(out, FormatSettings.LongTimeFormat, value, depth + 1);
                i += 2;
            } else {
                appendFormatted(out, FormatSettings.ShortTimeFormat, value, depth + 1);
                i += 1;
            }
            afterHour = false;
            continue;
        case 'a':
            if (startsWithNoCase(format, i, "am/pm")) {
                out += hour < 12 ? format.substr(i, 2) : format.substr(i + 3, 2);
                i += 5;
            } else if (startsWithNoCase(format, i, "a/p")) {
                out += hour < 12 ? format.substr(i, 1) : format.substr(i + 2, 1);
                i += 3;
            } else if (startsWithNoCase(format, i, "ampm")) {
                out += hour < 12 ? FormatSettings.TimeAMString : FormatSettings.TimePMString;
                i += 4;
            } else {
                out += c;
                i += 1;
            }
            continue;
        case '/':
            out += FormatSettings.DateSeparator;
            i += 1;
            continue;
        case ':':
            out += FormatSettings.TimeSeparator;
            i += 1;
            continue;
        default:
            out += c;
            i += 1;
            continue;
        }
    }
}

// ---- parsing -------------------------------------------------------------------------------

struct Scanner {
    std::string_view s;
    size_t pos = 0;

    void skipBlanks()
    {
        while (pos < s.size() && static_cast<unsigned char>(s[pos]) <= ' ') ++pos;
    }
    bool atEnd()
    {
        skipBlanks();
        return pos >= s.size();
    }
    bool number(int& value, int& digits)
    {
        skipBlanks();
        value = 0;
        digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 9) {
            value = value * 10 + (s[pos] - '0');
            ++pos;
            ++digits;
        }
        return digits > 0;
    }
    bool dateSeparator()
    {
        skipBlanks();
        if (pos < s.size() && (s[pos] == '-' || s[pos] == '/' || s[pos] == '.' || s[pos] == FormatSettings.DateSeparator)) {
            ++pos;
            return true;
        }
        return false;
    }
    bool character(char c)
    {
        skipBlanks();
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
};

// The order of the year, month and day in the short date format: "ymd", "dmy", "mdy".
std::string dateOrder()
{
    std::string order;
    for (char c : FormatSettings.ShortDateFormat) {
        const char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if ((l == 'y' || l == 'm' || l == 'd') && order.find(l) == std::string::npos) order += l;
    }
    return order.size() == 3 ? order : "ymd";
}

bool scanDate(Scanner& sc, TDateTime& value)
{
    int n[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    if (!sc.number(n[0], digits[0]) || !sc.dateSeparator() || !sc.number(n[1], digits[1])) return false;
    int count = 2;
    const size_t save = sc.pos;
    if (sc.dateSeparator()) {
        if (!sc.number(n[2], digits[2])) return false;
        count = 3;
    } else {
        sc.pos = save;
    }
    const std::string order = dateOrder();
    int year = 0, month = 0, day = 0;
    int yearDigits = 4;
    if (count == 3) {
        for (int k = 0; k < 3; ++k) {
            if (order[static_cast<size_t>(k)] == 'y') year = n[k], yearDigits = digits[k];
            if (order[static_cast<size_t>(k)] == 'm') month = n[k];
            if (order[static_cast<size_t>(k)] == 'd') day = n[k];
        }
    } else {
        // Without a year: month and day in the format's order, in the current year.
        const bool monthFirst = order.find('m') < order.find('d');
        month = monthFirst ? n[0] : n[1];
        day = monthFirst ? n[1] : n[0];
        int cy, cm, cd;
        DecodeDate(Date(), cy, cm, cd);
        year = cy;
    }
    if (yearDigits <= 2) year += year < 50 ? 2000 : 1900;
    return TryEncodeDate(year, month, day, value);
}

bool scanTime(Scanner& sc, TDateTime& value)
{
    int hour = 0, minute = 0, second = 0, msec = 0, digits = 0;
    if (!sc.number(hour, digits)) return false;
    if (!sc.character(FormatSettings.TimeSeparator) && !sc.character(':')) return false;
    if (!sc.number(minute, digits)) return false;
    size_t save = sc.pos;
    if (sc.character(FormatSettings.TimeSeparator) || sc.character(':')) {
        if (!sc.number(second, digits)) return false;
        save = sc.pos;
        if (sc.character('.') || sc.character(FormatSettings.DecimalSeparator)) {
            int msDigits = 0;
            if (!sc.number(msec, msDigits)) return false;
            while (msDigits < 3) msec *= 10, ++msDigits;
            while (msDigits > 3) msec /= 10, --msDigits;
        } else {
            sc.pos = save;
        }
    } else {
        sc.pos = save;
    }
    sc.skipBlanks();
    const std::string_view rest = sc.s.substr(sc.pos);
    auto marker = [&](std::string_view m) {
        if (!m.empty() && rest.size() >= m.size() && SameText(rest.substr(0, m.size()), m)) {
            sc.pos += m.size();
            return true;
        }
        return false;
    };
    if (marker("AM") || marker(FormatSettings.TimeAMString)) {
        if (hour > 12) return false;
        if (hour == 12) hour = 0;
    } else if (marker("PM") || marker(FormatSettings.TimePMString)) {
        if (hour > 12) return false;
        if (hour < 12) hour += 12;
    }
    return TryEncodeTime(hour, minute, second, msec, value);
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    int limit = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > limit) return false;
    value = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                                kUnixEpochOffset);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    value = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime value;
    if (!TryEncodeDate(year, month, day, value)) throw EConvertError(kDateEncodeError);
    return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    TDateTime value;
    if (!TryEncodeTime(hour, minute, second, msec, value)) throw EConvertError(kTimeEncodeError);
    return value;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec)
{
    int64_t days, ms;
    splitValue(value, days, ms);
    civilFromDays(days - kUnixEpochOffset, year, month, day);
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    int h, n, s, z;
    DecodeDateTime(value, year, month, day, h, n, s, z);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec)
{
    int y, m, d;
    DecodeDateTime(value, y, m, d, hour, minute, second, msec);
}

int DayOfWeek(TDateTime value)
{
    int64_t days, ms;
    splitValue(value, days, ms);
    // 1899-12-30 was a Saturday.
    int64_t k = (days + 6) % 7;
    if (k < 0) k += 7;
    return static_cast<int>(k) + 1;
}

TDateTime Now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    TDateTime date = EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    TDateTime time = EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms));
    return date.Val + time.Val;
}

TDateTime Date() { return std::trunc(Now().Val); }

TDateTime Time()
{
    const double now = Now().Val;
    return now - std::trunc(now);
}

std::string FormatDateTime(std::string_view format, TDateTime value)
{
    std::string out;
    appendFormatted(out, format.empty() ? std::string_view("c") : format, value, 0);
    return out;
}

std::string DateToStr(TDateTime value) { return FormatDateTime(FormatSettings.ShortDateFormat, value); }
std::string TimeToStr(TDateTime value) { return FormatDateTime(FormatSettings.LongTimeFormat, value); }
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

std::string SqlDateTimeText(TDateTime value)
{
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    char text[32];
    if (msec != 0)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second,
                      msec);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

bool TryStrToDate(std::string_view text, TDateTime& value)
{
    Scanner sc{text};
    return scanDate(sc, value) && sc.atEnd();
}

bool TryStrToTime(std::string_view text, TDateTime& value)
{
    Scanner sc{text};
    return scanTime(sc, value) && sc.atEnd();
}

bool TryStrToDateTime(std::string_view text, TDateTime& value)
{
    Scanner sc{text};
    TDateTime date, time;
    if (scanDate(sc, date)) {
        if (sc.atEnd()) {
            value = date;
            return true;
        }
        if (!scanTime(sc, time) || !sc.atEnd()) return false;
        value = date.Val >= 0 ? date.Val + time.Val : date.Val - time.Val;
        return true;
    }
    return TryStrToTime(text, value);
}

TDateTime StrToDate(std::string_view text)
{
    TDateTime value;
    if (!TryStrToDate(text, value)) throw EConvertError(fmt(kInvalidDate, text));
    return value;
}

TDateTime StrToTime(std::string_view text)
{
    TDateTime value;
    if (!TryStrToTime(text, value)) throw EConvertError(fmt(kInvalidTime, text));
    return value;
}

TDateTime StrToDateTime(std::string_view text)
{
    TDateTime value;
    if (!TryStrToDateTime(text, value)) throw EConvertError(fmt(kInvalidDateTime, text));
    return value;
}

}  // namespace vcl
