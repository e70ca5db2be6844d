// The memory one step of a process takes at its peak: the process's resident size before the
// step against the highest it reached during it (the kernel's high-water mark, reset first).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace benchref {

class TPeakMemory {
public:
    // Watches a process (this one by default).
    explicit TPeakMemory(pid_t pid = ::getpid()) : folder_("/proc/" + std::to_string(pid)) {}

    // Resets the high-water mark to the resident size now and remembers that size.
    void Start()
    {
        std::ofstream(folder_ + "/clear_refs") << "5";
        before_ = field("VmRSS:");
    }
    // KiB above the resident size at Start that the process reached at most since.
    long Growth() const { return field("VmHWM:") - before_; }

private:
    long field(const char* name) const
    {
        std::ifstream status(folder_ + "/status");
        const std::string key(name);
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
        return 0;
    }

    std::string folder_;
    long before_ = 0;
};

}  // namespace benchref
