// TClientQuery and TSQLAdapter against the real data service over loopback.
#include "ClientFixture.h"

#include "dataclient/CallFrame.h"
#include "platform/core/DateUtils.h"
#include "platform/db/DBClient.h"
#include "platform/db/Provider.h"
#include "platform/xml/Base64.h"
#include "tests/support/FullMemoryFolder.h"

using namespace clienttest;

// Fixture for tests that check both ends of a query: the rows query_ holds on the client and the
// rows the server holds, which Stored reads through a query of its own. openGoods loads a filtered
// copy, changeRows alters that copy locally, and the test decides when and how UpdateBatch sends
// it.
class ClientQuery : public ClientTest {
protected:
    void SetUp() override
    {
        // The base part comes first: it creates Goods and gives connection_ the proxy and database
        // that query_ depends on once it opens.
        ClientTest::SetUp();
        query_.SetConnection(&connection_);
    }

    // The business package's query of goods with at least minQty in stock.
    void openGoods(int minQty)
    {
        // Setting the text builds the parameter list, so it has to come before ParamByName. With
        // minQty 5 the rows ink (5), pen (12) and pad (8) pass and cap (1) stays out; with 0 all
        // four come.
        query_.SQL().SetText("select ID, Name, Qty from Goods where Qty >= :minQty order by ID");
        vcl::TParameter& p = query_.Parameters().ParamByName("minQty");
        // Type and size are given explicitly because the first test expects exactly these in the
        // request, as datatype=3 and size=4.
        p.DataType = vcl::ftInteger;
        p.Size = 4;
        p.SetValue(minQty);
        query_.Open();
    }

    // Edits, inserts and deletes a row each, locally.
    void changeRows()
    {
        // Rows 2 and 3 must be in the opened copy, so openGoods needs a minQty of at most 8, the
        // quantity of pad. A failed ASSERT here leaves only this helper, and the calling test runs
        // on.
        ASSERT_TRUE(query_.Locate("ID", 2, 0));
        query_.Edit();
        query_.FieldByName("Qty")->SetAsInteger(20);
        query_.Post();
        // The new row takes 7, a key no stored row has, and a quantity of 9, which still passes a
        // filter of 5 when the query is opened again.
        query_.Append();
        query_.FieldByName("ID")->SetAsInteger(7);
        query_.FieldByName("Name")->SetAsString("box");
        query_.FieldByName("Qty")->SetAsInteger(9);
        query_.Post();
        ASSERT_TRUE(query_.Locate("ID", 3, 0));
        query_.Delete();
    }

    // As a member of the derived class it is destroyed before connection_ in the base, so the
    // connection outlives the query that points to it.
    TClientQuery query_;
};

TEST_F(ClientQuery, OpensEditsAndAppliesThroughTheServer)
{
    // Recording starts only when the handler is replaced, so the watch must be set before the open
    // whose request is examined.
    Watch("DataQuery");
    openGoods(5);
    EXPECT_EQ(Rows(query_), "1:ink:5 2:pen:12 3:pad:8");
    // The parameter went out whole and survived the load.
    const vcl::TParameter& p = query_.Parameters().ParamByName("minQty");
    EXPECT_EQ(p.DataType, vcl::ftInteger);
    EXPECT_EQ(p.Direction, vcl::pdInput);
    EXPECT_EQ(p.Size, 4);
    EXPECT_EQ(p.Value(), vcl::Variant(5));
    {
        vcl::TXMLDocument request;
        // Stored also sends DataQuery requests, so index 0 is taken as the one openGoods sent. If
        // nothing was recorded, at() throws and the test fails.
        request.LoadFromXML(Requests("DataQuery").at(0));
        const vcl::TXMLNode item = request.DocumentElement().ChildNodes()[0];
        EXPECT_EQ(AttributesOf(item).at(1), "enablebcd=true");
        // The whole list is compared, so an additional attribute or a different order fails too.
        EXPECT_EQ(AttributesOf(item.ChildNodes()[0]),
                  (std::vector<std::string>{"name=minQty", "datatype=3", "direction=1", "size=4", "value=5"}));
    }

    changeRows();
    EXPECT_EQ(query_.GetChangeCount(), 3);
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1") << "nothing is sent before UpdateBatch";
    // changeRows leaves the cursor where row 3 was deleted. Going back to ID 2, the second record,
    // gives UpdateBatch a known position to restore.
    query_.Locate("ID", 2, 0);
    query_.UpdateBatch(vcl::arCurrent);  // the argument changes nothing: every change goes
    EXPECT_EQ(query_.GetChangeCount(), 0);
    // The position has to be checked before Rows, which moves the cursor through to the end.
    EXPECT_EQ(query_.RecNo(), 2) << "back on the same record number of the server's copy";
    EXPECT_EQ(Rows(query_), "1:ink:5 2:pen:20 7:box:9");

    // Opening again runs the statement with minQty still 5, so cap is absent here although Stored,
    // which has no filter, shows it.
    query_.Close();
    query_.Open();
    EXPECT_EQ(Rows(query_), "1:ink:5 2:pen:20 7:box:9");
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:20 4:cap:1 7:box:9");
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(ClientQuery, AppliesThroughAnAdaptersTemplates)
{
    // The adapter is a local and goes before query_ does; the query drops its pointer when that
    // happens, as RefusesWhatItCannotSend checks.
    TSQLAdapter adapter;
    adapter.InsertCommand().SetText("insert into Goods (ID, Name, Qty)\nvalues (:ID, :Name, :Qty)");
    // The old_ names carry the values as they were read. For pen this becomes Qty = 20 where ID =
    // 2 and Qty = 12, so the update matches only while the server still holds the quantity the
    // client saw.
    adapter.UpdateCommand().SetText("update Goods set Name = :Name, Qty = :Qty where ID = :old_ID and Qty = :old_Qty");
    adapter.DeleteCommand().SetText("delete from Goods where ID = :old_ID");
    query_.SetAdapter(&adapter);
    Watch("DataUpdate");
    openGoods(5);
    changeRows();
    query_.UpdateBatch();
    EXPECT_EQ(query_.GetChangeCount(), 0);
    EXPECT_EQ(Rows(query_), "1:ink:5 2:pen:20 7:box:9") << "committed locally, not reloaded";
    vcl::TXMLDocument request;
    request.LoadFromXML(Requests("DataUpdate").at(0));
    const vcl::TXMLNode item = request.DocumentElement().ChildNodes()[0];
    // The template was set with a bare line feed. It is sent with CR LF between the lines and
    // another after the last one.
    EXPECT_EQ(item.AttributeText("insertcommand"), "insert into Goods (ID, Name, Qty)\r\nvalues (:ID, :Name, :Qty)\r\n");
    // The item's first child is a CDATA section, unlike the parameter element that a DataQuery
    // item carries there.
    EXPECT_EQ(item.ChildNodes()[0].NodeType(), vcl::TNodeType::ntCData);

    query_.Close();
    query_.Open();
    EXPECT_EQ(Rows(query_), "1:ink:5 2:pen:20 7:box:9");

    // A row changed meanwhile on the server: the template finds nothing, the changes stay.
    ASSERT_TRUE(query_.Locate("ID", 7, 0));
    query_.Edit();
    query_.FieldByName("Qty")->SetAsInteger(30);
    query_.Post();
    // The client read 9 and wants 30, while the server now holds 31. The template's condition Qty
    // = 9 therefore matches no row, and the update has to be reported as a conflict rather than
    // overwrite the 31.
    Exec("update Goods set Qty = 31 where ID = 7");
    // The message says that the row could not be located for updating and that some values may
    // have changed since it was last read.
    EXPECT_EQ(ErrorOf([&] { query_.UpdateBatch(); }), "无法为更新定位行。一些值可能已在最后一次读取后已更改。");
    EXPECT_EQ(query_.GetChangeCount(), 1);
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(ClientQuery, RefusesWhatItCannotSend)
{
    TSQLAdapter adapter;
    TClientQuery bare;
    EXPECT_EQ(ErrorOf([&] { bare.UpdateBatch(); }), "Missing Connection property value");
    // Stays false if the connection is checked before the event fires, so a handler does not run
    // for an open that cannot happen.
    bool beforeOpen = false;
    bare.BeforeOpen = vcl::TDataSetNotifyEvent([&](vcl::TDataSet*) { beforeOpen = true; });
    EXPECT_EQ(ErrorOf([&] { bare.Open(); }), "Missing Connection property value");
    EXPECT_FALSE(beforeOpen);
    EXPECT_EQ(ErrorOf([&] { bare.ExecSQL(); }), "Missing Connection property value");
    EXPECT_EQ(ErrorOf([&] { bare.AsyncExecSQL("select 1"); }), "Missing Connection property value");

    EXPECT_EQ(ErrorOf([&] { query_.UpdateBatch(); }), "Cannot perform this operation on a closed dataset");
    // A query keeps its changes for UpdateBatch, so another lock type is refused and the old one
    // stays in force.
    EXPECT_EQ(ErrorOf([&] { query_.SetLockType(vcl::ltOptimistic); }), "Invalid property value");
    EXPECT_EQ(query_.LockType(), vcl::ltBatchOptimistic);

    // The dataset has to be open from here on, or the closed-dataset error would hide the ones
    // about templates. No row is changed, so the templates are checked even with nothing to send.
    openGoods(0);
    query_.SetAdapter(&adapter);
    adapter.InsertCommand().SetText("insert into Goods (ID) values (:ID)");
    adapter.UpdateCommand().SetText("update Goods set Qty = :Qty where ID = :old_ID");
    // A template of only blanks and line ends counts as missing.
    adapter.DeleteCommand().SetText(" \r\n\t\r\n");
    EXPECT_EQ(ErrorOf([&] { query_.UpdateBatch(); }), "Missing property DeleteCommand in the SQLAdapter object");
    // Templates are emptied from the last to the first, and each time the message names the
    // earliest missing one. That shows the order of the checks: insert, update, delete.
    adapter.UpdateCommand().Clear();
    EXPECT_EQ(ErrorOf([&] { query_.UpdateBatch(); }), "Missing property UpdateCommand in the SQLAdapter object");
    adapter.InsertCommand().Clear();
    EXPECT_EQ(ErrorOf([&] { query_.UpdateBatch(); }), "Missing property InsertCommand in the SQLAdapter object");
    {
        // The inner block destroys the adapter while the query still points to it.
        TSQLAdapter gone;
        query_.SetAdapter(&gone);
    }
    EXPECT_EQ(query_.Adapter(), nullptr) << "a freed adapter is forgotten";

    TClientConnection noProxy;
    query_.SetConnection(&noProxy);
    // The query is still open and has no adapter now, so neither of those checks can answer before
    // the one for the proxy.
    EXPECT_EQ(ErrorOf([&] { query_.UpdateBatch(); }), "Missing ClientProxy object");
    query_.Close();
    EXPECT_EQ(ErrorOf([&] { query_.Open(); }), "Missing ClientProxy object");
    // noProxy is a local, so the query gets the fixture's connection back before noProxy goes out
    // of scope.
    query_.SetConnection(&connection_);
}

TEST_F(ClientQuery, ServerFaultsAndUnloadableAnswers)
{
    // A fault names the server's error and leaves the query closed; the next open asks again.
    std::string expected;
    {
        // The same statement is run on a direct connection to learn the server's own wording, so
        // the expected text need not be written into the test.
        vcl::TADOConnection local;
        local.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=shop;Data Source=(local)");
        expected = ErrorOf([&] { local.Execute("select * from Nowhere"); });
    }
    // ErrorOf returns an empty string when nothing is raised. Without this check two empty strings
    // would compare equal below and prove nothing.
    ASSERT_NE(expected, "");
    query_.SQL().SetText("select * from Nowhere");
    EXPECT_EQ(ErrorOf([&] { query_.Open(); }), expected);
    EXPECT_FALSE(query_.Active());
    query_.SQL().SetText("select ID, Name, Qty from Goods order by ID");
    query_.Open();
    EXPECT_EQ(query_.RecordCount(), 4);

    // A fault on applying keeps every change pending for another try.
    query_.Append();
    query_.FieldByName("ID")->SetAsInteger(1);  // the key is taken
    query_.Post();
    EXPECT_NE(ErrorOf([&] { query_.UpdateBatch(); }), "");
    EXPECT_EQ(query_.GetChangeCount(), 1);
    // The refused row is still the current record and still a pending insert. Changing its key
    // from 1 to 8 corrects that insert, so one change goes out on the second try.
    query_.Edit();
    query_.FieldByName("ID")->SetAsInteger(8);
    query_.Post();
    query_.UpdateBatch();
    // Name and Qty were never set on row 8, and Null prints as empty text, hence the two bare
    // colons.
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1 8::");

    // The server applied the changes but its copy cannot be loaded: the error comes, and the
    // changes are not left pending to be sent a second time.
    Script("DataUpdate", [](const std::string&, std::string& reply) {
        // Script forwards the request before it calls this function, so the server has already
        // applied the delete. The opening mark is 9 characters long, so cdata + 9 keeps it, and
        // the content up to the closing mark is replaced by text with an asterisk, which Base64
        // does not allow.
        const size_t cdata = reply.find("<![CDATA[");
        reply = reply.substr(0, cdata + 9) + "not*base64" + reply.substr(reply.find("]]>"));
    });
    query_.Locate("ID", 8, 0);
    query_.Delete();
    EXPECT_NE(ErrorOf([&] { query_.UpdateBatch(); }), "");
    EXPECT_EQ(query_.GetChangeCount(), 0);
    // Stored goes through DataQuery, which is not scripted, so it reads the true state of the
    // table.
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1");
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(ClientQuery, HandsOutFurtherResultSets)
{
    // The first statement supplies the query's own rows; the other two wait to be fetched with
    // NextRecordset, in the order they were written.
    query_.SQL().SetText("select Name from Goods where ID = :id; select 2 as B; select 3 as C");
    query_.Parameters().ParamByName("id").SetValue(2);
    query_.Open();
    EXPECT_EQ(Rows(query_), "pen");
    // A marker value: it is still 42 after the last call, so NextRecordset reports no count
    // through it here.
    int count = 42;
    for (const char* expected : {"B", "C"}) {
        vcl::TADODataSet next;
        next.SetRecordset(query_.NextRecordset(count));
        ASSERT_TRUE(next.Active());
        EXPECT_EQ(next.Fields()[0]->FieldName(), expected);
    }
    EXPECT_EQ(query_.NextRecordset(count), nullptr);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(Rows(query_), "pen") << "the query's own rows stay";

    query_.Close();
    // The earlier sets were all handed out above, so a null result would prove nothing. Opening
    // again brings B and C back, and only then does closing have something to drop.
    query_.Open();
    query_.Close();
    EXPECT_EQ(query_.NextRecordset(count), nullptr) << "closing drops them";

    // A change of the statement closes the query and rebuilds its parameters empty.
    query_.Open();
    query_.SQL().SetText("select * from Goods where ID = :id and Qty > :q");
    EXPECT_FALSE(query_.Active());
    // Both names in the new text get a parameter. The value 2 given to :id for the old statement
    // is not carried over, although the name is the same.
    ASSERT_EQ(query_.Parameters().Count(), 2);
    EXPECT_TRUE(query_.Parameters()[0].Value().IsNull());
}

TEST_F(ClientQuery, WriteUnknownMarksEveryColumnWritable)
{
    // Our own XML form: one column already marked, one computed column without the mark.
    vcl::TColumnInfo twice("Twice", vcl::ftInteger);
    // Saved like this, Twice has no mark while ID has one, which gives the rewriting one column to
    // mark and one to leave as it is.
    twice.Writable = false;
    auto rs = vcl::Recordset::Create({vcl::TColumnInfo("ID", vcl::ftInteger), twice});
    vcl::TRowAppender rows(*rs);
    rows.BeginRow();
    rows.SetInt32(0, 1);
    rows.SetInt32(1, 2);
    rows.EndRow();
    const std::string form = rs->SaveToBytes(vcl::pfXML);
    // Makes sure that a mark is there already; otherwise the count below could not show that a
    // marked column is not marked twice.
    ASSERT_NE(form.find("rs:writeunknown"), std::string::npos);
    vcl::TMemoryStream out;
    dataclient::WriteWritableSchema(out, form);
    const std::string written = out.DataString();
    const size_t data = written.find("<rs:data>");
    EXPECT_EQ(written.substr(data), form.substr(form.find("<rs:data>"))) << "the rows go byte for byte";
    vcl::TXMLDocument schema;
    // The text is cut where the rows begin, which leaves the root element open, so its end tag is
    // added to make the schema parse alone.
    schema.LoadFromXML(written.substr(0, data) + "</xml>");
    const vcl::TXMLNode elementType = schema.DocumentElement().ChildNodes()[0].ChildNodes()[0];
    // Two column definitions and, after them, the element that names the base row type, which must
    // stay without a mark.
    ASSERT_EQ(elementType.ChildNodes().Count(), 3);
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::string> attributes = AttributesOf(elementType.ChildNodes()[i]);
        // Exactly one: none means the column was passed over, and two would be a repeated
        // attribute, which XML forbids.
        EXPECT_EQ(std::count(attributes.begin(), attributes.end(), "rs:writeunknown=true"), 1) << i;
    }
    EXPECT_EQ(AttributesOf(elementType.ChildNodes()[2]), (std::vector<std::string>{"type=rs:rowbase"}));
    EXPECT_TRUE(vcl::Recordset::LoadFromBytes(written)->Column(1).Writable);
    vcl::TMemoryStream broken;
    EXPECT_THROW(dataclient::WriteWritableSchema(broken, "<xml><s:Schema/></xml>"), vcl::EDOMParseError);

    // Through the server.
    query_.WriteUnknown = true;
    query_.SQL().SetText("select ID, Qty * 2 as Twice from Goods order by ID");
    query_.Open();
    EXPECT_EQ(Rows(query_), "1:10 2:24 3:16 4:2");
    EXPECT_TRUE(query_.Recordset()->Column(1).Writable);
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(ClientQuery, CountsPendingChanges)
{
    EXPECT_EQ(query_.GetChangeCount(), 0);
    openGoods(0);
    EXPECT_EQ(query_.GetChangeCount(), 0);
    query_.Edit();
    query_.FieldByName("Qty")->SetAsInteger(3);
    // Nothing is posted yet, but the edit in progress already counts as one change.
    EXPECT_EQ(query_.GetChangeCount(), 1) << "the record being edited";
    query_.Post();
    query_.Next();
    query_.Edit();
    query_.FieldByName("Qty")->SetAsInteger(4);
    query_.Post();
    // The open insert adds nothing to the two posted edits; it becomes the third change only when
    // it is posted.
    query_.Insert();
    EXPECT_EQ(query_.GetChangeCount(), 2) << "inserting, with two changes pending";
    query_.FieldByName("ID")->SetAsInteger(9);
    query_.Post();
    EXPECT_EQ(query_.GetChangeCount(), 3);
    // A Null key finds no row and gives an empty value, not an error.
    EXPECT_TRUE(query_.Lookup("ID", vcl::Null, "Name").IsEmpty());
    EXPECT_EQ(query_.Lookup("ID", 2, "Name"), vcl::Variant("pen"));
}

TEST_F(ClientQuery, ExecutesStatements)
{
    query_.SQL().SetText("update Goods set Qty = Qty + :add where Qty < :limit");
    query_.Parameters().ParamByName("add").SetValue(100);
    query_.Parameters().ParamByName("limit").SetValue(10);
    // Quantities 5, 8 and 1 are below 10, so ink, pad and cap become 105, 108 and 101; pen with 12
    // is left alone.
    EXPECT_EQ(query_.ExecSQL(), 3);
    EXPECT_EQ(query_.RowsAffected(), 3);
    EXPECT_FALSE(query_.Active());
    // Only the limit changes and :add keeps its 100. No quantity is below 0, so the statement runs
    // and affects nothing.
    query_.Parameters().ParamByName("limit").SetValue(0);
    EXPECT_EQ(query_.ExecSQL(), 0);
    query_.SQL().SetText("update Nowhere set X = 1");
    EXPECT_NE(ErrorOf([&] { query_.ExecSQL(); }), "");
    EXPECT_EQ(query_.RowsAffected(), 0) << "a fault keeps the earlier count";

    // The asynchronous form sends its own text and does not wait.
    query_.AsyncExecSQL("delete from Goods where ID = 4");
    ASSERT_TRUE(loopback::WaitUntil([&] { return Stored() == "1:ink:105 2:pen:12 3:pad:108"; })) << Stored();

    // A Null parameter travels without a value and reaches the statement as NULL.
    query_.SQL().SetText("update Goods set Name = :n where ID = 1");
    // Setting the text made :n anew without a value, and the test leaves it that way. The name
    // becomes NULL, which prints as nothing between the colons.
    EXPECT_EQ(query_.ExecSQL(), 1);
    EXPECT_EQ(Stored(), "1::105 2:pen:12 3:pad:108");
}

// A trigger is not the client's to make, whichever request carries it; none fires after.
TEST_F(ClientQuery, ATriggerIsRefusedByEveryRequest)
{
    const std::string trigger = "create trigger Refill after update on Goods begin update Goods set Qty = 99; end";
    const std::string refused = "The local server does not run the T-SQL statement CREATE TRIGGER.";
    query_.SQL().SetText(trigger);
    EXPECT_EQ(ErrorOf([&] { query_.ExecSQL(); }), refused) << "ExecSQL";
    EXPECT_EQ(ErrorOf([&] { query_.Open(); }), refused) << "DataQuery";
    TBatchSQL batch;
    batch.SetConnection(&connection_);
    batch.Add(trigger);
    EXPECT_EQ(ErrorOf([&] { batch.ExecSQL(); }), refused) << "batch ExecSQL";
    EXPECT_EQ(ErrorOf([&] { batch.BatchExec(); }), refused) << "BatchExec";
    // An ordinary update shows that none of the four attempts left the trigger behind: had it
    // fired, every quantity would be 99.
    query_.SQL().SetText("update Goods set Qty = 1 where ID = 1");
    EXPECT_EQ(query_.ExecSQL(), 1);
    EXPECT_EQ(Stored(), "1:ink:1 2:pen:12 3:pad:8 4:cap:1");
}

TEST_F(ClientQuery, ProviderEndOfUpdatesSendsTheChanges)
{
    vcl::TComponent form;
    // The three components are owned by form, which frees them. The client dataset finds its
    // provider by name, so ProviderName must equal the name set on the provider.
    auto* query = new TClientQuery(&form);
    query->SetConnection(&connection_);
    query->SQL().SetText("select ID, Name, Qty from Goods order by ID");
    auto* provider = new vcl::TDataSetProvider(&form);
    provider->SetName("GoodsProvider");
    provider->SetDataSet(query);
    auto* client = new vcl::TClientDataSet(&form);
    client->ProviderName = "GoodsProvider";
    client->Open();
    client->Locate("ID", 4, 0);
    client->Delete();
    // Nobody calls UpdateBatch on the query. The deletion reaches the table because the provider
    // has the query send its changes once it has applied them. The result is the number of errors,
    // with none allowed.
    EXPECT_EQ(client->ApplyUpdates(0), 0);
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8");
}

TEST_F(ClientQuery, TheOpensEventsComeAfterTheLoad)
{
    std::vector<std::string> events;
    // Each event is noted together with the dataset's state at that moment, so the expected lists
    // fix both the order and whether the rows were loaded.
    auto record = [&](const char* name) {
        return vcl::TDataSetNotifyEvent([&events, name](vcl::TDataSet* d) {
            events.push_back(std::string(name) + (d->Active() ? "" : " (closed)"));
        });
    };
    query_.BeforeOpen = record("BeforeOpen");
    query_.AfterOpen = record("AfterOpen");
    query_.AfterScroll = record("AfterScroll");
    openGoods(0);
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeOpen (closed)", "AfterOpen", "AfterScroll"}));

    // An empty result has nothing to scroll to.
    query_.Close();
    events.clear();
    query_.SQL().SetText("select ID from Goods where ID = 99");
    query_.Open();
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeOpen (closed)", "AfterOpen"}));
}

TEST_F(ClientQuery, ABeforeOpenThatRaisesLeavesTheQueryReadyToOpen)
{
    Watch("DataQuery");
    // The handler raises before anything is sent, so the failed open must leave neither a request
    // nor a half-open state.
    query_.BeforeOpen = vcl::TDataSetNotifyEvent([](vcl::TDataSet*) { throw vcl::Exception("not now"); });
    query_.SQL().SetText("select ID from Goods");
    EXPECT_EQ(ErrorOf([&] { query_.Open(); }), "not now");
    EXPECT_FALSE(query_.Active());
    EXPECT_TRUE(Requests("DataQuery").empty());
    query_.BeforeOpen = {};
    query_.Open();  // a remote open again, not an open of nothing
    EXPECT_EQ(query_.RecordCount(), 4);
    EXPECT_EQ(Requests("DataQuery").size(), 1u);
}

TEST_F(ClientQuery, ParameterValuesOfEveryKindTravelBothWays)
{
    Exec("create table Kinds (ID int primary key, F float, M money, D decimal(12,4), B bit, T datetime, "
         "S nvarchar(20))");
    // A TDateTime counts days, with the time as a fraction of a day, so adding the two values
    // joins date and time.
    const vcl::TDateTime stamp = vcl::EncodeDate(2024, 5, 6).Val + vcl::EncodeTime(7, 8, 9, 0).Val;
    struct Value {
        const char* name;
        vcl::TFieldType type;
        vcl::Variant value;
    };
    const std::vector<Value> values = {
        {"id", vcl::ftInteger, vcl::Variant(1)},
        {"f", vcl::ftFloat, vcl::Variant(0.1)},
        {"m", vcl::ftCurrency, vcl::Variant(vcl::Currency{123456})},
        {"d", vcl::ftBCD, vcl::Variant(vcl::TBcd::FromString("-98765.4321"))},
        {"b", vcl::ftBoolean, vcl::Variant(true)},
        {"t", vcl::ftDateTime, vcl::Variant(stamp)},
        {"s", vcl::ftWideString, vcl::Variant("中文名称")},
    };
    auto bind = [&](TClientQuery& q) {
        for (const Value& v : values) {
            // Parameters are matched by name and absent ones skipped, which lets one list serve
            // both statements: the insert uses all seven, the select has no :id.
            if (vcl::TParameter* p = q.Parameters().FindParam(v.name)) {
                p->DataType = v.type;
                p->SetValue(v.value);
            }
        }
    };
    TClientQuery insert;
    insert.SetConnection(&connection_);
    insert.SQL().SetText("insert into Kinds values (:id, :f, :m, :d, :b, :t, :s)");
    bind(insert);
    EXPECT_EQ(insert.ExecSQL(), 1);

    // Every value also finds its row again as a condition.
    query_.SQL().SetText("select * from Kinds where F = :f and M = :m and D = :d and B = :b and T = :t and S = :s");
    bind(query_);
    query_.Open();
    ASSERT_EQ(query_.RecordCount(), 1);
    // Compared exactly, so the float must lose no digits on the way there or back. The currency
    // above, 123456 in units of a ten-thousandth, must likewise come back as 12.3456.
    EXPECT_EQ(query_.FieldByName("F")->AsFloat(), 0.1);
    EXPECT_EQ(query_.FieldByName("M")->AsString(), "12.3456");
    EXPECT_EQ(query_.FieldByName("D")->AsString(), "-98765.4321");
    EXPECT_TRUE(query_.FieldByName("B")->AsBoolean());
    EXPECT_EQ(vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss", query_.FieldByName("T")->AsDateTime()), "2024-05-06 07:08:09");
    EXPECT_EQ(query_.FieldByName("S")->AsString(), "中文名称");
}

TEST_F(ClientQuery, ValuesTheRequestCannotCarryAreRefusedBeforeSending)
{
    Watch({"ExecSQL", "DataQuery"});
    query_.SQL().SetText("update Goods set Name = :name where ID = 1");
    // The length 3 is given because a plain C string would end at the zero byte and drop the b.
    for (const vcl::Variant& value :
         {vcl::Variant::FromBytes(std::string("a\0b", 3)), vcl::Variant::Array({vcl::Variant(1), vcl::Variant(2)})}) {
        query_.Parameters().ParamByName("name").SetValue(value);
        EXPECT_EQ(ErrorOf([&] { query_.ExecSQL(); }), "A parameter value of bytes or an array cannot be sent: name");
        EXPECT_EQ(ErrorOf([&] { query_.Open(); }), "A parameter value of bytes or an array cannot be sent: name");
    }
    EXPECT_TRUE(Requests("ExecSQL").empty());
    // Checked before Stored, which itself sends a DataQuery request.
    EXPECT_TRUE(Requests("DataQuery").empty());
    EXPECT_FALSE(query_.Active());
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1");
}

TEST_F(ClientQuery, DateTimesTravelWithTheirMillisecondsOnEveryPath)
{
    Exec("create table Stamp (ID int primary key, At datetime, Note varchar(20))");
    Exec("create procedure MarkStamp @t datetime, @note varchar(20) as update Stamp set Note = @note where At = @t");
    // The two rows differ by half a second only. A path that drops the milliseconds would look for
    // 07:08:09 and mark row 2 instead of row 1, so the mistake shows in the notes.
    auto reset = [&] {
        Exec("delete from Stamp");
        Exec("insert into Stamp values (1, '2024-01-02 07:08:09.500', '')");
        Exec("insert into Stamp values (2, '2024-01-02 07:08:09', '')");
    };
    // The time is turned into text by the server, with milliseconds, so the client's own reading
    // of date-times cannot hide a loss.
    auto notes = [&] {
        TClientQuery q;
        q.SetConnection(&connection_);
        q.SQL().SetText("select ID, Note, convert(varchar(23), At, 121) from Stamp order by ID");
        q.Open();
        return Rows(q);
    };
    reset();
    query_.SQL().SetText("select At from Stamp where ID = 1");
    query_.Open();
    const vcl::TDateTime read = query_.FieldByName("At")->AsDateTime();
    EXPECT_EQ(vcl::FormatDateTime("hh:nn:ss.zzz", read), "07:08:09.500");
    query_.Close();

    // Every way a statement reaches the server finds the row by the date-time just read.
    const std::string update = "update Stamp set Note = :note where At = :t";
    const std::string select = "select ID from Stamp where At = :t";
    auto statement = [&](TClientQuery& q, const std::string& sql, const std::string& note) {
        q.SetConnection(&connection_);
        q.SQL().SetText(sql);
        // The select has no :note, so that parameter is looked up and skipped when absent, while
        // :t is required in every statement.
        if (vcl::TParameter* p = q.Parameters().FindParam("note")) p->SetValue(note);
        q.Parameters().ParamByName("t").DataType = vcl::ftDateTime;
        q.Parameters().ParamByName("t").SetValue(vcl::Variant(read));
    };
    // The statement as the batch's one member of the kind; an executed member's count is 1, an
    // opened member's rows come back.
    auto inBatch = [&](const std::string& sql, const std::string& note, TBatchType kind, void (TBatchSQL::*run)()) {
        // Declared before the batch, which is given its address, so the query outlives the batch
        // that uses it.
        TClientQuery q;
        statement(q, sql, note);
        TBatchSQL batch;
        batch.SetConnection(&connection_);
        batch.Add(&q, kind);
        (batch.*run)();
        if (kind == btExecute) {
            EXPECT_EQ(q.RowsAffected(), 1);
        }
        // The rows are read out here because the query ends with this call.
        return kind == btOpen ? Rows(q) : std::string();
    };
    struct Path {
        const char* name;
        std::function<void()> run;
    };
    // Every path must leave its own name as the note of row 1, since the loop compares the note
    // with path.name. The two paths that only select write it themselves, to the ID they found.
    const Path paths[] = {
        {"ExecSQL",
         [&] {
             TClientQuery q;
             statement(q, update, "ExecSQL");
             EXPECT_EQ(q.ExecSQL(), 1);
         }},
        {"open",
         [&] {
             TClientQuery q;
             statement(q, select, "");
             q.Open();
             EXPECT_EQ(Rows(q), "1");
             Exec("update Stamp set Note = 'open' where ID = " + Rows(q));
         }},
        {"procedure",
         [&] {
             TClientStoredProc p;
             p.SetConnection(&connection_);
             p.ProcedureName = "MarkStamp";
             // A procedure is called by name and has no statement text to build parameters from,
             // so both are created by hand.
             p.Parameters().CreateParameter("@t", vcl::ftDateTime, vcl::pdInput, 0, vcl::Variant(read));
             p.Parameters().CreateParameter("@note", vcl::ftString, vcl::pdInput, 20, "procedure");
             p.ExecProc();
         }},
        {"batch ExecSQL", [&] { inBatch(update, "batch ExecSQL", btExecute, &TBatchSQL::ExecSQL); }},
        {"BatchExec", [&] { inBatch(update, "BatchExec", btExecute, &TBatchSQL::BatchExec); }},
        {"batch open",
         [&] {
             const std::string found = inBatch(select, "", btOpen, &TBatchSQL::Open);
             EXPECT_EQ(found, "1");
             Exec("update Stamp set Note = 'batch open' where ID = " + found);
         }},
        {"adapter",
         [&] {
             TSQLAdapter adapter;
             // Only the update runs, but all three templates are filled in because UpdateBatch
             // refuses an adapter that lacks one.
             adapter.InsertCommand().SetText("insert into Stamp values (:ID, :At, :Note)");
             adapter.UpdateCommand().SetText("update Stamp set Note = :Note where At = :old_At");
             adapter.DeleteCommand().SetText("delete from Stamp where At = :old_At");
             TClientQuery q;
             q.SetConnection(&connection_);
             q.SetAdapter(&adapter);
             q.SQL().SetText("select * from Stamp where ID = 1");
             q.Open();
             q.Edit();
             q.FieldByName("Note")->SetAsString("adapter");
             q.Post();
             q.UpdateBatch();
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        // Fresh rows for each path, so a note left by the one before cannot make it pass.
        reset();
        path.run();
        EXPECT_EQ(notes(), std::string("1:") + path.name + ":2024-01-02 07:08:09.500 2::2024-01-02 07:08:09.000");
    }

    // Written values keep their milliseconds too: as a parameter, and by the batch update.
    reset();
    TClientQuery insert;
    statement(insert, "insert into Stamp values (3, :t, 'new')", "");
    // Replaces the value that statement bound: 09.500 plus 250 milliseconds gives 09.750.
    insert.Parameters().ParamByName("t").SetValue(vcl::Variant(vcl::TDateTime(read.Val + vcl::EncodeTime(0, 0, 0, 250).Val)));
    EXPECT_EQ(insert.ExecSQL(), 1);
    query_.SQL().SetText("select * from Stamp where ID = 2");
    query_.Open();
    query_.Edit();
    // Row 2 was stored at the full second. It is set to 09.750 and sent without an adapter, so the
    // batch update itself has to carry the fraction.
    query_.FieldByName("At")->SetAsDateTime(read.Val + vcl::EncodeTime(0, 0, 0, 250).Val);
    query_.Post();
    query_.UpdateBatch();
    EXPECT_EQ(notes(), "1::2024-01-02 07:08:09.500 2::2024-01-02 07:08:09.750 3:new:2024-01-02 07:08:09.750");
}

TEST_F(ClientQuery, ReadFromAFormAChangeOfTheStatementOnlySetsTheText)
{
    TClientQuery q;
    q.SetConnection(&connection_);
    {
        vcl::TLoadingScope loading(&q);
        // The parameter is created before the text is set. If loading rebuilt the list as usual,
        // its type, size and value 2 would be lost.
        q.Parameters().CreateParameter("id", vcl::ftInteger, vcl::pdInput, 4, 2);
        q.SQL().SetText("select Name from Goods where ID = :id");
    }
    EXPECT_EQ(q.CommandText, q.SQL().Text());
    ASSERT_EQ(q.Parameters().Count(), 1);
    EXPECT_EQ(q.Parameters()[0].DataType, vcl::ftInteger);
    EXPECT_EQ(q.Parameters()[0].Size, 4);
    EXPECT_EQ(vcl::VarToStr(q.Parameters()[0].Value()), "2");
    q.Open();
    EXPECT_EQ(Rows(q), "pen");

    // Once read, a change closes the query and makes the parameters anew.
    q.SQL().SetText("select Name from Goods where ID = :id");
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.Parameters()[0].DataType, vcl::ftUnknown);
    EXPECT_TRUE(q.Parameters()[0].Value().IsClear());
}

// Rowsets larger than the memory folder's room pass through the disk folder on both sides:
// the server's transfer file and the client's own file, opening and applying updates alike.
TEST(ClientQueryTransferFiles, ALargeRowsetPassesWhenTheMemoryFolderIsFull)
{
    // The room of 256k is less than half of the 3000 × 200 = 600,000 characters of text. The body
    // returns its failures as a string, empty on success, which comes back as report.failure, so
    // it collects them instead of asserting.
    const auto report = testsupport::RunWithFullMemoryFolder("256k", [] {
        const std::string memory = win::GetTempPath();
        ::setenv("MW_SQL_ROOT", "/tmp/sql", 1);  // the private disk folder
        constexpr int rows = 3000;               // about 600 KB of rowset
        {
            // The block closes the administrator's connection before the host starts, and the
            // database then exists for the host to serve.
            vcl::TADOConnection admin;
            admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
            admin.Open();
            admin.Execute("create database shop");
            admin.Execute("use [shop]");
            admin.Execute("create table Big (ID int primary key, Text varchar(200))");
            admin.BeginTrans();
            for (int i = 0; i < rows; ++i)
                admin.Execute("insert into Big values (" + std::to_string(i) + ", '" + std::string(200, 'b') + "')");
            admin.CommitTrans();
        }
        TDataHost host;
        const int port = loopback::FreePort();
        host.Start(port);
        std::string failure;
        {
            // Client, connection and queries all end with this block, before the host is stopped
            // and the folders are counted.
            loopback::Client client(port);
            TClientConnection connection;
            connection.SetProxy(&client.proxy);
            connection.SetDatabase("shop");
            TClientQuery query;
            query.SetConnection(&connection);
            query.SQL().SetText("select ID, Text from Big order by ID");
            query.Open();
            // A wrong count is noted and the run goes on, so the host is still stopped and the
            // folders are still checked.
            if (query.RecordCount() != rows) failure = "rows read: " + std::to_string(query.RecordCount());
            // A newly opened query stands on its first record, ID 0 in this order, which is the
            // row read back below.
            query.Edit();
            query.FieldByName("Text")->SetAsString("changed");
            query.Post();
            query.UpdateBatch();
            query.Close();
            // The result is read over a direct connection, not through the host, so it shows what
            // was really stored.
            vcl::TADOConnection check;
            check.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=shop;Data Source=(local)");
            check.Open();
            vcl::TADOQuery stored;
            stored.SetConnection(&check);
            stored.SQL().SetText("select Text from Big where ID = 0");
            stored.Open();
            if (stored.FieldByName("Text")->AsString() != "changed") failure += " the update did not arrive";
        }
        host.Stop();
        // Counted after the stop, in the memory folder and the disk folder together; a single file
        // left in either is a failure.
        if (testsupport::TransferFilesIn(memory) + testsupport::TransferFilesIn("/tmp") != 0)
            failure += " transfer files were left behind";
        return failure;
    });
    // Skipping ends the test here, so a system without mount namespaces does not reach the check
    // below.
    if (report.skipped) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(report.failure, "");
}
