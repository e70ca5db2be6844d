// Internals shared by sessions and their cursors: SQLite connections with their time-out,
// lock-wait and statement-cache machinery. Not for use outside platform/sqlserver.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/CutOff.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlInstance.h"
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
    std::vector<std::pair<std::string, sqlite3_stmt*>> idle;  // prepared statements, newest last
    struct TAttachment {
        std::string alias;
        std::string file;
        dev_t dev;
        ino_t ino;
    };
    std::vector<TAttachment> attached;  // most recently used last
    // While a client's statement is prepared (acquire): the authorizer refuses what would
    // change the connection beyond the statement (settings, attachments, temporary objects)
    // and notes the action it refused.
    bool clientText = false;
    int refused = 0;
    // Statements as the typer rewrote them (SqlTyping.h), by the text the shim gave; emptied
    // when the schema may have changed.
    std::unordered_map<std::string, std::shared_ptr<const TTypedStatement>> typed;
    sqlite3_stmt* schemaVersion = nullptr;  // PRAGMA main.schema_version, prepared once
    int64_t typedVersion = -1;              // the schema version typed was made for

    // Set by the cursor for each statement it starts on the handle, read by the engine's
    // functions (SqlFunctions.cpp) while it runs: the statement's time (getdate), the
    // session's and the running scope's last identity (@@IDENTITY, SCOPE_IDENTITY()), and
    // the session's transaction count.
    std::chrono::system_clock::time_point statementTime;
    std::string statementTimeText;  // statementTime as getdate gives it, once asked
    std::optional<int64_t> sessionIdentity;
    std::optional<int64_t> scopeIdentity;
    int tranCount = 0;  // the session's @@TRANCOUNT
    // Rows inserted since the running statement began (the update hook): each table once,
    // with its last row id, the most recent last.
    struct TInsert {
        std::string schema;
        std::string table;
        int64_t rowid;
    };
    std::vector<TInsert> inserts;

    THandle() = default;
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle()
    {
        for (auto& entry : idle) sqlite3_finalize(entry.second);
        sqlite3_finalize(schemaVersion);
        sqlite3_close_v2(db);
    }
};

namespace engine {

// Sets a handle's deadline, and the calling thread's cut-off, for a scope and restores the
// ones before.
class TArm {
public:
    TArm(THandle& h, const TDeadline& deadline) : h_(h), previous_(h.deadline), previousCutOff_(h.cutOff)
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
};

TDeadline deadlineAfter(int seconds);
// The error of a failed SQLite call: the time-out text when the handle's deadline caused it.
ESqlError errorOf(THandle& h, int rc);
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
// Gives the connection the T-SQL functions SQLite lacks and those the shim's rewrites call:
// getdate(), scope_identity(), datediff(part, a, b), mw_identity() (@@IDENTITY),
// mw_trancount() (@@TRANCOUNT), mw_float(x [, style]) (CONVERT(float, x)), mw_add(a, b) and
// mw_sub(a, b) (date-time arithmetic), and records every inserted row in h.inserts.
// mw_fits(value, measure, limit), which the CHECKs of declared lengths call, every
// connection of the process has already.
void registerFunctions(THandle& h);
// Whether a table has an identity column (SQLite: an AUTOINCREMENT key).
bool hasIdentity(THandle& h, const std::string& schema, const std::string& table);
// A prepared statement for sql from the handle's cache, or newly prepared; null for text
// without a statement. Raises when sql holds more than one statement.
sqlite3_stmt* acquire(THandle& h, const std::string& sql);
// Gives a statement back to the handle's cache, reset and unbound.
void release(THandle& h, std::string sql, sqlite3_stmt* stmt);
void bindValue(sqlite3_stmt* stmt, int index, const TValue& value);
// sql as the typer rewrites it for the handle's schema, from the handle's cache.
std::shared_ptr<const TTypedStatement> typed(THandle& h, const std::string& sql);
TValueView columnView(sqlite3_stmt* stmt, int column);

// Cursors that start running a batch, or a procedure call, on a session.
TCursor StartBatch(TSession& session, std::shared_ptr<const TBatch> batch, std::vector<TValue> params);
TCursor StartCall(TSession& session, const std::string& name, std::vector<TProcParam> params);

}  // namespace engine
}  // namespace sqlserver
