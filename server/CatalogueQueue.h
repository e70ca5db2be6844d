// The catalogue connection's lock, and the queue in which the session methods' catalogue
// statements wait for one writer thread.
//
// The server has one catalogue connection, which the session methods and the operator's windows
// share. Every use of it (a statement, and opening, closing, attaching or freeing a query on it)
// holds the catalogue lock, which is taken with neither the channel's lock nor SessionLock held:
// a statement that waits for the catalogue (another connection's transaction holds its database)
// then stalls no one but the catalogue's own users. The session methods change their in-memory
// state under SessionLock and post their statements here in the same step, so one session's
// statements run in the order its methods arrived; the writer runs the jobs one after another.
// The writer takes turns between the peer addresses with jobs waiting, and within an address
// between its clients (by ClientGUID: one admitted session at a time has it), one job a turn; a
// client's jobs run in the order posted. So a client that posts thousands of jobs delays only
// itself, and an address that opens hundreds of sessions delays only its own clients: a job
// waits behind at most one job of each other address. These turns are the worker pool's round
// type, TRoundRobin (transport/RoundRobin.h): addresses, then their clients.
// A statement that fails because the catalogue is busy is tried again until it is written; any
// other failure ends its job, as a database error ends the statements of a session method, and
// is reported to the failure sink (so is every statement given up when the queue stops).
//
// Waiting for a job: WhenDone calls back once the job has run or the time has passed, so that no
// thread needs to wait (one timer thread serves every wait); Drain blocks the caller until every
// job posted so far has run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/core/SyncObjs.h"
#include "transport/PeerAddress.h"
#include "transport/RoundRobin.h"

class TCatalogueQueue {
public:
    // How long one try of a job's statement may wait for a busy catalogue: the statements set
    // it as their command time-out, so that the writer leaves the catalogue lock between tries
    // and the operator's windows get in.
    static constexpr int AttemptSeconds = 2;

    // A statement that could not be written in the end: whose it was (the text given to Post),
    // the statement with its values, and why (the engine's message, or that the queue stopped
    // while the catalogue was busy).
    struct TFailure {
        std::string Session;
        std::string Statement;
        std::string Message;
    };
    // Called on the writer thread for every failure, holding neither the queue's lock nor the
    // catalogue lock; must not wait for a job.
    using TFailureSink = std::function<void(const TFailure&)>;

    // Runs the statements of one job, on the writer thread.
    class TSteps {
    public:
        // Runs step under the catalogue lock; true once it ran. While the catalogue is busy the
        // step is tried again, the lock left between tries. False (nothing more of the job is to
        // run) when the step failed otherwise, or when the queue stops while the catalogue is
        // busy (from then on no step of any job is tried); each false is reported to the sink
        // with statement, the text that names the step in the log.
        bool Run(const std::string& statement, const std::function<void()>& step);

    private:
        friend class TCatalogueQueue;
        TSteps(TCatalogueQueue& queue, const std::string& session) : queue_(queue), session_(session) {}
        TCatalogueQueue& queue_;
        const std::string& session_;
    };
    using TJob = std::function<void(TSteps&)>;
    // Jobs are numbered from 1 in the order they were posted; 0 stands for none.
    using TTicket = uint64_t;
    // Told whether the job's turn came (true: it ran, written or failed, or was given up at the
    // stop) or the time ran out first (false).
    using TDone = std::function<void(bool ran)>;

    // Starts the writer and the timer thread.
    explicit TCatalogueQueue(TFailureSink sink = {});
    // Stop.
    ~TCatalogueQueue();
    TCatalogueQueue(const TCatalogueQueue&) = delete;
    TCatalogueQueue& operator=(const TCatalogueQueue&) = delete;

    // The catalogue lock (re-entrant). Every use of the catalogue connection outside the jobs
    // holds it; take it with neither the channel's lock nor SessionLock held (the server's lock
    // order: transport/LockOrder.h).
    vcl::TCriticalSection& Lock() { return lock_; }

    // Appends a job of a client (its ClientGUID, which Pending asks by, connected from address)
    // and gives its ticket; session names the session in failure reports. A client's jobs take
    // the turns of the address its first job still waiting came from. Any thread, also under
    // the channel's lock and SessionLock (transport/LockOrder.h); the queue's own lock is held
    // only briefly. Once the queue has stopped the job is dropped (ticket 0).
    TTicket Post(const TPeerAddress& address, const std::string& clientGuid, const std::string& session, TJob job);
    // The ticket of the last job of that client that has not run yet; 0 when none waits. Any
    // thread.
    TTicket Pending(const std::string& clientGuid);
    // Calls done(true) once the job of the ticket has run (and so every earlier job of its
    // client), or done(false) once ms milliseconds have passed first: exactly once, on the writer thread or
    // the timer thread, holding no lock of the queue (done may post, and may take the channel's
    // lock and SessionLock; it must not wait for a job). A ticket whose job has run already, or
    // ms of 0 or less, is done at once on the caller's thread. The stop lets every job run (or
    // be given up), so every wait is done by the time Stop returns.
    void WhenDone(TTicket ticket, int ms, TDone done);
    // Waits, at most ms milliseconds, for every job posted so far.
    bool Drain(int ms);
    // How many jobs of that client have not run yet. Any thread.
    size_t Queued(const std::string& clientGuid);
    // How many statements could not be written in the end (each one reported to the sink).
    uint64_t Failures() const { return failures_.load(); }
    // Ends the writer once the jobs queued have run, no longer waiting out a busy catalogue: the
    // first statement that finds it busy ends its job, and the jobs after it try nothing (each
    // reports its first statement as given up; the next start closes the Login rows left open
    // and empties LockTable). Joins both threads; later posts are dropped.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct TEntry {
        TJob Job;
        std::string ClientGUID;
        std::string Session;
        TTicket Ticket = 0;
    };
    // A wait is filed under its ticket and under its deadline; whichever comes first ends it.
    using TByTicket = std::multimap<TTicket, uint64_t>;
    using TByDeadline = std::multimap<Clock::time_point, uint64_t>;
    struct TWait {
        TDone Done;
        TByTicket::iterator Ticket;
        TByDeadline::iterator Deadline;
    };

    // A client's jobs not run yet (the first one running, or waiting for its turn), the
    // address whose turns they take, and its turn among that address's clients while its next
    // job waits for it.
    struct TClientLine {
        TPeerAddress Address;
        std::deque<TEntry> Jobs;
        TRoundLinks<TClientLine> Turn;
    };
    // Puts a client whose first job waits into its address's turns, and the address into the
    // writer's when it was not there. Under mutex_.
    void takeTurns(TClientLine& line);

    // Whether the job of the ticket has run. Under mutex_.
    bool ran(TTicket ticket) const { return ticket <= posted_ && !undone_.contains(ticket); }
    void run();
    void runTimer();
    void report(const std::string& session, const std::string& statement, const std::string& message);
    // Takes a wait out of both files and gives its callback. Under mutex_.
    TDone takeWait(uint64_t id);

    const TFailureSink sink_;
    vcl::TCriticalSection lock_;  // the catalogue lock
    std::mutex mutex_;            // the queue's own lock, guarding what follows
    std::condition_variable changed_;
    // The addresses with a client ready, then those clients, in the order of their turns; each
    // address is in addresses_ while it is in turns_.
    TRoundRobin<TClientLine, &TClientLine::Turn> turns_;
    std::unordered_map<TPeerAddress, TRoundGroup<TClientLine>> addresses_;
    std::unordered_map<std::string, TClientLine> lines_;  // ClientGUID -> its jobs not run yet
    std::unordered_map<std::string, TTicket> lastOf_;  // ClientGUID -> its last job not run yet
    TTicket posted_ = 0;
    std::set<TTicket> undone_;  // posted, not run yet
    bool stopping_ = false;
    bool abandoned_ = false;  // stopping and the catalogue was found busy: try nothing more
    std::unordered_map<uint64_t, TWait> waits_;
    TByTicket waitsByTicket_;
    TByDeadline waitsByDeadline_;
    uint64_t lastWait_ = 0;
    std::condition_variable deadlinesChanged_;  // the timer's
    bool timerStopping_ = false;
    std::atomic<uint64_t> failures_{0};
    std::thread writer_;
    std::thread timer_;
};
