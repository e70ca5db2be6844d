// The test program of the data-aware platform classes: one application object for every test,
// on the offscreen platform unless another is asked for.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/ui/Forms.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    vcl::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
