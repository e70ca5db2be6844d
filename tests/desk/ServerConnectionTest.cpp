// A running mwdesk and its server, as processes: no server at the start; the server killed
// and started again, then stopped (its "Quit") and started again, with a menu command reading
// from it after each, without a new start of the shell; a message from another client of the
// account set.
#include <QDir>
#include <algorithm>

#include "DeskServer.h"
#include "MainWindowFixture.h"
#include "desk/DeskMessages.h"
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

TEST(ServerConnection, WithoutAServerTheShellSaysWhatToDoOffersTheSettingsAndEnds)
{
    TDeskHome home;
    const int port = loopback::FreePort();  // nothing listens there
    home.Settings("[Server]\nUse=1\n");
    home.Answers("询问|是否现在打开“服务器设置”|Yes\n服务器设置||Cancel\n");
    home.WriteServer(win::HKEY_CURRENT_USER, port);
    TDeskProcess desk(home);
    desk.Start();
    EXPECT_EQ(desk.WaitForExit(), 0) << desk.Errors();
    const auto lines = home.JournalTexts(desk.Pid());
    EXPECT_EQ(countFitting(lines, "mwdesk|dialog|错误|无法连接到服务器 " + serverNamed(port) +
                                      "。\n请先在服务器上启动服务器程序 mwserver，或在“服务器设置”中改正服务器名称和端口。\n系统信息："),
              1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(countFitting(lines, "mwdesk|dialog|询问|是否现在打开“服务器设置”？"), 1u);
    EXPECT_EQ(countFitting(lines, "QB_System|window|SETUP|"), 1u);
    EXPECT_EQ(countFitting(lines, "mwdesk|dialog|服务器设置|"), 1u);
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
    void StartShell()
    {
        home.Settings(kShellSettings);
        home.Answers("退出询问|是否确认退出|OK\n");
        QProcessEnvironment env = home.Environment();
        env.insert(QStringLiteral("MW_REGISTRY_DIR"), QString::fromUtf8(qgetenv("MW_REGISTRY_DIR")));
        desk.Start(env);
        ASSERT_TRUE(desk.WaitForMainWindow()) << desk.Errors();
        window = win::FindWindow("Merrowline MWNova");
        ASSERT_NE(window, 0);
        // The start goes on after the window shows: the server counts the shell among the
        // account set's clients once its login is answered.
        ASSERT_TRUE(WaitFor("QB_Public|login|1|MW103N_Sample")) << desk.Errors();
    }
    std::vector<std::string> Lines() const { return home.JournalTexts(desk.Pid()); }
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
    TDeskHome home;
    TDeskProcess desk{home};
    win::HWND window = 0;
};

TEST_F(RunningShellAndServer, AServerGoneAndBackIsUsedAgainWithoutANewStart)
{
    StartShell();
    ASSERT_TRUE(ReadFromTheServer(1));
    const std::string named = serverNamed(server->Port());

    // Gone without a word: the shell says so, asks again by itself and says when it is back.
    server->Kill();
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|与服务器 " + named + "的连接已中断。"));
    EXPECT_TRUE(WaitFor("QB_Public|status|服务器连接中断，正在重新连接|"));
    server->Start();
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|已重新连接到服务器 " + named + "。"));
    EXPECT_TRUE(WaitFor("QB_Public|status|已重新连接服务器|"));
    EXPECT_TRUE(ReadFromTheServer(2));

    // Stopped by its operator: its "Quit" is shown and obeyed; the next command connects again.
    server->Stop();
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|服务器 " + named + "已断开本机的连接"));
    EXPECT_TRUE(WaitFor("QB_Public|status|服务器已断开本机|"));
    server->Start();
    EXPECT_TRUE(ReadFromTheServer(3));
    EXPECT_TRUE(WaitFor("mwdesk|dialog|提示|已重新连接到服务器 " + named + "。", 2));
    EXPECT_TRUE(WaitFor("QB_Public|status|已重新连接服务器|", 2));

    // Each new connection was admitted and logged in to the account set again.
    const auto lines = Lines();
    EXPECT_EQ(countFitting(lines, "QB_Public|accept|127.0.0.1:" + std::to_string(server->Port()) + "|Accepted=T"), 3u);
    EXPECT_EQ(countFitting(lines, "QB_Public|login|1|MW103N_Sample"), 3u);
    EXPECT_EQ(countFitting(lines, "QB_Public|push|Quit|"), 1u);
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

}  // namespace
