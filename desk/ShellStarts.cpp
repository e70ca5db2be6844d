// The help file, the clean-up of listed processes and the version text.
#include "desk/ShellStarts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <QString>

#include "desk/AccountSetCommands.h"
#include "desk/DeskJournal.h"
#include "desk/MainForm.h"
#include "desk/ShellServices.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/core/Windows.h"
#include "platform/win/Processes.h"

using namespace vcl;

namespace {

constexpr const char* kProcessList = "MWProcess.txt";

const char* const SNoHelpFile = "找不到帮助文件 %1。\n请把帮助文件 %1 复制到程序文件夹 %2 中，再打开帮助主题。";
const char* const SHintCaption = "提示";

// The lines of a text file as they stand (CR LF or LF ends a line); none when it cannot be read.
std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Whether the process runs as this program's user: the owner of its /proc entry.
bool ownProcessOfUser(win::DWORD pid)
{
    struct stat info {};
    const std::string entry = "/proc/" + std::to_string(pid);
    return ::stat(entry.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace

std::string HelpFilePath()
{
    const bool mainLine = IsBrisk() || IsMWNovaCrest() || IsMWNovaWeave() || IsMWNovaArbor() || IsMWNovaVantor() ||
                          IsBrisk_Surge() || IsMWNovaCrest_Surge() || IsMWNovaVantor_Surge();
    if (mainLine) return g_asCurrDirectory + "/MWNovaMain.chm";
    if (IsMWBarter()) return g_asCurrDirectory + "/MWBusiness.chm";
    return g_asCurrDirectory + "/" + Application->Title().toStdString() + ".chm";
}

void ShowHelpFile()
{
    const std::string path = HelpFilePath();
    // Through the platform's opener, never a shell: the path is only ever a document to open.
    const intptr_t result =
        win::ShellExecute(MainForm ? MainForm->Handle() : 0, "open", path.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
    desk::JournalEvent("help file", path, result > 32 ? "opened" : "not opened: " + std::to_string(result));
    if (result != win::SE_ERR_FNF) return;
    const size_t slash = path.rfind('/');
    const QString name = QString::fromStdString(path.substr(slash + 1));
    const QString folder = QString::fromStdString(path.substr(0, slash));
    win::MessageBox(MainForm, QString::fromUtf8(SNoHelpFile).arg(name, folder), QString::fromUtf8(SHintCaption),
                    win::MB_OK | win::MB_ICONINFORMATION);
}

std::string AppVersionText() { return (IsNetWork() ? "1-" : "0-") + std::to_string(GetCurrentProductID()); }

void KillListedProcesses()
{
    std::vector<std::string> lines = fileLines(win::ProgramFolder() + kProcessList);
    if (lines.empty()) return;
    // The lines by the locale's rules, the program names by ASCII rules.
    for (std::string& line : lines) line = QString::fromStdString(line).toLower().toStdString();
    win::HANDLE snapshot = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
    if (snapshot == win::INVALID_HANDLE_VALUE) return;
    const win::DWORD self = win::GetCurrentProcessId();
    win::PROCESSENTRY32 entry;
    for (win::BOOL more = win::Process32First(snapshot, &entry); more; more = win::Process32Next(snapshot, &entry)) {
        const std::string exe = LowerCase(entry.szExeFile);
        bool listed = false;
        for (const std::string& line : lines)
            if (line == exe) {
                listed = true;
                break;
            }
        // Never the client itself, never another user's program.
        if (!listed || entry.th32ProcessID == self || !ownProcessOfUser(entry.th32ProcessID)) continue;
        if (win::HANDLE process = win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, entry.th32ProcessID)) {
            const bool ended = win::TerminateProcess(process, 0);
            win::CloseHandle(process);
            desk::JournalEvent("process ended", entry.szExeFile, ended ? std::to_string(entry.th32ProcessID) : "refused");
        }
    }
    win::CloseHandle(snapshot);
}
