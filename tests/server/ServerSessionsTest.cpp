// The client sessions and the session methods, through real clients on loopback against the
// main form as the program builds it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ServerFixture.h"
#include "tests/server/ServerTestSupport.h"
#include "dataservice/RemoteData.h"
#include "platform/core/DateUtils.h"
#include "platform/xml/XMLDoc.h"
#include "settings/SharedSettings.h"
#include "tests/sqlserver/SqlFixture.h"

using namespace servertest;

namespace {

const std::string Refused = "连接未通过服务器验证,请求被拒绝！";

// The "ServerTime" line of a reply, checked to lie within a few seconds of now and replaced by
// a marker, so that the rest can be compared byte for byte.
std::string WithoutServerTime(const std::string& reply)
{
    const std::string key = "ServerTime=";
    const size_t at = reply.find(key);
    if (at == std::string::npos) return "no ServerTime in: " + reply;
    const std::string text = reply.substr(at + key.size(), TimeShape.size());
    vcl::TDateTime time;
    if (!HasShape(text, TimeShape) || reply.compare(at + key.size() + text.size(), 2, "\r\n") != 0 ||
        !vcl::TryStrToDateTime(text, time))
        return "bad ServerTime in: " + reply;
    const double seconds = std::abs((vcl::Now().Val - time.Val) * 86400.0);
    if (seconds > 10) return "ServerTime off by " + std::to_string(seconds) + "s: " + reply;
    return reply.substr(0, at) + key + "<now>" + reply.substr(at + key.size() + text.size());
}

std::string Expected(bool accepted, const std::string& error, const std::string& dataPath)
{
    return std::string("Accepted=") + (accepted ? "T" : "F") + "\r\nServerTime=<now>\r\nDataPath=" +
           (accepted ? dataPath : "") + "\r\nSQLLogin=" + (accepted ? "sa" : "") +
           "\r\nSQLPassword=\r\nServerProductID=103\r\nErrorMsg=" + error;
}

// A "DataQuery" request of one statement on the catalogue.
std::string CatalogueQuery(const std::string& sql)
{
    return DataRequest(CatalogueName, {{"sql", sql}, {"enablebcd", "false"}, {"writeunknown", "false"}});
}

// The fault message of a length-prefixed reply ("" when it is no fault).
std::string PrefixedFault(const std::string& reply)
{
    if (reply.size() < 4) return "short reply";
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(static_cast<unsigned char>(reply[static_cast<size_t>(i)])) << (8 * i);
    vcl::TXMLDocument doc;
    doc.LoadFromXML(reply.substr(4, length));
    vcl::TXMLNode root = doc.ChildNodes().First();
    return root.NodeName() == "fault" ? root.AttributeText("message") : std::string();
}

void StoreWebPassword(const std::string& password) { StoreScrambledValue("ServerWebPwd", password); }

std::string WebKeyNow()
{
    TSessionLockGuard guard;
    return WebKey;
}

int AcceptedSessions()
{
    TSessionLockGuard guard;
    return SessionCounters.All;
}

// A client's transaction holding the catalogue: a LockTable row written in it takes the
// catalogue database's write lock (the SQL stand-in locks the whole file) until it ends.
class TCatalogueHold {
public:
    explicit TCatalogueHold(TSessionClient& client) : client_(client)
    {
        token_ = TokenOf(client_.Call("BeginTrans", DataRequest(CatalogueName, {})));
        const std::string insert = client_.Call(
            "ExecSQL", DataRequest(CatalogueName,
                                   {{"enablebcd", "false"},
                                    {"sql", "insert into LockTable (GUID, TableName) values ('{holder}', 'Voucher')"}},
                                   token_));
        EXPECT_EQ(insert, "<result><datatable affected=\"1\"/></result>");
    }
    ~TCatalogueHold() { End(); }
    TCatalogueHold(const TCatalogueHold&) = delete;
    TCatalogueHold& operator=(const TCatalogueHold&) = delete;

    // Rolls the transaction back: the catalogue is free.
    void End()
    {
        if (token_) client_.Call("RollbackTrans", DataRequest(CatalogueName, {}, token_));
        token_ = 0;
    }

private:
    TSessionClient& client_;
    int32_t token_ = 0;
};

// What the process writes to its standard error stream (the server's log) while it lives; it
// is passed on to the real stream at the end, so that nothing written meanwhile is lost.
class TStderrCapture {
public:
    explicit TStderrCapture(const std::filesystem::path& file) : file_(file)
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~TStderrCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        const std::string text = ReadFile(file_);
        if (!text.empty()) (void)!::write(STDERR_FILENO, text.data(), text.size());
    }
    TStderrCapture(const TStderrCapture&) = delete;
    TStderrCapture& operator=(const TStderrCapture&) = delete;

    // The lines written so far that contain part.
    std::vector<std::string> Lines(const std::string& part) const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(file_));
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos) lines.push_back(line);
        return lines;
    }

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

const std::string NotWritten = "catalogue statement not written: ";

// A client admitted under that ClientGUID.
std::unique_ptr<TSessionClient> AdmittedClient(int port, const std::string& guid)
{
    auto client = std::make_unique<TSessionClient>(port);
    TAcceptRequest request;
    request.ClientGUID = guid;
    EXPECT_EQ(SessionValue(client->Accept(request), "Accepted"), "T") << guid;
    return client;
}

using Clock = std::chrono::steady_clock;

// A connection of the server's protocol with no thread of its own: its calls wait for their
// replies in the socket, however many there are, so that the process's threads can be counted
// around them. Each reading waits at most 30 s (a guard against a hang).
class TRawSession {
public:
    explicit TRawSession(int port, const char* from = nullptr) : client_(port, from) { client_.SetReceiveTimeout(30); }

    // Sends a call; the time before it went is kept under its pin.
    void Send(const std::string& method, const std::string& body = {})
    {
        sentAt_.push_back(Clock::now());
        client_.Send(loopback::Call(method, static_cast<int32_t>(sentAt_.size() - 1), body));
    }
    // The next reply; nothing when the connection ended or none came.
    std::optional<loopback::Reply> Next()
    {
        const std::optional<std::string> message = client_.ReadFrame();
        if (!message) return std::nullopt;
        return loopback::SplitCall(*message);
    }
    // How long after its call went a reply came (now).
    Clock::duration Took(const loopback::Reply& reply) const
    {
        return Clock::now() - sentAt_.at(static_cast<size_t>(reply.header.pin));
    }
    std::string Accept(const TAcceptRequest& request)
    {
        Send("accept", request.Text());
        const std::optional<loopback::Reply> reply = Next();
        return reply ? reply->body : "no reply";
    }
    // Reads the replies of the calls sent so far and not read yet.
    void ReadAll(int calls)
    {
        for (int i = 0; i < calls; ++i) ASSERT_TRUE(Next()) << "reply " << i;
    }

private:
    loopback::RawClient client_;
    std::vector<Clock::time_point> sentAt_;
};

// Whether the catalogue lock is held by another thread now (the queue's writer, trying a
// statement).
bool CatalogueInUse(TMwServerForm& server)
{
    if (!server.CatalogueLock().TryEnter()) return true;
    server.CatalogueLock().Leave();
    return false;
}

}  // namespace

class Sessions : public ServerTest {};

TEST_F(Sessions, HandshakeTextsAreByteExact)
{
    StoreWebPassword("秘密pw");
    StartServer();
    ASSERT_TRUE(server_->Running());
    const std::string key = WebKeyNow();
    ASSERT_FALSE(key.empty()) << "Sealkit gave the web key when the service started";
    const std::string home = MainDirectory;

    TAcceptRequest local;
    local.IsPosClient = "False";
    local.ClientGUID = "{local}";
    TAcceptRequest lowerCaseWeb = TAcceptRequest::Internet("秘密pw");
    lowerCaseWeb.IsWEBClient = "true";  // not an Internet client: then a local one, its kind "F" refused
    lowerCaseWeb.ClientGUID = "{lower}";
    TAcceptRequest wrongProduct;
    wrongProduct.ProductID = "104";
    wrongProduct.ClientGUID = "{product}";
    TAcceptRequest posNotOneUser;
    posNotOneUser.IsOneUser = "F";
    posNotOneUser.ClientGUID = "{kind}";
    TAcceptRequest webWrongBoth = TAcceptRequest::Internet("wrong", "C-9");
    webWrongBoth.ProductID = "1";
    webWrongBoth.ClientGUID = "{both}";
    TAcceptRequest web = TAcceptRequest::Internet("秘密pw", "C-1");
    web.ClientGUID = "{web}";
    TAcceptRequest sameCard = TAcceptRequest::Internet("秘密pw", "C-1");
    sameCard.ClientGUID = "{web-2}";
    TAcceptRequest noCard = TAcceptRequest::Internet("秘密pw", "");
    noCard.ClientGUID = "{web-3}";

    struct Case {
        const char* name;
        std::string request;
        bool web;
        bool accepted;
        std::string error;
    } cases[] = {
        {"one-user", TAcceptRequest().Text(), false, true, ""},
        {"local", local.Text(), false, true, ""},
        {"IsWEBClient in lower case", lowerCaseWeb.Text(), false, false, "客户端与服务器产品不相同,连接被拒绝！"},
        {"wrong product", wrongProduct.Text(), false, false, "服务器与客户机产品不一样！连接被拒绝！"},
        {"wrong kind", posNotOneUser.Text(), false, false, "客户端与服务器产品不相同,连接被拒绝！"},
        {"empty request", "", false, false, "服务器与客户机产品不一样！连接被拒绝！"},
        {"Internet, wrong product and password", webWrongBoth.Text(), true, false, "服务器密码错误,连接被拒绝！"},
        {"Internet", web.Text(), true, true, ""},
        {"Internet, card in use", sameCard.Text(), true, false, "同一卡号不能同时登陆,连接被拒绝！"},
        {"Internet, no card while others are in", noCard.Text(), true, false, "同一卡号不能同时登陆,连接被拒绝！"},
    };
    std::vector<std::unique_ptr<TSessionClient>> clients;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<TSessionClient>(port_));
        const std::string reply = clients.back()->Call("accept", c.request);
        const std::string text = c.web ? Unscramble(reply, key) : reply;
        EXPECT_EQ(WithoutServerTime(text), Expected(c.accepted, c.error, home)) << c.name;
        if (c.web) {
            // Only the key's first character counts.
            EXPECT_EQ(Unscramble(reply, key.substr(0, 1)), text) << c.name;
        }
    }
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "3"; })) << Label(server_->lblActiveCount);
    EXPECT_EQ(Label(server_->lblLocalCount), "1");
    EXPECT_EQ(Label(server_->lblRemoteCount), "1");
    {
        TSessionLockGuard guard;
        EXPECT_EQ(SessionCounters.OneUser, 1);
    }
    clients[0]->Close();
    clients[7]->Close();
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "1"; }));
    EXPECT_EQ(Label(server_->lblLocalCount), "1");
    EXPECT_EQ(Label(server_->lblRemoteCount), "0");
}

TEST_F(Sessions, AnEmptyInternetPasswordAdmitsNoInternetClient)
{
    StartServer();
    TSessionClient client(port_);
    const std::string reply = Unscramble(client.Accept(TAcceptRequest::Internet("")), WebKeyNow());
    EXPECT_EQ(WithoutServerTime(reply), Expected(false, "服务器密码错误,连接被拒绝！", ""));
    TSessionLockGuard guard;
    EXPECT_EQ(SessionCounters.All, 0);
}

TEST_F(Sessions, ServerWebInfoNamesTheKeyGuidOnceTheWebKeyIsThere)
{
    StartServer();
    TSessionClient client(port_);  // not accepted: served all the same
    const std::string reply = client.Call("serverwebinfo");
    EXPECT_TRUE(HasShape(reply, "KeyGUID=" + std::string(GuidShape) + "\r\n")) << reply;
    TSessionLockGuard guard;
    EXPECT_EQ(reply, "KeyGUID=" + KeyGuid + "\r\n");
    EXPECT_EQ(WebKey.size(), 31u);
}

class SessionsWithoutSealkit : public ServerTest {
protected:
    bool WithSealkit() const override { return false; }
};

TEST_F(SessionsWithoutSealkit, NoWebKeyMeansAnEmptyKeyGuidAndNoInternetClients)
{
    StoreWebPassword("pw");
    StartServer();
    ASSERT_TRUE(server_->Running());
    TSessionClient client(port_);
    EXPECT_EQ(client.Call("serverwebinfo"), "KeyGUID=\r\n");
    // Without a key the reply cannot be scrambled: it comes plain, and refused.
    EXPECT_EQ(WithoutServerTime(client.Accept(TAcceptRequest::Internet("pw"))),
              Expected(false, "服务器尚未取得互联网密钥,连接被拒绝！", ""));
    {
        TSessionLockGuard guard;
        EXPECT_EQ(SessionCounters.All, 0);
    }
    // The library appears: the next start of the service (or the domain thread) obtains it.
    env_->AddSealkit();
    server_->RequestServiceState(true);
    EXPECT_NE(client.Call("serverwebinfo"), "KeyGUID=\r\n");
    const std::string reply = Unscramble(client.Accept(TAcceptRequest::Internet("pw")), WebKeyNow());
    EXPECT_EQ(WithoutServerTime(reply), Expected(true, "", MainDirectory));
}

TEST_F(Sessions, ASessionNotAcceptedGetsEmptyRepliesAndNoData)
{
    StartServer();
    TSessionClient stranger(port_);
    TSessionClient other(port_);
    ASSERT_EQ(WithoutServerTime(other.Accept(TAcceptRequest())), Expected(true, "", MainDirectory));
    EXPECT_EQ(other.Call("login", "AccountID=0\r\nAccountName=a\r\nAccountUser=u\r\n"), "");

    EXPECT_EQ(stranger.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n"), "");
    EXPECT_EQ(stranger.Call("getativeclient"), "");
    EXPECT_EQ(stranger.Call("msn", "SocketID=-1\r\nMessage=hello\r\n"), "");
    EXPECT_EQ(stranger.Call("logout"), "");
    EXPECT_EQ(stranger.Call("nosuchmethod", "x=1\r\n"), "");
    EXPECT_EQ(PrefixedFault(stranger.Call("DataQuery", CatalogueQuery("select count(*) from AccSet"))), Refused);
    EXPECT_NE(stranger.Call("ExecSQL", "<request/>").find(Refused), std::string::npos);
    EXPECT_EQ(LoginRows().size(), 1u) << "only the accepted session's login";
    EXPECT_TRUE(other.Pushes().empty());

    ASSERT_EQ(WithoutServerTime(stranger.Accept([] {
                  TAcceptRequest r;
                  r.ClientGUID = "{stranger}";
                  return r;
              }())),
              Expected(true, "", MainDirectory));
    EXPECT_EQ(PrefixedFault(stranger.Call("DataQuery", CatalogueQuery("select count(*) from AccSet"))), "");
}

TEST_F(Sessions, AConnectionPastTheBoundsIsToldWhyInTheReplyOfItsFirstCall)
{
    EnvVar bound("MW_MAX_CONNECTIONS", "1");
    StoreWebPassword("pw");
    StartServer();
    TSessionClient admitted(port_);
    ASSERT_EQ(WithoutServerTime(admitted.Accept(TAcceptRequest())), Expected(true, "", MainDirectory));
    const std::string full = TextTooManyConnections;
    struct Case {
        const char* name;
        std::string method;
        std::string request;
        bool web;
    } cases[] = {
        {"accept", "accept", TAcceptRequest().Text(), false},
        {"accept of an Internet client", "accept", TAcceptRequest::Internet("pw").Text(), true},
        {"a data method", "DataQuery", CatalogueQuery("select count(*) from AccSet"), false},
        {"another method", "login", "AccountID=1\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSessionClient refused(port_);
        const std::string reply = refused.Call(c.method, c.request);
        if (c.method == "accept")
            EXPECT_EQ(WithoutServerTime(c.web ? Unscramble(reply, WebKeyNow()) : reply), Expected(false, full, ""));
        else if (c.method == "DataQuery")
            EXPECT_EQ(PrefixedFault(reply), full);
        else
            EXPECT_EQ(reply, FaultBody(full));
        // The server ends the connection once it has answered.
        EXPECT_TRUE(Settle([&] { return !refused.Active(); }));
    }
    EXPECT_EQ(admitted.Call("logout"), "");
}

TEST_F(Sessions, ConnectionsAreNumberedFromOneAndListedByAccountSet)
{
    StartServer();
    struct User {
        const char* guid;
        const char* machine;
        const char* login;  // "" for none
    } users[] = {
        {"{a}", "PC-A", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=alice\r\n"},
        {"{b}", "PC-B", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=bob\r\n"},
        {"{c}", "PC-C", "AccountID=2\r\nAccountName=Other\r\nAccountUser=carol\r\n"},
        {"{d}", "PC-D", ""},
        {"{e}", "PC-E", ""},
    };
    std::vector<std::unique_ptr<TSessionClient>> clients;
    for (const User& u : users) {
        clients.push_back(std::make_unique<TSessionClient>(port_));
        TAcceptRequest r;
        r.ClientGUID = u.guid;
        r.ComputerName = u.machine;
        ASSERT_EQ(WithoutServerTime(clients.back()->Accept(r)), Expected(true, "", MainDirectory));
        if (*u.login) clients.back()->Call("login", u.login);
    }
    EXPECT_EQ(clients[0]->Call("getativeclient"), "bob|PC-B|2\r\n");
    EXPECT_EQ(clients[2]->Call("getativeclient"), "");
    EXPECT_EQ(clients[3]->Call("getativeclient"), "|PC-E|5\r\n") << "those not logged in see each other";

    // To one connection by its number, then to every other user of the account set.
    clients[1]->Call("msn", "SocketID=1\r\nMessage=to alice\r\n");
    ASSERT_EQ(clients[0]->WaitForPush("MSN"), "SenderName=PC-B\r\nMessage=to alice\r\n");
    clients[0]->Call("msn", "SocketID=-1\r\nMessage=first line\r\nsecond\r\n");
    ASSERT_EQ(clients[1]->WaitForPush("MSN"), "SenderName=PC-A\r\nMessage=first line\r\n");
    clients[0]->Call("msn", "SocketID=x\r\nMessage=not a number\r\n");
    clients[0]->Call("msn", "SocketID=3\r\nMessage=another account set\r\n");
    // A call after the pushes has its reply after them: nothing more arrived meanwhile.
    clients[2]->Call("getativeclient");
    clients[1]->Call("getativeclient");
    EXPECT_EQ(clients[0]->Pushes().size(), 1u);
    EXPECT_EQ(clients[1]->Pushes().size(), 1u);
    EXPECT_TRUE(clients[2]->Pushes().empty());
    EXPECT_TRUE(clients[3]->Pushes().empty());

    // Logged out: back among those without an account set.
    clients[0]->Call("logout");
    EXPECT_EQ(clients[0]->Call("getativeclient"), "|PC-D|4\r\n|PC-E|5\r\n");
}

TEST_F(Sessions, AReconnectWithTheSameGuidEndsTheOlderSession)
{
    StartServer();
    TSessionClient first(port_);
    TAcceptRequest request;
    request.ClientGUID = "{same}";
    first.Accept(request);
    first.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");
    std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
    catalogue->Execute("insert into LockTable (GUID, TableName) values ('{same}', 'Voucher')");
    catalogue->Execute("insert into LockTable (GUID, TableName) values ('{other}', 'Voucher')");
    TSessionClient second(port_);
    EXPECT_EQ(WithoutServerTime(second.Accept(request)), Expected(true, "", MainDirectory));
    EXPECT_TRUE(loopback::WaitUntil([&] { return !first.Active(); })) << "the older connection is closed";
    const std::vector<std::string> rows = LoginRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("|{same}|boss|F|"), std::string::npos) << rows[0];
    EXPECT_EQ(FirstColumn(*catalogue, "select GUID from LockTable"), "{other};");
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "1"; }));
    TSessionLockGuard guard;
    EXPECT_EQ(SessionCounters.All, 1);
}

TEST_F(Sessions, ARepeatedAcceptOnOneConnectionCountsItOnce)
{
    StartServer();
    TSessionClient client(port_);
    TAcceptRequest oneUser;
    oneUser.ClientGUID = "{first}";
    client.Accept(oneUser);
    TAcceptRequest local = oneUser;
    local.ClientGUID = "{second}";
    local.IsPosClient = "False";
    client.Accept(local);
    {
        TSessionLockGuard guard;
        EXPECT_EQ(SessionCounters.All, 1);
        EXPECT_EQ(SessionCounters.OneUser, 0);
        EXPECT_EQ(SessionCounters.Local, 1);
    }
    // The same identifier again: as with any connection of that client, this one ends.
    client.Accept(local);
    EXPECT_TRUE(loopback::WaitUntil([&] { return !client.Active(); }));
    ASSERT_TRUE(Settle([&] {
        TSessionLockGuard guard;
        return SessionCounters.All == 0 && SessionCounters.Local == 0;
    }));
}

TEST_F(Sessions, EachLoginHasItsOwnRowWhileOthersInsertRows)
{
    StartServer();
    TSessionClient user(port_);
    TAcceptRequest request;
    request.ClientGUID = "{user}";
    user.Accept(request);
    TSessionClient writer(port_);
    TAcceptRequest writerRequest;
    writerRequest.ClientGUID = "{writer}";
    writer.Accept(writerRequest);

    // Another connection keeps adding rows to Login through the data methods.
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::thread inserter([&] {
        const std::string body =
            DataRequest(CatalogueName, {{"enablebcd", "false"}, {"sql", "insert into Login (GUID, IsActive) values ('{writer}', 'T')"}});
        while (!stop) {
            if (writer.Call("ExecSQL", body).find("<fault") != std::string::npos) ++faults;
        }
    });
    for (int round = 0; round < 20; ++round) {
        user.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");
        user.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");
        user.Call("logout");
    }
    stop = true;
    inserter.join();
    EXPECT_EQ(faults, 0);

    int userRows = 0;
    for (const std::string& row : LoginRows()) {
        if (row.find("|{writer}|") != std::string::npos) {
            EXPECT_NE(row.find("|T|"), std::string::npos) << "another session's row was closed: " << row;
            continue;
        }
        ++userRows;
        EXPECT_NE(row.find("|{user}|boss|F|"), std::string::npos) << row;
    }
    EXPECT_EQ(userRows, 40);
}

TEST_F(Sessions, ASecondLoginClosesTheFirstRowAtItsTime)
{
    StartServer();
    TSessionClient user(port_);
    user.Accept(TAcceptRequest());
    user.Call("logout");  // before any login: matches no row
    user.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");
    user.Call("login", "AccountID=abc\r\nAccountName=x\r\nAccountUser=x\r\n");  // not a number: nothing
    user.Call("login", "AccountID=2\r\nAccountName=Other\r\nAccountUser=chief\r\n");
    std::vector<std::string> rows = LoginRows();
    ASSERT_EQ(rows.size(), 2u);
    auto field = [](const std::string& row, int index) {
        size_t start = 0;
        for (int i = 0; i < index; ++i) start = row.find('|', start) + 1;
        return row.substr(start, row.find('|', start) - start);
    };
    EXPECT_EQ(field(rows[0], 2), "boss");
    EXPECT_EQ(field(rows[0], 3), "F");
    EXPECT_EQ(field(rows[0], 5), field(rows[1], 4)) << "closed at the second login's time";
    EXPECT_EQ(field(rows[1], 2), "chief");
    EXPECT_EQ(field(rows[1], 3), "T");
    EXPECT_TRUE(HasShape(field(rows[1], 4), TimeShape));

    user.Close();
    ASSERT_TRUE(loopback::WaitUntil([&] { return LoginRows().back().find("|chief|F|") != std::string::npos; }));
}

TEST_F(Sessions, AConnectionEndingDuringItsSessionMethodsLeavesNothingOpen)
{
    StartServer();
    for (int round = 0; round < 12; ++round) {
        TSessionClient client(port_);
        TAcceptRequest request;
        request.ClientGUID = "{gone-" + std::to_string(round) + "}";
        client.Accept(request);
        // Calls sent without waiting for their replies, and the connection ends at once: some
        // run after its session was closed, and write nothing then.
        for (int i = 0; i < 4; ++i) {
            client.Send("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=u\r\n");
            client.Send("getativeclient");
            client.Send("msn", "SocketID=-1\r\nMessage=bye\r\n");
        }
        client.Send("logout");
        client.Close();
    }
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "0"; }));
    {
        TSessionLockGuard guard;
        EXPECT_EQ(SessionCounters.All, 0);
        EXPECT_EQ(SessionCounters.OneUser, 0);
    }
    // Whatever ran before the end was closed with it; nothing ran after it.
    ASSERT_TRUE(loopback::WaitUntil([&] {
        for (const std::string& row : LoginRows())
            if (row.find("|T|") != std::string::npos) return false;
        return true;
    }));
}

// A client's transaction writes to the catalogue database (the SQL stand-in then holds the
// whole file's write lock) while another client logs in. The login waits for the catalogue; no
// one else waits with it: the others' data calls, their session methods, the holder's own
// commit and a new client's "accept" are answered while the catalogue is held (each well
// within the catalogue's 30-second statement time-out, which bounds the calls here). The login
// row is written once the transaction ends, exactly once.
TEST_F(Sessions, AHeldCatalogueStallsNoOneButItsOwnStatements)
{
    StartServer();
    auto admitted = [&](const std::string& guid) { return AdmittedClient(port_, guid); };
    std::unique_ptr<TSessionClient> holder = admitted("{holder}");
    std::unique_ptr<TSessionClient> user = admitted("{user}");
    std::unique_ptr<TSessionClient> other = admitted("{other}");
    constexpr int Prompt = 10000;

    const int32_t token = TokenOf(holder->Call("BeginTrans", DataRequest(CatalogueName, {})));
    ASSERT_NE(token, 0);
    ASSERT_EQ(holder->Call("ExecSQL",
                           DataRequest(CatalogueName,
                                       {{"enablebcd", "false"}, {"sql", "insert into LockTable (GUID, TableName) values ('{holder}', 'Voucher')"}},
                                       token)),
              "<result><datatable affected=\"1\"/></result>");
    user->Send("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");
    // The login has met the held catalogue, and waited out at least one try, before the others
    // call: the writer holds the catalogue lock while it tries, and lets it go between tries.
    ASSERT_TRUE(loopback::WaitUntil([&] { return CatalogueInUse(*server_); }, 20000));
    ASSERT_TRUE(loopback::WaitUntil([&] { return !CatalogueInUse(*server_); }, 20000));

    try {
        EXPECT_EQ(PrefixedFault(other->Call("DataQuery", DataRequest("master", {{"sql", "select 1"}, {"enablebcd", "false"}, {"writeunknown", "false"}}), Prompt)), "");
        EXPECT_EQ(other->Call("getativeclient", {}, Prompt), "|POS-01|1\r\n") << "the holder, the one other without an account set";
        TSessionClient newcomer(port_);
        TAcceptRequest request;
        request.ClientGUID = "{newcomer}";
        EXPECT_EQ(SessionValue(newcomer.Call("accept", request.Text(), Prompt), "Accepted"), "T");
        newcomer.Close();
        EXPECT_EQ(LoginRows().size(), 0u) << "the catalogue is still held";
        EXPECT_EQ(PrefixedFault(holder->Call("CommitTrans", DataRequest(CatalogueName, {}, token), Prompt)), "");
    } catch (const vcl::Exception& e) {
        FAIL() << "not answered while the catalogue was held: " << e.Message();
    }

    ASSERT_TRUE(loopback::WaitUntil([&] { return LoginRows().size() == 1; }, 20000));
    EXPECT_NE(LoginRows()[0].find("|{user}|boss|T|"), std::string::npos) << LoginRows()[0];
    EXPECT_EQ(FirstColumn(*OpenDatabase(CatalogueName), "select GUID from LockTable"), "{holder};");
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "3"; })) << Label(server_->lblActiveCount);
    user->Call("logout");
    EXPECT_EQ(LoginRows().size(), 1u);
    EXPECT_NE(LoginRows()[0].find("|{user}|boss|F|"), std::string::npos) << LoginRows()[0];
}

// While the catalogue is held, hundreds of session methods wait for their statements: logins,
// and the "accept"s of returning clients, which wait for the statements ending their earlier
// sessions. They hold no thread and no running place: other clients' small data calls are
// answered within a second each, and the threads that run something stay as they were (within
// a few).
// None is answered before its statements are written or its wait has passed.
TEST_F(Sessions, WaitingSessionMethodsHoldNoThreadAndNoRunningPlace)
{
    constexpr int WaitMs = 4000;
    EnvVar wait("MW_SESSION_WAIT_MS", std::to_string(WaitMs));
    StartServer();
    auto admitted = [&](const std::string& guid) { return AdmittedClient(port_, guid); };
    std::unique_ptr<TSessionClient> holder = admitted("{holder}");
    std::vector<std::unique_ptr<TSessionClient>> others;
    for (int i = 0; i < 3; ++i) others.push_back(admitted("{other-" + std::to_string(i) + "}"));

    constexpr int Users = 20, LoginsEach = 10, Returning = 40;
    std::vector<std::unique_ptr<TRawSession>> users, earlier, again;
    auto raw = [&](std::vector<std::unique_ptr<TRawSession>>& list, const std::string& guid) {
        list.push_back(std::make_unique<TRawSession>(port_));
        if (guid.empty()) return;
        TAcceptRequest request;
        request.ClientGUID = guid;
        EXPECT_EQ(SessionValue(list.back()->Accept(request), "Accepted"), "T") << guid;
    };
    for (int i = 0; i < Users; ++i) raw(users, "{user-" + std::to_string(i) + "}");
    for (int i = 0; i < Returning; ++i) {
        raw(earlier, "{back-" + std::to_string(i) + "}");
        raw(again, "");
    }

    // The same bursts of calls first, answered at once: the workers they start are there
    // before the count.
    const std::string smallQuery =
        DataRequest("master", {{"sql", "select 1"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    for (int round = 0; round < 2; ++round) {
        for (auto& user : users)
            for (int i = 0; i < LoginsEach; ++i) user->Send("serverwebinfo");
        for (auto& client : again) client->Send("serverwebinfo");
        for (auto& user : users) user->ReadAll(LoginsEach);
        for (auto& client : again) client->ReadAll(1);
        for (auto& other : others) ASSERT_EQ(PrefixedFault(other->Call("DataQuery", smallQuery)), "");
    }
    // Every worker that the bound on running calls allows is started before the count too, so
    // that the bursts below, however the load spreads their calls, need no worker beyond those
    // (a method that held its worker while it waits would take the running places, which the
    // small calls show): as many calls as may run at once, each waiting for the held catalogue
    // with a pool member of its own, spread over the connections.
    {
        const int bound = server_->RequestAdapter->MaxRunningCalls();
        // Members are reused, not freed: once there are as many as the waiting calls and the
        // holder's, all of those calls run at once.
        const int target = bound + 1;
        ASSERT_LT(server_->ConnectionPool->GetActiveConnections(), target);
        server_->ConnectionPool->Lock();
        server_->ConnectionPool->MaxMembers = std::max(server_->ConnectionPool->MaxMembers, target);
        server_->ConnectionPool->Unlock();
        auto hold = std::make_unique<TCatalogueHold>(*holder);
        for (int i = 0; i < bound; ++i)
            users[static_cast<size_t>(i % Users)]->Send(
                "ExecSQL", DataRequest(CatalogueName, {{"enablebcd", "false"},
                                                       {"sql", "insert into LockTable (GUID, TableName) values ('{warm-" +
                                                                   std::to_string(i) + "}', 'Voucher')"}}));
        ASSERT_TRUE(loopback::WaitUntil([&] { return server_->ConnectionPool->GetActiveConnections() >= target; }, 30000))
            << server_->ConnectionPool->GetActiveConnections() << " members, " << target << " expected";
        hold.reset();
        for (int i = 0; i < Users; ++i) users[static_cast<size_t>(i)]->ReadAll(bound / Users + (i < bound % Users ? 1 : 0));
    }
    // Threads that run something: a burst of session calls may start workers that the calls
    // give back at once (idle until they age out), as many as the load lets arrive before the
    // first ones park; a method that held its worker while it waits would keep each busy.
    auto heldThreads = [&] { return loopback::StatusValue("Threads") - server_->RequestAdapter->IdleWorkers(); };
    const long threadsBefore = heldThreads();

    struct Case {
        const char* name;
        std::function<void()> send;
        std::vector<TRawSession*> waiting;
        int callsEach;
        std::string reply;  // without its ServerTime
        size_t rowsAfter;   // the Login rows once the catalogue is free again
    };
    std::vector<Case> cases(2);
    cases[0] = {"logins",
                [&] {
                    for (int i = 0; i < LoginsEach; ++i)
                        for (auto& user : users) user->Send("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=u\r\n");
                },
                {},
                LoginsEach,
                "",
                Users * LoginsEach};
    for (auto& user : users) cases[0].waiting.push_back(user.get());
    cases[1] = {"accepts of returning clients",
                [&] {
                    for (int i = 0; i < Returning; ++i) {
                        TAcceptRequest request;
                        request.ClientGUID = "{back-" + std::to_string(i) + "}";
                        again[static_cast<size_t>(i)]->Send("accept", request.Text());
                    }
                },
                {},
                1,
                Expected(false, "该客户端的上一个连接仍在关闭中,连接被拒绝！请稍后再试。", ""),
                Users * LoginsEach};
    for (auto& client : again) cases[1].waiting.push_back(client.get());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t rowsBefore = LoginRows().size();
        auto hold = std::make_unique<TCatalogueHold>(*holder);
        const auto sent = Clock::now();
        c.send();
        for (int round = 0; round < 4; ++round) {
            for (auto& other : others) {
                const auto start = Clock::now();
                try {
                    EXPECT_EQ(PrefixedFault(other->Call("DataQuery", smallQuery, 1000)), "");
                } catch (const vcl::Exception& e) {
                    ADD_FAILURE() << "a small call not answered within 1 s: " << e.Message();
                }
                EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
            }
        }
        // Every call has arrived and parked well before its wait passes.
        long held = 0;
        EXPECT_TRUE(loopback::WaitUntil([&] { return (held = heldThreads()) <= threadsBefore + 8; }, WaitMs / 2))
            << held << " threads held, " << threadsBefore << " before";
        EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(WaitMs)) << "counted after the waits passed";

        // Each answered once its wait has passed, the statements still unwritten.
        for (TRawSession* session : c.waiting) {
            for (int i = 0; i < c.callsEach; ++i) {
                const std::optional<loopback::Reply> reply = session->Next();
                ASSERT_TRUE(reply) << "reply " << i;
                EXPECT_GE(session->Took(*reply), std::chrono::milliseconds(WaitMs));
                EXPECT_EQ(c.reply.empty() ? reply->body : WithoutServerTime(reply->body), c.reply);
            }
        }
        EXPECT_EQ(LoginRows().size(), rowsBefore) << "the catalogue is still held";
        EXPECT_EQ(AcceptedSessions(), 1 + 3 + Users + (&c == &cases[0] ? Returning : 0));
        hold.reset();
        ASSERT_TRUE(loopback::WaitUntil([&] { return LoginRows().size() == c.rowsAfter; }, 30000)) << LoginRows().size();
    }
}

// One admitted client sends 2,000 "login"s at once. Its catalogue jobs wait in a line of its
// own, so the jobs posted after them by others run after one of its jobs at most: another
// client's login, and the close of a returning client's earlier session (which its "accept"
// waits for), are answered while the flooding client still has most of its logins queued. The
// catalogue is held while the calls arrive, so every one of the flood's jobs is posted first.
// Beside it a client logs in and out as usual.
TEST_F(Sessions, OneClientsFloodOfLoginsDelaysOnlyItself)
{
    constexpr size_t Flood = 2000;
    // The whole flood waits, so that it shows the turns rather than the bound on waiting calls.
    EnvVar bound("MW_MAX_WAITING_SESSION_CALLS", std::to_string(Flood));
    StartServer();
    std::unique_ptr<TSessionClient> holder = AdmittedClient(port_, "{holder}");
    std::unique_ptr<TSessionClient> other = AdmittedClient(port_, "{other}");
    std::unique_ptr<TSessionClient> earlier = AdmittedClient(port_, "{back}");
    const std::string login = "AccountID=1\r\nAccountName=Sample\r\nAccountUser=u\r\n";
    ASSERT_EQ(earlier->Call("login", login), "");
    TRawSession flooder(port_);
    TAcceptRequest floodRequest;
    floodRequest.ClientGUID = "{flood}";
    ASSERT_EQ(SessionValue(flooder.Accept(floodRequest), "Accepted"), "T");

    auto hold = std::make_unique<TCatalogueHold>(*holder);
    for (size_t i = 0; i < Flood; ++i) flooder.Send("login", login);
    ASSERT_TRUE(loopback::WaitUntil([&] { return server_->CatalogueJobsOf("{flood}") == Flood; }, 60000))
        << server_->CatalogueJobsOf("{flood}");
    earlier->Close();
    ASSERT_TRUE(loopback::WaitUntil([&] { return server_->CatalogueJobsOf("{back}") == 1; }));

    // Each answer notes how many of the flood's jobs were still queued when it came.
    std::atomic<size_t> floodLeftAtLogin{0}, floodLeftAtAccept{0};
    std::string otherLogin = "no reply", accepted = "no reply";
    TSessionClient again(port_);
    std::thread otherThread([&] {
        try {
            otherLogin = other->Call("login", "AccountID=2\r\nAccountName=Other\r\nAccountUser=o\r\n", 60000);
        } catch (const vcl::Exception& e) {
            otherLogin = e.Message();
        }
        floodLeftAtLogin = server_->CatalogueJobsOf("{flood}");
    });
    std::thread againThread([&] {
        TAcceptRequest request;
        request.ClientGUID = "{back}";
        try {
            accepted = again.Call("accept", request.Text(), 60000);
        } catch (const vcl::Exception& e) {
            accepted = e.Message();
        }
        floodLeftAtAccept = server_->CatalogueJobsOf("{flood}");
    });
    ASSERT_TRUE(loopback::WaitUntil([&] { return server_->CatalogueJobsOf("{other}") == 1; }));
    hold.reset();
    otherThread.join();
    againThread.join();
    EXPECT_EQ(otherLogin, "");
    EXPECT_EQ(SessionValue(accepted, "Accepted"), "T") << accepted;
    EXPECT_GT(floodLeftAtLogin.load(), Flood / 2);
    EXPECT_GT(floodLeftAtAccept.load(), Flood / 2);

    // The honest client goes on logging out and in.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(other->Call("logout"), "");
        EXPECT_EQ(other->Call("login", "AccountID=2\r\nAccountName=Other\r\nAccountUser=o\r\n"), "");
    }

    // In the catalogue: the other client's first row comes after at most two of the flood's.
    const std::vector<std::string> rows = LoginRows();
    size_t floodBefore = 0;
    for (const std::string& row : rows) {
        if (row.find("|{other}|") != std::string::npos) break;
        floodBefore += row.find("|{flood}|") != std::string::npos ? 1 : 0;
    }
    EXPECT_LE(floodBefore, 2u);

    // The flood is answered in full, its rows all written.
    for (size_t i = 0; i < Flood; ++i) ASSERT_TRUE(flooder.Next()) << "reply " << i;
    ASSERT_TRUE(loopback::WaitUntil([&] { return server_->CatalogueJobsOf("{flood}") == 0; }, 120000));
}

// Hundreds of clients of one address each keep a login in flight; a client of another address
// logs in after them. Addresses take turns before their clients do, so its first row is written
// after at most two of theirs, and all of its logins are written. The catalogue is held while
// the calls arrive, so every job is posted before any runs.
TEST_F(Sessions, AnAddressWithManyClientsDelaysOnlyItsOwn)
{
    constexpr int Crowd = 300;
    StartServer();
    std::unique_ptr<TSessionClient> holder = AdmittedClient(port_, "{holder}");
    const std::string login = "AccountID=1\r\nAccountName=Sample\r\nAccountUser=";
    auto admitted = [&](const std::string& guid, const char* from) {
        auto session = std::make_unique<TRawSession>(port_, from);
        TAcceptRequest request;
        request.ClientGUID = guid;
        EXPECT_EQ(SessionValue(session->Accept(request), "Accepted"), "T") << guid;
        return session;
    };
    std::vector<std::unique_ptr<TRawSession>> crowd;
    for (int i = 0; i < Crowd; ++i) crowd.push_back(admitted("{crowd-" + std::to_string(i) + "}", "127.0.0.1"));
    std::unique_ptr<TRawSession> other = admitted("{other}", "127.0.0.2");

    auto hold = std::make_unique<TCatalogueHold>(*holder);
    for (int i = 0; i < Crowd; ++i) crowd[static_cast<size_t>(i)]->Send("login", login + "c");
    const auto crowdQueued = [&] {
        for (int i = 0; i < Crowd; ++i)
            if (server_->CatalogueJobsOf("{crowd-" + std::to_string(i) + "}") != 1) return false;
        return true;
    };
    ASSERT_TRUE(loopback::WaitUntil(crowdQueued, 60000));
    for (int i = 1; i <= 3; ++i) other->Send("login", login + "o" + std::to_string(i));
    ASSERT_TRUE(loopback::WaitUntil([&] { return server_->CatalogueJobsOf("{other}") == 3; }, 60000));
    hold.reset();

    other->ReadAll(3);
    for (auto& session : crowd) session->ReadAll(1);
    const std::vector<std::string> rows = LoginRows();
    ASSERT_EQ(rows.size(), size_t(Crowd + 3));
    size_t crowdBefore = 0;
    for (const std::string& row : rows) {
        if (row.find("|{other}|") != std::string::npos) break;
        ++crowdBefore;
    }
    EXPECT_LE(crowdBefore, 2u);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& row) { return row.find("|{other}|") != std::string::npos; }), 3);
}

// One connection leaves only so many logins and logouts waiting for their statements: past that
// each is refused at once and posts nothing, while those waiting are answered once written and
// the connection, and another, log in again.
TEST_F(Sessions, OneConnectionLeavesOnlySoManyLoginsWaiting)
{
    EnvVar wait("MW_SESSION_WAIT_MS", "120000");
    EnvVar bound("MW_MAX_WAITING_SESSION_CALLS", "3");
    StartServer();
    std::unique_ptr<TSessionClient> holder = AdmittedClient(port_, "{holder}");
    std::unique_ptr<TSessionClient> other = AdmittedClient(port_, "{other}");
    TRawSession flooder(port_);
    TAcceptRequest floodRequest;
    floodRequest.ClientGUID = "{flood}";
    ASSERT_EQ(SessionValue(flooder.Accept(floodRequest), "Accepted"), "T");
    const std::string login = "AccountID=1\r\nAccountName=Sample\r\nAccountUser=u\r\n";

    auto hold = std::make_unique<TCatalogueHold>(*holder);
    for (int i = 0; i < 4; ++i) flooder.Send("login", login);
    flooder.Send("logout");
    // Before, all five waited for the catalogue.
    for (int i = 0; i < 2; ++i) {
        const std::optional<loopback::Reply> refused = flooder.Next();
        ASSERT_TRUE(refused) << i;
        EXPECT_EQ(refused->body, "本连接等待写入的登录、注销请求已达上限,请稍后再试。");
    }
    ASSERT_TRUE(loopback::WaitUntil([&] { return server_->CatalogueJobsOf("{flood}") == 3; }));
    std::string otherLogin = "no reply";
    std::thread otherThread([&] {
        try {
            otherLogin = other->Call("login", login, 60000);
        } catch (const vcl::Exception& e) {
            otherLogin = e.Message();
        }
    });
    ASSERT_TRUE(loopback::WaitUntil([&] { return server_->CatalogueJobsOf("{other}") == 1; }));
    hold.reset();
    for (int i = 0; i < 3; ++i) {
        const std::optional<loopback::Reply> answered = flooder.Next();
        ASSERT_TRUE(answered) << i;
        EXPECT_EQ(answered->body, "");
    }
    otherThread.join();
    EXPECT_EQ(otherLogin, "");
    flooder.Send("login", login);
    const std::optional<loopback::Reply> again = flooder.Next();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "");
    EXPECT_EQ(server_->CatalogueJobsOf("{flood}"), 0u);
}

// The program ends while replies wait for a held catalogue: the end of every connection goes
// before them, so none is sent, and the end of each wait finds its call freed.
TEST_F(Sessions, RepliesStillWaitingWhenTheProgramEndsAreNotSent)
{
    EnvVar wait("MW_SESSION_WAIT_MS", "60000");
    StartServer();
    TRawSession user(port_), earlier(port_), again(port_);
    TAcceptRequest userRequest;
    userRequest.ClientGUID = "{user}";
    ASSERT_EQ(SessionValue(user.Accept(userRequest), "Accepted"), "T");
    TAcceptRequest returning;
    returning.ClientGUID = "{back}";
    ASSERT_EQ(SessionValue(earlier.Accept(returning), "Accepted"), "T");

    // Held from outside the server, so that it outlasts the program's end.
    std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
    catalogue->BeginTrans();
    catalogue->Execute("insert into LockTable (GUID, TableName) values ('{test}', 'Voucher')");
    for (int i = 0; i < 5; ++i) user.Send("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=u\r\n");
    user.Send("logout");
    again.Send("accept", returning.Text());
    // The returning client's "accept" has ended the earlier connection and waits; the writer
    // tries the statements.
    EXPECT_FALSE(earlier.Next());
    ASSERT_TRUE(loopback::WaitUntil([&] { return CatalogueInUse(*server_); }, 20000));

    StopServer();
    catalogue->RollbackTrans();
    EXPECT_FALSE(user.Next()) << "the connection ends without a reply";
    EXPECT_FALSE(again.Next());
}

// What a client sends for its session is kept to the size of the catalogue column it goes to
// (whole characters only), in the session and in its Login rows.
TEST_F(Sessions, SessionTextsAreCutToTheirColumns)
{
    StartServer();
    TSessionClient client(port_);
    TAcceptRequest request;
    request.ComputerName = std::string(200000, 'c');
    request.UserName = "收银" + std::string(200000, 'u');
    request.ClientGUID = "{" + std::string(200000, 'g') + "}";
    ASSERT_EQ(SessionValue(client.Accept(request), "Accepted"), "T");
    // 39 letters and a Chinese character are 42 bytes: the character does not fit whole.
    const std::string accountUser = std::string(39, 'a') + "账" + std::string(100000, 'a');
    client.Call("login", "AccountID=1\r\nAccountName=" + std::string(100000, 'n') + "\r\nAccountUser=" + accountUser + "\r\n");

    std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
    const std::string row = FirstColumn(*catalogue, "select MachineName + '|' + MachineUser + '|' + AccountUser + "
                                                    "'|' + GUID from Login");
    ASSERT_LT(row.size(), 200u) << "the row holds " << row.size() << " bytes";
    EXPECT_EQ(row, std::string(40, 'c') + "|收银" + std::string(34, 'u') + "|" + std::string(39, 'a') + "|{" +
                       std::string(37, 'g') + ";");

    // The same identifier, sent whole again, is the same client.
    TSessionClient again(port_);
    ASSERT_EQ(SessionValue(again.Accept(request), "Accepted"), "T");
    EXPECT_TRUE(loopback::WaitUntil([&] { return !client.Active(); }));
    EXPECT_EQ(FirstColumn(*catalogue, "select IsActive from Login"), "F;");
}

// A client that comes back while the statements ending its earlier session still wait for the
// catalogue (its Login row to close, its LockTable rows to go) is decided only after them:
// admitted then, or refused when they are not written within the wait, so that the earlier
// session's close can never delete a lock row of the new one. Whatever path ended the earlier
// session: its connection closed, or replaced by the new one while left open as a broken link
// leaves it.
TEST_F(Sessions, AReturningClientIsAdmittedOnlyOnceItsEarlierSessionIsClosed)
{
    EnvVar wait("MW_SESSION_WAIT_MS", "1500");
    StartServer();
    TSessionClient holder(port_);
    TAcceptRequest holderRequest;
    holderRequest.ClientGUID = "{holder}";
    ASSERT_EQ(SessionValue(holder.Accept(holderRequest), "Accepted"), "T");
    std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);

    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "the earlier connection closed" : "the earlier connection left open");
        TAcceptRequest request;
        request.ClientGUID = closed ? "{closed}" : "{replaced}";
        const std::string lockRow = "insert into LockTable (GUID, TableName) values ('" + request.ClientGUID + "', 'Voucher')";
        auto earlier = std::make_unique<TSessionClient>(port_);
        ASSERT_EQ(SessionValue(earlier->Accept(request), "Accepted"), "T");
        earlier->Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");
        ASSERT_EQ(earlier->Call("ExecSQL", DataRequest(CatalogueName, {{"enablebcd", "false"}, {"sql", lockRow}})),
                  "<result><datatable affected=\"1\"/></result>");

        auto hold = std::make_unique<TCatalogueHold>(holder);
        if (closed) earlier->Close();
        TSessionClient again(port_);
        // Its earlier session's statements wait for the catalogue longer than the wait.
        const std::string refused = again.Accept(request);
        EXPECT_EQ(WithoutServerTime(refused), Expected(false, "该客户端的上一个连接仍在关闭中,连接被拒绝！请稍后再试。", ""));
        EXPECT_EQ(AcceptedSessions(), 1) << "only the holder is counted";
        EXPECT_TRUE(again.Active()) << "a refused connection stays open";
        EXPECT_NE(PrefixedFault(again.Call("DataQuery", CatalogueQuery("select 1"))), "") << "and is not admitted";
        if (!closed) {
            EXPECT_TRUE(loopback::WaitUntil([&] { return !earlier->Active(); }));
        }

        // The catalogue frees: the client tries again and is admitted once its earlier session
        // is closed, so the lock row it writes now stays.
        hold->End();
        EXPECT_EQ(SessionValue(again.Accept(request), "Accepted"), "T");
        EXPECT_EQ(FirstColumn(*catalogue, "select count(*) from LockTable where GUID = '" + request.ClientGUID + "'"), "0;");
        EXPECT_EQ(FirstColumn(*catalogue, "select IsActive from Login where GUID = '" + request.ClientGUID + "'"), "F;");
        ASSERT_EQ(again.Call("ExecSQL", DataRequest(CatalogueName, {{"enablebcd", "false"}, {"sql", lockRow}})),
                  "<result><datatable affected=\"1\"/></result>");
        again.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");  // after all that was queued
        EXPECT_EQ(FirstColumn(*catalogue, "select count(*) from LockTable where GUID = '" + request.ClientGUID + "'"), "1;");
        EXPECT_EQ(AcceptedSessions(), 2);
        earlier.reset();
        again.Close();
        ASSERT_TRUE(loopback::WaitUntil([] { return AcceptedSessions() == 1; }));
    }
}

// A row that could not be written in the end is not dropped without a word: the server's log
// names the session, the statement and the engine's message, one line each however odd the
// client's texts, and the failures are counted; no message box is shown. Also what the end of
// the program gives up while the catalogue is busy.
TEST_F(Sessions, ARowThatCannotBeWrittenIsLoggedAndCounted)
{
    EnvVar wait("MW_SESSION_WAIT_MS", "500");
    TStderrCapture log(env_->Root() / "stderr.txt");
    StartServer();
    TSessionClient client(port_);
    TAcceptRequest request;
    request.ClientGUID = "{odd}";
    request.ComputerName = "PC\x1b[2J-7";  // a terminal's escape sequence
    ASSERT_EQ(SessionValue(client.Accept(request), "Accepted"), "T");
    std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
    sqltest::RenameTableInFile(*sqlserver::TSqlInstance::Default(), CatalogueName, "Login", "LoginGone");

    EXPECT_EQ(client.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n"), "");
    std::vector<std::string> lines = log.Lines(NotWritten);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("MWServer ")) << lines[0];
    EXPECT_NE(lines[0].find(NotWritten + "session 1 (ClientGUID {odd}, computer PC\\x1B[2J-7, address 127.0.0.1:"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("Update Login set IsActive='F',LogoutTime=:LogoutTime where LogID = :LogID and IsActive='T' "
                            "[LogoutTime='"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("LogID='0']: Invalid object name 'Login'.")) << lines[0];
    EXPECT_EQ(server_->CatalogueFailures(), 1u);
    EXPECT_TRUE(dialogs_.empty());

    // The program ends while the catalogue is busy: what it gives up is logged too.
    sqltest::RenameTableInFile(*sqlserver::TSqlInstance::Default(), CatalogueName, "LoginGone", "Login");
    catalogue->BeginTrans();
    catalogue->Execute("insert into LockTable (GUID, TableName) values ('{test}', 'Voucher')");
    EXPECT_EQ(client.Call("logout"), "");
    StopServer();
    catalogue->RollbackTrans();
    lines = log.Lines(NotWritten);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("Update Login set"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(": given up: the server stopped while the catalogue was busy"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Update Login set"), std::string::npos) << "the close of the session: " << lines[2];
    EXPECT_NE(lines[2].find(": not tried: the server stopped while the catalogue was busy"), std::string::npos) << lines[2];
    EXPECT_TRUE(dialogs_.empty());
}
