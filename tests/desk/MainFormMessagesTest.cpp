// The main window's messages and timers: in this process for what the window itself shows
// (the shell-command rules, fitting the children, the CRM timer and reminder check against
// mwserver), and as messages from other programs to a running mwdesk (a forced close, the
// report program's templates, shell commands and the CRM reminder).
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <memory>

#include "DeskServer.h"
#include "MainWindowFixture.h"
#include "dataclient/webdb.h"
#include "shellcommands/ShellMessages.h"
#include "desk/Menuhandler.h"
#include "desk/ReportTemplateThread.h"

using namespace vcl;

namespace {

using desktest::TDeskHome;
using desktest::TDeskProcess;
using desktest::TDeskServer;

constexpr const char* kSample = TDeskServer::SampleDatabase;
const std::string kServerSettings = "[Server]\nUse=1\n[AccSet]\nName=Sample\nState=1\nDatabase=MW103N_Sample\n";

// Matches any part of a line, so callers can pass a prefix or leave out the parts that vary.
bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A begin time minutes from now, as the server keeps date-times.
std::string minutesFromNow(int minutes) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", Now() + minutes / 1440.0); }

// The CRM actions: their begin time (minutes from now), reminder minutes, flags and privilege.
struct TAction {
    int BeginIn;
    // Minutes of notice before the begin time: with 30, an action in 10 minutes is due and one in
    // 120 is not.
    int Remind;
    int NeedRemind;
    int Status;
    // Either "all" or entries like "|5,010|": a user ID, a comma and three flag characters, closed
    // by bars.
    const char* Privilege;
};

// Replaces the rows of both CRM tables, so each call leaves nothing but its own actions. They get
// the ids 1, 2 and so on, and each refers to the one crm_comminfo row, whose id is 1.
void setActions(const TDeskServer& server, const std::vector<TAction>& actions)
{
    std::vector<std::string> statements = {"delete from crm_activity", "delete from crm_comminfo",
                                           "insert into crm_comminfo (id, company, linkman) values (1, '美沃贸易', '王')"};
    int id = 0;
    for (const TAction& a : actions)
        statements.push_back("insert into crm_activity (id, name, comminfoid, begintime, remindtime, needremind, statustype, privilege) "
                             "values (" + std::to_string(++id) + ", '回访', 1, '" + minutesFromNow(a.BeginIn) + "', " +
                             std::to_string(a.Remind) + ", " + std::to_string(a.NeedRemind) + ", " + std::to_string(a.Status) + ", '" +
                             a.Privilege + "')");
    server.Execute(kSample, statements);
}

// An MDI child with a chosen height and a fixed place at 20,30, used to see which children the
// main window resizes.
class TChild : public TForm {
public:
    TChild(const std::string& name, int height) : TForm(Application)
    {
        SetName(name);
        SetFormStyle(fsMDIChild);
        OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
        AfterConstruction();
        Show();
        SetBounds(20, 30, 300, height);
    }
};

// Starts one server for the whole suite. A test that stops it must start it again, or the tests
// after it have no server.
class MainFormMessages : public desktest::MainWindowTest {
protected:
    static void SetUpTestSuite() { server = new TDeskServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static TDeskServer* server;
};

TDeskServer* MainFormMessages::server = nullptr;

// Sends pairs of command and selector straight to the form and looks for the resulting package
// call in the journal. With 801 the selector becomes ModID, even when it is -1; with 313 and -1 no
// parameters go along; 80201 passes itself as MENUTAG and the selector as SHOPID. Selector -3 asks
// for a startup data set, and -2 sets a global flag.
TEST_F(MainFormMessages, ShellCommandsByTheirSelector)
{
    Reopen("", {1, 2, 5, 7});
    struct Case {
        uintptr_t Command;
        intptr_t Selector;
        const char* Line;
    };
    const Case cases[] = {
        {801, 5, "QB_Report|SHOWREPORTCENTER||{ModID=int:5}"},
        {801, -1, "QB_Report|SHOWREPORTCENTER||{ModID=int:-1}"},
        {313, -1, "QB_Data|SHOWDATAFORM|GoodsListForm|null"},
        {80201, 3, "QB_Report|SHOWMSHOPREPORTFORM||{MENUTAG=int:80201,SHOPID=int:3}"},
        {0, -3, "QB_DM|GETSTARTUPDATASET|tblShopReg|null"},
    };
    for (const Case& c : cases) {
        ClearJournal();
        form->Perform(desk::MSG_SHELL_COMMAND, c.Command, c.Selector);
        EXPECT_TRUE(contains(Journal(), c.Line)) << c.Command << "," << c.Selector << ": " << ::testing::PrintToString(Journal());
    }
    struct Flag {
        const char* Predicates;
        uintptr_t Command;
        bool Flag;
    };
    // Command 1 turns the flag on and 0 turns it off, but under the MWKiosk predicate command 1
    // has to end in false as well.
    for (const Flag& f : {Flag{"", 1, true}, Flag{"", 0, false}, Flag{"MWKiosk", 1, false}, Flag{"MWNovaQuay", 1, true}}) {
        Reopen(std::string("[Edition]\nPredicates=") + f.Predicates + "\nNetwork=0\n");
        // Starts from the opposite value, so a message that changes nothing fails the test.
        g_bMwiServerFlag = !f.Flag;
        form->Perform(desk::MSG_SHELL_COMMAND, f.Command, -2);
        EXPECT_EQ(g_bMwiServerFlag, f.Flag) << f.Predicates << " " << f.Command;
    }
}

// In a main window 640 high a fitted child is 570 high. Tall starts at 600, so it is cut to 570
// and moved from top 30 to 0; Small at 400 already fits and keeps its height and top.
TEST_F(MainFormMessages, AfterAShellCommandTallChildrenFitTheMainWindow)
{
    Reopen("", {7});
    form->SetWindowState(wsNormal);
    form->Show();
    form->SetBounds(0, 0, 900, 640);
    ASSERT_EQ(form->Height(), 640);
    auto* tall = new TChild("Tall", 600);
    auto* small = new TChild("Small", 400);
    form->Perform(desk::MSG_SHELL_COMMAND, 801, 0);
    EXPECT_EQ(tall->Top(), 0);
    EXPECT_EQ(tall->Height(), 570);
    EXPECT_EQ(small->Height(), 400);
    EXPECT_EQ(small->Top(), 30);
    // The children keep fitting when they grow again.
    tall->SetHeight(620);
    // No second message is sent: setting the height is enough for the child to be cut back from
    // 620.
    EXPECT_EQ(tall->Height(), 570);
    delete tall;
    delete small;
}

// Calls the timer's handler directly, first without a connection, then with one. Unconnected, it
// must leave the interval alone and send no reminder message; connected, it sets the interval to
// 300000 ms, five minutes, and sends message 2955.
TEST_F(MainFormMessages, TheCrmTimerWaitsForTheConnection)
{
    Reopen("[Edition]\nPredicates=MWNovaWeave\n", {1, 2, 12, 13});
    form->TimerCrm->SetInterval(12345);
    ClearJournal();
    form->TimerCrmTimer(form->TimerCrm);
    EXPECT_EQ(form->TimerCrm->Interval(), 12345u);
    EXPECT_FALSE(contains(Journal(), "mwdesk|message|2955"));

    Reopen(kServerSettings, {1, 2, 12, 13});
    form->OpenAccountSet();
    ASSERT_TRUE(g_DefaultCon->Connected());
    form->TimerCrm->SetInterval(12345);
    ClearJournal();
    form->TimerCrmTimer(form->TimerCrm);
    EXPECT_EQ(form->TimerCrm->Interval(), 300000u);
    EXPECT_TRUE(contains(Journal(), "mwdesk|message|2955|0,0"));
}

// Runs each case through HasDueCrmActions and through the reminder message and expects the same
// result: the reminder window is asked for exactly when an action is due. Each case replaces the
// rows and sets the two globals behind the privilege condition.
TEST_F(MainFormMessages, DueActionsByOperatorAndPrivilege)
{
    Reopen(kServerSettings, {1, 2, 12, 13});
    form->OpenAccountSet();
    ASSERT_TRUE(g_DefaultCon->Connected());
    struct Case {
        const char* Name;
        std::vector<TAction> Actions;
        int SysManager;
        int UserID;
        bool Due;
    };
    // For operator 5 the pattern is "%|5,_1_|%", where _ stands for any one character:
    // "|3,010|5,x1y|" matches, "|6,010|" has another ID and "|5,000|" has 0 as its second flag.
    // The manager needs no match. A begin time that passed an hour ago still counts as due.
    const Case cases[] = {
        {"due, manager", {{10, 30, 1, 0, "|9,010|"}}, 1, 1, true},
        {"due, the operator's pattern", {{10, 30, 1, 0, "|3,010|5,x1y|"}}, 0, 5, true},
        {"due, another operator's", {{10, 30, 1, 0, "|6,010|"}}, 0, 5, false},
        {"due, second flag not 1", {{10, 30, 1, 0, "|5,000|"}}, 0, 5, false},
        {"due, for all", {{10, 30, 1, 0, "all"}}, 0, 5, true},
        {"not due yet", {{120, 30, 1, 0, "all"}}, 1, 1, false},
        {"no reminder wanted", {{10, 30, 0, 0, "all"}, {10, 0, 1, 0, "all"}}, 1, 1, false},
        {"done", {{10, 30, 1, 2, "all"}}, 1, 1, false},
        {"past", {{-60, 30, 1, 0, "all"}}, 1, 1, true},
    };
    for (const Case& c : cases) {
        setActions(*server, c.Actions);
        g_iSysManager = c.SysManager;
        g_iUserID = c.UserID;
        EXPECT_EQ(HasDueCrmActions(), c.Due) << c.Name;
        ClearJournal();
        form->Perform(desk::MSG_CRM_REMIND, 0, 0);
        EXPECT_EQ(contains(Journal(), "QB_CRM|SHOWFORM|CRMRemindForm|null"), c.Due) << c.Name;
    }
    // The manager's condition is "1=1", an operator's the privilege pattern.
    g_iSysManager = 0;
    g_iUserID = 17;
    // Compares the statement from the status condition to its end. The two spaces before the
    // bracket are part of the text, and the operator's ID 17 is written into the pattern.
    EXPECT_EQ(DueCrmActionsStatement().substr(DueCrmActionsStatement().find("statustype<>2 and ")),
              "statustype<>2 and  (privilege like '%|17,_1_|%' or privilege like 'all')");

    // The server gone: the check fails quietly.
    server->Stop();
    ClearJournal();
    EXPECT_NO_THROW(form->Perform(desk::MSG_CRM_REMIND, 0, 0));
    EXPECT_TRUE(contains(Journal(), "mwdesk|crm reminder failed"));
    // The suite shares this server, so it has to run again for the tests that follow.
    server->Start();
}

// The click gives an answer either way: a message box when nothing is due, or the reminder window
// through message 2955 when something is.
TEST_F(MainFormMessages, TheActionReminderItemChecksAtOnce)
{
    Reopen(kServerSettings, {1, 2, 12, 13});
    form->OpenAccountSet();
    ASSERT_TRUE(g_DefaultCon->Connected());
    g_iSysManager = 1;
    std::vector<std::string> shown;
    TDialogScript::SetResponder([&](const TDialogRequest& r) {
        shown.push_back((r.Caption + u'|' + r.Text).toStdString());
        return TDialogAnswer{win::IDOK, {}, nullptr, nullptr};
    });
    // Nothing due: the message, and no reminder window.
    setActions(*server, {{120, 30, 1, 0, "all"}});
    ClearJournal();
    form->MenuItemNamed("N400")->Click();
    EXPECT_EQ(shown, std::vector<std::string>{"提示|没有需要提醒的行动"});
    EXPECT_FALSE(contains(Journal(), "CRMRemindForm"));
    // Due: the reminder window, through the reminder message, and no message.
    setActions(*server, {{10, 30, 1, 0, "all"}});
    shown.clear();
    ClearJournal();
    form->MenuItemNamed("N400")->Click();
    EXPECT_EQ(shown, std::vector<std::string>{});
    EXPECT_TRUE(contains(Journal(), "mwdesk|message|2955|0,0"));
    EXPECT_TRUE(contains(Journal(), "QB_CRM|SHOWFORM|CRMRemindForm|null"));
}

// ---- From other programs ------------------------------------------------------------------------

// mwdesk with the Sample account set on the test's server; its dialogs' answers.
class RunningShell : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new TDeskServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void Start(const std::string& settings, const std::string& answers)
    {
        home.Settings(settings);
        home.Answers(answers);
        QProcessEnvironment env = home.Environment();
        // Gives the shell this process's MW_REGISTRY_DIR, so both work with the same value.
        env.insert(QStringLiteral("MW_REGISTRY_DIR"), QString::fromUtf8(qgetenv("MW_REGISTRY_DIR")));
        desk.Start(env);
        ASSERT_TRUE(desk.WaitForMainWindow()) << desk.Errors();
        window = win::FindWindow("Merrowline MWNova");
        ASSERT_NE(window, 0);
    }
    // Asks a window that is still there to close and waits for the process. The answers given to
    // Start must therefore confirm the exit question, unless the test has closed the shell itself.
    void TearDown() override
    {
        if (window && win::IsWindow(window)) win::PostMessage(window, win::WM_CLOSE, 0, 0);
        desk.WaitForExit();
    }
    std::vector<std::string> Lines() const { return home.JournalTexts(desk.Pid()); }

    static TDeskServer* server;
    TDeskHome home;
    TDeskProcess desk{home};
    win::HWND window = 0;
};

TDeskServer* RunningShell::server = nullptr;

TEST_F(RunningShell, WmQuitClosesWithoutQuestionOrLog)
{
    // A question would be refused, keeping the window open.
    Start("[AccSet]\nState=1\n", "退出询问|是否确认退出|Cancel\n");
    // Starts at 1, so the 0 checked below must come from the window's reply.
    win::ULONG_PTR result = 1;
    ASSERT_NE(win::SendMessageTimeout(window, win::WM_QUIT, 0, 0, 0, 60000, &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(desk.WaitForExit(), 0);
    // Keeps TearDown from posting WM_CLOSE to a window that is gone.
    window = 0;
    const auto lines = Lines();
    EXPECT_TRUE(contains(lines, "mwdesk|message|18|0,0"));
    EXPECT_FALSE(contains(lines, "退出询问"));
    EXPECT_FALSE(contains(lines, "QB_Public|WriteLog|T,101,T"));
}

// Drives a running shell from two sides: mwreport, told through its input what to send, and this
// process, which sends window messages itself. Template transfers come first, then commands and
// reminders, then a transfer with the server stopped.
TEST_F(RunningShell, ReportTemplatesShellCommandsAndRemindersFromOtherPrograms)
{
    // Empties the stored templates, so the bytes and counts found later come from this test.
    server->Execute(kSample, {"update report set data = null"});
    setActions(*server, {{10, 30, 1, 0, "all"}});
    Start(kServerSettings, "退出询问|是否确认退出|OK\n");

    QProcess report;
    report.setProcessEnvironment(home.Environment());
    report.start(QStringLiteral(MW_BIN_DIR "/mwreport"), {QStringLiteral("Merrowline MWNova")});
    ASSERT_TRUE(report.waitForStarted());
    ASSERT_TRUE(report.waitForReadyRead(60000));
    // The first line mwreport prints is read away; otherwise command would take it for its first
    // reply.
    report.readLine();
    auto command = [&](const std::string& line) {
        report.write((line + "\n").c_str());
        EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return report.canReadLine(); })) << line;
        return report.readLine().trimmed().toStdString();
    };
    // Counts the code 11 lines in the whole journal, which is not cleared here, so the expected
    // totals run 1, 2, 3 over the three failures.
    auto codes = [&] {
        int n = 0;
        for (const std::string& l : home.JournalTexts())
            if (l == "mwreport|code|11|") ++n;
        return n;
    };

    // Stored: the row holds the file's bytes, and the report program hears nothing.
    EXPECT_EQ(command("upload 1 70000"), "DONE 1 1");
    QFile file(QString::fromStdString(home.Path() + "Temp/1.zrp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string bytes = file.readAll().toStdString();
    EXPECT_EQ(server->Value(kSample, "select datalength(data) from report where rptid = 1"), "70000");
    EXPECT_TRUE(server->Value(kSample, "select data from report where rptid = 1") == bytes);
    EXPECT_TRUE(contains(Lines(), "mwdesk|message|2025|1,"));

    // Not stored: no row, no file, the server down. Each brings code 11.
    EXPECT_EQ(command("upload 99 100"), "DONE 99 1");
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return codes() == 1; }));
    QFile::remove(QString::fromStdString(home.Path() + "Temp/2.zrp"));
    EXPECT_EQ(command("send 2"), "DONE 2 1");
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return codes() == 2; }));
    // count(data) skips nulls, so 0 means that nothing was stored in row 2.
    EXPECT_EQ(server->Value(kSample, "select count(data) from report where rptid = 2"), "0");

    // Shell commands and the reminder, sent by this program.
    win::ULONG_PTR result = 0;
    ASSERT_NE(win::SendMessageTimeout(window, desk::MSG_SHELL_COMMAND, 313, -1, 0, 60000, &result), 0);
    EXPECT_TRUE(contains(Lines(), "QB_Data|SHOWDATAFORM|GoodsListForm|null"));
    ASSERT_NE(win::SendMessageTimeout(window, desk::MSG_SHELL_COMMAND, 80201, 4, 0, 60000, &result), 0);
    EXPECT_TRUE(contains(Lines(), "QB_Report|SHOWMSHOPREPORTFORM||{MENUTAG=int:80201,SHOPID=int:4}"));
    ASSERT_NE(win::SendMessageTimeout(window, desk::MSG_CRM_REMIND, 0, 0, 0, 60000, &result), 0);
    EXPECT_TRUE(contains(Lines(), "QB_CRM|SHOWFORM|CRMRemindForm|null"));
    setActions(*server, {{600, 30, 1, 0, "all"}});
    const size_t before = Lines().size();
    ASSERT_NE(win::SendMessageTimeout(window, desk::MSG_CRM_REMIND, 0, 0, 0, 60000, &result), 0);
    // The journal still holds the earlier reminder, so only the lines added since are searched. An
    // action 600 minutes ahead with 30 minutes of notice is not due.
    const auto after = Lines();
    EXPECT_FALSE(contains(std::vector<std::string>(after.begin() + static_cast<long>(before), after.end()), "CRMRemindForm"));

    server->Stop();
    EXPECT_EQ(command("upload 1 100"), "DONE 1 1");
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return codes() == 3; }));
    server->Start();

    // mwreport is expected to end by itself once its input is closed, within 10 seconds.
    report.closeWriteChannel();
    EXPECT_TRUE(report.waitForFinished(10000));
}

}  // namespace
