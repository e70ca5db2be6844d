// Stored procedures: their definitions and the conversion of argument values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sqlserver/SqlConvert.h"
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

// Converts a value to a declared type as the server converts an assignment to a variable or
// an argument to a parameter (convert::Convert, TMode::Assign): from the type the value carries
// (TValue::Type), or its kind's. The result carries the type. Raises SQL Server's texts where
// the conversion fails. A declared type the server does not know leaves the value as it is.
TValue ConvertToType(const TValue& value, const std::string& declaredType,
                     convert::TMode mode = convert::TMode::Assign);
// The same for a type the engine knows (a parameter's declared type); types other than the
// numbers and the dates keep their value and take the type.
TValue ConvertToType(const TValue& value, TSqlType type);

}  // namespace sqlserver
