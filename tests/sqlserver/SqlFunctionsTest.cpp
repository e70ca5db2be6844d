// The T-SQL functions of the stand-in: GETDATE, CONVERT(float, ...) of date-times,
// DATEDIFF, SCOPE_IDENTITY() and @@IDENTITY, run through sessions as clients send them.
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/DateUtils.h"
#include "tests/sqlserver/SqlFixture.h"

using namespace sqltest;

namespace {

using SqlFunctionsTest = SqlFixture;

// The local time minutes from now, as the stand-in stores date-times.
std::string minutesFromNow(double minutes)
{
    return vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss", vcl::Now() + minutes / vcl::MinsPerDay);
}

std::string one(TSession& session, const std::string& sql, std::vector<TValue> params = {})
{
    Rows rows = Query(session, sql, std::move(params));
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "(" + std::to_string(rows.size()) + " rows)";
}

// The statement of the shell's CRM reminder, blanks as it writes them, and its operator
// conditions.
const std::string kDueActions =
    "select              count(name)            from              crm_activity m            left join              "
    "crm_comminfo i on i.id = m.comminfoid            where            convert(float,begintime - getdate())            "
    "< convert(float,remindtime)/1440            and remindtime > 0 and needremind = 1 and m.statustype<>2 and ";

std::string operatorCondition(int userId)
{
    return " (privilege like '%|" + std::to_string(userId) + ",_1_|%' or privilege like 'all')";
}

TEST_F(SqlFunctionsTest, TheCrmReminderCountsActionsThatAreDueAsSqlServerDoes)
{
    auto session = Connect();
    session->ExecuteNoRecords(
        "create database Crm; use Crm; "
        "create table crm_comminfo(id int identity(1,1), privilege varchar(100)); "
        "create table crm_activity(id int identity(1,1), name varchar(40), comminfoid int, begintime datetime, "
        "remindtime int, needremind int, statustype int)");
    struct Action {
        const char* name;
        double startsInMinutes;
        int remindMinutes;
        int needRemind;
        int status;
        const char* privilege;
    } actions[] = {
        {"soon, for all", 10, 30, 1, 0, "all"},
        {"later than its reminder", 120, 30, 1, 0, "all"},
        {"past, operator 9", -24 * 60, 30, 1, 0, "|9,a1b|"},
        {"soon, no reminder wanted", 10, 30, 0, 0, "all"},
        {"soon, done", 10, 30, 1, 2, "all"},
        {"soon, reminder time 0", 10, 0, 1, 0, "all"},
        {"soon, operator 7", 25, 30, 1, 1, "|7,x1y|"},
        {"soon, operator 7 without the right", 5, 30, 1, 0, "|7,x0y|"},
    };
    for (const Action& a : actions) {
        session->ExecuteNoRecords("insert into crm_comminfo(privilege) values(?)", {TValue::Text(a.privilege)});
        session->ExecuteNoRecords(
            "insert into crm_activity(name, comminfoid, begintime, remindtime, needremind, statustype) "
            "values(?, (select max(id) from crm_comminfo), ?, ?, ?, ?)",
            {TValue::Text(a.name), TValue::Text(minutesFromNow(a.startsInMinutes)), TValue::Integer(a.remindMinutes),
             TValue::Integer(a.needRemind), TValue::Integer(a.status)});
    }
    EXPECT_EQ(one(*session, kDueActions + "1=1"), "4") << "the system manager sees every due action";
    EXPECT_EQ(one(*session, kDueActions + operatorCondition(7)), "2");
    EXPECT_EQ(one(*session, kDueActions + operatorCondition(9)), "2");
    EXPECT_EQ(one(*session, kDueActions + operatorCondition(5)), "1");
}

TEST_F(SqlFunctionsTest, GetDateIsTheLocalTimeOfTheStatement)
{
    auto session = Connect();
    const vcl::TDateTime before = vcl::Now();
    Rows rows = Query(*session, "select getdate(), GETDATE()");
    const vcl::TDateTime after = vcl::Now();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], rows[0][1]) << "one time for the whole statement";
    ASSERT_EQ(rows[0][0].size(), 19u);
    vcl::TDateTime value;
    ASSERT_TRUE(vcl::TryStrToDateTime(rows[0][0], value)) << rows[0][0];
    EXPECT_GE(value, std::floor(before * vcl::SecsPerDay) / vcl::SecsPerDay - 1e-9);
    EXPECT_LE(value, after + 1e-9);
    EXPECT_EQ(vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss", value), rows[0][0]);
}

TEST_F(SqlFunctionsTest, ConvertToFloatCountsDaysSince1900)
{
    auto session = Connect();
    const std::pair<const char*, const char*> cases[] = {
        {"select convert(float, cast('1900-01-02 12:00:00' as datetime))", "1.5"},
        {"select convert(float, cast('1899-12-31 18:00:00' as datetime))", "-0.25"},
        {"select convert(float, cast('2024-01-01' as datetime))", "45290"},
        {"select convert(float, cast('2024-01-01' as datetime) + 1)", "45291"},
        {"select convert(float, cast('2024-03-01' as datetime) - cast('2024-02-28 12:00:00' as datetime))", "1.5"},
        {"select convert(float, 1 + cast('2024-01-01 06:00:00' as datetime) - cast('2024-01-01' as datetime))", "1.25"},
        {"select convert(float, cast('1900-01-03' as datetime) - 2 * 0.5)", "1"},
        {"select convert(float, convert(float, cast('1900-01-03' as datetime)) - 1)", "1"},
        {"select convert(float, case when 1 = 1 then 2 else 3 end + 1)", "3"},
        {"select convert(float, 5 - -2)", "7"},
        {"select convert(float, 3)", "3"},
        {"select convert(float, ' 2.5 ')", "2.5"},
        {"select convert(float, null)", "NULL"},
        {"select convert(float, '1' + '2')", "12"},
    };
    for (const auto& [sql, expected] : cases) EXPECT_EQ(one(*session, sql), expected) << sql;
    EXPECT_EQ(one(*session, "select convert(float, ? - cast('2024-01-01' as datetime))", {TValue::Text("2024-01-02 06:00:00")}),
              "1.25")
        << "a parameter meeting a date-time is read as one";

    // Text is no date-time until it is converted to one: it is a number's text, or refused.
    const std::pair<const char*, std::string> errors[] = {
        {"select convert(float, 'abc')", texts::ConversionFailed("float")},
        {"select convert(float, '2024-01-01')", texts::ConversionFailed("float")},
        {"select convert(float, '2024-01-01' + 1)", texts::TextToIntFailed("2024-01-01")},
        {"select convert(float, '2024-03-01 00:00:00' - '2024-02-28 12:00:00')", texts::SubtractOnText},
        {"select convert(float, 'abc' - 1)", texts::TextToIntFailed("abc")},
        {"select convert(float, 'abc' - 'def')", texts::SubtractOnText},
        {"select convert(float, cast('1753-01-01' as datetime) - 1)", texts::DateTimeOverflow},
        {"select convert(float, 1 < 2)", "Incorrect syntax near '<'."},
    };
    for (const auto& [sql, message] : errors) EXPECT_EQ(ErrorOf([&] { Query(*session, sql); }), message) << sql;
    // mw_float and its arithmetic are no functions of T-SQL.
    for (const char* sql : {"select mw_float(1)", "select mw_add(1, 2)", "select mw_sub(1, 2)"})
        EXPECT_NE(ErrorOf([&] { Query(*session, sql); }).find("is not a recognized built-in function name"), std::string::npos)
            << sql;
}

TEST_F(SqlFunctionsTest, DateDiffCountsTheBoundariesCrossed)
{
    auto session = Connect();
    const std::pair<const char*, const char*> cases[] = {
        {"datediff(day, '2024-01-01 23:59:59', '2024-01-02 00:00:00')", "1"},
        {"datediff(dd, '2024-01-02', '2024-01-01 23:59:59')", "-1"},
        {"datediff(day, '2024-02-28', '2024-03-01')", "2"},
        {"datediff(hour, '2024-01-01 10:59:59', '2024-01-01 11:00:00')", "1"},
        {"datediff(hh, '2024-01-01 10:00:00', '2024-01-01 10:59:59')", "0"},
        {"datediff(minute, '2024-01-01 10:00:59', '2024-01-01 10:01:00')", "1"},
        {"datediff(mi, '2024-01-01', '2024-01-02')", "1440"},
        {"datediff(n, '2024-01-01', '2024-01-02')", "1440"},
        {"datediff(second, '2024-01-01 10:00:00', '2024-01-01 10:01:30')", "90"},
        {"datediff(ms, '2024-01-01 10:00:00', '2024-01-01 10:00:01.5')", "1500"},
        {"datediff(month, '2023-12-31', '2024-01-01')", "1"},
        {"datediff(year, '2023-12-31', '2024-01-01')", "1"},
        {"datediff(quarter, '2024-03-31', '2024-04-01')", "1"},
        {"datediff(week, '2024-01-06', '2024-01-07')", "1"},
        {"datediff(wk, '2024-01-07', '2024-01-13')", "0"},
        {"DATEDIFF(Day, 0, '1900-01-11')", "10"},
        {"datediff(day, null, '2024-01-01')", "NULL"},
    };
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(one(*session, std::string("select ") + expression), expected) << expression;

    session->ExecuteNoRecords("create table Agenda(startsAt datetime)");
    session->ExecuteNoRecords("insert into Agenda values(?)", {TValue::Text(minutesFromNow(90.5))});
    const std::string minutes = one(*session, "select datediff(minute, getdate(), startsAt) from Agenda");
    EXPECT_TRUE(minutes == "90" || minutes == "91") << minutes;

    const std::pair<const char*, std::string> errors[] = {
        {"select datediff(fortnight, '2024-01-01', '2024-01-02')", texts::UnknownDatePart("fortnight")},
        {"select datediff(millisecond, '1900-01-01', '2024-01-01')", texts::DateDiffOverflow},
        {"select datediff(day, 'soon', '2024-01-01')", texts::DateConversionFailed},
    };
    for (const auto& [sql, message] : errors) EXPECT_EQ(ErrorOf([&] { Query(*session, sql); }), message) << sql;
}

TEST_F(SqlFunctionsTest, IdentitiesFollowTheSessionAndItsScopes)
{
    auto session = Connect();
    session->ExecuteNoRecords(
        "create table Item(ID int identity(1,1), Note varchar(20)); "
        "create table Audit(AuditID int identity(1,1), ItemID int); "
        "create table Plain(Note varchar(20)); "
        "insert into Audit(ItemID) values(0), (0), (0), (0), (0)");
    auto fresh = Connect();
    EXPECT_EQ(Query(*fresh, "select scope_identity(), @@identity"), (Rows{{"NULL", "NULL"}}))
        << "nothing inserted on this session yet";

    EXPECT_EQ(Query(*session, "insert into Item(Note) values('a'); select SCOPE_IDENTITY(), @@IDENTITY"),
              (Rows{{"1", "1"}}));
    EXPECT_EQ(Query(*session, "insert into Item(Note) values('b'), ('c'); insert into Plain values('x'); "
                              "select scope_identity(), @@identity"),
              (Rows{{"3", "3"}}))
        << "the last value generated; an insert without identity leaves both";
    EXPECT_EQ(Query(*session, "select scope_identity(), @@identity"), (Rows{{"NULL", "3"}}))
        << "a new batch is a new scope";

    // A trigger's insert is another scope: only @@IDENTITY sees it.
    StoreTrigger("create trigger Item_Audit after insert on Item begin insert into Audit(ItemID) values(new.ID); end");
    EXPECT_EQ(Query(*session, "insert into Item(Note) values('d'); select scope_identity(), @@identity"),
              (Rows{{"4", "6"}}));

    // So is a procedure: its own SCOPE_IDENTITY inside, the caller's outside.
    session->ExecuteNoRecords("drop trigger Item_Audit");
    session->ExecuteNoRecords(
        "create procedure AddItem @note varchar(20) as insert into Item(Note) values(@note); "
        "select scope_identity() as [Inner], @@identity as Session");
    EXPECT_EQ(Query(*session, "exec AddItem 'e'; select scope_identity(), @@identity"),
              (Rows{{"5", "5"}, {"NULL", "5"}}));
    EXPECT_EQ(Query(*fresh, "select @@identity"), (Rows{{"NULL"}})) << "another session's inserts are not seen";
}

TEST_F(SqlFunctionsTest, TwoSessionsInsertingAtOnceEachSeeTheirOwnIdentity)
{
    constexpr int kRounds = 100;
    {
        auto setup = Connect();
        setup->ExecuteNoRecords("create database Shared; use Shared; "
                                "create table Ledger(ID int identity(1,1), Worker int, Round int)");
    }
    std::mutex mutex;
    std::vector<std::string> problems;
    std::set<std::string> seen;
    auto work = [&](int worker) {
        try {
            auto session = TSession::Open(PoolConnectionString("Shared"), instance_);
            for (int round = 0; round < kRounds; ++round) {
                Rows ids = Query(*session,
                                 "insert into Ledger(Worker, Round) values(?, ?); select SCOPE_IDENTITY(), @@IDENTITY",
                                 {TValue::Integer(worker), TValue::Integer(round)});
                Rows owner = Query(*session, "select Worker, Round from Ledger where ID = ?",
                                   {TValue::Integer(std::stoll(ids.at(0).at(0)))});
                std::lock_guard lock(mutex);
                if (ids[0][0] != ids[0][1]) problems.push_back("scope and session differ: " + ids[0][0] + "/" + ids[0][1]);
                if (owner != Rows{{std::to_string(worker), std::to_string(round)}})
                    problems.push_back("worker " + std::to_string(worker) + " got identity " + ids[0][0] +
                                       " of another row");
                if (!seen.insert(ids[0][0]).second) problems.push_back("identity " + ids[0][0] + " given twice");
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            problems.push_back(e.what());
        }
    };
    std::thread first(work, 1), second(work, 2);
    first.join();
    second.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(seen.size(), size_t(2 * kRounds));
}

}  // namespace
