// The server's call dispatcher: every call runs on a worker thread, reaches the handler
// registered under its exact method name (or OnRequest), and its reply goes back to the
// connection it came from unless that connection has closed meanwhile.
//
// The server side of the transport, unit by unit, and what each decides:
//   TcpSock.h          the select loop: which connection is read in a pass, and which waits
//                      paused; it asks Admission.h's rules and keeps what it knows of each
//                      connection in its record.
//   Admission.h        which new connections are kept (the connection bounds), how fast the
//                      loop takes them in, and how much of one connection it reads in a pass.
//   PeerAddress.h      the one key of every per-address table (the connection bounds, the
//                      pool's turns, the catalogue queue's, the data service's members).
//   ServerChannel.h    frames in and out; a frame a connection a pass; raises "over bound" and
//                      "drained" as a connection's unread output crosses the bounds (one test,
//                      its end included).
//   QueuedBytes.h      whether a frame (or a call's growth) fits the byte bounds, and which
//                      waiting frame is taken first as bytes are given back.
//   ConnectionRecord.h one record per connection, made as the loop accepts it: all that the
//                      loop (its output, its state, its places in the loop's lists), the
//                      channel (its byte accounts, open and kept after its close), the request
//                      queue and the worker pool (ConnectionLine.h) know of it, held by its
//                      socket, its calls and the pool's table of the lines in use; it holds none
//                      of them. Its bytes are counted through it, never through a socket, and
//                      its serial is the connection's one name beyond the transport (the data
//                      service's reservations).
//   RequestQueue.h     every call from its arrival until it is freed: what a close and a stop walk.
//   WorkerPool.h       which waiting call takes a running place, and how many threads start.
//   RoundRobin.h       the turns by address, then connection (shared with the catalogue queue).
//   RequestAdapter.h   (this) dispatch, a call's bytes from arrival to reply (which of its
//                      record's accounts they count in: TCallAccount), calls of ended
//                      connections, deferred replies, the stop.
//   LockOrder.h        the order of every lock the server takes.
// The data service's side: dataservice/webdb.h.
//
// Locks: the order of the adapter's locks among the server's others is the table in
// transport/LockOrder.h. A reply is counted, and its connection kept, under the channel lock and
// written after it (see TServerChannel::BeginReply); pushes are queued under it. No sender ever
// waits on a peer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Closure.h"
#include "transport/RequestQueue.h"
#include "transport/WorkerPool.h"
#include "transport/ServerChannel.h"

// ---- TRequestAdapter ----------------------------------------------------------------------

using TRequestEvent =
    vcl::TClosure<void(const std::string& szMethod, const std::string& szRequest, std::string& szResponse)>;
// A connection ended; see TRequestAdapter::AddCloseListener.
using TConnectionCloseEvent = vcl::TClosure<void(TCustomTcpSocket* lpSocket)>;

// How the calls of a registered method meet the adapter's bound on running calls.
enum class TCallPriority : uint8_t {
    Bounded,    // waits in line while MaxRunningCalls bounded calls run
    Immediate,  // starts at once whatever runs: for calls that free others, such as the end of
                // a transaction that running calls wait for
};

// Reads, from the start of a call's body, the key under which the calls of one connection run
// one at a time in the order they arrived (a transaction's token, say); 0 for none: the call
// runs beside the connection's others. It sees at most OrderPeek bytes (expanded first when the
// call is compressed), and 0 is taken when it raises. Runs on the select loop under the channel
// lock, for every call of its method: it must be short and take no lock.
using TCallOrder = uint64_t (*)(std::string_view bodyStart);

// The fault of a call whose expansion or parse would take the queued bytes past their bounds: it
// is not run.
extern const char* const TextPastBound;

// One entry of the method registry.
struct TRequestMethod {
    std::string name;
    TRequestEvent handler;
    TCallPriority priority = TCallPriority::Bounded;
    TCallOrder order = nullptr;
};

// A call whose reply its handler deferred (TRequestAdapter::Defer); empty when nothing was
// deferred. Copyable; it names the call, it does not own it.
class TDeferredReply {
public:
    TDeferredReply() = default;
    explicit operator bool() const { return id_ != 0; }
    bool operator==(const TDeferredReply&) const = default;

private:
    friend class TRequestAdapter;
    explicit TDeferredReply(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
};

// The server's call dispatcher.
//
// Settings (set them before the channel runs; they may change later and take effect for the
// calls that start afterwards):
// - MaxRunningCalls: how many calls of bounded methods run at once, so a burst of expensive
//   calls cannot take every core and all memory; the others wait, and the places that free up
//   go round the peer addresses and each address's connections (see TWorkerPool).
//   Methods registered with TCallPriority::Immediate never wait for a place (only for
//   MaxWorkerThreads), so they never wait behind bounded calls; nor does a call from an address
//   with no bounded call running; the close of a connection runs on the select loop.
// - MaxReplySize: the largest call message a reply may make; a larger reply is replaced by a
//   fault, since the peer would refuse the frame and end the connection.
// - MaxCallsPerConnection: how many of one connection's bounded calls take places at once
//   (see TWorkerPool; by default half of MaxRunningCalls, at least two), so that one client
//   whose calls wait cannot take every place.
// - ClosedCallBound: how long the calls of a connection may go on once it has ended (see below).
// A call's bytes (its message and CallBookkeeping) count in its connection's queued bytes
// (TServerChannel's bounds) from its arrival until its reply is queued, and the reply's bytes
// until they are written; a deferred call counts DeferredBookkeeping until it is answered. When
// the connection ends first, its calls still run (their replies are skipped), but every one of
// them, started or not, only until ClosedCallBound after the connection ended: then its handler's
// work is cut off through the call's TCutOff (the thread's current one while the handler runs),
// and one not started by then never starts. Until each has ended its bytes stay counted in all
// and the connection against its peer address. A connection whose unread replies
// take it past its own bound, or that has unread replies while the bytes queued in all are past
// the global bound, starts no further calls until its peer has read them (or, for the global
// bound, until the total is back within it). A connection whose peer finished sending (a half
// close) is answered: it is ended once every call it sent is answered and written.
//
// What a call takes beyond its message is counted with it against the same bounds before it is
// taken: the expansion of a compressed frame as it arrives (at the length its buffer states;
// it is expanded by the worker, never on the select loop, where only ArrivalPeek of it is),
// that of a compressed body, and what the XML parser allocates for a document as it parses
// (TXMLDocument::LoadFromXML, through the worker's TMemoryMeter; so a handler must not parse
// while holding a lock that comes after the channel lock in transport/LockOrder.h). Past the
// bounds (TQueuedBytes::Grow: the connection's own, unless the call is all it holds, and the
// global one, whose reserve only such a call may take) the call is answered with a fault and
// not run.
//
// When the channel stops (it is closed, or its listener fails), no call starts any more and every
// running one is cut off after StopGrace, whichever connection it came over, open or ended, so
// that the channel's owner may end within a bound however many calls were queued. The calls are
// found in one record (TServerRequestQueue) from their arrival until they are freed, which the
// end of a connection walks too.
class TRequestAdapter : public vcl::TComponent {
public:
    explicit TRequestAdapter(vcl::TComponent* owner = nullptr);
    // Detaches from the channel, flags pending calls closed and waits until every worker has
    // left its handler; no reply is sent afterwards.
    ~TRequestAdapter() override;

    TServerChannel* Channel() const { return channel_.load(); }
    // Takes over the channel's OnAccept, OnDataArrival and OnClose.
    void SetChannel(TServerChannel* channel);

    // Four calls per hardware thread, at least 16.
    static int DefaultMaxRunningCalls();
    int MaxRunningCalls() const { return pool_->Bound(); }
    // 0: no bound.
    void SetMaxRunningCalls(int calls) { pool_->SetBound(calls < 0 ? 0 : calls); }

    // MW_MAX_CALLS_PER_CONNECTION when set, else -1: half of MaxRunningCalls (at least 2).
    static int DefaultMaxCallsPerConnection();
    // The share in force.
    int MaxCallsPerConnection() const { return pool_->Share(); }
    // 0: no limit; negative: half of MaxRunningCalls (at least 2), whatever it is set to.
    void SetMaxCallsPerConnection(int calls) { pool_->SetShare(calls); }

    // MW_MAX_WORKER_THREADS when set (a positive whole number), else 1,024: the most calls of
    // every kind that run at once (a worker thread each). Past MaxRunningCalls only calls from
    // addresses with no bounded call running start, and the immediate ones: this is the limit
    // they meet, set high enough for every address a server serves.
    static int DefaultMaxWorkerThreads();
    int MaxWorkerThreads() const { return pool_->Limit(); }
    // 0: no limit.
    void SetMaxWorkerThreads(int threads) { pool_->SetLimit(threads); }
    // Worker threads waiting for a call now: a burst of calls may start more threads than it
    // keeps, so what calls hold is the threads less these.
    int IdleWorkers() const { return pool_->Idle(); }

    // The priority of the calls that no registered method takes (those OnRequest answers);
    // Bounded unless set. A server whose OnRequest answers at once (its session methods) sets
    // it Immediate, so that no newcomer's handshake waits for a running place. Such calls are
    // immediate only in that: calls of one body may run side by side, and one whose reply is
    // deferred keeps no place.
    TCallPriority RequestPriority() const { return requestPriority_.load(); }
    void SetRequestPriority(TCallPriority priority) { requestPriority_.store(priority); }

    // MW_CLOSED_CALL_SECONDS when set (a positive whole number), else 30 s.
    static std::chrono::milliseconds DefaultClosedCallBound();
    std::chrono::milliseconds ClosedCallBound() const { return std::chrono::milliseconds(closedCallBoundMs_.load()); }
    void SetClosedCallBound(std::chrono::milliseconds bound) { closedCallBoundMs_.store(std::max<int64_t>(0, bound.count())); }
    // How long the calls running when the channel stops may go on.
    static constexpr std::chrono::seconds StopGrace{2};
    // What a deferred call counts while it waits: its record and what its handler keeps for it
    // (a waiting transaction's record and the rest of its request's steps).
    static constexpr size_t DeferredBookkeeping = 1024;

    // The frame ceiling less room for the reply's call header.
    static constexpr size_t DefaultMaxReplySize = static_cast<size_t>(MaxFramePayload) - 4096;
    size_t MaxReplySize() const { return maxReplySize_.load(); }
    // Never above the default: a peer refuses larger frames.
    void SetMaxReplySize(size_t bytes) { maxReplySize_.store(std::min(bytes, DefaultMaxReplySize)); }

    // A call whose method is not registered; runs on its worker thread.
    TRequestEvent OnRequest;
    // Run on the select loop thread; OnClose under the channel lock. Their exceptions are
    // swallowed. Owned by the server program; components listen with AddCloseListener.
    TSocketNotifyEvent OnAccept;
    TSocketNotifyEvent OnClose;

    // Raises "The request method has registered." when the name is taken by another handler;
    // the same handler again is accepted (and takes the priority and order given now). Names
    // are compared byte for byte. Methods are bounded unless registered Immediate. With an
    // order, the calls of one connection that it gives the same key start one at a time in the
    // order the select loop read them, whatever their method: each waits, without a thread or
    // a running place, until the one before it has ended (a deferred one: until completed).
    void RegisterMethod(const std::string& name, TRequestEvent handler);
    void RegisterMethod(const std::string& name, TRequestEvent handler, TCallPriority priority,
                        TCallOrder order = nullptr);
    // How much of a call's body a TCallOrder sees at most.
    static constexpr size_t OrderPeek = 64 * 1024;
    // What of a compressed frame is expanded on the select loop, for the call's method and order
    // key: its length field, a call header of up to 4 KiB and OrderPeek of its body. The rest is
    // expanded by its worker, counted as it grows.
    static constexpr size_t ArrivalPeek = 4 + 4096 + OrderPeek;
    // A call that took more than this much memory (expansion and parse) gives the memory back
    // to the system once it has been answered: the process's housekeeping thread does it
    // (vcl::TSideThread::Housekeeping), off the select loop and off every lock of the server.
    static constexpr size_t TrimAfter = 16 << 20;
    void UnregisterMethod(const std::string& name);

    // Close listeners: every listener hears every connection that ends, on the select loop
    // thread under the channel lock, after the connection's pending calls were flagged closed
    // and before OnClose; the socket is deleted right afterwards. They live beside OnClose, so
    // that a component (the data service) and the server program both hear closes. A listener
    // must not wait for a thread that sends through the channel; its exceptions are swallowed.
    // Adding the same listener twice has no effect. RemoveCloseListener returns once a
    // listener that is running has finished; do not call it while holding a lock a listener
    // takes.
    void AddCloseListener(TConnectionCloseEvent listener);
    void RemoveCloseListener(const TConnectionCloseEvent& listener);

    // Pushes a message (pin -1, compress 0) to a connection: queued ahead of the frames not
    // yet begun, so that it does not wait behind a large reply that has not started. True
    // once the whole frame is queued; false without a channel, for a null or closed socket, or
    // when its socket fails. The caller must know the socket is alive: hold Lock().
    bool Send(TCustomTcpSocket* socket, std::string_view method, std::string_view body);

    // Deferred replies. Inside a handler, Defer makes its call answered later rather than by
    // the handler's result: once the handler returns, its worker and running place are free
    // at once and the call's bytes are let go as for an answered call, while the call stays
    // listed (the end of its connection still flags it closed). Called again in the same
    // handler it gives the same handle; outside a handler an empty one. When the handler
    // raises after Defer, its fault is the reply at once as usual, and the handle is void.
    TDeferredReply Defer();
    // Any thread, also before the deferring handler has returned, but not once the adapter's
    // destruction has begun (except from a call still running then): the reply of a deferred call, built under its method, pin and
    // compress and queued to its connection as any reply is (counted under the channel lock,
    // then the queue's lock, only while the call is not flagged closed, and written after the
    // lock; a reply that takes its connection's output past its bound holds back that
    // connection's calls that have not started, until its peer has read). True when queued;
    // false when the connection has ended, for a void or empty handle, and for a second
    // Complete of one handle (which does nothing). Takes the adapter's channel guard and the
    // channel lock: do not call it while holding a lock below them in transport/LockOrder.h
    // (such as the server's session lock or its catalogue queue's lock). The adapter's
    // destruction frees the calls still deferred.
    bool Complete(const TDeferredReply& handle, std::string body);
    // The connection whose call the calling worker serves; null elsewhere, and once that
    // connection has closed. Valid while the caller holds Lock().
    TCustomTcpSocket* GetCurrentSocket();
    // The order key the calling worker's call was given as it arrived (its method's TCallOrder
    // read on the select loop); 0 for none, and outside a handler. A handler that reads the key
    // itself, as its parser does, refuses a call whose key differs: the call's place among its
    // connection's calls was taken under this one.
    uint64_t CallOrderKey() const;
    // Whether the calling thread is a worker of this adapter inside a handler, whatever became
    // of its connection; with GetCurrentSocket it tells a closed connection from a caller that
    // is no worker.
    bool IsServingCall() const;
    // The peer address of the connection the calling worker's call came over, also once it has
    // ended; empty outside a handler. Needs no lock.
    TPeerAddress CallAddress() const;
    // The serial of that connection's record (TConnectionRecord::serial), which names it for the
    // process's life, also once it has ended; 0 outside a handler. Needs no lock.
    uint64_t CallSerial() const;

    // The channel lock (nothing without a channel). A Lock and the Unlock that follows it on
    // one thread lock and unlock the same channel, or none, also when the adapter lets its
    // channel go in between.
    void Lock();
    void Unlock();

protected:
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    void DoAccept(TCustomTcpSocket* socket);
    void DoDataArrival(TCustomTcpSocket* socket, char* data, int length);
    void DoMessageArrival(TCustomTcpSocket* socket, std::string& message, bool compressed);
    void DoClose(TCustomTcpSocket* socket);
    // Its peer finished sending: ended once nothing it sent is left to answer.
    void DoInputEnded(TCustomTcpSocket* socket);
    // The channel stops: see the class comment.
    void DoStopping();
    void ProcessRequest(TRemoteRequest* request);

private:
    // A call message to send: its head and its body.
    struct TReply {
        std::string head;
        std::string body;
    };
    // The reply to one call message: the method's reply, or the Error reply for a header
    // that cannot be read.
    // Nothing when the handler deferred the reply.
    std::optional<TReply> answer(TRemoteRequest& request);
    // A compressed frame whose expansion did not fit the bounds as it arrived: its reply, under
    // its own header when that can be read from the start of it.
    static TReply pastBound(const TRemoteRequest& request);
    // False when the handler raised (result holds its fault).
    bool dispatch(const std::string& method, const std::string& body, std::string& result);
    // Queues the reply (when there is one and the call's connection is alive), lets the call's
    // bytes go and unlists it; frees it unless deferred.
    void finishRequest(TRemoteRequest* request, TReply* reply, bool deferred = false);
    // An answered call leaves: what it still counts is given back (to its open connection, or
    // what its connection's close kept for it) and it is unlisted; closed tells whether its
    // connection has ended (read under the queue's lock). Under the channel lock, not the
    // queue's.
    void unlist(TServerChannel& channel, TRemoteRequest& request, bool closed);
    // A connection whose peer finished sending ends once none of its calls is listed. Under
    // the channel lock, for a live connection.
    void endIfAnswered(TServerChannel& channel, TCustomTcpSocket* socket);
    void detachChannel();

    std::atomic<TServerChannel*> channel_{nullptr};
    // Held shared while a worker uses the channel, exclusively while the channel is detached
    // (its place in the lock order: transport/LockOrder.h). Only the adapter's own steps take
    // it, so code holding the channel lock may still call Send and GetCurrentSocket.
    std::shared_mutex channelGuard_;
    std::unique_ptr<TServerRequestQueue> queue_;
    // What the registry says of a call message's method; reads only the start of its header.
    struct TMethodTraits {
        bool immediate = false;
        bool registered = false;
        TCallOrder order = nullptr;
    };
    TMethodTraits methodTraits(const char* data, int length);
    // The key of a call under its method's order; 0 when the call cannot be read so far.
    static uint64_t orderKey(TCallOrder order, const std::string& message);
    static uint64_t sameCallKey(const std::string& message);
    // Which account of its connection's record a call's bytes count in (the open connection's,
    // what its close kept, or none), chosen in one place for every count and give-back of a call.
    class TCallAccount;
    // A call counts bytes more, as the bounds let it (TServerChannel::GrowQueued, GrowClosed);
    // false, counting nothing, past them. Or it gives bytes back. Any thread; they take the
    // channel lock.
    bool countMore(TRemoteRequest& request, size_t bytes);
    void countLess(TRemoteRequest& request, size_t bytes);
    class TCallMeter;

    std::shared_mutex registryLock_;
    std::vector<TRequestMethod> registry_;
    std::recursive_mutex listenerLock_;  // guards closeListeners_; listeners run under it
    std::vector<TConnectionCloseEvent> closeListeners_;
    std::atomic<size_t> maxReplySize_{DefaultMaxReplySize};
    std::atomic<TCallPriority> requestPriority_{TCallPriority::Bounded};
    std::atomic<int64_t> closedCallBoundMs_{DefaultClosedCallBound().count()};
    // Deferred calls by handle, under deferredLock_. running: its
    // worker has not finished with it yet (its handler runs, or its bytes are being let go),
    // and frees it if Complete comes meanwhile; completed: Complete was called.
    struct TDeferredCall {
        TRemoteRequest* request;
        bool running = true;
        bool completed = false;
        // An immediate call keeps its connection's place, and an ordered one its key's turn,
        // till Complete.
        bool keptPlace = false;
    };
    std::mutex deferredLock_;
    std::unordered_map<uint64_t, TDeferredCall> deferred_;
    uint64_t nextDeferred_ = 0;
    std::unique_ptr<TWorkerPool> pool_;
};
