#include "packages/Business/AccountSetServices.h"

#include <memory>

#include "dataclient/webdb.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/common/Journal.h"
#include "platform/core/SysUtils.h"

using namespace vcl;

namespace {

// A text as an SQL literal.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

void execute(const char* package, const std::string& statement)
{
    journal::Write(package, "execute", statement, g_DefaultCon->Token() ? "in transaction" : "");
    g_DefaultCon->Execute(statement);
}

// Statements through a query of the default connection, which need not be open on a database
// (as while no account set is open).
void executeAnywhere(const char* package, const std::string& statement)
{
    journal::Write(package, "execute", statement);
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(nullptr, statement, false));
    query->ExecSQL();
}

// A database cannot be made inside a transaction, which every "ExecSQL" request is: it goes
// as a query, which runs without one, and answers one row.
void createDatabaseOnServer(const char* package, const std::string& name)
{
    const std::string statement = "create database " + name + "; select 1 as Created";
    journal::Write(package, "query", statement);
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(nullptr, statement, true));
}

void createDatabase(const char* package)
{
    const std::string name = PublicSetting("CreateDatabase", "Name", "新帐套");
    const std::string corp = PublicSetting("CreateDatabase", "CorpName", name);
    const std::string prefix = GetDBPrefix();
    createDatabaseOnServer(package, prefix + name);
    executeAnywhere(package, "insert into " + prefix + "MWACCSET.dbo.AccSet (AccSetName, CorpName, LastOpenFlag, DelFlag, PosFlag, "
                             "AllowTransmit) values (" + quoted(name) + ", " + quoted(corp) + ", 'F', 'F', 'F', 'F')");
}

}  // namespace

void ServeAccountSet(const char* package, const std::string& name, MWParams* params, bool answered)
{
    if (SameText(name, "CreateDatabase")) return createDatabase(package);
    if (SameText(name, "InitBalaCheck")) {
        if (!answered) SetGlobalCallResult(Variant(true));
        return;
    }
    if (SameText(name, "SetAccSetState")) {
        const std::string state = params ? VarToStr(params->GetValue("iState")) : "";
        return execute(package, "update AccSetInfo set ItemValue = " + quoted(state) + " where ItemName = 'AccSetState'");
    }
    execute(package, "insert into AccSetSteps (Step, Note) values (" + quoted(name) + ", " + quoted(DescribeBag(params)) + ")");
}
