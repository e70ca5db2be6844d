// The typer fuzzed in the normal build, for a bounded time: a seeded generator of nested, long
// and malformed statements through the same entry as the libFuzzer target (fuzz/FuzzTyper.cpp),
// with type declarations and function arguments at their edges (precisions and scales of 0, 38,
// 39 and below 0; places past int). Each is typed and, when typed, run; no answer may be a
// crash (or, in a sanitizer's build, a report), and every statement nested past the typer's
// bound is refused with SQL Server's text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fuzz/TyperFuzzing.h"
#include "tests/sqlserver/SeededPicks.h"

namespace {

using namespace sqlserver;

// Writes statements of the forms the typer reads (and some it does not), from a seed.
class TStatementMaker : sqltest::TSeededPicks {
public:
    explicit TStatementMaker(uint64_t seed) : TSeededPicks(seed) {}

    // A statement, and the depth of the deepest nesting written on purpose into it (0: none).
    std::string Next(int& nested)
    {
        nested = 0;
        std::string sql;
        switch (pick(10)) {
        case 0: sql = deep(nested); break;
        case 1: sql = "select " + chain(1 + pick(3000)) + " from Pay"; break;
        default: sql = statement(); break;
        }
        if (nested == 0 && pick(4) == 0) sql = malformed(std::move(sql));
        return sql;
    }

private:
    std::string leaf()
    {
        static const char* const leaves[] = {
            "M", "S", "D", "W", "I", "B", "T", "F", "N", "Id", "Pay.M", "p.D", "1", "0", "-7", "2147483648",
            "12.5", "0.0001", "99999999999999999999.9999", "12345678901234567890123456789012345678", "1e3", "'x'",
            "2147483647", "-2147483648", "-2147483649", "9223372036854775807", "9223372036854775808", "1e19", "-1e19",
            "N'yz'", "'12.5'", "NULL", "?", "X'0102'", "Price", "Amount", "Qty", "Note", "Twice",
        };
        return one(leaves);
    }

    std::string expr(int depth)
    {
        if (depth <= 0 || pick(4) == 0) return leaf();
        const int d = depth - 1;
        switch (pick(15)) {
        case 0: return "(" + expr(d) + ")";
        case 1: return std::string(one({"- ", "+ ", "~ ", "not "})) + expr(d);
        case 2:
        case 3:
        case 4: {
            static const char* const ops[] = {" + ", " - ", " * ", " / ", " % ", " || ", " = ", " <> ", " < ",
                                              " >= ", " and ", " or ", " like ", " is not "};
            return expr(d) + one(ops) + expr(d);
        }
        case 5: {
            static const char* const calls[] = {"abs(", "round(", "coalesce(", "isnull(", "nullif(", "sum(", "avg(",
                                                "min(", "max(", "upper(", "length(", "count(", "total("};
            std::string call = one(calls) + expr(d);
            if (pick(2)) call += ", " + expr(d);
            return call + ")";
        }
        case 6: {
            // Declarations at the edges of precision and scale, and past them.
            static const char* const types[] = {
                "money", "smallmoney", "decimal(18, 2)", "decimal(38, 10)", "int", "tinyint", "float", "varchar(10)",
                "numeric", "bit", "bigint", "decimal(38, 38)", "decimal(38, 0)", "decimal(1, 0)", "decimal(39, 2)",
                "numeric(39)", "decimal(0, 0)", "decimal(38, 39)", "decimal(5, 6)", "decimal(-1, 2)", "decimal(10, -1)",
                "decimal(2147483648, 2)", "varchar(0)"};
            return pick(2) ? "cast(" + expr(d) + " as " + one(types) + ")"
                           : std::string("convert(") + one(types) + ", " + expr(d) + ")";
        }
        case 7: {
            std::string c = "case";
            if (pick(2)) c += " " + expr(d);
            for (int k = 0; k <= pick(3); ++k) c += " when " + expr(d) + " then " + expr(d);
            if (pick(2)) c += " else " + expr(d);
            return c + " end";
        }
        case 8: return "(select " + expr(d) + " from Pay" + (pick(2) ? " where " + expr(d) : "") + ")";
        case 9: return expr(d) + " in (" + expr(d) + ", " + expr(d) + ")";
        case 10: return expr(d) + " between " + expr(d) + " and " + expr(d);
        case 11: return "exists (select 1 from Acc where " + expr(d) + ")";
        case 12: return expr(d) + " in (select " + expr(d) + " from V)";
        case 13: {
            // Places and other int arguments at and past int's range.
            static const char* const places[] = {"0", "2", "-2", "38", "39", "-38", "-39", "2147483647", "-2147483648",
                                                 "2147483648", "-2147483649", "9223372036854775808", "1e10", "M", "W"};
            static const char* const calls[] = {"round(", "substring(N, ", "char(", "ceiling(", "floor(", "iif(I = 1, "};
            return std::string(one(calls)) + expr(d) + ", " + one(places) + (pick(2) ? ", " + std::string(one(places)) : "") +
                   ")";
        }
        default: return chain(2 + pick(40));
        }
    }

    std::string chain(int terms)
    {
        static const char* const columns[] = {"M", "S", "D", "W", "I", "B", "F", "N", "1", "2.5"};
        static const char* const ops[] = {" + ", " - ", " * ", " / "};
        const char* column = one(columns);
        const bool mixed = pick(2);
        std::string out = column;
        for (int k = 1; k < terms; ++k) {
            out += mixed ? one(ops) : " + ";
            out += mixed && pick(8) == 0 ? one(columns) : column;
        }
        return out;
    }

    std::string statement()
    {
        const int depth = 1 + pick(6);
        switch (pick(10)) {
        case 0:
        case 1:
        case 2: {
            std::string s = std::string("select ") + (pick(4) ? "" : "distinct ") + expr(depth);
            for (int k = 0; k < pick(3); ++k) s += ", " + expr(depth);
            s += pick(3) ? " from Pay p" : " from Pay p join Acc a on p.Id = a.Id";
            if (pick(2)) s += " where " + expr(depth);
            if (pick(4) == 0) s += " group by " + expr(depth) + " having " + expr(depth);
            if (pick(3) == 0) s += " order by " + expr(depth);
            if (pick(5) == 0) s += " union all select " + expr(depth) + " from V";
            return s;
        }
        case 3: return "update Acc set Amount = " + expr(depth) + ", Price = " + expr(depth) + " where " + expr(depth);
        case 4: return "insert into Acc (Id, Price, Amount) values (" + expr(depth) + ", " + expr(depth) + ", " + expr(depth) + ")";
        case 5: return "insert into Acc select Id, D, M, I, N from Pay where " + expr(depth);
        case 6: return "delete from Pay where " + expr(depth);
        case 7: return "create view W" + std::to_string(pick(100)) + " as select " + expr(depth) + " as X from Pay";
        case 8: {
            // A table's declarations at their edges, and a computed column.
            static const char* const types[] = {"decimal(38, 38)", "decimal(39, 2)", "decimal(0, 0)", "numeric(38, 39)",
                                                "decimal(-1, 2)", "money", "bit"};
            return "create table E" + std::to_string(pick(100)) + " (A " + one(types) + ", B " + one(types) +
                   ", C as (" + expr(depth) + "))";
        }
        default:
            return "create trigger G after update on Acc begin update Pay set M = " + expr(depth) + "; end";
        }
    }

    // One form nested deeper than the typer reads (or just within it).
    std::string deep(int& nested)
    {
        static const char* const opens[] = {"(", "coalesce(", "- ", "not ", "case when 1 = 1 then ", "abs(",
                                            "cast(", "(select ", "M + (", "isnull(M, "};
        static const char* const closes[] = {")", ", 0)", "", "", " else 0 end", ")", " as money)", ")", ")", ")"};
        const int form = pick(10);
        const int depth = pick(2) ? kMaxTypingNesting + 1 + pick(3000) : 1 + pick(kMaxTypingNesting - 10);
        std::string s = "select ";
        for (int k = 0; k < depth; ++k) s += opens[form];
        s += "M";
        for (int k = 0; k < depth; ++k) s += closes[form];
        s += " from Pay";
        if (depth > kMaxTypingNesting) nested = depth;
        return s;
    }

    // Cut, a token dropped or doubled, or bytes that open or close quotes and brackets.
    std::string malformed(std::string s)
    {
        if (s.empty()) return s;
        const size_t at = static_cast<size_t>(pick(static_cast<int>(s.size())));
        switch (pick(5)) {
        case 0: s.resize(at); break;
        case 1: s.erase(at, static_cast<size_t>(1 + pick(8))); break;
        case 2: s.insert(at, s.substr(at, static_cast<size_t>(pick(12)))); break;
        case 3: {
            static const char* const bytes[] = {"'", "\"", "[", "]", "(", ")", ",", ";", "--", "/*", "\xff", "\0",
                                                "@", ":", "$", "?9999999999", "`", "\\"};
            const std::string b = one(bytes);
            s.insert(at, b.empty() ? std::string(1, '\0') : b);
            break;
        }
        default:
            s[at] = static_cast<char>(pick(256));
            break;
        }
        return s;
    }
};

TEST(TyperFuzz, NestedLongAndMalformedStatementsAreAnsweredWithoutACrash)
{
    typerfuzz::TTyperFuzzing fuzzing;
    TStatementMaker maker(sqltest::FuzzSeed(20240601));
    // Bounded: some tens of thousands of statements, or as many as 15 s take on a slow
    // (sanitizer) build.
    const int kStatements = sqltest::FuzzCount(20000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int run = 0, refusedDeep = 0;
    for (; run < kStatements && std::chrono::steady_clock::now() < end; ++run) {
        int nested = 0;
        const std::string sql = maker.Next(nested);
        const std::string answer = fuzzing.Run(sql);
        if (nested > 0) {
            EXPECT_EQ(answer, texts::NestedTooDeeply) << sql.substr(0, 120);
            ++refusedDeep;
        }
    }
    EXPECT_GT(refusedDeep, 0);
    std::printf("typer fuzz: %d statements\n", run);
}

}  // namespace
