// The server end of a channel: the listening socket with its connections, a frame reassembly
// state for every accepted connection, every complete payload handed to OnDataArrival (or
// OnMessageArrival), and frames sent to any connection.
//
// Threads: the events run on the select loop thread (OnListen on the thread that opens);
// OnDataArrival, OnMessageArrival and OnClose under the channel lock. Send from any thread.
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
#include "transport/Framing.h"
#include "transport/TcpSock.h"

// One per accepted connection, hung on the connection's RecvState.
struct TConnectionRecvState : TFrameReassembly {};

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

