// The main window: its navigator kind, account-set opening, child windows, status bar,
// menu-bar pop-ups, leaving, and the application's exception handler.
#include <QApplication>
#include <algorithm>

#include "MainWindowFixture.h"
#include "shellcommands/ShellMessages.h"
#include "desk/WebNavigator.h"
#include "platform/db/DBTypes.h"
#include "platform/ui/StdCtrls.h"

using namespace vcl;

namespace {

using desktest::MainWindowTest;
using desktest::THelperWindow;

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int count(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The packages an opening of an account set talks to: QB_System, QB_DM, QB_Data, QB_Report.
const std::vector<int> kAccountPackages = {1, 2, 5, 7};

// An MDI child that may refuse to close.
class TChild : public TForm {
public:
    TChild(const std::string& name, bool refuses = false) : TForm(Application)
    {
        SetName(name);
        SetCaption(QString::fromStdString(name));
        SetFormStyle(fsMDIChild);
        OnCloseQuery = [refuses](TObject*, bool& can) { can = !refuses; };
        OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
        AfterConstruction();
        Show();
    }
};

TEST(NavigatorKind, FromTheEditionAndTheMode)
{
    struct Case {
        const char* Predicates;
        bool Network;
        int Kind;
    };
    const Case cases[] = {
        {"", false, 10},           {"", true, 11},           {"MWNovaVantor", false, 8},  {"MWNovaVantor", true, 9},
        {"MWNovaQuay", false, 0},  {"MWNovaQuay", true, 4},  {"MWKiosk", false, 1},       {"MWKiosk", true, 5},
        {"MWForge", false, 6},     {"MWForge", true, 7},     {"Brisk", false, 12},        {"Brisk", true, 13},
        {"MWNovaVantor,Brisk", true, 13}, {"MWNovaQuay,MWKiosk", false, 1}, {"MWNovaCrest", true, 11},
    };
    for (const Case& c : cases) {
        desktest::WriteProgramFile("packages.ini", std::string("[Edition]\nPredicates=") + c.Predicates +
                                                                "\nNetwork=" + (c.Network ? "1" : "0") + "\n");
        PubLoad();
        EXPECT_EQ(TMainForm::SelectNavigatorKind(), c.Kind) << c.Predicates << " " << c.Network;
        PubUnload();
    }
}

TEST(CrmTimer, FirstTickOnTheNextFullFiveMinutes)
{
    EXPECT_EQ(TMainForm::FirstCrmTimerInterval(EncodeTime(10, 7, 30, 250)), 149750u);
    EXPECT_EQ(TMainForm::FirstCrmTimerInterval(EncodeTime(10, 5, 0, 0)), 300000u);
    EXPECT_EQ(TMainForm::FirstCrmTimerInterval(EncodeTime(23, 59, 59, 999)), 1u);
}

TEST_F(MainWindowTest, ItsWindowClassIsTheProductNameCutTo63Characters)
{
    const std::string longName(70, 'M');
    Reopen("[Product]\nClassName=" + longName + "\n");
    const win::HWND window = form->Handle();
    EXPECT_EQ(win::FindWindow(longName.substr(0, 63).c_str()), window);
    EXPECT_EQ(win::FindWindow(longName.c_str()), 0);
    EXPECT_EQ(Application->Title(), QString::fromStdString(longName));
}

TEST_F(MainWindowTest, OpeningAStartedAccountSet)
{
    Reopen("[AccSet]\nName=总店帐套\nCorpName=美沃贸易\nCurrAccYear=2024\nCurrAccMonth=3\nPosYear=2024\nPosMonth=4\n"
           "[Globals]\nUserName=张三\nNewBillTime=2024-03-05\n",
           kAccountPackages);
    for (const char* name : {"InsertLineItem", "RefreshItem", "LastItem"}) form->MenuItemNamed(name)->SetEnabled(true);
    WriteFile("System.ini", "");
    form->OpenAccountSet();
    EXPECT_EQ(form->Menu(), form->MainMenu);
    for (const char* name : {"InsertLineItem", "RefreshItem", "LastItem"}) EXPECT_FALSE(form->MenuItemNamed(name)->Enabled()) << name;
    const auto journal = Journal();
    // Children closed with the account set, the selection asked, the log written, the
    // start-up datasets of the packages opened.
    EXPECT_TRUE(contains(journal, "QB_System|CLOSEDBSTARTUP||null"));
    EXPECT_TRUE(contains(journal, "QB_System|LogoutSend||null"));
    EXPECT_TRUE(contains(journal, "QB_System|frmSelectAccSet|SHOWMODAL|{}"));
    EXPECT_TRUE(contains(journal, "QB_Public|WriteLog|T,100,T||"));
    EXPECT_TRUE(contains(journal, "QB_DM|dataset open|tblShopReg|"));
    EXPECT_TRUE(contains(journal, "QB_DM|dataset open|tblShopType|"));
    // Nothing is due, so no reminder opens.
    EXPECT_EQ(count(journal, "QB_Data|SHOWDATAFORM"), 0);

    form->UpdateStatusBar();
    TStatusPanels* panels = form->AccStatusBar->Panels();
    EXPECT_EQ(panels->Items(0)->Text(), QStringLiteral("用户:张三"));
    EXPECT_EQ(panels->Items(1)->Text(), QStringLiteral("会计期间:2024年3月 "));
    EXPECT_EQ(panels->Items(2)->Text(), QStringLiteral("进销存期间:2024年4月 "));
    EXPECT_EQ(panels->Items(3)->Text(), QStringLiteral("帐套信息:总店帐套 - 美沃贸易"));
    EXPECT_EQ(panels->Items(4)->Text(), QStringLiteral("业务日期:2024年3月5日"));
    EXPECT_EQ(panels->Items(0)->Width(), 100);
    EXPECT_EQ(panels->Items(3)->Alignment(), taLeftJustify);
    EXPECT_EQ(panels->Items(4)->Alignment(), taCenter);
    EXPECT_FALSE(form->GCMethodItem->Visible());  // IsBand is clear

    // The datasets are closed again by CloseStartupDatasets.
    ClearJournal();
    form->CloseStartupDatasets();
    EXPECT_TRUE(contains(Journal(), "QB_DM|dataset closed|tblShopReg|"));
}

// The public package has the window show the account set it opened: the caption and the
// shell's five panels; a panel that a package adds after them is the package's.
TEST_F(MainWindowTest, OpeningAnAccountSetFillsCaptionAndStatusBar)
{
    Reopen("[Product]\nCaption=美沃\n[AccSet]\nName=总店帐套\nCorpName=美沃贸易\n[Globals]\nUserName=张三\n", kAccountPackages);
    form->AccStatusBar->Panels()->Add()->SetText(QStringLiteral("服务器"));
    form->OpenAccountSet();
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return form->Caption() == QStringLiteral("美沃 - [总店帐套]"); }))
        << form->Caption().toStdString();
    TStatusPanels* panels = form->AccStatusBar->Panels();
    EXPECT_EQ(panels->Items(0)->Text(), QStringLiteral("用户:张三"));
    EXPECT_EQ(panels->Items(3)->Text(), QStringLiteral("帐套信息:总店帐套 - 美沃贸易"));
    EXPECT_EQ(panels->Items(5)->Text(), QStringLiteral("服务器"));

    // Closed for the next selection, it is no longer named in the caption.
    ASSERT_TRUE(form->CloseChildForms(true));
    EXPECT_EQ(form->Caption(), QStringLiteral("美沃"));
}

TEST_F(MainWindowTest, StatusBarByEditionAndBranch)
{
    Reopen("[Edition]\nPredicates=MWNovaArbor\n[Product]\nCaption=美沃\n[AccSet]\nName=分店\nIsBand=1\n", kAccountPackages);
    form->OpenAccountSet();
    form->UpdateStatusBar();
    EXPECT_EQ(form->AccStatusBar->Panels()->Items(1)->Text(), QString());  // no accounting period in this edition
    EXPECT_TRUE(form->GCMethodItem->Visible());
    form->SetCaption(QString());
    form->OnRefreshStatus();
    EXPECT_EQ(form->Caption(), QString::fromStdString(GetMainCaption()));
    EXPECT_EQ(form->Caption(), QStringLiteral("美沃 - [分店]"));
}

// Items with handlers of their own open their form directly, even when hidden (no refusal);
// the memo and CRM items go through the dispatcher and its refusal; the action reminder says
// when nothing is due.
TEST_F(MainWindowTest, ItemsWithHandlersOfTheirOwn)
{
    Reopen("", {5, 7, 8, 9, 10, 13});
    TDialogScript::SetResponder([](const TDialogRequest&) {
        TDialogAnswer a;
        a.Result = win::IDOK;
        return a;
    });
    struct Case {
        const char* Item;
        const char* Call;  // "" : refused
    };
    const Case hidden[] = {
        {"VouAddItem", "QB_Finance|SHOWFINANCEFORM|FRMCREDENCE|null"},
        {"ReArrayItem", "QB_Finance|SHOWFINANCEFORM|REARRAYCREDNOCODE|null"},
        {"mnCWGBExport", "QB_Finance|SHOWFINANCEFORM|GBExport|null"},
        {"AssetAddItem", "QB_Fixed|SHOWFIXEDFORM|ASSETLISTFORM|null"},
        {"N74", "QB_Wage|SHOWWAGEFORM|STRUCTREPORTFORM|null"},
        {"N109", "QB_Report|SHOWREPORTFORM|DetailWorkProForm|null"},
        {"N118", "QB_Data|SHOWDATAFORM|TodoListForm|null"},  // exempt from the refusal
        {"N375", ""},
    };
    // The texts of the dialogs that a click shows.
    auto click = [&](const char* name) {
        const size_t before = TDialogScript::Log().size();
        ClearJournal();
        form->MenuItemNamed(name)->Click();
        QStringList shown;
        for (size_t i = before; i < TDialogScript::Log().size(); ++i)
            shown << TDialogScript::Log()[i].Caption + u'|' + TDialogScript::Log()[i].Text;
        return shown;
    };
    for (const Case& c : hidden) {
        ASSERT_NE(form->MenuItemNamed(c.Item), nullptr) << c.Item;
        form->MenuItemNamed(c.Item)->SetVisible(false);
        const QStringList shown = click(c.Item);
        if (*c.Call) {
            EXPECT_TRUE(contains(Journal(), c.Call)) << c.Item << ": " << ::testing::PrintToString(Journal());
            EXPECT_TRUE(shown.isEmpty()) << c.Item;
        } else {
            EXPECT_EQ(shown, QStringList{QStringLiteral("提示|分支的操作员不能访问本功能。")}) << c.Item;
        }
    }
    EXPECT_TRUE(click("N399").isEmpty());
    EXPECT_TRUE(contains(Journal(), "QB_CRM|SHOWFORM|CRM_PriCtrlForm|null"));
    // "行动提醒" asks the server at once (MainFormMessagesTest); with no server here, the failed
    // check reaches the caller instead of being taken for "nothing due".
    EXPECT_THROW(click("N400"), std::exception);
}

TEST_F(MainWindowTest, AnAccountSetNotStartedYetGetsTheSmallMenu)
{
    Reopen("[AccSet]\nState=0\n[Answers]\nHasClientData=b:1\n", kAccountPackages);
    form->OpenAccountSet();
    EXPECT_EQ(form->Menu(), form->MainMenu1);
    const auto journal = Journal();
    EXPECT_EQ(count(journal, "QB_DM|GETSTARTUPDATASET"), 0);
    EXPECT_EQ(count(journal, "QB_DM|HasClientData"), 0);
}

TEST_F(MainWindowTest, CancellingTheSelectionEndsTheProgram)
{
    Reopen("[AccSet]\nModalResult=2\n", kAccountPackages);
    form->OpenAccountSet();
    EXPECT_TRUE(Application->Terminated());
    Application->ClearTerminated();
    EXPECT_EQ(form->Menu(), form->MainMenu2);
    EXPECT_EQ(count(Journal(), "QB_Public|WriteLog"), 0);
}

TEST_F(MainWindowTest, NobodyServingTheSelectionLeavesTheSmallestMenu)
{
    form->OpenAccountSet();  // no business package loaded
    EXPECT_EQ(form->Menu(), form->MainMenu2);
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(contains(Journal(), "QB_Public|GlobalCall|frmSelectAccSet(SHOWMODAL)|not served"));
}

TEST_F(MainWindowTest, StartUpRemindersFollowPackagesPrivilegesAndSwitches)
{
    const std::string due = "[Answers]\nHasDueEventData=b:1\nHasClientData=b:1\nHasDuePayData=b:1\nHasDueOrderEventData=b:1\n";
    struct Case {
        const char* Settings;
        const char* SystemIni;  // null: no System.ini
        std::vector<std::string> Opened;
    };
    const Case cases[] = {
        // A lower-case t is off; the client list is on unless switched off.
        {"", "[DISPLAY]\nDueEvent=t\nDuePay=T\nDueOrderEvent=T\n",
         {"QB_Report|SHOWREPORTFORM|SelectClientForm|null", "QB_Data|SHOWDATAFORM|DuePayForm|null",
          "QB_Data|SHOWDATAFORM|DueOrderEventForm|null"}},
        {"", nullptr, {"QB_Report|SHOWREPORTFORM|SelectClientForm|null"}},
        {"", "[DISPLAY]\nDueEvent=T\nSelectClient=F\n", {"QB_Data|SHOWDATAFORM|DueEventForm|null"}},
        // A refused privilege keeps its list closed; the client list takes either of two.
        {"[Privileges]\nRefused=16,1802,232\n", "[DISPLAY]\nDueEvent=T\nDuePay=T\n",
         {"QB_Report|SHOWREPORTFORM|SelectClientForm|null"}},
        // Brisk has no payables and orders; Lyra no reminders at all.
        {"[Edition]\nPredicates=Brisk\n", "[DISPLAY]\nDuePay=T\nDueOrderEvent=T\n", {"QB_Report|SHOWREPORTFORM|SelectClientForm|null"}},
        {"[Edition]\nPredicates=MWLyra\n", "[DISPLAY]\nDueEvent=T\n", {}},
    };
    for (const Case& c : cases) {
        Reopen(due + c.Settings, kAccountPackages);
        if (c.SystemIni)
            WriteFile("System.ini", c.SystemIni);
        else
            RemoveFile("System.ini");
        form->OpenAccountSet();
        std::vector<std::string> opened;
        for (const std::string& line : Journal())
            if (line.rfind("QB_Data|SHOWDATAFORM", 0) == 0 || line.rfind("QB_Report|SHOWREPORTFORM", 0) == 0) opened.push_back(line);
        EXPECT_EQ(opened, c.Opened) << c.Settings << " / " << (c.SystemIni ? c.SystemIni : "no System.ini");
    }
    // Nothing serves the checks (no QB_DM): no data, no list.
    Reopen(due, {1, 5, 7});
    RemoveFile("System.ini");
    form->OpenAccountSet();
    EXPECT_EQ(count(Journal(), "QB_Report|SHOWREPORTFORM"), 0);
    EXPECT_TRUE(contains(Journal(), "QB_Public|GlobalCall|HasClientData()|not served"));
}

TEST_F(MainWindowTest, TheCrmTimerStartsInItsEditions)
{
    Reopen("[Edition]\nPredicates=MWNovaWeave\n", kAccountPackages);
    form->OpenAccountSet();
    EXPECT_TRUE(form->TimerCrm->Enabled());
    EXPECT_GE(form->TimerCrm->Interval(), 1u);
    EXPECT_LE(form->TimerCrm->Interval(), 300000u);
    Reopen("", kAccountPackages);
    form->OpenAccountSet();
    EXPECT_FALSE(form->TimerCrm->Enabled());
    EXPECT_EQ(form->TimerCrm->Interval(), 300000u);
}

TEST_F(MainWindowTest, ClosingChildWindows)
{
    THelperWindow report(desk::ReportWindowClass, desktest::JournalPath());
    Reopen("", kAccountPackages);
    new TChild("frmNavigator");
    new TChild("OrderForm");
    new TChild("InvoiceForm");
    QApplication::processEvents();
    ClearJournal();

    // Without the account set the navigator stays, and the report program hears 13.
    EXPECT_TRUE(form->CloseChildForms(false));
    QApplication::processEvents();
    ASSERT_EQ(form->MDIChildCount(), 1);
    EXPECT_EQ(form->MDIChildren(0)->Name(), "frmNavigator");
    EXPECT_TRUE(contains(Journal(), "helper|message|TFrmmain_report|2025,13,0"));
    EXPECT_EQ(form->Menu(), form->MainMenu);

    // A child that refuses stops the walk: the ones before it in the list stay open.
    new TChild("Stubborn", true);
    new TChild("Later");
    QApplication::processEvents();
    EXPECT_FALSE(form->CloseChildForms(true));
    QApplication::processEvents();
    EXPECT_EQ(form->MDIChildCount(), 2);
    EXPECT_EQ(count(Journal(), "QB_System|CLOSEDBSTARTUP"), 0);

    // With the account set everything closes, the packages drop the set, MainMenu2 shows.
    for (int i = form->MDIChildCount() - 1; i >= 0; --i)
        if (form->MDIChildren(i)->Name() == "Stubborn") form->MDIChildren(i)->OnCloseQuery = {};
    ClearJournal();
    EXPECT_TRUE(form->CloseChildForms(true));
    QApplication::processEvents();
    EXPECT_EQ(form->MDIChildCount(), 0);
    EXPECT_EQ(form->Menu(), form->MainMenu2);
    std::vector<std::string> calls;
    for (const std::string& line : Journal())
        if (line.rfind("QB_", 0) == 0 && line.rfind("QB_Public", 0) != 0) calls.push_back(line);
    // The connection services between are the shell's own (not registered here, without MainLoad).
    EXPECT_EQ(calls, (std::vector<std::string>{"QB_System|CLOSEDBSTARTUP||null", "QB_System|LogoutSend||null"}));
    for (const char* service : {"FREECRMCON", "CREATECRMCON", "FREEOACON", "CREATEOACON"})
        EXPECT_EQ(count(Journal(), std::string("QB_Public|GlobalCall|") + service + "()|not served"), 1) << service;
}

TEST_F(MainWindowTest, LeavingAsksAndTellsTheReportProgram)
{
    THelperWindow report(desk::ReportWindowClass, desktest::JournalPath());
    new TChild("OrderForm");
    QApplication::processEvents();
    ClearJournal();
    TScriptedDialogs dialogs([](const TDialogRequest& r) {
        EXPECT_EQ(r.Caption, QStringLiteral("退出询问"));
        EXPECT_EQ(r.Text, QStringLiteral("是否确认退出MWNova?"));
        EXPECT_EQ(r.Flags, win::MB_OKCANCEL | win::MB_ICONQUESTION);
        TDialogAnswer a;
        a.Result = win::IDCANCEL;
        return a;
    });
    bool canClose = true;
    form->FormCloseQuery(form, canClose);
    EXPECT_FALSE(canClose);
    EXPECT_EQ(form->MDIChildCount(), 1);

    TDialogScript::SetResponder([](const TDialogRequest&) {
        TDialogAnswer a;
        a.Result = win::IDOK;
        return a;
    });
    form->FormCloseQuery(form, canClose);
    EXPECT_TRUE(canClose);
    QApplication::processEvents();
    EXPECT_EQ(form->MDIChildCount(), 0);
    TCloseAction action = caHide;
    form->FormClose(form, action);
    EXPECT_EQ(form->MenuVisibility(), nullptr);
    const auto journal = Journal();
    std::vector<std::string> told;
    for (const std::string& line : journal)
        if (line.rfind("helper|", 0) == 0) told.push_back(line);
    EXPECT_EQ(told, (std::vector<std::string>{"helper|message|TFrmmain_report|2025,13,0", "helper|message|TFrmmain_report|2025,12,0",
                                              "helper|message|TFrmmain_report|2025,13,0"}));
    EXPECT_TRUE(contains(journal, "QB_Public|WriteLog|T,101,T||"));
}

TEST_F(MainWindowTest, ExceptionsShowTheirTexts)
{
    struct Case {
        std::function<void()> Raise;
        QString Caption, Text;
    };
    const Case cases[] = {
        {[] { throw EDatabaseError("'x' is not a valid floating point value for field 'Qty'"); }, "错误",
         "您输入的数值不规范，请检查后重新输入！\n(如果是在网格内可以使用[BackSpace]键删除，再重新输入.)"},
        {[] { throw EDatabaseError("'x' is not a valid integer value for field 'ID'"); }, "错误",
         "您输入的数值不规范，请检查后重新输入！\n(如果是在网格内可以使用[BackSpace]键删除，再重新输入.)"},
        {[] { throw EDatabaseError("Record/Key deleted."); }, "错误", "记录已删除！"},
        {[] { throw EDatabaseError("Field 'Qty' must have a value"); }, "提示", "Field 'Qty' must have a value"},
        {[] { throw EConvertError("'abc' is not a valid integer value"); }, "提示", "数据转换出错！"},
        {[] { throw Exception("连接中断"); }, "错误", "连接中断"},
        {[] { throw Exception(""); }, "错误", ""},
    };
    for (const Case& c : cases) {
        TScriptedDialogs dialogs([](const TDialogRequest&) { return TDialogAnswer{win::IDOK, {}, nullptr, nullptr}; });
        try {
            c.Raise();
        } catch (const Exception& e) {
            form->AppException(form, e);
        }
        ASSERT_EQ(TDialogScript::Log().size(), 1u);
        EXPECT_EQ(TDialogScript::Log()[0].Caption, c.Caption);
        EXPECT_EQ(TDialogScript::Log()[0].Text, c.Text);
    }
}

TEST_F(MainWindowTest, ToolButtonsShowTopItemsAsPopUps)
{
    auto itemNames = [](TMenuItem* parent) {
        std::vector<std::string> names;
        for (int i = 0; i < parent->Count(); ++i) names.push_back(parent->Items(i)->Name());
        return names;
    };
    TMenuItem* file = form->MenuItemNamed("FileItem");
    TMenuItem* edit = form->MenuItemNamed("Edit1");
    const auto fileItems = itemNames(file);
    const auto editItems = itemNames(edit);
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetBounds(10, 0, 60, 24);
    EXPECT_EQ(form->GetToolbarPopup(), nullptr);

    button->Tag = 0;
    form->sbtnFileClick(button);
    ASSERT_NE(form->GetToolbarPopup(), nullptr);
    EXPECT_EQ(itemNames(form->GetToolbarPopup()->Items()), fileItems);
    EXPECT_EQ(file->Count(), 0);

    button->Tag = 1;
    form->sbtnFileClick(button);
    EXPECT_EQ(itemNames(file), fileItems);
    EXPECT_EQ(itemNames(form->GetToolbarPopup()->Items()), editItems);
    EXPECT_EQ(edit->Count(), 0);

    // Tags that name no top item do nothing.
    TPopupMenu* popup = form->GetToolbarPopup();
    button->Tag = 10;
    form->sbtnFileClick(button);
    EXPECT_EQ(form->GetToolbarPopup(), popup);
}

TEST_F(MainWindowTest, TheWindowPopUpListsTheChildren)
{
    auto* a = new TChild("OrderForm");
    auto* b = new TChild("InvoiceForm");
    QApplication::processEvents();
    auto* button = new TButton(form);
    button->SetParent(form);
    button->Tag = 8;
    for (int round = 0; round < 2; ++round) {  // built again, not added to
        form->sbtnFileClick(button);
        TMenuItem* items = form->GetToolbarPopup()->Items();
        ASSERT_EQ(items->Items(items->Count() - 4)->Tag, 907);
        EXPECT_TRUE(items->Items(items->Count() - 3)->IsLine());
        EXPECT_EQ(items->Items(items->Count() - 2)->Caption(), form->MDIChildren(0)->Caption());
        EXPECT_EQ(items->Items(items->Count() - 1)->Tag, 1);
    }
    TMenuItem* items = form->GetToolbarPopup()->Items();
    TMenuItem* second = items->Items(items->Count() - 1);
    TForm* target = static_cast<TForm*>(form->MDIChildren(1));
    form->WindowListItemClick(second);
    QApplication::processEvents();
    EXPECT_TRUE(second->Checked());
    EXPECT_FALSE(items->Items(items->Count() - 2)->Checked());
    EXPECT_EQ(target->WindowState(), wsNormal);
    (void)a;
    (void)b;
}

// "全部关闭(&X)" leaves the navigators open: the packages' one and the web page.
TEST_F(MainWindowTest, CloseAllLeavesTheNavigators)
{
    Reopen("[Edition]\nPredicates=MWNovaCrest\n");
    for (const char* name : {"frmNavigator", "OrderForm", "WebNavigatorFrm", "InvoiceForm"}) new TChild(name);
    QApplication::processEvents();
    form->MenuCloseAllClick(form->MenuCloseAll);
    QApplication::processEvents();
    std::vector<std::string> open;
    for (int i = 0; i < form->MDIChildCount(); ++i) open.push_back(form->MDIChildren(i)->Name());
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open, (std::vector<std::string>{"WebNavigatorFrm", "frmNavigator"}));
}

// The style switch and "业务导航" show the edition's navigator unless it is open: the web page,
// or the packages' start-up data in Quay, Kiosk and Forge.
TEST_F(MainWindowTest, StyleSwitchAndNavigatorItemByEdition)
{
    const auto pages = [&] {
        int n = 0;
        for (int i = 0; i < form->MDIChildCount(); ++i) n += form->MDIChildren(i)->Name() == "WebNavigatorFrm";
        return n;
    };
    for (const char* edition : {"MWNovaCrest", "Brisk_Surge"}) {
        SCOPED_TRACE(edition);
        Reopen(std::string("[Edition]\nPredicates=") + edition + "\n");
        form->MenuStyleChangeClick(form->MenuStyleChange);
        EXPECT_EQ(pages(), 1);
        form->MenuStyleChangeClick(form->MenuStyleChange);
        form->NavigatorItemClick(form->NavigatorItem);
        EXPECT_EQ(pages(), 1);  // open already: nothing new
        delete WebNavigatorFrm;
        form->NavigatorItemClick(form->NavigatorItem);
        EXPECT_EQ(pages(), 1);
        EXPECT_FALSE(form->NavBarShown());
    }
    for (const char* edition : {"MWNovaQuay", "MWKiosk", "MWForge"}) {
        SCOPED_TRACE(edition);
        Reopen(std::string("[Edition]\nPredicates=") + edition + "\n", {2});
        const std::string shown = "QB_DM|GETSTARTUPDATASET|tblShopReg|";
        form->MenuStyleChangeClick(form->MenuStyleChange);
        EXPECT_EQ(count(Journal(), shown), 1);
        EXPECT_EQ(count(Journal(), "QB_DM|dataset open|tblShopReg|"), 1);
        // A navigator of the packages open: the switch shows nothing more; the item still asks
        // for the web page's form, which these editions never have.
        for (const char* navigator : {"frmNewNvgt", "frmProduceNvgt"}) {
            auto* child = new TChild(navigator);
            ClearJournal();
            form->MenuStyleChangeClick(form->MenuStyleChange);
            EXPECT_EQ(count(Journal(), shown), 0) << navigator;
            form->NavigatorItemClick(form->NavigatorItem);
            EXPECT_EQ(count(Journal(), shown), 1) << navigator;
            delete child;
        }
        EXPECT_EQ(pages(), 0);
        EXPECT_FALSE(form->NavBarShown());
    }
}

// A second start of the program: a minimised window is restored, any other comes to the front.
TEST_F(MainWindowTest, ASecondStartRestoresOrBringsToTheFront)
{
    int restored = 0;
    Application->OnRestore = [&](TObject*) { ++restored; };
    form->Show();
    form->SetWindowState(wsMinimized);
    win::PostMessage(form->Handle(), desk::MSG_ACTIVATE_INSTANCE, 0, 0);
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return restored == 1; }));
    EXPECT_EQ(form->WindowState(), wsNormal);

    std::unique_ptr<TForm> other(new TForm(Application));
    other->Show();
    other->BringToFront();
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return Screen->ActiveForm() == other.get(); }));
    win::PostMessage(form->Handle(), desk::MSG_ACTIVATE_INSTANCE, 0, 0);
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return Screen->ActiveForm() == form; }));
    EXPECT_EQ(restored, 1);
    Application->OnRestore = {};
}

TEST_F(MainWindowTest, NavigatorBarAndMenus)
{
    form->SetNavigatorBarHidden(false);
    EXPECT_TRUE(form->NavBarShown());
    EXPECT_TRUE(form->MenuNavBar->Enabled());
    EXPECT_EQ(form->MenuNavBar->Caption(), QStringLiteral("隐藏导航条(&N)"));
    form->PlaceHolderPanel->SetVisible(true);
    form->SetNavigatorBarHidden(true);
    EXPECT_FALSE(form->NavBarShown());
    EXPECT_FALSE(form->MenuNavBar->Enabled());
    EXPECT_FALSE(form->PlaceHolderPanel->Visible());
    EXPECT_EQ(form->MenuNavBar->Caption(), QStringLiteral("显示导航条(&N)"));

    // Other editions: no package navigator shown, so the style switch shows one and the bar.
    form->MenuStyleChangeClick(form->MenuStyleChange);
    EXPECT_TRUE(form->NavBarShown());

    form->ResetMainMenu();
    EXPECT_EQ(form->Menu(), nullptr);
}

}  // namespace

namespace {

// The main window at 800 x 600 with the account set of a company, and the connection's panel
// the public package adds after the shell's five when the server goes (as wide as its text).
struct TStatusBarAt800 {
    TStatusPanel* Connection = nullptr;
    int ConnectionNeeds = 0;
};

TStatusBarAt800 showStatusBarAt800(TMainForm* form)
{
    SelectAccountSetFromSettings();
    form->SetWindowState(wsNormal);
    form->SetBounds(0, 0, 800, 600);
    form->Show();
    form->UpdateStatusBar();
    TStatusBar* bar = form->AccStatusBar;
    TStatusBarAt800 result;
    result.Connection = bar->Panels()->Add();
    bar->Canvas()->Font()->Assign(*bar->Font());
    result.ConnectionNeeds = bar->Canvas()->TextWidth(QStringLiteral("正在重新连接")) + 12;
    result.Connection->SetWidth(result.ConnectionNeeds);
    result.Connection->SetText(QStringLiteral("正在重新连接"));
    // Drawn as a person sees it.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    bar->Widget()->grab();
    QApplication::processEvents();
    return result;
}

}  // namespace

// At 800 x 600 a long company name no longer pushes the connection's panel off the bar: the
// account set's panel gives way (never below its designed 190 pixels), its text cut, its whole
// text its hint while the mouse is on it. With a short name nothing is cut and there is no hint.
TEST_F(MainWindowTest, TheAccountSetPanelGivesWayToTheConnectionPanel)
{
    const struct {
        const char* Corp;
        bool Cut;
    } cases[] = {{"上海美沃软件科技有限公司", true}, {"演示公司", false}};
    for (const auto& c : cases) {
        Reopen(std::string("[AccSet]\nName=总店帐套\nCorpName=") + c.Corp + "\nCurrAccYear=2024\nCurrAccMonth=12\nPosYear=2024\nPosMonth=12\n");
        const TStatusBarAt800 shown = showStatusBarAt800(form);
        TStatusBar* bar = form->AccStatusBar;
        const QString full = QStringLiteral("帐套信息:总店帐套 - ") + QString::fromUtf8(c.Corp);
        TStatusPanel* account = bar->Panels()->Items(3);
        ASSERT_EQ(account->Text(), full);
        const int connection = bar->PanelRect(5).Width();
        EXPECT_GE(connection, shown.ConnectionNeeds) << c.Corp << ": the connection's text is cut";
        EXPECT_GE(account->Width(), 190) << c.Corp;
        const int accountNeeds = bar->Canvas()->TextWidth(full) + 12;
        EXPECT_EQ(account->Width() < accountNeeds, c.Cut) << c.Corp;
        EXPECT_EQ(bar->Hint(), c.Cut ? full : QString()) << c.Corp;

        // The hint belongs to the account set's panel alone.
        const TRect panel = bar->PanelRect(3);
        for (const TPoint& at : {TPoint{(panel.Left + panel.Right) / 2, panel.Top + 4}, TPoint{bar->PanelRect(4).Left + 4, panel.Top + 4}}) {
            THintInfo info;
            info.CursorPos = at;
            info.HintStr = bar->Hint();
            const bool onPanel = panel.Contains(at);
            const intptr_t refused = bar->Perform(CM_HINTSHOW, 0, reinterpret_cast<intptr_t>(&info));
            EXPECT_EQ(refused == 0, c.Cut && onPanel) << c.Corp << " at " << at.X;
            if (refused == 0) {
                EXPECT_EQ(info.HintStr, full);
            }
        }
        form->Hide();
    }
}
