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
#include <vector>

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
        queue.Post(TPeerAddress::Parse("127.0.0.1"), "{a}", "session a", [gate](TCatalogueQueue::TSteps&) { gate.wait_for(std::chrono::seconds(30)); });
    EXPECT_EQ(queue.Pending("{a}"), ticket);
    EXPECT_EQ(queue.Pending("{b}"), 0u);

    TEnded ended;
    const long threads = loopback::StatusValue("Threads");
    for (int id = 0; id < 100; ++id) queue.WhenDone(ticket, 60000, ended.Of(id));
    for (int id = 100; id < 200; ++id) queue.WhenDone(ticket, 1 + id % 50, ended.Of(id));
    queue.WhenDone(ticket, 60000, [&](bool) {
        const TCatalogueQueue::TTicket next = queue.Post(TPeerAddress::Parse("127.0.0.1"), "{a}", "session a", [](TCatalogueQueue::TSteps&) {});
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

// One client's many jobs take one place at a time in the writer's line: the jobs of others
// posted after them run after one of its jobs at most, and its own still run in the order it
// posted them. A wait on its last job ends once all of its jobs have run.
TEST(CatalogueQueue, AClientsManyJobsDelayOnlyItself)
{
    TCatalogueQueue queue;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::mutex mutex;
    std::vector<std::string> order;
    auto job = [&](std::string name) {
        return [&, name](TCatalogueQueue::TSteps&) {
            std::lock_guard guard(mutex);
            order.push_back(name);
        };
    };
    queue.Post(TPeerAddress::Parse("127.0.0.1"), "{flood}", "flood", [gate](TCatalogueQueue::TSteps&) { gate.wait_for(std::chrono::seconds(30)); });
    TCatalogueQueue::TTicket lastOfFlood = 0;
    for (int i = 1; i < 1000; ++i) lastOfFlood = queue.Post(TPeerAddress::Parse("127.0.0.1"), "{flood}", "flood", job("flood-" + std::to_string(i)));
    queue.Post(TPeerAddress::Parse("127.0.0.1"), "{a}", "a", job("a-1"));
    queue.Post(TPeerAddress::Parse("127.0.0.1"), "{b}", "b", job("b-1"));
    const TCatalogueQueue::TTicket secondOfA = queue.Post(TPeerAddress::Parse("127.0.0.1"), "{a}", "a", job("a-2"));
    EXPECT_EQ(queue.Queued("{flood}"), 1000u);
    EXPECT_EQ(queue.Queued("{a}"), 2u);
    EXPECT_EQ(queue.Pending("{a}"), secondOfA);

    std::promise<void> floodDone;
    queue.WhenDone(lastOfFlood, 60000, [&](bool ran) {
        EXPECT_TRUE(ran);
        floodDone.set_value();
    });
    open.set_value();
    ASSERT_TRUE(queue.Drain(60000));
    floodDone.get_future().wait();
    ASSERT_EQ(order.size(), 1002u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
              (std::vector<std::string>{"a-1", "b-1", "flood-1", "a-2", "flood-2"}));
    std::vector<std::string> flood;
    for (const std::string& name : order)
        if (name.starts_with("flood-")) flood.push_back(name);
    for (size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(flood[i], "flood-" + std::to_string(i + 1));
    EXPECT_EQ(queue.Queued("{flood}"), 0u);
    EXPECT_EQ(queue.Pending("{flood}"), 0u);
}

// Addresses take turns first, then the clients of an address, one job a turn; each client's
// jobs run in the order it posted them, whichever address's turn they take.
TEST(CatalogueQueue, AddressesTakeTurnsBeforeTheirClients)
{
    TCatalogueQueue queue;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::mutex mutex;
    std::vector<std::string> order;
    queue.Post(TPeerAddress::Parse("127.0.0.9"), "{gate}", "gate", [gate](TCatalogueQueue::TSteps&) { gate.wait_for(std::chrono::seconds(30)); });
    struct Job {
        const char* address;
        const char* client;
    } const jobs[] = {{"127.0.0.1", "a1"}, {"127.0.0.1", "a1"}, {"127.0.0.1", "a2"}, {"127.0.0.1", "a2"},
                      {"127.0.0.1", "a3"}, {"127.0.0.1", "a3"}, {"127.0.0.2", "b"},  {"127.0.0.2", "b"}};
    std::map<std::string, int> posted;
    for (const Job& job : jobs) {
        const std::string name = std::string(job.client) + "-" + std::to_string(++posted[job.client]);
        queue.Post(TPeerAddress::Parse(job.address), job.client, job.client, [&, name](TCatalogueQueue::TSteps&) {
            std::lock_guard guard(mutex);
            order.push_back(name);
        });
    }
    open.set_value();
    ASSERT_TRUE(queue.Drain(60000));
    EXPECT_EQ(order, (std::vector<std::string>{"a1-1", "b-1", "a2-1", "b-2", "a3-1", "a1-2", "a2-2", "a3-2"}));
}
