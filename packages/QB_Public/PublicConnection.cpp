#include "packages/QB_Public/PublicConnection.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "dataclient/webdb.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/common/Journal.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/PostQueued.h"
#include "platform/win/Registry.h"
#include "platform/win/SysInfo.h"
#include "settings/SharedSettings.h"
#include "transport/TcpChannel.h"

namespace publicconnection {

namespace {

constexpr const char* kSource = "QB_Public";
constexpr const char* kServerKey = "\\Software\\Merrowline\\MWNova\\net";
constexpr const char* kThisComputer = "127.0.0.1";
// How often a lost server is asked for again.
constexpr int kRetryMilliseconds = 3000;
// How long the server may stay gone before the user is told what to do about it: the
// environment's MW_RECONNECT_NOTICE_SECONDS (a whole number of seconds up to a day), else 60 s.
constexpr int kNoticeSeconds = 60;
constexpr const char* kNoticeVariable = "MW_RECONNECT_NOTICE_SECONDS";
// How long the status bar says the server is back before it says only that it is connected.
constexpr int kBackShownMilliseconds = 5000;
// The status bar's panel for the server's state, after the shell's five.
constexpr int kServerPanel = 5;
// What a panel's frame and margins take beside its text.
constexpr int kPanelMargin = 12;

// Texts the user reads: "%1" is the server, "%2" its port.
const char* const SUnreachable = "无法连接到服务器 %1（端口 %2）。\n"
                                 "请先在服务器上启动服务器程序 mwserver，或在“服务器设置”中改正服务器名称和端口。";
// The address took the connection but ended it unanswered: a server starting or stopping, or
// something other than the server there.
const char* const SNoAnswer = "服务器 %1（端口 %2）接受了连接，但没有应答就断开了。\n"
                              "请确认那里运行的是服务器程序 mwserver 并且服务已启动，或在“服务器设置”中改正服务器名称和端口。";
const char* const SSystemText = "\n系统信息：";
const char* const SOfferSettings = "是否现在打开“服务器设置”？\n修改服务器设置后，请重新启动本程序。";
const char* const SLost = "与服务器 %1（端口 %2）的连接已中断。\n程序正在自动重新连接；连接恢复之前，需要服务器的操作不能完成。";
// "%3" is how long the server has been tried.
const char* const SStillGone = "已经 %3 秒无法重新连接到服务器 %1（端口 %2）。\n"
                               "请在那台计算机上启动服务器程序 mwserver 并启动服务，或在“服务器设置”中改正服务器名称和端口。\n"
                               "程序仍在每隔几秒自动重新连接。";
const char* const SBack = "已重新连接到服务器 %1（端口 %2）。";
const char* const SQuit = "服务器 %1（端口 %2）已断开本机的连接：服务器停止了服务，或管理员让本机下线。\n"
                          "服务器可用时，再次使用数据会自动重新连接。";
const char* const SMessageFrom = "来自“%1”的消息：\n%2";
// The server's own messages name the computer it runs on.
const char* const SMessageFromServer = "来自服务器“%1”的消息：\n%2";
// The server's state in the status bar, the panel as wide as its text.
const char* const SStatusLost = "正在重新连接 %1（端口 %2）…";
const char* const SStatusQuit = "服务器已断开";
const char* const SStatusBack = "已重新连接 %1（端口 %2）";
const char* const SStatusConnectedTo = "已连接 %1（端口 %2）";
const char* const SReconnecting = "与服务器的连接正在重新建立，请稍后再试。";
const char* const SHintCaption = "提示";
const char* const SErrorCaption = "错误";
const char* const SQuestionCaption = "询问";

struct TLink {
    std::unique_ptr<TClientChannel> Channel;
    std::unique_ptr<TClientProxy> Proxy;
    std::unique_ptr<TClientConnection> Connection;
    std::string ClientGuid;
    // Cleared on the receive thread when the connection ends.
    std::atomic<bool> Admitted{false};
    // From the end of a connection until the transport's attempt to open it again is over
    // (receive thread); nothing else opens the channel meanwhile.
    std::atomic<bool> Closing{false};
    // The connection that ended last had been admitted (receive thread, from the proxy's close
    // event to the channel's).
    std::atomic<bool> EndedServed{false};
    // The server said "Quit" (receive thread): the connection is not opened again until the
    // server is used.
    std::atomic<bool> QuitReceived{false};
    // The server refused the connection for want of room (receive thread): the reason was the
    // answer, and the connection is not opened again until the server is used.
    std::atomic<bool> Refused{false};
    bool LoggedIn = false;  // an account set is logged in (wanted again after a new connection)
    bool Lost = false;      // the user was told that the server is gone
    // The box of the connection's last state (gone, back, stopped) while a person has it
    // open: its text, and which showing it is.
    QString StateBox;
    unsigned StateShowing = 0;
    // The server of the connection the server admitted last, which the texts of its end name.
    std::string ServedHost;
    int ServedPort = 0;
    // The status bar's text of the connection, and which showing it is.
    QString Status;
    unsigned StatusShowing = 0;
    // Which outage the retries are for (a new one for each start of the retries).
    unsigned Outage = 0;
    std::unique_ptr<QTimer> Retry;  // while the server is gone
    QPointer<QTcpSocket> Probe;     // a look whether the server takes connections again
};

TLink& link()
{
    static TLink l;
    return l;
}

// Which objects a call posted to the GUI thread was meant for: Open and Close make new ones.
std::atomic<unsigned> generation{0};

// Runs f on the GUI thread once the events before it are handled, unless the connection
// objects have changed meanwhile.
void onGuiThread(std::function<void()> f)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    const unsigned made = generation.load();
    vcl::PostQueued(
        app,
        [made, f = std::move(f)] {
            if (made == generation.load() && link().Channel) f();
        });
}

// The server of the connection: where the channel was opened last (the registry's values, as
// they were then), else where it would be opened now. GUI thread, or a thread the GUI thread
// waits for.
std::string connectionHost()
{
    const TLink& l = link();
    return l.Channel && !l.Channel->Address().empty() ? l.Channel->Address() : ServerHost();
}

int connectionPort()
{
    const TLink& l = link();
    return l.Channel && !l.Channel->Address().empty() ? l.Channel->Port() : ServerPort();
}

std::string connectionName() { return connectionHost() + ":" + std::to_string(connectionPort()); }

QString serverText(const char* text, const std::string& host, int port)
{
    return QString::fromUtf8(text).arg(QString::fromStdString(host)).arg(port);
}

// A text naming the server of the connection.
QString serverText(const char* text) { return serverText(text, connectionHost(), connectionPort()); }

// A text naming the server of the connection that ended: the one admitted last.
QString endedServerText(const char* text)
{
    const TLink& l = link();
    return l.ServedHost.empty() ? serverText(text) : serverText(text, l.ServedHost, l.ServedPort);
}

// A text naming the server that the retries ask: the registry's, as it is now.
QString triedServerText(const char* text) { return serverText(text, ServerHost(), ServerPort()); }

void tell(const QString& text, unsigned icon)
{
    win::MessageBox(nullptr, text, QString::fromUtf8(SHintCaption), win::MB_OK | icon);
}

// A new state of the connection, in place of the box of the last one: one box at any time. The
// open box closes first and this one shows once it has (its modal loop must end before another
// box may open, or the boxes would stack).
void tellState(const QString& text, unsigned icon)
{
    TLink& l = link();
    if (!l.StateBox.isEmpty() && win::CloseMessageBox(QString::fromUtf8(SHintCaption), l.StateBox)) {
        onGuiThread([text, icon] { tellState(text, icon); });
        return;
    }
    const unsigned showing = ++l.StateShowing;
    l.StateBox = text;
    tell(text, icon);
    if (l.StateShowing == showing) l.StateBox.clear();
}

// That the server of the connection that ended is gone; the box closes by itself when the
// server is back (tellBack).
void tellGone(const char* text) { tellState(endedServerText(text), win::MB_ICONWARNING); }

// The server's state in the main window's status bar (a panel after the shell's own), as wide
// as its text: it is the one state a user must read whole.
void showStatus(const QString& text)
{
    TLink& l = link();
    ++l.StatusShowing;  // a text shown for a while gives way to this one
    l.Status = text;
    MWParams bag;
    if (GlobalCall("GETCOMPONENTREF", "AccStatusBar", &bag) < 0) return;
    const auto entry = bag.Entries().find("RESULT");
    auto* bar = entry == bag.Entries().end() ? nullptr : dynamic_cast<vcl::TStatusBar*>(entry->second.Object);
    if (!bar) return;
    while (bar->Panels()->Count() <= kServerPanel) bar->Panels()->Add();
    vcl::TCanvas* canvas = bar->Canvas();
    canvas->Font()->Assign(*bar->Font());
    vcl::TStatusPanel* panel = bar->Panels()->Items(kServerPanel);
    panel->SetWidth(canvas->TextWidth(text) + kPanelMargin);
    panel->SetText(text);
    // The bar lays its panels out again, as when it is resized: the shell's panels make room.
    bar->Perform(vcl::WM_SIZE, 0, vcl::MakeLParam(bar->ClientWidth(), bar->ClientHeight()));
    journal::Write(kSource, "status", text.toStdString());
}

void showStatus(const char* text) { showStatus(QString::fromUtf8(text)); }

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

// The server's answer to "accept" when it had no room for the connection: it then ends it.
class EServerFull : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// Whether an answer to "accept", as this package reads it, refuses the connection for want of
// room.
bool refusedForRoom(const std::string& reply)
{
    return sessionValue(reply, "Accepted") != "T" && sessionValue(reply, "ErrorMsg") == TextTooManyConnections;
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

// "login" with the open account set, and the connection opened on its database.
void sendLogin()
{
    invoke("login", "AccountID=" + std::to_string(g_iAccountID) + "\r\nAccountName=" + _AccSetData.AccSetName +
                        "\r\nAccountUser=" + g_asUserName + "\r\n");
    TClientConnection* con = link().Connection.get();
    const std::string before = con->Database();
    const bool wasConnected = con->Connected();
    if (wasConnected) con->SetConnected(false);
    con->SetDatabase(g_asAccSetDBName);
    try {
        con->SetConnected(true);
    } catch (const std::exception&) {
        // A database that cannot be opened leaves the connection on the one it was on: every
        // request names the connection's database, so the next account set's would fail too.
        con->SetDatabase(before);
        if (wasConnected) {
            try {
                con->SetConnected(true);
            } catch (const std::exception& again) {
                journal::Write(kSource, "login", before, std::string("not opened again: ") + again.what());
            }
        }
        throw;
    }
    journal::Write(kSource, "login", std::to_string(g_iAccountID), g_asAccSetDBName);
}

void stopRetrying()
{
    TLink& l = link();
    l.Retry.reset();
    ++l.Outage;
}

// The status bar while the server is asked for again: the server asked, from the registry, which
// the user may correct meanwhile.
void showRetrying()
{
    const QString text = triedServerText(SStatusLost);
    if (text != link().Status) showStatus(text);
}

void tryAgain()
{
    try {
        EnsureAdmitted();
    } catch (const EServerFull& e) {
        // Asking again every few seconds would only be refused again: the user is told why,
        // once, and the next use of the server asks again. The timer goes once this probe's
        // signal is over: the probe goes with it.
        if (link().Retry) link().Retry->stop();
        onGuiThread([text = e.Message()] {
            stopRetrying();
            showStatus(SStatusQuit);
            tell(QString::fromStdString(text), win::MB_ICONWARNING);
        });
    } catch (const std::exception&) {
        // Still not served: the next tick asks again.
    }
}

// Looks, without waiting, whether the server takes connections again (a server whose
// computer is gone would hold a connecting call for long); when it does, the connection is
// made and admitted.
void probeServer()
{
    TLink& l = link();
    if (l.Probe || l.Closing || !l.Retry) return;
    showRetrying();
    auto* probe = new QTcpSocket(l.Retry.get());
    l.Probe = probe;
    QObject::connect(probe, &QTcpSocket::connected, probe, [probe] {
        probe->abort();
        probe->deleteLater();
        tryAgain();
    });
    QObject::connect(probe, &QTcpSocket::errorOccurred, probe, [probe] { probe->deleteLater(); });
    probe->connectToHost(QString::fromStdString(ServerHost()), static_cast<quint16>(ServerPort()));
}

int noticeSeconds()
{
    const std::optional<unsigned> seconds = vcl::EnvironmentNumber<unsigned>(kNoticeVariable);
    return seconds && *seconds <= 86400u ? static_cast<int>(*seconds) : kNoticeSeconds;
}

void startRetrying()
{
    TLink& l = link();
    if (l.Retry) return;
    l.Retry = std::make_unique<QTimer>();
    l.Retry->setInterval(kRetryMilliseconds);
    QObject::connect(l.Retry.get(), &QTimer::timeout, [] { probeServer(); });
    l.Retry->start();
    // Once per outage, a server still gone is worth a word on what to do; the asking goes on.
    const unsigned outage = ++l.Outage;
    const int seconds = noticeSeconds();
    QTimer::singleShot(seconds * 1000, l.Retry.get(), [outage, seconds] {
        const TLink& current = link();
        if (current.Outage != outage || !current.Retry || current.Admitted) return;
        journal::Write(kSource, "reconnect", ServerHost() + ":" + std::to_string(ServerPort()),
                       "not reached for " + std::to_string(seconds) + " s");
        tellState(triedServerText(SStillGone).arg(seconds), win::MB_ICONWARNING);
    });
}

// The status bar says the server is back for a while, then only that it is connected, unless
// another state has been shown meanwhile.
void showBack()
{
    TLink& l = link();
    showStatus(serverText(SStatusBack));
    const unsigned shown = l.StatusShowing, made = generation.load();
    QTimer::singleShot(kBackShownMilliseconds, QCoreApplication::instance(), [shown, made] {
        if (made == generation.load() && link().StatusShowing == shown && link().Channel) showStatus(serverText(SStatusConnectedTo));
    });
}

// The server is back after the user was told it had gone.
void tellBack()
{
    stopRetrying();
    showBack();
    tellState(serverText(SBack), win::MB_ICONINFORMATION);
}

// After a connection has ended and the transport has tried to open it again. served: the
// connection had been admitted. One that ended before (a server starting or stopping, or
// something else at the address) failed the call that opened it, which says so; the timer
// that asks for a lost server goes on.
void connectionEnded(bool served)
{
    TLink& l = link();
    // Admitted after the end of its connection (the answer came just before the end).
    if (!l.Channel->Active() && l.Admitted.exchange(false)) served = true;
    if (!served) return;
    if (l.Channel->Active() && !l.Admitted) {
        try {
            EnsureAdmitted();
            return;
        } catch (const std::exception& e) {
            journal::Write(kSource, "reconnect", connectionName(), std::string("failed: ") + e.what());
        }
    }
    if (l.QuitReceived) return;  // told when "Quit" came; the next use connects again
    if (l.Refused) {
        // The refusal's reason was the answer the user saw; nothing asks again by itself.
        if (l.Retry) {
            stopRetrying();
            showStatus(SStatusQuit);
        }
        return;
    }
    startRetrying();
    if (l.Lost) return;
    l.Lost = true;
    showRetrying();
    tellGone(SLost);
}

void pushArrived(const std::string& method, const std::string& body)
{
    TLink& l = link();
    if (method == "Quit") {
        // The server expects its clients to go when it says so.
        if (l.Channel->Active()) l.Channel->Close();
        stopRetrying();
        l.Lost = true;
        showStatus(SStatusQuit);
        tellGone(SQuit);
    } else if (method == "MSN") {
        const std::string machine = sessionValue(body, "SenderMachine");
        const QString text = machine.empty() ? QString::fromUtf8(SMessageFrom).arg(QString::fromStdString(sessionValue(body, "SenderName")))
                                             : QString::fromUtf8(SMessageFromServer).arg(QString::fromStdString(machine));
        tell(text.arg(QString::fromStdString(sessionValue(body, "Message"))), win::MB_ICONINFORMATION);
    }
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
    ++generation;
    l.Channel = std::make_unique<TClientChannel>();
    l.Proxy = std::make_unique<TClientProxy>();
    l.Proxy->SetChannel(l.Channel.get());
    // On the receive thread: what the server pushes, and the end of the connection.
    l.Proxy->OnMessage = [](const std::string& method, const std::string& body) {
        journal::Write(kSource, "push", method);
        if (method == "Quit") link().QuitReceived = true;  // before the server ends the connection
        onGuiThread([method, body] { pushArrived(method, body); });
    };
    // Only a connection the server served is opened again at once: one that ended unserved
    // would most likely end so again, and the call waiting on it is told instead.
    l.Proxy->OnProxyClose = [proxy = l.Proxy.get()](TCustomTcpSocket*, bool& tryConnect) {
        TLink& current = link();
        const bool served = current.Admitted.exchange(false);
        current.EndedServed = served;
        current.Refused = proxy->Refused();
        tryConnect = served && !current.QuitReceived && !current.Refused;
        current.Closing = tryConnect;
        journal::Write(kSource, "connection ended",
                       tryConnect              ? "opening again"
                       : current.Refused       ? "refused by the server"
                       : current.QuitReceived  ? "after Quit"
                                               : "before it was served");
    };
    // After the proxy's close handling, so after the attempt to open the connection again.
    l.Channel->OnClose = [](TCustomTcpSocket*) {
        TLink& current = link();
        current.Closing = false;
        onGuiThread([served = current.EndedServed.load()] { connectionEnded(served); });
    };
    l.Connection = std::make_unique<TClientConnection>();
    l.Connection->SetProxy(l.Proxy.get());
    g_DefaultCon = l.Connection.get();
    vcl::TGUID guid;
    vcl::CreateGUID(guid);
    l.ClientGuid = vcl::GUIDToString(guid);
    l.Admitted = false;
    l.QuitReceived = false;
    l.LoggedIn = false;
    l.Lost = false;
    l.Status.clear();
    l.ServedHost.clear();
    if (!InUse()) return;
    try {
        EnsureAdmitted();
    } catch (const std::exception& e) {
        journal::Write(kSource, "accept", connectionName(), std::string("failed: ") + e.what());
    }
}

void Close()
{
    TLink& l = link();
    ++generation;
    stopRetrying();
    g_DefaultCon = nullptr;
    l.Connection.reset();
    l.Proxy.reset();  // detaches from the channel first
    l.Channel.reset();
    l.Admitted = false;
    l.LoggedIn = false;
}

void EnsureAdmitted()
{
    TLink& l = link();
    if (l.Admitted) return;
    if (l.Closing) throw vcl::Exception(SReconnecting);
    if (!l.Channel->Active()) {
        l.Refused = false;
        try {
            l.Channel->SetAddress(ServerHost());
            l.Channel->SetPort(ServerPort());
            l.Channel->Open();
        } catch (const std::exception& e) {
            // The transport's own reconnect may open the channel first: that connection serves.
            if (!l.Channel->Active())
                throw EServerUnreachable(serverText(SUnreachable).toStdString() + SSystemText + vcl::Trim(e.what()));
        }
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
    std::string reply;
    try {
        reply = invoke("accept", body);
    } catch (const std::exception& e) {
        // The connection ended (or the call could not go) before the server answered.
        throw EServerUnreachable(serverText(SNoAnswer).toStdString() + SSystemText + vcl::Trim(e.what()));
    }
    const std::string accepted = sessionValue(reply, "Accepted");
    journal::Write(kSource, "accept", connectionName(), "Accepted=" + accepted);
    if (accepted != "T") {
        if (refusedForRoom(reply)) throw EServerFull(sessionValue(reply, "ErrorMsg"));
        throw vcl::Exception(sessionValue(reply, "ErrorMsg"));
    }
    l.Admitted = true;
    l.QuitReceived = false;
    l.ServedHost = connectionHost();
    l.ServedPort = connectionPort();
    if (IsNetWork()) {
        g_asMainDBDir = sessionValue(reply, "DataPath");
        g_asSQLLogin = sessionValue(reply, "SQLLogin");
        g_asSQLPassword = sessionValue(reply, "SQLPassword");
    }
    g_asServerName = IsNetWork() ? connectionHost() : ".";
    if (l.LoggedIn) sendLogin();
    if (l.Lost) {
        l.Lost = false;
        // Told on the GUI thread: this may run on the report-template thread.
        onGuiThread(tellBack);
    }
}

void Login()
{
    if (!InUse()) {
        journal::Write(kSource, "login", std::to_string(g_iAccountID), "server not in use");
        return;
    }
    TLink& l = link();
    l.LoggedIn = false;  // the admission logs in nothing of before
    EnsureAdmitted();
    sendLogin();
    l.LoggedIn = true;
    // The panel shows the connection from the first account set on, not only once it changes.
    if (!l.Lost) showStatus(serverText(SStatusConnectedTo));
}

void Logout()
{
    TLink& l = link();
    l.LoggedIn = false;
    if (!InUse() || !l.Admitted) {
        journal::Write(kSource, "logout", std::to_string(g_iAccountID), "not logged in");
        return;
    }
    invoke("logout", "");
    l.Connection->SetConnected(false);
    journal::Write(kSource, "logout", std::to_string(g_iAccountID));
}

void OfferServerSettings(const EServerUnreachable& e)
{
    journal::Write(kSource, "server unreachable", connectionName());
    win::MessageBox(nullptr, QString::fromStdString(e.Message()), QString::fromUtf8(SErrorCaption), win::MB_OK | win::MB_ICONERROR);
    if (win::MessageBox(nullptr, QString::fromUtf8(SOfferSettings), QString::fromUtf8(SQuestionCaption),
                        win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES)
        GlobalCall("SetServerShowModal", "SETUP", nullptr);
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

bool ServerReachable(std::string& problem)
{
    if (!publicconnection::InUse()) return true;
    try {
        publicconnection::EnsureAdmitted();
        return true;
    } catch (const std::exception& e) {
        problem = e.what();
        return false;
    }
}
