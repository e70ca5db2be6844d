#include "transport/RequestAdapter.h"

#include <atomic>
#include <optional>
#include <thread>

#include "platform/core/MemoryMeter.h"
#include "platform/core/SideThread.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "transport/Zipobj.h"

namespace {

const char* const TextAdapterUnknown = "未知错误。";
const char* const TextHandlerUnknown = "请求处理过程中发生未知错误";
const char* const TextNoMethod = "系统未定义处理方法";
const char* const TextRegistered = "The request method has registered.";

// Raised by a call's meter when what it would take does not fit.
struct EPastBound {};


}  // namespace

// ---- TRequestAdapter ----------------------------------------------------------------------

const char* const TextPastBound = "请求展开或解析所需的内存超出了服务器为连接保留的上限,请求未执行。";

namespace {

// The adapter whose handler the calling worker runs, if any, and the call it runs.
thread_local const TRequestAdapter* servingAdapter = nullptr;
thread_local TRemoteRequest* servingRequest = nullptr;

class TServingScope {
public:
    TServingScope(const TRequestAdapter* adapter, TRemoteRequest* request)
    {
        servingAdapter = adapter;
        servingRequest = request;
    }
    ~TServingScope()
    {
        servingAdapter = nullptr;
        servingRequest = nullptr;
    }
    TServingScope(const TServingScope&) = delete;
    TServingScope& operator=(const TServingScope&) = delete;
};

}  // namespace

int TRequestAdapter::DefaultMaxRunningCalls()
{
    return std::max(16, 4 * static_cast<int>(std::thread::hardware_concurrency()));
}

int TRequestAdapter::DefaultMaxCallsPerConnection()
{
    return vcl::EnvironmentNumber<int>("MW_MAX_CALLS_PER_CONNECTION").value_or(-1);
}

int TRequestAdapter::DefaultMaxWorkerThreads()
{
    const std::optional<int> threads = vcl::EnvironmentNumber<int>("MW_MAX_WORKER_THREADS");
    return threads && *threads > 0 ? *threads : 1024;
}

std::chrono::milliseconds TRequestAdapter::DefaultClosedCallBound()
{
    const std::optional<int> seconds = vcl::EnvironmentNumber<int>("MW_CLOSED_CALL_SECONDS");
    return std::chrono::seconds(seconds && *seconds > 0 ? *seconds : 30);
}

TRequestAdapter::TRequestAdapter(vcl::TComponent* owner)
    : vcl::TComponent(owner),
      queue_(std::make_unique<TServerRequestQueue>()),
      pool_(std::make_unique<TWorkerPool>([this](TRemoteRequest* r) { ProcessRequest(r); }))
{
    pool_->SetBound(DefaultMaxRunningCalls());
    pool_->SetShare(DefaultMaxCallsPerConnection());
    pool_->SetLimit(DefaultMaxWorkerThreads());
    // Its thread starts here, where a thread may be started, before a call posts to it.
    vcl::TSideThread::Housekeeping();
}

TRequestAdapter::~TRequestAdapter()
{
    detachChannel();
    queue_->CloseAll();
    // Every call in progress finishes first; none sends a reply now. The pool stays in place
    // meanwhile, for the deferred replies those calls complete (EndKept).
    pool_->Stop();
    std::lock_guard guard(deferredLock_);
    for (const auto& [id, call] : deferred_) delete call.request;
    deferred_.clear();
}

void TRequestAdapter::detachChannel()
{
    std::unique_lock exclusive(channelGuard_);
    TServerChannel* channel = channel_;
    if (!channel) return;
    {
        auto events = channel->LockEvents();
        channel->OnAccept = nullptr;
        channel->OnMessageArrival = nullptr;
        channel->OnOutputOverBound = nullptr;
        channel->OnOutputDrained = nullptr;
        channel->OnReceiveDone = nullptr;
        channel->OnInputEnded = nullptr;
        channel->OnStopping = nullptr;
        channel->OnClose = nullptr;
    }
    pool_->WakeDeferred();  // handed over by the last arrivals, whose wake-up is no longer to come
    {
        // Channel lock before the queue's lock. The channel is let go under its lock, so that a
        // worker's Lock and Unlock both find it or both find none.
        std::lock_guard guard(channel->CriticalSection());
        // Their bytes stay counted until their connections end; what ended connections' calls
        // still kept goes now, since they no longer reach the channel.
        queue_->CloseAll([&](TConnectionRecord& connection) {
            if (connection.closedCalls == 0) return;
            channel->ReleaseClosed(connection.closedBytes);
            channel->ForgetClosed(connection.address);
            connection.closedCalls = connection.closedBytes = 0;
        });
        channel_ = nullptr;
    }
    RemoveFreeNotification(channel);
}

void TRequestAdapter::SetChannel(TServerChannel* channel)
{
    if (channel == channel_) return;
    detachChannel();
    std::unique_lock exclusive(channelGuard_);
    channel_ = channel;
    if (!channel) return;
    FreeNotification(channel);
    auto events = channel->LockEvents();
    channel->OnAccept = [this](TCustomTcpSocket* s) { DoAccept(s); };
    channel->OnMessageArrival = [this](TCustomTcpSocket* s, std::string& message, bool compressed) {
        DoMessageArrival(s, message, compressed);
    };
    // A peer that does not read what it asked for starts no more calls until it has read: what
    // its calls would answer has nowhere to go but memory. The channel checks whenever what a
    // connection holds grows.
    channel->OnOutputOverBound = [this](TCustomTcpSocket* s) { pool_->Hold(*s->Record, true); };
    channel->OnOutputDrained = [this](TCustomTcpSocket* s) { pool_->Hold(*s->Record, false); };
    channel->OnReceiveDone = [this] { pool_->WakeDeferred(); };
    channel->OnInputEnded = [this](TCustomTcpSocket* s) { DoInputEnded(s); };
    channel->OnStopping = [this] { DoStopping(); };
    channel->OnClose = [this](TCustomTcpSocket* s) { DoClose(s); };
}

void TRequestAdapter::Notification(vcl::TComponent* component, vcl::TOperation operation)
{
    vcl::TComponent::Notification(component, operation);
    if (operation == vcl::TOperation::opRemove && component == channel_) detachChannel();
}

void TRequestAdapter::Lock()
{
    TServerChannel* channel = channel_;
    if (!channel) return;
    channel->Lock();
    // The adapter let the channel go while this waited (it does so under the channel lock):
    // then this locks nothing, as the Unlock to come will find.
    if (channel_ != channel) channel->Unlock();
}

void TRequestAdapter::Unlock()
{
    if (TServerChannel* channel = channel_) channel->Unlock();
}

void TRequestAdapter::RegisterMethod(const std::string& name, TRequestEvent handler)
{
    RegisterMethod(name, std::move(handler), TCallPriority::Bounded);
}

void TRequestAdapter::RegisterMethod(const std::string& name, TRequestEvent handler, TCallPriority priority,
                                     TCallOrder order)
{
    std::unique_lock guard(registryLock_);
    for (TRequestMethod& m : registry_) {
        if (m.name != name) continue;
        if (!(m.handler == handler)) throw vcl::Exception(TextRegistered);
        m.priority = priority;
        m.order = order;
        return;
    }
    registry_.push_back(TRequestMethod{name, std::move(handler), priority, order});
}

uint64_t TRequestAdapter::sameCallKey(const std::string& message)
{
    // The body after the call header: the same for every repetition of one call, whatever
    // its pin.
    std::string_view body(message);
    if (body.size() >= 4) {
        const uint32_t n = ReadUInt32LE(message.data());
        body.remove_prefix(n <= body.size() - 4 ? 4 + n : body.size());
    }
    return std::hash<std::string_view>{}(body) | 1;
}

TRequestAdapter::TMethodTraits TRequestAdapter::methodTraits(const char* data, int length)
{
    const std::string_view method = PeekCallMethod(data, static_cast<size_t>(length));
    if (method.empty()) return {};
    std::shared_lock guard(registryLock_);
    for (const TRequestMethod& m : registry_)
        if (m.name == method) return {m.priority == TCallPriority::Immediate, true, m.order};
    return {requestPriority_.load() == TCallPriority::Immediate, false, nullptr};
}

uint64_t TRequestAdapter::orderKey(TCallOrder order, const std::string& message)
{
    // A call that cannot be read gets the worker's fault however it is ordered.
    try {
        size_t bodyOffset = 0;
        const bool compressed = IsCallBodyCompressed(message.data(), message.size(), bodyOffset);
        const std::string_view body = std::string_view(message).substr(bodyOffset);
        if (!compressed) return order(body.substr(0, OrderPeek));
        return order(ExpandPrefix(body.data(), static_cast<int32_t>(std::min<size_t>(body.size(), INT32_MAX)), OrderPeek));
    } catch (...) {
        return 0;
    }
}

void TRequestAdapter::AddCloseListener(TConnectionCloseEvent listener)
{
    std::lock_guard guard(listenerLock_);
    for (const TConnectionCloseEvent& l : closeListeners_)
        if (l == listener) return;
    closeListeners_.push_back(std::move(listener));
}

void TRequestAdapter::RemoveCloseListener(const TConnectionCloseEvent& listener)
{
    std::lock_guard guard(listenerLock_);
    closeListeners_.erase(std::remove(closeListeners_.begin(), closeListeners_.end(), listener),
                          closeListeners_.end());
}

bool TRequestAdapter::IsServingCall() const { return servingAdapter == this; }

uint64_t TRequestAdapter::CallOrderKey() const { return servingAdapter == this ? servingRequest->order : 0; }

TPeerAddress TRequestAdapter::CallAddress() const
{
    // The record's address is constant: it names the connection's peer for its whole life.
    return servingAdapter == this ? servingRequest->record->address : TPeerAddress();
}

uint64_t TRequestAdapter::CallSerial() const { return servingAdapter == this ? servingRequest->record->serial : 0; }

void TRequestAdapter::UnregisterMethod(const std::string& name)
{
    std::unique_lock guard(registryLock_);
    auto it = std::find_if(registry_.begin(), registry_.end(), [&](const TRequestMethod& m) { return m.name == name; });
    if (it != registry_.end()) registry_.erase(it);
}

bool TRequestAdapter::Send(TCustomTcpSocket* socket, std::string_view method, std::string_view body)
{
    TServerChannel* channel = channel_;
    if (!channel || !socket) return false;
    try {
        return channel->Queue(socket, BuildCallHead(method, PushPin, 0), std::string(body), true);
    } catch (...) {
        return false;
    }
}

TCustomTcpSocket* TRequestAdapter::GetCurrentSocket()
{
    TServerChannel* channel = channel_;
    TRemoteRequest* request = servingAdapter == this ? servingRequest : nullptr;
    if (!channel || !request) return nullptr;
    // The end of its connection flags the call closed under this lock, before the socket goes.
    std::lock_guard locked(channel->CriticalSection());
    return request->closed ? nullptr : request->record->socket;
}

void TRequestAdapter::DoAccept(TCustomTcpSocket* socket)
{
    try {
        if (OnAccept) OnAccept(socket);
    } catch (...) {
    }
}

void TRequestAdapter::DoDataArrival(TCustomTcpSocket* socket, char* data, int length)
{
    std::string message(data, static_cast<size_t>(length));
    DoMessageArrival(socket, message, false);
}

void TRequestAdapter::DoMessageArrival(TCustomTcpSocket* socket, std::string& message, bool compressed)
{
    // On the select loop, under the channel lock. A compressed frame is expanded by its worker;
    // here only its start, for its method and its order key, at a cost that does not grow with
    // what it expands to.
    std::string start;
    if (compressed)
        start = ExpandPrefix(message.data(), static_cast<int32_t>(std::min<size_t>(message.size(), INT32_MAX)),
                             ArrivalPeek);
    const std::string& head = compressed ? start : message;
    const TMethodTraits traits = methodTraits(head.data(), static_cast<int>(std::min<size_t>(head.size(), INT32_MAX)));
    const bool immediate = traits.immediate;
    auto* request = new TRemoteRequest;
    request->record = socket->Record;
    request->immediate = immediate;
    if (immediate && traits.registered) {
        request->sameCall = sameCallKey(head);
        request->keepsPlace = true;
    } else if (immediate) {
        // A key of its own (even, where bodies' are odd): calls of one body run side by side.
        static std::atomic<uint64_t> calls{0};
        request->sameCall = (calls.fetch_add(1, std::memory_order_relaxed) + 1) << 1;
    }
    // Numbered as the select loop reads them: the pool starts a key's calls in this order.
    if (traits.order) request->order = orderKey(traits.order, head);
    request->message = std::move(message);
    request->frameCompressed = compressed;
    const size_t arrived = request->message.size();
    request->bytes = arrived + CallBookkeeping;
    TServerChannel* channel = channel_;
    TConnectionRecord& connection = *request->record;
    if (channel) {
        channel->CountQueued(connection, request->bytes);
        if (compressed) {
            // What it expands to is counted now, at the length its buffer states (it never
            // expands past that), before anything of it is expanded, so that the frames after
            // it wait in the network while it holds its connection past its bound; past the
            // bounds it is answered so and never expanded. The frame's own bytes are still
            // counted until this returns.
            const size_t stated = ExpansionSize(request->message.data(), arrived);
            if (channel->GrowQueued(connection, request->bytes + arrived, stated))
                request->bytes += stated;
            else
                request->pastBound = true;
        }
    }
    queue_->Add(request);
    try {
        // Its worker is woken once the channel lock is let go (OnReceiveDone).
        pool_->Run(request, immediate, true);
        // Read after its peer went: nobody waits for its reply.
        if (socket->PeerGone()) pool_->Closed(connection);
    } catch (...) {
        if (channel) channel->ReleaseQueued(connection, request->bytes);
        queue_->Remove(request);
        delete request;
        throw;  // the channel answers with its Error reply
    }
}

void TRequestAdapter::DoClose(TCustomTcpSocket* socket)
{
    // Runs on the select loop under the channel lock; the channel forgets the connection's
    // queued bytes itself. Its calls still run (only their replies are skipped), so what they
    // hold stays counted in all, and the connection stays counted against its address, until
    // each has ended: a peer that closes and comes back gains nothing. But none runs for ever:
    // every one of them, started or not, is cut off the bound after its connection ended, and
    // one whose cut-off has passed before it starts never does.
    TServerChannel* channel = channel_;
    const vcl::TCutOff::Clock::time_point cutAt = vcl::TCutOff::Clock::now() + ClosedCallBound();
    TConnectionRecord& connection = *socket->Record;
    // Its calls not started go to the closed round; one held back by its unread output is let
    // go by the channel's "drained" once this has run (its close is past every bound).
    pool_->Closed(connection);
    pool_->Forget(connection);
    const auto [calls, bytes] = queue_->CloseConnection(connection, [&](TRemoteRequest& r) { r.cutOff.At(cutAt); });
    if (calls > 0 && channel) {
        channel->KeepClosed(connection.address, bytes);
        connection.closedCalls = calls;
        connection.closedBytes = bytes;
    }
    {
        std::lock_guard guard(listenerLock_);
        for (const TConnectionCloseEvent& listener : closeListeners_) {
            try {
                listener(socket);
            } catch (...) {
            }
        }
    }
    try {
        if (OnClose) OnClose(socket);
    } catch (...) {
    }
}

void TRequestAdapter::DoStopping()
{
    // On the select loop under the channel lock, after its last read: no call listed starts
    // any more, and those running are cut off after the grace, whichever connection they came
    // over, open or ended, and whatever they wait for.
    const vcl::TCutOff::Clock::time_point stopAt = vcl::TCutOff::Clock::now() + StopGrace;
    queue_->VisitAll([&](TRemoteRequest& r) {
        r.dropped = true;
        r.cutOff.At(stopAt);
    });
}

void TRequestAdapter::DoInputEnded(TCustomTcpSocket* socket)
{
    // On the select loop under the channel lock; its calls end under the same lock.
    if (TServerChannel* channel = channel_) endIfAnswered(*channel, socket);
}

void TRequestAdapter::endIfAnswered(TServerChannel& channel, TCustomTcpSocket* socket)
{
    // A reply being written (begun) keeps it open until written (TTcpServerSocket::CloseWhenWritten).
    if (socket->InputEnded() && !queue_->HasCalls(*socket->Record)) channel.CloseWhenWritten(socket);
}

// The one place that chooses which account a call's bytes count in, from its connection's record
// (which the call holds, its socket gone or not): the open connection's, while the call is not
// flagged closed; else what the connection's close kept for its calls, once, until it ends; else
// none (a call flagged closed by the adapter's own detachment has nothing kept). Under the
// channel lock, with closed as read under it.
class TRequestAdapter::TCallAccount {
public:
    TCallAccount(TServerChannel& channel, TRemoteRequest& request, bool closed)
        : channel_(channel),
          request_(request),
          record_(*request.record),
          account_(accountOf(record_, request, closed))
    {
    }

    bool Grow(size_t bytes)
    {
        switch (account_) {
        case TAccount::Open:
            if (!channel_.GrowQueued(record_, request_.bytes, bytes)) return false;
            break;
        case TAccount::Kept:
            // Counted in all with what the close kept for its calls, and given back with them.
            if (!channel_.GrowClosed(bytes)) return false;
            record_.closedBytes += bytes;
            break;
        case TAccount::None:
            return true;  // counted nowhere any more
        }
        request_.bytes += bytes;
        return true;
    }

    void Release(size_t bytes)
    {
        bytes = std::min(bytes, request_.bytes);
        switch (account_) {
        case TAccount::Open:
            request_.bytes -= bytes;
            channel_.ReleaseQueued(record_, bytes);
            break;
        case TAccount::Kept:
            bytes = std::min(bytes, record_.closedBytes);
            request_.bytes -= bytes;
            record_.closedBytes -= bytes;
            channel_.ReleaseClosed(bytes);
            break;
        case TAccount::None:
            break;
        }
    }

    // The call ends, or, deferred by the handler of an open connection, goes on counting only
    // waiting. An ended connection's call gives back all the close kept for it, the last one
    // forgetting its address.
    void End(size_t waiting = 0)
    {
        switch (account_) {
        case TAccount::Open: {
            const size_t had = request_.bytes;
            request_.bytes = waiting;
            if (waiting > 0) channel_.CountQueued(record_, waiting);
            channel_.ReleaseQueued(record_, had);
            break;
        }
        case TAccount::Kept: {
            request_.closedEnded = true;
            const size_t bytes = std::min(request_.bytes, record_.closedBytes);
            record_.closedBytes -= bytes;
            request_.bytes = 0;
            if (--record_.closedCalls == 0) channel_.ForgetClosed(record_.address);
            channel_.ReleaseClosed(bytes);
            break;
        }
        case TAccount::None:
            break;
        }
    }

private:
    enum class TAccount : uint8_t { Open, Kept, None };
    static TAccount accountOf(const TConnectionRecord& record, const TRemoteRequest& request, bool closed)
    {
        if (!closed) return TAccount::Open;
        return record.closedCalls > 0 && !request.closedEnded ? TAccount::Kept : TAccount::None;
    }
    TServerChannel& channel_;
    TRemoteRequest& request_;
    TConnectionRecord& record_;
    const TAccount account_;
};

void TRequestAdapter::unlist(TServerChannel& channel, TRemoteRequest& request, bool closed)
{
    // Any reply was counted before the call's bytes go, so the connection never looked empty
    // in between.
    TCallAccount(channel, request, closed).End();
    queue_->Remove(&request);
    if (!closed) endIfAnswered(channel, request.record->socket);
}

bool TRequestAdapter::dispatch(const std::string& method, const std::string& body, std::string& result)
{
    TRequestEvent handler;
    {
        std::shared_lock guard(registryLock_);
        for (const TRequestMethod& m : registry_) {
            if (m.name == method) {
                handler = m.handler;
                break;
            }
        }
    }
    if (!handler) handler = OnRequest;
    if (!handler) {
        result = FaultBody(TextNoMethod);
        return true;
    }
    try {
        handler(method, body, result);
        return true;
    } catch (const vcl::Exception& e) {
        result = FaultBody(e.Message());
    } catch (...) {
        result = FaultBody(TextHandlerUnknown);
    }
    return false;
}

void TRequestAdapter::finishRequest(TRemoteRequest* request, TReply* reply, bool deferred)
{
    {
        std::shared_lock guard(channelGuard_);
        if (TServerChannel* channel = channel_) {
            std::optional<TOutputFrame> frame;
            if (reply) {
                try {
                    frame = MakeOutputFrame(channel->Compress(), std::move(reply->head), std::move(reply->body));
                } catch (...) {
                }
            }
            // Channel lock, then the queue's: a request not flagged closed has a live socket.
            // The reply is counted and its connection kept under them, and written after, so
            // that the write holds up no other connection's replies.
            bool begun = false;
            TCustomTcpSocket* socket = nullptr;  // while the reply is begun, not deleted
            if (frame) {
                std::lock_guard locked(channel->CriticalSection());
                std::lock_guard queued(*queue_);
                socket = request->record->socket;
                begun = !request->closed && channel->BeginReply(socket, frame->Size());
            }
            const size_t written = begun ? channel->WriteReply(socket, std::move(*frame)) : 0;
            std::lock_guard locked(channel->CriticalSection());
            // The flag is set under both locks, so under the channel lock it holds. What follows
            // may tell the channel's listeners that output drained, under the channel's event
            // lock, which comes before the queue's: the queue's lock is not held for it.
            bool closed;
            {
                std::lock_guard queued(*queue_);
                closed = request->closed;
            }
            if (begun) channel->EndReply(socket, written);
            if (!deferred)
                unlist(*channel, *request, closed);
            else  // while it waits it counts what it and its handler keep, not its message
                TCallAccount(*channel, *request, closed).End(DeferredBookkeeping);
        } else if (!deferred) {
            queue_->Remove(request);
        }
    }
    if (!deferred) delete request;
}

void TRequestAdapter::ProcessRequest(TRemoteRequest* request)
{
    if (request->dropped.load() || request->cutOff.Passed(vcl::TCutOff::Clock::now())) {
        // The service stopped, or its connection ended longer than the bound ago, before it
        // started: it never does.
        finishRequest(request, nullptr);
        return;
    }
    std::optional<TReply> reply;
    {
        win::TComApartment apartment;
        vcl::TCutOffScope cutOff(&request->cutOff);
        try {
            reply = answer(*request);
        } catch (...) {
            // Nothing could be built to send back; the request is still freed.
        }
    }
    // What a large expansion or parse took goes back to the system, not only to the heap, once
    // the call is answered.
    const bool trim = request->tookMemory > TrimAfter;
    bool deferred = false;
    if (request->deferred) {
        std::lock_guard guard(deferredLock_);
        auto it = deferred_.find(request->deferred);
        if (it != deferred_.end()) {
            if (it->second.completed) {
                // Completed while its handler still ran: answered already.
                reply.reset();
                deferred_.erase(it);
            } else if (reply) {
                deferred_.erase(it);  // the handler raised after deferring: its fault answers now
            } else {
                deferred = true;
                if (request->keepsPlace || request->order) {
                    // A parked immediate call keeps its connection's place until answered, and
                    // an ordered one its key's turn.
                    it->second.keptPlace = true;
                    TWorkerPool::KeepPlace();
                }
            }
        }
    }
    finishRequest(request, reply ? &*reply : nullptr, deferred);
    if (trim) vcl::GiveMemoryBack();
    if (!deferred) return;
    // Complete frees the call only once this worker is done with it; one that came meanwhile
    // left that to the worker.
    {
        std::lock_guard guard(deferredLock_);
        auto it = deferred_.find(request->deferred);
        if (!it->second.completed) {
            it->second.running = false;
            return;
        }
        deferred_.erase(it);
    }
    // Completed meanwhile: what it still counts goes back as for any call answered.
    {
        std::shared_lock guard(channelGuard_);
        if (TServerChannel* channel = channel_) {
            std::lock_guard locked(channel->CriticalSection());
            bool closed;
            {
                std::lock_guard queued(*queue_);
                closed = request->closed;
            }
            unlist(*channel, *request, closed);
        } else {
            queue_->Remove(request);
        }
    }
    delete request;
}

TDeferredReply TRequestAdapter::Defer()
{
    TRemoteRequest* request = servingAdapter == this ? servingRequest : nullptr;
    if (!request) return {};
    std::lock_guard guard(deferredLock_);
    if (!request->deferred) {
        request->deferred = ++nextDeferred_;
        deferred_.emplace(request->deferred, TDeferredCall{request});
    }
    return TDeferredReply(request->deferred);
}

bool TRequestAdapter::Complete(const TDeferredReply& handle, std::string body)
{
    std::string head;
    int32_t compress = 0;
    {
        std::lock_guard guard(deferredLock_);
        auto it = deferred_.find(handle.id_);
        if (it == deferred_.end() || it->second.completed) return false;
        const TRemoteRequest& request = *it->second.request;
        compress = request.compress;
        try {
            head = BuildCallHead(request.method, request.pin, compress);
        } catch (...) {
            return false;
        }
    }
    std::shared_lock guard(channelGuard_);
    TServerChannel* channel = channel_;
    // Built before any lock is taken, as any reply is.
    if (head.size() + body.size() > MaxReplySize()) body = FaultBody(TextReplyTooLarge);
    std::optional<TOutputFrame> frame;
    try {
        if (channel) frame = MakeOutputFrame(channel->Compress(), std::move(head), CompressBody(compress, std::move(body)));
    } catch (...) {
        return false;
    }

    // Counted and begun as any reply is (see finishRequest), then written without the lock.
    TCustomTcpSocket* socket = nullptr;
    TRemoteRequest* finished = nullptr;
    struct TKept {
        std::shared_ptr<TConnectionRecord> connection;
        uint64_t sameCall, order;
    };
    std::optional<TKept> keptPlace;
    {
        // Channel lock, then the queue's, then the deferred calls' (the worker that ran the
        // handler takes that one alone, and frees the call only once it has let it go).
        std::unique_lock<vcl::TCriticalSection> locked;
        if (channel) locked = std::unique_lock(channel->CriticalSection());
        TRemoteRequest* ended = nullptr;  // its worker still has it; its count ends here
        bool closed = false;
        {
            std::lock_guard queued(*queue_);
            std::lock_guard deferredGuard(deferredLock_);
            auto it = deferred_.find(handle.id_);
            if (it == deferred_.end() || it->second.completed) return false;
            TRemoteRequest* request = it->second.request;
            it->second.completed = true;
            closed = request->closed;
            if (it->second.keptPlace) keptPlace = TKept{request->record, request->sameCall, request->order};
            if (frame && !request->closed && channel->BeginReply(request->record->socket, frame->Size()))
                socket = request->record->socket;
            if (!it->second.running) {
                deferred_.erase(it);
                finished = request;
            } else if (closed && channel) {
                // Its worker still has it, and unlists it (it waits for the channel lock to): what
                // the close kept goes back now.
                ended = request;
            }
        }
        // Given back under the channel lock alone: the channel's event lock, which telling
        // its listeners that output drained takes, comes before the queue's.
        if (ended) TCallAccount(*channel, *ended, true).End();
        if (finished) {
            if (channel)
                unlist(*channel, *finished, closed);
            else
                queue_->Remove(finished);
        }
    }
    delete finished;
    if (keptPlace) pool_->EndKept(*keptPlace->connection, keptPlace->sameCall, keptPlace->order);
    if (!socket) return false;
    const size_t written = channel->WriteReply(socket, std::move(*frame));
    std::lock_guard locked(channel->CriticalSection());
    channel->EndReply(socket, written);
    return true;
}

// What a call takes beyond its message while its worker has it (its body's expansion, its parse),
// asked of the bounds before it is taken: counted in the call's bytes (TRemoteRequest::bytes) a
// step of credit at a time, so that the channel lock is taken once a step, not once an
// allocation. The first Allowance, what any small call's parse takes, is not asked for: at most
// that much a running call goes uncounted, and a small call costs no lock more. What it still
// counts when it ends stays counted with the call until the call is answered.
class TRequestAdapter::TCallMeter final : public vcl::TMemoryMeter {
public:
    static constexpr size_t Allowance = 64 * 1024;

    TCallMeter(TRequestAdapter& adapter, TRemoteRequest& request) : adapter_(adapter), request_(request) {}
    ~TCallMeter() override
    {
        if (const size_t unused = std::min(counted_, credit_); unused > 0) adapter_.countLess(request_, unused);
    }
    bool Take(size_t bytes) override
    {
        if (credit_ < bytes) {
            const size_t need = bytes - credit_;
            const size_t ask = std::max(need, Step);
            if (adapter_.countMore(request_, ask)) {
                credit_ += ask;
                counted_ += ask;
            } else if (ask > need && adapter_.countMore(request_, need)) {
                credit_ += need;
                counted_ += need;
            } else {
                refused_ = true;
                return false;
            }
        }
        credit_ -= bytes;
        used_ += bytes;
        peak_ = std::max(peak_, used_);
        return true;
    }
    void Give(size_t bytes) override
    {
        bytes = std::min(bytes, used_);
        used_ -= bytes;
        credit_ += bytes;
        // Counted bytes not in use beyond a step go back.
        const size_t unused = std::min(counted_, credit_);
        if (unused > 2 * Step) {
            adapter_.countLess(request_, unused - Step);
            counted_ -= unused - Step;
            credit_ -= unused - Step;
        }
    }
    // Raises EPastBound when the bytes do not fit.
    void Expect(size_t bytes)
    {
        if (!Take(bytes)) throw EPastBound();
    }
    bool Refused() const { return refused_; }
    size_t Peak() const { return peak_; }

private:
    static constexpr size_t Step = 1 << 20;
    TRequestAdapter& adapter_;
    TRemoteRequest& request_;
    size_t credit_ = Allowance;  // may be used without asking
    size_t counted_ = 0;         // counted for the call in all
    size_t used_ = 0;
    size_t peak_ = 0;
    bool refused_ = false;
};

bool TRequestAdapter::countMore(TRemoteRequest& request, size_t bytes)
{
    std::shared_lock guard(channelGuard_);
    TServerChannel* channel = channel_;
    if (!channel) return true;  // the adapter left its channel: nothing is counted any more
    std::lock_guard locked(channel->CriticalSection());
    // The closed flag is set under this lock and the queue's: under this one it holds.
    return TCallAccount(*channel, request, request.closed).Grow(bytes);
}

void TRequestAdapter::countLess(TRemoteRequest& request, size_t bytes)
{
    std::shared_lock guard(channelGuard_);
    TServerChannel* channel = channel_;
    if (!channel) return;
    std::lock_guard locked(channel->CriticalSection());
    TCallAccount(*channel, request, request.closed).Release(bytes);
}

TRequestAdapter::TReply TRequestAdapter::pastBound(const TRemoteRequest& request)
{
    try {
        const std::string start = ExpandPrefix(
            request.message.data(), static_cast<int32_t>(std::min<size_t>(request.message.size(), INT32_MAX)), ArrivalPeek);
        size_t bodyOffset = 0;
        const TCallHeader header = ReadCallHeader(start.data(), start.size(), bodyOffset);
        return TReply{BuildCallHead(header.method, header.pin, header.compress),
                      CompressBody(header.compress, FaultBody(TextPastBound))};
    } catch (...) {
        return TReply{BuildCallHead("Error", ErrorPin, 0), FaultBody(TextPastBound)};
    }
}

std::optional<TRequestAdapter::TReply> TRequestAdapter::answer(TRemoteRequest& request)
{
    // What it takes beyond its message is asked of the bounds before it is taken: the expansion
    // of its body here, the parser's allocations through the thread's meter.
    TCallMeter meter(*this, request);
    const vcl::TMemoryMeterScope metered(&meter);
    std::string& message = request.message;
    if (request.pastBound) return pastBound(request);
    if (request.frameCompressed) {
        // What it expands to was counted as it arrived; its compressed bytes go now.
        const size_t arrived = message.size();
        try {
            message = TDecompress(message.data(), static_cast<int32_t>(arrived)).Take();
        } catch (const vcl::Exception& e) {
            // As a frame that cannot be expanded is answered.
            return TReply{BuildCallHead("Error", ErrorPin, 0), FaultBody(e.Message())};
        }
        request.frameCompressed = false;
        countLess(request, arrived);
    }
    size_t bodyOffset = 0;
    TCallHeader header;
    try {
        header = ReadCallHeader(message.data(), message.size(), bodyOffset);
    } catch (const vcl::Exception& e) {
        return TReply{BuildCallHead("Error", ErrorPin, 0), FaultBody(meter.Refused() ? TextPastBound : e.Message())};
    } catch (...) {
        return TReply{BuildCallHead("Error", ErrorPin, 0), FaultBody(TextAdapterUnknown)};
    }

    request.method = header.method;
    request.pin = header.pin;
    request.compress = header.compress;
    std::string result;
    std::string body;
    bool expanded = false;
    try {
        if (header.compress == 1) {
            // Counted at the length its buffer states before anything of it is expanded.
            const char* packed = message.data() + bodyOffset;
            const size_t size = message.size() - bodyOffset;
            meter.Expect(ExpansionSize(packed, size));
            body = TDecompress(packed, static_cast<int32_t>(std::min<size_t>(size, INT32_MAX))).Take();
            const size_t arrived = message.size();
            std::string().swap(message);
            countLess(request, arrived);
        } else {
            // The message belongs to this call: its bytes become the body without a copy.
            body = std::move(message);
            body.erase(0, bodyOffset);
        }
        expanded = true;
    } catch (const EPastBound&) {
        result = FaultBody(TextPastBound);
    } catch (const vcl::Exception& e) {
        // The call is known by its pin: answer it rather than leave it waiting.
        result = FaultBody(e.Message());
    }
    if (expanded) {
        TServingScope serving(this, &request);
        const bool answered = dispatch(header.method, body, result);
        // A handler that raised because its parse did not fit: the bound is the reason.
        if (!answered && meter.Refused()) result = FaultBody(TextPastBound);
        if (request.deferred && answered) {
            request.tookMemory = meter.Peak();
            return std::nullopt;  // its reply comes with Complete
        }
    }
    request.tookMemory = meter.Peak();
    std::string head = BuildCallHead(header.method, header.pin, header.compress);
    if (head.size() + result.size() > MaxReplySize()) result = FaultBody(TextReplyTooLarge);
    return TReply{std::move(head), CompressBody(header.compress, std::move(result))};
}
