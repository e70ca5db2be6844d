#include "platform/core/SideThread.h"

#include <malloc.h>

#include <atomic>

namespace vcl {

TSideThread::TSideThread() : thread_([this] { run(); }) {}

TSideThread::~TSideThread()
{
    {
        std::lock_guard guard(mutex_);
        ending_ = true;
    }
    posted_.notify_one();
    thread_.join();
}

void TSideThread::Post(std::function<void()> work)
{
    {
        std::lock_guard guard(mutex_);
        work_.push_back(std::move(work));
    }
    posted_.notify_one();
}

void TSideThread::run()
{
    std::unique_lock guard(mutex_);
    for (;;) {
        posted_.wait(guard, [this] { return ending_ || !work_.empty(); });
        if (work_.empty()) return;  // ending, with nothing left
        std::function<void()> work = std::move(work_.front());
        work_.pop_front();
        guard.unlock();
        try {
            work();
        } catch (...) {
            // Nobody waits for it: its failure stays here.
        }
        work = nullptr;  // what it holds goes before the lock is taken again
        guard.lock();
    }
}

TSideThread& TSideThread::Housekeeping()
{
    // Never destroyed: work may be posted until the process ends.
    static TSideThread* housekeeping = new TSideThread;
    return *housekeeping;
}

void GiveMemoryBack()
{
    static std::atomic<bool> asked{false};
    if (asked.exchange(true)) return;
    TSideThread::Housekeeping().Post([] {
        asked = false;
        ::malloc_trim(0);
    });
}

}  // namespace vcl
