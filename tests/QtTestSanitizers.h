// What the sanitizers are told about Qt in the GUI test programs. Include it in the one file of
// a test program that holds main.
#pragma once

#if defined(__SANITIZE_THREAD__)
// Qt's libraries (its X11 platform too) and the GLib under its event loop on X11 are not built
// for ThreadSanitizer: Qt's thread pool (image conversions of the backing store) and GLib's
// worker threads hand work over with futexes the sanitizer cannot see, so every hand-over
// looks like a race. Reports whose stacks run through their own code are left out; races in
// this suite's code (posting messages from other threads) stay reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6XcbQpa.so\n"
           "race:libglib-2.0.so\n";
}

// The helper programs (and the programs under test) are started with fork and exec
// (QProcess); the child runs nothing of ours before exec, so threads started afterwards are as
// safe as before.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

#if defined(__SANITIZE_ADDRESS__)
// The X11 platform's session bus connection keeps a buffer of libdbus to the end, and
// fontconfig its caches.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
#endif
