// The client components, the data service and the transport used from the dataport shared
// library: one business scenario end to end.
#include "ClientFixture.h"

using namespace clienttest;

class Dataport : public ClientTest {};

TEST_F(Dataport, ServesAClientThroughTheSharedLibrary)
{
    connection_.Open();
    connection_.BeginTrans();
    TClientQuery query;
    query.SetConnection(&connection_);
    query.SQL().SetText("select ID, Name, Qty from Goods where ID > :id order by ID");
    query.Parameters().ParamByName("id").SetValue(2);
    query.Open();
    query.Edit();
    query.FieldByName("Qty")->SetAsInteger(0);
    query.Post();
    query.UpdateBatch();
    connection_.CommitTrans();
    EXPECT_EQ(Rows(query), "3:pad:0 4:cap:1");
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:0 4:cap:1");
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}
