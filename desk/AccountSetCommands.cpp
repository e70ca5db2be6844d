// The account-set commands and the dispatchers of MainMenu1 and MainMenu2.
#include "desk/AccountSetCommands.h"

#include <QString>

#include "dataclient/webdb.h"
#include "desk/AboutForms.h"
#include "desk/DeskJournal.h"
#include "shellcommands/ShellMessages.h"
#include "desk/MainForm.h"
#include "desk/Menuhandler.h"
#include "desk/ServiceAnswers.h"
#include "desk/ShellStarts.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/Messages.h"
#include "platform/win/Modules.h"
#include "platform/win/Processes.h"

using namespace vcl;

namespace {

// Texts of the account-set commands.
const char* const SNewQuestion = "在新增帐套前将关闭当前帐套。\r\n是否继续？";
const char* const SBackupQuestion = "在备份帐套数据前将关闭所有子窗口。\r\n是否继续？";
const char* const SRestoreQuestion = "在恢复帐套数据前将关闭所有子窗口。\r\n是否继续？";
const char* const SStartQuestion = "是否确定现在启用帐套？";
const char* const SPosRunning = "MerrowPOS前台正在运行，请先关闭前台。";
const char* const SUnbalanced = "帐务系统初始数据不平衡，不能开帐,\n请再次调整帐务系统初始数据!";
const char* const SStartFailed = "启用帐套失败: ";
const char* const SStartedMeanwhile = "帐套“%1”已经由其他用户启用，不能再次启用。\n现在显示已启用帐套的菜单。";
const char* const SQuestionCaption = "询问";
const char* const SErrorCaption = "错误";
const char* const SHintCaption = "提示";
// A service of the start that nothing serves, or that answers a negative code: "服务 <name> 返回 <code>".
const char* const SServiceFailed = "服务 ";
const char* const SServiceAnswered = " 返回 ";

const char* const kUpgradeFile = "QB_Upgrade.bpl";
const char* const kUpgradeEntry = "@Upgrade$qip19Classes@TStringList";
const char* const SNoUpgradeEntry = " has no entry ";

using TUpgradeEntry = void (*)(int, TStringList*);

int ask(const char* question)
{
    return win::MessageBox(MainForm, QString::fromUtf8(question), QString::fromUtf8(SQuestionCaption),
                           win::MB_YESNO | win::MB_ICONQUESTION);
}

bool posRunningNow() { return win::FindWindow(desk::PosWindowClass) != 0; }

// The three commands that hand the account set to QB_Upgrade.
struct TUpgradeCommand {
    int Privilege;
    const char* Question;  // null: none asked
    bool CloseAccountSet;  // CloseChildForms' argument
    int Code;
    bool OpenAfterwards;
};
constexpr TUpgradeCommand kBackup{28, SBackupQuestion, false, UpgradeBackup, false};
constexpr TUpgradeCommand kRestore{29, SRestoreQuestion, true, UpgradeRestore, true};
constexpr TUpgradeCommand kMaintenance{30, nullptr, true, UpgradeMaintenance, true};

void runUpgradeCommand(const TUpgradeCommand& command, bool posRunning)
{
    if (!HasNewPrivilege2(command.Privilege, 5, true)) return;
    if (posRunning) {
        win::MessageBox(MainForm, QString::fromUtf8(SPosRunning), QString::fromStdString(g_asProductionName),
                        win::MB_OK | win::MB_ICONSTOP);
        return;
    }
    if (command.Question && ask(command.Question) != win::IDYES) return;
    if (!MainForm->CloseChildForms(command.CloseAccountSet)) return;
    RunUpgradePackage(command.Code);
    if (command.OpenAfterwards) MainForm->OpenAccountSet();
}

void newAccountSet()
{
    if (ask(SNewQuestion) != win::IDYES) return;
    if (CloseAccountSet()) RunCreateDatabase();
}

void closeAccountSetCommand(bool fullMenu)
{
    if (!MainForm->CloseChildForms(true)) return;
    g_asAccountFileName.clear();
    MainForm->SetMenu(MainForm->MainMenu2);
    MainForm->SetCaption(QString::fromStdString(GetMainCaption()));
    if (fullMenu && MainForm->TimerCrm->Enabled()) MainForm->TimerCrm->SetEnabled(false);
    SetLock("ACCSHARE", false, true);
}

void showModalAboutBox()
{
    if (IsMWBarter()) {
        std::unique_ptr<TAboutBox2> box(new TAboutBox2(Application));
        AboutBox2 = box.get();
        box->ShowModal();
        AboutBox2 = nullptr;
    } else {
        std::unique_ptr<TAboutBox> box(new TAboutBox(Application));
        AboutBox = box.get();
        box->ShowModal();
        AboutBox = nullptr;
    }
}

// The list rows of MainMenu1: a form of a business package by name.
struct TFormRow {
    int Tag;
    const char* Service;
    const char* FormId;
};
constexpr TFormRow kFormRows[] = {
    {201, "SHOWDATAFORM", "AreaListForm"},
    {202, "SHOWDATAFORM", "ClientListForm"},
    {203, "SHOWDATAFORM", "VendorListForm"},
    {204, "SHOWDATAFORM", "DePartmentListForm"},
    {205, "SHOWDATAFORM", "EmpTypeListForm"},
    {206, "SHOWDATAFORM", "PersonListForm"},
    {207, "SHOWDATAFORM", "StoreListForm"},
    {208, "SHOWDATAFORM", "GoodsTypeListForm"},
    {209, "SHOWDATAFORM", "UnitListForm"},
    {210, "SHOWDATAFORM", "GoodsListForm"},
    {211, "SHOWDATAFORM", "BankListForm"},
    {212, "SHOWDATAFORM", "SetPOSStoreForm"},
    {213, "SHOWDATAFORM", "GoodsinitListForm"},
    {214, "SHOWDATAFORM", "SetGoodsPriceListForm"},
    {215, "SHOWDATAFORM", "PayTypeListForm"},
    {216, "SHOWDATAFORM", "IETypeListForm"},
    {217, "SHOWDATAFORM", "NewDiscListForm"},
    {218, "SHOWDATAFORM", "GCMListForm"},
    {219, "SHOWBILLFORM", "DeputeSaleInitForm"},
    {220, "SHOWBILLFORM", "ValuedRecieveInitForm"},
    {301, "SHOWFINANCEFORM", "FRMSUBJECT1"},
    {302, "SHOWFINANCEFORM", "FRMCREDBRIEF"},
    {303, "SHOWDATAFORM", "MoneyListForm"},
    {304, "SHOWDATAFORM", "AssetTypeListForm"},
    {305, "SHOWDATAFORM", "IncrDecrListForm"},
    {306, "SHOWDATAFORM", "UsedTypeListForm"},
    {307, "SHOWFIXEDFORM", "INITASTLISTFORM"},
    {308, "SHOWFINANCEFORM", "FRISTSUBJECTINIT"},
    {321, "SHOWDATAFORM", "PosListForm"},
    {3311, "SHOWDATAFORM", "ShopListForm"},
    {3312, "SHOWDATAFORM", "TraderListForm"},
};

// The claim of the start: the state goes from not started to started inside the start's
// transaction, before anything is deleted. ItemName is the table's key, so the update changes
// one row, or none when another client has started the account set since this one opened it;
// the row stays locked by this transaction until it ends, so of two starts only one claims it.
const char* const kClaimStart = "update AccSetInfo set ItemValue = '1' where ItemName = 'AccSetState' and ItemValue = '0'";

// The shell of a started account set: the full menu and the navigator.
void showStartedAccountSet()
{
    _AccSetData.State = 1;
    MainForm->ResetMainMenu();
    MainForm->SetMenu(MainForm->MainMenu);
    MainForm->ApplyAccountMenus();
    MainForm->ShowStartupNavigator();
    MainForm->MenuNavBar->SetEnabled(false);
}

// A service of the start inside the transaction: nothing serving it or a negative code is a
// failure, so that the start is rolled back rather than committed half done.
void startStep(const char* service, MWParams* bag)
{
    const int result = GlobalCall(service, "", bag);
    if (result < 0) throw Exception(SServiceFailed + std::string(service) + SServiceAnswered + std::to_string(result));
}

}  // namespace

// ---- Commands ----------------------------------------------------------------------------------

void OpenAccountSetCommand()
{
    // The selection closes the windows and the account set first, and a selection the server
    // cannot serve ends the program: without the server nothing is given up.
    std::string problem;
    if (!ServerReachable(problem)) {
        win::MessageBox(MainForm, QString::fromStdString(problem), QString::fromUtf8(SErrorCaption), win::MB_OK | win::MB_ICONERROR);
        return;
    }
    MainForm->OpenAccountSet();
}

void RunCreateDatabase()
{
    GlobalCall("CreateDatabase", "", nullptr);
    MainForm->ApplyAccountMenus();
    GlobalCall("SetShopMenu", "", nullptr);
}

bool CloseAccountSet()
{
    if (!MainForm->CloseChildForms(true)) return false;
    g_asAccountFileName.clear();
    MainForm->SetMenu(MainForm->MainMenu2);
    MainForm->SetCaption(QString::fromStdString(GetMainCaption()));
    GlobalCall("LogoutSend", "", nullptr);
    return true;
}

std::unique_ptr<TStringList> UpgradeSettings()
{
    const std::string product = std::to_string(GetCurrentProductID());
    auto list = std::make_unique<TStringList>();
    list->Add("asMainDBDir=" + g_asMainDBDir);
    list->Add("asCurrDirectory=" + g_asCurrDirectory);
    list->Add("asDataDirectory=" + g_asDataDirectory);
    list->Add("asTemplateDirectory=" + g_asTemplateDirectory);
    list->Add("asTempDirectory=" + g_asTempDirectory);
    list->Add("asBackupDirectory=" + g_asBackupDirectory);
    list->Add("asSQLLogin=" + g_asSQLLogin);
    list->Add("asSQLPassword=" + g_asSQLPassword);
    list->Add("asAppVersion=" + AppVersionText());
    list->Add("asProductionName=" + g_asProductionName);
    list->Add("asVersionNumber=" + g_asVersionNumber);
    list->Add("asAccSetName=" + _AccSetData.AccSetName);
    list->Add("asCorpName=" + _AccSetData.CorpName);
    list->Add(std::string("IsNetWork=") + (IsNetWork() ? "True" : "False"));
    list->Add("asProductID=" + product);
    list->Add("IBServerDirectory=" + g_asIBServerDirectory);
    return list;
}

void RunUpgradePackage(int command)
{
    const std::unique_ptr<TStringList> settings = UpgradeSettings();
    const win::HMODULE module = LoadPackage(kUpgradeFile);
    struct TUnload {
        win::HMODULE Module;
        ~TUnload() { UnloadPackage(Module); }
    } unload{module};
    auto entry = reinterpret_cast<TUpgradeEntry>(win::GetProcAddress(module, kUpgradeEntry));
    if (!entry) throw Exception(kUpgradeFile + std::string(SNoUpgradeEntry) + kUpgradeEntry);
    entry(command, settings.get());
}

void StartAccountSet()
{
    if (!HasNewPrivilege2(203, 5, true)) return;
    if (!MainForm->CloseChildForms(false)) return;
    if (!SetLock("ACCLOCK", true, true)) return;
    if (ask(SStartQuestion) != win::IDYES) {
        SetLock("ACCLOCK", false, true);
        return;
    }
    auto fail = [](const std::string& message) {
        SetLock("ACCLOCK", false, true);
        win::MessageBox(MainForm, QString::fromUtf8(SStartFailed) + QString::fromStdString(message), QString::fromUtf8(SHintCaption),
                        win::MB_OK | win::MB_ICONWARNING);
    };
    try {
        g_DefaultCon->BeginTrans();
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    try {
        // A window opened before another client started the account set still offers the
        // start; running it again would delete the started account set's balances.
        if (!g_DefaultCon->Execute(kClaimStart)) {
            g_DefaultCon->RollbackTrans();
            SetLock("ACCLOCK", false, true);
            showStartedAccountSet();
            win::MessageBox(MainForm, QString::fromUtf8(SStartedMeanwhile).arg(QString::fromStdString(_AccSetData.AccSetName)),
                            QString::fromUtf8(SHintCaption), win::MB_OK | win::MB_ICONINFORMATION);
            return;
        }
        startStep("CreateInitBala", nullptr);
        startStep("InitialInitBala", nullptr);
        const Variant balanced = GlobalCallEx("InitBalaCheck", "", nullptr);
        if (desk::NotServed(balanced))
            throw Exception(SServiceFailed + std::string("InitBalaCheck") + SServiceAnswered + balanced.ToString());
        if (!balanced.ToBoolean()) {
            g_DefaultCon->RollbackTrans();
            win::MessageBox(MainForm, QString::fromUtf8(SUnbalanced), QString::fromUtf8(SErrorCaption), win::MB_OK);
            SetLock("ACCLOCK", false, true);
            return;
        }
        g_DefaultCon->Execute("Delete From Balance");
        g_DefaultCon->Execute("Delete From ProfitLoss");
        MWParams period;
        period.AddValue("Year", Variant::Word(_AccSetData.CurrAccYear));
        period.AddValue("Month", Variant::Word(_AccSetData.CurrAccMonth));
        startStep("StartAccount", &period);
        startStep("InitAstBalaToBegin", &period);
        MWParams state("iState", Variant(1));
        startStep("SetAccSetState", &state);
        g_DefaultCon->Execute("execute StartAccSet");
        g_DefaultCon->CommitTrans();
    } catch (const std::exception& e) {
        // The transaction goes back whatever ended it; a rollback that fails itself (the
        // connection lost) leaves the server to end it with the connection.
        try {
            if (g_DefaultCon->Token()) g_DefaultCon->RollbackTrans();
        } catch (const std::exception& rollback) {
            desk::JournalEvent("rollback failed", rollback.what());
        }
        fail(e.what());
        return;
    }
    showStartedAccountSet();
    SetLock("ACCLOCK", false, true);
}

// ---- Dispatchers -------------------------------------------------------------------------------

void RunAccountSetCommand(int tag, bool posRunning)
{
    switch (tag) {
    case 101: newAccountSet(); break;
    case 103: closeAccountSetCommand(true); break;
    case 110: runUpgradeCommand(kBackup, posRunning); break;
    case 111: runUpgradeCommand(kRestore, posRunning); break;
    case 112: runUpgradeCommand(kMaintenance, posRunning); break;
    default: break;
    }
}

void AccountSetMenuCommand(int tag)
{
    const bool posRunning = posRunningNow();
    for (const TFormRow& row : kFormRows)
        if (row.Tag == tag) {
            GlobalCall(row.Service, row.FormId, nullptr);
            return;
        }
    switch (tag) {
    case 101: newAccountSet(); break;
    case 102: OpenAccountSetCommand(); break;
    case 103: closeAccountSetCommand(false); break;
    case 104: runUpgradeCommand(kBackup, posRunning); break;
    case 105: runUpgradeCommand(kRestore, posRunning); break;
    case 106: StartAccountSet(); break;
    case 107: MainForm->Close(); break;
    case 108: HandleMenuCommand(104); break;
    case 109: HandleMenuCommand(105); break;
    case 401: ShowHelpFile(); break;
    case 402: showModalAboutBox(); break;
    default: break;
    }
}

void AccountSetMenu2Command(int tag)
{
    const bool posRunning = posRunningNow();
    switch (tag) {
    case 101: RunCreateDatabase(); break;
    case 102: OpenAccountSetCommand(); break;
    case 103: runUpgradeCommand(kMaintenance, posRunning); break;
    case 104: MainForm->Close(); break;
    case 201: ShowHelpFile(); break;
    case 202: showModalAboutBox(); break;
    default: break;
    }
}
