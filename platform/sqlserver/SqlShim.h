// The statement shim: splits a T-SQL batch into statements, recognises the fixed T-SQL
// forms that SQLite does not speak, and rewrites the rest into SQLite's SQL (bracketed
// names, 0x binary constants, dbo. prefixes, three-part names, text columns that ignore case).
// What it gives reaches the engine through the typer (SqlTyping.h), which reads N'' literals,
// @@IDENTITY and @@TRANCOUNT and the declared lengths of text and binary columns itself.
//
// A bare BEGIN ... END is a block, as in T-SQL: it groups statements (for the IF form) and
// leaves no node of its own; BEGIN TRAN[SACTION] is a transaction. Statements SQLite runs end
// at ";", and also before BEGIN, END, COMMIT and ROLLBACK, so that a block or a transaction
// needs no semicolons around it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sqlserver/SqlLexer.h"

namespace sqlserver {

// Tokens [first, last) of a batch.
struct TRange {
    uint32_t first = 0;
    uint32_t last = 0;
    bool Empty() const { return first >= last; }
};

enum class TNodeKind : uint8_t {
    Sql,              // passed to SQLite after rewriting
    Use,              // USE db
    IfExists,         // IF [NOT] EXISTS (query), followed by the nodes of its statement
    CreateDatabase,   // CREATE DATABASE db
    DropDatabase,     // DROP DATABASE db [, db ...]
    CreateProcedure,  // CREATE|ALTER PROC[EDURE] ... (to the end of the batch)
    DropProcedure,    // DROP PROC[EDURE] [IF EXISTS] name [, name ...]
    Exec,             // [EXEC[UTE]] [@rc =] name [args]
    BeginTran,        // BEGIN TRAN[SACTION] [name], BEGIN DEFERRED|IMMEDIATE|EXCLUSIVE [TRANSACTION]
    CommitTran,       // COMMIT [TRAN[SACTION]|WORK] [name]
    RollbackTran,     // ROLLBACK [TRAN[SACTION]|WORK] [name]
    AlterTrigger,     // ALTER TABLE t DISABLE|ENABLE TRIGGER ALL
    SetNoCount,       // SET NOCOUNT ON|OFF (the one SET option the local server keeps)
    // Only in procedure bodies:
    SetVariable,      // SET @v = expr
    SelectAssign,     // SELECT @a = expr [, @b = expr] [FROM ...]
    Return,           // RETURN [expr]
    Declare,          // DECLARE @v type [= expr]
};

struct TExecArg {
    std::string name;  // "@p" when the argument is named
    TRange value;
    bool output = false;
};

// One statement of a batch.
struct TNode {
    TNodeKind kind = TNodeKind::Sql;
    TRange range;
    bool dml = false;                 // Sql: INSERT, UPDATE, DELETE or REPLACE (reports a count)
    bool flag = false;                // IfExists: NOT; AlterTrigger: ENABLE; CreateProcedure: ALTER;
                                      // DropProcedure: IF EXISTS; SetNoCount: ON
    std::vector<std::string> names;   // Use, CreateDatabase, DropDatabase, DropProcedure
    TRange expr;                      // IfExists: "(query)"; SetVariable, Return, Declare: the value
    uint32_t skip = 0;                // IfExists: the index of the first node after its statement
    std::string name;                 // Exec: procedure; SetVariable, Declare: variable
    std::string qualifier;            // Exec: the database part of a three-part procedure name
    std::string returnVariable;       // Exec: @rc of "EXEC @rc = name"
    std::string type;                 // Declare: the declared type
    TRange table;                     // AlterTrigger: the table reference
    std::vector<TExecArg> args;       // Exec
    std::vector<std::pair<std::string, TRange>> assigns;  // SelectAssign
    TRange tail;                      // SelectAssign: the FROM clause and what follows
};

// A rewrite of tokens: span tokens from the one it is attached to become text and append.
struct TEdit {
    uint32_t span = 1;
    std::string text;
    std::string append;
    bool database = false;    // text is a database name; the emitter writes its schema and "."
    std::string reference;    // the whole name as written, for messages
    bool keep = false;        // the one token is written as it stands (text is not used)
};

// A parsed batch. Immutable once made, so sessions may cache and share it.
struct TBatch {
    std::string text;
    std::vector<TToken> tokens;
    std::vector<TNode> nodes;
    std::vector<TEdit> edits;
    std::vector<int32_t> editAt;  // per token: index into edits or -1

    std::string_view Text(const TToken& token) const { return TokenText(text, token); }
    // The source text of tokens [first, last), as written.
    std::string Source(TRange range) const;
    // The memory it takes, roughly.
    size_t Bytes() const;
};

enum class TParseMode : uint8_t {
    Batch,       // statements of a batch
    Body,        // a procedure body: SET, SELECT @v =, RETURN and DECLARE are statements of
                 // their own and also end the statement before them
    Expression,  // one expression (a parameter's default): tokens and rewrites, no statements
};

// Parses text. Raises ESqlError for a fixed form written wrongly, a block without its END or
// statements, and texts::NestedTooDeeply past 128 blocks and IFs one inside another; any other
// syntax is left for SQLite to judge.
std::shared_ptr<const TBatch> ParseBatch(std::string text, TParseMode mode = TParseMode::Batch);

// Part of a statement to emit: literal text, or a range of the batch's tokens.
struct TPiece {
    TPiece(const char* literalText) : literal(literalText) {}
    TPiece(std::string_view literalText) : literal(literalText) {}
    TPiece(TRange tokens) : range(tokens), isRange(true) {}
    std::string_view literal;
    TRange range;
    bool isRange = false;
};

struct TEmitted {
    std::string sql;
    std::vector<int32_t> params;  // per "?" of sql, in order: the batch parameter it takes
    // Tables named with their database or dbo, which sql names otherwise: each one's name and
    // the reference as written ("master.dbo.T"), for the messages that name it.
    std::vector<std::pair<std::string, std::string>> written;
};

// Gives the SQLite schema ("main" or an attached name) for a database named in a
// three-part name; raises when there is none. reference is the name as written.
using TSchemaResolver = std::function<std::string(const std::string& database, const std::string& reference)>;

// Writes pieces as SQLite text: edits applied, "?" markers numbered in order.
TEmitted Emit(const TBatch& batch, const std::vector<TPiece>& pieces, const TSchemaResolver& resolver);

// True when a declared column type gives text affinity (it contains CHAR, CLOB or TEXT).
bool IsTextType(std::string_view declaredType);

}  // namespace sqlserver
