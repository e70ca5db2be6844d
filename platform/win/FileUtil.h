// File helpers behind the registry and INI files: atomic replacement, a lock that serialises
// read-modify-write between processes, change detection and names found without regard to
// case. Internal to platform/win.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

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
std::string FileNameOf(const std::string& path);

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
