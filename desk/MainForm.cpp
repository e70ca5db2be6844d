// The main window: its construction from the menu table, the published handlers, the status
// bar, leaving the program and the application's exception handler.
#include "desk/MainForm.h"

#include <QString>
#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "desk/AccountSetCommands.h"
#include "desk/DeskJournal.h"
#include "shellcommands/ShellMessages.h"
#include "desk/MainFormMenus.h"
#include "desk/Menuhandler.h"
#include "desk/ToolsMenu.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/Zevcomp6/Xpmenu.h"
#include "platform/core/DateUtils.h"
#include "platform/db/DBTypes.h"
#include "platform/ui/WinGdi.h"
#include "platform/win/Messages.h"
#include "platform/win/SysInfo.h"

using namespace vcl;

TMainForm* MainForm = nullptr;

namespace {

// Texts of the main window.
const char16_t* const SExitQuestion = u"是否确认退出";
const char16_t* const SExitCaption = u"退出询问";
const char16_t* const SNumberInput =
    u"您输入的数值不规范，请检查后重新输入！\n(如果是在网格内可以使用[BackSpace]键删除，再重新输入.)";
const char16_t* const SRecordDeleted = u"记录已删除！";
const char* const SConversionError = "数据转换出错！";
const char16_t* const SErrorCaption = u"错误";
const char* const SNoDueActions = "没有需要提醒的行动";
const char* const SHintCaption = "提示";

// Status bar panels: width, design text, centred.
struct TPanelDesign {
    int Width;
    const char16_t* Text;
    bool Centred;
};
// What a panel's frame and margins take beside its text.
constexpr int kPanelMargin = 12;
constexpr TPanelDesign kPanels[] = {
    {100, u"用户", true}, {130, u"会计期间", true}, {130, u"进销存期间", true}, {190, u"帐套信息", false}, {140, u"业务日期", true},
};
// The account-set panel: the one that gives way when the bar is too narrow for every text.
constexpr int kAccountPanel = 3;
// The least it keeps when panels a package added after the five need the room.
constexpr int kLeastAccountWidth = 60;

// The main window's status bar. The account set's panel is as wide as its text where the bar
// has room; otherwise it takes what the other panels leave (never less than designed, unless
// panels a package added after the five need the room), its text is cut with "…", and its
// whole text is its hint. Panels a package adds after the five keep their widths; where even
// the account set's least leaves them too little room, the shell's other panels give way as
// well. Any other cut panel shows its whole text as its hint too.
class TAccountStatusBar : public TStatusBar {
public:
    using TStatusBar::TStatusBar;

    void FitAccountPanel()
    {
        TStatusPanels* p = Panels();
        if (p->Count() <= kAccountPanel) return;
        TStatusPanel* panel = p->Items(kAccountPanel);
        TCanvas* canvas = Canvas();
        canvas->Font()->Assign(*Font());
        const int shellPanels = std::min(p->Count(), static_cast<int>(std::size(kPanels)));
        const auto wantedOf = [&](int i) { return std::max(kPanels[i].Width, canvas->TextWidth(p->Items(i)->Text()) + kPanelMargin); };
        int added = 0;  // the panels of packages
        for (int i = shellPanels; i < p->Count(); ++i) added += p->Items(i)->Width();
        const int least = added > 0 ? kLeastAccountWidth : kPanels[kAccountPanel].Width;
        // The shell's other panels as wide as designed and their texts; where the packages'
        // panels leave too little room even with the account set's at its least, they give way
        // in proportion (their texts cut, and whole as their hints).
        std::vector<int> widths(static_cast<size_t>(shellPanels), 0);
        int others = 0;
        for (int i = 0; i < shellPanels; ++i)
            if (i != kAccountPanel) others += widths[static_cast<size_t>(i)] = wantedOf(i);
        const int room = std::max(0, ClientWidth() - added - least);
        if (added > 0 && others > room) {
            const int wantedOthers = others;
            others = 0;
            for (int i = 0; i < shellPanels; ++i)
                if (i != kAccountPanel) others += widths[static_cast<size_t>(i)] = widths[static_cast<size_t>(i)] * room / wantedOthers;
        }
        for (int i = 0; i < shellPanels; ++i)
            if (i != kAccountPanel && p->Items(i)->Width() != widths[static_cast<size_t>(i)]) p->Items(i)->SetWidth(widths[static_cast<size_t>(i)]);
        const int wanted = wantedOf(kAccountPanel);
        const int width = std::max(least, std::min(wanted, ClientWidth() - others - added));
        if (panel->Width() != width) panel->SetWidth(width);
        const QString hint = width < wanted ? panel->Text() : QString();
        if (Hint() != hint) SetHint(hint);
        bool anyCut = !hint.isEmpty();
        for (int i = 0; i < p->Count() && !anyCut; ++i)
            if (i != kAccountPanel) anyCut = !cutText(i).isEmpty();
        if (ShowHint() != anyCut) SetShowHint(anyCut);
    }

    void WndProc(TMessage& message) override
    {
        if (message.Msg == CM_HINTSHOW) {
            // Only a cut panel has a hint, and only while the mouse is on it. The hint is asked
            // for again once the mouse leaves the panel it is on, hint or none.
            auto* info = reinterpret_cast<THintInfo*>(message.LParam);
            int at = -1;
            for (int i = 0; i < Panels()->Count() && at < 0; ++i)
                if (PanelRect(i).Contains(info->CursorPos)) at = i;
            if (at < 0) {
                message.Result = 1;
                return;
            }
            info->CursorRect = PanelRect(at);
            info->HintStr = at == kAccountPanel ? Hint() : cutText(at);
            message.Result = info->HintStr.isEmpty() ? 1 : 0;
            return;
        }
        TStatusBar::WndProc(message);
    }

private:
    // The text of a panel when it is too long to show whole, else nothing.
    QString cutText(int index)
    {
        TStatusPanel* panel = Panels()->Items(index);
        if (panel->Style() != psText || panel->Text().isEmpty()) return {};
        TCanvas* canvas = Canvas();
        canvas->Font()->Assign(*Font());
        return canvas->TextWidth(panel->Text()) + kPanelMargin > PanelRect(index).Width() ? panel->Text() : QString();
    }

protected:
    void Resize() override
    {
        TStatusBar::Resize();
        FitAccountPanel();
    }
    // A package's panel may have come or changed since: the fit is taken again before drawing.
    void Paint() override
    {
        FitAccountPanel();
        TStatusBar::Paint();
    }
};

// Items with a handler of their own that opens a business form directly, without the
// dispatcher's checks.
struct TDirectItem {
    const char* Handler;
    const char* Function;
    const char* FormId;
};
constexpr TDirectItem kDirectItems[] = {
    {"VouAddItemClick", "SHOWFINANCEFORM", "FRMCREDENCE"},
    {"VouAssiItemClick", "SHOWFINANCEFORM", "FRMFINDCRED"},
    {"VouAudiItemClick", "SHOWFINANCEFORM", "FRMVOUAUADI"},
    {"VouPostItemClick", "SHOWFINANCEFORM", "FRMVOUPOST"},
    {"PLItemClick", "SHOWFINANCEFORM", "FRMCARRYPL"},
    {"TiaohuiItemClick", "SHOWFINANCEFORM", "FRMTIAOHUI"},
    {"CloseOffItemClick", "SHOWFINANCEFORM", "FRMCLOSEOFF"},
    {"DiaryLedgerItemClick", "SHOWFINANCEFORM", "FRMDIARYLIST"},
    {"DetailLedgerItemClick", "SHOWFINANCEFORM", "FRMDETAILLIST"},
    {"MultiBarItemClick", "SHOWFINANCEFORM", "FRMMUTIBARACC"},
    {"GeneralLedgerItemClick", "SHOWFINANCEFORM", "FRMGENERALLIST"},
    {"SubGatherItemClick", "SHOWFINANCEFORM", "FRMGATHER2"},
    {"TryTableItemClick", "SHOWFINANCEFORM", "FRMTRYTABLE"},
    {"SelfReportItemClick", "SHOWFINANCEFORM", "FMAIN"},
    {"CashFlowItemClick", "SHOWFINANCEFORM", "NEWFLOWLISTFORM"},
    {"InitCashFlowItemClick", "SHOWFINANCEFORM", "FLOWINITFORM"},
    {"CashPrepareItemClick", "SHOWFINANCEFORM", "FRMCASHPREPARE"},
    {"AntiAudiItemClick", "SHOWFINANCEFORM", "FRMANTIVOUADUI"},
    {"AntiPostItemClick", "SHOWFINANCEFORM", "FRMANTIVOUPOST"},
    {"AntiCloseItemClick", "SHOWFINANCEFORM", "FRMANTICLOSEOFF"},
    {"N13Click", "SHOWFINANCEFORM", "SUBJECTINIT"},
    {"ReArrayItemClick", "SHOWFINANCEFORM", "REARRAYCREDNOCODE"},
    {"mnCWGBExportClick", "SHOWFINANCEFORM", "GBExport"},
    {"AssetAddItemClick", "SHOWFIXEDFORM", "ASSETLISTFORM"},
    {"AstClearItemClick", "SHOWFIXEDFORM", "ASSETREDUCEFORM"},
    {"InputWorkloadItemClick", "SHOWFIXEDFORM", "ASSETWORKLOADFORM"},
    {"DepreciateItemClick", "SHOWFIXEDFORM", "EXTRACTDEPR"},
    {"AntiDeprItemClick", "SHOWFIXEDFORM", "ANTIEXTRACTDEPR"},
    {"AstListItemClick", "SHOWFIXEDFORM", "ASSETLISTBILLFORM"},
    {"AstDeprItemClick", "SHOWFIXEDFORM", "ASTDEPRRPTFORM"},
    {"AstDprDetailItemClick", "SHOWFIXEDFORM", "ASTBALARPTFORM"},
    {"FindWorkLoadItemClick", "SHOWFIXEDFORM", "WLREPORTFORM"},
    {"N69Click", "SHOWWAGEFORM", "LABPROJECTFORM"},
    {"N70Click", "SHOWWAGEFORM", "LABALLOTDLGFORM"},
    {"N72Click", "SHOWWAGEFORM", "PROJECTLISTFORM"},
    {"N73Click", "SHOWWAGEFORM", "LABGUIDEFORM"},
    {"NewLaborageClick", "SHOWWAGEFORM", "LABORAGEPRINTFORM"},
    {"CopyLaborageClick", "SHOWWAGEFORM", "LABFFBFORM"},
    {"ModifyLaborageClick", "SHOWWAGEFORM", "LABHZBFORM"},
    {"N74Click", "SHOWWAGEFORM", "STRUCTREPORTFORM"},
    {"N106Click", "SHOWREPORTFORM", "MastProcedureForm"},
    {"N107Click", "SHOWREPORTFORM", "DetailProcedureForm"},
    {"N108Click", "SHOWREPORTFORM", "MastWorkProForm"},
    {"N109Click", "SHOWREPORTFORM", "DetailWorkProForm"},
};

// The form's published handlers by name.
struct TPublished {
    const char* Name;
    void (TMainForm::*Method)(TObject*);
};
constexpr TPublished kPublished[] = {
    {"MainMenuItemClick", &TMainForm::MainMenuItemClick},
    {"MainMenu1ItemClick", &TMainForm::MainMenu1ItemClick},
    {"MainMenu2ItemClick", &TMainForm::MainMenu2ItemClick},
    {"MenuCloseAllClick", &TMainForm::MenuCloseAllClick},
    {"MenuStyleChangeClick", &TMainForm::MenuStyleChangeClick},
    {"NavigatorItemClick", &TMainForm::NavigatorItemClick},
    {"sbtnFileClick", &TMainForm::sbtnFileClick},
    {"muToolSetClick", &TMainForm::muToolSetClick},
    {"WindowListItemClick", &TMainForm::WindowListItemClick},
    {"N375Click", &TMainForm::N375Click},
    {"N384Click", &TMainForm::N384Click},
    {"N383Click", &TMainForm::N383Click},
    {"N399Click", &TMainForm::N399Click},
    {"N118Click", &TMainForm::N118Click},
    {"N400Click", &TMainForm::N400Click},
    {"FormCreate", &TMainForm::FormCreate},
    {"FormShow", &TMainForm::FormShow},
    {"TimerCrmTimer", &TMainForm::TimerCrmTimer},
};

int tagOf(TObject* sender) { return static_cast<int>(static_cast<TComponent*>(sender)->Tag); }

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TMainForm::TMainForm(TComponent* owner) : TForm(owner)
{
    SetName("MainForm");
    SetFormStyle(fsMDIForm);
    SetWindowState(wsMaximized);
    SetColor(clAppWorkSpace);
    SetBounds(0, 0, 800, 600);
    OnCreate = TNotifyEvent(this, &TMainForm::FormCreate);
    OnShow = TNotifyEvent(this, &TMainForm::FormShow);
    OnClose = TCloseEvent(this, &TMainForm::FormClose);
    OnCloseQuery = TCloseQueryEvent(this, &TMainForm::FormCloseQuery);

    AccStatusBar = new TAccountStatusBar(this);
    AccStatusBar->SetName("AccStatusBar");
    AccStatusBar->SetParent(this);
    for (const TPanelDesign& design : kPanels) {
        TStatusPanel* panel = AccStatusBar->Panels()->Add();
        panel->SetWidth(design.Width);
        panel->SetText(QString::fromUtf16(design.Text));
        if (design.Centred) panel->SetAlignment(taCenter);
    }
    PlaceHolderPanel = new TPanel(this);
    PlaceHolderPanel->SetName("PlaceHolderPanel");
    PlaceHolderPanel->SetParent(this);
    PlaceHolderPanel->SetAlign(alLeft);
    PlaceHolderPanel->SetVisible(false);

    buildMenus();
    SetMenu(MainMenu);
    SetWindowMenu(Window1);

    XPMenu1 = MakeShellMenuPainter(this);

    TimerCrm = new TTimer(this);
    TimerCrm->SetName("TimerCrm");
    TimerCrm->SetEnabled(false);
    TimerCrm->SetInterval(300000);
    TimerCrm->OnTimer = TNotifyEvent(this, &TMainForm::TimerCrmTimer);
    PrintSetupDialog = new TPrinterSetupDialog(this);
    PrintSetupDialog->SetName("PrintSetupDialog");
    PrintDialog = new TPrintDialog(this);
    PrintDialog->SetName("PrintDialog");

    // What the constructor does after the form resource.
    MenuNavBar->SetVisible(true);
    MenuNavBar->SetEnabled(false);
    FNavigatorKind = SelectNavigatorKind();
    Application->SetTitle(text(GetProductName()));
    LoadToolsMenu(this);
    if (!IsNetWork()) g_asLocalComputerIP = "127.0.0.1";
    FNavBarShown = false;
    ApplyPosAndNetworkItems(IsMWNovaPOS(), IsNetWork());
    ApplyEditionLayout();
    FForcedClose = false;
    FMenuVisibility = std::make_unique<TStringList>();
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* item = dynamic_cast<TMenuItem*>(Components(i)))
            FMenuVisibility->Add(item->Name() + "=" + (item->Visible() ? "1" : "0"));
}

TMainForm::~TMainForm()
{
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::buildMenus()
{
    MainMenu1 = new TMainMenu(this);
    MainMenu1->SetName("MainMenu1");
    MainMenu2 = new TMainMenu(this);
    MainMenu2->SetName("MainMenu2");
    MainMenu = new TMainMenu(this);
    MainMenu->SetName("MainMenu");
    MainMenu->AutoHotkeys = false;  // its hot keys are set by hand
    for (TMainMenu* menu : {MainMenu1, MainMenu2, MainMenu}) menu->SetOwnerDraw(true);

    // The items made so far by name, for their children (the table names parents above them).
    std::unordered_map<std::string, TMenuItem*> made;
    made.reserve(desk::MainFormMenuRowCount);
    for (size_t i = 0; i < desk::MainFormMenuRowCount; ++i) {
        const desk::TMenuRow& row = desk::MainFormMenuRows[i];
        auto* menu = static_cast<TMainMenu*>(FindComponent(row.Menu));
        auto* item = new TMenuItem(this);
        made.emplace(row.Name, item);
        item->SetName(row.Name);
        item->SetCaption(QString::fromUtf8(row.Caption));
        item->Tag = row.Tag;
        item->SetVisible(row.Visible);
        if (*row.Handler) {
            item->OnClick = MethodAddress(row.Handler);
            if (!item->OnClick) throw Exception(std::string("The menu item ") + row.Name + " names no handler: " + row.Handler);
        }
        TMenuItem* parent = *row.Parent ? made.at(row.Parent) : menu->Items();
        parent->Add(item);
    }
    Window1 = MenuItemNamed("Window1");
    NavigatorItem = MenuItemNamed("NavigatorItem");
    MenuCloseAll = MenuItemNamed("MenuCloseAll");
    MenuStyleChange = MenuItemNamed("MenuStyleChange");
    MenuNavBar = MenuItemNamed("MenuNavBar");
    GCMethodItem = MenuItemNamed("GCMethodItem");
    muTools = MenuItemNamed("muTools");
}

Xpmenu::TXPMenu* MakeShellMenuPainter(TComponent* owner)
{
    auto* painter = new Xpmenu::TXPMenu(owner);
    painter->SetName("XPMenu1");
    painter->Font()->SetName(QStringLiteral("Tahoma"));
    painter->Font()->SetHeight(-11);
    painter->Font()->SetCharset(GB2312_CHARSET);
    painter->SetIconWidth(24);
    painter->SetDrawSelect(true);
    painter->SetActive(true);
    return painter;
}

TMenuItem* TMainForm::MenuItemNamed(std::string_view name) const { return dynamic_cast<TMenuItem*>(FindComponent(name)); }

TNotifyEvent TMainForm::MethodAddress(std::string_view name)
{
    for (const TPublished& p : kPublished)
        if (SameText(p.Name, name)) return TNotifyEvent(this, p.Method);
    for (const TDirectItem& d : kDirectItems)
        if (SameText(d.Handler, name))
            return TNotifyEvent([function = d.Function, form = d.FormId](TObject*) { GlobalCall(function, form, nullptr); });
    return {};
}

void TMainForm::CreateParams(TCreateParams& params)
{
    TForm::CreateParams(params);
    // The running instance is found by this class (the field holds 63 characters).
    params.WinClassName = text(GetProductName()).left(63);
}

// ---- Published handlers ----------------------------------------------------------------------

void TMainForm::FormCreate(TObject*)
{
    FormatSettings.ShortDateFormat = "YYYY-MM-DD";
    FormatSettings.LongDateFormat = "YYYY-MM-DD";
    FormatSettings.DateSeparator = '-';
    char name[256];
    win::DWORD size = sizeof name;
    if (win::GetComputerName(name, &size)) g_asLocalComputerName = name;
    size = sizeof name;
    if (win::GetUserName(name, &size)) g_asLocalUserName = name;
}

void TMainForm::FormShow(TObject*)
{
    desk::JournalEvent("window shown", Name());
    if (IsNetWork() && g_asMainDBDir.empty()) return;
    OpenAccountSet();
}

void TMainForm::MainMenuItemClick(TObject* Sender) { HandleMenuCommand(tagOf(Sender)); }
void TMainForm::MainMenu1ItemClick(TObject* Sender) { AccountSetMenuCommand(tagOf(Sender)); }
void TMainForm::MainMenu2ItemClick(TObject* Sender) { AccountSetMenu2Command(tagOf(Sender)); }
void TMainForm::N375Click(TObject* Sender) { HandleMenuCommand(tagOf(Sender)); }
void TMainForm::N384Click(TObject* Sender) { HandleMenuCommand(tagOf(Sender)); }
void TMainForm::N383Click(TObject* Sender) { HandleMenuCommand(tagOf(Sender)); }
void TMainForm::N399Click(TObject* Sender) { HandleMenuCommand(tagOf(Sender)); }
void TMainForm::N118Click(TObject*) { HandleMenuCommand(325); }

void TMainForm::N400Click(TObject*)
{
    if (HasDueCrmActions())
        Perform(desk::MSG_CRM_REMIND, 0, 0);
    else
        ShowMsgBox(SNoDueActions, SHintCaption, 0);
}

void TMainForm::muToolSetClick(TObject*) { ShowToolsEditor(this); }

// ---- Status bar ------------------------------------------------------------------------------

void TMainForm::setStatusPanels()
{
    TStatusPanels* p = AccStatusBar->Panels();
    const TAccSetData& a = _AccSetData;
    p->Items(0)->SetText(text("用户:" + g_asUserName));
    if (IsMWLyra() || IsMWBarter() || IsMWNovaArbor())
        p->Items(1)->SetText(QString());
    else
        p->Items(1)->SetText(text("会计期间:" + std::to_string(a.CurrAccYear) + "年" + std::to_string(a.CurrAccMonth) + "月 "));
    p->Items(2)->SetText(text("进销存期间:" + std::to_string(a.PosYear) + "年" + std::to_string(a.PosMonth) + "月 "));
    p->Items(3)->SetText(text("帐套信息:" + a.AccSetName + " - " + a.CorpName));
    p->Items(4)->SetText(text("业务日期:" + FormatDateTime("yyyy'年'm'月'd'日'", g_dtNewBillTime)));
    // A panel is at least as wide as designed, and wide enough for its whole text; the account
    // set's gives way where the bar has no room. Panels a package added after the five are its own.
    static_cast<TAccountStatusBar*>(AccStatusBar)->FitAccountPanel();
}

void TMainForm::clearStatusPanels()
{
    TStatusPanels* p = AccStatusBar->Panels();
    for (int i = 0; i < static_cast<int>(std::size(kPanels)); ++i) {
        p->Items(i)->SetText(QString());
        p->Items(i)->SetWidth(kPanels[i].Width);
    }
    static_cast<TAccountStatusBar*>(AccStatusBar)->FitAccountPanel();
}

void TMainForm::UpdateStatusBar()
{
    setStatusPanels();
    if (GCMethodItem) GCMethodItem->SetVisible(_AccSetData.IsBand != 0);
}

void TMainForm::OnRefreshStatus()
{
    SetCaption(text(GetMainCaption()));
    setStatusPanels();
}

// ---- Leaving ---------------------------------------------------------------------------------

void TMainForm::notifyReportProgram(int code)
{
    if (win::HWND report = win::FindWindow(desk::ReportWindowClass)) {
        win::ULONG_PTR answer = 0;
        win::SendMessageTimeout(report, desk::MSG_REPORT_NOTIFY, static_cast<win::WPARAM>(code), 0, win::SMTO_ABORTIFHUNG,
                                desk::OtherProgramTimeoutMs, &answer);
    }
}

void TMainForm::FormCloseQuery(TObject*, bool& CanClose)
{
    if (FForcedClose) {
        CanClose = true;
        return;
    }
    win::MessageBeep(0);
    const QString question = QString::fromUtf16(SExitQuestion) + text(g_asProductionName) + u'?';
    if (win::MessageBox(this, question, QString::fromUtf16(SExitCaption), win::MB_OKCANCEL | win::MB_ICONQUESTION) != win::IDOK) {
        CanClose = false;
        return;
    }
    CloseChildForms(false);  // a child that refuses does not keep the program open
    notifyReportProgram(desk::ReportLeaving);
    CanClose = true;
}

void TMainForm::FormClose(TObject*, TCloseAction&)
{
    FMenuVisibility.reset();
    if (FForcedClose) return;
    WriteLog('T', 101, 'T', "", "");
    notifyReportProgram(desk::ReportChildrenClosed);
}

// ---- Exceptions ------------------------------------------------------------------------------

void TMainForm::AppException(TObject*, const Exception& E)
{
    const std::string& message = E.Message();
    if (dynamic_cast<const EDatabaseError*>(&E)) {
        if (message.find("is not a valid floating point value for field") != std::string::npos ||
            message.find("is not a valid integer value for field") != std::string::npos)
            win::MessageBox(this, QString::fromUtf16(SNumberInput), QString::fromUtf16(SErrorCaption), win::MB_ICONERROR);
        else if (message.find("Record/Key deleted") != std::string::npos)
            win::MessageBox(this, QString::fromUtf16(SRecordDeleted), QString::fromUtf16(SErrorCaption), win::MB_ICONERROR);
        else
            AppShowMessage(message);
    } else if (dynamic_cast<const EConvertError*>(&E)) {
        AppShowMessage(SConversionError);
    } else {
        win::MessageBox(this, text(message), QString::fromUtf16(SErrorCaption), win::MB_ICONERROR);
    }
}
