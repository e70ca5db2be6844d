// What the caption of a window inside an MDI frame offers a person: the buttons its style
// draws, what a double click on it does, and the size commands of its system menu.
#pragma once

#include <QApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QWidget>

namespace testsupport {

struct TSubWindowCaption {
    bool Minimise = false;  // the buttons drawn
    bool Maximise = false;
    bool Close = false;
    bool MenuMinimise = false;  // the system menu's commands
    bool MenuMaximise = false;
    bool MaximisedByDoubleClick = false;
    bool operator==(const TSubWindowCaption&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TSubWindowCaption& c)
{
    return out << "buttons min " << c.Minimise << " max " << c.Maximise << " close " << c.Close << ", menu min " << c.MenuMinimise << " max "
               << c.MenuMaximise << ", double click maximises " << c.MaximisedByDoubleClick;
}

// The caption of the sub-window that holds the given widget; the double click's effect is
// undone, the window left as it was (normal).
inline TSubWindowCaption SeeSubWindowCaption(QWidget* contents)
{
    TSubWindowCaption seen;
    auto* sub = qobject_cast<QMdiSubWindow*>(contents->parentWidget());
    if (!sub) return seen;
    // The title bar as the sub-window paints it: its own flags and state handed to its style.
    QStyleOptionTitleBar option;
    option.initFrom(sub);
    option.subControls = QStyle::SC_All;
    option.titleBarFlags = sub->windowFlags();
    option.titleBarState = sub->windowState();
    option.text = sub->windowTitle();
    const int captionHeight = sub->widget() ? sub->widget()->y() : sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, sub);
    option.rect = QRect(0, 0, sub->width(), captionHeight);
    const auto drawn = [&](QStyle::SubControl control) {
        return !sub->style()->subControlRect(QStyle::CC_TitleBar, &option, control, sub).isEmpty();
    };
    seen.Minimise = drawn(QStyle::SC_TitleBarMinButton);
    seen.Maximise = drawn(QStyle::SC_TitleBarMaxButton);
    seen.Close = drawn(QStyle::SC_TitleBarCloseButton);
    if (QMenu* menu = sub->systemMenu()) {
        for (QAction* action : menu->actions()) {
            if (!action->isVisible()) continue;
            seen.MenuMinimise |= action->text() == QCoreApplication::translate("QMdiSubWindow", "Mi&nimize");
            seen.MenuMaximise |= action->text() == QCoreApplication::translate("QMdiSubWindow", "Ma&ximize");
        }
    }
    // A double click in the middle of the caption, clear of its icon and buttons.
    // The pointer comes over it (the sub-window learns there what a press will do), then the
    // events of a double click, straight to the sub-window.
    const QPoint middle(sub->width() / 2, captionHeight / 2);
    const auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, middle, sub->mapToGlobal(middle), button, held, Qt::NoModifier);
        QApplication::sendEvent(sub, &event);
    };
    send(QEvent::MouseMove, Qt::NoButton);
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    QApplication::processEvents();
    seen.MaximisedByDoubleClick = sub->isMaximized();
    if (sub->isMaximized()) sub->showNormal();
    QApplication::processEvents();
    return seen;
}

}  // namespace testsupport
