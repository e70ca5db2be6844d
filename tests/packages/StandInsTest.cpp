// The stand-ins of the outside libraries the server uses, loaded by name from the program
// folder as the programs load them: Sealkit's key derivation and QB_Upgrade's maintenance
// entry under its mangled name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/Classes.h"
#include "platform/win/Modules.h"

namespace {

class StandIns : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("MW_HOME", MW_BIN_DIR, 1); }
    void TearDown() override { ::unsetenv("MW_HOME"); }
};

using TGetGuid = void (*)(const char*, const char*, char*);

std::string Key(TGetGuid getGuid, const char* guid, const char* tag)
{
    char buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    getGuid(guid, tag, buffer);
    return buffer;
}

}  // namespace

TEST_F(StandIns, SealkitDerivesA31DigitKeyFromGuidAndTag)
{
    const win::HMODULE sealkit = win::LoadLibrary("Sealkit.dll");
    ASSERT_NE(sealkit, nullptr) << win::LastModuleError();
    auto getGuid = reinterpret_cast<TGetGuid>(win::GetProcAddress(sealkit, "GetGuid"));
    ASSERT_NE(getGuid, nullptr);
    const char* guid = "6F1D2C3A-0B7E-4C55-9B1A-2E3D4C5B6A01";
    const std::string key = Key(getGuid, guid, "ABCD");
    EXPECT_EQ(key.size(), 31u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
    EXPECT_EQ(Key(getGuid, guid, "ABCD"), key) << "the same for the same GUID and tag";
    EXPECT_NE(Key(getGuid, guid, "ABCE"), key);
    EXPECT_NE(Key(getGuid, "6F1D2C3A-0B7E-4C55-9B1A-2E3D4C5B6A02", "ABCD"), key);
    EXPECT_EQ(Key(getGuid, nullptr, nullptr).size(), 31u);
    getGuid(guid, "ABCD", nullptr);  // no buffer: nothing written
    win::FreeLibrary(sealkit);
}

TEST_F(StandIns, UpgradeJournalsItsCallWithoutThePassword)
{
    const std::filesystem::path journal =
        std::filesystem::temp_directory_path() / ("mw-upgrade-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(journal);
    ::setenv("MW_JOURNAL", journal.c_str(), 1);
    const win::HMODULE package = vcl::LoadPackage("QB_Upgrade.bpl");
    auto upgrade = reinterpret_cast<void (*)(int, vcl::TStringList*)>(
        win::GetProcAddress(package, "@Upgrade$qip19Classes@TStringList"));
    ASSERT_NE(upgrade, nullptr);
    vcl::TStringList settings;
    settings.Add("asSQLLogin=sa");
    settings.Add("asSQLPassword=secret");
    settings.Add("IsNetWork=True");
    upgrade(1, &settings);
    upgrade(2, nullptr);
    vcl::UnloadPackage(package);
    ::unsetenv("MW_JOURNAL");

    std::ifstream in(journal);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "QB_Upgrade.Upgrade 1\n  asSQLLogin=sa\n  asSQLPassword=***\n  IsNetWork=True\n"
                          "QB_Upgrade.Upgrade 2\n");
    std::filesystem::remove(journal);
}
