#include "platform/win/SysInfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <regex>
#include <set>

using namespace win;

namespace {

TEST(SysInfoTest, GuidsAreNewEachTimeAndWrittenInTheLibraryForm)
{
    vcl::TGUID fixed{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(vcl::GUIDToString(fixed), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");

    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        vcl::TGUID guid;
        ASSERT_EQ(vcl::CreateGUID(guid), S_OK);
        const std::string text = vcl::GUIDToString(guid);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SysInfoTest, ComputerAndUserNamesFillTheCallersBuffer)
{
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string expected = std::string(host).substr(0, std::string(host).find('.'));

    char buffer[256];
    DWORD size = sizeof buffer;
    ASSERT_TRUE(GetComputerName(buffer, &size));
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(size, expected.size());
    DWORD tooSmall = 1;
    EXPECT_FALSE(GetComputerName(buffer, &tooSmall));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(tooSmall, expected.size() + 1);

    size = sizeof buffer;
    ASSERT_TRUE(GetUserName(buffer, &size));
    EXPECT_EQ(std::string(buffer), getpwuid(geteuid())->pw_name);
    EXPECT_EQ(size, std::string(buffer).size() + 1);
    tooSmall = 1;
    EXPECT_FALSE(GetUserName(buffer, &tooSmall));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
