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

// Converts a value to a declared type as the server converts an argument: text to numbers
// for numeric types ("" gives null), numbers to text for text types, text to bytes for
// binary types; a bit takes 0/1 and "true"/"false". Null stays null. Raises ESqlError
// "Error converting data type varchar to <type>." when the text is no such number.
TValue ConvertToType(const TValue& value, const std::string& declaredType);

}  // namespace sqlserver
