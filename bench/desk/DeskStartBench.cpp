// The shell's start: from starting mwdesk until its main window shows (the journal's line),
// against a minimal Qt Widgets program that shows one window, both on the offscreen platform,
// measured alternately in one run. Prints both medians and their ratio (target: at most 3x).
//
// Usage: desk_start_bench [runs]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/win/Messages.h"

namespace {

// Milliseconds from the start of the program until file holds a line containing mark; -1
// when it never does.
double timeUntil(const QString& program, const QProcessEnvironment& env, const QStringList& args, const QString& file,
                 const QByteArray& mark, QProcess& process)
{
    QFile::remove(file);
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    while (clock.elapsed() < 60000) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(mark)) return static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QThread::usleep(200);
    }
    return -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    // A program folder with the build's packages; the bus and the registry of this run only.
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/Temp"));
    for (const QFileInfo& lib : QDir(QStringLiteral(MW_BIN_DIR)).entryInfoList({QStringLiteral("lib*.so")}, QDir::Files))
        QFile::link(lib.absoluteFilePath(), home + u'/' + lib.fileName());
    // The stand-ins on their own: no server.
    QFile settings(home + QStringLiteral("/packages.ini"));
    settings.open(QIODevice::WriteOnly);
    settings.close();
    QFile answers(home + QStringLiteral("/answers.txt"));
    answers.open(QIODevice::WriteOnly);
    answers.write("退出询问|是否确认退出|OK\n");
    answers.close();
    QDir().mkpath(root.filePath(QStringLiteral("run")));
    QFile::setPermissions(root.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toUtf8());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MW_HOME"), home + u'/');
    env.insert(QStringLiteral("MW_REGISTRY_DIR"), root.filePath(QStringLiteral("registry")));
    env.insert(QStringLiteral("MW_DIALOG_ANSWERS"), answers.fileName());
    const QString journal = root.filePath(QStringLiteral("journal.txt"));
    env.insert(QStringLiteral("MW_JOURNAL"), journal);
    const QString shown = root.filePath(QStringLiteral("shown.txt"));

    std::vector<double> desk, minimal;
    for (int i = 0; i < runs; ++i) {
        QProcess shell;
        const double d = timeUntil(QStringLiteral(MW_BIN_DIR "/mwdesk"), env, {}, journal, "window shown\tMainForm", shell);
        win::PostMessage(win::FindWindow("Merrowline MWNova"), win::WM_CLOSE, 0, 0);
        if (!shell.waitForFinished(30000)) shell.kill();
        QProcess reference;
        const double m = timeUntil(QStringLiteral(MINIMAL_WINDOW_PATH), env, {shown}, shown, "shown", reference);
        reference.waitForFinished(30000);
        if (d < 0 || m < 0) {
            std::fprintf(stderr, "a program did not show its window\n");
            return 1;
        }
        desk.push_back(d);
        minimal.push_back(m);
    }
    const double d = median(desk), m = median(minimal);
    std::printf("start until the main window shows, median of %d runs (offscreen)\n", runs);
    std::printf("  mwdesk (13 packages loaded):     %8.1f ms\n", d);
    std::printf("  minimal Qt Widgets window:       %8.1f ms\n", m);
    std::printf("  ratio: %.2fx (target at most 3x)\n", d / m);
    return 0;
}
