// Comparisons of money with decimals and integers of more whole digits: exact over the whole
// range of both, and by the money column's index.
#include <sqlite3.h>

#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlTyping.h"
#include "tests/sqlserver/SqlFixture.h"

namespace {

using namespace sqltest;

class ExactComparisonTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        session_ = Connect();
    }
    void Exec(const std::string& sql) { session_->ExecuteNoRecords(sql); }
    std::unique_ptr<TSession> session_;
};

// Each row pairs money M with decimal(18, 2) D and bigint B, some of them past money's range;
// every comparison form gives the numbers' answer.
TEST_F(ExactComparisonTest, MoneyMeetsWiderDecimalsAndIntegersExactly)
{
    Exec("create table P (Id int, M money, D decimal(18, 2), B bigint)");
    Exec("insert into P values (1, 12.5, 12.50, 12)");
    Exec("insert into P values (2, 922337203685477.5807, 9999999999999999.99, 9223372036854775807)");
    Exec("insert into P values (3, -922337203685477.5808, -9999999999999999.99, -9223372036854775808)");
    Exec("insert into P values (4, 922337203685477.58, 922337203685477.58, 922337203685477)");
    Exec("insert into P values (5, 1, NULL, NULL)");
    struct Case {
        const char* where;
        const char* ids;
    };
    const Case cases[] = {
        {"M = D", "1,4"},
        {"D = M", "1,4"},
        {"M < D", "2"},
        {"M > D", "3"},
        {"D <= M", "1,3,4"},
        {"M <> D", "2,3"},
        {"M = B", ""},
        {"M > B", "1,3,4"},
        {"B < M", "1,3,4"},
        {"M between D - 1 and D", "1,4"},
        {"M in (D, 1)", "1,4,5"},
        {"M not in (D, 0)", "2,3"},
        {"case M when D then 1 else 0 end = 1", "1,4"},
        {"nullif(M, D) is null", "1,4"},
        {"M = 9999999999999999.99", ""},
        {"M < 9999999999999999.99", "1,2,3,4,5"},
        {"M = 12.50 and D = 12.5", "1"},
    };
    for (const Case& c : cases) {
        TCursor cursor = session_->Execute(std::string("select Id from P where ") + c.where + " order by Id");
        std::string ids;
        while (cursor.Next()) ids += (ids.empty() ? "" : ",") + cursor.Value(0).ToText();
        EXPECT_EQ(ids, c.ids) << c.where;
    }
}

// A join of money = decimal(18, 2) looks the money side up by its index, as money = money does.
TEST_F(ExactComparisonTest, AJoinOfMoneyAndAWiderDecimalUsesTheMoneyIndex)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    RegisterCollation(db);
    exact::RegisterFunctions(db);
    sqlite3_exec(db,
                 "create table A (Id int primary key, M money); create index AM on A (M);"
                 "create table B (Id int primary key, D decimal(18, 2)); create index BD on B (D);",
                 nullptr, nullptr, nullptr);
    for (const char* join : {"A.M = B.D", "B.D = A.M", "A.M in (B.D)"}) {
        const std::string sql = TypeStatement(db, std::string("select count(*) from A join B on ") + join).sql;
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr), SQLITE_OK) << sql;
        std::string details;
        while (sqlite3_step(plan) == SQLITE_ROW) (details += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3))) += "; ";
        sqlite3_finalize(plan);
        EXPECT_NE(details.find("USING COVERING INDEX AM (M=?)"), std::string::npos) << join << ": " << details;
    }
    sqlite3_close(db);
}

}  // namespace
