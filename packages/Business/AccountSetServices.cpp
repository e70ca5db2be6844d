#include "packages/Business/AccountSetServices.h"

#include <memory>
#include <optional>

#include <QString>

#include "dataclient/webdb.h"
#include "packages/Business/AccountSetForms.h"
#include "packages/QB_Public/PublicConnection.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/common/Journal.h"
#include "platform/core/DateUtils.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/Resources.h"

using namespace vcl;

namespace {

const char* const SEmptyName = "请输入帐套名称。";
const char* const SBadName = "帐套名称只能由汉字、字母、数字和下划线组成。";
const char* const SNameInUse = "帐套“%1”已经存在，请换一个名称。";
const char* const SNameNotChecked = "无法检查帐套名称是否已被使用：\n";
const char* const SCreateFailed = "新建帐套失败，帐套没有建立。\n数据库服务器的信息：";
const char* const SCreated = "帐套“%1”已经建立。\n请用“文件”菜单中的“打开帐套”打开它。";
const char* const SOpenFailed = "帐套“%1”打不开，请选择其他帐套。";
const char* const SNoDatabase = "\n服务器上没有这个帐套的数据库 %1。";
const char* const SStateUnreadable = "\n读不出这个帐套的启用状态，不能确定它是否已经启用。";
const char* const SServerSays = "\n数据库服务器的信息：";
const char* const SCatalogueFailed = "无法读取服务器上的帐套列表。\n数据库服务器的信息：";
const char* const SHintCaption = "提示";
const char* const SErrorCaption = "错误";
// The selection dialog's answer when it did not open an account set.
constexpr int kCancelled = 2;
// The package that serves the account-set selection.
constexpr const char* kSelectionPackage = "QB_System";
// The tables of every account set (sql/AccountSet.sql), compiled into the package.
constexpr const char* kTablesResource = "ACCOUNTSET";

// An account set's database holds no state of its start that can be read; the message is the
// server's, if it said anything.
class EStateUnreadable : public Exception {
public:
    using Exception::Exception;
};

// A name that can stand in a database's name as it is: letters of any script, digits and "_".
bool plainName(const std::string& name)
{
    const QString text = QString::fromStdString(name);
    for (QChar c : text)
        if (!c.isLetterOrNumber() && c != u'_') return false;
    return !text.isEmpty();
}

std::string catalogueTable() { return GetDBPrefix() + "MWACCSET.dbo.AccSet"; }

void showError(const char* text, const std::exception& e)
{
    ShowMsgBox(text + Trim(e.what()), SErrorCaption, win::MB_OK | win::MB_ICONERROR);
}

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

// A database cannot be made or dropped inside a transaction, which every "ExecSQL" request
// is: it goes as a query, which runs without one, and answers one row.
void databaseOnServer(const char* package, const std::string& statement)
{
    journal::Write(package, "query", statement);
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(nullptr, statement + "; select 1 as Done", true));
}

// The year and month of today: a new account set's accounting begins there.
TAccSetPeriod thisMonth()
{
    int year = 0, month = 0, day = 0;
    DecodeDate(Date(), year, month, day);
    return {static_cast<uint16_t>(year), static_cast<uint16_t>(month)};
}

// The tables of every account set in a new database, with its company and its start period,
// all or none. They go over a connection of their own on the default connection's proxy, so
// that the default connection keeps the database it is on.
void createTables(const char* package, const std::string& database, const std::string& corp, TAccSetPeriod start)
{
    const std::string script = TResourceStream(win::HInstance(), kTablesResource, win::RT_RCDATA).DataString();
    TClientConnection connection;
    connection.SetProxy(g_DefaultCon->Proxy());
    connection.SetServer(g_DefaultCon->Server());
    connection.SetUser(g_DefaultCon->User());
    connection.SetPassword(g_DefaultCon->Password());
    connection.SetDatabase(database);
    connection.SetConnected(true);
    journal::Write(package, "tables", database);
    connection.BeginTrans();
    try {
        connection.Execute(script);
        connection.Execute("insert into SysInfo (ItemName, ItemValue) values ('CorpName', " + quoted(corp) + "), ('StartYear', '" +
                           std::to_string(start.Year) + "'), ('StartMonth', '" + std::to_string(start.Month) + "')");
        connection.CommitTrans();
    } catch (const std::exception&) {
        try {
            if (connection.Token()) connection.RollbackTrans();
        } catch (const std::exception& rollback) {
            journal::Write(package, "rollback failed", database, rollback.what());
        }
        throw;
    }
}

// Whether the server has a database of that name.
bool databaseExists(const std::string& database)
{
    std::unique_ptr<TClientQuery> query(
        CreateAutoQuery(nullptr, "select name from master.dbo.sysdatabases where name = " + quoted(database), true));
    return !query->Eof();
}

// What is wrong with the name of a new account set; empty when it may be made.
std::string nameProblem(const std::string& name)
{
    if (name.empty()) return SEmptyName;
    // The name becomes part of the database's name: nothing else may come into the statement.
    if (!plainName(name)) return SBadName;
    try {
        std::unique_ptr<TClientQuery> query(
            CreateAutoQuery(nullptr, "select count(*) as N from " + catalogueTable() + " where AccSetName = " + quoted(name), true));
        if (query->Fields()[0]->AsInteger() > 0) return QString::fromUtf8(SNameInUse).arg(QString::fromStdString(name)).toStdString();
    } catch (const std::exception& e) {
        return SNameNotChecked + Trim(e.what());
    }
    return {};
}

// Asks for the name and company; a cancelled dialog makes nothing. What the server refuses is
// shown with the server's own text.
void createDatabase(const char* package)
{
    std::unique_ptr<TNewAccountSetForm> form(new TNewAccountSetForm(Application));
    form->edName->SetText(QString::fromStdString(PublicSetting("CreateDatabase", "Name", "新帐套")));
    form->edCorp->SetText(QString::fromStdString(PublicSetting("CreateDatabase", "CorpName")));
    form->CheckName = nameProblem;
    if (form->ShowModal() != mrOk) {
        journal::Write(package, "CreateDatabase cancelled");
        return;
    }
    const std::string name = form->AccSetName();
    const std::string corp = form->CorpName().empty() ? name : form->CorpName();
    const std::string database = GetDBPrefix() + name;
    try {
        databaseOnServer(package, "create database " + database);
        try {
            createTables(package, database, corp, thisMonth());
            executeAnywhere(package, "insert into " + catalogueTable() + " (AccSetName, CorpName, LastOpenFlag, DelFlag, PosFlag, "
                                     "AllowTransmit) values (" + quoted(name) + ", " + quoted(corp) + ", 'F', 'F', 'F', 'F')");
        } catch (const std::exception&) {
            // Nothing of the account set stays, so that its name can be given again.
            try {
                databaseOnServer(package, "drop database " + database);
            } catch (const std::exception& drop) {
                journal::Write(package, "CreateDatabase not undone", database, drop.what());
            }
            throw;
        }
    } catch (const publicconnection::EServerUnreachable&) {
        throw;  // the shell says what to do
    } catch (const std::exception& e) {
        journal::Write(package, "CreateDatabase failed", e.what());
        showError(SCreateFailed, e);
        return;
    }
    journal::Write(package, "CreateDatabase made", name);
    // The shell stays without an account set: the user is told what was made and how to open it.
    ShowMsgBox(QString::fromUtf8(SCreated).arg(QString::fromStdString(name)).toStdString(), SHintCaption,
               win::MB_OK | win::MB_ICONINFORMATION);
}

// Whether an account set has been started (1) or not (0), as its database says. Raises what
// the server raises, or EStateUnreadable when the database holds no state: an account set is
// never taken for unstarted because its state could not be read.
// A table of an account set's database by its three-part name: only a name that can stand in
// a database's name as it is comes into the statement.
std::string accountSetTable(const std::string& name, const char* table)
{
    if (!plainName(name)) throw EStateUnreadable("");
    return GetDBPrefix() + name + ".dbo." + table;
}

int startedState(const std::string& name)
{
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(
        nullptr, "select ItemValue from " + accountSetTable(name, "AccSetInfo") + " where ItemName = 'AccSetState'", true));
    if (query->Eof()) throw EStateUnreadable("");
    return query->Fields()[0]->AsString() == "1" ? 1 : 0;
}

// The period an account set's accounting begins with, as its database holds it; none when it
// holds no such period (the settings' periods then stand). Raises what the server raises.
std::optional<TAccSetPeriod> startPeriod(const std::string& name)
{
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(
        nullptr, "select ItemName, ItemValue from " + accountSetTable(name, "SysInfo") + " where ItemName in ('StartYear', 'StartMonth')",
        true));
    int year = 0, month = 0;
    for (; !query->Eof(); query->Next()) {
        const int value = StrToIntDef(Trim(query->Fields()[1]->AsString()), 0);
        (SameText(query->Fields()[0]->AsString(), "StartYear") ? year : month) = value;
    }
    if (year < 1900 || year > 9999 || month < 1 || month > 12) return std::nullopt;
    return TAccSetPeriod{static_cast<uint16_t>(year), static_cast<uint16_t>(month)};
}

// What the user is told when an account set cannot be opened: why, as far as this package can
// tell (its database is missing, its state unreadable), then the server's own text.
std::string openFailure(const std::string& name, bool stateRead, const std::exception& e)
{
    QString text = QString::fromUtf8(SOpenFailed).arg(QString::fromStdString(name));
    const std::string database = GetDBPrefix() + name;
    bool missing = false;
    try {
        missing = !databaseExists(database);
    } catch (const std::exception& look) {
        journal::Write(kSelectionPackage, "databases not read", database, look.what());
    }
    if (missing)
        text += QString::fromUtf8(SNoDatabase).arg(QString::fromStdString(database));
    else if (!stateRead)
        text += QString::fromUtf8(SStateUnreadable);
    const std::string server = Trim(e.what());
    if (!server.empty()) text += QString::fromUtf8(SServerSays) + QString::fromStdString(server);
    return text.toStdString();
}

}  // namespace

int SelectAccountSet()
{
    if (StrToIntDef(PublicSetting("AccSet", "ModalResult", "1"), 1) != 1 || !publicconnection::InUse() ||
        !PublicSetting("AccSet", "Name").empty())
        return SelectAccountSetFromSettings();
    std::vector<TCatalogueAccountSet> sets;
    try {
        std::unique_ptr<TClientQuery> query(CreateAutoQuery(
            nullptr, "select AccSetID, AccSetName, CorpName from " + catalogueTable() + " where DelFlag <> 'T' order by AccSetID", true));
        for (; !query->Eof(); query->Next())
            sets.push_back({query->Fields()[0]->AsInteger(), query->Fields()[1]->AsString(), query->Fields()[2]->AsString()});
    } catch (const publicconnection::EServerUnreachable& e) {
        publicconnection::OfferServerSettings(e);
        return kCancelled;
    } catch (const std::exception& e) {
        showError(SCatalogueFailed, e);
        return kCancelled;
    }
    std::unique_ptr<TSelectAccountSetForm> form(new TSelectAccountSetForm(Application, sets));
    if (!sets.empty()) form->lvAccSets->SetItemIndex(0);
    for (;;) {
        if (form->ShowModal() != mrOk || form->Chosen() < 0) return kCancelled;
        const TCatalogueAccountSet& chosen = sets[static_cast<size_t>(form->Chosen())];
        bool stateRead = false;
        try {
            const int state = startedState(chosen.Name);
            const std::optional<TAccSetPeriod> start = startPeriod(chosen.Name);
            stateRead = true;
            return OpenCatalogueAccountSet(chosen.Id, chosen.Name, chosen.CorpName, state, start);
        } catch (const publicconnection::EServerUnreachable&) {
            throw;
        } catch (const std::exception& e) {
            // Not opened: the user is told why and chooses again. A login the open sent is
            // taken back.
            if (stateRead) LogoutAccountSet();
            ShowMsgBox(openFailure(chosen.Name, stateRead, e), SErrorCaption, win::MB_OK | win::MB_ICONERROR);
        }
    }
}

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
