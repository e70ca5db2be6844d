// The server end of a channel: the listening socket with its connections, a record of each
// (transport/ConnectionRecord.h, made as it is accepted), every complete payload handed to OnDataArrival (or
// OnMessageArrival), and frames queued to any connection.
//
// Nothing is ever sent while waiting on a peer: a frame goes into the connection's output
// queue whole, under the channel lock, and the socket takes what it can at once; the select
// loop writes the rest as the peer reads. What the peers hold in the server's memory (frames
// being read, calls, output not yet written) is bounded as TQueuedBytes says.
//
// A connection refused by the connection bounds is not announced: its first call is answered
// with the reason (OnRefusal builds the body in the call's own layout), and the connection
// ends once that reply is written or its short grace has passed.
//
// Threads: the events run on the select loop thread (OnListen on the thread that opens);
// OnDataArrival, OnMessageArrival, OnRefusal and OnClose under the channel lock. Send and
// Queue from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/Classes.h"
#include "platform/core/SyncObjs.h"
#include "transport/ConnectionRecord.h"
#include "transport/Framing.h"
#include "transport/QueuedBytes.h"
#include "transport/TcpSock.h"

// A whole received payload as received, which the handler may take: compressed tells that it
// is a CompressedBuffer, for the handler to expand where what it expands to is counted.
using TSocketMessageEvent = std::function<void(TCustomTcpSocket* lpSocket, std::string& szMessage, bool compressed)>;
// The reply body for the first call of a refused connection, in the layout of its method
// (the body handed over is the call's, expanded); it must be quick and must not send.
using TRefusalEvent = std::function<std::string(const std::string& szMethod, const std::string& szRequest)>;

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

class TServerChannel : public vcl::TComponent {
public:
    // The largest first call a refused connection may send to be answered.
    static constexpr int32_t RefusedCallLimit = 64 * 1024;
    // The most frames one connection delivers in a pass of the select loop: the rest waits for
    // its next pass, so a peer's flood of small frames holds up the reading of the others' by
    // no more than that.
    static constexpr int FramesPerPass = 1;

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

    static constexpr uint32_t DefaultSendTimeout = TTcpServerSocket::DefaultSendTimeout;
    // Milliseconds a connection's queued output may make no progress before the connection
    // is ended (see TTcpServerSocket). A peer that reads, however slowly, costs only itself.
    uint32_t SendTimeout() const { return socket_->SendTimeout(); }
    void SetSendTimeout(uint32_t milliseconds) { socket_->SetSendTimeout(milliseconds); }

    // Bounds on the connections it keeps open (see TTcpServerSocket); 0: no bound.
    int MaxConnections() const { return socket_->MaxConnections(); }
    void SetMaxConnections(int connections) { socket_->SetMaxConnections(connections); }
    int MaxConnectionsPerAddress() const { return socket_->MaxConnectionsPerAddress(); }
    void SetMaxConnectionsPerAddress(int connections) { socket_->SetMaxConnectionsPerAddress(connections); }
    int MaxRefusedConnections() const { return socket_->MaxRefusedConnections(); }
    void SetMaxRefusedConnections(int connections) { socket_->SetMaxRefusedConnections(connections); }
    TTcpServerSocket::TKeepAlive KeepAlive() { return socket_->KeepAlive(); }
    void SetKeepAlive(const TTcpServerSocket::TKeepAlive& keepAlive) { socket_->SetKeepAlive(keepAlive); }

    // Bounds on the bytes the peers hold queued (see TQueuedBytes); 0: no bound.
    size_t MaxQueuedBytesPerConnection() const { return queued_.PerConnection(); }
    void SetMaxQueuedBytesPerConnection(size_t bytes) { queued_.SetPerConnection(bytes); }
    size_t MaxQueuedBytes() const { return queued_.Bound(); }
    void SetMaxQueuedBytes(size_t bytes) { queued_.SetBound(bytes); }
    // Any thread: the bytes queued in all now.
    size_t QueuedBytes();
    // Under Lock(), by the connection's record, which a call holds also once its socket is gone:
    // a call of that many bytes is counted, or given back, while the connection counts in the
    // bounds (accepted and not yet closed; any other counts nothing). What the connection holds
    // grows: its output is checked against the bounds (see OnOutputOverBound).
    void CountQueued(TConnectionRecord& record, size_t bytes);
    void ReleaseQueued(TConnectionRecord& record, size_t bytes);
    // Under Lock(), the same: a call of the connection that counts own bytes grows by bytes
    // (what its expansion or its parse takes), as TQueuedBytes::Grow lets it; false, counting
    // nothing, past the bounds or once the connection counts no more; what it grew by is checked
    // as CountQueued's. GrowClosed: the same for a call of an ended connection, counted in all
    // with what KeepClosed kept.
    bool GrowQueued(TConnectionRecord& record, size_t own, size_t bytes);
    bool GrowClosed(size_t bytes);
    // Under Lock(): ends the connection once its queued output is written (or once the send
    // time-out has passed).
    void CloseWhenWritten(TCustomTcpSocket* socket) { socket_->CloseWhenWritten(socket); }
    // Under Lock(): a connection ended while its calls still run. What they hold (bytes) stays
    // counted in all until ReleaseClosed gives it back, and the connection stays counted
    // against its address until ForgetClosed.
    void KeepClosed(const TPeerAddress& address, size_t bytes);
    void ReleaseClosed(size_t bytes);
    void ForgetClosed(const TPeerAddress& address);

    // Change them only under LockEvents() once the channel may be running. OnListen runs on
    // the thread that opens; the others on the select loop thread, OnDataArrival,
    // OnMessageArrival, OnRefusal and OnClose under the channel lock. OnMessageArrival, when
    // set, takes every payload in place of OnDataArrival, as received, in a string it may keep:
    // a compressed one is not expanded on the select loop. Without OnRefusal a refused call
    // is answered with the transport's fault body. OnOutputOverBound runs under the channel
    // lock on the thread whose count it checked; OnOutputDrained under the channel lock, on the
    // select loop or on the thread that let bytes go; neither may take a lock that comes before
    // the channel's event lock (transport/LockOrder.h). They are the output bound's one event
    // pair: the channel checks a live connection's output whenever what it holds grows through
    // CountQueued, GrowQueued or EndReply (a reply written). When its output not
    // yet written is past the per-connection bound, or it has output not yet written while the
    // bytes queued in all are past the global bound, OnOutputOverBound is raised, and
    // OnOutputDrained follows once neither holds, at the latest when the connection ends (after
    // its OnClose). A later check that finds it still over raises
    // OnOutputOverBound again (its handler must bear that); OnOutputDrained comes once, when it
    // is back within. A frame queued with Send or Queue is checked at the next of those, since
    // they may be called under locks that come after the event lock. OnReceiveDone runs on the
    // select loop without the channel lock after the arrival events of one read: handlers wake
    // there the threads that those events handed work to. OnInputEnded runs on the select loop
    // under the channel lock when a peer finished sending (a half close): its connection stays
    // open, unread, until the handler ends it with CloseWhenWritten, once what it asked for is
    // answered; without a handler it is ended so at once. OnStopping runs on the select loop
    // under the channel lock once the channel stops (it was closed, or its listener failed),
    // after its last read and before its connections end, whether any is left or not.
    TSocketNotifyEvent OnListen;
    TSocketNotifyEvent OnAccept;
    TSocketDataEvent OnDataArrival;
    TSocketMessageEvent OnMessageArrival;
    TRefusalEvent OnRefusal;
    TSocketNotifyEvent OnOutputOverBound;
    TSocketNotifyEvent OnOutputDrained;
    std::function<void()> OnReceiveDone;
    TSocketNotifyEvent OnInputEnded;
    std::function<void()> OnStopping;
    TSocketNotifyEvent OnClose;
    TSocketErrorEvent OnError;
    std::unique_lock<std::recursive_mutex> LockEvents() { return std::unique_lock(eventLock_); }

    TServerClientCollection& Clients() { return *clients_; }

    // Binds to any address on Port and listens with the system's longest backlog (SOMAXCONN),
    // so that a storm of connections waits there rather than losing handshakes; raises the
    // system's text on failure.
    void Open();
    // Stops listening and waits until the select loop has ended every connection (each with
    // OnClose), after a short grace for what was queued to them. Do not call it while holding
    // Lock(); on the loop thread it does not wait.
    void Close();
    // Any thread, for a connection the caller knows to be alive (it holds Lock(), or runs in
    // an event of that connection): one whole frame queued to it, compressed (when Compress
    // is set) before the channel lock is taken; what the socket takes at once is written, the
    // select loop writes the rest. True once the whole frame is queued; false for a null or
    // closed connection, and when its socket fails. Nothing here waits on the peer.
    bool Send(TCustomTcpSocket* socket, const char* data, int length);
    bool Send(TCustomTcpSocket* socket, std::string_view head, std::string_view body);
    // The same with the parts handed over rather than copied; an urgent frame (a push) goes
    // ahead of the frames not yet begun.
    bool Queue(TCustomTcpSocket* socket, std::string head, std::string body, bool urgent = false);

    // A reply written without the channel lock, so that the write (and the wake-up of its
    // reader) holds up no other sender: under Lock(), BeginReply counts a frame of that size and
    // keeps the live connection from being deleted (false, keeping and counting nothing, when
    // it is no longer open); then WriteReply, without the lock, queues the frame and writes what
    // the socket takes; then, under Lock() alone, EndReply with the bytes written, which checks
    // the connection's output (see OnOutputOverBound). The frame is made with MakeOutputFrame
    // under the channel's Compress.
    bool BeginReply(TCustomTcpSocket* socket, size_t frameSize);
    size_t WriteReply(TCustomTcpSocket* socket, TOutputFrame frame) { return socket_->WriteFrame(socket, std::move(frame)); }
    void EndReply(TCustomTcpSocket* socket, size_t written);

    void Lock() { socket_->Lock(); }
    void Unlock() { socket_->Unlock(); }
    vcl::TCriticalSection& CriticalSection() { return socket_->CriticalSection(); }

protected:
    void DoListen(TCustomTcpSocket* socket);
    void DoAccept(TCustomTcpSocket* socket);
    void DoReceive(TCustomTcpSocket* socket, char* data, int length);
    void DoClose(TCustomTcpSocket* socket);
    void DoError(TCustomTcpSocket* socket, int& code);
    // Output written: its bytes go, and a connection back within its bound is announced.
    void DoWritten(TCustomTcpSocket* socket, size_t bytes);
    void DoReceiveDone();
    void DoInputEnded(TCustomTcpSocket* socket);
    void DoStopping();

private:
    void deliver(TCustomTcpSocket* socket, bool compressed, std::string& payload);
    // Queue with the frame made already.
    bool queueFrame(TCustomTcpSocket* socket, TOutputFrame frame, bool urgent);
    // Whether a connection counts in the bounds: an accepted one until its close event (its record
    // may be kept a while after, for a reply being written to it or for its calls, and counts
    // nothing then). Every count of a connection's bytes passes here; counted(socket) gives the
    // record of a socket that counts, null otherwise.
    static bool counts(const TConnectionRecord& record) { return !record.closed && !record.refused; }
    TConnectionRecord* counted(TCustomTcpSocket* socket);
    void receiveRefused(TCustomTcpSocket* socket, char* data, int length);
    void answerRefused(TCustomTcpSocket* socket, bool compressed, const char* data, int length);
    // Which output bounds a counted connection's unread output is past now: its own, and the
    // global one (it has output unread while the bytes queued in all are past that bound).
    struct TOutputPast {
        bool own = false;
        bool all = false;
    };
    TOutputPast outputPast(const TConnectionRecord& record);
    // Why a connection's output is looked at: what it holds grew, output was written (or the
    // bytes queued in all fell back within the global bound), or it ended.
    enum class TOutputLook : uint8_t { Grew, Written, Closed };
    // The output bound's one crossing test, for a connection that counts in the bounds: a growth
    // past a bound flags it so and raises OnOutputOverBound; any other look lets go of each flag
    // whose bound it is back within, and raises OnOutputDrained once none is left. An ended
    // connection is past nothing. A connection that counts still names its socket, which the
    // events are raised for.
    void crossOutput(TConnectionRecord& record, TOutputLook look);
    // Flags a connection past the global bound, or lets go of that flag.
    void flagGlobal(TConnectionRecord& record, bool over);
    // The connections flagged past the global bound are looked at again once the total is within it.
    void drainGlobal();

    std::unique_ptr<TTcpServerSocket> socket_;
    std::unique_ptr<TServerClientCollection> clients_;
    int32_t port_ = 0;
    std::atomic<bool> compress_{false};
    // Held while an event handler runs, and while the handlers are changed (LockEvents); its
    // place in the lock order: transport/LockOrder.h.
    std::recursive_mutex eventLock_;
    TQueuedBytes queued_;  // under the channel lock
    TConnectionBytes closed_;  // what calls of ended connections still hold; under the channel lock
    // The connections flagged past the global bound, in the order they were flagged; under the
    // channel lock.
    TIntrusiveList<TConnectionRecord, &TConnectionRecord::globalOver> globalOver_;
};
