// A subquery read as one value that gives more rows ends its statement as SQL Server ends it
// (512) wherever it stands, and the statement changes nothing; one of one row or none gives
// that row's value (or NULL) in its own type.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

const std::string kSubqueryRows =
    "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or "
    "when the subquery is used as an expression.";

class SubqueryRowsTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // O has two rows; T, the outer table, three, so that every correlated case meets a row
        // whose subquery gives two.
        Exec("create table O (Id int primary key, M money, D decimal(30, 4), N nvarchar(10))");
        Exec("insert into O values (1, 1.50, 12345678901234567890.1234, N'a')");
        Exec("insert into O values (2, 2.25, 2, N'b')");
        Exec("create table T (Id int primary key, M money, V int)");
        Exec("insert into T values (1, 10, 0)");
        Exec("insert into T values (2, 20, 0)");
        Exec("insert into T values (3, 30, 0)");
    }
};

// Every place the reader takes a value: the subquery gives two rows for at least one row that is
// read, and the statement fails.
TEST_F(SubqueryRowsTest, TwoRowsEndTheStatementWhereverTheValueIsRead)
{
    const char* cases[] = {
        "select (select M from O)",
        "select Id, (select M from O) from T",
        "select Id, (select M from O where O.Id <= T.Id) from T",
        "select Id from T where M = (select M from O)",
        "select Id from T where (select M from O where O.Id <= T.Id) is not null",
        "select Id from T where M > (select M from O where O.Id < T.Id)",
        "select case when (select M from O) > 0 then 1 else 0 end",
        "select Id, case when V = 0 then (select N from O) end from T",
        "select isnull((select D from O), 0)",
        "select abs((select M from O where O.Id <= T.Id)) from T",
        "select len((select N from O))",
        "select (select M from O) + 1",
        "select (select M from O union all select M from O where Id = 1)",
        "select (select top 2 M from O order by Id)",
        "select Id, (select count(*) from O group by Id) from T",
        "select Id from T order by (select M from O where O.Id <= T.Id)",
        "select * from (select Id, (select M from O) as X from T) q",
        "select Id from T where exists (select 1 from O where O.M = (select M from O))",
    };
    for (const char* sql : cases) {
        std::string error = ErrorOf([&] { Rows_(sql); });
        EXPECT_EQ(error, kSubqueryRows) << sql;
    }
}

// The statements that write: the error ends each, and no row of it is kept, in a transaction
// as outside one.
TEST_F(SubqueryRowsTest, AStatementThatFailsSoStoresNothing)
{
    Exec("create table W (Id int identity primary key, M money)");
    Exec("create view OV as select Id, (select M from O where O.Id <= T.Id) as X from T");
    const char* cases[] = {
        "update T set M = (select M from O)",
        "update T set M = (select M from O where O.Id <= T.Id)",
        "update T set V = 1 where M = (select M from O where O.Id < T.Id) or V = 0",
        "delete from T where M > (select M from O where O.Id < T.Id)",
        "insert into W (M) values ((select M from O))",
        "insert into W (M) select (select M from O where O.Id <= T.Id) from T",
        "insert into W (M) select X from OV",
    };
    const Rows before = Rows_("select Id, M, V from T order by Id");
    for (const char* sql : cases) {
        EXPECT_EQ(ErrorOf([&] { Exec(sql); }), kSubqueryRows) << sql;
        session_->BeginTrans();
        EXPECT_EQ(ErrorOf([&] { Exec(sql); }), kSubqueryRows) << sql;
        session_->CommitTrans();
        EXPECT_EQ(Rows_("select Id, M, V from T order by Id"), before) << sql;
        EXPECT_EQ(Rows_("select count(*) from W"), (Rows{{"0"}})) << sql;
    }
    // A one-row insert whose trigger fails after the row is written keeps neither.
    Exec("create table G (Id int primary key, M money)");
    StoreTrigger("create trigger G_Fail after insert on G begin update T set M = (select M from O) where Id = new.Id; end");
    for (bool inTransaction : {false, true}) {
        if (inTransaction) session_->BeginTrans();
        EXPECT_EQ(ErrorOf([&] { Exec("insert into G values (1, 5)"); }), kSubqueryRows) << inTransaction;
        if (inTransaction) session_->CommitTrans();
        EXPECT_EQ(Rows_("select count(*) from G"), (Rows{{"0"}})) << inTransaction;
        EXPECT_EQ(Rows_("select Id, M, V from T order by Id"), before) << inTransaction;
    }
}

// A procedure's SET @v = (select ...) and SELECT @v = (select ...) fail as the statements do.
TEST_F(SubqueryRowsTest, AProceduresAssignmentFails)
{
    Exec("create procedure SetOne @v money output as set @v = (select M from O)");
    Exec("create procedure SelectOne @v money output as select @v = (select M from O where O.Id <= T.Id) from T");
    for (const char* proc : {"SetOne", "SelectOne"}) {
        std::vector<TProcParam> params{{"@v", TParamDirection::pdInputOutput, TValue::Integer(7)}};
        EXPECT_EQ(ErrorOf([&] { session_->ExecProc(proc, params); }), kSubqueryRows) << proc;
    }
}

// One row or none is a value (or NULL) of the subquery's own type, exact values exact; a
// subquery that SQLite would stop at its first row is not run past its second.
TEST_F(SubqueryRowsTest, OneRowOrNoneIsTheValue)
{
    const struct {
        const char* sql;
        Rows rows;
    } cases[] = {
        {"select Id, (select M from O where O.Id = T.Id) from T order by Id",
         {{"1", "1.5000"}, {"2", "2.2500"}, {"3", "NULL"}}},
        {"select (select D from O where Id = 1)", {{"12345678901234567890.1234"}}},
        {"select (select D from O where Id = 1) + 1", {{"12345678901234567891.1234"}}},
        {"select (select N from O where Id = 2)", {{"b"}}},
        {"select Id from T where (select N from O where O.Id = T.Id) = N'A'", {{"1"}}},
        {"select Id from T where M > (select M from O where O.Id = 2) * 5 order by Id", {{"2"}, {"3"}}},
        {"select (select M from O where Id = 9)", {{"NULL"}}},
        {"select (select max(M) from O)", {{"2.2500"}}},
        {"select (select count(*) from O where Id > 5)", {{"0"}}},
        {"select (select top 1 M from O order by M desc)", {{"2.2500"}}},
        {"select (select M from O where Id = 1 union all select M from O where Id = 9)", {{"1.5000"}}},
        {"select Id from T where Id in (select Id from O) order by Id", {{"1"}, {"2"}}},
        {"select count(*) from T where exists (select Id from O)", {{"3"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rows_(c.sql), c.rows) << c.sql;
    // The value keeps the column's type for the data layer.
    TCursor cursor = session_->Execute("select (select M from O where Id = 1) as X");
    EXPECT_EQ(cursor.Columns().at(0).type, TSqlFieldType::ftCurrency);
    Exec("update T set M = (select M from O where O.Id = T.Id)");
    EXPECT_EQ(Rows_("select Id, M from T order by Id"), (Rows{{"1", "1.5000"}, {"2", "2.2500"}, {"3", "NULL"}}));
}

// SQL Server raises the error only where the subquery is evaluated: a branch not taken, an
// empty outer table or a row the WHERE leaves out reads no subquery.
TEST_F(SubqueryRowsTest, OnlyASubqueryThatRunsFails)
{
    Exec("create table E (Id int)");
    const struct {
        const char* sql;
        Rows rows;
    } cases[] = {
        {"select (select M from O) from E", {}},
        {"select Id, (select M from O where O.Id <= T.Id) from T where Id = 1", {{"1", "1.5000"}}},
        {"select case when 1 = 0 then (select M from O) else 0 end", {{"0.0000"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rows_(c.sql), c.rows) << c.sql;
}

}  // namespace
