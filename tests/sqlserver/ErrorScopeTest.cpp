// What an error ends, as in SQL Server for an OLE DB client (XACT_ABORT OFF, ANSI_WARNINGS ON,
// ARITHABORT OFF): a refused row, a subquery of two rows, an overflow or a division by zero end
// their statement, which keeps nothing, and the batch or procedure runs on; a conversion error
// ends the batch. The command answers the first error once it has run.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

class ErrorScopeTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        Exec("create table K (Id int primary key, V int check (V >= 0), C varchar(3))");
        Exec("create table Q (Id int, C varchar(5))");
        Exec("create unique index IX_Q on Q (C)");
        Exec("create table F (Id int primary key, KId int references K (Id))");
        Exec("insert into K values (1, 1, 'a')");
        Exec("insert into Q values (1, 'a')");
    }

};

// A statement that fails between two inserts, its error's start, and whether the batch goes on
// to the second insert.
struct ScopeCase {
    const char* failing;
    const char* error;
    bool runsOn;
};

const ScopeCase kScopes[] = {
    {"insert into K values (1, 5, 'b')", "Violation of PRIMARY KEY constraint 'PK__K__", true},            // 2627
    {"insert into Q values (2, 'a')", "Cannot insert duplicate key row in object 'dbo.Q' with unique index 'IX_Q'.",
     true},                                                                                                 // 2601
    {"insert into K values (null, 5, 'b')", "Cannot insert the value NULL into column 'Id'", true},         // 515
    {"update K set V = -1 where Id = 1", "The UPDATE statement conflicted with the CHECK constraint", true},  // 547
    {"insert into F values (1, 99)", "The INSERT statement conflicted with the FOREIGN KEY constraint", true},
    {"update K set C = 'abcd' where Id = 1", "String or binary data would be truncated.", true},  // 8152
    {"update K set V = (select Id from K)", "Subquery returned more than 1 value.", true},         // 512
    {"update K set V = V / 0", "Divide by zero error encountered.", true},                         // 8134
    {"update K set V = V + 2147483647 where Id = 1",
     "Arithmetic overflow error converting expression to data type int.", true},  // 8115
    {"with R (N) as (select 1 union all select N + 1 from R where N < 200) insert into K (Id, V, C) "
     "select N + 10, N, 'r' from R",
     "The statement terminated. The maximum recursion 100 has been exhausted before statement completion.",
     true},  // 530
    {"update K set V = 'many' where Id = 1",
     "Conversion failed when converting the varchar value 'many' to data type int.", false},  // 245
};

std::string start(const std::string& text, const char* head) { return text.substr(0, std::string(head).size()); }

}  // namespace

TEST_F(ErrorScopeTest, EachErrorEndsItsStatementOrTheBatch)
{
    for (const ScopeCase& c : kScopes) {
        const Rows before = Rows_("select Id, V, C from K order by Id");
        const std::string batch =
            std::string("insert into K values (2, 2, 'b'); ") + c.failing + "; insert into K values (3, 3, 'c')";
        EXPECT_EQ(start(Run(batch), c.error), c.error) << c.failing;
        Rows expected = before;
        expected.push_back({"2", "2", "b"});
        if (c.runsOn) expected.push_back({"3", "3", "c"});
        EXPECT_EQ(Rows_("select Id, V, C from K order by Id"), expected) << c.failing;
        Exec("delete from K where Id > 1");
    }
}

// A procedure runs on past a statement that failed so, and so does the batch that called it.
TEST_F(ErrorScopeTest, AProcedureRunsOnAsABatchDoes)
{
    for (const ScopeCase& c : kScopes) {
        Exec("create procedure P as insert into K values (2, 2, 'b'); " + std::string(c.failing) +
             "; insert into K values (3, 3, 'c')");
        EXPECT_EQ(start(Run("exec P; insert into K values (4, 4, 'd')"), c.error), c.error) << c.failing;
        Rows expected{{"1", "1", "a"}, {"2", "2", "b"}};
        if (c.runsOn) expected.push_back({"3", "3", "c"});
        if (c.runsOn) expected.push_back({"4", "4", "d"});
        EXPECT_EQ(Rows_("select Id, V, C from K order by Id"), expected) << c.failing;
        Exec("delete from K where Id > 1; drop procedure P");
    }
    // Called by the API, as ExecProc calls: the call raises the error once the body has run.
    Exec("create procedure P2 as insert into K values (1, 0, 'x'); insert into K values (5, 5, 'e')");
    std::vector<TProcParam> none;
    EXPECT_EQ(start(ErrorOf([&] { session_->ExecProc("P2", none); }), kScopes[0].error), kScopes[0].error);
    EXPECT_EQ(Rows_("select Id from K order by Id"), (Rows{{"1"}, {"5"}}));
}

// The statement alone is undone: the transaction stays open with what ran before and after it.
TEST_F(ErrorScopeTest, TheTransactionStaysWithWhatRan)
{
    session_->BeginTrans();
    EXPECT_NE(Run("insert into K values (2, 2, 'b'); insert into K values (1, 0, 'x'); insert into K values (3, 3, 'c')"),
              "");
    EXPECT_EQ(session_->TranCount(), 1);
    session_->RollbackTrans();
    EXPECT_EQ(Rows_("select Id from K"), (Rows{{"1"}}));

    Exec("begin tran");
    EXPECT_NE(Run("insert into K values (1, 0, 'x'); insert into K values (3, 3, 'c')"), "");
    EXPECT_EQ(Rows_("select @@trancount"), (Rows{{"1"}}));
    Exec("commit");
    EXPECT_EQ(Rows_("select Id from K order by Id"), (Rows{{"1"}, {"3"}}));
}

// The first error is the one answered, later ones that end their statement too; what the batch
// gives after the first error is not handed out, though it runs.
TEST_F(ErrorScopeTest, TheFirstErrorIsAnsweredAfterTheBatchRan)
{
    EXPECT_EQ(start(Run("insert into K values (1, 0, 'x'); update K set V = V / 0; select * from K; "
                        "insert into K values (3, 3, 'c')"),
                    kScopes[0].error),
              kScopes[0].error);
    EXPECT_EQ(Rows_("select Id from K order by Id"), (Rows{{"1"}, {"3"}}));
    // A select that fails at a later row: the rows before it were handed out, the batch runs on.
    Exec("delete from K where Id > 1; insert into K values (2, 2, 'b')");
    TCursor cursor = session_->Execute("select 6 / (V - 2) from K; insert into K values (4, 4, 'd')");
    ASSERT_TRUE(cursor.IsRowset());
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.Value(0).ToText(), "-6");
    EXPECT_EQ(ErrorOf([&] { cursor.Next(); }), "Divide by zero error encountered.");
    EXPECT_EQ(Rows_("select Id from K order by Id"), (Rows{{"1"}, {"2"}, {"4"}}));
}

// An IF whose condition fails skips its statement; the batch runs on after it.
TEST_F(ErrorScopeTest, AFailedConditionSkipsItsStatement)
{
    Exec("insert into K values (2, 2, 'b')");
    EXPECT_EQ(Run("if exists (select 1 from K where V = (select V from K)) insert into K values (8, 8, 'h'); "
                  "insert into K values (3, 3, 'c')"),
              std::string("Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, "
                          "<, <= , >, >= or when the subquery is used as an expression."));
    EXPECT_EQ(Rows_("select Id from K order by Id"), (Rows{{"1"}, {"2"}, {"3"}}));
}
