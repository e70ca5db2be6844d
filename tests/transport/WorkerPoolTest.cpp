// The worker pool on its own: which idle worker takes a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/transport/Loopback.h"
#include "transport/WorkerPool.h"

namespace {

// Calls whose procedure records the thread that ran them and, when gated, waits until let go.
struct TGatedCalls {
    std::mutex lock;
    std::map<uint64_t, std::thread::id> ranOn;  // by call
    std::map<uint64_t, bool> open;              // gated calls let go
    std::atomic<int> running{0};
    std::atomic<int> done{0};

    void Run(TRemoteRequest* request)
    {
        const uint64_t call = request->record->serial;
        {
            std::lock_guard guard(lock);
            ranOn[call] = std::this_thread::get_id();
        }
        ++running;
        loopback::WaitUntil(
            [&] {
                std::lock_guard guard(lock);
                auto it = open.find(call);
                return it == open.end() || it->second;
            },
            30000);
        --running;
        ++done;
        delete request;
    }
    void Gate(uint64_t call)
    {
        std::lock_guard guard(lock);
        open[call] = false;
    }
    void LetGo(uint64_t call)
    {
        std::lock_guard guard(lock);
        open[call] = true;
    }
    std::thread::id RanOn(uint64_t call)
    {
        std::lock_guard guard(lock);
        return ranOn[call];
    }
};

// The records of the connections a test's calls come over, by number, each made on its first
// call with the peer address given then.
class TConnections {
public:
    std::shared_ptr<TConnectionRecord> Shared(uint64_t id, uint32_t peer = 0)
    {
        std::shared_ptr<TConnectionRecord>& record = records_[id];
        if (!record) record = std::make_shared<TConnectionRecord>(nullptr, id, TPeerAddress::IPv4(peer));
        return record;
    }
    TConnectionRecord& Of(uint64_t id) { return *Shared(id); }

private:
    std::map<uint64_t, std::shared_ptr<TConnectionRecord>> records_;
};

// A call of connection id: by default a connection of its own, so no share holds it back.
TRemoteRequest* Call(TConnections& connections, uint64_t id, uint32_t peer = 0)
{
    auto* request = new TRemoteRequest;
    request->record = connections.Shared(id, peer);
    return request;
}

}  // namespace

TEST(WorkerPool, TheWorkerIdleLastTakesTheNextCall)
{
    TGatedCalls calls;
    TConnections connections;
    TWorkerPool pool([&](TRemoteRequest* r) { calls.Run(r); });
    // Three workers, made idle one after another: 1, then 2, then 3.
    for (uint64_t call = 1; call <= 3; ++call) {
        calls.Gate(call);
        pool.Run(Call(connections, call));
    }
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.running == 3; }));
    for (uint64_t call = 1; call <= 3; ++call) {
        calls.LetGo(call);
        ASSERT_TRUE(loopback::WaitUntil([&] { return pool.Idle() == static_cast<int>(call); }));
    }
    // One call after another lands on the worker idle last, every time.
    for (uint64_t call = 4; call <= 8; ++call) {
        pool.Run(Call(connections, call));
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.done == static_cast<int>(call) && pool.Idle() == 3; }));
        EXPECT_EQ(calls.RanOn(call), calls.RanOn(3)) << "call " << call;
    }
    // Two at once take the two idle last; the worker idle longest stays idle.
    calls.Gate(9);
    calls.Gate(10);
    pool.Run(Call(connections, 9));
    pool.Run(Call(connections, 10));
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.running == 2; }));
    EXPECT_EQ(calls.RanOn(9), calls.RanOn(3));
    EXPECT_EQ(calls.RanOn(10), calls.RanOn(2));
    EXPECT_EQ(pool.Idle(), 1);
    calls.LetGo(9);
    calls.LetGo(10);
}

TEST(WorkerPool, ACallHandedOverLaterWaitsForTheWakeAndRunsOnIt)
{
    TGatedCalls calls;
    TConnections connections;
    TWorkerPool pool([&](TRemoteRequest* r) { calls.Run(r); });
    pool.Run(Call(connections, 1));
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.done == 1 && pool.Idle() == 1; }));
    // Handed to the idle worker at once, woken by whoever lets go of its lock.
    pool.Run(Call(connections, 2), false, true);
    EXPECT_EQ(pool.Idle(), 0);
    pool.WakeDeferred();
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.done == 2; }));
    EXPECT_EQ(calls.RanOn(2), calls.RanOn(1));
}

namespace {

// Calls that note the order they start in; the one of the gated connection waits until let go,
// and that of the holding connection until released.
struct TOrderedCalls {
    explicit TOrderedCalls(uint64_t gated, uint64_t holding = 0) : gated(gated), holding(holding) {}
    void Run(TRemoteRequest* request)
    {
        const uint64_t connection = request->record->serial;
        delete request;
        {
            std::lock_guard guard(lock);
            order.push_back(connection);
        }
        if (connection == gated) loopback::WaitUntil([&] { return open.load(); }, 30000);
        if (connection == holding) loopback::WaitUntil([&] { return released.load(); }, 30000);
    }
    std::vector<uint64_t> Order()
    {
        std::lock_guard guard(lock);
        return order;
    }
    const uint64_t gated;
    const uint64_t holding;
    std::atomic<bool> open{false};
    std::atomic<bool> released{false};
    std::mutex lock;
    std::vector<uint64_t> order;
};

}  // namespace

// The places that free up go round the addresses with a call waiting, and within an address
// round its connections: however many calls one connection queued, the others' come in turn.
// With every place held up to the limit, an address with nothing running goes first.
TEST(WorkerPool, PlacesGoRoundTheAddressesAndThenTheirConnections)
{
    struct TWaiting {
        uint32_t peer;
        uint64_t connection;
    };
    struct TCase {
        const char* name;
        std::vector<TWaiting> waiting;  // asking, in this order, behind the long call
        std::vector<uint64_t> expected; // the order the waiting calls start in
    };
    const TCase cases[] = {
        {"one address", {{1, 2}, {1, 2}, {1, 2}, {1, 3}, {1, 3}, {1, 4}}, {2, 3, 4, 2, 3, 2}},
        {"a second address asking last", {{1, 2}, {1, 2}, {1, 3}, {1, 3}, {2, 9}}, {9, 2, 3, 2, 3}},
        {"two addresses of two connections", {{1, 2}, {1, 2}, {1, 3}, {2, 8}, {2, 8}, {2, 9}}, {8, 2, 9, 3, 8, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TOrderedCalls calls(1, 70);
        TConnections connections;
        TWorkerPool pool([&](TRemoteRequest* r) { calls.Run(r); });
        pool.SetBound(1);
        pool.SetLimit(2);
        // Connection 1's long call takes the one place, and a call of another address the
        // one place past it that the limit leaves; the others wait behind them.
        pool.Run(Call(connections, 1, 1));
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == 1; }));
        pool.Run(Call(connections, 70, 7));
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == 2; }));
        for (const TWaiting& w : c.waiting) pool.Run(Call(connections, w.connection, w.peer));
        calls.open = true;
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == 2 + c.waiting.size(); }));
        const std::vector<uint64_t> order = calls.Order();
        EXPECT_EQ(std::vector<uint64_t>(order.begin() + 2, order.end()), c.expected);
        calls.released = true;
    }
}

// Calls of connections that have closed still run, but nobody waits for them: they wait behind
// the calls of open connections, which get three places of every four while both wait.
TEST(WorkerPool, CallsOfClosedConnectionsWaitBehindThoseOfOpenOnes)
{
    struct TCase {
        std::vector<uint64_t> open;      // asking after the closed ones, in this order
        std::vector<uint64_t> expected;  // the order the waiting calls start in
    };
    const std::vector<uint64_t> closed = {20, 21, 22, 23, 24, 25};
    const TCase cases[] = {
        // Another client's one call goes first, however many closed calls asked before it.
        {{2}, {2, 20, 21, 22, 23, 24, 25}},
        {{2, 3, 4, 5, 6, 7, 8}, {2, 3, 4, 20, 5, 6, 7, 21, 8, 22, 23, 24, 25}},
    };
    for (const TCase& c : cases) {
        TOrderedCalls calls(1);
        TConnections connections;
        TWorkerPool pool([&](TRemoteRequest* r) { calls.Run(r); });
        pool.SetBound(1);
        // Connection 1's long call takes the one place; the others wait behind it.
        pool.Run(Call(connections, 1));
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == 1; }));
        for (uint64_t gone : closed) pool.Run(Call(connections, gone));
        for (uint64_t gone : closed) pool.Closed(connections.Of(gone));
        for (uint64_t asking : c.open) pool.Run(Call(connections, asking));
        calls.open = true;
        const size_t all = 1 + closed.size() + c.open.size();
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == all; }));
        const std::vector<uint64_t> order = calls.Order();
        EXPECT_EQ(std::vector<uint64_t>(order.begin() + 1, order.end()), c.expected);
    }
}

// Calls of one connection under one order key start one at a time in the order given, whatever
// their priority: each after the one before it has ended, or, when that one kept its place
// (a deferred reply), after EndKept. Calls without a key, under another key or of another
// connection run beside them.
TEST(WorkerPool, CallsOfOneKeyStartOneAtATimeInTheOrderGiven)
{
    std::mutex lock;
    std::vector<std::string> log;  // "+name" as a call starts, "-name" as it ends
    std::map<std::string, bool> open;
    auto note = [&](const std::string& event) {
        std::lock_guard guard(lock);
        log.push_back(event);
    };
    auto logged = [&](const std::string& event) {
        std::lock_guard guard(lock);
        return std::find(log.begin(), log.end(), event) != log.end();
    };
    auto before = [&](const std::string& first, const std::string& then) {
        std::lock_guard guard(lock);
        return std::find(log.begin(), log.end(), first) < std::find(log.begin(), log.end(), then);
    };
    TConnections connections;
    TWorkerPool pool([&](TRemoteRequest* r) {
        const std::string name = r->message;
        delete r;
        note("+" + name);
        loopback::WaitUntil(
            [&] {
                std::lock_guard guard(lock);
                return open[name];
            },
            30000);
        if (name == "b") TWorkerPool::KeepPlace();  // its reply comes later
        note("-" + name);
    });
    pool.SetBound(8);
    struct TCall {
        const char* name;
        uint64_t connection, order;
        bool immediate;
    };
    // b ends the transaction that a and c belong to; d has no key, e another, f another connection.
    const TCall calls[] = {{"a", 1, 7, false}, {"b", 1, 7, true}, {"c", 1, 7, false},
                           {"d", 1, 0, false}, {"e", 1, 8, false}, {"f", 2, 7, false}};
    uint64_t keptBody = 0;
    for (const TCall& c : calls) {
        auto* request = new TRemoteRequest;
        request->message = c.name;
        request->record = connections.Shared(c.connection);
        request->order = c.order;
        request->sameCall = c.immediate ? 0x15 : 0;
        if (c.immediate) keptBody = request->sameCall;
        pool.Run(request, c.immediate);
    }
    ASSERT_TRUE(loopback::WaitUntil([&] { return logged("+a") && logged("+d") && logged("+e") && logged("+f"); }));
    auto letGo = [&](const char* name) {
        std::lock_guard guard(lock);
        open[name] = true;
    };
    for (const char* name : {"d", "e", "f", "a", "b"}) letGo(name);
    ASSERT_TRUE(loopback::WaitUntil([&] { return logged("-b"); }));
    note("kept");
    letGo("c");
    pool.EndKept(connections.Of(1), keptBody, 7);
    ASSERT_TRUE(loopback::WaitUntil([&] { return logged("-c"); }));
    EXPECT_TRUE(before("-a", "+b"));
    EXPECT_TRUE(before("kept", "+c"));
    for (const char* other : {"+d", "+e", "+f"}) EXPECT_TRUE(before(other, "-a")) << other;
}

// As many threads start as calls start: each call that take finds and no idle worker takes gets
// a thread of its own, and no more. Each case's calls are gated (they run until let go), so the
// threads counted are those the calls took; once they end, every thread waits idle.
TEST(WorkerPool, AsManyThreadsStartAsCallsStart)
{
    struct TCase {
        const char* name;
        int bound;
        std::vector<std::pair<uint64_t, uint32_t>> calls;  // connection, address
        int running;                                       // the calls that start
    };
    const TCase cases[] = {
        {"one call into an empty pool", 4, {{1, 1}}, 1},
        {"a connection's share of one address", 4, {{1, 1}, {1, 1}, {1, 1}}, 2},
        {"the bound of one address", 4, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}, 4},
        {"the bound, then one call of each other address", 2, {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {6, 3}}, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TGatedCalls calls;
        TConnections connections;
        TWorkerPool pool([&](TRemoteRequest* r) { calls.Run(r); });
        pool.SetBound(c.bound);
        uint64_t call = 0;
        for (const auto& [connection, address] : c.calls) {
            auto* request = new TRemoteRequest;
            request->record = connections.Shared(connection, address);
            request->message = std::to_string(++call);
            calls.Gate(connection);
            pool.Run(request);
        }
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.running == c.running; }));
        EXPECT_EQ(pool.Threads(), c.running);
        EXPECT_EQ(pool.Idle(), 0);
        for (const auto& [connection, address] : c.calls) calls.LetGo(connection);
        ASSERT_TRUE(loopback::WaitUntil([&] { return calls.done == static_cast<int>(c.calls.size()); }));
        ASSERT_TRUE(loopback::WaitUntil([&] { return pool.Idle() == c.running; }));
        EXPECT_EQ(pool.Threads(), c.running);
    }
}

// Past the bound, a call of an address with nothing running always starts, up to the limit on
// running calls in all; an immediate call never waits for a place, only for the limit. At the
// limit both wait, and the place that frees up goes to the immediate call first, then to the
// address with nothing running.
TEST(WorkerPool, AnAddressWithNothingRunningStartsPastTheBoundUpToTheLimit)
{
    TOrderedCalls calls(0);
    std::mutex lock;
    std::map<uint64_t, bool> open;  // by connection
    TConnections connections;
    TWorkerPool pool([&](TRemoteRequest* r) {
        const uint64_t connection = r->record->serial;
        delete r;
        {
            std::lock_guard guard(calls.lock);
            calls.order.push_back(connection);
        }
        loopback::WaitUntil(
            [&] {
                std::lock_guard guard(lock);
                return open[connection];
            },
            30000);
    });
    auto letGo = [&](uint64_t connection) {
        std::lock_guard guard(lock);
        open[connection] = true;
    };
    pool.SetBound(1);
    pool.SetLimit(4);
    // Address 1 takes the place and queues a second call; addresses 2, 3 and 4 start past it.
    pool.Run(Call(connections, 1, 1));
    pool.Run(Call(connections, 5, 1));
    for (uint32_t address = 2; address <= 4; ++address) pool.Run(Call(connections, address, address));
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == 4; }));
    // At the limit: an immediate call and a further address's call wait.
    pool.Run(Call(connections, 6, 6), true);
    pool.Run(Call(connections, 7, 7));
    EXPECT_EQ(pool.Threads(), 4);
    letGo(2);
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == 5; }));
    EXPECT_EQ(calls.Order().back(), 6u) << "the immediate call first";
    letGo(3);
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == 6; }));
    EXPECT_EQ(calls.Order().back(), 7u) << "then the address with nothing running";
    for (uint64_t connection : {1, 4, 5, 6, 7}) letGo(connection);
    ASSERT_TRUE(loopback::WaitUntil([&] { return calls.Order().size() == 7; }));
    EXPECT_EQ(calls.Order().back(), 5u) << "address 1's second call, within the bound";
}
