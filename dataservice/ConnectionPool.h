// The server's pooled SQL Server connections: which transaction gets a database connection
// (members per address), when a member is reset or freed, and the pool's second scheduler —
// the requests and new transactions that wait for a member (by peer address), the ends of
// transactions parked behind a request of their own transaction, the reservations handed over
// later, and the threads that do that work and the rollbacks of ended client connections.
// Which call runs when is the transport's to decide (transport/RequestAdapter.h); the data
// service that uses the pool is dataservice/webdb.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/CutOff.h"
#include "platform/core/SideThread.h"
#include "platform/core/SyncObjs.h"
#include "platform/core/ThreadTimer.h"
#include "platform/db/ADODB.h"
#include "transport/PeerAddress.h"

// The client connection a transaction's reservation belongs to: its connection record's serial
// (TConnectionRecord::serial), which names one connection for the process's life, so that a
// later connection never takes the key of one that ended (as it may take its socket's place in
// memory). None: a call made in-process.
enum class TConnectionOwner : uint64_t { None = 0 };

// A pooled ADO connection. Its token (kept in Tag) is given afresh each time the pool hands
// the member out with token 0, so a token names one use of a member only, and an old token
// never names a later transaction on the same member.
class TServerConnection : public vcl::TADOConnection {
public:
    explicit TServerConnection(vcl::TComponent* owner = nullptr);

    int32_t GetToken() const { return static_cast<int32_t>(Tag); }

    // Ends the session whatever state it is in, for the failure paths that must not leave it
    // to another request: an open transaction is rolled back and the connection closed; when
    // that fails the connection is marked so that its give-back frees it. Raises nothing.
    void Drop() noexcept;

private:
    friend class TConnectionPool;
    std::string server_;
    std::string user_;
    std::string password_;
    uint8_t state_ = 1;  // 1 idle, 0 busy
    uint32_t lastUse_ = 0;
    bool inUse_ = false;     // held by a running request right now
    bool orphaned_ = false;  // no longer a member; freed by the give-back of its holder
    bool dropped_ = false;   // Drop could not close it: the give-back frees it
    bool retired_ = false;   // its login's password changed while it was held: the give-back frees it
    uint32_t commandWait_ = 30000;  // the wait (ms) of the last request that took it
    // The client connection whose transaction reserved it, and its peer address (empty in-process).
    TConnectionOwner owner_ = TConnectionOwner::None;
    TPeerAddress ownerAddress_;
    bool reserved_ = false;         // a transaction's member, from Reserve to its give-back
    bool ownerGone_ = false;       // that connection ended while a request used the member
    bool rollingBack_ = false;     // that connection ended: its rollback is queued or running
    // The cut-off of the request using it (that thread's current one when it took it), so that
    // the end of the client connection whose transaction it holds stops that request's work.
    vcl::TCutOff* cutOff_ = nullptr;
};

// The server's SQL Server connections, kept open across requests. A connection that a client
// transaction holds between requests is reserved under its token. Every operation may be
// called from any thread; the pool's one lock guards the list and the members' state.
//
// A member is logged in with the login and password of the request that made it. When that
// login's password changes (or the login goes), the pool hears it from the instance: its idle
// members are freed at once, and the others when given back, so that no member logged in with
// the old password is handed out again; a transaction under way on one may finish. (Each
// request's own login is checked as the member is handed out: dataservice/RequestFrame.h.)
//
// A reservation belongs to the client connection that took it (Reserve, any key; the data
// service keys it by the serial of the transport's connection record, which no later
// connection takes, and by None for calls made in-process): only requests that name the same key
// reach it by its token, and when that connection ends (OwnerClosed)
// the transaction is rolled back and the member freed, so a client that vanishes inside its
// transaction does not keep its locks: a request using the member then is cut off first (its
// statement stops through the cut-off of its thread, TCutOff, as it took the member). Those rollbacks run on the pool's own few threads
// (at most RollbackThreads, started when first needed), never on the thread that reports the
// close; the member stays counted and is handed out to no one until it is done. The pool's
// lock is held over the reset of a member given back, so it is never taken under the
// transport's channel lock: a close is only noted there (OwnerClosed, under a small lock of
// its own) and applied by the next taker of the pool's lock, and owners reserve after letting
// the channel lock go. The order of both locks is the table in transport/LockOrder.h.
//
// Bounds: at most MaxMembers members in all and MaxReservations transactions per client
// connection. A share of the members (TokenFreeShare) is never reserved, so that requests
// without a token are always served: transactions in all hold at most MaxMembers less that
// share. While requests from other peer addresses wait for a member, one address's client
// connections may reserve no more members once they hold MaxAddressReservations, so the
// members given back go to those waiting; under normal load an address (an office behind one
// router) is not cut down. Past a bound Reserve refuses at once; a caller that may wait (a new
// transaction, up to its command time-out) tries again each time the pool changes, listed
// meanwhile as waiting (TReservationWait), so that a member given back goes to it rather than
// to an address past its bound. A token-0 request frees an idle member of another login to
// make room, or waits for one to be given back.
class TConnectionPool : public vcl::TComponent {
public:
    static constexpr uint32_t TimerInterval = 180000;
    static constexpr uint32_t IdleLimit = 600000;
    // For GetConnection's wait: without a limit, or as long as the request that last took the
    // member was to wait (its command time-out).
    static constexpr uint32_t WaitForever = UINT32_MAX - 1;
    static constexpr uint32_t MemberCommandTimeout = UINT32_MAX;
    // The bounds a pool starts with: those the environment sets (a positive whole number in
    // MW_MAX_POOL_MEMBERS, MW_MAX_TRANSACTIONS_PER_CONNECTION, MW_MEMBER_WAIT_SECONDS up to a
    // day), so that every program with a pool takes them, else these. Members: a quarter of
    // the process's descriptor limit (each holds about two descriptors; the rest stays for
    // client connections and files), at least 16 and at most 4,096. Transactions of one client
    // connection: 32, where a client runs one at a time. The longest wait of a request without
    // a command time-out: 300 s (given in ms).
    static int DefaultMaxMembers();
    static int DefaultMaxReservations();
    // New transactions of one client connection that may wait for a member at once
    // (ReserveLater): MW_MAX_WAITING_TRANSACTIONS_PER_CONNECTION, a positive whole number, else 32.
    static int DefaultMaxWaitingReservations();
    static uint32_t DefaultLongestWait();
    // MaxAddressReservations: half of MaxMembers (at least 1), whatever MaxMembers is then.
    static constexpr int HalfOfMaxMembers = -1;
    // The bound on one address's transaction members the environment sets
    // (MW_MAX_TRANSACTION_MEMBERS_PER_ADDRESS, a whole number, 0 for none), else HalfOfMaxMembers.
    static int DefaultMaxAddressReservations();
    // Threads that roll back the transactions of ended client connections, at most.
    static constexpr int RollbackThreads = 4;

    // Why Reserve handed out nothing: the client connection's own bound, the members of its
    // address while others wait, or the pool (its bound, or the share kept for token 0).
    enum class TRefusal { None, OwnerFull, AddressFull, PoolFull };

    // A new transaction's wait for a member, for the caller that tries Reserve again and again
    // (each try and each wait holding no lock). Pass it
    // to every Reserve of the one transaction: after a refusal its address counts among those
    // waiting until the wait ends (it is destroyed), so that an address past its bound makes
    // way for it; Wait returns once the pool has changed since the last refusal. Its time runs
    // from its making. Not shared between threads.
    class TReservationWait {
    public:
        TReservationWait(TConnectionPool& pool, uint32_t waitMs);
        ~TReservationWait();
        TReservationWait(const TReservationWait&) = delete;
        TReservationWait& operator=(const TReservationWait&) = delete;
        // Blocks until the pool has changed since the last Reserve that refused; false once
        // the time has run out. Do not call it holding Lock() or the owner's lock.
        bool Wait();

    private:
        friend class TConnectionPool;
        TConnectionPool& pool_;
        std::chrono::steady_clock::time_point deadline_;
        std::optional<TPeerAddress> listedAs_;  // the address it is listed under; under the lock
        TPeerAddress address_;                  // as the last Reserve gave it
        uint64_t seen_ = 0;                    // the pool's changes at the last refusal
    };

    explicit TConnectionPool(vcl::TComponent* owner = nullptr);
    // Finishes the rollbacks under way, frees every member as Clear does and ends the
    // rollback threads.
    ~TConnectionPool() override;

    // Defaults for requests that name no server (all three) or no database.
    std::string Server;
    std::string User;
    std::string Password;
    std::string Database;

    // The bounds; set them before requests arrive.
    int MaxMembers = DefaultMaxMembers();
    int MaxReservations = DefaultMaxReservations();
    int MaxWaitingReservations = DefaultMaxWaitingReservations();
    // The members one peer address may hold in transactions while others wait; 0: no bound.
    int MaxAddressReservations = DefaultMaxAddressReservations();
    // How long (ms) a request whose command time-out is 0 waits for a member.
    uint32_t LongestWait = DefaultLongestWait();

    // Token 0: an idle member made for exactly this server, user and password, or a new one
    // (not opened), with a fresh token. A non-zero token: the member reserved under it for
    // that server (exact comparison) by the client connection owner, or null — also when the
    // token's member is idle (its transaction ended), belongs to another client connection,
    // or another request is using it right now. With token 0 and the pool at MaxMembers it is
    // null unless an idle member can make room. The caller owns the connection until it gives
    // it back with Close or ends its use with Release.
    TServerConnection* GetConnection(int32_t token, const std::string& server, const std::string& user,
                                     const std::string& password);
    // The same, except that it waits up to waitMs milliseconds (0: not at all; WaitForever;
    // MemberCommandTimeout: as long as the request that last took the member was to wait):
    // with a non-zero token for the reserved member while another request of the transaction
    // uses it; with token 0 for a member given back while the pool is at MaxMembers. timedOut
    // tells a wait that ran out from a token that names no reserved member. A token-0 request
    // that is to wait first asks callerAddress (without the pool's lock) for its peer address,
    // so that transactions of other addresses make way for it (MaxAddressReservations); none
    // counts as an address of its own. Do not call it holding Lock() or another lock.
    TServerConnection* GetConnection(int32_t token, const std::string& server, const std::string& user,
                                     const std::string& password, uint32_t waitMs, bool& timedOut,
                                     TConnectionOwner owner = TConnectionOwner::None,
                                     const std::function<TPeerAddress()>& callerAddress = {});
    // A member for a transaction of the client connection owner, whose peer address is
    // address (empty in-process), as token 0 takes one, reserved for it from now on: Release
    // keeps it so; Close ends the reservation. Never waits: null with the refusal when owner
    // holds MaxReservations transactions already (OwnerFull); when its address holds
    // MaxAddressReservations while requests of other addresses wait for a member
    // (AddressFull); when transactions hold every member but the token-0 share, or the pool
    // is at MaxMembers and no idle member can make room (PoolFull). Call it holding no lock, for
    // an owner that was open when last looked at: a close noted before the reservation does not
    // reach it, so the caller looks again afterwards and, when owner has ended meanwhile, gives
    // the member back (Close) itself.
    // A new transaction that waits for a member without a thread of its own (ReserveLater):
    // called once, on the pool's thread for these waits, holding no lock, with the member
    // reserved for owner (the callee then owns it as after Reserve), or with null when the time
    // ran out first (timedOut), owner ended, or the pool ends.
    using TReservedLater = std::function<void(TServerConnection* connection, bool timedOut)>;
    // Lists a new transaction of owner at address as waiting for a member, as a
    // TReservationWait does, and returns at once: the waits get members in the order they
    // began, as soon as the bounds allow, within waitMs. Call it after Reserve refused with
    // PoolFull or AddressFull, holding no lock, for an owner that was open when last looked at;
    // the caller looks again afterwards and, when owner has ended meanwhile, reports it again
    // (OwnerClosed), which ends the wait. False, listing nothing, when owner already has
    // MaxWaitingReservations waiting: done is then never called.
    bool ReserveLater(const std::string& server, const std::string& user, const std::string& password,
                      TConnectionOwner owner, const TPeerAddress& address, uint32_t waitMs, TReservedLater done);
    // Whether owner may list one more new transaction with ReserveLater now: fewer than
    // MaxWaitingReservations of its own wait. Its other calls may list one before the caller
    // does: ReserveLater looks again.
    bool MayWaitFor(TConnectionOwner owner);
    // With wait, a refusal is noted in it (see TReservationWait).
    TServerConnection* Reserve(const std::string& server, const std::string& user, const std::string& password,
                               TConnectionOwner owner, TRefusal& refusal, const TPeerAddress& address = {},
                               TReservationWait* wait = nullptr);
    // Gives a connection back: an open member becomes idle and is reset with "use [master]";
    // a transaction still open on it is rolled back first. A member whose rollback or reset
    // fails, one that is not open and one that was dropped are freed; so is a connection that
    // is no longer a member. Do not use the connection afterwards.
    void Close(TServerConnection* connection);
    // Ends a request's use of a connection it keeps reserved (a transaction goes on), unless
    // the client connection the reservation belongs to has ended meanwhile: then it is rolled
    // back and freed.
    void Release(TServerConnection* connection);
    // A client connection ended: every member reserved under it is rolled back and freed, by
    // a rollback thread, or when the request using it ends its use, and its new transactions
    // waiting for a member end. Only notes the owner, under a small lock of its own, and never
    // waits for the pool's lock (which a member's reset may hold): whoever takes the pool's lock
    // next applies it, before anything else, and the starter's thread takes it at once for
    // that. So it may be called on the select loop under the channel lock, and a take after it
    // returns finds the owner's members gone. TConnectionOwner::None names none.
    void OwnerClosed(TConnectionOwner owner);
    // Waits for the rollbacks of ended client connections under way, then frees every member
    // that no request is using now; those in use are freed when their holders give them back.
    // Do not call it holding Lock().
    void Clear();
    // Parking: the end of a transaction ("CommitTrans", "RollbackTrans") whose member another
    // request of the transaction uses waits without a thread. Park takes the member reserved
    // under token for owner at once when it is free (Taken, as GetConnection takes it); gives
    // Gone when the token names no member owner may take; otherwise parks done and gives
    // Parked. A parked request is decided, in the order of parking, when its member is given
    // back (Release, Close) or cleared (Clear): done then runs once, with no lock held, on the
    // thread that gave the member back (Clear's caller passes null), with the member taken
    // for it, or null when the token no longer names a member it may take (its transaction
    // ended, or its owner did). A member in use is always given back by the request using it,
    // so nothing else need decide a parked request. Call Release, Close and Clear holding no
    // lock that done takes (the channel lock, for a deferred reply).
    enum class TParking { Taken, Gone, Parked };
    using TParkedDone = std::function<void(TServerConnection* member)>;
    TParking Park(int32_t token, const std::string& server, TConnectionOwner owner, TServerConnection*& member,
                  TParkedDone done);

    // Number of members, idle, busy and reserved alike (for display; read without the lock).
    int GetActiveConnections() const { return activeConnections_.load(); }
    // Requests waiting for a member now: without a token, or for a new transaction.
    int WaitingRequests();
    // Members a request is using now.
    int BusyMembers();
    // Ends of transactions parked now (Park).
    size_t ParkedRequests() const { return parkedCount_.load(); }

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // Frees the members idle for longer than IdleLimit. The pool's timer calls it every
    // TimerInterval milliseconds.
    void OnTimer(vcl::TComponent* sender);
    // The tick count the pool reads; replaceable so that idle times can be tested.
    std::function<uint32_t()> TickCount;
    // Runs on a rollback thread before each transaction of an ended client connection is
    // rolled back; set so that a slow rollback can be tested. Set it before connections end.
    std::function<void()> BeforeRollback;
    // Runs under the pool's lock before each member given back is reset (Close); set so that a
    // slow reset can be tested. Set it before members are given back.
    std::function<void()> BeforeReset;

    // The members that requests without a token can always get: a quarter of MaxMembers, at
    // least 1.
    int TokenFreeShare() const;

private:
    // The pool's lock (re-entrant): its first taking on a thread applies the client connections
    // ended since it was last taken (applyClosed), so that nothing under it sees an owner as
    // open that OwnerClosed has reported.
    class TPoolLock {
    public:
        explicit TPoolLock(TConnectionPool& pool) : pool_(pool) {}
        void lock();
        void unlock();

    private:
        TConnectionPool& pool_;
        vcl::TCriticalSection mutex_;
        int depth_ = 0;  // its holder's takings; under mutex_
    };

    // A login's password changed (or it went) on the instance at root: its idle members are
    // freed, and those held are freed when given back (a transaction on one may finish).
    // On the process's housekeeping thread (TSqlInstance's login listeners).
    void loginChanged(const std::string& root, const std::string& login);
    void removeAt(size_t index);
    // Unlinks a member without freeing it; the caller frees it after leaving the lock.
    std::unique_ptr<TServerConnection> unlinkAt(size_t index);
    int32_t newToken();
    // The member of a token and server, or null. Under the lock.
    TServerConnection* findReserved(int32_t token, const std::string& server) const;
    // The position of an idle member of this login, or -1. Under the lock.
    int findIdle(const std::string& server, const std::string& user, const std::string& password) const;
    // Hands out an idle member of this login, or a new one when the bound leaves room (after
    // unlinking the idle member used longest ago into evicted, for the caller to free after
    // leaving the lock); null when the pool is full of busy members. Under the lock.
    TServerConnection* takeForLogin(const std::string& server, const std::string& user, const std::string& password,
                                    std::unique_ptr<TServerConnection>& evicted);
    // The position of a member, or -1 when the connection is no longer a member.
    int memberIndex(const TServerConnection* connection) const;
    static void freeOrphan(TServerConnection* connection);
    // Why a new transaction of owner at address may not have a member now. Under the lock.
    TRefusal reservationRefusal(TConnectionOwner owner, const TPeerAddress& address) const;
    // Hands a member whose client connection ended to a rollback thread. Under the lock.
    void queueRollback(TServerConnection* member);
    // Asks the starter for the threads the pool lacks (a rollback thread for each queued
    // rollback, up to RollbackThreads, and the thread of the waits of ReserveLater), which it
    // starts without the lock: a thread's start waits for the process's memory work, which
    // no holder of the pool's lock waits for. Under the lock.
    void startThreads();
    // On the starter's thread: starts what startThreads asked for.
    void startWanted();
    // Frees a member on the starter's thread, so that a reservation's caller does not wait for
    // a member's end (its files closed, its caches freed).
    void freeLater(std::unique_ptr<TServerConnection> member);
    // Rolls back and frees the first queued member, leaving the lock meanwhile; false when
    // none is queued.
    bool rollBackOne(std::unique_lock<TPoolLock>& guard);
    // A rollback thread: rolls back and frees the queued members until the pool ends.
    void rollbackLoop();
    // Parked requests decided: their done, and the member taken for each (or null).
    using TDecided = std::vector<std::pair<TParkedDone, TServerConnection*>>;
    // Decides the parked requests that can be decided now, in order: those whose member is
    // free take it when handOut, and those whose token names no member they may take get
    // null. Under the lock; the caller runs decided after leaving it.
    void decideParked(TDecided& decided, bool handOut);
    static void runDecided(TDecided& decided);
    void closeMember(TServerConnection* connection, TDecided& decided);

    TPoolLock lock_{*this};
    // Applies the closes OwnerClosed noted: the owners' waits end, their members are rolled
    // back (or cut off and handed over at their give-back). Under the lock, by its first taker.
    void applyClosed();
    // One owner's close applied. Under the lock.
    void closeOwner(TConnectionOwner owner);
    // The closes noted and not yet applied, and whether the starter was asked to apply them;
    // under closedLock_, which is taken by OwnerClosed (on the select loop, under the channel
    // lock) and by applyClosed (under lock_), and under which only the starter's queue is
    // taken. anyClosed_ lets a taker of lock_ skip closedLock_ when nothing is noted.
    std::mutex closedLock_;
    std::vector<TConnectionOwner> closed_;
    bool closedPosted_ = false;
    std::atomic<bool> anyClosed_{false};
    // Counts a change that may let a waiting request have a member, and wakes the waiting.
    // Under the lock.
    void notifyChanged();
    // An address's request stops waiting. Under the lock.
    void unlistWaiting(const TPeerAddress& address);
    // The thread of the waits of ReserveLater: hands members over as the bounds allow, and ends
    // the waits whose time has run out or whose client connection has ended.
    void laterLoop();
    struct TLaterReservation {
        std::string server, user, password;
        TConnectionOwner owner = TConnectionOwner::None;
        TPeerAddress address;
        std::chrono::steady_clock::time_point deadline;
        TReservedLater done;
        bool gone = false;  // its client connection ended
    };
    // Under the lock, in the order the waits began; and how many each owner has listed.
    std::list<TLaterReservation> later_;
    std::unordered_map<TConnectionOwner, int> laterOf_;
    bool laterEnding_ = false;
    std::thread laterThread_;

    // Wakes requests waiting for a member whenever a member is released, given back or
    // removed, or a waiting request stops waiting; changes_ counts those wake-ups.
    std::condition_variable_any changed_;
    uint64_t changes_ = 0;
    std::vector<std::unique_ptr<TServerConnection>> members_;
    std::atomic<int> activeConnections_{0};
    uint32_t nextToken_ = 0;  // under the lock
    // Token-0 requests waiting for a member, by peer address; under the lock.
    std::unordered_map<TPeerAddress, int> waiting_;
    int waitingInAll_ = 0;
    // Members of ended client connections still to roll back, and those queued or under way;
    // the threads that do it. Under the lock.
    std::deque<TServerConnection*> rollbacks_;
    int rollbacksLeft_ = 0;
    bool ending_ = false;
    std::condition_variable_any rollbackWork_;
    std::vector<std::thread> rollbackThreads_;
    // Parked ends of transactions, in the order of parking; under the lock. parkedCount_ lets
    // the give-backs skip the lock when nothing is parked.
    struct TParked {
        int32_t token;
        std::string server;
        TConnectionOwner owner = TConnectionOwner::None;
        TParkedDone done;
    };
    std::deque<TParked> parked_;
    std::atomic<size_t> parkedCount_{0};
    vcl::TThreadTimer timer_;
    // Starts the pool's threads, frees what reservations let go and applies the closes noted;
    // null once the destructor has run what it was asked (read under the lock or closedLock_,
    // set holding both).
    std::unique_ptr<vcl::TSideThread> starter_;
    bool startAsked_ = false;  // under the lock
    uint64_t loginListener_ = 0;
};
