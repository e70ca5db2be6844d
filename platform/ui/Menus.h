// Menus: a form's main menu and pop-up menus, made of menu items that carry a caption (with
// "&" before the access key; "-" makes a separator), a Tag, a short-cut, check marks and an
// OnClick. Items belong to their owner component; an item also frees the items under it when
// it is freed (each leaves its owner then). GUI thread only.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Messages.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace vcl {

class TMenu;
class TCustomForm;
class TCustomImageList;
class TCanvas;

// Owner drawing of a menu item: the item's rectangle on a canvas whose font and brush are
// prepared for its state (clHighlight and clHighlightText when selected, else clMenu and
// clMenuText); a measure handler may change the size the menu proposes.
using TMenuDrawItemEvent = TClosure<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect, bool Selected)>;
using TAdvancedMenuDrawItemEvent = TClosure<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect, TOwnerDrawState State)>;
using TMenuMeasureItemEvent = TClosure<void(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height)>;

using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;
constexpr TShortCut scNone = 0;

TShortCut ShortCut(TKey key, TShiftState shift);
void ShortCutToKey(TShortCut shortCut, TKey& key, TShiftState& shift);
// "Ctrl+S", "F1", "Shift+Del"...; empty for none.
QString ShortCutToText(TShortCut shortCut);
// The reverse of ShortCutToText; 0 for a text it does not know.
TShortCut TextToShortCut(const QString& text);
// The caption without "&" markers ("&&" gives "&").
QString StripHotkey(const QString& caption);

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner);
    ~TMenuItem() override;

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    TShortCut ShortCut() const { return shortCut_; }
    void SetShortCut(TShortCut shortCut);
    bool RadioItem() const { return radioItem_; }
    void SetRadioItem(bool value);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int index) { groupIndex_ = index; }
    bool AutoCheck() const { return autoCheck_; }
    void SetAutoCheck(bool value) { autoCheck_ = value; }
    bool Default() const { return default_; }
    void SetDefault(bool value);
    QString Hint() const { return hint_; }
    void SetHint(const QString& hint) { hint_ = hint; }
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index) { imageIndex_ = index; }
    bool IsLine() const { return caption_ == QStringLiteral("-"); }

    // The items under this one.
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EListError for an index out of range ("List index out of bounds (<i>)").
    TMenuItem* Items(int index) const;
    TMenuItem* operator[](int index) const { return Items(index); }
    void Add(TMenuItem* item);
    // Raises EMenuError "Menu inserted twice" for an item that already has a parent.
    void Insert(int index, TMenuItem* item);
    // Takes the item at index out of this one (it is not freed).
    void Delete(int index);
    void Remove(TMenuItem* item);
    // Frees every item under this one.
    void Clear();
    int IndexOf(const TMenuItem* item) const;
    // The item under this one whose caption, without "&" markers, is caption (letter case
    // not counted); null when none.
    TMenuItem* Find(const QString& caption) const;
    TMenuItem* Parent() const { return parent_; }
    int MenuIndex() const;
    void SetMenuIndex(int index);
    // The menu this item lies in (through its parents), or null.
    TMenu* GetParentMenu() const;

    // Checks the item (AutoCheck) and fires OnClick; nothing for a disabled item.
    virtual void Click();
    TNotifyEvent OnClick;

    // Owner drawing, for items of a menu whose OwnerDraw is set: the item is drawn by
    // OnAdvancedDrawItem, else OnDrawItem, else as usual; OnMeasureItem sizes it. A top-level
    // item of a menu bar is drawn hot (odHotLight) under the mouse and selected while open.
    TMenuDrawItemEvent OnDrawItem;
    TAdvancedMenuDrawItemEvent OnAdvancedDrawItem;
    TMenuMeasureItemEvent OnMeasureItem;
    virtual void AdvancedDrawItem(TCanvas* canvas, const TRect& rect, TOwnerDrawState state, bool topLevel);
    virtual void DrawItem(TCanvas* canvas, const TRect& rect, bool selected);
    virtual void MeasureItem(TCanvas* canvas, int& width, int& height);
    // The item is drawn by handlers: its menu is owner-drawn and a draw handler is set on it
    // or, when it has none of its own, on an item it lies under (the nearest), whose handlers
    // then draw and measure it as their Sender. So items added to an owner-drawn menu later,
    // and the window list, look like the rest of their menu.
    bool OwnerDrawn() const;
    // The same for measuring: a measure handler of its own or of that item.
    bool OwnerMeasured() const;

    // For the platform: the item's Qt action and, for an item with items, its Qt menu with
    // its items made; the menus under the item lay their items out again. (A submenu below a
    // top item gets its items when the menu above it is about to show, unless a short-cut
    // lies below it.)
    QAction* Action();
    QMenu* SubMenu();
    void Relayout();
    void SetMenu(TMenu* menu) { menu_ = menu; }

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    void rebuildSubMenu();
    // The Qt menu, made without its items / with them; the menu an item's action opens.
    QMenu* menuWidget();
    void fill();
    QMenu* itemsMenu();
    bool shortCutBelow() const;
    void updateAction();
    void changed();
    // For the window menu of an MDI frame: the frame's children after the item's own items.
    void listWindows();
    // This item, or the nearest item above it, that has a draw handler; null when none has.
    const TMenuItem* drawnLike() const;

    QString caption_;
    bool checked_ = false;
    bool enabled_ = true;
    bool visible_ = true;
    TShortCut shortCut_ = 0;
    bool radioItem_ = false;
    int groupIndex_ = 0;
    bool autoCheck_ = false;
    bool default_ = false;
    QString hint_;
    int imageIndex_ = -1;
    TMenuItem* parent_ = nullptr;
    TMenu* menu_ = nullptr;  // set on a menu's root item
    std::vector<TMenuItem*> items_;
    std::unique_ptr<QAction> action_;
    std::unique_ptr<QMenu> subMenu_;
    bool filled_ = false;  // subMenu_ holds the items' actions
    std::vector<std::unique_ptr<TMenuItem>> windowList_;  // the window list's entries, for the window menu
};

class EMenuError : public Exception {
public:
    using Exception::Exception;
};

class TMenu : public TComponent {
public:
    explicit TMenu(TComponent* owner);
    ~TMenu() override;
    // The root item; its items are the menu's items.
    TMenuItem* Items() const { return items_.get(); }
    TCustomImageList* Images() const { return images_; }
    void SetImages(TCustomImageList* images) { images_ = images; }
    // Finds the item (at any depth) with the given short-cut.
    TMenuItem* FindItem(TShortCut shortCut) const;
    // Called when an item's structure or look changed.
    virtual void Changed() {}
    bool AutoHotkeys = true;
    // The items are drawn and measured by their owner-draw handlers.
    bool OwnerDraw() const { return ownerDraw_; }
    void SetOwnerDraw(bool value);

private:
    std::unique_ptr<TMenuItem> items_;
    TCustomImageList* images_ = nullptr;
    bool ownerDraw_ = false;
};

// The Qt menu bar of a form, which draws owner-drawn items through them.
QMenuBar* CreateMenuBar(QWidget* parent);

// The menu bar of a form (set with TCustomForm::SetMenu). When it is the form's WindowMenu,
// an item's items end with a list of the MDI frame's children (creation order, the active one
// checked) each time it opens; choosing one activates that child.
class TMainMenu : public TMenu {
public:
    using TMenu::TMenu;
    ~TMainMenu() override;
    void Changed() override;
    // For the form.
    void SetForm(TCustomForm* form) { form_ = form; }
    TCustomForm* Form() const { return form_; }
    bool AutoMerge = false;

private:
    TCustomForm* form_ = nullptr;
};

enum TPopupAlignment { paLeft, paRight, paCenter };

class TPopupMenu : public TMenu {
public:
    using TMenu::TMenu;
    // Fires OnPopup and shows the menu at the screen point; returns when the user has chosen
    // an item (whose OnClick then runs) or dismissed it. When dialogs are scripted
    // (TDialogScript) the script chooses instead.
    virtual void Popup(int x, int y);
    TComponent* PopupComponent() const { return popupComponent_; }
    void SetPopupComponent(TComponent* component) { popupComponent_ = component; }
    bool AutoPopup() const { return autoPopup_; }
    void SetAutoPopup(bool value) { autoPopup_ = value; }
    TPopupAlignment Alignment = paLeft;
    TNotifyEvent OnPopup;

protected:
    virtual void DoPopup();
    void Notification(TComponent* component, TOperation operation) override;

private:
    TComponent* popupComponent_ = nullptr;
    bool autoPopup_ = true;
};

}  // namespace vcl
