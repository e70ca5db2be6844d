// Statements written twice, in T-SQL for the local server and in PostgreSQL's dialect, over one
// small schema and its rows, from a seed: each pair means the same in both languages, so the two
// answers must be equal value by value and row by row. Only what the two languages agree on is
// written (README.md beside this file lists what differs and how the generator keeps off it).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/sqlserver/SeededPicks.h"

namespace sqldiff {

// The classes of statements, each switched on or off by name (MW_DIFF_CLASSES).
enum class TClass : uint8_t {
    NullLogic,           // three-valued logic of conditions, as values and as filters
    IntegerArithmetic,   // int and bigint + - * / % and unary minus, with overflow and divide by zero
    EmptyAggregates,     // COUNT, SUM, MIN, MAX over no rows and over some
    RoundExact,          // ROUND of int and decimal values, to places of -2 to 3
    Substring,           // SUBSTRING from positions of 0 or less, lengths of 0 and past the end
    Joins,               // inner, left and cross joins over int, bigint, decimal and binary text keys
    Grouping,            // GROUP BY, HAVING, DISTINCT and COUNT(DISTINCT)
    ExistsIn,            // [NOT] EXISTS and [NOT] IN, of lists with NULL and of subqueries
    PlainChanges,        // UPDATE, DELETE, INSERT ... SELECT that read only other tables or their own row
    ScalarSubqueryRows,  // a scalar subquery that gives more than one row: an error in both
    SelfReadingChanges,  // UPDATE, DELETE, INSERT ... SELECT reading their own target
    KeysAtStatementEnd,  // keys changed so that they collide only on the way
    BinaryCollation,     // text of both cases in binary-collated columns: LIKE, ORDER BY, GROUP BY, functions
    Count
};

struct TClassInfo {
    const char* name;
    bool onByDefault;
    const char* why;  // why a class is off by default
};

inline constexpr std::array<TClassInfo, static_cast<size_t>(TClass::Count)> kClasses = {{
    {"NullLogic", true, ""},
    {"IntegerArithmetic", true, ""},
    {"EmptyAggregates", true, ""},
    {"RoundExact", true, ""},
    {"Substring", true, ""},
    {"Joins", true, ""},
    {"Grouping", true, ""},
    {"ExistsIn", true, ""},
    {"PlainChanges", true, ""},
    {"ScalarSubqueryRows", true, ""},
    {"SelfReadingChanges", true, ""},
    {"KeysAtStatementEnd", true, ""},
    // With it on, every class runs over text of both cases.
    {"BinaryCollation", true, ""},
}};

inline const TClassInfo& InfoOf(TClass c) { return kClasses[static_cast<size_t>(c)]; }

// One statement in both languages. A change (target not empty) is followed by a read of its
// target table's rows in both.
struct TStatementPair {
    TClass what;
    std::string tsql, postgres;
    std::string target;
};

// The schema and rows of both sides: two tables of one shape, P and Q, with int, bigint,
// decimal(9, 2) and binary-collated text columns, NULLs, duplicates and the edges of int and
// bigint. Q.R refers to P.Id (twice for some, never for others); U is unique and not null. No
// text holds a space, so none ends with one (SQL Server compares 'a ' equal to 'a').
struct TSchema {
    std::vector<std::string> tsql, postgres;
};

// mixedCase: the rows' texts differ in case ("abc", "ABC"); else every text is lower-case, where
// a binary and a case-insensitive collation compare, sort and group alike.
inline TSchema Schema(bool mixedCase)
{
    TSchema s;
    for (const char* table : {"P", "Q"}) {
        const std::string t = table;
        s.tsql.push_back("create table " + t +
                         " (Id int primary key, R int, I int, K int, B bigint, D decimal(9, 2), "
                         "S varchar(20) collate Chinese_PRC_BIN, U int not null unique)");
        // Keys checked at each statement's end, as SQL Server checks them.
        s.postgres.push_back("create table " + t +
                             " (Id int primary key deferrable initially immediate, R int, I int, K int, B bigint, "
                             "D numeric(9, 2), S varchar(20) collate \"C\", U int not null unique deferrable initially "
                             "immediate)");
    }
    // Id, R, I, K, B, D, S, U: the same text in both languages.
    static const char* const pRows[] = {
        "1, 2, 7, 3, 5, 12.50, 'abc', 10",
        "2, 1, -7, 0, 5000000000, -3.25, 'ABC', 20",
        "3, null, 2147483647, -2, 9223372036854775807, 0.00, 'b', 30",
        "4, 4, -2147483648, 5, -9223372036854775808, 999999.99, '', 40",
        "5, 2, 0, null, null, null, null, 50",
        "6, 9, 100, 1, -1, 0.05, 'abcdef', 60",
        "7, 1, null, -3, 0, 2.45, 'Zed', 70",
        "8, null, -1, 2, 3, -2.45, 'axb', 80",
        "9, 3, 3, 4, 7, 100.10, 'zz', 90",
        "10, 7, 12, 0, 12, -0.50, 'b', 100",
    };
    static const char* const qRows[] = {
        "1, 1, 5, 2, 5, 12.50, 'abc', 11",
        "2, 1, -3, 3, 7, 1.25, 'b', 12",
        "3, 2, 2147483647, 0, 9223372036854775807, -3.25, 'zz', 13",
        "4, 3, 8, null, 5000000000, null, 'ABC', 14",
        "5, null, null, 1, null, 0.00, null, 15",
        "6, 5, -1, -1, -1, 999999.99, 'Zed', 16",
        "7, 6, 4, 4, 3, 0.05, 'abcd', 17",
        "8, 6, 0, 5, 0, 2.45, '', 18",
        "9, 8, 9, 3, 12, -0.50, 'axb', 19",
        "10, 11, 1, 0, 1, 100.10, 'q', 20",
        "11, 12, -2147483648, 2, -9223372036854775808, 7.00, 'abc', 21",
        "12, null, 6, -2, 6, -2.45, 'y', 22",
    };
    auto cased = [&](std::string row) {
        if (mixedCase) return row;
        // 'ABC' and 'Zed' of the rows, lower-case and still other than the rest.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"'ABC'", "'abx'"}, {"'Zed'", "'zed'"}})
            if (const size_t at = row.find(from); at != std::string::npos) row.replace(at, from.size(), to);
        return row;
    };
    for (const char* row : pRows) {
        s.tsql.push_back("insert into P values (" + cased(row) + ")");
        s.postgres.push_back(s.tsql.back());
    }
    for (const char* row : qRows) {
        s.tsql.push_back("insert into Q values (" + cased(row) + ")");
        s.postgres.push_back(s.tsql.back());
    }
    return s;
}

class TPairMaker : sqltest::TSeededPicks {
public:
    // mixedCase: as Schema's; the texts written (literals, LIKE patterns) differ in case too.
    TPairMaker(uint64_t seed, bool mixedCase) : TSeededPicks(seed), mixedCase_(mixedCase) {}

    TStatementPair Next(TClass what)
    {
        scope_.clear();
        TStatementPair s{what, {}, {}, {}};
        switch (what) {
        case TClass::NullLogic: nullLogic(s); break;
        case TClass::IntegerArithmetic: arithmetic(s); break;
        case TClass::EmptyAggregates: aggregates(s); break;
        case TClass::RoundExact: rounding(s); break;
        case TClass::Substring: substrings(s); break;
        case TClass::Joins: joins(s); break;
        case TClass::Grouping: grouping(s); break;
        case TClass::ExistsIn: existsIn(s); break;
        case TClass::PlainChanges: plainChange(s); break;
        case TClass::ScalarSubqueryRows: scalarRows(s); break;
        case TClass::SelfReadingChanges: selfReading(s); break;
        case TClass::KeysAtStatementEnd: keysAtEnd(s); break;
        case TClass::BinaryCollation: binaryCollation(s); break;
        case TClass::Count: break;
        }
        return s;
    }

private:
    // An expression in both languages; column: it reads a column (so that no side computes it
    // from constants alone while it plans).
    struct TExpr {
        std::string t, p;
        bool column = false;
    };

    static TExpr same(const std::string& text, bool column = false) { return {text, text, column}; }
    static TExpr wrap(const char* before, const TExpr& e, const char* after) { return {before + e.t + after, before + e.p + after, e.column}; }
    static TExpr join(const TExpr& a, const char* op, const TExpr& b)
    {
        return {"(" + a.t + " " + op + " " + b.t + ")", "(" + a.p + " " + op + " " + b.p + ")", a.column || b.column};
    }
    static TExpr call(const char* name, const TExpr& a, const TExpr& b)
    {
        return {std::string(name) + "(" + a.t + ", " + b.t + ")", std::string(name) + "(" + a.p + ", " + b.p + ")",
                a.column || b.column};
    }

    const std::string& alias() { return scope_[static_cast<size_t>(pick(static_cast<int>(scope_.size())))]; }
    TExpr column(const char* name) { return same(alias() + "." + name, true); }
    TExpr literal(int low, int high)
    {
        const int v = low + pick(high - low + 1);
        return same(v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v));
    }

    // An int of small values: no overflow whatever the rows.
    TExpr small(int depth)
    {
        if (depth <= 0 || pick(3) == 0) {
            static const char* const columns[] = {"K", "Id", "R", "U", "K"};
            return pick(4) ? column(one(columns)) : literal(-5, 9);
        }
        const int d = depth - 1;
        switch (pick(11)) {
        case 0: return join(small(d), "+", small(d));
        case 1: return join(small(d), "-", small(d));
        case 2: return join(small(d), "*", literal(-3, 3));
        case 3: return join(small(d), "/", pick(2) ? literal(1, 7) : literal(-7, -1));
        case 4: return join(small(d), "%", pick(2) ? literal(1, 7) : literal(-7, -1));
        case 5: return wrap("abs(", small(d), ")");
        case 6: return wrap("-(", small(d), ")");
        case 7: return call("coalesce", small(d), small(d));
        case 8: return call("nullif", small(d), small(d));
        case 9: return choose(d, [&](int e) { return small(e); });
        default: {
            // An aggregate of another table's rows: one row whatever they are.
            if (scope_.empty() || noSubqueries_) return small(d);
            const std::string outer = alias();
            return same("(select max(sq.K) from Q sq where sq.R = " + outer + ".Id)", true);
        }
        }
    }

    // CASE WHEN cond THEN x ELSE y END.
    template <class F>
    TExpr choose(int depth, F&& value)
    {
        const TExpr c = condition(depth);
        const TExpr x = value(depth), y = value(depth);
        return {"case when " + c.t + " then " + x.t + " else " + y.t + " end",
                "case when " + c.p + " then " + x.p + " else " + y.p + " end", true};
    }

    TExpr decimal(int depth)
    {
        if (depth <= 0 || pick(3) == 0) {
            // No literal of as many places as digits: ROUND of one that gains a digit (0.5 to
            // 1) is SQL Server's overflow, where PostgreSQL widens.
            static const char* const literals[] = {"1.25", "(-1.50)", "100.10", "2.5", "(-12.345)", "0.00"};
            return pick(3) ? column("D") : same(one(literals));
        }
        const int d = depth - 1;
        switch (pick(10)) {
        case 0: return join(decimal(d), "+", decimal(d));
        case 1: return join(decimal(d), "-", pick(2) ? decimal(d) : small(d));
        case 2: return join(small(d), "+", decimal(d));
        case 3: {
            const TExpr places = literal(-2, 3);
            return call("round", decimal(d), places);
        }
        case 4: return wrap("abs(", decimal(d), ")");
        case 5: return wrap("-(", decimal(d), ")");
        case 6: return call("coalesce", decimal(d), pick(2) ? decimal(d) : small(d));
        case 7: {
            const TExpr e = small(d);
            return {"cast(" + e.t + " as decimal(12, 2))", "cast(" + e.p + " as numeric(12, 2))", e.column};
        }
        case 8: {
            const TExpr e = decimal(d);
            return pick(2) ? TExpr{"ceiling(" + e.t + ")", "ceiling(" + e.p + ")", e.column}
                           : TExpr{"floor(" + e.t + ")", "floor(" + e.p + ")", e.column};
        }
        default: return choose(d, [&](int e) { return decimal(e); });
        }
    }

    // Text whose collation is its column's (binary): every one reads S.
    TExpr text(int depth)
    {
        if (depth <= 0 || pick(3) == 0) return column("S");
        const int d = depth - 1;
        const char* const* literals = mixedCase_ ? kMixedTexts : kLowerTexts;
        switch (pick(6)) {
        case 0: {
            const TExpr e = text(d);
            const std::string from = std::to_string(pick(12) - 3), count = std::to_string(pick(7));
            return {"substring(" + e.t + ", " + from + ", " + count + ")", "substr(" + e.p + ", " + from + ", " + count + ")",
                    true};
        }
        case 1: {
            const TExpr a = text(d), b = pick(2) ? text(d) : same(literals[pick(kTexts)]);
            return {"(" + a.t + " + " + b.t + ")", "(" + a.p + " || " + b.p + ")", true};
        }
        case 2: return call("coalesce", text(d), same(literals[pick(kTexts)]));
        case 3: return call("nullif", text(d), same(literals[pick(kTexts)]));
        case 4: {
            const TExpr c = condition(d);
            const TExpr x = text(d), y = text(d);
            return {"case when " + c.t + " then " + x.t + " else " + y.t + " end",
                    "case when " + c.p + " then " + x.p + " else " + y.p + " end", true};
        }
        default: return column("S");
        }
    }

    TExpr condition(int depth)
    {
        static const char* const comparisons[] = {"=", "<>", "<", "<=", ">", ">="};
        const int d = depth - 1;
        switch (depth <= 0 ? pick(4) : pick(noSubqueries_ ? 10 : 12)) {
        case 0: return join(small(d), one(comparisons), small(d));
        case 1: return join(column("S"), one(comparisons), text(d));
        case 2: return join(decimal(d), one(comparisons), pick(2) ? decimal(d) : small(d));
        case 3: {
            static const char* const kinds[] = {"K", "S", "D", "B", "R", "I"};
            const TExpr c = column(one(kinds));
            return wrap("", c, pick(2) ? " is null" : " is not null");
        }
        case 4: return wrap("not (", condition(d), ")");
        case 5: return join(condition(d), "and", condition(d));
        case 6: return join(condition(d), "or", condition(d));
        case 7: {
            const TExpr x = small(d), low = small(d), high = small(d);
            const char* between = pick(2) ? " between " : " not between ";
            return {"(" + x.t + between + low.t + " and " + high.t + ")", "(" + x.p + between + low.p + " and " + high.p + ")",
                    true};
        }
        case 8: {
            // A list with a NULL in it, typed.
            const TExpr x = small(d);
            std::string list = literal(-3, 5).t + ", " + literal(-3, 5).t;
            if (pick(2)) list += ", cast(null as int)";
            const char* in = pick(2) ? " in (" : " not in (";
            return {"(" + x.t + in + list + "))", "(" + x.p + in + list + "))", true};
        }
        case 9: {
            const char* pattern = pickPattern();
            const char* like = pick(3) ? " like " : " not like ";
            return same("(" + alias() + ".S" + like + pattern + ")", true);
        }
        case 10: {
            const std::string outer = alias();
            const TExpr inner = innerCondition(d);
            const char* exists = pick(2) ? "exists" : "not exists";
            return {std::string(exists) + " (select 1 from Q sq where sq.R = " + outer + ".Id and " + inner.t + ")",
                    std::string(exists) + " (select 1 from Q sq where sq.R = " + outer + ".Id and " + inner.p + ")", true};
        }
        default: {
            static const char* const pairs[][2] = {{"K", "K"}, {"Id", "R"}, {"S", "S"}, {"D", "D"}, {"B", "B"}, {"U", "K"}};
            const auto& p = pairs[pick(6)];
            const std::string left = alias() + "." + p[0];
            const char* in = pick(2) ? " in " : " not in ";
            const TExpr inner = innerCondition(d);
            return {"(" + left + in + "(select sq." + p[1] + " from Q sq where " + inner.t + "))",
                    "(" + left + in + "(select sq." + p[1] + " from Q sq where " + inner.p + "))", true};
        }
        }
    }

    // A condition on the subquery's own rows (alias sq).
    TExpr innerCondition(int depth)
    {
        std::vector<std::string> saved = scope_;
        scope_ = {"sq"};
        const TExpr c = condition(std::min(depth, 1));
        scope_ = std::move(saved);
        return c;
    }

    // An expression without a subquery (an aggregate's argument, which SQL Server refuses to
    // hold one: 130).
    template <class F>
    TExpr plain(F&& make)
    {
        const bool was = noSubqueries_;
        noSubqueries_ = true;
        TExpr e = make();
        noSubqueries_ = was;
        return e;
    }

    // T-SQL's CASE of a condition's three values: 1, 0, or -1 for unknown.
    TExpr truth(const TExpr& c)
    {
        return {"case when " + c.t + " then 1 when not (" + c.t + ") then 0 else -1 end",
                "case when " + c.p + " then 1 when not (" + c.p + ") then 0 else -1 end", true};
    }

    const char* table() { return pick(2) ? "P" : "Q"; }

    // "select <list> from <table> a [where] order by a.Id"
    void selectOverOne(TStatementPair& s, const std::vector<TExpr>& list, const TExpr* where, const char* from)
    {
        s.tsql = "select a.Id";
        s.postgres = "select a.Id";
        for (const TExpr& e : list) {
            s.tsql += ", " + e.t;
            s.postgres += ", " + e.p;
        }
        s.tsql += std::string(" from ") + from + " a";
        s.postgres += std::string(" from ") + from + " a";
        if (where) {
            s.tsql += " where " + where->t;
            s.postgres += " where " + where->p;
        }
        s.tsql += " order by a.Id";
        s.postgres += " order by a.Id";
    }

    void nullLogic(TStatementPair& s)
    {
        scope_ = {"a"};
        std::vector<TExpr> list;
        for (int k = 0; k <= pick(2); ++k) list.push_back(truth(condition(1 + pick(3))));
        const TExpr where = condition(1 + pick(3));
        selectOverOne(s, list, pick(2) ? &where : nullptr, table());
    }

    // int and bigint arithmetic over every column, edges and zeros among them: values, or
    // overflow and divide by zero in both. One expression a statement, rows in Id order.
    TExpr integer(int depth)
    {
        static const char* const columns[] = {"I", "K", "B", "Id", "R", "I", "B"};
        if (depth <= 0 || pick(4) == 0) return pick(5) ? column(one(columns)) : literal(-3, 9);
        const int d = depth - 1;
        static const char* const ops[] = {"+", "-", "*", "/", "%"};
        switch (pick(8)) {
        case 0: return wrap("abs(", integer(d), ")");
        case 1: return wrap("-(", integer(d), ")");
        case 2: {
            const TExpr e = integer(d);
            return {"cast(" + e.t + " as bigint)", "cast(" + e.p + " as bigint)", e.column};
        }
        default: {
            TExpr a = integer(d), b = integer(d);
            if (!a.column && !b.column) a = column(one(columns));
            return join(a, one(ops), b);
        }
        }
    }

    void arithmetic(TStatementPair& s)
    {
        scope_ = {"a"};
        std::vector<TExpr> list{integer(1 + pick(3))};
        if (!list[0].column) list[0] = join(list[0], "+", column("K"));
        const TExpr where = condition(1);
        selectOverOne(s, list, pick(3) == 0 ? &where : nullptr, table());
    }

    void aggregates(TStatementPair& s)
    {
        scope_ = {"a"};
        static const char* const alwaysFalse[] = {"a.Id < 0", "a.K > 100", "a.S = 'none'", "1 = 0"};
        TExpr where = pick(2) ? same(one(alwaysFalse), true) : condition(1 + pick(2));
        const TExpr x = plain([&] { return small(1); });
        const TExpr dx = plain([&] { return decimal(1); });
        const std::string from = table();
        s.tsql = "select count(*), count(" + x.t + "), sum(" + x.t + "), sum(a.D), sum(" + dx.t + "), min(a.S), max(a.S), " +
                 "max(a.B), min(a.D), count(distinct a.K) from " + from + " a where " + where.t;
        s.postgres = "select count(*), count(" + x.p + "), sum(" + x.p + "), sum(a.D), sum(" + dx.p + "), min(a.S), " +
                     "max(a.S), max(a.B), min(a.D), count(distinct a.K) from " + from + " a where " + where.p;
        if (pick(3) == 0) {
            // Grouped, no group at all when no row passes.
            s.tsql += " group by a.K order by a.K";
            s.postgres += " group by a.K order by a.K nulls first";
        }
    }

    void rounding(TStatementPair& s)
    {
        scope_ = {"a"};
        std::vector<TExpr> list;
        for (int k = 0; k <= pick(2); ++k) {
            const TExpr places = literal(-2, 3);
            list.push_back(pick(3) ? call("round", decimal(1 + pick(2)), places) : call("round", small(1), places));
        }
        selectOverOne(s, list, nullptr, table());
    }

    void substrings(TStatementPair& s)
    {
        scope_ = {"a"};
        std::vector<TExpr> list;
        for (int k = 0; k <= pick(2); ++k) {
            const std::string from = std::to_string(pick(14) - 4);
            if (pick(12) == 0) {
                // A negative length: an error in both (of a text that is never NULL, whose
                // substring PostgreSQL's strict function would not compute).
                list.push_back({"substring(coalesce(a.S, 'q'), " + from + ", -1)", "substr(coalesce(a.S, 'q'), " + from + ", -1)",
                                true});
                continue;
            }
            const TExpr e = text(pick(3));
            const std::string count = std::to_string(pick(8));
            list.push_back({"substring(" + e.t + ", " + from + ", " + count + ")", "substr(" + e.p + ", " + from + ", " + count + ")",
                            true});
        }
        selectOverOne(s, list, nullptr, table());
    }

    // Any value of the scope, of any kind the two agree on.
    TExpr anyValue(int depth)
    {
        switch (pick(4)) {
        case 0: return small(depth);
        case 1: return decimal(depth);
        case 2: return text(depth);
        default: return column("B");
        }
    }

    void joins(TStatementPair& s)
    {
        static const char* const keys[][2] = {{"Id", "R"}, {"S", "S"}, {"D", "D"}, {"B", "B"}, {"K", "K"}, {"R", "Id"}};
        const auto& key = keys[pick(6)];
        const int form = pick(5);
        const char* kind = form == 0 ? " cross join " : form <= 2 ? " join " : " left join ";
        std::string on = form == 0 ? "" : std::string(" on a.") + key[0] + " = b." + key[1];
        scope_ = {"a", "b"};
        TExpr extra{"", "", false};
        if (form != 0 && pick(3) == 0) extra = condition(1);
        std::vector<TExpr> list;
        for (int k = 0; k <= pick(3); ++k) list.push_back(anyValue(1 + pick(2)));
        const TExpr where = condition(1 + pick(2));
        const bool filtered = form == 0 || pick(2);
        s.tsql = "select a.Id, b.Id";
        s.postgres = "select a.Id, b.Id";
        for (const TExpr& e : list) {
            s.tsql += ", " + e.t;
            s.postgres += ", " + e.p;
        }
        const char* left = table();
        const char* right = table();
        s.tsql += std::string(" from ") + left + " a" + kind + right + " b" + on + (extra.t.empty() ? "" : " and " + extra.t);
        s.postgres += std::string(" from ") + left + " a" + kind + right + " b" + on + (extra.p.empty() ? "" : " and " + extra.p);
        if (filtered) {
            s.tsql += " where " + where.t;
            s.postgres += " where " + where.p;
        }
        // Where SQL Server sorts NULL: first.
        s.tsql += " order by a.Id, b.Id";
        s.postgres += " order by a.Id, b.Id nulls first";
    }

    void grouping(TStatementPair& s)
    {
        scope_ = {"a"};
        static const char* const keys[] = {"a.K", "a.S", "a.D", "a.B", "a.R", "substring(a.S, 1, 1)", "(a.K % 3)"};
        static const char* const pgKeys[] = {"a.K", "a.S", "a.D", "a.B", "a.R", "substr(a.S, 1, 1)", "(a.K % 3)"};
        const int k = pick(7);
        const TExpr x = plain([&] { return small(1); });
        const TExpr dx = plain([&] { return decimal(1); });
        std::vector<TExpr> list = {same("count(*)"), wrap("sum(", x, ")"), same("min(a.S)"), same("max(a.D)"),
                                   wrap("count(distinct ", x, ")"), wrap("sum(", dx, ")")};
        const char* from = table();
        s.tsql = std::string("select ") + keys[k];
        s.postgres = std::string("select ") + pgKeys[k];
        for (int n = 0, count = 1 + pick(5); n < count; ++n) {
            const TExpr& e = list[static_cast<size_t>(pick(static_cast<int>(list.size())))];
            s.tsql += ", " + e.t;
            s.postgres += ", " + e.p;
        }
        s.tsql += std::string(" from ") + from + " a";
        s.postgres += std::string(" from ") + from + " a";
        if (pick(2)) {
            const TExpr where = condition(1 + pick(2));
            s.tsql += " where " + where.t;
            s.postgres += " where " + where.p;
        }
        s.tsql += std::string(" group by ") + keys[k];
        s.postgres += std::string(" group by ") + pgKeys[k];
        if (pick(2)) {
            static const char* const having[] = {"count(*) > 1", "sum(a.K) >= 2", "min(a.S) < 'b'", "max(a.D) is null",
                                                 "count(a.R) = 0", "sum(a.D) > 10"};
            const char* h = one(having);
            s.tsql += std::string(" having ") + h;
            s.postgres += std::string(" having ") + h;
        }
        s.tsql += " order by 1";
        s.postgres += " order by 1 nulls first";
        if (pick(5) == 0) {
            // DISTINCT instead of grouping.
            s.tsql = std::string("select distinct ") + keys[k] + " from " + from + " a order by 1";
            s.postgres = std::string("select distinct ") + pgKeys[k] + " from " + from + " a order by 1 nulls first";
        }
    }

    void existsIn(TStatementPair& s)
    {
        scope_ = {"a"};
        const int depth = 1 + pick(2);
        TExpr where;
        do where = condition(depth);
        while (where.t.find("exists") == std::string::npos && where.t.find(" in ") == std::string::npos);
        selectOverOne(s, {truth(condition(depth))}, &where, table());
    }

    // Changes that read only other tables, or their target's own row.
    void plainChange(TStatementPair& s)
    {
        switch (pick(3)) {
        case 0: {
            scope_ = {"P"};
            const TExpr k = small(1 + pick(2)), d = decimal(1 + pick(2)), where = ownRow(1 + pick(2));
            const TExpr i = pick(3) ? same("P.I") : integer(1);
            s.tsql = "update P set K = " + k.t + ", D = " + d.t + ", I = " + i.t + " where " + where.t;
            s.postgres = "update P set K = " + k.p + ", D = " + d.p + ", I = " + i.p + " where " + where.p;
            s.target = "P";
            break;
        }
        case 1: {
            scope_ = {"P"};
            const TExpr where = ownRow(1 + pick(3));
            s.tsql = "delete from P where " + where.t;
            s.postgres = "delete from P where " + where.p;
            s.target = "P";
            break;
        }
        default: {
            scope_ = {"a"};
            const TExpr k = small(1 + pick(2)), d = decimal(1 + pick(2)), t = text(1 + pick(2)), where = condition(1 + pick(2));
            s.tsql = "insert into Q (Id, R, I, K, B, D, S, U) select a.Id + 100, a.R, a.I, " + k.t + ", a.B, " + d.t + ", " +
                     t.t + ", a.U + 1000 from P a where " + where.t;
            s.postgres = "insert into Q (Id, R, I, K, B, D, S, U) select a.Id + 100, a.R, a.I, " + k.p + ", a.B, " + d.p + ", " +
                         t.p + ", a.U + 1000 from P a where " + where.p;
            s.target = "Q";
            break;
        }
        }
    }

    // A condition on the row's own columns and on Q only (no read of the target's other rows).
    TExpr ownRow(int depth)
    {
        // The condition generator reads Q in its subqueries only; the target is the scope.
        return condition(depth);
    }

    void scalarRows(TStatementPair& s)
    {
        scope_ = {"a"};
        static const char* const columns[] = {"K", "S", "D", "B"};
        const char* c = one(columns);
        const std::string sub = std::string("(select sq.") + c + " from Q sq where sq.R = a.Id)";
        switch (pick(3)) {
        case 0: selectOverOne(s, {same(sub, true)}, nullptr, "P"); break;
        case 1: {
            const TExpr where = same("a." + std::string(c) + " = " + sub, true);
            selectOverOne(s, {same("a.K")}, &where, "P");
            break;
        }
        default:
            s.tsql = std::string("update P set ") + c + " = (select sq." + c + " from Q sq where sq.R = P.Id)";
            s.postgres = s.tsql;
            s.target = "P";
            break;
        }
    }

    void selfReading(TStatementPair& s)
    {
        static const char* const forms[] = {
            "update P set K = K + coalesce((select sum(x.K) from P x where x.Id < P.Id), 0)",
            "update P set D = D + (select x.D from P x where x.Id = P.Id - 1)",
            "update P set K = 0 where exists (select 1 from P x where x.Id = P.Id - 1 and x.K <> 0)",
            "update P set K = (select count(*) from P x where x.K < P.K)",
            "update P set U = U + (select max(x.U) from P x)",
            "update P set K = K + 1 where K in (select x.K + 1 from P x)",
            "update P set D = (select min(x.D) from P x where x.S = P.S) where S is not null",
            "delete from P where K > (select min(x.K) from P x where x.Id < P.Id)",
            "delete from P where exists (select 1 from P x where x.R = P.Id)",
            "insert into P (Id, R, I, K, B, D, S, U) select Id + 100, R, I, K + (select count(*) from P), B, D, S, "
            "U + 1000 from P",
        };
        s.tsql = one(forms);
        s.postgres = s.tsql;
        s.target = "P";
    }

    void keysAtEnd(TStatementPair& s)
    {
        static const char* const forms[] = {
            "update P set Id = Id + 1",
            "update P set U = 110 - U",
            "update P set U = U + 10",
            "update Q set Id = 13 - Id",
            "update Q set U = case when U = 11 then 12 when U = 12 then 11 else U end",
        };
        s.tsql = one(forms);
        s.postgres = s.tsql;
        s.target = s.tsql.substr(7, 1);
    }

    static constexpr int kTexts = 5;
    static constexpr const char* kMixedTexts[kTexts] = {"'ab'", "'Zed'", "''", "'abc'", "'B'"};
    static constexpr const char* kLowerTexts[kTexts] = {"'ab'", "'zed'", "''", "'abc'", "'b'"};

    const char* pickPattern()
    {
        static const char* const mixed[] = {"'a%'", "'%b%'", "'_b%'", "'A%'", "'%'", "'a_b'", "'%c'", "''", "'%B%'"};
        static const char* const lower[] = {"'a%'", "'%b%'", "'_b%'", "'z%'", "'%'", "'a_b'", "'%c'", "''", "'%x'"};
        return mixedCase_ ? one(mixed) : one(lower);
    }

    // Text of both cases where the column's binary collation decides.
    void binaryCollation(TStatementPair& s)
    {
        scope_ = {"a"};
        const char* from = table();
        switch (pick(4)) {
        case 0: {
            const TExpr where = wrap("", column("S"), (std::string(pick(2) ? " like " : " not like ") + pickPattern()).c_str());
            selectOverOne(s, {text(2)}, &where, from);
            break;
        }
        case 1:
            s.tsql = std::string("select a.S, a.Id from ") + from + " a order by a.S, a.Id";
            s.postgres = std::string("select a.S, a.Id from ") + from + " a order by a.S nulls first, a.Id";
            break;
        case 2: {
            // A GROUP BY expression holds no subquery (SQL Server's 144).
            const TExpr key = plain([&] { return text(2); });
            s.tsql = "select " + key.t + ", count(*) from " + from + " a group by " + key.t + " order by 1";
            s.postgres = "select " + key.p + ", count(*) from " + from + " a group by " + key.p + " order by 1 nulls first";
            break;
        }
        default: {
            const TExpr c = join(text(2), pick(2) ? "=" : "<", same(kMixedTexts[pick(kTexts)]));
            selectOverOne(s, {truth(c)}, nullptr, from);
            break;
        }
        }
    }

    std::vector<std::string> scope_;
    bool noSubqueries_ = false;
    bool mixedCase_;
};

}  // namespace sqldiff
