// A connection's line: the worker pool's part of its record (transport/ConnectionRecord.h), all
// under the pool's lock.
//
// Lifetime: the line is a member of its record and lives as long as the record. The pool uses
// it from the connection's first call until the line is done (its connection forgotten and
// nothing left in it); meanwhile the pool's table of the lines in use holds a share of the
// record (TWorkerPool::lines_), so that a call that ends after its connection finds the line it
// counted in. The line holds nothing of its record: ownership runs one way, from the pool's
// table to the record, and from the record to its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "transport/RoundRobin.h"

struct TPoolPeer;
struct TRemoteRequest;

struct TConnectionLine {
    // Which connections take turns: those of open connections, or those of closed ones.
    enum TRoundKind : uint8_t { OpenRound = 0, ClosedRound = 1, NoRound = 2 };

    TConnectionLine() = default;
    TConnectionLine(const TConnectionLine&) = delete;
    TConnectionLine& operator=(const TConnectionLine&) = delete;

    bool empty() const
    {
        return started == 0 && immediate == 0 && waiting.empty() && waitingImmediate.empty() && sequences.empty();
    }

    // Its address's record in the pool while the pool uses the line; null otherwise.
    TPoolPeer* peer = nullptr;
    bool inUse() const { return peer != nullptr; }

    int immediate = 0;  // its immediate calls in line or running
    int started = 0;    // its bounded calls running
    // Its bounded calls whose order keys let them start, in their order.
    std::deque<TRemoteRequest*> waiting;
    // Its immediate calls waiting behind its share or a running call of the same body.
    std::deque<TRemoteRequest*> waitingImmediate;
    std::multiset<uint64_t> bodies;  // of its immediate calls in line, running or kept
    // By order key: listed while a call of the key is in line, running or kept; the calls
    // waiting in the key's sequence behind it, in order.
    std::map<uint64_t, std::deque<TRemoteRequest*>> sequences;
    bool closed = false;  // its bounded calls go round the closed round
    // Held (TWorkerPool::Hold): its bounded calls do not start. The connection's state, kept
    // whether or not the line is in use.
    bool held = false;
    // From the connection's first call until Forget, so that a connection making one call at a
    // time does not take and give up its line at every call.
    bool open = false;
    // Which round it is listed in, and its turn among its address's connections there.
    TRoundKind round = NoRound;
    TRoundLinks<TConnectionLine> turn;
};
