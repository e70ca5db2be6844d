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
      clients_(std::make_unique<TServerClientCollection>(socket_.get())),
      queued_([this](TCustomTcpSocket* s) { socket_->ResumeReading(s); })
{
    socket_->SetHooks([this](TCustomTcpSocket* s) { DoListen(s); }, [this](TCustomTcpSocket* s) { DoAccept(s); },
                      [this](TCustomTcpSocket* s, char* d, int n) { DoReceive(s, d, n); },
                      [this](TCustomTcpSocket* s, int& code) { DoError(s, code); },
                      [this](TCustomTcpSocket* s) { DoClose(s); });
    socket_->SetWrittenHook([this](TCustomTcpSocket* s, size_t n) { DoWritten(s, n); });
    socket_->SetReceiveDoneHook([this] { DoReceiveDone(); });
    socket_->SetInputEndedHook([this](TCustomTcpSocket* s) { DoInputEnded(s); });
    socket_->SetStoppingHook([this] { DoStopping(); });
}

TServerChannel::~TServerChannel()
{
    // An adapter still bound to us must stop using our connections before they go.
    SendFreeNotifications();
    clients_.reset();
    // No event reaches the channel any more; the connections the loop still ends let their
    // records go with their sockets.
    socket_->SetWrittenHook({});
    socket_->SetReceiveDoneHook({});
    socket_->SetInputEndedHook({});
    socket_->SetStoppingHook({});
    socket_->SetHooks({}, {}, {}, {}, {});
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
    // The system's longest backlog: clients that connect at once (every desk reconnecting to a
    // server just started) wait in it for the select loop to take them. A short one overflows,
    // and the system then drops their handshakes, which their side sends again only after 1, 3
    // and 7 seconds.
    if (socket_->Listen(SOMAXCONN) != 0) {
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
    return Queue(socket, std::string(data, static_cast<size_t>(length)), {});
}

bool TServerChannel::Send(TCustomTcpSocket* socket, std::string_view head, std::string_view body)
{
    return Queue(socket, std::string(head), std::string(body));
}

bool TServerChannel::Queue(TCustomTcpSocket* socket, std::string head, std::string body, bool urgent)
{
    if (!socket) return false;
    TOutputFrame frame;
    try {
        frame = MakeOutputFrame(Compress(), std::move(head), std::move(body));
    } catch (...) {
        return false;
    }
    return queueFrame(socket, std::move(frame), urgent);
}

bool TServerChannel::queueFrame(TCustomTcpSocket* socket, TOutputFrame frame, bool urgent)
{
    const size_t size = frame.Size();
    std::lock_guard guard(socket_->CriticalSection());
    size_t written = 0;
    if (!socket_->QueueOutput(socket, std::move(frame), urgent, written)) {
        // Its peer is gone: what was queued before is given back as if written.
        if (written > 0) DoWritten(socket, written);
        return false;
    }
    if (TConnectionRecord* record = counted(socket)) {
        queued_.Add(record->bytes, size);
        queued_.Release(record->bytes, written);
    }
    return true;
}

size_t TServerChannel::QueuedBytes()
{
    std::lock_guard guard(socket_->CriticalSection());
    return queued_.Total();
}

void TServerChannel::CountQueued(TConnectionRecord& record, size_t bytes)
{
    if (!counts(record)) return;
    queued_.Add(record.bytes, bytes);
    crossOutput(record, TOutputLook::Grew);
}

void TServerChannel::ReleaseQueued(TConnectionRecord& record, size_t bytes)
{
    if (counts(record)) queued_.Release(record.bytes, bytes);
    drainGlobal();
}

bool TServerChannel::GrowQueued(TConnectionRecord& record, size_t own, size_t bytes)
{
    if (!counts(record) || !queued_.Grow(record.bytes, own, bytes)) return false;
    crossOutput(record, TOutputLook::Grew);
    return true;
}

bool TServerChannel::GrowClosed(size_t bytes) { return queued_.Grow(closed_, closed_.queued, bytes); }

TServerChannel::TOutputPast TServerChannel::outputPast(const TConnectionRecord& record)
{
    const size_t own = MaxQueuedBytesPerConnection(), all = MaxQueuedBytes();
    const bool pastAll = all > 0 && queued_.Total() > all;
    // Its output is part of what it holds: most looks are decided without reading it.
    if (!pastAll && !record.outputOver && (own == 0 || record.bytes.queued <= own)) return {};
    const size_t output = record.output.Bytes();
    // Once past its own bound it stays so until back within it: a bound set to 0 meanwhile holds
    // it until its output is written.
    return {output > own && (own > 0 || record.outputOver), pastAll && output > 0};
}

void TServerChannel::crossOutput(TConnectionRecord& record, TOutputLook look)
{
    // Only a growth can take it past a bound: any other look is for a connection flagged past one.
    if (look != TOutputLook::Grew && !record.outputOver && !record.globalOver.Listed()) return;
    const TOutputPast now = look == TOutputLook::Closed ? TOutputPast{} : outputPast(record);
    TCustomTcpSocket* const socket = record.socket;
    if (look == TOutputLook::Grew) {
        // Flagged for the first bound it is past: its own, else the global one (what its peer
        // does not read has nowhere to go but memory, so while all are past the bound its calls
        // wait, as its frames do). Raised again while still past.
        if (now.own)
            record.outputOver = true;
        else if (now.all)
            flagGlobal(record, true);
        else
            return;
        std::lock_guard guard(eventLock_);
        if (OnOutputOverBound) OnOutputOverBound(socket);
        return;
    }
    // Any other look lets go of each bound it is back within; "drained" once it is within both.
    record.outputOver = record.outputOver && now.own;
    flagGlobal(record, record.globalOver.Listed() && now.all);
    if (record.outputOver || record.globalOver.Listed()) return;
    std::lock_guard guard(eventLock_);
    if (OnOutputDrained) OnOutputDrained(socket);
}

void TServerChannel::flagGlobal(TConnectionRecord& record, bool over)
{
    // Listed last: the connections flagged first are let go first.
    if (over)
        globalOver_.PushBack(record);
    else
        globalOver_.Remove(record);
}

void TServerChannel::KeepClosed(const TPeerAddress& address, size_t bytes)
{
    queued_.Add(closed_, bytes);
    socket_->KeepAddress(address);
}

void TServerChannel::ReleaseClosed(size_t bytes)
{
    queued_.Release(closed_, bytes);
    drainGlobal();
}

void TServerChannel::ForgetClosed(const TPeerAddress& address) { socket_->ForgetAddress(address); }

void TServerChannel::drainGlobal()
{
    // One connection at a time, the first flagged first, and only while the total is within the
    // bound: a "drained" handler may take it past again, and the rest then stay flagged and
    // listed for the next time it is back within.
    auto within = [this] {
        const size_t all = MaxQueuedBytes();
        return all == 0 || queued_.Total() <= all;
    };
    while (!globalOver_.Empty() && within()) crossOutput(globalOver_.Front(), TOutputLook::Written);
}

void TServerChannel::DoListen(TCustomTcpSocket* socket)
{
    std::lock_guard guard(eventLock_);
    if (OnListen) OnListen(socket);
}

void TServerChannel::DoAccept(TCustomTcpSocket* socket)
{
    std::lock_guard guard(eventLock_);
    if (OnAccept) OnAccept(socket);
}

void TServerChannel::DoReceive(TCustomTcpSocket* socket, char* data, int length)
{
    if (socket->Refused()) return receiveRefused(socket, data, length);
    TConnectionRecord* record = socket->Record.get();
    TFrameRead read = TFrameRead::Unreadable;
    if (record->pass != socket_->Pass()) {
        record->pass = socket_->Pass();
        record->framesThisPass = 0;
    }
    bool yield = false;
    try {
        read = ReadFrames(
            record->reassembly, data, length,
            [&](int32_t announced) {
                if (record->framesThisPass == FramesPerPass) {
                    yield = true;
                    return false;
                }
                if (!queued_.TakeFrame(socket, record->bytes, static_cast<size_t>(announced))) return false;
                ++record->framesThisPass;
                return true;
            },
            [&](bool compressed, std::string& payload) {
                // The call counts its own bytes before the frame's are given back.
                const size_t size = payload.size();
                deliver(socket, compressed, payload);
                queued_.Release(record->bytes, size);
            });
    } catch (const std::bad_alloc&) {
        // A frame that cannot be allocated ends its connection, not the loop serving everyone.
    }
    if (read == TFrameRead::Waiting) {
        if (yield)
            socket_->YieldReading(socket);
        else
            socket_->PauseReading(socket);
    }
    if (read == TFrameRead::Unreadable) socket->Close();  // the select loop ends it on its next pass
}

void TServerChannel::deliver(TCustomTcpSocket* socket, bool compressed, std::string& payload)
{
    std::lock_guard guard(eventLock_);
    if (!OnDataArrival && !OnMessageArrival) return;
    std::string fault;
    try {
        const int length = static_cast<int>(payload.size());
        if (OnMessageArrival) {
            // As received: what a compressed one expands to is the handler's to count.
            OnMessageArrival(socket, payload, compressed);
        } else if (compressed) {
            TDecompress expanded(payload.data(), length);
            OnDataArrival(socket, const_cast<char*>(expanded.Buffer()), expanded.Length());
        } else {
            OnDataArrival(socket, payload.data(), length);
        }
        return;
    } catch (const vcl::Exception& e) {
        fault = FaultBody(e.Message());
    } catch (...) {
        fault = FaultBody(TextServerUnknown);
    }
    win::TComApartment apartment;
    try {
        Queue(socket, BuildCallHead("Error", ErrorPin, 0), std::move(fault));
    } catch (...) {
    }
}

void TServerChannel::receiveRefused(TCustomTcpSocket* socket, char* data, int length)
{
    TConnectionRecord& record = *socket->Record;
    if (record.answered) return;
    bool tooLarge = false;
    TFrameRead read = ReadFrames(
        record.reassembly, data, length,
        [&](int32_t announced) {
            tooLarge = announced > RefusedCallLimit;
            return !tooLarge;
        },
        [&](bool compressed, char* payload, int size) {
            if (!record.answered) answerRefused(socket, compressed, payload, size);
        });
    if (tooLarge || read == TFrameRead::Unreadable) socket->Close();
}

void TServerChannel::answerRefused(TCustomTcpSocket* socket, bool compressed, const char* data, int length)
{
    socket->Record->answered = true;
    socket_->PauseReading(socket);
    socket_->CloseWhenWritten(socket);
    try {
        // Nothing of a refused peer is expanded past the size it may send.
        auto expand = [](const char* at, size_t size) {
            const int32_t stated = StatedLength(at, size);
            if (stated < 0 || stated > RefusedCallLimit) throw EZipError();
            return TDecompress(at, static_cast<int32_t>(size)).Take();
        };
        const std::string message = compressed ? expand(data, static_cast<size_t>(length))
                                               : std::string(data, static_cast<size_t>(length));
        size_t offset = 0;
        const TCallHeader header = ReadCallHeader(message.data(), message.size(), offset);
        const std::string request = header.compress == 1 ? expand(message.data() + offset, message.size() - offset)
                                                         : message.substr(offset);
        std::string reply;
        {
            std::lock_guard guard(eventLock_);
            try {
                reply = OnRefusal ? OnRefusal(header.method, request) : FaultBody(TextTooManyConnections);
            } catch (...) {
                reply = FaultBody(TextTooManyConnections);
            }
        }
        Queue(socket, BuildCallHead(header.method, header.pin, header.compress),
              CompressBody(header.compress, std::move(reply)));
    } catch (...) {
        // A call that cannot be read gets no answer; the connection ends all the same.
    }
}

void TServerChannel::DoClose(TCustomTcpSocket* socket)
{
    // Raised before the connection's bytes are forgotten, so that what its calls still hold
    // is kept counted (KeepClosed) before any waiting frame is taken in its place.
    if (!socket->Refused()) {
        std::lock_guard guard(eventLock_);
        if (OnClose) OnClose(socket);
    }
    if (TConnectionRecord* record = counted(socket)) {
        // Its output holds nothing back any more: a connection held back by it is let go.
        crossOutput(*record, TOutputLook::Closed);
        queued_.Forget(record->bytes);
    }
    // From here on it counts nothing: a reply still being written to it is let go without it.
    socket->Record->closed = true;
    drainGlobal();
}

TConnectionRecord* TServerChannel::counted(TCustomTcpSocket* socket)
{
    TConnectionRecord* record = socket->Record.get();
    return record && counts(*record) ? record : nullptr;
}

void TServerChannel::DoError(TCustomTcpSocket* socket, int& code)
{
    std::lock_guard guard(eventLock_);
    if (OnError) OnError(socket, code);
}

void TServerChannel::DoReceiveDone()
{
    std::lock_guard guard(eventLock_);
    if (OnReceiveDone) OnReceiveDone();
}

void TServerChannel::DoInputEnded(TCustomTcpSocket* socket)
{
    // A peer that closed its socket looks the same as one that only ended its sending side,
    // until something reaches it: eight bytes that no client reads as a frame (a header of
    // another magic is dropped) make a closed one's system answer with a reset, and the
    // connection then ends as any whose peer went. One that still reads skips them.
    queueFrame(socket, TOutputFrame{}, false);
    std::lock_guard guard(eventLock_);
    if (OnInputEnded)
        OnInputEnded(socket);
    else
        socket_->CloseWhenWritten(socket);
}

void TServerChannel::DoStopping()
{
    std::lock_guard guard(eventLock_);
    if (OnStopping) OnStopping();
}

void TServerChannel::DoWritten(TCustomTcpSocket* socket, size_t bytes)
{
    TConnectionRecord* record = counted(socket);
    if (!record) return;
    queued_.Release(record->bytes, bytes);
    crossOutput(*record, TOutputLook::Written);
    drainGlobal();
}

bool TServerChannel::BeginReply(TCustomTcpSocket* socket, size_t frameSize)
{
    std::lock_guard guard(socket_->CriticalSection());
    if (!socket_->BeginWrite(socket)) return false;
    if (TConnectionRecord* record = counted(socket)) queued_.Add(record->bytes, frameSize);
    return true;
}

void TServerChannel::EndReply(TCustomTcpSocket* socket, size_t bytes)
{
    std::lock_guard guard(socket_->CriticalSection());
    DoWritten(socket, bytes);  // a connection that ended meanwhile has nothing counted left
    // The reply was counted under the request queue's lock, which comes after the event lock:
    // its connection's output is checked here.
    if (TConnectionRecord* record = counted(socket)) crossOutput(*record, TOutputLook::Grew);
    socket_->EndWrite(socket);
}
