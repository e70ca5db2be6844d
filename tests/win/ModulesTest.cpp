#include "platform/win/Modules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "platform/win/FileUtil.h"

using namespace win;
using namespace vcl;

namespace {

bool mapped(const std::string& file)
{
    std::string maps;
    detail::ReadWholeFile("/proc/self/maps", maps);
    return maps.find(file) != std::string::npos;
}

TEST(ModulesTest, ModuleNamesMapToSharedObjects)
{
    const std::pair<const char*, const char*> cases[] = {
        {"QB_System.bpl", "libQB_System.so"}, {"Sealkit.dll", "libSealkit.so"}, {"domlease.DLL", "libdomlease.so"},
        {"Zaz", "libZaz.so"},                 {"libFoo.so", "libFoo.so"},       {"/opt/mw/Pictpack.dll", "libPictpack.so"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(ModuleFileName(name), file) << name;
}

TEST(ModulesTest, APackageIsLoadedByNameCalledThroughMangledNamesAndUnloaded)
{
    ASSERT_FALSE(mapped("libWinTestPkg.so"));
    HMODULE package = LoadPackage("WinTestPkg.bpl");
    ASSERT_NE(package, nullptr);
    EXPECT_TRUE(mapped("libWinTestPkg.so"));
    EXPECT_EQ(std::filesystem::path(GetModuleName(package)).filename(), "libWinTestPkg.so");

    auto initCount = reinterpret_cast<int (*)()>(GetProcAddress(package, "InitCount"));
    ASSERT_NE(initCount, nullptr);
    EXPECT_EQ(initCount(), 1);  // its Initialize ran

    auto load = reinterpret_cast<int (*)()>(GetProcAddress(package, "@TestLoad$qv"));
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load(), 4711);
    TStringList settings;
    auto upgrade = reinterpret_cast<int (*)(int, TStringList*)>(GetProcAddress(package, "@Upgrade$qip19Classes@TStringList"));
    ASSERT_NE(upgrade, nullptr);
    EXPECT_EQ(upgrade(3, &settings), 30);

    // Names are exact.
    for (const char* absent : {"@testload$qv", "@CRMUNLoad$qv", "TestLoad", ""}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(package, absent), nullptr) << absent;
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }

    // Loading it again, in another spelling, counts a load of the same module.
    HMODULE again = LoadLibrary("WINTESTPKG.DLL");
    EXPECT_EQ(again, package);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(mapped("libWinTestPkg.so"));

    int finalized = 0;
    reinterpret_cast<void (*)(int*)>(GetProcAddress(package, "CountFinalizeIn"))(&finalized);
    UnloadPackage(package);
    EXPECT_EQ(finalized, 1);
    EXPECT_FALSE(mapped("libWinTestPkg.so"));
    EXPECT_EQ(GetProcAddress(package, "InitCount"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(package));
}

TEST(ModulesTest, APackageThatCannotBeLoadedRaisesNamingIt)
{
    wintest::TempDir dir;
    detail::ReplaceFileAtomically(dir / "libBroken.so", "not a shared object", 0755);
    struct Case {
        std::string name;
        std::string start;
        DWORD error;
    } cases[] = {
        {"QB_Missing.bpl", "Can't load package QB_Missing.bpl.\nThe specified module could not be found.", ERROR_MOD_NOT_FOUND},
        {dir / "Broken.bpl", "Can't load package " + (dir / "Broken.bpl") + ".\n", ERROR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadLibrary(c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        try {
            LoadPackage(c.name);
            ADD_FAILURE() << "loaded " << c.name;
        } catch (const EPackageError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.start.size()), c.start);
            EXPECT_GT(std::string(e.what()).size(), c.start.size() - 1);
        }
    }
}

TEST(ModulesTest, TheProgramsOwnFileName)
{
    char buffer[4096];
    DWORD n = GetModuleFileName(nullptr, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), std::filesystem::read_symlink("/proc/self/exe").string());
    char small[5];
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), std::string(buffer, 4));
}

}  // namespace
