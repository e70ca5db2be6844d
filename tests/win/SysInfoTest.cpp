#include "platform/win/SysInfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <set>

using namespace win;

namespace {

// "{8-4-4-4-12}" upper-case hexadecimal, version 4, the standard variant.
bool isVersion4Text(const std::string& t)
{
    if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i])) || std::islower(static_cast<unsigned char>(t[i])))
            return false;
    }
    return t[15] == '4' && std::string("89AB").find(t[20]) != std::string::npos;
}

TEST(SysInfoTest, GuidsAreNewEachTimeAndWrittenInTheLibraryForm)
{
    vcl::TGUID fixed{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(vcl::GUIDToString(fixed), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");

    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        vcl::TGUID guid;
        ASSERT_EQ(vcl::CreateGUID(guid), S_OK);
        const std::string text = vcl::GUIDToString(guid);
        EXPECT_TRUE(isVersion4Text(text)) << text;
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
