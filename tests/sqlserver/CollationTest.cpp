// The server's text order: case, width and trailing spaces do not count, Chinese orders by
// pinyin, in every place a text column is compared; files made before get their indexes
// rebuilt once.
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <random>

#include "SqlFixture.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/SqlTyping.h"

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

// Text that expressions compute (ISNULL, LTRIM, UPPER...) orders, groups and compares in the
// collation as a column's text does; LIKE takes characters as '=' does and reads its sets.
TEST_F(Collation, TextExpressionsAndLikeFollowTheCollation)
{
    session_->ExecuteNoRecords("create table T (ID int, N varchar(20), C varchar(20))");
    session_->ExecuteNoRecords("insert into T values (1, 'B', 'abc'), (2, 'a', 'ABC'), (3, ' C', 'Ｘyz'), "
                               "(4, '李四', 'q'), (5, '张三', NULL), (6, NULL, NULL)");
    struct Case {
        const char* sql;
        Rows rows;
    };
    const Case cases[] = {
        // Bytes would put 'B' before 'a' and 张 (E5) before 李 (E6).
        {"select ID from T where ID < 6 order by isnull(N, '')", {{"3"}, {"2"}, {"1"}, {"4"}, {"5"}}},
        {"select ID from T where ID < 6 order by ltrim(N) desc", {{"5"}, {"4"}, {"3"}, {"1"}, {"2"}}},
        {"select isnull(N, '') as K from T where ID < 6 order by K", {{" C"}, {"a"}, {"B"}, {"李四"}, {"张三"}}},
        {"select upper(N) from T where ID < 6 order by 1", {{" C"}, {"A"}, {"B"}, {"李四"}, {"张三"}}},
        {"select K from (select ltrim(N) as K from T where ID < 6) order by K", {{"a"}, {"B"}, {"C"}, {"李四"}, {"张三"}}},
        {"select count(*) from (select ltrim(C) from T where C like 'a%' group by ltrim(C))", {{"1"}}},
        {"select count(*) from T where upper(C) = lower(C)", {{"4"}}},
        {"select ID from T where ltrim(N) = 'c' or isnull(N, 'x') = 'X' order by ID", {{"3"}, {"6"}}},
        {"select ID from T where upper(N) in ('b', '张三') order by ID", {{"1"}, {"5"}}},
        // MIN, MAX, DISTINCT and compounds of computed text, and a subquery's computed column.
        {"select max(isnull(N, '')), min(ltrim(N)) from T where ID < 6", {{"张三", "a"}}},
        {"select count(distinct ltrim(C)) from T", {{"3"}}},
        {"select count(*) from (select distinct ltrim(C) from T)", {{"4"}}},
        {"select count(*) from (select lower(C) from T union select upper(C) from T)", {{"4"}}},
        {"select count(*) from (select 'a' union select 'A')", {{"1"}}},
        {"select count(*) from (select ltrim(C) as K from T) where K = 'ABC'", {{"2"}}},
        // LIKE: width and case as '=' takes them; [set], [range], [^set] and a wildcard in a set.
        {"select case when 'ＡＢＣ' = 'abc' then 1 else 0 end, case when 'ＡＢＣ' like 'abc' then 1 else 0 end",
         {{"1", "1"}}},
        {"select ID from T where C like 'ａ%' order by ID", {{"1"}, {"2"}}},
        {"select ID from T where C like 'x%' order by ID", {{"3"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(*session_, c.sql), c.rows) << c.sql;
    const struct {
        const char* text;
        const char* pattern;
        bool matches;
        bool unicodeMatches = matches;  // the same as national text (N'...')
    } patterns[] = {
        {"b", "[ab]", true},      {"c", "[ab]", false},    {"%", "[%]", true},     {"x", "[%]", false},
        {"x%", "x[%]", true},     {"xy", "x[%]", false},   {"_", "[_]", true},     {"z", "[_]", false},
        {"C", "[a-c]", true},     {"d", "[a-c]", false},   {"d", "[^a-c]", true},  {"B", "[^a-c]", false},
        {"[", "[[]", true},       {"a]", "a]", true},      {"a[", "a[", false},    {"ab1", "[a-b][a-b][0-9]", true},
        {"Ｂ", "[ab]", true},     {"ア", "あ", true},      {"ｱ", "あ", true},      {"é", "e", false},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // Deseret's capital and small long I
        // Blanks at the end of the text count in national text only; the pattern's always count.
        {"ab  ", "ab", true, false},  {"ab", "ab ", false},     {"ab  ", "ab ", true, false}, {"ab  ", "ab  ", true},
        {"ab  ", "%b", true, false},  {"ab  ", "a_", true, false}, {"ab  ", "a%", true},       {" a ", "_a", true, false},
        {"ab  ", "ab___", false},     {"  ", "", true, false},  {"ab  x", "ab", false},
    };
    for (const auto& p : patterns)
        for (const char* prefix : {"", "N"}) {
            const bool matches = *prefix ? p.unicodeMatches : p.matches;
            const std::string sql = "select case when " + std::string(prefix) + QuoteString(p.text) + " like " +
                                    QuoteString(p.pattern) + " then 1 else 0 end";
            EXPECT_EQ(Query(*session_, sql), (Rows{{matches ? "1" : "0"}})) << sql;
        }
}

// A column of a binary collation keeps it wherever SQL Server's collation precedence carries
// it: what is computed from it, compared with a literal or a parameter (whose default collation
// gives way to a column's), matched by LIKE, sorted, grouped, made distinct and met in a
// compound; a COLLATE clause's wins over it; another column's collation meeting it is 468.
TEST_F(Collation, ABinaryColumnsCollationHoldsThroughWhatReadsIt)
{
    session_->ExecuteNoRecords("create table B (Id int, S varchar(20) collate Chinese_PRC_BIN, C varchar(20), "
                               "N nvarchar(20) collate Latin1_General_BIN2)");
    session_->ExecuteNoRecords("insert into B values (1, 'abc', 'abc', N'abc'), (2, 'ABC', 'ABC', N'ABC'), "
                               "(3, 'b', 'b', N'b'), (4, 'Zed', 'Zed', N'Zed'), (5, 'ábc', 'ábc', N'ábc'), "
                               "(6, NULL, NULL, NULL)");
    session_->ExecuteNoRecords("create view VB as select Id, substring(S, 1, 9) as K from B");
    session_->ExecuteNoRecords("alter table B add A varchar(5) collate Latin1_General_BIN");
    const auto conflict = [](const char* right, const char* left, const char* operation) {
        return std::string("Cannot resolve the collation conflict between \"") + right + "\" and \"" + left +
               "\" in the " + operation + " operation.";
    };
    struct Case {
        const char* sql;
        Rows rows;
        std::string error = {};
    };
    const Case cases[] = {
        // Compared with literals, on either side.
        {"select Id from B where S = 'abc'", {{"1"}}},
        {"select Id from B where 'ABC' = S", {{"2"}}},
        {"select Id from B where S in ('ABC', 'zed') order by Id", {{"2"}}},
        {"select Id from B where S between 'a' and 'b' order by Id", {{"1"}, {"3"}}},
        // LIKE: case and accents count, a set's range is of code points.
        {"select Id from B where S like 'a%' order by Id", {{"1"}}},
        {"select Id from B where S not like '%B%' order by Id", {{"1"}, {"3"}, {"4"}, {"5"}}},
        {"select Id from B where S like '[a-b]%' order by Id", {{"1"}, {"3"}}},
        {"select Id from B where N like N'%B%' order by Id", {{"2"}}},
        {"select Id from B where substring(S, 1, 2) like 'Ab' order by Id", {}},
        // Through what is computed from the column.
        {"select Id from B where substring(S, 1, 1) = 'a' order by Id", {{"1"}}},
        {"select Id from B where S + 'x' = 'abcX' order by Id", {}},
        {"select Id from B where S + 'x' = 'abcx' order by Id", {{"1"}}},
        {"select Id from B where coalesce(S, 'none') = 'ABC' order by Id", {{"2"}}},
        {"select Id from B where isnull(S, '') = 'abc' order by Id", {{"1"}}},
        {"select Id from B where nullif(S, 'ABC') is null order by Id", {{"2"}, {"6"}}},
        {"select Id from B where case when Id > 0 then S end = 'abc' order by Id", {{"1"}}},
        {"select Id from B where cast(S as varchar(5)) = 'ZED' order by Id", {}},
        {"select Id from B where (select S from B b2 where b2.Id = B.Id) = 'abc'", {{"1"}}},
        // Sorted, grouped, distinct, MIN and MAX, compounds: by bytes.
        {"select S from B where Id < 6 order by substring(S, 1, 9)", {{"ABC"}, {"Zed"}, {"abc"}, {"b"}, {"ábc"}}},
        {"select S + '' as K from B where Id < 6 order by K", {{"ABC"}, {"Zed"}, {"abc"}, {"b"}, {"ábc"}}},
        {"select count(*) from (select S + '' as K from B group by S + '') g", {{"6"}}},
        {"select count(*) from (select distinct substring(S, 1, 9) as K from B) d", {{"6"}}},
        {"select count(distinct S + '') from B", {{"5"}}},
        {"select min(S + ''), max(substring(S, 1, 9)) from B", {{"ABC", "ábc"}}},
        {"select count(*) from (select 'ABC' as K union select S from B) u", {{"6"}}},
        {"select row_number() over (order by S + ''), Id from B where Id in (1, 2) order by Id", {{"2", "1"}, {"1", "2"}}},
        // Derived tables, views and common tables carry it as their column's.
        {"select Id from (select S + '' as K, Id from B) d where K = 'abc'", {{"1"}}},
        {"select Id from VB where K = 'ABC'", {{"2"}}},
        {"with c as (select S + '' as K from B) select count(*) from c where K like 'a%'", {{"1"}}},
        // A COLLATE clause wins; the default collation's column stays case-insensitive.
        {"select Id from B where S = 'ABC' collate Chinese_PRC_CI_AS order by Id", {{"1"}, {"2"}}},
        {"select Id from B where S = C collate Chinese_PRC_BIN order by Id", {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
        {"select count(*) from B where C like 'a%'", {{"2"}}},
        // Two columns' collations meeting.
        {"select Id from B where S = C", {}, conflict("Chinese_PRC_CI_AS", "Chinese_PRC_BIN", "equal to")},
        {"select Id from B where C < S", {}, conflict("Chinese_PRC_BIN", "Chinese_PRC_CI_AS", "less than")},
        {"select Id from B where S = N", {}, conflict("Latin1_General_BIN2", "Chinese_PRC_BIN", "equal to")},
        {"select Id from B where S like C", {}, conflict("Chinese_PRC_CI_AS", "Chinese_PRC_BIN", "like")},
        {"select S + C from B", {}, conflict("Chinese_PRC_CI_AS", "Chinese_PRC_BIN", "add")},
        {"select Id from B where N = A", {}, conflict("Latin1_General_BIN", "Latin1_General_BIN2", "equal to")},
        {"select count(*) from B where S = A collate Chinese_PRC_BIN", {{"0"}}},
    };
    for (const Case& c : cases) {
        if (c.error.empty()) EXPECT_EQ(Query(*session_, c.sql), c.rows) << c.sql;
        else EXPECT_EQ(ErrorOf([&] { Query(*session_, c.sql); }), c.error) << c.sql;
    }
    // A parameter's text is of the default collation, which gives way to the column's.
    EXPECT_EQ(Query(*session_, "select Id from B where ? = S", {TValue::Text("ABC")}), (Rows{{"2"}}));
    EXPECT_EQ(Query(*session_, "select Id from B where substring(S, 1, 3) = ?", {TValue::Text("abc")}), (Rows{{"1"}}));
}

// REPLACE finds its pattern as the collation compares: case, width and kana aside, accents
// counting; left to right without overlap, the text's other characters kept as they are.
TEST_F(Collation, ReplaceFindsItsPatternAsTheCollationCompares)
{
    const struct {
        const char* text;
        const char* pattern;
        const char* with;
        const char* expected;  // null: NULL
    } cases[] = {
        {"xAbx", "ab", "-", "x-x"},
        {"xABx", "aB", "", "xx"},
        {"ＡＢc", "ab", "-", "-c"},                 // full width
        {"aＢ中Ab中aB", "AB", "", "中中"},          // several, among characters of three bytes
        {"アイあい", "あ", "-", "-イ-い"},           // kana
        {"xéx", "e", "-", "xéx"},                  // accents count
        {"xÉx", "é", "-", "x-x"},
        {"aAaA", "aa", "b", "bb"},                 // no overlap
        {"aaa", "AA", "b", "ba"},
        {"aabaab", "AAB", "x", "xx"},
        {"a b", "A B", "_", "_"},
        {"ab ", "AB  ", "-", "ab "},               // the pattern's blanks count
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},                   // an empty pattern changes nothing
        {"", "a", "y", ""},
        {"\xF0\x90\x90\x80x", "\xF0\x90\x90\xA8", "-", "-x"},  // beyond the BMP: Deseret's long I
        {"李四ABC", "abc", "五", "李四五"},
        {"a\r\nb\r\n", "\r\n", " ", "a b "},
        // Character by character, not by what Unicode takes as one cluster of them.
        {"中\r\n文", "\r", "x", "中x\n文"},
        {"中\r\n文", "\n", "x", "中\rx文"},
        {"中\r\n文\r\n", "\r\n", "-", "中-文-"},
        {"中e\xCC\x81", "\xCC\x81", "x", "中ex"},               // a combining mark alone
        {"中e\xCC\x81", "E", "x", "中x\xCC\x81"},              // the letter it is on
        {"中e\xCC\x81" "e", "e\xCC\x81", "x", "中xe"},
        {"中\xF0\x9F\x98\x80文\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "x", "中x文x"},  // a surrogate pair
        {"中\xE3\x8E\x8F", "k", "-", "中\xE3\x8E\x8F"},     // not a part of one character: ㎏
        {"中\xE3\x8E\x8F", "KG", "-", "中-"},
        {"中a\x01" "b", "AB", "-", "中-"},                         // an ignorable character inside
        {"中\x01" "ab\x01", "ab", "-", "中\x01" "-\x01"},           // and about a match
        {"中ab", "\x01", "-", "中ab"},                          // a pattern of one alone
        {"abc", "B", nullptr, nullptr},
        {"abc", nullptr, "x", nullptr},
        {nullptr, "a", "x", nullptr},
    };
    for (const auto& c : cases)
        for (const char* prefix : {"", "N"}) {
            auto literal = [&](const char* s) { return s ? prefix + QuoteString(s) : std::string("NULL"); };
            const std::string sql =
                "select replace(" + literal(c.text) + ", " + literal(c.pattern) + ", " + literal(c.with) + ")";
            EXPECT_EQ(Query(*session_, sql), (Rows{{c.expected ? c.expected : "NULL"}})) << sql;
        }
    // Of a column, and compared as the collation compares its result.
    session_->ExecuteNoRecords("create table R (ID int, N nvarchar(40))");
    session_->ExecuteNoRecords("insert into R values (1, N'Order-ab-AB'), (2, N'ＡＢ'), (3, N'ba')");
    EXPECT_EQ(Query(*session_, "select ID, replace(N, 'ab', 'x') from R order by ID"),
              (Rows{{"1", "Order-x-x"}, {"2", "x"}, {"3", "ba"}}));
    EXPECT_EQ(Query(*session_, "select ID from R where replace(N, 'AB', '') = 'order--' order by ID"), (Rows{{"1"}}));
    // A long text of many matches: each found once, in one pass.
    const std::string longText = std::string(200000, 'a') + "B";
    EXPECT_EQ(Query(*session_, "select len(replace(?, 'AA', 'x')), substring(replace(?, 'ab', '-'), 199999, 5)",
                    {TValue::Text(longText), TValue::Text(longText)}),
              (Rows{{"100001", "a-"}}));
}

// A LIKE with a literal prefix on a text column is bounded by the prefix's range (for the
// column's index): the range must hold every row LIKE finds, whatever case, width, kana or
// script the rows and the prefix are written in, and past '_', '[' and an escape.
TEST_F(Collation, LikeOfAPrefixFindsWhatAFullScanFinds)
{
    session_->ExecuteNoRecords("create table L (ID int primary key, N varchar(40))");
    session_->ExecuteNoRecords("create index LN on L (N)");
    const std::vector<std::string> texts{
        "ab", "AB", "Ab", "aB", "ＡＢ", "ａｂｃ", "ab ", "ab  x", "abc", "a", "b", "aa", "ab_", "ab[", "a_b", "a[b",
        "aXb", "ab%", "a%b", "李四", "李", "李四五", "李a", "张三", "ab李", "ÁB", "áb", "ab\t", "ab\x01", "", " ab",
        "アイ", "あい", "ｱｲ", "ab\xEF\xBF\xBD", "ab\xF0\x9F\x98\x80", "ab\xF0\xA0\x80\x80", "ab\xEF\xBF\xBE",
        "zz", "ab\xE3\x80\x80", "ǅx", "Ǆ", "ǆ"};
    for (size_t k = 0; k < texts.size(); ++k)
        session_->ExecuteNoRecords("insert into L values (?, ?)",
                                   {TValue::Integer(static_cast<int64_t>(k)), TValue::Text(texts[k])});
    const struct {
        std::string pattern;
        std::string escape;
    } patterns[] = {
        {"ab%", ""},   {"AB%", ""},    {"ＡＢ%", ""},  {"a_%", ""},     {"ab[%", ""},    {"ab!_%", "!"}, {"ab[_]%", ""},
        {"a[b]%", ""}, {"李%", ""},    {"李四%", ""},  {"あ%", ""},     {"ア%", ""},     {"ｱ%", ""},     {"ab", ""},
        {"ab _%", ""}, {"%b", ""},     {"[a]%", ""},   {"a!%%", "!"},   {"ab%x", ""},    {"Ǆ%", ""},     {"ǅ%", ""},
        {"ab　%", ""}, {"ab\xF0\x9F%", ""},
    };
    for (const auto& p : patterns) {
        std::string expected;
        for (size_t k = 0; k < texts.size(); ++k)
            if (MatchesLike(texts[k], p.pattern, p.escape.empty() ? 0 : static_cast<unsigned char>(p.escape[0])))
                expected += std::to_string(k) + " ";
        std::string sql = "select ID from L where N like " + QuoteString(p.pattern);
        if (!p.escape.empty()) sql += " escape " + QuoteString(p.escape);
        for (const std::string& query : {sql + " order by ID", "select ID from L where N + '' like " +
                                                                  sql.substr(sql.find(" like ") + 6) + " order by ID"}) {
            std::string found;
            for (const auto& row : Query(*session_, query)) found += row[0] + " ";
            EXPECT_EQ(found, expected) << query;
        }
    }
}

// A LIKE of a literal prefix on an indexed text column is looked up by the index, as the
// engine's own LIKE was before the server's like() replaced it: the column as the server made
// it, the statement as the typer gives it to the engine.
TEST_F(Collation, LikeOfAPrefixUsesTheColumnsIndex)
{
    session_->ExecuteNoRecords("create table L (ID int primary key, N varchar(40), C varchar(40))");
    session_->ExecuteNoRecords("create index LN on L (N)");
    const Rows files = Query(*session_, "select filename from master.dbo.sysdatabases where name = 'Shop'");
    ASSERT_EQ(files.size(), 1u);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(files[0][0].c_str(), &db), SQLITE_OK);
    RegisterCollation(db);
    exact::RegisterFunctions(db);
    const struct {
        const char* where;
        bool indexed;
    } cases[] = {
        {"N like 'ab%'", true},
        {"N like 'AB%'", true},
        {"N like '李四%'", true},
        {"N like 'ab!_%' escape '!'", true},
        {"N like 'ab_c'", true},
        {"N like 'ab%' and C like 'x%'", true},
        {"N like '%b'", false},
        {"N like '_b%'", false},
        {"C like 'ab%'", false},
    };
    for (const auto& c : cases) {
        const std::string sql = TypeStatement(db, std::string("select ID from L where ") + c.where).sql;
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr), SQLITE_OK) << sql;
        std::string details;
        while (sqlite3_step(plan) == SQLITE_ROW)
            (details += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3))) += "; ";
        sqlite3_finalize(plan);
        EXPECT_EQ(details.find("INDEX LN (N>? AND N<?)") != std::string::npos, c.indexed) << sql << ": " << details;
    }
    sqlite3_close(db);
}

// LIKE's equal characters are the collation's equal characters, over the whole BMP: a text
// that a prefix matches lies in the prefix's range.
TEST(CollationOrder, LikeTakesAsEqualOnlyWhatTheCollationTakesAsEqual)
{
    auto utf8 = [](UChar32 c) {
        std::string s;
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
        return s;
    };
    int pairs = 0;
    for (UChar32 c = 1; c < 0x10000; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == '%' || c == '_' || c == '[') continue;
        const std::string pattern = "q" + utf8(c) + "%";
        std::string low, high;
        ASSERT_TRUE(LikePrefixRange(pattern, 0, low, high));
        for (UChar32 v : {u_toupper(c), u_tolower(c), u_foldCase(c, U_FOLD_CASE_DEFAULT), c + 0xFEE0, c - 0xFEE0,
                          c + 0x60, c - 0x60}) {
            if (v <= 0 || v >= 0x10000 || (v >= 0xD800 && v <= 0xDFFF)) continue;
            const std::string text = "Q" + utf8(v) + "z";
            if (!MatchesLike(text, pattern)) continue;
            ++pairs;
            EXPECT_EQ(CompareText(utf8(v), utf8(c)), 0) << std::hex << c << " " << v;
            EXPECT_TRUE(CompareText(low, text) <= 0 && CompareText(text, high) < 0) << std::hex << c << " " << v;
        }
    }
    EXPECT_GT(pairs, 65000);  // every character matches itself at least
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
