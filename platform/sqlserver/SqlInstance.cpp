#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlTyping.h"

#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "platform/core/CutOff.h"
#include "platform/core/SideThread.h"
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

using Clock = std::chrono::steady_clock;

// How long a statement on master waits for another connection's write lock.
constexpr int MasterBusyMs = 60000;

thread_local TLoginAsker* currentAsker = nullptr;

// The memory (bytes) that checking a password against a stored hash takes: what the hash's
// "m=" parameter names (KiB), else what the hashes made here take.
size_t hashMemory(const std::string& hash)
{
    const size_t at = hash.find("$m=");
    if (at != std::string::npos) {
        size_t kib = 0;
        size_t k = at + 3;
        for (; k < hash.size() && hash[k] >= '0' && hash[k] <= '9' && kib < (size_t(1) << 40); ++k)
            kib = kib * 10 + static_cast<size_t>(hash[k] - '0');
        if (k > at + 3) return kib * 1024;
    }
    return TSqlInstance::HashMemory;
}

// The process's slow password work: hashes checked or made take places of their own, at most
// SlowCheckPlaces() at once and SlowCheckMemory() together (a hash that names more than that
// runs alone), in the order they asked. This is the bound of their memory: none of it counts
// against a client's bytes. A check being cheap, a wait for a place is short whatever others
// ask; see TSqlInstance::CheckLogin.
class TSlowWork {
public:
    static TSlowWork& Process()
    {
        static TSlowWork* work = new TSlowWork;  // never destroyed: checks may run to the end
        return *work;
    }

    // A place for one piece of slow work, taken for a scope.
    class TPlace {
    public:
        // Waits for its turn and room; raises texts::QueryTimeout when the thread's cut-off
        // passes meanwhile.
        explicit TPlace(size_t bytes) : bytes_(bytes) { Process().enter(bytes_); }
        ~TPlace() { Process().leave(bytes_); }
        TPlace(const TPlace&) = delete;
        TPlace& operator=(const TPlace&) = delete;

    private:
        size_t bytes_;
    };

    // How many wait for a place now.
    size_t Waiting()
    {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    // Longest a waiting thread sleeps before it looks at its cut-off again, which another
    // thread may set while it waits.
    static constexpr auto Look = std::chrono::milliseconds(250);

    TSlowWork() : places_(TSqlInstance::SlowCheckPlaces()), memory_(TSqlInstance::SlowCheckMemory()) {}

    void enter(size_t bytes)
    {
        std::unique_lock lock(mutex_);
        const uint64_t ticket = ++tickets_;
        waiting_.push_back(ticket);
        const vcl::TCutOff* cutOff = vcl::TCutOff::Current();
        try {
            while (next() != ticket || running_ >= places_ || (running_ > 0 && used_ + bytes > memory_)) {
                const Clock::time_point now = Clock::now();
                if (cutOff && cutOff->Passed(now)) throw ESqlError(texts::QueryTimeout);
                Clock::time_point wake = now + Look;
                if (cutOff && cutOff->Set()) wake = std::min(wake, cutOff->Deadline());
                changed_.wait_until(lock, wake);
            }
        } catch (...) {
            std::erase(waiting_, ticket);
            changed_.notify_all();  // the next in line may be at the front now
            throw;
        }
        if (newestNext_) waiting_.pop_back();
        else waiting_.pop_front();
        newestNext_ = !newestNext_;
        ++running_;
        used_ += bytes;
        changed_.notify_all();  // the next in line may fit beside it
    }

    // Places go in turn to the longest waiting and to the latest asking: a burst of checks asked
    // at once (a flood of wrong passwords from many addresses) costs one asked after it a few
    // checks' time, not the burst's, and the burst still drains in the order it came.
    uint64_t next() const { return newestNext_ ? waiting_.back() : waiting_.front(); }

    void leave(size_t bytes)
    {
        std::lock_guard lock(mutex_);
        --running_;
        used_ -= bytes;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const int places_;
    const size_t memory_;
    int running_ = 0;
    size_t used_ = 0;  // the memory the running work names
    uint64_t tickets_ = 0;
    std::deque<uint64_t> waiting_;  // tickets, in the order they asked
    bool newestNext_ = false;
};

// When the answers of failed logins may go, and which askers' logins are checked at all. A
// failed check's answer waits FailedLoginDelay of the failures of its asker (its site) or of
// its login, whichever has more, counted from the asker's previous answer held back, so that
// one asker's failed answers go one after another however many it asks at once; an asker that
// has HeldPerAsker of them held back has no further login checked until one has gone. A guess
// the asker has failed with lately (a login and password, by its keyed digest) tells it
// nothing new: asked again it counts no failure and waits the delay its counts give now. A
// right password's answer is never held back, and no check waits for any of it. A count of
// failures goes when it has seen no failure for twice the longest delay, and an asker's also
// when a check it asked passes.
class TLoginPacing {
public:
    static TLoginPacing& Process()
    {
        static TLoginPacing* pacing = new TLoginPacing;  // never destroyed: checks may run to the end
        return *pacing;
    }

    // Whether the asker may have a login checked now.
    bool Admits(TLoginAsker& asker)
    {
        // Most checks are asked while no asker has failed: then the asker's address is not even
        // written out.
        if (counted_.load(std::memory_order_acquire) == 0) return true;
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        const auto site = sites_.find(asker.Address());
        return site == sites_.end() || site->second.Held(now) < TSqlInstance::HeldPerAsker;
    }

    // A check asked by asker of login (its instance's root and lower-case name; counted only
    // when the login exists, so that the table holds no more logins than the instances do) with
    // a password of that digest failed: when its answer may go.
    Clock::time_point Failed(TLoginAsker& asker, const std::string& login, bool exists, const std::string& digest)
    {
        const Clock::time_point now = Clock::now();
        const uint64_t guess = std::hash<std::string>{}(login + '\n' + digest);
        std::lock_guard lock(mutex_);
        forgetQuiet(now);
        TCount& own = sites_[asker.Address()];
        counted_.store(sites_.size(), std::memory_order_release);
        TCount* counted = exists ? &logins_[login] : nullptr;
        if (std::find(own.guesses.begin(), own.guesses.end(), guess) != own.guesses.end() && now - own.failed <= Quiet())
            return now + TSqlInstance::FailedLoginDelay(std::max(own.failures, counted ? counted->Now(now) : 0));
        own.guesses.push_back(guess);
        if (own.guesses.size() > Guesses) own.guesses.pop_front();
        int failures = own.Fail(now);
        if (counted) failures = std::max(failures, counted->Fail(now));
        own.Held(now);
        const Clock::time_point at =
            std::max(now, own.held.empty() ? now : own.held.back()) + TSqlInstance::FailedLoginDelay(failures);
        own.held.push_back(at);
        return at;
    }

    // A check asked by asker passed: its failures in a row end.
    void Passed(TLoginAsker& asker)
    {
        if (counted_.load(std::memory_order_acquire) == 0) return;
        std::lock_guard lock(mutex_);
        const auto site = sites_.find(asker.Address());
        if (site != sites_.end()) site->second.failures = 0;
    }

private:
    // The guesses an asker's failures are told apart by: its latest ones.
    static constexpr size_t Guesses = 8;

    struct TCount {
        int failures = 0;
        Clock::time_point failed{};           // the last failure
        std::deque<Clock::time_point> held;   // when its answers held back go, in order
        std::deque<uint64_t> guesses;         // an asker's latest failed guesses
        // Counts a failure now; the failures since the count last went quiet.
        int Fail(Clock::time_point now)
        {
            failures = Now(now);
            failed = now;
            return failures < INT32_MAX ? ++failures : failures;
        }
        // The failures counted, as they stand now.
        int Now(Clock::time_point now) const { return now - failed > Quiet() ? 0 : failures; }
        // How many of its answers are still held back.
        size_t Held(Clock::time_point now)
        {
            while (!held.empty() && held.front() <= now) held.pop_front();
            return held.size();
        }
        bool QuietAt(Clock::time_point now) const
        {
            return now - failed > Quiet() && (held.empty() || held.back() <= now);  // held in order
        }
    };

    static Clock::duration Quiet() { return 2 * TSqlInstance::FailedLoginDelay(INT32_MAX); }

    // Forgets the askers and logins quiet for long enough, once there are many of them; past
    // MostAskers, also askers with nothing held back however lately they failed.
    void forgetQuiet(Clock::time_point now)
    {
        constexpr size_t Many = 1024, MostAskers = 1 << 16;
        for (auto* table : {&sites_, &logins_})
            if (table->size() >= Many) std::erase_if(*table, [&](const auto& entry) { return entry.second.QuietAt(now); });
        if (sites_.size() >= MostAskers)
            std::erase_if(sites_, [&](const auto& entry) { return entry.second.held.empty() || entry.second.held.back() <= now; });
    }

    std::mutex mutex_;
    std::unordered_map<std::string, TCount> sites_;   // by asker's address
    std::unordered_map<std::string, TCount> logins_;  // by root and lower-case name
    std::atomic<size_t> counted_{0};                  // sites_.size(), read without the lock
};

std::string hashPassword(const std::string& password)
{
    char hash[crypto_pwhash_STRBYTES];
    TSlowWork::TPlace place(TSqlInstance::HashMemory);
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), TSqlInstance::HashOperations,
                              TSqlInstance::HashMemory, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw ESqlError("Out of memory while hashing a password.");
    return hash;
}

// The process's login listeners. Never destroyed: a notice may be under way at the end.
struct TLoginListeners {
    std::mutex mutex;  // held while they run
    std::map<uint64_t, TSqlInstance::TLoginChanged> listeners;
    uint64_t next = 0;
};

TLoginListeners& loginListeners()
{
    static TLoginListeners* listeners = new TLoginListeners;
    return *listeners;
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

TLoginAsker::TLoginAsker(std::string address) : address_(std::move(address)), previous_(currentAsker)
{
    currentAsker = this;
}

TLoginAsker::TLoginAsker(std::function<std::string()> address) : write_(std::move(address)), previous_(currentAsker)
{
    currentAsker = this;
}

TLoginAsker::~TLoginAsker() { currentAsker = previous_; }

TLoginAsker* TLoginAsker::Current() { return currentAsker; }

const std::string& TLoginAsker::Address()
{
    // Only the thread that made the asker reads it.
    if (write_) {
        address_ = write_();
        write_ = nullptr;
    }
    return address_;
}

void TLoginAsker::refused(std::chrono::steady_clock::time_point at)
{
    if (!answerAt_ || at > *answerAt_) answerAt_ = at;
}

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
std::string DuplicateKey(const std::string& kind, const std::string& name, const std::string& table,
                         const std::string& value)
{
    return "Violation of " + kind + " constraint '" + name + "'. Cannot insert duplicate key in object 'dbo." + table +
           "'. The duplicate key value is (" + value + ").";
}
std::string DuplicateKeyRow(const std::string& table, const std::string& index, const std::string& value)
{
    return "Cannot insert duplicate key row in object 'dbo." + table + "' with unique index '" + index +
           "'. The duplicate key value is (" + value + ").";
}
std::string NullRefused(const std::string& column, const std::string& database, const std::string& table,
                        const std::string& verb)
{
    return "Cannot insert the value NULL into column '" + column + "', table '" + database + ".dbo." + table +
           "'; column does not allow nulls. " + verb + " fails.";
}
std::string CheckConflict(const std::string& verb, const std::string& name, const std::string& database,
                          const std::string& table, const std::string& column)
{
    return "The " + verb + " statement conflicted with the CHECK constraint \"" + name +
           "\". The conflict occurred in database \"" + database + "\", table \"dbo." + table + "\"" +
           (column.empty() ? "" : ", column '" + column + "'") + ".";
}
std::string ForeignKeyConflict(const std::string& verb, const std::string& kind, const std::string& name,
                               const std::string& database, const std::string& table, const std::string& column)
{
    return "The " + verb + " statement conflicted with the " + kind + " constraint \"" + name +
           "\". The conflict occurred in database \"" + database + "\", table \"dbo." + table + "\"" +
           (column.empty() ? "" : ", column '" + column + "'") + ".";
}
std::string DuplicateKeyFound(const std::string& table, const std::string& index, const std::string& value)
{
    return "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the object name 'dbo." +
           table + "' and the index name '" + index + "'. The duplicate key value is (" + value + ").";
}
std::string ColumnNotAddable(const std::string& column, const std::string& table)
{
    return "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition "
           "specified, or the column being added is an identity or timestamp column, or alternatively if none of "
           "the previous conditions are satisfied the table must be empty to allow addition of this column. Column '" +
           column + "' cannot be added to non-empty table '" + table + "' because it does not satisfy these conditions.";
}
std::string NoSuchProcedure(const std::string& name) { return "Could not find stored procedure '" + name + "'."; }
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
std::string BinaryNotConverted(const std::string& type)
{
    return "The local server does not convert binary data to " + type + ".";
}
std::string NotConvertedToBinary(const std::string& type)
{
    return "The local server does not convert " + type + " to binary data.";
}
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
    return "The local server cannot type this statement, and it " + what +
           ", whose stored counts it would compute on inexactly; write it as a SELECT, INSERT, UPDATE or DELETE "
           "that the local server types.";
}
std::string ValueTooLong(int64_t bound)
{
    return "Attempting to grow LOB beyond maximum allowed size of " + std::to_string(bound) + " bytes.";
}
std::string UnknownDatePart(const std::string& part) { return NotADatePart(part, "datediff"); }
std::string TextToIntFailed(const std::string& value, const std::string& type, const std::string& source)
{
    return "Conversion failed when converting the " + source + " value '" + value + "' to data type " + type + ".";
}
std::string TextToIntOverflow(const std::string& value, const std::string& type, const std::string& source)
{
    if (type == "bigint") return "Arithmetic overflow error converting expression to data type bigint.";
    const std::string head = "The conversion of the " + source + " value '" + value + "' overflowed an ";
    if (type == "int") return head + "int column.";
    return head + (type == "smallint" ? "INT2" : "INT1") + " column. Use a larger integer column.";
}

std::string MaxRecursionExhausted(int64_t limit)
{
    return "The statement terminated. The maximum recursion " + std::to_string(limit) +
           " has been exhausted before statement completion.";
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
    sqlite3_finalize(loginQuery_);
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
    sqlite3_busy_timeout(master_, MasterBusyMs);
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
    // Asked for every login check (every pooled connection handed out): the statement is kept
    // ready.
    if (!loginQuery_) {
        const int rc = sqlite3_prepare_v3(master_, "SELECT password FROM syslogins WHERE name = ?", -1,
                                          SQLITE_PREPARE_PERSISTENT, &loginQuery_, nullptr);
        if (rc != SQLITE_OK) sqlite::Fail(master_, rc);
    }
    struct TReset {
        sqlite3_stmt* stmt;
        ~TReset()
        {
            sqlite3_reset(stmt);  // ends the read transaction
            sqlite3_clear_bindings(stmt);
        }
    } reset{loginQuery_};
    sqlite3_bind_text(loginQuery_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(loginQuery_);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) sqlite::Fail(master_, rc);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(loginQuery_, 0));
    return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(loginQuery_, 0)));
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
    {
        std::lock_guard lock(mutex_);
        sqlite::TStatement set(master_, "UPDATE syslogins SET password = ? WHERE name = ?");
        set.Bind(1, hash).Bind(2, name).Step();
        if (sqlite3_changes(master_) == 0)
            throw ESqlError("Cannot alter the login '" + name +
                            "', because it does not exist or you do not have permission.");
        // The old password's memo goes; the new one is known to be right.
        verified_[vcl::LowerCase(name)] = TVerified{hash, digestOf(password)};
        loginsMoved();
    }
    tellChanged({vcl::LowerCase(name)});
}

int TSqlInstance::SlowCheckPlaces()
{
    const std::optional<int> set = vcl::EnvironmentNumber<int>("MW_PASSWORD_CHECKS");
    if (set && *set > 0) return *set;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
}

size_t TSqlInstance::WaitingChecks() { return TSlowWork::Process().Waiting(); }

size_t TSqlInstance::SlowCheckMemory() { return static_cast<size_t>(SlowCheckPlaces()) * HashMemory; }

std::chrono::milliseconds TSqlInstance::FailedLoginDelay(int failures)
{
    constexpr std::chrono::milliseconds First{250}, Longest{30000};
    if (failures <= 0) return std::chrono::milliseconds(0);
    std::chrono::milliseconds delay = First;
    for (int k = 1; k < failures && delay < Longest; ++k) delay *= 2;
    return std::min(delay, Longest);
}

uint64_t TSqlInstance::AddLoginListener(TLoginChanged listener)
{
    TLoginListeners& all = loginListeners();
    std::lock_guard lock(all.mutex);
    const uint64_t id = ++all.next;
    all.listeners.emplace(id, std::move(listener));
    return id;
}

void TSqlInstance::RemoveLoginListener(uint64_t id)
{
    TLoginListeners& all = loginListeners();
    std::lock_guard lock(all.mutex);  // a notice under way ends first
    all.listeners.erase(id);
}

void TSqlInstance::tellChanged(std::vector<std::string> logins) const
{
    if (logins.empty()) return;
    vcl::TSideThread::Housekeeping().Post([root = root_, logins = std::move(logins)] {
        TLoginListeners& all = loginListeners();
        std::lock_guard lock(all.mutex);
        for (const auto& [id, listener] : all.listeners) {
            for (const std::string& login : logins) {
                try {
                    listener(root, login);
                } catch (...) {
                    // One listener's failure keeps the others from nothing.
                }
            }
        }
    });
}

void TSqlInstance::LoginsCommitted()
{
    loginsMoved();
    // Looked at on the housekeeping thread: this runs inside SQLite's commit hook.
    vcl::TSideThread::Housekeeping().Post([instance = shared_from_this()] { instance->loginsWritten(); });
}

void TSqlInstance::loginsWritten()
{
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        std::map<std::string, std::string> stored;
        sqlite::TStatement rows(master_, "SELECT name, password FROM syslogins");
        while (rows.Step()) stored.emplace(vcl::LowerCase(rows.Text(0)), rows.Text(1));
        for (auto it = verified_.begin(); it != verified_.end();) {
            const auto now = stored.find(it->first);
            if (now != stored.end() && now->second == it->second.hash) {
                ++it;
                continue;
            }
            changed.push_back(it->first);
            it = verified_.erase(it);
        }
    }
    tellChanged(std::move(changed));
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
    TLoginAsker* asker = TLoginAsker::Current();
    TLoginPacing& pacing = TLoginPacing::Process();
    if (asker && !pacing.Admits(*asker)) return false;
    bool exists = false;
    const bool good = checkLogin(name, password, exists);
    // A refused login may be one whose password another process changed: what was checked
    // before is checked again.
    if (!good) loginsMoved();
    if (asker && good) pacing.Passed(*asker);
    if (asker && !good)
        asker->refused(pacing.Failed(*asker, root_ + '\n' + vcl::LowerCase(name), exists, digestOf(password)));
    return good;
}

bool TSqlInstance::checkLogin(const std::string& name, const std::string& password, bool& exists)
{
    const std::string digest = digestOf(password);
    const std::string key = vcl::LowerCase(name);
    // A stored hash found changed since it was remembered (another process changed it) is told
    // once the lock is let go, whichever way this returns.
    struct TTellAtEnd {
        const TSqlInstance& instance;
        bool changed = false;
        std::string login;
        ~TTellAtEnd()
        {
            if (changed) instance.tellChanged({login});
        }
    } tellAtEnd{*this, false, key};
    std::unique_lock lock(mutex_);
    std::shared_ptr<TCheck> check;
    while (!check) {
        std::optional<std::string> stored = storedHash(name);
        auto it = verified_.find(key);
        if (it != verified_.end() && (!stored || it->second.hash != *stored)) {
            verified_.erase(it);
            it = verified_.end();
            tellAtEnd.changed = true;
            loginsMoved();
        }
        exists = stored.has_value();
        if (!stored) return false;
        if (it != verified_.end() && sodium_memcmp(it->second.digest.data(), digest.data(), digest.size()) == 0)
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
    // Those waiting for it learn its answer; after a failure they look again.
    auto end = [&](TCheck::TState state) {
        check->state = state;
        checks_.erase(std::find(checks_.begin(), checks_.end(), check));
        checked_.notify_all();
    };
    // The slow check runs without the lock so that other sessions are not held up, in a place
    // of the process's slow work.
    bool good = false;
    try {
        TSlowWork::TPlace place(hashMemory(check->hash));
        slowChecks_.fetch_add(1, std::memory_order_relaxed);
        good = crypto_pwhash_str_verify(check->hash.c_str(), password.data(), password.size()) == 0;
    } catch (...) {
        lock.lock();
        end(TCheck::Failed);
        throw;
    }
    lock.lock();
    try {
        if (good) verified_[key] = TVerified{check->hash, digest};
    } catch (...) {
        end(TCheck::Failed);
        throw;
    }
    end(good ? TCheck::Good : TCheck::Wrong);
    lock.unlock();
    if (good && crypto_pwhash_str_needs_rehash(check->hash.c_str(), HashOperations, HashMemory) != 0)
        rehash(name, check->hash, password, digest);
    return good;
}

void TSqlInstance::rehash(const std::string& name, const std::string& old, const std::string& password,
                          const std::string& digest)
{
    // The login passed: converting its hash is the server's own work, and a conversion that
    // fails leaves the older hash, which still verifies, to be converted at its next full check.
    try {
        std::string hash = hashPassword(password);
        std::lock_guard lock(mutex_);
        // A writer of master that holds it now is not waited for: the next check tries again.
        sqlite3_busy_timeout(master_, 0);
        struct TRestore {
            sqlite3* db;
            ~TRestore() { sqlite3_busy_timeout(db, MasterBusyMs); }
        } restore{master_};
        // Only the hash that was checked is replaced: a password changed meanwhile stays.
        sqlite::TStatement set(master_, "UPDATE syslogins SET password = ? WHERE name = ? AND password = ?");
        set.Bind(1, hash).Bind(2, name).Bind(3, old).Step();
        if (sqlite3_changes(master_) == 0) return;
        // The same password under its new hash: the login's memo holds, and no listener hears
        // of a change, as the password is the one it was.
        auto it = verified_.find(vcl::LowerCase(name));
        if (it != verified_.end() && it->second.hash == old) it->second = TVerified{std::move(hash), digest};
    } catch (const ESqlError&) {
    }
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
