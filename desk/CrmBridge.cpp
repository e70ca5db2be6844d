// The CRM and OA bridge: CRM_Call's rows, the option lookup, the privileged-form ids, the
// lookup combo's panel buttons and the account-set descriptions.
#include "desk/CrmBridge.h"

#include <memory>

#include "dataclient/webdb.h"
#include "desk/Menuhandler.h"
#include "packages/QB_ExtInterface/QB_ExtInterface.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Forms.h"

using namespace vcl;

// Lets the CRM and OA packages call the shell by function name. RegisterCrmFunctions enters these
// names, all with CRM_Call as their handler; CRM_Call turns the name into a number, takes its
// arguments from the caller's list and puts an answer, where there is one, back into that list as
// "Result". Much of the work goes on to the business packages through GlobalCall. In the other
// direction, SendCrmSysInfo and SendOaSysInfo describe the open account set to the two packages
// from one shared table of keys. The state read is the public package's globals, above all
// _AccSetData, so an account set's data must be loaded before a description is sent.
const char* const CrmFunctionNames[29] = {
    "NEWSORDER",
    "HASNEWPRIVILEGE2",
    "SETLOCK",
    "GETNEWKEYVALUE",
    "OPENLOOKUPDATASET",
    "CLOSELOOKUPDATASET",
    "REFRESHLOOKUPDATASET",
    "FINDLOOKUPDATASET",
    "FINDLOOKUPDATASOURCE",
    "PRODBLOOKUPGRIDCOMBOPBCLICK",
    "GETPRIVILEGEDFORMID",
    "REGISTERPRIVILEGEDFORM",
    "GETPRIVILEGEDFORM",
    "GETUPRIVILEGEITEM",
    "GETNEWBILLCODE",
    "SHOWNOVABILLFORM",
    "NEWNOVABILLFORM",
    "CRMSALEGAINREPORT",
    "CRMGOODSANALYZED",
    "CRMDEPOTQTY",
    "CRMREALDEPOTQTY",
    "CRMSIMPLEPROFITRPT",
    "CRMDETAILCOSTRPT",
    "CRMMASTSALEANALYSEBYCLIENTRPT",
    "CRMYEARRPTFORM",
    "CRMMASTSALEBYAREAFORM",
    "MAINMENUHANDLER",
    "SHOWPRIVILEGEDFORM",
    "SHOWMODEDESIGNFORM",
};

namespace {

// Handled although not registered: the CRM package reaches it through the exported CRM_Call.
constexpr const char* kLookupSysParam = "LOOKUPSYSPARAM";
// The name is a bound parameter, so quotes in an option name stay data and cannot change the
// statement.
constexpr const char* kOptionQuery = "select OptionValue from crmv_options where OptionName = :OptionName";
// These three captions are compared with the text the combo's button passes in, so they must match
// it byte for byte; a changed caption here turns off its special handling in DoLookupComboButton.
const char* const SEditButton = "编辑";
const char* const SClearButton = "置空";
const char* const SFindButton = "查找";

// The rows: CrmFunctionNames from 1, then the unregistered one.
enum TCrmFunction {
    // The order must follow CrmFunctionNames exactly, since findFunction returns the array
    // position plus one: "SETLOCK" stands at index 2 and gives 3, SetLockFunction. A name inserted
    // in only one of the two lists shifts every later function to the wrong case.
    NewsOrder = 1, HasNewPrivilege, SetLockFunction, GetNewKey, OpenLookup, CloseLookup, RefreshLookup, FindLookupDataSet,
    FindLookupDataSource, LookupComboButton, GetPrivilegedFormId, RegisterPrivilegedFormFunction, GetPrivilegedFormFunction,
    GetUPrivilege, GetNewBillCode, ShowNovaBillForm, NewNovaBillForm, CrmSaleGainReport, CrmGoodsAnalyzed, CrmDepotQty,
    CrmRealDepotQty, CrmSimpleProfitRpt, CrmDetailCostRpt, CrmMastSaleAnalyseByClientRpt, CrmYearRptForm,
    CrmMastSaleByAreaForm, MainMenuHandler, ShowPrivilegedFormFunction, ShowModeDesignForm, LookupSysParamFunction,
};

// Expects the name already in upper case, as the comparison is exact. Returns 0 for an unknown
// name, which no enumerator uses.
int findFunction(const std::string& upperName)
{
    // The bound repeats the array's size; a name added to the array needs both raised, and
    // LookupSysParamFunction has to stay one past the last registered number, now 30.
    for (int i = 0; i < 29; ++i)
        if (CrmFunctionNames[i] == upperName) return i + 1;
    return upperName == kLookupSysParam ? LookupSysParamFunction : 0;
}

// Pointers cross the package boundary as 64-bit integers. The receiver casts the number back, so
// it means something only inside this process and while the object lives.
IVariant addressItem(const void* p) { return IVariant(static_cast<long long>(reinterpret_cast<intptr_t>(p))); }

// A date of the list; the zero date until it is read.
TDateTime dateOf(TMWParamList& list, const char* key)
{
    TDateTime value(0.0);
    value = static_cast<TDateTime>(list.GetValue(key));
    return value;
}

// A report of the business packages over a period and one goods item or client.
void showReport(TMWParamList& list, const char* idKey, const char* service, const char* form)
{
    // The caller's key differs (goodsid or clientid) but the report services get the value under
    // "id" in each case.
    MWParams bag;
    bag.AddValue("begindate", Variant(dateOf(list, "begindate")));
    bag.AddValue("enddate", Variant(dateOf(list, "enddate")));
    bag.AddValue("id", Variant(static_cast<int>(list.GetValue(idKey))));
    GlobalCall(service, form, &bag);
}

// The business package's lookup dataset or data source of that name, as an address.
long long findLookup(const char* service, const std::string& name, const char* resultKey)
{
    // The bag goes out empty and the service is expected to leave the address in it. The key to
    // read is a parameter because the two services are read with different spellings, "Result" and
    // "RESULT".
    MWParams bag;
    GlobalCall(service, name, &bag);
    return bag.GetValue(resultKey).ToInt64();
}

// The first day of the account set's start month; raises EConvertError when it makes no date.
TDateTime startDate() { return EncodeDate(_AccSetData.StartYear, _AccSetData.StartMonth, 1); }

}  // namespace

void RegisterCrmFunctions()
{
    for (const char* name : CrmFunctionNames) RegistExternFunc(name, &CRM_Call);
}

// Returns 0 whatever happens, so the return value tells the caller nothing; answers travel in the
// list. Exceptions from the called services or from converting an argument are not caught here and
// reach the caller.
long CRM_Call(const std::string& name, const std::string& argument, TMWParamList* list)
{
    const int function = findFunction(UpperCase(name));
    // Without a list nothing runs, not even the functions that take no argument from it. NEWSORDER
    // is a known name but ends here too, with no "Result" added.
    if (function == 0 || function == NewsOrder || !list) return 0;
    TMWParamList& l = *list;
    switch (function) {
    case HasNewPrivilege:
        l.AddValue("Result", IVariant(HasNewPrivilege2(l.GetValue("iModID"), l.GetValue("PriType"), l.GetValue("hint"))));
        break;
    case SetLockFunction:
        l.AddValue("Result", IVariant(SetLock(l.GetValue("FieldName"), l.GetValue("value"), l.GetValue("tip"))));
        break;
    case GetNewKey: l.AddValue("Result", IVariant(GetNewKeyValue(l.GetValue("TableName")))); break;
    case OpenLookup: GlobalCall("OPENLOOKUPTABLE", l.GetValue("asDataSet"), nullptr); break;
    case CloseLookup: GlobalCall("CLOSELOOKUPTABLE", l.GetValue("asDataSet"), nullptr); break;
    case RefreshLookup: GlobalCall("REFRESHLOOKUPTABLE", l.GetValue("asDataSet"), nullptr); break;
    case FindLookupDataSet:
        l.AddValue("Result", IVariant(findLookup("GETLOOKUPDATASET", l.GetValue("asDataSet"), "Result")));
        break;
    case FindLookupDataSource:
        l.AddValue("Result", IVariant(findLookup("GETLOOKUPDATASOURCE", l.GetValue("asDataSource"), "RESULT")));
        break;
    case LookupComboButton:
        // The caller sends the combo's address as a number, the reverse of addressItem; it must be
        // a live TObject, since nothing here can check it.
        DoLookupComboButton(reinterpret_cast<TObject*>(static_cast<intptr_t>(l.GetValue("Sender").ToInt64())),
                            l.GetValue("PBIndex"), l.GetValue("PBCaption"), l.GetValue("ModID"));
        break;
    case GetPrivilegedFormId: l.AddValue("Result", IVariant(FindPrivilegedFormId(l.GetValue("FormName")))); break;
    case RegisterPrivilegedFormFunction: {
        const std::string formName = l.GetValue("FormName");
        // The class reference travels as a number.
        const std::string formClass = std::to_string(l.GetValue("AFormClass").ToInt64());
        // The class is handed over as decimal text, so a reference with the value 4096 is
        // registered as "4096".
        RegisterPrivilegedForm(formName, formClass, l.GetValue("iModID"));
        break;
    }
    case GetPrivilegedFormFunction: l.AddValue("Result", addressItem(GetPrivilegedForm(l.GetValue("FormName")))); break;
    case GetUPrivilege:
        l.AddValue("Result", IVariant(GetUPrivilegeItem(l.GetValue("iModID"), l.GetValue("index"))));
        break;
    case GetNewBillCode:
        l.AddValue("Result", IVariant(GetCrmBillNo(l.GetValue("asTableName"), dateOf(l, "BillDate"))));
        break;
    case ShowNovaBillForm: {
        MWParams bag;
        bag.AddValue("BillType", Variant(static_cast<int>(l.GetValue("BillType"))));
        bag.AddValue("BillID", Variant(static_cast<int>(l.GetValue("BillID"))));
        // MODAL is passed on only if the caller gave it, which lets the bill service tell a
        // missing flag from a false one.
        if (l.FindValue("MODAL")) bag.AddValue("MODAL", Variant(static_cast<bool>(l.GetValue("MODAL"))));
        GlobalCall("GOTOONEBILLBYTYPE", "", &bag);
        break;
    }
    // The form comes from the call's argument and not from the list, yet the list must still be
    // non-null to get past the check at the top.
    case NewNovaBillForm: GlobalCall("SHOWBILLFORM", UpperCase(argument), nullptr); break;
    case CrmSaleGainReport: showReport(l, "goodsid", "SALEREPORT", "DetailCostRptForm"); break;
    // Goods are chosen by name here instead of by an integer id, so showReport, which converts its
    // key to int, cannot serve this case.
    case CrmGoodsAnalyzed: {
        MWParams bag;
        bag.AddValue("begindate", Variant(dateOf(l, "begindate")));
        bag.AddValue("enddate", Variant(dateOf(l, "enddate")));
        bag.AddValue("name", Variant(static_cast<std::string>(l.GetValue("name"))));
        GlobalCall("SALEREPORT", "MastSaleAnalyseByGoodsForm", &bag);
        break;
    }
    case CrmDepotQty: showReport(l, "goodsid", "SHOWCRM_REPORTFORM", "DETAILSTOCKRPT"); break;
    case CrmRealDepotQty: showReport(l, "goodsid", "SHOWCRM_REPORTFORM", "DETAILREALSTOCKRPT"); break;
    case CrmSimpleProfitRpt: showReport(l, "clientid", "SHOWCRM_REPORTFORM", "SIMPLEPROFITRPT"); break;
    case CrmDetailCostRpt: showReport(l, "clientid", "SHOWCRM_REPORTFORM", "DETAILCOSTRPT"); break;
    case CrmMastSaleAnalyseByClientRpt: showReport(l, "clientid", "SHOWCRM_REPORTFORM", "MASTSALEANALYSEBYCLIENTRPT"); break;
    case CrmYearRptForm: showReport(l, "clientid", "SHOWCRM_REPORTFORM", "YEARRPTFORM"); break;
    case CrmMastSaleByAreaForm: showReport(l, "clientid", "SHOWCRM_REPORTFORM", "MASTSALEBYAREAFORM"); break;
    case MainMenuHandler: HandleMenuCommand(l.GetValue("MenuID")); break;
    case ShowPrivilegedFormFunction:
        l.AddValue("Result", IVariant(ShowPrivilegedForm(l.GetValue("FormName"), l.GetValue("PriType"), l.GetValue("IsModal"),
                                                         l.GetValue("hint"))));
        break;
    case ShowModeDesignForm: {
        MWParams bag;
        bag.AddValue("QRYREPORT", static_cast<TObject*>(l.GetValue("QRYREPORT")));
        bag.AddValue("REPORTTYPE", Variant(static_cast<int>(l.GetValue("REPORTTYPE"))));
        GlobalCall("SHOWMODEDESIGNFORM", "", &bag);
        break;
    }
    case LookupSysParamFunction: l.AddValue("Result", IVariant(LookupSysParam(l.GetValue("Name")))); break;
    default: break;
    }
    return 0;
}

// Gives the first field of the first row. An option that does not exist and one with an empty
// value both come back as "", so callers cannot tell them apart.
std::string LookupSysParam(const std::string& optionName)
{
    // Made closed, so that the name is bound before the statement runs.
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(Application, kOptionQuery, false));
    query->Parameters().ParamByName("OptionName").SetValue(Variant(optionName));
    query->Open();
    if (query->RecordCount() <= 0) return {};
    return query->Fields()[0]->AsString();
}

// Each registered line has the form name=id: "StockForm=12" splits at position 9 and gives 12.
// Names match without regard to case and lines without "=" are skipped.
int FindPrivilegedFormId(const std::string& formName)
{
    for (int i = 0; i < _RegisterPrivilegedForms.Count(); ++i) {
        const std::string line = _RegisterPrivilegedForms[i];
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !SameText(line.substr(0, eq), formName)) continue;
        const std::string value = line.substr(eq + 1);
        // The first matching name ends the search. An empty id gives 0, the same answer as an
        // unregistered form, while text that is no number makes StrToInt raise.
        return value.empty() ? 0 : StrToInt(value);
    }
    return 0;
}

void DoLookupComboButton(TObject* combo, int index, const std::string& caption, int moduleId)
{
    // The edit button does nothing in any account set.
    if (caption == SEditButton) return;
    // Outside a branch account set the caption decides the index: the find button pressed with
    // index 0 goes on as 2. In a branch, or with another caption, the caller's index is kept.
    if (!_AccSetData.IsBranch) {
        if (caption == SClearButton) index = 1;
        else if (caption == SFindButton) index = 2;
    }
    ProShowAddNewDlgByType(combo, index, caption, moduleId);
}

namespace {

// The keys of the two account-set descriptions: whether the CRM's ("SETCRMSYSINFO") and the
// OA's ("SYSINFOLOAD") list has each, and its value (start: the account set's first day).
struct TSysInfoKey {
    const char* Key;
    bool Crm, Oa;
    // A function instead of a stored value, so the globals are read at each sending and not when
    // the table is built.
    IVariant (*Value)(TDateTime start);
};

// Widens the 16-bit year and month fields so that the packages receive a plain integer.
IVariant yearMonth(uint16_t value) { return IVariant(static_cast<int>(value)); }

// Rows are added to the list in this order. A row with both flags set goes to both packages, so
// changing its key or value type affects both receivers.
const TSysInfoKey kSysInfoKeys[] = {
    {"ProductID", true, true, [](TDateTime) { return IVariant(GetCurrentProductID()); }},
    {"ProductionName", true, true, [](TDateTime) { return IVariant(g_asProductionName); }},
    {"CurrDirectory", true, true, [](TDateTime) { return IVariant(g_asCurrDirectory); }},
    {"AccountFileName", true, true, [](TDateTime) { return IVariant(g_asAccountFileName); }},
    {"UserID", true, true, [](TDateTime) { return IVariant(g_iUserID); }},
    {"UserName", true, true, [](TDateTime) { return IVariant(g_asUserName); }},
    {"SysManager", true, true, [](TDateTime) { return IVariant(g_iSysManager); }},
    {"CompanyName", true, true, [](TDateTime) { return IVariant(_AccSetData.CorpName); }},
    {"CorpName", false, true, [](TDateTime) { return IVariant(_AccSetData.CorpName); }},
    // The two packages spell the shop's key differently.
    {"ShopID", true, false, [](TDateTime) { return IVariant(_AccSetData.ShopID); }},
    {"ShopId", false, true, [](TDateTime) { return IVariant(_AccSetData.ShopID); }},
    {"CorpID", false, true, [](TDateTime) { return IVariant(_AccSetData.CorpID); }},
    {"NewBillTime", true, false, [](TDateTime) { return IVariant(g_dtNewBillTime); }},
    {"StartDate", true, true, [](TDateTime start) { return IVariant(start); }},
    {"StartYear", true, true, [](TDateTime) { return yearMonth(_AccSetData.StartYear); }},
    {"StartMonth", true, true, [](TDateTime) { return yearMonth(_AccSetData.StartMonth); }},
    {"PosYear", true, true, [](TDateTime) { return yearMonth(_AccSetData.PosYear); }},
    {"PosMonth", true, true, [](TDateTime) { return yearMonth(_AccSetData.PosMonth); }},
    {"CurrAccYear", true, true, [](TDateTime) { return yearMonth(_AccSetData.CurrAccYear); }},
    {"CurrAccMonth", true, true, [](TDateTime) { return yearMonth(_AccSetData.CurrAccMonth); }},
    {"IsBand", true, true, [](TDateTime) { return IVariant(_AccSetData.IsBand ? 1 : 0); }},
    {"DataDirectory", true, true, [](TDateTime) { return IVariant(g_asDataDirectory); }},
    {"TempDirectory", true, true, [](TDateTime) { return IVariant(g_asTempDirectory); }},
    {"MainDBDir", false, true, [](TDateTime) { return IVariant(g_asMainDBDir); }},
    {"SQLLogin", false, true, [](TDateTime) { return IVariant(g_asSQLLogin); }},
    {"SQLPassword", false, true, [](TDateTime) { return IVariant(g_asSQLPassword); }},
    {"AccSetName", false, true, [](TDateTime) { return IVariant(g_asAccSetDBName); }},
    {"BackupDirectory", false, true, [](TDateTime) { return IVariant(g_asBackupDirectory); }},
    {"IsNovaWeave", false, true, [](TDateTime) { return IVariant(1); }},
};

void sendSysInfo(const char* function, bool oa)
{
    // An account set whose start month is 0 raises here, before the list is built, so the package
    // gets no description at all instead of a partial one. Year 2020 and month 3 give 1 March
    // 2020.
    const TDateTime start = startDate();  // before anything is sent
    TMWParamList list;
    for (const TSysInfoKey& k : kSysInfoKeys)
        if (oa ? k.Oa : k.Crm) list.AddValue(k.Key, k.Value(start));
    CallExternFunc(function, "", &list);
}

}  // namespace

void SendCrmSysInfo() { sendSysInfo("SETCRMSYSINFO", false); }

void SendOaSysInfo() { sendSysInfo("SYSINFOLOAD", true); }
