// What the sanitizers are told about Qt in the GUI test programs. Include it in the one file of
// a test program that holds main.
#pragma once

#if defined(__SANITIZE_THREAD__)
// Qt's libraries (its X11 platform and the web engine too) and the GLib under its event loop on
// X11 are not built for ThreadSanitizer: Qt's thread pool (image conversions of the backing
// store), the web engine's own threads and GLib's worker threads hand work over with futexes
// the sanitizer cannot see, so every hand-over looks like a race. Reports whose stacks run
// through their own code are left out; races in this suite's code (posting messages from other
// threads) stay reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6XcbQpa.so\n"
           "race:libQt6WebEngineCore.so\n"
           "race:libglib-2.0.so\n";
}

// The helper programs (and the programs under test) are started with fork and exec, or the
// memory-sharing clone below (QProcess); the child runs nothing of ours before exec, so threads
// started afterwards are as safe as before.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs on this
// process's memory until it execs. The sanitizer's clone interceptor takes every clone for a
// fork and runs its child-side bookkeeping in that child, that is on this process's own
// detector state; from then on the main thread's locks go unseen and whatever it shares with
// another thread under a lock is reported as a race. Clones that share memory therefore go
// straight to the C library; every other clone still goes through the sanitizer.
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
    const CloneFunction target = (flags & CLONE_VM) ? libcClone : sanitizerClone;
    return target(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The X11 platform's session bus connection keeps a buffer of libdbus to the end, and
// fontconfig its caches.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
#endif
