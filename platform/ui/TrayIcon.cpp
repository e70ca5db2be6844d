#include "platform/ui/TrayIcon.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"

namespace vcl {

namespace {

// Hides the main window when it is minimised while the tray icon's Hide is on.
class TMinimizeWatcher : public QObject {
public:
    explicit TMinimizeWatcher(TMWTrayIcon* tray) : tray_(tray) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::WindowStateChange || !tray_->Hide || !tray_->Active()) return false;
        TCustomForm* main = Application ? Application->MainForm() : nullptr;
        auto* w = qobject_cast<QWidget*>(watched);
        if (main && w && w == main->WidgetIfAllocated() && (w->windowState() & Qt::WindowMinimized)) tray_->HideMainForm();
        return false;
    }

private:
    TMWTrayIcon* tray_;
};

}  // namespace

TMWTrayIcon::TMWTrayIcon(TComponent* owner) : TComponent(owner), icon_(std::make_unique<TIcon>())
{
    icon_->OnChange = TNotifyEvent(this, &TMWTrayIcon::iconChanged);
}

TMWTrayIcon::~TMWTrayIcon()
{
    SendFreeNotifications();
    tray_.reset();
    if (watcher_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(watcher_.get());
    icon_->OnChange = TNotifyEvent();
}

bool TMWTrayIcon::TrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TMWTrayIcon::IconVisible() const { return tray_ && tray_->isVisible(); }

void TMWTrayIcon::SetActive(bool value)
{
    if (value == active_) return;
    active_ = value;
    if (value && !watcher_ && QCoreApplication::instance()) {
        watcher_ = std::make_unique<TMinimizeWatcher>(this);
        QCoreApplication::instance()->installEventFilter(watcher_.get());
    }
    update();
}

void TMWTrayIcon::SetIcon(const TIcon& icon) { icon_->Assign(icon); }

void TMWTrayIcon::iconChanged(TObject*) { update(); }

void TMWTrayIcon::SetHint(const QString& hint)
{
    hint_ = hint;
    update();
}

void TMWTrayIcon::SetPopupMenu(TPopupMenu* menu)
{
    if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
    popupMenu_ = menu;
    if (menu) menu->FreeNotification(this);
}

void TMWTrayIcon::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == popupMenu_) popupMenu_ = nullptr;
}

void TMWTrayIcon::update()
{
    if (!active_ || !TrayAvailable()) {
        tray_.reset();
        return;
    }
    if (!tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(), [this](QSystemTrayIcon::ActivationReason reason) {
            TTrayIconAction action = reason == QSystemTrayIcon::Trigger       ? arClick
                                     : reason == QSystemTrayIcon::DoubleClick ? arDblClick
                                     : reason == QSystemTrayIcon::Context     ? arRightClick
                                                                              : arNone;
            try {
                Activated(action);
            } catch (...) {
                if (Application) Application->HandleException(this);
            }
        });
    }
    QIcon icon = icon_->Empty() && Application ? Application->Icon()->ToQIcon() : icon_->ToQIcon();
    if (icon.isNull()) {
        QPixmap blank(16, 16);
        blank.fill(Qt::gray);
        icon = QIcon(blank);
    }
    tray_->setIcon(icon);
    tray_->setToolTip(hint_);
    tray_->show();
}

void TMWTrayIcon::Activated(TTrayIconAction action)
{
    if (action == arNone) return;
    if (action == arClick && OnClick) OnClick(this);
    if (action == arDblClick && OnDblClick) OnDblClick(this);
    if (RestoreOn != arNone && action == RestoreOn) Restore();
    if (PopupMenuOn != arNone && action == PopupMenuOn && popupMenu_) {
        QPoint p = QCursor::pos();
        popupMenu_->SetPopupComponent(this);
        popupMenu_->Popup(p.x(), p.y());
    }
}

void TMWTrayIcon::Restore()
{
    if (TCustomForm* main = Application ? Application->MainForm() : nullptr) {
        if (main->WindowState() == wsMinimized) main->SetWindowState(wsNormal);
        main->Show();
    }
    if (Application) Application->Restore();
    if (OnRestore) OnRestore(this);
}

void TMWTrayIcon::HideMainForm()
{
    if (TCustomForm* main = Application ? Application->MainForm() : nullptr) main->Hide();
}

}  // namespace vcl
