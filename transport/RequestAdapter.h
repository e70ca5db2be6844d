// The server's call dispatcher: every call runs on a worker thread, reaches the handler
// registered under its exact method name (or OnRequest), and its reply goes back to the
// connection it came from unless that connection has closed meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Closure.h"
#include "transport/RequestQueue.h"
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
