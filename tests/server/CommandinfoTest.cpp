// Reading the session texts.
#include <gtest/gtest.h>

#include "server/Commandinfo.h"

TEST(Commandinfo, SessionValuesAreFoundByNameWithoutRegardToCase)
{
    // The line ends are mixed on purpose, and the last line has none; a value may itself hold '=',
    // so UserName gives "a=b".
    const std::string text = "ComputerName=PC-1\r\nusername=a=b\rIsOneUser=T\nEmpty=\r\nComputerName=second\r\nLast=x";
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"ComputerName", "PC-1"}, {"COMPUTERNAME", "PC-1"}, {"UserName", "a=b"}, {"IsOneUser", "T"},
        {"Empty", ""},            {"Last", "x"},            {"Missing", ""},     {"Computer", ""},
    };
    // "Computer" only begins a present name, so it finds nothing, just as "Missing" does.
    for (const Case& c : cases) EXPECT_EQ(SessionValue(text, c.name), c.value) << c.name;
    EXPECT_EQ(SessionValue("", "ProductID"), "");
    EXPECT_EQ(SessionValue("Message=first\r\nsecond\r\n", "Message"), "first");
    EXPECT_EQ(SessionLine("KeyGUID", ""), "KeyGUID=\r\n");
}
