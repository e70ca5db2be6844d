#include "dataservice/webdb.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include <sys/resource.h>

#include "dataservice/LateReplies.h"
#include "dataservice/RemoteMethods.h"
#include "dataservice/RequestFrame.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlSession.h"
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

namespace {

// A positive whole number of the environment, at most most; nothing otherwise.
std::optional<int> positiveSetting(const char* name, int most)
{
    const std::optional<int> value = vcl::EnvironmentNumber<int>(name);
    return value && *value > 0 && *value <= most ? value : std::nullopt;
}

}  // namespace

int TConnectionPool::DefaultMaxReservations()
{
    return positiveSetting("MW_MAX_TRANSACTIONS_PER_CONNECTION", INT_MAX).value_or(32);
}

int TConnectionPool::DefaultMaxWaitingReservations()
{
    return positiveSetting("MW_MAX_WAITING_TRANSACTIONS_PER_CONNECTION", INT_MAX).value_or(32);
}

uint32_t TConnectionPool::DefaultLongestWait()
{
    return static_cast<uint32_t>(positiveSetting("MW_MEMBER_WAIT_SECONDS", 86400).value_or(300)) * 1000u;
}

int TConnectionPool::DefaultMaxAddressReservations()
{
    const std::optional<int> set = vcl::EnvironmentNumber<int>("MW_MAX_TRANSACTION_MEMBERS_PER_ADDRESS");
    return set && *set >= 0 ? *set : HalfOfMaxMembers;
}

int TConnectionPool::DefaultMaxMembers()
{
    if (const std::optional<int> set = positiveSetting("MW_MAX_POOL_MEMBERS", INT_MAX)) return *set;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4, 16, 4096));
}

TConnectionPool::TConnectionPool(vcl::TComponent* owner)
    : vcl::TComponent(owner),
      TickCount(&win::GetTickCount),
      nextToken_(win::GetTickCount()),
      starter_(std::make_unique<vcl::TSideThread>())
{
    timer_.OnTimer = [this] { OnTimer(this); };
    timer_.SetInterval(TimerInterval);
    timer_.SetEnabled(true);
    loginListener_ = sqlserver::TSqlInstance::AddLoginListener(
        [this](const std::string& root, const std::string& login) { loginChanged(root, login); });
}

TConnectionPool::~TConnectionPool()
{
    sqlserver::TSqlInstance::RemoveLoginListener(loginListener_);
    timer_.SetEnabled(false);
    {
        std::lock_guard guard(lock_);
        laterEnding_ = true;  // the waits still listed end without a member
        notifyChanged();
    }
    // What the starter was asked runs first: the threads it starts are joined below.
    std::unique_ptr<vcl::TSideThread> starter;
    {
        std::lock_guard guard(lock_);
        starter = std::move(starter_);
    }
    starter.reset();
    if (laterThread_.joinable()) laterThread_.join();
    Clear();
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(lock_);
        ending_ = true;
        rollbackWork_.notify_all();
        threads = std::move(rollbackThreads_);
    }
    // Each drains the queue before it ends.
    for (std::thread& t : threads) t.join();
    std::unique_lock guard(lock_);
    while (rollBackOne(guard)) {
    }
}

int TConnectionPool::TokenFreeShare() const { return std::max(1, std::max(MaxMembers, 1) / 4); }

int32_t TConnectionPool::newToken()
{
    // One counter for the pool's life: a token is not handed out again until 2^32 - 1 others
    // have been, so a token whose transaction ended names no later one. 0 means "none".
    if (nextToken_ == 0) ++nextToken_;
    return static_cast<int32_t>(nextToken_++);
}

TServerConnection* TConnectionPool::findReserved(int32_t token, const std::string& server) const
{
    for (const auto& m : members_)
        if (m->GetToken() == token && m->server_ == server) return m.get();
    return nullptr;
}

int TConnectionPool::findIdle(const std::string& server, const std::string& user, const std::string& password) const
{
    for (size_t i = 0; i < members_.size(); ++i) {
        const TServerConnection& m = *members_[i];
        if (m.state_ == 1 && m.server_ == server && m.user_ == user && m.password_ == password)
            return static_cast<int>(i);
    }
    return -1;
}

TServerConnection* TConnectionPool::takeForLogin(const std::string& server, const std::string& user,
                                                 const std::string& password,
                                                 std::unique_ptr<TServerConnection>& evicted)
{
    TServerConnection* taken = nullptr;
    if (const int index = findIdle(server, user, password); index >= 0) {
        taken = members_[static_cast<size_t>(index)].get();
    } else {
        if (static_cast<int>(members_.size()) >= std::max(MaxMembers, 1)) {
            // Full: an idle member of another login makes room, the one used longest ago.
            const uint32_t now = TickCount();
            int oldest = -1;
            uint32_t longestIdle = 0;
            for (size_t i = 0; i < members_.size(); ++i) {
                const TServerConnection& m = *members_[i];
                if (m.state_ == 1 && (oldest < 0 || now - m.lastUse_ > longestIdle)) {
                    oldest = static_cast<int>(i);
                    longestIdle = now - m.lastUse_;
                }
            }
            if (oldest < 0) return nullptr;
            evicted = unlinkAt(static_cast<size_t>(oldest));
        }
        auto connection = std::make_unique<TServerConnection>();
        connection->server_ = server;
        connection->user_ = user;
        connection->password_ = password;
        members_.push_back(std::move(connection));
        activeConnections_.store(static_cast<int>(members_.size()));
        taken = members_.back().get();
    }
    taken->state_ = 0;
    taken->inUse_ = true;
    taken->cutOff_ = vcl::TCutOff::Current();
    taken->lastUse_ = TickCount();
    taken->Tag = newToken();
    return taken;
}

TServerConnection* TConnectionPool::GetConnection(int32_t token, const std::string& server, const std::string& user,
                                                  const std::string& password)
{
    bool timedOut = false;
    return GetConnection(token, server, user, password, 0, timedOut);
}

TServerConnection* TConnectionPool::GetConnection(int32_t token, const std::string& server, const std::string& user,
                                                  const std::string& password, uint32_t waitMs, bool& timedOut,
                                                  TConnectionOwner owner,
                                                  const std::function<TPeerAddress()>& callerAddress)
{
    timedOut = false;
    std::unique_ptr<TServerConnection> evicted;  // freed after the lock is left
    std::unique_lock guard(lock_);
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    // A request whose work is cut off (its client went, the service stops) waits no longer;
    // the end of any client connection wakes the waits, so a cut-off set meanwhile is seen.
    const vcl::TCutOff* cutOff = vcl::TCutOff::Current();
    auto waitFor = [&](uint32_t limit) {
        if (!deadline)
            deadline = limit == WaitForever ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(limit);
        const Clock::time_point until = cutOff ? std::min(*deadline, cutOff->Deadline()) : *deadline;
        if (until == Clock::time_point::max()) {
            changed_.wait(guard);
            return true;
        }
        changed_.wait_until(guard, until);
        return Clock::now() < until;
    };
    if (token == 0) {
        // Past the bound a request waits for a member to be given back rather than opening
        // one more. While it waits, its address is listed, so that the transactions of other
        // addresses make way for it.
        std::optional<TPeerAddress> waitingAs;
        auto stopWaiting = [&] {
            if (!waitingAs) return;
            unlistWaiting(*waitingAs);
        };
        for (;;) {
            if (TServerConnection* m = takeForLogin(server, user, password, evicted)) {
                stopWaiting();
                // The wait of the request that takes a member is remembered, so that a request
                // that has no command time-out of its own (the end of a transaction) waits as
                // long as that one.
                if (waitMs != 0 && waitMs != MemberCommandTimeout) m->commandWait_ = waitMs;
                guard.unlock();
                return m;
            }
            if (waitMs == 0 || waitMs == MemberCommandTimeout) {
                timedOut = waitMs != 0;
                return nullptr;
            }
            if (!waitingAs) {
                // Asked without the pool's lock: it takes the channel's, which comes first.
                guard.unlock();
                const TPeerAddress address = callerAddress ? callerAddress() : TPeerAddress();
                guard.lock();
                waitingAs = address;
                ++waiting_[*waitingAs];
                ++waitingInAll_;
                continue;  // a member may have come back meanwhile
            }
            if (!waitFor(waitMs)) {
                stopWaiting();
                timedOut = true;
                return nullptr;
            }
        }
    }
    // Only a member reserved by this client connection between the requests of its
    // transaction is handed out: not an idle one (its transaction ended). One that another
    // request of the transaction is using is waited for; it may end, or be given back or freed,
    // meanwhile.
    for (;;) {
        TServerConnection* m = findReserved(token, server);
        if (!m || m->state_ != 0 || m->ownerGone_ || m->rollingBack_ || m->owner_ != owner) return nullptr;
        if (!m->inUse_) {
            m->inUse_ = true;
            m->cutOff_ = vcl::TCutOff::Current();
            m->lastUse_ = TickCount();
            if (waitMs != 0 && waitMs != MemberCommandTimeout) m->commandWait_ = waitMs;
            return m;
        }
        if (waitMs == 0) return nullptr;
        if (!waitFor(waitMs == MemberCommandTimeout ? m->commandWait_ : waitMs)) {
            m = findReserved(token, server);
            if (m && m->state_ == 0 && !m->inUse_ && !m->ownerGone_ && !m->rollingBack_ && m->owner_ == owner) continue;
            timedOut = m && m->state_ == 0 && m->inUse_;
            return nullptr;
        }
    }
}

TConnectionPool::TRefusal TConnectionPool::reservationRefusal(TConnectionOwner owner, const TPeerAddress& address) const
{
    int inAll = 0;
    int ofOwner = 0;
    int ofAddress = 0;
    for (const auto& m : members_) {
        if (!m->reserved_) continue;
        ++inAll;  // one being rolled back still holds its member
        if (m->ownerGone_ || m->rollingBack_) continue;
        if (owner != TConnectionOwner::None && m->owner_ == owner) ++ofOwner;
        if (!address.Empty() && m->ownerAddress_ == address) ++ofAddress;
    }
    if (owner != TConnectionOwner::None && ofOwner >= MaxReservations) return TRefusal::OwnerFull;
    const int addressBound =
        MaxAddressReservations == HalfOfMaxMembers ? std::max(1, MaxMembers / 2) : MaxAddressReservations;
    if (!address.Empty() && addressBound > 0 && ofAddress >= addressBound) {
        const auto own = waiting_.find(address);
        if (waitingInAll_ - (own == waiting_.end() ? 0 : own->second) > 0) return TRefusal::AddressFull;
    }
    if (inAll >= std::max(MaxMembers, 1) - TokenFreeShare()) return TRefusal::PoolFull;
    return TRefusal::None;
}

TServerConnection* TConnectionPool::Reserve(const std::string& server, const std::string& user,
                                            const std::string& password, TConnectionOwner owner, TRefusal& refusal,
                                            const TPeerAddress& address, TReservationWait* wait)
{
    std::lock_guard guard(lock_);
    auto refused = [&](TRefusal why) {
        refusal = why;
        if (wait) {
            wait->seen_ = changes_;
            wait->address_ = address;
        }
        return nullptr;
    };
    if (const TRefusal why = reservationRefusal(owner, address); why != TRefusal::None) return refused(why);
    std::unique_ptr<TServerConnection> evicted;
    TServerConnection* m = takeForLogin(server, user, password, evicted);
    // Its caller may hold the channel lock: a member's end closes its files and frees its
    // caches, which is left to the starter's thread.
    freeLater(std::move(evicted));
    if (!m) return refused(TRefusal::PoolFull);
    refusal = TRefusal::None;
    m->owner_ = owner;
    m->ownerAddress_ = address;
    m->reserved_ = true;
    return m;
}

int TConnectionPool::WaitingRequests()
{
    std::lock_guard guard(lock_);
    return waitingInAll_;
}

int TConnectionPool::BusyMembers()
{
    std::lock_guard guard(lock_);
    return static_cast<int>(std::count_if(members_.begin(), members_.end(), [](const auto& m) { return m->inUse_; }));
}

void TConnectionPool::notifyChanged()
{
    ++changes_;
    changed_.notify_all();
}

TConnectionPool::TReservationWait::TReservationWait(TConnectionPool& pool, uint32_t waitMs)
    : pool_(pool), deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs))
{
}

void TConnectionPool::unlistWaiting(const TPeerAddress& address)
{
    if (--waiting_[address] == 0) waiting_.erase(address);
    --waitingInAll_;
    notifyChanged();  // an address held back for it may go on
}

TConnectionPool::TReservationWait::~TReservationWait()
{
    std::lock_guard guard(pool_.lock_);
    if (listedAs_) pool_.unlistWaiting(*listedAs_);
}

void TConnectionPool::ReserveLater(const std::string& server, const std::string& user, const std::string& password,
                                   TConnectionOwner owner, const TPeerAddress& address, uint32_t waitMs, TReservedLater done)
{
    std::lock_guard guard(lock_);
    ++laterOf_[owner];
    TLaterReservation& wait = later_.emplace_back();
    wait.server = server;
    wait.user = user;
    wait.password = password;
    wait.owner = owner;
    wait.address = address;
    wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    wait.done = std::move(done);
    ++waiting_[address];
    ++waitingInAll_;
    notifyChanged();  // the thread looks at it at once
    startThreads();
}

void TConnectionPool::startThreads()
{
    if (startAsked_ || !starter_) return;
    startAsked_ = true;
    starter_->Post([this] { startWanted(); });
}

void TConnectionPool::startWanted()
{
    std::unique_lock guard(lock_);
    startAsked_ = false;
    const bool later = !laterThread_.joinable() && !laterEnding_ && !later_.empty();
    const int rollbacks = ending_ ? 0 : std::min(RollbackThreads, rollbacksLeft_) - static_cast<int>(rollbackThreads_.size());
    guard.unlock();
    // Started without the lock: a thread's start waits for the process's memory work, and the
    // select loop takes this lock under the channel lock.
    std::thread laterThread;
    std::vector<std::thread> rollbackThreads;
    try {
        if (later) laterThread = std::thread([this] { laterLoop(); });
        for (int k = 0; k < rollbacks; ++k) rollbackThreads.emplace_back([this] { rollbackLoop(); });
    } catch (const std::exception&) {
        // No thread now: the rollbacks run on the threads there are, or on the next ask, and
        // Clear runs them itself; the waits are looked at by the next ask.
    }
    guard.lock();
    if (laterThread.joinable()) laterThread_ = std::move(laterThread);
    for (std::thread& t : rollbackThreads) rollbackThreads_.push_back(std::move(t));
}

void TConnectionPool::freeLater(std::unique_ptr<TServerConnection> member)
{
    if (!member) return;
    TServerConnection* freed = member.release();
    std::lock_guard guard(lock_);
    if (!starter_) {
        freeOrphan(freed);
        return;
    }
    starter_->Post([freed] { freeOrphan(freed); });
}

void TConnectionPool::laterLoop()
{
    struct TReady {
        TReservedLater done;
        TServerConnection* connection = nullptr;
        bool timedOut = false;
    };
    std::unique_lock guard(lock_);
    for (;;) {
        const uint64_t seen = changes_;
        const auto now = std::chrono::steady_clock::now();
        std::vector<TReady> ready;
        std::vector<std::unique_ptr<TServerConnection>> evicted;  // freed after the lock is left
        for (auto it = later_.begin(); it != later_.end();) {
            TServerConnection* m = nullptr;
            if (!it->gone && !laterEnding_) {
                if (reservationRefusal(it->owner, it->address) == TRefusal::None) {
                    std::unique_ptr<TServerConnection> made;
                    m = takeForLogin(it->server, it->user, it->password, made);
                    if (made) evicted.push_back(std::move(made));
                }
                if (!m && now < it->deadline) {
                    ++it;
                    continue;
                }
            }
            if (m) {
                m->owner_ = it->owner;
                m->ownerAddress_ = it->address;
                m->reserved_ = true;
            }
            ready.push_back({std::move(it->done), m, !m && !it->gone && !laterEnding_});
            unlistWaiting(it->address);
            if (auto of = laterOf_.find(it->owner); of != laterOf_.end() && --of->second <= 0) laterOf_.erase(of);
            it = later_.erase(it);
        }
        if (!ready.empty()) {
            guard.unlock();
            evicted.clear();
            for (TReady& r : ready) {
                try {
                    r.done(r.connection, r.timedOut);
                } catch (...) {
                    // The wait is over whatever its caller made of it.
                }
            }
            ready.clear();  // what the callbacks hold goes outside the lock too
            guard.lock();
            continue;
        }
        if (laterEnding_) return;
        auto changed = [&] { return changes_ != seen || laterEnding_; };
        if (later_.empty()) {
            changed_.wait(guard, changed);
        } else {
            auto first = later_.front().deadline;
            for (const TLaterReservation& w : later_) first = std::min(first, w.deadline);
            changed_.wait_until(guard, first, changed);
        }
    }
}

bool TConnectionPool::MayWaitFor(TConnectionOwner owner)
{
    std::lock_guard guard(lock_);
    const auto of = laterOf_.find(owner);
    return of == laterOf_.end() || of->second < std::max(MaxWaitingReservations, 1);
}

bool TConnectionPool::TReservationWait::Wait()
{
    std::unique_lock guard(pool_.lock_);
    if (!listedAs_) {
        // From now on an address past its bound makes way for this one.
        listedAs_ = address_;
        ++pool_.waiting_[*listedAs_];
        ++pool_.waitingInAll_;
    }
    return pool_.changed_.wait_until(guard, deadline_, [&] { return pool_.changes_ != seen_; });
}

std::unique_ptr<TServerConnection> TConnectionPool::unlinkAt(size_t index)
{
    std::unique_ptr<TServerConnection> member = std::move(members_[index]);
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(index));
    activeConnections_.store(static_cast<int>(members_.size()));
    notifyChanged();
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
    TDecided decided;
    closeMember(connection, decided);
    runDecided(decided);
}

void TConnectionPool::closeMember(TServerConnection* connection, TDecided& decided)
{
    if (!connection) return;
    std::unique_lock guard(lock_);
    const int index = memberIndex(connection);
    if (index < 0) {
        guard.unlock();
        freeOrphan(connection);
        return;
    }
    // Decided once the member is given back or freed, before the lock goes.
    struct TDecideAtEnd {
        TConnectionPool& pool;
        TDecided& decided;
        ~TDecideAtEnd()
        {
            if (pool.parkedCount_.load() > 0) pool.decideParked(decided, true);
        }
    } decideAtEnd{*this, decided};
    connection->inUse_ = false;
    connection->cutOff_ = nullptr;
    connection->owner_ = TConnectionOwner::None;
    connection->ownerAddress_ = {};
    connection->reserved_ = false;
    connection->ownerGone_ = false;
    notifyChanged();
    if (!connection->Connected() || connection->dropped_ || connection->retired_) {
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
        // Held under the lock: every other take and give-back waits for the reset. The one
        // option a request may set goes back first, so that the next request of the login gets
        // its counts of changed rows as a new connection does; then the database.
        connection->Execute("set nocount off", vcl::cmdText, {});
        connection->Execute("use [master]", vcl::cmdText, {});
    } catch (...) {
        removeAt(static_cast<size_t>(index));
    }
}

void TConnectionPool::Release(TServerConnection* connection)
{
    if (!connection) return;
    TDecided decided;
    {
        std::unique_lock guard(lock_);
        if (memberIndex(connection) < 0) {
            guard.unlock();
            freeOrphan(connection);
            return;
        }
        connection->inUse_ = false;
        connection->cutOff_ = nullptr;
        connection->lastUse_ = TickCount();
        notifyChanged();
        if (connection->ownerGone_) {
            // Its client vanished while this request ran: nobody will end the transaction.
            connection->ownerGone_ = false;
            queueRollback(connection);
        }
        if (parkedCount_.load() > 0) decideParked(decided, true);
    }
    runDecided(decided);
}

void TConnectionPool::OwnerClosed(TConnectionOwner owner)
{
    if (owner == TConnectionOwner::None) return;
    {
        std::lock_guard guard(lock_);
        for (TLaterReservation& wait : later_)
            if (wait.owner == owner) wait.gone = true;
        notifyChanged();  // a new transaction of it that waits for a member ends
        const auto now = vcl::TCutOff::Clock::now();
        for (const auto& m : members_) {
            if (m->owner_ != owner || m->state_ != 0) continue;
            m->owner_ = TConnectionOwner::None;
            if (m->inUse_) {
                // Its request's Release hands it over; that request's work stops now, since
                // nobody will see its answer and its transaction ends all the same.
                m->ownerGone_ = true;
                if (m->cutOff_) m->cutOff_->At(now);
            } else {
                queueRollback(m.get());
            }
        }
        // Their parked requests are refused when the request using the member gives it back,
        // not here: the select loop under the channel lock may not answer a deferred call.
    }
}

TConnectionPool::TParking TConnectionPool::Park(int32_t token, const std::string& server, TConnectionOwner owner,
                                                TServerConnection*& member, TParkedDone done)
{
    member = nullptr;
    std::lock_guard guard(lock_);
    TServerConnection* m = findReserved(token, server);
    if (!m || m->state_ != 0 || m->ownerGone_ || m->rollingBack_ || m->owner_ != owner) return TParking::Gone;
    const bool queued = std::any_of(parked_.begin(), parked_.end(),
                                    [&](const TParked& p) { return p.token == token && p.server == server; });
    if (!m->inUse_ && !queued) {
        m->inUse_ = true;
        m->cutOff_ = vcl::TCutOff::Current();
        m->lastUse_ = TickCount();
        member = m;
        return TParking::Taken;
    }
    parked_.push_back(TParked{token, server, owner, std::move(done)});
    parkedCount_.store(parked_.size());
    return TParking::Parked;
}

void TConnectionPool::decideParked(TDecided& decided, bool handOut)
{
    for (auto it = parked_.begin(); it != parked_.end();) {
        TServerConnection* m = findReserved(it->token, it->server);
        const bool mayTake = m && m->state_ == 0 && !m->ownerGone_ && !m->rollingBack_ && m->owner_ == it->owner;
        if (mayTake && (m->inUse_ || !handOut)) {
            ++it;
            continue;
        }
        if (mayTake) {
            m->inUse_ = true;
            m->cutOff_ = nullptr;  // its request runs on a thread that is not its own
            m->lastUse_ = TickCount();
        }
        decided.emplace_back(std::move(it->done), mayTake ? m : nullptr);
        it = parked_.erase(it);
    }
    parkedCount_.store(parked_.size());
}

void TConnectionPool::runDecided(TDecided& decided)
{
    if (decided.empty()) return;
    // They run on the thread of the request that gave the member back, not under its cut-off.
    vcl::TCutOffScope none(nullptr);
    for (auto& [done, member] : decided) done(member);
}

void TConnectionPool::queueRollback(TServerConnection* member)
{
    member->inUse_ = true;  // handed out to no one until it is done
    member->cutOff_ = nullptr;
    member->rollingBack_ = true;
    rollbacks_.push_back(member);
    ++rollbacksLeft_;
    if (static_cast<int>(rollbackThreads_.size()) < std::min(RollbackThreads, rollbacksLeft_)) startThreads();
    rollbackWork_.notify_one();
}

bool TConnectionPool::rollBackOne(std::unique_lock<vcl::TCriticalSection>& guard)
{
    if (rollbacks_.empty()) return false;
    TServerConnection* member = rollbacks_.front();
    rollbacks_.pop_front();
    guard.unlock();
    if (BeforeRollback) BeforeRollback();
    member->Drop();
    guard.lock();
    std::unique_ptr<TServerConnection> done;
    if (const int index = memberIndex(member); index >= 0)
        done = unlinkAt(static_cast<size_t>(index));
    else
        done.reset(member);  // Clear left it to this thread
    --rollbacksLeft_;
    notifyChanged();
    guard.unlock();
    freeOrphan(done.release());
    guard.lock();
    return true;
}

void TConnectionPool::rollbackLoop()
{
    std::unique_lock guard(lock_);
    for (;;) {
        if (rollBackOne(guard)) continue;
        if (ending_) return;
        rollbackWork_.wait(guard);
    }
}

void TConnectionPool::Clear()
{
    TDecided decided;
    std::unique_lock guard(lock_);
    // Runs once the lock is let go: every parked request's member is gone now.
    struct TRunAtEnd {
        std::unique_lock<vcl::TCriticalSection>& guard;
        TDecided& decided;
        ~TRunAtEnd()
        {
            if (guard.owns_lock()) guard.unlock();
            runDecided(decided);
        }
    } runAtEnd{guard, decided};
    // The transactions of ended client connections go first: whoever clears the pool counts
    // on them having let go of their locks.
    while (rollbacksLeft_ > 0) {
        if (rollbackThreads_.empty() && rollBackOne(guard)) continue;  // none could be started
        changed_.wait(guard);
    }
    std::vector<std::unique_ptr<TServerConnection>> members = std::move(members_);
    members_.clear();
    activeConnections_.store(0);
    notifyChanged();
    if (parkedCount_.load() > 0) decideParked(decided, false);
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

void TConnectionPool::loginChanged(const std::string& root, const std::string& login)
{
    std::vector<std::unique_ptr<TServerConnection>> retired;  // freed after the lock is left
    {
        std::lock_guard guard(lock_);
        for (size_t i = 0; i < members_.size();) {
            TServerConnection& m = *members_[i];
            if (!vcl::SameText(m.user_, login)) {
                ++i;
                continue;
            }
            if (m.state_ != 1) {
                m.retired_ = true;
                ++i;
                continue;
            }
            // Idle, so open: its session names its instance.
            if (m.Session().Instance().Root() != root) {
                ++i;
                continue;
            }
            retired.push_back(unlinkAt(i));
        }
    }
    if (retired.empty()) return;
    retired.clear();
    vcl::GiveMemoryBack();
}

void TConnectionPool::OnTimer(vcl::TComponent*)
{
    bool freed = false;
    {
        std::lock_guard guard(lock_);
        const uint32_t now = TickCount();
        for (size_t i = 0; i < members_.size();) {
            TServerConnection* m = members_[i].get();
            if (m->state_ == 1 && now - m->lastUse_ > IdleLimit) {
                removeAt(i);
                freed = true;
            } else {
                ++i;
            }
        }
    }
    // What the members held goes back to the system, not only to the heap.
    if (freed) vcl::GiveMemoryBack();
}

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
    // On the select loop under the channel lock, which comes before the pool's; the pool
    // only marks the transactions and hands their rollback to its own threads.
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
            // Under the channel lock the connection is either open, and its close (OwnerClosed)
            // is still to come, or already closed, and GetCurrentSocket says so. The channel
            // locked is the one unlocked, even if the adapter leaves it meanwhile.
            TServerChannel* channel = adapter->Channel();
            if (!channel) {
                refusal = TextMissingPool;
                return nullptr;
            }
            std::lock_guard guard(channel->CriticalSection());
            TCustomTcpSocket* socket = adapter->GetCurrentSocket();
            if (!socket) {
                refusal = TextMissingPool;  // its connection ended: nobody would end the transaction
                return nullptr;
            }
            const TConnectionOwner owner{adapter->CallSerial()};
            const TPeerAddress address = socket->PeerAddress();
            connection = pool.Reserve(header.server, header.user, header.password, owner, why, address, &wait);
            if (!connection && why != TConnectionPool::TRefusal::OwnerFull && !pool.MayWaitFor(owner)) {
                // What waits costs memory: one client connection leaves only so many waiting.
                refusal = TextTooManyWaitingTransactions;
                return nullptr;
            }
            if (!connection && why != TConnectionPool::TRefusal::OwnerFull) {
                if (const TDeferredReply reply = adapter->Defer()) {
                    // The rest of the frame runs on the pool's thread once a member is handed
                    // over; nothing in it needs this service.
                    pool.ReserveLater(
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
    auto done = [adapter, handle, pool = &pool, header, rest = restOfFrame(steps)](TServerConnection* member) {
        adapter->Complete(handle, member ? FinishTakenLater(*pool, header, member, rest)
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
