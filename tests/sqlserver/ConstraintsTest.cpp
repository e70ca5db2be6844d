// A row that a table's constraints refuse is refused as SQL Server refuses it, in its words,
// and nothing of the statement is kept; a key column never holds NULL; ALTER TABLE ... ADD
// gives the rows a table has what SQL Server gives them.
#include <regex>

#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

class ConstraintsTest : public SessionFixture {};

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
        StoreTrigger("create trigger " + table + "Upd after update on " + table + " begin insert into " + table +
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

// Keys, as the constraints above, on one connection.
class ForeignKeysTest : public ConstraintsTest {};

std::string Conflict(const char* verb, const char* kind, const std::string& name, const std::string& table,
                     const std::string& column)
{
    return std::string("The ") + verb + " statement conflicted with the " + kind + " constraint \"" + name +
           "\". The conflict occurred in database \"master\", table \"dbo." + table + "\"" +
           (column.empty() ? "" : ", column '" + column + "'") + ".";
}

// A row that references no row, and a referenced row removed or changed, are refused at the
// statement as SQL Server refuses them, and the tables keep what they had; the actions a key
// declares are taken.
TEST_F(ForeignKeysTest, KeysAreKeptAsDeclared)
{
    Exec("create table Parent (Id int primary key, Name varchar(10))");
    Exec("create table Pair (A int, B int, constraint PK_Pair primary key (A, B))");
    Exec("create table Child (Id int primary key, ParentId int constraint FK_Child_Parent references Parent (Id))");
    Exec("create table Child2 (Id int primary key, A int, B int, "
         "constraint FK_Child2_Pair foreign key (A, B) references Pair (A, B))");
    Exec("create table Cascading (Id int primary key, P int references Parent (Id) on delete cascade)");
    Exec("create table Nulling (Id int primary key, P int constraint FK_Nulling references Parent on delete set null)");
    Exec("insert into Parent values (1, 'a'), (2, 'b'), (3, 'c')");
    Exec("insert into Pair values (1, 1)");
    Exec("insert into Child values (1, 1)");
    Exec("insert into Child2 values (1, 1, 1)");
    Exec("insert into Cascading values (1, 2)");
    Exec("insert into Nulling values (1, 3)");
    const struct {
        std::string sql, error;
    } cases[] = {
        {"insert into Child values (2, 99)", Conflict("INSERT", "FOREIGN KEY", "FK_Child_Parent", "Parent", "Id")},
        {"insert into Child values (2, 1), (3, 98)",
         Conflict("INSERT", "FOREIGN KEY", "FK_Child_Parent", "Parent", "Id")},
        {"update Child set ParentId = 97", Conflict("UPDATE", "FOREIGN KEY", "FK_Child_Parent", "Parent", "Id")},
        {"delete from Parent where Id = 1", Conflict("DELETE", "REFERENCE", "FK_Child_Parent", "Child", "ParentId")},
        {"update Parent set Id = 5 where Id = 1",
         Conflict("UPDATE", "REFERENCE", "FK_Child_Parent", "Child", "ParentId")},
        {"insert into Child2 values (2, 1, 2)", Conflict("INSERT", "FOREIGN KEY", "FK_Child2_Pair", "Pair", "")},
        {"delete from Pair", Conflict("DELETE", "REFERENCE", "FK_Child2_Pair", "Child2", "")},
        {"insert into Nulling values (2, 42)", Conflict("INSERT", "FOREIGN KEY", "FK_Nulling", "Parent", "Id")},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.sql), c.error) << c.sql;
    EXPECT_EQ(Rows_("select Id, ParentId from Child"), (Rows{{"1", "1"}}));
    EXPECT_EQ(Rows_("select Id from Parent order by Id"), (Rows{{"1"}, {"2"}, {"3"}}));

    // A key declared without a name goes by one of SQL Server's shape.
    const std::string unnamed = Error("insert into Cascading values (2, 50)");
    EXPECT_TRUE(std::regex_match(unnamed, std::regex("The INSERT statement conflicted with the FOREIGN KEY constraint "
                                                     "\"FK__Cascadin__P__[0-9A-F]{16}\"\\. The conflict occurred in "
                                                     "database \"master\", table \"dbo\\.Parent\", column 'Id'\\.")))
        << unnamed;

    Exec("delete from Parent where Id in (2, 3)");
    EXPECT_EQ(Rows_("select count(*) from Cascading"), (Rows{{"0"}}));
    EXPECT_EQ(Rows_("select Id, P from Nulling"), (Rows{{"1", "NULL"}}));
    // Inside a transaction the refused statement alone is undone.
    Exec("begin transaction");
    Exec("insert into Parent values (4, 'd')");
    EXPECT_EQ(Error("insert into Child values (4, 4), (5, 5)"),
              Conflict("INSERT", "FOREIGN KEY", "FK_Child_Parent", "Parent", "Id"));
    Exec("insert into Child values (4, 4)");
    Exec("commit transaction");
    EXPECT_EQ(Rows_("select Id, ParentId from Child order by Id"), (Rows{{"1", "1"}, {"4", "4"}}));
}

// A key that references a table that is not there, a column either table has not, columns no
// key of the referenced table holds, or another number of columns, is not made (the engine would
// refuse every row of such a table only as it is written); a table that a key references is not
// dropped, and is once nothing references it.
TEST_F(ForeignKeysTest, ReferencedTablesAreThere)
{
    Exec("create table Parent (Id int primary key, Code int, Other int, constraint UQ_Code unique (Code))");
    Exec("create table Loose (V int)");
    Exec("create table Child (Id int primary key, P int constraint FK_Child references Parent (Id))");
    Exec("create table Tree (Id int primary key, Up int constraint FK_Tree references Tree (Id))");
    const struct {
        std::string sql, error;
    } cases[] = {
        {"create table Bad (Id int, P int constraint FK_x references Nope (Id))",
         "Foreign key 'FK_x' references invalid table 'Nope'."},
        {"create table Bad (Id int, P int, constraint FK_y foreign key (P) references Nope)",
         "Foreign key 'FK_y' references invalid table 'Nope'."},
        {"alter table Child add Q int constraint FK_z references Nope (Id)",
         "Foreign key 'FK_z' references invalid table 'Nope'."},
        {"create table Bad (Id int, P int constraint FK_c references Parent (Nope))",
         "Foreign key 'FK_c' references invalid column 'Nope' in referenced table 'Parent'."},
        {"create table Bad (Id int, constraint FK_d foreign key (P) references Parent (Id))",
         "Foreign key 'FK_d' references invalid column 'P' in referencing table 'Bad'."},
        {"create table Bad (Id int, P int constraint FK_e references Parent (Other))",
         "There are no primary or candidate keys in the referenced table 'Parent' that match the referencing column "
         "list in the foreign key 'FK_e'."},
        {"create table Bad (Id int, P int, Q int, constraint FK_f foreign key (P, Q) references Parent (Id))",
         "Number of referencing columns in foreign key differs from number of referenced columns, table 'Bad'."},
        {"create table Bad (Id int, P int constraint FK_g references Loose)",
         "Foreign key 'FK_g' has implicit reference to object 'Loose' which does not have a primary key defined on "
         "it."},
        {"alter table Child add Q int constraint FK_h references Parent (Other)",
         "There are no primary or candidate keys in the referenced table 'Parent' that match the referencing column "
         "list in the foreign key 'FK_h'."},
        {"alter table Child add constraint FK_i foreign key (Nope) references Parent (Id)",
         "Foreign key 'FK_i' references invalid column 'Nope' in referencing table 'Child'."},
        {"drop table Parent", "Could not drop object 'Parent' because it is referenced by a FOREIGN KEY constraint."},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.sql), c.error) << c.sql;
    EXPECT_EQ(Error("select * from Bad"), "Invalid object name 'Bad'.");
    // A UNIQUE key is referenced as the primary key is, its rows checked.
    Exec("insert into Parent values (1, 10, 0)");
    Exec("create table ByCode (Id int, C int constraint FK_ByCode references Parent (Code))");
    Exec("insert into ByCode values (1, 10), (2, null)");
    EXPECT_EQ(Error("insert into ByCode values (3, 11)"), Conflict("INSERT", "FOREIGN KEY", "FK_ByCode", "Parent", "Code"));
    Exec("drop table ByCode");
    Exec("delete from Parent");
    EXPECT_EQ(Rows_("select count(*) from Parent"), (Rows{{"0"}}));
    // A table that references itself.
    Exec("insert into Tree values (1, null), (2, 1)");
    EXPECT_EQ(Error("delete from Tree where Id = 1"), Conflict("DELETE", "REFERENCE", "FK_Tree", "Tree", "Up"));
    EXPECT_EQ(Error("insert into Tree values (3, 9)"), Conflict("INSERT", "FOREIGN KEY", "FK_Tree", "Tree", "Id"));
    Exec("drop table Tree");
    Exec("drop table Child");
    Exec("drop table Parent");
}

// Keys, as the constraints above, on one connection.
class KeysTest : public ConstraintsTest {};

// CLUSTERED and NONCLUSTERED are admitted wherever SQL Server admits them, and the key or
// uniqueness they go with holds.
TEST_F(KeysTest, ClusteringIsAdmittedAndTheKeyHolds)
{
    const struct {
        std::string create, duplicate, error;
    } cases[] = {
        {"create table A (Id int primary key clustered, V int)", "insert into A values (1, 1), (1, 2)",
         "Violation of PRIMARY KEY constraint 'PK__A__"},
        {"create table B (Id int constraint PK_B primary key nonclustered, V int)", "insert into B values (1, 1), (1, 2)",
         "Violation of PRIMARY KEY constraint 'PK_B'"},
        {"create table C (X int, Y int, constraint PK_C primary key clustered (X, Y))",
         "insert into C values (1, 1), (1, 1)", "Violation of PRIMARY KEY constraint 'PK_C'"},
        {"create table D (Id int, U int, constraint UQ_D unique nonclustered (U))", "insert into D values (1, 1), (2, 1)",
         "Violation of UNIQUE KEY constraint 'UQ_D'"},
        {"create table E (Id int, U int unique clustered)", "insert into E values (1, 1), (2, 1)",
         "Violation of UNIQUE KEY constraint 'UQ__E__"},
    };
    for (const auto& c : cases) {
        Exec(c.create);
        EXPECT_EQ(Error(c.duplicate).substr(0, c.error.size()), c.error) << c.create;
    }
    Exec("create table F (Id int, V int)");
    Exec("create unique clustered index IX_F on F (Id)");
    Exec("create nonclustered index IX_F_V on F (V)");
    Exec("create clustered index IX_F_Both on F (Id, V)");
    Exec("create unique nonclustered index IX_F_V2 on F (V desc, Id)");
    EXPECT_EQ(Error("insert into F values (1, 1), (1, 2)"),
              "Cannot insert duplicate key row in object 'dbo.F' with unique index 'IX_F'. The duplicate key value is (1).");
    EXPECT_EQ(Rows_("select count(*) from F"), (Rows{{"0"}}));
}

// A column declared integer is int, a key of it too: past int's range is refused, and NULL is
// refused in the key. An identity column of int stays the identity it was.
TEST_F(KeysTest, AnIntegerKeyIsAnInt)
{
    Exec("create table I (Id integer primary key, V int)");
    Exec("create table Ident (Id int identity(1, 1) primary key, V int)");
    ExpectStatement(*session_, {"insert into I values (2147483647, 1); select Id from I", {{"2147483647"}},
                                TSqlFieldType::ftInteger});
    const struct {
        std::string sql, error;
    } cases[] = {
        {"insert into I values (2147483648, 1)", "Arithmetic overflow error converting expression to data type int."},
        {"insert into I (V) values (1)", NullText("Id", "I", "INSERT")},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.sql), c.error) << c.sql;
    ExpectStatement(*session_, {"insert into Ident (V) values (5); select Id from Ident", {{"1"}},
                                TSqlFieldType::ftAutoInc});
}

// The key columns of a table that a file made elsewhere let NULL into refuse it once the file is
// opened; the file's views still read, a row id key still numbers the rows, and a table that
// holds a NULL key already keeps its rows.
TEST_F(KeysTest, KeysOfFilesMadeElsewhereRefuseNull)
{
    auto old = AttachFile("Keys", "create table O (Id int primary key, N varchar(10));"
                                  "create table P (A varchar(5), B int, N int, primary key (A, B));"
                                  "create table R (Id integer primary key autoincrement, N varchar(10));"
                                  "create table H (Id int primary key, N int);"
                                  "create view OV as select Id, N from O;"
                                  "insert into O values (1, 'a'); insert into P values ('x', 1, 1);"
                                  "insert into H values (null, 1);");
    const auto nullText = [](const char* column, const char* table, const char* verb) {
        return std::string("Cannot insert the value NULL into column '") + column + "', table 'Keys.dbo." + table +
               "'; column does not allow nulls. " + verb + " fails.";
    };
    const struct {
        std::string sql, error;
    } cases[] = {
        {"insert into O values (null, 'b')", nullText("Id", "O", "INSERT")},
        {"update O set Id = null", nullText("Id", "O", "UPDATE")},
        {"insert into P values (null, 2, 2)", nullText("A", "P", "INSERT")},
        {"insert into P values ('y', null, 2)", nullText("B", "P", "INSERT")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { old->ExecuteNoRecords(c.sql); }), c.error) << c.sql;
    old->ExecuteNoRecords("insert into R (N) values ('a'); insert into O values (2, 'b')");
    EXPECT_EQ(Query(*old, "select Id, N from R"), (Rows{{"1", "a"}}));
    EXPECT_EQ(Query(*old, "select Id, N from OV order by Id"), (Rows{{"1", "a"}, {"2", "b"}}));
    EXPECT_EQ(Query(*old, "select Id, N from H"), (Rows{{"NULL", "1"}}));
    // Another connection reads the tables as changed too.
    auto other = Connect("Keys");
    EXPECT_EQ(ErrorOf([&] { other->ExecuteNoRecords("insert into O values (null, 'c')"); }),
              nullText("Id", "O", "INSERT"));
}

// ALTER TABLE ... ADD CONSTRAINT gives a table that has rows a key, a uniqueness or a foreign key
// as SQL Server does: the table keeps its rows, indexes and views, and the new constraint holds;
// what the rows there are would break, or a key SQL Server does not make, is refused and the
// table stays as it was.
TEST_F(KeysTest, ConstraintsAreAddedToATableThatHasRows)
{
    Exec("create table T (A int not null, B varchar(5) not null, V int)");
    Exec("create unique index IX_T_V on T (V)");
    Exec("create view TV as select A, B from T");
    Exec("insert into T values (1, 'a', 1), (2, 'b', 2)");
    Exec("alter table T add constraint PK_T primary key clustered (A, B)");
    Exec("create table U (A int, B int)");
    Exec("insert into U values (1, 1), (1, 2)");
    Exec("create table W (A int not null)");
    Exec("insert into W values (1), (1)");
    Exec("create table P (Id int primary key)");
    Exec("insert into P values (1)");
    Exec("alter table U add constraint UQ_U unique nonclustered (B)");
    Exec("alter table U add constraint FK_U foreign key (A) references P (Id)");
    const struct {
        std::string sql, error;
    } cases[] = {
        {"insert into T values (1, 'a', 3)",
         "Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in object 'dbo.T'. The duplicate key "
         "value is (1, a)."},
        {"insert into T values (3, 'c', 1)",
         "Cannot insert duplicate key row in object 'dbo.T' with unique index 'IX_T_V'. The duplicate key value is (1)."},
        {"insert into T values (3, null, 3)", NullText("B", "T", "INSERT")},
        {"insert into U values (1, 2)",
         "Violation of UNIQUE KEY constraint 'UQ_U'. Cannot insert duplicate key in object 'dbo.U'. The duplicate key "
         "value is (2)."},
        {"insert into U values (5, 5)", Conflict("INSERT", "FOREIGN KEY", "FK_U", "P", "Id")},
        {"alter table T add constraint PK_T2 primary key (V)", "Table 'T' already has a primary key defined on it."},
        {"alter table U add constraint PK_U primary key (A)",
         "Cannot define PRIMARY KEY constraint on nullable column in table 'U'."},
        {"alter table W add constraint PK_W primary key nonclustered (A)",
         "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the object name 'dbo.W' "
         "and the index name 'PK_W'. The duplicate key value is (1)."},
        {"alter table W add constraint FK_W foreign key (A) references Nope (Id)",
         "Foreign key 'FK_W' references invalid table 'Nope'."},
        {"update P set Id = 2", Conflict("UPDATE", "REFERENCE", "FK_U", "U", "A")},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.sql), c.error) << c.sql;
    Exec("insert into W values (2)");
    EXPECT_EQ(Error("alter table W add constraint FK_W foreign key (A) references P (Id)"),
              "The ALTER TABLE statement conflicted with the FOREIGN KEY constraint \"FK_W\". The conflict occurred in "
              "database \"master\", table \"dbo.P\", column 'Id'.");
    EXPECT_EQ(Rows_("select A, B from TV order by A"), (Rows{{"1", "a"}, {"2", "b"}}));
    EXPECT_EQ(Rows_("select A, B from U order by B"), (Rows{{"1", "1"}, {"1", "2"}}));
    EXPECT_EQ(Rows_("select A from W order by A"), (Rows{{"1"}, {"1"}, {"2"}}));
    Exec("insert into W values (3)");
}

}  // namespace
