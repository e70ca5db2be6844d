#include "tests/sqlserver/SqlFixture.h"

using namespace sqltest;
using D = TParamDirection;

namespace {

class ProcedureTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
        session_->ExecuteNoRecords("create table Stock(Code varchar(10) primary key, Qty int, Price money)");
        session_->ExecuteNoRecords(
            "insert into Stock values('A', 5, 1.5); insert into Stock values('B', 0, 2.25); "
            "insert into Stock values('C', 12, 10)");
    }
    void TearDown() override
    {
        session_.reset();
        SqlFixture::TearDown();
    }
    std::unique_ptr<TSession> session_;
};

}  // namespace

TEST_F(ProcedureTest, GivesOutputParametersAndTheReturnValue)
{
    session_->ExecuteNoRecords(
        "CREATE PROCEDURE dbo.StockOf @Code varchar(10), @Qty int OUTPUT, @Value float = 0 OUTPUT AS\n"
        "  SELECT @Qty = Qty, @Value = Qty * Price FROM Stock WHERE Code = @Code\n"
        "  IF NOT EXISTS (SELECT 1 FROM Stock WHERE Code = @Code) RETURN -1\n"
        "  RETURN @Qty + 100");
    std::vector<TProcParam> params{{"@RETURN_VALUE", D::pdReturnValue, TValue::Null()},
                                   {"@Code", D::pdInput, TValue::Text("C")},
                                   {"@Qty", D::pdOutput, TValue::Text("")},
                                   {"@Value", D::pdInputOutput, TValue::Text("")}};
    session_->ExecProc("StockOf", params);
    EXPECT_EQ(params[0].value, TValue::Integer(112));
    EXPECT_EQ(params[1].value, TValue::Text("C")) << "an input keeps its value";
    EXPECT_EQ(params[2].value, TValue::Integer(12));
    EXPECT_EQ(params[3].value, TValue::Float(120));

    params[1].value = TValue::Text("Z");
    session_->ExecProc("[dbo].[StockOf];1", params);
    EXPECT_EQ(params[0].value, TValue::Integer(-1));
    EXPECT_TRUE(params[2].value.IsNull()) << "no row assigns nothing to a pure output";

    // Names that match no declared parameter bind by position.
    std::vector<TProcParam> positional{{"Param1", D::pdInput, TValue::Text("A")},
                                       {"Param2", D::pdInputOutput, TValue::Integer(0)}};
    session_->ExecProc("StockOf", positional);
    EXPECT_EQ(positional[1].value, TValue::Integer(5));
}

TEST_F(ProcedureTest, ReturnsItsRowsAsResultSets)
{
    session_->ExecuteNoRecords(
        "create procedure Listing @Min int, @Count int output as "
        "select Code, Qty from Stock where Qty >= @Min order by Code; "
        "set @Count = (select count(*) from Stock where Qty >= @Min); "
        "update Stock set Qty = Qty where Qty >= @Min; "
        "select @Count as Total");
    TCursor cursor = session_->OpenProc("Listing", {{"@Min", D::pdInput, TValue::Text("1")},
                                                    {"@Count", D::pdOutput, TValue::Null()}});
    ASSERT_TRUE(cursor.IsRowset());
    EXPECT_EQ(cursor.Columns().at(0).baseTable, "Stock");
    std::vector<std::string> codes;
    while (cursor.Next()) codes.emplace_back(cursor.Value(0).Bytes());
    EXPECT_EQ(codes, (std::vector<std::string>{"A", "C"}));
    ASSERT_TRUE(cursor.NextResult()) << "the update inside gives no count";
    ASSERT_TRUE(cursor.IsRowset());
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.Value(0), TValue::Integer(2));
    EXPECT_FALSE(cursor.NextResult());
    EXPECT_EQ(cursor.Parameters().at(1).value, TValue::Integer(2));

    EXPECT_EQ(Query(*session_, "exec Listing 10, null"), (Rows{{"C", "12"}, {"1"}}));
}

TEST_F(ProcedureTest, RunsExecTextWithVariablesAndNestedCalls)
{
    session_->ExecuteNoRecords("create procedure Twice @In int, @Out int output as set @Out = @In * 2 return 7");
    session_->ExecuteNoRecords(
        "create procedure Outer @Start int = 4 as\n"
        "declare @r int, @rc int\n"
        "exec @rc = Twice @Start, @r output\n"
        "select @r as r, @rc as rc");
    EXPECT_EQ(Query(*session_, "exec Outer"), (Rows{{"8", "7"}}));
    EXPECT_EQ(Query(*session_, "exec Outer @Start = 21"), (Rows{{"42", "7"}}));
    EXPECT_EQ(Query(*session_, "Outer ?", {TValue::Integer(5)}), (Rows{{"10", "7"}}));
}

TEST_F(ProcedureTest, ChecksTheArgumentsOfACall)
{
    session_->ExecuteNoRecords("create procedure Need @A int, @B varchar(5) = 'x' as select @A, @B");
    EXPECT_EQ(Query(*session_, "exec Need 1"), (Rows{{"1", "x"}}));
    EXPECT_EQ(Query(*session_, "exec Need @B = default, @A = '2'"), (Rows{{"2", "x"}}));
    EXPECT_NE(ErrorOf([&] { session_->ExecuteNoRecords("exec Need"); }).find("expects parameter '@A'"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { session_->ExecuteNoRecords("exec Need 1, 'a', 3"); }).find("too many arguments"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { session_->ExecuteNoRecords("exec Need @C = 1"); }).find("is not a parameter"),
              std::string::npos);
    EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("exec Need 'abc'"); }),
              "Error converting data type varchar to int.");
    std::vector<TProcParam> output{{"@A", D::pdInputOutput, TValue::Integer(1)}};
    EXPECT_NE(ErrorOf([&] { session_->ExecProc("Need", output); }).find("not declared as an OUTPUT parameter"),
              std::string::npos);
    EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("exec Nothing"); }),
              "Could not find stored procedure 'Nothing'.");
    EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("select @x"); }), "Must declare the scalar variable \"@x\".");
}

TEST_F(ProcedureTest, IsKeptInTheDatabaseItWasCreatedIn)
{
    session_->ExecuteNoRecords("create procedure Here as select db_here = 1");
    EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("create procedure here as select 2"); }),
              "There is already an object named 'here' in the database.");
    session_->ExecuteNoRecords("create database Second");
    session_->ExecuteNoRecords("use Second");
    EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("exec Here"); }), "Could not find stored procedure 'Here'.");
    session_->ExecuteNoRecords("use master");
    session_->ExecuteNoRecords("alter procedure Here as select 3");
    EXPECT_EQ(Query(*session_, "exec Here"), (Rows{{"3"}}));

    std::vector<TProcParamInfo> described = session_->DescribeProcedure("Here");
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0].direction, D::pdReturnValue);

    session_->ExecuteNoRecords("drop procedure Here");
    EXPECT_THROW(session_->ExecuteNoRecords("exec Here"), ESqlError);
    EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("drop procedure Here"); }),
              "Cannot drop the procedure 'Here', because it does not exist or you do not have permission.");
    EXPECT_NO_THROW(session_->ExecuteNoRecords("drop procedure if exists Here"));
}

TEST_F(ProcedureTest, DescribesItsParameters)
{
    session_->ExecuteNoRecords("create procedure P (@Code varchar(10), @Amount decimal(12,2) = 0 output) as return 0");
    std::vector<TProcParamInfo> described = session_->DescribeProcedure("dbo.P");
    ASSERT_EQ(described.size(), 3u);
    EXPECT_EQ(described[0].name, "@RETURN_VALUE");
    EXPECT_EQ(described[1].name, "@Code");
    EXPECT_EQ(described[1].direction, D::pdInput);
    EXPECT_EQ(described[1].type.type, TSqlFieldType::ftString);
    EXPECT_EQ(described[1].type.size, 10);
    EXPECT_EQ(described[2].direction, D::pdInputOutput);
    EXPECT_EQ(described[2].type.precision, 12);
    EXPECT_TRUE(described[2].hasDefault);
}

TEST_F(ProcedureTest, TakesPartInTheCallersTransaction)
{
    session_->ExecuteNoRecords("create procedure Clear as delete from Stock");
    session_->BeginTrans();
    std::vector<TProcParam> none;
    session_->ExecProc("Clear", none);
    EXPECT_EQ(Query(*session_, "select count(*) from Stock"), (Rows{{"0"}}));
    session_->RollbackTrans();
    EXPECT_EQ(Query(*session_, "select count(*) from Stock"), (Rows{{"3"}}));
}

TEST_F(ProcedureTest, BlocksGroupStatementsInBodiesAndBatchesAlike)
{
    struct Case {
        const char* body;
        Rows rows;
    };
    const Case cases[] = {
        {"begin select 1; select 2 end", {{"1"}, {"2"}}},
        {"begin begin select 1 end select 2; end select 3", {{"1"}, {"2"}, {"3"}}},
        {"if exists (select 1 from Stock where Qty = 0) begin select 'yes'; select 'still' end select 'after'",
         {{"yes"}, {"still"}, {"after"}}},
        {"if exists (select 1 from Stock where Qty = 1) begin select 'yes'; select 'still' end select 'after'",
         {{"after"}}},
        {"if not exists (select 1 from Stock where Qty = 1) begin if exists (select 1 from Stock) begin select 'both' "
         "end end",
         {{"both"}}},
        {"begin select case when 1 = 1 then 'case' end end", {{"case"}}},
        {"begin tran select @@trancount begin tran select @@trancount commit select @@trancount commit "
         "select @@trancount",
         {{"1"}, {"2"}, {"1"}, {"0"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(Query(*session_, c.body), c.rows) << c.body;
        const std::string name = "Body" + std::to_string(++n);
        session_->ExecuteNoRecords("create procedure " + name + " as " + c.body);
        TCursor cursor = session_->OpenProc(name, {});
        EXPECT_EQ(ReadAll(cursor), c.rows) << c.body;
    }
    EXPECT_FALSE(session_->InTransaction());

    // RETURN and EXEC end where the block does.
    session_->ExecuteNoRecords("create procedure Early as begin if exists (select 1 from Stock) begin select 'early' "
                               "return end select 'late' end");
    EXPECT_EQ(Query(*session_, "begin exec Early end"), (Rows{{"early"}}));

    // Statements run in order, and the IF's block runs or is passed over whole.
    session_->ExecuteNoRecords(
        "create procedure Receive @Code varchar(10) as\n"
        "begin\n"
        "  if not exists (select 1 from Stock where Code = @Code)\n"
        "  begin\n"
        "    insert into Stock values(@Code, 0, 0);\n"
        "    update Stock set Price = 1 where Code = @Code\n"
        "  end\n"
        "  update Stock set Qty = Qty + 1 where Code = @Code\n"
        "end");
    for (const char* code : {"D", "D", "A"}) {
        std::vector<TProcParam> params{{"@Code", D::pdInput, TValue::Text(code)}};
        session_->ExecProc("Receive", params);
    }
    EXPECT_EQ(Query(*session_, "select Code, Qty, Price from Stock where Code in ('A', 'D') order by Code"),
              (Rows{{"A", "6", "1.5000"}, {"D", "2", "1.0000"}}));
}

TEST_F(ProcedureTest, NestsTransactionsAndChecksTheCountOnReturn)
{
    session_->ExecuteNoRecords(
        "create procedure Settle as begin begin tran update Stock set Qty = 0 where Code = 'A' commit tran end");
    session_->ExecuteNoRecords(
        "create procedure Undo as begin begin tran; delete from Stock; rollback; select count(*) from Stock end");
    session_->ExecuteNoRecords("create procedure Leave as begin tran delete from Stock where Code = 'C'");
    std::vector<TProcParam> none;

    // Inside the caller's transaction the inner COMMIT only lowers the count.
    session_->BeginTrans();
    session_->ExecProc("Settle", none);
    EXPECT_EQ(session_->TranCount(), 1);
    session_->RollbackTrans();
    EXPECT_EQ(Query(*session_, "select Qty from Stock where Code = 'A'"), (Rows{{"5"}}));
    session_->ExecProc("Settle", none);
    EXPECT_EQ(Query(*session_, "select Qty from Stock where Code = 'A'"), (Rows{{"0"}}));

    // An inner ROLLBACK ends the caller's transaction too; the call fails on return, and the
    // caller's commit finds nothing to commit.
    session_->BeginTrans();
    session_->ExecuteNoRecords("update Stock set Qty = 7 where Code = 'B'");
    EXPECT_EQ(ErrorOf([&] { session_->ExecProc("Undo", none); }),
              "Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. "
              "Previous count = 1, current count = 0.");
    EXPECT_FALSE(session_->InTransaction());
    EXPECT_EQ(ErrorOf([&] { session_->CommitTrans(); }), texts::CommitWithoutBegin);
    EXPECT_EQ(Query(*session_, "exec Undo"), (Rows{{"3"}})) << "called outside a transaction it ends as it began";
    EXPECT_EQ(Query(*session_, "select Code, Qty from Stock order by Code"),
              (Rows{{"A", "0"}, {"B", "0"}, {"C", "12"}}));

    // A procedure that leaves its transaction open fails on return, and the transaction stays
    // open for the caller to end.
    EXPECT_EQ(ErrorOf([&] { session_->ExecProc("Leave", none); }),
              "Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. "
              "Previous count = 0, current count = 1.");
    EXPECT_EQ(session_->TranCount(), 1);
    session_->RollbackTrans();
    EXPECT_EQ(Query(*session_, "select count(*) from Stock"), (Rows{{"3"}}));
}

// The body is read when the procedure is made: what the typer cannot read refuses the CREATE
// (and ALTER) with that statement's error, and nothing is stored; names of tables and columns
// are resolved when it runs.
TEST_F(ProcedureTest, ReadsItsBodyWhenItIsMade)
{
    struct TCase {
        const char* body;
        const char* error;
    };
    const TCase cases[] = {
        {"select Code from Stock limit 1", "Incorrect syntax near '1'."},
        {"select nosuch(Qty) from Stock", "'nosuch' is not a recognized built-in function name."},
        {"set @n = nosuch(1)", "'nosuch' is not a recognized built-in function name."},
        {"if exists (select 1 from Stock where Qty >>= 1) return 1", "Incorrect syntax near '>'."},
        {"declare @d int = nosuch(2)", "'nosuch' is not a recognized built-in function name."},
        {"select @n = nosuch(Qty) from Stock", "'nosuch' is not a recognized built-in function name."},
        {"update Stock set Qty = 1; select Code from Missing; select 1 where 2 = nosuch(1)",
         "'nosuch' is not a recognized built-in function name."},
        {"return nosuch(3)", "'nosuch' is not a recognized built-in function name."},
    };
    for (const TCase& c : cases) {
        const std::string create = std::string("create procedure Bad @n int as ") + c.body;
        EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords(create); }), c.error) << c.body;
        EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("exec Bad 1"); }),
                  texts::NoSuchProcedure("Bad"))
            << "nothing stored: " << c.body;
    }

    // A table the body names may not be there yet; it is looked up when the body runs.
    session_->ExecuteNoRecords(
        "create procedure Later @n int as insert into Made(N) values(@n); "
        "select N, Made.N + 1 from Made where Made.N = @n");
    EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("exec Later 1"); }), "Invalid object name 'Made'.");
    session_->ExecuteNoRecords("create table Made(N int)");
    EXPECT_EQ(Query(*session_, "exec Later 4"), (Rows{{"4", "5"}}));

    // ALTER reads the new body as CREATE does, and keeps the old one when it refuses it.
    EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords("alter procedure Later @n int as select nosuch(@n)"); }),
              "'nosuch' is not a recognized built-in function name.");
    EXPECT_EQ(Query(*session_, "exec Later 6"), (Rows{{"6", "7"}}));
}

// A statement that names a table or column not there yet is still read for its form when the
// procedure is made: what is refused whatever the name stands for refuses the CREATE, while what
// depends on the missing table waits for the statement to run.
TEST_F(ProcedureTest, ReadsAStatementOnPastANameNotThereYet)
{
    const std::string nosuch = "'nosuch' is not a recognized built-in function name.";
    const struct {
        const char* body;
        std::string error;
    } refused[] = {
        {"select Code from Missing limit 1", "Incorrect syntax near '1'."},
        {"select nosuch(X) from Missing", nosuch},
        {"select Nope from Stock where instr(Code, 'a') > 0", "'instr' is not a recognized built-in function name."},
        {"update Missing set A = 1 where B = nosuch(2)", nosuch},
        {"insert into Missing(A, B) values (@n, left('a', 1))",
         "The local server does not run the built-in function 'left'."},
        {"delete from Missing where exists (select 1 from Stock where Qty = nosuch(Missing.Q))", nosuch},
        {"select a.X from Missing a join Stock b on a.Code = b.Code where b.Qty = nosuch(a.Y)", nosuch},
        {"select X from Missing where X = @n group by X having count(*) > 1 order by nosuch(X)", nosuch},
        {"select X, sum(distinct cast(@n as text)) from Missing group by X", "Operand data type text is invalid for sum operator."},
        {"select X, year(Y), datename(dw, 0.5) from Missing",
         "The local server does not read a value of type numeric as a date-time in datename; write the date as text, "
         "or convert the number with CAST(... AS datetime)."},
        {"if exists (select 1 from Missing where X = nosuch(1)) return 1", nosuch},
    };
    for (const auto& c : refused) {
        const std::string create = std::string("create procedure Bad @n int as ") + c.body;
        EXPECT_EQ(ErrorOf([&] { session_->ExecuteNoRecords(create); }), c.error) << c.body;
    }
    // What only the missing table's columns would settle is made, and runs once the table is there.
    const char* const made[] = {
        "select X * 1.5, Price + X, sum(X) from Missing join Stock on Stock.Code = Missing.Code group by X, Price",
        "insert into Missing select * from Other",
        "select X from (select * from Missing) q where q.X > 1",
        "with c as (select * from Missing) select X from c",
        "update Stock set Price = Price * Missing.Rate from Stock join Missing on Missing.Code = Stock.Code",
        "select X from Missing where datename(dw, Y) = 'Monday' and Z in (select Z from Other)",
    };
    int number = 0;
    for (const char* body : made) {
        const std::string create = "create procedure Made" + std::to_string(++number) + " @n int as " + body;
        EXPECT_NO_THROW(session_->ExecuteNoRecords(create)) << body;
    }
    session_->ExecuteNoRecords("create table Missing(Code varchar(10), Rate decimal(5, 2))");
    session_->ExecuteNoRecords("insert into Missing values ('A', 2.5)");
    session_->ExecuteNoRecords("exec Made5 1");
    EXPECT_EQ(Query(*session_, "select Price from Stock order by Code"), (Rows{{"3.7500"}, {"2.2500"}, {"10.0000"}}));
}
