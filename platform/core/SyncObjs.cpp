#include "platform/core/SyncObjs.h"

#include <chrono>

namespace vcl {

void TEvent::SetEvent()
{
    {
        std::lock_guard guard(mutex_);
        signaled_ = true;
    }
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TEvent::ResetEvent()
{
    std::lock_guard guard(mutex_);
    signaled_ = false;
}

TWaitResult TEvent::WaitFor(uint32_t milliseconds)
{
    std::unique_lock guard(mutex_);
    if (milliseconds == INFINITE) {
        cv_.wait(guard, [this] { return signaled_; });
    } else if (!cv_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return signaled_; })) {
        return TWaitResult::wrTimeout;
    }
    if (!manualReset_) signaled_ = false;
    return TWaitResult::wrSignaled;
}

}  // namespace vcl
