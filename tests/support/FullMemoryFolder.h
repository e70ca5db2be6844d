// Runs a piece of a test in a child process whose temporary files meet a memory file system
// that is nearly full: the child gets a mount namespace of its own, in which a small memory
// file system is the runtime folder (XDG_RUNTIME_DIR; TMPDIR is cleared, so temporary files go
// there first) and a private folder of the test stands in for /tmp, the disk folder they fall
// back to.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace testsupport {

struct TChildReport {
    bool skipped = false;  // no mount namespace can be had here
    std::string failure;   // empty when the body succeeded
};

// body runs in the child and gives "" on success or what went wrong; an exception counts as a
// failure. memorySize is the memory file system's size ("64k"). The child's process is ended
// with _exit, so nothing of the parent's state is torn down twice.
inline TChildReport RunWithFullMemoryFolder(const std::string& memorySize, const std::function<std::string()>& body)
{
    namespace fs = std::filesystem;
    const std::string tag = std::to_string(::getpid());
    const fs::path runtime = "/dev/shm/mw-fullmemory-" + tag, disk = "/tmp/mw-fullmemory-" + tag;
    fs::create_directories(runtime);
    fs::create_directories(disk);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {false, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        auto report = [&](const std::string& text, int code) {
            (void)!::write(pipeEnds[1], text.data(), text.size());
            ::_exit(code);
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = ::geteuid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) report("no mount namespace here", 77);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", runtime.c_str(), "tmpfs", 0, ("size=" + memorySize + ",mode=0700").c_str()) != 0 ||
            ::mount(disk.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0)
            report("cannot mount the folders here", 77);
        ::unsetenv("TMPDIR");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::string failure;
        try {
            failure = body();
        } catch (const std::exception& e) {
            failure = std::string("raised: ") + e.what();
        } catch (...) {
            failure = "raised something";
        }
        report(failure, failure.empty() ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    TChildReport result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        result.failure.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        result.failure = "the child did not end normally: " + result.failure;
    } else if (WEXITSTATUS(status) == 77) {
        result.skipped = true;
    } else if (WEXITSTATUS(status) != 0 && result.failure.empty()) {
        result.failure = "the child ended with " + std::to_string(WEXITSTATUS(status));
    }
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
    fs::remove_all(disk, ignored);
    return result;
}

// The "$Y$" files in a folder.
inline int TransferFilesIn(const std::string& folder)
{
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.path().filename().string().rfind("$Y$", 0) == 0) ++count;
    return count;
}

}  // namespace testsupport
