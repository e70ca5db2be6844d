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

// What a window asks of the window manager in its Motif hints (_MOTIF_WM_HINTS): the functions
// it offers and the buttons it draws. A hint not given leaves the window manager its own way.
struct TMotifHints {
    bool Given = false;
    unsigned long Flags = 0, Functions = 0, Decorations = 0;

    // A function or decoration bit asked for: with the "all" bit set, the others are the ones
    // left out.
    static bool Asks(bool given, unsigned long bits, unsigned long bit) { return !given || ((bits & 1) ? !(bits & bit) : (bits & bit) != 0); }
    bool FunctionsGiven() const { return Given && (Flags & 1); }
    bool DecorationsGiven() const { return Given && (Flags & 2); }
    // No frame of the window manager's: the window draws its own caption, or none.
    bool Frameless() const { return DecorationsGiven() && Decorations == 0; }
    bool OffersMaximising() const { return Asks(FunctionsGiven(), Functions, 0x10); }
    bool DrawsMaximiseButton() const { return Asks(DecorationsGiven(), Decorations, 0x40); }
    bool OffersMinimising() const { return Asks(FunctionsGiven(), Functions, 0x08); }
    bool OffersClosing() const { return Asks(FunctionsGiven(), Functions, 0x20); }
};

inline TMotifHints MotifHints(const QWidget* window)
{
    TMotifHints hints;
    const QStringList values = XProperty(window->winId(), "_MOTIF_WM_HINTS").split(u',', Qt::SkipEmptyParts);
    if (values.size() < 3) return hints;
    bool ok[3] = {};
    hints.Flags = values[0].trimmed().toULong(&ok[0], 0);
    hints.Functions = values[1].trimmed().toULong(&ok[1], 0);
    hints.Decorations = values[2].trimmed().toULong(&ok[2], 0);
    hints.Given = ok[0] && ok[1] && ok[2];
    return hints;
}

// What the window system says of a window another window opened, read once the window
// manager has framed it (or left it unframed), within a minute.
struct TOwnedWindow {
    QString Caption;
    unsigned long TransientFor = 0;
    QStringList Types;
    QList<int> Frame;
    int CaptionCloses = 0;  // close buttons of a caption of the window's own
};

inline TOwnedWindow SeeOwnedWindow(const QWidget* window)
{
    TOwnedWindow seen;
    seen.Caption = window->windowTitle();
    const QDeadlineTimer limit(60000);  // only ends a wait for what never comes
    while ((seen.Frame = FrameExtents(window)).isEmpty() && !limit.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    seen.TransientFor = TransientFor(window);
    seen.Types = WindowTypes(window);
    seen.CaptionCloses = static_cast<int>(window->findChildren<QObject*>(QStringLiteral("mw_caption_close")).size());
    return seen;
}

// What is wrong with an owned window (empty: nothing): it is to be a dialog transient for the
// window that opened it; one that draws its own caption (no minimise or maximise button) has no
// title bar of the window manager's and one close button, another the window manager's title bar.
inline QString OwnedWindowFaults(const TOwnedWindow& seen, const QWidget* opener, bool ownCaption)
{
    QStringList faults;
    if (seen.TransientFor != opener->winId()) faults << QStringLiteral("transient for %1, not %2").arg(seen.TransientFor).arg(opener->winId());
    if (seen.Types.value(0) != QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")) faults << QStringLiteral("of type ") + seen.Types.join(u',');
    if (seen.Frame.size() != 4) faults << QStringLiteral("never framed");
    else if (ownCaption && seen.Frame.value(2) != 0) faults << QStringLiteral("the window manager's title bar, with its minimise and maximise buttons");
    else if (!ownCaption && seen.Frame.value(2) == 0) faults << QStringLiteral("no title bar of the window manager's");
    if (ownCaption && seen.CaptionCloses != 1) faults << QStringLiteral("%1 close buttons of its own caption").arg(seen.CaptionCloses);
    return faults.join(QStringLiteral("; "));
}

}  // namespace testsupport
