// A package loaded by name shares the program's platform: one copy of every platform global
// in the process, objects handed over both ways, exceptions caught by their class.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/Forms.h"
#include "platform/win/Modules.h"

using namespace vcl;

namespace {

template <typename F>
F entry(win::HMODULE module, const char* name)
{
    auto address = reinterpret_cast<F>(win::GetProcAddress(module, name));
    EXPECT_NE(address, nullptr) << name;
    return address;
}

class PackageLoading : public ::testing::Test {
protected:
    void SetUp() override { package = LoadPackage("SharedPkg.bpl"); }
    void TearDown() override { UnloadPackage(package); }
    win::HMODULE package = nullptr;
};

TEST_F(PackageLoading, ThePackageSeesTheProgramsApplicationAndRegistry)
{
    EXPECT_EQ(entry<TApplication* (*)()>(package, "PackageApplication")(), Application);
    // Its Initialize registered its components where the program looks.
    EXPECT_EQ(RegisteredComponents("Shared package"), std::vector<std::string>{"TSharedThing"});

    // The same objects, not copies: type identities, globals and functions are one in the process.
    const void* seen[5] = {};
    entry<void (*)(const void**)>(package, "PlatformIdentity")(seen);
    EXPECT_EQ(seen[0], &typeid(Exception));
    EXPECT_EQ(seen[1], &typeid(TComponent));
    EXPECT_EQ(seen[2], &Application);
    EXPECT_EQ(seen[3], reinterpret_cast<const void*>(&RegisterComponents));
    EXPECT_EQ(seen[4], reinterpret_cast<const void*>(&win::LoadLibrary));
}

TEST_F(PackageLoading, ThePackageTakesAListOfTheProgramsAndUsesIt)
{
    TStringList list;
    list.Add("Goods=ink");
    EXPECT_EQ(entry<int (*)(TStringList*)>(package, "TakeList")(&list), 2);
    EXPECT_EQ(list.Text(), "Goods=ink\r\nSeen=ink\r\n");
}

TEST_F(PackageLoading, ExceptionsCrossTheBoundaryAsTheirClass)
{
    auto parse = entry<int (*)(const char*)>(package, "ParseInPackage");
    EXPECT_EQ(parse("42"), 42);
    try {
        parse("4x2");
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'4x2' is not a valid integer value");
    }

    auto callProgram = entry<int (*)(void (*)())>(package, "CallProgram");
    EXPECT_EQ(callProgram([] { Abort(); }), 1);
    EXPECT_EQ(callProgram([] { throw EConvertError("from the program"); }), 2);
    EXPECT_EQ(callProgram([] {}), 0);
}

}  // namespace
