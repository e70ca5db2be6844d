// "ExecSQL", "ExecProc", "StoredProcOpen" and "BatchExec" over real TCP.
#include "ServiceFixture.h"

#include "platform/db/ADODB.h"
#include "platform/db/DB.h"
#include "platform/xml/Base64.h"

using namespace servicetest;

namespace {

std::vector<std::string> attributesOf(const std::string& xml, const char* attribute)
{
    vcl::TXMLDocument doc;
    doc.LoadFromXML(xml);
    std::vector<std::string> values;
    vcl::TXMLNodeList list = doc.DocumentElement().ChildNodes();
    for (int i = 0; i < list.Count(); ++i) values.push_back(list[i].AttributeText(attribute));
    return values;
}

const std::string kCommitWithoutBegin = "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.";
const std::string kRollbackWithoutBegin = "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.";
// Of a procedure called inside a transaction that a ROLLBACK of its own ended.
const std::string kCountAfterInnerRollback =
    "Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. "
    "Previous count = 1, current count = 0.";

// A call of "ExecSQL" (a statement), "ExecProc" or "StoredProcOpen" (a procedure), and the fault
// it answers ("" for none).
struct MethodCall {
    const char* method;
    const char* target;
    std::string fault;
};

}  // namespace

class StatementMethods : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        Exec("create table Stock (ID int primary key, Qty int)");
        Exec("insert into Stock values (1, 10)");
        Exec("insert into Stock values (2, 20)");
    }

    std::string execSql(int32_t token, std::initializer_list<std::string> statements)
    {
        Request r(token);
        for (const std::string& sql : statements) r.Item({{"enablebcd", "false"}, {"sql", sql}});
        return Call("ExecSQL", r.Text());
    }

    // "ExecSQL" with one statement, or "ExecProc" / "StoredProcOpen" of a procedure without
    // parameters: the reply.
    std::string run(const std::string& method, int32_t token, const std::string& target)
    {
        if (method == "ExecSQL") return execSql(token, {target});
        Request r(token);
        r.Root().SetAttribute("storedproc", target);
        r.Root().SetAttribute("enablebcd", "false");
        return Call(method, r.Text());
    }

    // The fault of a "CommitTrans" or "RollbackTrans", "" for success.
    std::string end(const std::string& method, int32_t token)
    {
        return FaultOf(SplitPrefixed(Call(method, TokenOnly(token))).xml);
    }
};

TEST_F(StatementMethods, ExecSqlAnswersEachItemsCount)
{
    const std::string reply = execSql(0, {"update Stock set Qty = Qty + 1", "delete from Stock where ID = 5"});
    EXPECT_EQ(attributesOf(reply, "affected"), (std::vector<std::string>{"2", "0"}));

    // Types by position, values by name: the markers here are in the other order.
    Request r;
    vcl::TXMLNode item = r.Item({{"enablebcd", "false"}, {"sql", "update Stock set Qty = :qty where ID = :id"}});
    Request::Param(item, "id", 3, 1, 0, "1");
    Request::Param(item, "qty", 3, 1, 0, "99");
    EXPECT_EQ(attributesOf(Call("ExecSQL", r.Text()), "affected"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(Scalar("select Qty from Stock where ID = 1"), "99");
}

TEST_F(StatementMethods, ExecSqlFailureRollsBackOnlyItsOwnTransaction)
{
    const std::string fault = FaultOf(execSql(0, {"update Stock set Qty = 0 where ID = 1", "insert into Nowhere values (1)"}));
    EXPECT_FALSE(fault.empty());
    EXPECT_EQ(Scalar("select Qty from Stock where ID = 1"), "10");

    // Inside a client transaction the first item stays done in that transaction.
    const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));
    EXPECT_FALSE(FaultOf(execSql(token, {"update Stock set Qty = 0 where ID = 1", "insert into Nowhere values (1)"})).empty());
    EXPECT_EQ(Scalar("select Qty from Stock where ID = 1", token), "0");
    EXPECT_EQ(Call("CommitTrans", TokenOnly(token)).substr(4), "<result/>");
    EXPECT_EQ(Scalar("select Qty from Stock where ID = 1"), "0");
    EXPECT_TRUE(TransferFiles().empty());
}

// Text parameters meet a column in the column's type, as a varchar does in SQL Server: 'True' is
// a bit, a date in any form SQL Server reads is stored as a date, and a currency sign is no
// decimal (8114, nothing stored).
TEST_F(StatementMethods, TextParametersMeetColumnsInTheirTypes)
{
    Exec("create table Kinds (ID int primary key, B bit, D decimal(10, 2), T datetime)");
    Exec("insert into Kinds values (1, 0, 100.00, '2026-03-04')");
    Request r;
    vcl::TXMLNode item = r.Item({{"enablebcd", "false"}, {"sql", "insert into Kinds (ID, B, T) values (2, :b, :t)"}});
    Request::Param(item, "b", 1, 1, 10, "True");
    Request::Param(item, "t", 1, 1, 30, "Mar 5 2026");
    ASSERT_EQ(FaultOf(Call("ExecSQL", r.Text())), "");
    Request bad;
    vcl::TXMLNode badItem = bad.Item({{"enablebcd", "false"}, {"sql", "update Kinds set D = :d where ID = 1"}});
    Request::Param(badItem, "d", 1, 1, 10, "$5");
    EXPECT_EQ(FaultOf(Call("ExecSQL", bad.Text())), "Error converting data type varchar to numeric.");
    EXPECT_EQ(Scalar("select D from Kinds where ID = 1"), "100");
    EXPECT_EQ(Scalar("select count(*) from Kinds where B = 'true'"), "1");
    EXPECT_EQ(Scalar("select ID from Kinds order by T desc"), "2");
}

TEST_F(StatementMethods, ExecProcAnswersEveryParameterInRequestOrder)
{
    Exec("create procedure Restock @ID int, @Add int, @Total int output as "
         "update Stock set Qty = Qty + @Add where ID = @ID; "
         "select @Total = Qty from Stock where ID = @ID; return 5");
    Request r;
    r.Root().SetAttribute("storedproc", "Restock");
    r.Root().SetAttribute("enablebcd", "false");
    Request::Param(r.Root(), "@RETURN_VALUE", 3, 4, 0, "");
    Request::Param(r.Root(), "@ID", 3, 1, 0, "2");
    Request::Param(r.Root(), "@Add", 257 /* stored as 1: a string */, 1, 10, "5");
    Request::Param(r.Root(), "@Total", 3, 2, 0, "0");
    const std::string reply = Call("ExecProc", r.Text());
    ASSERT_EQ(FaultOf(reply), "") << reply;
    EXPECT_EQ(attributesOf(reply, "name"), (std::vector<std::string>{"@RETURN_VALUE", "@ID", "@Add", "@Total"}));
    EXPECT_EQ(attributesOf(reply, "value"), (std::vector<std::string>{"5", "2", "5", "25"}));

    Request bad;
    bad.Root().SetAttribute("storedproc", "Restock");
    bad.Root().SetAttribute("enablebcd", "false");
    Request::Param(bad.Root(), "@ID", 3, 1, 0, "2");
    bad.Root().ChildNodes()[0].SetAttribute("size", "abc");
    EXPECT_EQ(FaultOf(Call("ExecProc", bad.Text())), "'abc' is not a valid integer value");
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 1);  // the parse failed before a connection was taken

    Request missing;
    missing.Root().SetAttribute("storedproc", "NoSuchProc");
    missing.Root().SetAttribute("enablebcd", "false");
    EXPECT_FALSE(FaultOf(Call("ExecProc", missing.Text())).empty());
}

TEST_F(StatementMethods, StoredProcOpenAnswersTheRowsAsBase64)
{
    Exec("create procedure ListStock @Min int as select ID, Qty from Stock where Qty >= @Min order by ID");
    Request r;
    r.Root().SetAttribute("storedproc", "ListStock");
    r.Root().SetAttribute("enablebcd", "false");
    Request::Param(r.Root(), "@Min", 3, 1, 0, "15");
    const std::string reply = Call("StoredProcOpen", r.Text());
    ASSERT_EQ(FaultOf(reply), "") << reply;
    vcl::TXMLDocument doc;
    doc.LoadFromXML(reply);
    const std::string file = (root_ / "proc.bin").string();
    vcl::WriteFileBytes(file, vcl::DecodeString(doc.DocumentElement().ChildNodes().First().NodeValue()));
    vcl::TADODataSet rows;
    rows.LoadFromFile(file);
    ASSERT_EQ(rows.RecordCount(), 1);
    EXPECT_EQ(rows.FieldByName("Qty")->AsInteger(), 20);
    EXPECT_TRUE(TransferFiles().empty());

    Request missing;
    missing.Root().SetAttribute("storedproc", "");
    missing.Root().SetAttribute("enablebcd", "false");
    EXPECT_FALSE(FaultOf(Call("StoredProcOpen", missing.Text())).empty());
    EXPECT_TRUE(TransferFiles().empty());
}

TEST_F(StatementMethods, BatchExecAnswersEachItemInItsPlace)
{
    vcl::TADODataSet d;
    {
        Request r;
        r.Item({{"sql", "select * from Stock order by ID"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
        const Prefixed p = SplitPrefixed(Call("DataQuery", r.Text()));
        const std::string file = (root_ / "stock.bin").string();
        vcl::WriteFileBytes(file, p.payload);
        d.LoadFromFile(file);
    }
    d.First();
    d.Edit();
    d.FieldByName("Qty")->SetAsInteger(11);
    d.Post();
    const std::string deltaFile = (root_ / "delta.bin").string();
    d.SaveToFile(deltaFile, vcl::pfADTG);
    const std::string delta = vcl::EncodeString(vcl::ReadFileBytes(deltaFile));

    Request r;
    r.Item({{"batchtype", "3"}, {"enablebcd", "false"}, {"sql", "insert into Stock values (3, 30)"}});
    r.Item({{"batchtype", "2"}, {"enablebcd", "false"}, {"sqladapter", "false"}}).AddCDATA(delta);
    r.Item({{"batchtype", "2"},
            {"enablebcd", "false"},
            {"sqladapter", "true"},
            {"insertcommand", ""},
            {"updatecommand", "update Stock set Qty=:Qty + 100 where ID=:old_ID"},
            {"deletecommand", ""}})
        .AddCDATA(delta);
    r.Item({{"batchtype", "4"}, {"sql", "delete from Stock"}});  // another kind: runs nothing
    r.Item({{"batchtype", "1"},
            {"sql", "select Qty from Stock order by ID; select count(*) as N from Stock"},
            {"enablebcd", "false"},
            {"writeunknown", "false"}});
    const std::string reply = Call("BatchExec", r.Text());
    const Prefixed p = SplitPrefixed(reply);
    ASSERT_EQ(FaultOf(p.xml), "") << p.xml;

    vcl::TXMLDocument doc;
    doc.LoadFromXML(p.xml);
    vcl::TXMLNodeList answers = doc.DocumentElement().ChildNodes();
    ASSERT_EQ(answers.Count(), 4);
    EXPECT_EQ(answers[0].AttributeText("affected"), "1");
    EXPECT_EQ(answers[1].ChildNodes().Count(), 1);  // the rowset after the batch update
    EXPECT_EQ(answers[2].ChildNodes().Count(), 0);  // applied through the templates
    EXPECT_EQ(answers[3].NodeName(), "table");
    ASSERT_EQ(answers[3].ChildNodes().Count(), 1);
    const size_t first = static_cast<size_t>(vcl::StrToInt(answers[3].AttributeText("size")));
    const size_t second = static_cast<size_t>(vcl::StrToInt(answers[3].ChildNodes()[0].AttributeText("size")));
    EXPECT_EQ(p.payload.size(), first + second);

    // The open item saw the items before it, inside the batch's transaction.
    const std::string file = (root_ / "open.bin").string();
    vcl::WriteFileBytes(file, p.payload.substr(0, first));
    vcl::TADODataSet opened;
    opened.LoadFromFile(file);
    std::vector<int> qty;
    for (opened.First(); !opened.Eof(); opened.Next()) qty.push_back(opened.FieldByName("Qty")->AsInteger());
    EXPECT_EQ(qty, (std::vector<int>{111, 20, 30}));
    EXPECT_TRUE(TransferFiles().empty());
}

TEST_F(StatementMethods, BatchExecFailureRollsBackEveryItemBeforeIt)
{
    Request r;
    r.Item({{"batchtype", "3"}, {"enablebcd", "false"}, {"sql", "update Stock set Qty = 0"}});
    vcl::TXMLNode bad = r.Item({{"batchtype", "1"}, {"sql", "select * from Stock"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    Request::Param(bad, "nosuch", 1, 1, 0, "x");
    const Prefixed p = SplitPrefixed(Call("BatchExec", r.Text()));
    EXPECT_FALSE(FaultOf(p.xml).empty());
    EXPECT_TRUE(p.payload.empty());
    EXPECT_EQ(Scalar("select sum(Qty) from Stock"), "30");
    EXPECT_TRUE(TransferFiles().empty());

    // A parse error in the last item: nothing runs at all.
    Request parse;
    parse.Item({{"batchtype", "3"}, {"enablebcd", "false"}, {"sql", "update Stock set Qty = 0"}});
    parse.Item({{"batchtype", "1"}, {"enablebcd", "false"}});  // no "sql"
    EXPECT_FALSE(FaultOf(SplitPrefixed(Call("BatchExec", parse.Text())).xml).empty());
    EXPECT_EQ(Scalar("select sum(Qty) from Stock"), "30");
}

TEST_F(StatementMethods, AFailedBatchUnderATokenLeavesTheTransactionToTheClient)
{
    const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));
    Request batch(token);
    batch.Item({{"batchtype", "3"}, {"sql", "update Stock set Qty = 0 where ID = 1"}});
    batch.Item({{"batchtype", "3"}, {"sql", "update NoSuchTable set Qty = 0"}});
    EXPECT_NE(FaultOf(SplitPrefixed(Call("BatchExec", batch.Text())).xml), "");
    EXPECT_EQ(Scalar("select Qty from Stock where ID = 1", token), "0");
    EXPECT_EQ(Call("CommitTrans", TokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(Scalar("select Qty from Stock where ID = 1"), "0");
}

TEST_F(StatementMethods, ABatchReplyTooLargeForTheTransportIsAFaultAndRollsBack)
{
    FillBig(500);
    host_->Adapter().SetMaxReplySize(64 * 1024);

    Request batch;
    batch.Item({{"batchtype", "3"}, {"sql", "update Stock set Qty = 0"}});
    batch.Item({{"batchtype", "1"}, {"sql", "select * from Big"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    const Prefixed reply = SplitPrefixed(Call("BatchExec", batch.Text()));
    EXPECT_EQ(FaultOf(reply.xml), TextReplyTooLarge);
    EXPECT_TRUE(reply.payload.empty());
    EXPECT_EQ(Scalar("select sum(Qty) from Stock"), "30");
    EXPECT_TRUE(TransferFiles().empty());
}

// Statements that zero every quantity, then a reply past a lowered reply bound: a fault, and
// nothing committed, so that the client told of it never finds its call applied (nor applies
// it twice by sending it again). With the bound back, the same call is applied and answered.
TEST_F(StatementMethods, AReplyPastTheBoundIsAFaultWithNothingCommitted)
{
    FillBig(40);  // some 9 KB of rows
    Exec("create procedure ZeroAndList as update Stock set Qty = 0; select * from Big");
    Exec("create procedure ZeroAndTell @Told varchar(max) output as "
         "update Stock set Qty = 0; set @Told = '" + std::string(9000, 't') + "'");
    auto procedure = [](const char* name, bool told) {
        Request r;
        r.Root().SetAttribute("storedproc", name);
        r.Root().SetAttribute("enablebcd", "false");
        if (told) Request::Param(r.Root(), "@Told", 1 /* a string */, 2 /* output */, 20000, "");
        return r.Text();
    };
    Request counted;  // many counts: some 9 KB of them
    counted.Item({{"enablebcd", "false"}, {"sql", "update Stock set Qty = 0"}});
    for (int i = 0; i < 300; ++i) counted.Item({{"enablebcd", "false"}, {"sql", "update Stock set Qty = 0 where ID = 3"}});
    const struct {
        const char* method;
        std::string request;
    } cases[] = {
        {"StoredProcOpen", procedure("ZeroAndList", false)},
        {"ExecProc", procedure("ZeroAndTell", true)},
        {"ExecSQL", counted.Text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        host_->Adapter().SetMaxReplySize(4096);
        EXPECT_EQ(FaultOf(Call(c.method, c.request)), TextReplyTooLarge);
        host_->Adapter().SetMaxReplySize(TRequestAdapter::DefaultMaxReplySize);
        EXPECT_EQ(Scalar("select sum(Qty) from Stock"), "30");
        EXPECT_TRUE(TransferFiles().empty());

        EXPECT_EQ(FaultOf(Call(c.method, c.request)), "");
        EXPECT_EQ(Scalar("select sum(Qty) from Stock"), "0");
        Exec("update Stock set Qty = ID * 10");
    }
}

TEST_F(StatementMethods, ExecProcOutputsReadBackAsTheSameValues)
{
    Exec("create procedure Outs @F float output, @D datetime output, @M money output as "
         "set @F = 0.1e0 + 0.2e0; set @D = '2024-01-02 07:08:09.500'; set @M = 12.3456");
    Request r;
    r.Root().SetAttribute("storedproc", "Outs");
    r.Root().SetAttribute("enablebcd", "false");
    Request::Param(r.Root(), "@F", 6, 2, 0, "");
    Request::Param(r.Root(), "@D", 11, 2, 0, "");
    Request::Param(r.Root(), "@M", 7, 2, 0, "");
    const std::string reply = Call("ExecProc", r.Text());
    ASSERT_EQ(FaultOf(reply), "") << reply;
    const std::vector<std::string> values = attributesOf(reply, "value");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(vcl::StrToFloat(values[0]), 0.1 + 0.2) << values[0];
    EXPECT_EQ(values[1], "2024-01-02 07:08:09.500");
    EXPECT_EQ(values[2], "12.3456");
}

TEST_F(StatementMethods, CountsAndItemsAtTheEdges)
{
    // A statement without a count: ExecSQL answers its 32 bits unsigned, BatchExec signed.
    EXPECT_EQ(attributesOf(execSql(0, {"create table Extra (ID int)"}), "affected"),
              (std::vector<std::string>{"4294967295"}));
    Request batch;
    batch.Item({{"batchtype", "3"}, {"enablebcd", "false"}, {"sql", "create table Extra2 (ID int)"}});
    EXPECT_EQ(attributesOf(SplitPrefixed(Call("BatchExec", batch.Text())).xml, "affected"),
              (std::vector<std::string>{"-1"}));

    // An empty batch: an empty result, nothing after it.
    EXPECT_EQ(Call("BatchExec", Request().Text()), std::string("\x09\x00\x00\x00<result/>", 13));

    // A batch item that asks for the writable form gets ADO's XML form.
    Request writable;
    writable.Item({{"batchtype", "1"}, {"sql", "select * from Stock"}, {"enablebcd", "false"}, {"writeunknown", "true"}});
    const Prefixed p = SplitPrefixed(Call("BatchExec", writable.Text()));
    ASSERT_EQ(FaultOf(p.xml), "") << p.xml;
    EXPECT_EQ(p.payload.rfind("<xml", 0), 0u) << p.payload.substr(0, 40);

    // More parameters than the statement has markers: the first beyond them fails the request,
    // and the items before it are undone.
    Request more;
    more.Item({{"enablebcd", "false"}, {"sql", "update Stock set Qty = 0"}});
    vcl::TXMLNode item = more.Item({{"enablebcd", "false"}, {"sql", "update Stock set Qty = :qty where ID = 1"}});
    Request::Param(item, "qty", 3, 1, 0, "5");
    Request::Param(item, "qty", 3, 1, 0, "6");
    EXPECT_NE(FaultOf(Call("ExecSQL", more.Text())), "");
    EXPECT_EQ(Scalar("select sum(Qty) from Stock"), "30");
}

// Procedures as users write them: bodies in blocks, and transactions of their own inside the one
// the method runs them in.
TEST_F(StatementMethods, BlocksAndBalancedInnerTransactionsRunInEveryMethod)
{
    Exec("create procedure Two as begin update Stock set Qty = Qty + 1 where ID = 1; select 1 as A; select 2 as B end");
    Exec("create procedure Bump as\n"
         "begin\n"
         "  if exists (select 1 from Stock where ID = 1)\n"
         "  begin\n"
         "    begin tran\n"
         "    update Stock set Qty = Qty + 1 where ID = 1\n"
         "    commit tran\n"
         "  end\n"
         "  select Qty, @@trancount as Depth from Stock where ID = 1\n"
         "end");
    const MethodCall cases[] = {
        {"ExecSQL", "begin tran update Stock set Qty = Qty + 1 where ID = 1 commit", ""},
        {"ExecSQL", "begin update Stock set Qty = Qty + 1 where ID = 1; select 1 end", ""},
        {"ExecProc", "Two", ""},
        {"StoredProcOpen", "Two", ""},
        {"ExecProc", "Bump", ""},
        {"StoredProcOpen", "Bump", ""},
    };
    int qty = 10;
    for (const MethodCall& c : cases) {
        for (const bool underToken : {false, true}) {
            const int32_t token = underToken ? TokenOf(Call("BeginTrans", Request().Text())) : 0;
            EXPECT_EQ(FaultOf(run(c.method, token, c.target)), c.fault) << c.method << " " << c.target;
            if (underToken) {
                EXPECT_EQ(end("CommitTrans", token), "") << c.method << " " << c.target;
            }
            EXPECT_EQ(Scalar("select Qty from Stock where ID = 1"), std::to_string(++qty))
                << c.method << " " << c.target;
        }
    }

    // StoredProcOpen answers the first result set, read inside the method's transaction.
    vcl::TXMLDocument doc;
    doc.LoadFromXML(run("StoredProcOpen", 0, "Bump"));
    const std::string file = (root_ / "bump.bin").string();
    vcl::WriteFileBytes(file, vcl::DecodeString(doc.DocumentElement().ChildNodes().First().NodeValue()));
    vcl::TADODataSet rows;
    rows.LoadFromFile(file);
    EXPECT_EQ(rows.FieldByName("Qty")->AsInteger(), qty + 1);
    EXPECT_EQ(rows.FieldByName("Depth")->AsInteger(), 1);
}

// An inner ROLLBACK ends the method's own transaction with all its work: the method's commit, or
// the procedure's return, then fails with the engine's message, and the connection goes back to
// the pool with nothing open.
TEST_F(StatementMethods, AnInnerRollbackUndoesTheMethodsWholeTransaction)
{
    Exec("create procedure Undo as begin update Stock set Qty = 0 where ID = 2; begin tran; "
         "update Stock set Qty = 0 where ID = 1; rollback; select count(*) as N from Stock end");
    const MethodCall cases[] = {
        {"ExecSQL", "update Stock set Qty = 0 where ID = 2 begin tran update Stock set Qty = 0 where ID = 1 rollback",
         kCommitWithoutBegin},
        {"ExecSQL", "exec Undo", kCountAfterInnerRollback},
        {"ExecProc", "Undo", kCountAfterInnerRollback},
        {"StoredProcOpen", "Undo", kCountAfterInnerRollback},
    };
    for (const MethodCall& c : cases) {
        EXPECT_EQ(FaultOf(run(c.method, 0, c.target)), c.fault) << c.method << " " << c.target;
        EXPECT_EQ(host_->Pool().GetActiveConnections(), 1) << "the member was given back, not dropped";
        EXPECT_EQ(Scalar("select sum(Qty) from Stock"), "30") << c.method << " " << c.target;
        EXPECT_EQ(Scalar("select @@trancount"), "0");
        EXPECT_TRUE(TransferFiles().empty());
    }
}

// Inside a client's transaction an inner ROLLBACK ends that transaction: the client's work before
// it is undone, and its later "CommitTrans" and "RollbackTrans" find no transaction to end.
TEST_F(StatementMethods, AnInnerRollbackEndsTheClientsTransaction)
{
    Exec("create procedure Undo as begin tran; update Stock set Qty = 0 where ID = 1; rollback; select 1 as A");
    const MethodCall cases[] = {
        {"ExecSQL", "begin tran update Stock set Qty = 0 where ID = 1 rollback", ""},
        {"ExecProc", "Undo", kCountAfterInnerRollback},
        {"StoredProcOpen", "Undo", kCountAfterInnerRollback},
    };
    for (const MethodCall& c : cases) {
        const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));
        ASSERT_EQ(FaultOf(execSql(token, {"update Stock set Qty = 0 where ID = 2"})), "");
        EXPECT_EQ(FaultOf(run(c.method, token, c.target)), c.fault) << c.method;
        EXPECT_EQ(Scalar("select @@trancount", token), "0") << c.method;
        EXPECT_EQ(end("CommitTrans", token), kCommitWithoutBegin);
        EXPECT_EQ(end("RollbackTrans", token), kRollbackWithoutBegin);
        EXPECT_EQ(Scalar("select sum(Qty) from Stock"), "30") << c.method;
    }
}
