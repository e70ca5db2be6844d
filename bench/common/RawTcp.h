// The raw TCP reference of the transport and data-path benchmarks: a client socket and a
// server thread of one process over loopback, both with TCP_NODELAY. The server answers every
// request of a fixed size with a reply of a fixed size, as a call and its reply would go.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace benchref {

class TRawTcpPair {
public:
    TRawTcpPair(size_t requestSize, size_t replySize) : requestSize_(requestSize), replySize_(replySize)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        ::listen(listener_, 1);
        server_ = std::thread([this] {
            int c = ::accept(listener_, nullptr, nullptr);
            int yes = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::vector<char> request(requestSize_);
            const std::vector<char> reply(replySize_, 'r');
            while (readExactly(c, request.data(), requestSize_) && writeAll(c, reply.data(), replySize_)) {
            }
            ::close(c);
        });
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~TRawTcpPair()
    {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        server_.join();
        ::close(listener_);
    }
    TRawTcpPair(const TRawTcpPair&) = delete;
    TRawTcpPair& operator=(const TRawTcpPair&) = delete;

    // A request of the request size out, then its reply in.
    void RoundTrip(const std::string& request, std::string& reply)
    {
        reply.resize(replySize_);
        writeAll(client_, request.data(), request.size());
        readExactly(client_, reply.data(), replySize_);
    }
    // The same with the reader beside the writer, so that large messages cannot fill both
    // directions' buffers.
    void LargeRoundTrip(const std::string& request, std::string& reply)
    {
        reply.resize(replySize_);
        std::thread reader([&] { readExactly(client_, reply.data(), replySize_); });
        writeAll(client_, request.data(), request.size());
        reader.join();
    }

private:
    static bool readExactly(int fd, char* into, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd, into + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    static bool writeAll(int fd, const char* data, size_t n)
    {
        while (n > 0) {
            ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    size_t requestSize_, replySize_;
    int listener_ = -1, client_ = -1;
    std::thread server_;
};

}  // namespace benchref
