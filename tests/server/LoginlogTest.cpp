// The login-log window over the real catalogue, and clearing the log from the window and from
// the main menu, refused while the service runs.
#include <atomic>
#include <thread>

#include "platform/win/Registry.h"
#include "server/Loginlog.h"
#include "tests/server/ServerFixture.h"

using namespace servertest;

namespace {

const QString ClearQuestion = QStringLiteral("是否确定删除所有登录日记！");
const QString Refusal = QStringLiteral("服务器已启动,请暂停服务器再清空！");

class LoginLog : public ServerTest {
protected:
    // Two logins: the first into the demonstration account set 1, the newer one into an
    // account set the catalogue does not know.
    void AddLogins()
    {
        std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
        catalogue->Execute("insert into Login (GUID, MachineUser, AccountUser, MachineName, AccountID, LoginTime, "
                           "LogoutTime, IsActive, MachineIP, ConnectPort) values ('{a}', 'anna', 'boss', 'POS-A', 1, "
                           "'2024-05-01 08:00:00', '2024-05-01 09:00:00', 'F', '10.0.0.5', 40001)");
        catalogue->Execute("insert into Login (GUID, MachineUser, AccountUser, MachineName, AccountID, LoginTime, "
                           "IsActive, MachineIP, ConnectPort) values ('{b}', 'bo', 'clerk', 'POS-B', 77, "
                           "'2024-05-02 10:00:00', 'T', '10.0.0.6', 40002)");
    }
    int LoginCount()
    {
        return std::stoi(FirstColumn(*OpenDatabase(CatalogueName), "select count(*) from Login"));
    }
    // Opens the window with the main window's button and runs check while it is shown.
    void WithWindow(const std::function<void(TLogForm&)>& check)
    {
        bool shown = false;
        formAnswer_ = [&](const vcl::TDialogRequest&) {
            vcl::TDialogAnswer answer;
            answer.Action = [&](const vcl::TDialogRequest& r) {
                auto* window = dynamic_cast<TLogForm*>(r.Form);
                if (!window) return;
                shown = true;
                check(*window);
                window->btnClose->Click();
            };
            return answer;
        };
        server_->btnLog->Click();
        formAnswer_ = nullptr;
        EXPECT_TRUE(shown);
    }
    // "LOGID|CorpName|LOGINTIME" of every row shown, in order.
    static std::vector<std::string> Rows(TLogForm& w)
    {
        std::vector<std::string> rows;
        for (w.qryLog->First(); !w.qryLog->Eof(); w.qryLog->Next())
            rows.push_back(w.qryLog->FieldByName("LOGID")->AsString() + "|" + w.qryLog->FieldByName("CorpName")->AsString() +
                           "|" + w.qryLog->FieldByName("LOGINTIME")->AsString());
        return rows;
    }
    int Asked(const QString& text) const
    {
        int n = 0;
        for (const TSeenDialog& d : dialogs_) n += d.Text == text;
        return n;
    }
};

}  // namespace

TEST_F(LoginLog, ShowsTheLogNewestFirstWithTheCompanyOfEachAccountSet)
{
    StartServer();
    AddLogins();
    WithWindow([&](TLogForm& w) {
        EXPECT_EQ(w.Caption(), QStringLiteral("操作日志"));
        EXPECT_EQ(w.Width(), 633);
        EXPECT_EQ(w.Height(), 362);
        EXPECT_EQ(w.Font()->Name(), QStringLiteral("宋体"));
        EXPECT_EQ(w.Font()->Height(), -12);
        EXPECT_EQ(w.qryLog->Connection(), server_->AccSetDB);
        EXPECT_EQ(w.qryLog->LockType(), vcl::ltReadOnly);
        EXPECT_FALSE(w.qryLog->EnableBCD);
        EXPECT_EQ(w.Button1->Caption(), QStringLiteral("清除日志"));
        EXPECT_EQ(w.btnClose->Caption(), QStringLiteral("关闭"));
        EXPECT_EQ(w.btnClose->Anchors(), (vcl::TAnchors{vcl::akRight, vcl::akBottom}));
        EXPECT_EQ(w.Panel1->Height(), 41);

        EXPECT_EQ(Rows(w), (std::vector<std::string>{"2||2024-05-02 10:00:00", "1|演示帐套|2024-05-01 08:00:00"}));
        w.qryLog->Last();
        EXPECT_EQ(w.qryLog->FieldByName("LOGOUTTIME")->AsString(), "2024-05-01 09:00:00");
        EXPECT_EQ(w.qryLog->FieldByName("CONNECTPORT")->AsInteger(), 40001);
        EXPECT_EQ(w.qryLog->FieldByName("MACHINEIP")->AsString(), "10.0.0.5");

        controls::TZevDBGrid* grid = w.MwbDbGrid1;
        EXPECT_TRUE(grid->ReadOnly());
        EXPECT_EQ(grid->ReadTitleHeight(), 20);
        EXPECT_TRUE(grid->EditActions().Empty());
        const std::tuple<const char*, int, const char*> columns[] = {
            {"CorpName", 113, "帐套名称"},   {"LOGINTIME", 119, "登录时间"},  {"LOGOUTTIME", grid->Columns()->Items(2)->DefaultWidth(), "下网时间"},
            {"MACHINEUSER", 78, "网络用户名"}, {"MACHINENAME", 79, "计算机名称"}, {"MACHINEIP", 73, "计算机IP"}};
        ASSERT_EQ(grid->Columns()->Count(), 6);
        for (int i = 0; i < 6; ++i) {
            const auto& [field, width, title] = columns[i];
            controls::TZevColumn* column = grid->Columns()->Items(i);
            EXPECT_EQ(column->FieldName(), QString::fromUtf8(field));
            EXPECT_EQ(column->Width(), width) << field;
            EXPECT_EQ(column->Title()->Caption(), QString::fromUtf8(title));
            EXPECT_EQ(column->Title()->Alignment(), vcl::taCenter);
        }

        // The grid's layout goes under the form's class and the grid's name.
        EXPECT_EQ(controls::GetDefaultSection(grid), QStringLiteral("TLogFormMwbDbGrid1"));
        vcl::TRegIniFile reg("Software\\Merrowline\\Layouts");
        grid->SaveGridLayout(&reg);
        EXPECT_EQ(reg.ReadString("TLogFormMwbDbGrid1", "MwbDbGrid1.CorpName", ""), "0,113,0,1,0");
        grid->Columns()->Items(0)->SetWidth(30);
        grid->RestoreGridLayout(&reg, {controls::grpColWidthsEh});
        EXPECT_EQ(grid->Columns()->Items(0)->Width(), 113);
    });
}

TEST_F(LoginLog, AnEmptyLogShowsAnEmptyGrid)
{
    StartServer();
    WithWindow([&](TLogForm& w) {
        EXPECT_TRUE(w.qryLog->Active());
        EXPECT_TRUE(Rows(w).empty());
    });
}

TEST_F(LoginLog, ClearingIsRefusedWhileRunningAndAskedOtherwise)
{
    StartServer();
    AddLogins();
    ASSERT_TRUE(server_->Running());
    const QString caption = QString::fromStdString(ProductTitle) + QStringLiteral("服务器");

    // Running: the menu's command and the window's button refuse and delete nothing.
    server_->N21->Click();
    EXPECT_EQ(Asked(Refusal), 1);
    WithWindow([&](TLogForm& w) {
        w.Button1->Click();
        EXPECT_EQ(Asked(Refusal), 2);
        EXPECT_EQ(Rows(w).size(), 2u);
    });
    EXPECT_EQ(Asked(ClearQuestion), 0);
    EXPECT_EQ(LoginCount(), 2);

    server_->RequestServiceState(false);
    ASSERT_FALSE(server_->Running());
    WithWindow([&](TLogForm& w) {
        // Cancel: the rows stay and the query is opened again, showing rows added meanwhile.
        answers_[caption] = win::IDCANCEL;
        std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
        catalogue->Execute("insert into Login (GUID, AccountID, LoginTime) values ('{c}', 1, '2024-05-03 07:00:00')");
        w.Button1->Click();
        ASSERT_EQ(Asked(ClearQuestion), 1);
        EXPECT_EQ(dialogs_.back().Caption, caption);
        EXPECT_EQ(dialogs_.back().Flags, unsigned(win::MB_OKCANCEL | win::MB_DEFBUTTON2));
        EXPECT_EQ(Rows(w).size(), 3u);
        EXPECT_EQ(LoginCount(), 3);

        answers_[caption] = win::IDOK;
        w.Button1->Click();
        EXPECT_EQ(LoginCount(), 0);
        EXPECT_TRUE(w.qryLog->Active());
        EXPECT_TRUE(Rows(w).empty());
    });
    // The menu's command asks the same question.
    AddLogins();
    server_->N21->Click();
    EXPECT_EQ(Asked(ClearQuestion), 3);
    EXPECT_EQ(LoginCount(), 0);
}

// The window's query shares the catalogue connection with the session methods, which run on
// other threads: the window opened and closed over and over while two clients connect, log in,
// log out and go, until each has gone and come back at least once. The server stays up, and
// every login has its row, closed in the end.
TEST_F(LoginLog, TheWindowComesAndGoesWhileClientsLogInAndOut)
{
    StartServer();
    // Another connection to the instance, as the pool's are in a running server: the login is
    // checked once, not at each reopening of the catalogue connection.
    std::unique_ptr<vcl::TADOConnection> other = OpenDatabase(CatalogueName);
    constexpr int LoginsPerConnection = 5;
    std::atomic<bool> stop{false};
    std::atomic<int> logins[2] = {0, 0};
    auto client = [&](const std::string& guid, std::atomic<int>& done) {
        while (!stop) {
            TSessionClient c(port_);
            TAcceptRequest request;
            request.ClientGUID = guid;
            c.Accept(request);
            for (int i = 0; i < LoginsPerConnection && !stop; ++i) {
                c.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=u\r\n");
                ++done;
                c.Call("logout");
            }
        }
    };
    std::thread first(client, "{first}", std::ref(logins[0]));
    std::thread second(client, "{second}", std::ref(logins[1]));
    // The clients' threads may start late on a busy machine: the window goes on coming and
    // going until both have logged in on a second connection (counts that only grow).
    const auto cameBack = [&] { return logins[0] > LoginsPerConnection && logins[1] > LoginsPerConnection; };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);  // only ends a hang
    int rounds = 0;
    for (; rounds < 300 || (!cameBack() && std::chrono::steady_clock::now() < limit); ++rounds) {
        vcl::Free(new TLogForm(vcl::Application, *server_));
        QApplication::processEvents();
    }
    const bool overlapped = cameBack();
    stop = true;
    first.join();
    second.join();
    EXPECT_TRUE(overlapped) << logins[0] << " and " << logins[1] << " logins in " << rounds << " rounds of the window";
    const int total = logins[0] + logins[1];
    EXPECT_TRUE(loopback::WaitUntil([&] {
        return LoginCount() == total &&
               FirstColumn(*OpenDatabase(CatalogueName), "select count(*) from Login where IsActive = 'T'") == "0;";
    })) << LoginCount() << " rows for " << total << " logins";
}
