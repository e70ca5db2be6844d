// The menu command dispatcher and the shell's own commands.
#include "desk/Menuhandler.h"

#include <memory>

#include "desk/AboutForms.h"
#include "desk/AccountSetCommands.h"
#include "desk/DeskJournal.h"
#include "shellcommands/ShellMessages.h"
#include "desk/MainForm.h"
#include "shellcommands/MenuTags.h"
#include "desk/Messenger.h"
#include "desk/ShellStarts.h"
#include "desk/OperatorCommands.h"
#include "desk/ServiceAnswers.h"
#include "desk/WebExchange.h"
#include "desk/WebSettings.h"
#include "packages/QB_ExtInterface/QB_ExtInterface.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Printers.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Messages.h"
#include "platform/win/Processes.h"

using namespace vcl;

namespace {

// Texts of the dispatcher.
const char16_t* const SHiddenItem = u"分支的操作员不能访问本功能。";
const char16_t* const SNoPrinter = u"你未安装打印机!";
const char16_t* const SSubjectConversion = u"执行本操作前请先进行数据备份。\r\n是否继续科目转换？";
const char16_t* const SHintCaption = u"提示";
const char16_t* const SQuestionCaption = u"询问";

// Hidden items with these names do not refuse their command.
constexpr const char* kExemptItems[] = {"N118", "memO1", "AddOpItem", "N163"};

// The verbs of the edit commands 201 to 210.
constexpr const char* kEditVerbs[] = {"InsertLine", "DeleteLine", "Edit", "New", "Delete", "First", "Prior", "Next", "Last", "Refresh"};

// Web addresses: the key of section "Web" of System.ini and the address when it has none.
struct TWebPage {
    int Tag;
    const char* Key;
    const char* Fallback;
};
constexpr TWebPage kWebPages[] = {
    {1002, "HomePage", "https://www.merrowline.com/"},
    {1003, "HomePage", "https://www.merrowline.com/"},
    {1004, "MemberSite", "https://member.merrowline.com/"},
    {1008, "CommunitySite", "https://bbs.merrowline.com/"},
    {1009, "PortalSite", "https://portal.merrowline.com/"},
    {1214, "MemberService", "https://member.merrowline.com/service/"},
};

const char* const SNoAddress = "没有设置这个网页的网址（System.ini 的 [Web] 节中的 %1）。";
const char* const SNotWebAddress = "这个网页的网址不是网页地址：%1=%2";
const char* const SSetAddress = "\n请在程序文件夹的 System.ini 的 [Web] 节中写入 %1=网址（以 http:// 或 https:// 开头）。";

// Only web addresses reach the browser.
bool isWebAddress(const std::string& address)
{
    auto startsWith = [&](const char* scheme) {
        const size_t n = std::char_traits<char>::length(scheme);
        return address.size() > n && SameText(address.substr(0, n), scheme);
    };
    return startsWith("http://") || startsWith("https://");
}

const char* webAddressKey(int tag)
{
    for (const TWebPage& page : kWebPages)
        if (page.Tag == tag) return page.Key;
    return "";
}

// A command's address that is not a web address is not opened; the user learns which setting
// to write.
bool refuseAddress(int tag, const std::string& address)
{
    if (isWebAddress(address)) return false;
    desk::JournalEvent("web address refused", address);
    const QString key = QString::fromUtf8(webAddressKey(tag));
    const QString problem = address.empty() ? QString::fromUtf8(SNoAddress).arg(key)
                                            : QString::fromUtf8(SNotWebAddress).arg(key, QString::fromStdString(address));
    win::MessageBox(MainForm, problem + QString::fromUtf8(SSetAddress).arg(key), QString::fromUtf16(SHintCaption),
                    win::MB_OK | win::MB_ICONINFORMATION);
    return true;
}

void openWebPage(int tag)
{
    const std::string address = CommandWebAddress(tag);
    if (refuseAddress(tag, address)) return;
    desk::OpenInBrowser(address);
}

void openMemberService()
{
    if (!HasNewPrivilege2(1817, 5, true)) return;
    const std::string address = CommandWebAddress(1214);
    if (refuseAddress(1214, address)) return;
    win::SHELLEXECUTEINFO info;
    info.fMask = win::SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "open";
    info.lpFile = address.c_str();
    info.nShow = win::SW_SHOWDEFAULT;
    // A failed open is shown by ShellExecuteEx itself, in its error box.
    const bool opened = win::ShellExecuteEx(&info);
    desk::JournalEvent("member service", address, opened ? "opened" : "not opened: " + std::to_string(info.hInstApp));
    if (info.hProcess) win::CloseHandle(info.hProcess);
}

bool noPrinter()
{
    if (Printer()->Printers()->Count() > 0) return false;
    win::MessageBox(MainForm, QString::fromUtf16(SNoPrinter), QString::fromUtf16(SHintCaption), win::MB_OK | win::MB_ICONINFORMATION);
    return true;
}

void runEditCommand(int tag)
{
    const char* verb = kEditVerbs[tag - 201];
    TCustomForm* child = MainForm ? MainForm->ActiveMDIChild() : nullptr;
    if (!child) return;
    bool handled;
    {
        MWParams bag("Sender", child);
        handled = desk::AnsweredYes(GlobalCallEx("EditMenuClickInData", verb, &bag));
    }
    if (handled) return;
    MWParams bag("Sender", MainForm->ActiveMDIChild());
    GlobalCallEx("EditMenuClickInBill", verb, &bag);
}

void runGuide()
{
    MWParams bag("IsModal", Variant(true));
    if (GlobalCallEx("SHOWDATAFORM", "RegGuideForm", &bag).ToInt32() != 1) return;
    if (!FormIsExist("frmNewNvgt") && !FormIsExist("frmProduceNvgt"))
        MainForm->ShowStartupNavigator();
    else
        MainForm->CloseStartupDatasets();
}

void closePosDay(const char* form)
{
    GlobalCall("FORMSHOWMODAL", form, nullptr);
    GlobalCall("SETCRMSYSINFO", "", nullptr);
    GlobalCall("SYSINFOLOAD", "", nullptr);
    MainForm->UpdateStatusBar();
}

void showAboutBox()
{
    if (IsMWBarter()) {
        AboutBox2 = new TAboutBox2(Application);
        AboutBox2->Show();
    } else {
        AboutBox = new TAboutBox(Application);
        AboutBox->Show();
    }
}

// The shell's own commands.
void runShellCommand(const desk::TTagRow& row, MWParams& localBag, int userAtEntry, bool posRunning)
{
    const int tag = row.Tag;
    if (tag >= 201 && tag <= 210) return runEditCommand(tag);
    if (tag >= 81701 && tag <= 81707) {
        if (tag == 81701)
            localBag.AddValue("FormID", static_cast<TObject*>(nullptr));
        else
            localBag.AddValue("FormID", Variant(tag - 81701));
        localBag.AddValue("Param", static_cast<TObject*>(nullptr));
        GlobalCall("SHOWCENTERFORM", "", &localBag);
        return;
    }
    if (row.Work >= 0) {
        // The exchange's right is asked here; the exchange itself asks none.
        if (!HasNewPrivilege2(row.Privilege, row.Action, true)) return;
        return RunWebExchange(row.Work);
    }
    switch (tag) {
    case 101:
    case 103:
    case 110:
    case 111:
    case 112: RunAccountSetCommand(tag, posRunning); break;
    case 102: OpenAccountSetCommand(); break;
    case 114:
    case 127: ShowfrmOperator(); break;
    case 116: ChangeOperator(userAtEntry); break;
    case 117:
        if (!noPrinter()) MainForm->PrintSetupDialog->Execute();
        break;
    case 120: MainForm->Close(); break;
    case 123: ExportFinanceData(); break;
    case 126: runGuide(); break;
    case 129: break;
    case 130:
        if (!noPrinter()) GlobalCall("PAPERDEFINE", "", nullptr);
        break;
    case 424: closePosDay("PosCloseOffForm"); break;
    case 425: closePosDay("AntiPosCloseOffForm"); break;
    case 432:
        if (SetLock("ACCLOCK", true, true)) {
            GlobalCall("SETPOSBATCH", "", nullptr);
            SetLock("ACCLOCK", false, true);
        }
        break;
    case 517:
        if (win::MessageBox(MainForm, QString::fromUtf16(SSubjectConversion), QString::fromUtf16(SQuestionCaption),
                            win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES)
            GlobalCall("SHOWFINANCEFORM", "SUBJECTTRANS", nullptr);
        break;
    case 801:
        localBag.AddValue("ModID", Variant(1));
        GlobalCall("SHOWREPORTCENTER", "0", &localBag);
        break;
    case 818: ShowUserReport(); break;
    case 901: MainForm->Cascade(); break;
    case 902: MainForm->Tile(); break;
    case 903: MainForm->ArrangeIcons(); break;
    case 904: {
        // The children taken first: minimising one changes the order of the others.
        std::vector<TCustomForm*> children;
        for (int i = 0; i < MainForm->MDIChildCount(); ++i) children.push_back(MainForm->MDIChildren(i));
        for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->SetWindowState(wsMinimized);
        break;
    }
    case 1001: ShowHelpFile(); break;
    case 1002:
    case 1003:
    case 1004:
    case 1008:
    case 1009: openWebPage(tag); break;
    case 1005: showAboutBox(); break;
    case 1006: ShowMessenger(true); break;
    case 1007: SendMessengerCommand(6); break;
    case 1200: {
        MWParams bag("IsModal", Variant(true));
        GlobalCall("SHOWDATAFORM", row.FormId, &bag);
        break;
    }
    case 1214: openMemberService(); break;
    case 1778:
    case 1779: {
        auto bag = std::make_unique<MWParams>("ISMODAL", Variant(true));
        GlobalCall("SHOWDATAFORM", row.FormId, bag.get());
        break;
    }
    case 16105: {
        auto list = std::make_unique<TMWParamList>();
        list->AddValue("ISMODAL", IVariant(true));
        CallExternFunc("SHOWOAFORM", row.FormId, list.get());
        break;
    }
    default: break;
    }
}

}  // namespace

std::string CommandWebAddress(int tag)
{
    for (const TWebPage& page : kWebPages) {
        if (page.Tag != tag) continue;
        TIniFile ini(g_asCurrDirectory + "/System.ini");
        return ini.ReadString("Web", page.Key, page.Fallback);
    }
    return {};
}

bool IsRefusedByHiddenItem(int tag)
{
    if (!MainForm) return false;
    const TNotifyEvent menu1 = MainForm->MethodAddress("MainMenu1ItemClick");
    const TNotifyEvent menu2 = MainForm->MethodAddress("MainMenu2ItemClick");
    for (int i = 0; i < MainForm->ComponentCount(); ++i) {
        auto* item = dynamic_cast<TMenuItem*>(MainForm->Components(i));
        if (!item || item->Tag != tag || item->Visible()) continue;
        if (item->OnClick == menu1 || item->OnClick == menu2) continue;
        if (std::find(std::begin(kExemptItems), std::end(kExemptItems), item->Name()) != std::end(kExemptItems)) continue;
        return true;
    }
    return false;
}

void HandleMenuCommand(int tag)
{
    const int userAtEntry = g_iUserID;
    const bool posRunning = win::FindWindow(desk::PosWindowClass) != 0;
    MWParams localBag;
    if (IsRefusedByHiddenItem(tag)) {
        win::MessageBox(MainForm, QString::fromUtf16(SHiddenItem), QString::fromUtf16(SHintCaption), win::MB_OK | win::MB_ICONINFORMATION);
        return;
    }
    // Freed when the command returns, unless the command hands it on to a report, which keeps it.
    auto commandBag = std::make_unique<MWParams>();
    commandBag->AddValue("MENUTAG", Variant(tag));
    commandBag->AddValue("SHOPID", Variant(0));

    const desk::TTagRow* row = desk::FindTagRow(tag);
    if (!row) return;
    switch (row->Kind) {
    case desk::TTagKind::Service:
        if (row->Privilege && !HasNewPrivilege2(row->Privilege, row->Action, true)) return;
        GlobalCall(row->Service, row->FormId, nullptr);
        break;
    case desk::TTagKind::Extern: CallExternFunc(row->Service, row->FormId, nullptr); break;
    case desk::TTagKind::ShopReport: GlobalCall(row->Service, row->FormId, commandBag.release()); break;
    case desk::TTagKind::Shell: runShellCommand(*row, localBag, userAtEntry, posRunning); break;
    }
}
