// The client half of the remote-data unit: the components with which client programs reach
// the server's data service. Every operation that reaches the server is exactly one remote
// call through the connection's TClientProxy, made and read on the caller's thread, which it
// blocks until the reply arrives (up to 3,600,000 ms).
//
// Threads: no component has a thread or a lock of its own; a connection and the components
// that use it are driven from one thread at a time.
//
// Errors: the components raise their own errors as vcl::Exception with English texts, and
// pass on the server's fault texts and the transport's texts unchanged.
//
// References: a query, stored procedure or batch holds a plain pointer to its connection, and
// a batch to the members it does not own; those objects must outlive the component or be
// detached from it first. A connection's proxy and a query's adapter are watched: freeing
// them clears the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataservice/RemoteData.h"
#include "platform/core/Classes.h"
#include "platform/db/ADODB.h"
#include "platform/db/DBClient.h"

class TClientProxy;
class TSQLAdapter;
class TBatchSQL;
struct TRemoteMethod;

namespace dataclient {
class TRemoteCall;
class TTempFile;
}

// ---- TClientConnection ------------------------------------------------------------------------

// The client's database connection. It never opens an ADO connection of its own: it holds the
// settings the server is to use for it, the token of a transaction the server keeps open for
// it, and the proxy through which every call goes. Its open flag is its own; the other
// components send their requests whether or not it is set.
class TClientConnection : public vcl::TADOConnection {
public:
    // Closed, token 0, empty settings, no proxy; LoginPrompt false.
    explicit TClientConnection(vcl::TComponent* owner = nullptr);
    // Sends nothing: a transaction the server holds for the token stays open there.
    ~TClientConnection() override;

    // The proxy is not owned. The setters raise "Operation is not allowed when the object is
    // open" while open, even for the same value.
    TClientProxy* Proxy() const { return proxy_; }
    void SetProxy(TClientProxy* proxy);
    // The server's transaction token; 0 when there is none.
    uint32_t Token() const { return token_; }
    // The SQL Server, login and database the server program is to use; an empty Server or
    // Database lets it use its own settings.
    const std::string& Server() const { return server_; }
    void SetServer(const std::string& value);
    const std::string& User() const { return user_; }
    void SetUser(const std::string& value);
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value);
    const std::string& Database() const { return database_; }
    void SetDatabase(const std::string& value);

    // The connection's own open flag.
    bool Connected() const override { return connected_; }
    // Opening sends "OpenConnection" (DoOpenConnection); when it raises, the error passes on
    // and the connection stays closed. Closing is local: nothing is sent, the token stays.
    void SetConnected(bool value) override;
    // One "OpenConnection" call: raises "Missing ClientProxy object" without a proxy, the
    // server's fault text, or the transport's text.
    virtual void DoOpenConnection();

    // Starts a server-side transaction and gives its token. Raises "Cannot start more
    // transactions on this session" while a token is held, then "Operation is not allowed
    // when the object is closed" while closed (nothing sent in either case); a fault leaves
    // the token 0.
    int BeginTrans();
    // End the transaction; the token becomes 0. Raise "No transaction is active" without a
    // token; they work on a closed connection; a fault leaves the token as it was, except one:
    // the server ends a transaction with the connection it was begun over, so "Missing
    // ConnectionPool" after the proxy's connection was made again (or the proxy changed)
    // since BeginTrans sets the token to 0 and raises
    // "与服务器的连接曾被中断,该事务已随之结束。". Every other request under the old token is
    // refused until then, so no part of the broken transaction runs outside one.
    void CommitTrans();
    void RollbackTrans();
    // Runs one statement on the server; true when its rows-affected count is not 0. Raises
    // "Operation is not allowed when the object is closed" while closed.
    bool Execute(const std::string& commandText);

protected:
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    void checkClosed() const;
    // "CommitTrans" or "RollbackTrans".
    void endTransaction(const TRemoteMethod& method);

    TClientProxy* proxy_ = nullptr;
    uint32_t token_ = 0;
    uint64_t tokenLink_ = 0;  // the proxy's connection the token's transaction was begun over
    std::string server_;
    std::string user_;
    std::string password_;
    std::string database_;
    bool connected_ = false;
};

// ---- TSQLAdapter ------------------------------------------------------------------------------

// The three templates with which the server applies a query's pending inserted, modified and
// deleted rows one by one (":field" for the current value, ":old_field" for the value read).
// The client sends each list's whole text unchanged.
class TSQLAdapter : public vcl::TComponent {
public:
    explicit TSQLAdapter(vcl::TComponent* owner = nullptr);

    // The adapter's own lists; the setters copy the given lines.
    vcl::TStringList& InsertCommand() { return insertCommand_; }
    const vcl::TStringList& InsertCommand() const { return insertCommand_; }
    void SetInsertCommand(const vcl::TStringList& lines) { insertCommand_.Assign(lines); }
    vcl::TStringList& UpdateCommand() { return updateCommand_; }
    const vcl::TStringList& UpdateCommand() const { return updateCommand_; }
    void SetUpdateCommand(const vcl::TStringList& lines) { updateCommand_.Assign(lines); }
    vcl::TStringList& DeleteCommand() { return deleteCommand_; }
    const vcl::TStringList& DeleteCommand() const { return deleteCommand_; }
    void SetDeleteCommand(const vcl::TStringList& lines) { deleteCommand_.Assign(lines); }

private:
    vcl::TStringList insertCommand_;
    vcl::TStringList updateCommand_;
    vcl::TStringList deleteCommand_;
};

// ---- TClientQuery -----------------------------------------------------------------------------

// One parameter kept across the load of a recordset.
struct TClientParam {
    std::string Name;
    vcl::TFieldType DataType = vcl::ftUnknown;
    vcl::TParameterDirection Direction = vcl::pdInput;
    int Size = 0;
    vcl::Variant Value;
};

// The client's query dataset. Its statement runs on the server: opening sends one "DataQuery"
// call and loads the answer into the query's own client-side, batch-optimistic recordset,
// where edits stay pending until UpdateBatch sends them. Parameters (types, directions, sizes
// and values) survive every open and load; only a change of the statement rebuilds them.
class TClientQuery : public vcl::TCustomADODataSet {
public:
    explicit TClientQuery(vcl::TComponent* owner = nullptr);
    ~TClientQuery() override;

    // The connection every call goes through; not owned, not watched.
    TClientConnection* Connection() const { return connection_; }
    void SetConnection(TClientConnection* connection) { connection_ = connection; }
    // The templates UpdateBatch sends; none lets the server write the rows itself.
    TSQLAdapter* Adapter() const { return adapter_; }
    void SetAdapter(TSQLAdapter* adapter);
    // The statement. Every change closes the query, makes the text its command text and
    // rebuilds Parameters from its ":name" markers (with empty values); while the query is
    // being read from a form (csLoading), a change only sets the command text.
    vcl::TSQLStrings& SQL() { return sql_; }
    const vcl::TSQLStrings& SQL() const { return sql_; }
    void SetSQL(const vcl::TStringList& lines) { sql_.Assign(lines); }
    // Ask for the result in ADO's XML form with every column marked writable.
    bool WriteUnknown = false;
    // Always ltBatchOptimistic; any other value raises "Invalid property value".
    void SetLockType(vcl::TADOLockType lockType);

    // Rows affected by the last ExecSQL or batch execution (0 at first).
    int RowsAffected() const { return rowsAffected_; }
    // What a batch keeps in its member: its kind, and whether the batch made and owns it.
    TBatchType BatchType() const { return batchType_; }
    bool BatchInternal() const { return batchInternal_; }

    // Opening: raises "Missing Connection property value" without a connection (BeforeOpen
    // does not run); otherwise runs BeforeOpen, sends "DataQuery", loads the first result set
    // and keeps the further ones for NextRecordset, then runs AfterOpen. On any failure the
    // query stays closed. Closing is local and drops the further result sets. Setting the
    // state the query is already in does nothing.
    void SetActive(bool value) override;
    // Loads a persisted recordset file (either form) into the query, keeping Parameters;
    // sends nothing. Raises "Missing Connection property value" without a connection and the
    // load's error for a file it cannot read (the query is then closed).
    void LoadFromFile(const std::string& fileName);
    // The next further result set of the last open, or null when none is left. The count is
    // never written; the query's own rows do not change. A result set that cannot be loaded
    // raises and stays first in line.
    vcl::RecordsetPtr NextRecordset(int& recordsAffected);
    // The rows with pending changes (an edit or insert in progress counts as one when nothing
    // is posted yet); 0 when closed.
    int GetChangeCount();

    // Sends the whole recordset with its pending changes in one "DataUpdate" call (the
    // argument has no effect), after posting an edit in progress. With an adapter the
    // changes are then committed locally; without one the query is reloaded from the copy
    // the server saved, on the same record number. Raises "Missing Connection property
    // value", "Cannot perform this operation on a closed dataset", the adapter's "Missing
    // property ... in the SQLAdapter object", "Missing ClientProxy object", the server's or
    // the transport's text. After a fault or a failed call the changes stay pending; when the
    // server has applied them but its answer cannot be loaded they are committed locally (or
    // the query is left closed when the failed load closed it) and the error is raised, so
    // they are never sent twice.
    void UpdateBatch(vcl::TAffectRecords affect = vcl::arAll);
    // Commits the pending changes into the local recordset; sends nothing.
    void InnerUpdateBatch();
    // Executes the statement with all its parameters in one "ExecSQL" call; gives the rows
    // affected and keeps them in RowsAffected. The dataset may be open or closed and does
    // not change.
    int ExecSQL();
    // Sends the given statement (no parameters) under "ExecSQL" and returns at once; its
    // outcome is never reported.
    void AsyncExecSQL(const std::string& sql);

    // Null keys give an unassigned value without searching.
    vcl::Variant Lookup(std::string_view keyFields, const vcl::Variant& keyValues,
                        std::string_view resultFields) override;
    bool SetConnectionFlag(int flag, bool value) override;
    // Provider support: no client-side transaction; the end of a provider's update pass
    // sends the changes (UpdateBatch) unless the batch made this query.
    void PSStartTransaction() override {}
    void PSEndTransaction(bool commit) override;
    void CheckInactive() override;

protected:
    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    // Silent while a recordset is being loaded: the open raises it after AfterOpen.
    void DoAfterScroll() override;
    void DoBeforeClose() override;
    void DoAfterClose() override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    friend class TBatchSQL;

    void queryChanged();
    void remoteOpen();
    // The further result sets of an opened statement: one per "subtable" of its table element,
    // cut from the reply at offset in order.
    void takeFurtherRecordsets(const vcl::TXMLNode& table, std::string_view reply, int64_t& offset);
    // The same pieces appended to pieces; a size that is no integer raises with the pieces
    // before it taken.
    static void cutFurtherRecordsets(const vcl::TXMLNode& table, std::string_view reply, int64_t& offset,
                                     std::vector<std::string>& pieces);
    // The open's own events once its load is done: AfterOpen, then AfterScroll when not empty.
    void afterRemoteOpen();
    // LoadFromFile for a batch member: without a connection of its own, the batch's stands in
    // for the time of the load.
    void loadMember(const std::string& fileName, TClientConnection& batchConnection);
    // Loads a file into the query keeping Parameters, without touching the loading flag;
    // when given, fileToDelete is deleted right after the load.
    void loadRecordset(const std::string& fileName, dataclient::TTempFile* fileToDelete = nullptr);
    // After the server applied this query's changes and the answer could not be taken in.
    void settleApplied() noexcept;
    void checkAdapter() const;
    void appendChangeSet(vcl::TXMLNode item, dataclient::TTempFile& file);

    vcl::TSQLStrings sql_;
    int32_t rowsAffected_ = 0;
    bool loading_ = false;
    bool batchInternal_ = false;
    TBatchType batchType_ = static_cast<TBatchType>(0);
    TClientConnection* connection_ = nullptr;
    TSQLAdapter* adapter_ = nullptr;
    std::vector<std::string> furtherRecordsets_;  // the next one to hand out first
};

// ---- TClientStoredProc ------------------------------------------------------------------------

// A stored procedure of the server's database. Only ExecProc and Open talk to the server;
// activating the dataset otherwise runs the base dataset's own opening, which sends nothing.
class TClientStoredProc : public vcl::TCustomADODataSet {
public:
    explicit TClientStoredProc(vcl::TComponent* owner = nullptr);

    // Not owned, not watched.
    TClientConnection* Connection() const { return connection_; }
    void SetConnection(TClientConnection* connection) { connection_ = connection; }
    // Sent as it is (empty included).
    std::string ProcedureName;

    // One "ExecProc" call; afterwards every parameter's Value holds, by position, the value
    // the server answered for it (a text; Null when the server sent none). Raises "Missing
    // Connection property value", "Missing ClientProxy object", the server's or the
    // transport's text; parameters before a missing answer element keep their new values.
    void ExecProc();
    // One "StoredProcOpen" call; afterwards the dataset is open on the procedure's result set
    // and Parameters are as before the call. Raises as ExecProc.
    void Open();

private:
    void buildRequest(dataclient::TRemoteCall& call);

    TClientConnection* connection_ = nullptr;
};

// ---- TBatchSQL --------------------------------------------------------------------------------

// Several TClientQuery members that travel to the server in one request: opened together
// ("DataQuery"), their changes applied together ("DataUpdate"), executed together
// ("ExecSQL"), or each by its own kind ("BatchExec"). The reply holds one element per member
// in member order, and each member takes the one at its own position.
class TBatchSQL : public vcl::TComponent {
public:
    explicit TBatchSQL(vcl::TComponent* owner = nullptr);
    // Frees the members the batch owns.
    ~TBatchSQL() override;

    // Not owned, not watched.
    TClientConnection* Connection() const { return connection_; }
    void SetConnection(TClientConnection* connection) { connection_ = connection; }

    // A new statement member of kind btExecute that the batch owns: no owner component, no
    // connection, CommandTimeout 0.
    void Add(const std::string& sql);
    // The caller's query as a member of the given kind (any value is stored); the batch does
    // not own it. Raises "The object already exists" for a member already present.
    void Add(TClientQuery* query, TBatchType batchType);
    // The query behind the client dataset's provider (found among the components of the
    // client dataset's owner), with the client dataset's pending changes moved into it.
    // Raises "The property Owner is null", "The property ProviderName is empty", "Can't
    // find Provider object", "The Provider propert DataSet is null", or as the next overload.
    void Add(vcl::TClientDataSet* clientDataSet, TBatchType batchType);
    // Moves the client dataset's pending changes into the query (ApplyUpdates, without the
    // query sending them), then adds the query; raises "The object already exists" after the
    // move when it is a member already.
    void Add(vcl::TClientDataSet* clientDataSet, TClientQuery* query, TBatchType batchType);
    // Remove a member (the first entry of that query / the entry at index; nothing happens
    // when there is none) and free it when the batch owns it.
    void Delete(TClientQuery* query);
    void Remove(int index);
    // Removes every member, freeing those the batch owns.
    void Clear();
    int GetCount() const { return static_cast<int>(members_.size()); }
    // Null for an index out of range.
    TClientQuery* GetItem(int index) const;

    // One "DataQuery" call that opens every member (whatever its kind) on its statement's
    // result set, keeping its further result sets; each member's BeforeOpen runs as its item
    // is built and its AfterOpen after its load. Raises "Missing Connection property value",
    // then "cannot perform this operation on an open dataset" for an open member; an empty
    // batch sends nothing.
    void Open();
    // One "DataUpdate" call: the batch's own statement members run as plain statements, the
    // others send their changes (with their adapters' templates when set) and are brought in
    // line as TClientQuery::UpdateBatch brings a query. An empty batch returns first; then
    // "Missing Connection property value", "cannot perform this operation on an closed
    // dataset" for a closed member the batch does not own, the adapter texts. When the
    // server applied the changes but a member's answer cannot be taken in, that member and
    // those after it have their changes committed locally and the error is raised.
    void Update();
    // One "ExecSQL" call; every member's RowsAffected is set. Raises "Missing connection",
    // then "cannot perform this operation on an open dataset"; an empty batch sends nothing.
    void ExecSQL();
    // One "BatchExec" call in which btOpen members are opened, btUpdate members have their
    // changes applied and btExecute members are executed. An empty batch returns first; then
    // "Missing Connection property value", the members' state and adapter texts, "Invalid
    // BatchType value" for another kind, all before anything is sent.
    void BatchExec();

private:
    // After the server applied the changes of members from index on and the answers could
    // not all be taken in.
    void settleFrom(size_t index, bool byBatchType) noexcept;

    TClientConnection* connection_ = nullptr;
    std::vector<TClientQuery*> members_;
};

namespace Webdb {
// Puts the unit's seven components on the palette page "RPC".
void Register();
}
