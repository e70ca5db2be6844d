// Replies that go out later than they were made: the answers of failed logins, each when
// sqlserver::TSqlInstance::CheckLogin said it may go. One thread of the process keeps them by
// time and runs each one's completion when it is due, so that a reply waiting holds no worker,
// no running place and no lock; what one holds is its deferred call's (counted in its
// connection's bytes) and a short fault.
//
// Threads: any; a completion runs on the process's late-reply thread, under no lock of this.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

class TLateReplies {
public:
    using Clock = std::chrono::steady_clock;

    // The process's: made on first use (its thread starts then) and never ended.
    static TLateReplies& Process();

    // Runs complete once at has come, after those due before it.
    void At(Clock::time_point at, std::function<void()> complete);

private:
    TLateReplies() = default;
    void run();

    struct TEntry {
        Clock::time_point at;
        uint64_t order;  // of those due at once, the first asked runs first
        std::function<void()> complete;
        bool operator>(const TEntry& other) const { return at != other.at ? at > other.at : order > other.order; }
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> due_;  // the soonest first
    uint64_t next_ = 0;
    bool started_ = false;  // the thread, by the first At
};
