// TClientConnection and the call frame against the real data service over loopback.
#include "ClientFixture.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "dataservice/RemoteData.h"
#include "transport/RequestQueue.h"
#include "transport/TcpChannel.h"

using namespace clienttest;

namespace {

// The request element of a request text.
struct Parsed {
    vcl::TXMLDocument doc;
    explicit Parsed(const std::string& text) { doc.LoadFromXML(text); }
    vcl::TXMLNode Root() const { return doc.DocumentElement(); }
};

}  // namespace

class ClientConnection : public ClientTest {};

TEST_F(ClientConnection, OpensWithOneCallAndClosesLocally)
{
    Watch({"OpenConnection", "RollbackTrans", "CommitTrans"});
    connection_.SetConnected(true);
    connection_.Open();
    EXPECT_TRUE(connection_.Connected());
    EXPECT_EQ(Requests("OpenConnection").size(), 1u);

    // Settings are frozen while open, even to the same value.
    EXPECT_EQ(ErrorOf([&] { connection_.SetDatabase("shop"); }), "Operation is not allowed when the object is open");
    EXPECT_EQ(ErrorOf([&] { connection_.SetProxy(nullptr); }), "Operation is not allowed when the object is open");
    EXPECT_EQ(connection_.Proxy(), &proxy_);

    connection_.Close();
    EXPECT_FALSE(connection_.Connected());
    EXPECT_EQ(Requests("OpenConnection").size(), 1u);
    connection_.SetDatabase("shop");

    // A fault keeps it closed and carries the server's text; without a proxy nothing is sent.
    connection_.SetDatabase("nowhere");
    const std::string fault = ErrorOf([&] { connection_.Open(); });
    EXPECT_NE(fault, "");
    EXPECT_NE(fault.find("nowhere"), std::string::npos) << fault;
    EXPECT_FALSE(connection_.Connected());
    connection_.SetProxy(nullptr);
    EXPECT_EQ(ErrorOf([&] { connection_.Open(); }), "Missing ClientProxy object");
    EXPECT_EQ(Requests("OpenConnection").size(), 2u);

    // The connection forgets a proxy that is freed.
    {
        TClientProxy gone;
        connection_.SetProxy(&gone);
    }
    EXPECT_EQ(connection_.Proxy(), nullptr);
}

TEST_F(ClientConnection, TransactionSpansCalls)
{
    EXPECT_EQ(ErrorOf([&] { connection_.BeginTrans(); }), "Operation is not allowed when the object is closed");
    EXPECT_EQ(ErrorOf([&] { connection_.Execute("delete from Goods"); }),
              "Operation is not allowed when the object is closed");
    EXPECT_EQ(ErrorOf([&] { connection_.CommitTrans(); }), "No transaction is active");
    EXPECT_EQ(ErrorOf([&] { connection_.RollbackTrans(); }), "No transaction is active");
    connection_.Open();

    const int token = connection_.BeginTrans();
    EXPECT_NE(token, 0);
    EXPECT_EQ(connection_.Token(), static_cast<uint32_t>(token));
    EXPECT_EQ(ErrorOf([&] { connection_.BeginTrans(); }), "Cannot start more transactions on this session");
    EXPECT_TRUE(connection_.Execute("update Goods set Qty = 0 where ID = 1"));
    TClientQuery update;
    update.SetConnection(&connection_);
    update.SQL().SetText("update Goods set Name = 'ink2' where ID = 1");
    EXPECT_EQ(update.ExecSQL(), 1);
    connection_.RollbackTrans();
    EXPECT_EQ(connection_.Token(), 0u);
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1");

    // Closing keeps the transaction; committing on the closed connection still ends it.
    connection_.BeginTrans();
    EXPECT_TRUE(connection_.Execute("update Goods set Qty = 0 where ID = 1"));
    EXPECT_EQ(update.ExecSQL(), 1);
    connection_.Close();
    EXPECT_NE(connection_.Token(), 0u);
    EXPECT_EQ(ErrorOf([&] { connection_.BeginTrans(); }), "Cannot start more transactions on this session");
    connection_.CommitTrans();
    EXPECT_EQ(connection_.Token(), 0u);
    EXPECT_EQ(Stored(), "1:ink2:0 2:pen:12 3:pad:8 4:cap:1");

    connection_.Open();
    EXPECT_FALSE(connection_.Execute("delete from Goods where ID = 99"));
}

TEST_F(ClientConnection, RequestHeaderAndTokenForms)
{
    // A token the server writes as "-1" is kept as its 32 bits and sent back the same way.
    Script(
        "BeginTrans", [](const std::string&, std::string& reply) { reply = LengthPrefixed("<result token=\"-1\"/>"); },
        false);
    Script(
        "CommitTrans", [](const std::string&, std::string& reply) { reply = LengthPrefixed("<result/>"); }, false);
    Watch("ExecSQL");
    connection_.SetServer("");
    connection_.SetUser("u&1");
    connection_.SetPassword("p<2>");
    connection_.SetCommandTimeout(45);
    connection_.SetConnectionTimeout(9);
    connection_.Open();
    EXPECT_EQ(connection_.BeginTrans(), -1);
    EXPECT_EQ(connection_.Token(), 4294967295u);

    TClientQuery q;
    q.SetConnection(&connection_);
    q.CommandTimeout = 7;
    q.SQL().SetText("select 1");
    EXPECT_NE(ErrorOf([&] { q.ExecSQL(); }), "") << "the real service knows no token -1";
    ASSERT_EQ(Requests("ExecSQL").size(), 1u);
    const Parsed exec(Requests("ExecSQL")[0]);
    EXPECT_EQ(AttributesOf(exec.Root()),
              (std::vector<std::string>{"token=-1", "server=", "user=u&1", "password=p<2>", "database=shop",
                                        "commandtimeout=7", "connectiontimeout=9"}));
    EXPECT_EQ(AttributesOf(exec.Root().ChildNodes()[0]), (std::vector<std::string>{"enablebcd=true", "sql=select 1\r\n"}));
    EXPECT_EQ(exec.Root().ChildNodes()[0].ChildNodes().Count(), 0) << "no parameters, no children";

    connection_.CommitTrans();
    EXPECT_EQ(connection_.Token(), 0u);
    ASSERT_EQ(Requests("CommitTrans").size(), 1u);
    EXPECT_EQ(AttributesOf(Parsed(Requests("CommitTrans")[0]).Root()),
              (std::vector<std::string>{"token=-1", "server="}));
    ASSERT_EQ(Requests("BeginTrans").size(), 1u);
    EXPECT_EQ(AttributesOf(Parsed(Requests("BeginTrans")[0]).Root()).at(5), "commandtimeout=45");
}

TEST_F(ClientConnection, ReadsRepliesAsTheLayoutsSay)
{
    connection_.Open();
    TClientQuery q;
    q.SetConnection(&connection_);
    q.SQL().SetText("update Goods set Qty = 1");
    struct Case {
        std::string reply;
        std::string error;  // "" when the call succeeds
    } cases[] = {
        {"<fault message=\"bad thing\"/>", "bad thing"},
        {"<FAULT message=\"no fault\"><datatable affected=\"3\"/></FAULT>", ""},  // names match exactly
        {"<result><datatable affected=\"-1\"/></result>", ""},
        {LengthPrefixed("<fault message='系统与服务器的连接被中断'/>"), "系统与服务器的连接被中断"},
        {"<!-- note --><fault message=\"hidden\"/>", "*"},  // not the first node: read as a result
    };
    for (const Case& c : cases) {
        Script(
            "ExecSQL", [&](const std::string&, std::string& reply) { reply = c.reply; }, false);
        const std::string error = ErrorOf([&] { q.ExecSQL(); });
        if (c.error == "*")
            EXPECT_NE(error, "hidden") << c.reply;
        else
            EXPECT_EQ(error, c.error) << c.reply;
    }
    EXPECT_EQ(q.RowsAffected(), -1);
    // The server writes a count of -1 (a procedure's, say) as its unsigned 32 bits.
    Script(
        "ExecSQL", [&](const std::string&, std::string& reply) { reply = "<result><datatable affected=\"4294967295\"/></result>"; }, false);
    EXPECT_EQ(q.ExecSQL(), -1);
    EXPECT_TRUE(connection_.Execute("execute StartAccSet"));

    // Length-prefixed replies: a length word past the end, one of 0, one cut short.
    for (const std::string& reply : {std::string("\xff\x00\x00\x00<result/>", 13), std::string("\0\0\0\0<result/>", 13),
                                     std::string("\x01\x00", 2)}) {
        Script(
            "OpenConnection", [&](const std::string&, std::string& r) { r = reply; }, false);
        connection_.Close();
        const std::string error = ErrorOf([&] { connection_.Open(); });
        EXPECT_EQ(error.empty(), reply[0] == '\xff') << error;
    }
}

TEST_F(ClientConnection, LostConnectionRaisesTheTransportText)
{
    // The server ends the connection while the call waits: for a plain-reply method and a
    // length-prefixed one alike the caller gets the transport's text.
    TRequestAdapter& adapter = host_->Adapter();
    auto hangUp = [&adapter](const std::string&, std::string&) {
        adapter.Lock();
        if (TCustomTcpSocket* socket = adapter.GetCurrentSocket()) socket->Close();
        adapter.Unlock();
    };
    Script("ExecSQL", hangUp, false);
    Script("DataQuery", hangUp, false);
    TClientQuery q;
    q.SetConnection(&connection_);
    q.SQL().SetText("select * from Goods");
    EXPECT_EQ(ErrorOf([&] { q.ExecSQL(); }), "系统与服务器的连接被中断");
    ASSERT_TRUE(loopback::WaitUntil([&] { return !channel_.Active(); }));
    channel_.Open();
    EXPECT_EQ(ErrorOf([&] { q.Open(); }), "系统与服务器的连接被中断");
    EXPECT_FALSE(q.Active());
    EXPECT_TRUE(servicetest::TransferFiles().empty());
}

TEST_F(ClientConnection, ATransactionEndsWithABrokenConnectionAndTheClientIsToldSo)
{
    proxy_.OnProxyClose = [](TCustomTcpSocket*, bool& tryConnect) { tryConnect = true; };
    std::shared_ptr<void> noMoreReconnects(nullptr, [&](void*) { proxy_.OnProxyClose = nullptr; });
    TServerChannel& server = host_->Channel();
    // The server's end of the client's connection (this fixture has one), by its serial.
    auto serverEnd = [&]() -> uint64_t {
        std::lock_guard guard(server.CriticalSection());
        TCustomTcpSocket* end = server.Clients().GetCount() == 1 ? server.Clients().GetItem(0) : nullptr;
        return end ? end->Serial() : 0;
    };
    auto hangUp = [&] {
        std::lock_guard guard(server.CriticalSection());
        for (int i = 0; TCustomTcpSocket* end = server.Clients().GetItem(i); ++i) end->Close();
    };
    // The break comes between calls, or while the end of the transaction waits for its reply
    // (the proxy then sends it again over the new connection).
    struct Case {
        const char* method;
        bool duringTheCall;
    };
    for (const Case c : {Case{"CommitTrans", false}, Case{"RollbackTrans", false}, Case{"CommitTrans", true},
                         Case{"RollbackTrans", true}}) {
        SCOPED_TRACE(std::string(c.method) + (c.duringTheCall ? " during the call" : " between calls"));
        std::atomic<bool> hungUp{false};
        Script(
            c.method,
            [&](const std::string& request, std::string& reply) {
                if (c.duringTheCall && !hungUp.exchange(true))
                    hangUp();
                else
                    host_->Service().OnRequest(c.method, request, reply);
            },
            false);
        TClientConnection client;
        client.SetProxy(&proxy_);
        client.SetDatabase("shop");
        client.Open();
        client.BeginTrans();
        EXPECT_TRUE(client.Execute("update Goods set Qty = 0 where ID = 1"));
        const uint64_t before = serverEnd();
        if (!c.duringTheCall) {
            hangUp();
            // The server seeing the new connection is not enough: the client's connect may
            // not have returned yet, and a call sent before it would find no connection.
            ASSERT_TRUE(loopback::WaitUntil(
                [&] { return serverEnd() != 0 && serverEnd() != before && channel_.Active(); }));
            // The rest of the business transaction is refused under the old token.
            EXPECT_EQ(ErrorOf([&] { client.Execute("update Goods set Qty = 0 where ID = 2"); }), "Missing ConnectionPool");
            EXPECT_NE(client.Token(), 0u);
        }
        const auto end = [&] { c.method == std::string("CommitTrans") ? client.CommitTrans() : client.RollbackTrans(); };
        EXPECT_EQ(ErrorOf(end), "与服务器的连接曾被中断,该事务已随之结束。");
        EXPECT_EQ(client.Token(), 0u);
        // The next request goes without the token and is served; nothing of the transaction stays.
        EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1");
        EXPECT_FALSE(client.Execute("update Goods set Qty = 5 where ID = 99"));
        EXPECT_NE(client.BeginTrans(), 0);
        client.RollbackTrans();
    }

    // Without a new connection the server's fault leaves the token as it was.
    Watch("CommitTrans");
    connection_.Open();
    connection_.BeginTrans();
    host_->Pool().Clear();
    EXPECT_EQ(ErrorOf([&] { connection_.CommitTrans(); }), "Missing ConnectionPool");
    EXPECT_NE(connection_.Token(), 0u);
}

TEST_F(ClientConnection, AConnectionTheServerHasNoRoomForShowsTheReasonOnce)
{
    host_->Channel().SetMaxConnections(1);  // the fixture's own connection holds the place
    TClientChannel channel;
    TClientProxy proxy;
    std::atomic<int> closes{0};
    channel.SetAddress("127.0.0.1");
    channel.SetPort(port_);
    proxy.SetChannel(&channel);
    // A client that would connect again at once whenever its connection ends.
    proxy.OnProxyClose = [&](TCustomTcpSocket*, bool& tryConnect) {
        ++closes;
        tryConnect = true;
    };
    channel.Open();
    TClientConnection refused;
    refused.SetProxy(&proxy);
    refused.SetDatabase("shop");
    EXPECT_EQ(ErrorOf([&] { refused.SetConnected(true); }), TextTooManyConnections);
    ASSERT_TRUE(loopback::WaitUntil([&] { return closes == 1; }));
    EXPECT_FALSE(channel.Active());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1");
}

TEST(WebdbRegister, PutsTheSevenComponentsOnThePalette)
{
    Webdb::Register();
    const std::vector<std::string> page = vcl::RegisteredComponents("RPC");
    std::vector<std::string> ours;
    for (const std::string& name : page)
        if (name != "TClientChannel" && name != "TClientProxy" && name != "TServerChannel" && name != "TRequestAdapter")
            ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"TClientConnection", "TSQLAdapter", "TClientQuery", "TClientStoredProc",
                                              "TDataService", "TBatchSQL", "TConnectionPool"}));
}

TEST_F(ClientConnection, ChangesAppliedInsideATransactionGoWithItsRollback)
{
    connection_.Open();
    TClientQuery goods;
    goods.SetConnection(&connection_);
    goods.SQL().SetText("select ID, Name, Qty from Goods order by ID");
    goods.Open();
    connection_.BeginTrans();
    goods.Edit();
    goods.FieldByName("Qty")->SetAsInteger(0);
    goods.Post();
    goods.UpdateBatch();
    EXPECT_EQ(goods.GetChangeCount(), 0);
    EXPECT_EQ(Stored(), "1:ink:0 2:pen:12 3:pad:8 4:cap:1") << "seen inside the transaction";
    connection_.RollbackTrans();
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1");
}

TEST_F(ClientConnection, TheCallAfterAnAsyncStatementWaitsForIt)
{
    Watch({"ExecSQL", "CommitTrans"});
    // Another transaction holds the write lock, so the asynchronous statement is still running
    // on the transaction's connection when the commit arrives.
    TClientConnection other;
    other.SetProxy(&proxy_);
    other.SetDatabase("shop");
    other.Open();
    other.BeginTrans();
    other.Execute("update Goods set Qty = 1 where ID = 4");

    connection_.Open();
    connection_.BeginTrans();
    TClientQuery async;
    async.SetConnection(&connection_);
    async.AsyncExecSQL("insert into Goods values (9, 'async', 1)");
    ASSERT_TRUE(loopback::WaitUntil([&] { return Requests("ExecSQL").size() == 2; }));
    // The commit's arrival, as the server channel hands it to the adapter: once seen it stays
    // seen, however the counts of earlier calls change meanwhile.
    auto commitArrived = std::make_shared<std::atomic<bool>>(false);
    {
        TServerChannel& channel = host_->Channel();
        auto events = channel.LockEvents();
        channel.OnMessageArrival = [commitArrived, adapterHook = channel.OnMessageArrival](TCustomTcpSocket* s, std::string& message,
                                                                                         bool compressed) {
            const bool commit = !compressed && PeekCallMethod(message.data(), message.size()) == "CommitTrans";
            adapterHook(s, message, compressed);
            if (commit) *commitArrived = true;
        };
    }
    const size_t queuedBefore = host_->Channel().QueuedBytes();
    size_t queuedWhileWaiting = 0;
    std::thread release([&] {
        // The commit waits in line behind the statement, counted in the queued bytes; then the
        // lock goes.
        loopback::WaitUntil([&] { return commitArrived->load(); });
        queuedWhileWaiting = host_->Channel().QueuedBytes();
        other.CommitTrans();
    });
    const std::string committed = ErrorOf([&] { connection_.CommitTrans(); });
    release.join();
    EXPECT_TRUE(commitArrived->load());
    EXPECT_GE(queuedWhileWaiting, CallBookkeeping * 2) << "the statement and the commit, counted; before it: " << queuedBefore;
    EXPECT_EQ(committed, "");
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1 9:async:1");
}
