#include "platform/win/FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <functional>
#include <vector>

#include "platform/core/SysUtils.h"

namespace vcl {

namespace {

bool lastWrite(const std::string& fileName, struct tm& local, int& msec)
{
    struct stat st {};
    if (::stat(win::detail::ResolveCaseInsensitive(fileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    time_t seconds = st.st_mtim.tv_sec;
    if (!::localtime_r(&seconds, &local)) return false;
    msec = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
    return true;
}

}  // namespace

bool FileExists(const std::string& fileName)
{
    struct stat st {};
    return !fileName.empty() && ::stat(win::detail::ResolveCaseInsensitive(fileName).c_str(), &st) == 0 &&
           !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& fileName)
{
    if (fileName.empty()) return false;
    const std::string path = win::detail::ResolveCaseInsensitive(fileName);
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) == 0;
}

int FileAge(const std::string& fileName)
{
    struct tm t {};
    int msec = 0;
    if (!lastWrite(fileName, t, msec)) return -1;
    const int year = t.tm_year + 1900;
    if (year < 1980 || year > 2107) return -1;
    const uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(t.tm_mon + 1) << 5 | uint32_t(t.tm_mday);
    const uint32_t time = uint32_t(t.tm_hour) << 11 | uint32_t(t.tm_min) << 5 | uint32_t(t.tm_sec / 2);
    return static_cast<int>(date << 16 | time);
}

bool FileAge(const std::string& fileName, TDateTime& fileDateTime)
{
    struct tm t {};
    int msec = 0;
    if (!lastWrite(fileName, t, msec)) return false;
    // A leap second shows as the last second of its minute.
    fileDateTime = EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) +
                   EncodeTime(t.tm_hour, t.tm_min, std::min(t.tm_sec, 59), msec);
    return true;
}

TDateTime FileDateToDateTime(int fileDate)
{
    const auto packed = static_cast<uint32_t>(fileDate);
    const uint32_t date = packed >> 16, time = packed & 0xFFFF;
    return EncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15),
                      static_cast<int>(date & 31)) +
           EncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63),
                      static_cast<int>((time & 31) * 2), 0);
}

std::string ExtractFilePath(const std::string& fileName)
{
    size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName)
{
    size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

}  // namespace vcl

namespace win::detail {

namespace {

// A file time (seconds and nanoseconds) as nanoseconds.
template <typename Time>
int64_t nanoseconds(const Time& t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

FileIdentity identityFrom(const struct stat& st)
{
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = nanoseconds(st.st_mtim);
    id.changedNs = nanoseconds(st.st_ctim);
    return id;
}

}  // namespace

FileIdentity IdentityOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return identityFrom(st);
}

bool ReadWholeFile(const std::string& path, std::string& out, FileIdentity* identity)
{
    out.clear();
    if (identity) *identity = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (identity) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) *identity = identityFrom(st);
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            out.clear();
            errno = saved;
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

namespace {

// Writes a new version of path beside it (fill writes the bytes into the descriptor) with
// mode, flushes it to disk and renames it over path, or beside nothing when noReplace and
// path exists (EEXIST then). A symbolic link is written through to the file it names. False
// with errno set when anything fails; the temporary file is removed then.
bool replaceWith(const std::string& path, mode_t mode, const std::function<bool(int fd)>& fill, bool noReplace)
{
    std::string target = path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;

    std::string temp = FolderOf(target) + "." + FileNameOf(target) + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fill(fd) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        // Without replacing: a link cannot overwrite, so a file made meanwhile is kept.
        int rc = noReplace ? ::link(temp.c_str(), target.c_str()) : ::rename(temp.c_str(), target.c_str());
        if (rc != 0) {
            ok = false;
            saved = errno;
        }
        if (noReplace) ::unlink(temp.c_str());
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

// Copies what is left of in into out; false with errno set on failure.
bool copyContent(int in, int out)
{
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;  // not between these file systems: copy through a buffer
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(out, std::string_view(buffer, static_cast<size_t>(n)))) return false;
    }
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newMode)
{
    mode_t mode = newMode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    return replaceWith(path, mode, [&](int fd) { return writeAll(fd, bytes); }, false);
}

std::string ResolveCaseInsensitive(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    const std::string folder = FolderOf(path);
    const std::string name = FileNameOf(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return path;
    std::vector<std::string> matches;
    while (dirent* entry = ::readdir(dir))
        if (vcl::SameText(entry->d_name, name)) matches.emplace_back(entry->d_name);
    ::closedir(dir);
    if (matches.empty()) return path;
    // Several spellings of one name: take the same one every time.
    std::sort(matches.begin(), matches.end());
    return (path.find('/') == std::string::npos ? std::string() : folder) + matches.front();
}

bool MakeFolders(const std::string& folder, mode_t mode)
{
    if (folder.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = folder.find('/', pos + 1);
        partial = folder.substr(0, next);
        pos = next;
        if (partial.empty() || partial == "/") continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TFolderLock::TFolderLock(const std::string& folder)
{
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

TFolderLock::~TFolderLock()
{
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace win::detail

namespace win {

namespace {

DWORD errorOf(int error)
{
    switch (error) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

BOOL CopyFile(const char* existingFileName, const char* newFileName, BOOL failIfExists)
{
    if (!existingFileName || !newFileName || !*existingFileName || !*newFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string source = detail::ResolveCaseInsensitive(existingFileName);
    const std::string target = detail::ResolveCaseInsensitive(newFileName);
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat existing {};
    if (failIfExists && ::lstat(target.c_str(), &existing) == 0) {
        ::close(in);
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    const bool ok = detail::replaceWith(
        target, st.st_mode & 07777,
        [&](int out) {
            // The last-write time goes on after the last write; the access time is now.
            const timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
            return detail::copyContent(in, out) && ::futimens(out, times) == 0;
        },
        failIfExists != FALSE);
    const int saved = errno;
    ::close(in);
    if (!ok) {
        SetLastError(errorOf(saved));
        return FALSE;
    }
    return TRUE;
}

}  // namespace win
