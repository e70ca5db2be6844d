// What one statement of the local server may build: the longest value, the memory of SQLite's
// large blocks in the whole process, and no large block past the running command's time-out.
// Not for use outside platform/sqlserver.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Whether SQLite allocates through this unit: only then do the bounds above and TRunning hold.
// The first call sets it up, which must come before SQLite's first use: the engine calls it at
// load, before it registers anything with SQLite.
bool Installed();

// While it lives, the calling thread runs a command on h: once h's deadline or cut-off has passed
// (engine::PastDeadline), SQLite's large blocks are refused to this thread, so that no function
// call builds a value long after its command's time-out; the command fails as on the time-out.
// Scopes nest; each restores the one before.
class TRunning {
public:
    explicit TRunning(THandle& h);
    ~TRunning();
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;

private:
    THandle* previous_;
};

// Whether a large block was refused to the calling thread for the process's bound since the last call;
// clears the note.
bool TakeRefusal();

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
