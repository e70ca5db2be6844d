// The timer of components that have no window: a thread of its own calls the handler every
// Interval milliseconds while the timer is enabled. Handlers lock what they touch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vcl {

class TThreadTimer {
public:
    TThreadTimer() = default;
    // Stops the timer and waits for a handler call in progress.
    ~TThreadTimer();
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;

    uint32_t Interval() const;
    // A new interval starts counting from now.
    void SetInterval(uint32_t milliseconds);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // Called on the timer's thread; set it before enabling the timer.
    std::function<void()> OnTimer;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t interval_ = 1000;
    bool enabled_ = false;
    bool stopping_ = false;
    uint64_t generation_ = 0;  // bumped by every change, so a wait starts over
    std::thread thread_;
};

}  // namespace vcl
