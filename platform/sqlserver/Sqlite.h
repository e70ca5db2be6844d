// Small helpers over the SQLite C interface, private to the engine.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlserver/SqlError.h"

namespace sqlserver::sqlite {

// Raises ESqlError with the handle's message and extended code.
[[noreturn]] inline void Fail(sqlite3* db, int rc)
{
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw ESqlError(message ? message : sqlite3_errstr(rc), db ? sqlite3_extended_errcode(db) : rc);
}

// Runs statements that return nothing the caller needs; raises on failure.
inline void Exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw ESqlError(message, sqlite3_extended_errcode(db));
    }
}

// A prepared statement that finalizes itself.
class TStatement {
public:
    TStatement(sqlite3* db, std::string_view sql) : db_(db)
    {
        int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
        if (rc != SQLITE_OK) Fail(db, rc);
    }
    ~TStatement() { sqlite3_finalize(stmt_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    TStatement& Bind(int index, std::string_view text)
    {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is available; raises on failure.
    bool Step()
    {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Fail(db_, rc);
    }
    std::string Text(int column) const
    {
        const unsigned char* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A unique index of a table: SQLite's own for a PRIMARY KEY (origin "pk") or UNIQUE constraint
// ("u"), or one that CREATE UNIQUE INDEX made ("c"), with its columns in order (a column of an
// expression has no name).
struct TUniqueIndex {
    std::string name;
    std::string origin;
    bool partial = false;  // of the rows a WHERE takes
    std::vector<std::string> columns;
};

// The unique indexes of table in schema (as SQL writes it: main, or a quoted name). A row-id
// key (INTEGER PRIMARY KEY) has none.
inline std::vector<TUniqueIndex> UniqueIndexes(sqlite3* db, const std::string& schema, const std::string& table)
{
    std::vector<TUniqueIndex> found;
    TStatement list(db, "SELECT name, origin, partial FROM " + schema + ".pragma_index_list(?1) WHERE \"unique\" = 1");
    list.Bind(1, table);
    while (list.Step()) found.push_back({list.Text(0), list.Text(1), list.Int(2) != 0, {}});
    for (TUniqueIndex& index : found) {
        TStatement info(db, "SELECT name FROM " + schema + ".pragma_index_info(?1) ORDER BY seqno");
        info.Bind(1, index.name);
        while (info.Step()) index.columns.push_back(info.Text(0));
    }
    return found;
}

}  // namespace sqlserver::sqlite
