#include "platform/core/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/SysUtils.h"
#include "platform/core/Windows.h"

namespace vcl {

namespace {

bool noRoom(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

TTempFile::TTempFile(const std::string& prefix) : prefix_(prefix)
{
    const std::string disk = win::DiskTempPath();
    std::string folder = win::GetTempPath();
    // A memory folder that is full (no inode left) or has gone is checked again once; then the
    // disk takes the file.
    for (int attempt = 0; attempt < 2 && folder != disk && !folder.empty(); ++attempt) {
        try {
            name_ = win::CreateTempFile(folder, prefix, &handle_);
            inMemory_ = true;
            return;
        } catch (const EInOutError&) {
            folder = attempt == 0 ? win::MemoryTempPath(true) : std::string();
        }
    }
    name_ = win::CreateTempFile(disk, prefix, &handle_);
}

TTempFile::~TTempFile() { Delete(); }

int TTempFile::writeParts(std::initializer_list<std::string_view> parts)
{
    if (handle_ < 0) return EBADF;
    int64_t offset = 0;
    for (std::string_view part : parts) {
        while (!part.empty()) {
            const ssize_t n = ::pwrite(handle_, part.data(), part.size(), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                size_ = std::max(size_, offset);
                return error;
            }
            part.remove_prefix(static_cast<size_t>(n));
            offset += n;
        }
    }
    // What an earlier, longer content left behind the new one is cut off.
    if (offset < size_ && ::ftruncate(handle_, offset) != 0) return errno;
    size_ = offset;
    return 0;
}

void TTempFile::Write(std::initializer_list<std::string_view> parts)
{
    int error = writeParts(parts);
    if (error != 0 && inMemory_ && noRoom(error)) {
        // The memory file system is full: what was written there is freed, and the file
        // lives on disk from now on.
        int handle = -1;
        std::string onDisk = win::CreateTempFile(win::DiskTempPath(), prefix_, &handle);
        Delete();
        name_ = std::move(onDisk);
        handle_ = handle;
        size_ = 0;
        inMemory_ = false;
        error = writeParts(parts);
    }
    if (error == 0) return;
    if (handle_ < 0) throw EFOpenError("Cannot open file \"" + name_ + "\". " + std::strerror(error));
    throw EStreamError("Stream write error");
}

void TTempFile::Delete()
{
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
}

}  // namespace vcl
