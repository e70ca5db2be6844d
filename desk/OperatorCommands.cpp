#include "desk/OperatorCommands.h"

#include <QString>
#include <algorithm>
#include <functional>
#include <vector>

#include "desk/DeskJournal.h"
#include "desk/MainForm.h"
#include "desk/ServiceAnswers.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/Zaz/ZazRecord.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Modules.h"

using namespace vcl;

namespace {

const char16_t* const SErrorCaption = u"错误";
// The failures of the finance export: what could not be found, or what the export raised.
const char* const SZazNotLoaded = "无法载入财务数据导出库：";
const char* const SZazNoEntry = "财务数据导出库中没有导出入口：";
const char* const SZazFailed = "财务数据导出失败：";

// Child windows that a change of operator keeps: the navigators.
constexpr const char* kKeptChildren[] = {"frmNavigator", "WebNavigatorFrm", "frmTZZFNvgt"};

// The switches of section "DISPLAY" of System.ini: on only when exactly "T".
struct TReminderSwitches {
    bool DueEvent, DueOrderEvent, DuePay, SelectClient;
};

TReminderSwitches readSwitches()
{
    TIniFile ini(g_asCurrDirectory + "/System.ini");
    auto on = [&](const char* key, const char* fallback) { return ini.ReadString("DISPLAY", key, fallback) == "T"; };
    return {on("DueEvent", ""), on("DueOrderEvent", ""), on("DuePay", ""), on("SelectClient", "T")};
}

// One reminder: asks the package first, then the privilege, then shows the form when both and
// the further condition hold.
void remind(const char* check, const std::function<bool()>& granted, bool condition, const char* service, const char* form)
{
    const bool data = desk::AnsweredYes(GlobalCallEx(check, "", nullptr));
    if (granted() && data && condition) GlobalCall(service, form, nullptr);
}

std::function<bool()> privilege(int id)
{
    return [id] { return HasNewPrivilege2(id, 1, false); };
}

void runReminders()
{
    const TReminderSwitches on = readSwitches();
    remind("HasDueEventData", privilege(16), !IsMWLyra() && on.DueEvent, "SHOWDATAFORM", "DueEventForm");
    remind("HasDueOrderEventData", privilege(1812), on.DueOrderEvent, "SHOWDATAFORM", "DueOrderEventForm");
    remind("HasDuePayData", privilege(1802), on.DuePay, "SHOWDATAFORM", "DuePayForm");
    remind("HasClientData", [] { return HasNewPrivilege2(232, 1, false) || HasNewPrivilege2(233, 1, false); }, on.SelectClient,
           "SHOWREPORTFORM", "SelectClientForm");
    if (IsMWNovaVantor() || IsMWNovaQuay() || IsMWForge())
        remind("HasTodoData", privilege(195), true, "SHOWDATAFORM", "TodoListForm");
}

// The children but the navigators, last first, each closed and then freed; what freeing one
// raises does not stop the others.
void closeOperatorWindows()
{
    std::vector<TCustomForm*> children;
    for (int i = 0; i < MainForm->MDIChildCount(); ++i) children.push_back(MainForm->MDIChildren(i));
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        TCustomForm* child = *it;
        if (std::find(std::begin(kKeptChildren), std::end(kKeptChildren), child->Name()) != std::end(kKeptChildren)) continue;
        child->Close();
        try {
            Free(child);
        } catch (const std::exception& e) {
            desk::JournalEvent("child window not freed", e.what());
        }
    }
}

void showExportError(const std::string& text)
{
    win::MessageBox(MainForm, QString::fromStdString(text), QString::fromUtf16(SErrorCaption), win::MB_OK | win::MB_ICONERROR);
}

const char* textOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

void ChangeOperator(int userAtEntry)
{
    {
        MWParams bag("result", Variant(_AccSetData.AccSetName));
        GlobalCall("SETDBUSER", "", &bag);
    }
    GlobalCall("SELECTUSERSHOWMODAL", "", nullptr);
    if (g_iUserID == userAtEntry) return;
    closeOperatorWindows();
    if (IsMWNovaQuay() || IsMWKiosk() || IsMWForge()) MainForm->ShowStartupNavigator();
    SetUserPrivilege(g_iUserID);
    runReminders();
    GlobalCall("SETCRMSYSINFO", "", nullptr);
    GlobalCall("SYSINFOLOAD", "", nullptr);
    MainForm->UpdateStatusBar();
    MainForm->ApplyAccountMenus();
}

void ExportFinanceData()
{
    if (!HasNewPrivilege2(218, 5, true)) return;
    TZazRecord record{};
    record.AccSetID = g_iAccountID;
    record.SQLLogin = textOrNull(g_asSQLLogin);
    record.SQLPassword = textOrNull(g_asSQLPassword);
    record.DefaultConnection = g_DefaultCon;
    record.AccSetConnection = desk::AnsweredAddress(GlobalCallEx("GETACCSETDB", "", nullptr));
    const std::string server = IsNetWork() ? g_asServerName : ".";
    const std::string catalogue = GetDBPrefix() + "MWACCSET";
    const std::string database = GetDBPrefix() + _AccSetData.AccSetName;
    record.CatalogueServer = textOrNull(server);
    record.CatalogueDatabase = textOrNull(catalogue);
    record.AccSetServer = textOrNull(server);
    record.AccSetDatabase = textOrNull(database);

    win::HMODULE library = win::LoadLibrary(ZazLibrary);
    if (!library) return showExportError(SZazNotLoaded + std::string(ZazLibrary));
    std::string failure;
    if (auto entry = reinterpret_cast<TOutPutZAZText>(win::GetProcAddress(library, ZazEntry))) {
        try {
            entry(&record);
        } catch (const std::exception& e) {
            failure = SZazFailed + std::string(e.what());
        }
    } else {
        failure = SZazNoEntry + std::string(ZazLibrary) + " " + ZazEntry;
    }
    win::FreeLibrary(library);
    if (!failure.empty()) showExportError(failure);
}

void ShowUserReport()
{
    if (!HasNewPrivilege2(226, 1, true)) return;
    const bool canAdd = HasNewPrivilege2(226, 2, false);
    const bool canEdit = HasNewPrivilege2(226, 3, false);
    const bool canDelete = HasNewPrivilege2(226, 4, false);
    MWParams bag;
    bag.AddValue("CanBrowse", Variant(true));
    bag.AddValue("CanAddnew", Variant(canAdd));
    bag.AddValue("CanEdit", Variant(canEdit));
    bag.AddValue("CanDelete", Variant(canDelete));
    bag.AddValue("Operator", Variant(g_asUserName));
    bag.AddValue("iAccSetID", Variant(g_iAccountID));
    bag.AddValue("asProductionName", Variant(g_asProductionName));
    GlobalCall("SHOWUSERREPORT", "", &bag);
}
