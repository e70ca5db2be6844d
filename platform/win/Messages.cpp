/*
 * Carries window messages between threads and between programs of one user. Every open endpoint is
 * a listening Unix socket in a private folder, and its file name holds the handle and the encoded
 * class, so a window is found by listing that folder and connecting. A sender packs the message
 * into a frame and either queues it on an endpoint of this process or writes it to the other
 * program's socket, where a serving thread reads and queues it. The endpoint's owner thread then
 * takes it from the queue, runs the handler and answers. Senders waiting for a result keep
 * handling messages sent to their own thread's windows, so two threads sending to each other do
 * not block forever.
 */
#include "platform/win/Messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/core/SysUtils.h"

namespace win {

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Wire form --------------------------------------------------------------------------
// A message: a 56-byte header, then the WM_COPYDATA bytes. An answer (the result of a sent
// message, or the receipt of a posted one): 16 bytes. Integers little-endian.

constexpr uint32_t kMagic = 0x4D574D31;
// The named fields end at byte 48; bytes 6, 7 and 48 to 55 go out as zero and are not looked at on
// arrival.
constexpr size_t kHeaderSize = 56;
constexpr size_t kAnswerSize = 16;
constexpr uint8_t kPost = 1;
constexpr uint8_t kSend = 2;
constexpr uint8_t kHasCopyData = 1;

// A sender reports everything but kDelivered as an invalid window handle. kWindowGone is the
// answer for messages that were waiting when the endpoint closed.
enum Status : uint32_t { kDelivered = 0, kNoSuchWindow = 1, kWindowGone = 2 };

// Keeps the socket path short enough for sockaddr_un; longer encoded names are replaced by a
// 17-character hash.
constexpr size_t kMaxEncodedClass = 40;
// Connections beyond this count are accepted and closed at once, so they do not pile up in the
// listen queue.
constexpr size_t kMaxConnections = 64;
// Counted from the moment a connection is accepted and not renewed by partial data, so a slow or
// silent sender cannot hold a slot for longer.
constexpr auto kIncomingDeadline = std::chrono::seconds(10);
constexpr int kPostTimeoutMs = 5000;

// Goes through the unsigned type so that negative values shift as plain bit patterns, and writes
// byte by byte so that the host's byte order does not matter: 0x01020304 becomes 04 03 02 01.
template <typename T>
void put(char* at, T value)
{
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reverses put by starting at the highest byte: from 04 03 02 01, v becomes 0x01, 0x0102, 0x010203
// and then 0x01020304. The caller must supply sizeof(T) readable bytes.
template <typename T>
T get(const char* at)
{
    std::make_unsigned_t<T> v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<decltype(v)>((v << 8) | static_cast<unsigned char>(at[i]));
    return static_cast<T>(v);
}

struct Frame {
    uint8_t kind = kPost;
    HWND target = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool hasCopyData = false;
    ULONG_PTR dwData = 0;
    std::string data;

    // The offsets here and in decodeHeader must change together, in all programs that talk to each
    // other, since the header carries no layout version beyond kMagic.
    std::string encode() const
    {
        std::string out(kHeaderSize, '\0');
        put<uint32_t>(&out[0], kMagic);
        put<uint8_t>(&out[4], kind);
        put<uint8_t>(&out[5], hasCopyData ? kHasCopyData : 0);
        put<int64_t>(&out[8], target);
        put<uint32_t>(&out[16], msg);
        put<uint32_t>(&out[20], static_cast<uint32_t>(data.size()));
        put<uint64_t>(&out[24], wParam);
        put<int64_t>(&out[32], lParam);
        put<uint64_t>(&out[40], dwData);
        return out + data;
    }

    // Reads a header; gives the count of data bytes that follow, or -1 when it is not one.
    int64_t decodeHeader(const char* h)
    {
        // The caller must already hold kHeaderSize bytes; nothing here checks the length.
        if (get<uint32_t>(h) != kMagic) return -1;
        kind = get<uint8_t>(h + 4);
        if (kind != kPost && kind != kSend) return -1;
        hasCopyData = (get<uint8_t>(h + 5) & kHasCopyData) != 0;
        target = static_cast<HWND>(get<int64_t>(h + 8));
        msg = get<uint32_t>(h + 16);
        const uint32_t size = get<uint32_t>(h + 20);
        wParam = static_cast<WPARAM>(get<uint64_t>(h + 24));
        lParam = static_cast<LPARAM>(get<int64_t>(h + 32));
        dwData = static_cast<ULONG_PTR>(get<uint64_t>(h + 40));
        // The size comes from the sender, so it is bounded before anyone waits for that many
        // bytes. Data without the copy-data flag is refused because only WM_COPYDATA carries any.
        if (size > MAX_COPYDATA || (size && !hasCopyData)) return -1;
        return size;
    }
};

std::string encodeAnswer(Status status, LRESULT result)
{
    std::string out(kAnswerSize, '\0');
    put<uint32_t>(&out[0], kMagic);
    put<uint32_t>(&out[4], status);
    put<int64_t>(&out[8], result);
    return out;
}

// ---- Small system helpers ----------------------------------------------------------------

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    // The source is left at -1, so a descriptor has one owner and is closed once.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Adds one to the eventfd's counter, which stays readable until it is drained, however many
// signals came in between. The descriptor does not block, so a full counter just ends the loop,
// and it is readable then anyway.
void signalEvent(int fd)
{
    uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read sets the whole counter back to zero. With nothing to read it fails with EAGAIN and
// returns at once, so draining an event that was not signalled is harmless.
void drainEvent(int fd)
{
    uint64_t count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// Writes everything or returns false; errno is left for the caller, which tells a closed peer
// (EPIPE) from a timeout. Without a deadline it waits as long as the peer's buffer stays full.
bool sendAll(int fd, std::string_view bytes, std::optional<Clock::time_point> deadline)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would by
        // default end the program.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        int wait = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, wait) < 0 && errno != EINTR) return false;
    }
    return true;
}

// Asks the kernel who is at the other end, so the answer does not depend on anything the peer
// writes. Used in both directions: by the serving thread on accepted connections and by a sender
// before it writes.
bool sameUser(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: where sun_path has 108 bytes, a path of 107 is accepted
    // and one of 108 refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A folder that only this user can enter: made when missing, its mode narrowed when ours.
bool ensurePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test. The
    // owner test matters under /tmp, where another user may have made the name first.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// The class name as it appears in socket names: lower case, bytes other than letters, digits,
// '-', '_' and '.' as %XX; a long name as a hash of it.
std::string encodeClass(std::string_view className)
{
    // Opening and finding a window both go through this, which makes class names independent of
    // case: "My App" and "my app" both give "my%20app". '%' and '#' are themselves escaped, so an
    // escaped name cannot be mistaken for another name or for a hash.
    const std::string lower = vcl::LowerCase(className);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    // The hash is taken over the lower-case bytes, not the escaped text. Programs must compute it
    // alike, or they stop finding each other's windows with long class names.
    if (out.size() <= kMaxEncodedClass) return out;
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : lower) hash = (hash ^ c) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "#%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A socket entry "<handle>.<encoded class>": the handle, or 0 when the name is no such entry.
HWND handleOfEntry(std::string_view name, std::string_view* encodedClass = nullptr)
{
    // The first dot ends the handle, as the class may contain dots itself. "65536.my%20app" gives
    // 65536 and "my%20app"; "tmp.12.ab" fails on its letters and "atoms" has no dot. Ten digits
    // are enough for 0x7FFFFFFF (2147483647) and cannot overflow the 64-bit value.
    size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 10) return 0;
    int64_t value = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        value = value * 10 + (name[i] - '0');
    }
    if (value <= 0 || value > 0x7FFFFFFF) return 0;
    // A view into the caller's name, valid only as long as that string is.
    if (encodedClass) *encodedClass = name.substr(dot + 1);
    return static_cast<HWND>(value);
}

// The names are collected before anything is done with them, so callers may unlink entries while
// going through the list. A folder that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Dead means the file is there but nobody listens, the one case in which callers delete it.
// Missing also covers failures on this side, such as no free descriptor, so these do not cost a
// live window its file.
enum class Probe { Alive, Dead, Missing };

// Connects without blocking: a connection, or a full queue, means a live listener.
Probe probe(const std::string& path, Fd* connection = nullptr)
{
    sockaddr_un address;
    if (!fillAddress(path, address)) return Probe::Missing;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Probe::Missing;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // When the caller does not want the connection it closes on return; the listener sees it
        // end without a message and drops it.
        if (connection) *connection = std::move(fd);
        return Probe::Alive;
    }
    // Alive with an empty connection: a caller that needs to write must check the descriptor as
    // well.
    if (errno == EAGAIN) return Probe::Alive;
    return errno == ECONNREFUSED ? Probe::Dead : Probe::Missing;
}

// The range keeps handles positive and within what handleOfEntry accepts. The lock is needed
// because the generator is shared by all threads and is not thread-safe.
uint32_t randomHandle()
{
    static std::mutex lock;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard guard(lock);
    return std::uniform_int_distribution<uint32_t>(0x10000, 0x7FFFFFFF)(random);
}

}  // namespace

// ---- Messages waiting for a window ------------------------------------------------------

// A sender of this process waiting on another thread for the result.
struct LocalAnswer {
    Fd event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::mutex mutex;
    bool done = false;
    Status status = kWindowGone;
    LRESULT result = 0;
};

// A message in an endpoint's queue. It owns its WM_COPYDATA bytes, since the sender's memory may
// belong to another process or be gone by the time the handler runs.
struct Incoming {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool hasCopyData = false;
    ULONG_PTR dwData = 0;
    std::string data;
    bool sent = false;
    Fd replyTo;                          // another program waiting for the result
    std::shared_ptr<LocalAnswer> local;  // a thread of this program waiting for it

    // Lets go of whoever it answered, so a second call does nothing; a posted message has nobody
    // to answer and passes straight through.
    void answer(Status status, LRESULT result)
    {
        if (replyTo.get() >= 0) {
            std::string bytes = encodeAnswer(status, result);
            // The answer fits the socket's empty buffer; a sender that gave up is no error.
            ::send(replyTo.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            replyTo.reset();
        }
        if (local) {
            {
                std::lock_guard guard(local->mutex);
                local->done = true;
                local->status = status;
                local->result = result;
            }
            // Signalled after the result is stored, so a sender that wakes finds done set.
            signalEvent(local->event.get());
            local.reset();
        }
    }
};

// Must be held by a shared_ptr, as open() and dispatch() take further references to it. From
// open() to close() the process-wide table keeps one, so dropping the last outside reference does
// not end an endpoint: close() has to be called. The serving thread uses a plain this pointer and
// is joined in close().
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
public:
    EndpointCore(std::string className, TMessageHandler handler)
        : className_(std::move(className)), handler_(std::move(handler))
    {
    }
    ~EndpointCore() = default;

    void open();
    void close();

    // Any thread: queues a message and wakes the owner thread.
    void enqueue(std::shared_ptr<Incoming> message);
    // Owner thread: handles waiting messages (only sent ones when sentOnly); gives the count.
    int dispatch(bool sentOnly);
    // Owner thread: runs the handler for a message; exceptions as DispatchPending says.
    LRESULT run(UINT msg, WPARAM wParam, LPARAM lParam);
    bool waitMessages(uint32_t timeoutMs);

    HWND handle() const { return handle_; }
    const std::string& className() const { return className_; }
    std::thread::id owner() const { return owner_; }
    int sentEvent() const { return sentEvent_.get(); }
    int wakeEvent() const { return wakeEvent_.get(); }
    void setExceptionHandler(std::function<void(std::exception_ptr)> handler)
    {
        std::lock_guard guard(mutex_);
        onException_ = std::move(handler);
    }

private:
    // One sender's connection while its message is still arriving; the buffer collects the pieces
    // until the header and its data are complete.
    struct Connection {
        Fd fd;
        std::string buffer;
        Clock::time_point deadline;
    };
    void serve();
    // A whole message has arrived on a connection: refused, or queued (a posted one is
    // receipted at once; a sent one keeps the connection for its answer).
    void take(Connection& c, Frame& frame);

    const std::string className_;
    const TMessageHandler handler_;
    // The thread that constructs the object, which is the one that handles its messages. Sends
    // from this thread call the handler directly instead of queueing.
    const std::thread::id owner_ = std::this_thread::get_id();
    HWND handle_ = 0;
    std::string path_;
    // Identifies the socket file this endpoint made, so that close() does not delete one that has
    // since taken the same path.
    ino_t inode_ = 0;
    Fd listen_, stop_;
    Fd sentEvent_;  // readable while sent messages wait (for an owner waiting in SendMessage)
    Fd wakeEvent_;  // readable while any message waits
    std::thread serveThread_;  // accepts connections and reads messages

    std::mutex mutex_;  // guards what follows
    // Sent messages go before posted ones because a sender is waiting for them; each queue keeps
    // its own order of arrival.
    std::deque<std::shared_ptr<Incoming>> sent_, posted_;
    // Set by close() and not cleared again; enqueue() then refuses messages and dispatch() stops
    // before the next one.
    bool closed_ = false;
    // Keeps a burst of messages from writing to wakeEvent_ once for each of them.
    bool wakePending_ = false;
    std::function<void(std::exception_ptr)> onException_;
};

namespace {

// The open endpoints of this process, by handle.
struct LocalWindows {
    // Held only to look up, add or remove entries, not while a handler runs, so handlers can open
    // and close windows.
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<EndpointCore>> byHandle;
};

LocalWindows& localWindows()
{
    static LocalWindows windows;
    return windows;
}

// Returns a shared reference, so the endpoint stays valid for the caller even if its owner closes
// it meanwhile.
std::shared_ptr<EndpointCore> localWindow(HWND handle)
{
    auto& w = localWindows();
    std::lock_guard guard(w.mutex);
    auto it = w.byHandle.find(handle);
    return it == w.byHandle.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<EndpointCore>> windowsOfThisThread()
{
    std::vector<std::shared_ptr<EndpointCore>> mine;
    auto& w = localWindows();
    std::lock_guard guard(w.mutex);
    for (auto& [handle, core] : w.byHandle)
        if (core->owner() == std::this_thread::get_id()) mine.push_back(core);
    return mine;
}

// Removes what programs that ended left behind: endpoints nobody listens on and the
// half-made ones of processes that are gone.
void sweep(const std::string& folder)
{
    // Only files whose maker is known to be gone are removed, as other programs may be opening
    // their windows in the same folder at this moment.
    for (const std::string& name : folderEntries(folder)) {
        const std::string path = folder + name;
        if (name.rfind("tmp.", 0) == 0) {
            // The name is "tmp.<pid>.<random>" and atoi stops at the second dot: "tmp.1234.00ab"
            // gives 1234. Signal 0 sends nothing and only tests for the process; an error other
            // than ESRCH, such as EPERM, means it still exists.
            pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + 4));
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(path.c_str());
        } else if (HWND h = handleOfEntry(name); h && !localWindow(h) && probe(path) == Probe::Dead) {
            ::unlink(path.c_str());
        }
    }
}

// The socket path of a window of another program; "" when there is none.
std::string pathOfWindow(HWND handle)
{
    // Remembers paths so that repeated messages to a window need no folder scan. A remembered path
    // is used only while its file exists; otherwise it is forgotten and the folder searched again.
    static std::mutex lock;
    static std::map<HWND, std::string> known;
    {
        std::lock_guard guard(lock);
        auto it = known.find(handle);
        struct stat st {};
        if (it != known.end()) {
            if (::lstat(it->second.c_str(), &st) == 0) return it->second;
            known.erase(it);
        }
    }
    const std::string folder = MessageFolder();
    if (folder.empty()) return {};
    for (const std::string& name : folderEntries(folder))
        if (handleOfEntry(name) == handle) {
            std::lock_guard guard(lock);
            return known[handle] = folder + name;
        }
    return {};
}

}  // namespace

// The order matters: leftovers are removed, the socket listens under a temporary name, gets its
// final name, is entered in the table, and only then does the thread start. Connections made
// between the naming and the thread's start wait in the listen queue. After a failure the caller
// must run close(), which copes with a half-opened endpoint.
void EndpointCore::open()
{
    const std::string folder = MessageFolder();
    auto fail = [&](const std::string& why) {
        throw vcl::Exception("Cannot create the message window '" + className_ + "': " + why);
    };
    if (folder.empty()) fail("no private message folder");
    const std::string encoded = encodeClass(className_);
    // 11 is room for ten handle digits and the dot. With a folder path of 22 characters and an
    // encoded class of 40 the sum is 73, within the 108 bytes Linux gives sun_path.
    if (folder.size() + 11 + encoded.size() >= sizeof(sockaddr_un::sun_path)) fail("the message folder path is too long");
    sweep(folder);

    listen_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    stop_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    sentEvent_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    wakeEvent_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (listen_.get() < 0 || stop_.get() < 0 || sentEvent_.get() < 0 || wakeEvent_.get() < 0) fail(std::strerror(errno));

    // Made under a temporary name and renamed when it listens, so that nobody finds it half
    // made (and takes it for dead).
    char unique[24];
    std::snprintf(unique, sizeof unique, "%08x%08x", randomHandle(), randomHandle());
    const std::string temp = folder + "tmp." + std::to_string(::getpid()) + "." + unique;
    sockaddr_un address;
    fillAddress(temp, address);
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail(std::strerror(errno));
    if (::listen(listen_.get(), 64) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        fail(std::strerror(saved));
    }
    // link() fails with EEXIST on a name already taken, where rename() would silently replace it,
    // so a clash just leads to another random handle. Any other error would repeat, so it ends the
    // tries.
    for (int attempt = 0; attempt < 100 && !handle_; ++attempt) {
        HWND h = static_cast<HWND>(randomHandle());
        std::string path = folder + std::to_string(h) + "." + encoded;
        if (::link(temp.c_str(), path.c_str()) == 0) {
            handle_ = h;
            path_ = std::move(path);
        } else if (errno != EEXIST) {
            break;
        }
    }
    // Saved first because the unlink below may overwrite errno, which the error text needs.
    int saved = errno;
    ::unlink(temp.c_str());
    if (!handle_) fail(std::strerror(saved));
    struct stat st {};
    ::lstat(path_.c_str(), &st);
    // Both names led to the same file, so removing the temporary one leaves the socket reachable
    // under the final one, with this inode.
    inode_ = st.st_ino;

    {
        auto& w = localWindows();
        std::lock_guard guard(w.mutex);
        w.byHandle[handle_] = shared_from_this();
    }
    serveThread_ = std::thread([this] { serve(); });
}

// Stops arrivals before answering, so that no sender is left waiting. It also works when open()
// failed early: the thread is then not joinable and the path is empty.
void EndpointCore::close()
{
    std::deque<std::shared_ptr<Incoming>> sent;
    {
        // From here on enqueue() answers newcomers itself. The waiting sent messages are taken out
        // to be answered below; posted ones are dropped, as nobody waits for their result.
        std::lock_guard guard(mutex_);
        closed_ = true;
        sent.swap(sent_);
        posted_.clear();
    }
    if (serveThread_.joinable()) {
        signalEvent(stop_.get());
        // Must come before the object goes away, since serve() works on its members without
        // holding a reference.
        serveThread_.join();
    }
    {
        auto& w = localWindows();
        std::lock_guard guard(w.mutex);
        w.byHandle.erase(handle_);
    }
    // Queued by the serving thread before it stopped.
    {
        std::lock_guard guard(mutex_);
        sent.insert(sent.end(), sent_.begin(), sent_.end());
        sent_.clear();
    }
    for (auto& m : sent) m->answer(kWindowGone, 0);
    struct stat st {};
    // The inode is compared because the name could by now belong to a different socket file.
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    // Connections still in the listen queue end here, and their senders see that the window went
    // away without answering.
    listen_.reset();
}

void EndpointCore::enqueue(std::shared_ptr<Incoming> message)
{
    bool wake = false;
    // Read before the message is moved into its queue, after which the pointer is empty.
    const bool sent = message->sent;
    {
        std::lock_guard guard(mutex_);
        if (closed_) {
            message->answer(kWindowGone, 0);
            return;
        }
        (sent ? sent_ : posted_).push_back(std::move(message));
        // Only the first message since the flag was cleared signals: three posts before the
        // owner's loop gets to run cause one write.
        if (!wakePending_) wake = wakePending_ = true;
    }
    // A sent message signals this event as well, because an owner blocked in its own SendMessage
    // watches sentEvent_ and not wakeEvent_.
    if (sent) signalEvent(sentEvent_.get());
    if (wake) signalEvent(wakeEvent_.get());
}

// Called by dispatch() and, for a send from the owner thread, straight from deliverLocal().
LRESULT EndpointCore::run(UINT msg, WPARAM wParam, LPARAM lParam)
{
    TMessage m{msg, wParam, lParam, 0};
    try {
        handler_(m);
    } catch (...) {
        std::function<void(std::exception_ptr)> onException;
        {
            // Copied so that it is called without the lock; the exception handler may itself post
            // messages or replace the exception handler.
            std::lock_guard guard(mutex_);
            onException = onException_;
        }
        if (!onException) throw;
        onException(std::current_exception());
        return 0;
    }
    return m.Result;
}

int EndpointCore::dispatch(bool sentOnly)
{
    auto self = shared_from_this();  // a handler may close the endpoint
    // Drained before the queues are looked at: a message sent after this signals the event again,
    // and one sent before it is already queued.
    drainEvent(sentEvent_.get());
    if (!sentOnly) {
        {
            std::lock_guard guard(mutex_);
            wakePending_ = false;
        }
        drainEvent(wakeEvent_.get());  // what arrives from now on signals it again
    }
    int count = 0;
    // The lock is taken anew for each message and not held while the handler runs, so a handler
    // may post, send or close the window. The sent queue is looked at first each time, so a
    // message sent meanwhile overtakes posted ones still waiting. Messages a handler posts to its
    // own window are handled in the same call.
    for (;;) {
        std::shared_ptr<Incoming> m;
        {
            std::lock_guard guard(mutex_);
            if (closed_) break;
            if (!sent_.empty()) {
                m = std::move(sent_.front());
                sent_.pop_front();
            } else if (!sentOnly && !posted_.empty()) {
                m = std::move(posted_.front());
                posted_.pop_front();
            } else {
                break;
            }
        }
        ++count;
        // The structure and its data live only until this message is done; a handler that needs
        // the bytes later must copy them.
        COPYDATASTRUCT copy;
        LPARAM lParam = m->lParam;
        if (m->hasCopyData) {
            copy.dwData = m->dwData;
            copy.cbData = static_cast<DWORD>(m->data.size());
            copy.lpData = m->data.data();
            lParam = reinterpret_cast<LPARAM>(&copy);
        }
        LRESULT result = 0;
        try {
            result = run(m->msg, m->wParam, lParam);
        } catch (...) {
            // The sender gets its answer before the exception travels on; otherwise it would wait
            // for a result that no longer comes.
            m->answer(kDelivered, 0);
            // The messages behind this one must not wait for the next arrival.
            bool again = false;
            {
                std::lock_guard guard(mutex_);
                if (!closed_ && !wakePending_ && (!sent_.empty() || !posted_.empty())) again = wakePending_ = true;
            }
            if (again) signalEvent(wakeEvent_.get());
            throw;
        }
        m->answer(kDelivered, result);
    }
    return count;
}

// 0xFFFFFFFF waits without limit, 0 only looks, and larger values are cut to what poll takes.
// False covers a timeout, an interrupting signal, and a wake-up whose messages were already
// handled, for example by a nested wait in SendMessage.
bool EndpointCore::waitMessages(uint32_t timeoutMs)
{
    pollfd p{wakeEvent_.get(), POLLIN, 0};
    int wait = timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF));
    if (::poll(&p, 1, wait) <= 0) return false;
    return dispatch(false) > 0;
}

void EndpointCore::serve()
{
    std::vector<Connection> connections;
    std::vector<pollfd> polls;
    for (;;) {
        // Slot 0 is the stop event and slot 1 the listener, so connection i is found at polls[i +
        // 2].
        polls.assign({{stop_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}});
        auto now = Clock::now();
        int wait = -1;
        for (const Connection& c : connections) {
            polls.push_back({c.fd.get(), POLLIN, 0});
            // The cast rounds down: with 0.4 ms left it gives 0, and without the added 1 the loop
            // would spin with zero timeouts until the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
            wait = wait < 0 ? static_cast<int>(std::max<int64_t>(left, 0)) : std::min(wait, static_cast<int>(std::max<int64_t>(left, 0)));
        }
        if (::poll(polls.data(), polls.size(), wait) < 0 && errno != EINTR) break;
        if (polls[0].revents) break;
        // Connections accepted below have no slot in polls yet, so they are read from the next
        // round on.
        const size_t polled = connections.size();
        if (polls[1].revents & POLLIN) {
            for (;;) {
                Fd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                if (fd.get() < 0) break;
                // Leaving the loop body closes the refused connection.
                if (!sameUser(fd.get()) || connections.size() >= kMaxConnections) continue;
                connections.push_back({std::move(fd), {}, Clock::now() + kIncomingDeadline});
            }
        }
        // Read what arrived; a connection leaves the list when its message is taken, when it
        // ends, breaks the form or overstays.
        now = Clock::now();
        std::vector<Connection> kept;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const short events = i < polled ? polls[i + 2].revents : 0;
            bool keep = now < c.deadline;
            if (keep && events) {
                char chunk[65536];
                // One read for each connection in a round keeps a large message from holding up
                // the others; what is left makes poll report the connection again.
                ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
                if (n > 0) {
                    c.buffer.append(chunk, static_cast<size_t>(n));
                } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                    keep = false;
                }
            }
            if (keep && c.buffer.size() >= kHeaderSize) {
                Frame frame;
                int64_t size = frame.decodeHeader(c.buffer.data());
                // A connection carries exactly one message. With a header announcing 10 bytes, 60
                // bytes so far means wait, 66 is complete and 67 breaks the form.
                if (size < 0 || c.buffer.size() > kHeaderSize + static_cast<size_t>(size)) {
                    keep = false;
                } else if (c.buffer.size() == kHeaderSize + static_cast<size_t>(size)) {
                    frame.data = c.buffer.substr(kHeaderSize);
                    take(c, frame);
                    // The connection leaves the list even after success: take() has moved its
                    // descriptor into a sent message, or has receipted a posted one, whose socket
                    // then closes.
                    keep = false;
                }
            }
            if (keep) kept.push_back(std::move(c));
        }
        connections = std::move(kept);
    }
}

void EndpointCore::take(Connection& c, Frame& frame)
{
    // The sender chose the socket by its path, so the handle inside the frame is checked against
    // the endpoint it really reached.
    if (frame.target != handle_) {
        std::string answer = encodeAnswer(kNoSuchWindow, 0);
        ::send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    auto m = std::make_shared<Incoming>();
    m->msg = frame.msg;
    m->wParam = frame.wParam;
    m->lParam = frame.lParam;
    m->hasCopyData = frame.hasCopyData;
    m->dwData = frame.dwData;
    m->data = std::move(frame.data);
    m->sent = frame.kind == kSend;
    if (m->sent) {
        // Moving the descriptor keeps the socket open until answer() writes the result; serve()
        // then drops an empty connection.
        m->replyTo = std::move(c.fd);
    } else {
        // The receipt tells that the message arrived, not that it was handled. MSG_DONTWAIT keeps
        // one sender from blocking the thread that serves all of them.
        std::string answer = encodeAnswer(kDelivered, 0);
        ::send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    enqueue(std::move(m));
}

namespace {

// Waits until fd is readable or the deadline passes, meanwhile handling the messages sent to
// the windows of this thread. False at the deadline.
bool waitHandlingSent(int fd, std::optional<Clock::time_point> deadline)
{
    // Only sent messages are handled here; posted ones wait for the normal loop, so code in the
    // middle of a SendMessage is not re-entered by them. The handlers run on the caller's stack
    // and may take longer than the deadline, which is checked again afterwards.
    auto mine = windowsOfThisThread();
    std::vector<pollfd> polls;
    for (;;) {
        polls.assign({{fd, POLLIN, 0}});
        for (auto& core : mine) polls.push_back({core->sentEvent(), POLLIN, 0});
        int wait = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            wait = static_cast<int>(std::min<int64_t>(left, 0x7FFFFFFF));
        }
        if (::poll(polls.data(), polls.size(), wait) < 0 && errno != EINTR) return false;
        // polls[0] is fd, which shifts the windows by one. They are served before fd is looked at,
        // so senders waiting for this thread get their answers even when its own has arrived.
        for (size_t i = 1; i < polls.size(); ++i)
            if (polls[i].revents) mine[i - 1]->dispatch(true);
        if (polls[0].revents) return true;
    }
}

struct Outcome {
    bool ok = false;
    LRESULT result = 0;
};

// Sets the error code that goes with a false or zero return; the public functions pass only the
// result on.
Outcome fail(DWORD error)
{
    SetLastError(error);
    return {};
}

// Delivers a message to a window of another program and waits for its answer.
Outcome deliverRemote(const std::string& path, const Frame& frame, std::optional<Clock::time_point> deadline)
{
    Fd fd;
    switch (probe(path, &fd)) {
    case Probe::Alive:
        break;
    // A program that ended without closing its window leaves the file behind; nobody listens on
    // it, so it is removed on the way.
    case Probe::Dead:
        ::unlink(path.c_str());
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    case Probe::Missing:
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    if (fd.get() < 0) return fail(ERROR_TIMEOUT);  // its queue of connections is full
    if (!sameUser(fd.get())) return fail(ERROR_ACCESS_DENIED);
    if (!sendAll(fd.get(), frame.encode(), deadline)) return fail(errno == EPIPE ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT);
    std::string answer;
    while (answer.size() < kAnswerSize) {
        // A receipt comes from the target's serving thread, which runs no handlers, so a plain
        // poll is enough for a post. That branch reads the deadline unconditionally: a kPost frame
        // must come with one, as PostMessage gives it.
        bool ready = frame.kind == kSend ? waitHandlingSent(fd.get(), deadline) : [&] {
            pollfd p{fd.get(), POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            return left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0;
        }();
        if (!ready) return fail(ERROR_TIMEOUT);
        char chunk[kAnswerSize];
        // Asks only for the bytes still missing, so the answer ends at exactly kAnswerSize even if
        // it comes in pieces.
        ssize_t n = ::recv(fd.get(), chunk, kAnswerSize - answer.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return fail(ERROR_INVALID_WINDOW_HANDLE);  // it went away without answering
        answer.append(chunk, static_cast<size_t>(n));
    }
    if (get<uint32_t>(answer.data()) != kMagic || get<uint32_t>(answer.data() + 4) != kDelivered)
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    return {true, static_cast<LRESULT>(get<int64_t>(answer.data() + 8))};
}

// Delivers a message to a window of this program.
Outcome deliverLocal(EndpointCore& core, const Frame& frame, LPARAM originalLParam, std::optional<Clock::time_point> deadline)
{
    // The owner cannot wait for itself, so the handler runs at once, ahead of anything queued. It
    // gets the original lParam, so WM_COPYDATA shows it the caller's own structure and not the
    // copy in the frame.
    if (frame.kind == kSend && core.owner() == std::this_thread::get_id())
        return {true, core.run(frame.msg, frame.wParam, originalLParam)};
    auto m = std::make_shared<Incoming>();
    m->msg = frame.msg;
    m->wParam = frame.wParam;
    m->lParam = frame.lParam;
    m->hasCopyData = frame.hasCopyData;
    m->dwData = frame.dwData;
    m->data = frame.data;
    m->sent = frame.kind == kSend;
    if (!m->sent) {
        core.enqueue(std::move(m));
        return {true, 0};
    }
    auto answer = std::make_shared<LocalAnswer>();
    m->local = answer;
    core.enqueue(std::move(m));
    // The result is checked before each wait, so an answer that came at once is not missed, and a
    // wake-up counts only when done is set.
    for (;;) {
        {
            std::lock_guard guard(answer->mutex);
            if (answer->done) {
                if (answer->status != kDelivered) return fail(ERROR_INVALID_WINDOW_HANDLE);
                return {true, answer->result};
            }
        }
        // After a timeout the message stays queued and may still be handled; its result then goes
        // into the shared answer, which nobody reads.
        if (!waitHandlingSent(answer->event.get(), deadline)) return fail(ERROR_TIMEOUT);
        drainEvent(answer->event.get());
    }
}

Outcome deliver(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, uint8_t kind, std::optional<Clock::time_point> deadline)
{
    Frame frame;
    frame.kind = kind;
    frame.target = window;
    frame.msg = msg;
    frame.wParam = wParam;
    frame.lParam = lParam;
    if (msg == WM_COPYDATA) {
        // The structure is the caller's and is valid only during the call, so it makes sense only
        // for a sender that waits.
        if (kind == kPost) return fail(ERROR_MESSAGE_SYNC_ONLY);
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!copy || copy->cbData > MAX_COPYDATA || (copy->cbData && !copy->lpData)) return fail(ERROR_INVALID_PARAMETER);
        frame.hasCopyData = true;
        frame.dwData = copy->dwData;
        frame.data.assign(static_cast<const char*>(copy->lpData), copy->cbData);
        // The pointer means nothing in another process; dispatch() makes a new one to the copied
        // data. For other messages lParam travels unchanged, as a plain number.
        frame.lParam = 0;
    }
    if (window <= 0 || window > 0x7FFFFFFF) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // The local table comes first, so messages within the program skip the socket and the folder.
    if (auto core = localWindow(window)) return deliverLocal(*core, frame, lParam, deadline);
    const std::string path = pathOfWindow(window);
    if (path.empty()) return fail(ERROR_INVALID_WINDOW_HANDLE);
    return deliverRemote(path, frame, deadline);
}

}  // namespace

}  // namespace detail

using detail::Clock;

// Gives the folder with a trailing '/', so callers append names directly, or "" when no private
// folder can be had. A relative XDG_RUNTIME_DIR is ignored, as it would mean a different place in
// each working directory; the fallback carries the user's id to keep users apart.
std::string MessageFolder()
{
    std::string base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        base = runtime;
    } else {
        base = "/tmp/mwnova-" + std::to_string(::geteuid());
        if (!detail::ensurePrivateFolder(base)) return {};
    }
    std::string folder = base + "/mwnova";
    return detail::ensurePrivateFolder(folder) ? folder + "/" : std::string();
}

HWND FindWindow(const char* className, const char* windowName)
{
    // Windows here have no titles, so asking for one finds nothing.
    if (!className || (windowName && *windowName)) return 0;
    const std::string folder = MessageFolder();
    if (folder.empty()) return 0;
    const std::string encoded = detail::encodeClass(className);
    struct Candidate {
        int64_t madeNs;
        HWND handle;
        std::string path;
    };
    std::vector<Candidate> candidates;
    for (const std::string& name : detail::folderEntries(folder)) {
        std::string_view cls;
        HWND h = detail::handleOfEntry(name, &cls);
        struct stat st {};
        if (h && cls == encoded && ::lstat((folder + name).c_str(), &st) == 0)
            candidates.push_back({int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, h, folder + name});
    }
    // Oldest first, with the handle settling equal times, so that programs asking for the same
    // class agree on one window when several exist.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return std::tie(a.madeNs, a.handle) < std::tie(b.madeNs, b.handle); });
    for (const Candidate& c : candidates) {
        // A window of this program is known to be open from the table and needs no connection to
        // itself.
        if (detail::localWindow(c.handle)) return c.handle;
        switch (detail::probe(c.path)) {
        case detail::Probe::Alive:
            return c.handle;
        case detail::Probe::Dead:
            ::unlink(c.path.c_str());
            break;
        case detail::Probe::Missing:
            break;
        }
    }
    return 0;
}

BOOL IsWindow(HWND window)
{
    if (window <= 0 || window > 0x7FFFFFFF) return FALSE;
    if (detail::localWindow(window)) return TRUE;
    const std::string path = detail::pathOfWindow(window);
    // A window whose connection queue is full still counts, since probe() reports it as alive.
    return !path.empty() && detail::probe(path) == detail::Probe::Alive;
}

BOOL PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto outcome = detail::deliver(window, msg, wParam, lParam, detail::kPost, Clock::now() + std::chrono::milliseconds(detail::kPostTimeoutMs));
    return outcome.ok ? TRUE : FALSE;
}

// 0 is both a possible result and the sign of failure; on failure the last error has been set.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return detail::deliver(window, msg, wParam, lParam, detail::kSend, std::nullopt).result;
}

// The flags parameter has no name and no effect. On failure *result is left untouched.
LRESULT SendMessageTimeout(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs, ULONG_PTR* result)
{
    auto outcome = detail::deliver(window, msg, wParam, lParam, detail::kSend, Clock::now() + std::chrono::milliseconds(timeoutMs));
    if (!outcome.ok) return 0;
    if (result) *result = static_cast<ULONG_PTR>(outcome.result);
    return 1;
}

// The number is 0xC000 plus the name's line position in a file shared by the user's programs, so
// lines may only be appended: removing or reordering them would change numbers already in use. A
// name new to a file of two lines gets index 2, thus 0xC002. Line breaks are refused because they
// would make one name count as two lines.
UINT RegisterWindowMessage(const char* name)
{
    if (!name || !*name || std::strpbrk(name, "\r\n")) return 0;
    const std::string key = vcl::LowerCase(name);
    static std::mutex lock;
    static std::map<std::string, UINT> known;
    std::lock_guard guard(lock);
    if (auto it = known.find(key); it != known.end()) return it->second;
    const std::string folder = MessageFolder();
    if (folder.empty()) return 0;
    detail::Fd fd(::open((folder + "atoms").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The lock covers both reading and appending, so two programs cannot give one number to
    // different names. It is released when fd closes on return.
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX) != 0) return 0;
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    UINT index = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, key) == 0) return known[key] = 0xC000 + index;
        ++index;
        start = end + 1;
    }
    // 0x4000 names fill the range 0xC000 to 0xFFFF; one more would leave it.
    if (index >= 0x4000) return 0;
    const std::string line = key + "\n";
    // The whole file has been read, so the file position is at its end and this appends.
    if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 0;
    return known[key] = 0xC000 + index;
}

BOOL ShowWindow(HWND window, int cmdShow)
{
    // Only asks the window: the handler gets the wish as a message, with the command in lParam,
    // and the return value tells whether it was posted.
    return PostMessage(window, WM_SHOWWINDOW, cmdShow == SW_HIDE ? FALSE : TRUE, cmdShow);
}

// ---- TMessageEndpoint ----------------------------------------------------------------------

TMessageEndpoint::TMessageEndpoint(const std::string& className, TMessageHandler handler)
    : core_(std::make_shared<detail::EndpointCore>(className, std::move(handler)))
{
    try {
        core_->open();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the thread, the table entry
        // and the socket file are cleaned up here.
        core_->close();
        throw;
    }
}

// Closing also removes the table's reference. A dispatch in progress holds its own, so a handler
// may destroy its endpoint.
TMessageEndpoint::~TMessageEndpoint() { core_->close(); }

HWND TMessageEndpoint::Handle() const { return core_->handle(); }

const std::string& TMessageEndpoint::ClassName() const { return core_->className(); }

int TMessageEndpoint::WakeDescriptor() const { return core_->wakeEvent(); }

void TMessageEndpoint::DispatchPending() { core_->dispatch(false); }

bool TMessageEndpoint::WaitMessages(uint32_t timeoutMs) { return core_->waitMessages(timeoutMs); }

void TMessageEndpoint::SetExceptionHandler(std::function<void(std::exception_ptr)> handler)
{
    core_->setExceptionHandler(std::move(handler));
}

}  // namespace win
