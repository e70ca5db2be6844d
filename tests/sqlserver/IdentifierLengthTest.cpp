// Names as SQL Server takes them: at most 128 characters (UTF-16 units), whichever name it is
// (a table's, a column's, an alias, an index's, a constraint's, a procedure's, a variable, a
// temporary table's) and however it is written (bare, [bracketed], "quoted"). A longer one is
// 103, a fault of the whole batch: nothing of it runs, whichever of its statements holds the
// name. A string or a comment has no such bound.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

// SQL Server's 103 for a name that starts with start (its first 128 characters).
std::string TooLong(const std::string& start)
{
    return "The identifier that starts with '" + start + "' is too long. Maximum length is 128.";
}

// count copies of piece.
std::string Repeat(std::string_view piece, size_t count)
{
    std::string out;
    for (size_t k = 0; k < count; ++k) out += piece;
    return out;
}

class IdentifierLengthTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        Connect()->ExecuteNoRecords("create database Probe");
        session_ = Connect("Probe");
        session_->ExecuteNoRecords("create table Log (Id int); create table T (Id int primary key, A int); "
                                   "insert into T values (1, 10)");
    }

    // The fault of a batch, "" when it runs (its rows read).
    std::string Run(const std::string& sql) { return FirstError(*session_, sql); }

    // Runs statement after a statement of the same batch that logs, inside a transaction undone
    // afterwards: the fault, and whether the log's statement ran.
    std::pair<std::string, bool> RunLogged(const std::string& statement)
    {
        session_->BeginTrans();
        const std::string fault = Run("insert into Log values (1); " + statement);
        const bool logged = Query(*session_, "select count(*) from Log") == Rows{{"1"}};
        if (session_->InTransaction()) session_->RollbackTrans();
        return {fault, logged};
    }

    std::unique_ptr<TSession> session_;
};

// Each place a name is written, with a name of exactly 128 characters (it runs, or is answered
// as any name of its kind would be) and of 129 (103, and the statement before it in the batch
// does not run, whatever the fault of a shorter name would leave run).
TEST_F(IdentifierLengthTest, ANameOfMoreThan128CharactersIsAFaultOfTheWholeBatch)
{
    const struct {
        const char* form;  // the statement; % stands for the name
        const char* mark;  // what the name begins with, counted in its length
        std::string fault128;
    } cases[] = {
        {"create table % (A int)", "", ""},
        {"create table [%] (A int)", "", ""},
        {"create table \"%\" (A int)", "", ""},
        {"create table K (% int, B int)", "", ""},
        {"select 1 as %", "", ""},
        {"select A as [%] from T", "", ""},
        {"select t.A from T as % join T t on t.Id = %.Id", "", ""},
        {"with % (X) as (select 1) select X from %", "", ""},
        {"create index % on T (A)", "", ""},
        {"alter table T add constraint % unique (A)", "", ""},
        {"create view % as select A from T", "", ""},
        {"create procedure % as select 1", "", ""},
        {"create procedure P1 @% int as select @%", "@", ""},
        {"create procedure P2 as declare @% int; set @% = 1; select @%", "@", ""},
        {"create procedure P3 as select % from T", "", ""},
        {"select % from T", "", "Invalid column name '%'."},
        {"select A from dbo.[%]", "", "Invalid object name 'dbo.%'."},
        {"select * from #%", "#", "The local server does not run temporary tables ('%')."},
        {"exec %", "", "Could not find stored procedure '%'."},
        {"use [%]", "", "Could not locate entry in sysdatabases for database '%'. No entry found with that name. Make sure that the "
         "name is entered correctly."},
    };
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789_";
    for (const auto& c : cases) {
        for (const size_t length : {size_t{128}, size_t{129}}) {
            const std::string mark = c.mark;
            std::string name = mark;
            for (size_t k = mark.size(); k < length; ++k) name += letters[k % letters.size()];
            name[mark.size()] = 'n';
            std::string statement = c.form;
            for (size_t at; (at = statement.find('%')) != std::string::npos;)
                statement.replace(at, 1, name.substr(mark.size()));
            const auto [fault, logged] = RunLogged(statement);
            if (length == 129) {
                EXPECT_EQ(fault, TooLong(name.substr(0, 128))) << c.form;
                EXPECT_FALSE(logged) << c.form;
                continue;
            }
            std::string expected = c.fault128;
            if (const size_t at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, name);
            EXPECT_EQ(fault, expected) << c.form;
            if (expected.empty()) {
                EXPECT_TRUE(logged) << c.form;
            }
        }
    }
}

// A name's length is its characters' UTF-16 units, whatever their bytes; a bracketed or quoted
// name's is that of the name it stands for (its quotes off, doubled ones undone); the fault tells
// its first 128 units without cutting a character.
TEST_F(IdentifierLengthTest, ANamesLengthCountsItsCharactersAsSqlServerDoes)
{
    const std::string han128 = Repeat("名", 128);
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string brackets = Repeat("x]]", 64);  // x] 64 times: 128 characters
    const struct {
        std::string statement, fault;
    } cases[] = {
        {"select 1 as " + han128, ""},
        {"select 1 as " + han128 + "名", TooLong(han128)},
        {"select 1 as [" + Repeat("a", 126) + emoji + "]", ""},
        {"select 1 as [" + Repeat("a", 127) + emoji + "]", TooLong(Repeat("a", 127))},
        {"select 1 as [" + brackets + "]", ""},
        {"select 1 as [" + brackets + "y]", TooLong(Repeat("x]", 64))},
        {"select 1 as \"" + Repeat("q\"\"", 64) + "\"", ""},
        {"select 1 as \"" + Repeat("q\"\"", 64) + "z\"", TooLong(Repeat("q\"", 64))},
        // A name left open runs to the end of the text.
        {"select 1 as [" + Repeat("o", 200), TooLong(Repeat("o", 128))},
        {"create procedure P4 @" + Repeat("v", 127) + " int as select 1", ""},
        {"create procedure P5 @" + Repeat("v", 128) + " int as select 1", TooLong("@" + Repeat("v", 127))},
    };
    for (const auto& c : cases) {
        const auto [fault, logged] = RunLogged(c.statement);
        EXPECT_EQ(fault, c.fault) << c.statement.substr(0, 40);
        EXPECT_EQ(logged, c.fault.empty()) << c.statement.substr(0, 40);
    }
}

// Strings, comments and bytes are not names: long ones run and come back whole.
TEST_F(IdentifierLengthTest, LongStringsAndCommentsAreNoNames)
{
    const std::string text = Repeat("s[]\"", 10000);
    const std::string wide = Repeat("字", 20000);
    EXPECT_EQ(Query(*session_, "select '" + text + "' as A"), (Rows{{text}}));
    EXPECT_EQ(Query(*session_, "select N'" + wide + "' as A"), (Rows{{wide}}));
    EXPECT_EQ(Query(*session_, "select len('" + text + "') -- " + Repeat("c", 30000)), (Rows{{"40000"}}));
    EXPECT_EQ(Query(*session_, "select /* " + Repeat("c", 30000) + " */ 1"), (Rows{{"1"}}));
    EXPECT_EQ(Query(*session_, "select count(*) from T where '" + text + "' like '%" + Repeat("s[[]]\"", 100) + "%'"),
              (Rows{{"1"}}));
    EXPECT_EQ(Query(*session_, "select datalength(0x" + Repeat("ab", 20000) + ")"), (Rows{{"20000"}}));
    // A procedure's body and its default too.
    session_->ExecuteNoRecords("create procedure Say @S varchar(max) = '" + text + "' as select len(@S) + len('" +
                               text + "')");
    EXPECT_EQ(Query(*session_, "exec Say"), (Rows{{"80000"}}));
}

}  // namespace
