// The worker pool: the threads that run a server's calls and the bounds on how many run at
// once, with the rule that picks the call that takes each place that frees up. Its lock's
// place in the server's lock order is the table in transport/LockOrder.h.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/core/SideThread.h"
#include "platform/core/Thread.h"
#include "transport/ConnectionRecord.h"
#include "transport/RequestQueue.h"
#include "transport/RoundRobin.h"

class TWorkerPool;

// A peer address in a worker pool: its connections' turns in each round; there while one of
// its connections' lines is in use. Under the pool's lock.
struct TPoolPeer {
    TRoundGroup<TConnectionLine> turns[2];
    int lines = 0;
    int running = 0;  // its connections' bounded calls running
    // Listed among the fresh addresses, which may go past the bound (listed in the open round
    // with no call running), while it is one of them.
    TPoolPeer* previousFresh = nullptr;
    TPoolPeer* nextFresh = nullptr;
    bool fresh = false;
};

// A worker thread: it runs the call it was started for, then one call at a time, and frees
// itself when the pool lets it go.
class TWorkThread : public vcl::TThread {
public:
    TWorkThread(TWorkerPool& pool, std::function<void(TRemoteRequest*)> procedure, TRemoteRequest* first,
                uint8_t running);

protected:
    void Execute() override;

private:
    TWorkerPool& pool_;
    std::function<void(TRemoteRequest*)> procedure_;
    TRemoteRequest* first_;
    uint8_t running_;
};

// Runs every call on a worker thread, within bounds on how many run at once, and decides
// which waiting call takes the next place that frees up.
//
// Words, each in one sense:
//   place     - room for one running call within a bound; a call takes one when it starts and
//               gives it up when it ends (or at EndKept, when it keeps it).
//   slot      - a worker thread's record in the pool (not a place: a slot outlives its thread).
//   line      - one connection's calls in the pool: waiting, running, kept and in sequence (the
//               pool's part of the connection's record, transport/ConnectionLine.h).
//   round     - the addresses with a connection whose call may start, and within each address
//               those connections (a TRoundRobin, transport/RoundRobin.h); there is an open
//               round and a closed one.
//   turn      - an address's, then a connection's, position in a round: the next place goes to
//               the connection whose turn it is. Used in no other sense.
//   sequence  - the calls of one connection under one order key, started one after another.
//   held      - a connection held back (Hold): its peer does not read its output, so none of its
//               bounded calls starts. Used in no other sense.
//   kept      - a call whose procedure deferred its reply (KeepPlace): it keeps its place and its
//               key's sequence until EndKept.
//
// Who decides who runs next, and where:
//   - the select loop (transport/ServerChannel): which connection is read, one frame a pass;
//   - the byte bounds (transport/QueuedBytes, TQueuedBytes): whether a frame may be taken in;
//   - this pool: which received call takes a running place, and how many threads run;
//   - the data service's pool members per address (dataservice/webdb.h): which transaction
//     gets a database connection;
//   - the catalogue's round (server/CatalogueQueue): its own jobs, address then client.
// This pool's rounds and the catalogue's are one type, TRoundRobin (transport/RoundRobin.h):
// addresses take turns, then the members of an address (here connections, there clients).
//
// Workers. An idle worker takes a call, or a new thread starts for it. Idle workers wait
// IdleSeconds for the next call before they end, so a busy server does not start a thread per
// call. The worker that became idle last is handed the next call, so calls land on a worker
// whose stack, caches and heap are warm while the others age out. Threads are started by the
// pool's own starter thread, never by the caller of Run (the select loop, under the channel
// lock): starting a thread maps its stack, which waits for every other thread's memory work.
// A call taken for a new thread waits for it, its place taken.
//
// The bound. At most Bound() bounded calls run at once (0: no bound). A call takes its place
// for as long as it runs, whatever it does meanwhile.
//
// The limit. At most Limit() calls of every kind run at once (0: none): a thread each. It is
// set high enough for every address a server serves; the bound is what holds calls back.
//
// Turns. The places that free up go round the peer addresses with a call waiting, and within
// an address round its connections with a call waiting, each connection's first waiting call
// in its turn. So every connection with a waiting call gets a place in its turn, however many
// calls others have queued: a client that comes later waits for the first places that free
// up, not behind the calls queued before it.
//
// Past the bound. A call of an open connection whose address has no bounded call running
// ("fresh" addresses) always takes a place, past the bound when every place within it is
// taken, up to the limit: such addresses take the places that free up and those past the
// bound, in the order they became fresh, each in its own connections' turns. So when others'
// long calls take every place, a client from another computer still starts at once rather than
// after the first of them ends, however many addresses run endless calls. Once an address runs
// a call, its further calls wait for a place within the bound like the rest.
//
// The share. One connection may not fill every place: at most Share() of its bounded calls run
// at once (0: no limit; by default half of the bound, at least two, so that calls of one
// connection still run side by side). Its further calls wait in its own line, without a
// thread, for its next turn.
//
// Immediate calls. They never wait for a place: they start first, up to the limit, and at
// most the share of one connection's at once. Of a connection's immediate calls with the same
// body (the same transaction's end, sent again and again) one runs at a time. An immediate call that is kept (KeepPlace) keeps its connection's
// place, though not its thread, until EndKept: a call parked while it waits for something
// counts as running.
//
// Sequences. Calls of one connection with the same order key (TRemoteRequest::order, a
// transaction's token) start one at a time in the order Run was given them, bounded and
// immediate alike: each waits, without a thread and without a place, until the one before it
// has ended, or, when that one was kept, until EndKept. Calls without a key run side by side as
// above.
//
// Held connections. A connection can be held (Hold: its peer does not read what it was sent):
// then none of its bounded calls starts, however many places are free, until it is let go.
//
// Closed connections. The bounded calls of a connection that has closed still run, but nobody
// waits for their replies: they go round a round of their own (the closed round), behind the
// calls of open connections, so that peers that fill their bounds and close delay nobody who
// waits. They take at most half of the places, so that a call from a client not yet known
// finds one soon; and every ClosedRun-th place within that which frees up while both wait goes
// to them, so that the bytes they still count are given back however busy the others make the
// server.
//
// One decision. Which call starts next is take's, from the free places (freePlaces) and one
// ordered table of where the next call comes from (Sources: immediate, fresh, a closed
// connection's turn, open, closed); the hand-out takes every call that take finds now and gives
// each to an idle worker or to a thread started for it, so exactly as many threads start as
// calls take found that no idle worker took.
//
// Cost: every operation costs the same however many calls wait (or the logarithm of their
// number).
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
    int Limit() const;
    // 0: no limit.
    void SetLimit(int limit);
    static constexpr int ClosedRun = 4;

    // Hands the call to a worker, or to a thread the starter starts for it (a thread that cannot
    // be started leaves its call to the next worker that ends a call, and is tried again while
    // there is none). With wakeLater an idle worker handed the call is woken, and the starter
    // asked for new threads, only by the next WakeDeferred (or the next Run without it), so
    // that a caller inside a lock others wait for can wake them after letting the lock go: the
    // caller must then call WakeDeferred.
    void Run(TRemoteRequest* request, bool immediate = false, bool wakeLater = false);
    // Wakes the workers handed calls by Run with wakeLater, and asks for their threads.
    void WakeDeferred();
    // The calls handed to Run carry their connection's record (TRemoteRequest::record), whose
    // line the pool keeps them in; the calls below name the connection by that record.
    // Holds back the bounded calls of a connection that have not started (its peer does not read
    // its output), or lets them go on.
    void Hold(TConnectionRecord& connection, bool hold);
    // Workers waiting for a call now.
    int Idle() const;
    // Worker threads, those asked of the starter and not yet started included.
    int Threads() const;
    // Called by the procedure on its worker thread: the call it runs is kept once the procedure
    // returns, until EndKept for that connection: an immediate call keeps its connection's
    // place, and a call with an order key keeps its key's sequence.
    static void KeepPlace();
    // What a kept call kept is given up: the place of the connection's immediate calls (of that
    // body; none when sameCall is 0) and the sequence of its order key (none when 0).
    void EndKept(TConnectionRecord& connection, uint64_t sameCall, uint64_t order = 0);
    // The connection ended: its line is given up once its calls have ended.
    void Forget(TConnectionRecord& connection);
    // The connection ended: its bounded calls not yet started, and those still waiting in their
    // order keys' sequences, go to the closed round, behind the calls of open connections.
    void Closed(TConnectionRecord& connection);

private:
    friend class TWorkThread;
    // What a worker runs: nothing yet, a bounded call, an immediate one, or a bounded call of a
    // closed connection.
    enum class TRunning : uint8_t { Nothing, Bounded, Immediate, Closed };
    // A worker's slot in the pool. The pool owns it for its own life (a new thread takes a slot
    // left free), so that a wake-up that comes late finds it; under mutex_.
    struct TWorker {
        std::condition_variable wake;
        TRemoteRequest* handed = nullptr;  // the call handed over while it was idle
        TRunning running = TRunning::Nothing;
    };
    // A connection's line is its record's (transport/ConnectionLine.h).
    using TRoundKind = TConnectionLine::TRoundKind;
    static constexpr TRoundKind OpenRound = TConnectionLine::OpenRound;
    static constexpr TRoundKind ClosedRound = TConnectionLine::ClosedRound;
    static constexpr TRoundKind NoRound = TConnectionLine::NoRound;
    using TPeer = TPoolPeer;
    // The addresses with a connection whose call may start, then those connections, in turn
    // (transport/RoundRobin.h).
    struct TRound {
        TRoundRobin<TConnectionLine, &TConnectionLine::turn> turns;
    };
    // A worker's wait for its next call; false when it is to end. running tells, on the way in,
    // what the worker ran and, on the way out, what it runs now. connection names the record of
    // the call that ended (its line shares it while the call counts there).
    bool next(TWorker& self, TRemoteRequest*& request, TRunning& running, TConnectionRecord* connection,
              uint64_t sameCall, uint64_t order, bool kept);
    TWorker& enter();
    // The places free now of each kind; SIZE_MAX where there is no bound. Under mutex_.
    struct TFreePlaces {
        size_t immediate = 0;  // within the limit
        size_t bounded = 0;    // within the bound (and the limit)
        size_t closed = 0;     // within the closed calls' part of the bound
        size_t pastBound = 0;  // past the bound, for fresh addresses (within the limit)
    };
    TFreePlaces freePlaces() const;
    // The one decision: where the next call that may start comes from, as an ordered table
    // (Sources, in WorkerPool.cpp) that take reads, and the hand-out through take. Each row
    // tells whether its calls may start with the places free, and starts the next of them,
    // giving what it runs as. Under mutex_.
    struct TSourceRow {
        bool (*ready)(const TWorkerPool& pool, const TFreePlaces& free);
        TRunning (TWorkerPool::*start)(const TFreePlaces& free, TRemoteRequest*& request);
    };
    static const TSourceRow Sources[];
    TRunning startImmediate(const TFreePlaces& free, TRemoteRequest*& request);
    TRunning startFresh(const TFreePlaces& free, TRemoteRequest*& request);
    TRunning startOpen(const TFreePlaces& free, TRemoteRequest*& request);
    TRunning startClosed(const TFreePlaces& free, TRemoteRequest*& request);
    // A closed connection's call may start: it waits, and places within the bound and the closed
    // calls' part of it are free.
    bool closedMayStart(const TFreePlaces& free) const;
    // Takes the next call that may start now (the first ready row of Sources), if any. Under
    // mutex_.
    bool take(TRemoteRequest*& request, TRunning& running);
    // The connection whose turn it is in that round, taken off it. Under mutex_.
    TConnectionLine& nextTurn(TRound& round) { return turnOf(round, round.turns.First()); }
    // The next connection of that address listed in the round, taken off it; the address
    // goes to the end of the round. Under mutex_.
    TConnectionLine& turnOf(TRound& round, TRoundGroup<TConnectionLine>& turns);
    // Starts the line's first waiting call. Under mutex_.
    void startFrom(TConnectionLine& line, TRemoteRequest*& request);
    // Lists the address among the fresh ones (that may go past the bound), or unlists it, as
    // its state now says: every change of its running calls or of its open turns passes here.
    // Under mutex_.
    void refresh(TPeer& peer);
    // Lists the connection in the round its calls may start in now, at the end of its
    // address's turns, or unlists it when none may: every change of what a connection may
    // start passes here. Under mutex_.
    void relist(TConnectionLine& line);
    void unlist(TConnectionLine& line);
    // A connection just taken off its round is listed in none. Under mutex_.
    void leftRound(TConnectionLine& line);
    // Takes every call that may start now: hands each to an idle worker, the most recently idle
    // first, adding it to woken, or, with none idle, lists it for a thread of its own (counted
    // as a thread from then on); true when it listed any. Under mutex_.
    bool handOut(std::vector<TWorker*>& woken);
    // The line of the call's connection, taken into use on its connection's first call. Under
    // mutex_.
    TConnectionLine& lineOf(TRemoteRequest& request);
    // Gives up the connection's line when nothing is left in it and the connection has been
    // forgotten: the pool's share of the record leaves lines_ and goes to the caller, to let go
    // once the pool's lock is let go (it may be the last owner). Under mutex_.
    [[nodiscard]] std::shared_ptr<TConnectionRecord> dropIfDone(TConnectionRecord& connection);
    // What a call of the connection's line had is given up: its place, when place (an immediate
    // one when sameCall is not 0), and its key's sequence, when order is not 0: the line's next
    // calls that may go take them. Gives what dropIfDone gives. Under mutex_.
    [[nodiscard]] std::shared_ptr<TConnectionRecord> leaveLine(TConnectionRecord& connection, bool place,
                                                               uint64_t sameCall, uint64_t order);
    // Puts a call that its key's sequence lets go on in its connection's line, as Run does; false
    // when it waits there behind the connection's share, a same-body call or a hold. Under mutex_.
    bool admit(TRemoteRequest* request, TConnectionLine& own);
    // The current call of that key's sequence has ended (or its keeping did): the next in the
    // sequence is admitted. Under mutex_.
    void nextInSequence(TConnectionLine& line, uint64_t order);
    // Under mutex_.
    int share() const { return share_ >= 0 ? share_ : bound_ > 0 ? std::max(2, bound_ / 2) : 0; }
    // Hands out what may start now, wakes those workers and asks the starter for the threads of
    // the rest; leaves the lock.
    void startFor(std::unique_lock<std::mutex>& guard);
    // Asks the starter for the threads of the calls listed for one. Under mutex_.
    void askStarter();
    // On the starter's thread: a thread for each call listed for one; a call whose thread
    // cannot start is left to the next worker that looks for a call (and tried again while
    // there is none).
    void startListed();
    // A call taken for a thread of its own, and what it runs as.
    struct TStart {
        TRemoteRequest* request;
        TRunning running;
    };

    std::function<void(TRemoteRequest*)> procedure_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    TRound rounds_[2];  // of open connections' bounded calls, and of closed ones'
    int closedRun_ = 0;  // places given to open connections' calls in a row while closed ones waited
    int runningClosed_ = 0;  // calls started from the closed round, counted in runningBounded_ too
    // Places within the bound that calls of closed connections may take. Under mutex_.
    int closedPlaces() const { return std::max(1, bound_ / 2); }
    // The fresh addresses, in the order they became so.
    TPeer* firstFresh_ = nullptr;
    TPeer* lastFresh_ = nullptr;
    size_t fresh_ = 0;
    std::deque<TRemoteRequest*> urgent_;  // immediate calls
    // The lines in use, by their records: the pool's share of each record, from its
    // connection's first call until dropIfDone gives it up (the one place it is let go).
    std::unordered_map<TConnectionRecord*, std::shared_ptr<TConnectionRecord>> lines_;
    std::unordered_map<TPeerAddress, TPeer> peers_;
    std::deque<TWorker> slots_;           // every worker's slot, in use or free
    std::vector<TWorker*> freeSlots_;     // slots no thread uses
    std::vector<TWorker*> idle_;          // idle workers, the most recently idle last
    std::vector<TWorker*> deferred_;      // handed calls, not yet woken
    std::vector<TStart> toStart_;         // calls taken for threads the starter has not started
    std::deque<TStart> stranded_;         // calls whose thread could not start
    bool starterAsked_ = false;           // the starter has startListed still to run
    bool startDeferred_ = false;          // it is to be asked at the next WakeDeferred
    int share_ = -1;
    int bound_ = 0;
    int limit_ = 0;
    int runningBounded_ = 0;
    int runningImmediate_ = 0;
    int threads_ = 0;
    bool stopping_ = false;
    // Last, so that it ends first: what it still runs uses the members above.
    vcl::TSideThread starter_;
};
