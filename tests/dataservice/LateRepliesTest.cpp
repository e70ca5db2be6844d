// The late-reply thread runs each completion once it is due, in time order, while others are
// added from many threads as it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "dataservice/LateReplies.h"

TEST(LateReplies, RunEachCompletionWhenDueWhileMoreAreAddedAsItWaits)
{
    using Clock = TLateReplies::Clock;
    constexpr int Threads = 8, Each = 200;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> done{0};
    const Clock::time_point start = Clock::now();
    // The first due sets the thread waiting; the many added after it, later, grow the queue
    // under that wait.
    TLateReplies::Process().At(start + std::chrono::milliseconds(150), [&] {
        std::lock_guard lock(mutex);
        order.push_back(-1);
        ++done;
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < Threads; ++t)
        adders.emplace_back([&] {
            for (int k = 0; k < Each; ++k)
                TLateReplies::Process().At(start + std::chrono::milliseconds(300 + k), [&, k] {
                    std::lock_guard lock(mutex);
                    order.push_back(k);
                    ++done;
                });
        });
    for (std::thread& t : adders) t.join();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (done < 1 + Threads * Each && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(done.load(), 1 + Threads * Each);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300 + Each - 1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order.front(), -1);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}
