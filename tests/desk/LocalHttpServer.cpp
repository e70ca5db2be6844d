/*
 * Binds a listening socket to a loopback port chosen by the system and polls it on an accept
 * thread, which starts a serving thread for each connection it takes. A serving thread collects
 * bytes until headers and body are complete, records the parsed request, calls the handler outside
 * the lock, waits if the answer is held, then writes it and closes the socket. One mutex guards
 * the request log, the thread list and the release flag. Destruction sets the stop flag, releases
 * held answers and joins the accept thread before the serving ones.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tests/support/FreePort.h"

namespace desktest {

namespace {

int listenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the system picks a free port at bind and getsockname
    // reads it back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback listener");
    port = ntohs(address.sin_port);
    return fd;
}

std::string lower(std::string text)
{
    // tolower is undefined for a negative char, so each byte goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

TLocalHttpServer::TLocalHttpServer(THandler handler) : handler_(std::move(handler))
{
    listener_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TLocalHttpServer::~TLocalHttpServer()
{
    stop_ = true;
    Release();
    // Once the accept thread has ended, connections_ can no longer grow, so the loop below needs
    // no lock.
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
}

std::vector<THttpRequest> TLocalHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TLocalHttpServer::Release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag stays set, so an answer held after this call goes out at once.
    release_ = true;
    released_.notify_all();
}

int TLocalHttpServer::ClosedPort() { return testsupport::FreePort(); }

void TLocalHttpServer::acceptLoop()
{
    while (!stop_) {
        pollfd fd{listener_, POLLIN, 0};
        // The 50 ms limit lets the loop see stop_ even when no client connects.
        if (::poll(&fd, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

void TLocalHttpServer::serve(int fd)
{
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t wanted = 0;
    while (true) {
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = lower(data.substr(0, headerEnd));
            if (const size_t at = head.find("content-length:"); at != std::string::npos) wanted = std::stoul(head.substr(at + 15));
        }
        // The 4 is the length of the blank-line mark; without a Content-Length, wanted stays 0 and
        // the headers alone complete the request.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + wanted) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    THttpRequest request;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    request.Method = first.substr(0, first.find(' '));
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 on give "/a".
    request.Path = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        if (const size_t colon = line.find(':'); colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            request.Headers[lower(line.substr(0, colon))] = line.substr(v);
        }
        lineEnd = next;
    }
    request.Body = data.substr(headerEnd + 4, wanted);
    {
        // Stored before the handler runs, so Requests shows a request whose answer is still held.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    const THttpResponse response = handler_(request);
    if (response.Hold) {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [this] { return release_; });
    }
    std::string answer = "HTTP/1.1 " + std::to_string(response.Status) + " " + reason(response.Status) + "\r\n";
    for (const auto& [name, value] : response.Headers) answer += name + ": " + value + "\r\n";
    answer += "Content-Length: " + std::to_string(response.Body.size()) + "\r\nConnection: close\r\n\r\n" + response.Body;
    for (size_t done = 0; done < answer.size();) {
        // send may take only part of the answer; MSG_NOSIGNAL turns a closed peer into an error
        // instead of SIGPIPE.
        const ssize_t n = ::send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace desktest
