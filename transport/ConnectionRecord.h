// One server connection's record: everything known of an accepted (or refused) connection, in
// one owned place rather than in fields of the socket class or lists keyed by its pointer: what
// the select loop keeps of it (its output queue, its state, its places in the loop's lists),
// what the channel's byte bounds count of it, its listed calls, its line in the worker pool and
// the server program's session.
//
// Who owns it: the connection's socket, from the accept (TTcpServerSocket makes it before anyone
// hears of the connection) until the select loop deletes the socket; every call of the
// connection (TRemoteRequest::record) from its arrival until it is freed, so that a call that
// outlives its connection still finds what it counts against; and the worker pool's table of
// the lines in use (TWorkerPool::lines_) while the pool uses the connection's line. None of
// them is reached from the record but its socket, which the loop unnames before deleting it: it
// owns nothing of its owners. It is freed when the last of them lets go; nothing is given back
// then, since what it counts is given back before, each thing in one place:
// - its output not yet written, as the loop deletes its socket (TTcpServerSocket);
// - what the connection holds in the byte bounds (frames, calls, output), at its close
//   (TServerChannel::DoClose);
// - what its calls still count once it has ended, as each of them ends
//   (TRequestAdapter::TCallAccount), the last one forgetting its address.
// Its bytes are counted through it, never through its socket: the channel's counts
// (TServerChannel::CountQueued, ReleaseQueued, GrowQueued) take the record, and count only while
// it counts in the bounds (not closed, not refused); a call's account chooses, from the record
// and the call's closed flag, between the open connection's share and what its close kept.
// Its serial names the connection for the process's life: what outside the transport is kept
// per connection is keyed by it (the data service's reservations, TConnectionOwner in
// dataservice/webdb.h), never by the socket's address, which a later connection may take.
//
// Each field is guarded as its group says: the constants by nothing, the loop's and the channel's
// parts by the channel lock (the listening socket's lock) but the output queue, which has its own
// lock, and the flags read on any thread, which are atomic; the request queue's part by the
// queue's lock, the line by the worker pool's lock, the session by its owner's lock. The locks'
// order: transport/LockOrder.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "transport/ConnectionLine.h"
#include "transport/Framing.h"
#include "transport/IntrusiveList.h"
#include "transport/OutputQueue.h"
#include "transport/PeerAddress.h"
#include "transport/QueuedBytes.h"

class TCustomTcpSocket;
struct TRemoteRequest;

struct TConnectionRecord {
    TConnectionRecord(TCustomTcpSocket* socket, uint64_t serial, const TPeerAddress& address)
        : serial(serial), address(address), socket(socket)
    {
    }
    TConnectionRecord(const TConnectionRecord&) = delete;
    TConnectionRecord& operator=(const TConnectionRecord&) = delete;

    // Constant.
    const uint64_t serial;        // TCustomTcpSocket::Serial: never 0, never another connection's
    const TPeerAddress address;  // TCustomTcpSocket::PeerAddress: what every per-address table counts by

    // The select loop's part (TTcpServerSocket), under the channel lock but as marked.
    TCustomTcpSocket* socket;  // until the loop deletes it; used only while it is alive
    // Refused by the connection bounds: kept only to answer its first call with the reason; set
    // as it is accepted.
    bool refused = false;
    bool closeWhenWritten = false;  // ends once its output is written
    int writers = 0;  // writes outside the loop begun; the loop deletes the socket once none is left
    // Any thread, atomic: left unread (its peer's sends wait in the network); its peer is gone
    // (nothing more is written to it, and it is read to its end); its peer finished sending and
    // it is kept, unread, for the layer above to end.
    std::atomic<bool> readPaused{false};
    std::atomic<bool> peerGone{false};
    std::atomic<bool> inputEnded{false};
    // Its output not yet written, under outputLock (taken under the channel lock, or alone by a
    // writer outside the loop); outputWatched: the loop waits for room to write it, set by the
    // loop without outputLock.
    std::mutex outputLock;
    TOutputQueue output;
    std::atomic<bool> outputWatched{false};
    // Its places in the loop's lists: read again and not yet told; read again at the next pass;
    // ended during a write, its socket not yet deleted.
    TListLinks<TConnectionRecord> resumed;
    TListLinks<TConnectionRecord> yielded;
    TListLinks<TConnectionRecord> ended;

    // The channel's part, under the channel lock.
    bool closed = false;  // its close event has run: it counts in no bound any more
    TFrameReassembly reassembly;
    TConnectionBytes bytes;
    bool answered = false;    // a refused connection's first call has its reply
    bool outputOver = false;  // "over bound" was raised for its own bound; "drained" is owed
    // The same, for unread output while all is past the global bound: listed among the
    // connections the channel looks at again once the total is back within that bound.
    TListLinks<TConnectionRecord> globalOver;
    uint64_t pass = 0;        // the select loop's pass in which it last delivered frames,
    int framesThisPass = 0;   // and how many
    // Once it has ended: its calls not yet ended, and what they count in all, kept against the
    // global bound and its address until each ends.
    size_t closedCalls = 0;
    size_t closedBytes = 0;

    // The request queue's part, under the queue's lock: its listed calls in arrival order, and
    // its place among the connections with calls listed.
    TRemoteRequest* firstCall = nullptr;
    TRemoteRequest* lastCall = nullptr;
    TConnectionRecord* previousListed = nullptr;
    TConnectionRecord* nextListed = nullptr;

    // The worker pool's part (transport/ConnectionLine.h), under the pool's lock.
    TConnectionLine line;

    // What the server program keeps of the connection (its session): set as it is accepted,
    // taken as it ends, read from any thread; every one of them under the server program's
    // session lock (transport/LockOrder.h).
    std::shared_ptr<void> session;
};
