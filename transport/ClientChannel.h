// The client end of a channel and the client proxy: one TTcpClientSocket, frames out through
// TClientChannel::Send, whole payloads in through the socket's receive thread, and named calls
// that wait for the reply with their pin.
//
// Threads: Send and Invoke from any thread; the receive and close events, and with them the
// proxy's OnMessage and OnProxyClose, on the socket's receive thread. The channel lock keeps
// whole frames apart; the proxy's queue lock guards its waiting calls; the proxy never holds
// both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/SyncObjs.h"
#include "transport/Framing.h"
#include "transport/TcpSock.h"

// ---- TClientChannel -----------------------------------------------------------------------

// The proxy's view of a received payload: its bytes, and, when no handler after it needs them,
// the string that holds exactly them, which it may take instead of copying them (a null owner:
// the bytes live only during the call).
using TProxyDataHook = std::function<void(TCustomTcpSocket* lpSocket, char* szData, int dwSize, std::string* owner)>;

// The client end of a channel: one TTcpClientSocket, frames out through Send, whole payloads
// in through the hooks. Receive and close events run on the socket's receive thread. A large
// frame is received straight into one buffer of its size, in pieces as large as what is left
// of it, and that buffer is handed to the proxy when nothing else reads the payload.
class TClientChannel : public vcl::TComponent {
public:
    explicit TClientChannel(vcl::TComponent* owner = nullptr);
    // Clears the socket's hooks first, then closes it and waits for its receive loop.
    ~TClientChannel() override;

    bool Active();
    void SetActive(bool active);

    // Any thread. A change while the connection is being made again applies to the next one.
    std::string Address() const;
    // Raises "Can't change value while socket is active" while open.
    void SetAddress(std::string address);
    int32_t Port() const;
    void SetPort(int32_t port);

    std::string LocalAddr(int index);
    int LocalAddrCount();
    std::string HostName();

    bool Compress() const { return compress_.load(); }
    void SetCompress(bool compress) { compress_.store(compress); }

    // Set before Open; they run on the receive thread (OnConnect on the thread that opens).
    TSocketNotifyEvent OnConnect;
    TSocketDataEvent OnDataArrival;
    TSocketNotifyEvent OnClose;
    TSocketErrorEvent OnError;

    // The proxy's hooks; safe to change while the channel runs. A change ends a pause of the
    // close path (PauseBeforeReopen) at once.
    void SetProxyHooks(TProxyDataHook dataHook, TSocketNotifyEvent closeHook);
    // On the receive thread, inside the proxy's close hook: waits up to pause before the
    // connection is opened again. Gives false at once when the proxy's hooks change or the
    // channel goes meanwhile (nothing is to be opened then), true once the pause is over.
    bool PauseBeforeReopen(std::chrono::milliseconds pause);

    // The system's text for the last socket error, line break included.
    std::string GetLastErrorMessage();
    // Raises "No address specified" for a blank Address, or the system's text when the
    // connection fails. On success the receive loop runs and OnConnect has been raised. The
    // socket lets one opener connect at a time and makes any other wait for the close path of
    // the connection that ended: a channel found closed here that another opener (the proxy's
    // close path) opened meanwhile is open, as asked, and no failure.
    void Open();
    // The receive loop then ends and the close path runs on its thread.
    void Close();
    // Any thread: sends one whole frame, waiting while the server takes it; false when a send
    // fails. Frames of several threads are kept apart by a send lock of their own, so that
    // Close (which ends a send that waits) and the receive thread never wait for a send. A
    // frame goes whole to the connection open when its send began, or fails.
    bool Send(const char* data, int length);
    // The same for a payload made of two parts, sent without joining them.
    bool Send(std::string_view head, std::string_view body);

    void Lock() { socket_->Lock(); }
    void Unlock() { socket_->Unlock(); }
    TTcpClientSocket* Socket() { return socket_.get(); }

protected:
    void DoConnect(TCustomTcpSocket* socket);
    void DoReceive(TCustomTcpSocket* socket, char* data, int length);
    void DoClose(TCustomTcpSocket* socket);
    void DoError(TCustomTcpSocket* socket, int& code);

private:
    std::unique_ptr<TTcpClientSocket> socket_;
    // Where the next connection goes: set by the owner's thread, read by whichever thread
    // opens (the receive thread when the proxy connects again), each taking a copy under it.
    mutable std::mutex addressLock_;
    int32_t port_ = 0;          // under addressLock_
    std::string address_;       // under addressLock_
    std::atomic<bool> compress_{false};
    std::mutex sendLock_;            // keeps whole frames apart
    std::recursive_mutex hookLock_;  // guards the two proxy hooks
    TProxyDataHook proxyDataHook_;
    TSocketNotifyEvent proxyCloseHook_;
    TFrameReassembly recv_;  // receive thread only
    // The pause of the close path, and what ends it early. Taken alone, or inside hookLock_.
    std::mutex pauseLock_;
    std::condition_variable pauseEnded_;
    int hooksChanging_ = 0;      // under pauseLock_: SetProxyHooks calls under way
    uint64_t hookChanges_ = 0;   // under pauseLock_: SetProxyHooks calls done
    uint64_t hooksAtClose_ = 0;  // under pauseLock_: hookChanges_ when the close event began
    bool going_ = false;         // under pauseLock_: the channel is being destroyed
};

// ---- TClientProxy -------------------------------------------------------------------------

// One call waiting for its reply.
struct TClientRequest {
    int32_t pin = 0;
    vcl::TEvent event;  // auto-reset
    // The reply body from resultOffset on: a received message is kept whole as it arrived,
    // its call header in front of the body.
    std::string result;
    size_t resultOffset = 0;
    bool resend = false;
    bool answered = false;  // its reply or fault is in result: the end of the connection leaves it be
    // Which of the proxy's connections took it: only those sent before a break go again.
    std::atomic<uint64_t> connection{0};
};

// A call's result as the waiting call is handed it: the body is bytes from bodyOffset on.
struct TClientReply {
    std::string bytes;
    size_t bodyOffset = 0;

    std::string_view Body() const { return std::string_view(bytes).substr(bodyOffset); }
};

class TClientProxy;

// The calls waiting for replies, and the pin counter.
class TClientRequestQueue {
public:
    TClientRequestQueue() = default;
    // Frees every request still listed.
    ~TClientRequestQueue();

    // A new listed request with the next pin: 0, 1 … 2147483647, -2147483648, 0 …
    TClientRequest* Add();
    // Under Lock().
    TClientRequest* Find(int32_t pin);
    // Unlinks the first request with that pin (it is not freed).
    void Remove(int32_t pin);
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // Under Lock(): every listed request.
    const std::vector<TClientRequest*>& Items() const { return items_; }
    // Waits until no request is listed.
    void WaitEmpty();

private:
    vcl::TCriticalSection lock_;
    std::vector<TClientRequest*> items_;
    int32_t nextPin_ = 0;
    std::condition_variable_any emptied_;
};

using TProxyMessageEvent = std::function<void(const std::string& szMethod, const std::string& szMessage)>;
using TProxyCloseEvent = std::function<void(TCustomTcpSocket* lpSocket, bool& TryConnect)>;

// Sends named calls over a TClientChannel and waits for the replies with the same pin.
class TClientProxy : public vcl::TComponent {
public:
    static constexpr uint32_t DefaultTimeout = 3600000;

    explicit TClientProxy(vcl::TComponent* owner = nullptr);
    // Detaches from the channel, wakes every waiting call with the lost-connection fault and
    // waits until they have returned.
    ~TClientProxy() override;

    TClientChannel* Channel() const { return channel_; }
    // Takes over the channel's proxy hooks.
    void SetChannel(TClientChannel* channel);

    bool Compress() const { return compress_.load(); }
    void SetCompress(bool compress) { compress_.store(compress); }

    // A push message (pin -1); runs on the receive thread.
    TProxyMessageEvent OnMessage;
    // The connection was lost; set TryConnect to open it again and resend the waiting calls.
    // Runs on the receive thread. After a refusal (see Refused) the connection is not opened
    // again, whatever TryConnect says. A connection that ended before any reply came is
    // opened again only after a pause, from a fraction of a second up to a few seconds,
    // growing with each such end in a row and gone once a connection has answered: a server
    // that takes connections and drops them at once is not asked again without rest.
    TProxyCloseEvent OnProxyClose;
    // Inside OnProxyClose: whether the server refused the connection that ended, answering
    // its first call with TextTooManyConnections rather than serving it.
    bool Refused() const { return refused_.load(); }
    // Whether the first reply of a connection (its method and body as they arrived) is such a
    // refusal, for replies whose text the proxy cannot read itself: an Internet client's
    // "accept" answer is scrambled, and only its reader can unscramble it. Runs on the receive
    // thread before the call is woken, so that the refusal is known when the connection ends;
    // what it raises counts as no. Set before Open.
    std::function<bool(const std::string& method, std::string_view body)> RefusalTest;

    // Any thread: sends one call and waits up to milliseconds for its reply. Gives the reply
    // body (expanded), or a client-made fault with its length prefix. 0 milliseconds sends and
    // gives an empty text at once. Raises "属性Channel无效" without a channel, the header's
    // error for a method name that is not an XML name (nothing is sent), "发送请求失败" when
    // the frame cannot be sent, "超时错误" when no reply comes in time.
    std::string Invoke(std::string_view method, std::string_view body, uint32_t milliseconds = DefaultTimeout);
    // The same, the reply handed over as the receive thread got it, without copying the body
    // out of the received message.
    TClientReply InvokeReply(std::string_view method, std::string_view body, uint32_t milliseconds = DefaultTimeout);

    void Lock();
    void Unlock();

protected:
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    // owner: the string holding exactly the payload, which a reply may take (see TProxyDataHook).
    void DoDataArrival(TCustomTcpSocket* socket, char* data, int length, std::string* owner = nullptr);
    void DoClose(TCustomTcpSocket* socket);

private:
    void detach();
    void finishAll(std::string_view fault);
    // Whether the first reply of a connection refuses it (see RefusalTest).
    bool isRefusal(const std::string& method, std::string_view body) const;
    void release(TClientRequest* request);

    TClientChannel* channel_ = nullptr;
    std::unique_ptr<TClientRequestQueue> queue_;
    std::atomic<bool> compress_{false};
    std::atomic<bool> firstReply_{true};  // no reply arrived yet on this connection
    std::atomic<bool> refused_{false};
    std::atomic<int> endedUnanswered_{0};  // connections in a row that ended before any reply
    // Held over a send and the note of the connection it went on, and by the close path to
    // count a new connection, so that a call sent over the new connection is not sent again.
    std::mutex sendGate_;
    uint64_t connections_ = 0;  // under sendGate_
};

