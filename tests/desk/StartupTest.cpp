// mwdesk as a process: the order of its start and end, a package that cannot load or whose
// load entry raises, a second start, and the messenger's start.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "DeskFixture.h"
#include "MainWindowFixture.h"
#include "shellcommands/ShellMessages.h"
#include "platform/win/Registry.h"
#include "tests/transport/Loopback.h"

namespace {

using desktest::TDeskHome;
using desktest::TDeskProcess;
using desktest::MainWindowTest;
using desktest::THelperWindow;

const char* const kPackages[] = {"QB_System", "QB_DM", "QB_Pri", "QB_MWWeb", "QB_Data", "QB_Bill", "QB_Report",
                                 "QB_Finance", "QB_Fixed", "QB_Wage", "QB_CustomRpt", "QB_oa", "QB_CRM"};
const char* const kLoads[] = {"@SysLoad$qv", "@FuncLoad$qv", "@PriLoad$qv", "@MwWebLoad$qv", "@DataLoad$qv",
                              "@BillLoad$qv", "@ReportLoad$qv", "@FinanceLoad$qv", "@FixedLoad$qv", "@WageLoad$qv",
                              "@UserReportLoad$qv", "@OALoad$qv", "@CRMLoad$qv"};
const char* const kUnloads[] = {"@SysUnload$qv", "@FuncUnload$qv", "@PriUnload$qv", "@MwWebUnload$qv", "@DataUnload$qv",
                                "@BillUnload$qv", "@ReportUnload$qv", "@FinanceUnload$qv", "@FixedUnload$qv",
                                "@WageUnload$qv", "@UserReportUnload$qv", "@OAUnload$qv", "@CRMUNLoad$qv"};

// The lines of the start-up and the end: the public package, the shell, the packages'
// units and entries, the windows and dialogs.
std::vector<std::string> lifeLines(const TDeskHome& home, long pid)
{
    std::vector<std::string> out;
    for (const desktest::TJournalLine& l : home.Journal()) {
        if (l.Pid != pid) continue;
        const bool package = l.Source.rfind("QB_", 0) == 0 && l.Source != "QB_Public" &&
                             (l.Call == "load" || l.Call == "unload" || l.Call.rfind('@', 0) == 0);
        const bool shell = l.Source == "mwdesk" && (l.Call == "MainLoad" || l.Call == "MainUnload" || l.Call == "window shown");
        const bool pub = l.Source == "QB_Public" && (l.Call == "PubLoad" || l.Call == "PubUnload");
        if (package || shell || pub) out.push_back(l.Source + "|" + l.Call + (l.Call == "window shown" ? "|" + l.Argument : ""));
    }
    return out;
}

std::vector<std::string> loadLines(int upTo)
{
    std::vector<std::string> out{"mwdesk|window shown|SplashForm", "QB_Public|PubLoad", "mwdesk|MainLoad"};
    for (int i = 0; i < upTo; ++i) {
        out.push_back(std::string(kPackages[i]) + "|load");
        out.push_back(std::string(kPackages[i]) + "|" + kLoads[i]);
    }
    return out;
}

std::vector<std::string> unloadLines(int from)
{
    std::vector<std::string> out;
    for (int i = from - 1; i >= 0; --i) {
        out.push_back(std::string(kPackages[i]) + "|" + kUnloads[i]);
        out.push_back(std::string(kPackages[i]) + "|unload");
    }
    out.push_back("mwdesk|MainUnload");
    out.push_back("QB_Public|PubUnload");
    return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<desktest::TJournalLine> dialogs(const TDeskHome& home, long pid)
{
    std::vector<desktest::TJournalLine> out;
    for (const desktest::TJournalLine& l : home.Journal())
        if (l.Pid == pid && l.Source == "mwdesk" && l.Call == "dialog") out.push_back(l);
    return out;
}

win::HWND mainWindow() { return win::FindWindow("Merrowline MWNova"); }

TEST(Startup, StartsInOrderAndEndsInReverse)
{
    TDeskHome home;
    home.Answers("退出询问|是否确认退出|OK\n");
    TDeskProcess desk(home);
    desk.Start();
    ASSERT_TRUE(desk.WaitForMainWindow()) << desk.Errors();
    ASSERT_NE(mainWindow(), 0);
    win::PostMessage(mainWindow(), win::WM_CLOSE, 0, 0);
    EXPECT_EQ(desk.WaitForExit(), 0);
    EXPECT_EQ(lifeLines(home, desk.Pid()),
              concat(concat(loadLines(13), {"mwdesk|window shown|MainForm"}), unloadLines(13)));
    EXPECT_EQ(mainWindow(), 0);
    // Network mode reads no SQL login of its own.
    for (const std::string& line : home.JournalTexts(desk.Pid())) EXPECT_EQ(line.find("ReadWordFromReg"), std::string::npos) << line;
}

// mwdesk run directly in a program folder that holds no packages.ini: its first start writes
// the settings of the installed client (the server in use, the Crest edition) and uses the
// server, so that with none running it says which server it tried and ends, instead of
// working on without it. A folder that holds packages.ini keeps it.
TEST(Startup, RunDirectlyItsFirstStartWritesTheInstalledSettingsAndUsesTheServer)
{
    TDeskHome home;
    const std::string settings = home.Path() + "packages.ini";
    ASSERT_TRUE(QFile::remove(QString::fromStdString(settings)));
    const int port = loopback::FreePort();  // nothing listens there
    home.WriteServer(win::HKEY_CURRENT_USER, port);
    home.Answers("询问|是否现在打开“服务器设置”|No\n退出询问|是否确认退出|OK\n");
    TDeskProcess desk(home);
    desk.Start();
    EXPECT_EQ(desk.WaitForExit(), 0) << desk.Errors();
    const auto read = [&] {
        QFile file(QString::fromStdString(settings));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(read(), "[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n");
    const auto shown = dialogs(home, desk.Pid());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].Argument.rfind("错误|无法连接到服务器 127.0.0.1（端口 " + std::to_string(port) + "）。", 0), 0u) << shown[0].Argument;

    // Started again with settings of its own: they stay as they are.
    home.Settings("[Server]\nUse=0\n");
    TDeskProcess again(home);
    again.Start();
    ASSERT_TRUE(again.WaitForMainWindow()) << again.Errors();
    win::PostMessage(mainWindow(), win::WM_CLOSE, 0, 0);
    EXPECT_EQ(again.WaitForExit(), 0);
    EXPECT_EQ(read(), "[Server]\nUse=0\n");
}

TEST(Startup, CancellingTheSelectionAtStartEndsWithoutTheQuestion)
{
    TDeskHome home;
    home.Settings("[AccSet]\nModalResult=2\n");
    TDeskProcess desk(home);
    desk.Start();
    EXPECT_EQ(desk.WaitForExit(), 0);
    const auto lines = home.JournalTexts(desk.Pid());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "mwdesk|window shown|MainForm|"), lines.end());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("|dialog|"), std::string::npos) << line;
        EXPECT_EQ(line.find("WriteLog"), std::string::npos) << line;
    }
    EXPECT_EQ(lines.back(), "QB_Public|PubUnload||");
}

// A start that fails: the packages loaded so far (with the one whose load entry raised) are
// unloaded in reverse, the error shows once over the splash, the main window never shows, and
// the program ends with 0.
void expectFailedStart(const TDeskHome& home, int loaded, const std::string& error)
{
    TDeskProcess desk(home);
    desk.Start();
    EXPECT_EQ(desk.WaitForExit(), 0);
    EXPECT_EQ(lifeLines(home, desk.Pid()), concat(loadLines(loaded), unloadLines(loaded)));
    const auto shown = dialogs(home, desk.Pid());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Argument.rfind("Merrowline MWNova|" + error, 0), 0u) << shown[0].Argument;
    EXPECT_EQ(shown[0].Bag, "1 showing=SplashForm");
}

TEST(Startup, APackageThatCannotLoadEndsTheStartWithItsErrorOverTheSplash)
{
    TDeskHome home({"libQB_Report.so"});
    expectFailedStart(home, 6, "Can't load package QB_Report.bpl.");
}

TEST(Startup, ALoadEntryThatRaisesIsUnloadedWithTheOthers)
{
    TDeskHome home;
    home.Settings("[Raise]\nLoad=QB_Report\n");
    expectFailedStart(home, 7, "QB_Report 初始化失败");
}

TEST(Startup, ASecondStartWakesTheFirstAndEnds)
{
    TDeskHome home;
    home.Settings("[Edition]\nNetwork=0\n");
    home.Answers("退出询问|是否确认退出|OK\n");
    TDeskProcess first(home);
    first.Start();
    ASSERT_TRUE(first.WaitForMainWindow()) << first.Errors();
    TDeskProcess second(home);
    second.Start();
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_TRUE(first.WaitForLine("mwdesk|message|2233|0,0"));
    // The second showed no splash, read no registry and loaded nothing.
    EXPECT_EQ(home.JournalTexts(second.Pid()), std::vector<std::string>{});
    // The first, in single-machine mode, read the SQL login (names only, never the values).
    const auto firstLines = home.JournalTexts(first.Pid());
    EXPECT_NE(std::find(firstLines.begin(), firstLines.end(), "QB_Public|ReadWordFromReg|SQLLogin|"), firstLines.end());
    EXPECT_NE(std::find(firstLines.begin(), firstLines.end(), "QB_Public|ReadWordFromReg|SQLPassword|"), firstLines.end());
    win::PostMessage(mainWindow(), win::WM_CLOSE, 0, 0);
    EXPECT_EQ(first.WaitForExit(), 0);
}

// Points this process's registry at a program folder's for the life of the object.
class RegistryOf {
public:
    explicit RegistryOf(const TDeskHome& home) : old_(qgetenv("MW_REGISTRY_DIR"))
    {
        qputenv("MW_REGISTRY_DIR", QByteArray::fromStdString(home.RegistryPath()));
    }
    ~RegistryOf() { qputenv("MW_REGISTRY_DIR", old_); }

private:
    QByteArray old_;
};

TEST(Startup, TheMessengerStartsWhenInstalledAndNotRunning)
{
    struct Case {
        bool WindowPresent;
        bool FileExists;
        const char* Decision;
    };
    for (const Case& c : {Case{false, true, "started"}, Case{true, true, "window present"}, Case{false, false, "not installed"}}) {
        TDeskHome home;
        home.Answers("退出询问|是否确认退出|OK\n");
        const std::string marker = home.Path() + "messenger-started";
        const std::string program = home.Path() + (c.FileExists ? "mwim" : "missing-mwim");
        if (c.FileExists) desktest::WriteScript(program, "touch " + marker);
        {
            RegistryOf registry(home);
            vcl::TRegistry reg;
            reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Merrowline\\mwim", true));
            reg.WriteString("open", program);
        }
        std::unique_ptr<THelperWindow> messenger;
        if (c.WindowPresent) messenger = std::make_unique<THelperWindow>(desk::MessengerWindowClass, home.JournalPath());
        TDeskProcess desk(home);
        desk.Start();
        ASSERT_TRUE(desk.WaitForMainWindow()) << desk.Errors();
        EXPECT_TRUE(desk.WaitForLine("mwdesk|messenger|" + program + "|" + c.Decision)) << c.Decision;
        if (std::string(c.Decision) == "started") {
            EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return QFileInfo::exists(QString::fromStdString(marker)); }));
        } else {
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(marker)));
        }
        win::PostMessage(mainWindow(), win::WM_CLOSE, 0, 0);
        EXPECT_EQ(desk.WaitForExit(), 0);
    }
}

// Entries are looked up by their exact names: a name that differs in case is no entry, and a
// module without the entry is simply not called.
TEST_F(MainWindowTest, PackageEntriesAreFoundByTheirExactNames)
{
    win::HMODULE crm = vcl::LoadPackage("QB_CRM.bpl");
    ClearJournal();
    EXPECT_EQ(CallPackageEntry(crm, "@CRMUnload$qv"), 0);
    EXPECT_EQ(CallPackageEntry(crm, "@SysLoad$qv"), 0);
    EXPECT_EQ(Journal(), std::vector<std::string>{});
    EXPECT_EQ(CallPackageEntry(crm, "@CRMUNLoad$qv"), 0);
    EXPECT_EQ(Journal(), std::vector<std::string>{"QB_CRM|@CRMUNLoad$qv||"});
    vcl::UnloadPackage(crm);
}

}  // namespace
