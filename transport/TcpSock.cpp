#include "transport/TcpSock.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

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
    // Nothing waits on a peer: the select loop reads what has come and writes what the peer
    // takes. The new object's flag already says non-blocking.
    win::ioctlsocket_fionbio(s, 1);
    auto* connection = new TCustomTcpSocket(s);
    connection->remotePort_ = ntohs(peer.sin_port);
    connection->remoteAddress_ = win::inet_ntoa(peer.sin_addr);
    connection->peerAddress_ = TPeerAddress::IPv4(peer.sin_addr.s_addr);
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

void TPollSet::Add(SOCKET s, short events) { fds_.push_back(pollfd{s, events, 0}); }

short TPollSet::Events(SOCKET s) const
{
    return s >= 0 && static_cast<size_t>(s) < set_.size() ? set_[static_cast<size_t>(s)] : 0;
}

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
            // A hang-up or an error also counts: the read or write that follows tells which.
            const size_t at = static_cast<size_t>(p.fd);
            if (at >= set_.size()) set_.resize(std::max(at + 1, 2 * set_.size()));
            if (!set_[at]) ++ready_;
            set_[at] = static_cast<short>(set_[at] | p.revents);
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

TTcpServerSocket::TTcpServerSocket() : keepAlive_(DefaultKeepAlive()) {}

TTcpServerSocket::TKeepAlive TTcpServerSocket::DefaultKeepAlive()
{
    TKeepAlive k;
    auto positive = [](const char* name, int fallback) {
        const std::optional<int> value = countSetting(name);
        return value && *value > 0 ? *value : fallback;
    };
    k.IdleSeconds = positive("MW_KEEPALIVE_IDLE_SECONDS", k.IdleSeconds);
    k.IntervalSeconds = positive("MW_KEEPALIVE_INTERVAL_SECONDS", k.IntervalSeconds);
    k.Count = positive("MW_KEEPALIVE_COUNT", k.Count);
    return k;
}

TTcpServerSocket::TKeepAlive TTcpServerSocket::KeepAlive()
{
    std::lock_guard guard(keepAliveLock_);
    return keepAlive_;
}

void TTcpServerSocket::SetKeepAlive(const TKeepAlive& keepAlive)
{
    std::lock_guard guard(keepAliveLock_);
    keepAlive_ = keepAlive;
}

void TTcpServerSocket::PauseReading(TCustomTcpSocket* connection)
{
    connection->Record->readPaused.store(true, std::memory_order_release);
}

void TTcpServerSocket::ResumeReading(TCustomTcpSocket* connection)
{
    std::lock_guard guard(lock_);
    if (!connection->Record->readPaused.exchange(false, std::memory_order_acq_rel)) return;
    resume(*connection->Record);
    if (!loop_.IsLoopThread()) readSet_.Wake();
}

void TTcpServerSocket::resume(TConnectionRecord& connection)
{
    // Read again while still listed (paused and read again once more before it was told): told
    // once, as the last read again.
    resumed_.Remove(connection);
    resumed_.PushFront(connection);
    anyResumed_.store(true);
}

void TTcpServerSocket::YieldReading(TCustomTcpSocket* connection)
{
    std::lock_guard guard(lock_);
    connection->Record->readPaused.store(true, std::memory_order_release);
    yielded_.PushBack(*connection->Record);
}

bool TTcpServerSocket::QueueOutput(TCustomTcpSocket* connection, TOutputFrame frame, bool urgent, size_t& written)
{
    std::lock_guard guard(lock_);
    written = 0;
    if (!connection->Record || !connection->IsOpen() || connection->Record->peerGone) {
        TReplyBuffers::Give(frame.body);  // a body built in a lent room goes back to it
        return false;
    }
    bool unwatched = false;
    const size_t size = frame.Size();
    size_t givenUp = 0;
    const TOutputQueue::TWritten w = appendAndWrite(connection, std::move(frame), urgent, unwatched, givenUp);
    written = w.bytes;
    if (w.failed) {
        // The peer is gone, but what it sent is still read to its end: the loop ends the
        // connection then. Of what left the queue, this frame's bytes were never counted.
        written = w.bytes + givenUp - size;
        readSet_.Wake();
        return false;
    }
    if (unwatched && !loop_.IsLoopThread()) readSet_.Wake();
    return true;
}

bool TTcpServerSocket::BeginWrite(TCustomTcpSocket* connection)
{
    std::lock_guard guard(lock_);
    if (!connection->Record || !connection->IsOpen()) return false;
    ++connection->Record->writers;
    return true;
}

size_t TTcpServerSocket::WriteFrame(TCustomTcpSocket* connection, TOutputFrame frame)
{
    bool unwatched = false;
    size_t givenUp = 0;
    const TOutputQueue::TWritten w = appendAndWrite(connection, std::move(frame), false, unwatched, givenUp);
    if (unwatched || w.failed) readSet_.Wake();  // a failed one is read to its end, then ended
    return w.bytes + givenUp;
}

TOutputQueue::TWritten TTcpServerSocket::appendAndWrite(TCustomTcpSocket* connection, TOutputFrame frame, bool urgent,
                                                        bool& unwatched, size_t& givenUp)
{
    std::lock_guard output(connection->Record->outputLock);
    unwatched = false;
    givenUp = 0;
    if (connection->Record->peerGone) {
        givenUp = frame.Size();
        TReplyBuffers::Give(frame.body);  // a body built in a lent room goes back to it
        return {};
    }
    connection->Record->output.Append(std::move(frame), urgent);
    const TOutputQueue::TWritten w = connection->Record->output.WriteTo(connection->GetHandle());
    if (w.failed) {
        connection->Record->peerGone = true;
        givenUp = connection->Record->output.Clear();
        return w;
    }
    unwatched = !connection->Record->output.Empty() && !connection->Record->outputWatched;
    return w;
}

size_t TTcpServerSocket::giveUpOutput(TCustomTcpSocket* connection)
{
    std::lock_guard output(connection->Record->outputLock);
    connection->Record->peerGone = true;
    return connection->Record->output.Clear();
}

void TTcpServerSocket::EndWrite(TCustomTcpSocket* connection)
{
    std::lock_guard guard(lock_);
    if (--connection->Record->writers == 0 && (connection->Record->closeWhenWritten || connection->Record->ended.Listed()))
        readSet_.Wake();
}

size_t TTcpServerSocket::QueuedOutput(TCustomTcpSocket* connection)
{
    return connection->Record ? connection->Record->output.Bytes() : 0;
}

void TTcpServerSocket::CloseWhenWritten(TCustomTcpSocket* connection)
{
    std::lock_guard guard(lock_);
    connection->Record->closeWhenWritten = true;
    if (!loop_.IsLoopThread()) readSet_.Wake();
}

void TTcpServerSocket::KeepAddress(const TPeerAddress& address)
{
    std::lock_guard guard(lock_);
    admission_.Keep(address);
}

void TTcpServerSocket::ForgetAddress(const TPeerAddress& address)
{
    std::lock_guard guard(lock_);
    admission_.Forget(address);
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

void TTcpServerSocket::ClearHooks()
{
    SetHooks({}, {}, {}, {}, {});
    SetWrittenHook({});
    SetReceiveDoneHook({});
    SetInputEndedHook({});
    SetStoppingHook({});
}

void TTcpServerSocket::SetWrittenHook(TSocketWrittenEvent onWritten)
{
    std::lock_guard guard(hookLock_);
    onWritten_ = std::move(onWritten);
}

void TTcpServerSocket::SetInputEndedHook(TSocketNotifyEvent onInputEnded)
{
    std::lock_guard guard(hookLock_);
    onInputEnded_ = std::move(onInputEnded);
}

void TTcpServerSocket::SetReceiveDoneHook(std::function<void()> onReceiveDone)
{
    std::lock_guard guard(hookLock_);
    onReceiveDone_ = std::move(onReceiveDone);
}

void TTcpServerSocket::SetStoppingHook(std::function<void()> onStopping)
{
    std::lock_guard guard(hookLock_);
    onStopping_ = std::move(onStopping);
}

void TTcpServerSocket::raiseReceiveDone()
{
    if (onReceiveDone_) onReceiveDone_();
}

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
    if (client->Refused()) {
        refused_.erase(std::find_if(refused_.begin(), refused_.end(),
                                    [client](const TRefusedConnection& r) { return r.socket == client; }));
    } else {
        admission_.Forget(client->PeerAddress());
    }
    resumed_.Remove(*client->Record);
    yielded_.Remove(*client->Record);
    raiseClose(client);
    if (!client->Refused()) RemoveClient(client);
    if (client->Record->writers > 0) {
        // A writer outside the loop still writes to it: ended now, deleted once its write ends.
        client->Close();
        ended_.PushBack(*client->Record);
        return;
    }
    deleteConnection(client);
}

void TTcpServerSocket::deleteConnection(TCustomTcpSocket* connection)
{
    // The record may outlive the socket (its calls still run): what the peer will never read goes
    // now, and the record no longer names the socket.
    TConnectionRecord& record = *connection->Record;
    {
        std::lock_guard output(record.outputLock);
        record.output.Clear();
    }
    record.socket = nullptr;
    delete connection;
}

void TTcpServerSocket::deleteEnded()
{
    for (TConnectionRecord* connection = ended_.Empty() ? nullptr : &ended_.Front(); connection;) {
        TConnectionRecord* const next = ended_.Next(*connection);
        if (connection->writers == 0) {
            ended_.Remove(*connection);
            deleteConnection(connection->socket);
        }
        connection = next;
    }
}

void TTcpServerSocket::dropEveryClient()
{
    {
        // Hook lock before the socket lock, everywhere the loop holds both.
        std::lock_guard hooks(hookLock_);
        std::lock_guard guard(lock_);
        while (!refused_.empty()) dropClient(refused_.front().socket);
        while (!clients_.empty()) dropClient(clients_.front());
    }
    // A writer keeps a connection only for one write, which never waits on its peer.
    for (;;) {
        {
            std::lock_guard guard(lock_);
            deleteEnded();
            if (ended_.Empty()) return;
        }
        std::this_thread::yield();
    }
}

void TTcpServerSocket::accepted(TCustomTcpSocket* connection)
{
    connection->Record = std::make_shared<TConnectionRecord>(connection, connection->Serial(), connection->PeerAddress());
    {
        std::lock_guard guard(lock_);
        switch (admission_.Admit(connection->PeerAddress(), clients_.size(), refused_.size())) {
        case TConnectionAdmission::TVerdict::Admitted:
            break;
        case TConnectionAdmission::TVerdict::Refused:
            connection->Record->refused = true;
            refused_.push_back({connection, TConnectionAdmission::RefusedUntil(Clock::now())});
            return;
        case TConnectionAdmission::TVerdict::Closed:
            delete connection;  // beyond every bound: closed before anyone hears of it
            return;
        }
    }
    const TKeepAlive k = KeepAlive();
    const SOCKET handle = connection->GetHandle();
    win::setsockopt_int(handle, SOL_SOCKET, SO_KEEPALIVE, 1);
    win::setsockopt_int(handle, IPPROTO_TCP, TCP_KEEPIDLE, k.IdleSeconds);
    win::setsockopt_int(handle, IPPROTO_TCP, TCP_KEEPINTVL, k.IntervalSeconds);
    win::setsockopt_int(handle, IPPROTO_TCP, TCP_KEEPCNT, k.Count);
    // Output the peer never acknowledges ends the connection as soon as silence would.
    win::setsockopt_int(handle, IPPROTO_TCP, TCP_USER_TIMEOUT,
                        1000 * (k.IdleSeconds + k.IntervalSeconds * k.Count));
    AddClient(connection);
    raiseAccept(connection);
}

bool TTcpServerSocket::watch(TCustomTcpSocket* client, Clock::time_point now, Clock::time_point until,
                             Clock::time_point& wake)
{
    if (!client->IsOpen() || now >= until) return false;
    if (client->Record->peerGone) {
        // Nothing is written to it any more; it is read to its end, once it may be read.
        if (client->Refused() || client->Record->closeWhenWritten || client->Record->inputEnded) return false;
        if (!client->ReadPaused()) readSet_.Add(client->GetHandle(), POLLIN);
        return true;
    }
    // Read without the output lock, which a writer on another thread may hold through a whole
    // write. A writer that queues after the flag is cleared finds it clear and wakes the wait.
    TOutputQueue& output = client->Record->output;
    bool pending = output.Bytes() > 0;
    if (!pending) {
        client->Record->outputWatched.store(false);
        pending = output.Bytes() > 0;
    }
    if (pending) client->Record->outputWatched.store(true);
    // A connection left unread is still watched for its peer's end: its calls that wait
    // for their bound are then known to be a closed connection's.
    // One whose peer finished sending is read no more: watched for its output and its errors.
    short events = client->Record->inputEnded         ? 0
                   : !client->ReadPaused()     ? POLLIN
                   : client->Refused()         ? 0
                                               : POLLRDHUP;
    if (!pending) {
        // A writer that began a write is about to queue its frame: that is written first.
        if (client->Record->closeWhenWritten && client->Record->writers == 0) return false;
    } else {
        const uint32_t timeout = SendTimeout();
        if (timeout > 0 &&
            output.Stalled(client->GetHandle(), client->Record->outputLock, now, std::chrono::milliseconds(timeout), wake))
            return false;
        events = static_cast<short>(events | POLLOUT);
    }
    if (until != Clock::time_point::max()) wake = std::min(wake, until);
    readSet_.Add(client->GetHandle(), events);
    return true;
}

void TTcpServerSocket::dropLocked(TCustomTcpSocket* client)
{
    std::lock_guard hooks(hookLock_);
    std::lock_guard guard(lock_);
    dropClient(client);
}

bool TTcpServerSocket::serve(TCustomTcpSocket* client, short events, std::vector<char>& buffer)
{
    if (!client->IsOpen()) {
        dropLocked(client);
        return false;
    }
    if ((events & (POLLOUT | POLLERR | POLLHUP)) && !client->Record->peerGone) {
        TOutputQueue::TWritten w;
        size_t givenUp = 0;
        {
            std::lock_guard output(client->Record->outputLock);
            if (!client->Record->output.Empty()) w = client->Record->output.WriteTo(client->GetHandle());
            if (w.failed) {
                client->Record->peerGone = true;
                givenUp = client->Record->output.Clear();
            }
        }
        if (w.bytes > 0 || w.failed) {
            std::lock_guard hooks(hookLock_);
            std::lock_guard guard(lock_);
            if (w.bytes + givenUp > 0 && onWritten_) onWritten_(client, w.bytes + givenUp);
            if (w.failed) {
                int code = w.error;
                raiseError(client, code);
                if (client->Refused()) {
                    dropClient(client);
                    return false;
                }
                // What its peer sent before it went is still read below, to its end.
            }
        }
    }
    if (client->Record->inputEnded) {
        // Its peer finished sending: only its end, a reset or a failed write end it now (the
        // failed write on the next pass, as it marks the peer gone).
        if (!(events & (POLLERR | POLLHUP))) return true;
        dropLocked(client);
        return false;
    }
    if (client->ReadPaused()) {
        if (!(events & (POLLERR | POLLHUP | POLLRDHUP)) || client->Record->peerGone) return true;
        // Not read, but gone (its end, a reset, a keep-alive that went unanswered): its error
        // is told.
        int code = 0;
        socklen_t size = sizeof code;
        ::getsockopt(client->GetHandle(), SOL_SOCKET, SO_ERROR, &code, &size);
        const size_t givenUp = client->Refused() ? 0 : giveUpOutput(client);
        std::lock_guard hooks(hookLock_);
        std::lock_guard guard(lock_);
        if (givenUp > 0 && onWritten_) onWritten_(client, givenUp);
        if (code != 0) {
            code = win::WsaErrorFromErrno(code);
            raiseError(client, code);
        }
        if (client->Refused()) {
            dropClient(client);
            return false;
        }
        // The calls it sent that wait for its bound are still read, once they may be taken,
        // and run: the connection ends when its end is read.
        return true;
    }
    if (!(events & (POLLIN | POLLERR | POLLHUP))) return true;
    const int32_t blockSize = static_cast<int32_t>(buffer.size());
    for (TReadPass pass;;) {
        const int n = client->Recv(buffer.data(), blockSize, 0);
        const int code = n < 0 ? WSAGetLastError() : 0;
        if (n < 0 && code == WSAEWOULDBLOCK) return true;
        std::lock_guard hooks(hookLock_);
        bool more = false;
        {
            std::lock_guard guard(lock_);
            if (n == 0) return endInput(client);
            if (n < 0) {
                int error = code;
                raiseError(client, error);
                dropClient(client);
                return false;
            }
            raiseReceive(client, buffer.data(), n);
            more = pass.Another(n == blockSize, client->IsOpen() && !client->ReadPaused());
        }
        raiseReceiveDone();
        if (!more) return true;
    }
}

bool TTcpServerSocket::endInput(TCustomTcpSocket* client)
{
    if (client->Record->peerGone || client->Refused() || !onInputEnded_) {
        dropClient(client);
        return false;
    }
    // Its replies still go out, until the layer above ends it.
    client->Record->inputEnded = true;
    onInputEnded_(client);
    return true;
}

void TTcpServerSocket::flushOutput(int graceMs)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        readSet_.Zero();
        bool pending = false;
        {
            std::lock_guard guard(lock_);
            for (TCustomTcpSocket* c : clients_) {
                if (!c->IsOpen() || QueuedOutput(c) == 0) continue;
                readSet_.Add(c->GetHandle(), POLLOUT);
                pending = true;
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!pending || left <= 0) return;
        const int ready = readSet_.Select(static_cast<int>(left));
        if (ready < 0) return;
        if (ready == 0) continue;
        std::lock_guard hooks(hookLock_);
        std::lock_guard guard(lock_);
        for (TCustomTcpSocket* c : clients_) {
            if (!readSet_.IsSet(c->GetHandle())) continue;
            TOutputQueue::TWritten w;
            {
                std::lock_guard output(c->Record->outputLock);
                w = c->Record->output.WriteTo(c->GetHandle());
                if (w.failed) c->Record->output.Clear();
            }
            if (w.bytes > 0 && onWritten_) onWritten_(c, w.bytes);
        }
    }
}

void TTcpServerSocket::SelectLoop()
{
    loop_.Running();
    std::vector<char> buffer(static_cast<size_t>(ReceiveBlockSize()));
    std::vector<std::pair<TCustomTcpSocket*, short>> due;  // the connections served this pass
    TPollSet& set = readSet_;

    auto finish = [&] {
        buffer.clear();
        {
            // Nothing is read any more: the layer above stops what its connections left, open
            // or ended, before they are dropped.
            std::lock_guard hooks(hookLock_);
            std::lock_guard guard(lock_);
            if (onStopping_) onStopping_();
        }
        // What was queued last (a "Quit" to every client) gets a short while to go out.
        flushOutput(CloseGraceMs);
        dropEveryClient();
        {
            // The loop was the last user of the listening handle: closing it frees the port
            // now rather than at the next Bind or the destructor.
            std::lock_guard guard(lock_);
            ReleaseStaleHandle();
        }
        loop_.Ended();
    };

    for (;;) {
        set.Zero();
        if (!IsOpen()) return finish();
        const SOCKET listener = GetHandle();
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = Clock::time_point::max();
        if (acceptPace_.Listening(now, wake)) set.Add(listener);
        {
            std::lock_guard hooks(hookLock_);
            std::lock_guard guard(lock_);
            ++pass_;
            // Connections that gave up the rest of the last pass go on with what they held back.
            while (!yielded_.Empty()) {
                TConnectionRecord& client = yielded_.PopFront();
                if (client.readPaused.exchange(false, std::memory_order_acq_rel)) resume(client);
            }
            for (size_t i = 0; i < clients_.size();) {
                TCustomTcpSocket* client = clients_[i];
                if (watch(client, now, Clock::time_point::max(), wake))
                    ++i;
                else
                    dropClient(client);  // the walk goes on at the same position
            }
            for (size_t i = 0; i < refused_.size();) {
                if (watch(refused_[i].socket, now, refused_[i].until, wake))
                    ++i;
                else
                    dropClient(refused_[i].socket);
            }
            if (!resumed_.Empty()) wake = now;
            deleteEnded();
        }
        int waitMs = -1;  // no time-out
        if (wake != Clock::time_point::max())
            waitMs = static_cast<int>(std::max<int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count()));

        int ready = set.Select(waitMs);
        if (ready == SOCKET_ERROR) {
            int code = WSAGetLastError();
            if (code == WSAENOTSOCK) continue;
            raiseError(this, code);
            if (IsOpen()) Close();
            return finish();
        }

        if (set.IsSet(listener)) {
            set.Clear(listener);
            // A Close from another thread also makes the handle readable; the next pass ends.
            if (!IsOpen()) continue;
            for (int taken = 0; taken < TAcceptPace::MaxPerPass; ++taken) {
                if (TCustomTcpSocket* connection = Accept()) {
                    acceptPace_.Accepted();
                    accepted(connection);
                } else {
                    int code = WSAGetLastError();
                    bool reportIt = false;
                    if (acceptPace_.OutOfResources(code, reportIt)) {
                        if (reportIt) raiseError(this, code);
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

        if (static_cast<size_t>(ReceiveBlockSize()) != buffer.size()) buffer.resize(static_cast<size_t>(ReceiveBlockSize()));
        if (anyResumed_.load()) {
            // Connections read again go on with what their layer held back, whether or not
            // their peers sent more meanwhile.
            std::lock_guard hooks(hookLock_);
            {
                std::lock_guard guard(lock_);
                anyResumed_.store(false);
                while (!resumed_.Empty()) {
                    TCustomTcpSocket* client = resumed_.PopFront().socket;
                    if (client->IsOpen() && !client->ReadPaused()) raiseReceive(client, nullptr, 0);
                }
            }
            raiseReceiveDone();
        }
        // Other threads may change the client list: the ready connections are taken from it
        // under the lock, and served without it (only this thread deletes them).
        due.clear();
        {
            std::lock_guard guard(lock_);
            auto take = [&](TCustomTcpSocket* client) {
                const short events = set.Events(client->GetHandle());
                if (!events) return;
                set.Clear(client->GetHandle());
                due.emplace_back(client, events);
            };
            for (auto it = clients_.rbegin(); it != clients_.rend() && set.Count() > 0; ++it) take(*it);
            for (auto it = refused_.rbegin(); it != refused_.rend() && set.Count() > 0; ++it) take(it->socket);
        }
        for (const auto& [client, events] : due) serve(client, events, buffer);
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

void TTcpClientSocket::SetRoomHook(TSocketRoomEvent onRoom)
{
    std::lock_guard guard(hookLock_);
    onRoom_ = std::move(onRoom);
}

void TTcpClientSocket::ClearHooks()
{
    SetHooks({}, {}, {}, {});
    SetRoomHook({});
}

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
        std::span<char> room;
        {
            std::lock_guard guard(hookLock_);
            if (onRoom_) room = onRoom_(this);
        }
        char* into = room.empty() ? buffer.data() : room.data();
        const int size = room.empty() ? blockSize : static_cast<int>(std::min<size_t>(room.size(), INT32_MAX));
        int n = Recv(into, size, 0);
        if (n > 0) {
            std::lock_guard guard(hookLock_);
            if (onReceive_) onReceive_(this, into, n);
            else DoReceive(this, into, n);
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
