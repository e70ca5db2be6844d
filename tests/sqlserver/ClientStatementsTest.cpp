// Statements as a client writes them, over a table of every kind of column: each gives SQL
// Server's answer (2005/2008, us_english, default options) or its refusal, and what is refused
// stores nothing. The cases run in order on one connection: stores are read back by later rows.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

constexpr const char* kTables[] = {
    "create table T (Id int primary key, I int, B bigint, TI tinyint, SI smallint, BT bit, F float, R real, "
    "M money, SM smallmoney, D decimal(10, 2), V varchar(10), NV nvarchar(10), DT datetime, SDT smalldatetime)",
    "insert into T values (1, 2147483647, 9223372036854775807, 255, 32767, 1, 0.1, 0.5, 12.50, 1.25, 100.00, "
    "'abc', N'ab', '2026-03-04 10:11:12.123', '2026-03-04 10:11:29')",
    "insert into T (Id, I, B, TI, SI, BT) values (2, -2147483648, -9223372036854775808, 0, -32768, 0)",
    "create table S (Id int, I int, TI tinyint, BT bit, F float, V varchar(3), DT datetime, SDT smalldatetime, "
    "D decimal(5, 2), M money)",
};

const char* const kIntOverflow = "Arithmetic overflow error converting expression to data type int.";
const char* const kBigIntOverflow = "Arithmetic overflow error converting expression to data type bigint.";
const char* const kDateText = "Conversion failed when converting date and/or time from character string.";
const char* const kNotNumeric = "Error converting data type varchar to numeric.";
const char* const kTruncated = "String or binary data would be truncated.";

std::string Implicit(const char* to)
{
    return std::string("Implicit conversion from data type datetime to ") + to +
           " is not allowed. Use the CONVERT function to run this query.";
}

class ClientStatementsTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        Connect()->ExecuteNoRecords("create database Probe");
        session_ = Connect("Probe");
        for (const char* sql : kTables) session_->ExecuteNoRecords(sql);
    }

    void Expect(std::initializer_list<TStatementCase> cases)
    {
        for (const TStatementCase& c : cases) ExpectStatement(*session_, c);
    }

    std::unique_ptr<TSession> session_;
};

// SQLite's own statements and forms are refused in SQL Server's words, never run as written.
TEST_F(ClientStatementsTest, FormsOfAnotherDialectAreRefused)
{
    Expect({
        {"insert into T (Id) values (3) returning Id", {}, {}, 0, 0, "Incorrect syntax near 'returning'."},
        {"insert or replace into T (Id) values (1)", {}, {}, 0, 0, "Incorrect syntax near 'or'."},
        {"update or ignore T set I = 1", {}, {}, 0, 0, "Incorrect syntax near 'or'."},
        {"insert into T (Id) values (7) on conflict do nothing", {}, {}, 0, 0, "Incorrect syntax near 'on'."},
        {"select 1 where 'a' glob 'a'", {}, {}, 0, 0, "Incorrect syntax near 'glob'."},
        {"select json('{}')", {}, {}, 0, 0, "'json' is not a recognized built-in function name."},
        {"select Id from T limit 1", {}, {}, 0, 0, "Incorrect syntax near '1'."},
        // Table options that change how rows are kept, and the conflict clause that deletes the
        // rows a new one meets.
        {"create table X1 (a int) strict", {}, {}, 0, 0, "Incorrect syntax near 'strict'."},
        {"create table X1 (a int primary key) without rowid", {}, {}, 0, 0, "Incorrect syntax near 'without'."},
        {"create table X1 (a int unique on conflict replace)", {}, {}, 0, 0, "Incorrect syntax near 'conflict'."},
        {"create table X1 (a int, unique (a) on conflict ignore)", {}, {}, 0, 0, "Incorrect syntax near 'conflict'."},
        {"create table X1 (a int not null on conflict replace)", {}, {}, 0, 0, "Incorrect syntax near 'conflict'."},
        {"create table X1 (a int) on [PRIMARY]", {}, {}, 0, 0,
         "The local server does not run CREATE TABLE ... ON a filegroup."},
        // SQLite's functions, date keywords and forms of CREATE.
        {"select strftime('%Y', DT) from T where Id = 1", {}, {}, 0, 0,
         "'strftime' is not a recognized built-in function name."},
        {"select current_date", {}, {}, 0, 0, "Incorrect syntax near 'current_date'."},
        {"select current_time", {}, {}, 0, 0, "Incorrect syntax near 'current_time'."},
        {"create table if not exists X1 (a int)", {}, {}, 0, 0, "Incorrect syntax near 'if'."},
        {"create view if not exists W1 as select Id from T", {}, {}, 0, 0, "Incorrect syntax near 'if'."},
        {"create index if not exists ix1 on T (I)", {}, {}, 0, 0, "Incorrect syntax near 'if'."},
        {"create table X1 (a int, b int generated always as (a + 1))", {}, {}, 0, 0,
         "Incorrect syntax near 'generated'."},
        {"create table X1 (a int, b as (a + 1) stored)", {}, {}, 0, 0, "Incorrect syntax near 'stored'."},
        {"create table X1 (a int, b as (a + 1) virtual)", {}, {}, 0, 0, "Incorrect syntax near 'virtual'."},
        {"select count(*) from T", {{"2"}}},
        {"create table X1 (a int); select count(*) from X1", {{"0"}}},
        {"create table X2 (a int, b as (a + 1) persisted); insert into X2 (a) values (1); select b from X2", {{"2"}}},
        {"create table X3 (a integer primary key autoincrement)", {}, {}, 0, 0, "Incorrect syntax near 'autoincrement'."},
        {"create table X3 (a int identity(1, 1) primary key, b int); insert into X3 (b) values (5); select a, b from X3",
         {{"1", "5"}}},
        {"begin immediate", {}, {}, 0, 0, "Incorrect syntax near 'immediate'."},
        {"begin exclusive transaction", {}, {}, 0, 0, "Incorrect syntax near 'exclusive'."},
        {"begin deferred tran; commit", {}, {}, 0, 0, "Incorrect syntax near 'deferred'."},
        {"begin tran; select @@trancount; commit tran", {{"1"}}},
        // A name the database holds, told in SQL Server's words.
        {"create table X1 (a int)", {}, {}, 0, 0, "There is already an object named 'X1' in the database."},
        {"create table [X1] (a int)", {}, {}, 0, 0, "There is already an object named 'X1' in the database."},
        {"create view T as select 1 as a", {}, {}, 0, 0, "There is already an object named 'T' in the database."},
        {"create index ix1 on X1 (a); create index ix1 on X1 (a)", {}, {}, 0, 0,
         "The operation failed because an index or statistics with name 'ix1' already exists on table 'X1'."},
    });
}

// Rows are ordered by the statement's own ORDER BY; one inside a view, derived table, subquery
// or common table orders nothing unless TOP takes rows by it.
TEST_F(ClientStatementsTest, OnlyTheStatementOrdersItsRowsOrTopTakesThem)
{
    const std::string inside = "The ORDER BY clause is invalid in views, inline functions, derived tables, subqueries, "
                               "and common table expressions, unless TOP, OFFSET or FOR XML is also specified.";
    Expect({
        {"select Id from T where Id in (select Id from T order by Id)", {}, {}, 0, 0, inside},
        {"select Id from (select Id from T order by Id) d", {}, {}, 0, 0, inside},
        {"select (select Id from T where Id = 1 order by Id)", {}, {}, 0, 0, inside},
        {"select 1 where exists (select Id from T order by I)", {}, {}, 0, 0, inside},
        {"with c as (select Id from T order by Id) select Id from c", {}, {}, 0, 0, inside},
        {"create view W1 as select Id from T order by Id", {}, {}, 0, 0, inside},
        {"select Id from T order by Id desc", {{"2"}, {"1"}}},
        {"select Id from T union all select Id from T order by Id", {{"1"}, {"1"}, {"2"}, {"2"}}},
        {"with c as (select Id from T) select Id from c order by Id desc", {{"2"}, {"1"}}},
        {"select Id from (select top 1 Id from T order by Id desc) d", {{"2"}}},
        {"select Id from T where Id in (select top 1 Id from T order by Id)", {{"1"}}},
        {"insert into S (Id) select Id from T order by Id; select count(*) from S", {{"2"}}},
    });
}

// HAVING without GROUP BY makes a select's rows one group, whatever its list: one row or none,
// of no rows too, its values of the types they have.
TEST_F(ClientStatementsTest, HavingWithoutGroupByMakesTheRowsOneGroup)
{
    session_->ExecuteNoRecords("create table H (Id int, M money)");
    Expect({
        {"select 1 from H having count(*) = 0", {{"1"}}, TSqlFieldType::ftInteger},
        {"select $2.5 as Amount, 'x' from H having 1 = 1", {{"2.5000", "x"}}},
    });
    session_->ExecuteNoRecords("insert into H values (1, 2.5), (2, 3.5)");
    Expect({
        {"select 1 from H having count(*) = 0", {}},
        {"select 1 from H where Id > 5 having count(*) = 0", {{"1"}}},
        {"select 7 from H having sum(M) > 5 union all select 8 from H having max(Id) = 2", {{"7"}, {"8"}}},
        {"select Id from H having count(*) > 0", {}, {}, 0, 0,
         "Column 'H.Id' is invalid in the select list because it is not contained in either an aggregate function or "
         "the GROUP BY clause."},
    });
}

// A grouped select reads of its rows only what it groups by and aggregates: SQLite would answer a
// column of neither with some row's value.
TEST_F(ClientStatementsTest, AGroupedSelectReadsOnlyWhatItGroupsOrAggregates)
{
    session_->ExecuteNoRecords("create table G (Id int primary key, V varchar(20), N int); "
                               "insert into G values (1, 'a', 1), (2, 'a', 2), (3, 'b', 3)");
    const auto list = [](const char* column) {
        return std::string("Column '") + column +
               "' is invalid in the select list because it is not contained in either an aggregate function or the "
               "GROUP BY clause.";
    };
    const std::string having = "Column 'G.Id' is invalid in the HAVING clause because it is not contained in either an "
                               "aggregate function or the GROUP BY clause.";
    const std::string order = "Column \"G.Id\" is invalid in the ORDER BY clause because it is not contained in either "
                              "an aggregate function or the GROUP BY clause.";
    Expect({
        {"select V, Id from G group by V", {}, {}, 0, 0, list("G.Id")},
        {"select Id, count(*) from G", {}, {}, 0, 0, list("G.Id")},
        {"select Id from G having count(*) > 1", {}, {}, 0, 0, list("G.Id")},
        {"select * from G group by V", {}, {}, 0, 0, list("G.Id")},
        {"select x.V, x.N from G x group by x.V", {}, {}, 0, 0, list("x.N")},
        {"select V from G group by upper(V)", {}, {}, 0, 0, list("G.V")},
        {"select sum(N) over (partition by V), V from G group by V", {}, {}, 0, 0, list("G.N")},
        {"select V, count(*) from G group by V having Id > 1", {}, {}, 0, 0, having},
        {"select V from G group by V order by Id", {}, {}, 0, 0, order},
        // What is grouped, aggregated, constant or of an outer select.
        {"select V, max(N) from G group by V", {{"a", "2"}, {"b", "3"}}},
        {"select upper(V), count(*) from G group by upper(V)", {{"A", "2"}, {"B", "1"}}},
        {"select V + 'x', count(*) from G group by V", {{"ax", "2"}, {"bx", "1"}}},
        {"select N + 1 from G group by N + 1 order by N + 1", {{"2"}, {"3"}, {"4"}}},
        {"select N+1 from G group by n + 1 order by 1", {{"2"}, {"3"}, {"4"}}},
        {"select G.V from G group by V", {{"a"}, {"b"}}},
        {"select x.V, count(*) from G x group by V order by x.V desc", {{"b", "1"}, {"a", "2"}}},
        {"select count(*), 'x' from G", {{"3", "x"}}},
        {"select count(*) from G having count(*) > 1", {{"3"}}},
        {"select 1 from G group by V", {{"1"}, {"1"}}},
        {"select (select count(*) from G g2 where g2.V = G.V) from G group by V", {{"2"}, {"1"}}},
        {"select count(*) as N from G group by V order by N", {{"1"}, {"2"}}},
        {"select V from G group by V order by max(N) desc", {{"b"}, {"a"}}},
        {"select V, sum(N) from G where N > 0 group by V having sum(N) > 1 order by V", {{"a", "3"}, {"b", "3"}}},
        {"select Id from G where N in (select max(N) from G group by V) order by Id", {{"2"}, {"3"}}},
    });
}

// CURRENT_TIMESTAMP is GETDATE(): the local time, a datetime.
TEST_F(ClientStatementsTest, CurrentTimestampIsTheLocalTime)
{
    const char* const zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    Expect({
        {"select datediff(minute, current_timestamp, getdate())", {{"0"}}, TSqlFieldType::ftInteger},
        {"select year(current_timestamp) - year(getdate())", {{"0"}}, TSqlFieldType::ftInteger},
    });
    if (zone) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// Integers overflow at their type's edges in every operation, unary minus and ABS included.
TEST_F(ClientStatementsTest, IntegersOverflowAtTheirEdges)
{
    Expect({
        {"select -I from T where Id = 2", {}, {}, 0, 0, kIntOverflow},
        {"select abs(I) from T where Id = 2", {}, {}, 0, 0, kIntOverflow},
        {"select I / -1 from T where Id = 2", {}, {}, 0, 0, kIntOverflow},
        {"select sum(I) from (select I from T where Id = 1 union all select I from T where Id = 1) x", {}, {}, 0, 0,
         kIntOverflow},
        {"select avg(I) from (select I from T where Id = 1 union all select I from T where Id = 1) x", {}, {}, 0, 0,
         kIntOverflow},
        {"select -B from T where Id = 2", {}, {}, 0, 0, kBigIntOverflow},
        {"select abs(B) from T where Id = 2", {}, {}, 0, 0, kBigIntOverflow},
        {"select 7 / 2, -7 / 2, 7 % -2, -7 % 2", {{"3", "-3", "1", "-1"}}},
        {"select abs(-2147483648)", {{"2147483648"}}},
        {"select sum(TI), sum(SI) from T", {{"255", "-1"}}},
        {"select sum(BT) from T", {}, {}, 0, 0, "Operand data type bit is invalid for sum operator."},
    });
}

// An IDENTITY column holds values of the type it is declared with: int's overflow at int's edges,
// the next number past them included, and are int to the data layer; a bigint's and the row id
// of a file another program wrote are bigint.
TEST_F(ClientStatementsTest, AnIdentityColumnIsOfItsDeclaredType)
{
    session_->ExecuteNoRecords("create table I1 (Id int identity(1, 1) primary key, V int); "
                               "create table I2 (Id bigint identity(1, 1) primary key, V int); "
                               "create table I3 (V int, Id smallint not null identity); "
                               "insert into I1 (V) values (5); insert into I2 (V) values (5); insert into I3 (V) values (5)");
    Expect({
        {"select Id + 1 from I1", {{"2"}}, TSqlFieldType::ftInteger},
        {"select Id + 2147483647 from I1", {}, {}, 0, 0, kIntOverflow},
        {"insert into I1 (Id, V) values (3000000000, 1)", {}, {}, 0, 0, kIntOverflow},
        {"insert into I3 (Id, V) values (40000, 1)", {}, {}, 0, 0,
         "Arithmetic overflow error for data type smallint, value = 40000."},
        {"select count(*) from I1", {{"1"}}},
        {"select Id + 2147483647 from I2", {{"2147483648"}}, TSqlFieldType::ftLargeint},
        {"insert into I2 (Id, V) values (3000000000, 1); select Id from I2 where V = 1", {{"3000000000"}}},
        // The engine numbers a row past the last; past the identity's type that is SQL Server's
        // overflow, and no row is written.
        {"insert into I1 (Id, V) values (2147483647, 2); insert into I1 (V) values (3)", {}, {}, 0, 0,
         "Arithmetic overflow error converting IDENTITY to data type int."},
        {"insert into I3 (Id, V) values (32767, 2); insert into I3 (V) values (3)", {}, {}, 0, 0,
         "Arithmetic overflow error converting IDENTITY to data type smallint."},
        {"select count(*) from I1 where V = 3", {{"0"}}},
        {"select max(Id) from I3", {{"32767"}}},
    });
    auto other = AttachFile("Other", "create table E (Id INTEGER PRIMARY KEY, V int); insert into E values (3000000000, 1)");
    ExpectStatement(*other, {"select Id + 1 from E", {{"3000000001"}}, TSqlFieldType::ftLargeint});
}

// Text meeting a number converts to the number's type, as SQL Server converts a varchar to it:
// beside a bit it is a bit ('true', 'false'; 245 otherwise), beside a decimal a decimal (8114
// for a currency sign, which only money reads).
TEST_F(ClientStatementsTest, TextMeetsTheOtherOperandsType)
{
    Expect({
        {"select Id from T where BT = 'true'", {{"1"}}},
        {"select Id from T where 'TRUE' = BT", {{"1"}}},
        {"select Id from T where BT = 'false'", {{"2"}}},
        {"select Id from T where BT = 'abc'", {}, {}, 0, 0,
         "Conversion failed when converting the varchar value 'abc' to data type bit."},
        {"select Id from T where BT = 2", {}},
        {"select Id from T where D = '100'", {{"1"}}},
        {"select Id from T where D = '$100'", {}, {}, 0, 0, kNotNumeric},
        {"select Id from T where D in ('1,000', 100)", {}, {}, 0, 0, kNotNumeric},
        {"select Id from T where D = '1e2'", {}, {}, 0, 0, kNotNumeric},
        {"select Id from T where M = '$12.50'", {{"1"}}},
        {"select Id from T where I = '2147483647'", {{"1"}}},
        {"select case when 1 = 1 then '1.5' else 0 end", {}, {}, 0, 0,
         "Conversion failed when converting the varchar value '1.5' to data type int."},
        {"select isnull(cast(null as varchar(2)), 'abcdef'), coalesce(cast(null as varchar(2)), 'abcdef')",
         {{"ab", "abcdef"}}},
        {"select count(*) from T where DT between '20260301' and 'Mar 31 2026'", {{"1"}}},
    });
}

// Every store converts to its column's type; a date-time becomes a number only when a CAST
// says so, and a refused store leaves nothing.
TEST_F(ClientStatementsTest, StoresConvertToTheColumnsType)
{
    Expect({
        {"insert into S (Id, I) values (1, 2.7); select I from S where Id = 1", {{"2"}}},
        {"insert into S (Id, BT) values (2, 'true'); select BT from S where Id = 2", {{"1"}}},
        {"insert into S (Id, D) values (3, 1.235); select D from S where Id = 3", {{"1.24"}}},
        {"insert into S (Id, SDT) values (4, '2026-03-04 10:11:30'); select SDT from S where Id = 4",
         {{"2026-03-04 10:12:00"}}},
        {"insert into S (Id, DT) values (5, '2026-03-04 10:11:12.002'); select DT from S where Id = 5",
         {{"2026-03-04 10:11:12.003"}}},
        {"insert into S (Id, DT) values (6, 46083); select DT from S where Id = 6", {{"2026-03-04 00:00:00"}}},
        {"insert into S (Id, V) values (7, 'abcd')", {}, {}, 0, 0, kTruncated},
        {"insert into S (Id, DT) values (7, 'garbage')", {}, {}, 0, 0, kDateText},
        {"insert into S (Id, D) values (7, '$1.5')", {}, {}, 0, 0, kNotNumeric},
        {"insert into S (Id, I) values (7, cast('2026-01-01' as datetime))", {}, {}, 0, 0, Implicit("int")},
        {"insert into S (Id, F) values (7, getdate())", {}, {}, 0, 0, Implicit("float")},
        {"insert into S (Id, I) select 7, DT from T", {}, {}, 0, 0, Implicit("int")},
        {"update S set M = getdate()", {}, {}, 0, 0, Implicit("money")},
        {"select count(*) from S where Id = 7 or M is not null", {{"0"}}},
        {"insert into S (Id, I) values (8, cast(cast('2026-01-01 12:00' as datetime) as int)); "
         "select I from S where Id = 8",
         {{"46022"}}},
        {"update S set I = X.v from S join (select 1 as k, 3.9 as v) X on X.k = S.Id; select I from S where Id = 1",
         {{"3"}}},
    });
}

// A column's DEFAULT is of its column's type whatever the type: a date-time default is read as
// SQL Server reads the text (in date order beside stored values), or fails each insert with 241.
TEST_F(ClientStatementsTest, DefaultsOfDateTimeColumnsAreDateTimes)
{
    session_->ExecuteNoRecords("create table DF (Id int, DT datetime default '20260304', "
                               "SD smalldatetime default 'Mar 4 2026 10:11:40', Q int default 2.7, "
                               "BT bit default 'true')");
    session_->ExecuteNoRecords("create table DG (Id int, DT datetime default 'garbage')");
    Expect({
        {"insert into DF (Id) values (1); select DT, SD, Q, BT from DF",
         {{"2026-03-04 00:00:00", "2026-03-04 10:12:00", "2", "1"}}},
        {"insert into DF (Id, DT) values (2, 'Mar 3 2026'); select Id from DF order by DT", {{"2"}, {"1"}}},
        {"select Id from DF where DT = '2026-03-04'", {{"1"}}},
        {"insert into DG (Id) values (1)", {}, {}, 0, 0, kDateText},
        {"select count(*) from DG", {{"0"}}},
    });
}

// A procedure's variables and parameters have their declared types: a date-time one adds days
// and compares as a date, and assignment converts to the declared type.
TEST_F(ClientStatementsTest, ProcedureVariablesHaveTheirDeclaredTypes)
{
    const char* procedures[] = {
        "create procedure PD @d datetime as select @d + 1, @d - 1.5",
        "create procedure PV as declare @d datetime set @d = 'Mar 4 2026' "
        "select @d + 1, datediff(day, @d, '2026-03-10'), (select count(*) from T where DT > @d)",
        "create procedure PS @d smalldatetime as select @d + 1",
        "create procedure PA as declare @d datetime select @d = DT from T where Id = 1 select @d + 1",
        "create procedure PB as declare @i int, @b bit, @s varchar(3) set @i = '' set @b = 'true' "
        "set @s = 'abcdef' select @i, @b, @s",
        "create procedure PI as declare @i int set @i = getdate() select @i",
        "create procedure PM as declare @m money select @m = DT from T where Id = 1 select @m",
    };
    for (const char* sql : procedures) session_->ExecuteNoRecords(sql);
    Expect({
        {"exec PD '20260304'", {{"2026-03-05 00:00:00", "2026-03-02 12:00:00"}}},
        {"exec PV", {{"2026-03-05 00:00:00", "6", "1"}}},
        {"exec PS '2026-03-04 10:11:40'", {{"2026-03-05 10:12:00"}}},
        {"exec PA", {{"2026-03-05 10:11:12.123"}}},
        {"exec PB", {{"0", "1", "abc"}}},
    });
    Expect({
        {"exec PI", {}, {}, 0, 0, Implicit("int")},
        {"exec PM", {}, {}, 0, 0, Implicit("money")},
    });
}

}  // namespace
