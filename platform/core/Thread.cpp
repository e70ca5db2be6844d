#include "platform/core/Thread.h"

#include "platform/core/Windows.h"

namespace vcl {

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

void TThread::run(TThread* self)
{
    // Start() is still assigning thread_ until it lets go of this lock.
    { std::lock_guard guard(self->startLock_); }
    self->threadId_.store(win::GetCurrentThreadId());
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
    std::shared_ptr<TThreadEnd> end = self->end_;
    if (self->FreeOnTerminate) {
        self->thread_.detach();
        delete self;
    }
    end->Signal();
}

}  // namespace vcl
