#include "packages/QB_Public/PublicConnection.h"

#include <memory>

#include "dataclient/webdb.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/common/Journal.h"
#include "platform/win/Registry.h"
#include "platform/win/SysInfo.h"
#include "settings/SharedSettings.h"
#include "transport/TcpChannel.h"

namespace publicconnection {

namespace {

constexpr const char* kSource = "QB_Public";
constexpr const char* kServerKey = "\\Software\\Merrowline\\MWNova\\net";
constexpr const char* kThisComputer = "127.0.0.1";

struct TLink {
    std::unique_ptr<TClientChannel> Channel;
    std::unique_ptr<TClientProxy> Proxy;
    std::unique_ptr<TClientConnection> Connection;
    std::string ClientGuid;
    bool Admitted = false;
};

TLink& link()
{
    static TLink l;
    return l;
}

std::string readServerValue(const char* name)
{
    vcl::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(IsNetWork() ? win::HKEY_CURRENT_USER : win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(kServerKey)) return {};
    return reg.ReadString(name);
}

// The value of a name in a session text ("name=value" lines, CR LF).
std::string sessionValue(const std::string& text, const std::string& name)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && vcl::SameText(line.substr(0, eq), name)) return line.substr(eq + 1);
        start = end + 1;
    }
    return {};
}

// A session method's reply; a fault (the transport's lost connection) raises its text.
std::string invoke(const std::string& method, const std::string& body)
{
    std::string reply = link().Proxy->Invoke(method, body);
    const size_t fault = reply.find("<fault message='");
    if (fault != std::string::npos) {
        const size_t from = fault + 16;
        const size_t to = reply.find('\'', from);
        throw vcl::Exception(reply.substr(from, to == std::string::npos ? std::string::npos : to - from));
    }
    return reply;
}

}  // namespace

std::string ServerHost()
{
    if (!IsNetWork()) return kThisComputer;
    const std::string name = readServerValue("MWServer");
    return name.empty() || name == "." ? kThisComputer : name;
}

int ServerPort() { return sharedsettings::ParsePortSetting(readServerValue("ServerPort")).Port; }

bool InUse() { return PublicSetting("Server", "Use", "0") == "1"; }

void Open()
{
    TLink& l = link();
    l.Channel = std::make_unique<TClientChannel>();
    l.Proxy = std::make_unique<TClientProxy>();
    l.Proxy->SetChannel(l.Channel.get());
    l.Proxy->OnMessage = [](const std::string& method, const std::string&) {
        journal::Write(kSource, "push", method);
    };
    l.Connection = std::make_unique<TClientConnection>();
    l.Connection->SetProxy(l.Proxy.get());
    g_DefaultCon = l.Connection.get();
    vcl::TGUID guid;
    vcl::CreateGUID(guid);
    l.ClientGuid = vcl::GUIDToString(guid);
    l.Admitted = false;
    if (!InUse()) return;
    try {
        EnsureAdmitted();
    } catch (const std::exception& e) {
        journal::Write(kSource, "accept", ServerHost() + ":" + std::to_string(ServerPort()), std::string("failed: ") + e.what());
    }
}

void Close()
{
    TLink& l = link();
    g_DefaultCon = nullptr;
    l.Connection.reset();
    l.Proxy.reset();  // detaches from the channel first
    l.Channel.reset();
    l.Admitted = false;
}

void EnsureAdmitted()
{
    TLink& l = link();
    if (l.Admitted) return;
    if (!l.Channel->Active()) {
        l.Channel->SetAddress(ServerHost());
        l.Channel->SetPort(ServerPort());
        l.Channel->Open();
    }
    const std::string body = "ComputerName=" + win::ComputerName() + "\r\n" +
                             "UserName=" + win::UserName() + "\r\n" +
                             "IsWEBClient=False\r\n"
                             "WebCardNo=\r\n"
                             "IsPosClient=" + (IsMWNovaPOS() ? "True" : "False") + "\r\n" +
                             "IsOneUser=" + PublicSetting("Server", "AcceptIsOneUser", "T") + "\r\n" +
                             "ClientGUID=" + l.ClientGuid + "\r\n" +
                             "ProductID=" + std::to_string(GetCurrentProductID()) + "\r\n" +
                             "WebPwd=\r\n";
    const std::string reply = invoke("accept", body);
    const std::string accepted = sessionValue(reply, "Accepted");
    journal::Write(kSource, "accept", ServerHost() + ":" + std::to_string(ServerPort()), "Accepted=" + accepted);
    if (accepted != "T") throw vcl::Exception(sessionValue(reply, "ErrorMsg"));
    l.Admitted = true;
    if (IsNetWork()) {
        g_asMainDBDir = sessionValue(reply, "DataPath");
        g_asSQLLogin = sessionValue(reply, "SQLLogin");
        g_asSQLPassword = sessionValue(reply, "SQLPassword");
    }
}

void Login()
{
    if (!InUse()) {
        journal::Write(kSource, "login", std::to_string(g_iAccountID), "server not in use");
        return;
    }
    EnsureAdmitted();
    invoke("login", "AccountID=" + std::to_string(g_iAccountID) + "\r\nAccountName=" + _AccSetData.AccSetName +
                        "\r\nAccountUser=" + g_asUserName + "\r\n");
    TClientConnection* con = link().Connection.get();
    if (con->Connected()) con->SetConnected(false);
    con->SetDatabase(g_asAccSetDBName);
    con->SetConnected(true);
    journal::Write(kSource, "login", std::to_string(g_iAccountID), g_asAccSetDBName);
}

void Logout()
{
    if (!InUse() || !link().Admitted) {
        journal::Write(kSource, "logout", std::to_string(g_iAccountID), "not logged in");
        return;
    }
    invoke("logout", "");
    link().Connection->SetConnected(false);
    journal::Write(kSource, "logout", std::to_string(g_iAccountID));
}

}  // namespace publicconnection

TClientQuery* CreateAutoQuery(vcl::TComponent* owner, const std::string& sql, bool open)
{
    if (publicconnection::InUse()) publicconnection::EnsureAdmitted();
    auto query = std::make_unique<TClientQuery>(owner);
    query->SetConnection(g_DefaultCon);
    query->SQL().SetText(sql);
    if (open) query->Open();
    return query.release();
}
