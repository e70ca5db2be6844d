/*
 * Runs the client from start to end: WinMain lets CheckBeforeStart turn away a second client,
 * creates the main window, loads the packages behind the splash window, runs the message loop and
 * unloads again. The package table and the module handles share one index; loading walks both
 * upwards, unloading walks them downwards and skips handles that are still 0.
 */
#include "desk/Startup.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "desk/AboutForms.h"
#include "desk/DeskJournal.h"
#include "shellcommands/ShellMessages.h"
#include "desk/MainForm.h"
#include "desk/Messenger.h"
#include "desk/ShellServices.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/core/Windows.h"
#include "platform/ui/Forms.h"
#include "platform/win/FileUtil.h"
#include "platform/win/Messages.h"
#include "platform/win/Modules.h"
#include "platform/win/Processes.h"

using namespace vcl;

// A misspelt entry name raises nothing: CallPackageEntry gives 0 and the package stays loaded
// without its entry having run. The size 13 is repeated in packageHandles and in both loops.
const TBusinessPackage BusinessPackages[13] = {
    {"QB_System.bpl", "@SysLoad$qv", "@SysUnload$qv"},
    {"QB_DM.bpl", "@FuncLoad$qv", "@FuncUnload$qv"},
    {"QB_Pri.bpl", "@PriLoad$qv", "@PriUnload$qv"},
    {"QB_MWWeb.bpl", "@MwWebLoad$qv", "@MwWebUnload$qv"},
    {"QB_Data.bpl", "@DataLoad$qv", "@DataUnload$qv"},
    {"QB_Bill.bpl", "@BillLoad$qv", "@BillUnload$qv"},
    {"QB_Report.bpl", "@ReportLoad$qv", "@ReportUnload$qv"},
    {"QB_Finance.bpl", "@FinanceLoad$qv", "@FinanceUnload$qv"},
    {"QB_Fixed.bpl", "@FixedLoad$qv", "@FixedUnload$qv"},
    {"QB_Wage.bpl", "@WageLoad$qv", "@WageUnload$qv"},
    {"QB_CustomRpt.bpl", "@UserReportLoad$qv", "@UserReportUnload$qv"},
    {"QB_oa.bpl", "@OALoad$qv", "@OAUnload$qv"},
    {"QB_CRM.bpl", "@CRMLoad$qv", "@CRMUNLoad$qv"},
};

namespace {

// The stand-ins' settings in the program folder.
constexpr const char* kFirstStartSettings = "packages.ini";

// The modules of the business packages, 0 until loaded.
win::HMODULE packageHandles[13] = {};

void startMessenger()
{
    const bool running = win::FindWindow(desk::MessengerWindowClass) != 0;
    const std::string path = MessengerPath();
    if (running) {
        desk::JournalEvent("messenger", path, "window present");
    } else if (!path.empty() && FileExists(path)) {
        win::WinExec(path.c_str(), win::SW_MINIMIZE);
        desk::JournalEvent("messenger", path, "started");
    } else {
        desk::JournalEvent("messenger", path, "not installed");
    }
}

}  // namespace

// The cut counts UTF-16 units, not UTF-8 bytes, so a Chinese character of three bytes takes one of
// the 63 places and is not split.
std::string MainWindowClassName() { return QString::fromStdString(GetProductName()).left(63).toStdString(); }

int CallPackageEntry(win::HMODULE module, const char* entry)
{
    // LoadBusinessPackages passes on the result of LoadPackage untested, so a load that gave 0
    // ends here; unloading tests the handle first.
    if (!module) {
        std::fprintf(stderr, "Assertion failed: hBpl, file App\\Exe_Initialize, line 50\n");
        std::abort();
    }
    auto function = reinterpret_cast<int (*)()>(win::GetProcAddress(module, entry));
    return function ? function() : 0;
}

bool CheckBeforeStart()
{
    if (win::HWND running = win::FindWindow(MainWindowClassName().c_str())) {
        win::PostMessage(running, desk::MSG_ACTIVATE_INSTANCE, 0, 0);
        return false;
    }
    SplashForm = new TSplashForm(Application);
    SplashForm->Show();
    // The loads that follow keep this thread busy, so the splash window is painted and waiting
    // messages are handled now.
    SplashForm->Update();
    Application->ProcessMessages();
    desk::JournalEvent("window shown", SplashForm->Name(), std::to_string(SplashForm->PictureId()));
    if (!IsNetWork()) {
        g_asSQLLogin = ReadWordFromReg("SQLLogin");
        g_asSQLPassword = ReadWordFromReg("SQLPassword");
    }
    startMessenger();
    return true;
}

void LoadBusinessPackages()
{
    PubLoad();
    MainLoad();
    for (int i = 0; i < 13; ++i) {
        // Recorded before the entry runs: if the fifth package's load entry raises, five handles
        // are set and UnloadBusinessPackages calls the unload entry of all five.
        packageHandles[i] = LoadPackage(BusinessPackages[i].File);
        CallPackageEntry(packageHandles[i], BusinessPackages[i].Load);
    }
}

void UnloadBusinessPackages()
{
    for (int i = 12; i >= 0; --i) {
        if (!packageHandles[i]) continue;
        CallPackageEntry(packageHandles[i], BusinessPackages[i].Unload);
        UnloadPackage(packageHandles[i]);
        packageHandles[i] = nullptr;
    }
    MainUnload();
    PubUnload();
}

void WriteFirstStartSettings()
{
    const std::string path = win::ProgramFolder() + kFirstStartSettings;
    if (FileExists(path)) return;
    std::ofstream file(path, std::ios::binary);
    file << "[Server]\nUse=1\n[Edition]\nPredicates=MWNovaCrest\n";
    file.close();
    // The stream keeps its error state, so one test after close() covers opening, writing and the
    // last flush.
    if (!file) std::fprintf(stderr, "mwdesk: %s could not be written\n", path.c_str());
}

int WinMain()
{
    if (!CheckBeforeStart()) return 0;
    try {
        Application->Initialize();
        // Has to come before LoadBusinessPackages, because MainLoad installs the exception handler
        // of this window.
        MainForm = Application->CreateForm<TMainForm>();
        LoadBusinessPackages();
        SplashForm->Hide();
        SplashForm->Close();
        delete SplashForm;
        SplashForm = nullptr;
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e);
    }
    // Also reached after a caught Exception, when perhaps only some of the packages were loaded.
    UnloadBusinessPackages();
    return 0;
}
