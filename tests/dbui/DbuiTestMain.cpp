// The test program of the data-aware platform classes: one application object for every test,
// on the offscreen platform unless another is asked for.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/ui/Forms.h"

#if defined(__SANITIZE_THREAD__)
// Qt's libraries are not built for ThreadSanitizer (see tests/ui/UiTestMain.cpp).
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    vcl::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
