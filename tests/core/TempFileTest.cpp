#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/Classes.h"
#include "platform/core/TempFile.h"
#include "platform/core/Windows.h"
#include "tests/support/FullMemoryFolder.h"

using namespace vcl;

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for a scope.
class TEnvScope {
public:
    TEnvScope(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~TEnvScope()
    {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A runtime folder of the test's own on the memory file system /dev/shm, removed at the end.
class TRuntimeFolder {
public:
    TRuntimeFolder()
    {
        static int counter = 0;
        path_ = "/dev/shm/mw-temptest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fs::create_directory(path_);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~TRuntimeFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TRuntimeFolder(const TRuntimeFolder&) = delete;
    TRuntimeFolder& operator=(const TRuntimeFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string TempFolder() const { return path_ + "/mwnova-temp"; }

private:
    std::string path_;
};

unsigned modeOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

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

TEST(TTempFile, WriteReplacesTheContentWithItsPartsInOrder)
{
    TTempFile file("$T$");
    file.Write("an older and longer content");
    file.Write({"head ", "", "and body"});
    EXPECT_EQ(ReadFileBytes(file.Name()), "head and body");
    file.Write("");
    EXPECT_EQ(std::filesystem::file_size(file.Name()), 0u);
}

TEST(TempFolder, WithoutTMPDIRFilesGoToAPrivateFolderOnTheRuntimeMemoryFileSystem)
{
    TRuntimeFolder runtime;
    TEnvScope tmpdir("TMPDIR", nullptr);
    TEnvScope xdg("XDG_RUNTIME_DIR", runtime.Path().c_str());
    EXPECT_EQ(win::GetTempPath(), runtime.TempFolder() + "/");
    EXPECT_EQ(modeOf(runtime.TempFolder()), 0700u);
    {
        TTempFile file("$T$");
        EXPECT_EQ(fs::path(file.Name()).parent_path().string(), runtime.TempFolder());
        file.Write("kept in memory");
        EXPECT_EQ(ReadFileBytes(file.Name()), "kept in memory");
    }
    EXPECT_TRUE(fs::is_empty(runtime.TempFolder()));

    // TMPDIR, when set, is the folder, as before.
    TEnvScope named("TMPDIR", runtime.Path().c_str());
    EXPECT_EQ(win::GetTempPath(), runtime.Path() + "/");
}

TEST(TempFolder, AFolderThatIsNotThisUsersPrivateDirectoryIsNeverUsed)
{
    struct Case {
        const char* what;
        // False when the case cannot be made here.
        std::function<bool(const std::string& folder)> make;
    };
    const Case cases[] = {
        {"open to others", [](const std::string& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec,
                             fs::perm_options::replace);
             return true;
         }},
        {"a link to a private directory", [](const std::string& f) {
             fs::create_directory(f + "-target");
             fs::permissions(f + "-target", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(f + "-target", f);
             return true;
         }},
        {"a plain file", [](const std::string& f) {
             std::ofstream(f) << "x";
             return true;
         }},
        {"another user's (made only by root)", [](const std::string& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
             return ::chown(f.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRuntimeFolder runtime;
        if (!c.make(runtime.TempFolder())) continue;
        const unsigned before = modeOf(runtime.TempFolder());
        TEnvScope tmpdir("TMPDIR", nullptr);
        TEnvScope xdg("XDG_RUNTIME_DIR", runtime.Path().c_str());
        EXPECT_EQ(win::MemoryTempPath(), "");
        EXPECT_EQ(win::GetTempPath(), "/tmp/");
        TTempFile file("$T$");
        EXPECT_EQ(fs::path(file.Name()).parent_path().string(), "/tmp");
        EXPECT_EQ(modeOf(runtime.TempFolder()), before) << "the folder is left as it was";
    }
}

TEST(TempFolder, ARuntimeFolderOnDiskGivesWayToDevShm)
{
    const fs::path disk = fs::path("/tmp") / ("mw-temptest-disk-" + std::to_string(::getpid()));
    fs::create_directory(disk);
    TEnvScope tmpdir("TMPDIR", nullptr);
    TEnvScope xdg("XDG_RUNTIME_DIR", disk.c_str());
    const std::string expected = "/dev/shm/mwnova-temp-" + std::to_string(::geteuid()) + "/";
    EXPECT_EQ(win::GetTempPath(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    fs::remove_all(disk);
}

TEST(TempFolder, AFileTooLargeForAFullMemoryFolderMovesToTheDiskFolder)
{
    const auto report = testsupport::RunWithFullMemoryFolder("64k", [] {
        const std::string memory = win::GetTempPath(), large(1 << 20, 'L');
        TTempFile small("$T$"), big("$T$");
        const std::string memoryName = big.Name();
        if (fs::path(memoryName).parent_path().string() + "/" != memory) return "not made in memory: " + memoryName;
        small.Write("small");
        big.Write(large);
        const std::string diskName = big.Name();
        if (fs::path(diskName).parent_path() != "/tmp") return "not moved to the disk folder: " + diskName;
        if (fs::exists(memoryName)) return std::string("the memory file was left behind");
        if (ReadFileBytes(diskName) != large) return std::string("the moved file lost bytes");
        if (small.Name().rfind(memory, 0) != 0 || ReadFileBytes(small.Name()) != "small")
            return std::string("the small file did not stay in memory");
        big.Write("now small");  // stays where it went, cut to its new length
        if (big.Name() != diskName || ReadFileBytes(diskName) != "now small") return std::string("a later write moved");
        big.Delete();
        if (fs::exists(diskName)) return std::string("the disk file was not deleted");
        return std::string();
    });
    if (report.skipped) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(report.failure, "");
}
