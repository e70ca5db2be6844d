// The shell's services called by name through GlobalCall, as the business packages call them,
// with the real packages loaded: what each does, what it leaves in the bag under which key and
// type, what it relays to the CRM and OA packages, and the rules for a missing bag. Then the
// e-mail service, the clean-up of listed processes, the help file and the version text.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <memory>

#include "ShellFixture.h"
#include "desk/AccountSetCommands.h"
#include "desk/Menuhandler.h"
#include "desk/ShellStarts.h"
#include "packages/QB_Email/QB_Email.h"
#include "platform/ui/StdCtrls.h"
#include "platform/win/Processes.h"

using namespace vcl;
using desktest::AddressOf;
using desktest::LinesFit;

namespace {

// The cast to int lets the failure code stand in TServiceCase::Result and be compared with what
// GlobalCall returns.
const int kFail = static_cast<int>(win::E_FAIL);

// Every test starts with the shell opened on empty settings and a cleared journal, so its first
// Calls() holds only what the test caused. A test that needs other settings calls Settings, which
// closes and reopens the shell.
class ShellServices : public desktest::ShellTest {};

TEST_F(ShellServices, EveryNameIsRegisteredInOrderWithTheOneHandler)
{
    // The count and indexes 0, 12 and 46 pin both ends and one entry between. Adding or removing a
    // name changes the count, and inserting one before index 12 also moves SetMainCaption.
    ASSERT_EQ(std::size(ShellServiceNames), 47u);
    EXPECT_STREQ(ShellServiceNames[0], "GETCOMPONENTREF");
    EXPECT_STREQ(ShellServiceNames[12], "SetMainCaption");
    EXPECT_STREQ(ShellServiceNames[46], "CRMOAFORM");
    // A registered name reaches Main_Call, whatever the letter case: none answers "not served".
    SelectAccountSetFromSettings();
    for (const char* name : ShellServiceNames) {
        // The std::string copy makes the comparisons below compare text; with the bare const char*
        // they would compare pointers. The five names skipped are not proved served by this loop,
        // though tests further down call SendMWEmail, Upgrade and MAINMENUHANDLER.
        const std::string n = name;
        if (n == "SENDMWMESSAGE" || n == "OPENCHATFORM" || n == "SendMWEmail" || n == "Upgrade" || n == "MAINMENUHANDLER") continue;
        MWParams bag;
        // Each name gets a fresh bag, so no service reads what the one before it left. Any result
        // from 0 up passes, since the point here is only that the name is served.
        EXPECT_GE(GlobalCall(LowerCase(n), "", &bag), 0) << n;
    }
    // The journal is read once for the whole loop, so a "not served" line from any of the names
    // called is caught here.
    for (const std::string& line : Calls()) EXPECT_EQ(line.find("not served"), std::string::npos) << line;
}

// One call of a service: its name as a package writes it, the argument, the bag's entries.
struct TServiceCase {
    const char* Name;
    const char* Argument;
    // An empty function and one that adds nothing are different cases: the first hands the service
    // a null bag, the second an empty bag, and the relays journal them as "null" and "{}".
    std::function<void(MWParams&)> Fill;  // null: no bag at all
    int Result;
    // Entries are patterns for LinesFit: one ending in '*' matches by its beginning, others must
    // match whole. The number of lines must agree too, so an empty list demands that no package
    // was called.
    std::vector<std::string> Journal;  // what reached the packages, in order
};

// For the two SETCOMPONENT services and SETMENUITEMCAPTION the argument decides before the bag
// does: an empty name has nothing to change and answers 0, while a real name without a bag answers
// kFail. The two services that look something up fail in the same way.
TEST_F(ShellServices, MissingBags)
{
    const std::function<void(MWParams&)> none;
    const TServiceCase cases[] = {
        {"GETCOMPONENTREF", "MenuStyleChange", none, kFail, {}},
        {"GETPROPERTYVALUE", "WIDTH", none, kFail, {}},
        {"SETCOMPONENTVISIBLE", "", none, 0, {}},
        {"SETCOMPONENTVISIBLE", "AccStatusBar", none, kFail, {}},
        {"SETCOMPONENTENABLED", "", none, 0, {}},
        {"SETCOMPONENTENABLED", "AccStatusBar", none, kFail, {}},
        {"SETMENUITEMCAPTION", "", none, 0, {}},
        {"SETMENUITEMCAPTION", "MenuNavBar", none, kFail, {}},
        {"GETMENUSTYLECAPTION", "", none, 0, {}},
        {"GETMAINFORMHANDLE", "", none, 0, {}},
        {"CLOSEMDICHILD", "", none, 0, {}},
        {"ISPRESENT", "", none, 0, {}},
        // Rows that read the bag and have no rule of their own do nothing without one.
        {"MAINMENUHANDLER", "", none, 0, {}},
        {"CRMCANBROWSEPRI", "", none, 0, {}},
        {"REFERARCHIVES", "", none, 0, {}},
        {"SendMWEmail", "", none, 0, {}},
    };
    // The bag is always the literal nullptr here, so the Fill of these rows is not read; giving a
    // row a Fill would change nothing.
    for (const TServiceCase& c : cases) {
        EXPECT_EQ(GlobalCall(c.Name, c.Argument, nullptr), c.Result) << c.Name << "(" << c.Argument << ")";
        EXPECT_TRUE(LinesFit(Calls(), c.Journal)) << c.Name;
    }
    // The refused SETCOMPONENTVISIBLE call on this bar must not have hidden it.
    EXPECT_TRUE(form->AccStatusBar->Visible());
}

TEST_F(ShellServices, MainWindowServices)
{
    // Found by name in any letter case, the service's name too.
    MWParams ref;
    // Both names are in small letters on purpose, although the service is registered in capitals
    // and the component is MenuStyleChange.
    EXPECT_EQ(GlobalCall("getcomponentref", "menustylechange", &ref), 0);
    EXPECT_EQ(ref.GetValue("RESULT").ToInt64(), AddressOf(form->MenuStyleChange));
    // A component goes into the bag as an object entry and not as a plain number, yet GetValue
    // still gives its address as an integer.
    EXPECT_TRUE(ref.Entries().at("RESULT").IsObject);
    MWParams none;
    GlobalCall("GETCOMPONENTREF", "NoSuchThing", &none);
    // An unknown component reads back as address 0, so a caller has to test for 0 before using the
    // reference.
    EXPECT_EQ(none.GetValue("RESULT").ToInt64(), 0);

    // Properties: the key, kind and value of each.
    struct TProperty {
        const char* Arg;
        // Compared only when Object is false; in the two object rows Empty merely fills the
        // column.
        Variant::Kind Kind;
        long long Value;
        bool Object;
    };
    // The expected values are taken from the live window before the first call. Both menus are
    // carried as plain Int64 addresses, the font and the active child as objects, and sizes,
    // handle and port as Integer. ACTIVEMDICHILD is 0 because no child window is active yet.
    const TProperty properties[] = {
        {"MENU", Variant::Kind::Int64, AddressOf(form->Menu()), false},
        {"mainmenu", Variant::Kind::Int64, AddressOf(form->MainMenu), false},
        {"POPMENU", Variant::Kind::Int64, 0, false},
        {"HANDLE", Variant::Kind::Integer, static_cast<long long>(form->Handle()), false},
        {"FONT", Variant::Kind::Empty, AddressOf(form->Font()), true},
        {"WIDTH", Variant::Kind::Integer, form->Width(), false},
        {"HEIGHT", Variant::Kind::Integer, form->Height(), false},
        {"LEFT", Variant::Kind::Integer, form->Left(), false},
        {"TOP", Variant::Kind::Integer, form->Top(), false},
        {"CLIENTWIDTH", Variant::Kind::Integer, form->ClientWidth(), false},
        {"CLIENTHEIGHT", Variant::Kind::Integer, form->ClientHeight(), false},
        {"SERVERPORT", Variant::Kind::Integer, form->ReadServerPort(), false},
        {"ACTIVEMDICHILD", Variant::Kind::Empty, 0, true},
    };
    for (const TProperty& p : properties) {
        MWParams bag;
        EXPECT_EQ(GlobalCall("GETPROPERTYVALUE", p.Arg, &bag), 0) << p.Arg;
        // Asserted first so that a service leaving extra entries is noticed; at() then throws, and
        // so fails the test, if the single entry has a key other than RESULT.
        ASSERT_EQ(bag.Entries().size(), 1u) << p.Arg;
        const MWParams::TEntry& entry = bag.Entries().at("RESULT");
        EXPECT_EQ(entry.IsObject, p.Object) << p.Arg;
        if (!p.Object) {
            EXPECT_EQ(entry.Value.GetKind(), p.Kind) << p.Arg;
        }
        EXPECT_EQ(bag.GetValue("RESULT").ToInt64(), p.Value) << p.Arg;
    }
    MWParams server;
    GlobalCall("GETPROPERTYVALUE", "servername", &server);
    EXPECT_EQ(server.GetValue("RESULT").ToString(), form->ReadServerName());
    MWParams other;
    // An unknown property is not a failure: the call answers 0 and leaves the bag empty. A caller
    // can tell it from a known one only by looking for RESULT.
    EXPECT_EQ(GlobalCall("GETPROPERTYVALUE", "COLOR", &other), 0);
    EXPECT_TRUE(other.Entries().empty());

    // Visibility, enabled state and captions: controls and menu items by name.
    MWParams hide("visible", Variant(false));
    // One bag serves both calls, which shows that the same service reaches a control (the status
    // bar) and a menu item (the navigation bar's).
    GlobalCall("SETCOMPONENTVISIBLE", "accstatusbar", &hide);
    GlobalCall("SETCOMPONENTVISIBLE", "MenuNavBar", &hide);
    EXPECT_FALSE(form->AccStatusBar->Visible());
    EXPECT_FALSE(form->MenuNavBar->Visible());
    MWParams disable("enabled", Variant(false));
    GlobalCall("SETCOMPONENTENABLED", "MenuStyleChange", &disable);
    EXPECT_FALSE(form->MenuStyleChange->Enabled());
    MWParams caption("caption", Variant(std::string("导航条 bar")));
    GlobalCall("SETMENUITEMCAPTION", "MenuNavBar", &caption);
    EXPECT_EQ(form->MenuNavBar->Caption(), QStringLiteral("导航条 bar"));
    GlobalCall("SETMENUITEMCAPTION", "AccStatusBar", &caption);  // not a menu item: nothing

    // The style-switch item's caption: set in capitals, read under MENUSTYLECAPTION.
    GlobalCall("setmenustylecaption", "menu 风格 b", nullptr);
    // Only the Latin letters change: "menu 风格 b" becomes "MENU 风格 B". The text travels in the
    // argument, so this service works with a null bag.
    EXPECT_EQ(form->MenuStyleChange->Caption(), QStringLiteral("MENU 风格 B"));
    MWParams style;
    GlobalCall("GETMENUSTYLECAPTION", "", &style);
    EXPECT_EQ(style.GetValue("MENUSTYLECAPTION").ToString(), "MENU 风格 B");

    // The window handle goes under MENUSTYLECAPTION, not RESULT.
    MWParams handle;
    GlobalCall("GETMAINFORMHANDLE", "", &handle);
    // The size check proves that the handle is not put under RESULT as well, where a caller would
    // look for it first.
    EXPECT_EQ(handle.Entries().size(), 1u);
    EXPECT_EQ(handle.GetValue("MENUSTYLECAPTION").GetKind(), Variant::Kind::Integer);
    EXPECT_EQ(handle.GetValue("MENUSTYLECAPTION").ToInt64(), static_cast<long long>(form->Handle()));

    // Only a main menu becomes the window's menu.
    GlobalCall("SETMAINMENU", "mainmenu2", nullptr);
    // "mainmenu2" finds MainMenu2 whatever the case. The two calls after it name a status bar and
    // nothing at all, and both must leave this menu in place.
    EXPECT_EQ(form->Menu(), form->MainMenu2);
    GlobalCall("SETMAINMENU", "AccStatusBar", nullptr);
    GlobalCall("SETMAINMENU", "", nullptr);
    EXPECT_EQ(form->Menu(), form->MainMenu2);

    // ISPRESENT is always false; the three services without effect change nothing.
    MWParams present;
    GlobalCall("ISPRESENT", "", &present);
    EXPECT_EQ(present.GetValue("RESULT").GetKind(), Variant::Kind::Boolean);
    EXPECT_FALSE(present.GetValue("RESULT").ToBoolean());
    for (const char* name : {"CRMOAFORM", "ChangeMenuVisible", "CLOSENVGT", "NeverRegistered"}) {
        MWParams bag;
        // Main_Call is asked directly, past GlobalCall, so that a name outside the registered list
        // can be put to it too. Such a name also answers 0 and leaves the bag alone, so a result
        // of 0 does not prove that a service did anything.
        EXPECT_EQ(Main_Call(name, "x", &bag), 0) << name;
        EXPECT_TRUE(bag.Entries().empty()) << name;
    }
    // The journal has not been read since the test began, so this one check covers every call
    // above: all of them stay inside the shell and reach no package.
    EXPECT_TRUE(LinesFit(Calls(), {}));
}

TEST_F(ShellServices, ChildWindowsServerAndMenuCommands)
{
    // CLOSEMDICHILD answers CloseChildForms.
    MWParams close("bCloseNav", Variant(false));
    // Even with bCloseNav false the answer is true here, where no child window has refused to
    // close.
    EXPECT_EQ(GlobalCall("CLOSEMDICHILD", "", &close), 0);
    EXPECT_EQ(close.GetValue("RESULT").GetKind(), Variant::Kind::Boolean);
    EXPECT_TRUE(close.GetValue("RESULT").ToBoolean());

    // SETSERVER: the name, or the port as a whole number.
    MWParams name("Server", Variant(std::string("10.1.2.3")));
    // The argument chooses the setting and the new value is under the key "Server" in both cases,
    // as text even for the port: "3100" is converted to 3100.
    GlobalCall("SETSERVER", "servername", &name);
    EXPECT_EQ(form->ReadServerName(), "10.1.2.3");
    MWParams port("Server", Variant(std::string("3100")));
    GlobalCall("SETSERVER", "PORT", &port);
    EXPECT_EQ(form->ReadServerPort(), 3100);
    MWParams bad("Server", Variant(std::string("31a")));
    // "31a" is not cut down to 31: the conversion throws before anything is written, so the port
    // read afterwards is still 3100.
    EXPECT_ANY_THROW(GlobalCall("SETSERVER", "PORT", &bad));
    EXPECT_EQ(form->ReadServerPort(), 3100);
    // Upgrade takes its number from the argument, so "one" fails in the conversion, and the error
    // passes through GlobalCall to the caller.
    EXPECT_THROW(GlobalCall("Upgrade", "one", nullptr), EConvertError);

    // Menu commands through the three item handlers and by number.
    ClearJournal();
    // The item belongs to no menu and has no owner; the handler needs only its Tag. The bag
    // carries the item itself under "Sender", while mainmenuhandler below takes the bare number
    // under "MenuTag".
    TMenuItem item(nullptr);
    item.Tag = 104;
    MWParams sender("Sender", &item);
    GlobalCall("MAINMENUITEMCLICK", "", &sender);
    MWParams tag("MenuTag", Variant(105));
    GlobalCall("mainmenuhandler", "", &tag);
    // Tag 104 from the item gives the first line and MenuTag 105 the second, so both ways end in
    // the same command numbers.
    EXPECT_TRUE(LinesFit(Calls(), {"QB_System|ASOptionShowModal||null", "QB_System|SetServerShowModal|SETUP|null"}));

    // The navigator: shown (its start-up datasets opened) unless the new navigator exists.
    const std::vector<std::string> shown = {"QB_DM|GETSTARTUPDATASET|tblShopReg|null", "QB_DM|dataset open|tblShopReg|",
                                            "QB_DM|GETSTARTUPDATASET|tblShopType|null", "QB_DM|dataset open|tblShopType|"};
    // Each dataset is first asked for by name and then opened, the shop register before the shop
    // type. The list is kept in a variable because the last refresh below must give the same four
    // lines.
    GlobalCall("SHOWNVGT", "", nullptr);
    EXPECT_TRUE(LinesFit(Calls(), shown));
    auto* navigator = new TForm(Application);
    // The shell recognises the new navigator by this form name alone, so an otherwise empty form
    // owned by Application is enough to stand for it.
    navigator->SetName("frmNewNvgt");
    // While that form exists, the same service closes both datasets instead of opening them.
    // Deleting the form takes it out of Application's components, so the next REFRESHNVGT opens
    // them again.
    GlobalCall("REFRESHNVGT", "", nullptr);
    delete navigator;
    EXPECT_TRUE(LinesFit(Calls(), {"QB_DM|GETSTARTUPDATASET|tblShopReg|null", "QB_DM|dataset closed|tblShopReg|",
                                   "QB_DM|GETSTARTUPDATASET|tblShopType|null", "QB_DM|dataset closed|tblShopType|"}));
    GlobalCall("REFRESHNVGT", "", nullptr);
    EXPECT_TRUE(LinesFit(Calls(), shown));
}

// The packages' windows carry the caption of the main menu's item that asks for them (the
// journal keeps the form's name); a form no item asks for keeps its name.
TEST_F(ShellServices, PackageWindowsAreTitledWithTheirMenuItems)
{
    struct Case {
        std::function<void()> Command;
        // The window's Name, by which it is looked up among the MDI children; the report centre's
        // is "0".
        const char* Form;
        const char16_t* Title;
    };
    // The rows come in by different doors: shell menu commands, an account set command and two
    // services. The title has to be found from the form asked for, not from the way it was asked,
    // which is why ClientListForm gets its menu caption without a menu command.
    const Case cases[] = {
        {[] { HandleMenuCommand(115); }, "ChangePassShowModal", u"修改密码"},
        {[] { AccountSetMenuCommand(203); }, "VendorListForm", u"供应商资料"},
        {[] { HandleMenuCommand(801); }, "0", u"报表中心"},
        {[] { HandleMenuCommand(81701); }, "SHOWCENTERFORM", u"数据中心"},
        {[] { GlobalCall("SHOWDATANEWFORM", "ClientListForm", nullptr); }, "ClientListForm", u"客户资料"},
        // No menu item asks for it: a Chinese title that names the form.
        {[] { GlobalCall("SHOWDATAFORM", "NoSuchForm", nullptr); }, "NoSuchForm", u"业务窗口（NoSuchForm）"},
    };
    for (const Case& c : cases) {
        c.Command();
        TCustomForm* window = nullptr;
        // Windows of earlier rows are still open, so the child is found by name and not taken as
        // the first or the active one.
        for (int i = 0; i < form->MDIChildCount(); ++i)
            if (form->MDIChildren(i)->Name() == c.Form) window = form->MDIChildren(i);
        // An assertion that stops the test, because the next line reads the caption through this
        // pointer.
        ASSERT_NE(window, nullptr) << c.Form;
        EXPECT_EQ(window->Caption(), QString::fromUtf16(c.Title)) << c.Form;
    }
}

// "服务器设置" (Tag 105): the shell's server name and port, written back through the shell.
TEST_F(ShellServices, ServerSettingsShowAndWriteTheShellsValues)
{
    // Both values are set to ones no default would give by chance, so the texts seen in the dialog
    // must have come from the shell.
    form->WriteServerName("old-host");
    form->WriteServerPort(3005);
    std::vector<std::string> shown;
    // The handler runs once for each dialog. The settings window arrives with r.Form set; the
    // message about a bad port arrives without one, gets IDOK and is recorded by caption and text.
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = win::IDOK;
        if (r.Form) {
            auto* server = static_cast<TEdit*>(r.Form->FindComponent("edServer"));
            auto* port = static_cast<TEdit*>(r.Form->FindComponent("edPort"));
            auto* ok = static_cast<TButton*>(r.Form->FindComponent("btnOk"));
            // Recorded before the action types anything, so this is what the dialog showed on
            // opening: "服务器设置|old-host|3005".
            shown.push_back((r.Form->Caption() + u'|' + server->Text() + u'|' + port->Text()).toStdString());
            // mrNone means the answer itself does not close the dialog; the clicks on its OK
            // button in the action do, so the dialog's own checks run.
            a.Result = mrNone;
            // The pointers are captured by value because the action runs after this handler has
            // returned, when its local variables are gone.
            a.Action = [server, port, ok](const TDialogRequest&) {
                server->SetText(QStringLiteral("new-host"));
                // 70000 is above 65535, so the first click brings up the message, which comes back
                // into this same handler as a second dialog. The window then still holds
                // "new-host", and only the port has to be typed again before the second click is
                // accepted.
                port->SetText(QStringLiteral("70000"));
                QTest::mouseClick(ok->Widget(), Qt::LeftButton);  // refused: the dialog stays
                port->SetText(QStringLiteral("3101"));
                QTest::mouseClick(ok->Widget(), Qt::LeftButton);
            };
        } else {
            shown.push_back((r.Caption + u'|' + r.Text).toStdString());
        }
        return a;
    });
    ClearJournal();
    HandleMenuCommand(105);
    // Exactly two dialogs, in this order: a third entry would mean that 3101 was refused as well
    // or that the window was opened again.
    EXPECT_EQ(shown, (std::vector<std::string>{"服务器设置|old-host|3005", "提示|服务器端口应是1～65535之间的整数。"}));
    EXPECT_EQ(form->ReadServerName(), "new-host");
    EXPECT_EQ(form->ReadServerPort(), 3101);
    EXPECT_TRUE(LinesFit(Calls(), {"QB_System|SetServerShowModal|SETUP|null"}));
}

// An empty server name is shown as this computer by a hint beside it, and stays empty.
TEST_F(ShellServices, AnEmptyServerNameIsThisComputerAndStaysEmpty)
{
    form->WriteServerName("");
    form->WriteServerPort(3005);
    QString hint;
    bool beside = false;
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        auto* server = static_cast<TEdit*>(r.Form->FindComponent("edServer"));
        // The dynamic_cast gives null when the component is absent or is no label. In that case,
        // or if the label is hidden, hint stays empty and beside stays false, and the checks at
        // the end fail.
        if (auto* label = dynamic_cast<TLabel*>(r.Form->FindComponent("lblServerHint")); label && label->Visible()) {
            hint = label->Caption();
            const TRect at = label->BoundsRect(), field = server->BoundsRect();
            // Beside means wholly to the right of the field, overlapping it in height and inside
            // the window. With a field from 40 to 60 in height, a label from 44 to 56 overlaps;
            // one that starts at 60 lies below it and fails, since 60 < 60 is false.
            beside = at.Left >= field.Right && at.Top < field.Bottom && at.Bottom > field.Top && at.Right <= r.Form->ClientWidth();
        }
        TDialogAnswer a;
        a.Result = mrNone;
        // The request is captured as a copy, because the action runs after the handler's reference
        // has ended. It clicks OK without typing anything, so the dialog has to accept the empty
        // name as it stands.
        a.Action = [r](const TDialogRequest&) { QTest::mouseClick(static_cast<TButton*>(r.Form->FindComponent("btnOk"))->Widget(), Qt::LeftButton); };
        return a;
    });
    HandleMenuCommand(105);
    EXPECT_EQ(hint, QStringLiteral("留空即本机（127.0.0.1）"));
    EXPECT_TRUE(beside);
    EXPECT_EQ(form->ReadServerName(), "");
    EXPECT_EQ(form->ReadServerPort(), 3005);
}

TEST_F(ShellServices, RelaysToTheCrmAndOaPackages)
{
    // The left side is the call as the package receives it, with or without its argument: 4242 is
    // given for GOODS, while 77 is given for a call that does have an argument. CANBROWSEPRI is
    // the relayed name, not the shell's CRMCANBROWSEPRI. "i:" makes the answer a whole number and
    // "b:" a Boolean.
    Settings("[Answers]\nCRMFINDLOOKUPDATASET|GOODS=i:4242\nCRMFINDLOOKUPDATASOURCE=i:77\nCANBROWSEPRI=b:1\n");
    SelectAccountSetFromSettings();
    ClearJournal();
    // Built after the shell was reopened and the account set selected, so that it is the address
    // the relays hand on now. The journal writes it as a type name and a decimal number.
    const std::string con = "VT_I8:" + std::to_string(AddressOf(g_DefaultCon));
    const std::function<void(MWParams&)> none;
    // Turns a list of pairs into a Fill function, which keeps its own copy of them because it runs
    // long after the table is built. fill({}) still gives a function, so the service gets an empty
    // bag and not a null one.
    const auto fill = [](std::vector<std::pair<std::string, Variant>> values) {
        return std::function<void(MWParams&)>([values](MWParams& bag) {
            for (const auto& [key, value] : values) bag.AddValue(key, value);
        });
    };
    const Variant billDate(EncodeDate(2024, 3, 5));
    // The journal lists entries sorted by key, not in the order they were added: the rows add
    // BillType first, yet BillCode comes first here. A new key must be put at its sorted place, as
    // ExeManID is after BillType.
    const std::string archive = "BillCode=VT_BSTR:\"XS-0001\",BillDate=VT_DATE:2024-03-05 00:00:00,BillID=VT_I4:9,BillType=VT_I4:3";
    // Each relay leaves a line from the extension interface and then one from the package it
    // reached. Some services change name on the way (OPENCRMCON becomes SETWEBCON), lookup names
    // are raised to capitals ("goods" to GOODS), and form names and archive kinds stay as given.
    // The two services that open a connection build their bag themselves, with the key "CON" for
    // CRM and "Con" for OA. Where a pattern ends in "{*", only the presence of a bag is checked,
    // not its contents.
    const TServiceCase cases[] = {
        {"FREECRMCON", "", none, 0, {"QB_ExtInterface|CallExternFunc|FREECON()|null", "QB_CRM|FREECON||null"}},
        {"OPENCRMCON", "", none, 0,
         {"QB_ExtInterface|CallExternFunc|SETWEBCON()|{CON=" + con + "}", "QB_CRM|SETWEBCON||{CON=" + con + "}",
          "QB_CRM|connection|SETWEBCON|not connected"}},
        {"CREATECRMCON", "", none, 0, {"QB_ExtInterface|CallExternFunc|CREATECON()|null", "QB_CRM|CREATECON||null"}},
        {"CRMPRODBLOOKUPGRIDCOMBOPBCLICK", "",
         fill({{"Sender", Variant(1234)}, {"PBIndex", Variant(0)}, {"ModID", Variant(5)}, {"PBCaption", Variant(std::string("查找"))}}), 0,
         {"QB_ExtInterface|CallExternFunc|CRMPRODBLOOKUPGRIDCOMBOPBCLICK()|{ModID=VT_I4:5,PBCaption=VT_BSTR:\"查找\",PBIndex=VT_I4:0,Sender=VT_I8:1234}",
          "QB_CRM|CRMPRODBLOOKUPGRIDCOMBOPBCLICK||{ModID=VT_I4:5,PBCaption=VT_BSTR:\"查找\",PBIndex=VT_I4:0,Sender=VT_I8:1234}"}},
        {"CRMFINDLOOKUPDATASET", "goods", fill({}), 0,
         {"QB_ExtInterface|CallExternFunc|CRMFINDLOOKUPDATASET(GOODS)|{}", "QB_CRM|CRMFINDLOOKUPDATASET|GOODS|{}"}},
        {"CRMFINDLOOKUPDATASOURCE", "dsGoods", fill({}), 0,
         {"QB_ExtInterface|CallExternFunc|CRMFINDLOOKUPDATASOURCE(DSGOODS)|{}", "QB_CRM|CRMFINDLOOKUPDATASOURCE|DSGOODS|{}"}},
        {"CRMOPENLOOKUPDATASET", "goods", none, 0,
         {"QB_ExtInterface|CallExternFunc|CRMOPENLOOKUPDATASET(GOODS)|null", "QB_CRM|CRMOPENLOOKUPDATASET|GOODS|null"}},
        {"CRMCLOSELOOKUPDATASET", "goods", none, 0,
         {"QB_ExtInterface|CallExternFunc|CRMCLOSELOOKUPDATASET(GOODS)|null", "QB_CRM|CRMCLOSELOOKUPDATASET|GOODS|null"}},
        {"CRMREFRESHLOOKUPDATASET", "goods", none, 0,
         {"QB_ExtInterface|CallExternFunc|CRMREFRESHLOOKUPDATASET(GOODS)|null", "QB_CRM|CRMREFRESHLOOKUPDATASET|GOODS|null"}},
        {"CRMCANBROWSEPRI", "", fill({{"privilege", Variant(std::string("客户资料"))}}), 0,
         {"QB_ExtInterface|CallExternFunc|CANBROWSEPRI()|{privilege=VT_BSTR:\"客户资料\"}",
          "QB_CRM|CANBROWSEPRI||{privilege=VT_BSTR:\"客户资料\"}"}},
        {"OPENOACON", "", none, 0,
         {"QB_ExtInterface|CallExternFunc|OPENOACON()|{Con=" + con + "}", "QB_oa|OPENOACON||{Con=" + con + "}",
          "QB_oa|connection|OPENOACON|not connected"}},
        {"FREEOACON", "", none, 0, {"QB_ExtInterface|CallExternFunc|FREEOACON()|null", "QB_oa|FREEOACON||null"}},
        {"CREATEOACON", "", none, 0, {"QB_ExtInterface|CallExternFunc|CREATEOACON()|null", "QB_oa|CREATEOACON||null"}},
        {"SHOWOANEWFORM", "OA_NoticeForm", none, 0,
         {"QB_ExtInterface|CallExternFunc|SHOWOANEWFORM(OA_NoticeForm)|null", "QB_oa|SHOWOANEWFORM|OA_NoticeForm|null"}},
        {"REFERARCHIVES", "Bill",
         fill({{"BillType", Variant(3)}, {"BillID", Variant(9)}, {"BillCode", Variant(std::string("XS-0001"))}, {"BillDate", billDate}}), 0,
         {"QB_ExtInterface|CallExternFunc|REFERARCHIVES(Bill)|{" + archive + "}", "QB_oa|REFERARCHIVES|Bill|{" + archive + "}"}},
        {"CREATEARCHIVES", "Bill",
         fill({{"BillType", Variant(3)}, {"BillID", Variant(9)}, {"BillCode", Variant(std::string("XS-0001"))}, {"BillDate", billDate},
               {"ExeManID", Variant(4)}}),
         0,
         {"QB_ExtInterface|CallExternFunc|CREATEARCHIVES(Bill)|{" + archive + ",ExeManID=VT_I4:4}",
          "QB_oa|CREATEARCHIVES|Bill|{" + archive + ",ExeManID=VT_I4:4}"}},
        {"BILLOAFORM", "Sale", fill({{"BillID", Variant(12)}}), 0,
         {"QB_ExtInterface|CallExternFunc|BILLOAFORM(Sale)|{BillID=VT_I4:12}", "QB_oa|BILLOAFORM|Sale|{BillID=VT_I4:12}"}},
        {"SETCRMSYSINFO", "", none, 0, {"QB_ExtInterface|CallExternFunc|SETCRMSYSINFO()|{*", "QB_CRM|SETCRMSYSINFO||{*"}},
        {"SYSINFOLOAD", "", none, 0, {"QB_ExtInterface|CallExternFunc|SYSINFOLOAD()|{*", "QB_oa|SYSINFOLOAD||{*"}},
    };
    // The bags outlive the loop because the answers in them are checked after it. A map does not
    // move its elements, so the pointers stay valid as it grows. The key is the service name, so
    // two rows for one service would share a bag.
    std::map<std::string, MWParams> bags;
    for (const TServiceCase& c : cases) {
        MWParams* bag = nullptr;
        if (c.Fill) {
            bag = &bags[c.Name];
            c.Fill(*bag);
        }
        EXPECT_EQ(GlobalCall(c.Name, c.Argument, bag), c.Result) << c.Name;
        // Calls() also clears the journal, so each row is compared with its own lines only.
        EXPECT_TRUE(LinesFit(Calls(), c.Journal)) << c.Name;
    }
    // The answers of the CRM package, under "Result" and in the stated types.
    EXPECT_EQ(bags["CRMFINDLOOKUPDATASET"].GetValue("Result").ToInt64(), 4242);
    EXPECT_EQ(bags["CRMFINDLOOKUPDATASOURCE"].GetValue("Result").ToInt64(), 77);
    // The kind is checked besides the value, since a number 1 would also read as true.
    EXPECT_EQ(bags["CRMCANBROWSEPRI"].GetValue("Result").GetKind(), Variant::Kind::Boolean);
    EXPECT_TRUE(bags["CRMCANBROWSEPRI"].GetValue("Result").ToBoolean());
}

// ---- E-mail ---------------------------------------------------------------------------------

class ShellMail : public desktest::ShellTest {
protected:
    void SetUp() override
    {
        outbox_ = QString::fromStdString(desktest::ProgramFolder()) + "outbox-test";
        QDir(outbox_).removeRecursively();
        // Set before the shell is opened, so the outbox is already the test's own when the
        // packages load. The folder is emptied first because the tests count the mails in it.
        qputenv("MW_OUTBOX", outbox_.toUtf8());
        desktest::ShellTest::SetUp();
    }
    void TearDown() override
    {
        // The shell is closed first, while its outbox and settings still exist; only then are the
        // file, the variable and the folder removed, so that nothing carries over to the next
        // test.
        desktest::ShellTest::TearDown();
        RemoveFile("System.ini");
        qunsetenv("MW_OUTBOX");
        QDir(outbox_).removeRecursively();
    }
    // The mails in the outbox, as text.
    QStringList Mails() const
    {
        QStringList out;
        // Sorted by name, so that the order does not depend on the file system. A folder that does
        // not exist gives an empty list, which is what the tests of refused mails rely on.
        for (const QString& name : QDir(outbox_).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile file(outbox_ + "/" + name);
            file.open(QIODevice::ReadOnly);
            out << QString::fromUtf8(file.readAll());
        }
        return out;
    }
    bool Send(const std::string& to, const std::string& attachments = {})
    {
        MWParams bag;
        bag.AddValue("SendTo", Variant(to));
        bag.AddValue("Subject", Variant(std::string("对帐单 March")));
        bag.AddValue("Memo", Variant(std::string("请查收。")));
        bag.AddValue("Attachments", Variant(attachments));
        // Without this the service could show its edit window, and no one is there to close it.
        bag.AddValue("ShowEditForm", Variant(false));
        EXPECT_EQ(GlobalCall("sendmwemail", "", &bag), 0);
        EXPECT_EQ(bag.GetValue("Result").GetKind(), Variant::Kind::Boolean);
        // Two results are kept apart: the call itself answers 0 even for a refused mail, and
        // whether it went out is the Boolean under "Result".
        return bag.GetValue("Result").ToBoolean();
    }

    QString outbox_;
};

TEST_F(ShellMail, SettingsFromSystemIniWithTheScrambledPassword)
{
    // Written after the shell was opened, so the settings must be read when a mail is sent and not
    // at start-up. SMTPAUTH is left out on purpose: the header expected below then says 1.
    WriteFile("System.ini", "[Email]\nSMTPSERVER=smtp.example.com\nSMTPUSEREMAIL=shop@example.com\nSMTPACCOUNT=shop\n"
                            "SMTPPASSWORD=" + LockPassword("s3cret!") + "\nSMTPPORT=2525\n");
    const std::string attachment = desktest::ProgramFolder() + "报表.txt";
    WriteFile("报表.txt", "line one\n");
    // The recipients are parted by a semicolon with a blank after it; the To header must have them
    // trimmed and joined with a comma.
    ASSERT_TRUE(Send("a@example.com; b@example.com", attachment));
    const QStringList mails = Mails();
    ASSERT_EQ(mails.size(), 1);
    const QString& mail = mails[0];
    // The line end is part of each text, so the whole value is compared: "X-SMTP-Port: 2525"
    // followed by another digit would not match.
    for (const char* header : {"From: shop@example.com\r\n", "To: a@example.com, b@example.com\r\n", "X-SMTP-Server: smtp.example.com\r\n",
                               "X-SMTP-Port: 2525\r\n", "X-SMTP-Account: shop\r\n", "X-SMTP-Auth: 1\r\n", "MIME-Version: 1.0\r\n"})
        EXPECT_TRUE(mail.contains(QString::fromUtf8(header))) << header << mail.toStdString();
    // The subject is mixed Chinese and English and is expected as one encoded word, with "March"
    // encoded along with the rest.
    EXPECT_TRUE(mail.contains("Subject: =?UTF-8?B?" + QString::fromUtf8("对帐单 March").toUtf8().toBase64() + "?="));
    EXPECT_TRUE(mail.contains(QString::fromUtf8("请查收。").toUtf8().toBase64()));
    // The name is the bare file name, without the folder that was in the attachment path.
    EXPECT_TRUE(mail.contains("Content-Disposition: attachment; filename=\"=?UTF-8?B?" + QString::fromUtf8("报表.txt").toUtf8().toBase64()));
    EXPECT_TRUE(mail.contains(QByteArray("line one\n").toBase64()));
    EXPECT_FALSE(mail.contains("s3cret")) << "the password never reaches the file";
    // The scrambled form must stay out as well, not only the plain text checked above.
    EXPECT_FALSE(mail.contains(QString::fromStdString(LockPassword("s3cret!"))));
    RemoveFile("报表.txt");
}

TEST_F(ShellMail, NoServerInTheIniTakesAllSixFromTheAccountSetOptions)
{
    Settings("[AccOptions]\nSMTPSERVER=mail.corp.cn\nSMTPUSEREMAIL=crm@corp.cn\nSMTPACCOUNT=crm\nSMTPPASSWORD=pw-opt-9\n"
             "SMTPAUTH=0\nSMTPPORT=x25\n");
    // The empty SMTPSERVER is what decides: it turns the whole section aside, so the port and
    // account given beside it must not be mixed with the account set's options.
    WriteFile("System.ini", "[Email]\nSMTPSERVER=\nSMTPPORT=2525\nSMTPACCOUNT=ini\n");
    ASSERT_TRUE(Send("boss@corp.cn"));
    const QStringList mails = Mails();
    ASSERT_EQ(mails.size(), 1);
    // The INI file's port and account are not used; a port that is no number is 25.
    for (const char* header : {"From: crm@corp.cn\r\n", "X-SMTP-Server: mail.corp.cn\r\n", "X-SMTP-Port: 25\r\n", "X-SMTP-Account: crm\r\n",
                               "X-SMTP-Auth: 0\r\n"})
        EXPECT_TRUE(mails[0].contains(QString::fromUtf8(header))) << header;
    EXPECT_FALSE(mails[0].contains("pw-opt-9"));
}

TEST_F(ShellMail, RefusedMailsWriteNothing)
{
    // No server anywhere; then a server but no recipient, or an attachment that is not there.
    Settings("[AccOptions]\nSMTPAUTH=1\n");
    EXPECT_FALSE(Send("boss@corp.cn"));
    WriteFile("System.ini", "[Email]\nSMTPSERVER=smtp.example.com\n");
    // Splitting " ; " leaves only blank parts, which count as no recipient.
    EXPECT_FALSE(Send(" ; "));
    // An attachment that cannot be found stops the whole mail; it is not sent without the file.
    EXPECT_FALSE(Send("boss@corp.cn", desktest::ProgramFolder() + "missing.xls"));
    EXPECT_TRUE(Mails().isEmpty());
    // An authentication setting that is no number reaches the caller; nothing is sent.
    WriteFile("System.ini", "[Email]\nSMTPSERVER=smtp.example.com\nSMTPAUTH=yes\n");
    MWParams bag("SendTo", Variant(std::string("boss@corp.cn")));
    // Unlike a bad port, which falls back to 25, a bad SMTPAUTH throws. The error passes through
    // GlobalCall, so a package that sends mail has to expect it.
    EXPECT_THROW(GlobalCall("SendMWEmail", "", &bag), EConvertError);
    EXPECT_TRUE(Mails().isEmpty());
}

// ---- Listed processes, help file, version text ------------------------------------------------

// A program name of this test process alone: the list ends programs of any test run on this
// computer by their names, so another run's program of the same name must never be one of them.
std::string ownName(const std::string& name) { return name + "-" + std::to_string(QCoreApplication::applicationPid()); }

// A program of its own file name that runs until it is ended: a copy of sleep.
QProcess* startProgram(const std::string& path, std::vector<std::unique_ptr<QProcess>>& started)
{
    // QFile::copy does not overwrite, so a program left by an earlier run would make the copy
    // fail.
    QFile::remove(QString::fromStdString(path));
    EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(path)));
    auto& p = started.emplace_back(std::make_unique<QProcess>());
    // 600 seconds is far longer than the longest wait in these tests, so a program seen to finish
    // was ended from outside.
    p->start(QString::fromStdString(path), {QStringLiteral("600")});
    EXPECT_TRUE(p->waitForStarted());
    // The raw pointer stays valid when the vector grows, because the vector moves only the
    // unique_ptr and not the process it owns. The reference p would not survive that.
    return p.get();
}

class ListedProcesses : public desktest::ShellTest {
protected:
    void TearDown() override
    {
        // Programs that were meant to survive are ended here, and waiting for each lets its
        // QProcess be destroyed without a running child.
        for (auto& p : started_) {
            p->kill();
            p->waitForFinished();
        }
        RemoveFile("MWProcess.txt");
        desktest::ShellTest::TearDown();
    }
    QProcess* Start(const std::string& fileName) { return startProgram(desktest::ProgramFolder() + fileName, started_); }
    std::vector<std::unique_ptr<QProcess>> started_;
};

TEST_F(ListedProcesses, CapitalsEndALowerCaseProgramATrailingBlankEndsNothing)
{
    const std::string helperName = ownName("mwhelper18");
    const std::string otherName = ownName("mwother18");
    QProcess* helper = Start(helperName);
    QProcess* other = Start(otherName);
    // With process number 4321 the file reads "MWOTHER18-4321 " and then "MWHELPER18-4321". Letter
    // case is ignored and the line end is dropped, but the blank after the first name stays part
    // of it, so it matches no program.
    WriteFile("MWProcess.txt", QString::fromStdString(otherName + " \r\n" + helperName + "\r\n").toUpper().toStdString());
    KillListedProcesses();
    EXPECT_TRUE(helper->waitForFinished(30000));
    // CrashExit means the program was ended by a signal; had sleep run out, this would be
    // NormalExit.
    EXPECT_EQ(helper->exitStatus(), QProcess::CrashExit);
    // Waiting in vain for 300 ms is the proof that it was spared; the helper's end has been
    // awaited before, so the list has already taken effect.
    EXPECT_FALSE(other->waitForFinished(300));
    EXPECT_EQ(other->state(), QProcess::Running);
    bool journaled = false;
    // Compared up to the bar after the name, since the rest of the line is not fixed. The name is
    // in small letters as the program has it, not in the capitals of the list.
    for (const std::string& l : desktest::JournalTexts(desktest::JournalPath()))
        journaled = journaled || l.rfind("mwdesk|process ended|" + helperName + "|", 0) == 0;
    EXPECT_TRUE(journaled);
}

TEST_F(ListedProcesses, NoFileEndsNothing)
{
    QProcess* helper = Start(ownName("mwhelper18b"));
    RemoveFile("MWProcess.txt");
    KillListedProcesses();
    // The helper is running and the list is gone, so an early return is the expected path;
    // TearDown then ends the helper.
    EXPECT_FALSE(helper->waitForFinished(300));
}

// The client started under a name of its own (a copy of mwdesk, so that no other test's client
// is listed, nor another run's copy): its own line leaves it running, the helper's line ends the helper.
TEST(ListedProcessesAtStart, TheClientListedStaysRunning)
{
    desktest::TDeskHome home;
    const std::string clientName = ownName("mwdesk18a");
    const std::string helperName = ownName("mwhelper18c");
    const std::string client = home.Path() + clientName;
    ASSERT_TRUE(QFile::copy(QStringLiteral(MW_BIN_DIR "/mwdesk"), QString::fromStdString(client)));
    // The owner's execute right is set explicitly, so that starting the copy does not depend on
    // the rights of the built file.
    QFile::setPermissions(QString::fromStdString(client), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::vector<std::unique_ptr<QProcess>> started;
    QProcess* helper = startProgram(home.Path() + helperName, started);
    // The client's own line comes first, so it has to pass over itself and still go on to the
    // helper's line.
    home.Write("MWProcess.txt", QString::fromStdString(clientName + "\n" + helperName + "\n").toUpper().toStdString());
    // Answers the question the client asks on closing; without it the client would wait there and
    // never reach the exit code checked at the end.
    home.Answers("退出询问|是否确认退出|OK\n");
    QProcess desk;
    desk.setProcessEnvironment(home.Environment());
    desk.start(QString::fromStdString(client), {});
    ASSERT_TRUE(desk.waitForStarted());
    EXPECT_TRUE(helper->waitForFinished(60000));
    const bool shown = desktest::ProcessEventsUntil([&] {
        // The journal is read afresh at each poll. Only after the main window has been shown does
        // the running state below say that the client got through its list and its start-up.
        for (const desktest::TJournalLine& l : home.Journal())
            if (l.Text() == "mwdesk|window shown|MainForm|") return true;
        return false;
    });
    EXPECT_TRUE(shown) << desk.readAllStandardError().toStdString();
    EXPECT_EQ(desk.state(), QProcess::Running);
    // Closing is asked for through the window, so the client takes its normal way out and asks its
    // exit question. If no window is found nothing is posted, and the wait below fails.
    if (const win::HWND window = win::FindWindow("Merrowline MWNova")) win::PostMessage(window, win::WM_CLOSE, 0, 0);
    EXPECT_TRUE(desk.waitForFinished(60000));
    EXPECT_EQ(desk.exitCode(), 0);
}

TEST_F(ShellServices, HelpFileByEdition)
{
    struct TCase {
        const char* Predicates;
        std::string File;
    };
    // Editions without a rule of their own name the help file after the application's title, so
    // the last two rows follow whatever title is set.
    const std::string title = Application->Title().toStdString();
    // Predicates can be combined, and then the order of the rules matters: MWBarter alone gives
    // MWBusiness.chm, but together with MWNovaWeave it gives MWNovaMain.chm.
    const TCase cases[] = {
        {"Brisk", "MWNovaMain.chm"},           {"MWNovaCrest", "MWNovaMain.chm"},   {"MWNovaWeave", "MWNovaMain.chm"},
        {"MWNovaArbor", "MWNovaMain.chm"},     {"MWNovaVantor", "MWNovaMain.chm"},  {"Brisk_Surge", "MWNovaMain.chm"},
        {"MWNovaCrest_Surge", "MWNovaMain.chm"}, {"MWNovaVantor_Surge", "MWNovaMain.chm"},
        {"MWBarter", "MWBusiness.chm"},        {"MWBarter,MWNovaWeave", "MWNovaMain.chm"},
        {"MWNovaQuay", title + ".chm"},        {"", title + ".chm"},
    };
    for (const TCase& c : cases) {
        Settings(std::string("[Edition]\nPredicates=") + c.Predicates + "\n");
        EXPECT_EQ(HelpFilePath(), g_asCurrDirectory + "/" + c.File) << c.Predicates;
    }
}

TEST_F(ShellServices, HelpFileOpensThroughThePlatformWithoutAShell)
{
    // The opener of documents is a program of PATH; the path reaches it as one argument.
    const std::string bin = desktest::ProgramFolder() + "opener-bin";
    QDir().mkpath(QString::fromStdString(bin));
    const std::string opened = desktest::ProgramFolder() + "opened.txt";
    // The script below appends, so lines from an earlier run must go first.
    std::remove(opened.c_str());
    // Stands in for the desktop's opener and writes each argument on a line of its own; a path
    // split at a blank would show up as several lines.
    desktest::WriteScript(bin + "/xdg-open", "printf '%s\\n' \"$@\" >> " + opened);
    const QByteArray path = qgetenv("PATH");
    // The folder goes in front so that this opener is found before a real one, and the old PATH
    // stays behind it so that other programs are still found.
    qputenv("PATH", QByteArray::fromStdString(bin) + ":" + path);
    Settings("[Edition]\nPredicates=MWBarter\n");
    WriteFile("MWBusiness.chm", "help");
    ShowHelpFile();
    // Put back as soon as the call returns, because the variable belongs to the whole test
    // process.
    qputenv("PATH", path);
    // The opener runs as a separate process, so its line may come only after ShowHelpFile has
    // returned.
    const QStringList lines = desktest::WaitForFileLines(opened, 1);
    EXPECT_EQ(lines, QStringList{QString::fromStdString(g_asCurrDirectory + "/MWBusiness.chm")});
    RemoveFile("MWBusiness.chm");
    QDir(QString::fromStdString(bin)).removeRecursively();
}

TEST_F(ShellServices, AppVersionInBothModes)
{
    // The text is the network switch, a dash and the product number: Network=1 with ProductID=103
    // gives "1-103". Both are read from the settings, hence the reopening for each mode.
    Settings("[Edition]\nNetwork=1\n[Product]\nProductID=103\n");
    EXPECT_EQ(AppVersionText(), "1-103");
    Settings("[Edition]\nNetwork=0\n[Product]\nProductID=107\n");
    EXPECT_EQ(AppVersionText(), "0-107");
}

}  // namespace
