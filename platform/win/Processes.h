// Processes: starting a program or opening a document (never through a shell), snapshots of
// the running processes from /proc, and ending processes, never this one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/SyncObjs.h"
#include "platform/win/WinTypes.h"

namespace win {

// Splits a command line into arguments as the system's programs do: blanks separate them,
// double quotes group blanks into one, "" inside quotes is a quote, and backslashes are
// literal except before a quote (2n backslashes + quote: n backslashes and a grouping quote;
// 2n + 1: n backslashes and a literal quote).
std::vector<std::string> CommandLineToArgs(std::string_view commandLine);

// Results of ShellExecute at or below 32; above 32 is success.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_NOASSOC = 31;

// Opens file with the verb "open" (null or "" is the same; other verbs give SE_ERR_NOASSOC):
// an executable file is started with the parameters split by CommandLineToArgs, in directory
// when one is given (SE_ERR_PNF when it does not exist); a document, a folder or a URL
// ("scheme:...") is handed to xdg-open (SE_ERR_NOASSOC when it is not installed), and the
// parameters are not used. A name without "/" is looked up in the current folder, then, for
// programs, in PATH. SE_ERR_FNF when there is no such file. The started process runs on its
// own (its own session, not waited for); showCmd is not used (windows are shown as their
// program shows them).
// A start that fails once the file was found (SE_ERR_PNF: the start folder does not exist;
// SE_ERR_ACCESSDENIED; SE_ERR_OOM) is also shown to the user, as the system's shell does: the
// reporter shows its text over the owner window. A missing file and a missing opener
// (SE_ERR_FNF, SE_ERR_NOASSOC) are left to the caller, which names what it wanted to open.
intptr_t ShellExecute(HWND owner, const char* verb, const char* file, const char* parameters, const char* directory,
                      int showCmd);

// What shows a failed start to the user: a program with a GUI sets one (a message box over
// the owner window, the active one when owner is 0); without one the failure is only returned.
// Called on the thread that called ShellExecute.
using TShellErrorReporter = std::function<void(HWND owner, const std::string& text, const std::string& caption)>;
void SetShellErrorReporter(TShellErrorReporter reporter);

constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// What ShellExecuteEx is asked and what it answers. Fields this platform does not use are
// kept so that code fills the structure as it does for the system; cbSize is not checked.
struct SHELLEXECUTEINFO {
    DWORD cbSize = sizeof(SHELLEXECUTEINFO);
    ULONG fMask = 0;
    HWND hwnd = 0;
    const char* lpVerb = nullptr;
    const char* lpFile = nullptr;
    const char* lpParameters = nullptr;
    const char* lpDirectory = nullptr;
    int nShow = 0;
    // Out: above 32 on success, else the SE_ERR_ code that ShellExecute would give.
    intptr_t hInstApp = 0;
    void* lpIDList = nullptr;
    const char* lpClass = nullptr;
    uintptr_t hkeyClass = 0;
    DWORD dwHotKey = 0;
    HANDLE hIcon = nullptr;
    // Out, with SEE_MASK_NOCLOSEPROCESS: the started process (for a document or address, the
    // desktop opener's process), for WaitForSingleObject and GetExitCodeProcess; the caller
    // frees it with CloseHandle. Null otherwise.
    HANDLE hProcess = nullptr;
};

// ShellExecute with the structure: the same rules for verbs, files, parameters and start
// folders, and the same report of a failed start over hwnd unless fMask holds
// SEE_MASK_FLAG_NO_UI; that report also names a document or address that no program opens
// (SE_ERR_NOASSOC: no opener installed, or a verb other than "open"), as the system's shell
// does for this call. TRUE on success; FALSE with GetLastError ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_NO_ASSOCIATION, ERROR_ACCESS_DENIED or ERROR_NOT_ENOUGH_MEMORY
// (and hInstApp the SE_ERR_ code) on failure. Null info: FALSE, ERROR_INVALID_PARAMETER.
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info);

// Starts a command line: the program is its first argument (in quotes, or else the shortest
// run of its words that names an executable file, so that a path with blanks needs no
// quotes), the rest its arguments, split as CommandLineToArgs does. Above 31 on success;
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND or ERROR_BAD_FORMAT on failure. showCmd is not
// used.
UINT WinExec(const char* commandLine, UINT showCmd);

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD MAX_PATH = 260;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;
constexpr DWORD ERROR_BAD_LENGTH = 24;

// One process of a snapshot. szExeFile is the file name of its program (from its executable,
// else its command line, else its kernel name), cut to MAX_PATH - 1 bytes.
struct PROCESSENTRY32 {
    DWORD dwSize = sizeof(PROCESSENTRY32);
    DWORD cntUsage = 0;
    DWORD th32ProcessID = 0;
    ULONG_PTR th32DefaultHeapID = 0;
    DWORD th32ModuleID = 0;
    DWORD cntThreads = 0;
    DWORD th32ParentProcessID = 0;
    LONG pcPriClassBase = 0;
    DWORD dwFlags = 0;
    char szExeFile[MAX_PATH] = {};
};

// The processes running now (flags must hold TH32CS_SNAPPROCESS; processId is not used);
// INVALID_HANDLE_VALUE when /proc cannot be read. Free it with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first / next process of a snapshot; FALSE at the end (ERROR_NO_MORE_FILES), for a bad
// handle, or when entry->dwSize is smaller than the structure (ERROR_BAD_LENGTH).
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);

// A handle of a running process (bound to that process, not to a later one of the same id);
// null when it does not exist (ERROR_INVALID_PARAMETER). Free it with CloseHandle.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// Ends the process at once (it gets SIGKILL). For a process this program started, exitCode
// becomes its exit code. Refuses this process itself (ERROR_ACCESS_DENIED), and processes of
// other users (ERROR_ACCESS_DENIED).
BOOL TerminateProcess(HANDLE process, UINT exitCode);
BOOL CloseHandle(HANDLE object);

using vcl::INFINITE;  // the one "no time limit" of waits
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD STILL_ACTIVE = 259;

// Waits up to milliseconds (INFINITE: without limit) for a process handle's process to end:
// WAIT_OBJECT_0 when it has ended, WAIT_TIMEOUT when it still runs, WAIT_FAILED with
// ERROR_INVALID_HANDLE for anything but a process handle. Any thread.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// STILL_ACTIVE while the process runs; after it ended, its exit status (for a process ended
// by a signal other than TerminateProcess's, 128 + the signal's number). The exit status of a
// process this program did not start is not known: FALSE, ERROR_ACCESS_DENIED once it ended.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
DWORD GetCurrentProcessId();

// Ends every process whose program file name equals exeName without regard to ASCII case,
// except this process; gives how many were ended.
int TerminateProcessesByName(const std::string& exeName);

}  // namespace win
