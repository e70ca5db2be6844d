// Holds the rollbacks of ended client connections back on a pool's rollback threads, or the
// resets of members given back, for tests of what the pool and the server do meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "dataservice/webdb.h"

namespace servicetest {

// What a pool's hook waits at: Pass holds its caller until Open (at most a minute).
class TGate {
public:
    TGate() = default;
    TGate(const TGate&) = delete;
    TGate& operator=(const TGate&) = delete;

    // Whether a caller reached the gate (waits up to 30 s for one).
    bool WaitHeld()
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(30), [this] { return held_; });
    }
    // Lets the callers held and those to come go on. Any thread.
    void Open()
    {
        std::lock_guard g(lock_);
        open_ = true;
        changed_.notify_all();
    }

protected:
    void Pass()
    {
        std::unique_lock g(lock_);
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(g, std::chrono::seconds(60), [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// Set on a pool, each rollback waits at BeforeRollback until Open. Its end opens the gate, waits
// for the rollbacks (Clear, the last reader of the hook) and takes the hook off again.
class TRollbackGate : public TGate {
public:
    explicit TRollbackGate(TConnectionPool& pool) : pool_(pool) { pool_.BeforeRollback = [this] { Pass(); }; }
    ~TRollbackGate()
    {
        Open();
        pool_.Clear();
        pool_.BeforeRollback = nullptr;
    }

private:
    TConnectionPool& pool_;
};

// Set on a pool, each member given back waits at BeforeReset, holding the pool's lock, until
// Open. Its end opens the gate and takes the hook off again.
class TResetGate : public TGate {
public:
    explicit TResetGate(TConnectionPool& pool) : pool_(pool)
    {
        pool_.Lock();  // the hook is read under the pool's lock
        pool_.BeforeReset = [this] { Pass(); };
        pool_.Unlock();
    }
    ~TResetGate()
    {
        Open();
        pool_.Lock();
        pool_.BeforeReset = nullptr;
        pool_.Unlock();
    }

private:
    TConnectionPool& pool_;
};

}  // namespace servicetest
