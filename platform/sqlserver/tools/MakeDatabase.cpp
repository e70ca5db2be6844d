// Build step: makes a template database file from an SQL script. The statements go through
// the local server's statement shim, so that the tables are what the server itself makes of
// the same text (declared lengths enforced, text that ignores case).
// Usage: mw_makedb <database file> <script.sql>
#include <sqlite3.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlShim.h"
#include "platform/sqlserver/SqlTyping.h"

namespace {

// The script as SQLite's text: every statement rewritten by the shim, each ended by ";".
std::string rewritten(const std::string& script)
{
    const auto batch = sqlserver::ParseBatch(script);
    const sqlserver::TSchemaResolver noOtherDatabases = [](const std::string&, const std::string& reference) -> std::string {
        throw std::runtime_error("a template script names no other database: " + reference);
    };
    std::string sql;
    for (const sqlserver::TNode& node : batch->nodes) {
        if (node.kind != sqlserver::TNodeKind::Sql)
            throw std::runtime_error("not a statement for a template: " + batch->Source(node.range));
        sql += sqlserver::Emit(*batch, {node.range}, noOtherDatabases).sql;
        sql += ";\n";
    }
    return sql;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <database file> <script.sql>\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 1;
    }
    std::stringstream script;
    script << in.rdbuf();

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    // Built beside the target and moved over it, so that a failed build leaves no half file.
    const std::string building = target + ".building";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(building + suffix, ec);

    sqlite3* db = nullptr;
    char* error = nullptr;
    int rc = sqlite3_open(building.c_str(), &db);
    if (rc == SQLITE_OK) {
        // The indexes are built in the server's text order, and the file says so.
        try {
            sqlserver::RegisterCollation(db);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
            sqlite3_close(db);
            return 1;
        }
        rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &error);
    }
    if (rc == SQLITE_OK) {
        std::string statements;
        try {
            statements = rewritten(script.str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], e.what());
            sqlite3_close(db);
            std::filesystem::remove(building, ec);
            return 1;
        }
        const std::string sql = "BEGIN;\n" + statements + "PRAGMA user_version = " +
                                std::to_string(sqlserver::CollationMark()) + ";\nCOMMIT;";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        // The script's money and decimals as the server keeps them: exact counts of units.
        if (rc == SQLITE_OK) {
            try {
                sqlserver::exact::RegisterFunctions(db);
                sqlserver::exact::EnsureFormat(db, "main");
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], e.what());
                sqlite3_close(db);
                std::filesystem::remove(building, ec);
                return 1;
            }
        }
    }
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        sqlite3_close(db);
        std::filesystem::remove(building, ec);
        return 1;
    }
    sqlite3_close(db);
    std::filesystem::rename(building, target, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], target.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
