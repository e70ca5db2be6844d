// The server's settings in the registry: the stored port and the scrambled values.
#include "ServerFixture.h"
#include "settings/SharedSettings.h"

using namespace servertest;

namespace {

const char* const NetKey = "Software\\Merrowline\\MWNova\\net";

std::string RawBinary(const std::string& name)
{
    vcl::TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    registry.OpenKey("SOFTWARE\\Merrowline", false);
    char buffer[512];
    const int n = registry.ReadBinaryData(name, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

class ServerRegistry : public ServerTest {};

TEST_F(ServerRegistry, TheStoredPortTextGivesThePort)
{
    StartServer();
    struct Case {
        std::optional<std::string> stored;  // nullopt: no value
        int port;
        std::string storedAfter;
    } cases[] = {
        {std::nullopt, 3001, "3001"}, {"", 3001, "3001"},       {"abc", 3001, "3001"},  {"12ab", 3001, "3001"},
        {"0", 3001, "0"},             {"00", 3001, "00"},       {"-1", 3001, "-1"},     {"65536", 3001, "65536"},
        {"99999999999", 3001, "99999999999"},                   {"1", 1, "1"},          {"65535", 65535, "65535"},
        {"4000", 4000, "4000"},
    };
    for (const Case& c : cases) {
        {
            vcl::TRegistry registry;
            registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
            registry.OpenKey(NetKey, true);
            if (c.stored)
                registry.WriteString("ServerPort", *c.stored);
            else
                registry.DeleteValue("ServerPort");
        }
        EXPECT_EQ(server_->ReadServerPort(), c.port) << c.stored.value_or("<none>");
        EXPECT_EQ(ReadRegistryString(NetKey, "ServerPort"), c.storedAfter) << c.stored.value_or("<none>");
    }
}

TEST_F(ServerRegistry, WritingThePortStoresItForTheMachineAndTheUser)
{
    StartServer();
    server_->RequestServiceState(false);
    server_->WriteServerPort(4321);
    EXPECT_EQ(ReadRegistryString(NetKey, "ServerPort"), "4321");
    EXPECT_EQ(ReadRegistryString(NetKey, "ServerPort", win::HKEY_CURRENT_USER), "4321");
    EXPECT_EQ(server_->ServerChannel->Port(), 4321);
    EXPECT_EQ(Label(server_->lblPort), "4321");
}

TEST_F(ServerRegistry, ScrambledValuesXorTheKeyWordWrappingAtByteTen)
{
    StartServer();
    const std::string key(sharedsettings::ScrambleKeyWord);
    const std::string text = "0123456789";
    ASSERT_TRUE(server_->WriteScrambledValue(text, "SQLPassword"));
    const std::string stored = RawBinary("SQLPassword");
    ASSERT_EQ(stored.size(), 10u);
    for (size_t k = 0; k < 10; ++k) EXPECT_EQ(stored[k], static_cast<char>(text[k] ^ key[k % 9])) << k;
    EXPECT_EQ(stored[9], static_cast<char>('9' ^ key[0])) << "the tenth byte takes letter 0 again";
    EXPECT_EQ(server_->ReadScrambledValue("SQLPassword"), text);
    EXPECT_EQ(sharedsettings::ScrambleBytes(sharedsettings::ScrambleBytes(text)), text);

    ASSERT_TRUE(server_->WriteScrambledValue("", "ServerWebPwd"));
    vcl::TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    registry.OpenKey("SOFTWARE\\Merrowline", false);
    EXPECT_EQ(registry.GetDataType("ServerWebPwd"), vcl::rdBinary);
    EXPECT_EQ(registry.GetDataSize("ServerWebPwd"), 0);
    EXPECT_EQ(server_->ReadScrambledValue("ServerWebPwd"), "");
    EXPECT_EQ(server_->ReadScrambledValue("NoSuchValue"), "");

    // 128 bytes are read back; a longer value is not one of ours.
    const std::string longest(128, 'x');
    server_->WriteScrambledValue(longest, "Long");
    EXPECT_EQ(server_->ReadScrambledValue("Long"), longest);
    server_->WriteScrambledValue(longest + "y", "Long");
    EXPECT_EQ(server_->ReadScrambledValue("Long"), "");
    // Chinese text travels as its bytes.
    server_->WriteScrambledValue("互联网密码", "ServerWebPwd");
    EXPECT_EQ(server_->ReadScrambledValue("ServerWebPwd"), "互联网密码");
}
