// Every Tag of the Tag table sent to a running mwdesk as MSG_RUN_MENU_TAG: each reaches the
// call its row names, with its form identifier, bag and privilege action; the shell's own
// commands act as they should; Tags without a row do nothing.
//
// The run: network mode, no edition predicate, a started account set opened at start, no
// privilege refused, no lock busy; the questions answered Yes. Items hidden in such a run
// refuse their command (kHiddenInThisRun); layouts of editions change that set.
#include <QFile>
#include <map>
#include <set>

#include "DeskFixture.h"
#include "LocalHttpServer.h"
#include "shellcommands/ShellMessages.h"
#include "shellcommands/MenuTags.h"
#include "platform/ui/Printers.h"

namespace {

using desktest::TDeskHome;
using desktest::TDeskProcess;
using desktest::TJournalLine;

// The items hidden in this run: as designed (331, 80503, 80504, 80603, 80604); by the network
// mode without point of sale (backup, restore and maintenance of account sets are the single
// machine's; the POS items and the POS batches are point of sale's); and by the account set's
// menus (no band: the inventory types 312; no band and branch: the cost carry-over 423; not the
// shop centre: its reports 1101, 1106, 1109, 1113, 1114, 805011; no edition: the user report
// 818). Their Tags.
const std::set<int> kHiddenInThisRun = {110,   111,   112,   312,   321,   324,   330,   331,   423,   426,   427,   428,   429,
                                        432,   814,   815,   818,   1101,  1106,  1109,  1113,  1114,  80503, 80504, 80603, 80604,
                                        81601, 81602, 81603, 81604, 81605, 81606, 81607, 81608, 81609, 805011};

// Where each extern name is served.
const std::map<std::string, std::string> kExternPackage = {{"SHOWFORM", "QB_CRM"}, {"SHOWDATAFORM", "QB_CRM"}, {"SHOWOAFORM", "QB_oa"}};

// What the shell's own commands write to the journal (beside the message itself), in order.
// A prefix ending in '*' stands for every line that starts with it.
struct TShellRow {
    int Tag;
    std::vector<std::string> Lines;
};

std::vector<TShellRow> shellRows(bool printers, const std::string& home)
{
    // Closing the account set with the child windows: the CRM and OA connections renewed through
    // the shell's relay to their packages.
    const std::vector<std::string> closing = {"QB_System|CLOSEDBSTARTUP||null",
                                              "QB_ExtInterface|CallExternFunc|FREECON()|null",
                                              "QB_CRM|FREECON||null",
                                              "QB_ExtInterface|CallExternFunc|CREATECON()|null",
                                              "QB_CRM|CREATECON||null",
                                              "QB_ExtInterface|CallExternFunc|FREEOACON()|null",
                                              "QB_oa|FREEOACON||null",
                                              "QB_ExtInterface|CallExternFunc|CREATEOACON()|null",
                                              "QB_oa|CREATEOACON||null",
                                              "QB_System|LogoutSend||null"};
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& middle, std::vector<std::string> tail) {
        head.insert(head.end(), middle.begin(), middle.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // No operator window in this program: the user is told where the operators are defined.
    const std::string kNoOperatorWindow = "本程序没有操作员定义窗口：操作员在程序文件夹的 packages.ini 中定义"
                                          "（[Globals] 节的 UserName、UserID，拒绝的权限在 [Privileges] 节），请在那里增加操作员和设置权限。";
    // The account set of this run has no database on this computer: QB_Upgrade says so.
    const std::string noDatabase = "mwdesk|dialog|错误|帐套数据库不存在: MW103N_演示帐套|1*";
    std::vector<TShellRow> rows = {
        // New: the question, the account set closed, the new one's name asked (cancelled: no
        // person answers here), nothing made.
        {101, with({"mwdesk|dialog|询问|在新增帐套前将关闭当前帐套。\r\n是否继续？|6*"}, closing,
                   {"QB_System|LogoutSend||null", "QB_System|CreateDatabase||null", "mwdesk|dialog|新建帐套||2*",
                    "QB_System|CreateDatabase cancelled||", "QB_System|SetShopMenu||null"})},
        {103, with({}, closing, {"QB_Public|SetLock|ACCSHARE,free,true|true"})},
        {110, {"QB_Public|HasNewPrivilege2|28,5,true|true", "mwdesk|dialog|询问|在备份帐套数据前将关闭所有子窗口。\r\n是否继续？|6*",
               noDatabase}},
        {111, with({"QB_Public|HasNewPrivilege2|29,5,true|true", "mwdesk|dialog|询问|在恢复帐套数据前将关闭所有子窗口。\r\n是否继续？|6*"},
                   closing, {noDatabase})},
        {112, with({"QB_Public|HasNewPrivilege2|30,5,true|true"}, closing, {noDatabase})},
        // The help file is not installed here: the user is told which and where.
        {1001, {"mwdesk|help file|" + home + "Merrowline MWNova.chm|", "mwdesk|dialog|提示|找不到帮助文件 Merrowline MWNova.chm。*"}},
        // The account set closed with the child windows, chosen again, its datasets opened, the
        // reminders asked.
        {102, with({}, closing,
                   {"QB_System|frmSelectAccSet|SHOWMODAL|{}", "QB_Public|WriteLog|T,100,T||", "QB_DM|GETSTARTUPDATASET|tblShopReg|null",
                    "QB_DM|GETSTARTUPDATASET|tblShopType|null", "QB_DM|HasDueEventData||null", "QB_DM|HasClientData||null",
                    "QB_DM|HasDuePayData||null", "QB_DM|HasDueOrderEventData||null"})},
        // No operator window in this program: the user is told so.
        {114, {"QB_Public|ShowfrmOperator||", "mwdesk|dialog|提示|" + kNoOperatorWindow + "|1*"}},
        {127, {"QB_Public|ShowfrmOperator||", "mwdesk|dialog|提示|" + kNoOperatorWindow + "|1*"}},
        {126, {"QB_Data|SHOWDATAFORM|RegGuideForm|{IsModal=bool:true}"}},
        {129, {}},
        // The account set described again to the CRM and the OA package.
        {424, {"QB_System|FORMSHOWMODAL|PosCloseOffForm|null", "QB_ExtInterface|CallExternFunc|SETCRMSYSINFO()|{*", "QB_CRM|SETCRMSYSINFO||{*",
               "QB_ExtInterface|CallExternFunc|SYSINFOLOAD()|{*", "QB_oa|SYSINFOLOAD||{*"}},
        {425, {"QB_System|FORMSHOWMODAL|AntiPosCloseOffForm|null", "QB_ExtInterface|CallExternFunc|SETCRMSYSINFO()|{*",
               "QB_CRM|SETCRMSYSINFO||{*", "QB_ExtInterface|CallExternFunc|SYSINFOLOAD()|{*", "QB_oa|SYSINFOLOAD||{*"}},
        {432, {"QB_Public|SetLock|ACCLOCK,take,true|true", "QB_System|SETPOSBATCH||null", "QB_Public|SetLock|ACCLOCK,free,true|true"}},
        {517, {"mwdesk|dialog|询问|执行本操作前请先进行数据备份。\r\n是否继续科目转换？|6*", "QB_Finance|SHOWFINANCEFORM|SUBJECTTRANS|null"}},
        {801, {"QB_Report|SHOWREPORTCENTER|0|{ModID=int:1}"}},
        {81701, {"QB_Report|SHOWCENTERFORM||{FormID=object:null,Param=object:null}"}},
        {901, {}},
        {902, {}},
        {903, {}},
        {904, {}},
        {1002, {"mwdesk|browser|*"}},
        {1003, {"mwdesk|browser|*"}},
        {1004, {"mwdesk|browser|*"}},
        // The help file of this edition (the application's title) is not installed here.
        {1001, {"mwdesk|help file|*", "mwdesk|dialog|提示|找不到帮助文件 *"}},
        {1005, {"mwdesk|window made|AboutBox|5004"}},
        {1008, {"mwdesk|browser|*"}},
        {1009, {"mwdesk|browser|*"}},
        {1200, {"QB_Data|SHOWDATAFORM|GoodsTransTypeForm|{IsModal=bool:true}"}},
        {1214, {"QB_Public|HasNewPrivilege2|1817,5,true|true", "mwdesk|member service|https://member.merrowline.com/service/|opened"}},
        {1778, {"QB_Data|SHOWDATAFORM|MRPSoToMPSForm|{ISMODAL=bool:true}"}},
        {1779, {"QB_Data|SHOWDATAFORM|SorderBalanceForm|{ISMODAL=bool:true}"}},
        // The messenger and the portal: no messenger path registered, no messenger running.
        {1006, {"mwdesk|messenger||not installed"}},
        {1007, {"mwdesk|window made|MwlinkForm|"}},
        // Change of operator (there is no window to choose another: the user is told, and the
        // operator stays), finance export, user report.
        {116, {"QB_Pri|SETDBUSER||{result=text:\"演示帐套\"}", "QB_Pri|SELECTUSERSHOWMODAL||null",
               "mwdesk|dialog|提示|本程序没有选择操作员的窗口，操作员没有更换。\n操作员在程序文件夹的 packages.ini 中定义：*"}},
        {123, {"QB_Public|HasNewPrivilege2|218,5,true|true", "QB_Public|GETACCSETDB||", "Zaz|OutPutZAZText_MSSQL||"}},
        {16105, {"QB_ExtInterface|CallExternFunc|SHOWOAFORM(OA_BillFlowListForm)|{ISMODAL=VT_BOOL:-1}",
                 "QB_oa|SHOWOAFORM|OA_BillFlowListForm|{ISMODAL=VT_BOOL:-1}"}},
    };
    const char* verbs[] = {"InsertLine", "DeleteLine", "Edit", "New", "Delete", "First", "Prior", "Next", "Last", "Refresh"};
    for (int tag = 201; tag <= 210; ++tag)
        rows.push_back({tag, {std::string("QB_Data|EditMenuClickInData|") + verbs[tag - 201] + "|{Sender=object:0x*",
                              std::string("QB_Bill|EditMenuClickInBill|") + verbs[tag - 201] + "|{Sender=object:0x*"}});
    for (int tag = 81702; tag <= 81707; ++tag)
        rows.push_back({tag, {"QB_Report|SHOWCENTERFORM||{FormID=int:" + std::to_string(tag - 81701) + ",Param=object:null}"}});
    // The web data exchange: the privilege, the catalogue connection, the work with its 23 parameters.
    const std::pair<int, std::pair<int, int>> works[] = {{1201, {1680, 1}}, {1202, {1681, 4}}, {1203, {1682, 2}}, {1204, {1683, 3}},
                                                         {1209, {1679, 7}}, {1210, {1723, 0}}, {1211, {1721, 5}}, {1213, {1722, 9}}};
    for (const auto& [tag, rule] : works) {
        std::vector<std::string> lines = {"QB_Public|HasNewPrivilege2|" + std::to_string(rule.first) + ",5,true|true",
                                          "QB_Public|GETACCSETDB||", "QB_MWWeb|SHOWMWWEB||{DBAccSet=int64:*"};
        for (int i = 0; i < 23; ++i) lines.push_back("QB_MWWeb|param|*");
        rows.push_back({tag, lines});
    }
    const std::vector<std::string> noPrinter = {"mwdesk|dialog|提示|你未安装打印机!|1*"};
    rows.push_back({117, printers ? std::vector<std::string>{} : noPrinter});
    rows.push_back({130, printers ? std::vector<std::string>{"QB_System|PAPERDEFINE||null"} : noPrinter});
    return rows;
}

bool fits(const std::string& line, const std::string& pattern)
{
    if (!pattern.empty() && pattern.back() == '*') return line.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return line == pattern;
}

// The lines that matter for a command: calls reaching packages, the shell's own events and
// dialogs; windows opened, unserved calls and privileges of the reminders left out.
std::vector<std::string> callsOf(const std::vector<TJournalLine>& lines)
{
    std::vector<std::string> out;
    for (const TJournalLine& l : lines) {
        if (l.Pid == 0) continue;  // the stand-ins' lines of their own form (QB_Upgrade's settings)
        if (l.Call == "window" || l.Call == "dataset open" || l.Call == "dataset closed" || l.Call == "GlobalCall") continue;
        if (l.Source == "mwdesk" && l.Call == "message") continue;
        // The public package's own bookkeeping of the session.
        if (l.Source == "QB_Public" && (l.Call == "login" || l.Call == "logout" || l.Call.rfind("AccountSet", 0) == 0)) continue;
        out.push_back(l.Text());
    }
    return out;
}

class TagTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_.Answers("询问||Yes\n提示||OK\n退出询问|是否确认退出|OK\n");
        // The portal: a loopback port nothing listens on.
        home_.Write("System.ini", "[Web]\nPortalAddress=http://127.0.0.1:" + std::to_string(desktest::TLocalHttpServer::ClosedPort()) + "\n");
        opened_ = home_.Path() + "opened.txt";
        const std::string bin = home_.Path() + "bin";
        QDir().mkpath(QString::fromStdString(bin));
        desktest::WriteScript(bin + "/xdg-open", "echo \"$@\" >> " + opened_);
        QProcessEnvironment env = home_.Environment();
        env.insert(QStringLiteral("PATH"), QString::fromStdString(bin) + u':' + env.value(QStringLiteral("PATH")));
        desk_.Start(env);
        ASSERT_TRUE(desk_.WaitForMainWindow()) << desk_.Errors();
        // The start goes on after the window shows (the account set opened, its datasets, the
        // reminders): its calls are no command's, so the Tags wait for its last one.
        ASSERT_TRUE(desk_.WaitForLine("QB_DM|HasDueOrderEventData||null")) << desk_.Errors();
        window_ = win::FindWindow("Merrowline MWNova");
        ASSERT_NE(window_, 0);
    }
    void TearDown() override
    {
        if (window_) win::PostMessage(window_, win::WM_CLOSE, 0, 0);
        EXPECT_EQ(desk_.WaitForExit(), 0);
    }

    // Sends the Tag and gives the journal lines it made. Only what was added since the last
    // look is read: the journal grows with every Tag, and reading it whole each time made the
    // walk through the table slow under load.
    std::vector<TJournalLine> Run(int tag)
    {
        desktest::ReadJournal(home_.JournalPath(), journalEnd_, &journalEnd_);  // before this Tag
        win::ULONG_PTR result = 0;
        EXPECT_NE(win::SendMessageTimeout(window_, desk::MSG_RUN_MENU_TAG, static_cast<win::WPARAM>(tag), 0, 0, 60000, &result), 0)
            << tag;
        std::vector<TJournalLine> made = desktest::ReadJournal(home_.JournalPath(), journalEnd_, &journalEnd_);
        // The portal window's probe ends when it ends, during later commands.
        std::erase_if(made, [](const TJournalLine& l) {
            return l.Source == "mwdesk" && (l.Call == "portal probe" || l.Call == "portal navigate");
        });
        EXPECT_FALSE(made.empty() || made.front().Text() != "mwdesk|message|2926|" + std::to_string(tag)) << tag;
        return made;
    }

    TDeskHome home_;
    TDeskProcess desk_{home_};
    win::HWND window_ = 0;
    std::string opened_;
    qint64 journalEnd_ = 0;  // the journal read so far
};

TEST_F(TagTable, EveryTagReachesWhatItsRowNames)
{
    const auto shell = shellRows(vcl::Printer()->Printers()->Count() > 0, home_.Path());
    std::map<int, std::vector<std::string>> shellExpected;
    for (const TShellRow& r : shell) shellExpected[r.Tag] = r.Lines;

    for (size_t i = 0; i < desk::TagRowCount; ++i) {
        const desk::TTagRow& row = desk::TagRows[i];
        if (row.Tag == 120) continue;  // closes the program: the last command
        const std::vector<std::string> calls = callsOf(Run(row.Tag));
        if (kHiddenInThisRun.count(row.Tag)) {
            ASSERT_EQ(calls.size(), 1u) << row.Tag;
            EXPECT_TRUE(fits(calls[0], "mwdesk|dialog|提示|分支的操作员不能访问本功能。|1*")) << row.Tag << ": " << calls[0];
            continue;
        }
        std::vector<std::string> expected;
        switch (row.Kind) {
        case desk::TTagKind::Service:
            if (row.Privilege)
                expected.push_back("QB_Public|HasNewPrivilege2|" + std::to_string(row.Privilege) + "," + std::to_string(row.Action) +
                                   ",true|true");
            expected.push_back(std::string("*|") + row.Service + "|" + row.FormId + "|null");
            // The server settings are a dialog of the system package (cancelled here).
            if (std::string(row.Service) == "SetServerShowModal") expected.push_back("mwdesk|dialog|服务器设置||2 *");
            break;
        case desk::TTagKind::ShopReport:
            expected.push_back(std::string("*|") + row.Service + "|" + row.FormId + "|{MENUTAG=int:" + std::to_string(row.Tag) +
                               ",SHOPID=int:0}");
            break;
        case desk::TTagKind::Extern:
            expected.push_back(std::string("QB_ExtInterface|CallExternFunc|") + row.Service + "(" + row.FormId + ")|null");
            expected.push_back(kExternPackage.at(row.Service) + "|" + row.Service + "|" + row.FormId + "|null");
            break;
        case desk::TTagKind::Shell: {
            auto it = shellExpected.find(row.Tag);
            if (it == shellExpected.end()) continue;  // a command whose logic comes with its own part of the shell
            expected = it->second;
            break;
        }
        }
        ASSERT_EQ(calls.size(), expected.size()) << row.Tag << ": " << ::testing::PrintToString(calls);
        for (size_t k = 0; k < expected.size(); ++k) {
            std::string line = calls[k];
            std::string pattern = expected[k];
            if (pattern.rfind("*|", 0) == 0) {  // served by a business package, whichever
                EXPECT_EQ(line.rfind("QB_", 0), 0u) << row.Tag << ": " << line;
                line = line.substr(line.find('|'));
                pattern = pattern.substr(1);
            }
            EXPECT_TRUE(fits(line, pattern)) << row.Tag << ": " << calls[k] << " is not " << expected[k];
        }
    }
    // Tags between the rows do nothing at all.
    for (int tag : {119, 328, 404, 514, 1215}) EXPECT_EQ(callsOf(Run(tag)), std::vector<std::string>{}) << tag;

    // The web pages went to the browser: the built-in addresses, as System.ini sets none.
    QStringList opened = desktest::WaitForFileLines(opened_, 6);
    opened.sort();
    EXPECT_EQ(opened, (QStringList{"https://bbs.merrowline.com/", "https://member.merrowline.com/", "https://member.merrowline.com/service/",
                                   "https://portal.merrowline.com/", "https://www.merrowline.com/", "https://www.merrowline.com/"}));

    // 120 closes the main window, after the question.
    Run(120);
    window_ = 0;
    EXPECT_EQ(desk_.WaitForExit(), 0);
}

}  // namespace
