// What one peer may hold open on a server channel: connections, queued bytes, running places
// and threads. Real sockets on loopback; 127.0.0.2 stands for another computer.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "transport/TcpChannel.h"
#include "transport/Zipobj.h"

using loopback::Call;
using loopback::Frame;
using loopback::Setting;
using loopback::StatusValue;
using loopback::RawClient;
using loopback::WaitUntil;

namespace {

// The test server, whose "Commit" calls (immediate) also wait until released.
class Server : public loopback::TestServer {
public:
    Server()
    {
        adapter.RegisterMethod(
            "Commit",
            [this](const std::string&, const std::string&, std::string& out) {
                ++held;
                WaitUntil([this] { return released.load(); }, 60000);
                out = "committed";
            },
            TCallPriority::Immediate);
    }
};

// Whether an echo call over a new connection from that address comes back.
bool served(int port, const char* from)
{
    RawClient client(port, from);
    if (!client.Connected()) return false;
    client.Send(Call("Echo", 7, "here"));
    const std::optional<std::string> reply = client.ReadFrame();
    return reply && loopback::SplitCall(*reply).body == "here";
}

}  // namespace

TEST(ConnectionBounds, ElevenHundredIdleConnectionsFromOneAddressLeaveAnotherServed)
{
    constexpr int Idle = 1100;
    // Both ends live in this process, with room for the server's own descriptors.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = 2 * Idle + 512;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        GTEST_SKIP() << "the descriptor limit of this process cannot be raised to " << needed;
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = needed;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    // No bound on connections: every one of them must be watched.
    Setting perAddress("MW_MAX_CONNECTIONS_PER_ADDRESS", "0");
    Setting total("MW_MAX_CONNECTIONS", "0");
    Server server;
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 1; i <= Idle; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port));
        ASSERT_TRUE(idle.back()->Connected());
        // A few at a time, as the listen backlog takes them.
        if (i % 4 == 0 || i == Idle) {
            ASSERT_TRUE(WaitUntil([&] { return server.channel.Clients().GetCount() == i; }, 30000)) << i;
        }
    }
    EXPECT_TRUE(served(server.port, "127.0.0.2"));
    // The last idle connection is watched as well.
    idle.back()->Send(Call("Echo", 1, "last"));
    const std::optional<std::string> reply = idle.back()->ReadFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(loopback::SplitCall(*reply).body, "last");
}

TEST(ConnectionBounds, ConnectionsPastTheBoundsAreClosedAtAcceptAndOthersAreServed)
{
    // The settings as the programs take them; no refused connection is kept to be told why.
    Setting perAddress("MW_MAX_CONNECTIONS_PER_ADDRESS", "3");
    Setting total("MW_MAX_CONNECTIONS", "5");
    Setting refused("MW_MAX_REFUSED_CONNECTIONS", "0");
    Server server;
    std::vector<std::unique_ptr<RawClient>> first;
    for (int i = 0; i < 3; ++i) first.push_back(std::make_unique<RawClient>(server.port, "127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] { return server.channel.Clients().GetCount() == 3; }));

    RawClient fourth(server.port, "127.0.0.1");  // past the bound of its address
    EXPECT_TRUE(fourth.PeerClosed());
    RawClient other(server.port, "127.0.0.2");  // another computer is let in
    other.Send(Call("Echo", 1, "other"));
    ASSERT_TRUE(other.ReadFrame());
    RawClient fifth(server.port, "127.0.0.2");
    ASSERT_TRUE(WaitUntil([&] { return server.channel.Clients().GetCount() == 5; }));
    RawClient sixth(server.port, "127.0.0.2");  // past the bound in all
    EXPECT_TRUE(sixth.PeerClosed());
    EXPECT_EQ(server.channel.Clients().GetCount(), 5);

    // A place given back is taken again.
    first.front()->Close();
    ASSERT_TRUE(WaitUntil([&] { return server.channel.Clients().GetCount() == 4; }));
    EXPECT_TRUE(served(server.port, "127.0.0.1"));
}

TEST(QueuedWork, ExpandedFramesPastTheQueuedBytesWaitInTheNetworkNotInMemory)
{
#if defined(__SANITIZE_THREAD__)
    // Past the per-connection bound still, at a size the thread sanitizer expands in time; it
    // checks the held calls only.
    constexpr size_t Expanded = 80u << 20;
#else
    constexpr size_t Expanded = 256u << 20;
#endif
    constexpr int Frames = 4;
    Server server;
    // Calls that expand to the frame ceiling: a call header, then zeros.
    std::vector<std::string> frames;
    for (int pin = 0; pin < Frames; ++pin) {
        const std::string head = BuildCallHead("Hold", pin, 0);
        std::string message = head;
        message.resize(Expanded - 64, '\0');
        TCompress packed(message.data(), static_cast<int32_t>(message.size()));
        frames.push_back(Frame(std::string(packed.Buffer(), static_cast<size_t>(packed.Length())), true));
    }
    loopback::ResetPeakMemory();
    const long before = StatusValue("VmHWM");
    ASSERT_GT(before, 0);

    RawClient client(server.port);
    client.SetReceiveTimeout(loopback::LongWaitMs / 1000);  // each reply waits for a large expansion
    for (const std::string& frame : frames) client.Send(frame);
    ASSERT_TRUE(WaitUntil([&] { return server.held >= 1; }, loopback::LongWaitMs));
    // The first call holds its bytes; the others would each hold as much again, counted as they
    // arrive. The select loop has come to them once it has read two calls of another client.
    RawClient other(server.port);
    for (int32_t pin = 1; pin <= 2; ++pin) {
        other.Send(Call("Echo", pin, "pass"));
        ASSERT_TRUE(other.ReadFrame());
    }
    EXPECT_LT(server.channel.QueuedBytes(), 2 * Expanded);
    EXPECT_EQ(server.held, 1);
    server.released = true;
    for (int i = 0; i < Frames; ++i) {
        const std::optional<std::string> reply = client.ReadFrame();
        ASSERT_TRUE(reply) << "reply " << i;
        EXPECT_EQ(loopback::SplitCall(*reply).body, std::to_string(Expanded - 64 - BuildCallHead("Hold", i, 0).size()));
    }
    const long grewMiB = (StatusValue("VmHWM") - before) / 1024;
    // One expanded call at a time, never copied again: well under two of them (the
    // address sanitizer keeps freed blocks a while before it gives them back; the thread
    // sanitizer's shadow of every byte touched counts as resident, so there only the held
    // calls tell).
#if defined(__SANITIZE_THREAD__)
    std::printf("peak grew by %ld MiB\n", grewMiB);
#else
#if defined(__SANITIZE_ADDRESS__)
    constexpr long MostMiB = 800;
#else
    constexpr long MostMiB = 480;
#endif
    EXPECT_LT(grewMiB, MostMiB) << "peak grew by " << grewMiB << " MiB";
#endif
}

TEST(RunningPlaces, OneConnectionsWaitingCallsLeaveAnotherConnectionServed)
{
    Server server;
    server.adapter.SetMaxRunningCalls(4);
    loopback::Client busy(server.port);
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 41; ++i)
        callers.emplace_back([&] {
            if (busy.proxy.Invoke("Hold", "x", 60000) == "1") ++answered;
        });
    ASSERT_TRUE(WaitUntil([&] { return server.held >= 1; }));
    loopback::Client other(server.port);
    EXPECT_EQ(loopback::ReplyOrError(other.proxy, "Echo", "served", 20000), "served");
    EXPECT_LE(server.held, 2);  // half of the places at most
    server.released = true;
    for (auto& c : callers) c.join();
    EXPECT_EQ(answered, 41);
}

TEST(RunningPlaces, ImmediateCallsOfOneConnectionRunOneAtATimeWithoutAThreadEach)
{
    constexpr int Commits = 300;
    Server server;
    const long threadsBefore = StatusValue("Threads");
    RawClient client(server.port);
    std::string burst;
    for (int pin = 0; pin < Commits; ++pin) burst += Call("Commit", pin);
    // Behind them on the same connection: its reply means every commit has been handed on.
    burst += Call("Echo", Commits, "after");
    client.Send(burst);
    const std::optional<std::string> echo = client.ReadFrame();
    ASSERT_TRUE(echo);
    EXPECT_EQ(loopback::SplitCall(*echo).body, "after");
    // The first commit's worker may still be on its way into the handler.
    ASSERT_TRUE(WaitUntil([&] { return server.held >= 1; }));
    EXPECT_EQ(server.held, 1);
    EXPECT_LE(StatusValue("Threads") - threadsBefore, 8);
    server.released = true;
    for (int pin = 0; pin < Commits; ++pin) {
        const std::optional<std::string> reply = client.ReadFrame();
        ASSERT_TRUE(reply) << "commit " << pin;
        const loopback::Reply r = loopback::SplitCall(*reply);
        EXPECT_EQ(r.header.pin, pin);  // in the order they came
        EXPECT_EQ(r.body, "committed");
    }
}

TEST(RunningPlaces, AnImmediateCallIsNotHeldBehindAnotherOfItsConnectionThatItFrees)
{
    // One connection ends two transactions; the first end waits until the second has run.
    Server server;
    std::atomic<bool> secondRan{false};
    server.adapter.RegisterMethod(
        "End",
        [&](const std::string&, const std::string& body, std::string& out) {
            if (body == "second") secondRan = true;
            else WaitUntil([&] { return secondRan.load(); }, 20000);
            out = secondRan ? "ended" : "stuck";
        },
        TCallPriority::Immediate);
    RawClient client(server.port);
    client.Send(Call("End", 1, "first") + Call("End", 2, "second"));
    for (int i = 0; i < 2; ++i) {
        const std::optional<std::string> reply = client.ReadFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(loopback::SplitCall(*reply).body, "ended");
    }
}

TEST(QueuedWork, CallsOfClosedConnectionsStayCountedUntilTheyEndSoComingBackGainsNothing)
{
    Setting total("MW_MAX_QUEUED_BYTES", "262144");                       // 256 KiB
    Setting perConnection("MW_MAX_QUEUED_BYTES_PER_CONNECTION", "65536");  // 64 KiB
    constexpr int Peers = 16, CallsEach = 4;
    constexpr size_t CallBytes = 15 * 1024;
    Server server;
    // Every call taken starts at once, so the calls held tell what was taken.
    server.adapter.SetMaxRunningCalls(Peers * CallsEach);
    server.adapter.SetMaxCallsPerConnection(0);
    // Each peer fills its own bound with calls that wait, and closes: all its calls still run.
    for (int p = 0; p < Peers; ++p) {
        RawClient peer(server.port);
        std::string burst;
        for (int pin = 0; pin < CallsEach; ++pin) burst += Call("Hold", pin, std::string(CallBytes, 'c'));
        peer.Send(burst);
    }
    // Before, each close gave its calls' bytes back, and the next peer's calls were taken.
    WaitUntil([&] { return server.held == Peers * CallsEach; }, 3000);
    const int held = server.held;
    // At most the global bound, and one per-connection bound more for peers that hold nothing.
    EXPECT_LE(held, static_cast<int>((262144 + 65536) / CallBytes) + 1);
    EXPECT_GE(server.channel.QueuedBytes(), static_cast<size_t>(held) * CallBytes);

    // As they end, what they held is given back, and calls that waited unread are taken.
    server.released = true;
    EXPECT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() == 0; }, 30000));
    EXPECT_GT(server.held, held);
}

TEST(QueuedWork, AClosedConnectionCountsAgainstItsAddressUntilItsCallsHaveRun)
{
    Server server;
    server.channel.SetMaxConnectionsPerAddress(2);
    // One that closes after its reply has come leaves nothing behind.
    {
        RawClient done(server.port);
        done.Send(Call("Echo", 1, "done"));
        ASSERT_TRUE(done.ReadFrame());
    }
    ASSERT_TRUE(WaitUntil([&] { return server.closed == 1; }));
    // One whose last call went out just before it closed: that call still runs.
    {
        RawClient gone(server.port);
        gone.Send(Call("Hold", 1, "gone"));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.held == 1 && server.closed == 2; }));
    // Until it has ended, the closed connection counts: one more from its address, not two.
    RawClient open(server.port);
    open.Send(Call("Echo", 2, "open"));
    const std::optional<std::string> reply = open.ReadFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(loopback::SplitCall(*reply).body, "open");
    EXPECT_FALSE(served(server.port, "127.0.0.1"));
    EXPECT_TRUE(served(server.port, "127.0.0.2"));
    server.released = true;
    EXPECT_TRUE(WaitUntil([&] { return served(server.port, "127.0.0.1"); }));
}

// Every call a peer sent before it went runs, however it went (a close with replies unread, a
// reset, a half close), also when its calls were still waiting unread for its bound and when
// replies to it fail meanwhile. Only its reply is skipped.
TEST(QueuedWork, EveryCallAPeerSentBeforeItWentRuns)
{
    Setting perConnection("MW_MAX_QUEUED_BYTES_PER_CONNECTION", "16384");  // 16 KiB
    // A few taken at a time; the rest wait in the server's receive buffer, which holds them all.
    constexpr int Calls = 16;
    constexpr size_t CallBytes = 4 * 1024;
    enum class End { Close, Reset, HalfClose };
    const struct {
        End end;
        bool held;  // the calls wait until released: the peer goes while most are unread
        const char* name;
    } cases[] = {
        {End::Close, false, "close"},           {End::Reset, false, "reset"},
        {End::HalfClose, false, "half close"},  {End::Close, true, "close, calls held"},
        {End::Reset, true, "reset, calls held"}, {End::HalfClose, true, "half close, calls held"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        std::string burst;
        for (int pin = 0; pin < Calls; ++pin) {
            // "Rows" answers at once (a reply the gone peer refuses), "Hold" when released.
            if (c.held)
                burst += Call("Hold", pin, std::string(CallBytes, 'c'));
            else
                burst += Call("Rows", pin, "20" + std::string(CallBytes, ' '));
        }
        RawClient peer(server.port);
        ASSERT_TRUE(peer.Connected());
        peer.Send(burst);
        if (c.held) {
            ASSERT_TRUE(WaitUntil([&] { return server.held >= 1; }));
        }
        // Its last write has left it (what a peer had not sent when it closed did not arrive).
        ASSERT_TRUE(WaitUntil([&] {
            int unsent = -1;
            return ::ioctl(peer.Handle(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
        }));
        switch (c.end) {
        case End::Close:
            peer.Close();
            break;
        case End::Reset: {
            const linger reset{1, 0};
            ::setsockopt(peer.Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            peer.Close();
            break;
        }
        case End::HalfClose:
            ::shutdown(peer.Handle(), SHUT_WR);
            break;
        }
        if (c.held) {
            // The server sees the peer go while the calls it took still wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            server.released = true;
        }
        EXPECT_TRUE(WaitUntil([&] { return server.held + server.rowsAnswered == Calls; }, 30000))
            << server.held + server.rowsAnswered << " of " << Calls << " ran";
        if (c.end == End::HalfClose) peer.Close();
        EXPECT_TRUE(WaitUntil([&] { return server.closed == 1; }));
        EXPECT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() == 0; }));
    }
}

// Empty frames are calls too: each counts its bookkeeping against its connection's bound, so a
// peer sending them while its calls cannot start holds at most that bound, its further frames
// wait in the network, and another client is served meanwhile. Once they may run, every one
// is answered.
TEST(QueuedWork, EmptyFramesCountTheirBookkeepingSoAFloodOfThemWaitsInTheNetwork)
{
    constexpr size_t Bound = 64 * 1024;
    constexpr int Frames = 20000;
    Setting perConnection("MW_MAX_QUEUED_BYTES_PER_CONNECTION", std::to_string(Bound).c_str());
    Server server;
    server.channel.SetMaxConnections(0);
    server.adapter.SetMaxCallsPerConnection(1);  // the flooder's calls wait behind its first
    RawClient flooder(server.port);
    flooder.SetReceiveTimeout(60);
    flooder.Send(Call("Hold", 0, "first"));
    ASSERT_TRUE(WaitUntil([&] { return server.held == 1; }));
    std::string empties;
    for (int i = 0; i < Frames; ++i) empties += Frame("");
    std::thread sender([&] { flooder.Send(empties); });

    // Before, they counted nothing and every one was taken into memory.
    EXPECT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() >= Bound - CallBookkeeping; }, 30000))
        << server.channel.QueuedBytes() << " bytes queued";
    EXPECT_LE(server.channel.QueuedBytes(), Bound + CallBookkeeping + 64);
    EXPECT_TRUE(served(server.port, "127.0.0.1"));

    server.released = true;
    int replies = 0;
    for (; replies < Frames + 1; ++replies)
        if (!flooder.ReadFrame()) break;
    sender.join();
    EXPECT_EQ(replies, Frames + 1);
    EXPECT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() == 0; }));
}

// A peer that ends its sending side after its calls (a half close) still reads: every call
// is answered, those still running when it ended included, and then the server ends the
// connection.
TEST(QueuedWork, APeerThatHalfClosesGetsEveryReplyAndThenItsEnd)
{
    constexpr int Calls = 64;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "calls still running at the half close" : "calls answered at once");
        Server server;
        std::string burst;
        for (int pin = 0; pin < Calls; ++pin)
            burst += pin == 0 && held ? Call("Hold", pin, "held") : Call("Echo", pin, std::to_string(pin));
        RawClient peer(server.port);
        peer.SetReceiveTimeout(60);
        peer.Send(burst);
        if (held) {
            ASSERT_TRUE(WaitUntil([&] { return server.held == 1; }));
        }
        ::shutdown(peer.Handle(), SHUT_WR);
        if (held) {
            // The server sees the half close while the held call still runs.
            ASSERT_TRUE(WaitUntil([&] {
                std::lock_guard guard(server.channel.CriticalSection());
                TCustomTcpSocket* connection = server.channel.Clients().GetItem(0);
                return connection && connection->InputEnded();
            }));
            server.released = true;
        }
        std::set<int32_t> pins;
        for (int i = 0; i < Calls; ++i) {
            const std::optional<std::string> reply = peer.ReadFrame();
            ASSERT_TRUE(reply) << "reply " << i;
            const loopback::Reply r = loopback::SplitCall(*reply);
            EXPECT_EQ(r.body, r.header.pin == 0 && held ? "4" : std::to_string(r.header.pin));
            pins.insert(r.header.pin);
        }
        EXPECT_EQ(pins.size(), static_cast<size_t>(Calls));
        // Then its end (the eight bytes sent to tell a peer that closed are skipped as a client
        // skips them).
        EXPECT_FALSE(peer.ReadFrame());
        EXPECT_TRUE(WaitUntil([&] { return server.closed == 1; }));
        EXPECT_TRUE(WaitUntil([&] { return server.channel.QueuedBytes() == 0; }));
    }
}
