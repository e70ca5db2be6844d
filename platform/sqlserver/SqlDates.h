// SQL Server's datetime and smalldatetime: the one reader of date texts in the stand-in, the
// one writer of their stored form and of CONVERT's styles, their arithmetic, and the engine
// functions the typer emits for them. Behaviour is SQL Server's under its default us_english
// settings: DATEFORMAT mdy, DATEFIRST 7, two-digit years 00-49 in 2000-2049 and 50-99 in
// 1950-1999. Where SQL Server's reading of a form is not certain, the form is refused rather than
// guessed. Pure functions, callable from any thread.
//
// A datetime counts days since 1900-01-01 (day 0; earlier days are negative) and ticks of 1/300 s
// since midnight; its range is 1753-01-01 to 9999-12-31 23:59:59.997. A smalldatetime is a
// datetime at a whole minute from 1900-01-01 00:00 to 2079-06-06 23:59.
//
// The stored form of both is the text 'yyyy-mm-dd hh:mi:ss', with '.mmm' added when the
// milliseconds are not zero (the ticks as SQL Server shows them: .000, .003, .007, ...). It is
// fixed-width up to that suffix, so text order is date order and equal values are equal texts.
// The cursor and the data layer read both forms back as date-times.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Decimal.h"
#include "platform/sqlserver/SqlError.h"

namespace sqlserver {

namespace texts {
// 241 is SqlError.h's DateConversionFailed, 535 its DateDiffOverflow.
// 242: a form read, a value outside the target's range (or no such day: '2026-02-30').
// from and to are type words: "varchar", "datetime", "smalldatetime".
std::string DateOutOfRange(std::string_view from, std::string_view to);
// 8115: a number past the range of days of to, or + and - past its range.
std::string DateArithmeticOverflow(std::string_view to);  // Arithmetic overflow error converting expression to data type <to>.
// 517: DATEADD past the range.
std::string DateAddOverflow(std::string_view to);  // Adding a value to a '<to>' column caused an overflow.
// 155: a datepart the function does not take; function is "dateadd", "datediff", "datepart" or
// "datename", part as written.
std::string NotADatePart(std::string_view part, std::string_view function);  // '<part>' is not a recognized <function> option.
// 9810: a datepart the function knows but not for this type (DATEADD of microseconds to a datetime).
std::string DatePartNotSupported(std::string_view part, std::string_view function, std::string_view type);
// 281: a style SQL Server has no datetime text for.
std::string NotADateStyle(int style);  // <style> is not a valid style number when converting from datetime to a character string.
// A style SQL Server writes but this server does not (the stand-in's own text).
std::string DateStyleNotServed(int style);
}  // namespace texts

namespace dates {

enum class TKind : uint8_t { DateTime, SmallDateTime };

inline constexpr int64_t kTicksPerSecond = 300;
inline constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;

// A datetime or smalldatetime value: days since 1900-01-01 and ticks since midnight,
// 0 <= ticks < kTicksPerDay.
struct TDate {
    int64_t days = 0;
    int64_t ticks = 0;
    int64_t Total() const { return days * kTicksPerDay + ticks; }
    static TDate OfTotal(int64_t total);
    bool operator==(const TDate&) const = default;
};

// "datetime" or "smalldatetime" (any letter case); false for any other word.
bool KindOf(std::string_view word, TKind& kind);
// The kind a declared type names by its first word ("datetime not null", "SMALLDATETIME").
bool KindOfDeclared(std::string_view declared, TKind& kind);
const char* KindWord(TKind kind);

enum class TRead : uint8_t { Ok, Unreadable, OutOfRange };

// Reads text as SQL Server converts a varchar to kind: ISO 'yyyy-mm-dd[Thh:mi:ss[.mmm]]';
// unseparated 'yyyymmdd', 'yymmdd' and a year 'yyyy' alone; numeric m/d/y with '/', '-' or '.'
// and a two- or four-digit year, or y/m/d with a four-digit year first; an alphabetic month,
// full or in three letters, with a day and a year in the orders SQL Server reads ('Mar 4 2026',
// 'March 4, 2026', '4 Mar 2026', '2026 Mar 4', 'Mar 2026' ...); each of these followed by a time
// after blanks, or a time alone (on 1900-01-01): 'h[h]:mi[:ss[.f[f[f]]|:mmm]]' and 'h[h]'
// with AM or PM; blanks around; the empty text is 1900-01-01. The stored form and every text the
// data layer writes for a date (yyyy-mm-dd[ hh:nn:ss[.zzz]]) are among them. Milliseconds round
// to the tick (.000/.003/.007) and, for smalldatetime, the time to the minute (29.998 s and less
// down); a value that rounds past its range is out of it. Unreadable: no form reads it (or a
// time field is past its range); OutOfRange: a form reads it, but the day is none of the
// calendar's (month 13, 30 February) or lies outside kind's range.
TRead Read(std::string_view text, TKind kind, TDate& out);
// The same, raising ESqlError 241 (DateConversionFailed) or 242 (DateOutOfRange(from, kind)).
TDate ReadOrRaise(std::string_view text, TKind kind, std::string_view from = "varchar");

// A number of days (fractions are the time of day) as kind: a double or a decimal rounded to the
// tick, and for smalldatetime to the minute. False past kind's range (8115) or for a value that
// is not finite.
bool FromDays(int64_t days, TKind kind, TDate& out);
bool FromDays(double days, TKind kind, TDate& out);
bool FromDays(const vcl::TDecimal& days, TKind kind, TDate& out);
// A datetime as kind: for smalldatetime rounded to the minute; false past its range.
bool ToKind(TDate value, TKind kind, TDate& out);

// 'yyyy-mm-dd hh:mi:ss[.mmm]'.
std::string StoredText(TDate value);
// CONVERT(varchar, value, style): 0 or 100 (CAST's 'Mar  4 2026 12:00AM'), 1/101, 2/102,
// 3/103, 4/104, 5/105, 6/106, 7/107, 8/108, 9/109, 10/110, 11/111, 12/112, 13/113, 14/114,
// 20/120, 21/121, 23, 126. Raises 281 (NotADateStyle) for a style SQL Server does not know and
// DateStyleNotServed for one it knows that is not served here.
std::string StyleText(TDate value, int style);
// CONVERT(float, value): days since 1900-01-01 with the time as the fraction.
double ToFloat(TDate value);
// CONVERT(int, value): the nearest day, noon and later rounding up.
int64_t ToInt(TDate value);
// CONVERT(decimal(precision, scale), value): the days rounded half away from zero at scale.
// False when the value needs more than precision digits (8115).
bool ToDecimal(TDate value, int precision, int scale, vcl::TDecimal& out);

// The local time now, at the tick.
TDate Now();
// A time point as local time, at the tick.
TDate LocalTime(std::chrono::system_clock::time_point when);

// Registers the engine's date functions on a connection. statementTime, which may be null (then
// the time of each call), is the running statement's time that mw_getdate gives; it must outlive
// the connection, and is read by the thread that runs the statement.
//
// Value arguments (value, a, b, start, end) take a date in any form Read reads (the stored form
// is one), or a number of days (INTEGER or REAL); NULL gives NULL. A text no form reads raises
// 241; one out of datetime's range 242; a number out of it 8115. A target is the text
// 'datetime' or 'smalldatetime'; a datepart is its name or abbreviation as written in T-SQL
// ('day', 'dd', 'd'...), as text.
//   mw_date(value, target [, from]) -> TEXT: value converted to target, in the stored form.
//       from names value's type: 'varchar' (the default), 'nvarchar', 'char', 'nchar', 'datetime'
//       or 'smalldatetime' read a text as above; 'int', 'bigint', 'smallint', 'tinyint', 'bit',
//       'float', 'real', 'decimal', 'numeric', 'money' or 'smallmoney' take the value as a
//       number of days: an INTEGER, a REAL or the decimal text of an exact number ('12.50').
//       Raises 241 / 242 (naming from and target) or 8115 (naming target).
//   mw_date_text(value, style) -> TEXT: CONVERT(varchar, value, style) (StyleText); a NULL style
//       gives NULL; CAST(value AS varchar) is style 0.
//   mw_date_float(value) -> REAL; mw_date_int(value) -> INTEGER;
//   mw_date_decimal(value, precision, scale) -> TEXT: the decimal's text ('46084.5000'), 8115 past
//       precision.
//   mw_date_add(a, b, target) -> TEXT and mw_date_sub(a, b, target) -> TEXT: a + b and a - b
//       in target, each operand a date, a number being days converted to target first (so
//       datetime - datetime gives the datetime of the difference, day 0 being 1900-01-01).
//       8115 (naming target) past target's range.
//   mw_dateadd(part, number, value, target) -> TEXT: DATEADD in target; number an INTEGER (a
//       REAL or a decimal text is cut to its whole part), 8115 past int; months keep the day
//       where the month has it, else take its last; 155 for a part DATEADD does not take, 9810
//       for microsecond and nanosecond, 517 past target's range.
//   mw_datediff(part, start, end) -> INTEGER: DATEDIFF, the part's boundaries crossed (weeks
//       begin on Sunday); 155; 535 past int.
//   mw_datepart(part, value) -> INTEGER: DATEPART (also YEAR, MONTH and DAY: 'year', 'month',
//       'day'); weekday 1 for Sunday; week counts Sundays from the week of 1 January; 155; 9810
//       for tzoffset.
//   mw_datename(part, value) -> TEXT: DATENAME: the month's and the weekday's English names,
//       other parts as the number's text; 155; 9810 for tzoffset.
//   mw_getdate() -> TEXT: GETDATE() and CURRENT_TIMESTAMP: the statement's local time at the tick.
//   mw_isdate(value) -> INTEGER: ISDATE: 1 when the value's text reads as a datetime, else 0 (also
//       for NULL and for an empty or blank text).
// Milliseconds in DATEDIFF, DATEPART and DATENAME are those the stored form shows.
void RegisterFunctions(sqlite3* db, const std::chrono::system_clock::time_point* statementTime);

// A value of a datetime or smalldatetime column of a file written before dates had one stored form
// (the stand-in kept what the client sent: 'Mar 4 2026', '2026/3/4', numbers of days, and
// '20260304', which the column's numeric affinity kept as the number 20260304): its stored form
// in kind, or false when no form reads it or it is out of kind's range. A text is read as Read
// reads it; a number is days, and a whole number past every day the date its digits spell
// (yyyymmdd). The caller keeps a value it cannot read as it is.
bool StoredFormOf(sqlite3_value* value, TKind kind, std::string& out);

// Brings a datetime or smalldatetime column of a table of schema ("main" or an attached name,
// quoted as the caller quotes it) to the stored form: every value StoredFormOf reads is
// rewritten; a value no form reads, or out of its column's range, is kept as it was (so no data is
// lost; it compares as the text it is, and the statements that convert it fail with 241 or 242);
// a row whose rewrite a constraint refuses (two values of a unique column that become one) is
// kept too. Runs in the caller's transaction, with the caller's triggers off (exact::EnsureFormat,
// its one caller, turns them off); needs mw_date_stored on db (RegisterFunctions). Raises on an
// engine failure.
void ConvertStoredColumn(sqlite3* db, const std::string& schema, const std::string& table, const std::string& column,
                         TKind kind);

}  // namespace dates
}  // namespace sqlserver
