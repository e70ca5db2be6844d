#include "platform/win/Processes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "platform/core/SysUtils.h"
#include "platform/win/FileUtil.h"

using namespace win;
using wintest::Child;
using wintest::TempDir;

namespace {

std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts) out += "[" + p + "]";
    return out;
}

// A copy of the helper program under a name no other test uses.
std::string helperCopy(const TempDir& dir, const std::string& name)
{
    const std::string path = dir / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(wintest::HelperPath(), path);
    return path;
}

TEST(ProcessesTest, CommandLinesSplitAsTheSystemSplitsThem)
{
    const std::pair<const char*, std::string> cases[] = {
        {"", ""},
        {"  a  b\tc ", "[a][b][c]"},
        {"\"a b\" c", "[a b][c]"},
        {"\"\"", "[]"},
        {"a\\b \\\\c", "[a\\b][\\\\c]"},
        {"a\\\"b", "[a\"b]"},
        {"\"a\\\\\" b", "[a\\][b]"},
        {"\"a \"\" b\"", "[a \" b]"},
        {"x\"y z\"w", "[xy zw]"},
        {"\"unclosed arg", "[unclosed arg]"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(join(CommandLineToArgs(line)), expected) << line;
}

TEST(ProcessesTest, AProgramIsStartedWithItsArgumentsInItsStartFolder)
{
    TempDir dir;
    const std::string out = dir / "args";
    const std::string parameters = "record \"" + out + "\" \"two words\" quote\\\"d $HOME;`x`";
    EXPECT_GT(ShellExecute(0, "open", wintest::HelperPath().c_str(), parameters.c_str(), dir.Path().c_str(), SW_SHOWNORMAL), 32);
    EXPECT_EQ(wintest::WaitForFile(out), dir.Path() + "\ntwo words\nquote\"d\n$HOME;`x`\n");

    struct Case {
        const char* verb;
        std::string file;
        const char* directory;
        intptr_t expected;
    } failures[] = {
        {"open", dir / "missing", nullptr, SE_ERR_FNF},
        {nullptr, "", nullptr, SE_ERR_FNF},
        {"print", wintest::HelperPath(), nullptr, SE_ERR_NOASSOC},
        {"open", wintest::HelperPath(), "/no/such/folder", SE_ERR_PNF},
    };
    for (const Case& c : failures)
        EXPECT_EQ(ShellExecute(0, c.verb, c.file.c_str(), "", c.directory, SW_SHOWNORMAL), c.expected) << c.file;
}

// A start that fails once its file was found is shown to the user over the owner window, as the
// system's shell shows it; a missing file is left to the caller, which names what it wanted, and
// so is a missing opener for ShellExecute; ShellExecuteEx shows an address that no program
// opens, and nothing with SEE_MASK_FLAG_NO_UI.
TEST(ProcessesTest, AStartThatFailsOnceItsFileIsFoundIsReportedOverTheOwner)
{
    struct TReport {
        HWND Owner;
        std::string Text, Caption;
    };
    std::vector<TReport> reports;
    SetShellErrorReporter([&](HWND owner, const std::string& text, const std::string& caption) { reports.push_back({owner, text, caption}); });
    struct Unset {
        ~Unset() { SetShellErrorReporter(nullptr); }
    } unset;
    TempDir dir;
    const std::string helper = wintest::HelperPath();
    const std::string parameters = "record \"" + dir / "ran" + "\"";
    const struct Case {
        const char* Name;
        bool Ex;
        ULONG Mask;
        std::string File;
        const char* Directory;
        std::string Reported;  // empty: nothing
    } cases[] = {
        {"missing start folder", false, 0, helper, "/no/such/folder", "无法启动“" + helper + "”：起始位置“/no/such/folder”不存在。"},
        {"missing start folder, Ex", true, 0, helper, "/no/such/folder", "无法启动“" + helper + "”：起始位置“/no/such/folder”不存在。"},
        {"missing start folder, Ex without UI", true, SEE_MASK_FLAG_NO_UI, helper, "/no/such/folder", ""},
        {"missing file", false, 0, dir / "missing", nullptr, ""},
        {"missing file, Ex", true, 0, dir / "missing", nullptr, ""},
        {"started", false, 0, helper, nullptr, ""},
        {"address without an opener", false, 0, "https://member.example/service", nullptr, ""},
        {"address without an opener, Ex", true, 0, "https://member.example/service", nullptr,
         "无法启动“https://member.example/service”：没有程序与它关联，无法打开它。"},
        {"address without an opener, Ex without UI", true, SEE_MASK_FLAG_NO_UI, "https://member.example/service", nullptr, ""},
    };
    // No desktop opener on the path.
    std::filesystem::create_directories(dir / "empty");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir / "empty").c_str(), 1);
    struct RestorePath {
        std::string Path;
        ~RestorePath() { setenv("PATH", Path.c_str(), 1); }
    } restorePath{path};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        reports.clear();
        const HWND owner = 77;
        if (c.Ex) {
            SHELLEXECUTEINFO info;
            info.fMask = c.Mask;
            info.hwnd = owner;
            info.lpFile = c.File.c_str();
            info.lpParameters = parameters.c_str();
            info.lpDirectory = c.Directory;
            ShellExecuteEx(&info);
        } else {
            ShellExecute(owner, "open", c.File.c_str(), parameters.c_str(), c.Directory, SW_SHOWNORMAL);
        }
        if (c.Reported.empty()) {
            EXPECT_TRUE(reports.empty()) << reports.front().Text;
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Owner, owner);
        EXPECT_EQ(reports[0].Text, c.Reported);
        EXPECT_EQ(reports[0].Caption, "错误");
    }
    wintest::WaitForFile(dir / "ran");
}

TEST(ProcessesTest, DocumentsAndAddressesGoToTheDesktopOpener)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    // A stand-in for the desktop's opener: notes what it was asked to open in $MW_OPENED.
    detail::ReplaceFileAtomically(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$MW_OPENED.tmp\" && mv \"$MW_OPENED.tmp\" \"$MW_OPENED\"\n", 0755);
    detail::ReplaceFileAtomically(dir / "-help.chm", "document", 0644);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir.Path() + "/bin:" + path).c_str(), 1);

    ::setenv("MW_OPENED", (dir / "first").c_str(), 1);
    EXPECT_GT(ShellExecute(0, nullptr, (dir / "-help.chm").c_str(), "ignored", nullptr, SW_SHOWNORMAL), 32);
    EXPECT_EQ(wintest::WaitForFile(dir / "first"), dir.Path() + "/-help.chm|");
    ::setenv("MW_OPENED", (dir / "second").c_str(), 1);
    EXPECT_GT(ShellExecute(0, "open", "http://portal.example/Business/Jump.aspx?AC=1+2", nullptr, nullptr, SW_SHOWNORMAL), 32);
    EXPECT_EQ(wintest::WaitForFile(dir / "second"), "http://portal.example/Business/Jump.aspx?AC=1+2|");
    // An address opened with a process handle: the handle is the opener's.
    ::setenv("MW_OPENED", (dir / "third").c_str(), 1);
    SHELLEXECUTEINFO info;
    info.cbSize = 60;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "open";
    info.lpFile = "http://member.example/";
    info.nShow = SW_SHOWDEFAULT;
    ASSERT_TRUE(ShellExecuteEx(&info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    std::string opened;
    EXPECT_TRUE(detail::ReadWholeFile(dir / "third", opened));
    EXPECT_EQ(opened, "http://member.example/|");
    CloseHandle(info.hProcess);

    ::setenv("PATH", (dir.Path() + "/none").c_str(), 1);
    EXPECT_EQ(ShellExecute(0, "open", (dir / "-help.chm").c_str(), nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_NOASSOC);
    ::setenv("PATH", path.c_str(), 1);
}

TEST(ProcessesTest, WinExecFindsAProgramWhosePathHasBlanks)
{
    TempDir dir;
    const std::string program = helperCopy(dir, "my tools/mw helper");
    const std::string out = dir / "winexec";
    EXPECT_GT(WinExec((program + " record " + out + " x \"y z\"").c_str(), SW_MINIMIZE), 31u);
    EXPECT_EQ(wintest::WaitForFile(out), std::filesystem::current_path().string() + "\nx\ny z\n");
    EXPECT_EQ(WinExec((dir / "my tools/none at all").c_str(), SW_MINIMIZE), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WinExec((dir / "nofolder/prog").c_str(), SW_MINIMIZE), ERROR_PATH_NOT_FOUND);
}

TEST(ProcessesTest, ProcessesAreListedAndEndedByNameButNeverThisOne)
{
    TempDir dir;
    const std::string name = "mwkill-" + std::to_string(::getpid());
    Child victim({"sleep"}, helperCopy(dir, name));
    ASSERT_EQ(victim.ReadLine(), "READY");

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry;
    bool foundVictim = false, foundSelf = false;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == static_cast<DWORD>(victim.Pid())) {
            foundVictim = true;
            EXPECT_STREQ(entry.szExeFile, name.c_str());
            EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
            EXPECT_GE(entry.cntThreads, 1u);
        }
        foundSelf = foundSelf || entry.th32ProcessID == GetCurrentProcessId();
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(foundVictim);
    EXPECT_TRUE(foundSelf);
    PROCESSENTRY32 tooSmall;
    tooSmall.dwSize = 8;
    EXPECT_FALSE(Process32First(snapshot, &tooSmall));
    EXPECT_TRUE(CloseHandle(snapshot));
    EXPECT_FALSE(CloseHandle(snapshot));

    EXPECT_EQ(TerminateProcessesByName(vcl::UpperCase(name)), 1);
    EXPECT_EQ(victim.Wait(), -1);  // ended by a signal

    // This process is never ended, by handle or by name.
    HANDLE self = OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(TerminateProcess(self, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(self);
    const std::string selfName = "mwself-" + std::to_string(::getpid());
    Child lone({"kill-self", selfName}, helperCopy(dir, selfName));
    EXPECT_EQ(lone.ReadLine(), "ENDED 0");
    EXPECT_EQ(lone.Wait(), 0);
}

TEST(ProcessesTest, ShellExecuteExGivesAProcessToWaitFor)
{
    const std::string helper = wintest::HelperPath();
    TempDir dir;
    const std::string out = dir / "ex";
    const std::string parameters = "record \"" + out + "\" one";
    SHELLEXECUTEINFO info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "open";
    info.lpFile = helper.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = dir.Path().c_str();
    info.nShow = SW_SHOWDEFAULT;
    ASSERT_TRUE(ShellExecuteEx(&info));
    EXPECT_GT(info.hInstApp, 32);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    std::string text;
    ASSERT_TRUE(detail::ReadWholeFile(out, text)) << "the program has finished when the wait returns";
    EXPECT_EQ(text, dir.Path() + "\none\n");
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_FAILED);

    // A program that fails says so through its exit code.
    SHELLEXECUTEINFO failing;
    failing.fMask = SEE_MASK_NOCLOSEPROCESS;
    failing.lpFile = helper.c_str();
    failing.lpParameters = "no-such-command";
    ASSERT_TRUE(ShellExecuteEx(&failing));
    EXPECT_EQ(WaitForSingleObject(failing.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(failing.hProcess, &code));
    EXPECT_EQ(code, 2u);
    CloseHandle(failing.hProcess);

    // Without the mask no handle is given; a missing file fails as ShellExecute does.
    SHELLEXECUTEINFO plain;
    plain.lpFile = helper.c_str();
    std::string plainParameters = "record \"" + dir / "plain" + "\"";
    plain.lpParameters = plainParameters.c_str();
    ASSERT_TRUE(ShellExecuteEx(&plain));
    EXPECT_EQ(plain.hProcess, nullptr);
    wintest::WaitForFile(dir / "plain");
    const std::string missing = dir / "missing";
    SHELLEXECUTEINFO bad;
    bad.fMask = SEE_MASK_NOCLOSEPROCESS;
    bad.lpFile = missing.c_str();
    EXPECT_FALSE(ShellExecuteEx(&bad));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(bad.hInstApp, SE_ERR_FNF);
    EXPECT_EQ(bad.hProcess, nullptr);
}

TEST(ProcessesTest, AWaitEndsWhenTheProcessIsEnded)
{
    const std::string helper = wintest::HelperPath();
    SHELLEXECUTEINFO info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = helper.c_str();
    info.lpParameters = "sleep";
    ASSERT_TRUE(ShellExecuteEx(&info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(info.hProcess, 9));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 9u) << "the exit code TerminateProcess gave";
    CloseHandle(info.hProcess);

    // A process this program did not start: its end is seen, its exit code is not known.
    Child other({"sleep"});
    ASSERT_EQ(other.ReadLine(), "READY");
    HANDLE handle = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(other.Pid()));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(GetExitCodeProcess(handle, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(handle, 0));
    EXPECT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(GetExitCodeProcess(handle, &code));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(handle);
    EXPECT_EQ(other.Wait(), -1);
}

}  // namespace
