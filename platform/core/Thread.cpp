#include "platform/core/Thread.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/Windows.h"

namespace vcl {

namespace {

int niceOffset(TThreadPriority priority)
{
    static constexpr int offsets[] = {19, 10, 5, 0, -5, -10, -19};
    return offsets[std::clamp(static_cast<int>(priority), 0, 6)];
}

}  // namespace

void TThreadEnd::Signal()
{
    {
        std::lock_guard guard(mutex_);
        ended_ = true;
    }
    cv_.notify_all();
}

void TThreadEnd::Wait()
{
    std::unique_lock guard(mutex_);
    cv_.wait(guard, [this] { return ended_; });
}

bool TThreadEnd::Ended()
{
    std::lock_guard guard(mutex_);
    return ended_;
}

TThread::TThread() = default;

TThread::~TThread()
{
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    Terminate();
    thread_.join();
}

void TThread::Start()
{
    std::lock_guard guard(startLock_);
    thread_ = std::thread(&TThread::run, this);
}

int TThread::WaitFor()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return ReturnValue;
}

TThreadPriority TThread::Priority() const
{
    std::lock_guard guard(startLock_);
    return priority_;
}

void TThread::SetPriority(TThreadPriority priority)
{
    std::lock_guard guard(startLock_);
    priority_ = priority;
    if (running_) applyPriority();
}

void TThread::applyPriority()
{
    const int nice = std::clamp(baseNice_ + niceOffset(priority_), -20, 19);
    // Refused when raising needs a right the program lacks; the thread then stays as it is.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId_.load()), nice);
}

void TThread::run(TThread* self)
{
    {
        // Start() is still assigning thread_ until it lets go of this lock.
        std::lock_guard guard(self->startLock_);
        self->threadId_.store(win::GetCurrentThreadId());
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);  // this thread's own on Linux
        self->baseNice_ = errno == 0 ? nice : 0;
        self->running_ = true;
        if (self->priority_ != tpNormal) self->applyPriority();
    }
    try {
        self->Execute();
    } catch (...) {
        self->FatalException = std::current_exception();
    }
    if (self->OnTerminate) {
        try {
            self->OnTerminate(self);
        } catch (...) {
        }
    }
    {
        // From here on the system id may go to another thread: priorities are no longer set.
        std::lock_guard guard(self->startLock_);
        self->running_ = false;
    }
    std::shared_ptr<TThreadEnd> end = self->end_;
    if (self->FreeOnTerminate) {
        self->thread_.detach();
        delete self;
    }
    end->Signal();
}

}  // namespace vcl
