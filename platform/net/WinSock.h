// Winsock-style sockets over POSIX: Winsock names, results and error codes, IPv4 only.
// Every call sets the calling thread's last error (WSAGetLastError) when it fails.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace win {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int ERROR_ALREADY_EXISTS = 183;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr int SD_BOTH = 2;
constexpr uint32_t INADDR_NONE_ADDR = 0xFFFFFFFFu;

int WSAStartup(uint16_t version);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);
// The Winsock code for a POSIX errno.
int WsaErrorFromErrno(int err);
// The system's text for an error code (a Winsock code, or a system code such as 2 file not
// found, 5 access denied, 112 disk full), ending in CR LF as the system's messages do. The
// errors the suite meets have Chinese texts; any other code gives the C library's English text.
std::string FormatMessage(int code);

// A dotted-decimal IPv4 text to an address in network order; INADDR_NONE_ADDR when it is not one.
uint32_t inet_addr(const char* text);
// Dotted-decimal text of an address in network order (thread-safe).
std::string inet_ntoa(in_addr address);

int gethostname(char* name, int length);
// Resolves a host name to its IPv4 addresses in network order (thread-safe gethostbyname);
// false with WSAHOST_NOT_FOUND (or another 1100x code) when it fails.
bool gethostbyname(const char* name, std::vector<uint32_t>& addresses);
// The host's IPv4 addresses from its interfaces, loopback last.
std::vector<std::string> LocalIPv4Addresses();

SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr_in& address);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr_in* address);
int connect(SOCKET s, const sockaddr_in& address);
int recv(SOCKET s, char* buffer, int length, int flags);
// Never raises SIGPIPE.
int send(SOCKET s, const char* data, int length, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// FIONBIO only: 1 for non-blocking, 0 for blocking.
int ioctlsocket_fionbio(SOCKET s, unsigned long value);
int getsockname(SOCKET s, sockaddr_in* address);
int getpeername(SOCKET s, sockaddr_in* address);
int setsockopt_int(SOCKET s, int level, int option, int value);
// SO_SNDTIMEO or SO_RCVTIMEO in milliseconds (0: none). A blocking send or receive that makes
// no progress for that long then fails with WSAEWOULDBLOCK.
int setsockopt_timeout(SOCKET s, int option, uint32_t milliseconds);

// A read set for select with Winsock's bound of 1,024 handles, plus one wake-up handle that
// another thread signals to end a wait early without closing anything.
class TReadSet {
public:
    static constexpr int MaxHandles = 1024;

    TReadSet();
    ~TReadSet();
    TReadSet(const TReadSet&) = delete;
    TReadSet& operator=(const TReadSet&) = delete;

    void Zero() { handles_.clear(); }
    // False when the set is full.
    bool Add(SOCKET s);
    bool IsSet(SOCKET s) const;
    void Clear(SOCKET s);
    int Count() const { return static_cast<int>(handles_.size()); }

    // Waits until a handle is readable, Wake is called or timeoutMs passes (-1: no time-out).
    // Leaves only the readable handles in the set and gives their number, or SOCKET_ERROR with
    // the last error set. A wake-up or the time-out alone gives 0. Only one thread waits on a
    // set.
    int Select(int timeoutMs = -1);
    // Any thread: makes a waiting (or the next) Select return.
    void Wake();

private:
    std::vector<SOCKET> handles_;
    int wakeFd_ = -1;
};

}  // namespace win
