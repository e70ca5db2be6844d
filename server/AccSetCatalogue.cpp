#include "server/AccSetCatalogue.h"

#include <filesystem>
#include <memory>

#include "dataservice/webdb.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Windows.h"
#include "platform/sqlserver/ConnectionString.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/win/FileUtil.h"
#include "platform/win/IniFiles.h"
#include "platform/win/SysInfo.h"
#include "server/SetDBUser.h"

using namespace vcl;

namespace {

// Messages of the start-up.
constexpr const char* kErrorCaption = "错误";
constexpr const char* kNoSqlServer = "SQLSERVER未安装或未设置好登陆账号和密码!";
constexpr const char* kOpenCatalogueFailed = "打开账套数据库失败!";
constexpr const char* kWrongLogin = "数据库用户名或密码错误,请更正！";
constexpr const char* kConnectErrorCaption = "连接数据库错误！";
constexpr const char* kCannotConnect = "无法连接数据库,请检查SQL服务器是否启动或网络是否正常！";
// A database that has neither its attached file nor a template to make it from.
constexpr const char* kMissingTemplate = "找不到数据库模板文件: ";

// What the server's errors say when it refuses the login, or cannot be reached.
constexpr const char* kRefusedLoginTexts[] = {"Unknown user name or password", "登录失败"};
constexpr const char* kNoServerTexts[] = {"Cannot locate or connect to SQL server", "不存在或拒绝访问"};
// The attach of a file whose log file is missing: the server makes a new log.
constexpr const char* kLogFileText = "LDF";

constexpr const char* kProvider = "SQLOLEDB.1";
constexpr const char* kMasterDatabase = "master";
constexpr const char* kFileInfo = "FileInfo.ini";
constexpr const char* kDateTimeKey = "DateTime";
constexpr const char* kCatalogueSection = "MWAccSet";
constexpr const char* kSampleSection = "Sample";
constexpr const char* kCatalogueTemplate = "MWACCSET";
constexpr const char* kSampleTemplate = "Sample.MDF";
constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:nn:ss";
// The prefix of the catalogue of another product, which a carry-over never drops.
constexpr const char* kOtherProductPrefix = "MW202N";
constexpr int kOtherProductNumber = 201;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

template <size_t N>
bool containsAny(const std::string& text, const char* const (&parts)[N])
{
    for (const char* part : parts)
        if (contains(text, part)) return true;
    return false;
}

// A text as an SQL string literal's content: every single quote doubled.
std::string quoted(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// The test that opens the drop statements of a refresh.
const std::string kIfExists = "IF  EXISTS (SELECT name FROM master.dbo.sysdatabases  WHERE name = '";

void showMessage(const std::string& text, const std::string& caption, unsigned icon)
{
    win::MessageBox(nullptr, QString::fromStdString(text), QString::fromStdString(caption), win::MB_OK | icon);
}

std::unique_ptr<TADOQuery> queryOn(TADOConnection& connection)
{
    auto query = std::make_unique<TADOQuery>(nullptr);
    query->SetConnection(&connection);
    return query;
}

void setText(TADOQuery& query, const std::string& sql) { query.SQL().SetText(sql); }

}  // namespace

TAccSetCatalogue::TAccSetCatalogue(TADOConnection& accSetDB, TConnectionPool& pool, TCatalogueEnvironment environment)
    : accSetDB_(accSetDB), pool_(pool), environment_(std::move(environment))
{
}

// ---- connection ----------------------------------------------------------------------------

std::string TAccSetCatalogue::BuildConnectionString(const std::string& server, const std::string& user,
                                                    const std::string& provider, const std::string& database,
                                                    const std::string& password)
{
    // A value that would end its key (";", a leading quote or blank) is quoted as ADO reads it.
    using sqlserver::QuoteConnectionValue;
    std::string text = "Provider=" + QuoteConnectionValue(provider) +
                       ";Persist Security Info=False;User ID=" + QuoteConnectionValue(user);
    if (!password.empty()) text += ";Password=" + QuoteConnectionValue(password);
    return text + ";Initial Catalog=" + QuoteConnectionValue(database) + ";Data Source=" + QuoteConnectionValue(server);
}

std::string TAccSetCatalogue::CatalogueConnectionString() const
{
    const TSqlConnectionSettings& sql = environment_.Sql;
    return BuildConnectionString(sql.ServerName, sql.LoginName, kProvider, sql.DatabaseName, sql.LoginPassword);
}

void TAccSetCatalogue::OpenCatalogueConnection()
{
    accSetDB_.Close();
    accSetDB_.SetConnectionString(CatalogueConnectionString());
    accSetDB_.Open();
}

void TAccSetCatalogue::StoreLogin(const std::string& name, const std::string& password)
{
    environment_.WriteScrambledValue(name, "SQLLogin");
    environment_.WriteScrambledValue(password, "SQLPassword");
}

bool TAccSetCatalogue::ConnectCatalogueServer()
{
    TSqlConnectionSettings& sql = environment_.Sql;
    char computer[255] = {};
    win::DWORD size = sizeof computer;
    sql.ServerName = win::GetComputerName(computer, &size) ? computer : "";
    sql.DatabaseName = kMasterDatabase;
    sql.LoginName = environment_.ReadScrambledValue("SQLLogin");
    if (sql.LoginName.empty()) sql.LoginName = "sa";
    sql.LoginPassword = environment_.ReadScrambledValue("SQLPassword");

    try {
        OpenCatalogueConnection();
    } catch (const std::exception& e) {
        const std::string message = e.what();
        if (containsAny(message, kRefusedLoginTexts)) {
            showMessage(kWrongLogin, kConnectErrorCaption, win::MB_ICONEXCLAMATION);
            TFSetDBUser dialog(Application, *this);
            dialog.ShowModal();
            if (!dialog.Confirmed) return false;
        } else if (containsAny(message, kNoServerTexts)) {
            showMessage(kCannotConnect, kErrorCaption, win::MB_ICONEXCLAMATION);
            return false;
        } else {
            showMessage(message, kErrorCaption, win::MB_ICONEXCLAMATION);
            return false;
        }
    }
    pool_.Server = sql.ServerName;
    pool_.User = sql.LoginName;
    pool_.Password = sql.LoginPassword;
    return true;
}

// ---- the start-up --------------------------------------------------------------------------

bool TAccSetCatalogue::OpenAccSetDatabase()
{
    if (catalogueOpened_) return true;
    environment_.Sql.DatabaseName = kMasterDatabase;
    if (!ConnectCatalogueServer()) {
        showMessage(kNoSqlServer, kErrorCaption, win::MB_ICONSTOP);
        return false;
    }
    if (!ProvisionCatalogue()) {
        showMessage(kOpenCatalogueFailed, kErrorCaption, win::MB_ICONSTOP);
        return false;
    }
    environment_.Sql.DatabaseName = environment_.DatabasePrefix + "MWACCSET";
    OpenCatalogueConnection();

    auto closeRows = queryOn(accSetDB_);
    setText(*closeRows, "Update Login set IsActive='F',LogoutTime = :LogoutTime where (IsActive = 'T' or IsActive Is "
                        "Null or LogoutTime Is Null ) ");
    closeRows->Parameters().ParamByName("LogoutTime").SetValue(Variant(FormatDateTime(kDateTimeFormat, Now())));
    closeRows->ExecSQL();
    execute(" delete from LockTable");

    catalogueOpened_ = true;
    return true;
}

std::string TAccSetCatalogue::FileDateText(const std::string& path)
{
    TDateTime written;
    if (!FileAge(path, written)) written = Now();
    return FormatDateTime(kDateTimeFormat, written);
}

void TAccSetCatalogue::execute(const std::string& sql) { accSetDB_.Execute(sql, cmdText, eoExecuteNoRecords); }

void TAccSetCatalogue::pause() const
{
    if (environment_.PauseMs) win::Sleep(environment_.PauseMs);
}

bool TAccSetCatalogue::databaseExists(const std::string& name, std::string* file)
{
    auto query = queryOn(accSetDB_);
    setText(*query, "SELECT name, filename FROM master.dbo.sysdatabases WHERE name = '" + quoted(name) + "'");
    query->Open();
    const bool exists = !query->IsEmpty();
    if (exists && file) *file = query->FieldByName("filename")->AsString();
    return exists;
}

// A dated copy of the catalogue's file (with its write-ahead log, which holds the latest
// changes until the engine folds them in) in the backup folder.
bool TAccSetCatalogue::backUpCatalogue(const std::string& file)
{
    std::error_code ec;
    std::filesystem::create_directories(environment_.BackupDirectory, ec);
    const std::string copy = environment_.BackupDirectory + ExtractFileName(file) + "." +
                             FormatDateTime("yyyymmdd-hhnnss", Now());
    if (!win::CopyFile(file.c_str(), copy.c_str(), win::FALSE)) return false;
    const std::string log = file + "-wal";
    return !FileExists(log) || win::CopyFile(log.c_str(), (copy + "-wal").c_str(), win::FALSE);
}

// The refresh of a catalogue whose template changed: reads the account sets of the current
// catalogue into memory, then drops it (which deletes its file, so the template is copied
// afresh). Nothing is dropped unless the rows are in memory and the file has a dated copy in
// the backup folder: a catalogue that exists but cannot be read or copied stays as it is.
void TAccSetCatalogue::refreshCatalogue(TADOQuery& oldRows)
{
    const std::string& p = environment_.DatabasePrefix;
    execute(kIfExists + p + "RptCenter' )  drop database  " + p + "RptCenter");
    execute(kIfExists + p + "UpgradeInfo')  drop database  " + p + "UpgradeInfo");
    execute("use master");
    setText(oldRows, " select *  From " + p +
                         "MWACCSET.dbo.ACCSET  Where AccSetName  <> 'Sample' and AccsetName <> 'Sample2' ");
    try {
        oldRows.Open();
    } catch (const std::exception&) {
        // No catalogue yet: there is nothing to keep.
    }
    // The rows stay readable in memory after the database is gone.
    oldRows.SetConnection(nullptr);

    std::string file;
    if (databaseExists(p + "MWAccset", &file) && (!oldRows.Active() || !backUpCatalogue(file))) {
        oldRows.Close();
        return;
    }
    execute(kIfExists + p + "MWAccset')  drop database " + p + "MWAccset");
}

void TAccSetCatalogue::dropDemonstrationDatabases()
{
    const std::string& p = environment_.DatabasePrefix;
    execute(kIfExists + p + "Sample')  drop database  " + p + "Sample ");
    execute(kIfExists + p + "Sample2')  drop database  " + p + "Sample2 ");
}

// Copies a template to its database file when that file does not exist (a failed copy is not
// reported: the attach that follows says what is wrong) and deletes the old log file; gives
// the copy's date in copiedDate. False, after a message, when neither file exists.
bool TAccSetCatalogue::copyTemplate(const std::string& templateName, const std::string& fileName,
                                    const std::string& logName, std::string& copiedDate)
{
    const std::string source = environment_.TemplateDirectory + templateName;
    const std::string target = environment_.DataDirectory + environment_.DatabasePrefix + fileName;
    if (FileExists(target)) return true;
    if (!FileExists(source)) {
        showMessage(kMissingTemplate + source, kErrorCaption, win::MB_ICONSTOP);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(environment_.DataDirectory, ec);
    win::CopyFile(source.c_str(), target.c_str(), win::FALSE);
    copiedDate = FileDateText(target);
    DeleteFile(environment_.DataDirectory + environment_.DatabasePrefix + logName);
    return true;
}

bool TAccSetCatalogue::attach(const std::string& statement)
{
    try {
        execute(statement);
    } catch (const std::exception& e) {
        if (contains(e.what(), kLogFileText)) return true;
        ShowMessage(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TAccSetCatalogue::reinsertAccountSets(TADOQuery& oldRows, TADOQuery& newRows)
{
    const std::string& p = environment_.DatabasePrefix;
    execute("ALTER TABLE " + p + "MWAccset.dbo.AccSet DISABLE TRIGGER All ");
    const std::string enable = "ALTER TABLE  " + p + "MWAccset.dbo.AccSet  ENABLE TRIGGER All ";
    try {
        setText(newRows, " select * from " + p + "MWAccset.dbo.AccSet");
        newRows.Open();
        for (oldRows.First(); !oldRows.Eof(); oldRows.Next()) {
            newRows.Append();
            // Every column but the first, the catalogue's own identity.
            for (int i = 1; i < newRows.FieldCount(); ++i) {
                TField* target = newRows.Fields()[i];
                TField* source = oldRows.FindField(target->FieldName());
                if (source && !source->IsNull()) target->SetAsVariant(source->AsVariant());
            }
            newRows.Post();
        }
        newRows.Close();
        execute("use master ");
        if (environment_.ProductNumber == kOtherProductNumber) CarryOverAccountSets(kOtherProductPrefix);
        CarryOverAccountSets("MW" + std::to_string(environment_.ProductNumber));
    } catch (...) {
        // The triggers come back on every path; the first error is the one reported.
        try {
            newRows.Close();
            execute(enable);
        } catch (...) {
        }
        throw;
    }
    execute(enable);
}

bool TAccSetCatalogue::ProvisionCatalogue()
{
    const std::string& p = environment_.DatabasePrefix;
    TIniFile ini(environment_.DataDirectory + kFileInfo);
    auto oldRows = queryOn(accSetDB_);
    auto newRows = queryOn(accSetDB_);

    // A refresh needs its template: without one, the database stays as it is.
    const std::string catalogueTemplate = environment_.TemplateDirectory + "MWAccSet";
    if (FileExists(catalogueTemplate) &&
        ini.ReadString(kCatalogueSection, kDateTimeKey, "") != FileDateText(catalogueTemplate))
        refreshCatalogue(*oldRows);
    const std::string sampleTemplate = environment_.TemplateDirectory + kSampleTemplate;
    if (FileExists(sampleTemplate) && ini.ReadString(kSampleSection, kDateTimeKey, "") != FileDateText(sampleTemplate))
        dropDemonstrationDatabases();
    pause();

    std::string catalogueDate;
    if (!copyTemplate(kCatalogueTemplate, "MWACCSET", "MWAccset_log.LDF", catalogueDate)) return false;
    const std::string catalogueFile = quoted(environment_.DataDirectory + p + "MWACCSET");
    if (!attach("IF not EXISTS (SELECT name FROM master.dbo.sysdatabases            WHERE name = '" + p +
                "MWAccset') Exec sp_attach_single_file_db   '" + p + "MWAccset' , '" + catalogueFile + "'  "))
        return false;
    pause();
    if (oldRows->Active() && !oldRows->IsEmpty()) reinsertAccountSets(*oldRows, *newRows);

    std::string sampleDate;
    if (!copyTemplate(kSampleTemplate, "Sample.MDF", "Sample_log.LDF", sampleDate)) return false;
    const std::string sampleFile = quoted(environment_.DataDirectory + p + "Sample.MDF");
    if (!attach("IF Not EXISTS (SELECT name FROM master.dbo.sysdatabases            WHERE name = '" + p +
                "Sample')  Exec sp_attach_single_file_db  '" + p + "Sample'," + "'" + sampleFile + "' "))
        return false;

    // Recorded last, once the copies are attached and the account sets back in: a start that
    // fails before then refreshes again.
    if (!catalogueDate.empty()) ini.WriteString(kCatalogueSection, kDateTimeKey, catalogueDate);
    if (!sampleDate.empty()) ini.WriteString(kSampleSection, kDateTimeKey, sampleDate);
    return true;
}

// ---- carrying older account sets over --------------------------------------------------------

void TAccSetCatalogue::CarryOverAccountSets(const std::string& oldPrefix)
{
    const std::string& p = environment_.DatabasePrefix;
    auto current = queryOn(accSetDB_);
    auto old = queryOn(accSetDB_);
    setText(*current, " SELECT name FROM master.dbo.sysdatabases  WHERE name = '" + oldPrefix + "_MWAccSet' ");
    current->Open();
    if (current->IsEmpty()) {
        current->Close();
        return;
    }
    setText(*old, " select * from " + oldPrefix + "_MWAccSet.dbo.AccSet " +
                      "  where AccSetName <> 'Sample' and AccSetName <> 'Sample2' ");
    old->Open();
    setText(*current, "select * from " + p + "MWAccSet.dbo.Accset where posflag ='T'");
    current->Open();
    const bool posTaken = !current->IsEmpty();
    current->Close();
    setText(*current, " SELECT *  FROM  " + p + "MWAccSet.dbo.AccSet ");
    current->Open();

    // A name is free when no account set of the catalogue and no database has it.
    auto taken = [&](const std::string& name) {
        return current->Locate("AccSetName", Variant(name), 0) || databaseExists(p + name);
    };
    static const char* const kCopied[] = {"LastOpenFlag", "DelFlag", "GuiD", "AllowTransmit"};
    while (!old->Eof()) {
        const std::string oldName = old->FieldByName("AccSetName")->AsString();
        std::string name = oldName;
        for (int n = 2; taken(name); ++n) name = oldName + "_" + std::to_string(n);
        try {
            execute("exec sp_renamedb '" + quoted(oldPrefix + "_" + oldName) + "', '" + quoted(p + name) + "'");
        } catch (const std::exception&) {
            // The row is carried over all the same.
        }
        current->Append();
        current->FieldByName("AccSetName")->SetAsString(name);
        current->FieldByName("CorpName")->SetAsVariant(old->FieldByName("CorpName")->AsVariant());
        for (const char* field : kCopied) {
            TField* source = old->FieldByName(field);
            if (!source->IsNull()) current->FieldByName(field)->SetAsVariant(source->AsVariant());
        }
        TField* posFlag = old->FieldByName("PosFlag");
        if (!posFlag->IsNull()) current->FieldByName("PosFlag")->SetAsVariant(posTaken ? Variant("F") : posFlag->AsVariant());
        current->Post();
        old->Delete();
    }
    current->Close();
    old->Close();
    if (oldPrefix != kOtherProductPrefix) {
        try {
            execute("drop database " + oldPrefix + "_MWAccSet");
        } catch (const std::exception&) {
        }
    }
}
