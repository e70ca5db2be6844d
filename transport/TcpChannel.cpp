#include "transport/TcpChannel.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "platform/xml/XMLDoc.h"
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
const char* const TextServerUnknown = "服务器处理数据时发生未知错误。";
const char* const TextAdapterUnknown = "未知错误。";
const char* const TextHandlerUnknown = "请求处理过程中发生未知错误";
const char* const TextNoMethod = "系统未定义处理方法";
const char* const TextRegistered = "The request method has registered.";
const char* const TextBadMethodName = "The method name is not an XML name: ";

}  // namespace

const char* const TextReplyTooLarge = "The reply is larger than a frame may carry";

namespace {

// A body buffer starts this large at most and grows only as bytes really arrive.
constexpr int32_t InitialBodyReserve = 16 * 1024 * 1024;

// Frames up to this size go out in one send; larger ones as header and payload.
constexpr int SingleSendLimit = 64 * 1024;

uint32_t readUInt32(const char* at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

void appendUInt32(std::string& into, uint32_t value)
{
    for (int i = 0; i < 4; ++i) into.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Sends all bytes; false on the first failed send.
bool sendAll(TCustomTcpSocket* socket, const char* data, int length, int flags)
{
    while (length > 0) {
        int n = socket->Send(data, length, flags);
        if (n < 0) return false;
        data += n;
        length -= n;
    }
    return true;
}

// One frame whose payload is head followed by body. It is made (compressed when asked) before
// the channel lock is taken, so compressing one frame never holds up the sends to other
// connections; SendTo then runs under the lock, so frames are never interleaved. Sending the
// two parts as they are spares a copy of a large body into one buffer.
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
    bool SendTo(TCustomTcpSocket* socket) const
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

std::string expandIfCompressed(int32_t compress, const char* data, size_t length)
{
    if (compress != 1) return std::string(data, length);
    TDecompress expanded(data, static_cast<int32_t>(length));
    return std::string(expanded.Buffer(), static_cast<size_t>(expanded.Length()));
}

std::string compressIfAsked(int32_t compress, std::string body)
{
    if (compress != 1) return body;
    TCompress compressed(body.data(), static_cast<int32_t>(body.size()));
    return std::string(compressed.Buffer(), static_cast<size_t>(compressed.Length()));
}

}  // namespace

// ---- Frames -------------------------------------------------------------------------------

void TFrameReassembly::Reset()
{
    std::memset(header, 0, sizeof header);
    headerCount = 0;
    body = TFrameBodyState{};
}

void WriteFrameHeader(char* into, bool compressed, int32_t length)
{
    into[0] = static_cast<char>(FrameMagic & 0xFF);
    into[1] = static_cast<char>(FrameMagic >> 8);
    into[2] = compressed ? 1 : 0;
    into[3] = 0;
    const uint32_t n = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) into[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

bool ReadFrames(TFrameReassembly& state, const char* data, int length,
                const std::function<void(bool compressed, char* payload, int length)>& deliver)
{
    TFrameBodyState& body = state.body;
    while (length > 0) {
        if (!body.inBody) {
            const int take = std::min(FrameHeaderSize - state.headerCount, length);
            std::memcpy(state.header + state.headerCount, data, static_cast<size_t>(take));
            state.headerCount += take;
            data += take;
            length -= take;
            if (state.headerCount < FrameHeaderSize) return true;

            const uint16_t magic = static_cast<uint16_t>(state.header[0] | (state.header[1] << 8));
            const uint16_t flag = static_cast<uint16_t>(state.header[2] | (state.header[3] << 8));
            const int32_t announced = static_cast<int32_t>(readUInt32(reinterpret_cast<const char*>(state.header + 4)));
            std::memset(state.header, 0, sizeof state.header);
            state.headerCount = 0;
            if (magic != FrameMagic) continue;  // dropped: read on in steps of 8 bytes
            if (announced < 0 || announced > MaxFramePayload) return false;
            body.inBody = true;
            body.compressed = flag != 0;
            body.length = announced;
            body.buffer.clear();
            if (body.buffer.capacity() < static_cast<size_t>(announced))
                body.buffer.reserve(static_cast<size_t>(std::min(announced, InitialBodyReserve)));
            body.received = 0;
        }
        const int missing = body.length - body.received;
        if (length < missing) {
            body.buffer.insert(body.buffer.end(), data, data + length);
            body.received += length;
            return true;
        }
        body.buffer.insert(body.buffer.end(), data, data + missing);
        data += missing;
        length -= missing;
        const bool compressed = body.compressed;
        std::vector<char> payload = std::move(body.buffer);
        body = TFrameBodyState{};
        deliver(compressed, payload.data(), static_cast<int>(payload.size()));
        // A small buffer is kept for the next frame; a large one is given back, so an idle
        // connection does not go on holding the memory of the largest frame it ever received.
        if (payload.capacity() <= MaxKeptBodyBuffer) {
            payload.clear();
            body.buffer = std::move(payload);
        }
    }
    return true;
}

// ---- Call messages ------------------------------------------------------------------------

namespace {

// A decimal integer as the strict conversion reads it, written only with an optional minus sign
// and digits, so that an XML parser would give the same text.
bool plainInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text between prefix and the next '"', when text starts with prefix; moves text past
// the closing quote.
bool takeQuoted(std::string_view& text, std::string_view prefix, std::string_view& value)
{
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    const size_t end = text.find('"');
    if (end == std::string_view::npos) return false;
    value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
}

// Reads a header laid out exactly as BuildCallHead writes it, <Name pin="N" compress="C"/>
// with plain integers, without building a document: what an XML parser would read from that
// text. False for any other layout, which the parser then reads.
bool readWrittenHeader(std::string_view text, TCallHeader& header)
{
    if (text.size() < 4 || text.front() != '<' || text.substr(text.size() - 3) != "\"/>") return false;
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view name = text.substr(1, space - 1);
    std::string_view rest = text.substr(space);
    std::string_view pin, compress;
    if (!takeQuoted(rest, " pin=\"", pin) || !takeQuoted(rest, " compress=\"", compress) || rest != "/>") return false;
    if (!plainInteger(pin) || !plainInteger(compress) || !vcl::IsXmlName(name)) return false;
    header.method.assign(name);
    header.pin = vcl::StrToInt(pin);
    header.compress = vcl::StrToInt(compress);
    return true;
}

}  // namespace

std::string BuildCallHead(std::string_view method, int32_t pin, int32_t compress)
{
    // A name that is not an XML name would make a header the peer cannot read; the server
    // answers that with its Error reply, which fails every call waiting on the connection.
    if (!vcl::IsXmlName(method)) throw vcl::Exception(TextBadMethodName + std::string(method));
    // The text the platform's XML document gives for this one element with its two
    // attributes (an XML name and two integers need no escaping), written directly: every
    // call and reply has one.
    std::string header;
    header.reserve(40 + method.size());
    header.append("<").append(method).append(" pin=\"").append(std::to_string(pin));
    header.append("\" compress=\"").append(std::to_string(compress)).append("\"/>");
    std::string head;
    head.reserve(4 + header.size());
    appendUInt32(head, static_cast<uint32_t>(header.size()));
    return head + header;
}

std::string BuildCallMessage(std::string_view method, int32_t pin, int32_t compress, std::string_view body)
{
    std::string message = BuildCallHead(method, pin, compress);
    message.append(body.data(), body.size());
    return message;
}

TCallHeader ReadCallHeader(const char* message, size_t length, size_t& bodyOffset)
{
    if (length < 4) throw std::runtime_error("call message shorter than its length field");
    const uint32_t n = readUInt32(message);
    if (n > length - 4) throw std::runtime_error("call header longer than its message");
    TCallHeader header;
    bodyOffset = 4 + n;
    if (readWrittenHeader(std::string_view(message + 4, n), header)) return header;
    vcl::TXMLDocument doc;
    doc.LoadFromXML(std::string_view(message + 4, n));
    vcl::TXMLNode root = doc.ChildNodes().First();
    header.method = root.NodeName();
    header.pin = vcl::StrToInt(root.AttributeText("pin"));
    header.compress = vcl::StrToInt(root.AttributeText("compress"));
    return header;
}

std::string FaultBody(std::string_view message)
{
    return "<fault message='" + vcl::XmlEscapeAttribute(message) + "'/>";
}

std::string PrefixedFault(std::string_view message)
{
    const std::string text = FaultBody(message);
    std::string out;
    appendUInt32(out, static_cast<uint32_t>(text.size()));
    return out + text;
}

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
                OnMessage(header.method, expandIfCompressed(header.compress, bodyData, bodyLength));
            } catch (...) {
            }
        }
    } else if (header.pin == ErrorPin) {
        finishAll(TextIllegalData);
    } else {
        std::lock_guard guard(*queue_);
        if (TClientRequest* request = queue_->Find(header.pin)) {
            request->result = expandIfCompressed(header.compress, bodyData, bodyLength);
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

// ---- TServerChannel -----------------------------------------------------------------------

TCustomTcpSocket* TServerClientCollection::GetItem(int index)
{
    std::lock_guard guard(socket_->CriticalSection());
    return socket_->Client(index);
}

int TServerClientCollection::GetCount() { return socket_->ClientCount(); }

TServerChannel::TServerChannel(vcl::TComponent* owner)
    : vcl::TComponent(owner),
      socket_(std::make_unique<TTcpServerSocket>()),
      clients_(std::make_unique<TServerClientCollection>(socket_.get()))
{
    socket_->SetHooks([this](TCustomTcpSocket* s) { DoListen(s); }, [this](TCustomTcpSocket* s) { DoAccept(s); },
                      [this](TCustomTcpSocket* s, char* d, int n) { DoReceive(s, d, n); },
                      [this](TCustomTcpSocket* s, int& code) { DoError(s, code); },
                      [this](TCustomTcpSocket* s) { DoClose(s); });
}

TServerChannel::~TServerChannel()
{
    // An adapter still bound to us must stop using our connections before they go.
    SendFreeNotifications();
    clients_.reset();
    // No event reaches the channel any more; the connections the loop still ends only give
    // back their reassembly state.
    socket_->SetHooks({}, {}, {}, {}, [](TCustomTcpSocket* s) {
        delete s->RecvState;
        s->RecvState = nullptr;
    });
    socket_->Close();
    socket_.reset();
}

bool TServerChannel::Active() { return socket_->IsOpen(); }

void TServerChannel::SetActive(bool active)
{
    const bool open = socket_->IsOpen();
    if (active && !open) Open();
    else if (!active && open) Close();
}

void TServerChannel::SetPort(int32_t port)
{
    if (socket_->IsOpen()) throw vcl::Exception(TextCantChange);
    port_ = port;
}

std::string TServerChannel::LocalAddr(int index) { return socket_->GetLocalAddr(index).value_or(""); }
int TServerChannel::LocalAddrCount() { return socket_->GetLocalAddrCount(); }
std::string TServerChannel::HostName() { return socket_->GetHostName(); }
std::string TServerChannel::GetLastErrorMessage() { return win::FormatMessage(win::WSAGetLastError()); }

void TServerChannel::Open()
{
    if (socket_->Bind(nullptr, port_) != 0) throw vcl::Exception(GetLastErrorMessage());
    if (socket_->Listen(8) != 0) {
        const std::string message = GetLastErrorMessage();
        socket_->Close();
        throw vcl::Exception(message);
    }
}

void TServerChannel::Close()
{
    socket_->Close();
    // The loop drops every connection; when this returns they have all had their OnClose.
    socket_->WaitLoopEnded();
}

bool TServerChannel::Send(TCustomTcpSocket* socket, const char* data, int length)
{
    return Send(socket, std::string_view(data, static_cast<size_t>(length)), {});
}

bool TServerChannel::Send(TCustomTcpSocket* socket, std::string_view head, std::string_view body)
{
    if (!socket) return false;
    std::optional<TOutgoingFrame> frame;
    try {
        frame.emplace(Compress(), head, body);
    } catch (...) {
        return false;
    }
    std::lock_guard guard(socket_->CriticalSection());
    try {
        if (frame->SendTo(socket)) return true;
    } catch (...) {
        return false;
    }
    // A peer that has stopped reading: its send made no progress for the send time-out. It
    // is closed, so that the lock this send held is not held again for it; the select loop
    // ends it on its next pass.
    if (win::WSAGetLastError() == win::WSAEWOULDBLOCK) socket->Close();
    return false;
}

void TServerChannel::DoListen(TCustomTcpSocket* socket)
{
    std::lock_guard guard(eventLock_);
    if (OnListen) OnListen(socket);
}

void TServerChannel::DoAccept(TCustomTcpSocket* socket)
{
    // Connections are blocking: a send to a peer that does not read waits at most this long.
    win::setsockopt_timeout(socket->GetHandle(), SO_SNDTIMEO, SendTimeout());
    socket->RecvState = new TConnectionRecvState;
    std::lock_guard guard(eventLock_);
    if (OnAccept) OnAccept(socket);
}

void TServerChannel::DoReceive(TCustomTcpSocket* socket, char* data, int length)
{
    TConnectionRecvState* state = socket->RecvState;
    if (!state) return;
    bool readable = false;
    try {
        readable = ReadFrames(*state, data, length, [&](bool compressed, char* payload, int size) {
            deliver(socket, compressed, payload, size);
        });
    } catch (const std::bad_alloc&) {
        // A frame that cannot be held ends its connection, not the loop serving everyone.
        state->Reset();
    }
    if (!readable) socket->Close();  // the select loop ends this connection on its next pass
}

void TServerChannel::deliver(TCustomTcpSocket* socket, bool compressed, char* data, int length)
{
    std::lock_guard guard(eventLock_);
    if (!OnDataArrival && !OnMessageArrival) return;
    std::string fault;
    try {
        if (OnMessageArrival) {
            // The expanded bytes become the message itself.
            std::string message =
                compressed ? TDecompress(data, length).Take() : std::string(data, static_cast<size_t>(length));
            OnMessageArrival(socket, message);
        } else if (compressed) {
            TDecompress expanded(data, length);
            OnDataArrival(socket, const_cast<char*>(expanded.Buffer()), expanded.Length());
        } else {
            OnDataArrival(socket, data, length);
        }
        return;
    } catch (const vcl::Exception& e) {
        fault = FaultBody(e.Message());
    } catch (...) {
        fault = FaultBody(TextServerUnknown);
    }
    win::TComApartment apartment;
    try {
        const std::string reply = BuildCallMessage("Error", ErrorPin, 0, fault);
        Send(socket, reply.data(), static_cast<int>(reply.size()));
    } catch (...) {
    }
}

void TServerChannel::DoClose(TCustomTcpSocket* socket)
{
    delete socket->RecvState;
    socket->RecvState = nullptr;
    std::lock_guard guard(eventLock_);
    if (OnClose) OnClose(socket);
}

void TServerChannel::DoError(TCustomTcpSocket* socket, int& code)
{
    std::lock_guard guard(eventLock_);
    if (OnError) OnError(socket, code);
}

// ---- TServerRequestQueue ------------------------------------------------------------------

TServerRequestQueue::~TServerRequestQueue() { CloseAll(); }

void TServerRequestQueue::Add(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    items_.push_back(request);
}

void TServerRequestQueue::CloseSocket(TCustomTcpSocket* socket)
{
    std::lock_guard guard(lock_);
    auto keep = std::partition(items_.begin(), items_.end(), [socket](TRemoteRequest* r) { return r->socket != socket; });
    for (auto it = keep; it != items_.end(); ++it) (*it)->closed = true;
    items_.erase(keep, items_.end());
}

void TServerRequestQueue::CloseAll()
{
    std::lock_guard guard(lock_);
    for (TRemoteRequest* r : items_) r->closed = true;
    items_.clear();
}

void TServerRequestQueue::Remove(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    auto it = std::find(items_.begin(), items_.end(), request);
    if (it != items_.end()) items_.erase(it);
}

// ---- Workers ------------------------------------------------------------------------------

TWorkThread::TWorkThread(TWorkerPool& pool, std::function<void(TRemoteRequest*)> procedure)
    : pool_(pool), procedure_(std::move(procedure))
{
    FreeOnTerminate = true;
}

void TWorkThread::Execute()
{
    TRemoteRequest* request = nullptr;
    TWorkerPool::TRunning running = TWorkerPool::TRunning::Nothing;
    TWorkerPool::TLineKey line{0, 0};
    while (pool_.next(request, running, line)) {
        // Read before the call, which frees the request.
        line = {request->connection, running == TWorkerPool::TRunning::Immediate ? request->sameCall : 0};
        procedure_(request);
    }
}

TWorkerPool::~TWorkerPool()
{
    std::unique_lock guard(mutex_);
    stopping_ = true;
    wake_.notify_all();
    ended_.wait(guard, [this] { return threads_ == 0; });
}

int TWorkerPool::Bound() const
{
    std::lock_guard guard(mutex_);
    return bound_;
}

int TWorkerPool::Share() const
{
    std::lock_guard guard(mutex_);
    return share();
}

void TWorkerPool::SetShare(int share)
{
    std::lock_guard guard(mutex_);
    share_ = share;
}

void TWorkerPool::SetBound(int bound)
{
    std::unique_lock guard(mutex_);
    const size_t before = runnable();
    bound_ = bound;
    const size_t now = runnable();
    // Calls a larger bound lets go need workers: idle ones first, new ones for the rest.
    size_t toStart = 0;
    if (now > before) {
        wake_.notify_all();
        if (now > static_cast<size_t>(idle_)) toStart = now - static_cast<size_t>(idle_);
    }
    threads_ += static_cast<int>(toStart);
    guard.unlock();
    for (; toStart > 0; --toStart) {
        try {
            (new TWorkThread(*this, procedure_))->Start();
        } catch (...) {
            // The calls stay in line; the next call that ends or arrives takes them on.
            guard.lock();
            threads_ -= static_cast<int>(toStart);
            ended_.notify_all();
            return;
        }
    }
}

size_t TWorkerPool::runnable() const
{
    size_t bounded = pending_.size();
    if (bound_ > 0) bounded = std::min(bounded, static_cast<size_t>(std::max(0, bound_ - runningBounded_)));
    return urgent_.size() + bounded;
}

void TWorkerPool::Run(TRemoteRequest* request, bool immediate)
{
    std::unique_lock guard(mutex_);
    TConnectionLine& own = lines_[TLineKey{request->connection, immediate ? request->sameCall : 0}];
    if (immediate ? own.immediate > 0 : share() > 0 && own.bounded >= share()) {
        // Waits in its connection's line, without a thread, until that connection's calls
        // ahead of it end.
        (immediate ? own.heldImmediate : own.heldBounded).push_back(request);
        return;
    }
    ++(immediate ? own.immediate : own.bounded);
    std::deque<TRemoteRequest*>& line = immediate ? urgent_ : pending_;
    line.push_back(request);
    const size_t ready = runnable();
    if (static_cast<size_t>(idle_) >= ready) {
        // An idle worker takes it; a bounded call beyond the bound waits for a running one
        // to end, whose worker then takes it.
        if (ready > 0) wake_.notify_one();
        return;
    }
    ++threads_;
    guard.unlock();
    try {
        (new TWorkThread(*this, procedure_))->Start();
    } catch (...) {
        guard.lock();
        --threads_;
        line.erase(std::find(line.begin(), line.end(), request));
        const TLineKey key{request->connection, immediate ? request->sameCall : 0};
        TConnectionLine& again = lines_[key];
        --(immediate ? again.immediate : again.bounded);
        if (again.bounded == 0 && again.immediate == 0 && again.heldBounded.empty() && again.heldImmediate.empty())
            lines_.erase(key);
        ended_.notify_all();
        throw;
    }
}

bool TWorkerPool::next(TRemoteRequest*& request, TRunning& running, TLineKey connection)
{
    std::unique_lock guard(mutex_);
    if (running == TRunning::Bounded) --runningBounded_;
    if (running != TRunning::Nothing) {
        // The connection's next held call of the same kind takes the place this one leaves
        // (at the end of the common line).
        auto own = lines_.find(connection);
        if (own != lines_.end()) {
            TConnectionLine& line = own->second;
            const bool immediate = running == TRunning::Immediate;
            std::deque<TRemoteRequest*>& held = immediate ? line.heldImmediate : line.heldBounded;
            int& count = immediate ? line.immediate : line.bounded;
            if (!held.empty() && (immediate || share() <= 0 || count <= share())) {
                (immediate ? urgent_ : pending_).push_back(held.front());
                held.pop_front();
            } else {
                --count;
            }
            if (line.bounded == 0 && line.immediate == 0 && line.heldBounded.empty() && line.heldImmediate.empty())
                lines_.erase(own);
        }
    }
    running = TRunning::Nothing;
    ++idle_;
    const bool woken = wake_.wait_for(guard, std::chrono::seconds(IdleSeconds),
                                      [this] { return runnable() > 0 || stopping_; });
    --idle_;
    if (woken && !urgent_.empty()) {
        request = urgent_.front();
        urgent_.pop_front();
        running = TRunning::Immediate;
        return true;
    }
    if (woken && runnable() > 0) {
        request = pending_.front();
        pending_.pop_front();
        ++runningBounded_;
        running = TRunning::Bounded;
        return true;
    }
    // Ending: notified under the lock, the pool may be destroyed as soon as the count is 0.
    --threads_;
    ended_.notify_all();
    return false;
}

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
    const uint32_t n = readUInt32(data);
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
        const uint32_t n = readUInt32(message.data());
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
            body = expandIfCompressed(1, message.data() + bodyOffset, message.size() - bodyOffset);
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
    return {std::move(head), compressIfAsked(header.compress, std::move(result))};
}

// ---- Registration -------------------------------------------------------------------------

namespace Tcpchannel {
void Register()
{
    vcl::RegisterComponents("RPC", {"TClientChannel", "TClientProxy", "TServerChannel", "TRequestAdapter"});
}
}  // namespace Tcpchannel
