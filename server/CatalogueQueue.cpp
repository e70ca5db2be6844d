#include "server/CatalogueQueue.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/db/DBTypes.h"

namespace {

// ADO's error number for "Query timeout expired": a statement that waited out its time-out for
// another connection's lock.
constexpr int32_t TimeoutExpired = int32_t(0x80040E31);
// Locks that the engine does not wait for (a transaction whose snapshot went stale).
const char* const DatabaseLocked = "database is locked";

// The pause between two tries of a statement that found the catalogue busy.
constexpr auto RetryPause = std::chrono::milliseconds(50);

const char* const GivenUp = "given up: the server stopped while the catalogue was busy";
const char* const NotTried = "not tried: the server stopped while the catalogue was busy";

// The failure being handled: its message, and whether waiting may cure it.
struct TStepFailure {
    std::string Message;
    bool Busy = false;
};

TStepFailure CurrentFailure()
{
    try {
        throw;
    } catch (const vcl::EOleException& e) {
        return {e.Message(), e.ErrorCode == TimeoutExpired || e.Message().find(DatabaseLocked) != std::string::npos};
    } catch (const vcl::Exception& e) {
        return {e.Message(), false};
    } catch (const std::exception& e) {
        return {e.what(), false};
    } catch (...) {
        return {"unknown error", false};
    }
}

}  // namespace

bool TCatalogueQueue::TSteps::Run(const std::string& statement, const std::function<void()>& step)
{
    // abandoned_ is the writer's alone: read and written on this thread only.
    if (queue_.abandoned_) {
        queue_.report(session_, statement, NotTried);
        return false;
    }
    for (;;) {
        TStepFailure failure;
        {
            std::lock_guard catalogue(queue_.lock_);
            try {
                step();
                return true;
            } catch (...) {
                failure = CurrentFailure();
            }
        }
        if (!failure.Busy) {
            queue_.report(session_, statement, failure.Message);
            return false;
        }
        {
            std::unique_lock guard(queue_.mutex_);
            if (queue_.stopping_) {
                queue_.abandoned_ = true;
            } else {
                queue_.changed_.wait_for(guard, RetryPause, [&] { return queue_.stopping_; });
                continue;
            }
        }
        queue_.report(session_, statement, std::string(GivenUp) + " (" + failure.Message + ")");
        return false;
    }
}

TCatalogueQueue::TCatalogueQueue(TFailureSink sink)
    : sink_(std::move(sink)), writer_([this] { run(); }), timer_([this] { runTimer(); })
{
}

TCatalogueQueue::~TCatalogueQueue() { Stop(); }

TCatalogueQueue::TTicket TCatalogueQueue::Post(const TPeerAddress& address, const std::string& clientGuid,
                                               const std::string& session, TJob job)
{
    std::lock_guard guard(mutex_);
    if (stopping_) return 0;
    const TTicket ticket = ++posted_;
    undone_.insert(ticket);
    lastOf_[clientGuid] = ticket;
    TClientLine& line = lines_[clientGuid];
    line.Jobs.push_back(TEntry{std::move(job), clientGuid, session, ticket});
    if (line.Jobs.size() == 1) {
        line.Address = address;
        takeTurns(line);
    }
    return ticket;
}

void TCatalogueQueue::takeTurns(TClientLine& line)
{
    turns_.Add(line, addresses_[line.Address]);
    changed_.notify_all();
}

TCatalogueQueue::TTicket TCatalogueQueue::Pending(const std::string& clientGuid)
{
    std::lock_guard guard(mutex_);
    const auto it = lastOf_.find(clientGuid);
    return it == lastOf_.end() ? 0 : it->second;
}

size_t TCatalogueQueue::Queued(const std::string& clientGuid)
{
    std::lock_guard guard(mutex_);
    const auto it = lines_.find(clientGuid);
    return it == lines_.end() ? 0 : it->second.Jobs.size();
}

void TCatalogueQueue::WhenDone(TTicket ticket, int ms, TDone done)
{
    bool ran = false;
    {
        std::lock_guard guard(mutex_);
        ran = this->ran(ticket);
        if (!ran && ms > 0) {
            const uint64_t id = ++lastWait_;
            const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
            TWait& wait = waits_[id];
            wait.Done = std::move(done);
            wait.Ticket = waitsByTicket_.emplace(ticket, id);
            wait.Deadline = waitsByDeadline_.emplace(deadline, id);
            if (wait.Deadline == waitsByDeadline_.begin()) deadlinesChanged_.notify_all();
            return;
        }
    }
    done(ran);
}

TCatalogueQueue::TDone TCatalogueQueue::takeWait(uint64_t id)
{
    const auto it = waits_.find(id);
    TDone done = std::move(it->second.Done);
    waitsByTicket_.erase(it->second.Ticket);
    waitsByDeadline_.erase(it->second.Deadline);
    waits_.erase(it);
    return done;
}

bool TCatalogueQueue::Drain(int ms)
{
    std::unique_lock guard(mutex_);
    const TTicket last = posted_;
    return changed_.wait_for(guard, std::chrono::milliseconds(ms),
                             [&] { return undone_.empty() || *undone_.begin() > last; });
}

void TCatalogueQueue::Stop()
{
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
    {
        std::lock_guard guard(mutex_);
        timerStopping_ = true;
        deadlinesChanged_.notify_all();
    }
    if (timer_.joinable()) timer_.join();
}

void TCatalogueQueue::report(const std::string& session, const std::string& statement, const std::string& message)
{
    ++failures_;
    if (!sink_) return;
    try {
        sink_(TFailure{session, statement, message});
    } catch (...) {
        // A report that cannot be made must not end the writer.
    }
}

void TCatalogueQueue::run()
{
    std::unique_lock guard(mutex_);
    for (;;) {
        changed_.wait(guard, [&] { return !turns_.Empty() || stopping_; });
        if (turns_.Empty()) return;
        // The next address's next client runs its first job; the address goes to the back of
        // the turns, and the client, once its job has run, to the back of its address's.
        TRoundGroup<TClientLine>& address = turns_.First();
        TClientLine& client = turns_.Take(address);
        if (!address.Listed()) addresses_.erase(client.Address);
        TEntry entry = std::move(client.Jobs.front());
        guard.unlock();
        {
            TSteps steps(*this, entry.Session);
            try {
                entry.Job(steps);
            } catch (...) {
                // A job's own failure ends that job only.
            }
        }
        entry.Job = nullptr;  // what it holds goes before it counts as done
        guard.lock();
        undone_.erase(entry.Ticket);
        if (const auto it = lastOf_.find(entry.ClientGUID); it != lastOf_.end() && it->second == entry.Ticket)
            lastOf_.erase(it);
        // The client's next job waits for its address's turn, behind those of the others.
        if (const auto it = lines_.find(entry.ClientGUID); it != lines_.end()) {
            TClientLine& line = it->second;
            line.Jobs.pop_front();
            if (line.Jobs.empty())
                lines_.erase(it);
            else
                takeTurns(line);
        }
        std::vector<TDone> ready;
        for (auto it = waitsByTicket_.find(entry.Ticket); it != waitsByTicket_.end() && it->first == entry.Ticket;
             it = waitsByTicket_.find(entry.Ticket))
            ready.push_back(takeWait(it->second));
        changed_.notify_all();
        if (ready.empty()) continue;
        guard.unlock();
        for (TDone& done : ready) done(true);
        ready.clear();  // what the callbacks hold goes outside the lock too
        guard.lock();
    }
}

void TCatalogueQueue::runTimer()
{
    std::unique_lock guard(mutex_);
    while (!timerStopping_) {
        if (waitsByDeadline_.empty()) {
            deadlinesChanged_.wait(guard);
            continue;
        }
        const Clock::time_point first = waitsByDeadline_.begin()->first;
        if (Clock::now() < first) {
            deadlinesChanged_.wait_until(guard, first);
            continue;
        }
        std::vector<TDone> expired;
        const Clock::time_point now = Clock::now();
        while (!waitsByDeadline_.empty() && waitsByDeadline_.begin()->first <= now)
            expired.push_back(takeWait(waitsByDeadline_.begin()->second));
        guard.unlock();
        for (TDone& done : expired) done(false);
        expired.clear();
        guard.lock();
    }
    // Only a ticket no job had can still wait here: it is done as run out, not dropped.
    std::vector<TDone> left;
    while (!waits_.empty()) left.push_back(takeWait(waits_.begin()->first));
    guard.unlock();
    for (TDone& done : left) done(false);
}
