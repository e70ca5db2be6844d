// The main window as the shell's mailbox: the messages of other programs and windows.
#include "desk/DeskJournal.h"
#include "desk/DeskMessages.h"
#include "desk/MainForm.h"
#include "desk/Menuhandler.h"
#include "desk/Messenger.h"

using namespace vcl;

void TMainForm::Dispatch(TMessage& message)
{
    switch (message.Msg) {
    case win::WM_QUIT: ForcedClose(message); break;
    case win::WM_COPYDATA: PortalPageRequest(message); break;
    case desk::MSG_REFRESH_STATUS: OnRefreshStatus(); break;
    case desk::MSG_REPORT_NOTIFY: StoreReportTemplate(message); break;
    case desk::MSG_ACTIVATE_INSTANCE: ActivateInstance(message); break;
    case desk::MSG_RUN_MENU_TAG: RunMenuTag(message); break;
    case desk::MSG_SHELL_COMMAND: HandleShellCommand(message); break;
    case desk::MSG_CRM_REMIND: CrmRemind(message); break;
    default: TForm::Dispatch(message); return;
    }
    message.Result = 0;
}

void TMainForm::ActivateInstance(TMessage& message)
{
    desk::JournalEvent("message", std::to_string(message.Msg),
                       std::to_string(message.WParam) + "," + std::to_string(message.LParam));
    if (WindowState() == wsMinimized)
        Application->Restore();
    else
        Application->BringToFront();
}

void TMainForm::RunMenuTag(TMessage& message)
{
    desk::JournalEvent("message", std::to_string(message.Msg), std::to_string(static_cast<int>(message.WParam)));
    HandleMenuCommand(static_cast<int>(message.WParam));
}

// Filled in with the window messages and timers.
void TMainForm::ForcedClose(TMessage& message) { TForm::Dispatch(message); }
void TMainForm::StoreReportTemplate(TMessage&) {}
void TMainForm::HandleShellCommand(TMessage&) {}
void TMainForm::CrmRemind(TMessage&) {}

// The messenger asks for a portal page.
void TMainForm::PortalPageRequest(TMessage& message)
{
    if (message.LParam) ::PortalPageRequest(*reinterpret_cast<const win::COPYDATASTRUCT*>(message.LParam));
}

// Filled in with the CRM reminder.
bool HasDueCrmActions() { return false; }
