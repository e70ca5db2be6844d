// The test program: one application object for every test, on the offscreen platform unless
// another is asked for (the screenshot test runs under Xvfb with the xcb platform).
#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/ui/Forms.h"

#if defined(__SANITIZE_THREAD__)
// Qt's libraries are not built for ThreadSanitizer: its thread pool (image conversions of the
// backing store) hands work over with futexes the sanitizer cannot see, so every hand-over
// looks like a race. Reports whose stacks run through Qt's own code are left out; races in
// this suite's code (posting messages from other threads) stay reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n";
}

// The helper programs are started with fork and exec (QProcess); the child runs nothing of
// ours before exec, so threads started afterwards are as safe as before.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

#if defined(__SANITIZE_ADDRESS__)
// The X11 platform's session bus connection keeps a buffer of libdbus to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    vcl::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
