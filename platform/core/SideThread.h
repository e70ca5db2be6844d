// A thread of its own that runs the work posted to it, one piece after another, for callers
// that must not do that work where they stand: a server's select loop, and whoever holds a lock
// others wait for, must make no call that can wait on other threads' memory work (starting a
// thread maps its stack; freeing a large block or giving memory back to the system unmaps it,
// under the process's address-space lock). Posting only queues the work and wakes the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vcl {

class TSideThread {
public:
    // Its thread starts here, on the constructing thread.
    TSideThread();
    // Runs what is still posted, then ends and joins the thread.
    ~TSideThread();
    TSideThread(const TSideThread&) = delete;
    TSideThread& operator=(const TSideThread&) = delete;

    // Any thread, also the side thread itself: work runs soon on the side thread, after what
    // was posted before it. Its exceptions are swallowed. Never waits for the work.
    void Post(std::function<void()> work);

    // The process's side thread for memory given back and other housekeeping that no caller
    // waits for; made on first use and never ended (it runs until the process ends). Touch it
    // where a thread may be started (a server's set-up) before a caller that may not start
    // one posts to it.
    static TSideThread& Housekeeping();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> work_;
    bool ending_ = false;
    std::thread thread_;
};

// Gives the heap's free memory back to the system (malloc_trim) on the housekeeping thread, for
// a caller that may not wait for it: trimming walks every arena under its lock and unmaps under
// the process's address-space lock. Asks made while one waits there are the same one.
void GiveMemoryBack();

}  // namespace vcl
