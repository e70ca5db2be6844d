// A parameter's DataType reaches the server's statement with "ExecSQL", "ExecProc" and
// "StoredProcOpen": a float computes as a float, currency as money, a BCD as a decimal of its
// own digits, an integer as an int. "DataQuery" binds its parameters as the text they travel as.
#include "ClientFixture.h"

using namespace clienttest;

namespace {

struct Param {
    const char* name;
    vcl::TFieldType type;
    vcl::Variant value;
};

vcl::Variant Bcd(const char* text) { return vcl::Variant(vcl::TBcd::FromString(text)); }
vcl::Variant Money(int64_t tenThousandths) { return vcl::Variant(vcl::Currency{tenThousandths}); }

class ParameterTypes : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        Exec("create table Acc (ID int primary key, Price decimal(18, 2), Amount money, Qty int)");
        Exec("insert into Acc values (1, 100.00, 0, 3)");
        query_.SetConnection(&connection_);
    }

    static void Bind(vcl::TParameters& parameters, const std::vector<Param>& params)
    {
        for (const Param& p : params) {
            vcl::TParameter& parameter = parameters.ParamByName(p.name);
            parameter.DataType = p.type;
            parameter.SetValue(p.value);
        }
    }

    // Acc's Amount of row 1 in ten-thousandths.
    int64_t Amount()
    {
        TClientQuery q;
        q.SetConnection(&connection_);
        q.SQL().SetText("select Amount from Acc where ID = 1");
        q.Open();
        return q.FieldByName("Amount")->AsCurrency().Val;
    }

    TClientQuery query_;
};

TEST_F(ParameterTypes, ExecSQLComputesEachParameterAsItsDataType)
{
    const struct {
        const char* sql;
        std::vector<Param> params;
        int64_t amount;
    } cases[] = {
        {"update Acc set Amount = :a + 0.01", {{"a", vcl::ftFloat, vcl::Variant(1000.0)}}, 10000100},
        {"update Acc set Amount = Price * :r", {{"r", vcl::ftBCD, Bcd("1.005")}}, 1005000},
        {"update Acc set Amount = round(Price * :r, 2)", {{"r", vcl::ftBCD, Bcd("0.175")}}, 175000},
        {"update Acc set Amount = :q * :p", {{"q", vcl::ftInteger, vcl::Variant(3)}, {"p", vcl::ftBCD, Bcd("2.5")}}, 75000},
        {"update Acc set Amount = Qty * :p", {{"p", vcl::ftBCD, Bcd("2.5")}}, 75000},
        {"update Acc set Amount = Price * (1 + :r)", {{"r", vcl::ftBCD, Bcd("0.05")}}, 1050000},
        {"update Acc set Amount = :m / :n", {{"m", vcl::ftCurrency, Money(20000)}, {"n", vcl::ftCurrency, Money(30000)}}, 6666},
        {"update Acc set Amount = Price * :f", {{"f", vcl::ftFloat, vcl::Variant(0.5)}}, 500000},
    };
    for (const auto& c : cases) {
        Exec("update Acc set Amount = 0");
        query_.SQL().SetText(c.sql);
        Bind(query_.Parameters(), c.params);
        EXPECT_EQ(query_.ExecSQL(), 1) << c.sql;
        EXPECT_EQ(Amount(), c.amount) << c.sql;
    }
    query_.SQL().SetText("update Acc set Qty = Qty + 1 where Amount > :a + :b");
    Bind(query_.Parameters(), {{"a", vcl::ftBCD, Bcd("49.5")}, {"b", vcl::ftBCD, Bcd("0.49")}});
    EXPECT_EQ(query_.ExecSQL(), 1) << "50.00 > 49.99";
    query_.SQL().SetText("update Acc set Amount = :a");
    Bind(query_.Parameters(), {{"a", vcl::ftFloat, vcl::Variant("abc")}});
    EXPECT_EQ(ErrorOf([&] { query_.ExecSQL(); }), "Error converting data type varchar to float.");
    EXPECT_EQ(Amount(), 500000) << "nothing was written";
}

// A procedure's argument is converted to the parameter's declared type from the type the
// request gives it: currency rounds to an integer, a BCD and a float lose their fraction.
TEST_F(ParameterTypes, StoredProceduresTakeTheirArgumentsAsTheirDataTypes)
{
    Exec("create procedure Reprice @rate decimal(9, 6), @fee money, @whole int, @t decimal(9, 2) output as "
         "update Acc set Amount = Price * @rate + @fee, Qty = @whole where ID = 1 "
         "set @t = @t + 0.1 "
         "select Amount, Qty from Acc where ID = 1");
    TClientStoredProc proc;
    proc.SetConnection(&connection_);
    proc.ProcedureName = "Reprice";
    const struct {
        vcl::TFieldType wholeType;
        vcl::Variant whole;
        int qty;
    } wholes[] = {
        {vcl::ftCurrency, Money(25000), 3},
        {vcl::ftBCD, Bcd("2.5"), 2},
        {vcl::ftFloat, vcl::Variant(2.5), 2},
    };
    for (const auto& w : wholes) {
        proc.Parameters().Clear();
        proc.Parameters().CreateParameter("@rate", vcl::ftBCD, vcl::pdInput, 0, Bcd("1.00005"));
        proc.Parameters().CreateParameter("@fee", vcl::ftCurrency, vcl::pdInput, 0, Money(5000));
        proc.Parameters().CreateParameter("@whole", w.wholeType, vcl::pdInput, 0, w.whole);
        proc.Parameters().CreateParameter("@t", vcl::ftBCD, vcl::pdInputOutput, 0, Bcd("100"));
        proc.ExecProc();
        EXPECT_EQ(Amount(), 1005050) << "100.00 * 1.00005 + 0.5000";
        EXPECT_EQ(vcl::VarToStr(proc.Parameters()[3].Value()), "100.1");
        proc.Open();
        ASSERT_TRUE(proc.Active());
        EXPECT_EQ(proc.FieldByName("Amount")->AsCurrency().Val, 1005050);
        EXPECT_EQ(proc.FieldByName("Qty")->AsInteger(), w.qty);
        proc.Close();
    }
}

// "DataQuery" reads a parameter's datatype and does not apply it: the value stays the text it
// came as, converted to the type of what it meets, whatever its DataType says.
TEST_F(ParameterTypes, OpenBindsItsParametersAsText)
{
    auto open = [&](vcl::TFieldType type, const vcl::Variant& value) {
        query_.Close();
        query_.SQL().SetText("select Price * :r as P, case when Price > :r then 1 else 0 end as N from Acc");
        Bind(query_.Parameters(), {{"r", type, value}});
        query_.Open();
        return query_.FieldByName("P")->AsString() + " " + query_.FieldByName("N")->AsString();
    };
    const std::string asText = open(vcl::ftString, vcl::Variant("99.995"));
    EXPECT_EQ(asText, "10000 0") << "the text meets decimal(18, 2) as 100.00";
    EXPECT_EQ(open(vcl::ftBCD, Bcd("99.995")), asText);
    EXPECT_EQ(open(vcl::ftFloat, vcl::Variant(99.995)), asText);
}

}  // namespace
