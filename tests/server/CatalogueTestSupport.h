// A program folder with its templates, an SQL instance and a registry in a temporary folder,
// and starts of the catalogue on them as the server's start-up makes them.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "dataservice/webdb.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlShim.h"
#include "platform/sqlserver/SqlTyping.h"
#include "platform/win/FileUtil.h"
#include "server/AccSetCatalogue.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/sqlserver/SqlFixture.h"

namespace servertest {

using sqltest::Rows;

inline const std::string P = "MW103N_";

// A text inside an SQL string literal: quotes doubled.
inline std::string Quoted(std::string text)
{
    for (size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) text.insert(at, 1, '\'');
    return text;
}

// One start of the server: the catalogue connection as the main form makes it, a pool, the
// connection settings and the catalogue over them.
struct CatalogueStart {
    std::string ServerName, LoginName = "sa", LoginPassword, DatabaseName;
    vcl::TADOConnection AccSetDB;
    TConnectionPool Pool;
    TAccSetCatalogue Catalogue;

    explicit CatalogueStart(const std::string& home)
        : Catalogue(AccSetDB, Pool,
                    TCatalogueEnvironment{{ServerName, LoginName, LoginPassword, DatabaseName},
                                          home + "Data/",
                                          home + "Template/",
                                          home + "BackUp/",
                                          P,
                                          103,
                                          0,
                                          ReadScrambled,
                                          WriteScrambled})
    {
        AccSetDB.LoginPrompt = false;
        AccSetDB.KeepConnection = false;
    }
};

class CatalogueFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home + "Data");
        std::filesystem::create_directories(home + "Template");
        for (const char* name : {"MWACCSET", "Sample.MDF"}) {
            const std::string from = std::string(MW_TEMPLATE_DIR) + "/" + name;
            ASSERT_TRUE(win::CopyFile(from.c_str(), (home + "Template/" + name).c_str(), win::FALSE));
        }
        instance->SetStatementLog(true);
    }

    std::unique_ptr<CatalogueStart> Start() { return std::make_unique<CatalogueStart>(home); }

    // A session on the instance, to look at what a start left.
    std::unique_ptr<sqlserver::TSession> Session(const std::string& database = "master")
    {
        return sqlserver::TSession::Open(sqltest::PoolConnectionString(database, "", "sa", "(local)"), instance);
    }
    Rows Query(const std::string& sql)
    {
        auto session = Session();
        return sqltest::Query(*session, sql);
    }
    void Execute(const std::string& sql) { Session()->ExecuteNoRecords(sql); }

    // The statements that reached the engine since the log was last cleared, as the ADO layer
    // gave them (without the line end a query's SQL lines add).
    std::vector<std::string> Statements()
    {
        std::vector<std::string> texts;
        for (const sqlserver::TLogEntry& entry : instance->StatementLog()) {
            std::string text = entry.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            texts.push_back(text);
        }
        return texts;
    }

    // A template's last-write time moved by an offset, as a newer template that ships does.
    void Touch(const std::string& templateName, std::chrono::seconds offset)
    {
        const std::string path = home + "Template/" + templateName;
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + offset);
    }

    // Replaces the catalogue template with one made from the shipped script changed by edit, as
    // the build step makes one: each statement through the server's shim and typer.
    void MakeCatalogueTemplate(const std::function<std::string(std::string)>& edit)
    {
        std::ifstream in(std::string(MW_SOURCE_DIR) + "/sql/MWACCSET.sql");
        std::stringstream script;
        script << in.rdbuf();
        const std::string path = home + "Template/MWACCSET";
        std::filesystem::remove(path);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlserver::RegisterCollation(db);
        sqlserver::exact::RegisterFunctions(db);
        sqlserver::dates::RegisterFunctions(db, nullptr);
        sqlserver::exact::MarkFormat(db);
        const auto run = [&](const std::string& sql) {
            char* error = nullptr;
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
            sqlite3_free(error);
        };
        run("PRAGMA journal_mode=WAL; BEGIN");
        try {
            const auto batch = sqlserver::ParseBatch(edit(script.str()));
            const sqlserver::TSchemaResolver none = [](const std::string&, const std::string& reference) -> std::string {
                throw sqlserver::ESqlError("no other database: " + reference);
            };
            // The template's statements are its own definitions (its trigger too), typed as the build types them.
            for (const sqlserver::TNode& node : batch->nodes)
                run(sqlserver::TypeStoredDefinition(db, sqlserver::Emit(*batch, {node.range}, none).sql).sql);
        } catch (const sqlserver::ESqlError& e) {
            ADD_FAILURE() << e.Message();
        }
        run("PRAGMA user_version = " + std::to_string(sqlserver::CollationMark()) + "; COMMIT");
        sqlite3_close(db);
    }

    std::string IniText()
    {
        std::ifstream in(home + "Data/FileInfo.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir dir;
    EnvVar sqlRoot{"MW_SQL_ROOT", dir / "sql"};
    EnvVar registry{"MW_REGISTRY_DIR", dir / "registry"};
    std::shared_ptr<sqlserver::TSqlInstance> instance = sqlserver::TSqlInstance::Open(dir / "sql");
    // The program folder's name holds a quote, which the statements that name files double.
    std::string home = dir / "Mw'Home/";
    Dialogs dialogs;
};

}  // namespace servertest
