// Money and decimals from the server's tables into a client query's fields and back, through
// every form a rowset travels in (the binary form, the XML form of a writable query, the delta
// of UpdateBatch and the literals of an adapter's templates): never a changed digit.
#include "ClientFixture.h"

using namespace clienttest;

namespace {

const char* const EdgesTable =
    "create table Edges (ID int primary key, M money, SM smallmoney, D18 decimal(18,4), D180 decimal(18,0), "
    "D38 decimal(38,10), D380 decimal(38,0))";
const char* const EdgeColumns[] = {"M", "SM", "D18", "D180", "D38", "D380"};

using EdgeRow = std::vector<std::string>;

class ExactMoney : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        Exec(EdgesTable);
        query_.SetConnection(&connection_);
    }

    void insertRows(const std::vector<EdgeRow>& rows)
    {
        for (size_t r = 0; r < rows.size(); ++r) {
            std::string values = std::to_string(r + 1);
            for (const std::string& v : rows[r]) values += ", " + v;
            Exec("insert into Edges values (" + values + ")");
        }
    }

    void open(bool writeUnknown)
    {
        query_.Close();
        query_.WriteUnknown = writeUnknown;
        query_.SQL().SetText("select * from Edges order by ID");
        query_.Open();
    }

    // The text of every money and decimal field of every row.
    std::vector<EdgeRow> read()
    {
        std::vector<EdgeRow> rows;
        for (query_.First(); !query_.Eof(); query_.Next()) {
            EdgeRow row;
            for (const char* c : EdgeColumns) row.push_back(query_.FieldByName(c)->AsString());
            rows.push_back(row);
        }
        return rows;
    }

    // Gives the row of that ID the values of `to`: money through SetAsCurrency, decimals
    // through SetAsBCD.
    void edit(int id, const EdgeRow& to)
    {
        ASSERT_TRUE(query_.Locate("ID", id, 0));
        query_.Edit();
        for (size_t c = 0; c < to.size(); ++c) {
            vcl::TField* f = query_.FieldByName(EdgeColumns[c]);
            if (c < 2)
                f->SetAsCurrency(vcl::StrToCurr(to[c]));
            else
                f->SetAsBCD(vcl::TBcd::FromString(to[c]));
        }
        query_.Post();
    }

    // Reads the rows in both forms, swaps the first two through Edit and UpdateBatch (and
    // the others through an adapter's templates when there are more), and reads again.
    void roundTrip(const std::vector<EdgeRow>& rows)
    {
        insertRows(rows);
        for (bool xml : {false, true}) {
            SCOPED_TRACE(xml ? "XML form" : "binary form");
            open(xml);
            EXPECT_EQ(read(), rows);
        }
        open(false);
        edit(1, rows[1]);
        edit(2, rows[0]);
        query_.UpdateBatch();
        std::vector<EdgeRow> swapped = rows;
        std::swap(swapped[0], swapped[1]);
        open(false);
        EXPECT_EQ(read(), swapped);

        TSQLAdapter adapter;
        adapter.InsertCommand().SetText("insert into Edges (ID) values (:ID)");
        adapter.DeleteCommand().SetText("delete from Edges where ID = :old_ID");
        adapter.UpdateCommand().SetText(
            "update Edges set M = :M, SM = :SM, D18 = :D18, D180 = :D180, D38 = :D38, D380 = :D380 "
            "where ID = :old_ID and M = :old_M and D38 = :old_D38");
        query_.SetAdapter(&adapter);
        edit(1, rows[0]);
        edit(2, rows[1]);
        query_.UpdateBatch();
        query_.SetAdapter(nullptr);
        open(true);
        EXPECT_EQ(read(), rows);
    }

    TClientQuery query_;
};

}  // namespace

// Values a double would keep as its shortest text: what the server stores today. The last
// digit of 922337203685.4775 used to come back as 6 (a conversion through binary arithmetic),
// and a currency field's text had 15 digits.
TEST_F(ExactMoney, AmountsOfSixteenDigitsTravelExactly)
{
    roundTrip({
        {"922337203685.4775", "-214748.3648", "-99999999999.9999", "123456789012345", "0.1234567891",
         "123456789012345"},
        {"-922337203685.4775", "214748.3647", "12345678.91", "-1", "-12345.1234567891", "-1"},
    });

    // Without EnableBCD a decimal is a float field; money stays a currency field, exact.
    query_.Close();
    query_.EnableBCD = false;
    query_.Open();
    EXPECT_EQ(query_.FieldByName("D18")->DataType(), vcl::ftFloat);
    EXPECT_EQ(query_.FieldByName("D18")->AsFloat(), -99999999999.9999);
    EXPECT_EQ(query_.FieldByName("M")->DataType(), vcl::ftCurrency);
    EXPECT_EQ(query_.FieldByName("M")->AsString(), "922337203685.4775");
}

// The edges of money, smallmoney and decimal(18, s), with decimal(38, s) columns holding the
// widest values the server keeps today (18 digits).
TEST_F(ExactMoney, RangeEdgesTravelExactly)
{
    roundTrip({
        {"922337203685477.5807", "214748.3647", "99999999999999.9999", "999999999999999999",
         "99999999.9999999999", "999999999999999999"},
        {"-922337203685477.5808", "-214748.3648", "-99999999999999.9999", "-999999999999999999",
         "-99999999.9999999999", "-999999999999999999"},
        {"922337203685.4775", "0.0001", "0.0001", "1", "0.0000000001", "1"},
        {"9223372036854.5807", "-0.0001", "-0.0001", "-1", "-0.0000000001", "-1"},
    });
}

// decimal(38, s) at its edges, past the 64-bit counts of the narrower types.
TEST_F(ExactMoney, WideDecimalEdgesTravelExactly)
{
    const std::string nines38(38, '9');
    roundTrip({
        {"1", "1", "1", "1", "9999999999999999999999999999.9999999999", nines38},
        {"-1", "-1", "-1", "-1", "-9999999999999999999999999999.9999999999", "-" + nines38},
    });
}
