// A program of the build's program folder run as a child process by a benchmark.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/ProcessStatus.h"
#include "tests/transport/Loopback.h"

extern char** environ;

namespace benchref {

// Ends the benchmark with a reason on stderr.
[[noreturn]] inline void Fail(const std::string& program, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
    std::exit(1);
}

// Started with the benchmark's environment; ended with SIGTERM and waited for when destroyed.
class TChild {
public:
    TChild(const std::string& program, std::vector<std::string> arguments) : program_(program)
    {
        // A bare name is a program of this build; a path names any other build's.
        const std::string path = program.find('/') == std::string::npos ? std::string(MW_BIN_DIR) + "/" + program : program;
        arguments.insert(arguments.begin(), path);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            Fail(program, "cannot start " + path);
    }
    ~TChild()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits until the port takes connections.
    void WaitListening(int port) const
    {
        if (!loopback::WaitUntil([&] { return loopback::RawClient(port).Connected(); }, 60000))
            Fail(program_, "nothing listens on port " + std::to_string(port));
    }
    // Resident memory in KiB.
    long Rss() const { return StatusValue(pid_, "VmRSS:").value_or(-1); }

private:
    std::string program_;
    pid_t pid_ = 0;
};

}  // namespace benchref
