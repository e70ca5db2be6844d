// A recursive common table recurses at most 100 levels, or as many as OPTION (MAXRECURSION n)
// allows (0: no bound but the command's time-out), counted as SQL Server counts them: the anchor's
// rows are level 0, and a row made from a row of level k is of level k + 1. Past the limit the
// statement ends (530) and keeps nothing; a limit past 32767 is refused before anything runs (310).
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

std::string exhausted(int limit)
{
    return "The statement terminated. The maximum recursion " + std::to_string(limit) +
           " has been exhausted before statement completion.";
}

std::string tooLarge(const char* value)
{
    return std::string("The value ") + value +
           " specified for the MAXRECURSION option exceeds the allowed maximum of 32767.";
}

// Numbers 1, 2, ... up to last: last - 1 recursions.
std::string numbers(int last, const char* tail)
{
    return "with R (N) as (select 1 union all select N + 1 from R where N < " + std::to_string(last) + ") " + tail;
}

class RecursionLimitTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // A chain of 150 nodes, each the parent of the next: walking it down recurses 149 times.
        Exec("create table Node (Id int primary key, Parent int)");
        Exec("create table W (N int)");
        Exec("insert into W (N) values (0)");
        std::string insert = "insert into Node (Id, Parent) select 1, null";
        for (int id = 2; id <= 150; ++id)
            insert += " union all select " + std::to_string(id) + ", " + std::to_string(id - 1);
        Exec(insert);
    }
};

TEST_F(RecursionLimitTest, SelectsRecurseUpToTheLimitInForce)
{
    const TStatementCase cases[] = {
        // 100 recursions are the default limit: 101 rows.
        {numbers(101, "select count(*), max(N) from R"), {{"101", "101"}}},
        {numbers(102, "select count(*), max(N) from R"), {}, {}, 0, 0, exhausted(100)},
        {numbers(5, "select * from R"), {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
        {numbers(201, "select count(*) from R option (maxrecursion 200)"), {{"201"}}},
        {numbers(202, "select count(*) from R option (maxrecursion 200)"), {}, {}, 0, 0, exhausted(200)},
        {numbers(2, "select count(*) from R option (maxrecursion 1)"), {{"2"}}},
        {numbers(3, "select count(*) from R option (maxrecursion 1)"), {}, {}, 0, 0, exhausted(1)},
        {numbers(4, "select count(*) from R OPTION (MAXRECURSION 2);"), {}, {}, 0, 0, exhausted(2)},
        {numbers(2000, "select count(*) from R option (maxrecursion 0)"), {{"2000"}}},
        {numbers(500, "select count(*) from R option (maxrecursion 32767)"), {{"500"}}},
        {numbers(5, "select count(*) from R option (maxrecursion 32768)"), {}, {}, 0, 0, tooLarge("32768")},
        {numbers(5, "select count(*) from R option (maxrecursion 100000)"), {}, {}, 0, 0, tooLarge("100000")},
        // A limit past the allowed one is refused even where nothing recurses.
        {"select 1 option (maxrecursion 40000)", {}, {}, 0, 0, tooLarge("40000")},
        {"select 1 option (maxrecursion 5)", {{"1"}}},
        // Walking a table down: a join of the recursive reference, by an alias or by its name.
        {"with R (Id, Depth) as (select Id, 0 from Node where Parent is null union all "
         "select n.Id, r.Depth + 1 from Node n join R r on n.Parent = r.Id) select count(*), max(Depth) from R",
         {}, {}, 0, 0, exhausted(100)},
        {"with R (Id, Depth) as (select Id, 0 from Node where Parent is null union all "
         "select n.Id, R.Depth + 1 from R join Node n on n.Parent = R.Id) select count(*), max(Depth) from R "
         "option (maxrecursion 149)",
         {{"150", "149"}}},
        {"with R (Id, Depth) as (select Id, 0 from Node where Parent is null union all "
         "select n.Id, R.Depth + 1 from R join Node n on n.Parent = R.Id) select count(*), max(Depth) from R "
         "option (maxrecursion 148)",
         {}, {}, 0, 0, exhausted(148)},
        // Without a column list the anchor names the columns; its "*" is its own columns only.
        {"with R as (select Id, Parent from Node where Id = 140 union all select n.Id, n.Parent from Node n, R "
         "where n.Parent = R.Id) select * from R order by Id desc",
         {{"150", "149"}, {"149", "148"}, {"148", "147"}, {"147", "146"}, {"146", "145"}, {"145", "144"},
          {"144", "143"}, {"143", "142"}, {"142", "141"}, {"141", "140"}, {"140", "139"}}},
        // Every recursive member counts: two of them, each taking turns.
        {"with R (N) as (select 1 union all select N + 1 from R where N % 2 = 1 and N < 101 "
         "union all select N + 1 from R where N % 2 = 0 and N < 101) select count(*) from R",
         {{"101"}}},
        {"with R (N) as (select 1 union all select N + 1 from R where N % 2 = 1 and N < 102 "
         "union all select N + 1 from R where N % 2 = 0 and N < 102) select count(*) from R",
         {}, {}, 0, 0, exhausted(100)},
        // The limit counts levels, not rows: two anchors and a wide tree stay under it.
        {"with R (N, Depth) as (select 1, 0 union all select 2, 0 union all "
         "select N * 2 + k.Id % 2, Depth + 1 from R join Node k on k.Id <= 2 where Depth < 10) "
         "select count(*), max(Depth) from R",
         {{"4094", "10"}}},
        // Two recursive common tables, the second over the first: each counts its own levels.
        {"with A (N) as (select 1 union all select N + 1 from A where N < 3), "
         "B (N) as (select N from A union all select N + 10 from B where N < 100) select count(*), max(N) from B",
         {{"33", "103"}}},
        {"with A (N) as (select 1 union all select N + 1 from A where N < 3), "
         "B (N) as (select N from A union all select N + 10 from B where N < 2000) select count(*) from B",
         {}, {}, 0, 0, exhausted(100)},
        {"with A (N) as (select 1 union all select N + 1 from A where N < 150), "
         "B (N) as (select N from A union all select N + 10 from B where N < 30) select count(*) from B",
         {}, {}, 0, 0, exhausted(100)},
        // A common table read twice, and one that does not recurse beside it.
        {numbers(60, "select count(*) from R a join R b on a.N = b.N"), {{"60"}}},
        {"with A (N) as (select 2), " + numbers(101, "select count(*) from R, A where R.N % A.N = 0").substr(5),
         {{"50"}}},
        // A recursive member joins by UNION ALL and reads its table by no outer join, as SQL
        // Server has it: its rows are each a level's.
        {"with R (N) as (select 1 union select N + 1 from R where N < 5) select count(*) from R", {}, {}, 0, 0,
         "Recursive common table expression 'R' does not contain a top-level UNION ALL operator."},
        {"with R (N) as (select 1 union all select R.N + 1 from R left join Node n on n.Id = R.N where R.N < 5) "
         "select count(*) from R",
         {}, {}, 0, 0, "Outer join is not allowed in the recursive part of a recursive common table expression 'R'."},
        // Other hints, and the option anywhere but at the statement's end, are not read.
        {"select 1 option (hash join)", {}, {}, 0, 0, "Incorrect syntax near 'option'."},
        {numbers(5, "select count(*) from R option (maxrecursion 5, hash join)"), {}, {}, 0, 0,
         "Incorrect syntax near 'option'."},
        {numbers(5, "select count(*) from R option (maxrecursion 5) option (maxrecursion 5)"), {}, {}, 0, 0,
         "Incorrect syntax near 'option'."},
    };
    for (const TStatementCase& c : cases) ExpectStatement(*session_, c);
}

// The statements that write: past the limit nothing is written; the option lets them run.
TEST_F(RecursionLimitTest, WritesEndPastTheLimitAndKeepNothing)
{
    struct WriteCase {
        std::string sql;
        std::string error;
        Rows after;  // count and sum of W's N
    };
    const WriteCase cases[] = {
        {numbers(150, "insert into W (N) select N from R"), exhausted(100), {{"1", "0"}}},
        {numbers(150, "insert into W (N) select N from R option (maxrecursion 149)"), "", {{"151", "11325"}}},
        {numbers(150, "update W set N = N + 1 where N < (select count(*) from R)"), exhausted(100), {{"1", "0"}}},
        {numbers(150, "update W set N = N + 1 where N < (select count(*) from R) option (maxrecursion 0)"), "",
         {{"1", "1"}}},
        {numbers(150, "delete from W where N < (select count(*) from R)"), exhausted(100), {{"1", "0"}}},
        {numbers(150, "delete from W where N < (select count(*) from R) option (maxrecursion 150)"), "",
         {{"0", "NULL"}}},
        {numbers(5, "insert into W (N) select N from R option (maxrecursion 32768)"), tooLarge("32768"), {{"1", "0"}}},
    };
    for (const WriteCase& c : cases) {
        Exec("delete from W; insert into W (N) values (0)");
        EXPECT_EQ(Run(c.sql), c.error) << c.sql;
        EXPECT_EQ(Rows_("select count(*), sum(N) from W"), c.after) << c.sql;
    }
}

// A procedure's statements take the option as a batch's do.
TEST_F(RecursionLimitTest, ProceduresTakeTheOption)
{
    Exec("create procedure Deep @Last int as " +
         std::string("with R (N) as (select 1 union all select N + 1 from R where N < @Last) ") +
         "select count(*) from R option (maxrecursion 300)");
    EXPECT_EQ(Rows_("exec Deep 301"), (Rows{{"301"}}));
    EXPECT_EQ(Error("exec Deep 302"), exhausted(300));
}

}  // namespace
