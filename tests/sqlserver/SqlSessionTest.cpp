#include <sqlite3.h>

#include "tests/sqlserver/SqlFixture.h"

using namespace sqltest;
using F = TSqlFieldType;

using SqlSessionTest = SqlFixture;

TEST_F(SqlSessionTest, OpensTheLocalInstanceByAnyOfItsNames)
{
    for (const std::string& server : {HostName(), std::string("."), std::string("(LOCAL)"), std::string("LocalHost"),
                                      std::string("127.0.0.1")}) {
        auto session = TSession::Open(PoolConnectionString("master", "", "sa", server), instance_);
        EXPECT_EQ(session->Database(), "master") << server;
        EXPECT_EQ(session->Login(), "sa");
    }
    auto session = TSession::Open("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Initial Catalog=master;"
                                  "Data Source=" + HostName(),
                                  instance_);
    EXPECT_EQ(Query(*session, "select 1 + 1"), (Rows{{"2"}}));
}

TEST_F(SqlSessionTest, RefusesOtherServersWrongLoginsAndUnknownDatabases)
{
    const std::string otherServer =
        ErrorOf([&] { TSession::Open(PoolConnectionString("master", "", "sa", "FILESERVER2"), instance_); });
    EXPECT_NE(otherServer.find("不存在或拒绝访问"), std::string::npos);
    EXPECT_EQ(otherServer, texts::ServerNotFound);

    instance_->SetPassword("sa", "right");
    const std::string wrong = ErrorOf([&] { TSession::Open(PoolConnectionString("master", "wrong"), instance_); });
    EXPECT_EQ(wrong, "用户 'sa' 登录失败。");
    EXPECT_NE(wrong.find("'sa' 登录失败"), std::string::npos);
    EXPECT_NO_THROW(TSession::Open(PoolConnectionString("master", "right"), instance_));

    EXPECT_NE(ErrorOf([&] { TSession::Open(PoolConnectionString("NoSuchDb", "right"), instance_); })
                  .find("Cannot open database \"NoSuchDb\""),
              std::string::npos);
    EXPECT_EQ(ErrorOf([&] { TSession::Open("Provider=Microsoft.Jet.OLEDB.4.0;User ID=sa", instance_); }),
              texts::ProviderNotFound);
}

TEST_F(SqlSessionTest, SwitchesDatabasesWithUse)
{
    auto session = Connect();
    session->ExecuteNoRecords("create database [Shop One]; create database Other");
    session->ExecuteNoRecords("use [Shop One]");
    EXPECT_EQ(session->Database(), "Shop One");
    session->ExecuteNoRecords("create table item(code varchar(10))");
    session->ExecuteNoRecords("use Other; create table item(code varchar(10)); insert into item values('other')");
    session->ExecuteNoRecords("use [shop one]");
    EXPECT_EQ(Query(*session, "select count(*) from item"), (Rows{{"0"}})) << "each database keeps its own tables";
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("use Nowhere"); }),
              texts::NoSuchDatabase("Nowhere"));
    EXPECT_EQ(session->Database(), "Shop One");

    session->BeginTrans();
    session->ExecuteNoRecords("insert into item values('a')");
    EXPECT_NO_THROW(session->ExecuteNoRecords("use [Shop One]")) << "the same database is no switch";
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("use Other"); }), texts::SwitchInTransaction);
    session->RollbackTrans();
    session->ExecuteNoRecords("use Other");
    EXPECT_EQ(Query(*session, "select code from item"), (Rows{{"other"}}));
}

TEST_F(SqlSessionTest, GivesEveryResultOfABatchInOrder)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table t(a int, b varchar(10))");
    TCursor cursor = session->Execute(
        "select 1 as one; insert into t values(1, 'x'), (2, 'y'); create index t_a on t(a); "
        "select b from t order by a; update t set b = 'z' where a > 5; select count(*) from t where 1 = 0");
    ASSERT_TRUE(cursor.IsRowset());
    EXPECT_EQ(cursor.Columns().at(0).name, "one");
    ASSERT_TRUE(cursor.NextResult());
    EXPECT_FALSE(cursor.IsRowset());
    EXPECT_EQ(cursor.RowsAffected(), 2);
    ASSERT_TRUE(cursor.NextResult()) << "the index gives no result of its own";
    ASSERT_TRUE(cursor.IsRowset());
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.Value(0).Bytes(), "x");
    ASSERT_TRUE(cursor.NextResult()) << "unread rows are dropped";
    EXPECT_EQ(cursor.RowsAffected(), 0);
    ASSERT_TRUE(cursor.NextResult());
    EXPECT_TRUE(cursor.IsRowset());
    EXPECT_EQ(cursor.RowsAffected(), -1);
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.Value(0).AsInteger(), 0);
    EXPECT_FALSE(cursor.Next());
    EXPECT_FALSE(cursor.NextResult());
    EXPECT_TRUE(cursor.AtEnd());

    TCursor three = session->Execute("select 'a'; select 'b'; select 'c'");
    std::vector<std::string> seen;
    for (; !three.AtEnd(); three.NextResult()) {
        ASSERT_TRUE(three.IsRowset());
        ASSERT_TRUE(three.Next());
        seen.emplace_back(three.Value(0).Bytes());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));

    EXPECT_EQ(session->ExecuteNoRecords("insert into t values(3, 'w'); delete from t where a < 3"), 3);
    EXPECT_EQ(session->ExecuteNoRecords("select * from t"), -1);
    EXPECT_EQ(session->ExecuteNoRecords("update t set b = 'v' where a = 99"), 0);
}

// SET NOCOUNT ON leaves out the counts of INSERT, UPDATE and DELETE for the session until
// SET NOCOUNT OFF; what a procedure sets lasts until it returns, however it ends. No other SET
// option is run.
TEST_F(SqlSessionTest, NoCountLeavesOutTheCountsOfChanges)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table t(a int)");
    session->ExecuteNoRecords("create procedure Quiet as set nocount on insert into t values (5)");
    session->ExecuteNoRecords("create procedure Loud as set nocount off insert into t values (6)");
    session->ExecuteNoRecords("create procedure QuietFails as set nocount on select 1 / 0");
    // Each result of a batch: a rowset, or a change's count.
    const auto results = [&](const std::string& sql) {
        std::vector<std::string> seen;
        TCursor cursor = session->Execute(sql);
        for (; !cursor.AtEnd(); cursor.NextResult())
            seen.push_back(cursor.IsRowset() ? "rows" : std::to_string(cursor.RowsAffected()));
        return seen;
    };
    using Seen = std::vector<std::string>;
    const std::pair<const char*, Seen> cases[] = {
        {"insert into t values (1); set nocount on; insert into t values (2); select count(*) from t", {"1", "rows"}},
        {"update t set a = a; delete from t where a = 2", {}},
        {"set nocount off; delete from t where a = 1 SET NOCOUNT ON update t set a = a", {"1"}},
        {"SET NOCOUNT OFF exec Quiet; insert into t values (7); exec Quiet", {"1"}},
        {"set nocount on; exec Loud; insert into t values (8)", {}},
        {"set nocount off", {}},
        {"update t set a = a", {"5"}},
    };
    for (const auto& [sql, seen] : cases) EXPECT_EQ(results(sql), seen) << sql;
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("exec QuietFails"); }), "Divide by zero error encountered.");
    EXPECT_EQ(session->ExecuteNoRecords("update t set a = a"), 5) << "the procedure's NOCOUNT ended with it";
    session->ExecuteNoRecords("set nocount on");
    EXPECT_EQ(session->ExecuteNoRecords("update t set a = a"), -1);
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("set ansi_nulls on"); }),
              "The local server does not run the T-SQL statement SET.");
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("set nocount 1"); }),
              "The local server does not run the T-SQL statement SET.");
    EXPECT_EQ(Connect()->ExecuteNoRecords("update t set a = a"), 5) << "another session counts";
}

TEST_F(SqlSessionTest, StopsABatchAtItsFirstError)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table t(a int)");
    EXPECT_NE(ErrorOf([&] { session->ExecuteNoRecords("insert into t values(1); insert into nowhere values(2); "
                                                      "insert into t values(3)"); })
                  .find("Invalid object name 'nowhere'."),
              std::string::npos);
    EXPECT_EQ(Query(*session, "select a from t"), (Rows{{"1"}}));

    TCursor cursor = session->Execute("select a from t; select * from missing");
    EXPECT_THROW(cursor.NextResult(), ESqlError);
    EXPECT_TRUE(cursor.AtEnd());
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("select 1 select 2"); }), "Incorrect syntax near 'select'.");
}

TEST_F(SqlSessionTest, BindsPositionalParametersOfEveryKind)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table v(t text, i bigint, r real, b varbinary(max), n text)");
    const std::string bytes("\x00\x01\xfe", 3);
    session->ExecuteNoRecords("insert into v values(?, ?, ?, ?, ?)",
                              {TValue::Text("it's ?"), TValue::Integer(1LL << 40), TValue::Float(2.5),
                               TValue::Blob(bytes), TValue::Null()});
    TCursor cursor = session->Execute("select t, i, r, b, n from v where i = ?; select ?, ?",
                                      {TValue::Integer(1LL << 40), TValue::Text("second"), TValue::Integer(1LL << 40)});
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.Value(0), TValue::Text("it's ?"));
    EXPECT_EQ(cursor.Value(1), TValue::Integer(1LL << 40));
    EXPECT_EQ(cursor.Value(2), TValue::Float(2.5));
    EXPECT_EQ(cursor.Value(3), TValue::Blob(bytes));
    EXPECT_EQ(cursor.Value(3).Kind(), TValueKind::Blob) << "stored as bytes";
    EXPECT_TRUE(cursor.Value(4).IsNull());
    ASSERT_TRUE(cursor.NextResult());
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.Value(0), TValue::Text("second"));
    EXPECT_EQ(cursor.Value(1), TValue::Integer(1LL << 40));
    EXPECT_THROW(cursor.Get(2), ESqlError);
    EXPECT_EQ(Query(*session, "select case when ? is null then 1 else 0 end"), (Rows{{"1"}}))
        << "a marker without a value is null";
}

TEST_F(SqlSessionTest, DescribesColumnsForTheDataLayer)
{
    auto session = Connect();
    session->ExecuteNoRecords(
        "create table Acc (ID int identity(1,1) primary key, Code char(4) not null, Name nvarchar(30), Note text, "
        "Amount decimal(12,2), Fee money, Rate float, Active bit, Born datetime, Photo image, Big bigint, "
        "Raw varbinary(16))");
    TCursor cursor = session->Execute("select a.*, 1 + 1 as two, 'x' + Code as label, 1e0 as f from Acc a");
    struct Expect {
        const char* name;
        F type;
        int size, precision, scale;
        bool key, nullable, autoinc;
    };
    const Expect expected[] = {
        {"ID", F::ftAutoInc, 0, 0, 0, true, false, true},
        {"Code", F::ftString, 4, 0, 0, false, false, false},
        {"Name", F::ftWideString, 30, 0, 0, false, true, false},
        {"Note", F::ftString, 0, 0, 0, false, true, false},
        {"Amount", F::ftBCD, 0, 12, 2, false, true, false},
        {"Fee", F::ftCurrency, 0, 19, 4, false, true, false},
        {"Rate", F::ftFloat, 0, 0, 0, false, true, false},
        {"Active", F::ftBoolean, 0, 0, 0, false, true, false},
        {"Born", F::ftDateTime, 0, 0, 0, false, true, false},
        {"Photo", F::ftBlob, 0, 0, 0, false, true, false},
        {"Big", F::ftLargeint, 0, 0, 0, false, true, false},
        {"Raw", F::ftVarBytes, 16, 0, 0, false, true, false},
        // Expressions take the type the typer gives them, also beside a "*" and with no row.
        {"two", F::ftInteger, 0, 0, 0, false, true, false},
        {"label", F::ftString, 0, 0, 0, false, true, false},
        {"f", F::ftFloat, 0, 0, 0, false, true, false},
    };
    const auto& columns = cursor.Columns();
    ASSERT_EQ(columns.size(), std::size(expected));
    for (size_t i = 0; i < columns.size(); ++i) {
        const TColumn& c = columns[i];
        const Expect& e = expected[i];
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.type, e.type) << e.name;
        EXPECT_EQ(c.size, e.size) << e.name;
        EXPECT_EQ(c.precision, e.precision) << e.name;
        EXPECT_EQ(c.scale, e.scale) << e.name;
        EXPECT_EQ(c.key, e.key) << e.name;
        EXPECT_EQ(c.nullable, e.nullable) << e.name;
        EXPECT_EQ(c.autoIncrement, e.autoinc) << e.name;
    }
    EXPECT_EQ(columns[1].baseTable, "Acc");
    EXPECT_EQ(columns[1].baseColumn, "Code");
    EXPECT_EQ(columns[1].baseCatalog, "master");
    EXPECT_TRUE(columns[1].writable);
    EXPECT_FALSE(columns[0].writable) << "an identity is not written";
    EXPECT_TRUE(columns[12].baseTable.empty());
    EXPECT_FALSE(columns[12].writable);

    session->ExecuteNoRecords("insert into Acc(Code, Born) values('A1', '2024-01-31 08:30:00')");
    TCursor typed = session->Execute("select count(*), 1 + 1.5, 'x' + Code, 12345678901, Born from Acc group by Code, Born");
    const auto& inferred = typed.Columns();
    EXPECT_EQ(inferred[0].type, F::ftInteger) << "an expression is typed as SQL Server types it";
    EXPECT_EQ(inferred[1].type, F::ftBCD) << "int + numeric(2,1) is numeric(3,1)";
    EXPECT_EQ(inferred[1].precision, 3);
    EXPECT_EQ(inferred[1].scale, 1);
    EXPECT_EQ(inferred[2].type, F::ftString);
    EXPECT_EQ(inferred[3].type, F::ftBCD) << "a constant beyond int is numeric(11,0)";
    EXPECT_EQ(inferred[3].precision, 11);
    EXPECT_EQ(inferred[4].type, F::ftDateTime);
    ASSERT_TRUE(typed.Next());
    EXPECT_EQ(typed.Value(4).Bytes(), "2024-01-31 08:30:00");
}

TEST_F(SqlSessionTest, TextColumnsOfTsqlTablesIgnoreCase)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table k (kind varchar(1), code varchar(5) collate Chinese_PRC_BIN)");
    session->ExecuteNoRecords("insert into k values('A', 'X')");
    EXPECT_EQ(Query(*session, "select count(*) from k where kind = 'a'"), (Rows{{"1"}}));
    EXPECT_EQ(Query(*session, "select count(*) from k where code = 'x'"), (Rows{{"0"}})) << "a named collation stays";
}

TEST_F(SqlSessionTest, RunsTransactionsAndNestsThemByCounting)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table t(a int)");
    session->BeginTrans();
    EXPECT_TRUE(session->InTransaction());
    EXPECT_EQ(ErrorOf([&] { session->BeginTrans(); }), texts::TransactionActive);
    session->ExecuteNoRecords("insert into t values(1)");
    session->RollbackTrans();
    EXPECT_FALSE(session->InTransaction());
    EXPECT_EQ(Query(*session, "select count(*) from t"), (Rows{{"0"}}));

    session->BeginTrans();
    session->ExecuteNoRecords("insert into t values(2)");
    session->CommitTrans();
    EXPECT_EQ(Query(*session, "select a from t"), (Rows{{"2"}}));
    EXPECT_EQ(ErrorOf([&] { session->CommitTrans(); }), texts::CommitWithoutBegin);
    EXPECT_EQ(ErrorOf([&] { session->RollbackTrans(); }), texts::RollbackWithoutBegin);

    session->ExecuteNoRecords("begin tran; insert into t values(3); rollback tran");
    session->ExecuteNoRecords("begin transaction; insert into t values(4); commit");
    EXPECT_EQ(Query(*session, "select a from t order by a"), (Rows{{"2"}, {"4"}}));
    // Statements nest by counting: an inner COMMIT only lowers the count, a ROLLBACK at any depth
    // ends the whole transaction.
    EXPECT_EQ(Query(*session, "select @@trancount; begin tran; select @@trancount; begin tran; select @@TRANCOUNT; "
                              "commit; select @@trancount; commit; select @@trancount"),
              (Rows{{"0"}, {"1"}, {"2"}, {"1"}, {"0"}}));
    session->ExecuteNoRecords("begin tran; insert into t values(6); begin tran; insert into t values(7); commit");
    EXPECT_EQ(session->TranCount(), 1);
    session->ExecuteNoRecords("rollback");
    EXPECT_FALSE(session->InTransaction());
    EXPECT_EQ(Query(*session, "select count(*) from t where a > 4"), (Rows{{"0"}})) << "the inner commit kept nothing";
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("commit"); }), texts::CommitWithoutBegin);
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("rollback"); }), texts::RollbackWithoutBegin);

    // The connection's transaction is the first level: statements nest inside it, and an inner
    // ROLLBACK leaves it nothing to end. It does not nest itself.
    session->BeginTrans();
    session->ExecuteNoRecords("insert into t values(8); begin tran insert into t values(9) commit");
    EXPECT_EQ(Query(*session, "select @@trancount"), (Rows{{"1"}}));
    session->CommitTrans();
    session->BeginTrans();
    session->ExecuteNoRecords("insert into t values(10); begin tran insert into t values(11) rollback");
    EXPECT_FALSE(session->InTransaction());
    EXPECT_EQ(ErrorOf([&] { session->CommitTrans(); }), texts::CommitWithoutBegin);
    EXPECT_EQ(ErrorOf([&] { session->RollbackTrans(); }), texts::RollbackWithoutBegin);
    session->ExecuteNoRecords("begin tran");
    EXPECT_EQ(ErrorOf([&] { session->BeginTrans(); }), texts::TransactionActive);
    session->RollbackTrans();
    EXPECT_EQ(Query(*session, "select a from t where a > 4 order by a"), (Rows{{"8"}, {"9"}}));

    session->BeginTrans();
    session->CommitTrans();  // nothing ran: nothing to commit, and no error
    EXPECT_FALSE(session->InTransaction());
    session->ExecuteNoRecords("begin tran; insert into t values(5)");
    session.reset();  // closing rolls back
    session = Connect();
    EXPECT_EQ(Query(*session, "select count(*) from t where a = 5"), (Rows{{"0"}}));
}

TEST_F(SqlSessionTest, TimesOutALongStatement)
{
    auto session = Connect();
    session->SetCommandTimeout(1);
    // Without a limit of recursion only the time-out ends it.
    const char* endless =
        "with c(x) as (select 1 union all select x + 1 from c) select count(*) from c option (maxrecursion 0)";
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords(endless); }), texts::QueryTimeout);
    EXPECT_EQ(Query(*session, "select 7"), (Rows{{"7"}})) << "the session goes on working";
}

TEST_F(SqlSessionTest, ALockHeldLongerThanTheTimeOutFailsWithTheTimeOut)
{
    auto holder = Connect();
    auto waiter = Connect();
    holder->ExecuteNoRecords("create table t(a int)");
    holder->BeginTrans();
    holder->ExecuteNoRecords("insert into t values(1)");
    waiter->SetCommandTimeout(1);
    EXPECT_EQ(ErrorOf([&] { waiter->ExecuteNoRecords("insert into t values(2)"); }), texts::QueryTimeout);
    EXPECT_EQ(Query(*waiter, "select count(*) from t"), (Rows{{"0"}})) << "readers are not held up";
    holder->CommitTrans();
    EXPECT_EQ(waiter->ExecuteNoRecords("insert into t values(2)"), 1);
}

TEST_F(SqlSessionTest, ReadsRowsInPlaceAndAsOwnedValues)
{
    auto session = Connect();
    TCursor cursor = session->Execute("select 'abc', 0x0102, null, 3, 4.5");
    EXPECT_THROW(cursor.Get(0), ESqlError) << "no row before Next";
    ASSERT_TRUE(cursor.Next());
    TValueView text = cursor.Get(0);
    EXPECT_EQ(text.kind, TValueKind::Text);
    EXPECT_EQ(text.bytes, "abc");
    EXPECT_EQ(cursor.Get(1).kind, TValueKind::Blob);
    EXPECT_EQ(cursor.Get(1).bytes, std::string("\x01\x02"));
    EXPECT_EQ(cursor.Get(2).kind, TValueKind::Null);
    EXPECT_EQ(cursor.Get(3).integer, 3);
    EXPECT_EQ(cursor.Get(4).kind, TValueKind::Decimal) << "4.5 is numeric(2,1), kept exact";
    EXPECT_EQ(cursor.Get(4).ToValue().ToText(), "4.5");
    EXPECT_FALSE(cursor.Next());
    EXPECT_THROW(cursor.Get(0), ESqlError) << "no row after the last";
}

TEST_F(SqlSessionTest, NamesOtherDatabasesInThreePartNames)
{
    auto session = Connect();
    session->ExecuteNoRecords("create database Books; create database Stock");
    auto other = Connect("Books");
    other->ExecuteNoRecords("create table Item(Code varchar(5)); insert into Item values('old')");
    EXPECT_EQ(Query(*session, "select Code from Books.dbo.Item"), (Rows{{"old"}}));

    // Inside a transaction the databases its first statement names are attached before it begins.
    session->BeginTrans();
    session->ExecuteNoRecords("insert into [Books].[dbo].[Item] values('new')");
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("select * from Stock..sqlite_master"); }),
              texts::AttachInTransaction);
    session->CommitTrans();
    EXPECT_EQ(Query(*other, "select count(*) from Item"), (Rows{{"2"}}));

    // A database that another session dropped and made again under the same file is read afresh.
    other.reset();
    auto third = Connect();
    third->ExecuteNoRecords("drop database Books; create database Books; use Books; "
                            "create table Item(Code varchar(6)); insert into Item values('remade')");
    EXPECT_EQ(Query(*session, "select Code from Books.dbo.Item"), (Rows{{"remade"}}));
    EXPECT_EQ(ErrorOf([&] { Query(*session, "select * from Nowhere.dbo.Item"); }),
              "Invalid object name 'Nowhere.dbo.Item'.");
}

TEST_F(SqlSessionTest, BinaryConstantsAreBytes)
{
    auto session = Connect();
    session->ExecuteNoRecords("create table bin(id int, b varbinary(16), p image)");
    struct Case {
        const char* literal;
        const char* hex;
    };
    const Case cases[] = {
        {"0x01FE", "01FE"}, {"0x616263", "616263"}, {"0x00010203040506070809", "00010203040506070809"},
        {"0x", ""},         {"0xabc", "0ABC"},       {"0X1", "01"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        ++id;
        session->ExecuteNoRecords("insert into bin values(" + std::to_string(id) + ", " + c.literal + ", " + c.literal +
                                  ")");
        TCursor cursor = session->Execute("select b, p from bin where id = " + std::to_string(id));
        ASSERT_TRUE(cursor.Next());
        for (int column : {0, 1}) {
            const TValue value = cursor.Value(column);
            EXPECT_EQ(value.Kind(), TValueKind::Blob) << "stored as bytes";
            std::string hex;
            for (unsigned char byte : value.Bytes()) hex += "0123456789ABCDEF"[byte >> 4], hex += "0123456789ABCDEF"[byte & 15];
            EXPECT_EQ(hex, c.hex);
        }
        EXPECT_EQ(Query(*session, std::string("select id from bin where b = ") + c.literal), (Rows{{std::to_string(id)}}));
    }
}

TEST_F(SqlSessionTest, RefusesValuesLongerThanTheirColumnsDeclare)
{
    auto session = Connect();
    session->ExecuteNoRecords(
        "create table d (id int, c char(4), v varchar(4), n nvarchar(2), b varbinary(2), t text)");
    struct Case {
        const char* column;
        TValue value;
        bool fits;
    };
    // Texts count in the code page's bytes (a Chinese character two, a character it lacks one per
    // UTF-16 unit), national texts in characters, binaries in bytes; blanks at the end do not count.
    const Case cases[] = {
        {"v", TValue::Text("abcd"), true},
        {"v", TValue::Text("abcde"), false},
        {"v", TValue::Text("中文"), true},
        {"v", TValue::Text("中文字"), false},
        {"v", TValue::Text("a中文"), false},
        {"v", TValue::Text("abcd   "), true},
        {"v", TValue::Text("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), true},
        {"v", TValue::Text("a\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), false},
        {"v", TValue::Text("กขคง"), true},
        {"v", TValue::Text("กขคงจ"), false},
        {"v", TValue::Null(), true},
        {"c", TValue::Text("abcde"), false},
        {"c", TValue::Integer(1234), true},
        {"c", TValue::Integer(12345), false},
        {"n", TValue::Text("中文"), true},
        {"n", TValue::Text("中文字"), false},
        {"n", TValue::Text("abc"), false},
        {"b", TValue::Blob(std::string("\x01\xfe", 2)), true},
        {"b", TValue::Blob(std::string("\x01\x02\x03", 3)), false},
        {"t", TValue::Text(std::string(100000, 'x')), true},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.value.ToText().substr(0, 20));
        ++id;
        const std::string insert = "insert into d(id, " + std::string(c.column) + ") values(?, ?)";
        if (c.fits) {
            EXPECT_EQ(session->ExecuteNoRecords(insert, {TValue::Integer(id), c.value}), 1);
        } else {
            EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords(insert, {TValue::Integer(id), c.value}); }),
                      texts::StringTruncated);
            EXPECT_EQ(Query(*session, "select count(*) from d where id = " + std::to_string(id)), (Rows{{"0"}}));
        }
    }

    // A statement that meets one value too long writes nothing, inside a transaction too, where
    // the work before it stays.
    session->ExecuteNoRecords("delete from d");
    session->BeginTrans();
    session->ExecuteNoRecords("insert into d(id, v) values(1, 'ab')");
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("insert into d(id, v) values(2, 'cd'), (3, 'toolong')"); }),
              texts::StringTruncated);
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("update d set v = v + 'xyz'"); }), texts::StringTruncated);
    session->CommitTrans();
    EXPECT_EQ(Query(*session, "select id, v from d"), (Rows{{"1", "ab"}}));

    // A column added later is held to its length as well.
    session->ExecuteNoRecords("alter table d add note varchar(3)");
    EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords("update d set note = 'abcd'"); }), texts::StringTruncated);
    EXPECT_EQ(session->ExecuteNoRecords("update d set note = 'abc'"), 1);
}

// SQLite's own statements that would change the connection or the file beyond the statement
// (settings, attachments, temporary objects, rebuilt indexes) are not T-SQL: refused with SQL
// Server's texts before anything of the batch runs.
TEST_F(SqlSessionTest, SqliteOnlyStatementsAreRefusedAsSqlServerRefusesThem)
{
    Connect()->ExecuteNoRecords("create database Shop");
    auto session = Connect("Shop");
    session->ExecuteNoRecords("create table item(code varchar(10))");
    const std::string temp = texts::NoSuchSchema("temp");
    const std::string noTrigger = "The local server does not run the T-SQL statement CREATE TRIGGER.";
    struct Case {
        std::string sql;
        std::string error;
    };
    const Case cases[] = {
        {"PRAGMA query_only = 1", "Incorrect syntax near 'PRAGMA'."},
        {"pragma journal_mode = delete", "Incorrect syntax near 'pragma'."},
        {"insert into item values('x'); PRAGMA query_only = 1", "Incorrect syntax near 'PRAGMA'."},
        {"if exists (select 1) pragma query_only = 1", "Incorrect syntax near 'pragma'."},
        {"begin tran pragma query_only = 1 commit", "Incorrect syntax near 'pragma'."},
        {"explain pragma query_only = 1", "Incorrect syntax near 'explain'."},
        {"attach database '" + folder_ + "/x.db' as x", "Incorrect syntax near 'attach'."},
        {"DETACH Shop", "Incorrect syntax near 'DETACH'."},
        {"REINDEX", "Incorrect syntax near 'REINDEX'."},
        {"analyze", "Incorrect syntax near 'analyze'."},
        {"vacuum into '" + folder_ + "/copy.db'", "Incorrect syntax near 'vacuum'."},
        {"create procedure p as pragma query_only = 1", "Incorrect syntax near 'pragma'."},
        {"create temp table scratch(a int)", texts::UnknownObjectType("temp")},
        {"CREATE TEMPORARY VIEW v AS SELECT 1", texts::UnknownObjectType("TEMPORARY")},
        {"create temp trigger t after insert on item begin select 1; end", noTrigger},
        {"create table temp.scratch(a int)", temp},
        {"create view temp.v as select 1", temp},
        {"create trigger temp.t after insert on item begin select 1; end", noTrigger},
        {"frobnicate 1", texts::NoSuchProcedure("frobnicate")},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { session->ExecuteNoRecords(c.sql); }), c.error) << c.sql;
    EXPECT_EQ(Query(*session, "select count(*) from item"), (Rows{{"0"}})) << "no statement of a refused batch ran";
    EXPECT_EQ(session->ExecuteNoRecords("insert into item values('y')"), 1) << "the connection still writes";
    // Nothing was made in the connection's temporary schema, whose objects SQLite would find first
    // by a bare name: the names read the database's own table and view.
    session->ExecuteNoRecords("create table scratch(a int); insert into Shop.dbo.scratch values(1); "
                              "create view v as select 2 as b");
    EXPECT_EQ(Query(*session, "select a from scratch"), (Rows{{"1"}}));
    EXPECT_EQ(Query(*session, "select b from v"), (Rows{{"2"}}));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/x.db"));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/copy.db"));
}

// A session's database stays open after it ends (its WAL file with it) and serves the next
// session on that database, with nothing of the first one's own: its open transaction is
// rolled back, and it can neither change the connection's settings nor leave temporary
// objects behind.
TEST_F(SqlSessionTest, AnEndedSessionsHandleServesTheNextWithNothingOfItsOwn)
{
    Connect()->ExecuteNoRecords("create database Shop");
    const std::string file = instance_->FindDatabase("Shop")->file;
    auto first = Connect("Shop");
    first->ExecuteNoRecords("create table item(code varchar(10)); insert into item values('kept')");
    first->BeginTrans();
    first->ExecuteNoRecords("insert into item values('dropped')");
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(file + "-wal")) << "the database stays open for the next session";

    auto second = Connect("Shop");
    second->SetCommandTimeout(1);
    EXPECT_EQ(second->ExecuteNoRecords("insert into item values('second')"), 1) << "no lock is left behind";
    EXPECT_EQ(Query(*second, "select code from item order by code"), (Rows{{"kept"}, {"second"}}));
    for (const char* sql : {"PRAGMA query_only = 1", "create temp table scratch(a int)", "create table temp.scratch(a int)"})
        EXPECT_FALSE(ErrorOf([&] { second->ExecuteNoRecords(sql); }).empty()) << sql;
    second.reset();

    auto third = Connect("Shop");
    EXPECT_EQ(third->ExecuteNoRecords("insert into item values('third')"), 1) << "the handle is not read-only";
    EXPECT_NE(ErrorOf([&] { third->ExecuteNoRecords("select a from scratch"); }).find("scratch"), std::string::npos);
}

namespace {

// How many descriptors of this process are open on a file or its side files, deleted or not.
int OpenDescriptors(const std::string& file)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        count += !ec && target.rfind(file, 0) == 0 ? 1 : 0;
    }
    return count;
}

}  // namespace

// The handles sessions left behind let go of a database that is dropped (its files go whole,
// and nothing holds them open) and of a file replaced under its name (the new file is read,
// and its WAL stays).
TEST_F(SqlSessionTest, LeftHandlesLetGoOfDroppedAndReplacedFiles)
{
    auto admin = Connect();
    admin->ExecuteNoRecords("create database Shop");
    const std::string file = instance_->FindDatabase("Shop")->file;
    Connect("Shop")->ExecuteNoRecords("create table item(code varchar(10)); insert into item values('old')");
    EXPECT_EQ(Query(*Connect(), "select code from Shop.dbo.item"), (Rows{{"old"}}));  // attached there
    EXPECT_GT(OpenDescriptors(file), 0);
    admin->ExecuteNoRecords("drop database Shop");
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(file + suffix)) << suffix;
    EXPECT_EQ(OpenDescriptors(file), 0);

    admin->ExecuteNoRecords("create database Shop");
    Connect("Shop")->ExecuteNoRecords("create table item(code varchar(10)); insert into item values('old')");
    // Another program puts a new file in its place and keeps it open with rows in its WAL.
    const std::string made = folder_ + "/new.mdf";
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; create table item(code varchar(10)); "
                           "insert into item values('new')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::filesystem::rename(made, file);
    std::filesystem::rename(made + "-wal", file + "-wal");
    std::filesystem::rename(made + "-shm", file + "-shm");
    EXPECT_EQ(Query(*Connect("Shop"), "select code from item"), (Rows{{"new"}}));
    EXPECT_TRUE(std::filesystem::exists(file + "-wal")) << "the new file's WAL is still there";
    sqlite3_close(writer);
}
