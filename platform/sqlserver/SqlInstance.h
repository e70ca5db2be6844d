// The local SQL Server instance: a folder with master.db (the catalogue of databases, the
// logins) and one SQLite file per database.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlserver {

struct THandle;

struct TDatabaseInfo {
    std::string name;  // as registered
    std::string file;  // absolute path of its SQLite file
};

// One statement text that reached the engine, with the database it ran in.
struct TLogEntry {
    std::string database;
    std::string text;
};

// An instance folder. master.db holds sysdatabases(name, filename), syslogins(name,
// password) with passwords as libsodium crypto_pwhash_str hashes, and the procedures
// created in master; it is made on first use with the login "sa" whose password is empty
// until SetPassword changes it. Every database is one SQLite file in WAL mode.
// All operations are safe to call from any thread; one object serves each folder in the
// process. Like a provider that pools its sessions, the instance keeps what ended sessions
// leave behind for the next ones: the folders opened last stay open (with the logins they
// have verified) when no session uses them, and so do a few database handles of ended
// sessions, so that opening a session again is cheap.
class TSqlInstance {
public:
    // The instance in folder root (created with mode 0700 when missing). Raises ESqlError
    // when the folder or master.db cannot be made or opened. A folder being made or opened
    // anew holds up only the other opens of that folder.
    static std::shared_ptr<TSqlInstance> Open(const std::string& root);
    // $MW_SQL_ROOT, else ${XDG_DATA_HOME:-~/.local/share}/mwnova/sqlserver.
    static std::string DefaultRoot();
    // Open(DefaultRoot()).
    static std::shared_ptr<TSqlInstance> Default();
    // How many of the folders opened last stay open while no session uses them. A folder
    // whose master.db has been removed or replaced since is opened anew.
    static constexpr size_t KeptInstances = 4;
    // How many handles of ended sessions an instance keeps open for the next sessions.
    static constexpr size_t IdleHandles = 4;

    ~TSqlInstance();
    TSqlInstance(const TSqlInstance&) = delete;
    TSqlInstance& operator=(const TSqlInstance&) = delete;

    const std::string& Root() const { return root_; }
    // The file of "master", which is never renamed, dropped or attached anew.
    const std::string& MasterFile() const { return masterFile_; }

    // Logins. Names are compared without regard to case. AddLogin raises when the login
    // exists; SetPassword when it does not. Passwords are kept only as salted hashes.
    void AddLogin(const std::string& name, const std::string& password);
    void SetPassword(const std::string& name, const std::string& password);
    // True when the login exists and the password is its password. A check that succeeded
    // once, and a password set through this object (the first "sa" one too), is remembered in
    // memory (as a digest under a key of this object's own, never the password) until the
    // login's stored hash changes, so that pooled connections do not pay for the slow hash on
    // every open; a wrong password is never remembered. Checks of one
    // password of one login that run at once are one slow check: the others wait for its
    // answer. Other sessions' calls do not wait for a slow check.
    bool CheckLogin(const std::string& name, const std::string& password);
    // How many slow checks (password hashes computed) CheckLogin has made.
    uint64_t SlowChecks() const { return slowChecks_.load(std::memory_order_relaxed); }

    // The catalogue. Names are compared without regard to case.
    std::optional<TDatabaseInfo> FindDatabase(std::string_view name);
    std::vector<TDatabaseInfo> Databases();
    // Makes <root>/<name>.mdf. Raises when the name is taken or unusable as a file name.
    TDatabaseInfo CreateDatabase(const std::string& name);
    // Registers an existing SQLite file under name (sp_attach_single_file_db). The file is
    // readied (its indexes rebuilt in the server's text order when they are not) while other
    // sessions go on looking up their databases.
    TDatabaseInfo AttachDatabase(const std::string& name, const std::string& file);
    // Unregisters the database and deletes its file with the WAL files beside it. Raises
    // when it does not exist, is master, or is some session's current database.
    void DropDatabase(const std::string& name);
    // sp_renamedb: the file stays where it is.
    void RenameDatabase(const std::string& from, const std::string& to);

    // The statement log, off until enabled: every batch text a session executes and every
    // procedure it calls ("exec <name>"), in order.
    void SetStatementLog(bool enabled);
    std::vector<TLogEntry> StatementLog() const;
    void ClearStatementLog();

    // For sessions: log a statement; count the sessions whose current database is a file.
    void Log(const std::string& database, std::string_view text);
    void AddUse(const std::string& file);
    void RemoveUse(const std::string& file);

private:
    friend class TSession;
    explicit TSqlInstance(std::string root);
    void initialise();
    // Whether master.db is still the file this object opened.
    bool stillThere() const;
    // An idle handle of that file (st: as the path names it now), or null. Handles of a file
    // that the path no longer names are closed.
    std::shared_ptr<THandle> takeIdle(const std::string& file, const struct stat& st);
    // Keeps the handle of an ended session for the next ones (it holds no transaction and
    // nothing of its session's own); the oldest is closed beyond IdleHandles.
    void keepIdle(std::shared_ptr<THandle> handle);
    void refreshCatalogue();  // under mutex_
    std::optional<std::string> storedHash(const std::string& name);
    // The keyed digest by which a verified password is remembered.
    std::string digestOf(const std::string& password) const;
    void exec(const char* sql);
    static void validateName(const std::string& name);

    const std::string root_;
    const std::string masterFile_;
    dev_t masterDev_ = 0;
    ino_t masterIno_ = 0;
    mutable std::mutex mutex_;  // guards everything below
    sqlite3* master_ = nullptr;
    sqlite3_stmt* dataVersionQuery_ = nullptr;  // "PRAGMA data_version" on master_
    int64_t dataVersion_ = -1;
    std::map<std::string, TDatabaseInfo> catalogue_;  // key: lower-case name
    std::unordered_map<std::string, int> uses_;        // file -> sessions using it
    struct TVerified {
        std::string hash;
        std::string digest;
    };
    std::unordered_map<std::string, TVerified> verified_;  // lower-case login
    // A slow check under way, for those that ask the same while it runs.
    struct TCheck {
        std::string login;  // lower case
        std::string hash;   // the stored hash it checks against
        std::string digest;
        enum TState { Running, Good, Wrong, Failed } state = Running;
    };
    std::vector<std::shared_ptr<TCheck>> checks_;
    std::condition_variable checked_;  // a check is done; with mutex_
    std::atomic<uint64_t> slowChecks_{0};
    std::string digestKey_;
    std::vector<std::shared_ptr<THandle>> idle_;  // oldest first
    std::atomic<bool> logging_{false};
    std::vector<TLogEntry> log_;
};

}  // namespace sqlserver
