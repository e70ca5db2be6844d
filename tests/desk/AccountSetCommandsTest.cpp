// The account-set commands with the real packages loaded in this process, against mwserver on
// an instance of the test's own: new, open, close; backup, a change, restore; maintenance;
// the start of an account set committed or rolled back; the refusals.
#include <QCursor>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "DeskServer.h"
#include "MainWindowFixture.h"
#include "dataclient/webdb.h"
#include "desk/AccountSetCommands.h"
#include "desk/Menuhandler.h"
#include "desk/ShellServices.h"
#include "desk/WebNavigator.h"
#include "platform/browser/WebBrowser.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/StdCtrls.h"

using namespace vcl;

namespace {

using desktest::JournalPath;
using desktest::TDeskHome;
using desktest::TDeskProcess;
using desktest::TDeskServer;

constexpr const char* kSample = TDeskServer::SampleDatabase;
const std::vector<int> kAllPackages = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
// The Sample account set, not started, on the server.
const std::string kSampleSettings =
    "[Server]\nUse=1\n[AccSet]\nName=Sample\nCorpName=演示帐套\nState=0\nDatabase=MW103N_Sample\nCurrAccYear=2024\nCurrAccMonth=1\n";
const QString SPosRunning = QStringLiteral("MerrowPOS前台正在运行，请先关闭前台。");

std::string readFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AccountSetCommands : public desktest::MainWindowTest {
protected:
    static void SetUpTestSuite() { server = new TDeskServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // The Sample account set's rows as the template has them, its state started (as the
    // template ships it) or not (as an account set is before its start).
    static void ResetSample(bool started)
    {
        server->Execute(kSample, {"delete from Balance", "delete from ProfitLoss", "delete from AccSetSteps",
                                  "insert into Balance (SubjectID, AccYear, AccMonth, Debit, Credit) values ('1001', 2024, 1, 1200, 0)",
                                  "insert into Balance (SubjectID, AccYear, AccMonth, Debit, Credit) values ('2001', 2024, 1, 0, 1200)",
                                  "insert into ProfitLoss (SubjectID, AccYear, AccMonth, Amount) values ('5101', 2024, 1, 300)",
                                  std::string("update AccSetInfo set ItemValue = '") + (started ? "T" : "F") + "' where ItemName = 'Started'",
                                  std::string("update AccSetInfo set ItemValue = '") + (started ? "1" : "0") +
                                      "' where ItemName = 'AccSetState'"});
    }
    static void SampleNotStarted() { ResetSample(false); }
    // Each test leaves Sample as the program folder ships it.
    void TearDown() override
    {
        desktest::MainWindowTest::TearDown();
        ResetSample(true);
    }

    // The settings and packages, the dialogs answered (questions by `yes`), no account set open.
    void Start(const std::string& settings, const std::vector<int>& packages = kAllPackages)
    {
        Reopen(settings, packages);
        TDialogScript::SetResponder([this](const TDialogRequest& r) {
            dialogs.push_back((r.Caption + u'|' + r.Text).toStdString());
            return TDialogAnswer{r.Caption == QStringLiteral("询问") ? (yes ? win::IDYES : win::IDNO) : win::IDOK, {}, nullptr, nullptr};
        });
    }
    // The same, with the Sample account set opened (not started: MainMenu1).
    void OpenSample(const std::string& extra = {}, const std::vector<int>& packages = kAllPackages)
    {
        Start(kSampleSettings + extra, packages);
        form->OpenAccountSet();
        ASSERT_EQ(form->Menu(), form->MainMenu1);
        ASSERT_TRUE(g_DefaultCon->Connected());
        ClearJournal();
    }

    // The last state a lock was set to by this run: "take" or "free".
    static std::string LastLock(const std::string& name)
    {
        std::string state;
        for (const std::string& l : Journal())
            if (l.rfind("QB_Public|SetLock|" + name + ",", 0) == 0) state = l.substr(l.find(',') + 1, 4);
        return state;
    }
    static bool Called(const std::string& prefix)
    {
        const auto lines = Journal();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(prefix) != std::string::npos; });
    }

    static TDeskServer* server;
    std::vector<std::string> dialogs;
    bool yes = true;
};

TDeskServer* AccountSetCommands::server = nullptr;

TEST_F(AccountSetCommands, StartingCommitsTheStepsTheDeletesAndTheProcedure)
{
    SampleNotStarted();
    OpenSample();
    AccountSetMenuCommand(106);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|是否确定现在启用帐套？"}));
    EXPECT_EQ(server->Rows(kSample, "select count(*) from Balance"), std::vector<std::string>{"0"});
    EXPECT_EQ(server->Rows(kSample, "select count(*) from ProfitLoss"), std::vector<std::string>{"0"});
    EXPECT_EQ(server->Value(kSample, "select ItemValue from AccSetInfo where ItemName = 'Started'"), "T");
    EXPECT_EQ(server->Value(kSample, "select ItemValue from AccSetInfo where ItemName = 'AccSetState'"), "1");
    EXPECT_EQ(server->Rows(kSample, "select Step, Note from AccSetSteps order by StepID"),
              (std::vector<std::string>{"CreateInitBala|null", "InitialInitBala|null", "StartAccount|{Month=word:1,Year=word:2024}",
                                        "InitAstBalaToBegin|{Month=word:1,Year=word:2024}"}));
    // The services wrote inside the transaction.
    EXPECT_TRUE(Called("QB_Finance|execute|insert into AccSetSteps (Step, Note) values ('CreateInitBala', 'null')|in transaction"));
    EXPECT_EQ(g_DefaultCon->Token(), 0u);
    EXPECT_EQ(_AccSetData.State, 1);
    EXPECT_EQ(form->Menu(), form->MainMenu) << (form->Menu() ? form->Menu()->Name() : "none");
    EXPECT_FALSE(form->MenuNavBar->Enabled());
    EXPECT_EQ(LastLock("ACCLOCK"), "free");
}

TEST_F(AccountSetCommands, AFailedStartIsRolledBackAndFreesTheLock)
{
    struct Case {
        const char* Name;
        std::string Settings;
        std::vector<int> Packages;
        std::string Dialog;
    };
    std::vector<int> withoutFixed = kAllPackages;
    withoutFixed.erase(std::find(withoutFixed.begin(), withoutFixed.end(), 9));
    const Case cases[] = {
        {"unbalanced", "[Answers]\nInitBalaCheck=b:0\n", kAllPackages, "错误|帐务系统初始数据不平衡，不能开帐,\n请再次调整帐务系统初始数据!"},
        {"a service raises", "[Raise]\nStartAccount=科目余额有误\n", kAllPackages, "提示|启用帐套失败: 科目余额有误"},
        {"a service unserved", "", withoutFixed, "提示|启用帐套失败: 服务 InitAstBalaToBegin 返回 -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SampleNotStarted();
        OpenSample(c.Settings, c.Packages);
        dialogs.clear();
        AccountSetMenuCommand(106);
        EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|是否确定现在启用帐套？", c.Dialog}));
        // Nothing of the start stayed on the server: the deletes come after the check, or went back.
        EXPECT_EQ(server->Rows(kSample, "select count(*) from Balance"), std::vector<std::string>{"2"});
        EXPECT_EQ(server->Rows(kSample, "select count(*) from ProfitLoss"), std::vector<std::string>{"1"});
        EXPECT_EQ(server->Rows(kSample, "select count(*) from AccSetSteps"), std::vector<std::string>{"0"});
        EXPECT_EQ(server->Value(kSample, "select ItemValue from AccSetInfo where ItemName = 'Started'"), "F");
        EXPECT_EQ(g_DefaultCon->Token(), 0u);
        EXPECT_EQ(_AccSetData.State, 0);
        EXPECT_EQ(form->Menu(), form->MainMenu1);
        EXPECT_EQ(LastLock("ACCLOCK"), "free");
    }
}

// Step 5 itself fails (the connection already holds a transaction): the lock is freed and the
// failure shown; nothing is rolled back (the transaction that was there stays).
TEST_F(AccountSetCommands, ABeginThatFailsFreesTheLockWithoutARollback)
{
    SampleNotStarted();
    OpenSample();
    g_DefaultCon->BeginTrans();
    const uint32_t token = g_DefaultCon->Token();
    dialogs.clear();
    AccountSetMenuCommand(106);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|是否确定现在启用帐套？", "提示|启用帐套失败: Cannot start more transactions on this session"}));
    EXPECT_EQ(g_DefaultCon->Token(), token);
    EXPECT_FALSE(Called("CreateInitBala"));
    EXPECT_EQ(LastLock("ACCLOCK"), "free");
    EXPECT_EQ(_AccSetData.State, 0);
    g_DefaultCon->RollbackTrans();
}

TEST_F(AccountSetCommands, StartAnsweredNoFreesTheLockAndRunsNothing)
{
    OpenSample();
    yes = false;
    AccountSetMenuCommand(106);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|是否确定现在启用帐套？"}));
    EXPECT_FALSE(Called("CreateInitBala"));
    EXPECT_TRUE(Called("QB_Public|SetLock|ACCLOCK,take,true|true"));
    EXPECT_EQ(LastLock("ACCLOCK"), "free");
    EXPECT_EQ(g_DefaultCon->Token(), 0u);
}

TEST_F(AccountSetCommands, NewOpenAndClose)
{
    Start(kSampleSettings + "[CreateDatabase]\nName=Branch2\nCorpName=美沃分店\n");
    form->SetMenu(form->MainMenu2);
    AccountSetMenu2Command(101);
    EXPECT_EQ(server->Rows("MW103N_MWACCSET", "select AccSetName, CorpName, DelFlag from AccSet where AccSetName = 'Branch2'"),
              std::vector<std::string>{"Branch2|美沃分店|F"});
    EXPECT_EQ(server->Rows("master", "select name from master.dbo.sysdatabases where name = 'MW103N_Branch2'"),
              std::vector<std::string>{"MW103N_Branch2"});
    EXPECT_EQ(dialogs, (std::vector<std::string>{"新建帐套|", "提示|帐套“Branch2”已经建立。\n请用“文件”菜单中的“打开帐套”打开它。"}))
        << "nothing open: no question, only the name asked";

    AccountSetMenu2Command(102);
    EXPECT_EQ(form->Menu(), form->MainMenu1);
    EXPECT_TRUE(g_DefaultCon->Connected());
    EXPECT_EQ(g_asAccountFileName, "MW103N_Sample");

    AccountSetMenuCommand(103);
    EXPECT_EQ(form->Menu(), form->MainMenu2);
    EXPECT_EQ(g_asAccountFileName, "");
    EXPECT_EQ(form->Caption().toStdString(), GetMainCaption());
    EXPECT_EQ(LastLock("ACCSHARE"), "free");

    // A new account set from MainMenu1 closes the open one first, after the question.
    AccountSetMenu2Command(102);
    dialogs.clear();
    ClearJournal();
    server->Execute("MW103N_MWACCSET", {"delete from AccSet where AccSetName = 'Branch2'"});
    server->Execute("master", {"drop database MW103N_Branch2"});
    AccountSetMenuCommand(101);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|在新增帐套前将关闭当前帐套。\r\n是否继续？", "新建帐套|",
                                                 "提示|帐套“Branch2”已经建立。\n请用“文件”菜单中的“打开帐套”打开它。"}));
    EXPECT_TRUE(Called("QB_System|LogoutSend"));
    EXPECT_EQ(form->Menu(), form->MainMenu2);
    EXPECT_EQ(server->Rows("MW103N_MWACCSET", "select count(*) from AccSet where AccSetName = 'Branch2'"), std::vector<std::string>{"1"});
}

// Closing the account set, and the close a new one does first, leave the status bar without it;
// the account set's data stay for the packages that read them after the close.
TEST_F(AccountSetCommands, ClosingEmptiesTheStatusBarAndKeepsTheAccountSetsData)
{
    const struct {
        int Tag;
        const char* Extra;
    } cases[] = {{103, ""}, {101, "[Raise]\nCreateDatabase=no new account set in this test\n"}};
    for (const auto& [tag, extra] : cases) {
        OpenSample(extra);
        form->UpdateStatusBar();
        TStatusPanels* panels = form->AccStatusBar->Panels();
        ASSERT_EQ(panels->Items(3)->Text(), QStringLiteral("帐套信息:Sample - 演示帐套"));
        try {
            AccountSetMenuCommand(tag);
        } catch (const Exception&) {
            // the new account set is not made
        }
        ASSERT_EQ(form->Menu(), form->MainMenu2) << tag;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(panels->Items(i)->Text(), QString()) << tag << " panel " << i;
        EXPECT_EQ(_AccSetData.AccSetName, "Sample") << tag;
        EXPECT_EQ(_AccSetData.CorpName, "演示帐套") << tag;
    }
}

// Opening an account set (102) while the server is down gives up nothing: the message says
// which server could not be reached, and the windows, the account set and the menus stay.
// An account set whose database is not on the server: the open raises the server's text, and
// the default connection stays on the database it was on, with the account set of before, so
// that what is asked of the server next is not asked of a database that is not there.
TEST_F(AccountSetCommands, AnOpenThatFailsLeavesTheConnectionAndTheAccountSetAsTheyWere)
{
    Start("[Server]\nUse=1\n[AccSet]\nName=Nowhere\nCorpName=无处\nState=1\nDatabase=MW103N_Nowhere\nAccountID=7\n");
    g_DefaultCon->SetDatabase(kSample);
    g_DefaultCon->SetConnected(true);
    const std::string name = _AccSetData.AccSetName;
    std::string raised;
    try {
        form->OpenAccountSet();
    } catch (const std::exception& e) {
        raised = e.what();
    }
    EXPECT_EQ(raised.rfind("Could not locate entry in sysdatabases for database 'MW103N_Nowhere'.", 0), 0u) << raised;
    EXPECT_EQ(g_DefaultCon->Database(), kSample);
    EXPECT_EQ(_AccSetData.AccSetName, name);
    EXPECT_EQ(g_iAccountID, 0);
    EXPECT_EQ(g_asAccSetDBName, "");
    g_DefaultCon->SetConnected(false);
    EXPECT_NO_THROW(g_DefaultCon->SetConnected(true));
}

TEST_F(AccountSetCommands, OpeningWhileTheServerIsDownKeepsTheShellAsItWas)
{
    OpenSample();
    MainLoad();  // the shell's services: the public package finds the status bar through them
    form->SetBounds(0, 0, 800, 600);  // the window's default size
    form->UpdateStatusBar();
    AccountSetMenuCommand(210);  // the goods list
    ASSERT_EQ(form->MDIChildCount(), 1);
    struct TRestart {
        ~TRestart()
        {
            server->Start();
            Application->OnException = {};
        }
    } restart;
    server->Kill();
    // The connection's end is noticed and shown, in the status bar too, in a panel as wide as
    // its longest text and whole beside the shell's five.
    ASSERT_TRUE(desktest::ProcessEventsUntil([] { return Called("QB_Public|status|正在重新连接"); }));
    TStatusPanels* panels = form->AccStatusBar->Panels();
    ASSERT_EQ(panels->Count(), 6);
    TCanvas* canvas = form->AccStatusBar->Canvas();
    canvas->Font()->Assign(*form->AccStatusBar->Font());
    for (const char16_t* text : {u"正在重新连接", u"服务器已断开", u"已重新连接"})
        EXPECT_GT(panels->Items(5)->Width(), canvas->TextWidth(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();
    int widths = 0;
    for (int i = 0; i < panels->Count(); ++i) widths += panels->Items(i)->Width();
    EXPECT_LE(widths, form->AccStatusBar->ClientWidth());
    dialogs.clear();
    ClearJournal();

    for (auto command : {AccountSetMenuCommand, AccountSetMenu2Command, HandleMenuCommand}) {
        command(102);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].rfind("错误|无法连接到服务器 127.0.0.1（端口 " + std::to_string(server->Port()) + "）。", 0), 0u) << dialogs[0];
        dialogs.clear();
        EXPECT_FALSE(Application->Terminated());
        EXPECT_EQ(form->Menu(), form->MainMenu1);
        EXPECT_EQ(form->MDIChildCount(), 1);
        EXPECT_EQ(g_asAccountFileName, "MW103N_Sample");
        EXPECT_FALSE(Called("frmSelectAccSet"));
        EXPECT_FALSE(Called("CLOSEDBSTARTUP"));
    }
    Application->ClearTerminated();
}

// An account set opened in the main window at its 800 pixels: the connection's panel names the
// server and port of the connection, its text whole beside the shell's five panels.
TEST_F(AccountSetCommands, TheConnectionsPanelNamesTheServerWholeAt800)
{
    Start(kSampleSettings);
    MainLoad();  // the shell's services: the public package finds the status bar through them
    form->SetBounds(0, 0, 800, 600);
    form->OpenAccountSet();
    form->UpdateStatusBar();
    QApplication::processEvents();
    TStatusBar* bar = form->AccStatusBar;
    ASSERT_EQ(bar->Panels()->Count(), 6);
    const QString text = QStringLiteral("已连接 127.0.0.1（端口 %1）").arg(server->Port());
    EXPECT_EQ(bar->Panels()->Items(5)->Text(), text);
    bar->Canvas()->Font()->Assign(*bar->Font());
    EXPECT_GT(bar->PanelRect(5).Width(), bar->Canvas()->TextWidth(text)) << "the connection's text is cut";
    EXPECT_LE(bar->PanelRect(5).Right, bar->ClientWidth());
}

TEST_F(AccountSetCommands, BackupThenAChangeThenRestoreGivesTheRowsAsAtTheBackup)
{
    SampleNotStarted();
    OpenSample();
    const std::string backup = g_asBackupDirectory + "MW103N_Sample.bak";
    std::filesystem::remove(backup);
    AccountSetMenuCommand(104);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|在备份帐套数据前将关闭所有子窗口。\r\n是否继续？"}));
    ASSERT_TRUE(std::filesystem::exists(backup));
    EXPECT_TRUE(has(readFile(JournalPath()), "QB_Upgrade.Upgrade 1\n"));
    EXPECT_EQ(form->Menu(), form->MainMenu1) << "a backup keeps the account set open";

    server->Execute(kSample, {"insert into Balance (SubjectID, AccYear, AccMonth, Debit, Credit) values ('9999', 2024, 1, 5, 0)",
                              "delete from ProfitLoss"});
    ASSERT_EQ(server->Rows(kSample, "select count(*) from Balance"), std::vector<std::string>{"3"});

    dialogs.clear();
    ClearJournal();
    AccountSetMenuCommand(105);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|在恢复帐套数据前将关闭所有子窗口。\r\n是否继续？"}));
    EXPECT_EQ(server->Rows(kSample, "select SubjectID from Balance order by SubjectID"), (std::vector<std::string>{"1001", "2001"}));
    EXPECT_EQ(server->Rows(kSample, "select count(*) from ProfitLoss"), std::vector<std::string>{"1"});
    const std::string journal = readFile(JournalPath());
    EXPECT_TRUE(has(journal, "QB_Upgrade.Restore MW103N_Sample " + backup + "\n"));
    // Closed before the restore, opened again after it.
    EXPECT_LT(journal.find("LogoutSend"), journal.find("QB_Upgrade.Upgrade 2"));
    EXPECT_LT(journal.find("QB_Upgrade.Upgrade 2"), journal.find("frmSelectAccSet"));
    EXPECT_EQ(form->Menu(), form->MainMenu1);
}

TEST_F(AccountSetCommands, MaintenanceAsksNoQuestionAndOpensAgain)
{
    SampleNotStarted();
    OpenSample();
    RunAccountSetCommand(112, false);
    EXPECT_TRUE(dialogs.empty());
    std::string journal = readFile(JournalPath());
    EXPECT_TRUE(has(journal, "QB_Upgrade.Upgrade 0\n"));
    EXPECT_TRUE(has(journal, "QB_Upgrade.Check MW103N_Sample ok\n"));
    EXPECT_EQ(form->Menu(), form->MainMenu1);

    // From MainMenu2 (the account set closed), no question either.
    ASSERT_TRUE(CloseAccountSet());
    ClearJournal();
    AccountSetMenu2Command(103);
    EXPECT_TRUE(dialogs.empty());
    journal = readFile(JournalPath());
    EXPECT_TRUE(has(journal, "QB_Upgrade.Upgrade 0\n"));
    EXPECT_TRUE(has(journal, "frmSelectAccSet"));
    EXPECT_EQ(form->Menu(), form->MainMenu1);
}

TEST_F(AccountSetCommands, RestoreAnsweredNoClosesNothingAndLoadsNothing)
{
    Start("[AccSet]\nName=Sample\nState=0\n");
    form->OpenAccountSet();
    GlobalCall("SHOWDATAFORM", "GoodsListForm", nullptr);
    ASSERT_EQ(form->MDIChildCount(), 1);
    ClearJournal();
    yes = false;
    AccountSetMenuCommand(105);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|在恢复帐套数据前将关闭所有子窗口。\r\n是否继续？"}));
    EXPECT_EQ(form->MDIChildCount(), 1);
    EXPECT_FALSE(has(readFile(JournalPath()), "QB_Upgrade"));
    EXPECT_FALSE(Called("LogoutSend"));
}

TEST_F(AccountSetCommands, AMissingUpgradePackageReachesTheCaller)
{
    Start("[AccSet]\nName=Sample\nState=0\n");
    form->OpenAccountSet();
    const std::string package = desktest::ProgramFolder() + "libQB_Upgrade.so";
    const std::string away = package + ".away";
    ASSERT_EQ(std::rename(package.c_str(), away.c_str()), 0);
    EXPECT_THROW(AccountSetMenuCommand(104), EPackageError);
    std::rename(away.c_str(), package.c_str());
    EXPECT_FALSE(has(readFile(JournalPath()), "QB_Upgrade.Upgrade"));
}

TEST_F(AccountSetCommands, ThePosFrontEndRunningRefusesBackupRestoreAndMaintenance)
{
    QProcess pos;
    pos.start(QStringLiteral(MW_BIN_DIR "/mwpos"), {});
    ASSERT_TRUE(pos.waitForStarted());
    ASSERT_TRUE(pos.waitForReadyRead(60000));
    // Single-machine mode: backup, restore and maintenance are offered only there.
    Start("[Edition]\nNetwork=0\n[AccSet]\nName=Sample\nState=0\n[Product]\nProductionName=美沃商务\n");
    form->OpenAccountSet();
    ClearJournal();
    const std::string refusal = "美沃商务|" + SPosRunning.toStdString();
    for (int tag : {104, 105}) {
        dialogs.clear();
        AccountSetMenuCommand(tag);
        EXPECT_EQ(dialogs, std::vector<std::string>{refusal}) << tag;
    }
    for (int tag : {110, 111, 112}) {
        dialogs.clear();
        HandleMenuCommand(tag);
        EXPECT_EQ(dialogs, std::vector<std::string>{refusal}) << tag;
    }
    dialogs.clear();
    form->SetMenu(form->MainMenu2);
    AccountSetMenu2Command(103);
    EXPECT_EQ(dialogs, std::vector<std::string>{refusal});
    EXPECT_FALSE(has(readFile(JournalPath()), "QB_Upgrade"));
    EXPECT_FALSE(Called("LogoutSend"));
    pos.closeWriteChannel();
    EXPECT_TRUE(pos.waitForFinished(10000));
}

TEST_F(AccountSetCommands, UpgradeSettingsInBothModes)
{
    for (const bool network : {true, false}) {
        Start(std::string("[Edition]\nNetwork=") + (network ? "1" : "0") + "\n[Globals]\nSQLLogin=mwuser\n[AccSet]\nName=总店\nCorpName=美沃\n");
        form->OpenAccountSet();
        g_asSQLPassword = "s3cret";
        const auto list = UpgradeSettings();
        const std::string folder = desktest::ProgramFolder();
        std::vector<std::string> lines;
        for (int i = 0; i < list->Count(); ++i) lines.push_back((*list)[i]);
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "asMainDBDir=" + g_asMainDBDir, "asCurrDirectory=" + folder.substr(0, folder.size() - 1),
                             "asDataDirectory=" + folder + "Data/", "asTemplateDirectory=" + folder + "Template/",
                             "asTempDirectory=" + folder + "Temp/", "asBackupDirectory=" + folder + "BackUp/",
                             "asSQLLogin=" + g_asSQLLogin, "asSQLPassword=s3cret",
                             std::string("asAppVersion=") + (network ? "1-" : "0-") + "103", "asProductionName=MWNova",
                             "asVersionNumber=7.5", "asAccSetName=总店", "asCorpName=美沃",
                             std::string("IsNetWork=") + (network ? "True" : "False"), "asProductID=103",
                             "IBServerDirectory=" + folder}));
        // The journal of QB_Upgrade never shows the password.
        ClearJournal();
        EXPECT_THROW(RunUpgradePackage(UpgradeMaintenance), Exception) << "no such account set on this computer";
        const std::string journal = readFile(JournalPath());
        EXPECT_TRUE(has(journal, "  asSQLPassword=***\n"));
        EXPECT_FALSE(has(journal, "s3cret"));
    }
}

TEST_F(AccountSetCommands, ListRowsOfTheSmallMenusOpenTheirForms)
{
    Start("[AccSet]\nState=0\n");
    struct Case {
        int Tag;
        const char* Line;
    };
    const Case cases[] = {
        {201, "QB_Data|SHOWDATAFORM|AreaListForm|null"},        {218, "QB_Data|SHOWDATAFORM|GCMListForm|null"},
        {219, "QB_Bill|SHOWBILLFORM|DeputeSaleInitForm|null"},  {220, "QB_Bill|SHOWBILLFORM|ValuedRecieveInitForm|null"},
        {301, "QB_Finance|SHOWFINANCEFORM|FRMSUBJECT1|null"},   {302, "QB_Finance|SHOWFINANCEFORM|FRMCREDBRIEF|null"},
        {308, "QB_Finance|SHOWFINANCEFORM|FRISTSUBJECTINIT|null"}, {306, "QB_Data|SHOWDATAFORM|UsedTypeListForm|null"},
        {307, "QB_Fixed|SHOWFIXEDFORM|INITASTLISTFORM|null"},   {321, "QB_Data|SHOWDATAFORM|PosListForm|null"},
        {3311, "QB_Data|SHOWDATAFORM|ShopListForm|null"},       {3312, "QB_Data|SHOWDATAFORM|TraderListForm|null"},
        {108, "QB_System|ASOptionShowModal||null"},             {109, "QB_System|SetServerShowModal|SETUP|null"},
    };
    for (const Case& c : cases) {
        ClearJournal();
        AccountSetMenuCommand(c.Tag);
        std::vector<std::string> calls;
        for (const std::string& l : Journal())
            if (l.rfind("QB_", 0) == 0 && l.find("|window|") == std::string::npos && l.rfind("QB_Public", 0) != 0) calls.push_back(l);
        EXPECT_EQ(calls, std::vector<std::string>{c.Line}) << c.Tag;
    }
    ClearJournal();
    AccountSetMenuCommand(999);
    AccountSetMenu2Command(999);
    EXPECT_TRUE(Journal().empty());
}

// ---- The account-set dialogs of the system package, answered by clicks and keys ----------------

// A control of a shown dialog, by name.
template <class T>
T* controlOf(const TDialogRequest& request, const char* name)
{
    auto* control = dynamic_cast<T*>(request.Form->FindComponent(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// Types a text over the whole text of an edit, as a person does: focus, select all, type.
void typeInto(const TDialogRequest& request, const char* name, const QString& text)
{
    TEdit* edit = controlOf<TEdit>(request, name);
    if (!edit) return;
    QWidget* w = edit->Widget();
    QTest::mouseClick(w, Qt::LeftButton);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    // Key by key, each with its character (QTest's own typing knows only ASCII keys).
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

void click(const TDialogRequest& request, const char* name)
{
    if (TButton* button = controlOf<TButton>(request, name)) QTest::mouseClick(button->Widget(), Qt::LeftButton);
}

// The rows a list dialog shows, "name|company".
std::vector<std::string> listRows(const TDialogRequest& request)
{
    std::vector<std::string> rows;
    auto* tree = dynamic_cast<QTreeWidget*>(controlOf<TListView>(request, "lvAccSets")->Widget());
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        rows.push_back((tree->topLevelItem(i)->text(0) + u'|' + tree->topLevelItem(i)->text(1)).toStdString());
    return rows;
}

void clickRow(const TDialogRequest& request, int row)
{
    auto* tree = dynamic_cast<QTreeWidget*>(controlOf<TListView>(request, "lvAccSets")->Widget());
    ASSERT_NE(tree, nullptr);
    const QRect r = tree->visualItemRect(tree->topLevelItem(row));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
}

class AccountSetDialogs : public AccountSetCommands {
protected:
    // What the dialog of a caption does when it shows: the other dialogs are answered OK (and
    // recorded, as every dialog is).
    void Answer(const QString& caption, std::function<void(const TDialogRequest&)> action)
    {
        TDialogScript::Reset();
        TDialogScript::SetResponder([this, caption, action](const TDialogRequest& r) {
            dialogs.push_back((r.Caption + u'|' + r.Text).toStdString());
            TDialogAnswer a{win::IDOK, {}, nullptr, nullptr};
            if (r.Kind == TDialogKind::Form && r.Caption == caption) {
                a.Result = 0;  // what the clicks chose
                a.Action = [action](const TDialogRequest& shown) {
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.Form->Widget()));
                    action(shown);
                };
            }
            return a;
        });
    }
    // The account sets and databases these tests make, gone.
    static void Forget(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            server->Execute("MW103N_MWACCSET", {"delete from AccSet where AccSetName = '" + name + "'"});
            if (!server->Rows("master", "select name from master.dbo.sysdatabases where name = 'MW103N_" + name + "'").empty())
                server->Execute("master", {"drop database MW103N_" + name});
        }
    }
    void TearDown() override
    {
        CloseAccountSet();
        AccountSetCommands::TearDown();
        Forget({"分店二", "孤立", "Acct3", "Gone", "Bare"});
    }

    // The dialogs answered as a person does: each 选择帐套 by a click on the next of choices
    // and 确定; 新建帐套 by typing the name and the company and 确定; questions 是; every other
    // box 确定. Each is recorded.
    void AnswerAsAPerson(std::vector<std::string> choices, const QString& name = {}, const QString& corp = {})
    {
        TDialogScript::Reset();
        TDialogScript::SetResponder([this, choices, name, corp, next = size_t(0)](const TDialogRequest& r) mutable {
            dialogs.push_back((r.Caption + u'|' + r.Text).toStdString());
            TDialogAnswer a{r.Caption == QStringLiteral("询问") ? win::IDYES : win::IDOK, {}, nullptr, nullptr};
            if (r.Kind != TDialogKind::Form) return a;
            a.Result = 0;  // what the clicks chose
            if (r.Caption == QStringLiteral("选择帐套")) {
                const std::string chosen = next < choices.size() ? choices[next++] : std::string();
                a.Action = [chosen](const TDialogRequest& shown) {
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.Form->Widget()));
                    const std::vector<std::string> rows = listRows(shown);
                    const auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.rfind(chosen + "|", 0) == 0; });
                    ASSERT_NE(row, rows.end()) << chosen << " not in the list";
                    clickRow(shown, static_cast<int>(row - rows.begin()));
                    click(shown, "btnOk");
                };
            } else if (r.Caption == QStringLiteral("新建帐套")) {
                a.Action = [name, corp](const TDialogRequest& shown) {
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.Form->Widget()));
                    typeInto(shown, "edName", name);
                    typeInto(shown, "edCorp", corp);
                    click(shown, "btnOk");
                };
            }
            return a;
        });
    }
    // The main window shown at 800 x 600, which opens the account set chosen first.
    void ShowShell()
    {
        form->SetBounds(0, 0, 800, 600);
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    }
    // A click on the menu bar's top item that holds the item with this Tag, then one on the item.
    void ClickMenuItem(int tag)
    {
        TMenuItem* top = nullptr;
        TMenuItem* item = nullptr;
        TMenuItem* items = form->Menu()->Items();
        for (int i = 0; i < items->Count() && !item; ++i)
            for (int j = 0; j < items->Items(i)->Count() && !item; ++j)
                if (items->Items(i)->Items(j)->Tag == tag) {
                    top = items->Items(i);
                    item = top->Items(j);
                }
        ASSERT_NE(item, nullptr) << "no item " << tag << " in " << form->Menu()->Name();
        QMenuBar* bar = form->MenuBar();
        QTest::mouseClick(form->Widget()->windowHandle(), Qt::LeftButton, {},
                          bar->mapTo(form->Widget(), bar->actionGeometry(top->Action()).center()));
        QMenu* menu = top->SubMenu();
        ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return menu->isVisible(); })) << tag;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item->Action()).center());
    }
    // The shell as a started account set shows it: the full menu on the bar, the navigator.
    void ExpectStartedShell(const std::string& name)
    {
        EXPECT_EQ(_AccSetData.AccSetName, name);
        EXPECT_EQ(_AccSetData.State, 1) << name;
        EXPECT_EQ(g_asAccSetDBName, "MW103N_" + name);
        ASSERT_EQ(form->Menu(), form->MainMenu) << name << ": " << (form->Menu() ? form->Menu()->Name() : "none");
        QStringList shown;
        for (QAction* a : form->MenuBar()->actions())
            if (a->isVisible()) shown << a->text();
        for (const char* top : {"文件(&F)", "资料(&L)", "业务(&J)", "帐务(&A)"})
            EXPECT_TRUE(shown.contains(QString::fromUtf8(top))) << top << " not in " << shown.join(u' ').toStdString();
        EXPECT_TRUE(desktest::ProcessEventsUntil([] { return WebNavigatorFrm && WebNavigatorFrm->Visible(); })) << "no navigator";
    }
};

const std::string SAcct3Made = "提示|帐套“Acct3”已经建立。\n请用“文件”菜单中的“打开帐套”打开它。";

// The year and month of today, before and after a test's steps (which may span a month's end).
struct TThisMonth {
    QDate Before = QDate::currentDate();
    bool Is(int year, int month) const
    {
        const QDate after = QDate::currentDate();
        return (year == Before.year() && month == Before.month()) || (year == after.year() && month == after.month());
    }
};

// 新建帐套 as a new user meets it, by clicks on the shown menus and dialogs: the new account set
// is made with the tables of every account set and none of the demonstration's rows, its
// accounting beginning this month, the user is told it was made, and it opens, starts, closes
// and opens again as the demonstration set does: started, with the full menu and the navigator.
TEST_F(AccountSetDialogs, ANewAccountSetIsMadeThenOpenedStartedAndOpenedAgain)
{
    Forget({"Acct3"});
    SampleNotStarted();
    const TThisMonth today;
    Start("[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n");
    AnswerAsAPerson({"Sample"});
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    ASSERT_EQ(form->Menu(), form->MainMenu1);

    dialogs.clear();
    AnswerAsAPerson({}, QStringLiteral("Acct3"), QStringLiteral("美沃三店"));
    ASSERT_NO_FATAL_FAILURE(ClickMenuItem(101));
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|在新增帐套前将关闭当前帐套。\r\n是否继续？", "新建帐套|", SAcct3Made}));
    EXPECT_EQ(form->Menu(), form->MainMenu2);
    const std::string acct3 = "MW103N_Acct3";
    EXPECT_EQ(server->Rows(acct3, "select ItemName, ItemValue from AccSetInfo order by ItemName"),
              (std::vector<std::string>{"AccSetState|0", "Started|F"}));
    for (const char* table : {"Balance", "ProfitLoss", "AccSetSteps", "crmv_options", "crm_comminfo", "crm_activity", "report"})
        EXPECT_EQ(server->Rows(acct3, std::string("select count(*) from ") + table), std::vector<std::string>{"0"}) << table;
    // Its company and the period its accounting begins with: this year and month.
    const std::vector<std::string> info = server->Rows(acct3, "select ItemName, ItemValue from SysInfo order by ItemName");
    ASSERT_EQ(info.size(), 3u) << ::testing::PrintToString(info);
    EXPECT_EQ(info[0], "CorpName|美沃三店");
    const int month = QString::fromStdString(info[1]).section(u'|', 1).toInt();
    const int year = QString::fromStdString(info[2]).section(u'|', 1).toInt();
    EXPECT_TRUE(today.Is(year, month)) << info[2] << " " << info[1];

    // Opened from the list: not started yet, in that period.
    AnswerAsAPerson({"Acct3"});
    ASSERT_NO_FATAL_FAILURE(ClickMenuItem(102));
    ASSERT_EQ(_AccSetData.AccSetName, "Acct3");
    ASSERT_EQ(form->Menu(), form->MainMenu1);
    EXPECT_EQ(std::pair(int(_AccSetData.CurrAccYear), int(_AccSetData.CurrAccMonth)), std::pair(year, month));
    EXPECT_EQ(std::pair(int(_AccSetData.PosYear), int(_AccSetData.PosMonth)), std::pair(year, month));
    form->UpdateStatusBar();
    EXPECT_EQ(form->AccStatusBar->Panels()->Items(1)->Text(), QStringLiteral("会计期间:%1年%2月 ").arg(year).arg(month));

    // 启用帐套, 是: started on the server and in the shell.
    dialogs.clear();
    ASSERT_NO_FATAL_FAILURE(ClickMenuItem(106));
    EXPECT_EQ(dialogs, std::vector<std::string>{"询问|是否确定现在启用帐套？"});
    EXPECT_EQ(server->Rows(acct3, "select ItemName, ItemValue from AccSetInfo order by ItemName"),
              (std::vector<std::string>{"AccSetState|1", "Started|T"}));
    EXPECT_EQ(server->Rows(acct3, "select Note from AccSetSteps where Step = 'StartAccount'"),
              std::vector<std::string>{"{Month=word:" + std::to_string(month) + ",Year=word:" + std::to_string(year) + "}"});
    EXPECT_EQ(server->Rows(acct3, "select count(*) from AccSetSteps"), std::vector<std::string>{"4"});
    ExpectStartedShell("Acct3");

    // Closed, and opened again from the list: started.
    ASSERT_NO_FATAL_FAILURE(ClickMenuItem(103));
    ASSERT_EQ(form->Menu(), form->MainMenu2);
    dialogs.clear();
    AnswerAsAPerson({"Acct3"});
    ASSERT_NO_FATAL_FAILURE(ClickMenuItem(102));
    EXPECT_EQ(dialogs, std::vector<std::string>{"选择帐套|"});
    ExpectStartedShell("Acct3");
}

// The demonstration account set as the program folder holds it: the server of a new instance
// of this suite attaches a copy of the build's Template/Sample.MDF as it is. It is started,
// with its balances: 打开帐套 → Sample gives the full menu and the navigator, its period that of
// its data, and no 启用帐套, whose deletes would clear its balances.
class ShippedDemonstrationSet : public AccountSetDialogs {};

TEST_F(ShippedDemonstrationSet, OpensStartedWithItsBalances)
{
    EXPECT_EQ(server->Rows(kSample, "select ItemName, ItemValue from AccSetInfo order by ItemName"),
              (std::vector<std::string>{"AccSetState|1", "Started|T"}));
    Start("[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n");
    AnswerAsAPerson({"Sample"});
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    EXPECT_EQ(dialogs, std::vector<std::string>{"选择帐套|"});
    ExpectStartedShell("Sample");
    EXPECT_EQ(std::pair(int(_AccSetData.CurrAccYear), int(_AccSetData.CurrAccMonth)), std::pair(2024, 1));
    EXPECT_EQ(server->Rows(kSample, "select SubjectID, Debit, Credit from Balance order by SubjectID"),
              (std::vector<std::string>{"1001|1200|0", "2001|0|1200"}));
    EXPECT_EQ(server->Rows(kSample, "select SubjectID, Amount from ProfitLoss"), std::vector<std::string>{"5101|300"});
    EXPECT_EQ(server->Rows(kSample, "select count(*) from AccSetSteps"), std::vector<std::string>{"0"});
}

// The demonstration set opened as a person opens it, in the main window at its 800 pixels
// beside the connection's panel, as the public package shows it connected and then while it
// reconnects (its longest text): the connection's text stays whole, and the account set's
// panel shows its text whole, or else the mouse resting on it brings the whole text up as its
// hint.
TEST_F(ShippedDemonstrationSet, ItsPanelIsReadWholeAt800)
{
    Start("[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n");
    MainLoad();  // the shell's services: the public package finds the status bar through them
    AnswerAsAPerson({"Sample"});
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    ExpectStartedShell("Sample");
    TStatusBar* bar = form->AccStatusBar;
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return bar->Panels()->Count() == 6; })) << "no panel of the connection";
    const QString text = QStringLiteral("帐套信息:Sample - 演示帐套");
    ASSERT_EQ(bar->Panels()->Items(3)->Text(), text);
    const auto hint = [] {
        THintWindow* shown = Application->CurrentHintWindow();
        return shown && shown->IsHintVisible() ? shown->Caption() : QString();
    };
    const QString address = QStringLiteral("127.0.0.1（端口 %1）").arg(server->Port());
    for (const QString& connection : {QStringLiteral("已连接 ") + address, QStringLiteral("正在重新连接 ") + address + u'…'}) {
        SCOPED_TRACE(connection.toStdString());
        // The panel as wide as its text, the bar laid out again, as the package does.
        TStatusPanel* panel5 = bar->Panels()->Items(5);
        bar->Canvas()->Font()->Assign(*bar->Font());
        panel5->SetWidth(bar->Canvas()->TextWidth(connection) + 12);
        panel5->SetText(connection);
        bar->Perform(WM_SIZE, 0, MakeLParam(bar->ClientWidth(), bar->ClientHeight()));
        QApplication::processEvents();
        bar->Canvas()->Font()->Assign(*bar->Font());
        EXPECT_GT(bar->PanelRect(5).Width(), bar->Canvas()->TextWidth(connection)) << "the connection's text is cut";
        EXPECT_LE(bar->PanelRect(5).Right, bar->ClientWidth());
        const TRect panel = bar->PanelRect(3);
        if (panel.Width() > bar->Canvas()->TextWidth(text)) continue;  // whole on the bar
        Application->CancelHint();
        const QPoint centre = bar->Widget()->mapToGlobal(QPoint((panel.Left + panel.Right) / 2, (panel.Top + panel.Bottom) / 2));
        QCursor::setPos(centre);
        QTest::mouseMove(bar->Widget(), bar->Widget()->mapFromGlobal(centre));
        EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return hint() == text; })) << "cut, and its hint \"" << hint().toStdString() << "\"";
        Application->CancelHint();
    }
}

// 打开帐套 on a started account set, then in the list an account set that cannot be opened,
// then the started one again: the user is told in Chinese why the first cannot be opened (its
// database is not on the server; its state cannot be read) before the server's text, and the
// started one opens started, with the full menu and the navigator, never as unstarted (whose
// 启用帐套 would delete its balances).
TEST_F(AccountSetDialogs, AStartedAccountSetChosenAfterOneThatCannotBeOpenedOpensStarted)
{
    struct Case {
        const char* Name;
        bool Database;  // a database without tables on the server
        std::string Said;
    };
    const Case cases[] = {
        {"Gone", false,
         "错误|帐套“Gone”打不开，请选择其他帐套。\n服务器上没有这个帐套的数据库 MW103N_Gone。\n数据库服务器的信息："
         "Invalid object name 'MW103N_Gone.dbo.AccSetInfo'."},
        {"Bare", true, "错误|帐套“Bare”打不开，请选择其他帐套。\n读不出这个帐套的启用状态，不能确定它是否已经启用。\n数据库服务器的信息："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Forget({c.Name});
        server->Execute("MW103N_MWACCSET", {"insert into AccSet (AccSetName, CorpName, LastOpenFlag, DelFlag, PosFlag, AllowTransmit) "
                                            "values ('" + std::string(c.Name) + "', '打不开的帐套', 'F', 'F', 'F', 'F')"});
        if (c.Database) server->Execute("master", {"create database MW103N_" + std::string(c.Name)});
        Start("[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n");
        AnswerAsAPerson({"Sample", c.Name, "Sample"});
        ASSERT_NO_FATAL_FAILURE(ShowShell());
        ExpectStartedShell("Sample");

        dialogs.clear();
        ASSERT_NO_FATAL_FAILURE(ClickMenuItem(102));
        ASSERT_EQ(dialogs.size(), 3u) << ::testing::PrintToString(dialogs);
        EXPECT_EQ(dialogs[0], "选择帐套|");
        EXPECT_EQ(dialogs[1].rfind(c.Said, 0), 0u) << dialogs[1];
        EXPECT_EQ(dialogs[2], "选择帐套|");
        ExpectStartedShell("Sample");
        EXPECT_EQ(server->Rows(kSample, "select count(*) from Balance"), std::vector<std::string>{"2"});
    }
}

// 新建帐套 asks for the name and the company; an empty name, one in use (in any letter case) and
// one that is more than letters, digits and "_" are refused with a message and the dialog stays;
// the account set made is then in the list of 打开帐套, and opening it opens its database.
TEST_F(AccountSetDialogs, ANewAccountSetIsNamedAndThenChosenFromTheList)
{
    Forget({"分店二"});
    Start(kSampleSettings);
    form->SetMenu(form->MainMenu2);
    Answer(QStringLiteral("新建帐套"), [](const TDialogRequest& r) {
        EXPECT_EQ(controlOf<TEdit>(r, "edName")->Text(), QStringLiteral("新帐套"));
        for (const char* name : {"", "sample", "分店 二"}) {
            typeInto(r, "edName", QString::fromUtf8(name));
            click(r, "btnOk");
            ASSERT_TRUE(r.Form->Visible()) << name;
        }
        typeInto(r, "edName", QStringLiteral("分店二"));
        typeInto(r, "edCorp", QStringLiteral("上海美沃软件科技有限公司"));
        click(r, "btnOk");
    });
    AccountSetMenu2Command(101);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"新建帐套|", "提示|请输入帐套名称。", "提示|帐套“sample”已经存在，请换一个名称。",
                                                 "提示|帐套名称只能由汉字、字母、数字和下划线组成。",
                                                 "提示|帐套“分店二”已经建立。\n请用“文件”菜单中的“打开帐套”打开它。"}));
    EXPECT_EQ(server->Rows("MW103N_MWACCSET", "select CorpName, DelFlag from AccSet where AccSetName = '分店二'"),
              std::vector<std::string>{"上海美沃软件科技有限公司|F"});
    EXPECT_EQ(server->Rows("master", "select name from master.dbo.sysdatabases where name = 'MW103N_分店二'"),
              std::vector<std::string>{"MW103N_分店二"});

    // 打开帐套 without an account set named by the settings: the catalogue's account sets.
    Reopen("[Server]\nUse=1\n", kAllPackages);
    std::vector<std::string> listed;
    Answer(QStringLiteral("选择帐套"), [&](const TDialogRequest& r) {
        listed = listRows(r);
        clickRow(r, static_cast<int>(listed.size()) - 1);
        click(r, "btnOk");
    });
    form->OpenAccountSet();
    EXPECT_EQ(listed, (std::vector<std::string>{"Sample|演示帐套", "分店二|上海美沃软件科技有限公司"}));
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(_AccSetData.AccSetName, "分店二");
    EXPECT_EQ(_AccSetData.CorpName, "上海美沃软件科技有限公司");
    EXPECT_EQ(g_asAccSetDBName, "MW103N_分店二");
    EXPECT_TRUE(g_DefaultCon->Connected());
    EXPECT_EQ(form->Menu(), form->MainMenu1) << "a new account set is not started";

    // The first row is chosen at first; a double click opens a row too.
    Answer(QStringLiteral("选择帐套"), [](const TDialogRequest& r) {
        auto* tree = dynamic_cast<QTreeWidget*>(controlOf<TListView>(r, "lvAccSets")->Widget());
        EXPECT_TRUE(tree->topLevelItem(0)->isSelected());
        const QRect row = tree->visualItemRect(tree->topLevelItem(0));
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, row.center());
    });
    form->OpenAccountSet();
    EXPECT_EQ(_AccSetData.AccSetName, "Sample");
    EXPECT_EQ(g_asAccSetDBName, "MW103N_Sample");
}

// Cancel: 新建帐套 makes nothing and the shell goes on as after a creation; 打开帐套 answers
// ModalResult 2, so the program ends.
TEST_F(AccountSetDialogs, CancelMakesNothingAndEndsTheSelection)
{
    Start(kSampleSettings);
    form->SetMenu(form->MainMenu2);
    const std::string before = server->Value("MW103N_MWACCSET", "select count(*) from AccSet");
    Answer(QStringLiteral("新建帐套"), [](const TDialogRequest& r) {
        typeInto(r, "edName", QStringLiteral("分店二"));
        click(r, "btnCancel");
    });
    AccountSetMenu2Command(101);
    EXPECT_EQ(server->Value("MW103N_MWACCSET", "select count(*) from AccSet"), before);
    EXPECT_TRUE(Called("QB_System|CreateDatabase cancelled"));
    EXPECT_TRUE(Called("QB_System|SetShopMenu"));

    Reopen("[Server]\nUse=1\n", kAllPackages);
    Answer(QStringLiteral("选择帐套"), [](const TDialogRequest& r) { QTest::keyClick(r.Form->Widget(), Qt::Key_Escape); });
    form->OpenAccountSet();
    EXPECT_TRUE(Application->Terminated());
    Application->ClearTerminated();
    EXPECT_EQ(form->Menu(), form->MainMenu2);
}

// What the server refuses is shown with a Chinese text before the server's own, and nothing of
// the account set stays: neither its catalogue row nor a database made for it.
TEST_F(AccountSetDialogs, TheServersRefusalIsShownAfterATextOfItsOwnAndLeavesNothing)
{
    const struct {
        const char* Case;
        std::vector<std::string> Before;  // in the catalogue
        bool DatabaseAfter;
        std::string Said;
    } cases[] = {
        {"a database of the name without its catalogue row", {}, true, "Database 'MW103N_孤立' already exists."},
        // A new row's flags are the sample's: a unique key of one of them refuses it.
        {"the catalogue refuses the row", {"create unique index AccSet_Refuse on AccSet (PosFlag)"}, false,
         "Cannot insert duplicate key row in object 'dbo.AccSet' with unique index 'AccSet_Refuse'. The duplicate key "
         "value is (F)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Forget({"孤立"});
        if (c.DatabaseAfter) server->Execute("master", {"create database MW103N_孤立"});
        server->Execute("MW103N_MWACCSET", c.Before);
        Start(kSampleSettings);
        form->SetMenu(form->MainMenu2);
        Answer(QStringLiteral("新建帐套"), [](const TDialogRequest& r) {
            typeInto(r, "edName", QStringLiteral("孤立"));
            click(r, "btnOk");
        });
        AccountSetMenu2Command(101);
        server->Execute("MW103N_MWACCSET", {"drop index if exists AccSet.AccSet_Refuse"});
        ASSERT_EQ(dialogs.size(), 2u);
        EXPECT_EQ(dialogs[1].rfind("错误|新建帐套失败，帐套没有建立。\n数据库服务器的信息：" + c.Said, 0), 0u) << dialogs[1];
        EXPECT_EQ(server->Value("MW103N_MWACCSET", "select count(*) from AccSet where AccSetName = '孤立'"), "0");
        EXPECT_EQ(server->Rows("master", "select name from master.dbo.sysdatabases where name = 'MW103N_孤立'").size(),
                  c.DatabaseAfter ? 1u : 0u);
        dialogs.clear();
    }
}

// The two dialogs as a person sees them, under a real X server (the screenshot run).
class AccountSetDialogsScreenshot : public AccountSetDialogs {};

TEST_F(AccountSetDialogsScreenshot, NewAccountSetAndTheList)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    Start(kSampleSettings);
    form->SetBounds(0, 0, 800, 600);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    form->SetMenu(form->MainMenu2);
    auto shoot = [](const TDialogRequest& r, const char* name) {
        QWidget* w = r.Form->Widget();
        QTest::qWait(300);
        const QPixmap shot = w->screen()->grabWindow(0, w->x(), w->y(), w->frameGeometry().width(), w->frameGeometry().height());
        EXPECT_FALSE(desktest::SaveScreenshot(shot, name).isEmpty());
    };
    Answer(QStringLiteral("新建帐套"), [&](const TDialogRequest& r) {
        typeInto(r, "edName", QStringLiteral("分店二"));
        typeInto(r, "edCorp", QStringLiteral("上海美沃软件科技有限公司"));
        shoot(r, "desk_new_account_set.png");
        click(r, "btnOk");
    });
    AccountSetMenu2Command(101);
    Reopen("[Server]\nUse=1\n", kAllPackages);
    Answer(QStringLiteral("选择帐套"), [&](const TDialogRequest& r) {
        clickRow(r, 1);
        shoot(r, "desk_account_set_list.png");
        click(r, "btnOk");
    });
    form->SetBounds(0, 0, 800, 600);
    form->Show();  // the selection of the first showing
    EXPECT_EQ(_AccSetData.AccSetName, "分店二");
}

// The shell on a screen of 800 x 600 (its own run under Xvfb), its boxes real ones clicked as a
// person does.
class AccountSetShellAt800x600 : public AccountSetDialogs {
protected:
    void ShootShell(const char* name)
    {
        QWidget* shell = form->Widget();
        QTest::qWait(300);  // painted
        const QPixmap shot = shell->screen()->grabWindow(0, shell->x(), shell->y(), shell->frameGeometry().width(),
                                                         shell->frameGeometry().height());
        EXPECT_FALSE(desktest::SaveScreenshot(shot, name).isEmpty());
    }
    // Every message box that shows for real while the watch lives: its text added to told, the
    // shell shot with the first when a file is named, then a click on the button (the box's
    // default one when it has no such button), so that no box waits for a person.
    std::unique_ptr<QTimer> WatchBoxes(QStringList& told, QMessageBox::StandardButton button, const char* shot = nullptr)
    {
        auto watch = std::make_unique<QTimer>();
        watch->setInterval(50);
        QObject::connect(watch.get(), &QTimer::timeout, [this, &told, button, shot] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
                if (told.isEmpty() && shot) ShootShell(shot);
                told << box->text();
                QAbstractButton* clicked = box->button(button);
                QTest::mouseClick(clicked ? clicked : box->defaultButton(), Qt::LeftButton);
                return;
            }
        });
        watch->start();
        return watch;
    }
};

// xdotool with its arguments; its output, trimmed.
QString xdotool(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    if (!run.waitForFinished(60000)) return {};
    return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
}

// Two shells (each with its program folder) on one server open the unstarted Sample account
// set; the first, a running mwdesk, starts it (文件 → 启用帐套 by the keyboard, 是 by its
// answers); then the second, still showing the menu of the unstarted set, chooses 启用帐套 → 是.
// The start is not run again: the started set's balances and the steps of its start stay as
// the first start left them, the second shell says in Chinese that the set was started
// meanwhile and shows the started set's menus, and its lock is free.
// Under a window manager of its own, with a server of its own (CTest runs it as a program of its
// own, desk_two_shells_xvfb).
class TwoShellsOnOneServer : public AccountSetShellAt800x600 {};

TEST_F(TwoShellsOnOneServer, AStartMadeMeanwhileInAnotherShellIsNotRunAgain)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    for (const char* program : {"openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) GTEST_SKIP() << "needs " << program;
    desktest::TWindowManager windowManager;
    ASSERT_TRUE(windowManager.Start());
    SampleNotStarted();
    Start("[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n");
    AnswerAsAPerson({"Sample"});
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    ASSERT_EQ(form->Menu(), form->MainMenu1);

    // The other shell: its own program folder and message bus (as on another computer), the
    // server of this test, its dialogs answered by its answers file.
    TDeskHome other;
    other.Settings("[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n");
    other.Answers("选择帐套||OK\n询问|是否确定现在启用帐套|Yes\n退出询问|是否确认退出|OK\n");
    QDir(QString::fromStdString(other.Path())).mkpath(QStringLiteral("run"));
    QFile::setPermissions(QString::fromStdString(other.Path() + "run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = other.Environment();
    env.insert(QStringLiteral("MW_REGISTRY_DIR"), QString::fromUtf8(qgetenv("MW_REGISTRY_DIR")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(other.Path() + "run"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(qgetenv("DISPLAY")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    TDeskProcess first(other);
    first.Start(env);
    ASSERT_TRUE(first.WaitForLine("QB_Public|login|1|MW103N_Sample")) << first.Errors();
    ASSERT_TRUE(first.WaitForMainWindow()) << first.Errors();
    QString window;
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] {
        window = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(first.Pid()),
                          QStringLiteral("--name"), QStringLiteral("MWNova")})
                     .section(u'\n', 0, 0);
        return !window.isEmpty();
    }));
    // 文件 (the bar's first menu) by Alt and Down, 启用帐套 by its key; again until the question
    // came, since a key that comes before the menu opened goes to the window.
    const std::string asked = "mwdesk|dialog|询问|是否确定现在启用帐套？";
    const auto wasAsked = [&] {
        for (const std::string& line : other.JournalTexts(first.Pid()))
            if (line.rfind(asked, 0) == 0) return true;
        return false;
    };
    for (int attempt = 0; attempt < 20 && !wasAsked(); ++attempt) {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Escape"), QStringLiteral("alt"), QStringLiteral("Down")});
        QTest::qWait(300);
        xdotool({QStringLiteral("key"), QStringLiteral("q")});
        for (int i = 0; i < 30 && !wasAsked(); ++i) QTest::qWait(100);
    }
    ASSERT_TRUE(wasAsked()) << first.Errors();
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return server->Value(kSample, "select ItemValue from AccSetInfo where ItemName = 'Started'") == "T"; }));
    ASSERT_EQ(server->Rows(kSample, "select count(*) from AccSetSteps"), std::vector<std::string>{"4"});
    // The started set's own balance, entered after its start.
    server->Execute(kSample, {"insert into Balance (SubjectID, AccYear, AccMonth, Debit, Credit) values ('1002', 2024, 2, 500, 0)"});

    // The second shell, still showing the unstarted set's menu.
    ASSERT_EQ(form->Menu(), form->MainMenu1);
    dialogs.clear();
    ASSERT_NO_FATAL_FAILURE(ClickMenuItem(106));
    EXPECT_EQ(dialogs, (std::vector<std::string>{"询问|是否确定现在启用帐套？",
                                                 "提示|帐套“Sample”已经由其他用户启用，不能再次启用。\n现在显示已启用帐套的菜单。"}));
    EXPECT_EQ(server->Rows(kSample, "select SubjectID from Balance"), std::vector<std::string>{"1002"});
    EXPECT_EQ(server->Rows(kSample, "select count(*) from AccSetSteps"), std::vector<std::string>{"4"});
    EXPECT_EQ(server->Rows(kSample, "select ItemName, ItemValue from AccSetInfo order by ItemName"),
              (std::vector<std::string>{"AccSetState|1", "Started|T"}));
    EXPECT_EQ(g_DefaultCon->Token(), 0u);
    EXPECT_EQ(LastLock("ACCLOCK"), "free");
    ExpectStartedShell("Sample");
}

// After 新建帐套, the box that says the account set was made, over the shell; after the new
// account set was opened and started (文件 → 启用帐套 → 是, a real question box), the full menu
// and the navigator page.
TEST_F(AccountSetShellAt800x600, ANewAccountSetMadeAndStarted)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    Forget({"Acct3"});
    SampleNotStarted();
    Start("[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n");
    AnswerAsAPerson({"Sample"});
    ASSERT_NO_FATAL_FAILURE(ShowShell());

    // The box that says what was made shows for real: the script ends once the name is typed.
    TDialogScript::Reset();
    TDialogScript::Push(TDialogAnswer{win::IDYES, {}, nullptr, nullptr});  // 在新增帐套前将关闭当前帐套
    TDialogAnswer name;
    name.Action = [](const TDialogRequest& r) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(r.Form->Widget()));
        typeInto(r, "edName", QStringLiteral("Acct3"));
        typeInto(r, "edCorp", QStringLiteral("美沃三店"));
        TDialogScript::Reset();
        click(r, "btnOk");
    };
    TDialogScript::Push(name);
    QStringList told;
    {
        const auto watch = WatchBoxes(told, QMessageBox::Ok, "desk_new_account_set_made_800.png");
        ASSERT_NO_FATAL_FAILURE(ClickMenuItem(101));
    }
    EXPECT_EQ(told, QStringList{QStringLiteral("帐套“Acct3”已经建立。\n请用“文件”菜单中的“打开帐套”打开它。")});
    ASSERT_EQ(form->Menu(), form->MainMenu2);

    AnswerAsAPerson({"Acct3"});
    ASSERT_NO_FATAL_FAILURE(ClickMenuItem(102));
    ASSERT_EQ(form->Menu(), form->MainMenu1);
    TDialogScript::Reset();
    QStringList asked;
    {
        const auto watch = WatchBoxes(asked, QMessageBox::Yes);
        ASSERT_NO_FATAL_FAILURE(ClickMenuItem(106));
    }
    EXPECT_EQ(asked, QStringList{QStringLiteral("是否确定现在启用帐套？")});
    ExpectStartedShell("Acct3");
    ASSERT_NE(WebNavigatorFrm, nullptr);
    TWebBrowser* browser = WebNavigatorFrm->CppWebBrowser1;
    // The page loaded and laid out: once it said so, it is asked no more.
    ASSERT_TRUE(desktest::ScriptAnswerUntil(browser, QStringLiteral("document.readyState == 'complete' && document.getElementById('sorder') != null"),
                                            [](const QVariant& v) { return v.toBool(); })
                    .toBool());
    QTest::qWait(800);  // the engine paints in its own time
    ShootShell("desk_new_account_set_started_800.png");
}

}  // namespace
