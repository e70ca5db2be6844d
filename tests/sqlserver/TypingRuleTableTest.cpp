// The typer's rule held as a rule, not as a list of the forms someone thought of: every function
// the engine's connections have (SQLite's own function list, the engine's functions with it, the
// server's list of functions with each count of arguments it takes, and calls whose other
// arguments are a part's name, a count or a window) and every operator SQLite reads, applied to a
// column of every type the server declares, in every context a value meets: the select list,
// WHERE, ORDER BY, GROUP BY, and stores into a column of every type. Each case is refused, or is
// a form the server admits, whose value and type (SQL Server's) are written in the table below:
// an answer without one fails, a form of the table that is refused fails, and so does any answer
// that is a stored count.
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>

#include "platform/sqlserver/SqlEngine.h"
#include "platform/sqlserver/SqlFunctionList.h"
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

struct TType {
    F field;
    int precision = 0, scale = 0;
};
const TType kMoney{F::ftCurrency, 19, 4};
const TType kInt{F::ftInteger};
const TType kBit{F::ftBoolean};
const TType kFloat{F::ftFloat};
const TType kText{F::ftString};
const TType kNText{F::ftWideString};
const TType kTiny{F::ftWord};
const TType kSmall{F::ftSmallint};
const TType kBig{F::ftLargeint};
const TType kSmallMoney{F::ftCurrency, 10, 4};
const TType kDateTime{F::ftDateTime};
const TType kBytes{F::ftVarBytes};
const TType kOwn{F::ftUnknown};
TType Dec(int precision, int scale) { return TType{F::ftBCD, precision, scale}; }

// An admitted form, its column written in or X for the columns it holds for: SQL Server's value
// as the engine gives it as text ("NULL" for null; null: the column's own value) and its type
// (ftUnknown: the column's own type).
struct TAdmitted {
    const char* form;
    const char* value;
    TType type;
    bool condition = false;  // a condition's form: what WHERE reads
    // The columns X stands for in form, "*" every one; null: the form names its column.
    const char* columns = nullptr;
};

const TAdmitted kAdmitted[] = {
    // Functions.
    {"abs(M)", "12.5000", kMoney},
    {"abs(W)", "12345678901234567890.12", Dec(30, 2)},
    {"abs(I)", "7", kInt},
    {"avg(M)", "12.5000", kMoney},
    {"avg(W)", "12345678901234567890.120000", Dec(38, 6)},
    {"avg(I)", "7", kInt},
    {"ceiling(M)", "13.0000", kMoney},
    {"ceiling(W)", "12345678901234567891", Dec(30, 0)},
    {"ceiling(I)", "7", kInt},
    {"char(M)", "\r", kText},
    {"char(I)", "\a", kText},
    {"char(B)", "\x01", kText},
    {"coalesce(M, M)", "12.5000", kMoney},
    {"coalesce(W, W)", "12345678901234567890.12", Dec(30, 2)},
    {"coalesce(I, I)", "7", kInt},
    {"coalesce(B, B)", "1", kBit},
    {"count(M)", "1", kInt},
    {"count(W)", "1", kInt},
    {"count(I)", "1", kInt},
    {"count(B)", "1", kInt},
    {"floor(M)", "12.0000", kMoney},
    {"floor(W)", "12345678901234567890", Dec(30, 0)},
    {"floor(I)", "7", kInt},
    {"log(M)", "2.5257286443082556", kFloat},
    {"log(W)", "43.959837789202524", kFloat},
    {"log(I)", "1.9459101490553132", kFloat},
    {"log(B)", "0", kFloat},
    {"log10(M)", "1.0969100130080565", kFloat},
    {"log10(W)", "19.0915149772127", kFloat},
    {"log10(I)", "0.8450980400142568", kFloat},
    {"log10(B)", "0", kFloat},
    {"lower(M)", "12.50", kText},
    {"lower(W)", "12345678901234567890.12", kText},
    {"lower(I)", "7", kText},
    {"lower(B)", "1", kText},
    {"ltrim(M)", "12.50", kText},
    {"ltrim(W)", "12345678901234567890.12", kText},
    {"ltrim(I)", "7", kText},
    {"ltrim(B)", "1", kText},
    {"max(M)", "12.5000", kMoney},
    {"max(W)", "12345678901234567890.12", Dec(30, 2)},
    {"max(I)", "7", kInt},
    {"min(M)", "12.5000", kMoney},
    {"min(W)", "12345678901234567890.12", Dec(30, 2)},
    {"min(I)", "7", kInt},
    {"nullif(M, M)", "NULL", kMoney},
    {"nullif(W, W)", "NULL", Dec(30, 2)},
    {"nullif(I, I)", "NULL", kInt},
    {"nullif(B, B)", "NULL", kBit},
    {"replace(M, M, M)", "12.50", kText},
    {"replace(W, W, W)", "12345678901234567890.12", kText},
    {"replace(I, I, I)", "7", kText},
    {"replace(B, B, B)", "1", kText},
    {"round(M, M)", "12.5000", kMoney},
    {"round(I, I)", "7", kInt},
    {"rtrim(M)", "12.50", kText},
    {"rtrim(W)", "12345678901234567890.12", kText},
    {"rtrim(I)", "7", kText},
    {"rtrim(B)", "1", kText},
    {"sum(M)", "12.5000", kMoney},
    {"sum(W)", "12345678901234567890.12", Dec(38, 2)},
    {"sum(I)", "7", kInt},
    {"upper(M)", "12.50", kText},
    {"upper(W)", "12345678901234567890.12", kText},
    {"upper(I)", "7", kText},
    {"upper(B)", "1", kText},
    // Over the other columns, function by function. Where a value of another row or a branch
    // is the column's own, the row says so once for every column it holds for.
    {"abs(X)", "200", kTiny, false, "TI"},
    {"abs(X)", "300", kSmall, false, "SI"},
    {"abs(X)", "9000000000", kBig, false, "BI"},
    {"abs(X)", "2.50", Dec(9, 2), false, "NU"},
    {"abs(X)", "3.5000", kSmallMoney, false, "SM"},
    {"abs(X)", "1234.5", kFloat, false, "F"},
    {"abs(X)", "2.5", kFloat, false, "R"},
    {"avg(X)", "200", kInt, false, "TI"},
    {"avg(X)", "-300", kInt, false, "SI"},
    {"avg(X)", "9000000000", kBig, false, "BI"},
    {"avg(X)", "-2.500000", Dec(38, 6), false, "NU"},
    {"avg(X)", "-3.5000", kMoney, false, "SM"},
    {"avg(X)", "1234.5", kFloat, false, "F"},
    {"avg(X)", "2.5", kFloat, false, "R"},
    {"ceiling(X)", "200", kTiny, false, "TI"},
    {"ceiling(X)", "-300", kSmall, false, "SI"},
    {"ceiling(X)", "9000000000", kBig, false, "BI"},
    {"ceiling(X)", "-2", Dec(9, 0), false, "NU"},
    {"ceiling(X)", "-3.0000", kSmallMoney, false, "SM"},
    {"ceiling(X)", "1235", kFloat, false, "F"},
    {"ceiling(X)", "3", kFloat, false, "R"},
    // A code past 127 is half a character of the server's code page: null, as outside 0-255.
    {"char(X)", "NULL", kText, false, "TI SI NU SM F"},
    {"char(X)", "\x02", kText, false, "R"},
    {"coalesce(X, X)", nullptr, kOwn, false, "TI SI BI NU SM F R C V NC NV T NT BN VB IM DT SD"},
    {"coalesce(X, X, X)", nullptr, kOwn, false, "*"},
    {"count(X)", "1", kInt, false, "TI SI BI NU SM F R C V NC NV T NT BN VB IM DT SD"},
    {"cume_dist() over (order by X)", "1", kFloat, false, "M W I B TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    {"datalength(X)", "8", kInt, false, "M BI F DT"},
    {"datalength(X)", "17", kInt, false, "W"},
    {"datalength(X)", "4", kInt, false, "I SM R V NT SD"},
    {"datalength(X)", "1", kInt, false, "B TI VB"},
    {"datalength(X)", "2", kInt, false, "SI C NC BN IM"},
    {"datalength(X)", "5", kInt, false, "NU"},
    {"datalength(X)", "6", kInt, false, "NV"},
    {"datalength(X)", "3", kInt, false, "T"},
    {"dateadd(day, 1, X)", "2026-03-05 10:20:30", kDateTime, false, "DT"},
    {"dateadd(day, 1, X)", "2026-03-05 10:20:00", kDateTime, false, "SD"},
    // A whole number where a date is read is days since 1900-01-01 (tinyint 200: 1900-07-20;
    // smallint -300: 1899-03-07); bigint's 9000000000 is past datetime's range.
    {"dateadd(day, 1, X)", "1900-01-09 00:00:00", kDateTime, false, "I"},
    {"dateadd(day, 1, X)", "1900-01-03 00:00:00", kDateTime, false, "B"},
    {"dateadd(day, 1, X)", "1900-07-21 00:00:00", kDateTime, false, "TI"},
    {"dateadd(day, 1, X)", "1899-03-08 00:00:00", kDateTime, false, "SI"},
    // A number is days since 1900-01-01.
    {"datediff(day, X, X)", "0", kInt, false, "I B TI SI F R DT SD"},
    {"datename(month, X)", "March", kNText, false, "DT SD SI"},
    {"datename(month, X)", "January", kNText, false, "I B"},
    {"datename(month, X)", "July", kNText, false, "TI"},
    {"datepart(year, X)", "2026", kInt, false, "DT SD"},
    {"datepart(year, X)", "1900", kInt, false, "I B TI"},
    {"datepart(year, X)", "1899", kInt, false, "SI"},
    {"day(X)", "4", kInt, false, "DT SD"},
    {"day(X)", "8", kInt, false, "I"},
    {"day(X)", "2", kInt, false, "B"},
    {"day(X)", "20", kInt, false, "TI"},
    {"day(X)", "7", kInt, false, "SI"},
    {"dense_rank() over (order by X)", "1", kBig, false, "M W I B TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    {"first_value(X) over (order by Id)", nullptr, kOwn, false, "*"},
    {"floor(X)", "200", kTiny, false, "TI"},
    {"floor(X)", "-300", kSmall, false, "SI"},
    {"floor(X)", "9000000000", kBig, false, "BI"},
    {"floor(X)", "-3", Dec(9, 0), false, "NU"},
    {"floor(X)", "-4.0000", kSmallMoney, false, "SM"},
    {"floor(X)", "1234", kFloat, false, "F"},
    {"floor(X)", "2", kFloat, false, "R"},
    {"iif(X = X, X, X)", nullptr, kOwn, false, "M W I B TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    {"isdate(X)", "0", kInt, false, "C V NC NV T NT"},
    {"isdate(X)", "1", kInt, false, "DT SD"},
    {"isnull(X, X)", nullptr, kOwn, false, "*"},
    {"lag(X) over (order by Id)", "NULL", kOwn, false, "*"},
    {"lag(X, 1, X) over (order by Id)", nullptr, kOwn, false, "*"},
    {"last_value(X) over (order by Id)", nullptr, kOwn, false, "*"},
    {"lead(X, 1, X) over (order by Id)", nullptr, kOwn, false, "*"},
    // Characters without trailing blanks of the value as text: money with two places, a float
    // in its shortest form, a date-time in CAST's style ('Mar  4 2026 10:20AM'); bytes count.
    {"len(X)", "5", kInt, false, "M NU SM"},
    {"len(X)", "23", kInt, false, "W"},
    {"len(X)", "1", kInt, false, "I B NC VB"},
    {"len(X)", "3", kInt, false, "TI R V NV"},
    {"len(X)", "4", kInt, false, "SI"},
    {"len(X)", "10", kInt, false, "BI"},
    {"len(X)", "6", kInt, false, "F"},
    {"len(X)", "2", kInt, false, "C BN"},
    {"len(X)", "19", kInt, false, "DT SD"},
    {"log(X)", "5.298317366548036", kFloat, false, "TI"},
    {"log(X)", "22.920490414282632", kFloat, false, "BI"},
    {"log(X)", "7.118421308785234", kFloat, false, "F"},
    {"log(X)", "0.9162907318741551", kFloat, false, "R"},
    {"log10(X)", "2.3010299956639813", kFloat, false, "TI"},
    {"log10(X)", "9.954242509439325", kFloat, false, "BI"},
    {"log10(X)", "3.091491094267951", kFloat, false, "F"},
    {"log10(X)", "0.3979400086720376", kFloat, false, "R"},
    {"max(X)", nullptr, kOwn, false, "TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    {"min(X)", nullptr, kOwn, false, "TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    {"month(X)", "3", kInt, false, "DT SD SI"},
    {"month(X)", "1", kInt, false, "I B"},
    {"month(X)", "7", kInt, false, "TI"},
    {"ntile(X) over (order by Id)", "1", kBig, false, "I TI"},
    {"nullif(X, X)", "NULL", kOwn, false, "TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    {"percent_rank() over (order by X)", "0", kFloat, false, "M W I B TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    {"rank() over (order by X)", "1", kBig, false, "M W I B TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    // The text functions read a value as text (a float in its shortest form, bytes as they are,
    // a date-time in CAST's style): nvarchar of Unicode text, varchar of the others.
    {"lower(X)", "200", kText, false, "TI"},
    {"lower(X)", "-300", kText, false, "SI"},
    {"lower(X)", "9000000000", kText, false, "BI"},
    {"lower(X)", "-2.50", kText, false, "NU"},
    {"lower(X)", "-3.50", kText, false, "SM"},
    {"lower(X)", "1234.5", kText, false, "F"},
    {"lower(X)", "2.5", kText, false, "R"},
    {"lower(X)", "ab", kText, false, "C"},
    {"lower(X)", " ab ", kText, false, "V"},
    {"lower(X)", "中", kNText, false, "NC"},
    {"lower(X)", "ab中", kNText, false, "NV"},
    {"lower(X)", "\x01\x02", kText, false, "BN"},
    {"lower(X)", "a", kText, false, "VB"},
    {"lower(X)", "mar  4 2026 10:20am", kText, false, "DT SD"},
    {"upper(X)", "200", kText, false, "TI"},
    {"upper(X)", "-300", kText, false, "SI"},
    {"upper(X)", "9000000000", kText, false, "BI"},
    {"upper(X)", "-2.50", kText, false, "NU"},
    {"upper(X)", "-3.50", kText, false, "SM"},
    {"upper(X)", "1234.5", kText, false, "F"},
    {"upper(X)", "2.5", kText, false, "R"},
    {"upper(X)", "AB", kText, false, "C"},
    {"upper(X)", " AB ", kText, false, "V"},
    {"upper(X)", "中", kNText, false, "NC"},
    {"upper(X)", "AB中", kNText, false, "NV"},
    {"upper(X)", "\x01\x02", kText, false, "BN"},
    {"upper(X)", "A", kText, false, "VB"},
    {"upper(X)", "MAR  4 2026 10:20AM", kText, false, "DT SD"},
    {"ltrim(X)", "200", kText, false, "TI"},
    {"ltrim(X)", "-300", kText, false, "SI"},
    {"ltrim(X)", "9000000000", kText, false, "BI"},
    {"ltrim(X)", "-2.50", kText, false, "NU"},
    {"ltrim(X)", "-3.50", kText, false, "SM"},
    {"ltrim(X)", "1234.5", kText, false, "F"},
    {"ltrim(X)", "2.5", kText, false, "R"},
    {"ltrim(X)", "ab", kText, false, "C"},
    {"ltrim(X)", "Ab ", kText, false, "V"},
    {"ltrim(X)", "中", kNText, false, "NC"},
    {"ltrim(X)", "Ab中", kNText, false, "NV"},
    {"ltrim(X)", "\x01\x02", kText, false, "BN"},
    {"ltrim(X)", "A", kText, false, "VB"},
    {"ltrim(X)", "Mar  4 2026 10:20AM", kText, false, "DT SD"},
    {"rtrim(X)", "200", kText, false, "TI"},
    {"rtrim(X)", "-300", kText, false, "SI"},
    {"rtrim(X)", "9000000000", kText, false, "BI"},
    {"rtrim(X)", "-2.50", kText, false, "NU"},
    {"rtrim(X)", "-3.50", kText, false, "SM"},
    {"rtrim(X)", "1234.5", kText, false, "F"},
    {"rtrim(X)", "2.5", kText, false, "R"},
    {"rtrim(X)", "ab", kText, false, "C"},
    {"rtrim(X)", " Ab", kText, false, "V"},
    {"rtrim(X)", "中", kNText, false, "NC"},
    {"rtrim(X)", "Ab中", kNText, false, "NV"},
    {"rtrim(X)", "\x01\x02", kText, false, "BN"},
    {"rtrim(X)", "A", kText, false, "VB"},
    {"rtrim(X)", "Mar  4 2026 10:20AM", kText, false, "DT SD"},
    {"replace(X, X, X)", "200", kText, false, "TI"},
    {"replace(X, X, X)", "-300", kText, false, "SI"},
    {"replace(X, X, X)", "9000000000", kText, false, "BI"},
    {"replace(X, X, X)", "-2.50", kText, false, "NU"},
    {"replace(X, X, X)", "-3.50", kText, false, "SM"},
    {"replace(X, X, X)", "1234.5", kText, false, "F"},
    {"replace(X, X, X)", "2.5", kText, false, "R"},
    {"replace(X, X, X)", "ab", kText, false, "C"},
    {"replace(X, X, X)", " Ab ", kText, false, "V"},
    {"replace(X, X, X)", "中", kNText, false, "NC"},
    {"replace(X, X, X)", "Ab中", kNText, false, "NV"},
    {"replace(X, X, X)", "\x01\x02", kText, false, "BN"},
    {"replace(X, X, X)", "A", kText, false, "VB"},
    {"replace(X, X, X)", "Mar  4 2026 10:20AM", kText, false, "DT SD"},
    // REPLACE finds its pattern as the collation compares: the 'b' in upper case too.
    {"replace(upper(X), 'b', '<')", "12.50", kText, false, "M"},
    {"replace(upper(X), 'b', '<')", "12345678901234567890.12", kText, false, "W"},
    {"replace(upper(X), 'b', '<')", "7", kText, false, "I"},
    {"replace(upper(X), 'b', '<')", "1", kText, false, "B"},
    {"replace(upper(X), 'b', '<')", "200", kText, false, "TI"},
    {"replace(upper(X), 'b', '<')", "-300", kText, false, "SI"},
    {"replace(upper(X), 'b', '<')", "9000000000", kText, false, "BI"},
    {"replace(upper(X), 'b', '<')", "-2.50", kText, false, "NU"},
    {"replace(upper(X), 'b', '<')", "-3.50", kText, false, "SM"},
    {"replace(upper(X), 'b', '<')", "1234.5", kText, false, "F"},
    {"replace(upper(X), 'b', '<')", "2.5", kText, false, "R"},
    {"replace(upper(X), 'b', '<')", "A<", kText, false, "C"},
    {"replace(upper(X), 'b', '<')", " A< ", kText, false, "V"},
    {"replace(upper(X), 'b', '<')", "中", kNText, false, "NC"},
    {"replace(upper(X), 'b', '<')", "A<中", kNText, false, "NV"},
    {"replace(upper(X), 'b', '<')", "\x01\x02", kText, false, "BN"},
    {"replace(upper(X), 'b', '<')", "A", kText, false, "VB"},
    {"replace(upper(X), 'b', '<')", "MAR  4 2026 10:20AM", kText, false, "DT SD"},
    // A number's places: an int of it; money of either size rounds to money, an integer to int.
    {"round(X, 1)", "12.5000", kMoney, false, "M"},
    {"round(X, 1)", "12345678901234567890.10", Dec(30, 2), false, "W"},
    {"round(X, 1)", "7", kInt, false, "I"},
    {"round(X, 1)", "200", kInt, false, "TI"},
    {"round(X, 1)", "-300", kInt, false, "SI"},
    {"round(X, 1)", "9000000000", kBig, false, "BI"},
    {"round(X, 1)", "-2.50", Dec(9, 2), false, "NU"},
    {"round(X, 1)", "-3.5000", kMoney, false, "SM"},
    {"round(X, 1)", "1234.5", kFloat, false, "F"},
    {"round(X, 1)", "2.5", kFloat, false, "R"},
    {"round(X, X)", "200", kInt, false, "TI"},
    {"round(X, X)", "0", kInt, false, "SI"},
    {"round(X, X)", "0.00", Dec(9, 2), false, "NU"},
    {"round(X, X)", "0.0000", kMoney, false, "SM"},
    {"round(X, X)", "1234.5", kFloat, false, "F"},
    {"round(X, X)", "2.5", kFloat, false, "R"},
    {"round(X, X, X)", "12.5000", kMoney, false, "M"},
    {"round(X, X, X)", "7", kInt, false, "I"},
    {"round(X, X, X)", "200", kInt, false, "TI"},
    {"round(X, X, X)", "0", kInt, false, "SI"},
    {"round(X, X, X)", "0.00", Dec(9, 2), false, "NU"},
    {"round(X, X, X)", "0.0000", kMoney, false, "SM"},
    {"round(X, X, X)", "1234.5", kFloat, false, "F"},
    {"round(X, X, X)", "2.5", kFloat, false, "R"},
    {"row_number() over (order by X)", "1", kBig, false, "M W I B TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    // Of text or bytes only: bytes give bytes; a start past the end, nothing. Bytes are no start
    // or length: the local server reads no number of them.
    {"substring(X, 2, 2)", "b", kText, false, "C"},
    {"substring(X, 2, 2)", "Ab", kText, false, "V"},
    {"substring(X, 2, 2)", "", kNText, false, "NC"},
    {"substring(X, 2, 2)", "b中", kNText, false, "NV"},
    {"substring(X, 2, 2)", "xt", kText, false, "T"},
    {"substring(X, 2, 2)", "t", kNText, false, "NT"},
    {"substring(X, 2, 2)", "\x02", kBytes, false, "BN"},
    {"substring(X, 2, 2)", "", kBytes, false, "VB"},
    {"substring(X, 2, 2)", "C", kBytes, false, "IM"},
    {"sum(X)", "200", kInt, false, "TI"},
    {"sum(X)", "-300", kInt, false, "SI"},
    {"sum(X)", "9000000000", kBig, false, "BI"},
    {"sum(X)", "-2.50", Dec(38, 2), false, "NU"},
    {"sum(X)", "-3.5000", kMoney, false, "SM"},
    {"sum(X)", "1234.5", kFloat, false, "F"},
    {"sum(X)", "2.5", kFloat, false, "R"},
    {"year(X)", "2026", kInt, false, "DT SD"},
    {"year(X)", "1900", kInt, false, "I B TI"},
    {"year(X)", "1899", kInt, false, "SI"},
    // Operators over the other columns: a sign keeps the type (a tinyint's negation is a
    // smallint), ~ an integer's bits; two values of one type meet in it.
    {"+ X", nullptr, kOwn, false, "TI SI BI NU SM F R"},
    {"- X", "-200", kSmall, false, "TI"},
    {"- X", "300", kSmall, false, "SI"},
    {"- X", "-9000000000", kBig, false, "BI"},
    {"- X", "2.50", Dec(9, 2), false, "NU"},
    {"- X", "3.5000", kSmallMoney, false, "SM"},
    {"- X", "-1234.5", kFloat, false, "F"},
    {"- X", "-2.5", kFloat, false, "R"},
    {"~ X", "55", kTiny, false, "TI"},
    {"~ X", "299", kSmall, false, "SI"},
    {"~ X", "-9000000001", kBig, false, "BI"},
    {"X % X", "0", kTiny, false, "TI"},
    {"X & X", "200", kTiny, false, "TI"},
    {"X - X", "0", kTiny, false, "TI"},
    {"X / X", "1", kTiny, false, "TI"},
    {"X | X", "200", kTiny, false, "TI"},
    {"X % X", "0", kSmall, false, "SI"},
    {"X & X", "-300", kSmall, false, "SI"},
    {"X + X", "-600", kSmall, false, "SI"},
    {"X - X", "0", kSmall, false, "SI"},
    {"X / X", "1", kSmall, false, "SI"},
    {"X | X", "-300", kSmall, false, "SI"},
    {"X % X", "0", kBig, false, "BI"},
    {"X & X", "9000000000", kBig, false, "BI"},
    {"X + X", "18000000000", kBig, false, "BI"},
    {"X - X", "0", kBig, false, "BI"},
    {"X / X", "1", kBig, false, "BI"},
    {"X | X", "9000000000", kBig, false, "BI"},
    {"X % X", "0.00", Dec(9, 2), false, "NU"},
    {"X * X", "6.2500", Dec(19, 4), false, "NU"},
    {"X + X", "-5.00", Dec(10, 2), false, "NU"},
    {"X - X", "0.00", Dec(10, 2), false, "NU"},
    {"X / X", "1.000000000000", Dec(21, 12), false, "NU"},
    {"X % X", "0.0000", kSmallMoney, false, "SM"},
    {"X * X", "12.2500", kSmallMoney, false, "SM"},
    {"X + X", "-7.0000", kSmallMoney, false, "SM"},
    {"X - X", "0.0000", kSmallMoney, false, "SM"},
    {"X / X", "1.0000", kSmallMoney, false, "SM"},
    {"X * X", "1523990.25", kFloat, false, "F"},
    {"X + X", "2469", kFloat, false, "F"},
    {"X - X", "0", kFloat, false, "F"},
    {"X / X", "1", kFloat, false, "F"},
    {"X * X", "6.25", kFloat, false, "R"},
    {"X + X", "5", kFloat, false, "R"},
    {"X - X", "0", kFloat, false, "R"},
    {"X / X", "1", kFloat, false, "R"},
    {"X + X", "abab", kText, false, "C"},
    {"X + X", " Ab  Ab ", kText, false, "V"},
    {"X + X", "中中", kNText, false, "NC"},
    {"X + X", "Ab中Ab中", kNText, false, "NV"},
    // A date-time is days since 1900-01-01: twice 2026-03-04 10:20:30 is in 2152; smalldatetime's
    // sum is past its range.
    {"X + X", "2152-05-05 20:41:00", kDateTime, false, "DT"},
    {"X - X", "1900-01-01 00:00:00", kDateTime, false, "DT SD"},
    // An escape character with nothing after it: no match (a one-character text or byte).
    {"X LIKE X ESCAPE X", "0", kInt, true, "NC VB"},
    // The server's own collation by its SQL Server name.
    {"X COLLATE Chinese_PRC_CI_AS", nullptr, kOwn, false, "C V NC NV T NT"},
    // Operators.
    {"- M", "-12.5000", kMoney},
    {"- W", "-12345678901234567890.12", Dec(30, 2)},
    {"- I", "-7", kInt},
    {"+ M", "12.5000", kMoney},
    {"+ W", "12345678901234567890.12", Dec(30, 2)},
    {"+ I", "7", kInt},
    {"~ I", "-8", kInt},
    {"~ B", "0", kBit},
    {"M * M", "156.2500", kMoney},
    {"I * I", "49", kInt},
    {"M / M", "1.0000", kMoney},
    {"W / W", "1.00000000", Dec(38, 8)},
    {"I / I", "1", kInt},
    {"M % M", "0.0000", kMoney},
    {"W % W", "0.00", Dec(30, 2)},
    {"I % I", "0", kInt},
    {"M + M", "25.0000", kMoney},
    {"W + W", "24691357802469135780.24", Dec(31, 2)},
    {"I + I", "14", kInt},
    {"M - M", "0.0000", kMoney},
    {"W - W", "0.00", Dec(31, 2)},
    {"I - I", "0", kInt},
    {"I & I", "7", kInt},
    {"B & B", "1", kBit},
    {"I | I", "7", kInt},
    {"B | B", "1", kBit},
    // An escape character with nothing after it makes the pattern invalid: the LIKE is false.
    {"I LIKE I ESCAPE I", "0", kInt, true},
    {"B LIKE B ESCAPE B", "0", kInt, true},
};

// The columns, their declarations and values, and the value and type each reads back as. M
// money 12.5 (stored as the count 125000), W decimal(30, 2) (a count of 1234567890123456789012
// hundredths), I int 7, B bit 1; the others a value each that shows its type's rule: a tinyint
// past what its negation keeps, negative exact values, text with blanks around, Unicode text,
// binary, date-times with a time of day.
struct TColumnOf {
    const char* name;
    const char* declaration;
    const char* literal;
    const char* value;
    TType type;
};
const TColumnOf kColumns[] = {
    {"M", "money", "12.5", "12.5000", kMoney},
    {"W", "decimal(30, 2)", "12345678901234567890.12", "12345678901234567890.12", Dec(30, 2)},
    {"I", "int", "7", "7", kInt},
    {"B", "bit", "1", "1", kBit},
    {"TI", "tinyint", "200", "200", kTiny},
    {"SI", "smallint", "-300", "-300", kSmall},
    {"BI", "bigint", "9000000000", "9000000000", kBig},
    {"NU", "numeric(9, 2)", "-2.5", "-2.50", Dec(9, 2)},
    {"SM", "smallmoney", "-3.5", "-3.5000", kSmallMoney},
    {"F", "float", "1234.5", "1234.5", kFloat},
    {"R", "real", "2.5", "2.5", kFloat},
    {"C", "char(2)", "'ab'", "ab", kText},
    {"V", "varchar(10)", "' Ab '", " Ab ", kText},
    {"NC", "nchar(1)", "N'中'", "中", kNText},
    {"NV", "nvarchar(10)", "N'Ab中'", "Ab中", kNText},
    {"T", "text", "'Txt'", "Txt", kText},
    {"NT", "ntext", "N'Nt'", "Nt", kNText},
    {"BN", "binary(2)", "0x0102", "\x01\x02", TType{F::ftBytes}},
    {"VB", "varbinary(4)", "0x41", "A", kBytes},
    {"IM", "image", "0x4243", "BC", TType{F::ftBlob}},
    {"DT", "datetime", "'2026-03-04 10:20:30'", "2026-03-04 10:20:30", kDateTime},
    {"SD", "smalldatetime", "'2026-03-04 10:20:00'", "2026-03-04 10:20:00", kDateTime},
};

// The columns of text, ntext and image: compared by nothing but IS NULL and LIKE, nor sorted.
const std::set<std::string> kLongColumns = {"T", "NT", "IM"};

// Conditions: true (1) or false (0) of any column (a comparison of any but kLongColumns).
const std::pair<const char*, const char*> kConditions[] = {
    {"X < X", "0"},   {"X <= X", "1"},        {"X > X", "0"},       {"X >= X", "1"},
    {"X = X", "1"},   {"X != X", "0"},        {"X <> X", "0"},      {"X LIKE X", "1"},
    {"X NOT LIKE X", "0"}, {"X BETWEEN X AND X", "1"}, {"X NOT BETWEEN X AND X", "0"}, {"X IN (X)", "1"},
    {"X NOT IN (X)", "0"}, {"X IS NULL", "0"}, {"X IS NOT NULL", "1"},
};

// Every operator SQLite reads, with X for the column.
const char* const kOperatorForms[] = {
    "- X", "+ X", "~ X", "NOT X", "X || X", "X * X", "X / X", "X % X", "X + X", "X - X", "X << X", "X >> X",
    "X & X", "X | X", "X == X", "X IS X", "X IS NOT X", "X IS DISTINCT FROM X", "X IS NOT DISTINCT FROM X",
    "X AND X", "X OR X", "X GLOB X", "X MATCH X", "X REGEXP X", "X -> X", "X ->> X", "X ISNULL", "X NOTNULL",
    "X NOT NULL", "X COLLATE Chinese_PRC_CI_AS", "X LIKE X ESCAPE X",
};

// The calls whose arguments besides the column are a part's name, a count, a window or a text:
// the column stands where a value of any type may.
const char* const kCallForms[] = {
    "replace(upper(X), 'b', '<')",
    "round(X, 1)",
    "substring(X, 2, 2)",
    "dateadd(day, 1, X)",
    "datediff(day, X, X)",
    "datepart(year, X)",
    "datename(month, X)",
    "iif(X = X, X, X)",
    "lag(X) over (order by Id)",
    "lag(X, 1, X) over (order by Id)",
    "lead(X, 1, X) over (order by Id)",
    "first_value(X) over (order by Id)",
    "last_value(X) over (order by Id)",
    "ntile(X) over (order by Id)",
    "row_number() over (order by X)",
    "rank() over (order by X)",
    "dense_rank() over (order by X)",
    "percent_rank() over (order by X)",
    "cume_dist() over (order by X)",
};

const std::set<std::string> kAggregates = {"avg", "count", "group_concat", "json_group_array", "json_group_object",
                                           "max", "min", "sum", "total"};

std::string replaced(std::string form, const std::string& column)
{
    for (size_t at = form.find('X'); at != std::string::npos; at = form.find('X', at + column.size()))
        form.replace(at, 1, column);
    return form;
}

// A row of a table written out for the columns it holds for ("*" every one).
std::vector<std::pair<std::string, TAdmitted>> RowsOf(std::span<const TAdmitted> rows)
{
    std::vector<std::pair<std::string, TAdmitted>> out;
    for (const TAdmitted& a : rows) {
        std::vector<std::string> names;
        if (a.columns && std::string_view(a.columns) == "*") {
            for (const TColumnOf& c : kColumns) names.push_back(c.name);
        } else {
            std::istringstream in(a.columns ? a.columns : "");
            for (std::string name; in >> name;) names.push_back(name);
        }
        if (names.empty()) out.emplace_back(a.form, a);
        for (const std::string& name : names) {
            TAdmitted copy = a;
            for (const TColumnOf& c : kColumns)
                if (c.name == name) {
                    if (!copy.value) copy.value = c.value;
                    if (copy.type.field == F::ftUnknown) copy.type = c.type;
                }
            out.emplace_back(replaced(a.form, name), copy);
        }
    }
    return out;
}

// A decimal text at places places, rounded half away from zero; nullopt when no number.
std::optional<std::string> atPlaces(const std::string& value, int places)
{
    vcl::TDecimal d, scaled;
    if (!vcl::TDecimal::TryParse(value, d) || !d.TryRescale(places, scaled)) return std::nullopt;
    return scaled.ToString();
}

// SQL Server's float as varchar (style 0): six significant digits, a three-digit exponent.
std::string floatText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    std::string out = text;
    if (const size_t e = out.find('e'); e != std::string::npos) {
        std::string digits = out.substr(e + 2);
        while (digits.size() < 3) digits.insert(0, 1, '0');
        out = out.substr(0, e + 2) + digits;
    }
    return out;
}

// An admitted value written as a value of its own type alone.
std::string literalOf(const TAdmitted& a)
{
    const TType& t = a.type;
    std::string declaration;
    switch (t.field) {
    case F::ftCurrency: declaration = t.precision == 10 ? "smallmoney" : "money"; break;
    case F::ftBCD: declaration = "decimal(" + std::to_string(t.precision) + ", " + std::to_string(t.scale) + ")"; break;
    case F::ftInteger: declaration = "int"; break;
    case F::ftSmallint: declaration = "smallint"; break;
    case F::ftWord: declaration = "tinyint"; break;
    case F::ftLargeint: declaration = "bigint"; break;
    case F::ftBoolean: declaration = "bit"; break;
    case F::ftFloat: declaration = "float"; break;
    case F::ftWideString: declaration = "nvarchar(4000)"; break;
    case F::ftDateTime: declaration = "datetime"; break;
    case F::ftBytes:
    case F::ftVarBytes:
    case F::ftBlob: declaration = "varbinary(8000)"; break;
    default: declaration = "varchar(8000)"; break;
    }
    const std::string v = a.value;
    if (v == "NULL") return "cast(null as " + declaration + ")";
    if (t.field == F::ftBytes || t.field == F::ftVarBytes || t.field == F::ftBlob) {
        std::string hex = "0x";
        for (unsigned char ch : v) {
            static const char digits[] = "0123456789ABCDEF";
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        return hex == "0x" ? "cast('' as varbinary(8000))" : hex;
    }
    std::string quoted = t.field == F::ftWideString ? "N'" : "'";
    for (char ch : v) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    return "cast(" + quoted + "' as " + declaration + ")";
}

// What a store of an admitted value into a column of each kind gives; nullopt: refused.
std::optional<std::string> asVarchar(const TAdmitted& a)
{
    const std::string v = a.value;
    if (v == "NULL") return v;
    if (a.type.field == F::ftCurrency) return atPlaces(v, 2);
    if (a.type.field == F::ftFloat) return floatText(std::strtod(v.c_str(), nullptr));
    return v;
}
std::optional<std::string> asBit(const TAdmitted& a)
{
    const std::string v = a.value;
    if (v == "NULL") return v;
    if (a.type.field == F::ftString) {
        // Blanks around, as a varchar is read as a number.
        std::string t = v;
        while (!t.empty() && t.front() == ' ') t.erase(0, 1);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        if (vcl::SameText(t, "true")) return "1";
        if (vcl::SameText(t, "false") || t.empty()) return "0";
        int64_t whole = 0;
        if (!vcl::TryStrToInt64(t, whole)) return std::nullopt;
        return whole != 0 ? "1" : "0";
    }
    return std::strtod(v.c_str(), nullptr) != 0 ? "1" : "0";
}
std::optional<std::string> asMoney(const TAdmitted& a)
{
    std::string v = a.value;
    if (v == "NULL") return v;
    if (a.type.field == F::ftString && vcl::Trim(v).empty()) return "0.0000";
    std::optional<std::string> money;
    if (a.type.field == F::ftFloat) {
        vcl::TDecimal d;
        if (vcl::TDecimal::TryFromDouble(std::strtod(v.c_str(), nullptr), 4, d)) money = d.ToString();
    } else {
        money = atPlaces(vcl::Trim(v), 4);
    }
    vcl::TDecimal d;
    if (!money || !vcl::TDecimal::TryParse(*money, d) || d.Unscaled > INT64_MAX || d.Unscaled < INT64_MIN) return std::nullopt;
    return money;
}

class TypingRuleTable : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        auto master = Connect();
        master->ExecuteNoRecords("create database RuleTable");
        session_ = Connect("RuleTable");
        std::string columns, values;
        for (const TColumnOf& c : kColumns) {
            columns += std::string(", ") + c.name + " " + c.declaration;
            values += std::string(", ") + c.literal;
        }
        session_->ExecuteNoRecords("create table G (Id int primary key" + columns + ")");
        session_->ExecuteNoRecords("insert into G values (1" + values + ")");
        session_->ExecuteNoRecords("create table S (VL varchar(60)" + columns + ")");
    }

    // The functions of a connection as the engine opens it, with the numbers of arguments
    // each takes (-1: any).
    std::vector<std::pair<std::string, int>> Functions()
    {
        const auto info = instance_->FindDatabase("RuleTable");
        EXPECT_TRUE(info.has_value());
        const std::shared_ptr<THandle> h = engine::openHandle(*info);
        std::vector<std::pair<std::string, int>> functions;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(h->db, "select distinct name, narg from pragma_function_list order by name, narg",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            functions.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_int(stmt, 1));
        sqlite3_finalize(stmt);
        return functions;
    }

public:
    struct TAnswer {
        bool refused = false;
        std::string error;
        Rows rows;
        TColumn column;
    };

protected:
    TAnswer Run(const std::string& sql, const std::string& read = "")
    {
        TAnswer answer;
        try {
            if (!read.empty()) session_->ExecuteNoRecords("delete from S");
            TCursor cursor = session_->Execute(sql);
            if (!read.empty()) cursor = session_->Execute(read);
            while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
            if (!cursor.AtEnd()) answer.column = cursor.Columns().at(0);
            answer.rows = ReadAll(cursor);
        } catch (const ESqlError& e) {
            answer.refused = true;
            answer.error = e.Message();
        }
        return answer;
    }

    std::unique_ptr<TSession> session_;
};

// The table's columns in shards that run side by side: each shard takes every fourth column.
constexpr int kShards = 4;
class TypingRuleTableShard : public TypingRuleTable, public ::testing::WithParamInterface<int> {};

TEST_P(TypingRuleTableShard, EveryFunctionAndOperatorOnAColumnOfEveryTypeIsRefusedOrGivesSqlServersValue)
{
    // The forms generated, with what a context makes of each: whether it is a condition's form,
    // an aggregate, a window's, and whether the stand-in's list holds its function.
    struct TForm {
        std::string text;  // X for the column
        bool condition = false;
        bool aggregate = false;
        bool window = false;
        bool served = true;
    };
    std::vector<TForm> forms;
    std::set<std::string> seen;
    auto add = [&](TForm form) {
        if (seen.insert(form.text).second) forms.push_back(std::move(form));
    };
    auto call = [](const std::string& name, int count) {
        std::string text = name + "(";
        for (int k = 0; k < count; ++k) text += k ? ", X" : "X";
        return text + ")";
    };
    for (const TFunctionRow& row : FunctionRows()) {
        if (row.least == 0 && row.most == 0) continue;  // no argument for a column
        for (int count = std::max<int>(row.least, 1); count <= (row.most < 0 ? row.least + 1 : row.most); ++count)
            add({call(std::string(row.name), count), false, (row.properties & TFunctionRow::kAggregate) != 0, false});
    }
    for (const char* form : kCallForms)
        add({form, false, false, std::string_view(form).find(" over ") != std::string_view::npos});
    for (const auto& [name, arguments] : Functions()) {
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos || arguments == 0) continue;
        for (int count : arguments < 0 ? std::vector<int>{1, 2} : std::vector<int>{arguments})
            add({call(name, count), false, kAggregates.count(name) > 0, false, FindFunction(name) != nullptr});
    }
    ASSERT_GT(forms.size(), 100u) << "SQLite's own function list";
    for (const char* form : kOperatorForms) add({form, false, false});
    for (const auto& [form, value] : kConditions) add({form, true, false});

    // The rows with their columns written in.
    std::map<std::string, TAdmitted> admitted;
    std::set<std::string> rowForms;  // each row's form as written, with the columns it names
    auto written = [&](const TAdmitted& a) {
        for (const auto& [f, copy] : RowsOf({&a, 1})) {
            EXPECT_TRUE(admitted.emplace(f, copy).second) << f << " has two rows";
            rowForms.insert(f);
        }
    };
    for (const TAdmitted& a : kAdmitted) written(a);
    std::string comparable;
    for (const TColumnOf& c : kColumns)
        if (!kLongColumns.count(c.name)) comparable += std::string(c.name) + " ";
    for (const auto& [form, value] : kConditions) {
        const std::string_view f = form;
        const bool compares = f.find("LIKE") == std::string_view::npos && f.find("NULL") == std::string_view::npos;
        TAdmitted condition{form, value, kInt, true, compares ? comparable.c_str() : "*"};
        written(condition);
    }
    // The forms whose value is of their column's own type: of text, ntext or image, not sorted.
    std::set<std::string> ownType;
    for (const TAdmitted& a : kAdmitted)
        if (a.type.field == F::ftUnknown)
            for (const auto& [f, copy] : RowsOf({&a, 1})) ownType.insert(f);
    std::set<std::string> generated;
    // The stored counts: the exact columns' units and the wide decimal's bytes.
    const std::set<std::string> counts = {"125000", "1234567890123456789012", "-250", "-35000"};

    int answered = 0, refused = 0;
    std::map<std::string, TAnswer> alone;  // a value of a row's type stored alone, by its statement
    for (const TForm& form : forms) {
        for (const TColumnOf& column : kColumns) {
            const std::string f = replaced(form.text, column.name);
            generated.insert(f);
            if ((&column - kColumns) % kShards != GetParam()) continue;
            const TAdmitted* expected = nullptr;
            if (auto found = admitted.find(f); found != admitted.end()) expected = &found->second;
            // A function the stand-in's list does not hold is refused by its name whatever meets it:
            // the select list and a store show that for every column.
            const bool everyContext = form.served || expected || &column - kColumns < 4;
            // Each context: its statement, what reads the value stored, and SQL Server's answer
            // (nullopt: it refuses).
            struct TContext {
                std::string name, sql, read;
                std::optional<Rows> rows;
            };
            std::vector<TContext> contexts;
            auto single = [](const std::optional<std::string>& v) { return v ? std::optional<Rows>(Rows{{*v}}) : std::nullopt; };
            // A condition is no value in T-SQL: it is read in WHERE only.
            const bool valued = expected && !expected->condition;
            const std::optional<std::string> value = valued ? std::optional<std::string>(expected->value) : std::nullopt;
            const bool sortable = !(ownType.count(f) && kLongColumns.count(column.name));
            contexts.push_back({"select list", "select " + f + " from G", "", single(value)});
            if (everyContext) {
                contexts.push_back({"WHERE", "select Id from G where " + f, "",
                                    !expected || !expected->condition ? std::nullopt
                                    : std::string(expected->value) == "1" ? std::optional<Rows>(Rows{{"1"}})
                                                                          : std::optional<Rows>(Rows{})});
                contexts.push_back({"ORDER BY", "select " + f + " from G order by " + f, "",
                                    sortable ? single(value) : std::nullopt});
                contexts.push_back({"GROUP BY", "select count(*) from G group by " + f, "",
                                    valued && sortable && !form.aggregate && !form.window ? std::optional<Rows>(Rows{{"1"}})
                                                                                          : std::nullopt});
            }
            // Stores into a column of every type: what a value of the row's type gives there, stored
            // alone (the crossed table below holds those against SQL Server's), or where the row's
            // type is a number or text, the bit and the money as SQL Server converts them.
            std::vector<TColumnOf> targets(std::begin(kColumns), std::end(kColumns));
            targets.push_back({"VL", "a varchar", "", "", kText});
            for (const TColumnOf& target : targets) {
                // A form with no row is refused alike into every column: the varchar, the bit and the
                // money show that, and keep the table's time to a few seconds.
                const std::string t = target.name;
                if (!everyContext && t != "VL") continue;
                if (!expected && t != "VL" && t != "B" && t != "M") continue;
                TContext store{target.name == std::string("VL") ? std::string("a varchar") : std::string("a store into ") + target.declaration,
                               "insert into S (" + std::string(target.name) + ") select " + f + " from G",
                               "select " + std::string(target.name) + " from S", std::nullopt};
                if (valued) {
                    const bool computed = expected->type.field != F::ftDateTime && expected->type.field != F::ftWideString &&
                                          expected->type.field != F::ftBytes && expected->type.field != F::ftVarBytes &&
                                          expected->type.field != F::ftBlob;
                    if (computed && target.name == std::string("VL")) {
                        store.rows = single(asVarchar(*expected));
                    } else if (computed && target.name == std::string("B")) {
                        store.rows = single(asBit(*expected));
                    } else if (computed && target.name == std::string("M")) {
                        store.rows = single(asMoney(*expected));
                    } else {
                        const std::string sql = "insert into S (" + t + ") select " + literalOf(*expected) + " from G";
                        auto known = alone.find(sql);
                        if (known == alone.end()) known = alone.emplace(sql, Run(sql, "select " + t + " from S")).first;
                        if (!known->second.refused) store.rows = known->second.rows;
                    }
                }
                contexts.push_back(std::move(store));
            }
            for (const TContext& c : contexts) {
                const TAnswer answer = Run(c.sql, c.read);
                if (answer.refused) {
                    ++refused;
                    EXPECT_FALSE(c.rows.has_value()) << f << " in " << c.name << " is admitted, refused: " << answer.error;
                    continue;
                }
                ++answered;
                for (const auto& row : answer.rows)
                    for (const std::string& cell : row)
                        EXPECT_EQ(counts.count(cell), 0u) << f << " in " << c.name << " answers a stored count";
                if (!c.rows) {
                    ADD_FAILURE() << f << " in " << c.name << " answers without an expected value: "
                                  << (answer.rows.empty() || answer.rows[0].empty() ? "(no row)" : answer.rows[0][0])
                                  << " " << static_cast<int>(answer.column.type) << " " << answer.column.precision << " "
                                  << answer.column.scale;
                    continue;
                }
                if (expected && expected->type.field == F::ftFloat && c.name != "a varchar" && c.name.rfind("a store", 0) &&
                    answer.rows.size() == 1 && c.rows->size() == 1) {
                    const double got = std::strtod(answer.rows[0][0].c_str(), nullptr);
                    const double want = std::strtod((*c.rows)[0][0].c_str(), nullptr);
                    EXPECT_LE(std::fabs(got - want), std::fabs(want) * 1e-15) << f << " in " << c.name;
                } else {
                    EXPECT_EQ(answer.rows, *c.rows) << f << " in " << c.name;
                }
                if (c.name == "select list" && expected) {
                    EXPECT_EQ(answer.column.type, expected->type.field) << f;
                    EXPECT_EQ(answer.column.precision, expected->type.precision) << f;
                    EXPECT_EQ(answer.column.scale, expected->type.scale) << f;
                }
            }
        }
    }
    if (GetParam() == 0) {
        for (const std::string& f : rowForms) EXPECT_EQ(generated.count(f), 1u) << f << " is not a form generated";
    }
    std::printf("rule table, shard %d: %d answers, %d refusals\n", GetParam(), answered, refused);
}

INSTANTIATE_TEST_SUITE_P(Columns, TypingRuleTableShard, ::testing::Range(0, kShards));

// Functions of several values, one argument at a time: the others stay at a column of a type the
// function admits there (its canonical columns), the one varied takes a column of every type. A,
// B and C stand for the value arguments in order; other arguments (a condition) are written in.
struct TMixedFunction {
    const char* form;
    const char* canonical;  // the columns at A, B, C, space-separated
};
const TMixedFunction kMixedFunctions[] = {
    {"coalesce(A, B)", "I I"},
    {"isnull(A, B)", "I I"},
    {"iif(Id = 1, A, B)", "I I"},
    {"dateadd(day, A, B)", "I DT"},
    {"datediff(day, A, B)", "DT DT"},
    {"replace(A, B, C)", "NU NU V"},
    {"substring(A, B, C)", "V 2 2"},
    {"round(A, B)", "M 1"},
    {"round(A, B, C)", "M 1 0"},
    {"lag(A, B, C) over (order by Id)", "I 1 I"},
    {"lead(A, B, C) over (order by Id)", "I 1 I"},
};

// Where two values meet as COALESCE's arguments or IIF's branches (the form's "(X, I)" after the
// function's name and condition): the int meets the other value in the type of higher precedence.
const TAdmitted kBranchesAdmitted[] = {
    {"(X, I)", nullptr, kOwn, false, "M W I BI SM F R DT SD"},
    {"(X, I)", nullptr, kInt, false, "B TI SI"},
    {"(NU, I)", "-2.50", Dec(12, 2)},
    {"(I, X)", "7", kInt, false, "B TI SI C V NC NV BN VB"},
    {"(I, M)", "7.0000", kMoney},
    {"(I, W)", "7.00", Dec(30, 2)},
    {"(I, BI)", "7", kBig},
    {"(I, NU)", "7.00", Dec(12, 2)},
    {"(I, SM)", "7.0000", kSmallMoney},
    {"(I, X)", "7", kFloat, false, "F R"},
    {"(I, X)", "1900-01-08 00:00:00", kDateTime, false, "DT SD"},
};

// SQL Server's value and type of each admitted form of kMixedFunctions, X for the columns it
// holds for (null value: the column's own; ftUnknown type: the column's own). Text that is no
// int, text, ntext and image meeting an int (206), a date-time as a number's replacement (257)
// and text, ntext and image in REPLACE (8116) are refused.
const TAdmitted kMixedAdmitted[] = {
    // ISNULL is of its first value's type.
    {"isnull(X, I)", nullptr, kOwn, false, "M W I B TI SI BI NU SM F R C V NC NV BN VB DT SD"},
    {"isnull(I, X)", "7", kInt, false, "M W B TI SI BI NU SM F R C V NC NV BN VB"},
    // DATEADD's number is an int, a fraction cut off (money's the local server does not guess);
    // its date a date-time, smalldatetime kept.
    {"dateadd(day, X, DT)", "2026-03-05 10:20:30", kDateTime, false, "B"},
    {"dateadd(day, X, DT)", "2029-07-20 10:20:30", kDateTime, false, "F"},
    {"dateadd(day, X, DT)", "2026-03-11 10:20:30", kDateTime, false, "I"},
    {"dateadd(day, X, DT)", "2026-03-02 10:20:30", kDateTime, false, "NU"},
    {"dateadd(day, X, DT)", "2026-03-06 10:20:30", kDateTime, false, "R"},
    {"dateadd(day, X, DT)", "2025-05-08 10:20:30", kDateTime, false, "SI"},
    {"dateadd(day, X, DT)", "2026-09-20 10:20:30", kDateTime, false, "TI"},
    {"dateadd(day, I, SD)", "2026-03-11 10:20:00", kDateTime},
    {"dateadd(day, I, X)", "1900-01-15 00:00:00", kDateTime, false, "I"},
    {"dateadd(day, I, X)", "1900-01-09 00:00:00", kDateTime, false, "B"},
    {"dateadd(day, I, X)", "1900-07-27 00:00:00", kDateTime, false, "TI"},
    {"dateadd(day, I, X)", "1899-03-14 00:00:00", kDateTime, false, "SI"},
    // DATEDIFF's dates: a number is days since 1900-01-01 (2026-03-04 is day 46083), a float's
    // fraction a time of that day.
    {"datediff(day, X, DT)", "46082", kInt, false, "B"},
    {"datediff(day, X, DT)", "44849", kInt, false, "F"},
    {"datediff(day, X, DT)", "46076", kInt, false, "I"},
    {"datediff(day, X, DT)", "46081", kInt, false, "R"},
    {"datediff(day, X, DT)", "46383", kInt, false, "SI"},
    {"datediff(day, X, DT)", "45883", kInt, false, "TI"},
    {"datediff(day, X, DT)", "0", kInt, false, "DT SD"},
    {"datediff(day, DT, X)", "-46082", kInt, false, "B"},
    {"datediff(day, DT, X)", "-44849", kInt, false, "F"},
    {"datediff(day, DT, X)", "-46076", kInt, false, "I"},
    {"datediff(day, DT, X)", "-46081", kInt, false, "R"},
    {"datediff(day, DT, X)", "-46383", kInt, false, "SI"},
    {"datediff(day, DT, X)", "-45883", kInt, false, "TI"},
    {"datediff(day, DT, X)", "0", kInt, false, "SD"},
    // SUBSTRING of text or bytes; its start and length ints: a start below 1 counts the places
    // before the text, a length below 0 fails.
    {"substring(X, 2, 2)", "b", kText, false, "C"},
    {"substring(X, 2, 2)", "Ab", kText, false, "V"},
    {"substring(X, 2, 2)", "", kNText, false, "NC"},
    {"substring(X, 2, 2)", "b中", kNText, false, "NV"},
    {"substring(X, 2, 2)", "xt", kText, false, "T"},
    {"substring(X, 2, 2)", "t", kNText, false, "NT"},
    {"substring(X, 2, 2)", "\x02", kBytes, false, "BN"},
    {"substring(X, 2, 2)", "", kBytes, false, "VB"},
    {"substring(X, 2, 2)", "C", kBytes, false, "IM"},
    {"substring(V, X, 2)", " A", kText, false, "B"},
    {"substring(V, X, 2)", "Ab", kText, false, "R"},
    {"substring(V, X, 2)", "", kText, false, "F I M NU SI SM TI"},
    {"substring(V, 2, X)", "A", kText, false, "B"},
    {"substring(V, 2, X)", "Ab", kText, false, "R"},
    {"substring(V, 2, X)", "Ab ", kText, false, "F I M TI"},
    // ROUND of a number in its type (money of either size to money, an integer to int); its
    // places and function ints.
    {"round(X, 1)", "12.5000", kMoney, false, "M"},
    {"round(X, 1)", "12345678901234567890.10", Dec(30, 2), false, "W"},
    {"round(X, 1)", "7", kInt, false, "I"},
    {"round(X, 1)", "200", kInt, false, "TI"},
    {"round(X, 1)", "-300", kInt, false, "SI"},
    {"round(X, 1)", "9000000000", kBig, false, "BI"},
    {"round(X, 1)", "-2.50", Dec(9, 2), false, "NU"},
    {"round(X, 1)", "-3.5000", kMoney, false, "SM"},
    {"round(X, 1)", "1234.5", kFloat, false, "F"},
    {"round(X, 1)", "2.5", kFloat, false, "R"},
    {"round(M, X)", "12.5000", kMoney, false, "B F I M R TI"},
    {"round(M, X)", "0.0000", kMoney, false, "NU SI SM"},
    {"round(X, 1, 0)", "12.5000", kMoney, false, "M"},
    {"round(X, 1, 0)", "12345678901234567890.10", Dec(30, 2), false, "W"},
    {"round(X, 1, 0)", "7", kInt, false, "I"},
    {"round(X, 1, 0)", "200", kInt, false, "TI"},
    {"round(X, 1, 0)", "-300", kInt, false, "SI"},
    {"round(X, 1, 0)", "9000000000", kBig, false, "BI"},
    {"round(X, 1, 0)", "-2.50", Dec(9, 2), false, "NU"},
    {"round(X, 1, 0)", "-3.5000", kMoney, false, "SM"},
    {"round(X, 1, 0)", "1234.5", kFloat, false, "F"},
    {"round(X, 1, 0)", "2.5", kFloat, false, "R"},
    {"round(M, X, 0)", "12.5000", kMoney, false, "B F I M R TI"},
    {"round(M, X, 0)", "0.0000", kMoney, false, "NU SI SM"},
    {"round(M, 1, X)", "12.5000", kMoney, false, "B F I M NU R SI SM TI"},
    // REPLACE's pattern: '-2.50' holds R's '2.5' and NU's own.
    {"replace(NU, X, V)", "-2.50", kText, false, "M W I B TI SI BI SM F C V BN VB DT SD"},
    {"replace(NU, X, V)", "-2.50", kNText, false, "NC NV"},
    {"replace(NU, X, V)", " Ab ", kText, false, "NU"},
    {"replace(NU, X, V)", "- Ab 0", kText, false, "R"},
};

// REPLACE(X, NU, V) and REPLACE(NU, NU, X): X as text (the text functions' reading), nvarchar of
// Unicode text; and LAG's and LEAD's default, converted to the value's type, and offset.
const TAdmitted kTextOfColumns[] = {
    {"", "12.50", kText, false, "M"},    {"", "12345678901234567890.12", kText, false, "W"},
    {"", "7", kText, false, "I"},        {"", "1", kText, false, "B"},
    {"", "200", kText, false, "TI"},     {"", "-300", kText, false, "SI"},
    {"", "9000000000", kText, false, "BI"}, {"", "-2.50", kText, false, "NU"},
    {"", "-3.50", kText, false, "SM"},   {"", "1234.5", kText, false, "F"},
    {"", "2.5", kText, false, "R"},      {"", "ab", kText, false, "C"},
    {"", " Ab ", kText, false, "V"},     {"", "中", kNText, false, "NC"},
    {"", "Ab中", kNText, false, "NV"},   {"", "\x01\x02", kText, false, "BN"},
    {"", "A", kText, false, "VB"},
    {"", "Mar  4 2026 10:20AM", kText, false, "DT SD"},
};
const TAdmitted kHandedAdmitted[] = {
    {"(X, 1, I) over (order by Id)", "7", kOwn, false, "I TI SI BI F R V NC NV"},
    {"(X, 1, I) over (order by Id)", "7.0000", kOwn, false, "M SM"},
    {"(X, 1, I) over (order by Id)", "7.00", kOwn, false, "W NU"},
    {"(X, 1, I) over (order by Id)", "7 ", kOwn, false, "C"},
    {"(X, 1, I) over (order by Id)", "1", kOwn, false, "B"},
    {"(X, 1, I) over (order by Id)", "1900-01-08 00:00:00", kOwn, false, "DT SD"},
    // An int of money rounds, of a decimal or float is cut.
    {"(I, 1, X) over (order by Id)", "1", kInt, false, "B"},
    {"(I, 1, X) over (order by Id)", "200", kInt, false, "TI"},
    {"(I, 1, X) over (order by Id)", "-300", kInt, false, "SI"},
    {"(I, 1, X) over (order by Id)", "13", kInt, false, "M"},
    {"(I, 1, X) over (order by Id)", "-2", kInt, false, "NU"},
    {"(I, 1, X) over (order by Id)", "-4", kInt, false, "SM"},
    {"(I, 1, X) over (order by Id)", "1234", kInt, false, "F"},
    {"(I, 1, X) over (order by Id)", "2", kInt, false, "R"},
    // An offset of 0 is the row's own value, past the one row the default.
    {"(I, X, I) over (order by Id)", "7", kInt, false, "B F I M R TI"},
};

// The functions of no argument, by the form a statement calls them in: SQL Server's value (null:
// any value of the type, one that changes) and type (ftUnknown: not checked, the value is null).
const TAdmitted kNoArgumentAdmitted[] = {
    {"@@identity", "NULL", kOwn},
    {"@@trancount", "0", kInt},
    {"cume_dist() over (order by Id)", "1", kFloat},
    {"dense_rank() over (order by Id)", "1", kBig},
    {"getdate()", nullptr, kDateTime},
    {"percent_rank() over (order by Id)", "0", kFloat},
    {"rank() over (order by Id)", "1", kBig},
    {"row_number() over (order by Id)", "1", kBig},
    {"scope_identity()", "NULL", kOwn},
};


// Each generated form is refused, or admitted with a row of the table giving its value and type;
// a row that no form is generated for fails too. A shard checks every kShards-th form. With
// contexts, each form of a value is also read where a statement meets it otherwise: ordered by
// (the same value), grouped by (one group, a window's refused), as a condition (refused: a value is
// none) and stored into a varchar (the value as text), refused alike where the select list refuses.
using TRun = std::function<TypingRuleTable::TAnswer(const std::string& sql, const std::string& read)>;
void CheckAgainstRows(const std::vector<std::string>& forms, std::span<const TAdmitted> table, const TRun& run, int shard,
                      bool contexts)
{
    std::map<std::string, TAdmitted> rows;
    for (const auto& [form, row] : RowsOf(table)) EXPECT_TRUE(rows.emplace(form, row).second) << form << " has two rows";
    std::set<std::string> generated(forms.begin(), forms.end());
    for (const auto& [form, row] : rows) EXPECT_TRUE(generated.count(form)) << "no form is generated for the row " << form;
    int k = 0;
    for (const std::string& form : forms) {
        if (k++ % kShards != shard) continue;
        const TypingRuleTable::TAnswer answer = run("select " + form + " from G", "");
        const auto found = rows.find(form);
        const TAdmitted* row = found == rows.end() ? nullptr : &found->second;
        if (contexts) {
            const bool window = form.find(" over ") != std::string::npos;
            const auto cell = [](const TypingRuleTable::TAnswer& a) {
                return a.refused ? "refused: " + a.error : a.rows.size() == 1 && a.rows[0].size() == 1 ? a.rows[0][0] : "(rows)";
            };
            const TypingRuleTable::TAnswer where = run("select Id from G where " + form, "");
            EXPECT_TRUE(where.refused) << form << " is read as a condition: " << cell(where);
            const TypingRuleTable::TAnswer ordered = run("select " + form + " from G order by " + form, "");
            EXPECT_EQ(ordered.refused, !row) << form << " ordered by: " << cell(ordered);
            if (row && row->value && !ordered.refused) {
                EXPECT_EQ(ordered.rows, Rows{{row->value}}) << form << " ordered by";
            }
            const TypingRuleTable::TAnswer grouped = run("select count(*) from G group by " + form, "");
            EXPECT_EQ(grouped.refused, !row || window) << form << " grouped by: " << cell(grouped);
            if (!grouped.refused) {
                EXPECT_EQ(grouped.rows, Rows{{"1"}}) << form << " grouped by";
            }
            const TypingRuleTable::TAnswer stored = run("insert into S (VL) select " + form + " from G", "select VL from S");
            if (!row) {
                EXPECT_TRUE(stored.refused) << form << " is stored: " << cell(stored);
            } else if (row->value) {
                const TypingRuleTable::TAnswer alone =
                    run("insert into S (VL) select " + literalOf(*row) + " from G", "select VL from S");
                EXPECT_EQ(stored.refused, alone.refused) << form << " stored: " << cell(stored) << ", its value alone "
                                                         << cell(alone);
                if (!stored.refused && !alone.refused) {
                    EXPECT_EQ(stored.rows, alone.rows) << form << " stored";
                }
            }
        }
        if (!row) {
            EXPECT_TRUE(answer.refused) << form << " is admitted (" << (answer.rows.empty() ? "" : answer.rows[0][0]) << " "
                                        << static_cast<int>(answer.column.type) << " " << answer.column.precision << " "
                                        << answer.column.scale << ") with no row of SQL Server's value";
            continue;
        }
        if (answer.refused) {
            ADD_FAILURE() << form << " has a row and is refused: " << answer.error;
            continue;
        }
        ASSERT_EQ(answer.rows.size(), 1u) << form;
        if (row->value) {
            EXPECT_EQ(answer.rows[0][0], row->value) << form;
        } else {
            EXPECT_NE(answer.rows[0][0], "NULL") << form;
        }
        if (row->type.field == F::ftUnknown) continue;
        EXPECT_EQ(answer.column.type, row->type.field) << form;
        EXPECT_EQ(answer.column.precision, row->type.precision) << form;
        EXPECT_EQ(answer.column.scale, row->type.scale) << form;
    }
}

// The functions of several values with one argument varied at a time across the column types, and
// every function of no argument, against their rows.
TEST_P(TypingRuleTableShard, FunctionsOfMixedArgumentsAndOfNoneAreRefusedOrGiveSqlServersValue)
{
    std::vector<std::string> mixed;
    std::set<std::string> seen;
    for (const TMixedFunction& f : kMixedFunctions) {
        std::vector<std::string> canonical;
        std::istringstream in(f.canonical);
        for (std::string name; in >> name;) canonical.push_back(name);
        for (size_t at = 0; at < canonical.size(); ++at)
            for (const TColumnOf& column : kColumns) {
                std::string form;
                for (const char* c = f.form; *c; ++c) {
                    const size_t k = static_cast<size_t>(*c - 'A');
                    if (*c >= 'A' && *c <= 'C' && k < canonical.size()) form += k == at ? std::string(column.name) : canonical[k];
                    else form += *c;
                }
                if (seen.insert(form).second) mixed.push_back(form);
            }
    }
    std::vector<TAdmitted> rows(std::begin(kMixedAdmitted), std::end(kMixedAdmitted));
    std::deque<std::string> forms;  // the rows' forms written here
    for (const TAdmitted& a : kTextOfColumns)
        for (const char* form : {"replace(X, NU, V)", "replace(NU, NU, X)"}) {
            TAdmitted row = a;
            row.form = forms.emplace_back(form).c_str();
            // NU's own pattern, with V's replacement: REPLACE(NU, NU, V) is a row once, above.
            std::string columns;
            std::istringstream in(a.columns);
            for (std::string name; in >> name;)
                if (!(name == "NU" && form[8] == 'X') && !(name == "V" && form[8] != 'X')) columns += " " + name;
            if (columns.empty()) continue;
            row.columns = forms.emplace_back(columns).c_str();
            rows.push_back(row);
        }
    for (const TAdmitted& a : kHandedAdmitted)
        for (const char* head : {"lag", "lead"}) {
            TAdmitted row = a;
            row.form = forms.emplace_back(head + std::string(a.form)).c_str();
            rows.push_back(row);
        }
    for (const TAdmitted& a : kBranchesAdmitted)
        for (const char* head : {"coalesce(", "iif(Id = 1, "}) {
            TAdmitted row = a;
            row.form = forms.emplace_back(head + std::string(a.form).substr(1)).c_str();
            rows.push_back(row);
        }
    const TRun run = [&](const std::string& sql, const std::string& read) { return Run(sql, read); };
    CheckAgainstRows(mixed, rows, run, GetParam(), true);

    std::vector<std::string> none;
    for (const TFunctionRow& row : FunctionRows()) {
        if (row.least != 0 || row.most != 0) continue;
        std::string form(row.name);
        if (form.rfind("@@", 0) != 0) form += "()";
        if (row.properties & TFunctionRow::kWindow) form += " over (order by Id)";
        none.push_back(form);
    }
    CheckAgainstRows(none, kNoArgumentAdmitted, run, GetParam(), false);
}

// Every type the stand-in declares, crossed: each pair of columns under + - * / % and >, and each
// column stored into a column of each type, against SQL Server's known answers. The left row holds
// 6 in every type (bit 1, the date-times day 6 since 1900-01-01, text '6', binary 0x06), the right
// row 3 (bit 1, day 3, '3', 0x03): the answer's type follows data type precedence and its value the
// arithmetic of that type, or the statement fails in the class SQL Server's fails in. A pair whose
// answer SQL Server's documentation leaves uncertain is counted, not checked; so are text, ntext and
// image meeting operators and conversions SQL Server refuses (402, 206, 529) and text stored into
// binary without CONVERT (257), which the local server serves as it serves varchar and varbinary:
// its own master tables declare their names text.
namespace everytype {

enum class TGroup { Int, Bit, Exact, Float, Str, Lob, Bin, Date };

struct TColumnType {
    const char* name;  // the column's name and declaration
    const char* declaration;
    TGroup group;
    int precedence;  // data type precedence: higher wins
    F field;
    bool unicode = false;
    const char* left;  // the values, as written in an insert
    const char* right;
};

const TColumnType kTypes[] = {
    {"TI", "tinyint", TGroup::Int, 10, F::ftWord, false, "6", "3"},
    {"SI", "smallint", TGroup::Int, 11, F::ftSmallint, false, "6", "3"},
    {"I", "int", TGroup::Int, 12, F::ftInteger, false, "6", "3"},
    {"BI", "bigint", TGroup::Int, 13, F::ftLargeint, false, "6", "3"},
    {"B", "bit", TGroup::Bit, 9, F::ftBoolean, false, "1", "1"},
    {"D", "decimal(9, 2)", TGroup::Exact, 16, F::ftBCD, false, "6", "3"},
    {"N", "numeric(18, 4)", TGroup::Exact, 16, F::ftBCD, false, "6", "3"},
    {"M", "money", TGroup::Exact, 15, F::ftCurrency, false, "6", "3"},
    {"SM", "smallmoney", TGroup::Exact, 14, F::ftCurrency, false, "6", "3"},
    {"F", "float", TGroup::Float, 18, F::ftFloat, false, "6", "3"},
    {"R", "real", TGroup::Float, 17, F::ftFloat, false, "6", "3"},
    {"C", "char(1)", TGroup::Str, 2, F::ftString, false, "'6'", "'3'"},
    {"V", "varchar(10)", TGroup::Str, 3, F::ftString, false, "'6'", "'3'"},
    {"NC", "nchar(1)", TGroup::Str, 4, F::ftWideString, true, "N'6'", "N'3'"},
    {"NV", "nvarchar(10)", TGroup::Str, 5, F::ftWideString, true, "N'6'", "N'3'"},
    {"T", "text", TGroup::Lob, 7, F::ftString, false, "'6'", "'3'"},
    {"NT", "ntext", TGroup::Lob, 8, F::ftWideString, true, "N'6'", "N'3'"},
    {"BN", "binary(1)", TGroup::Bin, 0, F::ftBytes, false, "0x06", "0x03"},
    {"VB", "varbinary(4)", TGroup::Bin, 1, F::ftVarBytes, false, "0x06", "0x03"},
    {"IM", "image", TGroup::Lob, 6, F::ftBlob, false, "0x06", "0x03"},
    {"DT", "datetime", TGroup::Date, 20, F::ftDateTime, false, "'1900-01-07'", "'1900-01-04'"},
    {"SD", "smalldatetime", TGroup::Date, 19, F::ftDateTime, false, "'1900-01-07'", "'1900-01-04'"},
};

bool numeric(TGroup g) { return g == TGroup::Int || g == TGroup::Bit || g == TGroup::Exact || g == TGroup::Float; }
double valueOf(const TColumnType& t, bool left) { return t.group == TGroup::Bit ? 1 : left ? 6 : 3; }

// SQL Server's answer: a value of a type, a failure of a class (the message's start and end, ""
// for any failure), or uncertain.
struct TExpected {
    enum { Value, Failure, Uncertain } kind = Uncertain;
    const TColumnType* type = nullptr;
    std::string text;     // a text's or binary's value
    double number = 0;    // a number's value, or a date-time's day
    bool isDate = false;
    std::string failure;  // the message's end ("" any)
};

TExpected value(const TColumnType& type, double number)
{
    TExpected e;
    e.kind = TExpected::Value;
    e.type = &type;
    e.number = number;
    e.isDate = type.group == TGroup::Date;
    return e;
}
TExpected text(const TColumnType& type, std::string value)
{
    TExpected e;
    e.kind = TExpected::Value;
    e.type = &type;
    e.text = std::move(value);
    return e;
}
TExpected failure(std::string end = "")
{
    TExpected e;
    e.kind = TExpected::Failure;
    e.failure = std::move(end);
    return e;
}
TExpected uncertain() { return {}; }

const char* operatorName(char o)
{
    switch (o) {
    case '+': return "add";
    case '-': return "subtract";
    case '*': return "multiply";
    case '/': return "divide";
    default: return "modulo";
    }
}

// The type of highest precedence of the two.
const TColumnType& higher(const TColumnType& a, const TColumnType& b) { return a.precedence >= b.precedence ? a : b; }

// a o b for a of the left row and b of the right.
TExpected arithmetic(const TColumnType& a, const TColumnType& b, char o)
{
    const std::string invalid = std::string(" is invalid for ") + operatorName(o) + " operator.";
    if (a.group == TGroup::Lob || b.group == TGroup::Lob) return uncertain();  // 402 in SQL Server
    if (a.group == TGroup::Bin || b.group == TGroup::Bin) return uncertain();
    const double x = valueOf(a, true), y = valueOf(b, false);
    auto compute = [&](double p, double q, bool integral) {
        switch (o) {
        case '+': return p + q;
        case '-': return p - q;
        case '*': return p * q;
        case '/': return integral ? std::trunc(p / q) : p / q;
        default: return std::fmod(p, q);
        }
    };
    if (a.group == TGroup::Date || b.group == TGroup::Date) {
        if (o == '*' || o == '/' || o == '%') return failure(invalid);
        const TColumnType& other = a.group == TGroup::Date ? b : a;
        if (other.group == TGroup::Str) return failure();  // '3' is no date-time (241)
        if (other.group == TGroup::Bit) return uncertain();
        if (a.group != TGroup::Date && o == '-') return uncertain();
        return value(higher(a, b), compute(x, y, false));
    }
    if (a.group == TGroup::Str && b.group == TGroup::Str) {
        if (o != '+') return failure(invalid);
        return text(a.unicode || b.unicode ? (a.unicode ? a : b) : a, std::string(a.left).substr(a.unicode ? 2 : 1, 1) +
                                                                         std::string(b.right).substr(b.unicode ? 2 : 1, 1));
    }
    if (a.group == TGroup::Bit && b.group == TGroup::Bit) return failure(invalid);
    if ((a.group == TGroup::Str && b.group == TGroup::Bit) || (a.group == TGroup::Bit && b.group == TGroup::Str))
        return uncertain();
    const TColumnType& t = higher(a, b);
    if (o == '%' && t.group == TGroup::Float) return failure(" in the modulo operator.");
    const bool integral = t.group == TGroup::Int || t.group == TGroup::Bit;
    const double v = compute(x, y, integral);
    if (t.field == F::ftWord && (v < 0 || v > 255)) return failure();  // past tinyint (8115)
    return value(t, v);
}

// a > b for a of the left row and b of the right: the rows it keeps (1 or 0).
TExpected greater(const TColumnType& a, const TColumnType& b)
{
    static const TColumnType count{"", "int", TGroup::Int, 12, F::ftInteger, false, "", ""};
    if (a.group == TGroup::Lob || b.group == TGroup::Lob) return uncertain();  // 402 in SQL Server
    const bool bin = a.group == TGroup::Bin, otherBin = b.group == TGroup::Bin;
    if (bin != otherBin) return uncertain();
    if ((a.group == TGroup::Bit && (b.group == TGroup::Str || b.group == TGroup::Date)) ||
        (b.group == TGroup::Bit && (a.group == TGroup::Str || a.group == TGroup::Date)))
        return uncertain();
    if ((a.group == TGroup::Date && b.group == TGroup::Str) || (a.group == TGroup::Str && b.group == TGroup::Date))
        return failure();  // '3' or '6' is no date-time (241)
    return value(count, valueOf(a, true) > valueOf(b, false) ? 1 : 0);
}

// The left row's value of a stored into a column of type t.
TExpected store(const TColumnType& a, const TColumnType& t)
{
    const std::string digit = a.group == TGroup::Bit ? "1" : "6";
    switch (a.group) {
    case TGroup::Int:
    case TGroup::Bit:
    case TGroup::Exact:
    case TGroup::Float: {
        if (numeric(t.group)) return value(t, t.group == TGroup::Bit ? 1 : valueOf(a, true));
        if (t.group == TGroup::Lob) return uncertain();  // 206 in SQL Server
        if (t.group == TGroup::Date) return a.group == TGroup::Bit ? uncertain() : value(t, 6);
        if (t.group == TGroup::Bin) return uncertain();
        // As text: money with two places, a decimal with its scale, a float in six digits.
        std::string shown = digit;
        if (a.field == F::ftCurrency) shown = "6.00";
        if (std::string(a.declaration) == "decimal(9, 2)") shown = "6.00";
        if (std::string(a.declaration) == "numeric(18, 4)") shown = "6.0000";
        if (std::string(t.declaration).find("(1)") != std::string::npos && shown.size() > 1)
            return a.field == F::ftBCD ? failure() : uncertain();  // too long for one character (8115)
        return text(t, shown);
    }
    case TGroup::Str:
        if (t.group == TGroup::Str || (t.group == TGroup::Lob && t.field != F::ftBlob)) return text(t, "6");
        if (t.group == TGroup::Bin || t.field == F::ftBlob) return uncertain();  // 257 in SQL Server
        if (t.group == TGroup::Date) return failure();                          // '6' is no date-time (241)
        if (t.group == TGroup::Bit) return uncertain();
        return value(t, 6);
    case TGroup::Lob:
        if (a.field == F::ftBlob) {
            if (t.group == TGroup::Bin || t.field == F::ftBlob) return text(t, "\x06");
            return uncertain();  // 206 in SQL Server
        }
        if (t.group == TGroup::Str || (t.group == TGroup::Lob && t.field != F::ftBlob)) return text(t, "6");
        return uncertain();  // 206 in SQL Server
    case TGroup::Bin:
        if (t.group == TGroup::Bin || t.field == F::ftBlob) return text(t, "\x06");
        return uncertain();
    case TGroup::Date:
        if (t.group == TGroup::Date) return value(t, 6);
        if (t.group == TGroup::Str) {
            const std::string styled = "Jan  7 1900 12:00AM";  // style 0, cut to the column's length
            return text(t, std::string(t.declaration).find("(1)") != std::string::npos ? styled.substr(0, 1) : styled.substr(0, 10));
        }
        return uncertain();  // text and image: 206 in SQL Server
    }
    return uncertain();
}

// The stored form of day n since 1900-01-01.
std::string dayText(double n)
{
    using namespace std::chrono;
    const year_month_day d{sys_days{year{1900} / January / 1} + days{static_cast<int>(std::floor(n))}};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u 00:00:00", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return out;
}

}  // namespace everytype

TEST_F(TypingRuleTable, EveryTypeCrossedWithEveryOperatorAndStoreGivesSqlServersTypeAndValueOrFailure)
{
    using namespace everytype;
    std::string columns, left, right;
    for (const TColumnType& t : kTypes) {
        columns += std::string(", ") + t.name + " " + t.declaration;
        left += std::string(", ") + t.left;
        right += std::string(", ") + t.right;
    }
    session_->ExecuteNoRecords("create table L (Id int" + columns + ")");
    session_->ExecuteNoRecords("create table R (Id int" + columns + ")");
    session_->ExecuteNoRecords("create table Kept (Id int" + columns + ")");
    session_->ExecuteNoRecords("insert into L values (1" + left + ")");
    session_->ExecuteNoRecords("insert into R values (1" + right + ")");

    int checked = 0, uncertainOnes = 0;
    auto check = [&](const std::string& what, const TAnswer& answer, const TExpected& expected) {
        if (expected.kind == TExpected::Uncertain) {
            ++uncertainOnes;
            return;
        }
        ++checked;
        if (expected.kind == TExpected::Failure) {
            EXPECT_TRUE(answer.refused) << what << " answers " << (answer.rows.empty() || answer.rows[0].empty() ? "(no row)" : answer.rows[0][0]);
            if (answer.refused && !expected.failure.empty()) {
                EXPECT_TRUE(answer.error.size() >= expected.failure.size() &&
                            answer.error.compare(answer.error.size() - expected.failure.size(), std::string::npos, expected.failure) == 0)
                    << what << ": " << answer.error;
            }
            return;
        }
        if (answer.refused) {
            ADD_FAILURE() << what << " is refused: " << answer.error;
            return;
        }
        ASSERT_EQ(answer.rows.size(), 1u) << what;
        const std::string& got = answer.rows[0][0];
        if (!expected.type->name[0]) {
            EXPECT_EQ(got, expected.number ? "1" : "0") << what;
        } else {
            EXPECT_EQ(answer.column.type, expected.type->field) << what << ": the type of " << expected.type->declaration;
            if (expected.isDate)
                EXPECT_EQ(got, dayText(expected.number)) << what;
            else if (expected.type->group == TGroup::Str || expected.type->group == TGroup::Lob ||
                     expected.type->group == TGroup::Bin)
                EXPECT_EQ(got, expected.text) << what;
            else
                EXPECT_NEAR(std::strtod(got.c_str(), nullptr), expected.number, 1e-4) << what << ": " << got;
        }
    };
    for (const TColumnType& a : kTypes) {
        for (const TColumnType& b : kTypes) {
            for (char o : {'+', '-', '*', '/', '%'}) {
                const std::string e = std::string("L.") + a.name + " " + o + " R." + b.name;
                check(e, Run("select " + e + " from L, R"), arithmetic(a, b, o));
            }
            const std::string c = std::string("L.") + a.name + " > R." + b.name;
            check(c, Run("select count(*) from L, R where " + c), greater(a, b));
        }
        for (const TColumnType& t : kTypes) {
            session_->ExecuteNoRecords("delete from Kept");
            const std::string what = std::string(a.declaration) + " stored into " + t.declaration;
            check(what, Run(std::string("insert into Kept (") + t.name + ") select " + a.name + " from L",
                            std::string("select ") + t.name + " from Kept"),
                  store(a, t));
        }
    }
    std::printf("every type crossed: %d answers checked, %d uncertain\n", checked, uncertainOnes);
}

}  // namespace

// The second value of a function of two values, for every pair of the table's types: ISNULL's
// replacement and LAG's and LEAD's default become a value of the first argument's type, as CAST
// makes it (or the call is refused, where no implicit conversion joins the two); NULLIF compares
// copies of its arguments, so that what it gives is the first one's own value, or null where the
// two compare equal, and it is refused exactly where the comparison is. A value CAST to its own
// type is itself.
TEST_F(TypingRuleTable, ASecondArgumentBecomesTheFirstOnesTypeAndAComparisonLeavesItsArgumentsAsTheyAre)
{
    std::string nulls;
    for (const TColumnOf& c : kColumns) nulls += std::string(", ") + c.name + " " + c.declaration;
    session_->ExecuteNoRecords("create table N (Id int" + nulls + ")");
    session_->ExecuteNoRecords("insert into N (Id) values (1)");
    auto cell = [](const TAnswer& a) { return a.rows.size() == 1 && a.rows[0].size() == 1 ? a.rows[0][0] : "(no row)"; };
    int converted = 0, refusedPairs = 0;
    for (const TColumnOf& a : kColumns) {
        const TAnswer own = Run(std::string("select G.") + a.name + " from G");
        ASSERT_FALSE(own.refused) << own.error;
        // A value cast to its own type is itself.
        EXPECT_EQ(Run(std::string("select cast(G.") + a.name + " as " + a.declaration + ") from G").rows, own.rows) << a.declaration;
        for (const TColumnOf& b : kColumns) {
            const std::string pair = std::string(a.name) + ", " + b.name;
            const TAnswer cast = Run(std::string("select cast(G.") + b.name + " as " + a.declaration + ") from G");
            const std::string forms[] = {
                std::string("isnull(N.") + a.name + ", G." + b.name + ")",
                std::string("lag(G.") + a.name + ", 1, G." + b.name + ") over (order by G.Id)",
                std::string("lead(G.") + a.name + ", 1, G." + b.name + ") over (order by G.Id)",
            };
            for (const std::string& f : forms) {
                const TAnswer answer = Run("select " + f + " from N, G");
                if (answer.refused) {
                    ++refusedPairs;
                    continue;
                }
                ++converted;
                EXPECT_FALSE(cast.refused) << f << " answers " << cell(answer) << " where CAST fails: " << cast.error;
                if (!cast.refused) {
                    EXPECT_EQ(answer.rows, cast.rows) << f;
                }
                EXPECT_EQ(answer.column.type, own.column.type) << f << " is not of " << a.declaration;
                EXPECT_EQ(answer.column.precision, own.column.precision) << f;
                EXPECT_EQ(answer.column.scale, own.column.scale) << f;
            }
            const TAnswer equal = Run(std::string("select count(*) from G where G.") + a.name + " = G." + b.name);
            const TAnswer nullif = Run(std::string("select nullif(G.") + a.name + ", G." + b.name + ") from G");
            EXPECT_EQ(nullif.refused, equal.refused) << "nullif(" << pair << "): " << nullif.error << equal.error;
            if (nullif.refused || equal.refused) continue;
            EXPECT_EQ(nullif.rows, cell(equal) == "1" ? Rows{{"NULL"}} : own.rows) << "nullif(" << pair << ")";
            EXPECT_EQ(nullif.column.type, own.column.type) << "nullif(" << pair << ")";
            EXPECT_EQ(nullif.column.scale, own.column.scale) << "nullif(" << pair << ")";
        }
    }
    std::printf("second arguments: %d converted, %d refused\n", converted, refusedPairs);
}

// ROUND rounds a number: text of any kind is none of its arguments, even text that reads as one
// (SQL Server converts none of them there, 8116).
TEST_F(TypingRuleTable, RoundTakesNoText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"round('2.5', 0)", "varchar"}, {"round(N'2.5', 0)", "nvarchar"}, {"round(V, 1)", "varchar"},
        {"round(C, 1, 1)", "char"},     {"round(T, 1)", "text"},          {"round(NT, 1)", "ntext"},
    };
    for (const auto& [form, type] : cases) {
        const TAnswer answer = Run(std::string("select ") + form + " from G");
        EXPECT_TRUE(answer.refused) << form << " answers " << (answer.rows.empty() ? "(no row)" : answer.rows[0][0]);
        EXPECT_EQ(answer.error, std::string("Argument data type ") + type + " is invalid for argument 1 of round function.")
            << form;
    }
}

// A result column is named by its alias, or by the column it is; an expression with no alias has
// no name, as SQL Server leaves it (SQLite names it by its text).
TEST_F(TypingRuleTable, AnExpressionWithNoAliasHasNoName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"select 1 + 1", ""},
        {"select cast(M as int) from G", ""},
        {"select M * 2 from G", ""},
        {"select M from G", "M"},
        {"select G.W from G", "W"},
        {"select M * 2 as Twice from G", "Twice"},
        {"select M * 2 Twice from G", "Twice"},
        {"select upper(V) 'Shown' from G", "Shown"},
        {"select sum(M) from G", ""},
        {"select I + 1 from G union all select I from G", ""},
        {"with T as (select I + 1 as J from G) select J, J + 1 from T", "J"},
        {"select (select max(I) from G)", ""},
    };
    for (const auto& [sql, name] : cases) {
        const std::string text = sql;
        const TAnswer answer = Run(text);
        ASSERT_FALSE(answer.refused) << text << ": " << answer.error;
        EXPECT_EQ(answer.column.name, name) << text;
    }
    TCursor both = session_->Execute("with T as (select I + 1 as J from G) select J, J + 1, I as K, 'k' from T, G");
    ASSERT_EQ(both.Columns().size(), 4u);
    EXPECT_EQ(both.Columns()[0].name, "J");
    EXPECT_EQ(both.Columns()[1].name, "");
    EXPECT_EQ(both.Columns()[2].name, "K");
    EXPECT_EQ(both.Columns()[3].name, "");
}
