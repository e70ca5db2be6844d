/*
 * Describes the installation and the open account set as a parameter list, hands it to the web
 * package with a work code, and acts on the answer. The list travels as a pointer inside a bag,
 * and the answer is read from its "Result" parameter after the call. The child windows are closed
 * before the package is called. For work 2 with an answer, the catalogue is then searched for the
 * open account set, and its parameters are read again if it is found.
 */
#include "desk/WebExchange.h"

#include <memory>

#include "desk/MainForm.h"
#include "desk/ServiceAnswers.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/db/ADODB.h"
#include "platform/db/DB.h"

using namespace vcl;

namespace {

struct TStartupParam {
    const char* Name;
    TFieldType Type;
    TParamType Direction;
};

// BuildStartupParams creates these in this order and then fills the inputs by name. A name filled
// there must stand here too, since ParamByName raises for an unknown one.
constexpr TStartupParam kStartupParams[] = {
    {"asAccSetDBName", ftString, ptInput},  {"asCurAccDBName", ftString, ptInput},   {"asMainDBDir", ftString, ptInput},
    {"asCurrDirectory", ftString, ptInput}, {"asDataDirectory", ftString, ptInput},  {"asTemplateDirectory", ftString, ptInput},
    {"asTempDirectory", ftString, ptInput}, {"asBackupDirectory", ftString, ptInput}, {"asSQLLogin", ftString, ptInput},
    {"asSQLPassword", ftString, ptInput},   {"asAppVersion", ftString, ptInput},     {"asProductionName", ftString, ptInput},
    {"asVersionNumber", ftString, ptInput}, {"asAccSetName", ftString, ptInput},     {"asCorpName", ftString, ptInput},
    {"iUserID", ftInteger, ptInput},        {"asUserNumber", ftInteger, ptInput},    {"asProductionID", ftInteger, ptInput},
    {"asDBPrefix", ftString, ptInput},      {"ServerName", ftString, ptInput},       {"IBServerDirectory", ftString, ptInput},
    {"LocalComputerIP", ftString, ptInput}, {"Result", ftString, ptOutput},
};

// An object's address as the packages take it: a pointer-sized integer.
Variant addressOf(const void* object) { return Variant(static_cast<long long>(reinterpret_cast<intptr_t>(object))); }

}  // namespace

TParams* BuildStartupParams()
{
    // Held by the unique_ptr until release(), so the list is freed if one of the fills below
    // raises.
    auto params = std::make_unique<TParams>();
    for (const TStartupParam& p : kStartupParams) params->CreateParam(p.Type, p.Name, p.Direction);
    auto text = [&](const char* name, const std::string& value) { params->ParamByName(name).SetAsString(value); };
    auto number = [&](const char* name, int value) { params->ParamByName(name).SetAsInteger(value); };
    text("asAccSetDBName", "AccSetDB");
    text("asCurAccDBName", "StartupDB");
    text("asMainDBDir", g_asMainDBDir);
    text("asCurrDirectory", g_asCurrDirectory);
    text("asDataDirectory", g_asDataDirectory);
    text("asTemplateDirectory", g_asTemplateDirectory);
    text("asTempDirectory", g_asTempDirectory);
    text("asBackupDirectory", g_asBackupDirectory);
    text("asSQLLogin", g_asSQLLogin);
    text("asSQLPassword", g_asSQLPassword);
    // Network flag and product number in one text: product 12 gives "1-12" when IsNetWork() holds
    // and "0-12" otherwise.
    text("asAppVersion", (IsNetWork() ? "1-" : "0-") + std::to_string(GetCurrentProductID()));
    text("asProductionName", g_asProductionName);
    text("asVersionNumber", g_asVersionNumber);
    text("asAccSetName", _AccSetData.AccSetName);
    text("asCorpName", _AccSetData.CorpName);
    number("iUserID", g_iUserID);
    number("asUserNumber", IsNetWork() ? 0 : GetUserNumber());
    number("asProductionID", GetCurrentProductID());
    text("asDBPrefix", GetDBPrefix());
    text("ServerName", g_asServerName);
    text("IBServerDirectory", g_asIBServerDirectory);
    text("LocalComputerIP", g_asLocalComputerIP);
    return params.release();
}

void RunWebExchange(int work)
{
    // Comes first: after a refusal no service has been called and no list has been built.
    if (!MainForm->CloseChildForms(false)) return;
    GlobalCall("ClearLookUpList", "", nullptr);
    std::unique_ptr<TParams> list(BuildStartupParams());
    const intptr_t accSetDB = desk::AnsweredAddress(GlobalCallEx("GETACCSETDB", "", nullptr));
    {
        // The bag gets the list's raw pointer, so the list must outlive the call. The block ends
        // the bag before the list is freed below.
        MWParams bag;
        bag.AddValue("Params", list.get());
        bag.AddValue("Work", Variant(work));
        bag.AddValue("DBStartup", addressOf(g_DefaultCon));
        bag.AddValue("DBAccSet", Variant(static_cast<long long>(accSetDB)));
        GlobalCall("SHOWMWWEB", "", &bag);
    }
    // Copied into a string of its own, because the list it comes from goes on the next line.
    const std::string result = list->ParamByName("Result").AsString();
    list.reset();  // nothing reads the list after "Result"
    if (work != 2 || result.empty()) return;

    // The catalogue connection as GETACCSETDB gave it; none (not served) leaves the query
    // without a connection, which its Open reports.
    std::unique_ptr<TADOQuery> query(new TADOQuery(Application));
    query->SetConnection(reinterpret_cast<TADOConnection*>(accSetDB));
    query->SQL().SetText("select * from accset");
    query->Close();
    query->Open();
    // The name is matched without regard to case; an account set that the catalogue does not list
    // ends the job without a new read.
    if (query->Locate("AccsetName", Variant(_AccSetData.AccSetName), loCaseInsensitive)) GlobalCall("GetAccSetParam", "", nullptr);
}
