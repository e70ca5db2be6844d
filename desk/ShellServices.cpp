#include "desk/ShellServices.h"

#include "desk/DeskJournal.h"
#include "desk/MainForm.h"
#include "packages/QB_Public/QB_Public.h"

void MainLoad()
{
    desk::JournalEvent("MainLoad");
    vcl::Application->OnException = vcl::TExceptionEvent(MainForm, &TMainForm::AppException);
    // The service table (filled in with the shell services): every name with Main_Call.
    RegisterCrmFunctions();
    KillListedProcesses();
}

void MainUnload() { desk::JournalEvent("MainUnload"); }

// Filled in with the shell services, the CRM bridge and the clean-up of listed processes.
long Main_Call(const std::string&, const std::string&, MWParams*) { return 0; }
void RegisterCrmFunctions() {}
void KillListedProcesses() {}
