// Sessions of the local server (one per ADO connection) and the cursors over what their
// commands return.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlserver/FieldTypes.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlValue.h"

namespace sqlserver {

struct THandle;
struct TBatch;
namespace memory {
class TCacheAccount;
}
struct TProcedure;
class TCursorImpl;
class TSession;

// Directions with the ordinals of the component library's TParameterDirection.
enum class TParamDirection : uint8_t { pdUnknown = 0, pdInput = 1, pdOutput = 2, pdInputOutput = 3, pdReturnValue = 4 };

// One argument of a procedure call. A parameter is matched to the procedure's parameter of
// the same name ("@p" or "p"), else to the one at its position among the arguments that are
// not the return value. An input value goes in converted to the declared type; after the
// call output and input-output arguments hold the final values and the return-value
// argument the procedure's RETURN value (0 when it returns none). pdUnknown counts as input.
struct TProcParam {
    std::string name;
    TParamDirection direction = TParamDirection::pdInput;
    TValue value;
};

// A procedure's parameter as DescribeProcedure gives it: "@RETURN_VALUE" first, then the
// declared ones (OUTPUT ones as input-output).
struct TProcParamInfo {
    std::string name;
    TParamDirection direction = TParamDirection::pdInput;
    std::string declaredType;
    TTypeInfo type;
    bool hasDefault = false;
};

// The results of one command, in the order the statements give them: every statement that
// returns rows gives a rowset (also when it has no rows); every INSERT, UPDATE, DELETE or
// REPLACE of the batch itself gives a count. Other statements, and the statements inside a
// procedure that return no rows, give nothing (as with SET NOCOUNT ON inside procedures).
// The cursor runs the batch as it is read: NextResult runs the statements up to the next
// result. A cursor must not outlive its session; it is used on one thread at a time, with
// its session. An error raises ESqlError. One that ends its statement only (a refused row, a
// subquery of more rows, an overflow, a division by zero: see SqlCursor.cpp) lets the batch and
// its procedures run on to their end, their results dropped, and is raised then; any other ends
// the command where it happens.
class TCursor {
public:
    TCursor();
    TCursor(TCursor&&) noexcept;
    TCursor& operator=(TCursor&&) noexcept;
    // Abandons what has not run yet.
    ~TCursor();

    // No current result: the command has run to its end.
    bool AtEnd() const;
    bool IsRowset() const;
    // For a count: the rows the statement changed. For a rowset: -1.
    int64_t RowsAffected() const;

    // Rowset: its columns.
    const std::vector<TColumn>& Columns() const;
    int ColumnCount() const;
    // Rowset: moves to the next row (the first on the first call); false after the last.
    bool Next();
    // Rowset: a value of the current row. Views stay valid until the cursor moves. Raises
    // for a column out of range or when there is no current row.
    TValueView Get(int column) const;
    TValue Value(int column) const { return Get(column).ToValue(); }

    // Leaves the current result (its unread rows are dropped) and runs on to the next one.
    // False when the command has no more results.
    bool NextResult();
    // Runs the rest of the command, dropping its rows.
    void Finish();

    // A call made with TSession::OpenProc: the arguments with their values after the call,
    // valid once AtEnd() holds.
    const std::vector<TProcParam>& Parameters() const;

private:
    friend class TCursorImpl;
    explicit TCursor(std::unique_ptr<TCursorImpl> impl);
    std::unique_ptr<TCursorImpl> impl_;
};

// A connection to the local server: one SQLite handle whose main database is the current
// database, other databases attached under their names when a statement names them
// (db.dbo.table, db..table). A session is used by one thread at a time (any thread).
// Identities are the session's own: @@IDENTITY is the last identity value that any insert
// of this session made (in procedures and triggers too; NULL before the first), and
// SCOPE_IDENTITY() the last one that an INSERT of the running batch or procedure itself made
// (NULL at the start of each batch and procedure). GETDATE() is the local time at the start
// of the statement, "yyyy-mm-dd hh:nn:ss".
// Transactions take the current database's write lock when their first statement runs, so
// that sessions writing the same database wait for each other instead of failing. They nest by
// counting, as @@TRANCOUNT does: BEGIN TRAN (and BeginTrans) adds one, COMMIT (and CommitTrans)
// takes one away and commits when it reaches 0, ROLLBACK (and RollbackTrans) at any depth rolls
// the whole transaction back to 0. A procedure that returns with another count than it began
// with fails with texts::TranCountMismatch, the transaction left as it is.
class TSession {
public:
    // Opens a session from an ADO connection string on the default instance, or on instance.
    // Data Source must name this computer (its name, ".", "(local)", "localhost",
    // "127.0.0.1" or nothing); otherwise raises ESqlError with texts::ServerNotFound. A
    // wrong login raises "用户 '<name>' 登录失败。"; Initial Catalog (default master) must exist.
    static std::unique_ptr<TSession> Open(const std::string& connectionString);
    static std::unique_ptr<TSession> Open(const std::string& connectionString, std::shared_ptr<TSqlInstance> instance);
    // Rolls back an open transaction.
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    TSqlInstance& Instance() const { return *instance_; }
    const std::string& Login() const { return login_; }
    // Whether login and password, those the session was opened with, still pass its instance's
    // check: the full check (TSqlInstance::CheckLogin) runs only when the instance's logins
    // moved (TSqlInstance::LoginGeneration) since they last passed, or a second after that
    // (another process may have changed master), so that a pooled session handed out again
    // pays almost nothing.
    bool LoginStillPasses(const std::string& login, const std::string& password);
    // The current database's name.
    const std::string& Database() const { return database_; }

    // Seconds a command may run before it fails with texts::QueryTimeout; 0 for no limit.
    // 30 by default. Waits for another session's lock count against it.
    int CommandTimeout() const { return commandTimeout_; }
    void SetCommandTimeout(int seconds) { commandTimeout_ = seconds < 0 ? 0 : seconds; }

    // Runs a batch up to its first result. params are the values of its "?" markers in
    // order (a marker without a value is null).
    TCursor Execute(std::string_view sql, std::vector<TValue> params = {});
    // Runs the whole batch, dropping rows: the sum of its counts, or -1 when it gave none.
    int64_t ExecuteNoRecords(std::string_view sql, std::vector<TValue> params = {});

    // Calls a stored procedure of the current database (or sp_renamedb,
    // sp_attach_single_file_db) up to its first rowset; TCursor::Parameters() holds the
    // output values once the cursor is at its end.
    TCursor OpenProc(std::string_view name, std::vector<TProcParam> params);
    // Calls a procedure to its end, dropping its rows, and writes the output and return
    // values back into params.
    void ExecProc(std::string_view name, std::vector<TProcParam>& params);
    // The parameters a procedure declares; raises when there is no such procedure.
    std::vector<TProcParamInfo> DescribeProcedure(std::string_view name);

    // The connection's own transaction (ADO's): raises texts::TransactionActive when one is
    // open already, at any depth.
    void BeginTrans();
    // End one level, as COMMIT and ROLLBACK do; raise texts::CommitWithoutBegin /
    // RollbackWithoutBegin when none is open. A commit that fails leaves the transaction open.
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const { return TranCount() > 0; }
    // @@TRANCOUNT: 0 outside a transaction. A transaction that the storage engine ended by
    // itself (an error that rolls back) counts as none.
    int TranCount() const;

    // Makes another database current ("use [name]"). Raises texts::NoSuchDatabase for an
    // unknown name and texts::SwitchInTransaction while a transaction is open.
    void Use(std::string_view name);

    // What the caches of the session and of its current database's connection hold and have
    // served since that connection opened (for tests and benchmarks): statements found typed or
    // prepared against those typed or prepared anew, batches found parsed against those parsed
    // anew, and the bytes they hold (memory::TCacheAccount).
    struct TCacheFigures {
        int64_t typedHits = 0, typedMisses = 0;
        int64_t preparedHits = 0, preparedMisses = 0;
        int64_t parsedHits = 0, parsedMisses = 0;
        size_t connectionBytes = 0;  // typed and prepared, of the current database's connection
        size_t sessionBytes = 0;     // parsed batches and procedures
    };
    TCacheFigures CacheFigures() const;

private:
    friend class TCursorImpl;
    TSession(std::shared_ptr<TSqlInstance> instance, std::string login);

    void switchTo(const TDatabaseInfo& info);
    std::string schemaFor(const std::string& database, const std::string& reference);
    void beginIfPending();
    // BEGIN TRAN: one level more.
    void beginNested();
    void forgetFile(const std::string& file);
    std::shared_ptr<const TBatch> parse(std::string_view sql);
    std::shared_ptr<const TProcedure> findProcedure(const std::string& name);

    std::shared_ptr<TSqlInstance> instance_;
    std::string login_;
    uint64_t loginCheckedAt_ = 0;  // the instance's LoginGeneration read before its login last passed
    std::chrono::steady_clock::time_point loginCheckedWhen_{};  // and when
    std::string database_;
    std::shared_ptr<THandle> handle_;                // the current database
    std::vector<std::shared_ptr<THandle>> spare_;    // other databases used lately, kept open
    int commandTimeout_ = 30;
    std::optional<int64_t> identity_;  // @@IDENTITY: the last identity value any insert made
    bool pendingBegin_ = false;  // a transaction began; SQLite's BEGIN comes with the first statement
    int tranCount_ = 0;          // levels begun and not ended (TranCount() corrects it)
    bool noCount_ = false;       // SET NOCOUNT ON: INSERT, UPDATE and DELETE give no count
    // Keeps an entry of one of the caches below when it may (memory::TCacheAccount): each holds
    // at most kept entries and is emptied when it is full or the bytes run out.
    template <class T>
    void keep(std::map<std::string, std::shared_ptr<const T>>& cache, size_t& cacheBytes, std::string key,
              std::shared_ptr<const T> value, size_t bytes);
    void forgetParsed();

    std::map<std::string, std::shared_ptr<const TBatch>> batches_;          // recent batch texts
    std::map<std::string, std::shared_ptr<const TProcedure>> procedures_;   // by definition
    size_t batchBytes_ = 0, procedureBytes_ = 0;
    std::unique_ptr<memory::TCacheAccount> cacheBytes_;  // of batches_ and procedures_
    int64_t parsedHits_ = 0, parsedMisses_ = 0;
};

}  // namespace sqlserver
