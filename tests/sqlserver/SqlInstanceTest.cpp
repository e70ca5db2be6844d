#include <sodium.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/core/CutOff.h"
#include "platform/core/SideThread.h"
#include "platform/core/MemoryMeter.h"
#include "tests/sqlserver/SqlFixture.h"

using namespace sqltest;

namespace {

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

using SqlInstanceTest = SqlFixture;

namespace {

// Whether a thread of this process is in a sleep call (as a wait for a lock sleeps).
bool sleeping(pid_t thread)
{
    if (thread == 0) return false;
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long call = -1;
    in >> call;
    return call == SYS_clock_nanosleep
#ifdef SYS_nanosleep
           || call == SYS_nanosleep
#endif
        ;
}

// The answers of CheckLogin(name, password) asked by count threads let go at once.
std::vector<bool> checksAtOnce(TSqlInstance& instance, const std::string& name, const std::string& password, int count)
{
    std::vector<char> answers(static_cast<size_t>(count), 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            go.wait(false);
            answers[static_cast<size_t>(i)] = instance.CheckLogin(name, password);
        });
    go = true;
    go.notify_all();
    for (std::thread& t : threads) t.join();
    return std::vector<bool>(answers.begin(), answers.end());
}

}  // namespace

TEST(SqlInstanceRoot, LiesWhereTheEnvironmentSays)
{
    auto keep = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto root = keep("MW_SQL_ROOT"), xdg = keep("XDG_DATA_HOME"), home = keep("HOME");
    ::setenv("MW_SQL_ROOT", "/srv/sql", 1);
    EXPECT_EQ(TSqlInstance::DefaultRoot(), "/srv/sql");
    ::unsetenv("MW_SQL_ROOT");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(TSqlInstance::DefaultRoot(), "/data/mwnova/sqlserver");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/clerk", 1);
    EXPECT_EQ(TSqlInstance::DefaultRoot(), "/home/clerk/.local/share/mwnova/sqlserver");
    for (auto [name, value] : {std::pair{"MW_SQL_ROOT", root}, std::pair{"XDG_DATA_HOME", xdg}, std::pair{"HOME", home}})
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

TEST_F(SqlInstanceTest, IsMadeOnFirstUseWithSaAndAnEmptyPassword)
{
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/server/master.db"));
    EXPECT_TRUE(instance_->CheckLogin("sa", ""));
    EXPECT_TRUE(instance_->CheckLogin("SA", ""));
    EXPECT_FALSE(instance_->CheckLogin("sa", "x"));
    EXPECT_FALSE(instance_->CheckLogin("nobody", ""));
    ASSERT_TRUE(instance_->FindDatabase("MASTER"));
    EXPECT_EQ(instance_->FindDatabase("master")->file, folder_ + "/server/master.db");
    EXPECT_EQ(TSqlInstance::Open(folder_ + "/server/"), instance_) << "one object per folder";
}

TEST_F(SqlInstanceTest, KeepsPasswordsOnlyAsHashes)
{
    const std::string secret = "Secret-Pa55word";
    instance_->SetPassword("sa", secret);
    instance_->AddLogin("clerk", "counter-7");
    EXPECT_TRUE(instance_->CheckLogin("sa", secret));
    EXPECT_TRUE(instance_->CheckLogin("sa", secret)) << "a remembered check answers the same";
    EXPECT_FALSE(instance_->CheckLogin("sa", ""));
    EXPECT_TRUE(instance_->CheckLogin("clerk", "counter-7"));
    EXPECT_FALSE(instance_->CheckLogin("clerk", "counter-8"));

    instance_->SetPassword("sa", "other");
    EXPECT_FALSE(instance_->CheckLogin("sa", secret)) << "a changed password forgets the remembered check";

    std::string stored;
    for (const char* name : {"/server/master.db", "/server/master.db-wal"}) stored += fileBytes(folder_ + name);
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(stored.find("counter-7"), std::string::npos);

    EXPECT_THROW(instance_->AddLogin("CLERK", "x"), ESqlError);
    EXPECT_THROW(instance_->SetPassword("nobody", "x"), ESqlError);
}

// As when every desk reconnects to a server just started: the pooled connections log in at
// once with a password this process has not checked yet (one set by another process), and
// that costs one slow hash, not one each (each takes 64 MiB and tens of milliseconds of a
// processor). A password set through the object costs none. A wrong password is refused
// every time, and a changed one no longer works.
TEST_F(SqlInstanceTest, LoginsAtOnceWithOnePasswordCostOneSlowCheck)
{
    constexpr int AtOnce = 12;
    instance_->AddLogin("keeper", "counter-7");
    // As another process adds a login: its hash written, not through this object.
    Connect()->ExecuteNoRecords(
        "insert into syslogins(name, password) select 'clerk', password from syslogins where name = 'keeper'");
    struct TCase {
        const char* login;
        const char* password;
        bool good;
        uint64_t slowChecks;  // at most, for the whole case
    };
    // Each case after a first one of the same password also finds its answer remembered, or not.
    for (const TCase& c : {TCase{"clerk", "counter-7", true, 1}, TCase{"clerk", "counter-7", true, 0},
                           TCase{"clerk", "counter-8", false, AtOnce}, TCase{"keeper", "counter-7", true, 0}}) {
        const uint64_t before = instance_->SlowChecks();
        for (bool answer : checksAtOnce(*instance_, c.login, c.password, AtOnce))
            EXPECT_EQ(answer, c.good) << c.login << " " << c.password;
        EXPECT_LE(instance_->SlowChecks() - before, c.slowChecks) << c.login << " " << c.password;
    }
    uint64_t before = instance_->SlowChecks();
    EXPECT_FALSE(instance_->CheckLogin("clerk", "counter-8"));
    EXPECT_EQ(instance_->SlowChecks() - before, 1u) << "a wrong password is never remembered";
    EXPECT_TRUE(instance_->CheckLogin("clerk", "counter-7"));

    instance_->SetPassword("clerk", "counter-9");
    before = instance_->SlowChecks();
    for (bool answer : checksAtOnce(*instance_, "clerk", "counter-9", AtOnce)) EXPECT_TRUE(answer);
    EXPECT_EQ(instance_->SlowChecks() - before, 0u) << "a password set here is known";
    for (bool answer : checksAtOnce(*instance_, "clerk", "counter-7", AtOnce)) EXPECT_FALSE(answer);
    EXPECT_GE(instance_->SlowChecks() - before, 1u) << "the old password is checked, and refused";
}

// A password asked after a burst of checks is checked after a few of them, not after the
// whole burst, which is still answered in full.
TEST_F(SqlInstanceTest, ACheckAskedAfterABurstWaitsForAFewOfItsChecks)
{
    constexpr int Burst = 120;
    instance_->AddLogin("keeper", "counter-7");
    Connect()->ExecuteNoRecords(
        "insert into syslogins(name, password) select 'clerk', password from syslogins where name = 'keeper'");
    std::atomic<int> answered{0}, passed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> burst;
    for (int k = 0; k < Burst; ++k)
        burst.emplace_back([&, k] {
            go.wait(false);
            passed += instance_->CheckLogin("keeper", "wrong-" + std::to_string(k)) ? 1 : 0;
            ++answered;
        });
    // The burst asks at once, its threads made first (slowly, under a sanitizer); the check
    // is asked once every one of them waits, runs or has its answer.
    go = true;
    go.notify_all();
    const int places = TSqlInstance::SlowCheckPlaces();
    while (static_cast<int>(TSqlInstance::WaitingChecks()) + answered.load() + places < Burst)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int before = answered.load();
    EXPECT_TRUE(instance_->CheckLogin("clerk", "counter-7"));
    const int meanwhile = answered.load() - before;
    for (std::thread& t : burst) t.join();
    EXPECT_LT(before, Burst / 4) << "the burst was over before the check was asked";
    // First come, first served it would wait for nearly all of them.
    EXPECT_LT(meanwhile, Burst / 2) << "the check waited for the burst";
    EXPECT_EQ(answered.load(), Burst);
    EXPECT_EQ(passed.load(), 0);
}

// A failed login's answer goes late: FailedLoginDelay of the failures of its asker or of its
// login, whichever has more, after its asker's previous failed answer; a right password's
// answer is never held, and a pass ends its asker's failures. A login that does not exist is
// counted by its asker only. Each time is told exactly: at least the delay after the base
// before the check, at most the delay after the base once it returned.
TEST_F(SqlInstanceTest, AFailedLoginIsAnsweredLateAndOneAskersFailuresInTurn)
{
    instance_->AddLogin("clerk", "right");
    using Clock = std::chrono::steady_clock;
    struct TStep {
        const char* asker;
        const char* login;
        const char* password;
        int failures;  // those whose delay it waits (negative: from now, not after the asker's last); 0: it passes
    };
    const TStep steps[] = {
        {"10.7.0.1", "clerk", "wrong-1", 1},
        {"10.7.0.1", "clerk", "wrong-2", 2},  // after the asker's first
        {"10.7.0.2", "clerk", "wrong-3", 3},  // a fresh asker waits the login's count
        {"10.7.0.3", "clerk", "right", 0},    // never held, whoever failed
        {"10.7.0.1", "clerk", "right", 0},    // nor behind its own asker's failures
        {"10.7.0.1", "clerk", "wrong-4", 4},  // its count ended; the login's did not
        {"10.7.0.2", "clerk", "wrong-3", -4},  // a guess it failed with: no count, not after its last
        {"10.7.0.4", "nobody", "x", 1},
        {"10.7.0.4", "nobody", "y", 2},
        {"10.7.0.5", "nobody", "z", 1},  // no count of a login that does not exist
    };
    std::map<std::string, Clock::time_point> last;  // by asker: its latest failed answer
    for (const TStep& step : steps) {
        SCOPED_TRACE(std::string(step.asker) + " " + step.login + " " + step.password);
        TLoginAsker asker(step.asker);
        const Clock::time_point before = Clock::now();
        const bool passed = instance_->CheckLogin(step.login, step.password);
        const Clock::time_point after = Clock::now();
        EXPECT_EQ(passed, step.failures == 0);
        if (step.failures == 0) {
            EXPECT_FALSE(asker.AnswerAt().has_value());
            continue;
        }
        ASSERT_TRUE(asker.AnswerAt().has_value());
        const Clock::time_point at = *asker.AnswerAt();
        const auto delay = TSqlInstance::FailedLoginDelay(std::abs(step.failures));
        const Clock::time_point previous = step.failures > 0 ? last[step.asker] : Clock::time_point{};
        EXPECT_GE(at, std::max(before, previous) + delay);
        EXPECT_LE(at, std::max(after, previous) + delay);
        if (step.failures > 0) last[step.asker] = at;
    }
    // The process's own work has no asker: nothing to hold.
    EXPECT_FALSE(instance_->CheckLogin("clerk", "wrong-5"));
}

// An asker with HeldPerAsker failed answers held has no further login checked, its right
// password neither (refused, no check made), until one has gone; another asker's right
// password is checked as ever.
TEST_F(SqlInstanceTest, AnAskerWithTheMostFailedAnswersHeldHasNoFurtherLoginChecked)
{
    instance_->AddLogin("clerk", "right");
    TLoginAsker asker("10.8.0.1");
    // The answers held go 250 ms, 750 ms, 1.75 s ... and 30 s apart from the eighth on: the
    // most are held long before this ends (a bound only).
    int checked = 0;
    for (int k = 0; k < 4 * static_cast<int>(TSqlInstance::HeldPerAsker); ++k) {
        const uint64_t before = instance_->SlowChecks();
        EXPECT_FALSE(instance_->CheckLogin("clerk", "wrong-" + std::to_string(k)));
        if (instance_->SlowChecks() == before) break;
        ++checked;
    }
    EXPECT_GE(checked, static_cast<int>(TSqlInstance::HeldPerAsker));
    EXPECT_LE(checked, static_cast<int>(TSqlInstance::HeldPerAsker) + 7) << "its first answers may have gone";
    const uint64_t before = instance_->SlowChecks();
    EXPECT_FALSE(instance_->CheckLogin("clerk", "right"));
    EXPECT_EQ(instance_->SlowChecks(), before);
    {
        TLoginAsker other("10.8.0.2");
        EXPECT_TRUE(instance_->CheckLogin("clerk", "right"));
        EXPECT_FALSE(other.AnswerAt().has_value());
    }
}

// A stored hash of other parameters (an older server's, 64 MiB) still verifies, and its first
// right check replaces it by one of this server's, which the memo and the listeners take as
// the same password; a wrong password is refused before and after.
TEST_F(SqlInstanceTest, AnOlderHashStillVerifiesAndIsReplacedAtItsFirstRightCheck)
{
    char older[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(older, "counter-7", 9, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    instance_->AddLogin("clerk", "first");
    Connect()->ExecuteNoRecords("update syslogins set password = '" + std::string(older) + "' where name = 'clerk'");
    auto stored = [&] { return Query(*Connect(), "select password from syslogins where name = 'clerk'").at(0).at(0); };
    ASSERT_EQ(stored(), older);
    // What the housekeeping thread was given for that write (a look at the logins, which tells
    // the change from there) runs before the listener below listens.
    auto housekeepingDone = [] {
        for (int depth = 0; depth < 2; ++depth) {
            std::promise<void> drained;
            vcl::TSideThread::Housekeeping().Post([&] { drained.set_value(); });
            drained.get_future().wait();
        }
    };
    housekeepingDone();
    std::atomic<int> told{0};
    const uint64_t listener = TSqlInstance::AddLoginListener([&](const std::string&, const std::string&) { ++told; });

    EXPECT_FALSE(instance_->CheckLogin("clerk", "counter-8"));
    EXPECT_EQ(stored(), older) << "a wrong password converts nothing";
    const uint64_t generation = instance_->LoginGeneration();
    EXPECT_TRUE(instance_->CheckLogin("clerk", "counter-7"));
    const std::string now = stored();
    EXPECT_NE(now, older);
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(now.c_str(), TSqlInstance::HashOperations, TSqlInstance::HashMemory), 0)
        << now;
    EXPECT_EQ(crypto_pwhash_str_verify(now.c_str(), "counter-7", 9), 0);
    EXPECT_EQ(instance_->LoginGeneration(), generation) << "the password is the one it was";
    const uint64_t checks = instance_->SlowChecks();
    EXPECT_TRUE(instance_->CheckLogin("clerk", "counter-7"));
    EXPECT_EQ(instance_->SlowChecks(), checks) << "remembered under its new hash";
    EXPECT_FALSE(instance_->CheckLogin("clerk", "counter-8"));
    // What a change would tell is posted to the housekeeping thread.
    housekeepingDone();
    TSqlInstance::RemoveLoginListener(listener);
    EXPECT_EQ(told.load(), 0);
}

// The hashes made here (the first "sa" one, a login added, a password set) are of this
// server's parameters.
TEST_F(SqlInstanceTest, MakesItsHashesWithItsOwnParameters)
{
    instance_->AddLogin("clerk", "right");
    instance_->AddLogin("keeper", "right");
    instance_->SetPassword("keeper", "other");
    for (const char* login : {"sa", "clerk", "keeper"}) {
        const std::string hash =
            Query(*Connect(), std::string("select password from syslogins where name = '") + login + "'").at(0).at(0);
        EXPECT_EQ(crypto_pwhash_str_needs_rehash(hash.c_str(), TSqlInstance::HashOperations, TSqlInstance::HashMemory), 0)
            << login << " " << hash;
        EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    }
}

// The logins whose password changes are told to the listeners: through SetPassword, and by a
// statement that writes syslogins once it is committed (a delete of every row too); a login
// whose hash another process changed, once a check finds it.
TEST_F(SqlInstanceTest, ALoginsChangedPasswordIsToldToTheListeners)
{
    instance_->AddLogin("clerk", "one");
    instance_->AddLogin("keeper", "two");
    std::mutex lock;
    std::condition_variable heard;
    std::vector<std::string> told;
    const uint64_t listener = TSqlInstance::AddLoginListener([&](const std::string& root, const std::string& login) {
        std::lock_guard guard(lock);
        told.push_back((root == instance_->Root() ? "" : root + ": ") + login);
        heard.notify_all();
    });
    auto waitTold = [&](size_t count) {
        std::unique_lock guard(lock);
        heard.wait_for(guard, std::chrono::seconds(60), [&] { return told.size() >= count; });  // a guard only
        return told;
    };
    instance_->SetPassword("clerk", "three");
    EXPECT_EQ(waitTold(1), std::vector<std::string>{"clerk"});

    // Both remembered (set or added here); a statement in a transaction is told once committed.
    std::unique_ptr<TSession> session = Connect();
    session->BeginTrans();
    session->ExecuteNoRecords("update syslogins set password = (select password from syslogins where name = 'sa') "
                              "where name = 'keeper'");
    session->CommitTrans();
    EXPECT_EQ(waitTold(2), (std::vector<std::string>{"clerk", "keeper"}));
    EXPECT_FALSE(instance_->CheckLogin("keeper", "two"));
    EXPECT_TRUE(instance_->CheckLogin("keeper", ""));

    // Every row at once (which SQLite would otherwise clear without visiting them).
    session->ExecuteNoRecords("delete from syslogins");
    const std::vector<std::string> afterDelete = waitTold(5);
    std::vector<std::string> deleted(afterDelete.begin() + 2, afterDelete.end());
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"clerk", "keeper", "sa"}));
    EXPECT_FALSE(instance_->CheckLogin("sa", ""));
    TSqlInstance::RemoveLoginListener(listener);
}

// Sessions opened at once on files no session has opened yet (a new instance's master, a file
// of an older engine just attached), as a storm of new pooled connections opens them: each
// opens, the one that converts the file's format holding the others until it is done.
TEST_F(SqlInstanceTest, SessionsOpenedAtOnceOnAFileNotYetOpenedAllOpen)
{
    constexpr int AtOnce = 16;
    const std::string old = folder_ + "/old.mdf";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table Pay (M money); insert into Pay values (12.5)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    instance_->AttachDatabase("Old", old);
    for (const char* database : {"master", "Old"}) {
        std::vector<std::string> errors(AtOnce);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < AtOnce; ++i)
            threads.emplace_back([&, i] {
                go.wait(false);
                try {
                    TSession::Open(PoolConnectionString(database), instance_);
                } catch (const ESqlError& e) {
                    errors[i] = e.Message();
                }
            });
        go = true;
        go.notify_all();
        for (std::thread& t : threads) t.join();
        for (const std::string& error : errors) EXPECT_EQ(error, "") << database;
    }
    EXPECT_EQ(Query(*Connect("Old"), "select M from Pay"), (Rows{{"12.5000"}}));
}

// Every pooled connection opens its instance by its folder. While another folder is being made
// (here held up by a write lock on its master.db) the folders already open open at once.
TEST_F(SqlInstanceTest, AFolderBeingMadeHoldsUpNoOtherFolder)
{
    const std::string slow = folder_ + "/slow";
    std::filesystem::create_directories(slow);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((slow + "/master.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> made{false}, opened{false};
    std::atomic<pid_t> maker{0};
    std::thread making([&] {
        maker = static_cast<pid_t>(::syscall(SYS_gettid));
        TSqlInstance::Open(slow);
        made = true;
    });
    // Once the maker sleeps, it waits for the lock, in the midst of making the folder. The
    // guards only end a wait for what does not come.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!made && !sleeping(maker) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread opening([&] {
        TSqlInstance::Open(folder_ + "/server");
        opened = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!opened && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(made) << "the other folder is still being made";
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    making.join();
    opening.join();
    EXPECT_TRUE(made);
}

// Attaching a file readies it (its indexes in the server's text order) before it is listed;
// meanwhile (here held up by a write lock on the file) sessions look up their databases.
TEST_F(SqlInstanceTest, AttachingAFileHoldsUpNoLookUp)
{
    const std::string file = folder_ + "/held.mdf";
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    const char* held = "PRAGMA journal_mode=WAL; create table T (A varchar(10)); create index TA on T (A); BEGIN IMMEDIATE";
    ASSERT_EQ(sqlite3_exec(holder, held, nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> ended{false};
    std::atomic<pid_t> attacher{0};
    std::string error;
    std::thread attaching([&] {
        attacher = static_cast<pid_t>(::syscall(SYS_gettid));
        try {
            instance_->AttachDatabase("Held", file);
        } catch (const ESqlError& e) {
            error = e.Message();
        }
        ended = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && !sleeping(attacher) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(instance_->FindDatabase("master"));
    EXPECT_FALSE(ended) << "the look-up waited for the attach";
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    attaching.join();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(instance_->FindDatabase("held"));
}

TEST_F(SqlInstanceTest, KeepsTheCatalogueOfDatabaseFiles)
{
    TDatabaseInfo made = instance_->CreateDatabase("Books");
    EXPECT_EQ(made.file, folder_ + "/server/Books.mdf");
    EXPECT_TRUE(std::filesystem::exists(made.file));
    EXPECT_NE(ErrorOf([&] { instance_->CreateDatabase("BOOKS"); }).find("already exists"), std::string::npos);

    instance_->RenameDatabase("books", "Ledger");
    EXPECT_FALSE(instance_->FindDatabase("Books"));
    ASSERT_TRUE(instance_->FindDatabase("ledger"));
    EXPECT_EQ(instance_->FindDatabase("ledger")->file, made.file);

    instance_->DropDatabase("LEDGER");
    EXPECT_FALSE(std::filesystem::exists(made.file));
    EXPECT_FALSE(instance_->FindDatabase("Ledger"));
    EXPECT_NE(ErrorOf([&] { instance_->DropDatabase("Ledger"); }).find("does not exist"), std::string::npos);
    EXPECT_THROW(instance_->DropDatabase("master"), ESqlError);
}

TEST_F(SqlInstanceTest, AttachesOnlySqliteFilesAndRefusesNamesThatLeaveTheFolder)
{
    EXPECT_NE(ErrorOf([&] { instance_->AttachDatabase("Gone", folder_ + "/missing.mdf"); }).find("missing.mdf"),
              std::string::npos);
    std::ofstream(folder_ + "/junk.mdf") << "this is no database file, not even close to one";
    EXPECT_THROW(instance_->AttachDatabase("Junk", folder_ + "/junk.mdf"), ESqlError);
    EXPECT_FALSE(instance_->FindDatabase("Junk"));

    for (const char* name : {"../escape", "a/b", ".hidden", "", "main"})
        EXPECT_NE(ErrorOf([&] { instance_->CreateDatabase(name); }).find("not a valid database name"),
                  std::string::npos)
            << name;
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/escape.mdf"));
}

TEST_F(SqlInstanceTest, SeesCatalogueChangesMadeThroughSessions)
{
    auto session = Connect();
    session->ExecuteNoRecords("create database Stock");
    ASSERT_TRUE(instance_->FindDatabase("Stock"));
    session->ExecuteNoRecords("insert into sysdatabases(name, filename) values('Alias', ?)",
                              {TValue::Text(instance_->FindDatabase("Stock")->file)});
    EXPECT_TRUE(instance_->FindDatabase("alias")) << "a write by another connection reloads the catalogue";
}

TEST_F(SqlInstanceTest, LogsStatementsOnlyWhenAsked)
{
    auto session = Connect();
    session->ExecuteNoRecords("select 1");
    EXPECT_TRUE(instance_->StatementLog().empty());
    instance_->SetStatementLog(true);
    session->ExecuteNoRecords("use master");
    session->ExecuteNoRecords(" select name from master.dbo.sysdatabases ");
    std::vector<TLogEntry> log = instance_->StatementLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "use master");
    EXPECT_EQ(log[1].text, " select name from master.dbo.sysdatabases ");
    EXPECT_EQ(log[1].database, "master");
    instance_->ClearStatementLog();
    EXPECT_TRUE(instance_->StatementLog().empty());
}

// The folders opened last stay open while no session uses them, so that the next session finds
// the logins already verified (the way a provider pools its sessions). A password changed behind
// the object's back stops working all the same, and a folder removed and made anew is opened
// afresh.
TEST_F(SqlInstanceTest, StaysOpenForTheNextSessionsUntilItsFolderIsReplaced)
{
    const std::string root = folder_ + "/server";
    instance_->SetPassword("sa", "first");
    instance_->AddLogin("other", "second");
    std::weak_ptr<TSqlInstance> kept = instance_;
    instance_.reset();
    ASSERT_FALSE(kept.expired()) << "kept while no session uses it";
    instance_ = TSqlInstance::Open(root);
    EXPECT_EQ(instance_, kept.lock());
    EXPECT_TRUE(instance_->CheckLogin("sa", "first"));
    // As another process would: the stored hash changes, not through this object.
    TSession::Open(PoolConnectionString("master", "first"), instance_)
        ->ExecuteNoRecords("update syslogins set password = (select password from syslogins where name = 'other') "
                           "where name = 'sa'");
    EXPECT_FALSE(instance_->CheckLogin("sa", "first")) << "a verified password does not outlive its change";
    EXPECT_TRUE(instance_->CheckLogin("sa", "second"));

    instance_.reset();
    std::filesystem::remove_all(root);
    instance_ = TSqlInstance::Open(root);
    EXPECT_NE(instance_, kept.lock()) << "a folder made anew is another instance";
    EXPECT_TRUE(instance_->CheckLogin("sa", ""));
    EXPECT_FALSE(instance_->CheckLogin("sa", "second"));

    // Only the last few stay open.
    std::weak_ptr<TSqlInstance> first = instance_;
    instance_.reset();
    std::vector<std::shared_ptr<TSqlInstance>> others;
    for (size_t i = 0; i < TSqlInstance::KeptInstances; ++i)
        TSqlInstance::Open(folder_ + "/other-" + std::to_string(i));
    EXPECT_TRUE(first.expired());
    instance_ = TSqlInstance::Open(root);
}
