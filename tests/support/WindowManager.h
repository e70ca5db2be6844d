// A window manager (openbox) on the test's X display, for tests that meet frames, placement and
// stacking as a person does, and what the window manager and the window system say of a window
// (read with xprop).
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

namespace testsupport {

class TWindowManager {
public:
    TWindowManager() = default;
    // Stopped as Stop does, so that it gives the windows it framed back to the screen.
    ~TWindowManager()
    {
        if (Running()) Stop();
    }
    TWindowManager(const TWindowManager&) = delete;
    TWindowManager& operator=(const TWindowManager&) = delete;

    // Starts it and waits until it manages the screen (openbox runs its start-up command then).
    bool Start()
    {
        const QString ready = dir_.filePath(QStringLiteral("ready"));
        process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
        if (!process_.waitForStarted()) return false;
        const QDeadlineTimer limit(60000);  // only ends a wait for what never comes
        while (!QFile::exists(ready) && !limit.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        return QFile::exists(ready);
    }
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    void Stop()
    {
        process_.terminate();
        process_.waitForFinished();
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

// What xprop says of a property of an X window: the text after "=" (or ":" for a window),
// trimmed; empty when the window has no such property or xprop cannot say.
inline QString XProperty(unsigned long window, const char* property)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)});
    if (!xprop.waitForFinished(60000)) return {};
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    if (line.contains(QStringLiteral("not found")) || line.contains(QStringLiteral("no such atom"))) return {};
    // "WM_TRANSIENT_FOR(WINDOW): window id # 0x400006", "_NET_WM_WINDOW_TYPE(ATOM) = A, B".
    const int hash = line.indexOf(u'#');
    if (hash >= 0) return line.mid(hash + 1).trimmed();
    const int equals = line.indexOf(u'=');
    return equals < 0 ? QString() : line.mid(equals + 1).trimmed();
}

// The window a window is transient for (WM_TRANSIENT_FOR), 0 for none.
inline unsigned long TransientFor(const QWidget* window)
{
    bool ok = false;
    const unsigned long owner = XProperty(window->winId(), "WM_TRANSIENT_FOR").toULong(&ok, 16);
    return ok ? owner : 0;
}

// The window types a window gives (_NET_WM_WINDOW_TYPE), the first the one it wants.
inline QStringList WindowTypes(const QWidget* window)
{
    QStringList types;
    for (const QString& t : XProperty(window->winId(), "_NET_WM_WINDOW_TYPE").split(u',', Qt::SkipEmptyParts)) types << t.trimmed();
    return types;
}

// The frame the window manager has put round a window (_NET_FRAME_EXTENTS: left, right, top,
// bottom), once it has set it; empty until then.
inline QList<int> FrameExtents(const QWidget* window)
{
    QList<int> extents;
    for (const QString& n : XProperty(window->winId(), "_NET_FRAME_EXTENTS").split(u',', Qt::SkipEmptyParts)) extents << n.trimmed().toInt();
    return extents.size() == 4 ? extents : QList<int>{};
}

}  // namespace testsupport
