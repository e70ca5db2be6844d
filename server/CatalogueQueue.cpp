#include "server/CatalogueQueue.h"

#include <chrono>
#include <string>

#include "platform/db/DBTypes.h"

namespace {

// ADO's error number for "Query timeout expired": a statement that waited out its time-out for
// another connection's lock.
constexpr int32_t TimeoutExpired = int32_t(0x80040E31);
// Locks that the engine does not wait for (a transaction whose snapshot went stale).
const char* const DatabaseLocked = "database is locked";

// The pause between two tries of a statement that found the catalogue busy.
constexpr auto RetryPause = std::chrono::milliseconds(50);

// Whether the failure being handled is one that waiting may cure.
bool CatalogueBusy()
{
    try {
        throw;
    } catch (const vcl::EOleException& e) {
        return e.ErrorCode == TimeoutExpired || e.Message().find(DatabaseLocked) != std::string::npos;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool TCatalogueQueue::TSteps::Run(const std::function<void()>& step)
{
    // abandoned_ is the writer's alone: read and written on this thread only.
    while (!queue_.abandoned_) {
        {
            std::lock_guard catalogue(queue_.lock_);
            try {
                step();
                return true;
            } catch (...) {
                if (!CatalogueBusy()) return false;
            }
        }
        std::unique_lock guard(queue_.mutex_);
        if (queue_.stopping_) {
            queue_.abandoned_ = true;
            break;
        }
        queue_.changed_.wait_for(guard, RetryPause, [&] { return queue_.stopping_; });
    }
    return false;
}

TCatalogueQueue::TCatalogueQueue() : writer_([this] { run(); }) {}

TCatalogueQueue::~TCatalogueQueue() { Stop(); }

TCatalogueQueue::TTicket TCatalogueQueue::Post(TJob job)
{
    std::lock_guard guard(mutex_);
    if (stopping_) return 0;
    jobs_.push_back(std::move(job));
    changed_.notify_all();
    return ++posted_;
}

bool TCatalogueQueue::WaitFor(TTicket ticket, int ms)
{
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return done_ >= ticket; });
}

bool TCatalogueQueue::Drain(int ms)
{
    TTicket last = 0;
    {
        std::lock_guard guard(mutex_);
        last = posted_;
    }
    return WaitFor(last, ms);
}

void TCatalogueQueue::Stop()
{
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
}

void TCatalogueQueue::run()
{
    std::unique_lock guard(mutex_);
    for (;;) {
        changed_.wait(guard, [&] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;
        TJob job = std::move(jobs_.front());
        jobs_.pop_front();
        guard.unlock();
        if (!abandoned_) {
            TSteps steps(*this);
            try {
                job(steps);
            } catch (...) {
                // A job's own failure ends that job only.
            }
        }
        job = nullptr;  // what it holds goes before it counts as done
        guard.lock();
        ++done_;
        changed_.notify_all();
    }
}
