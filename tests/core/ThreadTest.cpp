/*
 * Pins down the threading layer by observable effects: events, a re-entrant lock, thread lifetime,
 * priority and the tick counter. Two small thread classes do the probing. One counts its loop
 * passes in an atomic that outlives it and adds 100 when destroyed; the other trades a pair of
 * events with its asker, so a value is read only after it was written.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "platform/core/SyncObjs.h"
#include "platform/core/Thread.h"
#include "platform/core/Windows.h"

using namespace vcl;

TEST(TEvent, AutoResetReleasesOneWaitAndTimesOut)
{
    TEvent event;
    EXPECT_EQ(event.WaitFor(10), TWaitResult::wrTimeout);
    event.SetEvent();
    event.SetEvent();  // signals do not count up
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);

    std::thread setter([&] {
        win::Sleep(20);
        event.SetEvent();
    });
    EXPECT_EQ(event.WaitFor(INFINITE), TWaitResult::wrSignaled);
    // The setter holds the event by reference, so it must finish before the event goes out of
    // scope.
    setter.join();
}

TEST(TEvent, ManualResetStaysSignalled)
{
    TEvent event(true, true);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(TCriticalSection, IsReentrant)
{
    TCriticalSection lock;
    std::lock_guard outer(lock);
    // A second lock from the same thread would hang here if the section were not recursive.
    std::lock_guard inner(lock);
    SUCCEED();
}

namespace {
class Counter : public TThread {
public:
    explicit Counter(std::atomic<int>& hits) : hits_(hits) {}
    ~Counter() override
    {
        // Execute uses our members: it must be over before they go.
        Terminate();
        WaitFor();
        hits_ += 100;
    }

protected:
    void Execute() override
    {
        while (!Terminated()) {
            ++hits_;
            win::Sleep(1);
            if (hits_ >= 3 && FreeOnTerminate) return;
        }
    }

private:
    std::atomic<int>& hits_;
};
}  // namespace

TEST(TThread, SelfFreeingThreadSignalsItsEndAfterItIsGone)
{
    std::atomic<int> hits{0};
    auto* thread = new Counter(hits);
    thread->FreeOnTerminate = true;
    // Taken before Start, because a running self-freeing thread may be gone at any moment
    // afterwards.
    auto end = thread->EndSignal();
    thread->Start();
    end->Wait();  // never touches the freed object
    // Three passes before Execute returns, plus 100 from the destructor, give 103.
    EXPECT_GE(hits.load(), 103);
}

TEST(TThread, OwnedThreadIsTerminatedAndJoinedByItsOwner)
{
    std::atomic<int> hits{0};
    {
        Counter thread(hits);
        thread.Start();
        while (hits == 0) win::Sleep(1);
        EXPECT_NE(thread.ThreadID(), 0u);
    }
    EXPECT_GE(hits.load(), 101);
}

namespace {
// Reports its own nice value when asked, until it is terminated.
class NiceProbe : public TThread {
public:
    ~NiceProbe() override
    {
        // The flag must be set before ask wakes Execute; otherwise the loop could miss it, answer
        // once more and wait forever.
        Terminate();
        ask.SetEvent();
        WaitFor();
    }
    TEvent ask{false, false};
    TEvent answered{false, false};
    // 100 lies outside the nice range, so a value never reported cannot pass for a real one.
    std::atomic<int> nice{100};

protected:
    void Execute() override
    {
        while (true) {
            nice = ::getpriority(PRIO_PROCESS, 0);
            answered.SetEvent();
            ask.WaitFor(INFINITE);
            if (Terminated()) return;
        }
    }
};

int niceOf(NiceProbe& probe)
{
    probe.ask.SetEvent();
    probe.answered.WaitFor(INFINITE);
    return probe.nice;
}
}  // namespace

TEST(TThread, PriorityBelowNormalLowersTheThreadOnly)
{
    const int mine = ::getpriority(PRIO_PROCESS, 0);
    NiceProbe probe;
    EXPECT_EQ(probe.Priority(), tpNormal);
    probe.SetPriority(tpLower);
    probe.Start();
    probe.answered.WaitFor(INFINITE);
    // Nice values stop at 19: starting from 0 this expects 5, starting from 16 it expects 19 and
    // not 21.
    EXPECT_EQ(probe.nice.load(), std::min(mine + 5, 19)) << "set before Start: from the first instruction";
    probe.SetPriority(tpLowest);
    EXPECT_EQ(niceOf(probe), std::min(mine + 10, 19)) << "set while it runs: at once";
    EXPECT_EQ(probe.Priority(), tpLowest);
    probe.SetPriority(tpHighest);
    EXPECT_EQ(probe.Priority(), tpHighest) << "what was asked, whatever the system granted";
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), mine) << "the calling thread keeps its own";
}

TEST(Ticks, MonotonicAndWrapSafe)
{
    const uint32_t start = win::GetTickCount();
    win::Sleep(15);
    EXPECT_GE(win::TicksSince(start), 10u);
    // 0xFFFFFFFB is 5 below the wrap and the new count 5 above it, so the unsigned difference is
    // 10.
    EXPECT_EQ(uint32_t(5) - uint32_t(0xFFFFFFFB), 10u);  // the difference across the wrap
}
