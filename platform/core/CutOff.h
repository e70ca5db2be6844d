// When the work one thread does for a request is to stop, though no time-out of its own has
// run out: a server stops the statements of a call whose client has gone, or of a service that
// is stopping. Set from any thread; read on the thread that does the work, which makes it the
// thread's current cut-off for as long as the work runs (TCutOffScope). The local SQL Server's
// statements read it as they read their command time-out and fail as if it had run out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace vcl {

class TCutOff {
public:
    using Clock = std::chrono::steady_clock;

    // Stop at at, at the latest. Any thread.
    void At(Clock::time_point at) { lower(at_, ticks(at)); }
    // Whether anything was set: only then need a reader look at the clock.
    bool Set() const { return at_.load(std::memory_order_relaxed) != Never; }
    // The moment it stops; Clock::time_point::max() when nothing was set.
    Clock::time_point Deadline() const
    {
        const int64_t at = at_.load(std::memory_order_relaxed);
        return at == Never ? Clock::time_point::max() : Clock::time_point(Clock::duration(at));
    }
    bool Passed(Clock::time_point now) const { return Set() && now >= Deadline(); }

    // The calling thread's current cut-off, or null.
    static TCutOff* Current() { return current_; }

private:
    friend class TCutOffScope;
    static constexpr int64_t Never = std::numeric_limits<int64_t>::max();
    static int64_t ticks(Clock::time_point at) { return at.time_since_epoch().count(); }
    static void lower(std::atomic<int64_t>& value, int64_t to)
    {
        int64_t seen = value.load(std::memory_order_relaxed);
        while (to < seen && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
        }
    }

    std::atomic<int64_t> at_{Never};
    static thread_local TCutOff* current_;
};

// Makes a cut-off (or none) the calling thread's current one for a scope, and restores the one
// before. The cut-off must outlive the scope.
class TCutOffScope {
public:
    explicit TCutOffScope(TCutOff* cutOff) : previous_(TCutOff::current_) { TCutOff::current_ = cutOff; }
    ~TCutOffScope() { TCutOff::current_ = previous_; }
    TCutOffScope(const TCutOffScope&) = delete;
    TCutOffScope& operator=(const TCutOffScope&) = delete;

private:
    TCutOff* previous_;
};

}  // namespace vcl
