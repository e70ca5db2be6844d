// A row that a table's constraints refuse is refused as SQL Server refuses it, in its words,
// and nothing of the statement is kept; a key column never holds NULL; ALTER TABLE ... ADD
// gives the rows a table has what SQL Server gives them.
#include <regex>

#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

class ConstraintsTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
    }

    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }
    Rows Rows_(const std::string& sql) { return Query(*session_, sql); }
    std::string Error(const std::string& sql)
    {
        return ErrorOf([&] {
            TCursor cursor = session_->Execute(sql);
            ReadAll(cursor);
        });
    }

    std::unique_ptr<TSession> session_;
};

std::string NullText(const std::string& column, const std::string& table, const char* verb)
{
    return "Cannot insert the value NULL into column '" + column + "', table 'master.dbo." + table +
           "'; column does not allow nulls. " + verb + " fails.";
}

// Every column of a PRIMARY KEY, declared on the column or on the table, refuses NULL as a NOT
// NULL column does, on INSERT and on UPDATE, and the table keeps what it had.
TEST_F(ConstraintsTest, KeyColumnsRefuseNull)
{
    Exec("create table K1 (Id int primary key, V int)");
    Exec("create table K2 (A int, B varchar(5), V int, constraint PK_K2 primary key (A, B))");
    Exec("create table K3 (Code varchar(5) constraint PK_K3 primary key, V int)");
    Exec("insert into K1 values (1, 1)");
    Exec("insert into K2 values (1, 'a', 1)");
    Exec("insert into K3 values ('a', 1)");
    const struct {
        std::string sql, error;
    } cases[] = {
        {"insert into K1 values (null, 2)", NullText("Id", "K1", "INSERT")},
        {"insert into K1 (V) values (2)", NullText("Id", "K1", "INSERT")},
        {"update K1 set Id = null", NullText("Id", "K1", "UPDATE")},
        {"insert into K2 values (2, null, 2)", NullText("B", "K2", "INSERT")},
        {"insert into K2 values (null, 'b', 2)", NullText("A", "K2", "INSERT")},
        {"update K2 set B = null where A = 1", NullText("B", "K2", "UPDATE")},
        {"insert into K3 values (null, 2)", NullText("Code", "K3", "INSERT")},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.sql), c.error) << c.sql;
    EXPECT_EQ(Rows_("select Id, V from K1"), (Rows{{"1", "1"}}));
    EXPECT_EQ(Rows_("select A, B, V from K2"), (Rows{{"1", "a", "1"}}));
    EXPECT_EQ(Rows_("select Code, V from K3"), (Rows{{"a", "1"}}));
}

// A table made before its key columns were NOT NULL (a file another program wrote) opens and
// is read and written as before.
TEST_F(ConstraintsTest, TablesOfOlderFilesStillWork)
{
    auto old = AttachFile("OldKeys", "create table O (Id int primary key, N varchar(10));"
                                     "insert into O values (1, 'a');");
    old->ExecuteNoRecords("insert into O values (2, 'b')");
    old->ExecuteNoRecords("update O set N = 'c' where Id = 2");
    EXPECT_EQ(Query(*old, "select Id, N from O order by Id"), (Rows{{"1", "a"}, {"2", "c"}}));
    const std::string duplicate = "Violation of PRIMARY KEY constraint 'PK__O__";
    EXPECT_EQ(ErrorOf([&] { old->ExecuteNoRecords("insert into O values (1, 'x')"); }).substr(0, duplicate.size()),
              duplicate);
}

// Each constraint's refusal in SQL Server's words: its kind, its declared name, the table and
// the key's value in the row refused; the statement leaves nothing behind.
TEST_F(ConstraintsTest, RefusalsAreSqlServers)
{
    Exec("create table T (Id int constraint PK_T primary key, K varchar(10) constraint UK_T_K unique, "
         "C int constraint CK_T_C check (C > 0), D int check (D < 100), N int not null, "
         "constraint CK_T_Pair check (C <> D))");
    Exec("create table P (A int, B varchar(5), M decimal(10, 2), constraint PK_P primary key (A, B))");
    Exec("create unique index IX_P_M on P (M)");
    Exec("insert into T values (1, 'a', 1, 2, 1)");
    Exec("insert into P values (1, 'x', 1.5)");
    const struct {
        std::string sql, error;
    } cases[] = {
        {"insert into T values (1, 'b', 1, 2, 1)",
         "Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in object 'dbo.T'. The "
         "duplicate key value is (1)."},
        {"insert into T values (5, 'e', 1, 2, 1), (1, 'b', 1, 2, 1)",
         "Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in object 'dbo.T'. The "
         "duplicate key value is (1)."},
        {"insert into T values (2, 'a', 1, 2, 1)",
         "Violation of UNIQUE KEY constraint 'UK_T_K'. Cannot insert duplicate key in object 'dbo.T'. The "
         "duplicate key value is (a)."},
        {"insert into T values (2, 'b', 0, 2, 1)",
         "The INSERT statement conflicted with the CHECK constraint \"CK_T_C\". The conflict occurred in database "
         "\"master\", table \"dbo.T\", column 'C'."},
        {"update T set C = 2",
         "The UPDATE statement conflicted with the CHECK constraint \"CK_T_Pair\". The conflict occurred in "
         "database \"master\", table \"dbo.T\"."},
        {"insert into T values (2, 'b', 1, 2, null)", NullText("N", "T", "INSERT")},
        {"update T set N = null", NullText("N", "T", "UPDATE")},
        {"insert into P values (1, 'x', 2)",
         "Violation of PRIMARY KEY constraint 'PK_P'. Cannot insert duplicate key in object 'dbo.P'. The "
         "duplicate key value is (1, x)."},
        {"update P set B = 'y', M = 1.5 where A = 1 and B = 'x'", ""},
        {"insert into P values (2, 'x', 1.50)",
         "Cannot insert duplicate key row in object 'dbo.P' with unique index 'IX_P_M'. The duplicate key value "
         "is (1.50)."},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            Exec(c.sql);
            continue;
        }
        EXPECT_EQ(Error(c.sql), c.error) << c.sql;
    }
    EXPECT_EQ(Rows_("select Id, K, C, D, N from T"), (Rows{{"1", "a", "1", "2", "1"}}));
    EXPECT_EQ(Rows_("select A, B, M from P"), (Rows{{"1", "y", "1.50"}}));

    // A constraint declared without a name goes by one of SQL Server's shape, the same each time.
    const std::string unnamed = Error("insert into T values (2, 'b', 1, 100, 1)");
    EXPECT_TRUE(std::regex_match(unnamed, std::regex("The INSERT statement conflicted with the CHECK constraint "
                                                     "\"CK__T__D__[0-9A-F]{16}\"\\. The conflict occurred in "
                                                     "database \"master\", table \"dbo\\.T\", column 'D'\\.")))
        << unnamed;
    EXPECT_EQ(Error("insert into T values (3, 'c', 1, 100, 1)"), unnamed);
    Exec("create table G (Id int primary key, U int unique)");
    Exec("insert into G values (1, 1)");
    EXPECT_TRUE(std::regex_match(Error("insert into G values (1, 2)"),
                                 std::regex("Violation of PRIMARY KEY constraint 'PK__G__[0-9A-F]{16}'\\. Cannot insert "
                                            "duplicate key in object 'dbo\\.G'\\. The duplicate key value is \\(1\\)\\.")));
    EXPECT_TRUE(std::regex_match(Error("insert into G values (2, 1)"),
                                 std::regex("Violation of UNIQUE KEY constraint 'UQ__G__[0-9A-F]{16}'\\. .*")));
}

// A refusal inside a transaction leaves the transaction and what it wrote before as they were.
TEST_F(ConstraintsTest, RefusalInsideATransactionKeepsItsEarlierWork)
{
    Exec("create table T (Id int primary key, V int)");
    Exec("insert into T values (1, 1)");
    Exec("begin transaction");
    Exec("insert into T values (2, 2)");
    EXPECT_EQ(Error("insert into T values (3, 3), (2, 9)"),
              "Violation of PRIMARY KEY constraint 'PK__T__" +
                  Error("insert into T values (1, 9)").substr(std::string("Violation of PRIMARY KEY constraint 'PK__T__").size(), 16) +
                  "'. Cannot insert duplicate key in object 'dbo.T'. The duplicate key value is (2).");
    Exec("insert into T values (4, 4)");
    Exec("commit transaction");
    EXPECT_EQ(Rows_("select Id, V from T order by Id"), (Rows{{"1", "1"}, {"2", "2"}, {"4", "4"}}));
}

// ALTER TABLE ... ADD: the rows a table has get NULL in a column that allows it, its DEFAULT with
// WITH VALUES or when the column is NOT NULL; rows inserted later get the DEFAULT. A NOT NULL
// column without a DEFAULT is refused for a table that has rows and added to one that has none.
TEST_F(ConstraintsTest, AddedColumnsGiveExistingRowsWhatSqlServerGives)
{
    const struct {
        std::string definition, old, later;
    } cases[] = {
        {"C int null default 5", "NULL", "5"},
        {"C int default 5", "NULL", "5"},
        {"C int default 5 with values", "5", "5"},
        {"C int null default 5 with values", "5", "5"},
        {"C int not null default 6", "6", "6"},
        {"C int not null default 6 with values", "6", "6"},
        {"C money null default 1.5", "NULL", "1.5000"},
        {"C money not null default 2.5", "2.5000", "2.5000"},
        {"C decimal(10, 2) default 3 with values", "3.00", "3.00"},
        {"C varchar(5) default 'x'", "NULL", "x"},
        {"C int null", "NULL", "NULL"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string table = "A" + std::to_string(n++);
        Exec("create table " + table + " (Id int, V int)");
        Exec("create table " + table + "Log (Id int)");
        // A trigger of the table sees no update of it: the column is added, no row is updated.
        Exec("create trigger " + table + "Upd after update on " + table + " begin insert into " + table +
             "Log values (new.Id); end");
        Exec("insert into " + table + " values (1, 1)");
        Exec("alter table " + table + " add " + c.definition);
        Exec("insert into " + table + " (Id, V) values (2, 2)");
        EXPECT_EQ(Rows_("select C from " + table + " order by Id"), (Rows{{c.old}, {c.later}})) << c.definition;
        EXPECT_EQ(Rows_("select count(*) from " + table + "Log"), (Rows{{"0"}})) << c.definition;
    }
    Exec("create table R (Id int)");
    Exec("insert into R values (1)");
    EXPECT_EQ(Error("alter table R add N int not null"),
              "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition "
              "specified, or the column being added is an identity or timestamp column, or alternatively if none of "
              "the previous conditions are satisfied the table must be empty to allow addition of this column. "
              "Column 'N' cannot be added to non-empty table 'R' because it does not satisfy these conditions.");
    EXPECT_EQ(Rows_("select * from R"), (Rows{{"1"}}));
    Exec("create table E (Id int)");
    Exec("alter table E add N int not null");
    EXPECT_EQ(Error("insert into E (Id) values (1)"), NullText("N", "E", "INSERT"));
    EXPECT_EQ(Error("insert into E values (1, null)"), NullText("N", "E", "INSERT"));
    Exec("insert into E values (1, 7)");
    EXPECT_EQ(Error("update E set N = null"), NullText("N", "E", "UPDATE"));
    EXPECT_EQ(Rows_("select Id, N from E"), (Rows{{"1", "7"}}));
}

}  // namespace
