// The request frame and the connection and transaction methods, over real TCP.
#include "ServiceFixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/sqlserver/SqlError.h"
#include "tests/dataservice/RollbackGate.h"

namespace {

const std::string Done("\x09\x00\x00\x00<result/>", 13);
const std::string TooManyTransactions = "本连接进行中的事务已达上限,请先结束已开始的事务。";
const std::string PoolWaitExpired = "服务器的数据库连接已全部占用,等待超时,请稍后再试。";
const std::string MemberWaitExpired = "等待本事务的上一个请求结束超时,请稍后再试。";
const std::string TooManyWaiting = "本连接等待数据库连接的事务已达上限,请稍后再试。";

std::string CountMismatch(int previous, int current)
{
    return "Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. "
           "Previous count = " +
           std::to_string(previous) + ", current count = " + std::to_string(current) + ".";
}

}  // namespace

using namespace servicetest;

class ConnectionMethods : public ServiceTest {
protected:
    // Creates table Item and begins a transaction that writes to it, and so holds the write
    // lock of database "shop" until it ends; gives its token.
    int32_t LockItems()
    {
        Exec("create table Item (ID int primary key)");
        const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));
        EXPECT_EQ(FaultOf(Call("ExecSQL", InsertItem(0, token))), "");
        return token;
    }

    // Begins a transaction over a raw connection (its receive time-out set to seconds); its
    // token, or 0 when no answer came.
    static int32_t BeginOver(loopback::RawClient& client, int seconds = 60)
    {
        client.SetReceiveTimeout(seconds);
        client.Send(loopback::Call("BeginTrans", 1, Request().Text()));
        const std::optional<std::string> begun = client.ReadFrame();
        return begun ? TokenOf(loopback::SplitCall(*begun).body) : 0;
    }

    // An "ExecSQL" request that inserts one Item row.
    static std::string InsertItem(int id, int32_t token = 0, int commandTimeout = 30)
    {
        Request insert(token);
        insert.Root().SetAttribute("commandtimeout", std::to_string(commandTimeout));
        insert.Item({{"enablebcd", "false"}, {"sql", "insert into Item values (" + std::to_string(id) + ")"}});
        return insert.Text();
    }
};

TEST_F(ConnectionMethods, SuccessRepliesAreTheExactLiterals)
{
    EXPECT_EQ(Call("OpenConnection", Request().Text()), std::string("\x09\x00\x00\x00<result/>", 13));

    const std::string begin = Call("BeginTrans", Request().Text());
    const int32_t token = TokenOf(begin);
    EXPECT_NE(token, 0);
    const std::string expected = "<result token='" + std::to_string(token) + "'/>";
    EXPECT_EQ(SplitPrefixed(begin).length, expected.size());
    EXPECT_EQ(begin.substr(4), expected);

    EXPECT_EQ(Call("CommitTrans", TokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    const int32_t second = TokenOf(Call("BeginTrans", Request().Text()));
    EXPECT_EQ(Call("RollbackTrans", TokenOnly(second)), std::string("\x09\x00\x00\x00<result/>", 13));
}

TEST_F(ConnectionMethods, CommitWithTokenZeroIsAnInvalidToken)
{
    for (const char* method : {"CommitTrans", "RollbackTrans"}) {
        const Prefixed reply = SplitPrefixed(Call(method, TokenOnly(0)));
        EXPECT_EQ(FaultOf(reply.xml), "无效的访问令牌");
        EXPECT_TRUE(reply.payload.empty());
    }
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("CommitTrans", TokenOnly(12345))).xml), "Missing ConnectionPool");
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
    const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));

    Request update(token);
    update.Item({{"sql", "insert into Item values (1, 'pen')"}});
    ASSERT_EQ(FaultOf(Call("DataUpdate", update.Text())), "");

    auto rowsSeen = [&](int32_t withToken) { return Scalar("select count(*) from Item", withToken) == "1"; };
    EXPECT_TRUE(rowsSeen(token));   // the transaction's own connection sees its uncommitted row
    EXPECT_FALSE(rowsSeen(0));      // another connection does not
    EXPECT_EQ(Call("RollbackTrans", TokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_FALSE(rowsSeen(0));
    // The token's transaction is over: it names no connection any more.
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("CommitTrans", TokenOnly(token))).xml), "Missing ConnectionPool");
    EXPECT_EQ(FaultOf(Call("DataUpdate", update.Text())), "Missing ConnectionPool");
}

// An end that fails leaves the member reserved under its token, so that the client may try
// again; only an end that succeeds gives it back. Over the adapter and in-process alike: the
// two take the transaction's member in ways of their own.
TEST_F(ConnectionMethods, AFailedEndKeepsTheReservationAndASuccessfulOneEndsIt)
{
    Exec("create table T (A int)");
    TDataService& service = host_->Service();
    using TRoute = std::function<std::string(const std::string& method, const std::string& body)>;
    const std::map<std::string, TRoute> routes = {
        {"over TCP", [&](const std::string& method, const std::string& body) { return Call(method, body); }},
        {"in-process",
         [&](const std::string& method, const std::string& body) {
             std::string reply;
             service.OnRequest(method, body, reply);
             return reply;
         }},
    };
    auto statement = [](int32_t token, const std::string& sql) {
        Request r(token);
        r.Item({{"enablebcd", "false"}, {"sql", sql}});
        return r.Text();
    };
    for (const auto& [route, call] : routes) {
        SCOPED_TRACE(route);
        const int32_t token = TokenOf(call("BeginTrans", Request().Text()));
        // A statement of the transaction ends it on the server: both ends now fail.
        ASSERT_EQ(FaultOf(call("ExecSQL", statement(token, "rollback"))), "");
        EXPECT_EQ(FaultOf(SplitPrefixed(call("CommitTrans", TokenOnly(token))).xml),
                  sqlserver::texts::CommitWithoutBegin);
        EXPECT_EQ(FaultOf(SplitPrefixed(call("RollbackTrans", TokenOnly(token))).xml),
                  sqlserver::texts::RollbackWithoutBegin);
        // Still the token's: its calls reach the member, and an end that succeeds ends it.
        ASSERT_EQ(FaultOf(call("ExecSQL", statement(token, "begin tran; insert into T values (1)"))), "");
        EXPECT_EQ(call("CommitTrans", TokenOnly(token)), Done);
        EXPECT_EQ(FaultOf(call("ExecSQL", statement(token, "select 1"))), "Missing ConnectionPool");
        EXPECT_EQ(FaultOf(SplitPrefixed(call("RollbackTrans", TokenOnly(token))).xml), "Missing ConnectionPool");
    }
    EXPECT_EQ(Scalar("select count(*) from T"), "2");
    EXPECT_EQ(host_->Pool().BusyMembers(), 0);
}

TEST_F(ConnectionMethods, OpenConnectionWithTheTokenKeepsTheReservation)
{
    Exec("create table T (A int)");
    const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));
    Request insert(token);
    insert.Item({{"enablebcd", "false"}, {"sql", "insert into T values (7)"}});
    ASSERT_EQ(FaultOf(Call("ExecSQL", insert.Text())), "");
    EXPECT_EQ(Call("OpenConnection", Request(token).Text()), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(Call("CommitTrans", TokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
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

TEST_F(ConnectionMethods, ATransactionATokenZeroRequestLeftOpenDoesNotReachTheNextRequest)
{
    Request open(0, "master");
    open.Item({{"sql", "begin tran; select 1 as A"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    ASSERT_EQ(FaultOf(SplitPrefixed(Call("DataQuery", open.Text())).xml), CountMismatch(0, 1));
    // The same pooled connection serves the next requests of the login.
    const std::string begin = Call("BeginTrans", Request(0, "master").Text());
    ASSERT_EQ(FaultOf(SplitPrefixed(begin).xml), "");
    EXPECT_EQ(Call("RollbackTrans", TokenOnly(TokenOf(begin))), std::string("\x09\x00\x00\x00<result/>", 13));
    Exec("create table AfterIt (A int)");  // database "shop": switching databases works
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 1);
}

TEST_F(ConnectionMethods, AClientThatVanishesInsideItsTransactionGivesItsLocksBack)
{
    Exec("create table Item (ID int primary key)");
    {
        OtherClient vanishing(port_);
        const int32_t token = TokenOf(vanishing.proxy.Invoke("BeginTrans", Request().Text()));
        Request insert(token);
        insert.Item({{"enablebcd", "false"}, {"sql", "insert into Item values (1)"}});  // takes the write lock
        ASSERT_EQ(FaultOf(vanishing.proxy.Invoke("ExecSQL", insert.Text())), "");
    }
    // Its reservation is rolled back and freed when its connection ends, so others write again.
    Request write;
    write.Root().SetAttribute("commandtimeout", "10");
    write.Item({{"enablebcd", "false"}, {"sql", "insert into Item values (2)"}});
    EXPECT_EQ(FaultOf(Call("ExecSQL", write.Text())), "");
    EXPECT_EQ(Scalar("select count(*) from Item where ID = 1"), "0");
    EXPECT_TRUE(loopback::WaitUntil([&] { return host_->Pool().GetActiveConnections() == 1; }));
}

TEST_F(ConnectionMethods, TwoRequestsOfOneTransactionAtOnceTakeTurns)
{
    // Another transaction holds the database's write lock, so the first request of ours to
    // get the connection waits on it, holding the connection; the second waits for its turn.
    const int32_t blocker = LockItems();
    const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));
    std::atomic<int>& running = CountCalls("ExecSQL");
    ParallelCalls requests(proxy_, "ExecSQL", {InsertItem(1, token), InsertItem(2, token)});
    ASSERT_TRUE(loopback::WaitUntil([&] { return running == 1; }));
    EXPECT_EQ(Call("CommitTrans", TokenOnly(blocker)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(requests.Faults(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(Call("CommitTrans", TokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(Scalar("select count(*) from Item"), "3");
}

// The calls of one transaction sent back to back (an AsyncExecSQL, then the end) run in the order
// sent, however long the running places keep them waiting: the end does not overtake them, and
// each answers as it would have one by one. Calls of one connection without a token still run
// side by side.
TEST_F(ConnectionMethods, ATransactionsCallsRunInTheOrderSentItsEndIncluded)
{
    struct TCase {
        std::vector<std::string> statements;  // under the transaction, then its end
        const char* end;
        bool compressed;   // the calls' bodies
        const char* rows;  // in table Item afterwards
    };
    const TCase cases[] = {
        {{"insert into Item values (1)"}, "CommitTrans", false, "1"},
        {{"insert into Item values (2)", "update Item set ID = 3 where ID = 2"}, "CommitTrans", true, "1,3"},
        {{"insert into Item values (4)", "insert into Item values (5)"}, "RollbackTrans", false, "1,3"},
    };
    Exec("create table Item (ID int primary key)");
    {
        vcl::TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database other");
        admin.Execute("use [other]");
        admin.Execute("create table Lock (ID int)");
    }
    auto statement = [](const std::string& sql, int32_t token, const std::string& database = "shop") {
        Request r(token, database);
        r.Item({{"enablebcd", "false"}, {"sql", sql}});
        return r.Text();
    };
    // A transaction in database "other" holds its write lock, so that a writer there waits.
    auto lockOther = [&] {
        const int32_t token = TokenOf(Call("BeginTrans", Request(0, "other").Text()));
        EXPECT_EQ(FaultOf(Call("ExecSQL", statement("insert into Lock values (0)", token, "other"))), "");
        return token;
    };
    std::atomic<int>& running = CountCalls("ExecSQL");
    host_->Adapter().SetMaxRunningCalls(1);
    for (const TCase& c : cases) {
        loopback::RawClient client(port_);
        const int32_t token = BeginOver(client);
        ASSERT_NE(token, 0);
        const int32_t blocker = lockOther();
        // A writer of another client takes the one running place and waits for the lock.
        const int before = running;
        ParallelCalls writer(port_, "ExecSQL", {statement("insert into Lock values (1)", 0, "other")});
        ASSERT_TRUE(loopback::WaitUntil([&] { return running == before + 1; }));
        auto call = [&](const char* method, int32_t pin, const std::string& body) {
            const int32_t compress = c.compressed ? 1 : 0;
            return loopback::Frame(BuildCallMessage(method, pin, compress, CompressBody(compress, body)));
        };
        std::string burst;
        int32_t pin = 2;
        for (const std::string& sql : c.statements) burst += call("ExecSQL", pin++, statement(sql, token));
        burst += call(c.end, pin, TokenOnly(token));
        client.Send(burst);
        EXPECT_EQ(Call("CommitTrans", TokenOnly(blocker)), Done);
        EXPECT_EQ(writer.Faults(), std::vector<std::string>{""});
        for (size_t r = 0; r <= c.statements.size(); ++r) {
            const std::optional<std::string> frame = client.ReadFrame();
            ASSERT_TRUE(frame);
            loopback::Reply reply = loopback::SplitCall(*frame);
            if (c.compressed) reply.body = ExpandBody(1, reply.body.data(), reply.body.size());
            if (reply.header.method == c.end)
                EXPECT_EQ(reply.body, Done) << c.end;
            else
                EXPECT_EQ(FaultOf(reply.body), "") << c.statements[static_cast<size_t>(reply.header.pin - 2)];
        }
        std::string ids;
        for (int id = 1; id <= 5; ++id)
            if (Scalar("select count(*) from Item where ID = " + std::to_string(id)) == "1")
                ids += (ids.empty() ? "" : ",") + std::to_string(id);
        EXPECT_EQ(ids, c.rows);
    }

    // Two calls of one connection without a token both wait for the lock at once.
    host_->Adapter().SetMaxRunningCalls(4);
    const int32_t blocker = lockOther();
    loopback::RawClient client(port_);
    client.SetReceiveTimeout(60);
    const int before = running;
    client.Send(loopback::Call("ExecSQL", 1, statement("insert into Lock values (2)", 0, "other")) +
                loopback::Call("ExecSQL", 2, statement("insert into Lock values (3)", 0, "other")));
    ASSERT_TRUE(loopback::WaitUntil([&] { return running == before + 2; }));
    EXPECT_EQ(Call("CommitTrans", TokenOnly(blocker)), Done);
    for (int r = 0; r < 2; ++r) {
        const std::optional<std::string> frame = client.ReadFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(FaultOf(loopback::SplitCall(*frame).body), "");
    }
}

// The key that orders a call as it arrives is the token its frame reads from the whole document,
// whatever the layout of the start tag; where the start tag alone cannot tell, the call is not
// ordered. A document the frame refuses is answered with a fault, whatever its key.
TEST(OrderKey, IsTheTokenTheFrameReads)
{
    const struct {
        const char* text;
        uint64_t key;
    } cases[] = {
        {"<request token='12' server=''/>", 12},
        {"<request server=\"a>b\" token=\"-1\"><datatable sql='select 1'/></request>", 0xFFFFFFFFu},
        {"\xEF\xBB\xBF<?xml version='1.0'?>\n<?pi x?> <request\ttoken = '7'\n>x</request>", 7},
        {"<request token='&#51;4'/>", 34},
        {"<request token='0'/>", 0},
        {"<request token=\"8\" server='a&amp;b' user=\"u\" />", 8},
        {"<request token='3' server='a\tb'/>", 3},
        {"<request a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a12='' a13='' a14='' "
         "a15='' a16='' token='4'/>",
         4},
        // What only looks like a token, before or instead of the real one.
        {"<request server='token=\"5\"' token='6'/>", 6},
        {"<request server=\"x' token='5'\" token='7'/>", 7},
        {"<request tokens='5' xtoken='9' token='3'/>", 3},
        {"<request server='&lt;token=&quot;5&quot;' token='2'/>", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RequestOrderKey(c.text), c.key) << c.text;
        vcl::TXMLDocument document;
        document.LoadFromXML(c.text);
        const TRequestHeader header = ReadRequestHeader(document.ChildNodes().First(), THeaderForm::TokenAndServer);
        EXPECT_EQ(static_cast<uint32_t>(header.token), c.key) << c.text;
    }
    // Documents the frame refuses: their calls are faults in whatever turn they take.
    for (const char* text :
         {"<!-- c --><request token='5'/>", "<request token='5' server='cut", "<request token='5' token='6'/>",
          "text<request token='5'/>", "<request server='a' token='9' server='b'/>", "<request token='6'server='a'/>",
          "<request token='6' / >", "<request token='2' server='&lt;'", "<request token='5x'/>",
          "<request xtoken='9'/>"}) {
        RequestOrderKey(text);
        vcl::TXMLDocument document;
        EXPECT_ANY_THROW({
            document.LoadFromXML(text);
            ReadRequestHeader(document.ChildNodes().First(), THeaderForm::TokenAndServer);
        }) << text;
    }
}

// A call's key as it arrives is read from the first OrderPeek bytes of its document: for every
// form the parser reads it is the parser's token, or the frame refuses the call, since its place
// among its connection's calls was taken under another key. Each form checked against the parser.
TEST(OrderKey, IsWhatTheParserReadsOrTheFrameRefusesTheCall)
{
    const std::string far(TRequestAdapter::OrderPeek + 1024, 'p');
    const struct {
        const char* name;
        std::string text;
        bool read;  // whether the start tells
    } cases[] = {
        {"a document type", "<!DOCTYPE request><request token='5' server=''/>", true},
        {"a document type with a literal", "<!DOCTYPE request PUBLIC 'x>' \"y'>\">\n<request token='6'/>", true},
        {"everything the parser passes over",
         "\xEF\xBB\xBF<?xml version='1.0'?>\n<!DOCTYPE r>\n<?pi?> <request token='7'/>", true},
        {"a long start tag, the token first", "<request token='8' pad='" + far + "'/>", true},
        {"a document type with a subset", "<!DOCTYPE request [<!ENTITY e 'v'>]><request token='9'/>", false},
        {"the token past the first bytes", "<request pad='" + far + "' token='10'/>", false},
        {"token 0 past the first bytes", "<request pad='" + far + "' token='0'/>", true},
        {"a comment first", "<!-- x --><request token='11'/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t key = RequestOrderKey(std::string_view(c.text).substr(0, TRequestAdapter::OrderPeek));
        vcl::TXMLDocument document;
        std::optional<int32_t> token;
        try {
            document.LoadFromXML(c.text);
            token = ReadRequestHeader(document.ChildNodes().First(), THeaderForm::TokenAndServer).token;
        } catch (const vcl::Exception&) {
            // The frame refuses the document itself, whatever its key.
        }
        if (!token) {
            EXPECT_FALSE(c.read);
            continue;
        }
        EXPECT_EQ(key == static_cast<uint32_t>(*token), c.read) << key << " " << *token;
        try {
            ReadRequestHeader(document.ChildNodes().First(), THeaderForm::TokenAndServer, key);
            EXPECT_TRUE(c.read);
        } catch (const vcl::Exception& e) {
            EXPECT_FALSE(c.read);
            EXPECT_EQ(e.Message(), TextOrderUnknown);
        }
    }
}

// Calls of a transaction sent back to back in forms a careful peer may write (a document type
// before the request, white space, a declaration or a byte-order mark before the call header's
// element, the token far into the start tag) run in the order sent, or are refused unrun: an
// insert and then the end, an insert and then an update, twenty times each.
TEST_F(ConnectionMethods, ATransactionsCallsRunInOrderWhateverTheirFormOrAreRefused)
{
    Exec("create table Ordered (ID int primary key)");
    const std::string far(TRequestAdapter::OrderPeek + 1024, 'p');
    struct TForm {
        const char* name;
        std::function<std::string(const std::string& document)> body;
        std::function<std::string(const std::string& method, int32_t pin)> header;
        bool refused;
    };
    auto plainHeader = [](const std::string& method, int32_t pin) {
        return "<" + method + " pin=\"" + std::to_string(pin) + "\" compress=\"0\"/>";
    };
    auto plainBody = [](const std::string& document) { return document; };
    const TForm forms[] = {
        {"a document type before the request",
         [](const std::string& document) { return "<!DOCTYPE request>" + document; }, plainHeader, false},
        {"white space before the call header", plainBody,
         [&](const std::string& method, int32_t pin) { return "\r\n  " + plainHeader(method, pin); }, false},
        {"a declaration before the call header", plainBody,
         [&](const std::string& method, int32_t pin) { return "<?xml version=\"1.0\"?>" + plainHeader(method, pin); },
         false},
        {"a byte-order mark before the call header", plainBody,
         [&](const std::string& method, int32_t pin) { return "\xEF\xBB\xBF" + plainHeader(method, pin); }, false},
        {"the token far into the start tag",
         [&](const std::string& document) { return "<request pad='" + far + "' " + document.substr(9); }, plainHeader,
         true},
    };
    auto frame = [](const std::string& header, const std::string& body) {
        std::string message;
        AppendUInt32LE(message, static_cast<uint32_t>(header.size()));
        return loopback::Frame(message + header + body);
    };
    auto statement = [](const std::string& sql, int32_t token) {
        Request r(token);
        r.Item({{"enablebcd", "false"}, {"sql", sql}});
        return r.Text();
    };
    constexpr int Trials = 20;
    int id = 0;
    for (const bool update : {false, true}) {
        for (int trial = 0; trial < Trials; ++trial) {
            const TForm& form = forms[trial % std::size(forms)];
            SCOPED_TRACE(std::string(form.name) + (update ? ", insert then update" : ", insert then commit") +
                         ", trial " + std::to_string(trial));
            loopback::RawClient client(port_);
            const int32_t token = BeginOver(client);
            ASSERT_NE(token, 0);
            ++id;
            std::string burst = frame(form.header("ExecSQL", 2),
                                      form.body(statement("insert into Ordered values (" + std::to_string(id) + ")", token)));
            burst += update ? frame(form.header("ExecSQL", 3),
                                    form.body(statement("update Ordered set ID = -ID where ID = " + std::to_string(id), token)))
                            : frame(form.header("CommitTrans", 3), form.body(TokenOnly(token)));
            client.Send(burst);
            std::map<int32_t, std::string> replies;
            for (int r = 0; r < 2; ++r) {
                const std::optional<std::string> reply = client.ReadFrame();
                ASSERT_TRUE(reply);
                const loopback::Reply split = loopback::SplitCall(*reply);
                replies[split.header.pin] =
                    FaultOf(split.header.method == "ExecSQL" ? split.body : SplitPrefixed(split.body).xml);
            }
            if (form.refused) {
                EXPECT_EQ(replies[2], TextOrderUnknown);
                EXPECT_EQ(replies[3], TextOrderUnknown);
            } else {
                EXPECT_EQ(replies[2], "");
                EXPECT_EQ(replies[3], "");
            }
            if (update || form.refused) {
                // The transaction acts only for the connection that began it.
                client.Send(loopback::Call("CommitTrans", 4, TokenOnly(token)));
                const std::optional<std::string> committed = client.ReadFrame();
                ASSERT_TRUE(committed);
                EXPECT_EQ(loopback::SplitCall(*committed).body, Done);
            }
            // Never out of order: the row is there, updated, exactly when its calls ran.
            const std::string stored =
                Scalar("select coalesce(sum(ID), 0) from Ordered where abs(ID) = " + std::to_string(id));
            const int expected = form.refused ? 0 : update ? -id : id;
            EXPECT_EQ(stored, std::to_string(expected));
        }
    }
}

TEST_F(ConnectionMethods, EndingATransactionNeverWaitsBehindTheBoundOnRunningCalls)
{
    host_->Adapter().SetMaxRunningCalls(2);
    const int32_t token = LockItems();
    // Every place is taken by a call waiting for the transaction's write lock.
    std::atomic<int>& running = CountCalls("ExecSQL");
    ParallelCalls writers(port_, "ExecSQL", {InsertItem(1, 0, 20), InsertItem(2, 0, 20)});
    ASSERT_TRUE(loopback::WaitUntil([&] { return running == 2; }));
    // The commit runs all the same, and frees them.
    EXPECT_EQ(Call("CommitTrans", TokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(writers.Faults(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(Scalar("select count(*) from Item"), "3");
}

TEST_F(ConnectionMethods, ConcurrentTokenZeroCallsGetAConnectionAndATransferFileEach)
{
    const int32_t blocker = LockItems();
    std::vector<std::string> batches;
    for (int id : {1, 2}) {
        Request batch;
        batch.Item({{"batchtype", "3"}, {"sql", "insert into Item values (" + std::to_string(id) + ")"}});
        batches.push_back(batch.Text());
    }
    ParallelCalls calls(port_, "BatchExec", batches);
    // Both wait for the write lock, each on its own connection with its own transfer file.
    EXPECT_TRUE(loopback::WaitUntil([&] { return TransferFiles().size() == 2; }));
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 3);
    EXPECT_EQ(Call("CommitTrans", TokenOnly(blocker)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(calls.Faults(), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(TransferFiles().empty());
}

TEST_F(ConnectionMethods, ClearingThePoolWhileACallRunsOverTcp)
{
    const int32_t blocker = LockItems();
    std::atomic<int>& running = CountCalls("ExecSQL");
    ParallelCalls writer(port_, "ExecSQL", {InsertItem(1)});
    // The call has begun and holds a connection of its own beside the blocker's.
    ASSERT_TRUE(loopback::WaitUntil([&] { return running == 1 && host_->Pool().GetActiveConnections() == 2; }));
    host_->Pool().Clear();  // the blocker's reservation goes; the running call keeps its connection
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 0);
    EXPECT_EQ(writer.Faults(), std::vector<std::string>{""});
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 0);  // its give-back freed it
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("CommitTrans", TokenOnly(blocker))).xml), "Missing ConnectionPool");
    EXPECT_EQ(Scalar("select count(*) from Item"), "1");
}

TEST_F(ConnectionMethods, AnAdmissionCheckRefusesEveryMethodInItsLayout)
{
    std::mutex seenLock;
    std::vector<TCustomTcpSocket*> seen;
    std::atomic<bool> admit{false};
    host_->Service().SetAdmissionCheck([&](TCustomTcpSocket* connection) {
        std::lock_guard guard(seenLock);
        seen.push_back(connection);
        return admit.load();
    });
    const std::string refused = "连接未通过服务器验证,请求被拒绝！";
    for (const TRemoteMethod& entry : RemoteMethods) {
        const std::string method(entry.name);
        const std::string body = std::string_view(method).ends_with("Trans") && method[0] != 'B' ? TokenOnly(1) : Request().Text();
        const std::string reply = Call(method, body);
        const bool prefixed = std::string_view("OpenConnection BeginTrans CommitTrans RollbackTrans DataQuery BatchExec")
                                  .find(method) != std::string_view::npos;
        const std::string xml = prefixed ? SplitPrefixed(reply).xml : reply;
        EXPECT_EQ(FaultOf(xml), refused) << method;
        if (prefixed) {
            EXPECT_EQ(SplitPrefixed(reply).length + 4, reply.size()) << method;
        }
    }
    {
        std::lock_guard guard(seenLock);
        ASSERT_EQ(seen.size(), 10u);
        EXPECT_NE(seen.front(), nullptr) << "the check sees the connection the call came over";
    }
    admit = true;
    EXPECT_EQ(Call("OpenConnection", Request().Text()), std::string("\x09\x00\x00\x00<result/>", 13));
    // A call made in-process, not through the adapter, is not checked.
    admit = false;
    std::string reply;
    host_->Service().OnRequest("OpenConnection", Request().Text(), reply);
    EXPECT_EQ(reply, std::string("\x09\x00\x00\x00<result/>", 13));
    host_->Service().SetAdmissionCheck(nullptr);
}

TEST_F(ConnectionMethods, AStaleTokenNeverNamesALaterTransaction)
{
    Exec("create table Item (ID int primary key)");
    const int32_t stale = TokenOf(Call("BeginTrans", Request().Text()));
    ASSERT_EQ(Call("CommitTrans", TokenOnly(stale)), Done);

    // Another client's transaction gets the same pooled connection.
    OtherClient c(port_);
    const int32_t token = TokenOf(c.proxy.Invoke("BeginTrans", Request().Text()));
    ASSERT_EQ(host_->Pool().GetActiveConnections(), 1);
    ASSERT_EQ(FaultOf(c.proxy.Invoke("ExecSQL", InsertItem(1, token))), "");

    // The first client's resent end of its old transaction reaches nothing.
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("RollbackTrans", TokenOnly(stale))).xml), "Missing ConnectionPool");
    EXPECT_EQ(FaultOf(Call("ExecSQL", InsertItem(2, stale))), "Missing ConnectionPool");
    EXPECT_EQ(c.proxy.Invoke("CommitTrans", TokenOnly(token)), Done);
    EXPECT_EQ(Scalar("select count(*) from Item where ID = 1"), "1");
    EXPECT_EQ(Scalar("select count(*) from Item"), "1");
}

TEST_F(ConnectionMethods, ATokenActsOnlyForTheConnectionThatBeganIt)
{
    Exec("create table Item (ID int primary key)");
    OtherClient c(port_);
    const int32_t token = TokenOf(c.proxy.Invoke("BeginTrans", Request().Text()));
    ASSERT_EQ(FaultOf(c.proxy.Invoke("ExecSQL", InsertItem(1, token))), "");

    // Every other connection, from this computer or another, is refused and changes nothing.
    for (const char* method : {"CommitTrans", "RollbackTrans"}) {
        EXPECT_EQ(FaultOf(SplitPrefixed(Call(method, TokenOnly(token))).xml), "Missing ConnectionPool") << method;
        EXPECT_EQ(FaultOf(SplitPrefixed(CallFrom("127.0.0.2", port_, method, TokenOnly(token))).xml),
                  "Missing ConnectionPool")
            << method;
    }
    EXPECT_EQ(FaultOf(Call("ExecSQL", InsertItem(2, token))), "Missing ConnectionPool");
    EXPECT_EQ(Scalar("select count(*) from Item", token), "fault: Missing ConnectionPool");
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("OpenConnection", Request(token).Text())).xml), "Missing ConnectionPool");

    EXPECT_EQ(c.proxy.Invoke("CommitTrans", TokenOnly(token)), Done);
    EXPECT_EQ(Scalar("select count(*) from Item where ID = 1"), "1");
    EXPECT_EQ(Scalar("select count(*) from Item"), "1");
}

TEST_F(ConnectionMethods, OneConnectionsTransactionsAreBounded)
{
    const int bound = host_->Pool().MaxReservations;
    const size_t descriptorsBefore = OpenDescriptors();
    const long residentBefore = ResidentKiB();
    std::vector<int32_t> tokens;
    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string reply = Call("BeginTrans", Request().Text());
        const std::string fault = FaultOf(SplitPrefixed(reply).xml);
        if (fault.empty())
            tokens.push_back(TokenOf(reply));
        else if (fault == TooManyTransactions)
            ++refused;
        else
            FAIL() << fault;
    }
    EXPECT_EQ(static_cast<int>(tokens.size()), bound);
    EXPECT_EQ(refused, 5000 - bound);
    EXPECT_EQ(host_->Pool().GetActiveConnections(), bound);  // nothing reserved past the bound
    EXPECT_LT(OpenDescriptors(), descriptorsBefore + 4 * static_cast<size_t>(bound) + 16);
#if !defined(__SANITIZE_ADDRESS__)  // its allocator holds freed memory back for a while
    EXPECT_LT(ResidentKiB() - residentBefore, 64 * 1024);
#else
    (void)residentBefore;
#endif

    // Another computer is served, and the connection stays usable.
    EXPECT_EQ(CallFrom("127.0.0.2", port_, "OpenConnection", Request().Text()), Done);
    EXPECT_EQ(Call("CommitTrans", TokenOnly(tokens.back())), Done);
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("BeginTrans", Request().Text())).xml), "");
}

TEST_F(ConnectionMethods, OneAddressesTransactionsLeaveAShareForRequestsWithoutAToken)
{
    host_->Pool().MaxMembers = 8;  // six for transactions; one address may hold four while others wait
    // An office behind one address, two client connections: nobody else waits, so it is not
    // cut down to its address's bound, only kept off the share.
    OtherClient first(port_), second(port_);
    std::vector<std::pair<OtherClient*, int32_t>> begun;
    for (int i = 0; i < 3; ++i) {
        for (OtherClient* client : {&first, &second}) {
            const std::string reply = client->proxy.Invoke("BeginTrans", Request().Text());
            ASSERT_EQ(FaultOf(SplitPrefixed(reply).xml), "");
            begun.emplace_back(client, TokenOf(reply));
        }
    }
    // Past the share a new transaction waits for one to end, whichever address it comes from:
    // up to its command time-out, then it is told, and nothing is reserved.
    Request shortWait;
    shortWait.Root().SetAttribute("commandtimeout", "1");
    EXPECT_EQ(FaultOf(SplitPrefixed(first.proxy.Invoke("BeginTrans", shortWait.Text())).xml), PoolWaitExpired);
    EXPECT_EQ(FaultOf(SplitPrefixed(CallFrom("127.0.0.2", port_, "BeginTrans", shortWait.Text())).xml),
              PoolWaitExpired);
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 6);

    // Another computer's plain query is served from the share at once.
    Request query;
    query.Root().SetAttribute("commandtimeout", "5");
    query.Item({{"sql", "select 1 as A"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    const Prefixed reply = SplitPrefixed(CallFrom("127.0.0.2", port_, "DataQuery", query.Text()));
    EXPECT_EQ(reply.xml.find("<result"), 0u) << reply.xml;
    EXPECT_FALSE(reply.payload.empty());

    // The office's next transaction waits for one of its own to end, and goes on with it.
    ParallelCalls next(second.proxy, "BeginTrans", {Request().Text()});
    ASSERT_TRUE(loopback::WaitUntil([&] { return host_->Pool().WaitingRequests() == 1; }));
    EXPECT_EQ(first.proxy.Invoke("CommitTrans", TokenOnly(begun[0].second)), Done);
    EXPECT_EQ(next.Faults(), std::vector<std::string>{""});
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 7) << "six transactions, and the member the query left idle";
}

// One address takes the transactions' whole share while nobody else asks (an office is not cut
// down to its bound then). Another computer's "BeginTrans" waits instead of being refused, and
// holds the address to its bound: the first transaction ended goes to the other computer, not
// to the address's own "BeginTrans" that waits beside it, which gets the next.
TEST_F(ConnectionMethods, AnAddressPastItsBoundLeavesTheNextFreedMemberToAnotherAddress)
{
    host_->Pool().MaxMembers = 16;  // twelve for transactions; one address may hold eight while others wait
    OtherClient office(port_);
    std::vector<int32_t> tokens;
    for (int i = 0; i < 12; ++i) {
        const std::string reply = office.proxy.Invoke("BeginTrans", Request().Text());
        ASSERT_EQ(FaultOf(SplitPrefixed(reply).xml), "") << i;
        tokens.push_back(TokenOf(reply));
    }

    Request longWait;
    longWait.Root().SetAttribute("commandtimeout", "25");
    // The other computer keeps its connection, and so its transaction, to the end.
    loopback::RawClient otherComputer(port_, "127.0.0.2");
    otherComputer.SetReceiveTimeout(30);
    otherComputer.Send(loopback::Call("BeginTrans", 1, longWait.Text()));
    auto otherReply = [&] {
        const std::optional<std::string> message = otherComputer.ReadFrame();
        return message ? FaultOf(SplitPrefixed(loopback::SplitCall(*message).body).xml) : std::string("no reply");
    };
    const bool otherWaits = loopback::WaitUntil([&] { return host_->Pool().WaitingRequests() == 1; });
    ASSERT_TRUE(otherWaits) << "refused at once: " << otherReply();
    OtherClient sameOffice(port_);
    ParallelCalls officeNext(sameOffice.proxy, "BeginTrans", {longWait.Text()});
    ASSERT_TRUE(loopback::WaitUntil([&] { return host_->Pool().WaitingRequests() == 2; }));

    EXPECT_EQ(office.proxy.Invoke("CommitTrans", TokenOnly(tokens.back())), Done);
    tokens.pop_back();
    EXPECT_EQ(otherReply(), "");
    // The share is full again (eleven and one): the office's own waits on.
    EXPECT_EQ(host_->Pool().WaitingRequests(), 1);

    EXPECT_EQ(office.proxy.Invoke("CommitTrans", TokenOnly(tokens.back())), Done);
    EXPECT_EQ(officeNext.Faults(), std::vector<std::string>{""});
    EXPECT_EQ(host_->Pool().WaitingRequests(), 0);
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 12);
}

// New transactions that wait for a member hold no worker and no running place: with two places
// in all, a plain query is answered while three of them wait. One whose connection ends while it
// waits is dropped from the line and reserves nothing; the others get the members as the
// transactions before them end.
TEST_F(ConnectionMethods, NewTransactionsWaitingForAMemberHoldNoRunningPlace)
{
    host_->Adapter().SetMaxRunningCalls(2);
    host_->Pool().MaxMembers = 4;  // three for transactions
    std::vector<int32_t> tokens;
    for (int i = 0; i < 3; ++i) {
        const std::string reply = Call("BeginTrans", Request().Text());
        ASSERT_EQ(FaultOf(SplitPrefixed(reply).xml), "");
        tokens.push_back(TokenOf(reply));
    }
    Request longWait;
    longWait.Root().SetAttribute("commandtimeout", "25");
    ParallelCalls waiting(port_, "BeginTrans", {longWait.Text(), longWait.Text()});
    {
        loopback::RawClient leaving(port_);
        leaving.Send(loopback::Call("BeginTrans", 1, longWait.Text()));
        ASSERT_TRUE(loopback::WaitUntil([&] { return host_->Pool().WaitingRequests() == 3; }));

        Request query;
        query.Item({{"sql", "select 1 as A"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
        const std::string reply = loopback::ReplyOrError(proxy_, "DataQuery", query.Text(), 10000);
        EXPECT_EQ(SplitPrefixed(reply).xml.find("<result"), 0u) << reply;
    }
    ASSERT_TRUE(loopback::WaitUntil([&] { return host_->Pool().WaitingRequests() == 2; }));

    for (int32_t token : tokens) EXPECT_EQ(Call("CommitTrans", TokenOnly(token)), Done);
    EXPECT_EQ(waiting.Faults(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(host_->Pool().WaitingRequests(), 0);
    // The two are reserved and the third member is free: a transaction begins at once.
    Request noWait;
    noWait.Root().SetAttribute("commandtimeout", "1");
    const std::string third = Call("BeginTrans", noWait.Text());
    ASSERT_EQ(FaultOf(SplitPrefixed(third).xml), "");
    EXPECT_EQ(Call("CommitTrans", TokenOnly(TokenOf(third))), Done);
}

TEST_F(ConnectionMethods, ARollbackHeldUpOnAnEndedConnectionStallsNoOtherClient)
{
    Exec("create table Item (ID int primary key)");
    TRollbackGate gate(host_->Pool());
    {
        OtherClient vanishing(port_);
        const int32_t token = TokenOf(vanishing.proxy.Invoke("BeginTrans", Request().Text()));
        ASSERT_EQ(FaultOf(vanishing.proxy.Invoke("ExecSQL", InsertItem(1, token))), "");
    }
    ASSERT_TRUE(gate.WaitHeld());

    // While its rollback is held up, a new client is let in and served, and so is this one.
    auto answer = [](TClientProxy& proxy) {
        try {
            return proxy.Invoke("OpenConnection", Request().Text(), 10000);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    OtherClient fresh(port_);
    EXPECT_EQ(answer(fresh.proxy), Done);
    EXPECT_EQ(answer(proxy_), Done);

    gate.Open();
    EXPECT_TRUE(loopback::WaitUntil([&] { return host_->Pool().GetActiveConnections() == 1; }));
    EXPECT_EQ(Scalar("select count(*) from Item"), "0");
}

// A member's reset holds the pool's lock, so every other take and give-back waits for it; the
// select loop never does. While a reset is slow, a connection that ends (its transaction to be
// rolled back) and a new transaction that has to wait for the pool leave every other connection
// read and answered.
TEST_F(ConnectionMethods, ASlowResetStallsNoOtherConnection)
{
    Exec("create table Item (ID int primary key)");
    OtherClient bystander(port_);
    // An end with token 0 is refused before any member is looked for.
    const std::string refused = bystander.proxy.Invoke("CommitTrans", TokenOnly(0));
    ASSERT_EQ(FaultOf(SplitPrefixed(refused).xml), "无效的访问令牌");

    struct Case {
        const char* name;
        bool ends;  // a connection inside its transaction ends; else one begins a transaction
    };
    for (const Case& c : {Case{"a connection ends", true}, Case{"a transaction begins", false}}) {
        SCOPED_TRACE(c.name);
        loopback::RawClient peer(port_);
        peer.SetReceiveTimeout(60);
        if (c.ends) {
            const int32_t token = BeginOver(peer);
            ASSERT_NE(token, 0);
            peer.Send(loopback::Call("ExecSQL", 2, InsertItem(1, token)));  // takes the write lock
            const std::optional<std::string> inserted = peer.ReadFrame();
            ASSERT_TRUE(inserted);
            ASSERT_EQ(FaultOf(loopback::SplitCall(*inserted).body), "");
        }
        {
            TResetGate gate(host_->Pool());
            OtherClient giver(port_);
            std::string given;
            std::thread give([&] { given = loopback::ReplyOrError(giver.proxy, "OpenConnection", Request().Text(), 60000); });
            const bool held = gate.WaitHeld();
            if (held && c.ends) peer.Close();
            if (held && !c.ends) peer.Send(loopback::Call("BeginTrans", 1, Request().Text()));
            for (int i = 0; held && i < 3; ++i)
                EXPECT_EQ(loopback::ReplyOrError(bystander.proxy, "CommitTrans", TokenOnly(0), 10000), refused)
                    << "call " << i;
            gate.Open();
            give.join();
            ASSERT_TRUE(held);
            EXPECT_EQ(given, Done);
        }
        if (c.ends) {
            // Its transaction was rolled back: the row it wrote can be written again.
            EXPECT_EQ(FaultOf(Call("ExecSQL", InsertItem(1))), "");
        } else {
            // The transaction got its member once the reset was done.
            const std::optional<std::string> begun = peer.ReadFrame();
            ASSERT_TRUE(begun);
            const int32_t token = TokenOf(loopback::SplitCall(*begun).body);
            ASSERT_NE(token, 0);
            peer.Send(loopback::Call("CommitTrans", 2, TokenOnly(token)));
            const std::optional<std::string> committed = peer.ReadFrame();
            ASSERT_TRUE(committed);
            EXPECT_EQ(loopback::SplitCall(*committed).body, Done);
        }
    }
}

// An end of a transaction parked behind the member's holder answers through the service's
// sink, which the service lets go with its adapter: decided after the adapter has gone (the
// program stops while it is parked), it reaches nothing.
TEST_F(ConnectionMethods, AParkedEndDecidedAfterItsAdapterWentReachesNothing)
{
    TConnectionPool& pool = host_->Pool();
    TServerChannel channel;
    auto* adapter = new TRequestAdapter;
    adapter->SetChannel(&channel);
    // The key of a call's connection, for the holder below to take the member as its own.
    adapter->RegisterMethod("Serial", TRequestEvent([adapter](const std::string&, const std::string&, std::string& reply) {
                                reply = std::to_string(adapter->CallSerial());
                            }));
    TDataService service;
    service.SetConnectionPool(&pool);
    service.SetAdapter(adapter);
    const int port = loopback::FreePort();
    channel.SetPort(port);
    channel.SetActive(true);

    loopback::RawClient peer(port);
    peer.SetReceiveTimeout(60);
    peer.Send(loopback::Call("Serial", 1));
    const std::optional<std::string> serial = peer.ReadFrame();
    ASSERT_TRUE(serial);
    const TConnectionOwner owner{std::stoull(loopback::SplitCall(*serial).body)};
    const int32_t token = BeginOver(peer);
    ASSERT_NE(token, 0);
    bool timedOut = false;
    TServerConnection* held = pool.GetConnection(token, "(local)", "", "", 0, timedOut, owner);
    ASSERT_NE(held, nullptr);
    peer.Send(loopback::Call("CommitTrans", 2, TokenOnly(token)));
    ASSERT_TRUE(loopback::WaitUntil([&] { return pool.ParkedRequests() == 1; }));

    channel.SetActive(false);
    delete adapter;
    pool.Release(held);  // decides the parked end: its connection went, so it gets no member
    EXPECT_EQ(pool.ParkedRequests(), 0u);
    EXPECT_TRUE(loopback::WaitUntil([&] { return pool.GetActiveConnections() == 0; }));  // rolled back and freed
}

TEST_F(ConnectionMethods, PastThePoolsBoundTokenZeroRequestsWaitForAMember)
{
    host_->Pool().MaxMembers = 3;  // two for transactions, one kept for requests without a token
    const int32_t first = LockItems();
    OtherClient c(port_);
    const int32_t second = TokenOf(c.proxy.Invoke("BeginTrans", Request().Text()));
    ASSERT_NE(second, 0);

    // A new transaction waits for one to end, up to its command time-out; nothing is reserved.
    OtherClient d(port_);
    Request shortWait;
    shortWait.Root().SetAttribute("commandtimeout", "1");
    EXPECT_EQ(FaultOf(SplitPrefixed(d.proxy.Invoke("BeginTrans", shortWait.Text())).xml), PoolWaitExpired);
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 2);

    // The last member serves a token-0 writer, which waits for the first transaction's lock;
    // the next token-0 request waits for a member instead of opening one more, and goes on
    // once one is given back.
    std::atomic<int>& running = CountCalls("ExecSQL");
    ParallelCalls blocked(port_, "ExecSQL", {InsertItem(1)});
    ASSERT_TRUE(loopback::WaitUntil([&] { return running == 1 && host_->Pool().GetActiveConnections() == 3; }));
    ParallelCalls waiting(port_, "ExecSQL", {InsertItem(2)});
    ASSERT_TRUE(loopback::WaitUntil([&] { return running == 2; }));
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 3);
    EXPECT_EQ(Call("CommitTrans", TokenOnly(first)), Done);
    EXPECT_EQ(blocked.Faults(), std::vector<std::string>{""});
    EXPECT_EQ(waiting.Faults(), std::vector<std::string>{""});
    EXPECT_EQ(host_->Pool().GetActiveConnections(), 3);

    EXPECT_EQ(c.proxy.Invoke("RollbackTrans", TokenOnly(second)), Done);
    const std::string begin = d.proxy.Invoke("BeginTrans", Request().Text());
    ASSERT_EQ(FaultOf(SplitPrefixed(begin).xml), "");
    EXPECT_EQ(d.proxy.Invoke("CommitTrans", TokenOnly(TokenOf(begin))), Done);
    EXPECT_EQ(Scalar("select count(*) from Item"), "3");
}

// Made in-process, where nothing numbers a transaction's calls as they arrive, a request that
// finds its transaction's connection in use waits for it; without a command time-out only as
// long as the pool's setting.
TEST_F(ConnectionMethods, ARequestWithoutCommandTimeOutWaitsForItsTransactionOnlySoLong)
{
    host_->Pool().LongestWait = 200;
    const int32_t blocker = LockItems();
    TDataService& service = host_->Service();
    std::string begun;
    service.OnRequest("BeginTrans", Request().Text(), begun);
    const int32_t token = TokenOf(begun);
    // The transaction's first request waits for the blocker's lock, holding the connection.
    std::string first;
    std::thread waiting([&] { service.OnRequest("ExecSQL", InsertItem(1, token), first); });
    ASSERT_TRUE(loopback::WaitUntil([&] { return host_->Pool().BusyMembers() == 1; }));
    // The second has no command time-out, and waits only as long as the pool's setting.
    std::string second;
    service.OnRequest("ExecSQL", InsertItem(2, token, 0), second);
    EXPECT_EQ(FaultOf(second), MemberWaitExpired);
    EXPECT_EQ(Call("CommitTrans", TokenOnly(blocker)), Done);
    waiting.join();
    EXPECT_EQ(FaultOf(first), "");
    std::string committed;
    service.OnRequest("CommitTrans", TokenOnly(token), committed);
    EXPECT_EQ(committed, Done);
    EXPECT_EQ(Scalar("select count(*) from Item"), "2");
}

TEST_F(ConnectionMethods, EndsOfTransactionsWhoseMemberIsBusyHoldNoThreadAndRunOneAtATime)
{
    constexpr int Flooders = 6, Ends = 60;
    host_->Pool().MaxMembers = 64;
    host_->Adapter().SetMaxRunningCalls(32);
    const int32_t blocker = LockItems();
    std::atomic<int>& running = CountCalls("ExecSQL");
    // Each flooder's transaction has a request waiting for the blocker's lock, holding its
    // member; then it ends that transaction again and again (commits for the even ones, rolls
    // back for the odd), each body a little different.
    std::vector<std::unique_ptr<loopback::RawClient>> flooders;
    for (int f = 0; f < Flooders; ++f) {
        auto& peer = *flooders.emplace_back(std::make_unique<loopback::RawClient>(port_));
        peer.SetReceiveTimeout(60);
        peer.Send(loopback::Call("BeginTrans", 1, Request().Text()));
        const std::optional<std::string> begun = peer.ReadFrame();
        ASSERT_TRUE(begun);
        const int32_t token = TokenOf(loopback::SplitCall(*begun).body);
        ASSERT_NE(token, 0);
        peer.Send(loopback::Call("ExecSQL", 2, InsertItem(100 + f, token)));
        std::string burst;
        for (int e = 0; e < Ends; ++e) {
            vcl::TXMLDocument doc;
            vcl::TXMLNode root = doc.AddChild("request");
            root.SetAttribute("token", std::to_string(token));
            root.SetAttribute("server", "");
            for (int a = 0; a < e; ++a) root.SetAttribute("extra" + std::to_string(a), "x");
            burst += loopback::Call(f % 2 ? "RollbackTrans" : "CommitTrans", 3 + e, doc.XML());
        }
        // Its ends are sent once the request holds the member: only then are they ordered
        // behind it.
        ASSERT_TRUE(loopback::WaitUntil([&] { return running == f + 1 && host_->Pool().BusyMembers() == f + 1; }));
        peer.Send(burst);
    }
    const long before = loopback::StatusValue("Threads");
    // Before, each end took a thread of its own and waited there for the busy member.
    loopback::WaitUntil([&] { return loopback::StatusValue("Threads") > before + Flooders * Ends / 2; }, 2000);
    // Workers that ran ends and went idle stay a while: at most the places of immediate calls.
    EXPECT_LE(loopback::StatusValue("Threads"), before + host_->Adapter().MaxRunningCalls() + 16);

    // Beside them, a client commits and rolls back as usual.
    OtherClient honest(port_);
    const int32_t committed = TokenOf(honest.proxy.Invoke("BeginTrans", Request().Text()));
    EXPECT_EQ(loopback::ReplyOrError(honest.proxy, "CommitTrans", TokenOnly(committed), 10000), Done);
    const int32_t rolledBack = TokenOf(honest.proxy.Invoke("BeginTrans", Request().Text()));
    EXPECT_EQ(loopback::ReplyOrError(honest.proxy, "RollbackTrans", TokenOnly(rolledBack), 10000), Done);

    // Once the lock is free each flooder's request runs, and then its ends one at a time: the
    // first ends the transaction, every later one finds it ended.
    EXPECT_EQ(Call("CommitTrans", TokenOnly(blocker)), Done);
    for (int f = 0; f < Flooders; ++f) {
        int done = 0, ended = 0;
        for (int r = 0; r < Ends + 1; ++r) {
            const std::optional<std::string> frame = flooders[static_cast<size_t>(f)]->ReadFrame();
            ASSERT_TRUE(frame) << "flooder " << f << " reply " << r;
            const loopback::Reply reply = loopback::SplitCall(*frame);
            if (reply.header.pin == 2) {
                EXPECT_EQ(FaultOf(reply.body), "");
            } else if (reply.body == Done) {
                ++done;
            } else if (FaultOf(SplitPrefixed(reply.body).xml) == "Missing ConnectionPool") {
                ++ended;
            }
        }
        EXPECT_EQ(done, 1) << "flooder " << f;
        EXPECT_EQ(ended, Ends - 1) << "flooder " << f;
    }
    EXPECT_EQ(Scalar("select count(*) from Item"), std::to_string(1 + Flooders / 2));
}

// What one peer's statements would leave on a pooled connection (a SQLite setting, a temporary
// table) never reaches the next peer: such statements are refused with SQL Server's texts, and
// the next peer, on the same member, writes and finds no table of the first one's.
TEST_F(ConnectionMethods, OnePeersSqliteStateDoesNotReachTheNext)
{
    Exec("create table Ledger (Amount int)");
    struct Case {
        const char* sql;
        std::string fault;
    };
    const Case cases[] = {
        {"PRAGMA query_only = 1", "Incorrect syntax near 'PRAGMA'."},
        {"create temp table Scratch (A int); insert into Scratch values (1)",
         "Unknown object type 'temp' used in a CREATE, DROP, or ALTER statement."},
        {"create table temp.Scratch (A int)",
         "The specified schema name \"temp\" either does not exist or you do not have permission to use it."},
    };
    int rows = 0;
    for (const Case& c : cases) {
        OtherClient first(port_), second(port_);
        Request r;
        r.Item({{"enablebcd", "false"}, {"sql", c.sql}});
        EXPECT_EQ(FaultOf(first.proxy.Invoke("ExecSQL", r.Text())), c.fault) << c.sql;
        Request write;
        write.Item({{"enablebcd", "false"}, {"sql", "insert into Ledger values (1)"}});
        EXPECT_EQ(FaultOf(second.proxy.Invoke("ExecSQL", write.Text())), "") << c.sql;
        Request read;
        read.Item({{"sql", "select count(*) as N from Scratch"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
        EXPECT_NE(FaultOf(SplitPrefixed(second.proxy.Invoke("DataQuery", read.Text())).xml), "") << c.sql;
        EXPECT_EQ(Scalar("select count(*) from Ledger"), std::to_string(++rows)) << c.sql;
        EXPECT_EQ(host_->Pool().GetActiveConnections(), 1) << "one member served both peers";
    }
}

// A token-0 request whose statements leave a transaction open fails, and its work is undone,
// rather than answering success while the give-back rolls the work back. Under a client's token
// the count is the client's to balance.
TEST_F(ConnectionMethods, ATokenZeroRequestThatLeavesATransactionOpenFails)
{
    Exec("create table Ledger (Amount int)");
    OtherClient first(port_), second(port_);
    Request exec;
    exec.Item({{"enablebcd", "false"}, {"sql", "begin tran insert into Ledger values (100)"}});
    EXPECT_EQ(FaultOf(first.proxy.Invoke("ExecSQL", exec.Text())), CountMismatch(1, 2));
    Request twice;
    twice.Item({{"enablebcd", "false"}, {"sql", "begin tran begin tran insert into Ledger values (100)"}});
    EXPECT_EQ(FaultOf(first.proxy.Invoke("ExecSQL", twice.Text())), CountMismatch(1, 3));
    Request batch;
    batch.Item({{"batchtype", "3"}, {"sql", "begin tran insert into Ledger values (100)"}});
    EXPECT_EQ(FaultOf(SplitPrefixed(first.proxy.Invoke("BatchExec", batch.Text())).xml), CountMismatch(1, 2));
    Request query;
    query.Item({{"sql", "begin tran; insert into Ledger values (100); select 1 as A"},
                {"enablebcd", "false"},
                {"writeunknown", "false"}});
    EXPECT_EQ(FaultOf(SplitPrefixed(first.proxy.Invoke("DataQuery", query.Text())).xml), CountMismatch(0, 1));

    Request count;
    count.Item({{"sql", "select count(*) as N from Ledger"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    const Prefixed reply = SplitPrefixed(second.proxy.Invoke("DataQuery", count.Text()));
    ASSERT_EQ(FaultOf(reply.xml), "");
    EXPECT_EQ(Scalar("select count(*) from Ledger"), "0") << "nothing of the failed requests stayed";
    EXPECT_EQ(Scalar("select @@trancount"), "0");

    // Balanced, the same work is kept.
    Request balanced;
    balanced.Item({{"enablebcd", "false"}, {"sql", "begin tran insert into Ledger values (100) commit"}});
    EXPECT_EQ(FaultOf(second.proxy.Invoke("ExecSQL", balanced.Text())), "");
    EXPECT_EQ(Scalar("select count(*) from Ledger"), "1");

    // Under a client's token the request succeeds and the client balances the count.
    const int32_t token = TokenOf(first.proxy.Invoke("BeginTrans", Request().Text()));
    Request inner(token);
    inner.Item({{"enablebcd", "false"}, {"sql", "begin tran insert into Ledger values (200)"}});
    EXPECT_EQ(FaultOf(first.proxy.Invoke("ExecSQL", inner.Text())), "");
    EXPECT_EQ(Scalar("select @@trancount", token), "fault: Missing ConnectionPool") << "only its own connection";
    Request commitInner(token);
    commitInner.Item({{"enablebcd", "false"}, {"sql", "commit"}});
    EXPECT_EQ(FaultOf(first.proxy.Invoke("ExecSQL", commitInner.Text())), "");
    EXPECT_EQ(first.proxy.Invoke("CommitTrans", TokenOnly(token)), Done);
    EXPECT_EQ(Scalar("select count(*) from Ledger"), "2");
}

namespace {

// A query that never ends by itself.
const std::string Endless =
    "with c(x) as (select 1 union all select x + 1 from c) select count(*) from c option (maxrecursion 0)";

// A "DataQuery" request of one statement.
std::string Query(const std::string& sql, int32_t token = 0, int commandTimeout = 0)
{
    Request query(token);
    query.Root().SetAttribute("commandtimeout", std::to_string(commandTimeout));
    query.Item({{"sql", sql}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    return query.Text();
}

}  // namespace

// A call whose client has gone runs no longer than the closed-call bound from its start, whatever
// its command time-out, running or waiting for a lock: it gives its member back. A call of an
// open connection runs its own time, and one that a client sent just before it closed still
// runs to its end within the bound.
TEST_F(ConnectionMethods, ACallWhoseClientHasGoneIsStoppedAfterTheBound)
{
    Exec("create table Item (ID int primary key)");
    host_->Adapter().SetClosedCallBound(std::chrono::seconds(1));
    std::atomic<int>& queries = CountCalls("DataQuery");
    std::atomic<int>& statements = CountCalls("ExecSQL");
    const struct {
        const char* name;
        std::string method, request;
        bool lockHeld;  // waits for another transaction's lock, with no limit of its own
    } cases[] = {
        {"endless query, no time-out", "DataQuery", Query(Endless), false},
        {"endless query, a long time-out", "DataQuery", Query(Endless, 0, 3600), false},
        {"waiting for a lock, no time-out", "ExecSQL", InsertItem(1, 0, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t blocker = c.lockHeld ? TokenOf(Call("BeginTrans", Request().Text())) : 0;
        if (c.lockHeld) {
            ASSERT_EQ(FaultOf(Call("ExecSQL", InsertItem(100, blocker))), "");
        }
        const int before = queries + statements;
        {
            loopback::RawClient gone(port_);
            gone.Send(loopback::Call(c.method, 1, c.request));
            ASSERT_TRUE(loopback::WaitUntil(
                [&] { return queries + statements == before + 1 && host_->Pool().BusyMembers() == 1; }));
        }
        EXPECT_TRUE(loopback::WaitUntil([&] { return host_->Pool().BusyMembers() == 0; }, 30000));
        // What it held in the queued-bytes bounds is given back too.
        EXPECT_TRUE(loopback::WaitUntil([&] { return host_->Channel().QueuedBytes() == 0; }, 30000));
        if (c.lockHeld) {
            EXPECT_EQ(Call("RollbackTrans", TokenOnly(blocker)), Done);
        }
    }
    EXPECT_EQ(Scalar("select count(*) from Item"), "0");

    // An open connection's call with no time-out runs past the bound to its end.
    host_->Adapter().SetClosedCallBound(std::chrono::milliseconds(1));
    const Prefixed counted = SplitPrefixed(Call(
        "DataQuery",
        Query("with c(x) as (select 1 union all select x + 1 from c where x < 300000) select count(*) from c "
              "option (maxrecursion 0)")));
    EXPECT_EQ(FaultOf(counted.xml), "");

    // A closed connection's call that ends within the bound runs to its end.
    host_->Adapter().SetClosedCallBound(std::chrono::seconds(120));
    const int32_t blocker = TokenOf(Call("BeginTrans", Request().Text()));
    ASSERT_EQ(FaultOf(Call("ExecSQL", InsertItem(100, blocker))), "");
    {
        loopback::RawClient gone(port_);
        const int before = statements;
        gone.Send(loopback::Call("ExecSQL", 1, InsertItem(2, 0, 0)));
        ASSERT_TRUE(loopback::WaitUntil([&] { return statements == before + 1 && host_->Pool().BusyMembers() == 1; }));
    }
    ASSERT_TRUE(loopback::WaitUntil([&] { return host_->Channel().Clients().GetCount() == 1; }));
    EXPECT_EQ(Call("CommitTrans", TokenOnly(blocker)), Done);
    EXPECT_TRUE(loopback::WaitUntil([&] { return host_->Pool().BusyMembers() == 0; }, 30000));
    EXPECT_EQ(Scalar("select count(*) from Item"), "2");
}

// A client that goes while a call runs under its transaction gives its locks back at once: the
// call is stopped and the transaction rolled back, so others write again.
TEST_F(ConnectionMethods, AGoneClientsTransactionIsRolledBackThoughACallUnderItStillRuns)
{
    Exec("create table Item (ID int primary key)");
    std::atomic<int>& queries = CountCalls("DataQuery");
    {
        loopback::RawClient gone(port_);
        const int32_t token = BeginOver(gone, 30);
        ASSERT_NE(token, 0);
        gone.Send(loopback::Call("ExecSQL", 2, InsertItem(1, token)));
        const std::optional<std::string> inserted = gone.ReadFrame();
        ASSERT_TRUE(inserted);
        ASSERT_EQ(FaultOf(loopback::SplitCall(*inserted).body), "");
        gone.Send(loopback::Call("DataQuery", 3, Query(Endless, token)));
        ASSERT_TRUE(loopback::WaitUntil([&] { return queries == 1 && host_->Pool().BusyMembers() == 1; }));
    }
    // Before, the query went on and so did the transaction's lock: every insert timed out.
    EXPECT_EQ(FaultOf(Call("ExecSQL", InsertItem(2, 0, 20))), "");
    EXPECT_EQ(Scalar("select count(*) from Item where ID = 1"), "0");
    EXPECT_TRUE(loopback::WaitUntil([&] { return host_->Pool().GetActiveConnections() == 1; }));
}

// One client connection leaves only so many new transactions waiting for a member: past that a
// "BeginTrans" is refused at once, while those waiting still get their members as others end,
// and count what they hold meanwhile.
TEST_F(ConnectionMethods, OneConnectionLeavesOnlySoManyNewTransactionsWaiting)
{
    host_->Pool().MaxMembers = 4;  // three for transactions
    host_->Pool().MaxWaitingReservations = 2;
    std::vector<int32_t> tokens;
    for (int i = 0; i < 3; ++i) {
        tokens.push_back(TokenOf(Call("BeginTrans", Request().Text())));
        ASSERT_NE(tokens.back(), 0);
    }
    Request longWait;
    longWait.Root().SetAttribute("commandtimeout", "60");
    loopback::RawClient waiter(port_);
    waiter.SetReceiveTimeout(30);
    waiter.Send(loopback::Call("BeginTrans", 1, longWait.Text()) + loopback::Call("BeginTrans", 2, longWait.Text()) +
                loopback::Call("BeginTrans", 3, longWait.Text()));
    // They run side by side: whichever comes third is refused.
    const std::optional<std::string> refused = waiter.ReadFrame();
    ASSERT_TRUE(refused);
    std::set<int32_t> pins{1, 2, 3};
    pins.erase(loopback::SplitCall(*refused).header.pin);
    EXPECT_EQ(FaultOf(SplitPrefixed(loopback::SplitCall(*refused).body).xml), TooManyWaiting);
    EXPECT_EQ(host_->Pool().WaitingRequests(), 2);
    // Once their handlers have returned, each counts what it keeps while it waits.
    EXPECT_TRUE(loopback::WaitUntil(
        [&] { return host_->Channel().QueuedBytes() >= 2 * TRequestAdapter::DeferredBookkeeping; }))
        << host_->Channel().QueuedBytes() << " bytes queued";

    EXPECT_EQ(Call("CommitTrans", TokenOnly(tokens[0])), Done);
    EXPECT_EQ(Call("CommitTrans", TokenOnly(tokens[1])), Done);
    std::vector<int32_t> begun;
    for (int i = 0; i < 2; ++i) {
        const std::optional<std::string> frame = waiter.ReadFrame();
        ASSERT_TRUE(frame);
        const loopback::Reply reply = loopback::SplitCall(*frame);
        EXPECT_EQ(pins.erase(reply.header.pin), 1u);
        begun.push_back(TokenOf(reply.body));
        ASSERT_NE(begun.back(), 0);
    }
    for (int32_t token : begun) {
        waiter.Send(loopback::Call("CommitTrans", 10, TokenOnly(token)));
        const std::optional<std::string> committed = waiter.ReadFrame();
        ASSERT_TRUE(committed);
        EXPECT_EQ(loopback::SplitCall(*committed).body, Done);
    }
    EXPECT_EQ(Call("CommitTrans", TokenOnly(tokens[2])), Done);
    EXPECT_TRUE(loopback::WaitUntil([&] { return host_->Channel().QueuedBytes() == 0; }));
}

// Stopping the service ends within a bound however many calls run or wait: the calls not yet
// started never do, and the statements running are stopped after a short grace.
TEST_F(ConnectionMethods, AStopEndsWithinABoundWhateverRunsAndWaits)
{
    constexpr int Peers = 4, CallsEach = 4;
    host_->Adapter().SetMaxRunningCalls(Peers);
    std::atomic<int>& queries = CountCalls("DataQuery");
    std::vector<std::unique_ptr<loopback::RawClient>> peers;
    for (int p = 0; p < Peers; ++p) {
        auto& peer = *peers.emplace_back(std::make_unique<loopback::RawClient>(port_));
        std::string burst;
        for (int c = 0; c < CallsEach; ++c) burst += loopback::Call("DataQuery", c, Query(Endless));
        peer.Send(burst);
    }
    ASSERT_TRUE(loopback::WaitUntil([&] { return queries == Peers && host_->Pool().BusyMembers() == Peers; }));
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        host_->Stop();
        host_.reset();
        stopped = true;
    });
    // Before, it waited for every call, and these never end.
    const bool ended = loopback::WaitUntil([&] { return stopped.load(); }, 60000);
    EXPECT_TRUE(ended);
    EXPECT_EQ(queries, Peers);
    if (ended) {
        stopping.join();
    } else {
        stopping.detach();
    }
}

// Running places go round the addresses: while peers keep long queries queued, a client from
// another computer gets one of the first places that free up, not a place behind every query
// queued before it; and a long call of an open connection runs to its own time-out meanwhile.
TEST_F(ConnectionMethods, AClientIsAnsweredInItsTurnWhilePeersKeepLongQueriesQueued)
{
    constexpr int Peers = 2, QueriesEach = 3, MarkPin = 99;
    host_->Adapter().SetMaxRunningCalls(2);
    // No share of its own holds back a peer's queries: only the turns decide.
    host_->Adapter().SetMaxCallsPerConnection(0);
    // Outlives the test's body: the host's workers may still run when an assertion ends it.
    struct TStarts {
        std::mutex lock;
        std::vector<std::string> names;
    };
    auto starts = std::make_shared<TStarts>();
    auto started = [starts] {
        std::lock_guard guard(starts->lock);
        return starts->names;
    };
    TDataService& service = host_->Service();
    host_->Adapter().UnregisterMethod("DataQuery");
    host_->Adapter().RegisterMethod(
        "DataQuery",
        TRequestEvent([starts, &service](const std::string& name, const std::string& request, std::string& reply) {
            {
                std::lock_guard guard(starts->lock);
                starts->names.push_back(request.find("newcomer") != std::string::npos ? "client" : "peer");
            }
            service.OnRequest(name, request, reply);
        }),
        RemoteMethod("DataQuery").priority, RemoteMethod("DataQuery").order);

    loopback::RawClient honest(port_, "127.0.0.3");
    honest.SetReceiveTimeout(120);
    honest.Send(loopback::Call("DataQuery", 1, Query(Endless, 0, 2)));
    ASSERT_TRUE(loopback::WaitUntil([&] { return started().size() == 1; }));
    std::vector<std::unique_ptr<loopback::RawClient>> peers;
    for (int p = 0; p < Peers; ++p) {
        auto& peer = *peers.emplace_back(std::make_unique<loopback::RawClient>(port_, "127.0.0.1"));
        peer.SetReceiveTimeout(120);
        std::string burst;
        for (int c = 0; c < QueriesEach; ++c) burst += loopback::Call("DataQuery", c, Query(Endless, 0, 1));
        // A transaction's end never waits for a place: its answer tells the queries have arrived.
        peer.Send(burst + loopback::Call("CommitTrans", MarkPin, TokenOnly(0)));
        std::optional<std::string> reply;
        while ((reply = peer.ReadFrame()) && loopback::SplitCall(*reply).header.pin != MarkPin) {
        }
        ASSERT_TRUE(reply);
    }
    const size_t queuedBefore = started().size();
    loopback::RawClient client(port_, "127.0.0.2");
    client.SetReceiveTimeout(120);
    client.Send(loopback::Call("DataQuery", 1, Query("select 'newcomer'", 0, 30)));
    const std::optional<std::string> answer = client.ReadFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(FaultOf(SplitPrefixed(loopback::SplitCall(*answer).body).xml), "");

    const std::optional<std::string> timedOut = honest.ReadFrame();
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(FaultOf(SplitPrefixed(loopback::SplitCall(*timedOut).body).xml), "Query timeout expired");
    const std::vector<std::string> order = started();
    const auto at = std::find(order.begin(), order.end(), "client");
    ASSERT_NE(at, order.end());
    // One place may go to the peers' address first, as its turn came first; one more start may
    // have come between the count and the client's call.
    EXPECT_LE(static_cast<size_t>(at - order.begin()) - queuedBefore, 2u);
}
