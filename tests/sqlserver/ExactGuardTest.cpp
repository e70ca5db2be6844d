// No statement reaches a money or decimal column's stored count except through the exact
// functions: what the typer does not read and touches one is refused, INSERT ... SELECT
// converts what it writes, views and triggers of a file made before are typed when it is
// converted, the typing of a statement follows every attached database, and a parameter or
// a procedure's variable computes as the type it is declared with.
#include "platform/sqlserver/SqlTyping.h"
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;
using D = TParamDirection;

vcl::TDecimal Dec(const char* text)
{
    vcl::TDecimal d;
    EXPECT_TRUE(vcl::TDecimal::TryParse(text, d)) << text;
    return d;
}

// Parameters as a request declares them (an ADO parameter's DataType).
TValue Money(const char* text) { return TValue::Decimal(Dec(text)).SetType(TSqlType::Of(TSqlKind::Money, 19, 4)); }
TValue Bcd(const char* text)
{
    const vcl::TDecimal d = Dec(text);
    return TValue::Decimal(d).SetType(TSqlType::Of(TSqlKind::Decimal, std::max<int>(d.Digits(), d.Scale), d.Scale));
}
TValue Float(double value) { return DeclaredFloat(value); }
TValue Int(int64_t value) { return DeclaredInt(value); }

class ExactGuardTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
        Exec("create table Pay (Id int primary key, M money)");
        Exec("insert into Pay values (1, 12.5), (2, 2.5678)");
        Exec("create table A2 (D decimal(18, 2))");
        Exec("insert into A2 values (12.34)");
        Exec("create table B2 (M money)");
    }

    void Exec(const std::string& sql, std::vector<TValue> params = {})
    {
        session_->ExecuteNoRecords(sql, std::move(params));
    }

    // Every row of a query, and its first column's type.
    struct TResult {
        Rows rows;
        TColumn column;
    };
    TResult Read(const std::string& sql, std::vector<TValue> params = {}, TSession* on = nullptr)
    {
        TResult result;
        TCursor cursor = (on ? on : session_.get())->Execute(sql, std::move(params));
        while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
        if (cursor.AtEnd()) {
            ADD_FAILURE() << "no rowset: " << sql;
            return result;
        }
        result.column = cursor.Columns().at(0);
        result.rows = ReadAll(cursor);
        return result;
    }

    // The fault's text an error case gives is the start of the text raised.
    using TCase = TStatementCase;
    void Expect(const TCase& c, std::vector<TValue> params = {})
    {
        ExpectStatement(*session_, c, std::move(params), true);
    }

    std::unique_ptr<TSession> session_;
};

const std::string kSyntax = "Incorrect syntax near";

// Statements the typer gave up on ran as written on the stored counts and answered success:
// now every statement is read, or refused.
TEST_F(ExactGuardTest, StatementsTheTyperDoesNotReadDoNotRunOnStoredCounts)
{
    const TCase cases[] = {
        {"with x as (select M from Pay) select sum(M) from x", {{"15.0678"}}, F::ftCurrency, 19, 4},
        {"select sum(M) over () from Pay", {{"15.0678"}, {"15.0678"}}, F::ftCurrency, 19, 4},
        {"select * from (select M, row_number() over (order by Id) r from Pay) t where M > 10", {{"12.5000", "1"}}},
        {"create table C as select M from Pay", {}, F::ftUnknown, 0, 0, "Incorrect syntax near 'as'."},
    };
    for (const TCase& c : cases) Expect(c);
    EXPECT_FALSE(ErrorOf([&] { Read("select * from C"); }).empty()) << "the table was not made";
}

// INSERT ... SELECT writes each value in its target column's type, as SQL Server converts
// what it inserts: a "*", a column list, every core of a compound; past the range, 8115.
TEST_F(ExactGuardTest, InsertSelectConvertsEachValueToItsColumnsType)
{
    Exec("create table W (N varchar(10), Q int, D decimal(4, 1), F float)");
    const struct {
        const char* insert;
        const char* table;
        Rows rows;
    } cases[] = {
        {"insert into B2 select * from A2", "B2", {{"12.3400"}}},
        {"insert into B2 (M) select * from A2", "B2", {{"12.3400"}}},
        {"insert into B2 select a.* from A2 a", "B2", {{"12.3400"}}},
        {"insert into B2 select D from A2 union all select M from Pay where Id = 2", "B2", {{"12.3400"}, {"2.5678"}}},
        {"insert into W (D, F) select M, M from Pay where Id = 2", "W", {{"NULL", "NULL", "2.6", "2.5678"}}},
        {"insert into W (D, Q) select *, * from A2", "W", {{"NULL", "12", "12.3", "NULL"}}},
        {"with x as (select 1 as v) insert into B2 (M) select v from x", "B2", {{"1.0000"}}},
    };
    for (const auto& c : cases) {
        Exec(std::string("delete from ") + c.table);
        Exec(c.insert);
        EXPECT_EQ(Read(std::string("select * from ") + c.table).rows, c.rows) << c.insert;
    }
    Exec("insert into A2 values (1000.00)");
    EXPECT_EQ(ErrorOf([&] { Exec("insert into W (D) select D from A2"); }),
              "Arithmetic overflow error converting numeric to data type numeric.");
    EXPECT_EQ(Read("select count(*) from W where D > 100").rows, (Rows{{"0"}})) << "nothing of it was stored";
}

// SQLite's own forms are refused, in SQL Server's words, and change nothing; T-SQL's forms of the
// same (a recursive common table, windows) are typed and computed exactly.
TEST_F(ExactGuardTest, RefusesEveryUntypedFormThatTouchesAnExactColumn)
{
    Exec("create table L (Id int primary key, N varchar(10))");
    Exec("insert into L values (1, 'a')");
    Exec("create view PV as select Id, M * 2 as X from Pay");
    Exec("create table Log (Id int)");
    StoreTrigger("create trigger LogPay after insert on Log begin update Pay set M = M + 1; end");
    const std::string sqlite = "with recursive n(k) as (select 1 union all select k + 1 from n where k < 2) ";
    const std::string n = "with n(k) as (select 1 union all select k + 1 from n where k < 2) ";
    const std::string refused[] = {
        sqlite + "select M from Pay, n",
        sqlite + "insert into B2 (M) select k from n",
        sqlite + "update Pay set M = 0 where Id in (select k from n)",
        sqlite + "update L set N = 'b' where Id in (select Id from Pay where M > 10)",
        sqlite + "delete from L where Id in (select Id from Pay where M > 10)",
        sqlite + "select count(*) from PV, n where X > 1",
        sqlite + "insert into Log select k from n",
        "select sum(M) over w from Pay window w as (order by Id)",
        "select Id, count(*) over (order by M range between 1 preceding and current row) from Pay",
        "select Id from Pay where M > 0 and Id in (select Id from L window w as (order by Id))",
        "select (M, Id) = (12.5, 1) from Pay",
        "select M from Pay indexed by sqlite_autoindex_Pay_1",
        "select M from (select * from Pay natural join B2) t",
    };
    for (const std::string& sql : refused) {
        const std::string error = ErrorOf([&] { Read(sql); });
        EXPECT_EQ(error.substr(0, kSyntax.size()), kSyntax) << sql << ": " << error;
    }
    EXPECT_EQ(Read("select M from Pay order by Id").rows, (Rows{{"12.5000"}, {"2.5678"}}));
    EXPECT_EQ(Read("select count(*) from B2").rows, (Rows{{"0"}}));
    EXPECT_EQ(Read("select count(*) from Log").rows, (Rows{{"0"}}));
    EXPECT_EQ(Read("select N from L").rows, (Rows{{"a"}}));
    // The same forms where no money or decimal column takes part, and those the typer reads.
    const TCase honest[] = {
        {n + "select count(*) from n", {{"2"}}},
        {n + "select M from Pay, n order by Id, k", {{"12.5000"}, {"12.5000"}, {"2.5678"}, {"2.5678"}}, F::ftCurrency, 19, 4},
        {n + "select count(*) from PV, n where X > 1", {{"4"}}},
        {"select sum(M) over (order by Id) from Pay order by Id", {{"12.5000"}, {"15.0678"}}, F::ftCurrency, 19, 4},
        {"select avg(M) over () from Pay", {{"7.5339"}, {"7.5339"}}, F::ftCurrency, 19, 4},
        {"select Id, row_number() over (order by Id desc) from Pay order by Id", {{"1", "2"}, {"2", "1"}}},
        {"select Id, count(*) over (order by Id) from Pay order by Id", {{"1", "1"}, {"2", "2"}}},
        {"select lag(M, 1, 0) over (order by Id) from Pay order by Id", {{"0.0000"}, {"12.5000"}}, F::ftCurrency, 19, 4},
        {"select sum(M) filter (where Id > 1) from Pay", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '('."},
        {"select max(M) over (partition by Id > 1) from Pay order by Id", {}, F::ftUnknown, 0, 0, "Incorrect syntax near '>'."},
        {"select max(M) over (partition by case when Id > 1 then 1 else 0 end) from Pay order by Id", {{"12.5000"}, {"2.5678"}},
         F::ftCurrency, 19, 4},
        {"with x as (select Id, M * 2 as T from Pay) select sum(T) from x", {{"30.1356"}}, F::ftCurrency, 19, 4},
    };
    for (const TCase& c : honest) Expect(c);
    Exec(n + "insert into L (Id, N) select k + 1, 'c' from n");
    Exec("create index PayM on Pay (M)");
    Exec("create index PayHigh on Pay (Id) where M > 10");
    EXPECT_EQ(Read("select Id from Pay where M > 10").rows, (Rows{{"1"}})) << "the index's WHERE compares exactly";
}

// A statement kept typed and prepared is typed again when another connection has given its
// table a money column since: its "*" reads the new column's value, never its stored count.
TEST_F(ExactGuardTest, ChecksAStatementPreparedAgainAfterAnotherConnectionsChange)
{
    Exec("create table T (Id int)");
    Exec("insert into T values (1)");
    const std::string sql = "with n(k) as (select 1) select * from T, n";
    EXPECT_EQ(Read(sql).rows, (Rows{{"1", "1"}}));
    auto other = Connect();
    other->ExecuteNoRecords("alter table T add M money");
    other->ExecuteNoRecords("update T set M = 1.5");
    EXPECT_EQ(Read(sql).rows, (Rows{{"1", "1.5000", "1"}}));
}

// Views and triggers made before money and decimals were kept as counts computed on the
// values; once the file is converted they are typed as if made now.
TEST_F(ExactGuardTest, TypesTheViewsAndTriggersOfAFileMadeBefore)
{
    auto old = AttachFile("Old",
                          "create table Acc (Id integer primary key, M money, D decimal(18, 2));"
                          "insert into Acc values (1, 12.5, 32.50), (2, 2.5, NULL);"
                          "create view AccView as select Id, M + 1 as P, D * 1.1 as Q from Acc;"
                          "create view AccAvg as select avg(M) as A from Acc;"
                          "create table Book (Id integer, Amount money);"
                          "create trigger Post after insert on Book begin "
                          "update Acc set M = M + new.Amount * 2 where Id = new.Id; end;"
                          // A trigger that ALTER TABLE ... DISABLE TRIGGER ALL had put aside.
                          "create table Book2 (Id integer, Amount money);"
                          "create table sysdisabledtriggers (name text not null, tbl_name text not null, "
                          "sql text not null);"
                          "insert into sysdisabledtriggers values ('Post2', 'Book2', 'CREATE TRIGGER Post2 after "
                          "insert on Book2 begin update Acc set M = M - new.Amount * 2 + 1 where Id = new.Id; end');");
    const struct {
        const char* sql;
        Rows rows;
        F type;
        int precision, scale;
    } cases[] = {
        {"select P from AccView order by Id", {{"13.5000"}, {"3.5000"}}, F::ftCurrency, 19, 4},
        {"select Q from AccView where Id = 1", {{"35.750"}}, F::ftBCD, 21, 3},
        {"select A from AccAvg", {{"7.5000"}}, F::ftCurrency, 19, 4},
    };
    for (const auto& c : cases) {
        const TResult r = Read(c.sql, {}, old.get());
        EXPECT_EQ(r.rows, c.rows) << c.sql;
        EXPECT_EQ(r.column.type, c.type) << c.sql;
        EXPECT_EQ(r.column.precision, c.precision) << c.sql;
        EXPECT_EQ(r.column.scale, c.scale) << c.sql;
    }
    old->ExecuteNoRecords("insert into Book values (2, 0.25)");
    EXPECT_EQ(Read("select M from Acc where Id = 2", {}, old.get()).rows, (Rows{{"3.0000"}}));
    old->ExecuteNoRecords("alter table Book2 enable trigger all");
    old->ExecuteNoRecords("insert into Book2 values (2, 0.5)");
    EXPECT_EQ(Read("select M from Acc where Id = 2", {}, old.get()).rows, (Rows{{"3.0000"}}));
}

// A view of a file made before that the typer cannot read, over money, is refused where it is
// read rather than read on the counts.
TEST_F(ExactGuardTest, RefusesAViewOfAFileMadeBeforeThatTheTyperCannotRead)
{
    auto window = AttachFile("Window",
                             "create table Acc (Id integer primary key, M money, N varchar(5));"
                             "insert into Acc values (1, 12.5, 'a');"
                             "create view Running as select Id, total(M) as S from Acc;"
                             "create view Names as select Id, N, row_number() over (order by Id) as R from Acc;");
    EXPECT_EQ(ErrorOf([&] { Read("select S from Running", {}, window.get()); }),
              RefusalText(TRefusal::UntypedView, {"Running"}));
    EXPECT_EQ(Read("select N, R from Names", {}, window.get()).rows, (Rows{{"a", "1"}}));
}

// The typing of a statement that names another database's table holds only while that
// table stays as it was.
TEST_F(ExactGuardTest, TypingFollowsTheSchemaOfEveryAttachedDatabase)
{
    Exec("create database other");
    auto other = Connect("other");
    other->ExecuteNoRecords("create table T (V int)");
    other->ExecuteNoRecords("insert into T values (7)");
    const std::string sql = "select V + 0.5 from other.dbo.T";
    EXPECT_EQ(Read(sql).rows, (Rows{{"7.5"}}));
    other->ExecuteNoRecords("drop table T");
    other->ExecuteNoRecords("create table T (V decimal(18, 2))");
    other->ExecuteNoRecords("insert into T values (10.30)");
    const TResult r = Read(sql);
    EXPECT_EQ(r.rows, (Rows{{"10.80"}}));
    EXPECT_EQ(r.column.type, F::ftBCD);
    EXPECT_EQ(r.column.scale, 2);
}

// A parameter computes as the type its request declares: a float as a float, a BCD as a
// decimal of its own precision and scale, currency as money, an integer as an int.
TEST_F(ExactGuardTest, ParametersComputeAsTheirDeclaredTypes)
{
    Exec("create table Acc (Id int primary key, Price decimal(18, 2), Amount money, Qty int)");
    const struct {
        const char* sql;
        std::vector<TValue> params;
        const char* amount;
    } cases[] = {
        {"update Acc set Amount = ? + 0.01", {Float(1000)}, "1000.0100"},
        {"update Acc set Amount = Price * ?", {Bcd("1.005")}, "100.5000"},
        {"update Acc set Amount = round(Price * ?, 2)", {Bcd("0.175")}, "17.5000"},
        {"update Acc set Amount = ? * ?", {Int(3), Bcd("2.5")}, "7.5000"},
        {"update Acc set Amount = Qty * ?", {Bcd("2.5")}, "7.5000"},
        {"update Acc set Amount = 10 * (1 + ?)", {Bcd("0.05")}, "10.5000"},
        {"update Acc set Amount = ? * 3", {Money("0.3333")}, "0.9999"},
        {"update Acc set Amount = ? / ?", {Money("2"), Money("3")}, "0.6666"},
    };
    for (const auto& c : cases) {
        Exec("delete from Acc");
        Exec("insert into Acc values (1, 100.00, 10, 3)");
        Exec(c.sql, c.params);
        EXPECT_EQ(Read("select Amount from Acc").rows, (Rows{{c.amount}})) << c.sql;
    }
    Exec("update Acc set Amount = Amount * (1 + ?)", {Bcd("0.1")});
    EXPECT_EQ(Read("select Amount from Acc").rows, (Rows{{"0.7333"}}));
    EXPECT_EQ(Read("select count(*) from Acc where Amount > ? + ?", {Bcd("0.5"), Bcd("0.2")}).rows, (Rows{{"1"}}));
    Exec("insert into Acc (Id, Amount) values (?, ? * ?)", {Int(2), Int(4), Bcd("1.25")});
    EXPECT_EQ(Read("select Amount from Acc where Id = 2").rows, (Rows{{"5.0000"}}));
    // A parameter's own type, read back as it is.
    const TCase typed[] = {
        {"select ?", {{"1.005"}}, F::ftBCD, 4, 3},
        {"select ? + 1", {{"2.005"}}, F::ftBCD, 5, 3},
    };
    for (const TCase& c : typed) Expect(c, {Bcd("1.005")});
    Expect({"select ? * 2", {{"2.0000"}}, F::ftCurrency, 19, 4}, {Money("1")});
    Expect({"select ? / 4", {{"0.25"}}, F::ftFloat, 0, 0}, {Float(1)});
    // A value that is no number of its declared type is refused before anything runs.
    EXPECT_EQ(ErrorOf([&] { Exec("update Acc set Amount = ?", {TValue::Text("abc").SetType(TSqlType::Of(TSqlKind::Float))}); }),
              "Error converting data type varchar to float.");
    // A parameter of no declared type stays the text it came as, converted to the type of the
    // number it meets as a varchar is.
    Expect({"select Price * ? from Acc where Id = 1", {{"101.0000"}}}, {TValue::Text("1.005")});
}

// A procedure's variable has its declared type: arithmetic on it computes in that type and an
// assignment converts to it (a decimal losing its fraction, money rounded), with 8115 past its
// range.
TEST_F(ExactGuardTest, ProcedureVariablesHaveTheirDeclaredTypes)
{
    Exec("update Pay set M = 10000 where Id = 1");
    Exec("create procedure Grow @t decimal(9, 2) output, @rate decimal(9, 6), @i int output, @j int output, "
         "@q money output as "
         "set @t = @t + 0.1 "
         "update Pay set M = M * @rate where Id = 1 "
         "declare @d decimal "
         "set @d = 7.00 "
         "set @i = @d "
         "select @j = sum(M) / 4 from Pay where Id = 2 "
         "declare @a money "
         "declare @b money "
         "set @a = 2 "
         "set @b = 3 "
         "set @q = @a / @b");
    std::vector<TProcParam> params{{"@t", D::pdInputOutput, TValue::Text("100")},
                                   {"@rate", D::pdInput, Bcd("1.00005")},
                                   {"@i", D::pdOutput, TValue::Null()},
                                   {"@j", D::pdOutput, TValue::Null()},
                                   {"@q", D::pdOutput, TValue::Null()}};
    session_->ExecProc("Grow", params);
    EXPECT_EQ(params[0].value.ToText(), "100.10");
    EXPECT_EQ(Read("select M from Pay where Id = 1").rows, (Rows{{"10000.5000"}}));
    EXPECT_EQ(params[2].value, TValue::Integer(7));
    EXPECT_EQ(params[3].value, TValue::Integer(1)) << "0.6420 of money rounds to 1";
    EXPECT_EQ(params[4].value.ToText(), "0.6666");
    Exec("create procedure Twice @n int as select @n * 2 as N");
    EXPECT_EQ(Read("exec Twice 2.5").rows, (Rows{{"4"}}));
    EXPECT_EQ(Read("exec Twice ?", {Money("2.5")}).rows, (Rows{{"6"}})) << "money rounds";
    Exec("create procedure Over @t decimal(4, 2), @s smallint as set @t = @t * 100");
    Exec("create procedure OverInt @s smallint as set @s = @s * 1000");
    EXPECT_EQ(ErrorOf([&] { Exec("exec Over 1.5, 1"); }),
              "Arithmetic overflow error converting numeric to data type numeric.");
    EXPECT_EQ(ErrorOf([&] { Exec("exec OverInt 70"); }),
              "Arithmetic overflow error converting expression to data type smallint.");
}

}  // namespace
