// The test program of the web browser control: the engine prepared before the one application
// object, offscreen unless another platform is asked for; as root the engine's sandbox is off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtGlobal>

#include "platform/browser/WebBrowser.h"
#include "platform/ui/Forms.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ::testing::InitGoogleTest(&argc, argv);
    vcl::PrepareWebBrowser();
    vcl::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
