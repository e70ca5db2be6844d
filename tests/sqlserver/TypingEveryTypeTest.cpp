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

// A function of several arguments: its comparison works on copies (NULLIF gives its first
// argument's own value), and a replacement or default takes the first argument's type, whatever
// it is (converted, cut to its length).
TEST_F(TypingEveryTypeTest, ArgumentsMeetInTheFirstArgumentsTypeAndComparisonsWorkOnCopies)
{
    Exec("create table ST (Id int, M money, D decimal(18, 2), V varchar(20), Q int)");
    Exec("insert into ST (Id, M) select 1, nullif(M, 12.50001) from Pay where Id = 1");
    Exec("insert into ST (Id, D) select 2, nullif(D, 100.001) from Pay where Id = 1");
    Exec("insert into ST (Id, M) values (3, isnull(cast(null as int), 2.7))");
    Exec("insert into ST (Id, V) select 4, isnull(cast(null as varchar(10)), M) from Pay");
    Exec("insert into ST (Id, Q) select 5, lag(Q, 1, 2.5) over (order by Id) from Pay");
    Expect({
        {"select M from ST where Id = 1", {{"12.5000"}}, F::ftCurrency, 19, 4},
        {"select D from ST where Id = 2", {{"100.00"}}, F::ftBCD, 18, 2},
        {"select M from ST where Id = 3", {{"2.0000"}}},
        {"select V from ST where Id = 4", {{"12.50"}}},
        {"select Q from ST where Id = 5", {{"2"}}},
        {"select nullif(M, 12.5), nullif(M, 12.50001) from Pay", {{"NULL", "12.5000"}}, F::ftCurrency, 19, 4},
        {"select isnull(cast(null as varchar(3)), 'abcdef')", {{"abc"}}},
        {"select isnull(cast(null as int), 2.7)", {{"2"}}, F::ftInteger},
    });
}

// Where branches meet, the value is of the type of highest precedence: a text meeting an integer
// becomes the integer, or fails as SQL Server does (245); a sum of text is refused (8117).
TEST_F(TypingEveryTypeTest, BranchesMeetInTheTypeOfHighestPrecedence)
{
    Expect({
        {"select case when 1 = 1 then '0012' else Q end from Pay", {{"12"}}, F::ftInteger},
        {"select case when 1 = 1 then '1.5' else 0 end", {}, F::ftUnknown, 0, 0,
         "Conversion failed when converting the varchar value '1.5' to data type int."},
        {"select case when 1 = 0 then 'x' else 1 end", {{"1"}}, F::ftInteger},
        {"select coalesce(null, '7', 2)", {{"7"}}, F::ftInteger},
        {"select iif(1 = 1, 'abc', N'de')", {{"abc"}}, F::ftWideString},
        {"select sum(V) from Pay", {}, F::ftUnknown, 0, 0, "Operand data type varchar is invalid for sum operator."},
    });
}

// CAST and CONVERT to a text of a length cut a text to it; a number too long for it is '*' (an
// integer into char or varchar) or fails (8115); a text with an exponent is no decimal (8114),
// and money read from text takes its currency sign and separators.
TEST_F(TypingEveryTypeTest, CastToATextOfALengthCutsTextAndRefusesNumbersTooLong)
{
    Expect({
        {"select cast('abcdef' as varchar(3))", {{"abc"}}, F::ftString},
        {"select convert(nvarchar(2), N'商品名称')", {{"商品"}}, F::ftWideString},
        {"select cast(M as varchar(4)) from Pay", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting money to data type varchar."},
        {"select cast(M as varchar(5)) from Pay", {{"12.50"}}},
        {"select cast(Q as varchar(5)) from Pay", {{"*"}}},
        {"select cast(Q as nvarchar(5)) from Pay", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting expression to data type nvarchar."},
        {"select cast('1e2' as decimal(5, 2))", {}, F::ftUnknown, 0, 0, "Error converting data type varchar to numeric."},
        {"select cast('$1,234.50' as money)", {{"1234.5000"}}, F::ftCurrency, 19, 4},
    });
    // A type CAST and CONVERT name is one of SQL Server's, however written; SQLite's names of
    // types and those SQL Server has not are refused (243), never read as SQLite reads them.
    for (const char* type : {"date", "time", "double", "blob", "clob", "boolean", "foo"})
        ExpectStatement(*session_, {std::string("select cast(getdate() as ") + type + ")", {}, F::ftUnknown, 0, 0,
                                    std::string("Type ") + type + " is not a defined system type."});
    ExpectStatement(*session_, {"select convert(date, getdate())", {}, F::ftUnknown, 0, 0,
                                "Type date is not a defined system type."});
    Expect({{"select cast(2 as double precision), cast(2 as integer), cast(2 as dec(3, 1)), "
             "cast('ab' as national character varying(1))",
             {{"2", "2", "2.0", "a"}}, F::ftFloat}});
}

// Integers keep their type's range on every operation: a negation or ABS of the minimum is past
// the maximum (8115) where SQLite's 64 bits hold it; a tinyint's negation is a smallint.
TEST_F(TypingEveryTypeTest, IntegersOverflowAtTheirRangesEdgesOnNegationAndAbs)
{
    const std::string intOverflow = "Arithmetic overflow error converting expression to data type int.";
    const std::string bigOverflow = "Arithmetic overflow error converting expression to data type bigint.";
    Expect({
        {"select -Q from Pay", {}, F::ftUnknown, 0, 0, intOverflow},
        {"select cast(-(Q) as bigint) from Pay", {}, F::ftUnknown, 0, 0, intOverflow},
        {"select abs(Q) from Pay", {}, F::ftUnknown, 0, 0, intOverflow},
        {"select -B from Pay", {}, F::ftUnknown, 0, 0, bigOverflow},
        {"select abs(B) from Pay", {}, F::ftUnknown, 0, 0, bigOverflow},
        {"select -(B) * 1.0 from Pay", {}, F::ftUnknown, 0, 0, bigOverflow},
        {"select -(Q + 1), abs(Q + 1) from Pay", {{"2147483647", "2147483647"}}, F::ftInteger},
        {"select -(B + 1), abs(B + 1) from Pay", {{"9223372036854775807", "9223372036854775807"}}, F::ftLargeint},
        {"select -cast(-32768 as smallint)", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting expression to data type smallint."},
        {"select -cast(255 as tinyint)", {{"-255"}}, F::ftSmallint},
        {"select -(-2147483648), abs(-2147483648)", {{"2147483648", "2147483648"}}, F::ftBCD, 10, 0},
    });
}

// A float's division by zero fails as SQL Server's does (8134), where SQLite's gives null.
TEST_F(TypingEveryTypeTest, FloatDivisionByZeroFails)
{
    const std::string byZero = "Divide by zero error encountered.";
    Expect({
        {"select F / 0 from Pay", {}, F::ftUnknown, 0, 0, byZero},
        {"select 1.0e0 / 4", {{"0.25"}}, F::ftFloat},
        {"select cast(D as float) / (Q - Q) from Pay", {}, F::ftUnknown, 0, 0, byZero},
        {"select D / cast(0 as float) from Pay", {}, F::ftUnknown, 0, 0, byZero},
        {"select F / 2, D / F from Pay", {{"0.25", "200"}}, F::ftFloat},
        {"select round(cast(1234.5 as float), -2)", {{"1200"}}, F::ftFloat},
    });
}

// A real holds a float32: what becomes one (a store into a real column by INSERT, INSERT ...
// SELECT, UPDATE or a DEFAULT, a parameter, CAST and CONVERT) keeps a float32's precision, so
// that read as a float it is the float32's value, and the number it is compared with becomes a
// real as well.
TEST_F(TypingEveryTypeTest, RealsKeepAFloat32sPrecision)
{
    const std::string tenth = "0.10000000149011612";
    Exec("create table RT (Id int, R real, S real default 0.1)");
    Exec("insert into RT (Id, R) values (1, 0.1)");
    Exec("insert into RT (Id, R) select 2, F / 5 from Pay");
    Exec("insert into RT (Id, R) values (3, ?)", {DeclaredFloat(0.1)});
    Exec("insert into RT (Id, R) values (4, 7)");
    Exec("update RT set R = cast(1 as float) / 10 where Id = 4");
    Expect({
        {"select cast(R as float) from RT order by Id", {{tenth}, {tenth}, {tenth}, {tenth}}, F::ftFloat},
        {"select cast(S as float) from RT where Id = 1", {{tenth}}, F::ftFloat},
        {"select cast(cast(0.1 as real) as float), convert(float, convert(real, '0.1'))", {{tenth, tenth}}, F::ftFloat},
        {"select cast(cast(0.1 as float) as real), cast(F / 5 as real) from Pay", {{tenth, tenth}}, F::ftFloat},
        {"select cast(isnull(cast(null as real), 0.1) as float), cast(coalesce(null, R, 0.2) as float), "
         "cast(case when Id = 1 then 0.1 else R end as float) from RT where Id = 1",
         {{tenth, tenth, tenth}}, F::ftFloat},
        {"select count(*) from RT where R = 0.1", {{"4"}}},
        {"select count(*) from RT where R = cast(0.1 as float)", {{"0"}}},
        {"select cast(3.4e39 as real)", {}, F::ftUnknown, 0, 0, "Arithmetic overflow error converting float to data type real."},
    });
}

// Arithmetic of reals is a real's: each operand that is no float becomes a float32 and each step's
// result is rounded to one (0.1 + 0.2 of reals is the float32 0.3, equal to 0.3 as a real), past
// a float32's range it overflows; with a float operand it is a float's, and SUM of reals a float.
TEST_F(TypingEveryTypeTest, RealArithmeticGivesAFloat32)
{
    Exec("create table RA (Id int, R real, G float)");
    Exec("insert into RA values (1, 0.1, 0), (2, 0.2, 0)");
    Exec("insert into RA (Id, G) values (3, cast(0.1 as real) + cast(0.2 as real))");
    const std::string third = "0.30000001192092896";
    Expect({
        {"select cast(cast(0.1 as real) + cast(0.2 as real) as float)", {{third}}, F::ftFloat},
        {"select cast(a.R + b.R as float), cast(a.R * 3 as float), cast(a.R - 0.1 as float), "
         "cast(cast(1 as real) / 3 as float) from RA a, RA b where a.Id = 1 and b.Id = 2",
         {{third, third, "0", "0.3333333432674408"}}, F::ftFloat},
        {"select cast(cast(0.1 as real) + cast(0.2 as real) + cast(0.3 as real) as float), "
         "cast(16777217 + cast(0 as real) as float), cast(-cast(0.1 as real) + 0.4 as float)",
         {{"0.6000000238418579", "16777216", third}}, F::ftFloat},
        {"select G from RA where Id = 3", {{third}}, F::ftFloat},
        {"select count(*) from RA a, RA b where a.Id = 1 and b.Id = 2 and a.R + b.R = 0.3", {{"1"}}},
        {"select sum(R), cast(0.1 as real) + cast(0.2 as float) from RA",
         {{"0.30000000447034836", "0.30000000149011613"}}, F::ftFloat},
        {"select cast(3e38 as real) * cast(10 as real)", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting expression to data type real."},
        {"select cast(1 as real) / cast(0 as real)", {}, F::ftUnknown, 0, 0, "Divide by zero error encountered."},
    });
}

// A parameter of no declared numeric type is the text the data methods send: every operator and
// comparison meets it as a varchar, converting it to the number it meets (245 where it is no
// integer, 8114 no float) or joining it to text; two such parameters add as texts do.
TEST_F(TypingEveryTypeTest, AParameterOfNoDeclaredTypeMeetsEveryOperatorAsAVarchar)
{
    struct Case {
        TStatementCase statement;
        std::vector<TValue> params;
    };
    const auto text = [](const char* v) { return TValue::Text(v); };
    const std::vector<Case> cases = {
        {{"select ? + 1, 1 + ?, ? - 1, ? * 2, ? / 2, ? % 2", {{"8", "8", "6", "14", "3", "1"}}, F::ftInteger},
         {text("7"), text("7"), text("7"), text("7"), text("7"), text("7")}},
        {{"select ? + ?, ? + 'c'", {{"ab", "bc"}}, F::ftString}, {text("a"), text("b"), text("b")}},
        {{"select ? + 1", {}, F::ftUnknown, 0, 0, "Conversion failed when converting the varchar value '2.5' to data type int."},
         {text("2.5")}},
        {{"select ? - ?", {}, F::ftUnknown, 0, 0, "Operand data type varchar is invalid for subtract operator."},
         {text("2"), text("1")}},
        {{"select ? * F, ? - cast(1 as float) from Pay", {{"1.25", "1.5"}}, F::ftFloat}, {text("2.5"), text("2.5")}},
        {{"select ? + F from Pay", {}, F::ftUnknown, 0, 0, "Error converting data type varchar to float."}, {text("x")}},
        {{"select ? + M, M - ? from Pay", {{"14.5000", "10.5000"}}, F::ftCurrency, 19, 4}, {text("2"), text("2")}},
        {{"select count(*) from Pay where Id + 0 = ? and Id * 2 > ?", {{"1"}}, F::ftInteger}, {text("1"), text("1")}},
        {{"select ceiling(?), floor(?), log10(?)", {{"-2", "-3", "2"}}, F::ftFloat}, {text("-2.5"), text("-2.5"), text("100")}},
        {{"select floor(?)", {}, F::ftUnknown, 0, 0, "Error converting data type varchar to float."}, {text("x")}},
        {{"select log(?)", {}, F::ftUnknown, 0, 0, "Error converting data type varchar to float."}, {text("x")}},
        {{"select isnull(?, 1), coalesce(null, ?, 2), case when 1 = 1 then ? else 3 end", {{"5", "5", "5"}}, F::ftInteger},
         {text("5"), text("5"), text("5")}},
    };
    for (const Case& c : cases) ExpectStatement(*session_, c.statement, c.params);
}

// A column declared of a type the server has not (SQLite's names among them) is refused in SQL
// Server's words, naming the column's place and the type, and nothing is made; a row version,
// which no store here makes, is refused in the server's own words; the names SQL Server reads,
// its synonyms and the other types of the data layer's rowsets are taken.
TEST_F(TypingEveryTypeTest, AColumnOfATypeTheServerHasNotIsRefusedAndNothingIsMade)
{
    Expect({
        {"create table UT (Id int, X foo)", {}, F::ftUnknown, 0, 0, "Column, parameter, or variable #2: Cannot find data type foo."},
        {"create table UT (A double, B int)", {}, F::ftUnknown, 0, 0, "Column, parameter, or variable #1: Cannot find data type double."},
        {"create table UT (A int, B varchar(3), C blob)", {}, F::ftUnknown, 0, 0,
         "Column, parameter, or variable #3: Cannot find data type blob."},
        {"create table UT (A boolean not null default 0)", {}, F::ftUnknown, 0, 0,
         "Column, parameter, or variable #1: Cannot find data type boolean."},
        {"create table UT (Id int, R timestamp)", {}, F::ftUnknown, 0, 0,
         "The local server does not support the data type 'timestamp'."},
        {"create table UT (Id int, R [rowversion] not null)", {}, F::ftUnknown, 0, 0,
         "The local server does not support the data type 'rowversion'."},
        {"select count(*) from UT", {}, F::ftUnknown, 0, 0, "Invalid object name 'UT'."},
        {"alter table Pay add R rowversion", {}, F::ftUnknown, 0, 0,
         "The local server does not support the data type 'rowversion'."},
        {"select cast(1 as timestamp)", {}, F::ftUnknown, 0, 0, "The local server does not support the data type 'timestamp'."},
        {"alter table Pay add Z foo(10)", {}, F::ftUnknown, 0, 0, "Column, parameter, or variable #8: Cannot find data type foo."},
        {"select Z from Pay", {}, F::ftUnknown, 0, 0, "Invalid column name 'Z'."},
    });
    Exec("create table Taken (A integer, B double precision, C national character varying(5), D dec(5, 2), "
         "E [varchar](4), F date, G time, H uniqueidentifier, I sql_variant, J char varying(2), K numeric(3))");
    Exec("alter table Taken add L smallmoney");
    Expect({{"select count(*) from Taken", {{"0"}}}});
}

// A uniqueidentifier column takes what SQL Server reads as a GUID (36 hexadecimal digits and
// hyphens, in braces or not, of either case; NULL); any other text is SQL Server's 8169, by
// INSERT or UPDATE, and nothing is stored.
TEST_F(TypingEveryTypeTest, AUniqueidentifierColumnTakesOnlyAGuid)
{
    Exec("create table G (Id int, U uniqueidentifier)");
    Exec("insert into G values (1, '6F9619FF-8B86-D011-B42D-00C04FC964FF'), (2, '{6f9619ff-8b86-d011-b42d-00c04fc964ff}'), "
         "(3, null)");
    const std::string notGuid = "Conversion failed when converting from a character string to uniqueidentifier.";
    Expect({
        {"insert into G values (4, 'zz')", {}, F::ftUnknown, 0, 0, notGuid},
        {"insert into G values (4, '6F9619FF-8B86-D011-B42D-00C04FC964F')", {}, F::ftUnknown, 0, 0, notGuid},
        {"insert into G values (4, '6F9619FF8B86-D011-B42D-00C04FC964FF0')", {}, F::ftUnknown, 0, 0, notGuid},
        {"insert into G values (4, '{6F9619FF-8B86-D011-B42D-00C04FC964FG}')", {}, F::ftUnknown, 0, 0, notGuid},
        {"insert into G values (4, '6F9619FF-8B86-D011-B42D-00C04FC964FF'), (5, '')", {}, F::ftUnknown, 0, 0, notGuid},
        {"update G set U = 'not a guid' where Id = 1", {}, F::ftUnknown, 0, 0, notGuid},
        {"select Id, U from G order by Id",
         {{"1", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}, {"2", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}"}, {"3", "NULL"}}},
    });
}

// NULL meets every operator as a value of the other operand's type, and a text function of
// Unicode text gives Unicode text (two bytes a character).
TEST_F(TypingEveryTypeTest, NullAndUnicodeTextKeepTheirOperandsTypes)
{
    Exec("create table UT (Id int, N nvarchar(10), V varchar(10))");
    Exec("insert into UT values (1, N'ab', 'ab')");
    Expect({
        {"select null + 1, 1 + null, null - 1, null * Id from UT", {{"NULL", "NULL", "NULL", "NULL"}}, F::ftInteger},
        {"select datalength(upper(N)), datalength(ltrim(N'ab')), datalength(replace(N, 'a', 'c')), "
         "datalength(substring(N, 1, 1)), datalength(upper(V)) from UT",
         {{"4", "4", "4", "2", "2"}}, F::ftInteger},
        {"select upper(N) from UT", {{"AB"}}, F::ftWideString},
        {"select lower(V) from UT", {{"ab"}}, F::ftString},
    });
}

// $12.34 is a money constant, as T-SQL reads one.
TEST_F(TypingEveryTypeTest, ACurrencySignMakesAMoneyConstant)
{
    Exec("create table MC (Id int, M money)");
    Exec("insert into MC values (1, $7.5)");
    Expect({
        {"select $12", {{"12.0000"}}, F::ftCurrency, 19, 4},
        {"select M + $5 from Pay", {{"17.5000"}}, F::ftCurrency, 19, 4},
        {"select -$5.25, $.5", {{"-5.2500", "0.5000"}}, F::ftCurrency, 19, 4},
        {"select count(*) from Pay where M = $12.50", {{"1"}}},
        {"select M from MC", {{"7.5000"}}, F::ftCurrency, 19, 4},
        {"select $922337203685478", {}, F::ftUnknown, 0, 0, "Arithmetic overflow error converting expression to data type money."},
    });
}

// A date-time column holds SQL Server's reading of what it is given, in one stored form, or the
// statement fails with 241 and stores nothing; text meeting a date-time is read as one, so rows
// compare and order by date whatever form was written; a number added is days, and two
// date-times' difference is the datetime of the difference; DATEADD and the parts read the same.
TEST_F(TypingEveryTypeTest, DateTimesAreReadAsSqlServerReadsThemAndCountInDays)
{
    Exec("create table DT (Id int, D datetime, S smalldatetime)");
    Exec("insert into DT values (1, cast('2026-03-04' as datetime), '2026-03-04 10:10:29')");
    Exec("insert into DT (Id, D) values (2, '20260304')");
    Exec("insert into DT (Id, D) values (3, 'Mar 4 2026')");
    Exec("insert into DT (Id, D) values (4, 46085.5)");
    const std::string unread = "Conversion failed when converting date and/or time from character string.";
    Expect({
        {"insert into DT (Id, D) values (5, 'garbage')", {}, F::ftUnknown, 0, 0, unread},
        {"update DT set S = 'bad' where Id = 1", {}, F::ftUnknown, 0, 0, unread},
        {"select Id, D, S from DT order by Id",
         {{"1", "2026-03-04 00:00:00", "2026-03-04 10:10:00"},
          {"2", "2026-03-04 00:00:00", "NULL"},
          {"3", "2026-03-04 00:00:00", "NULL"},
          {"4", "2026-03-06 12:00:00", "NULL"}}},
        {"select count(*) from DT where D = 'March 4, 2026'", {{"3"}}},
        {"select count(*) from DT where D > '2026-03-04 23:59:59.997'", {{"1"}}},
        {"select D + 1, D - 1, D + 0.5, S + 1 from DT where Id = 1",
         {{"2026-03-05 00:00:00", "2026-03-03 00:00:00", "2026-03-04 12:00:00", "2026-03-05 10:10:00"}}, F::ftDateTime},
        {"select convert(float, cast('2026-01-02' as datetime) - cast('2026-01-01' as datetime))", {{"1"}}, F::ftFloat},
        {"select cast(D as float), cast(D as int) from DT where Id = 4", {{"46085.5", "46086"}}, F::ftFloat},
        {"select convert(varchar(10), D, 120), convert(varchar, D, 112) from DT where Id = 1",
         {{"2026-03-04", "20260304"}}, F::ftString},
        {"select dateadd(day, 1, D), datediff(day, '2026-01-01', D), datepart(month, D), datename(month, D), "
         "year(D), month(D), day(D) from DT where Id = 1",
         {{"2026-03-05 00:00:00", "62", "3", "March", "2026", "3", "4"}}, F::ftDateTime},
        {"select dateadd(mm, 1, '2026-01-31')", {{"2026-02-28 00:00:00"}}, F::ftDateTime},
        {"select isnull(S, '2026-01-01') from DT where Id = 2", {{"2026-01-01 00:00:00"}}, F::ftDateTime},
        {"select dateadd(bogus, 1, D) from DT", {}, F::ftUnknown, 0, 0, "'bogus' is not a recognized dateadd option."},
        {"select D * 2 from DT", {}, F::ftUnknown, 0, 0, "Operand data type datetime is invalid for multiply operator."},
    });
}

// Every value of a known type is read by a rule of its type or the statement is refused: no
// operator hands a value to SQLite's own meaning of it (text arithmetic, a tinyint's bits, a
// date-time's collation).
TEST_F(TypingEveryTypeTest, EveryValueIsReadByARuleOfItsTypeOrRefused)
{
    Expect({
        {"select ~cast(1 as tinyint), ~cast(1 as smallint), ~1", {{"254", "-2", "-2"}}},
        {"select 'a' - 'b'", {}, F::ftUnknown, 0, 0, "Operand data type varchar is invalid for subtract operator."},
        {"select V * V from Pay", {}, F::ftUnknown, 0, 0, "Operand data type varchar is invalid for multiply operator."},
        {"select N'a' / N'b'", {}, F::ftUnknown, 0, 0, "Operand data type nvarchar is invalid for divide operator."},
        {"select getdate() collate Latin1_General_CI_AS", {}, F::ftUnknown, 0, 0,
         "Expression type datetime is invalid for COLLATE clause."},
        {"select V + 'x', V + 1, Q + 1 from Pay where Id = 1", {{"15x", "16", "-2147483647"}}},
        {"select -V from Pay", {}, F::ftUnknown, 0, 0, "Operand data type varchar is invalid for minus operator."},
        {"select abs(V), abs('-2.5'), ceiling('1.5'), floor(V) from Pay", {{"15", "2.5", "2", "15"}}, F::ftFloat},
        {"select abs('x')", {}, F::ftUnknown, 0, 0, "Error converting data type varchar to float."},
        {"select abs(getdate())", {}, F::ftUnknown, 0, 0, "Argument data type datetime is invalid for argument 1 of abs function."},
        {"select case when Id = 1 then cast(7 as nchar(2)) else F end from Pay", {{"7"}}, F::ftFloat},
    });
}

// A date-time as text without a style is CAST's text (style 0), cut to the text's length, in a
// store as in CAST and CONVERT; a style gives its own.
TEST_F(TypingEveryTypeTest, DateTimesBecomeTextInStyleZeroWithoutAStyle)
{
    Exec("create table DV (Id int, D datetime, V varchar(30), C varchar(11))");
    Exec("insert into DV (Id, D) values (1, '2026-03-06 12:00'), (2, '2026-12-17 09:05:59.997')");
    Exec("update DV set V = D, C = D");
    Expect({
        {"select cast(D as varchar(30)), convert(nvarchar(30), D), cast(D as varchar(11)), cast(D as varchar) from DV "
         "order by Id",
         {{"Mar  6 2026 12:00PM", "Mar  6 2026 12:00PM", "Mar  6 2026", "Mar  6 2026 12:00PM"},
          {"Dec 17 2026  9:05AM", "Dec 17 2026  9:05AM", "Dec 17 2026", "Dec 17 2026  9:05AM"}}},
        {"select V, C from DV order by Id", {{"Mar  6 2026 12:00PM", "Mar  6 2026"}, {"Dec 17 2026  9:05AM", "Dec 17 2026"}}},
        {"select convert(varchar(23), D, 121) from DV where Id = 2", {{"2026-12-17 09:05:59.997"}}},
        {"select isnull(cast(null as varchar(30)), D) from DV where Id = 1", {{"Mar  6 2026 12:00PM"}}, F::ftString},
    });
}

// A float past its range fails (8115) where SQLite's is infinite, in arithmetic and in SUM and AVG,
// and a float has no remainder.
TEST_F(TypingEveryTypeTest, FloatsPastTheirRangeOverflow)
{
    const std::string overflow = "Arithmetic overflow error converting expression to data type float.";
    Expect({
        {"select F * 1e308 * 10 from Pay", {}, F::ftUnknown, 0, 0, overflow},
        {"select 1e308 + 1e308", {}, F::ftUnknown, 0, 0, overflow},
        {"select -1e308 - F * 1e308 * 4 from Pay", {}, F::ftUnknown, 0, 0, overflow},
        {"select 1e308 / F from Pay", {}, F::ftUnknown, 0, 0, overflow},
        {"select count(*) from Pay where F * 1e308 * 10 > 0", {}, F::ftUnknown, 0, 0, overflow},
        {"select F * 1e308 * 2 from Pay", {{"1e+308"}}, F::ftFloat},
        {"select sum(F * 1e308 * 2) from (select F from Pay union all select F from Pay union all select F from Pay) x", {},
         F::ftUnknown, 0, 0, overflow},
        {"select avg(F * 1e308 * 2) from (select F from Pay union all select F from Pay union all select F from Pay) x", {},
         F::ftUnknown, 0, 0, overflow},
        {"select sum(distinct F), avg(F) from Pay", {{"0.5", "0.5"}}, F::ftFloat},
        {"select F % 2 from Pay", {}, F::ftUnknown, 0, 0, "The data types float and int are incompatible in the modulo operator."},
    });
}

// A compound's cores meet in the type of highest precedence too: text meeting an integer or a
// date-time becomes one, or fails as SQL Server's does (245).
TEST_F(TypingEveryTypeTest, CompoundsMeetInTheTypeOfHighestPrecedence)
{
    Expect({
        {"select 'a' union select 1", {}, F::ftUnknown, 0, 0,
         "Conversion failed when converting the varchar value 'a' to data type int."},
        {"select '7' union all select 1", {{"7"}, {"1"}}, F::ftInteger},
        {"select V from Pay union all select Q from Pay", {{"15"}, {"-2147483648"}}, F::ftInteger},
        {"select 'Mar 4 2026' union all select cast('2026-01-02' as datetime)",
         {{"2026-03-04 00:00:00"}, {"2026-01-02 00:00:00"}}, F::ftDateTime},
        {"select Id, V from Pay union select 2, 'x'", {{"1", "15"}, {"2", "x"}}, F::ftInteger},
        {"select isdate('2026-01-01'), isdate('x'), isdate(null)", {{"1", "0", "0"}}, F::ftInteger},
    });
}

// A column's DEFAULT is of the column's type, whatever the type: converted when the table is made.
TEST_F(TypingEveryTypeTest, DefaultsTakeTheirColumnsType)
{
    Exec("create table DI (Id int, Q int default 2.7, B bit default 'true', V varchar(3) default 12, F float default '0.5')");
    Exec("insert into DI (Id) values (1)");
    Expect({
        {"select count(*) from DI where Q = 2", {{"1"}}},
        {"select Q, B, V, F from DI", {{"2", "1", "12", "0.5"}}},
    });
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
        {"select Id current_timestamp from Two", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'current_timestamp'."},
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

// char(n) and nchar(n) hold n characters: every store pads what it is given with blanks (and
// drops blanks past the length), CAST and CONVERT pad and cut. LEN and comparisons ignore the
// trailing blanks; DATALENGTH counts them.
TEST_F(TypingEveryTypeTest, FixedLengthTextIsPaddedToItsLengthOnEveryStore)
{
    Exec("create table FX (Id int, C char(4), NC nchar(3), DC char(3) default 'x', K as cast(Id as char(3)))");
    Exec("insert into FX (Id, C, NC) values (1, 'ab', N'中')");
    Exec("insert into FX (Id, C, NC) select 2, V, V from Pay");
    Exec("insert into FX (Id, C) values (3, 'ab    ')");
    Exec("insert into FX (Id, C, NC) values (4, ?, ?)", {TValue::Text("p"), TValue::Text("q")});
    Exec("insert into FX (Id, C) values (5, 7)");
    Exec("update FX set NC = 'z' where Id = 3");
    Exec("create procedure Fixed @p char(4), @n nchar(2) as "
         "declare @c char(3), @w nchar(3) set @c = 'a' set @w = N'b' "
         "select @p + '|', datalength(@p), @n + '|', @c + '|', @w + '|'");
    EXPECT_EQ(Query(*session_, "exec Fixed 'x', 'y'"), (Rows{{"x   |", "4", "y |", "a  |", "b  |"}}));
    Expect({
        {"select C + '|', datalength(C), len(C), NC + '|', datalength(NC), DC + '|', K + '|' from FX order by Id",
         {{"ab  |", "4", "2", "中  |", "6", "x  |", "1  |"},
          {"15  |", "4", "2", "15 |", "6", "x  |", "2  |"},
          {"ab  |", "4", "2", "z  |", "6", "x  |", "3  |"},
          {"p   |", "4", "1", "q  |", "6", "x  |", "4  |"},
          {"7   |", "4", "1", "NULL", "NULL", "x  |", "5  |"}}},
        {"select count(*) from FX where C = 'ab'", {{"2"}}},
        // LIKE ignores the blanks at the end of text, but not of national text.
        {"select count(*) from FX where C like 'ab'", {{"2"}}},
        {"select count(*) from FX where C like 'ab  '", {{"2"}}},
        {"select count(*) from FX where C like 'ab '", {{"2"}}},
        {"select count(*) from FX where C like '%b'", {{"2"}}},
        {"select count(*) from FX where C like 'a_'", {{"2"}}},
        {"select count(*) from FX where C not like 'ab'", {{"3"}}},
        {"select count(*) from FX where NC like 'z'", {{"0"}}},
        {"select count(*) from FX where NC like 'z%'", {{"1"}}},
        {"select count(*) from FX where NC not like 'z'", {{"4"}}},
        {"select count(*) from FX where C like N'ab'", {{"0"}}},
        {"select cast('ab' as char(4)) + '|', convert(nchar(3), N'中') + '|', cast('abcdef' as char(3)) + '|'",
         {{"ab  |", "中  |", "abc|"}}},
        {"select datalength(cast('ab' as char(4))), datalength(cast(N'ab' as nchar(4))), len(cast('ab' as char(4)))",
         {{"4", "8", "2"}}},
    });
    EXPECT_EQ(ErrorOf([&] { Exec("insert into FX (Id, C) values (6, 'abcde')"); }), texts::StringTruncated);

    // A file whose char column holds text unpadded is read as it is.
    auto old = AttachFile("Unpadded", "create table T (C char(4)); insert into T values ('ab');");
    EXPECT_EQ(Query(*old, "select C + '|', len(C) from T where C = 'ab'"), (Rows{{"ab|", "2"}}));
}

// smallmoney ranks above every integer type: where it meets one (branches, arguments, compounds,
// arithmetic) the value is smallmoney, in smallmoney's range.
TEST_F(TypingEveryTypeTest, SmallmoneyMeetingAnIntegerIsSmallmoney)
{
    Exec("create table SMI (Id int, S smallmoney, T tinyint, I int, BI bigint, B bit)");
    Exec("insert into SMI values (1, 2.5, 3, 200000, 100000, 1)");
    const std::string smallOver = "Arithmetic overflow error converting expression to data type smallmoney.";
    const F c = F::ftCurrency;
    Expect({
        {"select case when Id = 1 then S else I end from SMI", {{"2.5000"}}, c, 10, 4},
        {"select case when Id = 2 then S else T end from SMI", {{"3.0000"}}, c, 10, 4},
        {"select iif(Id = 1, B, S) from SMI", {{"1.0000"}}, c, 10, 4},
        {"select coalesce(null, S, BI) from SMI", {{"2.5000"}}, c, 10, 4},
        {"select isnull(S, I) from SMI", {{"2.5000"}}, c, 10, 4},
        {"select S from SMI union all select T from SMI", {{"2.5000"}, {"3.0000"}}, c, 10, 4},
        {"select S + T from SMI", {{"5.5000"}}, c, 10, 4},
        {"select T * S from SMI", {{"7.5000"}}, c, 10, 4},
        {"select S - B from SMI", {{"1.5000"}}, c, 10, 4},
        {"select S / T from SMI", {{"0.8333"}}, c, 10, 4},
        {"select S + I from SMI", {{"200002.5000"}}, c, 10, 4},
        {"select S + I + BI from SMI", {}, F::ftUnknown, 0, 0, smallOver},
        {"select S * I from SMI", {}, F::ftUnknown, 0, 0, smallOver},
        {"select case when Id = 2 then S else BI * 3 end from SMI", {}, F::ftUnknown, 0, 0, smallOver},
    });
}

// A base column through CAST or CONVERT is an expression of the cast's type and length: it is
// described so, and its value is the cast's.
TEST_F(TypingEveryTypeTest, ACastOfAColumnIsDescribedAsTheCastsType)
{
    Exec("create table CT (V varchar(10), NV nvarchar(10), C char(6), VB varbinary(10), D decimal(10, 4), M money, "
         "SM smallmoney, I int, BI bigint, F float, DT datetime)");
    Exec("insert into CT values ('abcdef', N'中文字符', 'abc', 0x010203, 12.3456, 12.5, 2.5, 70000, 5, 0.5, "
         "'2026-03-04')");
    const struct {
        const char* expression;
        std::string value;
        F type;
        int size, precision, scale;
    } cases[] = {
        {"cast(V as varchar(3))", "abc", F::ftString, 3, 0, 0},
        {"convert(varchar(4), V)", "abcd", F::ftString, 4, 0, 0},
        {"cast(V as char(8))", "abcdef  ", F::ftString, 8, 0, 0},
        {"cast(V as nvarchar(2))", "ab", F::ftWideString, 2, 0, 0},
        {"cast(NV as nvarchar(2))", "中文", F::ftWideString, 2, 0, 0},
        {"cast(NV as varchar(20))", "中文字符", F::ftString, 20, 0, 0},
        {"cast(C as char(2))", "ab", F::ftString, 2, 0, 0},
        {"cast(C as varchar(10))", "abc   ", F::ftString, 10, 0, 0},
        {"cast(VB as varbinary(2))", "\x01\x02", F::ftVarBytes, 2, 0, 0},
        {"cast(D as decimal(6, 2))", "12.35", F::ftBCD, 0, 6, 2},
        {"cast(D as decimal(20, 6))", "12.345600", F::ftBCD, 0, 20, 6},
        {"cast(M as smallmoney)", "12.5000", F::ftCurrency, 0, 10, 4},
        {"cast(SM as money)", "2.5000", F::ftCurrency, 0, 19, 4},
        {"cast(I as bigint)", "70000", F::ftLargeint, 0, 0, 0},
        {"cast(BI as smallint)", "5", F::ftSmallint, 0, 0, 0},
        {"cast(F as real)", "0.5", F::ftFloat, 0, 0, 0},
        {"cast(DT as smalldatetime)", "2026-03-04 00:00:00", F::ftDateTime, 0, 0, 0},
        {"cast(NV as nchar(5))", "中文字符 ", F::ftWideString, 5, 0, 0},
        {"cast(VB as binary(4))", std::string("\x01\x02\x03\x00", 4), F::ftBytes, 4, 0, 0},
        {"cast(I as int)", "70000", F::ftInteger, 0, 0, 0},
        {"convert(int, I)", "70000", F::ftInteger, 0, 0, 0},
        {"cast(BI as tinyint)", "5", F::ftWord, 0, 0, 0},
        {"cast(BI as bit)", "1", F::ftBoolean, 0, 0, 0},
        {"cast(F as float)", "0.5", F::ftFloat, 0, 0, 0},
        {"cast(M as money)", "12.5000", F::ftCurrency, 0, 19, 4},
        {"cast(D as decimal(10, 4))", "12.3456", F::ftBCD, 0, 10, 4},
        {"cast(V as varchar(10))", "abcdef", F::ftString, 10, 0, 0},
        {"cast(DT as datetime)", "2026-03-04 00:00:00", F::ftDateTime, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string sql = std::string("select ") + c.expression + " from CT";
        SCOPED_TRACE(sql);
        TCursor cursor = session_->Execute(sql);
        ASSERT_TRUE(cursor.IsRowset());
        const TColumn column = cursor.Columns().at(0);
        EXPECT_EQ(ReadAll(cursor), (Rows{{c.value}}));
        EXPECT_EQ(column.type, c.type);
        if (c.size > 0) {
            EXPECT_EQ(column.size, c.size);
        }
        EXPECT_EQ(column.precision, c.precision);
        EXPECT_EQ(column.scale, c.scale);
        EXPECT_EQ(column.baseColumn, "") << "an expression, no base column";
        EXPECT_FALSE(column.writable);
    }
}

// Bytes become no number: to an exact type as to the others, the local server's own refusal
// (a null stays null).
TEST_F(TypingEveryTypeTest, BytesBecomeNoExactNumber)
{
    Exec("create table Bin (Id int, VB varbinary(4), BN binary(2), IM image, M money)");
    Exec("insert into Bin (Id, VB, BN, IM) values (1, 0x0102, 0x01, 0x01)");
    const std::string refused = "The local server does not convert binary data to ";
    const struct {
        const char* sql;
        const char* type;
    } cases[] = {
        {"select cast(VB as money) from Bin", "money"},
        {"select cast(BN as smallmoney) from Bin", "smallmoney"},
        {"select convert(decimal(10, 2), VB) from Bin", "numeric"},
        {"select cast(0x01 as numeric(5, 1))", "numeric"},
        {"select cast(IM as money) from Bin", "money"},
        {"select cast(VB as int) from Bin", "int"},
        {"select cast(VB as float) from Bin", "float"},
        {"update Bin set M = VB", "money"},
        {"insert into Bin (Id, M) select 2, BN from Bin", "money"},
    };
    for (const auto& c : cases)
        ExpectStatement(*session_, {c.sql, {}, F::ftUnknown, 0, 0, refused + c.type + "."});
    Expect({
        {"select count(*) from Bin where M is not null", {{"0"}}},
        {"select cast(cast(null as varbinary(2)) as money)", {{"NULL"}}},
    });
}

// Nor do numbers and date-times become bytes (SQL Server writes its own bytes of the value): an
// exact number as every other, cast, converted or stored, with nothing stored.
TEST_F(TypingEveryTypeTest, NumbersAndDateTimesBecomeNoBytes)
{
    Exec("create table Num (Id int, M money, SM smallmoney, D decimal(22, 2), I int, F float, DT datetime, "
         "VB varbinary(8))");
    Exec("insert into Num (Id, M, SM, D, I, F, DT) values (1, 12.5, -7.25, 99999999999999999999.99, 7, 0.5, "
         "'2026-03-04')");
    const std::string refused = "The local server does not convert ";
    const struct {
        const char* sql;
        const char* type;
    } cases[] = {
        {"select cast(M as binary(3)) from Num", "money"},
        {"select cast($3.5 as binary(3))", "money"},
        {"select cast(SM as varbinary(6)) from Num", "smallmoney"},
        {"select convert(varbinary(6), D) from Num", "numeric"},
        {"select cast(99999999999999999999.99 as varbinary(6))", "numeric"},
        {"select cast(I as binary(4)) from Num", "int"},
        {"select cast(F as varbinary(8)) from Num", "float"},
        {"select cast(DT as binary(8)) from Num", "datetime"},
        {"update Num set VB = cast(M as varbinary(8))", "money"},
        {"insert into Num (Id, VB) select 2, cast(D as varbinary(8)) from Num", "numeric"},
    };
    for (const auto& c : cases)
        ExpectStatement(*session_, {c.sql, {}, F::ftUnknown, 0, 0, refused + c.type + " to binary data."});
    Expect({
        {"select count(*) from Num where VB is not null or Id <> 1", {{"0"}}},
        {"select cast(cast(null as money) as varbinary(2))", {{"NULL"}}},
    });
}

// A procedure's parameter, a variable and a table variable's column of a type the server has
// not are refused as a table's column is (2715), numbered by their place: parameters first, then
// the variables as they are declared; a table variable's columns in their table. Nothing is made
// and nothing runs.
TEST_F(TypingEveryTypeTest, AParameterOrVariableOfATypeTheServerHasNotIsRefused)
{
    const auto notFound = [](int n, const char* type) {
        return "Column, parameter, or variable #" + std::to_string(n) + ": Cannot find data type " + type + ".";
    };
    Exec("create table Ran (Id int)");
    const struct {
        const char* sql;
        std::string error;
    } cases[] = {
        {"create procedure P1 @a int, @b foo as insert into Ran values (1)", notFound(2, "foo")},
        {"create procedure P2 (@a double) as insert into Ran values (1)", notFound(1, "double")},
        {"create procedure P3 @a int as declare @x int, @y blob insert into Ran values (1)", notFound(3, "blob")},
        {"create procedure P4 as declare @x boolean insert into Ran values (1)", notFound(1, "boolean")},
        {"create procedure P5 @a int as declare @x int declare @y int declare @z foo(3) insert into Ran values (1)",
         notFound(4, "foo")},
        {"create procedure P6 @a int as declare @t table (Id int primary key, N nvarchar(4), X foo) insert into Ran values (1)",
         notFound(3, "foo")},
        {"create procedure P7 as declare @x int, @t table (Id int, X double) insert into Ran values (1)", notFound(2, "double")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(ErrorOf([&] { Exec(c.sql); }), c.error);
    }
    for (const char* p : {"P1", "P2", "P3", "P4", "P5", "P6", "P7"})
        EXPECT_EQ(ErrorOf([&] { Exec(std::string("exec ") + p); }), std::string("Could not find stored procedure '") + p + "'.");
    Expect({{"select count(*) from Ran", {{"0"}}}});
    // The types SQL Server has, however written, are taken.
    Exec("create procedure Taken @a integer, @b double precision, @c numeric(3) as "
         "declare @d dec(5, 2), @e character(4), @t table (Id int not null, V char varying(2) default 'x') select 1");
    EXPECT_EQ(Query(*session_, "exec Taken 1, 2, 3"), (Rows{{"1"}}));
}
