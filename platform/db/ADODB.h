// The component library's ADO unit over the recordset engine and the local SQL Server
// stand-in: the connection, the parameters of commands, and the ADO datasets (the dataset
// base the remote-data client's components derive from, the query, the plain dataset and the
// stored procedure).
//
// Threads: a connection, the datasets attached to it and the recordsets they hand out are
// used by one thread at a time (any thread); nothing is shared between connections.
//
// Errors: what the server answers (SQL errors, logins, time-outs, the optimistic-update
// conflict) is raised as EOleException with the server's message; dataset-layer failures
// (wrong state, unknown parameter) as EDatabaseError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/RecordsetDataSet.h"

namespace sqlserver {
class TSession;
}

namespace vcl {

enum TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum TCommandType { cmdUnknown, cmdText, cmdTable, cmdStoredProc, cmdFile, cmdTableDirect };

// Execute options, as bit masks (the library's set of TExecuteOption).
enum TExecuteOption : unsigned {
    eoAsyncExecute = 1,
    eoAsyncFetch = 2,
    eoAsyncFetchNonBlocking = 4,
    eoExecuteNoRecords = 8,
};
using TExecuteOptions = unsigned;

// Parameter attributes, as bit masks.
enum TParameterAttribute : unsigned { paSigned = 1, paNullable = 2, paLong = 4 };
using TParameterAttributes = unsigned;

// The message of an optimistic update that finds its row gone or changed.
inline constexpr const char* SRowNotLocated = "无法为更新定位行。一些值可能已在最后一次读取后已更改。";

class TADOConnection;
class TCustomADODataSet;

// ---- parameters ----------------------------------------------------------------------------

// One parameter of a command: a statement's ":name" marker or an argument of a stored
// procedure.
class TParameter {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    TParameterDirection Direction = pdInput;
    int Size = 0;
    uint8_t Precision = 0;
    uint8_t NumericScale = 0;
    TParameterAttributes Attributes = 0;

    // Null until a value is given; after a call, an output, input-output or return-value
    // parameter holds what the server gave back.
    const Variant& Value() const { return value_; }
    // Stores the value as it is (a text stays a text: the server converts it); a parameter
    // of unknown type takes the type of the value's kind.
    void SetValue(const Variant& value);
    void Assign(const TParameter& other) { *this = other; }

private:
    Variant value_ = Variant::Null();
};

// The ordered parameters of a command, owned by the list. Names are compared without regard
// to case.
class TParameters {
public:
    explicit TParameters(TCustomADODataSet* command = nullptr) : command_(command) {}
    TParameters(const TParameters&) = delete;
    TParameters& operator=(const TParameters&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // Raise EListError "List index out of bounds (<i>)".
    TParameter& operator[](int index) const;
    TParameter& Items(int index) const { return (*this)[index]; }
    // Appends a parameter (unknown type, input, Null value); the list owns it.
    TParameter* AddParameter();
    // Appends a parameter described in full; the list owns it.
    TParameter* CreateParameter(const std::string& name, TFieldType dataType, TParameterDirection direction,
                                int size, const Variant& value);
    void Delete(int index);
    void Clear() { items_.clear(); }
    // The first parameter of that name, or null.
    TParameter* FindParam(std::string_view name) const;
    // Raises EDatabaseError "Parameter '<name>' not found".
    TParameter& ParamByName(std::string_view name) const;
    // The value of the named parameter (ParamValues); raise as ParamByName does.
    Variant GetParamValue(std::string_view name) const { return ParamByName(name).Value(); }
    void SetParamValue(std::string_view name, const Variant& value) { ParamByName(name).SetValue(value); }
    Variant ParamValues(std::string_view name) const { return GetParamValue(name); }

    // The ":name" markers of a statement: a colon followed by a name (letters, digits, '_',
    // '$', '#', '@', non-ASCII characters) or by a quoted name; "::" stands for one colon;
    // nothing inside quoted texts counts. With doCreate the list is cleared and gets one input
    // parameter per distinct name, in order of first appearance; every marker of a name binds
    // to that one parameter. Gives the statement with "?" in place of each marker.
    std::string ParseSQL(std::string_view sql, bool doCreate);
    // For every parameter of source, the parameter of the same name here (if any) becomes a
    // copy of it.
    void AssignValues(const TParameters& source);
    // Makes this list a copy of other.
    void Assign(const TParameters& other);
    // Replaces the list with the parameters the stored procedure named by the command's
    // CommandText declares ("@RETURN_VALUE" first). Raises when the command has no
    // connection or the server knows no such procedure.
    void Refresh();

private:
    TCustomADODataSet* command_;
    std::vector<std::unique_ptr<TParameter>> items_;
};

// ---- the connection ------------------------------------------------------------------------

// A connection to the local server: one engine session, opened from an ADO connection
// string ("Provider=SQLOLEDB.1;Password=...;User ID=...;Initial Catalog=...;Data Source=...").
// The instance is $MW_SQL_ROOT or the default instance folder. Datasets attach to it through
// their Connection; closing the connection closes them (they stay attached), destroying it
// closes and detaches them.
class TADOConnection : public TComponent {
public:
    explicit TADOConnection(TComponent* owner = nullptr);
    // Closes the attached datasets and detaches them; an open transaction is rolled back.
    ~TADOConnection() override;

    // Raises EOleException "Operation is not allowed when the object is open." while
    // connected.
    const std::string& ConnectionString() const { return connectionString_; }
    void SetConnectionString(const std::string& value);
    // Seconds an opening may wait (15). The local server opens at once; kept for callers.
    int ConnectionTimeout() const { return connectionTimeout_; }
    void SetConnectionTimeout(int seconds) { connectionTimeout_ = seconds; }
    // Seconds a command run by Execute may take before it fails with "Query timeout
    // expired" (30; 0 for no limit).
    int CommandTimeout() const { return commandTimeout_; }
    void SetCommandTimeout(int seconds) { commandTimeout_ = seconds < 0 ? 0 : seconds; }
    // No login dialog exists on this platform: the connection string's login is used.
    bool LoginPrompt = true;
    // When false, the connection closes itself once its last open dataset closes (outside a
    // transaction); it opens again when a dataset or a command needs it.
    bool KeepConnection = true;

    // Virtual so that a connection class which holds no engine session of its own (the
    // remote-data client's) can stand in wherever a connection is opened or tested.
    virtual bool Connected() const { return session_ != nullptr; }
    // Opening logs in with the connection string; the server's errors ("用户 '<name>'
    // 登录失败。", the server-not-found text, an unknown database) raise EOleException and
    // leave the connection closed. Closing closes the attached datasets first; it raises
    // EOleException "Connection object cannot be explicitly closed while in a transaction."
    // while a transaction is open.
    virtual void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // Runs a command (text, a table name, a stored procedure's name or a persisted file) to
    // its end. Gives its first rowset with the further ones chained behind it (see
    // TCustomADODataSet::NextRecordset); null when it gives none or with eoExecuteNoRecords.
    // Opens the connection first when it is closed. The caller owns the recordset. An empty
    // command raises EOleException "Command text was not set for the command object.".
    RecordsetPtr Execute(const std::string& commandText, TCommandType commandType = cmdText,
                         TExecuteOptions executeOptions = 0);
    // Runs a command text to its end, dropping its rows; recordsAffected is the sum of the
    // counts of its INSERT, UPDATE and DELETE statements, -1 when it has none.
    void Execute(const std::string& commandText, int& recordsAffected,
                 TExecuteOptions executeOptions = eoExecuteNoRecords);

    // Starts a transaction and gives its nesting level (1). Raises EOleException when one is
    // open already. Opens the connection first when it is closed.
    int BeginTrans();
    // End one level of the transaction count, as COMMIT and ROLLBACK statements do: BEGIN TRAN
    // statements nest inside this transaction, and a ROLLBACK statement ends it. Raise
    // EOleException when no transaction is open.
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const;

    // The datasets whose Connection is this connection, in order of attachment.
    int DataSetCount() const { return static_cast<int>(dataSets_.size()); }
    TCustomADODataSet* DataSets(int index) const;

    // The engine session, opening the connection when it is closed. For the ADO classes.
    sqlserver::TSession& Session();

private:
    friend class TCustomADODataSet;
    void attach(TCustomADODataSet* dataSet);
    void detach(TCustomADODataSet* dataSet);
    // After a dataset closed: honours KeepConnection.
    void dataSetClosed(TCustomADODataSet* dataSet);

    std::string connectionString_;
    int connectionTimeout_ = 15;
    int commandTimeout_ = 30;
    std::unique_ptr<sqlserver::TSession> session_;
    std::vector<TCustomADODataSet*> dataSets_;
};

// ---- datasets ------------------------------------------------------------------------------

// The ADO dataset: a recordset-engine dataset whose rows come from running its command on its
// connection, or from a persisted file, or from a recordset handed over (SetRecordset).
//
// Changes: with ltBatchOptimistic, posted rows stay pending until UpdateBatch writes them;
// with ltOptimistic or ltPessimistic and a connection, every Post and Delete writes its row
// at once (a failure leaves the dataset in its edit state and the row as it was); without a
// connection they stay pending.
class TCustomADODataSet : public TRecordsetDataSet {
public:
    explicit TCustomADODataSet(TComponent* owner = nullptr);
    ~TCustomADODataSet() override;

    // The connection the command runs on. May change while the dataset is open: the rows
    // stay, and later writes go to the new connection (none: they stay pending).
    TADOConnection* Connection() const { return connection_; }
    void SetConnection(TADOConnection* connection);

    // ltReadOnly refuses edits ("Cannot modify a read-only dataset"). Set while closed.
    TADOLockType LockType() const { return lockType_; }
    void SetLockType(TADOLockType lockType);
    // With EnableBCD, numeric columns are BCD fields (FMT BCD beyond 18 digits or 4
    // decimals); without it, float fields.
    bool EnableBCD = true;
    // Seconds the dataset's commands may take (0 for no limit); "Query timeout expired".
    int CommandTimeout = 30;
    // The command: statement text (cmdText), table name (cmdTable, cmdTableDirect), stored
    // procedure name (cmdStoredProc) or persisted file (cmdFile).
    std::string CommandText;
    TCommandType CommandType = cmdText;
    // Whether the query classes derive Parameters from the statement's ":name" markers when
    // their statement changes. The markers of CommandText always bind by name when it runs.
    bool ParamCheck = true;
    // The master data source and the prepared flag of a query; kept for the query classes,
    // nothing here acts on them.
    TDataSource* DataSource = nullptr;
    bool Prepared = false;

    TParameters& Parameters() { return parameters_; }
    const TParameters& Parameters() const { return parameters_; }
    // The rows the last ExecSQL or ExecProc changed (-1 when its statements report none).
    int RowsAffected() const { return rowsAffected_; }

    // Persists the recordset (every row with its status and original values) into a file,
    // replacing it. Raises "Cannot perform this operation on a closed dataset" when closed.
    void SaveToFile(const std::string& fileName, TPersistFormat format = pfADTG);
    void SaveToStream(TStream& stream, TPersistFormat format = pfADTG);
    // The bytes SaveToFile writes, made once, for a caller that writes them itself.
    std::string SaveToBytes(TPersistFormat format = pfADTG);
    // Closes, loads a persisted recordset of either form and opens on it; the command
    // becomes the file. On failure the dataset stays closed and the error passes on.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);

    // Opens on a new cursor over the source's rows (changes show in both), with the given
    // lock type or the source's.
    void Clone(TCustomADODataSet* source, TADOLockType lockType = ltUnspecified);
    // Hands out the next further rowset of the command behind the recordset, each once, in
    // order; null when there is none (then and afterwards). Statements of a batch that only
    // change rows give no rowset of their own: recordsAffected is the sum of the counts of
    // those that ran between the previous rowset and this one (with the first null answer:
    // after the last rowset), -1 when there were none. Give the rowset to another dataset with
    // SetRecordset to read it; the caller shares it with that dataset.
    RecordsetPtr NextRecordset(int& recordsAffected);

    // Posts an edit in progress, then writes the pending rows. With a connection: every
    // pending insert, update and delete, in recordset order, with optimistic checks (the key
    // columns and the original values of the changed columns must still match, or
    // EOleException SRowNotLocated); all or nothing: inside the connection's transaction when
    // one is open (a savepoint undoes this call's statements on failure), else inside a
    // transaction of its own; identity values of inserted rows are read back; on success no
    // row is pending, on failure every row stays pending as it was. Without a connection the
    // rows are accepted locally.
    void UpdateBatch(TAffectRecords affect = arAll);
    // Cancels an edit in progress and undoes the pending rows.
    void CancelBatch(TAffectRecords affect = arAll);

    virtual bool SetConnectionFlag(int flag, bool value)
    {
        (void)flag;
        (void)value;
        return true;
    }

    bool CanModify() const override { return lockType_ != ltReadOnly && TRecordsetDataSet::CanModify(); }

    // Changes written between these go into one transaction of the connection: started here
    // when none is open (and then ended by PSEndTransaction: committed, or rolled back), or
    // the one already open, which its opener ends. Without a connection nothing happens.
    void PSStartTransaction() override;
    void PSEndTransaction(bool commit) override;

protected:
    // Runs the command on the connection and reads its rowsets; a command that gives no
    // rowset raises "CommandText does not return a result set". Without a connection (and
    // not cmdFile): "Missing Connection or ConnectionString".
    RecordsetPtr CreateRecordset() override;
    TFieldType FieldTypeOf(const TColumnInfo& column) const override;
    bool CheckRequiredOnPost() const override { return false; }
    void InternalPost() override;
    void InternalDelete() override;
    void InternalClose() override;
    void RowPosted(RowId row, bool inserted) override;

    // Runs the command to its end without reading rows (ExecSQL, ExecProc); output values of
    // a stored procedure are written back into Parameters. Gives and keeps RowsAffected.
    int ExecuteCommand();

private:
    friend class TADOConnection;
    friend class TParameters;
    void openLoaded();
    bool writesAtOnce() const;
    TADOConnection& requireConnection();

    TADOConnection* connection_ = nullptr;
    TADOLockType lockType_ = ltOptimistic;
    TParameters parameters_{this};
    int rowsAffected_ = -1;
    RowId postedRow_ = kNoRow;  // the row the running InternalPost wrote
    TADOConnection* transactionOf_ = nullptr;  // the connection whose transaction we began
};

class TADODataSet : public TCustomADODataSet {
public:
    explicit TADODataSet(TComponent* owner = nullptr) : TCustomADODataSet(owner) {}
};

// The lines of a query's statement: a list of texts that tells its query of every change.
class TSQLStrings {
public:
    int Count() const { return lines_.Count(); }
    const std::string& Strings(int index) const { return lines_.Strings(index); }
    const std::string& operator[](int index) const { return lines_[index]; }
    void SetString(int index, std::string text);
    int Add(std::string text);
    void Insert(int index, std::string text);
    void Delete(int index);
    void Clear();
    void Assign(const TStringList& lines);
    void AddStrings(const TStringList& lines);
    // Lines joined with CR LF after each line; setting splits on CR LF, LF or CR.
    std::string Text() const { return lines_.Text(); }
    void SetText(std::string_view text);
    // The handler told of every change (once per BeginUpdate/EndUpdate bracket); a query
    // class of its own sets it to follow its statement.
    void SetOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }
    // Raises EFOpenError when the file cannot be opened.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const { lines_.SaveToFile(fileName); }
    const TStringList& Lines() const { return lines_; }
    // Changes between BeginUpdate and the matching EndUpdate tell the query once, at the end.
    void BeginUpdate() { ++updating_; }
    void EndUpdate();

private:
    friend class TADOQuery;
    void changed();

    TStringList lines_;
    int updating_ = 0;
    bool pending_ = false;
    std::function<void()> onChange_;
};

// A query: its statement is the SQL lines. Every change of them closes the query, makes the
// text its CommandText and, with ParamCheck, rebuilds Parameters from the markers (keeping
// the values of parameters whose names stay).
class TADOQuery : public TCustomADODataSet {
public:
    explicit TADOQuery(TComponent* owner = nullptr);

    TSQLStrings& SQL() { return sql_; }
    const TSQLStrings& SQL() const { return sql_; }
    // Runs the statement to its end and gives the rows it changed (also kept in
    // RowsAffected); -1 when its statements report no count. Raises the server's error.
    int ExecSQL();

private:
    void sqlChanged();

    TSQLStrings sql_;
};

// A stored procedure of the connection's current database. Parameters go to the procedure by
// name (a name it does not declare binds by position); after ExecProc, or once Open has read
// the result set, output, input-output and return-value parameters hold what it gave back.
class TADOStoredProc : public TCustomADODataSet {
public:
    explicit TADOStoredProc(TComponent* owner = nullptr);

    // The CommandText.
    const std::string& ProcedureName() const { return CommandText; }
    void SetProcedureName(const std::string& name);
    // Calls the procedure to its end, dropping its rows. Raises the server's error.
    void ExecProc();
};

}  // namespace vcl
