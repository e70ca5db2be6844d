// The engine's error class and the texts that the local server answers with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/SysUtils.h"

namespace sqlserver {

// Every failure of the engine. Message() is the text a client of SQL Server would show;
// Code() is SQLite's extended result code for failures of the storage engine, 0 otherwise.
class ESqlError : public vcl::Exception {
public:
    explicit ESqlError(std::string message, int code = 0) : vcl::Exception(std::move(message)), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// Texts of the server and its client library. Those with a placeholder are formatted by
// the function below them.
namespace texts {

// The client library's answer for a server name that is not the local instance.
inline constexpr const char* ServerNotFound =
    "[DBNETLIB][ConnectionOpen (Connect()).]SQL Server 不存在或拒绝访问。";
std::string LoginFailed(const std::string& login);  // 用户 '<login>' 登录失败。
std::string CannotOpenDatabase(const std::string& name);
std::string NoSuchDatabase(const std::string& name);
std::string DatabaseExists(const std::string& name);
std::string DatabaseInUse(const std::string& name);
std::string CannotDropDatabase(const std::string& name);
std::string InvalidObjectName(const std::string& name);
std::string NoSuchProcedure(const std::string& name);
std::string CannotDropProcedure(const std::string& name);
std::string NotInTransaction(const std::string& statement);
std::string MustDeclareVariable(const std::string& name);
std::string ConversionFailed(const std::string& type);
// Bytes read as a number or a date-time, which the local server does not serve.
std::string BinaryNotConverted(const std::string& type);
std::string NotConvertedToBinary(const std::string& type);  // The local server does not convert <type> to binary data.  // The local server does not convert binary data to <type>.
// A procedure returned with another @@TRANCOUNT than it was called with.
std::string TranCountMismatch(int previous, int current);
// CREATE TEMP TABLE and the like (SQLite's temporary objects); type is the word as written.
std::string UnknownObjectType(const std::string& type);  // Unknown object type '<type>' used in ...
// An object created in SQLite's schema "temp" by a two-part name (temp.t).
std::string NoSuchSchema(const std::string& schema);  // The specified schema name "<schema>" ...

inline constexpr const char* BadConnectionString = "Format of the initialization string is not valid.";
inline constexpr const char* ProviderNotFound = "Provider cannot be found. It may not be properly installed.";
inline constexpr const char* QueryTimeout = "Query timeout expired";
inline constexpr const char* TransactionActive = "Only one transaction can be active on this session.";
inline constexpr const char* CommitWithoutBegin =
    "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.";
inline constexpr const char* RollbackWithoutBegin =
    "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.";
inline constexpr const char* SwitchInTransaction =
    "The current database cannot be changed while a transaction is open.";
inline constexpr const char* DateConversionFailed =
    "Conversion failed when converting date and/or time from character string.";
inline constexpr const char* DateTimeOverflow = "Arithmetic overflow error converting expression to data type datetime.";
inline constexpr const char* DateDiffOverflow =
    "The datediff function resulted in an overflow. The number of dateparts separating two date/time instances is "
    "too large. Try to use datediff with a less precise datepart.";
inline constexpr const char* SubtractOnText = "Operand data type varchar is invalid for subtract operator.";
inline constexpr const char* StringTruncated = "String or binary data would be truncated.";
// A name longer than SQL Server's 128 characters, told by its first 128 (103): The identifier
// that starts with '<first 128>' is too long. Maximum length is 128.
std::string IdentifierTooLong(std::string_view identifier);
inline constexpr const char* DivideByZero = "Divide by zero error encountered.";
// A scalar subquery that gave more than one row (512).
inline constexpr const char* SubqueryRows =
    "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or "
    "when the subquery is used as an expression.";
// A recursive common table whose recursion went past the limit in force (530).
std::string MaxRecursionExhausted(int64_t limit);
inline constexpr const char* NestedTooDeeply =
    "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller queries.";
// A statement that reached the engine untyped (the named list of statements run as written) and
// reads or writes a money or decimal column of table (column empty: an insert into a table that has one).
std::string UntypedExactAccess(const std::string& table, const std::string& column);
std::string UnknownDatePart(const std::string& part);          // '<part>' is not a recognized datediff option.
// Conversion failed when converting the <source> value '<value>' to data type <type>.
std::string TextToIntFailed(const std::string& value, const std::string& type = "int",
                            const std::string& source = "varchar");
// A text past the range of the integer type it is converted to: The conversion of the <source>
// value '<value>' overflowed an int column (INT2 and INT1 for smallint and tinyint).
std::string TextToIntOverflow(const std::string& value, const std::string& type, const std::string& source = "varchar");
// A value (text, binary or a table's row) longer than the server's bound of bytes.
std::string ValueTooLong(int64_t bound);  // Attempting to grow LOB beyond maximum allowed size of <bound> bytes.
// A row that a constraint refused (SQL Server's 2627, 2601, 515, 547). table is the table's name (its schema dbo is added).
// Violation of <kind> constraint '<name>'. Cannot insert duplicate key in object 'dbo.<table>'.
// The duplicate key value is (<value>). kind: PRIMARY KEY or UNIQUE KEY.
std::string DuplicateKey(const std::string& kind, const std::string& name, const std::string& table,
                         const std::string& value);
// Cannot insert duplicate key row in object 'dbo.<table>' with unique index '<index>'. ...
std::string DuplicateKeyRow(const std::string& table, const std::string& index, const std::string& value);
// Cannot insert the value NULL into column '<column>', table '<database>.dbo.<table>'; column
// does not allow nulls. <verb> fails.
std::string NullRefused(const std::string& column, const std::string& database, const std::string& table,
                        const std::string& verb);
// The <verb> statement conflicted with the CHECK constraint "<name>". The conflict occurred in
// database "<database>", table "dbo.<table>"[, column '<column>'].
std::string CheckConflict(const std::string& verb, const std::string& name, const std::string& database,
                          const std::string& table, const std::string& column);
// The <verb> statement conflicted with a FOREIGN KEY constraint.
// kind: "FOREIGN KEY" (the row written references no row) or "REFERENCE" (a referenced row
// removed or changed); table and column: where the conflict is; column empty for a key of more.
std::string ForeignKeyConflict(const std::string& verb, const std::string& kind, const std::string& name,
                               const std::string& database, const std::string& table, const std::string& column);
// A constraint of the storage engine that none of the above tells.
inline constexpr const char* ConstraintConflict =
    "The statement conflicted with a constraint of the table; the row was not written.";
// ALTER TABLE ... ADD of a NOT NULL column without a DEFAULT to a table that has rows (4901).
std::string DuplicateKeyFound(const std::string& table, const std::string& index, const std::string& value);
std::string ColumnNotAddable(const std::string& column, const std::string& table);
inline constexpr const char* OutOfMemory =
    "There is insufficient system memory in resource pool 'default' to run this query.";
inline constexpr const char* AttachInTransaction =
    "A database that the transaction's first statement did not name cannot be used inside the transaction.";

}  // namespace texts
}  // namespace sqlserver
