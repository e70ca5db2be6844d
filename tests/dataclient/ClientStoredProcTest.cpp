// TClientStoredProc against the real data service over loopback.
#include "ClientFixture.h"

using namespace clienttest;

// The test framework builds a new fixture object for each test, so proc_ starts without the
// parameters or property values another test gave it.
class ClientStoredProc : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        // The return value is twice the new total, so a mix-up of the two shows in the results.
        // When no row has the ID, the select assigns nothing and @total keeps the Null it was
        // passed.
        Exec("create procedure AddStock @id int, @delta int, @total int output as\n"
             "update Goods set Qty = Qty + @delta where ID = @id\n"
             "select @total = Qty from Goods where ID = @id\n"
             "return @total * 2");
        Exec("create procedure ListGoods @min int as select ID, Name from Goods where Qty >= @min order by ID");
        proc_.SetConnection(&connection_);
    }

    // Gives the values in the order the parameters were created, so a test can index them by
    // position. A Null becomes the word "null", which keeps it apart from an empty string.
    std::vector<std::string> values()
    {
        std::vector<std::string> out;
        for (int i = 0; i < proc_.Parameters().Count(); ++i) {
            const vcl::Variant& v = proc_.Parameters()[i].Value();
            out.push_back(v.IsNull() ? "null" : vcl::VarToStr(v));
        }
        return out;
    }

    TClientStoredProc proc_;
};

TEST_F(ClientStoredProc, ExecProcWritesBackOutputsAndTheReturnValue)
{
    proc_.ProcedureName = "AddStock";
    vcl::TParameters& p = proc_.Parameters();
    p.CreateParameter("@RETURN_VALUE", vcl::ftInteger, vcl::pdReturnValue, 0, vcl::Null);
    p.CreateParameter("@id", vcl::ftInteger, vcl::pdInput, 4, 2);
    p.CreateParameter("@delta", vcl::ftInteger, vcl::pdInput, 4, 3);
    p.CreateParameter("@total", vcl::ftInteger, vcl::pdOutput, 4, vcl::Null);
    proc_.ExecProc();
    // Pen starts with 12: adding 3 makes @total 15 and the return value 30, while the inputs 2 and
    // 3 stay as they were set.
    EXPECT_EQ(values(), (std::vector<std::string>{"30", "2", "3", "15"}));
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:15 3:pad:8 4:cap:1");
    EXPECT_FALSE(proc_.Active());

    // A row the procedure does not find leaves the output Null.
    p[1].SetValue(99);
    // p[1] is @id, as the return value holds position 0. The Null must replace the 15 left by the
    // call before.
    proc_.ExecProc();
    EXPECT_EQ(values()[3], "null");

    proc_.ProcedureName = "NoSuchProc";
    // Taken after the last successful call, so the comparison covers what that call wrote back as
    // well as the inputs.
    const std::vector<std::string> before = values();
    EXPECT_NE(ErrorOf([&] { proc_.ExecProc(); }), "");
    EXPECT_EQ(values(), before) << "a fault changes no parameter";

    TClientStoredProc bare;
    EXPECT_EQ(ErrorOf([&] { bare.ExecProc(); }), "Missing Connection property value");
    EXPECT_EQ(ErrorOf([&] { bare.Open(); }), "Missing Connection property value");
}

TEST_F(ClientStoredProc, OpenLoadsTheResultSetAndKeepsTheParameters)
{
    proc_.ProcedureName = "ListGoods";
    // ListGoods has no return statement and so returns 0. Starting from 77 makes it visible if
    // Open wrote that back.
    proc_.Parameters().CreateParameter("@RETURN_VALUE", vcl::ftInteger, vcl::pdReturnValue, 0, 77);
    proc_.Parameters().CreateParameter("@min", vcl::ftInteger, vcl::pdInput, 4, 8);
    proc_.Open();
    EXPECT_TRUE(proc_.Active());
    // The bound is inclusive: pad with exactly 8 stays beside pen with 12, while ink with 5 and
    // cap with 1 drop out.
    EXPECT_EQ(Rows(proc_), "2:pen 3:pad");
    ASSERT_EQ(proc_.Parameters().Count(), 2);
    EXPECT_EQ(proc_.Parameters()[0].Name, "@RETURN_VALUE");
    EXPECT_EQ(proc_.Parameters()[0].Direction, vcl::pdReturnValue);
    EXPECT_EQ(values(), (std::vector<std::string>{"77", "8"}));

    // Opening again replaces the result set with that of a new call.
    proc_.Parameters()[1].SetValue(1);
    // Called while the first result set is still open, with no Close between. A minimum of 1 lets
    // in all four rows, cap being the lowest with 1.
    proc_.Open();
    EXPECT_EQ(Rows(proc_), "1:ink 2:pen 3:pad 4:cap");
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(ClientStoredProc, RequestsCarryTheProcedureAndEveryParameterInOrder)
{
    Watch({"StoredProcOpen", "ExecProc"});
    proc_.ProcedureName = "ListGoods";
    proc_.EnableBCD = false;
    proc_.CommandTimeout = 12;
    proc_.Parameters().CreateParameter("@RETURN_VALUE", vcl::ftInteger, vcl::pdReturnValue, 0, vcl::Null);
    proc_.Parameters().CreateParameter("@min", vcl::ftInteger, vcl::pdInput, 4, 8);
    proc_.Open();
    proc_.Close();
    // Open left the return value Null, so this request must carry the same parameters as the one
    // before and the loop can check both alike.
    proc_.ExecProc();
    for (const char* method : {"StoredProcOpen", "ExecProc"}) {
        SCOPED_TRACE(method);
        // An assertion that stops the test, because the next lines index the first request.
        ASSERT_EQ(Requests(method).size(), 1u);
        vcl::TXMLDocument doc;
        doc.LoadFromXML(Requests(method)[0]);
        const vcl::TXMLNode root = doc.DocumentElement();
        EXPECT_EQ(root.NodeName(), "request");
        // Comparing whole vectors checks the order of the attributes too, and fails on an extra
        // one.
        EXPECT_EQ(AttributesOf(root), (std::vector<std::string>{"token=0", "server=", "user=", "password=",
                                                                 "database=shop", "commandtimeout=12",
                                                                 "connectiontimeout=" + std::to_string(
                                                                     connection_.ConnectionTimeout()),
                                                                 "storedproc=ListGoods", "enablebcd=false"}));
        const vcl::TXMLNodeList parameters = root.ChildNodes();
        ASSERT_EQ(parameters.Count(), 2);
        EXPECT_EQ(parameters[0].NodeName(), "parameter");
        EXPECT_EQ(AttributesOf(parameters[0]),
                  (std::vector<std::string>{"name=@RETURN_VALUE", "datatype=3", "direction=4", "size=0"}))
            << "a Null value travels as no value";
        // Type and direction travel as numbers: both parameters are ftInteger and show 3, while
        // pdInput shows 1 where pdReturnValue shows 4.
        EXPECT_EQ(AttributesOf(parameters[1]),
                  (std::vector<std::string>{"name=@min", "datatype=3", "direction=1", "size=4", "value=8"}));
    }
}
