// Running places taken in turns over real sockets: every connection with a waiting call gets a
// place in its turn, however many calls others have queued. 127.0.0.2 and 127.0.0.3 stand for
// other computers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"

using loopback::Call;
using loopback::RawClient;
using loopback::WaitUntil;

namespace {

// "Slow" notes its body as it starts and waits until the calls are let go; "Note" notes its
// body and answers; "Mark" never waits for a place, so its reply tells that every call sent
// before it on its connection has reached the pool. Once let go, the first PeersBeforeClient
// "peer" calls to start also wait until the "client" call has started: a call's start is noted
// only once its worker runs, and peers' calls ending at once on another place could otherwise
// be noted ahead of a client whose place was taken first.
// What the calls note, in a base of its own that outlives the test server's part: that part's
// end waits for the calls still running, which read it.
class StartsLog {
public:
    std::vector<std::string> Starts()
    {
        std::lock_guard guard(lock_);
        return starts_;
    }
    std::atomic<size_t> PeersBeforeClient{0};

protected:
    size_t started(const std::string& body)
    {
        std::lock_guard guard(lock_);
        return static_cast<size_t>(std::count(starts_.begin(), starts_.end(), body));
    }
    void note(const std::string& body)
    {
        std::lock_guard guard(lock_);
        starts_.push_back(body);
    }

private:
    std::mutex lock_;
    std::vector<std::string> starts_;
};

class Server : public StartsLog, public loopback::TestServer {
public:
    Server()
    {
        adapter.RegisterMethod("Slow", [this](const std::string&, const std::string& body, std::string& out) {
            note(body);
            WaitUntil([this] { return released.load(); }, 60000);
            if (body == "peer")
                WaitUntil([this] { return started("client") > 0 || started("peer") > PeersBeforeClient; }, 60000);
            out = body;
        });
        adapter.RegisterMethod("Note", [this](const std::string&, const std::string& body, std::string& out) {
            note(body);
            out = body;
        });
        adapter.RegisterMethod(
            "Mark", [](const std::string&, const std::string&, std::string& out) { out = "marked"; },
            TCallPriority::Immediate);
    }
    // Let go, so that the calls still waiting end as the server's part ends.
    ~Server() { released = true; }
};

constexpr int MarkPin = 9999;

// Sends the calls and then a mark; true once the mark is answered (nothing else can be).
bool sendMarked(RawClient& client, const std::string& calls)
{
    client.Send(calls + Call("Mark", MarkPin));
    const std::optional<std::string> reply = client.ReadFrame();
    return reply && loopback::SplitCall(*reply).header.pin == MarkPin;
}

}  // namespace

// With the one place held, and a place past it held by another computer, peers from one
// address queue slow calls on several connections; then a client asks once. From the peers'
// own address, when the place frees, the client's call starts before the peers' calls queued
// ahead of it, but for those whose turn comes first: at most one a connection. From another
// address, where nothing runs, it starts at once, before any of them. A peer that made a quick
// call before its slow ones gains nothing by it.
TEST(Turns, AClientThatAsksLaterWaitsForItsTurnNotForTheCallsQueuedBeforeIt)
{
    struct TCase {
        const char* name;
        bool primed;        // each peer's first call was a quick one, answered
        const char* from;   // the client's address
        size_t mostBefore;  // peers' queued calls that may start before the client's
    };
    constexpr int Peers = 4, CallsEach = 4;
    const TCase cases[] = {
        {"another address", false, "127.0.0.2", 0},
        {"the peers' address", false, "127.0.0.1", Peers},
        {"peers that made a quick call first", true, "127.0.0.2", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.adapter.SetMaxRunningCalls(1);
        std::vector<std::unique_ptr<RawClient>> peers;
        for (int p = 0; p < Peers; ++p) {
            peers.push_back(std::make_unique<RawClient>(server.port, "127.0.0.1"));
            ASSERT_TRUE(peers.back()->Connected());
            if (c.primed) {
                peers.back()->Send(Call("Note", 1, "quick"));
                ASSERT_TRUE(peers.back()->ReadFrame());
            }
        }
        const size_t primes = server.Starts().size();
        RawClient holder(server.port, "127.0.0.1");
        holder.Send(Call("Slow", 1, "holder"));
        ASSERT_TRUE(WaitUntil([&] { return server.Starts().size() == primes + 1; }));
        RawClient reserveHolder(server.port, "127.0.0.4");
        reserveHolder.Send(Call("Slow", 1, "reserve"));
        ASSERT_TRUE(WaitUntil([&] { return server.Starts().size() == primes + 2; }));
        for (int p = 0; p < Peers; ++p) {
            std::string calls;
            for (int i = 0; i < CallsEach; ++i) calls += Call("Slow", 10 + i, "peer");
            ASSERT_TRUE(sendMarked(*peers[static_cast<size_t>(p)], calls));
        }
        RawClient client(server.port, c.from);
        ASSERT_TRUE(client.Connected());
        if (c.mostBefore == 0) {
            // Answered while every place within the bound is still held.
            client.Send(Call("Note", 1, "client"));
            const std::optional<std::string> reply = client.ReadFrame();
            ASSERT_TRUE(reply);
            EXPECT_EQ(loopback::SplitCall(*reply).body, "client");
        } else {
            ASSERT_TRUE(sendMarked(client, Call("Note", 1, "client")));
        }
        server.released = true;
        ASSERT_TRUE(WaitUntil([&] { return server.Starts().size() == primes + 2 + Peers * CallsEach + 1; }, 30000));
        const std::vector<std::string> starts = server.Starts();
        const auto at = std::find(starts.begin() + static_cast<std::ptrdiff_t>(primes + 2), starts.end(), "client");
        ASSERT_NE(at, starts.end());
        const auto before = static_cast<size_t>(at - (starts.begin() + static_cast<std::ptrdiff_t>(primes + 2)));
        EXPECT_LE(before, c.mostBefore);
    }
}

// The honest neighbour: calls of one connection without a token still run side by side, two at
// least, however small the bound.
TEST(Turns, CallsOfOneConnectionStillRunSideBySide)
{
    Server server;
    server.adapter.SetMaxRunningCalls(2);
    RawClient client(server.port);
    client.Send(Call("Slow", 1, "a") + Call("Slow", 2, "b") + Call("Slow", 3, "c"));
    EXPECT_TRUE(WaitUntil([&] { return server.Starts().size() == 2; }));
    server.released = true;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.ReadFrame()) << i;
    EXPECT_EQ(server.Starts().size(), 3u);
}

// While one address's long calls hold every place, a call from another computer starts at once,
// past the bound, as does the call of every further computer with nothing running; a second
// call of such an address waits for a place like the rest. The peers' own calls keep their
// share and all run.
TEST(Turns, AnotherComputerStartsAtOnceWhileOneAddressHoldsEveryPlace)
{
    constexpr int Bound = 4, Peers = 3, CallsEach = 3;
    Server server;
    server.adapter.SetMaxRunningCalls(Bound);  // a share of two
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int p = 0; p < Peers; ++p) {
        peers.push_back(std::make_unique<RawClient>(server.port, "127.0.0.1"));
        std::string calls;
        for (int i = 0; i < CallsEach; ++i) calls += Call("Slow", 10 + i, "peer");
        ASSERT_TRUE(sendMarked(*peers.back(), calls));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Starts().size() == Bound; }));

    RawClient newcomer(server.port, "127.0.0.2");
    newcomer.Send(Call("Slow", 1, "newcomer"));
    ASSERT_TRUE(WaitUntil([&] { return server.Starts().size() == Bound + 1; }));
    EXPECT_EQ(server.Starts().back(), "newcomer");

    RawClient second(server.port, "127.0.0.2");
    ASSERT_TRUE(sendMarked(second, Call("Slow", 1, "second")));
    EXPECT_EQ(server.Starts().size(), static_cast<size_t>(Bound + 1));
    RawClient third(server.port, "127.0.0.3");
    third.Send(Call("Slow", 1, "third"));
    ASSERT_TRUE(WaitUntil([&] { return server.Starts().size() == Bound + 2; }));
    const std::vector<std::string> started = server.Starts();
    EXPECT_EQ(started.back(), "third");
    EXPECT_EQ(std::count(started.begin(), started.end(), "second"), 0);

    server.released = true;
    for (auto& peer : peers)
        for (int i = 0; i < CallsEach; ++i) EXPECT_TRUE(peer->ReadFrame()) << i;
    for (RawClient* client : {&newcomer, &second, &third}) EXPECT_TRUE(client->ReadFrame());
    const std::vector<std::string> starts = server.Starts();
    EXPECT_EQ(std::count(starts.begin(), starts.end(), "peer"), Peers * CallsEach);
    EXPECT_EQ(starts.size(), static_cast<size_t>(Peers * CallsEach + 3));
}

// The select loop reads one frame of a connection a pass: a peer that sends a flood of frames
// at once holds up another's by no more than its turn, not until the whole flood has been read;
// a frame larger than a pass reads, and frames sent back to back, still arrive whole and in order.
TEST(Turns, APeersFloodOfFramesIsReadInTurnsWithTheOthers)
{
    constexpr int Frames = 20000;
    const std::string large(300000, 'l');  // many receive blocks
    TServerChannel channel;
    const int port = loopback::FreePort();
    channel.SetPort(port);
    std::mutex lock;
    std::vector<std::pair<TCustomTcpSocket*, std::string>> arrived;  // in the order the loop read them
    channel.OnMessageArrival = [&](TCustomTcpSocket* socket, std::string& message, bool) {
        {
            std::lock_guard guard(lock);
            arrived.emplace_back(socket, message.size() > 16 ? std::to_string(message.size()) : message);
        }
        // Each call takes the loop a while, as a call does, so the flood lasts.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    };
    channel.SetActive(true);
    auto count = [&] {
        std::lock_guard guard(lock);
        return arrived.size();
    };

    RawClient other(port, "127.0.0.2");
    ASSERT_TRUE(other.Connected());
    RawClient flooder(port);
    std::string flood;
    for (int i = 0; i < Frames; ++i) flood += loopback::Frame("x");
    std::thread sender([&] { flooder.Send(flood); });
    ASSERT_TRUE(WaitUntil([&] { return count() > 0; }));
    other.Send(loopback::Frame("mine"));
    RawClient pipelining(port, "127.0.0.3");
    pipelining.Send(loopback::Frame(large) + loopback::Frame("a") + loopback::Frame("b"));
    ASSERT_TRUE(WaitUntil([&] { return count() == Frames + 4; }, 60000)) << count();
    sender.join();
    channel.SetActive(false);
    std::lock_guard guard(lock);
    TCustomTcpSocket* const flooding = arrived.front().first;
    const auto mine = std::find_if(arrived.begin(), arrived.end(), [&](const auto& a) { return a.second == "mine"; });
    // Before, the whole flood, read in one pass, came first.
    EXPECT_LT(mine - arrived.begin(), Frames / 4);
    std::vector<std::string> others;
    for (const auto& [socket, what] : arrived)
        if (socket != flooding && what != "mine") others.push_back(what);
    EXPECT_EQ(others, (std::vector<std::string>{std::to_string(large.size()), "a", "b"}));
}
