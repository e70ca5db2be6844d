// The registry of served functions, the settings, globals, predicates, privileges, locks and
// message boxes of the public package.
#include "packages/QB_Public/QB_Public.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include "dataclient/webdb.h"
#include "shellcommands/ShellMessages.h"
#include "platform/db/ADODB.h"
#include "platform/sqlserver/ConnectionString.h"
#include "packages/QB_Public/PublicConnection.h"
#include "packages/common/Journal.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Registry.h"
#include "settings/SharedSettings.h"

// ---- Globals ------------------------------------------------------------------------------------

std::string g_asProductionName;
std::string g_asCurrDirectory;
std::string g_asDataDirectory;
std::string g_asTempDirectory;
std::string g_asBackupDirectory;
std::string g_asTemplateDirectory;
std::string g_asIBServerDirectory;
std::string g_asMainDBDir;
std::string g_asAccountFileName;
std::string g_asAccSetDBName;
std::string g_asServerName;
std::string g_asUserName;
std::string g_asLocalComputerName;
std::string g_asLocalUserName;
std::string g_asLocalComputerIP;
std::string g_asSQLLogin;
std::string g_asSQLPassword;
std::string g_asVersionNumber;
int g_iUserID = 0;
int g_iSysManager = 0;
int g_iAccountID = 0;
vcl::TDateTime g_dtNewBillTime;
bool g_bMwiServerFlag = false;
TAccSetData _AccSetData;
vcl::TStringList _RegisterPrivilegedForms;
TClientConnection* g_DefaultCon = nullptr;

namespace {

constexpr const char* kSource = "QB_Public";
constexpr const char* kSettingsFile = "packages.ini";
constexpr const char* kScrambledKey = "\\SOFTWARE\\Merrowline";
constexpr int kScrambledMax = 128;
// The selection dialog's answer when it did not open an account set.
constexpr int kSelectionCancelled = 2;
// Where the operators are: the settings of the program folder that name the operator and the
// privileges refused.
const char* const SNoOperatorForm = "本程序没有操作员定义窗口：操作员在程序文件夹的 packages.ini 中定义"
                                    "（[Globals] 节的 UserName、UserID，拒绝的权限在 [Privileges] 节），请在那里增加操作员和设置权限。";

std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string settingsPath() { return win::ProgramFolder() + kSettingsFile; }

// The functions served by name, by upper-cased name.
std::map<std::string, TMWCallFunc>& services()
{
    static std::map<std::string, TMWCallFunc> table;
    return table;
}

// Where the functions that GlobalCallEx runs leave their value.
thread_local vcl::Variant* callResult = nullptr;

std::set<int> numberList(const std::string& text)
{
    std::set<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!vcl::Trim(item).empty()) out.insert(vcl::StrToIntDef(vcl::Trim(item), 0));
    return out;
}

std::set<std::string> nameList(const std::string& text)
{
    std::set<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!vcl::Trim(item).empty()) out.insert(upperAscii(vcl::Trim(item)));
    return out;
}

bool predicate(const char* name) { return nameList(PublicSetting("Edition", "Predicates")).count(upperAscii(name)) > 0; }
bool mode(const char* key, bool fallback) { return PublicSetting("Edition", key, fallback ? "1" : "0") == "1"; }

std::unique_ptr<vcl::TADOConnection>& catalogueConnection()
{
    static std::unique_ptr<vcl::TADOConnection> connection;
    return connection;
}

std::set<std::string>& heldLocks()
{
    static std::set<std::string> locks;
    return locks;
}

std::map<std::string, int>& keyCounters()
{
    static std::map<std::string, int> counters;
    return counters;
}

std::string describeValue(const vcl::Variant& v)
{
    using K = vcl::Variant::Kind;
    switch (v.GetKind()) {
    case K::Empty: return "empty";
    case K::Null: return "null";
    case K::Boolean: return std::string("bool:") + (v.ToBoolean() ? "true" : "false");
    case K::Integer: return (v.IsWord() ? "word:" : "int:") + std::to_string(v.ToInt32());
    case K::Int64: return "int64:" + std::to_string(v.ToInt64());
    case K::Date: return "date:" + vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss", v.ToDateTime());
    case K::String: return "text:\"" + v.Text() + "\"";
    default: return "value:" + v.ToString();
    }
}

}  // namespace

// ---- Bags ---------------------------------------------------------------------------------------

MWParams::MWParams(const std::string& key, const vcl::Variant& value) { AddValue(key, value); }

MWParams::MWParams(const std::string& key, vcl::TObject* object) { AddValue(key, object); }

void MWParams::AddValue(const std::string& key, const vcl::Variant& value)
{
    TEntry& e = entries_[key];
    e = TEntry{};
    e.Value = value;
}

void MWParams::AddValue(const std::string& key, vcl::TObject* object)
{
    TEntry& e = entries_[key];
    e = TEntry{};
    e.Object = object;
    e.IsObject = true;
}

vcl::Variant MWParams::GetValue(const std::string& key)
{
    auto it = entries_.find(key);
    if (it == entries_.end()) return vcl::Variant();
    if (it->second.IsObject)  // addresses are pointer-sized
        return vcl::Variant(static_cast<long long>(reinterpret_cast<intptr_t>(it->second.Object)));
    return it->second.Value;
}

std::string DescribeBag(const MWParams* params)
{
    if (!params) return "null";
    std::string out = "{";
    for (const auto& [key, entry] : params->Entries()) {
        if (out.size() > 1) out += ',';
        out += key + '=';
        if (journal::IsSecretKey(key)) {
            out += "***";
        } else if (entry.IsObject) {
            char address[32];
            std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(entry.Object));
            out += entry.Object ? std::string("object:") + address : std::string("object:null");
        } else {
            out += describeValue(entry.Value);
        }
    }
    return out + "}";
}

// ---- Settings -----------------------------------------------------------------------------------

namespace {

// The settings as last read: "SECTION\nKEY" (upper-cased) to the value.
std::map<std::string, std::string>& settingsCache()
{
    static std::map<std::string, std::string> cache;
    return cache;
}
bool settingsRead = false;

void readSettings()
{
    auto& cache = settingsCache();
    cache.clear();
    vcl::TIniFile ini(settingsPath());
    vcl::TStringList sections;
    ini.ReadSections(sections);
    for (int s = 0; s < sections.Count(); ++s) {
        vcl::TStringList keys;
        ini.ReadSection(sections[s], keys);
        for (int k = 0; k < keys.Count(); ++k)
            cache[upperAscii(sections[s]) + '\n' + upperAscii(keys[k])] = ini.ReadString(sections[s], keys[k], {});
    }
    settingsRead = true;
}

}  // namespace

std::string PublicSetting(const std::string& section, const std::string& key, const std::string& fallback)
{
    if (!settingsRead) readSettings();
    auto it = settingsCache().find(upperAscii(section) + '\n' + upperAscii(key));
    return it == settingsCache().end() ? fallback : it->second;
}

// ---- Start and end ------------------------------------------------------------------------------

void PubLoad()
{
    journal::Write(kSource, "PubLoad");
    readSettings();
    std::string folder = win::ProgramFolder();
    g_asCurrDirectory = folder.substr(0, folder.size() - 1);
    g_asDataDirectory = folder + "Data/";
    g_asTempDirectory = folder + "Temp/";
    g_asBackupDirectory = folder + "BackUp/";
    g_asTemplateDirectory = folder + "Template/";
    g_asIBServerDirectory = folder;
    g_asProductionName = PublicSetting("Product", "ProductionName", "MWNova");
    g_asVersionNumber = PublicSetting("Product", "VersionNumber", "7.5");
    g_asUserName = PublicSetting("Globals", "UserName", "系统管理员");
    g_iUserID = vcl::StrToIntDef(PublicSetting("Globals", "UserID", "1"), 1);
    g_iSysManager = vcl::StrToIntDef(PublicSetting("Globals", "SysManager", "1"), 1);
    g_asMainDBDir = PublicSetting("Globals", "MainDBDir", folder + "Data");
    vcl::TDateTime billTime;
    g_dtNewBillTime = vcl::TryStrToDateTime(PublicSetting("Globals", "NewBillTime"), billTime) ? billTime : vcl::Now();
    if (IsNetWork()) g_asSQLLogin = PublicSetting("Globals", "SQLLogin", "sa");
    g_bMwiServerFlag = false;
    _AccSetData = TAccSetData{};
    // The server the shell's registry names (this computer's "." in single-machine mode).
    g_asServerName = IsNetWork() ? publicconnection::ServerHost() : ".";
    publicconnection::Open();
    RegisterPublicServices();
}

void PubUnload()
{
    publicconnection::Close();
    services().clear();
    catalogueConnection().reset();
    heldLocks().clear();
    journal::Write(kSource, "PubUnload");
}

// ---- Registry -----------------------------------------------------------------------------------

void RegistFunction(const std::string& name, TMWCallFunc function) { services()[upperAscii(name)] = function; }

int GlobalCall(const std::string& name, const std::string& argument, MWParams* params)
{
    auto it = services().find(upperAscii(name));
    if (it == services().end() || !it->second) {
        journal::Write(kSource, "GlobalCall", name + "(" + argument + ")", "not served");
        return -1;
    }
    return static_cast<int>(it->second(name, argument, params));
}

vcl::Variant GlobalCallEx(const std::string& name, const std::string& argument, MWParams* params)
{
    vcl::Variant result;
    vcl::Variant* outer = callResult;
    callResult = &result;
    int code = 0;
    try {
        code = GlobalCall(name, argument, params);
    } catch (...) {
        callResult = outer;
        throw;
    }
    callResult = outer;
    return result.IsEmpty() ? vcl::Variant(code) : result;
}

void SetGlobalCallResult(const vcl::Variant& value)
{
    if (callResult) *callResult = value;
}

// ---- Product, modes and editions ----------------------------------------------------------------

std::string GetProductName() { return PublicSetting("Product", "ClassName", "Merrowline MWNova"); }

std::string GetMainCaption()
{
    const std::string caption = PublicSetting("Product", "Caption", g_asProductionName);
    // The last account set's data stays after it closes; only an open one is named.
    return g_asAccountFileName.empty() || _AccSetData.AccSetName.empty() ? caption : caption + " - [" + _AccSetData.AccSetName + "]";
}

std::string GetDBPrefix() { return PublicSetting("Product", "DBPrefix", "MW103N_"); }
int GetCurrentProductID() { return vcl::StrToIntDef(PublicSetting("Product", "ProductID", "103"), 103); }
bool IsNetWork() { return mode("Network", true); }
bool IsOneUser() { return mode("OneUser", false); }
bool IsWebClient() { return mode("WebClient", false); }
bool IsMWLyra() { return predicate("MWLyra"); }
bool IsMWNovaWeave() { return predicate("MWNovaWeave"); }
bool IsMWNovaArbor() { return predicate("MWNovaArbor"); }
bool IsMWNovaPOS() { return predicate("MWNovaPOS"); }
bool IsMWNovaCrest() { return predicate("MWNovaCrest"); }
bool IsMWNovaCrest_Surge() { return predicate("MWNovaCrest_Surge"); }
bool IsMWNovaVantor() { return predicate("MWNovaVantor"); }
bool IsMWNovaVantor_Surge() { return predicate("MWNovaVantor_Surge"); }
bool IsMWNovaQuay() { return predicate("MWNovaQuay"); }
bool IsMWKiosk() { return predicate("MWKiosk"); }
bool IsMWForge() { return predicate("MWForge"); }
bool IsMWBarter() { return predicate("MWBarter"); }
bool IsBrisk() { return predicate("Brisk"); }
bool IsBrisk_Surge() { return predicate("Brisk_Surge"); }
bool IsSalve() { return predicate("Salve"); }

// ---- Privileges and forms -----------------------------------------------------------------------

bool HasNewPrivilege2(int privilegeId, int action, bool hint)
{
    const bool granted = numberList(PublicSetting("Privileges", "Refused")).count(privilegeId) == 0 &&
                         nameList(PublicSetting("Privileges", "RefusedActions")).count(std::to_string(privilegeId) + ":" + std::to_string(action)) == 0;
    journal::Write(kSource, "HasNewPrivilege2",
                   std::to_string(privilegeId) + "," + std::to_string(action) + "," + (hint ? "true" : "false"),
                   granted ? "true" : "false");
    return granted;
}

bool GetUPrivilegeItem(int moduleId, int action)
{
    const bool granted = numberList(PublicSetting("Privileges", "RefusedModules")).count(moduleId) == 0;
    journal::Write(kSource, "GetUPrivilegeItem", std::to_string(moduleId) + "," + std::to_string(action),
                   granted ? "true" : "false");
    return granted;
}

void SetUserPrivilege(int userId) { journal::Write(kSource, "SetUserPrivilege", std::to_string(userId)); }

void RegisterPrivilegedForm(const std::string& formName, const std::string& formClass, int moduleId)
{
    _RegisterPrivilegedForms.Add(formName + "=" + std::to_string(moduleId));
    journal::Write(kSource, "RegisterPrivilegedForm", formName + "," + formClass + "," + std::to_string(moduleId));
}

void* GetPrivilegedForm(const std::string& formName)
{
    for (int i = 0; vcl::Screen && i < vcl::Screen->FormCount(); ++i)
        if (vcl::SameText(vcl::Screen->Forms(i)->Name(), formName)) return vcl::Screen->Forms(i);
    return nullptr;
}

int ShowPrivilegedForm(const std::string& formName, int action, bool modal, bool hint)
{
    journal::Write(kSource, "ShowPrivilegedForm",
                   formName + "," + std::to_string(action) + "," + (modal ? "modal" : "modeless") + "," + (hint ? "true" : "false"));
    return 0;
}

void ShowfrmOperator()
{
    journal::Write(kSource, "ShowfrmOperator");
    // This package has no operator window: the user is told rather than left with no answer.
    ShowMsgBox(SNoOperatorForm, "提示", win::MB_OK | win::MB_ICONINFORMATION);
}

bool FormIsExist(const std::string& formName) { return GetPrivilegedForm(formName) != nullptr; }

// ---- Data, locks and values ---------------------------------------------------------------------

int GetNewKeyValue(const std::string& table) { return ++keyCounters()[upperAscii(table)]; }

std::string GetCrmBillNo(const std::string& table, vcl::TDateTime date)
{
    char number[8];
    std::snprintf(number, sizeof number, "%04d", GetNewKeyValue(table + "#bill") % 10000);
    return vcl::FormatDateTime("yyyymmdd", date) + number;
}

std::string GetAccOptionValue(const std::string& name) { return PublicSetting("AccOptions", name); }

bool SetLock(const std::string& name, bool take, bool hint)
{
    const std::string key = upperAscii(name);
    bool granted = true;
    if (take) {
        granted = nameList(PublicSetting("Locks", "Busy")).count(key) == 0;
        if (granted) heldLocks().insert(key);
    } else {
        heldLocks().erase(key);
    }
    journal::Write(kSource, "SetLock", name + "," + (take ? "take" : "free") + "," + (hint ? "true" : "false"),
                   granted ? "true" : "false");
    return granted;
}

void SetRemoteDBDir() { journal::Write(kSource, "SetRemoteDBDir", g_asMainDBDir); }

std::string ReadWordFromReg(const std::string& name)
{
    journal::Write(kSource, "ReadWordFromReg", name);
    vcl::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(kScrambledKey) || !reg.ValueExists(name) || reg.GetDataType(name) != vcl::rdBinary)
        return {};
    char buffer[kScrambledMax];
    const int size = reg.GetDataSize(name);
    if (size <= 0 || size > kScrambledMax) return {};
    const int read = reg.ReadBinaryData(name, buffer, size);
    return sharedsettings::ScrambleBytes(std::string_view(buffer, static_cast<size_t>(read)));
}

std::string ConvYearMon(int year, int month)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", year, month);
    return text;
}

// ---- Messages -----------------------------------------------------------------------------------

int ShowMsgBox(const std::string& text, const std::string& caption, unsigned flags)
{
    return win::MessageBox(nullptr, QString::fromStdString(text), QString::fromStdString(caption), flags);
}

void ShowError(const std::string& text, const std::string& caption)
{
    ShowMsgBox(text, caption, win::MB_OK | win::MB_ICONERROR);
}

void AppShowMessage(const std::string& text) { ShowMsgBox(text, "提示", win::MB_OK | win::MB_ICONINFORMATION); }

void WriteLog(char kind, int code, char state, const std::string& text1, const std::string& text2)
{
    journal::Write(kSource, "WriteLog", std::string(1, kind) + "," + std::to_string(code) + "," + std::string(1, state),
                   text1 + "|" + text2);
}

void ProShowAddNewDlgByType(vcl::TObject* combo, int buttonIndex, const std::string& caption, int moduleId)
{
    journal::Write(kSource, "ProShowAddNewDlgByType",
                   std::string(combo ? "combo" : "null") + "," + std::to_string(buttonIndex) + "," + caption + "," +
                       std::to_string(moduleId));
}

// ---- For the stand-ins --------------------------------------------------------------------------

namespace {

// Takes the account set as the open one and logs in to the server with it; 1, or 2 (cancelled)
// when the server cannot be reached, after the user was told what to do. When it cannot be
// opened, the account set that was open before (or closed last) is the open one again, and
// what the server raised goes on to the caller.
int openAccountSet(const TAccSetData& data, int accountId, const std::string& database)
{
    struct TOpenAccountSet {
        TAccSetData Data = _AccSetData;
        int Id = g_iAccountID;
        std::string Database = g_asAccSetDBName;
        std::string File = g_asAccountFileName;
        void Restore() const
        {
            _AccSetData = Data;
            g_iAccountID = Id;
            g_asAccSetDBName = Database;
            g_asAccountFileName = File;
        }
    } const before;
    _AccSetData = data;
    g_iAccountID = accountId;
    g_asAccSetDBName = database;
    g_asAccountFileName = g_asAccSetDBName;
    journal::Write(kSource, "AccountSetOpened", std::to_string(g_iAccountID), data.AccSetName);
    try {
        publicconnection::Login();
    } catch (const publicconnection::EServerUnreachable& e) {
        // Nothing opens without the server: the user learns what to do, the selection ends.
        before.Restore();
        publicconnection::OfferServerSettings(e);
        return kSelectionCancelled;
    } catch (const std::exception&) {
        before.Restore();
        throw;
    }
    // The main window shows the open account set in its caption and status bar.
    if (vcl::TCustomForm* main = vcl::Application ? vcl::Application->MainForm() : nullptr)
        main->PostMessage(desk::MSG_REFRESH_STATUS, 0, 0);
    return 1;
}

int accSetNumber(const char* key, int fallback)
{
    return vcl::StrToIntDef(PublicSetting("AccSet", key, std::to_string(fallback)), fallback);
}

// The account set of the settings, or their periods and flags for another one.
TAccSetData accSetOfSettings()
{
    auto small = [](const char* key, int fallback) { return static_cast<uint16_t>(accSetNumber(key, fallback)); };
    TAccSetData data;
    data.AccSetName = PublicSetting("AccSet", "Name", "演示帐套");
    data.State = accSetNumber("State", 1);
    data.CorpID = accSetNumber("CorpID", 1);
    data.CorpName = PublicSetting("AccSet", "CorpName", "演示公司");
    data.ShopID = accSetNumber("ShopID", 0);
    data.StartYear = small("StartYear", 2024);
    data.StartMonth = small("StartMonth", 1);
    data.CurrAccYear = small("CurrAccYear", 2024);
    data.CurrAccMonth = small("CurrAccMonth", 1);
    data.PosYear = small("PosYear", 2024);
    data.PosMonth = small("PosMonth", 1);
    data.IsBand = static_cast<uint8_t>(accSetNumber("IsBand", 0));
    data.IsBranch = static_cast<uint8_t>(accSetNumber("Branch", 0));
    return data;
}

}  // namespace

int SelectAccountSetFromSettings()
{
    const int modalResult = accSetNumber("ModalResult", 1);
    if (modalResult != 1) return modalResult;
    const int accountId = accSetNumber("AccountID", 1);
    return openAccountSet(accSetOfSettings(), accountId, PublicSetting("AccSet", "Database", GetDBPrefix() + std::to_string(accountId)));
}

int OpenCatalogueAccountSet(int accountId, const std::string& name, const std::string& corpName, int state,
                            std::optional<TAccSetPeriod> start)
{
    TAccSetData data = accSetOfSettings();
    data.AccSetName = name;
    data.CorpName = corpName;
    data.State = state;
    if (start) {
        data.StartYear = data.CurrAccYear = data.PosYear = start->Year;
        data.StartMonth = data.CurrAccMonth = data.PosMonth = start->Month;
    }
    return openAccountSet(data, accountId, GetDBPrefix() + name);
}

void LogoutAccountSet()
{
    publicconnection::Logout();
    journal::Write(kSource, "AccountSetClosed", std::to_string(g_iAccountID));
    // _AccSetData keeps the closed account set, as the maker's package does: the upgrade
    // package's settings name it after its windows have closed (restore, maintenance).
    g_iAccountID = 0;
    g_asAccSetDBName.clear();
}

// ---- Services of the public package -------------------------------------------------------------

namespace {

long serveGetAccSetDB(const std::string&, const std::string& argument, MWParams*)
{
    std::unique_ptr<vcl::TADOConnection>& connection = catalogueConnection();
    if (!connection) {
        connection = std::make_unique<vcl::TADOConnection>(nullptr);
        connection->SetName("AccSetDB");
        const std::string login = g_asSQLLogin.empty() ? "sa" : g_asSQLLogin;
        using sqlserver::QuoteConnectionValue;
        std::string text = "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=" + QuoteConnectionValue(login);
        if (!g_asSQLPassword.empty()) text += ";Password=" + QuoteConnectionValue(g_asSQLPassword);
        connection->SetConnectionString(text + ";Initial Catalog=" + QuoteConnectionValue(GetDBPrefix() + "MWACCSET") +
                                        ";Data Source=" + QuoteConnectionValue(IsNetWork() ? g_asServerName : "."));
    }
    journal::Write(kSource, "GETACCSETDB", argument);
    SetGlobalCallResult(vcl::Variant(static_cast<long long>(reinterpret_cast<intptr_t>(connection.get()))));
    return 0;
}

}  // namespace

void RegisterPublicServices() { RegistFunction("GETACCSETDB", &serveGetAccSetDB); }

int GetUserNumber() { return vcl::StrToIntDef(PublicSetting("Globals", "UserNumber", "1"), 1); }
