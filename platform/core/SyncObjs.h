// Locks and events in the component library's manner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vcl {

// Re-entrant on one thread. Satisfies Lockable, so std::lock_guard / std::unique_lock
// take it directly.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

constexpr uint32_t INFINITE = 0xFFFFFFFF;

// A Windows event: auto-reset (one waiter is released per SetEvent and the event clears
// itself) unless made manual-reset. Waits are timed on the monotonic clock; INFINITE waits
// without limit. Any thread may set, reset or wait.
class TEvent {
public:
    explicit TEvent(bool manualReset = false, bool initialState = false)
        : manualReset_(manualReset), signaled_(initialState)
    {
    }
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(uint32_t milliseconds);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    const bool manualReset_;
    bool signaled_;
};

}  // namespace vcl
