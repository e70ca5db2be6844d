// The data grid's state: construction and destruction, properties, the layout locks and the
// deferred layout message, the reactions to data events, loading, notifications and fonts.
#include "controls/DBGridEh.h"
#include "platform/core/Windows.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "platform/db/DBConsts.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace controls {

namespace {

// The indicator pictures in the order of their image indexes, each with its mask colour.
struct TIndicatorPicture {
    const char* name;
    TColor mask;
};
constexpr TIndicatorPicture kIndicatorPictures[] = {
    {"DBGARROWEH", clWhite}, {"DBEDITEH", clWhite},       {"DBINSERTEH", clWhite},
    {"DBMULTIDOTEH", clWhite}, {"DBMULTIARROWEH", clWhite}, {"DBGARROWEHW", TColor(0x808000)},
};
// These carry no mask colour of their own; the constructor pairs each name with clFuchsia when it
// loads them.
constexpr const char* kSortMarkerPictures[] = {"DBSMDOWNEH", "DBSMUPEH"};

// Options whose change re-lays out the grid.
constexpr TDBGridOptions kLayoutOptions{dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColLines,
                                        dgRowLines, dgRowSelect, dgAlwaysShowSelection};

// Fills an image list from the unit's pictures, sized to the first.
template <typename Names>
void loadImages(TImageList& list, const Names& names, auto maskOf)
{
    // maskOf turns an entry into a picture name and its mask colour. Pictures are added in the
    // order of names, so an entry's position becomes its image index, and reordering an array
    // changes which picture an index draws. The list takes its size from the first bitmap, and
    // must have it before that bitmap is added.
    bool sized = false;
    for (const auto& entry : names) {
        TBitmap bitmap;
        LoadGridBitmap(bitmap, maskOf(entry).first);
        if (!sized) {
            list.SetSize(bitmap.Width(), bitmap.Height());
            sized = true;
        }
        list.AddMasked(&bitmap, maskOf(entry).second);
    }
}

}  // namespace

// ---- construction and destruction ------------------------------------------------------------

TCustomDBGridEh::TCustomDBGridEh(TComponent* owner) : TCustomGrid(owner)
{
    // The call is qualified because this class's own SetDefaultDrawing only sets defaultDrawingEh_
    // and repaints. The base grid's default drawing is off whatever that property says.
    TCustomGrid::SetDefaultDrawing(false);

    indicators_ = std::make_unique<TImageList>();
    loadImages(*indicators_, kIndicatorPictures,
               [](const TIndicatorPicture& p) { return std::pair<const char*, TColor>(p.name, p.mask); });
    sortMarkerImages_ = std::make_unique<TImageList>();
    loadImages(*sortMarkerImages_, kSortMarkerPictures,
               [](const char* name) { return std::pair<const char*, TColor>(name, clFuchsia); });

    titleOffset_ = 1;
    indicatorOffset_ = 1;
    updateFields_ = true;
    // Assigned directly, not through SetOptions: that could reach LayoutChanged, which uses
    // columns_, and the columns do not exist yet.
    options_ = kDefaultOptions;
    DesignOptionsBoost = TGridOptions{goColSizing};
    VirtualView = true;
    AddSharedDrawBitmapUser();
    SetScrollBars(ssHorizontal);
    TCustomGrid::SetOptions(
        TGridOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goColSizing, goColMoving, goEditing, goTabs});

    // Called from a constructor, this runs TCustomDBGridEh's own CreateColumns, even if a derived
    // class has another one.
    columns_.reset(CreateColumns());
    SetRowCount(2);
    SetColCount(2);
    dataLink_ = std::make_unique<TGridDataLinkEh>(this);
    SetColor(clWindow);
    footerColor_ = clWindow;
    SetParentColor(false);
    titleFont_ = std::make_unique<TFont>();
    titleFont_->Assign(*Font());
    // The handler is attached after the copy above. Attached earlier, the copy itself would run
    // titleFontChanged, which can switch ParentFont off and ask for a layout in a half-built grid.
    // The footer font below follows the same order.
    titleFont_->OnChange = TNotifyEvent(this, &TCustomDBGridEh::titleFontChanged);

    saveCellExtents_ = false;
    defaultDrawingEh_ = true;
    bookmarks_ = std::make_unique<TBookmarkListEh>(this);
    titleHeight_ = titleLines_ = titleHeightFull_ = 0;
    vTitleMargin_ = 10;
    useMultiTitle_ = false;
    rowSizingAllowed_ = false;
    editButtonWidth_ = win::GetSystemMetrics(win::SM_CXVSCROLL);

    horzScrollBar_ = std::make_unique<TDBGridEhScrollBar>(this, sbHorizontal);
    vertScrollBar_ = std::make_unique<TDBGridEhScrollBar>(this, sbVertical);
    optionsEh_ = kDefaultOptionsEh;
    pressedCol_ = -1;
    selection_ = std::make_unique<TDBGridEhSelection>(this);
    footerFont_ = std::make_unique<TFont>();
    footerFont_->Assign(*Font());
    footerFont_->OnChange = TNotifyEvent(this, &TCustomDBGridEh::footerFontChanged);
    flatDarkLines_ = false;
    moneyFlag_ = false;
    drawCurrency_ = false;

    currencyStyle_ = std::make_unique<TMoneyStyle>(this);
    colorSingle_ = clWindow;
    colorDouble_ = kDefaultColorDouble;
    SetFixedColor(kDefaultFixedColor);

    // The timer is owned by the grid as a component, so the destructor has no reset for it. It
    // starts disabled, and its handler disables it again at each tick, so enabling it gives one
    // delayed call.
    focusTimer_ = new TTimer(this);
    focusTimer_->SetEnabled(false);
    focusTimer_->SetInterval(1);
    focusTimer_->OnTimer = TNotifyEvent(this, &TCustomDBGridEh::editComboSetFocus);

    footerRowCount_ = 1;
}

// Teardown goes from the outside in: the drop-down closes, watchers are told, then the columns go,
// and the objects they may rely on follow. Notification and gridFontChanged test columns_ for
// null, so calls that arrive after the columns are gone do no work on them.
TCustomDBGridEh::~TCustomDBGridEh()
{
    // An open drop-down of the cell editor closes while the grid is whole.
    if (auto* editor = dynamic_cast<TDBGridInplaceEdit*>(InplaceEditor())) {
        // An exception leaving a destructor ends the program, so a failure to close the list is
        // swallowed and the teardown goes on.
        try {
            editor->HideDropList(false);
        } catch (...) {
        }
    }
    // Set before the notifications are sent: Notification checks this flag and starts no new
    // layout for a removed field while the grid is going away.
    ComponentState << csDestroying;
    selection_->Clear();
    // Those who watch the grid (its columns' custom controls among them) let go first.
    SendFreeNotifications();
    columns_.reset();
    // These two lists hold plain pointers to the columns just freed, so they are emptied along
    // with them.
    visibleColumns_.clear();
    sortMarkedColumns_.clear();
    horzScrollBar_.reset();
    vertScrollBar_.reset();
    dataLink_.reset();
    indicators_.reset();
    titleFont_.reset();
    bookmarks_.reset();
    currencyStyle_.reset();
    // Gives back the use of the shared drawing bitmap that the constructor registered with
    // AddSharedDrawBitmapUser.
    ReleaseSharedDrawBitmapUser();
    sortMarkerImages_.reset();
    selection_.reset();
    footerFont_.reset();
}

TDBGridColumnsEh* TCustomDBGridEh::CreateColumns()
{
    // The item class passed here makes the collection create TZevColumn items, the type the grid's
    // code works with.
    return new TDBGridColumnsEh(this, &TCollection::ItemClassOf<TZevColumn>);
}

void TCustomDBGridEh::InitWidget()
{
    // While the base class creates the widget, the update lock keeps LayoutChanged from laying out
    // at once. The lock is released on the failure path too; otherwise updateLock_ would stay
    // above zero and no later layout could run.
    BeginUpdate();
    try {
        TCustomGrid::InitWidget();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    // UpdateActive and UpdateScrollBar do nothing without a window handle, so whatever the data
    // link reported before this point is caught up with here.
    UpdateRowCount();
    UpdateActive();
    UpdateScrollBar();
    defaultImeName_ = ImeName();
    defaultImeMode_ = ImeMode();
}

// ---- columns and fields ----------------------------------------------------------------------

void TCustomDBGridEh::SetColumns(const TDBGridColumnsEh& value) { columns_->Assign(value); }

// Columns in the default state are not worth storing; only a customised set is.
bool TCustomDBGridEh::StoreColumns() const { return columns_->State() == csCustomized; }

TDataSource* TCustomDBGridEh::DataSource() const { return dataLink_->DataSource(); }

void TCustomDBGridEh::SetDataSource(TDataSource* value)
{
    // Setting the same source again keeps the selection and costs no layout.
    if (value == dataLink_->DataSource()) return;
    // The selection belongs to the old source's records, so it is cleared while the link still
    // points there.
    selection_->Clear();
    dataLink_->SetDataSource(value);
    // Asks to be told when the source is freed; Notification then sets the data source back to
    // null, so the link keeps no dangling pointer.
    if (value) value->FreeNotification(this);
    // Run explicitly so that editor, selection, layout and scroll bar follow the new source even
    // if the link's active state is the same as before.
    LinkActive(dataLink_->Active());
}

// The comparison ignores case. If several columns show the same field, the first in column order
// is returned; with no match the result is null.
TZevColumn* TCustomDBGridEh::ColumnByFieldName(const QString& fieldName) const
{
    const QString wanted = fieldName.toLower();
    for (int i = 0; i < columns_->Count(); ++i)
        if (columns_->Items(i)->FieldName().toLower() == wanted) return columns_->Items(i);
    return nullptr;
}

// The result can lie outside the columns, for example when the cursor is on the indicator, so
// callers check the range as GetSelectedField does.
int TCustomDBGridEh::GetSelectedIndex() const { return RawToDataColumn(Col()); }

void TCustomDBGridEh::SetSelectedIndex(int Index) { MoveCol(DataToRawColumn(Index), 0); }

TField* TCustomDBGridEh::GetSelectedField() const
{
    const int index = GetSelectedIndex();
    if (index < 0 || index >= columns_->Count()) return nullptr;
    return columns_->Items(index)->Field();
}

void TCustomDBGridEh::SetSelectedField(TField* Field)
{
    // The loop does not stop at the first match. With the field in columns 1 and 4 the cursor is
    // sent to 1 and then to 4, so the last match decides. Null leaves the cursor where it is.
    if (!Field) return;
    for (int i = 0; i < columns_->Count(); ++i)
        if (columns_->Items(i)->Field() == Field) SetSelectedIndex(i);
}

TField* TCustomDBGridEh::GetColField(int DataCol) const
{
    // Null for an inactive link, even if the column has a field. GetSelectedField does not make
    // that check.
    if (DataCol >= 0 && dataLink_->Active() && DataCol < columns_->Count()) return columns_->Items(DataCol)->Field();
    return nullptr;
}

QString TCustomDBGridEh::GetFieldValue(int DataCol) const
{
    TField* field = GetColField(DataCol);
    return field ? QString::fromStdString(field->DisplayText()) : QString();
}

int TCustomDBGridEh::GetFieldCount() const { return dataLink_->MappedCount(); }
TField* TCustomDBGridEh::GetFields(int Index) const { return dataLink_->Fields(Index); }
bool TCustomDBGridEh::ValidFieldIndex(int Index) const { return dataLink_->GetMappedIndex(Index) >= 0; }

// ---- options and looks -----------------------------------------------------------------------

void TCustomDBGridEh::SetOptions(TDBGridOptions value)
{
    // The base grid's options are rebuilt from nothing at each call, so a base option that is not
    // derived here is lost. goRowSizing comes from rowSizingAllowed_, not from value.
    TGridOptions inherited;
    if (rowSizingAllowed_) inherited << goRowSizing;
    if (value.Contains(dgColLines)) inherited << goFixedVertLine << goVertLine;
    if (value.Contains(dgRowLines)) inherited << goFixedHorzLine << goHorzLine;
    if (value.Contains(dgColumnResize)) inherited << goColSizing << goColMoving;
    if (value.Contains(dgTabs)) inherited << goTabs;
    if (value.Contains(dgRowSelect)) {
        inherited << goRowSelect;
        // Row selection excludes editing, and the editing options are taken out of value itself,
        // so options_ loses them too. Setting {dgRowSelect, dgEditing} stores {dgRowSelect};
        // removing dgRowSelect later does not bring editing back unless the caller passes it
        // again.
        value >> dgEditing >> dgAlwaysShowEditor;
    }
    if (value.Contains(dgEditing)) inherited << goEditing;
    if (value.Contains(dgAlwaysShowEditor)) inherited << goAlwaysShowEditor;
    TCustomGrid::SetOptions(inherited);

    const TDBGridOptions old = options_;
    // Stored before the selection is cleared and the layout runs, since both may read the new
    // options.
    options_ = value;
    if (old.Contains(dgMultiSelect) && !value.Contains(dgMultiSelect)) selection_->Clear();
    // The * is a set intersection, so only a difference within kLayoutOptions counts. Toggling
    // dgTabs alone changes the base options above but causes no layout.
    if ((old * kLayoutOptions) != (value * kLayoutOptions)) LayoutChanged();
}

void TCustomDBGridEh::SetOptionsEh(TDBGridEhOptions value)
{
    const TDBGridEhOptions old = optionsEh_;
    optionsEh_ = value;
    // Full rows need at least one footer row. Without them, and with the footer not shown, the
    // count drops to 0. A footer that is shown keeps its count.
    if (value.Contains(dghFullRows)) {
        if (footerRowCount_ == 0) footerRowCount_ = 1;
    } else if (!showFooter_) {
        footerRowCount_ = 0;
    }
    if (old.Contains(dghMultiSortMarking) && !value.Contains(dghMultiSortMarking)) {
        // The loop works on a copy, so it stays valid if clearing a marker changes
        // sortMarkedColumns_. It starts at 1: the first marked column keeps its marker as the
        // single sort column.
        const std::vector<TZevColumn*> marked = sortMarkedColumns_;
        for (size_t i = 1; i < marked.size(); ++i) marked[i]->Title()->SetSortMarker(smNoneEh);
    }
    LayoutChanged();
}

void TCustomDBGridEh::SetReadOnly(bool value)
{
    if (value == readOnly_) return;
    readOnly_ = value;
    // Only switching to read-only closes the editor; switching back does not open one.
    if (value) HideEditor();
    Invalidate();
}

void TCustomDBGridEh::SetDefaultDrawing(bool value)
{
    defaultDrawingEh_ = value;
    Invalidate();
}

void TCustomDBGridEh::SetTitleFont(const TFont* value)
{
    if (value) titleFont_->Assign(*value);
}

void TCustomDBGridEh::titleFontChanged(TObject*)
{
    // A title font set on its own ends the following of the parent's font. The flag is up while
    // parentFontChanged copies the parent's font in, and without it that copy would turn
    // ParentFont off.
    if (!titleFontFromParent_ && !loading()) SetParentFont(false);
    if (options_.Contains(dgTitles)) LayoutChanged();
}

void TCustomDBGridEh::SetFooterFont(const TFont* value)
{
    if (!value) return;
    footerFont_->Assign(*value);
}

void TCustomDBGridEh::footerFontChanged(TObject*)
{
    // titleFontFromParent_ guards the footer font as well, since parentFontChanged copies both
    // under the one flag.
    if (!titleFontFromParent_ && !loading()) SetParentFont(false);
    if (footerRowCount_ >= 1) LayoutChanged();
}

void TCustomDBGridEh::SetFooterColor(TColor value)
{
    // A colour of its own ends the following of the parent's colour; otherwise the next
    // CM_PARENTCOLORCHANGED would overwrite footerColor_.
    if (!loading()) SetParentColor(false);
    footerColor_ = value;
    if (footerRowCount_ > 0) Invalidate();
}

void TCustomDBGridEh::SetFooterRowCount(int value)
{
    // Negative counts are ignored. With dghFullRows a request for 0 becomes 1, so going from 3
    // rows to 0 leaves one.
    if (value < 0 || value == footerRowCount_) return;
    if (value == 0 && optionsEh_.Contains(dghFullRows)) value = 1;
    footerRowCount_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetShowFooter(bool value)
{
    if (value == showFooter_) return;
    showFooter_ = value;
    // Turning the footer on keeps a count that is already above 0. Turning it off drops the rows
    // unless dghFullRows still needs them.
    if (value) {
        if (footerRowCount_ == 0) footerRowCount_ = 1;
    } else if (!optionsEh_.Contains(dghFullRows)) {
        footerRowCount_ = 0;
    }
    UpdateRowCount();
}

void TCustomDBGridEh::SetFrozenCols(int value)
{
    // The layout derives the fixed-column count from it: a negative count means none.
    value = std::max(value, 0);
    if (value == frozenCols_) return;
    frozenCols_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::WriteTitleHeight(int value)
{
    titleHeight_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::WriteTitleLines(int value)
{
    titleLines_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetVTitleMargin(int value)
{
    if (value == vTitleMargin_) return;
    vTitleMargin_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetUseMultiTitle(bool value)
{
    if (value == useMultiTitle_) return;
    useMultiTitle_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetAutoFitColWidths(bool value)
{
    if (value == autoFitColWidths_) return;
    autoFitColWidths_ = value;
    // During loading this step is left to Loaded, which records the widths once the columns have
    // been read.
    if (value && !loading()) {
        // The widths the columns have now are what fitting shares out.
        columns_->BeginUpdate();
        for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->SetInitWidth(columns_->Items(i)->Width());
        columns_->EndUpdate();
    }
    LayoutChanged();
}

void TCustomDBGridEh::SetMinAutoFitWidth(int value)
{
    if (value == minAutoFitWidth_) return;
    minAutoFitWidth_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetRowHeight(int value)
{
    if (value == rowHeight_) return;
    rowHeight_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetRowLines(int value)
{
    if (value == rowLines_) return;
    rowLines_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetRowSizingAllowed(bool value)
{
    if (value == rowSizingAllowed_) return;
    rowSizingAllowed_ = value;
    // Passing the unchanged options rebuilds the base grid's set with or without goRowSizing.
    // Since old and new options are equal, SetOptions itself asks for no layout.
    SetOptions(options_);
}

void TCustomDBGridEh::SetDrawMemoText(bool value)
{
    drawMemoText_ = value;
    Invalidate();
}

void TCustomDBGridEh::SetFlatDarkLines(bool value)
{
    if (value == flatDarkLines_) return;
    flatDarkLines_ = value;
    Invalidate();
}

void TCustomDBGridEh::SetTitleImages(TImageList* value)
{
    titleImages_ = value;
    // The list is borrowed, not owned: when it is freed, Notification clears the pointer and lays
    // out again.
    if (value) value->FreeNotification(this);
    LayoutChanged();
}

void TCustomDBGridEh::SetDrawCurrency(bool value)
{
    if (value == drawCurrency_) return;
    drawCurrency_ = value;
    if (!value) moneyFlag_ = false;
    LayoutChanged();
    Invalidate();
}

void TCustomDBGridEh::SetCurrencyStyle(const TMoneyStyle* value)
{
    if (!value || value == currencyStyle_.get()) return;
    currencyStyle_->Assign(*value);
    Invalidate();
}

void TCustomDBGridEh::SetColorSingle(TColor value)
{
    colorSingle_ = value;
    Invalidate();
}

void TCustomDBGridEh::SetColorDouble(TColor value)
{
    colorDouble_ = value;
    Invalidate();
}

void TCustomDBGridEh::SetAlwaysShowVertBar(bool value)
{
    if (value == alwaysShowVertBar_) return;
    alwaysShowVertBar_ = value;
    UpdateScrollBar();
}

void TCustomDBGridEh::SetShownCustomControl(TWinControl* control, int row)
{
    // The control is only remembered, not owned. Notification clears the pointer when the control
    // is freed, and editComboSetFocus later moves the focus to it.
    customControl_ = control;
    customControlRow_ = row;
}

// ---- layout locks ------------------------------------------------------------------------------

void TCustomDBGridEh::BeginUpdate() { ++updateLock_; }

void TCustomDBGridEh::EndUpdate()
{
    // A surplus call is ignored, so the count cannot go negative. Releasing the lock does not lay
    // out; a layout asked for meanwhile comes through the message posted by LayoutChanged.
    if (updateLock_ > 0) --updateLock_;
}

void TCustomDBGridEh::BeginLayout()
{
    // A layout lock includes an update lock, and both count nesting. The columns' own update is
    // opened just once, by the outermost call, and closed by the matching EndLayout or
    // CancelLayout.
    BeginUpdate();
    if (layoutLock_ == 0) columns_->BeginUpdate();
    ++layoutLock_;
}

void TCustomDBGridEh::EndLayout()
{
    // Only the outermost call lays out. After two BeginLayout calls both counts are 2; the first
    // EndLayout merely lowers them to 1, the second runs InternalLayout and then frees everything.
    // A call without a lock does nothing.
    if (layoutLock_ == 0) return;
    if (layoutLock_ == 1) {
        try {
            // Runs with both locks still held, so a LayoutChanged raised from inside it neither
            // recurses nor posts a message.
            InternalLayout();
        } catch (...) {
            // A failed layout releases the same things as a successful one; otherwise the grid
            // would stay locked and never lay out again.
            columns_->EndUpdate();
            --layoutLock_;
            EndUpdate();
            throw;
        }
        // The columns' update ends while the lock is held, so it asks for no second pass.
        columns_->EndUpdate();
    }
    --layoutLock_;
    EndUpdate();
}

void TCustomDBGridEh::CancelLayout()
{
    // Releases what BeginLayout took, but without a layout. Changes made under the lock stay
    // without one until something else asks, which is why DeferLayout posts a message first.
    if (layoutLock_ == 0) return;
    if (layoutLock_ == 1) columns_->EndUpdate();
    --layoutLock_;
    EndUpdate();
}

bool TCustomDBGridEh::AcquireLayoutLock()
{
    // Succeeds only when neither lock is held, and then the caller owes one EndLayout or
    // CancelLayout. On false nothing was taken and nothing may be released.
    if (updateLock_ != 0 || layoutLock_ != 0) return false;
    BeginLayout();
    return true;
}

void TCustomDBGridEh::LayoutChanged()
{
    // With no lock held the layout runs right here, before the call returns.
    if (AcquireLayoutLock()) EndLayout();
    else if (layoutLock_ == 0) postDeferredLayout();  // only the update lock: lay out once it is free
    // With the layout lock held the outermost EndLayout lays out.
}

void TCustomDBGridEh::postDeferredLayout()
{
    // Without a window there is no queue to post to, so the request is dropped.
    if (!HandleAllocated()) return;
    TMessage queued;
    // The peek leaves the message in the queue, so at most one is waiting: ten changes under an
    // update lock lead to one layout.
    if (!PeekMessage(queued, CM_DEFERLAYOUT, CM_DEFERLAYOUT, PM_NOREMOVE)) PostMessage(CM_DEFERLAYOUT, 0, 0);
}

void TCustomDBGridEh::DeferLayout()
{
    // For a caller that holds a layout lock and wants the layout later, not now. The posted
    // message is handled only when the queue is next processed, after the lock has been released
    // here.
    postDeferredLayout();
    CancelLayout();
}

void TCustomDBGridEh::CMDeferLayout()
{
    // If a lock is held when the message arrives, it is posted again, so the request outlives the
    // lock.
    if (AcquireLayoutLock()) EndLayout();
    else postDeferredLayout();
}

// ---- data events -----------------------------------------------------------------------------

void TCustomDBGridEh::LinkActive(bool Value)
{
    // The editor closes before the data behind it goes. When the link opens, the editor is shown
    // only after the layout, once the columns have their places.
    if (!Value) HideEditor();
    selection_->LinkActive(Value);
    LayoutChanged();
    if (Value && options_.Contains(dgAlwaysShowEditor)) ShowEditor();
    UpdateScrollBar();
}

void TCustomDBGridEh::DataChanged()
{
    if (!HandleAllocated()) return;
    UpdateRowCount();
    // A vertical bar that appears or vanishes changes the width left for the columns, so
    // auto-fitted widths must be shared out again. That is posted, not done in the middle of the
    // data event.
    const bool barWasVisible = ScrollBarVisible(SB_VERT);
    UpdateScrollBar();
    if (barWasVisible != ScrollBarVisible(SB_VERT) && autoFitColWidths_) postDeferredLayout();
    UpdateActive();
    InvalidateEditor();
    Invalidate();
}

void TCustomDBGridEh::RecordChanged(TField* Field)
{
    if (!HandleAllocated()) return;
    // A null field means that the whole record may have changed. For a given field just its cells
    // in the current row are repainted, in each column that shows it.
    if (Field) {
        for (int i = 0; i < columns_->Count(); ++i)
            if (columns_->Items(i)->Field() == Field) InvalidateCell(DataToRawColumn(i), Row());
    } else {
        Invalidate();
    }
    TField* selected = GetSelectedField();
    // The editor is refreshed only if the field's text differs from editText_. When they agree it
    // is left alone, and so is the user's selection in it.
    if (selected && (!Field || Field == selected) &&
        QString::fromStdString(selected->Text()) != editText_) {
        InvalidateEditor();
        if (InplaceEditor()) InplaceEditor()->Deselect();
    }
}

void TCustomDBGridEh::Scroll(int Distance)
{
    if (!HandleAllocated()) return;
    // Taken before UpdateActive moves the cursor, so that both the row it leaves and the row it
    // reaches are repainted.
    const int oldRow = Row();
    // The active record may lie beyond the rows the grid has now. UpdateActive ignores such a
    // target, so the row count is brought up to date first.
    if (dataLink_->ActiveRecord() >= RowCount() - titleOffset_) UpdateRowCount();
    const bool barWasVisible = ScrollBarVisible(SB_VERT);
    UpdateScrollBar();
    if (barWasVisible != ScrollBarVisible(SB_VERT) && autoFitColWidths_) postDeferredLayout();
    UpdateActive();
    InvalidateGridRow(this, oldRow);
    InvalidateGridRow(this, Row());
    if (Distance != 0) {
        HideEditor();
        try {
            // A move longer than the visible rows leaves no pixels to reuse. With 10 visible rows
            // a distance of 10 still scrolls the window, while 11 repaints it all.
            if (std::abs(Distance) > VisibleDataRowCount()) {
                Invalidate();
            } else {
                const int line = options_.Contains(dgRowLines) ? GridLineWidth() : 0;
                // One record's height in pixels, with the line below it if row lines are on. At a
                // row height of 17 and a line of 1, a distance of 3 shifts the picture by -54,
                // that is upwards.
                const int step = DefaultRowHeight() + line;
                const TRect title = CellRect(0, titleOffset_ - 1);
                // The scrolled area starts below the title, which must stay in place.
                TRect area(0, titleOffset_ > 0 ? title.Bottom + line : 0, ClientWidth(), ClientHeight());
                if (footerRowCount_ > 0) {
                    // The row above the footer is a filler. With 12 rows and one footer row it is
                    // row 10, and the moving area ends at its top so that the footer stays put. An
                    // empty rectangle leaves the area reaching down to the client's bottom.
                    const TRect filler = BoxRect(0, RowCount() - footerRowCount_ - 1, ColCount() - 1,
                                                 RowCount() - footerRowCount_ - 1);
                    if (!filler.IsEmpty()) area.Bottom = filler.Top;
                }
                ScrollWindow(0, -Distance * step, &area);
                if (options_.Contains(dgIndicator)) InvalidateCol(0);
            }
        } catch (...) {
            // The editor was hidden for the scroll, so it comes back on the failure path as well.
            if (options_.Contains(dgAlwaysShowEditor)) ShowEditor();
            throw;
        }
        if (options_.Contains(dgAlwaysShowEditor)) ShowEditor();
    }
    InvalidateFooter();
}

void TCustomDBGridEh::UpdateActive()
{
    if (!dataLink_->Active() || !HandleAllocated() || loading()) return;
    // Record numbers in the link start at 0 below the title, so with a title row active record 3
    // is grid row 4. A target outside the row count is left alone.
    const int target = dataLink_->ActiveRecord() + titleOffset_;
    if (target != Row() && target < RowCount()) {
        if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
        MoveColRow(Col(), target, false, false);
        InvalidateEditor();
    }
    TField* field = GetSelectedField();
    // Also needed when the row did not change: the record under the cursor can be another one with
    // other text.
    if (field && QString::fromStdString(field->Text()) != editText_) InvalidateEditor();
}

void TCustomDBGridEh::EditingChanged()
{
    // indicatorRow_ may be negative or left over from a larger grid, so it is checked before the
    // cell is repainted.
    if (options_.Contains(dgIndicator) && indicatorRow_ >= 0 && indicatorRow_ < RowCount())
        InvalidateCell(0, indicatorRow_);
}

void TCustomDBGridEh::UpdateData()
{
    TField* field = GetSelectedField();
    if (!field) return;
    // The index is valid here, because GetSelectedField returned a field and so had already
    // checked it.
    TZevColumn* column = columns_->Items(GetSelectedIndex());
    // With a key list the field stores the key, not the text shown. If the pick list is Open,
    // Closed and the key list O, C, the text Closed is at index 1 and C is written. Empty text
    // that is not in the pick list clears the field; other unknown text, or a text without a key
    // at its index, leaves it unchanged.
    if (column->HasKeyList() && column->KeyList()->Count() > 0) {
        const int index = column->PickList()->IndexOf(editText_);
        if (index >= 0 && index < column->KeyList()->Count()) field->SetText(column->KeyList()->Strings(index).toStdString());
        else if (index < 0 && editText_.isEmpty()) field->Clear();
        return;
    }
    // For a lookup field the value that counts is its key: the dataset is put into edit mode and
    // the key field gets editKeyValue_. A key field that cannot be modified is skipped, and the
    // text is set in either case.
    if (field->Lookup() && !field->KeyFields.empty()) {
        TDataSet* ds = field->DataSet();
        TField* key = ds->FieldByName(field->KeyFields);
        if (key->CanModify()) {
            ds->Edit();
            key->SetValue(editKeyValue_);
        }
        field->SetText(editText_.toStdString());
    } else if (field->DataType() == ftMemo && drawMemoText_) {
        field->SetAsString(editText_.toStdString());
    } else {
        field->SetText(editText_.toStdString());
    }
}

void TCustomDBGridEh::UpdateScrollBar()
{
    if (!dataLink_->Active() || !HandleAllocated()) return;
    TDataSet* ds = dataLink_->DataSet();
    TScrollInfo old;
    GetScrollInfo(SB_VERT, old);
    TScrollInfo info = old;
    // info starts as a copy of what was read, so a position not assigned below keeps its old
    // value.
    info.fMask = SIF_ALL;
    if (ds->IsSequenced()) {
        // Positions are record numbers from 1. The page is added to the maximum because a scroll
        // bar's thumb stops at nMax - nPage + 1: with 100 records and 10 visible rows nMax is 109
        // and the last position is 100.
        info.nMin = 1;
        info.nPage = static_cast<unsigned>(VisibleDataRowCount());
        info.nMax = std::max(ds->RecordCount(), 0) + static_cast<int>(info.nPage) - 1;
        // While a record is being inserted the thumb stays where it was, since RecNo is not asked
        // for.
        if (ds->State() < dsInsert) info.nPos = ds->RecNo();
    } else {
        // Without record numbers the bar has just three positions: 0 at the start, 4 at the end
        // and 2 anywhere between.
        info.nMin = 0;
        info.nPage = 0;
        info.nMax = 4;
        info.nPos = ds->Bof() ? 0 : ds->Eof() ? 4 : 2;
    }
    // A bar that is switched off gets an empty range in place of its real one.
    if (!vertScrollBar_->Visible()) info.nMax = info.nMin;
    if (info.nMin != old.nMin || info.nMax != old.nMax || info.nPage != old.nPage || info.nPos != old.nPos)
        SetScrollInfo(SB_VERT, info, true);
    if (alwaysShowVertBar_) ShowScrollBar(SB_VERT, true);
}

bool TCustomDBGridEh::AllowedOperationUpdate() const
{
    if (!dataLink_->Active()) return false;
    // A record being inserted can be filled in even if updating existing records is not allowed.
    return allowedOperations_.Contains(alopUpdateEh) || dataLink_->DataSet()->State() == dsInsert;
}

bool TCustomDBGridEh::AcquireFocus()
{
    // A grid that cannot take the focus reports success, so its caller is not held up. Otherwise
    // the focus counts as taken if either the grid or its cell editor has it.
    if (!CanFocus()) return true;
    SetFocus();
    return Focused() || (InplaceEditor() && InplaceEditor()->Focused());
}

bool TCustomDBGridEh::IsActiveControl() const
{
    // On a form its active control decides. Without one, the search climbs from the focused widget
    // through its parents, so focus in a child, such as the editor, counts as the grid's.
    if (TCustomForm* form = GetParentForm(this)) return form->ActiveControl() == this;
    QWidget* own = WidgetIfAllocated();
    for (QWidget* w = QApplication::focusWidget(); own && w; w = w->parentWidget())
        if (w == own) return true;
    return false;
}

void TCustomDBGridEh::InvalidateFooter()
{
    // Footer rows are the last ones: with 12 rows and 2 footer rows, rows 11 and 10 are repainted.
    // The filler row above them is not.
    for (int i = 0; i < footerRowCount_ && i < RowCount(); ++i) InvalidateGridRow(this, RowCount() - 1 - i);
}

int TCustomDBGridEh::DataRowCount() const
{
    // Takes off the title row, the footer rows and the filler above them. With 12 rows, a title
    // and one footer row that leaves 12 - 1 - 2 = 9.
    int rows = RowCount() - titleOffset_;
    if (footerRowCount_ > 0) rows -= footerRowCount_ + 1;
    return rows;
}

int TCustomDBGridEh::VisibleDataRowCount() const
{
    int rows = VisibleRowCount();
    if (footerRowCount_ > 0) rows -= footerRowCount_ + 1;
    // At least 1 even in a grid too small for its footer, so the scroll bar's page size is never
    // zero or negative.
    return std::max(rows, 1);
}

void TCustomDBGridEh::editComboSetFocus(TObject*)
{
    // Stops the timer first, so the handler runs once for each time it was enabled.
    focusTimer_->SetEnabled(false);
    TWinControl* control = customControl_;
    // Things may have changed since the timer was started: the control may be gone or hidden, or
    // the focus may have left the grid, and then it must not be pulled back.
    if (!control || !control->Visible() || !IsActiveControl()) return;
    control->SetFocus();
    if (auto* edit = dynamic_cast<TCustomEdit*>(control)) edit->SelectAll();
}

void TCustomDBGridEh::DoSortMarkingChanged()
{
    if (optionsEh_.Contains(dghAutoSortMarking) && OnSortMarkingChanged) OnSortMarkingChanged(this);
}

void TCustomDBGridEh::rebuildSortMarkedColumns()
{
    sortMarkedColumns_.clear();
    std::vector<TZevColumn*> marked;
    for (int i = 0; i < columns_->Count(); ++i)
        if (columns_->Items(i)->Title()->SortMarker() != smNoneEh) marked.push_back(columns_->Items(i));
    // In the order of their sort indexes; unnumbered ones after, in column order.
    std::stable_sort(marked.begin(), marked.end(), [](TZevColumn* a, TZevColumn* b) {
        const int ia = a->Title()->SortIndex(), ib = b->Title()->SortIndex();
        // Index 0 means unnumbered and sorts last. Columns A, B, C with indexes 0, 2, 1 come out
        // as C, B, A; the stable sort keeps equal indexes in column order.
        if ((ia == 0) != (ib == 0)) return ia != 0;
        return ia < ib;
    });
    sortMarkedColumns_ = marked;
}

// ---- life cycle ------------------------------------------------------------------------------

void TCustomDBGridEh::Loaded()
{
    TCustomGrid::Loaded();
    if (columns_->Count() > 0) {
        SetColCount(columns_->Count());
        if (autoFitColWidths_) {
            columns_->BeginUpdate();
            // SetAutoFitColWidths skips this step during loading, so the widths just read are
            // recorded here as the base for fitting.
            for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->SetInitWidth(columns_->Items(i)->Width());
            columns_->EndUpdate();
            // Fitted columns share out the available width, so there is nothing to scroll
            // sideways.
            SetScrollBars(ssNone);
        }
        rebuildSortMarkedColumns();
        if (!sortMarkedColumns_.empty()) DoSortMarkingChanged();
    }
    LayoutChanged();
    // A second layout is queued in addition to the one above; it is dropped if the window does not
    // exist yet.
    postDeferredLayout();
}

void TCustomDBGridEh::Notification(TComponent* component, TOperation operation)
{
    TCustomGrid::Notification(component, operation);
    // columns_ is null early in construction and late in destruction, and notifications can come
    // at both times.
    if (operation != TOperation::opRemove || !columns_) return;

    bool fieldRemoved = false;
    for (int i = 0; i < columns_->Count(); ++i) {
        TZevColumn* column = columns_->Items(i);
        // Only addresses are compared here, since the component is on its way out and is not to be
        // used any more.
        if (column->popupMenu_ && static_cast<TComponent*>(column->popupMenu_) == component) column->popupMenu_ = nullptr;
        if (column->customControl_ && static_cast<TComponent*>(column->customControl_) == component) {
            column->customControl_ = nullptr;
            // The saved key handler belonged to the control being removed, so it goes with the
            // pointer.
            column->savedKeyDown_ = {};
        }
        if (column->imageList_ && static_cast<TComponent*>(column->imageList_) == component) column->imageList_ = nullptr;
        if (column->field_ && static_cast<TComponent*>(column->field_) == component) fieldRemoved = true;
    }
    if (customControl_ && static_cast<TComponent*>(customControl_) == component) customControl_ = nullptr;
    if (titleImages_ && static_cast<TComponent*>(titleImages_) == component) {
        titleImages_ = nullptr;
        LayoutChanged();
    }
    if (dataLink_ && dataLink_->DataSource() && static_cast<TComponent*>(dataLink_->DataSource()) == component)
        SetDataSource(nullptr);
    if (fieldRemoved && !ComponentState.Contains(csDestroying)) {
        // One lock around the loop lets several columns of the same field lead to a single layout.
        BeginLayout();
        for (int i = 0; i < columns_->Count(); ++i) {
            TZevColumn* column = columns_->Items(i);
            if (column->field_ && static_cast<TComponent*>(column->field_) == component) column->SetField(nullptr);
        }
        // A field that its open dataset still lists (a persistent field being freed) would be
        // found again by name: the layout waits until it is gone.
        TDataSet* ds = dataLink_->DataSet();
        bool stillListed = false;
        for (int i = 0; ds && ds->Active() && i < ds->FieldCount() && !stillListed; ++i)
            stillListed = static_cast<TComponent*>(ds->Fields()[i]) == component;
        // With controls disabled, no dataset, or the field still listed, the layout is posted
        // instead of run now. Both branches release the lock taken above.
        if (ds && !ds->ControlsDisabled() && !stillListed) EndLayout();
        else DeferLayout();
    }
}

void TCustomDBGridEh::ChangeScale(int M, int D)
{
    if (M == D) return;
    // With ParentFont on, these two fonts are copied from the grid's font by parentFontChanged and
    // are not scaled here.
    if (!ParentFont()) {
        titleFont_->SetSize(win::MulDiv(Font()->Size(), M, D));
        footerFont_->SetSize(win::MulDiv(footerFont_->Size(), M, D));
    }
    columns_->BeginUpdate();
    try {
        int unscaledSum = 0, previousScaled = 0;
        for (int i = 0; i < columns_->Count(); ++i) {
            TZevColumn* column = columns_->Items(i);
            // Only fonts assigned to the column itself are scaled; a column without one takes its
            // default from elsewhere, and scaling it here would make that default its own.
            if (column->assigned_.Contains(cvFont)) column->Font()->SetSize(win::MulDiv(column->Font()->Size(), M, D));
            if (column->assigned_.Contains(cvTitleFont))
                column->Title()->Font()->SetSize(win::MulDiv(column->Title()->Font()->Size(), M, D));
            auto scaleFooter = [M, D](TColumnFooterEh* footer) {
                if (footer->AssignedValues().Contains(cvFooterFont))
                    footer->Font()->SetSize(win::MulDiv(footer->Font()->Size(), M, D));
            };
            scaleFooter(column->Footer());
            for (int f = 0; f < column->Footers()->Count(); ++f) scaleFooter(column->Footers()->Items(f));
            // The running sum is scaled, so rounding does not add up along the columns.
            unscaledSum += column->Width();
            // For three columns of width 10 scaled by 4/3 the sums 10, 20, 30 become 13, 27, 40,
            // giving widths 13, 14, 13. Scaled one by one they would be 13 each and add up to 39,
            // not 40.
            const int scaled = win::MulDiv(unscaledSum, M, D);
            column->SetWidth(scaled - previousScaled);
            previousScaled = scaled;
        }
    } catch (...) {
        columns_->EndUpdate();
        throw;
    }
    columns_->EndUpdate();
}

void TCustomDBGridEh::parentFontChanged()
{
    if (!ParentFont()) return;
    // Raised around both copies so that the font handlers leave ParentFont on. It is lowered on
    // failure too; left up, a font set later on its own would not end the following of the parent.
    titleFontFromParent_ = true;
    try {
        titleFont_->Assign(*Font());
        footerFont_->Assign(*Font());
    } catch (...) {
        titleFontFromParent_ = false;
        throw;
    }
    titleFontFromParent_ = false;
    LayoutChanged();
}

void TCustomDBGridEh::gridFontChanged()
{
    // A font change can reach the grid before its constructor has made the columns.
    if (!columns_) return;
    // The layout lock gathers whatever the columns ask for while taking the new font into one
    // layout at the end. EndLayout also runs on failure, so the lock is not left behind.
    BeginLayout();
    try {
        for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->RefreshDefaultFont();
    } catch (...) {
        EndLayout();
        throw;
    }
    EndLayout();
}

void TCustomDBGridEh::WndProc(TMessage& message)
{
    const bool leftPress = message.Msg == WM_LBUTTONDOWN || message.Msg == WM_LBUTTONDBLCLK;
    if (!leftPress || DragMode() != dmAutomatic || !options_.Contains(dgMultiSelect) || designing()) {
        TCustomGrid::WndProc(message);
        return;
    }
    // A left press in automatic drag mode is handled in manual mode; the mouse code starts the
    // drag itself from a selected cell.
    SetDragMode(dmManual);
    // Set for the duration of this press, while the drag mode reads manual, to show that the grid
    // is really in automatic mode.
    autoDragPress_ = true;
    // Put back by a destructor, so automatic mode returns even if handling the press throws.
    struct Restore {
        TCustomDBGridEh* grid;
        ~Restore()
        {
            grid->SetDragMode(dmAutomatic);
            grid->autoDragPress_ = false;
        }
    } restore{this};
    TCustomGrid::WndProc(message);
}

void TCustomDBGridEh::Dispatch(TMessage& message)
{
    switch (message.Msg) {
    case WM_CHAR: wmChar(message); return;
    case WM_VSCROLL: wmVScroll(message); return;
    case WM_HSCROLL: wmHScroll(message); return;
    case WM_SETFOCUS: wmSetFocus(message); return;
    case WM_KILLFOCUS: wmKillFocus(message); return;
    case CM_EXIT: cmExit(message); return;
    case WM_SETCURSOR: wmSetCursor(message); return;
    case WM_NCCALCSIZE: wmNCCalcSize(message); return;
    case WM_NCPAINT: wmNCPaint(message); return;
    case WM_CANCELMODE:
    case CM_CANCELMODE:
        // The base grid cancels its own state first, then this class's mouse state is dropped.
        TCustomGrid::Dispatch(message);
        cancelMode();
        return;
    case WM_TIMER:
        // Timer 1 scrolls only while a mouse operation of this class is under way. The message
        // goes on to the base grid in either case.
        if (message.WParam == 1 && gridStateEh_ != dgsNormal) TimerScroll();
        TCustomGrid::Dispatch(message);
        return;
    case CM_DESIGNHITTEST: {
        TCustomGrid::Dispatch(message);
        if (message.Result == 0) {
            // The base grid found nothing to drag at this point, but the edge of the frozen
            // columns can be dragged as well.
            const TPoint p = PointFromLParam(message.LParam);
            if (calcFrozenSizingState(p.X, p.Y)) message.Result = 1;
        }
        // A hit is withdrawn when there are no columns of the user's own to design: no data
        // source, or default columns over default fields or an inactive link.
        if (message.Result == 1 && (!dataLink_->DataSource() || (columns_->State() == csDefault &&
                                                                 (dataLink_->DefaultFields() || !dataLink_->Active()))))
            message.Result = 0;
        return;
    }
    case CM_DEFERLAYOUT:
        CMDeferLayout();
        return;
    case CM_PARENTFONTCHANGED:
        // The base class takes over the parent's font first; parentFontChanged then copies the
        // grid's updated font.
        TCustomGrid::Dispatch(message);
        parentFontChanged();
        return;
    case CM_FONTCHANGED:
        TCustomGrid::Dispatch(message);
        gridFontChanged();
        return;
    case CM_PARENTCOLORCHANGED:
        TCustomGrid::Dispatch(message);
        if (ParentColor()) {
            footerColor_ = Color();
            Invalidate();
        }
        return;
    case WM_SIZE:
        TCustomGrid::Dispatch(message);
        // Under an update lock the size change triggers no layout. With auto-fit the new width
        // means new column widths and so a full layout; otherwise only the row count and the
        // scroll bar depend on the size.
        if (updateLock_ == 0) {
            if (autoFitColWidths_) {
                LayoutChanged();
                InvalidateEditor();
            } else {
                UpdateRowCount();
                UpdateScrollBar();
            }
        }
        // Done under a lock too: a control placed over a cell no longer fits its cell after a
        // resize.
        if (OnHideEditor) OnHideEditor(this);
        hideShownCustomControl();
        return;
    default:
        TCustomGrid::Dispatch(message);
    }
}

void TCustomDBGridEh::DefaultHandler(TMessage& message)
{
    TCustomGrid::DefaultHandler(message);
    if (message.Msg != WM_RBUTTONUP) return;
    const TPoint p = PointFromLParam(message.LParam);
    const TGridCoord cell = MouseCoord(p.X, p.Y);
    const int dataCol = RawToDataColumn(cell.X);
    // No menu on the indicator, outside the rows or to the right of the last column. This check
    // must come before Items(dataCol) is used.
    if (cell.X < indicatorOffset_ || cell.Y < 0 || dataCol >= columns_->Count()) return;
    TPopupMenu* menu = columns_->Items(dataCol)->PopupMenu();
    if (!menu || !menu->AutoPopup()) return;
    // Ends a press or drag in progress before the menu opens, so the grid is not left in a mouse
    // state whose release it may never see.
    CancelMode();
    gridStateEh_ = dgsNormal;
    menu->SetPopupComponent(this);
    const TPoint screen = ClientToScreen(p);
    menu->Popup(screen.X, screen.Y);
    // Marks the click as handled.
    message.Result = 1;
}

}  // namespace controls
