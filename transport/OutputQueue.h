// A connection's output: whole frames waiting to be written, written as the socket takes them
// and never waited for.
//
// Frames stay whole and in order. An urgent frame (a push) goes ahead of the frames not yet
// begun, behind the urgent frames already waiting; a frame once begun is always finished
// first, so the stream stays readable.
//
// Threads: none of its own. The owner's lock guards it; whoever appends or writes holds that
// lock. Bytes and LastProgress may also be read without it, so that a loop watching many
// connections does not wait on one whose writer is in the middle of a write.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/net/WinSock.h"

// Large reply bodies kept warm between calls. The output queue gives back every large body it
// has written, and later replies are built in them, so that a big reply is not written into
// fresh pages (each costs a fault on its first touch) by whichever worker runs it. Only rooms
// that Take lent are kept: a body built anywhere else goes back to the C heap, where the next
// allocation reuses it, instead of being held for a Take that never comes (which would make
// every later reply of its kind start in fresh pages). At most CapBytes are kept, so a burst
// of big replies does not leave its peak behind. Any thread.
class TReplyBuffers {
public:
    static constexpr size_t MinBytes = size_t(1) << 20;  // smaller bodies come and go in the C heap
    static constexpr size_t CapBytes = size_t(64) << 20;

    // An empty string with room for at least bytes: the smallest kept one that has it, else a
    // new one. Raises std::bad_alloc.
    static std::string Take(size_t bytes);
    // Keeps the room of a large string that Take lent for a later Take; frees any other, and
    // frees the smallest kept ones (or this one) past the cap. Leaves buffer empty.
    static void Give(std::string& buffer);
    // The bytes kept now.
    static size_t Kept();
};

// One frame as it is queued: its 8 header bytes and its payload in two owned parts, so that a
// large reply body is queued without being copied.
struct TOutputFrame {
    char header[8] = {};
    std::string head;
    std::string body;

    size_t Size() const { return sizeof header + head.size() + body.size(); }
};

// The frame of a payload made of head and body, compressed as one CompressedBuffer when
// compress is set (raises EZipError when that fails). Raises std::length_error for a payload
// too long for the frame's length field.
TOutputFrame MakeOutputFrame(bool compress, std::string head, std::string body);

class TOutputQueue {
public:
    using Clock = std::chrono::steady_clock;

    // What a write did: the bytes it wrote, and whether the socket failed (its error in
    // error; the rest of the output can then never go).
    struct TWritten {
        size_t bytes = 0;
        bool failed = false;
        int error = 0;
    };

    void Append(TOutputFrame frame, bool urgent);
    bool Empty() const { return frames_.empty(); }
    // Bytes queued and not yet written. Any thread.
    size_t Bytes() const { return bytes_.load(); }
    // Writes what the socket takes now, without waiting: as long as it takes bytes and there
    // are any.
    TWritten WriteTo(win::SOCKET handle);
    // When the output last made progress: a byte written, or output queued while none was.
    // Any thread.
    Clock::time_point LastProgress() const { return Clock::time_point(Clock::duration(lastProgress_.load())); }
    // Whether the peer took bytes from the socket's own buffer since the last write or look
    // (the socket tells writers it has room only once much of its buffer is free, so a peer
    // that reads slowly would otherwise look stalled); counts as progress when it did.
    bool PeerTookMore(win::SOCKET handle);
    // The send time-out's rule, for output not yet written: whether its peer has taken nothing
    // for the whole time-out (it is gone or will not read, and its connection is to end); else
    // wake is brought forward to when it would have. lock is the connection's output lock, taken
    // only to look at what the socket's own buffer still holds.
    bool Stalled(win::SOCKET handle, std::mutex& lock, Clock::time_point now, std::chrono::milliseconds timeout,
                 Clock::time_point& wake);
    // Drops everything queued; gives the bytes dropped. Large bodies go back to TReplyBuffers,
    // as those written do.
    size_t Clear();

private:
    std::deque<TOutputFrame> frames_;
    size_t written_ = 0;  // bytes of the front frame already written
    size_t urgent_ = 0;   // urgent frames waiting at the front, behind a begun frame
    std::atomic<size_t> bytes_{0};
    size_t unsent_ = 0;  // in the socket's buffer, not yet acknowledged, at the last write or look
    std::atomic<Clock::rep> lastProgress_{0};

    void progressed() { lastProgress_.store(Clock::now().time_since_epoch().count()); }
};
