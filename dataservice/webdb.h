// The server half of the remote-data service: the data service that answers the ten remote
// methods on the request adapter's worker threads, over the pooled SQL Server connections.
//
// The data service, unit by unit, and what each decides:
//   RemoteMethods.h    the one table of the methods: name, handler, priority, order key, request
//                      header form and reply layout; registration, dispatch, fault replies and
//                      the client components read it.
//   RemoteData.h       reading a request's header and order key, and the reply layouts.
//   RequestFrame.h     the frame every method runs around its work, the ends of transactions
//                      included: parsing, the header, the take of the pooled connection (by
//                      token, unless the method brings its own take), a tokenless call's own
//                      transaction, the reply in its method's layout, the common faults and the
//                      connection's give-back.
//   ConnectionPool.h   TConnectionPool: which transaction gets a database connection (members
//                      per address), when a member is reset or freed, and the waits, parked
//                      ends, later reservations and rollbacks it runs on its own threads.
//   webdb.h            (this) TDataService: the dispatch, which hands each handler its row, and
//                      the two takes of their own: a new transaction's member and the member an
//                      end of a transaction finishes, each deferred, holding no thread, while it
//                      waits.
//   DataMethods.h      the queries and updates; StatementMethods.cpp the statements and procedures.
// Which call runs when is the transport's to decide: transport/RequestAdapter.h.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dataservice/ConnectionPool.h"
#include "dataservice/RemoteData.h"
#include "platform/core/Classes.h"
#include "transport/PeerAddress.h"

class TRequestAdapter;
class TCustomTcpSocket;
namespace sqlserver {
class TLoginAsker;
}
class TDeferredReply;
struct TFrameSteps;
struct TRemoteMethod;

// The remote-data service: registers the ten methods of RemoteMethods (RemoteMethods.h) with
// its adapter, each with its priority and order key, and answers each call on the worker
// thread that carries it. It keeps no state between calls; everything a call needs lives in
// the call, and only the pool is shared.
//
// On its adapter it also listens for the end of client connections (a close listener, beside
// the adapter's OnClose, which stays the server program's): "BeginTrans" reserves a member for
// the connection it came over (past that connection's own bound it answers a fault and
// reserves nothing; past the pool's bounds its reply is deferred, so that it holds no worker,
// until the pool hands it a member or its command time-out has passed, unless that connection
// already has MaxWaitingReservations waiting: then it answers a fault at once); only that connection's calls reach the transaction by its token, and when
// that connection ends the transaction is rolled back (on the pool's rollback threads, not on
// the select loop) and its connection freed. "CommitTrans" and "RollbackTrans" are registered
// to run at once whatever the adapter's bound on running calls, since the calls waiting for a
// transaction's locks can only be freed by them. The calls of one transaction (those of one
// client connection under one token, known as they arrive by RequestOrderKey) start one at a
// time in the order the select loop read them, its end included: each waits in the adapter's
// pool, without a thread, until every earlier call of its transaction has ended. An end whose
// member is in use all the same (a call made in-process) is parked (TConnectionPool::Park)
// with its reply deferred, holding no thread, and runs when that request gives the member
// back: the ends of one transaction run one at a time, whatever their bodies.
//
// The logins a call's connections are checked for are asked by the site of its peer's address
// (sqlserver::TLoginAsker; TPeerAddress::Site): a call whose login failed is answered late,
// when the check said (sqlserver::TSqlInstance::CheckLogin), its reply deferred meanwhile so
// that it holds no worker and no running place.
//
// A program that admits its clients first (the server program's session handshake) sets an
// admission check: every data call that arrives through the adapter is then run only for a
// connection the check admits, and answered otherwise with the fault
// "连接未通过服务器验证,请求被拒绝！" in its method's reply layout.
class TDataService : public vcl::TComponent {
public:
    // Whether a client connection may use the data methods. Runs on the call's worker thread
    // under the adapter's lock (the channel lock, so the connection stays valid during the
    // check and whatever lock the check takes comes after it); it must not send through the
    // channel or wait for the select loop. The connection is null when it ended before its
    // call ran; calls made outside the adapter are not checked.
    using TAdmissionCheck = std::function<bool(TCustomTcpSocket* connection)>;

    explicit TDataService(vcl::TComponent* owner = nullptr);
    // Unregisters the ten methods and its close listener from the adapter, so that it never
    // calls a service that is gone.
    ~TDataService() override;

    TRequestAdapter* Adapter() const { return adapter_; }
    // Moves the registration of the ten methods, and the close listener, to another adapter.
    void SetAdapter(TRequestAdapter* adapter);
    TConnectionPool* ConnectionPool() const { return pool_.load(); }
    void SetConnectionPool(TConnectionPool* pool) { pool_.store(pool); }
    // Set it before the adapter's channel runs, or clear it once no call runs (empty: every
    // connection is admitted, as in the headless host).
    void SetAdmissionCheck(TAdmissionCheck check) { admissionCheck_ = std::move(check); }

    // A new transaction that waits for a pool member, and an end of a transaction parked behind
    // its member's holder, defer their replies: call this before the adapter is deleted (its
    // destruction frees the calls still deferred), so that no wait ending later completes a
    // reply through it. Those calls are answered no more.
    void EndDeferredReplies() { sink_->Detach(); }

    // The fault reply of one of the ten methods in its reply layout (RemoteMethods); nothing
    // for another name. (The reply to the first call of a connection the transport refused,
    // for one.)
    static std::optional<std::string> FaultFor(std::string_view method, std::string_view message);

    // A call of one of the ten methods by name (compared byte for byte), as the adapter's calls
    // are answered: refused in its layout when the admission check does not admit its
    // connection, else its handler's reply. Raises "无法处理该请求." for any other name; a
    // request text that is not XML raises the parser's error. (The adapter's calls reach their
    // method without looking the name up again.)
    void OnRequest(const std::string& method, const std::string& request, std::string& reply);

    // The handlers, each given its own row of RemoteMethods by the dispatch (serve).
    void DoOpenConnection(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoBeginTrans(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoCommitTrans(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoRollbackTrans(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoDataQuery(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoDataUpdate(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoExecSQL(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoBatchExec(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoExecProc(const TRemoteMethod& method, const std::string& request, std::string& reply);
    void DoStoredProcOpen(const TRemoteMethod& method, const std::string& request, std::string& reply);

protected:
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    // Answers a call of method: the admission check first, then its handler.
    void serve(const TRemoteMethod& method, const std::string& request, std::string& reply);
    // The close listener: the transactions a client connection reserved end with it.
    void ConnectionClosed(TCustomTcpSocket* socket);
    // The client connection of the running call, the key of its reservations (its record's
    // serial): None for a call made in-process, and with gone when the call came over a
    // connection that has ended.
    TConnectionOwner callerConnection(bool& gone);
    // The peer address of the running call's client connection; empty in-process or once it
    // has ended.
    TPeerAddress callerAddress();
    // Whether the client connection of the call adapter serves now is still open, with its
    // key and peer address; looked at under the channel lock, which is let go before it returns.
    static bool callerOpen(TRequestAdapter& adapter, TConnectionOwner& owner, TPeerAddress& address);
    // A member reserved for a new transaction of the running call's client connection, or
    // null with the fault's message when a bound refuses it, its wait runs out or that
    // connection has ended. Past the pool's bounds a call over the adapter is deferred instead
    // (null, no message): the rest of steps' frame runs when the pool hands a member over, and
    // its reply completes the call.
    TServerConnection* reserveForCaller(TConnectionPool& pool, const TRequestHeader& header, const TFrameSteps& steps,
                                        std::string& refusal);
    // The order key the running call arrived under over the adapter; none in-process.
    std::optional<uint64_t> arrivedUnder() const;
    // Runs the request frame for a call of this service.
    std::string runFrame(const std::string& request, TFrameSteps& steps);
    // Raises the transport's "reply too large" text for a reply body the adapter cannot carry,
    // so the method answers a fault in its own layout instead.
    void checkReplySize(size_t bytes) const;
    // Whether the admission check admits the connection of the running call.
    bool admitted() const;
    // "CommitTrans" or "RollbackTrans", which end their transaction's member by end.
    void endTransaction(const TRemoteMethod& method, const std::string& request, std::string& reply,
                        void (*end)(TServerConnection& member));
    // The member of the transaction a call ends, reserved under its token by the running
    // call's client connection; null with the fault's message for token 0 or a token that
    // names none. Over the adapter, while a request of the transaction still uses the member,
    // the call is deferred instead (null, no message): it is parked, holding no thread, and
    // the rest of steps' frame runs when that request gives the member back.
    TServerConnection* takeTransactionMember(TConnectionPool& pool, const TRequestHeader& header,
                                             const TFrameSteps& steps, std::string& refusal);

    // Completes every deferred reply of this service's calls on one adapter. The service lets
    // go of it (Detach) when it leaves that adapter, so that a reply completed late never
    // reaches an adapter that is gone or the wrong one; its lock is held through the adapter's
    // Complete (its place in the lock order: transport/LockOrder.h).
    struct TReplySink {
        std::mutex lock;
        TRequestAdapter* adapter = nullptr;
        void Complete(const TDeferredReply& handle, std::string body);
        void Detach();
    };

    // Completes a deferred reply through sink now, or, when a login check asker asked for
    // failed, at the time it gave (sqlserver::TLoginAsker::AnswerAt; TLateReplies).
    static void completeWhenDue(const std::shared_ptr<TReplySink>& sink, const TDeferredReply& handle,
                                std::string body, const sqlserver::TLoginAsker& asker);

    TRequestAdapter* adapter_ = nullptr;
    std::shared_ptr<TReplySink> sink_ = std::make_shared<TReplySink>();
    // Read by the workers and, for the close listener, by the select loop.
    std::atomic<TConnectionPool*> pool_{nullptr};
    TAdmissionCheck admissionCheck_;  // set before the calls run
};
