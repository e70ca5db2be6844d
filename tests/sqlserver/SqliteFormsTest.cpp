// The server answers T-SQL, not SQLite's dialect: SQLite's own tables and table-valued functions
// are no objects of a database, its spellings of bytes and names are refused, and what SQL
// Server has but the local server does not run is told in the local server's words, never as
// something SQL Server lacks. The texts of conversions and drops are SQL Server's.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

class SqliteFormsTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
        // An identity column: SQLite keeps its counter in sqlite_sequence.
        Exec("create table T (Id int identity(1, 1) primary key, V varchar(10), N nvarchar(10), Dt datetime)");
        Exec("insert into T (V, N, Dt) values ('a', N'abc', '2020-01-02 03:04:05')");
        Exec("create index ix on T (V)");
        Exec("create table L (Name varchar(100))");
    }

    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }

    void Expect(std::initializer_list<TStatementCase> cases)
    {
        for (const TStatementCase& c : cases) ExpectStatement(*session_, c);
    }

    std::unique_ptr<TSession> session_;
};

std::string Invalid(const std::string& name) { return "Invalid object name '" + name + "'."; }
std::string CannotDrop(const std::string& kind, const std::string& name)
{
    return "Cannot drop the " + kind + " '" + name + "', because it does not exist or you do not have permission.";
}

TEST_F(SqliteFormsTest, SqlitesOwnTablesAndTableFunctionsAreNoObjectsOfADatabase)
{
    ASSERT_EQ(QueryFile(*instance_, "master", "select count(*) from sqlite_master where name = 'sqlite_sequence'"),
              (Rows{{"1"}}));
    Expect({
        {"select * from sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"select name from sqlite_schema", {}, F::ftUnknown, 0, 0, Invalid("sqlite_schema")},
        {"select * from sqlite_temp_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_temp_master")},
        {"select * from sqlite_sequence", {}, F::ftUnknown, 0, 0, Invalid("sqlite_sequence")},
        {"select * from SQLITE_MASTER", {}, F::ftUnknown, 0, 0, Invalid("SQLITE_MASTER")},
        {"select * from [sqlite_master]", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"select * from main.sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"select * from dbo.sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"select * from master.dbo.sqlite_master", {}, F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"select * from master..sqlite_sequence", {}, F::ftUnknown, 0, 0, Invalid("sqlite_sequence")},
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
         F::ftUnknown, 0, 0, Invalid("sqlite_master")},
        {"drop table sqlite_sequence", {}, F::ftUnknown, 0, 0, CannotDrop("table", "sqlite_sequence")},
        {"drop table sqlite_master", {}, F::ftUnknown, 0, 0, CannotDrop("table", "sqlite_master")},
        {"drop index sqlite_autoindex_T_1", {}, F::ftUnknown, 0, 0, CannotDrop("index", "sqlite_autoindex_T_1")},
        // A common table of that name is the statement's own.
        {"with sqlite_master as (select 1 as a) select a from sqlite_master", {{"1"}}},
    });
    EXPECT_EQ(QueryFile(*instance_, "master", "select seq from sqlite_sequence where name = 'T'"), (Rows{{"1"}}))
        << "the identity's counter is as it was";

    // The server's own reading of the catalogue goes on: a view is typed from its stored body,
    // made again when its table changes, and a trigger fires.
    Exec("create view VT as select Id, V from T");
    Exec("create trigger TT after insert on T begin insert into L values (new.V); end");
    Exec("alter table T add Extra int");
    Exec("insert into T (V) values ('b')");
    Expect({
        {"select Id, V from VT order by Id", {{"1", "a"}, {"2", "b"}}},
        {"select Name from L", {{"b"}}},
    });
}

TEST_F(SqliteFormsTest, DropNamesWhatTheCatalogueHolds)
{
    Exec("create view VT as select V from T");
    for (const auto& [sql, error] : std::vector<std::pair<std::string, std::string>>{
             {"drop index T.nosuch", CannotDrop("index", "T.nosuch")},
             {"drop index L.ix", CannotDrop("index", "L.ix")},
             {"drop table Nosuch", CannotDrop("table", "Nosuch")},
             {"drop table VT", CannotDrop("table", "VT")},
             {"drop view T", CannotDrop("view", "T")},
             {"drop trigger Nosuch", CannotDrop("trigger", "Nosuch")},
         })
        EXPECT_EQ(ErrorOf([&] { Exec(sql); }), error) << sql;
    // IF EXISTS of what is not there does nothing.
    Exec("drop index if exists T.nosuch");
    Exec("drop table if exists Nosuch");
    // T-SQL's table.index drops that table's index.
    Exec("drop index T.ix");
    EXPECT_EQ(QueryFile(*instance_, "master", "select count(*) from sqlite_master where name = 'ix'"), (Rows{{"0"}}));
    Exec("drop view VT");
    Exec("drop table L");
    EXPECT_EQ(QueryFile(*instance_, "master", "select count(*) from sqlite_master where name in ('VT', 'L')"),
              (Rows{{"0"}}));
}

TEST_F(SqliteFormsTest, SqlitesSpellingsOfBytesAndNamesAreRefused)
{
    const std::string backtick = "Incorrect syntax near '`'.";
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
    const std::string tinyint300 = "Arithmetic overflow error for data type tinyint, value = 300.";
    const std::string noDateDays = "The local server does not read a value of type numeric as a date-time in datename; "
                                   "write the date as text, or convert the number with CAST(... AS datetime).";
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

}  // namespace
