#include "transport/TcpSock.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/core/SysUtils.h"

using namespace win;

namespace {

// Resolves host as a dotted address first, then by name; false with the last error set.
bool resolveHost(const char* host, uint32_t& address)
{
    address = win::inet_addr(host);
    if (address != INADDR_NONE_ADDR && address != 0) return true;
    std::vector<uint32_t> addresses;
    if (!win::gethostbyname(host, addresses)) return false;
    address = addresses.front();
    return true;
}

constexpr int MaxBlocksPerPass = 32;
constexpr int MaxAcceptsPerPass = 64;

// While the process (or the system) has no descriptor or buffer for a new connection, the
// listener is left out of the read set for a while, doubling up to the limit; the pending
// connections wait in the backlog and the connections already open are served meanwhile.
constexpr int FirstAcceptBackOffMs = 10;
constexpr int LastAcceptBackOffMs = 500;

bool outOfResources(int code) { return code == WSAEMFILE || code == WSAENOBUFS; }

// Every socket gets a serial of its own.
std::atomic<uint64_t> nextSerial{1};

// A count from the environment, or nothing when unset or not a count.
std::optional<int> countSetting(const char* name)
{
    const std::optional<int> value = vcl::EnvironmentNumber<int>(name);
    return value && *value >= 0 ? value : std::nullopt;
}

void setNoDelay(SOCKET s)
{
    // Frames are written whole and answered at once; Nagle's delay only adds latency here.
    win::setsockopt_int(s, IPPROTO_TCP, TCP_NODELAY, 1);
}

}  // namespace

// ---- TSocketThread ------------------------------------------------------------------------

TSocketThread::TSocketThread(std::function<void()> loop) : loop_(std::move(loop)) { FreeOnTerminate = true; }

void TSocketThread::Execute()
{
    if (loop_) loop_();
}

// ---- TCustomTcpSocket ---------------------------------------------------------------------

TCustomTcpSocket::TCustomTcpSocket() : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed))
{
    LoadLocalAddresses();
}

TCustomTcpSocket::TCustomTcpSocket(SOCKET handle) : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed))
{
    // The host's addresses are read when first asked for: accepting stays cheap however
    // many connections arrive.
    addressesLoaded_ = false;
    handle_ = handle;
    handleLive_ = true;
    open_ = true;
    sockaddr_in local{};
    if (win::getsockname(handle, &local) == 0) localPort_ = ntohs(local.sin_port);
}

TCustomTcpSocket::~TCustomTcpSocket()
{
    if (handleLive_) {
        if (open_) win::shutdown(handle_, SD_BOTH);
        win::closesocket(handle_);
    }
    WSACleanup();
}

int32_t TCustomTcpSocket::LoadLocalAddresses()
{
    std::lock_guard guard(lock_);
    if (WSAStartup(0x0002) != 0) return WSAGetLastError();
    char name[255];
    if (win::gethostname(name, sizeof name) != 0) return -1;
    name[sizeof name - 1] = '\0';
    hostName_ = name;
    localAddresses_ = LocalIPv4Addresses();
    addressesLoaded_ = true;
    return 0;
}

bool TCustomTcpSocket::alreadyIn(const bool& state)
{
    std::lock_guard guard(lock_);
    if (!state) return false;
    WSASetLastError(ERROR_ALREADY_EXISTS);
    return true;
}

void TCustomTcpSocket::ReleaseStaleHandle()
{
    if (handleLive_ && !open_) {
        win::closesocket(handle_);
        handleLive_ = false;
        handle_ = INVALID_SOCKET;
    }
}

int TCustomTcpSocket::Bind(const char* host, int32_t port)
{
    if (alreadyIn(bound_)) return -1;
    WaitForLoop();
    std::lock_guard guard(lock_);
    if (bound_) {
        WSASetLastError(ERROR_ALREADY_EXISTS);
        return -1;
    }
    if (port < 0 || port > 65535) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    uint32_t address = htonl(INADDR_ANY);
    if (host) {
        address = win::inet_addr(host);
        if (address == INADDR_NONE_ADDR) {
            std::vector<uint32_t> addresses;
            if (!win::gethostbyname(host, addresses)) return -1;
            address = addresses.front();
        }
    }
    ReleaseStaleHandle();
    SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return -1;
    // A restarted server must be able to bind while old connections linger in TIME_WAIT.
    win::setsockopt_int(s, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = address;
    if (win::bind(s, sa) != 0) {
        int code = WSAGetLastError();
        win::closesocket(s);
        WSASetLastError(code);
        return -1;
    }
    handle_ = s;
    handleLive_ = true;
    localPort_ = port;
    if (port == 0) {
        sockaddr_in local{};
        if (win::getsockname(s, &local) == 0) localPort_ = ntohs(local.sin_port);
    }
    bound_ = true;
    return 0;
}

int TCustomTcpSocket::Listen(int backlog)
{
    std::lock_guard guard(lock_);
    if (listening_) {
        WSASetLastError(ERROR_ALREADY_EXISTS);
        return -1;
    }
    int rc = win::listen(handle_, backlog);
    if (rc == 0) {
        // The select loop accepts only when the set says so; a connection that vanished in
        // between must not block it.
        win::ioctlsocket_fionbio(handle_, 1);
        listening_ = true;
        open_ = true;
    }
    return rc;
}

TCustomTcpSocket* TCustomTcpSocket::Accept()
{
    sockaddr_in peer{};
    SOCKET s = win::accept(handle_, &peer);
    if (s == INVALID_SOCKET) return nullptr;
    setNoDelay(s);
    auto* connection = new TCustomTcpSocket(s);
    connection->remotePort_ = ntohs(peer.sin_port);
    connection->remoteAddress_ = win::inet_ntoa(peer.sin_addr);
    return connection;
}

int TCustomTcpSocket::Connect(const char* host, int32_t port)
{
    if (alreadyIn(open_)) return -1;
    WaitForLoop();
    std::lock_guard guard(lock_);
    if (open_) {
        WSASetLastError(ERROR_ALREADY_EXISTS);
        return -1;
    }
    ReleaseStaleHandle();
    SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return -1;
    uint32_t address = 0;
    if (!host || !resolveHost(host, address)) {
        int code = host ? WSAGetLastError() : WSAHOST_NOT_FOUND;
        win::closesocket(s);
        WSASetLastError(code);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = address;
    if (port < 0 || port > 65535 || win::connect(s, sa) != 0) {
        int code = (port < 0 || port > 65535) ? WSAEINVAL : WSAGetLastError();
        win::closesocket(s);
        WSASetLastError(code);
        return -1;
    }
    setNoDelay(s);
    handle_ = s;
    handleLive_ = true;
    sockaddr_in local{};
    if (win::getsockname(s, &local) == 0) localPort_ = ntohs(local.sin_port);
    remotePort_ = port;
    in_addr peer{};
    peer.s_addr = address;
    remoteAddress_ = win::inet_ntoa(peer);
    open_ = true;
    return 0;
}

int TCustomTcpSocket::Recv(char* buffer, int size, int flags) { return win::recv(handle_, buffer, size, flags); }

int TCustomTcpSocket::Send(const char* data, int length, int flags) { return win::send(handle_, data, length, flags); }

int TCustomTcpSocket::Close()
{
    {
        std::lock_guard guard(lock_);
        if (!open_) {
            // Bound but never listening (a Listen that failed): give the port back, so that
            // the socket can be bound again.
            if (bound_) {
                ReleaseStaleHandle();
                bound_ = false;
            }
            return -1;
        }
        // shutdown wakes a thread blocked on this handle; the handle is released later by
        // the thread that serves it (ReleaseStaleHandle) or by the destructor.
        win::shutdown(handle_, SD_BOTH);
        bound_ = false;
        listening_ = false;
        open_ = false;
    }
    WakeLoop();
    return 0;
}

bool TCustomTcpSocket::SetNonBlocking(bool nonBlocking)
{
    std::lock_guard guard(lock_);
    if (nonBlocking == nonBlocking_) return true;
    if (win::ioctlsocket_fionbio(handle_, nonBlocking ? 1 : 0) != 0) return false;
    nonBlocking_ = nonBlocking;
    return true;
}

int32_t TCustomTcpSocket::GetLocalPort()
{
    std::lock_guard guard(lock_);
    return localPort_;
}

void TCustomTcpSocket::loadAddressesOnce()
{
    if (!addressesLoaded_) LoadLocalAddresses();
}

int TCustomTcpSocket::GetLocalAddrCount()
{
    std::lock_guard guard(lock_);
    loadAddressesOnce();
    return static_cast<int>(localAddresses_.size());
}

std::optional<std::string> TCustomTcpSocket::GetLocalAddr(int index)
{
    std::lock_guard guard(lock_);
    loadAddressesOnce();
    if (index < 0 || index >= static_cast<int>(localAddresses_.size())) return std::nullopt;
    return localAddresses_[static_cast<size_t>(index)];
}

std::string TCustomTcpSocket::GetHostName()
{
    std::lock_guard guard(lock_);
    loadAddressesOnce();
    return hostName_;
}

int32_t TCustomTcpSocket::GetRemotePort()
{
    std::lock_guard guard(lock_);
    if (remotePort_ != 0) return remotePort_;
    sockaddr_in peer{};
    if (win::getpeername(handle_, &peer) != 0) return -1;
    remotePort_ = ntohs(peer.sin_port);
    if (!remoteAddress_) remoteAddress_ = win::inet_ntoa(peer.sin_addr);
    return remotePort_;
}

std::optional<std::string> TCustomTcpSocket::GetRemoteAddress()
{
    std::lock_guard guard(lock_);
    if (remoteAddress_) return remoteAddress_;
    sockaddr_in peer{};
    if (win::getpeername(handle_, &peer) != 0) return std::nullopt;
    remotePort_ = ntohs(peer.sin_port);
    remoteAddress_ = win::inet_ntoa(peer.sin_addr);
    return remoteAddress_;
}

bool TCustomTcpSocket::IsOpen()
{
    std::lock_guard guard(lock_);
    return open_;
}

// ---- TPollSet -----------------------------------------------------------------------------

TPollSet::TPollSet() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TPollSet::~TPollSet()
{
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TPollSet::Zero()
{
    for (const pollfd& p : fds_)
        if (p.fd >= 0 && static_cast<size_t>(p.fd) < set_.size()) set_[static_cast<size_t>(p.fd)] = 0;
    fds_.clear();
    ready_ = 0;
}

void TPollSet::Add(SOCKET s) { fds_.push_back(pollfd{s, POLLIN, 0}); }

bool TPollSet::IsSet(SOCKET s) const { return s >= 0 && static_cast<size_t>(s) < set_.size() && set_[static_cast<size_t>(s)]; }

void TPollSet::Clear(SOCKET s)
{
    if (!IsSet(s)) return;
    set_[static_cast<size_t>(s)] = 0;
    --ready_;
}

int TPollSet::Select(int timeoutMs)
{
    for (const pollfd& p : fds_)
        if (p.fd >= 0 && static_cast<size_t>(p.fd) < set_.size()) set_[static_cast<size_t>(p.fd)] = 0;
    ready_ = 0;
    fds_.push_back(pollfd{wakeFd_, POLLIN, 0});
    int rc;
    do {
        rc = ::poll(fds_.data(), fds_.size(), timeoutMs);
    } while (rc < 0 && errno == EINTR);
    const pollfd wake = fds_.back();
    fds_.pop_back();
    if (rc < 0) {
        WSASetLastError(errno == ENOMEM ? WSAENOBUFS : WSAEINVAL);
        return SOCKET_ERROR;
    }
    if (wake.revents & POLLIN) {
        uint64_t drained;
        while (::read(wakeFd_, &drained, sizeof drained) > 0) {
        }
    }
    bool invalid = false;
    for (const pollfd& p : fds_) {
        if (p.revents & POLLNVAL) {
            invalid = true;
        } else if (p.revents) {
            // A hang-up or an error also counts: the read that follows tells which.
            const size_t at = static_cast<size_t>(p.fd);
            if (at >= set_.size()) set_.resize(std::max(at + 1, 2 * set_.size()));
            if (!set_[at]) ++ready_;
            set_[at] = 1;
        }
    }
    if (invalid && ready_ == 0) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    return ready_;
}

void TPollSet::Wake()
{
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// ---- TLoopThreadState ---------------------------------------------------------------------

void TLoopThreadState::Started(const std::shared_ptr<vcl::TThreadEnd>& end)
{
    std::lock_guard guard(mutex_);
    end_ = end;
    threadId_.store(0);
    running_.store(true);
}

bool TLoopThreadState::IsLoopThread() const { return threadId_.load() == win::GetCurrentThreadId(); }

void TLoopThreadState::Wait()
{
    std::shared_ptr<vcl::TThreadEnd> end;
    {
        std::lock_guard guard(mutex_);
        end = end_;
    }
    if (!end || IsLoopThread()) return;
    end->Wait();
}

// ---- TTcpServerSocket ---------------------------------------------------------------------

TTcpServerSocket::TTcpServerSocket()
    : maxConnections_(DefaultMaxConnections()), maxPerAddress_(DefaultMaxConnectionsPerAddress())
{
}

int TTcpServerSocket::DefaultMaxConnections()
{
    if (std::optional<int> set = countSetting("MW_MAX_CONNECTIONS")) return *set;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    const long descriptors = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 24));
    return static_cast<int>(std::max(32L, (descriptors - 128) / 3));
}

int TTcpServerSocket::DefaultMaxConnectionsPerAddress()
{
    if (std::optional<int> set = countSetting("MW_MAX_CONNECTIONS_PER_ADDRESS")) return *set;
    const int total = DefaultMaxConnections();
    return total == 0 ? 0 : std::max(1, total / 4 * 3);
}

void TTcpServerSocket::PauseReading(TCustomTcpSocket* connection)
{
    connection->readPaused_.store(true, std::memory_order_release);
}

void TTcpServerSocket::ResumeReading(TCustomTcpSocket* connection)
{
    if (connection->readPaused_.exchange(false, std::memory_order_acq_rel)) readSet_.Wake();
}

void TTcpServerSocket::HoldReading(bool hold)
{
    if (holdingAll_.exchange(hold, std::memory_order_acq_rel) && !hold) readSet_.Wake();
}

bool TTcpServerSocket::admitConnection(const std::string& address)
{
    const int total = MaxConnections(), fromOne = MaxConnectionsPerAddress();
    if (total > 0 && ClientCount() >= total) return false;
    int& count = perAddress_[address];
    if (fromOne > 0 && count >= fromOne) {
        if (count == 0) perAddress_.erase(address);
        return false;
    }
    ++count;
    return true;
}

TTcpServerSocket::~TTcpServerSocket()
{
    if (IsOpen()) Close();
    loop_.Wait();
}

void TTcpServerSocket::SetHooks(TSocketNotifyEvent onListen, TSocketNotifyEvent onAccept, TSocketDataEvent onReceive,
                                TSocketErrorEvent onError, TSocketNotifyEvent onClose)
{
    std::lock_guard guard(hookLock_);
    onListen_ = std::move(onListen);
    onAccept_ = std::move(onAccept);
    onReceive_ = std::move(onReceive);
    onError_ = std::move(onError);
    onClose_ = std::move(onClose);
}

void TTcpServerSocket::ClearHooks() { SetHooks({}, {}, {}, {}, {}); }

void TTcpServerSocket::raiseListen(TCustomTcpSocket* s)
{
    std::lock_guard guard(hookLock_);
    if (onListen_) onListen_(s);
    else DoListen(s);
}

void TTcpServerSocket::raiseAccept(TCustomTcpSocket* s)
{
    std::lock_guard guard(hookLock_);
    if (onAccept_) onAccept_(s);
    else DoAccept(s);
}

void TTcpServerSocket::raiseReceive(TCustomTcpSocket* s, char* data, int length)
{
    std::lock_guard guard(hookLock_);
    if (onReceive_) onReceive_(s, data, length);
    else DoReceive(s, data, length);
}

void TTcpServerSocket::raiseError(TCustomTcpSocket* s, int& code)
{
    std::lock_guard guard(hookLock_);
    if (onError_) onError_(s, code);
    else DoError(s, code);
}

void TTcpServerSocket::raiseClose(TCustomTcpSocket* s)
{
    try {
        std::lock_guard guard(hookLock_);
        if (onClose_) onClose_(s);
        else DoClose(s);
    } catch (...) {
        // A close handler's failure must not stop the loop that serves everyone else.
    }
}

int TTcpServerSocket::Listen(int backlog)
{
    int rc = TCustomTcpSocket::Listen(backlog);
    if (rc != 0) return rc;
    raiseListen(this);
    auto* thread = new TSocketThread([this] { SelectLoop(); });
    loop_.Started(thread->EndSignal());
    thread->Start();
    return rc;
}

int TTcpServerSocket::AddClient(TCustomTcpSocket* socket)
{
    std::lock_guard guard(lock_);
    clients_.push_back(socket);
    return static_cast<int>(clients_.size());
}

int TTcpServerSocket::RemoveClient(TCustomTcpSocket* socket)
{
    std::lock_guard guard(lock_);
    auto it = std::find(clients_.begin(), clients_.end(), socket);
    if (it == clients_.end()) return -1;
    clients_.erase(it);
    return static_cast<int>(clients_.size());
}

int TTcpServerSocket::ClientCount()
{
    std::lock_guard guard(lock_);
    return static_cast<int>(clients_.size());
}

TCustomTcpSocket* TTcpServerSocket::Client(int index)
{
    std::lock_guard guard(lock_);
    if (index < 0 || index >= static_cast<int>(clients_.size())) return nullptr;
    return clients_[static_cast<size_t>(index)];
}

// Close event, removal, deletion: the one way a connection ends. Runs under lock_.
void TTcpServerSocket::dropClient(TCustomTcpSocket* client)
{
    if (std::optional<std::string> address = client->GetRemoteAddress()) {
        auto it = perAddress_.find(*address);
        if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    }
    raiseClose(client);
    RemoveClient(client);
    delete client;
}

void TTcpServerSocket::dropEveryClient()
{
    // Hook lock before the socket lock, everywhere the loop holds both.
    std::lock_guard hooks(hookLock_);
    std::lock_guard guard(lock_);
    while (!clients_.empty()) dropClient(clients_.front());
}

void TTcpServerSocket::SelectLoop()
{
    loop_.Running();
    int32_t blockSize = ReceiveBlockSize();
    std::vector<char> buffer(static_cast<size_t>(blockSize));
    TPollSet& set = readSet_;

    auto finish = [&] {
        buffer.clear();
        dropEveryClient();
        {
            // The loop was the last user of the listening handle: closing it frees the port
            // now rather than at the next Bind or the destructor.
            std::lock_guard guard(lock_);
            ReleaseStaleHandle();
        }
        loop_.Ended();
    };

    using Clock = std::chrono::steady_clock;
    int backOffMs = 0;  // 0 while accepting normally
    Clock::time_point acceptAgainAt;

    for (;;) {
        set.Zero();
        if (!IsOpen()) return finish();
        const SOCKET listener = GetHandle();
        int waitMs = -1;  // no time-out
        const auto backOffLeft =
            std::chrono::ceil<std::chrono::milliseconds>(acceptAgainAt - Clock::now()).count();
        if (backOffMs > 0 && backOffLeft > 0)
            waitMs = static_cast<int>(backOffLeft);  // the listener sits this pass out
        else
            set.Add(listener);
        {
            std::lock_guard hooks(hookLock_);
            std::lock_guard guard(lock_);
            const bool holding = holdingAll_.load(std::memory_order_acquire);
            for (size_t i = 0; i < clients_.size();) {
                TCustomTcpSocket* client = clients_[i];
                if (client->IsOpen()) {
                    if (!holding && !client->ReadPaused()) set.Add(client->GetHandle());
                    ++i;
                } else {
                    dropClient(client);  // the walk goes on at the same position
                }
            }
        }

        int ready = set.Select(waitMs);
        if (ready == SOCKET_ERROR) {
            int code = WSAGetLastError();
            if (code == WSAENOTSOCK) continue;
            raiseError(this, code);
            if (IsOpen()) Close();
            return finish();
        }
        if (ready == 0) continue;

        if (set.IsSet(listener)) {
            set.Clear(listener);
            // A Close from another thread also makes the handle readable; the next pass ends.
            if (!IsOpen()) continue;
            // What waits in the backlog is taken in one pass (up to a cap), so that a burst of
            // connections is not held to one a pass while the backlog overflows.
            for (int taken = 0; taken < MaxAcceptsPerPass; ++taken) {
                if (TCustomTcpSocket* connection = Accept()) {
                    backOffMs = 0;
                    if (!admitConnection(connection->GetRemoteAddress().value_or(std::string()))) {
                        // Beyond a bound: closed before anyone hears of it.
                        delete connection;
                    } else {
                        connection->SetNonBlocking(false);
                        AddClient(connection);
                        raiseAccept(connection);
                    }
                } else {
                    int code = WSAGetLastError();
                    if (outOfResources(code)) {
                        // Reported once per shortage; the listener goes on once resources are free.
                        if (backOffMs == 0) raiseError(this, code);
                        backOffMs = backOffMs == 0 ? FirstAcceptBackOffMs : std::min(2 * backOffMs, LastAcceptBackOffMs);
                        acceptAgainAt = Clock::now() + std::chrono::milliseconds(backOffMs);
                    } else if (code != WSAEWOULDBLOCK && code != WSAECONNABORTED && code != WSAEINTR) {
                        // A connection that vanished before accept took it is not the listener's fault.
                        raiseError(this, code);
                        if (IsOpen()) Close();
                        return finish();
                    }
                    break;
                }
            }
        }

        std::lock_guard hooks(hookLock_);
        std::lock_guard guard(lock_);
        for (int i = static_cast<int>(clients_.size()) - 1; i >= 0 && set.Count() > 0; --i) {
            if (i >= static_cast<int>(clients_.size())) continue;
            TCustomTcpSocket* client = clients_[static_cast<size_t>(i)];
            const SOCKET handle = client->GetHandle();
            if (!set.IsSet(handle)) continue;
            set.Clear(handle);
            if (ReceiveBlockSize() != blockSize) {
                blockSize = ReceiveBlockSize();
                buffer.resize(static_cast<size_t>(blockSize));
            }
            // A connection that keeps filling whole blocks is read on for a few more blocks
            // without waiting, so a large frame does not cost a select per block; the cap keeps
            // one busy peer from holding up the others.
            int flags = 0;
            for (int block = 0; block < MaxBlocksPerPass; ++block) {
                int n = client->Recv(buffer.data(), blockSize, flags);
                if (n == 0) {
                    dropClient(client);
                } else if (n < 0) {
                    int code = WSAGetLastError();
                    if (code == WSAEWOULDBLOCK) break;
                    raiseError(client, code);
                    dropClient(client);
                } else {
                    raiseReceive(client, buffer.data(), n);
                    if (n == blockSize && client->IsOpen() && !client->ReadPaused() &&
                        !holdingAll_.load(std::memory_order_acquire)) {
                        flags = MSG_DONTWAIT;
                        continue;
                    }
                }
                break;
            }
        }
    }
}

// ---- TTcpClientSocket ---------------------------------------------------------------------

TTcpClientSocket::TTcpClientSocket() = default;

TTcpClientSocket::~TTcpClientSocket()
{
    if (IsOpen()) Close();
    loop_.Wait();
    ClearHooks();
}

void TTcpClientSocket::SetHooks(TSocketNotifyEvent onConnect, TSocketDataEvent onReceive, TSocketErrorEvent onError,
                                TSocketNotifyEvent onClose)
{
    std::lock_guard guard(hookLock_);
    onConnect_ = std::move(onConnect);
    onReceive_ = std::move(onReceive);
    onError_ = std::move(onError);
    onClose_ = std::move(onClose);
}

void TTcpClientSocket::ClearHooks() { SetHooks({}, {}, {}, {}); }

int TTcpClientSocket::Connect(const char* host, int32_t port)
{
    int rc = TCustomTcpSocket::Connect(host, port);
    if (rc != 0) return rc;
    auto* thread = new TSocketThread([this] { ReceiveLoop(); });
    loop_.Started(thread->EndSignal());
    thread->Start();
    // Raised without the hook lock: the receive loop takes it for every block, and a handler
    // that calls over the new connection must get its reply.
    TSocketNotifyEvent onConnect;
    {
        std::lock_guard guard(hookLock_);
        onConnect = onConnect_;
    }
    if (onConnect) onConnect(this);
    else DoConnect(this);
    return rc;
}

void TTcpClientSocket::ReceiveLoop()
{
    loop_.Running();
    int32_t blockSize = ReceiveBlockSize();
    std::vector<char> buffer(static_cast<size_t>(blockSize));
    for (;;) {
        if (ReceiveBlockSize() != blockSize) {
            blockSize = ReceiveBlockSize();
            buffer.resize(static_cast<size_t>(blockSize));
        }
        int n = Recv(buffer.data(), blockSize, 0);
        if (n > 0) {
            std::lock_guard guard(hookLock_);
            if (onReceive_) onReceive_(this, buffer.data(), n);
            else DoReceive(this, buffer.data(), n);
            continue;
        }
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) continue;
        break;
    }
    buffer.clear();
    loop_.Ended();
    if (IsOpen()) Close();
    // Nothing of this loop may touch the socket after the close event: a handler may connect
    // again from here and start the next loop.
    try {
        std::lock_guard guard(hookLock_);
        if (onClose_) onClose_(this);
        else DoClose(this);
    } catch (...) {
    }
}
