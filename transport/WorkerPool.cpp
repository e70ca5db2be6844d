#include "transport/WorkerPool.h"

#include <chrono>
#include <memory>

namespace {

// A thread's list of workers to wake, reused so that handing out calls allocates nothing.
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
    TConnectionRecord* connection = nullptr;
    uint64_t sameCall = 0;
    uint64_t order = 0;
    bool kept = false;
    while (pool_.next(self, request, running, connection, sameCall, order, kept)) {
        // Read before the call, which frees the request; its line holds the record meanwhile.
        connection = request->record.get();
        sameCall = running == TWorkerPool::TRunning::Immediate ? request->sameCall : 0;
        order = request->order;
        keepPlace = false;
        procedure_(request);
        kept = keepPlace;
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
    // Calls still waiting in their connections' lines never ran: nobody else frees them. The
    // lines are given up, as new, for a pool that may take their connections on later; the
    // records they held go once the lock is let go (this may be their last holder).
    std::vector<std::shared_ptr<TConnectionRecord>> held;
    for (TRemoteRequest* r : urgent_) delete r;
    urgent_.clear();
    while (TConnectionLine* line = firstInUse_) {
        unlist(*line);
        for (TRemoteRequest* r : line->waiting) delete r;
        for (TRemoteRequest* r : line->waitingImmediate) delete r;
        for (auto& [order, waiting] : line->sequences)
            for (TRemoteRequest* r : waiting) delete r;
        line->waiting.clear();
        line->waitingImmediate.clear();
        line->sequences.clear();
        line->bodies.clear();
        line->started = line->immediate = 0;
        line->open = false;
        held.push_back(dropIfDone(*line));
    }
    peers_.clear();
    guard.unlock();
    held.clear();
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

int TWorkerPool::Reserve() const
{
    std::lock_guard guard(mutex_);
    return reserve();
}

int TWorkerPool::Idle() const
{
    std::lock_guard guard(mutex_);
    return static_cast<int>(idle_.size());
}

void TWorkerPool::SetShare(int share)
{
    std::unique_lock guard(mutex_);
    share_ = share;
    // What each connection may start changes with its share.
    for (TConnectionLine* line = firstInUse_; line; line = line->nextInUse) relist(*line);
    startFor(guard);
}

void TWorkerPool::SetBound(int bound)
{
    std::unique_lock guard(mutex_);
    bound_ = bound;
    for (TConnectionLine* line = firstInUse_; line; line = line->nextInUse) relist(*line);
    startFor(guard);
}

TConnectionLine& TWorkerPool::lineOf(TRemoteRequest& request)
{
    TConnectionLine& line = request.record->line;
    if (line.inUse) return line;
    line.inUse = request.record;
    line.previousInUse = nullptr;
    line.nextInUse = firstInUse_;
    if (firstInUse_) firstInUse_->previousInUse = &line;
    firstInUse_ = &line;
    TPeer& address = peers_[request.record->peer];
    ++address.lines;
    line.peer = &address;
    return line;
}

std::shared_ptr<TConnectionRecord> TWorkerPool::dropIfDone(TConnectionLine& line)
{
    if (!line.inUse || !line.empty() || line.open) return nullptr;
    // Nothing waits in it, so it is in no round.
    (line.previousInUse ? line.previousInUse->nextInUse : firstInUse_) = line.nextInUse;
    if (line.nextInUse) line.nextInUse->previousInUse = line.previousInUse;
    line.previousInUse = line.nextInUse = nullptr;
    TPeer* peer = line.peer;
    line.peer = nullptr;
    // A later call of the connection (none comes after its end) takes the line as new.
    line.closed = false;
    std::shared_ptr<TConnectionRecord> record = std::move(line.inUse);
    if (--peer->lines == 0) peers_.erase(record->peer);
    return record;
}

void TWorkerPool::Forget(TConnectionRecord& connection)
{
    std::shared_ptr<TConnectionRecord> given;
    std::lock_guard guard(mutex_);
    TConnectionLine& line = connection.line;
    if (!line.inUse) return;
    line.open = false;
    given = dropIfDone(line);
}

void TWorkerPool::Closed(TConnectionRecord& connection)
{
    std::lock_guard guard(mutex_);
    TConnectionLine& line = connection.line;
    if (!line.inUse || line.closed) return;
    line.closed = true;
    // Its waiting calls go round the closed round from now on, which open ones' calls
    // go ahead of: nothing more may start for it.
    relist(line);
}

void TWorkerPool::unlist(TConnectionLine& line)
{
    if (line.round == NoRound) return;
    rounds_[line.round].turns.Remove(line);
    leftRound(line);
}

void TWorkerPool::leftRound(TConnectionLine& line)
{
    rounds_[line.round].startable -= line.counted;
    line.counted = 0;
    line.round = NoRound;
    // Its address may have no connection left to take a turn in the open round.
    refresh(*line.peer);
}

void TWorkerPool::refresh(TPeer& peer)
{
    const bool fresh = peer.running == 0 && peer.turns[OpenRound].Listed();
    if (fresh == peer.fresh) return;
    peer.fresh = fresh;
    if (fresh) {
        peer.previousFresh = lastFresh_;
        (lastFresh_ ? lastFresh_->nextFresh : firstFresh_) = &peer;
        lastFresh_ = &peer;
        ++fresh_;
        return;
    }
    (peer.previousFresh ? peer.previousFresh->nextFresh : firstFresh_) = peer.nextFresh;
    (peer.nextFresh ? peer.nextFresh->previousFresh : lastFresh_) = peer.previousFresh;
    peer.previousFresh = peer.nextFresh = nullptr;
    --fresh_;
}

void TWorkerPool::relist(TConnectionLine& line)
{
    const int places = share();
    const bool may = !line.waiting.empty() && !line.held && (places <= 0 || line.started < places);
    const TRoundKind kind = !may ? NoRound : line.closed ? ClosedRound : OpenRound;
    if (line.round != kind) {
        unlist(line);
        if (kind == NoRound) return;
        // At the end of its address's turns, and the address at the end of the round when it
        // had no turn in it.
        rounds_[kind].turns.Add(line, line.peer->turns[kind]);
        line.round = kind;
        refresh(*line.peer);
    }
    if (kind == NoRound) return;
    // What it may start now: its waiting calls, as far as its share lets them run.
    const size_t startable =
        places <= 0 ? line.waiting.size()
                    : std::min(line.waiting.size(), static_cast<size_t>(places - line.started));
    TRound& round = rounds_[kind];
    round.startable = round.startable - line.counted + startable;
    line.counted = startable;
}

TConnectionLine& TWorkerPool::turnOf(TRound& round, TRoundGroup<TConnectionLine>& turns)
{
    TConnectionLine& line = round.turns.Take(turns);
    leftRound(line);
    return line;
}

TWorkerPool::TWorker& TWorkerPool::enter()
{
    std::lock_guard guard(mutex_);
    if (freeSlots_.empty()) return slots_.emplace_back();
    TWorker* place = freeSlots_.back();
    freeSlots_.pop_back();
    return *place;
}

void TWorkerPool::KeepPlace() { keepPlace = true; }

TWorkerPool::TFreePlaces TWorkerPool::freePlaces() const
{
    constexpr size_t Unbounded = SIZE_MAX;
    if (bound_ <= 0) return {Unbounded, Unbounded, Unbounded, 0};
    const auto left = [](int places) { return static_cast<size_t>(std::max(0, places)); };
    TFreePlaces free;
    free.immediate = left(bound_ - runningImmediate_);
    free.bounded = left(bound_ - runningBounded_);
    free.closed = left(closedPlaces() - runningClosed_);
    free.reserve = left(bound_ + reserve() - std::max(runningBounded_, bound_));
    return free;
}

TWorkerPool::TSource TWorkerPool::nextSource(const TFreePlaces& free) const
{
    if (!urgent_.empty() && free.immediate > 0) return TSource::Immediate;
    if (free.bounded == 0) {
        // Every place is taken: only a fresh address may take one of the reserve, in its turn.
        return firstFresh_ != nullptr && free.reserve > 0 ? TSource::Reserve : TSource::None;
    }
    const bool open = !rounds_[OpenRound].turns.Empty();
    const bool closed = !rounds_[ClosedRound].turns.Empty() && free.closed > 0;
    // A closed connection's call: nobody waits for it, so it goes after the open ones.
    if (closed && (!open || closedRun_ >= ClosedRun - 1)) return TSource::Closed;
    return open ? TSource::Open : TSource::None;
}

bool TWorkerPool::take(TRemoteRequest*& request, TRunning& running)
{
    const TFreePlaces free = freePlaces();
    switch (nextSource(free)) {
    case TSource::None:
        return false;
    case TSource::Immediate:
        request = urgent_.front();
        urgent_.pop_front();
        ++runningImmediate_;
        running = TRunning::Immediate;
        return true;
    case TSource::Reserve:
        running = TRunning::Bounded;
        startFrom(turnOf(rounds_[OpenRound], firstFresh_->turns[OpenRound]), request);
        return true;
    case TSource::Closed:
        closedRun_ = 0;
        ++runningClosed_;
        running = TRunning::Closed;
        startFrom(nextTurn(rounds_[ClosedRound]), request);
        return true;
    case TSource::Open:
        // Counts the open calls that went ahead while closed ones could have started.
        closedRun_ = !rounds_[ClosedRound].turns.Empty() && free.closed > 0 ? closedRun_ + 1 : 0;
        running = TRunning::Bounded;
        startFrom(nextTurn(rounds_[OpenRound]), request);
        return true;
    }
    return false;
}

void TWorkerPool::startFrom(TConnectionLine& line, TRemoteRequest*& request)
{
    request = line.waiting.front();
    line.waiting.pop_front();
    ++line.started;
    ++runningBounded_;
    ++line.peer->running;
    relist(line);
    refresh(*line.peer);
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

void TWorkerPool::Hold(TConnectionRecord& connection, bool hold)
{
    std::unique_lock guard(mutex_);
    TConnectionLine& line = connection.line;
    if (line.held == hold) return;
    line.held = hold;
    if (!line.inUse) return;
    relist(line);
    if (!hold) startFor(guard);
}

size_t TWorkerPool::runnable() const
{
    // Each kind of place counted as nextSource takes from it: the immediate calls, the open and
    // closed rounds within the bound (the closed within their part), and one call a fresh
    // address past it.
    const TFreePlaces free = freePlaces();
    const size_t open = rounds_[OpenRound].startable;
    const size_t closed = rounds_[ClosedRound].startable;
    return std::min(urgent_.size(), free.immediate) + std::min(open + std::min(closed, free.closed), free.bounded) +
           std::min(fresh_, free.reserve);
}

void TWorkerPool::Run(TRemoteRequest* request, bool immediate, bool wakeLater)
{
    // Kept to find its line again should no thread start, whoever has taken the call by then.
    std::shared_ptr<TConnectionRecord> connection = request->record;
    std::unique_lock guard(mutex_);
    request->immediate = immediate;
    TConnectionLine& own = lineOf(*request);
    // Listed from its first call until Forget (a line found closed has been forgotten).
    if (!own.closed) own.open = true;
    if (request->order != 0) {
        auto [sequence, first] = own.sequences.try_emplace(request->order);
        if (!first) {
            // Its key's calls before it have not all ended: it waits in the key's sequence.
            sequence->second.push_back(request);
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
    TConnectionLine& line = connection->line;
    if (!line.inUse) return;
    // Still where it was put, unless a worker that ended its call took it meanwhile; looked for
    // from the end, where it was put.
    std::deque<TRemoteRequest*>& in = immediate ? urgent_ : line.waiting;
    auto at = std::find(in.rbegin(), in.rend(), request);
    if (at == in.rend()) return;
    in.erase(std::next(at).base());
    if (immediate) {
        --line.immediate;
        line.bodies.erase(line.bodies.find(request->sameCall));
    } else {
        relist(line);
    }
    // The next call of its key waits in line in its place, for a thread as the others do.
    if (request->order != 0) nextInSequence(line, request->order);
    std::shared_ptr<TConnectionRecord> given = dropIfDone(line);
    guard.unlock();
    given.reset();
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
    if (!request->immediate) {
        // It waits for its connection's turn.
        own.waiting.push_back(request);
        relist(own);
        return own.round != NoRound;
    }
    if ((share() > 0 && own.immediate >= share()) || own.bodies.count(request->sameCall) > 0) {
        // Waits in its connection's line, without a thread, until that connection's calls
        // ahead of it end.
        own.waitingImmediate.push_back(request);
        return false;
    }
    ++own.immediate;
    own.bodies.insert(request->sameCall);
    urgent_.push_back(request);
    return true;
}

void TWorkerPool::nextInSequence(TConnectionLine& line, uint64_t order)
{
    auto sequence = line.sequences.find(order);
    if (sequence == line.sequences.end()) return;
    if (sequence->second.empty()) {
        line.sequences.erase(sequence);
        return;
    }
    TRemoteRequest* next = sequence->second.front();
    sequence->second.pop_front();
    admit(next, line);
}

std::shared_ptr<TConnectionRecord> TWorkerPool::leaveLine(TConnectionLine& line, bool place, uint64_t sameCall,
                                                          uint64_t order)
{
    if (place && sameCall == 0) {
        // A bounded call ended: the connection may start another in its next turn.
        relist(line);
    } else if (place) {
        --line.immediate;
        line.bodies.erase(line.bodies.find(sameCall));
        // Its first waiting immediate calls whose bodies do not run go on, as places allow; a look
        // a little way down the line is enough, so a long line of one body costs no more.
        constexpr size_t LookAhead = 32;
        size_t looked = 0;
        for (auto it = line.waitingImmediate.begin();
             it != line.waitingImmediate.end() && looked < LookAhead && (share() <= 0 || line.immediate < share()); ++looked) {
            if (line.bodies.count((*it)->sameCall) > 0) {
                ++it;
                continue;
            }
            ++line.immediate;
            line.bodies.insert((*it)->sameCall);
            urgent_.push_back(*it);
            it = line.waitingImmediate.erase(it);
        }
    }
    // The next call of its key goes on, after those that took the place given up.
    if (order != 0) nextInSequence(line, order);
    return dropIfDone(line);
}

void TWorkerPool::EndKept(TConnectionRecord& connection, uint64_t sameCall, uint64_t order)
{
    std::shared_ptr<TConnectionRecord> given;
    std::unique_lock guard(mutex_);
    if (connection.line.inUse) given = leaveLine(connection.line, sameCall != 0, sameCall, order);
    if (runnable() > 0) startFor(guard);
}

bool TWorkerPool::next(TWorker& self, TRemoteRequest*& request, TRunning& running, TConnectionRecord* connection,
                       uint64_t sameCall, uint64_t order, bool kept)
{
    std::shared_ptr<TConnectionRecord> given;
    std::unique_lock guard(mutex_);
    if (running == TRunning::Nothing) --starting_;
    if (running == TRunning::Closed) --runningClosed_;
    if (running != TRunning::Nothing) {
        // The line counts the ended call, so it is in use and holds the record.
        TConnectionLine* own = connection && connection->line.inUse ? &connection->line : nullptr;
        const bool bounded = running == TRunning::Bounded || running == TRunning::Closed;
        if (bounded) {
            --runningBounded_;
            if (own) {
                --own->started;
                --own->peer->running;
                refresh(*own->peer);
            }
        }
        if (running == TRunning::Immediate) --runningImmediate_;
        // A kept call keeps its place (an immediate one's) and its key's sequence: it leaves
        // them with EndKept.
        if (own) given = leaveLine(*own, !(kept && running == TRunning::Immediate), bounded ? 0 : sameCall, kept ? 0 : order);
        if (given) {
            // The line was given up: its record goes without the lock (this may be its last
            // holder), before the worker looks for its next call.
            guard.unlock();
            given.reset();
            guard.lock();
        }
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
    freeSlots_.push_back(&self);
    // Ending: notified under the lock, the pool may be destroyed as soon as the count is 0.
    --threads_;
    ended_.notify_all();
    return false;
}
