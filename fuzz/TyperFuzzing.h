// What the typer's fuzzing shares, the libFuzzer target (FuzzTyper.cpp) and the seeded test of
// the normal build (tests/sqlserver/TyperFuzzTest.cpp): a database in memory with money,
// decimal, integer, float and text columns, a view over them and the engine's exact functions;
// and one statement typed as a client's is, then run as the typer wrote it (a trigger, which a
// client may not make, typed as the server types the triggers a file holds). A statement that
// is refused (typing or SQLite raising) is an answer; only a crash, a sanitizer's report or a
// hang is a finding.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlTyping.h"

namespace typerfuzz {

// Steps of SQLite's machine one statement may take: enough for the small tables, none for a
// query that would run on.
constexpr int kStepBudget = 200000;

constexpr std::string_view kNoTrigger = "The local server does not run the T-SQL statement CREATE TRIGGER.";

class TTyperFuzzing {
public:
    TTyperFuzzing()
    {
        sqlite3_open(":memory:", &db_);
        sqlserver::RegisterCollation(db_);
        sqlserver::exact::RegisterFunctions(db_);
        sqlserver::exact::MarkFormat(db_);
        sqlite3_exec(db_,
                     "create table Pay (Id int primary key, M money, S smallmoney, D decimal(18, 2), "
                     "W decimal(38, 10), I int, B bigint, T tinyint, F float, N varchar(20) COLLATE NOCASE);"
                     "create table Acc (Id int, Price decimal(9, 4), Amount money, Qty smallint, Note nvarchar(10));"
                     "insert into Pay values (1, 125000, 12500, 1234, X'80000000000000000000000000000001', 7, 8, 9, "
                     "0.5, 'ab');"
                     "insert into Pay values (2, -25678, 0, NULL, NULL, -1, 0, 0, NULL, NULL);"
                     "insert into Acc values (1, 10000, 50000, 3, 'x');"
                     "create view V as select Id, M, D, mw_xtype(mw_xadd(M, M, 1, 38, 'o'), 'money') as Twice from Pay;",
                     nullptr, nullptr, nullptr);
        // Only what a client's statement may do here: nothing that reaches files or settings,
        // nor ends the savepoint that undoes it.
        sqlite3_set_authorizer(
            db_,
            [](void* self, int action, const char*, const char*, const char*, const char*) {
                if (!static_cast<TTyperFuzzing*>(self)->client_) return SQLITE_OK;
                switch (action) {
                case SQLITE_ATTACH:
                case SQLITE_DETACH:
                case SQLITE_PRAGMA:
                case SQLITE_ANALYZE:
                case SQLITE_TRANSACTION:
                case SQLITE_SAVEPOINT: return SQLITE_DENY;
                default: return SQLITE_OK;
                }
            },
            this);
        sqlite3_progress_handler(
            db_, 1000,
            [](void* self) {
                auto* fuzzing = static_cast<TTyperFuzzing*>(self);
                return (fuzzing->steps_ += 1000) > kStepBudget ? 1 : 0;
            },
            this);
    }
    ~TTyperFuzzing() { sqlite3_close_v2(db_); }
    TTyperFuzzing(const TTyperFuzzing&) = delete;
    TTyperFuzzing& operator=(const TTyperFuzzing&) = delete;

    // Types sql and runs what the typer gives, a few rows, changes undone. Gives the typer's
    // refusal, SQLite's, or "" when it ran.
    std::string Run(std::string_view sql)
    {
        std::string typed;
        try {
            try {
                typed = sqlserver::TypeStatement(db_, std::string(sql)).sql;
            } catch (const sqlserver::ESqlError& e) {
                if (e.Message() != kNoTrigger) throw;
                typed = sqlserver::TypeStoredDefinition(db_, std::string(sql)).sql;
            }
        } catch (const sqlserver::ESqlError& e) {
            return e.Message();
        }
        steps_ = 0;
        sqlite3_exec(db_, "SAVEPOINT fuzz", nullptr, nullptr, nullptr);
        std::string answer;
        sqlite3_stmt* stmt = nullptr;
        client_ = true;
        const int prepared = sqlite3_prepare_v2(db_, typed.c_str(), static_cast<int>(typed.size()), &stmt, nullptr);
        client_ = false;
        if (prepared != SQLITE_OK) {
            answer = sqlite3_errmsg(db_);
        } else if (stmt) {
            int rc = SQLITE_ROW;
            for (int rows = 0; rows < 100 && (rc = sqlite3_step(stmt)) == SQLITE_ROW; ++rows)
                for (int c = 0; c < sqlite3_column_count(stmt); ++c) sqlite3_column_text(stmt, c);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) answer = sqlite3_errmsg(db_);
        }
        sqlite3_finalize(stmt);
        steps_ = 0;
        sqlite3_exec(db_, "ROLLBACK TO fuzz; RELEASE fuzz", nullptr, nullptr, nullptr);
        return answer;
    }

private:
    sqlite3* db_ = nullptr;
    int steps_ = 0;
    bool client_ = false;  // the fuzzed statement is being prepared
};

}  // namespace typerfuzz
