// What one statement of the local server may build: the longest value, the memory of SQLite's
// large blocks in the whole process, and no large block past the running command's time-out.
// Not for use outside platform/sqlserver.
#pragma once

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
// buffers, prepared programs. A statement that builds much builds it in large blocks.
inline constexpr int64_t LargeBlock = 64 << 10;

// The bytes SQLite's large blocks may hold in the whole process at once: MW_SQL_MAX_MEMORY (0:
// no bound), else half the computer's memory. A large block past it is refused, so the statement
// that asks for it fails (TakeRefusal) and gives back what it held. Read at load.
int64_t MemoryBound();
// The bytes SQLite's large blocks hold now.
int64_t LargeBytes();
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

// Whether a large block was refused to the calling thread for MemoryBound since the last call;
// clears the note.
bool TakeRefusal();

}  // namespace memory
}  // namespace sqlserver
