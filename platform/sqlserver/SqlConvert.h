// SQL Server's conversions of a value from one type to another, in one place: what CAST and
// CONVERT give, what a store into a column and an assignment to a procedure's variable or
// parameter give, and the texts of their failures. The engine's functions that the typer's
// rewrites call (SqlExact.cpp, SqlFunctions.cpp) and the procedures' conversions
// (Procedure.h) read text, write numbers as text and cut text to a length through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Decimal.h"
#include "platform/sqlserver/SqlValue.h"

namespace sqlserver::convert {

// How a conversion treats a text longer than its target's length: CAST and CONVERT cut it (and
// write '*' for an integer too long for a char or varchar); a store leaves it whole, for the
// column's own check to refuse ("String or binary data would be truncated."); an assignment to
// a variable cuts it, as CAST does. An argument of a procedure call is converted as an
// assignment, but text that is no number of its parameter's type fails with 8114 ("Error
// converting data type varchar to int."). char and nchar are padded with blanks to their length
// in every mode (binary with zeros in every mode but a store); a store drops blanks past the
// length.
enum class TMode : uint8_t { Cast, Store, Assign, Argument };

// The type a value of a kind has when nothing declares one: an integer is an int (a bigint past
// int's range), a float a float, a decimal a numeric of its digits, text a varchar, bytes a
// varbinary.
TSqlType TypeOfValue(const TValue& value);

// Converts value, of type from (Unknown: TypeOfValue), to type to. Null stays null. Raises
// ESqlError with SQL Server's text where SQL Server fails: 245 and 248 for text that is no
// integer or too large for its type, 8114 for text that is no decimal or float, 235 for text
// that is no money, 8115 for a value past its target's range (or a number too long for the
// text it becomes), 220 for an integer constant stored past a tinyint's or smallint's range.
// To datetime and smalldatetime a text is read as SQL Server reads it and a number is days since
// 1900-01-01, giving the stored date form (SqlDates.h): 241 for a text no form reads, 242 for
// one out of the type's range, 8115 for a number out of it. The result carries to as its type.
// Types the conversion does not know (Unknown targets) leave the value as it is.
TValue Convert(const TValue& value, TSqlType from, TSqlType to, TMode mode = TMode::Cast);

// The readings of text as a number, as SQL Server converts a varchar (or nvarchar: from):
// blanks around; an integer is a sign and digits (nothing at all is 0), a bit also TRUE or
// FALSE; a decimal a sign, digits and a point, never an exponent; money as a decimal with a
// currency sign and thousands separators, nothing being 0; a float also an exponent, nothing
// being 0. False with SQL Server's text in error.
bool TextToInteger(std::string_view text, TSqlType to, vcl::Int128& out, std::string& error, TSqlType from = {});
bool TextToExact(std::string_view text, TSqlType to, vcl::Int128& units, std::string& error, TSqlType from = {});
bool TextToFloat(std::string_view text, TSqlType to, double& out, std::string& error, TSqlType from = {});

// A float (or real) as SQL Server writes one as text (style 0): at most six significant digits,
// in scientific notation with a three-digit exponent where the value needs it.
std::string FloatText(double value);
// An exact value (units of type's scale) as text: every digit of a decimal's scale; money and
// smallmoney rounded to two places, as style 0 gives them.
std::string ExactText(vcl::Int128 units, TSqlType type);
// A real's value: the double rounded to the nearest single-precision number.
double RealOf(double value);

// The length of UTF-8 text in the units a type counts: the code page's bytes for char and
// varchar (two for every character outside ASCII, the characters of the server's code page),
// UTF-16 units for nchar and nvarchar.
int64_t TextLength(std::string_view text, TSqlType type);
// Text cut to at most length units of type (whole characters), and blanks added to a char's or
// nchar's length.
std::string FitText(std::string_view text, TSqlType type, int64_t length);

// The code page's bytes of UTF-8 text, as GBK holds it: a character it lacks is a '?' for each
// of its UTF-16 units. Thread-safe.
size_t CodePageLength(std::string_view text);
// The UTF-16 units of UTF-8 text.
size_t Utf16Length(std::string_view text);

// The text a type's overflow names it by: "Arithmetic overflow error converting <from> to data
// type <to>.".
std::string OverflowText(std::string_view from, TSqlType to);

}  // namespace sqlserver::convert
