#include "dataservice/webdb.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "dataservice/RequestFrame.h"
#include "platform/core/Windows.h"
#include "transport/TcpChannel.h"

namespace {

const char* const TextCannotHandle = "无法处理该请求.";
const char* const TextNotAdmitted = "连接未通过服务器验证,请求被拒绝！";
const char* const TextInvalidToken = "无效的访问令牌";
const char* const TextMissingPool = "Missing ConnectionPool";
const char* const ResultText = "<result/>";

}  // namespace

// ---- TServerConnection --------------------------------------------------------------------

TServerConnection::TServerConnection(vcl::TComponent* owner) : vcl::TADOConnection(owner)
{
    Tag = static_cast<int32_t>(win::GetTickCount());
    LoginPrompt = false;
}

void TServerConnection::Drop() noexcept
{
    try {
        if (InTransaction()) RollbackTrans();
    } catch (...) {
    }
    try {
        Close();
    } catch (...) {
    }
    // Still open (the rollback failed, so the close refused): the give-back frees it, which
    // ends the session whatever it holds.
    if (Connected()) dropped_ = true;
}

// ---- TConnectionPool ----------------------------------------------------------------------

TConnectionPool::TConnectionPool(vcl::TComponent* owner) : vcl::TComponent(owner), TickCount(&win::GetTickCount)
{
    timer_.OnTimer = [this] { OnTimer(this); };
    timer_.SetInterval(TimerInterval);
    timer_.SetEnabled(true);
}

TConnectionPool::~TConnectionPool()
{
    timer_.SetEnabled(false);
    Clear();
}

int32_t TConnectionPool::newToken() const
{
    // Tokens are tick counts; two members made in one tick, or a tick count of 0, would make a
    // token that names no member or two: move on until it is unique and not 0.
    int32_t token = static_cast<int32_t>(TickCount());
    auto taken = [&](int32_t t) {
        return t == 0 || std::any_of(members_.begin(), members_.end(),
                                     [t](const auto& m) { return m->GetToken() == t; });
    };
    while (taken(token)) token = static_cast<int32_t>(static_cast<uint32_t>(token) + 1);
    return token;
}

TServerConnection* TConnectionPool::findReserved(int32_t token, const std::string& server) const
{
    for (const auto& m : members_)
        if (m->GetToken() == token && m->server_ == server) return m.get();
    return nullptr;
}

TServerConnection* TConnectionPool::GetConnection(int32_t token, const std::string& server, const std::string& user,
                                                  const std::string& password)
{
    bool timedOut = false;
    return GetConnection(token, server, user, password, 0, timedOut);
}

TServerConnection* TConnectionPool::GetConnection(int32_t token, const std::string& server, const std::string& user,
                                                  const std::string& password, uint32_t waitMs, bool& timedOut)
{
    timedOut = false;
    std::unique_lock guard(lock_);
    // The wait of the request that takes a member is remembered, so that a request that has
    // no command time-out of its own (the end of a transaction) waits as long as that one.
    auto handOut = [&](TServerConnection* m) {
        m->inUse_ = true;
        m->lastUse_ = TickCount();
        if (waitMs != 0 && waitMs != MemberCommandTimeout) m->commandWait_ = waitMs;
        return m;
    };
    if (token != 0) {
        // Only a reserved member between the requests of its transaction is handed out: not an
        // idle one (its transaction ended). One that another request of the transaction is
        // using is waited for; it may end, or be given back or freed, meanwhile.
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> deadline;
        for (;;) {
            TServerConnection* m = findReserved(token, server);
            if (!m || m->state_ != 0 || m->ownerGone_) return nullptr;
            if (!m->inUse_) return handOut(m);
            if (waitMs == 0) return nullptr;
            if (!deadline) {
                const uint32_t limit = waitMs == MemberCommandTimeout ? m->commandWait_ : waitMs;
                deadline = limit == WaitForever ? Clock::time_point::max()
                                                : Clock::now() + std::chrono::milliseconds(limit);
            }
            if (*deadline == Clock::time_point::max()) {
                changed_.wait(guard);
            } else if (changed_.wait_until(guard, *deadline) == std::cv_status::timeout) {
                m = findReserved(token, server);
                if (m && m->state_ == 0 && !m->inUse_ && !m->ownerGone_) continue;
                timedOut = m && m->state_ == 0 && m->inUse_;
                return nullptr;
            }
        }
    }
    for (auto& m : members_) {
        if (m->state_ == 1 && m->server_ == server && m->user_ == user && m->password_ == password) {
            m->state_ = 0;
            return handOut(m.get());
        }
    }
    auto connection = std::make_unique<TServerConnection>();
    connection->Tag = newToken();
    connection->server_ = server;
    connection->user_ = user;
    connection->password_ = password;
    connection->state_ = 0;
    members_.push_back(std::move(connection));
    activeConnections_.store(static_cast<int>(members_.size()));
    return handOut(members_.back().get());
}

std::unique_ptr<TServerConnection> TConnectionPool::unlinkAt(size_t index)
{
    std::unique_ptr<TServerConnection> member = std::move(members_[index]);
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(index));
    activeConnections_.store(static_cast<int>(members_.size()));
    changed_.notify_all();
    return member;
}

void TConnectionPool::removeAt(size_t index)
{
    std::unique_ptr<TServerConnection> member = unlinkAt(index);
    try {
        member.reset();  // a transaction still open ends with the session
    } catch (...) {
    }
}

int TConnectionPool::memberIndex(const TServerConnection* connection) const
{
    for (size_t i = 0; i < members_.size(); ++i)
        if (members_[i].get() == connection) return static_cast<int>(i);
    return -1;
}

void TConnectionPool::freeOrphan(TServerConnection* connection)
{
    // Cleared from the pool while its request ran: the holder frees it now.
    try {
        delete connection;
    } catch (...) {
    }
}

void TConnectionPool::Close(TServerConnection* connection)
{
    if (!connection) return;
    std::unique_lock guard(lock_);
    const int index = memberIndex(connection);
    if (index < 0) {
        guard.unlock();
        freeOrphan(connection);
        return;
    }
    connection->inUse_ = false;
    connection->owner_ = nullptr;
    connection->ownerGone_ = false;
    changed_.notify_all();
    if (!connection->Connected() || connection->dropped_) {
        removeAt(static_cast<size_t>(index));
        return;
    }
    connection->state_ = 1;
    connection->lastUse_ = TickCount();
    try {
        // A transaction the request left open (a statement of its own that began one) must
        // not reach the next request of this login.
        if (connection->InTransaction()) connection->RollbackTrans();
        if (connection->InTransaction()) throw vcl::Exception("transaction still open");
        // Held under the lock: every other take and give-back waits for the reset.
        connection->Execute("use [master]", vcl::cmdText, {});
    } catch (...) {
        removeAt(static_cast<size_t>(index));
    }
}

void TConnectionPool::Release(TServerConnection* connection)
{
    if (!connection) return;
    std::unique_lock guard(lock_);
    if (memberIndex(connection) < 0) {
        guard.unlock();
        freeOrphan(connection);
        return;
    }
    connection->inUse_ = false;
    connection->lastUse_ = TickCount();
    changed_.notify_all();
    if (connection->ownerGone_) {
        // Its client vanished while this request ran: nobody will end the transaction.
        std::unique_ptr<TServerConnection> gone = unlinkAt(static_cast<size_t>(memberIndex(connection)));
        guard.unlock();
        freeOrphan(gone.release());
    }
}

void TConnectionPool::TieToOwner(TServerConnection* connection, const void* owner)
{
    std::lock_guard guard(lock_);
    if (memberIndex(connection) < 0) return;
    connection->owner_ = owner;
}

void TConnectionPool::Abandon(TServerConnection* connection)
{
    std::lock_guard guard(lock_);
    if (memberIndex(connection) < 0) return;
    connection->owner_ = nullptr;
    connection->ownerGone_ = true;
}

void TConnectionPool::OwnerClosed(const void* owner)
{
    if (!owner) return;
    std::vector<std::unique_ptr<TServerConnection>> gone;
    {
        std::lock_guard guard(lock_);
        for (size_t i = 0; i < members_.size();) {
            TServerConnection* m = members_[i].get();
            if (m->owner_ != owner || m->state_ != 0) {
                ++i;
                continue;
            }
            m->owner_ = nullptr;
            if (m->inUse_) {
                m->ownerGone_ = true;  // its request's Release frees it
                ++i;
                continue;
            }
            gone.push_back(unlinkAt(i));
        }
    }
    // Freed outside the pool's lock: ending the session rolls the transaction back.
    for (auto& m : gone) freeOrphan(m.release());
}

void TConnectionPool::Clear()
{
    std::lock_guard guard(lock_);
    std::vector<std::unique_ptr<TServerConnection>> members = std::move(members_);
    members_.clear();
    activeConnections_.store(0);
    changed_.notify_all();
    for (auto& m : members) {
        if (m->inUse_) {
            // A running request holds it: its give-back frees it.
            m->orphaned_ = true;
            (void)m.release();
            continue;
        }
        try {
            m.reset();
        } catch (...) {
        }
    }
}

void TConnectionPool::OnTimer(vcl::TComponent*)
{
    std::lock_guard guard(lock_);
    const uint32_t now = TickCount();
    for (size_t i = 0; i < members_.size();) {
        TServerConnection* m = members_[i].get();
        if (m->state_ == 1 && now - m->lastUse_ > IdleLimit)
            removeAt(i);
        else
            ++i;
    }
}

// ---- TDataService -------------------------------------------------------------------------

TDataService::TDataService(vcl::TComponent* owner) : vcl::TComponent(owner) {}

TDataService::~TDataService() { SetAdapter(nullptr); }

void TDataService::SetAdapter(TRequestAdapter* adapter)
{
    if (adapter == adapter_) return;
    const TConnectionCloseEvent listener(this, &TDataService::ConnectionClosed);
    if (adapter_) {
        for (const char* name : RemoteMethodNames) adapter_->UnregisterMethod(name);
        adapter_->RemoveCloseListener(listener);
        RemoveFreeNotification(adapter_);
    }
    if (adapter) {
        for (const char* name : RemoteMethodNames) {
            // Ending a transaction frees the calls that wait for its locks: never in line.
            const bool ends = std::string_view(name) == "CommitTrans" || std::string_view(name) == "RollbackTrans";
            adapter->RegisterMethod(name, TRequestEvent(this, &TDataService::OnRequest),
                                    ends ? TCallPriority::Immediate : TCallPriority::Bounded);
        }
        adapter->AddCloseListener(listener);
        FreeNotification(adapter);
    }
    adapter_ = adapter;
}

void TDataService::ConnectionClosed(TCustomTcpSocket* socket)
{
    // On the select loop under the channel lock, which comes before the pool's.
    if (TConnectionPool* pool = pool_) pool->OwnerClosed(socket);
}

void TDataService::tieToCaller(TConnectionPool& pool, TServerConnection& connection)
{
    TRequestAdapter* adapter = adapter_;
    TServerChannel* channel = adapter ? adapter->Channel() : nullptr;
    if (!channel) {
        // Detached from its channel: the connection of the call is gone.
        if (adapter && adapter->IsServingCall()) pool.Abandon(&connection);
        return;
    }
    // Under the channel lock the connection is either open, and its close is still to come,
    // or already closed, and GetCurrentSocket says so. The channel locked is the one
    // unlocked, even if the adapter leaves it meanwhile (TRequestAdapter::Unlock would then
    // unlock nothing).
    std::lock_guard guard(channel->CriticalSection());
    if (TCustomTcpSocket* socket = adapter->GetCurrentSocket())
        pool.TieToOwner(&connection, socket);
    else if (adapter->IsServingCall())
        pool.Abandon(&connection);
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
    if (component == adapter_) adapter_ = nullptr;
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

void TDataService::OnRequest(const std::string& method, const std::string& request, std::string& reply)
{
    using Handler = void (TDataService::*)(const std::string&, std::string&);
    struct Method {
        const char* name;
        Handler handler;
    };
    // In the order of the registration.
    static const Method methods[] = {
        {RemoteMethodNames[0], &TDataService::DoOpenConnection}, {RemoteMethodNames[1], &TDataService::DoBeginTrans},
        {RemoteMethodNames[2], &TDataService::DoCommitTrans},    {RemoteMethodNames[3], &TDataService::DoRollbackTrans},
        {RemoteMethodNames[4], &TDataService::DoDataQuery},      {RemoteMethodNames[5], &TDataService::DoDataUpdate},
        {RemoteMethodNames[6], &TDataService::DoExecSQL},        {RemoteMethodNames[7], &TDataService::DoBatchExec},
        {RemoteMethodNames[8], &TDataService::DoExecProc},       {RemoteMethodNames[9], &TDataService::DoStoredProcOpen},
    };
    for (const Method& m : methods) {
        if (method == m.name) {
            if (!admitted()) {
                const bool prefixed = m.handler == &TDataService::DoOpenConnection ||
                                      m.handler == &TDataService::DoBeginTrans ||
                                      m.handler == &TDataService::DoCommitTrans ||
                                      m.handler == &TDataService::DoRollbackTrans ||
                                      m.handler == &TDataService::DoDataQuery || m.handler == &TDataService::DoBatchExec;
                reply = FaultReply(prefixed ? TReplyLayout::LengthPrefixed : TReplyLayout::Plain, TextNotAdmitted);
                return;
            }
            (this->*m.handler)(request, reply);
            return;
        }
    }
    throw vcl::Exception(TextCannotHandle);
}

// ---- Connection and transaction methods ---------------------------------------------------

void TDataService::DoOpenConnection(const std::string& request, std::string& reply)
{
    TFrameSteps steps;
    steps.layout = TReplyLayout::LengthPrefixed;
    steps.closeWhenUseFails = true;
    steps.work = [](TCallContext&) { return TWorkResult{ResultText}; };
    reply = RunRequestFrame(pool_, request, steps);
}

void TDataService::DoBeginTrans(const std::string& request, std::string& reply)
{
    TFrameSteps steps;
    steps.layout = TReplyLayout::LengthPrefixed;
    steps.keepConnection = true;
    steps.work = [this](TCallContext& call) {
        call.connection->BeginTrans();
        tieToCaller(*call.pool, *call.connection);
        return TWorkResult{"<result token='" + std::to_string(call.connection->GetToken()) + "'/>"};
    };
    reply = RunRequestFrame(pool_, request, steps);
}

namespace {

// CommitTrans and RollbackTrans: token and server only, no open, no "use".
std::string endTransaction(TConnectionPool* pool, const std::string& request, bool commit)
{
    win::CoInitialize();
    vcl::TXMLDocument document;
    if (!pool) return FaultReply(TReplyLayout::LengthPrefixed, TextMissingPool);
    document.LoadFromXML(request);
    TRequestHeader header;
    try {
        header = ReadRequestHeader(document.ChildNodes().First(), true);
        document.Clear();
    } catch (...) {
        document.Clear();
        return FaultReply(TReplyLayout::LengthPrefixed, CurrentFaultMessage());
    }
    if (header.token == 0) return FaultReply(TReplyLayout::LengthPrefixed, TextInvalidToken);
    if (header.server.empty()) header.server = pool->Server;
    // Never behind the adapter's bound, but after a request of the same transaction that is
    // still running (an AsyncExecSQL just before, say).
    bool timedOut = false;
    TServerConnection* connection =
        pool->GetConnection(header.token, header.server, {}, {}, TConnectionPool::MemberCommandTimeout, timedOut);
    if (!connection)
        return timedOut ? TimeoutFault(TReplyLayout::LengthPrefixed)
                        : FaultReply(TReplyLayout::LengthPrefixed, TextMissingPool);
    try {
        if (commit)
            connection->CommitTrans();
        else
            connection->RollbackTrans();
    } catch (...) {
        // The transaction stays with its token: the client may try again.
        const std::string reply = FaultReply(TReplyLayout::LengthPrefixed, CurrentFaultMessage());
        pool->Release(connection);
        return reply;
    }
    pool->Close(connection);
    return LengthPrefixed(ResultText);
}

}  // namespace

void TDataService::DoCommitTrans(const std::string& request, std::string& reply)
{
    reply = endTransaction(pool_, request, true);
}

void TDataService::DoRollbackTrans(const std::string& request, std::string& reply)
{
    reply = endTransaction(pool_, request, false);
}
