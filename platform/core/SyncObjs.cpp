#include "platform/core/SyncObjs.h"

#include <algorithm>
#include <chrono>

namespace vcl {

void TEvent::SetEvent()
{
    bool sleepers = false;
    {
        std::lock_guard guard(mutex_);
        signaled_ = true;
        posted_.store(true, std::memory_order_release);
        sleepers = sleepers_ > 0;
    }
    // Notified after the lock is let go, so the woken waiter does not wait for it again.
    if (!sleepers) return;
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TEvent::ResetEvent()
{
    std::lock_guard guard(mutex_);
    signaled_ = false;
    posted_.store(false, std::memory_order_relaxed);
}

TWaitResult TEvent::WaitFor(uint32_t milliseconds, uint32_t spinMicroseconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (spinMicroseconds > 0 && milliseconds != 0) {
        const uint64_t limit = milliseconds == INFINITE ? spinMicroseconds
                                                        : std::min<uint64_t>(spinMicroseconds, uint64_t{milliseconds} * 1000);
        SpinUntil(static_cast<uint32_t>(limit), [this] { return posted_.load(std::memory_order_acquire); });
    }
    std::unique_lock guard(mutex_);
    if (!signaled_) {
        ++sleepers_;
        bool woken = true;
        if (milliseconds == INFINITE)
            cv_.wait(guard, [this] { return signaled_; });
        else
            woken = cv_.wait_until(guard, start + std::chrono::milliseconds(milliseconds), [this] { return signaled_; });
        --sleepers_;
        if (!woken) return TWaitResult::wrTimeout;
    }
    if (!manualReset_) {
        signaled_ = false;
        posted_.store(false, std::memory_order_relaxed);
    }
    return TWaitResult::wrSignaled;
}

bool SpinUntil(uint32_t spinMicroseconds, const std::function<bool()>& done)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(spinMicroseconds);
    for (unsigned round = 1;; ++round) {
        if (done()) return true;
        for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (round % 4 == 0 && Clock::now() >= end) return done();
    }
}

}  // namespace vcl
