// The main window and the account set: opening one (selection, menus, navigator, start-up
// reminders, CRM timer), closing the child windows, the navigator and the window menu's items.

#include "shellcommands/ShellMessages.h"
#include "desk/MainForm.h"
#include "desk/Messenger.h"
#include "desk/ServiceAnswers.h"
#include "desk/WebNavigator.h"
#include "dataclient/webdb.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/db/DB.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Messages.h"

using namespace vcl;

namespace {

// Disabled at the start of every OpenAccountSet. A name that MenuItemNamed does not find is passed
// over, so the list may hold items that the menus lack.
constexpr const char* kEditItems[] = {"InsertLineItem", "DeleteLineItem", "EditItem",     "NewItem",  "DeleteItem",
                                      "RefreshItem",    "FirstItem",      "PreviousItem", "NextItem", "LastItem"};
constexpr const char* kWebNavigatorName = "WebNavigatorFrm";
constexpr const char* kNewNavigatorName = "frmNewNvgt";
constexpr const char* kProduceNavigatorName = "frmProduceNvgt";
constexpr const char* kNavigatorName = "frmNavigator";
constexpr const char* kBarNavigatorName = "frmTZZFNvgt";
const char16_t* const SShowNavBar = u"显示导航条(&N)";
const char16_t* const SHideNavBar = u"隐藏导航条(&N)";

// The editions whose navigator is the web page.
bool webNavigatorEdition()
{
    return IsMWLyra() || IsBrisk() || IsMWNovaVantor() || IsMWNovaCrest() || IsBrisk_Surge() || IsMWNovaCrest_Surge() ||
           IsMWNovaVantor_Surge();
}

// Reminder switches of System.ini count only as exactly "T".
bool switchOn(const std::string& value) { return value == "T"; }

// Puts a yes/no question to a service by name, with an empty argument and no parameter bag;
// AnsweredYes turns the reply into the bool.
bool askBool(const char* service) { return desk::AnsweredYes(GlobalCallEx(service, "", nullptr)); }

}  // namespace

// The tests run in order and a later match overwrites an earlier one, so moving a line can change
// the result. Example: on a network with IsMWForge true, 6 is set and then replaced by 7.
int TMainForm::SelectNavigatorKind()
{
    const bool network = IsNetWork();
    int kind = 10;
    if (IsMWNovaVantor()) kind = 8;
    if (IsMWNovaQuay()) kind = 0;
    if (IsMWKiosk()) kind = 1;
    if (network && IsMWNovaQuay()) kind = 4;
    if (network && IsMWKiosk()) kind = 5;
    if (IsMWForge()) kind = 6;
    if (IsMWForge() && network) kind = 7;
    // Raises 8 to 9 only if no test in between has replaced the 8.
    if (network && kind == 8) kind = 9;
    if (IsBrisk()) kind = 12;
    if (network && IsBrisk()) kind = 13;
    // Must stay last: kind is still 10 here only when no edition test matched, and the network
    // then makes it 11.
    if (network && kind == 10) kind = 11;
    return kind;
}

unsigned TMainForm::FirstCrmTimerInterval(TDateTime now)
{
    int h, m, s, ms;
    DecodeTime(now, h, m, s, ms);
    // Takes the time already spent in the current five minutes from 300000. At 10:07:30.250 that
    // is 300000 - 120000 - 30000 - 250 = 149750, which ends at 10:10:00. Exactly on a mark the
    // result is 300000, not 0, so the timer never gets a zero interval.
    return static_cast<unsigned>(300000 - (m % 5) * 60000 - s * 1000 - ms);
}

void TMainForm::OpenAccountSet()
{
    for (const char* name : kEditItems)
        if (TMenuItem* item = MenuItemNamed(name)) item->SetEnabled(false);
    // A child that refuses to close ends the whole operation before the selection is shown, and
    // the present account set stays open.
    if (!CloseChildForms(true)) return;

    MWParams bag;
    // From here on the old account set is closed and MainMenu2 is showing; a negative answer
    // leaves the window in that state.
    if (GlobalCall("frmSelectAccSet", "SHOWMODAL", &bag) < 0) return;
    if (bag.GetValue("ModalResult").ToInt32() != 1) {
        // The selection was cancelled: the program ends.
        Application->Terminate();
        return;
    }
    // The layout is applied before either menu is attached, for a started and an unstarted account
    // set alike.
    ApplyAccountMenus();
    WriteLog('T', 100, 'T', "", "");
    // An account set that is not started gets the small menu and nothing else: no navigator,
    // reminders, CRM timer or messenger command.
    if (_AccSetData.State == 0) {
        SetMenu(MainMenu1);
        return;
    }
    SetMenu(MainMenu);
    ShowStartupNavigator();
    if (!IsMWLyra()) runStartupReminders();

    if (IsMWNovaVantor() || IsMWNovaQuay() || IsMWForge() || IsBrisk_Surge() || IsMWNovaCrest_Surge() || IsMWNovaVantor_Surge()) {
        // One of the two privileges is enough, and they are looked up only after the service has
        // reported data.
        if (askBool("HasTodoData") && (HasNewPrivilege2(195, 1, false) || HasNewPrivilege2(611, 1, false)))
            GlobalCall("SHOWDATAFORM", "TodoListForm", nullptr);
    }
    if (IsMWNovaWeave() || IsMWNovaArbor() || IsBrisk_Surge() || IsMWNovaCrest_Surge() || IsMWNovaVantor_Surge()) {
        // The interval is set before the timer is enabled so that the first tick falls on a full
        // five minutes. TimerCrmTimer changes it to the regular 300000 after a tick that finds the
        // connection up.
        TimerCrm->SetInterval(FirstCrmTimerInterval(Now()));
        TimerCrm->SetEnabled(true);
        // Reminds at once instead of waiting for the first tick. Perform runs CrmRemind through
        // Dispatch before it returns, and that queries the database, hence the connection test.
        if (g_DefaultCon && g_DefaultCon->Connected()) Perform(desk::MSG_CRM_REMIND, 0, 0);
    }
    if (IsBrisk_Surge() || IsMWNovaCrest_Surge() || IsMWNovaVantor_Surge()) SendMessengerCommand(6);
}

void TMainForm::runStartupReminders()
{
    std::string dueEvent, dueOrderEvent, duePay, selectClient;
    {
        // The block closes the ini file before any reminder window opens.
        TIniFile ini(g_asCurrDirectory + "/System.ini");
        dueEvent = ini.ReadString("DISPLAY", "DueEvent", "");
        dueOrderEvent = ini.ReadString("DISPLAY", "DueOrderEvent", "");
        duePay = ini.ReadString("DISPLAY", "DuePay", "");
        // The only switch that defaults to "T": a missing SelectClient entry means on, while the
        // other three count as off when missing.
        selectClient = ini.ReadString("DISPLAY", "SelectClient", "T");
    }
    // Each reminder needs data, the privilege and its switch together. The switch is tested last,
    // so the service is asked even when the reminder is turned off.
    if (askBool("HasDueEventData") && HasNewPrivilege2(16, 1, false) && switchOn(dueEvent))
        GlobalCall("SHOWDATAFORM", "DueEventForm", nullptr);
    if (askBool("HasClientData") && (HasNewPrivilege2(232, 1, false) || HasNewPrivilege2(233, 1, false)) &&
        switchOn(selectClient))
        GlobalCall("SHOWREPORTFORM", "SelectClientForm", nullptr);
    // For IsBrisk the payment and order reminders below are left out.
    if (IsBrisk()) return;
    if (askBool("HasDuePayData") && HasNewPrivilege2(1802, 1, false) && switchOn(duePay))
        GlobalCall("SHOWDATAFORM", "DuePayForm", nullptr);
    if (askBool("HasDueOrderEventData") && HasNewPrivilege2(1812, 1, false) && switchOn(dueOrderEvent))
        GlobalCall("SHOWDATAFORM", "DueOrderEventForm", nullptr);
}

bool TMainForm::CloseChildForms(bool closeAccountSet)
{
    // The component name of the one child that survives when the account set stays open. It
    // depends on the edition and must match the names the navigator windows carry.
    const char* navigator = webNavigatorEdition() ? kWebNavigatorName
                            : IsMWNovaQuay() || IsMWKiosk() ? kNewNavigatorName
                                                             : kNavigatorName;
    // The children in index order, taken first: closing one changes the order of the rest.
    std::vector<TCustomForm*> children;
    for (int i = 0; i < MDIChildCount(); ++i) children.push_back(MDIChildren(i));
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        TCustomForm* child = *it;
        if (SameText(child->Name(), navigator) && !closeAccountSet) continue;
        // Children closed before the refusal stay closed, and neither the report program is
        // notified nor the account set touched.
        if (!child->CloseQuery()) return false;
        child->Close();
    }
    notifyReportProgram(desk::ReportChildrenClosed);
    if (closeAccountSet) {
        GlobalCall("CLOSEDBSTARTUP", "", nullptr);
        SetMenu(MainMenu2);
        clearStatusPanels();
        // Nor does the caption name the closed account set while the next one is chosen.
        const std::string openFile = g_asAccountFileName;
        // GetMainCaption takes the file name from this global, so it is emptied just for the call
        // and then put back for later readers.
        g_asAccountFileName.clear();
        SetCaption(QString::fromStdString(GetMainCaption()));
        g_asAccountFileName = openFile;
        for (const char* service : {"FREECRMCON", "CREATECRMCON", "FREEOACON", "CREATEOACON", "LogoutSend"})
            GlobalCall(service, "", nullptr);
    }
    return true;
}

void TMainForm::openStartupDatasets(bool open)
{
    for (const char* table : {"tblShopReg", "tblShopType"}) {
        // The packages own the datasets; an address that is none (no package serves it) is skipped.
        const intptr_t address = desk::AnsweredAddress(GlobalCallEx("GETSTARTUPDATASET", table, nullptr));
        if (!address) continue;
        // The service hands the dataset over as an integer address. It is only opened or closed
        // here, never deleted, since a package owns it.
        auto* dataset = reinterpret_cast<TDataSet*>(address);
        if (open)
            dataset->Open();
        else
            dataset->Close();
    }
}

void TMainForm::ShowStartupNavigator()
{
    // The other editions open no window here; they only get the two start-up datasets opened.
    if (webNavigatorEdition() || IsMWBarter())
        ShowWebNavigator();
    else
        openStartupDatasets(true);
}

void TMainForm::CloseStartupDatasets() { openStartupDatasets(false); }

// The caption offers the opposite of the present state. Hiding also hides PlaceHolderPanel, but
// showing does not make the panel visible again here.
void TMainForm::SetNavigatorBarHidden(bool hidden)
{
    FNavBarShown = !hidden;
    MenuNavBar->SetEnabled(!hidden);
    if (hidden) PlaceHolderPanel->SetVisible(false);
    MenuNavBar->SetCaption(QString::fromUtf16(hidden ? SShowNavBar : SHideNavBar));
}

void TMainForm::MenuStyleChangeClick(TObject*)
{
    if (webNavigatorEdition()) {
        if (!FormIsExist(kWebNavigatorName)) ShowStartupNavigator();
    } else if (IsMWNovaQuay() || IsMWKiosk() || IsMWForge()) {
        if (!FormIsExist(kNewNavigatorName) && !FormIsExist(kProduceNavigatorName)) ShowStartupNavigator();
    } else if (FormIsExist(kBarNavigatorName)) {
        // Passing the present state as hidden makes this a toggle: with the bar shown, true is
        // passed, and FNavBarShown becomes false.
        SetNavigatorBarHidden(FNavBarShown);
    } else {
        ShowStartupNavigator();
        // Run after the navigator call so that flag, menu item and caption agree on a shown bar.
        SetNavigatorBarHidden(false);
    }
}

void TMainForm::NavigatorItemClick(TObject*)
{
    if (!FormIsExist(kWebNavigatorName)) ShowStartupNavigator();
}

void TMainForm::MenuCloseAllClick(TObject*)
{
    std::vector<TCustomForm*> children;
    for (int i = 0; i < MDIChildCount(); ++i) children.push_back(MDIChildren(i));
    // The navigators stay: the packages' one and the web page of the web-navigator editions.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (!SameText((*it)->Name(), kNavigatorName) && !SameText((*it)->Name(), kWebNavigatorName)) (*it)->Close();
}

void TMainForm::ResetMainMenu()
{
    // Attaching an empty menu first detaches the current one, so only the temporary menu is
    // deleted and the form's three menus can be set again later.
    auto* empty = new TMainMenu(this);
    SetMenu(empty);
    delete empty;
}
