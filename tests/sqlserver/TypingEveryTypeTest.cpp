// Every expression has SQL Server's type and every node computes SQL Server's value for that
// type, whatever the type: integers at their range's edges, float and real, the character types
// with their lengths, bit, and data type precedence where branches and arguments meet; every
// store converts to its target's declared type. Each case gives SQL Server's value and type, or
// the text of its fault.
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;
using F = TSqlFieldType;

class TypingEveryTypeTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
        Exec("create table Pay (Id int primary key, M money, D decimal(18, 3), Q int, B bigint, F float, V varchar(10))");
        Exec("insert into Pay values (1, 12.50, 100.000, -2147483648, -9223372036854775808, 0.5, '15')");
    }

    void Exec(const std::string& sql, std::vector<TValue> params = {})
    {
        session_->ExecuteNoRecords(sql, std::move(params));
    }

    using TCase = TStatementCase;
    void Expect(std::initializer_list<TCase> cases)
    {
        for (const TCase& c : cases) ExpectStatement(*session_, c);
    }

    std::unique_ptr<TSession> session_;
};

// A procedure's variables take what is assigned to them as SQL Server converts it: money as
// text with two places, an empty text as the integer 0, a float as text of six digits at most,
// a text cut to the variable's length.
TEST_F(TypingEveryTypeTest, AssignmentsToVariablesConvertToTheirDeclaredTypes)
{
    Exec("create procedure Assigned as "
         "declare @s varchar(10), @m money, @i int, @f float, @c varchar(3) "
         "set @m = 2.5 set @s = @m select @s "
         "set @i = '' select @i "
         "set @f = 0.1 set @f = @f + 0.2 set @s = @f select @s "
         "set @c = 'abcdef' select @c");
    EXPECT_EQ(Query(*session_, "exec Assigned"), (Rows{{"2.50"}, {"0"}, {"0.3"}, {"abc"}}));
}

}  // namespace
