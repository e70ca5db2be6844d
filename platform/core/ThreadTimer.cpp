#include "platform/core/ThreadTimer.h"

#include <chrono>

namespace vcl {

TThreadTimer::~TThreadTimer()
{
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

uint32_t TThreadTimer::Interval() const
{
    std::lock_guard guard(mutex_);
    return interval_;
}

bool TThreadTimer::Enabled() const
{
    std::lock_guard guard(mutex_);
    return enabled_;
}

void TThreadTimer::SetInterval(uint32_t milliseconds)
{
    {
        std::lock_guard guard(mutex_);
        interval_ = milliseconds;
        ++generation_;
    }
    changed_.notify_all();
}

void TThreadTimer::SetEnabled(bool enabled)
{
    {
        std::lock_guard guard(mutex_);
        enabled_ = enabled;
        ++generation_;
        if (enabled && !thread_.joinable()) thread_ = std::thread(&TThreadTimer::run, this);
    }
    changed_.notify_all();
}

void TThreadTimer::run()
{
    std::unique_lock guard(mutex_);
    while (!stopping_) {
        if (!enabled_ || interval_ == 0) {
            changed_.wait(guard);
            continue;
        }
        const uint64_t generation = generation_;
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
        const bool changed = changed_.wait_until(guard, due, [&] { return stopping_ || generation_ != generation; });
        if (changed) continue;
        std::function<void()> handler = OnTimer;
        guard.unlock();
        if (handler) handler();
        guard.lock();
    }
}

}  // namespace vcl
