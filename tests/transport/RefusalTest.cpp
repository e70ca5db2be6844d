// A connection the bounds refuse is told why, once; and handlers that answer later.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "transport/TcpChannel.h"
#include "transport/Zipobj.h"

using loopback::Call;
using loopback::RawClient;
using loopback::SplitCall;
using loopback::WaitUntil;

namespace {

// A server with room for one connection. "Echo" answers its body; "Later" defers its reply
// and hands the handle over; "LaterThenFail" defers and then raises.
class Server : public loopback::TestServer {
public:
    Server()
    {
        channel.SetMaxConnections(1);
        adapter.RegisterMethod("Later", [this](const std::string&, const std::string& body, std::string& out) {
            out = "not this";
            std::lock_guard guard(mutex);
            handles.push_back(adapter.Defer());
            if (body == "twice") {
                EXPECT_EQ(adapter.Defer(), handles.back());
            }
            if (body == "early") {
                // Completed from another thread while the handler still runs.
                std::async(std::launch::async, [this, h = handles.back()] { return adapter.Complete(h, "early"); }).get();
            }
        });
        adapter.RegisterMethod("LaterThenFail", [this](const std::string&, const std::string&, std::string&) {
            {
                std::lock_guard guard(mutex);
                handles.push_back(adapter.Defer());
            }
            throw vcl::Exception("failed after all");
        });
    }

    TDeferredReply Handle(size_t i)
    {
        std::lock_guard guard(mutex);
        return i < handles.size() ? handles[i] : TDeferredReply();
    }
    size_t Handles()
    {
        std::lock_guard guard(mutex);
        return handles.size();
    }

    std::mutex mutex;
    std::vector<TDeferredReply> handles;
};

// Bytes the proxy cannot read as text, as an Internet client's "accept" answer is scrambled.
std::string scrambled(std::string text)
{
    for (char& c : text) c = static_cast<char>(c ^ 0x5A);
    return text;
}

// A client that would connect again at once whenever its connection ends.
struct EagerClient {
    explicit EagerClient(int port, bool compress = false) : client(port)
    {
        client.proxy.SetCompress(compress);
        client.proxy.OnProxyClose = [this](TCustomTcpSocket*, bool& tryConnect) {
            refusedAtClose = client.proxy.Refused();
            ++closes;
            tryConnect = true;
        };
    }
    std::string Invoke(const std::string& method, const std::string& body)
    {
        return loopback::ReplyOrError(client.proxy, method, body, 20000);
    }
    loopback::Client client;
    std::atomic<int> closes{0};
    std::atomic<bool> refusedAtClose{false};
};

}  // namespace

TEST(Refusals, TheFirstCallIsAnsweredWithTheReasonInItsLayoutAndTheClientDoesNotComeBack)
{
    Server server;
    loopback::Client first(server.port);
    ASSERT_TRUE(WaitUntil([&] { return server.accepted == 1; }));
    struct Case {
        const char* name;
        bool hook;
        bool compress;
        bool scramble;  // only the client's own reader of the reply can tell it is a refusal
        std::string expected;
    };
    const std::string layout = std::string("Echo refused: ") + TextTooManyConnections + " body";
    const std::vector<Case> cases = {
        {"the transport's fault body", false, false, false, FaultBody(TextTooManyConnections)},
        {"the program's layout", true, false, false, layout},
        {"a compressed call", true, true, false, layout},
        {"a scrambled answer that its reader recognises", true, false, true, scrambled(layout)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto events = server.channel.LockEvents();
            server.channel.OnRefusal = nullptr;
            if (c.hook)
                server.channel.OnRefusal = [scramble = c.scramble](const std::string& method, const std::string& request) {
                    const std::string text = method + " refused: " + TextTooManyConnections + " " + request;
                    return scramble ? scrambled(text) : text;
                };
        }
        EagerClient refused(server.port, c.compress);
        if (c.scramble)
            refused.client.proxy.RefusalTest = [](const std::string& method, std::string_view body) {
                return method == "Echo" && scrambled(std::string(body)).find(TextTooManyConnections) != std::string::npos;
            };
        const std::string reply = refused.Invoke("Echo", "body");
        EXPECT_EQ(reply, c.expected);
        // The server ends the connection once the reply is out, and the proxy stays away.
        ASSERT_TRUE(WaitUntil([&] { return refused.closes == 1; }));
        EXPECT_TRUE(refused.refusedAtClose);
        EXPECT_FALSE(refused.client.channel.Active());
        EXPECT_EQ(server.accepted, 1);
    }
    // The first client is served all along.
    EXPECT_EQ(first.proxy.Invoke("Echo", "still here", 20000), "still here");
}

TEST(Refusals, RefusedConnectionsHeldAtOnceAreCappedAndMaySendOnlyASmallCall)
{
    Server server;
    server.channel.SetMaxRefusedConnections(1);
    loopback::Client first(server.port);
    ASSERT_TRUE(WaitUntil([&] { return server.accepted == 1; }));
    // One refused connection is held to be told why; the next is closed at once meanwhile.
    RawClient held(server.port);
    RawClient beyond(server.port);
    EXPECT_TRUE(beyond.PeerClosed());
    char c;
    EXPECT_EQ(::recv(held.Handle(), &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    // A first call larger than a refused connection may send ends it without an answer.
    held.Send(Call("Echo", 1, std::string(TServerChannel::RefusedCallLimit + 1, 'x')));
    EXPECT_TRUE(held.PeerClosed());
}

TEST(DeferredReplies, AreSentUnderTheCallsPinWhileTheWorkerServesOthers)
{
    Server server;
    server.adapter.SetMaxRunningCalls(1);
    loopback::Client client(server.port);
    client.proxy.SetCompress(true);  // the deferred reply goes compressed as the call came
    auto later = std::async(std::launch::async, [&] { return client.proxy.Invoke("Later", "twice", 20000); });
    ASSERT_TRUE(WaitUntil([&] { return server.Handles() == 1; }));
    // The only running place is free again.
    EXPECT_EQ(client.proxy.Invoke("Echo", "meanwhile", 20000), "meanwhile");
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(server.adapter.Complete(server.Handle(0), "done"));
    EXPECT_EQ(later.get(), "done");
    EXPECT_FALSE(server.adapter.Complete(server.Handle(0), "again"));  // a second does nothing
    EXPECT_FALSE(server.adapter.Complete(TDeferredReply(), "none"));
    EXPECT_FALSE(server.adapter.Defer());  // outside a handler

    // Completed before its handler returned: answered once, with the completion.
    EXPECT_EQ(client.proxy.Invoke("Later", "early", 20000), "early");
    // A handler that raises after deferring is answered with its fault at once.
    EXPECT_EQ(client.proxy.Invoke("LaterThenFail", "", 20000), FaultBody("failed after all"));
    EXPECT_FALSE(server.adapter.Complete(server.Handle(2), "too late"));
}

TEST(DeferredReplies, OfAConnectionThatEndedAreNotSentAndTheAdapterFreesTheRest)
{
    auto server = std::make_unique<Server>();
    {
        RawClient gone(server->port);
        gone.Send(Call("Later", 1, "x"));
        ASSERT_TRUE(WaitUntil([&] { return server->Handles() == 1; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return server->channel.Clients().GetCount() == 0; }));
    EXPECT_FALSE(server->adapter.Complete(server->Handle(0), "nobody"));
    // One still deferred when the adapter goes is freed with it (the sanitizer build checks).
    RawClient waiting(server->port);
    waiting.Send(Call("Later", 2, "x"));
    ASSERT_TRUE(WaitUntil([&] { return server->Handles() == 2; }));
    server.reset();
}

TEST(DeferredReplies, PastTheOutputBoundHoldBackTheConnectionsWaitingCallsAsRepliesDo)
{
    loopback::Setting perConnection("MW_MAX_QUEUED_BYTES_PER_CONNECTION", "1048576");
    Server server;
    server.channel.SetMaxConnections(0);
    server.adapter.SetMaxRunningCalls(1);
    RawClient peer(server.port, nullptr, 4096);  // reads nothing until told
    peer.Send(Call("Later", 1, "x"));
    ASSERT_TRUE(WaitUntil([&] { return server.Handles() == 1; }));
    // Another client's call takes the one running place; the peer's next call waits for it.
    loopback::Client other(server.port);
    auto holding = std::async(std::launch::async, [&] { return loopback::ReplyOrError(other.proxy, "Hold", "h", 20000); });
    ASSERT_TRUE(WaitUntil([&] { return server.held == 1; }));
    const size_t before = server.channel.QueuedBytes();
    peer.Send(Call("Rows", 2, "1"));
    ASSERT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() > before; }));

    // The deferred reply takes the peer's output past its bound, unread.
    EXPECT_TRUE(server.adapter.Complete(server.Handle(0), std::string(4u << 20, 'd')));
    server.released = true;
    EXPECT_EQ(holding.get(), "1");
    // The place is free again, but the peer's waiting call does not start: another call runs.
    EXPECT_EQ(loopback::ReplyOrError(other.proxy, "Echo", "next", 20000), "next");
    EXPECT_EQ(server.rowsAnswered, 0);

    // Once the peer has read, its call goes on.
    const std::optional<std::string> later = peer.ReadFrame();
    ASSERT_TRUE(later);
    EXPECT_EQ(SplitCall(*later).body.size(), 4u << 20);
    const std::optional<std::string> rows = peer.ReadFrame();
    ASSERT_TRUE(rows);
    EXPECT_EQ(SplitCall(*rows).header.pin, 2);
    EXPECT_EQ(server.rowsAnswered, 1);
}

// Replies completed on another thread just as their handlers return: whichever of the two ends
// last with the call frees it, and each call is answered once.
TEST(DeferredReplies, CompletedAsTheirHandlersReturnAreAnsweredOnce)
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<TDeferredReply> ready;
    bool stop = false;
    Server server;
    server.adapter.RegisterMethod("Soon", [&](const std::string&, const std::string&, std::string&) {
        const TDeferredReply handle = server.adapter.Defer();
        std::lock_guard guard(mutex);
        ready.push_back(handle);
        arrived.notify_one();
    });
    std::thread completer([&] {
        std::unique_lock guard(mutex);
        for (;;) {
            arrived.wait(guard, [&] { return stop || !ready.empty(); });
            if (ready.empty()) return;
            const TDeferredReply handle = ready.front();
            ready.pop_front();
            guard.unlock();
            EXPECT_TRUE(server.adapter.Complete(handle, "done"));
            guard.lock();
        }
    });

    constexpr int Calls = 2000;
    RawClient client(server.port);
    std::string calls;
    for (int pin = 0; pin < Calls; ++pin) calls += Call("Soon", pin);
    client.Send(calls);
    std::set<int32_t> pins;
    for (int i = 0; i < Calls; ++i) {
        const std::optional<std::string> message = client.ReadFrame();
        ASSERT_TRUE(message) << "reply " << i;
        const loopback::Reply reply = SplitCall(*message);
        EXPECT_EQ(reply.body, "done");
        pins.insert(reply.header.pin);
    }
    EXPECT_EQ(pins.size(), static_cast<size_t>(Calls));
    {
        std::lock_guard guard(mutex);
        stop = true;
        arrived.notify_one();
    }
    completer.join();
}
