// The connection pool against real connections to a temporary instance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "dataservice/webdb.h"
#include "platform/sqlserver/SqlInstance.h"
#include "tests/dataservice/RollbackGate.h"
#include "tests/transport/Loopback.h"

namespace {

class Pool : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::filesystem::temp_directory_path() / ("mw-pool-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        ::setenv("MW_SQL_ROOT", root_.c_str(), 1);
        pool_.TickCount = [this] { return now_; };
    }
    void TearDown() override
    {
        pool_.Clear();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Takes a connection as the request frame does and opens it.
    TServerConnection* take(int32_t token, const std::string& server = "(local)", const std::string& user = "sa")
    {
        TServerConnection* c = pool_.GetConnection(token, server, user, "");
        if (c && !c->Connected()) {
            c->SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=" + user +
                                   ";Initial Catalog=master;Data Source=" + server);
            c->Open();
        }
        return c;
    }

    // Reserves a member for a transaction of owner (from address) and opens it.
    TServerConnection* reserve(TConnectionOwner owner, const std::string& address = {})
    {
        TConnectionPool::TRefusal refusal = TConnectionPool::TRefusal::None;
        TServerConnection* c = pool_.Reserve("(local)", "sa", "", owner, refusal, TPeerAddress::Parse(address));
        if (c && !c->Connected()) {
            c->SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
            c->Open();
        }
        return c;
    }

    std::filesystem::path root_;
    uint32_t now_ = 1000;
    TConnectionPool pool_;
};

}  // namespace

TEST_F(Pool, TokenZeroReusesIdleMembersOfTheSameLogin)
{
    TServerConnection* a = take(0);
    TServerConnection* b = take(0);
    EXPECT_NE(a, b);  // a busy member is never handed out twice
    pool_.Close(a);
    pool_.Close(b);
    EXPECT_EQ(pool_.GetActiveConnections(), 2);
    EXPECT_EQ(take(0), a);  // the first idle one in list order
    pool_.Close(a);

    // Another login or a server name in other letters is another key.
    TServerConnection* other = pool_.GetConnection(0, "(local)", "someone", "");
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    TServerConnection* upper = pool_.GetConnection(0, "(LOCAL)", "sa", "");
    EXPECT_NE(upper, a);
    EXPECT_NE(upper, b);
    EXPECT_EQ(pool_.GetActiveConnections(), 4);
    // Given back unopened, they leave the pool.
    pool_.Close(other);
    pool_.Close(upper);
    EXPECT_EQ(pool_.GetActiveConnections(), 2);
}

TEST_F(Pool, TokensAreDistinctAndNeverZeroEvenWithinOneTick)
{
    now_ = 0;
    TServerConnection* a = take(0);
    TServerConnection* b = take(0);
    EXPECT_NE(a->GetToken(), 0);
    EXPECT_NE(b->GetToken(), 0);
    EXPECT_NE(a->GetToken(), b->GetToken());
    pool_.Close(a);
    pool_.Close(b);
}

TEST_F(Pool, ATokenNamesOnlyItsReservedMemberBetweenRequests)
{
    TServerConnection* c = take(0);
    const int32_t token = c->GetToken();
    c->BeginTrans();
    pool_.Release(c);  // reserved: the transaction goes on

    EXPECT_EQ(pool_.GetConnection(token, "(LOCAL)", "", ""), nullptr);   // another server key
    EXPECT_EQ(pool_.GetConnection(token + 1, "(local)", "", ""), nullptr);

    TServerConnection* same = pool_.GetConnection(token, "(local)", "", "");
    ASSERT_EQ(same, c);
    // While one request holds it, a second request of the token gets nothing.
    EXPECT_EQ(pool_.GetConnection(token, "(local)", "", ""), nullptr);
    c->RollbackTrans();
    pool_.Close(c);  // the transaction ended: the member is idle
    // A stale token does not hand out the idle member.
    EXPECT_EQ(pool_.GetConnection(token, "(local)", "", ""), nullptr);
}

TEST_F(Pool, ClearLeavesMembersInUseToTheirHolders)
{
    TServerConnection* held = take(0);
    TServerConnection* idle = take(0);
    pool_.Close(idle);
    pool_.Clear();
    EXPECT_EQ(pool_.GetActiveConnections(), 0);
    // The holder still uses its connection, then gives it back, which frees it.
    EXPECT_NO_THROW(held->Execute("select 1", vcl::cmdText, {}));
    pool_.Close(held);
    EXPECT_EQ(pool_.GetActiveConnections(), 0);
    TServerConnection* fresh = take(0);
    EXPECT_EQ(pool_.GetActiveConnections(), 1);
    pool_.Close(fresh);
}

TEST_F(Pool, TheTimerFreesOnlyMembersIdleTooLong)
{
    TServerConnection* idle = take(0);
    TServerConnection* reserved = take(0);
    reserved->BeginTrans();
    pool_.Release(reserved);
    pool_.Close(idle);

    now_ += TConnectionPool::IdleLimit;  // not more than the limit yet
    pool_.OnTimer(&pool_);
    EXPECT_EQ(pool_.GetActiveConnections(), 2);
    now_ += 1;
    pool_.OnTimer(&pool_);
    EXPECT_EQ(pool_.GetActiveConnections(), 1);  // the reserved one stays, however long

    TServerConnection* again = pool_.GetConnection(reserved->GetToken(), "(local)", "", "");
    ASSERT_EQ(again, reserved);
    reserved->RollbackTrans();
    pool_.Close(reserved);
}

TEST_F(Pool, AGiveBackEndsATransactionTheRequestLeftOpen)
{
    TServerConnection* c = take(0);
    c->Execute("begin tran", vcl::cmdText, {});  // a statement of the request's own
    ASSERT_TRUE(c->InTransaction());
    pool_.Close(c);
    TServerConnection* again = take(0);
    ASSERT_EQ(again, c);
    EXPECT_FALSE(again->InTransaction());
    EXPECT_NO_THROW(again->BeginTrans());
    again->RollbackTrans();
    pool_.Close(again);
}

TEST_F(Pool, AGiveBackTurnsNoCountOffForTheNextRequest)
{
    TServerConnection* c = take(0);
    c->Execute("create table NoCountProbe (a int); set nocount on", vcl::cmdText, {});
    int affected = 0;
    c->Execute("insert into NoCountProbe values (1)", affected);
    EXPECT_EQ(affected, -1);
    // The database's reset stays the statement it is, the option's its own before it.
    const auto instance = sqlserver::TSqlInstance::Default();
    instance->SetStatementLog(true);
    pool_.Close(c);
    const auto log = instance->StatementLog();
    instance->SetStatementLog(false);
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log.back().text, "use [master]");
    TServerConnection* again = take(0);
    ASSERT_EQ(again, c);
    again->Execute("insert into NoCountProbe values (2)", affected);
    EXPECT_EQ(affected, 1);
    pool_.Close(again);
}

TEST_F(Pool, ADroppedConnectionIsFreedByItsGiveBack)
{
    TServerConnection* c = take(0);
    c->BeginTrans();
    c->Execute("select 1", vcl::cmdText, {});
    c->Drop();
    EXPECT_FALSE(c->Connected());  // rolled back and closed
    pool_.Close(c);
    EXPECT_EQ(pool_.GetActiveConnections(), 0);
}

TEST_F(Pool, ASecondRequestOfATransactionWaitsForItsConnection)
{
    TServerConnection* c = take(0);
    const int32_t token = c->GetToken();
    c->BeginTrans();
    pool_.Release(c);
    ASSERT_EQ(pool_.GetConnection(token, "(local)", "", ""), c);  // the first request holds it

    bool timedOut = false;
    EXPECT_EQ(pool_.GetConnection(token, "(local)", "", "", 50, timedOut), nullptr);
    EXPECT_TRUE(timedOut);

    std::atomic<TServerConnection*> second{nullptr};
    std::atomic<bool> secondTimedOut{true};
    std::thread waiter([&] {
        bool t = false;
        second = pool_.GetConnection(token, "(local)", "", "", TConnectionPool::WaitForever, t);
        secondTimedOut = t;
    });
    pool_.Release(c);  // the first request ends its use
    waiter.join();
    EXPECT_EQ(second.load(), c);
    EXPECT_FALSE(secondTimedOut);

    // A waiter whose transaction ends meanwhile gets nothing, without a time-out.
    std::thread late([&] {
        bool t = true;
        second = pool_.GetConnection(token, "(local)", "", "", TConnectionPool::WaitForever, t);
        secondTimedOut = t;
    });
    c->RollbackTrans();
    pool_.Close(c);
    late.join();
    EXPECT_EQ(second.load(), nullptr);
    EXPECT_FALSE(secondTimedOut);
}

TEST_F(Pool, AReservationEndsWithTheClientConnectionThatTookIt)
{
    const TConnectionOwner owner{1}, other{2};
    TServerConnection* idle = reserve(owner);
    const int32_t idleToken = idle->GetToken();
    idle->BeginTrans();
    idle->Execute("create table T (A int)", vcl::cmdText, {});
    pool_.Release(idle);

    TServerConnection* busy = reserve(owner);
    const int32_t busyToken = busy->GetToken();
    busy->BeginTrans();
    pool_.Release(busy);
    bool timedOut = false;
    EXPECT_EQ(pool_.GetConnection(busyToken, "(local)", "", "", 0, timedOut, other), nullptr);  // not its owner
    EXPECT_EQ(pool_.GetConnection(busyToken, "(local)", "", ""), nullptr);
    ASSERT_EQ(pool_.GetConnection(busyToken, "(local)", "", "", 0, timedOut, owner), busy);  // a request uses it now

    pool_.OwnerClosed(other);  // someone else's connection: nothing
    EXPECT_EQ(pool_.GetActiveConnections(), 2);
    pool_.OwnerClosed(owner);
    EXPECT_EQ(pool_.GetConnection(idleToken, "(local)", "", "", 0, timedOut, owner), nullptr);
    // The unused one goes once a rollback thread has rolled it back.
    EXPECT_TRUE(loopback::WaitUntil([&] { return pool_.GetActiveConnections() == 1; }));
    TServerConnection* fresh = take(0);
    EXPECT_THROW(fresh->Execute("select * from T", vcl::cmdText, {}), vcl::Exception);
    pool_.Close(fresh);

    // The one in use goes when its request ends its use; its token names nothing afterwards.
    busy->Execute("select 1", vcl::cmdText, {});
    pool_.Release(busy);
    EXPECT_TRUE(loopback::WaitUntil([&] { return pool_.GetActiveConnections() == 1; }));
    EXPECT_EQ(pool_.GetConnection(busyToken, "(local)", "", "", 0, timedOut, owner), nullptr);
}

TEST_F(Pool, ReservationsAreBoundedPerClientConnectionAndInAll)
{
    const TConnectionOwner owner{1}, other{2};
    pool_.MaxReservations = 2;
    pool_.MaxMembers = 4;
    TConnectionPool::TRefusal refusal = TConnectionPool::TRefusal::None;
    TServerConnection* a = reserve(owner);
    TServerConnection* b = reserve(owner);
    EXPECT_EQ(pool_.Reserve("(local)", "sa", "", owner, refusal), nullptr);
    EXPECT_EQ(refusal, TConnectionPool::TRefusal::OwnerFull);
    TServerConnection* c = reserve(other);
    // The last member is kept for requests without a token.
    EXPECT_EQ(pool_.Reserve("(local)", "sa", "", other, refusal), nullptr);
    EXPECT_EQ(refusal, TConnectionPool::TRefusal::PoolFull);
    EXPECT_EQ(pool_.GetActiveConnections(), 3);

    // A member given back makes room: for the same login it is reused, for another login an
    // idle member is freed to make way.
    pool_.Close(a);
    TServerConnection* again = reserve(owner);
    EXPECT_EQ(again, a);
    EXPECT_NE(again->GetToken(), 0);
    pool_.Close(again);
    TServerConnection* someone = pool_.GetConnection(0, "(local)", "someone", "");
    ASSERT_NE(someone, nullptr);
    EXPECT_EQ(pool_.GetActiveConnections(), 4);
    TServerConnection* nobody = pool_.GetConnection(0, "(local)", "nobody", "");
    ASSERT_NE(nobody, nullptr);
    EXPECT_NE(nobody, a);
    EXPECT_EQ(pool_.GetActiveConnections(), 4);
    pool_.Close(nobody);  // not opened: it leaves the pool
    TServerConnection* filler = pool_.GetConnection(0, "(local)", "nobody", "");
    ASSERT_NE(filler, nullptr);

    // Full of busy members, token 0 waits for a give-back, up to its wait.
    bool timedOut = false;
    EXPECT_EQ(pool_.GetConnection(0, "(local)", "sa", "", 50, timedOut), nullptr);
    EXPECT_TRUE(timedOut);
    std::atomic<TServerConnection*> waited{nullptr};
    std::thread waiter([&] {
        bool t = false;
        waited = pool_.GetConnection(0, "(local)", "sa", "", TConnectionPool::WaitForever, t);
    });
    pool_.Close(b);
    waiter.join();
    EXPECT_EQ(waited.load(), b);
    for (TServerConnection* m : {waited.load(), c, someone, filler}) pool_.Close(m);
}

TEST_F(Pool, AnAddressPastItsBoundMakesWayOnlyWhileOthersWait)
{
    pool_.MaxMembers = 4;  // three for transactions
    pool_.MaxAddressReservations = 1;
    const TConnectionOwner first{1}, second{2}, third{3};
    const std::string office = "10.0.0.1";
    auto refusalFor = [&](TConnectionOwner owner, const std::string& address) {
        TConnectionPool::TRefusal refusal = TConnectionPool::TRefusal::None;
        TServerConnection* c = pool_.Reserve("(local)", "sa", "", owner, refusal, TPeerAddress::Parse(address));
        if (c) pool_.Close(c);
        return refusal;
    };
    // Nobody else waits: the office goes past its bound.
    TServerConnection* a = reserve(first, office);
    TServerConnection* b = reserve(second, office);
    ASSERT_NE(b, nullptr);
    TServerConnection* busy = take(0);
    TServerConnection* busyToo = take(0);

    // Full: another computer's request waits, and from then on the office makes way.
    std::atomic<TServerConnection*> waited{nullptr};
    std::thread waiter([&] {
        bool timedOut = false;
        waited = pool_.GetConnection(0, "(local)", "sa", "", TConnectionPool::WaitForever, timedOut,
                                     TConnectionOwner::None, [] { return TPeerAddress::Parse("10.0.0.2"); });
    });
    EXPECT_TRUE(loopback::WaitUntil([&] { return refusalFor(third, office) == TConnectionPool::TRefusal::AddressFull; }));
    pool_.Lock();  // the waiter wakes only once the give-back and the refusals are done
    pool_.Close(busy);
    EXPECT_EQ(refusalFor(third, office), TConnectionPool::TRefusal::AddressFull);
    pool_.Unlock();
    waiter.join();
    EXPECT_EQ(waited.load(), busy);

    // Nobody waits again: the office takes the next member given back.
    pool_.Close(busyToo);
    TServerConnection* c = reserve(third, office);
    EXPECT_EQ(c, busyToo);
    for (TServerConnection* m : {a, b, c, waited.load()}) pool_.Close(m);
}

TEST_F(Pool, AnEndedClientConnectionsRollbackKeepsItsMemberUntilDone)
{
    servicetest::TRollbackGate gate(pool_);
    const TConnectionOwner owner{1};
    pool_.MaxMembers = 4;
    TServerConnection* c = reserve(owner);
    const int32_t token = c->GetToken();
    c->BeginTrans();
    c->Execute("create table T (A int)", vcl::cmdText, {});
    pool_.Release(c);

    pool_.OwnerClosed(owner);  // returns while the rollback is held up
    ASSERT_TRUE(gate.WaitHeld());
    // Still counted, and handed out to no one: not by its token, not as an idle member.
    bool timedOut = false;
    EXPECT_EQ(pool_.GetConnection(token, "(local)", "", "", 0, timedOut, owner), nullptr);
    EXPECT_EQ(pool_.GetConnection(token, "(local)", "", "", 0, timedOut, TConnectionOwner::None), nullptr);
    TServerConnection* other = take(0);
    EXPECT_NE(other, c);
    EXPECT_EQ(pool_.GetActiveConnections(), 2);
    pool_.Close(other);

    // Clear waits for it, so the transaction has ended once Clear returns.
    std::thread release([&] { gate.Open(); });
    pool_.Clear();
    release.join();
    EXPECT_EQ(pool_.GetActiveConnections(), 0);
    TServerConnection* fresh = take(0);
    EXPECT_THROW(fresh->Execute("select * from T", vcl::cmdText, {}), vcl::Exception);
    pool_.Close(fresh);
}

TEST_F(Pool, ATokenNamesOneUseOfAMemberOnly)
{
    TServerConnection* c = take(0);
    const int32_t first = c->GetToken();
    c->BeginTrans();
    pool_.Release(c);
    TServerConnection* same = pool_.GetConnection(first, "(local)", "", "");
    ASSERT_EQ(same, c);
    c->CommitTrans();
    pool_.Close(c);
    TServerConnection* next = take(0);
    ASSERT_EQ(next, c);  // the same member, under a new token
    EXPECT_NE(next->GetToken(), first);
    next->BeginTrans();
    pool_.Release(next);
    EXPECT_EQ(pool_.GetConnection(first, "(local)", "", ""), nullptr);
    TServerConnection* end = pool_.GetConnection(next->GetToken(), "(local)", "", "");
    ASSERT_EQ(end, c);
    end->RollbackTrans();
    pool_.Close(end);
}

// The bounds a pool starts with come from the environment when it gives a usable number, so
// mwserver's pool takes them as mwdatahost's does.
TEST(PoolSettings, TheEnvironmentSetsTheBoundsAPoolStartsWith)
{
    struct Case {
        const char* members;
        const char* transactions;
        const char* waitSeconds;
        const char* perAddress;
        bool taken;
        int addressBound;
    };
    const Case cases[] = {
        {"200", "3", "5", "7", true, 7},
        {"0", "-1", "86401", "0", false, 0},  // 0: no bound on an address
        {"many", "", "1e3", "-2", false, TConnectionPool::HalfOfMaxMembers},
    };
    const TConnectionPool defaults;
    EXPECT_EQ(defaults.MaxAddressReservations, TConnectionPool::HalfOfMaxMembers);
    for (const Case& c : cases) {
        ::setenv("MW_MAX_POOL_MEMBERS", c.members, 1);
        ::setenv("MW_MAX_TRANSACTIONS_PER_CONNECTION", c.transactions, 1);
        ::setenv("MW_MEMBER_WAIT_SECONDS", c.waitSeconds, 1);
        ::setenv("MW_MAX_TRANSACTION_MEMBERS_PER_ADDRESS", c.perAddress, 1);
        const TConnectionPool pool;
        EXPECT_EQ(pool.MaxMembers, c.taken ? 200 : defaults.MaxMembers) << c.members;
        EXPECT_EQ(pool.MaxReservations, c.taken ? 3 : defaults.MaxReservations) << c.transactions;
        EXPECT_EQ(pool.LongestWait, c.taken ? 5000u : defaults.LongestWait) << c.waitSeconds;
        EXPECT_EQ(pool.MaxAddressReservations, c.addressBound) << c.perAddress;
    }
    for (const char* name : {"MW_MAX_POOL_MEMBERS", "MW_MAX_TRANSACTIONS_PER_CONNECTION", "MW_MEMBER_WAIT_SECONDS",
                             "MW_MAX_TRANSACTION_MEMBERS_PER_ADDRESS"})
        ::unsetenv(name);
}
