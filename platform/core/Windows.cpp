#include "platform/core/Windows.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/core/SysUtils.h"

namespace win {

uint32_t GetTickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}

uint32_t GetCurrentThreadId()
{
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace {

const char* setTmpDir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : nullptr;
}

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

bool onMemoryFileSystem(const std::string& folder)
{
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 &&
           (static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC || static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC);
}

// The folder made when missing; used only when it is a real directory of this user with
// mode 0700, whoever made it.
bool privateFolder(const std::string& folder)
{
    const bool made = ::mkdir(folder.c_str(), 0700) == 0;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool usable = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // A folder of our own making that the umask narrowed is opened up to 0700 again.
    if (usable && made && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) == 0) st.st_mode = S_IFDIR | 0700;
    usable = usable && (st.st_mode & 07777) == 0700;
    ::close(fd);
    return usable;
}

std::string chooseMemoryFolder(const std::string& runtime)
{
    if (!runtime.empty() && onMemoryFileSystem(runtime)) {
        const std::string folder = withSlash(runtime) + "mwnova-temp";
        return privateFolder(folder) ? folder + "/" : std::string();
    }
    if (onMemoryFileSystem("/dev/shm")) {
        const std::string folder = "/dev/shm/mwnova-temp-" + std::to_string(::geteuid());
        return privateFolder(folder) ? folder + "/" : std::string();
    }
    return {};
}

}  // namespace

std::string MemoryTempPath(bool recheck)
{
    // Checked once per runtime folder: the folder is ours with mode 0700, so no other user can
    // put anything else in its place afterwards.
    static std::mutex lock;
    static std::string checkedFor, folder;
    static bool checked = false;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string key = runtime ? runtime : "";
    std::lock_guard guard(lock);
    if (recheck || !checked || checkedFor != key) {
        folder = chooseMemoryFolder(key);
        checkedFor = key;
        checked = true;
    }
    return folder;
}

std::string DiskTempPath()
{
    const char* dir = setTmpDir();
    return withSlash(dir ? dir : "/tmp");
}

std::string GetTempPath()
{
    if (const char* dir = setTmpDir()) return withSlash(dir);
    std::string memory = MemoryTempPath();
    return memory.empty() ? DiskTempPath() : memory;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) { return CreateTempFile(folder, prefix, nullptr); }

std::string CreateTempFile(const std::string& folder, const std::string& prefix, int* handle)
{
    const std::string dir = withSlash(folder.empty() ? GetTempPath() : folder);
    thread_local std::mt19937_64 random{std::random_device{}() ^ GetCurrentThreadId()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[17];
        std::snprintf(unique, sizeof unique, "%016llx", static_cast<unsigned long long>(random()));
        std::string path = dir + prefix + std::string(unique, 8) + ".tmp";
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (handle) *handle = fd;
            else ::close(fd);
            return path;
        }
        if (errno != EEXIST) break;
    }
    throw vcl::EInOutError("Cannot create a temporary file in " + dir + ": " + std::strerror(errno));
}

std::string ProgramFolder()
{
    if (const char* home = std::getenv("MW_HOME"); home && *home) {
        std::string path = home;
        if (path.back() != '/') path += '/';
        return path;
    }
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "./";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace win
