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
