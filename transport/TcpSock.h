// TCP sockets (IPv4) and the threads that serve them.
//
// A listening TTcpServerSocket serves itself and every connection it accepted from one
// thread running SelectLoop (a poll over every open connection, however many); a
// TTcpClientSocket is served by one thread running ReceiveLoop. The layers above never read
// from a socket: they receive everything through the hooks. An accepted connection is a plain
// TCustomTcpSocket whose pointer names the connection everywhere, and whose record
// (transport/ConnectionRecord.h) keeps all that is known of it; the select loop creates both and
// deletes the socket right after its close event, so a pointer kept outside the loop is used
// only under the listening socket's lock.
//
// Accepted connections never block: what is sent to one waits in its output queue and the
// select loop writes it as the peer takes it, so a peer that reads slowly, or not at all,
// holds up no one else.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/SyncObjs.h"
#include "platform/core/Thread.h"
#include "platform/core/Windows.h"
#include "platform/net/WinSock.h"
#include "transport/Admission.h"
#include "transport/ConnectionRecord.h"
#include "transport/IntrusiveList.h"
#include "transport/OutputQueue.h"
#include "transport/PeerAddress.h"

class TCustomTcpSocket;

using TSocketNotifyEvent = std::function<void(TCustomTcpSocket* lpSocket)>;
using TSocketDataEvent = std::function<void(TCustomTcpSocket* lpSocket, char* szData, int dwSize)>;
using TSocketErrorEvent = std::function<void(TCustomTcpSocket* lpSocket, int& dwErrorCode)>;
// Bytes of a connection's queued output that the select loop wrote.
using TSocketWrittenEvent = std::function<void(TCustomTcpSocket* lpSocket, size_t bytes)>;
// Where a client socket's next receive may put its bytes instead of its own block; empty for
// the block.
using TSocketRoomEvent = std::function<std::span<char>(TCustomTcpSocket* lpSocket)>;

// The thread that runs a socket's loop. It frees itself when the loop returns.
class TSocketThread : public vcl::TThread {
public:
    explicit TSocketThread(std::function<void()> loop);

protected:
    void Execute() override;

private:
    std::function<void()> loop_;
};

// One socket handle with its state flags and its own lock. Every state change happens under
// the lock, which is re-entrant and which the channels also use as their send lock.
class TCustomTcpSocket {
public:
    // Loads the host's name and addresses.
    TCustomTcpSocket();
    // An accepted connection: open from the start, local port read from the handle.
    explicit TCustomTcpSocket(win::SOCKET handle);
    // Shuts down and closes the handle when it is still open.
    virtual ~TCustomTcpSocket();
    TCustomTcpSocket(const TCustomTcpSocket&) = delete;
    TCustomTcpSocket& operator=(const TCustomTcpSocket&) = delete;

    // An accepted (or refused) connection's record (transport/ConnectionRecord.h): made by the
    // listening socket as it accepts the connection, before anyone hears of it, and let go with
    // the socket. Null for a listening or connecting socket, which has no connection state.
    std::shared_ptr<TConnectionRecord> Record;

    // 0, or WSAGetLastError of the failed start, or -1 when the host name is unknown.
    int32_t LoadLocalAddresses();
    // Binds a new handle to host (dotted or a name; null for any address) and port.
    // -1 with the last error 183 when already bound; -1 on any other failure.
    int Bind(const char* host, int32_t port);
    // -1 with the last error 183 when already listening.
    virtual int Listen(int backlog);
    // A new connection (made with the handle constructor, remote address filled in), or null
    // with the last error set.
    TCustomTcpSocket* Accept();
    // -1 with the last error 183 when already open; -1 with the error of the failed step.
    virtual int Connect(const char* host, int32_t port);
    int Recv(char* buffer, int size, int flags);
    int Send(const char* data, int length, int flags);
    // Any thread: ends the connection (or stops listening). The handle itself is released
    // only by the thread serving it or by the destructor, so that its number is never reused
    // under a waiting loop. -1 when not open; a socket that is bound but not open (its Listen
    // failed) gives its handle and port back.
    int Close();
    bool SetNonBlocking(bool nonBlocking);

    win::SOCKET GetHandle() const { return handle_; }
    int32_t GetLocalPort();
    int GetLocalAddrCount();
    // Null for an index below 0 or not below the count.
    std::optional<std::string> GetLocalAddr(int index);
    std::string GetHostName();
    // Any thread. -1 when the peer cannot be read.
    int32_t GetRemotePort();
    // Any thread. Null when the peer cannot be read.
    std::optional<std::string> GetRemoteAddress();
    // Any thread: an accepted connection's peer address (empty for others), the key that
    // groups connections by the computer they come from, without a lock or a text.
    const TPeerAddress& PeerAddress() const { return peerAddress_; }
    // Any thread.
    bool IsOpen();
    // Any thread. Set while the listening socket leaves this connection unread, so that its
    // peer's sends wait in the network instead of in memory.
    bool ReadPaused() const { return Record && Record->readPaused.load(std::memory_order_acquire); }
    // A connection that the listener's bounds refused: it is kept only to answer its first
    // call with the reason, and raises no accept event.
    bool Refused() const { return Record && Record->refused; }
    // Any thread. Its peer has gone or finished sending: it is read to its end, written no
    // more, and ends once its end is read.
    bool PeerGone() const { return Record && Record->peerGone.load(); }
    // Any thread. Its peer finished sending (a half close) and the listener was asked to keep
    // such connections (SetInputEndedHook): nothing more is read from it, its replies are still
    // written, and it ends when the layer above ends it or its peer turns out to be gone.
    bool InputEnded() const { return Record && Record->inputEnded.load(); }
    // Names the connection for the life of the process; a later connection at the same
    // address in memory gets another.
    uint64_t Serial() const { return serial_; }

    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    vcl::TCriticalSection& CriticalSection() { return lock_; }

protected:
    // Before a new handle is made: lets the previous loop end and releases the old handle.
    virtual void WaitForLoop() {}
    // After Close: lets a waiting loop see the change at once.
    virtual void WakeLoop() {}
    void ReleaseStaleHandle();

    vcl::TCriticalSection lock_;

private:
    // True, with the last error 183, when the flag is set.
    bool alreadyIn(const bool& state);
    // Under lock_.
    void loadAddressesOnce();

    win::SOCKET handle_ = win::INVALID_SOCKET;
    bool handleLive_ = false;  // a handle that still needs closesocket
    int32_t localPort_ = 0;
    std::vector<std::string> localAddresses_;
    bool addressesLoaded_ = false;
    std::string hostName_;
    int32_t remotePort_ = 0;
    std::optional<std::string> remoteAddress_;
    TPeerAddress peerAddress_;  // set once, before the connection is handed on
    bool bound_ = false;
    bool listening_ = false;
    bool open_ = false;
    bool nonBlocking_ = true;  // so that the first request for blocking mode issues the call
    const uint64_t serial_;

    friend class TTcpServerSocket;
};

// The handles the select loop waits on, without a bound on their number: a poll over a list
// built each pass, with an event that wakes the wait from other threads. What each handle is
// ready for is kept by handle number, so asking costs the same however many are watched.
class TPollSet {
public:
    TPollSet();
    ~TPollSet();
    TPollSet(const TPollSet&) = delete;
    TPollSet& operator=(const TPollSet&) = delete;

    void Zero();
    // events: POLLIN and POLLOUT as wanted; with neither, only an error or hang-up wakes it.
    void Add(win::SOCKET s, short events = POLLIN);
    // What the handle is ready for after Select (POLLIN, POLLOUT, POLLERR, POLLHUP); 0 when
    // nothing or cleared.
    short Events(win::SOCKET s) const;
    bool IsSet(win::SOCKET s) const { return Events(s) != 0; }
    void Clear(win::SOCKET s);
    int Count() const { return ready_; }

    // Waits until a handle is ready (or its peer is gone), Wake is called or timeoutMs passes
    // (-1: no time-out). Leaves only those handles set and gives their number, or
    // SOCKET_ERROR with the last error set (WSAENOTSOCK when only closed handles woke it). A
    // wake-up or the time-out alone gives 0. Only one thread waits on a set.
    int Select(int timeoutMs = -1);
    // Any thread: makes a waiting (or the next) Select return.
    void Wake();

private:
    std::vector<pollfd> fds_;
    std::vector<short> set_;  // by handle number: what it is ready for after Select
    int ready_ = 0;
    int wakeFd_ = -1;
};

// Shared loop-thread bookkeeping of the two serving socket classes.
class TLoopThreadState {
public:
    // Records a new loop; called before its thread starts.
    void Started(const std::shared_ptr<vcl::TThreadEnd>& end);
    // Called by the loop thread when it begins.
    void Running() { threadId_.store(win::GetCurrentThreadId()); }
    // Clears the loop thread field; the loop thread calls it when the loop ends.
    void Ended() { running_.store(false); }
    bool IsLoopThread() const;
    // Waits until the last loop started has ended, unless called on that loop's thread.
    void Wait();
    bool IsRunning() const { return running_.load(); }

private:
    std::mutex mutex_;
    std::shared_ptr<vcl::TThreadEnd> end_;
    std::atomic<uint32_t> threadId_{0};
    std::atomic<bool> running_{false};
};

// A listening socket that accepts connections and serves all of them from one thread.
//
// The loop polls and dispatches; what it applies are rules of their own units, each in one
// place: which connections it keeps (TConnectionAdmission: the bounds on connections, the refused
// ones' grace), how fast it takes them in (TAcceptPace), when a peer's output has stalled
// (TOutputQueue::Stalled), a half close (endInput), and how much of one connection it reads in a
// pass (TReadPass).
//
// Accepted connections are non-blocking and use TCP keep-alive, so a peer that vanished
// without a word is found and its connection ended like any other. What is sent to a
// connection goes through its output queue (QueueOutput); the loop writes the rest when the
// socket can take more, and ends a connection whose output made no progress for SendTimeout.
//
// When accept fails for want of descriptors or memory, the loop raises the error event once and
// rests the listener as TAcceptPace says, so the service answers once resources are free; any
// other accept failure ends the loop. When the loop ends it gives queued output a short grace,
// closes every connection and the listening handle, so the port is free once it has ended.
class TTcpServerSocket : public TCustomTcpSocket {
public:
    static constexpr uint32_t DefaultSendTimeout = 30000;
    static constexpr int RefusalGraceMs = TConnectionAdmission::RefusalGraceMs;
    static constexpr int CloseGraceMs = 1000;

    TTcpServerSocket();
    // Closes when open and waits until the select loop has ended (it drops every client).
    ~TTcpServerSocket() override;

    // Raises the listen event on the calling thread, then starts the select loop.
    int Listen(int backlog) override;
    // Waits until the select loop has ended, unless called on the loop's own thread.
    void WaitLoopEnded() { loop_.Wait(); }

    int AddClient(TCustomTcpSocket* socket);
    // -1 when the socket is not in the list.
    int RemoveClient(TCustomTcpSocket* socket);
    // Read under Lock() only; the select loop may delete a connection at any other moment.
    // Refused connections are not listed.
    int ClientCount();
    TCustomTcpSocket* Client(int index);

    int32_t ReceiveBlockSize() const { return receiveBlockSize_.load(); }
    void SetReceiveBlockSize(int32_t size) { receiveBlockSize_.store(size); }

    // The bounds on the connections it keeps (see TConnectionAdmission).
    int MaxConnections() const { return admission_.MaxConnections(); }
    void SetMaxConnections(int connections) { admission_.SetMaxConnections(connections); }
    int MaxConnectionsPerAddress() const { return admission_.MaxConnectionsPerAddress(); }
    void SetMaxConnectionsPerAddress(int connections) { admission_.SetMaxConnectionsPerAddress(connections); }
    int MaxRefusedConnections() const { return admission_.MaxRefusedConnections(); }
    void SetMaxRefusedConnections(int connections) { admission_.SetMaxRefusedConnections(connections); }

    // TCP keep-alive of accepted connections: probes start after IdleSeconds without traffic,
    // IntervalSeconds apart, and Count unanswered probes end the connection; unacknowledged
    // output ends it after as long. From MW_KEEPALIVE_IDLE_SECONDS (default 60),
    // MW_KEEPALIVE_INTERVAL_SECONDS (10) and MW_KEEPALIVE_COUNT (5): a vanished peer is found
    // within two minutes. Taken by each connection when it is accepted.
    struct TKeepAlive {
        int IdleSeconds = 60;
        int IntervalSeconds = 10;
        int Count = 5;
    };
    static TKeepAlive DefaultKeepAlive();
    TKeepAlive KeepAlive();
    void SetKeepAlive(const TKeepAlive& keepAlive);

    // Milliseconds a connection's queued output may make no progress (counted from the last
    // byte written, or from when output was queued while none was) before the connection is
    // ended. 0: no limit.
    uint32_t SendTimeout() const { return sendTimeout_.load(); }
    void SetSendTimeout(uint32_t milliseconds) { sendTimeout_.store(milliseconds); }

    // Under Lock(), for an accepted connection that is still open: queues a whole frame
    // (urgent: ahead of the frames not yet begun) and writes what the socket takes now,
    // without waiting; the loop writes the rest. written gets the bytes written here. False,
    // with nothing queued, when the connection is no longer open or its peer is gone; a socket
    // that fails gives false too, its output given up, and written then gets the bytes of the
    // frames queued before this one that were written or given up (the connection is read to
    // its end and then ended by the loop).
    bool QueueOutput(TCustomTcpSocket* connection, TOutputFrame frame, bool urgent, size_t& written);
    // Writing without the listening socket's lock: BeginWrite, under Lock(), keeps an open
    // connection from being deleted (false, keeping nothing, when it is no longer open);
    // WriteFrame, without Lock(), queues a whole frame to that connection and writes what its
    // socket takes now, giving the bytes written, and those given up when its socket fails or
    // its peer is gone; EndWrite, under Lock(), ends the write. A connection that ends meanwhile
    // is deleted only once every write begun on it has ended.
    bool BeginWrite(TCustomTcpSocket* connection);
    size_t WriteFrame(TCustomTcpSocket* connection, TOutputFrame frame);
    void EndWrite(TCustomTcpSocket* connection);
    // Under Lock(): the bytes queued to a connection and not yet written.
    size_t QueuedOutput(TCustomTcpSocket* connection);
    // Under Lock(): ends the connection once its queued output is written, and the frames of
    // the writes begun on it (BeginWrite) with it (or, failing that, once the send time-out or a
    // refused connection's grace has passed).
    void CloseWhenWritten(TCustomTcpSocket* connection);
    // A connection that has ended still counts against its remote address's bound until
    // ForgetAddress (its calls still run); any thread.
    void KeepAddress(const TPeerAddress& address);
    void ForgetAddress(const TPeerAddress& address);

    // Any thread, while the connection is alive (under Lock()): leave it unread, or read it
    // again. A paused connection is watched for nothing but errors, so its peer's sends wait.
    // A connection read again first gets a receive event without bytes, so that the layer
    // above can go on with what it held back.
    void PauseReading(TCustomTcpSocket* connection);
    void ResumeReading(TCustomTcpSocket* connection);
    // On the loop, in the connection's receive event: it is read no more in this pass, and in
    // the next it gets a receive event without bytes, after the others served in this pass.
    void YieldReading(TCustomTcpSocket* connection);
    // The select loop's passes so far; on the loop.
    uint64_t Pass() const { return pass_; }

    // Hooks. Set and cleared from any thread but not under Lock(); a clear waits for an event
    // that is running (the hook lock's place in the order: transport/LockOrder.h). The
    // receive, error and close events reach refused connections too
    // (TCustomTcpSocket::Refused).
    void SetHooks(TSocketNotifyEvent onListen, TSocketNotifyEvent onAccept, TSocketDataEvent onReceive,
                  TSocketErrorEvent onError, TSocketNotifyEvent onClose);
    void ClearHooks();
    // Raised on the loop under Lock() after it wrote queued output.
    void SetWrittenHook(TSocketWrittenEvent onWritten);
    // Raised on the loop under Lock() when the peer of an accepted connection finished sending
    // (its end read while its replies can still go out): the connection is kept, unread, for
    // the layer above to end (CloseWhenWritten). Without it such a connection ends at once.
    void SetInputEndedHook(TSocketNotifyEvent onInputEnded);
    // Raised on the loop after the receive events of one read, once Lock() is let go: where
    // the layer above wakes the threads those events handed work to, so that the lock is not
    // held through the wake-ups.
    void SetReceiveDoneHook(std::function<void()> onReceiveDone);
    // Raised on the loop under the hook lock and Lock() once the loop stops (the listener was
    // closed or failed), after its last read and before its connections are dropped, whether
    // any is left or not.
    void SetStoppingHook(std::function<void()> onStopping);

protected:
    // Called when the matching hook is not set; they do nothing.
    virtual void DoListen(TCustomTcpSocket*) {}
    virtual void DoAccept(TCustomTcpSocket*) {}
    virtual void DoReceive(TCustomTcpSocket*, char*, int) {}
    virtual void DoClose(TCustomTcpSocket*) {}
    virtual void DoError(TCustomTcpSocket*, int&) {}

    void WaitForLoop() override { loop_.Wait(); }
    void WakeLoop() override { readSet_.Wake(); }

private:
    using Clock = std::chrono::steady_clock;
    struct TRefusedConnection {
        TCustomTcpSocket* socket;
        Clock::time_point until;
    };

    void SelectLoop();
    // Adds a connection to the wait, or gives false when it is to be dropped now. Under lock_.
    bool watch(TCustomTcpSocket* client, Clock::time_point now, Clock::time_point until, Clock::time_point& wake);
    // Writes and reads what the wait found it ready for; gives false when it dropped it. On
    // the loop, without locks: the system calls run outside the listening socket's lock, which
    // is taken (after the hook lock) only to raise each event, so that senders on other
    // threads wait for no read or write of the loop.
    bool serve(TCustomTcpSocket* client, short events, std::vector<char>& buffer);
    // Queues a frame to a connection and writes what its socket takes now, under the
    // connection's output lock. unwatched: output is left that the loop does not wait to
    // write yet, so the caller must wake it. given up: the bytes that will not be written
    // because the socket failed now (all its output, this frame's too) or its peer was gone
    // before (this frame).
    TOutputQueue::TWritten appendAndWrite(TCustomTcpSocket* connection, TOutputFrame frame, bool urgent, bool& unwatched,
                                          size_t& givenUp);
    // The peer is gone: marks it and gives up its output, giving the bytes given up. Without
    // the connection's output lock.
    static size_t giveUpOutput(TCustomTcpSocket* connection);
    void accepted(TCustomTcpSocket* connection);
    // Under lock_ and the hook lock.
    void dropClient(TCustomTcpSocket* client);
    // Takes the hook lock and lock_, then drops it.
    void dropLocked(TCustomTcpSocket* client);
    // Deletes the connections ended during a write whose writes have all ended now. Under lock_.
    void deleteEnded();
    // Lists a connection read again, to be told before the others listed. Under lock_.
    void resume(TConnectionRecord& connection);
    // Deletes a connection's socket; its record lets its output go and names it no more. Under
    // lock_, with no write begun on it.
    static void deleteConnection(TCustomTcpSocket* connection);
    // Its peer finished sending (a half close): kept, unread, for the layer above to end once it
    // has answered; dropped when nothing more can reach its peer or nobody above ends it. Gives
    // false when dropped. Under the hook lock and lock_.
    bool endInput(TCustomTcpSocket* client);
    // Writes what queued output the peers take, for at most the grace.
    void flushOutput(int graceMs);
    void dropEveryClient();
    void raiseListen(TCustomTcpSocket* s);
    void raiseAccept(TCustomTcpSocket* s);
    void raiseReceive(TCustomTcpSocket* s, char* data, int length);
    void raiseError(TCustomTcpSocket* s, int& code);
    void raiseClose(TCustomTcpSocket* s);
    // Under the hook lock, without lock_.
    void raiseReceiveDone();

    std::vector<TCustomTcpSocket*> clients_;  // under lock_
    std::vector<TRefusedConnection> refused_;  // under lock_
    // Under lock_, linked through the connections' records: read again and not yet told (the
    // last read again is told first); read again at the next pass; ended during a write, not yet
    // deleted.
    TIntrusiveList<TConnectionRecord, &TConnectionRecord::resumed> resumed_;
    std::atomic<bool> anyResumed_{false};  // resumed_ is not empty
    TIntrusiveList<TConnectionRecord, &TConnectionRecord::yielded> yielded_;
    uint64_t pass_ = 0;  // the loop's
    TIntrusiveList<TConnectionRecord, &TConnectionRecord::ended> ended_;
    std::recursive_mutex hookLock_;
    TSocketNotifyEvent onListen_, onAccept_, onClose_;
    TSocketDataEvent onReceive_;
    TSocketErrorEvent onError_;
    TSocketWrittenEvent onWritten_;
    TSocketNotifyEvent onInputEnded_;
    std::function<void()> onReceiveDone_;
    std::function<void()> onStopping_;
    std::atomic<int32_t> receiveBlockSize_{8192};
    std::atomic<uint32_t> sendTimeout_{DefaultSendTimeout};
    std::mutex keepAliveLock_;
    TKeepAlive keepAlive_;
    TConnectionAdmission admission_;  // under lock_, but its settings
    TAcceptPace acceptPace_;          // the loop's
    TPollSet readSet_;  // the select loop's own
    TLoopThreadState loop_;
};

// A connecting socket served by one receive thread. Every end of the connection, orderly or
// not, shows as the close event alone; the client socket never raises its error event.
class TTcpClientSocket : public TCustomTcpSocket {
public:
    TTcpClientSocket();
    // Closes when open, waits until the receive loop has ended, then clears the hooks.
    ~TTcpClientSocket() override;

    // Starts the receive loop, then raises the connect event on the calling thread.
    int Connect(const char* host, int32_t port) override;

    int32_t ReceiveBlockSize() const { return receiveBlockSize_.load(); }
    void SetReceiveBlockSize(int32_t size) { receiveBlockSize_.store(size); }

    void SetHooks(TSocketNotifyEvent onConnect, TSocketDataEvent onReceive, TSocketErrorEvent onError,
                  TSocketNotifyEvent onClose);
    // Asked on the receive thread before every receive: a room it gives takes the bytes in
    // place of the receive block (as many as it holds), and the receive event then gives them
    // where they lie. So a large frame is read in pieces as large as what is left of it,
    // straight into the buffer that keeps it. The room must stay valid until that receive
    // event, even when the hooks are cleared meanwhile (its owner outlives the loop).
    void SetRoomHook(TSocketRoomEvent onRoom);
    // Clears every hook, the room hook too.
    void ClearHooks();

protected:
    virtual void DoConnect(TCustomTcpSocket*) {}
    virtual void DoReceive(TCustomTcpSocket*, char*, int) {}
    virtual void DoClose(TCustomTcpSocket*) {}
    virtual void DoError(TCustomTcpSocket*, int&) {}

    void WaitForLoop() override { loop_.Wait(); }

private:
    void ReceiveLoop();

    std::recursive_mutex hookLock_;
    TSocketNotifyEvent onConnect_, onClose_;
    TSocketDataEvent onReceive_;
    TSocketErrorEvent onError_;
    TSocketRoomEvent onRoom_;
    std::atomic<int32_t> receiveBlockSize_{8192};
    TLoopThreadState loop_;
};
