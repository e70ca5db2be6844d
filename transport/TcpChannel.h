// The RPC channel components: channel frames, the client channel and proxy, the server
// channel and the request adapter.
//
// A channel frame is uint16 magic 0xDBB3, uint16 compressed flag, int32 payload length (all
// little-endian) and the payload, which is a CompressedBuffer when the flag is not 0. Every
// payload is one call message: uint32 header length N, an XML call header (one element named
// after the method, with "pin" and "compress"), then the body (a CompressedBuffer when
// compress is 1). Pin -1 marks a push message, pin -2 the server's Error reply.
//
// Lock order: where the channel lock (the listening socket's critical section, which
// TRequestAdapter::Lock also takes) and the adapter's request-queue lock are both held, the
// channel lock is taken first. The adapter's close listeners run under the channel lock (and
// the adapter's listener lock after it), so whatever lock a listener takes comes after the
// channel lock everywhere.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Closure.h"
#include "platform/core/SyncObjs.h"
#include "platform/core/Thread.h"
#include "transport/TcpSock.h"

// ---- Frames -------------------------------------------------------------------------------

constexpr uint16_t FrameMagic = 0xDBB3;
constexpr int FrameHeaderSize = 8;
// The largest payload a receiver accepts. The format has no bound; a header announcing more
// (or a negative length) ends that connection instead of being allocated.
constexpr int32_t MaxFramePayload = 256 * 1024 * 1024;
// After a frame is delivered, its reassembly buffer is kept for the next frame only up to this
// capacity; a larger one is freed.
constexpr size_t MaxKeptBodyBuffer = 64 * 1024;

// The frame body being received.
struct TFrameBodyState {
    bool inBody = false;
    bool compressed = false;
    int32_t length = 0;
    std::vector<char> buffer;  // grows to length as bytes arrive
    int32_t received = 0;
};

// Reassembly state of one byte stream: the header being collected and the body.
struct TFrameReassembly {
    uint8_t header[FrameHeaderSize] = {};
    int32_t headerCount = 0;
    TFrameBodyState body;

    void Reset();
};

// One per accepted connection, hung on the connection's RecvState.
struct TConnectionRecvState : TFrameReassembly {};

// Cuts one received block into frames. For every complete payload calls
// deliver(compressed, data, length); the bytes live only during the call. An 8-byte group
// that does not start with the magic is dropped. Gives false, and stops reading, when a
// header announces a negative or oversized length: that stream cannot be read on.
bool ReadFrames(TFrameReassembly& state, const char* data, int length,
                const std::function<void(bool compressed, char* payload, int length)>& deliver);

// The 8 header bytes of a frame.
void WriteFrameHeader(char* into, bool compressed, int32_t length);

// ---- Call messages ------------------------------------------------------------------------

constexpr int32_t PushPin = -1;
constexpr int32_t ErrorPin = -2;

// The pin after a given one: the counter goes up by 1, 2147483647 is followed by
// -2147483648, and a negative pin by 0.
constexpr int32_t NextPin(int32_t pin)
{
    return pin < 0 ? 0 : (pin == INT32_MAX ? INT32_MIN : pin + 1);
}

struct TCallHeader {
    std::string method;
    int32_t pin = 0;
    int32_t compress = 0;
};

// The head of a call message: uint32 header length and the header built in an XML document.
// Raises vcl::Exception "The method name is not an XML name: <name>" for a method name that
// cannot name the header element.
std::string BuildCallHead(std::string_view method, int32_t pin, int32_t compress);
// The whole call message: the head, then the body.
std::string BuildCallMessage(std::string_view method, int32_t pin, int32_t compress, std::string_view body);
// Reads the header of a call message; raises vcl::Exception (the parser's or the integer
// conversion's) when it is not readable, and a plain std::runtime_error when the length
// field itself is missing or points past the message. bodyOffset gets where the body begins.
TCallHeader ReadCallHeader(const char* message, size_t length, size_t& bodyOffset);

// The fault of a reply that would not fit in a frame; the adapter answers it in place of such
// a reply, and the data service in its own reply layout.
extern const char* const TextReplyTooLarge;

// "<fault message='...'/>" with the text escaped for the attribute.
std::string FaultBody(std::string_view message);
// The same with the uint32 length prefix that faults made by the client carry.
std::string PrefixedFault(std::string_view message);

// ---- TClientChannel -----------------------------------------------------------------------

// The client end of a channel: one TTcpClientSocket, frames out through Send, whole payloads
// in through the hooks. Receive and close events run on the socket's receive thread.
class TClientChannel : public vcl::TComponent {
public:
    explicit TClientChannel(vcl::TComponent* owner = nullptr);
    // Clears the socket's hooks first, then closes it and waits for its receive loop.
    ~TClientChannel() override;

    bool Active();
    void SetActive(bool active);

    const std::string& Address() const { return address_; }
    // Raises "Can't change value while socket is active" while open.
    void SetAddress(std::string address);
    int32_t Port() const { return port_; }
    void SetPort(int32_t port);

    std::string LocalAddr(int index);
    int LocalAddrCount();
    std::string HostName();

    bool Compress() const { return compress_.load(); }
    void SetCompress(bool compress) { compress_.store(compress); }

    // Set before Open; they run on the receive thread (OnConnect on the thread that opens).
    TSocketNotifyEvent OnConnect;
    TSocketDataEvent OnDataArrival;
    TSocketNotifyEvent OnClose;
    TSocketErrorEvent OnError;

    // The proxy's hooks; safe to change while the channel runs.
    void SetProxyHooks(TSocketDataEvent dataHook, TSocketNotifyEvent closeHook);

    // The system's text for the last socket error, line break included.
    std::string GetLastErrorMessage();
    // Raises "No address specified" for a blank Address, or the system's text when the
    // connection fails. On success the receive loop runs and OnConnect has been raised.
    void Open();
    // The receive loop then ends and the close path runs on its thread.
    void Close();
    // Any thread: sends one whole frame; false when a send fails.
    bool Send(const char* data, int length);
    // The same for a payload made of two parts, sent without joining them.
    bool Send(std::string_view head, std::string_view body);

    void Lock() { socket_->Lock(); }
    void Unlock() { socket_->Unlock(); }
    TTcpClientSocket* Socket() { return socket_.get(); }

protected:
    void DoConnect(TCustomTcpSocket* socket);
    void DoReceive(TCustomTcpSocket* socket, char* data, int length);
    void DoClose(TCustomTcpSocket* socket);
    void DoError(TCustomTcpSocket* socket, int& code);

private:
    std::unique_ptr<TTcpClientSocket> socket_;
    int32_t port_ = 0;
    std::string address_;
    std::atomic<bool> compress_{false};
    std::recursive_mutex hookLock_;  // guards the two proxy hooks
    TSocketDataEvent proxyDataHook_;
    TSocketNotifyEvent proxyCloseHook_;
    TFrameReassembly recv_;  // receive thread only
};

// ---- TClientProxy -------------------------------------------------------------------------

// One call waiting for its reply.
struct TClientRequest {
    int32_t pin = 0;
    vcl::TEvent event;  // auto-reset
    std::string result;
    bool resend = false;
};

class TClientProxy;

// The calls waiting for replies, and the pin counter.
class TClientRequestQueue {
public:
    TClientRequestQueue() = default;
    // Frees every request still listed.
    ~TClientRequestQueue();

    // A new listed request with the next pin: 0, 1 … 2147483647, -2147483648, 0 …
    TClientRequest* Add();
    // Under Lock().
    TClientRequest* Find(int32_t pin);
    // Unlinks the first request with that pin (it is not freed).
    void Remove(int32_t pin);
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // Under Lock(): every listed request.
    const std::vector<TClientRequest*>& Items() const { return items_; }
    // Waits until no request is listed.
    void WaitEmpty();

private:
    vcl::TCriticalSection lock_;
    std::vector<TClientRequest*> items_;
    int32_t nextPin_ = 0;
    std::condition_variable_any emptied_;
};

using TProxyMessageEvent = std::function<void(const std::string& szMethod, const std::string& szMessage)>;
using TProxyCloseEvent = std::function<void(TCustomTcpSocket* lpSocket, bool& TryConnect)>;

// Sends named calls over a TClientChannel and waits for the replies with the same pin.
class TClientProxy : public vcl::TComponent {
public:
    static constexpr uint32_t DefaultTimeout = 3600000;

    explicit TClientProxy(vcl::TComponent* owner = nullptr);
    // Detaches from the channel, wakes every waiting call with the lost-connection fault and
    // waits until they have returned.
    ~TClientProxy() override;

    TClientChannel* Channel() const { return channel_; }
    // Takes over the channel's proxy hooks.
    void SetChannel(TClientChannel* channel);

    bool Compress() const { return compress_.load(); }
    void SetCompress(bool compress) { compress_.store(compress); }

    // A push message (pin -1); runs on the receive thread.
    TProxyMessageEvent OnMessage;
    // The connection was lost; set TryConnect to open it again and resend the waiting calls.
    // Runs on the receive thread.
    TProxyCloseEvent OnProxyClose;

    // Any thread: sends one call and waits up to milliseconds for its reply. Gives the reply
    // body (expanded), or a client-made fault with its length prefix. 0 milliseconds sends and
    // gives an empty text at once. Raises "属性Channel无效" without a channel, the header's
    // error for a method name that is not an XML name (nothing is sent), "发送请求失败" when
    // the frame cannot be sent, "超时错误" when no reply comes in time.
    std::string Invoke(std::string_view method, std::string_view body, uint32_t milliseconds = DefaultTimeout);

    void Lock();
    void Unlock();

protected:
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    void DoDataArrival(TCustomTcpSocket* socket, char* data, int length);
    void DoClose(TCustomTcpSocket* socket);

private:
    void detach();
    void finishAll(std::string_view fault);
    void release(TClientRequest* request);

    TClientChannel* channel_ = nullptr;
    std::unique_ptr<TClientRequestQueue> queue_;
    std::atomic<bool> compress_{false};
};

// ---- TServerChannel -----------------------------------------------------------------------

class TServerChannel;

// A whole received payload (expanded when its frame was compressed); the handler may take
// its bytes.
using TSocketMessageEvent = std::function<void(TCustomTcpSocket* lpSocket, std::string& szMessage)>;

// An indexed view of a server channel's accepted connections.
class TServerClientCollection {
public:
    explicit TServerClientCollection(TTcpServerSocket* socket) : socket_(socket) {}
    // Null for an index out of range. The pointer stays valid only while the caller holds
    // TServerChannel::Lock.
    TCustomTcpSocket* GetItem(int index);
    int GetCount();

private:
    TTcpServerSocket* socket_;
};

// The server end of a channel: listens, reassembles each connection's frames and hands every
// payload to OnDataArrival on the select loop thread, under the channel lock.
class TServerChannel : public vcl::TComponent {
public:
    explicit TServerChannel(vcl::TComponent* owner = nullptr);
    ~TServerChannel() override;

    bool Active();
    void SetActive(bool active);
    int32_t Port() const { return port_; }
    // Raises "Can't change value while socket is active" while open.
    void SetPort(int32_t port);

    std::string LocalAddr(int index);
    int LocalAddrCount();
    std::string HostName();
    std::string GetLastErrorMessage();

    bool Compress() const { return compress_.load(); }
    void SetCompress(bool compress) { compress_.store(compress); }

    static constexpr uint32_t DefaultSendTimeout = 30000;
    // Milliseconds a send to a connection may make no progress (its peer does not read)
    // before the connection is closed and the send gives false, so that one stalled peer
    // holds the channel lock, and with it every other send and the select loop, for no longer
    // than this. 0: no limit. Taken by each connection when it is accepted.
    uint32_t SendTimeout() const { return sendTimeout_.load(); }
    void SetSendTimeout(uint32_t milliseconds) { sendTimeout_.store(milliseconds); }

    // Bounds on the connections it keeps open (see TTcpServerSocket); 0: no bound.
    int MaxConnections() const { return socket_->MaxConnections(); }
    void SetMaxConnections(int connections) { socket_->SetMaxConnections(connections); }
    int MaxConnectionsPerAddress() const { return socket_->MaxConnectionsPerAddress(); }
    void SetMaxConnectionsPerAddress(int connections) { socket_->SetMaxConnectionsPerAddress(connections); }

    // Any thread, under Lock(): stop reading a connection, or read it again.
    void PauseReading(TCustomTcpSocket* socket) { socket_->PauseReading(socket); }
    void ResumeReading(TCustomTcpSocket* socket) { socket_->ResumeReading(socket); }
    // Any thread: leave every connection unread, or read them again.
    void HoldReading(bool hold) { socket_->HoldReading(hold); }

    // Change them only under LockEvents() once the channel may be running. OnListen runs on
    // the thread that opens; the others on the select loop thread, OnDataArrival,
    // OnMessageArrival and OnClose under the channel lock. OnMessageArrival, when set, takes
    // every payload in place of OnDataArrival, as a string it may keep: an expanded frame
    // then reaches it without another copy.
    TSocketNotifyEvent OnListen;
    TSocketNotifyEvent OnAccept;
    TSocketDataEvent OnDataArrival;
    TSocketMessageEvent OnMessageArrival;
    TSocketNotifyEvent OnClose;
    TSocketErrorEvent OnError;
    std::unique_lock<std::recursive_mutex> LockEvents() { return std::unique_lock(eventLock_); }

    TServerClientCollection& Clients() { return *clients_; }

    // Binds to any address on Port and listens with a backlog of 8; raises the system's text
    // on failure.
    void Open();
    // Stops listening and waits until the select loop has ended every connection (each with
    // OnClose). Do not call it while holding Lock(); on the loop thread it does not wait.
    void Close();
    // Any thread: one whole frame to that connection, compressed (when Compress is set) before
    // the channel lock is taken and sent under it. False when a send fails, for a null socket,
    // and when the send time-out passed, which also closes the connection.
    bool Send(TCustomTcpSocket* socket, const char* data, int length);
    // The same for a payload made of two parts, sent without joining them.
    bool Send(TCustomTcpSocket* socket, std::string_view head, std::string_view body);

    void Lock() { socket_->Lock(); }
    void Unlock() { socket_->Unlock(); }
    vcl::TCriticalSection& CriticalSection() { return socket_->CriticalSection(); }

protected:
    void DoListen(TCustomTcpSocket* socket);
    void DoAccept(TCustomTcpSocket* socket);
    void DoReceive(TCustomTcpSocket* socket, char* data, int length);
    void DoClose(TCustomTcpSocket* socket);
    void DoError(TCustomTcpSocket* socket, int& code);

private:
    void deliver(TCustomTcpSocket* socket, bool compressed, char* data, int length);

    std::unique_ptr<TTcpServerSocket> socket_;
    std::unique_ptr<TServerClientCollection> clients_;
    int32_t port_ = 0;
    std::atomic<bool> compress_{false};
    std::atomic<uint32_t> sendTimeout_{DefaultSendTimeout};
    std::recursive_mutex eventLock_;
};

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

// One entry of the method registry.
struct TRequestMethod {
    std::string name;
    TRequestEvent handler;
    TCallPriority priority = TCallPriority::Bounded;
};

// A worker inside its handler and the connection whose call it serves.
struct TThreadSocket {
    uint32_t threadId;
    TCustomTcpSocket* socket;
};

// One received call.
struct TRemoteRequest {
    TCustomTcpSocket* socket = nullptr;  // not owned
    std::string message;
    bool closed = false;  // the connection ended before the reply
    uint64_t connection = 0;  // the socket's serial
    size_t bytes = 0;         // what the call counts against the queued-bytes bounds
    uint64_t sameCall = 0;    // an immediate call's body, hashed; not 0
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
class TWorkerPool {
public:
    static constexpr int IdleSeconds = 10;

    explicit TWorkerPool(std::function<void(TRemoteRequest*)> procedure) : procedure_(std::move(procedure)) {}
    // Lets idle workers go and waits until every worker has run the calls handed to it and
    // ended.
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
    int share_ = -1;
    int bound_ = 0;
    int runningBounded_ = 0;
    int idle_ = 0;
    int threads_ = 0;
    bool stopping_ = false;
};

// The server's call dispatcher. Every call runs on a worker thread, reaches the handler
// registered under its exact method name (or OnRequest), and its reply goes back to the
// connection it came from unless that connection has closed meanwhile.
//
// Settings (set them before the channel runs; they may change later and take effect for the
// calls that start afterwards):
// - MaxRunningCalls: how many calls of bounded methods run at once; the others wait in
//   arrival order, so a burst of expensive calls cannot take every core and all memory.
//   Methods registered with TCallPriority::Immediate, and the close of a connection (which
//   runs on the select loop), never wait behind the bound.
// - MaxReplySize: the largest call message a reply may make; a larger reply is replaced by a
//   fault, since the peer would refuse the frame and end the connection.
// - MaxCallsPerConnection: how many of one connection's bounded calls take places at once
//   (see TWorkerPool), so that one client whose calls wait cannot hold every place.
// - MaxQueuedBytesPerConnection, MaxQueuedBytes: the bytes of received calls not yet
//   answered, for one connection and in all. Past either, the connection that went past it
//   (or, past the whole bound, every connection) is no longer read until calls end and the
//   bytes fall back under the bounds: the peers' sends wait in the network, not in memory. A
//   call is always taken whole, so the bounds are passed by at most one frame each.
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

    // MW_MAX_CALLS_PER_CONNECTION when set, else -1: half of MaxRunningCalls (at least 1).
    static int DefaultMaxCallsPerConnection();
    // The share in force.
    int MaxCallsPerConnection() const { return pool_->Share(); }
    // 0: no limit; negative: half of MaxRunningCalls, whatever it is set to.
    void SetMaxCallsPerConnection(int calls) { pool_->SetShare(calls); }

    // MW_MAX_QUEUED_BYTES_PER_CONNECTION when set, else 64 MiB; MW_MAX_QUEUED_BYTES, else
    // 1 GiB. 0: no bound.
    static size_t DefaultMaxQueuedBytesPerConnection();
    static size_t DefaultMaxQueuedBytes();
    size_t MaxQueuedBytesPerConnection() const { return maxQueuedPerConnection_.load(); }
    void SetMaxQueuedBytesPerConnection(size_t bytes) { maxQueuedPerConnection_.store(bytes); }
    size_t MaxQueuedBytes() const { return maxQueued_.load(); }
    void SetMaxQueuedBytes(size_t bytes) { maxQueued_.store(bytes); }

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
    // the same handler again is accepted (and takes the priority given now). Names are
    // compared byte for byte. Methods are bounded unless registered Immediate.
    void RegisterMethod(const std::string& name, TRequestEvent handler);
    void RegisterMethod(const std::string& name, TRequestEvent handler, TCallPriority priority);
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

    // Pushes a message (pin -1, compress 0) to a connection; false without a channel, for a
    // null socket, or when sending fails. The caller must know the socket is alive: hold
    // Lock().
    bool Send(TCustomTcpSocket* socket, std::string_view method, std::string_view body);
    // The connection whose call the calling worker serves; null elsewhere, and once that
    // connection has closed. Valid while the caller holds Lock().
    TCustomTcpSocket* GetCurrentSocket();
    // Whether the calling thread is a worker of this adapter inside a handler, whatever became
    // of its connection; with GetCurrentSocket it tells a closed connection from a caller that
    // is no worker.
    bool IsServingCall() const;

    // The channel lock (nothing without a channel). A Lock and the Unlock that follows it on
    // one thread lock and unlock the same channel, or none, also when the adapter lets its
    // channel go in between.
    void Lock();
    void Unlock();

protected:
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    void DoAccept(TCustomTcpSocket* socket);
    void DoDataArrival(TCustomTcpSocket* socket, char* data, int length);
    void DoMessageArrival(TCustomTcpSocket* socket, std::string& message);
    void DoClose(TCustomTcpSocket* socket);
    void ProcessRequest(TRemoteRequest* request);

private:
    // A call message to send: its head and its body.
    struct TReply {
        std::string head;
        std::string body;
    };
    // The reply to one call message: the method's reply, or the Error reply for a header
    // that cannot be read.
    TReply answer(TRemoteRequest& request);
    void dispatch(const std::string& method, const std::string& body, std::string& result);
    void finishRequest(TRemoteRequest* request, const TReply* reply);
    // Counts a call's bytes, and stops reading past the bounds. Under Lock().
    void countQueued(TServerChannel& channel, TRemoteRequest& request);
    // Takes them off again, and reads on where the bounds allow. Under Lock().
    void uncountQueued(TServerChannel& channel, TRemoteRequest& request);
    void detachChannel();

    std::atomic<TServerChannel*> channel_{nullptr};
    // Held shared while a worker uses the channel, exclusively while the channel is detached;
    // always before the channel lock. Only the adapter's own steps take it, so code holding
    // the channel lock may still call Send and GetCurrentSocket.
    std::shared_mutex channelGuard_;
    std::unique_ptr<TServerRequestQueue> queue_;
    // Whether a call message names a method registered Immediate; reads only the start of
    // its header.
    bool isImmediate(const char* data, int length);
    static uint64_t sameCallKey(const std::string& message);

    std::shared_mutex registryLock_;
    std::vector<TRequestMethod> registry_;
    std::vector<TThreadSocket> workers_;  // under Lock()
    std::recursive_mutex listenerLock_;  // after the channel lock
    std::vector<TConnectionCloseEvent> closeListeners_;
    std::atomic<size_t> maxReplySize_{DefaultMaxReplySize};
    std::atomic<size_t> maxQueuedPerConnection_{DefaultMaxQueuedBytesPerConnection()};
    std::atomic<size_t> maxQueued_{DefaultMaxQueuedBytes()};
    // Under Lock(): the queued bytes of each open connection (by socket) and in all, and
    // whether every connection is left unread for the whole bound.
    std::unordered_map<TCustomTcpSocket*, size_t> queuedBytes_;
    size_t queuedTotal_ = 0;
    bool holdingAll_ = false;
    std::unique_ptr<TWorkerPool> pool_;
};

namespace Tcpchannel {
// Puts the four transport components on the palette page "RPC".
void Register();
}
