// Locks and events in the component library's manner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
        : manualReset_(manualReset), signaled_(initialState), posted_(initialState)
    {
    }
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    // Wakes a waiter that sleeps; one that is still spinning sees the event without a
    // system call.
    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(uint32_t milliseconds) { return WaitFor(milliseconds, 0); }
    // Watches the event for up to spinMicroseconds (within the time-out) before sleeping on
    // it: for an event expected that soon, the wait then costs no sleep and wake-up.
    TWaitResult WaitFor(uint32_t milliseconds, uint32_t spinMicroseconds);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    const bool manualReset_;
    bool signaled_;                // under mutex_
    std::atomic<bool> posted_;     // a copy of signaled_ that spinning waiters read
    int sleepers_ = 0;             // under mutex_
};

// Spins until done() gives true or spinMicroseconds have passed; gives done()'s last answer.
// The processor pauses between looks. Meant for waits of microseconds, where sleeping and
// being woken would cost more than the wait.
bool SpinUntil(uint32_t spinMicroseconds, const std::function<bool()>& done);

}  // namespace vcl
