// No client makes a trigger: every form of CREATE TRIGGER, SQLite's or T-SQL's, by every route a
// client's statement takes, is refused in the local server's words and leaves none behind. The
// triggers a database holds run on: the shipped template's fires, is switched off and on, is
// typed again when its table changes, and is dropped.
#include <filesystem>

#include "tests/sqlserver/SqlFixture.h"

using namespace sqltest;

namespace {

using TriggersTest = SqlFixture;

const std::string kNoCreate = "The local server does not run the T-SQL statement CREATE TRIGGER.";
const std::string kNoAlter = "The local server does not run the T-SQL statement ALTER TRIGGER.";

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace

TEST_F(TriggersTest, AClientsCreateTriggerIsRefusedByEveryRouteAndMakesNone)
{
    const struct {
        std::string sql;
        std::string refusal;
    } forms[] = {
        // SQLite's forms.
        {"create trigger T2 after insert on A begin update A set V = 5; end", kNoCreate},
        {"create trigger T2 before update of V on A when new.V > 1 begin update A set V = 5 where Id = new.Id; end",
         kNoCreate},
        {"create trigger T2 after delete on A for each row begin insert into A values (old.Id, 5); end", kNoCreate},
        {"create trigger T2 instead of update on AV begin update A set V = 5; end", kNoCreate},
        {"create trigger if not exists T2 after insert on A begin select raise(abort, 'no'); end", kNoCreate},
        {"create temp trigger T2 after insert on A begin update A set V = 5; end", kNoCreate},
        {"CREATE TEMPORARY TRIGGER T2 AFTER INSERT ON A BEGIN UPDATE A SET V = 5; END", kNoCreate},
        {"create trigger temp.T2 after insert on A begin update A set V = 5; end", kNoCreate},
        // T-SQL's.
        {"create trigger T2 on A after insert as update A set V = 5", kNoCreate},
        {"create trigger dbo.T2 on dbo.A for insert, update as begin update A set V = 5 end", kNoCreate},
        {"create trigger T2 on AV instead of delete as update A set V = 5", kNoCreate},
        {"create or alter trigger T2 on A after insert as update A set V = 5", kNoCreate},
        {"alter trigger T2 on A after insert as update A set V = 5", kNoAlter},
    };
    // A file made elsewhere whose procedures make the triggers when they run.
    std::string held = "create table A (Id int, V int); create view AV as select Id, V from A; "
                       "insert into A values (1, 1); "
                       "create table sysprocedures (name text not null primary key collate nocase, "
                       "definition text not null);";
    for (size_t k = 0; k < std::size(forms); ++k)
        held += "insert into sysprocedures values ('Held" + std::to_string(k) + "', " +
                quoted("create procedure Held" + std::to_string(k) + " as " + forms[k].sql) + ");";
    auto session = AttachFile("Shop", held.c_str());
    const auto noTrigger = [&] {
        return QueryFile(*instance_, "Shop", "select count(*) from sqlite_master where type = 'trigger'");
    };
    for (size_t k = 0; k < std::size(forms); ++k) {
        const auto& f = forms[k];
        const std::string routes[] = {
            f.sql,
            "if not exists (select 1 from A where V = 5) " + f.sql,
            "begin tran; " + f.sql + "; commit",
            "create procedure Made as " + f.sql,
            "exec Held" + std::to_string(k),
        };
        for (const std::string& route : routes) {
            EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords(route); }), f.refusal) << route;
            if (session->TranCount() > 0) session->RollbackTrans();
            EXPECT_EQ(noTrigger(), (Rows{{"0"}})) << route;
        }
        EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("exec Made"); }), texts::NoSuchProcedure("Made")) << f.sql;
    }
    // Nothing fires, on the connection either (a temporary trigger would).
    session->ExecuteNoRecords("insert into A values (2, 2); update A set V = 3 where Id = 2; delete from A where Id = 1");
    EXPECT_EQ(Query(*session, "select Id, V from A"), (Rows{{"2", "3"}}));
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("update AV set V = 4"); }),
              "The local server does not run UPDATE or DELETE through the view 'AV'.");
}

TEST_F(TriggersTest, TheTemplatesTriggerRunsIsSwitchedOffAndOnAndDropped)
{
    const std::string copy = folder_ + "/Catalogue.mdf";
    std::filesystem::copy_file(std::string(MW_TEMPLATE_DIR) + "/MWACCSET", copy);
    Connect()->ExecuteNoRecords("exec sp_attach_single_file_db 'Catalogue', '" + copy + "'");
    auto session = Connect("Catalogue");
    const auto triggers = [&] {
        return QueryFile(*instance_, "Catalogue", "select name, sql from sqlite_master where type = 'trigger'");
    };
    // The DelFlag a new row gets.
    const auto delFlag = [&](const std::string& name) {
        session->ExecuteNoRecords("insert into AccSet (AccSetName) values ('" + name + "')");
        return Query(*session, "select DelFlag from AccSet where AccSetName = '" + name + "'").at(0).at(0);
    };
    const Rows shipped = triggers();
    ASSERT_EQ(shipped.size(), 1u);
    EXPECT_EQ(shipped[0][0], "AccSet_DelFlag");
    EXPECT_EQ(delFlag("On"), "F");
    session->ExecuteNoRecords("alter table AccSet disable trigger all");
    EXPECT_EQ(triggers(), Rows{});
    EXPECT_EQ(delFlag("Off"), "NULL");
    session->ExecuteNoRecords("alter table dbo.AccSet enable trigger all");
    EXPECT_EQ(triggers(), shipped);
    EXPECT_EQ(delFlag("Again"), "F");
    // Typed again when its table changes, and moved over when the table is made again with a key.
    session->ExecuteNoRecords("alter table AccSet add Note varchar(10)");
    EXPECT_EQ(delFlag("Wider"), "F");
    session->ExecuteNoRecords("alter table AccSet add constraint UQ_AccSetName unique (AccSetName)");
    EXPECT_EQ(delFlag("Keyed"), "F");
    EXPECT_EQ(triggers().size(), 1u);
    session->ExecuteNoRecords("drop trigger AccSet_DelFlag");
    EXPECT_EQ(triggers(), Rows{});
    EXPECT_EQ(delFlag("Dropped"), "NULL");
    session->ExecuteNoRecords("drop trigger if exists AccSet_DelFlag");
    // Nor is it made again by a client.
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords(shipped[0][1]); }), kNoCreate);
    EXPECT_EQ(triggers(), Rows{});
}

// ENABLE TRIGGER ALL makes again, as they are, the triggers DISABLE put aside in the server's own
// table: no client writes there, nor makes or drops a table of its name.
TEST_F(TriggersTest, TheTriggersPutAsideAreNotTheClientsToWrite)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table A (Id int, V int); create database Other");
    session->ExecuteNoRecords("alter table A disable trigger all");
    const std::string refused = "The local server does not run a change of its own table 'sysdisabledtriggers'.";
    const std::string statements[] = {
        "insert into sysdisabledtriggers values ('T2', 'A', 'CREATE TRIGGER T2 AFTER INSERT ON A BEGIN UPDATE A SET V = 5; END')",
        "insert into dbo.SysDisabledTriggers (name, tbl_name, sql) select 'T2', 'A', 'CREATE TRIGGER T2 AFTER INSERT ON A "
        "BEGIN UPDATE A SET V = 5; END'",
        "update sysdisabledtriggers set sql = ''",
        "delete from sysdisabledtriggers",
        "drop table sysdisabledtriggers",
        "create table Other.dbo.sysdisabledtriggers (name varchar(10), tbl_name varchar(10), sql varchar(200))",
        "create view Other.dbo.sysdisabledtriggers as select 'T2' as name",
    };
    for (const std::string& sql : statements) EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords(sql); }), refused) << sql;
    EXPECT_EQ(Query(*session, "select count(*) from sysdisabledtriggers"), (Rows{{"0"}})) << "it is read";
    session->ExecuteNoRecords("alter table A enable trigger all; insert into A values (1, 1)");
    EXPECT_EQ(Query(*session, "select V from A"), (Rows{{"1"}}));
    EXPECT_EQ(QueryFile(*instance_, "master", "select count(*) from sqlite_master where type = 'trigger'"), (Rows{{"0"}}));
    EXPECT_EQ(QueryFile(*instance_, "Other", "select count(*) from sqlite_master where name = 'sysdisabledtriggers'"),
              (Rows{{"0"}}));
}
