#include "transport/RequestAdapter.h"

#include <optional>
#include <thread>

#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "transport/Zipobj.h"

namespace {

const char* const TextAdapterUnknown = "未知错误。";
const char* const TextHandlerUnknown = "请求处理过程中发生未知错误";
const char* const TextNoMethod = "系统未定义处理方法";
const char* const TextRegistered = "The request method has registered.";

}  // namespace

// ---- TRequestAdapter ----------------------------------------------------------------------

namespace {

// The adapter whose handler the calling worker runs, if any.
thread_local const TRequestAdapter* servingAdapter = nullptr;

class TServingScope {
public:
    explicit TServingScope(const TRequestAdapter* adapter) { servingAdapter = adapter; }
    ~TServingScope() { servingAdapter = nullptr; }
    TServingScope(const TServingScope&) = delete;
    TServingScope& operator=(const TServingScope&) = delete;
};

// The method name at the start of a call header, as the writers lay it out: "<" and the name,
// ended by white space, "/" or ">". Empty when the header does not start so; the worker's full
// parse decides then.
std::string_view peekMethod(const char* data, int length)
{
    if (length < 5) return {};
    const uint32_t n = ReadUInt32LE(data);
    const std::string_view header(data + 4, std::min<size_t>(n, static_cast<size_t>(length) - 4));
    if (header.empty() || header.front() != '<') return {};
    const size_t end = header.find_first_of(" \t\r\n/>", 1);
    if (end == std::string_view::npos) return {};
    return header.substr(1, end - 1);
}

}  // namespace

int TRequestAdapter::DefaultMaxRunningCalls()
{
    return std::max(16, 4 * static_cast<int>(std::thread::hardware_concurrency()));
}

int TRequestAdapter::DefaultMaxCallsPerConnection()
{
    return vcl::EnvironmentNumber<int>("MW_MAX_CALLS_PER_CONNECTION").value_or(-1);
}

size_t TRequestAdapter::DefaultMaxQueuedBytesPerConnection()
{
    return vcl::EnvironmentNumber<size_t>("MW_MAX_QUEUED_BYTES_PER_CONNECTION").value_or(size_t{64} << 20);
}

size_t TRequestAdapter::DefaultMaxQueuedBytes() { return vcl::EnvironmentNumber<size_t>("MW_MAX_QUEUED_BYTES").value_or(size_t{1} << 30); }

TRequestAdapter::TRequestAdapter(vcl::TComponent* owner)
    : vcl::TComponent(owner),
      queue_(std::make_unique<TServerRequestQueue>()),
      pool_(std::make_unique<TWorkerPool>([this](TRemoteRequest* r) { ProcessRequest(r); }))
{
    pool_->SetBound(DefaultMaxRunningCalls());
    pool_->SetShare(DefaultMaxCallsPerConnection());
}

TRequestAdapter::~TRequestAdapter()
{
    detachChannel();
    queue_->CloseAll();
    pool_.reset();  // every call in progress finishes first; none sends a reply now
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
        channel->OnClose = nullptr;
    }
    {
        // Channel lock before the queue's lock. The channel is let go under its lock, so that a
        // worker's Lock and Unlock both find it or both find none.
        std::lock_guard guard(channel->CriticalSection());
        queue_->CloseAll();  // closed calls are no longer counted
        workers_.clear();
        for (const auto& [socket, bytes] : queuedBytes_) channel->ResumeReading(socket);
        queuedBytes_.clear();
        queuedTotal_ = 0;
        if (holdingAll_) channel->HoldReading(false);
        holdingAll_ = false;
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
    channel->OnMessageArrival = [this](TCustomTcpSocket* s, std::string& message) { DoMessageArrival(s, message); };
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

void TRequestAdapter::RegisterMethod(const std::string& name, TRequestEvent handler, TCallPriority priority)
{
    std::unique_lock guard(registryLock_);
    for (TRequestMethod& m : registry_) {
        if (m.name != name) continue;
        if (!(m.handler == handler)) throw vcl::Exception(TextRegistered);
        m.priority = priority;
        return;
    }
    registry_.push_back(TRequestMethod{name, std::move(handler), priority});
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

bool TRequestAdapter::isImmediate(const char* data, int length)
{
    const std::string_view method = peekMethod(data, length);
    if (method.empty()) return false;
    std::shared_lock guard(registryLock_);
    for (const TRequestMethod& m : registry_)
        if (m.priority == TCallPriority::Immediate && m.name == method) return true;
    return false;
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
        const std::string message = BuildCallMessage(method, PushPin, 0, body);
        return channel->Send(socket, message.data(), static_cast<int>(message.size()));
    } catch (...) {
        return false;
    }
}

TCustomTcpSocket* TRequestAdapter::GetCurrentSocket()
{
    TServerChannel* channel = channel_;
    if (!channel) return nullptr;
    std::lock_guard locked(channel->CriticalSection());
    const uint32_t self = win::GetCurrentThreadId();
    for (const TThreadSocket& w : workers_)
        if (w.threadId == self) return w.socket;
    return nullptr;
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
    DoMessageArrival(socket, message);
}

void TRequestAdapter::DoMessageArrival(TCustomTcpSocket* socket, std::string& message)
{
    // On the select loop, under the channel lock.
    const bool immediate = isImmediate(message.data(), static_cast<int>(std::min<size_t>(message.size(), INT32_MAX)));
    auto* request = new TRemoteRequest{socket, std::move(message), false, socket->Serial(), 0, 0};
    if (immediate) request->sameCall = sameCallKey(request->message);
    TServerChannel* channel = channel_;
    if (channel) countQueued(*channel, *request);
    queue_->Add(request);
    try {
        pool_->Run(request, immediate);
    } catch (...) {
        if (channel) uncountQueued(*channel, *request);
        queue_->Remove(request);
        delete request;
        throw;  // the channel answers with its Error reply
    }
}

void TRequestAdapter::countQueued(TServerChannel& channel, TRemoteRequest& request)
{
    request.bytes = request.message.size();
    size_t& own = queuedBytes_[request.socket];
    own += request.bytes;
    queuedTotal_ += request.bytes;
    const size_t ownBound = MaxQueuedBytesPerConnection(), allBound = MaxQueuedBytes();
    if (ownBound > 0 && own > ownBound) channel.PauseReading(request.socket);
    if (allBound > 0 && queuedTotal_ > allBound && !holdingAll_) {
        holdingAll_ = true;
        channel.HoldReading(true);
    }
}

void TRequestAdapter::uncountQueued(TServerChannel& channel, TRemoteRequest& request)
{
    auto own = queuedBytes_.find(request.socket);
    if (own == queuedBytes_.end()) return;  // its connection ended, and its bytes with it
    own->second -= std::min(own->second, request.bytes);
    queuedTotal_ -= std::min(queuedTotal_, request.bytes);
    const size_t ownBound = MaxQueuedBytesPerConnection(), allBound = MaxQueuedBytes();
    if (ownBound == 0 || own->second <= ownBound) channel.ResumeReading(request.socket);
    if (own->second == 0) queuedBytes_.erase(own);
    if (holdingAll_ && (allBound == 0 || queuedTotal_ <= allBound)) {
        holdingAll_ = false;
        channel.HoldReading(false);
    }
}

void TRequestAdapter::DoClose(TCustomTcpSocket* socket)
{
    // Runs on the select loop under the channel lock.
    if (auto own = queuedBytes_.find(socket); own != queuedBytes_.end()) {
        queuedTotal_ -= std::min(queuedTotal_, own->second);
        queuedBytes_.erase(own);
        if (holdingAll_ && (MaxQueuedBytes() == 0 || queuedTotal_ <= MaxQueuedBytes())) {
            holdingAll_ = false;
            if (TServerChannel* channel = channel_) channel->HoldReading(false);
        }
    }
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                  [socket](const TThreadSocket& w) { return w.socket == socket; }),
                   workers_.end());
    queue_->CloseSocket(socket);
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

void TRequestAdapter::dispatch(const std::string& method, const std::string& body, std::string& result)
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
        return;
    }
    try {
        handler(method, body, result);
    } catch (const vcl::Exception& e) {
        result = FaultBody(e.Message());
    } catch (...) {
        result = FaultBody(TextHandlerUnknown);
    }
}

void TRequestAdapter::finishRequest(TRemoteRequest* request, const TReply* reply)
{
    {
        std::shared_lock guard(channelGuard_);
        if (TServerChannel* channel = channel_) {
            std::lock_guard locked(channel->CriticalSection());
            const uint32_t self = win::GetCurrentThreadId();
            workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                          [self](const TThreadSocket& w) { return w.threadId == self; }),
                           workers_.end());
            // Channel lock, then the queue's: a request not flagged closed has a live socket.
            queue_->Lock();
            if (!request->closed) uncountQueued(*channel, *request);
            if (reply && !request->closed) {
                try {
                    channel->Send(request->socket, reply->head, reply->body);
                } catch (...) {
                }
            }
            queue_->Remove(request);
            queue_->Unlock();
        } else {
            queue_->Remove(request);
        }
    }
    delete request;
}

void TRequestAdapter::ProcessRequest(TRemoteRequest* request)
{
    std::optional<TReply> reply;
    {
        win::TComApartment apartment;
        try {
            reply = answer(*request);
        } catch (...) {
            // Nothing could be built to send back; the request is still freed.
        }
    }
    finishRequest(request, reply ? &*reply : nullptr);
}

TRequestAdapter::TReply TRequestAdapter::answer(TRemoteRequest& request)
{
    std::string& message = request.message;
    size_t bodyOffset = 0;
    TCallHeader header;
    try {
        header = ReadCallHeader(message.data(), message.size(), bodyOffset);
    } catch (const vcl::Exception& e) {
        return {BuildCallHead("Error", ErrorPin, 0), FaultBody(e.Message())};
    } catch (...) {
        return {BuildCallHead("Error", ErrorPin, 0), FaultBody(TextAdapterUnknown)};
    }

    std::string result;
    std::string body;
    bool expanded = false;
    try {
        if (header.compress == 1) {
            body = ExpandBody(1, message.data() + bodyOffset, message.size() - bodyOffset);
        } else {
            // The message belongs to this call: its bytes become the body without a copy.
            body = std::move(message);
            body.erase(0, bodyOffset);
        }
        expanded = true;
    } catch (const vcl::Exception& e) {
        // The call is known by its pin: answer it rather than leave it waiting.
        result = FaultBody(e.Message());
    }
    if (expanded) {
        {
            std::shared_lock guard(channelGuard_);
            if (TServerChannel* channel = channel_) {
                // Channel lock, then the queue's: a request not flagged closed has a live
                // socket, and its close, still to come, removes this entry again.
                std::lock_guard locked(channel->CriticalSection());
                queue_->Lock();
                if (!request.closed) workers_.push_back(TThreadSocket{win::GetCurrentThreadId(), request.socket});
                queue_->Unlock();
            }
        }
        TServingScope serving(this);
        dispatch(header.method, body, result);
    }
    std::string head = BuildCallHead(header.method, header.pin, header.compress);
    if (head.size() + result.size() > MaxReplySize()) result = FaultBody(TextReplyTooLarge);
    return {std::move(head), CompressBody(header.compress, std::move(result))};
}

