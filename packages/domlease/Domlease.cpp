// The client of the dynamic-domain service, as the library the server loads by name for each
// call. The service speaks HTTP/1.0 on its host and port:
//   GET /register?name=<name, URL-encoded>  answers "key=<key>" (an empty key: the name is
//                                           taken) or, on failure, its explanation;
//   GET /update?key=<key, URL-encoded>      answers "ok".
// Each call takes at most 5 seconds from name lookup to the end of the answer (a host name
// the system must look up elsewhere may add its own wait). Results are written into the
// caller's buffers: at most 39 bytes of key and 254 of message, each with its terminating
// zero, never cutting a UTF-8 character. Any thread; nothing is kept between calls.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kTimeLimitMs = 5000;
constexpr size_t kKeyBuffer = 40;
constexpr size_t kMessageBuffer = 255;
// More than any answer of the service; a longer one is cut here.
constexpr size_t kMaxAnswer = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Copies text into a buffer of size bytes (size - 1 at most, then a zero), ending before a
// UTF-8 character that would not fit whole.
void copyText(char* buffer, size_t size, std::string_view text)
{
    if (!buffer || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::string urlEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Closes a descriptor at the end of a scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

class Exchange {
public:
    Exchange(std::string host, int port)
        : host_(std::move(host)), port_(port), deadline_(Clock::now() + std::chrono::milliseconds(kTimeLimitMs))
    {
    }

    // Sends "GET target" and reads the whole answer; false with error set when it fails.
    bool Get(const std::string& target, int& status, std::string& body)
    {
        if (!connect() || !send("GET " + target + " HTTP/1.0\r\nHost: " + host_ + ":" + std::to_string(port_) +
                                "\r\nConnection: close\r\n\r\n"))
            return false;
        std::string answer;
        if (!receive(answer)) return false;
        return parse(answer, status, body);
    }

    const std::string& Error() const { return error_; }

private:
    std::string where() const { return host_ + ":" + std::to_string(port_); }

    int remainingMs() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    bool fail(const std::string& text)
    {
        error_ = text;
        return false;
    }

    // Waits until the socket is ready for events; false (error set) when the time is up.
    bool wait(short events)
    {
        for (;;) {
            pollfd p{socket_.fd, events, 0};
            const int n = ::poll(&p, 1, remainingMs());
            if (n > 0) return true;
            if (n == 0) return fail("域名服务 " + where() + " 无应答");
            if (errno != EINTR) return fail("域名服务 " + where() + ": " + std::strerror(errno));
        }
    }

    bool connect()
    {
        if (host_.empty()) return fail("未指定域名服务的主机");
        if (port_ < 1 || port_ > 65535) return fail("域名服务的端口无效: " + std::to_string(port_));
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port_);
        if (int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); rc != 0)
            return fail("找不到域名服务的主机 " + host_ + ": " + ::gai_strerror(rc));
        std::string lastError = "无法连接";
        for (addrinfo* a = found; a; a = a->ai_next) {
            Descriptor s{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
            if (s.fd < 0) continue;
            if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                lastError = std::strerror(errno);
                continue;
            }
            std::swap(socket_.fd, s.fd);
            if (!wait(POLLOUT)) break;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(socket_.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                ::freeaddrinfo(found);
                return true;
            }
            lastError = std::strerror(error);
            ::close(socket_.fd);
            socket_.fd = -1;
        }
        ::freeaddrinfo(found);
        if (!error_.empty()) return false;
        return fail("无法连接域名服务 " + where() + ": " + lastError);
    }

    bool send(const std::string& request)
    {
        size_t sent = 0;
        while (sent < request.size()) {
            if (!wait(POLLOUT)) return false;
            const ssize_t n = ::send(socket_.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return fail("域名服务 " + where() + ": " + std::strerror(errno));
        }
        return true;
    }

    bool receive(std::string& answer)
    {
        char block[4096];
        while (answer.size() < kMaxAnswer) {
            if (!wait(POLLIN)) return false;
            const ssize_t n = ::recv(socket_.fd, block, sizeof block, 0);
            if (n == 0) return true;
            if (n > 0) answer.append(block, static_cast<size_t>(n));
            else if (errno != EAGAIN && errno != EINTR)
                return fail("域名服务 " + where() + ": " + std::strerror(errno));
        }
        return true;
    }

    bool parse(const std::string& answer, int& status, std::string& body)
    {
        // "HTTP/1.x NNN ...", the header lines, a blank line, the body.
        const size_t end = answer.find("\r\n\r\n");
        if (answer.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return fail("域名服务的应答无法识别");
        const size_t space = answer.find(' ');
        if (space == std::string::npos || space + 4 > end) return fail("域名服务的应答无法识别");
        status = 0;
        for (size_t i = space + 1; i < space + 4; ++i) {
            if (answer[i] < '0' || answer[i] > '9') return fail("域名服务的应答无法识别");
            status = status * 10 + (answer[i] - '0');
        }
        body = answer.substr(end + 4);
        while (!body.empty() && (body.back() == '\r' || body.back() == '\n' || body.back() == ' ')) body.pop_back();
        return true;
    }

    std::string host_;
    int port_;
    Clock::time_point deadline_;
    Descriptor socket_;
    std::string error_;
};

// Asks the service; false, with the reason in message, when it cannot be asked.
bool ask(const char* host, int port, const std::string& target, int& status, std::string& body, char* message)
{
    Exchange exchange(host ? host : "", port);
    if (exchange.Get(target, status, body)) return true;
    copyText(message, kMessageBuffer, exchange.Error());
    return false;
}

// The service's own explanation of a failure, or what stands for it.
std::string refusal(int status, const std::string& body)
{
    return body.empty() ? "域名服务返回 HTTP " + std::to_string(status) : body;
}

}  // namespace

// Applies for a domain name. Non-zero when the service answered the application: key then
// holds the key (empty when the name is taken). Zero on failure, with the reason in message.
extern "C" __attribute__((visibility("default"))) unsigned char RegisterDomain(const char* host, int port,
                                                                             const char* name, char* key,
                                                                             char* message)
{
    int status = 0;
    std::string body;
    if (!ask(host, port, "/register?name=" + urlEncode(name ? name : ""), status, body, message)) return 0;
    static constexpr std::string_view kKeyTag = "key=";
    if (status != 200 || body.compare(0, kKeyTag.size(), kKeyTag) != 0) {
        copyText(message, kMessageBuffer, refusal(status, body));
        return 0;
    }
    const std::string value = body.substr(kKeyTag.size(), body.find_first_of("\r\n") - kKeyTag.size());
    if (value.size() >= kKeyBuffer) {
        copyText(message, kMessageBuffer, "域名服务返回的密钥过长");
        return 0;
    }
    copyText(key, kKeyBuffer, value);
    return 1;
}

// Tells the service the address this computer is reached at now, for the domain of key.
// Non-zero when the service took it; zero with the reason in message.
extern "C" __attribute__((visibility("default"))) unsigned char UpdateIP(const char* host, int port, const char* key,
                                                                       char* message)
{
    int status = 0;
    std::string body;
    if (!ask(host, port, "/update?key=" + urlEncode(key ? key : ""), status, body, message)) return 0;
    if (status != 200 || body != "ok") {
        copyText(message, kMessageBuffer, refusal(status, body));
        return 0;
    }
    return 1;
}
