// What an error in a client's statements ends, as each data method carries it over real TCP: a
// duplicate key ends its statement only, the procedure runs on, and the call answers the error;
// a method that runs in a transaction of its own (token 0) rolls all of it back, "DataQuery"
// keeps what ran, and under a client's token what ran stays in the client's transaction.
#include "ServiceFixture.h"

using namespace servicetest;

namespace {

const std::string kDuplicateHead = "Violation of PRIMARY KEY constraint 'PK__Stock__";
const std::string kDuplicateTail = "'. Cannot insert duplicate key in object 'dbo.Stock'. The duplicate key value is (1).";

// A call of a method whose work runs "exec Restock" (the procedure below), or calls it by name.
struct MethodCase {
    const char* method;
    bool prefixed;     // a length-prefixed reply (else plain)
    int rowsAtToken0;  // Stock's rows after the call with token 0
};

class StatementErrors : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        Exec("create table Stock (ID int primary key, Qty int)");
        Exec("insert into Stock values (1, 10)");
        Exec("insert into Stock values (2, 20)");
        // Its first insert meets the key of row 1; SQL Server runs the second and the select.
        Exec("create procedure Restock as "
             "insert into Stock values (1, 0); insert into Stock values (3, 30); select count(*) as N from Stock");
    }

    std::string call(const MethodCase& c, int32_t token)
    {
        Request r(token);
        const std::string method = c.method;
        if (method == "ExecProc" || method == "StoredProcOpen") {
            r.Root().SetAttribute("storedproc", "Restock");
            r.Root().SetAttribute("enablebcd", "false");
        } else if (method == "BatchExec") {
            r.Item({{"batchtype", "3"}, {"enablebcd", "false"}, {"sql", "exec Restock"}});
        } else {
            r.Item({{"sql", "exec Restock"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
        }
        const std::string reply = Call(c.method, r.Text());
        return FaultOf(c.prefixed ? SplitPrefixed(reply).xml : reply);
    }

    static void expectDuplicate(const std::string& fault, const char* method)
    {
        EXPECT_EQ(fault.substr(0, kDuplicateHead.size()), kDuplicateHead) << method << ": " << fault;
        ASSERT_GE(fault.size(), kDuplicateTail.size()) << method;
        EXPECT_EQ(fault.substr(fault.size() - kDuplicateTail.size()), kDuplicateTail) << method;
    }
};

const MethodCase kMethods[] = {
    {"DataQuery", true, 3},  // no transaction of its own: what ran stays
    {"ExecSQL", false, 2},   {"ExecProc", false, 2}, {"StoredProcOpen", false, 2},
    {"BatchExec", true, 2},  {"DataUpdate", false, 2},
};

}  // namespace

TEST_F(StatementErrors, Token0KeepsWhatRanOnlyWithoutATransactionOfItsOwn)
{
    for (const MethodCase& c : kMethods) {
        expectDuplicate(call(c, 0), c.method);
        EXPECT_EQ(Scalar("select count(*) from Stock"), std::to_string(c.rowsAtToken0)) << c.method;
        Exec("delete from Stock where ID = 3");
    }
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 1);
}

TEST_F(StatementErrors, UnderATokenTheStatementAloneIsUndone)
{
    for (const MethodCase& c : kMethods) {
        const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));
        expectDuplicate(call(c, token), c.method);
        // The procedure ran on: its second insert is in the client's open transaction.
        EXPECT_EQ(Scalar("select count(*) from Stock", token), "3") << c.method;
        EXPECT_EQ(Scalar("select @@trancount", token), "1") << c.method;
        EXPECT_EQ(FaultOf(SplitPrefixed(Call("CommitTrans", TokenOnly(token))).xml), "") << c.method;
        EXPECT_EQ(Scalar("select Qty from Stock where ID = 3"), "30") << c.method;
        Exec("delete from Stock where ID = 3");
    }
}

// An error that ends the batch (a conversion, 245) runs nothing after it, also under a token.
TEST_F(StatementErrors, AConversionErrorEndsTheBatch)
{
    Exec("create procedure Convert as "
         "insert into Stock values (3, 30); update Stock set Qty = 'many' where ID = 3; "
         "insert into Stock values (4, 40); select count(*) as N from Stock");
    Request r;
    r.Item({{"sql", "exec Convert"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("DataQuery", r.Text())).xml),
              "Conversion failed when converting the varchar value 'many' to data type int.");
    EXPECT_EQ(Scalar("select count(*) from Stock"), "3");
}
