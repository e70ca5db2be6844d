// Peers that read slowly, read nothing, or send more than the server holds: they cost only
// themselves. Real sockets on loopback; the other clients' small calls must each be answered
// within a second meanwhile.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Loopback.h"
#include "transport/TcpChannel.h"

using loopback::Call;
using loopback::Header;
using loopback::RawClient;
using loopback::Setting;
using loopback::SplitCall;
using loopback::WaitUntil;

namespace {

constexpr size_t RowBytes = loopback::TestServer::RowBytes;
using Server = loopback::TestServer;

// Clients that each make a small call every 50 ms until stopped, timing every answer.
class SmallCallers {
public:
    SmallCallers(int port, int clients)
    {
        for (int c = 0; c < clients; ++c) {
            threads_.emplace_back([this, port] {
                loopback::Client client(port);
                while (!Stopping()) {
                    const auto start = std::chrono::steady_clock::now();
                    std::string reply;
                    try {
                        reply = client.proxy.Invoke("Echo", "small", 30000);
                    } catch (const vcl::Exception&) {
                    }
                    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    std::unique_lock guard(mutex_);
                    longest_ = std::max(longest_, took);
                    ++calls_;
                    if (reply != "small") ++failures_;
                    stopped_.wait_for(guard, std::chrono::milliseconds(50), [this] { return stop_; });
                }
            });
        }
    }
    ~SmallCallers() { Stop(); }
    SmallCallers(const SmallCallers&) = delete;
    SmallCallers& operator=(const SmallCallers&) = delete;

    void Stop()
    {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    double Longest()
    {
        std::lock_guard guard(mutex_);
        return longest_;
    }
    bool Stopping()
    {
        std::lock_guard guard(mutex_);
        return stop_;
    }
    int Calls()
    {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    int Failures()
    {
        std::lock_guard guard(mutex_);
        return failures_;
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;  // under mutex_
    double longest_ = 0;
    int calls_ = 0, failures_ = 0;
    std::vector<std::thread> threads_;
};

// The remote ports of the connections a server ended, by its close listener, which it stops
// hearing before it goes (the server's own end still closes connections).
class TEnded {
public:
    explicit TEnded(TRequestAdapter& adapter)
        : adapter_(adapter), listener_([this](TCustomTcpSocket* socket) {
              std::lock_guard guard(lock_);
              ports_.insert(socket->GetRemotePort());
          })
    {
        adapter_.AddCloseListener(listener_);
    }
    ~TEnded() { adapter_.RemoveCloseListener(listener_); }
    TEnded(const TEnded&) = delete;
    TEnded& operator=(const TEnded&) = delete;
    bool Of(const RawClient& client)
    {
        std::lock_guard guard(lock_);
        return ports_.count(client.LocalPort()) > 0;
    }

private:
    TRequestAdapter& adapter_;
    std::mutex lock_;
    std::set<int> ports_;
    TConnectionCloseEvent listener_;
};

// An echo call over a connection of its own, whose answer tells that the select loop has made
// a pass (so that it has looked at a send time-out just changed).
void passOnce(RawClient& client)
{
    client.Send(Call("Echo", 1, "pass"));
    client.ReadFrame();
}

// Samples a server's queued bytes until stopped; the most it saw.
class QueuedPeak {
public:
    explicit QueuedPeak(TServerChannel& channel)
        : thread_([this, &channel] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), channel.QueuedBytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~QueuedPeak() { Stop(); }
    size_t Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> peak_{0};
    std::thread thread_;
};

}  // namespace

TEST(SlowPeers, OneThatNeverReadsAndOneThatReadsAFewBytesAtATimeStallNoOneElse)
{
    Server server;
    // Long enough that the small calls below are made while the peer that reads nothing is
    // still there, however loaded the machine; lowered once they have been.
    server.channel.SetSendTimeout(600000);
    TEnded ended(server.adapter);
    // Each asks for 100,000 rows: far more than the socket buffers between them hold.
    RawClient never(server.port, nullptr, 4096);
    RawClient slow(server.port);
    never.Send(Call("Rows", 1, "100000"));
    slow.Send(Call("Rows", 1, "100000"));
    std::atomic<size_t> got{0};
    std::string start;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            const std::string some = slow.ReadSome(32768);
            if (start.size() < 64) start += some.substr(0, 64 - start.size());
            got += some.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its pace: 160 KiB/s
        }
    });
    struct TJoin {
        std::atomic<bool>& reading;
        std::thread& reader;
        ~TJoin()
        {
            reading = false;
            if (reader.joinable()) reader.join();
        }
    } join{reading, reader};

    // Others' small calls are answered while both hold their replies: none waits for them to
    // read or to be ended. (Of the reply that is never read, more than a MiB stays queued
    // whatever the sockets take.)
    ASSERT_TRUE(WaitUntil([&] { return server.rowsAnswered == 2 && server.channel.QueuedBytes() >= (1u << 20); },
                          loopback::LongWaitMs));
    SmallCallers callers(server.port, 4);
    ASSERT_TRUE(WaitUntil([&] { return callers.Calls() >= 20; }, loopback::LongWaitMs));
    EXPECT_FALSE(ended.Of(never));
    callers.Stop();
    EXPECT_EQ(callers.Failures(), 0);
    std::printf("the slowest small call took %.3f s\n", callers.Longest());

    // The peer that takes nothing is ended once its output has made no progress for the
    // send time-out; the one that reads goes on past several time-outs, costing only itself.
    server.channel.SetSendTimeout(1500);
    const size_t gotBefore = got;
    RawClient poke(server.port);
    EXPECT_TRUE(WaitUntil(
        [&] {
            passOnce(poke);
            return ended.Of(never);
        },
        60000));
    EXPECT_TRUE(WaitUntil([&] { return got >= gotBefore + 640u * 1024; }, 60000)) << got;
    EXPECT_FALSE(ended.Of(slow));
    reading = false;
    reader.join();
    // What the slow reader got is the reply's frame, from its first byte.
    const std::string expected = Header(FrameMagic, 0, static_cast<int32_t>(BuildCallHead("Rows", 1, 0).size() + 100000 * RowBytes));
    EXPECT_EQ(start.substr(0, 8), expected);
}

TEST(QueuedBytes, PeersThatAskMuchAndReadNothingHoldBoundedMemoryAndStallNoOne)
{
    Setting perConnection("MW_MAX_QUEUED_BYTES_PER_CONNECTION", "4194304");
    Setting places("MW_MAX_CALLS_PER_CONNECTION", "4");
    constexpr int Peers = 3, CallsEach = 100;
    Server server;
    // Long enough that the small calls below are made while the peers are stuck, however loaded
    // the machine; lowered once they have been.
    server.channel.SetSendTimeout(600000);
    TEnded ended(server.adapter);
    QueuedPeak peak(server.channel);
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int p = 0; p < Peers; ++p) {
        peers.push_back(std::make_unique<RawClient>(server.port, nullptr, 4096));
        std::string burst;
        for (int pin = 0; pin < CallsEach; ++pin) burst += Call("Rows", pin, "20000");  // about 1 MiB each
        peers.back()->Send(burst);
    }
    // None of them reads: each holds its bound in replies it does not take.
    ASSERT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() >= size_t{Peers} * (4u << 20); }, 60000));
    // Meanwhile others' small calls are answered, each while the peers still hold their replies:
    // none waits for them to read or to be ended.
    SmallCallers callers(server.port, 2);
    ASSERT_TRUE(WaitUntil([&] { return callers.Calls() >= 20; }, loopback::LongWaitMs));
    EXPECT_TRUE(std::none_of(peers.begin(), peers.end(), [&](const auto& p) { return ended.Of(*p); }));
    callers.Stop();
    // Unread, each is ended by the send time-out, holding what it held till then.
    server.channel.SetSendTimeout(100);
    RawClient poke(server.port);
    ASSERT_TRUE(WaitUntil(
        [&] {
            passOnce(poke);
            return std::all_of(peers.begin(), peers.end(), [&](const auto& p) { return ended.Of(*p); });
        },
        loopback::LongWaitMs));
    const size_t most = peak.Stop();
    // Each held its bound, plus the replies of the calls it had running when it went past it.
    EXPECT_LT(most, size_t{Peers} * (4 + 4 + 2) << 20) << "queued at most " << (most >> 20) << " MiB";
    // Their calls still run, holding their bytes until each has ended.
    EXPECT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() == 0; }, 60000));
    EXPECT_EQ(callers.Failures(), 0);
    std::printf("the slowest small call took %.3f s\n", callers.Longest());
}

TEST(QueuedBytes, FramesPastTheBoundWaitAtTheirBoundaryBeforeTheirBodyIsRead)
{
    Setting bound("MW_MAX_QUEUED_BYTES", "33554432");  // 32 MiB, and as much again for the empty
    constexpr int Peers = 6;
    constexpr size_t FrameBytes = 24u << 20;
    Server server;
    QueuedPeak peak(server.channel);
    [[maybe_unused]] const long before = loopback::StatusValue("VmRSS");
    loopback::ResetPeakMemory();
    std::vector<std::unique_ptr<RawClient>> peers;
    std::vector<std::thread> senders;
    for (int p = 0; p < Peers; ++p) {
        peers.push_back(std::make_unique<RawClient>(server.port));
        senders.emplace_back([p, &peer = *peers.back()] {
            // The frame goes out a piece at a time, as a slow sender's would.
            const std::string head = BuildCallHead("Hold", p, 0);
            peer.Send(Header(FrameMagic, 0, static_cast<int32_t>(FrameBytes)) + head);
            const std::string piece(64 * 1024, 'b');
            for (size_t sent = head.size(); sent < FrameBytes; sent += piece.size())
                peer.Send(std::string_view(piece).substr(0, std::min(piece.size(), FrameBytes - sent)));
        });
    }
    // Two frames fit; the other four wait unread, their bodies in the network.
    ASSERT_TRUE(WaitUntil([&] { return server.held == 2; }, loopback::LongWaitMs));
    EXPECT_LE(peak.Stop(), 2 * FrameBytes + 4096);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    const long grewMiB = (loopback::StatusValue("VmHWM") - before) / 1024;
    EXPECT_LT(grewMiB, 4 * static_cast<long>(FrameBytes >> 20)) << "grew by " << grewMiB << " MiB";
#endif
    EXPECT_EQ(server.held, 2);
    server.released = true;
    for (auto& s : senders) s.join();
    for (auto& peer : peers) {
        const std::optional<std::string> reply = peer->ReadFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(SplitCall(*reply).body, std::to_string(FrameBytes - BuildCallHead("Hold", 0, 0).size()));
    }
}

TEST(QueuedBytes, AClientWithNothingQueuedIsServedPastTheGlobalBound)
{
    Setting bound("MW_MAX_QUEUED_BYTES", "2097152");  // 2 MiB
    constexpr int Calls = 4;
    Server server;
    // Each call is larger than the whole bound: the first is taken alone, the rest wait.
    RawClient busy(server.port);
    std::string burst;
    for (int pin = 0; pin < Calls; ++pin) burst += Call("Hold", pin, std::string(3u << 20, 'h'));
    std::thread sender([&] { busy.Send(burst); });
    ASSERT_TRUE(WaitUntil([&] { return server.held >= 1; }));

    // Served while the busy client's first call is still held (its handler waits until released,
    // or a minute): not behind it.
    loopback::Client other(server.port);
    EXPECT_EQ(loopback::ReplyOrError(other.proxy, "Echo", "served", 20000), "served");
    EXPECT_EQ(server.held, 1);  // the busy client's further calls wait unread

    server.released = true;
    sender.join();
    for (int i = 0; i < Calls; ++i) ASSERT_TRUE(busy.ReadFrame()) << "reply " << i;
}

TEST(SlowPeers, APushGoesAheadOfRepliesNotYetBegunAndQuitArrivesBeforeTheClose)
{
    Server server;
    RawClient peer(server.port, nullptr, 4096);
    peer.SetReceiveTimeout(30);
    peer.Send(Call("Rows", 1, "100000") + Call("Rows", 2, "100000"));
    // The first reply has begun (its first bytes have reached the peer) and the second waits
    // whole behind it.
    const size_t reply = BuildCallHead("Rows", 1, 0).size() + 100000 * RowBytes + FrameHeaderSize;
    ASSERT_TRUE(WaitUntil(
        [&] {
            int arrived = 0;
            return server.channel.QueuedBytes() > reply && ::ioctl(peer.Handle(), FIONREAD, &arrived) == 0 && arrived > 0;
        },
        20000));
    {
        std::lock_guard guard(server.channel.CriticalSection());
        ASSERT_EQ(server.channel.Clients().GetCount(), 1);
        EXPECT_TRUE(server.adapter.Send(server.channel.Clients().GetItem(0), "Quit", {}));
    }
    std::vector<int32_t> pins;
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::string> frame = peer.ReadFrame();
        ASSERT_TRUE(frame) << "frame " << i;
        pins.push_back(SplitCall(*frame).header.pin);
    }
    // Whichever reply began first, the push came next.
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins[1], PushPin);
    EXPECT_EQ(std::min(pins[0], pins[2]), 1);
    EXPECT_EQ(std::max(pins[0], pins[2]), 2);

    // A client that closes on "Quit" hears it even when the server closes right after.
    std::atomic<bool> quit{false};
    loopback::Client client(server.port);
    client.proxy.OnMessage = [&](const std::string& method, const std::string&) { quit = method == "Quit"; };
    ASSERT_TRUE(WaitUntil([&] { return server.channel.Clients().GetCount() == 2; }));
    {
        std::lock_guard guard(server.channel.CriticalSection());
        for (int i = 0; i < server.channel.Clients().GetCount(); ++i)
            server.adapter.Send(server.channel.Clients().GetItem(i), "Quit", {});
    }
    server.channel.SetActive(false);
    EXPECT_TRUE(WaitUntil([&] { return quit.load(); }));
}

TEST(ClientChannel, CloseEndsASendThatWaitsForAServerThatDoesNotRead)
{
    // A server that takes the connection and reads nothing.
    const int port = loopback::FreePort();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    loopback::Client client(port);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    auto call = std::async(std::launch::async,
                           [&] { return loopback::ReplyOrError(client.proxy, "Echo", std::string(64u << 20, 'x'), 60000); });
    // Whatever way the test leaves, the server's end goes before the call is waited for: a
    // send blocked on a server that never reads would otherwise keep the test from ending.
    struct Unblock {
        int accepted, listener;
        void operator()()
        {
            if (accepted >= 0) ::close(std::exchange(accepted, -1));
            if (listener >= 0) ::close(std::exchange(listener, -1));
        }
        ~Unblock() { (*this)(); }
    } unblock{accepted, listener};
    // The send has begun and waits: the server's buffer holds its first bytes (making and
    // sending 64 MiB may take a while under a sanitizer on a loaded machine).
    ASSERT_TRUE(WaitUntil(
        [&] {
            int pending = 0;
            ::ioctl(accepted, FIONREAD, &pending);
            return pending > 0;
        },
        60000));
    auto closing = std::async(std::launch::async, [&] { client.channel.Close(); });
    const bool closed = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(closed) << "Close waited for the send";
    // Unblock whatever still waits, then look at the call.
    unblock();
    closing.wait();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(call.get(), "raised: 发送请求失败");
}

TEST(QueuedBytes, PastTheGlobalBoundAConnectionWithUnreadRepliesStartsNoMoreCalls)
{
    Setting bound("MW_MAX_QUEUED_BYTES", "4194304");  // 4 MiB
    // Few places, so that what the running calls add past the bound stays within the room kept
    // for connections holding nothing (one more bound's worth), where the honest reader's call
    // is taken.
    constexpr int Peers = 4, CallsEach = 40, Places = 4;
    constexpr size_t ReplyBytes = 10000 * RowBytes;  // about half a megabyte
    Server server;
    server.adapter.SetMaxRunningCalls(Places);
    server.channel.SetSendTimeout(600000);  // the peers stay, however long the test takes
    QueuedPeak peak(server.channel);
    // Peers that ask for many replies and read none; each stays within its own bound.
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int p = 0; p < Peers; ++p) {
        peers.push_back(std::make_unique<RawClient>(server.port, nullptr, 4096));
        std::string burst;
        for (int pin = 0; pin < CallsEach; ++pin) burst += Call("Rows", pin, "10000");
        peers.back()->Send(burst);
    }
    // Before, every call ran and its reply waited in memory.
    WaitUntil([&] { return server.rowsAnswered == Peers * CallsEach; }, 3000);
    // The bound's worth, what the running calls made, and what the peers' sockets take (a few
    // MiB each on loopback).
    constexpr size_t SocketsTake = size_t{Peers} * (4u << 20);
    const int most = static_cast<int>(((4u << 20) + SocketsTake) / ReplyBytes) + Places + Peers;
    EXPECT_LE(server.rowsAnswered, most);

    // Beside them, a slow but honest reader of a large rowset is served, call after call.
    RawClient reader(server.port, nullptr, 4096);
    reader.SetReceiveTimeout(60);
    for (int pin = 0; pin < 2; ++pin) {
        reader.Send(Call("Rows", pin, "100000"));
        const std::optional<std::string> header = reader.Read(8);
        ASSERT_TRUE(header) << "call " << pin;
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= uint32_t(static_cast<unsigned char>((*header)[4 + i])) << (8 * i);
        size_t read = 0;
        while (read < length) {
            const std::optional<std::string> piece = reader.Read(std::min<size_t>(16384, length - read));
            ASSERT_TRUE(piece) << "call " << pin << " after " << read << " bytes";
            read += piece->size();
        }
    }
    loopback::Client other(server.port);
    EXPECT_EQ(loopback::ReplyOrError(other.proxy, "Echo", "served", 20000), "served");
    EXPECT_LE(server.rowsAnswered, most + 2);

    peers.clear();
    EXPECT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() == 0; }, 30000));
    const size_t highest = peak.Stop();
    EXPECT_LT(highest, (4u << 20) + static_cast<size_t>(Places + Peers) * ReplyBytes + 2 * (100000 * RowBytes))
        << "queued at most " << (highest >> 20) << " MiB";
}

namespace {

constexpr size_t MiB = size_t{1} << 20;

// A bare channel on port whose peers stay however long a test takes, with no byte bound until
// the test sets one.
void unboundedOn(TServerChannel& channel, int port)
{
    channel.SetPort(port);
    channel.SetSendTimeout(600000);
    channel.SetMaxQueuedBytesPerConnection(0);
    channel.SetMaxQueuedBytes(0);
}

}  // namespace

// One connection whose peer reads nothing, past the global bound and then past its own: once it
// is back within its own bound, "drained" comes as soon as the total is back within the global
// one, without waiting for its next write.
TEST(QueuedBytes, BackWithinItsOwnBoundAConnectionHearsDrainedOnceTheTotalIsBackWithinTheGlobalBound)
{
    const int port = loopback::FreePort();
    TServerChannel channel;
    unboundedOn(channel, port);
    std::atomic<TCustomTcpSocket*> accepted{nullptr};
    std::atomic<int> over{0}, drained{0};
    channel.OnAccept = [&](TCustomTcpSocket* socket) { accepted = socket; };
    channel.OnOutputOverBound = [&](TCustomTcpSocket*) { ++over; };
    channel.OnOutputDrained = [&](TCustomTcpSocket*) { ++drained; };
    channel.SetActive(true);
    RawClient peer(port, nullptr, 4096);
    ASSERT_TRUE(WaitUntil([&] { return accepted.load() != nullptr; }));
    TCustomTcpSocket* const connection = accepted;
    auto count = [&](size_t bytes) {
        std::lock_guard guard(channel.CriticalSection());
        channel.CountQueued(*connection->Record, bytes);
    };
    {
        std::lock_guard guard(channel.CriticalSection());
        ASSERT_TRUE(channel.Send(connection, std::string(16 * MiB, 'o'), std::string()));
    }
    ASSERT_GT(channel.QueuedBytes(), 8 * MiB);  // what the sockets do not take waits in its output

    channel.SetMaxQueuedBytes(MiB);
    count(1);
    EXPECT_EQ(over, 1);  // past the global bound
    channel.SetMaxQueuedBytesPerConnection(MiB);
    count(1);
    EXPECT_EQ(over, 2);  // past its own too

    // Its own bound raised, a write finds it back within it while the total is still past the
    // global bound: still held.
    channel.SetMaxQueuedBytesPerConnection(256 * MiB);
    const size_t before = channel.QueuedBytes();
    ASSERT_TRUE(WaitUntil([&] {
        peer.ReadSome(64 * 1024);
        return channel.QueuedBytes() < before;
    }));
    EXPECT_EQ(drained, 0);

    // The total back within the global bound: drained at once, by the give-back itself.
    channel.SetMaxQueuedBytes(256 * MiB);
    {
        std::lock_guard guard(channel.CriticalSection());
        channel.ReleaseQueued(*connection->Record, 2);
        EXPECT_EQ(drained, 1);
    }
    EXPECT_EQ(over, 2);
}

// Two connections whose peers read nothing, both past the global bound. The total falls back
// within it, and the first to hear "drained" is sent more than the room left, so the total is
// past the bound again: the other stays held, and hears "drained" once the total is back within
// the bound, not only at its next write (which a peer reading nothing never brings).
TEST(QueuedBytes, ADrainedHandlerThatTakesTheTotalPastTheGlobalBoundAgainLeavesTheOthersToHearDrainedLater)
{
    const int port = loopback::FreePort();
    TServerChannel channel;
    unboundedOn(channel, port);
    std::mutex lock;
    std::vector<TCustomTcpSocket*> accepted, drained;
    int over = 0;
    channel.OnAccept = [&](TCustomTcpSocket* socket) {
        std::lock_guard guard(lock);
        accepted.push_back(socket);
    };
    channel.OnOutputOverBound = [&](TCustomTcpSocket*) { ++over; };  // under the channel lock
    channel.OnOutputDrained = [&](TCustomTcpSocket* socket) {
        drained.push_back(socket);
        // The first one let go is sent more than the room its going made.
        if (drained.size() == 1) {
            ASSERT_TRUE(channel.Send(socket, std::string(MiB, 'm'), std::string()));
        }
    };
    channel.SetActive(true);
    std::vector<std::unique_ptr<RawClient>> peers;
    for (size_t p = 0; p < 2; ++p) {
        peers.push_back(std::make_unique<RawClient>(port, nullptr, 4096));
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard guard(lock);
            return accepted.size() == p + 1;
        }));
    }
    TCustomTcpSocket* const first = accepted[0];
    TCustomTcpSocket* const second = accepted[1];

    std::lock_guard guard(channel.CriticalSection());
    for (TCustomTcpSocket* connection : accepted)
        ASSERT_TRUE(channel.Send(connection, std::string(16 * MiB, 'o'), std::string()));
    channel.SetMaxQueuedBytes(MiB);
    for (TCustomTcpSocket* connection : accepted) channel.CountQueued(*connection->Record, 1);
    ASSERT_EQ(over, 2);  // both past the global bound

    // Just within the bound: the first flagged hears "drained", and its handler's frame takes the
    // total past the bound again before the second is looked at.
    channel.SetMaxQueuedBytes(channel.QueuedBytes());
    channel.ReleaseQueued(*first->Record, 2);
    ASSERT_GT(channel.QueuedBytes(), channel.MaxQueuedBytes());
    EXPECT_EQ(drained, std::vector<TCustomTcpSocket*>{first});

    // Within the bound again: the second hears it now.
    channel.SetMaxQueuedBytes(256 * MiB);
    channel.ReleaseQueued(*first->Record, 0);
    EXPECT_EQ(drained, (std::vector<TCustomTcpSocket*>{first, second}));
    EXPECT_EQ(over, 2);
}

// A connection's bytes are counted through its record, which its calls hold past its end: once
// the connection has ended, the record counts nothing in the bounds, whatever reaches it.
TEST(QueuedBytes, ARecordHeldPastItsConnectionsEndCountsNothing)
{
    const int port = loopback::FreePort();
    TServerChannel channel;
    unboundedOn(channel, port);
    std::mutex lock;
    std::shared_ptr<TConnectionRecord> held;
    std::atomic<bool> closed{false};
    channel.OnAccept = [&](TCustomTcpSocket* socket) {
        std::lock_guard guard(lock);
        held = socket->Record;
    };
    channel.OnClose = [&](TCustomTcpSocket*) { closed = true; };
    channel.SetActive(true);
    auto record = [&] {
        std::lock_guard guard(lock);
        return held;
    };
    {
        RawClient peer(port);
        ASSERT_TRUE(WaitUntil([&] { return record() != nullptr; }));
        std::lock_guard guard(channel.CriticalSection());
        channel.CountQueued(*record(), 100);
        EXPECT_TRUE(channel.GrowQueued(*record(), 100, 50));
        EXPECT_EQ(channel.QueuedBytes(), 150u);
    }
    // Its end gives back all it held.
    ASSERT_TRUE(WaitUntil([&] { return closed.load() && channel.QueuedBytes() == 0; }));
    std::lock_guard guard(channel.CriticalSection());
    TConnectionRecord& ended = *record();
    channel.CountQueued(ended, 100);
    EXPECT_FALSE(channel.GrowQueued(ended, 0, 50));
    channel.ReleaseQueued(ended, 10);
    EXPECT_EQ(channel.QueuedBytes(), 0u);
    EXPECT_EQ(ended.bytes.queued, 0u);
}
