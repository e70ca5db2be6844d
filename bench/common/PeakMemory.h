// The memory one step of a process takes at its peak: the process's resident size before the
// step against the highest it reached during it (the kernel's high-water mark, reset first).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/common/ProcessStatus.h"

namespace benchref {

class TPeakMemory {
public:
    // Watches a process (this one by default).
    explicit TPeakMemory(pid_t pid = ::getpid()) : pid_(pid) {}

    // Resets the high-water mark to the resident size now and remembers that size.
    void Start()
    {
        std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
        before_ = field("VmRSS:");
    }
    // KiB above the resident size at Start that the process reached at most since.
    long Growth() const { return field("VmHWM:") - before_; }

private:
    long field(const char* name) const { return StatusValue(pid_, name).value_or(0); }

    pid_t pid_;
    long before_ = 0;
};

}  // namespace benchref
