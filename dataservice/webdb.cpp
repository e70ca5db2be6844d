#include "dataservice/webdb.h"

#include <optional>

#include "dataservice/LateReplies.h"
#include "dataservice/RemoteMethods.h"
#include "dataservice/RequestFrame.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "platform/sqlserver/SqlInstance.h"
#include "transport/TcpChannel.h"

namespace {

const char* const TextCannotHandle = "无法处理该请求.";
const char* const TextNotAdmitted = "连接未通过服务器验证,请求被拒绝！";
const char* const TextInvalidToken = "无效的访问令牌";
const char* const TextTooManyTransactions = "本连接进行中的事务已达上限,请先结束已开始的事务。";
const char* const TextTooManyWaitingTransactions = "本连接等待数据库连接的事务已达上限,请稍后再试。";
const char* const ResultText = "<result/>";

// The steps of a deferred call's rest (FinishTakenLater), which runs on the pool's thread once
// a member is handed over: nothing in it may reach the service or the call's own frame.
TFrameSteps restOfFrame(const TFrameSteps& steps)
{
    TFrameSteps rest = steps;
    rest.take = nullptr;
    rest.caller = nullptr;
    rest.callerAddress = nullptr;
    return rest;
}

}  // namespace

// ---- TDataService -------------------------------------------------------------------------

TDataService::TDataService(vcl::TComponent* owner) : vcl::TComponent(owner) {}

TDataService::~TDataService() { SetAdapter(nullptr); }

void TDataService::SetAdapter(TRequestAdapter* adapter)
{
    if (adapter == adapter_) return;
    const TConnectionCloseEvent listener(this, &TDataService::ConnectionClosed);
    if (adapter_) {
        for (const TRemoteMethod& method : RemoteMethods) adapter_->UnregisterMethod(std::string(method.name));
        adapter_->RemoveCloseListener(listener);
        RemoveFreeNotification(adapter_);
    }
    // Replies still deferred on the adapter left are not completed: that adapter may go.
    sink_->Detach();
    sink_ = std::make_shared<TReplySink>();
    sink_->adapter = adapter;
    if (adapter) {
        for (const TRemoteMethod& method : RemoteMethods) {
            // Each call reaches its method's record at once: the adapter has found it by name.
            TRequestEvent handler([this, &method](const std::string&, const std::string& request, std::string& reply) {
                serve(method, request, reply);
            });
            adapter->RegisterMethod(std::string(method.name), std::move(handler), method.priority, method.order);
        }
        adapter->AddCloseListener(listener);
        FreeNotification(adapter);
    }
    adapter_ = adapter;
}

void TDataService::ConnectionClosed(TCustomTcpSocket* socket)
{
    // On the select loop under the channel lock: the pool only notes the owner, never waiting
    // for its own lock (a member's reset may hold it), and ends its transactions later.
    if (TConnectionPool* pool = pool_; pool && socket->Record) pool->OwnerClosed(TConnectionOwner{socket->Record->serial});
}

TConnectionOwner TDataService::callerConnection(bool& gone)
{
    gone = false;
    TRequestAdapter* adapter = adapter_;
    if (!adapter || !adapter->IsServingCall()) return TConnectionOwner::None;
    // The call's record names its connection also once it has ended; an ended one's
    // reservations went with it (OwnerClosed), and no later connection takes its serial.
    gone = !adapter->GetCurrentSocket();
    return gone ? TConnectionOwner::None : TConnectionOwner{adapter->CallSerial()};
}

TServerConnection* TDataService::reserveForCaller(TConnectionPool& pool, const TRequestHeader& header,
                                                  const TFrameSteps& steps, std::string& refusal)
{
    // Past the pool's bounds a new transaction waits for a member, up to its command time-out,
    // as a request without a token does; only its own connection's bound refuses it at once.
    // A call over the adapter waits without its worker: its reply is deferred.
    const uint32_t waitMs = CommandWait(pool, header.commandTimeout);
    TConnectionPool::TReservationWait wait(pool, waitMs);
    TRequestAdapter* adapter = adapter_;
    const bool inProcess = !adapter || !adapter->IsServingCall();
    for (;;) {
        TConnectionPool::TRefusal why = TConnectionPool::TRefusal::None;
        TServerConnection* connection = nullptr;
        if (inProcess) {
            connection =
                pool.Reserve(header.server, header.user, header.password, TConnectionOwner::None, why, {}, &wait);
        } else {
            // The pool is asked after the channel lock is let go (a member's reset may hold the
            // pool's lock), and the connection looked at again afterwards: a close that came in
            // between may have been applied before the reservation, which it then missed.
            TConnectionOwner owner = TConnectionOwner::None;
            TPeerAddress address;
            if (!callerOpen(*adapter, owner, address)) {
                refusal = TextMissingPool;  // its connection ended: nobody would end the transaction
                return nullptr;
            }
            connection = pool.Reserve(header.server, header.user, header.password, owner, why, address, &wait);
            TConnectionOwner ownerAfter = TConnectionOwner::None;
            TPeerAddress addressAfter;
            if (connection) {
                if (!callerOpen(*adapter, ownerAfter, addressAfter)) {
                    pool.Close(connection);
                    refusal = TextMissingPool;
                    return nullptr;
                }
                return connection;
            }
            if (why != TConnectionPool::TRefusal::OwnerFull && !pool.MayWaitFor(owner)) {
                // What waits costs memory: one client connection leaves only so many waiting.
                refusal = TextTooManyWaitingTransactions;
                return nullptr;
            }
            if (why != TConnectionPool::TRefusal::OwnerFull) {
                if (const TDeferredReply reply = adapter->Defer()) {
                    // The rest of the frame runs on the pool's thread once a member is handed
                    // over; nothing in it needs this service.
                    const bool listed = pool.ReserveLater(
                        header.server, header.user, header.password, owner, address, waitMs,
                        [sink = sink_, reply, pool = &pool, header, rest = restOfFrame(steps),
                         site = address.Site().Text()](TServerConnection* member, bool timedOut) {
                            if (!member) {
                                sink->Complete(reply, FaultReply(rest.method.layout,
                                                                 timedOut ? TextPoolWaitExpired : TextMissingPool));
                                return;
                            }
                            // Its login is checked here, for the call's site as on its worker.
                            sqlserver::TLoginAsker asker(site);
                            std::string body = FinishTakenLater(*pool, header, member, rest);
                            completeWhenDue(sink, reply, std::move(body), asker);
                        });
                    if (!listed)
                        sink_->Complete(reply, FaultReply(steps.method.layout, TextTooManyWaitingTransactions));
                    else if (!callerOpen(*adapter, ownerAfter, addressAfter))
                        pool.OwnerClosed(owner);  // ends the wait just listed
                    return nullptr;  // no message: deferred
                }
            }
        }
        if (connection) return connection;
        if (why == TConnectionPool::TRefusal::OwnerFull) {
            refusal = TextTooManyTransactions;
            return nullptr;
        }
        if (!wait.Wait()) {
            refusal = TextPoolWaitExpired;
            return nullptr;
        }
    }
}

void TDataService::TReplySink::Complete(const TDeferredReply& handle, std::string body)
{
    std::lock_guard guard(lock);
    if (adapter) adapter->Complete(handle, std::move(body));
}

void TDataService::TReplySink::Detach()
{
    std::lock_guard guard(lock);  // a reply being completed goes first
    adapter = nullptr;
}

bool TDataService::callerOpen(TRequestAdapter& adapter, TConnectionOwner& owner, TPeerAddress& address)
{
    // The channel locked is the one unlocked, even if the adapter leaves it meanwhile.
    TServerChannel* channel = adapter.Channel();
    if (!channel) return false;
    std::lock_guard guard(channel->CriticalSection());
    TCustomTcpSocket* socket = adapter.GetCurrentSocket();
    if (!socket) return false;
    owner = TConnectionOwner{adapter.CallSerial()};
    address = socket->PeerAddress();
    return true;
}

TPeerAddress TDataService::callerAddress()
{
    TRequestAdapter* adapter = adapter_;
    if (!adapter || !adapter->IsServingCall()) return {};
    // The channel locked is the one unlocked, even if the adapter leaves it meanwhile.
    TServerChannel* channel = adapter->Channel();
    if (!channel) return {};
    std::lock_guard guard(channel->CriticalSection());
    TCustomTcpSocket* socket = adapter->GetCurrentSocket();
    return socket ? socket->PeerAddress() : TPeerAddress();
}

std::optional<uint64_t> TDataService::arrivedUnder() const
{
    TRequestAdapter* adapter = adapter_;
    if (!adapter || !adapter->IsServingCall()) return std::nullopt;
    return adapter->CallOrderKey();
}

std::string TDataService::runFrame(const std::string& request, TFrameSteps& steps)
{
    steps.caller = [this](bool& gone) { return callerConnection(gone); };
    steps.callerAddress = [this] { return callerAddress(); };
    steps.arrivedUnder = arrivedUnder();
    steps.replyBound = [this](size_t bytes) { checkReplySize(bytes); };
    return RunRequestFrame(pool_, request, steps);
}

void TDataService::checkReplySize(size_t bytes) const
{
    // Room for the reply's call header, which the adapter counts too.
    constexpr size_t headRoom = 1024;
    const size_t limit = adapter_ ? adapter_->MaxReplySize() : TRequestAdapter::DefaultMaxReplySize;
    if (bytes + headRoom > limit) throw vcl::Exception(TextReplyTooLarge);
}

void TDataService::Notification(vcl::TComponent* component, vcl::TOperation operation)
{
    vcl::TComponent::Notification(component, operation);
    if (operation != vcl::TOperation::opRemove) return;
    if (component == adapter_) {
        sink_->Detach();
        adapter_ = nullptr;
    }
    if (component == pool_) pool_ = nullptr;
}

bool TDataService::admitted() const
{
    TRequestAdapter* adapter = adapter_;
    if (!admissionCheck_ || !adapter || !adapter->IsServingCall()) return true;
    // The channel locked is the one unlocked, even if the adapter leaves it meanwhile.
    TServerChannel* channel = adapter->Channel();
    if (!channel) return admissionCheck_(nullptr);
    std::lock_guard guard(channel->CriticalSection());
    return admissionCheck_(adapter->GetCurrentSocket());
}

std::optional<std::string> TDataService::FaultFor(std::string_view method, std::string_view message)
{
    const TRemoteMethod* found = FindRemoteMethod(method);
    if (!found) return std::nullopt;
    return FaultReply(found->layout, message);
}

void TDataService::OnRequest(const std::string& method, const std::string& request, std::string& reply)
{
    const TRemoteMethod* found = FindRemoteMethod(method);
    if (!found) throw vcl::Exception(TextCannotHandle);
    serve(*found, request, reply);
}

void TDataService::serve(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    if (!admitted()) {
        reply = FaultReply(method.layout, TextNotAdmitted);
        return;
    }
    // The logins the call's connections are checked for are asked by its peer's site: a failed
    // login is answered late, without its worker.
    TRequestAdapter* adapter = adapter_;
    const bool serving = adapter && adapter->IsServingCall();
    const TPeerAddress address = serving ? adapter->CallAddress() : TPeerAddress();
    std::optional<sqlserver::TLoginAsker> asker;
    if (serving) asker.emplace(std::function<std::string()>([&address] { return address.Site().Text(); }));
    (this->*method.handler)(method, request, reply);
    if (!asker || reply.empty() || !(asker->AnswerAt() > std::chrono::steady_clock::now())) return;
    if (const TDeferredReply handle = adapter->Defer()) {
        completeWhenDue(sink_, handle, std::move(reply), *asker);
        reply.clear();
    }
}

void TDataService::completeWhenDue(const std::shared_ptr<TReplySink>& sink, const TDeferredReply& handle,
                                   std::string body, const sqlserver::TLoginAsker& asker)
{
    const std::optional<std::chrono::steady_clock::time_point> at = asker.AnswerAt();
    if (!at || *at <= std::chrono::steady_clock::now()) {
        sink->Complete(handle, std::move(body));
        return;
    }
    TLateReplies::Process().At(*at, [sink, handle, body = std::move(body)]() mutable { sink->Complete(handle, std::move(body)); });
}

// ---- Connection and transaction methods ---------------------------------------------------

void TDataService::DoOpenConnection(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    TFrameSteps steps(method);
    steps.closeWhenUseFails = true;
    steps.work = [](TCallContext&) { return TWorkResult{ResultText}; };
    reply = runFrame(request, steps);
}

void TDataService::DoBeginTrans(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    TFrameSteps steps(method);
    steps.afterSuccess = TGiveBack::KeepReserved;
    steps.take = [this, &steps](TConnectionPool& pool, const TRequestHeader& header, std::string& refusal) {
        // A token that names a transaction already begun reaches its member as any call does.
        if (header.token != 0) return TakeByToken(pool, header, steps, refusal);
        return reserveForCaller(pool, header, steps, refusal);
    };
    steps.work = [](TCallContext& call) {
        call.connection->BeginTrans();
        return TWorkResult{"<result token='" + std::to_string(call.connection->GetToken()) + "'/>"};
    };
    reply = runFrame(request, steps);
}

void TDataService::DoCommitTrans(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    endTransaction(method, request, reply, [](TServerConnection& member) { member.CommitTrans(); });
}

void TDataService::DoRollbackTrans(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    endTransaction(method, request, reply, [](TServerConnection& member) { member.RollbackTrans(); });
}

// The header in the ends' form, no open, no "use". A failed end gives the member back still
// reserved (by its token), so that the client may try again; a successful one ends the
// reservation.
void TDataService::endTransaction(const TRemoteMethod& method, const std::string& request, std::string& reply,
                                  void (*end)(TServerConnection& member))
{
    TFrameSteps steps(method);
    steps.prepareConnection = false;
    steps.afterSuccess = TGiveBack::EndReservation;
    steps.take = [this, &steps](TConnectionPool& pool, const TRequestHeader& header, std::string& refusal) {
        return takeTransactionMember(pool, header, steps, refusal);
    };
    steps.work = [end](TCallContext& call) {
        end(*call.connection);
        return TWorkResult{ResultText};
    };
    reply = runFrame(request, steps);
}

TServerConnection* TDataService::takeTransactionMember(TConnectionPool& pool, const TRequestHeader& header,
                                                       const TFrameSteps& steps, std::string& refusal)
{
    if (header.token == 0) {
        refusal = TextInvalidToken;
        return nullptr;
    }
    // Only the client connection that began the transaction ends it.
    bool gone = false;
    TConnectionOwner owner = callerConnection(gone);
    if (gone) {
        refusal = TextMissingPool;
        return nullptr;
    }
    bool timedOut = false;
    TRequestAdapter* adapter = adapter_;
    if (!adapter || !adapter->IsServingCall()) {
        // In-process: waits for a request of the same transaction that is still running.
        TServerConnection* connection = pool.GetConnection(header.token, header.server, {}, {},
                                                           TConnectionPool::MemberCommandTimeout, timedOut, owner);
        if (!connection) refusal = timedOut ? TimeoutText(header.token, 1) : TextMissingPool;  // the running request's
        return connection;
    }
    // Never behind the adapter's bound, and never holding a thread while a request of the same
    // transaction still runs (an AsyncExecSQL just before, say): then it is parked, and runs
    // when that request gives the member back.
    TServerConnection* connection = pool.GetConnection(header.token, header.server, {}, {}, 0, timedOut, owner);
    if (connection) return connection;
    const TDeferredReply handle = adapter->Defer();
    // Answered through the service's sink, as a waiting new transaction is: decided later (at
    // a give-back, or as the pool is cleared), it must not reach an adapter that has gone.
    auto done = [sink = sink_, handle, pool = &pool, header, rest = restOfFrame(steps)](TServerConnection* member) {
        sink->Complete(handle, member ? FinishTakenLater(*pool, header, member, rest)
                                      : FaultReply(rest.method.layout, TextMissingPool));
    };
    switch (pool.Park(header.token, header.server, owner, connection, done)) {
    case TConnectionPool::TParking::Parked:
        break;  // answered by Complete
    case TConnectionPool::TParking::Taken:
        done(connection);
        break;
    case TConnectionPool::TParking::Gone:
        done(nullptr);
        break;
    }
    return nullptr;  // deferred
}
