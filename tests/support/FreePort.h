// Loopback ports for the tests' servers (and for addresses where nothing listens), safe while
// many test programs run at once on one computer.
//
// A port that the system hands out by itself (a bind to port 0, the local end of an outgoing
// connection) comes from its ephemeral range; once let go it may be handed to any other
// program before the test's server binds it, and the server then finds it taken. These ports
// lie below that range, where the system hands nothing out by itself, and each is claimed for
// the life of the process by a name in the abstract socket namespace, which every test program
// of this computer respects (whatever folders it sees: a test may mount a /tmp of its own).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace testsupport {

// The lowest port handed out: well clear of the usual services.
inline constexpr int kLowestTestPort = 10000;

// The first port of the system's ephemeral range.
inline int EphemeralPortsStart()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > kLowestTestPort ? low : 32768;
}

// Claims the port for this process when no test program holds it and nothing is bound to it
// on any address (lingering connections included); the claim lasts until the process ends.
// Any thread.
inline bool ClaimPort(int port)
{
    const int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (claim < 0) return false;
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string text = "mwnova-test-port-" + std::to_string(port);
    std::memcpy(name.sun_path + 1, text.data(), text.size());  // sun_path[0] == 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    if (::bind(claim, reinterpret_cast<sockaddr*>(&name), length) != 0) {
        ::close(claim);
        return false;
    }
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (!free) ::close(claim);
    return free;  // the claim stays open while the process lives
}

// A free loopback port claimed for this process (see above). Raises when none is left.
inline int FreePort()
{
    thread_local std::mt19937 random{std::random_device{}()};
    const int end = EphemeralPortsStart();
    const int count = end - kLowestTestPort;
    const int first = static_cast<int>(random() % static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
        const int port = kLowestTestPort + (first + i) % count;
        if (ClaimPort(port)) return port;
    }
    throw std::runtime_error("no free loopback port below the ephemeral range");
}

}  // namespace testsupport
