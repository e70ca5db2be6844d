// Money and decimals exact through the data-access layer: the BCD's 38 digits, the texts of
// currency and BCD fields, and the persisted forms at the ranges' edges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/db/ADODB.h"
#include "platform/db/RowStore.h"

using namespace vcl;

namespace {

// Runs the callable and turns its outcome into text: the message of a caught Exception, or "(no
// error)" when it returns normally. Tests compare with the exact message, or with EXPECT_NE
// against "(no error)" where only the refusal matters. A throw of an unrelated type is not caught
// here and fails the test.
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

// The largest magnitude a 38-digit number can have. Putting a "1" in front gives 39 digits, the
// shortest whole number that must be refused.
const std::string Nines38(38, '9');

}  // namespace

TEST(ExactBcd, TextKeepsEveryDigitOrIsRefused)
{
    // The member back is compared only where ok is true, so the refused texts leave it empty.
    struct Case {
        const char* text;
        bool ok;
        const char* back;
    };
    // The table below stores c_str() pointers into wide and tiny, so both strings have to stay
    // alive and unchanged until the loop is done.
    const std::string wide = "-" + Nines38;
    const std::string tiny = "0.00000000000000000000000000000000000001";
    // Accepted texts come back in one normal form: trailing fraction zeros go (12.3400 gives
    // 12.34), a negative zero loses its sign, and an exponent is worked out (1.5E3 gives 1500).
    const Case cases[] = {
        {wide.c_str(), true, wide.c_str()},
        {tiny.c_str(), true, tiny.c_str()},
        // Fraction digits past the eighteenth place were dropped before.
        {"0.1234567890123456789012", true, "0.1234567890123456789012"},
        {"123456789012345678.123456789", true, "123456789012345678.123456789"},
        {"92233720368547758070000.5", true, "92233720368547758070000.5"},
        {"12.3400", true, "12.34"},
        {"-0.000", true, "0"},
        {"1.5E3", true, "1500"},
        // 39 digits: more than the type holds, refused rather than cut.
        {"999999999999999999999999999999999999999", false, ""},
        {"0.123456789012345678901234567890123456789", false, ""},
        {"12a", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        TBcd b;
        EXPECT_EQ(TBcd::TryFromString(c.text, b), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(b.ToString(), c.back) << c.text;
        }
    }
    // FromString reports by exception what TryFromString reports by returning false, and its
    // message quotes the refused text.
    EXPECT_EQ(errorOf([] { TBcd::FromString("1" + Nines38); }),
              "'1" + Nines38 + "' is not a valid floating point value");
}

TEST(ExactBcd, RescalingRoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit)
{
    // 2.345 lies exactly between 2.34 and 2.35. Rounding half to even would give 2.34, and
    // rounding half upwards would turn -2.345 into -2.34, so the pair of checks tells the three
    // rules apart.
    EXPECT_EQ(TBcd::FromString("2.345").Rescaled(2).ToString(), "2.35");
    EXPECT_EQ(TBcd::FromString("-2.345").Rescaled(2).ToString(), "-2.35");
    EXPECT_EQ(TBcd::FromString(Nines38).Rescaled(0).ToString(), Nines38);
    // Scale 1 adds a fraction zero to 38 nines and would need 39 digits. The rescale is refused
    // although the amount itself would not change.
    EXPECT_EQ(errorOf([] { TBcd::FromString(Nines38).Rescaled(1); }), "BCD overflow");
    // Doubles go through their shortest text: 1.005 is 1.00499999999999989... in binary.
    EXPECT_EQ(TBcd::FromDouble(1.005, 2).ToString(), "1.01");
    // The sum is 0.30000000000000004 as a double. Two places give 0.30, and the text drops the
    // last zero.
    EXPECT_EQ(TBcd::FromDouble(0.1 + 0.2, 2).ToString(), "0.3");
    // Too small a value rounds to zero without an error, while too large a one, here with 301
    // digits before the point, throws.
    EXPECT_EQ(TBcd::FromDouble(1e-300, 4).ToString(), "0");
    EXPECT_EQ(errorOf([] { TBcd::FromDouble(1e300, 0); }), "BCD overflow");
}

TEST(ExactBcd, VariantsCarryThirtyEightDigits)
{
    // 28 digits before the point and 10 after it use up all 38, so a detour through a double or a
    // 64-bit integer would show as lost digits.
    const TBcd big = TBcd::FromString("-1234567890123456789012345678.0123456789");
    const Variant v(big);
    EXPECT_EQ(v.ToString(), "-1234567890123456789012345678.0123456789");
    EXPECT_EQ(TBcd::Compare(v.ToBcd(), big), 0);
    EXPECT_EQ(v.ToBcd().Scale, 10);
    EXPECT_TRUE(v.ToBoolean());
    // The extra trailing zero would be a 39th digit if it counted. The text must still parse and
    // compare equal, so equality goes by amount and not by the scale that was written.
    EXPECT_TRUE(v == Variant(TBcd::FromString("-1234567890123456789012345678.01234567890")));
    // One unit in the last place is enough to make two variants differ. A double, with about 17
    // significant digits, could not tell these apart.
    EXPECT_FALSE(v == Variant(TBcd::FromString("-1234567890123456789012345678.0123456788")));
    EXPECT_EQ(VarCompareValue(Variant(TBcd::FromString(Nines38)), Variant(static_cast<long long>(INT64_MAX))),
              vrGreaterThan);
    // The 28 digits before the point are far beyond a 64-bit integer. Only the refusal is checked
    // here, not its wording.
    EXPECT_NE(errorOf([&] { v.ToInt64(); }), "(no error)");
    EXPECT_EQ(errorOf([&] { v.ToCurrency(); }), "BCD overflow");
    // Money's edges as BCD convert to currency exactly.
    EXPECT_EQ(Variant(TBcd::FromString("922337203685477.5807")).ToCurrency().Val, INT64_MAX);
    // Val counts ten-thousandths in a signed 64-bit integer, so the negative edge reaches one unit
    // further (5808) than the positive one (5807).
    EXPECT_EQ(Variant(TBcd::FromString("-922337203685477.5808")).ToCurrency().Val, INT64_MIN);
    Currency money;
    // TryToCurrency returns false when a fifth decimal would be lost, instead of rounding. 1.23450
    // passes because its fifth decimal is zero, and gives 12345 units.
    EXPECT_FALSE(TBcd::FromString("1.23456").TryToCurrency(money));
    EXPECT_TRUE(TBcd::FromString("1.23450").TryToCurrency(money));
    EXPECT_EQ(money.Val, 12345);
}

// ---- fields --------------------------------------------------------------------------------

TEST(ExactFields, CurrencyAndBcdTextsKeepEveryDigit)
{
    TColumnInfo money{"M", ftCurrency};
    TColumnInfo narrow{"N", ftBCD};  // decimal(18, 0): a BCD field, its values beyond money's range
    narrow.Precision = 18;
    // Precision 38 with scale 10 leaves 28 digits before the point, which the first two rows below
    // fill completely.
    TColumnInfo exact{"E", ftBCD};
    exact.Precision = 38;
    exact.Scale = 10;
    RecordsetPtr rs = Recordset::Create({money, narrow, exact});
    // The texts n and e are both input and expected output, so they must be in the form ToString
    // gives. Money is entered as raw ten-thousandths and needs its own text: 9223372036854775
    // units read 922337203685.4775.
    const struct {
        Currency m;
        const char* n;
        const char* e;
        const char* mText;
    } rows[] = {
        {Currency{INT64_MAX}, "999999999999999999", "9999999999999999999999999999.9999999999", "922337203685477.5807"},
        {Currency{INT64_MIN}, "-999999999999999999", "-9999999999999999999999999999.9999999999", "-922337203685477.5808"},
        {Currency{9223372036854775LL}, "1", "0.0000000001", "922337203685.4775"},
        {Currency{92233720368545807LL}, "0", "0", "9223372036854.5807"},
    };
    // Values are set by column index between BeginRow and EndRow, in the order given to
    // Recordset::Create.
    TRowAppender a(*rs);
    for (const auto& r : rows) {
        a.BeginRow();
        a.SetCurrency(0, r.m);
        a.SetBcd(1, TBcd::FromString(r.n));
        a.SetBcd(2, TBcd::FromString(r.e));
        a.EndRow();
    }
    TADODataSet ds;
    ds.SetRecordset(rs);
    // A scale of 0 would suit currency's four places, but 999999999999999999 is beyond its range
    // of about 922 trillion. The field therefore has to stay BCD.
    ASSERT_EQ(ds.FieldByName("N")->DataType(), ftBCD);
    ds.First();
    for (const auto& r : rows) {
        EXPECT_EQ(ds.FieldByName("M")->AsString(), r.mText);
        EXPECT_EQ(ds.FieldByName("M")->AsCurrency(), r.m);
        EXPECT_EQ(ds.FieldByName("N")->AsString(), r.n);
        EXPECT_EQ(ds.FieldByName("N")->Value().ToString(), r.n);
        EXPECT_EQ(ds.FieldByName("E")->AsString(), r.e);
        EXPECT_EQ(ds.FieldByName("E")->Value().ToString(), r.e);
        // Keeps the dataset's current row in step with the loop over the expected rows.
        ds.Next();
    }

    // Writes keep every digit too; what a column cannot hold is refused and nothing changes.
    ds.First();
    ds.Edit();
    // The number is a count of ten-thousandths, so the field reads -9223372036854.5807 afterwards.
    ds.FieldByName("M")->SetAsCurrency(Currency{-92233720368545807LL});
    ds.FieldByName("E")->SetAsString("-1234567890123456789012345678.0123456789");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("M")->AsString(), "-9223372036854.5807");
    // The value from before the edit stays available after Post, so OldValue still gives the first
    // row's upper money edge.
    EXPECT_EQ(ds.FieldByName("M")->OldValue().ToString(), "922337203685477.5807");
    EXPECT_EQ(ds.FieldByName("E")->AsString(), "-1234567890123456789012345678.0123456789");
    ds.Edit();
    // Setting the text and posting share one callable, so the test accepts a refusal at either
    // step. The value has more than the 18 digits the column holds.
    EXPECT_EQ(errorOf([&] {
                  ds.FieldByName("N")->SetAsString("1000000000000000000000");
                  ds.Post();
              }),
              "BCD overflow");
    // Ends the edit that the refusal left unfinished. The check after it shows that the stored
    // value was not touched.
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("N")->AsString(), "999999999999999999");
}

// ---- persisted forms -----------------------------------------------------------------------

namespace {

// The columns pair up by position with the texts of each row in EdgeRows. A column added here
// needs a value at the same place there.
std::vector<TColumnInfo> edgeColumns()
{
    TColumnInfo money{"M", ftCurrency};
    money.Precision = 19;
    money.Scale = 4;
    // The edges used for this column, 214748.3647 and -214748.3648, are the ends of a signed
    // 32-bit integer counted in ten-thousandths.
    TColumnInfo small{"SM", ftCurrency};
    small.Precision = 10;
    small.Scale = 4;
    TColumnInfo d18{"D18", ftBCD};
    d18.Precision = 18;
    d18.Scale = 6;
    TColumnInfo d38{"D38", ftBCD};
    d38.Precision = 38;
    d38.Scale = 12;
    TColumnInfo d380{"D380", ftBCD};
    d380.Precision = 38;
    return {money, small, d18, d38, d380};
}

using EdgeRow = std::vector<std::string>;

// The first two rows hold the upper and lower edges, the last two mostly the smallest steps on
// both sides of zero. The texts are compared directly with ToString, so they must carry no
// trailing fraction zeros.
const std::vector<EdgeRow> EdgeRows = {
    {"922337203685477.5807", "214748.3647", "999999999999.999999", "99999999999999999999999999.999999999999",
     std::string(38, '9')},
    {"-922337203685477.5808", "-214748.3648", "-999999999999.999999", "-99999999999999999999999999.999999999999",
     "-" + std::string(38, '9')},
    {"922337203685.4775", "0.0001", "0.000001", "0.000000000001", "1"},
    {"9223372036854.5807", "-0.0001", "-0.000001", "-0.000000000001", "-1"},
};

// Money columns are written from a BCD variant as well, so the exact conversion to currency is
// part of what the round trip covers.
void writeEdgeRow(Recordset& rs, RowId row, const EdgeRow& values)
{
    for (size_t c = 0; c < values.size(); ++c)
        rs.WriteRowValue(row, static_cast<int>(c), Variant(TBcd::FromString(values[c])));
}

// Collects the texts of one row in column order, from the values before its pending changes or
// from the current ones, ready to compare with an EdgeRow.
std::vector<std::string> texts(const Recordset& rs, RowId row, bool original)
{
    std::vector<std::string> out;
    for (int c = 0; c < rs.FieldCount(); ++c)
        out.push_back((original ? rs.RowOriginalValue(row, c) : rs.RowValue(row, c)).ToString());
    return out;
}

}  // namespace

class ExactPersist : public ::testing::TestWithParam<TPersistFormat> {};

TEST_P(ExactPersist, RangeEdgesTravelExactlyWithOldValues)
{
    RecordsetPtr rs = Recordset::Create(edgeColumns());
    std::vector<RowId> rows;
    for (const EdgeRow& values : EdgeRows) {
        const RowId row = rs->InsertRow(kNoRow);
        writeEdgeRow(*rs, row, values);
        rows.push_back(row);
    }
    // Accepting makes the inserted values the originals. Without it the rows would still count as
    // new, and the writes below would leave no old values to save.
    for (RowId row : rows) rs->AcceptRow(row);
    // A modified row carries the old edge and the new one; a new row and a deleted one too.
    writeEdgeRow(*rs, rows[0], EdgeRows[1]);
    writeEdgeRow(*rs, rs->InsertRow(kNoRow), EdgeRows[3]);
    // The deleted row stays in AllRows until the deletion is accepted, so the count below is five:
    // four accepted rows and one new one.
    rs->DeleteRow(rows[2]);

    const std::string bytes = rs->SaveToBytes(GetParam());
    // The loader is not told which form it gets and has to recognise it from the bytes.
    RecordsetPtr back = Recordset::LoadFromBytes(bytes);
    ASSERT_EQ(back->AllRows().size(), 5u);
    const std::vector<RowId>& all = back->AllRows();
    EXPECT_EQ(back->RowStatus(all[0]), adRecModified);
    EXPECT_EQ(texts(*back, all[0], true), EdgeRows[0]);
    EXPECT_EQ(texts(*back, all[0], false), EdgeRows[1]);
    EXPECT_EQ(texts(*back, all[1], false), EdgeRows[1]);
    EXPECT_EQ(back->RowStatus(all[2]), adRecDeleted);
    // A deleted row is checked through its original values.
    EXPECT_EQ(texts(*back, all[2], true), EdgeRows[2]);
    EXPECT_EQ(texts(*back, all[3], false), EdgeRows[3]);
    EXPECT_EQ(back->RowStatus(all[4]), adRecNew);
    EXPECT_EQ(texts(*back, all[4], false), EdgeRows[3]);
    // Written again, the bytes are the same.
    EXPECT_EQ(back->SaveToBytes(GetParam()), bytes);
}

INSTANTIATE_TEST_SUITE_P(BothForms, ExactPersist, ::testing::Values(pfADTG, pfXML));

TEST(ExactPersistBinary, WideDecimalsTakeVersionTwoAndVersionOneStillLoads)
{
    // Rowsets without a decimal beyond 18 digits keep the form they always had (version 1).
    TColumnInfo d18{"D", ftBCD};
    d18.Precision = 18;
    d18.Scale = 2;
    RecordsetPtr narrow = Recordset::Create({d18});
    TRowAppender a(*narrow);
    a.BeginRow();
    a.SetBcd(0, TBcd::FromString("-9999999999999999.99"));
    a.EndRow();
    std::string bytes = narrow->SaveToBytes(pfADTG);
    // Bytes 4 and 5 hold the version, low byte first. The length 2 is passed explicitly because
    // the zero byte would otherwise end the literal.
    EXPECT_EQ(bytes.substr(4, 2), std::string("\x01\x00", 2));
    TColumnInfo d38 = d18;
    d38.Precision = 38;
    // No row is needed: the declared precision of 38 alone selects version 2.
    EXPECT_EQ(Recordset::Create({d38})->SaveToBytes(pfADTG).substr(4, 2), std::string("\x02\x00", 2));

    // A version 1 file whose column is wide today (its precision byte made 30 here) held
    // 8-byte values: they load at the column's scale, exactly.
    const size_t precisionAt = 4 + 2 + 2 + 4 + 2 + 1 + 4;  // header, name "D", type, size
    // The offset adds up to 19. Finding 18 there proves that the next line patches the precision
    // and not some other byte, should the layout ever change.
    ASSERT_EQ(bytes[precisionAt], 18);
    bytes[precisionAt] = 30;
    RecordsetPtr back = Recordset::LoadFromBytes(bytes);
    EXPECT_EQ(back->Column(0).Precision, 30);
    EXPECT_EQ(back->RowValue(back->AllRows()[0], 0).ToString(), "-9999999999999999.99");
    // Once loaded, the column counts as wide, so saving it moves the rowset to version 2.
    EXPECT_EQ(back->SaveToBytes(pfADTG).substr(4, 2), std::string("\x02\x00", 2));
}

TEST(ExactPersistXml, ValuesBeyondAColumnAreRefused)
{
    const std::string head =
        "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\" "
        "xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\">\n<s:Schema id=\"RowsetSchema\">\n"
        "<s:ElementType name=\"row\" content=\"eltOnly\">\n"
        "<s:AttributeType name=\"M\"><s:datatype dt:type=\"number\" rs:dbtype=\"currency\"/></s:AttributeType>\n"
        "<s:AttributeType name=\"D\"><s:datatype dt:type=\"number\" rs:dbtype=\"numeric\" rs:precision=\"18\" "
        "rs:scale=\"0\"/></s:AttributeType>\n"
        "</s:ElementType>\n</s:Schema>\n<rs:data>\n";
    // Completes the document around one row. A row may leave out an attribute, so each refusal
    // below comes from the single value it names.
    auto load = [&](const std::string& row) { return Recordset::LoadFromBytes(head + row + "\n</rs:data>\n</xml>"); };
    RecordsetPtr ok = load("<z:row M=\"-922337203685477.5808\" D=\"-999999999999999999\"/>");
    EXPECT_EQ(ok->Value(0).ToString(), "-922337203685477.5808");
    EXPECT_EQ(ok->Value(1).ToString(), "-999999999999999999");
    // This is one ten-thousandth above the upper money edge, while the same digits with a minus
    // sign were accepted above.
    EXPECT_NE(errorOf([&] { load("<z:row M=\"922337203685477.5808\"/>"); }), "(no error)");
    EXPECT_NE(errorOf([&] { load("<z:row D=\"99999999999999999999\"/>"); }), "(no error)");
}
