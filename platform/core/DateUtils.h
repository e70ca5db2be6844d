// Date-time values in the component library's manner: a TDateTime counts days since
// 1899-12-30 in its integral part and the time of day in its fraction. Texts follow the
// process's FormatSettings (FloatUtils.h): "yyyy-mm-dd" dates and "hh:nn:ss" times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vcl {

class TDateTime {
public:
    constexpr TDateTime() = default;
    constexpr TDateTime(double value) : Val(value) {}
    constexpr operator double() const { return Val; }

    double Val = 0.0;
};

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = 24.0 * 60 * 60 * 1000;

// Raise EConvertError "Invalid argument to date encode" / "... time encode" for values out
// of range (years 1-9999, hours 0-23, minutes and seconds 0-59, milliseconds 0-999).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
bool IsLeapYear(int year);

// The local wall-clock time; Date is its date part, Time its time part.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Formats with the library's picture letters: d dd ddd dddd ddddd dddddd, m mm mmm mmmm,
// yy yyyy, h hh, n nn, s ss, z zzz, t tt, c, am/pm, a/p, ampm, '/' and ':' separators and
// quoted literals. An "m" right after an hour is the minutes.
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
// The date, followed by the time when the time of day is not midnight.
std::string DateTimeToStr(TDateTime value);
// The text of a date-time as SQL statements and the local server take and keep it, whatever
// the regional settings: "yyyy-mm-dd hh:nn:ss", with ".zzz" when the milliseconds are not 0.
std::string SqlDateTimeText(TDateTime value);

// Text to date-time in the order of ShortDateFormat (year-month-day here), with '-', '/' or
// the date separator between the parts, and an optional "hh:nn[:ss[.zzz]]" time with an
// optional AM/PM marker. Raise EConvertError "'<text>' is not a valid date",
// "'<text>' is not a valid time" or "'<text>' is not a valid date and time".
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);

}  // namespace vcl
