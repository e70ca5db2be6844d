// The typer's entry and its look at the schema: the tables and views a statement names, with
// their columns' types. The parts of its work are in the other SqlTyping*.cpp files (SqlTyper.h).
#include "platform/sqlserver/SqlTyping.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/FieldTypes.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlTyper.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {

using vcl::TDecimal;

namespace {

// The name of a declared type in upper case before its parentheses, blanks folded ("DOUBLE
// PRECISION").
std::string baseName(const std::string& upper)
{
    std::string base;
    for (char c : upper.substr(0, upper.find('('))) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!base.empty() && base.back() != ' ') base += ' ';
        } else {
            base += c;
        }
    }
    while (!base.empty() && base.back() == ' ') base.pop_back();
    return base;
}

}  // namespace

bool IsSystemTypeName(std::string_view declared)
{
    static constexpr std::string_view kNames[] = {
        "BIT", "TINYINT", "SMALLINT", "INT", "INTEGER", "BIGINT", "DECIMAL", "DEC", "NUMERIC", "MONEY",
        "SMALLMONEY", "FLOAT", "REAL", "DOUBLE PRECISION", "DATETIME", "SMALLDATETIME", "CHAR", "CHARACTER",
        "VARCHAR", "CHAR VARYING", "CHARACTER VARYING", "NCHAR", "NATIONAL CHAR", "NATIONAL CHARACTER", "NVARCHAR",
        "NATIONAL CHAR VARYING", "NATIONAL CHARACTER VARYING", "TEXT", "NTEXT", "NATIONAL TEXT", "BINARY",
        "VARBINARY", "IMAGE",
    };
    const std::string base = baseName(vcl::UpperCase(vcl::Trim(declared)));
    return std::find(std::begin(kNames), std::end(kNames), base) != std::end(kNames);
}

bool IsColumnTypeName(std::string_view declared)
{
    static constexpr std::string_view kColumnOnly[] = {
        "DATE", "TIME", "UNIQUEIDENTIFIER", "SQL_VARIANT", "TIMESTAMP", "ROWVERSION", "SYSNAME", "BINARY VARYING",
    };
    std::string name;
    for (char c : vcl::Trim(declared))
        if (c != '[' && c != ']' && c != '"') name += c;
    if (IsSystemTypeName(name)) return true;
    const std::string base = baseName(vcl::UpperCase(vcl::Trim(name)));
    return std::find(std::begin(kColumnOnly), std::end(kColumnOnly), base) != std::end(kColumnOnly);
}

namespace {

TSqlType readDeclared(std::string_view declared);

// Text hashed and compared as a string_view, so a lookup makes no string.
struct TTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

TSqlType TypeOfDeclared(std::string_view declared)
{
    // Every statement's tables are described anew, each column through here: a thread keeps
    // what it read, bounded, since declarations are whatever clients wrote.
    constexpr size_t kKept = 1024;
    thread_local std::unordered_map<std::string, TSqlType, TTextHash, std::equal_to<>> read;
    if (const auto found = read.find(declared); found != read.end()) return found->second;
    const TSqlType type = readDeclared(declared);
    if (read.size() >= kKept) read.clear();
    read.emplace(declared, type);
    return type;
}

namespace {

TSqlType readDeclared(std::string_view declared)
{
    const std::string upper = vcl::UpperCase(vcl::Trim(declared));
    if (upper.empty()) return {};
    // The name before its parentheses and what they hold.
    const size_t open = upper.find('(');
    const std::string base = baseName(upper);
    std::string inside;
    if (open != std::string::npos) inside = upper.substr(open + 1, upper.find(')', open) - open - 1);
    const bool max = vcl::Trim(inside) == "MAX";
    const int first = std::atoi(inside.c_str());
    auto starts = [&](std::string_view w) { return upper.rfind(w, 0) == 0; };
    // A length as declared: none is 1 (CAST writes its own 30 when it gives none).
    const int32_t length = max ? TSqlType::kMax : open == std::string::npos ? 1 : std::max(first, 0);
    if (base == "CHAR" || base == "CHARACTER") return TSqlType::Text(length, TSqlType::kFixed);
    if (base == "VARCHAR" || base == "CHAR VARYING" || base == "CHARACTER VARYING") return TSqlType::Text(length);
    if (base == "NCHAR" || base == "NATIONAL CHAR" || base == "NATIONAL CHARACTER")
        return TSqlType::Text(length, TSqlType::kFixed | TSqlType::kUnicode);
    if (base == "NVARCHAR" || base == "NATIONAL CHAR VARYING" || base == "NATIONAL CHARACTER VARYING")
        return TSqlType::Text(length, TSqlType::kUnicode);
    if (base == "TEXT") return TSqlType::Text(TSqlType::kMax, TSqlType::kLong);
    if (base == "NTEXT" || base == "NATIONAL TEXT") return TSqlType::Text(TSqlType::kMax, TSqlType::kLong | TSqlType::kUnicode);
    if (base == "BINARY" || base == "VARBINARY" || base == "IMAGE") {
        TSqlType t = TSqlType::Of(TSqlKind::Blob);
        t.length = base == "IMAGE" ? TSqlType::kMax : length;
        t.flags = base == "BINARY" ? TSqlType::kFixed : base == "IMAGE" ? TSqlType::kLong : 0;
        return t;
    }
    if (base == "REAL") return TSqlType::Real();
    if (base == "FLOAT") return open != std::string::npos && first >= 1 && first <= 24 ? TSqlType::Real() : TSqlType::Of(TSqlKind::Float, 53);
    if (base == "DOUBLE" || base == "DOUBLE PRECISION") return TSqlType::Of(TSqlKind::Float, 53);
    if (base == "DATETIME") return TSqlType::DateTime();
    if (base == "SMALLDATETIME") return TSqlType::SmallDateTime();
    if (starts("SMALLMONEY")) return TSqlType::Of(TSqlKind::SmallMoney, 10, 4);
    if (starts("MONEY")) return TSqlType::Of(TSqlKind::Money, 19, 4);
    if (starts("DECIMAL") || starts("NUMERIC") || starts("DEC(") || upper == "DEC") {
        // What a writer other than this server declared past SQL Server's bounds is read within
        // them (CheckDeclaredType refuses such a declaration of a client).
        const TTypeInfo info = MapDeclaredType(declared);
        const int precision = std::clamp(info.precision > 0 ? info.precision : 18, 1, 38);
        return TSqlType::Of(TSqlKind::Decimal, precision, std::clamp(info.scale, 0, precision));
    }
    if (starts("TINYINT")) return TSqlType::Of(TSqlKind::TinyInt);
    if (starts("SMALLINT")) return TSqlType::Of(TSqlKind::SmallInt);
    if (starts("BIGINT") || starts("INTEGER")) return TSqlType::Of(TSqlKind::BigInt);
    if (upper == "INT" || starts("INT ") || starts("INT(")) return TSqlType::Of(TSqlKind::Int);
    if (starts("BIT")) return TSqlType::Of(TSqlKind::Bit);
    // Names of other writers, by SQLite's affinities.
    if (starts("FLOAT") || starts("REAL") || starts("DOUBLE")) return TSqlType::Of(TSqlKind::Float, 53);
    if (starts("DATE") || starts("TIME")) return TSqlType::DateTime();
    if (upper.find("CHAR") != std::string::npos || upper.find("TEXT") != std::string::npos ||
        upper.find("CLOB") != std::string::npos)
        return TSqlType::Of(TSqlKind::Text);
    if (upper.find("BINARY") != std::string::npos || upper == "BLOB") return TSqlType::Of(TSqlKind::Blob);
    return {};
}

}  // namespace

const char* TypeWord(TSqlType type)
{
    switch (type.kind) {
    case TSqlKind::Money: return "money";
    case TSqlKind::SmallMoney: return "smallmoney";
    case TSqlKind::Decimal: return "numeric";
    case TSqlKind::Float: return type.IsReal() ? "real" : "float";
    case TSqlKind::Bit: return "bit";
    case TSqlKind::TinyInt: return "tinyint";
    case TSqlKind::SmallInt: return "smallint";
    case TSqlKind::Int: return "int";
    case TSqlKind::BigInt: return "bigint";
    case TSqlKind::Text:
        if (type.IsLong()) return type.IsUnicode() ? "ntext" : "text";
        if (type.IsFixed()) return type.IsUnicode() ? "nchar" : "char";
        return type.IsUnicode() ? "nvarchar" : "varchar";
    case TSqlKind::Date: return type.IsSmallDateTime() ? "smalldatetime" : "datetime";
    case TSqlKind::Blob: return type.IsLong() ? "image" : type.IsFixed() ? "binary" : "varbinary";
    default: return "expression";
    }
}

namespace {

struct TRefusalRow {
    TRefusal what;
    const char* text;
};

constexpr TRefusalRow kRefusals[] = {
    {TRefusal::Syntax, "Incorrect syntax near '%1'."},
    {TRefusal::OperandClash, "Operand type clash: %1 is incompatible with %2"},
    {TRefusal::NestedTooDeeply, texts::NestedTooDeeply},
    {TRefusal::QueryTimeout, texts::QueryTimeout},
    {TRefusal::NumberOutOfRange, "The number '%1' is out of the range for numeric representation (maximum precision 38)."},
    {TRefusal::UnknownFunction, "'%1' is not a recognized built-in function name."},
    {TRefusal::UnservedFunction, "The local server does not run the built-in function '%1'."},
    {TRefusal::Arguments, "The %1 function requires %2 argument(s)."},
    {TRefusal::ArgumentsAtLeast, "The %1 function requires at least %2 arguments."},
    {TRefusal::ArgumentsRange, "The %1 function requires %2 to %3 arguments."},
    {TRefusal::InvalidColumn, "Invalid column name '%1'."},
    {TRefusal::UnknownType, "Type %1 is not a defined system type."},
    {TRefusal::UnknownColumnType, "Column, parameter, or variable #%1: Cannot find data type %2."},
    {TRefusal::AmbiguousTable, "The table '%1' is ambiguous."},
    {TRefusal::NotUpdatable, "The target '%1' of the UPDATE is not updatable."},
    {TRefusal::OuterJoinUpdate, "The local server cannot update the rows of an outer join; join the target with "
                                "[INNER] JOIN, or write the update with WHERE EXISTS."},
    {TRefusal::CollateType, "Expression type %1 is invalid for COLLATE clause."},
    {TRefusal::OperandType, "Operand data type %1 is invalid for %2 operator."},
    {TRefusal::IncompatibleTypes, "The data types %1 and %2 are incompatible in the %3 operator."},
    {TRefusal::NotSortable, "The text, ntext, and image data types cannot be compared or sorted, except when using "
                            "IS NULL or LIKE operator."},
    {TRefusal::NotDistinct, "The %1 data type cannot be selected as DISTINCT because it is not comparable."},
    {TRefusal::ArgumentType, "Argument data type %1 is invalid for argument %2 of %3 function."},
    {TRefusal::NotCondition,
     "An expression of non-boolean type specified in a context where a condition is expected, near '%1'."},
    {TRefusal::NoRule, "The local server has no rule that computes the %1 value '%2' where this statement uses it."},
    {TRefusal::CompoundExact, "The local server cannot bring column %1 of '%2' to one type exactly: name the "
                              "columns of each part instead of '*'."},
    {TRefusal::SubqueryExact, "The local server cannot compare a subquery's value exactly with money or decimal values."},
    {TRefusal::ParameterArithmetic, "The local server cannot compute arithmetic on a parameter exactly where it meets "
                                    "money or decimal values; convert the parameter first, as in CAST(? AS money)."},
    {TRefusal::ConstantOverflow, "Arithmetic overflow error converting %1 to data type %2."},
    {TRefusal::ZeroLength, "Line %1: Length or precision 0 is invalid."},
    {TRefusal::PrecisionPast38,
     "Column or parameter #%1: Specified column precision %2 is greater than the maximum precision of 38."},
    {TRefusal::ScalePastPrecision, "The scale must be less than or equal to the precision."},
    {TRefusal::UntypedView, "The local server cannot type the view '%1', which computes on money or decimal columns; "
                            "it would read their stored counts inexactly. Make the view again as a SELECT that the "
                            "local server types."},
    {TRefusal::NotRun, "The local server does not run %1."},
    {TRefusal::InvalidObject, "Invalid object name '%1'."},
    {TRefusal::AmbiguousColumn, "Ambiguous column name '%1'."},
    {TRefusal::ColumnPrefix, "The column prefix '%1' does not match with a table name or alias name used in the query."},
    {TRefusal::NoTable, "Must specify table to select from."},
    {TRefusal::ListFewer, "'%1' has fewer columns than were specified in the column list."},
    {TRefusal::ListMore, "'%1' has more columns than were specified in the column list."},
    {TRefusal::SelectFewer, "The select list for the INSERT statement contains fewer items than the insert list. The "
                            "number of SELECT values must match the number of INSERT columns."},
    {TRefusal::AggregateOfAggregate,
     "Cannot perform an aggregate function on an expression containing an aggregate or a subquery."},
    {TRefusal::AggregateInWhere, "An aggregate may not appear in the WHERE clause unless it is in a subquery contained "
                                 "in a HAVING clause or a select list, and the column being aggregated is an outer "
                                 "reference."},
    {TRefusal::GroupByAggregate,
     "Cannot use an aggregate or a subquery in an expression used for the group by list of a GROUP BY clause."},
    {TRefusal::InvalidEscape, "The invalid escape character \"%1\" was specified in a LIKE predicate."},
    {TRefusal::SelectMore, "The select list for the INSERT statement contains more items than the insert list. The "
                           "number of SELECT values must match the number of INSERT columns."},
    {TRefusal::OrderPosition,
     "The ORDER BY position number %1 is out of range of the number of items in the select list."},
    {TRefusal::NotGroupedInList, "Column '%1' is invalid in the select list because it is not contained in either an "
                                 "aggregate function or the GROUP BY clause."},
    {TRefusal::NotGroupedInHaving, "Column '%1' is invalid in the HAVING clause because it is not contained in either "
                                   "an aggregate function or the GROUP BY clause."},
    {TRefusal::NotGroupedInOrder, "Column \"%1\" is invalid in the ORDER BY clause because it is not contained in "
                                  "either an aggregate function or the GROUP BY clause."},
    {TRefusal::OrderInside,
     "The ORDER BY clause is invalid in views, inline functions, derived tables, subqueries, and common table "
     "expressions, unless TOP, OFFSET or FOR XML is also specified."},
    {TRefusal::AssignedTwice,
     "The column name '%1' is specified more than once in the SET clause or column list of an INSERT. A column "
     "cannot be assigned more than one value in the same clause. Modify the clause to make sure that a column is "
     "updated only once. If this statement updates or inserts columns into a view, column aliasing can conceal the "
     "duplication in your code."},
    {TRefusal::ObjectExists, "There is already an object named '%1' in the database."},
    {TRefusal::IndexExists,
     "The operation failed because an index or statistics with name '%1' already exists on table '%2'."},
    {TRefusal::ValuesCount, "Column name or number of supplied values does not match table definition."},
    {TRefusal::MoreColumns, "There are more columns in the INSERT statement than values specified in the VALUES "
                            "clause. The number of values in the VALUES clause must match the number of columns "
                            "specified in the INSERT statement."},
    {TRefusal::FewerColumns, "There are fewer columns in the INSERT statement than values specified in the VALUES "
                             "clause. The number of values in the VALUES clause must match the number of columns "
                             "specified in the INSERT statement."},
    {TRefusal::SubqueryColumns,
     "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS."},
    {TRefusal::CompoundColumns, "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal "
                                "number of expressions in their target lists."},
    {TRefusal::GroupByConstant,
     "Each GROUP BY expression must contain at least one column that is not an outer reference."},
    {TRefusal::DuplicateColumn,
     "Column names in each table must be unique. Column name '%1' in table '%2' is specified more than once."},
    {TRefusal::MultiplePrimaryKeys, "Cannot add multiple PRIMARY KEY constraints to table '%1'."},
    {TRefusal::SubqueryNotAllowed, "Subqueries are not allowed in this context. Only scalar expressions are allowed."},
    {TRefusal::WindowPlace, "Windowed functions can only appear in the SELECT or ORDER BY clauses."},
    {TRefusal::EscapeLength, "The local server takes one character as the ESCAPE of a LIKE predicate."},
    {TRefusal::NotRunAsWritten, "The local server cannot run this statement as it is written."},
    {TRefusal::SameExposedName,
     "The objects \"%1\" and \"%2\" in the FROM clause have the same exposed names. Use correlation names to distinguish them."},
    {TRefusal::RecursiveTypes,
     "Types don't match between the anchor and the recursive part in column \"%1\" of recursive query \"%2\"."},
    {TRefusal::RecursiveAggregate, "GROUP BY, HAVING, or aggregate functions are not allowed in the recursive part of "
                                   "a recursive common table expression '%1'."},
    {TRefusal::DistinctOver, "Use of DISTINCT is not allowed with the OVER clause."},
    {TRefusal::NeedsOver, "The function '%1' must have an OVER clause."},
    {TRefusal::NeedsOrderedOver, "The function '%1' must have an OVER clause with ORDER BY."},
    {TRefusal::NegativeTop, "A TOP N or FETCH rows count value may not be negative."},
    {TRefusal::NegativeOffset, "The local server does not run LAG or LEAD with an offset below 0."},
    {TRefusal::UnboundIdentifier, "The multi-part identifier \"%1\" could not be bound."},
    {TRefusal::InvalidCollation, "Invalid collation '%1'."},
    {TRefusal::UnservedCollation, "The local server does not support the collation '%1'."},
    {TRefusal::UnservedType, "The local server does not support the data type '%1'."},
    {TRefusal::ImplicitConversion,
     "Implicit conversion from data type %1 to %2 is not allowed. Use the CONVERT function to run this query."},
    {TRefusal::ExplicitConversion, "Explicit conversion from data type %1 to %2 is not allowed."},
    {TRefusal::ColumnTwice, "The column '%1' was specified multiple times for '%2'."},
    {TRefusal::DistinctOrder, "ORDER BY items must appear in the select list if SELECT DISTINCT is specified."},
    {TRefusal::CannotDrop, "Cannot drop the %1 '%2', because it does not exist or you do not have permission."},
    {TRefusal::DateToExact, "The local server does not convert %1 values to %2."},
    {TRefusal::NumberAsDate, "The local server does not read a value of type %1 as a date-time in %2; write the date as "
                             "text, or convert the number with CAST(... AS datetime)."},
    {TRefusal::InvalidReference, "Foreign key '%1' references invalid table '%2'."},
    {TRefusal::InvalidReferenced, "Foreign key '%1' references invalid column '%2' in referenced table '%3'."},
    {TRefusal::InvalidReferencing, "Foreign key '%1' references invalid column '%2' in referencing table '%3'."},
    {TRefusal::NoCandidateKey, "There are no primary or candidate keys in the referenced table '%1' that match the "
                               "referencing column list in the foreign key '%2'."},
    {TRefusal::NoImplicitKey, "Foreign key '%1' has implicit reference to object '%2' which does not have a primary "
                              "key defined on it."},
    {TRefusal::ReferenceCount, "Number of referencing columns in foreign key differs from number of referenced "
                               "columns, table '%1'."},
    {TRefusal::NullableKey, "Cannot define PRIMARY KEY constraint on nullable column in table '%1'."},
    {TRefusal::SecondKey, "Table '%1' already has a primary key defined on it."},
    {TRefusal::ReferencedTable, "Could not drop object '%1' because it is referenced by a FOREIGN KEY constraint."},
    {TRefusal::CountDistinctLong, "The local server does not count distinct %1 values: text, ntext and image values are "
                                  "not compared."},
    {TRefusal::MaxRecursionOption,
     "The value %1 specified for the MAXRECURSION option exceeds the allowed maximum of 32767."},
    {TRefusal::RecursiveOuterJoin,
     "Outer join is not allowed in the recursive part of a recursive common table expression '%1'."},
    {TRefusal::RecursiveUnion,
     "Recursive common table expression '%1' does not contain a top-level UNION ALL operator."},
    {TRefusal::CollationConflict, "Cannot resolve the collation conflict between \"%1\" and \"%2\" in the %3 operation."},
};

}  // namespace

std::string RefusalText(TRefusal what, std::initializer_list<std::string_view> args)
{
    const char* text = "";
    for (const TRefusalRow& row : kRefusals)
        if (row.what == what) text = row.text;
    std::string out;
    for (const char* p = text; *p; ++p) {
        const size_t k = p[0] == '%' && p[1] >= '1' && p[1] <= '9' ? static_cast<size_t>(p[1] - '1') : SIZE_MAX;
        if (k < args.size()) {
            out += *(args.begin() + k);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

const char* EngineCollation(std::string_view name)
{
    // designator_CI|CS_AI|AS[_KS][_WS][_VSS][_SC][_UTF8], or designator_BIN|BIN2.
    std::vector<std::string> parts;
    for (std::string_view rest = name;;) {
        const size_t bar = rest.find('_');
        parts.push_back(vcl::UpperCase(rest.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    const auto refuse = [&](TRefusal what) -> const char* { throw ESqlError(RefusalText(what, {name})); };
    // SQL Server's names are of letters, digits and underscores alone (a stored definition keeps
    // a binary one's name in a comment).
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return refuse(TRefusal::InvalidCollation);
    if (parts.size() >= 2 && !parts.front().empty() && (parts.back() == "BIN" || parts.back() == "BIN2"))
        return "BINARY";
    size_t k = 1;
    while (k < parts.size() && parts[k] != "CI" && parts[k] != "CS") ++k;
    if (k + 1 >= parts.size() || parts.front().empty() || (parts[k + 1] != "AI" && parts[k + 1] != "AS"))
        return refuse(TRefusal::InvalidCollation);
    for (size_t m = k + 2; m < parts.size(); ++m)
        if (parts[m] != "KS" && parts[m] != "WS" && parts[m] != "VSS" && parts[m] != "SC" && parts[m] != "UTF8")
            return refuse(TRefusal::InvalidCollation);
    if (parts[k] == "CS") return refuse(TRefusal::UnservedCollation);
    return "NOCASE";
}

constexpr std::string_view kCollationOpen = "/*mw-collation ";

std::string CollationComment(std::string_view name) { return std::string(kCollationOpen) + std::string(name) + "*/"; }

namespace {

// The collations a stored CREATE TABLE declares for its columns (COLLATE at the top level of a
// column's definition), with the SQL Server name a binary one keeps in the comment before it;
// a column that declares none is left out.
struct TDeclaredCollation {
    std::string column;
    std::string engine;
    std::string name;
};
std::vector<TDeclaredCollation> declaredCollations(std::string_view sql)
{
    std::vector<TDeclaredCollation> out;
    const std::vector<TToken> t = Tokenize(sql);
    size_t k = 0;
    while (k < t.size() && !IsOp(sql, t[k], "(")) ++k;
    int depth = 0;
    bool defStart = true;
    std::string column;
    for (++k; k < t.size(); ++k) {
        if (IsOp(sql, t[k], "(")) ++depth;
        else if (IsOp(sql, t[k], ")") && depth-- == 0) break;
        else if (depth == 0 && IsOp(sql, t[k], ",")) {
            defStart = true;
            continue;
        }
        if (defStart) {
            defStart = false;
            column = IsName(t[k]) ? NameOf(sql, t[k]) : std::string();
            for (std::string_view w : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"})
                if (IsWord(sql, t[k], w)) column.clear();
            continue;
        }
        if (depth != 0 || column.empty() || !IsWord(sql, t[k], "COLLATE") || k + 1 >= t.size() || !IsName(t[k + 1]))
            continue;
        TDeclaredCollation d{column, vcl::UpperCase(NameOf(sql, t[k + 1])), {}};
        const size_t gapFrom = t[k].pos + t[k].len;
        const std::string_view gap = sql.substr(gapFrom, t[k + 1].pos - gapFrom);
        if (const size_t open = gap.find(kCollationOpen); open != std::string_view::npos) {
            const size_t at = open + kCollationOpen.size();
            if (const size_t close = gap.find("*/", at); close != std::string_view::npos) d.name = gap.substr(at, close - at);
        }
        out.push_back(std::move(d));
        ++k;
    }
    return out;
}

}  // namespace

std::string TypeDeclaration(TSqlType type)
{
    switch (type.kind) {
    case TSqlKind::Decimal:
        return "decimal(" + std::to_string(type.precision) + "," + std::to_string(type.scale) + ")";
    case TSqlKind::Text:
    case TSqlKind::Blob:
        if (type.IsLong()) return TypeWord(type);
        if (type.length == 0) return std::string(TypeWord(type)) + (type.IsFixed() ? "(1)" : "(max)");
        return std::string(TypeWord(type)) + "(" + (type.length == TSqlType::kMax ? std::string("max") : std::to_string(type.length)) + ")";
    case TSqlKind::Unknown:
    case TSqlKind::Null: return "";
    default: return TypeWord(type);
    }
}

namespace {
constexpr std::string_view kSourceOpen = "/*mw-source ";
}

std::string DefinitionSourceComment(std::string_view source)
{
    // The text with every backslash and "*/" escaped, so that the comment ends where it should.
    std::string out(kSourceOpen);
    for (size_t k = 0; k < source.size(); ++k) {
        if (source[k] == '\\') out += "\\\\";
        else if (source[k] == '/' && k > 0 && source[k - 1] == '*') out += "\\/";
        else out += source[k];
    }
    return out + "*/";
}

std::string DefinitionSource(std::string_view stored)
{
    const size_t open = stored.rfind(kSourceOpen);
    if (open == std::string_view::npos) return {};
    const size_t close = stored.find("*/", open + kSourceOpen.size());
    if (close == std::string_view::npos) return {};
    std::string out;
    for (size_t k = open + kSourceOpen.size(); k < close; ++k) {
        if (stored[k] == '\\' && k + 1 < close) ++k;
        out += stored[k];
    }
    return out;
}

namespace {
constexpr std::string_view kIdentityOpen = "/*mw-identity ";
}

std::string IdentityTypeComment(TSqlType declared)
{
    if (declared.kind != TSqlKind::TinyInt && declared.kind != TSqlKind::SmallInt && declared.kind != TSqlKind::Int)
        return {};
    return std::string(kIdentityOpen) + TypeWord(declared) + "*/";
}

TSqlType IdentityType(std::string_view stored)
{
    const size_t open = stored.find(kIdentityOpen);
    if (open == std::string_view::npos) return {};
    const size_t at = open + kIdentityOpen.size();
    const size_t close = stored.find("*/", at);
    if (close == std::string_view::npos) return {};
    const TSqlType type = TypeOfDeclared(stored.substr(at, close - at));
    return IdentityTypeComment(type).empty() ? TSqlType{} : type;
}

void CheckDeclaredType(std::string_view declared, int ordinal, int line)
{
    const std::string text = vcl::Trim(declared);
    const size_t open = text.find('(');
    // A row version is made by the server at every change of its row: no store here makes one,
    // so a column or variable of it would hold NULL or what a client wrote.
    if (const std::string base = baseName(vcl::UpperCase(text)); base == "TIMESTAMP" || base == "ROWVERSION")
        throw ESqlError(RefusalText(TRefusal::UnservedType, {vcl::LowerCase(base)}));
    if (ordinal > 0 && !text.empty() && !IsColumnTypeName(text))
        throw ESqlError(RefusalText(TRefusal::UnknownColumnType, {std::to_string(ordinal), vcl::Trim(text.substr(0, open))}));
    if (open == std::string::npos) return;
    const std::string base = vcl::LowerCase(vcl::Trim(text.substr(0, open)));
    const bool decimal = base == "decimal" || base == "numeric" || base == "dec";
    const bool length = base == "char" || base == "varchar" || base == "nchar" || base == "nvarchar" ||
                        base == "binary" || base == "varbinary";
    if (!decimal && !length) return;
    // The numbers between the parentheses, as written.
    std::vector<long long> numbers;
    size_t at = open + 1;
    while (at < text.size() && numbers.size() < 2) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && text[at] == '-') throw ESqlError(RefusalText(TRefusal::Syntax, {"-"}));
        size_t end = at;
        while (end < text.size() && end - at < 12 && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at) break;  // "max" and the like
        numbers.push_back(std::stoll(text.substr(at, end - at)));
        at = end;
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && text[at] == ',') ++at;
    }
    if (numbers.empty()) return;
    if (numbers[0] == 0) throw ESqlError(RefusalText(TRefusal::ZeroLength, {std::to_string(line)}));
    if (!decimal) return;
    if (numbers[0] > 38)
        throw ESqlError(RefusalText(TRefusal::PrecisionPast38, {std::to_string(ordinal), std::to_string(numbers[0])}));
    if (numbers.size() > 1 && numbers[1] > numbers[0]) throw ESqlError(RefusalText(TRefusal::ScalePastPrecision));
}

namespace typing {

namespace {

// The statements that reach the engine as they are written, the only ones that do: they carry
// no expression to type. Each is a pattern of tokens: words match without regard to case,
// <name> is a [schema.]name.
constexpr const char* kUntypedStatements[] = {
    // T-SQL's DROP of a table, view, index or trigger.
    "DROP TABLE <name>",
    "DROP TABLE IF EXISTS <name>",
    "DROP VIEW <name>",
    "DROP VIEW IF EXISTS <name>",
    "DROP INDEX <name>",
    "DROP INDEX IF EXISTS <name>",
    "DROP TRIGGER <name>",
    "DROP TRIGGER IF EXISTS <name>",
    // The data-access layer's own (platform/db/ADOEngine.cpp): a batch update's savepoint within
    // the caller's transaction, and the identity an insert made.
    "SAVEPOINT <name>",
    "RELEASE SAVEPOINT <name>",
    "ROLLBACK TO SAVEPOINT <name>",
    "SELECT last_insert_rowid ( )",
};

}  // namespace

bool TTyper::reserved(uint32_t i) const
{
    // SQL Server's reserved keywords, as its parser keeps them.
    static constexpr std::string_view kReserved[] = {
        "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTHORIZATION", "BACKUP", "BEGIN", "BETWEEN", "BREAK",
        "BROWSE", "BULK", "BY", "CASCADE", "CASE", "CHECK", "CHECKPOINT", "CLOSE", "CLUSTERED", "COALESCE",
        "COLLATE", "COLUMN", "COMMIT", "COMPUTE", "CONSTRAINT", "CONTAINS", "CONTAINSTABLE", "CONTINUE", "CONVERT",
        "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR",
        "DATABASE", "DBCC", "DEALLOCATE", "DECLARE", "DEFAULT", "DELETE", "DENY", "DESC", "DISK", "DISTINCT",
        "DISTRIBUTED", "DOUBLE", "DROP", "DUMP", "ELSE", "END", "ERRLVL", "ESCAPE", "EXCEPT", "EXEC", "EXECUTE",
        "EXISTS", "EXIT", "EXTERNAL", "FETCH", "FILE", "FILLFACTOR", "FOR", "FOREIGN", "FREETEXT", "FREETEXTTABLE",
        "FROM", "FULL", "FUNCTION", "GOTO", "GRANT", "GROUP", "HAVING", "HOLDLOCK", "IDENTITY", "IDENTITY_INSERT",
        "IDENTITYCOL", "IF", "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY", "KILL",
        "LEFT", "LIKE", "LINENO", "LOAD", "MERGE", "NATIONAL", "NOCHECK", "NONCLUSTERED", "NOT", "NULL", "NULLIF",
        "OF", "OFF", "OFFSETS", "ON", "OPEN", "OPENDATASOURCE", "OPENQUERY", "OPENROWSET", "OPENXML", "OPTION", "OR",
        "ORDER", "OUTER", "OVER", "PERCENT", "PIVOT", "PLAN", "PRECISION", "PRIMARY", "PRINT", "PROC", "PROCEDURE",
        "PUBLIC", "RAISERROR", "READ", "READTEXT", "RECONFIGURE", "REFERENCES", "REPLICATION", "RESTORE", "RESTRICT",
        "RETURN", "REVERT", "REVOKE", "RIGHT", "ROLLBACK", "ROWCOUNT", "ROWGUIDCOL", "RULE", "SAVE", "SCHEMA",
        "SELECT", "SESSION_USER", "SET", "SETUSER", "SHUTDOWN", "SOME", "STATISTICS", "SYSTEM_USER", "TABLE",
        "TABLESAMPLE", "TEXTSIZE", "THEN", "TO", "TOP", "TRAN", "TRANSACTION", "TRIGGER", "TRUNCATE", "TSEQUAL",
        "UNION", "UNIQUE", "UNPIVOT", "UPDATE", "UPDATETEXT", "USE", "USER", "VALUES", "VARYING", "VIEW", "WAITFOR",
        "WHEN", "WHERE", "WHILE", "WITH", "WRITETEXT",
    };
    // Asked of most names a statement holds: a sorted table and a word upper-cased on the stack
    // keep it a few comparisons.
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> words(std::begin(kReserved), std::end(kReserved));
        std::sort(words.begin(), words.end());
        return words;
    }();
    constexpr size_t kLongest = [] {
        size_t longest = 0;
        for (std::string_view w : kReserved) longest = std::max(longest, w.size());
        return longest;
    }();
    if (i >= size() || t_[i].kind != TTokenKind::Word || t_[i].len > kLongest) return false;
    char upper[kLongest];
    const std::string_view written = text(i);
    for (size_t k = 0; k < written.size(); ++k) {
        const char c = written[k];
        upper[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return std::binary_search(sorted.begin(), sorted.end(), std::string_view(upper, written.size()));
}

bool TTyper::triggerStatement() const
{
    if (word(0, "ALTER")) return word(1, "TRIGGER");
    if (!word(0, "CREATE")) return false;
    uint32_t k = 1;
    if (word(k, "OR") && word(k + 1, "ALTER")) k += 2;
    if (word(k, "TEMP") || word(k, "TEMPORARY")) ++k;
    return word(k, "TRIGGER");
}

// Whether the statement is one of kUntypedStatements, whole.
bool TTyper::untypedStatement() const
{
    // Every SELECT asks: the patterns are read once.
    static const std::vector<std::pair<std::string_view, std::vector<TToken>>> patterns = [] {
        std::vector<std::pair<std::string_view, std::vector<TToken>>> read;
        for (const char* pattern : kUntypedStatements) read.emplace_back(pattern, Tokenize(pattern));
        return read;
    }();
    for (const auto& [p, want] : patterns) {
        uint32_t i = 0;
        bool match = true;
        for (size_t k = 0; k < want.size() && match; ++k) {
            const std::string_view w = TokenText(p, want[k]);
            if (w == "<") {
                match = isName(i++);
                if (match && op(i, ".") && isName(i + 1)) i += 2;
                k += 2;  // "name" and ">"
            } else {
                match = want[k].kind == TTokenKind::Word ? word(i, w) : op(i, w);
                ++i;
            }
        }
        if (match && (i == size() || (i + 1 == size() && t_[i].kind == TTokenKind::Semicolon))) return true;
    }
    return false;
}

TTypedStatement TTyper::Run()
{
    TTypedStatement out;
    out.sql = sql_;
    if (t_.empty()) {
        out.read = true;
        return out;
    }
    try {
        // SQLite's operators that T-SQL has not are refused wherever they stand: T-SQL's lexer
        // reads two operators, the second out of place.
        for (uint32_t k = 0; k < size(); ++k)
            if (t_[k].kind == TTokenKind::Operator && t_[k].len >= 2 &&
                (op(k, "||") || op(k, "==") || op(k, "<<") || op(k, ">>") || op(k, "->") || op(k, "->>")))
                refuseNow(TRefusal::Syntax, {text(k).substr(1, 1)});
        if (word(0, "WITH") || word(0, "SELECT") || word(0, "INSERT") || word(0, "UPDATE") || word(0, "DELETE"))
            readRecursionOption();
        uint32_t i = 0;
        int root = -1;
        TSelectList top;  // a select's own list, of its first core
        if (word(0, "WITH")) {
            root = parseWith(i, &out.columns, &top);
        } else if (word(0, "SELECT")) {
            if (untypedStatement()) {
                out.read = false;
                return out;
            }
            statementSelect_ = true;
            root = parseSelect(i, &out.columns, &top);
        } else if (word(0, "INSERT")) {
            root = parseInsert(i);
        } else if (word(0, "UPDATE")) {
            root = parseUpdate(i);
        } else if (word(0, "DELETE")) {
            root = parseDelete(i);
        } else if (word(0, "CREATE") && word(1, "VIEW")) {
            root = parseCreateView(i);
        } else if (triggerStatement()) {
            // A trigger is made only as the template's or a file's own: a client's, in SQLite's
            // form or T-SQL's, is refused here, where every client statement is typed.
            if (!storedDefinition_ || !word(1, "TRIGGER"))
                notRun(0, std::string("the T-SQL statement ") + (word(0, "ALTER") ? "ALTER" : "CREATE") + " TRIGGER");
            root = parseCreateTrigger(i);
        } else if (word(0, "CREATE") && word(1, "TABLE")) {
            root = parseCreateTable(i);
        } else if (word(0, "ALTER") && word(1, "TABLE")) {
            root = parseAlterTable(i);
        } else if (word(0, "CREATE") && (word(1, "INDEX") || (word(1, "UNIQUE") && word(2, "INDEX")))) {
            root = parseCreateIndex(i);
        } else if (untypedStatement()) {
            if (word(0, "DROP")) dropTarget(out);
            out.read = false;
            out.schemas = std::move(schemas_);
            return out;
        } else if (t_[0].kind == TTokenKind::Word && reserved(0) && !word(0, "CREATE") && !word(0, "ALTER") &&
                   !word(0, "DROP")) {
            // A statement of T-SQL's that the local server has not (DECLARE outside a procedure,
            // cursors, TRUNCATE, MERGE...).
            notRun(0, "the T-SQL statement " + vcl::UpperCase(text(0)));
        } else {
            notRead(0);
        }
        if (i == optionAt_) {
            // The option is the typer's: SQLite reads none.
            i += 5;
            changed_ = true;
        }
        if (i < size() && t_[i].kind != TTokenKind::Semicolon) notRead(i);
        check();
        out.read = true;
        out.oneRowWrite = oneRowInsert_;
        // A column of NULL alone is an int, as SQL Server types a bare NULL.
        for (TSqlType& column : out.columns)
            if (column.kind == TSqlKind::Null) column = TSqlType::Of(TSqlKind::Int);
        // A procedure's text variable selected as it is comes back in its declared type (an
        // nvarchar's as national text), though it meets other values as a varchar.
        if (!top.unknownStar && top.items.size() == out.columns.size())
            for (size_t k = 0; k < top.items.size(); ++k) {
                if (top.items[k] < 0) continue;
                const TExpr& item = nodes_[static_cast<size_t>(top.items[k])];
                if (item.kind != TExpr::Param || item.last != item.first + 1 || out.columns[k].kind != TSqlKind::Unknown ||
                    t_[item.first].kind != TTokenKind::Variable)
                    continue;
                const TSqlType declared = declaredType(t_[item.first]);
                if (declared.kind == TSqlKind::Text) out.columns[k] = declared;
            }
        if (!top.unknownStar && top.items.size() == out.columns.size() && top.aliased.size() == top.items.size())
            for (size_t k = 0; k < top.items.size(); ++k)
                out.unnamed.push_back(top.items[k] >= 0 && !top.aliased[k] &&
                                      nodes_[static_cast<size_t>(top.items[k])].kind != TExpr::Column);
        collateTextItems();
        if (definition_ && !internal_) {
            // A view or trigger keeps the text it was made from, to be typed again when a table
            // it reads changes (RetypeDefinitions): in a comment that SQLite keeps with it, at
            // its end (a trigger's inside its END).
            std::string made = std::string(trigger_ ? "CREATE TRIGGER " : "CREATE VIEW ");
            size_t from = t_[createdAt_].pos;
            for (const TViewStar& star : viewStars_) {
                made.append(sql_, from, t_[star.first].pos - from);
                made += star.columns;
                from = t_[star.last - 1].pos + t_[star.last - 1].len;
            }
            const TToken& end = t_[nodes_[static_cast<size_t>(root)].last - 1];
            made.append(sql_, from, end.pos + end.len - from);
            out.sql = render(emit(root));
            const size_t at = trigger_ ? out.sql.size() - text(nodes_[static_cast<size_t>(root)].last - 1).size()
                                       : out.sql.size();
            out.sql.insert(at, DefinitionSourceComment(made) + (trigger_ ? " " : ""));
        } else if (changed_) {
            out.sql = render(emit(root));
        }
    } catch (const TNotRead& stop) {
        if (stop.what == TRefusal::NotRun) refuseNow(stop.what, {stop.detail});
        // SQL Server names the token where its reading stopped, or the last one.
        const uint32_t at = stop.at < size() ? stop.at : size() - 1;
        refuseNow(stop.what, {text(at)});
    }
    out.schemas = std::move(schemas_);
    out.added = std::move(added_);
    if (rebuilt_) {
        out.sql = std::move(rebuiltSql_);
        out.rebuilt = std::move(rebuilt_);
    }
    return out;
}

// OPTION (MAXRECURSION n) at the statement's end: the limit of the recursion of its common
// tables, from 0 (none) to 32767. Other query hints are not read.
void TTyper::readRecursionOption()
{
    uint32_t end = size();
    while (end > 0 && t_[end - 1].kind == TTokenKind::Semicolon) --end;
    if (end < 5) return;
    const uint32_t at = end - 5;
    if (!word(at, "OPTION") || !op(at + 1, "(") || !word(at + 2, "MAXRECURSION") ||
        t_[at + 3].kind != TTokenKind::Number || !op(at + 4, ")"))
        return;
    const std::string_view written = text(at + 3);
    if (written.find_first_not_of("0123456789") != std::string_view::npos) return;
    std::string_view digits = written;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 5 || std::stol(std::string(digits)) > 32767)
        refuseNow(TRefusal::MaxRecursionOption, {written});
    maxRecursion_ = std::stol(std::string(digits));
    optionAt_ = at;
}

// DROP names what the database's catalogue lists, as SQL Server's does: what is not there, and
// SQLite's own tables and indexes, are refused in SQL Server's words. T-SQL's DROP INDEX
// table.index becomes SQLite's DROP INDEX of that table's index.
void TTyper::dropTarget(TTypedStatement& out)
{
    const std::string kind = vcl::LowerCase(text(1));  // table, view, index or trigger
    const bool ifExists = word(2, "IF");
    const uint32_t at = ifExists ? 4 : 2;
    const bool twoParts = op(at + 1, ".");
    const bool tableIndex = kind == "index" && twoParts;
    const std::string first = NameOf(sql_, t_[at]);
    const std::string name = twoParts ? NameOf(sql_, t_[at + 2]) : first;
    const std::string schema = twoParts && !tableIndex ? first : "main";
    const std::string written = twoParts ? first + "." + name : name;
    readSchema_ = true;
    noteSchema(schema);
    bool listed = false, otherTable = false;
    const bool engines = vcl::SameText(std::string_view(name).substr(0, 7), "sqlite_");
    if (engines && ifExists) {
        // The engine's own tables and indexes are no objects of the database: there is nothing
        // of that name to drop, and the engine's stays.
        out.sql.clear();
        return;
    }
    if (!engines) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT tbl_name FROM " + (schema == "main" ? schema : QuoteName(schema)) +
                                ".sqlite_master WHERE type = ?1 AND name = ?2 COLLATE NOCASE";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, kind.data(), static_cast<int>(kind.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                const char* table = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                listed = !tableIndex || vcl::SameText(table ? table : "", first);
                otherTable = !listed;
            }
        }
        sqlite3_finalize(stmt);
        // SQLite's IF EXISTS does nothing for a name that is not there, as SQL Server does.
        if (!listed && ifExists && !otherTable) listed = true;
    }
    if (!listed) refuseNow(TRefusal::CannotDrop, {kind, written});
    // A table that another's FOREIGN KEY references stays: SQLite would delete its rows first.
    if (kind == "table") {
        const std::string catalogue = schema == "main" ? schema : QuoteName(schema);
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT 1 FROM " + catalogue + ".sqlite_master m JOIN pragma_foreign_key_list(m.name, ?2) f "
                                "WHERE m.type = 'table' AND m.name <> ?1 COLLATE NOCASE AND f.\"table\" = ?1 COLLATE NOCASE";
        bool referenced = false;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, schema.data(), static_cast<int>(schema.size()), SQLITE_TRANSIENT);
            referenced = sqlite3_step(stmt) == SQLITE_ROW;
        }
        sqlite3_finalize(stmt);
        if (referenced) refuseNow(TRefusal::ReferencedTable, {name});
    }
    if (tableIndex) out.sql = std::string("DROP INDEX ") + (ifExists ? "IF EXISTS " : "") + "main." + QuoteName(name);
}

TTable TTyper::tableOf(const std::string& givenSchema, const std::string& name, std::string alias)
{
    readSchema_ = true;
    // A view's body names the tables of the view's own database.
    const std::string& schema = givenSchema.empty() ? defaultSchema_ : givenSchema;
    noteSchema(schema.empty() ? std::string("main") : schema);
    // Each table once per statement: a statement may name one many times, and views that
    // read other views would be typed again for every path to them.
    const std::string key = vcl::LowerCase(schema) + '.' + vcl::LowerCase(name);
    if (auto found = tables_->find(key); found != tables_->end()) {
        TTable table = found->second;
        table.alias = std::move(alias);
        named_.push_back(table.view ? std::string() : key);
        return table;
    }
    checkDeadline();
    TTable table = describe(schema, name);
    (*tables_)[key] = table;
    table.alias = std::move(alias);
    named_.push_back(table.view ? std::string() : key);
    return table;
}

TTable TTyper::describe(const std::string& schema, const std::string& name)
{
    TTable table;
    // An object is what the database's catalogue lists as a table or view: SQLite's own tables
    // (sqlite_master, sqlite_sequence...) and its table-valued functions (pragma_table_info,
    // json_each...), which SQLite would also answer by name, are no object of SQL Server's.
    const std::string catalogue = schema.empty() ? std::string("main") : QuoteName(schema);
    if (vcl::SameText(std::string_view(name).substr(0, 7), "sqlite_")) return table;
    const std::string key = vcl::LowerCase(catalogue) + '.' + vcl::LowerCase(name);
    if (described_)
        if (auto found = described_->tables.find(key); found != described_->tables.end()) return found->second;
    bool listed = false;
    std::string body;
    TSqlType identity;  // the row id's declared type, when it is narrower than SQLite's INTEGER
    std::vector<TDeclaredCollation> collations;
    {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT type, sql FROM " + catalogue +
                                ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                listed = true;
                const char* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                if (type && std::string_view(type) == "view") body = text ? text : "";
                else if (text) {
                    identity = IdentityType(text);
                    collations = declaredCollations(text);
                }
            }
        }
        sqlite3_finalize(stmt);
    }
    if (!listed) return table;
    // The local server's own catalogue (logins, databases, procedures, disabled triggers)
    // declares its names and statements TEXT: they are names, compared and sorted as
    // varchar(max), not SQL Server's text.
    bool own = false;
    for (std::string_view mine : {"sysdatabases", "syslogins", "sysprocedures", "sysdisabledtriggers"})
        own = own || vcl::SameText(name, mine);
    sqlite3_stmt* stmt = nullptr;
    // table_xinfo: computed columns too (hidden 2 and 3), not a virtual table's hidden ones.
    const std::string sql = "PRAGMA " + catalogue + ".table_xinfo(" + QuoteName(name) + ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const int hidden = sqlite3_column_int(stmt, 6);
            if (hidden == 1) continue;
            const char* col = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
            TSqlType declared = TypeOfDeclared(type ? type : "");
            if (identity.kind != TSqlKind::Unknown && sqlite3_column_int(stmt, 5) == 1 && type &&
                vcl::SameText(type, "INTEGER"))
                declared = identity;
            if (declared.IsLong() && declared.kind == TSqlKind::Text && own) declared = TSqlType::Text(TSqlType::kMax);
            table.columns.emplace_back(col ? col : "", declared);
            if (hidden >= 2) table.computed.resize(table.columns.size(), false);
            if (hidden >= 2) table.computed.back() = true;
        }
    }
    if (!table.computed.empty()) table.computed.resize(table.columns.size(), false);
    sqlite3_finalize(stmt);
    // Text columns are the server's default collation (the engine's NOCASE as the shim declares
    // them), or a binary one; one of another writer that declares none compares by bytes.
    for (size_t k = 0; k < table.columns.size(); ++k) {
        if (table.columns[k].second.kind != TSqlKind::Text) continue;
        table.collations.resize(table.columns.size());
        table.naturals.resize(table.columns.size(), nullptr);
        table.collations[k].label = TCollation::Implicit;
        for (const TDeclaredCollation& d : collations) {
            if (!vcl::SameText(d.column, table.columns[k].first)) continue;
            if (d.engine == "BINARY") {
                table.collations[k].binary = true;
                table.collations[k].name = d.name;
                table.naturals[k] = "BINARY";
            } else if (d.engine == "NOCASE") {
                table.naturals[k] = "NOCASE";
            }
        }
    }
    table.view = !body.empty();
    {
        stmt = nullptr;
        const std::string triggers = "SELECT 1 FROM " + catalogue +
                                     ".sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE";
        // Unknown counts as fired on: the savepoint it costs is only time.
        table.triggers = true;
        if (sqlite3_prepare_v2(db_, triggers.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            table.triggers = sqlite3_step(stmt) != SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
    }
    if (!table.columns.empty() && !body.empty()) viewColumns(schema, name, body, table);
    // A table's columns are its schema's; a view's types depend on how deep it was read.
    if (described_ && body.empty() && !table.columns.empty()) {
        size_t bytes = key.size() + 64;
        for (const auto& column : table.columns) bytes += column.first.size() + sizeof column;
        if (described_->tables.size() >= TDescribedTables::kMostTables ||
            described_->bytes + bytes > TDescribedTables::kMostBytes) {
            described_->tables.clear();
            described_->bytes = 0;
        }
        if (bytes <= TDescribedTables::kMostBytes && described_->tables.emplace(key, table).second)
            described_->bytes += bytes;
    }
    return table;
}

void TTyper::noteSchema(const std::string& schema)
{
    for (const std::string& known : schemas_)
        if (vcl::SameText(known, schema)) return;
    schemas_.push_back(schema);
}

// A view's columns take the types its body gives them (SQLite knows only those that are
// a table's column as they stand). A body the typer cannot read that names money or
// decimal columns would run on their stored counts: a statement that reads it is refused.
void TTyper::viewColumns(const std::string& schema, const std::string& name, const std::string& body, TTable& table)
{
    if (depth_ >= kMaxViewDepth) return;
    TTyper inner(db_, body, deadline_);
    inner.internal_ = true;
    inner.defaultSchema_ = schema;
    inner.depth_ = depth_ + 1;
    inner.nesting_ = nesting_;  // the same stack
    inner.tables_ = tables_;
    std::vector<TSqlType> types;
    TSelectList list;
    if (!inner.viewBodyTypes(types, list)) {
        if (inner.namesExactTable()) refuseNow(TRefusal::UntypedView, {name});
        return;
    }
    if (types.size() != table.columns.size()) return;
    for (size_t k = 0; k < types.size(); ++k)
        if (types[k].kind != TSqlKind::Unknown) table.columns[k].second = types[k];
    // A view's column is a column to what reads it, of its value's collation.
    if (list.collations.size() != types.size()) return;
    table.collations = list.collations;
    table.naturals.assign(types.size(), nullptr);
    for (size_t k = 0; k < types.size(); ++k) {
        // One of no known type has SQLite's collation where the body wrote one after it.
        const TSqlKind kind = table.columns[k].second.kind;
        if (kind == TSqlKind::Text || (kind == TSqlKind::Unknown && table.collations[k].label == TCollation::Explicit))
            table.naturals[k] = table.collations[k].Engine();
        table.collations[k].label = TCollation::Implicit;
    }
}

// The result types of a stored CREATE VIEW's select; false when it cannot be read.
bool TTyper::viewBodyTypes(std::vector<TSqlType>& types, TSelectList& list)
{
    try {
        uint32_t i = 0;
        viewHead(i);
        parseSelect(i, &types, &list);
        return i >= size() || t_[i].kind == TTokenKind::Semicolon;
    } catch (const TNotRead&) {
    } catch (const TStop&) {
        throw;
    } catch (const ESqlError&) {
    }
    return false;
}

// Whether a word of the statement names a table or view with money or decimal columns.
bool TTyper::namesExactTable()
{
    for (uint32_t k = 0; k < size(); ++k) {
        if (!isName(k)) continue;
        for (const auto& column : tableOf("", NameOf(sql_, t_[k]), "").columns)
            if (column.second.IsExact()) return true;
    }
    return false;
}

// A table reference at i: [schema.]name; gives the table and moves past it.
TTable TTyper::tableRef(uint32_t& i)
{
    if (op(i, "#")) notRun(i, "temporary tables ('#" + std::string(i + 1 < size() ? text(i + 1) : "") + "')");
    if (!isName(i) || reserved(i)) notRead(i);
    std::string schema, name = NameOf(sql_, t_[i]);
    ++i;
    if (op(i, ".") && isName(i + 1)) {
        schema = name;
        name = NameOf(sql_, t_[i + 1]);
        i += 2;
    }
    if (schema.empty())
        for (auto cte = ctes_.rbegin(); cte != ctes_.rend(); ++cte)
            if (vcl::SameText(cte->alias, name)) {
                named_.emplace_back();  // a common table, like a view, may read any table
                return *cte;
            }
    return tableOf(schema, name, name);
}

// The table reference that ends at token last as the request wrote it, for the messages that
// name it.
std::string TTyper::writtenName(uint32_t last) const
{
    const std::string name = NameOf(sql_, t_[last]);
    if (written_)
        for (const auto& [table, reference] : *written_)
            if (vcl::SameText(table, name)) return reference;
    if (last >= 2 && op(last - 1, ".") && isName(last - 2)) return NameOf(sql_, t_[last - 2]) + "." + name;
    return name;
}

// Whether a table in scope (the one qualified, or any) has columns the typer does not know:
// a derived or common table over a "*" it could not expand.
bool TTyper::unknownInScope(const std::string& qualifier) const
{
    for (const auto& scope : scopes_)
        for (const TTable& table : scope)
            if (table.columns.empty() && (qualifier.empty() || vcl::SameText(table.alias, qualifier))) return true;
    return false;
}

// Whether a table in scope goes by name (its alias, or its own name).
bool TTyper::scopeNamed(const std::string& name) const
{
    for (const auto& scope : scopes_)
        for (const TTable& table : scope)
            if (vcl::SameText(table.alias, name)) return true;
    return false;
}

// A column bare names the one table of the nearest scope that has it: two tables of that scope
// with it make the name ambiguous (an UPDATE's target named again in its FROM is one table).
std::optional<TSqlType> TTyper::lookup(const std::string& qualifier, const std::string& column, bool& ambiguous)
{
    ambiguous = false;
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
        std::optional<TSqlType> found;
        const TTable* owner = nullptr;
        for (const TTable& table : *scope) {
            if (!qualifier.empty() && !vcl::SameText(table.alias, qualifier)) continue;
            for (size_t k = 0; k < table.columns.size(); ++k) {
                const auto& [name, type] = table.columns[k];
                if (!vcl::SameText(name, column)) continue;
                if (!found) {
                    found = type;
                    owner = &table;
                    lookupCollation_ = k < table.collations.size() ? table.collations[k] : TCollation::OfColumn();
                    lookupNatural_ = k < table.naturals.size() ? table.naturals[k] : nullptr;
                } else if (qualifier.empty() && (owner->alias.empty() || !vcl::SameText(owner->alias, table.alias))) {
                    ambiguous = true;
                }
                break;
            }
        }
        if (found) {
            lookupScope_ = static_cast<int>(scopes_.rend() - scope) - 1;
            return found;
        }
    }
    return std::nullopt;
}

// The type a parameter's request declares (TParamTypes); Unknown when none.
TSqlType TTyper::declaredType(const TToken& tok) const
{
    if (!types_) return {};
    if (tok.kind == TTokenKind::Parameter) {
        if (tok.param >= 0 && static_cast<size_t>(tok.param) < types_->markers.size())
            return types_->markers[static_cast<size_t>(tok.param)];
    } else if (tok.kind == TTokenKind::Variable) {
        const std::string_view name = TokenText(sql_, tok);
        for (const auto& [variable, type] : types_->variables)
            if (vcl::SameText(variable, name)) return type;
    }
    return {};
}

}  // namespace typing

std::string TParamTypes::Key() const
{
    std::string key;
    auto type = [&](TSqlType t) {
        key += std::to_string(static_cast<int>(t.kind)) + "." + std::to_string(t.precision) + "." +
               std::to_string(t.scale) + "." + std::to_string(t.length) + "." + std::to_string(t.flags) + ";";
    };
    for (size_t k = 0; k < markers.size(); ++k) {
        if (!Numeric(markers[k])) continue;
        key += "?" + std::to_string(k) + ":";
        type(markers[k]);
    }
    for (const auto& [name, t] : variables) {
        if (!Carried(t)) continue;
        key += vcl::LowerCase(name) + ":";
        type(t);
    }
    if (liveVariables) key += "live;";
    return key;
}

namespace {

// SQL Server's lexer ends a number where a letter follows it (1_000 is 1 named _000, 2.x is 2.
// named x) and reads a float's exponent without digits as 0 (1e is 1.0); SQLite's reads the
// letters into the number and refuses it. The text is spaced there and the exponent written
// whole, so that the engine reads what the typer read. Empty when no number needs it.
std::string SpacedNumbers(const std::string& sql)
{
    // Most statements have no digit with a letter after it (or after its point): they are not
    // tokenized a second time.
    const auto nameChar = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == '@' || c == '#' || c == '$' || c >= 0x80; };
    bool maybe = false;
    for (size_t k = 0; k + 1 < sql.size() && !maybe; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(sql[k]))) continue;
        const size_t next = sql[k + 1] == '.' ? k + 2 : k + 1;
        maybe = next < sql.size() && nameChar(static_cast<unsigned char>(sql[next]));
    }
    if (!maybe) return {};
    const std::vector<TToken> tokens = Tokenize(sql);
    std::string out;
    size_t copied = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const TToken& t = tokens[k];
        if (t.kind != TTokenKind::Number) continue;
        const size_t end = t.pos + t.len;
        const char last = sql[end - 1];
        const bool bareExponent = (last == 'e' || last == 'E') && !(t.len > 1 && (sql[t.pos + 1] == 'x' || sql[t.pos + 1] == 'X'));
        const bool glued = k + 1 < tokens.size() && tokens[k + 1].pos == end && IsName(tokens[k + 1]) &&
                           sql[end] != '[' && sql[end] != '"';
        if (!bareExponent && !glued) continue;
        out.append(sql, copied, end - copied);
        if (bareExponent) out += '0';
        if (glued) out += ' ';
        copied = end;
    }
    if (copied == 0) return {};
    out.append(sql, copied, std::string::npos);
    return out;
}

}  // namespace

std::shared_ptr<TDescribedTables> NewDescribedTables() { return std::make_shared<TDescribedTables>(); }

void KeepDescribedFor(TDescribedTables& described, const std::vector<std::pair<std::string, int64_t>>& versions)
{
    if (described.versions == versions) return;
    described.tables.clear();
    described.bytes = 0;
    described.versions = versions;
}

TTypedStatement TypeStatement(sqlite3* db, const std::string& sql,
                              std::optional<std::chrono::steady_clock::time_point> deadline, const TParamTypes& types,
                              const TWrittenNames& written, TDescribedTables* described)
{
    const std::string spaced = SpacedNumbers(sql);
    typing::TTyper typer(db, spaced.empty() ? sql : spaced, deadline, &types, &written);
    typer.DescribeInto(described);
    TTypedStatement typed = typer.Run();
    typed.readSchema = typer.ReadSchema();
    return typed;
}

TTypedStatement TypeStoredDefinition(sqlite3* db, const std::string& sql)
{
    const std::string spaced = SpacedNumbers(sql);
    typing::TTyper typer(db, spaced.empty() ? sql : spaced, std::nullopt);
    typer.StoredDefinition();
    TTypedStatement typed = typer.Run();
    typed.readSchema = typer.ReadSchema();
    return typed;
}

void ReadDeferringNames(sqlite3* db, const std::string& sql,
                        std::optional<std::chrono::steady_clock::time_point> deadline, const TParamTypes& types)
{
    typing::TTyper typer(db, sql, deadline, &types);
    typer.DeferNames();
    typer.Run();
}

}  // namespace sqlserver
