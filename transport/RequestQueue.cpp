#include "transport/RequestQueue.h"

// ---- TServerRequestQueue ------------------------------------------------------------------

TServerRequestQueue::~TServerRequestQueue() { CloseAll(); }

void TServerRequestQueue::Add(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    items_.push_back(request);
}

void TServerRequestQueue::CloseSocket(TCustomTcpSocket* socket)
{
    std::lock_guard guard(lock_);
    auto keep = std::partition(items_.begin(), items_.end(), [socket](TRemoteRequest* r) { return r->socket != socket; });
    for (auto it = keep; it != items_.end(); ++it) (*it)->closed = true;
    items_.erase(keep, items_.end());
}

void TServerRequestQueue::CloseAll()
{
    std::lock_guard guard(lock_);
    for (TRemoteRequest* r : items_) r->closed = true;
    items_.clear();
}

void TServerRequestQueue::Remove(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    auto it = std::find(items_.begin(), items_.end(), request);
    if (it != items_.end()) items_.erase(it);
}

// ---- Workers ------------------------------------------------------------------------------

TWorkThread::TWorkThread(TWorkerPool& pool, std::function<void(TRemoteRequest*)> procedure)
    : pool_(pool), procedure_(std::move(procedure))
{
    FreeOnTerminate = true;
}

void TWorkThread::Execute()
{
    TRemoteRequest* request = nullptr;
    TWorkerPool::TRunning running = TWorkerPool::TRunning::Nothing;
    TWorkerPool::TLineKey line{0, 0};
    while (pool_.next(request, running, line)) {
        // Read before the call, which frees the request.
        line = {request->connection, running == TWorkerPool::TRunning::Immediate ? request->sameCall : 0};
        procedure_(request);
    }
}

TWorkerPool::~TWorkerPool()
{
    std::unique_lock guard(mutex_);
    stopping_ = true;
    wake_.notify_all();
    ended_.wait(guard, [this] { return threads_ == 0; });
    // Calls still held back in their connections' lines never ran: nobody else frees them.
    for (auto& entry : lines_) {
        TConnectionLine& line = entry.second;
        for (TRemoteRequest* r : line.heldBounded) delete r;
        for (TRemoteRequest* r : line.heldImmediate) delete r;
    }
    for (TRemoteRequest* r : pending_) delete r;
    for (TRemoteRequest* r : urgent_) delete r;
}

int TWorkerPool::Bound() const
{
    std::lock_guard guard(mutex_);
    return bound_;
}

int TWorkerPool::Share() const
{
    std::lock_guard guard(mutex_);
    return share();
}

void TWorkerPool::SetShare(int share)
{
    std::lock_guard guard(mutex_);
    share_ = share;
}

void TWorkerPool::SetBound(int bound)
{
    std::unique_lock guard(mutex_);
    const size_t before = runnable();
    bound_ = bound;
    startFor(guard, before);
}

void TWorkerPool::startFor(std::unique_lock<std::mutex>& guard, size_t before)
{
    const size_t now = runnable();
    // Calls let go need workers: idle ones first, new ones for the rest.
    size_t toStart = 0;
    if (now > before) {
        wake_.notify_all();
        if (now > static_cast<size_t>(idle_)) toStart = now - static_cast<size_t>(idle_);
    }
    threads_ += static_cast<int>(toStart);
    guard.unlock();
    for (; toStart > 0; --toStart) {
        try {
            (new TWorkThread(*this, procedure_))->Start();
        } catch (...) {
            // The calls stay in line; the next call that ends or arrives takes them on.
            guard.lock();
            threads_ -= static_cast<int>(toStart);
            ended_.notify_all();
            guard.unlock();
            return;
        }
    }
}

void TWorkerPool::Hold(uint64_t connection, bool hold)
{
    std::unique_lock guard(mutex_);
    if (hold) {
        holding_.insert(connection);
        return;
    }
    if (holding_.erase(connection) == 0) return;
    auto own = lines_.find(TLineKey{connection, 0});
    if (own == lines_.end()) return;
    const size_t before = runnable();
    TConnectionLine& line = own->second;
    while (!line.heldBounded.empty() && (share() <= 0 || line.bounded < share())) {
        pending_.push_back(line.heldBounded.front());
        line.heldBounded.pop_front();
        ++line.bounded;
    }
    startFor(guard, before);
}

size_t TWorkerPool::runnable() const
{
    size_t bounded = pending_.size();
    if (bound_ > 0) bounded = std::min(bounded, static_cast<size_t>(std::max(0, bound_ - runningBounded_)));
    return urgent_.size() + bounded;
}

void TWorkerPool::Run(TRemoteRequest* request, bool immediate)
{
    std::unique_lock guard(mutex_);
    TConnectionLine& own = lines_[TLineKey{request->connection, immediate ? request->sameCall : 0}];
    if (immediate ? own.immediate > 0
                  : (share() > 0 && own.bounded >= share()) || holding_.count(request->connection) > 0) {
        // Waits in its connection's line, without a thread, until that connection's calls
        // ahead of it end.
        (immediate ? own.heldImmediate : own.heldBounded).push_back(request);
        return;
    }
    ++(immediate ? own.immediate : own.bounded);
    std::deque<TRemoteRequest*>& line = immediate ? urgent_ : pending_;
    line.push_back(request);
    const size_t ready = runnable();
    if (static_cast<size_t>(idle_) >= ready) {
        // An idle worker takes it; a bounded call beyond the bound waits for a running one
        // to end, whose worker then takes it. Woken after the lock is let go, so that it
        // does not wake only to wait for the lock.
        guard.unlock();
        if (ready > 0) wake_.notify_one();
        return;
    }
    ++threads_;
    guard.unlock();
    try {
        (new TWorkThread(*this, procedure_))->Start();
    } catch (...) {
        guard.lock();
        --threads_;
        line.erase(std::find(line.begin(), line.end(), request));
        const TLineKey key{request->connection, immediate ? request->sameCall : 0};
        TConnectionLine& again = lines_[key];
        --(immediate ? again.immediate : again.bounded);
        if (again.bounded == 0 && again.immediate == 0 && again.heldBounded.empty() && again.heldImmediate.empty())
            lines_.erase(key);
        ended_.notify_all();
        throw;
    }
}

bool TWorkerPool::next(TRemoteRequest*& request, TRunning& running, TLineKey connection)
{
    std::unique_lock guard(mutex_);
    if (running == TRunning::Bounded) --runningBounded_;
    if (running != TRunning::Nothing) {
        // The connection's next held call of the same kind takes the place this one leaves
        // (at the end of the common line).
        auto own = lines_.find(connection);
        if (own != lines_.end()) {
            TConnectionLine& line = own->second;
            const bool immediate = running == TRunning::Immediate;
            std::deque<TRemoteRequest*>& held = immediate ? line.heldImmediate : line.heldBounded;
            int& count = immediate ? line.immediate : line.bounded;
            const bool mayGo = immediate || ((share() <= 0 || count <= share()) && holding_.count(connection.first) == 0);
            if (!held.empty() && mayGo) {
                (immediate ? urgent_ : pending_).push_back(held.front());
                held.pop_front();
            } else {
                --count;
            }
            if (line.bounded == 0 && line.immediate == 0 && line.heldBounded.empty() && line.heldImmediate.empty())
                lines_.erase(own);
        }
    }
    running = TRunning::Nothing;
    ++idle_;
    const bool woken = wake_.wait_for(guard, std::chrono::seconds(IdleSeconds),
                                      [this] { return runnable() > 0 || stopping_; });
    --idle_;
    if (woken && !urgent_.empty()) {
        request = urgent_.front();
        urgent_.pop_front();
        running = TRunning::Immediate;
        return true;
    }
    if (woken && runnable() > 0) {
        request = pending_.front();
        pending_.pop_front();
        ++runningBounded_;
        running = TRunning::Bounded;
        return true;
    }
    // Ending: notified under the lock, the pool may be destroyed as soon as the count is 0.
    --threads_;
    ended_.notify_all();
    return false;
}

