// What the work one thread does for a request takes of memory, where a server counts it against
// its bounds (the transport's queued bytes): the XML parser asks the thread's current meter for
// what a parse allocates, and gives back what it frees. The work makes a meter the thread's
// current one for as long as it runs (TMemoryMeterScope); without one nothing is counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vcl {

class TMemoryMeter {
public:
    TMemoryMeter() : id_(next_.fetch_add(1, std::memory_order_relaxed) + 1) {}
    virtual ~TMemoryMeter() = default;
    TMemoryMeter(const TMemoryMeter&) = delete;
    TMemoryMeter& operator=(const TMemoryMeter&) = delete;

    // Counts bytes about to be allocated; false, counting nothing, when they do not fit.
    virtual bool Take(size_t bytes) = 0;
    // Bytes that Take counted were freed.
    virtual void Give(size_t bytes) = 0;
    // Never 0 and never another meter's, so that memory freed after its meter has gone is told
    // from memory of the meter current then.
    uint64_t Id() const { return id_; }

    // The calling thread's current meter, or null.
    static TMemoryMeter* Current() { return current_; }

private:
    friend class TMemoryMeterScope;
    const uint64_t id_;
    static inline std::atomic<uint64_t> next_{0};
    static thread_local TMemoryMeter* current_;
};

// Makes a meter (or none) the calling thread's current one for a scope, and restores the one
// before. The meter must outlive the scope.
class TMemoryMeterScope {
public:
    explicit TMemoryMeterScope(TMemoryMeter* meter) : previous_(TMemoryMeter::current_)
    {
        TMemoryMeter::current_ = meter;
    }
    ~TMemoryMeterScope() { TMemoryMeter::current_ = previous_; }
    TMemoryMeterScope(const TMemoryMeterScope&) = delete;
    TMemoryMeterScope& operator=(const TMemoryMeterScope&) = delete;

private:
    TMemoryMeter* previous_;
};

}  // namespace vcl
