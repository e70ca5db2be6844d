// The server answers T-SQL, not SQLite's dialect: SQLite's own tables and table-valued functions
// are no objects of a database, its spellings of bytes and names are refused, and what SQL
// Server has but the local server does not run is told in the local server's words, never as
// something SQL Server lacks. The texts of conversions and drops are SQL Server's.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

// Before a test of this class runs, SetUp leaves it one open session, a table T with one row, an
// index ix on T (V) and an empty table L. The tests count on those contents: Id 1, V 'a' and N
// 'abc' turn up in their expected rows and error texts, so changing SetUp changes what nearly
// every case must answer. Statements go through the session; QueryFile reads the database behind
// it, where SQLite's own tables can be seen.
class SqliteFormsTest : public SqlFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up before a session is asked for; swapped, Connect() would run
        // ahead of it.
        SqlFixture::SetUp();
        session_ = Connect();
        // An identity column: SQLite keeps its counter in sqlite_sequence.
        Exec("create table T (Id int identity(1, 1) primary key, V varchar(10), N nvarchar(10), Dt datetime)");
        // Id is left out, so the identity gives 1 and its counter stands at 1, which later tests
        // read back from sqlite_sequence. Neither 'a' nor 'abc' reads as a number, which the
        // failing conversions need.
        Exec("insert into T (V, N, Dt) values ('a', N'abc', '2020-01-02 03:04:05')");
        // The index has a name of its own, so it can be dropped as T.ix, looked for on the wrong
        // table as L.ix, and collide with a second index ix.
        Exec("create index ix on T (V)");
        // L stays empty here. Refused inserts aim at it, so any row found there later was stored
        // by a statement that ran.
        Exec("create table L (Name varchar(100))");
    }

    // For statements whose rows nobody reads. An error is not caught here: it ends a test that
    // uses this for preparation, and it is what ErrorOf picks up where the refusal itself is
    // tested.
    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }

    // The cases run in order on the one session, so a case sees what earlier ones stored or
    // created. A case with only a statement and rows must succeed with those rows; one with a text
    // in last place must fail with exactly that text.
    void Expect(std::initializer_list<TStatementCase> cases)
    {
        for (const TStatementCase& c : cases) ExpectStatement(*session_, c);
    }

    // As a member of the derived class it is destroyed before the members of SqlFixture are.
    std::unique_ptr<TSession> session_;
};

// The same text is expected whatever the trigger says: for a body that reads sqlite_master, for a
// table Nope that does not exist, and for INSTEAD OF. The statement is refused as a kind, before
// its names matter.
const char* const kNoTrigger = "The local server does not run the T-SQL statement CREATE TRIGGER.";

// The name is passed as the message shows it: in the statement's own case, with its dots and
// qualifiers, but without brackets.
std::string Invalid(const std::string& name) { return "Invalid object name '" + name + "'."; }
// The kind is the word that follows DROP, not what the object really is, and the name keeps its
// table prefix: "drop index L.ix" gives CannotDrop("index", "L.ix").
std::string CannotDrop(const std::string& kind, const std::string& name)
{
    return "Cannot drop the " + kind + " '" + name + "', because it does not exist or you do not have permission.";
}

TEST_F(SqliteFormsTest, SqlitesOwnTablesAndTableFunctionsAreNoObjectsOfADatabase)
{
    // This must hold before the cases mean anything: the file does contain sqlite_sequence, made
    // for T's identity column. The "Invalid object name" answers below therefore come from the
    // server hiding the table, not from its absence.
    ASSERT_EQ(QueryFile(*instance_, "master", "select count(*) from sqlite_master where name = 'sqlite_sequence'"),
              (Rows{{"1"}}));
    Expect({
        {"select * from sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"select name from sqlite_schema", {}, F::ftUnknown, 0, 0, Invalid("sqlite_schema")},
        {"select * from sqlite_temp_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_temp_master")},
        {"select * from sqlite_sequence", {}, F::ftUnknown, 0, 0, Invalid("sqlite_sequence")},
        {"select * from SQLITE_MASTER", {}, F::ftUnknown, 0, 0, Invalid("SQLITE_MASTER")},
        {"select * from [sqlite_master]", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"select * from main.sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("main.sqlite_master")},
        {"select * from dbo.sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("dbo.sqlite_master")},
        {"select * from master.dbo.sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("master.dbo.sqlite_master")},
        {"select * from master..sqlite_sequence", {}, F::ftUnknown, 0, 0, Invalid("master..sqlite_sequence")},
        {"select count(*) from T where exists (select 1 from sqlite_master)", {}, F::ftUnknown, 0, 0,
         Invalid("sqlite_master")},
        {"select V from T join sqlite_master m on m.name = T.V", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"select * from pragma_table_info('T')", {}, F::ftUnknown, 0, 0, Invalid("pragma_table_info")},
        {"select * from pragma_table_info", {}, F::ftUnknown, 0, 0, Invalid("pragma_table_info")},
        {"select * from pragma_index_list('T')", {}, F::ftUnknown, 0, 0, Invalid("pragma_index_list")},
        {"select * from json_each('[1]')", {}, F::ftUnknown, 0, 0, Invalid("json_each")},
        {"insert into sqlite_sequence values ('T', 100)", {}, F::ftUnknown, 0, 0, Invalid("sqlite_sequence")},
        {"insert into L select name from sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"update sqlite_sequence set seq = 100", {}, F::ftUnknown, 0, 0, Invalid("sqlite_sequence")},
        {"delete from sqlite_sequence", {}, F::ftUnknown, 0, 0, Invalid("sqlite_sequence")},
        {"create view VM as select name from sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"create trigger TM after insert on T begin insert into L select name from sqlite_master; end", {},
         F::ftUnknown, 0, 0, kNoTrigger},
        {"drop table sqlite_sequence", {}, F::ftUnknown, 0, 0, CannotDrop("table", "sqlite_sequence")},
        {"drop table sqlite_master", {}, F::ftUnknown, 0, 0, CannotDrop("table", "sqlite_master")},
        {"drop index sqlite_autoindex_T_1", {}, F::ftUnknown, 0, 0, CannotDrop("index", "sqlite_autoindex_T_1")},
        // A common table of that name is the statement's own.
        {"with sqlite_master as (select 1 as a) select a from sqlite_master", {{"1"}}},
    });
    // T has had one insert, so the counter is 1. Had the insert of ('T', 100) been let through
    // there would be a second row here, and had the update been, the value would be 100.
    EXPECT_EQ(QueryFile(*instance_, "master", "select seq from sqlite_sequence where name = 'T'"), (Rows{{"1"}}))
        << "the identity's counter is as it was";
    // Nor in the body of a trigger a file holds, typed as the server types it.
    EXPECT_EQ(StoreTriggerOrRefusal(*instance_, "master",
                                    "create trigger TM after insert on T begin insert into L select name from sqlite_master; end"),
              Invalid("sqlite_master"));

    // The server's own reading of the catalogue goes on: a view is typed from its stored body,
    // made again when its table changes, and a trigger fires.
    Exec("create view VT as select Id, V from T");
    // The session refuses CREATE TRIGGER, so the helper puts this one in the file, in SQLite's
    // form with new.V. View and trigger both exist before the ALTER TABLE that follows, because
    // the point is that they still work after the table has changed.
    StoreTrigger("create trigger TT after insert on T begin insert into L values (new.V); end");
    Exec("alter table T add Extra int");
    // This row gets Id 2 and fires the trigger, which copies 'b' to L. The row 'a' was stored
    // before the trigger existed, and the refused inserts above stored nothing, so 'b' is the only
    // row L may hold.
    Exec("insert into T (V) values ('b')");
    Expect({
        {"select Id, V from VT order by Id", {{"1", "a"}, {"2", "b"}}},
        {"select Name from L", {{"b"}}},
    });
}

// A drop must match both the kind and the table of what it names. An object of another kind, or an
// index of another table, is answered just like one that does not exist.
TEST_F(SqliteFormsTest, DropNamesWhatTheCatalogueHolds)
{
    // VT gives the list a name that exists but is no table, as T is one that exists but is no
    // view.
    Exec("create view VT as select V from T");
    // ix does exist, but on T, so L.ix is not found. Since each of these statements is refused,
    // VT, T and ix are still there for the drops that must succeed further down.
    for (const auto& [sql, error] : std::vector<std::pair<std::string, std::string>>{
             {"drop index T.nosuch", CannotDrop("index", "T.nosuch")},
             {"drop index L.ix", CannotDrop("index", "L.ix")},
             {"drop table Nosuch", CannotDrop("table", "Nosuch")},
             {"drop table VT", CannotDrop("table", "VT")},
             {"drop view T", CannotDrop("view", "T")},
             {"drop trigger Nosuch", CannotDrop("trigger", "Nosuch")},
         })
        EXPECT_EQ(ErrorOf([&] { Exec(sql); }), error) << sql;
    // IF EXISTS of what is not there does nothing; the engine's own tables and indexes are not
    // there for a client, and stay.
    Exec("drop index if exists T.nosuch");
    Exec("drop table if exists Nosuch");
    Exec("drop table if exists sqlite_sequence");
    Exec("drop table if exists SQLITE_MASTER");
    Exec("drop index if exists sqlite_autoindex_T_1");
    Exec("drop index if exists T.sqlite_autoindex_T_1");
    // The drops above raise no error whether they did nothing or really dropped something, so only
    // the file can tell. The table of counters must still be there, and T's counter must still be
    // 1.
    EXPECT_EQ(QueryFile(*instance_, "master", "select count(*) from sqlite_master where name = 'sqlite_sequence'"),
              (Rows{{"1"}}));
    EXPECT_EQ(QueryFile(*instance_, "master", "select seq from sqlite_sequence where name = 'T'"), (Rows{{"1"}}));
    // T-SQL's table.index drops that table's index.
    Exec("drop index T.ix");
    // Read from the file, because a drop that returns without error does not prove the index is
    // gone. The same index was out of reach as L.ix before.
    EXPECT_EQ(QueryFile(*instance_, "master", "select count(*) from sqlite_master where name = 'ix'"), (Rows{{"0"}}));
    Exec("drop view VT");
    Exec("drop table L");
    // One count covers both drops: it is 0 only if the view and the table are both gone.
    EXPECT_EQ(QueryFile(*instance_, "master", "select count(*) from sqlite_master where name in ('VT', 'L')"),
              (Rows{{"0"}}));
}

// SQLite would take these spellings, so a statement passed on to it unchecked would run. The
// refusals show that the text is read by T-SQL's rules first.
TEST_F(SqliteFormsTest, SqlitesSpellingsOfBytesAndNamesAreRefused)
{
    // The text names the single character, not the name between the backticks, so it is the same
    // for a column and for a table.
    const std::string backtick = "Incorrect syntax near '`'.";
    // The token complained of is the string after the x, quotes included, which is why the text
    // has two quotes in a row: ''10''. SQLite can fall back to reading an unknown "x" as text,
    // which would make "x" = 'x' true; here it must fail as a column name. T-SQL's own bytes work:
    // 0x4142 is two bytes long and 0x is empty.
    Expect({
        {"select x'10'", {}, F::ftUnknown, 0, 0, "Incorrect syntax near ''10''."},
        {"select V from T where V = X'61'", {}, F::ftUnknown, 0, 0, "Incorrect syntax near ''61''."},
        {"insert into L values (x'41')", {}, F::ftUnknown, 0, 0, "Incorrect syntax near ''41''."},
        {"select `V` from T", {}, F::ftUnknown, 0, 0, backtick},
        {"select V from `T`", {}, F::ftUnknown, 0, 0, backtick},
        // Double quotes name, as with QUOTED_IDENTIFIER on; they are no text.
        {"select \"V\", [N] from T", {{"a", "abc"}}},
        {"select 1 from T where \"x\" = 'x'", {}, F::ftUnknown, 0, 0, "Invalid column name 'x'."},
        {"select datalength(0x4142), len(0x)", {{"2", "0"}}},
    });
}

TEST_F(SqliteFormsTest, BuiltInFunctionsNotRunAreToldApartFromNamesSqlServerLacks)
{
    // There are two groups. Functions SQL Server has, such as LEFT or stuff, get the local
    // server's own words; names it lacks get SQL Server's text, even instr and printf, which
    // SQLite has and could run. The name is repeated in the case it was typed in: 'LEFT' but
    // 'right'. A function that becomes supported has to leave the first group.
    Expect({
        {"select LEFT('abc', 1)", {}, F::ftUnknown, 0, 0, "The local server does not run the built-in function 'LEFT'."},
        {"select right('abc', 1)", {}, F::ftUnknown, 0, 0, "The local server does not run the built-in function 'right'."},
        {"select replicate('a', 3)", {}, F::ftUnknown, 0, 0, "The local server does not run the built-in function 'replicate'."},
        {"select charindex('b', V) from T", {}, F::ftUnknown, 0, 0,
         "The local server does not run the built-in function 'charindex'."},
        {"select patindex('%b%', 'abc')", {}, F::ftUnknown, 0, 0, "The local server does not run the built-in function 'patindex'."},
        {"select stuff('abc', 1, 1, 'x')", {}, F::ftUnknown, 0, 0, "The local server does not run the built-in function 'stuff'."},
        {"select space(3)", {}, F::ftUnknown, 0, 0, "The local server does not run the built-in function 'space'."},
        {"select reverse(V) from T", {}, F::ftUnknown, 0, 0, "The local server does not run the built-in function 'reverse'."},
        {"select instr('abc', 'b')", {}, F::ftUnknown, 0, 0, "'instr' is not a recognized built-in function name."},
        {"select printf('%d', 1)", {}, F::ftUnknown, 0, 0, "'printf' is not a recognized built-in function name."},
        {"select frobnicate(1)", {}, F::ftUnknown, 0, 0, "'frobnicate' is not a recognized built-in function name."},
    });
}

TEST_F(SqliteFormsTest, ConversionsFailWithSqlServersTexts)
{
    // Shared by a literal cast, a CONVERT and a value computed from a row: Id is 1, so Id + 299 is
    // 300 as well. The text may not depend on whether the value is known before the query runs.
    const std::string tinyint300 = "Arithmetic overflow error for data type tinyint, value = 300.";
    // Only a number with a fraction is refused. The whole number 0 is read as days from
    // 1900-01-01, a Monday, and so agrees with the cast and with the date written as text.
    const std::string noDateDays = "The local server does not read a value of type numeric as a date-time in datename; "
                                   "write the date as text, or convert the number with CAST(... AS datetime).";
    // The text depends on source and target: tinyint and smallint name the value, int does not,
    // and the text '300' has a wording of its own with INT1. The limits 255 and -32768 must still
    // pass, while 300, -1 and 70000 fail. In "N = 1" the integer has the higher precedence, so N
    // is converted and the row holding 'abc' fails.
    Expect({
        {"select cast(300 as tinyint)", {}, F::ftUnknown, 0, 0, tinyint300},
        {"select convert(tinyint, 300)", {}, F::ftUnknown, 0, 0, tinyint300},
        {"select cast(Id + 299 as tinyint) from T", {}, F::ftUnknown, 0, 0, tinyint300},
        {"select cast(-1 as tinyint)", {}, F::ftUnknown, 0, 0, "Arithmetic overflow error for data type tinyint, value = -1."},
        {"select cast(70000 as smallint)", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error for data type smallint, value = 70000."},
        {"select cast(3000000000 as int)", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting expression to data type int."},
        {"select cast(255 as tinyint), cast(-32768 as smallint)", {{"255", "-32768"}}},
        {"select cast(N'abc' as int)", {}, F::ftUnknown, 0, 0,
         "Conversion failed when converting the nvarchar value 'abc' to data type int."},
        {"select cast(N as int) from T", {}, F::ftUnknown, 0, 0,
         "Conversion failed when converting the nvarchar value 'abc' to data type int."},
        {"select Id from T where N = 1", {}, F::ftUnknown, 0, 0,
         "Conversion failed when converting the nvarchar value 'abc' to data type int."},
        {"select cast(V as int) from T", {}, F::ftUnknown, 0, 0,
         "Conversion failed when converting the varchar value 'a' to data type int."},
        {"select cast(N'300' as tinyint)", {}, F::ftUnknown, 0, 0,
         "The conversion of the nvarchar value '300' overflowed an INT1 column. Use a larger integer column."},
        {"select cast(Dt as decimal(10, 2)) from T", {}, F::ftUnknown, 0, 0,
         "The local server does not convert datetime values to numeric."},
        {"select cast(Dt as money) from T", {}, F::ftUnknown, 0, 0,
         "The local server does not convert datetime values to money."},
        {"select convert(smallmoney, getdate())", {}, F::ftUnknown, 0, 0,
         "The local server does not convert datetime values to smallmoney."},
        {"select datename(dw, 0.5)", {}, F::ftUnknown, 0, 0, noDateDays},
        {"select datename(dw, 0)", {{"Monday"}}},
        {"select datename(dw, cast(0 as datetime)), datename(dw, '1900-01-01')", {{"Monday", "Monday"}}},
    });
}

TEST_F(SqliteFormsTest, WhatTheEngineRefusesIsToldInSqlServersWords)
{
    // VT is needed twice below: as a name already taken, and as a view that DELETE may not go
    // through.
    Exec("create view VT as select Id, V from T");
    // Used for a subquery after IN and for one standing as a value: two columns are one too many
    // in both.
    const std::string subqueryColumns =
        "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.";
    // Shared by CHECK, DEFAULT, also when nested in an expression, and the WHERE of an index.
    // Those statements can reuse the names W and ixw because none of them creates anything.
    const std::string subqueryHere = "Subqueries are not allowed in this context. Only scalar expressions are allowed.";
    // The name passed is the repeated one as it was typed the second time. Names compare without
    // regard to case, so (Name, name) reports 'name', and V followed by v reports 'v'.
    const auto assignedTwice = [](const char* name) {
        return "The column name '" + std::string(name) +
               "' is specified more than once in the SET clause or column list of an INSERT. A column cannot be "
               "assigned more than one value in the same clause. Modify the clause to make sure that a column is "
               "updated only once. If this statement updates or inserts columns into a view, column aliasing can "
               "conceal the duplication in your code.";
    };
    // Positions in ORDER BY run from 1 to the number of selected items: 5 fails for one item and 0
    // fails in a union of two, while "order by 2, 1" runs. GROUP BY has no positions, so its 5 is
    // a constant and gets another text. In a computed column the subquery is a syntax error, not
    // subqueryHere.
    Expect({
        {"create table T (a int)", {}, F::ftUnknown, 0, 0, "There is already an object named 'T' in the database."},
        {"create view VT as select 1 as a", {}, F::ftUnknown, 0, 0, "There is already an object named 'VT' in the database."},
        {"create index ix on T (N)", {}, F::ftUnknown, 0, 0,
         "The operation failed because an index or statistics with name 'ix' already exists on table 'T'."},
        {"insert into T (Nope) values (1)", {}, F::ftUnknown, 0, 0, "Invalid column name 'Nope'."},
        {"update T set Nope = 1", {}, F::ftUnknown, 0, 0, "Invalid column name 'Nope'."},
        {"insert into L values (1, 2)", {}, F::ftUnknown, 0, 0,
         "Column name or number of supplied values does not match table definition."},
        {"select * from T where V in (select Id, V from T)", {}, F::ftUnknown, 0, 0, subqueryColumns},
        {"select (select 1, 2)", {}, F::ftUnknown, 0, 0, subqueryColumns},
        {"select 1 union select 1, 2", {}, F::ftUnknown, 0, 0,
         "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number of expressions "
         "in their target lists."},
        {"select count(*) from T group by 5", {}, F::ftUnknown, 0, 0,
         "Each GROUP BY expression must contain at least one column that is not an outer reference."},
        {"alter table T add V int", {}, F::ftUnknown, 0, 0,
         "Column names in each table must be unique. Column name 'V' in table 'T' is specified more than once."},
        {"create table Z (a int primary key, b int primary key)", {}, F::ftUnknown, 0, 0,
         "Cannot add multiple PRIMARY KEY constraints to table 'Z'."},
        {"create trigger TN after insert on Nope begin select 1; end", {}, F::ftUnknown, 0, 0, kNoTrigger},
        {"select x.* from T", {}, F::ftUnknown, 0, 0,
         "The column prefix 'x' does not match with a table name or alias name used in the query."},
        {"select * from T where exists (select *)", {}, F::ftUnknown, 0, 0, "Must specify table to select from."},
        {"select Id from T where row_number() over (order by Id) = 1", {}, F::ftUnknown, 0, 0,
         "Windowed functions can only appear in the SELECT or ORDER BY clauses."},
        {"create table W (a int check (a > (select 1)))", {}, F::ftUnknown, 0, 0, subqueryHere},
        {"create table W (a int default (select 1))", {}, F::ftUnknown, 0, 0, subqueryHere},
        {"create table W (a money default (1 + (select max(Id) from T)))", {}, F::ftUnknown, 0, 0, subqueryHere},
        {"alter table T add W int default (select 1)", {}, F::ftUnknown, 0, 0, subqueryHere},
        {"create index ixw on T (V) where Id > (select 1)", {}, F::ftUnknown, 0, 0, subqueryHere},
        {"create table W4 (a int, b as (select 1))", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'select'."},
        {"create table W13 (a varchar(10) primary key autoincrement)", {}, F::ftUnknown, 0, 0,
         "Incorrect syntax near 'autoincrement'."},
        {"create trigger TI instead of insert on L begin select 1; end", {}, F::ftUnknown, 0, 0, kNoTrigger},
        {"delete from VT", {}, F::ftUnknown, 0, 0, "The local server does not run UPDATE or DELETE through the view 'VT'."},
        {"select V from T order by 5", {}, F::ftUnknown, 0, 0,
         "The ORDER BY position number 5 is out of range of the number of items in the select list."},
        {"select V, N from T union all select V, N from T order by 2, 0", {}, F::ftUnknown, 0, 0,
         "The ORDER BY position number 0 is out of range of the number of items in the select list."},
        {"insert into L (Name, name) values ('a', 'b')", {}, F::ftUnknown, 0, 0, assignedTwice("name")},
        {"update T set V = 'x', N = N'y', v = 'z'", {}, F::ftUnknown, 0, 0, assignedTwice("v")},
        {"select 1 from T where Id in ()", {}, F::ftUnknown, 0, 0, "Incorrect syntax near ')'."},
        {"select V, N from T order by 2, 1", {{"a", "abc"}}},
    });
    // A statement that runs raises the server's own texts as they are.
    Expect({{"select 1/0", {}, F::ftUnknown, 0, 0, "Divide by zero error encountered."}});
}

// A bare name is looked up in the innermost scope first. Two tables there that both have it make
// it ambiguous, even when the join makes their values equal.
TEST_F(SqliteFormsTest, ABareColumnOfTwoTablesInScopeIsAmbiguous)
{
    Exec("create table G (Id int primary key, N int)");
    Exec("insert into G values (1, 2)");
    // A and B share only Id, while X and Y belong to one table each, so the same join offers both
    // ambiguous and clear names.
    Exec("create table A (Id int, X int)");
    Exec("create table B (Id int, Y int)");
    Exec("insert into A values (1, 10)");
    Exec("insert into B values (1, 20)");
    const auto ambiguous = [](const char* name) { return std::string("Ambiguous column name '") + name + "'."; };
    // Qualifying one use does not help another: "select A.Id ... where Id = 1" still fails on the
    // second. Joining A to itself makes even X ambiguous. In "exists (select 1 from B where Id =
    // A.Id)" the inner scope has one Id, B's, so the outer A does not compete with it.
    Expect({
        {"update G set N = N from G join G b on G.Id = b.Id", {}, F::ftUnknown, 0, 0, ambiguous("N")},
        {"select Id from A join B on A.Id = B.Id", {}, F::ftUnknown, 0, 0, ambiguous("Id")},
        {"select A.Id from A, B where Id = 1", {}, F::ftUnknown, 0, 0, ambiguous("Id")},
        {"select X from A a1 join A a2 on a1.Id = a2.Id", {}, F::ftUnknown, 0, 0, ambiguous("X")},
        {"select (select Id from A, B) from G", {}, F::ftUnknown, 0, 0, ambiguous("Id")},
        {"delete from A where exists (select Id from A a2, B)", {}, F::ftUnknown, 0, 0, ambiguous("Id")},
        {"update A set X = 1 from B where Id = 1", {}, F::ftUnknown, 0, 0, ambiguous("Id")},
        {"create view VA as select Id from A join B on A.Id = B.Id", {}, F::ftUnknown, 0, 0, ambiguous("Id")},
        // Named once in its scope, or by its table, a column is the one it names.
        {"select X, Y, A.Id from A join B on A.Id = B.Id", {{"10", "20", "1"}}},
        {"select X from A where exists (select 1 from B where Id = A.Id)", {{"10"}}},
        {"select A.Id as Id from A join B on A.Id = B.Id order by Id", {{"1"}}},
        {"select N from G g1 where g1.Id = 1", {{"2"}}},
    });
    // An UPDATE's target named again in its FROM is one table.
    Exec("update G set N = N + 1 from G join A on G.Id = A.Id");
    // Here the target is written by its alias a. The update before takes N from 2 to 3, and this
    // one takes X from 10 to B's 20; both would be ambiguous or hit the wrong rows if the target
    // counted as a further table.
    Exec("update a set X = Y from A a join B on a.Id = B.Id");
    Expect({{"select N from G", {{"3"}}}, {"select X from A", {{"20"}}}});
}

// A bare name ORDER BY gives names a value of the select list before a column of its tables;
// only two different values of the list by that name, or a name of two tables and of no value
// of the list, are ambiguous.
TEST_F(SqliteFormsTest, OrderByNamesAValueOfTheListFirst)
{
    Exec("create table P (Id int, W int)");
    Exec("create table Q (Id int, W int)");
    Exec("insert into P values (1, 30), (2, 10), (3, 20)");
    // The values make each sort key give its own order of Ids: P.W gives 2, 3, 1 and Q.W gives 3,
    // 1, 2. The order of the rows therefore tells which column was really sorted by.
    Exec("insert into Q values (1, 5), (2, 6), (3, 4)");
    const std::string ambiguousId = "Ambiguous column name 'Id'.", ambiguousW = "Ambiguous column name 'W'.";
    // The blanks at both ends let the select list and the ORDER BY be put straight onto it.
    const std::string join = " from P p join Q q on p.Id = q.Id ";
    // With "q.W as Id, p.Id as W", ordering by Id sorts q.W as 4, 5, 6, so the list wins over the
    // tables' own Id. Selecting p.Id twice is still one value and is allowed. p.Id beside q.Id is
    // not, although the join makes them equal: what counts is the column, not its contents. With
    // only q.W selected, Id falls back to the tables and finds two.
    const TStatementCase cases[] = {
        {"select p.Id, q.W" + join + "order by Id desc", {{"3", "4"}, {"2", "6"}, {"1", "5"}}},
        {"select q.Id, p.W" + join + "order by W, Id", {{"2", "10"}, {"3", "20"}, {"1", "30"}}},
        {"select q.W as Id, p.Id as W" + join + "order by Id", {{"4", "3"}, {"5", "1"}, {"6", "2"}}},
        {"select p.Id, p.Id, q.W" + join + "order by Id desc", {{"3", "3", "4"}, {"2", "2", "6"}, {"1", "1", "5"}}},
        {"select p.*, q.Id as Q" + join + "order by W", {{"2", "10", "2"}, {"3", "20", "3"}, {"1", "30", "1"}}},
        {"select p.Id, count(*)" + join + "group by p.Id order by Id desc", {{"3", "1"}, {"2", "1"}, {"1", "1"}}},
        {"select p.Id, q.W" + join + "union all select 0, 9 order by Id", {{"0", "9"}, {"1", "5"}, {"2", "6"}, {"3", "4"}}},
        {"select q.W" + join + "order by p.Id", {{"5"}, {"6"}, {"4"}}},
        {"select q.W, p.W" + join + "order by W", {}, F::ftUnknown, 0, 0, ambiguousW},
        {"select p.Id, q.W as Id" + join + "order by Id", {}, F::ftUnknown, 0, 0, ambiguousId},
        {"select p.*, q.*" + join + "order by Id", {}, F::ftUnknown, 0, 0, ambiguousId},
        {"select q.W" + join + "order by Id", {}, F::ftUnknown, 0, 0, ambiguousId},
        {"select p.Id, q.Id" + join + "union all select 1, 2 order by Id", {}, F::ftUnknown, 0, 0, ambiguousId},
    };
    for (const TStatementCase& c : cases) ExpectStatement(*session_, c);
}

// A list of columns and the values given for it count alike, or the statement is refused and
// stores nothing.
TEST_F(SqliteFormsTest, ColumnListsAndTheirValuesCountAlike)
{
    // The query is counted against the column list, so "fewer" means the query gives too little.
    // The name comes without its schema: the view dbo.V1 is reported as 'V1'.
    const auto fewer = [](const char* name) {
        return "'" + std::string(name) + "' has fewer columns than were specified in the column list.";
    };
    const auto more = [](const char* name) {
        return "'" + std::string(name) + "' has more columns than were specified in the column list.";
    };
    const std::string fewerSelected = "The select list for the INSERT statement contains fewer items than the insert "
                                      "list. The number of SELECT values must match the number of INSERT columns.";
    const std::string moreSelected = "The select list for the INSERT statement contains more items than the insert "
                                     "list. The number of SELECT values must match the number of INSERT columns.";
    // VALUES is worded from the other side than SELECT: here "more columns" means the column list
    // is the longer one, as in (V, N) values ('a').
    const std::string moreColumns = "There are more columns in the INSERT statement than values specified in the VALUES "
                                    "clause. The number of values in the VALUES clause must match the number of columns "
                                    "specified in the INSERT statement.";
    const std::string fewerColumns = "There are fewer columns in the INSERT statement than values specified in the "
                                     "VALUES clause. The number of values in the VALUES clause must match the number "
                                     "of columns specified in the INSERT statement.";
    // Without a column list there is only the table to count against, so VALUES and SELECT share
    // this text.
    const std::string definition = "Column name or number of supplied values does not match table definition.";
    // The order matters. After three refused attempts, reading V1 must fail, which shows nothing
    // was stored; only then is it created properly, and b gives 2. A star is counted after it is
    // expanded, so T's four columns are too many for c(x). The recursion adds 1 while n < 3 and
    // gives 1, 2, 3. The last count shows that no refused insert reached L.
    Expect({
        {"with c(x, y) as (select 1) select * from c", {}, F::ftUnknown, 0, 0, fewer("c")},
        {"with c(x) as (select 1, 2) select * from c", {}, F::ftUnknown, 0, 0, more("c")},
        {"with c(x) as (select * from T) select * from c", {}, F::ftUnknown, 0, 0, more("c")},
        {"with c(n, m) as (select 1 union all select n + 1 from c where n < 3) select n from c", {}, F::ftUnknown, 0, 0,
         fewer("c")},
        {"with c(x, y) as (select 1, 2) select y from c", {{"2"}}},
        {"with c(n) as (select 1 union all select n + 1 from c where n < 3) select n from c", {{"1"}, {"2"}, {"3"}}},
        {"create view V1 (a, b) as select 1", {}, F::ftUnknown, 0, 0, fewer("V1")},
        {"create view V1 (a) as select 1, 2", {}, F::ftUnknown, 0, 0, more("V1")},
        {"create view dbo.V1 (a) as select Id, V from T", {}, F::ftUnknown, 0, 0, more("V1")},
        {"select * from V1", {}, F::ftUnknown, 0, 0, Invalid("V1")},
        {"create view V1 (a, b) as select 1, 2; select b from V1", {{"2"}}},
        {"insert into L (Name) select 'a', 'b'", {}, F::ftUnknown, 0, 0, moreSelected},
        {"insert into T (V, N) select 'a'", {}, F::ftUnknown, 0, 0, fewerSelected},
        {"insert into T (V, N) values ('a')", {}, F::ftUnknown, 0, 0, moreColumns},
        {"insert into L (Name) values ('a', 'b')", {}, F::ftUnknown, 0, 0, fewerColumns},
        {"insert into L values ('a', 'b')", {}, F::ftUnknown, 0, 0, definition},
        {"insert into L select 'a', 'b'", {}, F::ftUnknown, 0, 0, definition},
        {"select count(*) from L", {{"0"}}},
    });
}

// An aggregate computes over the rows of a group: not over another aggregate or a subquery, not
// in WHERE (which picks the rows first) and not in GROUP BY. LIKE's escape is one character.
TEST_F(SqliteFormsTest, AggregatesAndEscapesStandWhereSqlServerTakesThem)
{
    // One text serves both an inner aggregate and an inner subquery, also when they are deeper in
    // the argument, as in avg(Id + (select ...)).
    const std::string ofAggregate =
        "Cannot perform an aggregate function on an expression containing an aggregate or a subquery.";
    const std::string inWhere = "An aggregate may not appear in the WHERE clause unless it is in a subquery contained "
                                "in a HAVING clause or a select list, and the column being aggregated is an outer "
                                "reference.";
    const std::string inGroupBy =
        "Cannot use an aggregate or a subquery in an expression used for the group by list of a GROUP BY clause.";
    // The text quotes the escape with double quotes and without the N of a national string; an
    // empty escape shows as "".
    const auto escape = [](const std::string& written) {
        return "The invalid escape character \"" + written + "\" was specified in a LIKE predicate.";
    };
    Expect({
        {"select sum(count(*)) from T", {}, F::ftUnknown, 0, 0, ofAggregate},
        {"select max(max(Id)) from T", {}, F::ftUnknown, 0, 0, ofAggregate},
        {"select sum((select 1)) from T", {}, F::ftUnknown, 0, 0, ofAggregate},
        {"select avg(Id + (select max(Id) from T)) from T", {}, F::ftUnknown, 0, 0, ofAggregate},
        {"select count(distinct (select V from L)) from T", {}, F::ftUnknown, 0, 0, ofAggregate},
        {"select 1 from T where sum(Id) > 1", {}, F::ftUnknown, 0, 0, inWhere},
        {"select 1 from T where Id = 1 and count(*) > 0", {}, F::ftUnknown, 0, 0, inWhere},
        {"delete from T where count(*) > 5", {}, F::ftUnknown, 0, 0, inWhere},
        {"update T set V = 'x' where max(Id) > 0", {}, F::ftUnknown, 0, 0, inWhere},
        {"select count(*) from T group by count(*)", {}, F::ftUnknown, 0, 0, inGroupBy},
        {"select count(*) from T group by (select 1)", {}, F::ftUnknown, 0, 0, inGroupBy},
        {"select V from T where V like 'a' escape 'ab'", {}, F::ftUnknown, 0, 0, escape("ab")},
        {"select V from T where V like 'a' escape ''", {}, F::ftUnknown, 0, 0, escape("")},
        {"select V from T where N like N'a' escape N'!!'", {}, F::ftUnknown, 0, 0, escape("!!")},
        {"select V from T", {{"a"}}},
        {"select sum(count(*)) over () from T", {{"1"}}},
        {"select V from T where Id in (select max(Id) from T)", {{"a"}}},
        {"select count(*) from T group by V having count(*) = 1", {{"1"}}},
        {"select V from T where V like 'a%' escape '!'", {{"a"}}},
        {"select V from T where N like N'a_c' escape N'\u00e9'", {{"a"}}},
    });
    // Here the escape is a parameter, so the statement's text does not show that it is two
    // characters long. The refusal uses the local server's own words, unlike the one for a
    // literal.
    ExpectStatement(*session_, {"select V from T where V like 'a' escape ?", {}, F::ftUnknown, 0, 0,
                                "The local server takes one character as the ESCAPE of a LIKE predicate."},
                    {TValue::Text("ab")});
}

TEST_F(SqliteFormsTest, NumbersEndWhereSqlServersLexerEndsThem)
{
    // A letter after a number begins the name that follows it; a float's exponent may be bare.
    const struct {
        // Each statement must give one column: value is how its single value reads back, and name
        // is the column name made of the letters left after the number, empty if none are left.
        const char* sql;
        const char* value;
        const char* name;
    } cases[] = {
        {"select 1_000", "1", "_000"},
        {"select 1abc", "1", "abc"},
        {"select 2.x", "2", "x"},
        {"select 0x1g", "\x01", "g"},
        {"select 1e", "1", ""},
        {"select 1.5e", "1.5", ""},
        {"select 1.e5", "1e+05", ""},
        {"select 1e5abc", "1e+05", "abc"},
    };
    for (const auto& c : cases) {
        // An error is caught and reported with its statement, so that the remaining spellings are
        // still tried.
        try {
            TCursor cursor = session_->Execute(c.sql);
            // This stops the test rather than going on, because the next check reads the column at
            // index 0.
            ASSERT_EQ(cursor.ColumnCount(), 1) << c.sql;
            EXPECT_EQ(cursor.Columns().at(0).name, c.name) << c.sql;
            EXPECT_EQ(ReadAll(cursor), (Rows{{c.value}})) << c.sql;
        } catch (const ESqlError& e) {
            ADD_FAILURE() << c.sql << ": " << e.Message();
        }
    }
}

// A marker with a number or a name is refused as one token, digits and letters included. @name is
// proper T-SQL, so it gets past the syntax and fails only because nothing declares it.
TEST_F(SqliteFormsTest, ParametersAreThePlainMarkersAndDeclaredVariables)
{
    Expect({
        {"select ?1", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '?1'."},
        {"select V from T where Id = ?12", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '?12'."},
        {"select :name", {}, F::ftUnknown, 0, 0, "Incorrect syntax near ':name'."},
        {"select $name", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '$name'."},
        {"insert into L values (:name)", {}, F::ftUnknown, 0, 0, "Incorrect syntax near ':name'."},
        {"select @name", {}, F::ftUnknown, 0, 0, "Must declare the scalar variable \"@name\"."},
    });
    // The plain marker takes the value bound to it: 1 is the Id of the row holding 'a'.
    ExpectStatement(*session_, {"select V from T where Id = ?", {{"a"}}}, {DeclaredInt(1)});
}

TEST_F(SqliteFormsTest, CollationsAreSqlServersNames)
{
    // The capital letter makes the order tell collations apart: by bytes 'B' (0x42) comes before
    // 'a' (0x61), while an order that ignores case puts 'a' first.
    Exec("insert into T (V) values ('B')");
    const auto invalid = [](const char* name) { return std::string("Invalid collation '") + name + "'."; };
    // A name ends in one of three ways. CI and BIN names work: 'A' finds the row 'a' under the
    // first and nothing under the second. A well-formed CS_AS name is refused as unsupported, in
    // the local server's words. SQLite's names, a missing suffix or an unknown one such as CI_XX
    // are invalid. Column definitions in CREATE and ALTER TABLE follow the same rules.
    Expect({
        {"select count(*) from T where V = 'A' collate Latin1_General_CI_AS", {{"1"}}},
        {"select count(*) from T where V = 'A' collate SQL_Latin1_General_CP1_CI_AS", {{"1"}}},
        {"select count(*) from T where V = 'A' collate Chinese_PRC_CI_AI_KS_WS", {{"1"}}},
        {"select count(*) from T where V = 'A' collate Latin1_General_BIN2", {{"0"}}},
        {"select count(*) from T where V = 'a' collate Chinese_PRC_BIN", {{"1"}}},
        {"select V from T order by V collate Latin1_General_BIN", {{"B"}, {"a"}}},
        {"select V from T where V = 'a' collate NOCASE", {}, F::ftUnknown, 0, 0, invalid("NOCASE")},
        {"select V collate binary from T", {}, F::ftUnknown, 0, 0, invalid("binary")},
        {"select V from T order by V collate RTRIM", {}, F::ftUnknown, 0, 0, invalid("RTRIM")},
        {"select V from T order by V collate Latin1_General", {}, F::ftUnknown, 0, 0, invalid("Latin1_General")},
        {"select V from T order by V collate Latin1_General_CI_XX", {}, F::ftUnknown, 0, 0,
         invalid("Latin1_General_CI_XX")},
        {"select V from T order by V collate Latin1_General_CS_AS", {}, F::ftUnknown, 0, 0,
         "The local server does not support the collation 'Latin1_General_CS_AS'."},
        {"create table C1 (V varchar(10) collate NOCASE)", {}, F::ftUnknown, 0, 0, invalid("NOCASE")},
        {"alter table L add W varchar(5) collate RTRIM", {}, F::ftUnknown, 0, 0, invalid("RTRIM")},
        {"create table C2 (V varchar(10) collate Chinese_PRC_CS_AS)", {}, F::ftUnknown, 0, 0,
         "The local server does not support the collation 'Chinese_PRC_CS_AS'."},
    });
    // A column's collation holds for what compares it.
    Exec("create table C3 (Ci varchar(10) collate Chinese_PRC_CI_AS, Bin varchar(10) collate Latin1_General_BIN)");
    // Added by ALTER TABLE to check that such a column keeps its collation just as one from CREATE
    // TABLE does. It must come before the insert, which gives three values.
    Exec("alter table C3 add Added varchar(10) collate Latin1_General_BIN2");
    // All three columns hold the same 'a', so the different counts for 'A' can come only from each
    // column's collation: 1 for Ci, 0 for Bin and Added.
    Exec("insert into C3 values ('a', 'a', 'a')");
    Expect({
        {"select count(*) from C3 where Ci = 'A'", {{"1"}}},
        {"select count(*) from C3 where Bin = 'A'", {{"0"}}},
        {"select count(*) from C3 where Added = 'A'", {{"0"}}},
    });
}

TEST_F(SqliteFormsTest, AnObjectThatIsNotThereIsNamedAsWritten)
{
    // The parts are joined again with dots: brackets go, and the empty schema in master..Nope
    // stays as two dots. Reads, joins and writes answer alike, and the missing table is reported
    // rather than the column a that is asked of it.
    Expect({
        {"select * from dbo.Nope", {}, F::ftUnknown, 0, 0, Invalid("dbo.Nope")},
        {"select * from master..Nope", {}, F::ftUnknown, 0, 0, Invalid("master..Nope")},
        {"select * from master.dbo.Nope", {}, F::ftUnknown, 0, 0, Invalid("master.dbo.Nope")},
        {"select * from [master].[dbo].[Nope]", {}, F::ftUnknown, 0, 0, Invalid("master.dbo.Nope")},
        {"select V from T join dbo.Nope n on n.a = T.V", {}, F::ftUnknown, 0, 0, Invalid("dbo.Nope")},
        {"insert into dbo.Nope values (1)", {}, F::ftUnknown, 0, 0, Invalid("dbo.Nope")},
        {"update master.dbo.Nope set a = 1", {}, F::ftUnknown, 0, 0, Invalid("master.dbo.Nope")},
        {"delete from master..Nope", {}, F::ftUnknown, 0, 0, Invalid("master..Nope")},
        {"select * from Nope", {}, F::ftUnknown, 0, 0, Invalid("Nope")},
    });
}

}  // namespace
