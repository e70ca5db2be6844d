#include "platform/sqlserver/SqlMemory.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlEngine.h"

namespace sqlserver::memory {

namespace {

constexpr int64_t kDefaultValueBound = int64_t{256} << 20;
constexpr int64_t kLeastValueBound = int64_t{1} << 20;
constexpr int64_t kMostValueBound = 1000000000;  // SQLite's own
// No allocator gives a block this much more than asked: a block asked for below LargeBlock less
// this is small, and only larger ones need their size looked up as they are made.
constexpr int kSlack = 4096;

int64_t readMemoryBound()
{
    if (const auto set = vcl::EnvironmentNumber<int64_t>("MW_SQL_MAX_MEMORY"); set && *set >= 0) return *set;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? int64_t{pages} * page / 2 : 0;
}

sqlite3_mem_methods base{};
const int64_t bound = readMemoryBound();
std::atomic<int64_t> largeBytes{0};
thread_local THandle* running = nullptr;
std::atomic<size_t> cachedBytes{0};
thread_local bool refused = false;

TStatementAccount* runningStatement() { return running ? &running->statementBlocks : nullptr; }

// Whether the calling thread may take n more bytes of large blocks now, the block at p (null: a
// new one) growing to total bytes.
bool mayTake(void* p, int64_t n, int64_t total)
{
    if (running && engine::PastDeadline(*running)) return false;
    const TStatementAccount* statement = runningStatement();
    if ((statement && !statement->MayHold(p, total)) ||
        (bound > 0 && largeBytes.load(std::memory_order_relaxed) + n > bound)) {
        refused = true;
        return false;
    }
    return true;
}

int64_t largeSize(void* p)
{
    const int64_t size = p ? base.xSize(p) : 0;
    return size >= LargeBlock ? size : 0;
}

// Notes a large block the running statement took; false (the block given back) when it cannot.
bool noteTaken(void* p, int64_t size)
{
    TStatementAccount* statement = runningStatement();
    if (!statement || !size || statement->Took(p, size)) return true;
    largeBytes.fetch_sub(size, std::memory_order_relaxed);
    base.xFree(p);
    refused = true;
    return false;
}

void* allocate(int n)
{
    if (n < LargeBlock - kSlack) return base.xMalloc(n);
    if (!mayTake(nullptr, n, n)) return nullptr;
    void* p = base.xMalloc(n);
    const int64_t size = largeSize(p);
    largeBytes.fetch_add(size, std::memory_order_relaxed);
    return noteTaken(p, size) ? p : nullptr;
}

void release(void* p)
{
    if (const int64_t size = largeSize(p)) {
        largeBytes.fetch_sub(size, std::memory_order_relaxed);
        if (TStatementAccount* statement = runningStatement()) statement->Gave(p);
    }
    base.xFree(p);
}

void* reallocate(void* p, int n)
{
    const int64_t before = largeSize(p);
    if (n >= LargeBlock - kSlack && n > before && !mayTake(p, n - before, n)) return nullptr;
    void* q = base.xRealloc(p, n);
    if (!q) return nullptr;
    const int64_t after = n >= LargeBlock - kSlack ? largeSize(q) : 0;
    if (after != before) largeBytes.fetch_add(after - before, std::memory_order_relaxed);
    if (TStatementAccount* statement = runningStatement(); statement && (before || after)) {
        statement->Gave(p);
        // p is gone and q must be given: a block that cannot be noted (no memory for the note)
        // goes uncounted rather than refused.
        if (after) statement->Took(q, after);
    }
    return q;
}

int sizeOf(void* p) { return base.xSize(p); }
int roundUp(int n) { return base.xRoundup(n); }
int start(void* data) { return base.xInit(data); }
void stop(void* data) { base.xShutdown(data); }

// Set up before SQLite's first use, hence at load (Installed). SQLite's memory statistics stay off: they
// take one process-wide lock on every allocation, so statements running side by side on the
// pool's connections queued on it (eight at once ran eight times slower each); nothing reads
// them, and the count of large blocks above needs no lock.
bool install()
{
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &base) != SQLITE_OK) return false;
    sqlite3_mem_methods ours = base;
    ours.xMalloc = allocate;
    ours.xFree = release;
    ours.xRealloc = reallocate;
    ours.xSize = sizeOf;
    ours.xRoundup = roundUp;
    ours.xInit = start;
    ours.xShutdown = stop;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &ours) == SQLITE_OK;
}

}  // namespace

int64_t StatementBound()
{
    if (const auto set = vcl::EnvironmentNumber<int64_t>("MW_SQL_MAX_STATEMENT_BYTES"); set && *set >= 0) return *set;
    return int64_t{3} * ValueBound();
}

int ValueBound()
{
    const int64_t set = vcl::EnvironmentNumber<int64_t>("MW_SQL_MAX_VALUE_BYTES").value_or(kDefaultValueBound);
    return static_cast<int>(std::clamp(set, kLeastValueBound, kMostValueBound));
}

bool Installed()
{
    static const bool installed = install();
    return installed;
}

// Also at load, for a process that registers no auto extension.
[[maybe_unused]] const bool installedAtLoad = Installed();

TRunning::TRunning(THandle& h) : previous_(running)
{
    if (!previous_) refused = false;
    running = &h;
}

TRunning::~TRunning() { running = previous_; }

bool TakeRefusal() { return std::exchange(refused, false); }

TStatementAccount::TStatementAccount() : bound_(StatementBound()) {}

void TStatementAccount::Open()
{
    Close();
    open_ = bound_ > 0;
}

void TStatementAccount::Close()
{
    blocks_.clear();
    held_ = 0;
    open_ = false;
}

bool TStatementAccount::MayHold(void* p, int64_t bytes) const
{
    if (!open_) return true;
    int64_t held = held_ + bytes;
    if (p)
        if (const auto it = blocks_.find(p); it != blocks_.end()) held -= it->second;
    return held <= bound_;
}

bool TStatementAccount::Took(void* p, int64_t bytes)
{
    if (!open_) return true;
    try {
        const auto [it, added] = blocks_.try_emplace(p, bytes);
        if (!added) {
            held_ -= it->second;
            it->second = bytes;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    held_ += bytes;
    return true;
}

void TStatementAccount::Gave(void* p)
{
    if (const auto it = blocks_.find(p); it != blocks_.end()) {
        held_ -= it->second;
        blocks_.erase(it);
    }
}

TCacheAccount::TCacheAccount()
    : perConnection_(vcl::EnvironmentNumber<size_t>("MW_SQL_CACHE_BYTES_PER_CONNECTION").value_or(size_t{16} << 20)),
      total_(vcl::EnvironmentNumber<size_t>("MW_SQL_CACHE_BYTES").value_or(size_t{256} << 20))
{
}

TCacheAccount::~TCacheAccount() { cachedBytes.fetch_sub(held_, std::memory_order_relaxed); }

bool TCacheAccount::Fits(size_t bytes) const
{
    return held_ + bytes <= perConnection_ && cachedBytes.load(std::memory_order_relaxed) + bytes <= total_;
}

void TCacheAccount::Add(size_t bytes)
{
    held_ += bytes;
    cachedBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void TCacheAccount::Remove(size_t bytes)
{
    held_ -= bytes;
    cachedBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

size_t TCacheAccount::HeldInProcess() { return cachedBytes.load(std::memory_order_relaxed); }

}  // namespace sqlserver::memory
