// The calls a server is processing and the workers that run them: the request queue (whose
// lock comes after the channel lock) and the worker pool with its bounds on running calls.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/SyncObjs.h"
#include "platform/core/Thread.h"

class TCustomTcpSocket;

// One received call.
struct TRemoteRequest {
    TCustomTcpSocket* socket = nullptr;  // not owned
    std::string message;
    bool closed = false;  // the connection ended before the reply
    uint64_t connection = 0;  // the socket's serial
    size_t bytes = 0;         // what the call counts against the queued-bytes bounds
    uint64_t sameCall = 0;    // an immediate call's body, hashed; not 0
    // Kept for a deferred reply: the call's header, and its handle once deferred.
    std::string method;
    int32_t pin = 0;
    int32_t compress = 0;
    uint64_t deferred = 0;
};

// The calls being processed. Its lock comes after the channel lock.
class TServerRequestQueue {
public:
    // Flags every pending request closed and empties the list.
    ~TServerRequestQueue();
    void Add(TRemoteRequest* request);
    // Flags every pending request of that socket closed and unlinks it.
    void CloseSocket(TCustomTcpSocket* socket);
    // Flags every pending request closed and unlinks it.
    void CloseAll();
    void Remove(TRemoteRequest* request);
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    vcl::TCriticalSection lock_;
    std::vector<TRemoteRequest*> items_;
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
// thread per call. At most Bound() bounded calls run at once (0: no bound); the others wait in
// arrival order and the worker of a call that ends takes the next. Immediate calls never wait
// behind the bound.
//
// One connection may not fill every place: at most Share() of its bounded calls (0: no limit;
// by default half of the bound, at least 1) are in line or running at once, and of its
// immediate calls with the same body (the same transaction's end, sent again and again) one
// runs at a time. Its further calls wait in the connection's own line, without a thread, and
// join the common line in their order as its earlier calls end. Immediate calls with other
// bodies do not wait for each other: one may be what frees another.
//
// A connection can also be held (its peer does not read what it was sent): then none of its
// bounded calls starts, however many places are free, until it is let go.
class TWorkerPool {
public:
    static constexpr int IdleSeconds = 10;

    explicit TWorkerPool(std::function<void(TRemoteRequest*)> procedure) : procedure_(std::move(procedure)) {}
    // Lets idle workers go and waits until every worker has run the calls handed to it and
    // ended; frees the calls of held connections that never started.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    int Bound() const;
    void SetBound(int bound);
    // The share in force.
    int Share() const;
    // Negative: half of the bound. Takes effect as the connections' calls end.
    void SetShare(int share);

    // Hands the call to a worker; raises when no thread can be started for it.
    void Run(TRemoteRequest* request, bool immediate = false);
    // Holds back the bounded calls of a connection (its serial) that have not started, or lets
    // them go on.
    void Hold(uint64_t connection, bool hold);

private:
    friend class TWorkThread;
    // What a worker runs: nothing yet, a bounded call or an immediate one.
    enum class TRunning : uint8_t { Nothing, Bounded, Immediate };
    // A worker's wait for its next call; false when it is to end. running tells, on the way in,
    // what the worker ran and, on the way out, what it runs now.
    // A connection's line: its serial, and 0 for its bounded calls or the body of an
    // immediate one.
    using TLineKey = std::pair<uint64_t, uint64_t>;
    // line names the line of the call that ended.
    bool next(TRemoteRequest*& request, TRunning& running, TLineKey line);
    // Calls a worker could start now. Under mutex_.
    size_t runnable() const;
    // Under mutex_.
    int share() const { return share_ >= 0 ? share_ : bound_ > 0 ? std::max(1, bound_ / 2) : 0; }
    // Wakes idle workers for the calls that became runnable (before: what was runnable), and
    // starts new ones for the rest; leaves the lock.
    void startFor(std::unique_lock<std::mutex>& guard, size_t before);

    std::function<void(TRemoteRequest*)> procedure_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, ended_;
    std::deque<TRemoteRequest*> pending_;  // bounded calls in arrival order
    std::deque<TRemoteRequest*> urgent_;   // immediate calls
    // A connection's calls in the common lines or running, and those it holds back.
    struct TConnectionLine {
        int bounded = 0;
        int immediate = 0;
        std::deque<TRemoteRequest*> heldBounded, heldImmediate;
    };
    std::map<TLineKey, TConnectionLine> lines_;
    std::set<uint64_t> holding_;  // connections held
    int share_ = -1;
    int bound_ = 0;
    int runningBounded_ = 0;
    int idle_ = 0;
    int threads_ = 0;
    bool stopping_ = false;
};
