// Threads in the component library's manner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vcl {

// Scheduling priorities of threads, from the lowest.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Signalled when a thread's Execute has returned and, for a self-freeing thread, after its
// object is gone. Holders may wait on it without touching the thread object.
class TThreadEnd {
public:
    void Signal();
    void Wait();
    bool Ended();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
};

// A thread running Execute. Threads are constructed suspended and begin with Start() (a C++
// base class cannot start a virtual Execute from its own constructor). With FreeOnTerminate
// the object deletes itself on its own thread when Execute returns; nobody may touch it
// after Start then, except through EndSignal(). Without it, the owner deletes the object,
// which terminates and joins the thread, unless the owner is that thread itself, in which
// case the thread is detached. A derived class whose Execute uses its own members calls
// Terminate() and WaitFor() in its destructor: the base destructor runs after they are gone.
class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Asks Execute to end; Execute polls Terminated().
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // Joins the thread (not for FreeOnTerminate threads); gives ReturnValue.
    int WaitFor();
    std::shared_ptr<TThreadEnd> EndSignal() const { return end_; }
    // The system id of the thread; 0 until the thread has begun to run.
    uint32_t ThreadID() const { return threadId_.load(); }

    // The thread's scheduling priority, read back as it was set (tpNormal at first). The
    // system takes it as the thread's nice value relative to the one it began with (tpIdle
    // +19, tpLowest +10, tpLower +5, tpHigher -5, tpHighest -10, tpTimeCritical -19, within
    // -20..19), from its start when set before Start, else at once while it runs. A program
    // without the right to raise priorities keeps a thread at the highest level it may have,
    // and a lowered one where it went; the value set is still what Priority answers. Any
    // thread, while the object exists.
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority priority);

    bool FreeOnTerminate = false;
    // Runs on the thread itself after Execute, before a self-freeing thread frees itself.
    std::function<void(TThread*)> OnTerminate;
    // An exception that escaped Execute.
    std::exception_ptr FatalException;

protected:
    virtual void Execute() = 0;
    int ReturnValue = 0;

private:
    static void run(TThread* self);
    // Applies priority_ to the running thread; under startLock_.
    void applyPriority();

    std::thread thread_;
    // Guards starting, and the priority against the thread's start and end.
    mutable std::mutex startLock_;
    TThreadPriority priority_ = tpNormal;
    bool running_ = false;  // between the thread's start and the end of run()
    int baseNice_ = 0;      // the nice value the thread began with
    std::atomic<bool> terminated_{false};
    std::atomic<uint32_t> threadId_{0};
    std::shared_ptr<TThreadEnd> end_ = std::make_shared<TThreadEnd>();
};

}  // namespace vcl
