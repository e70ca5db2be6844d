#include "transport/ClientChannel.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "transport/Zipobj.h"

namespace {

const char* const TextCantChange = "Can't change value while socket is active";
const char* const TextNoAddress = "No address specified";
const char* const TextNoChannel = "属性Channel无效";
const char* const TextSendFailed = "发送请求失败";
const char* const TextTimeout = "超时错误";
const char* const TextUnknown = "未知错误";
const char* const TextConnectFailed = "连接服务器失败";
const char* const TextConnectionLost = "系统与服务器的连接被中断";
const char* const TextIllegalData = "服务器接收到非法数据";

// Frames up to this size go out in one send; larger ones as header and payload.
constexpr int SingleSendLimit = 64 * 1024;

// The pause before opening a connection again after `ended` connections in a row ended before
// any reply: 250 ms, doubling, at most 4 s.
std::chrono::milliseconds reopenPause(int ended)
{
    constexpr std::chrono::milliseconds first{250}, longest{4000};
    if (ended <= 0) return std::chrono::milliseconds{0};
    return ended > 5 ? longest : std::min(longest, first * (1 << (ended - 1)));
}

// Sends all bytes; false on the first failed send.
bool sendAll(win::SOCKET handle, const char* data, int length, int flags)
{
    while (length > 0) {
        int n = win::send(handle, data, length, flags);
        if (n < 0) return false;
        data += n;
        length -= n;
    }
    return true;
}

// One frame whose payload is head followed by body. It is made (compressed when asked) before
// the send lock is taken, so compressing never holds up another thread's call; SendTo then
// runs under the lock, so frames are never interleaved. Sending the two parts as they are
// spares a copy of a large body into one buffer.
class TOutgoingFrame {
public:
    // Raises EZipError when compressing fails.
    TOutgoingFrame(bool compress, std::string_view head, std::string_view body) : head_(head), body_(body)
    {
        if (!compress) return;
        std::string joined;
        joined.reserve(head.size() + body.size());
        joined.append(head).append(body);
        compressed_ = std::make_unique<TCompress>(joined.data(), static_cast<int32_t>(joined.size()));
        head_ = std::string_view(compressed_->Buffer(), static_cast<size_t>(compressed_->Length()));
        body_ = {};
    }

    // Every byte, or false on the first failed send (the socket's last error tells why).
    bool SendTo(win::SOCKET socket) const
    {
        const size_t length = head_.size() + body_.size();
        if (length > static_cast<size_t>(INT32_MAX)) {
            win::WSASetLastError(win::WSAEMSGSIZE);
            return false;
        }
        char header[FrameHeaderSize];
        WriteFrameHeader(header, compressed_ != nullptr, static_cast<int32_t>(length));
        if (length <= static_cast<size_t>(SingleSendLimit)) {
            char frame[FrameHeaderSize + SingleSendLimit];
            std::memcpy(frame, header, FrameHeaderSize);
            if (!head_.empty()) std::memcpy(frame + FrameHeaderSize, head_.data(), head_.size());
            if (!body_.empty()) std::memcpy(frame + FrameHeaderSize + head_.size(), body_.data(), body_.size());
            return sendAll(socket, frame, FrameHeaderSize + static_cast<int>(length), 0);
        }
        return sendAll(socket, header, FrameHeaderSize, MSG_MORE) &&
               sendAll(socket, head_.data(), static_cast<int>(head_.size()), body_.empty() ? 0 : MSG_MORE) &&
               sendAll(socket, body_.data(), static_cast<int>(body_.size()), 0);
    }

private:
    std::unique_ptr<TCompress> compressed_;
    std::string_view head_;
    std::string_view body_;
};

}  // namespace

// ---- TClientChannel -----------------------------------------------------------------------

TClientChannel::TClientChannel(vcl::TComponent* owner) : vcl::TComponent(owner), socket_(std::make_unique<TTcpClientSocket>())
{
    socket_->SetHooks([this](TCustomTcpSocket* s) { DoConnect(s); },
                      [this](TCustomTcpSocket* s, char* d, int n) { DoReceive(s, d, n); },
                      [this](TCustomTcpSocket* s, int& code) { DoError(s, code); },
                      [this](TCustomTcpSocket* s) { DoClose(s); });
    socket_->SetRoomHook([this](TCustomTcpSocket*) { return BodyRoom(recv_); });
}

TClientChannel::~TClientChannel()
{
    {
        std::lock_guard guard(pauseLock_);
        going_ = true;
    }
    pauseEnded_.notify_all();
    socket_->ClearHooks();
    socket_->Close();
    socket_.reset();
}

bool TClientChannel::Active() { return socket_->IsOpen(); }

void TClientChannel::SetActive(bool active)
{
    const bool open = socket_->IsOpen();
    if (active && !open) Open();
    else if (!active && open) Close();
}

std::string TClientChannel::Address() const
{
    std::lock_guard guard(addressLock_);
    return address_;
}

void TClientChannel::SetAddress(std::string address)
{
    if (socket_->IsOpen()) throw vcl::Exception(TextCantChange);
    std::lock_guard guard(addressLock_);
    address_ = std::move(address);
}

int32_t TClientChannel::Port() const
{
    std::lock_guard guard(addressLock_);
    return port_;
}

void TClientChannel::SetPort(int32_t port)
{
    if (socket_->IsOpen()) throw vcl::Exception(TextCantChange);
    std::lock_guard guard(addressLock_);
    port_ = port;
}

std::string TClientChannel::LocalAddr(int index) { return socket_->GetLocalAddr(index).value_or(""); }
int TClientChannel::LocalAddrCount() { return socket_->GetLocalAddrCount(); }
std::string TClientChannel::HostName() { return socket_->GetHostName(); }

void TClientChannel::SetProxyHooks(TProxyDataHook dataHook, TSocketNotifyEvent closeHook)
{
    // Before the hook lock: a close event pausing under it ends its pause now, and one that
    // begins before the change is made does not pause.
    {
        std::lock_guard guard(pauseLock_);
        ++hooksChanging_;
    }
    pauseEnded_.notify_all();
    {
        std::lock_guard guard(hookLock_);
        proxyDataHook_ = std::move(dataHook);
        proxyCloseHook_ = std::move(closeHook);
    }
    std::lock_guard guard(pauseLock_);
    --hooksChanging_;
    ++hookChanges_;
}

std::string TClientChannel::GetLastErrorMessage() { return win::FormatMessage(win::WSAGetLastError()); }

void TClientChannel::Open()
{
    std::string address;
    int32_t port;
    {
        std::lock_guard guard(addressLock_);
        address = address_;
        port = port_;
    }
    if (vcl::Trim(address).empty()) throw vcl::Exception(TextNoAddress);
    // Connecting releases the handle of the connection that ended, and its number may be given
    // out again at once: a send that took that handle (it fails, the socket being shut down)
    // has finished first, and a later one finds the socket closed until the new one is open.
    const bool wasOpen = socket_->IsOpen();
    if (!wasOpen) {
        std::lock_guard barrier(sendLock_);
    }
    if (socket_->Connect(address.c_str(), port) == 0) return;
    // Closed when this call began, found open by the socket: another opener connected first.
    if (!wasOpen && win::WSAGetLastError() == win::ERROR_ALREADY_EXISTS) return;
    throw vcl::Exception(GetLastErrorMessage());
}

void TClientChannel::Close() { socket_->Close(); }

bool TClientChannel::Send(const char* data, int length)
{
    return Send(std::string_view(data, static_cast<size_t>(length)), {});
}

bool TClientChannel::Send(std::string_view head, std::string_view body)
{
    std::optional<TOutgoingFrame> frame;
    try {
        frame.emplace(Compress(), head, body);
    } catch (const EZipError&) {
        return false;
    }
    // Not the socket's own lock: Close and the receive thread's close path take that one, and
    // must not wait for a send that a peer which stopped reading holds up (shutting the
    // socket down is what ends such a send).
    std::lock_guard guard(sendLock_);
    win::SOCKET handle;
    {
        std::lock_guard socketGuard(socket_->CriticalSection());  // the handle changes only under it
        if (!socket_->IsOpen()) {
            win::WSASetLastError(win::WSAENOTCONN);
            return false;
        }
        handle = socket_->GetHandle();
    }
    return frame->SendTo(handle);
}

void TClientChannel::DoConnect(TCustomTcpSocket* socket)
{
    if (OnConnect) OnConnect(socket);
}

void TClientChannel::DoReceive(TCustomTcpSocket* socket, char* data, int length)
{
    const bool readable = ReadFrames(recv_, data, length, [&](bool compressed, std::string& payload) {
        std::lock_guard guard(hookLock_);
        if (!proxyDataHook_ && !OnDataArrival) return;
        try {
            std::string expanded;
            if (compressed) expanded = TDecompress(payload.data(), static_cast<int32_t>(payload.size())).Take();
            std::string& bytes = compressed ? expanded : payload;
            const int size = static_cast<int>(bytes.size());
            // The proxy may keep the bytes as they are only when no handler after it reads them.
            if (proxyDataHook_) proxyDataHook_(socket_.get(), bytes.data(), size, OnDataArrival ? nullptr : &bytes);
            if (OnDataArrival) OnDataArrival(socket_.get(), bytes.data(), size);
        } catch (...) {
            // A frame that cannot be expanded or handled is dropped; the next one is read.
        }
    });
    (void)socket;
    if (!readable) socket_->Close();  // the receive loop ends and the close path runs
}

bool TClientChannel::PauseBeforeReopen(std::chrono::milliseconds pause)
{
    std::unique_lock guard(pauseLock_);
    return !pauseEnded_.wait_for(guard, pause, [this] { return going_ || hooksChanging_ > 0 || hookChanges_ != hooksAtClose_; });
}

void TClientChannel::DoClose(TCustomTcpSocket* socket)
{
    recv_.Reset();
    std::lock_guard guard(hookLock_);
    {
        // A change of the hooks from here on ends a pause of this close event.
        std::lock_guard pauseGuard(pauseLock_);
        hooksAtClose_ = hookChanges_;
    }
    if (proxyCloseHook_) proxyCloseHook_(socket);
    if (OnClose) OnClose(socket);
}

void TClientChannel::DoError(TCustomTcpSocket* socket, int& code)
{
    if (OnError) OnError(socket, code);
}

// ---- TClientRequestQueue ------------------------------------------------------------------

TClientRequestQueue::~TClientRequestQueue()
{
    std::lock_guard guard(lock_);
    for (TClientRequest* r : items_) delete r;
    items_.clear();
}

TClientRequest* TClientRequestQueue::Add()
{
    auto* request = new TClientRequest;
    std::lock_guard guard(lock_);
    request->pin = nextPin_;
    nextPin_ = NextPin(nextPin_);
    items_.push_back(request);
    return request;
}

TClientRequest* TClientRequestQueue::Find(int32_t pin)
{
    std::lock_guard guard(lock_);
    for (TClientRequest* r : items_)
        if (r->pin == pin) return r;
    return nullptr;
}

void TClientRequestQueue::Remove(int32_t pin)
{
    std::lock_guard guard(lock_);
    auto it = std::find_if(items_.begin(), items_.end(), [pin](TClientRequest* r) { return r->pin == pin; });
    if (it == items_.end()) return;
    items_.erase(it);
    if (items_.empty()) emptied_.notify_all();
}

void TClientRequestQueue::WaitEmpty()
{
    std::unique_lock guard(lock_);
    emptied_.wait(guard, [this] { return items_.empty(); });
}

// ---- TClientProxy -------------------------------------------------------------------------

TClientProxy::TClientProxy(vcl::TComponent* owner)
    : vcl::TComponent(owner), queue_(std::make_unique<TClientRequestQueue>())
{
}

TClientProxy::~TClientProxy()
{
    detach();
    finishAll(TextConnectionLost);
    queue_->WaitEmpty();
}

void TClientProxy::detach()
{
    if (channel_) {
        channel_->SetProxyHooks({}, {});
        RemoveFreeNotification(channel_);
        channel_ = nullptr;
    }
}

void TClientProxy::SetChannel(TClientChannel* channel)
{
    if (channel == channel_) return;
    detach();
    channel_ = channel;
    if (channel) {
        FreeNotification(channel);
        channel->SetProxyHooks([this](TCustomTcpSocket* s, char* d, int n, std::string* owner) { DoDataArrival(s, d, n, owner); },
                               [this](TCustomTcpSocket* s) { DoClose(s); });
    }
}

void TClientProxy::Notification(vcl::TComponent* component, vcl::TOperation operation)
{
    vcl::TComponent::Notification(component, operation);
    if (operation == vcl::TOperation::opRemove && component == channel_) {
        // The channel is going: nothing will answer the calls still waiting on it.
        channel_ = nullptr;
        finishAll(TextConnectionLost);
    }
}

void TClientProxy::Lock()
{
    if (channel_) channel_->Lock();
}

void TClientProxy::Unlock()
{
    if (channel_) channel_->Unlock();
}

void TClientProxy::release(TClientRequest* request)
{
    const int32_t pin = request->pin;
    queue_->Lock();
    queue_->Remove(pin);
    queue_->Unlock();
    delete request;
}

std::string TClientProxy::Invoke(std::string_view method, std::string_view body, uint32_t milliseconds)
{
    TClientReply reply = InvokeReply(method, body, milliseconds);
    reply.bytes.erase(0, reply.bodyOffset);
    return std::move(reply.bytes);
}

TClientReply TClientProxy::InvokeReply(std::string_view method, std::string_view body, uint32_t milliseconds)
{
    TClientChannel* channel = channel_;
    if (!channel) throw vcl::Exception(TextNoChannel);
    TClientRequest* request = queue_->Add();

    std::string head;
    std::unique_ptr<TCompress> compressed;
    try {
        const int32_t compress = Compress() ? 1 : 0;
        head = BuildCallHead(method, request->pin, compress);
        if (compress) {
            compressed = std::make_unique<TCompress>(body.data(), static_cast<int32_t>(body.size()));
            body = std::string_view(compressed->Buffer(), static_cast<size_t>(compressed->Length()));
        }
    } catch (...) {
        release(request);
        throw;
    }

    for (;;) {
        bool sent;
        {
            std::lock_guard gate(sendGate_);
            request->connection = connections_;  // before the send: the close path reads it without the gate
            sent = channel->Send(head, body);
        }
        if (!sent) {
            release(request);
            throw vcl::Exception(TextSendFailed);
        }
        if (milliseconds == 0) {
            release(request);
            return {};
        }
        // A reconnect may ask for the call again before it was sent, and two may ask before it
        // wakes: a wake-up with neither a result nor a request to send again is left over from
        // a resend already made, and the call waits on for its reply.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const vcl::TWaitResult outcome = request->event.WaitFor(static_cast<uint32_t>(std::max<int64_t>(0, left.count())));
            if (outcome != vcl::TWaitResult::wrSignaled) {
                release(request);
                throw vcl::Exception(outcome == vcl::TWaitResult::wrTimeout ? TextTimeout : TextUnknown);
            }
            queue_->Lock();
            // A result already here is the outcome, even when a reconnect asked for the call again.
            const bool done = request->answered;
            const bool again = request->resend && !done;
            request->resend = false;
            TClientReply result;
            if (done) result = {std::move(request->result), request->resultOffset};
            queue_->Unlock();
            if (done) {
                release(request);
                return result;
            }
            if (again) break;  // a reconnect happened: the same message, same pin
        }
    }
}

void TClientProxy::finishAll(std::string_view fault)
{
    const std::string result = PrefixedFault(fault);
    queue_->Lock();
    for (TClientRequest* r : queue_->Items()) {
        if (r->answered) continue;  // its reply came before the end: it is not taken back
        r->result = result;
        r->resultOffset = 0;
        r->answered = true;
        r->event.SetEvent();
    }
    queue_->Unlock();
}

void TClientProxy::DoDataArrival(TCustomTcpSocket*, char* data, int length, std::string* owner)
{
    win::TComApartment apartment;
    size_t bodyOffset = 0;
    // An unreadable header throws: the channel drops the frame.
    const TCallHeader header = ReadCallHeader(data, static_cast<size_t>(length), bodyOffset);
    const char* bodyData = data + bodyOffset;
    const size_t bodyLength = static_cast<size_t>(length) - bodyOffset;

    if (header.pin == PushPin) {
        if (OnMessage) {
            try {
                OnMessage(header.method, ExpandBody(header.compress, bodyData, bodyLength));
            } catch (...) {
            }
        }
    } else if (header.pin == ErrorPin) {
        finishAll(TextIllegalData);
    } else {
        // A plain body is handed over where it arrived, behind its call header, when the
        // channel lets the message go; it is copied out only otherwise.
        std::string result;
        size_t offset = 0;
        if (header.compress != 1 && owner) {
            result = std::move(*owner);
            offset = bodyOffset;
        } else {
            result = ExpandBody(header.compress, bodyData, bodyLength);
        }
        // A server that refused this connection answers its first call with the reason and
        // then ends it.
        if (firstReply_.exchange(false) && isRefusal(header.method, std::string_view(result).substr(offset)))
            refused_ = true;
        std::lock_guard guard(*queue_);
        if (TClientRequest* request = queue_->Find(header.pin); request && !request->answered) {
            request->result = std::move(result);
            request->resultOffset = offset;
            request->answered = true;
            request->event.SetEvent();
        }
    }
}

bool TClientProxy::isRefusal(const std::string& method, std::string_view body) const
{
    if (body.find(TextTooManyConnections) != std::string_view::npos) return true;
    try {
        return RefusalTest && RefusalTest(method, body);
    } catch (...) {
        return false;
    }
}

void TClientProxy::DoClose(TCustomTcpSocket* socket)
{
    bool tryConnect = false;
    if (OnProxyClose) OnProxyClose(socket, tryConnect);
    TClientChannel* channel = channel_;
    // Connecting again at once would only be refused again: the caller has the reason.
    const bool refused = refused_.exchange(false);
    const bool answered = !firstReply_.exchange(true);
    const int unanswered = answered ? 0 : endedUnanswered_.fetch_add(1) + 1;
    if (answered) endedUnanswered_ = 0;
    if (!tryConnect || !channel || refused) {
        finishAll(TextConnectionLost);
        return;
    }
    // A connection that ended before answering anything is likely to end so again: the next
    // attempt waits, the longer the more such ends in a row. Gone meanwhile: nothing is opened.
    if (unanswered > 0 && !channel->PauseBeforeReopen(reopenPause(unanswered))) {
        finishAll(TextConnectionLost);
        return;
    }
    // The broken connection is closed by now: a send from here on fails or goes over the new one.
    uint64_t current;
    {
        std::lock_guard gate(sendGate_);
        current = ++connections_;
    }
    try {
        channel->Open();
    } catch (...) {
        finishAll(TextConnectFailed);
        return;
    }
    queue_->Lock();
    for (TClientRequest* r : queue_->Items()) {
        if (r->answered || r->connection == current) continue;
        r->resend = true;
        r->event.SetEvent();
    }
    queue_->Unlock();
}

