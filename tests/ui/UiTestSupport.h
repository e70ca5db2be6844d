// Shared pieces of the GUI tests: a shown form per test, and message recording.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <ostream>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "tests/ui/FormTest.h"

namespace uitest {

// Records the message numbers a control handles (all of them at or above From).
template <typename Base, uint32_t From = 0>
class TRecorder : public Base {
public:
    using Base::Base;
    std::vector<uint32_t> Seen;
    void WndProc(vcl::TMessage& m) override
    {
        if (m.Msg >= From) Seen.push_back(m.Msg);
        Base::WndProc(m);
    }
    bool Saw(uint32_t msg) const { return std::find(Seen.begin(), Seen.end(), msg) != Seen.end(); }
};

// Points the message bus of this process, and of the helpers it starts, at a private folder
// for the life of the object, so that tests running side by side do not meet.
class PrivateRuntime {
public:
    PrivateRuntime() : old_(qgetenv("XDG_RUNTIME_DIR")) { qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8()); }
    ~PrivateRuntime() { qputenv("XDG_RUNTIME_DIR", old_); }
    PrivateRuntime(const PrivateRuntime&) = delete;
    PrivateRuntime& operator=(const PrivateRuntime&) = delete;
    QString Path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;  // made private to this user
    QByteArray old_;
};

// A run of the helper program (tests/ui/UiHelper.cpp) to its end.
struct HelperRun {
    int ExitCode = -1;
    QStringList Lines;  // its standard output
    QString Errors;     // its standard error
};

// Runs the helper with the arguments in env while this program's event loop runs, so that
// what the helper sends to this program's windows is handled meanwhile. The time limit only
// keeps a broken run from hanging the test.
inline HelperRun RunHelper(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(UI_HELPER_PATH), args);
    HelperRun run;
    if (!process.waitForStarted()) {
        ADD_FAILURE() << "helper did not start";
        return run;
    }
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning) {
        ADD_FAILURE() << "helper did not end";
        process.kill();
        process.waitForFinished();
    }
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.Errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Handles events until done() holds; the limit only keeps a broken test from hanging.
template <typename Done>
bool ProcessEventsUntil(Done done)
{
    for (int i = 0; i < 60000 && !done(); ++i) QTest::qWait(1);
    return done();
}

}  // namespace uitest
