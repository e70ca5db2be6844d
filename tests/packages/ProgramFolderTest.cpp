// The program folder of the build holds what the programs load by name and open beside them.
#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ProgramFolder, HoldsTheLibrariesPackagesAndTemplates)
{
    const std::filesystem::path bin = MW_BIN_DIR;
    for (const char* file : {"libdataport.so", "libmwgui.so", "libPictpack.so", "mwdatahost", "Template/MWACCSET",
                             "Template/Sample.MDF"})
        EXPECT_TRUE(std::filesystem::is_regular_file(bin / file)) << file;
}

}  // namespace
