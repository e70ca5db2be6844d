// The shell services: the table of names behind Main_Call and what each row does.
#include "desk/ShellServices.h"

#include <memory>

#include "desk/AccountSetCommands.h"
#include "desk/DeskJournal.h"
#include "desk/MainForm.h"
#include "desk/Menuhandler.h"
#include "desk/Messenger.h"
#include "packages/QB_Email/QB_Email.h"
#include "packages/QB_ExtInterface/QB_ExtInterface.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/win/IniFiles.h"

using namespace vcl;

// The position is the service's number: findService gives index + 1, so "SETSERVER" at index 11 is
// 12, the value of SetServer in TService. A name added, removed or moved here needs the same
// change in the enumeration, in the array's size and in findService's limit. The mixed case of
// some names does not matter to the lookup, which upper-cases them.
const char* const ShellServiceNames[47] = {
    "GETCOMPONENTREF", "GETPROPERTYVALUE", "SETCOMPONENTVISIBLE", "SETCOMPONENTENABLED", "SETMENUITEMCAPTION",
    "GETMENUSTYLECAPTION", "SETMENUSTYLECAPTION", "GETMAINFORMHANDLE", "SETMAINMENU", "CLOSEMDICHILD",
    "SETMENUVISIBLE", "SETSERVER", "SetMainCaption", "MAINMENUITEMCLICK", "MAINMENU1ITEMCLICK",
    "MAINMENU2ITEMCLICK", "MAINMENUHANDLER", "REFRESHNVGT", "ChangeMenuVisible", "CLOSENVGT", "SHOWNVGT",
    "ISPRESENT", "Upgrade", "SetShopMenu", "SendMWEmail", "SENDMWMESSAGE", "OPENCHATFORM", "SETCRMSYSINFO",
    "FREECRMCON", "OPENCRMCON", "CREATECRMCON", "CRMPRODBLOOKUPGRIDCOMBOPBCLICK", "CRMFINDLOOKUPDATASET",
    "CRMFINDLOOKUPDATASOURCE", "CRMOPENLOOKUPDATASET", "CRMCLOSELOOKUPDATASET", "CRMREFRESHLOOKUPDATASET",
    "CRMCANBROWSEPRI", "OPENOACON", "FREEOACON", "CREATEOACON", "SHOWOANEWFORM", "REFERARCHIVES",
    "CREATEARCHIVES", "BILLOAFORM", "SYSINFOLOAD", "CRMOAFORM",
};

namespace {

// The rows, numbered as the names above (from 1).
enum TService {
    GetComponentRef = 1, GetPropertyValue, SetComponentVisible, SetComponentEnabled, SetMenuItemCaption,
    GetMenuStyleCaption, SetMenuStyleCaption, GetMainFormHandle, SetMainMenu, CloseMdiChild, SetMenuVisible,
    SetServer, SetMainCaption, MainMenuItemClick, MainMenu1ItemClick, MainMenu2ItemClick, MainMenuHandler,
    RefreshNvgt, ChangeMenuVisible, CloseNvgt, ShowNvgt, IsPresent, Upgrade, SetShopMenu, SendMWEmailService,
    SendMWMessage, OpenChatFormService, SetCrmSysInfo, FreeCrmCon, OpenCrmCon, CreateCrmCon, CrmLookupButton,
    CrmFindLookupDataSet, CrmFindLookupDataSource, CrmOpenLookupDataSet, CrmCloseLookupDataSet,
    CrmRefreshLookupDataSet, CrmCanBrowsePri, OpenOaCon, FreeOaCon, CreateOaCon, ShowOaNewForm, ReferArchives,
    CreateArchives, BillOaForm, SysInfoLoad, CrmOaForm,
};

// Answered only by the services that insist on a bag; the others that need one answer 0 without
// it, just as they do when they succeed.
constexpr long kFail = static_cast<long>(win::E_FAIL);
// The flag the service ISPRESENT answers: nothing in the system sets it.
constexpr bool kPresent = false;

// upperName must already be in upper case, since only the table's side is converted here. Gives 1
// to 47, or 0 for a name not in the table, which leaves 0 free to mean "none" in Main_Call.
int findService(const std::string& upperName)
{
    for (int i = 0; i < 47; ++i)
        if (UpperCase(ShellServiceNames[i]) == upperName) return i + 1;
    return 0;
}

// An address as an integer value (addresses are pointer-sized).
Variant addressValue(const void* p) { return Variant(static_cast<long long>(reinterpret_cast<intptr_t>(p))); }
// The same conversion for a TMWParamList, whose items are IVariant, where addressValue serves the
// MWParams bag.
IVariant addressItem(const void* p) { return IVariant(static_cast<long long>(reinterpret_cast<intptr_t>(p))); }

// The reverse of addressValue. Nothing checks what the number points to, so the caller must put
// the address of a living TObject under the key; 0 comes back as null, which the menu item
// services skip.
TObject* objectOf(MWParams& bag, const char* key)
{
    return reinterpret_cast<TObject*>(static_cast<intptr_t>(bag.GetValue(key).ToInt64()));
}

std::string textOf(MWParams& bag, const char* key) { return bag.GetValue(key).ToString(); }

// GETPROPERTYVALUE: the main window's property that arg names; false for another arg.
bool propertyValue(const std::string& arg, MWParams& bag)
{
    // The words compared below are in upper case, so arg must be too; Main_Call converts it.
    // Main_Call also drops the returned false: for an unknown word the bag simply gets no RESULT
    // and the service still answers 0.
    TMainForm* f = MainForm;
    if (arg == "MENU") bag.AddValue("RESULT", addressValue(f->Menu()));
    else if (arg == "POPMENU") bag.AddValue("RESULT", addressValue(f->GetToolbarPopup()));
    else if (arg == "HANDLE") bag.AddValue("RESULT", Variant(static_cast<int>(f->Handle())));
    else if (arg == "FONT") bag.AddValue("RESULT", f->Font());
    else if (arg == "WIDTH") bag.AddValue("RESULT", Variant(f->Width()));
    else if (arg == "HEIGHT") bag.AddValue("RESULT", Variant(f->Height()));
    else if (arg == "LEFT") bag.AddValue("RESULT", Variant(f->Left()));
    else if (arg == "TOP") bag.AddValue("RESULT", Variant(f->Top()));
    else if (arg == "CLIENTWIDTH") bag.AddValue("RESULT", Variant(f->ClientWidth()));
    else if (arg == "CLIENTHEIGHT") bag.AddValue("RESULT", Variant(f->ClientHeight()));
    else if (arg == "SERVERNAME") bag.AddValue("RESULT", Variant(f->ReadServerName()));
    else if (arg == "SERVERPORT") bag.AddValue("RESULT", Variant(f->ReadServerPort()));
    else if (arg == "ACTIVEMDICHILD") bag.AddValue("RESULT", static_cast<TObject*>(f->ActiveMDIChild()));
    else if (arg == "MAINMENU") bag.AddValue("RESULT", addressValue(f->MainMenu));
    else return false;
    return true;
}

// Tells the shared setComponent which property to set, and with it which key of the bag to read:
// "visible", "enabled" or "caption".
enum class TComponentSetting { Visible, Enabled, Caption };

// SETCOMPONENTVISIBLE, SETCOMPONENTENABLED, SETMENUITEMCAPTION: the component named arg.
void setComponent(const std::string& arg, MWParams& bag, TComponentSetting setting)
{
    // arg comes in upper case, so a component with a mixed-case name is found only if
    // FindComponent ignores case. When nothing is found both casts below give null and the call
    // changes nothing.
    TComponent* component = MainForm->FindComponent(arg);
    auto* control = dynamic_cast<TControl*>(component);
    auto* item = dynamic_cast<TMenuItem*>(component);
    switch (setting) {
    case TComponentSetting::Visible: {
        const bool visible = bag.GetValue("visible").ToBoolean();
        // Controls and menu items have these setters in separate classes, hence the two casts; a
        // component that is neither is left alone.
        if (control) control->SetVisible(visible);
        else if (item) item->SetVisible(visible);
        break;
    }
    case TComponentSetting::Enabled: {
        const bool enabled = bag.GetValue("enabled").ToBoolean();
        if (control) control->SetEnabled(enabled);
        else if (item) item->SetEnabled(enabled);
        break;
    }
    // Applies to menu items only: a control of that name keeps its caption.
    case TComponentSetting::Caption:
        if (item) item->SetCaption(QString::fromStdString(textOf(bag, "caption")));
        break;
    }
}

// The SMTP settings of the e-mail service: section "Email" of System.ini, or all of them from
// the account set's options when the INI file names no server.
struct TSmtpSettings {
    std::string Server, Sender, Account, Password, Auth;
    int Port = 25;
};

// Reads the settings afresh at each call, so a change in System.ini or in the options counts from
// the next mail on.
TSmtpSettings smtpSettings()
{
    TSmtpSettings s;
    TIniFile ini(g_asCurrDirectory + "/System.ini");
    s.Server = ini.ReadString("Email", "SMTPSERVER", "");
    std::string port;
    // The server's name alone decides the source, and the two are not mixed: with SMTPACCOUNT in
    // the INI file but no SMTPSERVER, the account still comes from the options.
    if (s.Server.empty()) {
        s.Server = GetAccOptionValue("SMTPSERVER");
        s.Sender = GetAccOptionValue("SMTPUSEREMAIL");
        s.Account = GetAccOptionValue("SMTPACCOUNT");
        // Used as read, whereas the INI file's password has to go through UnLockPassword.
        s.Password = GetAccOptionValue("SMTPPASSWORD");
        s.Auth = GetAccOptionValue("SMTPAUTH");
        port = GetAccOptionValue("SMTPPORT");
    } else {
        s.Sender = ini.ReadString("Email", "SMTPUSEREMAIL", "");
        s.Account = ini.ReadString("Email", "SMTPACCOUNT", "");
        // Stored scrambled; only the mail package knows the scramble.
        s.Password = UnLockPassword(ini.ReadString("Email", "SMTPPASSWORD", ""));
        // The defaults "1" and "25" belong to the INI file's branch; the options above are taken
        // without any.
        s.Auth = ini.ReadString("Email", "SMTPAUTH", "1");
        port = ini.ReadString("Email", "SMTPPORT", "25");
    }
    // "465" gives 465, while an empty or non-numeric text gives 25. This also supplies the port
    // when the options hold none.
    int number = 0;
    s.Port = TryStrToInt(port, number) ? number : 25;
    return s;
}

// The bag supplies the message and smtpSettings() the sender and server, so a caller cannot choose
// the sender's address. The yes or no of SendMWEmail goes back through Main_Call into the bag as
// "Result".
bool sendMail(MWParams& bag)
{
    const std::string sendTo = textOf(bag, "SendTo");
    const std::string subject = textOf(bag, "Subject");
    const std::string memo = textOf(bag, "Memo");
    const std::string attachments = textOf(bag, "Attachments");
    const bool showEditForm = bag.GetValue("ShowEditForm").ToBoolean();
    const TSmtpSettings s = smtpSettings();
    const int auth = StrToInt(s.Auth);
    return SendMWEmail(s.Sender, s.Server, s.Port, s.Account, s.Password, auth, sendTo, subject, memo, attachments, showEditForm);
}

// A list of the bag's values under the same keys, in the types the CRM and OA packages read.
void copyInts(MWParams& bag, TMWParamList& list, std::initializer_list<const char*> keys)
{
    // For 32-bit numbers only: an address copied this way could lose its upper half, which is why
    // the senders and lookup results are passed with ToInt64 instead.
    for (const char* key : keys) list.AddValue(key, IVariant(bag.GetValue(key).ToInt32()));
}

// The part common to REFERARCHIVES and CREATEARCHIVES; the latter adds its own key afterwards. The
// date is passed as a date-time and not as text.
void archiveList(MWParams& bag, TMWParamList& list)
{
    copyInts(bag, list, {"BillType", "BillID"});
    list.AddValue("BillCode", IVariant(textOf(bag, "BillCode")));
    list.AddValue("BillDate", IVariant(bag.GetValue("BillDate").ToDateTime()));
}

// CRMFINDLOOKUPDATASET and CRMFINDLOOKUPDATASOURCE: the CRM package's answer, an address.
void findCrmLookup(const char* service, const std::string& arg, MWParams& bag)
{
    // The list goes out empty and serves only to bring the answer back: "Result" is read from it
    // after the call and copied into the caller's bag, in 64 bits because it holds an address.
    TMWParamList list;
    CallExternFunc(service, arg, &list);
    bag.AddValue("Result", Variant(list.GetValue("Result").ToInt64()));
}

// Hands over the address of the default connection itself, not a copy, so the receiver works on
// the connection the shell uses. The key is a parameter because the two functions are given
// different spellings, "CON" and "Con".
void openConnection(const char* function, const char* key)
{
    TMWParamList list;
    list.AddValue(key, addressItem(g_DefaultCon));
    CallExternFunc(function, "", &list);
}

}  // namespace

// MainForm must exist before this runs: the exception handler is bound to the pointer's value at
// this moment.
void MainLoad()
{
    desk::JournalEvent("MainLoad");
    Application->OnException = TExceptionEvent(MainForm, &TMainForm::AppException);
    // One entry point serves all the names; Main_Call tells them apart by the name it is given.
    for (const char* name : ShellServiceNames) RegistFunction(name, &Main_Call);
    RegisterCrmFunctions();
    KillListedProcesses();
}

// Undoes nothing of MainLoad: the registered names and the exception handler are left as they are.
void MainUnload() { desk::JournalEvent("MainUnload"); }

// Works in two passes over the service number: the first switch decides whether the call may go on
// without a bag, the second does the work. Answers travel in the bag, not in the return value,
// which is 0 for a service done, an unknown name and most calls lacking a bag. Exceptions raised
// by a service are not caught here.
long Main_Call(const std::string& name, const std::string& argument, MWParams* params)
{
    // Both forms stay in use: arg for comparisons, component names and the CRM lookups, the
    // untouched argument for the OA forms and archives further down.
    const std::string arg = UpperCase(argument);
    const int service = findService(UpperCase(name));
    if (!service) return 0;
    // The bag's rules: some services need one, some do nothing without one.
    switch (service) {
    case GetComponentRef:
    case GetPropertyValue:
        if (!params) return kFail;
        break;
    case SetComponentVisible:
    case SetComponentEnabled:
    case SetMenuItemCaption:
        // Tested before the bag, so a call with neither a name nor a bag answers 0 and not kFail.
        if (arg.empty()) return 0;
        if (!params) return kFail;
        break;
    // The cases below use params without testing it again, so a new service that reads or fills
    // the bag has to be listed here or in a group above.
    case SetServer: case MainMenuItemClick: case MainMenu1ItemClick: case MainMenu2ItemClick: case MainMenuHandler:
    case SendMWEmailService: case SendMWMessage: case OpenChatFormService: case CrmLookupButton:
    case CrmFindLookupDataSet: case CrmFindLookupDataSource: case CrmCanBrowsePri: case ReferArchives:
    case CreateArchives: case BillOaForm: case GetMenuStyleCaption: case GetMainFormHandle: case CloseMdiChild:
    case IsPresent:
        if (!params) return 0;
        break;
    default: break;
    }
    TMainForm* form = MainForm;
    switch (service) {
    case GetComponentRef: params->AddValue("RESULT", form->FindComponent(arg)); break;
    case GetPropertyValue: propertyValue(arg, *params); break;
    case SetComponentVisible: setComponent(arg, *params, TComponentSetting::Visible); break;
    case SetComponentEnabled: setComponent(arg, *params, TComponentSetting::Enabled); break;
    case SetMenuItemCaption: setComponent(arg, *params, TComponentSetting::Caption); break;
    case GetMenuStyleCaption:
        params->AddValue("MENUSTYLECAPTION", Variant(form->MenuStyleChange->Caption().toStdString()));
        break;
    case SetMenuStyleCaption: form->MenuStyleChange->SetCaption(QString::fromStdString(arg)); break;
    case GetMainFormHandle: params->AddValue("MENUSTYLECAPTION", Variant(static_cast<int>(form->Handle()))); break;
    case SetMainMenu:
        // An empty name, or one that belongs to no TMainMenu, leaves the present menu in place.
        if (arg.empty()) break;
        if (auto* menu = dynamic_cast<TMainMenu*>(form->FindComponent(arg))) form->SetMenu(menu);
        break;
    case CloseMdiChild:
        params->AddValue("RESULT", Variant(form->CloseChildForms(params->GetValue("bCloseNav").ToBoolean())));
        break;
    case SetMenuVisible: form->ApplyAccountMenus(); break;
    case SetServer:
        // Any other argument, the empty one included, means the port. Both values come under the
        // same key "Server", the name as text and the port as an integer.
        if (arg == "SERVERNAME")
            form->WriteServerName(textOf(*params, "Server"));
        else
            form->WriteServerPort(params->GetValue("Server").ToInt32());
        break;
    case SetMainCaption: form->UpdateStatusBar(); break;
    // A bag without its menu item names no command.
    case MainMenuItemClick:
        if (TObject* sender = objectOf(*params, "Sender")) form->MainMenuItemClick(sender);
        break;
    case MainMenu1ItemClick:
        if (TObject* sender = objectOf(*params, "Sender")) form->MainMenu1ItemClick(sender);
        break;
    case MainMenu2ItemClick:
        if (TObject* sender = objectOf(*params, "Sender")) form->MainMenu2ItemClick(sender);
        break;
    case MainMenuHandler: HandleMenuCommand(params->GetValue("MenuTag").ToInt32()); break;
    case RefreshNvgt:
        // With the navigator's window already there, only the start-up datasets are closed;
        // otherwise the navigator is shown, as SHOWNVGT does.
        if (FormIsExist("frmNewNvgt"))
            form->CloseStartupDatasets();
        else
            form->ShowStartupNavigator();
        break;
    // Registered names without an action: the call succeeds with 0 and leaves the bag untouched.
    case ChangeMenuVisible:
    case CloseNvgt:
    case CrmOaForm: break;
    case ShowNvgt: form->ShowStartupNavigator(); break;
    case IsPresent: params->AddValue("RESULT", Variant(kPresent)); break;
    case Upgrade: RunUpgradePackage(StrToInt(arg)); break;
    case SetShopMenu: form->RestoreMenuVisibility(); break;
    case SendMWEmailService: params->AddValue("Result", Variant(sendMail(*params))); break;
    case SendMWMessage: ServeSendMWMessage(params); break;
    case OpenChatFormService: ServeOpenChatForm(params); break;
    case SetCrmSysInfo: SendCrmSysInfo(); break;
    case FreeCrmCon: CallExternFunc("FREECON", "", nullptr); break;
    case OpenCrmCon: openConnection("SETWEBCON", "CON"); break;
    case CreateCrmCon: CallExternFunc("CREATECON", "", nullptr); break;
    case CrmLookupButton: {
        TMWParamList list;
        // An address, hence 64 bits, while the index and the module number beside it are plain
        // integers. The list lives only until the call returns, and nothing is copied back from
        // it.
        list.AddValue("Sender", IVariant(static_cast<long long>(params->GetValue("Sender").ToInt64())));
        list.AddValue("PBIndex", IVariant(params->GetValue("PBIndex").ToInt32()));
        list.AddValue("ModID", IVariant(params->GetValue("ModID").ToInt32()));
        list.AddValue("PBCaption", IVariant(textOf(*params, "PBCaption")));
        CallExternFunc("CRMPRODBLOOKUPGRIDCOMBOPBCLICK", "", &list);
        break;
    }
    case CrmFindLookupDataSet: findCrmLookup("CRMFINDLOOKUPDATASET", arg, *params); break;
    case CrmFindLookupDataSource: findCrmLookup("CRMFINDLOOKUPDATASOURCE", arg, *params); break;
    case CrmOpenLookupDataSet: CallExternFunc("CRMOPENLOOKUPDATASET", arg, nullptr); break;
    case CrmCloseLookupDataSet: CallExternFunc("CRMCLOSELOOKUPDATASET", arg, nullptr); break;
    case CrmRefreshLookupDataSet: CallExternFunc("CRMREFRESHLOOKUPDATASET", arg, nullptr); break;
    case CrmCanBrowsePri: {
        TMWParamList list;
        list.AddValue("privilege", IVariant(textOf(*params, "privilege")));
        CallExternFunc("CANBROWSEPRI", "", &list);
        // The called function leaves its answer in the local list, so it has to be carried over to
        // the caller's bag, as a plain yes or no.
        params->AddValue("Result", Variant(static_cast<bool>(list.GetValue("Result"))));
        break;
    }
    case OpenOaCon: openConnection("OPENOACON", "Con"); break;
    case FreeOaCon: CallExternFunc("FREEOACON", "", nullptr); break;
    case CreateOaCon: CallExternFunc("CREATEOACON", "", nullptr); break;
    // This service and the three after it that take an argument pass it on in the caller's own
    // case, unlike the CRM lookups above, which get it in upper case.
    case ShowOaNewForm: CallExternFunc("SHOWOANEWFORM", argument, nullptr); break;
    case ReferArchives: {
        TMWParamList list;
        archiveList(*params, list);
        CallExternFunc("REFERARCHIVES", argument, &list);
        break;
    }
    case CreateArchives: {
        TMWParamList list;
        archiveList(*params, list);
        // Added to the common archive values before the call, since the function sees only what is
        // in this list.
        copyInts(*params, list, {"ExeManID"});
        CallExternFunc("CREATEARCHIVES", argument, &list);
        break;
    }
    case BillOaForm: {
        TMWParamList list;
        copyInts(*params, list, {"BillID"});
        CallExternFunc("BILLOAFORM", argument, &list);
        break;
    }
    case SysInfoLoad: SendOaSysInfo(); break;
    default: break;
    }
    // Reached by every service that got past the bag's rules, so a caller learns of an unknown
    // property or a mail not sent only from the bag.
    return 0;
}
