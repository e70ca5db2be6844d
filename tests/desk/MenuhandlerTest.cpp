// The dispatcher in this process: the hidden-item refusal and its exemptions, the command bag,
// and the shell's own commands, on the real public package and business packages.
#include <QApplication>
#include <QDir>
#include <QMdiArea>
#include <algorithm>
#include <set>

#include "MainWindowFixture.h"
#include "desk/AboutForms.h"
#include "desk/Menuhandler.h"
#include "desk/WebNavigator.h"
#include "platform/ui/Printers.h"

using namespace vcl;

namespace {

// QB_System, QB_DM, QB_Data, QB_Bill, QB_Report, QB_Finance, QB_oa.
const std::vector<int> kPackages = {1, 2, 5, 6, 7, 8, 12};

class Dispatcher : public desktest::MainWindowTest {
protected:
    void SetUp() override { Open("", kPackages); }
    void Settings(const std::string& settings) { Reopen(settings, kPackages); }

    // The journal lines of one command (everything the packages and the shell wrote).
    std::vector<std::string> Run(int tag)
    {
        ClearJournal();
        HandleMenuCommand(tag);
        QApplication::processEvents();
        std::vector<std::string> lines;
        for (const std::string& l : Journal())
            if (l.rfind("QB_", 0) == 0 || l.rfind("mwdesk", 0) == 0) lines.push_back(l);
        return lines;
    }
    // Answers every dialog with button and records it.
    void AnswerWith(int button)
    {
        TDialogScript::Reset();
        TDialogScript::SetResponder([button](const TDialogRequest&) {
            TDialogAnswer a;
            a.Result = button;
            return a;
        });
    }
    std::vector<std::string> Dialogs()
    {
        std::vector<std::string> out;
        for (const TDialogRequest& r : TDialogScript::Log())
            out.push_back((r.Caption + u'|' + r.Text + u'|' + QString::number(r.Flags, 16)).toStdString());
        return out;
    }
    TForm* Child(const std::string& name)
    {
        auto* child = new TForm(Application);
        child->SetName(name);
        child->SetCaption(QString::fromStdString(name));
        child->SetFormStyle(fsMDIChild);
        child->OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
        child->AfterConstruction();
        child->Show();
        QApplication::processEvents();
        return child;
    }
};

const std::string kRefusal = "提示|分支的操作员不能访问本功能。|40";

TEST_F(Dispatcher, HiddenItemsRefuseTheirCommandButTheExemptOnes)
{
    AnswerWith(win::IDOK);
    // ShopItem (331) is hidden as designed.
    EXPECT_EQ(Run(331), std::vector<std::string>{});
    EXPECT_EQ(Dialogs(), std::vector<std::string>{kRefusal});

    struct Case {
        std::vector<const char*> Hidden;
        int Tag;
        bool Refused;
    };
    const Case cases[] = {
        {{"N118", "memO1"}, 325, false},           // only exempt items hidden
        {{"N390"}, 325, true},                     // the full menu's memo item is not exempt
        {{"AddOpItem", "N163"}, 127, false},
        {{"MainMenu1Item301"}, 301, false},         // MainMenu1's own dispatcher serves it
        {{"NMachineList1"}, 321, true},             // MainMenu1's item of the full menu's dispatcher
        {{"DeputeSaleInitItem"}, 219, false},       // the full menu's item of MainMenu1's dispatcher
        {{"N80"}, 105, true},
    };
    for (const Case& c : cases) {
        Settings("");
        AnswerWith(win::IDOK);
        for (const char* name : c.Hidden) {
            ASSERT_NE(form->MenuItemNamed(name), nullptr) << name;
            form->MenuItemNamed(name)->SetVisible(false);
        }
        EXPECT_EQ(IsRefusedByHiddenItem(c.Tag), c.Refused) << c.Tag;
        const auto lines = Run(c.Tag);
        const auto shown = Dialogs();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), kRefusal), c.Refused ? 1 : 0) << c.Tag;
        if (c.Refused) {
            EXPECT_EQ(lines, std::vector<std::string>{}) << c.Tag;
        }
    }
}

TEST_F(Dispatcher, RefusedPrivilegesEndSilently)
{
    Settings("[Privileges]\nRefused=26,8,1680\n");
    AnswerWith(win::IDOK);
    EXPECT_EQ(Run(108), std::vector<std::string>{"QB_Public|HasNewPrivilege2|26,5,true|false"});
    EXPECT_EQ(Run(308), std::vector<std::string>{"QB_Public|HasNewPrivilege2|8,1,true|false"});
    // The web exchange's rights are the dispatcher's to ask, before the exchange runs.
    EXPECT_EQ(Run(1201), std::vector<std::string>{"QB_Public|HasNewPrivilege2|1680,5,true|false"});
    const auto granted = Run(1202);
    ASSERT_FALSE(granted.empty());
    EXPECT_EQ(granted.front(), "QB_Public|HasNewPrivilege2|1681,5,true|true");
    EXPECT_EQ(Run(109), (std::vector<std::string>{"QB_Public|HasNewPrivilege2|27,5,true|true",
                                                  "QB_System|DATACHECKSHOWMODAL|Validate|null",
                                                  "QB_System|window|Validate|"}));
    EXPECT_TRUE(Dialogs().empty());
}

TEST_F(Dispatcher, ShopReportsKeepTheCommandBag)
{
    EXPECT_EQ(Run(1101), (std::vector<std::string>{"QB_Report|SHOWMSHOPREPORTFORM||{MENUTAG=int:1101,SHOPID=int:0}",
                                                    "QB_Report|window|SHOWMSHOPREPORTFORM|"}));
    // The same report window takes the next bag and frees the one it held.
    EXPECT_EQ(Run(1310).front(), "QB_Report|SHOWMSHOPREPORTFORM||{MENUTAG=int:1310,SHOPID=int:0}");
    EXPECT_EQ(Run(805011).front(), "QB_Report|SHOWREPORTFORM|Shop_Sum_ReceAccountForm|{MENUTAG=int:805011,SHOPID=int:0}");
    // Other commands free their bag when they return; a Tag without an action does nothing.
    EXPECT_EQ(Run(119), std::vector<std::string>{});
}

TEST_F(Dispatcher, EditCommandsGoToTheDataPackageThenTheBills)
{
    EXPECT_EQ(Run(201), std::vector<std::string>{});  // no child window
    Child("OrderForm");
    const char* verbs[] = {"InsertLine", "DeleteLine", "Edit", "New", "Delete", "First", "Prior", "Next", "Last", "Refresh"};
    for (int tag = 201; tag <= 210; ++tag) {
        const auto lines = Run(tag);
        ASSERT_EQ(lines.size(), 2u) << tag;
        const std::string verb = verbs[tag - 201];
        EXPECT_EQ(lines[0].rfind("QB_Data|EditMenuClickInData|" + verb + "|{Sender=object:0x", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("QB_Bill|EditMenuClickInBill|" + verb + "|{Sender=object:0x", 0), 0u) << lines[1];
    }
    Settings("[Answers]\nEditMenuClickInData=b:1\n");
    Child("OrderForm");
    const auto lines = Run(205);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("QB_Data|EditMenuClickInData|Delete|", 0), 0u);
    // Nothing serves the data package's verb (no QB_Data): the bills are asked.
    Reopen("", {6});
    Child("OrderForm");
    const auto unserved = Run(205);
    ASSERT_EQ(unserved.size(), 2u) << ::testing::PrintToString(unserved);
    EXPECT_EQ(unserved[0], "QB_Public|GlobalCall|EditMenuClickInData(Delete)|not served");
    EXPECT_EQ(unserved[1].rfind("QB_Bill|EditMenuClickInBill|Delete|{Sender=object:0x", 0), 0u) << unserved[1];
}

TEST_F(Dispatcher, QuestionsPrintersAndLocks)
{
    AnswerWith(win::IDNO);
    EXPECT_EQ(Run(517), std::vector<std::string>{});
    EXPECT_EQ(Dialogs(), std::vector<std::string>{"询问|执行本操作前请先进行数据备份。\r\n是否继续科目转换？|24"});
    AnswerWith(win::IDYES);
    EXPECT_EQ(Run(517), (std::vector<std::string>{"QB_Finance|SHOWFINANCEFORM|SUBJECTTRANS|null", "QB_Finance|window|SUBJECTTRANS|"}));

    if (Printer()->Printers()->Count() == 0) {
        for (int tag : {117, 130}) {
            AnswerWith(win::IDOK);
            EXPECT_EQ(Run(tag), std::vector<std::string>{}) << tag;
            EXPECT_EQ(Dialogs(), std::vector<std::string>{"提示|你未安装打印机!|40"}) << tag;
        }
    }

    // The POS batches are a command of point-of-sale mode (its item is hidden otherwise).
    Settings("[Edition]\nPredicates=MWNovaPOS\n");
    EXPECT_EQ(Run(432), (std::vector<std::string>{"QB_Public|SetLock|ACCLOCK,take,true|true", "QB_System|SETPOSBATCH||null",
                                                   "QB_System|window|SETPOSBATCH|", "QB_Public|SetLock|ACCLOCK,free,true|true"}));
    Settings("[Edition]\nPredicates=MWNovaPOS\n[Locks]\nBusy=ACCLOCK\n");
    EXPECT_EQ(Run(432), std::vector<std::string>{"QB_Public|SetLock|ACCLOCK,take,true|false"});
}

TEST_F(Dispatcher, CommandsWithBagsOfTheirOwn)
{
    struct Case {
        int Tag;
        std::vector<std::string> Calls;  // the journal lines of the called packages, windows left out
    };
    const Case cases[] = {
        {801, {"QB_Report|SHOWREPORTCENTER|0|{ModID=int:1}"}},
        {81701, {"QB_Report|SHOWCENTERFORM||{FormID=object:null,Param=object:null}"}},
        {81702, {"QB_Report|SHOWCENTERFORM||{FormID=int:1,Param=object:null}"}},
        {81707, {"QB_Report|SHOWCENTERFORM||{FormID=int:6,Param=object:null}"}},
        {1200, {"QB_Data|SHOWDATAFORM|GoodsTransTypeForm|{IsModal=bool:true}"}},
        {1778, {"QB_Data|SHOWDATAFORM|MRPSoToMPSForm|{ISMODAL=bool:true}"}},
        {1779, {"QB_Data|SHOWDATAFORM|SorderBalanceForm|{ISMODAL=bool:true}"}},
        {16105, {"QB_oa|SHOWOAFORM|OA_BillFlowListForm|{ISMODAL=VT_BOOL:-1}"}},
        {424, {"QB_System|FORMSHOWMODAL|PosCloseOffForm|null"}},
        {425, {"QB_System|FORMSHOWMODAL|AntiPosCloseOffForm|null"}},
        {114, {}},
        {127, {}},
        {129, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        for (const std::string& l : Run(c.Tag))
            if (l.find("|window|") == std::string::npos && l.rfind("QB_ExtInterface", 0) != 0 && l.rfind("QB_Public", 0) != 0)
                calls.push_back(l);
        EXPECT_EQ(calls, c.Calls) << c.Tag;
    }
    // The POS day close refreshes the status bar; its two system services are the shell's own.
    const auto lines = Run(424);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QB_Public|GlobalCall|SETCRMSYSINFO()|not served"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QB_Public|GlobalCall|SYSINFOLOAD()|not served"), lines.end());
    EXPECT_EQ(Run(114), std::vector<std::string>{"QB_Public|ShowfrmOperator||"});
    // The operator definition says that this program has none, in one message.
    for (int tag : {114, 127}) {
        TDialogScript::Reset();
        Run(tag);
        const auto shown = Dialogs();
        ASSERT_EQ(shown.size(), 1u) << tag;
        EXPECT_EQ(shown[0].rfind("提示|本程序没有操作员定义窗口", 0), 0u) << shown[0];
    }
}

TEST_F(Dispatcher, TheGuideShowsTheNavigatorWhenItAnswersOne)
{
    EXPECT_EQ(Run(126).front(), "QB_Data|SHOWDATAFORM|RegGuideForm|{IsModal=bool:true}");
    Settings("[Answers]\nSHOWDATAFORM|RegGuideForm=i:1\n");
    auto lines = Run(126);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QB_DM|dataset open|tblShopReg|"), lines.end());
    // With a package navigator open the datasets are closed instead.
    Child("frmNewNvgt");
    form->ShowStartupNavigator();
    lines = Run(126);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QB_DM|dataset closed|tblShopReg|"), lines.end());
}

TEST_F(Dispatcher, WindowCommands)
{
    form->SetClientWidth(700);
    form->SetClientHeight(500);
    form->Show();  // opens the account set, as a first showing does
    QApplication::processEvents();
    TForm* a = Child("OrderForm");
    TForm* b = Child("InvoiceForm");
    a->SetBounds(0, 0, 200, 150);
    b->SetBounds(0, 0, 200, 150);
    Run(902);
    TRect overlap;
    EXPECT_FALSE(IntersectRect(overlap, a->BoundsRect(), b->BoundsRect()));
    Run(901);
    EXPECT_NE(a->Left(), b->Left());
    Run(904);
    EXPECT_EQ(a->WindowState(), wsMinimized);
    EXPECT_EQ(b->WindowState(), wsMinimized);
    Run(903);
    QApplication::processEvents();
    EXPECT_EQ(a->Top() + a->Height(), b->Top() + b->Height());
    EXPECT_NE(a->Left(), b->Left());
}

// Cascade and tile take the navigator as any other shown child.
TEST_F(Dispatcher, WindowCommandsArrangeTheNavigatorToo)
{
    Settings("[Edition]\nPredicates=MWNovaCrest\n");
    form->SetWindowState(wsNormal);
    form->SetBounds(0, 0, 800, 600);
    form->Show();  // opens the account set and the navigator
    QApplication::processEvents();
    ASSERT_NE(WebNavigatorFrm, nullptr);
    for (int tag : {401, 402}) Run(tag);
    ASSERT_EQ(form->MDIChildCount(), 3);
    WebNavigatorFrm->BringToFront();  // on top, the cascade's last
    QApplication::processEvents();
    Run(901);
    std::set<int> tops;
    for (int i = 0; i < form->MDIChildCount(); ++i) tops.insert(form->MDIChildren(i)->Top());
    EXPECT_EQ(tops.size(), 3u) << "a step each";
    EXPECT_EQ(WebNavigatorFrm->Top(), *tops.rbegin());
    EXPECT_EQ(WebNavigatorFrm->Left(), WebNavigatorFrm->Top());
    Run(902);
    const QRect area = form->MdiArea()->viewport()->rect();
    for (int i = 0; i < form->MDIChildCount(); ++i) {
        const TRect r = form->MDIChildren(i)->BoundsRect();
        EXPECT_TRUE(area.contains(r.ToQt())) << form->MDIChildren(i)->Name();
        for (int j = i + 1; j < form->MDIChildCount(); ++j) {
            TRect overlap;
            EXPECT_FALSE(IntersectRect(overlap, r, form->MDIChildren(j)->BoundsRect())) << i << " " << j;
        }
    }
}

TEST_F(Dispatcher, WebPagesOpenOnlyWebAddresses)
{
    QTemporaryDir bin;
    const std::string opened = bin.filePath(QStringLiteral("opened.txt")).toStdString();
    desktest::WriteScript(bin.filePath(QStringLiteral("xdg-open")).toStdString(), "echo \"$@\" >> " + opened);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (bin.path().toStdString() + ":" + path).c_str(), 1);
    WriteFile("System.ini", "[Web]\nHomePage=https://home.example/\nMemberSite=file:///etc/passwd\n"
                            "CommunitySite=HTTP://bbs.example/\nMemberService=http://member.example/service\n");
    for (int tag : {1002, 1003, 1004, 1008, 1009, 1214}) Run(tag);
    setenv("PATH", path.c_str(), 1);
    RemoveFile("System.ini");
    QStringList lines = desktest::WaitForFileLines(opened, 5);
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"HTTP://bbs.example/", "http://member.example/service", "https://home.example/",
                                  "https://home.example/", "https://portal.merrowline.com/"}));
    EXPECT_EQ(CommandWebAddress(1004), "https://member.merrowline.com/");  // without System.ini
}

// 会员服务 asks for its right, then asks the desktop to open the member service's page; where
// nothing can open it, the user is told so in ShellExecute's error box.
TEST_F(Dispatcher, TheMemberServiceRequestsTheOpenOfItsPage)
{
    const std::string address = "http://member.example/service";
    WriteFile("System.ini", "[Web]\nMemberService=" + address + "\n");
    const struct {
        const char* Case;
        bool Opener;
        std::vector<std::string> Said;
    } cases[] = {
        {"an opener", true, {}},
        {"no opener", false, {"错误|无法启动“" + address + "”：没有程序与它关联，无法打开它。|10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        AnswerWith(win::IDOK);
        QTemporaryDir bin;
        const std::string opened = bin.filePath(QStringLiteral("opened.txt")).toStdString();
        if (c.Opener) desktest::WriteScript(bin.filePath(QStringLiteral("xdg-open")).toStdString(), "echo \"$@\" >> " + opened);
        const std::string path = std::getenv("PATH");
        setenv("PATH", bin.path().toStdString().c_str(), 1);  // the opener, if any, and nothing else
        const std::vector<std::string> lines = Run(1214);
        setenv("PATH", path.c_str(), 1);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "QB_Public|HasNewPrivilege2|1817,5,true|true");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "mwdesk|member service|" + address + (c.Opener ? "|opened" : "|not opened: 31")), 1)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(Dialogs(), c.Said);
        if (c.Opener) {
            EXPECT_EQ(desktest::WaitForFileLines(opened, 1), QStringList{QString::fromStdString(address)});
        }
    }
    RemoveFile("System.ini");
}

TEST_F(Dispatcher, AboutBoxByEdition)
{
    Run(1005);
    ASSERT_NE(AboutBox, nullptr);
    EXPECT_TRUE(AboutBox->Visible());
    EXPECT_EQ(AboutBox->Owner(), Application);
    delete AboutBox;
    Settings("[Edition]\nPredicates=MWBarter\n");
    Run(1005);
    ASSERT_NE(AboutBox2, nullptr);
    EXPECT_TRUE(AboutBox2->Visible());
    delete AboutBox2;
}

}  // namespace

namespace {

// The help items and web items of the help menu, clicked: with no help file and no address, one
// message says what is missing and what to do. Commands that stay silent say nothing.
TEST_F(Dispatcher, HelpAndWebItemsSayWhatIsMissing)
{
    AnswerWith(win::IDOK);
    WriteFile("System.ini", "[Web]\nHomePage=\nMemberSite=file:///etc/passwd\n");
    const std::string folder = g_asCurrDirectory;
    const std::string help = Application->Title().toStdString() + ".chm";
    const std::string setHomePage = "\n请在程序文件夹的 System.ini 的 [Web] 节中写入 HomePage=网址（以 http:// 或 https:// 开头）。|40";
    const struct {
        int Tag;
        std::vector<std::string> Said;
    } cases[] = {
        {1001, {"提示|找不到帮助文件 " + help + "。\n请把帮助文件 " + help + " 复制到程序文件夹 " + folder + " 中，再打开帮助主题。|40"}},
        {1002, {"提示|没有设置这个网页的网址（System.ini 的 [Web] 节中的 HomePage）。" + setHomePage}},
        {1003, {"提示|没有设置这个网页的网址（System.ini 的 [Web] 节中的 HomePage）。" + setHomePage}},
        {1004, {"提示|这个网页的网址不是网页地址：MemberSite=file:///etc/passwd\n请在程序文件夹的 System.ini 的 [Web] 节中写入 "
                "MemberSite=网址（以 http:// 或 https:// 开头）。|40"}},
        // Silent by design: no row, and the messenger not installed.
        {404, {}},
        {119, {}},
        {1006, {}},
    };
    for (const auto& c : cases) {
        TDialogScript::Reset();
        AnswerWith(win::IDOK);
        // Clicked in the menu, as a person does.
        TMenuItem* item = nullptr;
        for (int i = 0; i < form->ComponentCount() && !item; ++i)
            if (auto* m = dynamic_cast<TMenuItem*>(form->Components(i)); m && m->Tag == c.Tag && m->Count() == 0) item = m;
        if (item) {
            item->Click();
            QApplication::processEvents();
        } else {
            Run(c.Tag);
        }
        EXPECT_EQ(Dialogs(), c.Said) << c.Tag;
    }
    RemoveFile("System.ini");
}

}  // namespace
