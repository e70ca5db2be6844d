// Files: the component library's file functions and the system's file copy, for every layer;
// then (win::detail, internal to platform/win) the helpers behind the registry and INI
// files: atomic replacement, a lock that serialises read-modify-write between processes,
// change detection and names found without regard to case.
//
// Paths are "/" paths. A file's name is found in its folder without regard to ASCII case (the
// exact spelling preferred), as the system the suite was written for finds it; folders are
// taken as written. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/DateUtils.h"
#include "platform/win/WinTypes.h"

namespace vcl {

// True for an existing file (a folder is no file).
bool FileExists(const std::string& fileName);
// Deletes a file (not a folder); false when there is none or it cannot be deleted.
bool DeleteFile(const std::string& fileName);
// A file's last-write time in local time as a file date (the system's packed DOS form: two-
// second steps, years 1980 to 2107); -1 when the file does not exist or its date has no such
// form.
int FileAge(const std::string& fileName);
// A file's last-write time in local time, to the millisecond; false (value unchanged) when
// the file does not exist.
bool FileAge(const std::string& fileName, TDateTime& fileDateTime);
// The date-time of a packed file date; raises EConvertError for one that holds no date.
TDateTime FileDateToDateTime(int fileDate);
// The folder part of a path, up to and with its last "/"; "" when it has none.
std::string ExtractFilePath(const std::string& fileName);
// What follows the last "/" (the whole text when it has none).
std::string ExtractFileName(const std::string& fileName);

}  // namespace vcl

namespace win {

constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;

// Copies a file with its content, permission bits and last-write time, as the system's copy
// does (a plain copy here would stamp it with the time of copying). The copy is written beside
// newFileName and renamed over it, so newFileName holds the whole old file or the whole copy,
// never a part; an existing newFileName (found without regard to case) is replaced unless
// failIfExists. TRUE on success; FALSE with GetLastError ERROR_FILE_NOT_FOUND (no source, or
// a source that is a folder: ERROR_ACCESS_DENIED), ERROR_PATH_NOT_FOUND (no target folder),
// ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED or ERROR_DISK_FULL.
BOOL CopyFile(const char* existingFileName, const char* newFileName, BOOL failIfExists);

}  // namespace win

namespace win::detail {

// What identifies one version of a file: an atomic replacement always changes it.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path);

// Reads a whole file; false (and out empty) when it does not exist or cannot be read, with
// errno telling which. identity, when given, receives the identity of the version read.
bool ReadWholeFile(const std::string& path, std::string& out, FileIdentity* identity = nullptr);

// Writes bytes to a temporary file in path's folder, flushes it to disk and renames it over
// path, so that readers see the old or the new content, never a part. A new file gets mode
// newMode; an existing one keeps its mode. False with errno set when anything fails; the
// temporary file is removed then.
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newMode);

// path's folder (up to and with the last "/"), "./" when it has none.
std::string FolderOf(const std::string& path);
inline std::string FileNameOf(const std::string& path) { return vcl::ExtractFileName(path); }

// The existing file in path's folder whose name equals path's file name without regard to
// ASCII case (the exact name preferred); path itself when there is none.
std::string ResolveCaseInsensitive(const std::string& path);

// Creates a folder and its missing parents with the given mode; true when it exists after.
bool MakeFolders(const std::string& folder, mode_t mode);

// An exclusive advisory lock on a folder, held for the life of the object. It excludes other
// processes and other threads of this process that lock the same folder; the files in it are
// then read, changed and replaced by one writer at a time. Locked() is false when the folder
// could not be opened or locked.
class TFolderLock {
public:
    explicit TFolderLock(const std::string& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    bool Locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace win::detail
