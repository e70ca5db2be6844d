// The local SQL Server instance: a folder with master.db (the catalogue of databases, the
// logins) and one SQLite file per database.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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

// Who asks for the login checks made on the calling thread: the client a server serves there,
// by the address of its site, made the thread's current asker for a scope; none for the
// process's own work. A check it asks that fails tells it when the answer of its call may go
// (TSqlInstance::CheckLogin): the caller holds the answer back till then. Only the thread that
// made it uses it.
class TLoginAsker {
public:
    explicit TLoginAsker(std::string address);
    // The address is written out only if a check asks for it: most calls never do, and
    // writing an address costs more than the rest of a small call's bookkeeping.
    explicit TLoginAsker(std::function<std::string()> address);
    ~TLoginAsker();
    TLoginAsker(const TLoginAsker&) = delete;
    TLoginAsker& operator=(const TLoginAsker&) = delete;
    // The calling thread's asker, or null.
    static TLoginAsker* Current();
    const std::string& Address();
    // When the answer of the work that asked may go, once a check it asked failed (the latest
    // such time; it may be past already); nothing when none failed.
    std::optional<std::chrono::steady_clock::time_point> AnswerAt() const { return answerAt_; }

private:
    friend class TSqlInstance;
    void refused(std::chrono::steady_clock::time_point at);

    std::function<std::string()> write_;  // until the address is first asked for
    std::string address_;
    TLoginAsker* previous_;
    std::optional<std::chrono::steady_clock::time_point> answerAt_;
};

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
class TSqlInstance : public std::enable_shared_from_this<TSqlInstance> {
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
    // login's stored hash changes, so that pooled connections do not pay for the hash on every
    // open; a wrong password is never remembered. Checks of one password of one login that run
    // at once are one slow check: the others wait for its answer. Other sessions' calls do not
    // wait for a slow check.
    // A slow check is cheap (HashMemory, HashOperations) and takes a place of the process's
    // slow password work, in turn to the longest waiting and the latest asking: at most
    // SlowCheckPlaces() at once within SlowCheckMemory() (a stored hash that names more memory
    // runs alone), counted against no client's bytes; a wait for a place ends with
    // texts::QueryTimeout when the thread's cut-off (vcl::TCutOff) passes. A stored hash of
    // other parameters (an older server's) still verifies, and is replaced by one of these
    // parameters at its first successful check.
    // With an asker (TLoginAsker) current, a failed check tells it when its answer may go:
    // FailedLoginDelay of the failures of its asker or of its login (whichever has more) after
    // the asker's previous failed answer, so that one asker's failed answers go one after
    // another; a guess the asker failed with lately (the same login and password), asked again,
    // counts no failure and waits the delay the counts give now. A right password's answer is
    // never held back. An asker with HeldPerAsker failed answers still held back has no login
    // checked (false, and nothing held back) until one has gone. No check waits for those
    // times: they are the caller's to keep.
    bool CheckLogin(const std::string& name, const std::string& password);
    // A count that moves whenever a login's password may have changed: at once when SetPassword
    // writes it, when a statement that wrote master's syslogins is committed, and when
    // CheckLogin refuses a login or finds its stored hash changed (another process changed it).
    // A check passed while it read g holds for that login and password as long as it reads g.
    uint64_t LoginGeneration() const { return loginGeneration_.load(std::memory_order_acquire); }
    // How many slow checks (password hashes computed) CheckLogin has made.
    uint64_t SlowChecks() const { return slowChecks_.load(std::memory_order_relaxed); }
    // The process's slow checks waiting for a place now.
    static size_t WaitingChecks();
    // The parameters of the password hashes made here (libsodium's Argon2id): a check takes a
    // few milliseconds of one core and 4 MiB, so that checks cost little next to a call and a
    // flood of them does not hold up anyone's right password; see the README on what that
    // leaves to someone who takes master.db.
    static constexpr unsigned long long HashOperations = 3;
    static constexpr size_t HashMemory = size_t{4} << 20;
    // MW_PASSWORD_CHECKS when set (a positive whole number), else half the processors, at least 1.
    static int SlowCheckPlaces();
    // The memory the slow checks running at once may name together: SlowCheckPlaces() hashes
    // of HashMemory.
    static size_t SlowCheckMemory();
    // How long a failed login's answer waits, after `failures` of its asker or login: 250 ms
    // after the first, twice as long after each further one, at most 30 s. A count goes when it
    // has seen no failure for twice the longest delay, and an asker's when a check it asked
    // passes.
    static std::chrono::milliseconds FailedLoginDelay(int failures);
    // How many failed answers one asker may have held back; past them its logins are refused
    // unchecked, so that its guesses come no faster than its answers go.
    static constexpr size_t HeldPerAsker = 8;

    // Listeners of the logins whose password changed, or that went: through SetPassword,
    // through a session's statement that wrote master's syslogins (once it is committed), or
    // found by CheckLogin (another process changed it). Each hears, on the process's
    // housekeeping thread (vcl::TSideThread::Housekeeping), the instance's root and the login's
    // name. RemoveLoginListener returns once the listener runs no more.
    using TLoginChanged = std::function<void(const std::string& root, const std::string& login)>;
    static uint64_t AddLoginListener(TLoginChanged listener);
    static void RemoveLoginListener(uint64_t id);
    // For sessions: a statement that wrote syslogins was committed. LoginGeneration moves at
    // once; then, on the housekeeping thread, the logins whose stored hash is not the one
    // remembered are forgotten and their listeners told.
    void LoginsCommitted();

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
    // CheckLogin without its asker's answer time; exists tells whether the login exists.
    bool checkLogin(const std::string& name, const std::string& password, bool& exists);
    // Replaces the older hash old of a login that just passed with password by one of this
    // server's parameters, unless it changed meanwhile.
    void rehash(const std::string& name, const std::string& old, const std::string& password,
                const std::string& digest);
    void loginsMoved() { loginGeneration_.fetch_add(1, std::memory_order_acq_rel); }
    // The logins whose stored hash is not the one remembered are forgotten and told.
    void loginsWritten();
    // The listeners hear that these logins changed. Without mutex_.
    void tellChanged(std::vector<std::string> logins) const;
    void exec(const char* sql);
    static void validateName(const std::string& name);

    const std::string root_;
    const std::string masterFile_;
    dev_t masterDev_ = 0;
    ino_t masterIno_ = 0;
    mutable std::mutex mutex_;  // guards everything below
    sqlite3* master_ = nullptr;
    sqlite3_stmt* dataVersionQuery_ = nullptr;  // "PRAGMA data_version" on master_
    sqlite3_stmt* loginQuery_ = nullptr;        // a login's stored hash, on master_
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
    std::atomic<uint64_t> loginGeneration_{0};
    std::string digestKey_;
    std::vector<std::shared_ptr<THandle>> idle_;  // oldest first
    std::atomic<bool> logging_{false};
    std::vector<TLogEntry> log_;
};

}  // namespace sqlserver
