// The catalogue queue's waits that hold no thread: what a reply deferred until its job has run
// (or its time has passed) stands on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "server/CatalogueQueue.h"
#include "tests/transport/Loopback.h"

namespace {

// The waits that have ended, by number, with what each was told and how often.
class TEnded {
public:
    TCatalogueQueue::TDone Of(int id)
    {
        return [this, id](bool ran) {
            std::lock_guard guard(mutex_);
            ++calls_[id];
            ran_[id] = ran;
            changed_.notify_all();
        };
    }
    bool WaitForCount(size_t count)
    {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
    }
    std::map<int, int> Calls()
    {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::map<int, bool> Ran()
    {
        std::lock_guard guard(mutex_);
        return ran_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, int> calls_;
    std::map<int, bool> ran_;
};

}  // namespace

// Many waits on a job that does not end: those whose time passes end as run out, on the
// queue's timer, without a thread each; the others end once the job has run. Each ends once,
// and holds no lock of the queue meanwhile (one posts the next job and waits on it, as a
// reply deferred in steps does).
TEST(CatalogueQueue, AWaitEndsOnceWhenItsJobHasRunOrItsTimeHasPassed)
{
    TCatalogueQueue queue;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    const TCatalogueQueue::TTicket ticket =
        queue.Post("{a}", "session a", [gate](TCatalogueQueue::TSteps&) { gate.wait_for(std::chrono::seconds(30)); });
    EXPECT_EQ(queue.Pending("{a}"), ticket);
    EXPECT_EQ(queue.Pending("{b}"), 0u);

    TEnded ended;
    const long threads = loopback::StatusValue("Threads");
    for (int id = 0; id < 100; ++id) queue.WhenDone(ticket, 60000, ended.Of(id));
    for (int id = 100; id < 200; ++id) queue.WhenDone(ticket, 1 + id % 50, ended.Of(id));
    queue.WhenDone(ticket, 60000, [&](bool) {
        const TCatalogueQueue::TTicket next = queue.Post("{a}", "session a", [](TCatalogueQueue::TSteps&) {});
        queue.WhenDone(next, 60000, ended.Of(200));
    });
    EXPECT_EQ(loopback::StatusValue("Threads"), threads) << "a wait holds no thread";

    ASSERT_TRUE(ended.WaitForCount(100));
    for (const auto& [id, ran] : ended.Ran()) {
        EXPECT_GE(id, 100) << "ended before its job ran";
        EXPECT_FALSE(ran) << id;
    }
    open.set_value();
    ASSERT_TRUE(ended.WaitForCount(201));
    for (const auto& [id, calls] : ended.Calls()) EXPECT_EQ(calls, 1) << id;
    for (const auto& [id, ran] : ended.Ran()) EXPECT_EQ(ran, id < 100 || id == 200) << id;
    EXPECT_EQ(queue.Pending("{a}"), 0u);

    bool now = false;
    queue.WhenDone(ticket, 60000, [&](bool ran) { now = ran; });
    EXPECT_TRUE(now) << "a job that has run is done at once";
}
