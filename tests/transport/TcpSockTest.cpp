#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "transport/TcpSock.h"

using loopback::RawClient;
using loopback::WaitUntil;

namespace {

// A listening socket whose events are journaled.
struct Server {
    TTcpServerSocket socket;
    std::mutex mutex;
    std::vector<std::string> events;
    std::set<TCustomTcpSocket*> accepted;
    std::atomic<int> closes{0}, errors{0};
    std::string received;
    int port = loopback::FreePort();
    bool inListAtAccept = false;

    Server()
    {
        socket.SetHooks(
            [this](TCustomTcpSocket*) { log("listen"); },
            [this](TCustomTcpSocket* s) {
                bool listed = false;
                {
                    // Already in the client list when announced.
                    std::lock_guard guard(socket.CriticalSection());
                    for (int i = 0; i < socket.ClientCount(); ++i)
                        if (socket.Client(i) == s) listed = true;
                }
                std::lock_guard guard(mutex);
                inListAtAccept = listed;
                accepted.insert(s);
                events.push_back("accept");
            },
            [this](TCustomTcpSocket* s, char* d, int n) {
                std::lock_guard guard(mutex);
                received.append(d, static_cast<size_t>(n));
                s->Send(d, n, 0);  // echo
            },
            [this](TCustomTcpSocket*, int&) {
                ++errors;
                log("error");
            },
            [this](TCustomTcpSocket* s) {
                std::lock_guard guard(mutex);
                accepted.erase(s);
                events.push_back("close");
                ++closes;
            });
        EXPECT_EQ(socket.Bind(nullptr, port), 0);
        EXPECT_EQ(socket.Listen(8), 0);
    }
    ~Server()
    {
        // The hooks use the members below: end the loop while they are alive.
        socket.Close();
        socket.WaitLoopEnded();
    }
    void log(const char* e)
    {
        std::lock_guard guard(mutex);
        events.push_back(e);
    }
    int clients()
    {
        std::lock_guard guard(socket.CriticalSection());
        return socket.ClientCount();
    }
};

}  // namespace

TEST(TcpSock, BindTwiceFailsWith183UntilClosed)
{
    TTcpServerSocket s;
    const int port = loopback::FreePort();
    ASSERT_EQ(s.Bind(nullptr, port), 0);
    EXPECT_EQ(s.Bind(nullptr, port), -1);
    EXPECT_EQ(win::WSAGetLastError(), 183);
    EXPECT_EQ(s.Bind(nullptr, -1), -1);
    ASSERT_EQ(s.Listen(8), 0);
    EXPECT_EQ(s.Listen(8), -1);
    EXPECT_EQ(win::WSAGetLastError(), 183);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.Close(), -1);
    EXPECT_EQ(s.Bind(nullptr, port), 0);
    EXPECT_EQ(s.Listen(8), 0);
}

TEST(TcpSock, LocalAddressesOutOfRangeAreNull)
{
    TCustomTcpSocket s;
    EXPECT_FALSE(s.GetLocalAddr(-1).has_value());
    EXPECT_FALSE(s.GetLocalAddr(s.GetLocalAddrCount()).has_value());
    ASSERT_GT(s.GetLocalAddrCount(), 0);
    EXPECT_TRUE(s.GetLocalAddr(0).has_value());
    EXPECT_FALSE(s.GetHostName().empty());
}

TEST(TcpSock, ConnectByNameEchoesAndPeerCloseIsACloseEventAlone)
{
    Server server;
    std::atomic<int> clientCloses{0};
    std::string echoed;
    std::mutex m;
    {
        TTcpClientSocket client;
        client.SetHooks({},
                        [&](TCustomTcpSocket*, char* d, int n) {
                            std::lock_guard guard(m);
                            echoed.append(d, static_cast<size_t>(n));
                        },
                        {}, [&](TCustomTcpSocket*) { ++clientCloses; });
        ASSERT_EQ(client.Connect("localhost", server.port), 0);
        EXPECT_EQ(client.Connect("localhost", server.port), -1);
        EXPECT_EQ(win::WSAGetLastError(), 183);
        EXPECT_EQ(client.GetRemotePort(), server.port);
        EXPECT_EQ(client.GetRemoteAddress().value_or(""), "127.0.0.1");
        client.Send("ping", 4, 0);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard guard(m);
            return echoed == "ping";
        }));
        EXPECT_TRUE(server.inListAtAccept);
        // The server closes the connection: the client sees its close event alone.
        {
            std::lock_guard guard(server.socket.CriticalSection());
            server.socket.Client(0)->Close();
        }
        ASSERT_TRUE(WaitUntil([&] { return clientCloses == 1; }));
        EXPECT_FALSE(client.IsOpen());
    }
    ASSERT_TRUE(WaitUntil([&] { return server.closes == 1; }));
    EXPECT_EQ(server.errors, 0);
    EXPECT_EQ(server.clients(), 0);
}

TEST(TcpSock, ConnectionClosedFromAnotherThreadIsDroppedByTheLoopWhileOthersGoOn)
{
    Server server;
    RawClient a(server.port), b(server.port), c(server.port);
    ASSERT_TRUE(WaitUntil([&] { return server.clients() == 3; }));
    {
        // Close the middle connection from this thread while the loop waits in select.
        std::lock_guard guard(server.socket.CriticalSection());
        server.socket.Client(1)->Close();
    }
    ASSERT_TRUE(WaitUntil([&] { return server.closes == 1; }));
    EXPECT_EQ(server.clients(), 2);
    EXPECT_TRUE(b.PeerClosed());
    a.Send("still here");
    EXPECT_EQ(a.Read(10).value_or(""), "still here");
    c.Send("me too");
    EXPECT_EQ(c.Read(6).value_or(""), "me too");
    EXPECT_EQ(server.errors, 0);
}

TEST(TcpSock, PeerThatClosesRaisesCloseWithoutError)
{
    Server server;
    {
        RawClient a(server.port);
        ASSERT_TRUE(WaitUntil([&] { return server.clients() == 1; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.closes == 1; }));
    EXPECT_EQ(server.errors, 0);
    EXPECT_EQ(server.clients(), 0);
}

TEST(TcpSock, ClosingTheListenerDropsEveryConnectionAndItCanListenAgain)
{
    Server server;
    RawClient a(server.port), b(server.port);
    ASSERT_TRUE(WaitUntil([&] { return server.clients() == 2; }));
    server.socket.Close();
    server.socket.WaitLoopEnded();
    EXPECT_EQ(server.closes, 2);
    EXPECT_EQ(server.clients(), 0);
    EXPECT_EQ(server.errors, 0);

    ASSERT_EQ(server.socket.Bind(nullptr, server.port), 0);
    ASSERT_EQ(server.socket.Listen(8), 0);
    RawClient again(server.port);
    again.Send("x");
    EXPECT_EQ(again.Read(1).value_or(""), "x");
}

TEST(TcpSock, ConnectFailuresReportTheWinsockCode)
{
    TTcpClientSocket client;
    EXPECT_EQ(client.Connect("127.0.0.1", loopback::FreePort()), -1);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNREFUSED);
    EXPECT_EQ(client.Connect("no-such-host.invalid", 80), -1);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAHOST_NOT_FOUND);
    EXPECT_FALSE(client.IsOpen());
}

TEST(TcpSock, AcceptBacksOffWhileDescriptorsRunOutAndServesAgainAfterwards)
{
    Server server;
    // The undefined-behaviour checker checks a call on a record's shared count by opening a pipe
    // the first time it meets the pair of types, which it cannot do once descriptors have run out,
    // and then reports the count as no object. A served connection's record is copied here while
    // descriptors remain, so the checker has met the pair before the loop lets go of any record
    // (the first one's only once its socket is deleted, which may come after the limit is set).
    std::shared_ptr<TConnectionRecord> met;
    {
        RawClient first(server.port);
        first.Send("warm");
        ASSERT_EQ(first.Read(4).value_or(""), "warm");
        std::lock_guard guard(server.mutex);
        ASSERT_EQ(server.accepted.size(), 1u);
        met = (*server.accepted.begin())->Record;
    }
    // Client sockets made while descriptors remain; then none is left for the server to
    // accept their connections with.
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) fds.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    int open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(open - 1);  // the listing's own descriptor is closed again
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd : fds) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    const bool reported = WaitUntil([&] { return server.errors > 0; });
    for (int fd : fds) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_TRUE(reported);

    // The listener went on: a new connection is served once descriptors are free.
    RawClient again(server.port);
    again.Send("back");
    EXPECT_EQ(again.Read(4).value_or(""), "back");
}

TEST(TcpSock, AListenThatFailsLeavesTheSocketFreeToBindAgain)
{
    const int port = loopback::FreePort();
    TTcpServerSocket s;
    ASSERT_EQ(s.Bind(nullptr, port), 0);
    // Another socket takes the port's listening place between our bind and our listen.
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    EXPECT_EQ(s.Listen(8), -1);
    s.Close();
    ::close(other);
    EXPECT_EQ(s.Bind(nullptr, port), 0);
    EXPECT_EQ(s.Listen(8), 0);
}

TEST(TcpSock, AnEndedListenerGivesItsPortBack)
{
    const int port = loopback::FreePort();
    TTcpServerSocket s;
    ASSERT_EQ(s.Bind(nullptr, port), 0);
    ASSERT_EQ(s.Listen(8), 0);
    s.Close();
    s.WaitLoopEnded();
    // A socket without SO_REUSEADDR can bind only a port that no socket holds any more.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ::close(probe);
}

TEST(TcpSock, TheClientListChangedFromAnotherThreadWhileTheLoopServes)
{
    Server server;
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<RawClient>(server.port));
    ASSERT_TRUE(WaitUntil([&] { return server.clients() == 4; }));
    TCustomTcpSocket* moved = nullptr;
    {
        std::lock_guard guard(server.socket.CriticalSection());
        moved = server.socket.Client(0);
    }
    // The list changes under the loop's feet while every peer's bytes go to and fro.
    std::atomic<bool> done{false};
    std::thread changer([&] {
        while (!done) {
            // Under the lock, as a caller holding on to the pointer does.
            std::lock_guard guard(server.socket.CriticalSection());
            server.socket.RemoveClient(moved);
            server.socket.AddClient(moved);
        }
    });
    for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < peers.size(); ++i) {
            const std::string text = "r" + std::to_string(round) + "p" + std::to_string(i);
            peers[i]->Send(text);
            ASSERT_EQ(peers[i]->Read(text.size()).value_or(""), text);
        }
    }
    done = true;
    changer.join();
    EXPECT_EQ(server.clients(), 4);
    EXPECT_EQ(server.errors, 0);
}
