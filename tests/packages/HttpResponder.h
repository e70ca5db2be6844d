// A small HTTP responder on a free loopback port that stands for the dynamic-domain service:
// it records each request line and answers it with what the test's handler gives, or keeps
// the connection without answering (a service that stalls).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"

namespace httptest {

class HttpResponder {
public:
    // The answer to a request line ("GET /update?key=K HTTP/1.0"): the status and body of an
    // HTTP/1.0 reply, or Stall to keep the connection open without answering.
    struct Answer {
        int Status = 200;
        std::string Body;
        bool Stall = false;
    };
    using Handler = std::function<Answer(const std::string& requestLine)>;

    explicit HttpResponder(Handler handler) : handler_(std::move(handler))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~HttpResponder()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        for (int fd : stalled_) ::close(fd);
    }

    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;

    int Port() const { return port_; }
    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A loopback port on which nothing listens (claimed, so no other test's server takes it).
    static int ClosedPort() { return testsupport::FreePort(); }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char block[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 2000) <= 0) break;
                const ssize_t n = ::recv(client, block, sizeof block, 0);
                if (n <= 0) break;
                request.append(block, static_cast<size_t>(n));
            }
            const std::string line = request.substr(0, request.find("\r\n"));
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            const Answer answer = handler_(line);
            if (answer.Stall) {
                stalled_.push_back(client);
                continue;
            }
            const std::string reply = "HTTP/1.0 " + std::to_string(answer.Status) +
                                      " Answer\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + answer.Body;
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> stalled_;  // only the serving thread, then the destructor
};

}  // namespace httptest
