// The navigator page in the real browser engine, offscreen: the edition's page, its links
// clicked by script, the commands they run (after the browser's callback has returned), the
// analysis menus answered by the dialog script, and whether the page stayed.
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>

#include "MainWindowFixture.h"
#include "shellcommands/ShellMessages.h"
#include "desk/WebNavigator.h"
#include "platform/browser/WebBrowser.h"
#include "tests/support/SubWindowCaption.h"

using namespace vcl;

namespace {

// QB_Data, QB_Report, QB_Finance.
const std::vector<int> kPackages = {5, 7, 8};

// The main window, recording the shell commands posted to it.
class TWatchedMainForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    std::vector<std::pair<int, int>> ShellCommands;

protected:
    void Dispatch(TMessage& message) override
    {
        if (message.Msg == desk::MSG_SHELL_COMMAND)
            ShellCommands.emplace_back(static_cast<int>(message.WParam), static_cast<int>(message.LParam));
        TMainForm::Dispatch(message);
    }
};

class Navigator : public desktest::MainWindowTest {
protected:
    void SetUp() override {}
    TMainForm* NewForm() override { return new TWatchedMainForm(Application); }
    TWatchedMainForm* Watched() { return static_cast<TWatchedMainForm*>(form); }

    // The window of an edition and mode, its navigator shown and its page loaded.
    void Show(const std::string& predicates, bool network = false, const std::string& extra = {})
    {
        CloseAll();
        Open("[Edition]\nPredicates=" + predicates + "\nNetwork=" + (network ? "1" : "0") + "\n" + extra, kPackages);
        Application->OnException = TExceptionEvent(form, &TMainForm::AppException);
        TDialogScript::SetResponder([this](const TDialogRequest& r) {
            TDialogAnswer a;
            a.Result = win::IDOK;
            if (r.Kind == TDialogKind::PopupMenu) {
                menus_.push_back(r.Menu->Name());
                a.Item = menuChoice_;
            } else {
                dialogs_.push_back((r.Caption + u'|' + r.Text).toStdString());
            }
            return a;
        });
        form->ShowStartupNavigator();
        ASSERT_NE(WebNavigatorFrm, nullptr);
        browser_ = WebNavigatorFrm->CppWebBrowser1;
        ASSERT_TRUE(TWebBrowser::EngineAvailable());
        browser_->OnDocumentComplete = [this](TObject*, const QString&) { ++loaded_; };
        ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return loaded_ > 0; }));
        ClearJournal();
    }
    void TearDown() override { CloseAll(); }
    void CloseAll()
    {
        TDialogScript::Reset();
        Application->OnException = {};
        loaded_ = 0;
        if (form) Close();
    }

    // Clicks the page's link by its id (or a link added to the page with this address) and
    // waits until its command has run; the journal lines of the navigator and of the packages.
    std::vector<std::string> Click(const std::string& idOrAddress)
    {
        ClearJournal();
        dialogs_.clear();
        menus_.clear();
        const bool added = idOrAddress.find_first_of("[].") != std::string::npos;
        const QString script = added ? QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.textContent = 'x';"
                                                      "document.body.appendChild(a); a.click();")
                                           .arg(QString::fromStdString(idOrAddress))
                                     : QStringLiteral("document.getElementById('%1').click();").arg(QString::fromStdString(idOrAddress));
        browser_->ExecScript(script);
        EXPECT_TRUE(desktest::ProcessEventsUntil([] {
            for (const std::string& l : Journal())
                if (l.rfind("mwdesk|navigator link|", 0) == 0) return true;
            return false;
        })) << idOrAddress;
        // What the link queued runs with the next round of events; what that posts, with the one after.
        for (int i = 0; i < 3; ++i) Application->ProcessMessages();
        std::vector<std::string> lines;
        for (const std::string& l : Journal())
            if ((l.rfind("QB_", 0) == 0 && l.find("|window|") == std::string::npos) || l.rfind("mwdesk|navigator", 0) == 0 ||
                l.rfind("mwdesk|message", 0) == 0 || l.rfind("mwdesk|sibling", 0) == 0)
                lines.push_back(l);
        return lines;
    }
    bool OnIndexPage() const { return browser_->LocationURL().endsWith(QStringLiteral("/Index.htm")); }

    TWebBrowser* browser_ = nullptr;
    int loaded_ = 0;
    std::vector<std::string> dialogs_;
    std::vector<std::string> menus_;
    TMenuItem* menuChoice_ = nullptr;
};

std::string linkLine(const std::string& page, const std::string& command, const std::string& fate)
{
    return "mwdesk|navigator link|" + page + command + "|" + fate;
}

TEST(NavigatorLink, FieldsBetweenTheFirstBrackets)
{
    using F = std::array<std::string, 5>;
    struct Case {
        const char* Url;
        std::optional<F> Fields;
    };
    const Case cases[] = {
        {"file:///p/Index.htm", std::nullopt},
        {"file:///p/[ShowDataForm;a;b;c;ClientListForm]", F{"ShowDataForm", "a", "b", "c", "ClientListForm"}},
        {"file:///p/[;;;销售分析;]", F{"", "", "", "销售分析", ""}},
        {"file:///p/[;;;; 302 ]x]", F{"", "", "", "", "302"}},
        {"file:///p/[leafwick.exe]", F{"leafwick.exe", "", "", "", ""}},
        {"file:///p/[a;b;c;d;e;f;g]", F{"a", "b", "c", "d", "e"}},
        {"file:///p/x]y[z", F{}},
        {"file:///p/[only", std::nullopt},
        {"file:///p/only]", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(NavigatorLinkFields(c.Url), c.Fields) << c.Url;
}

TEST(NavigatorPage, FolderOfTheEdition)
{
    struct Case {
        const char* Predicates;
        const char* Code;
    };
    const Case cases[] = {
        {"", "Crest"},
        {"MWNovaCrest", "Crest"},
        {"MWNovaVantor", "Vantor"},
        {"Brisk", "Brisk"},
        {"MWNovaVantor,Brisk", "Brisk"},
        {"MWNovaQuay", "Quay"},
        {"Brisk,MWNovaQuay", "Quay"},
        {"MWKiosk", "Kiosk"},
        {"MWNovaQuay,MWKiosk", "Quay"},
        {"MWLyra", "Lyra"},
        {"MWNovaWeave", "NovaWeave"},
        {"MWBarter", "Barter"},
        {"MWNovaArbor", "Arbor"},
        {"MWNovaVantor_Surge", "Vantor_Surge"},
        {"Brisk_Surge", "Brisk_Surge"},
        {"MWNovaCrest_Surge", "Crest_Surge"},
        {"MWNovaVantor,MWNovaCrest_Surge", "Crest_Surge"},
        {"MWLyra,Brisk_Surge", "Lyra"},
        {"MWForge", "Crest"},
    };
    for (const Case& c : cases) {
        desktest::WriteProgramFile("packages.ini", std::string("[Edition]\nPredicates=") + c.Predicates + "\n");
        PubLoad();
        EXPECT_EQ(NavigatorEditionCode(), c.Code) << c.Predicates;
        EXPECT_EQ(NavigatorPagePath(), desktest::ProgramFolder() + "Navigator" + c.Code + "/Index.htm") << c.Predicates;
        PubUnload();
    }
}

TEST_F(Navigator, TheFormAndItsMenus)
{
    Show("MWNovaVantor_Surge");
    TWebNavigatorFrm* nav = WebNavigatorFrm;
    EXPECT_EQ(nav->Caption(), QStringLiteral("导航图"));
    EXPECT_EQ(nav->FormStyle(), fsMDIChild);
    EXPECT_EQ(nav->FormBorderStyle(), bsSingle);
    EXPECT_EQ(nav->BorderIcons(), (TBorderIcons{biSystemMenu, biMinimize}));
    // Its caption: minimise and close, nothing that maximises it.
    EXPECT_EQ(testsupport::SeeSubWindowCaption(nav->Widget()), (testsupport::TSubWindowCaption{true, false, true, true, false, false}));
    EXPECT_EQ(nav->Owner(), Application);
    EXPECT_EQ(std::make_pair(nav->Width(), nav->Height()), std::make_pair(776, 483));
    EXPECT_EQ(browser_->Align(), alClient);
    EXPECT_TRUE(browser_->LocationURL().endsWith(QStringLiteral("/NavigatorVantor_Surge/Index.htm")));
    // Every item of the analysis menus, with its Tag, posts the Tag to the main window.
    struct Item {
        const char* Menu;
        const char* Name;
        int Tag;
    };
    const Item items[] = {{"PurchaseMenu", "PurMenu", 81921}, {"PurchaseMenu", "N2", 80706},  {"SaleMenu", "MenuItem4", 81904},
                          {"SaleMenu", "N7", 80704},          {"PayReceiveMenu", "ReceiveMenu", 80602},
                          {"OnHandMenu", "MenuItem26", 81931}, {"InfoCenterMenu", "N15", 81707}, {"CRMMenu", "N19", 80218}};
    for (const Item& i : items) {
        TMenuItem* item = nav->MenuItemNamed(i.Name);
        ASSERT_NE(item, nullptr) << i.Name;
        EXPECT_EQ(item->Tag, i.Tag) << i.Name;
        EXPECT_EQ(item->GetParentMenu()->Name(), i.Menu) << i.Name;
        EXPECT_TRUE(item->Visible()) << i.Name;
    }
    EXPECT_EQ(nav->SaleMenu->Items()->Count(), 9);
    ClearJournal();
    nav->MenuItemNamed("N7")->Click();
    EXPECT_TRUE(desktest::ProcessEventsUntil([] {
        const auto j = Journal();
        return std::find(j.begin(), j.end(), "mwdesk|message|2926|80704") != j.end();
    }));

    // Closing frees the window and forgets it.
    nav->Close();
    EXPECT_TRUE(desktest::ProcessEventsUntil([] { return WebNavigatorFrm == nullptr; }));
    EXPECT_FALSE(FormIsExist("WebNavigatorFrm"));
}

TEST_F(Navigator, TheLyraEditionsWindowIsLarger)
{
    Show("MWLyra");
    EXPECT_EQ(std::make_pair(WebNavigatorFrm->Width(), WebNavigatorFrm->Height()), std::make_pair(792, 500));
}

TEST_F(Navigator, TheBriskSurgeEditionLacksFourAnalysisItems)
{
    Show("Brisk_Surge");
    EXPECT_TRUE(browser_->LocationURL().endsWith(QStringLiteral("/NavigatorBrisk_Surge/Index.htm")));
    for (const char* name : {"N65", "MenuItem3", "MenuItem4", "N7"}) EXPECT_FALSE(WebNavigatorFrm->MenuItemNamed(name)->Visible()) << name;
    for (const char* name : {"N64", "MenuItem1", "MenuItem2", "N6"}) EXPECT_TRUE(WebNavigatorFrm->MenuItemNamed(name)->Visible()) << name;
}

// A browser that writes the addresses it is given, one a line, to a file beside it.
class TRecordingBrowser {
public:
    TRecordingBrowser()
    {
        desktest::WriteScript(Program(), "printf '%s\\n' \"$@\" >> '" + Opened() + "'");
        desktest::WriteProgramFile("System.ini", "[Web]\nPortalAddress=http://portal.test\nBrowser=" + Program() + "\n");
    }
    ~TRecordingBrowser() { std::remove((desktest::ProgramFolder() + "System.ini").c_str()); }
    std::string Program() const { return dir_.filePath(QStringLiteral("browser")).toStdString(); }
    std::string Opened() const { return dir_.filePath(QStringLiteral("opened.txt")).toStdString(); }

private:
    QTemporaryDir dir_;
};

TEST_F(Navigator, LinksRunTheirCommandsAfterTheBrowsersCallback)
{
    TRecordingBrowser browser;  // the portal's words open it
    Show("MWNovaVantor_Surge");
    const std::string page = browser_->LocationURL().toStdString();
    const std::string folder = page.substr(0, page.rfind('/') + 1);
    using L = std::vector<std::string>;
    struct Case {
        const char* Link;     // an id of the page, or an address added to it
        const char* Command;  // the bracket text of the address
        L After;              // what runs after the link's line
    };
    const Case cases[] = {
        {"clients", "[ShowDataForm;;;;ClientListForm]",
         {"mwdesk|navigator command|ShowDataForm ClientListForm|", "QB_Data|SHOWDATANEWFORM|ClientListForm|null"}},
        {"balance", "[ShowCW;;;;1]",
         {"mwdesk|navigator command|ShowCW 1|", "QB_Finance|SHOWFINANCEFORM|actDoOneReport|{iReportID=int:1}"}},
        {"crmcustomer", "[ShowCrmForm;;;;CRMCUSTOMERFORM]",
         {"mwdesk|navigator command|ShowCrmForm CRMCUSTOMERFORM|", "QB_ExtInterface|CallExternFunc|SHOWNEWFORM(CRMCUSTOMERFORM)|null not served"}},
        {"office", "[ShowOAForm;;;;OA_NewsListForm]",
         {"mwdesk|navigator command|ShowOAForm OA_NewsListForm|", "QB_Public|GlobalCall|SHOWOANEWFORM(OA_NewsListForm)|not served"}},
        {"[;;;;302]", "[;;;;302]", {"mwdesk|navigator command|NavigatorCommand 302|", "QB_Data|SHOWDATAFORM|ClientListForm|null"}},
        {"[ LeafWick.EXE ]", "[ LeafWick.EXE ]", {"mwdesk|navigator command|HandleMenuCommand 1007|"}},
        {"stock", "[;;;;80401]", {"mwdesk|navigator command|NavigatorCommand 80401|", "QB_Report|SHOWREPORTFORM|MastStockRptForm|null"}},
        // Rules are exact: a first field in other letters is no form command.
        {"[showdataform;;;;302]", "[showdataform;;;;302]",
         {"mwdesk|navigator command|NavigatorCommand 302|", "QB_Data|SHOWDATAFORM|ClientListForm|null"}},
        // A "]" before the "[": an empty command, nothing runs.
        {"x]y[z", "x]y[z", {"mwdesk|navigator command|NavigatorCommand |"}},
        {"shop", "[;;;;商铺管理]", {"mwdesk|navigator command|NavigatorCommand 商铺管理|"}},
    };
    for (const Case& c : cases) {
        const L lines = Click(c.Link);
        L expected = {linkLine(folder, c.Command, "cancelled")};
        expected.insert(expected.end(), c.After.begin(), c.After.end());
        EXPECT_EQ(lines, expected) << c.Link;
        EXPECT_TRUE(OnIndexPage()) << c.Link;
        EXPECT_EQ(dialogs_, L{}) << c.Link;
    }

    // A sibling program that is not installed does not start, and nothing is shown.
    std::string parent = desktest::ProgramFolder();
    parent = parent.substr(0, parent.rfind('/', parent.size() - 2) + 1);
    EXPECT_EQ(Click("nova"), (L{linkLine(folder, "[;;;;Nova]", "cancelled"), "mwdesk|navigator command|NavigatorCommand Nova|",
                                "mwdesk|sibling program|" + parent + "MWNovaCrest/mwnovacrest.exe|not started"}));
    EXPECT_EQ(Click("vega").back(), "mwdesk|sibling program|" + parent + "MWVega/mwvega.exe|not started");
    EXPECT_EQ(dialogs_, L{});

    // "-1": not in this edition.
    Click("[;;;;-1]");
    EXPECT_EQ(dialogs_, L{"提示|本版本不提供此功能!"});
    EXPECT_TRUE(OnIndexPage());

    // A fifth field that is no number: the conversion error is shown and the page stays.
    for (const char* link : {"[;;;;12a]", "[ShowCW;;;;x]"}) {
        const L lines = Click(link);
        EXPECT_EQ(lines.front(), linkLine(folder, link, "cancelled")) << link;
        EXPECT_EQ(dialogs_, L{"提示|数据转换出错！"}) << link;
        EXPECT_TRUE(OnIndexPage()) << link;
    }

    // A link without brackets is followed (to the browser's error page: there is no such page).
    EXPECT_EQ(Click("Plain.htm"), L{"mwdesk|navigator link|" + folder + "Plain.htm|followed"});
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return browser_->LocationURL().endsWith(QStringLiteral("/Plain.htm")); }));
}

// Without a messenger, the five portal words open their portal pages in the browser: the jump
// address of each page, in the order clicked.
TEST_F(Navigator, PortalWordsOpenThePortalPageInTheBrowserWithoutAMessenger)
{
    TRecordingBrowser browser;
    Show("MWNovaCrest");
    for (const char* link : {"shop", "myshop", "publish", "online", "business"}) Click(link);
    const QStringList opened = desktest::WaitForFileLines(browser.Opened(), 5);
    ASSERT_EQ(opened.size(), 5) << opened.join(u' ').toStdString();
    for (const QString& address : opened) {
        EXPECT_TRUE(address.startsWith(QStringLiteral("http://portal.test/Business/Jump.aspx?AC="))) << address.toStdString();
        EXPECT_EQ(address.count(u'+'), 2) << address.toStdString();
    }
    EXPECT_EQ(dialogs_, std::vector<std::string>{});

    // No browser to start: the user is told what to do.
    desktest::WriteProgramFile("System.ini", "[Web]\nBrowser=/nonexistent/browser\n");
    Click("shop");
    EXPECT_EQ(dialogs_, std::vector<std::string>{"提示|无法打开网页浏览器，网页没有打开。\n"
                                                 "请安装网页浏览器，或在程序文件夹的 System.ini 的 [Web] 节中用 Browser 指定浏览器程序。"});
}

// The finance package's single report, asked for by the navigator, is titled with its number
// and keeps the name the shell looks it up by.
TEST_F(Navigator, TheFinanceReportWindowIsTitledWithItsNumber)
{
    Show("MWNovaCrest");
    Click("balance");
    EXPECT_TRUE(FormIsExist("actDoOneReport"));
    TCustomForm* report = nullptr;
    for (int i = 0; i < form->MDIChildCount(); ++i)
        if (form->MDIChildren(i)->Name() == "actDoOneReport") report = form->MDIChildren(i);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->Caption(), QStringLiteral("财务报表（编号 1）"));
}

TEST_F(Navigator, AnalysisMenusPopUpAfterTheCallbackAndPostTheirChoice)
{
    Show("MWNovaVantor_Surge");
    const std::string page = browser_->LocationURL().toStdString();
    const std::string folder = page.substr(0, page.rfind('/') + 1);
    struct Case {
        const char* Link;
        const char* Word;
        const char* Menu;
        const char* Choice;
        int Tag;
    };
    const Case cases[] = {
        {"saleanalysis", "销售分析", "SaleMenu", "MenuItem2", 81902},   {"puranalysis", "采购分析", "PurchaseMenu", "N1", 80705},
        {"payables", "往来分析", "PayReceiveMenu", "PayMenu", 80502},   {"storeanalysis", "仓库分析", "OnHandMenu", "MenuItem25", 81930},
        {"crm", "客户关系", "CRMMenu", "N18", 80217},                   {"datacentre", "数据中心", "InfoCenterMenu", "N10", 81702},
    };
    for (const Case& c : cases) {
        menuChoice_ = WebNavigatorFrm->MenuItemNamed(c.Choice);
        const auto lines = Click(c.Link);
        ASSERT_GE(lines.size(), 3u) << c.Link;
        EXPECT_EQ(lines[0], linkLine(folder, std::string("[;;;") + c.Word + ";]", "cancelled"));
        EXPECT_EQ(lines[1], std::string("mwdesk|navigator command|Popup ") + c.Menu + "|");
        EXPECT_EQ(lines[2], "mwdesk|message|2926|" + std::to_string(c.Tag));
        EXPECT_EQ(menus_, std::vector<std::string>{c.Menu});
        EXPECT_TRUE(OnIndexPage());
    }
    // Dismissed: nothing is posted.
    menuChoice_ = nullptr;
    EXPECT_EQ(Click("saleanalysis").size(), 2u);
}

TEST_F(Navigator, ServerCommandsPostedInSingleMachineModeRefusedInNetworkMode)
{
    // Backup, restore and maintenance refused to this operator: each command ends at its
    // privilege, leaving the page and its window open for the next link.
    Show("MWNovaCrest", false, "[Privileges]\nRefused=28,29,30\n");
    const std::string folder = [&] {
        const std::string page = browser_->LocationURL().toStdString();
        return page.substr(0, page.rfind('/') + 1);
    }();
    // Single machine: 110 reaches the main window as a shell command, after the callback, and
    // runs there as the menu command.
    EXPECT_EQ(Click("backup"), (std::vector<std::string>{linkLine(folder, "[;;;;110]", "cancelled"),
                                                          "mwdesk|navigator command|NavigatorCommand 110|", "mwdesk|message|2946|110,-1",
                                                          "QB_Public|HasNewPrivilege2|28,5,true|false"}));
    for (const char* id : {"restore", "maintain", "options"}) {
        Click(id);
        EXPECT_EQ(dialogs_, std::vector<std::string>{}) << id;
    }
    // The server settings are the network mode's: their item is hidden here, so the posted
    // command meets the main window's refusal.
    Click("server");
    EXPECT_EQ(dialogs_, std::vector<std::string>{"提示|分支的操作员不能访问本功能。"});
    EXPECT_EQ(Watched()->ShellCommands, (std::vector<std::pair<int, int>>{{110, -1}, {111, -1}, {112, -1}, {104, -1}, {105, -1}}));

    // Network mode: 110 and 111 are for the server; nothing is posted.
    Show("MWNovaCrest", true);
    for (const char* id : {"backup", "restore"}) {
        Click(id);
        ASSERT_EQ(dialogs_.size(), 1u) << id;
        EXPECT_NE(dialogs_[0].find("|请在服务器端运行此功能。"), std::string::npos) << id;
        EXPECT_TRUE(OnIndexPage());
    }
    EXPECT_EQ(Watched()->ShellCommands, (std::vector<std::pair<int, int>>{}));
}

}  // namespace
