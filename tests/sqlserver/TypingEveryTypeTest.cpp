// Every expression has SQL Server's type and every node computes SQL Server's value for that
// type, whatever the type: integers at their range's edges, float and real, the character types
// with their lengths, bit, and data type precedence where branches and arguments meet; every
// store converts to its target's declared type. Each case gives SQL Server's value and type, or
// the text of its fault.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

class TypingEveryTypeTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
        Exec("create table Pay (Id int primary key, M money, D decimal(18, 3), Q int, B bigint, F float, V varchar(10))");
        Exec("insert into Pay values (1, 12.50, 100.000, -2147483648, -9223372036854775808, 0.5, '15')");
    }

    void Exec(const std::string& sql, std::vector<TValue> params = {})
    {
        session_->ExecuteNoRecords(sql, std::move(params));
    }

    using TCase = TStatementCase;
    void Expect(std::initializer_list<TCase> cases)
    {
        for (const TCase& c : cases) ExpectStatement(*session_, c);
    }

    std::unique_ptr<TSession> session_;
};

// A procedure's variables take what is assigned to them as SQL Server converts it: money as
// text with two places, an empty text as the integer 0, a float as text of six digits at most,
// a text cut to the variable's length.
TEST_F(TypingEveryTypeTest, AssignmentsToVariablesConvertToTheirDeclaredTypes)
{
    Exec("create procedure Assigned as "
         "declare @s varchar(10), @m money, @i int, @f float, @c varchar(3) "
         "set @m = 2.5 set @s = @m select @s "
         "set @i = '' select @i "
         "set @f = 0.1 set @f = @f + 0.2 set @s = @f select @s "
         "set @c = 'abcdef' select @c");
    EXPECT_EQ(Query(*session_, "exec Assigned"), (Rows{{"2.50"}, {"0"}, {"0.3"}, {"abc"}}));
}

// One door: T-SQL's forms are read and typed (TOP, INSERT without INTO, DELETE without FROM, a
// recursive common table, a windowed sum); SQLite's own forms and the T-SQL the local server
// does not run are refused in SQL Server's words or its own, never SQLite's, and store nothing.
TEST_F(TypingEveryTypeTest, EveryStatementIsReadOrRefusedInSqlServersWords)
{
    Exec("create table Two (Id int primary key)");
    Exec("insert into Two values (1), (2)");
    const std::string recursive = "with T(n) as (select 1 union all select n + 1 from T where n < 10) ";
    const std::string notRun = "The local server does not run ";
    const TCase cases[] = {
        {"select top 1 Id from Two order by Id desc", {{"2"}}},
        {"select top (1) Id from Two order by Id", {{"1"}}},
        {"select top 0 Id from Two", {}},
        {recursive + "select sum(0.1) from T", {{"1.0"}}, F::ftBCD, 38, 1},
        {recursive + "select 0.1 + 0.2, cast(2.675 as decimal(5, 2)) from T where n = 1", {{"0.3", "2.68"}}, F::ftBCD, 2, 1},
        {recursive + "select 2147483647 + n from T", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting expression to data type int."},
        {"select sum(M) over () from Pay", {{"12.5000"}}, F::ftCurrency, 19, 4},
        {"select round(cast(1.5 as float), 0, 1)", {{"1"}}, F::ftFloat},
        {"select Id into Copy from Two", {}, F::ftUnknown, 0, 0,
         notRun + "SELECT ... INTO; make the table with CREATE TABLE and fill it with INSERT ... SELECT."},
        {"select * from #Temp", {}, F::ftUnknown, 0, 0, notRun + "temporary tables ('#Temp')."},
        {"declare c cursor for select Id from Two", {}, F::ftUnknown, 0, 0, notRun + "the T-SQL statement DECLARE."},
        {"open c", {}, F::ftUnknown, 0, 0, notRun + "the T-SQL statement OPEN."},
        {"select convert(varchar(10), M, 1) from Pay", {}, F::ftUnknown, 0, 0, notRun + "CONVERT with a style."},
        {"insert into Two (Id) values (5) returning Id", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'returning'."},
        {"insert into Two (Id) values (1) on conflict do nothing", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'on'."},
        {"insert or ignore into Two (Id) values (1)", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'or'."},
        {"replace into Two (Id) values (1)", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'replace'."},
        {"update Two set Id = 3 where Id = 2 returning Id", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'returning'."},
        {"select Id from Two limit 1", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '1'."},
        {"select length('abc')", {}, F::ftUnknown, 0, 0, "'length' is not a recognized built-in function name."},
        {"select printf('%d', 1)", {}, F::ftUnknown, 0, 0, "'printf' is not a recognized built-in function name."},
        {"with recursive T(n) as (select 1) select n from T", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'T'."},
        {"insert into Two (Id) values (2147483647 + 1)", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting expression to data type int."},
    };
    for (const TCase& c : cases) ExpectStatement(*session_, c);
    Exec("insert Two (Id) values (3)");
    Exec("delete Two where Id = 1");
    EXPECT_EQ(Query(*session_, "select Id from Two order by Id"), (Rows{{"2"}, {"3"}})) << "nothing else was stored";
}

}  // namespace
