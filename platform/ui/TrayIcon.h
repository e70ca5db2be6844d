// The notification-area icon of a program (the maker's TMWTrayIcon): its picture, hint and
// pop-up menu, a restore action, and hiding the main window. Where the desktop has no
// notification area (or no desktop: the offscreen platform) the component works without an
// icon: Active may be set, nothing is shown, and Restore and the menu still work when called.
// GUI thread only.
#pragma once

#include <QString>
#include <memory>

#include "platform/core/Classes.h"
#include "platform/ui/Graphics.h"

class QSystemTrayIcon;

namespace vcl {

class TPopupMenu;

enum TTrayIconAction { arNone, arClick, arDblClick, arRightClick };

class TMWTrayIcon : public TComponent {
public:
    explicit TMWTrayIcon(TComponent* owner = nullptr);
    ~TMWTrayIcon() override;

    // Switches the icon on (shown when a notification area exists).
    bool Active() const { return active_; }
    void SetActive(bool value);
    // Whether an icon is really shown now.
    bool IconVisible() const;
    static bool TrayAvailable();

    // The picture; empty takes the application's icon.
    TIcon* Icon() const { return icon_.get(); }
    void SetIcon(const TIcon& icon);
    QString Hint() const { return hint_; }
    void SetHint(const QString& hint);
    TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu* menu);

    // With Hide, a minimised main window leaves the screen and the task bar (only the icon
    // stays); Restore brings it back.
    bool Hide = false;
    TTrayIconAction RestoreOn = arDblClick;
    TTrayIconAction PopupMenuOn = arRightClick;

    // Shows and restores the main window, then fires OnRestore.
    void Restore();
    // Hides the main window (it stays reachable through the icon).
    void HideMainForm();
    // What a user action on the icon does (for the platform and for tests).
    void Activated(TTrayIconAction action);

    TNotifyEvent OnRestore;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    void update();
    void iconChanged(TObject*);

    bool active_ = false;
    std::unique_ptr<TIcon> icon_;
    QString hint_;
    TPopupMenu* popupMenu_ = nullptr;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QObject> watcher_;
};

}  // namespace vcl
