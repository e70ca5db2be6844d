#include "transport/RequestQueue.h"

#include <time.h>

#include <cstdint>

// ---- TServerRequestQueue ------------------------------------------------------------------

TServerRequestQueue::~TServerRequestQueue() { CloseAll(); }

void TServerRequestQueue::Add(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    TCalls& calls = bySocket_[request->socket];
    request->previousListed = calls.last;
    request->nextListed = nullptr;
    (calls.last ? calls.last->nextListed : calls.first) = request;
    calls.last = request;
    request->listed = true;
}

std::pair<size_t, size_t> TServerRequestQueue::CloseSocket(TCustomTcpSocket* socket,
                                                           const std::function<void(TRemoteRequest&)>& visit)
{
    std::lock_guard guard(lock_);
    auto it = bySocket_.find(socket);
    if (it == bySocket_.end()) return {0, 0};
    size_t calls = 0, bytes = 0;
    for (TRemoteRequest* r = it->second.first; r;) {
        TRemoteRequest* next = r->nextListed;
        r->closed = true;
        r->listed = false;
        r->previousListed = r->nextListed = nullptr;
        bytes += r->bytes;
        ++calls;
        if (visit) visit(*r);
        r = next;
    }
    bySocket_.erase(it);
    return {calls, bytes};
}

void TServerRequestQueue::CloseAll()
{
    std::lock_guard guard(lock_);
    for (auto& [socket, calls] : bySocket_) {
        for (TRemoteRequest* r = calls.first; r;) {
            TRemoteRequest* next = r->nextListed;
            r->closed = true;
            r->listed = false;
            r->previousListed = r->nextListed = nullptr;
            r = next;
        }
    }
    bySocket_.clear();
}

void TServerRequestQueue::Remove(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    if (!request->listed) return;
    request->listed = false;
    if (!request->previousListed || !request->nextListed) {
        // At an end of its connection's list: the list's ends change, or it goes.
        auto it = bySocket_.find(request->socket);
        TCalls& calls = it->second;
        if (calls.first == request) calls.first = request->nextListed;
        if (calls.last == request) calls.last = request->previousListed;
        if (!calls.first) {
            bySocket_.erase(it);
            request->previousListed = request->nextListed = nullptr;
            return;
        }
    }
    if (request->previousListed) request->previousListed->nextListed = request->nextListed;
    if (request->nextListed) request->nextListed->previousListed = request->previousListed;
    request->previousListed = request->nextListed = nullptr;
}

bool TServerRequestQueue::HasCalls(TCustomTcpSocket* socket)
{
    std::lock_guard guard(lock_);
    return bySocket_.count(socket) > 0;
}

// ---- Workers ------------------------------------------------------------------------------

namespace {

// The processor time the calling thread has used: what a call costs, however long a busy
// machine makes it wait for a processor.
std::chrono::nanoseconds threadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A thread's list of workers to wake, kept so that handing out calls allocates nothing.
template <typename T>
std::vector<T*>& scratch()
{
    thread_local std::vector<T*> list;
    list.clear();
    return list;
}

// Set by the procedure (KeepPlace) while its worker runs a call.
thread_local bool keepPlace = false;

}  // namespace

TWorkThread::TWorkThread(TWorkerPool& pool, std::function<void(TRemoteRequest*)> procedure)
    : pool_(pool), procedure_(std::move(procedure))
{
    FreeOnTerminate = true;
}

void TWorkThread::Execute()
{
    TWorkerPool::TWorker& self = pool_.enter();
    TRemoteRequest* request = nullptr;
    TWorkerPool::TRunning running = TWorkerPool::TRunning::Nothing;
    TWorkerPool::TLineKey line = 0;
    uint64_t sameCall = 0;
    uint64_t order = 0;
    bool kept = false;
    bool quick = false;
    // The thread's processor time is a system call, which costs a small call dearly on some
    // machines: it is read outside the pool's lock, at most once in CpuReadingAge before a
    // call (the processor time a thread uses is at most the time that passes, so a reading that
    // recent is short of the call's start by less than that), and after a call only when the
    // call's own time does not already decide.
    using std::chrono::steady_clock;
    std::chrono::nanoseconds cpu = threadTime();
    steady_clock::time_point cpuAt = steady_clock::now();
    while (pool_.next(self, request, running, line, sameCall, order, kept, quick)) {
        // Read before the call, which frees the request.
        line = request->connection;
        sameCall = running == TWorkerPool::TRunning::Immediate ? request->sameCall : 0;
        order = request->order;
        keepPlace = false;
        const bool bounded = running == TWorkerPool::TRunning::Bounded;
        const steady_clock::time_point startedAt = steady_clock::now();
        if (bounded && startedAt - cpuAt > TWorkerPool::CpuReadingAge) {
            cpu = threadTime();
            cpuAt = startedAt;
        }
        const std::chrono::nanoseconds started = cpu;
        procedure_(request);
        kept = keepPlace;
        if (!bounded) continue;
        const steady_clock::time_point endedAt = steady_clock::now();
        const auto took = endedAt - startedAt;
        const std::chrono::nanoseconds quickCall = pool_.quickCall_.load(std::memory_order_relaxed);
        if (took >= TWorkerPool::QuickCallWait || took < quickCall) {
            quick = took < TWorkerPool::QuickCallWait;
        } else {
            cpu = threadTime();
            cpuAt = endedAt;
            // Counted from the reading before the call: at most CpuReadingAge too much, never
            // too little.
            quick = cpu - started < quickCall;
        }
    }
}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Stop()
{
    std::unique_lock guard(mutex_);
    stopping_ = true;
    for (TWorker* w : idle_) w->wake.notify_one();
    for (TWorker* w : deferred_) w->wake.notify_one();
    deferred_.clear();
    ended_.wait(guard, [this] { return threads_ == 0; });
    // Calls still held back in their connections' lines never ran: nobody else frees them.
    for (auto& entry : lines_) {
        TConnectionLine& line = entry.second;
        for (TRemoteRequest* r : line.heldBounded) delete r;
        for (TRemoteRequest* r : line.heldImmediate) delete r;
        for (auto& [order, waiting] : line.turns)
            for (TRemoteRequest* r : waiting) delete r;
    }
    lines_.clear();
    for (TRemoteRequest* r : pending_) delete r;
    for (TRemoteRequest* r : quick_) delete r;
    for (TRemoteRequest* r : closed_) delete r;
    closed_.clear();
    quick_.clear();
    for (TRemoteRequest* r : urgent_) delete r;
    pending_.clear();
    urgent_.clear();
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

int TWorkerPool::Idle() const
{
    std::lock_guard guard(mutex_);
    return static_cast<int>(idle_.size());
}

void TWorkerPool::SetShare(int share)
{
    std::lock_guard guard(mutex_);
    share_ = share;
}

std::chrono::milliseconds TWorkerPool::QuickCall() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(quickCall_.load());
}

void TWorkerPool::SetQuickCall(std::chrono::milliseconds quick)
{
    quickCall_.store(quick);
}

void TWorkerPool::Forget(uint64_t connection)
{
    std::lock_guard guard(mutex_);
    auto own = lines_.find(connection);
    if (own == lines_.end()) return;
    own->second.open = false;
    own->second.quick = false;
    if (own->second.empty()) lines_.erase(own);
}

void TWorkerPool::Closed(uint64_t connection)
{
    std::lock_guard guard(mutex_);
    auto own = lines_.find(connection);
    if (own == lines_.end()) return;
    own->second.closed = true;
    // Its calls already in line move behind the open connections', in their order.
    for (std::deque<TRemoteRequest*>* common : {&pending_, &quick_}) {
        for (auto it = common->begin(); it != common->end();) {
            if ((*it)->connection != connection) {
                ++it;
                continue;
            }
            closed_.push_back(*it);
            it = common->erase(it);
        }
    }
}

void TWorkerPool::line(TRemoteRequest* request, const TConnectionLine& own)
{
    (own.closed ? closed_ : own.quick ? quick_ : pending_).push_back(request);
}

void TWorkerPool::SetBound(int bound)
{
    std::unique_lock guard(mutex_);
    bound_ = bound;
    startFor(guard);
}

TWorkerPool::TWorker& TWorkerPool::enter()
{
    std::lock_guard guard(mutex_);
    if (free_.empty()) return places_.emplace_back();
    TWorker* place = free_.back();
    free_.pop_back();
    return *place;
}

void TWorkerPool::KeepPlace() { keepPlace = true; }

bool TWorkerPool::take(TRemoteRequest*& request, TRunning& running)
{
    if (!urgent_.empty() && (bound_ <= 0 || runningImmediate_ < bound_)) {
        request = urgent_.front();
        urgent_.pop_front();
        ++runningImmediate_;
        running = TRunning::Immediate;
        return true;
    }
    // Quick calls first, also on the places kept for them past the bound; but the common line
    // gets every QuickRun-th place within the bound while both wait.
    const bool placeFree = bound_ <= 0 || runningBounded_ < bound_;
    const bool quickPlaceFree = bound_ <= 0 || runningBounded_ < bound_ + quickReserve();
    const bool quick =
        !quick_.empty() && quickPlaceFree && (!placeFree || pending_.empty() || quickRun_ < QuickRun - 1);
    const bool open = quick || (!pending_.empty() && placeFree);
    const bool closedPlaceFree = placeFree && (bound_ <= 0 || runningClosed_ < closedPlaces());
    if (!closed_.empty() && closedPlaceFree && (!open || closedRun_ >= ClosedRun - 1)) {
        // A closed connection's call: nobody waits for it, so it goes after the open ones.
        closedRun_ = 0;
        request = closed_.front();
        closed_.pop_front();
        ++runningBounded_;
        ++runningClosed_;
        running = TRunning::Closed;
        if (auto own = lines_.find(request->connection); own != lines_.end()) ++own->second.started;
        return true;
    }
    if (!open) return false;
    if (placeFree) closedRun_ = closed_.empty() || !closedPlaceFree ? 0 : closedRun_ + 1;
    std::deque<TRemoteRequest*>& from = quick ? quick_ : pending_;
    if (placeFree) quickRun_ = quick && !pending_.empty() ? quickRun_ + 1 : 0;
    const auto at = quick ? from.begin() : fairest(from);
    request = *at;
    from.erase(at);
    ++runningBounded_;
    running = TRunning::Bounded;
    if (auto own = lines_.find(request->connection); own != lines_.end()) ++own->second.started;
    return true;
}

std::deque<TRemoteRequest*>::iterator TWorkerPool::fairest(std::deque<TRemoteRequest*>& in)
{
    // Most often the first call's connection runs nothing: found at once. A flood's long line
    // is looked at only so far.
    constexpr size_t LookAhead = 1024;
    auto best = in.begin();
    if (in.size() == 1) return best;  // the common case of a server that keeps up
    int fewest = INT32_MAX;
    size_t looked = 0;
    for (auto it = in.begin(); it != in.end() && looked < LookAhead; ++it, ++looked) {
        auto own = lines_.find((*it)->connection);
        const int started = own != lines_.end() ? own->second.started : 0;
        if (started < fewest) {
            fewest = started;
            best = it;
            if (started == 0) break;
        }
    }
    return best;
}

size_t TWorkerPool::handOut(std::vector<TWorker*>& woken)
{
    TRemoteRequest* request = nullptr;
    TRunning running = TRunning::Nothing;
    while (!idle_.empty() && take(request, running)) {
        TWorker* worker = idle_.back();
        idle_.pop_back();
        worker->handed = request;
        worker->running = running;
        woken.push_back(worker);
    }
    // Threads already starting take calls too.
    const size_t ready = runnable();
    const size_t toStart = ready > static_cast<size_t>(starting_) ? ready - static_cast<size_t>(starting_) : 0;
    threads_ += static_cast<int>(toStart);
    starting_ += static_cast<int>(toStart);
    return toStart;
}

void TWorkerPool::startFor(std::unique_lock<std::mutex>& guard)
{
    std::vector<TWorker*>& woken = scratch<TWorker>();
    const size_t toStart = handOut(woken);
    guard.unlock();
    for (TWorker* w : woken) w->wake.notify_one();
    // Calls left without a thread stay in line; the next call that ends or arrives takes them on.
    startThreads(toStart);
}

std::exception_ptr TWorkerPool::startThreads(size_t count)
{
    for (size_t started = 0; started < count; ++started) {
        try {
            auto thread = std::make_unique<TWorkThread>(*this, procedure_);
            thread->Start();
            thread.release();  // it frees itself
        } catch (...) {
            std::lock_guard guard(mutex_);
            threads_ -= static_cast<int>(count - started);
            starting_ -= static_cast<int>(count - started);
            ended_.notify_all();
            return std::current_exception();
        }
    }
    return nullptr;
}

void TWorkerPool::Hold(uint64_t connection, bool hold)
{
    std::unique_lock guard(mutex_);
    if (hold) {
        if (!holding_.insert(connection).second) return;
        // Its calls already in the common line go back to the front of its own, in order.
        auto own = lines_.find(connection);
        if (own == lines_.end()) return;
        TConnectionLine& line = own->second;
        std::deque<TRemoteRequest*> back;
        // Its calls may be in either line (each chose by the connection's last call then).
        for (std::deque<TRemoteRequest*>* common : {&pending_, &quick_, &closed_}) {
            for (auto it = common->begin(); it != common->end();) {
                if ((*it)->connection != connection) {
                    ++it;
                    continue;
                }
                back.push_back(*it);
                it = common->erase(it);
                --line.bounded;
            }
        }
        line.heldBounded.insert(line.heldBounded.begin(), back.begin(), back.end());
        return;
    }
    if (holding_.erase(connection) == 0) return;
    auto own = lines_.find(connection);
    if (own == lines_.end()) return;
    TConnectionLine& line = own->second;
    while (!line.heldBounded.empty() && (share() <= 0 || line.bounded < share())) {
        this->line(line.heldBounded.front(), line);
        line.heldBounded.pop_front();
        ++line.bounded;
    }
    startFor(guard);
}

size_t TWorkerPool::runnable() const
{
    if (bound_ <= 0) return urgent_.size() + pending_.size() + quick_.size() + closed_.size();
    const size_t immediate = std::min(urgent_.size(), static_cast<size_t>(std::max(0, bound_ - runningImmediate_)));
    const size_t free = static_cast<size_t>(std::max(0, bound_ - runningBounded_));
    const size_t quickFree = static_cast<size_t>(std::max(0, bound_ + quickReserve() - runningBounded_));
    const size_t quick = std::min(quick_.size(), quickFree);
    const size_t closed =
        std::min(closed_.size(), static_cast<size_t>(std::max(0, closedPlaces() - runningClosed_)));
    return immediate + quick + std::min(pending_.size() + closed, free - std::min(free, quick));
}

void TWorkerPool::Run(TRemoteRequest* request, bool immediate, bool wakeLater)
{
    std::unique_lock guard(mutex_);
    request->immediate = immediate;
    const TLineKey key = request->connection;
    TConnectionLine& own = lines_[key];
    // Listed from its first call until Forget (a line found closed has been forgotten).
    if (!own.closed) own.open = true;
    if (request->order != 0) {
        auto [turn, first] = own.turns.try_emplace(request->order);
        if (!first) {
            // Its key's calls before it have not all ended: it waits for its turn.
            turn->second.push_back(request);
            return;
        }
    }
    if (!admit(request, own)) return;
    std::vector<TWorker*>& woken = scratch<TWorker>();
    const size_t toStart = handOut(woken);
    if (wakeLater) {
        deferred_.insert(deferred_.end(), woken.begin(), woken.end());
        woken.clear();
    } else {
        woken.insert(woken.end(), deferred_.begin(), deferred_.end());
        deferred_.clear();
    }
    guard.unlock();
    // Woken after the lock is let go, so that the worker does not wake only to wait for it.
    for (TWorker* w : woken) w->wake.notify_one();
    const std::exception_ptr failed = startThreads(toStart);
    if (!failed) return;
    guard.lock();
    auto listed = [request](const std::deque<TRemoteRequest*>& in) {
        return std::find(in.begin(), in.end(), request) != in.end();
    };
    std::deque<TRemoteRequest*>& in = immediate         ? urgent_
                                      : listed(quick_)  ? quick_
                                      : listed(closed_) ? closed_
                                                        : pending_;
    auto at = std::find(in.begin(), in.end(), request);
    if (at == in.end()) return;  // a worker that ended its call took it meanwhile
    in.erase(at);
    TConnectionLine& again = lines_[key];
    --(immediate ? again.immediate : again.bounded);
    if (immediate) again.bodies.erase(again.bodies.find(request->sameCall));
    // The next call of its key waits in line in its place, for a thread as the others do.
    if (request->order != 0) passTurn(again, request->order);
    if (again.empty() && !again.open) lines_.erase(key);
    std::rethrow_exception(failed);
}

void TWorkerPool::WakeDeferred()
{
    std::vector<TWorker*>& woken = scratch<TWorker>();
    {
        std::lock_guard guard(mutex_);
        if (deferred_.empty()) return;
        woken.swap(deferred_);
    }
    for (TWorker* w : woken) w->wake.notify_one();
}

bool TWorkerPool::admit(TRemoteRequest* request, TConnectionLine& own)
{
    const bool immediate = request->immediate;
    if (immediate ? (share() > 0 && own.immediate >= share()) || own.bodies.count(request->sameCall) > 0
                  : (share() > 0 && own.bounded >= share()) || holding_.count(request->connection) > 0) {
        // Waits in its connection's line, without a thread, until that connection's calls
        // ahead of it end.
        (immediate ? own.heldImmediate : own.heldBounded).push_back(request);
        return false;
    }
    ++(immediate ? own.immediate : own.bounded);
    if (immediate) {
        own.bodies.insert(request->sameCall);
        urgent_.push_back(request);
    } else {
        line(request, own);
    }
    return true;
}

void TWorkerPool::passTurn(TConnectionLine& line, uint64_t order)
{
    auto turn = line.turns.find(order);
    if (turn == line.turns.end()) return;
    if (turn->second.empty()) {
        line.turns.erase(turn);
        return;
    }
    TRemoteRequest* next = turn->second.front();
    turn->second.pop_front();
    admit(next, line);
}

void TWorkerPool::leaveLine(TLineKey key, bool place, uint64_t sameCall, uint64_t order)
{
    auto own = lines_.find(key);
    if (own != lines_.end()) leaveLine(key, own->second, place, sameCall, order);
}

void TWorkerPool::leaveLine(TLineKey key, TConnectionLine& line, bool place, uint64_t sameCall, uint64_t order)
{
    if (place && sameCall == 0) {
        // The connection's next held bounded call takes the place this one leaves (at the end
        // of the common line).
        const bool mayGo = (share() <= 0 || line.bounded <= share()) && holding_.count(key) == 0;
        if (!line.heldBounded.empty() && mayGo) {
            this->line(line.heldBounded.front(), line);
            line.heldBounded.pop_front();
        } else {
            --line.bounded;
        }
    } else if (place) {
        --line.immediate;
        line.bodies.erase(line.bodies.find(sameCall));
        // Its first held immediate calls whose bodies do not run go on, as places allow; a look
        // a little way down the line is enough, so a long line of one body costs no more.
        constexpr size_t LookAhead = 32;
        size_t looked = 0;
        for (auto it = line.heldImmediate.begin();
             it != line.heldImmediate.end() && looked < LookAhead && (share() <= 0 || line.immediate < share()); ++looked) {
            if (line.bodies.count((*it)->sameCall) > 0) {
                ++it;
                continue;
            }
            ++line.immediate;
            line.bodies.insert((*it)->sameCall);
            urgent_.push_back(*it);
            it = line.heldImmediate.erase(it);
        }
    }
    // The next call of its key goes on, after those that took the place given up.
    if (order != 0) passTurn(line, order);
    if (line.empty() && !line.open) lines_.erase(key);
}

void TWorkerPool::EndKept(uint64_t connection, uint64_t sameCall, uint64_t order)
{
    std::unique_lock guard(mutex_);
    leaveLine(connection, sameCall != 0, sameCall, order);
    if (runnable() > 0)
        startFor(guard);
}

bool TWorkerPool::next(TWorker& self, TRemoteRequest*& request, TRunning& running, TLineKey connection,
                       uint64_t sameCall, uint64_t order, bool kept, bool quick)
{
    std::unique_lock guard(mutex_);
    if (running == TRunning::Nothing) --starting_;
    if (running == TRunning::Closed) --runningClosed_;
    if (running != TRunning::Nothing) {
        // One look-up of the connection's line for all that the ended call gives back.
        auto own = lines_.find(connection);
        TConnectionLine* line = own != lines_.end() ? &own->second : nullptr;
        if (running == TRunning::Bounded || running == TRunning::Closed) {
            --runningBounded_;
            if (line && line->started > 0) --line->started;
            // Noted only while the connection is open.
            if (line && line->open) line->quick = quick;
        }
        if (running == TRunning::Immediate) --runningImmediate_;
        // A call that keeps its place (an immediate one's) or its key's turn leaves them with
        // EndKept.
        if (line) leaveLine(connection, *line, !(kept && running == TRunning::Immediate), sameCall, kept ? 0 : order);
    }
    running = TRunning::Nothing;
    if (take(request, running)) {
        // What else the ended call let go goes to the idle workers.
        if (runnable() > 0) startFor(guard);
        return true;
    }
    // Idle: the worker idle last is the first handed a call.
    idle_.push_back(&self);
    self.wake.wait_for(guard, std::chrono::seconds(IdleSeconds), [&] { return self.handed != nullptr || stopping_; });
    if (self.handed) {
        request = self.handed;
        running = self.running;
        self.handed = nullptr;
        return true;
    }
    idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
    free_.push_back(&self);
    // Ending: notified under the lock, the pool may be destroyed as soon as the count is 0.
    --threads_;
    ended_.notify_all();
    return false;
}
