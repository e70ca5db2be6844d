// SQL Server's types of expressions, and the rewrite that keeps money, decimals and integers
// as SQL Server keeps them. A money or decimal value is a count of units of 10^-scale (money
// and smallmoney: ten-thousandths), so that storage, sums and comparisons are exact integer
// work: an SQLite INTEGER for money, smallmoney and decimals of up to 18 digits, and for a
// wider decimal (whose counts pass 64 bits) a 16-byte BLOB whose byte order is the numbers'
// order. Every value of one type has one form, so SQLite's comparisons, indexes, ORDER BY,
// GROUP BY and DISTINCT work on either as on numbers at one scale. The typer reads a statement as SQLite will run it, gives every
// expression its type from the schema of the tables it names, and rewrites what touches an
// exact or integer type into exact arithmetic (the mw_x* and mw_i* functions of SqlExact.cpp).
// What it cannot compute exactly it refuses; float and real stay binary floating point.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Decimal.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlValue.h"

namespace sqlserver {

// What the typer refuses, each named once with its text: SQL Server's own where it has one, the
// local server's where SQL Server would run what the stand-in does not. %1, %2 and %3 stand for
// the refusal's arguments. Every refusal of the typer and of the declarations it reads takes its
// text from here (RefusalText).
enum class TRefusal : uint8_t {
    Syntax,               // a form T-SQL does not have, or that the typer does not read
    NestedTooDeeply,      // texts::NestedTooDeeply
    QueryTimeout,         // texts::QueryTimeout, while a statement is typed
    NumberOutOfRange,     // a numeric literal of more than 38 digits
    UnknownFunction,      // a function not in the list (SqlFunctionList.h)
    UnservedFunction,     // a built-in function of T-SQL's that the local server does not run
    Arguments,            // a function called with another count of arguments
    ArgumentsAtLeast,
    ArgumentsRange,
    InvalidColumn,        // a select list's alias read where T-SQL does not read it
    UnknownType,          // a type name T-SQL does not have (243)
    UnknownColumnType,    // ... declared for a column (2715)
    AmbiguousTable,       // UPDATE t ... FROM naming t twice
    NotUpdatable,         // UPDATE of a derived table
    OuterJoinUpdate,      // UPDATE ... FROM with an outer join of its target
    CollateType,          // COLLATE on a value that is no text
    OperandType,          // an operator on a type it does not take (8117)
    IncompatibleTypes,    // an operator between two types it does not join (402)
    NotSortable,          // text, ntext or image sorted or grouped (306)
    NotDistinct,          // text, ntext or image made distinct (421)
    ArgumentType,         // a function's argument of a type it does not take (8116)
    NotCondition,         // a value where a condition is expected (4145)
    NoRule,               // a value consumed where no rule reads its type
    CompoundExact,        // a compound's "*" columns of exact types that differ
    SubqueryExact,        // IN (subquery) of a select the typer cannot convert per core
    ParameterArithmetic,  // arithmetic on an untyped parameter meeting an exact value
    ConstantOverflow,     // a constant past its target's range, found while typing (8115)
    ZeroLength,           // a length or precision of 0 (1001)
    PrecisionPast38,      // a decimal's precision past 38 (2750)
    ScalePastPrecision,   // a decimal's scale past its precision (192)
    UntypedView,          // a view whose body the typer cannot read
    NotRun,               // a T-SQL form the local server does not run
    InvalidObject,        // a table or view that is not there (208)
    AmbiguousColumn,      // a bare column that two tables of its scope have (209)
    ColumnPrefix,         // table.* of no table in scope (107)
    OrderPosition,        // ORDER BY a place past the select list (108)
    NotGroupedInList,     // a column of a grouped select neither grouped nor aggregated: the list (8120),
    NotGroupedInHaving,   // ...HAVING (8121)
    NotGroupedInOrder,    // ...ORDER BY (8127)
    OrderInside,          // ORDER BY without TOP in a view, derived table, subquery or common table (1033)
    AssignedTwice,        // a column given two values by one INSERT or UPDATE (264)
    NoTable,              // * of a select without FROM (263)
    ListFewer,            // a common table's or view's column list past its select's columns (8159)
    ListMore,             // ... short of them (8158)
    SelectFewer,          // INSERT (columns) SELECT of fewer values (120)
    SelectMore,           // ... of more values (121)
    AggregateOfAggregate, // an aggregate over an aggregate or a subquery (130)
    AggregateInWhere,     // an aggregate of the select's own rows in WHERE (147)
    GroupByAggregate,     // an aggregate or a subquery in GROUP BY (144)
    InvalidEscape,        // LIKE ... ESCAPE of a constant of other than one character (506)
    // What the engine refuses of a statement the typer read, in SQL Server's words where it has
    // them (SqlEngine.cpp reads the engine's text), else in the local server's.
    ObjectExists,         // CREATE of a name the database has (2714)
    IndexExists,          // CREATE INDEX of a name the table has (1913)
    ValuesCount,          // INSERT of another count of values than the table's columns (213)
    MoreColumns,          // INSERT (columns) with fewer values (109)
    FewerColumns,         // ... with more values (110)
    SubqueryColumns,      // a subquery of more than one column where a value is read (116)
    CompoundColumns,      // cores of a UNION, INTERSECT or EXCEPT of other counts of columns (205)
    GroupByConstant,      // GROUP BY a constant (164)
    DuplicateColumn,      // a column declared twice (2705)
    MultiplePrimaryKeys,  // two PRIMARY KEYs of one table (8110)
    SubqueryNotAllowed,   // a subquery in a CHECK, a computed column, an index's WHERE (1046)
    WindowPlace,          // a windowed function outside the list and ORDER BY (4108)
    EscapeLength,         // LIKE ... ESCAPE of other than one character
    NotRunAsWritten,      // what the engine refuses that no text above names
    SameExposedName,      // two tables of one FROM known by one name (1013)
    RecursiveTypes,       // a recursive common table whose parts give other types (240)
    RecursiveAggregate,   // an aggregate, GROUP BY or HAVING in a recursive part (467)
    DistinctOver,         // DISTINCT in a windowed aggregate (10759)
    NeedsOver,            // a ranking or offset function without OVER (10753)
    NeedsOrderedOver,     // ... or without ORDER BY in it (4112)
    NegativeTop,          // TOP's count below 0 (1060), when the statement runs
    NegativeOffset,       // LAG's or LEAD's offset below 0, when the statement runs
    UnboundIdentifier,    // a qualified column whose table is not in scope (4104)
    InvalidCollation,     // a collation the server does not have (448)
    UnservedCollation,    // one of SQL Server's that the local server cannot compare by
    UnservedType,         // one of SQL Server's types whose values the local server does not make
    ImplicitConversion,   // a store or assignment SQL Server converts only when told (257)
    ExplicitConversion,   // a CAST or CONVERT SQL Server does not make (529)
    ColumnTwice,          // two columns of one name in a derived table or common table (8156)
    DistinctOrder,        // ORDER BY a value not in the list of a SELECT DISTINCT (145)
    OperandClash,         // a value of a type that no implicit conversion makes another (206)
    CannotDrop,           // DROP of a table, view, index or trigger that is not there (3701)
    DateToExact,          // a date-time converted to money or a decimal
    NumberAsDate,         // a number where a date function reads a date-time
    InvalidReference,     // a FOREIGN KEY of a table that is not there (1767)
    InvalidReferenced,    // ... of a column the referenced table has not (1770)
    InvalidReferencing,   // ... from a column the table has not (1769)
    NoCandidateKey,       // ... of columns no PRIMARY KEY or UNIQUE of the referenced table holds (1776)
    NoImplicitKey,        // ... without columns, of a table without a PRIMARY KEY (1773)
    ReferenceCount,       // ... of another number of columns than it has (8139)
    NullableKey,          // ALTER TABLE ... ADD PRIMARY KEY on a nullable column (8111)
    SecondKey,            // ALTER TABLE ... ADD PRIMARY KEY to a table that has one (1779)
    ReferencedTable,      // DROP TABLE of a table a FOREIGN KEY references (3726)
    CountDistinctLong,    // COUNT(DISTINCT ...) of text, ntext or image, which are not compared
    MaxRecursionOption,   // OPTION (MAXRECURSION n) past 32767 (310)
    RecursiveOuterJoin,   // an outer join in a recursive member of a common table (462)
    RecursiveUnion,       // a recursive member joined by other than UNION ALL (252)
    CollationConflict,    // two columns' or two COLLATE clauses' collations meeting (468)
};
// A name the typer found no table, view or column for (InvalidObject, InvalidColumn,
// UnboundIdentifier): what a procedure's body names is looked up when it runs, not when it is made.
class ESqlUnresolvedName : public ESqlError {
public:
    using ESqlError::ESqlError;
};

// The refusal's text with its arguments written in.
std::string RefusalText(TRefusal what, std::initializer_list<std::string_view> args = {});

// The type of a declared column type ("money", "decimal(12,2)", "int", "varchar(10)"...).
TSqlType TypeOfDeclared(std::string_view declared);

// Whether a declared type names one of SQL Server's own types ("double precision", "int",
// "national character varying(10)"), not one of the names other writers of SQLite's files use
// that TypeOfDeclared also reads ("date", "double", "blob").
bool IsSystemTypeName(std::string_view declared);
// Whether a column may be declared of the type: one of SQL Server's own (IsSystemTypeName), or
// one of the other types of its columns that the data layer's rowsets carry (date, time,
// uniqueidentifier, sql_variant, timestamp...), which the local server keeps as it is given them.
// A name in brackets or quotes is the name.
bool IsColumnTypeName(std::string_view declared);
// SQL Server's name of a type in messages: "money", "numeric", "int"...
const char* TypeWord(TSqlType type);
// The engine's collation for a collation SQL Server names (COLLATE name): NOCASE (the server's
// own, Collation.h) for a case-insensitive one (..._CI_AS, ..._CI_AI_KS...), BINARY for a
// binary one (..._BIN, ..._BIN2). Raises SQL Server's 448 for a name that is none of its
// collations' form (SQLite's NOCASE, BINARY and RTRIM among them), and the local server's
// refusal for a case-sensitive one, which it cannot compare by.
const char* EngineCollation(std::string_view name);
// The text before the engine's name of a binary collation in a stored column definition
// ("COLLATE /*mw-collation Chinese_PRC_BIN*/ BINARY"): the name SQL Server's collation goes by,
// which messages give.
std::string CollationComment(std::string_view name);

// A type as it is declared, which TypeOfDeclared reads back as the same type: "varchar(10)",
// "nchar(2)", "varchar(max)", "decimal(18,2)", "real"...; "" for Unknown and Null.
std::string TypeDeclaration(TSqlType type);
// Raises SQL Server's error for a declared type it refuses: of a column, parameter or variable
// (ordinal: its place, from 1) a type the server has not (IsColumnTypeName) or a decimal's
// precision past 38; of any declaration (ordinal 0 for an expression's) a scale past the
// precision, a precision or length of 0, a negative one. line: the statement's line the
// declaration is on.
void CheckDeclaredType(std::string_view declared, int ordinal = 0, int line = 1);

// A statement rewritten for exact types, and the type of each of its result columns (as far
// as the typer knows them; Unknown leaves the cursor to the column's declared type).
struct TTypedStatement {
    std::string sql;
    std::vector<TSqlType> columns;
    // Per result column, where the typer read the list: an expression with no name of its own
    // (no alias, not a column), which SQL Server leaves unnamed where SQLite names it by its text.
    std::vector<bool> unnamed;
    bool readSchema = false;  // looked up tables: holds only while the schema stays as it was
    // The typer read the whole statement, so that every value in it goes through a rule of its
    // type. False only for the statements that carry no expression to type (the typer's one list
    // of them, SqlTyping.cpp), which run as written: the engine's authorizer still refuses one of
    // them that would touch a money or decimal column (SqlEngine.cpp).
    bool read = false;
    // An INSERT of one row of VALUES (or DEFAULT VALUES) into a table no trigger fires on: an
    // error ends it before it writes, so it needs no savepoint of its own to be undone.
    bool oneRowWrite = false;
    // The schemas ("main" or an attached name) whose tables the typing looked up.
    std::vector<std::string> schemas;
    // ALTER TABLE ... ADD, where what SQL Server gives the rows the table has already differs
    // from SQLite's (the column's DEFAULT in every case): NULL for a column that allows it and
    // has a DEFAULT but no WITH VALUES; a refusal for a NOT NULL column without a DEFAULT when
    // the table has rows.
    struct TAddedColumn {
        std::string table;  // as the statement names it, for SQLite
        std::string tableName;
        std::string column;
        bool nullOnOldRows = false;
        bool refuseOnRows = false;
    };
    std::optional<TAddedColumn> added;
    // ALTER TABLE ... ADD of a PRIMARY KEY, UNIQUE or FOREIGN KEY constraint: SQLite adds none to
    // a table it has, so the table is made again with it. sql makes the new table under the
    // name kRebuiltTable; the engine moves the rows, indexes and triggers over.
    struct TRebuilt {
        std::string schema;  // "main" or an attached name
        std::string table;
        std::string constraint;  // its name, or empty
        char kind = 0;           // 'P', 'U' or 'F'
        std::vector<std::string> columns;
    };
    std::optional<TRebuilt> rebuilt;
};
inline constexpr std::string_view kRebuiltTable = "mw_rebuilt";
// The name that begins the CHECK that keeps NULL out of a NOT NULL column added by ALTER TABLE
// without a DEFAULT (its column's name follows).
inline constexpr std::string_view kNotNullCheck = "mw_notnull ";

// A name of the shape SQL Server gives a constraint declared without one (prefix "PK", "UQ",
// "CK", "FK"; the column's part when it is a column's), the same for the same table, kind,
// column and what it holds.
std::string GeneratedConstraintName(const char* prefix, const std::string& table, const std::string& column,
                                    const std::string& what);

// The types a statement's parameters are declared with: per "?" marker of the statement (by
// the value it takes, TToken::param) and per procedure variable ("@name", without regard to
// case). A parameter of a numeric type, and a procedure's date-time variable, is computed as a
// value of that type; one of no type, or of a text type (a marker's date too), takes the type
// of what it meets, as a varchar does.
struct TParamTypes {
    std::vector<TSqlType> markers;
    std::vector<std::pair<std::string, TSqlType>> variables;
    // The variables are read where they stand, row by row (mw_var), not bound once: a
    // procedure's SELECT @v = ... FROM assigns as it goes, and a row reads what the one before
    // it assigned.
    bool liveVariables = false;

    // Whether the typer computes with a parameter of this type.
    static bool Numeric(TSqlType type) { return type.IsExact() || type.IsInteger() || type.kind == TSqlKind::Float; }
    // Whether a parameter or variable has its declared type in the typer: the numeric ones, and
    // a procedure's date-time variables (their stored form), which add and compare as dates.
    static bool Typed(TSqlType type) { return Numeric(type) || type.kind == TSqlKind::Date; }
    // Whether a variable's declared type is given to the typer: the typed ones, and text, whose
    // declaration only a value's bytes read (DATALENGTH of nvarchar, of a padded nchar(n)).
    static bool Carried(TSqlType type) { return Typed(type) || type.kind == TSqlKind::Text; }
    // The typed types (and liveVariables) as text, to key a typing: empty when there are none.
    std::string Key() const;
};

// Tables a request names otherwise than the statement typed does (with their database, or
// dbo): per table, its name and the reference as written, which SQL Server's messages name.
using TWrittenNames = std::vector<std::pair<std::string, std::string>>;

// Types and rewrites one SQLite statement against the schema of db, its parameters of the
// types given. Raises ESqlError for an expression on exact types that cannot be computed
// exactly. Of DDL it reads CREATE VIEW (its statement, kept and run later, rewritten as any
// statement; its exact expression columns marked with their type by mw_xtype for where the
// view is read), CREATE INDEX (its expressions and WHERE), and the DEFAULT and CHECK clauses of
// CREATE TABLE and ALTER TABLE ... ADD (an exact column's default stored as its count of units);
// CREATE or ALTER TRIGGER, in any form, it refuses. It is the one door to the engine: a
// statement or form it does not read is refused with TRefusal's texts, never run as written,
// except the statements of its list that carry no expression (DROP, the data layer's
// savepoints...), which come back as they are (TTypedStatement::read false).
// Typing takes time in proportion to the statement's length. Expressions and selects nested
// more than kMaxTypingNesting deep raise texts::NestedTooDeeply; when deadline passes while
// the statement is typed, it raises texts::QueryTimeout, as the statement would running. A
// chain of arithmetic on exact or integer types is written as one function call per 100
// operators or so, so that SQLite reads it wherever it reads the chain as written.
inline constexpr int kMaxTypingNesting = 128;
// The tables a connection's typings have described, kept from one typing to the next while the
// schemas stay as they were (their versions, as the engine reads them); bounded in size.
struct TDescribedTables;
std::shared_ptr<TDescribedTables> NewDescribedTables();
// Keeps what was described under versions, or forgets it when they are others.
void KeepDescribedFor(TDescribedTables& described, const std::vector<std::pair<std::string, int64_t>>& versions);

// written: the names the request wrote otherwise. described: the connection's tables described
// so far, used and added to (none: each typing looks its tables up).
TTypedStatement TypeStatement(sqlite3* db, const std::string& sql,
                              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                              const TParamTypes& types = {}, const TWrittenNames& written = {},
                              TDescribedTables* described = nullptr);

// Types a definition a database holds (a view's or trigger's stored text, to be made again
// against the tables as they are now, or a statement of a template's script) as TypeStatement
// types a client's statement, and reads CREATE TRIGGER, which TypeStatement refuses: no client
// makes a trigger. Only the server's own re-creation of stored definitions and the template's
// build call it.
TTypedStatement TypeStoredDefinition(sqlite3* db, const std::string& sql);

// Reads a statement of a procedure's body as the procedure is made, where the tables and columns
// it names are looked up only when it runs: a table or column not there now is read as one of
// unknown columns and types, and the rest of the statement is read on. Raises ESqlError for what
// TypeStatement refuses whatever the names stand for (its syntax, a form of SQLite's, a function
// that is not there, a type named...); what depends on a name not found passes.
void ReadDeferringNames(sqlite3* db, const std::string& sql,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                        const TParamTypes& types = {});

// The comment a view or trigger the typer rewrites carries: the text it was made from (source,
// "CREATE VIEW name ..." or "CREATE TRIGGER name ..."), and that text read back from what
// SQLite keeps of the definition ("" when it carries none).
std::string DefinitionSourceComment(std::string_view source);
std::string DefinitionSource(std::string_view stored);

// An IDENTITY column is the engine's row id, which SQLite knows by the declared type INTEGER
// alone: a comment after it in the table's definition keeps the type it was declared with when
// that is a narrower integer (tinyint, smallint, int). IdentityTypeComment gives that comment
// ("" for bigint or a type that is no integer); IdentityType reads it back from a table's stored
// definition (Unknown when there is none: the column is a bigint, as SQLite's INTEGER is).
std::string IdentityTypeComment(TSqlType declared);
TSqlType IdentityType(std::string_view stored);

namespace exact {

// The kind argument of the integer conversions (mw_icast, mw_icheck, mw_itext): the integer type
// in its low bits (1 tinyint, 2 smallint, 3 int, 4 bigint), and whether a text converted is an
// nvarchar's, which SQL Server's texts name.
inline constexpr int kIntKind = 7;
inline constexpr int kNvarcharSource = 8;

// A count of units in the wide form, as an SQL BLOB literal.
std::string WideLiteral(vcl::Int128 units);

// Registers the exact functions on a connection.
void RegisterFunctions(sqlite3* db);

// Brings a database (main or an attached schema) written before money and decimals were
// kept as counts to that form, once: values stored as numbers or text become counts of their
// column's units; a file whose wide decimals were INTEGER counts gets them in the 16-byte
// form. Brings its datetime and smalldatetime columns to the stored date form
// (dates::ConvertStoredColumn). No trigger fires. Marks the file so that it is done once.
void EnsureFormat(sqlite3* db, const std::string& schema);

// Types again every view and trigger of a schema ("main" or an attached name) made from text
// the typer read, from that text, against the tables as they are now, and makes again those
// whose rewrite has changed, until none changes; one that cannot be typed now refuses to be
// read or to fire, with the typer's message. Called once a statement has changed the schema.
void RetypeDefinitions(sqlite3* db, const std::string& schema);

// Marks a new database file as written in the exact form.
void MarkFormat(sqlite3* db);

// A stored value of an exact column (scale s) as a decimal: integers and 16-byte BLOBs are
// counts of units; values left as numbers or text by other writers are read rounded to the
// scale.
bool DecodeStored(sqlite3_value* value, int scale, vcl::TDecimal& out);
TValueView DecodeColumn(sqlite3_stmt* stmt, int column, int scale);

}  // namespace exact
}  // namespace sqlserver
