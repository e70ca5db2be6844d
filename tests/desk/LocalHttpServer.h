// A small HTTP/1.1 server on loopback for the shell's tests (the portal and the messaging web
// service): one thread per connection, one request per connection, each answered by the
// handler. An answer marked Hold waits until Release (a portal that does not answer yet).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace desktest {

struct THttpRequest {
    std::string Method, Path, Body;
    std::map<std::string, std::string> Headers;  // names in lower case
};

struct THttpResponse {
    int Status = 200;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    bool Hold = false;
};

class TLocalHttpServer {
public:
    using THandler = std::function<THttpResponse(const THttpRequest&)>;

    explicit TLocalHttpServer(THandler handler);
    ~TLocalHttpServer();
    TLocalHttpServer(const TLocalHttpServer&) = delete;
    TLocalHttpServer& operator=(const TLocalHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<THttpRequest> Requests() const;
    // The held answers go out.
    void Release();

    // A loopback port that nothing listens on (a portal that is not there).
    static int ClosedPort();

private:
    void acceptLoop();
    void serve(int fd);

    THandler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::vector<THttpRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace desktest
