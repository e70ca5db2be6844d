#include "platform/sqlserver/SqlSession.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/ConnectionString.h"
#include "platform/sqlserver/Procedure.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlShim.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {

using Clock = std::chrono::steady_clock;
using TDeadline = std::optional<Clock::time_point>;

// How long a statement without a command time-out waits for another session's lock.
constexpr auto kLockWaitLimit = std::chrono::seconds(60);
// Statements kept prepared per handle.
constexpr size_t kStatementCache = 32;
// Databases a session keeps open besides its current one.
constexpr size_t kSpareHandles = 3;

// One SQLite connection. The busy and progress handlers read the time-out fields, which
// only the thread that runs a statement on the handle touches.
struct THandle {
    sqlite3* db = nullptr;
    std::string file;
    dev_t dev = 0;
    ino_t ino = 0;
    TDeadline deadline;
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

    THandle() = default;
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle()
    {
        for (auto& entry : idle) sqlite3_finalize(entry.second);
        sqlite3_close_v2(db);
    }
};

namespace {

int busyHandler(void* context, int count)
{
    auto* h = static_cast<THandle*>(context);
    const auto now = Clock::now();
    if (count == 0) h->busySince = now;
    if (h->deadline) {
        if (now >= *h->deadline) {
            h->timedOut = true;
            return 0;
        }
    } else if (now - h->busySince > kLockWaitLimit) {
        return 0;
    }
    // Short waits first: a writer usually holds the lock for well under a millisecond.
    std::this_thread::sleep_for(std::chrono::microseconds(count < 20 ? 50 : count < 200 ? 250 : 2000));
    return 1;
}

int progressHandler(void* context)
{
    auto* h = static_cast<THandle*>(context);
    if (h->deadline && Clock::now() >= *h->deadline) {
        h->timedOut = true;
        return 1;
    }
    return 0;
}

// Sets a handle's deadline for a scope and restores the one before.
class TArm {
public:
    TArm(THandle& h, const TDeadline& deadline) : h_(h), previous_(h.deadline)
    {
        h_.deadline = deadline;
        h_.timedOut = false;
    }
    ~TArm() { h_.deadline = previous_; }
    TArm(const TArm&) = delete;
    TArm& operator=(const TArm&) = delete;

private:
    THandle& h_;
    TDeadline previous_;
};

TDeadline deadlineAfter(int seconds)
{
    if (seconds <= 0) return std::nullopt;
    return Clock::now() + std::chrono::seconds(seconds);
}

ESqlError errorOf(THandle& h, int rc)
{
    const int primary = rc & 0xff;
    if (h.timedOut && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY)) return ESqlError(texts::QueryTimeout, rc);
    return ESqlError(sqlite3_errmsg(h.db), rc);
}

void execOn(THandle& h, const char* sql)
{
    int rc = sqlite3_exec(h.db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw errorOf(h, sqlite3_extended_errcode(h.db));
}

bool sameFile(const THandle& h, const struct stat& st) { return h.dev == st.st_dev && h.ino == st.st_ino; }

std::shared_ptr<THandle> openHandle(const TDatabaseInfo& info)
{
    auto h = std::make_shared<THandle>();
    h->file = info.file;
    struct stat st;
    if (::stat(info.file.c_str(), &st) != 0)
        throw ESqlError("Cannot open the file of database '" + info.name + "' (" + info.file + "): " + std::strerror(errno));
    h->dev = st.st_dev;
    h->ino = st.st_ino;
    int rc = sqlite3_open_v2(info.file.c_str(), &h->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = h->db ? sqlite3_errmsg(h->db) : sqlite3_errstr(rc);
        throw ESqlError("Cannot open the file of database '" + info.name + "' (" + info.file + "): " + message, rc);
    }
    sqlite3_extended_result_codes(h->db, 1);
    sqlite3_busy_handler(h->db, busyHandler, h.get());
    sqlite3_progress_handler(h->db, 1000, progressHandler, h.get());
    execOn(*h, "PRAGMA journal_mode=WAL");
    return h;
}

sqlite3_stmt* acquire(THandle& h, const std::string& sql)
{
    for (size_t i = h.idle.size(); i-- > 0;) {
        if (h.idle[i].first == sql) {
            sqlite3_stmt* stmt = h.idle[i].second;
            h.idle.erase(h.idle.begin() + static_cast<std::ptrdiff_t>(i));
            return stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(h.db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) throw errorOf(h, rc);
    if (tail) {
        std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
        for (const TToken& token : Tokenize(rest)) {
            if (token.kind != TTokenKind::Semicolon) {
                sqlite3_finalize(stmt);
                throw ESqlError("Incorrect syntax near '" + std::string(TokenText(rest, token)) +
                                "': statements must be separated by semicolons.");
            }
        }
    }
    return stmt;
}

void release(THandle& h, std::string sql, sqlite3_stmt* stmt)
{
    if (!stmt) return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    h.idle.emplace_back(std::move(sql), stmt);
    if (h.idle.size() > kStatementCache) {
        sqlite3_finalize(h.idle.front().second);
        h.idle.erase(h.idle.begin());
    }
}

void bindValue(sqlite3_stmt* stmt, int index, const TValue& value)
{
    switch (value.Kind()) {
    case TValueKind::Null: sqlite3_bind_null(stmt, index); break;
    case TValueKind::Integer: sqlite3_bind_int64(stmt, index, value.AsInteger()); break;
    case TValueKind::Float: sqlite3_bind_double(stmt, index, value.AsFloat()); break;
    case TValueKind::Text:
        sqlite3_bind_text64(stmt, index, value.Bytes().data(), value.Bytes().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case TValueKind::Blob:
        sqlite3_bind_blob64(stmt, index, value.Bytes().data(), value.Bytes().size(), SQLITE_TRANSIENT);
        break;
    }
}

TValueView columnView(sqlite3_stmt* stmt, int column)
{
    TValueView v;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        v.kind = TValueKind::Integer;
        v.integer = sqlite3_column_int64(stmt, column);
        break;
    case SQLITE_FLOAT:
        v.kind = TValueKind::Float;
        v.real = sqlite3_column_double(stmt, column);
        break;
    case SQLITE_TEXT: {
        v.kind = TValueKind::Text;
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        v.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
        break;
    }
    case SQLITE_BLOB: {
        v.kind = TValueKind::Blob;
        const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        v.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
        break;
    }
    default: break;
    }
    return v;
}

// "name", "dbo.name", "[name]" or "name;1" as ADO writes a procedure's name: the name.
std::string procedureName(std::string_view text)
{
    std::vector<TToken> tokens = Tokenize(text);
    std::string name;
    for (const TToken& t : tokens) {
        if (t.kind == TTokenKind::Semicolon) break;
        if (IsName(t)) name = NameOf(text, t);
    }
    return name.empty() ? std::string(text) : name;
}

bool isLocalServer(const std::string& dataSource)
{
    std::string name = vcl::Trim(dataSource);
    if (name.empty() || name == "." || vcl::SameText(name, "(local)") || vcl::SameText(name, "localhost") ||
        name == "127.0.0.1")
        return true;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    std::string full = host;
    std::string shortName = full.substr(0, full.find('.'));
    return vcl::SameText(name, full) || vcl::SameText(name, shortName);
}

bool providerSupported(const std::string& provider)
{
    std::string upper = vcl::UpperCase(vcl::Trim(provider));
    return upper.empty() || upper.rfind("SQLOLEDB", 0) == 0 || upper.rfind("SQLNCLI", 0) == 0 ||
           upper.rfind("MSOLEDBSQL", 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The cursor: runs a batch (and the procedures it calls) statement by statement.

struct TVariable {
    std::string name;
    std::string type;
    TValue value;
};

// One running batch or procedure body.
struct TFrame {
    std::shared_ptr<const TBatch> batch;
    size_t next = 0;
    bool procedure = false;
    std::shared_ptr<const TProcedure> proc;
    std::vector<TVariable> vars;
    int64_t returnValue = 0;
    std::vector<std::pair<size_t, std::string>> outToCaller;  // variable -> caller's variable
    std::vector<std::pair<size_t, size_t>> outToCursor;       // variable -> cursor parameter
    std::string returnToCaller;
    int returnToCursor = -1;
};

// An argument as a call gives it, from EXEC text or from the API.
struct TCallArg {
    std::string name;
    TParamDirection direction = TParamDirection::pdInput;
    TValue value;
    bool isDefault = false;
    bool fromText = false;
    std::string callerVariable;
    int cursorParam = -1;
};

class TCursorImpl {
public:
    explicit TCursorImpl(TSession& session) : session_(session) {}
    ~TCursorImpl() { releaseCurrent(); }

    enum class TState { Rowset, Count, End };

    void StartBatch(std::shared_ptr<const TBatch> batch, std::vector<TValue> params)
    {
        params_ = std::move(params);
        TFrame frame;
        frame.batch = std::move(batch);
        frames_.push_back(std::move(frame));
        Advance();
    }

    void StartCall(const std::string& name, std::vector<TProcParam> params)
    {
        procParams_ = std::move(params);
        std::vector<TCallArg> args;
        for (size_t k = 0; k < procParams_.size(); ++k) {
            TCallArg arg;
            arg.name = procParams_[k].name;
            arg.direction = procParams_[k].direction;
            arg.value = procParams_[k].value;
            arg.cursorParam = static_cast<int>(k);
            args.push_back(std::move(arg));
        }
        deadline_ = deadlineAfter(session_.commandTimeout_);
        guarded([&] { call(name, std::move(args), {}); });
        Advance();
    }

    bool Advance()
    {
        releaseCurrent();
        deadline_ = deadlineAfter(session_.commandTimeout_);
        bool found = false;
        guarded([&] {
            while (!frames_.empty()) {
                TFrame& frame = frames_.back();
                if (frame.next >= frame.batch->nodes.size()) {
                    popFrame();
                    continue;
                }
                std::shared_ptr<const TBatch> batch = frame.batch;  // the frame may go away
                const TNode& node = batch->nodes[frame.next++];
                if (run(*batch, node)) {
                    found = true;
                    return;
                }
            }
        });
        if (!found) state_ = TState::End;
        return found;
    }

    bool Next()
    {
        if (state_ != TState::Rowset) return false;
        if (pendingRow_) {
            pendingRow_ = false;
            onRow_ = true;
            return true;
        }
        onRow_ = false;
        if (done_) return false;
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            onRow_ = true;
            return true;
        }
        done_ = true;
        if (rc == SQLITE_DONE) return false;
        throw errorOf(*rowHandle_, rc);
    }

    TValueView Get(int column) const
    {
        if (!onRow_) throw ESqlError("There is no current row.");
        if (column < 0 || column >= static_cast<int>(columns_.size()))
            throw ESqlError("Column index " + std::to_string(column) + " is out of range.");
        return columnView(stmt_, column);
    }

    TState state_ = TState::End;
    int64_t count_ = -1;
    std::vector<TColumn> columns_;
    std::vector<TProcParam> procParams_;

private:
    template <class F>
    void guarded(F&& work)
    {
        try {
            work();
        } catch (...) {
            releaseCurrent();
            frames_.clear();
            state_ = TState::End;
            throw;
        }
    }

    void releaseCurrent()
    {
        if (stmt_) release(*rowHandle_, std::move(stmtSql_), stmt_);
        stmt_ = nullptr;
        rowHandle_.reset();
        columns_.clear();
        pendingRow_ = onRow_ = done_ = false;
        count_ = -1;
    }

    bool inProcedure() const { return !frames_.empty() && frames_.back().procedure; }

    TVariable* findVariable(std::string_view name)
    {
        if (!inProcedure()) return nullptr;
        for (TVariable& v : frames_.back().vars)
            if (vcl::SameText(v.name, name)) return &v;
        return nullptr;
    }

    TVariable& variable(std::string_view name)
    {
        TVariable* v = findVariable(name);
        if (!v) throw ESqlError(texts::MustDeclareVariable(std::string(name)));
        return *v;
    }

    void refuseInTransaction(const char* statement)
    {
        if (session_.InTransaction()) throw ESqlError(texts::NotInTransaction(statement));
    }

    TSchemaResolver resolver()
    {
        return [this](const std::string& database, const std::string& reference) {
            std::string schema = session_.schemaFor(database, reference);
            return schema == "main" ? schema : QuoteName(schema);
        };
    }

    // A statement prepared and stepped once on the current database, given back to the
    // handle's cache when the lease ends.
    struct TLease {
        std::shared_ptr<THandle> handle;
        sqlite3_stmt* stmt = nullptr;
        std::string sql;
        int rc = SQLITE_DONE;
        TLease() = default;
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        ~TLease()
        {
            if (stmt) release(*handle, std::move(sql), stmt);
        }
    };

    // Prepares, binds and steps the pieces once; raises on failure.
    void start(TLease& lease, const TBatch& batch, const std::vector<TPiece>& pieces)
    {
        lease.handle = session_.handle_;
        THandle& h = *lease.handle;
        TEmitted emitted = Emit(batch, pieces, resolver());
        session_.beginIfPending();
        lease.stmt = acquire(h, emitted.sql);
        lease.sql = std::move(emitted.sql);
        if (!lease.stmt) return;
        bind(lease.stmt, emitted.params);
        lease.rc = sqlite3_step(lease.stmt);
        if (lease.rc != SQLITE_ROW && lease.rc != SQLITE_DONE) throw errorOf(h, lease.rc);
    }

    // Runs internal SQL on the current database with text arguments; gives the changes.
    int64_t runInternal(const std::string& sql, std::initializer_list<std::string_view> args = {})
    {
        THandle& h = *session_.handle_;
        TArm arm(h, deadline_);
        session_.beginIfPending();
        sqlite::TStatement stmt(h.db, sql);
        int index = 1;
        for (std::string_view arg : args) stmt.Bind(index++, arg);
        int rc = sqlite3_step(stmt.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw errorOf(h, rc);
        return sqlite3_changes64(h.db);
    }

    void bind(sqlite3_stmt* stmt, const std::vector<int32_t>& marks)
    {
        const int count = sqlite3_bind_parameter_count(stmt);
        size_t anonymous = 0;
        for (int i = 1; i <= count; ++i) {
            const char* name = sqlite3_bind_parameter_name(stmt, i);
            if (!name) {
                if (anonymous < marks.size()) {
                    int32_t k = marks[anonymous];
                    if (k >= 0 && static_cast<size_t>(k) < params_.size()) bindValue(stmt, i, params_[static_cast<size_t>(k)]);
                }
                ++anonymous;
            } else if (name[0] == '@') {
                bindValue(stmt, i, variable(name).value);
            }
        }
    }

    TValue scalar(const TBatch& batch, const std::vector<TPiece>& pieces)
    {
        TArm arm(*session_.handle_, deadline_);
        TLease lease;
        start(lease, batch, pieces);
        if (lease.rc != SQLITE_ROW || sqlite3_column_count(lease.stmt) == 0) return TValue::Null();
        return columnView(lease.stmt, 0).ToValue();
    }

    bool run(const TBatch& b, const TNode& n)
    {
        switch (n.kind) {
        case TNodeKind::Sql: return runSql(b, n);
        case TNodeKind::Use:
            if (inProcedure())
                throw ESqlError("a USE database statement is not allowed in a procedure, function or trigger.");
            session_.Use(n.names.front());
            return false;
        case TNodeKind::IfExists: {
            const bool exists = scalar(b, {"SELECT EXISTS", n.expr}).AsInteger() != 0;
            return exists != n.flag ? run(b, *n.inner) : false;
        }
        case TNodeKind::CreateDatabase:
            refuseInTransaction("CREATE DATABASE");
            session_.instance_->CreateDatabase(n.names.front());
            return false;
        case TNodeKind::DropDatabase:
            refuseInTransaction("DROP DATABASE");
            for (const std::string& name : n.names) {
                if (auto info = session_.instance_->FindDatabase(name)) session_.forgetFile(info->file);
                session_.instance_->DropDatabase(name);
            }
            return false;
        case TNodeKind::CreateProcedure: createProcedure(b, n); return false;
        case TNodeKind::DropProcedure: dropProcedures(n); return false;
        case TNodeKind::Exec: return exec(b, n);
        case TNodeKind::BeginTran: session_.BeginTrans(); return false;
        case TNodeKind::CommitTran: {
            TArm arm(*session_.handle_, deadline_);
            session_.CommitTrans();
            return false;
        }
        case TNodeKind::RollbackTran: session_.RollbackTrans(); return false;
        case TNodeKind::AlterTrigger: alterTriggers(b, n); return false;
        case TNodeKind::SetVariable: {
            TValue value = scalar(b, {"SELECT", n.expr});
            TVariable& v = variable(n.name);
            v.value = ConvertToType(value, v.type);
            return false;
        }
        case TNodeKind::SelectAssign: selectAssign(b, n); return false;
        case TNodeKind::Return: {
            int64_t value = 0;
            if (!n.expr.Empty()) value = ConvertToType(scalar(b, {"SELECT", n.expr}), "int").AsInteger();
            frames_.back().returnValue = value;
            frames_.back().next = frames_.back().batch->nodes.size();
            return false;
        }
        case TNodeKind::Declare: {
            if (findVariable(n.name))
                throw ESqlError("The variable name '" + n.name +
                                "' has already been declared. Variable names must be unique within a query batch or "
                                "stored procedure.");
            TValue value = n.expr.Empty() ? TValue::Null() : ConvertToType(scalar(b, {"SELECT", n.expr}), n.type);
            frames_.back().vars.push_back(TVariable{n.name, n.type, std::move(value)});
            return false;
        }
        }
        return false;
    }

    bool runSql(const TBatch& b, const TNode& n)
    {
        std::shared_ptr<THandle> handle = session_.handle_;
        TArm arm(*handle, deadline_);
        TLease lease;
        start(lease, b, {n.range});
        if (!lease.stmt) return false;
        if (sqlite3_column_count(lease.stmt) > 0) {
            rowHandle_ = lease.handle;
            stmt_ = lease.stmt;
            stmtSql_ = std::move(lease.sql);
            lease.stmt = nullptr;
            pendingRow_ = lease.rc == SQLITE_ROW;
            done_ = !pendingRow_;
            buildColumns();
            state_ = TState::Rowset;
            return true;
        }
        if (!n.dml || inProcedure()) return false;
        count_ = sqlite3_changes64(handle->db);
        state_ = TState::Count;
        return true;
    }

    void buildColumns()
    {
        sqlite3* db = rowHandle_->db;
        const int n = sqlite3_column_count(stmt_);
        columns_.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            TColumn& c = columns_[static_cast<size_t>(i)];
            const char* name = sqlite3_column_name(stmt_, i);
            c.name = name ? name : "";
            const char* declared = sqlite3_column_decltype(stmt_, i);
            c.declaredType = declared ? declared : "";
            const char* table = sqlite3_column_table_name(stmt_, i);
            const char* origin = sqlite3_column_origin_name(stmt_, i);
            const char* schema = sqlite3_column_database_name(stmt_, i);
            if (table && origin && schema) {
                c.baseTable = table;
                c.baseColumn = origin;
                c.baseCatalog = std::strcmp(schema, "main") == 0   ? session_.database_
                                : std::strcmp(schema, "temp") == 0 ? std::string("tempdb")
                                                                   : std::string(schema);
                const char* type = nullptr;
                const char* collation = nullptr;
                int notNull = 0, primaryKey = 0, autoIncrement = 0;
                if (sqlite3_table_column_metadata(db, schema, table, origin, &type, &collation, &notNull, &primaryKey,
                                                  &autoIncrement) == SQLITE_OK) {
                    c.key = primaryKey != 0;
                    c.nullable = notNull == 0 && primaryKey == 0;
                    c.autoIncrement = autoIncrement != 0;
                }
                c.writable = !c.autoIncrement;
            }
            TTypeInfo info = MapDeclaredType(c.declaredType);
            if (info.type == TSqlFieldType::ftUnknown) {
                // An expression: its first value tells what it is.
                info.type = TSqlFieldType::ftString;
                if (pendingRow_) {
                    switch (sqlite3_column_type(stmt_, i)) {
                    case SQLITE_INTEGER: {
                        int64_t v = sqlite3_column_int64(stmt_, i);
                        info.type = v >= INT32_MIN && v <= INT32_MAX ? TSqlFieldType::ftInteger : TSqlFieldType::ftLargeint;
                        break;
                    }
                    case SQLITE_FLOAT: info.type = TSqlFieldType::ftFloat; break;
                    case SQLITE_BLOB: info.type = TSqlFieldType::ftBlob; break;
                    default: break;
                    }
                }
            }
            if (c.autoIncrement) info.type = TSqlFieldType::ftAutoInc;
            c.type = info.type;
            c.size = info.size;
            c.precision = info.precision;
            c.scale = info.scale;
        }
    }

    void selectAssign(const TBatch& b, const TNode& n)
    {
        std::vector<TPiece> pieces{"SELECT"};
        for (size_t k = 0; k < n.assigns.size(); ++k) {
            if (k > 0) pieces.emplace_back(",");
            pieces.emplace_back(n.assigns[k].second);
        }
        pieces.emplace_back(n.tail);
        std::vector<TVariable*> targets;
        for (const auto& assign : n.assigns) targets.push_back(&variable(assign.first));
        TArm arm(*session_.handle_, deadline_);
        TLease lease;
        start(lease, b, pieces);
        // Every row assigns in turn, so the last row's values stay.
        while (lease.stmt && lease.rc == SQLITE_ROW) {
            for (size_t k = 0; k < targets.size(); ++k)
                targets[k]->value = ConvertToType(columnView(lease.stmt, static_cast<int>(k)).ToValue(), targets[k]->type);
            lease.rc = sqlite3_step(lease.stmt);
            if (lease.rc != SQLITE_ROW && lease.rc != SQLITE_DONE) throw errorOf(*lease.handle, lease.rc);
        }
    }

    bool exec(const TBatch& b, const TNode& n)
    {
        std::vector<TCallArg> args;
        for (const TExecArg& a : n.args) {
            TCallArg arg;
            arg.name = a.name;
            arg.fromText = true;
            arg.direction = a.output ? TParamDirection::pdInputOutput : TParamDirection::pdInput;
            const TToken& first = b.tokens[a.value.first];
            const bool single = a.value.last == a.value.first + 1;
            if (single && first.kind == TTokenKind::Variable) {
                std::string var(b.Text(first));
                arg.value = variable(var).value;
                if (a.output) arg.callerVariable = std::move(var);
            } else if (single && IsWord(b.text, first, "DEFAULT")) {
                arg.isDefault = true;
            } else {
                if (a.output) throw ESqlError("Cannot use the OUTPUT option when passing a constant to a stored procedure.");
                arg.value = scalar(b, {"SELECT", a.value});
            }
            args.push_back(std::move(arg));
        }
        if (!n.returnVariable.empty()) variable(n.returnVariable);
        if (!n.qualifier.empty() && !vcl::SameText(n.qualifier, session_.database_))
            throw ESqlError(texts::NoSuchProcedure(n.qualifier + ".dbo." + n.name));
        call(n.name, std::move(args), n.returnVariable);
        return false;
    }

    static std::string argText(const std::vector<TCallArg>& args, const char* name, size_t position)
    {
        for (const TCallArg& a : args)
            if (vcl::SameText(a.name, name)) return a.value.ToText();
        size_t k = 0;
        for (const TCallArg& a : args) {
            if (!a.name.empty() || a.direction == TParamDirection::pdReturnValue) continue;
            if (k++ == position) return a.value.ToText();
        }
        throw ESqlError(std::string("The parameter ") + name + " was not supplied.");
    }

    void call(const std::string& name, std::vector<TCallArg> args, const std::string& returnVariable)
    {
        if (vcl::SameText(name, "sp_attach_single_file_db")) {
            refuseInTransaction("sp_attach_single_file_db");
            session_.instance_->AttachDatabase(argText(args, "@dbname", 0), argText(args, "@physname", 1));
            return;
        }
        if (vcl::SameText(name, "sp_renamedb")) {
            refuseInTransaction("sp_renamedb");
            session_.instance_->RenameDatabase(argText(args, "@dbname", 0), argText(args, "@newname", 1));
            return;
        }
        std::shared_ptr<const TProcedure> proc;
        {
            TArm arm(*session_.handle_, deadline_);
            proc = session_.findProcedure(name);
        }
        if (frames_.size() > 32) throw ESqlError("Maximum stored procedure nesting level exceeded (limit 32).");
        TFrame frame = bindCall(proc, args);
        frame.returnToCaller = returnVariable;
        frames_.push_back(std::move(frame));
    }

    TValue defaultOf(const TProcParamDecl& decl)
    {
        const TBatch& expr = *decl.defaultValue;
        return ConvertToType(scalar(expr, {"SELECT", TRange{0, static_cast<uint32_t>(expr.tokens.size())}}), decl.type);
    }

    TFrame bindCall(const std::shared_ptr<const TProcedure>& proc, const std::vector<TCallArg>& args)
    {
        TFrame frame;
        frame.batch = proc->body;
        frame.procedure = true;
        frame.proc = proc;
        const auto& decls = proc->params;
        for (const TProcParamDecl& decl : decls) frame.vars.push_back(TVariable{decl.name, decl.type, TValue::Null()});
        std::vector<bool> given(decls.size(), false);
        size_t position = 0;
        const std::string tooMany = "Procedure or function '" + proc->name + "' has too many arguments specified.";
        for (const TCallArg& a : args) {
            if (a.direction == TParamDirection::pdReturnValue) {
                frame.returnToCursor = a.cursorParam;
                continue;
            }
            const TProcParamDecl* found = a.name.empty() ? nullptr : proc->Find(a.name);
            if (!found && !a.name.empty() && a.fromText)
                throw ESqlError("'" + a.name + "' is not a parameter for procedure '" + proc->name + "'.");
            const size_t index = found ? static_cast<size_t>(found - decls.data()) : position;
            ++position;
            if (index >= decls.size() || given[index]) throw ESqlError(tooMany);
            given[index] = true;
            const TProcParamDecl& decl = decls[index];
            const bool output =
                a.direction == TParamDirection::pdOutput || a.direction == TParamDirection::pdInputOutput;
            if (output && !decl.output)
                throw ESqlError("The formal parameter \"" + decl.name +
                                "\" was not declared as an OUTPUT parameter, but the actual parameter passed in "
                                "requested output.");
            if (a.isDefault && decl.defaultValue) frame.vars[index].value = defaultOf(decl);
            else if (a.isDefault || a.direction == TParamDirection::pdOutput) frame.vars[index].value = TValue::Null();
            else frame.vars[index].value = ConvertToType(a.value, decl.type);
            if (output && a.cursorParam >= 0) frame.outToCursor.emplace_back(index, static_cast<size_t>(a.cursorParam));
            if (output && !a.callerVariable.empty()) frame.outToCaller.emplace_back(index, a.callerVariable);
        }
        for (size_t i = 0; i < decls.size(); ++i) {
            if (given[i]) continue;
            if (!decls[i].defaultValue)
                throw ESqlError("Procedure or function '" + proc->name + "' expects parameter '" + decls[i].name +
                                "', which was not supplied.");
            frame.vars[i].value = defaultOf(decls[i]);
        }
        return frame;
    }

    void popFrame()
    {
        TFrame frame = std::move(frames_.back());
        frames_.pop_back();
        if (!frame.procedure) return;
        for (const auto& [var, index] : frame.outToCursor) procParams_[index].value = frame.vars[var].value;
        if (frame.returnToCursor >= 0)
            procParams_[static_cast<size_t>(frame.returnToCursor)].value = TValue::Integer(frame.returnValue);
        for (const auto& [var, callerVariable] : frame.outToCaller) {
            TVariable& target = variable(callerVariable);
            target.value = ConvertToType(frame.vars[var].value, target.type);
        }
        if (!frame.returnToCaller.empty()) variable(frame.returnToCaller).value = TValue::Integer(frame.returnValue);
    }

    void createProcedure(const TBatch& b, const TNode& n)
    {
        auto proc = ParseProcedure(b.Source({n.range.first, static_cast<uint32_t>(b.tokens.size())}));
        runInternal("CREATE TABLE IF NOT EXISTS main.sysprocedures(name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, "
                    "definition TEXT NOT NULL)");
        if (n.flag) {
            if (runInternal("UPDATE main.sysprocedures SET definition = ?1 WHERE name = ?2",
                            {proc->definition, proc->name}) == 0)
                throw ESqlError(texts::NoSuchProcedure(proc->name));
            return;
        }
        THandle& h = *session_.handle_;
        sqlite::TStatement exists(h.db, "SELECT 1 FROM main.sysprocedures WHERE name = ?1");
        if (exists.Bind(1, proc->name).Step()) throw ESqlError(texts::ProcedureExists(proc->name));
        runInternal("INSERT INTO main.sysprocedures(name, definition) VALUES(?1, ?2)", {proc->name, proc->definition});
    }

    void dropProcedures(const TNode& n)
    {
        const bool catalogue = sqlite3_table_column_metadata(session_.handle_->db, "main", "sysprocedures", nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
        for (const std::string& name : n.names) {
            int64_t removed = catalogue ? runInternal("DELETE FROM main.sysprocedures WHERE name = ?1", {name}) : 0;
            if (removed == 0 && !n.flag) throw ESqlError(texts::CannotDropProcedure(name));
        }
    }

    // ALTER TABLE t DISABLE TRIGGER ALL drops the table's triggers and keeps their SQL in
    // sysdisabledtriggers of the same database; ENABLE creates them again from it.
    void alterTriggers(const TBatch& b, const TNode& n)
    {
        std::string table = NameOf(b.text, b.tokens[n.table.last - 1]);
        std::string schema = "main";
        int32_t e = b.editAt[n.table.first];
        if (e >= 0 && b.edits[static_cast<size_t>(e)].database) {
            const TEdit& edit = b.edits[static_cast<size_t>(e)];
            schema = session_.schemaFor(edit.text, edit.reference + "." + table);
        }
        const std::string s = schema == "main" ? schema : QuoteName(schema);
        THandle& h = *session_.handle_;
        TArm arm(h, deadline_);
        session_.beginIfPending();
        execOn(h, "SAVEPOINT mw_triggers");
        try {
            if (!n.flag) {
                runInternal("CREATE TABLE IF NOT EXISTS " + s +
                            ".sysdisabledtriggers(name TEXT NOT NULL, tbl_name TEXT NOT NULL COLLATE NOCASE, "
                            "sql TEXT NOT NULL)");
                std::vector<std::pair<std::string, std::string>> triggers;
                {
                    sqlite::TStatement list(h.db, "SELECT name, sql FROM " + s +
                                                      ".sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 "
                                                      "COLLATE NOCASE");
                    list.Bind(1, table);
                    while (list.Step()) triggers.emplace_back(list.Text(0), list.Text(1));
                }
                for (const auto& [name, sql] : triggers) {
                    runInternal("INSERT INTO " + s + ".sysdisabledtriggers(name, tbl_name, sql) VALUES(?1, ?2, ?3)",
                                {name, table, sql});
                    runInternal("DROP TRIGGER " + s + "." + QuoteName(name));
                }
            } else if (sqlite3_table_column_metadata(h.db, schema.c_str(), "sysdisabledtriggers", nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr) == SQLITE_OK) {
                std::vector<std::pair<std::string, std::string>> triggers;
                {
                    sqlite::TStatement list(h.db, "SELECT rowid, sql FROM " + s +
                                                      ".sysdisabledtriggers WHERE tbl_name = ?1 ORDER BY rowid");
                    list.Bind(1, table);
                    while (list.Step()) triggers.emplace_back(list.Text(0), list.Text(1));
                }
                static constexpr std::string_view kCreate = "CREATE TRIGGER ";
                for (const auto& [rowid, sql] : triggers) {
                    std::string create = sql;
                    // SQLite keeps a trigger's SQL without its schema; an attached one needs it back.
                    if (schema != "main" && vcl::SameText(std::string_view(sql).substr(0, kCreate.size()), kCreate))
                        create = std::string(kCreate) + s + "." + sql.substr(kCreate.size());
                    runInternal(create);
                    runInternal("DELETE FROM " + s + ".sysdisabledtriggers WHERE rowid = ?1", {rowid});
                }
            }
            execOn(h, "RELEASE mw_triggers");
        } catch (...) {
            sqlite3_exec(h.db, "ROLLBACK TO mw_triggers; RELEASE mw_triggers", nullptr, nullptr, nullptr);
            throw;
        }
    }

    TSession& session_;
    std::vector<TValue> params_;
    std::vector<TFrame> frames_;
    TDeadline deadline_;
    std::shared_ptr<THandle> rowHandle_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string stmtSql_;
    bool pendingRow_ = false;  // the first row has been stepped to and not handed out
    bool onRow_ = false;
    bool done_ = false;
};

// ---------------------------------------------------------------------------------------

TCursor::TCursor() = default;
TCursor::TCursor(std::unique_ptr<TCursorImpl> impl) : impl_(std::move(impl)) {}
TCursor::TCursor(TCursor&&) noexcept = default;
TCursor& TCursor::operator=(TCursor&&) noexcept = default;
TCursor::~TCursor() = default;

bool TCursor::AtEnd() const { return !impl_ || impl_->state_ == TCursorImpl::TState::End; }
bool TCursor::IsRowset() const { return impl_ && impl_->state_ == TCursorImpl::TState::Rowset; }
int64_t TCursor::RowsAffected() const { return impl_ ? impl_->count_ : -1; }

const std::vector<TColumn>& TCursor::Columns() const
{
    static const std::vector<TColumn> none;
    return impl_ ? impl_->columns_ : none;
}

int TCursor::ColumnCount() const { return static_cast<int>(Columns().size()); }
bool TCursor::Next() { return impl_ && impl_->Next(); }

TValueView TCursor::Get(int column) const
{
    if (!impl_) throw ESqlError("There is no current row.");
    return impl_->Get(column);
}

bool TCursor::NextResult() { return impl_ && impl_->Advance(); }

void TCursor::Finish()
{
    while (NextResult()) {
    }
}

const std::vector<TProcParam>& TCursor::Parameters() const
{
    static const std::vector<TProcParam> none;
    return impl_ ? impl_->procParams_ : none;
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<TSession> TSession::Open(const std::string& connectionString)
{
    return Open(connectionString, nullptr);
}

std::unique_ptr<TSession> TSession::Open(const std::string& connectionString, std::shared_ptr<TSqlInstance> instance)
{
    TConnectionString cs(connectionString);
    if (!providerSupported(cs.Provider())) throw ESqlError(texts::ProviderNotFound);
    if (!isLocalServer(cs.DataSource())) throw ESqlError(texts::ServerNotFound);
    if (!instance) instance = TSqlInstance::Default();
    const std::string login = cs.UserID();
    if (!instance->CheckLogin(login, cs.Password())) throw ESqlError(texts::LoginFailed(login));
    std::string database = cs.InitialCatalog();
    if (database.empty()) database = "master";
    std::optional<TDatabaseInfo> info = instance->FindDatabase(database);
    if (!info) throw ESqlError(texts::CannotOpenDatabase(database));
    std::unique_ptr<TSession> session(new TSession(std::move(instance), login));
    session->switchTo(*info);
    return session;
}

TSession::TSession(std::shared_ptr<TSqlInstance> instance, std::string login)
    : instance_(std::move(instance)), login_(std::move(login))
{
}

TSession::~TSession()
{
    if (handle_) {
        if (!sqlite3_get_autocommit(handle_->db)) sqlite3_exec(handle_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        instance_->RemoveUse(handle_->file);
    }
}

void TSession::switchTo(const TDatabaseInfo& info)
{
    std::shared_ptr<THandle> next;
    struct stat st;
    if (::stat(info.file.c_str(), &st) == 0) {
        for (auto it = spare_.begin(); it != spare_.end();) {
            if ((*it)->file != info.file) {
                ++it;
            } else if (!next && sameFile(**it, st)) {
                next = *it;
                it = spare_.erase(it);
            } else {
                it = spare_.erase(it);  // a file that has been replaced since
            }
        }
    }
    if (!next) next = openHandle(info);
    instance_->AddUse(info.file);
    if (handle_) {
        instance_->RemoveUse(handle_->file);
        spare_.push_back(std::move(handle_));
        if (spare_.size() > kSpareHandles) spare_.erase(spare_.begin());
    }
    handle_ = std::move(next);
    database_ = info.name;
}

void TSession::Use(std::string_view name)
{
    std::optional<TDatabaseInfo> info = instance_->FindDatabase(name);
    if (!info) throw ESqlError(texts::NoSuchDatabase(std::string(name)));
    struct stat st;
    if (handle_->file == info->file && ::stat(info->file.c_str(), &st) == 0 && sameFile(*handle_, st)) {
        database_ = info->name;
        return;
    }
    if (InTransaction()) throw ESqlError(texts::SwitchInTransaction);
    switchTo(*info);
}

std::string TSession::schemaFor(const std::string& database, const std::string& reference)
{
    THandle& h = *handle_;
    std::optional<TDatabaseInfo> info = instance_->FindDatabase(database);
    if (!info) throw ESqlError(texts::InvalidObjectName(reference));
    if (info->file == h.file) return "main";
    struct stat st;
    const bool exists = ::stat(info->file.c_str(), &st) == 0;
    const bool inTransaction = !sqlite3_get_autocommit(h.db);
    auto detach = [&](size_t k) {
        if (inTransaction) throw ESqlError(texts::AttachInTransaction);
        sqlite::TStatement(h.db, "DETACH DATABASE ?1").Bind(1, h.attached[k].alias).Step();
        h.attached.erase(h.attached.begin() + static_cast<std::ptrdiff_t>(k));
    };
    for (size_t k = 0; k < h.attached.size(); ++k) {
        if (h.attached[k].file != info->file) continue;
        if (exists && h.attached[k].dev == st.st_dev && h.attached[k].ino == st.st_ino) {
            std::rotate(h.attached.begin() + static_cast<std::ptrdiff_t>(k),
                        h.attached.begin() + static_cast<std::ptrdiff_t>(k) + 1, h.attached.end());
            return h.attached.back().alias;
        }
        detach(k);  // the file was replaced since it was attached
        break;
    }
    if (!exists)
        throw ESqlError("Cannot open the file of database '" + info->name + "' (" + info->file + "): " +
                        std::strerror(errno));
    if (inTransaction) throw ESqlError(texts::AttachInTransaction);
    for (size_t k = 0; k < h.attached.size(); ++k) {
        if (vcl::SameText(h.attached[k].alias, info->name)) {
            detach(k);  // a renamed database left its old name here
            break;
        }
    }
    if (static_cast<int>(h.attached.size()) >= sqlite3_limit(h.db, SQLITE_LIMIT_ATTACHED, -1)) detach(0);
    sqlite::TStatement(h.db, "ATTACH DATABASE ?1 AS ?2").Bind(1, info->file).Bind(2, info->name).Step();
    h.attached.push_back(THandle::TAttachment{info->name, info->file, st.st_dev, st.st_ino});
    execOn(h, ("PRAGMA " + QuoteName(info->name) + ".journal_mode=WAL").c_str());
    return info->name;
}

void TSession::forgetFile(const std::string& file)
{
    for (auto it = spare_.begin(); it != spare_.end();) it = (*it)->file == file ? spare_.erase(it) : it + 1;
    THandle& h = *handle_;
    for (size_t k = 0; k < h.attached.size(); ++k) {
        if (h.attached[k].file != file) continue;
        sqlite::TStatement(h.db, "DETACH DATABASE ?1").Bind(1, h.attached[k].alias).Step();
        h.attached.erase(h.attached.begin() + static_cast<std::ptrdiff_t>(k));
        break;
    }
}

bool TSession::InTransaction() const { return pendingBegin_ || !sqlite3_get_autocommit(handle_->db); }

void TSession::BeginTrans()
{
    if (InTransaction()) throw ESqlError(texts::TransactionActive);
    pendingBegin_ = true;
}

void TSession::beginIfPending()
{
    if (!pendingBegin_) return;
    THandle& h = *handle_;
    execOn(h, "BEGIN");
    try {
        // Takes the write lock of the current database now (and of no attached one): a
        // transaction that read first and wrote later could otherwise fail with SQLITE_BUSY
        // when another session wrote in between. incremental_vacuum changes nothing here.
        execOn(h, "PRAGMA main.incremental_vacuum");
    } catch (...) {
        sqlite3_exec(h.db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    pendingBegin_ = false;
}

void TSession::CommitTrans()
{
    if (pendingBegin_) {
        pendingBegin_ = false;
        return;
    }
    if (sqlite3_get_autocommit(handle_->db)) throw ESqlError(texts::CommitWithoutBegin);
    THandle& h = *handle_;
    TArm arm(h, h.deadline ? h.deadline : deadlineAfter(commandTimeout_));
    execOn(h, "COMMIT");
}

void TSession::RollbackTrans()
{
    if (pendingBegin_) {
        pendingBegin_ = false;
        return;
    }
    if (sqlite3_get_autocommit(handle_->db)) throw ESqlError(texts::RollbackWithoutBegin);
    execOn(*handle_, "ROLLBACK");
}

std::shared_ptr<const TBatch> TSession::parse(std::string_view sql)
{
    std::string key(sql);
    auto it = batches_.find(key);
    if (it != batches_.end()) return it->second;
    auto batch = ParseBatch(key);
    if (batches_.size() >= 64) batches_.clear();
    batches_.emplace(std::move(key), batch);
    return batch;
}

std::shared_ptr<const TProcedure> TSession::findProcedure(const std::string& name)
{
    THandle& h = *handle_;
    if (sqlite3_table_column_metadata(h.db, "main", "sysprocedures", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr) != SQLITE_OK)
        throw ESqlError(texts::NoSuchProcedure(name));
    sqlite::TStatement find(h.db, "SELECT definition FROM main.sysprocedures WHERE name = ?1");
    if (!find.Bind(1, name).Step()) throw ESqlError(texts::NoSuchProcedure(name));
    std::string definition = find.Text(0);
    auto it = procedures_.find(definition);
    if (it != procedures_.end()) return it->second;
    auto proc = ParseProcedure(definition);
    if (procedures_.size() >= 64) procedures_.clear();
    procedures_.emplace(std::move(definition), proc);
    return proc;
}

TCursor TSession::Execute(std::string_view sql, std::vector<TValue> params)
{
    instance_->Log(database_, sql);
    auto impl = std::make_unique<TCursorImpl>(*this);
    impl->StartBatch(parse(sql), std::move(params));
    return TCursor(std::move(impl));
}

int64_t TSession::ExecuteNoRecords(std::string_view sql, std::vector<TValue> params)
{
    TCursor cursor = Execute(sql, std::move(params));
    int64_t total = -1;
    while (!cursor.AtEnd()) {
        if (!cursor.IsRowset()) total = (total < 0 ? 0 : total) + cursor.RowsAffected();
        cursor.NextResult();
    }
    return total;
}

TCursor TSession::OpenProc(std::string_view name, std::vector<TProcParam> params)
{
    const std::string procedure = procedureName(name);
    instance_->Log(database_, "exec " + procedure);
    auto impl = std::make_unique<TCursorImpl>(*this);
    impl->StartCall(procedure, std::move(params));
    return TCursor(std::move(impl));
}

void TSession::ExecProc(std::string_view name, std::vector<TProcParam>& params)
{
    TCursor cursor = OpenProc(name, params);
    cursor.Finish();
    params = cursor.Parameters();
}

std::vector<TProcParamInfo> TSession::DescribeProcedure(std::string_view name)
{
    auto proc = findProcedure(procedureName(name));
    std::vector<TProcParamInfo> list;
    TProcParamInfo result;
    result.name = "@RETURN_VALUE";
    result.direction = TParamDirection::pdReturnValue;
    result.declaredType = "int";
    result.type = MapDeclaredType("int");
    list.push_back(result);
    for (const TProcParamDecl& decl : proc->params) {
        TProcParamInfo info;
        info.name = decl.name;
        info.direction = decl.output ? TParamDirection::pdInputOutput : TParamDirection::pdInput;
        info.declaredType = decl.type;
        info.type = MapDeclaredType(decl.type);
        info.hasDefault = decl.defaultValue != nullptr;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace sqlserver
