// Random expressions over columns of every type the stand-in admits, from a seed: each gives the
// same answer alone, through a derived table, through a UNION ALL with itself, and stored into a
// column of its own type and read back (the same rows, or the same fault). A value computed by a
// rule of its type keeps that type's meaning wherever it goes; one computed by SQLite's own
// meaning would differ as its context converts it.
#include <algorithm>
#include <string>

#include "tests/sqlserver/SeededPicks.h"
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

class TypeFuzzTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
        session_->ExecuteNoRecords(
            "create table T (Id int primary key, TI tinyint, SI smallint, I int, BI bigint, B bit, D decimal(18, 3), "
            "N numeric(30, 2), M money, SM smallmoney, F float, R real, C char(4), V varchar(10), NC nchar(3), "
            "NV nvarchar(10), DT datetime, SD smalldatetime, BN binary(4), VB varbinary(8))");
        session_->ExecuteNoRecords(
            "insert into T values (1, 255, -32768, 2147483647, -9223372036854775808, 1, 123.456, "
            "12345678901234567890.12, 12.5, -7.25, 0.5, 0.25, 'ab', '15', N'商品', N'名称', '2026-03-04 10:11:12.997', "
            "'2026-03-04 10:11', 0x0102, 0x41)");
        session_->ExecuteNoRecords(
            "insert into T values (2, 0, 7, -3, 5, 0, -0.001, 0.01, 0.0001, 0, -1e10, 3, 'xyz', 'abc', N'x', N'', "
            "'1900-01-01', '2079-06-06 23:59', 0x00, 0x)");
        session_->ExecuteNoRecords("insert into T (Id) values (3)");
    }

    // The declaration of a column of the type a cursor's column tells; "" when it tells none.
    static std::string Declaration(const TColumn& c)
    {
        auto length = [&](int most) { return std::to_string(c.size > 0 && c.size <= most ? c.size : most); };
        switch (c.type) {
        case F::ftWord: return "tinyint";
        case F::ftSmallint: return "smallint";
        case F::ftInteger: return "int";
        case F::ftLargeint: return "bigint";
        case F::ftBoolean: return "bit";
        case F::ftFloat: return "float";
        case F::ftCurrency: return c.precision == 10 ? "smallmoney" : "money";
        case F::ftBCD: return "decimal(" + std::to_string(c.precision) + ", " + std::to_string(c.scale) + ")";
        case F::ftDateTime: return "datetime";
        case F::ftString: return "varchar(" + length(8000) + ")";
        case F::ftWideString: return "nvarchar(" + length(4000) + ")";
        case F::ftBytes: return "binary(" + length(8000) + ")";
        case F::ftVarBytes: return "varbinary(" + length(8000) + ")";
        default: return "";
        }
    }

    // The statement's rows, sorted, with its first column's declaration; or its fault.
    struct TAnswer {
        std::string error;
        Rows rows;
        std::string declaration;
        bool operator==(const TAnswer& o) const { return error == o.error && rows == o.rows; }
    };
    TAnswer Answer(const std::string& sql)
    {
        TAnswer a;
        try {
            TCursor cursor = session_->Execute(sql);
            while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
            if (!cursor.AtEnd()) a.declaration = Declaration(cursor.Columns().at(0));
            a.rows = ReadAll(cursor);
            // A float's zero is one value, whatever its sign.
            for (auto& row : a.rows)
                for (std::string& cell : row)
                    if (cell == "-0") cell = "0";
            std::sort(a.rows.begin(), a.rows.end());
        } catch (const ESqlError& e) {
            a.error = e.Message();
        }
        return a;
    }

    std::unique_ptr<TSession> session_;
};

class TExpressionMaker : sqltest::TSeededPicks {
public:
    explicit TExpressionMaker(uint64_t seed) : TSeededPicks(seed) {}

    std::string Next() { return expr(3); }

private:
    std::string leaf()
    {
        static const char* const leaves[] = {
            "TI", "SI", "I", "BI", "B", "D", "N", "M", "SM", "F", "R", "C", "V", "NC", "NV", "DT", "SD", "BN", "VB",
            "1", "-7", "2.5", "0.001", "1e2", "'12'", "'x'", "N'yz'", "NULL", "$3.5", "'2026-01-02'", "0x0A0B",
            "'aB'", "N'Ab中'", "-0.5e-3", "2147483648", "99999999999999999999.99",
        };
        return one(leaves);
    }

    std::string expr(int depth)
    {
        if (depth <= 0 || pick(3) == 0) return leaf();
        static const char* const types[] = {
            "tinyint", "smallint", "int", "bigint", "bit", "decimal(10, 2)", "numeric(38, 4)", "money", "smallmoney",
            "float", "real", "char(3)", "varchar(5)", "varchar(30)", "nchar(2)", "nvarchar(12)", "datetime",
            "smalldatetime", "binary(3)", "varbinary(6)", "nvarchar(3)", "decimal(38, 0)", "numeric(5, 5)",
        };
        static const char* const operators[] = {"+", "-", "*", "/", "%"};
        static const char* const functions[] = {"abs", "ceiling", "floor", "upper", "lower", "ltrim", "rtrim", "len",
                                                "datalength"};
        static const char* const comparisons[] = {"=", "<>", "<", ">=", "like"};
        static const char* const places[] = {"0", "1", "-1", "3"};
        static const char* const starts[] = {"0", "1", "2"};
        static const char* const lengths[] = {"1", "3", "20"};
        switch (pick(13)) {
        case 0: return "-(" + expr(depth - 1) + ")";
        case 1: return "cast(" + expr(depth - 1) + " as " + one(types) + ")";
        case 2: return "isnull(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
        case 3: return "coalesce(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
        case 4: return "case when Id = 1 then " + expr(depth - 1) + " else " + expr(depth - 1) + " end";
        case 5: return std::string(one(functions)) + "(" + expr(depth - 1) + ")";
        case 6: return "nullif(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
        case 7: return "round(" + expr(depth - 1) + ", " + one(places) + ")";
        case 8: return "substring(" + expr(depth - 1) + ", " + one(starts) + ", " + one(lengths) + ")";
        case 9: return "replace(" + expr(depth - 1) + ", " + expr(depth - 1) + ", " + expr(depth - 1) + ")";
        case 10:
            return "iif(" + expr(depth - 1) + " " + one(comparisons) + " " + expr(depth - 1) + ", " + expr(depth - 1) + ", " +
                   expr(depth - 1) + ")";
        default: return "(" + expr(depth - 1) + " " + one(operators) + " " + expr(depth - 1) + ")";
        }
    }
};

TEST_F(TypeFuzzTest, EveryExpressionGivesOneAnswerAloneThroughADerivedTableAUnionAndAStore)
{
    const int kExpressions = FuzzCount(600);
    TExpressionMaker maker(FuzzSeed(20261217));
    int answered = 0, stored = 0, mismatches = 0;
    for (int k = 0; k < kExpressions; ++k) {
        const std::string e = maker.Next();
        const TAnswer alone = Answer("select " + e + " as V from T");
        const TAnswer derived = Answer("select V from (select " + e + " as V from T) d");
        const TAnswer twice = Answer("select " + e + " as V from T union all select " + e + " as V from T");
        TAnswer doubled = alone;
        for (const auto& row : alone.rows) doubled.rows.push_back(row);
        std::sort(doubled.rows.begin(), doubled.rows.end());
        auto differ = [&](const char* how, const TAnswer& got, const TAnswer& want) {
            if (got == want) return;
            if (++mismatches > 25) return;
            ADD_FAILURE() << e << "\n  " << how << ": " << (got.error.empty() ? "" : "fault " + got.error)
                          << (got.rows.empty() ? "" : " first " + got.rows.front().front()) << "\n  alone: "
                          << (want.error.empty() ? "" : "fault " + want.error)
                          << (want.rows.empty() ? "" : " first " + want.rows.front().front());
        };
        differ("derived", derived, alone);
        differ("union all", twice, doubled);
        if (!alone.error.empty()) continue;
        ++answered;
        if (alone.declaration.empty()) continue;
        // Stored into a column of its own type, read back.
        const std::string table = "S" + std::to_string(k);
        session_->ExecuteNoRecords("create table " + table + " (Id int, V " + alone.declaration + ")");
        const TAnswer insert = Answer("insert into " + table + " (Id, V) select Id, " + e + " from T");
        if (!insert.error.empty()) {
            differ(("stored as " + alone.declaration).c_str(), insert, TAnswer{});
            continue;
        }
        ++stored;
        differ(("stored as " + alone.declaration).c_str(), Answer("select V from " + table), alone);
        session_->ExecuteNoRecords("drop table " + table);
    }
    EXPECT_EQ(mismatches, 0);
    std::printf("type fuzz: %d expressions, %d answered, %d stored and read back\n", kExpressions, answered, stored);
}

// Statements of the kinds the typer does not read, each around a random expression: SQLite's own
// statements and forms, and T-SQL the stand-in does not run. Each is refused in SQL Server's words
// or the stand-in's own, never answered from SQLite nor refused in SQLite's words, and nothing is
// stored.
TEST_F(TypeFuzzTest, StatementsOfEveryKindTheTyperDoesNotReadAreRefused)
{
    static const char* const forms[] = {
        "select {} as V from T limit 1",
        "select {} as V from T order by 1 nulls first",
        "select {} as V from T where Id is Id",
        "select {} glob 'x' from T",
        "select {} || 'x' from T",
        "select {} as V from T window w as (order by Id)",
        "select {} as V from T where Id not null",
        "with recursive W(n) as (select 1) select {} from T, W",
        "insert into S (Id, V) select Id, {} from T returning Id",
        "insert or replace into S (Id, V) select Id, {} from T",
        "replace into S (Id, V) select Id, {} from T",
        "insert into S (Id, V) select Id, {} from T where true on conflict do nothing",
        "update S set V = {} returning Id",
        "create table X as select {} as V from T",
        "create temp table X (V int)",
        "select {} as V into X from T",
        "values ({})",
        "explain select {} from T",
        "pragma table_info(T)",
        "analyze T",
        "vacuum",
        "attach database 'x.db' as X",
        "declare c cursor for select {} from T",
        "truncate table S",
        "select top 50 percent {} from T",
        "select {} as V from T order by Id offset 1 rows",
        "delete top (1) from S",
        "select {} as V from #T",
        "select {} as V from T where Id = :id",
        "select {} as V from T where Id == 1",
        "select {} as V from T where rowid = 1",
        "select {} as V from T where Id in S",
        "select {} as V from T where V match 'x'",
        "select {} regexp 'x' from T",
        "select {} -> 'x' from T",
        "select {} ->> '$.x' from T",
        "select {} isnull from T",
        "select {} as V from T order by Id collate nocase",
        "select {} as V from T indexed by sqlite_autoindex_T_1",
        "select {} as V from T not indexed",
        "select {} as V from T natural join S",
        "select {} as V from T limit 1 offset 1",
        "select printf('%s', {}) from T",
        "select typeof({}) from T",
        "select {} as V from json_each('[1]')",
        "select {} as V from T, pragma_table_info('T')",
        "select {} as V from sqlite_master",
        "insert into S (Id, V) values (1, {}) on conflict (Id) do update set V = excluded.V",
        "insert or ignore into S (Id, V) values (1, {})",
        "update or rollback S set V = {}",
        "create virtual table X using fts5(V)",
        "release s",
        "reindex",
        "detach database X",
        "pragma writable_schema = on",
    };
    session_->ExecuteNoRecords("create table S (Id int, V varchar(100))");
    // Each form in turn, each time around another expression.
    TExpressionMaker maker(FuzzSeed(20261219));
    const int statements = 8 * static_cast<int>(std::size(forms));
    int refused = 0;
    for (int k = 0; k < statements; ++k) {
        std::string sql = forms[static_cast<size_t>(k) % std::size(forms)];
        if (const size_t at = sql.find("{}"); at != std::string::npos) sql.replace(at, 2, maker.Next());
        const TAnswer a = Answer(sql);
        EXPECT_FALSE(a.error.empty()) << sql << ": answered";
        if (!a.error.empty()) ++refused;
        for (const char* sqlites : {"syntax error", "no such", "near \"", "SQLITE", "not authorized", "unrecognized"})
            EXPECT_EQ(a.error.find(sqlites), std::string::npos) << sql << "\n  " << a.error;
    }
    EXPECT_EQ(refused, statements);
    EXPECT_EQ(Query(*session_, "select count(*) from S"), (Rows{{"0"}})) << "nothing was stored";
    EXPECT_EQ(Query(*session_, "select count(*) from T"), (Rows{{"3"}}));
}

}  // namespace
