// Fixtures of the system-service tests: private temporary folders and helper processes whose
// output lines the tests read.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

extern char** environ;

namespace wintest {

// The helper program built next to the tests.
inline std::string HelperPath() { return WIN_HELPER_PATH; }

// A fresh private folder, removed with everything in it at the end.
class TempDir : public testsupport::TempDir {
public:
    TempDir() : testsupport::TempDir("mwwin") {}
};

// Points the registry and the message endpoints of this process and of the helpers it starts
// at private folders, so that tests running side by side do not meet.
class IsolatedEnvironment {
public:
    IsolatedEnvironment()
    {
        ::setenv("MW_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        std::filesystem::create_directory(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
};

// A helper process with its standard output on a pipe. Lines are read with a generous cap
// that only guards the test run against a hang; it is not a measure of anything.
class Child {
public:
    // Runs the helper program, or another one, with the arguments.
    explicit Child(const std::vector<std::string>& args, const std::string& program = HelperPath())
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

    // The next line of output without its line end; "" at the end of the output.
    std::string ReadLine()
    {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            int ready = ::poll(&p, 1, kHangGuardMs);
            if (ready == 0) {
                ADD_FAILURE() << "helper gave no output line";
                return {};
            }
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::string rest = std::move(buffer_);
                buffer_.clear();
                return rest;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits for the helper to end and gives its exit code (-1 when a signal ended it).
    int Wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Kill()
    {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        Wait();
    }

private:
    static constexpr int kHangGuardMs = 60000;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The content of a file that another process writes at once, when it is there.
inline std::string WaitForFile(const std::string& path)
{
    for (int waited = 0; waited < 60000; waited += 10) {
        if (std::filesystem::exists(path)) {
            std::string text;
            if (FILE* f = std::fopen(path.c_str(), "rb")) {
                char chunk[4096];
                for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
                std::fclose(f);
            }
            return text;
        }
        ::usleep(10000);
    }
    ADD_FAILURE() << "no file " << path;
    return {};
}

}  // namespace wintest
