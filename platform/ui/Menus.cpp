#include "platform/ui/Menus.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <algorithm>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/QtBridge.h"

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

// The menu item a Qt action stands for.
const char kItemProperty[] = "vclMenuItem";

// The menus and menu bars of this library give each item's style option its action as the
// style object, so the painter below knows the item it draws or measures.
TMenuItem* itemOf(const QStyleOption* option)
{
    auto* action = qobject_cast<QAction*>(option ? option->styleObject : nullptr);
    return action ? static_cast<TMenuItem*>(action->property(kItemProperty).value<void*>()) : nullptr;
}

// Draws and measures the items of owner-drawn menus through their handlers; everything else
// as the application's style does.
// The menu bar whose item opens menu, if one does.
QMenuBar* openingBar(const QMenu* menu)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QMenuBar* bar : top->findChildren<QMenuBar*>())
            if (bar->isVisible() && bar->activeAction() && bar->activeAction()->menu() == menu) return bar;
    return nullptr;
}

class TMenuPainter : public QProxyStyle {
public:
    TMenuPainter() : QProxyStyle(QApplication::style()->name()) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        if (element == CE_MenuItem || element == CE_MenuBarItem) {
            TMenuItem* item = itemOf(option);
            if (item && item->OwnerDrawn()) {
                try {
                    paintItem(item, element == CE_MenuBarItem, option, painter, widget);
                } catch (...) {
                    if (Application) Application->HandleException(item);
                }
                return;
            }
            if (item) {
                QStyleOptionMenuItem plain(*static_cast<const QStyleOptionMenuItem*>(option));
                plain.styleObject = nullptr;
                return QProxyStyle::drawControl(element, &plain, painter, widget);
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size, const QWidget* widget) const override
    {
        TMenuItem* item = type == CT_MenuItem || type == CT_MenuBarItem ? itemOf(option) : nullptr;
        if (!item) return QProxyStyle::sizeFromContents(type, option, size, widget);
        QStyleOptionMenuItem plain(*static_cast<const QStyleOptionMenuItem*>(option));
        plain.styleObject = nullptr;
        QSize proposed = QProxyStyle::sizeFromContents(type, &plain, size, widget);
        TMenu* menu = item->GetParentMenu();
        if (!menu || !item->OwnerMeasured()) return proposed;
        int width = proposed.width(), height = proposed.height();
        try {
            TBitmap probe(1, 1);
            prepare(probe.Canvas(), widget, false);
            item->MeasureItem(probe.Canvas(), width, height);
        } catch (...) {
            if (Application) Application->HandleException(item);
        }
        return {width, height};
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // The library keeps a menu this far from the screen's edges, and grows a scrolled menu
        // upwards while it is shorter than the screen less twice this: for a menu of a bar, far
        // enough that it neither grows over its bar nor is kept from the room under it.
        if (metric == PM_MenuDesktopFrameWidth)
            if (auto* menu = qobject_cast<const QMenu*>(widget))
                if (QMenuBar* bar = openingBar(menu); bar && bar->screen()) {
                    const int barBottom = bar->mapToGlobal(QPoint(0, bar->height())).y();
                    return std::max(QProxyStyle::pixelMetric(metric, option, widget), barBottom - bar->screen()->geometry().top());
                }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const override
    {
        // A menu taller than the screen scrolls in one column instead of spreading into
        // columns over its menu bar.
        if (hint == SH_Menu_Scrollable) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    static void prepare(TCanvas* canvas, const QWidget* widget, bool selected)
    {
        if (widget) {
            QFont f = widget->font();
            canvas->Font()->SetName(f.family());
            canvas->Font()->SetHeight(-(f.pixelSize() > 0 ? f.pixelSize() : static_cast<int>(std::lround(f.pointSizeF() * PixelsPerInch / 72.0))));
        }
        canvas->Brush()->SetColor(selected ? clHighlight : clMenu);
        canvas->Font()->SetColor(selected ? clHighlightText : clMenuText);
    }

    static void paintItem(TMenuItem* item, bool topLevel, const QStyleOption* option, QPainter* painter, const QWidget* widget)
    {
        TOwnerDrawState state;
        const bool open = option->state & State_Sunken;
        if (topLevel) {
            if (open) state << odSelected;
            else if (option->state & State_Selected) state << odHotLight;
        } else if (option->state & State_Selected) {
            state << odSelected;
        }
        if (!(option->state & State_Enabled)) state << odDisabled << odGrayed;
        if (item->Checked()) state << odChecked;
        if (item->Default()) state << odDefault;
        TCanvas canvas;
        canvas.Bind(painter);
        struct Release {
            TCanvas& c;
            ~Release() { c.Release(); }
        } release{canvas};
        prepare(&canvas, widget, state.Contains(odSelected));
        item->AdvancedDrawItem(&canvas, TRect(option->rect), state, topLevel);
    }
};

QStyle* menuPainter()
{
    static QPointer<TMenuPainter> painter;
    if (!painter) {
        painter = new TMenuPainter;
        painter->setParent(QCoreApplication::instance());
    }
    return painter;
}

class TMenuWidget : public QMenu {
public:
    TMenuWidget() { setStyle(menuPainter()); }

protected:
    void showEvent(QShowEvent* e) override
    {
        keepBelowBar();
        QMenu::showEvent(e);
    }
    // A menu of the bar taller than the room under it is placed over the bar, or short of the
    // screen's bottom, by the library; it opens under the bar instead, as tall as the room left
    // allows, and scrolls. The distance the library keeps from the screen's edges (the bar's
    // height below the screen's top, see pixelMetric) is meant for the top and bottom only: a
    // menu starts at its title's left edge, unless that would take it off the screen.
    void keepBelowBar()
    {
        QMenuBar* bar = openingBar(this);
        QScreen* screen = bar ? bar->screen() : nullptr;
        if (!screen) return;
        const QRect screenArea = screen->geometry();
        const QRect barArea(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        const QRect shown = geometry();
        int left = shown.x();
        if (QAction* opening = bar->activeAction(); opening && layoutDirection() == Qt::LeftToRight) {
            const int title = bar->mapToGlobal(bar->actionGeometry(opening).topLeft()).x();
            left = std::max(screenArea.left(), std::min(title, screenArea.right() + 1 - shown.width()));
        }
        int top = shown.top(), height = shown.height();
        const bool above = shown.bottom() < barArea.top();
        if (!above && !(shown.top() > barArea.bottom() && sizeHint().height() <= shown.height())) {
            top = std::max(shown.top(), barArea.bottom() + 1);
            height = std::min(sizeHint().height(), screenArea.bottom() + 1 - top);
        }
        if (height > 0 && (left != shown.x() || top != shown.top() || height != shown.height()))
            setGeometry(left, top, shown.width(), height);
    }

    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        QMenu::initStyleOption(option, action);
        option->styleObject = const_cast<QAction*>(action);
    }
};

class TMenuBarWidget : public QMenuBar {
public:
    explicit TMenuBarWidget(QWidget* parent) : QMenuBar(parent) { setStyle(menuPainter()); }

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        QMenuBar::initStyleOption(option, action);
        option->styleObject = const_cast<QAction*>(action);
    }
};

// A menu or menu bar lays its items out again (their sizes may have changed).
void relayout(QWidget* w)
{
    if (!w) return;
    QEvent e(QEvent::StyleChange);
    QCoreApplication::sendEvent(w, &e);
    w->update();
}

}  // namespace

QMenuBar* CreateMenuBar(QWidget* parent) { return new TMenuBarWidget(parent); }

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
    for (auto& item : windowList_) item->parent_ = nullptr;
    windowList_.clear();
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
    // A short-cut works only from a made item: the menus above it get their items now.
    if (shortCut_)
        for (TMenuItem* p = parent_; p; p = p->parent_) p->fill();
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

const TMenuItem* TMenuItem::drawnLike() const
{
    for (const TMenuItem* item = this; item; item = item->parent_)
        if (item->OnAdvancedDrawItem || item->OnDrawItem) return item;
    return nullptr;
}

bool TMenuItem::OwnerDrawn() const
{
    TMenu* menu = GetParentMenu();
    return menu && menu->OwnerDraw() && drawnLike();
}

bool TMenuItem::OwnerMeasured() const
{
    const TMenuItem* like = drawnLike();
    return OwnerDrawn() && (OnMeasureItem || (like && like->OnMeasureItem));
}

void TMenuItem::AdvancedDrawItem(TCanvas* canvas, const TRect& rect, TOwnerDrawState state, bool)
{
    const TMenuItem* like = drawnLike();
    if (!like) return;
    if (like->OnAdvancedDrawItem) like->OnAdvancedDrawItem(this, canvas, rect, state);
    else DrawItem(canvas, rect, state.Contains(odSelected));
}

void TMenuItem::DrawItem(TCanvas* canvas, const TRect& rect, bool selected)
{
    if (const TMenuItem* like = drawnLike(); like && like->OnDrawItem) like->OnDrawItem(this, canvas, rect, selected);
}

void TMenuItem::MeasureItem(TCanvas* canvas, int& width, int& height)
{
    if (OnMeasureItem) OnMeasureItem(this, canvas, width, height);
    else if (const TMenuItem* like = drawnLike(); like && like->OnMeasureItem) like->OnMeasureItem(this, canvas, width, height);
}

void TMenuItem::Relayout()
{
    relayout(subMenu_.get());
    for (TMenuItem* item : items_) item->Relayout();
}

void TMenuItem::listWindows()
{
    for (auto& item : windowList_) subMenu_->removeAction(item->Action());
    windowList_.clear();
    auto* menu = dynamic_cast<TMainMenu*>(GetParentMenu());
    TCustomForm* frame = menu ? menu->Form() : nullptr;
    if (!frame || frame->WindowMenu() != this || frame->FormStyle() != fsMDIForm || !frame->MdiArea()) return;
    std::vector<TCustomForm*> children;
    for (QMdiSubWindow* sub : frame->MdiArea()->subWindowList(QMdiArea::CreationOrder)) {
        auto* bridge = dynamic_cast<TQtBridge*>(sub->widget());
        auto* child = bridge ? dynamic_cast<TCustomForm*>(bridge->Control) : nullptr;
        if (child && child->Visible()) children.push_back(child);
    }
    if (children.empty()) return;
    // The list's entries are items under this one (though not among its Items), so an
    // owner-drawn menu draws them as the rest of it.
    auto entry = [this](const QString& caption) {
        auto item = std::make_unique<TMenuItem>(nullptr);
        item->caption_ = caption;
        item->parent_ = this;
        subMenu_->addAction(item->Action());
        windowList_.push_back(std::move(item));
        return windowList_.back().get();
    };
    entry(QStringLiteral("-"));
    TCustomForm* active = frame->ActiveMDIChild();
    for (size_t i = 0; i < children.size(); ++i) {
        TCustomForm* child = children[i];
        QString caption = i < 9 ? QStringLiteral("&%1 %2").arg(i + 1).arg(child->Caption()) : QStringLiteral("%1 %2").arg(i + 1).arg(child->Caption());
        TMenuItem* item = entry(caption);
        item->SetChecked(child == active);
        item->OnClick = [frame, child](TObject*) {
            // The child may have gone since the menu opened.
            for (int k = 0; k < frame->MDIChildCount(); ++k) {
                if (frame->MDIChildren(k) != child) continue;
                if (child->WindowState() == wsMinimized) child->SetWindowState(wsNormal);
                child->BringToFront();
                return;
            }
        };
    }
}

QAction* TMenuItem::Action()
{
    if (!action_) {
        action_ = std::make_unique<QAction>();
        action_->setProperty(kItemProperty, QVariant::fromValue(static_cast<void*>(this)));
        QObject::connect(action_.get(), &QAction::triggered, action_.get(), [this] {
            try {
                Click();
            } catch (...) {
                if (Application) Application->HandleException(this);
            }
            if (action_) action_->setChecked(checked_);
        });
        updateAction();
        if (!items_.empty()) action_->setMenu(itemsMenu());
    }
    return action_.get();
}

QMenu* TMenuItem::SubMenu()
{
    QMenu* menu = menuWidget();
    fill();
    return menu;
}

QMenu* TMenuItem::menuWidget()
{
    if (!subMenu_) {
        subMenu_ = std::make_unique<TMenuWidget>();
        subMenu_->setTitle(caption_);
        filled_ = false;
        QObject::connect(subMenu_.get(), &QMenu::aboutToShow, subMenu_.get(), [this] {
            fill();
            // The items' own submenus get their items now, before the mouse reaches them.
            for (TMenuItem* item : items_)
                if (!item->items_.empty()) item->fill();
            // The library fires a parent item's OnClick as its items are about to show.
            try {
                if (parent_) Click();
                listWindows();
            } catch (...) {
                if (Application) Application->HandleException(this);
            }
        });
    }
    return subMenu_.get();
}

QMenu* TMenuItem::itemsMenu()
{
    // The items of a top item, and items that hold short-cuts, are made at once; deeper
    // submenus get theirs when the menu above them is about to show.
    const bool topItem = parent_ && !parent_->parent_;
    return topItem || shortCutBelow() ? SubMenu() : menuWidget();
}

bool TMenuItem::shortCutBelow() const
{
    for (TMenuItem* item : items_)
        if (item->shortCut_ || item->shortCutBelow()) return true;
    return false;
}

void TMenuItem::fill()
{
    if (!subMenu_ || filled_) return;
    filled_ = true;
    windowList_.clear();
    subMenu_->clear();
    for (TMenuItem* item : items_) subMenu_->addAction(item->Action());
}

void TMenuItem::rebuildSubMenu()
{
    if (subMenu_ && filled_) {
        filled_ = false;
        fill();
    }
    if (action_) action_->setMenu(items_.empty() ? nullptr : itemsMenu());
}

void TMenuItem::updateAction()
{
    if (subMenu_) subMenu_->setTitle(caption_);
    if (!action_) return;
    action_->setSeparator(IsLine());
    // A separator is the line alone: styles draw a separator's text beside it.
    action_->setText(IsLine() ? QString() : caption_);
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

void TMenu::SetOwnerDraw(bool value)
{
    if (value == ownerDraw_) return;
    ownerDraw_ = value;
    items_->Relayout();
    if (auto* main = dynamic_cast<TMainMenu*>(this); main && main->Form()) relayout(main->Form()->MenuBar());
}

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
