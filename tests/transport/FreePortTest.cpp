// The tests' free loopback ports: never one the system may hand to another program by itself,
// never one another test holds, and one a server can listen on.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/FreePort.h"
#include "tests/transport/Loopback.h"

namespace {

TEST(FreePort, NoPortTheSystemHandsOutAndNoneHeldTwice)
{
    const int start = testsupport::EphemeralPortsStart();
    std::set<int> ports;
    for (int i = 0; i < 20; ++i) {
        const int port = loopback::FreePort();
        EXPECT_GE(port, testsupport::kLowestTestPort);
        EXPECT_LT(port, start) << "the system may give this port to an outgoing connection";
        EXPECT_TRUE(ports.insert(port).second) << port;
        // Claimed: no other claim, in this process or another, gets it.
        EXPECT_FALSE(testsupport::ClaimPort(port)) << port;
    }

    // A port another program listens on is not claimed.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(probe, 1);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_FALSE(testsupport::ClaimPort(ntohs(address.sin_port)));
    ::close(probe);
}

TEST(FreePort, AServerListensOnIt)
{
    const int port = loopback::FreePort();
    TServerChannel server;
    server.SetPort(port);
    server.SetActive(true);
    EXPECT_TRUE(loopback::Listening(port));
}

}  // namespace
