#include "platform/win/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/core/SysUtils.h"
#include "platform/win/FileUtil.h"

extern char** environ;

namespace win {

std::vector<std::string> CommandLineToArgs(std::string_view s)
{
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = s.size();
    for (;;) {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = s[i];
            if ((c == ' ' || c == '\t') && !quoted) break;
            if (c == '\\') {
                size_t j = i;
                while (j < n && s[j] == '\\') ++j;
                const size_t count = j - i;
                if (j < n && s[j] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2) {
                        arg += '"';
                        i = j + 1;
                    } else {
                        i = j;
                    }
                } else {
                    arg.append(count, '\\');
                    i = j;
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A program of that name in PATH; "" when none.
std::string searchPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

std::string absolute(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// How a process started here ended, filled in by the thread that reaps it.
struct ChildExit {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    DWORD code = 0;
    std::optional<DWORD> requested;  // the exit code TerminateProcess asked for
};

// A process started here, for a process handle.
struct Started {
    pid_t pid = 0;
    int pidfd = -1;
    std::shared_ptr<ChildExit> exit;
};

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Starts a program on its own: a session of its own, default signal handling, reaped by a
// thread of ours so that it leaves no zombie. 0 or the errno of the failure. With started,
// the process is also described there for a process handle (its descriptor is taken before
// the reaper may let go of the process, so it can never name a later one).
int spawn(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
          Started* started = nullptr)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;
    std::shared_ptr<ChildExit> exit;
    if (started) {
        exit = std::make_shared<ChildExit>();
        *started = Started{pid, openPidfd(pid), exit};
    }
    std::thread([pid, exit] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!exit) return;
        std::lock_guard guard(exit->lock);
        if (WIFEXITED(status))
            exit->code = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            exit->code = WTERMSIG(status) == SIGKILL && exit->requested ? *exit->requested
                                                                        : static_cast<DWORD>(128 + WTERMSIG(status));
        exit->done = true;
        exit->ended.notify_all();
    }).detach();
    return 0;
}

bool isUrl(std::string_view file)
{
    size_t colon = file.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;  // "C:" is no scheme
    return std::all_of(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

intptr_t openDocument(const std::string& target, const std::string& directory, Started* started)
{
    const std::string opener = searchPath("xdg-open");
    if (opener.empty()) return SE_ERR_NOASSOC;
    return spawn(opener, {target}, directory, started) == 0 ? 42 : SE_ERR_NOASSOC;
}

// ShellExecute's work; started, when given, receives the process that was started.
intptr_t shellExecute(const char* verb, const char* file, const char* parameters, const char* directory,
                      Started* started)
{
    if (verb && *verb && !vcl::SameText(verb, "open")) return SE_ERR_NOASSOC;
    if (!file || !*file) return SE_ERR_FNF;
    const std::string dir = directory ? directory : "";
    if (!dir.empty() && !isFolder(dir)) return SE_ERR_PNF;
    const std::string name = file;
    if (isUrl(name) && !exists(name)) return openDocument(name, dir, started);

    std::string path = name;
    if (name.find('/') == std::string::npos && !exists(name)) path = searchPath(name);
    if (path.empty() || !exists(path)) return SE_ERR_FNF;
    if (isExecutableFile(path)) {
        // Absolute: the start folder is entered before the program is looked up.
        int rc = spawn(absolute(path), CommandLineToArgs(parameters ? parameters : ""), dir, started);
        if (rc == 0) return 42;
        return rc == EACCES || rc == EPERM ? SE_ERR_ACCESSDENIED : rc == ENOMEM ? SE_ERR_OOM : SE_ERR_FNF;
    }
    // Absolute, so that no file name is taken for an option of the opener.
    return openDocument(absolute(path), dir, started);
}

HANDLE processHandle(Started started);

// The reporter of failed starts, with its lock: set by the GUI, read by whoever starts.
std::mutex reporterLock;
TShellErrorReporter& shellErrorReporter()
{
    static TShellErrorReporter reporter;
    return reporter;
}

const char* const SStartFailedCaption = "错误";
const char* const SCannotStart = "无法启动“";
const char* const SNoStartFolder = "”：起始位置“%s”不存在。";
const char* const SAccessDenied = "”：拒绝访问。";
const char* const SOutOfMemory = "”：内存不足，无法完成此操作。";
const char* const SNoOpener = "”：没有程序与它关联，无法打开它。";

// Shows a start that failed once its file was found, and with missingOpener one that found no
// program to open it; the others are the caller's to name.
void reportFailedStart(HWND owner, intptr_t result, const char* file, const char* directory, bool missingOpener = false)
{
    std::string reason;
    switch (result) {
    case SE_ERR_PNF: {
        const std::string folder = directory ? directory : "";
        reason = SNoStartFolder;
        reason.replace(reason.find("%s"), 2, folder);
        break;
    }
    case SE_ERR_ACCESSDENIED: reason = SAccessDenied; break;
    case SE_ERR_OOM: reason = SOutOfMemory; break;
    case SE_ERR_NOASSOC:
        if (!missingOpener) return;
        reason = SNoOpener;
        break;
    default: return;
    }
    TShellErrorReporter reporter;
    {
        std::lock_guard guard(reporterLock);
        reporter = shellErrorReporter();
    }
    if (reporter) reporter(owner, SCannotStart + std::string(file ? file : "") + reason, SStartFailedCaption);
}

}  // namespace

void SetShellErrorReporter(TShellErrorReporter reporter)
{
    std::lock_guard guard(reporterLock);
    shellErrorReporter() = std::move(reporter);
}

intptr_t ShellExecute(HWND owner, const char* verb, const char* file, const char* parameters, const char* directory, int)
{
    const intptr_t result = shellExecute(verb, file, parameters, directory, nullptr);
    reportFailedStart(owner, result, file, directory);
    return result;
}

BOOL ShellExecuteEx(SHELLEXECUTEINFO* info)
{
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->hProcess = nullptr;
    Started started;
    const bool wantProcess = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
    info->hInstApp = shellExecute(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory,
                                  wantProcess ? &started : nullptr);
    if (info->hInstApp > 32) {
        if (wantProcess) info->hProcess = processHandle(std::move(started));
        return TRUE;
    }
    if (!(info->fMask & SEE_MASK_FLAG_NO_UI)) reportFailedStart(info->hwnd, info->hInstApp, info->lpFile, info->lpDirectory, true);
    switch (info->hInstApp) {
    case SE_ERR_PNF: SetLastError(ERROR_PATH_NOT_FOUND); break;
    case SE_ERR_NOASSOC: SetLastError(ERROR_NO_ASSOCIATION); break;
    case SE_ERR_ACCESSDENIED: SetLastError(ERROR_ACCESS_DENIED); break;
    case SE_ERR_OOM: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
    default: SetLastError(ERROR_FILE_NOT_FOUND); break;
    }
    return FALSE;
}

UINT WinExec(const char* commandLine, UINT)
{
    const std::string line = commandLine ? commandLine : "";
    std::string program;
    std::string rest;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return ERROR_FILE_NOT_FOUND;
    if (line[start] == '"') {
        size_t close = line.find('"', start + 1);
        program = line.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
        rest = close == std::string::npos ? "" : line.substr(close + 1);
    } else {
        // The shortest run of words that names a program, as the system tries them.
        for (size_t end = line.find_first_of(" \t", start);; end = line.find_first_of(" \t", end + 1)) {
            std::string candidate = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (isExecutableFile(candidate)) {
                program = candidate;
                rest = end == std::string::npos ? "" : line.substr(end);
                break;
            }
            if (end == std::string::npos) break;
        }
        if (program.empty()) {
            size_t end = line.find_first_of(" \t", start);
            program = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            rest = end == std::string::npos ? "" : line.substr(end);
        }
    }
    if (program.find('/') == std::string::npos && !isExecutableFile(program)) {
        std::string found = searchPath(program);
        if (!found.empty()) program = found;
    }
    if (!exists(program)) return program.find('/') != std::string::npos && !isFolder(detail::FolderOf(program)) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    if (!isExecutableFile(program)) return ERROR_BAD_FORMAT;
    int rc = spawn(program, CommandLineToArgs(rest), "");
    if (rc == 0) return 33;
    return rc == ENOEXEC ? ERROR_BAD_FORMAT : ERROR_FILE_NOT_FOUND;
}

// ---- Kernel objects of this process --------------------------------------------------------

namespace {

struct KernelObject {
    virtual ~KernelObject() = default;
};

struct Snapshot : KernelObject {
    std::vector<PROCESSENTRY32> processes;
    size_t next = 0;
};

struct Process : KernelObject {
    pid_t pid = 0;
    int pidfd = -1;                   // -1 where the kernel has no process descriptors
    std::shared_ptr<ChildExit> exit;  // for a process started here
    ~Process() override
    {
        if (pidfd >= 0) ::close(pidfd);
    }
};

std::mutex objectsLock;
std::set<KernelObject*>& objects()
{
    static std::set<KernelObject*> live;
    return live;
}

HANDLE keep(std::unique_ptr<KernelObject> object)
{
    std::lock_guard guard(objectsLock);
    objects().insert(object.get());
    return object.release();
}

template <typename T>
T* find(HANDLE handle)
{
    std::lock_guard guard(objectsLock);
    auto it = objects().find(static_cast<KernelObject*>(handle));
    return it == objects().end() ? nullptr : dynamic_cast<T*>(*it);
}

HANDLE processHandle(Started started)
{
    auto process = std::make_unique<Process>();
    process->pid = started.pid;
    process->pidfd = started.pidfd;
    process->exit = std::move(started.exit);
    return keep(std::move(process));
}

// What a wait needs of a process handle, copied under the objects' lock so that the handle
// may be closed while another thread waits: a descriptor of its own, or the child's end.
struct WaitTarget {
    bool valid = false;
    pid_t pid = 0;
    int pidfd = -1;
    std::shared_ptr<ChildExit> exit;
    WaitTarget() = default;
    WaitTarget(const WaitTarget&) = delete;
    WaitTarget& operator=(const WaitTarget&) = delete;
    ~WaitTarget()
    {
        if (pidfd >= 0) ::close(pidfd);
    }
};

void waitTargetOf(HANDLE handle, WaitTarget& target)
{
    std::lock_guard guard(objectsLock);
    auto it = objects().find(static_cast<KernelObject*>(handle));
    auto* process = it == objects().end() ? nullptr : dynamic_cast<Process*>(*it);
    if (!process) return;
    target.valid = true;
    target.pid = process->pid;
    target.exit = process->exit;
    if (!target.exit && process->pidfd >= 0) target.pidfd = ::fcntl(process->pidfd, F_DUPFD_CLOEXEC, 0);
}

// Whether a process not started here has ended, waiting up to milliseconds.
bool otherProcessEnded(const WaitTarget& target, DWORD milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int wait = -1;
        if (milliseconds != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        if (target.pidfd >= 0) {
            pollfd fd{target.pidfd, POLLIN, 0};
            int rc = ::poll(&fd, 1, wait);
            if (rc > 0) return true;
            if (rc == 0) return false;
            if (errno != EINTR) return true;
            continue;
        }
        // Without process descriptors: look every 10 ms.
        if (::kill(target.pid, 0) != 0 && errno == ESRCH) return true;
        if (wait == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait < 0 ? 10 : std::min(wait, 10)));
    }
}

std::string readSmallFile(const std::string& path)
{
    std::string text;
    detail::ReadWholeFile(path, text);
    return text;
}

bool readProcess(pid_t pid, PROCESSENTRY32& entry)
{
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = readSmallFile(base + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    const std::string kernelName = stat.substr(open + 1, close - open - 1);
    // After the name: state, ppid, ... num_threads is the 18th field after it.
    std::vector<std::string> fields;
    for (size_t i = close + 2; i < stat.size();) {
        size_t blank = stat.find(' ', i);
        fields.push_back(stat.substr(i, blank == std::string::npos ? std::string::npos : blank - i));
        if (blank == std::string::npos) break;
        i = blank + 1;
    }
    if (fields.size() < 18) return false;

    std::string exe;
    char target[PATH_MAX];
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        exe.assign(target, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
    } else {
        std::string cmdline = readSmallFile(base + "/cmdline");
        exe = cmdline.substr(0, cmdline.find('\0'));
    }
    exe = exe.empty() ? kernelName : detail::FileNameOf(exe);

    entry = PROCESSENTRY32{};
    entry.th32ProcessID = static_cast<DWORD>(pid);
    entry.th32ParentProcessID = static_cast<DWORD>(std::atol(fields[1].c_str()));
    entry.cntThreads = static_cast<DWORD>(std::atol(fields[17].c_str()));
    std::strncpy(entry.szExeFile, exe.c_str(), MAX_PATH - 1);
    return true;
}

BOOL copyEntry(Snapshot* snapshot, PROCESSENTRY32* entry)
{
    if (!snapshot || !entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (entry->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (snapshot->next >= snapshot->processes.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *entry = snapshot->processes[snapshot->next++];
    return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_unique<Snapshot>();
    while (dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        PROCESSENTRY32 entry;
        if (*end == '\0' && pid > 0 && readProcess(static_cast<pid_t>(pid), entry)) snapshot->processes.push_back(entry);
    }
    ::closedir(proc);
    std::sort(snapshot->processes.begin(), snapshot->processes.end(),
              [](const PROCESSENTRY32& a, const PROCESSENTRY32& b) { return a.th32ProcessID < b.th32ProcessID; });
    return keep(std::move(snapshot));
}

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry)
{
    Snapshot* s = find<Snapshot>(snapshot);
    if (s) s->next = 0;
    return copyEntry(s, entry);
}

BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) { return copyEntry(find<Snapshot>(snapshot), entry); }

HANDLE OpenProcess(DWORD, BOOL, DWORD processId)
{
    const auto pid = static_cast<pid_t>(processId);
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto process = std::make_unique<Process>();
    process->pid = pid;
#ifdef SYS_pidfd_open
    process->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process->pidfd < 0 && errno == ESRCH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
#endif
    return keep(std::move(process));
}

BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    Process* p = find<Process>(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (p->pid == ::getpid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (p->exit) {
        std::lock_guard guard(p->exit->lock);
        if (!p->exit->done) p->exit->requested = exitCode;
    }
    int rc = -1;
#ifdef SYS_pidfd_send_signal
    if (p->pidfd >= 0) rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, p->pidfd, SIGKILL, nullptr, 0));
#endif
    if (p->pidfd < 0) rc = ::kill(p->pid, SIGKILL);
    if (rc != 0) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE object)
{
    std::unique_ptr<KernelObject> owned;
    {
        std::lock_guard guard(objectsLock);
        auto it = objects().find(static_cast<KernelObject*>(object));
        if (it == objects().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        owned.reset(*it);
        objects().erase(it);
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    WaitTarget target;
    waitTargetOf(object, target);
    if (!target.valid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (!target.exit) return otherProcessEnded(target, milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    ChildExit& exit = *target.exit;
    std::unique_lock guard(exit.lock);
    if (milliseconds == INFINITE) {
        exit.ended.wait(guard, [&] { return exit.done; });
        return WAIT_OBJECT_0;
    }
    return exit.ended.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return exit.done; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode)
{
    WaitTarget target;
    waitTargetOf(process, target);
    if (!target.valid || !exitCode) {
        SetLastError(target.valid ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (target.exit) {
        std::lock_guard guard(target.exit->lock);
        *exitCode = target.exit->done ? target.exit->code : STILL_ACTIVE;
        return TRUE;
    }
    if (!otherProcessEnded(target, 0)) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

int TerminateProcessesByName(const std::string& exeName)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const std::string wanted = vcl::LowerCase(exeName);
    int ended = 0;
    PROCESSENTRY32 entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || vcl::LowerCase(entry.szExeFile) != wanted) continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
            if (TerminateProcess(process, 0)) ++ended;
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    return ended;
}

}  // namespace win
