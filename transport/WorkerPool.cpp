#include "transport/WorkerPool.h"

#include <chrono>
#include <memory>
#include <thread>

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

TWorkThread::TWorkThread(TWorkerPool& pool, std::function<void(TRemoteRequest*)> procedure, TRemoteRequest* first,
                         uint8_t running)
    : pool_(pool), procedure_(std::move(procedure)), first_(first), running_(running)
{
    FreeOnTerminate = true;
}

void TWorkThread::Execute()
{
    TWorkerPool::TWorker& self = pool_.enter();
    TRemoteRequest* request = first_;
    auto running = static_cast<TWorkerPool::TRunning>(running_);
    TConnectionRecord* connection = nullptr;
    uint64_t sameCall = 0;
    uint64_t order = 0;
    bool kept = false;
    do {
        // Read before the call, which frees the request; its line shares the record meanwhile.
        connection = request->record.get();
        sameCall = running == TWorkerPool::TRunning::Immediate ? request->sameCall : 0;
        order = request->order;
        keepPlace = false;
        procedure_(request);
        kept = keepPlace;
    } while (pool_.next(self, request, running, connection, sameCall, order, kept));
}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Stop()
{
    std::unique_lock guard(mutex_);
    stopping_ = true;
    for (TWorker* w : idle_) w->wake.notify_one();
    for (TWorker* w : deferred_) w->wake.notify_one();
    deferred_.clear();
    // The threads of the calls already taken start and run them, as the others run theirs.
    askStarter();
    ended_.wait(guard, [this] { return threads_ == 0; });
    // Calls still waiting in their connections' lines never ran: nobody else frees them. The
    // lines are given up, as new, for a pool that may take their connections on later; the
    // records they shared go once the lock is let go (this may be their last owner).
    std::vector<std::shared_ptr<TConnectionRecord>> given;
    for (TRemoteRequest* r : urgent_) delete r;
    urgent_.clear();
    for (const TStart& s : stranded_) delete s.request;
    stranded_.clear();
    while (!lines_.empty()) {
        TConnectionRecord& connection = *lines_.begin()->first;
        TConnectionLine& line = connection.line;
        unlist(line);
        for (TRemoteRequest* r : line.waiting) delete r;
        for (TRemoteRequest* r : line.waitingImmediate) delete r;
        for (auto& [order, waiting] : line.sequences)
            for (TRemoteRequest* r : waiting) delete r;
        line.waiting.clear();
        line.waitingImmediate.clear();
        line.sequences.clear();
        line.bodies.clear();
        line.started = line.immediate = 0;
        line.open = false;
        given.push_back(dropIfDone(connection));
    }
    peers_.clear();
    guard.unlock();
    given.clear();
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

int TWorkerPool::Limit() const
{
    std::lock_guard guard(mutex_);
    return limit_;
}

void TWorkerPool::SetLimit(int limit)
{
    std::unique_lock guard(mutex_);
    limit_ = std::max(0, limit);
    startFor(guard);
}

int TWorkerPool::Threads() const
{
    std::lock_guard guard(mutex_);
    return threads_;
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
    for (const auto& [connection, shared] : lines_) relist(connection->line);
    startFor(guard);
}

void TWorkerPool::SetBound(int bound)
{
    std::unique_lock guard(mutex_);
    bound_ = bound;
    for (const auto& [connection, shared] : lines_) relist(connection->line);
    startFor(guard);
}

TConnectionLine& TWorkerPool::lineOf(TRemoteRequest& request)
{
    TConnectionLine& line = request.record->line;
    if (line.inUse()) return line;
    lines_.emplace(request.record.get(), request.record);
    TPeer& address = peers_[request.record->address];
    ++address.lines;
    line.peer = &address;
    return line;
}

std::shared_ptr<TConnectionRecord> TWorkerPool::dropIfDone(TConnectionRecord& connection)
{
    TConnectionLine& line = connection.line;
    if (!line.inUse() || !line.empty() || line.open) return nullptr;
    // Nothing waits in it, so it is in no round.
    TPeer* peer = line.peer;
    line.peer = nullptr;
    // A later call of the connection (none comes after its end) takes the line as new.
    line.closed = false;
    if (--peer->lines == 0) peers_.erase(connection.address);
    auto entry = lines_.find(&connection);
    std::shared_ptr<TConnectionRecord> record = std::move(entry->second);
    lines_.erase(entry);
    return record;
}

void TWorkerPool::Forget(TConnectionRecord& connection)
{
    std::shared_ptr<TConnectionRecord> given;
    std::lock_guard guard(mutex_);
    TConnectionLine& line = connection.line;
    if (!line.inUse()) return;
    line.open = false;
    given = dropIfDone(connection);
}

void TWorkerPool::Closed(TConnectionRecord& connection)
{
    std::lock_guard guard(mutex_);
    TConnectionLine& line = connection.line;
    if (!line.inUse() || line.closed) return;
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
    if (line.round == kind) return;
    unlist(line);
    if (kind == NoRound) return;
    // At the end of its address's turns, and the address at the end of the round when it had no
    // turn in it.
    rounds_[kind].turns.Add(line, line.peer->turns[kind]);
    line.round = kind;
    refresh(*line.peer);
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
    const auto left = [](int places) { return static_cast<size_t>(std::max(0, places)); };
    const size_t threads = limit_ > 0 ? left(limit_ - runningBounded_ - runningImmediate_) : Unbounded;
    if (bound_ <= 0) return {threads, threads, threads, 0};
    TFreePlaces free;
    free.immediate = threads;
    free.bounded = std::min(left(bound_ - runningBounded_), threads);
    free.closed = left(closedPlaces() - runningClosed_);
    free.pastBound = threads;
    return free;
}

bool TWorkerPool::closedMayStart(const TFreePlaces& free) const
{
    return free.bounded > 0 && free.closed > 0 && !rounds_[ClosedRound].turns.Empty();
}

// Who runs next, in the order asked: the first row whose calls may start now gives the next
// call. Immediate calls first; with every place within the bound taken, only a fresh address,
// in its turn; else an open connection's call, but a closed connection's every ClosedRun-th
// place while both wait (nobody waits for a closed one's reply, so it goes after the open ones).
const TWorkerPool::TSourceRow TWorkerPool::Sources[] = {
    {[](const TWorkerPool& pool, const TFreePlaces& free) { return free.immediate > 0 && !pool.urgent_.empty(); },
     &TWorkerPool::startImmediate},
    {[](const TWorkerPool& pool, const TFreePlaces& free) {
         return free.bounded == 0 && free.pastBound > 0 && pool.firstFresh_ != nullptr;
     },
     &TWorkerPool::startFresh},
    {[](const TWorkerPool& pool, const TFreePlaces& free) {
         return pool.closedMayStart(free) && pool.closedRun_ >= ClosedRun - 1;
     },
     &TWorkerPool::startClosed},
    {[](const TWorkerPool& pool, const TFreePlaces& free) {
         return free.bounded > 0 && !pool.rounds_[OpenRound].turns.Empty();
     },
     &TWorkerPool::startOpen},
    {[](const TWorkerPool& pool, const TFreePlaces& free) { return pool.closedMayStart(free); },
     &TWorkerPool::startClosed},
};

bool TWorkerPool::take(TRemoteRequest*& request, TRunning& running)
{
    const TFreePlaces free = freePlaces();
    for (const TSourceRow& row : Sources) {
        if (!row.ready(*this, free)) continue;
        running = (this->*row.start)(free, request);
        return true;
    }
    return false;
}

TWorkerPool::TRunning TWorkerPool::startImmediate(const TFreePlaces&, TRemoteRequest*& request)
{
    request = urgent_.front();
    urgent_.pop_front();
    ++runningImmediate_;
    return TRunning::Immediate;
}

TWorkerPool::TRunning TWorkerPool::startFresh(const TFreePlaces&, TRemoteRequest*& request)
{
    startFrom(turnOf(rounds_[OpenRound], firstFresh_->turns[OpenRound]), request);
    return TRunning::Bounded;
}

TWorkerPool::TRunning TWorkerPool::startOpen(const TFreePlaces& free, TRemoteRequest*& request)
{
    // Counts the open calls that went ahead while closed ones could have started.
    closedRun_ = closedMayStart(free) ? closedRun_ + 1 : 0;
    startFrom(nextTurn(rounds_[OpenRound]), request);
    return TRunning::Bounded;
}

TWorkerPool::TRunning TWorkerPool::startClosed(const TFreePlaces&, TRemoteRequest*& request)
{
    closedRun_ = 0;
    ++runningClosed_;
    startFrom(nextTurn(rounds_[ClosedRound]), request);
    return TRunning::Closed;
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

bool TWorkerPool::handOut(std::vector<TWorker*>& woken)
{
    TRemoteRequest* request = nullptr;
    TRunning running = TRunning::Nothing;
    bool listed = false;
    while (take(request, running)) {
        if (idle_.empty()) {
            // A thread of its own, started by the starter; its place is taken meanwhile.
            toStart_.push_back(TStart{request, running});
            ++threads_;
            listed = true;
            continue;
        }
        TWorker* worker = idle_.back();
        idle_.pop_back();
        worker->handed = request;
        worker->running = running;
        woken.push_back(worker);
    }
    return listed;
}

void TWorkerPool::askStarter()
{
    startDeferred_ = false;
    if (starterAsked_ || toStart_.empty()) return;
    starterAsked_ = true;
    starter_.Post([this] { startListed(); });
}

void TWorkerPool::startFor(std::unique_lock<std::mutex>& guard)
{
    std::vector<TWorker*>& woken = scratch<TWorker>();
    if (handOut(woken)) askStarter();
    guard.unlock();
    for (TWorker* w : woken) w->wake.notify_one();
}

void TWorkerPool::startListed()
{
    std::vector<TStart> listed;
    {
        std::lock_guard guard(mutex_);
        starterAsked_ = false;
        listed.swap(toStart_);
    }
    for (size_t k = 0; k < listed.size(); ++k) {
        try {
            auto thread = std::make_unique<TWorkThread>(*this, procedure_, listed[k].request,
                                                        static_cast<uint8_t>(listed[k].running));
            thread->Start();
            thread.release();  // it frees itself
        } catch (...) {
            // No thread now: the calls left go to the next worker that looks for one; while
            // there is none, they are listed again after a pause.
            std::unique_lock guard(mutex_);
            for (size_t rest = k; rest < listed.size(); ++rest) stranded_.push_back(listed[rest]);
            threads_ -= static_cast<int>(listed.size() - k);
            ended_.notify_all();
            if (threads_ > 0 || stopping_) return;
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            guard.lock();
            if (stopping_) return;
            while (!stranded_.empty()) {
                toStart_.push_back(stranded_.front());
                stranded_.pop_front();
                ++threads_;
            }
            askStarter();
            return;
        }
    }
}

void TWorkerPool::Hold(TConnectionRecord& connection, bool hold)
{
    std::unique_lock guard(mutex_);
    TConnectionLine& line = connection.line;
    if (line.held == hold) return;
    line.held = hold;
    if (!line.inUse()) return;
    relist(line);
    if (!hold) startFor(guard);
}

void TWorkerPool::Run(TRemoteRequest* request, bool immediate, bool wakeLater)
{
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
    const bool listed = handOut(woken);
    if (wakeLater) {
        deferred_.insert(deferred_.end(), woken.begin(), woken.end());
        woken.clear();
        startDeferred_ = startDeferred_ || listed;
    } else {
        woken.insert(woken.end(), deferred_.begin(), deferred_.end());
        deferred_.clear();
        askStarter();
    }
    guard.unlock();
    // Woken after the lock is let go, so that the worker does not wake only to wait for it.
    for (TWorker* w : woken) w->wake.notify_one();
}

void TWorkerPool::WakeDeferred()
{
    std::vector<TWorker*>& woken = scratch<TWorker>();
    {
        std::lock_guard guard(mutex_);
        if (startDeferred_) askStarter();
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

std::shared_ptr<TConnectionRecord> TWorkerPool::leaveLine(TConnectionRecord& connection, bool place, uint64_t sameCall,
                                                          uint64_t order)
{
    TConnectionLine& line = connection.line;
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
    return dropIfDone(connection);
}

void TWorkerPool::EndKept(TConnectionRecord& connection, uint64_t sameCall, uint64_t order)
{
    std::shared_ptr<TConnectionRecord> given;
    std::unique_lock guard(mutex_);
    if (connection.line.inUse()) given = leaveLine(connection, sameCall != 0, sameCall, order);
    startFor(guard);
}

bool TWorkerPool::next(TWorker& self, TRemoteRequest*& request, TRunning& running, TConnectionRecord* connection,
                       uint64_t sameCall, uint64_t order, bool kept)
{
    std::shared_ptr<TConnectionRecord> given;
    std::unique_lock guard(mutex_);
    if (running == TRunning::Closed) --runningClosed_;
    {
        // The line counts the ended call, so it is in use and the pool shares the record.
        TConnectionLine* own = connection && connection->line.inUse() ? &connection->line : nullptr;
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
        if (own)
            given = leaveLine(*connection, !(kept && running == TRunning::Immediate), bounded ? 0 : sameCall, kept ? 0 : order);
        if (given) {
            // The line was given up: its record goes without the lock (this may be its last
            // owner), before the worker looks for its next call.
            guard.unlock();
            given.reset();
            guard.lock();
        }
    }
    running = TRunning::Nothing;
    if (!stranded_.empty()) {
        // Its thread could not start: this worker runs it.
        request = stranded_.front().request;
        running = stranded_.front().running;
        stranded_.pop_front();
        startFor(guard);
        return true;
    }
    if (take(request, running)) {
        // What else the ended call let go goes to the idle workers.
        startFor(guard);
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
    guard.unlock();
    // The calls that ran here are done with what they freed: the heap gives it back to the
    // system rather than keep it for a load that has passed.
    vcl::GiveMemoryBack();
    return false;
}
