#include "transport/OutputQueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>
#include <stdexcept>

#include "transport/Framing.h"
#include "transport/Zipobj.h"

namespace {

// The parts of one sendmsg: enough for a few dozen small frames at once.
constexpr int MaxParts = 64;

size_t socketQueue(win::SOCKET handle)
{
    int queued = 0;
    return ::ioctl(handle, SIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<size_t>(queued) : 0;
}

// Rooms lent by Take and not yet given back that are remembered; past this the oldest are
// forgotten (a taken room that a reply never gives back, such as one replaced by a fault).
constexpr size_t MaxLent = 256;

// The kept reply buffers, largest first, and where the rooms lent lie.
struct TKeptBuffers {
    std::mutex lock;
    std::vector<std::string> buffers;
    size_t bytes = 0;
    std::deque<const char*> lent;
};

TKeptBuffers& kept()
{
    static TKeptBuffers* buffers = new TKeptBuffers;  // never destroyed: queues may give back at exit
    return *buffers;
}

}  // namespace

std::string TReplyBuffers::Take(size_t bytes)
{
    std::string buffer;
    if (bytes >= MinBytes) {
        TKeptBuffers& k = kept();
        std::lock_guard guard(k.lock);
        // Largest first: the last that has room is the smallest that fits.
        auto fits = std::find_if(k.buffers.rbegin(), k.buffers.rend(),
                                 [bytes](const std::string& b) { return b.capacity() >= bytes; });
        if (fits != k.buffers.rend()) {
            buffer.swap(*fits);
            k.bytes -= buffer.capacity();
            k.buffers.erase(std::next(fits).base());
        }
    }
    buffer.reserve(bytes);
    if (bytes >= MinBytes) {
        TKeptBuffers& k = kept();
        std::lock_guard guard(k.lock);
        if (k.lent.size() >= MaxLent) k.lent.pop_front();
        k.lent.push_back(buffer.data());
    }
    return buffer;
}

void TReplyBuffers::Give(std::string& buffer)
{
    std::string given;
    given.swap(buffer);
    const size_t size = given.capacity();
    if (size < MinBytes || size > CapBytes) return;
    given.clear();
    std::vector<std::string> freed;  // freed after the lock is let go
    TKeptBuffers& k = kept();
    std::lock_guard guard(k.lock);
    const auto lent = std::find(k.lent.begin(), k.lent.end(), given.data());
    if (lent == k.lent.end()) {
        freed.push_back(std::move(given));
        return;
    }
    k.lent.erase(lent);
    while (k.bytes + size > CapBytes && !k.buffers.empty() && k.buffers.back().capacity() < size) {
        k.bytes -= k.buffers.back().capacity();
        freed.push_back(std::move(k.buffers.back()));
        k.buffers.pop_back();
    }
    if (k.bytes + size > CapBytes) return;
    auto at = std::find_if(k.buffers.begin(), k.buffers.end(), [size](const std::string& b) { return b.capacity() < size; });
    k.buffers.insert(at, std::move(given));
    k.bytes += size;
}

size_t TReplyBuffers::Kept()
{
    TKeptBuffers& k = kept();
    std::lock_guard guard(k.lock);
    return k.bytes;
}

TOutputFrame MakeOutputFrame(bool compress, std::string head, std::string body)
{
    TOutputFrame frame;
    if (compress) {
        if (head.size() + body.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("frame payload");
        head.append(body);
        body = std::string();
        TCompress packed(head.data(), static_cast<int32_t>(head.size()));
        frame.head = packed.Take();
    } else {
        frame.head = std::move(head);
        frame.body = std::move(body);
    }
    const size_t length = frame.head.size() + frame.body.size();
    if (length > static_cast<size_t>(INT32_MAX)) throw std::length_error("frame payload");
    WriteFrameHeader(frame.header, compress, static_cast<int32_t>(length));
    return frame;
}

void TOutputQueue::Append(TOutputFrame frame, bool urgent)
{
    if (frames_.empty()) progressed();
    bytes_ += frame.Size();
    if (!urgent) {
        frames_.push_back(std::move(frame));
        return;
    }
    // Behind a frame already begun and behind the urgent frames waiting before this one.
    size_t at = written_ > 0 ? 1 : 0;
    at += urgent_;
    if (at > frames_.size()) at = frames_.size();
    frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(at), std::move(frame));
    ++urgent_;
}

TOutputQueue::TWritten TOutputQueue::WriteTo(win::SOCKET handle)
{
    TWritten result;
    while (!frames_.empty()) {
        iovec parts[MaxParts];
        int count = 0;
        size_t skip = written_;
        for (const TOutputFrame& f : frames_) {
            for (std::string_view part : {std::string_view(f.header, sizeof f.header), std::string_view(f.head),
                                          std::string_view(f.body)}) {
                if (skip >= part.size()) {
                    skip -= part.size();
                    continue;
                }
                part.remove_prefix(skip);
                skip = 0;
                if (count == MaxParts) break;
                parts[count++] = iovec{const_cast<char*>(part.data()), part.size()};
            }
            if (count == MaxParts) break;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                result.failed = true;
                result.error = win::WsaErrorFromErrno(errno);
            } else {
                unsent_ = socketQueue(handle);
            }
            break;
        }
        if (n == 0) break;
        result.bytes += static_cast<size_t>(n);
        bytes_ -= static_cast<size_t>(n);
        progressed();
        size_t done = static_cast<size_t>(n);
        while (done > 0) {
            const size_t rest = frames_.front().Size() - written_;
            if (done < rest) {
                // A frame begun: an urgent frame at the front is no longer waiting.
                if (written_ == 0 && urgent_ > 0) --urgent_;
                written_ += done;
                break;
            }
            done -= rest;
            if (written_ == 0 && urgent_ > 0) --urgent_;
            written_ = 0;
            TReplyBuffers::Give(frames_.front().body);
            frames_.pop_front();
        }
    }
    return result;
}

bool TOutputQueue::PeerTookMore(win::SOCKET handle)
{
    const size_t now = socketQueue(handle);
    const bool took = now < unsent_;
    unsent_ = now;
    if (took) progressed();
    return took;
}

bool TOutputQueue::Stalled(win::SOCKET handle, std::mutex& lock, Clock::time_point now, std::chrono::milliseconds timeout,
                           Clock::time_point& wake)
{
    Clock::time_point stalled = LastProgress() + timeout;
    if (now >= stalled) {
        std::lock_guard guard(lock);
        if (PeerTookMore(handle) || Empty()) stalled = LastProgress() + timeout;
    }
    if (now >= stalled && Bytes() > 0) return true;
    wake = std::min(wake, stalled);
    return false;
}

size_t TOutputQueue::Clear()
{
    const size_t dropped = bytes_.exchange(0);
    for (TOutputFrame& frame : frames_) TReplyBuffers::Give(frame.body);
    frames_.clear();
    written_ = 0;
    urgent_ = 0;
    return dropped;
}
