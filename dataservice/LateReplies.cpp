#include "dataservice/LateReplies.h"

#include <thread>

TLateReplies& TLateReplies::Process()
{
    static TLateReplies* replies = new TLateReplies;  // never destroyed: replies may be due at the end
    return *replies;
}

void TLateReplies::At(Clock::time_point at, std::function<void()> complete)
{
    std::lock_guard lock(mutex_);
    if (!started_) {
        std::thread([this] { run(); }).detach();  // runs until the process ends
        started_ = true;
    }
    const bool sooner = due_.empty() || at < due_.top().at;
    due_.push(TEntry{at, ++next_, std::move(complete)});
    if (sooner) changed_.notify_one();
}

void TLateReplies::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (due_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // A copy: the wait reads its time again after waking, when a push may have moved the top.
        if (const Clock::time_point at = due_.top().at; Clock::now() < at) {
            changed_.wait_until(lock, at);
            continue;
        }
        // Moved out of the top and then popped: the pop compares only the times and orders,
        // which the move leaves as they were.
        TEntry entry = std::move(const_cast<TEntry&>(due_.top()));
        due_.pop();
        lock.unlock();
        try {
            entry.complete();
        } catch (...) {
            // That reply is lost with its connection's end or the adapter's (Complete raises
            // nothing else); the others still go.
        }
        entry.complete = nullptr;  // what it holds goes without the lock
        lock.lock();
    }
}
