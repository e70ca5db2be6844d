// Holds the rollbacks of ended client connections back on a pool's rollback threads, for tests
// of what the pool does meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "dataservice/webdb.h"

namespace servicetest {

// Set on a pool, each rollback waits at BeforeRollback until Open (at most a minute). Its end
// opens the gate, waits for the rollbacks (Clear, the last reader of the hook) and takes the
// hook off again.
class TRollbackGate {
public:
    explicit TRollbackGate(TConnectionPool& pool) : pool_(pool)
    {
        pool_.BeforeRollback = [this] {
            std::unique_lock g(lock_);
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(g, std::chrono::seconds(60), [this] { return open_; });
        };
    }
    ~TRollbackGate()
    {
        Open();
        pool_.Clear();
        pool_.BeforeRollback = nullptr;
    }
    TRollbackGate(const TRollbackGate&) = delete;
    TRollbackGate& operator=(const TRollbackGate&) = delete;

    // Whether a rollback reached the gate (waits up to 30 s for one).
    bool WaitHeld()
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(30), [this] { return held_; });
    }
    // Lets the rollbacks held and those to come go on. Any thread.
    void Open()
    {
        std::lock_guard g(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    TConnectionPool& pool_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

}  // namespace servicetest
