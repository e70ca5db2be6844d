// Stored procedures: their definitions and the conversion of argument values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sqlserver/SqlShim.h"
#include "platform/sqlserver/SqlValue.h"

namespace sqlserver {

// One declared parameter: "@name type [= default] [OUTPUT]".
struct TProcParamDecl {
    std::string name;  // with its "@"
    std::string type;  // as declared, e.g. "varchar(20)"
    bool output = false;
    std::shared_ptr<const TBatch> defaultValue;  // the default expression; null when none
};

// A parsed procedure definition.
struct TProcedure {
    std::string name;
    std::string definition;  // the whole CREATE (or ALTER) PROCEDURE text as written
    std::vector<TProcParamDecl> params;
    std::shared_ptr<const TBatch> body;  // parsed as a procedure body

    // The declared parameter called name ("@p" or "p", without regard to case); null if none.
    const TProcParamDecl* Find(const std::string& name) const;
};

// Parses "CREATE|ALTER PROC[EDURE] [dbo.]name [(]@p type [= default] [OUTPUT], ...[)] AS
// body". Raises ESqlError for a definition that does not have this shape.
std::shared_ptr<const TProcedure> ParseProcedure(std::string definition);

// Converts a value to a declared type as the server converts an argument or an assignment:
// text to numbers for numeric types ("" gives null), numbers to text for text types, text to
// bytes for binary types; a bit takes 0/1 and "true"/"false". To an integer a decimal and a
// float lose their fraction and money (by the value's Type()) is rounded half away from zero;
// to money and decimals a value is rounded to the scale. To datetime and smalldatetime a text
// is read as SQL Server reads it and a number is days since 1900-01-01, giving the stored date
// form (SqlDates.h); a text no form reads raises 241 ("Conversion failed when converting date
// and/or time from character string."), one out of the type's range 242, a number out of it
// 8115. Null stays null. The result carries the type (TValue::Type). Raises ESqlError "Error
// converting data type varchar to <type>." when the text is no such number, and "Arithmetic
// overflow error converting <from> to data type <type>." past the type's range.
TValue ConvertToType(const TValue& value, const std::string& declaredType);
// The same for a type the engine knows (a parameter's declared type); kinds other than the
// numbers and dates keep their value and take the type.
TValue ConvertToType(const TValue& value, TSqlType type);

}  // namespace sqlserver
