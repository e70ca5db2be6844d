// A figure of a process's /proc status, for benchmarks that watch a process's memory.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace benchref {

// The number after a key such as "VmRSS:" in the process's status (KiB for the memory
// figures); nothing when the process or the key is not there.
inline std::optional<long> StatusValue(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return std::nullopt;
}

}  // namespace benchref
