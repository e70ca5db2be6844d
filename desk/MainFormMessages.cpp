// The main window as the shell's mailbox: the messages of other programs and windows, the
// report-template upload and the CRM reminder timer.
#include <memory>
#include <vector>

#include "dataclient/webdb.h"
#include "desk/DeskJournal.h"
#include "shellcommands/ShellMessages.h"
#include "desk/MainForm.h"
#include "desk/Menuhandler.h"
#include "desk/Messenger.h"
#include "desk/ReportTemplateThread.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/db/DB.h"

using namespace vcl;

namespace {

// The CRM reminder window's command.
constexpr int kCrmReminderCommand = 56213;
// The timer's interval once it has ticked with the connection up.
constexpr unsigned kCrmTimerInterval = 300000;
// What a child may take of the main window's height.
constexpr int kChildHeightMargin = 70;

// The CRM actions due for a reminder (every blank of the text counts).
const char* const kDueActionsStatement =
    "select              count(name)            from              crm_activity m            left join              "
    "crm_comminfo i on i.id = m.comminfoid            where            convert(float,begintime - getdate())            "
    "< convert(float,remindtime)/1440            and remindtime > 0 and needremind = 1 and m.statustype<>2 and ";

void journalMessage(const TMessage& message)
{
    desk::JournalEvent("message", std::to_string(message.Msg),
                       std::to_string(static_cast<long long>(message.WParam)) + "," + std::to_string(static_cast<long long>(message.LParam)));
}

}  // namespace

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

void TMainForm::ForcedClose(TMessage& message)
{
    journalMessage(message);
    FForcedClose = true;
    Application->OnException = TExceptionEvent();
    // The children as they are now: a child that frees itself when closed must not make the
    // walk pass over the next one.
    std::vector<TCustomForm*> children;
    for (int i = 0; i < MDIChildCount(); ++i) children.push_back(MDIChildren(i));
    for (TCustomForm* child : children) {
        child->OnCloseQuery = TCloseQueryEvent();
        child->Close();
    }
    Close();
}

// The messenger asks for a portal page.
void TMainForm::PortalPageRequest(TMessage& message)
{
    if (message.LParam) ::PortalPageRequest(*reinterpret_cast<const win::COPYDATASTRUCT*>(message.LParam));
}

void TMainForm::StoreReportTemplate(TMessage& message)
{
    journalMessage(message);
    // The GUI thread waits: nothing else may use the default connection meanwhile.
    auto thread = std::make_unique<TMyThread>(static_cast<int>(message.WParam), static_cast<win::HWND>(message.LParam));
    thread->Start();
    thread->WaitFor();
}

void TMainForm::HandleShellCommand(TMessage& message)
{
    journalMessage(message);
    const int command = static_cast<int>(message.WParam);
    const int selector = static_cast<int>(message.LParam);
    if (command == 801) {
        MWParams bag("ModID", Variant(selector));
        GlobalCall("SHOWREPORTCENTER", "", &bag);
    } else if (selector == -2) {
        g_bMwiServerFlag = command != 0 && FNavigatorKind != 1 && !IsMWKiosk();
        ApplyAccountMenus();
    } else if (selector == -1) {
        HandleMenuCommand(command);
    } else if (selector == -3) {
        MenuStyleChangeClick(this);
    } else {
        // The shop report keeps the bag it is given, as from the menu.
        auto bag = std::make_unique<MWParams>();
        bag->AddValue("SHOPID", Variant(selector));
        bag->AddValue("MENUTAG", Variant(command));
        GlobalCall("SHOWMSHOPREPORTFORM", "", bag.release());
    }
    for (int i = MDIChildCount() - 1; i >= 0; --i) {
        TCustomForm* child = MDIChildren(i);
        child->OnResize = TNotifyEvent(this, &TMainForm::FitChildHeight);
        FitChildHeight(child);
    }
}

void TMainForm::FitChildHeight(TObject* Sender)
{
    auto* child = dynamic_cast<TControl*>(Sender);
    if (!child) return;
    const int most = Height() - kChildHeightMargin;
    if (child->Height() > most) {
        child->SetTop(0);
        child->SetHeight(most);
    }
}

void TMainForm::CrmRemind(TMessage& message)
{
    journalMessage(message);
    try {
        if (HasDueCrmActions()) HandleMenuCommand(kCrmReminderCommand);
    } catch (const std::exception& e) {
        desk::JournalEvent("crm reminder failed", e.what());
    }
}

void TMainForm::TimerCrmTimer(TObject*)
{
    if (!g_DefaultCon || !g_DefaultCon->Connected()) return;
    Perform(desk::MSG_CRM_REMIND, 0, 0);
    TimerCrm->SetInterval(kCrmTimerInterval);
}

std::string DueCrmActionsStatement()
{
    const std::string operatorCondition =
        g_iSysManager == 1 ? std::string("1=1")
                           : " (privilege like '%|" + std::to_string(g_iUserID) + ",_1_|%' or privilege like 'all')";
    return kDueActionsStatement + operatorCondition;
}

bool HasDueCrmActions()
{
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(Application, DueCrmActionsStatement(), false));
    query->Open();
    return query->Fields()[0]->AsInteger() > 0;
}
