// The common controls: status bar, page control, list view, tree view, up-down buttons and
// the month calendar. GUI thread only.
#pragma once

#include <QDate>
#include <QString>
#include <memory>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/GuiStrings.h"
#include "platform/ui/ImgList.h"

class QTreeWidget;
class QTreeWidgetItem;
class QCalendarWidget;

namespace vcl {

class TStatusBar;

// ---------------------------------------------------------------------------------------------
// Status bar

enum TStatusPanelStyle { psText, psOwnerDraw };
enum TStatusPanelBevel { pbNone, pbLowered, pbRaised };

class TStatusPanel {
public:
    explicit TStatusPanel(TStatusBar* bar) : bar_(bar) {}
    QString Text() const { return text_; }
    void SetText(const QString& text);
    int Width() const { return width_; }
    void SetWidth(int width);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment value);
    TStatusPanelBevel Bevel() const { return bevel_; }
    void SetBevel(TStatusPanelBevel value);
    TStatusPanelStyle Style() const { return style_; }
    void SetStyle(TStatusPanelStyle value);
    int Index() const;

private:
    TStatusBar* bar_;
    QString text_;
    int width_ = 50;
    TAlignment alignment_ = taLeftJustify;
    TStatusPanelBevel bevel_ = pbLowered;
    TStatusPanelStyle style_ = psText;
};

// The panels of a status bar, owned by it.
class TStatusPanels {
public:
    explicit TStatusPanels(TStatusBar* bar) : bar_(bar) {}
    TStatusPanel* Add();
    int Count() const { return static_cast<int>(panels_.size()); }
    // Raises EListError for an index out of range.
    TStatusPanel* Items(int index) const;
    TStatusPanel* operator[](int index) const { return Items(index); }
    void Delete(int index);
    void Clear();
    int IndexOf(const TStatusPanel* panel) const;

private:
    TStatusBar* bar_;
    std::vector<std::unique_ptr<TStatusPanel>> panels_;
};

using TDrawPanelEvent = TClosure<void(TStatusBar* StatusBar, TStatusPanel* Panel, const TRect& Rect)>;

// Panels side by side at the bottom of a form (the last one reaches the right edge), or one
// simple text.
class TStatusBar : public TCustomControl {
public:
    explicit TStatusBar(TComponent* owner);
    ~TStatusBar() override;

    TStatusPanels* Panels() const { return panels_.get(); }
    bool SimplePanel() const { return simplePanel_; }
    void SetSimplePanel(bool value);
    QString SimpleText() const { return simpleText_; }
    void SetSimpleText(const QString& text);
    bool SizeGrip() const { return sizeGrip_; }
    void SetSizeGrip(bool value);
    // The rectangle of panel index in client coordinates.
    TRect PanelRect(int index) const;

    TDrawPanelEvent OnDrawPanel;

    // For the panels.
    void PanelsChanged() { Invalidate(); }

protected:
    void Paint() override;
    virtual void DrawPanel(TStatusPanel* panel, const TRect& rect);

private:
    std::unique_ptr<TStatusPanels> panels_;
    bool simplePanel_ = false;
    QString simpleText_;
    bool sizeGrip_ = true;
};

// ---------------------------------------------------------------------------------------------
// Page control

class TPageControl;

class TTabSheet : public TWinControl {
public:
    explicit TTabSheet(TComponent* owner);
    ~TTabSheet() override;
    TPageControl* PageControl() const { return pageControl_; }
    void SetPageControl(TPageControl* control);
    int PageIndex() const;
    void SetPageIndex(int index);
    // The index among the visible tabs, -1 when the tab is hidden.
    int TabIndex() const;
    bool TabVisible() const { return tabVisible_; }
    void SetTabVisible(bool value);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int value) { imageIndex_ = value; }
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;

protected:
    void TextChanged() override;

private:
    friend class TPageControl;
    TPageControl* pageControl_ = nullptr;
    bool tabVisible_ = true;
    int imageIndex_ = -1;
};

using TTabChangingEvent = TClosure<void(TObject* Sender, bool& AllowChange)>;
using TDrawTabEvent = TClosure<void(TPageControl* Control, int TabIndex, const TRect& Rect, bool Active)>;

// Pages with tabs; the active page fills the area under the tabs.
class TPageControl : public TCustomControl {
public:
    explicit TPageControl(TComponent* owner);
    ~TPageControl() override;

    int PageCount() const { return static_cast<int>(pages_.size()); }
    TTabSheet* Pages(int index) const;
    TTabSheet* ActivePage() const { return activePage_; }
    void SetActivePage(TTabSheet* page);
    int ActivePageIndex() const;
    void SetActivePageIndex(int index);
    // The active page's index among the visible tabs.
    int TabIndex() const;
    int TabHeight() const { return tabHeight_; }
    void SetTabHeight(int value);
    int TabWidth() const { return tabWidth_; }
    void SetTabWidth(int value);
    // Tabs are drawn by DrawTab (OnDrawTab) instead of their captions.
    bool OwnerDraw() const { return ownerDraw_; }
    void SetOwnerDraw(bool value);
    TCustomImageList* Images() const { return images_; }
    void SetImages(TCustomImageList* images) { images_ = images; }
    // Rectangle of visible tab index (client coordinates); -1 for a point on no tab.
    TRect TabRect(int index) const;
    int IndexOfTabAt(int x, int y) const;
    void SelectNextPage(bool goForward);
    void AdjustClientRect(TRect& rect) const override;

    TNotifyEvent OnChange;
    TTabChangingEvent OnChanging;
    TDrawTabEvent OnDrawTab;

    // For the sheets.
    void InsertPage(TTabSheet* page);
    void RemovePage(TTabSheet* page);
    void PagesChanged();

protected:
    void Paint() override;
    // Draws the inside of an owner-drawn tab (fires OnDrawTab).
    virtual void DrawTab(int tabIndex, const TRect& rect, bool active);
    virtual bool CanChange();
    virtual void Change();
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void KeyDown(TKey& key, TShiftState shift) override;
    intptr_t DialogCode() const override { return DLGC_WANTARROWS; }

private:
    friend class TTabSheet;
    std::vector<TTabSheet*> visibleTabs() const;
    void showActive();

    std::vector<TTabSheet*> pages_;
    TTabSheet* activePage_ = nullptr;
    int tabHeight_ = 0;
    int tabWidth_ = 0;
    bool ownerDraw_ = false;
    TCustomImageList* images_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// List view (report style)

class TListView;
class TListItems;

class TListColumn {
public:
    QString Caption;
    int Width = 50;
    TAlignment Alignment = taLeftJustify;
};

class TListItem {
public:
    explicit TListItem(TListItems* owner);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    TStrings* SubItems() const { return subItems_.get(); }
    void* Data = nullptr;
    int ImageIndex = -1;
    bool Selected() const;
    void SetSelected(bool value);
    int Index() const;
    // Removes the item from its list and frees it.
    void Delete();

private:
    void changed(TObject*);
    TListItems* owner_;
    QString caption_;
    std::unique_ptr<TStrings> subItems_;
};

class TListItems {
public:
    explicit TListItems(TListView* view) : view_(view) {}
    TListItem* Add();
    TListItem* Insert(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    TListItem* Items(int index) const;
    TListItem* operator[](int index) const { return Items(index); }
    void Delete(int index);
    void Clear();
    int IndexOf(const TListItem* item) const;
    void BeginUpdate() { ++updating_; }
    void EndUpdate();
    TListView* Owner() const { return view_; }
    void ItemChanged(TListItem* item);

private:
    TListView* view_;
    std::vector<std::unique_ptr<TListItem>> items_;
    int updating_ = 0;
    bool dirty_ = false;
};

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
using TLVSelectItemEvent = TClosure<void(TObject* Sender, TListItem* Item, bool Selected)>;

class TListView : public TWinControl {
public:
    explicit TListView(TComponent* owner);
    ~TListView() override;

    TListColumn* AddColumn(const QString& caption, int width);
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    TListColumn* Columns(int index) const;
    void ClearColumns();
    TListItems* Items() const { return items_.get(); }
    TViewStyle ViewStyle = vsReport;
    bool RowSelect() const { return rowSelect_; }
    void SetRowSelect(bool value);
    bool GridLines() const { return gridLines_; }
    void SetGridLines(bool value);
    bool ReadOnly = true;
    bool MultiSelect() const { return multiSelect_; }
    void SetMultiSelect(bool value);
    bool ShowColumnHeaders() const { return showHeaders_; }
    void SetShowColumnHeaders(bool value);
    TListItem* Selected() const;
    void SetSelected(TListItem* item);
    int ItemIndex() const;
    void SetItemIndex(int index);
    // The item at a client point, or null.
    TListItem* GetItemAt(int x, int y) const;

    TLVSelectItemEvent OnSelectItem;

    // For the items.
    void Rebuild();
    void UpdateItem(TListItem* item);
    void SelectItem(TListItem* item, bool selected);
    bool ItemSelected(const TListItem* item) const;

protected:
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    QAbstractScrollArea* ScrollArea() const override { return nullptr; }
    bool NativeInput() const override { return true; }
    intptr_t DialogCode() const override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
    QTreeWidget* Tree() const;

private:
    void rebuildColumns();
    std::vector<std::unique_ptr<TListColumn>> columns_;
    std::unique_ptr<TListItems> items_;
    bool rowSelect_ = true;
    bool gridLines_ = false;
    bool multiSelect_ = false;
    bool showHeaders_ = true;
    bool syncing_ = false;
    TListItem* selected_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Tree view

class TCustomTreeView;
class TTreeNodes;

enum TNodeAttachMode { naAdd, naAddFirst, naAddChild, naAddChildFirst, naInsert };
enum THitTest { htAbove, htBelow, htNowhere, htOnItem, htOnButton, htOnIcon, htOnIndent, htOnLabel, htOnRight, htOnStateIcon, htToLeft, htToRight };
using THitTests = TSet<THitTest>;

class TTreeNode {
public:
    TTreeNode(TTreeNodes* owner, TTreeNode* parent);
    ~TTreeNode();
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;

    QString Text() const { return text_; }
    void SetText(const QString& text);
    void* Data = nullptr;
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int value);
    int SelectedIndex() const { return selectedIndex_; }
    void SetSelectedIndex(int value);
    int StateIndex() const { return stateIndex_; }
    void SetStateIndex(int value);

    TTreeNode* Parent() const { return parent_; }
    int Count() const { return static_cast<int>(children_.size()); }
    TTreeNode* Item(int index) const;
    bool HasChildren() const { return !children_.empty(); }
    int Index() const;
    int Level() const;
    // The node's position in the depth-first order of all nodes.
    int AbsoluteIndex() const;
    TTreeNode* getFirstChild() const { return children_.empty() ? nullptr : children_.front(); }
    TTreeNode* GetLastChild() const { return children_.empty() ? nullptr : children_.back(); }
    TTreeNode* getNextSibling() const;
    TTreeNode* getPrevSibling() const;
    // The next and previous node in depth-first order.
    TTreeNode* GetNext() const;
    TTreeNode* GetPrev() const;
    bool IsFirstNode() const { return !parent_ && !getPrevSibling(); }

    bool Expanded() const { return expanded_; }
    void SetExpanded(bool value);
    void Expand(bool recurse);
    void Collapse(bool recurse);
    bool Selected() const;
    void SetSelected(bool value);
    bool Focused() const { return Selected(); }
    void MakeVisible();
    bool IsVisible() const;
    TRect DisplayRect(bool textOnly) const;
    // Starts editing the label in place; false when the tree is read-only.
    bool EditText();
    void EndEdit(bool cancel);

    // Moves the node (with its children) relative to destination.
    void MoveTo(TTreeNode* destination, TNodeAttachMode mode);
    // Frees the node and its children.
    void Delete();
    void DeleteChildren();
    TCustomTreeView* TreeView() const;
    TTreeNodes* Owner() const { return owner_; }

    // For the platform.
    QTreeWidgetItem* QtItem() const { return item_; }
    void SetQtItem(QTreeWidgetItem* item) { item_ = item; }
    std::vector<TTreeNode*>& ChildList() { return children_; }
    void SetParentNode(TTreeNode* parent) { parent_ = parent; }
    void SetTextSilently(const QString& text) { text_ = text; }
    void SetExpandedFlag(bool value) { expanded_ = value; }

private:
    TTreeNodes* owner_;
    TTreeNode* parent_;
    std::vector<TTreeNode*> children_;
    QString text_;
    int imageIndex_ = -1;
    int selectedIndex_ = -1;
    int stateIndex_ = -1;
    bool expanded_ = false;
    QTreeWidgetItem* item_ = nullptr;
};

// The nodes of a tree view, owned by it; every node is freed with the tree.
class TTreeNodes {
public:
    explicit TTreeNodes(TCustomTreeView* view) : view_(view) {}
    ~TTreeNodes();

    // Every node, in depth-first order.
    int Count() const;
    TTreeNode* Item(int absoluteIndex) const;
    TTreeNode* operator[](int index) const { return Item(index); }
    TTreeNode* GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front(); }
    // A new last sibling of sibling (a root when null).
    TTreeNode* Add(TTreeNode* sibling, const QString& text);
    TTreeNode* AddObject(TTreeNode* sibling, const QString& text, void* data);
    TTreeNode* AddFirst(TTreeNode* sibling, const QString& text);
    TTreeNode* AddChild(TTreeNode* parent, const QString& text);
    TTreeNode* AddChildObject(TTreeNode* parent, const QString& text, void* data);
    TTreeNode* AddChildFirst(TTreeNode* parent, const QString& text);
    // A new node just before sibling.
    TTreeNode* Insert(TTreeNode* sibling, const QString& text);
    void Delete(TTreeNode* node);
    void Clear();
    void BeginUpdate();
    void EndUpdate();
    TCustomTreeView* Owner() const { return view_; }

    // For the platform.
    std::vector<TTreeNode*>& Roots() { return roots_; }
    TTreeNode* AttachNew(TTreeNode* parent, int index, const QString& text, void* data);
    void Detach(TTreeNode* node);
    void Attach(TTreeNode* node, TTreeNode* parent, int index);

private:
    TCustomTreeView* view_;
    std::vector<TTreeNode*> roots_;
    int updating_ = 0;
};

using TTVChangedEvent = TClosure<void(TObject* Sender, TTreeNode* Node)>;
using TTVChangingEvent = TClosure<void(TObject* Sender, TTreeNode* Node, bool& AllowChange)>;
using TTVEditingEvent = TClosure<void(TObject* Sender, TTreeNode* Node, bool& AllowEdit)>;
using TTVEditedEvent = TClosure<void(TObject* Sender, TTreeNode* Node, QString& S)>;
using TTVExpandingEvent = TClosure<void(TObject* Sender, TTreeNode* Node, bool& AllowExpansion)>;

class TCustomTreeView : public TWinControl {
public:
    explicit TCustomTreeView(TComponent* owner);
    ~TCustomTreeView() override;

    TTreeNodes* Items() const { return items_.get(); }
    TTreeNode* Selected() const { return selected_; }
    void SetSelected(TTreeNode* node);
    TTreeNode* TopItem() const;
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    // The selected node is drawn as selected only while the tree has the focus.
    bool HideSelection() const { return hideSelection_; }
    void SetHideSelection(bool value);
    bool ShowButtons() const { return showButtons_; }
    void SetShowButtons(bool value);
    // Dotted lines join each node to its parent and its siblings.
    bool ShowLines() const { return showLines_; }
    void SetShowLines(bool value);
    bool ShowRoot() const { return showRoot_; }
    void SetShowRoot(bool value);
    // The selection is drawn across the whole row, not only behind the node's text.
    bool RowSelect() const { return rowSelect_; }
    void SetRowSelect(bool value);
    // The node under the mouse is drawn underlined in clHotLight, with the hand cursor.
    bool HotTrack() const { return hotTrack_; }
    void SetHotTrack(bool value);
    // Selecting a node by the mouse or the keyboard expands it and collapses the node it
    // leaves (unless that one holds the new node, or Ctrl is held).
    bool AutoExpand() const { return autoExpand_; }
    void SetAutoExpand(bool value) { autoExpand_ = value; }
    // A node whose text the tree cuts off shows it whole in a tooltip while the mouse rests
    // on it.
    bool ToolTips() const { return toolTips_; }
    void SetToolTips(bool value) { toolTips_ = value; }
    int Indent() const { return indent_; }
    void SetIndent(int value);
    TCustomImageList* Images() const { return images_; }
    void SetImages(TCustomImageList* images);
    TCustomImageList* StateImages() const { return stateImages_; }
    void SetStateImages(TCustomImageList* images);

    // The node at a client point (null when none) and what part of it the point is on.
    TTreeNode* GetNodeAt(int x, int y) const;
    THitTests GetHitTestInfoAt(int x, int y) const;
    bool IsEditing() const { return editing_ != nullptr; }
    void FullExpand();
    void FullCollapse();
    void AlphaSort();

    TTVChangedEvent OnChange;
    TTVChangingEvent OnChanging;
    TTVEditingEvent OnEditing;
    TTVEditedEvent OnEdited;
    TTVChangedEvent OnCancelEdit;
    TTVExpandingEvent OnExpanding;
    TTVChangedEvent OnExpanded;
    TTVExpandingEvent OnCollapsing;
    TTVChangedEvent OnCollapsed;
    TTVChangedEvent OnDeletion;

    // For the nodes and the widget.
    TTreeNode* HotNode() const { return hotNode_; }
    // The text a tooltip shows for the point (client coordinates): the node's text when the
    // tree cuts it off there, else empty.
    QString ToolTipAt(int x, int y) const;
    void NodeAdded(TTreeNode* node);
    void NodeRemoving(TTreeNode* node);
    void NodeChanged(TTreeNode* node);
    void NodeMoved(TTreeNode* node);
    void NodeDeleting(TTreeNode* node);
    bool StartEdit(TTreeNode* node);
    void FinishEdit(bool cancel);
    void RebuildAll();
    TTreeNode* NodeOf(QTreeWidgetItem* item) const;
    void ExpandNode(TTreeNode* node, bool expand);

protected:
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    void DestroyWidget() override;
    QAbstractScrollArea* ScrollArea() const override { return nullptr; }
    bool NativeInput() const override { return true; }
    intptr_t DialogCode() const override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
    QTreeWidget* Tree() const;

    // The selection moved to node (fires OnChange).
    virtual void Change(TTreeNode* node);
    virtual bool CanChange(TTreeNode* node);
    // A label edit ended with text accepted (fires OnEdited, then takes the text).
    virtual void Edit(TTreeNode* node, QString text);
    // A label edit ended without taking its text (Esc, or nothing typed); fires OnCancelEdit.
    virtual void EditCancelled(TTreeNode* node);
    virtual bool CanEdit(TTreeNode* node);
    virtual bool CanExpand(TTreeNode* node);
    virtual bool CanCollapse(TTreeNode* node);
    virtual void Delete(TTreeNode* node);
    void Notification(TComponent* component, TOperation operation) override;
    void Dispatch(TMessage& message) override;

private:
    void setHotNode(TTreeNode* node);
    void autoExpand(TTreeNode* node, TTreeNode* old);
    QTreeWidgetItem* makeItem(TTreeNode* node);
    void applyItem(TTreeNode* node);
    void imagesChanged(TObject*);

    std::unique_ptr<TTreeNodes> items_;
    TTreeNode* selected_ = nullptr;
    TTreeNode* editing_ = nullptr;
    bool readOnly_ = false;
    bool hideSelection_ = true;
    bool showButtons_ = true;
    bool showLines_ = true;
    bool showRoot_ = true;
    bool rowSelect_ = false;
    bool hotTrack_ = false;
    bool autoExpand_ = false;
    bool toolTips_ = true;
    TTreeNode* hotNode_ = nullptr;
    int indent_ = 19;
    TCustomImageList* images_ = nullptr;
    TCustomImageList* stateImages_ = nullptr;
    std::unique_ptr<TChangeLink> imageLink_;
    bool syncing_ = false;
    QString editText_;
    bool editCommitted_ = false;
};

class TTreeView : public TCustomTreeView {
public:
    using TCustomTreeView::TCustomTreeView;
};

// ---------------------------------------------------------------------------------------------
// Up-down buttons

enum TUDBtnType { btNext, btPrev };
enum TUDOrientation { udHorizontal, udVertical };
using TUDClickEvent = TClosure<void(TObject* Sender, TUDBtnType Button)>;
using TUDChangingEvent = TClosure<void(TObject* Sender, bool& AllowChange)>;

// Two arrow buttons that step Position between Min and Max (wrapping with Wrap); held down,
// a button repeats.
class TUpDown : public TCustomControl {
public:
    explicit TUpDown(TComponent* owner);
    ~TUpDown() override;

    int Min() const { return min_; }
    void SetMin(int value) { min_ = value; }
    int Max() const { return max_; }
    void SetMax(int value) { max_ = value; }
    int Position() const { return position_; }
    void SetPosition(int value);
    int Increment() const { return increment_; }
    void SetIncrement(int value) { increment_ = value; }
    bool Wrap() const { return wrap_; }
    void SetWrap(bool value) { wrap_ = value; }
    TUDOrientation Orientation() const { return orientation_; }
    void SetOrientation(TUDOrientation value);

    TUDClickEvent OnClick;
    TUDChangingEvent OnChanging;

    // Steps as a click of the button does.
    void Press(TUDBtnType button);

protected:
    void Paint() override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    virtual bool CanChange();
    virtual void Click(TUDBtnType button);
    using TCustomControl::Click;

private:
    void repeatTick();
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int increment_ = 1;
    bool wrap_ = false;
    TUDOrientation orientation_ = udVertical;
    int pressed_ = -1;  // the button held down, -1 none
    std::unique_ptr<class TTimer> repeat_;
};

// ---------------------------------------------------------------------------------------------
// Month calendar

// Parts of the calendar a point lies on (MonthCal_HitTest).
constexpr unsigned MCHT_NOWHERE = 0x00000000;
constexpr unsigned MCHT_TITLE = 0x00010000;
constexpr unsigned MCHT_CALENDAR = 0x00020000;
constexpr unsigned MCHT_TODAYLINK = 0x00030000;
constexpr unsigned MCHT_NEXT = 0x01000000;
constexpr unsigned MCHT_PREV = 0x02000000;
constexpr unsigned MCHT_TITLEBK = MCHT_TITLE;
constexpr unsigned MCHT_TITLEMONTH = MCHT_TITLE | 0x0001;
constexpr unsigned MCHT_TITLEYEAR = MCHT_TITLE | 0x0002;
constexpr unsigned MCHT_TITLEBTNNEXT = MCHT_TITLE | MCHT_NEXT | 0x0003;
constexpr unsigned MCHT_TITLEBTNPREV = MCHT_TITLE | MCHT_PREV | 0x0003;
constexpr unsigned MCHT_CALENDARBK = MCHT_CALENDAR;
constexpr unsigned MCHT_CALENDARDATE = MCHT_CALENDAR | 0x0001;
constexpr unsigned MCHT_CALENDARDATENEXT = MCHT_CALENDARDATE | MCHT_NEXT;
constexpr unsigned MCHT_CALENDARDATEPREV = MCHT_CALENDARDATE | MCHT_PREV;
constexpr unsigned MCHT_CALENDARDAY = MCHT_CALENDAR | 0x0002;
constexpr unsigned MCHT_CALENDARWEEKNUM = MCHT_CALENDAR | 0x0003;

// The colours of a month calendar; each change reaches the calendar (OnChange).
class TMonthCalColors : public TPersistent {
public:
    TColor BackColor() const { return back_; }
    void SetBackColor(TColor c) { set(back_, c); }
    TColor TextColor() const { return text_; }
    void SetTextColor(TColor c) { set(text_, c); }
    TColor TitleBackColor() const { return titleBack_; }
    void SetTitleBackColor(TColor c) { set(titleBack_, c); }
    TColor TitleTextColor() const { return titleText_; }
    void SetTitleTextColor(TColor c) { set(titleText_, c); }
    TColor MonthBackColor() const { return monthBack_; }
    void SetMonthBackColor(TColor c) { set(monthBack_, c); }
    // The days of the months before and after the one shown.
    TColor TrailingTextColor() const { return trailingText_; }
    void SetTrailingTextColor(TColor c) { set(trailingText_, c); }
    void Assign(const TPersistent& source) override;
    TNotifyEvent OnChange;

private:
    void set(TColor& field, TColor value);
    TColor back_ = clWindow;
    TColor text_ = clWindowText;
    TColor titleBack_ = clActiveCaption;
    TColor titleText_ = clWhite;
    TColor monthBack_ = clWhite;
    TColor trailingText_ = clInactiveCaptionText;
};

class TMonthCalendar : public TWinControl {
public:
    explicit TMonthCalendar(TComponent* owner);
    ~TMonthCalendar() override;
    // The date shown; one outside MinDate..MaxDate is moved to the nearer end.
    QDate Date() const;
    void SetDate(const QDate& date);
    // The first and last dates the calendar offers; a null date leaves that end open.
    QDate MinDate() const { return minDate_; }
    void SetMinDate(const QDate& date);
    QDate MaxDate() const { return maxDate_; }
    void SetMaxDate(const QDate& date);
    TMonthCalColors* CalColors() const { return colors_.get(); }
    void SetCalColors(const TMonthCalColors& colors) { colors_->Assign(colors); }
    // The smallest rectangle that shows a whole month.
    TRect MinReqRect() const;
    // What part of the calendar a client point is on (MCHT_ codes).
    unsigned HitTest(TPoint p) const;
    TNotifyEvent OnChange;

protected:
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    bool NativeInput() const override { return true; }
    intptr_t DialogCode() const override { return DLGC_WANTARROWS; }
    QCalendarWidget* Calendar() const;

private:
    void applyRange();
    void applyColors(TObject* = nullptr);
    QDate date_;
    QDate minDate_;
    QDate maxDate_;
    std::unique_ptr<TMonthCalColors> colors_;
};

}  // namespace vcl
