// Which new connections a server keeps, how fast its select loop takes them in, and how much of
// one connection it reads in a pass.
//
// The bounds: a connection beyond MaxConnections in all, or beyond MaxConnectionsPerAddress
// from one remote address, is refused: it raises no event, and is kept (at most
// MaxRefusedConnections of them at once, each for at most RefusalGraceMs) only so that the
// layer above can answer its first call with the reason; beyond that it is closed as soon as it
// is accepted. Both bounds 0: no bound. An address counts its open connections and the ended
// ones whose calls still run (Keep, Forget).
//
// Threads: the settings from any thread; the rest under the listening socket's lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

#include "transport/PeerAddress.h"

class TConnectionAdmission {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int RefusalGraceMs = 3000;

    // MW_MAX_CONNECTIONS when set, else a third of the process's descriptor limit less 128
    // (at least 32): the rest stays for the database and files.
    static int DefaultMaxConnections();
    // MW_MAX_CONNECTIONS_PER_ADDRESS when set, else three quarters of DefaultMaxConnections
    // (no bound when that is none).
    static int DefaultMaxConnectionsPerAddress();
    // MW_MAX_REFUSED_CONNECTIONS when set, else 64; 0 closes every refused connection at once.
    static int DefaultMaxRefusedConnections();

    TConnectionAdmission();
    int MaxConnections() const { return maxConnections_.load(); }
    void SetMaxConnections(int connections) { maxConnections_.store(std::max(0, connections)); }
    int MaxConnectionsPerAddress() const { return maxPerAddress_.load(); }
    void SetMaxConnectionsPerAddress(int connections) { maxPerAddress_.store(std::max(0, connections)); }
    int MaxRefusedConnections() const { return maxRefused_.load(); }
    void SetMaxRefusedConnections(int connections) { maxRefused_.store(std::max(0, connections)); }

    enum class TVerdict { Admitted, Refused, Closed };
    // A new connection from address, with open connections admitted and refused ones kept now:
    // Admitted (it counts against its address from now on), Refused (kept until RefusedUntil)
    // or Closed.
    TVerdict Admit(const TPeerAddress& address, size_t open, size_t refused);
    static Clock::time_point RefusedUntil(Clock::time_point now) { return now + std::chrono::milliseconds(RefusalGraceMs); }
    // An admitted connection goes on counting against its address after it ended (Keep), until
    // Forget; Forget also ends the count of an admitted connection as it ends.
    void Keep(const TPeerAddress& address);
    void Forget(const TPeerAddress& address);

private:
    std::atomic<int> maxConnections_;
    std::atomic<int> maxPerAddress_;
    std::atomic<int> maxRefused_;
    std::unordered_map<TPeerAddress, int> perAddress_;
};

// How the select loop takes connections from the backlog: at most MaxPerPass a pass, so that a
// burst is not held to one a pass while the backlog overflows, nor holds up the connections
// already open. When accept fails for want of descriptors or memory (WSAEMFILE, WSAENOBUFS), the
// listener is left out of the loop's waits for a while, doubling up to the limit; the pending
// connections wait in the backlog and the connections already open are served meanwhile. On the
// loop only.
class TAcceptPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int MaxPerPass = 64;
    static constexpr int FirstBackOffMs = 10;
    static constexpr int LastBackOffMs = 500;

    // Whether the listener is waited on in this pass; otherwise wake gets when it is again.
    bool Listening(Clock::time_point now, Clock::time_point& wake) const;
    void Accepted() { backOffMs_ = 0; }
    // Whether an accept that failed with code was for want of resources; the listener then
    // rests. reportIt: the first failure of a shortage, which is told once.
    bool OutOfResources(int code, bool& reportIt);

private:
    int backOffMs_ = 0;  // 0 while accepting normally
    Clock::time_point acceptAgainAt_;
};

// How much of one connection the select loop reads in a pass: it reads on while each block comes
// full and the connection is still open and read, so that a large frame does not cost a wait per
// block, up to MaxBlocks blocks, so that one busy peer does not hold up the others. One a
// connection a pass, on the loop only.
class TReadPass {
public:
    static constexpr int MaxBlocks = 32;

    // After a block read: whether another is read in this pass. full: the block filled the
    // buffer; stillRead: the connection is open and not left unread.
    bool Another(bool full, bool stillRead) { return full && stillRead && ++blocks_ < MaxBlocks; }

private:
    int blocks_ = 0;
};
