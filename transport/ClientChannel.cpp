#include "transport/ClientChannel.h"

#include <algorithm>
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

}  // namespace

// ---- TClientChannel -----------------------------------------------------------------------

TClientChannel::TClientChannel(vcl::TComponent* owner) : vcl::TComponent(owner), socket_(std::make_unique<TTcpClientSocket>())
{
    socket_->SetHooks([this](TCustomTcpSocket* s) { DoConnect(s); },
                      [this](TCustomTcpSocket* s, char* d, int n) { DoReceive(s, d, n); },
                      [this](TCustomTcpSocket* s, int& code) { DoError(s, code); },
                      [this](TCustomTcpSocket* s) { DoClose(s); });
}

TClientChannel::~TClientChannel()
{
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

void TClientChannel::SetAddress(std::string address)
{
    if (socket_->IsOpen()) throw vcl::Exception(TextCantChange);
    address_ = std::move(address);
}

void TClientChannel::SetPort(int32_t port)
{
    if (socket_->IsOpen()) throw vcl::Exception(TextCantChange);
    port_ = port;
}

std::string TClientChannel::LocalAddr(int index) { return socket_->GetLocalAddr(index).value_or(""); }
int TClientChannel::LocalAddrCount() { return socket_->GetLocalAddrCount(); }
std::string TClientChannel::HostName() { return socket_->GetHostName(); }

void TClientChannel::SetProxyHooks(TSocketDataEvent dataHook, TSocketNotifyEvent closeHook)
{
    std::lock_guard guard(hookLock_);
    proxyDataHook_ = std::move(dataHook);
    proxyCloseHook_ = std::move(closeHook);
}

std::string TClientChannel::GetLastErrorMessage() { return win::FormatMessage(win::WSAGetLastError()); }

void TClientChannel::Open()
{
    if (vcl::Trim(address_).empty()) throw vcl::Exception(TextNoAddress);
    if (socket_->Connect(address_.c_str(), port_) != 0) throw vcl::Exception(GetLastErrorMessage());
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
    std::lock_guard guard(socket_->CriticalSection());
    return frame->SendTo(socket_.get());
}

void TClientChannel::DoConnect(TCustomTcpSocket* socket)
{
    if (OnConnect) OnConnect(socket);
}

void TClientChannel::DoReceive(TCustomTcpSocket* socket, char* data, int length)
{
    const bool readable = ReadFrames(recv_, data, length, [&](bool compressed, char* payload, int size) {
        std::lock_guard guard(hookLock_);
        if (!proxyDataHook_ && !OnDataArrival) return;
        try {
            std::unique_ptr<TDecompress> expanded;
            if (compressed) {
                expanded = std::make_unique<TDecompress>(payload, size);
                payload = const_cast<char*>(expanded->Buffer());
                size = expanded->Length();
            }
            if (proxyDataHook_) proxyDataHook_(socket_.get(), payload, size);
            if (OnDataArrival) OnDataArrival(socket_.get(), payload, size);
        } catch (...) {
            // A frame that cannot be expanded or handled is dropped; the next one is read.
        }
    });
    (void)socket;
    if (!readable) socket_->Close();  // the receive loop ends and the close path runs
}

void TClientChannel::DoClose(TCustomTcpSocket* socket)
{
    recv_.Reset();
    std::lock_guard guard(hookLock_);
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
        channel->SetProxyHooks([this](TCustomTcpSocket* s, char* d, int n) { DoDataArrival(s, d, n); },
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
        if (!channel->Send(head, body)) {
            release(request);
            throw vcl::Exception(TextSendFailed);
        }
        if (milliseconds == 0) {
            release(request);
            return {};
        }
        const vcl::TWaitResult outcome = request->event.WaitFor(milliseconds);
        if (outcome == vcl::TWaitResult::wrSignaled) {
            queue_->Lock();
            const bool again = request->resend;
            request->resend = false;
            std::string result = again ? std::string() : std::move(request->result);
            queue_->Unlock();
            if (again) continue;  // a reconnect happened: the same message, same pin
            release(request);
            return result;
        }
        release(request);
        throw vcl::Exception(outcome == vcl::TWaitResult::wrTimeout ? TextTimeout : TextUnknown);
    }
}

void TClientProxy::finishAll(std::string_view fault)
{
    const std::string result = PrefixedFault(fault);
    queue_->Lock();
    for (TClientRequest* r : queue_->Items()) {
        r->result = result;
        r->event.SetEvent();
    }
    queue_->Unlock();
}

void TClientProxy::DoDataArrival(TCustomTcpSocket*, char* data, int length)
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
        std::lock_guard guard(*queue_);
        if (TClientRequest* request = queue_->Find(header.pin)) {
            request->result = ExpandBody(header.compress, bodyData, bodyLength);
            request->event.SetEvent();
        }
    }
}

void TClientProxy::DoClose(TCustomTcpSocket* socket)
{
    bool tryConnect = false;
    if (OnProxyClose) OnProxyClose(socket, tryConnect);
    TClientChannel* channel = channel_;
    if (!tryConnect || !channel) {
        finishAll(TextConnectionLost);
        return;
    }
    try {
        channel->Open();
    } catch (...) {
        finishAll(TextConnectFailed);
        return;
    }
    queue_->Lock();
    for (TClientRequest* r : queue_->Items()) {
        r->resend = true;
        r->event.SetEvent();
    }
    queue_->Unlock();
}

