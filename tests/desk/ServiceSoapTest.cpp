// The messaging web service against a local SOAP server: the request on the wire, the
// services "OPENCHATFORM" and "SENDMWMESSAGE", faults and refused addresses.
#include <QProcess>

#include "LocalHttpServer.h"
#include "MainWindowFixture.h"
#include "desk/Messenger.h"
#include "desk/ServiceSoap.h"
#include "desk/WebSettings.h"
#include "platform/xml/XMLDoc.h"

using namespace vcl;

namespace {

using desktest::THttpRequest;
using desktest::THttpResponse;
using desktest::TLocalHttpServer;

const std::string kNamespace = "http://im.example/ns/";

// Wraps the result in the operation's Response and Result elements. The text goes in unescaped, so
// a result holding < or & would break the XML; the callers pass plain numbers.
std::string answer(const std::string& operation, const std::string& result)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body><" + operation + "Response xmlns=\"" + kNamespace + "\"><" + operation + "Result>" + result + "</" +
           operation + "Result></" + operation + "Response></soap:Body></soap:Envelope>";
}

// Sent with HTTP status 500, as SOAP 1.1 requires for a fault, so the client has to read the body
// of a failed response to find the faultstring.
THttpResponse fault(const std::string& text)
{
    return {500,
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
            "<faultcode>soap:Server</faultcode><faultstring>" + text + "</faultstring></soap:Fault></soap:Body></soap:Envelope>",
            {{"Content-Type", "text/xml; charset=utf-8"}}, false};
}

// The text of a child element of a request's operation.
std::string argument(const THttpRequest& request, const std::string& operation, const std::string& name)
{
    TXMLDocument doc;
    doc.LoadFromXML(request.Body);
    TXMLNode call = doc.DocumentElement().ChildNodes().FindNode("soap:Body").ChildNodes().FindNode(operation);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The server's
    // replies use this helper too, so a wrong namespace fails a test that never checks it itself.
    EXPECT_EQ(call.AttributeText("xmlns"), kNamespace);
    return call.ChildNodes().FindNode(name).Text();
}

// Each test gets its own local server, and System.ini points the code under test at it. The
// nickname in a request selects the reply, so a test picks its outcome by the name it sends.
class MessagingService : public desktest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The server must exist before the settings are written, since they need its port. Its
        // handler calls back into this fixture.
        server_ = std::make_unique<TLocalHttpServer>([this](const THttpRequest& r) { return reply(r); });
        Host("127.0.0.1:" + std::to_string(server_->Port()));
    }
    void TearDown() override
    {
        // The server goes first, while the fixture its handler uses is still whole.
        server_.reset();
        RemoveFile("System.ini");
        MainWindowTest::TearDown();
    }
    // Replaces the whole file. Tests call it again midway and rely on the next service call using
    // the new address.
    static void Host(const std::string& host)
    {
        WriteFile("System.ini", "[Web]\nMessagingHost=" + host + "\nMessagingNamespace=" + kNamespace + "\n");
    }
    // A request without QueryCodeFromNickName is taken to be SendChatMessage.
    THttpResponse reply(const THttpRequest& r)
    {
        if (r.Body.find("QueryCodeFromNickName") != std::string::npos)
            return argument(r, "QueryCodeFromNickName", "nickNames") == "nobody" ? fault("没有这个用户")
                                                                                 : THttpResponse{200, answer("QueryCodeFromNickName", "10086"), {}, false};
        const std::string nicks = argument(r, "SendChatMessage", "nickNames");
        if (nicks == "fault") return fault("服务器忙");
        // "offline" gets 1 and "queued" gets -1; another name, such as "alice;bob", gets 0.
        return {200, answer("SendChatMessage", nicks == "offline" ? "1" : nicks == "queued" ? "-1" : "0"), {}, false};
    }
    // The call itself must return 0 even when sending fails; the outcome is in the bag's Result
    // value.
    bool Send(const std::string& nicks)
    {
        MWParams bag;
        bag.AddValue("Content", Variant(std::string("你好 <b>&</b>")));
        bag.AddValue("NickName", Variant(nicks));
        EXPECT_EQ(ServeSendMWMessage(&bag), 0);
        return bag.GetValue("Result").ToBoolean();
    }
    std::unique_ptr<TLocalHttpServer> server_;
};

TEST_F(MessagingService, CallsAreDocumentStyleSoapOnServiceAsmx)
{
    EXPECT_TRUE(Send("alice;bob"));
    // ASSERT, because the next line indexes the first request.
    ASSERT_EQ(server_->Requests().size(), 1u);
    THttpRequest r = server_->Requests()[0];
    EXPECT_EQ(r.Method, "POST");
    EXPECT_EQ(r.Path, "/Service.asmx");
    EXPECT_EQ(r.Headers["soapaction"], "\"" + kNamespace + "SendChatMessage\"");
    EXPECT_EQ(r.Headers["content-type"], "text/xml; charset=utf-8");
    EXPECT_EQ(argument(r, "SendChatMessage", "nickNames"), "alice;bob");
    // Holds only if the text was escaped exactly once: unescaped, <b> would arrive as an element;
    // escaped twice, the entities would still show.
    EXPECT_EQ(argument(r, "SendChatMessage", "message"), "你好 <b>&</b>");

    // The service's code: 0 or less sent, above 0 not; a fault is no success either.
    EXPECT_TRUE(Send("queued"));
    EXPECT_FALSE(Send("offline"));
    EXPECT_FALSE(Send("fault"));
    EXPECT_EQ(SendMultiMessage(server_->Url() + "/Service.asmx", "x", "y"), 0);
    EXPECT_EQ(ServeSendMWMessage(nullptr), win::E_FAIL);
}

TEST_F(MessagingService, OpenChatFormHandsTheCodeToTheMessenger)
{
    // Without a messenger: the not-logged-in text.
    {
        // The script lives only in this block and answers the message box with OK.
        TScriptedDialogs dialogs([](const TDialogRequest&) { return TDialogAnswer{win::IDOK, {}, nullptr, {}}; });
        MWParams bag("ID", Variant(std::string("alice")));
        EXPECT_EQ(ServeOpenChatForm(&bag), 0);
        ASSERT_EQ(TDialogScript::Log().size(), 1u);
        EXPECT_EQ(TDialogScript::Log()[0].Text, QStringLiteral("你还没有登陆Quorin，请登陆！"));
    }
    // The code is looked up even though no messenger is running to receive it.
    ASSERT_EQ(server_->Requests().size(), 1u);
    THttpRequest r = server_->Requests()[0];
    EXPECT_EQ(r.Headers["soapaction"], "\"" + kNamespace + "QueryCodeFromNickName\"");
    EXPECT_EQ(argument(r, "QueryCodeFromNickName", "nickNames"), "alice");

    // With the messenger: WM_COPYDATA 8000, dwData 999, the code without a closing zero.
    QProcess messenger;
    messenger.start(QStringLiteral(MW_BIN_DIR "/mwim"), {});
    ASSERT_TRUE(messenger.waitForStarted());
    // A started process may not have its window yet, and the call below needs that window.
    ASSERT_TRUE(desktest::ProcessEventsUntil([] { return win::FindWindow("WCN_MAIN567") != 0; }));
    MWParams bag("ID", Variant(std::string("alice")));
    ServeOpenChatForm(&bag);
    // The messenger is a separate process, so its journal line can appear after the call returns;
    // hence the polling.
    const auto received = [] {
        for (const std::string& l : Journal())
            if (l == "mwim|copydata|8000,999|10086") return true;
        return false;
    };
    EXPECT_TRUE(desktest::ProcessEventsUntil(received));
    // A fault goes to the caller.
    MWParams unknown("ID", Variant(std::string("nobody")));
    try {
        ServeOpenChatForm(&unknown);
        ADD_FAILURE() << "no fault";
    } catch (const desk::ESoapFault& e) {
        EXPECT_EQ(e.Message(), "没有这个用户");
    }
    win::PostMessage(win::FindWindow("WCN_MAIN567"), win::WM_CLOSE, 0, 0);
    EXPECT_TRUE(messenger.waitForFinished(10000));
}

TEST_F(MessagingService, UnreachableOrRefusedAddresses)
{
    // A valid port with no listener: sending reports false, while opening a chat throws.
    Host("127.0.0.1:" + std::to_string(TLocalHttpServer::ClosedPort()));
    EXPECT_FALSE(Send("alice"));
    MWParams bag("ID", Variant(std::string("alice")));
    EXPECT_THROW(ServeOpenChatForm(&bag), Exception);

    // 99999 is above 65535, so the error names the setting and its value instead of reporting a
    // failed connection.
    Host("127.0.0.1:99999");
    EXPECT_FALSE(Send("alice"));
    try {
        ServeOpenChatForm(&bag);
        ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "网址设置的端口无效（应为1～65535）：MessagingHost=127.0.0.1:99999");
    }
    // The fixture's server is still running, but the settings pointed elsewhere before the first
    // call.
    EXPECT_TRUE(server_->Requests().empty());
    // The built-in endpoint: port 82 unless the host names one.
    Host("im.example");
    // Only the address is worked out here; nothing is sent. A missing address becomes an empty
    // string and fails the comparison.
    EXPECT_EQ(desk::MessagingServiceAddress().value_or(""), "http://im.example:82/Service.asmx");
}

}  // namespace
