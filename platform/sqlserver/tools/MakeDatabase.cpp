// Build step: makes a template database file from SQL scripts, run in the order given. The
// statements go through the local server's statement shim and typer, so that the tables are what
// the server itself makes of the same text (declared lengths enforced, text that ignores case,
// exact values kept as counts); a procedure is kept as the server keeps the one a client creates.
// Its statements are the template's own definitions, typed as the server types those a file
// holds: so its CREATE TRIGGER, which the server refuses from a client, is made.
// Usage: mw_makedb <database file> <script.sql> [<script.sql> ...]
#include <sqlite3.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/Procedure.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlShim.h"
#include "platform/sqlserver/SqlTyping.h"

namespace {

std::string literal(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// A procedure as the server stores the one a client creates: its name and its whole text in
// the database's procedure table.
std::string storedProcedure(const std::string& definition)
{
    const auto procedure = sqlserver::ParseProcedure(definition);
    return "CREATE TABLE IF NOT EXISTS sysprocedures(name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, definition TEXT NOT NULL);\n"
           "INSERT INTO sysprocedures(name, definition) VALUES(" +
           literal(procedure->name) + ", " + literal(procedure->definition) + ");\n";
}

void exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return;
    const std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw std::runtime_error(message);
}

// Runs the script as the server runs a client's batch: every statement rewritten by the shim and
// then by the typer, against the tables made so far.
void run(sqlite3* db, const std::string& script)
{
    const auto batch = sqlserver::ParseBatch(script);
    const sqlserver::TSchemaResolver noOtherDatabases = [](const std::string&, const std::string& reference) -> std::string {
        throw std::runtime_error("a template script names no other database: " + reference);
    };
    for (const sqlserver::TNode& node : batch->nodes) {
        if (node.kind == sqlserver::TNodeKind::CreateProcedure) {
            exec(db, storedProcedure(batch->Source(node.range)));
            continue;
        }
        if (node.kind != sqlserver::TNodeKind::Sql)
            throw std::runtime_error("not a statement for a template: " + batch->Source(node.range));
        exec(db, sqlserver::TypeStoredDefinition(db, sqlserver::Emit(*batch, {node.range}, noOtherDatabases).sql).sql);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <database file> <script.sql> [<script.sql> ...]\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    std::vector<std::pair<std::string, std::string>> scripts;  // path, text
    std::string names;  // for messages about them all
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 1;
        }
        std::stringstream script;
        script << in.rdbuf();
        scripts.emplace_back(argv[i], script.str());
        names += (names.empty() ? "" : ", ") + std::string(argv[i]);
    }

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    // Built beside the target and moved over it, so that a failed build leaves no half file.
    const std::string building = target + ".building";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(building + suffix, ec);

    sqlite3* db = nullptr;
    char* error = nullptr;
    int rc = sqlite3_open(building.c_str(), &db);
    if (rc == SQLITE_OK) {
        // The indexes are built in the server's text order, and the file says so; money and
        // decimals are kept as the server keeps them, exact counts of units.
        try {
            sqlserver::RegisterCollation(db);
            sqlserver::exact::RegisterFunctions(db);
            sqlserver::dates::RegisterFunctions(db, nullptr);
            sqlserver::exact::MarkFormat(db);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
            sqlite3_close(db);
            return 1;
        }
        rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &error);
    }
    if (rc == SQLITE_OK) {
        std::string running = names;
        try {
            exec(db, "BEGIN");
            for (const auto& [path, text] : scripts) {
                running = path;
                run(db, text);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], running.c_str(), e.what());
            sqlite3_close(db);
            std::filesystem::remove(building, ec);
            return 1;
        }
        const std::string sql = "PRAGMA user_version = " + std::to_string(sqlserver::CollationMark()) + ";\nCOMMIT;";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    }
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], names.c_str(), error ? error : sqlite3_errstr(rc));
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
