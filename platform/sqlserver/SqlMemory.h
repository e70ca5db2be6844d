// What one statement of the local server may build: the longest value, the memory of SQLite's
// large blocks in one statement and in the whole process, and no large block past the running
// command's time-out. Not for use outside platform/sqlserver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace sqlserver {

struct THandle;

namespace memory {

// The longest text or binary value, and table row, that a statement may make, read or store
// (SQLite's length limit, set on every connection as it opens): MW_SQL_MAX_VALUE_BYTES, else
// 256 MiB, the longest call the transport carries, so that no value a client sends or reads back
// is refused for it. At least 1 MiB and at most SQLite's own limit of 1,000,000,000 bytes.
int ValueBound();

// SQLite's blocks of at least this many bytes count as large: values being built, rows, sort
// buffers, prepared programs. A statement that builds much builds it in large blocks. What they
// hold in the whole process at once is bounded by MW_SQL_MAX_MEMORY (0: no bound), else half the
// computer's memory, read at load: a large block past it is refused, so the statement that asks
// for it fails (TakeRefusal) and gives back what it held.
inline constexpr int64_t LargeBlock = 64 << 10;

// What one statement may hold in SQLite's large blocks at once as it runs (its values being
// built, its rows and sort buffers; not the copies of its text and parameters that preparing and
// binding made, which are what the client sent): MW_SQL_MAX_STATEMENT_BYTES (0: no bound), else
// three times ValueBound() (so that, at the default, one statement and the process's own
// memory stay under 1 GB), read as a connection opens. A large block that would take the statement
// past it is refused as one past the process's bound is, so that the statement fails
// (TakeRefusal) and gives back what it held, while the process's other statements run on.
int64_t StatementBound();

// Whether SQLite allocates through this unit: only then do the bounds above and TRunning hold.
// The first call sets it up, which must come before SQLite's first use: the engine calls it at
// load, before it registers anything with SQLite.
bool Installed();

// While it lives, the calling thread runs a command on h: once h's deadline or cut-off has passed
// (engine::PastDeadline), SQLite's large blocks are refused to this thread, so that no function
// call builds a value long after its command's time-out; the command fails as on the time-out.
// The large blocks the thread takes and gives back meanwhile are those of h's running statement
// (TStatementAccount). Scopes nest; each restores the one before.
class TRunning {
public:
    explicit TRunning(THandle& h);
    ~TRunning();
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;

private:
    THandle* previous_;
};

// Whether a large block was refused to the calling thread for the process's bound or its
// statement's since the last call; clears the note.
bool TakeRefusal();

// The large blocks a connection's running statement holds, against StatementBound(): each block
// SQLite takes for it (on the thread running it, in a TRunning scope) from its first step
// (Open) until the statement goes back to the connection (Close), less those it gives back
// meanwhile. A block given back on another thread stays counted until the statement ends: the
// count errs towards refusing, never towards letting a statement hold more. Outside a statement's
// steps (preparing, binding, the engine's own work) nothing is counted or refused. Used only by
// the thread that runs the connection's command.
class TStatementAccount {
public:
    TStatementAccount();
    TStatementAccount(const TStatementAccount&) = delete;
    TStatementAccount& operator=(const TStatementAccount&) = delete;

    // A statement takes its first step: nothing is counted as its yet.
    void Open();
    // The statement went back to the connection.
    void Close();
    // Whether the block at p (null: a new one), grown to bytes, stays within the bound.
    bool MayHold(void* p, int64_t bytes) const;
    // The statement took the block at p of bytes; false when it cannot be noted (no memory).
    bool Took(void* p, int64_t bytes);
    // The block at p went back (nothing when it was not the statement's).
    void Gave(void* p);

private:
    std::unordered_map<void*, int64_t> blocks_;
    int64_t held_ = 0;
    int64_t bound_;
    bool open_ = false;
};

// The bytes that one connection's caches hold (what it keeps typed, prepared or parsed for next
// time), against the connection's bound and the process's: MW_SQL_CACHE_BYTES_PER_CONNECTION
// (default 16 MiB) and MW_SQL_CACHE_BYTES (default 256 MiB), read as the account is made. An
// entry of more than a sixteenth of the connection's bound is not kept, so that one long
// statement never pushes out the many short ones a connection repeats. The caches make room by
// dropping their least recently used entries; what they cannot make room for they do not keep.
// Used by the thread that uses the connection; the process's count is shared.
class TCacheAccount {
public:
    TCacheAccount();
    // Gives back to the process's count what it still holds.
    ~TCacheAccount();
    TCacheAccount(const TCacheAccount&) = delete;
    TCacheAccount& operator=(const TCacheAccount&) = delete;

    // Whether an entry of bytes may be kept at all.
    bool Keeps(size_t bytes) const { return bytes <= perConnection_ / 16; }
    // Whether bytes more fit in the connection's bound and in the process's.
    bool Fits(size_t bytes) const;
    void Add(size_t bytes);
    void Remove(size_t bytes);
    size_t Held() const { return held_; }
    // What the caches of every connection of the process hold.
    static size_t HeldInProcess();

private:
    size_t held_ = 0;
    size_t perConnection_;
    size_t total_;
};

}  // namespace memory
}  // namespace sqlserver
