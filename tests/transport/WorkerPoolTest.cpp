// The worker pool on its own: which idle worker takes a call.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tests/transport/Loopback.h"
#include "transport/RequestQueue.h"

namespace {

// Calls whose procedure records the thread that ran them and, when gated, waits until let go.
struct TGatedCalls {
    std::mutex lock;
    std::map<uint64_t, std::thread::id> ranOn;  // by call
    std::map<uint64_t, bool> open;              // gated calls let go
    std::atomic<int> running{0};
    std::atomic<int> done{0};

    void Run(TRemoteRequest* request)
    {
        const uint64_t call = request->connection;
        {
            std::lock_guard guard(lock);
            ranOn[call] = std::this_thread::get_id();
        }
        ++running;
        loopback::WaitUntil(
            [&] {
                std::lock_guard guard(lock);
                auto it = open.find(call);
                return it == open.end() || it->second;
            },
            30000);
        --running;
        ++done;
        delete request;
    }
    void Gate(uint64_t call)
    {
        std::lock_guard guard(lock);
        open[call] = false;
    }
    void LetGo(uint64_t call)
    {
        std::lock_guard guard(lock);
        open[call] = true;
    }
    std::thread::id RanOn(uint64_t call)
    {
        std::lock_guard guard(lock);
        return ranOn[call];
    }
};

TRemoteRequest* Call(uint64_t id)
{
    auto* request = new TRemoteRequest;
    request->connection = id;  // a connection of its own, so no share holds it back
    return request;
}

}  // namespace

TEST(WorkerPool, TheWorkerIdleLastTakesTheNextCall)
{
    TGatedCalls calls;
    TWorkerPool pool([&](TRemoteRequest* r) { calls.Run(r); });
    // Three workers, made idle one after another: 1, then 2, then 3.
    for (uint64_t call = 1; call <= 3; ++call) {
        calls.Gate(call);
        pool.Run(Call(call));
    }
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.running == 3; }));
    for (uint64_t call = 1; call <= 3; ++call) {
        calls.LetGo(call);
        ASSERT_TRUE(loopback::WaitUntil([&] { return pool.Idle() == static_cast<int>(call); }));
    }
    // One call after another lands on the worker idle last, every time.
    for (uint64_t call = 4; call <= 8; ++call) {
        pool.Run(Call(call));
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.done == static_cast<int>(call) && pool.Idle() == 3; }));
        EXPECT_EQ(calls.RanOn(call), calls.RanOn(3)) << "call " << call;
    }
    // Two at once take the two idle last; the worker idle longest stays idle.
    calls.Gate(9);
    calls.Gate(10);
    pool.Run(Call(9));
    pool.Run(Call(10));
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.running == 2; }));
    EXPECT_EQ(calls.RanOn(9), calls.RanOn(3));
    EXPECT_EQ(calls.RanOn(10), calls.RanOn(2));
    EXPECT_EQ(pool.Idle(), 1);
    calls.LetGo(9);
    calls.LetGo(10);
}

TEST(WorkerPool, ACallHandedOverLaterWaitsForTheWakeAndRunsOnIt)
{
    TGatedCalls calls;
    TWorkerPool pool([&](TRemoteRequest* r) { calls.Run(r); });
    pool.Run(Call(1));
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.done == 1 && pool.Idle() == 1; }));
    // Handed to the idle worker at once, woken by whoever lets go of its lock.
    pool.Run(Call(2), false, true);
    EXPECT_EQ(pool.Idle(), 0);
    pool.WakeDeferred();
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.done == 2; }));
    EXPECT_EQ(calls.RanOn(2), calls.RanOn(1));
}
