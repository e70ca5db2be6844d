// The journal of the stand-in packages: every call they receive is appended, as lines, to the
// file that MW_JOURNAL names, so that tests (in this process or another) can see what reached
// them. Nothing is written when MW_JOURNAL is unset. Stand-ins never journal a password.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace standin {

// Appends text (whole lines, each ending in "\n") in one write under an exclusive lock of the
// file, so that the entries of several processes and threads never interleave. Errors are
// ignored: the journal is for observers only.
inline void Journal(std::string_view text)
{
    const char* path = std::getenv("MW_JOURNAL");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX) == 0) {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
}

}  // namespace standin
