// What the peers of a server hold in its memory, and the bounds on it.
//
// A connection's queued bytes are the announced lengths of the frames being read from it
// (counted when the frame's header is read), its calls not yet answered, and its output not
// yet written. A new frame is taken only when it fits:
// - its connection stays within the per-connection bound, unless it has nothing queued: a
//   frame larger than the bound is taken alone;
// - all connections stay within the global bound; a connection with nothing queued may still
//   go past it by up to one per-connection bound in all (a client with one call at a time is
//   served however busy the others keep the server), and a frame larger than that is taken
//   when nothing at all is queued.
// A frame that does not fit waits at its frame boundary, before its body is read, and its
// connection is not read meanwhile; a frame once begun is always read to its end. As bytes
// are given back the waiting frames are taken again, those of the connections holding least
// first (of those, the smaller frame first), so the largest holders are the ones kept waiting
// longest and a client's small call does not wait behind peers' large frames.
//
// Threads: the settings from any thread; everything else under the owner's lock (the channel
// lock), which also guards every TConnectionBytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "transport/IntrusiveList.h"

class TCustomTcpSocket;

// One connection's share, kept with the connection (in its record).
struct TConnectionBytes {
    size_t queued = 0;   // queued bytes
    size_t waiting = 0;  // the announced length of the frame waiting at its boundary
    bool taken = false;  // the waiting frame was taken while the connection was not read
    // While a frame waits: its place among the waiting, and its connection, to be read again.
    TListLinks<TConnectionBytes> waitingLinks;
    TCustomTcpSocket* waitingConnection = nullptr;
};

class TQueuedBytes {
public:
    // Reads a waiting connection again once its frame was taken.
    using TResume = std::function<void(TCustomTcpSocket* connection)>;

    // MW_MAX_QUEUED_BYTES_PER_CONNECTION when set, else 64 MiB; MW_MAX_QUEUED_BYTES, else
    // 1 GiB. 0: no bound.
    static size_t DefaultPerConnection();
    static size_t DefaultTotal();

    explicit TQueuedBytes(TResume resume);

    size_t PerConnection() const { return perConnection_.load(); }
    void SetPerConnection(size_t bytes) { perConnection_.store(bytes); }
    size_t Bound() const { return bound_.load(); }
    void SetBound(size_t bytes) { bound_.store(bytes); }

    // A frame's header was read: counts its length and gives true when it fits; otherwise
    // lists the connection as waiting and gives false.
    bool TakeFrame(TCustomTcpSocket* connection, TConnectionBytes& bytes, size_t length);
    void Add(TConnectionBytes& bytes, size_t n);
    // A call already taken grows by n (what its expansion or its parse takes), as the bounds let
    // it: its connection stays within the per-connection bound unless the call (own of what the
    // connection holds) is all it holds, and all stay within the global bound, except that a
    // call that is all its connection holds may take the reserve past it as a frame of a
    // connection holding nothing may (but never more: growth is not taken "when nothing at all is
    // queued"). Counts it and gives true when it fits.
    bool Grow(TConnectionBytes& bytes, size_t own, size_t n);
    // Gives bytes back, then takes the waiting frames that fit now.
    void Release(TConnectionBytes& bytes, size_t n);
    // The connection ended: all it had queued is given back.
    void Forget(TConnectionBytes& bytes);
    // Queued bytes of every connection together.
    size_t Total() const { return total_; }

private:
    bool fits(const TConnectionBytes& bytes, size_t length) const;
    void takeWaiting();

    TResume resume_;
    std::atomic<size_t> perConnection_{DefaultPerConnection()};
    std::atomic<size_t> bound_{DefaultTotal()};
    size_t total_ = 0;
    // The connections whose frame waits, in the order they were last taken in (those holding
    // least first), the newly waiting behind them.
    TIntrusiveList<TConnectionBytes, &TConnectionBytes::waitingLinks> waiting_;
    std::vector<TConnectionBytes*> order_;  // takeWaiting's room to sort them in
};
