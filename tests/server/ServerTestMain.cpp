// The test program of the server: one application object for every test, on the offscreen
// platform unless another is asked for (the screenshot runs under Xvfb with xcb).
#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/ui/Forms.h"

#if defined(__SANITIZE_THREAD__)
// Qt's libraries are not built for ThreadSanitizer; reports whose stacks run through Qt's own
// code are left out (as in the GUI tests). The server programs the tests start are forked.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n";
}
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    vcl::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
