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
#include <iterator>
#include <optional>
#include <thread>

#include "platform/core/CutOff.h"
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

namespace {

// A memory meter that notes the slow checks it counts: how many at once at most, the bytes
// each asked, and for each thread's asker when its checks began and ended.
struct TCheckMeters {
    std::mutex lock;
    int inUse = 0;
    int most = 0;
    std::vector<size_t> asked;
    std::vector<std::string> order;  // the askers of the checks, as they began
    std::map<std::string, std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>>
        spans;  // by asker
    bool refuse = false;
    // The checks of askers beginning with held keep their places, before hashing, until it is
    // emptied.
    std::string held;
    std::condition_variable changed;  // a check began or ended, or held was emptied

    class TMeter final : public vcl::TMemoryMeter {
    public:
        TMeter(TCheckMeters& all, std::string asker) : all_(all), asker_(std::move(asker)) {}
        bool Take(size_t bytes) override
        {
            std::unique_lock guard(all_.lock);
            if (all_.refuse) return false;
            all_.most = std::max(all_.most, ++all_.inUse);
            all_.asked.push_back(bytes);
            all_.order.push_back(asker_);
            all_.spans[asker_].push_back({std::chrono::steady_clock::now(), {}});
            all_.changed.notify_all();
            all_.changed.wait(guard, [&] { return all_.held.empty() || !asker_.starts_with(all_.held); });
            return true;
        }
        void Give(size_t) override
        {
            std::lock_guard guard(all_.lock);
            --all_.inUse;
            all_.spans[asker_].back().second = std::chrono::steady_clock::now();
            all_.changed.notify_all();
        }

    private:
        TCheckMeters& all_;
        std::string asker_;
    };

    // CheckLogin(name, password) for asker on a thread of its own, under a meter of this.
    std::thread Check(TSqlInstance& instance, const std::string& asker, const std::string& name,
                      const std::string& password, std::atomic<int>& refused)
    {
        return std::thread([&, asker, name, password] {
            TMeter meter(*this, asker);
            vcl::TMemoryMeterScope metered(&meter);
            TLoginAsker asking(asker);
            refused += instance.CheckLogin(name, password) ? 0 : 1;
        });
    }
};

}  // namespace

// Slow checks are bounded: at most SlowCheckPlaces() run at once, each counting the memory its
// hash names on the calling thread's meter (refused there, the check fails with the bound's
// text and counts as no check); one asker's run one at a time, each after the pause its failures
// in a row have earned; a wait for that pause ends at the thread's cut-off.
TEST_F(SqlInstanceTest, SlowChecksRunAFewAtATimeAndEachAskersOneAtATimeAfterItsPause)
{
    instance_->AddLogin("clerk", "right");
    TCheckMeters meters;
    std::atomic<int> refused{0};
    const int places = TSqlInstance::SlowCheckPlaces();
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3 * places; ++i)
            threads.push_back(meters.Check(*instance_, "10.0.0." + std::to_string(i), "clerk", "wrong-" + std::to_string(i), refused));
        for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(refused.load(), 3 * places);
    EXPECT_LE(meters.most, places);
    for (size_t bytes : meters.asked) EXPECT_EQ(bytes, size_t(crypto_pwhash_MEMLIMIT_INTERACTIVE));

    // One asker's three wrong passwords at once: one after another, each after its pause.
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) threads.push_back(meters.Check(*instance_, "10.0.1.1", "clerk", "wrong-" + std::to_string(i), refused));
        for (std::thread& t : threads) t.join();
    }
    const auto& spans = meters.spans["10.0.1.1"];
    ASSERT_EQ(spans.size(), 3u);
    for (size_t k = 1; k < spans.size(); ++k)
        EXPECT_GE(spans[k].first - spans[k - 1].second, TSqlInstance::SlowCheckPause(static_cast<int>(k))) << k;

    // Refused by the meter: the bound's text, and no check made.
    meters.refuse = true;
    const uint64_t before = instance_->SlowChecks();
    {
        TCheckMeters::TMeter meter(meters, "10.0.2.1");
        vcl::TMemoryMeterScope metered(&meter);
        EXPECT_EQ(ErrorOf([&] { instance_->CheckLogin("clerk", "wrong"); }), texts::PasswordCheckPastBound);
    }
    EXPECT_EQ(instance_->SlowChecks(), before);
    meters.refuse = false;

    // The asker that failed three times waits; its cut-off has passed.
    vcl::TCutOff cutOff;
    cutOff.At(vcl::TCutOff::Clock::now());
    {
        vcl::TCutOffScope scope(&cutOff);
        TLoginAsker asking("10.0.1.1");
        EXPECT_EQ(ErrorOf([&] { instance_->CheckLogin("clerk", "wrong-3"); }), texts::QueryTimeout);
    }
    // Another asker's right password is checked at once, and remembered.
    TLoginAsker asking("10.0.3.1");
    EXPECT_TRUE(instance_->CheckLogin("clerk", "right"));
}

// A free place goes to the check of a login that has not kept failing before those of one that
// has: a right password not checked before, asked while a flood of wrong passwords of another
// login from fresh addresses waits, is checked next.
TEST_F(SqlInstanceTest, AFloodOfOneLoginsWrongPasswordsHoldsUpAnotherLoginsCheckNoLonger)
{
    instance_->AddLogin("clerk", "right");
    instance_->AddLogin("keeper", "other");
    // The keeper's password becomes the clerk's by a statement: not remembered, a slow check.
    Connect()->ExecuteNoRecords(
        "update syslogins set password = (select password from syslogins where name = 'clerk') where name = 'keeper'");
    const int places = TSqlInstance::SlowCheckPlaces();
    const int flood = 8 * places;
    TCheckMeters meters;
    std::atomic<int> refused{0}, keeperRefused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < flood; ++i)
        threads.push_back(meters.Check(*instance_, "10.1.0." + std::to_string(i), "clerk", "wrong-" + std::to_string(i), refused));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a guard only
    while (refused.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t begunBefore = 0;
    {
        std::lock_guard guard(meters.lock);
        begunBefore = meters.order.size();
    }
    threads.push_back(meters.Check(*instance_, "10.2.0.1", "keeper", "right", keeperRefused));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), flood);
    EXPECT_EQ(keeperRefused.load(), 0);
    const auto keeper = std::find(meters.order.begin(), meters.order.end(), "10.2.0.1");
    ASSERT_NE(keeper, meters.order.end());
    // Those that began between the ask and the keeper's check: the places freed meanwhile.
    EXPECT_LE(keeper - meters.order.begin() - static_cast<std::ptrdiff_t>(begunBefore), places)
        << "of " << flood << " wrong passwords";
}

// Half the places are kept for askers and logins that have not failed: a flood of a failed
// login's checks holds the other half at most, and a right password not checked before, from a
// fresh address, begins and ends beside it, queued after it.
TEST_F(SqlInstanceTest, ACheckOfAnAskerAndLoginThatHaveNotFailedTakesThePlaceKeptBesideAFlood)
{
    const int places = TSqlInstance::SlowCheckPlaces();
    if (places < 2) GTEST_SKIP() << "one place keeps none";
    instance_->AddLogin("clerk", "right");
    instance_->AddLogin("keeper", "other");
    // The keeper's password becomes the clerk's by a statement: not remembered, a slow check.
    Connect()->ExecuteNoRecords(
        "update syslogins set password = (select password from syslogins where name = 'clerk') where name = 'keeper'");
    TCheckMeters meters;
    std::atomic<int> refused{0}, keeperRefused{0};
    meters.Check(*instance_, "10.3.0.1", "clerk", "wrong", refused).join();
    ASSERT_EQ(refused.load(), 1);
    {
        std::lock_guard guard(meters.lock);
        meters.held = "10.4.";
    }
    const int flood = 4 * places;
    std::vector<std::thread> threads;
    for (int i = 0; i < flood; ++i)
        threads.push_back(meters.Check(*instance_, "10.4.0." + std::to_string(i), "clerk", "wrong-" + std::to_string(i), refused));
    bool keeperDone = false;
    const int failing = std::max(1, places / 2);
    {
        std::unique_lock guard(meters.lock);
        // Guards only: the flood fills the places open to it, and the keeper's check ends.
        meters.changed.wait_for(guard, std::chrono::seconds(60), [&] { return meters.inUse >= failing; });
        // Given a moment, the flood takes no more.
        EXPECT_FALSE(meters.changed.wait_for(guard, std::chrono::milliseconds(300), [&] { return meters.inUse > failing; }))
            << meters.inUse << " of the flood's checks at once, " << places << " places";
        threads.push_back(meters.Check(*instance_, "10.5.0.1", "keeper", "right", keeperRefused));
        keeperDone = meters.changed.wait_for(guard, std::chrono::seconds(60), [&] {
            const auto spans = meters.spans.find("10.5.0.1");
            return spans != meters.spans.end() && spans->second.back().second != std::chrono::steady_clock::time_point{};
        });
        meters.held.clear();
        meters.changed.notify_all();
    }
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(keeperDone) << "the keeper's check waited for a place the flood held";
    EXPECT_EQ(keeperRefused.load(), 0);
    EXPECT_EQ(refused.load(), flood + 1);
    EXPECT_LE(meters.most, places);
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
