#include "platform/win/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "TestSupport.h"
#include "platform/core/SysUtils.h"

using namespace vcl;
using wintest::TempDir;

namespace {

void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    ASSERT_TRUE(win::detail::ReplaceFileAtomically(path, bytes, mode));
}

std::string readFile(const std::string& path)
{
    std::string text;
    win::detail::ReadWholeFile(path, text);
    return text;
}

// Sets a file's last-write time to a local wall-clock time.
void setLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute, int second,
                       long nanoseconds = 0)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    const timespec times[2] = {{0, UTIME_OMIT}, {::mktime(&t), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

int64_t writeTimeNs(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST(FileUtilTest, FilesAreFoundWithoutRegardToCaseAndFoldersAreNoFiles)
{
    TempDir dir;
    writeFile(dir / "MWACCSET", "catalogue");
    EXPECT_TRUE(FileExists(dir / "MWACCSET"));
    EXPECT_TRUE(FileExists(dir / "MWAccSet"));
    EXPECT_FALSE(FileExists(dir / "MWAccSet_log.LDF"));
    EXPECT_FALSE(FileExists(dir.Path()));
    EXPECT_FALSE(FileExists(""));

    writeFile(dir / "MW103N_MWAccset_log.LDF", "log");
    EXPECT_TRUE(DeleteFile(dir / "mw103n_mwaccset_LOG.ldf"));
    EXPECT_FALSE(FileExists(dir / "MW103N_MWAccset_log.LDF"));
    EXPECT_FALSE(DeleteFile(dir / "MW103N_MWAccset_log.LDF"));
    EXPECT_FALSE(DeleteFile(dir.Path())) << "a folder is no file";
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));

    const std::pair<std::string, std::pair<std::string, std::string>> paths[] = {
        {"/opt/mw/Template/Sample.MDF", {"/opt/mw/Template/", "Sample.MDF"}},
        {"Tools.ini", {"", "Tools.ini"}},
        {"/opt/mw/", {"/opt/mw/", ""}},
        {"/", {"/", ""}},
        {"", {"", ""}},
    };
    for (const auto& [path, parts] : paths) {
        EXPECT_EQ(ExtractFilePath(path), parts.first) << path;
        EXPECT_EQ(ExtractFileName(path), parts.second) << path;
    }
}

TEST(FileUtilTest, FileAgeGivesTheLocalLastWriteTime)
{
    TempDir dir;
    writeFile(dir / "Sample.MDF", "x");
    setLocalWriteTime(dir / "Sample.MDF", 2019, 3, 4, 5, 6, 7, 250000000);
    TDateTime when;
    ASSERT_TRUE(FileAge(dir / "sample.mdf", when));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", when), "2019-03-04 05:06:07.250");
    const int packed = FileAge(dir / "Sample.MDF");
    ASSERT_NE(packed, -1);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", FileDateToDateTime(packed)), "2019-03-04 05:06:06")
        << "file dates count seconds in twos";

    TDateTime untouched = 5;
    EXPECT_FALSE(FileAge(dir / "missing", untouched));
    EXPECT_EQ(double(untouched), 5.0);
    EXPECT_EQ(FileAge(dir / "missing"), -1);
    EXPECT_EQ(FileAge(dir.Path()), -1) << "a folder has no file age";
    setLocalWriteTime(dir / "Sample.MDF", 1975, 1, 1, 12, 0, 0);
    EXPECT_EQ(FileAge(dir / "Sample.MDF"), -1) << "before 1980 there is no file date";
    EXPECT_TRUE(FileAge(dir / "Sample.MDF", when));
    EXPECT_THROW(FileDateToDateTime(0), EConvertError);
}

TEST(FileUtilTest, CopyFileKeepsContentModeAndLastWriteTime)
{
    TempDir dir;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    writeFile(dir / "MWACCSET", big, 0640);
    setLocalWriteTime(dir / "MWACCSET", 2020, 6, 1, 8, 30, 0, 123456789);

    ASSERT_TRUE(win::CopyFile((dir / "MWAccSet").c_str(), (dir / "MWMWACCSET").c_str(), win::FALSE));
    EXPECT_EQ(readFile(dir / "MWMWACCSET"), big);
    EXPECT_EQ(writeTimeNs(dir / "MWMWACCSET"), writeTimeNs(dir / "MWACCSET"));
    struct stat st {};
    ::stat((dir / "MWMWACCSET").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    TDateTime source, copy;
    ASSERT_TRUE(FileAge(dir / "MWACCSET", source));
    ASSERT_TRUE(FileAge(dir / "MWMWACCSET", copy));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", copy), FormatDateTime("yyyy-mm-dd hh:nn:ss", source));

    // An existing target: kept when asked to fail, replaced (under its own spelling) otherwise.
    writeFile(dir / "Target.db", "old");
    EXPECT_FALSE(win::CopyFile((dir / "MWACCSET").c_str(), (dir / "TARGET.DB").c_str(), win::TRUE));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
    EXPECT_EQ(readFile(dir / "Target.db"), "old");
    ASSERT_TRUE(win::CopyFile((dir / "MWACCSET").c_str(), (dir / "TARGET.DB").c_str(), win::FALSE));
    EXPECT_EQ(readFile(dir / "Target.db"), big);
    EXPECT_FALSE(std::filesystem::exists(dir / "TARGET.DB"));

    const std::pair<std::pair<std::string, std::string>, win::DWORD> failures[] = {
        {{dir / "missing", dir / "x"}, win::ERROR_FILE_NOT_FOUND},
        {{dir / "MWACCSET", dir / "no/such/folder"}, win::ERROR_PATH_NOT_FOUND},
        {{dir.Path(), dir / "y"}, win::ERROR_ACCESS_DENIED},
    };
    for (const auto& [names, error] : failures) {
        EXPECT_FALSE(win::CopyFile(names.first.c_str(), names.second.c_str(), win::FALSE)) << names.first;
        EXPECT_EQ(win::GetLastError(), error) << names.first;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "no temporary file is left: " << entry.path();
}

}  // namespace
