// Timing helpers of the benchmarks: medians of rounds, calls per second of threads at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace benchref {

// Seconds one run of step takes.
inline double Seconds(const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value (the upper one of an even count).
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs call(thread, i) for i from 0 to calls - 1 on each of threads threads, all started at
// once; gives the calls per second of them all. A call that gives false or throws counts in
// failures.
inline double CallsPerSecond(int threads, int calls, const std::function<bool(int thread, int i)>& call,
                             int& failures)
{
    std::atomic<int> failed{0}, ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < calls; ++i) {
                try {
                    if (!call(t, i)) ++failed;
                } catch (...) {
                    ++failed;
                }
            }
        });
    }
    while (ready < threads) std::this_thread::yield();
    const double elapsed = Seconds([&] {
        go = true;
        for (auto& r : running) r.join();
    });
    failures += failed.load();
    return threads * calls / elapsed;
}

}  // namespace benchref
