// The local server against PostgreSQL, statement by statement: the pairs of StatementPairs.h run
// on the same rows in the local server (a session on a temporary instance) and in a PostgreSQL
// cluster the test starts for itself, their answers compared value by value and row by row (or
// their faults by kind: overflow, divide by zero, ...). A change is compared by its count and by
// its target's rows after it, then undone on both sides.
//
// Settings: MW_DIFF_SECONDS (25) bounds the run; MW_DIFF_CLASSES names the classes to run
// ("all", or names separated by commas; the classes on by default otherwise); MW_FUZZ_SEED
// another seed. Without PostgreSQL's programs the test is skipped, and says so loudly.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Windows.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlSession.h"
#include "tests/sqldiff/PostgresCluster.h"
#include "tests/sqldiff/StatementPairs.h"

namespace {

using namespace sqldiff;
using namespace sqlserver;

// An answer: rows of values as text, or a fault's kind; for a change, its count and then its
// target's rows.
struct TAnswer {
    std::string fault;  // "" when it ran
    std::string count;
    std::vector<std::vector<std::string>> rows;

    bool operator==(const TAnswer&) const = default;

    std::string Text() const
    {
        std::ostringstream out;
        if (!fault.empty()) return "fault: " + fault;
        if (!count.empty()) out << "count " << count << "; ";
        for (const auto& row : rows) {
            out << "(";
            for (size_t c = 0; c < row.size(); ++c) out << (c ? ", " : "") << row[c];
            out << ") ";
        }
        return out.str();
    }
};

// A number's text as both sides agree on it: no trailing zeros of its fraction, no "-0".
std::string Plain(std::string value)
{
    if (value.empty()) return value;
    const size_t digits = value[0] == '-' ? 1 : 0;
    const size_t dot = value.find('.');
    if (dot == std::string::npos || dot == digits) return value;
    for (size_t i = digits; i < value.size(); ++i)
        if (i != dot && (value[i] < '0' || value[i] > '9')) return value;
    while (value.back() == '0') value.pop_back();
    if (value.back() == '.') value.pop_back();
    if (value == "-0") value = "0";
    return value;
}

// The kinds of faults both sides raise, by the local server's texts and PostgreSQL's states.
std::string KindOfLocal(const std::string& message)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"Divide by zero error encountered.", "divide by zero"},
        {"Arithmetic overflow error", "overflow"},
        {"Subquery returned more than 1 value.", "more than one row"},
        {"Invalid length parameter passed to the substring function.", "negative length"},
        {"Violation of PRIMARY KEY constraint", "duplicate key"},
        {"Violation of UNIQUE KEY constraint", "duplicate key"},
        {"Cannot insert duplicate key row", "duplicate key"},
        {"Cannot insert the value NULL", "null"},
        {"String or binary data would be truncated.", "too long"},
    };
    for (const auto& [start, kind] : kinds)
        if (message.starts_with(start)) return kind;
    return "other: " + message;
}

std::string KindOfPostgres(const char* state, const char* message)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"22012", "divide by zero"}, {"22003", "overflow"},       {"21000", "more than one row"},
        {"22011", "negative length"}, {"23505", "duplicate key"}, {"23502", "null"},
        {"22001", "too long"},
    };
    for (const auto& [code, kind] : kinds)
        if (state && std::string_view(state) == code) return kind;
    return std::string("other: ") + (message ? message : "");
}

class TPostgresSide {
public:
    explicit TPostgresSide(const std::string& connection) : c_(PQconnectdb(connection.c_str())) {}
    ~TPostgresSide() { PQfinish(c_); }
    TPostgresSide(const TPostgresSide&) = delete;
    TPostgresSide& operator=(const TPostgresSide&) = delete;

    bool Connected() const { return PQstatus(c_) == CONNECTION_OK; }
    std::string Error() const { return PQerrorMessage(c_); }

    // Runs sql: its rows, or its fault.
    TAnswer Run(const std::string& sql, std::string* count = nullptr)
    {
        TAnswer answer;
        PGresult* r = PQexec(c_, sql.c_str());
        const auto status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            answer.fault = KindOfPostgres(PQresultErrorField(r, PG_DIAG_SQLSTATE), PQresultErrorMessage(r));
        } else {
            if (count) *count = PQcmdTuples(r);
            for (int i = 0; i < PQntuples(r); ++i) {
                std::vector<std::string> row;
                for (int c = 0; c < PQnfields(r); ++c)
                    row.push_back(PQgetisnull(r, i, c) ? "NULL" : Plain(PQgetvalue(r, i, c)));
                answer.rows.push_back(std::move(row));
            }
        }
        PQclear(r);
        return answer;
    }

private:
    PGconn* c_;
};

class TLocalSide {
public:
    explicit TLocalSide(TSession& session) : session_(session) {}

    TAnswer Run(const std::string& sql, std::string* count = nullptr)
    {
        TAnswer answer;
        try {
            if (count) {
                *count = std::to_string(session_.ExecuteNoRecords(sql));
                return answer;
            }
            TCursor cursor = session_.Execute(sql);
            while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
            while (!cursor.AtEnd() && cursor.Next()) {
                std::vector<std::string> row;
                for (int c = 0; c < cursor.ColumnCount(); ++c) {
                    const TValue v = cursor.Value(c);
                    row.push_back(v.IsNull() ? "NULL" : Plain(v.ToText()));
                }
                answer.rows.push_back(std::move(row));
            }
        } catch (const ESqlError& e) {
            answer = TAnswer{};
            answer.fault = KindOfLocal(e.Message());
        }
        return answer;
    }

    TSession& Session() { return session_; }

private:
    TSession& session_;
};

std::vector<bool> ClassesToRun()
{
    std::vector<bool> on;
    for (const TClassInfo& info : kClasses) on.push_back(info.onByDefault);
    const char* named = std::getenv("MW_DIFF_CLASSES");
    if (!named || !*named) return on;
    const std::string list = named;
    for (size_t c = 0; c < kClasses.size(); ++c) {
        const std::string name = kClasses[c].name;
        on[c] = list == "all" || ("," + list + ",").find("," + name + ",") != std::string::npos;
    }
    return on;
}

int RunSeconds()
{
    const char* seconds = std::getenv("MW_DIFF_SECONDS");
    return seconds ? std::max(1, std::atoi(seconds)) : 25;
}

TEST(Differential, TheLocalServerAnswersAsPostgreSqlWhereTheirLanguagesAgree)
{
    const std::string programs = TPostgresCluster::FindPrograms();
    if (programs.empty()) {
        const char* banner =
            "\n********************************************************************************\n"
            "* The differential test against PostgreSQL did NOT run: no PostgreSQL server    *\n"
            "* programs (initdb, postgres) under /usr/lib/postgresql/<version>/bin, nor      *\n"
            "* MW_POSTGRES_BIN. scripts/setup installs the package postgresql.               *\n"
            "********************************************************************************\n";
        std::fputs(banner, stderr);
        GTEST_SKIP() << banner;
    }
    std::string why;
    const auto cluster = TPostgresCluster::Start(programs, why);
    ASSERT_TRUE(cluster) << "PostgreSQL's programs are in " << programs << " but no cluster started: " << why;
    TPostgresSide postgres(cluster->ConnectionString());
    ASSERT_TRUE(postgres.Connected()) << postgres.Error();

    std::string folder = win::GetTempPath() + "mwdiff-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    struct TRemove {
        std::string folder;
        ~TRemove()
        {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } remove{folder};
    auto instance = TSqlInstance::Open(folder + "/server");
    TSession::Open("Provider=SQLOLEDB.1;User ID=sa;Password=;Data Source=(local)", instance)
        ->ExecuteNoRecords("create database Diff");
    auto session = TSession::Open("Provider=SQLOLEDB.1;User ID=sa;Password=;Initial Catalog=Diff;Data Source=(local)",
                                  instance);
    TLocalSide local(*session);

    const std::vector<bool> on = ClassesToRun();
    const bool mixedCase = on[static_cast<size_t>(TClass::BinaryCollation)];
    const TSchema schema = Schema(mixedCase);
    for (const std::string& sql : schema.tsql) ASSERT_EQ(local.Run(sql, nullptr).fault, "") << sql;
    for (const std::string& sql : schema.postgres) ASSERT_EQ(postgres.Run(sql).fault, "") << sql;

    std::vector<TClass> classes;
    for (size_t c = 0; c < kClasses.size(); ++c) {
        if (on[c]) classes.push_back(static_cast<TClass>(c));
        else std::printf("differential: class %s off: %s\n", kClasses[c].name, kClasses[c].why);
    }
    ASSERT_FALSE(classes.empty()) << "MW_DIFF_CLASSES names no class";

    struct TTally {
        int statements = 0, faults = 0, rows = 0, mismatches = 0;
    };
    std::map<TClass, TTally> tally;
    TPairMaker maker(sqltest::FuzzSeed(20261218), mixedCase);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(RunSeconds());
    int run = 0, shown = 0;
    for (; std::chrono::steady_clock::now() < end; ++run) {
        const TClass what = classes[static_cast<size_t>(run) % classes.size()];
        const TStatementPair pair = maker.Next(what);
        TAnswer mine, theirs;
        if (pair.target.empty()) {
            mine = local.Run(pair.tsql);
            theirs = postgres.Run(pair.postgres);
        } else {
            const std::string read = "select * from " + pair.target + " order by Id";
            session->BeginTrans();
            std::string count;
            mine = local.Run(pair.tsql, &count);
            if (mine.fault.empty()) mine.count = count;
            // What a fault leaves: SQL Server undoes the statement.
            const TAnswer after = local.Run(read);
            mine.rows = after.rows;
            if (session->InTransaction()) session->RollbackTrans();

            ASSERT_EQ(postgres.Run("begin").fault, "");
            std::string theirCount;
            theirs = postgres.Run(pair.postgres, &theirCount);
            if (theirs.fault.empty()) {
                theirs.count = theirCount;
                theirs.rows = postgres.Run(read).rows;
            }
            ASSERT_EQ(postgres.Run("rollback").fault, "");
            if (!theirs.fault.empty()) theirs.rows = postgres.Run(read).rows;
        }
        TTally& t = tally[what];
        ++t.statements;
        if (!mine.fault.empty() && mine.fault == theirs.fault) ++t.faults;
        t.rows += static_cast<int>(theirs.rows.size());
        const bool generatorFault = mine.fault.starts_with("other") || theirs.fault.starts_with("other");
        // A statement that overflows on one row or operand and divides by zero on another raises
        // whichever its engine meets first: neither language orders rows or operands.
        const auto arithmetic = [](const std::string& fault) { return fault == "overflow" || fault == "divide by zero"; };
        if (arithmetic(mine.fault) && arithmetic(theirs.fault)) mine.fault = theirs.fault;
        if (mine == theirs && !generatorFault) continue;
        ++t.mismatches;
        if (++shown <= 30)
            ADD_FAILURE() << InfoOf(what).name << (generatorFault ? " (a fault neither side should raise)" : "")
                          << "\n  T-SQL:      " << pair.tsql << "\n  PostgreSQL: " << pair.postgres
                          << "\n  local:      " << mine.Text() << "\n  PostgreSQL: " << theirs.Text();
    }
    std::printf("differential: %d statements in %d s (seed %llu)\n", run, RunSeconds(),
                static_cast<unsigned long long>(sqltest::FuzzSeed(20261218)));
    int mismatches = 0;
    for (const auto& [what, t] : tally) {
        std::printf("  %-20s %6d statements, %5d faults alike, %7d rows, %d mismatches\n", InfoOf(what).name,
                    t.statements, t.faults, t.rows, t.mismatches);
        mismatches += t.mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
