#include "platform/ui/KeyOrigins.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace vcl {

namespace {

bool modifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock: return true;
    default: return false;
    }
}

}  // namespace

TKeyOrigins::TKeyOrigins() { QCoreApplication::instance()->installEventFilter(this); }

TKeyOrigins::~TKeyOrigins()
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool TKeyOrigins::eventFilter(QObject* watched, QEvent* e)
{
    const QEvent::Type type = e->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    // Every key of the system reaches its top-level window first; what comes to a widget
    // directly was sent by the program itself.
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    if (modifierKey(ke->key()) || ke->key() == 0) return false;
    TKeyState& state = keys_[ke->key()];
    const quint64 time = ke->timestamp();
    const bool elsewhere = state.Known && state.Window != window;
    if (type == QEvent::KeyRelease) {
        state.ReleasedAt = time;
        return elsewhere;
    }
    // A held key repeats as presses marked so, or (X without detectable repeat) as a release
    // and a press of the same moment. A time of 0 is no moment: a program's own event.
    const bool repeat = ke->isAutoRepeat() || (time != 0 && state.ReleasedAt == time);
    if (type == QEvent::ShortcutOverride) {
        if (!repeat || !elsewhere) return false;
        e->accept();  // no short-cut either
        return true;
    }
    if (!repeat) {
        state.Window = window;
        state.Known = true;
        return false;
    }
    return elsewhere;
}

}  // namespace vcl
