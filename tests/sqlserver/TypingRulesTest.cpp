// Every form that meets a money or decimal value computes it as SQL Server does, or the
// statement is refused; conversions and stores into int, bigint and bit are SQL Server's; the
// T-SQL the server addresses is read as T-SQL, not as SQLite's dialect. Each case gives SQL
// Server's value and type, or the text of its refusal.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;
using D = TParamDirection;


class TypingRulesTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
        Exec("create table G (Id int primary key, M money, D decimal(18, 2), W decimal(30, 2), N varchar(10))");
        Exec("insert into G values (1, 12.5, 1234.56, 12345678901234567890.12, 'abc'), "
             "(2, 2.5678, 12.00, -0.50, 'ABC')");
    }

    void Exec(const std::string& sql, std::vector<TValue> params = {})
    {
        session_->ExecuteNoRecords(sql, std::move(params));
    }

    using TCase = TStatementCase;
    void Expect(const TCase& c) { ExpectStatement(*session_, c); }
    void Expect(std::initializer_list<TCase> cases)
    {
        for (const TCase& c : cases) Expect(c);
    }

    std::unique_ptr<TSession> session_;
};

// A computed column has the type of its expression, computed exactly; one the server cannot
// type is refused where it is declared.
TEST_F(TypingRulesTest, ComputedColumnsAreTypedWhereTheyAreDeclared)
{
    Exec("create table C1 (Id int, M money, T as (M * 2))");
    Exec("insert into C1 (Id, M) values (1, 1.5)");
    Exec("create table C2 (Id int, M money)");
    Exec("insert into C2 values (1, 1.5)");
    Exec("alter table C2 add T as (M * 2)");
    Exec("create table C3 (Id int, D decimal(18, 2), T as D / 4, U as (Id + 1))");
    Exec("insert into C3 values (1, 10.00)");
    Expect({
        {"select T from C1", {{"3.0000"}}, F::ftCurrency, 19, 4},
        {"select T from C2", {{"3.0000"}}, F::ftCurrency, 19, 4},
        {"select * from C1", {{"1", "1.5000", "3.0000"}}},
        {"select T from C3", {{"2.500000"}}, F::ftBCD, 22, 6},
        {"select U, T * 2 from C3", {{"2", "5.000000"}}},
        {"select count(*) from C1 where T = 3", {{"1"}}},
    });
    EXPECT_EQ(ErrorOf([&] { Exec("create table C4 (M money, T as (M || 'x'))"); }), "Incorrect syntax near '|'.");
    // Read through a common table, it is the column's value too.
    Expect({{"with n(k) as (select 1) select T from C1, n", {{"3.0000"}}, F::ftCurrency, 19, 4}});
    EXPECT_EQ(ErrorOf([&] { Query(*session_, "with recursive n(k) as (select 1) select T from C1, n"); }),
              "Incorrect syntax near 'n'.");
    EXPECT_EQ(ErrorOf([&] { Exec("alter table C2 add U as (M || 'x')"); }), "Incorrect syntax near '|'.");
}

// UPDATE ... FROM that names its target again in a join updates the rows of the join only.
TEST_F(TypingRulesTest, UpdateFromAJoinOfItsTargetUpdatesOnlyTheJoinedRows)
{
    Exec("create table P2 (Id int primary key, M money)");
    Exec("create table O (Id int primary key, M money)");
    Exec("insert into P2 values (1, 1), (2, 2), (3, 3)");
    Exec("insert into O values (1, 10.5), (2, 20.5)");
    const struct {
        const char* update;
        Rows rows;
    } cases[] = {
        {"update P2 set M = O.M from P2 a join O on a.Id = O.Id where a.Id = 1", {{"1", "10.5000"}, {"2", "2.0000"}, {"3", "3.0000"}}},
        {"update a set M = O.M + a.M from P2 a inner join O on a.Id = O.Id", {{"1", "11.5000"}, {"2", "22.5000"}, {"3", "3.0000"}}},
        {"update P2 set M = O.M from P2 join O on P2.Id = O.Id where O.M > 20", {{"1", "1.0000"}, {"2", "20.5000"}, {"3", "3.0000"}}},
        {"update P2 set M = 0 from O where P2.Id = O.Id and O.Id = 2", {{"1", "1.0000"}, {"2", "0.0000"}, {"3", "3.0000"}}},
    };
    for (const auto& c : cases) {
        Exec("update P2 set M = Id");
        Exec(c.update);
        EXPECT_EQ(Query(*session_, "select Id, M from P2 order by Id"), c.rows) << c.update;
    }
    // Joins the rewrite cannot keep, and a target named twice, are refused and change nothing.
    Exec("update P2 set M = Id");
    EXPECT_NE(ErrorOf([&] { Exec("update a set M = 0 from P2 a left join O on a.Id = O.Id"); }).find("outer join"),
              std::string::npos);
    EXPECT_EQ(ErrorOf([&] { Exec("update P2 set M = 0 from P2 a join P2 b on a.Id = b.Id"); }),
              "The table 'P2' is ambiguous.");
    EXPECT_EQ(Query(*session_, "select sum(M) from P2"), (Rows{{"6.0000"}}));
}

// IIF is a CASE: its value has the type both branches meet in.
TEST_F(TypingRulesTest, IifIsACase)
{
    Exec("create table S2 (Id int, M money)");
    Exec("insert into S2 values (1, 0.1), (2, 0.2), (3, 5)");
    Expect({
        {"select iif(Id = 2, M, 100) from G where Id = 2", {{"2.5678"}}, F::ftCurrency, 19, 4},
        {"select iif(Id = 2, M, 100) from G where Id = 1", {{"100.0000"}}, F::ftCurrency, 19, 4},
        {"select sum(iif(Id < 3, M, 0)) from S2", {{"0.3000"}}, F::ftCurrency, 19, 4},
        {"select iif(D > 100, D, W) from G where Id = 1", {{"1234.56"}}, F::ftBCD, 30, 2},
        {"select iif(M, 1, 0) from G", {}, F::ftUnknown, 0, 0,
         "An expression of non-boolean type specified in a context where a condition is expected, near ','."},
    });
}

// Money meets text with two decimals, wherever it becomes text: a store into a varchar column,
// a text function, LIKE.
TEST_F(TypingRulesTest, MoneyBecomesTextWithTwoDecimals)
{
    Exec("create table V (Id int, T varchar(20))");
    Exec("insert into V select 1, M from G where Id = 1");
    Exec("insert into V select 2, D from G where Id = 1");
    Exec("insert into V (Id, T) values (3, cast(12.5 as money))");
    Exec("update V set T = M from G where G.Id = 2 and V.Id = 3");
    Expect({
        {"select T from V order by Id", {{"12.50"}, {"1234.56"}, {"2.57"}}},
        {"select ltrim(M), upper(M), replace(M, '.', ',') from G where Id = 1", {{"12.50", "12.50", "12,50"}}},
        {"select Id from G where M like '%.50'", {{"1"}}},
        {"select Id from G where M like '2.57'", {{"2"}}},
        {"select len(M), len(W) from G where Id = 1", {{"5", "23"}}},
    });
}

// In a procedure, SELECT @v = expression FROM ... assigns row by row, each row reading what
// the row before assigned.
TEST_F(TypingRulesTest, ProcedureSelectAssignmentsAccumulateRowByRow)
{
    Exec("create table Pay (Id int primary key, M money, N varchar(10))");
    Exec("insert into Pay values (1, 0.1, 'abc'), (2, 0.2, 'ABC'), (3, 0.3, 'x'), (4, 0.45, '1')");
    Exec("create procedure Acc @s money output, @t varchar(50) output, @c int output as\n"
         "  set @s = 0\n"
         "  set @t = ''\n"
         "  set @c = 0\n"
         "  select @s = @s + M from Pay\n"
         "  select @t = @t + N + ',' from Pay\n"
         "  select @c = @c + 1, @s = @s + M * 2 from Pay where Id > 2");
    std::vector<TProcParam> params{{"@s", D::pdOutput, TValue::Null()},
                                   {"@t", D::pdOutput, TValue::Null()},
                                   {"@c", D::pdOutput, TValue::Null()}};
    session_->ExecProc("Acc", params);
    EXPECT_EQ(params[0].value.ToText(), "2.5500") << "1.05, then 0.3 * 2 and 0.45 * 2";
    EXPECT_EQ(params[1].value.ToText(), "abc,ABC,x,1,");
    EXPECT_EQ(params[2].value.ToText(), "2");
}

// A float becomes money or a decimal rounded half away from zero at its shortest decimal
// form, in a procedure's SET and in the parameters of a call, as in a statement.
TEST_F(TypingRulesTest, FloatsRoundHalfAwayFromZeroIntoProcedureVariablesAndParameters)
{
    Exec("create procedure Set2 @f float, @d decimal(10, 2) output as set @d = @f");
    Exec("create procedure Sum2 @m money, @e decimal(5, 2) as select @m + @e as S");
    std::vector<TProcParam> set{{"@f", D::pdInput, DeclaredFloat(0.125)}, {"@d", D::pdOutput, TValue::Null()}};
    session_->ExecProc("Set2", set);
    EXPECT_EQ(set[1].value.ToText(), "0.13");
    TCursor cursor =
        session_->OpenProc("Sum2", {{"@m", D::pdInput, DeclaredFloat(0.125)}, {"@e", D::pdInput, DeclaredFloat(0.125)}});
    EXPECT_EQ(ReadAll(cursor), (Rows{{"0.2550"}}));
    Expect({{"select cast(cast(0.125 as float) as decimal(10, 2))", {{"0.13"}}}});
}

// An exact value, an integer or a float becomes a bit as SQL Server converts it: 1 for any
// value but zero.
TEST_F(TypingRulesTest, ValuesBecomeBitsAsSqlServerConvertsThem)
{
    Exec("create table Bits (Id int, B bit)");
    Exec("insert into Bits values (1, 2.5), (2, 3), (3, 0.0), (4, cast(-1 as float)), (5, null)");
    Exec("insert into Bits select 6, W from G where Id = 1");
    Exec("insert into Bits (Id, B) values (7, 'true')");
    Exec("update Bits set B = M from G where G.Id = 1 and Bits.Id = 3");
    Expect({
        {"select B from Bits order by Id", {{"1"}, {"1"}, {"1"}, {"1"}, {"NULL"}, {"1"}, {"1"}}},
        {"select cast(M as bit), cast(D - D as bit), convert(bit, W) from G where Id = 1", {{"1", "0", "1"}}},
        {"select count(*) from Bits where B = 1", {{"6"}}},
    });
    EXPECT_EQ(ErrorOf([&] { Exec("insert into Bits values (8, 'maybe')"); }),
              "Conversion failed when converting the varchar value 'maybe' to data type bit.");
}

// A view or trigger computes with the types of the tables it reads as they are now: a table
// dropped and made again with other exact types gives the new types.
TEST_F(TypingRulesTest, ViewsAndTriggersAreTypedAgainWhenATableTheyReadChanges)
{
    Exec("create table VT (Id int, M money)");
    Exec("insert into VT values (1, 1.5)");
    Exec("create view VV as select Id, M * 2 as X from VT");
    Exec("create view VW as select X + 1 as Y from VV");
    Exec("create table Src (Id int, Amount money)");
    Exec("create table Acc (Id int, Bal money)");
    Exec("insert into Acc values (1, 0)");
    StoreTrigger("create trigger Post after insert on Src begin update Acc set Bal = Bal + new.Amount * 2 where Id = new.Id; end");
    Expect({{"select X from VV", {{"3.0000"}}, F::ftCurrency, 19, 4}});
    Exec("drop table VT");
    Exec("create table VT (Id int, M decimal(18, 2))");
    Exec("insert into VT values (1, 1.5)");
    Exec("drop table Acc");
    Exec("create table Acc (Id int, Bal decimal(18, 1))");
    Exec("insert into Acc values (1, 0)");
    Exec("insert into Src values (1, 1.25)");
    Expect({
        {"select X from VV", {{"3.00"}}, F::ftBCD, 20, 2},
        {"select Y from VW", {{"4.00"}}, F::ftBCD, 21, 2},
        {"select Bal from Acc", {{"2.5"}}, F::ftBCD, 18, 1},
    });
    auto other = Connect();
    other->ExecuteNoRecords("alter table VT add E money");
    EXPECT_EQ(Query(*session_, "select X from VV"), (Rows{{"3.00"}})) << "another connection's change";
    // A view that cannot be typed against its table as it is now refuses with the typer's text,
    // and is itself again once the table can be read so.
    Exec("create table VB (Id int, M money)");
    Exec("create view VS as select sum(M) as S from VB");
    Exec("drop table VB");
    Exec("create table VB (Id int, M bit)");
    EXPECT_EQ(ErrorOf([&] { Query(*session_, "select * from VS"); }), "Operand data type bit is invalid for sum operator.");
    Exec("drop table VB");
    Exec("create table VB (Id int, M decimal(9, 3))");
    Exec("insert into VB values (1, 2.5)");
    Expect({{"select S from VS", {{"2.500"}}, F::ftBCD, 38, 3}});
}

// CEILING and FLOOR of money and decimals are exact, whatever their digits.
TEST_F(TypingRulesTest, CeilingAndFloorAreExact)
{
    Expect({
        {"select ceiling(W) from G where Id = 1", {{"12345678901234567891"}}, F::ftBCD, 30, 0},
        {"select floor(W) from G where Id = 1", {{"12345678901234567890"}}, F::ftBCD, 30, 0},
        {"select ceiling(W), floor(W) from G where Id = 2", {{"0", "-1"}}},
        {"select ceiling(M), floor(M) from G where Id = 2", {{"3.0000", "2.0000"}}, F::ftCurrency, 19, 4},
        {"select ceiling(D), floor(-D) from G where Id = 1", {{"1235", "-1235"}}, F::ftBCD, 18, 0},
        {"select ceiling(Id), floor(2.5), ceiling(-2.5) from G where Id = 1", {{"1", "2", "-2"}}},
    });
}

// Conversions and stores into int and bigint overflow as SQL Server's do (8115), and store
// nothing.
TEST_F(TypingRulesTest, IntegerConversionsAndStoresOverflow)
{
    Exec("create table BI (B bigint, I int)");
    Expect({
        {"select cast(3e9 as int)", {}, F::ftUnknown, 0, 0, "Arithmetic overflow error converting expression to data type int."},
        {"select cast(-3e9 as int)", {}, F::ftUnknown, 0, 0, "Arithmetic overflow error converting expression to data type int."},
        {"select convert(int, 2147483648)", {}, F::ftUnknown, 0, 0, "Arithmetic overflow error converting expression to data type int."},
        {"select cast(2.9e9 as bigint), cast(-7.9 as int), cast(2147483647 as int)", {{"2900000000", "-7", "2147483647"}}},
        {"select cast(B as int) from (select cast(5000000000 as bigint) as B) t", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting expression to data type int."},
    });
    EXPECT_EQ(ErrorOf([&] { Exec("insert into BI (B) values (1e19)"); }),
              "Arithmetic overflow error converting expression to data type bigint.");
    EXPECT_EQ(ErrorOf([&] { Exec("insert into BI (I) values (3e9)"); }),
              "Arithmetic overflow error converting expression to data type int.");
    EXPECT_EQ(ErrorOf([&] { Exec("insert into BI (I) values ('3000000000')"); }),
              "The conversion of the varchar value '3000000000' overflowed an int column.");
    Exec("insert into BI values (9e18, 7)");
    EXPECT_EQ(Query(*session_, "select * from BI"), (Rows{{"9000000000000000000", "7"}})) << "only the honest row";
}

// A function the server addresses has T-SQL's meaning; a name it does not know, or one that
// only SQLite has, is refused with SQL Server's text, as is a call with the wrong arguments.
TEST_F(TypingRulesTest, FunctionsHaveTheirTSqlMeaningsOrAreRefused)
{
    TCursor log = session_->Execute("select log(100), log10(100)");
    EXPECT_EQ(log.Columns().at(0).type, F::ftFloat);
    const Rows logs = ReadAll(log);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0][0].substr(0, 6), "4.6051") << "the natural logarithm";
    EXPECT_EQ(logs[0][1], "2");
    Expect({
        {"select char(65) + char(66)", {{"AB"}}},
        {"select char(65, 66)", {}, F::ftUnknown, 0, 0, "The char function requires 1 argument(s)."},
        {"select format(M, 'N2') from G", {}, F::ftUnknown, 0, 0, "The local server does not run the built-in function 'format'."},
        {"select length(N) from G", {}, F::ftUnknown, 0, 0, "'length' is not a recognized built-in function name."},
        {"select typeof(M) from G", {}, F::ftUnknown, 0, 0, "'typeof' is not a recognized built-in function name."},
        {"select total(M) from G", {}, F::ftUnknown, 0, 0, "'total' is not a recognized built-in function name."},
        {"select printf('%d', 1)", {}, F::ftUnknown, 0, 0, "'printf' is not a recognized built-in function name."},
        {"select mw_xtype(5, 'money')", {}, F::ftUnknown, 0, 0, "'mw_xtype' is not a recognized built-in function name."},
        {"select round(M) from G", {}, F::ftUnknown, 0, 0, "The round function requires 2 to 3 arguments."},
        {"select len(N), upper(N), isnull(N, 'x') from G where Id = 2", {{"3", "ABC", "ABC"}}},
    });
}

// A whole number where a date function reads a date-time is days since 1900-01-01, as SQL Server
// converts it: negative ones before it, to datetime's first day (1753-01-01) and no further. A
// number with a fraction there is refused in the local server's words, as is ISDATE of a number.
TEST_F(TypingRulesTest, WholeNumbersAreDaysWhereDateFunctionsReadADate)
{
    Exec("create table N (I int, S smallint, T tinyint, B bigint, Bt bit, D datetime)");
    Exec("insert into N values (46083, -1, 200, 2, 1, '2026-03-04 13:05:09')");
    const std::string dateOverflow = "Arithmetic overflow error converting expression to data type datetime.";
    const auto numberAsDate = [](const char* type, const char* function) {
        return std::string("The local server does not read a value of type ") + type + " as a date-time in " + function +
               "; write the date as text, or convert the number with CAST(... AS datetime).";
    };
    Expect({
        {"select datename(dw, 0), datename(month, 0), datepart(dw, 0)", {{"Monday", "January", "2"}}},
        {"select year(0), month(0), day(0), day(31)", {{"1900", "1", "1", "1"}}},
        {"select dateadd(day, 1, 0)", {{"1900-01-02 00:00:00"}}, F::ftDateTime},
        {"select dateadd(minute, 90, 1)", {{"1900-01-02 01:30:00"}}, F::ftDateTime},
        // Today at midnight: the days since day 0, added to day 0.
        {"select dateadd(dd, datediff(dd, 0, D), 0) from N", {{"2026-03-04 00:00:00"}}, F::ftDateTime},
        {"select datepart(hour, dateadd(dd, datediff(dd, 0, getdate()), 0)), "
         "datepart(ms, dateadd(dd, datediff(dd, 0, getdate()), 0))",
         {{"0", "0"}}},
        // Columns of each integer type.
        {"select year(I), month(I), day(I) from N", {{"2026", "3", "4"}}},
        {"select year(S), month(S), day(S) from N", {{"1899", "12", "31"}}},
        {"select datename(month, T), day(B), datename(dw, Bt) from N", {{"July", "3", "Tuesday"}}},
        {"select dateadd(day, 1, I), dateadd(day, -1, S) from N", {{"2026-03-05 00:00:00", "1899-12-30 00:00:00"}}},
        {"select I from N where year(I) = 2026 and datediff(day, 0, dateadd(day, 0, I)) = I", {{"46083"}}},
        // datetime's range: the number converted first (8115), then the sum (517).
        {"select dateadd(day, 0, -53690), year(2958463)", {{"1753-01-01 00:00:00", "9999"}}},
        {"select dateadd(day, -1, -53690)", {}, F::ftUnknown, 0, 0, "Adding a value to a 'datetime' column caused an overflow."},
        {"select dateadd(day, 1, -53691)", {}, F::ftUnknown, 0, 0, dateOverflow},
        {"select year(2958464)", {}, F::ftUnknown, 0, 0, dateOverflow},
        {"select datename(dw, cast(3000000 as bigint))", {}, F::ftUnknown, 0, 0, dateOverflow},
        // Conversions and stores take whole numbers as days too.
        {"select cast(1 as datetime), convert(datetime, -1)", {{"1900-01-02 00:00:00", "1899-12-31 00:00:00"}}},
        {"select cast(-53691 as datetime)", {}, F::ftUnknown, 0, 0, dateOverflow},
        // A fraction of a day, and ISDATE's text of a number, are not read.
        {"select year(1.5)", {}, F::ftUnknown, 0, 0, numberAsDate("numeric", "year")},
        {"select datepart(hour, cast(0.5 as float))", {}, F::ftUnknown, 0, 0, numberAsDate("float", "datepart")},
        {"select dateadd(day, 1, cast(1 as money))", {}, F::ftUnknown, 0, 0, numberAsDate("money", "dateadd")},
        {"select isdate(I) from N", {}, F::ftUnknown, 0, 0, numberAsDate("int", "isdate")},
    });
    Exec("update N set D = I + 1");
    Expect({{"select D, D + 1 from N", {{"2026-03-05 00:00:00", "2026-03-06 00:00:00"}}}});
}

// REPLACE takes no text, ntext or image in any place; a date-time meets a number's ISNULL as
// it meets LAG's default: only through CAST or CONVERT.
TEST_F(TypingRulesTest, TextFunctionsOfLargeTextAndIsNullOfANumberWithADateTimeAreRefused)
{
    Exec("create table L (Id int, T text, NT ntext, IM image, V varchar(10), DT datetime, I int, F float, M money)");
    Exec("insert into L values (1, 'Txt', N'Nt', 0x4243, 'ab', '2026-03-04', NULL, NULL, NULL)");
    const auto invalid = [](const char* type, const char* place, const char* function = "replace") {
        return std::string("Argument data type ") + type + " is invalid for argument " + place + " of " + function +
               " function.";
    };
    const auto implicit = [](const char* to) {
        return std::string("Implicit conversion from data type datetime to ") + to +
               " is not allowed. Use the CONVERT function to run this query.";
    };
    Expect({
        {"select replace(T, 'x', 'y') from L", {}, F::ftUnknown, 0, 0, invalid("text", "1")},
        {"select replace(NT, 'x', 'y') from L", {}, F::ftUnknown, 0, 0, invalid("ntext", "1")},
        {"select replace(V, T, 'y') from L", {}, F::ftUnknown, 0, 0, invalid("text", "2")},
        {"select replace(V, 'a', NT) from L", {}, F::ftUnknown, 0, 0, invalid("ntext", "3")},
        {"select replace(IM, 'x', 'y') from L", {}, F::ftUnknown, 0, 0, invalid("image", "1")},
        {"select Id from L where replace(T, 'x', 'y') = 'Tyt'", {}, F::ftUnknown, 0, 0, invalid("text", "1")},
        {"select replace(V, 'b', 'c') from L", {{"ac"}}},
        {"select upper(T) from L", {}, F::ftUnknown, 0, 0, invalid("text", "1", "upper")},
        {"select lower(NT) from L", {}, F::ftUnknown, 0, 0, invalid("ntext", "1", "lower")},
        {"select ltrim(IM) from L", {}, F::ftUnknown, 0, 0, invalid("image", "1", "ltrim")},
        {"select Id from L where rtrim(T) = 'Txt'", {}, F::ftUnknown, 0, 0, invalid("text", "1", "rtrim")},
        {"select upper(V), rtrim(cast(T as varchar(10))) from L", {{"AB", "Txt"}}},
        {"select isnull(I, DT) from L", {}, F::ftUnknown, 0, 0, implicit("int")},
        {"select isnull(F, DT) from L", {}, F::ftUnknown, 0, 0, implicit("float")},
        {"select isnull(M, getdate()) from L", {}, F::ftUnknown, 0, 0, implicit("money")},
        {"select lag(I, 1, DT) over (order by Id) from L", {}, F::ftUnknown, 0, 0, implicit("int")},
        {"select isnull(I, convert(int, 5)), isnull(DT, 1) from L", {{"5", "2026-03-04 00:00:00"}}},
    });
}

// Each table of one FROM is known by a name of its own, whatever its case (1013); an UPDATE's
// target may be named again in its FROM, being the same table.
TEST_F(TypingRulesTest, TablesOfOneFromAreKnownByNamesOfTheirOwn)
{
    const auto same = [](const std::string& a, const std::string& b) {
        return "The objects \"" + a + "\" and \"" + b +
               "\" in the FROM clause have the same exposed names. Use correlation names to distinguish them.";
    };
    Expect({
        {"select * from G, G", {}, F::ftUnknown, 0, 0, same("G", "G")},
        {"select a.Id from G a join G A on a.Id = A.Id", {}, F::ftUnknown, 0, 0, same("a", "A")},
        {"select G.Id from G join (select 1 as Id) g on g.Id = G.Id", {}, F::ftUnknown, 0, 0, same("G", "g")},
        {"select count(*) from G a, G b", {{"4"}}},
        {"select count(*) from G where Id in (select Id from G)", {{"2"}}},
    });
    Exec("update G set N = b.N from G join G b on b.Id = G.Id");
    EXPECT_EQ(Query(*session_, "select count(*) from G"), (Rows{{"2"}}));
}

// SQLite's own operators and forms are not the T-SQL the server addresses.
TEST_F(TypingRulesTest, SqliteOnlyFormsAreRefused)
{
    Expect({
        {"select M || ' yuan' from G", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '|'."},
        {"select N || 'x' from G", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '|'."},
        {"select Id, D as X from G where X > 1000", {}, F::ftUnknown, 0, 0, "Invalid column name 'X'."},
        {"select Id, sum(D) as S from G group by Id having S > 1", {}, F::ftUnknown, 0, 0, "Invalid column name 'S'."},
        {"select Id from G where M == 12.5", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '='."},
        {"select Id from G where N glob 'a*'", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'glob'."},
        {"select Id, D as X from G order by X", {{"2", "12.00"}, {"1", "1234.56"}}},
        {"select N + 'x' from G where Id = 1", {{"abcx"}}},
    });
}

// Type declarations and ROUND's places at their edges: SQL Server's errors, never a value
// read past an array or a count that overflows.
TEST_F(TypingRulesTest, DeclarationsAndPlacesAtTheirEdges)
{
    const std::string precision39 = "Column or parameter #0: Specified column precision 39 is greater than the maximum "
                                    "precision of 38.";
    const std::string intOverflow = "Arithmetic overflow error converting expression to data type int.";
    Expect({
        {"select cast(1 as decimal(39, 2))", {}, F::ftUnknown, 0, 0, precision39},
        {"select convert(numeric(39), 1)", {}, F::ftUnknown, 0, 0, precision39},
        {"select cast(1 as decimal(38, 39))", {}, F::ftUnknown, 0, 0, "The scale must be less than or equal to the precision."},
        {"select cast(1 as decimal(0, 0))", {}, F::ftUnknown, 0, 0, "Line 1: Length or precision 0 is invalid."},
        {"select cast(1 as decimal(-1, 2))", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '-'."},
        {"select cast(1 as decimal(10, -1))", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '-'."},
        {"select round(cast(12.3456 as money), 2147483648)", {}, F::ftUnknown, 0, 0, intOverflow},
        {"select round(cast(12.3456 as money), -2147483649)", {}, F::ftUnknown, 0, 0, intOverflow},
        {"select round(W, 2147483647), round(W, -2147483648), round(W, 39), round(W, -39) from G where Id = 1",
         {{"12345678901234567890.12", "0.00", "12345678901234567890.12", "0.00"}}},
        {"select round(M, M), round(7, D) from G where Id = 1", {{"12.5000", "7"}}},
        {"select cast(0.5 as decimal(38, 38)), cast(7 as decimal(1, 0))", {{"0.50000000000000000000000000000000000000", "7"}}},
        {"select cast(1 as decimal(38, 38))", {}, F::ftUnknown, 0, 0,
         "Arithmetic overflow error converting int to data type numeric."},
    });
    EXPECT_EQ(ErrorOf([&] { Exec("create table P39 (a int, b decimal(39, 2))"); }),
              "Column or parameter #2: Specified column precision 39 is greater than the maximum precision of 38.");
    EXPECT_EQ(ErrorOf([&] { Exec("create procedure P39 @a decimal(40, 2) as select @a"); }),
              "Column or parameter #1: Specified column precision 40 is greater than the maximum precision of 38.");
}

// Columns declared (max) are of that type: their values are kept whole, of the width
// declared, and the column gives its field's type.
TEST_F(TypingRulesTest, MaxLengthColumnsAreDeclared)
{
    Exec("create table MX (Id int, V varchar(max), NV nvarchar( MAX ), VB varbinary(max))");
    Exec("alter table MX add A varchar(max)");
    Exec("insert into MX values (1, '" + std::string(9000, 'a') + "', N'ab', 0x0102, 'x')");
    Expect({
        {"select len(V), datalength(NV), datalength(VB), A from MX", {{"9000", "4", "2", "x"}}},
        {"select V from MX where len(V) = 9000 and V like 'aaa%'", {{std::string(9000, 'a')}}, F::ftString},
        {"select NV from MX", {{"ab"}}, F::ftWideString},
    });
}

// A column of a declared length is kept to it by a CHECK that the typer writes after its type
// (the engine's mw_fits), in CREATE TABLE and ALTER TABLE ... ADD alike; a type of no length or
// of (max) has none, and a statement of a client's own that calls mw_fits is refused.
TEST_F(TypingRulesTest, DeclaredLengthsAreKeptByAConstraintAfterTheType)
{
    Exec("create table LC (a varchar(10), b nvarchar(5) not null, [c] varbinary (2) null, d binary(4), e char, "
         "f nvarchar, g varchar(max), h text, i int)");
    Exec("alter table LC add j char(3)");
    const Rows stored = QueryFile(*instance_, "master", "select sql from sqlite_master where name = 'LC'");
    ASSERT_EQ(stored.size(), 1u);
    std::string checks;
    for (size_t at = stored[0][0].find("mw_fits"); at != std::string::npos; at = stored[0][0].find("mw_fits", at + 1))
        checks += stored[0][0].substr(at, stored[0][0].find(')', at) + 1 - at) + " ";
    EXPECT_EQ(checks, "mw_fits(\"a\", 'char', 10) mw_fits(\"b\", 'nchar', 5) mw_fits(\"c\", 'binary', 2) "
                      "mw_fits(\"d\", 'binary', 4) mw_fits(\"j\", 'char', 3) ");
    Expect({{"create table LD (a varchar(3) check (mw_fits(a, 'char', 1)))", {}, F::ftUnknown, 0, 0,
             "'mw_fits' is not a recognized built-in function name."}});
}

// A statement that a comment leaves empty is SQL Server's: a SELECT with nothing after it is
// incorrect syntax near it, a batch of comments alone does nothing.
TEST_F(TypingRulesTest, StatementsLeftEmptyByCommentsAreSqlServers)
{
    for (const char* sql : {"select --D as V from G", "select /* D */", "select N from G where -- Id = 1"}) {
        const std::string near = std::string_view(sql).find("where") != std::string_view::npos ? "where" : "select";
        EXPECT_EQ(ErrorOf([&] { Exec(sql); }), "Incorrect syntax near '" + near + "'.") << sql;
    }
    for (const char* sql : {"-- nothing", "/* nothing */", "-- one\n/* two */\n", "select 1 -- and a note"})
        EXPECT_NO_THROW(Exec(sql)) << sql;
    Expect({{"select N from G where Id = 1 -- note", {{"abc"}}}});
}

// text, ntext and image are compared by nothing but IS NULL and LIKE: an operator that compares
// them, a sort, a grouping or a distinct row is SQL Server's refusal, whatever the other side; no
// arithmetic operator or concatenation takes them, nor LEN.
TEST_F(TypingRulesTest, LongTextAndImageAreNotComparedNorComputed)
{
    Exec("create table L (Id int, T text, NT ntext, I image, V varchar(10))");
    Exec("insert into L values (1, 'a', N'a', 0x01, 'a')");
    auto incompatible = [](const char* a, const char* b, const char* op) {
        return std::string("The data types ") + a + " and " + b + " are incompatible in the " + op + " operator.";
    };
    const std::string unsorted =
        "The text, ntext, and image data types cannot be compared or sorted, except when using IS NULL or LIKE "
        "operator.";
    auto notDistinct = [](const char* type) {
        return std::string("The ") + type + " data type cannot be selected as DISTINCT because it is not comparable.";
    };
    auto countDistinct = [](const char* type) {
        return std::string("The local server does not count distinct ") + type +
               " values: text, ntext and image values are not compared.";
    };
    const struct {
        const char* sql;
        std::string error;
    } refused[] = {
        {"select Id from L where T = 'a'", incompatible("text", "varchar", "equal to")},
        {"select Id from L where 'a' <> T", incompatible("varchar", "text", "not equal to")},
        {"select Id from L where T > V", incompatible("text", "varchar", "greater than")},
        {"select Id from L where T < T", incompatible("text", "text", "less than")},
        {"select Id from L where NT >= N'a'", incompatible("ntext", "nvarchar", "greater than or equal to")},
        {"select Id from L where I <= I", incompatible("image", "image", "less than or equal to")},
        {"select Id from L where T in ('b', 'a')", incompatible("text", "varchar", "equal to")},
        {"select Id from L where V between 'a' and T", incompatible("varchar", "text", "less than or equal to")},
        {"select Id from L where T between 'a' and 'b'", incompatible("text", "varchar", "greater than or equal to")},
        {"select nullif(NT, N'a') from L", incompatible("ntext", "nvarchar", "equal to")},
        {"select case T when 'a' then 1 end from L", incompatible("text", "varchar", "equal to")},
        {"select Id from L order by T", unsorted},
        {"select T from L order by 1", unsorted},
        {"select T as X from L order by X", unsorted},
        {"select count(*) from L group by NT", unsorted},
        {"select distinct I from L", notDistinct("image")},
        {"select distinct Id, NT from L", notDistinct("ntext")},
        {"select T from L union select T from L", notDistinct("text")},
        {"select NT from L intersect select NT from L", notDistinct("ntext")},
        {"select I from L except select I from L", notDistinct("image")},
        {"select max(T) from L", "Operand data type text is invalid for max operator."},
        {"select min(NT) from L", "Operand data type ntext is invalid for min operator."},
        {"select max(I) from L", "Operand data type image is invalid for max operator."},
        {"select count(distinct T) from L", countDistinct("text")},
        {"select count(distinct NT) from L", countDistinct("ntext")},
        {"select count(distinct I) from L", countDistinct("image")},
        {"select Id from L group by Id having count(distinct NT) > 0", countDistinct("ntext")},
        {"select count(distinct cast(V as text)) from L", countDistinct("text")},
        {"select sum(distinct T) from L", "Operand data type text is invalid for sum operator."},
        {"select avg(distinct NT) from L", "Operand data type ntext is invalid for avg operator."},
        {"select max(distinct I) from L", "Operand data type image is invalid for max operator."},
        {"select rank() over (order by NT) from L", unsorted},
        {"select count(*) over (partition by I) from L", unsorted},
        {"select T + 'x' from L", incompatible("text", "varchar", "add")},
        {"select 'x' + NT from L", incompatible("varchar", "ntext", "add")},
        {"select NT + N'x' from L", incompatible("ntext", "nvarchar", "add")},
        {"select T + V from L where Id = 1", incompatible("text", "varchar", "add")},
        {"select T + null from L", incompatible("text", "int", "add")},
        {"select I + 0x02 from L", incompatible("image", "varbinary", "add")},
        {"select T - 1 from L", incompatible("text", "int", "subtract")},
        {"update L set V = T + 'x'", incompatible("text", "varchar", "add")},
        {"select len(T) from L", "Argument data type text is invalid for argument 1 of len function."},
        {"select len(NT) from L", "Argument data type ntext is invalid for argument 1 of len function."},
    };
    for (const auto& c : refused) EXPECT_EQ(ErrorOf([&] { Exec(c.sql); }), c.error) << c.sql;
    Expect({
        {"select Id from L where T like 'a%' and NT like N'a' and I is not null and T is not null", {{"1"}}},
        {"select T from L union all select T from L", {{"a"}, {"a"}}},
        {"select Id from L where V = 'a' order by V", {{"1"}}},
        {"select count(T), count(NT), count(I), count(distinct V) from L", {{"1", "1", "1", "1"}}},
        {"select cast(T as varchar(5)) + 'x', datalength(NT), substring(T, 1, 1), len(V) from L", {{"ax", "2", "a", "1"}}},
    });
}

// DATALENGTH is the bytes of the value's type: two a character of nchar and nvarchar, and the
// declared length of a padded char(n) or nchar(n), for columns, literals, conversions and a
// procedure's variables alike.
TEST_F(TypingRulesTest, DataLengthCountsTheBytesOfTheDeclaredType)
{
    Exec("create table DL (NC nchar(5), C char(4), NV nvarchar(5), V varchar(5))");
    Exec("insert into DL values (N'ab', 'ab', N'ab', 'ab')");
    Expect({{"select datalength(NC), datalength(C), datalength(NV), datalength(V), datalength(N'ab'), "
             "datalength(cast('ab' as nchar(3))) from DL",
             {{"10", "4", "4", "2", "4", "6"}}}});
    Exec("create procedure DLP @p nvarchar(8), @q nchar(2) as "
         "declare @v nvarchar(10) = N'ab', @c nchar(5) = N'ab', @a varchar(10) = 'ab', @f char(4) = 'ab'; "
         "select datalength(@v), datalength(@c), datalength(@a), datalength(@f), datalength(@p), datalength(@q)");
    EXPECT_EQ(Query(*session_, "exec DLP N'abc', N'x'"), (Rows{{"4", "10", "2", "4", "6", "4"}}));
}

// Type names are read as SQL Server reads them wherever a type is declared: in brackets, and
// in the ANSI spellings (national character varying, char varying, double precision, dec,
// integer...), in DECLARE, a procedure's parameters, CAST and CONVERT and a table's columns.
TEST_F(TypingRulesTest, TypeNamesAreReadInEverySpelling)
{
    Expect({
        {"select cast(1.234 as dec(5, 2))", {{"1.23"}}, F::ftBCD, 5, 2},
        {"select cast(7 as integer)", {{"7"}}, F::ftInteger},
        {"select convert([int], '8')", {{"8"}}, F::ftInteger},
        {"select cast(1.5 as double precision)", {{"1.5"}}, F::ftFloat},
        {"select cast('abc' as [varchar](2))", {{"ab"}}, F::ftString},
        {"select cast('abc' as char varying(2)), datalength(cast('ab' as national character varying(4)))",
         {{"ab", "4"}}, F::ftString},
        {"select datalength(cast('a' as national char(3))), datalength(cast('a' as character(3)))", {{"6", "3"}}},
    });
    Exec("create table SP (a [varchar](4), b integer, c dec(6, 2), d national char varying(3), "
         "e double precision, f character varying(2), g [national character](2))");
    Exec("insert into SP values ('ab', 1, 1.5, N'x', 2.5, 'y', N'z')");
    {
        TCursor cursor = session_->Execute("select * from SP");
        const std::vector<TColumn> columns = cursor.Columns();
        ASSERT_EQ(columns.size(), 7u);
        EXPECT_EQ(columns[0].type, F::ftString);
        EXPECT_EQ(columns[0].size, 4);
        EXPECT_EQ(columns[1].type, F::ftInteger);
        EXPECT_EQ(columns[2].type, F::ftBCD);
        EXPECT_EQ(columns[2].precision, 6);
        EXPECT_EQ(columns[2].scale, 2);
        EXPECT_EQ(columns[3].type, F::ftWideString);
        EXPECT_EQ(columns[3].size, 3);
        EXPECT_EQ(columns[4].type, F::ftFloat);
        EXPECT_EQ(columns[5].type, F::ftString);
        EXPECT_EQ(columns[6].type, F::ftWideString);
    }
    Expect({{"select datalength(g), c * 2 from SP", {{"4", "3.00"}}}});
    Exec("create procedure SPP @a [int], @b integer, @c dec(6, 2), @d national character varying(4) as "
         "declare @v [varchar](4) = 'ab', @n national character(3) = N'a', @x double precision = 0.5, "
         "@i integer = 2147483647, @y char varying(3) = 'q'; "
         "select @a + @b, @c * 2, datalength(@d), datalength(@v), datalength(@n), @x * 2, @i, @y");
    EXPECT_EQ(Query(*session_, "exec SPP 1, 2, 1.25, N'ab'"), (Rows{{"3", "2.50", "4", "2", "6", "1", "2147483647", "q"}}));
    Exec("create procedure SPI as declare @i integer = 2147483647; select @i + 1");
    EXPECT_EQ(ErrorOf([&] { Query(*session_, "exec SPI"); }),
              "Arithmetic overflow error converting expression to data type int.");
}

}  // namespace
