// Helpers for transport tests on loopback: a free port, a raw client that speaks frames
// byte for byte, and waiting for a condition.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "transport/TcpChannel.h"
#include "transport/Zipobj.h"

namespace loopback {

// A loopback port for a server of the test, or where nothing listens (tests/support/FreePort.h).
inline int FreePort() { return testsupport::FreePort(); }

// Polls cond every millisecond until it holds. The limit only ends a wait for what never comes;
// a loaded machine may take many seconds for what comes at once on an idle one.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 60000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// The guard against a hang of a wait for what comes only after much work (hundreds of MiB
// expanded, tens of MiB sent a piece at a time), which a machine loaded many times over, under a
// sanitizer, may take minutes to do.
inline constexpr int LongWaitMs = 10 * 60 * 1000;

// Whether a channel can connect to the port on this computer now.
inline bool Listening(int port)
{
    TClientChannel probe;
    probe.SetAddress("127.0.0.1");
    probe.SetPort(port);
    try {
        probe.Open();
        probe.Close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Sets a setting of the environment for the components made while it lives.
class Setting {
public:
    Setting(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~Setting() { ::unsetenv(name_); }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    const char* name_;
};

// A number from /proc/self/status ("VmHWM", "VmRSS", "Threads"), in its own unit.
inline long StatusValue(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// Lets the peak resident size (VmHWM) start again from now.
inline void ResetPeakMemory()
{
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
}

inline std::string Frame(std::string_view payload, bool compressed = false)
{
    char header[FrameHeaderSize];
    WriteFrameHeader(header, compressed, static_cast<int32_t>(payload.size()));
    return std::string(header, FrameHeaderSize) + std::string(payload);
}

inline std::string Header(int32_t magic, int32_t flag, int32_t length)
{
    std::string h(8, '\0');
    h[0] = static_cast<char>(magic & 0xFF);
    h[1] = static_cast<char>((magic >> 8) & 0xFF);
    h[2] = static_cast<char>(flag & 0xFF);
    h[3] = static_cast<char>((flag >> 8) & 0xFF);
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((static_cast<uint32_t>(length) >> (8 * i)) & 0xFF);
    return h;
}

// A plain blocking TCP client with a receive time-out.
class RawClient {
public:
    // from: the local address to connect from (another loopback address stands for another
    // computer); null for any. receiveBuffer: the socket's receive buffer (0: the system's), so
    // that a peer that reads little holds up the server's writes soon.
    explicit RawClient(int port, const char* from = nullptr, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    void SetReceiveTimeout(int seconds)
    {
        timeval tv{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void Send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void Close()
    {
        ::close(fd_);
        fd_ = -1;
    }

    // Exactly n bytes, or nullopt on time-out or end of stream.
    std::optional<std::string> Read(size_t n)
    {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) return std::nullopt;
            got += static_cast<size_t>(r);
        }
        return out;
    }

    // The payload of the next frame, expanded when its flag is set. Eight bytes that do not
    // start with the frame's magic are skipped, as a client does.
    std::optional<std::string> ReadFrame(bool* wasCompressed = nullptr)
    {
        auto header = Read(8);
        while (header && (static_cast<unsigned char>((*header)[0]) | static_cast<unsigned char>((*header)[1]) << 8) != FrameMagic)
            header = Read(8);
        if (!header) return std::nullopt;
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= uint32_t(static_cast<unsigned char>((*header)[4 + i])) << (8 * i);
        auto payload = Read(length);
        if (!payload) return std::nullopt;
        const bool compressed = (*header)[2] != 0;
        if (wasCompressed) *wasCompressed = compressed;
        if (!compressed) return payload;
        TDecompress d(payload->data(), static_cast<int32_t>(payload->size()));
        return std::string(d.Buffer(), static_cast<size_t>(d.Length()));
    }

    // What has arrived, up to n bytes, without waiting; empty when nothing.
    std::string ReadSome(size_t n)
    {
        std::string out(n, '\0');
        const ssize_t r = ::recv(fd_, out.data(), n, MSG_DONTWAIT);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return out;
    }
    int Handle() const { return fd_; }

    // The local port, by which the server knows the connection (its remote port).
    int LocalPort() const
    {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0 ? ntohs(a.sin_port) : -1;
    }

    // True when the peer has closed the connection (recv gives 0 or an error).
    bool PeerClosed()
    {
        char c;
        ssize_t r = ::recv(fd_, &c, 1, 0);
        return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A server channel and request adapter listening on a free port: "Echo" answers its body,
// "Hold" waits until released (or a minute) and answers its body's length, "Rows" answers as
// many rows of RowBytes as its body says. Counts what happens.
class TestServer {
public:
    static constexpr size_t RowBytes = 54;  // a row of a persisted rowset, roughly

    TestServer()
    {
        channel.SetPort(port);
        adapter.SetChannel(&channel);
        adapter.RegisterMethod("Echo", [](const std::string&, const std::string& body, std::string& out) { out = body; });
        adapter.RegisterMethod("Hold", [this](const std::string&, const std::string& body, std::string& out) {
            ++held;
            WaitUntil([this] { return released.load(); }, 60000);
            out = std::to_string(body.size());
        });
        adapter.RegisterMethod("Rows", [this](const std::string&, const std::string& body, std::string& out) {
            out.assign(std::stoul(body) * RowBytes, 'r');
            ++rowsAnswered;
        });
        adapter.OnAccept = [this](TCustomTcpSocket*) { ++accepted; };
        adapter.OnClose = [this](TCustomTcpSocket*) { ++closed; };
        channel.SetActive(true);
    }
    ~TestServer() { released = true; }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port = FreePort();
    TServerChannel channel;
    TRequestAdapter adapter;
    std::atomic<int> accepted{0}, closed{0}, held{0}, rowsAnswered{0};
    std::atomic<bool> released{false};
};

// A listener on a loopback port that takes every connection and ends it at once, as a server
// that is starting or stopping, a port forwarder with nothing behind it or a firewall that
// resets do: it reads what came within a few milliseconds, answers nothing and closes. Told to
// hold them, it keeps every connection open instead and never answers, as a server that hangs
// does. It counts the connections it took, and those on which bytes came (a call sent).
class DroppingListener {
public:
    explicit DroppingListener(int port, bool hold = false) : hold_(hold)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, SOMAXCONN) == 0;
        if (listening_) thread_ = std::thread([this] { run(); });
    }
    ~DroppingListener() { Stop(); }
    DroppingListener(const DroppingListener&) = delete;
    DroppingListener& operator=(const DroppingListener&) = delete;

    bool Listening() const { return listening_; }
    int Accepted() const { return accepted_; }
    int WithBytes() const { return withBytes_; }
    // Stops taking connections and frees the port.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        for (int held : held_) ::close(held);
        held_.clear();
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) continue;
            const int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0) continue;
            ++accepted_;
            pollfd data{connection, POLLIN, 0};
            char bytes[256];
            if (::poll(&data, 1, hold_ ? 1000 : 5) > 0 && ::recv(connection, bytes, sizeof bytes, MSG_DONTWAIT) > 0) ++withBytes_;
            if (hold_)
                held_.push_back(connection);
            else
                ::close(connection);
        }
    }

    const bool hold_;
    std::vector<int> held_;  // the listener's thread, then Stop
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0}, withBytes_{0};
    std::thread thread_;
};

// A client channel and proxy connected to a port on loopback.
struct Client {
    explicit Client(int port)
    {
        channel.SetAddress("127.0.0.1");
        channel.SetPort(port);
        proxy.SetChannel(&channel);
        channel.Open();
    }
    TClientChannel channel;
    TClientProxy proxy;
};

// The reply, or the message of what Invoke raised, so that a failing wait ends the test
// cleanly instead of leaving threads and sockets behind.
inline std::string ReplyOrError(TClientProxy& proxy, const std::string& method, const std::string& body, uint32_t ms)
{
    try {
        return proxy.Invoke(method, body, ms);
    } catch (const vcl::Exception& e) {
        return "raised: " + e.Message();
    }
}

struct Reply {
    TCallHeader header;
    std::string body;
};

// A whole frame carrying one call message.
inline std::string Call(const std::string& method, int32_t pin, const std::string& body = {})
{
    return Frame(BuildCallMessage(method, pin, 0, body));
}

inline Reply SplitCall(const std::string& message)
{
    size_t offset = 0;
    Reply r;
    r.header = ReadCallHeader(message.data(), message.size(), offset);
    r.body = message.substr(offset);
    return r;
}

}  // namespace loopback
