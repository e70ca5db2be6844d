#include "packages/Business/AccountSetServices.h"

#include <memory>

#include <QString>

#include "dataclient/webdb.h"
#include "packages/Business/AccountSetForms.h"
#include "packages/QB_Public/PublicConnection.h"
#include "packages/QB_Public/QB_Public.h"
#include "packages/common/Journal.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/Dialogs.h"

using namespace vcl;

namespace {

const char* const SEmptyName = "请输入帐套名称。";
const char* const SBadName = "帐套名称只能由汉字、字母、数字和下划线组成。";
const char* const SNameInUse = "帐套“%1”已经存在，请换一个名称。";
const char* const SNameNotChecked = "无法检查帐套名称是否已被使用：\n";
const char* const SCreateFailed = "新建帐套失败，帐套没有建立。\n数据库服务器的信息：";
const char* const SOpenFailed = "帐套“%1”打不开，请选择其他帐套。\n数据库服务器的信息：";
const char* const SCatalogueFailed = "无法读取服务器上的帐套列表。\n数据库服务器的信息：";
const char* const SHintCaption = "提示";
const char* const SErrorCaption = "错误";
// The selection dialog's answer when it did not open an account set.
constexpr int kCancelled = 2;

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

// A database cannot be made inside a transaction, which every "ExecSQL" request is: it goes
// as a query, which runs without one, and answers one row.
void createDatabaseOnServer(const char* package, const std::string& name)
{
    const std::string statement = "create database " + name + "; select 1 as Created";
    journal::Write(package, "query", statement);
    std::unique_ptr<TClientQuery> query(CreateAutoQuery(nullptr, statement, true));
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
    try {
        createDatabaseOnServer(package, GetDBPrefix() + name);
        executeAnywhere(package, "insert into " + catalogueTable() + " (AccSetName, CorpName, LastOpenFlag, DelFlag, PosFlag, "
                                 "AllowTransmit) values (" + quoted(name) + ", " + quoted(corp) + ", 'F', 'F', 'F', 'F')");
    } catch (const publicconnection::EServerUnreachable&) {
        throw;  // the shell says what to do
    } catch (const std::exception& e) {
        journal::Write(package, "CreateDatabase failed", e.what());
        showError(SCreateFailed, e);
    }
}

// Whether an account set has been started, as its database says; not when it cannot say (a
// new account set has no tables yet).
int startedState(const std::string& name)
{
    if (!plainName(name)) return 0;
    try {
        std::unique_ptr<TClientQuery> query(CreateAutoQuery(
            nullptr, "select ItemValue from " + GetDBPrefix() + name + ".dbo.AccSetInfo where ItemName = 'AccSetState'", true));
        return !query->Eof() && query->Fields()[0]->AsString() == "1" ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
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
        try {
            return OpenCatalogueAccountSet(chosen.Id, chosen.Name, chosen.CorpName, startedState(chosen.Name));
        } catch (const publicconnection::EServerUnreachable&) {
            throw;
        } catch (const std::exception& e) {
            // A row whose database the server cannot open: the user is told and chooses again.
            LogoutAccountSet();
            ShowMsgBox(QString::fromUtf8(SOpenFailed).arg(QString::fromStdString(chosen.Name)).toStdString() + Trim(e.what()),
                       SErrorCaption, win::MB_OK | win::MB_ICONERROR);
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
