// The client sessions: the adapter's events, the session methods, the counters and the
// server-wide disconnect.
#include <QString>
#include <atomic>
#include <optional>

#include "platform/core/DateUtils.h"
#include "platform/core/SysUtils.h"
#include "platform/win/Messages.h"
#include "server/Commandinfo.h"
#include "server/Mimeb64.h"
#include "server/Onlineusers.h"
#include "server/Serverform.h"
#include "server/Servermacro.h"
#include "server/Serverpublic.h"

using namespace vcl;

namespace {

// The catalogue statements of the session methods (and of the start-up clean-up, which the
// catalogue unit runs).
const char* const SqlInsertLogin =
    " Insert into Login (GUID,MachineUser,AccountUser,MachineName,AccountID,LoginTime,IsActive,MachineIP,ConnectPort)  "
    " Values(:GUID,:MachineUser,:AccountUser,:MachineName,:AccountID,:LoginTime,:IsActive,:MachineIP,:ConnectPort) ";
const char* const SqlCloseLogin = " Update Login set IsActive='F',LogoutTime=:LogoutTime where LogID = :LogID and IsActive='T' ";
const char* const SqlDeleteLocks = " delete from LockTable where GUID = :GUID ";
// Follows the insert in the same batch: the identity of the row it made.
const char* const SqlNewLogID = "select SCOPE_IDENTITY() as NewLogID";

const char* const TextWrongProduct = "服务器与客户机产品不一样！连接被拒绝！";
const char* const TextWrongPassword = "服务器密码错误,连接被拒绝！";
const char* const TextCardInUse = "同一卡号不能同时登陆,连接被拒绝！";
const char* const TextWrongKind = "客户端与服务器产品不相同,连接被拒绝！";
// An Internet client's reply is scrambled with the web key; without one it cannot be.
const char* const TextNoWebKey = "服务器尚未取得互联网密钥,连接被拒绝！";

// The pattern of the times written to Login ("mm" after "hh" is minutes).
const char* const LoginTimeFormat = "yyyy-mm-dd hh:mm:ss";

std::string TimeText(TDateTime time) { return FormatDateTime(LoginTimeFormat, time); }

// The counter of a session's category: one-user, Internet, local, in this order of tests.
int& CategoryCounter(const TClientInfo& session)
{
    if (session.IsOneUser) return SessionCounters.OneUser;
    if (session.IsWeb) return SessionCounters.Internet;
    return SessionCounters.Local;
}

// A decimal number; nothing for a text that is not one.
std::optional<int32_t> Number(const std::string& text)
{
    int32_t value = 0;
    if (!TryStrToInt(text, value)) return std::nullopt;
    return value;
}

}  // namespace

// ---- Records on the connections -----------------------------------------------------------

namespace {

using TSessionHolder = std::shared_ptr<TClientInfo>;

// The record's holder in a connection's user-data field. The accept event hangs it there
// without the channel's lock while walks under that lock may already see the connection, so
// the field is written and read atomically (release and acquire).
TSessionHolder* HolderOf(TCustomTcpSocket* socket)
{
    return static_cast<TSessionHolder*>(std::atomic_ref<void*>(socket->UserData).load(std::memory_order_acquire));
}

void SetHolder(TCustomTcpSocket* socket, TSessionHolder* holder)
{
    std::atomic_ref<void*>(socket->UserData).store(holder, std::memory_order_release);
}

}  // namespace

std::shared_ptr<TClientInfo> TMwServerForm::SessionOf(TCustomTcpSocket* socket)
{
    TSessionHolder* holder = socket ? HolderOf(socket) : nullptr;
    return holder ? *holder : nullptr;
}

template <typename F>
void TMwServerForm::ForEachSession(F&& f)
{
    TServerClientCollection& clients = ServerChannel->Clients();
    const int count = clients.GetCount();
    for (int i = 0; i < count; ++i) {
        try {
            TCustomTcpSocket* socket = clients.GetItem(i);
            if (std::shared_ptr<TClientInfo> session = SessionOf(socket)) f(socket, *session);
        } catch (...) {
        }
    }
}

void TMwServerForm::ForEachAcceptedSession(const std::function<void(TCustomTcpSocket*, const TClientInfo&)>& f)
{
    std::lock_guard channel(ServerChannel->CriticalSection());
    TSessionLockGuard guard;
    TServerClientCollection& clients = ServerChannel->Clients();
    const int count = clients.GetCount();
    for (int i = 0; i < count; ++i) {
        TCustomTcpSocket* socket = clients.GetItem(i);
        std::shared_ptr<TClientInfo> session = SessionOf(socket);
        if (session && session->Accepted) f(socket, *session);
    }
}

void TMwServerForm::RequestAdapterAccept(TCustomTcpSocket* socket)
{
    auto session = std::make_shared<TClientInfo>();
    session->ID = ++connectionNumber_;
    session->LoginTime = Now();
    if (std::optional<std::string> address = socket->GetRemoteAddress()) session->MachineIP = *address;
    session->ConnectPort = socket->GetRemotePort();
    SetHolder(socket, new TSessionHolder(std::move(session)));
    if (admissionWatch_) admissionWatch_->Watch(socket->Serial());
}

void TMwServerForm::CloseIfUnadmitted(uint64_t serial)
{
    std::lock_guard channel(ServerChannel->CriticalSection());
    TSessionLockGuard guard;
    ForEachSession([serial](TCustomTcpSocket* socket, TClientInfo& session) {
        if (socket->Serial() == serial && !session.Accepted) socket->Close();
    });
}

void TMwServerForm::RequestAdapterClose(TCustomTcpSocket* socket)
{
    // Under the channel's lock, on the select loop.
    try {
        std::unique_ptr<TSessionHolder> holder(HolderOf(socket));
        if (!holder) return;
        SetHolder(socket, nullptr);
        CloseSession(**holder);
        RefreshCounters();
    } catch (...) {
    }
}

bool TMwServerForm::IsAdmitted(TCustomTcpSocket* socket)
{
    // Under the channel's lock, which comes before SessionLock.
    std::shared_ptr<TClientInfo> session = SessionOf(socket);
    TSessionLockGuard guard;
    return session && session->Accepted;
}

void TMwServerForm::RequestAdapterRequest(const std::string& method, const std::string& request, std::string& result)
{
    std::shared_ptr<TClientInfo> session;
    {
        std::lock_guard channel(ServerChannel->CriticalSection());
        session = SessionOf(RequestAdapter->GetCurrentSocket());
    }
    if (!session) return;
    try {
        const std::string name = LowerCase(method);
        if (name == "accept") {
            HandleAccept(*session, request, result);
            return;
        }
        if (name == "serverwebinfo") {
            result = ServerWebInfo();
            return;
        }
        {
            TSessionLockGuard guard;
            if (!session->Accepted) return;
        }
        if (name == "login")
            HandleLogin(*session, request);
        else if (name == "logout")
            HandleLogout(*session);
        else if (name == "getativeclient")
            result = ListActiveClients(*session);
        else if (name == "msn")
            RelayMessage(*session, request);
    } catch (...) {
    }
}

// ---- The handshake ------------------------------------------------------------------------

void TMwServerForm::HandleAccept(TClientInfo& session, const std::string& request, std::string& result)
{
    const bool isWeb = SessionValue(request, "IsWEBClient") == "True";
    const bool isOneUser =
        !isWeb && SessionValue(request, "IsPosClient") == "True" && SessionValue(request, "IsOneUser") == "T";
    const std::string clientGuid = SessionValue(request, "ClientGUID");
    const std::string productId = request.empty() ? std::string() : SessionValue(request, "ProductID");
    const std::string webPassword = SessionValue(request, "WebPwd");
    const std::string oneUser = SessionValue(request, "IsOneUser");

    std::lock_guard channel(ServerChannel->CriticalSection());
    // The connection may have ended since its record was found: its close has run then and
    // the session must stay uncounted.
    if (SessionOf(RequestAdapter->GetCurrentSocket()).get() != &session) return;
    TSessionLockGuard guard;

    // The sessions this client had on other connections end, and so does this connection
    // when it was admitted under the same identifier already.
    ForEachSession([&](TCustomTcpSocket* socket, TClientInfo& other) {
        if (!other.Accepted || other.ClientGUID != clientGuid) return;
        CloseSession(other);
        socket->Close();
    });
    // Admitted under another identifier: a new session begins, and the old one is closed
    // first so that it is uncounted in the category it was counted in.
    CloseSession(session);
    session.MachineName = SessionValue(request, "ComputerName");
    session.MachineUser = SessionValue(request, "UserName");
    session.IsWeb = isWeb;
    session.WebCardNo = isWeb ? SessionValue(request, "WebCardNo") : std::string();
    session.IsOneUser = isOneUser;
    session.Accepted = true;
    session.ClientGUID = clientGuid;

    std::string error;
    auto refuse = [&](const char* text) {
        error = text;
        session.Accepted = false;
    };
    if (productId != std::to_string(servermacro::GetProductNumber())) refuse(TextWrongProduct);
    if (request.empty()) {
        // Nothing was sent: the product test's text is the answer.
    } else if (session.IsWeb) {
        // No password set: Internet access stays closed.
        if (ServerWebPassword.empty() || webPassword != ServerWebPassword) refuse(TextWrongPassword);
        if (IsWebCardLoggedIn(session)) refuse(TextCardInUse);
        if (WebKey.empty()) refuse(TextNoWebKey);
    } else if (oneUser != (servermacro::IsOneUserBuild() ? "T" : "F")) {
        refuse(TextWrongKind);
    }

    TServerIniInfo info;
    info.ServerTime = FormatDateTime("yyyy-mm-dd hh:nn:ss", Now());
    if (session.Accepted) {
        info.DataPath = MainDirectory;
        info.SQLLogin = SqlLoginName;
        info.SQLPassword = SqlLoginPassword;
    }
    std::string reply = SessionLine("Accepted", session.Accepted ? "T" : "F") +
                        SessionLine("ServerTime", info.ServerTime) + SessionLine("DataPath", info.DataPath) +
                        SessionLine("SQLLogin", info.SQLLogin) + SessionLine("SQLPassword", info.SQLPassword) +
                        SessionLine("ServerProductID", std::to_string(servermacro::GetProductNumber())) +
                        "ErrorMsg=" + error;
    if (session.IsWeb && !WebKey.empty()) {
        TMemoryStream stream;
        stream.Write(reply.data(), static_cast<int64_t>(reply.size()));
        XorStream(stream, WebKey);
        reply = MimeEncodeStream(stream);
    }
    if (session.Accepted) {
        ++CategoryCounter(session);
        ++SessionCounters.All;
    }
    result = std::move(reply);
    RefreshCounters();
}

bool TMwServerForm::IsWebCardLoggedIn(const TClientInfo& session)
{
    bool found = false;
    try {
        TSessionLockGuard guard;
        ForEachSession([&](TCustomTcpSocket*, TClientInfo& other) {
            if (&other != &session && other.Accepted && other.ClientGUID != session.ClientGUID &&
                other.WebCardNo == session.WebCardNo)
                found = true;
        });
    } catch (...) {
        return false;
    }
    return found;
}

void TMwServerForm::CloseSession(TClientInfo& session)
{
    TSessionLockGuard guard;
    if (!session.Accepted) return;
    --CategoryCounter(session);
    --SessionCounters.All;
    session.Accepted = false;
    try {
        ExecCatalogue(SqlCloseLogin, {{"LogoutTime", Variant(TimeText(Now()))}, {"LogID", Variant(session.LogID)}});
        ExecCatalogue(SqlDeleteLocks, {{"GUID", Variant(session.ClientGUID)}});
    } catch (...) {
    }
}

// ---- Logins -------------------------------------------------------------------------------

void TMwServerForm::ExecCatalogue(const std::string& sql, const std::vector<std::pair<std::string, Variant>>& params)
{
    TADOQuery query;
    query.SetConnection(AccSetDB);
    query.SQL().SetText(sql);
    for (const auto& [name, value] : params) query.Parameters().ParamByName(name).SetValue(value);
    query.ExecSQL();
}

void TMwServerForm::HandleLogin(TClientInfo& session, const std::string& request)
{
    const std::optional<int32_t> accountId = Number(SessionValue(request, "AccountID"));
    if (!accountId) return;
    {
        TSessionLockGuard guard;
        // A session closed meanwhile (its connection ended) gets no new row.
        if (!session.Accepted) return;
        session.AccountID = *accountId;
        session.AccountName = SessionValue(request, "AccountName");
        session.AccountUser = SessionValue(request, "AccountUser");
        session.LoginTime = Now();
        try {
            const std::string loginTime = TimeText(session.LoginTime);
            ExecCatalogue(SqlCloseLogin, {{"LogoutTime", Variant(loginTime)}, {"LogID", Variant(session.LogID)}});
            TADOQuery insert;
            insert.SetConnection(AccSetDB);
            insert.SQL().SetText(std::string(SqlInsertLogin) + "; " + SqlNewLogID);
            TParameters& p = insert.Parameters();
            p.ParamByName("GUID").SetValue(Variant(session.ClientGUID));
            p.ParamByName("MachineUser").SetValue(Variant(session.MachineUser));
            p.ParamByName("AccountUser").SetValue(Variant(session.AccountUser));
            p.ParamByName("MachineName").SetValue(Variant(session.MachineName));
            p.ParamByName("AccountID").SetValue(Variant(session.AccountID));
            p.ParamByName("LoginTime").SetValue(Variant(loginTime));
            p.ParamByName("IsActive").SetValue(Variant(std::string("T")));
            p.ParamByName("MachineIP").SetValue(Variant(session.MachineIP));
            p.ParamByName("ConnectPort").SetValue(Variant(session.ConnectPort));
            insert.Open();
            session.LogID = insert.Fields()[0]->AsInteger();
        } catch (...) {
        }
    }
    RefreshCounters();
}

void TMwServerForm::HandleLogout(TClientInfo& session)
{
    {
        TSessionLockGuard guard;
        if (!session.Accepted) return;
        try {
            ExecCatalogue(SqlCloseLogin, {{"LogoutTime", Variant(TimeText(Now()))}, {"LogID", Variant(session.LogID)}});
        } catch (...) {
        }
        session.LogID = 0;
        session.AccountID = 0;
        session.AccountName.clear();
        session.AccountUser.clear();
    }
    RefreshCounters();
}

// ---- Other users and messages -------------------------------------------------------------

std::string TMwServerForm::ListActiveClients(TClientInfo& session)
{
    std::string list;
    std::lock_guard channel(ServerChannel->CriticalSection());
    TSessionLockGuard guard;
    ForEachSession([&](TCustomTcpSocket*, TClientInfo& other) {
        if (other.Accepted && other.ClientGUID != session.ClientGUID && other.AccountID == session.AccountID)
            list += other.AccountUser + "|" + other.MachineName + "|" + std::to_string(other.ID) + "\r\n";
    });
    return list;
}

void TMwServerForm::RelayMessage(TClientInfo& session, const std::string& request)
{
    const std::optional<int32_t> target = Number(SessionValue(request, "SocketID"));
    if (!target) return;
    const std::string text = SessionValue(request, "Message");
    std::lock_guard channel(ServerChannel->CriticalSection());
    TSessionLockGuard guard;
    const std::string body = SessionLine("SenderName", session.MachineName) + SessionLine("Message", text);
    ForEachSession([&](TCustomTcpSocket* socket, TClientInfo& other) {
        if (other.Accepted && other.AccountID == session.AccountID && other.ClientGUID != session.ClientGUID &&
            (*target == -1 || other.ID == *target))
            RequestAdapter->Send(socket, PushMessage, body);
    });
}

std::string TMwServerForm::ServerWebInfo()
{
    TSessionLockGuard guard;
    return SessionLine("KeyGUID", WebKey.empty() ? std::string() : KeyGuid);
}

void TMwServerForm::DisconnectAll()
{
    {
        std::lock_guard channel(ServerChannel->CriticalSection());
        TSessionLockGuard guard;
        ForEachSession([&](TCustomTcpSocket* socket, TClientInfo& session) {
            if (session.Accepted) RequestAdapter->Send(socket, PushQuit, {});
        });
    }
    win::Sleep(1500);
}

// ---- Counters -----------------------------------------------------------------------------

void TMwServerForm::RefreshCounters()
{
    if (std::this_thread::get_id() == mainThread_) {
        ShowCounters();
        return;
    }
    // One posted refresh at a time is enough: it shows the counters as they are when it runs.
    if (counterRefreshPosted_.exchange(true)) return;
    const win::HWND window = window_;
    if (!window || !win::PostMessage(window, MSG_REFRESH_COUNTERS, 0, 0)) counterRefreshPosted_ = false;
}

void TMwServerForm::ShowCounters()
{
    TSessionCounters counters;
    {
        TSessionLockGuard guard;
        counters = SessionCounters;
    }
    lblActiveCount->SetCaption(QString::number(counters.All));
    lblLocalCount->SetCaption(QString::number(counters.Local));
    lblRemoteCount->SetCaption(QString::number(counters.Internet));
    if (onlineForm_) onlineForm_->RefreshList();
}
