// Internals shared by sessions and their cursors: SQLite connections with their time-out,
// lock-wait and statement-cache machinery. Not for use outside platform/sqlserver.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/CutOff.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlMemory.h"
#include "platform/sqlserver/SqlSession.h"
#include "platform/sqlserver/SqlTyping.h"
#include "platform/sqlserver/SqlValue.h"

namespace sqlserver {

using Clock = std::chrono::steady_clock;
using TDeadline = std::optional<Clock::time_point>;

// One SQLite connection. The busy and progress handlers read the time-out fields, which
// only the thread that runs a statement on the handle touches.
struct THandle {
    sqlite3* db = nullptr;
    std::string file;
    dev_t dev = 0;
    ino_t ino = 0;
    TDeadline deadline;
    // The running thread's cut-off while a command runs (its caller's work is to stop): read
    // beside the deadline, and failing as it does.
    vcl::TCutOff* cutOff = nullptr;
    bool timedOut = false;
    Clock::time_point busySince;
    // Prepared statements kept for their next run, newest last, each with the bytes it holds (its
    // text and program); idleBytes in all.
    struct TIdle {
        std::string sql;
        sqlite3_stmt* stmt;
        size_t bytes;
    };
    std::vector<TIdle> idle;
    size_t idleBytes = 0;
    // Statements of idle that acquire gave out: still counted in cacheBytes, so that giving
    // them back costs no new measure.
    std::vector<TIdle> leased;
    struct TAttachment {
        std::string alias;
        std::string file;
        dev_t dev;
        ino_t ino;
    };
    std::vector<TAttachment> attached;  // most recently used last
    // Set for a client's statement (TClientScope), for the authorizer: while it is prepared
    // (clientText) it refuses what would change the connection beyond the statement
    // (settings, attachments, temporary objects); while a statement the typer did not read is
    // prepared or stepped into (untypedText: a statement kept prepared is prepared again inside
    // its first step when the schema changed), what reads or writes a money or decimal column.
    // It notes what it refused (refused, refusedTable, refusedColumn).
    bool clientText = false;
    bool untypedText = false;
    int refused = 0;
    std::string refusedTable;
    std::string refusedColumn;
    // The money and decimal columns of tables (lower-cased), by "schema.table" (lower-cased),
    // as the authorizer asks for them; valid while the schemas keep exactVersions. A table not
    // in it is looked up (unknownTables) and the statement prepared again.
    std::unordered_map<std::string, std::vector<std::string>> exactColumns;
    std::vector<std::pair<std::string, int64_t>> exactVersions;
    std::vector<std::pair<std::string, std::string>> unknownTables;  // schema, table
    // Statements as the typer rewrote them (SqlTyping.h), by the text the shim gave and the
    // types of its parameters, with the versions of the schemas each looked up then; emptied
    // when this connection changes its schema or attachments. typedUse orders their keys from
    // the least recently used; typedBytes is what they hold in all.
    struct TTypedEntry {
        std::shared_ptr<const TTypedStatement> statement;
        std::vector<int64_t> versions;  // per statement->schemas
        size_t bytes;
        std::list<const std::string*>::iterator use;
    };
    std::unordered_map<std::string, TTypedEntry> typed;
    // The tables typings have described, while the schemas' versions stay (bounded in itself).
    std::shared_ptr<TDescribedTables> described;
    std::list<const std::string*> typedUse;
    size_t typedBytes = 0;
    // The bytes that idle and typed hold, within the connection's bound and the process's, and
    // how often each served (TSession::CacheFigures).
    memory::TCacheAccount cacheBytes;
    int64_t typedHits = 0, typedMisses = 0, preparedHits = 0, preparedMisses = 0;
    // The large blocks of the statement running on the connection (SqlMemory.h): opened as a
    // cursor's statement takes its first step, closed as it goes back (release).
    memory::TStatementAccount statementBlocks;
    // PRAGMA "<schema>".schema_version, prepared once per schema.
    std::vector<std::pair<std::string, sqlite3_stmt*>> schemaVersions;
    // SAVEPOINT, RELEASE and ROLLBACK TO of the savepoint a writing statement runs in inside a
    // transaction (the cursor's), each prepared once.
    sqlite3_stmt* statementSavepoint[3] = {};

    // Set by the cursor for each statement it starts on the handle, read by the engine's
    // functions (SqlFunctions.cpp) while it runs: the statement's time (getdate), the
    // session's and the running scope's last identity (@@IDENTITY, SCOPE_IDENTITY()), and
    // the session's transaction count.
    std::chrono::system_clock::time_point statementTime;
    std::string statementTimeText;  // statementTime as getdate gives it, once asked
    std::optional<int64_t> sessionIdentity;
    std::optional<int64_t> scopeIdentity;
    int tranCount = 0;  // the session's @@TRANCOUNT
    // While a procedure's SELECT @v = ... FROM runs: its variables' values as they are now, by
    // name, for mw_var (the statement reads them row by row); empty otherwise.
    std::function<const TValue*(std::string_view name)> variableOf;
    // Rows inserted since the running statement began (the update hook): each table once,
    // with its last row id, the most recent last.
    struct TInsert {
        std::string schema;
        std::string table;
        int64_t rowid;
    };
    std::vector<TInsert> inserts;
    // The instance whose files it opens (set by the session that opened it), told when a
    // statement that wrote its logins (a table named syslogins, noted by the update hook) is
    // committed, so that it may forget what it remembered of them.
    std::weak_ptr<TSqlInstance> instance;
    bool loginsWritten = false;
    // The key of the last row mw_keynote saw (constraintError's run of a failed statement).
    std::optional<std::string> notedKey;

    THandle() = default;
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle()
    {
        for (TIdle& entry : idle) sqlite3_finalize(entry.stmt);
        for (auto& entry : schemaVersions) sqlite3_finalize(entry.second);
        for (sqlite3_stmt* stmt : statementSavepoint) sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }
};

namespace engine {

// Sets a handle's deadline, and the calling thread's cut-off, for a scope and restores the
// ones before; the command runs on the handle for SQLite's allocator too (memory::TRunning).
class TArm {
public:
    TArm(THandle& h, const TDeadline& deadline)
        : h_(h), previous_(h.deadline), previousCutOff_(h.cutOff), running_(h)
    {
        h_.deadline = deadline;
        h_.cutOff = vcl::TCutOff::Current();
        h_.timedOut = false;
    }
    ~TArm()
    {
        h_.deadline = previous_;
        h_.cutOff = previousCutOff_;
    }
    TArm(const TArm&) = delete;
    TArm& operator=(const TArm&) = delete;

private:
    THandle& h_;
    TDeadline previous_;
    vcl::TCutOff* previousCutOff_;
    memory::TRunning running_;
};

TDeadline deadlineAfter(int seconds);
// Whether the handle's deadline or the running thread's cut-off has passed; notes h.timedOut
// when it has. On the thread that runs the handle's command.
bool PastDeadline(THandle& h);
// The error of a failed SQLite call: the time-out text when the handle's deadline caused it
// (also a large block refused for it), texts::OutOfMemory for a large block past
// the process's bound (SqlMemory.h), texts::ValueTooLong for a value past the handle's length bound.
// A constraint's failure is told in SQL Server's words (constraintError); stmt, the statement
// that failed, when the caller has it, gives the statement's kind and a duplicate key's value.
ESqlError errorOf(THandle& h, int rc, sqlite3_stmt* stmt = nullptr);
// errorOf of a client's statement (sql), compiled (compiling) or run: what the engine refuses
// of it in its own words is told in SQL Server's, or the local server's; none of the engine's
// texts reaches the client. Each text the engine gives for what the typer lets through is read
// here; one not read is refused, when compiling, as not run as written (a statement that runs
// raises the texts of the server's own functions, which pass).
ESqlError clientError(THandle& h, int rc, const std::string& sql, sqlite3_stmt* stmt, bool compiling);
ESqlError constraintError(THandle& h, int rc, std::string_view message, sqlite3_stmt* stmt);
// A statement that SQLite refused (rc) for a duplicate key it met as it wrote a row: an UPDATE is
// run again with its keys checked at its end, as SQL Server checks them, and gives SQLITE_DONE
// (its rows written, sqlite3_changes its count) when no duplicate remains; it raises the
// fault the statement meets so (the remaining duplicate's text, nothing kept, the transaction
// kept), or constraintError's text of rc where it cannot be run so. Other statements give rc,
// the handle's message untouched.
int keysAtStatementEnd(THandle& h, sqlite3_stmt* stmt, int rc);
// mw_keynote, with which constraintError reads a duplicate key.
void registerKeyNote(THandle& h);
// The name the server knows a schema's database by ("main" or an attached name).
std::string databaseOf(THandle& h, const std::string& schema);
void execOn(THandle& h, const char* sql);
bool sameFile(const THandle& h, const struct stat& st);
// Takes out of handles the last one open on file as its path names it now (st), or gives
// null. The other handles of file, those of a file replaced under its name since among them,
// leave handles for stale, so that the caller closes them where it may.
std::shared_ptr<THandle> takeHandle(std::vector<std::shared_ptr<THandle>>& handles, const std::string& file,
                                    const struct stat& st, std::vector<std::shared_ptr<THandle>>& stale);
// Opens a database's file with the busy and progress handlers set, the engine's functions
// and insert notes in place, and WAL on.
std::shared_ptr<THandle> openHandle(const TDatabaseInfo& info);
// Gives the connection the engine's functions of the function list (SqlFunctionList.h), each
// under its engine name (getdate, scope_identity, mw_identity for @@IDENTITY, mw_trancount for
// @@TRANCOUNT, mw_substring, mw_char, mw_log...), the date functions of SqlDates.h (datediff
// among them; mw_getdate reads h.statementTime), mw_var(name) (h.variableOf), and records every
// inserted row in h.inserts.
// mw_fits(value, measure, limit), which the CHECKs of declared lengths call, every
// connection of the process has already.
void registerFunctions(THandle& h);
// Whether a table has an identity column (SQLite: an AUTOINCREMENT key).
bool hasIdentity(THandle& h, const std::string& schema, const std::string& table);
// Marks a client's statement on the handle for the authorizer while it lives: typedRead says
// whether the typer read it (TTypedStatement::read), preparing whether it is being prepared
// (else stepped).
class TClientScope {
public:
    TClientScope(THandle& h, bool typedRead, bool preparing);
    ~TClientScope();
    TClientScope(const TClientScope&) = delete;
    TClientScope& operator=(const TClientScope&) = delete;

private:
    THandle& h_;
};

// A prepared statement for a client's sql from the handle's cache, or newly prepared; null for
// text without a statement. typedRead as for TClientScope. Raises when sql holds more than one
// statement, and the authorizer's refusals (texts::UntypedExactAccess for a statement the
// typer did not read that touches a money or decimal column).
sqlite3_stmt* acquire(THandle& h, const std::string& sql, bool typedRead);
// The first sqlite3_step of a client's statement from acquire (which prepares it again when
// the schema changed since): the authorizer checks it as acquire does.
int stepFirst(THandle& h, sqlite3_stmt* stmt, bool typedRead);
// Gives a statement back to the handle's cache, reset and unbound.
void release(THandle& h, std::string sql, sqlite3_stmt* stmt);
// Binds a value; raises what SQLite refuses (a value past memory::ValueBound).
void bindValue(THandle& h, sqlite3_stmt* stmt, int index, const TValue& value);
// sql as the typer rewrites it for the handle's schema and parameters of those types, from the
// handle's cache.
std::shared_ptr<const TTypedStatement> typed(THandle& h, const std::string& sql, const TParamTypes& types = {},
                                             const TWrittenNames& written = {});
// The schema version of main and of every attached schema, in that order.
std::vector<std::pair<std::string, int64_t>> schemaVersions(THandle& h);
// Once a client's statement has changed schemas (versions: as schemaVersions gave them
// before it): forgets what was typed, and types again the views and triggers of each schema it
// changed (exact::RetypeDefinitions).
void afterSchemaChange(THandle& h, const std::vector<std::pair<std::string, int64_t>>& versions);
// Forgets what the handle knows of an attached schema before it is detached: what was typed,
// the money and decimal columns, its version statement.
void forgetSchema(THandle& h, const std::string& alias);
// Forgets every statement the handle keeps typed (its schema changed).
void forgetTyped(THandle& h);
TValueView columnView(sqlite3_stmt* stmt, int column);

// Cursors that start running a batch, or a procedure call, on a session.
TCursor StartBatch(TSession& session, std::shared_ptr<const TBatch> batch, std::vector<TValue> params);
TCursor StartCall(TSession& session, const std::string& name, std::vector<TProcParam> params);

}  // namespace engine
}  // namespace sqlserver
