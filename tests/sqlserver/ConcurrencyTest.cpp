#include <mutex>
#include <thread>

#include "tests/sqlserver/SqlFixture.h"

using namespace sqltest;

using ConcurrencyTest = SqlFixture;

// Eight sessions, each on its own thread, write and read one database at once: plain
// statements, batches, and transactions that read before they write.
TEST_F(ConcurrencyTest, EightSessionsWriteAndReadOneDatabaseAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    {
        auto setup = Connect();
        setup->ExecuteNoRecords("create database Shared; use Shared; "
                                "create table Ledger(ID int identity(1,1), Worker int, Round int, Note varchar(20)); "
                                "create table Counter(Worker int primary key, Total int)");
        for (int w = 0; w < kThreads; ++w)
            setup->ExecuteNoRecords("insert into Counter values(?, 0)", {TValue::Integer(w)});
    }
    std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([&, w] {
            try {
                auto session = TSession::Open(PoolConnectionString("Shared"), instance_);
                const TValue worker = TValue::Integer(w);
                for (int round = 0; round < kRounds; ++round) {
                    session->ExecuteNoRecords("insert into Ledger(Worker, Round, Note) values(?, ?, 'plain')",
                                              {worker, TValue::Integer(round)});
                    session->BeginTrans();
                    Rows total = Query(*session, "select Total from Counter where Worker = ?", {worker});
                    Query(*session, "select count(*) from Ledger; select max(ID) from Ledger");
                    session->ExecuteNoRecords("update Counter set Total = ? where Worker = ?",
                                              {TValue::Integer(std::stoll(total.at(0).at(0)) + 1), worker});
                    session->ExecuteNoRecords("insert into Ledger(Worker, Round, Note) values(?, ?, 'in trans')",
                                              {worker, TValue::Integer(round)});
                    session->CommitTrans();
                    Query(*session, "select Worker, count(*) from Ledger group by Worker");
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex);
                errors.push_back(e.what());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(errors, std::vector<std::string>{});

    auto check = Connect("Shared");
    EXPECT_EQ(Query(*check, "select count(*) from Ledger"), (Rows{{std::to_string(kThreads * kRounds * 2)}}));
    EXPECT_EQ(Query(*check, "select count(*) from Counter where Total = ?", {TValue::Integer(kRounds)}),
              (Rows{{std::to_string(kThreads)}}))
        << "no update was lost";
}
