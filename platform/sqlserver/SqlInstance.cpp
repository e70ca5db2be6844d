#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlTyping.h"

#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlEngine.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {
namespace {

std::string absolutePath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return p.lexically_normal().string();
}

std::string hashPassword(const std::string& password)
{
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw ESqlError("Out of memory while hashing a password.");
    return hash;
}

// Whether a path still names the file of that identity.
bool namesFile(const std::string& path, dev_t dev, ino_t ino)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

void removeFile(const std::string& file)
{
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw ESqlError("Cannot delete the file \"" + file + "\": " + std::strerror(errno));
}

}  // namespace

namespace texts {

std::string LoginFailed(const std::string& login) { return "用户 '" + login + "' 登录失败。"; }
std::string CannotOpenDatabase(const std::string& name)
{
    return "Cannot open database \"" + name + "\" requested by the login. The login failed.";
}
std::string NoSuchDatabase(const std::string& name)
{
    return "Could not locate entry in sysdatabases for database '" + name +
           "'. No entry found with that name. Make sure that the name is entered correctly.";
}
std::string DatabaseExists(const std::string& name)
{
    return "Database '" + name + "' already exists. Choose a different database name.";
}
std::string DatabaseInUse(const std::string& name)
{
    return "Cannot drop database \"" + name + "\" because it is currently in use.";
}
std::string CannotDropDatabase(const std::string& name)
{
    return "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.";
}
std::string InvalidObjectName(const std::string& name) { return "Invalid object name '" + name + "'."; }
std::string NoSuchProcedure(const std::string& name) { return "Could not find stored procedure '" + name + "'."; }
std::string ProcedureExists(const std::string& name)
{
    return "There is already an object named '" + name + "' in the database.";
}
std::string CannotDropProcedure(const std::string& name)
{
    return "Cannot drop the procedure '" + name + "', because it does not exist or you do not have permission.";
}
std::string NotInTransaction(const std::string& statement)
{
    return statement + " statement not allowed within multi-statement transaction.";
}
std::string MustDeclareVariable(const std::string& name) { return "Must declare the scalar variable \"" + name + "\"."; }
std::string ConversionFailed(const std::string& type) { return "Error converting data type varchar to " + type + "."; }
std::string TranCountMismatch(int previous, int current)
{
    return "Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. "
           "Previous count = " +
           std::to_string(previous) + ", current count = " + std::to_string(current) + ".";
}
std::string UnknownObjectType(const std::string& type)
{
    return "Unknown object type '" + type + "' used in a CREATE, DROP, or ALTER statement.";
}
std::string NoSuchSchema(const std::string& schema)
{
    return "The specified schema name \"" + schema + "\" either does not exist or you do not have permission to use it.";
}
std::string UntypedExactAccess(const std::string& table, const std::string& column)
{
    const std::string what = column.empty() ? "writes the table '" + table + "', which has money or decimal columns"
                                            : "reads or writes the money or decimal column '" + table + "." + column + "'";
    return "The local server cannot type this statement (WITH, window functions and the like), and it " + what +
           ", whose stored counts it would compute on inexactly; write it as a SELECT, INSERT, UPDATE or DELETE "
           "that the local server types.";
}
std::string ValueTooLong(int64_t bound)
{
    return "Attempting to grow LOB beyond maximum allowed size of " + std::to_string(bound) + " bytes.";
}
std::string UnknownDatePart(const std::string& part) { return NotADatePart(part, "datediff"); }
std::string TextToIntFailed(const std::string& value, const std::string& type)
{
    return "Conversion failed when converting the varchar value '" + value + "' to data type " + type + ".";
}
std::string TextToIntOverflow(const std::string& value, const std::string& type)
{
    if (type == "bigint") return "Arithmetic overflow error converting expression to data type bigint.";
    const std::string head = "The conversion of the varchar value '" + value + "' overflowed an ";
    if (type == "int") return head + "int column.";
    return head + (type == "smallint" ? "INT2" : "INT1") + " column. Use a larger integer column.";
}

}  // namespace texts

std::string TSqlInstance::DefaultRoot()
{
    if (const char* root = std::getenv("MW_SQL_ROOT"); root && *root) return root;
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        data = std::string(home) + "/.local/share";
    }
    return data + "/mwnova/sqlserver";
}

std::shared_ptr<TSqlInstance> TSqlInstance::Default() { return Open(DefaultRoot()); }

std::shared_ptr<TSqlInstance> TSqlInstance::Open(const std::string& root)
{
    // The registry's lock is held only to look up and to note, never across a file: a folder
    // is made and opened under a lock of its own, so that the sessions of the folders already
    // open (every pooled connection opens its instance) never wait for it.
    struct TEntry {
        std::weak_ptr<TSqlInstance> instance;
        std::shared_ptr<std::mutex> opening = std::make_shared<std::mutex>();
    };
    static std::mutex registryMutex;
    static std::map<std::string, TEntry> registry;
    static std::deque<std::shared_ptr<TSqlInstance>> kept;  // the folders opened last, newest first
    std::string key = absolutePath(root);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    std::vector<std::shared_ptr<TSqlInstance>> released;  // closed after the registry's lock is left
    std::shared_ptr<TSqlInstance> instance;
    std::shared_ptr<std::mutex> opening;
    {
        std::lock_guard lock(registryMutex);
        TEntry& entry = registry[key];
        instance = entry.instance.lock();
        opening = entry.opening;
    }
    if (!instance || !instance->stillThere()) {
        std::lock_guard open(*opening);
        {
            std::lock_guard lock(registryMutex);
            instance = registry[key].instance.lock();  // another thread may have opened it meanwhile
        }
        if (instance && !instance->stillThere()) released.push_back(std::move(instance));  // its folder was made anew
        if (!instance) {
            instance.reset(new TSqlInstance(key));
            instance->initialise();
            std::lock_guard lock(registryMutex);
            registry[key].instance = instance;
        }
    }
    std::lock_guard lock(registryMutex);
    for (auto it = kept.begin(); it != kept.end();) {
        if (*it == instance || (!released.empty() && *it == released.front())) {
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
    kept.push_front(instance);
    if (kept.size() > KeptInstances) {
        released.push_back(std::move(kept.back()));
        kept.pop_back();
    }
    return instance;
}

TSqlInstance::TSqlInstance(std::string root) : root_(std::move(root)), masterFile_(root_ + "/master.db") {}

TSqlInstance::~TSqlInstance()
{
    sqlite3_finalize(dataVersionQuery_);
    sqlite3_close_v2(master_);
}

void TSqlInstance::exec(const char* sql) { sqlite::Exec(master_, sql); }

void TSqlInstance::initialise()
{
    if (sodium_init() < 0) throw ESqlError("The password library cannot be initialised.");
    std::error_code ec;
    if (!std::filesystem::exists(root_, ec)) {
        std::filesystem::create_directories(root_, ec);
        if (ec) throw ESqlError("Cannot create the server folder \"" + root_ + "\": " + ec.message());
        ::chmod(root_.c_str(), 0700);
    }
    digestKey_.resize(crypto_generichash_KEYBYTES);
    randombytes_buf(digestKey_.data(), digestKey_.size());

    const std::string& masterFile = masterFile_;
    int rc = sqlite3_open_v2(masterFile.c_str(), &master_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = master_ ? sqlite3_errmsg(master_) : sqlite3_errstr(rc);
        throw ESqlError("Cannot open \"" + masterFile + "\": " + message, rc);
    }
    struct stat st;
    if (::stat(masterFile.c_str(), &st) == 0) masterDev_ = st.st_dev, masterIno_ = st.st_ino;
    sqlite3_extended_result_codes(master_, 1);
    sqlite3_busy_timeout(master_, 60000);
    RegisterCollation(master_);
    exec("PRAGMA journal_mode=WAL");
    PrepareIndexes(master_);
    exec("BEGIN IMMEDIATE");
    try {
        exec("CREATE TABLE IF NOT EXISTS sysdatabases(name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, "
             "filename TEXT NOT NULL)");
        exec("CREATE TABLE IF NOT EXISTS syslogins(name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, "
             "password TEXT NOT NULL)");
        sqlite::TStatement master(master_, "INSERT OR REPLACE INTO sysdatabases(name, filename) VALUES('master', ?)");
        master.Bind(1, masterFile).Step();
        sqlite::TStatement sa(master_, "SELECT 1 FROM syslogins WHERE name = 'sa'");
        if (!sa.Step()) {
            sqlite::TStatement add(master_, "INSERT INTO syslogins(name, password) VALUES('sa', ?)");
            const std::string hash = hashPassword("");
            add.Bind(1, hash).Step();
            // Its password is known to be right: the first sessions need not check it slowly.
            verified_["sa"] = TVerified{hash, digestOf("")};
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(master_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool TSqlInstance::stillThere() const { return namesFile(masterFile_, masterDev_, masterIno_); }

std::shared_ptr<THandle> TSqlInstance::takeIdle(const std::string& file, const struct stat& st)
{
    // Handles of a file replaced under its name are closed after the lock is left (SQLite
    // leaves the WAL of a database that has moved alone).
    std::vector<std::shared_ptr<THandle>> stale;
    std::lock_guard lock(mutex_);
    return engine::takeHandle(idle_, file, st, stale);
}

void TSqlInstance::keepIdle(std::shared_ptr<THandle> handle)
{
    std::shared_ptr<THandle> oldest;  // closed after the lock is left
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
    if (idle_.size() <= IdleHandles) return;
    oldest = std::move(idle_.front());
    idle_.erase(idle_.begin());
}

void TSqlInstance::refreshCatalogue()
{
    // Asked before every lookup (every "use" of every request): the statement is kept ready.
    if (!dataVersionQuery_) {
        const int rc = sqlite3_prepare_v3(master_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT,
                                          &dataVersionQuery_, nullptr);
        if (rc != SQLITE_OK) sqlite::Fail(master_, rc);
    }
    const int rc = sqlite3_step(dataVersionQuery_);
    const int64_t current = rc == SQLITE_ROW ? sqlite3_column_int64(dataVersionQuery_, 0) : -1;
    sqlite3_reset(dataVersionQuery_);  // ends the read transaction
    if (rc != SQLITE_ROW) sqlite::Fail(master_, rc);
    if (current == dataVersion_) return;
    std::map<std::string, TDatabaseInfo> catalogue;
    sqlite::TStatement rows(master_, "SELECT name, filename FROM sysdatabases");
    while (rows.Step()) {
        TDatabaseInfo info{rows.Text(0), rows.Text(1)};
        catalogue[vcl::LowerCase(info.name)] = std::move(info);
    }
    catalogue_ = std::move(catalogue);
    dataVersion_ = current;
}

std::optional<TDatabaseInfo> TSqlInstance::FindDatabase(std::string_view name)
{
    std::lock_guard lock(mutex_);
    refreshCatalogue();
    auto it = catalogue_.find(vcl::LowerCase(name));
    if (it == catalogue_.end()) return std::nullopt;
    return it->second;
}

std::vector<TDatabaseInfo> TSqlInstance::Databases()
{
    std::lock_guard lock(mutex_);
    refreshCatalogue();
    std::vector<TDatabaseInfo> list;
    for (const auto& entry : catalogue_) list.push_back(entry.second);
    return list;
}

void TSqlInstance::validateName(const std::string& name)
{
    bool ok = !name.empty() && name.size() <= 128 && name.front() != '.' && !vcl::SameText(name, "main") &&
              !vcl::SameText(name, "temp");
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\') ok = false;
    if (!ok) throw ESqlError("'" + name + "' is not a valid database name.");
}

TDatabaseInfo TSqlInstance::CreateDatabase(const std::string& name)
{
    validateName(name);
    std::lock_guard lock(mutex_);
    refreshCatalogue();
    if (catalogue_.count(vcl::LowerCase(name))) throw ESqlError(texts::DatabaseExists(name));
    TDatabaseInfo info{name, root_ + "/" + name + ".mdf"};
    struct stat st;
    if (::stat(info.file.c_str(), &st) == 0)
        throw ESqlError("Cannot create file '" + info.file + "' because it already exists.");
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(info.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    std::string error;
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) exact::MarkFormat(db);
    if (rc != SQLITE_OK) error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (error.empty()) {
        try {
            RegisterCollation(db);
            PrepareIndexes(db);  // a new file is born with the mark
        } catch (const ESqlError& e) {
            error = e.Message();
            rc = e.Code();
        }
    }
    sqlite3_close_v2(db);
    if (!error.empty()) {
        ::unlink(info.file.c_str());
        throw ESqlError("Cannot create file '" + info.file + "': " + error, rc);
    }
    try {
        sqlite::TStatement add(master_, "INSERT INTO sysdatabases(name, filename) VALUES(?, ?)");
        add.Bind(1, info.name).Bind(2, info.file).Step();
    } catch (...) {
        removeFile(info.file);
        throw;
    }
    dataVersion_ = -1;
    return info;
}

TDatabaseInfo TSqlInstance::AttachDatabase(const std::string& name, const std::string& file)
{
    validateName(name);
    TDatabaseInfo info{name, absolutePath(file)};
    auto refuseTakenName = [&] {
        refreshCatalogue();
        if (catalogue_.count(vcl::LowerCase(name))) throw ESqlError(texts::DatabaseExists(name));
    };
    {
        std::lock_guard lock(mutex_);
        refuseTakenName();
    }
    // The file is readied without the lock: its indexes may take long to rebuild, and every
    // session looks up its databases under it.
    struct stat st;
    int osError = ::stat(info.file.c_str(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
    if (osError != 0)
        throw ESqlError("Unable to open the physical file \"" + info.file + "\". Operating system error " +
                        std::to_string(osError) + ": \"" + std::strerror(osError) + "\".");
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(info.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        rc = sqlite3_exec(db, "PRAGMA schema_version; PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
    std::string error = rc == SQLITE_OK ? std::string() : (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (error.empty()) {
        // A file made elsewhere (a copy of a template, an older server's) gets the server's
        // text order in its indexes now.
        try {
            RegisterCollation(db);
            PrepareIndexes(db);
        } catch (const ESqlError& e) {
            error = e.Message();
            rc = e.Code();
        }
    }
    sqlite3_close_v2(db);
    if (!error.empty())
        throw ESqlError("The file \"" + info.file + "\" cannot be attached as database '" + name + "': " + error, rc);
    std::lock_guard lock(mutex_);
    refuseTakenName();  // another session may have taken it meanwhile
    sqlite::TStatement add(master_, "INSERT INTO sysdatabases(name, filename) VALUES(?, ?)");
    add.Bind(1, info.name).Bind(2, info.file).Step();
    dataVersion_ = -1;
    return info;
}

void TSqlInstance::DropDatabase(const std::string& name)
{
    std::lock_guard lock(mutex_);
    refreshCatalogue();
    auto it = catalogue_.find(vcl::LowerCase(name));
    if (it == catalogue_.end()) throw ESqlError(texts::CannotDropDatabase(name));
    const TDatabaseInfo info = it->second;
    if (vcl::SameText(info.name, "master")) throw ESqlError("Cannot drop the database 'master' because it is a system database.");
    if (auto use = uses_.find(info.file); use != uses_.end() && use->second > 0)
        throw ESqlError(texts::DatabaseInUse(info.name));
    // The idle handles on the database (also those that attached it) close first: its files go
    // whole, and nothing keeps them open once they are deleted.
    const auto onIt = [&](const std::shared_ptr<THandle>& h) {
        return h->file == info.file || std::any_of(h->attached.begin(), h->attached.end(),
                                                   [&](const THandle::TAttachment& a) { return a.file == info.file; });
    };
    idle_.erase(std::remove_if(idle_.begin(), idle_.end(), onIt), idle_.end());
    removeFile(info.file);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        try {
            removeFile(info.file + suffix);
        } catch (const ESqlError&) {
            // The database itself is gone; a stale side file is harmless and SQLite ignores
            // it without its database.
        }
    }
    sqlite::TStatement remove(master_, "DELETE FROM sysdatabases WHERE name = ?");
    remove.Bind(1, info.name).Step();
    dataVersion_ = -1;
}

void TSqlInstance::RenameDatabase(const std::string& from, const std::string& to)
{
    validateName(to);
    std::lock_guard lock(mutex_);
    refreshCatalogue();
    auto it = catalogue_.find(vcl::LowerCase(from));
    if (it == catalogue_.end())
        throw ESqlError("The database '" + from + "' does not exist. Supply a valid database name.");
    if (vcl::SameText(it->second.name, "master")) throw ESqlError("The database 'master' cannot be renamed.");
    if (!vcl::SameText(from, to) && catalogue_.count(vcl::LowerCase(to))) throw ESqlError(texts::DatabaseExists(to));
    sqlite::TStatement rename(master_, "UPDATE sysdatabases SET name = ? WHERE name = ?");
    rename.Bind(1, to).Bind(2, it->second.name).Step();
    dataVersion_ = -1;
}

std::optional<std::string> TSqlInstance::storedHash(const std::string& name)
{
    sqlite::TStatement find(master_, "SELECT password FROM syslogins WHERE name = ?");
    find.Bind(1, name);
    if (!find.Step()) return std::nullopt;
    return find.Text(0);
}

void TSqlInstance::AddLogin(const std::string& name, const std::string& password)
{
    if (name.empty()) throw ESqlError("A login needs a name.");
    std::string hash = hashPassword(password);
    std::lock_guard lock(mutex_);
    if (storedHash(name)) throw ESqlError("The server principal '" + name + "' already exists.");
    sqlite::TStatement add(master_, "INSERT INTO syslogins(name, password) VALUES(?, ?)");
    add.Bind(1, name).Bind(2, hash).Step();
    verified_[vcl::LowerCase(name)] = TVerified{hash, digestOf(password)};
}

void TSqlInstance::SetPassword(const std::string& name, const std::string& password)
{
    std::string hash = hashPassword(password);
    std::lock_guard lock(mutex_);
    sqlite::TStatement set(master_, "UPDATE syslogins SET password = ? WHERE name = ?");
    set.Bind(1, hash).Bind(2, name).Step();
    if (sqlite3_changes(master_) == 0)
        throw ESqlError("Cannot alter the login '" + name + "', because it does not exist or you do not have permission.");
    // The old password's memo goes; the new one is known to be right.
    verified_[vcl::LowerCase(name)] = TVerified{hash, digestOf(password)};
}

std::string TSqlInstance::digestOf(const std::string& password) const
{
    std::string digest(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                       reinterpret_cast<const unsigned char*>(digestKey_.data()), digestKey_.size());
    return digest;
}

bool TSqlInstance::CheckLogin(const std::string& name, const std::string& password)
{
    const std::string digest = digestOf(password);
    const std::string key = vcl::LowerCase(name);
    std::unique_lock lock(mutex_);
    std::shared_ptr<TCheck> check;
    while (!check) {
        std::optional<std::string> stored = storedHash(name);
        if (!stored) return false;
        auto it = verified_.find(key);
        if (it != verified_.end() && it->second.hash == *stored &&
            sodium_memcmp(it->second.digest.data(), digest.data(), digest.size()) == 0)
            return true;
        // The same password checked against the same hash right now: its answer is this one's
        // too, so that connections logging in at once pay for one slow check, not one each.
        auto running = std::find_if(checks_.begin(), checks_.end(), [&](const std::shared_ptr<TCheck>& c) {
            return c->login == key && c->hash == *stored &&
                   sodium_memcmp(c->digest.data(), digest.data(), digest.size()) == 0;
        });
        if (running == checks_.end()) {
            check = std::make_shared<TCheck>(TCheck{key, std::move(*stored), digest});
            checks_.push_back(check);
            break;
        }
        const std::shared_ptr<TCheck> joined = *running;
        checked_.wait(lock, [&] { return joined->state != TCheck::Running; });
        if (joined->state != TCheck::Failed) return joined->state == TCheck::Good;
        // It ended without an answer: this one looks again.
    }
    lock.unlock();
    // The slow check runs without the lock so that other sessions are not held up.
    slowChecks_.fetch_add(1, std::memory_order_relaxed);
    const bool good = crypto_pwhash_str_verify(check->hash.c_str(), password.data(), password.size()) == 0;
    lock.lock();
    // Those waiting for it learn its answer; after a failure they look again.
    auto end = [&](TCheck::TState state) {
        check->state = state;
        checks_.erase(std::find(checks_.begin(), checks_.end(), check));
        checked_.notify_all();
    };
    try {
        if (good) verified_[key] = TVerified{check->hash, digest};
    } catch (...) {
        end(TCheck::Failed);
        throw;
    }
    end(good ? TCheck::Good : TCheck::Wrong);
    return good;
}

void TSqlInstance::SetStatementLog(bool enabled)
{
    std::lock_guard lock(mutex_);
    logging_ = enabled;
}

std::vector<TLogEntry> TSqlInstance::StatementLog() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void TSqlInstance::ClearStatementLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

void TSqlInstance::Log(const std::string& database, std::string_view text)
{
    if (!logging_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex_);
    if (logging_) log_.push_back(TLogEntry{database, std::string(text)});
}

void TSqlInstance::AddUse(const std::string& file)
{
    std::lock_guard lock(mutex_);
    ++uses_[file];
}

void TSqlInstance::RemoveUse(const std::string& file)
{
    std::lock_guard lock(mutex_);
    if (auto it = uses_.find(file); it != uses_.end() && --it->second <= 0) uses_.erase(it);
}

}  // namespace sqlserver
