// The catalogue connection, in its first form: the stored SQL Server login, the catalogue
// database attached from its template when the server has none, and the clean-up of what
// earlier runs left open. The refresh of the catalogue and the demonstration database from
// newer templates, the carrying over of account sets and the login dialog come with the
// catalogue unit that replaces this one.
#include <QString>
#include <filesystem>
#include <system_error>

#include "platform/core/DateUtils.h"
#include "platform/sqlserver/ConnectionString.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/FileUtil.h"
#include "platform/win/SysInfo.h"
#include "server/Serverform.h"
#include "server/Serverpublic.h"

using namespace vcl;

namespace {

const char* const TextNoSqlServer = "SQLSERVER未安装或未设置好登陆账号和密码!";
const char* const TextErrorCaption = "错误";
const char* const CatalogueProvider = "SQLOLEDB.1";

const char* const SqlCloseEarlierLogins =
    "Update Login set IsActive='F',LogoutTime = :LogoutTime where (IsActive = 'T' or IsActive Is Null or "
    "LogoutTime Is Null ) ";
const char* const SqlDeleteEarlierLocks = " delete from LockTable";

// A text inside single quotes in a statement.
std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace

std::string TMwServerForm::BuildConnectionString(const std::string& server, const std::string& user,
                                                 const std::string& provider, const std::string& database,
                                                 const std::string& password)
{
    using sqlserver::QuoteConnectionValue;
    std::string text = "Provider=" + QuoteConnectionValue(provider) +
                       ";Persist Security Info=False;User ID=" + QuoteConnectionValue(user);
    if (!password.empty()) text += ";Password=" + QuoteConnectionValue(password);
    return text + ";Initial Catalog=" + QuoteConnectionValue(database) + ";Data Source=" + QuoteConnectionValue(server);
}

std::string TMwServerForm::CatalogueConnectionString()
{
    return BuildConnectionString(SqlServerName, SqlLoginName, CatalogueProvider, SqlDatabaseName, SqlLoginPassword);
}

bool TMwServerForm::OpenAccSetDatabase()
{
    if (CatalogueOpened) return true;
    SqlServerName = win::ComputerName();
    SqlDatabaseName = "master";
    SqlLoginName = ReadScrambledValue("SQLLogin");
    if (SqlLoginName.empty()) SqlLoginName = "sa";
    SqlLoginPassword = ReadScrambledValue("SQLPassword");
    try {
        AccSetDB->Close();
        AccSetDB->SetConnectionString(CatalogueConnectionString());
        AccSetDB->Open();

        const std::string catalogue = DatabasePrefix + "MWAccset";
        const std::string file = DataDirectory + DatabasePrefix + "MWACCSET";
        if (!FileExists(file)) {
            std::filesystem::create_directories(DataDirectory);
            std::filesystem::copy_file(TemplateDirectory + "MWACCSET", file);
        }
        AccSetDB->Execute("IF not EXISTS (SELECT name FROM master.dbo.sysdatabases WHERE name = " + Quoted(catalogue) +
                              ") Exec sp_attach_single_file_db " + Quoted(catalogue) + ", " + Quoted(file),
                          cmdText, {});

        AccSetDB->Close();
        SqlDatabaseName = DatabasePrefix + "MWACCSET";
        AccSetDB->SetConnectionString(CatalogueConnectionString());
        AccSetDB->Open();
        TADOQuery cleanUp;
        cleanUp.SetConnection(AccSetDB);
        cleanUp.SQL().SetText(SqlCloseEarlierLogins);
        cleanUp.Parameters().ParamByName("LogoutTime").SetValue(Variant(FormatDateTime("yyyy-mm-dd hh:mm:ss", Now())));
        cleanUp.ExecSQL();
        AccSetDB->Execute(SqlDeleteEarlierLocks, cmdText, {});
    } catch (const std::exception&) {
        AccSetDB->Close();
        win::MessageBox(nullptr, QString::fromUtf8(TextNoSqlServer), QString::fromUtf8(TextErrorCaption),
                        win::MB_ICONSTOP);
        return false;
    }
    ConnectionPool->Server = SqlServerName;
    ConnectionPool->User = SqlLoginName;
    ConnectionPool->Password = SqlLoginPassword;
    CatalogueOpened = true;
    return true;
}
