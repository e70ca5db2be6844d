// The request frame and the connection and transaction methods, over real TCP.
#include "ServiceFixture.h"

using namespace servicetest;

namespace {

std::string tokenOnly(int32_t token, const std::string& server = "")
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = doc.AddChild("request");
    root.SetAttribute("token", std::to_string(token));
    root.SetAttribute("server", server);
    return doc.XML();
}

int32_t tokenOf(const std::string& reply)
{
    vcl::TXMLDocument doc;
    doc.LoadFromXML(SplitPrefixed(reply).xml);
    return vcl::StrToInt(doc.DocumentElement().AttributeText("token"));
}

}  // namespace

class ConnectionMethods : public ServiceTest {};

TEST_F(ConnectionMethods, SuccessRepliesAreTheExactLiterals)
{
    EXPECT_EQ(Call("OpenConnection", Request().Text()), std::string("\x09\x00\x00\x00<result/>", 13));

    const std::string begin = Call("BeginTrans", Request().Text());
    const int32_t token = tokenOf(begin);
    EXPECT_NE(token, 0);
    const std::string expected = "<result token='" + std::to_string(token) + "'/>";
    EXPECT_EQ(SplitPrefixed(begin).length, expected.size());
    EXPECT_EQ(begin.substr(4), expected);

    EXPECT_EQ(Call("CommitTrans", tokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    const int32_t second = tokenOf(Call("BeginTrans", Request().Text()));
    EXPECT_EQ(Call("RollbackTrans", tokenOnly(second)), std::string("\x09\x00\x00\x00<result/>", 13));
}

TEST_F(ConnectionMethods, CommitWithTokenZeroIsAnInvalidToken)
{
    for (const char* method : {"CommitTrans", "RollbackTrans"}) {
        const Prefixed reply = SplitPrefixed(Call(method, tokenOnly(0)));
        EXPECT_EQ(FaultOf(reply.xml), "无效的访问令牌");
        EXPECT_TRUE(reply.payload.empty());
    }
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("CommitTrans", tokenOnly(12345))).xml), "Missing ConnectionPool");
}

TEST_F(ConnectionMethods, FaultsTravelInTheirMethodsLayout)
{
    // A header integer that is not one: the conversion's text, in each method's layout.
    Request bad;
    bad.Root().SetAttribute("commandtimeout", "abc");
    const std::string message = "'abc' is not a valid integer value";
    for (const char* method : {"OpenConnection", "BeginTrans", "DataQuery", "BatchExec"})
        EXPECT_EQ(FaultOf(SplitPrefixed(Call(method, bad.Text())).xml), message) << method;
    for (const char* method : {"DataUpdate", "ExecSQL", "ExecProc", "StoredProcOpen"})
        EXPECT_EQ(FaultOf(Call(method, bad.Text())), message) << method;
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 0);  // the parse failed before a connection

    // Without a pool every method answers "Missing ConnectionPool", even for text that is not XML.
    host_->Service().SetConnectionPool(nullptr);
    for (const char* method : {"OpenConnection", "BeginTrans", "CommitTrans", "RollbackTrans", "DataQuery", "BatchExec"})
        EXPECT_EQ(FaultOf(SplitPrefixed(Call(method, "not xml")).xml), "Missing ConnectionPool") << method;
    for (const char* method : {"DataUpdate", "ExecSQL", "ExecProc", "StoredProcOpen"})
        EXPECT_EQ(FaultOf(Call(method, "not xml")), "Missing ConnectionPool") << method;
}

TEST_F(ConnectionMethods, TextThatIsNotXmlIsAnsweredByTheAdapter)
{
    const std::string reply = Call("ExecSQL", "<request");
    EXPECT_EQ(reply.rfind("<fault message='", 0), 0u) << reply;
}

TEST_F(ConnectionMethods, TheTokenRuleEndToEnd)
{
    Exec("create table Item (ID int primary key, Name varchar(20))");
    const int32_t token = tokenOf(Call("BeginTrans", Request().Text()));

    Request update(token);
    update.Item({{"sql", "insert into Item values (1, 'pen')"}});
    ASSERT_EQ(FaultOf(Call("DataUpdate", update.Text())), "");

    auto rowsSeen = [&](int32_t withToken) { return Scalar("select count(*) from Item", withToken) == "1"; };
    EXPECT_TRUE(rowsSeen(token));   // the transaction's own connection sees its uncommitted row
    EXPECT_FALSE(rowsSeen(0));      // another connection does not
    EXPECT_EQ(Call("RollbackTrans", tokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_FALSE(rowsSeen(0));
    // The token's transaction is over: it names no connection any more.
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("CommitTrans", tokenOnly(token))).xml), "Missing ConnectionPool");
    EXPECT_EQ(FaultOf(Call("DataUpdate", update.Text())), "Missing ConnectionPool");
}

TEST_F(ConnectionMethods, OpenConnectionWithTheTokenKeepsTheReservation)
{
    Exec("create table T (A int)");
    const int32_t token = tokenOf(Call("BeginTrans", Request().Text()));
    Request insert(token);
    insert.Item({{"enablebcd", "false"}, {"sql", "insert into T values (7)"}});
    ASSERT_EQ(FaultOf(Call("ExecSQL", insert.Text())), "");
    EXPECT_EQ(Call("OpenConnection", Request(token).Text()), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(Call("CommitTrans", tokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(Scalar("select A from T"), "7");
}

TEST_F(ConnectionMethods, DatabaseThatDoesNotExistRemovesTheConnection)
{
    Exec("select 1");  // one idle member for the default login
    const std::string fault = FaultOf(SplitPrefixed(Call("OpenConnection", Request(0, "nosuchdb").Text())).xml);
    EXPECT_FALSE(fault.empty());
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 0);  // it took the idle member and lost it
}

TEST_F(ConnectionMethods, AWrongLoginFailsTheOpenAndFreesTheConnection)
{
    Request r(0, "shop", "(local)");
    r.Root().SetAttribute("user", "sa");
    r.Root().SetAttribute("password", "wrong;Password=");
    const std::string fault = FaultOf(SplitPrefixed(Call("OpenConnection", r.Text())).xml);
    EXPECT_NE(fault.find("'sa' 登录失败"), std::string::npos) << fault;
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 0);
}

TEST_F(ConnectionMethods, ADatabaseNameCannotEndTheUseStatement)
{
    Exec("create table Secret (A int)");
    const std::string fault =
        FaultOf(SplitPrefixed(Call("OpenConnection", Request(0, "shop]; drop table Secret; --").Text())).xml);
    EXPECT_FALSE(fault.empty());
    Request count;
    count.Item({{"sql", "select count(*) from Secret"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("DataQuery", count.Text())).xml), "");
}
