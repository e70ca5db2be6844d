#include "platform/ui/ComCtrls.h"

#include <QAbstractItemDelegate>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <functional>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/WinGdi.h"

namespace vcl {

// ---------------------------------------------------------------------------------------------
// Status bar

void TStatusPanel::SetText(const QString& text)
{
    if (text == text_) return;
    text_ = text;
    bar_->PanelsChanged();
}

void TStatusPanel::SetWidth(int width)
{
    width_ = width;
    bar_->PanelsChanged();
}

void TStatusPanel::SetAlignment(TAlignment value)
{
    alignment_ = value;
    bar_->PanelsChanged();
}

void TStatusPanel::SetBevel(TStatusPanelBevel value)
{
    bevel_ = value;
    bar_->PanelsChanged();
}

void TStatusPanel::SetStyle(TStatusPanelStyle value)
{
    style_ = value;
    bar_->PanelsChanged();
}

int TStatusPanel::Index() const { return bar_->Panels()->IndexOf(this); }

TStatusPanel* TStatusPanels::Add()
{
    panels_.push_back(std::make_unique<TStatusPanel>(bar_));
    bar_->PanelsChanged();
    return panels_.back().get();
}

TStatusPanel* TStatusPanels::Items(int index) const
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return panels_[static_cast<size_t>(index)].get();
}

void TStatusPanels::Delete(int index)
{
    Items(index);
    panels_.erase(panels_.begin() + index);
    bar_->PanelsChanged();
}

void TStatusPanels::Clear()
{
    panels_.clear();
    bar_->PanelsChanged();
}

int TStatusPanels::IndexOf(const TStatusPanel* panel) const
{
    for (size_t i = 0; i < panels_.size(); ++i)
        if (panels_[i].get() == panel) return static_cast<int>(i);
    return -1;
}

TStatusBar::TStatusBar(TComponent* owner) : TCustomControl(owner), panels_(std::make_unique<TStatusPanels>(this))
{
    ControlStyle << csOpaque;
    ControlStyle >> csAcceptsControls;
    SetBounds(0, 0, 200, 19);
    SetAlign(alBottom);
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::SetSimplePanel(bool value)
{
    simplePanel_ = value;
    Invalidate();
}

void TStatusBar::SetSimpleText(const QString& text)
{
    simpleText_ = text;
    Invalidate();
}

void TStatusBar::SetSizeGrip(bool value)
{
    sizeGrip_ = value;
    Invalidate();
}

TRect TStatusBar::PanelRect(int index) const
{
    int x = 0;
    const int count = panels_->Count();
    for (int i = 0; i < count; ++i) {
        int w = panels_->Items(i)->Width();
        int right = i == count - 1 ? std::max(x, ClientWidth()) : x + w;
        if (i == index) return {x, 2, right, ClientHeight()};
        x = right;
    }
    return {};
}

void TStatusBar::DrawPanel(TStatusPanel* panel, const TRect& rect)
{
    if (OnDrawPanel) OnDrawPanel(this, panel, rect);
}

void TStatusBar::Paint()
{
    TCanvas* c = Canvas();
    c->Brush()->SetColor(Color());
    c->FillRect(ClientRect());
    c->Font()->Assign(*Font());
    auto drawText = [c](const QString& text, TRect r, TAlignment a) {
        r.Inflate(-2, 0);
        unsigned flags = win::DT_SINGLELINE | win::DT_VCENTER | win::DT_NOPREFIX | win::DT_END_ELLIPSIS |
                         (a == taRightJustify ? win::DT_RIGHT : a == taCenter ? win::DT_CENTER : win::DT_LEFT);
        c->Brush()->SetStyle(bsClear);
        win::DrawText(c, text, -1, &r, flags);
    };
    if (simplePanel_ || panels_->Count() == 0) {
        TRect r(0, 2, ClientWidth(), ClientHeight());
        drawText(simplePanel_ ? simpleText_ : QString(), r, taLeftJustify);
        return;
    }
    for (int i = 0; i < panels_->Count(); ++i) {
        TStatusPanel* panel = panels_->Items(i);
        TRect r = PanelRect(i);
        if (r.IsEmpty()) continue;
        TRect edge = r;
        edge.Right -= 2;
        if (panel->Bevel() != pbNone)
            win::DrawEdge(c, &edge, panel->Bevel() == pbLowered ? win::BDR_SUNKENOUTER : win::BDR_RAISEDINNER, win::BF_RECT | win::BF_ADJUST);
        else
            edge.Inflate(-1, -1);
        if (panel->Style() == psOwnerDraw) DrawPanel(panel, edge);
        else drawText(panel->Text(), edge, panel->Alignment());
        c->Brush()->SetStyle(bsSolid);
    }
}

// ---------------------------------------------------------------------------------------------
// Page control

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner)
{
    SetAlign(alClient);
    SetVisibleFlag(false);
    ControlStyle << csAcceptsControls;
}

TTabSheet::~TTabSheet()
{
    if (pageControl_) pageControl_->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* control)
{
    if (control == pageControl_) return;
    if (pageControl_) pageControl_->RemovePage(this);
    if (control) control->InsertPage(this);
}

int TTabSheet::PageIndex() const
{
    if (!pageControl_) return -1;
    for (int i = 0; i < pageControl_->PageCount(); ++i)
        if (pageControl_->Pages(i) == this) return i;
    return -1;
}

void TTabSheet::SetPageIndex(int index)
{
    if (!pageControl_) return;
    auto& pages = pageControl_->pages_;
    pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
    index = std::clamp(index, 0, static_cast<int>(pages.size()));
    pages.insert(pages.begin() + index, this);
    pageControl_->PagesChanged();
}

int TTabSheet::TabIndex() const
{
    if (!pageControl_ || !tabVisible_) return -1;
    int n = 0;
    for (int i = 0; i < pageControl_->PageCount(); ++i) {
        TTabSheet* p = pageControl_->Pages(i);
        if (p == this) return n;
        if (p->TabVisible()) ++n;
    }
    return -1;
}

void TTabSheet::SetTabVisible(bool value)
{
    tabVisible_ = value;
    if (pageControl_) pageControl_->PagesChanged();
}

void TTabSheet::TextChanged()
{
    if (pageControl_) pageControl_->PagesChanged();
}

TPageControl::TPageControl(TComponent* owner) : TCustomControl(owner)
{
    ControlStyle << csAcceptsControls << csOpaque;
    SetBounds(0, 0, 289, 193);
    SetTabStop(true);
}

TPageControl::~TPageControl()
{
    for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
}

TTabSheet* TPageControl::Pages(int index) const
{
    if (index < 0 || index >= PageCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return pages_[static_cast<size_t>(index)];
}

void TPageControl::InsertPage(TTabSheet* page)
{
    pages_.push_back(page);
    page->pageControl_ = this;
    page->SetParent(this);
    if (!activePage_) activePage_ = page;
    PagesChanged();
}

void TPageControl::RemovePage(TTabSheet* page)
{
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
    page->pageControl_ = nullptr;
    if (activePage_ == page) activePage_ = pages_.empty() ? nullptr : pages_.front();
    PagesChanged();
}

void TPageControl::PagesChanged()
{
    showActive();
    Realign();
    Invalidate();
}

void TPageControl::showActive()
{
    for (TTabSheet* p : pages_) {
        bool show = p == activePage_;
        if (p->Visible() != show) {
            p->SetVisible(show);
            if (show && p->OnShow) p->OnShow(p);
            if (!show && p->OnHide) p->OnHide(p);
        }
    }
}

int TPageControl::ActivePageIndex() const
{
    auto it = std::find(pages_.begin(), pages_.end(), activePage_);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

void TPageControl::SetActivePage(TTabSheet* page)
{
    if (page == activePage_ || (page && page->pageControl_ != this)) return;
    activePage_ = page;
    PagesChanged();
}

void TPageControl::SetActivePageIndex(int index) { SetActivePage(index >= 0 && index < PageCount() ? pages_[static_cast<size_t>(index)] : nullptr); }

int TPageControl::TabIndex() const { return activePage_ ? activePage_->TabIndex() : -1; }

void TPageControl::SetTabHeight(int value)
{
    tabHeight_ = std::max(0, value);
    PagesChanged();
}

void TPageControl::SetTabWidth(int value)
{
    tabWidth_ = std::max(0, value);
    PagesChanged();
}

void TPageControl::SetOwnerDraw(bool value)
{
    ownerDraw_ = value;
    Invalidate();
}

std::vector<TTabSheet*> TPageControl::visibleTabs() const
{
    std::vector<TTabSheet*> out;
    for (TTabSheet* p : pages_)
        if (p->TabVisible()) out.push_back(p);
    return out;
}

namespace {
int tabRowHeight(int tabHeight, const TFont& font)
{
    if (tabHeight > 0) return tabHeight;
    QFontMetrics m(font.ToQFont());
    return m.height() + 8;
}
}  // namespace

TRect TPageControl::TabRect(int index) const
{
    auto tabs = visibleTabs();
    if (index < 0 || index >= static_cast<int>(tabs.size())) return {};
    int h = tabRowHeight(tabHeight_, *Font());
    QFontMetrics m(Font()->ToQFont());
    int x = 2;
    for (int i = 0; i <= index; ++i) {
        int w = tabWidth_ > 0 ? tabWidth_ : m.horizontalAdvance(tabs[static_cast<size_t>(i)]->Caption()) + 12;
        if (i == index) return {x, 2, x + w, 2 + h};
        x += w;
    }
    return {};
}

int TPageControl::IndexOfTabAt(int x, int y) const
{
    auto tabs = visibleTabs();
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i)
        if (TabRect(i).Contains({x, y})) return i;
    return -1;
}

void TPageControl::AdjustClientRect(TRect& rect) const
{
    rect.Top += tabRowHeight(tabHeight_, *Font()) + 4;
    rect.Inflate(-2, 0);
    rect.Bottom -= 2;
}

bool TPageControl::CanChange()
{
    bool allow = true;
    if (OnChanging) OnChanging(this, allow);
    return allow;
}

void TPageControl::Change()
{
    if (OnChange) OnChange(this);
}

void TPageControl::SelectNextPage(bool goForward)
{
    auto tabs = visibleTabs();
    if (tabs.empty()) return;
    int i = TabIndex();
    int next = ((i < 0 ? 0 : i) + (goForward ? 1 : -1) + static_cast<int>(tabs.size())) % static_cast<int>(tabs.size());
    if (tabs[static_cast<size_t>(next)] == activePage_ || !CanChange()) return;
    SetActivePage(tabs[static_cast<size_t>(next)]);
    Change();
}

void TPageControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomControl::MouseDown(button, shift, x, y);
    if (button != mbLeft) return;
    int i = IndexOfTabAt(x, y);
    auto tabs = visibleTabs();
    if (i < 0 || tabs[static_cast<size_t>(i)] == activePage_) return;
    if (!CanChange()) return;
    SetActivePage(tabs[static_cast<size_t>(i)]);
    Change();
}

void TPageControl::KeyDown(TKey& key, TShiftState shift)
{
    TCustomControl::KeyDown(key, shift);
    if (key == VK_TAB && shift.Contains(ssCtrl)) {
        SelectNextPage(!shift.Contains(ssShift));
        key = 0;
    } else if (key == VK_LEFT || key == VK_RIGHT) {
        SelectNextPage(key == VK_RIGHT);
        key = 0;
    }
}

void TPageControl::DrawTab(int tabIndex, const TRect& rect, bool active)
{
    if (OnDrawTab) OnDrawTab(this, tabIndex, rect, active);
}

void TPageControl::Paint()
{
    TCanvas* c = Canvas();
    c->Brush()->SetColor(Color());
    c->FillRect(ClientRect());
    int h = tabRowHeight(tabHeight_, *Font());
    TRect body(0, h + 2, ClientWidth(), ClientHeight());
    win::DrawEdge(c, &body, win::EDGE_RAISED, win::BF_RECT | win::BF_SOFT);
    auto tabs = visibleTabs();
    c->Font()->Assign(*Font());
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
        TRect r = TabRect(i);
        bool active = tabs[static_cast<size_t>(i)] == activePage_;
        if (active) r = TRect(r.Left - 2, 0, r.Right + 2, r.Bottom + 1);
        c->Brush()->SetColor(Color());
        c->FillRect(r);
        TRect edge = r;
        win::DrawEdge(c, &edge, win::EDGE_RAISED, win::BF_LEFT | win::BF_TOP | win::BF_RIGHT | win::BF_SOFT);
        if (ownerDraw_) {
            DrawTab(i, r, active);
        } else {
            c->Brush()->SetStyle(bsClear);
            TRect t = r;
            win::DrawText(c, tabs[static_cast<size_t>(i)]->Caption(), -1, &t, win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
            c->Brush()->SetStyle(bsSolid);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// List view

TListItem::TListItem(TListItems* owner) : owner_(owner), subItems_(std::make_unique<TStrings>())
{
    subItems_->OnChange = TNotifyEvent(this, &TListItem::changed);
}

void TListItem::changed(TObject*) { owner_->ItemChanged(this); }

void TListItem::SetCaption(const QString& caption)
{
    caption_ = caption;
    owner_->ItemChanged(this);
}

bool TListItem::Selected() const { return owner_->Owner()->ItemSelected(this); }
void TListItem::SetSelected(bool value) { owner_->Owner()->SelectItem(this, value); }
int TListItem::Index() const { return owner_->IndexOf(this); }
void TListItem::Delete() { owner_->Delete(Index()); }

TListItem* TListItems::Add() { return Insert(Count()); }

TListItem* TListItems::Insert(int index)
{
    index = std::clamp(index, 0, Count());
    items_.insert(items_.begin() + index, std::make_unique<TListItem>(this));
    ItemChanged(nullptr);
    return items_[static_cast<size_t>(index)].get();
}

TListItem* TListItems::Items(int index) const
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)].get();
}

void TListItems::Delete(int index)
{
    TListItem* item = Items(index);
    if (view_->Selected() == item) view_->SetSelected(nullptr);
    items_.erase(items_.begin() + index);
    ItemChanged(nullptr);
}

void TListItems::Clear()
{
    view_->SetSelected(nullptr);
    items_.clear();
    ItemChanged(nullptr);
}

int TListItems::IndexOf(const TListItem* item) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
}

void TListItems::EndUpdate()
{
    if (updating_ > 0 && --updating_ == 0 && dirty_) {
        dirty_ = false;
        view_->Rebuild();
    }
}

void TListItems::ItemChanged(TListItem* item)
{
    if (updating_ > 0) {
        dirty_ = true;
        return;
    }
    if (item) view_->UpdateItem(item);
    else view_->Rebuild();
}

TListView::TListView(TComponent* owner) : TWinControl(owner), items_(std::make_unique<TListItems>(this))
{
    SetBounds(0, 0, 250, 150);
    SetTabStop(true);
    SetColor(clWindow);
    SetBorderStyle(bsSingle);
}

TListView::~TListView()
{
    DestroyWidget();
    items_.reset();
}

QTreeWidget* TListView::Tree() const { return dynamic_cast<QTreeWidget*>(WidgetIfAllocated()); }

TListColumn* TListView::AddColumn(const QString& caption, int width)
{
    columns_.push_back(std::make_unique<TListColumn>());
    columns_.back()->Caption = caption;
    columns_.back()->Width = width;
    rebuildColumns();
    return columns_.back().get();
}

TListColumn* TListView::Columns(int index) const
{
    if (index < 0 || index >= ColumnCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return columns_[static_cast<size_t>(index)].get();
}

void TListView::ClearColumns()
{
    columns_.clear();
    rebuildColumns();
}

QWidget* TListView::CreateWindowWidget(QWidget* parent) { return new TNativeScrollBridge<QTreeWidget>(this, parent); }

void TListView::InitWidget()
{
    QTreeWidget* t = Tree();
    t->setRootIsDecorated(false);
    t->setUniformRowHeights(true);
    t->setAllColumnsShowFocus(rowSelect_);
    t->setSelectionMode(multiSelect_ ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    t->setHeaderHidden(!showHeaders_);
    t->setFrameStyle(BorderStyle() == bsSingle ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
    rebuildColumns();
    Rebuild();
    QObject::connect(t, &QTreeWidget::currentItemChanged, t, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        if (syncing_) return;
        QTreeWidget* tree = Tree();
        int ci = current ? tree->indexOfTopLevelItem(current) : -1;
        int pi = previous ? tree->indexOfTopLevelItem(previous) : -1;
        RunGuarded(this, [&] {
            if (pi >= 0 && pi < items_->Count() && OnSelectItem) OnSelectItem(this, items_->Items(pi), false);
            selected_ = ci >= 0 && ci < items_->Count() ? items_->Items(ci) : nullptr;
            if (selected_ && OnSelectItem) OnSelectItem(this, selected_, true);
        });
    });
    TWinControl::InitWidget();
}

void TListView::rebuildColumns()
{
    QTreeWidget* t = Tree();
    if (!t) return;
    t->setColumnCount(std::max(1, ColumnCount()));
    QStringList labels;
    for (auto& c : columns_) labels << c->Caption;
    t->setHeaderLabels(labels);
    for (int i = 0; i < ColumnCount(); ++i) t->setColumnWidth(i, columns_[static_cast<size_t>(i)]->Width);
}

void TListView::Rebuild()
{
    QTreeWidget* t = Tree();
    if (!t) return;
    syncing_ = true;
    QSignalBlocker block(t);
    t->clear();
    for (int i = 0; i < items_->Count(); ++i) {
        auto* item = new QTreeWidgetItem(t);
        TListItem* li = items_->Items(i);
        item->setText(0, li->Caption());
        for (int s = 0; s < li->SubItems()->Count(); ++s) item->setText(s + 1, li->SubItems()->Strings(s));
    }
    int sel = selected_ ? items_->IndexOf(selected_) : -1;
    if (sel >= 0) t->setCurrentItem(t->topLevelItem(sel));
    syncing_ = false;
}

void TListView::UpdateItem(TListItem* item)
{
    QTreeWidget* t = Tree();
    int i = items_->IndexOf(item);
    if (!t || i < 0 || i >= t->topLevelItemCount()) return Rebuild();
    QTreeWidgetItem* q = t->topLevelItem(i);
    q->setText(0, item->Caption());
    for (int s = 0; s < item->SubItems()->Count(); ++s) q->setText(s + 1, item->SubItems()->Strings(s));
}

void TListView::SelectItem(TListItem* item, bool selected)
{
    if (selected) SetSelected(item);
    else if (selected_ == item) SetSelected(nullptr);
}

bool TListView::ItemSelected(const TListItem* item) const
{
    if (QTreeWidget* t = Tree()) {
        int i = items_->IndexOf(item);
        return i >= 0 && i < t->topLevelItemCount() && t->topLevelItem(i)->isSelected();
    }
    return selected_ == item;
}

TListItem* TListView::Selected() const { return selected_; }

void TListView::SetSelected(TListItem* item)
{
    selected_ = item;
    if (QTreeWidget* t = Tree()) {
        syncing_ = true;
        QSignalBlocker block(t);
        int i = item ? items_->IndexOf(item) : -1;
        if (i >= 0 && i < t->topLevelItemCount()) t->setCurrentItem(t->topLevelItem(i));
        else t->clearSelection();
        syncing_ = false;
    }
}

int TListView::ItemIndex() const { return selected_ ? items_->IndexOf(selected_) : -1; }
void TListView::SetItemIndex(int index) { SetSelected(index >= 0 && index < items_->Count() ? items_->Items(index) : nullptr); }

TListItem* TListView::GetItemAt(int x, int y) const
{
    QTreeWidget* t = Tree();
    if (!t) return nullptr;
    QTreeWidgetItem* q = t->itemAt(x, y);
    int i = q ? t->indexOfTopLevelItem(q) : -1;
    return i >= 0 && i < items_->Count() ? items_->Items(i) : nullptr;
}

void TListView::SetRowSelect(bool value)
{
    rowSelect_ = value;
    if (QTreeWidget* t = Tree()) t->setAllColumnsShowFocus(value);
}

void TListView::SetGridLines(bool value) { gridLines_ = value; }

void TListView::SetMultiSelect(bool value)
{
    multiSelect_ = value;
    if (QTreeWidget* t = Tree()) t->setSelectionMode(value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TListView::SetShowColumnHeaders(bool value)
{
    showHeaders_ = value;
    if (QTreeWidget* t = Tree()) t->setHeaderHidden(!value);
}

// ---------------------------------------------------------------------------------------------
// Tree view

namespace {

const int kNodeRole = Qt::UserRole + 1;

TTreeNode* nodeOfIndex(const QModelIndex& index) { return static_cast<TTreeNode*>(index.data(kNodeRole).value<void*>()); }

// Whether the tree draws the node as selected now.
bool showsSelected(const TCustomTreeView* tree, const QWidget* view, const QStyleOptionViewItem& option)
{
    return (option.state & QStyle::State_Selected) && (!tree->HideSelection() || view->hasFocus());
}

// Draws a node's text as the system's tree does: the selection behind the text alone (or the
// whole row with RowSelect) and the node under the mouse underlined in clHotLight.
class TTreeItemDelegate : public QStyledItemDelegate {
public:
    TTreeItemDelegate(TCustomTreeView* tree, QObject* parent) : QStyledItemDelegate(parent), tree_(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* view = opt.widget;
        const bool selected = showsSelected(tree_, view, opt);
        opt.state &= ~QStyle::State_Selected;
        opt.state &= ~QStyle::State_HasFocus;
        if (tree_->HotTrack() && tree_->HotNode() && nodeOfIndex(index) == tree_->HotNode()) {
            opt.font.setUnderline(true);
            opt.palette.setColor(QPalette::Text, ToQColor(clHotLight));
        }
        const QColor highlight = opt.palette.color(view->hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
        const QColor highlightText = opt.palette.color(view->hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText);
        opt.backgroundBrush = QBrush();
        if (!selected) {
            QStyledItemDelegate::paint(painter, opt, index);
            return;
        }
        // The highlight (the row's, or the text's alone), the icon as usual, then the text.
        QStyle* style = view->style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
        const QFontMetrics fm(opt.font);
        if (tree_->RowSelect()) painter->fillRect(opt.rect, highlight);
        else painter->fillRect(QRect(text.left(), opt.rect.top(), std::min(text.width(), fm.horizontalAdvance(opt.text) + 6), opt.rect.height()), highlight);
        QStyleOptionViewItem iconOnly(opt);
        iconOnly.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &iconOnly, painter, view);
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(highlightText);
        painter->drawText(text.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, opt.text);
        painter->restore();
    }

private:
    TCustomTreeView* tree_;
};

// The tree widget of a tree view: reports the end of label editing to its control, draws the
// lines and buttons of the system's tree and shows tooltips for cut-off nodes.
class TTreeWidgetBridge : public TNativeScrollBridge<QTreeWidget> {
public:
    using TNativeScrollBridge<QTreeWidget>::TNativeScrollBridge;

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        QTreeWidget::closeEditor(editor, hint);
        if (auto* tree = dynamic_cast<TCustomTreeView*>(Control))
            RunGuarded(tree, [tree, hint] { tree->FinishEdit(hint == QAbstractItemDelegate::RevertModelCache); });
    }

    bool viewportEvent(QEvent* e) override
    {
        auto* tree = dynamic_cast<TCustomTreeView*>(Control);
        if (tree && e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            QString text = tree->ToolTipAt(help->pos().x(), help->pos().y());
            if (text.isEmpty()) {
                QToolTip::hideText();
            } else {
                QModelIndex index = indexAt(help->pos());
                QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
            }
            return true;
        }
        return TNativeScrollBridge<QTreeWidget>::viewportEvent(e);
    }

    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override
    {
        auto* tree = dynamic_cast<TCustomTreeView*>(Control);
        if (!tree) return QTreeWidget::drawBranches(painter, rect, index);
        QStyleOptionViewItem opt;
        opt.state = selectionModel()->isSelected(index) ? QStyle::State_Selected : QStyle::State_None;
        if (tree->RowSelect() && showsSelected(tree, this, opt))
            painter->fillRect(rect, palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
        const int indent = indentation();
        const bool root = rootIsDecorated();
        if (indent <= 0) return;
        // The column of the node itself is the last indent of the rectangle; its ancestors'
        // columns lie to the left.
        const int midY = rect.top() + rect.height() / 2;
        auto dottedV = [&](int x, int y0, int y1) {
            for (int y = y0 + ((y0 + x) & 1); y <= y1; y += 2) painter->drawPoint(x, y);
        };
        auto dottedH = [&](int x0, int x1, int y) {
            for (int x = x0 + ((x0 + y) & 1); x <= x1; x += 2) painter->drawPoint(x, y);
        };
        painter->save();
        painter->setPen(ToQColor(clGray));
        int x = rect.right() + 1 - indent;
        QModelIndex node = index;
        bool own = true;
        while (node.isValid() && x >= rect.left()) {
            const bool topLevel = !node.parent().isValid();
            if (topLevel && !root) break;
            const int midX = x + indent / 2;
            const bool hasNext = node.sibling(node.row() + 1, 0).isValid();
            if (tree->ShowLines()) {
                if (own) {
                    const bool hasAbove = !topLevel || node.row() > 0;
                    dottedV(midX, hasAbove ? rect.top() : midY, hasNext ? rect.bottom() : midY);
                    dottedH(midX, x + indent - 2, midY);
                } else if (hasNext) {
                    dottedV(midX, rect.top(), rect.bottom());
                }
            }
            if (own && tree->ShowButtons() && model()->hasChildren(node)) {
                QRect box(midX - 4, midY - 4, 8, 8);
                painter->fillRect(box, palette().color(QPalette::Base));
                painter->drawRect(box);
                painter->setPen(ToQColor(clBlack));
                painter->drawLine(midX - 2, midY, midX + 2, midY);
                if (!isExpanded(node)) painter->drawLine(midX, midY - 2, midX, midY + 2);
                painter->setPen(ToQColor(clGray));
            }
            own = false;
            node = node.parent();
            x -= indent;
        }
        painter->restore();
    }
};

}  // namespace

TTreeNode::TTreeNode(TTreeNodes* owner, TTreeNode* parent) : owner_(owner), parent_(parent) {}

TTreeNode::~TTreeNode()
{
    for (TTreeNode* c : children_) delete c;
}

TCustomTreeView* TTreeNode::TreeView() const { return owner_->Owner(); }

void TTreeNode::SetText(const QString& text)
{
    text_ = text;
    TreeView()->NodeChanged(this);
}

void TTreeNode::SetImageIndex(int value)
{
    imageIndex_ = value;
    TreeView()->NodeChanged(this);
}

void TTreeNode::SetSelectedIndex(int value)
{
    selectedIndex_ = value;
    TreeView()->NodeChanged(this);
}

void TTreeNode::SetStateIndex(int value)
{
    stateIndex_ = value;
    TreeView()->NodeChanged(this);
}

TTreeNode* TTreeNode::Item(int index) const
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return children_[static_cast<size_t>(index)];
}

namespace {
std::vector<TTreeNode*>& siblingsOf(const TTreeNode* node)
{
    if (node->Parent()) return node->Parent()->ChildList();
    return node->Owner()->Roots();
}
}  // namespace

int TTreeNode::Index() const
{
    auto& list = siblingsOf(this);
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

int TTreeNode::Level() const
{
    int level = 0;
    for (TTreeNode* p = parent_; p; p = p->parent_) ++level;
    return level;
}

int TTreeNode::AbsoluteIndex() const
{
    int i = 0;
    for (TTreeNode* n = owner_->GetFirstNode(); n; n = n->GetNext(), ++i)
        if (n == this) return i;
    return -1;
}

TTreeNode* TTreeNode::getNextSibling() const
{
    auto& list = siblingsOf(this);
    int i = Index();
    return i >= 0 && i + 1 < static_cast<int>(list.size()) ? list[static_cast<size_t>(i + 1)] : nullptr;
}

TTreeNode* TTreeNode::getPrevSibling() const
{
    auto& list = siblingsOf(this);
    int i = Index();
    return i > 0 ? list[static_cast<size_t>(i - 1)] : nullptr;
}

TTreeNode* TTreeNode::GetNext() const
{
    if (!children_.empty()) return children_.front();
    for (const TTreeNode* n = this; n; n = n->parent_)
        if (TTreeNode* s = n->getNextSibling()) return s;
    return nullptr;
}

TTreeNode* TTreeNode::GetPrev() const
{
    TTreeNode* prev = getPrevSibling();
    if (!prev) return parent_;
    while (!prev->children_.empty()) prev = prev->children_.back();
    return prev;
}

void TTreeNode::SetExpanded(bool value)
{
    if (value) Expand(false);
    else Collapse(false);
}

void TTreeNode::Expand(bool recurse)
{
    if (!children_.empty() && !expanded_) TreeView()->ExpandNode(this, true);
    if (recurse)
        for (TTreeNode* c : children_) c->Expand(true);
}

void TTreeNode::Collapse(bool recurse)
{
    if (expanded_) TreeView()->ExpandNode(this, false);
    if (recurse)
        for (TTreeNode* c : children_) c->Collapse(true);
}

bool TTreeNode::Selected() const { return TreeView()->Selected() == this; }

void TTreeNode::SetSelected(bool value)
{
    if (value) TreeView()->SetSelected(this);
    else if (Selected()) TreeView()->SetSelected(nullptr);
}

void TTreeNode::MakeVisible()
{
    for (TTreeNode* p = parent_; p; p = p->parent_) p->Expand(false);
    if (item_ && item_->treeWidget()) item_->treeWidget()->scrollToItem(item_);
}

bool TTreeNode::IsVisible() const
{
    for (TTreeNode* p = parent_; p; p = p->parent_)
        if (!p->expanded_) return false;
    return true;
}

TRect TTreeNode::DisplayRect(bool textOnly) const
{
    if (!item_ || !item_->treeWidget()) return {};
    QTreeWidget* t = item_->treeWidget();
    QRect r = t->visualItemRect(item_);
    if (textOnly) {
        int left = r.left() + (item_->icon(0).isNull() ? 0 : t->iconSize().width() + 4);
        int w = QFontMetrics(t->font()).horizontalAdvance(text_) + 4;
        r = QRect(left, r.top(), w, r.height());
    }
    return TRect(r);
}

bool TTreeNode::EditText() { return TreeView()->StartEdit(this); }

void TTreeNode::EndEdit(bool cancel)
{
    if (item_ && item_->treeWidget()) {
        QTreeWidget* t = item_->treeWidget();
        if (cancel) t->closePersistentEditor(item_, 0);
        t->setCurrentItem(item_);
    }
    TreeView()->FinishEdit(cancel);
}

void TTreeNode::MoveTo(TTreeNode* destination, TNodeAttachMode mode)
{
    if (destination == this) return;
    for (TTreeNode* p = destination; p; p = p->parent_)
        if (p == this) return;  // not into its own subtree
    TTreeNode* newParent = nullptr;
    int index = 0;
    switch (mode) {
    case naAdd:
        newParent = destination ? destination->parent_ : nullptr;
        index = -1;
        break;
    case naAddFirst:
        newParent = destination ? destination->parent_ : nullptr;
        index = 0;
        break;
    case naAddChild:
        newParent = destination;
        index = -1;
        break;
    case naAddChildFirst:
        newParent = destination;
        index = 0;
        break;
    case naInsert:
        newParent = destination ? destination->parent_ : nullptr;
        index = -2;
        break;
    }
    owner_->Detach(this);
    if (index == -2) index = destination ? destination->Index() : 0;
    if (index == -1) index = static_cast<int>(newParent ? newParent->children_.size() : owner_->Roots().size());
    owner_->Attach(this, newParent, index);
}

void TTreeNode::Delete() { owner_->Delete(this); }

void TTreeNode::DeleteChildren()
{
    while (!children_.empty()) owner_->Delete(children_.back());
}

TTreeNodes::~TTreeNodes()
{
    for (TTreeNode* n : roots_) delete n;
}

int TTreeNodes::Count() const
{
    int n = 0;
    for (TTreeNode* node = GetFirstNode(); node; node = node->GetNext()) ++n;
    return n;
}

TTreeNode* TTreeNodes::Item(int absoluteIndex) const
{
    int i = 0;
    for (TTreeNode* node = GetFirstNode(); node; node = node->GetNext(), ++i)
        if (i == absoluteIndex) return node;
    throw EListError("List index out of bounds (" + std::to_string(absoluteIndex) + ")");
}

TTreeNode* TTreeNodes::AttachNew(TTreeNode* parent, int index, const QString& text, void* data)
{
    auto* node = new TTreeNode(this, parent);
    node->SetTextSilently(text);
    node->Data = data;
    auto& list = parent ? parent->ChildList() : roots_;
    index = std::clamp(index, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + index, node);
    view_->NodeAdded(node);
    return node;
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, const QString& text) { return AddObject(sibling, text, nullptr); }

TTreeNode* TTreeNodes::AddObject(TTreeNode* sibling, const QString& text, void* data)
{
    TTreeNode* parent = sibling ? sibling->Parent() : nullptr;
    return AttachNew(parent, static_cast<int>(parent ? parent->ChildList().size() : roots_.size()), text, data);
}

TTreeNode* TTreeNodes::AddFirst(TTreeNode* sibling, const QString& text)
{
    return AttachNew(sibling ? sibling->Parent() : nullptr, 0, text, nullptr);
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const QString& text) { return AddChildObject(parent, text, nullptr); }

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* parent, const QString& text, void* data)
{
    return AttachNew(parent, static_cast<int>(parent ? parent->ChildList().size() : roots_.size()), text, data);
}

TTreeNode* TTreeNodes::AddChildFirst(TTreeNode* parent, const QString& text) { return AttachNew(parent, 0, text, nullptr); }

TTreeNode* TTreeNodes::Insert(TTreeNode* sibling, const QString& text)
{
    if (!sibling) return Add(nullptr, text);
    return AttachNew(sibling->Parent(), sibling->Index(), text, nullptr);
}

void TTreeNodes::Detach(TTreeNode* node)
{
    view_->NodeRemoving(node);
    auto& list = siblingsOf(node);
    list.erase(std::remove(list.begin(), list.end(), node), list.end());
}

void TTreeNodes::Attach(TTreeNode* node, TTreeNode* parent, int index)
{
    node->SetParentNode(parent);
    auto& list = parent ? parent->ChildList() : roots_;
    index = std::clamp(index, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + index, node);
    view_->NodeMoved(node);
}

void TTreeNodes::Delete(TTreeNode* node)
{
    if (!node) return;
    // Deletion is reported for the children first.
    std::function<void(TTreeNode*)> report = [&](TTreeNode* n) {
        for (TTreeNode* c : n->ChildList()) report(c);
        view_->NodeDeleting(n);
    };
    report(node);
    Detach(node);
    delete node;
}

void TTreeNodes::Clear()
{
    while (!roots_.empty()) Delete(roots_.back());
}

void TTreeNodes::BeginUpdate() { ++updating_; }

void TTreeNodes::EndUpdate()
{
    if (updating_ > 0) --updating_;
}

TCustomTreeView::TCustomTreeView(TComponent* owner)
    : TWinControl(owner), items_(std::make_unique<TTreeNodes>(this)), imageLink_(std::make_unique<TChangeLink>())
{
    SetBounds(0, 0, 121, 97);
    SetTabStop(true);
    SetColor(clWindow);
    SetBorderStyle(bsSingle);
    imageLink_->OnChange = TNotifyEvent(this, &TCustomTreeView::imagesChanged);
}

TCustomTreeView::~TCustomTreeView()
{
    SendFreeNotifications();
    DestroyWidget();
    selected_ = editing_ = nullptr;
    items_.reset();
}

QTreeWidget* TCustomTreeView::Tree() const { return dynamic_cast<QTreeWidget*>(WidgetIfAllocated()); }

QWidget* TCustomTreeView::CreateWindowWidget(QWidget* parent) { return new TTreeWidgetBridge(this, parent); }

void TCustomTreeView::InitWidget()
{
    QTreeWidget* t = Tree();
    t->setItemDelegate(new TTreeItemDelegate(this, t));
    t->setHeaderHidden(true);
    t->setColumnCount(1);
    t->setRootIsDecorated(showRoot_);
    t->setIndentation(indent_);
    t->setItemsExpandable(showButtons_);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setFrameStyle(BorderStyle() == bsSingle ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
    RebuildAll();
    QObject::connect(t, &QTreeWidget::currentItemChanged, t, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        if (syncing_) return;
        RunGuarded(this, [&] {
            TTreeNode* node = NodeOf(current);
            if (!CanChange(node)) {
                syncing_ = true;
                Tree()->setCurrentItem(previous);
                syncing_ = false;
                return;
            }
            TTreeNode* old = selected_;
            selected_ = node;
            Change(node);
            if (autoExpand_) autoExpand(node, old);
        });
    });
    QObject::connect(t, &QTreeWidget::itemExpanded, t, [this](QTreeWidgetItem* item) {
        if (syncing_) return;
        TTreeNode* node = NodeOf(item);
        if (!node) return;
        RunGuarded(this, [&] {
            if (!CanExpand(node)) {
                syncing_ = true;
                item->setExpanded(false);
                syncing_ = false;
                return;
            }
            node->SetExpandedFlag(true);
            if (OnExpanded) OnExpanded(this, node);
        });
    });
    QObject::connect(t, &QTreeWidget::itemCollapsed, t, [this](QTreeWidgetItem* item) {
        if (syncing_) return;
        TTreeNode* node = NodeOf(item);
        if (!node) return;
        RunGuarded(this, [&] {
            if (!CanCollapse(node)) {
                syncing_ = true;
                item->setExpanded(true);
                syncing_ = false;
                return;
            }
            node->SetExpandedFlag(false);
            if (OnCollapsed) OnCollapsed(this, node);
        });
    });
    QObject::connect(t, &QTreeWidget::itemChanged, t, [this](QTreeWidgetItem* item, int) {
        if (syncing_ || !editing_ || editing_->QtItem() != item) return;
        editText_ = item->text(0);
        editCommitted_ = true;
    });
    TWinControl::InitWidget();
}

void TCustomTreeView::DestroyWidget()
{
    for (TTreeNode* n = items_ ? items_->GetFirstNode() : nullptr; n; n = n->GetNext()) n->SetQtItem(nullptr);
    TWinControl::DestroyWidget();
}

TTreeNode* TCustomTreeView::NodeOf(QTreeWidgetItem* item) const
{
    if (!item) return nullptr;
    return static_cast<TTreeNode*>(item->data(0, kNodeRole).value<void*>());
}

namespace {
QIcon nodeIcon(TCustomImageList* images, TCustomImageList* states, int index, int state)
{
    QImage image, stateImage;
    if (images && index >= 0 && index < images->Count()) image = images->Image(index);
    if (states && state >= 0 && state < states->Count()) stateImage = states->Image(state);
    if (image.isNull() && stateImage.isNull()) return {};
    if (stateImage.isNull()) return QIcon(QPixmap::fromImage(image));
    if (image.isNull()) return QIcon(QPixmap::fromImage(stateImage));
    QImage both(stateImage.width() + image.width(), std::max(stateImage.height(), image.height()), QImage::Format_ARGB32);
    both.fill(Qt::transparent);
    QPainter p(&both);
    p.drawImage(0, 0, stateImage);
    p.drawImage(stateImage.width(), 0, image);
    p.end();
    return QIcon(QPixmap::fromImage(both));
}
}  // namespace

void TCustomTreeView::applyItem(TTreeNode* node)
{
    QTreeWidgetItem* item = node->QtItem();
    if (!item) return;
    syncing_ = true;
    item->setText(0, node->Text());
    item->setIcon(0, nodeIcon(images_, stateImages_, node == selected_ && node->SelectedIndex() >= 0 ? node->SelectedIndex() : node->ImageIndex(),
                              node->StateIndex()));
    item->setExpanded(node->Expanded());
    syncing_ = false;
}

QTreeWidgetItem* TCustomTreeView::makeItem(TTreeNode* node)
{
    auto* item = new QTreeWidgetItem();
    item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(node)));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    node->SetQtItem(item);
    for (TTreeNode* c : node->ChildList()) item->addChild(makeItem(c));
    return item;
}

void TCustomTreeView::RebuildAll()
{
    QTreeWidget* t = Tree();
    if (!t) return;
    syncing_ = true;
    t->clear();
    for (TTreeNode* root : items_->Roots()) t->addTopLevelItem(makeItem(root));
    for (TTreeNode* n = items_->GetFirstNode(); n; n = n->GetNext()) applyItem(n);
    syncing_ = true;
    if (selected_ && selected_->QtItem()) t->setCurrentItem(selected_->QtItem());
    syncing_ = false;
    if (images_) t->setIconSize(QSize(images_->Width() + (stateImages_ ? stateImages_->Width() : 0), images_->Height()));
}

void TCustomTreeView::NodeAdded(TTreeNode* node)
{
    QTreeWidget* t = Tree();
    if (!t) return;
    syncing_ = true;
    QTreeWidgetItem* item = makeItem(node);
    int index = node->Index();
    if (TTreeNode* parent = node->Parent()) {
        if (parent->QtItem()) parent->QtItem()->insertChild(index, item);
    } else {
        t->insertTopLevelItem(index, item);
    }
    syncing_ = false;
    for (TTreeNode* n = node; n && (n == node || n->Level() > node->Level()); n = n->GetNext()) applyItem(n);
}

void TCustomTreeView::NodeRemoving(TTreeNode* node)
{
    if (editing_ && (editing_ == node)) editing_ = nullptr;
    QTreeWidgetItem* item = node->QtItem();
    if (!item) return;
    std::function<void(TTreeNode*)> clear = [&](TTreeNode* n) {
        n->SetQtItem(nullptr);
        for (TTreeNode* c : n->ChildList()) clear(c);
    };
    clear(node);
    syncing_ = true;
    delete item;
    syncing_ = false;
}

void TCustomTreeView::NodeDeleting(TTreeNode* node)
{
    if (hotNode_ == node) hotNode_ = nullptr;
    if (selected_ == node) selected_ = nullptr;
    if (editing_ == node) editing_ = nullptr;
    Delete(node);
}

void TCustomTreeView::NodeMoved(TTreeNode* node) { NodeAdded(node); }

void TCustomTreeView::NodeChanged(TTreeNode* node) { applyItem(node); }

void TCustomTreeView::ExpandNode(TTreeNode* node, bool expand)
{
    if (expand ? !CanExpand(node) : !CanCollapse(node)) return;
    node->SetExpandedFlag(expand);
    applyItem(node);
    if (expand && OnExpanded) OnExpanded(this, node);
    if (!expand && OnCollapsed) OnCollapsed(this, node);
}

void TCustomTreeView::SetSelected(TTreeNode* node)
{
    if (node == selected_) return;
    if (!CanChange(node)) return;
    TTreeNode* old = selected_;
    selected_ = node;
    if (QTreeWidget* t = Tree()) {
        syncing_ = true;
        if (node && node->QtItem()) t->setCurrentItem(node->QtItem());
        else t->setCurrentItem(nullptr);
        syncing_ = false;
    }
    if (old) applyItem(old);
    if (node) applyItem(node);
    Change(node);
}

TTreeNode* TCustomTreeView::TopItem() const
{
    QTreeWidget* t = Tree();
    return t ? NodeOf(t->itemAt(1, 1)) : items_->GetFirstNode();
}

void TCustomTreeView::SetShowButtons(bool value)
{
    showButtons_ = value;
    if (QTreeWidget* t = Tree()) {
        t->setItemsExpandable(value);
        t->viewport()->update();
    }
}

void TCustomTreeView::SetHideSelection(bool value)
{
    hideSelection_ = value;
    Invalidate();
}

void TCustomTreeView::SetShowLines(bool value)
{
    showLines_ = value;
    Invalidate();
}

void TCustomTreeView::SetRowSelect(bool value)
{
    rowSelect_ = value;
    Invalidate();
}

void TCustomTreeView::SetHotTrack(bool value)
{
    hotTrack_ = value;
    if (!value) setHotNode(nullptr);
}

void TCustomTreeView::setHotNode(TTreeNode* node)
{
    if (node == hotNode_) return;
    QTreeWidget* t = Tree();
    for (TTreeNode* n : {hotNode_, node})
        if (t && n && n->QtItem()) t->viewport()->update(t->visualItemRect(n->QtItem()));
    hotNode_ = node;
}

void TCustomTreeView::autoExpand(TTreeNode* node, TTreeNode* old)
{
    if (node && node->HasChildren() && !node->Expanded()) node->Expand(false);
    if (!old || old == node || KeyboardShiftState().Contains(ssCtrl)) return;
    // The branch left collapses up to the node the two share.
    for (TTreeNode* n = old; n; n = n->Parent()) {
        bool holdsNew = false;
        for (TTreeNode* p = node; p; p = p->Parent()) holdsNew = holdsNew || p == n;
        if (holdsNew) break;
        if (n->Expanded()) n->Collapse(false);
    }
}

QString TCustomTreeView::ToolTipAt(int x, int y) const
{
    QTreeWidget* t = Tree();
    if (!toolTips_ || !t) return {};
    QTreeWidgetItem* item = t->itemAt(x, y);
    TTreeNode* node = NodeOf(item);
    if (!node) return {};
    QRect r = t->visualItemRect(item);
    int iconWidth = item->icon(0).isNull() ? 0 : t->iconSize().width() + 4;
    int textRight = r.left() + iconWidth + QFontMetrics(t->font()).horizontalAdvance(node->Text()) + 6;
    return textRight > t->viewport()->width() ? node->Text() : QString();
}

void TCustomTreeView::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_MOUSEMOVE:
    case WM_SETCURSOR: {
        // The cursor is asked for before the move is handled: both follow the mouse.
        if (hotTrack_) {
            TPoint p = m.Msg == WM_MOUSEMOVE ? PointFromLParam(m.LParam) : LastMousePos();
            setHotNode(GetHitTestInfoAt(p.X, p.Y).Contains(htOnItem) ? GetNodeAt(p.X, p.Y) : nullptr);
        }
        if (m.Msg == WM_SETCURSOR && hotNode_) {
            ShowCursorShape(crHandPoint);
            m.Result = 1;
            break;
        }
        TWinControl::Dispatch(m);
        break;
    }
    case CM_MOUSELEAVE:
        setHotNode(nullptr);
        TWinControl::Dispatch(m);
        break;
    case WM_LBUTTONDOWN: {
        // A click on the selected, collapsed node expands it.
        TTreeNode* before = selected_;
        TWinControl::Dispatch(m);
        TPoint p = PointFromLParam(m.LParam);
        if (autoExpand_ && before && before == selected_ && GetHitTestInfoAt(p.X, p.Y).Contains(htOnItem) &&
            GetNodeAt(p.X, p.Y) == before)
            autoExpand(before, nullptr);
        break;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        TWinControl::Dispatch(m);
        if (hideSelection_) Invalidate();
        break;
    default: TWinControl::Dispatch(m); break;
    }
}

void TCustomTreeView::SetShowRoot(bool value)
{
    showRoot_ = value;
    if (QTreeWidget* t = Tree()) t->setRootIsDecorated(value);
}

void TCustomTreeView::SetIndent(int value)
{
    indent_ = value;
    if (QTreeWidget* t = Tree()) t->setIndentation(value);
}

void TCustomTreeView::imagesChanged(TObject*) { RebuildAll(); }

void TCustomTreeView::SetImages(TCustomImageList* images)
{
    if (images_) images_->UnRegisterChanges(imageLink_.get());
    images_ = images;
    if (images) {
        images->RegisterChanges(imageLink_.get());
        images->FreeNotification(this);
    }
    RebuildAll();
}

void TCustomTreeView::SetStateImages(TCustomImageList* images)
{
    stateImages_ = images;
    if (images) images->FreeNotification(this);
    RebuildAll();
}

void TCustomTreeView::Notification(TComponent* component, TOperation operation)
{
    TWinControl::Notification(component, operation);
    if (operation != TOperation::opRemove) return;
    if (component == images_) {
        images_ = nullptr;
        RebuildAll();
    }
    if (component == stateImages_) {
        stateImages_ = nullptr;
        RebuildAll();
    }
}

TTreeNode* TCustomTreeView::GetNodeAt(int x, int y) const
{
    THitTests hit = GetHitTestInfoAt(x, y);
    if (!(hit.Contains(htOnItem) || hit.Contains(htOnRight) || hit.Contains(htOnButton) || hit.Contains(htOnIndent))) return nullptr;
    QTreeWidget* t = Tree();
    return t ? NodeOf(t->itemAt(x, y)) : nullptr;
}

THitTests TCustomTreeView::GetHitTestInfoAt(int x, int y) const
{
    QTreeWidget* t = Tree();
    if (!t) return {htNowhere};
    QWidget* vp = t->viewport();
    if (y < 0) return {htAbove};
    if (y >= vp->height()) return {htBelow};
    if (x < 0) return {htToLeft};
    if (x >= vp->width()) return {htToRight};
    QTreeWidgetItem* item = t->itemAt(x, y);
    TTreeNode* node = NodeOf(item);
    if (!node) return {htNowhere};
    QRect r = t->visualItemRect(item);
    int indentation = t->indentation();
    if (x < r.left() - indentation) return {htOnIndent};
    if (x < r.left()) return node->HasChildren() ? THitTests{htOnButton} : THitTests{htOnIndent};
    int iconWidth = item->icon(0).isNull() ? 0 : t->iconSize().width() + 4;
    if (x < r.left() + iconWidth) return {htOnItem, htOnIcon};
    int textRight = r.left() + iconWidth + QFontMetrics(t->font()).horizontalAdvance(node->Text()) + 6;
    if (x < textRight) return {htOnItem, htOnLabel};
    return {htOnRight};
}

void TCustomTreeView::FullExpand()
{
    for (TTreeNode* n = items_->GetFirstNode(); n; n = n->GetNext()) n->Expand(false);
}

void TCustomTreeView::FullCollapse()
{
    for (TTreeNode* n = items_->GetFirstNode(); n; n = n->GetNext()) n->Collapse(false);
}

void TCustomTreeView::AlphaSort()
{
    std::function<void(std::vector<TTreeNode*>&)> sort = [&](std::vector<TTreeNode*>& list) {
        std::stable_sort(list.begin(), list.end(), [](TTreeNode* a, TTreeNode* b) { return QString::compare(a->Text(), b->Text(), Qt::CaseInsensitive) < 0; });
        for (TTreeNode* n : list) sort(n->ChildList());
    };
    sort(items_->Roots());
    RebuildAll();
}

bool TCustomTreeView::StartEdit(TTreeNode* node)
{
    QTreeWidget* t = Tree();
    if (!node || readOnly_ || !t || !node->QtItem()) return false;
    if (!CanEdit(node)) return false;
    editing_ = node;
    editCommitted_ = false;
    t->editItem(node->QtItem(), 0);
    return true;
}

void TCustomTreeView::FinishEdit(bool cancel)
{
    TTreeNode* node = editing_;
    if (!node) return;
    editing_ = nullptr;
    // A label left as it was is accepted too (the widget reports no change for it).
    const bool accepted = !cancel;
    const QString text = editCommitted_ ? editText_ : node->Text();
    editCommitted_ = false;
    applyItem(node);  // the node's own text until Edit takes the new one
    if (accepted) Edit(node, text);
    else EditCancelled(node);
}

void TCustomTreeView::EditCancelled(TTreeNode* node)
{
    if (OnCancelEdit) OnCancelEdit(this, node);
}

void TCustomTreeView::Change(TTreeNode* node)
{
    if (OnChange) OnChange(this, node);
}

bool TCustomTreeView::CanChange(TTreeNode* node)
{
    bool allow = true;
    if (OnChanging) OnChanging(this, node, allow);
    return allow;
}

void TCustomTreeView::Edit(TTreeNode* node, QString text)
{
    if (OnEdited) OnEdited(this, node, text);
    node->SetText(text);
}

bool TCustomTreeView::CanEdit(TTreeNode* node)
{
    bool allow = true;
    if (OnEditing) OnEditing(this, node, allow);
    return allow;
}

bool TCustomTreeView::CanExpand(TTreeNode* node)
{
    bool allow = true;
    if (OnExpanding) OnExpanding(this, node, allow);
    return allow;
}

bool TCustomTreeView::CanCollapse(TTreeNode* node)
{
    bool allow = true;
    if (OnCollapsing) OnCollapsing(this, node, allow);
    return allow;
}

void TCustomTreeView::Delete(TTreeNode* node)
{
    if (OnDeletion) OnDeletion(this, node);
}

// ---------------------------------------------------------------------------------------------
// Up-down

TUpDown::TUpDown(TComponent* owner) : TCustomControl(owner), repeat_(std::make_unique<TTimer>(nullptr))
{
    ControlStyle << csOpaque;
    ControlStyle >> csAcceptsControls;
    ControlStyle >> csDoubleClicks;
    SetBounds(0, 0, 17, 25);
    repeat_->SetEnabled(false);
    repeat_->OnTimer = TNotifyEvent([this](TObject*) { repeatTick(); });
}

TUpDown::~TUpDown() = default;

void TUpDown::SetPosition(int value)
{
    position_ = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
}

void TUpDown::SetOrientation(TUDOrientation value)
{
    orientation_ = value;
    Invalidate();
}

bool TUpDown::CanChange()
{
    bool allow = true;
    if (OnChanging) OnChanging(this, allow);
    return allow;
}

void TUpDown::Click(TUDBtnType button)
{
    if (OnClick) OnClick(this, button);
}

void TUpDown::Press(TUDBtnType button)
{
    if (!CanChange()) return;
    int next = position_ + (button == btNext ? increment_ : -increment_);
    if (next > max_) next = wrap_ ? min_ : max_;
    if (next < min_) next = wrap_ ? max_ : min_;
    position_ = next;
    Click(button);
}

void TUpDown::repeatTick()
{
    repeat_->SetInterval(100);
    if (pressed_ >= 0) Press(static_cast<TUDBtnType>(pressed_));
}

void TUpDown::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomControl::MouseDown(button, shift, x, y);
    if (button != mbLeft || !Enabled()) return;
    bool first = orientation_ == udVertical ? y < Height() / 2 : x >= Width() / 2;
    pressed_ = first ? btNext : btPrev;
    Invalidate();
    Press(static_cast<TUDBtnType>(pressed_));
    repeat_->SetInterval(400);
    repeat_->SetEnabled(true);
}

void TUpDown::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomControl::MouseUp(button, shift, x, y);
    repeat_->SetEnabled(false);
    pressed_ = -1;
    Invalidate();
}

void TUpDown::Paint()
{
    TCanvas* c = Canvas();
    int w = Width(), h = Height();
    TRect a, b;
    unsigned da, db;
    if (orientation_ == udVertical) {
        a = TRect(0, 0, w, h / 2);
        b = TRect(0, h / 2, w, h);
        da = win::DFCS_SCROLLUP;
        db = win::DFCS_SCROLLDOWN;
    } else {
        a = TRect(w / 2, 0, w, h);
        b = TRect(0, 0, w / 2, h);
        da = win::DFCS_SCROLLRIGHT;
        db = win::DFCS_SCROLLLEFT;
    }
    unsigned off = Enabled() ? 0 : win::DFCS_INACTIVE;
    win::DrawFrameControl(c, &a, win::DFC_SCROLL, da | off | (pressed_ == btNext ? win::DFCS_PUSHED : 0));
    win::DrawFrameControl(c, &b, win::DFC_SCROLL, db | off | (pressed_ == btPrev ? win::DFCS_PUSHED : 0));
}

// ---------------------------------------------------------------------------------------------
// Month calendar

namespace {

// Sends mouse presses and releases on a composite widget's parts to the control after Qt's
// own handling, in the control's client coordinates.
class TPartMouseFilter : public QObject {
public:
    TPartMouseFilter(TControl* control, QWidget* client, QObject* parent) : QObject(parent), control_(control), client_(client) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto type = e->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w == client_) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        QPoint p = w->mapTo(client_, me->position().toPoint());
        w->removeEventFilter(this);
        QCoreApplication::sendEvent(w, e);  // Qt's own handling first
        w->installEventFilter(this);
        uint32_t base = me->button() == Qt::LeftButton ? WM_LBUTTONDOWN : me->button() == Qt::RightButton ? WM_RBUTTONDOWN : 0;
        if (base) {
            uint32_t msg = base + (type == QEvent::MouseButtonRelease ? 1 : 0);
            RunGuarded(control_, [&] { control_->Perform(msg, 0, MakeLParam(p.x(), p.y())); });
        }
        return true;
    }

private:
    TControl* control_;
    QWidget* client_;
};

}  // namespace

void TMonthCalColors::set(TColor& field, TColor value)
{
    if (field == value) return;
    field = value;
    if (OnChange) OnChange(this);
}

void TMonthCalColors::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TMonthCalColors*>(&source);
    if (!other) return TPersistent::Assign(source);
    back_ = other->back_;
    text_ = other->text_;
    titleBack_ = other->titleBack_;
    titleText_ = other->titleText_;
    monthBack_ = other->monthBack_;
    trailingText_ = other->trailingText_;
    if (OnChange) OnChange(this);
}

TMonthCalendar::TMonthCalendar(TComponent* owner)
    : TWinControl(owner), date_(QDate::currentDate()), colors_(std::make_unique<TMonthCalColors>())
{
    SetBounds(0, 0, 191, 154);
    SetTabStop(true);
    SetColor(clWindow);
    // Its parts take the mouse themselves while a button is down; a capture of the whole
    // calendar would take the release away from the day or button pressed.
    ControlStyle >> csCaptureMouse;
    colors_->OnChange = TNotifyEvent(this, &TMonthCalendar::applyColors);
}

TMonthCalendar::~TMonthCalendar() { colors_->OnChange = TNotifyEvent(); }

void TMonthCalendar::SetMinDate(const QDate& date)
{
    minDate_ = date;
    applyRange();
}

void TMonthCalendar::SetMaxDate(const QDate& date)
{
    maxDate_ = date;
    applyRange();
}

void TMonthCalendar::applyRange()
{
    if (minDate_.isValid() && date_ < minDate_) date_ = minDate_;
    if (maxDate_.isValid() && date_ > maxDate_) date_ = maxDate_;
    QCalendarWidget* cal = Calendar();
    if (!cal) return;
    QSignalBlocker block(cal);
    // QCalendarWidget's own ends stand for an open range.
    cal->setDateRange(minDate_.isValid() ? minDate_ : QDate(100, 1, 1), maxDate_.isValid() ? maxDate_ : QDate(9999, 12, 31));
    cal->setSelectedDate(date_);
}

void TMonthCalendar::applyColors(TObject*)
{
    QCalendarWidget* cal = Calendar();
    if (!cal) return;
    const TMonthCalColors& c = *colors_;
    QPalette pal = cal->palette();
    pal.setColor(QPalette::Window, ToQColor(c.BackColor()));
    cal->setPalette(pal);
    if (auto* view = cal->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        QPalette vp = view->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            vp.setColor(g, QPalette::Base, ToQColor(c.MonthBackColor()));
            vp.setColor(g, QPalette::Text, ToQColor(c.TextColor()));
        }
        vp.setColor(QPalette::Disabled, QPalette::Base, ToQColor(c.MonthBackColor()));
        vp.setColor(QPalette::Disabled, QPalette::Text, ToQColor(c.TrailingTextColor()));
        view->setPalette(vp);
    }
    if (auto* bar = cal->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"))) {
        QPalette bp = bar->palette();
        for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::Window, QPalette::Button})
            bp.setColor(role, ToQColor(c.TitleBackColor()));
        for (QPalette::ColorRole role : {QPalette::HighlightedText, QPalette::WindowText, QPalette::ButtonText})
            bp.setColor(role, ToQColor(c.TitleTextColor()));
        bar->setPalette(bp);
        bar->setAutoFillBackground(true);
    }
}

QCalendarWidget* TMonthCalendar::Calendar() const { return dynamic_cast<QCalendarWidget*>(WidgetIfAllocated()); }

QWidget* TMonthCalendar::CreateWindowWidget(QWidget* parent) { return new TBridgeWidget<QCalendarWidget>(this, parent); }

void TMonthCalendar::InitWidget()
{
    QCalendarWidget* cal = Calendar();
    cal->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    applyRange();
    applyColors();
    auto* filter = new TPartMouseFilter(this, cal, cal);
    for (QWidget* part : cal->findChildren<QWidget*>()) part->installEventFilter(filter);
    QObject::connect(cal, &QCalendarWidget::selectionChanged, cal, [this] {
        RunGuarded(this, [this] {
            date_ = Calendar()->selectedDate();
            if (OnChange) OnChange(this);
        });
    });
    TWinControl::InitWidget();
}

QDate TMonthCalendar::Date() const
{
    if (QCalendarWidget* cal = Calendar()) return cal->selectedDate();
    return date_;
}

void TMonthCalendar::SetDate(const QDate& date)
{
    date_ = date;
    if (minDate_.isValid() && date_ < minDate_) date_ = minDate_;
    if (maxDate_.isValid() && date_ > maxDate_) date_ = maxDate_;
    if (QCalendarWidget* cal = Calendar()) {
        QSignalBlocker block(cal);
        cal->setSelectedDate(date_);
        cal->setCurrentPage(date_.year(), date_.month());
    }
}

TRect TMonthCalendar::MinReqRect() const
{
    QSize s = const_cast<TMonthCalendar*>(this)->Widget()->sizeHint();
    return {0, 0, s.width(), s.height()};
}

unsigned TMonthCalendar::HitTest(TPoint p) const
{
    QCalendarWidget* cal = Calendar();
    if (!cal || !cal->rect().contains(p.ToQt())) return MCHT_NOWHERE;
    auto inside = [&](const char* name) {
        QWidget* w = cal->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisible() && QRect(w->mapTo(cal, QPoint(0, 0)), w->size()).contains(p.ToQt());
    };
    if (inside("qt_calendar_prevmonth")) return MCHT_TITLEBTNPREV;
    if (inside("qt_calendar_nextmonth")) return MCHT_TITLEBTNNEXT;
    if (inside("qt_calendar_monthbutton")) return MCHT_TITLEMONTH;
    if (inside("qt_calendar_yearbutton") || inside("qt_calendar_yearedit")) return MCHT_TITLEYEAR;
    if (inside("qt_calendar_navigationbar")) return MCHT_TITLEBK;
    auto* view = cal->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    if (!view) return MCHT_CALENDARBK;
    QPoint vp = view->viewport()->mapFrom(cal, p.ToQt());
    QModelIndex index = view->indexAt(vp);
    if (!index.isValid()) return MCHT_CALENDARBK;
    if (index.row() == 0 && cal->horizontalHeaderFormat() != QCalendarWidget::NoHorizontalHeader) return MCHT_CALENDARDAY;
    int day = index.data(Qt::DisplayRole).toInt();
    if (index.row() <= 2 && day > 20) return MCHT_CALENDARDATEPREV;
    if (index.row() >= 5 && day < 15) return MCHT_CALENDARDATENEXT;
    return MCHT_CALENDARDATE;
}

}  // namespace vcl
