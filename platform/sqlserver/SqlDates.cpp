/*
 * Turns SQL Server datetime and smalldatetime values to and from text, numbers and SQLite values,
 * and supplies the date functions that SQL statements call. A value is a count of days since
 * 1900-01-01 plus ticks of 1/300 second within the day, and arithmetic is done on the two joined
 * into one total. Text goes through a strict match of the stored form or, failing that, through a
 * tokenizer and a reader of the looser forms; the result is then rounded and range-checked for its
 * kind. The SQL functions fetch their arguments through shared helpers that throw on bad input,
 * and a wrapper turns those exceptions into SQLite errors. RegisterFunctions must have run on a
 * connection before ConvertStoredColumn, whose UPDATE calls one of the registered functions.
 */
#include "platform/sqlserver/SqlDates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {

namespace texts {

std::string DateOutOfRange(std::string_view from, std::string_view to)
{
    return "The conversion of a " + std::string(from) + " data type to a " + std::string(to) +
           " data type resulted in an out-of-range value.";
}

std::string DateArithmeticOverflow(std::string_view to)
{
    return "Arithmetic overflow error converting expression to data type " + std::string(to) + ".";
}

std::string DateAddOverflow(std::string_view to) { return "Adding a value to a '" + std::string(to) + "' column caused an overflow."; }

std::string NotADatePart(std::string_view part, std::string_view function)
{
    return "'" + std::string(part) + "' is not a recognized " + std::string(function) + " option.";
}

std::string DatePartNotSupported(std::string_view part, std::string_view function, std::string_view type)
{
    return "The datepart " + std::string(part) + " is not supported by date function " + std::string(function) +
           " for data type " + std::string(type) + ".";
}

std::string NotADateStyle(int style)
{
    return std::to_string(style) + " is not a valid style number when converting from datetime to a character string.";
}

// Raised for the style numbers StyleText lists but does not write. The styles named in the text
// repeat StyleText's cases, so a style added there has to be added here too.
std::string DateStyleNotServed(int style)
{
    return "The local server does not write dates in style " + std::to_string(style) +
           "; it writes styles 0-14, 20, 21, 23, 100-114, 120, 121 and 126.";
}

}  // namespace texts

namespace dates {

namespace {

constexpr int64_t kTicksPerMinute = kTicksPerSecond * 60;
constexpr int64_t kTicksPerHour = kTicksPerMinute * 60;
// datetime: 1753-01-01 to 9999-12-31; smalldatetime: 1900-01-01 to 2079-06-06.
constexpr int64_t kMinDays = -53690;
constexpr int64_t kMaxDays = 2958463;
// The lower bound of smalldatetime is day 0, which inRange writes out directly.
constexpr int64_t kSmallMaxDays = 65535;

// Division that rounds down instead of toward zero, which days before 1900 need because their
// counts are negative. floorDiv(-1, 7) is -1: plain division gives 0, and the remainder with
// differing signs takes one more off.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
constexpr int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // The year is counted from March, so that a leap day falls at its very end; January and
    // February belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day within the March-based year, from 0. The 153 / 5 term yields the lengths of the
    // months in their 31, 30, 31, 30, 31 pattern: March starts at 2 / 5 = 0, April at 155 / 5 =
    // 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years are 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

// This is -25567; subtracting it moves a count from 1970 to 1900, the epoch of the values here.
constexpr int64_t kDay1900 = daysFromCivil(1900, 1, 1);
// These checks tie the range constants to the calendar arithmetic, so a mistake in either one
// stops the build.
static_assert(daysFromCivil(1753, 1, 1) - kDay1900 == kMinDays);
static_assert(daysFromCivil(9999, 12, 31) - kDay1900 == kMaxDays);
static_assert(daysFromCivil(2079, 6, 6) - kDay1900 == kSmallMaxDays);

struct TCivil {
    int year, month, day;
};

// The inverse of dayOf: shifts the count to 0000-03-01, then peels off the 400-year era, the year,
// the month and the day. It works for negative days too.
TCivil civilOf(int64_t days)
{
    int64_t z = days + kDay1900 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days are taken out before dividing by 365. On the last day of an era, 146096, this
    // is (146096 - 100 + 4 - 1) / 365 = 399, where 146096 / 365 alone would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    TCivil c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March as 0, so 10 and 11 are January and February, which the next line
    // puts back into the following calendar year.
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2));
    return c;
}

int64_t dayOf(int64_t y, int64_t m, int64_t d) { return daysFromCivil(y, m, d) - kDay1900; }

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; the readers test the month before they call this.
int daysInMonth(int64_t y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool inRange(int64_t days, TKind kind)
{
    return kind == TKind::DateTime ? days >= kMinDays && days <= kMaxDays : days >= 0 && days <= kSmallMaxDays;
}

// A total of ticks as kind (smalldatetime rounds to the minute, 30 s up), or false past its range.
bool fromTotal(int64_t total, TKind kind, TDate& out)
{
    // Half a minute is added before rounding down, so 12:29:30 becomes 12:30. 23:59:30 becomes
    // midnight of the next day, which is why the range is checked only after the rounding. out
    // stays untouched when the result is false.
    if (kind == TKind::SmallDateTime) total = floorDiv(total + kTicksPerMinute / 2, kTicksPerMinute) * kTicksPerMinute;
    const TDate d = TDate::OfTotal(total);
    if (!inRange(d.days, kind)) return false;
    out = d;
    return true;
}

// Ticks of the milliseconds of a second, as SQL Server rounds them: .xx0 and .xx1 down, .xx2
// to .xx4 to 3, .xx5 to .xx8 to 7, .xx9 up (300 for .999: the next second).
int64_t ticksOfMilliseconds(int64_t ms) { return (3 * ms + 5) / 10; }
// The milliseconds SQL Server shows for ticks within a second (0..299): .000, .003, .007, .010...
int millisecondsOfTicks(int64_t ticks) { return static_cast<int>((ticks * 10 + 1) / 3); }

struct TClock {
    int hour, minute, second, millisecond;
};

// ticks must lie within one day and not be negative, as TDate::OfTotal leaves them. The last tick,
// 25919999, gives 86399 seconds and 299 ticks over, shown as 23:59:59.997.
TClock clockOf(int64_t ticks)
{
    const int64_t seconds = ticks / kTicksPerSecond;
    return TClock{static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  millisecondsOfTicks(ticks % kTicksPerSecond)};
}

// Milliseconds since 1900-01-01 as the stored form shows them.
int64_t shownMilliseconds(TDate d)
{
    return d.days * 86400000 + d.ticks / kTicksPerSecond * 1000 + millisecondsOfTicks(d.ticks % kTicksPerSecond);
}

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without regard to case for ASCII letters alone, so the outcome does not depend on the
// process's locale.
bool sameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (lower(a[k]) != lower(b[k])) return false;
    return true;
}

// 1..12 for a month's English name or its first three letters; 0 for any other word.
int monthOf(std::string_view word)
{
    for (int m = 0; m < 12; ++m) {
        const std::string_view name = kMonthNames[m];
        // Only the full name or exactly three letters match: 'Sep' is 9, while 'Sept' gives 0.
        if (sameWord(word, name) || sameWord(word, name.substr(0, 3))) return m + 1;
    }
    return 0;
}

// ---- the reader --------------------------------------------------------------------------------

struct TToken {
    enum TKind : uint8_t { Number, Word, Punct, Blank } kind;
    // A view into the text passed to tokenize, which has to outlive the tokens.
    std::string_view text;
    int64_t value = 0;  // Number
};

// The text in numbers, words, the punctuation the forms use and runs of blanks; false for any
// other character or a number of more than nine digits.
bool tokenize(std::string_view s, std::vector<TToken>& out)
{
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            int64_t value = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                // A tenth digit fails the whole text, so value stays below 1000000000 and cannot
                // overflow.
                if (i - start == 9) return false;  // read no further than a number can be
                value = value * 10 + (s[i++] - '0');
            }
            out.push_back(TToken{TToken::Number, s.substr(start, i - start), value});
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
            out.push_back(TToken{TToken::Word, s.substr(start, i - start)});
        } else if (c == ' ') {
            while (i < s.size() && s[i] == ' ') ++i;
            // A run of blanks becomes one token, and skipBlank relies on this when it takes a
            // single step.
            out.push_back(TToken{TToken::Blank, s.substr(start, i - start)});
        } else if (c == '/' || c == '-' || c == '.' || c == ':' || c == ',') {
            ++i;
            out.push_back(TToken{TToken::Punct, s.substr(start, 1)});
        } else {
            return false;
        }
    }
    return true;
}

// Reads a date, a time or both from tokens with one cursor, k_. The parsing methods move it past
// what they have read when they succeed; when one fails the whole read ends as Unreadable, so
// nothing restores the cursor. The tests such as is, punct and startsTime look ahead without
// moving it and accept positions past the end.
class TReader {
public:
    explicit TReader(std::vector<TToken> tokens) : t_(std::move(tokens)) {}

    // The date's fields and the time's ticks; Unreadable or OutOfRange as Read says.
    TRead read(int64_t& days, int64_t& ticks)
    {
        skipBlank();
        if (end()) {
            days = ticks = 0;  // '' is 1900-01-01
            return TRead::Ok;
        }
        // These defaults stand for what the text leaves out: a time alone falls on 1900-01-01, and
        // a year alone means 1 January.
        int64_t y = 1900, m = 1, d = 1;
        ticks = 0;
        // A time is tried first because a date may begin with a one or two digit number as well;
        // what follows the number tells them apart.
        if (startsTime()) {
            if (!time(ticks)) return TRead::Unreadable;
        } else {
            bool iso = false;
            if (!date(y, m, d, iso)) return TRead::Unreadable;
            if (iso) {
                // 'T' then hh:mi:ss[.fff], each field of two digits.
                if (!isoTime(ticks)) return TRead::Unreadable;
            } else if (!end()) {
                // A time must be set off from its date by a blank, so '3/4/2026x' and
                // '3/4/202610:30' are refused. A blank with nothing after it is accepted.
                if (!is(TToken::Blank)) return TRead::Unreadable;
                skipBlank();
                if (!end() && !time(ticks)) return TRead::Unreadable;
            }
        }
        skipBlank();
        if (!end()) return TRead::Unreadable;
        // Text whose shape is right but whose day does not exist, such as '2/30/2026', is
        // OutOfRange, not Unreadable; hours, minutes and seconds past their limits were already
        // Unreadable in time and isoTime. The month is tested first because daysInMonth indexes by
        // it. Whether the year suits the kind is left to the caller.
        if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, static_cast<int>(m))) return TRead::OutOfRange;
        days = dayOf(y, m, d);
        return TRead::Ok;
    }

private:
    bool end() const { return k_ >= t_.size(); }
    bool is(TToken::TKind kind, size_t at) const { return at < t_.size() && t_[at].kind == kind; }
    bool is(TToken::TKind kind) const { return is(kind, k_); }
    bool punct(char c, size_t at) const { return is(TToken::Punct, at) && t_[at].text[0] == c; }
    bool punct(char c) const { return punct(c, k_); }
    // Does no bounds check, so the token at this position must first have been confirmed with
    // is().
    size_t length(size_t at) const { return t_[at].text.size(); }
    void skipBlank()
    {
        if (is(TToken::Blank)) ++k_;
    }
    bool meridian(size_t at) const
    {
        return is(TToken::Word, at) && (sameWord(t_[at].text, "AM") || sameWord(t_[at].text, "PM"));
    }
    // A time starts here: a number of one or two digits followed by ':' or by AM or PM.
    bool startsTime() const
    {
        // Three digits or more cannot be an hour, which leaves '2026 PM' to the date forms, where
        // it fails.
        if (!is(TToken::Number) || length(k_) > 2) return false;
        return punct(':', k_ + 1) || meridian(k_ + 1) || (is(TToken::Blank, k_ + 1) && meridian(k_ + 2));
    }

    // Two-digit years span 1950 to 2049: 49 is 2049 and 50 is 1950.
    static int64_t century(int64_t yy) { return yy < 50 ? 2000 + yy : 1900 + yy; }

    // Chooses the form from the token after the first number: a '/', '-' or '.' means numericDate,
    // a blank or the end allows the forms in digits alone, and the rest goes to alphabeticDate.
    // Only the shape is judged here; read checks the month and day.
    bool date(int64_t& y, int64_t& m, int64_t& d, bool& iso)
    {
        if (is(TToken::Number) && is(TToken::Punct, k_ + 1) && !punct(',', k_ + 1) && !punct(':', k_ + 1))
            return numericDate(y, m, d, iso);
        if (is(TToken::Number) && (end(k_ + 1) || is(TToken::Blank, k_ + 1))) {
            const size_t n = length(k_);
            const int64_t v = t_[k_].value;
            // yyyymmdd and yymmdd; a year of four digits alone.
            if (n == 8) {
                // 20260304 splits into 2026, then 202603 % 100 = 3, then 4.
                y = v / 10000, m = v / 100 % 100, d = v % 100;
                ++k_;
                return true;
            }
            if (n == 6) {
                y = century(v / 10000), m = v / 100 % 100, d = v % 100;
                ++k_;
                return true;
            }
            // Four digits are a year alone only when nothing follows. With a blank after them they
            // go on to alphabeticDate, which '2026 Mar 4' needs.
            if (n == 4 && end(k_ + 1)) {
                y = v;
                ++k_;
                return true;
            }
        }
        return alphabeticDate(y, m, d);
    }

    bool end(size_t at) const { return at >= t_.size(); }

    // m/d/y with '/', '-' or '.' and a year of two or four digits, or y/m/d with a year of four.
    bool numericDate(int64_t& y, int64_t& m, int64_t& d, bool& iso)
    {
        // Both separators must be the same character, so '3/4-2026' is refused.
        const char sep = t_[k_ + 1].text[0];
        if (!is(TToken::Number, k_ + 2) || !punct(sep, k_ + 3) || !is(TToken::Number, k_ + 4)) return false;
        // The digit counts, not the values, decide the order of the fields: '2026/3/4' is year
        // first, '3/4/2026' and '3/4/26' are month first.
        const size_t a = length(k_), b = length(k_ + 2), c = length(k_ + 4);
        const int64_t va = t_[k_].value, vb = t_[k_ + 2].value, vc = t_[k_ + 4].value;
        if (a == 4 && b <= 2 && c <= 2) {
            y = va, m = vb, d = vc;
            // The ISO form needs dashes, two-digit month and day and a 'T' in either case. If one
            // of these is missing, the 'T' stays unread and read refuses it for want of a blank.
            // iso is not set in the other branch, so it has to come in false.
            iso = sep == '-' && b == 2 && c == 2 && is(TToken::Word, k_ + 5) && sameWord(t_[k_ + 5].text, "T");
        } else if (a <= 2 && b <= 2 && (c == 2 || c == 4)) {
            m = va, d = vb, y = c == 2 ? century(vc) : vc;
        } else {
            return false;
        }
        // Five tokens make up the date; the 'T' is the sixth and is consumed here, so that isoTime
        // starts at the hour.
        k_ += iso ? 6 : 5;
        return true;
    }

    // A month's name with a day and a year, or a year alone, in the orders SQL Server reads:
    // Mon [dd][,] yyyy, Mon dd[,] yy, Mon yyyy [dd], [dd] Mon[,] yyyy, dd Mon[,] yy,
    // dd [yy]yy Mon, [dd] yyyy Mon, yyyy Mon [dd], yyyy [dd] Mon: two numbers of one or two
    // digits are the day, then the year; a number of four digits is the year. Items are
    // separated by blanks; a comma may stand before the year.
    bool alphabeticDate(int64_t& y, int64_t& m, int64_t& d)
    {
        struct TItem {
            int month = 0;  // a month's name
            int64_t value = 0;
            size_t digits = 0;
            bool afterComma = false;
        };
        TItem items[3];
        size_t count = 0;
        while (count < 3 && !end()) {
            bool comma = false;
            if (count > 0) {
                // A separator: blanks, or a comma with blanks around it; the date ends before
                // the time or the end.
                const size_t at = k_;
                // Remembering the position before the separator matters below: when a time
                // follows, as in 'Mar 2026 10:30', the cursor goes back to the blank that read
                // expects between date and time.
                skipBlank();
                if (punct(',')) {
                    comma = true;
                    ++k_;
                    skipBlank();
                } else if (k_ == at) {
                    return false;
                }
                if (end() || startsTime()) {
                    // A comma promises another item, so 'Mar 4,' is refused.
                    if (comma) return false;
                    k_ = at;
                    break;
                }
            }
            TItem& item = items[count++];
            item.afterComma = comma;
            if (is(TToken::Word)) {
                item.month = monthOf(t_[k_].text);
                if (!item.month) return false;
            } else if (is(TToken::Number)) {
                item.digits = length(k_);
                item.value = t_[k_].value;
                // Three digits, or more than four, are neither a day nor a year in these forms.
                if (item.digits != 1 && item.digits != 2 && item.digits != 4) return false;
            } else {
                return false;
            }
            ++k_;
            // An item ends at a blank, a comma or the end: '4PM' and '4:30' are times, 'Mar4' no date.
            if (!end() && !is(TToken::Blank) && !punct(',')) return false;
        }
        // Keeps the numbers in the order they were written, which decides below which one is the
        // day.
        std::vector<const TItem*> numbers;
        int months = 0;
        for (size_t k = 0; k < count; ++k) {
            if (items[k].month) {
                m = items[k].month;
                ++months;
            } else {
                numbers.push_back(&items[k]);
            }
        }
        // Exactly one month name must be there; with at most three items this leaves one or two
        // numbers.
        if (months != 1 || numbers.empty()) return false;
        const TItem* year = nullptr;
        const TItem* day = nullptr;
        if (numbers.size() == 1) {
            // A single number has to be a year, so 'Mar 2026' is 1 March 2026, but 'Mar 04' is
            // refused because its number could be a day or a year.
            if (numbers[0]->digits != 4) return false;
            year = numbers[0];
        } else if (numbers[0]->digits == 4 && numbers[1]->digits <= 2) {
            year = numbers[0], day = numbers[1];
        } else if (numbers[0]->digits <= 2 && (numbers[1]->digits == 4 || numbers[1]->digits == 2)) {
            // '4 Mar 26' is day 4 of 2026. With '26 Mar 4' the second number has a single digit
            // and cannot be a year, so the text is refused.
            day = numbers[0], year = numbers[1];
        } else {
            return false;
        }
        // A comma stands only before the year.
        for (size_t k = 0; k < count; ++k)
            if (items[k].afterComma && &items[k] != year) return false;
        y = year->digits == 4 ? year->value : century(year->value);
        d = day ? day->value : 1;
        return true;
    }

    // h[h]:mi[:ss[.f[f[f]] | :mmm]] [AM|PM], or h[h] AM|PM.
    bool time(int64_t& ticks)
    {
        // On success ticks holds the time since midnight. It may reach a full day through the
        // rounding of milliseconds, so the caller adds it to the day's total instead of storing it
        // beside the day.
        if (!is(TToken::Number) || length(k_) > 2) return false;
        int64_t hour = t_[k_++].value, minute = 0, second = 0, ms = 0;
        // Set once a ':' has been read; without it, a number is a time only if AM or PM follows.
        bool clock = false;
        if (punct(':')) {
            clock = true;
            ++k_;
            if (!field(minute)) return false;
            if (punct(':')) {
                ++k_;
                if (!field(second)) return false;
                if (punct(':') || punct('.')) {
                    // After ':' the digits are a plain count of milliseconds and after '.' a
                    // decimal fraction: '10:30:15:5' has 5 ms, '10:30:15.5' has 500.
                    const bool thousandths = punct(':');
                    ++k_;
                    if (!is(TToken::Number) || length(k_) > 3) return false;
                    ms = t_[k_].value;
                    // After '.', a digit is tenths and two are hundredths.
                    if (!thousandths)
                        for (size_t n = length(k_); n < 3; ++n) ms *= 10;
                    ++k_;
                }
            }
        }
        const size_t before = k_;
        skipBlank();
        if (meridian(k_)) {
            const bool pm = sameWord(t_[k_].text, "PM");
            ++k_;
            if (hour < 1 || hour > 12) return false;
            // 12 AM becomes 0 and 12 PM becomes 12, since 12 % 12 drops to 0 before the half day
            // is added.
            hour = hour % 12 + (pm ? 12 : 0);
        } else {
            // No AM or PM came after the blank, so the blank is given back to the caller.
            k_ = before;
            if (!clock) return false;
        }
        if (hour > 23 || minute > 59 || second > 59) return false;
        // For 23:59:59.999 this is 86399 * 300 + 300 = 25920000, a whole day, which the total
        // later carries into the next date.
        ticks = ((hour * 60 + minute) * 60 + second) * kTicksPerSecond + ticksOfMilliseconds(ms);
        return true;
    }

    bool field(int64_t& value)
    {
        if (!is(TToken::Number) || length(k_) > 2) return false;
        value = t_[k_++].value;
        return true;
    }

    // After ISO's 'T': hh:mi:ss[.fff], two digits each.
    bool isoTime(int64_t& ticks)
    {
        // Unlike field, this demands exactly two digits, so '2026-03-04T9:30:00' is not accepted.
        auto two = [&](int64_t& v) {
            if (!is(TToken::Number) || length(k_) != 2) return false;
            v = t_[k_++].value;
            return true;
        };
        int64_t hour, minute, second, ms = 0;
        if (!two(hour) || !punct(':')) return false;
        ++k_;
        if (!two(minute) || !punct(':')) return false;
        ++k_;
        if (!two(second)) return false;
        if (punct('.')) {
            ++k_;
            if (!is(TToken::Number) || length(k_) > 3) return false;
            ms = t_[k_].value;
            // Fills the fraction up to three places: '.5' is 500 ms and '.25' is 250.
            for (size_t n = length(k_); n < 3; ++n) ms *= 10;
            ++k_;
        }
        if (hour > 23 || minute > 59 || second > 59) return false;
        ticks = ((hour * 60 + minute) * 60 + second) * kTicksPerSecond + ticksOfMilliseconds(ms);
        return true;
    }

    std::vector<TToken> t_;
    size_t k_ = 0;
};

// The stored form read at once: 'yyyy-mm-dd hh:mi:ss' or with '.mmm'.
bool readStored(std::string_view s, int64_t& days, int64_t& ticks)
{
    // The two lengths StoredText writes: without milliseconds and with them.
    if (s.size() != 19 && s.size() != 23) return false;
    // The shorter form is compared with the first 19 characters of the same pattern.
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
    for (size_t k = 0; k < s.size(); ++k) {
        const bool digit = s[k] >= '0' && s[k] <= '9';
        if (kShape[k] == 'd' ? !digit : s[k] != kShape[k]) return false;
    }
    auto at = [&](size_t k, size_t n) {
        int64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v * 10 + (s[k + i] - '0');
        return v;
    };
    const int64_t y = at(0, 4), m = at(5, 2), d = at(8, 2), h = at(11, 2), mi = at(14, 2), sec = at(17, 2);
    const int64_t ms = s.size() == 23 ? at(20, 3) : 0;
    // A well-shaped text with a day or time that does not exist also returns false, so the general
    // reader gets it and decides which error it is.
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, static_cast<int>(m)) || h > 23 || mi > 59 || sec > 59)
        return false;
    days = dayOf(y, m, d);
    ticks = ((h * 60 + mi) * 60 + sec) * kTicksPerSecond + ticksOfMilliseconds(ms);
    return true;
}

}  // namespace

// Rounds the day down so that ticks are never negative, even before 1900: a total of -1 is day -1
// with 25919999 ticks, the last tick of 1899-12-31.
TDate TDate::OfTotal(int64_t total)
{
    const int64_t days = floorDiv(total, kTicksPerDay);
    return TDate{days, total - days * kTicksPerDay};
}

bool KindOf(std::string_view word, TKind& kind)
{
    if (sameWord(word, "datetime")) kind = TKind::DateTime;
    else if (sameWord(word, "smalldatetime")) kind = TKind::SmallDateTime;
    else return false;
    return true;
}

// Reads the kind from a column's declared type, skipping leading blanks and cutting at the first
// blank or parenthesis, so 'DATETIME NOT NULL' is datetime.
bool KindOfDeclared(std::string_view declared, TKind& kind)
{
    while (!declared.empty() && declared.front() == ' ') declared.remove_prefix(1);
    return KindOf(declared.substr(0, declared.find_first_of(" (")), kind);
}

const char* KindWord(TKind kind) { return kind == TKind::DateTime ? "datetime" : "smalldatetime"; }

// Tries the stored form first, because it needs no tokens, and the general reader only if that
// does not match. The range is checked before and after rounding: as smalldatetime, '2079-06-06
// 23:59:30' passes the first check but rounds up to day 65536 and fails the second. out is written
// only for Ok.
TRead Read(std::string_view text, TKind kind, TDate& out)
{
    int64_t days = 0, ticks = 0;
    if (!readStored(text, days, ticks)) {
        std::vector<TToken> tokens;
        if (!tokenize(text, tokens)) return TRead::Unreadable;
        const TRead read = TReader(std::move(tokens)).read(days, ticks);
        if (read != TRead::Ok) return read;
    }
    // The day as written must lie in range, and so must the value rounded to its kind.
    if (!inRange(days, kind) || !fromTotal(days * kTicksPerDay + ticks, kind, out)) return TRead::OutOfRange;
    return TRead::Ok;
}

// For callers that want an error instead of a result code; from is the source type's name and
// appears only in the out-of-range message.
TDate ReadOrRaise(std::string_view text, TKind kind, std::string_view from)
{
    TDate d;
    switch (Read(text, kind, d)) {
    case TRead::Ok: return d;
    case TRead::Unreadable: throw ESqlError(texts::DateConversionFailed);
    case TRead::OutOfRange: break;
    }
    throw ESqlError(texts::DateOutOfRange(from, KindWord(kind)));
}

bool FromDays(int64_t days, TKind kind, TDate& out)
{
    // Whole days have no time of day, so there is nothing to round.
    if (!inRange(days, kind)) return false;
    out = TDate{days, 0};
    return true;
}

bool FromDays(double days, TKind kind, TDate& out)
{
    // Far past every range: no count of ticks is made of it.
    if (!std::isfinite(days) || std::fabs(days) > 1e7) return false;
    // Within the bound of 1e7 days the product is at most 2.6e14, which fits both a double's exact
    // integers and int64_t. 1.5 days is 38880000 ticks, noon on 1900-01-02.
    return fromTotal(std::llround(days * static_cast<double>(kTicksPerDay)), kind, out);
}

// Converts an exact decimal count of days without passing through a double. For 1.25, Unscaled is
// 125 and unit is 100, so whole is 1 and the fraction is 25 * 25920000 / 100 = 6480000 ticks:
// 06:00 on 1900-01-02.
bool FromDays(const vcl::TDecimal& days, TKind kind, TDate& out)
{
    using vcl::Int128;
    vcl::TDecimal value = days;
    // Ticks are counted exactly from 30 places; digits past them cannot move a tick.
    if (value.Scale > 30 && !value.TryRescale(30, value)) return false;
    const Int128 unit = vcl::Pow10(value.Scale);
    // The sign is taken off here and put back on the total, so a value before 1900 rounds as the
    // mirror image of the one after it.
    const bool negative = value.Unscaled < 0;
    const Int128 magnitude = negative ? -value.Unscaled : value.Unscaled;
    const Int128 whole = magnitude / unit;
    // Checked before the narrowing below, so that the total fits int64_t.
    if (whole > 10000000) return false;
    // The remainder is below 10^30 after the rescaling above, so its product with the ticks of a
    // day stays under 2.6e37, within a signed 128-bit integer.
    const Int128 ticks = vcl::DivRound((magnitude % unit) * kTicksPerDay, unit);
    const int64_t total = static_cast<int64_t>(whole * kTicksPerDay + ticks);
    return fromTotal(negative ? -total : total, kind, out);
}

// Converting to smalldatetime rounds to the minute and can fail on range; a smalldatetime within
// its own range always fits datetime.
bool ToKind(TDate value, TKind kind, TDate& out) { return fromTotal(value.Total(), kind, out); }

// Writes the form readStored takes back. A zero millisecond part is left out, so one moment has
// one text, and the texts compare byte by byte in the order of their dates: the shorter is a
// prefix of the longer ones in the same second.
std::string StoredText(TDate value)
{
    const TCivil c = civilOf(value.days);
    const TClock t = clockOf(value.ticks);
    char text[48];
    if (t.millisecond)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day, t.hour, t.minute,
                      t.second, t.millisecond);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, t.hour, t.minute,
                      t.second);
    return text;
}

// Writes a date in the given CONVERT style, or throws. Among styles 1 to 12, those with a date use
// a two-digit year, except style 9; adding 100 gives the four-digit year. Styles 0, 9, 13, 20, 21
// and 23 have four digits already.
std::string StyleText(TDate value, int style)
{
    const TCivil c = civilOf(value.days);
    const TClock t = clockOf(value.ticks);
    const int yy = c.year % 100;
    const std::string mon = std::string(kMonthNames[c.month - 1]).substr(0, 3);
    // Hours 0 and 12 are both written as 12; the meridian tells them apart.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    const char* meridian = t.hour < 12 ? "AM" : "PM";
    char text[64];
    auto put = [&](const char* format, auto... args) {
        std::snprintf(text, sizeof text, format, args...);
        return std::string(text);
    };
    switch (style) {
    case 0:
    case 100: return put("%s %2d %04d %2d:%02d%s", mon.c_str(), c.day, c.year, hour12, t.minute, meridian);
    case 1: return put("%02d/%02d/%02d", c.month, c.day, yy);
    case 101: return put("%02d/%02d/%04d", c.month, c.day, c.year);
    case 2: return put("%02d.%02d.%02d", yy, c.month, c.day);
    case 102: return put("%04d.%02d.%02d", c.year, c.month, c.day);
    case 3: return put("%02d/%02d/%02d", c.day, c.month, yy);
    case 103: return put("%02d/%02d/%04d", c.day, c.month, c.year);
    case 4: return put("%02d.%02d.%02d", c.day, c.month, yy);
    case 104: return put("%02d.%02d.%04d", c.day, c.month, c.year);
    case 5: return put("%02d-%02d-%02d", c.day, c.month, yy);
    case 105: return put("%02d-%02d-%04d", c.day, c.month, c.year);
    case 6: return put("%02d %s %02d", c.day, mon.c_str(), yy);
    case 106: return put("%02d %s %04d", c.day, mon.c_str(), c.year);
    case 7: return put("%s %02d, %02d", mon.c_str(), c.day, yy);
    case 107: return put("%s %02d, %04d", mon.c_str(), c.day, c.year);
    case 8:
    case 108: return put("%02d:%02d:%02d", t.hour, t.minute, t.second);
    case 9:
    case 109:
        return put("%s %2d %04d %2d:%02d:%02d:%03d%s", mon.c_str(), c.day, c.year, hour12, t.minute, t.second,
                   t.millisecond, meridian);
    case 10: return put("%02d-%02d-%02d", c.month, c.day, yy);
    case 110: return put("%02d-%02d-%04d", c.month, c.day, c.year);
    case 11: return put("%02d/%02d/%02d", yy, c.month, c.day);
    case 111: return put("%04d/%02d/%02d", c.year, c.month, c.day);
    case 12: return put("%02d%02d%02d", yy, c.month, c.day);
    case 112: return put("%04d%02d%02d", c.year, c.month, c.day);
    case 13:
    case 113:
        return put("%02d %s %04d %02d:%02d:%02d:%03d", c.day, mon.c_str(), c.year, t.hour, t.minute, t.second,
                   t.millisecond);
    case 14:
    case 114: return put("%02d:%02d:%02d:%03d", t.hour, t.minute, t.second, t.millisecond);
    case 20:
    case 120: return put("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, t.hour, t.minute, t.second);
    case 21:
    case 121:
        return put("%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day, t.hour, t.minute, t.second,
                   t.millisecond);
    case 23: return put("%04d-%02d-%02d", c.year, c.month, c.day);
    case 126:
        // Style 126 leaves out a zero fraction, while style 121 writes '.000'.
        if (t.millisecond)
            return put("%04d-%02d-%02dT%02d:%02d:%02d.%03d", c.year, c.month, c.day, t.hour, t.minute, t.second,
                       t.millisecond);
        return put("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, t.hour, t.minute, t.second);
    // These numbers get an error of their own, which sets them apart from numbers that are no
    // style at all.
    case 22:
    case 24:
    case 25:
    case 127:
    case 130:
    case 131: throw ESqlError(texts::DateStyleNotServed(style));
    default: throw ESqlError(texts::NotADateStyle(style));
    }
}

// Because ticks count forward from midnight even before 1900, noon on 1899-12-31 is -1 + 0.5 =
// -0.5.
double ToFloat(TDate value)
{
    return static_cast<double>(value.days) + static_cast<double>(value.ticks) / static_cast<double>(kTicksPerDay);
}

// Rounds to the nearest day, with noon going up: 1900-01-02 12:00 gives 2. Noon on 1899-12-31
// gives 0, so a half goes up before 1900 as well, not away from zero.
int64_t ToInt(TDate value) { return value.days + (value.ticks >= kTicksPerDay / 2 ? 1 : 0); }

// Writes the days as a decimal with scale places, or returns false when the precision cannot hold
// it. 1900-01-02 16:00 at scale 2 starts as 1 with 17280000 ticks left; the loop adds 6 and 6, the
// same remainder is over half a day, and the result is 1.67.
bool ToDecimal(TDate value, int precision, int scale, vcl::TDecimal& out)
{
    using vcl::Int128;
    if (scale < 0 || scale > 38 || precision < 1 || precision > 38 || scale > precision) return false;
    const int64_t total = value.Total();
    const bool negative = total < 0;
    const int64_t magnitude = negative ? -total : total;
    // The days' digits, then the fraction's by long division, rounded half away from zero.
    Int128 digits = magnitude / kTicksPerDay;
    int64_t rest = magnitude % kTicksPerDay;
    for (int k = 0; k < scale; ++k) {
        rest *= 10;
        digits = digits * 10 + rest / kTicksPerDay;
        rest %= kTicksPerDay;
        // Testing after each digit stops digits before it can outgrow the 128-bit integer.
        if (!vcl::FitsPrecision(digits, precision)) return false;
    }
    if (2 * rest >= kTicksPerDay) ++digits;
    // Rounding up can add a digit, as from 99 to 100, so the precision is tested again.
    if (!vcl::FitsPrecision(digits, precision)) return false;
    out = vcl::TDecimal{negative ? -digits : digits, static_cast<uint8_t>(scale)};
    return true;
}

// Takes the calendar fields from the process's local time zone and the milliseconds from the time
// point itself.
TDate LocalTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const time_t seconds = system_clock::to_time_t(when);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    const int64_t ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    const int64_t second = std::min(local.tm_sec, 59);  // a leap second is the one before it
    const int64_t days = dayOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // The remainder of the milliseconds is negative for times before 1970 and counts as 0 then.
    const int64_t ticks =
        ((int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + second) * kTicksPerSecond + ticksOfMilliseconds(ms < 0 ? 0 : ms);
    // Going through the total carries a rounded-up .999 into the next second, and at the end of
    // the day into the next date.
    return TDate::OfTotal(days * kTicksPerDay + ticks);
}

TDate Now() { return LocalTime(std::chrono::system_clock::now()); }

// ---- the engine's functions --------------------------------------------------------------------

namespace {

std::string_view textOf(sqlite3_value* v)
{
    // The text is asked for before its length, because asking may convert the value, and the
    // length has to be that of the converted text. The view points into SQLite's memory and must
    // not be kept after the function call. NULL gives an empty view.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
}

TKind kindArgument(sqlite3_value* v)
{
    TKind kind;
    if (sqlite3_value_type(v) != SQLITE_TEXT || !KindOf(textOf(v), kind))
        throw ESqlError("The date target '" + std::string(textOf(v)) + "' is neither datetime nor smalldatetime.");
    return kind;
}

// What a value argument is: its type word as the messages name it, and whether it is a number of
// days.
struct TSource {
    // Used when the call names no source type: text is then read as a varchar date.
    std::string word = "varchar";
    bool number = false;
};

// Returns the word in the table's own lower-case spelling, so the messages name the type alike
// however the caller wrote it. An unknown word throws.
TSource sourceArgument(sqlite3_value* v)
{
    static constexpr const char* kTexts[] = {"varchar", "nvarchar", "char", "nchar", "datetime", "smalldatetime"};
    static constexpr const char* kNumbers[] = {"int",   "bigint",  "smallint", "tinyint", "bit",  "float",
                                               "real", "decimal", "numeric",  "money",   "smallmoney"};
    const std::string_view word = textOf(v);
    for (const char* w : kTexts)
        if (sameWord(word, w)) return TSource{w, false};
    for (const char* w : kNumbers)
        if (sameWord(word, w)) return TSource{w, true};
    throw ESqlError("The date source type '" + std::string(word) + "' is not one the date functions read.");
}

// A value argument as kind; false for null. Text is read as a date from source's type (unless
// source says it is a number of days); INTEGER and REAL are days.
bool dateArgument(sqlite3_value* v, TKind kind, TDate& out, const TSource& source = {})
{
    // SQLite's own type of the value leads; source matters only for text. Numbers out of range
    // raise an arithmetic overflow, dates in text raise the conversion's out-of-range error, and a
    // blob is a failed conversion.
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return false;
    case SQLITE_INTEGER:
        if (!FromDays(static_cast<int64_t>(sqlite3_value_int64(v)), kind, out))
            throw ESqlError(texts::DateArithmeticOverflow(KindWord(kind)));
        return true;
    case SQLITE_FLOAT:
        if (!FromDays(sqlite3_value_double(v), kind, out)) throw ESqlError(texts::DateArithmeticOverflow(KindWord(kind)));
        return true;
    case SQLITE_TEXT: {
        if (!source.number) {
            TKind from;
            // Reading in its own kind first changes the outcome at the edges. The datetime
            // '1899-12-31 23:59:45' converts to smalldatetime 1900-01-01 00:00, while reading it
            // directly as smalldatetime would refuse its day.
            if (KindOf(source.word, from) && from != kind) {
                // A date of the other kind: read in its own, then converted.
                const TDate d = ReadOrRaise(textOf(v), from, "varchar");
                if (!ToKind(d, kind, out)) throw ESqlError(texts::DateOutOfRange(source.word, KindWord(kind)));
                return true;
            }
            out = ReadOrRaise(textOf(v), kind, source.word);
            return true;
        }
        // A decimal arrives as text to keep its digits exact, and is parsed as a number of days.
        vcl::TDecimal days;
        if (!vcl::TDecimal::TryParse(textOf(v), days))
            throw ESqlError("The number of days '" + std::string(textOf(v)) + "' is not an exact number's text.");
        if (!FromDays(days, kind, out)) throw ESqlError(texts::DateArithmeticOverflow(KindWord(kind)));
        return true;
    }
    default: throw ESqlError(texts::DateConversionFailed);
    }
}

void resultText(sqlite3_context* ctx, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, since the string is gone once the caller
    // returns.
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void resultDate(sqlite3_context* ctx, TDate d) { resultText(ctx, StoredText(d)); }

// A whole number argument as an int: a REAL or a decimal's text is cut to its whole part.
int64_t intArgument(sqlite3_value* v)
{
    const auto overflow = [] { return ESqlError(texts::DateArithmeticOverflow("int")); };
    int64_t n = 0;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: n = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: {
        const double x = std::trunc(sqlite3_value_double(v));
        // Written as a negated range test so that NaN fails too; it has to come before the cast,
        // which is undefined for a value that does not fit.
        if (!(x >= -2147483648.0 && x <= 2147483647.0)) throw overflow();
        n = static_cast<int64_t>(x);
        break;
    }
    // Takes text and the remaining types; callers return NULL for a NULL argument before they get
    // here.
    default: {
        vcl::TDecimal d;
        if (!vcl::TDecimal::TryParse(textOf(v), d)) throw ESqlError(texts::TextToIntFailed(std::string(textOf(v))));
        // Integer division cuts toward zero: '2.9' is 29 / 10 = 2 and '-2.9' is -2.
        const vcl::Int128 whole = d.Unscaled / vcl::Pow10(d.Scale);
        if (whole < INT32_MIN || whole > INT32_MAX) throw overflow();
        n = static_cast<int64_t>(whole);
    }
    }
    if (n < INT32_MIN || n > INT32_MAX) throw overflow();
    return n;
}

// ---- dateparts ----

enum class TPart : uint8_t { Year, Quarter, Month, DayOfYear, Day, Week, Weekday, Hour, Minute, Second, Millisecond,
                             Microsecond, Nanosecond, TzOffset, IsoWeek };

// Bits, so that a row of kParts can name several functions at once. DATENAME has no bit: it shares
// kDatePart and is told apart by the name flag.
enum TFunction : uint8_t { kDateAdd = 1, kDateDiff = 2, kDatePart = 4, kAll = 7 };

struct TPartName {
    const char* name;
    TPart part;
    uint8_t takenBy;  // the functions that read this name
};

// SQL Server's dateparts for datetime, each spelling with the functions that read it.
constexpr TPartName kParts[] = {
    {"year", TPart::Year, kAll},           {"yy", TPart::Year, kAll},
    {"yyyy", TPart::Year, kAll},           {"quarter", TPart::Quarter, kAll},
    {"qq", TPart::Quarter, kAll},          {"q", TPart::Quarter, kAll},
    {"month", TPart::Month, kAll},         {"mm", TPart::Month, kAll},
    {"m", TPart::Month, kAll},             {"dayofyear", TPart::DayOfYear, kAll},
    {"dy", TPart::DayOfYear, kAll},        {"y", TPart::DayOfYear, kAll},
    {"day", TPart::Day, kAll},             {"dd", TPart::Day, kAll},
    {"d", TPart::Day, kAll},               {"week", TPart::Week, kAll},
    {"wk", TPart::Week, kAll},             {"ww", TPart::Week, kAll},
    {"weekday", TPart::Weekday, kAll},     {"dw", TPart::Weekday, kAll},
    {"w", TPart::Weekday, kDateAdd | kDateDiff},
    {"hour", TPart::Hour, kAll},           {"hh", TPart::Hour, kAll},
    {"minute", TPart::Minute, kAll},       {"mi", TPart::Minute, kAll},
    {"n", TPart::Minute, kAll},            {"second", TPart::Second, kAll},
    {"ss", TPart::Second, kAll},           {"s", TPart::Second, kAll},
    {"millisecond", TPart::Millisecond, kAll}, {"ms", TPart::Millisecond, kAll},
    {"microsecond", TPart::Microsecond, kAll}, {"mcs", TPart::Microsecond, kAll},
    {"nanosecond", TPart::Nanosecond, kAll},   {"ns", TPart::Nanosecond, kAll},
    {"tzoffset", TPart::TzOffset, kDatePart},  {"tz", TPart::TzOffset, kDatePart},
    {"iso_week", TPart::IsoWeek, kDatePart},   {"isowk", TPart::IsoWeek, kDatePart},
    {"isoww", TPart::IsoWeek, kDatePart},
};

const char* functionWord(TFunction f, bool name)
{
    switch (f) {
    case kDateAdd: return "dateadd";
    case kDateDiff: return "datediff";
    default: return name ? "datename" : "datepart";
    }
}

TPart partArgument(sqlite3_value* v, TFunction f, bool name = false)
{
    const std::string_view written = textOf(v);
    // A spelling the function does not take is treated like an unknown one: 'w' works for dateadd
    // and datediff but raises the not-recognized error for datepart.
    for (const TPartName& p : kParts)
        if ((p.takenBy & f) && sameWord(written, p.name)) return p.part;
    throw ESqlError(texts::NotADatePart(written, functionWord(f, name)));
}

// Weekday with DATEFIRST 7: 1 for Sunday. 1900-01-01 was a Monday.
int weekdayOf(int64_t days) { return static_cast<int>(days + 1 - floorDiv(days + 1, 7) * 7) + 1; }

// Counts from 1 for 1 January, so 31 December is 365 or 366.
int dayOfYear(int64_t days)
{
    const TCivil c = civilOf(days);
    return static_cast<int>(days - dayOf(c.year, 1, 1)) + 1;
}

int isoWeek(int64_t days)
{
    // The week's Thursday decides its year.
    const int isoWeekday = (weekdayOf(days) + 5) % 7 + 1;  // Monday 1 .. Sunday 7
    // 2021-01-01 was a Friday, so its Thursday is 2020-12-31, day 366 of 2020, and the week is 365
    // / 7 + 1 = 53.
    const int64_t thursday = days - isoWeekday + 4;
    return (dayOfYear(thursday) - 1) / 7 + 1;
}

// Returns the part as a number; name changes only the function word in the error.
int64_t partOf(TPart part, TDate d, bool name)
{
    const TCivil c = civilOf(d.days);
    const TClock t = clockOf(d.ticks);
    switch (part) {
    case TPart::Year: return c.year;
    case TPart::Quarter: return (c.month - 1) / 3 + 1;
    case TPart::Month: return c.month;
    case TPart::DayOfYear: return dayOfYear(d.days);
    case TPart::Day: return c.day;
    case TPart::Week: {
        // Week 1 holds 1 January; each Sunday begins the next.
        const int64_t first = dayOf(c.year, 1, 1);
        // Adds the days of week 1 that fall before 1 January. 2026-03-04 is day 63 and 2026 began
        // on a Thursday, weekday 5, so (62 + 4) / 7 + 1 = 10.
        return (dayOfYear(d.days) - 1 + weekdayOf(first) - 1) / 7 + 1;
    }
    case TPart::Weekday: return weekdayOf(d.days);
    case TPart::Hour: return t.hour;
    case TPart::Minute: return t.minute;
    case TPart::Second: return t.second;
    case TPart::Millisecond: return t.millisecond;
    // Microseconds and nanoseconds are the shown milliseconds scaled up, so they carry no finer
    // detail: one tick gives 3000 microseconds.
    case TPart::Microsecond: return int64_t{t.millisecond} * 1000;
    case TPart::Nanosecond: return int64_t{t.millisecond} * 1000000;
    case TPart::IsoWeek: return isoWeek(d.days);
    case TPart::TzOffset: break;
    }
    throw ESqlError(texts::DatePartNotSupported("tzoffset", name ? "datename" : "datepart", "datetime"));
}

// ---- the functions ----

void dateFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // The kind is checked before the value, so a wrong kind raises an error even when the value is
    // NULL.
    const TKind kind = kindArgument(argv[1]);
    const TSource source = argc > 2 ? sourceArgument(argv[2]) : TSource{};
    TDate d;
    if (!dateArgument(argv[0], kind, d, source)) return sqlite3_result_null(ctx);
    resultDate(ctx, d);
}

void dateTextFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    TDate d;
    // A NULL style gives NULL, as a NULL date does.
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || !dateArgument(argv[0], TKind::DateTime, d))
        return sqlite3_result_null(ctx);
    resultText(ctx, StyleText(d, static_cast<int>(intArgument(argv[1]))));
}

void dateFloatFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    TDate d;
    if (!dateArgument(argv[0], TKind::DateTime, d)) return sqlite3_result_null(ctx);
    sqlite3_result_double(ctx, ToFloat(d));
}

void dateIntFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    TDate d;
    if (!dateArgument(argv[0], TKind::DateTime, d)) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, ToInt(d));
}

void dateDecimalFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    TDate d;
    if (!dateArgument(argv[0], TKind::DateTime, d)) return sqlite3_result_null(ctx);
    vcl::TDecimal out;
    // A precision or scale that ToDecimal does not accept raises the same overflow error as a
    // value with too many digits.
    if (!ToDecimal(d, static_cast<int>(sqlite3_value_int64(argv[1])), static_cast<int>(sqlite3_value_int64(argv[2])), out))
        throw ESqlError(texts::DateArithmeticOverflow("numeric"));
    // Returned as text, because a REAL result could not hold the digits exactly.
    resultText(ctx, out.ToString());
}

// Adds or subtracts two dates as their totals since 1900, with Sign being 1 or -1. 2026-03-04 plus
// 1900-01-02 is 2026-03-05, and 2026-03-04 minus 2026-03-02 is the date 1900-01-03, which stands
// for two days.
template <int Sign>
void dateSumFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const TKind kind = kindArgument(argv[2]);
    TDate a, b;
    if (!dateArgument(argv[0], kind, a) || !dateArgument(argv[1], kind, b)) return sqlite3_result_null(ctx);
    TDate out;
    if (!fromTotal(a.Total() + Sign * b.Total(), kind, out)) throw ESqlError(texts::DateArithmeticOverflow(KindWord(kind)));
    resultDate(ctx, out);
}

void dateAddFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const TPart part = partArgument(argv[0], kDateAdd);
    const TKind kind = kindArgument(argv[3]);
    TDate d;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || !dateArgument(argv[2], kind, d)) return sqlite3_result_null(ctx);
    // intArgument keeps n within 32 bits, so the products below fit int64_t; the largest, weeks,
    // stays under 4e17 ticks.
    const int64_t n = intArgument(argv[1]);
    const auto overflow = [&] { return ESqlError(texts::DateAddOverflow(KindWord(kind))); };
    int64_t total = d.Total();
    // Moves by whole months and keeps the time of day. 2026-01-31 plus one month has index 24313,
    // which is year 2026 and month 2, and the day is cut to 28.
    auto months = [&](int64_t count) {
        const TCivil c = civilOf(d.days);
        const int64_t index = int64_t{c.year} * 12 + (c.month - 1) + count;
        const int64_t year = floorDiv(index, 12);
        const int month = static_cast<int>(index - year * 12) + 1;
        // Keeps the year within datetime's bounds before it is turned back into days; the narrower
        // range of smalldatetime is tested by fromTotal at the end.
        if (year < 1753 || year > 9999) throw overflow();
        const int64_t day = std::min<int64_t>(c.day, daysInMonth(year, month));
        total = dayOf(year, month, day) * kTicksPerDay + d.ticks;
    };
    switch (part) {
    case TPart::Year: months(n * 12); break;
    case TPart::Quarter: months(n * 3); break;
    case TPart::Month: months(n); break;
    case TPart::DayOfYear:
    case TPart::Day:
    case TPart::Weekday: total += n * kTicksPerDay; break;
    case TPart::Week: total += n * 7 * kTicksPerDay; break;
    case TPart::Hour: total += n * kTicksPerHour; break;
    case TPart::Minute: total += n * kTicksPerMinute; break;
    case TPart::Second: total += n * kTicksPerSecond; break;
    // n thousandths of a second as ticks, rounded as a text's milliseconds are.
    case TPart::Millisecond: total += floorDiv(3 * n + 5, 10); break;
    case TPart::Microsecond:
        throw ESqlError(texts::DatePartNotSupported("microsecond", "dateadd", KindWord(kind)));
    case TPart::Nanosecond: throw ESqlError(texts::DatePartNotSupported("nanosecond", "dateadd", KindWord(kind)));
    // partArgument does not return these two for kDateAdd, because their rows in kParts carry only
    // kDatePart.
    case TPart::TzOffset:
    case TPart::IsoWeek: throw ESqlError(texts::NotADatePart(textOf(argv[0]), "dateadd"));
    }
    TDate out;
    if (!fromTotal(total, kind, out)) throw overflow();
    resultDate(ctx, out);
}

// Counts the unit boundaries between the two dates, not the time elapsed: from 2025-12-31 23:59:59
// to 2026-01-01 00:00:00 is 1 in seconds, in days and in years alike. The result is negative when
// the second date is the earlier one.
void dateDiffFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const TPart part = partArgument(argv[0], kDateDiff);
    TDate a, b;
    if (!dateArgument(argv[1], TKind::DateTime, a) || !dateArgument(argv[2], TKind::DateTime, b))
        return sqlite3_result_null(ctx);
    auto months = [](TDate d) {
        const TCivil c = civilOf(d.days);
        return int64_t{c.year} * 12 + (c.month - 1);
    };
    // Each total is rounded down to its unit before subtracting; subtracting first would count
    // full units elapsed instead of boundaries.
    auto boundaries = [&](int64_t unit) { return floorDiv(b.Total(), unit) - floorDiv(a.Total(), unit); };
    int64_t result = 0;
    switch (part) {
    case TPart::Year: result = civilOf(b.days).year - civilOf(a.days).year; break;
    case TPart::Quarter: result = floorDiv(months(b), 3) - floorDiv(months(a), 3); break;
    case TPart::Month: result = months(b) - months(a); break;
    case TPart::DayOfYear:
    case TPart::Day:
    case TPart::Weekday: result = b.days - a.days; break;
    // Weeks begin on Sunday whatever DATEFIRST says; day 0 was a Monday.
    case TPart::Week: result = floorDiv(b.days + 1, 7) - floorDiv(a.days + 1, 7); break;
    case TPart::Hour: result = boundaries(kTicksPerHour); break;
    case TPart::Minute: result = boundaries(kTicksPerMinute); break;
    case TPart::Second: result = boundaries(kTicksPerSecond); break;
    // Uses the milliseconds as they are shown, so a difference of one tick from .000 is 3.
    case TPart::Millisecond: result = shownMilliseconds(b) - shownMilliseconds(a); break;
    case TPart::Microsecond:
    case TPart::Nanosecond: {
        const int64_t scale = part == TPart::Microsecond ? 1000 : 1000000;
        // Centuries in nanoseconds do not fit even 64 bits, so the multiplication is checked
        // itself; the int limit below catches the smaller overflows.
        if (__builtin_mul_overflow(shownMilliseconds(b) - shownMilliseconds(a), scale, &result))
            throw ESqlError(texts::DateDiffOverflow);
        break;
    }
    case TPart::TzOffset:
    case TPart::IsoWeek: throw ESqlError(texts::NotADatePart(textOf(argv[0]), "datediff"));
    }
    // DATEDIFF returns an int, which in milliseconds covers a little under 25 days.
    if (result < INT32_MIN || result > INT32_MAX) throw ESqlError(texts::DateDiffOverflow);
    sqlite3_result_int64(ctx, result);
}

void datePartFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const TPart part = partArgument(argv[0], kDatePart);
    TDate d;
    if (!dateArgument(argv[1], TKind::DateTime, d)) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, partOf(part, d, false));
}

void dateNameFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const TPart part = partArgument(argv[0], kDatePart, true);
    TDate d;
    if (!dateArgument(argv[1], TKind::DateTime, d)) return sqlite3_result_null(ctx);
    // Months and weekdays are given by their English names; the other parts are their number as
    // text.
    if (part == TPart::Month) return resultText(ctx, kMonthNames[civilOf(d.days).month - 1]);
    if (part == TPart::Weekday) return resultText(ctx, kDayNames[weekdayOf(d.days) - 1]);
    resultText(ctx, std::to_string(partOf(part, d, true)));
}

void getDateFunction(sqlite3_context* ctx, int, sqlite3_value**)
{
    // The pointer given to RegisterFunctions is read anew on each call, so its owner can change
    // the time between statements, and rows of one statement see the same time while it stays
    // unchanged.
    const auto* statementTime = static_cast<const std::chrono::system_clock::time_point*>(sqlite3_user_data(ctx));
    // A time point still at its default value, the clock's epoch, counts as not set, and the
    // current time is used instead.
    const bool set = statementTime && *statementTime != std::chrono::system_clock::time_point{};
    resultDate(ctx, LocalTime(set ? *statementTime : std::chrono::system_clock::now()));
}

// ISDATE: an empty or blank text is no date here, though CAST reads it as 1900-01-01.
void isDateFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const std::string_view text = textOf(argv[0]);
    TDate d;
    sqlite3_result_int(ctx, sqlite3_value_type(argv[0]) != SQLITE_NULL &&
                                text.find_first_not_of(' ') != std::string_view::npos &&
                                Read(text, TKind::DateTime, d) == TRead::Ok);
}

void dateStoredFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::string stored;
    // A value that cannot be read as a date comes back unchanged, so that ConvertStoredColumn
    // leaves its row as it was.
    if (StoredFormOf(argv[0], kindArgument(argv[1]), stored)) return resultText(ctx, stored);
    sqlite3_result_value(ctx, argv[0]);
}

// Every function's errors become the statement's, with their texts.
template <void (*F)(sqlite3_context*, int, sqlite3_value**)>
void guarded(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // SQLite calls this through a C function pointer, so no exception may leave it. bad_alloc is
    // caught ahead of std::exception, its base class, to reach SQLite as an out-of-memory error.
    try {
        F(ctx, argc, argv);
    } catch (const ESqlError& e) {
        const std::string& message = e.Message();
        sqlite3_result_error(ctx, message.data(), static_cast<int>(message.size()));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

struct TFunctionRow {
    const char* name;
    // SQLite tells functions apart by name and argument count, so the two mw_date rows are
    // separate registrations of one implementation.
    int arguments;
    // False only for the function that reads the clock; this also decides whether the row receives
    // the statement's time in RegisterFunctions.
    bool deterministic;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
};

// The date functions, as SqlDates.h documents them.
constexpr TFunctionRow kFunctions[] = {
    {"mw_date", 2, true, guarded<dateFunction>},
    {"mw_date", 3, true, guarded<dateFunction>},
    {"mw_date_text", 2, true, guarded<dateTextFunction>},
    {"mw_date_float", 1, true, guarded<dateFloatFunction>},
    {"mw_date_int", 1, true, guarded<dateIntFunction>},
    {"mw_date_decimal", 3, true, guarded<dateDecimalFunction>},
    {"mw_date_add", 3, true, guarded<dateSumFunction<1>>},
    {"mw_date_sub", 3, true, guarded<dateSumFunction<-1>>},
    {"mw_dateadd", 4, true, guarded<dateAddFunction>},
    {"mw_datediff", 3, true, guarded<dateDiffFunction>},
    // The name the typer writes DATEDIFF as today.
    {"datediff", 3, true, guarded<dateDiffFunction>},
    {"mw_datepart", 2, true, guarded<datePartFunction>},
    {"mw_datename", 2, true, guarded<dateNameFunction>},
    {"mw_getdate", 0, false, guarded<getDateFunction>},
    {"mw_isdate", 1, true, guarded<isDateFunction>},
    {"mw_date_stored", 2, true, guarded<dateStoredFunction>},
};

}  // namespace

// Registers the table's functions on db. statementTime is neither copied nor owned, so it has to
// outlive the registration; it may be null, and the system clock is used then.
void RegisterFunctions(sqlite3* db, const std::chrono::system_clock::time_point* statementTime)
{
    for (const TFunctionRow& f : kFunctions) {
        // SQLITE_DETERMINISTIC lets SQLite compute a call with constant arguments once and allows
        // the function in indexes; a clock must not have it.
        const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS : 0);
        // The cast only satisfies SQLite's void pointer; getDateFunction reads the time through a
        // const pointer.
        void* data = f.deterministic ? nullptr : const_cast<std::chrono::system_clock::time_point*>(statementTime);
        const int rc = sqlite3_create_function_v2(db, f.name, f.arguments, flags, data, f.call, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) sqlite::Fail(db, rc);
    }
}

// Gives the value's stored text as kind, or returns false and leaves out alone for NULL, a blob or
// something that is no date of that kind. As datetime, the integer 45000 is taken as days and
// gives 2023-03-17, while 20260304 lies past the last day, 2958463, and is read as the date
// 2026-03-04.
bool StoredFormOf(sqlite3_value* value, TKind kind, std::string& out)
{
    TDate d;
    switch (sqlite3_value_type(value)) {
    case SQLITE_TEXT:
        if (Read(textOf(value), kind, d) != TRead::Ok) return false;
        break;
    case SQLITE_INTEGER:
        // A column of datetime's affinity kept '20260304' as the number 20260304: a whole number
        // past every day is read as the digits it was written in.
        if (!FromDays(static_cast<int64_t>(sqlite3_value_int64(value)), kind, d) &&
            Read(std::to_string(sqlite3_value_int64(value)), kind, d) != TRead::Ok)
            return false;
        break;
    case SQLITE_FLOAT:
        if (!FromDays(sqlite3_value_double(value), kind, d)) return false;
        break;
    default: return false;
    }
    out = StoredText(d);
    return true;
}

void ConvertStoredColumn(sqlite3* db, const std::string& schema, const std::string& table, const std::string& column,
                         TKind kind)
{
    const std::string c = QuoteName(column);
    const std::string stored = "mw_date_stored(" + c + ", '" + KindWord(kind) + "')";
    // The WHERE clause skips rows already in stored form and those mw_date_stored returns
    // unchanged, so only rows that really change are written. OR IGNORE passes over a row whose
    // new text would break a unique constraint, as when two spellings of one date become equal;
    // that row keeps its old value.
    sqlite::Exec(db, ("UPDATE OR IGNORE " + schema + "." + QuoteName(table) + " SET " + c + " = " + stored + " WHERE " +
                      c + " IS NOT NULL AND " + c + " IS NOT " + stored)
                         .c_str());
}

}  // namespace dates
}  // namespace sqlserver
