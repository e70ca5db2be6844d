#include <gtest/gtest.h>

#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"

using namespace vcl;

TEST(StrToInt, ConvertsStrictlyWithinInt32)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {
        {"0", true, 0},           {"-1", true, -1},         {"+7", true, 7},
        {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
        {"  42", true, 42},       {"2147483648", false, 0}, {"-2147483649", false, 0},
        {"", false, 0},           {"12a", false, 0},        {"1 ", false, 0},
        {"0x10", false, 0},       {"--1", false, 0},        {"-", false, 0},
        {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            try {
                StrToInt(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
}

TEST(StrToInt, Int64Range)
{
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

TEST(Text, TrimAndCaseRulesLeaveUtf8Alone)
{
    EXPECT_EQ(Trim(" \t中文 a\r\n"), "中文 a");
    EXPECT_EQ(UpperCase("abc中"), "ABC中");
    EXPECT_TRUE(SameText("System.INI", "system.ini"));
    EXPECT_FALSE(SameText("a", "ab"));
    EXPECT_LT(CompareText("a", "B"), 0);
}

TEST(Windows, MulDivRoundsToTheNearest)
{
    struct TCase {
        int number, numerator, denominator, result;
    };
    const TCase cases[] = {{33, 3, 2, 50}, {-33, 3, 2, -50}, {66, 3, 2, 99}, {10, 1, 4, 3},
                           {10, 1, -4, -3}, {7, 0, 5, 0},    {1, 1, 0, -1},  {2000000000, 3, 4, 1500000000}};
    for (const TCase& c : cases)
        EXPECT_EQ(win::MulDiv(c.number, c.numerator, c.denominator), c.result) << c.number << " " << c.denominator;
}
