// Posting a call to the event loop of the thread an object lives in: the one way the suite's
// code hands a functor to another thread's (or its own thread's later) event loop.
//
// Qt queues the functor under a lock of its own that ThreadSanitizer does not see, so without
// help whatever the posting thread wrote into the functor looks unordered with its run. The
// functor is made whole before it is posted, and the sanitizer is told of the hand-off on its
// address: released by the posting thread, acquired by the thread that runs (or drops) it.
// Outside a ThreadSanitizer build the annotations are nothing.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define MW_TSAN_HAND_OFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MW_TSAN_HAND_OFF 1
#endif
#endif

#if defined(MW_TSAN_HAND_OFF)
#include <sanitizer/tsan_interface.h>
#endif

namespace vcl {

namespace handoff {

inline void Release([[maybe_unused]] void* address)
{
#if defined(MW_TSAN_HAND_OFF)
    __tsan_release(address);
#endif
}

inline void Acquire([[maybe_unused]] void* address)
{
#if defined(MW_TSAN_HAND_OFF)
    __tsan_acquire(address);
#endif
}

// What Qt keeps in its queued call object: the pointer to the call. Qt moves it into that object
// on the posting thread and hands the object over under a lock the sanitizer does not see, and
// the object is freed by whichever thread drops it last: the loop's, once run, or the posting
// one, when the loop was done with it before the post returned. So each place it is moved to
// releases, the run acquires and then releases again, and the end acquires: every thread that
// touches it, its call or the call's captures is ordered after the one before.
template <typename Call>
class Runner {
public:
    explicit Runner(std::shared_ptr<Call> call) : call_(std::move(call)) { Release(this); }
    Runner(Runner&& other) noexcept : call_(std::move(other.call_)) { Release(this); }
    Runner(const Runner& other) : call_(other.call_) { Release(this); }
    Runner& operator=(const Runner&) = delete;
    Runner& operator=(Runner&&) = delete;
    ~Runner() { Acquire(this); }

    void operator()()
    {
        Acquire(this);
        Acquire(call_.get());
        (*call_)();
        Release(call_.get());
        Release(this);
    }

private:
    std::shared_ptr<Call> call_;
};

}  // namespace handoff

// Runs f on target's thread once its event loop gets to it (a queued call, also when that is
// the calling thread); dropped with target when target goes first. Any thread.
template <typename F>
void PostQueued(QObject* target, F&& f)
{
    using Call = std::decay_t<F>;
    std::shared_ptr<Call> call(new Call(std::forward<F>(f)), [](Call* c) {
        handoff::Acquire(c);
        delete c;
    });
    handoff::Release(call.get());
    QMetaObject::invokeMethod(target, handoff::Runner<Call>(std::move(call)), Qt::QueuedConnection);
}

}  // namespace vcl
