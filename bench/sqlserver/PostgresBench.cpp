// The local server against PostgreSQL on exact amounts, measured side by side in one run: the
// local server in this process through a session (as sqlserver_bench measures it), PostgreSQL
// 15 over libpq with one worker (no parallel plans), both on a table of 1,000,000 rows (unless
// given) with an amount of numeric(19, 4) (decimal(19, 4) here, and a money column beside it):
//  1. a grouped sum by 1,000 accounts;
//  2. sum(round(amount * 1.17, 2)) over all rows;
//  3. every amount in order (ORDER BY amount), each row read by the client;
//  4. a join of 100,000 x 100,000 rows on their keys with a filter on the amount, counted and
//     summed.
// Best of the rounds each; the ratio is the local server's time over PostgreSQL's. The answers
// of both are compared as numbers: an exactness that differs fails the run.
// PostgreSQL is the one that the libpq connection string in MW_POSTGRES names, else
// "host=127.0.0.1 port=55432 dbname=postgres user=postgres"; when none answers (or MW_POSTGRES is set empty)
// the local server's figures are printed alone. The tables go in a schema mw_bench, dropped at
// the end.
// Usage: sqlserver_postgres_bench [rows, 1,000,000] [rounds, 3]
#include <libpq-fe.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/Timing.h"
#include "platform/core/Windows.h"
#include "platform/sqlserver/SqlSession.h"

using namespace sqlserver;

namespace {

constexpr int kAccounts = 1000;
constexpr int kJoinRows = 100000;

// The amount of row i, as text with four places: the same on both sides.
std::string AmountOf(int64_t i)
{
    const int64_t units = (i * 7919 + 13) % 100000000;  // under 10,000.0000
    std::string text = std::to_string(units / 10000) + ".";
    const std::string places = std::to_string(units % 10000);
    return text + std::string(4 - places.size(), '0') + places;
}

// A decimal text without trailing zeros of its fraction, so that "3.50" and "3.5000" compare.
std::string Plain(std::string text)
{
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// One query's answer as both sides give it: a few values in text, compared as numbers.
using TAnswer = std::vector<std::string>;

struct TMeasure {
    std::string what;
    double standIn = 0, standInMoney = 0, postgres = 0;
    TAnswer standInAnswer, moneyAnswer, postgresAnswer;
};

double Best(int rounds, const std::function<void()>& step)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) best = std::min(best, benchref::Seconds(step));
    return best;
}

// The local server: a session on a database of its own.
class TStandIn {
public:
    explicit TStandIn(int rows)
    {
        folder_ = win::GetTempPath() + "mwpg-bench-XXXXXX";
        if (!::mkdtemp(folder_.data())) throw std::runtime_error("no temporary folder");
        instance_ = TSqlInstance::Open(folder_);
        session_ = TSession::Open(connection("master"), instance_);
        session_->SetCommandTimeout(0);
        session_->ExecuteNoRecords("create database PgBench; use PgBench");
        session_->ExecuteNoRecords(
            "create table Ledger (Id int primary key, Account int, Amount decimal(19, 4), M money); "
            "create table A (Id int primary key, Amount decimal(19, 4), M money); "
            "create table B (Id int primary key, Amount decimal(19, 4), M money)");
        fill("Ledger", rows, true);
        fill("A", std::min(rows, kJoinRows), false);
        fill("B", std::min(rows, kJoinRows), false);
    }
    ~TStandIn()
    {
        session_.reset();
        instance_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The rows of sql: every value as text, or with orderOnly the count, first, middle and last
    // of its first column, read as a client reads each row.
    TAnswer Run(const std::string& sql, bool orderOnly = false)
    {
        TCursor cursor = session_->Execute(sql);
        TAnswer answer;
        if (!orderOnly) {
            while (cursor.Next())
                for (int c = 0; c < cursor.ColumnCount(); ++c) answer.push_back(Plain(cursor.Value(c).ToText()));
            return answer;
        }
        // Each row's value as a client reads it; a decimal's view holds its value, not the row's.
        int64_t rows = 0;
        TValueView first, last;
        while (cursor.Next()) {
            last = cursor.Get(0);
            if (rows++ == 0) first = last;
        }
        return {std::to_string(rows), Plain(first.ToValue().ToText()), Plain(last.ToValue().ToText())};
    }

private:
    static std::string connection(const std::string& database)
    {
        return "Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=" + database + ";Data Source=(local)";
    }
    void fill(const std::string& table, int rows, bool account)
    {
        const std::string sql = account ? "insert into Ledger (Id, Account, Amount, M) values (?, ?, ?, ?)"
                                        : "insert into " + table + " (Id, Amount, M) values (?, ?, ?)";
        session_->BeginTrans();
        for (int i = 0; i < rows; ++i) {
            const std::string amount = AmountOf(table == "B" ? i * 3 + 1 : i);
            if (account)
                session_->ExecuteNoRecords(sql, {TValue::Integer(i), TValue::Integer(i % kAccounts), TValue::Text(amount),
                                                 TValue::Text(amount)});
            else
                session_->ExecuteNoRecords(sql, {TValue::Integer(i), TValue::Text(amount), TValue::Text(amount)});
        }
        session_->CommitTrans();
    }

    std::string folder_;
    std::shared_ptr<TSqlInstance> instance_;
    std::unique_ptr<TSession> session_;
};

// PostgreSQL over libpq, one worker.
class TPostgres {
public:
    static std::unique_ptr<TPostgres> Connect(const std::string& conninfo)
    {
        PGconn* c = PQconnectdb(conninfo.c_str());
        if (PQstatus(c) != CONNECTION_OK) {
            std::printf("no PostgreSQL at \"%s\" (%s): the local server's figures alone\n", conninfo.c_str(),
                        PQerrorMessage(c));
            PQfinish(c);
            return nullptr;
        }
        return std::unique_ptr<TPostgres>(new TPostgres(c));
    }
    ~TPostgres()
    {
        exec("drop schema if exists mw_bench cascade");
        PQfinish(c_);
    }
    TPostgres(const TPostgres&) = delete;
    TPostgres& operator=(const TPostgres&) = delete;

    std::string Version() { return PQparameterStatus(c_, "server_version"); }

    void Fill(int rows)
    {
        exec("set client_min_messages = warning");
        exec("set max_parallel_workers_per_gather = 0");
        exec("drop schema if exists mw_bench cascade");
        exec("create schema mw_bench");
        exec("set search_path = mw_bench");
        // The amounts as AmountOf makes them.
        const std::string amount = "(((i::bigint * 7919 + 13) % 100000000) / 10000.0)::numeric(19, 4)";
        const std::string amountB = "((((i::bigint * 3 + 1) * 7919 + 13) % 100000000) / 10000.0)::numeric(19, 4)";
        exec("create table Ledger (Id int primary key, Account int, Amount numeric(19, 4))");
        exec("insert into Ledger select i, i % " + std::to_string(kAccounts) + ", " + amount +
             " from generate_series(0, " + std::to_string(rows - 1) + ") i");
        const std::string join = std::to_string(std::min(rows, kJoinRows) - 1);
        exec("create table A (Id int primary key, Amount numeric(19, 4))");
        exec("insert into A select i, " + amount + " from generate_series(0, " + join + ") i");
        exec("create table B (Id int primary key, Amount numeric(19, 4))");
        exec("insert into B select i, " + amountB + " from generate_series(0, " + join + ") i");
        exec("vacuum analyze");
    }

    TAnswer Run(const std::string& sql, bool orderOnly = false)
    {
        PGresult* r = PQexec(c_, sql.c_str());
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            const std::string message = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("PostgreSQL: " + message);
        }
        TAnswer answer;
        const int rows = PQntuples(r);
        if (!orderOnly) {
            for (int i = 0; i < rows; ++i)
                for (int c = 0; c < PQnfields(r); ++c) answer.push_back(Plain(PQgetvalue(r, i, c)));
        } else {
            // Each row's value as a client reads it.
            const char* first = rows ? PQgetvalue(r, 0, 0) : "";
            const char* last = first;
            for (int i = 0; i < rows; ++i) last = PQgetvalue(r, i, 0);
            answer = {std::to_string(rows), Plain(first), Plain(last)};
        }
        PQclear(r);
        return answer;
    }

private:
    explicit TPostgres(PGconn* c) : c_(c) {}
    void exec(const std::string& sql)
    {
        PGresult* r = PQexec(c_, sql.c_str());
        const auto status = PQresultStatus(r);
        const std::string message = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error("PostgreSQL: " + message);
    }
    PGconn* c_;
};

std::string LoadText()
{
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

std::string Joined(const TAnswer& answer, size_t most = 4)
{
    std::string out;
    for (size_t k = 0; k < answer.size() && k < most; ++k) out += (k ? ", " : "") + answer[k];
    if (answer.size() > most) out += ", ... (" + std::to_string(answer.size()) + " values)";
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rows = std::max(kAccounts, argc > 1 ? std::atoi(argv[1]) : 1000000);
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const char* named = std::getenv("MW_POSTGRES");
    const std::string conninfo = named ? named : "host=127.0.0.1 port=55432 dbname=postgres user=postgres connect_timeout=3";
    std::unique_ptr<TPostgres> postgres = conninfo.empty() ? nullptr : TPostgres::Connect(conninfo);
    try {
        std::printf("filling %d rows (and 2 x %d for the join) ...\n", rows, std::min(rows, kJoinRows));
        TStandIn standIn(rows);
        if (postgres) postgres->Fill(rows);
        const std::string join = "5000";  // about half of the amounts
        struct TQuery {
            const char* what;
            std::string standIn, money, postgres;
            bool orderOnly;
        };
        const TQuery queries[] = {
            {"grouped sum by 1,000 accounts", "select Account, sum(Amount) from Ledger group by Account order by Account",
             "select Account, sum(M) from Ledger group by Account order by Account",
             "select Account, sum(Amount) from Ledger group by Account order by Account", false},
            {"sum(round(amount * 1.17, 2))", "select sum(round(Amount * 1.17, 2)) from Ledger",
             "select sum(round(M * 1.17, 2)) from Ledger", "select sum(round(Amount * 1.17, 2)) from Ledger", false},
            {"order by amount, every row read", "select Amount from Ledger order by Amount",
             "select M from Ledger order by M", "select Amount from Ledger order by Amount", true},
            {"join 100,000 x 100,000 with an amount filter",
             "select count(*), sum(B.Amount) from A join B on A.Id = B.Id where A.Amount > " + join,
             "select count(*), sum(B.M) from A join B on A.Id = B.Id where A.M > " + join,
             "select count(*), sum(B.Amount) from A join B on A.Id = B.Id where A.Amount > " + join, false},
        };
        std::printf("the local server in this process (a session's cursor) against %s, best of %d, load %s\n",
                    postgres ? ("PostgreSQL " + postgres->Version() + " over libpq, one worker").c_str()
                             : "no PostgreSQL",
                    rounds, LoadText().c_str());
        bool same = true;
        for (const TQuery& q : queries) {
            TMeasure m;
            m.standIn = Best(rounds, [&] { m.standInAnswer = standIn.Run(q.standIn, q.orderOnly); });
            m.standInMoney = Best(rounds, [&] { m.moneyAnswer = standIn.Run(q.money, q.orderOnly); });
            if (postgres) m.postgres = Best(rounds, [&] { m.postgresAnswer = postgres->Run(q.postgres, q.orderOnly); });
            const bool agree = m.standInAnswer == m.moneyAnswer && (!postgres || m.standInAnswer == m.postgresAnswer);
            same = same && agree;
            std::printf("  %-46s decimal(19, 4) %9.1f ms, money %9.1f ms", q.what, m.standIn * 1e3, m.standInMoney * 1e3);
            if (postgres)
                std::printf(", PostgreSQL %9.1f ms: ratio %.2f (money %.2f)", m.postgres * 1e3, m.standIn / m.postgres,
                            m.standInMoney / m.postgres);
            std::printf("\n    answer %s%s\n", Joined(m.standInAnswer).c_str(),
                        agree ? "" : (" DIFFERS: money " + Joined(m.moneyAnswer) + ", PostgreSQL " +
                                      Joined(m.postgresAnswer)).c_str());
        }
        std::printf("load after: %s\n", LoadText().c_str());
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
}
