#include "transport/ServerChannel.h"

#include <sys/socket.h>

#include <optional>

#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "transport/Zipobj.h"

namespace {

const char* const TextCantChange = "Can't change value while socket is active";
const char* const TextServerUnknown = "服务器处理数据时发生未知错误。";

}  // namespace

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

