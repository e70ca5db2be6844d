// The navigator page: its form, the choice of the edition's page, and the commands of its links.
#include "desk/WebNavigator.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMetaObject>
#include <algorithm>
#include <functional>
#include <vector>

#include "desk/DeskJournal.h"
#include "shellcommands/ShellMessages.h"
#include "desk/MainForm.h"
#include "desk/Menuhandler.h"
#include "desk/Messenger.h"
#include "packages/QB_ExtInterface/QB_ExtInterface.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/Zevcomp6/Xpmenu.h"
#include "platform/browser/WebBrowser.h"
#include "platform/core/Windows.h"
#include "platform/db/DB.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/PostQueued.h"
#include "platform/win/Messages.h"
#include "platform/win/Processes.h"

using namespace vcl;

TWebNavigatorFrm* WebNavigatorFrm = nullptr;

namespace {

// Texts of the navigator.
const char16_t* const SCaption = u"导航图";
const char16_t* const SNotInEdition = u"本版本不提供此功能!";
const char16_t* const SHintCaption = u"提示";
const char16_t* const SRunOnServer = u"请在服务器端运行此功能。";

// The popup menus: the menu, whether its items are drawn by the menu painter, and its items
// (component name, caption, Tag; "-" a separator).
struct TItemDesign {
    const char* Name;
    const char* Caption;
    int Tag;
};
// Menu is a pointer to member: it names the form's field in which the constructor stores the
// finished menu, so one loop can build them all.
struct TMenuDesign {
    const char* Name;
    TPopupMenu* TWebNavigatorFrm::*Menu;
    bool OwnerDraw;
    std::vector<TItemDesign> Items;
};
const std::vector<TMenuDesign>& menuDesigns()
{
    // Built on the first call and kept. The item names must be unique within the form, because
    // MenuItemNamed looks them up there, and each Tag is the number that PurMenuClick posts.
    static const std::vector<TMenuDesign> designs = {
        {"PurchaseMenu", &TWebNavigatorFrm::PurchaseMenu, true,
         {{"PurMenu", "采购价格分析", 81921},
          {"N64", "年度采购量分析", 81922},
          {"N65", "年度采购比率分析", 81923},
          {"N8", "-", 0},
          {"N1", "时期采购图形", 80705},
          {"N2", "年采购量图形", 80706}}},
        {"SaleMenu", &TWebNavigatorFrm::SaleMenu, true,
         {{"MenuItem1", "销售价格分析", 81901},
          {"MenuItem2", "年度销售量分析", 81902},
          {"MenuItem3", "年度销售比率分析", 81903},
          {"MenuItem4", "年度销售毛利分析", 81904},
          {"N3", "-", 0},
          {"N4", "时期销售图形", 80701},
          {"N5", "商品销售图形", 80702},
          {"N6", "年销售量图形", 80703},
          {"N7", "年度销售毛利图形", 80704}}},
        {"PayReceiveMenu", &TWebNavigatorFrm::PayReceiveMenu, true,
         {{"PayMenu", "应收款帐龄分析", 80502}, {"ReceiveMenu", "应付款帐龄分析", 80602}}},
        {"OnHandMenu", &TWebNavigatorFrm::OnHandMenu, true,
         {{"MenuItem25", "库存结构分析", 81930}, {"MenuItem26", "年度库存量分析", 81931}}},
        {"InfoCenterMenu", &TWebNavigatorFrm::InfoCenterMenu, false,
         {{"N9", "公司数据中心", 81701},
          {"N10", "客户数据中心", 81702},
          {"N13", "客户明细中心", 81703},
          {"N11", "供应商数据中心", 81704},
          {"N14", "供应商明细中心", 81705},
          {"N12", "货品数据中心", 81706},
          {"N15", "货品明细中心", 81707}}},
        {"CRMMenu", &TWebNavigatorFrm::CRMMenu, false,
         {{"N16", "客户案例", 326}, {"N17", "产品案例", 327}, {"N18", "客户销售分析", 80217}, {"N19", "产品销售分析", 80218}}},
    };
    return designs;
}

// The analysis menu a link's fourth field names.
struct TAnalysisMenu {
    const char* Word;
    TPopupMenu* TWebNavigatorFrm::*Menu;
};
// The words are compared with the link's fourth field exactly, so they must match the text in the
// pages character for character.
constexpr TAnalysisMenu kAnalysisMenus[] = {
    {"采购分析", &TWebNavigatorFrm::PurchaseMenu}, {"销售分析", &TWebNavigatorFrm::SaleMenu},
    {"往来分析", &TWebNavigatorFrm::PayReceiveMenu}, {"仓库分析", &TWebNavigatorFrm::OnHandMenu},
    {"客户关系", &TWebNavigatorFrm::CRMMenu},       {"数据中心", &TWebNavigatorFrm::InfoCenterMenu},
};

// The sale items the Brisk_Surge edition does not offer.
constexpr const char* kBriskSurgeHidden[] = {"N65", "MenuItem3", "MenuItem4", "N7"};

// The portal words of a fifth field and their pages.
struct TPortalWord {
    const char* Word;
    int Page;
};
constexpr TPortalWord kPortalWords[] = {{"商铺管理", 1}, {"我的商铺", 2}, {"信息发布", 3}, {"在线办公", 4}, {"在线业务", 5}};

// The sibling programs, below the program folder's parent.
struct TSibling {
    const char* Word;
    const char* Program;
};
// Paths relative to the folder above the program folder: with the program in /opt/app/Desk, "Vega"
// starts /opt/app/MWVega/mwvega.exe.
constexpr TSibling kSiblings[] = {{"Nova", "MWNovaCrest/mwnovacrest.exe"}, {"Vega", "MWVega/mwvega.exe"}};

// Menu commands that the main window runs from MSG_SHELL_COMMAND, as other windows post them.
constexpr int kPostedCommands[] = {104, 105, 110, 111, 112};

// The program folder without its trailing separator.
std::string programFolder()
{
    // Without the separator, NavigatorPagePath can add its own "/", and NavigatorCommand's search
    // for the last "/" finds the parent folder instead of the program folder itself.
    std::string folder = win::ProgramFolder();
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

win::HWND mainWindow() { return MainForm ? MainForm->Handle() : 0; }

}  // namespace

// ---- The page of the edition ------------------------------------------------------------------

std::string NavigatorEditionCode()
{
    // The default and the two plain tests may be overwritten by the chain below, in which the
    // first hit wins. When IsBrisk() and IsBrisk_Surge() both hold, "Brisk" is set first and
    // "Brisk_Surge" replaces it, unless an earlier test of the chain applies.
    std::string code = "Crest";
    if (IsMWNovaVantor()) code = "Vantor";
    if (IsBrisk()) code = "Brisk";
    if (IsMWNovaQuay())
        code = "Quay";
    else if (IsMWKiosk())
        code = "Kiosk";
    else if (IsMWLyra())
        code = "Lyra";
    else if (IsMWNovaWeave())
        code = "NovaWeave";
    else if (IsMWBarter())
        code = "Barter";
    else if (IsMWNovaArbor())
        code = "Arbor";
    else if (IsMWNovaVantor_Surge())
        code = "Vantor_Surge";
    else if (IsBrisk_Surge())
        code = "Brisk_Surge";
    else if (IsMWNovaCrest_Surge())
        code = "Crest_Surge";
    return code;
}

// For a program folder /opt/app and the code "Crest" this is /opt/app/NavigatorCrest/Index.htm.
std::string NavigatorPagePath() { return programFolder() + "/Navigator" + NavigatorEditionCode() + "/Index.htm"; }

std::optional<std::array<std::string, 5>> NavigatorLinkFields(std::string_view url)
{
    const size_t open = url.find('[');
    const size_t close = url.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
    // With "]" before "[" the length close - open - 1 would wrap around, as size_t is unsigned;
    // the test gives an empty command instead.
    const std::string_view command = close > open ? url.substr(open + 1, close - open - 1) : std::string_view();
    std::array<std::string, 5> fields;
    // Each call takes one field and moves pos behind it. "[ShowCW;;;;12]" gives "ShowCW", three
    // empty fields and "12"; a sixth field would not be read.
    size_t pos = 0;
    for (std::string& field : fields) field = ExtractFieldName(command, pos);
    return fields;
}

// ---- The form ---------------------------------------------------------------------------------

TWebNavigatorFrm::TWebNavigatorFrm(TComponent* owner) : TForm(owner)
{
    SetName("WebNavigatorFrm");
    SetCaption(QString::fromUtf16(SCaption));
    SetFormStyle(fsMDIChild);
    SetFormBorderStyle(bsSingle);
    SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize});
    SetPosition(poDefault);
    // Only registers the handler: the page is loaded when ShowWebNavigator calls
    // AfterConstruction, after the browser and the menus have been made.
    OnCreate = TNotifyEvent(this, &TWebNavigatorFrm::FormCreate);
    OnClose = TCloseEvent(this, &TWebNavigatorFrm::FormClose);

    CppWebBrowser1 = new TWebBrowser(this);
    CppWebBrowser1->SetName("CppWebBrowser1");
    CppWebBrowser1->SetParent(this);
    CppWebBrowser1->SetAlign(alClient);
    CppWebBrowser1->OnBeforeNavigate2 = TBeforeNavigate2Event(this, &TWebNavigatorFrm::CppWebBrowser1BeforeNavigate2);

    for (const TMenuDesign& design : menuDesigns()) {
        auto* menu = new TPopupMenu(this);
        menu->SetName(design.Name);
        menu->SetOwnerDraw(design.OwnerDraw);
        for (const TItemDesign& d : design.Items) {
            // The form owns the items, not the menu, so that FindComponent on the form can find
            // them by name.
            auto* item = new TMenuItem(this);
            item->SetName(d.Name);
            item->SetCaption(QString::fromUtf8(d.Caption));
            item->Tag = d.Tag;
            // IsLine goes by the caption "-", so the caption has to be set before this test.
            // Separators get no click handler.
            if (!item->IsLine()) item->OnClick = TNotifyEvent(this, &TWebNavigatorFrm::PurMenuClick);
            menu->Items()->Add(item);
        }
        this->*design.Menu = menu;
    }
    XPMenu1 = MakeShellMenuPainter(this);

    // What the constructor sets after the form resource.
    SetLeft(0);
    SetTop(0);
    SetHeight(483);
    SetWidth(776);
    // The Lyra edition gets 792 by 500 in place of the 776 by 483 just set.
    if (IsMWLyra()) {
        SetWidth(792);
        SetHeight(500);
    }
}

TWebNavigatorFrm::~TWebNavigatorFrm()
{
    // Several navigators can exist at once. Closing an older one must leave the pointer to the
    // newer one as it is.
    if (WebNavigatorFrm == this) WebNavigatorFrm = nullptr;
}

// The cast gives null both for an unknown name and for a component that is not a menu item.
TMenuItem* TWebNavigatorFrm::MenuItemNamed(std::string_view name) const { return dynamic_cast<TMenuItem*>(FindComponent(name)); }

void TWebNavigatorFrm::FormCreate(TObject*)
{
    // N65 sits in the purchase menu, the other three in the sale menu. The result is used without
    // a null test, so each name in kBriskSurgeHidden must exist in menuDesigns().
    if (NavigatorEditionCode() == "Brisk_Surge")
        for (const char* name : kBriskSurgeHidden) MenuItemNamed(name)->SetVisible(false);
    const std::string page = NavigatorPagePath();
    desk::JournalEvent("navigator page", page);
    CppWebBrowser1->Navigate(QString::fromStdString(page));
}

// caFree destroys the form after closing. That clears WebNavigatorFrm if it points here and drops
// alive_, so queued commands that need the form are skipped.
void TWebNavigatorFrm::FormClose(TObject*, TCloseAction& Action) { Action = caFree; }

void TWebNavigatorFrm::PurMenuClick(TObject* Sender)
{
    // Posted, not sent: the click handler returns before the main window runs the command, and the
    // Tag is all that travels with the message.
    const auto tag = static_cast<win::WPARAM>(static_cast<TComponent*>(Sender)->Tag);
    win::PostMessage(mainWindow(), desk::MSG_RUN_MENU_TAG, tag, 0);
}

// ---- Links ------------------------------------------------------------------------------------

void TWebNavigatorFrm::runAfterCallback(const std::string& what, std::function<void()> command, bool needsForm)
{
    // The form holds the one lasting reference to alive_, so this weak copy expires with the form.
    // The call is queued on qApp and not on the form, so that commands which do not need the form
    // still run after it has closed.
    std::weak_ptr<int> alive = alive_;
    vcl::PostQueued(
        qApp,
        [what, command = std::move(command), alive, needsForm] {
            if (needsForm && alive.expired()) return;
            desk::JournalEvent("navigator command", what);
            try {
                command();
            } catch (...) {
                // Qt does not support exceptions that leave an event handler, so whatever the
                // command raises must end here.
                Application->HandleException(nullptr);
            }
        });
}

void TWebNavigatorFrm::CppWebBrowser1BeforeNavigate2(TObject*, const QString& URL, bool& Cancel)
{
    // A link is decided in this order: the first field if it names a known command, then the
    // fourth if it names an analysis menu, then the fifth as a command of its own. Cancel is set
    // at once, while the work itself is queued and its outcome can no longer change it.
    Cancel = false;
    const std::string url = URL.toStdString();
    const auto fields = NavigatorLinkFields(url);
    if (!fields) {  // an ordinary address: followed
        desk::JournalEvent("navigator link", url, "followed");
        return;
    }
    const std::string& name = (*fields)[0];
    const std::string& menuWord = (*fields)[3];
    // The fields are gone by the time the queued command runs, so the lambdas below capture their
    // own copy of this text.
    const std::string argument = (*fields)[4];

    // Only this name is matched without regard to case; the others must be written exactly as
    // here.
    if (LowerCase(name) == "leafwick.exe") {
        runAfterCallback("HandleMenuCommand 1007", [] { HandleMenuCommand(1007); }, false);
        Cancel = true;
    } else if (name == "ShowCW") {
        // A fifth field that is no number is reported by the application's handler, and the
        // link is not followed.
        runAfterCallback(
            "ShowCW " + argument,
            [argument] {
                MWParams bag;
                bag.AddValue("iReportID", Variant(StrToInt(argument)));
                GlobalCall("SHOWFINANCEFORM", "actDoOneReport", &bag);
            },
            false);
        Cancel = true;
    } else if (name == "ShowCrmForm") {
        runAfterCallback("ShowCrmForm " + argument, [argument] { CallExternFunc("SHOWNEWFORM", argument, nullptr); }, false);
        Cancel = true;
    } else if (name == "ShowDataForm") {
        runAfterCallback("ShowDataForm " + argument, [argument] { GlobalCall("SHOWDATANEWFORM", argument, nullptr); }, false);
        Cancel = true;
    } else if (name == "ShowOAForm") {
        runAfterCallback("ShowOAForm " + argument, [argument] { GlobalCall("SHOWOANEWFORM", argument, nullptr); }, false);
        Cancel = true;
    } else {
        // Taken now because the menu opens later from the queue, when the mouse may already be
        // elsewhere.
        const QPoint mouse = QCursor::pos();
        const TAnalysisMenu* analysis = nullptr;
        for (const TAnalysisMenu& m : kAnalysisMenus)
            if (menuWord == m.Word) analysis = &m;
        // A menu word wins over the fifth field: "[x;;;采购分析;104]" opens the purchase menu and 104
        // is ignored.
        if (analysis) {
            TPopupMenu* menu = this->*analysis->Menu;
            // The menu belongs to the form, so needsForm is true and the raw pointer is used only
            // while the form exists.
            runAfterCallback("Popup " + menu->Name(), [menu, mouse] { menu->Popup(mouse.x(), mouse.y()); }, true);
            Cancel = true;
        } else {
            runAfterCallback("NavigatorCommand " + argument, [this, argument] { NavigatorCommand(argument); }, true);
            // The command is queued either way, but the link is cancelled only when
            // WebNavigatorFrm is set. ShowWebNavigator sets it after AfterConstruction, so not yet
            // while the first navigator's FormCreate runs.
            Cancel = WebNavigatorFrm != nullptr;
        }
    }
    desk::JournalEvent("navigator link", url, Cancel ? "cancelled" : "followed");
}

void TWebNavigatorFrm::NavigatorCommand(const std::string& code)
{
    // The texts with a meaning of their own must be sorted out before StrToInt below: "-1" would
    // convert to a number, and the words would raise.
    if (code == "-1") {
        win::MessageBox(this, QString::fromUtf16(SNotInEdition), QString::fromUtf16(SHintCaption), win::MB_OK | win::MB_ICONWARNING);
        return;
    }
    if (code.empty()) return;
    const std::string folder = programFolder();
    // Keeps the last "/": "/opt/app/Desk" gives "/opt/app/". Without a "/" in the folder, npos + 1
    // is 0 and the parent is empty.
    const std::string parent = folder.substr(0, folder.rfind('/') + 1);
    for (const TSibling& s : kSiblings) {
        if (code != s.Word) continue;
        // A sibling that is not installed does not start; nothing is shown.
        const win::UINT started = win::WinExec((parent + s.Program).c_str(), win::SW_SHOWDEFAULT);
        // WinExec reports success with a value above 31; lower values are error codes.
        desk::JournalEvent("sibling program", parent + s.Program, started > 31 ? "started" : "not started");
        return;
    }
    for (const TPortalWord& w : kPortalWords) {
        if (code != w.Word) continue;
        SendMessengerCommand(w.Page);
        return;
    }
    // Both numbers are also in kPostedCommands, so they reach the main window only when
    // IsNetWork() is false.
    if (IsNetWork() && (code == "111" || code == "110")) {
        ShowMessage(QString::fromUtf16(SRunOnServer));
        return;
    }
    const int command = StrToInt(code);
    // A listed number such as 104 is posted and runs after this method has returned; another, such
    // as 1007, runs right here.
    if (std::find(std::begin(kPostedCommands), std::end(kPostedCommands), command) != std::end(kPostedCommands))
        win::PostMessage(mainWindow(), desk::MSG_SHELL_COMMAND, static_cast<win::WPARAM>(command), -1);
    else
        HandleMenuCommand(command);
}

// ---- Showing ----------------------------------------------------------------------------------

void ShowWebNavigator()
{
    auto* navigator = new TWebNavigatorFrm(Application);
    // Called by hand because C++ does not do it after a constructor; this is what fires OnCreate
    // and so loads the page.
    navigator->AfterConstruction();
    // Each call makes another window. An earlier navigator stays open, but the global now points
    // to the new one.
    WebNavigatorFrm = navigator;
    navigator->Show();
}
