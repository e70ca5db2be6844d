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

}  // namespace handoff

// Runs f on target's thread once its event loop gets to it (a queued call, also when that is
// the calling thread); dropped with target when target goes first. Any thread.
template <typename F>
void PostQueued(QObject* target, F&& f)
{
    using Call = std::decay_t<F>;
    // Dropped unrun (its target gone) on whichever thread lets it go last: that thread acquires too.
    std::shared_ptr<Call> call(new Call(std::forward<F>(f)), [](Call* c) {
        handoff::Acquire(c);
        delete c;
    });
    handoff::Release(call.get());
    QMetaObject::invokeMethod(
        target,
        [call] {
            handoff::Acquire(call.get());
            (*call)();
        },
        Qt::QueuedConnection);
}

}  // namespace vcl
