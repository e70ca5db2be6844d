#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/DateUtils.h"
#include "platform/core/FloatUtils.h"
#include "platform/db/DBTypes.h"
#include "platform/db/Variant.h"

using namespace vcl;

namespace {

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

}  // namespace

TEST(Variant, EmptyAndNullAreDifferentValues)
{
    const Variant empty, null = Variant::Null();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(empty == null);
    EXPECT_TRUE(null == Variant::Null());
    // Empty converts to zero and empty text; Null refuses, naming both types.
    EXPECT_EQ(empty.ToInt32(), 0);
    EXPECT_EQ(empty.ToString(), "");
    EXPECT_EQ(errorOf([&] { null.ToInt32(); }), "Could not convert variant of type (Null) into type (Integer)");
    EXPECT_EQ(errorOf([&] { null.ToString(); }), "Could not convert variant of type (Null) into type (String)");
    EXPECT_EQ(VarToStr(null), "");
}

TEST(Variant, ConversionsFollowTheLibrary)
{
    struct Case {
        Variant value;
        const char* text;
        double number;
    };
    const Case cases[] = {
        {Variant(true), "True", -1},
        {Variant(42), "42", 42},
        {Variant(static_cast<long long>(9007199254740993LL)), "9007199254740993", 9007199254740992.0},
        {Variant(0.1), "0.1", 0.1},
        {Variant(1e20), "1E20", 1e20},
        {Variant(Currency{-12345}), "-1.2345", -1.2345},
        {Variant(TBcd{123456, 2}), "1234.56", 1234.56},
        {Variant("  17 "), "  17 ", 17},
        {Variant::Word(65535), "65535", 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.ToString(), c.text);
        EXPECT_DOUBLE_EQ(c.value.ToDouble(), c.number);
    }
    // An unsigned 16-bit number is an Integer with its own type code.
    EXPECT_EQ(VarType(Variant::Word(2024)), varWord);
    EXPECT_EQ(VarType(Variant(2024)), varInteger);
    EXPECT_EQ(Variant::Word(2024), Variant(2024));
    EXPECT_EQ(Variant("2.5").ToInt32(), 2);  // rounds half to even, as the library does
    EXPECT_EQ(Variant(3.5).ToInt32(), 4);
    EXPECT_TRUE(Variant("true").ToBoolean());
    EXPECT_FALSE(Variant("0").ToBoolean());
    EXPECT_EQ(Variant("1.005").ToBcd().ToString(), "1.005");
    EXPECT_EQ(Variant(TBcd{1005, 3}).ToBcd().Rescaled(2).ToString(), "1.01");
    EXPECT_EQ(errorOf([] { Variant("abc").ToDouble(); }), "Could not convert variant of type (String) into type (Double)");
    EXPECT_EQ(errorOf([] { Variant::FromBytes("ab").ToInt32(); }), "Invalid variant type conversion");
    EXPECT_EQ(errorOf([] { Variant(static_cast<long long>(1) << 40).ToInt32(); }),
              "Could not convert variant of type (Int64) into type (Integer)");
}

TEST(Variant, DatesConvertThroughTheDateTexts)
{
    const TDateTime when = EncodeDate(2024, 2, 29).Val + EncodeTime(13, 5, 9, 0).Val;
    EXPECT_EQ(Variant(when).ToString(), "2024-02-29 13:05:09");
    EXPECT_EQ(Variant(EncodeDate(2024, 2, 29)).ToString(), "2024-02-29");
    EXPECT_DOUBLE_EQ(Variant("2024-02-29 13:05:09").ToDateTime().Val, when.Val);
    EXPECT_EQ(errorOf([] { Variant("yesterday").ToDateTime(); }),
              "Could not convert variant of type (String) into type (Date)");
}

TEST(Variant, ComparesByValueAcrossKinds)
{
    EXPECT_TRUE(Variant(1) == Variant(1.0));
    EXPECT_TRUE(Variant(Currency{10000}) == Variant(1));
    EXPECT_TRUE(Variant(TBcd{150, 2}) == Variant(1.5));
    EXPECT_TRUE(Variant(true) != Variant(0));
    EXPECT_TRUE(Variant("12") == Variant(12));
    EXPECT_FALSE(Variant("abc") == Variant(12));
    EXPECT_EQ(VarCompareValue(Variant("a"), Variant("b")), vrLessThan);
    EXPECT_EQ(VarCompareValue(Variant::Null(), Variant(0)), vrNotEqual);
    EXPECT_TRUE(VarArrayOf({1, "x"}) == VarArrayOf({1, "x"}));
}

TEST(DateUtils, EncodesDecodesAndFormats)
{
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30).Val, 0);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1).Val, 36526);
    int y, m, d, h, n, s, z;
    DecodeDateTime(-1.25, y, m, d, h, n, s, z);  // before 1899-12-30 the fraction is still the time
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    const TDateTime t = EncodeDate(2023, 7, 4).Val + EncodeTime(9, 8, 7, 65).Val;
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t), "2023-07-04 09:08:07.065");
    EXPECT_EQ(FormatDateTime("yy/m/d h:mm", t), "23-7-4 9:08");
    EXPECT_EQ(FormatDateTime("'day' d", t), "day 4");
    // Quoted text is written as it stands (am/pm in it is no twelve-hour clock); a quote left
    // open runs to the end.
    const TDateTime afternoon = EncodeDate(2023, 7, 4).Val + EncodeTime(15, 8, 7, 0).Val;
    EXPECT_EQ(FormatDateTime("h \"am/pm\" 'yyyy' yyyy", afternoon), "15 am/pm yyyy 2023");
    EXPECT_EQ(FormatDateTime("h am/pm", afternoon), "3 pm");
    EXPECT_EQ(FormatDateTime("d 'mm\"", t), "4 mm\"");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2023, 7, 4)), "2023-07-04");
    EXPECT_EQ(errorOf([] { EncodeDate(2023, 2, 29); }), "Invalid argument to date encode");
    EXPECT_EQ(errorOf([] { EncodeTime(24, 0, 0, 0); }), "Invalid argument to time encode");
    EXPECT_DOUBLE_EQ(StrToDateTime("2023-07-04 09:08:07").Val, EncodeDate(2023, 7, 4).Val + EncodeTime(9, 8, 7, 0).Val);
    EXPECT_DOUBLE_EQ(StrToDateTime("2023/7/4").Val, EncodeDate(2023, 7, 4).Val);
    EXPECT_EQ(errorOf([] { StrToDateTime("2023-13-01"); }), "'2023-13-01' is not a valid date and time");
    EXPECT_EQ(errorOf([] { StrToDate("x"); }), "'x' is not a valid date");
}

TEST(FloatUtils, TextsOfNumbers)
{
    struct Case {
        const char* format;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {"0.00", 0.125, "0.13"},           {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"0.##", 2.5, "2.5"},               {"#", 0, ""},
        {"0.00;(0.00)", -3.456, "(3.46)"},  {"0.00;;zero", 0, "zero"},
        {"'$'0", 7, "$7"},                  {"0.00E+00", 12345, "1.23E+04"},
        {"000", 7, "007"},                  {"0", -0.4, "0"},
        // Quoted text is written as it stands: no section break, place or exponent in it, and
        // a quote left open runs to the end.
        {"0';'0", 12, "12;"},               {"\"x;y\"0;(0)", 4, "x;y4"},
        {"'#0.'0", 3, "#0.3"},              {"0' E+00'", 12, "12 E+00"},
        {"0'.5;", 5, "5.5;"},               {"0;'-'0", -2, "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatFloat(c.format, c.value), c.text);
    }
    EXPECT_EQ(FloatToStr(1.0 / 3), "0.333333333333333");
    EXPECT_EQ(FloatToStr(-1.5e-6), "-1.5E-6");
    EXPECT_EQ(FloatToStrF(-1234.5, ffCurrency, 15, 2), "\xEF\xBF\xA5-1,234.50");
    EXPECT_DOUBLE_EQ(StrToFloat(" -1.5e3 "), -1500);
    EXPECT_EQ(errorOf([] { StrToFloat("1,5"); }), "'1,5' is not a valid floating point value");
    EXPECT_EQ(StrToCurr("922337203685477.5807").Val, INT64_MAX);
    EXPECT_EQ(CurrToStr(StrToCurr("-0.00015")), "-0.0002");
    EXPECT_EQ(errorOf([] { StrToCurr("922337203685478"); }), "'922337203685478' is not a valid floating point value");
}

TEST(FieldTypes, OrdinalsAreTheOnesThatTravel)
{
    const TFieldType types[] = {ftUnknown,    ftString,   ftSmallint, ftInteger,   ftWord,     ftBoolean,   ftFloat,
                                ftCurrency,   ftBCD,      ftDate,     ftTime,      ftDateTime, ftBytes,     ftVarBytes,
                                ftAutoInc,    ftBlob,     ftMemo,     ftGraphic,   ftFmtMemo,  ftParadoxOle,
                                ftDBaseOle,   ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
                                ftArray,      ftReference, ftDataSet, ftOraBlob,   ftOraClob,  ftVariant,   ftInterface,
                                ftIDispatch,  ftGuid,     ftTimeStamp, ftFMTBcd};
    static_assert(std::size(types) == kFieldTypeCount);
    for (int i = 0; i < kFieldTypeCount; ++i) EXPECT_EQ(static_cast<int>(types[i]), i) << FieldTypeName(types[i]);
    const TParameterDirection directions[] = {pdUnknown, pdInput, pdOutput, pdInputOutput, pdReturnValue};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<int>(directions[i]), i);
    EXPECT_EQ(static_cast<int>(pfADTG), 0);
    EXPECT_EQ(static_cast<int>(pfXML), 1);
}
