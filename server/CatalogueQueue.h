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
// A statement that fails because the catalogue is busy is tried again until it is written; any
// other failure ends its job, as a database error ends the statements of a session method.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/SyncObjs.h"

class TCatalogueQueue {
public:
    // How long one try of a job's statement may wait for a busy catalogue: the statements set
    // it as their command time-out, so that the writer leaves the catalogue lock between tries
    // and the operator's windows get in.
    static constexpr int AttemptSeconds = 2;

    // Runs the statements of one job, on the writer thread.
    class TSteps {
    public:
        // Runs step under the catalogue lock; true once it ran. While the catalogue is busy the
        // step is tried again, the lock left between tries. False (nothing more of the job is to
        // run) when the step failed otherwise, or when the catalogue is still busy once the
        // queue stops.
        bool Run(const std::function<void()>& step);

    private:
        friend class TCatalogueQueue;
        explicit TSteps(TCatalogueQueue& queue) : queue_(queue) {}
        TCatalogueQueue& queue_;
    };
    using TJob = std::function<void(TSteps&)>;
    // Jobs are numbered from 1 in the order they were posted; 0 stands for none.
    using TTicket = uint64_t;

    // Starts the writer thread.
    TCatalogueQueue();
    // Stop.
    ~TCatalogueQueue();
    TCatalogueQueue(const TCatalogueQueue&) = delete;
    TCatalogueQueue& operator=(const TCatalogueQueue&) = delete;

    // The catalogue lock (re-entrant). Every use of the catalogue connection outside the jobs
    // holds it; take it with neither the channel's lock nor SessionLock held.
    vcl::TCriticalSection& Lock() { return lock_; }

    // Appends a job and gives its ticket. Any thread, also under the channel's lock and
    // SessionLock: the queue's own lock comes after them and is held only briefly. Once the
    // queue has stopped the job is dropped (ticket 0).
    TTicket Post(TJob job);
    // Waits, at most ms milliseconds, until the job of the ticket and every job before it have
    // run; true when they have. Hold no lock while waiting.
    bool WaitFor(TTicket ticket, int ms);
    // Waits, at most ms milliseconds, for every job posted so far.
    bool Drain(int ms);
    // Ends the writer once the jobs queued have run, no longer waiting out a busy catalogue: the
    // first statement that finds it busy ends its job, and the jobs after it are dropped (the
    // next start closes the Login rows left open and empties LockTable). Joins the thread;
    // later posts are dropped.
    void Stop();

private:
    void run();

    vcl::TCriticalSection lock_;  // the catalogue lock
    std::mutex mutex_;            // the queue's own lock, guarding what follows
    std::condition_variable changed_;
    std::deque<TJob> jobs_;
    TTicket posted_ = 0;
    TTicket done_ = 0;
    bool stopping_ = false;
    bool abandoned_ = false;  // stopping and the catalogue was found busy: drop the rest
    std::thread writer_;
};
