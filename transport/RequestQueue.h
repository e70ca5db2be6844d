// The calls a server is processing: each received call's record and the request queue that
// lists them by connection from arrival until freed. Its lock's place in the server's lock
// order is the table in transport/LockOrder.h; the worker pool that runs the calls is
// transport/WorkerPool.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/core/CutOff.h"
#include "platform/core/SyncObjs.h"
#include "transport/ConnectionRecord.h"

// One received call.
struct TRemoteRequest {
    // Its connection's record, shared until the call is freed: its socket is used only under the
    // channel lock while the call is not flagged closed.
    std::shared_ptr<TConnectionRecord> record;
    // The call message as received; a compressed frame's CompressedBuffer (frameCompressed)
    // until its worker expands it.
    std::string message;
    bool frameCompressed = false;
    // What it would expand to did not fit the bounds as it arrived: it is answered so, unrun.
    bool pastBound = false;
    size_t tookMemory = 0;  // the most its expansions and its parse took at once; its worker's
    bool closed = false;  // the connection ended before the reply
    // What the call counts against the queued-bytes bounds now (its message and bookkeeping,
    // what its expansion and its parse take while it runs, then a deferred call's bookkeeping
    // alone); under the channel lock.
    size_t bytes = 0;
    bool immediate = false;   // it never waits for a running place
    // An immediate call's body, hashed (odd), so that one call of a body runs at a time; for one
    // that no registered method takes, a key of its own (even). Not 0.
    uint64_t sameCall = 0;
    // An immediate call of a registered method: deferred, it keeps its connection's place.
    bool keepsPlace = false;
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
// call's record, its allocations' headers and its entries in the lines that list it.
inline constexpr size_t CallBookkeeping = sizeof(TRemoteRequest) + 128;

// Every call from its arrival until it is freed, whatever it does meanwhile (waits for its
// turn, runs, waits for its deferred reply) and whatever became of its connection: the one
// record that the end of a connection and the stop walk, so that no call escapes either. Listed
// in its connection's record, and the records with calls listed among each other (intrusive
// links), so that every operation costs the same however many calls are listed. Its lock guards
// those lists and each call's closed flag.
class TServerRequestQueue {
public:
    // Flags every listed request closed and empties the record.
    ~TServerRequestQueue();
    void Add(TRemoteRequest* request);
    // The connection ended: flags each of its calls closed and hands it to visit (under the
    // queue's lock); they stay listed until each ends. Gives how many there were and the bytes
    // they still count.
    std::pair<size_t, size_t> CloseConnection(TConnectionRecord& connection,
                                              const std::function<void(TRemoteRequest&)>& visit);
    // Hands every listed call to visit (under the queue's lock), of open connections and of
    // ended ones alike.
    void VisitAll(const std::function<void(TRemoteRequest&)>& visit);
    // Flags every listed request closed and empties the record; visit (when given) sees each
    // connection with calls listed first.
    void CloseAll(const std::function<void(TConnectionRecord&)>& visit = {});
    // Unlists the request when it is still listed.
    void Remove(TRemoteRequest* request);
    // Whether calls of the connection are listed.
    bool HasCalls(const TConnectionRecord& connection);
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    void unlink(TConnectionRecord& connection);

    vcl::TCriticalSection lock_;
    // The connections with calls listed.
    TConnectionRecord* first_ = nullptr;
};
