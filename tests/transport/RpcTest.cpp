// The client proxy against the server channel and request adapter over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "tests/support/Churn.h"
#include "platform/xml/XMLDoc.h"
#include "transport/TcpChannel.h"
#include "transport/Zipobj.h"

using loopback::Frame;
using loopback::RawClient;
using loopback::SplitCall;
using loopback::WaitUntil;

namespace {

std::string prefixed(const std::string& text) { return PrefixedFault(text); }

// A server channel with a request adapter serving a few methods.
class RpcServer {
public:
    RpcServer()
    {
        channel.SetPort(port);
        adapter.SetChannel(&channel);
        adapter.RegisterMethod("Echo", TRequestEvent(this, &RpcServer::Echo));
        adapter.RegisterMethod("DataQuery", TRequestEvent(this, &RpcServer::Echo));
        adapter.RegisterMethod("Slow", TRequestEvent(this, &RpcServer::Slow));
        adapter.RegisterMethod("Fail", [](const std::string&, const std::string& body, std::string&) {
            throw vcl::Exception(body);
        });
        adapter.RegisterMethod("Crash", [](const std::string&, const std::string&, std::string&) {
            throw std::runtime_error("not a platform error");
        });
        adapter.RegisterMethod("Where", [this](const std::string&, const std::string&, std::string& out) {
            adapter.Lock();
            out = adapter.GetCurrentSocket() ? "worker" : "none";
            adapter.Unlock();
        });
        adapter.OnAccept = [this](TCustomTcpSocket*) { ++accepted; };
        adapter.OnClose = [this](TCustomTcpSocket*) { ++closed; };
        channel.SetActive(true);
    }

    void Echo(const std::string&, const std::string& body, std::string& out)
    {
        thread_local std::mt19937 random{std::random_device{}()};
        if (body.size() < 100 && random() % 2) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        out = body;
    }

    // Waits until released (or a second), then answers "slow".
    void Slow(const std::string&, const std::string&, std::string& out)
    {
        ++slowStarted;
        WaitUntil([this] { return released.load(); }, 5000);
        out = "slow";
    }

    // Closes every accepted connection from this thread.
    void DropConnections()
    {
        std::lock_guard guard(channel.CriticalSection());
        for (int i = 0; i < channel.Clients().GetCount(); ++i) channel.Clients().GetItem(i)->Close();
    }

    int port = loopback::FreePort();
    TServerChannel channel;
    TRequestAdapter adapter;
    std::atomic<int> accepted{0}, closed{0}, slowStarted{0};
    std::atomic<bool> released{false};
};

using RpcClient = loopback::Client;

}  // namespace

TEST(Rpc, CallsFromManyThreadsGetTheirOwnReplies)
{
    RpcServer server;
    RpcClient client(server.port);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string body = "call " + std::to_string(t) + "/" + std::to_string(i);
                if (client.proxy.Invoke("Echo", body) != body) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Rpc, CompressedFramesAndBodiesBothWays)
{
    RpcServer server;
    server.channel.SetCompress(true);
    RpcClient client(server.port);
    client.channel.SetCompress(true);
    const std::string big(300000, 'k');
    for (bool bodies : {false, true}) {
        client.proxy.SetCompress(bodies);
        EXPECT_EQ(client.proxy.Invoke("Echo", big), big);
        EXPECT_EQ(client.proxy.Invoke("Echo", "中文"), "中文");
    }

    // On the wire: a compressed call body is expanded for the handler, and the reply header
    // says compress="1" with a CompressedBuffer body, inside a compressed frame.
    RawClient raw(server.port);
    TCompress body("zipped body", 11);
    raw.Send(Frame(BuildCallMessage("Echo", 5, 1, std::string(body.Buffer(), static_cast<size_t>(body.Length())))));
    bool frameCompressed = false;
    auto reply = raw.ReadFrame(&frameCompressed);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(frameCompressed);
    auto call = SplitCall(*reply);
    EXPECT_EQ(call.header.method, "Echo");
    EXPECT_EQ(call.header.pin, 5);
    EXPECT_EQ(call.header.compress, 1);
    TDecompress expanded(call.body.data(), static_cast<int32_t>(call.body.size()));
    EXPECT_EQ(std::string(expanded.Buffer(), static_cast<size_t>(expanded.Length())), "zipped body");
}

// A large reply reaches the waiting call as the message it arrived in, its body not copied out;
// the channel's own OnDataArrival, which runs after the proxy, still sees the whole payload.
TEST(Rpc, ALargeReplyIsHandedToTheWaitingCallAndHandlersAfterTheProxySeeItToo)
{
    RpcServer server;
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    struct Case {
        bool compressed, onDataArrival;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.compressed) + std::to_string(c.onDataArrival));
        server.channel.SetCompress(c.compressed);
        TClientChannel channel;
        TClientProxy proxy;
        std::string seen;
        std::atomic<bool> wasSeen{false};
        if (c.onDataArrival)
            channel.OnDataArrival = [&](TCustomTcpSocket*, char* data, int length) {
                if (length < 1 << 20 || wasSeen) return;
                seen.assign(data, static_cast<size_t>(length));
                wasSeen = true;
            };
        channel.SetAddress("127.0.0.1");
        channel.SetPort(server.port);
        proxy.SetChannel(&channel);
        channel.Open();

        const TClientReply reply = proxy.InvokeReply("Echo", big);
        EXPECT_TRUE(reply.Body() == big);
        if (c.onDataArrival) {
            // It runs once the proxy has woken the call.
            ASSERT_TRUE(WaitUntil([&] { return wasSeen.load(); }));
            EXPECT_TRUE(SplitCall(seen).body == big);
        } else {
            // The message whole, its call header in front of the body.
            const auto message = SplitCall(reply.bytes);
            EXPECT_EQ(message.header.method, "Echo");
            EXPECT_EQ(reply.bytes.size() - reply.bodyOffset, big.size());
        }
        EXPECT_TRUE(proxy.Invoke("Echo", big) == big);
        EXPECT_EQ(proxy.Invoke("Echo", "small"), "small");
    }
}

TEST(Rpc, MethodsAreFoundByExactNameElseOnRequest)
{
    RpcServer server;
    RpcClient client(server.port);
    EXPECT_EQ(client.proxy.Invoke("DataQuery", "q"), "q");
    EXPECT_EQ(client.proxy.Invoke("dataquery", "q"), FaultBody("系统未定义处理方法"));
    server.adapter.OnRequest = [](const std::string& method, const std::string& body, std::string& out) {
        out = "other:" + method + ":" + body;
    };
    EXPECT_EQ(client.proxy.Invoke("DATAQUERY", "q"), "other:DATAQUERY:q");
    EXPECT_EQ(client.proxy.Invoke("Fail", "x"), "<fault message='x'/>");
    EXPECT_EQ(client.proxy.Invoke("Crash", ""), FaultBody("请求处理过程中发生未知错误"));
    EXPECT_EQ(client.proxy.Invoke("Where", ""), "worker");
    EXPECT_EQ(server.adapter.GetCurrentSocket(), nullptr);

    // A fault text with quotes and markup still reaches the client as well-formed XML.
    const std::string hostile = "it's <bad> & \"worse\"";
    vcl::TXMLDocument doc;
    doc.LoadFromXML(client.proxy.Invoke("Fail", hostile));
    EXPECT_EQ(doc.DocumentElement().AttributeText("message"), hostile);
}

TEST(Rpc, RegisteringANameTwice)
{
    RpcServer server;
    server.adapter.RegisterMethod("Echo", TRequestEvent(&server, &RpcServer::Echo));  // same handler
    try {
        server.adapter.RegisterMethod("Echo", TRequestEvent(&server, &RpcServer::Slow));
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "The request method has registered.");
    }
    server.adapter.UnregisterMethod("Echo");
    server.adapter.UnregisterMethod("Echo");
    RpcClient client(server.port);
    EXPECT_EQ(client.proxy.Invoke("Echo", "x"), FaultBody("系统未定义处理方法"));
}

TEST(Rpc, PushMessagesReachOnMessage)
{
    RpcServer server;
    RpcClient client(server.port);
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> pushed;
    client.proxy.OnMessage = [&](const std::string& method, const std::string& message) {
        std::lock_guard guard(m);
        pushed.emplace_back(method, message);
    };
    ASSERT_TRUE(WaitUntil([&] { return server.channel.Clients().GetCount() == 1; }));
    server.adapter.Lock();
    EXPECT_TRUE(server.adapter.Send(server.channel.Clients().GetItem(0), "Quit", "bye 再见"));
    server.adapter.Unlock();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(m);
        return !pushed.empty();
    }));
    EXPECT_EQ(pushed.front(), std::make_pair(std::string("Quit"), std::string("bye 再见")));

    // On the wire: pin -1, compress 0, the body unchanged.
    RawClient raw(server.port);
    ASSERT_TRUE(WaitUntil([&] { return server.channel.Clients().GetCount() == 2; }));
    server.adapter.Lock();
    server.adapter.Send(server.channel.Clients().GetItem(1), "Msg", "hello");
    server.adapter.Unlock();
    auto push = raw.ReadFrame();
    ASSERT_TRUE(push);
    auto call = SplitCall(*push);
    EXPECT_EQ(call.header.pin, -1);
    EXPECT_EQ(call.header.compress, 0);
    EXPECT_EQ(call.body, "hello");

    // No connection named: nothing is sent.
    EXPECT_FALSE(server.adapter.Send(nullptr, "Msg", "hello"));
    EXPECT_FALSE(server.channel.Send(nullptr, "x", 1));
}

TEST(Rpc, TimeOutAndZeroWait)
{
    RpcServer server;
    RpcClient client(server.port);
    try {
        client.proxy.Invoke("Slow", "", 50);
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "超时错误");
    }
    EXPECT_EQ(client.proxy.Invoke("Echo", "sent", 0), "");
    server.released = true;
    // The late replies are dropped; the next call gets its own.
    EXPECT_EQ(client.proxy.Invoke("Echo", "next"), "next");
}

TEST(Rpc, LostConnectionWakesWaitingCallsWithTheFault)
{
    RpcServer server;
    RpcClient client(server.port);
    std::atomic<int> done{0};
    std::vector<std::string> results(2);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] {
            results[static_cast<size_t>(i)] = client.proxy.Invoke("Slow", "");
            ++done;
        });
    ASSERT_TRUE(WaitUntil([&] { return server.slowStarted == 2; }));
    server.DropConnections();
    for (auto& c : callers) c.join();
    EXPECT_EQ(results[0], prefixed("系统与服务器的连接被中断"));
    EXPECT_EQ(results[1], prefixed("系统与服务器的连接被中断"));
    server.released = true;
    // The answers to the dropped calls go nowhere; the server serves on.
    ASSERT_TRUE(WaitUntil([&] { return server.closed == 1; }));
    RpcClient other(server.port);
    EXPECT_EQ(other.proxy.Invoke("Echo", "alive"), "alive");
}

namespace {

// A server that speaks the call format by hand: it records every call and answers only when
// told to, so tests can see pins and produce Error replies.
class ScriptedServer {
public:
    struct Call {
        TCustomTcpSocket* socket;
        TCallHeader header;
        std::string body;
    };

    ScriptedServer()
    {
        channel.SetPort(port);
        channel.OnDataArrival = [this](TCustomTcpSocket* s, char* d, int n) {
            auto reply = SplitCall(std::string(d, static_cast<size_t>(n)));
            std::lock_guard guard(mutex);
            calls.push_back({s, reply.header, reply.body});
        };
        channel.OnAccept = [this](TCustomTcpSocket*) { ++connections; };
        channel.SetActive(true);
    }
    size_t CallCount()
    {
        std::lock_guard guard(mutex);
        return calls.size();
    }
    void Answer(size_t index, const std::string& body)
    {
        std::lock_guard guard(channel.CriticalSection());
        Call c;
        {
            std::lock_guard g(mutex);
            c = calls[index];
        }
        const std::string reply = BuildCallMessage(c.header.method, c.header.pin, 0, body);
        channel.Send(c.socket, reply.data(), static_cast<int>(reply.size()));
    }
    void SendErrorReply(size_t index)
    {
        std::lock_guard guard(channel.CriticalSection());
        TCustomTcpSocket* s;
        {
            std::lock_guard g(mutex);
            s = calls[index].socket;
        }
        const std::string reply = BuildCallMessage("Error", ErrorPin, 0, FaultBody("whatever"));
        channel.Send(s, reply.data(), static_cast<int>(reply.size()));
    }

    int port = loopback::FreePort();
    TServerChannel channel;
    std::mutex mutex;
    std::vector<Call> calls;
    std::atomic<int> connections{0};
};

}  // namespace

TEST(Rpc, ErrorReplyWakesEveryWaitingCall)
{
    ScriptedServer server;
    RpcClient client(server.port);
    std::vector<std::string> results(2);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] { results[static_cast<size_t>(i)] = client.proxy.Invoke("A", "x"); });
    ASSERT_TRUE(WaitUntil([&] { return server.CallCount() == 2; }));
    server.SendErrorReply(0);
    for (auto& c : callers) c.join();
    EXPECT_EQ(results[0], prefixed("服务器接收到非法数据"));
    EXPECT_EQ(results[1], prefixed("服务器接收到非法数据"));

    // A call afterwards works; a reply for a pin nobody waits for wakes nobody.
    std::string later;
    std::thread caller([&] { later = client.proxy.Invoke("B", "y"); });
    ASSERT_TRUE(WaitUntil([&] { return server.CallCount() == 3; }));
    server.Answer(0, "stale");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(later.empty());
    server.Answer(2, "fresh");
    caller.join();
    EXPECT_EQ(later, "fresh");
}

TEST(Rpc, AReplyThatArrivesJustBeforeTheConnectionEndsIsKept)
{
    // The server answers and ends the connection at once (as after a refusal or "Quit"): each
    // reply reaches its caller, however closely the end of the connection follows it.
    ScriptedServer server;
    for (size_t round = 0; round < 20; ++round) {
        RpcClient client(server.port);
        std::string result;
        std::thread caller([&] { result = loopback::ReplyOrError(client.proxy, "A", "x", 20000); });
        ASSERT_TRUE(WaitUntil([&] { return server.CallCount() == round + 1; }));
        {
            std::lock_guard guard(server.channel.CriticalSection());
            server.Answer(round, "answer");
            server.calls[round].socket->Close();
        }
        caller.join();
        EXPECT_EQ(result, "answer") << "round " << round;
    }
}

TEST(Rpc, ReconnectResendsWaitingCallsWithTheirOldPins)
{
    ScriptedServer server;
    RpcClient client(server.port);
    client.proxy.OnProxyClose = [](TCustomTcpSocket*, bool& tryConnect) { tryConnect = true; };
    std::vector<std::string> results(2);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] { results[static_cast<size_t>(i)] = client.proxy.Invoke("Q", std::to_string(i)); });
    ASSERT_TRUE(WaitUntil([&] { return server.CallCount() == 2; }));
    {
        std::lock_guard guard(server.channel.CriticalSection());
        server.channel.Clients().GetItem(0)->Close();
    }
    ASSERT_TRUE(WaitUntil([&] { return server.CallCount() == 4; }));
    EXPECT_EQ(server.connections, 2);
    std::set<int32_t> first, second;
    for (size_t i = 0; i < 2; ++i) first.insert(server.calls[i].header.pin);
    for (size_t i = 2; i < 4; ++i) second.insert(server.calls[i].header.pin);
    EXPECT_EQ(first, second);
    server.Answer(2, "r" + server.calls[2].body);
    server.Answer(3, "r" + server.calls[3].body);
    for (auto& c : callers) c.join();
    EXPECT_EQ(results[0], "r0");
    EXPECT_EQ(results[1], "r1");
}

// Calls from several threads while the connection ends again and again and the proxy makes it
// again: each is answered with its own reply or fails with the transport's text, and none is
// sent on a connection that is being replaced.
TEST(Rpc, CallsWhileTheConnectionIsMadeAgainGetTheirOwnRepliesOrFailCleanly)
{
    RpcServer server;
    RpcClient client(server.port);
    client.proxy.OnProxyClose = [](TCustomTcpSocket*, bool& tryConnect) { tryConnect = true; };
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, wrong{0};
    std::mutex lock;
    std::string firstWrong;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const std::string body = "call " + std::to_string(t) + "/" + std::to_string(i);
                const std::string reply = loopback::ReplyOrError(client.proxy, "Echo", body, 20000);
                if (reply == body) {
                    ++answered;
                } else if (reply != "raised: 发送请求失败" && reply != prefixed("系统与服务器的连接被中断") &&
                           reply != prefixed("连接服务器失败")) {
                    std::lock_guard guard(lock);
                    if (wrong++ == 0) firstWrong = "\"" + reply + "\" for \"" + body + "\"";
                }
            }
        });
    bool reconnected = true;
    for (int round = 1; round <= 100 && reconnected; ++round) {
        reconnected = WaitUntil([&] { return server.accepted == round; });
        const int before = answered;
        reconnected = reconnected && WaitUntil([&] { return answered > before; });
        server.DropConnections();
    }
    stop = true;
    for (auto& c : callers) c.join();
    EXPECT_TRUE(reconnected);
    EXPECT_EQ(wrong, 0) << firstWrong;
}

// A call made while the connection is being made again (here from the connect event, before
// the proxy has resent what waited) goes over the new connection once and gets its reply.
TEST(Rpc, ACallMadeDuringAReconnectIsSentOnce)
{
    ScriptedServer server;
    TClientChannel channel;
    TClientProxy proxy;
    channel.SetAddress("127.0.0.1");
    channel.SetPort(server.port);
    proxy.SetChannel(&channel);
    proxy.OnProxyClose = [](TCustomTcpSocket*, bool& tryConnect) { tryConnect = true; };
    std::atomic<bool> again{false}, hookDone{false};
    std::string late;
    std::thread caller;
    channel.OnConnect = [&](TCustomTcpSocket*) {
        if (!again) return;
        caller = std::thread([&] { late = loopback::ReplyOrError(proxy, "Q", "late", 10000); });
        WaitUntil([&] { return server.CallCount() == 1; });
        hookDone = true;
    };
    channel.Open();
    again = true;
    ASSERT_TRUE(WaitUntil([&] { return server.connections == 1; }));
    {
        std::lock_guard guard(server.channel.CriticalSection());
        server.channel.Clients().GetItem(0)->Close();
    }
    ASSERT_TRUE(WaitUntil([&] { return hookDone.load(); }));
    // Calls sent one after another on one connection arrive in that order: once "body" has
    // arrived, whatever was sent before it has too. Each call seen so far is then answered.
    auto callAndAnswer = [&](const std::string& body) {
        std::string reply;
        std::thread t([&] { reply = loopback::ReplyOrError(proxy, "Q", body, 10000); });
        const bool arrived = WaitUntil([&] {
            std::lock_guard guard(server.mutex);
            return std::any_of(server.calls.begin(), server.calls.end(), [&](const auto& c) { return c.body == body; });
        });
        for (size_t i = 0, n = server.CallCount(); i < n; ++i) {
            std::string seen;
            {
                std::lock_guard guard(server.mutex);
                seen = server.calls[i].body;
            }
            server.Answer(i, "r" + seen);
        }
        t.join();
        EXPECT_TRUE(arrived) << body;
        return reply;
    };
    EXPECT_EQ(callAndAnswer("next"), "rnext");
    caller.join();
    EXPECT_EQ(late, "rlate");
    EXPECT_EQ(callAndAnswer("last"), "rlast");
    std::vector<std::string> bodies;
    {
        std::lock_guard guard(server.mutex);
        for (const auto& c : server.calls) bodies.push_back(c.body);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"late", "next", "last"}));
}

// Connects the proxy to the port over the channel, its close hook asking for the connection
// again; the hook is set before the first connection, which a server may end at once.
namespace {
void connectAskingAgain(TClientChannel& channel, TClientProxy& proxy, int port)
{
    channel.SetAddress("127.0.0.1");
    channel.SetPort(port);
    proxy.SetChannel(&channel);
    proxy.OnProxyClose = [](TCustomTcpSocket*, bool& tryConnect) { tryConnect = true; };
    channel.Open();
}

// The server counts every connection and ends it at once while `dropping` is set.
void endConnectionsWhile(RpcServer& server, std::atomic<bool>& dropping)
{
    server.adapter.OnAccept = [&server, &dropping](TCustomTcpSocket* socket) {
        ++server.accepted;
        if (dropping) socket->Close();
    };
}
}  // namespace

// A server that takes every connection and ends it before any reply (one starting or stopping,
// a forwarder with nothing behind it) is not asked again without rest: the proxy waits longer
// after each such end. Once the server serves, the proxy's next attempt joins it again.
TEST(Rpc, AnAddressThatDropsEveryConnectionIsAskedAgainAfterGrowingPauses)
{
    RpcServer server;
    std::atomic<bool> dropping{true};
    endConnectionsWhile(server, dropping);
    TClientChannel channel;
    TClientProxy proxy;
    connectAskingAgain(channel, proxy, server.port);
    std::string waiting;
    std::thread caller([&] { waiting = loopback::ReplyOrError(proxy, "Echo", "waiting", 600000); });
    ASSERT_TRUE(WaitUntil([&] { return server.accepted >= 2; }));
    // Over two seconds, a few attempts: at once after each end, it would be thousands (a
    // loaded machine makes fewer, never more).
    const int before = server.accepted;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(server.accepted - before, 10);

    // Served from now on: the next attempt stays, and calls are answered over it. The waiting
    // call is answered there too, unless a resend met a connection already ended.
    dropping = false;
    const int dropped = server.accepted;
    ASSERT_TRUE(WaitUntil([&] { return server.accepted > dropped && channel.Active(); }));
    EXPECT_EQ(loopback::ReplyOrError(proxy, "Echo", "next", 60000), "next");
    caller.join();
    EXPECT_TRUE(waiting == "waiting" || waiting == "raised: 发送请求失败") << waiting;
}

// A proxy freed while it waits to open a dropped connection again ends the wait: its call gets
// the lost connection's fault (or the send's, when a resend met a connection already ended).
TEST(Rpc, AProxyFreedWhileItWaitsToConnectAgainEndsTheWait)
{
    RpcServer server;
    std::atomic<bool> dropping{false};
    endConnectionsWhile(server, dropping);
    TClientChannel channel;
    auto proxy = std::make_unique<TClientProxy>();
    connectAskingAgain(channel, *proxy, server.port);
    std::string reply;
    std::thread caller([&, calling = proxy.get()] { reply = loopback::ReplyOrError(*calling, "Slow", "", 600000); });
    ASSERT_TRUE(WaitUntil([&] { return server.slowStarted == 1; }));  // the call waits
    dropping = true;
    server.DropConnections();
    // By the fourth end the pause is a second long.
    ASSERT_TRUE(WaitUntil([&] { return server.accepted >= 5; }));
    proxy.reset();
    caller.join();
    server.released = true;
    EXPECT_TRUE(reply == prefixed("系统与服务器的连接被中断") || reply == "raised: 发送请求失败") << reply;
}

// The owner's thread sets the address and opens the channel (as the shell's admission does when
// it finds the channel closed) while the proxy's close path opens a dropped connection again:
// the address is read whole, and an opener that finds the connection made by the other is
// served by it rather than failing. Once the server serves, calls are answered again.
TEST(Rpc, AnotherOpenerAndAddressChangesRacingTheReconnectAreServed)
{
    RpcServer server;
    std::atomic<bool> dropping{true};
    endConnectionsWhile(server, dropping);
    TClientChannel channel;
    TClientProxy proxy;
    connectAskingAgain(channel, proxy, server.port);
    std::mutex lock;
    std::vector<std::string> failures;
    std::atomic<int> opens{0};
    testsupport::TChurn churn;
    churn.threads.emplace_back([&] {
        while (!churn.stop) {
            if (channel.Active()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            try {
                channel.SetAddress("127.0.0.1");
                channel.SetPort(server.port);
            } catch (const vcl::Exception&) {
                // Opened again meanwhile: the address stays for this connection.
            }
            try {
                channel.Open();
                ++opens;
            } catch (const std::exception& e) {
                std::lock_guard guard(lock);
                failures.push_back(e.what());
            }
        }
    });
    // Each dropped connection makes the next pause longer: a few rounds are enough.
    ASSERT_TRUE(WaitUntil([&] { return opens >= 2 || !failures.empty(); }, loopback::LongWaitMs));
    churn.Stop();
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    }
    EXPECT_EQ(channel.Address(), "127.0.0.1");
    EXPECT_EQ(channel.Port(), server.port);
    dropping = false;
    const int dropped = server.accepted;
    ASSERT_TRUE(WaitUntil([&] { return server.accepted > dropped && channel.Active(); }));
    EXPECT_EQ(loopback::ReplyOrError(proxy, "Echo", "next", 60000), "next");
}

TEST(Rpc, ReconnectThatFailsGivesTheConnectFault)
{
    ScriptedServer server;
    RpcClient client(server.port);
    client.proxy.OnProxyClose = [](TCustomTcpSocket*, bool& tryConnect) { tryConnect = true; };
    std::string result;
    std::thread caller([&] { result = client.proxy.Invoke("Q", ""); });
    ASSERT_TRUE(WaitUntil([&] { return server.CallCount() == 1; }));
    server.channel.SetActive(false);  // ends the connection and stops listening
    caller.join();
    EXPECT_EQ(result, prefixed("连接服务器失败"));
}

TEST(Rpc, ProxyWithoutChannelOrConnection)
{
    TClientProxy proxy;
    try {
        proxy.Invoke("A", "");
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "属性Channel无效");
    }
    TClientChannel channel;
    proxy.SetChannel(&channel);
    try {
        proxy.Invoke("A", "");
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "发送请求失败");
    }
}

TEST(Rpc, ClientChannelSettings)
{
    TClientChannel channel;
    try {
        channel.Open();
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "No address specified");
    }
    channel.SetAddress("127.0.0.1");
    channel.SetPort(loopback::FreePort());
    try {
        channel.Open();
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "目标计算机拒绝了连接。\r\n");
    }
    RpcServer server;
    channel.SetPort(server.port);
    channel.SetActive(true);
    try {
        channel.SetPort(1);
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "Can't change value while socket is active");
    }
    EXPECT_EQ(channel.Port(), server.port);
}

// ---- The server channel and adapter against bad input ------------------------------------

TEST(ServerChannel, UnreadableCallsGetTheErrorReply)
{
    RpcServer server;
    RawClient raw(server.port);
    auto call = [&](const std::string& payload) {
        raw.Send(Frame(payload));
        auto reply = raw.ReadFrame();
        EXPECT_TRUE(reply);
        return reply ? SplitCall(*reply) : loopback::Reply{};
    };

    // A header that is not XML: the Error reply with the parser's message.
    std::string notXml = std::string("\x07\x00\x00\x00", 4) + "not xml";
    auto r = call(notXml);
    EXPECT_EQ(r.header.method, "Error");
    EXPECT_EQ(r.header.pin, -2);
    EXPECT_EQ(r.header.compress, 0);
    EXPECT_EQ(r.body.rfind("<fault message='", 0), 0u);

    // A header length past the payload, and a message too short for its length field.
    for (const std::string& payload : {std::string("\xff\x00\x00\x00<A/>", 8), std::string("ab")}) {
        r = call(payload);
        EXPECT_EQ(r.header.pin, -2);
        EXPECT_EQ(r.body, "<fault message='未知错误。'/>");
    }

    // A compressed body that does not expand: answered under the call's own pin.
    r = call(BuildCallMessage("Echo", 9, 1, "definitely not zlib"));
    EXPECT_EQ(r.header.method, "Echo");
    EXPECT_EQ(r.header.pin, 9);
    TDecompress body(r.body.data(), static_cast<int32_t>(r.body.size()));
    EXPECT_EQ(std::string(body.Buffer(), static_cast<size_t>(body.Length())), "<fault message='error'/>");

    // A compressed frame that does not expand: the channel's own Error reply.
    raw.Send(Frame("corrupt", true));
    auto reply = raw.ReadFrame();
    ASSERT_TRUE(reply);
    r = SplitCall(*reply);
    EXPECT_EQ(r.header.method, "Error");
    EXPECT_EQ(r.header.pin, -2);
    EXPECT_EQ(r.body, "<fault message='error'/>");

    // No handler ran for any of them, and the connection still works.
    EXPECT_EQ(server.slowStarted, 0);
    r = call(BuildCallMessage("Echo", 10, 0, "ok"));
    EXPECT_EQ(r.body, "ok");
}

TEST(ServerChannel, BadFrameLengthClosesOnlyThatConnection)
{
    RpcServer server;
    RawClient good(server.port);
    for (int32_t length : {-5, MaxFramePayload + 1}) {
        RawClient bad(server.port);
        bad.Send(loopback::Header(FrameMagic, 0, length));
        EXPECT_TRUE(bad.PeerClosed());
    }
    good.Send(Frame(BuildCallMessage("Echo", 1, 0, "fine")));
    auto reply = good.ReadFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(SplitCall(*reply).body, "fine");
}

TEST(ServerChannel, ConnectionClosedDuringACallGetsNoReply)
{
    RpcServer server;
    {
        RawClient raw(server.port);
        raw.Send(Frame(BuildCallMessage("Slow", 1, 0, "")));
        ASSERT_TRUE(WaitUntil([&] { return server.slowStarted == 1; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.closed == 1; }));
    server.released = true;  // the worker finishes after its socket is gone: no send
    RpcClient client(server.port);
    EXPECT_EQ(client.proxy.Invoke("Echo", "next"), "next");
}

TEST(ServerChannel, WithoutOnDataArrivalFramesAreDiscarded)
{
    TServerChannel channel;
    const int port = loopback::FreePort();
    channel.SetPort(port);
    channel.SetActive(true);
    RawClient raw(port);
    raw.Send(Frame(BuildCallMessage("Echo", 1, 0, "x")));
    raw.Send(Frame("corrupt", true));
    // Nothing is answered; the connection stays open until the channel closes.
    channel.SetActive(false);
    EXPECT_TRUE(raw.PeerClosed());
}

TEST(ServerChannel, ClosingEndsEveryConnectionAndPortChangesWhileClosed)
{
    RpcServer server;
    RawClient a(server.port), b(server.port), c(server.port);
    ASSERT_TRUE(WaitUntil([&] { return server.channel.Clients().GetCount() == 3; }));
    EXPECT_EQ(server.channel.Clients().GetItem(-1), nullptr);
    EXPECT_EQ(server.channel.Clients().GetItem(3), nullptr);
    try {
        server.channel.SetPort(server.port + 1);
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "Can't change value while socket is active");
    }
    server.channel.SetActive(false);
    EXPECT_EQ(server.closed, 3);
    EXPECT_EQ(server.channel.Clients().GetCount(), 0);

    const int next = loopback::FreePort();
    server.channel.SetPort(next);
    server.channel.SetActive(true);
    RpcClient client(next);
    EXPECT_EQ(client.proxy.Invoke("Echo", "moved"), "moved");
}

TEST(ServerChannel, BindFailureRaisesTheSystemText)
{
    RpcServer first;
    TServerChannel second;
    second.SetPort(first.port);
    try {
        second.SetActive(true);
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "该地址和端口已被其他程序占用。\r\n");
    }
    EXPECT_FALSE(second.Active());
}

TEST(Rpc, OnConnectMayCallOverTheNewConnection)
{
    RpcServer server;
    TClientChannel channel;
    TClientProxy proxy;
    channel.SetAddress("127.0.0.1");
    channel.SetPort(server.port);
    proxy.SetChannel(&channel);
    std::string reply;
    channel.OnConnect = [&](TCustomTcpSocket*) {
        try {
            reply = proxy.Invoke("Echo", "from OnConnect", 10000);
        } catch (const vcl::Exception& e) {
            reply = "raised: " + e.Message();
        }
    };
    channel.Open();
    EXPECT_EQ(reply, "from OnConnect");
}

TEST(Rpc, AMethodNameThatIsNoXmlNameFailsAloneInInvoke)
{
    RpcServer server;
    RpcClient client(server.port);
    std::string waiting;
    std::thread caller([&] { waiting = client.proxy.Invoke("Slow", ""); });
    ASSERT_TRUE(WaitUntil([&] { return server.slowStarted == 1; }));
    // Refused before anything is sent: the server never sees a header it cannot read, so the
    // call waiting beside it is not failed with the illegal-data fault.
    EXPECT_THROW(client.proxy.Invoke("not a name", "x"), vcl::Exception);
    server.released = true;
    caller.join();
    EXPECT_EQ(waiting, "slow");
}

TEST(ServerChannel, APeerThatStopsReadingIsClosedAfterTheSendTimeOutAndOthersAreServed)
{
    RpcServer server;
    server.channel.SetSendTimeout(200);
    // A peer with a small receive window that sends calls with large replies and reads none.
    struct Socket {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ~Socket() { ::close(fd); }
    } peer;
    const int stalled = peer.fd;
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval patience{2, 0};  // its own sends give up once the server no longer reads
    ::setsockopt(stalled, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string call = Frame(BuildCallMessage("Echo", 1, 0, std::string(1 << 20, 'r')));
    for (int i = 0; i < 24; ++i)
        if (::send(stalled, call.data(), call.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(call.size())) break;

    RpcClient other(server.port);
    EXPECT_EQ(loopback::ReplyOrError(other.proxy, "Echo", "served", 20000), "served");
    EXPECT_TRUE(WaitUntil([&] { return server.closed == 1; }));
}

TEST(RequestAdapter, BoundedCallsWaitInLineWhileImmediateOnesRunAtOnce)
{
    RpcServer server;
    server.adapter.SetMaxRunningCalls(2);
    server.adapter.SetMaxCallsPerConnection(0);  // the one client's calls meet the common bound alone
    std::atomic<int> running{0}, most{0};
    server.adapter.UnregisterMethod("Slow");
    server.adapter.RegisterMethod("Slow", [&](const std::string&, const std::string&, std::string& out) {
        const int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        ++server.slowStarted;
        WaitUntil([&] { return server.released.load(); }, 20000);
        --running;
        out = "slow";
    });
    server.adapter.RegisterMethod(
        "Urgent", [](const std::string&, const std::string&, std::string& out) { out = "urgent"; },
        TCallPriority::Immediate);
    RpcClient client(server.port);
    std::vector<std::string> results(3);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < results.size(); ++i)
        callers.emplace_back([&, i] { results[i] = client.proxy.Invoke("Slow", ""); });
    ASSERT_TRUE(WaitUntil([&] { return server.slowStarted == 2; }));
    // Both places are taken and a third call waits; an immediate call runs all the same.
    EXPECT_EQ(loopback::ReplyOrError(client.proxy, "Urgent", "", 10000), "urgent");
    server.released = true;
    for (auto& c : callers) c.join();
    EXPECT_EQ(results, std::vector<std::string>(3, "slow"));
    EXPECT_EQ(server.slowStarted, 3);
    EXPECT_EQ(most, 2);
}

TEST(RequestAdapter, ACallWhoseConnectionClosedBeforeItRanHasNoCurrentSocket)
{
    RpcServer server;
    server.adapter.SetMaxRunningCalls(1);
    std::atomic<int> ran{0};
    std::atomic<bool> hadSocket{true}, serving{false};
    server.adapter.UnregisterMethod("Where");
    server.adapter.RegisterMethod("Where", [&](const std::string&, const std::string&, std::string&) {
        server.adapter.Lock();
        hadSocket = server.adapter.GetCurrentSocket() != nullptr;
        serving = server.adapter.IsServingCall();
        server.adapter.Unlock();
        ++ran;
    });
    {
        RawClient raw(server.port);
        raw.Send(Frame(BuildCallMessage("Slow", 1, 0, "")));
        ASSERT_TRUE(WaitUntil([&] { return server.slowStarted == 1; }));
        // Read before the end of the stream, so it is in line behind the bound when the
        // connection closes.
        raw.Send(Frame(BuildCallMessage("Where", 2, 0, "")));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.closed == 1; }));
    server.released = true;
    ASSERT_TRUE(WaitUntil([&] { return ran == 1; }));
    EXPECT_FALSE(hadSocket);
    EXPECT_TRUE(serving);
    EXPECT_FALSE(server.adapter.IsServingCall());
}

TEST(RequestAdapter, LockAndUnlockOfAHandlerStayPairedWhenTheAdapterLeavesItsChannel)
{
    RpcServer server;
    std::atomic<bool> spin{false};
    std::atomic<int> spinning{0}, ended{0};
    server.adapter.RegisterMethod("Spin", [&](const std::string&, const std::string&, std::string&) {
        ++spinning;
        while (spin) {
            server.adapter.Lock();
            server.adapter.Unlock();
        }
        ++ended;
    });
    RpcClient client(server.port);
    for (int round = 1; round <= 100; ++round) {
        server.adapter.SetChannel(&server.channel);
        spin = true;
        client.proxy.Invoke("Spin", "", 0);
        ASSERT_TRUE(WaitUntil([&] { return spinning == round; }));
        server.adapter.SetChannel(nullptr);
        spin = false;
        ASSERT_TRUE(WaitUntil([&] { return ended == round; }));
        // Nobody holds the channel lock now: another thread takes it at once.
        bool free = false;
        std::thread([&] {
            free = server.channel.CriticalSection().TryEnter();
            if (free) server.channel.CriticalSection().Leave();
        }).join();
        ASSERT_TRUE(free) << "round " << round;
    }
}

TEST(RequestAdapter, CloseListenersHearEveryEndBeforeOnClose)
{
    RpcServer server;
    std::mutex m;
    std::vector<std::string> heard;
    auto note = [&](const std::string& what) {
        std::lock_guard guard(m);
        heard.push_back(what);
    };
    auto count = [&] {
        std::lock_guard guard(m);
        return heard.size();
    };
    const TConnectionCloseEvent listener([&](TCustomTcpSocket* s) { note(s ? "listener" : "null"); });
    server.adapter.AddCloseListener(listener);
    server.adapter.AddCloseListener(listener);  // once only
    server.adapter.OnClose = [&](TCustomTcpSocket*) { note("OnClose"); };
    { RawClient raw(server.port); }
    ASSERT_TRUE(WaitUntil([&] { return count() == 2; }));
    server.adapter.RemoveCloseListener(listener);
    { RawClient raw(server.port); }
    ASSERT_TRUE(WaitUntil([&] { return count() == 3; }));
    std::lock_guard guard(m);
    EXPECT_EQ(heard, (std::vector<std::string>{"listener", "OnClose", "OnClose"}));
}

TEST(RequestAdapter, AReplyTooLargeForAFrameIsAnsweredWithAFault)
{
    RpcServer server;
    server.adapter.SetMaxReplySize(1000);
    RpcClient client(server.port);
    EXPECT_EQ(client.proxy.Invoke("Echo", std::string(2000, 'x')), FaultBody(TextReplyTooLarge));
    EXPECT_EQ(client.proxy.Invoke("Echo", "small"), "small");
}

TEST(Registration, TheFourComponentsOnThePalette)
{
    Tcpchannel::Register();
    EXPECT_EQ(vcl::RegisteredComponents("RPC"),
              (std::vector<std::string>{"TClientChannel", "TClientProxy", "TServerChannel", "TRequestAdapter"}));
}
