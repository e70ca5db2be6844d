#include <gtest/gtest.h>

#include <sstream>

#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlShim.h"

using namespace sqlserver;

namespace {

// Blanks collapsed, so that the cases say what changes and not how it is spaced.
std::string squeeze(const std::string& text)
{
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

TEmitted emitFirst(const std::string& sql)
{
    auto batch = ParseBatch(sql);
    EXPECT_EQ(batch->nodes.size(), 1u) << sql;
    return Emit(*batch, {batch->nodes.at(0).range},
                [](const std::string& db, const std::string&) { return "<" + db + ">"; });
}

}  // namespace

TEST(SqlShim, RewritesTsqlNamesAndLiteralsForSqlite)
{
    struct Case {
        const char* tsql;
        const char* sqlite;
    };
    const Case cases[] = {
        {"select * from [My Table] where [a]]b] = 1", "select * from \"My Table\" where \"a]b\" = 1"},
        {"select N'中文', 'it''s'", "select N'中文', 'it''s'"},
        {" delete from dbo.LOGIN ", "delete from LOGIN"},
        {" select *  From MW103N_MWACCSET.dbo.ACCSET  Where AccSetName  <> 'Sample' ",
         "select * From <MW103N_MWACCSET>.ACCSET Where AccSetName <> 'Sample'"},
        {"select name from master..sysdatabases", "select name from <master>.sysdatabases"},
        {"select [x].[dbo].[t].[c] from [x].[dbo].[t]", "select <x>.\"t\".\"c\" from <x>.\"t\""},
        {"select t.dbo from t", "select t.dbo from t"},
        {"select 'MW.dbo.t' as name", "select 'MW.dbo.t' as name"},
        {"create table t (a varchar(10), b int, c text collate Latin1_General_BIN2, d nvarchar(5) not null, [e] [char])",
         "create table t (a varchar(10) COLLATE NOCASE, b int, c text collate /*mw-collation Latin1_General_BIN2*/ BINARY, d nvarchar(5) COLLATE NOCASE "
         "not null, \"e\" char COLLATE NOCASE)"},
        {"CREATE TABLE Login (LogID int IDENTITY(1,1) NOT NULL PRIMARY KEY, GUID varchar(38))",
         "CREATE TABLE Login (LogID INTEGER /*mw-identity int*/ PRIMARY KEY AUTOINCREMENT NOT NULL , GUID varchar(38) "
         "COLLATE NOCASE)"},
        {"create table k (id int identity, code char(4), primary key (code))",
         "create table k (id INTEGER /*mw-identity int*/ PRIMARY KEY AUTOINCREMENT, code char(4) COLLATE NOCASE NOT "
         "NULL, UNIQUE (code))"},
        {"create table s (id smallint identity(1, 1) primary key)",
         "create table s (id INTEGER /*mw-identity smallint*/ PRIMARY KEY AUTOINCREMENT )"},
        {"create table b (id bigint identity(1, 1) primary key)", "create table b (id INTEGER PRIMARY KEY AUTOINCREMENT )"},
        {"create table c as select * from t", "create table c as select * from t"},
        {"alter table t add note varchar(30)", "alter table t add note varchar(30) COLLATE NOCASE"},
        // Binary constants are bytes: an odd count of digits gets a 0 in front.
        {"select 0x01FE, 0x, 0xabc, 0X1, 10", "select X'01FE', X'', X'0abc', X'01', 10"},
    };
    for (const Case& c : cases) EXPECT_EQ(squeeze(emitFirst(c.tsql).sql), squeeze(c.sqlite)) << c.tsql;
}

TEST(SqlShim, NumbersParameterMarkersAcrossTheBatch)
{
    auto batch = ParseBatch("select ?, ?; select ?");
    ASSERT_EQ(batch->nodes.size(), 2u);
    auto resolver = [](const std::string& db, const std::string&) { return db; };
    TEmitted first = Emit(*batch, {batch->nodes[0].range}, resolver);
    TEmitted second = Emit(*batch, {batch->nodes[1].range}, resolver);
    EXPECT_EQ(first.sql, "select ?, ?");
    EXPECT_EQ(first.params, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(second.params, (std::vector<int32_t>{2}));
}

TEST(SqlShim, RecognisesTheFixedStatementForms)
{
    struct Case {
        const char* text;
        std::vector<TNodeKind> kinds;
    };
    const Case cases[] = {
        {"use [MW103N_Sample]", {TNodeKind::Use}},
        {"use master select 1", {TNodeKind::Use, TNodeKind::Sql}},
        {"IF  EXISTS (SELECT name FROM master.dbo.sysdatabases  WHERE name = 'MW103N_RptCenter' )  drop database  "
         "MW103N_RptCenter",
         {TNodeKind::IfExists, TNodeKind::DropDatabase}},
        {"drop database a, [b]", {TNodeKind::DropDatabase}},
        {"create database x", {TNodeKind::CreateDatabase}},
        {"exec sp_renamedb 'a','b'", {TNodeKind::Exec}},
        {"sp_attach_single_file_db @dbname = N'x', @physname = N'/p/x.mdf'", {TNodeKind::Exec}},
        {"ALTER TABLE  MW103N_MWAccset.dbo.AccSet  ENABLE TRIGGER All ", {TNodeKind::AlterTrigger}},
        {"alter table t add c int", {TNodeKind::Sql}},
        {"begin tran; commit tran; begin transaction t1; rollback", {TNodeKind::BeginTran, TNodeKind::CommitTran,
                                                                      TNodeKind::BeginTran, TNodeKind::RollbackTran}},
        {"rollback to sp1", {TNodeKind::Sql}},
        {"create procedure p @a int as select @a; select 2", {TNodeKind::CreateProcedure}},
        {"drop procedure if exists p, q", {TNodeKind::DropProcedure}},
        {"select 1; select 2;select 3;", {TNodeKind::Sql, TNodeKind::Sql, TNodeKind::Sql}},
        {"create trigger tr after insert on t begin update t set a = 1; update t set b = case when 1 then 2 end; end; "
         "select 1",
         {TNodeKind::Sql, TNodeKind::Sql}},
    };
    for (const Case& c : cases) {
        auto batch = ParseBatch(c.text);
        std::vector<TNodeKind> kinds;
        for (const TNode& node : batch->nodes) kinds.push_back(node.kind);
        EXPECT_EQ(kinds, c.kinds) << c.text;
    }
}

TEST(SqlShim, ReadsTheArgumentsOfAnIfAndOfAnExec)
{
    auto batch = ParseBatch("IF not EXISTS (SELECT name FROM master.dbo.sysdatabases WHERE name = 'X') "
                            "Exec sp_attach_single_file_db   'X' , '/data/X'  ");
    ASSERT_EQ(batch->nodes.size(), 2u);
    const TNode& node = batch->nodes[0];
    ASSERT_EQ(node.kind, TNodeKind::IfExists);
    EXPECT_TRUE(node.flag);
    EXPECT_EQ(node.skip, 2u);
    const TNode& inner = batch->nodes[1];
    EXPECT_EQ(inner.kind, TNodeKind::Exec);
    EXPECT_EQ(inner.name, "sp_attach_single_file_db");
    ASSERT_EQ(inner.args.size(), 2u);
    EXPECT_EQ(batch->Source(inner.args[1].value), "'/data/X'");

    auto exec = ParseBatch("exec @rc = dbo.p 1, @b = @x output, @c = default");
    const TNode& call = exec->nodes.at(0);
    EXPECT_EQ(call.name, "p");
    EXPECT_EQ(call.returnVariable, "@rc");
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[1].name, "@b");
    EXPECT_TRUE(call.args[1].output);
    EXPECT_EQ(exec->Source(call.args[1].value), "@x");
}

TEST(SqlShim, SplitsProcedureBodiesAtTsqlStatements)
{
    auto body = ParseBatch("SET @a = (select max(x) from t) SELECT @b = count(*), @c = 1 FROM t WHERE y = @a "
                           "update t set y = @b where x = @a RETURN @a + 1",
                           TParseMode::Body);
    std::vector<TNodeKind> kinds;
    for (const TNode& node : body->nodes) kinds.push_back(node.kind);
    EXPECT_EQ(kinds, (std::vector<TNodeKind>{TNodeKind::SetVariable, TNodeKind::SelectAssign, TNodeKind::Sql,
                                             TNodeKind::Return}));
    const TNode& assign = body->nodes[1];
    ASSERT_EQ(assign.assigns.size(), 2u);
    EXPECT_EQ(assign.assigns[0].first, "@b");
    EXPECT_EQ(body->Source(assign.tail), "FROM t WHERE y = @a");
    EXPECT_TRUE(body->nodes[2].dml);
}

TEST(SqlShim, BlocksGroupStatementsAndTransactionWordsEndThem)
{
    using K = TNodeKind;
    struct Case {
        const char* text;
        std::vector<TNodeKind> kinds;
        std::vector<uint32_t> skips;  // of the IF nodes, in order
    };
    const Case cases[] = {
        {"begin select 1; select 2 end", {K::Sql, K::Sql}, {}},
        {"begin tran insert into T values (1) commit", {K::BeginTran, K::Sql, K::CommitTran}, {}},
        {"begin transaction t1 update t set a = 1 rollback work", {K::BeginTran, K::Sql, K::RollbackTran}, {}},
        {"begin begin select 1 end select case when a = 1 then 2 end from t end select 3",
         {K::Sql, K::Sql, K::Sql},
         {}},
        {"if exists (select 1) begin select 1; select 2 end select 3", {K::IfExists, K::Sql, K::Sql, K::Sql}, {3}},
        {"if not exists (select 1) begin if exists (select 2) drop database a end select 3",
         {K::IfExists, K::IfExists, K::DropDatabase, K::Sql},
         {3, 3}},
        {"insert or rollback into t values (1) rollback", {K::Sql, K::RollbackTran}, {}},
        {"create table t (a int unique on conflict rollback) commit", {K::Sql, K::CommitTran}, {}},
    };
    for (const Case& c : cases) {
        auto batch = ParseBatch(c.text);
        std::vector<TNodeKind> kinds;
        std::vector<uint32_t> skips;
        for (const TNode& node : batch->nodes) {
            kinds.push_back(node.kind);
            if (node.kind == K::IfExists) skips.push_back(node.skip);
        }
        EXPECT_EQ(kinds, c.kinds) << c.text;
        EXPECT_EQ(skips, c.skips) << c.text;
    }
    auto body = ParseBatch("begin declare @a int set @a = case when 1 = 1 then 2 end select @a = @a + 1 end return @a",
                           TParseMode::Body);
    std::vector<TNodeKind> kinds;
    for (const TNode& node : body->nodes) kinds.push_back(node.kind);
    EXPECT_EQ(kinds, (std::vector<TNodeKind>{K::Declare, K::SetVariable, K::SelectAssign, K::Return}));
    EXPECT_EQ(body->nodes[0].type, "int");

    // END closes a block and nothing else: not a commit, as in SQLite.
    for (const char* wrong : {"begin select 1", "select 1 end", "begin end", "begin ; end", "begin immediate; end",
                              "if exists (select 1) end"}) {
        try {
            ParseBatch(wrong);
            ADD_FAILURE() << wrong;
        } catch (const ESqlError& e) {
            EXPECT_EQ(e.Message().rfind("Incorrect syntax near '", 0), 0u) << wrong << ": " << e.Message();
        }
    }
}

TEST(SqlShim, BoundsHowDeeplyBlocksAndConditionsNest)
{
    auto nested = [](const std::string& open, int depth, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += "select 1";
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_EQ(ParseBatch(nested("begin ", 100, " end"))->nodes.size(), 1u);
    EXPECT_EQ(ParseBatch(nested("if exists (select 1) ", 100, ""))->nodes.size(), 101u);
    for (const std::string& deep : {nested("begin ", 200000, " end"), nested("if exists (select 1) ", 200000, "")}) {
        try {
            ParseBatch(deep);
            ADD_FAILURE() << "no error";
        } catch (const ESqlError& e) {
            EXPECT_EQ(e.Message(), texts::NestedTooDeeply);
        }
    }
}

TEST(SqlShim, RefusesAConditionItCannotRun)
{
    EXPECT_THROW(ParseBatch("if 1 = 1 select 1"), ESqlError);
    EXPECT_THROW(ParseBatch("if exists (select 1)"), ESqlError);
    EXPECT_THROW(ParseBatch("drop database"), ESqlError);
}
