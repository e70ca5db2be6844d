// Connections that are not admitted in time: each new connection is watched from its arrival,
// and once the time-out has passed the watch asks the server to close it unless it was
// admitted meanwhile. Admitted connections are never closed for being idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class TAdmissionWatch {
public:
    using Clock = std::chrono::steady_clock;

    // MW_ADMISSION_TIMEOUT_MS when set, else a minute; 0 watches nothing.
    static std::chrono::milliseconds DefaultTimeout();

    // expire(serial) runs on the watch's own thread, without the watch's lock, for every
    // connection watched longer than timeout.
    TAdmissionWatch(std::chrono::milliseconds timeout, std::function<void(uint64_t serial)> expire);
    // Stops the thread and waits for it; no expire runs afterwards.
    ~TAdmissionWatch();
    TAdmissionWatch(const TAdmissionWatch&) = delete;
    TAdmissionWatch& operator=(const TAdmissionWatch&) = delete;

    // Any thread: starts the time of a new connection.
    void Watch(uint64_t serial);

private:
    void run();

    const std::chrono::milliseconds timeout_;
    const std::function<void(uint64_t)> expire_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // In arrival order, so also in order of their deadlines.
    std::deque<std::pair<Clock::time_point, uint64_t>> watched_;
    bool stopping_ = false;
    std::thread thread_;
};
