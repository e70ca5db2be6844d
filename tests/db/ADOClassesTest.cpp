// The ADO classes against the real local server on a temporary instance folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Windows.h"
#include "platform/db/ADODB.h"
#include "platform/db/ADOEngine.h"

using namespace vcl;

namespace {

using Rows = std::vector<std::vector<std::string>>;

template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

std::string hostName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

std::string connectionString(const std::string& database, const std::string& server = hostName(),
                             const std::string& password = "")
{
    return "Provider=SQLOLEDB.1;Password=" + password + ";Persist Security Info=True;User ID=sa;Initial Catalog=" +
           database + ";Data Source=" + server;
}

// Every row of a dataset, values as text ("NULL" for null).
Rows rowsOf(TDataSet& ds)
{
    Rows rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::vector<std::string> row;
        for (int i = 0; i < ds.FieldCount(); ++i)
            row.push_back(ds.Fields()[i]->IsNull() ? "NULL" : ds.Fields()[i]->AsString());
        rows.push_back(std::move(row));
    }
    return rows;
}

// A server instance in a temporary folder, the process's default instance for the test.
class AdoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = win::GetTempPath() + "mwado-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::setenv("MW_SQL_ROOT", (folder_ + "/server").c_str(), 1);
        master_ = Connect("master");
        master_->Execute("create database Shop");
        db_ = Connect("Shop");
        db_->Execute(kStock);
    }

    // The table of the tests and its rows, numbered from 1.
    static constexpr const char* kStock =
        "create table Stock(ID int IDENTITY(1, 1) PRIMARY KEY, Code varchar(10) COLLATE Chinese_PRC_CI_AS, Qty int, "
        "Note varchar(20));"
        "insert into Stock(Code, Qty, Note) values('A', 5, 'first');"
        "insert into Stock(Code, Qty, Note) values('B', 0, NULL);"
        "insert into Stock(Code, Qty, Note) values('C', 12, 'third')";

    void TearDown() override
    {
        db_.reset();
        master_.reset();
        ::unsetenv("MW_SQL_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::unique_ptr<TADOConnection> Connect(const std::string& database)
    {
        auto c = std::make_unique<TADOConnection>();
        c->LoginPrompt = false;
        c->SetConnectionString(connectionString(database));
        c->Open();
        return c;
    }

    Rows Select(TADOConnection& c, const std::string& sql)
    {
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(sql);
        q.Open();
        return rowsOf(q);
    }

    std::string folder_;
    std::unique_ptr<TADOConnection> master_;
    std::unique_ptr<TADOConnection> db_;
};

}  // namespace

// ---- the connection ------------------------------------------------------------------------

TEST_F(AdoTest, ConnectionOpensRunsCommandsAndReportsTheServersErrors)
{
    TADOConnection c;
    c.SetConnectionString(connectionString("Shop", hostName(), "wrong"));
    EXPECT_EQ(errorOf([&] { c.Open(); }), "用户 'sa' 登录失败。");
    EXPECT_FALSE(c.Connected());
    c.SetConnectionString(connectionString("Shop", "elsewhere"));
    EXPECT_NE(errorOf([&] { c.Open(); }).find("不存在或拒绝访问"), std::string::npos);
    c.SetConnectionString(connectionString("Shop", "(local)"));
    c.SetConnected(true);
    EXPECT_EQ(errorOf([&] { c.SetConnectionString(""); }), "Operation is not allowed when the object is open.");

    RecordsetPtr rs = c.Execute("select Code from Stock order by ID");
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->RecordCount(), 3);
    EXPECT_EQ(c.Execute("update Stock set Qty = Qty", cmdText, eoExecuteNoRecords), nullptr);
    EXPECT_EQ(c.Execute("use [master]", cmdText, {}), nullptr) << "nothing to hand out";
    EXPECT_EQ(c.Execute("Shop.dbo.Stock", cmdTable)->RecordCount(), 3);
    c.Execute("use Shop");

    int affected = 0;
    c.Execute("update Stock set Qty = Qty + 1 where Qty > 0", affected);
    EXPECT_EQ(affected, 2);
    c.Execute("create table Empty(X int)", affected);
    EXPECT_EQ(affected, -1) << "no count: a template apply must not take it for a row";
    c.Execute("update Stock set Qty = 0 where Code = 'none'", affected, eoExecuteNoRecords);
    EXPECT_EQ(affected, 0);

    const std::string failure = errorOf([&] { c.Execute("select * from NoSuchTable"); });
    EXPECT_NE(failure.find("NoSuchTable"), std::string::npos) << failure;
    EXPECT_THROW(c.Execute("select * from NoSuchTable"), EOleException);
    EXPECT_TRUE(c.Connected()) << "a failed command leaves the connection usable";
}

TEST_F(AdoTest, TransactionsAndTheDataSetsOfAConnection)
{
    EXPECT_EQ(db_->BeginTrans(), 1);
    EXPECT_TRUE(db_->InTransaction());
    EXPECT_THROW(db_->BeginTrans(), EOleException);
    db_->Execute("delete from Stock");
    EXPECT_EQ(errorOf([&] { db_->Close(); }), "Connection object cannot be explicitly closed while in a transaction.");
    db_->RollbackTrans();
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(Select(*db_, "select count(*) from Stock"), (Rows{{"3"}}));
    EXPECT_THROW(db_->CommitTrans(), EOleException);

    TADOQuery a, b;
    a.SetConnection(db_.get());
    b.SetConnection(db_.get());
    a.SQL().SetText("select * from Stock");
    b.SQL().SetText("select * from Stock");
    a.Open();
    b.Open();
    EXPECT_EQ(db_->DataSetCount(), 2);
    b.SetConnection(nullptr);  // detached: its rows stay readable
    db_->Close();
    EXPECT_FALSE(a.Active()) << "closing the connection closes its datasets";
    EXPECT_TRUE(b.Active());
    EXPECT_EQ(b.RecordCount(), 3);
    a.Open();  // opens the connection again
    EXPECT_TRUE(db_->Connected());

    db_->KeepConnection = false;
    a.Close();
    EXPECT_FALSE(db_->Connected()) << "without KeepConnection the last dataset's close ends the connection";
    {
        TADOQuery orphan;
        auto lost = std::make_unique<TADOConnection>();
        lost->SetConnectionString(connectionString("Shop"));
        orphan.SetConnection(lost.get());
        orphan.SQL().SetText("select * from Stock");
        orphan.Open();
        lost.reset();
        EXPECT_FALSE(orphan.Active());
        EXPECT_EQ(orphan.Connection(), nullptr);
    }
}

// ---- parameters and statements -------------------------------------------------------------

TEST(AdoParameters, ParseSqlFindsTheMarkersAsTheLibraryDoes)
{
    struct Case {
        const char* sql;
        const char* native;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"select * from T where a = :A and b=:b_2", "select * from T where a = ? and b=?", {"A", "b_2"}},
        {"update T set x = :X where y = :x or z = :Y", "update T set x = ? where y = ? or z = ?", {"X", "Y"}},
        {"select ':no', \":nor\" from T where t = '12:30'", "select ':no', \":nor\" from T where t = '12:30'", {}},
        {"select a::b, :\"a name\" from T", "select a:b, ? from T", {"a name"}},
        {"select :名称 from T", "select ? from T", {"名称"}},
        {"select 'it''s :x' from T where :y = 1", "select 'it''s :x' from T where ? = 1", {"y"}},
    };
    for (const Case& c : cases) {
        TParameters params;
        params.CreateParameter("old", ftInteger, pdInput, 0, 1);
        EXPECT_EQ(params.ParseSQL(c.sql, false), c.native) << c.sql;
        EXPECT_EQ(params.Count(), 1) << "without doCreate the list stays";
        EXPECT_EQ(params.ParseSQL(c.sql, true), c.native) << c.sql;
        std::vector<std::string> names;
        for (int i = 0; i < params.Count(); ++i) names.push_back(params[i].Name);
        EXPECT_EQ(names, c.names) << c.sql;
    }
    TParameters params;
    params.ParseSQL("select :a", true);
    EXPECT_EQ(params[0].DataType, ftUnknown);
    EXPECT_EQ(params[0].Direction, pdInput);
    EXPECT_EQ(errorOf([&] { params.ParamByName("zz"); }), "Parameter 'zz' not found");
    EXPECT_EQ(errorOf([&] { params[1]; }), "List index out of bounds (1)");
    params.ParamByName("A").SetValue(std::string("7"));
    EXPECT_EQ(params[0].DataType, ftString) << "an unknown type takes the value's";
    EXPECT_EQ(params.GetParamValue("a"), Variant("7"));
    EXPECT_EQ(params.FindParam("b"), nullptr);
}

TEST_F(AdoTest, QueryStatementParametersAndValueBinding)
{
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText("select * from Stock where Qty > :Min and Code <> :Code");
    ASSERT_EQ(q.Parameters().Count(), 2);
    q.Parameters().ParamByName("Min").SetValue(std::string("1"));  // a text: the engine converts it
    q.Parameters().ParamByName("Code").SetValue("Z");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 2);
    q.SQL().Add("order by Qty desc");
    EXPECT_FALSE(q.Active()) << "a change of the statement closes the query";
    EXPECT_EQ(q.Parameters().ParamByName("Min").Value(), Variant("1")) << "values of names that stay are kept";
    q.SQL().SetText("");
    q.Parameters().Clear();
    q.SQL().SetText("update Stock set Note = :n where Code = :c and lower(Code) = lower(:C)");
    ASSERT_EQ(q.Parameters().Count(), 2) << "one parameter per name";
    q.Parameters().ParamByName("n").SetValue("x");
    q.Parameters().ParamByName("c").SetValue("A");
    EXPECT_EQ(q.ExecSQL(), 1) << "every marker of a name takes its value";
    EXPECT_EQ(q.RowsAffected(), 1);

    db_->Execute("create table Kinds(T varchar(10), I int, D datetime, B bit, M money, N decimal(20,4), R real)");
    q.SQL().SetText("insert into Kinds values(:t, :i, :d, :b, :m, :n, :r)");
    q.Parameters().ParamByName("t").SetValue(std::string("007"));
    q.Parameters().ParamByName("i").SetValue(std::string("12"));
    q.Parameters().ParamByName("d").SetValue(Variant(TDateTime(EncodeDate(2024, 2, 29).Val + EncodeTime(13, 5, 9, 0).Val)));
    q.Parameters().ParamByName("b").DataType = ftBoolean;
    q.Parameters().ParamByName("b").SetValue(std::string("True"));
    q.Parameters().ParamByName("m").SetValue(Currency{12345});
    q.Parameters().ParamByName("n").SetValue(TBcd{123456789, 4});
    q.Parameters().ParamByName("r").SetValue(0.1);
    EXPECT_EQ(q.ExecSQL(), 1);
    EXPECT_EQ(Select(*db_, "select T, I / 5, I + 0, convert(varchar(19), D, 120), B + 0, case when M = 1.2345 then 1 end, "
                          "case when N = 12345.6789 then 1 end, case when R = 0.1 then 1 end from Kinds"),
              (Rows{{"007", "2", "12", "2024-02-29 13:05:09", "1", "1", "1", "1"}}));

    q.ParamCheck = false;
    q.SQL().SetText("select Code from Stock where Qty = ?");
    EXPECT_EQ(q.Parameters().Count(), 7) << "without ParamCheck the list stays as it was";
    q.Parameters().Clear();
    q.Parameters().CreateParameter("p1", ftInteger, pdInput, 0, 12);
    q.Open();
    EXPECT_EQ(rowsOf(q), (Rows{{"C"}}));
}

// ---- stored procedures, result sets, time-outs ---------------------------------------------

TEST_F(AdoTest, StoredProcedureGivesOutputsReturnValuesAndRows)
{
    db_->Execute(
        "CREATE PROCEDURE StockOf @Code varchar(10), @Qty int OUTPUT AS\n"
        "  SELECT @Qty = Qty FROM Stock WHERE Code = @Code\n"
        "  IF NOT EXISTS (SELECT 1 FROM Stock WHERE Code = @Code) RETURN -1\n"
        "  RETURN @Qty + 100");
    db_->Execute(
        "create procedure Listing @Min int, @Count int output as "
        "select Code, Qty from Stock where Qty >= @Min order by Code; "
        "set @Count = (select count(*) from Stock where Qty >= @Min)");

    TADOStoredProc proc;
    proc.SetConnection(db_.get());
    proc.CommandText = "StockOf";  // as the data service sets it
    // Values arrive as texts, whatever the direction.
    proc.Parameters().CreateParameter("@RETURN_VALUE", ftInteger, pdReturnValue, 0, std::string(""));
    proc.Parameters().CreateParameter("@Code", ftString, pdInput, 10, std::string("C"));
    proc.Parameters().CreateParameter("@Qty", ftInteger, pdOutput, 0, std::string(""));
    proc.ExecProc();
    EXPECT_EQ(proc.Parameters().GetParamValue("@RETURN_VALUE"), Variant(112));
    EXPECT_EQ(proc.Parameters().GetParamValue("@Qty"), Variant(12));
    EXPECT_EQ(proc.Parameters().GetParamValue("@Code"), Variant("C")) << "an input keeps its value";
    proc.Parameters().ParamByName("@Code").SetValue("Z");
    proc.ExecProc();
    EXPECT_EQ(proc.Parameters().GetParamValue("@RETURN_VALUE"), Variant(-1));

    proc.SetProcedureName("Listing");
    proc.Parameters().Refresh();
    ASSERT_EQ(proc.Parameters().Count(), 3);
    EXPECT_EQ(proc.Parameters()[0].Direction, pdReturnValue);
    EXPECT_EQ(proc.Parameters()[2].Name, "@Count");
    EXPECT_EQ(proc.Parameters()[2].Direction, pdInputOutput);
    proc.Parameters().ParamByName("@Min").SetValue(1);
    proc.Open();
    EXPECT_EQ(rowsOf(proc), (Rows{{"A", "5"}, {"C", "12"}}));
    EXPECT_EQ(proc.Parameters().GetParamValue("@Count"), Variant(2)) << "outputs are there once the rows are read";

    proc.Close();
    proc.SetProcedureName("NoSuchProc");
    proc.Parameters().Clear();
    EXPECT_EQ(errorOf([&] { proc.ExecProc(); }), "Could not find stored procedure 'NoSuchProc'.");
    proc.SetProcedureName("StockOf");
    proc.Parameters().CreateParameter("@Code", ftString, pdInput, 10, std::string("A"));
    proc.Parameters().CreateParameter("@Qty", ftInteger, pdOutput, 0, Null);
    EXPECT_EQ(errorOf([&] { proc.Open(); }), "CommandText does not return a result set");
}

TEST_F(AdoTest, BatchHandsOutEachFurtherRowsetOnce)
{
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText(
        "select Code from Stock where Code = 'A';"
        "update Stock set Qty = Qty + 1;"
        "select Code, Qty from Stock where Code = :c;"
        "select count(*) as N from Stock");
    q.Parameters().ParamByName("c").SetValue("B");
    q.Open();
    EXPECT_EQ(rowsOf(q), (Rows{{"A"}}));

    // The data service's walk: a second query holds each further rowset in turn.
    TADOQuery second;
    std::vector<Rows> further;
    std::vector<int> counts;
    int affected = 0;
    second.SetRecordset(q.NextRecordset(affected));
    counts.push_back(affected);
    while (second.Recordset()) {
        further.push_back(rowsOf(second));
        second.SetRecordset(q.NextRecordset(affected));
        counts.push_back(affected);
    }
    EXPECT_EQ(further, (std::vector<Rows>{{{"B", "1"}}, {{"3"}}}));
    EXPECT_EQ(counts, (std::vector<int>{3, -1, -1})) << "the update's count comes with the rowset after it";
    EXPECT_EQ(q.NextRecordset(affected), nullptr);
    EXPECT_FALSE(second.Active());

    q.SQL().SetText("update Stock set Qty = 0 where Code = 'none'");
    EXPECT_EQ(errorOf([&] { q.Open(); }), "CommandText does not return a result set");
}

TEST_F(AdoTest, CommandTimeOutStopsALongStatement)
{
    TADOQuery q;
    q.SetConnection(db_.get());
    q.CommandTimeout = 1;
    q.SQL().SetText(
        "WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000000000) "
        "SELECT count(*) FROM n OPTION (MAXRECURSION 0)");
    try {
        q.Open();
        FAIL() << "the statement ran to its end";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Query timeout expired");
    }
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(Select(*db_, "select count(*) from Stock"), (Rows{{"3"}})) << "the connection goes on";
}

TEST_F(AdoTest, FieldTypesFollowTheColumnsAndEnableBcd)
{
    db_->Execute(
        "create table Typed(I int, L bigint, S varchar(8), T text, N decimal(12,2), M money, F float, B bit, "
        "D datetime, V varbinary(4));"
        "insert into Typed values(1, 5000000000, 'abc', 'a longer text', 12.5, 3.25, 0.5, 1, "
        "'2023-12-31 23:59:58', 0x01FE)");
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText("select *, 'x' + S as E from Typed");
    q.Open();
    const std::vector<TFieldType> types{ftInteger, ftLargeint,  ftString,  ftString,   ftBCD,   ftCurrency,
                                        ftFloat,   ftBoolean,   ftDateTime, ftVarBytes, ftString};
    ASSERT_EQ(q.FieldCount(), static_cast<int>(types.size()));
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(q.Fields()[static_cast<int>(i)]->DataType(), types[i]) << q.Fields()[static_cast<int>(i)]->FieldName();
    EXPECT_EQ(q.FieldByName("S")->Size(), 8);
    EXPECT_EQ(q.FieldByName("T")->Size(), 13) << "the longest value's size when the column has none";
    EXPECT_EQ(q.FieldByName("E")->Size(), 4);
    EXPECT_EQ(q.FieldByName("L")->AsLargeInt(), 5000000000);
    EXPECT_EQ(q.FieldByName("N")->AsBCD().ToString(), "12.5");
    EXPECT_EQ(q.FieldByName("M")->AsCurrency(), Currency{32500});
    EXPECT_TRUE(q.FieldByName("B")->AsBoolean());
    EXPECT_EQ(q.FieldByName("D")->AsDateTime().Val, EncodeDate(2023, 12, 31).Val + EncodeTime(23, 59, 58, 0).Val);
    EXPECT_EQ(q.FieldByName("V")->AsString(), std::string("\x01\xFE"));
    EXPECT_EQ(q.Recordset()->Column(0).BaseCatalog, "Shop");
    EXPECT_EQ(q.Recordset()->Column(0).BaseTable, "Typed");

    q.Close();
    q.EnableBCD = false;
    q.Open();
    EXPECT_EQ(q.FieldByName("N")->DataType(), ftFloat);
    EXPECT_EQ(q.FieldByName("N")->AsFloat(), 12.5);
}

// A column is named by its alias or by the column it is; an expression with no alias has no name,
// as the server gives it, and its field is still read by its place.
TEST_F(AdoTest, AnExpressionWithNoAliasHasAnEmptyName)
{
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText("select Qty + 1, Qty, cast(Qty as money), Qty * 2 as Twice, 'x' from Stock where Code = 'A'");
    q.Open();
    const std::vector<std::string> names{"", "Qty", "", "Twice", ""};
    ASSERT_EQ(q.Recordset()->FieldCount(), static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(q.Recordset()->Column(static_cast<int>(i)).Name, names[i]) << i;
    EXPECT_EQ(q.Fields()[0]->AsInteger(), 6);
    EXPECT_EQ(q.Fields()[2]->AsCurrency(), Currency{50000});
    EXPECT_EQ(q.Fields()[4]->AsString(), "x");
    EXPECT_EQ(q.FieldByName("Twice")->AsInteger(), 10);
}

// ---- writing rows --------------------------------------------------------------------------

TEST_F(AdoTest, UpdateBatchAppliesALoadedDeltaInTheConnectionsTransaction)
{
    for (TPersistFormat format : {pfADTG, pfXML}) {
        SCOPED_TRACE(format == pfADTG ? "binary form" : "XML form");
        const std::string file = folder_ + "/delta";
        {
            // The client's side: changes kept pending, persisted with their original values.
            TADOQuery client;
            client.SetConnection(db_.get());
            client.SetLockType(ltBatchOptimistic);
            client.SQL().SetText("select * from Stock order by ID");
            client.Open();
            client.Locate("Code", "A", 0);
            client.Edit();
            client.FieldByName("Qty")->SetAsInteger(50);
            client.Post();
            client.Locate("Code", "B", 0);  // its Note is NULL: the check must say IS NULL
            client.Edit();
            client.FieldByName("Note")->SetAsString("second");
            client.Post();
            client.Locate("Code", "C", 0);
            client.Delete();
            client.Append();
            client.FieldByName("Code")->SetAsString("D");
            client.FieldByName("Qty")->SetAsInteger(7);
            client.Post();
            EXPECT_EQ(client.Recordset()->PendingCount(), 4);
            client.SaveToFile(file, format);
        }
        TADOQuery server;
        server.SetLockType(ltBatchOptimistic);
        server.LoadFromFile(file);
        server.SetConnection(db_.get());
        db_->BeginTrans();
        server.UpdateBatch(arAll);
        EXPECT_EQ(server.Recordset()->PendingCount(), 0);
        EXPECT_TRUE(server.Locate("Code", "D", 0));
        EXPECT_EQ(server.FieldByName("ID")->AsInteger(), 4) << "the identity is read back";
        db_->CommitTrans();
        EXPECT_EQ(Select(*db_, "select * from Stock order by ID"),
                  (Rows{{"1", "A", "50", "first"}, {"2", "B", "0", "second"}, {"4", "D", "7", "NULL"}}));
        // Back to the start for the other form.
        db_->Execute("drop table Stock");
        db_->Execute(kStock);
    }
}

TEST_F(AdoTest, ARowChangedMeanwhileFailsTheWholeBatch)
{
    const std::string file = folder_ + "/delta";
    {
        TADOQuery client;
        client.SetConnection(db_.get());
        client.SetLockType(ltBatchOptimistic);
        client.SQL().SetText("select * from Stock order by ID");
        client.Open();
        client.Locate("Code", "A", 0);
        client.Edit();
        client.FieldByName("Qty")->SetAsInteger(50);
        client.Post();
        client.Locate("Code", "C", 0);
        client.Edit();
        client.FieldByName("Qty")->SetAsInteger(99);
        client.Post();
        client.SaveToFile(file, pfADTG);
    }
    auto other = Connect("Shop");
    other->Execute("update Stock set Qty = 13 where Code = 'C'");

    TADOQuery server;
    server.SetLockType(ltBatchOptimistic);
    server.LoadFromFile(file);
    server.SetConnection(db_.get());
    db_->BeginTrans();
    db_->Execute("insert into Stock(Code) values('T')");  // earlier work of the same transaction
    try {
        server.UpdateBatch();
        FAIL() << "the changed row was written over";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), SRowNotLocated);
    }
    EXPECT_EQ(server.Recordset()->PendingCount(), 2) << "nothing of the failed batch counts as applied";
    EXPECT_EQ(Select(*db_, "select Code, Qty from Stock order by ID"),
              (Rows{{"A", "5"}, {"B", "0"}, {"C", "13"}, {"T", "NULL"}}))
        << "the batch's own statements are undone; the transaction goes on";
    db_->RollbackTrans();
    EXPECT_EQ(Select(*db_, "select Code, Qty from Stock order by ID"), (Rows{{"A", "5"}, {"B", "0"}, {"C", "13"}}));

    // Without a transaction of the caller's the batch is one of its own, all or nothing.
    EXPECT_THROW(server.UpdateBatch(), EOleException);
    EXPECT_EQ(Select(*db_, "select Qty from Stock where Code = 'A'"), (Rows{{"5"}}));
    EXPECT_FALSE(db_->InTransaction());
}

TEST_F(AdoTest, OptimisticChecksCompareValuesAsTheyWereRead)
{
    // Stored forms that differ from what the row holds after reading: a date without its time,
    // money with more decimals than the type keeps. Neither is a change by someone else.
    db_->Execute(
        "create table Priced(ID int primary key, Price money, Made datetime, Ratio decimal(8,2));"
        "insert into Priced values(1, 1.23456, '2024-01-02', 0.125)");
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText("select * from Priced");
    q.Open();
    q.Edit();
    q.FieldByName("Price")->SetAsCurrency(Currency{20000});
    q.FieldByName("Made")->SetAsDateTime(EncodeDate(2024, 3, 4));
    q.FieldByName("Ratio")->SetAsString("7.5");
    q.Post();
    EXPECT_EQ(Select(*db_, "select Price + 0, convert(varchar(23), Made, 121), Ratio + 0 from Priced"),
              (Rows{{"2", "2024-03-04 00:00:00.000", "7.5"}}));
}

// Money and decimals as the engine hands them over: exact values as they are, integers
// scaled, and reals of databases made before (kept as binary floating point) rounded through
// their shortest text to the column's places, never through binary arithmetic (which made
// 922337203685.4775 into .4776).
TEST_F(AdoTest, MoneyAndDecimalsFromTheEngineAreExact)
{
    db_->Execute(
        "create table Amounts(ID int primary key, M money, SM smallmoney, D decimal(18,4), W decimal(38,10));"
        "insert into Amounts values(1, 922337203685.4775, -214748.3648, -99999999999.9999, 0.1234567891);"
        "insert into Amounts values(2, 922337203685, 214748, 99999999999999, -1);"
        "insert into Amounts values(3, 0.1 + 0.2, 0.00005, 12345678.91, 0.00000000005)");
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText("select M, SM, D, W from Amounts order by ID");
    q.Open();
    EXPECT_EQ(rowsOf(q), (Rows{{"922337203685.4775", "-214748.3648", "-99999999999.9999", "0.1234567891"},
                               {"922337203685", "214748", "99999999999999", "-1"},
                               {"0.3", "0.0001", "12345678.91", "0.0000000001"}}));

    // Parameters and edits go to the engine as exact numbers, and come back the same.
    TADOQuery insert;
    insert.SetConnection(db_.get());
    insert.SQL().SetText("insert into Amounts values(4, :m, :sm, :d, :w)");
    insert.Parameters().ParamByName("m").SetValue(Currency{-9223372036854775LL});
    insert.Parameters().ParamByName("sm").SetValue(Currency{2147483647});
    insert.Parameters().ParamByName("d").SetValue(TBcd::FromString("-12345678.91"));
    insert.Parameters().ParamByName("w").SetValue(TBcd::FromString("-12345.1234567891"));
    EXPECT_EQ(insert.ExecSQL(), 1);
    q.Close();
    q.SQL().SetText("select * from Amounts where ID = 4");
    q.Open();
    EXPECT_EQ(rowsOf(q), (Rows{{"4", "-922337203685.4775", "214748.3647", "-12345678.91", "-12345.1234567891"}}));
    q.Edit();
    q.FieldByName("M")->SetAsCurrency(Currency{9223372036854774LL});
    q.FieldByName("W")->SetAsString("98765.4321098765");
    q.Post();
    q.Close();
    q.Open();
    EXPECT_EQ(rowsOf(q), (Rows{{"4", "922337203685.4774", "214748.3647", "-12345678.91", "98765.4321098765"}}));
}

TEST(AdoValues, ExactValuesCrossTheEnginesBoundaryAsDecimals)
{
    using sqlserver::TValue;
    using sqlserver::TValueKind;
    const std::string nines38(38, '9');
    struct Out {
        Variant value;
        TFieldType type;
        TValueKind kind;
        std::string text;
    };
    const Out outs[] = {
        {Variant(Currency{INT64_MAX}), ftCurrency, TValueKind::Decimal, "922337203685477.5807"},
        {Variant(Currency{INT64_MIN}), ftUnknown, TValueKind::Decimal, "-922337203685477.5808"},
        {Variant(TBcd::FromString("-" + nines38)), ftBCD, TValueKind::Decimal, "-" + nines38},
        {Variant(TBcd::FromString("0.1230")), ftFMTBcd, TValueKind::Decimal, "0.1230"},
        // The protocol carries every parameter as text: a money or decimal one goes as its number.
        {Variant("12.5"), ftCurrency, TValueKind::Decimal, "12.5000"},
        {Variant("-0.000000000000000000000000000000000001"), ftBCD, TValueKind::Decimal,
         "-0.000000000000000000000000000000000001"},
        {Variant("abc"), ftCurrency, TValueKind::Text, "abc"},
        {Variant("12.5"), ftString, TValueKind::Text, "12.5"},
    };
    for (const Out& o : outs) {
        SCOPED_TRACE(o.text);
        const TValue v = ado::ToEngineValue(o.value, o.type);
        EXPECT_EQ(v.Kind(), o.kind);
        EXPECT_EQ(v.ToText(), o.text);
    }

    auto decimal = [](const std::string& text) {
        TDecimal d;
        EXPECT_TRUE(TDecimal::TryParse(text, d)) << text;
        return TValue::Decimal(d);
    };
    struct In {
        TValue value;
        TFieldType type;
        std::string text;  // what the variant says, or the error
    };
    const std::string overflow = "Arithmetic overflow error converting expression to data type money.";
    const In ins[] = {
        {decimal("-922337203685477.5808"), ftCurrency, "-922337203685477.5808"},
        {decimal("922337203685477.5808"), ftCurrency, overflow},
        {decimal("1.23455"), ftCurrency, "1.2346"},
        {decimal(nines38), ftBCD, nines38},
        {decimal("-0.00000000000000000000000000000000000001"), ftFMTBcd, "-0.00000000000000000000000000000000000001"},
        {TValue::Float(922337203685.4775), ftCurrency, "922337203685.4775"},
        {TValue::Float(1.00005), ftCurrency, "1.0001"},
        {TValue::Float(1e20), ftCurrency, overflow},
        {TValue::Integer(922337203685477), ftCurrency, "922337203685477"},
        {TValue::Integer(922337203685478), ftCurrency, overflow},
    };
    for (const In& i : ins) {
        SCOPED_TRACE(i.value.ToText());
        EXPECT_EQ(errorOf([&] {
                      const Variant v = ado::FromEngineValue(i.value, i.type);
                      EXPECT_EQ(v.GetKind(), i.type == ftCurrency ? Variant::Kind::Currency : Variant::Kind::Bcd);
                      throw Exception(v.ToString());
                  }),
                  i.text);
    }
}

TEST_F(AdoTest, DateTimesKeepTheirMillisecondsWrittenAndCompared)
{
    db_->Execute(
        "create table Stamp(ID int primary key, At datetime, Note varchar(10));"
        "insert into Stamp values(1, '2024-01-02 07:08:09.500', 'a');"
        "insert into Stamp values(2, '2024-01-02 00:00:00', 'b')");
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText("select * from Stamp order by ID");
    q.Open();
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", q.FieldByName("At")->AsDateTime()), "07:08:09.500");
    q.Edit();
    q.FieldByName("At")->SetAsDateTime(EncodeDate(2024, 1, 2).Val + EncodeTime(7, 8, 9, 250).Val);
    q.Post();
    EXPECT_EQ(Select(*db_, "select convert(varchar(23), At, 121) from Stamp order by ID"),
              (Rows{{"2024-01-02 07:08:09.250"}, {"2024-01-02 00:00:00.000"}}));

    // A date-time that someone else moved by milliseconds since it was read has changed.
    TADOQuery client;
    client.SetConnection(db_.get());
    client.SetLockType(ltBatchOptimistic);
    client.SQL().SetText("select * from Stamp where ID = 1");
    client.Open();
    client.Edit();
    client.FieldByName("At")->SetAsDateTime(EncodeDate(2024, 1, 2).Val + EncodeTime(7, 8, 9, 750).Val);
    client.Post();
    Connect("Shop")->Execute("update Stamp set At = '2024-01-02 07:08:09' where ID = 1");
    EXPECT_EQ(errorOf([&] { client.UpdateBatch(); }), SRowNotLocated);
    EXPECT_EQ(Select(*db_, "select convert(varchar(23), At, 121) from Stamp where ID = 1"), (Rows{{"2024-01-02 07:08:09.000"}}));
}

// The server's stored date form, with its milliseconds and without, reads back as date-times of
// datetime and smalldatetime columns, to the millisecond its ticks show.
TEST_F(AdoTest, DateTimesReadBackFromTheStoredForm)
{
    db_->Execute(
        "create table Moment(ID int primary key, At datetime, Small smalldatetime);"
        "insert into Moment values(1, '2026-03-04 13:05:09', '2026-03-04 13:05:00');"
        "insert into Moment values(2, '2026-03-04 13:05:09.997', '2079-06-06 23:59:00');"
        "insert into Moment values(3, '1753-01-01 00:00:00.003', '1900-01-01 00:00:00')");
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText("select At, Small from Moment order by ID");
    q.Open();
    EXPECT_EQ(q.FieldByName("At")->DataType(), ftDateTime);
    EXPECT_EQ(q.FieldByName("Small")->DataType(), ftDateTime);
    Rows read;
    for (; !q.Eof(); q.Next())
        read.push_back({FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", q.FieldByName("At")->AsDateTime()),
                        FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", q.FieldByName("Small")->AsDateTime())});
    EXPECT_EQ(read, (Rows{{"2026-03-04 13:05:09.000", "2026-03-04 13:05:00.000"},
                          {"2026-03-04 13:05:09.997", "2079-06-06 23:59:00.000"},
                          {"1753-01-01 00:00:00.003", "1900-01-01 00:00:00.000"}}));
}

TEST_F(AdoTest, PostAndDeleteWriteAtOnceAcrossDatabases)
{
    // The server's catalogue code: rows of another database read through a three-part name,
    // kept after the database is gone, and appended through a dataset to a third database.
    master_->Execute("create database Old");
    master_->Execute("create database Cat");
    master_->Execute(
        "create table Old.dbo.AccSet(AccSetID int IDENTITY(1, 1) PRIMARY KEY, AccSetName varchar(50), "
        "CorpName varchar(128));"
        "insert into Old.dbo.AccSet(AccSetName, CorpName) values('Sample', 'demo');"
        "insert into Old.dbo.AccSet(AccSetName, CorpName) values('A', '甲公司');"
        "insert into Old.dbo.AccSet(AccSetName, CorpName) values('B', NULL);"
        "create table Cat.dbo.AccSet(AccSetID int IDENTITY(1, 1) PRIMARY KEY, AccSetName varchar(50) NOT NULL, "
        "CorpName varchar(128));"
        "insert into Cat.dbo.AccSet(AccSetName) values('Sample')");

    TADOQuery old;
    old.SetConnection(master_.get());
    old.SQL().SetText(" select *  From Old.dbo.ACCSET  Where AccSetName  <> 'Sample' ");
    old.Open();
    EXPECT_EQ(old.Recordset()->Column(1).BaseCatalog, "Old");
    old.SetConnection(nullptr);
    master_->Execute("drop database Old");
    EXPECT_EQ(rowsOf(old), (Rows{{"2", "A", "甲公司"}, {"3", "B", "NULL"}}));

    TADOQuery fresh;
    fresh.SetConnection(master_.get());
    fresh.SQL().SetText(" select * from Cat.dbo.AccSet");
    fresh.Open();
    for (old.First(); !old.Eof(); old.Next()) {
        fresh.Append();
        for (int i = 1; i < fresh.FieldCount(); ++i) {
            TField* from = old.FindField(fresh.Fields()[i]->FieldName());
            if (from && !from->IsNull()) fresh.Fields()[i]->SetValue(from->Value());
        }
        fresh.Post();
        EXPECT_EQ(fresh.Recordset()->PendingCount(), 0) << "written at once";
    }
    EXPECT_EQ(rowsOf(fresh), (Rows{{"1", "Sample", "NULL"}, {"2", "A", "甲公司"}, {"3", "B", "NULL"}}));

    fresh.Locate("AccSetName", "Sample", 0);
    fresh.Delete();
    fresh.Locate("AccSetName", "B", 0);
    fresh.Edit();
    fresh.FieldByName("CorpName")->SetAsString("乙");
    fresh.Post();
    EXPECT_EQ(Select(*master_, "select * from Cat.dbo.AccSet order by AccSetID"),
              (Rows{{"2", "A", "甲公司"}, {"3", "B", "乙"}}));

    // A refused write leaves the dataset in its edit state and the row as it was.
    master_->Execute("update Cat.dbo.AccSet set CorpName = 'changed' where AccSetName = 'A'");
    fresh.Locate("AccSetName", "A", 0);
    fresh.Edit();
    fresh.FieldByName("CorpName")->SetAsString("mine");
    EXPECT_EQ(errorOf([&] { fresh.Post(); }), SRowNotLocated);
    EXPECT_EQ(fresh.State(), dsEdit);
    fresh.Cancel();
    EXPECT_EQ(fresh.FieldByName("CorpName")->AsString(), "甲公司");
    EXPECT_EQ(fresh.Recordset()->PendingCount(), 0);
    fresh.Append();
    EXPECT_EQ(errorOf([&] { fresh.Post(); }).rfind("Cannot insert the value NULL into column 'AccSetName', table 'Cat.dbo.AccSet'", 0), 0u)
        << "AccSetName is required";
    EXPECT_EQ(fresh.State(), dsInsert);
    fresh.Cancel();
    EXPECT_EQ(fresh.RecordCount(), 2);
}

TEST_F(AdoTest, ProviderBracketsPutWritesIntoOneConnectionTransaction)
{
    TADOQuery q;
    q.SetConnection(db_.get());
    q.SQL().SetText("select * from Stock order by ID");
    q.Open();
    auto setQty = [&](const char* code, int qty) {
        ASSERT_TRUE(q.Locate("Code", code, 0));
        q.Edit();
        q.FieldByName("Qty")->SetAsInteger(qty);
        q.Post();
    };
    // Rolled back: the writes between the brackets are undone in the database.
    q.PSStartTransaction();
    EXPECT_TRUE(db_->InTransaction());
    setQty("A", 50);
    setQty("B", 60);
    q.PSEndTransaction(false);
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(Select(*db_, "select Qty from Stock order by ID"), (Rows{{"5"}, {"0"}, {"12"}}));
    // Committed.
    q.Close();
    q.Open();
    q.PSStartTransaction();
    setQty("C", 13);
    q.PSEndTransaction(true);
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(Select(*db_, "select Qty from Stock order by ID"), (Rows{{"5"}, {"0"}, {"13"}}));
    // Inside a transaction the caller opened, the brackets leave it to its opener.
    db_->BeginTrans();
    q.PSStartTransaction();
    setQty("A", 7);
    q.PSEndTransaction(false);
    EXPECT_TRUE(db_->InTransaction());
    db_->RollbackTrans();
    EXPECT_EQ(Select(*db_, "select Qty from Stock where Code = 'A'"), (Rows{{"5"}}));
    // Without a connection nothing happens.
    TADOQuery loose;
    loose.PSStartTransaction();
    loose.PSEndTransaction(true);
}

TEST_F(AdoTest, EightConnectionsWriteAndReadOneDatabaseAtOnce)
{
    db_->Execute("create table Journal(Thread int, Step int, Amount money)");
    constexpr int kThreads = 8;
    constexpr int kSteps = 40;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                auto c = Connect("Shop");
                TADOQuery insert, read;
                insert.SetConnection(c.get());
                read.SetConnection(c.get());
                insert.SQL().SetText("insert into Journal values(:t, :s, :a)");
                read.SQL().SetText("select count(*) as N, sum(Step) from Journal where Thread = :t");
                read.Parameters().ParamByName("t").SetValue(t);
                insert.Parameters().ParamByName("t").SetValue(t);
                for (int s = 1; s <= kSteps; ++s) {
                    c->BeginTrans();
                    insert.Parameters().ParamByName("s").SetValue(s);
                    insert.Parameters().ParamByName("a").SetValue(Currency{s * 100});
                    insert.ExecSQL();
                    read.Close();
                    read.Open();
                    if (read.FieldByName("N")->AsInteger() != s) throw Exception("lost a row of its own");
                    c->CommitTrans();
                }
            } catch (const std::exception& e) {
                failures[static_cast<size_t>(t)] = e.what();
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(Select(*db_, "select count(*), sum(Step) from Journal"),
              (Rows{{std::to_string(kThreads * kSteps), std::to_string(kThreads * kSteps * (kSteps + 1) / 2)}}));
}
