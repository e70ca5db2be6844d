// The shell against a server: its public package admitted by "accept" before any data method,
// logged in when the account set opens and out when it closes, and a business package reading
// rows through CreateAutoQuery. Against the data host with the session methods answered in
// this process, and against mwserver when the program folder holds it.
#include <QFileInfo>
#include <mutex>

#include "DeskFixture.h"
#include "dataservice/host/DataHost.h"
#include "shellcommands/ShellMessages.h"
#include "platform/db/ADODB.h"
#include "platform/win/Registry.h"
#include "tests/transport/Loopback.h"

namespace {

using desktest::TDeskHome;
using desktest::TDeskProcess;

constexpr const char* kQuery = "select ID, Name from Goods order by ID";

// A SQL Server instance of the test's own with the account set's database.
class TInstance {
public:
    TInstance() : old_(qgetenv("MW_SQL_ROOT"))
    {
        qputenv("MW_SQL_ROOT", dir_.path().toUtf8());
        vcl::TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database MW103N_E2E");
        admin.Execute("use MW103N_E2E");
        admin.Execute("create table Goods (ID int primary key, Name varchar(20))");
        admin.Execute("insert into Goods values (1, '墨水')");
        admin.Execute("insert into Goods values (2, '钢笔')");
        admin.Execute("insert into Goods values (3, '纸')");
    }
    ~TInstance() { qputenv("MW_SQL_ROOT", old_); }
    QString Path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

// The settings of a shell that works with the server of its registry.
void prepareShell(const TDeskHome& home, int port)
{
    home.Settings("[Server]\nUse=1\n[AccSet]\nName=演示帐套\nDatabase=MW103N_E2E\n[Queries]\nSHOWDATAFORM|GoodsListForm=" +
                  std::string(kQuery) + "\n");
    home.Answers("退出询问|是否确认退出|OK\n");
    home.WriteServer(win::HKEY_CURRENT_USER, port, "127.0.0.1");
}

// Runs the shell: start (the account set opens and logs in), the goods list read from the
// server, the account set closed again (logged out), the end.
void runShell(const TDeskHome& home)
{
    TDeskProcess desk(home);
    desk.Start();
    ASSERT_TRUE(desk.WaitForMainWindow()) << desk.Errors();
    const win::HWND window = win::FindWindow("Merrowline MWNova");
    ASSERT_NE(window, 0);
    win::ULONG_PTR result = 0;
    win::SendMessageTimeout(window, desk::MSG_RUN_MENU_TAG, 313, 0, 0, 60000, &result);
    EXPECT_TRUE(desk.WaitForLine(std::string("QB_Data|query|") + kQuery + "|rows=3 first=1|墨水"));
    win::SendMessageTimeout(window, desk::MSG_RUN_MENU_TAG, 102, 0, 0, 60000, &result);  // closes, then opens again
    win::PostMessage(window, win::WM_CLOSE, 0, 0);
    EXPECT_EQ(desk.WaitForExit(), 0);
    std::vector<std::string> session;
    for (const desktest::TJournalLine& l : home.Journal())
        if (l.Pid == desk.Pid() && l.Source == "QB_Public" && (l.Call == "accept" || l.Call == "login" || l.Call == "logout"))
            session.push_back(l.Call + "|" + l.Bag);
    ASSERT_GE(session.size(), 4u) << ::testing::PrintToString(session);
    EXPECT_EQ(session[0], "accept|Accepted=T");
    EXPECT_EQ(session[1], "logout|");  // every opening first closes the account set, open or not
    EXPECT_EQ(session[2], "login|MW103N_E2E");
    EXPECT_EQ(session[3], "logout|") << ::testing::PrintToString(session);
    EXPECT_EQ(session.back(), "login|MW103N_E2E");
}

TEST(EndToEnd, AgainstTheDataHostWithItsSessionMethods)
{
    TInstance instance;
    TDataHost host;
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> sessions;
    host.Adapter().OnRequest = TRequestEvent([&](const std::string& method, const std::string& request, std::string& reply) {
        std::lock_guard guard(lock);
        sessions.emplace_back(method, request);
        if (method == "accept")
            reply = "Accepted=T\r\nServerTime=2024-03-05 10:00:00\r\nDataPath=/srv/mwnova/\r\nSQLLogin=sa\r\nSQLPassword=\r\n"
                    "ServerProductID=103\r\nErrorMsg=";
    });
    const int port = loopback::FreePort();
    host.Start(port);
    TDeskHome home;
    prepareShell(home, port);
    runShell(home);
    host.Stop();

    std::lock_guard guard(lock);
    ASSERT_GE(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].first, "accept");
    const std::string& accept = sessions[0].second;
    for (const char* line : {"IsWEBClient=False\r\n", "IsPosClient=False\r\n", "IsOneUser=T\r\n", "ProductID=103\r\n", "WebPwd=\r\n"})
        EXPECT_NE(accept.find(line), std::string::npos) << line << " in " << accept;
    EXPECT_NE(accept.find("ClientGUID={"), std::string::npos);
    EXPECT_EQ(sessions[1].first, "logout");
    EXPECT_EQ(sessions[2].first, "login");
    EXPECT_EQ(sessions[2].second, "AccountID=1\r\nAccountName=演示帐套\r\nAccountUser=系统管理员\r\n");
}

TEST(EndToEnd, AgainstMwserver)
{
    const QString server = QStringLiteral(MW_BIN_DIR "/mwserver");
    if (!QFileInfo::exists(server)) GTEST_SKIP() << "no mwserver in the program folder";
    TInstance instance;
    TDeskHome home;
    const int port = loopback::FreePort();
    prepareShell(home, port);
    // The server's program folder: its templates; its port under the machine's key.
    QTemporaryDir serverHome;
    QFile::link(QStringLiteral(MW_BIN_DIR "/Template"), serverHome.filePath(QStringLiteral("Template")));
    QProcessEnvironment env = home.Environment();
    env.insert(QStringLiteral("MW_HOME"), serverHome.path() + u'/');
    env.insert(QStringLiteral("MW_SQL_ROOT"), instance.Path());
    env.insert(QStringLiteral("MW_JOURNAL"), serverHome.filePath(QStringLiteral("journal.txt")));
    home.WriteServer(win::HKEY_LOCAL_MACHINE, port);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(server, {});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(loopback::WaitUntil([&] { return loopback::Listening(port); }, 60000));
    runShell(home);
    process.terminate();  // SIGTERM, and nothing once the process has ended
    EXPECT_TRUE(process.waitForFinished(30000));

    // The server kept the session's two logins, both ended (by the logout, by the end of the
    // connection).
    vcl::TADOConnection catalogue;
    catalogue.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=MW103N_MWACCSET;Data Source=(local)");
    catalogue.Open();
    vcl::TADOQuery rows;
    rows.SetConnection(&catalogue);
    rows.SQL().SetText("select AccountID, AccountUser, IsActive from Login order by LogID");
    rows.Open();
    std::vector<std::string> logins;
    for (rows.First(); !rows.Eof(); rows.Next())
        logins.push_back(rows.Fields()[0]->AsString() + "|" + rows.Fields()[1]->AsString() + "|" + rows.Fields()[2]->AsString());
    EXPECT_EQ(logins, (std::vector<std::string>{"1|系统管理员|F", "1|系统管理员|F"}));
}

}  // namespace
