// A statement that writes a table reads it as SQL Server does: every value and condition of an
// UPDATE, DELETE or INSERT ... SELECT in the table as it was when the statement began, and the
// table's keys checked at the statement's end, not row by row.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

class StatementTargetsTest : public SessionFixture {
protected:
    // The rows the batch's first count reports (-1: none).
    int64_t Affected(const std::string& sql)
    {
        TCursor cursor = session_->Execute(sql);
        for (; !cursor.AtEnd(); cursor.NextResult())
            if (!cursor.IsRowset()) return cursor.RowsAffected();
        return -1;
    }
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

// Keys are checked when the statement ends: moving keys among the rows it writes runs, for a
// PRIMARY KEY, a UNIQUE constraint and a unique index, of one column or several, through a
// join and in a procedure, counted as SQL Server counts them.
TEST_F(StatementTargetsTest, KeysMovedAmongTheRowsWrittenAreCheckedAtTheEnd)
{
    Exec("create table R (Id int constraint PK_R primary key, N varchar(5))");
    Exec("create table UK (Id int primary key, K int constraint UQ_UK_K unique)");
    Exec("create table D (Doc int, Line int, T varchar(5), constraint PK_D primary key (Doc, Line))");
    Exec("create table X (Id int identity(1, 1), Doc int, Line int, T varchar(5))");
    Exec("create unique index IX_X on X (Doc, Line)");
    Exec("create table Moves (OldId int, NewId int)");
    Exec("create procedure Renumber as update R set Id = Id + 10");
    const struct {
        std::string sql;
        int64_t affected;
        std::string query;
        Rows rows;
    } cases[] = {
        {"update R set Id = Id + 1", 4, "select Id, N from R order by Id", {{"2", "a"}, {"3", "b"}, {"4", "c"}, {"5", "d"}}},
        {"update R set Id = 6 - Id where Id > 1", 3, "select Id, N from R order by N",
         {{"1", "a"}, {"4", "b"}, {"3", "c"}, {"2", "d"}}},
        {"update UK set K = 3 - K where Id <= 2", 2, "select Id, K from UK order by Id", {{"1", "2"}, {"2", "1"}, {"3", "3"}}},
        {"update D set Line = Line + 1 where Doc = 1", 3, "select Doc, Line, T from D order by T",
         {{"1", "2", "a"}, {"1", "3", "b"}, {"1", "4", "c"}, {"2", "1", "d"}}},
        {"update D set Line = 4 - Line, Doc = Doc where Doc = 1", 3, "select Doc, Line, T from D order by T",
         {{"1", "3", "a"}, {"1", "2", "b"}, {"1", "1", "c"}, {"2", "1", "d"}}},
        {"update X set Line = Line + 1 where Doc = 1", 3, "select Doc, Line, T from X order by T",
         {{"1", "2", "a"}, {"1", "3", "b"}, {"1", "4", "c"}, {"2", "1", "d"}}},
        {"update X set Doc = 3 - Doc where Line = 1", 2, "select Doc, Line, T from X order by T",
         {{"2", "1", "a"}, {"1", "2", "b"}, {"1", "3", "c"}, {"1", "1", "d"}}},
        {"update R set Id = m.NewId from R join Moves m on m.OldId = R.Id", 3, "select Id, N from R order by N",
         {{"2", "a"}, {"3", "b"}, {"1", "c"}, {"4", "d"}}},
        {"with S as (select 1 as One) update R set Id = Id + (select One from S)", 4, "select Id, N from R order by Id",
         {{"2", "a"}, {"3", "b"}, {"4", "c"}, {"5", "d"}}},
        {"exec Renumber", -1, "select Id, N from R order by Id", {{"11", "a"}, {"12", "b"}, {"13", "c"}, {"14", "d"}}},
    };
    for (const auto& c : cases) {
        Exec("delete from R; insert into R values (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
        Exec("delete from UK; insert into UK values (1, 1), (2, 2), (3, 3)");
        Exec("delete from D; insert into D values (1, 1, 'a'), (1, 2, 'b'), (1, 3, 'c'), (2, 1, 'd')");
        Exec("delete from X; insert into X (Doc, Line, T) values (1, 1, 'a'), (1, 2, 'b'), (1, 3, 'c'), (2, 1, 'd')");
        Exec("delete from Moves; insert into Moves values (1, 2), (2, 3), (3, 1)");
        EXPECT_EQ(Affected(c.sql), c.affected) << c.sql;
        EXPECT_EQ(Rows_(c.query), c.rows) << c.sql;
    }
}

// A table of another database named in the statement, and a statement that reads its target
// while it moves keys, are checked at the end too.
TEST_F(StatementTargetsTest, KeysAreCheckedAtTheEndInEveryDatabase)
{
    Exec("create database Other");
    Exec("create table Other.dbo.R (Id int primary key, Q int)");
    Exec("insert into Other.dbo.R values (1, 10), (2, 20), (3, 30)");
    EXPECT_EQ(Affected("update Other.dbo.R set Id = 4 - Id, Q = Q + isnull((select sum(x.Q) from Other.dbo.R x where x.Id < R.Id), 0)"), 3);
    EXPECT_EQ(Rows_("select Id, Q from Other.dbo.R order by Id"), (Rows{{"1", "60"}, {"2", "30"}, {"3", "10"}}));
}

// A duplicate that remains at the statement's end is refused with the key it remains at, in
// SQL Server's words for the key's kind; the statement leaves nothing, and the transaction
// it ran in goes on. So are the CHECKs and FOREIGN KEYs the rows written break at the end.
TEST_F(StatementTargetsTest, WhatRemainsBrokenAtTheEndIsRefused)
{
    Exec("create table R (Id int constraint PK_R primary key, N varchar(5), constraint CK_R check (Id < 9))");
    Exec("create table UK (Id int primary key, K int constraint UQ_UK_K unique)");
    Exec("create table X (Doc int, Line int)");
    Exec("create unique index IX_X on X (Doc, Line)");
    Exec("create table C (Id int, RId int constraint FK_C_R references R (Id))");
    Exec("insert into R values (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
    Exec("insert into UK values (1, 1), (2, 2), (3, 3)");
    Exec("insert into X values (1, 1), (1, 2), (1, 3), (2, 1)");
    Exec("insert into C values (1, 2)");
    // The texts of the row-by-row refusals SQLite makes where no key moves.
    const std::string reference = Error("update R set Id = 7 where Id = 2");
    const std::string check = Error("update R set Id = 9 where Id = 1");
    const struct {
        std::string sql, error;
    } cases[] = {
        {"update R set Id = Id + 1 where Id < 4",
         "Violation of PRIMARY KEY constraint 'PK_R'. Cannot insert duplicate key in object 'dbo.R'. The duplicate key "
         "value is (4)."},
        {"update UK set K = K + 1 where Id < 3",
         "Violation of UNIQUE KEY constraint 'UQ_UK_K'. Cannot insert duplicate key in object 'dbo.UK'. The duplicate "
         "key value is (3)."},
        {"update X set Line = Line + 1 where Doc = 1 and Line < 3",
         "Cannot insert duplicate key row in object 'dbo.X' with unique index 'IX_X'. The duplicate key value is (1, 3)."},
        {"insert into UK (Id, K) select Id + 10, K + 2 from UK where Id = 2",
         "Violation of UNIQUE KEY constraint 'UQ_UK_K'. Cannot insert duplicate key in object 'dbo.UK'. The duplicate "
         "key value is (4)."},
        {"update R set Id = Id * 3 - 1", check},
        {"update R set Id = Id + 1 where Id >= 2", reference},
    };
    Exec("begin tran");
    Exec("insert into UK values (4, 4)");
    for (const auto& c : cases) EXPECT_EQ(Error(c.sql), c.error) << c.sql;
    EXPECT_EQ(Rows_("select @@trancount"), (Rows{{"1"}}));
    Exec("commit");
    EXPECT_EQ(Rows_("select Id, N from R order by Id"), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}));
    EXPECT_EQ(Rows_("select Id, K from UK order by Id"), (Rows{{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}}));
    EXPECT_EQ(Rows_("select Doc, Line from X order by Doc, Line"), (Rows{{"1", "1"}, {"1", "2"}, {"1", "3"}, {"2", "1"}}));
    EXPECT_EQ(check.substr(0, 59), "The UPDATE statement conflicted with the CHECK constraint \"");
    EXPECT_EQ(reference.substr(0, 63), "The UPDATE statement conflicted with the REFERENCE constraint \"");
}

}  // namespace
