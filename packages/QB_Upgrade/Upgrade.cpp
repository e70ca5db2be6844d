#include "packages/QB_Upgrade/Upgrade.h"

#include <sqlite3.h>

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

#include "packages/StandInJournal.h"
#include "platform/core/SysUtils.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/ModuleExports.h"

namespace {

// Texts of the package's failures.
const char* const SNoDatabase = "帐套数据库不存在: ";
const char* const SNoBackup = "没有找到帐套的备份文件: ";
const char* const SCopyFailed = "帐套数据复制失败: ";
const char* const SDamaged = "帐套数据库已损坏: ";
// The maintenance of every account set (the server's, which names none).
const char* const SMaintenanceCaption = "帐套维护";
const char* const SChecked = "帐套维护检查了 %1 个帐套数据库：";
const char* const SSound = "%1：完好";
const char* const SBroken = "%1：已损坏（%2）";
const char* const SNoneFound = "帐套维护：本机的 SQL Server 上没有本产品的帐套数据库（名称以 %1 开头）。";

constexpr int kBusyTimeoutMs = 10000;

// An open SQLite file, closed when it goes.
class TDatabaseFile {
public:
    explicit TDatabaseFile(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail(SCopyFailed + path + ": ");
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    ~TDatabaseFile() { sqlite3_close(db_); }
    TDatabaseFile(const TDatabaseFile&) = delete;
    TDatabaseFile& operator=(const TDatabaseFile&) = delete;

    sqlite3* Handle() const { return db_; }
    [[noreturn]] void fail(const std::string& text) const { throw vcl::Exception(text + sqlite3_errmsg(db_)); }

private:
    sqlite3* db_ = nullptr;
};

// Copies the whole database of one file into another with SQLite's online backup: readers and
// writers of either file see it before or after, never half copied.
void copyDatabase(const std::string& from, const std::string& to)
{
    TDatabaseFile source(from);
    TDatabaseFile target(to);
    sqlite3_backup* backup = sqlite3_backup_init(target.Handle(), "main", source.Handle(), "main");
    if (!backup) target.fail(SCopyFailed + to + ": ");
    int rc;
    do {
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) target.fail(SCopyFailed + to + ": ");
}

std::string checkIntegrity(const std::string& path)
{
    TDatabaseFile db(path);
    // The indexes of text columns are ordered by the server's collation.
    sqlserver::RegisterCollation(db.Handle());
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.Handle(), "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) db.fail(SDamaged + path + ": ");
    std::string result;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (!result.empty()) result += "; ";
        result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return result;
}

// The product's prefix of database names: "MW" + product, "N" in network mode, "_".
std::string databasePrefix(const vcl::TStringList& settings)
{
    return "MW" + settings.Values("asProductID") + (settings.Values("IsNetWork") == "True" ? "N" : "") + "_";
}

// The company database of the account set the settings name.
std::string databaseName(const vcl::TStringList& settings) { return databasePrefix(settings) + settings.Values("asAccSetName"); }

// Without an account set named (the server's maintenance): every database of the product on
// this computer's instance is checked, each journaled, and the person is shown the outcome.
void checkEveryAccountSet(const vcl::TStringList& settings)
{
    const std::string prefix = databasePrefix(settings);
    QStringList lines;
    bool broken = false;
    for (const sqlserver::TDatabaseInfo& database : sqlserver::TSqlInstance::Default()->Databases()) {
        if (database.name.rfind(prefix, 0) != 0) continue;
        std::string result;
        try {
            result = checkIntegrity(database.file);
        } catch (const std::exception& e) {
            result = e.what();
        }
        standin::Journal("QB_Upgrade.Check " + database.name + " " + result + "\n");
        const QString name = QString::fromStdString(database.name);
        broken |= result != "ok";
        lines << (result == "ok" ? QString::fromUtf8(SSound).arg(name) : QString::fromUtf8(SBroken).arg(name, QString::fromStdString(result)));
    }
    const QString text = lines.isEmpty() ? QString::fromUtf8(SNoneFound).arg(QString::fromStdString(prefix))
                                         : QString::fromUtf8(SChecked).arg(lines.size()) + u'\n' + lines.join(u'\n');
    win::MessageBox(nullptr, text, QString::fromUtf8(SMaintenanceCaption),
                    win::MB_OK | (broken ? win::MB_ICONWARNING : win::MB_ICONINFORMATION));
}

}  // namespace

void Upgrade(int command, vcl::TStringList* settings)
{
    std::string entry = "QB_Upgrade.Upgrade " + std::to_string(command) + "\n";
    for (int i = 0; settings && i < settings->Count(); ++i) {
        const std::string& line = (*settings)[i];
        const bool password = settings->Names(i) == "asSQLPassword";
        entry += "  " + (password ? "asSQLPassword=***" : line) + "\n";
    }
    standin::Journal(entry);
    if (!settings) return;
    if (settings->Values("asAccSetName").empty()) {
        if (command == 0) checkEveryAccountSet(*settings);
        return;
    }

    const std::string database = databaseName(*settings);
    const auto found = sqlserver::TSqlInstance::Default()->FindDatabase(database);
    if (!found) throw vcl::Exception(SNoDatabase + database);
    std::string folder = settings->Values("asBackupDirectory");
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string backupFile = folder + database + ".bak";
    switch (command) {
    case 1: {
        std::filesystem::create_directories(folder);
        // Written beside its place and renamed over it: a failed copy leaves the last backup.
        const std::string building = backupFile + ".part";
        std::filesystem::remove(building);
        copyDatabase(found->file, building);
        std::filesystem::rename(building, backupFile);
        standin::Journal("QB_Upgrade.Backup " + database + " " + backupFile + "\n");
        break;
    }
    case 2:
        if (!std::filesystem::exists(backupFile)) throw vcl::Exception(SNoBackup + backupFile);
        copyDatabase(backupFile, found->file);
        standin::Journal("QB_Upgrade.Restore " + database + " " + backupFile + "\n");
        break;
    case 0: {
        const std::string result = checkIntegrity(found->file);
        standin::Journal("QB_Upgrade.Check " + database + " " + result + "\n");
        if (result != "ok") throw vcl::Exception(SDamaged + database + ": " + result);
        break;
    }
    default: break;
    }
}

MW_MODULE_EXPORTS(MW_EXPORT("@Upgrade$qip19Classes@TStringList", Upgrade));
