#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/Classes.h"
#include "platform/core/TempFile.h"

using namespace vcl;

TEST(TTempFile, MadeEmptyWithItsPrefixAndDeletedAtTheEndOfItsScope)
{
    std::string name;
    {
        TTempFile file("$T$");
        name = file.Name();
        EXPECT_TRUE(std::filesystem::exists(name));
        EXPECT_EQ(std::filesystem::file_size(name), 0u);
        EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("$T$", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(TTempFile, AnEarlyDeleteLeavesALaterFileOfTheSameNameAlone)
{
    std::string name;
    {
        TTempFile file("$T$");
        name = file.Name();
        file.Delete();
        EXPECT_TRUE(file.Name().empty());
        // Another scope's new file takes the freed name before this one ends.
        WriteFileBytes(name, "someone else's");
    }
    EXPECT_EQ(ReadFileBytes(name), "someone else's");
    std::filesystem::remove(name);
}
