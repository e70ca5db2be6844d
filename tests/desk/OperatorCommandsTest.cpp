// The web data exchange, the change of operator, the finance export and the user report in
// this process, on the real public package, the business packages and Zaz.dll; the account-set
// catalogue in a SQL instance of the test's own.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "MainWindowFixture.h"
#include "desk/Menuhandler.h"
#include "desk/OperatorCommands.h"
#include "desk/WebNavigator.h"
#include "desk/WebExchange.h"
#include "platform/db/ADODB.h"
#include "platform/db/DB.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/win/Registry.h"

using namespace vcl;

namespace {

// QB_System, QB_DM, QB_Pri, QB_MWWeb, QB_Data, QB_Report, QB_CustomRpt.
const std::vector<int> kPackages = {1, 2, 3, 4, 5, 7, 11};

// The position in this table is the position of the parameter in the exchange. Indexes 15 to 17
// are integers in spite of the "as" in two of the names, and index 22 is the one output parameter.
const char* const kParamNames[23] = {"asAccSetDBName", "asCurAccDBName", "asMainDBDir", "asCurrDirectory", "asDataDirectory",
                                     "asTemplateDirectory", "asTempDirectory", "asBackupDirectory", "asSQLLogin", "asSQLPassword",
                                     "asAppVersion", "asProductionName", "asVersionNumber", "asAccSetName", "asCorpName",
                                     "iUserID", "asUserNumber", "asProductionID", "asDBPrefix", "ServerName",
                                     "IBServerDirectory", "LocalComputerIP", "Result"};

class ShellCommands : public desktest::MainWindowTest {
protected:
    void SetUp() override
    {
        // The variable is set before Settings reopens the main window with its packages, so that
        // the SQL instance they use is the one the tests open through sql_.
        qputenv("MW_SQL_ROOT", sql_.path().toUtf8());
        Settings("");
    }
    void TearDown() override
    {
        // The main window and its packages go first. The files and the variable they may still use
        // are removed after that.
        MainWindowTest::TearDown();
        RemoveFile("System.ini");
        RemoveFile("Temp/zaz.txt");
        qunsetenv("MW_SQL_ROOT");
    }
    // Each call is a new start with the given settings: the window is reopened with the packages
    // and the account set chosen again. Windows, journal expectations and connections from before
    // the call must not be used after it.
    void Settings(const std::string& settings)
    {
        Reopen(settings, kPackages);
        SelectAccountSetFromSettings();
    }
    // The journal is cleared right before the command, so the lines returned are those of the
    // command and of the events it posted. Lines about the login and the account set are left out,
    // which lets the tests compare whole lists.
    std::vector<std::string> Run(const std::function<void()>& command)
    {
        ClearJournal();
        command();
        QApplication::processEvents();
        std::vector<std::string> lines;
        for (const std::string& l : Journal())
            if (l.rfind("QB_Public|login", 0) != 0 && l.rfind("QB_Public|AccountSet", 0) != 0) lines.push_back(l);
        return lines;
    }
    static std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The catalogue with the account sets named.
    void Catalogue(const std::vector<std::string>& names)
    {
        sqlserver::TSqlInstance::Open(sql_.path().toStdString())->CreateDatabase("MW103N_MWACCSET");
        // The global call answers with a pointer packed into a 64-bit number. The connection is
        // borrowed: nothing here frees it.
        auto* connection = reinterpret_cast<TADOConnection*>(static_cast<intptr_t>(GlobalCallEx("GETACCSETDB", "", nullptr).ToInt64()));
        connection->Execute("create table accset (AccSetID int, AccsetName varchar(40))");
        for (size_t i = 0; i < names.size(); ++i)
            connection->Execute("insert into accset values (" + std::to_string(i + 1) + ", '" + names[i] + "')");
    }
    TForm* Child(const std::string& name)
    {
        auto* child = new TForm(Application);
        child->SetName(name);
        child->SetFormStyle(fsMDIChild);
        // An MDI child in the VCL is by default minimised when it is closed. With caFree a close
        // really removes it, which the tests on closing children rely on.
        child->OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
        child->AfterConstruction();
        child->Show();
        return child;
    }
    std::vector<std::string> Children()
    {
        std::vector<std::string> names;
        for (int i = 0; i < form->MDIChildCount(); ++i) names.push_back(form->MDIChildren(i)->Name());
        // The order of MDI children changes with activation, so the names are sorted. Sorting goes
        // by byte value, which puts "WebNavigatorFrm" before "frmNavigator" in the expected lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The folder is deleted with the fixture object, which happens after TearDown has closed the
    // main window.
    QTemporaryDir sql_;
};

TEST_F(ShellCommands, WebExchangeHandsTheWorkAndTheStartupParameters)
{
    const std::pair<int, int> works[] = {{1210, 0}, {1201, 1}, {1203, 2}, {1204, 3}, {1202, 4}, {1211, 5}, {1209, 7}, {1213, 9}};
    for (const auto& [tag, work] : works) {
        // The init capture copies the value because C++17 does not let a lambda capture a
        // structured binding by its name.
        const auto lines = Run([tag = tag] { HandleMenuCommand(tag); });
        const auto web = Matching(lines, "QB_MWWeb|SHOWMWWEB||");
        ASSERT_EQ(web.size(), 1u) << tag;
        // The closing brace belongs to the search text: it shows that Work is the last entry and
        // that the number ends there, so 1 could not pass for 10.
        EXPECT_NE(web[0].find(",Work=int:" + std::to_string(work) + "}"), std::string::npos) << web[0];
        EXPECT_EQ(web[0].rfind("QB_MWWeb|SHOWMWWEB||{DBAccSet=int64:", 0), 0u) << web[0];
        EXPECT_NE(web[0].find(",DBStartup=int64:"), std::string::npos) << web[0];
    }
    // The 23 parameters in their order, with type and direction.
    const auto params = Matching(Run([] { RunWebExchange(1); }), "QB_MWWeb|param|");
    ASSERT_EQ(params.size(), 23u);
    for (size_t i = 0; i < 23; ++i) {
        const std::string kind = i == 22 ? "ftString,ptOutput,(null)" : (i >= 15 && i <= 17) ? "ftInteger,ptInput," : "ftString,ptInput,";
        // The comparison covers the name, type and direction and stops before the value, since
        // most values depend on the machine. The few that are fixed are compared in full below.
        EXPECT_EQ(params[i].rfind(std::string("QB_MWWeb|param|") + kParamNames[i] + "|" + kind, 0), 0u) << params[i];
    }
    EXPECT_EQ(params[0], "QB_MWWeb|param|asAccSetDBName|ftString,ptInput,AccSetDB");
    // The journal shows the password masked, so this line tells that the parameter is handed over
    // but not its value.
    EXPECT_EQ(params[9], "QB_MWWeb|param|asSQLPassword|ftString,ptInput,***");
    // The part before the hyphen is the mode, "1" for network and "0" for a single machine. The
    // user number follows the mode too: 0 here, and the 7 of the settings in the single-machine
    // run below.
    EXPECT_EQ(params[10], "QB_MWWeb|param|asAppVersion|ftString,ptInput,1-103");
    EXPECT_EQ(params[16], "QB_MWWeb|param|asUserNumber|ftInteger,ptInput,0");
    EXPECT_EQ(params[19], "QB_MWWeb|param|ServerName|ftString,ptInput,127.0.0.1");  // no "MWServer": this computer
    // Single-machine mode: the operator's number and "0-".
    Settings("[Edition]\nNetwork=0\n[Globals]\nUserNumber=7\n");
    const auto single = Matching(Run([] { RunWebExchange(1); }), "QB_MWWeb|param|");
    ASSERT_EQ(single.size(), 23u);
    EXPECT_EQ(single[10], "QB_MWWeb|param|asAppVersion|ftString,ptInput,0-103");
    EXPECT_EQ(single[16], "QB_MWWeb|param|asUserNumber|ftInteger,ptInput,7");
    // A refused privilege ends the command.
    Settings("[Privileges]\nRefused=1682\n");
    EXPECT_TRUE(Matching(Run([] { HandleMenuCommand(1203); }), "QB_MWWeb|SHOWMWWEB").empty());
}

// Two things must come together for GetAccSetParam: a Result from the exchange, which lets the
// query open, and a catalogue row with the account set's name. The second case has the Result
// without the row, so it queries the catalogue and then asks for nothing.
TEST_F(ShellCommands, WorkTwoReadsTheAccountSetAgainOnlyWithAResultAndItsRow)
{
    struct Case {
        std::string Settings;
        std::vector<std::string> Catalogue;
        int Work;
        bool Asked;
    };
    const Case cases[] = {
        {"[MWWeb]\nResult=done\n[AccSet]\nName=Demo\n", {"other", "DEMO"}, 2, true},  // the name without regard to case
        {"[MWWeb]\nResult=done\n[AccSet]\nName=Demo\n", {"other"}, 2, false},
        {"[AccSet]\nName=Demo\n", {"Demo"}, 2, false},                              // no Result: the query is not opened
        {"[MWWeb]\nResult=done\n[AccSet]\nName=Demo\n", {"Demo"}, 1, false},        // another work never opens it
    };
    for (const Case& c : cases) {
        // Every case creates the catalogue database anew, so the folder with the one from the case
        // before has to go first. This comes before Settings, which opens the packages on the
        // empty folder.
        QDir(sql_.path()).removeRecursively();
        QDir().mkpath(sql_.path());
        Settings(c.Settings);
        Catalogue(c.Catalogue);
        sqlserver::TSqlInstance::Open(sql_.path().toStdString())->SetStatementLog(true);
        // The log is cleared after the catalogue has been filled, so it holds the statements of
        // the exchange and not those of the setup.
        sqlserver::TSqlInstance::Open(sql_.path().toStdString())->ClearStatementLog();
        const auto lines = Run([&] { RunWebExchange(c.Work); });
        EXPECT_EQ(Matching(lines, "QB_Public|GlobalCall|GetAccSetParam()").size(), c.Asked ? 1u : 0u) << c.Settings << c.Work;
        bool queried = false;
        for (const auto& entry : sqlserver::TSqlInstance::Open(sql_.path().toStdString())->StatementLog())
            queried |= entry.text.find("select * from accset") != std::string::npos;
        // The query is expected for work 2 with a Result in the settings, whether or not a row
        // matches. That separates "not asked because no row" from "query never opened".
        EXPECT_EQ(queried, c.Work == 2 && c.Settings.find("Result") != std::string::npos) << c.Settings << c.Work;
    }
}

TEST_F(ShellCommands, ChangeOfOperator)
{
    // The same operator: nothing closes, nothing more is asked.
    Child("Other1");
    Child("WebNavigatorFrm");
    // Without NewUserID in the settings the selection ends with the operator who is already there,
    // and the two calls of the selection are the whole journal.
    auto lines = Run([] { ChangeOperator(g_iUserID); });
    EXPECT_EQ(lines, (std::vector<std::string>{"QB_Pri|SETDBUSER||{result=text:\"演示帐套\"}", "QB_Pri|SELECTUSERSHOWMODAL||null"}));
    EXPECT_EQ(Children(), (std::vector<std::string>{"Other1", "WebNavigatorFrm"}));

    // Another operator: the navigators stay, every other child goes; privileges, reminders.
    Settings("[Operator]\nNewUserID=2\n[Answers]\nHasClientData=b:1\nHasDueEventData=b:1\n");
    for (const char* name : {"Other1", "frmNavigator", "Other2", "WebNavigatorFrm", "frmTZZFNvgt"}) Child(name);
    lines = Run([] { ChangeOperator(1); });
    // Of the five children, the three navigators remain and Other1 and Other2 are gone.
    // SelectClientForm is new: the client reminder opened it after the closing.
    EXPECT_EQ(Children(), (std::vector<std::string>{"SelectClientForm", "WebNavigatorFrm", "frmNavigator", "frmTZZFNvgt"}));
    const std::vector<std::string> expected = {
        "QB_Pri|SETDBUSER||{result=text:\"演示帐套\"}", "QB_Pri|SELECTUSERSHOWMODAL||null", "QB_Public|SetUserPrivilege|2|",
        "QB_DM|HasDueEventData||null", "QB_Public|HasNewPrivilege2|16,1,false|true", "QB_DM|HasDueOrderEventData||null",
        "QB_Public|HasNewPrivilege2|1812,1,false|true", "QB_DM|HasDuePayData||null", "QB_Public|HasNewPrivilege2|1802,1,false|true",
        "QB_DM|HasClientData||null", "QB_Public|HasNewPrivilege2|232,1,false|true", "QB_Report|SHOWREPORTFORM|SelectClientForm|null"};
    // Window and GlobalCall lines are taken out so that the order of the remaining calls can be
    // compared exactly. Two of the global calls are then counted on their own.
    std::vector<std::string> calls;
    for (const std::string& l : lines)
        if (l.find("|window|") == std::string::npos && l.find("|GlobalCall|") == std::string::npos) calls.push_back(l);
    // For each reminder the data is asked first and the privilege second, and the privilege is
    // asked even when there is no data. The new operator's privileges are set before the first
    // check, so the checks already go by them.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Matching(lines, "QB_Public|GlobalCall|SETCRMSYSINFO()").size(), 1u);
    EXPECT_EQ(Matching(lines, "QB_Public|GlobalCall|SYSINFOLOAD()").size(), 1u);
}

// Steps 4 and 5 of a change: a child that raises while it is freed does not stop the others;
// Quay, Kiosk and Forge show their navigator (the packages' start-up data) again.
TEST_F(ShellCommands, ChangeOfOperatorFreesChildrenAndShowsTheNavigatorAgain)
{
    Settings("[Operator]\nNewUserID=2\n");
    Child("Other1");
    // The exception comes from the middle child, so Other2 shows whether the loop goes on after
    // it. The change must swallow the error and leave one journal line with its text.
    Child("Raising")->OnDestroy = [](TObject*) { throw Exception("不能释放"); };
    Child("Other2");
    std::vector<std::string> lines;
    EXPECT_NO_THROW(lines = Run([] { ChangeOperator(1); }));
    EXPECT_EQ(Matching(lines, "mwdesk|child window not freed|不能释放").size(), 1u);
    EXPECT_EQ(Children(), std::vector<std::string>{});  // the raising one too, by its own close

    struct Case {
        const char* Edition;
        bool Shown;
    };
    for (const Case& c : {Case{"MWNovaQuay", true}, Case{"MWKiosk", true}, Case{"MWForge", true}, Case{"MWNovaCrest", false}}) {
        Settings(std::string("[Operator]\nNewUserID=2\n[Edition]\nPredicates=") + c.Edition + "\n");
        lines = Run([] { ChangeOperator(1); });
        // The opening of tblShopReg marks the navigator's start-up data being loaded again. It has
        // to come before the privileges of the new operator are set.
        const auto shown = std::find(lines.begin(), lines.end(), "QB_DM|dataset open|tblShopReg|");
        const auto privileges = std::find(lines.begin(), lines.end(), "QB_Public|SetUserPrivilege|2|");
        EXPECT_EQ(shown != lines.end(), c.Shown) << c.Edition;
        // Without the guard, an edition that shows nothing would compare the end of the list with
        // the position of the privileges and fail.
        if (c.Shown) {
            EXPECT_LT(shown - lines.begin(), privileges - lines.begin()) << c.Edition;
        }
        EXPECT_EQ(WebNavigatorFrm, nullptr) << c.Edition;  // the web page stays open, none is made
    }
}

TEST_F(ShellCommands, RemindersFollowEditionsAndSwitches)
{
    // Every check reports data here, so what differs between the cases comes from the edition and
    // the switches alone.
    const std::string answers = "[Operator]\nNewUserID=2\n[Answers]\nHasDueEventData=b:1\nHasDueOrderEventData=b:1\nHasDuePayData=b:1\n"
                                "HasClientData=b:1\nHasTodoData=b:1\n";
    struct Case {
        std::string Edition;
        const char* SystemIni;  // null: no System.ini
        std::vector<std::string> Forms;
    };
    // A reminder is switched on by a capital "T" exactly: "t" and "True" leave it off, as the
    // second case shows. SelectClient is on unless it is set to "F". MWLyra shows no due events
    // even with the switch, and MWNovaVantor and MWForge add the to-do list.
    const Case cases[] = {
        {"", nullptr, {"SelectClientForm"}},
        {"", "[DISPLAY]\nDueEvent=t\nDueOrderEvent=True\nDuePay=T\nSelectClient=F\n", {"DuePayForm"}},
        {"", "[DISPLAY]\nDueEvent=T\nDueOrderEvent=T\n", {"DueEventForm", "DueOrderEventForm", "SelectClientForm"}},
        {"MWLyra", "[DISPLAY]\nDueEvent=T\n", {"SelectClientForm"}},
        {"MWNovaVantor", nullptr, {"SelectClientForm", "TodoListForm"}},
        {"MWForge", nullptr, {"SelectClientForm", "TodoListForm"}},
    };
    for (const Case& c : cases) {
        if (c.SystemIni)
            WriteFile("System.ini", c.SystemIni);
        else
            RemoveFile("System.ini");
        Settings(answers + "[Edition]\nPredicates=" + c.Edition + "\n");
        std::vector<std::string> shown;
        for (const std::string& l : Run([] { ChangeOperator(1); })) {
            // The form name is the third field. In
            // "QB_Report|SHOWREPORTFORM|SelectClientForm|null" the bars stand at 9, 24 and 41, so
            // 41 - 24 - 1 = 16 characters are taken from position 25.
            const size_t bar = l.find('|');
            if (l.find("|SHOWDATAFORM|") != std::string::npos || l.find("|SHOWREPORTFORM|") != std::string::npos)
                shown.push_back(l.substr(l.find('|', bar + 1) + 1, l.find('|', l.find('|', bar + 1) + 1) - l.find('|', bar + 1) - 1));
        }
        EXPECT_EQ(shown, c.Forms) << c.Edition << " " << (c.SystemIni ? c.SystemIni : "none");
    }
    // Nothing serves the checks (no QB_DM): no data, no form.
    RemoveFile("System.ini");
    // Package 2 is left out while 7, QB_Report, stays loaded. A form could thus still be shown,
    // and its absence comes from the checks that nobody answers.
    Reopen(answers, {1, 3, 5, 7});
    SelectAccountSetFromSettings();
    const auto lines = Run([] { ChangeOperator(1); });
    EXPECT_TRUE(Matching(lines, "QB_Report|SHOWREPORTFORM").empty()) << ::testing::PrintToString(lines);
    EXPECT_EQ(Matching(lines, "QB_Public|GlobalCall|HasClientData()|not served").size(), 1u);
}

TEST_F(ShellCommands, FinanceExportAndItsFailures)
{
    Settings("[Edition]\nNetwork=0\n[AccSet]\nName=Demo\nAccountID=12\n");
    // The scripted answer keeps an unexpected message from blocking the test. The log must be
    // empty at the end of the successful export.
    TScriptedDialogs dialogs([](const TDialogRequest&) { return TDialogAnswer{win::IDOK, {}, nullptr, {}}; });
    ExportFinanceData();
    QFile file(QString::fromStdString(g_asTempDirectory + "zaz.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // A single machine writes "." for both servers. The database name is the prefix MW103N_
    // followed by the account set's name, here Demo.
    EXPECT_TRUE(text.startsWith(QStringLiteral("AccSetID=12\nCatalogueServer=.\nCatalogueDatabase=MW103N_MWACCSET\nAccSetServer=.\n"
                                               "AccSetDatabase=MW103N_Demo\nSQLLogin=")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nDefaultConnection=0x")));
    EXPECT_FALSE(text.contains(QStringLiteral("Password")));
    EXPECT_TRUE(TDialogScript::Log().empty());

    // Network mode: the server of the shell's registry value.
    {
        // The block ends the life of the registry object, and with it the open key, before
        // Settings starts the window again and the server name is read.
        TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        reg.OpenKey("\\Software\\Merrowline\\MWNova\\net", true);
        reg.WriteString("MWServer", "shop-server");
    }
    Settings("");
    ExportFinanceData();
    // An open QFile can't be opened again, so it is closed first. Reopening then reads the newly
    // exported text from its start.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString network = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(network.contains(QStringLiteral("CatalogueServer=shop-server\nCatalogueDatabase=MW103N_MWACCSET\nAccSetServer=shop-server\n")))
        << network.toStdString();
    {
        TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        reg.DeleteKey("\\Software\\Merrowline\\MWNova\\net");
    }

    // Each failure is reported.
    const auto failure = [&](const std::string& settings) {
        // The lambda starts afresh with the given settings, exports once and returns the first
        // message as "caption|text", or an empty string when none appeared.
        Settings(settings);
        TScriptedDialogs answered([](const TDialogRequest&) { return TDialogAnswer{win::IDOK, {}, nullptr, {}}; });
        ExportFinanceData();
        return TDialogScript::Log().empty() ? std::string() : (TDialogScript::Log()[0].Caption + u'|' + TDialogScript::Log()[0].Text).toStdString();
    };
    EXPECT_EQ(failure("[Zaz]\nFail=1\n"), "错误|财务数据导出失败：Zaz: 导出数据时出错");
    const QString library = QString::fromStdString(desktest::ProgramFolder() + "libZaz.so");
    // The library in the program folder is a link, and its target is remembered so that it can be
    // put back. In between it is first missing, then linked to a library that loads but has no
    // such entry, which gives the two different messages.
    const QString target = QFile::symLinkTarget(library);
    ASSERT_TRUE(QFile::remove(library));
    EXPECT_EQ(failure(""), "错误|无法载入财务数据导出库：Zaz.dll");
    ASSERT_TRUE(QFile::link(QString::fromStdString(desktest::ProgramFolder() + "libdomlease.so"), library));
    EXPECT_EQ(failure(""), "错误|财务数据导出库中没有导出入口：Zaz.dll OutPutZAZText_MSSQL");
    QFile::remove(library);
    ASSERT_TRUE(QFile::link(target, library));
    // A refused privilege: nothing at all.
    EXPECT_EQ(failure("[Privileges]\nRefused=218\n"), "");
}

TEST_F(ShellCommands, UserReportBag)
{
    auto lines = Matching(Run([] { ShowUserReport(); }), "QB_CustomRpt|SHOWUSERREPORT");
    EXPECT_EQ(lines, std::vector<std::string>{"QB_CustomRpt|SHOWUSERREPORT||{CanAddnew=bool:true,CanBrowse=bool:true,CanDelete=bool:true,"
                                              "CanEdit=bool:true,Operator=text:\"系统管理员\",asProductionName=text:\"MWNova\",iAccSetID=int:1}"});
    // The two refused actions turn off CanAddnew and CanDelete, and the other two flags stay true.
    // The report still opens.
    Settings("[Privileges]\nRefusedActions=226:2,226:4\n");
    lines = Matching(Run([] { ShowUserReport(); }), "QB_CustomRpt|SHOWUSERREPORT");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("{CanAddnew=bool:false,CanBrowse=bool:true,CanDelete=bool:false,CanEdit=bool:true,"), std::string::npos);
    // Action 1 is the condition for the whole command: when it is refused, the package isn't
    // called at all, instead of being called with a flag set to false.
    Settings("[Privileges]\nRefusedActions=226:1\n");
    EXPECT_TRUE(Matching(Run([] { ShowUserReport(); }), "QB_CustomRpt").empty());
}

}  // namespace
