// Figures of a process's /proc status and stat, for benchmarks that watch a process's memory
// and processor time.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

// The processor time, user and system, of all the threads of a process so far, in seconds.
inline double ProcessorSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');  // the command may hold spaces
    if (end == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = end + 2; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += line[i];
        }
    }
    // utime and stime are the 14th and 15th fields; fields[0] is the 3rd.
    if (fields.size() < 13) return 0;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace benchref
