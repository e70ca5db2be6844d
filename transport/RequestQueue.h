// The calls a server is processing and the workers that run them: the request queue and the
// worker pool with its bounds on running calls. Their locks' place in the server's lock order
// is the table in transport/LockOrder.h.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/CutOff.h"
#include "platform/core/SyncObjs.h"
#include "platform/core/Thread.h"

class TCustomTcpSocket;

// One received call.
struct TRemoteRequest {
    TCustomTcpSocket* socket = nullptr;  // not owned
    // The call message as received; a compressed frame's CompressedBuffer (frameCompressed)
    // until its worker expands it.
    std::string message;
    bool frameCompressed = false;
    // What it would expand to did not fit the bounds as it arrived: it is answered so, unrun.
    bool pastBound = false;
    size_t tookMemory = 0;  // the most its expansions and its parse took at once; its worker's
    bool closed = false;  // the connection ended before the reply
    uint64_t connection = 0;  // the socket's serial
    uint32_t peer = 0;        // the socket's remote address (TCustomTcpSocket::RemoteAddressKey)
    // What the call counts against the queued-bytes bounds now (its message and bookkeeping,
    // what its expansion and its parse take while it runs, then a deferred call's bookkeeping
    // alone); under the channel lock.
    size_t bytes = 0;
    bool immediate = false;   // its method is registered Immediate
    uint64_t sameCall = 0;    // an immediate call's body, hashed; not 0
    bool closedEnded = false; // its connection's close had kept its counts; given back
    // Not 0: the calls of its connection under the same key start one at a time, in the order
    // they reached the pool (TWorkerPool::Run).
    uint64_t order = 0;
    // Kept for a deferred reply: the call's header, and its handle once deferred.
    std::string method;
    int32_t pin = 0;
    int32_t compress = 0;
    uint64_t deferred = 0;
    // The service stops: the call is not to start (set under the channel lock, read by its worker).
    std::atomic<bool> dropped{false};
    // When its handler's work is to stop: its connection has gone, or the service stops.
    vcl::TCutOff cutOff;

private:
    friend class TServerRequestQueue;
    // Its place among the listed calls of its connection; under the queue's lock.
    TRemoteRequest* previousListed = nullptr;
    TRemoteRequest* nextListed = nullptr;
    bool listed = false;
};

// What a call costs beside its message, counted with it against the queued-bytes bounds: the
// call's record, its allocations' headers and its entries in the lines that hold it.
inline constexpr size_t CallBookkeeping = sizeof(TRemoteRequest) + 128;

// Every call from its arrival until it is freed, whatever it does meanwhile (waits for its
// turn, runs, waits for its deferred reply) and whatever became of its connection: the one
// record that the end of a connection and the stop walk, so that no call escapes either. Listed
// by connection (its serial; intrusive links), so that every operation costs the same however
// many calls are listed. Its lock guards the lists and each call's closed flag.
class TServerRequestQueue {
public:
    // Flags every listed request closed and empties the record.
    ~TServerRequestQueue();
    void Add(TRemoteRequest* request);
    // The connection ended: flags each of its calls closed and hands it to visit (under the
    // queue's lock); they stay listed until each ends. Gives how many there were and the bytes
    // they still count.
    std::pair<size_t, size_t> CloseConnection(uint64_t connection, const std::function<void(TRemoteRequest&)>& visit);
    // Hands every listed call to visit (under the queue's lock), of open connections and of
    // ended ones alike.
    void VisitAll(const std::function<void(TRemoteRequest&)>& visit);
    // Flags every listed request closed and empties the record.
    void CloseAll();
    // Unlists the request when it is still listed.
    void Remove(TRemoteRequest* request);
    // Whether calls of the connection are listed.
    bool HasCalls(uint64_t connection);
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    // One connection's calls. An open connection's emptied list stays until it ends, so that a
    // connection making one call at a time does not make and free it at every call; an ended
    // one's goes with its last call.
    struct TCalls {
        TRemoteRequest* first = nullptr;
        TRemoteRequest* last = nullptr;
        bool ended = false;
    };

    vcl::TCriticalSection lock_;
    std::unordered_map<uint64_t, TCalls> byConnection_;
};

class TWorkerPool;

// A worker thread: it runs one call at a time and frees itself when the pool lets it go.
class TWorkThread : public vcl::TThread {
public:
    TWorkThread(TWorkerPool& pool, std::function<void(TRemoteRequest*)> procedure);

protected:
    void Execute() override;

private:
    TWorkerPool& pool_;
    std::function<void(TRemoteRequest*)> procedure_;
};

// Runs every call on a worker thread: an idle worker takes it, or a new one starts. Idle
// workers wait a while for the next call before they end, so a busy server does not start a
// thread per call. The worker that became idle last is the one handed the next call, so the
// calls land on a worker whose stack, caches and heap are warm while the others age out.
//
// At most Bound() bounded calls run at once (0: no bound). The places that free up go round:
// over the peer addresses with a call waiting, and within an address over its connections with
// a call waiting, each connection's first waiting call in turn. So every connection with a
// waiting call gets a place in its turn, however many calls others have queued: a client that
// comes later waits for the first places that free up, not behind the calls queued before it.
// A call holds its place for as long as it runs, whatever it does meanwhile.
//
// Past the bound there is a reserve of Reserve() places (a quarter of the bound, at least one)
// that only a call of an open connection whose address has no bounded call running may take:
// while every place is held, such addresses take the places that free up and the reserve, in
// the order they came to have nothing running, each in its own connections' turns. So when
// others' long calls hold every place, a client from another computer still starts at once
// rather than after the first of them ends. Once each address
// runs a call the reserve is no use to any of them; when many new addresses fill it, the next
// waits for the first place to free up, as within the bound. At most Bound() + Reserve()
// bounded calls run at once.
//
// One connection may not fill every place: at most Share() of its bounded calls run at once
// (0: no limit; by default half of the bound, at least two, so that calls of one connection
// still run side by side). Its further calls wait in its own line, without a thread, for its
// next turn.
//
// Immediate calls never wait behind the bounded ones: they have places of their own, as many
// as the bound, taken first, and as many of one connection's as its share; of its immediate
// calls with the same body (the same transaction's end, sent again and again) one runs at a
// time. An immediate call whose handler deferred its reply (KeepPlace) keeps its connection's
// place, though not its thread, until EndKept: a call parked while it waits for something
// counts as running.
//
// Calls of one connection with the same order key (TRemoteRequest::order, a transaction's token)
// start one at a time in the order Run was given them, bounded and immediate alike: each waits,
// without a thread and without a place, until the one before it has ended, or, when that one's
// procedure kept its place (KeepPlace), until EndKept. Calls without a key run side by side as
// above.
//
// A connection can also be held (its peer does not read what it was sent): then none of its
// bounded calls starts, however many places are free, until it is let go.
//
// The bounded calls of a connection that has closed still run, but nobody waits for their
// replies: they take turns of their own, behind the calls of open connections, so that peers
// that fill their bounds and close hold up nobody who waits. They take at most half of the
// places, so that a call from a client not yet known finds one soon; and every ClosedRun-th
// place within that which frees up while both wait goes to them, so that what they hold is
// given back however busy the others keep the server.
//
// Every operation costs the same however many calls wait (or the logarithm of their number).
//
// Threads: every operation from any thread; nothing is called under the pool's own lock, so
// that it may be taken under any lock of its callers (transport/LockOrder.h).
class TWorkerPool {
public:
    static constexpr int IdleSeconds = 10;

    explicit TWorkerPool(std::function<void(TRemoteRequest*)> procedure) : procedure_(std::move(procedure)) {}
    // Lets idle workers go and waits until every worker has run the calls handed to it and
    // ended; frees the calls that never started.
    ~TWorkerPool();
    // The same, leaving the pool in place: a call that ends meanwhile may still reach it.
    void Stop();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    int Bound() const;
    void SetBound(int bound);
    // The share in force.
    int Share() const;
    // Negative: half of the bound, at least two.
    void SetShare(int share);
    // The places past the bound kept for addresses with no call running.
    int Reserve() const;
    static constexpr int ClosedRun = 4;

    // Hands the call to a worker; raises when no thread can be started for it. With wakeLater
    // an idle worker handed the call is woken only by the next WakeDeferred (or the next Run
    // without it), so that a caller holding a lock others wait for can wake it after letting
    // the lock go: the caller must then call WakeDeferred.
    void Run(TRemoteRequest* request, bool immediate = false, bool wakeLater = false);
    // Wakes the workers handed calls by Run with wakeLater.
    void WakeDeferred();
    // Holds back the bounded calls of a connection (its serial) that have not started, or lets
    // them go on.
    void Hold(uint64_t connection, bool hold);
    // Workers waiting for a call now.
    int Idle() const;
    // Called by the procedure on its worker thread: the immediate call it runs keeps its
    // connection's place, and a call with an order key its key's turn, once the procedure
    // returns, until EndKept for that connection.
    static void KeepPlace();
    // What a call kept is given up: the place of the connection's immediate calls (of that body;
    // none when sameCall is 0) and the turn of its order key (none when 0).
    void EndKept(uint64_t connection, uint64_t sameCall, uint64_t order = 0);
    // The connection ended: its line goes once its calls have ended.
    void Forget(uint64_t connection);
    // The connection ended: its bounded calls not yet started, and those still to come out of
    // their order keys' turns, wait behind the calls of open connections.
    void Closed(uint64_t connection);

private:
    friend class TWorkThread;
    // What a worker runs: nothing yet, a bounded call, an immediate one, or a bounded call of a
    // closed connection.
    enum class TRunning : uint8_t { Nothing, Bounded, Immediate, Closed };
    // A worker's place in the pool. The pool keeps it for its own life (a new thread takes a
    // place left free), so that a wake-up that comes late finds it; under mutex_.
    struct TWorker {
        std::condition_variable wake;
        TRemoteRequest* handed = nullptr;  // the call handed over while it was idle
        TRunning running = TRunning::Nothing;
    };
    // A connection's line: its serial.
    using TLineKey = uint64_t;
    // Which connections take turns: those of open connections, or those of closed ones.
    enum TRoundKind : uint8_t { OpenRound = 0, ClosedRound = 1, NoRound = 2 };
    struct TConnectionLine;
    // An address's connections with a call that may start, in turn, within one round; listed
    // in that round while it has one. Linked through the records themselves, so that taking
    // a turn allocates nothing.
    struct TTurns {
        TConnectionLine* first = nullptr;
        TConnectionLine* last = nullptr;
        TTurns* previous = nullptr;
        TTurns* next = nullptr;
        bool listed = false;
    };
    // A peer address: its connections' turns in each round; kept while it has a line.
    struct TPeer {
        TTurns turns[2];
        int lines = 0;
        int running = 0;  // its connections' bounded calls running
        // Listed among the addresses that may take the reserve (listed in the open round with
        // no call running) while it is one of them.
        TPeer* previousFresh = nullptr;
        TPeer* nextFresh = nullptr;
        bool fresh = false;
    };
    // The addresses with a connection whose call may start, in turn.
    struct TRound {
        TTurns* first = nullptr;
        TTurns* last = nullptr;
        // The calls its connections may start now, counted with their shares.
        size_t startable = 0;
        bool empty() const { return first == nullptr; }
    };
    // A connection's calls: those waiting to start, running and held back.
    struct TConnectionLine {
        TPeer* peer = nullptr;
        uint32_t address = 0;  // its key in peers_
        int immediate = 0;  // its immediate calls in line or running
        int started = 0;    // its bounded calls running
        // Its bounded calls whose order keys let them start, in their order.
        std::deque<TRemoteRequest*> waiting;
        std::deque<TRemoteRequest*> heldImmediate;
        std::multiset<uint64_t> bodies;  // of its immediate calls in line, running or kept
        // By order key: listed while a call of the key is in line, running or kept; the calls
        // waiting for their turn behind it, in order.
        std::map<uint64_t, std::deque<TRemoteRequest*>> turns;
        bool closed = false;  // its bounded calls take the closed connections' turns
        bool held = false;    // its bounded calls do not start
        // Kept from the connection's first call until Forget, so that a connection making one
        // call at a time does not make and free its line at every call.
        bool open = false;
        // Where it is listed, in its address's turns, and what it counts there as startable.
        TRoundKind round = NoRound;
        TConnectionLine* previousTurn = nullptr;
        TConnectionLine* nextTurn = nullptr;
        size_t counted = 0;
        bool empty() const
        {
            return started == 0 && immediate == 0 && waiting.empty() && heldImmediate.empty() && turns.empty();
        }
    };
    // A worker's wait for its next call; false when it is to end. running tells, on the way in,
    // what the worker ran and, on the way out, what it runs now. line names the line of the
    // call that ended.
    bool next(TWorker& self, TRemoteRequest*& request, TRunning& running, TLineKey line, uint64_t sameCall,
              uint64_t order, bool kept);
    TWorker& enter();
    // Takes the next call that may start now, if any. Under mutex_.
    bool take(TRemoteRequest*& request, TRunning& running);
    // The connection whose turn it is in that round, taken off it. Under mutex_.
    TConnectionLine& nextTurn(TRound& round);
    // The next connection of that address listed in the round, taken off it; the address
    // goes to the end of the round. Under mutex_.
    TConnectionLine& turnOf(TRound& round, TTurns& turns);
    // Starts the line's first waiting call. Under mutex_.
    void startFrom(TConnectionLine& line, TRemoteRequest*& request);
    // Lists the address among those that may take the reserve, or unlists it, as its state
    // now says: every change of its running calls or of its open turns passes here. Under mutex_.
    void refresh(TPeer& peer);
    // Under mutex_.
    int reserve() const { return bound_ > 0 ? std::max(1, bound_ / 4) : 0; }
    // Lists the connection in the round its calls may start in now, at the end of its
    // address's turns, or unlists it when none may: every change of what a connection may
    // start passes here. Under mutex_.
    void relist(TConnectionLine& line);
    void unlist(TConnectionLine& line);
    // Hands the calls that may start to idle workers, the most recently idle first, adding
    // them to woken; gives how many threads are still to be started for the rest. Under
    // mutex_, which counts the threads to start as started.
    size_t handOut(std::vector<TWorker*>& woken);
    // Calls a worker could start now. Under mutex_.
    size_t runnable() const;
    // The connection's line, made on its first call. Under mutex_.
    TConnectionLine& lineOf(TLineKey key, uint32_t peer);
    // Drops the line when nothing keeps it. Under mutex_.
    void dropIfDone(std::map<TLineKey, TConnectionLine>::iterator line);
    // What a call of that line held is given up: its place, when place (an immediate one when
    // sameCall is not 0), and its key's turn, when order is not 0: the line's next calls that
    // may go take them. Under mutex_.
    void leaveLine(std::map<TLineKey, TConnectionLine>::iterator line, bool place, uint64_t sameCall,
                   uint64_t order);
    // Puts a call whose turn has come in its connection's lines, as Run does; false when it
    // waits there behind the connection's share or hold. Under mutex_.
    bool admit(TRemoteRequest* request, TConnectionLine& own);
    // The call of that key that held its turn has ended: the next waiting for it is admitted.
    // Under mutex_.
    void passTurn(TConnectionLine& line, uint64_t order);
    // Under mutex_.
    int share() const { return share_ >= 0 ? share_ : bound_ > 0 ? std::max(2, bound_ / 2) : 0; }
    // Hands out what became runnable, wakes those workers and starts threads for the rest;
    // leaves the lock.
    void startFor(std::unique_lock<std::mutex>& guard);
    // Starts count threads counted as started; on a failure takes the rest off the counts and
    // gives the failure. Without mutex_.
    std::exception_ptr startThreads(size_t count);

    std::function<void(TRemoteRequest*)> procedure_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    TRound rounds_[2];  // of open connections' bounded calls, and of closed ones'
    int closedRun_ = 0;  // places given to open connections' calls in a row while closed ones waited
    int runningClosed_ = 0;  // calls started in the closed round, counted in runningBounded_ too
    // Places within the bound that calls of closed connections may take. Under mutex_.
    int closedPlaces() const { return std::max(1, bound_ / 2); }
    // The addresses that may take the reserve, in the order they became so.
    TPeer* firstFresh_ = nullptr;
    TPeer* lastFresh_ = nullptr;
    size_t fresh_ = 0;
    std::deque<TRemoteRequest*> urgent_;  // immediate calls
    std::map<TLineKey, TConnectionLine> lines_;
    std::unordered_map<uint32_t, TPeer> peers_;
    std::set<uint64_t> holding_;  // connections held
    std::deque<TWorker> places_;          // every worker's place, in use or free
    std::vector<TWorker*> free_;          // places no thread uses
    std::vector<TWorker*> idle_;          // idle workers, the most recently idle last
    std::vector<TWorker*> deferred_;      // handed calls, not yet woken
    int share_ = -1;
    int bound_ = 0;
    int runningBounded_ = 0;
    int runningImmediate_ = 0;
    int threads_ = 0;
    int starting_ = 0;  // threads started that have not looked for a call yet
    bool stopping_ = false;
};
