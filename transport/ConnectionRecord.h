// One server connection's record: everything the select loop, the byte bounds and the request
// queue know of an accepted (or refused) connection, in one owned place rather than in maps
// keyed by its pointer, serial or address.
//
// Who owns it: the connection's socket, from the accept (TServerChannel::DoAccept, or a
// refused connection's first read) until the select loop deletes the socket; every call of the
// connection (TRemoteRequest::record) from its arrival until it is freed, so that a call that
// outlives its connection still finds what it counts against; and the worker pool's table of
// the lines in use (TWorkerPool::lines_) while the pool uses the connection's line. None of
// them is reached from the record: it owns nothing of its owners. It is freed when the last of
// them lets go; nothing is given back then, since what it counts is given back before, each
// thing in one place:
// - what the connection holds in the byte bounds (frames, calls, output), at its close
//   (TServerChannel::DoClose);
// - what its calls still count once it has ended, as each of them ends
//   (TRequestAdapter::TCallAccount), the last one forgetting its address.
//
// Each field is guarded as its group says: the constants by nothing, the channel's part by the
// channel lock, the request queue's part by the queue's lock, the line by the worker pool's
// lock, the session by its owner's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/ConnectionLine.h"
#include "transport/Framing.h"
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
    const uint64_t serial;        // TCustomTcpSocket::Serial
    const TPeerAddress address;  // TCustomTcpSocket::PeerAddress: what every per-address table counts by

    // The channel's part, under the channel lock.
    TCustomTcpSocket* socket;  // null once the connection has ended
    TFrameReassembly reassembly;
    TConnectionBytes bytes;
    bool answered = false;    // a refused connection's first call has its reply
    bool outputOver = false;  // "over bound" was raised for its own bound; "drained" is owed
    bool globalOver = false;  // the same, for unread output while all is past the global bound
    // Its place among the connections flagged globalOver, which the channel looks at again once
    // the total is back within the global bound.
    TConnectionRecord* previousGlobalOver = nullptr;
    TConnectionRecord* nextGlobalOver = nullptr;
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
