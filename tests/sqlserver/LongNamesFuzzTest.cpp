// Very long names and literals in every place the reader takes them, fuzzed through a session
// for a bounded time: a seeded generator of batches whose names run from one character to tens
// of thousands, bare, bracketed, quoted, as variables and temporary tables, next to strings,
// numbers, bytes and comments of such lengths, some left open. No answer may be a crash (or, in
// a sanitizer's build, a report); a batch with a name past 128 characters is 103 naming one of
// its long names, and nothing of it runs; a batch without one is never 103.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/sqlserver/SeededPicks.h"
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

constexpr std::string_view kTooLongStart = "The identifier that starts with '";
constexpr std::string_view kTooLongEnd = "' is too long. Maximum length is 128.";

// Writes batches from a seed, noting the long names it put in.
class TLongBatchMaker : TSeededPicks {
public:
    explicit TLongBatchMaker(uint64_t seed) : TSeededPicks(seed) {}

    // A batch of one to three statements; longNames: the first 128 characters of each name past
    // 128 that it holds.
    std::string Next(std::vector<std::string>& longNames)
    {
        longNames_.clear();
        std::string batch;
        const int statements = 1 + pick(3);
        for (int k = 0; k < statements; ++k) {
            if (k > 0) batch += pick(4) ? "; " : "\n";
            batch += statement();
        }
        if (pick(10) == 0) batch = leftOpen(std::move(batch));
        longNames = longNames_;
        return batch;
    }

private:
    size_t length(bool literal)
    {
        // A batch holds several names: one in twelve is too long, so that about half the
        // batches hold none.
        static const size_t names[] = {1, 5, 30, 127, 128};
        static const size_t longNames[] = {129, 130, 500, 4000, 30000};
        static const size_t literals[] = {0, 1, 128, 129, 4000, 30000, 100000};
        if (literal) return literals[pick(static_cast<int>(std::size(literals)))];
        return pick(12) ? names[pick(static_cast<int>(std::size(names)))] : longNames[pick(static_cast<int>(std::size(longNames)))];
    }

    // The characters of a name of length characters (UTF-16 units), as written between
    // brackets (bracketed), double quotes (quoted) or bare; and the name they stand for.
    std::pair<std::string, std::string> nameOf(size_t length, char form)
    {
        static const char* const bare[] = {"a", "Z", "_", "7", "$", "名", "é"};
        static const char* const inside[] = {"a", " ", "名", "-", "]", "\"", "'", ";", "\xF0\x9F\x98\x80", "."};
        std::string written, name;
        size_t units = 0;
        while (units < length) {
            std::string c = form == 'b' || form == 'q' ? one(inside) : one(bare);
            if (name.empty() && c[0] >= '0' && c[0] <= '9') c = "n";
            if (name.empty() && c == "$") c = "n";
            const size_t width = c.size() == 4 ? 2 : 1;
            if (units + width > length) c = "x";
            units += c.size() == 4 ? 2 : 1;
            name += c;
            if ((form == 'b' && c == "]") || (form == 'q' && c == "\"")) c += c;
            written += c;
        }
        return {written, name};
    }

    // A name in one of its forms; a long one is noted.
    std::string name(const char* mark = "")
    {
        const size_t n = length(false);
        const char form = *mark ? 'w' : "wbq"[pick(3)];
        const auto [written, plain] = nameOf(n, form);
        // A variable's and a temporary table's marks are of their names; a named parameter's
        // (SQLite's form, no T-SQL) is not.
        const bool counted = *mark == '@' || *mark == '#';
        const std::string full = (counted ? mark : "") + plain;
        if (n + (counted ? 1 : 0) > 128) {
            // Its first 128 UTF-16 units, no character cut.
            std::string start;
            size_t units = 0;
            for (size_t i = 0; i < full.size();) {
                const unsigned char c = static_cast<unsigned char>(full[i]);
                const size_t bytes = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                const size_t width = bytes == 4 ? 2 : 1;
                if (units + width > 128) break;
                start += full.substr(i, bytes);
                units += width;
                i += bytes;
            }
            longNames_.push_back(start);
        }
        if (form == 'b') return "[" + written + "]";
        if (form == 'q') return "\"" + written + "\"";
        return mark + written;
    }

    // Text for a comment: no line's end, nothing that opens or closes one.
    std::string commentText() { return std::string(length(true), pick(2) ? 'c' : '['); }

    // A string, a number or bytes; at most max characters (LIKE's patterns and texts are
    // matched in time that grows with both their lengths).
    std::string literal(size_t max = SIZE_MAX)
    {
        static const char* const pieces[] = {"x", "''", " ", "名", "[", "]", "%", "_", "\n", "\"", "--", "/*", ";", "a"};
        const size_t n = std::min(length(true), max);
        std::string text;
        while (text.size() < n) text += one(pieces);
        switch (pick(6)) {
        case 0: return "N'" + text + "'";
        case 1: return "0x" + std::string(n & ~size_t{1}, 'a');
        case 2: return std::string(std::max<size_t>(n, 1), '9');
        default: return "'" + text + "'";
        }
    }

    std::string value() { return pick(3) ? literal() : pick(2) ? "A" : name(); }

    std::string statement()
    {
        switch (pick(24)) {
        case 0: return "create table " + name() + " (" + name() + " int, " + name() + " varchar(max))";
        case 1: return "select " + value() + " as " + name() + " from T";
        case 2: return "select " + name() + "." + name() + " from " + name() + " " + name();
        case 3: return "insert into T (Id, A) values (" + literal() + ", " + value() + ")";
        case 4: return "update T set A = " + value() + " where Id = " + value();
        case 5: return "delete from " + name() + " where " + name() + " = " + literal();
        case 6: return "create index " + name() + " on T (A); create index " + name() + " on T (Id)";
        case 7: return "alter table T add constraint " + name() + " unique (A)";
        case 8: return "create procedure " + name() + " " + name("@") + " varchar(max) = " + literal() + " as select " +
                       name("@") + ", " + value();
        case 9: return "create procedure " + name() + " as declare " + name("@") + " int; set " + name("@") + " = " +
                       value() + "; select " + value();
        case 10: return "exec " + name() + " " + literal() + ", " + name("@") + " = " + literal();
        case 11: return "select * from " + name("#");
        case 12: return "with " + name() + " as (select " + value() + " as X) select X from " + name();
        case 13: return "use " + name();
        case 14: return "select " + name() + ".dbo." + name() + "." + name() + " from " + name() + ".." + name();
        case 15: return "create view " + name() + " as select " + value() + " as " + name() + " from T";
        case 16: return "select " + name() + "(" + literal() + ")";
        case 17: return "select cast(" + literal() + " as " + (pick(2) ? "int" : "datetime") + ")";
        case 18: return "select 1 where " + literal(4000) + " like " + literal(4000);
        case 19: return "select A from T where A in (" + literal() + ", " + literal() + ") -- " + commentText() + "\n";
        case 20: return "select /* " + commentText() + " */ " + literal() + " + " + literal();
        case 21: return "update T set A = A " + literal() + " where Id = 1";
        case 22: return "select " + name(":") + ", " + name("$");
        default: return "select " + value() + " " + value();
        }
    }

    // A string, a name or a comment left open at the end, on a line of its own (after any
    // comment that runs to the line's end).
    std::string leftOpen(std::string batch)
    {
        static const char* const opens[] = {"'", "[", "\"", "/*", "N'"};
        const std::string open = one(opens);
        const size_t n = static_cast<size_t>(pick(300));
        if ((open == "[" || open == "\"") && n > 128) longNames_.push_back(std::string(128, 'o'));
        return batch + "\n" + open + std::string(n, 'o');
    }

    std::vector<std::string> longNames_;
};

class LongNamesFuzzTest : public SqlFixture {};

TEST_F(LongNamesFuzzTest, LongNamesAndLiteralsAnywhereAreAnsweredWithoutACrash)
{
    Connect()->ExecuteNoRecords("create database Probe");
    std::unique_ptr<TSession> session = Connect("Probe");
    session->ExecuteNoRecords("create table Log (Id int); create table T (Id int primary key, A varchar(max))");
    TLongBatchMaker maker(FuzzSeed(20261218));
    // Bounded: some thousands of batches, or as many as 15 s take on a slow (sanitizer) build.
    const int kBatches = FuzzCount(5000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int run = 0, refused = 0;
    for (; run < kBatches && std::chrono::steady_clock::now() < end; ++run) {
        std::vector<std::string> longNames;
        const std::string statements = maker.Next(longNames);
        const std::string mark = std::to_string(run);
        std::string fault;
        try {
            TCursor cursor = session->Execute("insert into Log values (" + mark + "); " + statements);
            ReadAll(cursor);
        } catch (const ESqlError& e) {
            fault = e.Message();
        }
        // What a batch did to the session is undone for the next one.
        if (session->InTransaction()) session->RollbackTrans();
        if (session->Database() != "Probe") session->Use("Probe");
        const bool tooLong = fault.starts_with(kTooLongStart) && fault.ends_with(kTooLongEnd);
        const std::string sample = statements.substr(0, 200);
        if (longNames.empty()) {
            EXPECT_FALSE(tooLong) << sample << "\n" << fault.substr(0, 300);
            continue;
        }
        ++refused;
        ASSERT_TRUE(tooLong) << sample << "\n" << fault.substr(0, 300);
        const std::string start = fault.substr(kTooLongStart.size(),
                                               fault.size() - kTooLongStart.size() - kTooLongEnd.size());
        EXPECT_NE(std::find(longNames.begin(), longNames.end(), start), longNames.end()) << sample << "\n" << start;
        EXPECT_EQ(Query(*session, "select count(*) from Log where Id = " + mark), Rows{{"0"}}) << sample;
    }
    EXPECT_GT(refused, 0);
    std::printf("long names fuzz: %d batches, %d refused for a long name\n", run, refused);
}

}  // namespace
