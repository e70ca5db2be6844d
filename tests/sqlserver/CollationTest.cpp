// The server's text order: case, width and trailing spaces do not count, Chinese orders by
// pinyin, in every place a text column is compared; files made before get their indexes
// rebuilt once.
#include <sqlite3.h>
#include <unicode/ucol.h>

#include <random>

#include "SqlFixture.h"
#include "platform/sqlserver/Collation.h"

using namespace sqltest;

class Collation : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        Connect()->ExecuteNoRecords("create database Shop");
        session_ = Connect("Shop");
    }
    std::unique_ptr<TSession> session_;
};

TEST_F(Collation, TextColumnsCompareAsAChineseServersDefaultCollation)
{
    session_->ExecuteNoRecords("create table P (Name varchar(20), Code varchar(10) unique)");
    for (const char* name : {"张三", "李四", "王五", "abc", "ABD", "Zed", "1a"})
        session_->ExecuteNoRecords("insert into P (Name) values (?)", {TValue::Text(name)});
    struct Case {
        const char* sql;
        Rows rows;
    };
    const Case cases[] = {
        // Case, width and trailing spaces do not count; accents do.
        {"select Name from P where Name = 'ABC'", {{"abc"}}},
        {"select Name from P where Name = 'abc   '", {{"abc"}}},
        {"select Name from P where Name = 'ＡＢＣ'", {{"abc"}}},
        {"select Name from P where Name in ('zED', 'x')", {{"Zed"}}},
        {"select count(*) from P where Name = 'ábc'", {{"0"}}},
        {"select Name from P where Name > 'abc ' and Name < 'ZZ' order by Name", {{"ABD"}, {"Zed"}}},
        // Digits, then Latin letters, then Chinese by pinyin (li, wang, zhang).
        {"select Name from P order by Name", {{"1a"}, {"abc"}, {"ABD"}, {"Zed"}, {"李四"}, {"王五"}, {"张三"}}},
        {"select max(Name) from P", {{"张三"}}},
        // LIKE ignores case, beyond ASCII too.
        {"select Name from P where Name like 'A%' order by Name", {{"abc"}, {"ABD"}}},
        {"select Name from P where Name like '张_'", {{"张三"}}},
        {"select count(*) from P where 'ÉCOLE' like 'éc%'", {{"7"}}},
        {"select count(*) from P where 'a_c' like 'A!_%' escape '!'", {{"7"}}},
        {"select count(*) from P where 'abc' like 'A!_%' escape '!'", {{"0"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(*session_, c.sql), c.rows) << c.sql;

    // Grouping, DISTINCT and unique indexes take texts that differ in case or trailing spaces
    // as one.
    session_->ExecuteNoRecords("delete from P");
    for (const char* name : {"Abc", "abc", "ABC  ", "李四", "李四 "})
        session_->ExecuteNoRecords("insert into P (Name) values (?)", {TValue::Text(name)});
    EXPECT_EQ(Query(*session_, "select count(*) from P group by Name order by Name"), (Rows{{"3"}, {"2"}}));
    EXPECT_EQ(Query(*session_, "select count(*) from (select distinct Name from P)"), (Rows{{"2"}}));
    session_->ExecuteNoRecords("insert into P (Code) values ('A1')");
    for (const char* code : {"a1", "A1  ", "Ａ1"})
        EXPECT_NE(ErrorOf([&] { session_->ExecuteNoRecords("insert into P (Code) values (?)", {TValue::Text(code)}); })
                      .find("UNIQUE"),
                  std::string::npos)
            << code;
    EXPECT_EQ(session_->ExecuteNoRecords("insert into P (Code) values ('A2')"), 1);
}

// Texts of ASCII alone are compared without ICU: the order must be ICU's own.
TEST(CollationOrder, AsciiTextsCompareExactlyAsIcuDoes)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator* icu = ucol_open("zh", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ucol_setStrength(icu, UCOL_SECONDARY);
    const int32_t root = UCOL_REORDER_CODE_NONE;
    ucol_setReorderCodes(icu, &root, 1, &status);
    auto expected = [&](std::string a, std::string b) {
        while (!a.empty() && a.back() == ' ') a.pop_back();
        while (!b.empty() && b.back() == ' ') b.pop_back();
        UErrorCode s = U_ZERO_ERROR;
        return static_cast<int>(ucol_strcollUTF8(icu, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                 static_cast<int32_t>(b.size()), &s));
    };
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    // Every pair of one- and two-character texts, then random longer ones.
    std::vector<std::string> texts{""};
    for (int a = 0; a < 128; ++a) {
        texts.push_back(std::string(1, char(a)));
        for (int b : {0, 1, 9, 32, 33, 45, 48, 65, 90, 95, 97, 122, 126, 127}) texts.push_back({char(a), char(b)});
    }
    for (const std::string& a : texts)
        for (const std::string& b : texts)
            ASSERT_EQ(sign(CompareText(a, b)), expected(a, b)) << "'" << a << "' vs '" << b << "'";
    std::mt19937 random(7);
    const std::string alphabet = std::string("aAbBzZ09 _-.,'\t\x01") + '\x7f';
    for (int k = 0; k < 200000; ++k) {
        std::string a, b;
        for (size_t n = random() % 8; n > 0; --n) a += alphabet[random() % alphabet.size()];
        b = random() % 3 == 0 ? a : std::string();
        for (size_t n = random() % 8; n > 0; --n) b += alphabet[random() % alphabet.size()];
        ASSERT_EQ(sign(CompareText(a, b)), expected(a, b)) << "'" << a << "' vs '" << b << "'";
    }
    ucol_close(icu);
}

// A database made with SQLite's own NOCASE has its text indexes rebuilt when the server first
// opens it, and is marked so that it is not rebuilt again.
TEST_F(Collation, AFileMadeBeforeHasItsIndexesRebuiltOnce)
{
    const std::string file = folder_ + "/old.mdf";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; create table Item (Code varchar(10) COLLATE NOCASE primary key, "
                           "Name varchar(20) COLLATE NOCASE); create index ItemName on Item (Name); "
                           "insert into Item values ('_a', '张三'), ('1a', '李四'), ('b', 'b'), ('Z', '王五')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    session_->ExecuteNoRecords("exec sp_attach_single_file_db 'Old', '" + file + "'");

    auto old = Connect("Old");
    EXPECT_EQ(Query(*old, "select Code from Item where Code = '1A'"), (Rows{{"1a"}}));
    EXPECT_EQ(Query(*old, "select Name from Item where Name > 'b' order by Name"), (Rows{{"李四"}, {"王五"}, {"张三"}}));
    EXPECT_EQ(Query(*old, "select Code from Item order by Code"), (Rows{{"_a"}, {"1a"}, {"b"}, {"Z"}}));

    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    RegisterCollation(db);
    EXPECT_TRUE(HasCollationMark(db));
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    // Through a three-part name from another database, too: a registered file that another
    // program rewrote with SQLite's own NOCASE.
    const std::string other = folder_ + "/other.mdf";
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
    session_->ExecuteNoRecords("exec sp_attach_single_file_db 'Other', '" + other + "'");
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table T (K varchar(10) COLLATE NOCASE unique); "
                           "insert into T values ('张三'), ('李四'), ('_'), ('b'); PRAGMA user_version = 0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Query(*session_, "select K from Other.dbo.T where K >= '李' order by K"), (Rows{{"李四"}, {"张三"}}));
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    RegisterCollation(db);
    EXPECT_TRUE(HasCollationMark(db));
    sqlite3_close(db);
}

// Texts that the new order finds equal in a unique index: the file is left as it was and the
// server says why it cannot use it.
TEST_F(Collation, AUniqueIndexWithNewDuplicatesIsLeftAsItWas)
{
    const std::string file = folder_ + "/dup.mdf";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table T (K varchar(10) COLLATE NOCASE unique); insert into T values ('a'), ('a ')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const std::string error =
        ErrorOf([&] { session_->ExecuteNoRecords("exec sp_attach_single_file_db 'Dup', '" + file + "'"); });
    EXPECT_NE(error.find("cannot be rebuilt"), std::string::npos) << error;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from T", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 2);
    sqlite3_finalize(count);
    sqlite3_close(db);
}
