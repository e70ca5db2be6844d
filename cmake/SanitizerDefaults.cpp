// What the sanitizers are told in every program of a sanitizer build (tests, benchmarks, the
// programs and helpers they start): where the suppression files of third-party libraries'
// findings are, and the overrides for what those files cannot name. README ("Sanitizer builds")
// says why each is there. Linked into every executable by cmake/MwSanitizers.cmake; nothing of
// it exists in a build without a sanitizer.

#if defined(__SANITIZE_THREAD__)
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

// The findings of third-party libraries that are left out are in cmake/sanitizers/tsan.supp,
// named there one by one with the reason (MW_TSAN_SUPPRESSIONS is its absolute path).
// Programs start their children with fork and exec, or the memory-sharing clone below
// (QProcess); the child runs nothing of ours before exec, so threads started afterwards are as
// safe as before. Reports go to the build's report folder (MW_SANITIZER_LOG_PATH), which the
// test run checks; the suppressions that matched are not listed there.
extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0 print_suppressions=0 log_path=\"" MW_SANITIZER_LOG_PATH "\" suppressions=\"" MW_TSAN_SUPPRESSIONS "\"";
}

// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs on this
// process's memory until it execs. The sanitizer's clone interceptor takes every clone for a
// fork and runs its child-side bookkeeping in that child, that is on this process's own
// detector state; from then on the main thread's locks go unseen and whatever it shares with
// another thread under a lock is reported as a race. The sanitizer has no option to tell such a
// clone from a fork, so these clones go straight to the C library; every other clone still goes
// through the sanitizer.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept
{
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);

    using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto sanitizerClone = reinterpret_cast<CloneFunction>(dlsym(RTLD_NEXT, "clone"));
    static const auto libcClone = [] {
        void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void* found = libc ? dlsym(libc, "clone") : nullptr;
        return found ? reinterpret_cast<CloneFunction>(found) : sanitizerClone;
    }();
    constexpr int kSharedUntilExec = CLONE_VM | CLONE_VFORK;
    const CloneFunction target = (flags & kSharedUntilExec) == kSharedUntilExec ? libcClone : sanitizerClone;
    return target(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The leaks of third-party libraries that are left out are in cmake/sanitizers/lsan.supp, named
// there one by one with the reason (MW_LSAN_SUPPRESSIONS is its absolute path).
// Reports (AddressSanitizer's, UBSan's, the leak check's) go to the build's report folder
// (MW_SANITIZER_LOG_PATH), which the test run checks; the suppressions that matched are not
// listed there.
extern "C" const char* __asan_default_options()
{
    return "log_path=\"" MW_SANITIZER_LOG_PATH "\"";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0 suppressions=\"" MW_LSAN_SUPPRESSIONS "\"";
}

// Mesa's GL drivers (the DRI drivers, "*_dri.so") are unloaded before the leak check runs, which
// then cannot tell whose their frames are, and the fast unwinder stops inside the driver, so no
// "leak:" line can match those stacks. The drivers stay loaded to the end instead; any other
// library unloads as asked.
extern "C" int dlclose(void* handle) noexcept
{
    using Close = int (*)(void*);
    static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && std::strstr(map->l_name, "_dri.so")) return 0;
    return next(handle);
}

namespace {

// Whether the code at address lies in Qt's web engine. Each call site is asked of the dynamic
// linker once; the answers are kept in a table of call sites (an address below 2^63 with the
// answer in the top bit; a clash only costs another question).
bool inWebEngine(void* address)
{
    constexpr std::size_t kSlots = std::size_t(1) << 14;
    constexpr std::uint64_t kAnswer = std::uint64_t(1) << 63;
    static std::atomic<std::uint64_t> sites[kSlots];
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
    std::atomic<std::uint64_t>& slot = sites[(key ^ (key >> 14)) % kSlots];
    const std::uint64_t seen = slot.load(std::memory_order_relaxed);
    if ((seen & ~kAnswer) == key) return seen & kAnswer;
    Dl_info info{};
    const bool engine = dladdr(address, &info) && info.dli_fname && std::strstr(info.dli_fname, "libQt6WebEngineCore.so");
    slot.store(key | (engine ? kAnswer : 0), std::memory_order_relaxed);
    return engine;
}

using SizedDelete = void (*)(void*, std::size_t) noexcept;
using PlainDelete = void (*)(void*) noexcept;

}  // namespace

// The web engine's Chromium frees some objects with a size other than the one they were made
// with (a "new-delete-type-mismatch" when a page goes). The sanitizer's suppressions cannot name
// that finding, and new_delete_type_mismatch=0 would drop the check for every caller; so the
// sized deletes called from the web engine go to the unsized one, which checks nothing of the
// size, and every other caller keeps the sanitizer's check.
void operator delete(void* p) noexcept
{
    static const auto plain = reinterpret_cast<PlainDelete>(dlsym(RTLD_NEXT, "_ZdlPv"));
    plain(p);
}

void operator delete(void* p, std::size_t size) noexcept
{
    static const auto sized = reinterpret_cast<SizedDelete>(dlsym(RTLD_NEXT, "_ZdlPvm"));
    static const auto plain = reinterpret_cast<PlainDelete>(dlsym(RTLD_NEXT, "_ZdlPv"));
    if (p && inWebEngine(__builtin_return_address(0))) plain(p);
    else sized(p, size);
}
#endif
