#include "platform/ui/Menus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace vcl {

namespace {

struct KeyName {
    TKey key;
    const char* name;
};

constexpr KeyName kKeyNames[] = {
    {VK_BACK, "BkSp"}, {VK_TAB, "Tab"},   {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},  {VK_SPACE, "Space"},
    {VK_PRIOR, "PgUp"}, {VK_NEXT, "PgDn"}, {VK_END, "End"},     {VK_HOME, "Home"},   {VK_LEFT, "Left"},
    {VK_UP, "Up"},      {VK_RIGHT, "Right"}, {VK_DOWN, "Down"}, {VK_INSERT, "Ins"},  {VK_DELETE, "Del"},
};

QString keyName(TKey key)
{
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return QString(QChar(key));
    if (key >= VK_F1 && key <= VK_F1 + 23) return QStringLiteral("F%1").arg(key - VK_F1 + 1);
    for (const auto& k : kKeyNames)
        if (k.key == key) return QString::fromLatin1(k.name);
    return {};
}

QKeySequence toKeySequence(TShortCut shortCut)
{
    if (!shortCut) return {};
    TKey key;
    TShiftState shift;
    ShortCutToKey(shortCut, key, shift);
    int qtKey = QtKeyFromVirtualKey(key);
    if (qtKey == Qt::Key_unknown) return {};
    Qt::KeyboardModifiers mods;
    if (shift.Contains(ssShift)) mods |= Qt::ShiftModifier;
    if (shift.Contains(ssCtrl)) mods |= Qt::ControlModifier;
    if (shift.Contains(ssAlt)) mods |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(qtKey)));
}

}  // namespace

TShortCut ShortCut(TKey key, TShiftState shift)
{
    TShortCut s = key & 0xFF;
    if (shift.Contains(ssShift)) s |= scShift;
    if (shift.Contains(ssCtrl)) s |= scCtrl;
    if (shift.Contains(ssAlt)) s |= scAlt;
    return s;
}

void ShortCutToKey(TShortCut shortCut, TKey& key, TShiftState& shift)
{
    key = shortCut & 0xFF;
    shift = {};
    if (shortCut & scShift) shift << ssShift;
    if (shortCut & scCtrl) shift << ssCtrl;
    if (shortCut & scAlt) shift << ssAlt;
}

QString ShortCutToText(TShortCut shortCut)
{
    if (!shortCut) return {};
    QString name = keyName(shortCut & 0xFF);
    if (name.isEmpty()) return {};
    QString prefix;
    if (shortCut & scShift) prefix += QStringLiteral("Shift+");
    if (shortCut & scCtrl) prefix += QStringLiteral("Ctrl+");
    if (shortCut & scAlt) prefix += QStringLiteral("Alt+");
    return prefix + name;
}

TShortCut TextToShortCut(const QString& text)
{
    QString rest = text;
    TShortCut mods = 0;
    for (;;) {
        if (rest.startsWith(QStringLiteral("Shift+"), Qt::CaseInsensitive)) {
            mods |= scShift;
            rest = rest.mid(6);
        } else if (rest.startsWith(QStringLiteral("Ctrl+"), Qt::CaseInsensitive)) {
            mods |= scCtrl;
            rest = rest.mid(5);
        } else if (rest.startsWith(QStringLiteral("Alt+"), Qt::CaseInsensitive)) {
            mods |= scAlt;
            rest = rest.mid(4);
        } else {
            break;
        }
    }
    for (int key = 1; key < 256; ++key) {
        QString name = keyName(static_cast<TKey>(key));
        if (!name.isEmpty() && name.compare(rest, Qt::CaseInsensitive) == 0) return static_cast<TShortCut>(key | mods);
    }
    return 0;
}

QString StripHotkey(const QString& caption)
{
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += caption[i];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// TMenuItem

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem()
{
    SendFreeNotifications();
    while (!items_.empty()) {
        TMenuItem* child = items_.back();
        Free(child);
        if (!items_.empty() && items_.back() == child) items_.pop_back();
    }
    if (parent_) parent_->Remove(this);
    subMenu_.reset();
    action_.reset();
}

void TMenuItem::Notification(TComponent* component, TOperation operation) { TComponent::Notification(component, operation); }

TMenuItem* TMenuItem::Items(int index) const
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)];
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item)
{
    if (!item) return;
    if (item->parent_) throw EMenuError("Menu inserted twice");
    if (index < 0 || index > Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    item->parent_ = this;
    items_.insert(items_.begin() + index, item);
    changed();
}

void TMenuItem::Delete(int index)
{
    TMenuItem* item = Items(index);
    items_.erase(items_.begin() + index);
    item->parent_ = nullptr;
    changed();
}

void TMenuItem::Remove(TMenuItem* item)
{
    int i = IndexOf(item);
    if (i >= 0) Delete(i);
}

void TMenuItem::Clear()
{
    while (!items_.empty()) Free(items_.back());
}

int TMenuItem::IndexOf(const TMenuItem* item) const
{
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

TMenuItem* TMenuItem::Find(const QString& caption) const
{
    QString wanted = StripHotkey(caption);
    for (TMenuItem* item : items_)
        if (StripHotkey(item->caption_).compare(wanted, Qt::CaseInsensitive) == 0) return item;
    return nullptr;
}

int TMenuItem::MenuIndex() const { return parent_ ? parent_->IndexOf(this) : -1; }

void TMenuItem::SetMenuIndex(int index)
{
    if (!parent_) return;
    TMenuItem* p = parent_;
    int count = p->Count();
    index = std::clamp(index, 0, count - 1);
    p->Remove(this);
    p->Insert(index, this);
}

TMenu* TMenuItem::GetParentMenu() const
{
    const TMenuItem* item = this;
    while (item->parent_) item = item->parent_;
    return item->menu_;
}

void TMenuItem::SetCaption(const QString& caption)
{
    if (caption == caption_) return;
    caption_ = caption;
    updateAction();
}

void TMenuItem::SetChecked(bool checked)
{
    if (checked == checked_) return;
    checked_ = checked;
    if (checked && radioItem_ && parent_) {
        for (TMenuItem* sibling : parent_->items_)
            if (sibling != this && sibling->radioItem_ && sibling->groupIndex_ == groupIndex_ && sibling->checked_) {
                sibling->checked_ = false;
                sibling->updateAction();
            }
    }
    updateAction();
}

void TMenuItem::SetEnabled(bool enabled)
{
    if (enabled == enabled_) return;
    enabled_ = enabled;
    updateAction();
}

void TMenuItem::SetVisible(bool visible)
{
    if (visible == visible_) return;
    visible_ = visible;
    updateAction();
    // A top item of a main menu shown or hidden changes the menu bar.
    if (parent_ && !parent_->parent_ && parent_->menu_) parent_->menu_->Changed();
}

void TMenuItem::SetShortCut(TShortCut shortCut)
{
    shortCut_ = shortCut;
    updateAction();
}

void TMenuItem::SetRadioItem(bool value)
{
    radioItem_ = value;
    updateAction();
}

void TMenuItem::SetDefault(bool value)
{
    default_ = value;
    updateAction();
}

void TMenuItem::Click()
{
    if (!enabled_) return;
    if (autoCheck_) SetChecked(!checked_);
    if (OnClick) OnClick(this);
}

QAction* TMenuItem::Action()
{
    if (!action_) {
        action_ = std::make_unique<QAction>();
        QObject::connect(action_.get(), &QAction::triggered, action_.get(), [this] {
            try {
                Click();
            } catch (...) {
                if (Application) Application->HandleException(this);
            }
            if (action_) action_->setChecked(checked_);
        });
        updateAction();
        if (!items_.empty()) action_->setMenu(SubMenu());
    }
    return action_.get();
}

QMenu* TMenuItem::SubMenu()
{
    if (!subMenu_) {
        subMenu_ = std::make_unique<QMenu>();
        subMenu_->setTitle(caption_);
        QObject::connect(subMenu_.get(), &QMenu::aboutToShow, subMenu_.get(), [this] {
            // The library fires a parent item's OnClick as its items are about to show.
            try {
                if (parent_) Click();
            } catch (...) {
                if (Application) Application->HandleException(this);
            }
        });
        rebuildSubMenu();
    }
    return subMenu_.get();
}

void TMenuItem::rebuildSubMenu()
{
    if (subMenu_) {
        subMenu_->clear();
        for (TMenuItem* item : items_) subMenu_->addAction(item->Action());
    }
    if (action_) action_->setMenu(items_.empty() ? nullptr : SubMenu());
}

void TMenuItem::updateAction()
{
    if (subMenu_) subMenu_->setTitle(caption_);
    if (!action_) return;
    action_->setSeparator(IsLine());
    action_->setText(caption_);
    action_->setCheckable(checked_ || radioItem_ || autoCheck_);
    action_->setChecked(checked_);
    action_->setEnabled(enabled_);
    action_->setVisible(visible_);
    action_->setShortcut(toKeySequence(shortCut_));
    action_->setShortcutContext(Qt::WindowShortcut);
    QFont f = action_->font();
    f.setBold(default_);
    action_->setFont(f);
}

void TMenuItem::changed()
{
    rebuildSubMenu();
    if (!parent_ && menu_) menu_->Changed();
}

// ---------------------------------------------------------------------------------------------
// Menus

TMenu::TMenu(TComponent* owner) : TComponent(owner), items_(std::make_unique<TMenuItem>(nullptr)) { items_->SetMenu(this); }

TMenu::~TMenu()
{
    SendFreeNotifications();
    items_.reset();
}

namespace {
TMenuItem* findShortCut(TMenuItem* item, TShortCut shortCut)
{
    for (int i = 0; i < item->Count(); ++i) {
        TMenuItem* child = item->Items(i);
        if (child->ShortCut() == shortCut) return child;
        if (TMenuItem* found = findShortCut(child, shortCut)) return found;
    }
    return nullptr;
}
}  // namespace

TMenuItem* TMenu::FindItem(TShortCut shortCut) const { return shortCut ? findShortCut(items_.get(), shortCut) : nullptr; }

TMainMenu::~TMainMenu()
{
    SendFreeNotifications();
    if (form_) form_->SetMenu(nullptr);
}

void TMainMenu::Changed()
{
    if (form_) form_->MenuChanged();
}

void TPopupMenu::DoPopup()
{
    if (OnPopup) OnPopup(this);
}

void TPopupMenu::Notification(TComponent* component, TOperation operation)
{
    TMenu::Notification(component, operation);
    if (operation == TOperation::opRemove && component == popupComponent_) popupComponent_ = nullptr;
}

void TPopupMenu::Popup(int x, int y)
{
    DoPopup();
    TDialogRequest request;
    request.Kind = TDialogKind::PopupMenu;
    request.Caption = QString::fromStdString(Name());
    request.Menu = this;
    if (auto answer = TDialogScript::AnswerUnattended(request, 0)) {
        if (answer->Action) answer->Action(request);
        if (answer->Item) answer->Item->Click();
        return;
    }
    QMenu* menu = Items()->SubMenu();
    menu->exec(QPoint(x, y));
}

}  // namespace vcl
