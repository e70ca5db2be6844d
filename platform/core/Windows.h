// The few system services of the Windows API that non-GUI code uses: ticks, thread ids,
// sleeping, temporary files, the program folder, COM initialisation.
#pragma once

#include <cstdint>
#include <string>

namespace win {

// Milliseconds of the monotonic clock, wrapping at 2^32; take differences as uint32.
uint32_t GetTickCount();
// Elapsed milliseconds since a GetTickCount value, correct across the wrap.
inline uint32_t TicksSince(uint32_t start) { return GetTickCount() - start; }

// number * numerator / denominator over 64 bits, rounded to the nearest integer (halves away
// from zero); -1 for a denominator of 0, as the system's MulDiv.
inline int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(number) * numerator;
    const int64_t half = (denominator < 0 ? -static_cast<int64_t>(denominator) : denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const int64_t magnitude = ((product < 0 ? -product : product) + half) / (denominator < 0 ? -static_cast<int64_t>(denominator) : denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// The calling thread's system id (never 0).
uint32_t GetCurrentThreadId();
void Sleep(uint32_t milliseconds);

// The system temp folder, with a trailing "/". $TMPDIR when it is set; otherwise this user's
// folder on a memory file system (MemoryTempPath), so that short-lived files never reach the
// disk; when that cannot be had, DiskTempPath.
std::string GetTempPath();
// The temp folder on disk, with a trailing "/": $TMPDIR when it is set, else /tmp.
std::string DiskTempPath();
// This user's temp folder on a memory file system, with a trailing "/": "mwnova-temp" in the
// runtime folder ($XDG_RUNTIME_DIR) when that is a memory file system, else
// "mwnova-temp-<uid>" in /dev/shm; made with mode 0700 when missing. Empty when neither is on a
// memory file system, or when the folder is not a real directory of this user with mode 0700
// (a link, or a folder another user made, is never used). Checked once per runtime folder, or
// again when recheck is set (a folder that has gone since is made anew).
std::string MemoryTempPath(bool recheck = false);
// Creates a new empty file "<prefix><unique>.tmp" in folder and gives its full path;
// raises vcl::EInOutError when it cannot.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);
// The same, handing the file's open read-write descriptor to the caller, who closes it.
std::string CreateTempFile(const std::string& folder, const std::string& prefix, int* handle);

// The folder of the running program with a trailing "/", or $MW_HOME when set.
std::string ProgramFolder();

// COM apartments do not exist here; these keep the calls of the code readable.
inline int CoInitialize(void* = nullptr) { return 0; }
inline void CoUninitialize() {}

// Enters a COM apartment for a scope.
struct TComApartment {
    TComApartment() { CoInitialize(); }
    ~TComApartment() { CoUninitialize(); }
    TComApartment(const TComApartment&) = delete;
    TComApartment& operator=(const TComApartment&) = delete;
};

}  // namespace win
