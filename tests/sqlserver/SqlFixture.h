// A fresh server instance in a temporary folder, and helpers to read results as text.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Windows.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlSession.h"
#include "platform/sqlserver/SqlShim.h"
#include "platform/sqlserver/SqlTyping.h"

namespace sqltest {

using namespace sqlserver;
using Rows = std::vector<std::vector<std::string>>;

inline std::string HostName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// The connection string the data service builds for a pooled connection.
inline std::string PoolConnectionString(const std::string& database = "master", const std::string& password = "",
                                        const std::string& user = "sa", const std::string& server = HostName())
{
    return "Provider=SQLOLEDB.1;Password=" + password + ";Persist Security Info=True;User ID=" + user +
           ";Initial Catalog=" + database + ";Data Source=" + server;
}

// Every row of every rowset of a batch, values as text ("NULL" for null).
inline Rows ReadAll(TCursor& cursor)
{
    Rows rows;
    for (; !cursor.AtEnd(); cursor.NextResult()) {
        if (!cursor.IsRowset()) continue;
        while (cursor.Next()) {
            std::vector<std::string> row;
            for (int c = 0; c < cursor.ColumnCount(); ++c) {
                TValue v = cursor.Value(c);
                row.push_back(v.IsNull() ? "NULL" : v.ToText());
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

inline Rows Query(TSession& session, const std::string& sql, std::vector<TValue> params = {})
{
    TCursor cursor = session.Execute(sql, std::move(params));
    return ReadAll(cursor);
}

// Parameters as a request declares them (an ADO parameter's DataType).
inline TValue DeclaredFloat(double value) { return TValue::Float(value).SetType(TSqlType::Of(TSqlKind::Float)); }
inline TValue DeclaredInt(int64_t value) { return TValue::Integer(value).SetType(TSqlType::Of(TSqlKind::Int)); }

// The message of the ESqlError that work raises; fails the test when it raises none.
template <class F>
std::string ErrorOf(F&& work)
{
    try {
        work();
    } catch (const ESqlError& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no ESqlError was raised";
    return {};
}

// A statement's answer as SQL Server gives it: its rows and its first column's type (unless
// ftUnknown), or (error not empty) the fault it raises.
struct TStatementCase {
    std::string sql;
    Rows rows;
    TSqlFieldType type = TSqlFieldType::ftUnknown;
    int precision = 0, scale = 0;
    std::string error = {};
};

// Runs c's statement on session with params and checks its answer; errorStart: c.error is the
// start of the fault's text.
inline void ExpectStatement(TSession& session, const TStatementCase& c, std::vector<TValue> params = {},
                            bool errorStart = false)
{
    if (!c.error.empty()) {
        std::string error = ErrorOf([&] {
            TCursor cursor = session.Execute(c.sql, std::move(params));
            ReadAll(cursor);
        });
        if (errorStart) error = error.substr(0, c.error.size());
        EXPECT_EQ(error, c.error) << c.sql;
        return;
    }
    try {
        TCursor cursor = session.Execute(c.sql, std::move(params));
        while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
        ASSERT_FALSE(cursor.AtEnd()) << "no rowset: " << c.sql;
        const TColumn column = cursor.Columns().at(0);
        EXPECT_EQ(ReadAll(cursor), c.rows) << c.sql;
        if (c.type == TSqlFieldType::ftUnknown) return;
        EXPECT_EQ(column.type, c.type) << c.sql;
        EXPECT_EQ(column.precision, c.precision) << c.sql;
        EXPECT_EQ(column.scale, c.scale) << c.sql;
    } catch (const ESqlError& e) {
        ADD_FAILURE() << c.sql << ": " << e.Message();
    }
}

// Renames a table in a database's file through a connection of its own, as another program
// could: the T-SQL the server reads has no statement for it.
inline void RenameTableInFile(TSqlInstance& instance, const std::string& database, const std::string& from,
                              const std::string& to)
{
    const auto info = instance.FindDatabase(database);
    ASSERT_TRUE(info.has_value()) << database;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(info->file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    const std::string sql = "ALTER TABLE \"" + from + "\" RENAME TO \"" + to + "\"";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Rows of sql run on a database's file through a connection of its own, values as text: SQLite's
// catalogue (sqlite_master), which no client statement names, read as the file holds it.
inline Rows QueryFile(TSqlInstance& instance, const std::string& database, const std::string& sql)
{
    Rows rows;
    const auto info = instance.FindDatabase(database);
    EXPECT_TRUE(info.has_value()) << database;
    if (!info) return rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(info->file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row.push_back(text ? text : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// A trigger as a database's file holds it, the shipped template's or one made elsewhere (no
// client statement makes one): its text, in SQLite's form, made through a connection of the
// file's own, typed as the template's build and the server type the triggers a file holds.
// Gives the typer's refusal of it, and then makes nothing ("" when it is made).
inline std::string StoreTriggerOrRefusal(TSqlInstance& instance, const std::string& database, const std::string& sql)
{
    const auto info = instance.FindDatabase(database);
    EXPECT_TRUE(info.has_value()) << database;
    if (!info) return "no database " + database;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(info->file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    RegisterCollation(db);
    exact::RegisterFunctions(db);
    dates::RegisterFunctions(db, nullptr);
    std::string refusal;
    try {
        const auto batch = ParseBatch(sql);
        EXPECT_EQ(batch->nodes.size(), 1u) << sql;
        const TSchemaResolver none = [](const std::string&, const std::string& reference) -> std::string {
            throw ESqlError("no other database: " + reference);
        };
        const std::string typed = TypeStoredDefinition(db, Emit(*batch, {batch->nodes.at(0).range}, none).sql).sql;
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, typed.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << typed;
        sqlite3_free(error);
    } catch (const ESqlError& e) {
        refusal = e.Message();
    }
    sqlite3_close(db);
    return refusal;
}

inline void StoreTrigger(TSqlInstance& instance, const std::string& database, const std::string& sql)
{
    EXPECT_EQ(StoreTriggerOrRefusal(instance, database, sql), "") << sql;
}

class SqlFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = win::GetTempPath() + "mwsql-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        instance_ = TSqlInstance::Open(folder_ + "/server");
    }

    void TearDown() override
    {
        instance_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::unique_ptr<TSession> Connect(const std::string& database = "master")
    {
        return TSession::Open(PoolConnectionString(database), instance_);
    }

    // A database file as a plain SQLite connection leaves it (one written by another program
    // or by an earlier version of the engine): sql run on a new file, which is then attached
    // as database name. Gives a session on it.
    std::unique_ptr<TSession> AttachFile(const std::string& name, const char* sql)
    {
        const std::string file = folder_ + "/" + name + ".mdf";
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
        Connect()->ExecuteNoRecords("exec sp_attach_single_file_db '" + name + "', '" + file + "'");
        return Connect(name);
    }

    void StoreTrigger(const std::string& sql, const std::string& database = "master")
    {
        sqltest::StoreTrigger(*instance_, database, sql);
    }

    std::string folder_;
    std::shared_ptr<TSqlInstance> instance_;
};

// The first error of running sql to its end on session, "" when it runs (its rows read).
inline std::string FirstError(TSession& session, const std::string& sql)
{
    try {
        TCursor cursor = session.Execute(sql);
        ReadAll(cursor);
    } catch (const ESqlError& e) {
        return e.Message();
    }
    return {};
}

// A fixture of one session on master, for tests that run statements and read what they did.
class SessionFixture : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
    }

    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }
    Rows Rows_(const std::string& sql) { return Query(*session_, sql); }
    std::string Run(const std::string& sql) { return FirstError(*session_, sql); }
    // The error sql raises; fails the test when it raises none.
    std::string Error(const std::string& sql)
    {
        return ErrorOf([&] {
            TCursor cursor = session_->Execute(sql);
            ReadAll(cursor);
        });
    }

    std::unique_ptr<TSession> session_;
};

}  // namespace sqltest
