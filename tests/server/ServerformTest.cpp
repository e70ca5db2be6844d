// The main form: start-up, the service state and its stop, the message map and the commands.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QIcon>
#include <QWidget>
#include <QWindow>
#include <thread>

#include "ServerFixture.h"
#include "ServerTestSupport.h"
#include "platform/core/DateUtils.h"
#include "platform/ui/Graphics.h"
#include "platform/win/Messages.h"
#include "platform/xml/XMLDoc.h"
#include "settings/SharedSettings.h"

using namespace servertest;

namespace {

const QString StopCaption = QStringLiteral("警告");
const QString ServerRunning = QStringLiteral("服务器已启动,请暂停服务器！");

// A request on database "shop" with one item of the given attributes (none: no item).
std::string ShopRequest(std::initializer_list<std::pair<const char*, std::string>> item, int32_t token = 0)
{
    return DataRequest("shop", item, token);
}

// A socket listening on a port of loopback's any-address, as another program would hold it.
class PortBlocker {
public:
    explicit PortBlocker(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortBlocker() { ::close(fd_); }
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;
    bool Listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

}  // namespace

class Serverform : public ServerTest {};

TEST_F(Serverform, StartUpStartsTheServiceBehindAHiddenWindow)
{
    StartServer();
    ASSERT_TRUE(server_->CatalogueOpened);
    EXPECT_TRUE(server_->Running());
    EXPECT_FALSE(server_->Visible());
    EXPECT_FALSE(vcl::Application->Terminated());
    EXPECT_EQ(server_->Caption(), QStringLiteral("MerrowNovaTarn Surge服务器"));
    EXPECT_EQ(server_->TrayIcon1->Hint(), server_->Caption());
    EXPECT_TRUE(server_->TrayIcon1->Active());
    EXPECT_EQ(server_->TrayIcon1->PopupMenu(), server_->PopupMenu1);
    EXPECT_EQ(server_->DatabasePrefix, "MW103N_");
    EXPECT_EQ(server_->ClientWidth(), 521);
    EXPECT_EQ(server_->ClientHeight(), 415);

    EXPECT_EQ(Label(server_->lblState), "启动中...");
    EXPECT_EQ(Label(server_->btnState), "停止(&S)");
    EXPECT_EQ(Label(server_->lblPort), std::to_string(port_));
    EXPECT_FALSE(server_->menuStart->Enabled());
    EXPECT_FALSE(server_->N8->Enabled());
    EXPECT_TRUE(server_->menuStop->Enabled());
    EXPECT_TRUE(server_->N9->Enabled());
    EXPECT_FALSE(server_->N4->Visible());
    for (vcl::TLabel* counter : {server_->lblActiveCount, server_->lblLocalCount, server_->lblRemoteCount})
        EXPECT_EQ(Label(counter), "0");
    EXPECT_TRUE(server_->imgEditionH->Visible());
    EXPECT_EQ(server_->imgEditionH->Align(), vcl::alClient);
    for (vcl::TImage* other : {server_->imgEditionA, server_->imgEditionB, server_->imgDefault})
        EXPECT_FALSE(other->Visible());

    EXPECT_EQ(MainDirectory, env_->Home().string() + "/");
    EXPECT_EQ(DataDirectory, MainDirectory + "Data/");
    EXPECT_EQ(TemplateDirectory, MainDirectory + "Template/");
    EXPECT_TRUE(std::filesystem::is_directory(MainDirectory + "Temp"));
    EXPECT_TRUE(std::filesystem::is_directory(MainDirectory + "BackUp"));
    EXPECT_TRUE(HasShape(KeyGuid, GuidShape)) << KeyGuid;
    EXPECT_EQ(SqlLoginName, "sa");
    EXPECT_EQ(server_->ConnectionPool->User, "sa");
    EXPECT_EQ(server_->ConnectionPool->Database, "master");
    EXPECT_FALSE(server_->ConnectionPool->Server.empty());
    EXPECT_EQ(win::FindWindow(ServerWindowClass), server_->Handle());
    EXPECT_TRUE(dialogs_.empty());

    // A second instance's message shows the window.
    ASSERT_TRUE(win::PostMessage(server_->Handle(), MSG_ACTIVATE_INSTANCE, 0, 0));
    ASSERT_TRUE(Settle([&] { return server_->Visible(); }));
    // Its close button only hides it; the tray icon's restore and "显示窗口" show it again.
    server_->Close();
    QApplication::processEvents();
    EXPECT_FALSE(server_->Visible());
    EXPECT_FALSE(vcl::Application->Terminated());
    server_->TrayIcon1->Restore();
    EXPECT_TRUE(server_->Visible());
    server_->Close();
    server_->N7->Click();
    EXPECT_TRUE(server_->Visible());
}

TEST_F(Serverform, StartUpClosesWhatEarlierRunsLeftOpen)
{
    StartServer();
    StopServer();
    {
        // What a run that ended without closing its sessions leaves behind.
        std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
        catalogue->Execute("insert into LockTable (GUID) values ('{x}')");
        catalogue->Execute("insert into Login (GUID, IsActive, LoginTime) values ('{active}', 'T', '2024-01-02 03:04:05')");
        catalogue->Execute("insert into Login (GUID, IsActive) values ('{crashed}', null)");
        catalogue->Execute("insert into Login (GUID, IsActive, LogoutTime) values ('{done}', 'F', '2024-01-02 03:04:05')");
    }
    StartServer();
    const std::vector<std::string> rows = LoginRows();
    ASSERT_EQ(rows.size(), 3u);
    for (const std::string& row : rows) {
        EXPECT_NE(row.find("|F|"), std::string::npos) << row;
        EXPECT_TRUE(row.size() > TimeShape.size() && HasShape(row.substr(row.size() - TimeShape.size()), TimeShape))
            << row;
    }
    EXPECT_NE(rows[2].find("|2024-01-02 03:04:05"), std::string::npos) << "a closed row keeps its time";
    std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
    EXPECT_EQ(FirstColumn(*catalogue, "select count(*) from LockTable"), "0;");
}

TEST_F(Serverform, ACatalogueThatCannotOpenEndsTheStartUp)
{
    StoreScrambledValue("SQLLogin", "nobody");  // a login the SQL Server does not know

    StartServer();
    EXPECT_FALSE(server_->CatalogueOpened);
    EXPECT_TRUE(vcl::Application->Terminated());
    EXPECT_FALSE(server_->Running());
    EXPECT_FALSE(server_->Visible());
    EXPECT_FALSE(server_->TrayIcon1->Active());
    // The refused login, the login dialog (cancelled), then the end of the start-up.
    ASSERT_EQ(dialogs_.size(), 3u);
    EXPECT_EQ(dialogs_[0].Text, QStringLiteral("数据库用户名或密码错误,请更正！"));
    EXPECT_EQ(dialogs_[1].Caption, QStringLiteral("数据库用户与密码"));
    EXPECT_EQ(dialogs_[2].Text, QStringLiteral("SQLSERVER未安装或未设置好登陆账号和密码!"));
    EXPECT_EQ(dialogs_[2].Caption, QStringLiteral("错误"));
    EXPECT_EQ(dialogs_[2].Flags & 0xF0, win::MB_ICONSTOP);
    EXPECT_ANY_THROW(TSessionClient{port_}) << "nothing listens";
    EXPECT_EQ(server_->ConnectionPool->User, "") << "the pool is not touched";
}

TEST_F(Serverform, StopWithSessionsAsksAndOnYesEndsEverySession)
{
    {
        std::unique_ptr<vcl::TADOConnection> master = OpenDatabase("master");
        master->Execute("create database shop");
        std::unique_ptr<vcl::TADOConnection> shop = OpenDatabase("shop");
        shop->Execute("create table Item (ID int primary key)");
    }
    StartServer();
    std::vector<std::unique_ptr<TSessionClient>> clients;
    for (const char* guid : {"{a}", "{b}", "{c}"}) {
        clients.push_back(std::make_unique<TSessionClient>(port_));
        TAcceptRequest r;
        r.ClientGUID = guid;
        clients.back()->Accept(r);
        clients.back()->Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=u\r\n");
    }
    TSessionClient stranger(port_);  // never accepted: not counted, closed all the same

    // b holds an open transaction that wrote a row; c's statement waits for b's lock.
    const int32_t token = TokenOf(clients[1]->Call("BeginTrans", ShopRequest({})));
    ASSERT_NE(token, 0);
    ASSERT_EQ(clients[1]->Call("ExecSQL", ShopRequest({{"enablebcd", "false"}, {"sql", "insert into Item values (1)"}}, token))
                  .find("<fault"),
              std::string::npos);
    std::string inFlight;
    std::thread query([&] {
        inFlight = clients[2]->Call("DataQuery", ShopRequest({{"sql", "insert into Item values (2); select count(*) from Item"},
                                                                          {"enablebcd", "false"},
                                                                          {"writeunknown", "false"}}));
    });
    ASSERT_TRUE(loopback::WaitUntil([&] { return server_->ConnectionPool->GetActiveConnections() == 2; }));

    answers_[StopCaption] = win::IDNO;
    server_->RequestServiceState(false);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].Caption, StopCaption);
    EXPECT_EQ(dialogs_[0].Text, QStringLiteral("当前服务器共有3活动连接。\n是否断开所有连接？"));
    EXPECT_EQ(dialogs_[0].Flags & 0xF, win::MB_YESNO);
    EXPECT_TRUE(server_->Running());
    EXPECT_EQ(Label(server_->lblState), "启动中...");
    EXPECT_TRUE(clients[0]->Pushes().empty());

    answers_[StopCaption] = win::IDYES;
    server_->RequestServiceState(false);
    EXPECT_FALSE(server_->Running());
    EXPECT_EQ(Label(server_->lblState), "已停止...");
    EXPECT_EQ(Label(server_->btnState), "启动(&R)");
    EXPECT_TRUE(server_->menuStart->Enabled());
    EXPECT_FALSE(server_->menuStop->Enabled());
    query.join();
    for (auto& client : clients) {
        ASSERT_TRUE(loopback::WaitUntil([&] { return client->Pushes().size() == 2; }));
        const auto pushes = client->Pushes();
        EXPECT_EQ(pushes[0], std::make_pair(std::string("Quit"), std::string()));
        EXPECT_EQ(pushes[1].first, TSessionClient::Closed) << "\"Quit\" comes before the end";
    }
    ASSERT_TRUE(loopback::WaitUntil([&] { return stranger.Pushes().size() == 1; }));
    EXPECT_EQ(stranger.Pushes()[0].first, TSessionClient::Closed);

    EXPECT_EQ(Label(server_->lblActiveCount), "0");
    EXPECT_EQ(Label(server_->lblLocalCount), "0");
    for (const std::string& row : LoginRows()) EXPECT_NE(row.find("|u|F|"), std::string::npos) << row;
    // c's statement ran once b's transaction was rolled back, on its pooled connection, which
    // the emptied pool had left to it.
    EXPECT_NE(inFlight.find("fault"), std::string::npos) << "its connection has ended";
    std::unique_ptr<vcl::TADOConnection> shop = OpenDatabase("shop");
    auto itemIds = [&] { return FirstColumn(*shop, "select ID from Item order by ID"); };
    EXPECT_TRUE(loopback::WaitUntil([&] { return itemIds() == "2;"; })) << itemIds();
    EXPECT_EQ(server_->ConnectionPool->GetActiveConnections(), 0);

    // Stopped, nothing is asked again; a start serves again.
    server_->RequestServiceState(true);
    EXPECT_TRUE(server_->Running());
    TSessionClient again(port_);
    EXPECT_TRUE(again.Accept(TAcceptRequest()).starts_with("Accepted=T"));
}

TEST_F(Serverform, AStopWithoutAcceptedSessionsAsksNothing)
{
    StartServer();
    TSessionClient stranger(port_);
    stranger.Call("serverwebinfo");
    server_->btnState->Click();  // "停止(&S)": stops
    EXPECT_FALSE(server_->Running());
    EXPECT_TRUE(dialogs_.empty());
    // The client's receive thread records the end after its socket has closed: the record is
    // waited for, not the socket.
    ASSERT_TRUE(loopback::WaitUntil([&] {
        const auto pushes = stranger.Pushes();
        return !pushes.empty() && pushes.back().first == TSessionClient::Closed;
    }));
    EXPECT_FALSE(stranger.Active());
    EXPECT_EQ(stranger.Pushes().size(), 1u) << "no message before the end";

    // Only the exact caption starts the service.
    server_->btnState->SetCaption(QStringLiteral("启动"));
    server_->btnState->Click();
    EXPECT_FALSE(server_->Running());
    server_->btnState->Click();  // the caption was applied again: "启动(&R)"
    EXPECT_TRUE(server_->Running());
    // A start while running changes nothing but applies the labels again.
    server_->lblState->SetCaption(QStringLiteral("?"));
    server_->menuStartClick(nullptr);  // the item itself is disabled while running
    EXPECT_TRUE(server_->Running());
    EXPECT_EQ(Label(server_->lblState), "启动中...");
}

TEST_F(Serverform, APortInUseShowsOneErrorAndTheStoppedState)
{
    PortBlocker blocker(port_);
    ASSERT_TRUE(blocker.Listening());
    // The transport's text for the port in use, which the server's display follows with the port.
    std::string systemText;
    try {
        TServerChannel channel;
        channel.SetPort(port_);
        channel.SetActive(true);
    } catch (const vcl::Exception& e) {
        systemText = e.Message();
    }
    systemText.erase(systemText.find_last_not_of("\r\n") + 1);  // its line end
    ASSERT_FALSE(systemText.empty());
    StartServer();
    EXPECT_TRUE(server_->CatalogueOpened);
    EXPECT_FALSE(server_->Running());
    ASSERT_EQ(dialogs_.size(), 1u) << "the error is shown once";
    EXPECT_EQ(dialogs_[0].Text.toStdString(), systemText + "\n服务器端口: " + std::to_string(port_));
    EXPECT_EQ(Label(server_->lblState), "已停止...");
    EXPECT_EQ(Label(server_->btnState), "启动(&R)");
    EXPECT_TRUE(server_->menuStart->Enabled());
    EXPECT_TRUE(server_->TrayIcon1->Active()) << "the rest of the start-up ran";

    const int newPort = loopback::FreePort();
    server_->WriteServerPort(newPort);
    server_->menuStartClick(nullptr);
    EXPECT_TRUE(server_->Running());
    EXPECT_EQ(Label(server_->lblPort), std::to_string(newPort));
    TSessionClient client(newPort);
    EXPECT_TRUE(client.Accept(TAcceptRequest()).starts_with("Accepted=T"));
}

TEST_F(Serverform, ExitAndTheEndOfTheSessionNeedTheStop)
{
    StartServer();
    TSessionClient client(port_);
    client.Accept(TAcceptRequest());

    answers_[StopCaption] = win::IDNO;
    server_->N6Click(nullptr);
    EXPECT_TRUE(server_->Running());
    EXPECT_FALSE(vcl::Application->Terminated());
    EXPECT_EQ(win::SendMessage(server_->Handle(), win::WM_QUERYENDSESSION, 0, 0), 0);
    EXPECT_FALSE(vcl::Application->Terminated());
    EXPECT_EQ(DialogsWith(QStringLiteral("当前服务器共有1活动连接")), 2);

    answers_[StopCaption] = win::IDYES;
    EXPECT_EQ(win::SendMessage(server_->Handle(), win::WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_FALSE(server_->Running());
    EXPECT_TRUE(vcl::Application->Terminated());
    EXPECT_EQ(client.WaitForPush("Quit"), "");
}

TEST_F(Serverform, AccountMaintenanceIsRefusedWhileRunningAndElseGetsTheSettings)
{
    StartServer();
    server_->btnAccMaintain->Click();
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].Text, ServerRunning);
    EXPECT_EQ(dialogs_[0].Caption, QStringLiteral("MerrowNovaTarn Surge"));
    EXPECT_FALSE(std::filesystem::exists(env_->Journal()));

    server_->RequestServiceState(false);
    IBServerDirectory = "/opt/interbase/";
    server_->menuAccountUpdate->Click();
    const std::string home = MainDirectory;
    // The settings, then what the package did with them.
    const std::string journal = ReadFile(env_->Journal());
    EXPECT_EQ(journal.substr(0, journal.find("QB_Upgrade.Check")), "QB_Upgrade.Upgrade 0\n"
                                         "  asMainDBDir=" + home + "\n"
                                         "  asCurrDirectory=\n"
                                         "  asDataDirectory=" + home + "Data/\n"
                                         "  asTemplateDirectory=" + home + "Template/\n"
                                         "  asTempDirectory=" + home + "Temp/\n"
                                         "  asBackupDirectory=" + home + "BackUp/\n"
                                         "  asSQLLogin=sa\n"
                                         "  asSQLPassword=***\n"
                                         "  asAppVersion=1-103\n"
                                         "  asProductionName=MerrowNovaTarn Surge\n"
                                         "  asVersionNumber=8.6\n"
                                         "  asAccSetName=\n"
                                         "  asCorpName=\n"
                                         "  IsNetWork=True\n"
                                         "  asProductID=103\n"
                                         "  IBServerDirectory=/opt/interbase/\n");
    // The network settings are refused while running too.
    server_->RequestServiceState(true);
    dialogs_.clear();
    server_->btnSetPort->Click();
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].Text, ServerRunning);
}

// The window's icon, in its title bar and wherever the window system shows it, is the
// service's: RUN while it runs, STOP while it is stopped, as the tray's and the application's.
TEST_F(Serverform, TheWindowsIconFollowsTheServiceState)
{
    const auto picture = [](const QIcon& icon) { return icon.pixmap(32, 32).toImage(); };
    QImage run, stop;
    for (auto [name, image] : {std::pair{"RUN", &run}, std::pair{"STOP", &stop}}) {
        vcl::TIcon icon;
        icon.LoadFromResourceName(nullptr, name);
        *image = picture(icon.ToQIcon());
    }
    ASSERT_NE(run, stop);
    StartServer();
    server_->N7->Click();
    ASSERT_TRUE(server_->Running());
    QWidget* window = server_->Widget();
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(picture(window->windowIcon()), run);
    EXPECT_EQ(picture(window->windowHandle()->icon()), run);
    server_->RequestServiceState(false);
    ASSERT_FALSE(server_->Running());
    EXPECT_EQ(picture(window->windowIcon()), stop);
    EXPECT_EQ(picture(window->windowHandle()->icon()), stop);
    server_->RequestServiceState(true);
    EXPECT_EQ(picture(window->windowHandle()->icon()), run);
}

// 帐套维护 with the service stopped hands the maintenance to the maintenance package, which,
// with no account set named, checks every account set of the product and shows what it found.
TEST_F(Serverform, AccountMaintenanceWithTheServiceStoppedChecksEveryAccountSetAndSaysSo)
{
    StartServer();
    server_->RequestServiceState(false);
    dialogs_.clear();
    server_->menuAccountUpdate->Click();
    const std::string journal = ReadFile(env_->Journal());
    EXPECT_NE(journal.find("QB_Upgrade.Check MW103N_MWAccset ok\n"), std::string::npos) << journal;
    EXPECT_NE(journal.find("QB_Upgrade.Check MW103N_Sample ok\n"), std::string::npos) << journal;
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].Caption, QStringLiteral("帐套维护"));
    EXPECT_TRUE(dialogs_[0].Text.startsWith(QStringLiteral("帐套维护检查了 "))) << dialogs_[0].Text.toStdString();
    EXPECT_TRUE(dialogs_[0].Text.contains(QStringLiteral("MW103N_Sample：完好"))) << dialogs_[0].Text.toStdString();
}

TEST_F(Serverform, AMissingHelpFileIsNotReported)
{
    // The desktop's opener of documents, recording what it is given.
    const std::filesystem::path bin = env_->Root() / "bin";
    const std::filesystem::path opened = env_->Root() / "opened.txt";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string() << ".tmp' && mv '"
                                    << opened.string() << ".tmp' '" << opened.string() << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    EnvVar path("PATH", bin.string() + ":" + std::getenv("PATH"));
    StartServer();
    server_->N16->Click();
    EXPECT_TRUE(dialogs_.empty());

    // The help file is the program folder's MWNovaServer.chm.
    const std::string help = MainDirectory + "MWNovaServer.chm";
    std::ofstream(help) << "help";
    server_->N16->Click();
    EXPECT_TRUE(loopback::WaitUntil([&] { return std::filesystem::exists(opened); }));
    EXPECT_EQ(ReadFile(opened), help + "\n");
    EXPECT_TRUE(dialogs_.empty());
}

TEST_F(Serverform, ACounterRefreshPostedByAnotherThreadIsDroppedWithTheForm)
{
    StartServer();
    std::thread([&] { server_->RefreshCounters(); }).join();
    StopServer();  // the posted refresh was still waiting: it went with the window
}
