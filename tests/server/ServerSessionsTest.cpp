// The client sessions and the session methods, through real clients on loopback against the
// main form as the program builds it.
#include <atomic>
#include <regex>
#include <thread>

#include "ServerFixture.h"
#include "dataservice/RemoteData.h"
#include "platform/core/DateUtils.h"
#include "platform/xml/XMLDoc.h"
#include "server/ServerSettings.h"

using namespace servertest;

namespace {

const std::string Refused = "连接未通过服务器验证,请求被拒绝！";

// The "ServerTime" line of a reply, checked to lie within a few seconds of now and replaced by
// a marker, so that the rest can be compared byte for byte.
std::string WithoutServerTime(const std::string& reply)
{
    static const std::regex line("ServerTime=(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\r\n");
    std::smatch m;
    if (!std::regex_search(reply, m, line)) return "no ServerTime in: " + reply;
    vcl::TDateTime time;
    if (!vcl::TryStrToDateTime(m[1].str(), time)) return "bad ServerTime in: " + reply;
    const double seconds = std::abs((vcl::Now().Val - time.Val) * 86400.0);
    if (seconds > 10) return "ServerTime off by " + std::to_string(seconds) + "s: " + reply;
    return m.prefix().str() + "ServerTime=<now>\r\n" + m.suffix().str();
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
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = doc.AddChild("request");
    for (auto [name, value] : {std::pair<const char*, const char*>{"token", "0"}, {"server", ""}, {"user", ""},
                               {"password", ""}, {"database", "MW103N_MWACCSET"}, {"commandtimeout", "30"},
                               {"connectiontimeout", "15"}})
        root.SetAttribute(name, value);
    vcl::TXMLNode item = root.AddChild("datatable");
    item.SetAttribute("sql", sql);
    item.SetAttribute("enablebcd", "false");
    item.SetAttribute("writeunknown", "false");
    return doc.XML();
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

void StoreWebPassword(const std::string& password)
{
    vcl::TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    registry.OpenKey("SOFTWARE\\Merrowline", true);
    const std::string bytes = serversettings::ScrambleBytes(password);
    registry.WriteBinaryData("ServerWebPwd", bytes.data(), static_cast<int>(bytes.size()));
}

std::string WebKeyNow()
{
    TSessionLockGuard guard;
    return WebKey;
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
