// Statements whose answers SQLite would decide its own way, each with SQL Server's value, type
// or refusal (2005/2008, Chinese_PRC_CI_AS, us_english, default options): how case maps, how
// national text counts its characters, and the ordinary T-SQL that SQLite has no form of.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

class ServerAnswersTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        Connect()->ExecuteNoRecords("create database Probe");
        session_ = Connect("Probe");
    }

    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }

    void Expect(std::initializer_list<TStatementCase> cases)
    {
        for (const TStatementCase& c : cases) ExpectStatement(*session_, c);
    }

    std::unique_ptr<TSession> session_;
};

// UPPER and LOWER map each UTF-16 unit to one by its simple mapping, beyond ASCII too: the
// length never changes (ß has no one-character capital; a character of two units keeps its
// case). A varchar maps within its code page: a character changes where GBK holds it and what
// it becomes (Greek, Cyrillic, full-width letters), and é, whose capital GBK lacks, stays.
TEST_F(ServerAnswersTest, CaseMapsEveryCharacterOneUnitToOne)
{
    Exec("create table UN (Id int primary key, N nvarchar(10), V varchar(10))");
    Exec("insert into UN values (1, N'café', 'café'), (2, N'ÀÉÎ', 'αβγ'), (3, N'straße', 'ａｂｃ'), (4, null, null)");
    Expect({
        {"select upper(N'éa')", {{"ÉA"}}, F::ftWideString},
        {"select lower(N'ÀÉÎÕÜ')", {{"àéîõü"}}},
        {"select upper(N'привет'), upper(N'αβγ'), upper(N'ａｂｃ')", {{"ПРИВЕТ", "ΑΒΓ", "ＡＢＣ"}}},
        {"select upper(N'straße'), len(upper(N'straße'))", {{"STRAßE", "6"}}},
        {"select upper(N'\U00010428x'), len(upper(N'\U00010428x'))", {{"\U00010428X", "3"}}},
        {"select upper(N), lower(N) from UN order by Id",
         {{"CAFÉ", "café"}, {"ÀÉÎ", "àéî"}, {"STRAßE", "straße"}, {"NULL", "NULL"}}},
        {"select upper(V), lower(V) from UN order by Id",
         {{"CAFé", "café"}, {"ΑΒΓ", "αβγ"}, {"ＡＢＣ", "ａｂｃ"}, {"NULL", "NULL"}}, F::ftString},
        {"select datalength(upper(N)), datalength(upper(V)) from UN where Id = 2", {{"6", "6"}}},
        {"select count(*) from UN where upper(N) = N'CAFÉ' and lower(N) = N'café'", {{"1"}}},
    });
    Exec("update UN set N = upper(N), V = upper(V)");
    Expect({
        {"select N, V from UN order by Id",
         {{"CAFÉ", "CAFé"}, {"ÀÉÎ", "ΑΒΓ"}, {"STRAßE", "ＡＢＣ"}, {"NULL", "NULL"}}},
    });
}

// LEN, SUBSTRING and their places count a national text's UTF-16 units, so a character past
// the Basic Multilingual Plane is two, as an nvarchar(n) counts it; a varchar counts its
// characters. Half of a character of two units is U+FFFD here, where SQL Server gives the lone
// half, which no UTF-8 text holds.
TEST_F(ServerAnswersTest, NationalTextCountsUtf16Units)
{
    Exec("create table E (Id int primary key, N nvarchar(4), V varchar(8))");
    Exec("insert into E values (1, N'a😀b', 'a中b'), (2, N'😀 ', '中 ')");
    Expect({
        {"select len(N'😀')", {{"2"}}, F::ftInteger},
        {"select len(N'a😀b '), len(N''), len(cast(null as nvarchar(3)))", {{"4", "0", "NULL"}}},
        {"select len(N), len(V) from E order by Id", {{"4", "3"}, {"2", "1"}}},
        {"select substring(N, 2, 2), substring(N, 4, 1), substring(V, 2, 1) from E where Id = 1",
         {{"😀", "b", "中"}}},
        {"select substring(N'😀a', 3, 1), substring(N'a😀b', 0, 4), substring(N'a😀b', -1, 3)",
         {{"a", "a😀", "a"}}},
        {"select len(substring(N'😀', 1, 1)), substring(N'😀', 2, 1), datalength(substring(N'a😀b', 2, 1))",
         {{"1", "\xEF\xBF\xBD", "2"}}},
        {"select datalength(substring(N, 1, 3)) from E where Id = 1", {{"6"}}},
    });
}

// A bare NULL beside money or decimals is an int: the compound's type is money, or the decimal
// widened to hold an int's ten digits.
TEST_F(ServerAnswersTest, ANullInACompoundWithExactValuesIsAnInt)
{
    Exec("create table T (Id int primary key, M money, D decimal(10, 2), S smallmoney)");
    Exec("insert into T values (1, 12.5, 3.25, 1.5)");
    Expect({
        {"select M from T union all select null", {{"12.5000"}, {"NULL"}}, F::ftCurrency, 19, 4},
        {"select null union all select M from T", {{"NULL"}, {"12.5000"}}, F::ftCurrency, 19, 4},
        {"select 1.5 union all select null", {{"1.5"}, {"NULL"}}, F::ftBCD, 11, 1},
        {"select D from T union select null order by 1", {{"NULL"}, {"3.25"}}, F::ftBCD, 12, 2},
        {"select S from T union all select null", {{"1.5000"}, {"NULL"}}, F::ftCurrency, 10, 4},
        {"select M, D from T union all select null, null union all select 2, 1.5",
         {{"12.5000", "3.25"}, {"NULL", "NULL"}, {"2.0000", "1.50"}}, F::ftCurrency, 19, 4},
        {"select sum(M) from (select M from T union all select null) u", {{"12.5000"}}, F::ftCurrency, 19, 4},
    });
}

// value <op> ALL / ANY / SOME (subquery) in SQL Server's three-valued logic: ALL over no rows is
// true, ANY false; a NULL among the values (or as the value) leaves the answer unknown unless a
// comparison decides it. Exact values compare at one scale, text in the collation.
TEST_F(ServerAnswersTest, QuantifiedComparisonsFollowThreeValuedLogic)
{
    Exec("create table A (Id int primary key, V int, M money, N nvarchar(5))");
    Exec("insert into A values (1, 10, 1.5, N'b'), (2, 20, 2.25, N'c'), (3, 30, 3, null)");
    Exec("create table B (K int, W int, D decimal(6, 3), T varchar(5))");
    Exec("insert into B values (1, 15, 1.5, 'B'), (1, 25, 2.5, 'x'), (2, null, null, null), (2, 5, 0.25, 'a')");
    Expect({
        {"select Id from A where V > all (select W from B where K = 1) order by Id", {{"3"}}},
        {"select Id from A where V > any (select W from B where K = 1) order by Id", {{"2"}, {"3"}}},
        {"select Id from A where V > some (select W from B where K = 1) order by Id", {{"2"}, {"3"}}},
        {"select Id from A where V > all (select W from B where K = 9) order by Id", {{"1"}, {"2"}, {"3"}}},
        {"select count(*) from A where V > any (select W from B where K = 9)", {{"0"}}},
        {"select count(*) from A where V > all (select W from B where K = 2)", {{"0"}}},
        {"select count(*) from A where not (V > all (select W from B where K = 2))", {{"0"}}},
        {"select Id from A where not (V < all (select W from B where K = 2)) order by Id", {{"1"}, {"2"}, {"3"}}},
        {"select count(*) from A where V > any (select W from B where K = 2)", {{"3"}}},
        {"select count(*) from A where V < any (select W from B where K = 2)", {{"0"}}},
        {"select count(*) from A where not (V < any (select W from B where K = 2))", {{"0"}}},
        {"select Id from A where V = any (select W * 2 from B where K = 1) order by Id", {{"3"}}},
        {"select Id from A where V <> all (select W from B where K = 1) order by Id", {{"1"}, {"2"}, {"3"}}},
        {"select Id from A where V >= all (select W from B where B.K = A.Id) order by Id", {{"3"}}},
        {"select case when 20 >= all (select W from B where K = 1) then 1 else 0 end", {{"0"}}},
        {"select case when null > all (select W from B where K = 9) then 1 else 0 end", {{"1"}}},
        {"select case when null > any (select W from B where K = 1) then 1 when not (null > any (select W from B "
         "where K = 1)) then 0 else 2 end",
         {{"2"}}},
        {"select Id from A where M >= all (select D from B where K = 1) order by Id", {{"3"}}},
        {"select Id from A where M = any (select D from B) order by Id", {{"1"}}},
        {"select Id from A where M > any (select D + 1 from B where K = 2) order by Id", {{"1"}, {"2"}, {"3"}}},
        {"select Id from A where N = any (select T from B) order by Id", {{"1"}}},
        {"select Id from A where N <= all (select T from B where K = 1) order by Id", {{"1"}}},
        {"select Id from A where V > all (select W from B where K = 1 union select 28) order by Id", {{"3"}}},
        {"select Id from A where V > all (select top 1 W from B where K = 1 order by W) order by Id", {{"2"}, {"3"}}},
        {"select Id from A where V > all (select W, K from B)", {}, {}, 0, 0,
         "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS."},
    });
    Exec("create view AV as select Id from A where M > all (select D from B where K = 1)");
    Expect({{"select Id from AV", {{"3"}}}});
}

// CAST and CONVERT read a GUID's text (its first 36 characters, in braces or not) and give it in
// SQL Server's form; other text fails, a number converts to none.
TEST_F(ServerAnswersTest, TextCastsToAUniqueidentifier)
{
    Exec("create table G (Id int primary key, U uniqueidentifier)");
    Exec("insert into G values (1, cast('6f9619ff-8b86-d011-b42d-00c04fc964ff' as uniqueidentifier))");
    const char* const noGuid = "Conversion failed when converting from a character string to uniqueidentifier.";
    Expect({
        {"select cast('6F9619FF-8B86-D011-B42D-00C04FC964FF' as uniqueidentifier)",
         {{"6F9619FF-8B86-D011-B42D-00C04FC964FF"}}},
        {"select cast('6f9619ff-8b86-d011-b42d-00c04fc964ff' as uniqueidentifier)",
         {{"6F9619FF-8B86-D011-B42D-00C04FC964FF"}}},
        {"select convert(uniqueidentifier, '{6f9619ff-8b86-d011-b42d-00c04fc964ff}')",
         {{"6F9619FF-8B86-D011-B42D-00C04FC964FF"}}},
        {"select cast(N'0E984725-C51C-4BF4-9960-E1C80E27ABA0wrong' as uniqueidentifier)",
         {{"0E984725-C51C-4BF4-9960-E1C80E27ABA0"}}},
        {"select cast(null as uniqueidentifier)", {{"NULL"}}},
        {"select count(*) from G where U = cast('6F9619FF-8B86-D011-B42D-00C04FC964FF' as uniqueidentifier)", {{"1"}}},
        {"select cast('6F9619FF-8B86-D011-B42D' as uniqueidentifier)", {}, {}, 0, 0, noGuid},
        {"select cast('6F9619FF+8B86-D011-B42D-00C04FC964FF' as uniqueidentifier)", {}, {}, 0, 0, noGuid},
        {"select cast(1 as uniqueidentifier)", {}, {}, 0, 0,
         "Explicit conversion from data type int to uniqueidentifier is not allowed."},
        {"select convert(uniqueidentifier, getdate())", {}, {}, 0, 0,
         "Explicit conversion from data type datetime to uniqueidentifier is not allowed."},
    });
}

// Statements of a batch need no ";" between them: a statement's first word on a new line begins
// the next one, unless it goes on the statement before (a compound's next part, an INSERT's
// SELECT, the statement after a WITH's common tables, a view's SELECT).
TEST_F(ServerAnswersTest, ALineBreakSeparatesTheStatementsOfABatch)
{
    Exec("create table L (A int)\ninsert into L values (1)\ninsert into L values (2)");
    Expect({
        {"select count(*) from L", {{"2"}}},
        {"select 1\nselect 2", {{"1"}, {"2"}}},
        {"select A from L where A = 1\nunion all\nselect 7", {{"1"}, {"7"}}},
        {"with c as (select 5 as x)\nselect x from c", {{"5"}}},
        {"select count(*) from L\n-- how many\nselect max(A)\nfrom L", {{"2"}, {"2"}}},
    });
    Exec("insert into L\nselect 3\ninsert into L (A)\nselect A + 10 from L where A = 1");
    Exec("with c as (select 20 as x)\ninsert into L\nselect x from c\ndelete from L where A = 2");
    Exec("create view LV as\nselect A from L where A > 2");
    Exec("insert into L values (4)\nif exists (select * from L where A = 99)\ninsert into L values (98)");
    Exec("if exists (select * from L where A = 99)\ninsert into L values (98)\ninsert into L values (5)");
    Expect({
        {"select A from L order by A", {{"1"}, {"3"}, {"4"}, {"5"}, {"11"}, {"20"}}},
        {"select A from LV order by A", {{"3"}, {"4"}, {"5"}, {"11"}, {"20"}}},
    });
}

// The types and refusals SQL Server gives a select list: a bare NULL is an int, a procedure's
// nvarchar variable national text; a derived or common table's two columns of one name are
// 8156; a distinct list orders by its own values only (145).
TEST_F(ServerAnswersTest, SelectListsTakeSqlServersTypesAndRefusals)
{
    Exec("create table T (Id int primary key, M money, V varchar(5))");
    Exec("insert into T values (1, 2, 'b'), (2, 1, 'a')");
    Exec("create procedure PV as declare @v nvarchar(10) set @v = N'中文' select @v");
    Exec("create procedure PW as declare @w varchar(10) set @w = 'ab' select @w, @w + 'c'");
    const char* const distinctOrder = "ORDER BY items must appear in the select list if SELECT DISTINCT is specified.";
    Expect({
        {"select null as X", {{"NULL"}}, F::ftInteger},
        {"select null union all select 1", {{"NULL"}, {"1"}}, F::ftInteger},
        {"select null union all select 'a'", {{"NULL"}, {"a"}}, F::ftString},
        {"exec PV", {{"中文"}}, F::ftWideString},
        {"exec PW", {{"ab", "abc"}}, F::ftString},
        {"select * from (select 1 as a, 2 as A) d", {}, {}, 0, 0, "The column 'A' was specified multiple times for 'd'."},
        {"select * from (select Id, V as Id from T) as d", {}, {}, 0, 0,
         "The column 'Id' was specified multiple times for 'd'."},
        {"with c as (select Id, Id from T) select * from c", {}, {}, 0, 0,
         "The column 'Id' was specified multiple times for 'c'."},
        {"with c (x, X) as (select 1, 2) select * from c", {}, {}, 0, 0,
         "The column 'X' was specified multiple times for 'c'."},
        {"select J from (select Id, Id as J from T) d order by J", {{"1"}, {"2"}}},
        {"with c as (select 1 + 1, 2 + 2 as y) select y from c", {{"4"}}},
        {"select distinct Id from T order by M", {}, {}, 0, 0, distinctOrder},
        {"select distinct V from T order by Id desc", {}, {}, 0, 0, distinctOrder},
        {"select distinct Id, M from T order by M", {{"2", "1.0000"}, {"1", "2.0000"}}},
        {"select distinct V as X from T order by X", {{"a"}, {"b"}}},
        {"select distinct Id from T order by 1 desc", {{"2"}, {"1"}}},
        {"select distinct Id + 1 from T order by Id + 1", {{"2"}, {"3"}}},
        {"select distinct T.V from T order by V", {{"a"}, {"b"}}},
        {"select distinct * from T order by V", {{"2", "1.0000", "a"}, {"1", "2.0000", "b"}}},
    });
}

}  // namespace
