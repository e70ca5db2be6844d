// Statements whose answers SQLite would decide its own way, each with SQL Server's value, type
// or refusal (2005/2008, Chinese_PRC_CI_AS, us_english, default options): how case maps and how
// national text counts its characters.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

class ServerAnswersTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        Connect()->ExecuteNoRecords("create database Probe");
        session_ = Connect("Probe");
    }

    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }

    void Expect(std::initializer_list<TStatementCase> cases)
    {
        for (const TStatementCase& c : cases) ExpectStatement(*session_, c);
    }

    std::unique_ptr<TSession> session_;
};

// UPPER and LOWER map each UTF-16 unit to one by its simple mapping, beyond ASCII too: the
// length never changes (ß has no one-character capital; a character of two units keeps its
// case). A varchar maps within its code page: a character changes where GBK holds it and what
// it becomes (Greek, Cyrillic, full-width letters), and é, whose capital GBK lacks, stays.
TEST_F(ServerAnswersTest, CaseMapsEveryCharacterOneUnitToOne)
{
    Exec("create table UN (Id int primary key, N nvarchar(10), V varchar(10))");
    Exec("insert into UN values (1, N'café', 'café'), (2, N'ÀÉÎ', 'αβγ'), (3, N'straße', 'ａｂｃ'), (4, null, null)");
    Expect({
        {"select upper(N'éa')", {{"ÉA"}}, F::ftWideString},
        {"select lower(N'ÀÉÎÕÜ')", {{"àéîõü"}}},
        {"select upper(N'привет'), upper(N'αβγ'), upper(N'ａｂｃ')", {{"ПРИВЕТ", "ΑΒΓ", "ＡＢＣ"}}},
        {"select upper(N'straße'), len(upper(N'straße'))", {{"STRAßE", "6"}}},
        {"select upper(N'\U00010428x'), len(upper(N'\U00010428x'))", {{"\U00010428X", "3"}}},
        {"select upper(N), lower(N) from UN order by Id",
         {{"CAFÉ", "café"}, {"ÀÉÎ", "àéî"}, {"STRAßE", "straße"}, {"NULL", "NULL"}}},
        {"select upper(V), lower(V) from UN order by Id",
         {{"CAFé", "café"}, {"ΑΒΓ", "αβγ"}, {"ＡＢＣ", "ａｂｃ"}, {"NULL", "NULL"}}, F::ftString},
        {"select datalength(upper(N)), datalength(upper(V)) from UN where Id = 2", {{"6", "6"}}},
        {"select count(*) from UN where upper(N) = N'CAFÉ' and lower(N) = N'café'", {{"1"}}},
    });
    Exec("update UN set N = upper(N), V = upper(V)");
    Expect({
        {"select N, V from UN order by Id",
         {{"CAFÉ", "CAFé"}, {"ÀÉÎ", "ΑΒΓ"}, {"STRAßE", "ＡＢＣ"}, {"NULL", "NULL"}}},
    });
}

// LEN, SUBSTRING and their places count a national text's UTF-16 units, so a character past
// the Basic Multilingual Plane is two, as an nvarchar(n) counts it; a varchar counts its
// characters. Half of a character of two units is U+FFFD here, where SQL Server gives the lone
// half, which no UTF-8 text holds.
TEST_F(ServerAnswersTest, NationalTextCountsUtf16Units)
{
    Exec("create table E (Id int primary key, N nvarchar(4), V varchar(8))");
    Exec("insert into E values (1, N'a😀b', 'a中b'), (2, N'😀 ', '中 ')");
    Expect({
        {"select len(N'😀')", {{"2"}}, F::ftInteger},
        {"select len(N'a😀b '), len(N''), len(cast(null as nvarchar(3)))", {{"4", "0", "NULL"}}},
        {"select len(N), len(V) from E order by Id", {{"4", "3"}, {"2", "1"}}},
        {"select substring(N, 2, 2), substring(N, 4, 1), substring(V, 2, 1) from E where Id = 1",
         {{"😀", "b", "中"}}},
        {"select substring(N'😀a', 3, 1), substring(N'a😀b', 0, 4), substring(N'a😀b', -1, 3)",
         {{"a", "a😀", "a"}}},
        {"select len(substring(N'😀', 1, 1)), substring(N'😀', 2, 1), datalength(substring(N'a😀b', 2, 1))",
         {{"1", "\xEF\xBF\xBD", "2"}}},
        {"select datalength(substring(N, 1, 3)) from E where Id = 1", {{"6"}}},
    });
}

}  // namespace
