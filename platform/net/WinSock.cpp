#include "platform/net/WinSock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace win {

namespace {
thread_local int lastError = 0;

int fail(int err)
{
    lastError = WsaErrorFromErrno(err);
    return SOCKET_ERROR;
}
}  // namespace

int WSAStartup(uint16_t) { return 0; }
int WSACleanup() { return 0; }
int WSAGetLastError() { return lastError; }
void WSASetLastError(int code) { lastError = code; }

int WsaErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return err;
    }
}

namespace {

// The system's texts for the errors this suite meets, in the language its users read. Other
// codes fall back to the C library's text.
struct SystemText {
    int code;
    const char* text;
};

constexpr SystemText kSystemTexts[] = {
    {2, "系统找不到该文件。"},                      // file not found
    {3, "系统找不到该路径。"},                      // path not found
    {5, "拒绝访问：没有进行此操作的权限。"},        // access denied
    {112, "磁盘空间不足。"},                        // disk full
    {ERROR_ALREADY_EXISTS, "该文件已经存在，无法再次创建。"},
    {WSAEACCES, "拒绝访问：没有使用该套接字的权限。"},
    {WSAEADDRINUSE, "该地址和端口已被其他程序占用。"},
    {WSAEADDRNOTAVAIL, "该地址在本机上不可用。"},
    {WSAENETUNREACH, "网络不可达，无法到达目标网络。"},
    {WSAECONNABORTED, "连接已被本机软件中止。"},
    {WSAECONNRESET, "连接已被远程主机重置。"},
    {WSAETIMEDOUT, "连接超时：对方在规定时间内没有应答。"},
    {WSAECONNREFUSED, "目标计算机拒绝了连接。"},
    {WSAEHOSTUNREACH, "目标主机不可达。"},
    {WSAHOST_NOT_FOUND, "找不到该主机名对应的主机。"},
    {WSATRY_AGAIN, "暂时无法解析主机名，请稍后重试。"},
    {WSANO_RECOVERY, "解析主机名时发生无法恢复的错误。"},
    {WSANO_DATA, "主机名有效，但没有找到它的地址。"},
};

}  // namespace

std::string FormatMessage(int code)
{
    for (const SystemText& t : kSystemTexts)
        if (t.code == code) return std::string(t.text) + "\r\n";
    // Back from the Winsock code to errno, whose text the C library knows.
    static const int errnos[] = {EINTR, EACCES, EFAULT, EINVAL, EMFILE, EWOULDBLOCK, EINPROGRESS, EALREADY,
                                 ENOTSOCK, EMSGSIZE, EAFNOSUPPORT, EADDRINUSE, EADDRNOTAVAIL, ENETDOWN,
                                 ENETUNREACH, ECONNABORTED, ECONNRESET, ENOBUFS, EISCONN, ENOTCONN, EPIPE,
                                 ETIMEDOUT, ECONNREFUSED, EHOSTUNREACH};
    int err = code;
    for (int e : errnos)
        if (WsaErrorFromErrno(e) == code) {
            err = e;
            break;
        }
    char buffer[256];
    const char* message = strerror_r(err, buffer, sizeof buffer);
    return std::string(message) + ".\r\n";
}

uint32_t inet_addr(const char* text)
{
    in_addr address{};
    if (!text || ::inet_aton(text, &address) == 0) return INADDR_NONE_ADDR;
    return address.s_addr;
}

std::string inet_ntoa(in_addr address)
{
    char buffer[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &address, buffer, sizeof buffer) ? buffer : "";
}

int gethostname(char* name, int length)
{
    if (::gethostname(name, static_cast<size_t>(length)) != 0) return fail(errno);
    return 0;
}

bool gethostbyname(const char* name, std::vector<uint32_t>& addresses)
{
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &result);
    if (rc != 0) {
        lastError = rc == EAI_AGAIN ? WSATRY_AGAIN : rc == EAI_FAIL ? WSANO_RECOVERY : WSAHOST_NOT_FOUND;
        return false;
    }
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        uint32_t a = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
    }
    ::freeaddrinfo(result);
    if (addresses.empty()) {
        lastError = WSANO_DATA;
        return false;
    }
    return true;
}

std::vector<std::string> LocalIPv4Addresses()
{
    std::vector<std::string> outer, loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {"127.0.0.1"};
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        std::string text = win::inet_ntoa(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
        auto& into = (i->ifa_flags & IFF_LOOPBACK) ? loopback : outer;
        if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(text);
    }
    ::freeifaddrs(list);
    outer.insert(outer.end(), loopback.begin(), loopback.end());
    return outer;
}

SOCKET socket(int af, int type, int protocol)
{
    int s = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        fail(errno);
        return INVALID_SOCKET;
    }
    return s;
}

int bind(SOCKET s, const sockaddr_in& address)
{
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(errno);
    return 0;
}

int listen(SOCKET s, int backlog)
{
    if (::listen(s, backlog) != 0) return fail(errno);
    return 0;
}

SOCKET accept(SOCKET s, sockaddr_in* address)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int c = ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (c < 0) {
        fail(errno);
        return INVALID_SOCKET;
    }
    if (address) *address = peer;
    return c;
}

int connect(SOCKET s, const sockaddr_in& address)
{
    for (;;) {
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno != EINTR) return fail(errno);
    }
}

int recv(SOCKET s, char* buffer, int length, int flags)
{
    for (;;) {
        ssize_t n = ::recv(s, buffer, static_cast<size_t>(length), flags);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return fail(errno);
    }
}

int send(SOCKET s, const char* data, int length, int flags)
{
    for (;;) {
        ssize_t n = ::send(s, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return fail(errno);
    }
}

int shutdown(SOCKET s, int how)
{
    if (::shutdown(s, how == SD_BOTH ? SHUT_RDWR : how) != 0) return fail(errno);
    return 0;
}

int closesocket(SOCKET s)
{
    if (::close(s) != 0) return fail(errno);
    return 0;
}

int ioctlsocket_fionbio(SOCKET s, unsigned long value)
{
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return fail(errno);
    flags = value ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, flags) != 0) return fail(errno);
    return 0;
}

int getsockname(SOCKET s, sockaddr_in* address)
{
    socklen_t length = sizeof *address;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(address), &length) != 0) return fail(errno);
    return 0;
}

int getpeername(SOCKET s, sockaddr_in* address)
{
    socklen_t length = sizeof *address;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(address), &length) != 0) return fail(errno);
    return 0;
}

int setsockopt_int(SOCKET s, int level, int option, int value)
{
    if (::setsockopt(s, level, option, &value, sizeof value) != 0) return fail(errno);
    return 0;
}

int setsockopt_timeout(SOCKET s, int option, uint32_t milliseconds)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail(errno);
    return 0;
}

TReadSet::TReadSet() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TReadSet::~TReadSet()
{
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool TReadSet::Add(SOCKET s)
{
    if (Count() >= MaxHandles) return false;
    handles_.push_back(s);
    return true;
}

bool TReadSet::IsSet(SOCKET s) const { return std::find(handles_.begin(), handles_.end(), s) != handles_.end(); }

void TReadSet::Clear(SOCKET s)
{
    auto it = std::find(handles_.begin(), handles_.end(), s);
    if (it != handles_.end()) handles_.erase(it);
}

int TReadSet::Select(int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.reserve(handles_.size() + 1);
    for (SOCKET s : handles_) fds.push_back(pollfd{s, POLLIN, 0});
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    int rc;
    do {
        rc = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(errno);
    if (fds.back().revents & POLLIN) {
        uint64_t drained;
        while (::read(wakeFd_, &drained, sizeof drained) > 0) {
        }
    }
    std::vector<SOCKET> ready;
    bool invalid = false;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
        if (fds[i].revents & POLLNVAL) invalid = true;
        else if (fds[i].revents) ready.push_back(fds[i].fd);
    }
    if (invalid && ready.empty()) {
        lastError = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    handles_ = std::move(ready);
    return Count();
}

void TReadSet::Wake()
{
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace win
