// The shell's test program: one application object, offscreen unless another platform is
// asked for, and a program folder, registry, message bus and journal of this process's own,
// so that test programs running side by side do not meet.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>
#include <unistd.h>

#include "DeskFixture.h"
#include "platform/browser/WebBrowser.h"
#include "platform/ui/Forms.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(root.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toUtf8());
    qputenv("MW_REGISTRY_DIR", root.filePath(QStringLiteral("registry")).toUtf8());
    qputenv("MW_JOURNAL", root.filePath(QStringLiteral("journal.txt")).toUtf8());
    qunsetenv("MW_DIALOG_ANSWERS");
    desktest::TDeskHome home;
    qputenv("MW_HOME", QByteArray::fromStdString(home.Path()));
    // The navigator's browser engine: prepared before the application object; as root (test
    // machines) its sandbox is off, here and in the programs the tests start.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    vcl::PrepareWebBrowser();
    vcl::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
