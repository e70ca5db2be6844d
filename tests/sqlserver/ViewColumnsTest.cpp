// A view made with "*" keeps the columns that "*" stood for when it was made, until it is made
// again: a column its table gains later is not the view's, while the view is still typed again
// when its tables change (their columns' new types are its columns'). A column it lists that its
// table no longer has refuses the view's reading, naming the column.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

class ViewColumnsTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        Exec("create table T (Id int, M money, N nvarchar(10))");
        Exec("insert into T values (1, 1.5, N'a')");
        Exec("create table T2 (Id int, M money, N nvarchar(10))");
        Exec("insert into T2 values (2, 2.5, N'b')");
        Exec("create table U (Id int, X int)");
        Exec("insert into U values (1, 7)");
    }

    // The names of the columns of sql's rowset.
    std::vector<std::string> ColumnNames(const std::string& sql)
    {
        std::vector<std::string> names;
        TCursor cursor = session_->Execute(sql);
        while (!cursor.AtEnd() && !cursor.IsRowset()) cursor.NextResult();
        if (cursor.AtEnd()) return names;
        for (const TColumn& column : cursor.Columns()) names.push_back(column.name);
        return names;
    }
};

using Names = std::vector<std::string>;

// Each view, and the columns and rows reading it gives once T, T2 and U have gained a column.
struct ViewCase {
    const char* create;
    const char* select;
    Names columns;
    Rows rows;
};

const ViewCase kViews[] = {
    {"create view V1 as select * from T", "select * from V1", {"Id", "M", "N"}, {{"1", "1.5000", "a"}}},
    {"create view V2 as select t.*, 1 as One from T t", "select * from V2", {"Id", "M", "N", "One"},
     {{"1", "1.5000", "a", "1"}}},
    {"create view V3 as select T.*, U.X from T join U on U.Id = T.Id", "select * from V3", {"Id", "M", "N", "X"},
     {{"1", "1.5000", "a", "7"}}},
    {"create view V4 as select * from T union all select * from T2", "select * from V4 order by Id",
     {"Id", "M", "N"}, {{"1", "1.5000", "a"}, {"2", "2.5000", "b"}}},
    {"create view V5 as select * from (select * from T where Id > 0) d", "select * from V5", {"Id", "M", "N"},
     {{"1", "1.5000", "a"}}},
    {"create view V6 (A, B, C) as select * from T", "select * from V6", {"A", "B", "C"}, {{"1", "1.5000", "a"}}},
    {"create view V7 as select * from V1", "select * from V7", {"Id", "M", "N"}, {{"1", "1.5000", "a"}}},
    {"create view V8 as select * from dbo.T where exists (select * from U)", "select * from V8", {"Id", "M", "N"},
     {{"1", "1.5000", "a"}}},
};

TEST_F(ViewColumnsTest, AStarKeepsTheColumnsItStoodForWhenTheViewWasMade)
{
    for (const ViewCase& c : kViews) Exec(c.create);
    Exec("alter table T add C int");
    Exec("alter table T2 add C int");
    Exec("alter table U add Y int");
    // A second change of the tables: the view is typed again from what it keeps.
    Exec("alter table T add D int default 4 with values");
    Exec("alter table T2 add D int default 4 with values");
    for (const ViewCase& c : kViews) {
        EXPECT_EQ(ColumnNames(c.select), c.columns) << c.create;
        EXPECT_EQ(Rows_(c.select), c.rows) << c.create;
    }
}

// The view is typed again as its tables change: a column's new type is the view's, and a view
// made again takes the columns its tables have then.
TEST_F(ViewColumnsTest, TheViewIsStillTypedAgainAndMadeAgainWithTheColumnsOfThen)
{
    Exec("create view V as select * from T");
    Exec("drop table T");
    Exec("create table T (Id int, M decimal(18, 2), N nvarchar(10), C int)");
    Exec("insert into T values (1, 1.25, N'a', 9)");
    const TStatementCase typed = {"select M from V", {{"1.25"}}, F::ftBCD, 18, 2};
    ExpectStatement(*session_, typed);
    EXPECT_EQ(ColumnNames("select * from V"), (Names{"Id", "M", "N"}));
    Exec("drop view V");
    Exec("create view V as select * from T");
    EXPECT_EQ(ColumnNames("select * from V"), (Names{"Id", "M", "N", "C"}));
    EXPECT_EQ(Rows_("select * from V"), (Rows{{"1", "1.25", "a", "9"}}));
}

// A column the view lists that its table has lost: reading the view fails, naming the column,
// until the table has it again.
TEST_F(ViewColumnsTest, AColumnTheTableLostRefusesTheView)
{
    Exec("create view V as select * from T");
    Exec("create view W as select Id from V");
    Exec("drop table T");
    Exec("create table T (Id int, M money)");
    Exec("insert into T values (1, 1.5)");
    EXPECT_EQ(Error("select * from V"), "Invalid column name 'N'.");
    EXPECT_NE(Run("select Id from W"), "");
    // An nvarchar column, which SQLite adds with a CHECK of its length: the views are typed again.
    Exec("alter table T add N nvarchar(10)");
    EXPECT_EQ(Rows_("select * from V"), (Rows{{"1", "1.5000", "NULL"}}));
    EXPECT_EQ(Rows_("select * from W"), (Rows{{"1"}}));
}

}  // namespace
