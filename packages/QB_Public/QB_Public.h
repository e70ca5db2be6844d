// The stand-in of the maker's public runtime package QB_Public, which the desktop shell and
// every business package link: the service registry and GlobalCall, the session globals, the
// edition predicates and modes, privileges, named locks, the default connection to the
// server, and message boxes. Everything runs on the GUI thread unless a function says
// otherwise.
//
// Its settings come from packages.ini in the program folder (read again by PubLoad):
//   [Product]    ClassName (GetProductName), ProductionName, Caption, DBPrefix, ProductID,
//                VersionNumber
//   [Edition]    Predicates: the edition predicates that hold, by name without "Is"
//                ("MWLyra,MWNovaPOS"); Network, OneUser, WebClient: the modes (1/0)
//   [Globals]    UserName, UserID, SysManager, MainDBDir, NewBillTime, SQLLogin (network mode),
//                UserNumber (GetUserNumber)
//   [AccSet]     the account set that the selection dialog chooses without asking: ModalResult,
//                AccountID, Name, State, CorpID, CorpName, ShopID, StartYear, StartMonth,
//                CurrAccYear, CurrAccMonth, PosYear, PosMonth, IsBand, Branch, Database (without
//                a Name and with the server in use, the dialog lists the server's account sets
//                instead, and these settings give the chosen one's periods and flags)
//   [AccOptions] the open account set's options (GetAccOptionValue)
//   [Privileges] Refused: privilege ids HasNewPrivilege2 refuses ("308,26"); RefusedActions:
//                single actions it refuses ("226:3,226:4")
//   [Locks]      Busy: lock names another client holds ("ACCLOCK")
//   [Server]     Use: 1 to talk to the server of the registry values (else nothing is sent);
//                AcceptIsOneUser: the IsOneUser text of the admission ("T")
// Stand-ins of business packages read their own sections through PublicSetting.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/core/Classes.h"
#include "platform/core/DateUtils.h"
#include "platform/db/Variant.h"

class TClientConnection;
class TClientQuery;

// ---- Parameter bags ---------------------------------------------------------------------------

// The bag of named values passed to functions called by name: an ordered map from a key to a
// Variant or to an object. The caller makes it for one call and frees it; the callee reads
// its arguments and leaves its results in it. A bag never owns the objects it points to.
// Keys are compared exactly (letter case counts).
class MWParams {
public:
    MWParams() {}
    // A bag with one entry.
    MWParams(const std::string& key, const vcl::Variant& value);
    MWParams(const std::string& key, vcl::TObject* object);
    ~MWParams() {}

    // Add an entry, replacing one of the same key.
    void AddValue(const std::string& key, const vcl::Variant& value);
    void AddValue(const std::string& key, vcl::TObject* object);
    // The value of a key: an object entry reads as a 64-bit integer Variant holding the
    // object's address (0 for none); a missing key reads as Unassigned.
    vcl::Variant GetValue(const std::string& key);

    // For journals and tests: the entries in key order.
    struct TEntry {
        vcl::Variant Value;
        vcl::TObject* Object = nullptr;
        bool IsObject = false;
    };
    const std::map<std::string, TEntry>& Entries() const { return entries_; }

private:
    std::map<std::string, TEntry> entries_;
};

// "{KEY=kind:value,...}" in key order: kinds int, word (unsigned 16-bit), int64, bool, text,
// date, double, object (hex address or null), empty, null; values of keys that name a password
// as ***. "null" for no bag.
std::string DescribeBag(const MWParams* params);

// ---- Start and end ----------------------------------------------------------------------------

// Reads the settings, sets up the globals and the default connection (and, with the server
// in use, connects and is admitted). The first call of the program's run.
void PubLoad();
// Closes the connection, frees what PubLoad made and forgets the registered services. The
// last call of the run.
void PubUnload();

// ---- Service registry -------------------------------------------------------------------------

// A function served by name: the name as the caller wrote it, the argument and the bag (or
// null); returns 0 or the function's own code.
using TMWCallFunc = long (*)(const std::string& name, const std::string& argument, MWParams* params);

// Serves name (compared without regard to ASCII case) with function, replacing an earlier one.
void RegistFunction(const std::string& name, TMWCallFunc function);
// Runs what serves name; its result, or -1 when nothing serves it. What the function raises
// goes on to the caller.
int GlobalCall(const std::string& name, const std::string& argument, MWParams* params);
// The same, giving the function's value: what it set with SetGlobalCallResult, else its
// result as an integer; -1 when nothing serves the name.
vcl::Variant GlobalCallEx(const std::string& name, const std::string& argument, MWParams* params);
// For served functions: the value of the GlobalCallEx that runs them (ignored under GlobalCall).
void SetGlobalCallResult(const vcl::Variant& value);

// ---- Product, modes and editions --------------------------------------------------------------

std::string GetProductName();  // the main window's class name
std::string GetMainCaption();
std::string GetDBPrefix();
int GetCurrentProductID();
bool IsNetWork();
bool IsOneUser();
bool IsWebClient();
bool IsMWLyra();
bool IsMWNovaWeave();
bool IsMWNovaArbor();
bool IsMWNovaPOS();
bool IsMWNovaCrest();
bool IsMWNovaCrest_Surge();
bool IsMWNovaVantor();
bool IsMWNovaVantor_Surge();
bool IsMWNovaQuay();
bool IsMWKiosk();
bool IsMWForge();
bool IsMWBarter();
bool IsBrisk();
bool IsBrisk_Surge();
bool IsSalve();

// The operator's number of the single-machine licence.
int GetUserNumber();

// ---- Privileges and forms ---------------------------------------------------------------------

// Whether the operator holds the privilege for the action; the refused ones of the settings
// answer false (silently: the stand-in shows no hint).
bool HasNewPrivilege2(int privilegeId, int action, bool hint);
bool GetUPrivilegeItem(int moduleId, int action);
void SetUserPrivilege(int userId);
void RegisterPrivilegedForm(const std::string& formName, const std::string& formClass, int moduleId);
void* GetPrivilegedForm(const std::string& formName);
int ShowPrivilegedForm(const std::string& formName, int action, bool modal, bool hint);
// The operator definition.
void ShowfrmOperator();
// A form of that name (letter case not counted) exists.
bool FormIsExist(const std::string& formName);

// ---- Data, locks and values -------------------------------------------------------------------

// A query on the default connection, owned by owner (or by the caller when owner is null),
// opened when asked; raises what opening raises (the query is freed then).
TClientQuery* CreateAutoQuery(vcl::TComponent* owner, const std::string& sql, bool open);
int GetNewKeyValue(const std::string& table);
std::string GetCrmBillNo(const std::string& table, vcl::TDateTime date);
std::string GetAccOptionValue(const std::string& name);
// Takes or frees a named lock; a lock another client holds (the settings' busy ones) is not
// granted.
bool SetLock(const std::string& name, bool take, bool hint);
void SetRemoteDBDir();
// The text of a scrambled value of HKEY_LOCAL_MACHINE\SOFTWARE\Merrowline ("SQLLogin").
std::string ReadWordFromReg(const std::string& name);
// Four digits of the year and two of the month: "200503".
std::string ConvYearMon(int year, int month);

// Whether the server can be reached now: the default connection is admitted, or is admitted
// now (a server not in use counts as reached). Otherwise false, with what the user is to be
// told in problem: which server failed and what to do.
bool ServerReachable(std::string& problem);

// ---- Messages ---------------------------------------------------------------------------------

void ShowError(const std::string& text, const std::string& caption);
int ShowMsgBox(const std::string& text, const std::string& caption, unsigned flags);
void AppShowMessage(const std::string& text);
void WriteLog(char kind, int code, char state, const std::string& text1, const std::string& text2);
// The add-new dialog of a lookup combo's panel button (the stand-in journals the call).
void ProShowAddNewDlgByType(vcl::TObject* combo, int buttonIndex, const std::string& caption, int moduleId);

// ---- Session globals --------------------------------------------------------------------------

// The open account set.
struct TAccSetData {
    std::string AccSetName;
    int State = 0;  // 1 = started
    int CorpID = 0;
    std::string CorpName;
    int ShopID = 0;  // 0 = the head office
    uint16_t StartYear = 0;
    uint16_t StartMonth = 0;
    uint16_t CurrAccYear = 0;
    uint16_t CurrAccMonth = 0;
    uint16_t PosYear = 0;
    uint16_t PosMonth = 0;
    uint8_t IsBand = 0;
    uint8_t IsBranch = 0;
};

extern std::string g_asProductionName;
extern std::string g_asCurrDirectory;  // the program folder, without a closing separator
extern std::string g_asDataDirectory;
extern std::string g_asTempDirectory;  // with a closing separator
extern std::string g_asBackupDirectory;
extern std::string g_asTemplateDirectory;
extern std::string g_asIBServerDirectory;
extern std::string g_asMainDBDir;
extern std::string g_asAccountFileName;
extern std::string g_asAccSetDBName;
// The server: the shell's registry value "MWServer" in network mode (this computer when it is
// empty), "." otherwise; taken again at every admission.
extern std::string g_asServerName;
extern std::string g_asUserName;
extern std::string g_asLocalComputerName;
extern std::string g_asLocalUserName;
extern std::string g_asLocalComputerIP;
extern std::string g_asSQLLogin;
extern std::string g_asSQLPassword;
extern std::string g_asVersionNumber;
extern int g_iUserID;
extern int g_iSysManager;
extern int g_iAccountID;
extern vcl::TDateTime g_dtNewBillTime;
extern bool g_bMwiServerFlag;
extern TAccSetData _AccSetData;
extern vcl::TStringList _RegisterPrivilegedForms;
// The logged-in client's connection to the server; made by PubLoad, freed by PubUnload.
extern TClientConnection* g_DefaultCon;

// ---- Services of the public package ----------------------------------------------------------

// "GETACCSETDB": the account-set catalogue's connection (a vcl::TADOConnection owned by the
// package, made at the first call, freed by PubUnload) as GlobalCallEx's value, its address
// as a pointer-sized integer. It connects, at first use, as the SQL login (or "sa") to the
// database prefix + "MWACCSET" on the server (g_asServerName in network mode, else ".").
void RegisterPublicServices();

// ---- For the stand-ins of the business packages -----------------------------------------------

// A setting of packages.ini.
std::string PublicSetting(const std::string& section, const std::string& key, const std::string& fallback = {});
// The account-set selection: takes the account set of the settings as the open one (and
// logs in to the server with it) when their ModalResult is 1, and has the main window show it
// (MSG_REFRESH_STATUS); gives that ModalResult. When the server cannot be reached the user is
// told what to do and offered the server settings, and the selection gives 2 (cancelled).
int SelectAccountSetFromSettings();
// The year and month an account set's accounting begins with.
struct TAccSetPeriod {
    uint16_t Year = 0;
    uint16_t Month = 0;
};
// The same for an account set of the server's catalogue: its id, name and company, and whether
// it was started (1) or not (0); its database is the prefix and its name. Its start, current
// and inventory periods are the start period its database holds when it is given, else those
// of the settings; its flags are those of the settings.
int OpenCatalogueAccountSet(int accountId, const std::string& name, const std::string& corpName, int state,
                            std::optional<TAccSetPeriod> start = std::nullopt);
// Closes the session's account set: logs out of the server and forgets its id and database;
// _AccSetData keeps the closed set's data until another is chosen.
void LogoutAccountSet();
