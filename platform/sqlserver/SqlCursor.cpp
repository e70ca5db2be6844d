#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/Procedure.h"
#include "platform/sqlserver/SqlEngine.h"
#include "platform/sqlserver/SqlShim.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {

using namespace engine;

// The cursor runs a batch, and the procedures it calls, statement by statement: each
// NextResult runs on to the next statement that gives a result.

namespace {

// What an error ends, as in SQL Server for a client of SQLOLEDB (XACT_ABORT OFF, ANSI_WARNINGS
// ON, ARITHABORT OFF, no TRY): a key, NULL, CHECK or foreign key refused (2627, 2601, 515,
// 547), a string too long (8152), a subquery of more than one row (512), an arithmetic overflow
// (8115), a division by zero (8134) or a recursion past its limit (530) end their statement
// only, which changes nothing, and the batch and the procedures it called run on; any other
// error (a conversion, 245, among them) ends the batch. One that ended the transaction with it ends the batch too.
bool endsStatementOnly(const ESqlError& error)
{
    if ((error.Code() & 0xff) == SQLITE_CONSTRAINT) return true;
    const std::string& m = error.Message();
    return m == texts::SubqueryRows || m == texts::StringTruncated || m == texts::DivideByZero ||
           m.starts_with("Arithmetic overflow error ") ||
           m.starts_with("The statement terminated. The maximum recursion ") ||
           m.starts_with("Violation of PRIMARY KEY constraint ") ||
           m.starts_with("Violation of UNIQUE KEY constraint ") || m.starts_with("Cannot insert duplicate key row ") ||
           m.starts_with("Cannot insert the value NULL into column ") ||
           (m.starts_with("The ") && m.find(" statement conflicted with the ") != std::string::npos);
}

}  // namespace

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
    std::optional<int64_t> scopeIdentity;  // SCOPE_IDENTITY() of this batch or procedure
    int tranCount = 0;                     // a procedure's: @@TRANCOUNT when it was called
    bool noCount = false;                  // a procedure's: NOCOUNT when it was called, again when it ends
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
    ~TCursorImpl()
    {
        releaseCurrent();
        restoreOptions();
    }

    enum class TState { Rowset, Count, End };

    static TCursor Wrap(std::unique_ptr<TCursorImpl> impl) { return TCursor(std::move(impl)); }

    void StartBatch(std::shared_ptr<const TBatch> batch, std::vector<TValue> params)
    {
        params_ = std::move(params);
        // A parameter of a declared numeric or date type is a value of that type before anything
        // runs: a date's text no form reads fails here, before anything is stored.
        for (TValue& p : params_)
            if (declaredValue(p)) p = ConvertToType(p, p.Type());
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
            // A value of a declared numeric or date type is one of that type before it meets the
            // procedure's parameter.
            const TValue& value = procParams_[k].value;
            arg.value = declaredValue(value) ? ConvertToType(value, value.Type()) : value;
            arg.cursorParam = static_cast<int>(k);
            args.push_back(std::move(arg));
        }
        deadline_ = deadlineAfter(session_.commandTimeout_);
        guarded([&] { call(name, std::move(args), {}); });
        Advance();
    }

    // Runs on to the next result. After an error that ends its statement only, the batch runs
    // to its end, its results dropped, and then raises that error, the first: a client sees it
    // where that statement's result would be, and nothing after it.
    bool Advance()
    {
        releaseCurrent();
        deadline_ = deadlineAfter(session_.commandTimeout_);
        bool found = false;
        guarded([&] {
            while (!frames_.empty()) {
                TFrame& frame = frames_.back();
                std::shared_ptr<const TBatch> batch = frame.batch;  // the frame may go away
                const bool popping = frame.next >= batch->nodes.size();
                const TNode* node = popping ? nullptr : &batch->nodes[frame.next++];
                const int tranCount = session_.TranCount();
                try {
                    if (popping) {
                        popFrame();
                        continue;
                    }
                    if (!run(*batch, *node)) continue;
                    if (!failed_) {
                        found = true;
                        return;
                    }
                    dropResult();
                } catch (const ESqlError& error) {
                    if (!endsStatementOnly(error) || (tranCount > 0 && session_.TranCount() == 0)) {
                        if (failed_) throw *failed_;
                        throw;
                    }
                    if (!failed_) failed_ = error;
                    releaseCurrent();
                    // An IF whose condition failed skips its statement.
                    if (node && node->kind == TNodeKind::IfExists && !frames_.empty() && frames_.back().batch == batch)
                        frames_.back().next = node->skip;
                }
            }
            if (failed_) throw *failed_;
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
        int rc = SQLITE_DONE;
        {
            // The statement's next rows are built in its bound of large blocks too; the command's
            // time-out, which covers its first row, does not cover the reading of the others.
            memory::TRunning running(*rowHandle_);
            rc = sqlite3_step(stmt_);
        }
        if (rc == SQLITE_ROW) {
            onRow_ = true;
            return true;
        }
        done_ = true;
        if (rc == SQLITE_DONE) return false;
        ESqlError error = errorOf(*rowHandle_, rc, stmt_);
        if (!endsStatementOnly(error) || failed_) throw error;
        // The select ends here; the batch runs on (Advance) and then raises the error.
        failed_ = std::move(error);
        Advance();
        return false;
    }

    TValueView Get(int column) const
    {
        if (!onRow_) throw ESqlError("There is no current row.");
        if (column < 0 || column >= static_cast<int>(columns_.size()))
            throw ESqlError("Column index " + std::to_string(column) + " is out of range.");
        const int scale = scales_[static_cast<size_t>(column)];
        return scale >= 0 ? exact::DecodeColumn(stmt_, column, scale) : columnView(stmt_, column);
    }

    TState state_ = TState::End;
    int64_t count_ = -1;
    std::vector<TColumn> columns_;
    std::vector<TProcParam> procParams_;

private:
    // Whether a parameter's declared type makes a value of it before it is used: the numbers the
    // typer computes with, and dates (read once, into their stored form).
    static bool declaredValue(const TValue& p) { return TParamTypes::Numeric(p.Type()) || p.Type().kind == TSqlKind::Date; }

    template <class F>
    void guarded(F&& work)
    {
        try {
            work();
        } catch (...) {
            releaseCurrent();
            restoreOptions();
            frames_.clear();
            state_ = TState::End;
            throw;
        }
    }

    // Reads the current result to its end and leaves it: what a client no longer reads once an
    // error came before it. An error of its own that ends the statement only is not the first.
    void dropResult()
    {
        if (state_ == TState::Rowset) {
            memory::TRunning running(*rowHandle_);
            while (!done_) {
                const int rc = sqlite3_step(stmt_);
                if (rc == SQLITE_ROW) continue;
                done_ = true;
                if (rc == SQLITE_DONE) break;
                ESqlError error = errorOf(*rowHandle_, rc, stmt_);
                if (!endsStatementOnly(error)) throw error;
            }
        }
        releaseCurrent();
    }

    void releaseCurrent()
    {
        if (stmt_) release(*rowHandle_, std::move(stmtSql_), stmt_);
        stmt_ = nullptr;
        rowHandle_.reset();
        columns_.clear();
        scales_.clear();
        typed_.reset();
        pendingRow_ = onRow_ = done_ = false;
        count_ = -1;
    }

    bool inProcedure() const { return !frames_.empty() && frames_.back().procedure; }

    // The SET options procedures changed last as long as they run: those the outermost one was
    // called with return when the batch stops inside it.
    void restoreOptions()
    {
        for (const TFrame& frame : frames_)
            if (frame.procedure) {
                session_.noCount_ = frame.noCount;
                return;
            }
    }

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
        std::shared_ptr<const TTypedStatement> typed;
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
        h.statementTime = std::chrono::system_clock::now();
        h.statementTimeText.clear();
        h.sessionIdentity = session_.identity_;
        h.scopeIdentity = frames_.empty() ? std::nullopt : frames_.back().scopeIdentity;
        h.tranCount = session_.TranCount();
        h.inserts.clear();
        lease.typed = typed(h, emitted.sql, paramTypes(emitted.params), emitted.written);
        lease.stmt = acquire(h, lease.typed->sql, lease.typed->read);
        lease.sql = lease.typed->sql;
        if (!lease.stmt) return;
        bind(h, lease.stmt, emitted.params);
        // (SQLite gives an ALTER TABLE ... ADD of a column with a CHECK, as every text column's
        // length is, a result column of its own: it changes the schema all the same.)
        const bool schemaChange = !sqlite3_stmt_readonly(lease.stmt) && changesSchema(lease.sql) &&
                                  (sqlite3_column_count(lease.stmt) == 0 || changesSchema(lease.sql, true));
        const auto versions = schemaChange ? schemaVersions(h) : std::vector<std::pair<std::string, int64_t>>();
        // What the statement builds from here on is its own; its text's copies and its
        // parameters' are what the client sent, bounded as they came.
        h.statementBlocks.Open();
        if (lease.typed->added) {
            addColumn(h, lease, *lease.typed->added);
        } else if (lease.typed->rebuilt) {
            rebuildTable(h, lease, *lease.typed->rebuilt);
        } else {
            // A statement that fails changes nothing, also inside a transaction, which stays:
            // SQLite undoes a failed statement only where it foresaw a constraint ending it, not
            // one that a function's error (512, 8134, 8115 ...) ends after some rows were written.
            const bool undoable =
                !sqlite3_get_autocommit(h.db) && !sqlite3_stmt_readonly(lease.stmt) && !lease.typed->oneRowWrite;
            if (undoable) statementSavepoint(h, kSavepoint);
            try {
                lease.rc = stepFirst(h, lease.stmt, lease.typed->read);
                if (lease.rc != SQLITE_ROW && lease.rc != SQLITE_DONE)
                    throw clientError(h, lease.rc, lease.sql, lease.stmt, false);
            } catch (...) {
                // The engine may have ended the transaction and the savepoint with it.
                if (undoable && !sqlite3_get_autocommit(h.db)) {
                    try {
                        statementSavepoint(h, kRollbackTo);
                        statementSavepoint(h, kRelease);
                    } catch (const ESqlError&) {
                    }
                }
                throw;
            }
            if (undoable) statementSavepoint(h, kRelease);
        }
        // A change of schema may change what the typer made of other statements, and of the
        // views and triggers over what changed.
        if (schemaChange) afterSchemaChange(h, versions);
    }

    enum TSavepointStep { kSavepoint, kRelease, kRollbackTo };
    // Runs one step of the savepoint of a statement, prepared once per handle.
    static void statementSavepoint(THandle& h, TSavepointStep step)
    {
        static const char* const sql[] = {"SAVEPOINT mw_statement", "RELEASE mw_statement", "ROLLBACK TO mw_statement"};
        sqlite3_stmt*& stmt = h.statementSavepoint[step];
        if (!stmt && sqlite3_prepare_v2(h.db, sql[step], -1, &stmt, nullptr) != SQLITE_OK)
            throw errorOf(h, sqlite3_extended_errcode(h.db));
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) throw errorOf(h, rc);
    }

    // ALTER TABLE ... ADD, the rows the table has given what SQL Server gives them: refused
    // when they cannot take the column, NULL where SQLite would read the DEFAULT. One change.
    void addColumn(THandle& h, TLease& lease, const TTypedStatement::TAddedColumn& added)
    {
        if (added.refuseOnRows) {
            sqlite::TStatement rows(h.db, "SELECT EXISTS (SELECT 1 FROM " + added.table + ")");
            if (rows.Step() && rows.Int(0) != 0) throw ESqlError(texts::ColumnNotAddable(added.column, added.tableName));
        }
        execOn(h, "SAVEPOINT mw_add");
        try {
            lease.rc = stepFirst(h, lease.stmt, lease.typed->read);
            if (lease.rc != SQLITE_ROW && lease.rc != SQLITE_DONE) throw clientError(h, lease.rc, lease.sql, lease.stmt, false);
            if (added.nullOnOldRows) {
                // The table's triggers are not the client's update: left out of this statement.
                int was = 1;
                sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &was);
                try {
                    sqlite::TStatement update(h.db, "UPDATE " + added.table + " SET " + QuoteName(added.column) + " = NULL");
                    const int rc = sqlite3_step(update.get());
                    if (rc != SQLITE_DONE) throw errorOf(h, rc, update.get());
                } catch (...) {
                    sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, was, nullptr);
                    throw;
                }
                sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, was, nullptr);
            }
            execOn(h, "RELEASE mw_add");
        } catch (...) {
            sqlite3_exec(h.db, "ROLLBACK TO mw_add; RELEASE mw_add", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // ALTER TABLE ... ADD CONSTRAINT: the new table (the statement makes it) takes the rows, then
    // the old one's place, indexes and triggers. Keys are not checked and nothing cascades while
    // the old table goes; a new key holds for the rows there are, or nothing changes. One change.
    void rebuildTable(THandle& h, TLease& lease, const TTypedStatement::TRebuilt& rebuilt)
    {
        const std::string schema = QuoteName(rebuilt.schema);
        const std::string table = schema + "." + QuoteName(rebuilt.table);
        if (rebuilt.kind != 'F') {
            std::string columns, joined;
            for (const std::string& c : rebuilt.columns) {
                columns += (columns.empty() ? "" : ", ") + QuoteName(c);
                joined += (joined.empty() ? "" : ",") + c;
            }
            sqlite::TStatement twice(h.db, "SELECT " + columns + " FROM " + table + " GROUP BY " + columns +
                                               " HAVING count(*) > 1 LIMIT 1");
            if (twice.Step()) {
                std::string value;
                for (int k = 0; k < static_cast<int>(rebuilt.columns.size()); ++k)
                    value += (k ? ", " : "") + (sqlite3_column_type(twice.get(), k) == SQLITE_NULL ? std::string("<NULL>")
                                                                                                 : twice.Text(k));
                const std::string name = !rebuilt.constraint.empty()
                                             ? rebuilt.constraint
                                             : GeneratedConstraintName(rebuilt.kind == 'P' ? "PK" : "UQ", rebuilt.table, "",
                                                                       joined);
                throw ESqlError(texts::DuplicateKeyFound(rebuilt.table, name, value));
            }
        }
        std::vector<std::string> definitions;
        {
            sqlite::TStatement list(h.db, "SELECT sql FROM " + schema + ".sqlite_master WHERE tbl_name = ?1 AND "
                                          "type IN ('index', 'trigger') AND sql IS NOT NULL ORDER BY type, rowid");
            list.Bind(1, rebuilt.table);
            while (list.Step()) definitions.push_back(inSchema(list.Text(0), rebuilt.schema));
        }
        std::string columns;
        {
            sqlite::TStatement info(h.db, "SELECT name FROM " + schema + ".pragma_table_xinfo(?1) WHERE hidden = 0");
            info.Bind(1, rebuilt.table);
            while (info.Step()) columns += (columns.empty() ? "" : ", ") + QuoteName(info.Text(0));
        }
        int keys = 0, triggers = 1;
        sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &keys);
        sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggers);
        const auto restore = [&] {
            sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_FKEY, keys, nullptr);
            sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, triggers, nullptr);
            sqlite3_exec(h.db, "PRAGMA legacy_alter_table = OFF", nullptr, nullptr, nullptr);
        };
        execOn(h, "SAVEPOINT mw_rebuild");
        try {
            sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
            sqlite3_db_config(h.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
            // Views and other tables name the table as before: the rename leaves them as they are.
            execOn(h, "PRAGMA legacy_alter_table = ON");
            lease.rc = stepFirst(h, lease.stmt, lease.typed->read);
            if (lease.rc != SQLITE_ROW && lease.rc != SQLITE_DONE) throw errorOf(h, lease.rc, lease.stmt);
            const std::string rebuiltName = schema + "." + QuoteName(std::string(kRebuiltTable));
            execOn(h, ("INSERT INTO " + rebuiltName + " (" + columns + ") SELECT " + columns + " FROM " + table).c_str());
            execOn(h, ("DROP TABLE " + table).c_str());
            execOn(h, ("ALTER TABLE " + rebuiltName + " RENAME TO " + QuoteName(rebuilt.table)).c_str());
            for (const std::string& definition : definitions) execOn(h, definition.c_str());
            if (rebuilt.kind == 'F') {
                sqlite::TStatement broken(h.db, "PRAGMA " + schema + ".foreign_key_check(" + QuoteName(rebuilt.table) + ")");
                if (broken.Step()) {
                    std::string parent = broken.Text(2), column;
                    const int id = sqlite3_column_int(broken.get(), 3);
                    sqlite::TStatement key(h.db, "SELECT \"to\" FROM pragma_foreign_key_list(?1, ?2) WHERE id = CAST(?3 AS INTEGER)");
                    key.Bind(1, rebuilt.table).Bind(2, rebuilt.schema).Bind(3, std::to_string(id));
                    int count = 0;
                    while (key.Step()) {
                        column = key.Text(0);
                        ++count;
                    }
                    if (count != 1) column.clear();
                    const std::string name = !rebuilt.constraint.empty() ? rebuilt.constraint : GeneratedConstraintName("FK", rebuilt.table, rebuilt.columns.empty() ? "" : rebuilt.columns.front(), parent);
                    throw ESqlError(texts::ForeignKeyConflict("ALTER TABLE", "FOREIGN KEY", name,
                                                              engine::databaseOf(h, rebuilt.schema), parent, column));
                }
            }
            execOn(h, "RELEASE mw_rebuild");
        } catch (...) {
            sqlite3_exec(h.db, "ROLLBACK TO mw_rebuild; RELEASE mw_rebuild", nullptr, nullptr, nullptr);
            restore();
            throw;
        }
        restore();
    }

    // An index's or trigger's text as SQLite keeps it, made in the schema given.
    static std::string inSchema(const std::string& sql, const std::string& schema)
    {
        if (schema == "main") return sql;
        for (const TToken& token : Tokenize(sql))
            if (IsWord(sql, token, "INDEX") || IsWord(sql, token, "TRIGGER")) {
                size_t at = token.pos + token.len;
                const std::string rest = sql.substr(at);
                return sql.substr(0, at) + " " + QuoteName(schema) + "." + rest.substr(rest.find_first_not_of(" \t\r\n"));
            }
        return sql;
    }

    // The declared types of a statement's "?" markers (marks: the batch parameter each takes)
    // and, in a procedure, of its variables.
    TParamTypes paramTypes(const std::vector<int32_t>& marks) const
    {
        TParamTypes types;
        for (size_t k = 0; k < marks.size(); ++k) {
            const int32_t p = marks[k];
            if (p < 0 || static_cast<size_t>(p) >= params_.size() || !TParamTypes::Numeric(params_[static_cast<size_t>(p)].Type()))
                continue;
            types.markers.resize(marks.size());
            types.markers[k] = params_[static_cast<size_t>(p)].Type();
        }
        types.liveVariables = liveVariables_;
        if (inProcedure())
            for (const TVariable& v : frames_.back().vars) {
                const TSqlType type = TypeOfDeclared(v.type);
                if (TParamTypes::Carried(type)) types.variables.emplace_back(v.name, type);
            }
        return types;
    }

    // Whether sql is a CREATE, DROP or ALTER (alter: an ALTER).
    static bool changesSchema(const std::string& sql, bool alter = false)
    {
        const auto tokens = Tokenize(sql);
        for (const TToken& token : tokens) {
            if (token.kind == TTokenKind::Semicolon) continue;
            if (alter) return IsWord(sql, token, "ALTER");
            return IsWord(sql, token, "CREATE") || IsWord(sql, token, "DROP") || IsWord(sql, token, "ALTER");
        }
        return false;
    }

    // A result column's value, carrying the type the typer gave the column.
    static TValue typedValueOf(const TLease& lease, int column)
    {
        TValue value = valueOf(lease, column).ToValue();
        if (lease.typed && column < static_cast<int>(lease.typed->columns.size()))
            value.SetType(lease.typed->columns[static_cast<size_t>(column)]);
        return value;
    }

    // A result column's value: exact types at their scale.
    static TValueView valueOf(const TLease& lease, int column)
    {
        if (lease.typed && column < static_cast<int>(lease.typed->columns.size())) {
            const TSqlType type = lease.typed->columns[static_cast<size_t>(column)];
            if (type.IsExact()) return exact::DecodeColumn(lease.stmt, column, type.scale);
        }
        const char* declared = sqlite3_column_decltype(lease.stmt, column);
        if (declared) {
            const TSqlType type = TypeOfDeclared(declared);
            if (type.IsExact()) return exact::DecodeColumn(lease.stmt, column, type.scale);
        }
        return columnView(lease.stmt, column);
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
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw errorOf(h, rc, stmt.get());
        return sqlite3_changes64(h.db);
    }

    void bind(THandle& h, sqlite3_stmt* stmt, const std::vector<int32_t>& marks)
    {
        const int count = sqlite3_bind_parameter_count(stmt);
        size_t anonymous = 0;
        for (int i = 1; i <= count; ++i) {
            const char* name = sqlite3_bind_parameter_name(stmt, i);
            if (!name) {
                if (anonymous < marks.size()) {
                    int32_t k = marks[anonymous];
                    if (k >= 0 && static_cast<size_t>(k) < params_.size()) bindValue(h, stmt, i, params_[static_cast<size_t>(k)]);
                }
                ++anonymous;
            } else if (name[0] == '@') {
                bindValue(h, stmt, i, variable(name).value);
            }
        }
    }

    TValue scalar(const TBatch& batch, const std::vector<TPiece>& pieces)
    {
        TArm arm(*session_.handle_, deadline_);
        TLease lease;
        start(lease, batch, pieces);
        if (lease.rc != SQLITE_ROW || sqlite3_column_count(lease.stmt) == 0) return TValue::Null();
        return typedValueOf(lease, 0);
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
            const bool exists = scalar(b, {"SELECT CASE WHEN EXISTS", n.expr, "THEN 1 ELSE 0 END"}).AsInteger() != 0;
            if (exists == n.flag) frames_.back().next = n.skip;
            return false;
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
        case TNodeKind::BeginTran: session_.beginNested(); return false;
        case TNodeKind::CommitTran: {
            TArm arm(*session_.handle_, deadline_);
            session_.CommitTrans();
            return false;
        }
        case TNodeKind::RollbackTran: session_.RollbackTrans(); return false;
        case TNodeKind::AlterTrigger: alterTriggers(b, n); return false;
        case TNodeKind::SetNoCount: session_.noCount_ = n.flag; return false;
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
            CheckDeclaredType(n.type);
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
        noteIdentities(b, n, *lease.handle);
        if (sqlite3_column_count(lease.stmt) > 0) {
            rowHandle_ = lease.handle;
            stmt_ = lease.stmt;
            stmtSql_ = std::move(lease.sql);
            typed_ = std::move(lease.typed);
            lease.stmt = nullptr;
            pendingRow_ = lease.rc == SQLITE_ROW;
            done_ = !pendingRow_;
            buildColumns();
            state_ = TState::Rowset;
            return true;
        }
        if (!n.dml || inProcedure() || session_.noCount_) return false;
        count_ = sqlite3_changes64(handle->db);
        state_ = TState::Count;
        return true;
    }

    // After a statement's first step (when an insert has done all its work): the identity
    // values it made become @@IDENTITY and, for an INSERT of the running scope itself,
    // SCOPE_IDENTITY().
    void noteIdentities(const TBatch& b, const TNode& n, THandle& h)
    {
        if (h.inserts.empty()) return;
        for (auto it = h.inserts.rbegin(); it != h.inserts.rend(); ++it) {
            if (hasIdentity(h, it->schema, it->table)) {
                session_.identity_ = it->rowid;
                break;
            }
        }
        if (n.dml && !frames_.empty()) {
            const std::string target = insertTarget(b, n);
            for (const THandle::TInsert& insert : h.inserts) {
                if (!target.empty() && vcl::SameText(insert.table, target) && hasIdentity(h, insert.schema, insert.table)) {
                    // SQLite's last row id leaves out what triggers inserted, as the scope does.
                    frames_.back().scopeIdentity = sqlite3_last_insert_rowid(h.db);
                    break;
                }
            }
        }
        h.inserts.clear();
    }

    // The table an INSERT or REPLACE statement writes to; "" for other statements.
    static std::string insertTarget(const TBatch& b, const TNode& n)
    {
        auto word = [&](uint32_t i, std::string_view w) { return i < n.range.last && IsWord(b.text, b.tokens[i], w); };
        auto op = [&](uint32_t i, std::string_view o) { return i < n.range.last && IsOp(b.text, b.tokens[i], o); };
        uint32_t i = n.range.first;
        int depth = 0;
        for (; i < n.range.last; ++i) {
            if (op(i, "(")) ++depth;
            else if (op(i, ")")) --depth;
            else if (depth == 0 && (word(i, "INSERT") || word(i, "REPLACE"))) break;
        }
        if (i >= n.range.last) return {};
        ++i;
        if (word(i, "OR")) i += 2;
        if (word(i, "INTO")) ++i;
        std::string table;
        while (i < n.range.last && IsName(b.tokens[i])) {
            table = NameOf(b.text, b.tokens[i]);
            uint32_t j = i + 1;
            if (!op(j, ".")) break;
            while (op(j, ".")) ++j;
            i = j;
        }
        return table;
    }

    void buildColumns()
    {
        sqlite3* db = rowHandle_->db;
        const int n = sqlite3_column_count(stmt_);
        columns_.resize(static_cast<size_t>(n));
        scales_.assign(static_cast<size_t>(n), -1);
        const bool typedColumns = typed_ && static_cast<int>(typed_->columns.size()) == n;
        for (int i = 0; i < n; ++i) {
            TColumn& c = columns_[static_cast<size_t>(i)];
            const char* name = sqlite3_column_name(stmt_, i);
            c.name = name ? name : "";
            // An expression with no alias has no name (SQLite's is its text, or the typer's).
            if (typed_ && static_cast<int>(typed_->unnamed.size()) == n && typed_->unnamed[static_cast<size_t>(i)]) c.name.clear();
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
            TSqlType type = TypeOfDeclared(c.declaredType);
            if (info.type == TSqlFieldType::ftUnknown && typedColumns) {
                // An expression: the type the typer gave it.
                type = typed_->columns[static_cast<size_t>(i)];
                info = infoOf(type);
            }
            if (type.IsExact()) scales_[static_cast<size_t>(i)] = type.scale;
            if (info.type == TSqlFieldType::ftInteger && pendingRow_ && sqlite3_column_type(stmt_, i) == SQLITE_INTEGER) {
                const int64_t v = sqlite3_column_int64(stmt_, i);
                if (v < INT32_MIN || v > INT32_MAX) info.type = TSqlFieldType::ftLargeint;
            }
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

    static TTypeInfo infoOf(TSqlType type)
    {
        TTypeInfo info;
        using F = TSqlFieldType;
        switch (type.kind) {
        case TSqlKind::Money: info = {F::ftCurrency, 0, 19, 4}; break;
        case TSqlKind::SmallMoney: info = {F::ftCurrency, 0, 10, 4}; break;
        case TSqlKind::Decimal: info = {F::ftBCD, 0, type.precision, type.scale}; break;
        case TSqlKind::Bit: info.type = F::ftBoolean; break;
        case TSqlKind::TinyInt: info.type = F::ftWord; break;
        case TSqlKind::SmallInt: info.type = F::ftSmallint; break;
        case TSqlKind::Int: info.type = F::ftInteger; break;
        case TSqlKind::BigInt: info.type = F::ftLargeint; break;
        case TSqlKind::Float: info.type = F::ftFloat; break;
        case TSqlKind::Text:
            info.type = type.IsUnicode() ? F::ftWideString : F::ftString;
            info.size = type.length > 0 ? type.length : 0;
            break;
        case TSqlKind::Date: info.type = F::ftDateTime; break;
        case TSqlKind::Blob:
            info.type = type.IsLong() ? F::ftBlob : type.IsFixed() ? F::ftBytes : F::ftVarBytes;
            info.size = type.length > 0 && !type.IsLong() ? type.length : 0;
            break;
        default: break;
        }
        return info;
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
        THandle& h = *session_.handle_;
        TArm arm(h, deadline_);
        // The statement reads the variables as they stand when each row is made (mw_var).
        struct TLive {
            TCursorImpl& cursor;
            THandle& h;
            TLive(TCursorImpl& c, THandle& handle) : cursor(c), h(handle)
            {
                cursor.liveVariables_ = true;
                h.variableOf = [&c = cursor](std::string_view name) -> const TValue* {
                    const TVariable* v = c.findVariable(name);
                    return v ? &v->value : nullptr;
                };
            }
            ~TLive()
            {
                cursor.liveVariables_ = false;
                h.variableOf = nullptr;
            }
        } live(*this, h);
        TLease lease;
        start(lease, b, pieces);
        // Every row assigns in turn, the next row made once it has.
        while (lease.stmt && lease.rc == SQLITE_ROW) {
            for (size_t k = 0; k < targets.size(); ++k)
                targets[k]->value = ConvertToType(typedValueOf(lease, static_cast<int>(k)), targets[k]->type);
            lease.rc = sqlite3_step(lease.stmt);
            if (lease.rc != SQLITE_ROW && lease.rc != SQLITE_DONE) throw errorOf(*lease.handle, lease.rc, lease.stmt);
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
        frame.tranCount = session_.TranCount();
        frame.noCount = session_.noCount_;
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
            else frame.vars[index].value = ConvertToType(a.value, decl.type, convert::TMode::Argument);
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
        session_.noCount_ = frame.noCount;
        if (const int now = session_.TranCount(); now != frame.tranCount)
            throw ESqlError(texts::TranCountMismatch(frame.tranCount, now));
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
        readBody(*proc);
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
        if (exists.Bind(1, proc->name).Step()) throw ESqlError(RefusalText(TRefusal::ObjectExists, {proc->name}));
        runInternal("INSERT INTO main.sysprocedures(name, definition) VALUES(?1, ?2)", {proc->name, proc->definition});
    }

    // Every statement of a body typed as it will run, when the procedure is made, so that one the
    // typer cannot read refuses the CREATE or ALTER. The tables and columns it names are looked up
    // when it runs: a name not found now passes, and the rest of its statement is still read for
    // its form.
    void readBody(const TProcedure& proc)
    {
        THandle& h = *session_.handle_;
        TArm arm(h, deadline_);
        TParamTypes types;
        auto declare = [&](const std::string& name, const std::string& declared) {
            const TSqlType type = TypeOfDeclared(declared);
            if (TParamTypes::Carried(type)) types.variables.emplace_back(name, type);
        };
        for (const TProcParamDecl& p : proc.params) declare(p.name, p.type);
        const TBatch& b = *proc.body;
        for (const TNode& n : b.nodes)
            if (n.kind == TNodeKind::Declare) declare(n.name, n.type);
        // A database a three-part name names may not be there yet either.
        const TSchemaResolver later = [this](const std::string& database, const std::string& reference) {
            try {
                return resolver()(database, reference);
            } catch (const ESqlError&) {
                return QuoteName(database);
            }
        };
        auto read = [&](const std::vector<TPiece>& pieces, bool live) {
            types.liveVariables = live;
            const std::string sql = Emit(b, pieces, later).sql;
            try {
                typed(h, sql, types);
            } catch (const ESqlUnresolvedName&) {
                ReadDeferringNames(h.db, sql, h.deadline, types);
            }
        };
        for (const TNode& n : b.nodes) {
            switch (n.kind) {
            case TNodeKind::Sql: read({n.range}, false); break;
            case TNodeKind::IfExists: read({"SELECT CASE WHEN EXISTS", n.expr, "THEN 1 ELSE 0 END"}, false); break;
            case TNodeKind::SetVariable:
            case TNodeKind::Return:
            case TNodeKind::Declare:
                if (!n.expr.Empty()) read({"SELECT", n.expr}, false);
                break;
            case TNodeKind::SelectAssign: {
                std::vector<TPiece> pieces{"SELECT"};
                for (size_t k = 0; k < n.assigns.size(); ++k) {
                    if (k > 0) pieces.emplace_back(",");
                    pieces.emplace_back(n.assigns[k].second);
                }
                pieces.emplace_back(n.tail);
                read(pieces, true);
                break;
            }
            case TNodeKind::Exec:
                for (const TExecArg& a : n.args) {
                    const TToken& first = b.tokens[a.value.first];
                    const bool single = a.value.last == a.value.first + 1;
                    if (!(single && (first.kind == TTokenKind::Variable || IsWord(b.text, first, "DEFAULT"))))
                        read({"SELECT", a.value}, false);
                }
                break;
            default: break;
            }
        }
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
            // Triggers made again are typed against the tables as they are now.
            if (n.flag) exact::RetypeDefinitions(h.db, schema);
            forgetTyped(h);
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
    std::shared_ptr<const TTypedStatement> typed_;
    std::vector<int> scales_;  // per column: the scale of an exact column, -1 for the others
    bool liveVariables_ = false;  // a SELECT @v = ... FROM is being typed and run
    // The first error that ended its statement only: the batch runs on and raises it at its end.
    std::optional<ESqlError> failed_;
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

namespace engine {

TCursor StartBatch(TSession& session, std::shared_ptr<const TBatch> batch, std::vector<TValue> params)
{
    auto impl = std::make_unique<TCursorImpl>(session);
    impl->StartBatch(std::move(batch), std::move(params));
    return TCursorImpl::Wrap(std::move(impl));
}

TCursor StartCall(TSession& session, const std::string& name, std::vector<TProcParam> params)
{
    auto impl = std::make_unique<TCursorImpl>(session);
    impl->StartCall(name, std::move(params));
    return TCursorImpl::Wrap(std::move(impl));
}

}  // namespace engine
}  // namespace sqlserver
