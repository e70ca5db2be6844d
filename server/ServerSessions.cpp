// The client sessions: the adapter's events, the session methods, the counters and the
// server-wide disconnect.
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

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
// The statements that end this client's earlier session (its Login row, its record locks) have
// not been written within the wait: admitting it now would let them delete the new session's
// locks. The client may try again.
const char* const TextEarlierStillClosing = "该客户端的上一个连接仍在关闭中,连接被拒绝！请稍后再试。";
const char* const TextTooManyWaitingAnswers = "本连接等待写入的登录、注销请求已达上限,请稍后再试。";

// The pattern of the times written to Login ("mm" after "hh" is minutes).
const char* const LoginTimeFormat = "yyyy-mm-dd hh:mm:ss";

// The sizes of the catalogue's columns that the session's texts go to (GUID; MachineUser,
// AccountUser, MachineName), in bytes; the account set's name is shown in a field as wide.
constexpr size_t GuidColumnSize = 38;
constexpr size_t NameColumnSize = 40;

// A client's text as the session keeps it: cut to its column's size, never inside a UTF-8
// character, so that whatever a client sends, a session and its rows stay small.
std::string CutToColumn(std::string text, size_t size)
{
    if (text.size() <= size) return text;
    size_t n = size;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text;
}

std::string TimeText(TDateTime time) { return FormatDateTime(LoginTimeFormat, time); }

// The counter of a session's category: one-user, Internet, local, in this order of tests.
int& CategoryCounter(const TClientInfo& session)
{
    if (session.IsOneUser) return SessionCounters.OneUser;
    if (session.IsWeb) return SessionCounters.Internet;
    return SessionCounters.Local;
}

using TParams = std::vector<std::pair<std::string, Variant>>;

// A statement with its values, as the server's log names it.
std::string StatementText(const std::string& sql, const TParams& params)
{
    std::string values;
    for (const auto& [name, value] : params) values += (values.empty() ? "" : ", ") + name + "='" + value.ToString() + "'";
    return Trim(sql) + (values.empty() ? "" : " [" + values + "]");
}

// A session as the server's log names it.
std::string SessionName(const TClientInfo& session)
{
    return "session " + std::to_string(session.ID) + " (ClientGUID " + session.ClientGUID + ", computer " +
           session.MachineName + ", address " + session.MachineIP + ":" + std::to_string(session.ConnectPort) + ")";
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

// The session hangs on the connection's record, which the channel makes before the accept
// event; walks under the channel's lock may already see the connection then. The accept event
// runs without the channel's lock, on the select loop, so the session is set, read and taken
// under SessionLock, which both sides may take where they stand.
std::shared_ptr<TClientInfo> TMwServerForm::SessionOf(TCustomTcpSocket* socket)
{
    TConnectionRecord* record = socket ? socket->Record.get() : nullptr;
    if (!record) return nullptr;
    TSessionLockGuard guard;
    return std::static_pointer_cast<TClientInfo>(record->session);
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
    session->Peer = socket->PeerAddress();
    session->ConnectPort = socket->GetRemotePort();
    if (TConnectionRecord* record = socket->Record.get()) {
        TSessionLockGuard guard;
        record->session = std::move(session);
    }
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
        TConnectionRecord* record = socket->Record.get();
        std::shared_ptr<void> session;
        if (record) {
            TSessionLockGuard guard;
            session = std::exchange(record->session, nullptr);
        }
        if (!session) return;
        CloseSession(*std::static_pointer_cast<TClientInfo>(session));
        RefreshCounters();
    } catch (...) {
    }
}

bool TMwServerForm::IsAdmitted(TCustomTcpSocket* socket)
{
    // Under the channel's lock, which comes before SessionLock; neither waits for SQL.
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
            HandleLogin(*session, request, result);
        else if (name == "logout")
            HandleLogout(*session, result);
        else if (name == "getativeclient")
            result = ListActiveClients(*session);
        else if (name == "msn")
            RelayMessage(*session, request);
    } catch (...) {
    }
}

// ---- The handshake ------------------------------------------------------------------------

// What an "accept" request asks, read once.
struct TMwServerForm::TAcceptFields {
    bool Empty = false;
    bool IsWeb = false;
    bool IsOneUser = false;
    std::string ClientGUID;  // cut to its column, as compared
    std::string ProductID;   // read only from a request that is not empty
    std::string WebPwd;
    std::string IsOneUserText;
    std::string ComputerName;
    std::string UserName;
    std::string WebCardNo;
};

void TMwServerForm::HandleAccept(TClientInfo& session, const std::string& request, std::string& result)
{
    auto fields = std::make_shared<TAcceptFields>();
    fields->Empty = request.empty();
    fields->IsWeb = SessionValue(request, "IsWEBClient") == "True";
    fields->IsOneUser =
        !fields->IsWeb && SessionValue(request, "IsPosClient") == "True" && SessionValue(request, "IsOneUser") == "T";
    fields->ClientGUID = CutToColumn(SessionValue(request, "ClientGUID"), GuidColumnSize);
    fields->ProductID = fields->Empty ? std::string() : SessionValue(request, "ProductID");
    fields->WebPwd = SessionValue(request, "WebPwd");
    fields->IsOneUserText = SessionValue(request, "IsOneUser");
    fields->ComputerName = CutToColumn(SessionValue(request, "ComputerName"), NameColumnSize);
    fields->UserName = CutToColumn(SessionValue(request, "UserName"), NameColumnSize);
    fields->WebCardNo = fields->IsWeb ? SessionValue(request, "WebCardNo") : std::string();

    // Decided only once no statement of this client's earlier sessions waits in the queue, or
    // the wait for them has run out; the wait holds neither the channel's lock nor SessionLock,
    // nor this worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sessionWaitMs_);
    const TCatalogueQueue::TTicket earlier = admit(session, *fields, false, result);
    if (!earlier) return;
    if (const TDeferredReply reply = RequestAdapter->Defer())
        admitWhenWritten(session.shared_from_this(), fields, reply, deadline, earlier);
}

void TMwServerForm::admitWhenWritten(const std::shared_ptr<TClientInfo>& session,
                                     const std::shared_ptr<const TAcceptFields>& fields, TDeferredReply reply,
                                     std::chrono::steady_clock::time_point deadline, TCatalogueQueue::TTicket earlier)
{
    // Rounded up: the wait never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    catalogueQueue_->WhenDone(
        earlier, static_cast<int>(std::clamp<int64_t>(left.count(), 0, sessionWaitMs_)),
        [this, adapter = RequestAdapter, session, fields, reply, deadline](bool ran) {
            // On the queue's threads, holding no lock: an error cannot reach a handler here, so
            // it is swallowed as a handler's would be, and the reply is what was made by then.
            std::string result;
            try {
                if (const TCatalogueQueue::TTicket next = admit(*session, *fields, !ran, result)) {
                    admitWhenWritten(session, fields, reply, deadline, next);
                    return;
                }
            } catch (...) {
            }
            try {
                adapter->Complete(reply, std::move(result));
            } catch (...) {
            }
        });
}

TCatalogueQueue::TTicket TMwServerForm::admit(TClientInfo& session, const TAcceptFields& fields, bool waitedOut,
                                              std::string& result)
{
    std::lock_guard channel(ServerChannel->CriticalSection());
    TSessionLockGuard guard;

    // The sessions this client had on other connections end, and so does this connection when
    // it was admitted under the same identifier already.
    bool present = false;
    bool endsItself = false;
    ForEachSession([&](TCustomTcpSocket* socket, TClientInfo& other) {
        if (&other == &session) present = true;
        if (!other.Accepted || other.ClientGUID != fields.ClientGUID) return;
        CloseSession(other);
        socket->Close();
        if (&other == &session) endsItself = true;
    });
    // A connection that has ended (its close has run: the session stays uncounted) or ends now
    // gets no answer.
    if (!present || endsItself) return 0;
    // Admitted under another identifier: a new session begins, and the old one is closed first
    // so that it is uncounted in the category it was counted in.
    CloseSession(session);
    const TCatalogueQueue::TTicket earlier = catalogueQueue_->Pending(fields.ClientGUID);
    if (earlier && !waitedOut) return earlier;

    session.MachineName = fields.ComputerName;
    session.MachineUser = fields.UserName;
    session.IsWeb = fields.IsWeb;
    session.WebCardNo = fields.WebCardNo;
    session.IsOneUser = fields.IsOneUser;
    session.Accepted = true;
    session.ClientGUID = fields.ClientGUID;

    // The tests in order; a later failing one replaces an earlier one's text. The earlier
    // session's statements come first: a client refused for a lasting reason learns that one.
    std::string error;
    auto refuse = [&](const char* text) {
        error = text;
        session.Accepted = false;
    };
    if (earlier) refuse(TextEarlierStillClosing);
    if (fields.ProductID != std::to_string(servermacro::GetProductNumber())) refuse(TextWrongProduct);
    if (fields.Empty) {
        // Nothing was sent: the product test's text is the answer.
    } else if (session.IsWeb) {
        // No password set: Internet access stays closed.
        if (ServerWebPassword.empty() || fields.WebPwd != ServerWebPassword) refuse(TextWrongPassword);
        if (IsWebCardLoggedIn(session)) refuse(TextCardInUse);
        if (WebKey.empty()) refuse(TextNoWebKey);
    } else if (fields.IsOneUserText != (servermacro::IsOneUserBuild() ? "T" : "F")) {
        refuse(TextWrongKind);
    }

    std::string reply = AcceptReply(session.Accepted, error, session.IsWeb);
    if (session.Accepted) {
        ++CategoryCounter(session);
        ++SessionCounters.All;
    }
    result = std::move(reply);
    RefreshCounters();
    return 0;
}

std::string TMwServerForm::AcceptReply(bool accepted, const std::string& error, bool isWeb)
{
    TSessionLockGuard guard;
    TServerIniInfo info;
    info.ServerTime = FormatDateTime("yyyy-mm-dd hh:nn:ss", Now());
    if (accepted) {
        info.DataPath = MainDirectory;
        info.SQLLogin = SqlLoginName;
        info.SQLPassword = SqlLoginPassword;
    }
    std::string reply = SessionLine("Accepted", accepted ? "T" : "F") + SessionLine("ServerTime", info.ServerTime) +
                        SessionLine("DataPath", info.DataPath) + SessionLine("SQLLogin", info.SQLLogin) +
                        SessionLine("SQLPassword", info.SQLPassword) +
                        SessionLine("ServerProductID", std::to_string(servermacro::GetProductNumber())) +
                        "ErrorMsg=" + error;
    if (isWeb && !WebKey.empty()) {
        TMemoryStream stream;
        stream.Write(reply.data(), static_cast<int64_t>(reply.size()));
        XorStream(stream, WebKey);
        reply = MimeEncodeStream(stream);
    }
    return reply;
}

std::string TMwServerForm::RefusalReply(const std::string& method, const std::string& request)
{
    if (LowerCase(method) == "accept")
        return AcceptReply(false, TextTooManyConnections, SessionValue(request, "IsWEBClient") == "True");
    return TDataService::FaultFor(method, TextTooManyConnections).value_or(FaultBody(TextTooManyConnections));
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
    catalogueQueue_->Post(
        session.Peer, session.ClientGUID, SessionName(session),
        [this, self = session.shared_from_this(), time = TimeText(Now()), guid = session.ClientGUID](auto& steps) {
            if (!closeLoginRow(steps, self->LogID, time)) return;
            const TCatalogueParams locks{{"GUID", Variant(guid)}};
            steps.Run(StatementText(SqlDeleteLocks, locks), [&] { ExecCatalogue(SqlDeleteLocks, locks); });
        });
}

// ---- Logins -------------------------------------------------------------------------------

void TMwServerForm::ExecCatalogue(const std::string& sql, const TCatalogueParams& params)
{
    TADOQuery query;
    query.SetConnection(AccSetDB);
    query.CommandTimeout = TCatalogueQueue::AttemptSeconds;
    query.SQL().SetText(sql);
    for (const auto& [name, value] : params) query.Parameters().ParamByName(name).SetValue(value);
    query.ExecSQL();
}

bool TMwServerForm::closeLoginRow(TCatalogueQueue::TSteps& steps, int32_t logId, const std::string& logoutTime)
{
    const TCatalogueParams params{{"LogoutTime", Variant(logoutTime)}, {"LogID", Variant(logId)}};
    return steps.Run(StatementText(SqlCloseLogin, params), [&] { ExecCatalogue(SqlCloseLogin, params); });
}

int32_t TMwServerForm::insertLoginRow(const TCatalogueParams& row)
{
    TADOQuery insert;
    insert.SetConnection(AccSetDB);
    insert.CommandTimeout = TCatalogueQueue::AttemptSeconds;
    insert.SQL().SetText(std::string(SqlInsertLogin) + "; " + SqlNewLogID);
    for (const auto& [name, value] : row) insert.Parameters().ParamByName(name).SetValue(value);
    insert.Open();
    return insert.Fields()[0]->AsInteger();
}

void TMwServerForm::HandleLogin(TClientInfo& session, const std::string& request, std::string& result)
{
    if (mayWait(session, result)) answerWhenWritten(session.shared_from_this(), [&] { return postLogin(session, request); });
}

bool TMwServerForm::mayWait(TClientInfo& session, std::string& result)
{
    // Each waiting answer keeps its call, its statements and its wait: a connection that sends
    // them without reading would otherwise grow the server without end.
    TSessionLockGuard guard;
    if (session.WaitingAnswers >= maxWaitingAnswers_) {
        result = TextTooManyWaitingAnswers;
        return false;
    }
    ++session.WaitingAnswers;
    return true;
}

void TMwServerForm::answerWhenWritten(const std::shared_ptr<TClientInfo>& session,
                                      const std::function<TCatalogueQueue::TTicket()>& post)
{
    auto answered = [session] {
        TSessionLockGuard guard;
        --session->WaitingAnswers;
    };
    // The answer waits for the statements, at most the session wait; what is not written by
    // then stays queued.
    TDeferredReply reply;
    TCatalogueQueue::TTicket ticket = 0;
    try {
        ticket = post();
        if (ticket) reply = RequestAdapter->Defer();
    } catch (...) {
        answered();
        throw;
    }
    if (!reply) {
        answered();
        return;
    }
    catalogueQueue_->WhenDone(ticket, sessionWaitMs_, [adapter = RequestAdapter, reply, answered](bool) {
        answered();
        try {
            adapter->Complete(reply, {});
        } catch (...) {
        }
    });
}

TCatalogueQueue::TTicket TMwServerForm::postLogin(TClientInfo& session, const std::string& request)
{
    const std::optional<int32_t> accountId = Number(SessionValue(request, "AccountID"));
    if (!accountId) return 0;
    TCatalogueQueue::TTicket ticket = 0;
    {
        TSessionLockGuard guard;
        // A session closed meanwhile (its connection ended) gets no new row.
        if (!session.Accepted) return 0;
        session.AccountID = *accountId;
        session.AccountName = CutToColumn(SessionValue(request, "AccountName"), NameColumnSize);
        session.AccountUser = CutToColumn(SessionValue(request, "AccountUser"), NameColumnSize);
        session.LoginTime = Now();
        const std::string time = TimeText(session.LoginTime);
        TCatalogueParams row{{"GUID", Variant(session.ClientGUID)},
                             {"MachineUser", Variant(session.MachineUser)},
                             {"AccountUser", Variant(session.AccountUser)},
                             {"MachineName", Variant(session.MachineName)},
                             {"AccountID", Variant(session.AccountID)},
                             {"LoginTime", Variant(time)},
                             {"IsActive", Variant(std::string("T"))},
                             {"MachineIP", Variant(session.MachineIP)},
                             {"ConnectPort", Variant(session.ConnectPort)}};
        // The previous row closes at the new one's time; a failure to close it ends the login's
        // statements, as a database error does.
        ticket = catalogueQueue_->Post(
            session.Peer, session.ClientGUID, SessionName(session),
            [this, self = session.shared_from_this(), time, row = std::move(row)](auto& steps) {
                if (!closeLoginRow(steps, self->LogID, time)) return;
                steps.Run(StatementText(SqlInsertLogin, row), [&] { self->LogID = insertLoginRow(row); });
            });
    }
    RefreshCounters();
    return ticket;
}

void TMwServerForm::HandleLogout(TClientInfo& session, std::string& result)
{
    if (mayWait(session, result)) answerWhenWritten(session.shared_from_this(), [&] { return postLogout(session); });
}

TCatalogueQueue::TTicket TMwServerForm::postLogout(TClientInfo& session)
{
    TCatalogueQueue::TTicket ticket = 0;
    {
        TSessionLockGuard guard;
        if (!session.Accepted) return 0;
        ticket = catalogueQueue_->Post(session.Peer, session.ClientGUID, SessionName(session),
                                       [this, self = session.shared_from_this(), time = TimeText(Now())](auto& steps) {
                                           closeLoginRow(steps, self->LogID, time);
                                           self->LogID = 0;
                                       });
        session.AccountID = 0;
        session.AccountName.clear();
        session.AccountUser.clear();
    }
    RefreshCounters();
    return ticket;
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
