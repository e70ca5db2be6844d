// The stand-in of the maker's thirteen business packages: one source, built once per package
// (MW_PACKAGE_NO 1..13) under its file name with its exact load and unload entries. The load
// entry registers the package's functions with the public package (the CRM and OA packages
// theirs with the extension interface); a function journals its call and opens a placeholder
// MDI child named after the form it was asked for and titled with the caption of the main
// menu's item that asks for that form (the form's name when no item does); the system
// package's "SetServerShowModal" shows the server settings. packages.ini steers it:
//   [Answers]  "NAME" or "NAME|ARGUMENT" = the value GlobalCallEx gives ("b:1", "i:1", "s:text")
//   [Raise]    Load = the package names whose load entry raises; "NAME|ARGUMENT" = a text that
//              the function raises
//   [Queries]  "NAME|ARGUMENT" = a statement the function runs on the default connection
//              (CreateAutoQuery), journaling the rows it read; for the CRM's "SETWEBCON" and
//              the OA's "OPENOACON", on the connection whose address they are given
// An extern function's answer goes into its list under "Result".
//   [CreateDatabase] Name, CorpName: the account set that "CreateDatabase" adds on the server
// What the package made (its windows, its datasets, the bags it keeps) is freed before it is
// unloaded.
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dataclient/webdb.h"
#include "packages/Business/BusinessShell.h"
#include "packages/QB_ExtInterface/QB_ExtInterface.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/common/Journal.h"
#include "platform/db/DBClient.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/win/ModuleExports.h"

#include "shellcommands/MenuTags.h"
#include "packages/Business/AccountSetServices.h"
#include "packages/Business/ServerSettings.h"

#ifndef MW_PACKAGE_NO
#error "MW_PACKAGE_NO names the package (1..13)"
#endif

using namespace vcl;

namespace {

struct TPackageInfo {
    const char* Name;
    const char* Load;
    const char* Unload;
};

constexpr TPackageInfo kPackages[13] = {
    {"QB_System", "@SysLoad$qv", "@SysUnload$qv"},
    {"QB_DM", "@FuncLoad$qv", "@FuncUnload$qv"},
    {"QB_Pri", "@PriLoad$qv", "@PriUnload$qv"},
    {"QB_MWWeb", "@MwWebLoad$qv", "@MwWebUnload$qv"},
    {"QB_Data", "@DataLoad$qv", "@DataUnload$qv"},
    {"QB_Bill", "@BillLoad$qv", "@BillUnload$qv"},
    {"QB_Report", "@ReportLoad$qv", "@ReportUnload$qv"},
    {"QB_Finance", "@FinanceLoad$qv", "@FinanceUnload$qv"},
    {"QB_Fixed", "@FixedLoad$qv", "@FixedUnload$qv"},
    {"QB_Wage", "@WageLoad$qv", "@WageUnload$qv"},
    {"QB_CustomRpt", "@UserReportLoad$qv", "@UserReportUnload$qv"},
    {"QB_oa", "@OALoad$qv", "@OAUnload$qv"},
    {"QB_CRM", "@CRMLoad$qv", "@CRMUNLoad$qv"},
};
static_assert(MW_PACKAGE_NO >= 1 && MW_PACKAGE_NO <= 13);
constexpr const TPackageInfo& kThis = kPackages[MW_PACKAGE_NO - 1];

// What a function does besides journaling its call.
enum class TKind {
    Form,            // opens the placeholder window of its form
    FormKeepsBag,    // the same, and keeps the bag it is given for the life of that window
    Answer,          // answers from the settings only
    SelectAccSet,    // the account-set selection
    Logout,          // closes the session's account set on the server
    StartupDataset,  // gives one of the package's start-up datasets
    AccountSet,      // an account-set service on the server (AccountSetServices.cpp)
    ServerSettings,  // the server settings dialog (ServerSettings.cpp)
};

struct TServiceInfo {
    int Package;
    const char* Name;
    TKind Kind;
};

// The functions each package serves through the public package.
constexpr TServiceInfo kServices[] = {
    {1, "frmSelectAccSet", TKind::SelectAccSet},
    {1, "ASOptionShowModal", TKind::Form},
    {1, "SetServerShowModal", TKind::ServerSettings},
    {1, "FRMSYSTEMLOGSHOWMODAL", TKind::Form},
    {1, "DATACHECKSHOWMODAL", TKind::Form},
    {1, "MSN", TKind::Form},
    {1, "ChangePassShowModal", TKind::Form},
    {1, "PrintSamEdit", TKind::Form},
    {1, "FORMSHOWMODAL", TKind::Form},
    {1, "PAPERDEFINE", TKind::Form},
    {1, "DRPForm", TKind::Form},
    {1, "SETPOSBATCH", TKind::Form},
    {1, "LogoutSend", TKind::Logout},
    {1, "CLOSEDBSTARTUP", TKind::Answer},
    {2, "GETSTARTUPDATASET", TKind::StartupDataset},
    {2, "HasDueEventData", TKind::Answer},
    {2, "HasClientData", TKind::Answer},
    {2, "HasDuePayData", TKind::Answer},
    {2, "HasDueOrderEventData", TKind::Answer},
    {2, "HasTodoData", TKind::Answer},
    {3, "SELECTUSERSHOWMODAL", TKind::Answer},
    {3, "SETDBUSER", TKind::Answer},
    {4, "SHOWMWWEB", TKind::Form},
    {5, "SHOWDATAFORM", TKind::Form},
    {5, "SHOWDATANEWFORM", TKind::Form},
    {5, "EditMenuClickInData", TKind::Answer},
    {6, "SHOWBILLFORM", TKind::Form},
    {6, "EditMenuClickInBill", TKind::Answer},
    {6, "FINDBILLFORM", TKind::Form},
    {6, "BillManageForm", TKind::Form},
    {7, "SHOWREPORTFORM", TKind::FormKeepsBag},
    {7, "SHOWMSHOPREPORTFORM", TKind::FormKeepsBag},
    {7, "SHOWREPORTCENTER", TKind::Form},
    {7, "SHOWCENTERFORM", TKind::Form},
    {7, "SHOWEXEMANREPORT", TKind::Form},
    {8, "SHOWFINANCEFORM", TKind::Form},
    {9, "SHOWFIXEDFORM", TKind::Form},
    {10, "SHOWWAGEFORM", TKind::Form},
    {11, "SHOWUSERREPORT", TKind::Form},
    // The account-set services: a new account set, and the steps of starting one.
    {1, "CreateDatabase", TKind::AccountSet},
    {1, "SetShopMenu", TKind::Answer},
    {1, "SetAccSetState", TKind::AccountSet},
    {8, "CreateInitBala", TKind::AccountSet},
    {8, "InitialInitBala", TKind::AccountSet},
    {8, "InitBalaCheck", TKind::AccountSet},
    {8, "StartAccount", TKind::AccountSet},
    {9, "InitAstBalaToBegin", TKind::AccountSet},
};

// The extern functions the CRM and OA packages serve through the extension interface.
constexpr TServiceInfo kExterns[] = {
    {12, "SHOWOAFORM", TKind::Form},
    {13, "SHOWFORM", TKind::Form},
    {13, "SHOWDATAFORM", TKind::Form},
};

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!Trim(item).empty()) out.push_back(Trim(item));
    return out;
}

// A setting for a call: under "NAME|ARGUMENT" first, then under "NAME".
std::string callSetting(const char* section, const std::string& name, const std::string& argument)
{
    const std::string exact = PublicSetting(section, name + "|" + argument);
    return exact.empty() ? PublicSetting(section, name) : exact;
}

// "b:1", "i:5", "s:text" (a bare text is a text).
Variant typedValue(const std::string& text)
{
    if (text.size() >= 2 && text[1] == ':') {
        const std::string value = text.substr(2);
        switch (text[0]) {
        case 'b': return Variant(value == "1" || SameText(value, "true"));
        case 'i': return Variant(StrToIntDef(value, 0));
        case 's': return Variant(value);
        default: break;
        }
    }
    return Variant(text);
}

// ---- What the package made --------------------------------------------------------------------

class TPlaceholderForm;

std::set<TPlaceholderForm*>& windows()
{
    static std::set<TPlaceholderForm*> set;
    return set;
}

std::vector<std::unique_ptr<TDataSet>>& datasets()
{
    static std::vector<std::unique_ptr<TDataSet>> list;
    return list;
}

// The window a business form stands for: an MDI child named after the form and titled as
// given, that frees itself when closed and keeps the bag it was given, if any.
class TPlaceholderForm : public TForm {
public:
    TPlaceholderForm(TComponent* owner, const std::string& form, const QString& title, std::unique_ptr<MWParams> bag)
        : TForm(owner), bag_(std::move(bag))
    {
        SetName(form);
        SetCaption(title);
        SetFormStyle(fsMDIChild);
        SetBounds(0, 0, 420, 260);
        OnClose = [](TObject*, TCloseAction& action) { action = caFree; };
        windows().insert(this);
    }
    ~TPlaceholderForm() override { windows().erase(this); }

    void Keep(std::unique_ptr<MWParams> bag) { bag_ = std::move(bag); }

private:
    std::unique_ptr<MWParams> bag_;
};

// A menu caption without its access key: "修改密码(&W)" is "修改密码".
QString withoutAccessKey(QString caption)
{
    static const QRegularExpression accessKey(QStringLiteral("\\(&.\\)$"));
    return caption.remove(accessKey).remove(u'&');
}

// The shell's own commands that call a package with a form identifier of their own: the
// command whose menu item names the window.
struct TShellCall {
    const char* Service;
    int Tag;
};
constexpr TShellCall kShellCalls[] = {{"SHOWREPORTCENTER", 801}, {"SHOWCENTERFORM", 81701}};

// Whether the Tag table's row of this Tag asks for the form (any service: the navigator opens
// the menu's forms under services of its own), or for the service when no form is named.
bool rowAsksFor(int tag, const std::string& service, const std::string& argument, MWParams* params)
{
    for (const TShellCall& c : kShellCalls)
        if (SameText(service, c.Service)) {
            // The data centres differ by the bag's "FormID" (none for the first).
            int offset = 0;
            if (params && c.Tag == 81701) {
                const Variant id = params->GetValue("FormID");
                offset = id.GetKind() == Variant::Kind::Integer ? id.ToInt32() : 0;
            }
            return tag == c.Tag + offset;
        }
    const desk::TTagRow* row = desk::FindTagRow(tag);
    if (!row) return false;
    if (!argument.empty()) return SameText(row->FormId, argument);
    return SameText(row->Service, service) && !*row->FormId;
}

QString captionIn(TMenuItem* item, const std::string& service, const std::string& argument, MWParams* params)
{
    for (int i = 0; i < item->Count(); ++i) {
        TMenuItem* child = item->Items(i);
        if (child->Count() > 0) {
            const QString found = captionIn(child, service, argument, params);
            if (!found.isEmpty()) return found;
        } else if (child->Tag && rowAsksFor(static_cast<int>(child->Tag), service, argument, params)) {
            return withoutAccessKey(child->Caption());
        }
    }
    return {};
}

// Titles of the windows that no menu item asks for.
struct TFormTitle {
    const char* Form;
    const char* Title;
};
constexpr TFormTitle kFormTitles[] = {
    {"SHOWMWWEB", "网上数据交换"},     {"PosCloseOffForm", "POS日结"},     {"AntiPosCloseOffForm", "POS反日结"},
    {"GOTOONEBILLBYTYPE", "单据"},     {"SALEREPORT", "销售报表"},         {"SHOWCRM_REPORTFORM", "客户关系报表"},
    {"SHOWMODEDESIGNFORM", "报表样式设计"}, {"MSN", "发送信息"},
};

// The title of a window: the caption of the full main menu's item that asks for it; for the
// finance package's single report, the report's number; else a title of its own, or a general
// one naming the form.
QString windowTitle(const std::string& service, const std::string& argument, const std::string& form, MWParams* params)
{
    if (SameText(form, "actDoOneReport"))
        return QStringLiteral("财务报表（编号 %1）").arg(QString::fromStdString(params ? VarToStr(params->GetValue("iReportID")) : std::string()));
    TCustomForm* main = Application->MainForm();
    auto* menu = main ? dynamic_cast<TMainMenu*>(main->FindComponent("MainMenu")) : nullptr;
    const QString caption = menu ? captionIn(menu->Items(), service, argument, params) : QString();
    if (!caption.isEmpty()) return caption;
    for (const TFormTitle& t : kFormTitles)
        if (SameText(form, t.Form)) return QString::fromUtf8(t.Title);
    return QStringLiteral("业务窗口（%1）").arg(QString::fromStdString(form));
}

void showPlaceholder(const std::string& service, const std::string& argument, std::unique_ptr<MWParams> bag,
                     MWParams* params = nullptr)
{
    const std::string form = argument.empty() ? service : argument;
    for (TPlaceholderForm* w : windows()) {
        if (SameText(w->Name(), form)) {
            if (bag) w->Keep(std::move(bag));
            w->BringToFront();
            return;
        }
    }
    TCustomForm* main = Application->MainForm();
    if (!main || main->FormStyle() != fsMDIForm) return;  // no frame to open it in
    auto* window = new TPlaceholderForm(Application, form, windowTitle(service, argument, form, params ? params : bag.get()),
                                        std::move(bag));
    window->AfterConstruction();
    window->Show();
    journal::Write(kThis.Name, "window", form);
}

// A start-up dataset that the shell opens and closes again as often as it likes.
class TStartupDataSet : public TClientDataSet {
public:
    explicit TStartupDataSet(const std::string& name)
    {
        SetName(name);
        FieldDefs().Add("ID", ftInteger);
        FieldDefs().Add("Name", ftString, 40);
        CreateDataSet();
        rows_ = Recordset();
        Close();
        AfterOpen = [this](TDataSet*) { journal::Write(kThis.Name, "dataset open", Name()); };
        AfterClose = [this](TDataSet*) { journal::Write(kThis.Name, "dataset closed", Name()); };
    }

protected:
    RecordsetPtr CreateRecordset() override { return rows_; }

private:
    RecordsetPtr rows_;
};

TDataSet* startupDataset(const std::string& name)
{
    for (auto& d : datasets())
        if (SameText(d->Name(), name)) return d.get();
    datasets().push_back(std::make_unique<TStartupDataSet>(name));
    return datasets().back().get();
}

// Runs the statement the settings give for this call, journaling what it read.
void runQuery(const std::string& name, const std::string& argument)
{
    const std::string sql = callSetting("Queries", name, argument);
    if (sql.empty()) return;
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(nullptr, sql, true));
    std::string first;
    if (!query->Eof())
        for (int i = 0; i < query->FieldCount(); ++i) first += (i ? "|" : "") + query->Fields()[i]->AsString();
    journal::Write(kThis.Name, "query", sql, "rows=" + std::to_string(query->RecordCount()) + " first=" + first);
}

const TServiceInfo* findService(const TServiceInfo* begin, const TServiceInfo* end, const std::string& name)
{
    for (const TServiceInfo* s = begin; s != end; ++s)
        if (s->Package == MW_PACKAGE_NO && SameText(s->Name, name)) return s;
    return nullptr;
}

// What every function does, after its journal line.
long serve(const TServiceInfo& service, const std::string& name, const std::string& argument, MWParams* params,
           std::unique_ptr<MWParams> kept)
{
    if (const std::string text = callSetting("Raise", name, argument); !text.empty()) throw Exception(text);
    if (const std::string answer = callSetting("Answers", name, argument); !answer.empty())
        SetGlobalCallResult(typedValue(answer));
    ServeForShell(kThis.Name, name, params);
    runQuery(name, argument);
    switch (service.Kind) {
    case TKind::Form: showPlaceholder(name, argument, nullptr, params); break;
    case TKind::FormKeepsBag: showPlaceholder(name, argument, std::move(kept)); break;
    case TKind::Answer: break;
    case TKind::SelectAccSet: {
        const int result = SelectAccountSet();
        if (params) params->AddValue("ModalResult", Variant(result));
        break;
    }
    case TKind::Logout: LogoutAccountSet(); break;
    case TKind::StartupDataset:
        SetGlobalCallResult(Variant(static_cast<long long>(reinterpret_cast<intptr_t>(startupDataset(argument)))));
        break;
    case TKind::AccountSet: ServeAccountSet(kThis.Name, name, params, !callSetting("Answers", name, argument).empty()); break;
    case TKind::ServerSettings:
        journal::Write(kThis.Name, "window", argument.empty() ? name : argument);
        SetGlobalCallResult(Variant(ShowServerSettings()));
        break;
    }
    return 0;
}

long ServeCall(const std::string& name, const std::string& argument, MWParams* params)
{
    journal::Write(kThis.Name, name, argument, DescribeBag(params));
    const TServiceInfo* service = findService(std::begin(kServices), std::end(kServices), name);
    if (!service) return 0;
    // A report window keeps the bag it is given from here on, whatever happens next.
    std::unique_ptr<MWParams> kept(service->Kind == TKind::FormKeepsBag ? params : nullptr);
    return serve(*service, name, argument, params, std::move(kept));
}

long ServeExtern(const std::string& name, const std::string& argument, TMWParamList* list)
{
    journal::Write(kThis.Name, name, argument, DescribeList(list));
    const TServiceInfo* service = findService(std::begin(kExterns), std::end(kExterns), name);
    return service ? serve(*service, name, argument, nullptr, nullptr) : 0;
}


// ---- The partners of the shell's CRM and OA bridge --------------------------------------------
// The lookup datasets and data sources of the business packages, the bill and report forms the
// CRM opens through the shell, and the extern functions the shell relays to the CRM and OA.

enum class TBridgeKind {
    Form,              // opens the placeholder window of its form
    Answer,            // answers from the settings only
    LookupDataSet,     // "Result" = the address of the lookup dataset the argument names
    LookupDataSource,  // "RESULT" = the address of a data source over that dataset
    LookupOpen,
    LookupClose,
    LookupRefresh,
    Connection,        // runs the statement of the settings on the connection it is given
};

struct TBridgeInfo {
    int Package;
    const char* Name;
    TBridgeKind Kind;
    const char* Key;  // where the connection's address comes in
};

constexpr TBridgeInfo kBridgeServices[] = {
    {2, "GETLOOKUPDATASET", TBridgeKind::LookupDataSet, nullptr},
    {2, "GETLOOKUPDATASOURCE", TBridgeKind::LookupDataSource, nullptr},
    {2, "OPENLOOKUPTABLE", TBridgeKind::LookupOpen, nullptr},
    {2, "CLOSELOOKUPTABLE", TBridgeKind::LookupClose, nullptr},
    {2, "REFRESHLOOKUPTABLE", TBridgeKind::LookupRefresh, nullptr},
    {6, "GOTOONEBILLBYTYPE", TBridgeKind::Form, nullptr},
    {7, "SALEREPORT", TBridgeKind::Form, nullptr},
    {7, "SHOWCRM_REPORTFORM", TBridgeKind::Form, nullptr},
    {7, "SHOWMODEDESIGNFORM", TBridgeKind::Form, nullptr},
};

constexpr TBridgeInfo kBridgeExterns[] = {
    {13, "CREATECON", TBridgeKind::Answer, nullptr},
    {13, "SETWEBCON", TBridgeKind::Connection, "CON"},
    {13, "FREECON", TBridgeKind::Answer, nullptr},
    {13, "CRMPRODBLOOKUPGRIDCOMBOPBCLICK", TBridgeKind::Answer, nullptr},
    {13, "CRMFINDLOOKUPDATASET", TBridgeKind::Answer, nullptr},
    {13, "CRMFINDLOOKUPDATASOURCE", TBridgeKind::Answer, nullptr},
    {13, "CRMOPENLOOKUPDATASET", TBridgeKind::Answer, nullptr},
    {13, "CRMCLOSELOOKUPDATASET", TBridgeKind::Answer, nullptr},
    {13, "CRMREFRESHLOOKUPDATASET", TBridgeKind::Answer, nullptr},
    {13, "CANBROWSEPRI", TBridgeKind::Answer, nullptr},
    {13, "SETCRMSYSINFO", TBridgeKind::Answer, nullptr},
    {13, "SHOWNEWFORM", TBridgeKind::Form, nullptr},
    {12, "CREATEOACON", TBridgeKind::Answer, nullptr},
    {12, "OPENOACON", TBridgeKind::Connection, "Con"},
    {12, "FREEOACON", TBridgeKind::Answer, nullptr},
    {12, "SHOWOANEWFORM", TBridgeKind::Form, nullptr},
    {12, "REFERARCHIVES", TBridgeKind::Answer, nullptr},
    {12, "CREATEARCHIVES", TBridgeKind::Answer, nullptr},
    {12, "BILLOAFORM", TBridgeKind::Answer, nullptr},
    {12, "SYSINFOLOAD", TBridgeKind::Answer, nullptr},
};

const TBridgeInfo* findBridge(const TBridgeInfo* begin, const TBridgeInfo* end, const std::string& name)
{
    for (const TBridgeInfo* b = begin; b != end; ++b)
        if (b->Package == MW_PACKAGE_NO && SameText(b->Name, name)) return b;
    return nullptr;
}

std::vector<std::unique_ptr<TDataSource>>& lookupSources()
{
    static std::vector<std::unique_ptr<TDataSource>> list;
    return list;
}

TDataSource* lookupSource(const std::string& name)
{
    TDataSet* dataset = startupDataset(name);
    for (auto& s : lookupSources())
        if (s->DataSet() == dataset) return s.get();
    lookupSources().push_back(std::make_unique<TDataSource>());
    lookupSources().back()->SetDataSet(dataset);
    return lookupSources().back().get();
}

Variant addressValue(const void* p) { return Variant(static_cast<long long>(reinterpret_cast<intptr_t>(p))); }

IVariant itemOf(const Variant& v)
{
    switch (v.GetKind()) {
    case Variant::Kind::Boolean: return IVariant(v.ToBoolean());
    case Variant::Kind::Integer: return IVariant(v.ToInt32());
    case Variant::Kind::Int64: return IVariant(static_cast<long long>(v.ToInt64()));
    default: return IVariant(v.ToString());
    }
}

// The statement of the settings on the connection at the address the list gives.
void queryOnConnection(const std::string& name, const char* key, TMWParamList* list)
{
    const long long address = list ? list->GetValue(key).ToInt64() : 0;
    auto* connection = reinterpret_cast<TClientConnection*>(static_cast<intptr_t>(address));
    journal::Write(kThis.Name, "connection", name,
                   !connection ? "none" : connection->Connected() ? "connected" : "not connected");
    const std::string sql = PublicSetting("Queries", name);
    if (!connection || sql.empty()) return;
    TClientQuery query;
    query.SetConnection(connection);
    query.SQL().SetText(sql);
    query.Open();
    std::string first;
    if (!query.Eof())
        for (int i = 0; i < query.FieldCount(); ++i) first += (i ? "|" : "") + query.Fields()[i]->AsString();
    journal::Write(kThis.Name, "query", sql, "rows=" + std::to_string(query.RecordCount()) + " first=" + first);
}

long serveBridge(const TBridgeInfo& service, const std::string& name, const std::string& argument, MWParams* params,
                 TMWParamList* list)
{
    if (const std::string text = callSetting("Raise", name, argument); !text.empty()) throw Exception(text);
    const std::string answer = callSetting("Answers", name, argument);
    if (!answer.empty()) {
        if (list) list->AddValue("Result", itemOf(typedValue(answer)));
        if (params) params->AddValue(service.Kind == TBridgeKind::LookupDataSource ? "RESULT" : "Result", typedValue(answer));
    }
    if (service.Kind != TBridgeKind::Connection) runQuery(name, argument);
    switch (service.Kind) {
    case TBridgeKind::Form: showPlaceholder(name, argument, nullptr); break;
    case TBridgeKind::Answer: break;
    case TBridgeKind::LookupDataSet:
        if (params && answer.empty()) params->AddValue("Result", addressValue(startupDataset(argument)));
        break;
    case TBridgeKind::LookupDataSource:
        if (params && answer.empty()) params->AddValue("RESULT", addressValue(lookupSource(argument)));
        break;
    case TBridgeKind::LookupOpen: startupDataset(argument)->Open(); break;
    case TBridgeKind::LookupClose: startupDataset(argument)->Close(); break;
    case TBridgeKind::LookupRefresh: {
        TDataSet* dataset = startupDataset(argument);
        dataset->Close();
        dataset->Open();
        break;
    }
    case TBridgeKind::Connection: queryOnConnection(name, service.Key, list); break;
    }
    return 0;
}

long ServeBridgeCall(const std::string& name, const std::string& argument, MWParams* params)
{
    journal::Write(kThis.Name, name, argument, DescribeBag(params));
    const TBridgeInfo* service = findBridge(std::begin(kBridgeServices), std::end(kBridgeServices), name);
    return service ? serveBridge(*service, name, argument, params, nullptr) : 0;
}

long ServeBridgeExtern(const std::string& name, const std::string& argument, TMWParamList* list)
{
    journal::Write(kThis.Name, name, argument, DescribeList(list));
    const TBridgeInfo* service = findBridge(std::begin(kBridgeExterns), std::end(kBridgeExterns), name);
    return service ? serveBridge(*service, name, argument, nullptr, list) : 0;
}

void registerBridge()
{
    for (const TBridgeInfo& b : kBridgeServices)
        if (b.Package == MW_PACKAGE_NO) RegistFunction(b.Name, &ServeBridgeCall);
    for (const TBridgeInfo& b : kBridgeExterns)
        if (b.Package == MW_PACKAGE_NO) RegistExternFunc(b.Name, &ServeBridgeExtern);
}

// ---- End of the bridge's partners ---------------------------------------------------------------

}  // namespace

// ---- Entries ------------------------------------------------------------------------------------

extern "C" {

// The package's units start and end.
__attribute__((visibility("default"))) void Initialize() { journal::Write(kThis.Name, "load"); }

__attribute__((visibility("default"))) void Finalize()
{
    while (!windows().empty()) delete *windows().begin();
    lookupSources().clear();
    datasets().clear();
    journal::Write(kThis.Name, "unload");
}

}  // extern "C"

namespace {

int LoadEntry()
{
    journal::Write(kThis.Name, kThis.Load);
    for (const TServiceInfo& s : kServices)
        if (s.Package == MW_PACKAGE_NO) RegistFunction(s.Name, &ServeCall);
    for (const TServiceInfo& s : kExterns)
        if (s.Package == MW_PACKAGE_NO) RegistExternFunc(s.Name, &ServeExtern);
    registerBridge();
    for (const std::string& raising : splitList(PublicSetting("Raise", "Load")))
        if (SameText(raising, kThis.Name)) throw Exception(std::string(kThis.Name) + " 初始化失败");
    return 0;
}

int UnloadEntry()
{
    journal::Write(kThis.Name, kThis.Unload);
    return 0;
}

}  // namespace

MW_MODULE_EXPORTS(MW_EXPORT(kThis.Load, LoadEntry), MW_EXPORT(kThis.Unload, UnloadEntry));
