// The statements the system itself sends reach the engine through the typer, unrefused and with
// the values they gave before it read them: the scripts the template databases are built from
// (sql/), run as a client's batches, make the tables the build tool made of them without it (a
// trigger of a script, which no client makes, made as the build makes it: the template's own).
#include <fstream>
#include <sstream>

#include "platform/core/SysUtils.h"
#include "tests/sqlserver/SqlFixture.h"

using namespace sqltest;

namespace {

using SystemStatementsTest = SqlFixture;

std::string script(const std::string& name)
{
    std::ifstream in(std::string(MW_SOURCE_DIR) + "/sql/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A template script run on a database as a client's batches, but for its CREATE TRIGGERs: each is
// made in its place as the template's own stored trigger, between the batches before and after it.
void runScript(TSession& session, TSqlInstance& instance, const std::string& database, const std::string& text)
{
    const auto batch = ParseBatch(text);
    const std::string& all = batch->text;
    size_t from = 0;
    for (const TNode& node : batch->nodes) {
        const TToken& first = batch->tokens[node.range.first];
        if (!IsWord(all, first, "CREATE") || !IsWord(all, batch->tokens[node.range.first + 1], "TRIGGER")) continue;
        session.ExecuteNoRecords(all.substr(from, first.pos - from));
        StoreTrigger(instance, database, batch->Source(node.range));
        // Its ";" goes with it.
        const uint32_t end = node.range.last;
        const bool semicolon = end < batch->tokens.size() && batch->tokens[end].kind == TTokenKind::Semicolon;
        const TToken& last = batch->tokens[semicolon ? end : end - 1];
        from = last.pos + last.len;
    }
    session.ExecuteNoRecords(all.substr(from));
}

}  // namespace

TEST_F(SystemStatementsTest, TheTemplateScriptsThroughTheTyperMakeTheTemplatesValues)
{
    const struct {
        const char* file;
        std::vector<const char*> scripts;
    } templates[] = {
        {"MWACCSET", {"MWACCSET.sql"}},
        {"Sample.MDF", {"AccountSet.sql", "Sample.sql"}},
    };
    auto master = Connect();
    int number = 0;
    for (const auto& t : templates) {
        SCOPED_TRACE(t.file);
        const std::string made = "Made" + std::to_string(++number), typed = "Typed" + std::to_string(number);
        const std::string copy = folder_ + "/" + made + ".mdf";
        std::filesystem::copy_file(std::string(MW_TEMPLATE_DIR) + "/" + t.file, copy);
        master->ExecuteNoRecords("exec sp_attach_single_file_db '" + made + "', '" + copy + "'");
        master->ExecuteNoRecords("create database " + typed);
        auto session = Connect(typed);
        for (const char* name : t.scripts) EXPECT_NO_THROW(runScript(*session, *instance_, typed, script(name))) << name;
        const Rows tables = QueryFile(*instance_, made,
                                      "select name from sqlite_master where type = 'table' and name not like 'sqlite%' "
                                      "order by name");
        ASSERT_FALSE(tables.empty());
        for (const auto& table : tables) {
            const std::string rows = " select * from %.dbo." + table[0] + " order by 1";
            auto of = [&](const std::string& database) {
                std::string sql = rows;
                sql.replace(sql.find('%'), 1, database);
                return Query(*master, sql);
            };
            EXPECT_EQ(of(typed), of(made)) << table[0];
        }
        const std::string others = "select type, name from sqlite_master where type <> 'table' order by 2";
        EXPECT_EQ(QueryFile(*instance_, typed, others), QueryFile(*instance_, made, others));
    }
}

// Every procedure a template ships is one the server reads: its body read again statement by
// statement, as CREATE PROCEDURE reads a client's (ALTER PROCEDURE with the stored text), so that
// a shipped procedure the server would refuse to make, or could not run, fails here and not at a
// customer's first start.
TEST_F(SystemStatementsTest, EveryShippedProcedureIsReadByTheServer)
{
    auto master = Connect();
    int procedures = 0, number = 0;
    for (const char* file : {"MWACCSET", "Sample.MDF"}) {
        SCOPED_TRACE(file);
        const std::string name = "Shipped" + std::to_string(++number);
        const std::string copy = folder_ + "/" + name + ".mdf";
        std::filesystem::copy_file(std::string(MW_TEMPLATE_DIR) + "/" + file, copy);
        master->ExecuteNoRecords("exec sp_attach_single_file_db '" + name + "', '" + copy + "'");
        const bool any = !QueryFile(*instance_, name, "select 1 from sqlite_master where name = 'sysprocedures'").empty();
        const Rows stored = any ? QueryFile(*instance_, name, "select name, definition from sysprocedures order by 1") : Rows{};
        auto session = Connect(name);
        for (const auto& row : stored) {
            ++procedures;
            std::string definition = row[1];
            const size_t create = definition.find_first_not_of(" \t\r\n");
            ASSERT_NE(create, std::string::npos) << row[0];
            ASSERT_TRUE(vcl::SameText(definition.substr(create, 6), "CREATE")) << row[0];
            definition.replace(create, 6, "ALTER");
            try {
                session->ExecuteNoRecords(definition);
            } catch (const ESqlError& e) {
                ADD_FAILURE() << row[0] << ": " << e.Message();
            }
        }
    }
    EXPECT_GT(procedures, 0) << "the templates ship no procedure";
}
