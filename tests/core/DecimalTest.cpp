#include <gtest/gtest.h>

#include <limits>

#include "platform/core/Decimal.h"

using namespace vcl;

TEST(Decimal, ParsesAndWritesBackEveryDigit)
{
    struct Case {
        const char* text;
        bool ok;
        const char* written;  // ToString of the parsed value
        int scale;
    };
    const Case cases[] = {
        {"0", true, "0", 0},
        {"0.1", true, "0.1", 1},
        {"-0.0100", true, "-0.0100", 4},
        {" +12.5 ", true, "12.5", 1},
        {".5", true, "0.5", 1},
        {"7.", true, "7", 0},
        {"922337203685477.5807", true, "922337203685477.5807", 4},
        {"-922337203685477.5808", true, "-922337203685477.5808", 4},
        {"99999999999999999999999999999999999999", true, "99999999999999999999999999999999999999", 0},
        {"-0.99999999999999999999999999999999999999", true, "-0.99999999999999999999999999999999999999", 38},
        {"100000000000000000000000000000000000000", false, "", 0},  // 39 digits
        {"000000000000000000000000000000000000000001.5", true, "1.5", 1},
        {"1.5E3", true, "1500", 0},
        {"1.25e-2", true, "0.0125", 4},
        {"1E38", false, "", 0},
        {"", false, "", 0},
        {"-", false, "", 0},
        {"1.2.3", false, "", 0},
        {"12a", false, "", 0},
        {"1e", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TDecimal d;
        ASSERT_EQ(TDecimal::TryParse(c.text, d), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(d.ToString(), c.written);
        EXPECT_EQ(d.Scale, c.scale);
    }
}

TEST(Decimal, RescalesRoundingHalfAwayFromZeroAndRefusesOverflow)
{
    struct Case {
        const char* text;
        int scale;
        bool ok;
        const char* written;
    };
    const Case cases[] = {
        {"2.345", 2, true, "2.35"},   {"-2.345", 2, true, "-2.35"}, {"2.344", 2, true, "2.34"},
        {"0.00005", 4, true, "0.0001"}, {"7", 4, true, "7.0000"},   {"-0.4", 0, true, "0"},
        {"9999999999999999999999999999999999999.9", 0, true, "10000000000000000000000000000000000000"},
        {"99999999999999999999999999999999999999", 1, false, ""},
        {"99999999999999999999999999999999999999.5", 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TDecimal d, r;
        if (!TDecimal::TryParse(c.text, d)) {
            EXPECT_FALSE(c.ok);  // the 39-digit case cannot even be parsed
            continue;
        }
        ASSERT_EQ(d.TryRescale(c.scale, r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.ToString(), c.written);
        }
    }
}

TEST(Decimal, ComparesByValueWhateverTheScales)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"0.3", "0.30000", 0},   {"-1.5", "-1.25", -1}, {"-0.1", "0.1", -1},
        {"10", "9.9999", 1},     {"0", "-0.000", 0},    {"99999999999999999999999999999999999999", "0.99999999999999999999999999999999999999", 1},
        {"-922337203685477.5808", "-922337203685477.5807", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        TDecimal a, b;
        ASSERT_TRUE(TDecimal::TryParse(c.a, a));
        ASSERT_TRUE(TDecimal::TryParse(c.b, b));
        EXPECT_EQ(TDecimal::Compare(a, b), c.order);
        EXPECT_EQ(TDecimal::Compare(b, a), -c.order);
    }
}

TEST(Decimal, DoublesRoundThroughTheirShortestText)
{
    struct Case {
        double value;
        int scale;
        bool ok;
        const char* written;
    };
    const Case cases[] = {
        // Binary arithmetic would give 1.00 (1.005 is 1.00499999999999989...) and .4776.
        {1.005, 2, true, "1.01"},
        {-1.005, 2, true, "-1.01"},
        {922337203685.4775, 4, true, "922337203685.4775"},
        {0.1 + 0.2, 4, true, "0.3000"},
        {9999.999999999998, 14, true, "9999.99999999999800"},
        {9999.999999999998, 10, true, "10000.0000000000"},
        {0.00005, 4, true, "0.0001"},
        {0.000049, 4, true, "0.0000"},
        {1e-300, 4, true, "0.0000"},
        {0.0, 2, true, "0.00"},
        {1e20, 0, true, "100000000000000000000"},
        {1e37, 2, false, ""},
        {1e300, 0, false, ""},
        {std::numeric_limits<double>::infinity(), 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        TDecimal d;
        ASSERT_EQ(TDecimal::TryFromDouble(c.value, c.scale, d), c.ok);
        if (c.ok) {
            EXPECT_EQ(d.ToString(), c.written);
        }
    }
}
