// The server half of the remote-data service: the pooled SQL Server connections and the data
// service that answers the ten remote methods on the request adapter's worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataservice/RemoteData.h"
#include "platform/core/Classes.h"
#include "platform/core/SyncObjs.h"
#include "platform/core/ThreadTimer.h"
#include "platform/db/ADODB.h"

class TRequestAdapter;

// A pooled ADO connection. Its token (kept in Tag) is fixed when it is made; the pool keeps
// the tokens of its members distinct and not 0.
class TServerConnection : public vcl::TADOConnection {
public:
    explicit TServerConnection(vcl::TComponent* owner = nullptr);

    int32_t GetToken() const { return static_cast<int32_t>(Tag); }

private:
    friend class TConnectionPool;
    std::string server_;
    std::string user_;
    std::string password_;
    uint8_t state_ = 1;  // 1 idle, 0 busy
    uint32_t lastUse_ = 0;
    bool inUse_ = false;     // held by a running request right now
    bool orphaned_ = false;  // no longer a member; freed by the give-back of its holder
};

// The server's SQL Server connections, kept open across requests. A connection that a client
// transaction holds between requests is reserved under its token. Every operation may be
// called from any thread; the pool's one lock guards the list and the members' state.
class TConnectionPool : public vcl::TComponent {
public:
    static constexpr uint32_t TimerInterval = 180000;
    static constexpr uint32_t IdleLimit = 600000;

    explicit TConnectionPool(vcl::TComponent* owner = nullptr);
    // Frees every member as Clear does.
    ~TConnectionPool() override;

    // Defaults for requests that name no server (all three) or no database.
    std::string Server;
    std::string User;
    std::string Password;
    std::string Database;

    // Token 0: an idle member made for exactly this server, user and password, or a new one
    // (not opened). A non-zero token: the member reserved under it for that server (exact
    // comparison), or null — also when the token's member is idle (its transaction ended) or
    // another request is using it right now. The caller owns the connection until it gives it
    // back with Close or ends its use with Release.
    TServerConnection* GetConnection(int32_t token, const std::string& server, const std::string& user,
                                     const std::string& password);
    // Gives a connection back: an open member becomes idle and is reset with "use [master]"
    // (a member whose reset fails, and one that is not open, are freed); a connection that
    // is no longer a member is freed. Do not use the connection afterwards.
    void Close(TServerConnection* connection);
    // Ends a request's use of a connection it keeps reserved (a transaction goes on).
    void Release(TServerConnection* connection);
    // Frees every member that no request is using now; those in use are freed when their
    // holders give them back.
    void Clear();
    // Number of members, idle, busy and reserved alike (for display; read without the lock).
    int GetActiveConnections() const { return activeConnections_.load(); }

    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }

    // Frees the members idle for longer than IdleLimit. The pool's timer calls it every
    // TimerInterval milliseconds.
    void OnTimer(vcl::TComponent* sender);
    // The tick count the pool reads; replaceable so that idle times can be tested.
    std::function<uint32_t()> TickCount;

private:
    void removeAt(size_t index);
    int32_t newToken() const;
    // The member's position, or -1 when the connection is no longer a member.
    int memberIndex(const TServerConnection* connection) const;
    static void freeOrphan(TServerConnection* connection);

    vcl::TCriticalSection lock_;
    std::vector<std::unique_ptr<TServerConnection>> members_;
    std::atomic<int> activeConnections_{0};
    vcl::TThreadTimer timer_;
};

// The remote-data service: registers the ten methods with its adapter and answers each call
// on the worker thread that carries it. It keeps no state between calls; everything a call
// needs lives in the call, and only the pool is shared.
class TDataService : public vcl::TComponent {
public:
    explicit TDataService(vcl::TComponent* owner = nullptr);
    // Unregisters the ten methods from the adapter, so that it never calls a service that is
    // gone.
    ~TDataService() override;

    TRequestAdapter* Adapter() const { return adapter_; }
    // Moves the registration of the ten methods to another adapter.
    void SetAdapter(TRequestAdapter* adapter);
    TConnectionPool* ConnectionPool() const { return pool_; }
    void SetConnectionPool(TConnectionPool* pool) { pool_ = pool; }

    // The handler of the ten method names: dispatches by exact name; raises "无法处理该请求."
    // for any other. A request text that is not XML raises the parser's error.
    void OnRequest(const std::string& method, const std::string& request, std::string& reply);

    void DoOpenConnection(const std::string& request, std::string& reply);
    void DoBeginTrans(const std::string& request, std::string& reply);
    void DoCommitTrans(const std::string& request, std::string& reply);
    void DoRollbackTrans(const std::string& request, std::string& reply);
    void DoDataQuery(const std::string& request, std::string& reply);
    void DoDataUpdate(const std::string& request, std::string& reply);
    void DoExecSQL(const std::string& request, std::string& reply);
    void DoBatchExec(const std::string& request, std::string& reply);
    void DoExecProc(const std::string& request, std::string& reply);
    void DoStoredProcOpen(const std::string& request, std::string& reply);

protected:
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    TRequestAdapter* adapter_ = nullptr;
    TConnectionPool* pool_ = nullptr;
};
