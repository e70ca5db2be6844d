// TBatchSQL: its members, and its four one-request operations against the real data service.
#include "ClientFixture.h"

#include <algorithm>

#include "platform/db/DBClient.h"
#include "platform/db/Provider.h"

using namespace clienttest;

namespace {

// Hears which components go away.
class Observer : public vcl::TComponent {
public:
    // Holds addresses of components that may already be freed, so they are only compared and
    // counted, never followed.
    std::vector<vcl::TComponent*> Gone;

protected:
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override
    {
        if (operation == vcl::TOperation::opRemove) Gone.push_back(component);
    }
};

}  // namespace

// Gives each test a batch and three queries on one connection. The Goods table starts as "1:ink:5
// 2:pen:12 3:pad:8 4:cap:1", and the expected Stored() texts are worked out from those rows.
class BatchSQL : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        batch_.SetConnection(&connection_);
        // The queries get the connection as well as the batch, because several tests open them
        // directly before adding them.
        for (TClientQuery* q : {&a_, &b_, &c_}) q->SetConnection(&connection_);
    }

    // b_ opened on the pen, renamed "quill" locally, as an update member.
    void addRenamedPen()
    {
        b_.SQL().SetText("select ID, Name, Qty from Goods where ID = 2");
        b_.Open();
        b_.Edit();
        b_.FieldByName("Name")->SetAsString("quill");
        // Post only records the edit in the query's own change list; the stored row keeps the name
        // pen until a batch sends the change.
        b_.Post();
        batch_.Add(&b_, btUpdate);
    }

    // The batch goes first: its members must outlive it.
    TClientQuery a_, b_, c_;
    // C++ destroys members in reverse order of declaration, so this has to stay below the queries.
    TBatchSQL batch_;
};

TEST_F(BatchSQL, MembersAndWhoOwnsThem)
{
    Observer observer;
    batch_.Add("update Goods set Qty = 0");
    TClientQuery* statement = batch_.GetItem(0);
    ASSERT_NE(statement, nullptr);
    // Registers the observer with the query the batch created from the text, so that its
    // destruction shows up in Gone.
    statement->FreeNotification(&observer);
    EXPECT_TRUE(statement->BatchInternal());
    EXPECT_EQ(statement->BatchType(), btExecute);
    EXPECT_EQ(statement->CommandTimeout, 0);
    EXPECT_EQ(statement->Connection(), nullptr);
    EXPECT_EQ(statement->SQL().Text(), "update Goods set Qty = 0\r\n");

    batch_.Add(&a_, btOpen);
    EXPECT_EQ(ErrorOf([&] { batch_.Add(&a_, btUpdate); }), "The object already exists");
    // The refused second Add must not overwrite the kind stored by the first.
    EXPECT_EQ(a_.BatchType(), btOpen);
    EXPECT_FALSE(a_.BatchInternal());
    batch_.Add(&b_, static_cast<TBatchType>(7));  // any kind is stored
    EXPECT_EQ(batch_.GetCount(), 3);
    // Positions outside 0 to count - 1 give null here, and Remove ignores them below, as Delete
    // does a query that is not a member.
    EXPECT_EQ(batch_.GetItem(-1), nullptr);
    EXPECT_EQ(batch_.GetItem(3), nullptr);
    batch_.Remove(-1);
    batch_.Remove(3);
    batch_.Delete(&c_);
    EXPECT_EQ(batch_.GetCount(), 3);

    // A caller's query leaves without being freed; the members behind it move up.
    batch_.Delete(&a_);
    EXPECT_EQ(batch_.GetItem(0), statement);
    EXPECT_EQ(batch_.GetItem(1), &b_);
    // Touching a_ after its Delete shows that the caller's object is still alive.
    a_.SQL().SetText("select 1");
    batch_.Remove(1);
    // The member just removed was b_, which the caller owns. Only the next Remove reaches the
    // statement the batch made for itself, and that one is freed.
    EXPECT_TRUE(observer.Gone.empty());
    batch_.Remove(0);
    EXPECT_EQ(observer.Gone, (std::vector<vcl::TComponent*>{statement}));

    batch_.Clear();
    batch_.Add(&a_, btOpen);
    batch_.Add("delete from Goods");
    batch_.Add("delete from Goods");
    batch_.GetItem(1)->FreeNotification(&observer);
    batch_.GetItem(2)->FreeNotification(&observer);
    batch_.Clear();
    EXPECT_EQ(batch_.GetCount(), 0);
    // One statement freed by Remove earlier and two by Clear make three; a_, cleared along with
    // them, belongs to the fixture.
    EXPECT_EQ(observer.Gone.size(), 3u);
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1");
}

TEST_F(BatchSQL, TakesAClientDataSetsChangesWithoutSendingThem)
{
    vcl::TClientDataSet orphan;
    // Each error names the next missing link on the way from the client dataset to its query: its
    // owner, the provider's name, a provider of that name under the same owner, and the provider's
    // dataset. One link is repaired after each failure.
    EXPECT_EQ(ErrorOf([&] { batch_.Add(&orphan, btUpdate); }), "The property Owner is null");
    vcl::TComponent form;
    auto* client = new vcl::TClientDataSet(&form);
    EXPECT_EQ(ErrorOf([&] { batch_.Add(client, btUpdate); }), "The property ProviderName is empty");
    client->ProviderName = "GoodsProvider";
    EXPECT_EQ(ErrorOf([&] { batch_.Add(client, btUpdate); }), "Can't find Provider object");
    auto* provider = new vcl::TDataSetProvider(&form);
    provider->SetName("GoodsProvider");
    EXPECT_EQ(ErrorOf([&] { batch_.Add(client, btUpdate); }), "The Provider propert DataSet is null");

    auto* query = new TClientQuery(&form);
    query->SetConnection(&connection_);
    query->SQL().SetText("select ID, Name, Qty from Goods order by ID");
    provider->SetDataSet(query);
    client->Open();
    client->Locate("ID", 1, 0);
    client->Edit();
    client->FieldByName("Qty")->SetAsInteger(6);
    client->Post();
    // Add follows those links and makes the query the member, handing it the client's pending
    // change.
    batch_.Add(client, btUpdate);
    EXPECT_EQ(query->GetChangeCount(), 1);
    EXPECT_FALSE(query->BatchInternal());
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1") << "moved into the query, not sent";
    // The overload that names the query directly meets the same duplicate check, because the query
    // is already a member through the provider.
    EXPECT_EQ(ErrorOf([&] { batch_.Add(client, query, btUpdate); }), "The object already exists");

    batch_.BatchExec();
    EXPECT_EQ(Stored(), "1:ink:6 2:pen:12 3:pad:8 4:cap:1");
    // The query belongs to form, which dies at the end of this test while batch_ lives on, so the
    // batch has to let go of it first.
    batch_.Clear();
}

TEST_F(BatchSQL, OpensEveryMemberWithOneRequest)
{
    Watch("DataQuery");
    // One member with three statements yields three rowsets: the first becomes its own rows, the
    // other two wait for NextRecordset.
    a_.SQL().SetText("select Name from Goods where ID = :id; select 10 as Ten; select 20 as Twenty");
    a_.Parameters().ParamByName("id").SetValue(2);
    b_.SQL().SetText("select ID, Qty * 2 as Twice from Goods where Qty > 6 order by ID");
    b_.WriteUnknown = true;
    c_.SQL().SetText("select count(*) as N from Goods");
    int before = 0, after = 0;
    for (TClientQuery* q : {&a_, &b_, &c_}) {
        q->BeforeOpen = vcl::TDataSetNotifyEvent([&](vcl::TDataSet*) { ++before; });
        q->AfterOpen = vcl::TDataSetNotifyEvent([&](vcl::TDataSet*) { ++after; });
        batch_.Add(q, btExecute);  // the kind plays no part here
    }
    batch_.Open();
    EXPECT_EQ(Requests("DataQuery").size(), 1u);
    EXPECT_EQ(before, 3);
    EXPECT_EQ(after, 3);
    EXPECT_EQ(Rows(a_), "pen");
    // Only Qty 12 and 8 exceed 6, and doubled they give 24 and 16.
    EXPECT_EQ(Rows(b_), "2:24 3:16");
    // WriteUnknown makes even the computed column Twice writable.
    EXPECT_TRUE(b_.Recordset()->Column(1).Writable);
    EXPECT_EQ(Rows(c_), "4");
    int count = 0;
    for (const char* name : {"Ten", "Twenty"}) {
        vcl::TADODataSet next;
        next.SetRecordset(a_.NextRecordset(count));
        EXPECT_EQ(next.Fields()[0]->FieldName(), name);
    }
    EXPECT_EQ(a_.NextRecordset(count), nullptr);
    // b_ sent a single statement, so a further rowset here would mean that it had been given one
    // of a neighbour's.
    EXPECT_EQ(b_.NextRecordset(count), nullptr);

    EXPECT_EQ(ErrorOf([&] { batch_.Open(); }), "cannot perform this operation on an open dataset");
    // The refusal comes before the BeforeOpen handlers run and before anything is sent, so both
    // counts stand still.
    EXPECT_EQ(before, 3);
    EXPECT_EQ(ErrorOf([&] { batch_.ExecSQL(); }), "cannot perform this operation on an open dataset");
    EXPECT_EQ(Requests("DataQuery").size(), 1u);
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(BatchSQL, UpdatesEveryMemberWithOneRequest)
{
    Watch("DataUpdate");
    TSQLAdapter adapter;
    adapter.InsertCommand().SetText("insert into Goods values (:ID, :Name, :Qty)");
    adapter.UpdateCommand().SetText("update Goods set Qty = :Qty where ID = :old_ID");
    adapter.DeleteCommand().SetText("delete from Goods where ID = :old_ID");
    a_.SQL().SetText("select ID, Name, Qty from Goods where ID <= 2 order by ID");
    b_.SQL().SetText("select ID, Name, Qty from Goods where ID >= 3 order by ID");
    // Only b_ writes through the adapter; a_ has none, so both ways of applying changes travel in
    // the same request.
    b_.SetAdapter(&adapter);
    batch_.Add("insert into Goods values (9, 'new', 0)");
    batch_.Add(&a_, btOpen);
    batch_.Add(&b_, btOpen);
    // The queries must be open to have changes to send. The text statement is exempt: it runs with
    // the update and stays inactive, as checked below.
    EXPECT_EQ(ErrorOf([&] { batch_.Update(); }), "cannot perform this operation on an closed dataset");
    a_.Open();
    b_.Open();
    a_.Last();
    a_.Edit();
    a_.FieldByName("Qty")->SetAsInteger(50);
    a_.Post();
    b_.Locate("ID", 4, 0);
    b_.Delete();
    batch_.Update();
    EXPECT_EQ(Requests("DataUpdate").size(), 1u);
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:50 3:pad:8 9:new:0");
    // Loading the server's answer must not move the cursor: a_ was on its second row when it was
    // edited.
    EXPECT_EQ(a_.RecNo(), 2);
    EXPECT_EQ(Rows(a_), "1:ink:5 2:pen:50");
    EXPECT_EQ(Rows(b_), "3:pad:8");
    EXPECT_EQ(a_.GetChangeCount() + b_.GetChangeCount(), 0);
    EXPECT_FALSE(batch_.GetItem(0)->Active());

    // Applied on the server but the first answer cannot be loaded: the error comes, and no
    // member keeps its changes pending to send them again.
    batch_.Delete(batch_.GetItem(0));
    Script("DataUpdate", [](const std::string&, std::string& reply) {
        // The marker is nine characters long, so the "!" lands at the start of the first member's
        // data and spoils it, after the service has already applied the changes.
        const size_t cdata = reply.find("<![CDATA[");
        reply = reply.substr(0, cdata + 9) + "!" + reply.substr(cdata + 9);
    });
    a_.First();
    a_.Delete();
    b_.Edit();
    b_.FieldByName("Qty")->SetAsInteger(80);
    b_.Post();
    EXPECT_NE(ErrorOf([&] { batch_.Update(); }), "");
    // Pending changes are dropped even though loading failed, for the server has them and a retry
    // would apply them twice.
    EXPECT_EQ(a_.GetChangeCount() + b_.GetChangeCount(), 0);
    EXPECT_EQ(Stored(), "2:pen:50 3:pad:80 9:new:0");
    EXPECT_TRUE(servicetest::TransferFiles().empty());

    // A command of nothing but blanks and line breaks counts as missing, and the check needs no
    // pending delete to fail.
    adapter.DeleteCommand().SetText("\r\n  \r\n");
    EXPECT_EQ(ErrorOf([&] { batch_.Update(); }), "Missing property DeleteCommand in the SQLAdapter object");
    batch_.Clear();
    batch_.Update();  // an empty batch returns before anything else
    batch_.SetConnection(nullptr);
    batch_.Update();
}

TEST_F(BatchSQL, ExecutesEveryMemberWithOneRequest)
{
    Watch("ExecSQL");
    connection_.SetCommandTimeout(55);
    batch_.Add("update Goods set Qty = Qty + 1 where Qty > 4");
    a_.SQL().SetText("delete from Goods where ID = :id");
    a_.Parameters().ParamByName("id").SetValue(99);
    batch_.Add(&a_, btOpen);
    batch_.ExecSQL();
    // Quantities 5, 12 and 8 exceed 4, so three rows change; the parameter 99 matches no row,
    // which gives the second member 0.
    EXPECT_EQ(batch_.GetItem(0)->RowsAffected(), 3);
    EXPECT_EQ(a_.RowsAffected(), 0);
    EXPECT_EQ(Stored(), "1:ink:6 2:pen:13 3:pad:9 4:cap:1");
    ASSERT_EQ(Requests("ExecSQL").size(), 1u);
    vcl::TXMLDocument request;
    request.LoadFromXML(Requests("ExecSQL")[0]);
    EXPECT_EQ(request.DocumentElement().AttributeText("commandtimeout"), "55") << "the connection's, not a member's";

    batch_.SetConnection(nullptr);
    EXPECT_EQ(ErrorOf([&] { batch_.ExecSQL(); }), "Missing connection");
    EXPECT_EQ(ErrorOf([&] { batch_.Open(); }), "Missing Connection property value");
    EXPECT_EQ(ErrorOf([&] { batch_.BatchExec(); }), "Missing Connection property value");
    batch_.Clear();
    // ExecSQL and Open look for the connection before they look for members, so an empty batch
    // still fails without one. BatchExec tests for emptiness first and returns quietly.
    EXPECT_EQ(ErrorOf([&] { batch_.ExecSQL(); }), "Missing connection");
    EXPECT_EQ(ErrorOf([&] { batch_.Open(); }), "Missing Connection property value");
    batch_.BatchExec();  // an empty batch returns before anything else
    batch_.SetConnection(&connection_);
    batch_.ExecSQL();
    batch_.Open();
    // With a connection but no members, neither call adds a request to the one sent earlier.
    EXPECT_EQ(Requests("ExecSQL").size(), 1u);
}

TEST_F(BatchSQL, MixedBatchHandlesEachMemberByItsKind)
{
    Watch("BatchExec");
    TSQLAdapter adapter;
    adapter.InsertCommand().SetText("insert into Goods values (:ID, :Name, :Qty)");
    adapter.UpdateCommand().SetText("update Goods set Name = :Name where ID = :old_ID");
    adapter.DeleteCommand().SetText("delete from Goods where ID = :old_ID");
    TClientQuery d;
    d.SetConnection(&connection_);
    d.SetAdapter(&adapter);

    batch_.Add("update Goods set Qty = 0 where ID = 1");
    // These three rowsets come ahead of c_'s in the reply, so each member has to take exactly its
    // own share for c_ to find the right one.
    a_.SQL().SetText("select Name, Qty from Goods where ID = 1; select 5 as Five; select 6 as Six");
    batch_.Add(&a_, btOpen);
    addRenamedPen();
    d.SQL().SetText("select ID, Name, Qty from Goods where ID = 3");
    d.Open();
    d.Append();
    d.FieldByName("ID")->SetAsInteger(5);
    d.FieldByName("Name")->SetAsString("tape");
    d.FieldByName("Qty")->SetAsInteger(2);
    d.Post();
    batch_.Add(&d, btUpdate);
    c_.SQL().SetText("select count(*) as N from Goods");
    batch_.Add(&c_, btOpen);

    TClientQuery odd;
    // Add stores the kind unchecked; BatchExec is what refuses it, before sending. The member is
    // then taken out because odd, like d, is a local that dies before batch_.
    batch_.Add(&odd, static_cast<TBatchType>(0));
    EXPECT_EQ(ErrorOf([&] { batch_.BatchExec(); }), "Invalid BatchType value");
    EXPECT_TRUE(Requests("BatchExec").empty());
    batch_.Delete(&odd);

    batch_.BatchExec();
    EXPECT_EQ(Requests("BatchExec").size(), 1u);
    EXPECT_EQ(batch_.GetItem(0)->RowsAffected(), 1);
    // The first statement sets the quantity of ink to 0, and a_ already reads that value.
    EXPECT_EQ(Rows(a_), "ink:0") << "the items run in order";
    int count = 0;
    EXPECT_NE(a_.NextRecordset(count), nullptr);
    EXPECT_NE(a_.NextRecordset(count), nullptr);
    EXPECT_EQ(a_.NextRecordset(count), nullptr);
    EXPECT_EQ(Rows(b_), "2:quill:12");
    EXPECT_EQ(b_.GetChangeCount() + d.GetChangeCount(), 0);
    // Four rows plus the tape inserted by d make five, so c_ also sees the work of the members
    // before it.
    EXPECT_EQ(Rows(c_), "5") << "its rowset follows the first member's three";
    EXPECT_EQ(Stored(), "1:ink:0 2:quill:12 3:pad:8 4:cap:1 5:tape:2");

    // Checks come before anything is sent.
    EXPECT_EQ(ErrorOf([&] { batch_.BatchExec(); }), "cannot perform this operation on an open dataset");
    a_.Close();
    c_.Close();
    d.Close();
    // Now the open-kind members pass, but d is closed, and an update member must be open.
    EXPECT_EQ(ErrorOf([&] { batch_.BatchExec(); }), "cannot perform this operation on an closed dataset");
    EXPECT_EQ(Requests("BatchExec").size(), 1u);
    // Releases d before it goes out of scope, as batch_ outlives it.
    batch_.Clear();
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(BatchSQL, AFaultedMixedBatchLeavesEveryMembersChangesPending)
{
    addRenamedPen();
    batch_.Add("update Nowhere set Qty = 0");
    EXPECT_NE(ErrorOf([&] { batch_.BatchExec(); }), "");
    EXPECT_EQ(b_.GetChangeCount(), 1) << "kept for another try";
    // The valid update of b_ stood ahead of the failing statement, yet the pen keeps its name: the
    // batch takes effect as a whole or not at all.
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1");

    // With the failing statement gone, the change still pending in b_ is sent without being
    // entered again.
    batch_.Remove(1);
    batch_.BatchExec();
    EXPECT_EQ(b_.GetChangeCount(), 0);
    EXPECT_EQ(Stored(), "1:ink:5 2:quill:12 3:pad:8 4:cap:1");
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(BatchSQL, AMemberNeedsNoConnectionOfItsOwn)
{
    TClientQuery own;  // no connection: the batch's serves each of its loads
    own.SQL().SetText("select ID, Name, Qty from Goods where ID = 3");
    TBatchSQL batch;  // goes before its member
    batch.SetConnection(&connection_);
    // A text member may be a select as well; Open loads its rows into the query the batch made for
    // it.
    batch.Add("select Name from Goods where ID = 1");
    batch.Add(&own, btOpen);
    EXPECT_EQ(ErrorOf([&] { batch.Open(); }), "");
    EXPECT_EQ(Rows(*batch.GetItem(0)), "ink");
    EXPECT_EQ(Rows(own), "3:pad:8");
    batch.Clear();

    // Its changes go with the batch, and it takes back the server's copy.
    auto changed = [&](const char* name) {
        own.Close();
        own.SetConnection(&connection_);
        own.Open();
        own.SetConnection(nullptr);
        own.Edit();
        own.FieldByName("Name")->SetAsString(name);
        own.Post();
    };
    changed("block");
    batch.Add(&own, btUpdate);
    EXPECT_EQ(ErrorOf([&] { batch.Update(); }), "");
    EXPECT_EQ(Rows(own), "3:block:8");
    EXPECT_EQ(own.GetChangeCount(), 0);
    // own is still a member of kind btUpdate here, so closing and reopening it is enough to run it
    // again through BatchExec.
    changed("slab");
    EXPECT_EQ(ErrorOf([&] { batch.BatchExec(); }), "");
    EXPECT_EQ(Rows(own), "3:slab:8");
    EXPECT_EQ(own.GetChangeCount(), 0);
    EXPECT_EQ(own.Connection(), nullptr) << "the batch's connection only stood in";
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:slab:8 4:cap:1");
}

TEST_F(BatchSQL, BatchExecWritesEachMemberByItsKind)
{
    Watch("BatchExec");
    TSQLAdapter adapter;
    adapter.InsertCommand().SetText("insert into Goods values (:ID, :Name, :Qty)");
    adapter.UpdateCommand().SetText("update Goods set Name = :Name where ID = :old_ID");
    adapter.DeleteCommand().SetText("delete from Goods where ID = :old_ID");
    a_.SQL().SetText("select * from Goods where ID = :id");
    a_.Parameters().ParamByName("id").DataType = vcl::ftInteger;
    // Type and size are set by hand to show that they are written as given. The parameter of c_
    // sets neither, and gets type 3 from its integer value and size 0.
    a_.Parameters().ParamByName("id").Size = 4;
    a_.Parameters().ParamByName("id").SetValue(1);
    a_.WriteUnknown = true;
    batch_.Add(&a_, btOpen);
    addRenamedPen();
    b_.SetAdapter(&adapter);
    c_.SQL().SetText("update Goods set Qty = :qty where ID = 4");
    c_.EnableBCD = false;
    c_.Parameters().ParamByName("qty").SetValue(2);
    batch_.Add(&c_, btExecute);
    batch_.BatchExec();

    ASSERT_EQ(Requests("BatchExec").size(), 1u);
    vcl::TXMLDocument doc;
    doc.LoadFromXML(Requests("BatchExec")[0]);
    const vcl::TXMLNodeList items = doc.DocumentElement().ChildNodes();
    ASSERT_EQ(items.Count(), 3);
    // The attribute order is part of the expectation. writeunknown appears only for a_, the one
    // member that switched it on.
    EXPECT_EQ(AttributesOf(items[0]), (std::vector<std::string>{"batchtype=1", "sql=" + a_.SQL().Text(),
                                                                 "enablebcd=true", "writeunknown=true"}));
    ASSERT_EQ(items[0].ChildNodes().Count(), 1);
    EXPECT_EQ(AttributesOf(items[0].ChildNodes()[0]),
              (std::vector<std::string>{"name=id", "datatype=3", "direction=1", "size=4", "value=1"}));
    // An update member carries no sql attribute: its changes travel in the CDATA child, and the
    // three commands are written because b_ has an adapter.
    EXPECT_EQ(AttributesOf(items[1]),
              (std::vector<std::string>{"batchtype=2", "enablebcd=true", "sqladapter=true",
                                        "insertcommand=" + adapter.InsertCommand().Text(),
                                        "updatecommand=" + adapter.UpdateCommand().Text(),
                                        "deletecommand=" + adapter.DeleteCommand().Text()}));
    ASSERT_EQ(items[1].ChildNodes().Count(), 1);
    EXPECT_EQ(items[1].ChildNodes()[0].Native().type(), pugi::node_cdata);
    EXPECT_EQ(AttributesOf(items[2]),
              (std::vector<std::string>{"batchtype=3", "enablebcd=false", "sql=" + c_.SQL().Text()}));
    ASSERT_EQ(items[2].ChildNodes().Count(), 1);
    EXPECT_EQ(AttributesOf(items[2].ChildNodes()[0]),
              (std::vector<std::string>{"name=qty", "datatype=3", "direction=1", "size=0", "value=2"}));
    EXPECT_EQ(Stored(), "1:ink:5 2:quill:12 3:pad:8 4:cap:2");
}
