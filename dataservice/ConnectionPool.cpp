#include "dataservice/ConnectionPool.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include <sys/resource.h>

#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlSession.h"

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
        std::lock_guard closed(closedLock_);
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
                // Asked without the pool's lock: it takes the channel's, and the two are never
                // held together.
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
    // Not under the pool's lock, nor on the caller's time: a member's end closes its files and
    // frees its caches, which is left to the starter's thread.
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

bool TConnectionPool::ReserveLater(const std::string& server, const std::string& user, const std::string& password,
                                   TConnectionOwner owner, const TPeerAddress& address, uint32_t waitMs, TReservedLater done)
{
    std::lock_guard guard(lock_);
    int& waitingOfOwner = laterOf_[owner];
    if (waitingOfOwner >= std::max(MaxWaitingReservations, 1)) return false;
    ++waitingOfOwner;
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
    return true;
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
    // Started without the lock: a thread's start waits for the process's memory work, which
    // no holder of this lock may wait for.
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
        if (BeforeReset) BeforeReset();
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
    std::lock_guard guard(closedLock_);
    closed_.push_back(owner);
    anyClosed_.store(true);
    // Whoever takes the pool's lock next applies it; the starter takes it at once, so that the
    // owner's waits and rollbacks go on when nothing else comes.
    if (closedPosted_ || !starter_) return;
    closedPosted_ = true;
    starter_->Post([this] { std::lock_guard applied(lock_); });
}

void TConnectionPool::TPoolLock::lock()
{
    mutex_.Enter();
    if (depth_++ != 0 || !pool_.anyClosed_.load()) return;
    try {
        pool_.applyClosed();
    } catch (...) {
        // Only for want of memory; what is not applied stays noted, for the next taker.
    }
}

void TConnectionPool::TPoolLock::unlock()
{
    --depth_;
    mutex_.Leave();
}

void TConnectionPool::applyClosed()
{
    for (;;) {
        TConnectionOwner owner = TConnectionOwner::None;
        {
            std::lock_guard guard(closedLock_);
            if (closed_.empty()) {
                anyClosed_.store(false);
                closedPosted_ = false;
                return;
            }
            owner = closed_.back();
        }
        // Noted until applied; applying one twice changes nothing more.
        closeOwner(owner);
        std::lock_guard guard(closedLock_);
        closed_.erase(std::find(closed_.begin(), closed_.end(), owner));
    }
}

void TConnectionPool::closeOwner(TConnectionOwner owner)
{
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
    // not here: a taker of the lock may not answer a deferred call under it.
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

bool TConnectionPool::rollBackOne(std::unique_lock<TPoolLock>& guard)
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
        std::unique_lock<TPoolLock>& guard;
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
