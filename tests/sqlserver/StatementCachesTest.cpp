// What a connection keeps typed, prepared and parsed for next time: bounded in bytes per
// connection and in the whole process, while the short statements it repeats stay served from it.
#include <string>
#include <vector>

#include "platform/sqlserver/SqlMemory.h"
#include "tests/sqlserver/SqlFixture.h"
#include "tests/transport/Loopback.h"

namespace {

using namespace sqltest;

// A distinct statement of about bytes: an IN list of numbers from first on.
std::string LongStatement(int first, size_t bytes)
{
    std::string sql = "select count(*) as N from Steps where Id in (" + std::to_string(first);
    for (int k = first + 1; sql.size() < bytes; ++k) sql += ", " + std::to_string(k);
    return sql + ")";
}

class StatementCachesTest : public SqlFixture {
protected:
    std::unique_ptr<TSession> Account()
    {
        auto session = Connect();
        session->ExecuteNoRecords(
            "create table AccSetInfo (ItemName varchar(40) primary key, ItemValue varchar(100)); "
            "create table Steps (Id int identity(1, 1) primary key, Step varchar(40), Note varchar(200)); "
            "create table Goods (ID int primary key, Name varchar(20), Price money, Qty int); "
            "insert into AccSetInfo values ('AccSetState', '0'); "
            "insert into Goods values (1, 'pen', 1.5, 10)");
        return session;
    }
};

// The statements an account set's programs repeat, as they write them.
const std::vector<std::pair<std::string, std::vector<TValue>>> kRepeated = {
    {"select ItemValue from AccSetInfo where ItemName = 'AccSetState'", {}},
    {"update AccSetInfo set ItemValue = ? where ItemName = 'AccSetState'", {TValue::Text("1")}},
    {"insert into Steps (Step, Note) values (?, ?)", {TValue::Text("open"), TValue::Text("a note")}},
    {"select SCOPE_IDENTITY() as NewLogID", {}},
    {"select ID, Name, Price, Qty from Goods where Price > ? order by Name", {TValue::Integer(1)}},
    {"select sum(Price * Qty) as Total from Goods", {}},
    {"update Goods set Qty = Qty - 1 where ID = ?", {TValue::Integer(1)}},
    {"select count(*) as N from Steps", {}},
};

}  // namespace

// Between the rounds of the statements a connection repeats come one-off statements, long ones
// of 0.6 MB (kept by none of the caches) and ones of 40 KB that fill them past their bytes: from
// the second round on every repeated statement is found parsed, typed and prepared.
TEST_F(StatementCachesTest, TheStatementsAConnectionRepeatsAreServedFromItsCachesBesideLongOnes)
{
    auto session = Account();
#if defined(__SANITIZE_THREAD__)
    constexpr int kRounds = 6;  // it types the long ones many times slower
#else
    constexpr int kRounds = 12;
#endif
    int first = 1000000;
    TSession::TCacheFigures afterFirst;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& [sql, params] : kRepeated) session->ExecuteNoRecords(sql, params);
        if (round == 0) afterFirst = session->CacheFigures();
        for (size_t bytes : {size_t{600000}, size_t{40000}, size_t{40000}, size_t{40000}, size_t{40000}}) {
            EXPECT_EQ(Query(*session, LongStatement(first, bytes)), (Rows{{"0"}}));
            first += 100000;
        }
    }
    const TSession::TCacheFigures last = session->CacheFigures();
    const int64_t repeats = static_cast<int64_t>(kRepeated.size()) * (kRounds - 1);
    // The one-offs are never found; every repeat is.
    EXPECT_EQ(last.parsedHits - afterFirst.parsedHits, repeats);
    EXPECT_EQ(last.typedHits - afterFirst.typedHits, repeats);
    EXPECT_EQ(last.preparedHits - afterFirst.preparedHits, repeats);
    EXPECT_LE(last.connectionBytes, size_t{16} << 20);
    EXPECT_LE(last.sessionBytes, size_t{16} << 20);
}

// With small bounds, a connection's caches and all of the process's hold at most their bytes
// however many distinct statements run, and what they still hold is served.
TEST_F(StatementCachesTest, TheCachesHoldAtMostTheirBytesPerConnectionAndInAll)
{
    struct Case {
        size_t perConnection;
        size_t inAll;
    };
    int n = 0;
    for (const Case c : {Case{2 << 20, 64 << 20}, Case{8 << 20, 3 << 20}}) {
        // An instance of its own. Opening it may close one that earlier tests left open, with
        // the caches its kept connections held: what is held in the process is counted after.
        instance_ = TSqlInstance::Open(folder_ + "/bounds" + std::to_string(n++));
        // What the connections of other tests still hold counts in the process's bound too.
        const size_t before = memory::TCacheAccount::HeldInProcess();
        loopback::Setting perConnection("MW_SQL_CACHE_BYTES_PER_CONNECTION", std::to_string(c.perConnection).c_str());
        loopback::Setting inAll("MW_SQL_CACHE_BYTES", std::to_string(before + c.inAll).c_str());
        // Connections opened under these settings.
        auto one = Account();
        auto other = Connect();
        for (int k = 0; k < 240; ++k) {
            TSession& session = k % 2 ? *other : *one;
            EXPECT_EQ(Query(session, LongStatement(k * 100000, 8000)), (Rows{{"0"}}));
            for (TSession* s : {one.get(), other.get()}) {
                const TSession::TCacheFigures f = s->CacheFigures();
                EXPECT_LE(f.connectionBytes, c.perConnection) << k;
                EXPECT_LE(f.sessionBytes, c.perConnection) << k;
            }
            EXPECT_LE(memory::TCacheAccount::HeldInProcess(), before + c.inAll) << k;
        }
        // The last statement is still kept, and found again.
        const TSession::TCacheFigures f = other->CacheFigures();
        EXPECT_EQ(Query(*other, LongStatement(239 * 100000, 8000)), (Rows{{"0"}}));
        EXPECT_EQ(other->CacheFigures().typedHits, f.typedHits + 1);
        EXPECT_EQ(other->CacheFigures().preparedHits, f.preparedHits + 1);
        one.reset();
        other.reset();
    }
}

// A connection keeps the tables its statements described from one typing to the next, and sees
// them as they are once another connection, or it, has changed them: a table with another
// column, one made again with other types, one of another database under the same name.
TEST_F(StatementCachesTest, TablesDescribedForOneStatementAreSeenAsTheyAreByTheNext)
{
    auto mine = Connect();
    auto other = Connect();
    mine->ExecuteNoRecords("create table C (A int)");
    mine->ExecuteNoRecords("insert into C values (1)");
    other->ExecuteNoRecords("alter table C add B varchar(3)");
    mine->ExecuteNoRecords("insert into C values (2, 'xy')");
    EXPECT_EQ(Query(*mine, "select A, B from C order by A"), (Rows{{"1", "NULL"}, {"2", "xy"}}));
    other->ExecuteNoRecords("drop table C; create table C (A varchar(3))");
    EXPECT_EQ(ErrorOf([&] { mine->ExecuteNoRecords("insert into C values ('abcd')"); }), texts::StringTruncated);
    mine->ExecuteNoRecords("insert into C values ('ab')");
    mine->ExecuteNoRecords("alter table C add N money");
    mine->ExecuteNoRecords("insert into C values ('cd', 1.25)");
    EXPECT_EQ(Query(*mine, "select A, N from C order by A"), (Rows{{"ab", "NULL"}, {"cd", "1.2500"}}));
    // Another database attached under a name another one had.
    mine->ExecuteNoRecords("create database D1");
    Connect("D1")->ExecuteNoRecords("create table T (A int)");
    mine->ExecuteNoRecords("insert into D1.dbo.T values (7)");
    mine->ExecuteNoRecords("drop database D1");
    mine->ExecuteNoRecords("create database D1");
    Connect("D1")->ExecuteNoRecords("create table T (A varchar(2))");
    EXPECT_EQ(ErrorOf([&] { mine->ExecuteNoRecords("insert into D1.dbo.T values ('abc')"); }), texts::StringTruncated);
}
