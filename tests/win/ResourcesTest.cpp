#include "platform/win/Resources.h"

#include <gtest/gtest.h>

using namespace win;
using namespace vcl;

namespace {

std::string bytesOf(HINSTANCE instance, const std::string& name, const char* type)
{
    TResourceStream stream(instance, name, type);
    EXPECT_EQ(stream.Position(), 0);
    return stream.DataString();
}

std::string notFoundText(HINSTANCE instance, const std::string& name, const char* type)
{
    try {
        TResourceStream stream(instance, name, type);
    } catch (const EResNotFound& e) {
        return e.what();
    }
    return "found";
}

TEST(ResourcesTest, TheProgramsResourcesByNameAndIdWithoutRegardToCase)
{
    EXPECT_EQ(HInstance(), nullptr);  // the program's code
    EXPECT_EQ(bytesOf(nullptr, "GREETING", "rcdata"), "the program speaks");
    EXPECT_EQ(bytesOf(HInstance(), "greeting", RT_RCDATA), "the program speaks");
    TResourceStream picture(nullptr, 5052, "BMP");
    EXPECT_EQ(picture.DataString(), "picture 5052 of the program");
    EXPECT_EQ(LoadResourceBytes(nullptr, 5052, "bmp"), "picture 5052 of the program");

    // Another id that shares digits, another type, a resource only a package has.
    const std::pair<std::string, const char*> missing[] = {
        {"505", "BMP"}, {"50520", "BMP"}, {"5052", "BITMAP"}, {"Greeting", "BMP"}, {"PackageOnly", RT_RCDATA}};
    for (const auto& [name, type] : missing) {
        EXPECT_EQ(notFoundText(nullptr, name, type), "Resource " + name + " not found") << name << " " << type;
        EXPECT_FALSE(LoadResourceBytes(nullptr, name, type));
    }
}

TEST(ResourcesTest, APackageHasItsOwnResourcesWhileItIsLoaded)
{
    HMODULE package = LoadLibrary("WinTestPkg.bpl");
    ASSERT_NE(package, nullptr);
    // The package's code knows its own module, and its addresses belong to it.
    auto packageInstance = reinterpret_cast<HINSTANCE (*)()>(GetProcAddress(package, "PackageInstance"));
    ASSERT_NE(packageInstance, nullptr);
    EXPECT_EQ(packageInstance(), package);
    EXPECT_EQ(FindHInstance(reinterpret_cast<const void*>(packageInstance)), package);
    EXPECT_EQ(FindHInstance(reinterpret_cast<const void*>(&bytesOf)), nullptr);
    // Also its static initializers, which run while it is being opened.
    EXPECT_EQ(reinterpret_cast<HINSTANCE (*)()>(GetProcAddress(package, "InstanceAtStart"))(), package);
    EXPECT_STREQ(reinterpret_cast<const char* (*)()>(GetProcAddress(package, "GreetingAtStart"))(), "the package speaks");

    // Same names as the program's, other bytes; the program's stay its own.
    EXPECT_EQ(bytesOf(package, "Greeting", RT_RCDATA), "the package speaks");
    EXPECT_EQ(bytesOf(package, "5052", "BMP"), "picture 5052 of the package");
    EXPECT_EQ(bytesOf(package, "PACKAGEONLY", RT_RCDATA), "only in the package");
    EXPECT_EQ(bytesOf(nullptr, "Greeting", RT_RCDATA), "the program speaks");
    EXPECT_EQ(notFoundText(nullptr, "PackageOnly", RT_RCDATA), "Resource PackageOnly not found");
    EXPECT_EQ(notFoundText(package, "5053", "BMP"), "Resource 5053 not found");

    EXPECT_TRUE(FreeLibrary(package));
    // Gone with the module: its handle names nothing.
    EXPECT_EQ(notFoundText(package, "Greeting", RT_RCDATA), "Resource Greeting not found");
    EXPECT_EQ(bytesOf(nullptr, "Greeting", RT_RCDATA), "the program speaks");
}

}  // namespace
