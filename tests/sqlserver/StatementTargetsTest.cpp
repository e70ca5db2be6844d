// A statement that writes a table reads it as SQL Server does: every value and condition of an
// UPDATE, DELETE or INSERT ... SELECT in the table as it was when the statement began.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

class StatementTargetsTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
    }

    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }
    Rows Rows_(const std::string& sql) { return Query(*session_, sql); }
    std::string Error(const std::string& sql)
    {
        return ErrorOf([&] {
            TCursor cursor = session_->Execute(sql);
            ReadAll(cursor);
        });
    }
    // The rows the batch's first count reports (-1: none).
    int64_t Affected(const std::string& sql)
    {
        TCursor cursor = session_->Execute(sql);
        for (; !cursor.AtEnd(); cursor.NextResult())
            if (!cursor.IsRowset()) return cursor.RowsAffected();
        return -1;
    }

    std::unique_ptr<TSession> session_;
};

// The running totals' table: Id 1..4, Q 10..40, M 1.00..4.00.
constexpr const char* kRunning =
    "create table U (Id int primary key, Q int, M decimal(10, 2));"
    "insert into U values (1, 10, 1.00), (2, 20, 2.00), (3, 30, 3.00), (4, 40, 4.00)";

// Each statement over U's first rows stores what SQL Server stores (its rows counted as it
// counts them), read in the table as the statement found it: SET and WHERE, correlated
// subqueries and not, self-joins, aggregates, EXISTS, IN, through a view, in a procedure.
TEST_F(StatementTargetsTest, StatementsReadTheirTargetAsItWasWhenTheyBegan)
{
    const struct {
        std::string sql;
        int64_t affected;
        Rows rows;  // Id, Q, M of U afterwards
    } cases[] = {
        {"update U set Q = Q + isnull((select sum(Q) from U u2 where u2.Id < U.Id), 0)", 4,
         {{"1", "10", "1.00"}, {"2", "30", "2.00"}, {"3", "60", "3.00"}, {"4", "100", "4.00"}}},
        {"update U set M = M + (select M from U p where p.Id = U.Id - 1)", 4,
         {{"1", "10", "NULL"}, {"2", "20", "3.00"}, {"3", "30", "5.00"}, {"4", "40", "7.00"}}},
        {"update U set Q = 0 where exists (select 1 from U x where x.Id = U.Id - 1 and x.Q <> 0)", 3,
         {{"1", "10", "1.00"}, {"2", "0", "2.00"}, {"3", "0", "3.00"}, {"4", "0", "4.00"}}},
        {"update U set Q = Q * 2 where Q in (select x.Q + 10 from U x where x.Id < U.Id)", 3,
         {{"1", "10", "1.00"}, {"2", "40", "2.00"}, {"3", "60", "3.00"}, {"4", "80", "4.00"}}},
        {"update U set Q = (select avg(x.Q) from U x where x.Id <> U.Id)", 4,
         {{"1", "30", "1.00"}, {"2", "26", "2.00"}, {"3", "23", "3.00"}, {"4", "20", "4.00"}}},
        {"update U set Q = (select x.Q from U x where x.Id = 5 - U.Id), M = (select x.M from U x where x.Id = 5 - U.Id)", 4,
         {{"1", "40", "4.00"}, {"2", "30", "3.00"}, {"3", "20", "2.00"}, {"4", "10", "1.00"}}},
        {"update U set Q = (select max(Q) from U) - Q where Id > 1", 3,
         {{"1", "10", "1.00"}, {"2", "20", "2.00"}, {"3", "10", "3.00"}, {"4", "0", "4.00"}}},
        {"update U set Q = p.Q from U join U p on p.Id = U.Id - 1", 3,
         {{"1", "10", "1.00"}, {"2", "10", "2.00"}, {"3", "20", "3.00"}, {"4", "30", "4.00"}}},
        {"update x set Q = x.Q + p.Q from U x, U p where p.Id = x.Id - 1", 3,
         {{"1", "10", "1.00"}, {"2", "30", "2.00"}, {"3", "50", "3.00"}, {"4", "70", "4.00"}}},
        {"update U set Q = Q + isnull((select sum(Q) from VU v where v.Id < U.Id), 0)", 4,
         {{"1", "10", "1.00"}, {"2", "30", "2.00"}, {"3", "60", "3.00"}, {"4", "100", "4.00"}}},
        {"with C as (select Id, Q from U) update U set Q = Q + isnull((select sum(Q) from C where C.Id < U.Id), 0)", 4,
         {{"1", "10", "1.00"}, {"2", "30", "2.00"}, {"3", "60", "3.00"}, {"4", "100", "4.00"}}},
        {"delete from U where exists (select 1 from U x where x.Id = U.Id - 1)", 3, {{"1", "10", "1.00"}}},
        {"delete from U where Q > (select avg(x.Q) from U x where x.Id <= U.Id)", 3, {{"1", "10", "1.00"}}},
        {"insert into U (Id, Q, M) select Id + (select max(Id) from U), Q + (select sum(Q) from U x where x.Id < U.Id), M "
         "from U where Id < 3",
         2,
         {{"1", "10", "1.00"}, {"2", "20", "2.00"}, {"3", "30", "3.00"}, {"4", "40", "4.00"}, {"5", "NULL", "1.00"},
          {"6", "30", "2.00"}}},
    };
    for (const auto& c : cases) {
        Exec(kRunning);
        Exec("create view VU as select Id, Q from U");
        EXPECT_EQ(Affected(c.sql), c.affected) << c.sql;
        EXPECT_EQ(Rows_("select Id, Q, M from U order by Id"), c.rows) << c.sql;
        Exec("drop view VU; drop table U");
    }
}

// A procedure's statements read their target so too, and a trigger the file holds fires on the
// rows written, with their new values.
TEST_F(StatementTargetsTest, ProceduresAndTriggersSeeTheStatementsValues)
{
    Exec(kRunning);
    Exec("create table L (Id int, Q int)");
    StoreTrigger("create trigger U_Log after update on U begin insert into L values (new.Id, new.Q); end");
    Exec("create procedure Running as update U set Q = Q + isnull((select sum(Q) from U u2 where u2.Id < U.Id), 0)");
    Exec("exec Running");
    const Rows running{{"1", "10"}, {"2", "30"}, {"3", "60"}, {"4", "100"}};
    EXPECT_EQ(Rows_("select Id, Q from U order by Id"), running);
    EXPECT_EQ(Rows_("select Id, Q from L order by Id"), running);
}

}  // namespace
