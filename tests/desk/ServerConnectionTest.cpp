// A running mwdesk and its server, as processes: no server at the start; the server killed
// and started again, then stopped (its "Quit") and started again, with a menu command reading
// from it after each, without a new start of the shell; a message from another client of the
// account set. The messages a server sends, to the public package in this process.
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "DeskServer.h"
#include "platform/ui/Forms.h"
#include "MainWindowFixture.h"
#include "shellcommands/ShellMessages.h"
#include "platform/win/Registry.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace {

using desktest::TDeskHome;
using desktest::TDeskProcess;
using desktest::TDeskServer;

constexpr const char* kQuery = "select count(*) as N from AccSetInfo";
const std::string kShellSettings = "[Server]\nUse=1\n[AccSet]\nName=Sample\nState=1\nDatabase=MW103N_Sample\n[Queries]\nSHOWDATAFORM|GoodsListForm=" +
                                   std::string(kQuery) + "\n";

size_t countFitting(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// "<server>（端口 <port>）" as the shell's texts name the server.
std::string serverNamed(int port) { return "127.0.0.1（端口 " + std::to_string(port) + "）"; }

// A starting shell that gets no answer from its server, because nothing listens at the address
// or because what takes the connection there ends it unanswered (a server starting or
// stopping, a forwarder with nothing behind it), says which server and port it tried and what
// to do, once, offers the settings and ends: after a few connections, not a flood of them.
TEST(ServerConnection, WithoutAnAnswerAtTheStartTheShellNamesTheServerOffersTheSettingsAndEnds)
{
    const struct {
        const char* Case;
        bool Dropping;  // else nothing listens
        const char* Before;  // the message, round the server and port
        const char* After;
    } cases[] = {
        {"nothing listens", false, "无法连接到服务器 ",
         "。\n请先在服务器上启动服务器程序 mwserver，或在“服务器设置”中改正服务器名称和端口。\n系统信息："},
        {"dropped unanswered", true, "服务器 ",
         "接受了连接，但没有应答就断开了。\n请确认那里运行的是服务器程序 mwserver 并且服务已启动，或在“服务器设置”中改正服务器名称和端口。\n系统信息："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TDeskHome home;
        const int port = loopback::FreePort();
        std::optional<loopback::DroppingListener> dropping;
        if (c.Dropping) {
            ASSERT_TRUE(dropping.emplace(port).Listening());
        }
        home.Settings("[Server]\nUse=1\n");
        home.Answers("询问|是否现在打开“服务器设置”|Yes\n服务器设置||Cancel\n");
        home.WriteServer(win::HKEY_CURRENT_USER, port);
        TDeskProcess desk(home);
        desk.Start();
        EXPECT_EQ(desk.WaitForExit(), 0) << desk.Errors();
        const auto lines = home.JournalTexts(desk.Pid());
        EXPECT_EQ(countFitting(lines, "mwdesk|dialog|错误|" + std::string(c.Before) + serverNamed(port) + c.After), 1u)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(countFitting(lines, "mwdesk|dialog|询问|是否现在打开“服务器设置”？"), 1u);
        EXPECT_EQ(countFitting(lines, "QB_System|window|SETUP|"), 1u);
        EXPECT_EQ(countFitting(lines, "mwdesk|dialog|服务器设置|"), 1u);
        // Told once, what to do: no box of a lost connection, none of an unread list.
        EXPECT_EQ(countFitting(lines, "mwdesk|dialog|"), 3u) << ::testing::PrintToString(lines);
        if (dropping) {
            EXPECT_LE(dropping->Accepted(), 10);
        }
        EXPECT_LE(countFitting(lines, "QB_Public|connection ended|"), 10u);
    }
}

// A server that takes the connection and never answers holds the starting shell's call to it:
// SIGTERM still ends the shell within seconds.
TEST(ServerConnection, AServerThatNeverAnswersStillLetsSigtermEndTheShell)
{
    TDeskHome home;
    const int port = loopback::FreePort();
    loopback::DroppingListener silent(port, true);
    ASSERT_TRUE(silent.Listening());
    home.Settings("[Server]\nUse=1\n");
    home.WriteServer(win::HKEY_CURRENT_USER, port);
    TDeskProcess desk(home);
    desk.Start();
    ASSERT_TRUE(desk.WaitForLine("QB_Public|PubLoad||")) << desk.Errors();
    ASSERT_TRUE(loopback::WaitUntil([&] { return silent.WithBytes() >= 1; }));  // its "accept" waits
    ASSERT_EQ(::kill(static_cast<pid_t>(desk.Pid()), SIGTERM), 0);
    desk.WaitForExit();
    EXPECT_TRUE(desk.Ended());
}

// mwdesk with the Sample account set on the test's server.
class RunningShellAndServer : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<TDeskServer>(); }
    void TearDown() override
    {
        if (window && win::IsWindow(window)) win::PostMessage(window, win::WM_CLOSE, 0, 0);
        desk.WaitForExit();
        server.reset();
    }
    // Headless, or on this test's display; extra: settings of the shell's environment.
    void StartShell(bool onDisplay = false, const QProcessEnvironment& extra = {})
    {
        home.Settings(kShellSettings);
        home.Answers("退出询问|是否确认退出|OK\n");
        QProcessEnvironment env = home.Environment();
        env.insert(QStringLiteral("MW_REGISTRY_DIR"), QString::fromUtf8(qgetenv("MW_REGISTRY_DIR")));
        env.insert(extra);
        if (onDisplay) {
            env.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(qgetenv("DISPLAY")));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        desk.Start(env);
        ASSERT_TRUE(desk.WaitForMainWindow()) << desk.Errors();
        window = win::FindWindow("Merrowline MWNova");
        ASSERT_NE(window, 0);
        // The start goes on after the window shows: the server counts the shell among the
        // account set's clients once its login is answered.
        ASSERT_TRUE(WaitFor("QB_Public|login|1|MW103N_Sample")) << desk.Errors();
    }
    std::vector<std::string> Lines() const { return home.JournalTexts(desk.Pid()); }
    // The server gone, its address taken by a listener that ends every connection unanswered.
    void DropEveryConnection()
    {
        const int port = server->Port();
        server->Kill();
        dropping = std::make_unique<loopback::DroppingListener>(port);
        ASSERT_TRUE(dropping->Listening());
    }
    // Over some seconds (two of the shell's periods of asking again) the shell connects a few
    // times and writes a few lines, not a flood (a loaded machine gives fewer, never more).
    void ExpectAPace()
    {
        ASSERT_TRUE(WaitFor("QB_Public|status|正在重新连接 " + serverNamed(server->Port()) + "…|"));
        const int connections = dropping->Accepted();
        const size_t lines = Lines().size();
        QTest::qWait(7000);
        EXPECT_LE(dropping->Accepted() - connections, 20);
        EXPECT_LE(Lines().size() - lines, 40u);
    }
    // Waits until the shell's journal has count lines that start with prefix.
    bool WaitFor(const std::string& prefix, size_t count = 1)
    {
        return desktest::ProcessEventsUntil([&] { return countFitting(Lines(), prefix) >= count; });
    }
    // The goods list, whose package reads from the server; true when the reading is the
    // count-th one.
    bool ReadFromTheServer(size_t count)
    {
        win::ULONG_PTR result = 0;
        win::SendMessageTimeout(window, desk::MSG_RUN_MENU_TAG, 313, 0, 0, 60000, &result);
        return WaitFor(std::string("QB_Data|query|") + kQuery + "|rows=1 first=", count);
    }

    std::unique_ptr<TDeskServer> server;
    std::unique_ptr<loopback::DroppingListener> dropping;
    TDeskHome home;
    TDeskProcess desk{home};
    win::HWND window = 0;
};

TEST_F(RunningShellAndServer, AServerGoneAndBackIsUsedAgainWithoutANewStart)
{
    StartShell();
    // The connection's panel shows from the start, with the server.
    EXPECT_TRUE(WaitFor("QB_Public|status|已连接 " + serverNamed(server->Port()) + "|"));
    ASSERT_TRUE(ReadFromTheServer(1));
    const std::string named = serverNamed(server->Port());

    // Gone without a word: the shell says so, asks again by itself and says when it is back.
    server->Kill();
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|与服务器 " + named + "的连接已中断。"));
    EXPECT_TRUE(WaitFor("QB_Public|status|正在重新连接 " + serverNamed(server->Port()) + "…|"));
    server->Start();
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|已重新连接到服务器 " + named + "。"));
    EXPECT_TRUE(WaitFor("QB_Public|status|已重新连接 " + named + "|"));
    EXPECT_TRUE(ReadFromTheServer(2));

    // Stopped by its operator: its "Quit" is shown and obeyed; the next command connects again.
    server->Stop();
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|服务器 " + named + "已断开本机的连接"));
    EXPECT_TRUE(WaitFor("QB_Public|status|服务器已断开|"));
    server->Start();
    EXPECT_TRUE(ReadFromTheServer(3));
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|已重新连接到服务器 " + named + "。", 2));
    EXPECT_TRUE(WaitFor("QB_Public|status|已重新连接 " + named + "|", 2));

    // Each new connection was admitted and logged in to the account set again.
    const auto lines = Lines();
    EXPECT_EQ(countFitting(lines, "QB_Public|accept|127.0.0.1:" + std::to_string(server->Port()) + "|Accepted=T"), 3u);
    EXPECT_EQ(countFitting(lines, "QB_Public|login|1|MW103N_Sample"), 3u);
    EXPECT_EQ(countFitting(lines, "QB_Public|push|Quit|"), 1u);
}

// Back from an outage, the status bar says so for a while and then only that the shell is
// connected, as before the outage.
TEST_F(RunningShellAndServer, TheStatusBarSaysTheServerIsBackForAWhileThenThatItIsConnected)
{
    StartShell();
    const std::string named = serverNamed(server->Port());
    ASSERT_TRUE(WaitFor("QB_Public|status|已连接 " + named + "|"));
    server->Kill();
    ASSERT_TRUE(WaitFor("QB_Public|status|正在重新连接 " + named + "…|"));
    server->Start();
    ASSERT_TRUE(WaitFor("QB_Public|status|已重新连接 " + named + "|"));
    EXPECT_TRUE(WaitFor("QB_Public|status|已连接 " + named + "|", 2));
    // The last state shown is the connection's.
    std::string last;
    for (const std::string& line : Lines())
        if (line.rfind("QB_Public|status|", 0) == 0) last = line;
    EXPECT_EQ(last, "QB_Public|status|已连接 " + named + "|");
}

// The settings name another server, one that takes every connection and drops it unanswered,
// and then the server of the shell's connection goes away. The message names the server of
// the connection that ended; the status bar names the server and port the shell now asks; it
// asks that one at its pace (a connection to look and one to be admitted every 3 s); after the
// time set for it (MW_RECONNECT_NOTICE_SECONDS, here 4 s) the shell says once which server it
// cannot reach and what to do, and goes on asking at the same pace.
TEST_F(RunningShellAndServer, ReconnectingNamesTheServerItAsksAndAfterAWhileSaysWhatToDo)
{
    QProcessEnvironment notice;
    notice.insert(QStringLiteral("MW_RECONNECT_NOTICE_SECONDS"), QStringLiteral("4"));
    StartShell(false, notice);
    const std::string ended = serverNamed(server->Port());
    ASSERT_TRUE(WaitFor("QB_Public|status|已连接 " + ended + "|"));
    const int otherPort = loopback::FreePort();
    loopback::DroppingListener other(otherPort);
    ASSERT_TRUE(other.Listening());
    {
        vcl::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Merrowline\\MWNova\\net", true));
        reg.WriteString("ServerPort", std::to_string(otherPort));
    }
    const std::string asked = serverNamed(otherPort);
    server->Kill();

    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|与服务器 " + ended + "的连接已中断。"));
    EXPECT_TRUE(WaitFor("QB_Public|status|正在重新连接 " + asked + "…|"));
    const std::string toldWhatToDo = "mwdesk|dialog|提示|已经 4 秒无法重新连接到服务器 " + asked +
                                     "。\n请在那台计算机上启动服务器程序 mwserver 并启动服务，或在“服务器设置”中改正服务器名称和端口。\n"
                                     "程序仍在每隔几秒自动重新连接。|";
    ASSERT_TRUE(WaitFor(toldWhatToDo)) << ::testing::PrintToString(Lines());

    // Still asked after the message, at the pace it had: over three of the shell's periods, a
    // look and an admission each (a loaded machine gives fewer, never more).
    const int before = other.Accepted();
    QElapsedTimer watched;
    watched.start();
    ASSERT_TRUE(loopback::WaitUntil([&] { return other.Accepted() > before; }, 60000));
    QTest::qWait(9000);
    const int connections = other.Accepted() - before;
    const double seconds = static_cast<double>(watched.elapsed()) / 1000.0;
    std::cout << "connections a second while reconnecting: " << connections / seconds << "\n";
    EXPECT_LE(connections, 2 * (static_cast<int>(seconds / 3.0) + 1)) << connections << " in " << seconds << " s";

    const auto lines = Lines();
    EXPECT_EQ(countFitting(lines, toldWhatToDo), 1u);
    EXPECT_EQ(countFitting(lines, "QB_Public|status|正在重新连接 " + ended), 0u) << "the ended connection's server is not asked";
    EXPECT_EQ(countFitting(lines, "mwdesk|dialog|"), 2u) << ::testing::PrintToString(lines);
}

// The server gone and its address taken by one that ends every connection unanswered: the
// shell asks for the server at a pace, and SIGTERM ends it at once.
TEST_F(RunningShellAndServer, AnAddressThatEndsEveryConnectionIsAskedAtAPaceAndSigtermEndsTheShell)
{
    StartShell();
    ASSERT_NO_FATAL_FAILURE(DropEveryConnection());
    ASSERT_NO_FATAL_FAILURE(ExpectAPace());
    ASSERT_EQ(::kill(static_cast<pid_t>(desk.Pid()), SIGTERM), 0);
    EXPECT_EQ(desk.WaitForExit(), 0) << desk.Errors();
}

// The same, ended by closing the main window.
TEST_F(RunningShellAndServer, AnAddressThatEndsEveryConnectionIsAskedAtAPaceAndClosingTheWindowEndsTheShell)
{
    StartShell();
    ASSERT_NO_FATAL_FAILURE(DropEveryConnection());
    ASSERT_NO_FATAL_FAILURE(ExpectAPace());
    ASSERT_TRUE(win::PostMessage(window, win::WM_CLOSE, 0, 0));
    EXPECT_EQ(desk.WaitForExit(), 0) << desk.Errors();
}

// After the settings name another server, the connection the shell has stays, and the status
// bar names its server, not the settings' one, when an account set is opened again.
TEST_F(RunningShellAndServer, TheStatusBarNamesTheServerOfTheOpenConnection)
{
    StartShell();
    const std::string named = serverNamed(server->Port());
    ASSERT_TRUE(WaitFor("QB_Public|status|已连接 " + named + "|"));
    const int other = loopback::FreePort();
    {
        vcl::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Merrowline\\MWNova\\net", true));
        reg.WriteString("ServerPort", std::to_string(other));
    }
    win::ULONG_PTR result = 0;
    win::SendMessageTimeout(window, desk::MSG_RUN_MENU_TAG, 102, 0, 0, 60000, &result);  // 打开帐套
    ASSERT_TRUE(WaitFor("QB_Public|login|1|MW103N_Sample", 2)) << desk.Errors();
    EXPECT_TRUE(WaitFor("QB_Public|status|已连接 " + named + "|", 2));
    EXPECT_EQ(countFitting(Lines(), "QB_Public|status|已连接 127.0.0.1（端口 " + std::to_string(other)), 0u);
}

// The server back, but with no room for the shell: asked for again by the shell's timer, it
// refuses the connection. The shell shows the reason once and asks no more by itself.
TEST_F(RunningShellAndServer, ARefusalWhileTheServerIsAskedForAgainIsShownOnceAndEndsTheAsking)
{
    StartShell();
    ASSERT_TRUE(ReadFromTheServer(1));
    server->Kill();
    ASSERT_TRUE(WaitFor("QB_Public|status|正在重新连接 " + serverNamed(server->Port()) + "…|"));

    // Back with room for one connection, which another client takes while the shell is held
    // still, so that the shell cannot be first.
    const long pid = desk.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{static_cast<pid_t>(pid)};
    {
        loopback::Setting room("MW_MAX_CONNECTIONS", "1");
        server->Start();
    }
    std::unique_ptr<loopback::Client> holder;
    // The server's own look whether it listens may hold the place for a moment.
    ASSERT_TRUE(loopback::WaitUntil(
        [&] {
            holder = std::make_unique<loopback::Client>(server->Port());
            return loopback::ReplyOrError(holder->proxy, "accept",
                                          "ComputerName=前台电脑\r\nUserName=cashier\r\nIsWEBClient=False\r\nWebCardNo=\r\n"
                                          "IsPosClient=False\r\nIsOneUser=T\r\nClientGUID={0C5A7E4B-0000-4000-8000-000000000002}\r\n"
                                          "ProductID=103\r\nWebPwd=\r\n",
                                          20000)
                       .rfind("Accepted=T", 0) == 0;
        },
        60000));
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGCONT), 0);

    const std::string refused = "QB_Public|accept|127.0.0.1:" + std::to_string(server->Port()) + "|Accepted=F";
    EXPECT_TRUE(WaitFor(refused));
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|服务器的连接数已达上限,请稍后再试。|"));
    EXPECT_TRUE(WaitFor("QB_Public|status|服务器已断开|"));
    // Two more of the timer's periods: nothing asks again.
    const QDeadlineTimer twoPeriods(7000);
    while (countFitting(Lines(), refused) == 1 && !twoPeriods.hasExpired()) QTest::qWait(50);
    const auto lines = Lines();
    EXPECT_EQ(countFitting(lines, refused), 1u);
    EXPECT_EQ(countFitting(lines, "mwdesk|dialog|提示|服务器的连接数已达上限"), 1u);
    EXPECT_EQ(countFitting(lines, "QB_Public|connection ended|refused by the server"), 1u);
}

// A client of the same account set sends a message through the server ("msn"): the shell
// shows it.
TEST_F(RunningShellAndServer, MessagesOfTheServerAreShown)
{
    StartShell();
    TClientChannel channel;
    TClientProxy proxy;
    proxy.SetChannel(&channel);
    channel.SetAddress("127.0.0.1");
    channel.SetPort(server->Port());
    channel.Open();
    const std::string accepted = proxy.Invoke("accept",
                                              "ComputerName=前台电脑\r\nUserName=cashier\r\nIsWEBClient=False\r\nWebCardNo=\r\n"
                                              "IsPosClient=False\r\nIsOneUser=T\r\nClientGUID={0C5A7E4B-0000-4000-8000-000000000001}\r\n"
                                              "ProductID=103\r\nWebPwd=\r\n");
    ASSERT_NE(accepted.find("Accepted=T"), std::string::npos) << accepted;
    proxy.Invoke("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=收银员\r\n");
    proxy.Invoke("msn", "SocketID=-1\r\nMessage=今晚八点停机维护\r\n");
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|来自“前台电脑”的消息：\n今晚八点停机维护|"));
}

// The public package in this process, its server one of the test's own on loopback that admits
// it and then sends what a server sends: its operator's messages name the server's computer
// ("SenderMachine"), a client's relayed message names that client only.
class ShellOnATestServer : public desktest::MainWindowTest {
protected:
    void SetUp() override
    {
        channel_.SetPort(port_);
        adapter_.SetChannel(&channel_);
        adapter_.RegisterMethod("accept", [](const std::string&, const std::string&, std::string& out) { out = "Accepted=T\r\n"; });
        channel_.SetActive(true);
        WriteServerKey(true);
        MainWindowTest::SetUp();
        Reopen("[Server]\nUse=1\n");
        vcl::TDialogScript::SetResponder([this](const vcl::TDialogRequest& r) {
            dialogs_.push_back((r.Caption + u'|' + r.Text).toStdString());
            return vcl::TDialogAnswer{win::IDOK, {}, nullptr, nullptr};
        });
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        WriteServerKey(false);
    }
    // The server's name and port where the package reads them (either mode), or none.
    void WriteServerKey(bool write) const
    {
        vcl::TRegistry reg;
        for (win::HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
            reg.SetRootKey(root);
            if (!write) {
                reg.DeleteKey(kKey);
                continue;
            }
            reg.OpenKey(kKey, true);
            reg.WriteString("ServerPort", std::to_string(port_));
            reg.WriteString("MWServer", "127.0.0.1");
            reg.CloseKey();
        }
    }
    // A push to the package's connection.
    void Push(const std::string& method, const std::string& body)
    {
        adapter_.Lock();
        const bool sent = channel_.Clients().GetCount() == 1 && adapter_.Send(channel_.Clients().GetItem(0), method, body);
        adapter_.Unlock();
        ASSERT_TRUE(sent);
    }

    static constexpr const char* kKey = "\\Software\\Merrowline\\MWNova\\net";
    const int port_ = loopback::FreePort();
    TServerChannel channel_;
    TRequestAdapter adapter_;
    std::vector<std::string> dialogs_;
};

TEST_F(ShellOnATestServer, AMessageOfTheServerNamesItsComputer)
{
    const struct {
        const char* body;
        const char* shown;
    } cases[] = {
        {"SenderName=Server\r\nSenderMachine=账务主机\r\nMessage=今晚八点停机维护\r\n", "提示|来自服务器“账务主机”的消息：\n今晚八点停机维护"},
        {"SenderName=服务器\r\nSenderMachine=账务主机\r\nMessage=\r\n", "提示|来自服务器“账务主机”的消息：\n"},
        {"SenderName=前台电脑\r\nMessage=盘点\r\n", "提示|来自“前台电脑”的消息：\n盘点"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        dialogs_.clear();
        ASSERT_NO_FATAL_FAILURE(Push("MSN", c.body));
        ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return !dialogs_.empty(); }));
        EXPECT_EQ(dialogs_, std::vector<std::string>{c.shown});
    }
}

// The same under a real X server with a window manager, as a person meets it: the boxes that
// say the server went and came back, and keys typed into them. CTest runs these under Xvfb
// (desk_keys_xvfb); they skip where there is no X server, xdotool or openbox.
class ServerConnectionUnderXvfb : public RunningShellAndServer {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        for (const char* tool : {"xdotool", "openbox"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << "needs " << tool;
        ASSERT_TRUE(windowManager_.Start());
        RunningShellAndServer::SetUp();
    }
    void TearDown() override
    {
        if (!windowManager_.Running()) return;
        Xdotool({"keyup", "Return"});  // no key stays down for what runs next on this display
        RunningShellAndServer::TearDown();
        windowManager_.Stop();
    }
    // The shell on this display.
    void StartShellShown()
    {
        ASSERT_NO_FATAL_FAILURE(StartShell(true));
        ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return !(mainWindow_ = Xdotool({"search", "--onlyvisible", "--name", "^MWNova"})).isEmpty(); }));
    }
    // xdotool's output, words; what it cannot do (a window gone) leaves it empty.
    static QStringList Xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(30000)) tool.kill();
        return QString::fromUtf8(tool.readAllStandardOutput()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    static QStringList Xdotool(std::initializer_list<const char*> arguments)
    {
        QStringList list;
        for (const char* a : arguments) list << QString::fromUtf8(a);
        return Xdotool(list);
    }
    // The shown windows of a caption.
    static QStringList Shown(const char* caption) { return Xdotool({"search", "--onlyvisible", "--name", (std::string("^") + caption + "$").c_str()}); }
    // Whether done() comes true within the time: for what must not happen, the time a held key
    // repeats in (every 40 ms after 660 ms, the server's defaults) a good many times.
    static bool HappensWithin(const std::function<bool()>& done, int milliseconds)
    {
        const QDeadlineTimer deadline(milliseconds);
        while (!done() && !deadline.hasExpired()) QTest::qWait(20);
        return done();
    }
    static void SaveScreen(const char* name)
    {
        ASSERT_FALSE(desktest::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), name).isEmpty());
    }

    desktest::TWindowManager windowManager_;
    QStringList mainWindow_;
};

// After the server was gone and is back there is one box to close: the one saying it is back.
// Return pressed in it closes it with the key's press and is held down, so the X server repeats
// it (as when xdotool's "key --window" finds the box gone before its release and leaves the key
// down). Its repeats open nothing and answer nothing: neither the menu opened by a click
// meanwhile nor the question of 新建帐套 asked next. A key typed while the question is shown
// still answers it.
TEST_F(ServerConnectionUnderXvfb, OneBoxSaysTheServerIsBackAndAKeyHeldFromItAnswersNoLaterQuestion)
{
    StartShellShown();
    server->Kill();
    ASSERT_TRUE(WaitFor("QB_Public|status|正在重新连接 " + serverNamed(server->Port()) + "…|"));
    QStringList gone;
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return (gone = Shown("提示")).size() == 1; }));
    server->Start();
    ASSERT_TRUE(WaitFor("QB_Public|status|已重新连接 " + serverNamed(server->Port()) + "|"));
    QStringList back;
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return (back = Shown("提示")).size() == 1 && back != gone; }))
        << "shown: " << back.join(u' ').toStdString() << ", the box of the server gone: " << gone.join(u' ').toStdString();
    QTest::qWait(300);  // painted
    SaveScreen("desk_reconnected_box.png");
    ASSERT_EQ(back.size(), 1);

    // What closes or makes an account set, from here on.
    const size_t logins = countFitting(Lines(), "QB_Public|login|");
    const size_t closes = countFitting(Lines(), "QB_Public|AccountSetClosed|");
    const auto closed = [&] { return countFitting(Lines(), "QB_Public|AccountSetClosed|") > closes; };
    Xdotool({"windowactivate", "--sync", back[0].toUtf8().constData()});
    Xdotool({"keydown", "Return"});
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return Shown("提示").isEmpty(); }));
    // The key still down: 文件 clicked, its menu open while the key repeats.
    Xdotool({"mousemove", "--window", mainWindow_[0].toUtf8().constData(), "30", "10", "click", "1"});
    EXPECT_FALSE(HappensWithin([&] { return !Shown("询问").isEmpty() || closed(); }, 2500))
        << "the held key ran 新建帐套 from the menu";
    Xdotool({"mousemove", "--window", mainWindow_[0].toUtf8().constData(), "30", "10", "click", "1"});  // the menu closes
    // The question asked next, with the key still down.
    win::PostMessage(window, desk::MSG_RUN_MENU_TAG, 101, 0);
    QStringList question;
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return (question = Shown("询问")).size() == 1 || closed(); }))
        << "no question";
    EXPECT_FALSE(HappensWithin([&] { return Shown("询问").isEmpty(); }, 2500)) << "the held key answered the question";
    // A key typed while the question is shown answers it: Escape, No.
    Xdotool({"keyup", "Return"});
    if (!question.isEmpty()) {
        Xdotool({"windowactivate", "--sync", question[0].toUtf8().constData()});
        Xdotool({"key", "Escape"});
        EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return Shown("询问").isEmpty(); }));
    }
    const auto lines = Lines();
    EXPECT_FALSE(closed());
    EXPECT_EQ(countFitting(lines, "QB_System|CreateDatabase|"), 0u);
    EXPECT_EQ(countFitting(lines, "QB_Public|login|"), logins);
}

// A second outage while the box saying the server is back is still open: the box of each new
// state takes the place of the last, so there is one box at any time, and one Return closes
// the last.
TEST_F(ServerConnectionUnderXvfb, TwoOutagesInARowShowOneBoxAtATime)
{
    StartShellShown();
    server->Kill();
    ASSERT_TRUE(WaitFor("QB_Public|status|正在重新连接 " + serverNamed(server->Port()) + "…|"));
    QStringList gone;
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return (gone = Shown("提示")).size() == 1; }));
    server->Start();
    ASSERT_TRUE(WaitFor("QB_Public|status|已重新连接 " + serverNamed(server->Port()) + "|"));
    QStringList back;
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return (back = Shown("提示")).size() == 1 && back != gone; }));

    // Gone again, the box of the first return still open.
    server->Kill();
    ASSERT_TRUE(WaitFor("QB_Public|status|正在重新连接 " + serverNamed(server->Port()) + "…|", 2));
    QStringList goneAgain;
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return !(goneAgain = Shown("提示")).isEmpty() && !goneAgain.contains(back[0]); }))
        << "shown: " << goneAgain.join(u' ').toStdString();
    EXPECT_FALSE(HappensWithin([&] { return Shown("提示").size() > 1; }, 2000)) << "the boxes piled up";
    QTest::qWait(300);  // painted
    SaveScreen("desk_two_outages_one_box.png");

    // Back again: one box, the last state's.
    server->Start();
    ASSERT_TRUE(WaitFor("QB_Public|status|已重新连接 " + serverNamed(server->Port()) + "|", 2));
    QStringList backAgain;
    EXPECT_TRUE(desktest::ProcessEventsUntil(
        [&] { return (backAgain = Shown("提示")).size() == 1 && !goneAgain.contains(backAgain[0]) && backAgain != back; }))
        << "shown: " << backAgain.join(u' ').toStdString();
    EXPECT_FALSE(HappensWithin([&] { return Shown("提示").size() > 1; }, 2000)) << "the boxes piled up";
    ASSERT_FALSE(backAgain.isEmpty());
    Xdotool({"windowactivate", "--sync", backAgain[0].toUtf8().constData()});
    Xdotool({"key", "Return"});
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return Shown("提示").isEmpty(); }));
    EXPECT_FALSE(HappensWithin([&] { return !Shown("提示").isEmpty(); }, 2000)) << "a second Return was wanted";
}

}  // namespace
