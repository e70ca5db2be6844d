// Holds the rollbacks of ended client connections back on a pool's rollback threads, or the
// resets of members given back, for tests of what the pool and the server do meanwhile.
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

// Set on a pool, each member given back waits at BeforeReset, holding the pool's lock, until
// Open (at most a minute). Its end opens the gate and takes the hook off again.
class TResetGate {
public:
    explicit TResetGate(TConnectionPool& pool) : pool_(pool)
    {
        pool_.Lock();  // the hook is read under the pool's lock
        pool_.BeforeReset = [this] {
            std::unique_lock g(lock_);
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(g, std::chrono::seconds(60), [this] { return open_; });
        };
        pool_.Unlock();
    }
    ~TResetGate()
    {
        Open();
        pool_.Lock();
        pool_.BeforeReset = nullptr;
        pool_.Unlock();
    }
    TResetGate(const TResetGate&) = delete;
    TResetGate& operator=(const TResetGate&) = delete;

    // Whether a reset reached the gate (waits up to 30 s for one).
    bool WaitHeld()
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(30), [this] { return held_; });
    }
    // Lets the resets held and those to come go on. Any thread.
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
