// What the user has marked in the grid beyond the current cell (records, a rectangle of
// cells, whole columns or everything), the settings of the grid's scroll bars, the checks of
// the clipboard actions, the scrolling while the mouse drags a selection past the data area,
// and the grid's reaction to a change of its top-left cell.
#include <algorithm>

#include "controls/DBGridEh.h"
#include "controls/DBGridEhImpExp.h"

using namespace vcl;

namespace controls {

namespace {

// One text for each getter, so a raised error tells which question was asked while the data was
// not available.
const char* const kTopRowError = "Error in TDBGridEhSelectionRect.GetTopRow";
const char* const kBottomRowError = "Error in TDBGridEhSelectionRect.GetBottomRow";
const char* const kLeftColError = "Error in TDBGridEhSelectionRect.GetLeftCol";
const char* const kRightColError = "Error in TDBGridEhSelectionRect.GetRightCol";
const char* const kCellSelectedError = "Error in function TDBGridEhSelectionRect.CellSelected";

// The records a rectangle spans are compared in the dataset's bookmark order.
int compareRows(TCustomDBGridEh* grid, const std::string& a, const std::string& b)
{
    // The callers use the sign of the result and nothing more. Without a dataset there is no
    // record order to ask for, so the bookmarks are compared as plain strings.
    TDataSet* ds = grid->DataLink()->DataSet();
    return ds ? ds->CompareBookmarks(a, b) : a.compare(b);
}

// The parts of outer that lie outside inner (inner within outer): at most four strips.
void invalidateOutside(TCustomDBGridEh* grid, const TRect& outer, const TRect& inner)
{
    // The left and right strips take the full height and the top and bottom ones fit between them,
    // so no pixel is listed twice. With outer (0,0,10,10) and inner (2,3,6,7) they are x 0-2 and
    // 6-10 at full height, then x 2-6 at y 0-3 and y 7-10. Equal rectangles give four empty strips
    // and no repaint.
    const TRect strips[] = {
        TRect(outer.Left, outer.Top, inner.Left, outer.Bottom),
        TRect(inner.Left, outer.Top, inner.Right, inner.Top),
        TRect(inner.Right, outer.Top, outer.Right, outer.Bottom),
        TRect(inner.Left, inner.Bottom, inner.Right, outer.Bottom),
    };
    for (const TRect& strip : strips)
        if (!strip.IsEmpty()) grid->TControl::InvalidateRect(strip);
}

}  // namespace

// ---- TColumnsEhList ----------------------------------------------------------------------------

TZevColumn* TColumnsEhList::Items(int index) const
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)];
}

// The column that was in the slot is just overwritten, not deleted.
void TColumnsEhList::SetItems(int index, TZevColumn* column)
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    items_[static_cast<size_t>(index)] = column;
}

// Gives -1 for a column that is not listed.
int TColumnsEhList::IndexOf(const TZevColumn* column) const
{
    const auto it = std::find(items_.begin(), items_.end(), column);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TColumnsEhList::Insert(int index, TZevColumn* column)
{
    // An index equal to Count() is accepted here, unlike in Items and SetItems, and appends.
    if (index < 0 || index > Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, column);
}

void TColumnsEhList::Remove(const TZevColumn* column)
{
    // Drops all occurrences and does nothing when the column is absent. The pointer is compared
    // but not followed, so it may belong to a column being destroyed.
    items_.erase(std::remove(items_.begin(), items_.end(), column), items_.end());
}

// ---- TDBGridEhSelectionCols --------------------------------------------------------------------

TDBGridEhSelectionCols::TDBGridEhSelectionCols(TCustomDBGridEh* grid) : grid_(grid) {}

// Keeps the list in ascending order of Index: adding column 3 to 1, 4 gives 1, 3, 4. Duplicates
// are not looked for, so callers test Contains first.
void TDBGridEhSelectionCols::Add(TZevColumn* Column)
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->Index() > Column->Index()) {
            items_.insert(items_.begin() + static_cast<ptrdiff_t>(i), Column);
            return;
        }
    }
    items_.push_back(Column);
}

void TDBGridEhSelectionCols::Clear()
{
    // The repaint has to be asked for while the list still says which columns were marked.
    for (TZevColumn* column : items_) grid_->InvalidateCol(grid_->DataToRawColumn(column->Index()));
    items_.clear();
    // Without an anchor the next SelectShift acts as a plain Select.
    anchor_ = nullptr;
}

// Marks a column and makes it both the anchor and the moving end of later shift selections. AddSel
// keeps the columns already marked.
void TDBGridEhSelectionCols::Select(TZevColumn* Column, bool AddSel)
{
    TDBGridEhSelection* selection = grid_->Selection();
    // Another kind of selection is dropped first. This resets the type to gstNon, which is why the
    // type is set again further down.
    if (selection->SelectionType() != gstColumns) selection->Clear();
    if (!AddSel) Clear();
    if (!Contains(Column)) Add(Column);
    grid_->InvalidateCol(grid_->DataToRawColumn(Column->Index()));
    anchor_ = shiftCol_ = Column;
    selection->SetSelectionType(gstColumns);
    // A new anchor starts a new record of what shift selection changed, so earlier changes can no
    // longer be undone by it.
    shiftSelected_.Clear();
}

// Toggles one column. The column becomes the anchor even when it was just unmarked, and
// SelectShift then unmarks the columns it passes instead of marking them.
void TDBGridEhSelectionCols::InvertSelect(TZevColumn* Column)
{
    TDBGridEhSelection* selection = grid_->Selection();
    if (selection->SelectionType() != gstColumns) selection->Clear();
    if (Contains(Column)) TColumnsEhList::Remove(Column);
    else Add(Column);
    grid_->InvalidateCol(grid_->DataToRawColumn(Column->Index()));
    anchor_ = shiftCol_ = Column;
    selection->SetSelectionType(Count() > 0 ? gstColumns : gstNon);
    shiftSelected_.Clear();
}

// Moves the end of a shift selection from its last place to Column. It walks just the columns
// between the two, first undoing those the range leaves and then extending over those it takes in.
// shiftSelected_ remembers which columns the walk itself changed, so that undoing does not touch
// marks made before.
void TDBGridEhSelectionCols::SelectShift(TZevColumn* Column)
{
    TDBGridEhSelection* selection = grid_->Selection();
    if (selection->SelectionType() != gstColumns) selection->Clear();
    if (!anchor_) {
        Select(Column, true);
        anchor_ = Column;
    } else {
        // A is the anchor, S the previous end and C the new one. The branches below depend on how
        // the three lie to each other.
        const int A = anchor_->Index();
        const int S = shiftCol_ ? shiftCol_->Index() : A;
        const int C = Column->Index();
        // The walk: from, to, step, whether it starts undoing, and where it turns to extending.
        int from = S, to = C, step = 1, flip = -1;
        bool undo = false;
        // The range grows away from the anchor. With A=2, S=3, C=5 the walk goes over 3, 4, 5, and
        // 3 is left as it is because it is already done.
        if (A < S && S < C) {
            step = 1;
        } else if (A < S && C < S) {
            // The end comes back towards the anchor. With A=2, S=5, C=3 columns 5 and 4 are undone
            // and 3 stays, hence C + 1. With C=0 columns 5, 4, 3 are undone, then the walk turns
            // at 2 and extends over 1 and 0.
            step = -1;
            undo = true;
            if (C < A) flip = A;
            else to = C + 1;
        } else if (A > S && C < S) {
            step = -1;
        } else if (A > S && S < C) {
            // The mirror case, with the anchor on the right: A=5, S=2, C=4 undoes 2 and 3 and
            // stops at C - 1.
            step = 1;
            undo = true;
            if (A < C) flip = A;
            else to = C - 1;
        } else if (S == A) {
            // Nothing has been extended yet, so there is nothing to undo and the walk goes
            // straight from the anchor to C.
            from = A;
            step = C < A ? -1 : 1;
        } else {
            // The end did not move from S, so the walk visits this one column.
            from = C;
        }
        TDBGridColumnsEh* columns = grid_->Columns();
        for (int k = from;; k += step) {
            // Tested before the column is handled, so the anchor itself already counts as part of
            // the extending half.
            if (k == flip) undo = false;
            if (k >= 0 && k < columns->Count()) {
                TZevColumn* column = columns->Items(k);
                const bool listed = Contains(column);
                const bool anchorListed = Contains(anchor_);
                const int raw = grid_->DataToRawColumn(k);
                // An unmarked anchor, as InvertSelect can leave it, turns the meaning round:
                // extending removes marks and undoing gives them back.
                if (!undo && !anchorListed) {
                    if (listed && k != A) {
                        TColumnsEhList::Remove(column);
                        grid_->InvalidateCol(raw);
                        if (!shiftSelected_.Contains(column)) shiftSelected_.Add(column);
                    }
                } else if (!undo) {
                    // A column already marked is not recorded in shiftSelected_. If column 4 was
                    // marked beforehand and the end goes from 2 to 5 and back to 3, column 5 is
                    // unmarked but 4 stays. Hidden columns are not added.
                    if (!listed && column->Visible()) {
                        Add(column);
                        grid_->InvalidateCol(raw);
                        if (!shiftSelected_.Contains(column)) shiftSelected_.Add(column);
                    }
                } else if (!anchorListed) {
                    if (!listed && column->Visible()) {
                        if (shiftSelected_.Contains(column)) {
                            Add(column);
                            shiftSelected_.Remove(column);
                        }
                        grid_->InvalidateCol(raw);
                    }
                } else if (listed && k != A) {
                    // Undoing is limited to what an earlier shift walk marked; the anchor is left
                    // out by the test above.
                    if (shiftSelected_.Contains(column)) {
                        TColumnsEhList::Remove(column);
                        shiftSelected_.Remove(column);
                    }
                    grid_->InvalidateCol(raw);
                }
            }
            // Tested after the work, so the column at the end of the walk is handled too.
            if (k == to || step == 0) break;
        }
    }
    // This becomes S in the next call, while the anchor stays where it is.
    shiftCol_ = Column;
    selection->SetSelectionType(Count() > 0 ? gstColumns : gstNon);
}

void TDBGridEhSelectionCols::Refresh()
{
    TDBGridColumnsEh* columns = grid_->Columns();
    // Looks the pointer up among the grid's present columns without following it, so a column that
    // no longer exists can be asked about.
    auto gone = [columns](const TZevColumn* column) {
        for (int i = 0; i < columns->Count(); ++i)
            if (columns->Items(i) == column) return false;
        return true;
    };
    // The vanished columns must go before the sort, since sorting calls Index() on the ones that
    // are left. The sort restores the ascending order that Add relies on after columns have been
    // moved.
    items_.erase(std::remove_if(items_.begin(), items_.end(), gone), items_.end());
    std::stable_sort(items_.begin(), items_.end(), [](TZevColumn* a, TZevColumn* b) { return a->Index() < b->Index(); });
    if (anchor_ && gone(anchor_)) anchor_ = nullptr;
    if (shiftCol_ && gone(shiftCol_)) shiftCol_ = nullptr;
}

// Forgets a column in all the places where this class keeps its pointer: the marked list, the
// shift record, the anchor and the moving end.
void TDBGridEhSelectionCols::ColumnGone(const TZevColumn* column)
{
    TColumnsEhList::Remove(column);
    shiftSelected_.Remove(column);
    if (anchor_ == column) anchor_ = nullptr;
    if (shiftCol_ == column) shiftCol_ = nullptr;
}

// ---- TDBGridEhSelectionRect --------------------------------------------------------------------

TDBGridEhSelectionRect::TDBGridEhSelectionRect(TCustomDBGridEh* grid) : grid_(grid) {}

// The getters below raise an error when this fails; Select merely skips its repaint.
bool TDBGridEhSelectionRect::CheckState() const
{
    return grid_->DataSource() && grid_->DataSource()->DataSet() && grid_->DataLink()->Active();
}

std::string TDBGridEhSelectionRect::GetTopRow() const
{
    if (!CheckState()) RaiseGridOperationError(kTopRowError);
    // The two corners are kept as the user set them, in either order. Top and bottom are worked
    // out on demand by bookmark order.
    return compareRows(grid_, anchor_.Row, shiftCell_.Row) <= 0 ? anchor_.Row : shiftCell_.Row;
}

std::string TDBGridEhSelectionRect::GetBottomRow() const
{
    if (!CheckState()) RaiseGridOperationError(kBottomRowError);
    return compareRows(grid_, anchor_.Row, shiftCell_.Row) >= 0 ? anchor_.Row : shiftCell_.Row;
}

int TDBGridEhSelectionRect::GetLeftCol() const
{
    // Columns could be compared without data, but the rectangle as a whole has no meaning then, so
    // this raises like the row getters.
    if (!CheckState()) RaiseGridOperationError(kLeftColError);
    return std::min(anchor_.Col, shiftCell_.Col);
}

int TDBGridEhSelectionRect::GetRightCol() const
{
    if (!CheckState()) RaiseGridOperationError(kRightColError);
    return std::max(anchor_.Col, shiftCell_.Col);
}

bool TDBGridEhSelectionRect::DataCellSelected(int DataCol, const std::string& Bookmark) const
{
    if (!CheckState()) RaiseGridOperationError(kCellSelectedError);
    // All four edges are inclusive. The cheap column tests come first and spare the bookmark
    // comparisons for cells beside the rectangle.
    return DataCol >= GetLeftCol() && DataCol <= GetRightCol() && compareRows(grid_, GetTopRow(), Bookmark) <= 0 &&
           compareRows(grid_, Bookmark, GetBottomRow()) <= 0;
}

void TDBGridEhSelectionRect::Clear()
{
    anchor_ = TDBCell();
    shiftCell_ = TDBCell();
    grid_->Invalidate();
}

// Sets the corners, then the selection type, then repaints what changed. With AddSel and an anchor
// in place only the shift corner moves; otherwise both corners go to the given cell.
void TDBGridEhSelectionRect::Select(int ACol, const std::string& ABookmark, bool AddSel)
{
    TDBGridEhSelection* selection = grid_->Selection();
    if (selection->SelectionType() != gstRectangle) selection->Clear();
    // The old corners are needed at the end to find the area that was marked before.
    const TDBCell oldAnchor = anchor_, oldShift = shiftCell_;
    // A column of -1 means that no anchor has been set.
    if (AddSel && anchor_.Col != -1) {
        shiftCell_.Col = ACol;
    } else {
        anchor_ = {ACol, ABookmark};
        shiftCell_.Col = ACol;
    }
    shiftCell_.Row = ABookmark;

    if (anchor_.Col == shiftCell_.Col) {
        // A single cell does not count as a rectangle. Dragging from column 2 to 3 and back on the
        // same record returns the type to gstNon, but the anchor stays, so the drag can grow
        // again.
        if (compareRows(grid_, anchor_.Row, shiftCell_.Row) != 0) selection->SetSelectionType(gstRectangle);
        else if (selection->SelectionType() == gstRectangle) selection->SetSelectionType(gstNon);
    } else {
        selection->SetSelectionType(gstRectangle);
    }

    // The corners and the type are already updated at this point; without a window or data only
    // the painting is left out.
    if (!grid_->HandleAllocated() || !CheckState()) return;
    const TRect fresh = BoxRect(anchor_.Col, anchor_.Row, shiftCell_.Col, shiftCell_.Row);
    const TRect old = oldAnchor.Col != -1 ? BoxRect(oldAnchor.Col, oldAnchor.Row, oldShift.Col, oldShift.Row) : TRect();
    TRect common;
    // The overlap looks the same before and after, so just the parts that were gained or lost are
    // repainted, which keeps a drag from flickering.
    if (IntersectRect(common, old, fresh)) {
        invalidateOutside(grid_, old, common);
        invalidateOutside(grid_, fresh, common);
    } else {
        if (!old.IsEmpty()) grid_->TControl::InvalidateRect(old);
        if (!fresh.IsEmpty()) grid_->TControl::InvalidateRect(fresh);
    }
}

// Turns two corners, in any order, into the screen area of the cells now in the link's buffer. For
// records 8 to 12 with 10 to 14 buffered, the top is cut to row 0 and the bottom is row 2; a title
// offset of 1 makes these grid rows 1 to 3.
TRect TDBGridEhSelectionRect::BoxRect(int ALeft, const std::string& ATop, int ARight, const std::string& ABottom) const
{
    if (ALeft > ARight) std::swap(ALeft, ARight);
    std::string top = ATop, bottom = ABottom;
    if (compareRows(grid_, top, bottom) > 0) std::swap(top, bottom);
    TGridDataLinkEh* link = grid_->DataLink();
    TDataSet* ds = link->DataSet();
    const int records = link->RecordCount();
    if (!ds || records == 0) return {};
    int topRow = 0, bottomRow = -1;
    {
        TActiveRecordScope scope(*link, 0);
        // A top before the first buffered record leaves topRow at 0. One that is not found among
        // the buffered records gets the row after the last.
        if (ds->CompareBookmarks(top, ds->Bookmark()) >= 0) {
            topRow = records;
            for (int i = 0; i < records; ++i) {
                link->SetActiveRecord(i);
                if (ds->CompareBookmarks(ds->Bookmark(), top) == 0) {
                    topRow = i;
                    break;
                }
            }
        }
        link->SetActiveRecord(records - 1);
        // A bottom at or before the last buffered record is looked up, and bottomRow stays -1 if
        // it is not there. A later bottom reaches past the loaded rows, so the visible row count
        // is used.
        if (ds->CompareBookmarks(bottom, ds->Bookmark()) <= 0) {
            for (int i = 0; i < records; ++i) {
                link->SetActiveRecord(i);
                if (ds->CompareBookmarks(ds->Bookmark(), bottom) == 0) {
                    bottomRow = i;
                    break;
                }
            }
        } else {
            bottomRow = grid_->VisibleDataRowCount();
        }
    }
    const int T = grid_->TitleOffset();
    return grid_->BoxRect(grid_->DataToRawColumn(ALeft), topRow + T, grid_->DataToRawColumn(ARight), bottomRow + T);
}

// ---- TDBGridEhSelection ------------------------------------------------------------------------

TDBGridEhSelection::TDBGridEhSelection(TCustomDBGridEh* grid)
    : grid_(grid), rect_(std::make_unique<TDBGridEhSelectionRect>(grid)),
      columns_(std::make_unique<TDBGridEhSelectionCols>(grid))
{
}

TDBGridEhSelection::~TDBGridEhSelection() = default;

// The list of marked records is held by the grid, while the rectangle and the columns are held
// here. The methods of this class test the pointer before using it.
TBookmarkListEh* TDBGridEhSelection::Rows() const { return grid_->SelectedRows(); }

void TDBGridEhSelection::SetSelectionType(TDBGridEhSelectionType value)
{
    // The editor is brought in line even when the type does not change: it may show only while
    // nothing is marked and dgAlwaysShowEditor is on.
    if (value != selectionType_) selectionType_ = value;
    if (value == gstNon && grid_->Options().Contains(dgAlwaysShowEditor)) grid_->ShowEditor();
    else grid_->HideEditor();
}

void TDBGridEhSelection::Clear()
{
    // Sets the type directly, because SetSelectionType would also hide the editor when
    // dgAlwaysShowEditor is off. It runs on the error path as well, so a failed clearing still
    // ends in gstNon.
    auto finish = [this] {
        selectionType_ = gstNon;
        if (grid_->Options().Contains(dgAlwaysShowEditor)) grid_->ShowEditor();
    };
    try {
        // Just the store of the current kind is emptied, so the type must keep its old value until
        // the switch is done.
        switch (selectionType_) {
        case gstRecordBookmarks:
            if (Rows()) Rows()->Clear();
            break;
        case gstRectangle:
            rect_->Clear();
            break;
        case gstColumns:
            columns_->Clear();
            break;
        case gstAll:
            grid_->Invalidate();
            break;
        default:
            break;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// Keeps no list of cells: the type alone makes DataCellSelected answer true for whatever it is
// asked.
void TDBGridEhSelection::SelectAll()
{
    if (selectionType_ == gstAll) return;
    if (selectionType_ != gstNon) Clear();
    selectionType_ = gstAll;
    // Has to follow Clear, which may have shown the editor again.
    grid_->HideEditor();
    grid_->Invalidate();
}

// Marked records and gstAll ignore the column, so a negative DataCol can count as selected there.
// Rectangles and columns refuse it.
bool TDBGridEhSelection::DataCellSelected(int DataCol, const std::string& Bookmark) const
{
    switch (selectionType_) {
    case gstRecordBookmarks:
        return Rows() && Rows()->IndexOf(Bookmark) >= 0;
    case gstRectangle:
        return DataCol >= 0 && rect_->DataCellSelected(DataCol, Bookmark);
    case gstColumns:
        return DataCol >= 0 && DataCol < grid_->Columns()->Count() && columns_->Contains(grid_->Columns()->Items(DataCol));
    case gstAll:
        return true;
    default:
        return false;
    }
}

void TDBGridEhSelection::LinkActive(bool Value)
{
    // The record list hears of the change before it is cleared. The selection is dropped both when
    // the link opens and when it closes.
    if (Rows()) Rows()->LinkActive(Value);
    Clear();
}

void TDBGridEhSelection::Refresh()
{
    if (selectionType_ == gstRecordBookmarks && Rows()) {
        Rows()->Refresh();
    } else if (selectionType_ == gstColumns && columns_->Count() == 0) {
        selectionType_ = gstNon;
        grid_->Invalidate();
    }
}

// Falls back to gstNon once the last marked record or column is gone. The type is written
// directly, so the editor is neither shown nor hidden here.
void TDBGridEhSelection::UpdateState()
{
    const bool emptyRows = selectionType_ == gstRecordBookmarks && Rows() && Rows()->Count() == 0;
    const bool emptyColumns = selectionType_ == gstColumns && columns_->Count() == 0;
    if (emptyRows || emptyColumns) {
        selectionType_ = gstNon;
        grid_->Invalidate();
    }
}

// ---- TDBGridEhScrollBar ---------------------------------------------------------------------------

TDBGridEhScrollBar::TDBGridEhScrollBar(TCustomDBGridEh* grid, TScrollBarKind kind) : grid_(grid), kind_(kind) {}

void TDBGridEhScrollBar::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TDBGridEhScrollBar*>(&source);
    if (!other) return TPersistent::Assign(source);
    // The setters are used so that a real change also reaches the grid. The kind and the owning
    // grid are not copied.
    SetVisible(other->Visible());
    SetTracking(other->Tracking());
}

void TDBGridEhScrollBar::SetVisible(bool value)
{
    if (value == visible_) return;
    visible_ = value;
    if (kind_ == sbVertical) grid_->UpdateScrollBar();
    grid_->LayoutChanged();
}

bool TDBGridEhScrollBar::IsScrollBarVisible() const
{
    const int bar = kind_ == sbVertical ? SB_VERT : SB_HORZ;
    // Visible() is the setting; this tells whether the bar is really there, which also needs a
    // window and the grid's own report.
    return visible_ && grid_->HandleAllocated() && grid_->ScrollBarVisible(bar);
}

// ---- the grid: clipboard checks ----------------------------------------------------------------

bool TCustomDBGridEh::CheckCopyAction() const
{
    return dataLink_->Active() && selection_->SelectionType() != gstNon;
}

// Cutting takes the data away as well, so it needs both permissions.
bool TCustomDBGridEh::CheckCutAction() const { return CheckCopyAction() && CheckDeleteAction(); }

bool TCustomDBGridEh::CheckPasteAction() const
{
    // The link must be tested first, since the dataset is used below without a null check.
    if (!dataLink_->Active() || readOnly_) return false;
    TDataSet* ds = dataLink_->DataSet();
    if (!ds->CanModify() || !ClipboardHasGridData()) return false;
    // A record being inserted may be pasted into without the update permission; an existing one
    // may not.
    return ds->State() == dsInsert || allowedOperations_.Contains(alopUpdateEh);
}

bool TCustomDBGridEh::CheckDeleteAction() const
{
    if (!dataLink_->Active() || readOnly_) return false;
    TDataSet* ds = dataLink_->DataSet();
    if (ds->IsEmpty() || !ds->CanModify()) return false;
    // Marked records go as a whole and need the delete permission, while clearing a rectangle or
    // columns counts as an update.
    switch (selection_->SelectionType()) {
    case gstRecordBookmarks:
    case gstAll:
        return allowedOperations_.Contains(alopDeleteEh);
    case gstRectangle:
    case gstColumns:
        return allowedOperations_.Contains(alopUpdateEh);
    default:
        return false;
    }
}

// ---- the grid: scrolling while the mouse drags a selection ---------------------------------------

void TCustomDBGridEh::extendRectTo(int dataCol)
{
    // Takes the row from the dataset's current record, so the caller has to move the dataset
    // before calling this. The anchor stays.
    selection_->Rect()->Select(dataCol, dataLink_->DataSet()->Bookmark(), true);
}

// Does one step of scrolling for the last known mouse position and then sets the timer again, with
// a shorter delay the further the mouse is outside the data area.
void TCustomDBGridEh::TimerScroll()
{
    const TRect data = DataRect();
    const TPoint p = mouseMovePoint_;
    if (gridStateEh_ == dgsColSelecting) {
        const int visible = VisibleColCount();
        auto shiftTo = [this](int raw) {
            // Clamped between the first column after the indicator and the last one, so a target
            // computed past either end still gives a column.
            const int dataCol = RawToDataColumn(std::clamp(raw, indicatorOffset_, std::max(indicatorOffset_, ColCount() - 1)));
            if (dataCol >= 0 && dataCol < columns_->Count()) selection_->Columns()->SelectShift(columns_->Items(dataCol));
        };
        if (p.X >= data.Right) {
            if (visible + LeftCol() < ColCount()) {
                SetLeftCol(LeftCol() + 1);
                shiftTo(visible + LeftCol() + FixedCols() < ColCount() ? visible + LeftCol() + 1 : visible + LeftCol() - 1);
            } else {
                shiftTo(visible + LeftCol() - 1);
            }
            // At 5 pixels outside the delay is 150, and from 20 pixels on it is 0. Without the max
            // a negative value would turn into a huge unsigned delay.
            ResetTimer(static_cast<unsigned>(std::max(0, 200 - 10 * (p.X - data.Right))));
        } else if (p.X < data.Left) {
            if (LeftCol() > FixedCols()) {
                SetLeftCol(LeftCol() - 1);
                shiftTo(LeftCol() - 1 > FixedCols() ? LeftCol() - 1 : LeftCol());
            } else {
                shiftTo(LeftCol());
            }
            ResetTimer(static_cast<unsigned>(std::max(0, 200 - 10 * (data.Left - p.X))));
        }
        return;
    }

    int vertical = 0, horizontal = 0, dv = 0, dh = 0;
    if (p.Y < data.Top) {
        vertical = -1;
        dv = data.Top - p.Y;
    } else if (p.Y >= data.Bottom) {
        vertical = 1;
        // Bottom is the first row of pixels outside the area, so the 1 makes the distance there 1
        // and not 0.
        dv = p.Y - data.Bottom + 1;
    }
    if (p.X < data.Left) {
        horizontal = -1;
        dh = data.Left - p.X;
    } else if (p.X >= data.Right) {
        horizontal = 1;
        dh = p.X - data.Right;
    }
    // The mouse is back over the data, where no scrolling is wanted.
    if (vertical == 0 && horizontal == 0) {
        StopTimer();
        return;
    }
    TDataSet* ds = dataLink_->DataSet();
    if (!dataLink_->Active() || !ds) return;
    const int d = std::max(dv, dh);
    // One record for each 6 pixels, at most 8: 5 pixels give 0, 20 give 3, and 48 or more give 8.
    // With 0 the rows stand still but the timer goes on.
    const int rows = std::min(d / 6, 8);
    const bool rectMode = gridStateEh_ == dgsRectSelecting;
    const bool rowMode = gridStateEh_ == dgsRowSelecting;
    // Rectangles are left out because they move the dataset themselves further down.
    if (vertical != 0 && !rectMode && rows > 0) DoSelection(rowSelectDragging_, rows * vertical, true, false);
    bool reachedFirst = false;
    if (horizontal != 0 && dataDragging_) {
        if (horizontal < 0 && LeftCol() > FixedCols()) SetLeftCol(LeftCol() - 1);
        else if (horizontal > 0 && LeftCol() + VisibleColCount() < ColCount()) SetLeftCol(LeftCol() + 1);
        // Read after the scroll step. Once the first scrolling column is in view, the rectangle is
        // stretched to data column 0, which takes in the frozen columns.
        reachedFirst = horizontal < 0 && LeftCol() == FixedCols();
    }
    if (!rowMode && horizontal != 0) MoveCol(Col() + horizontal, horizontal);
    if (rectMode) {
        // The move comes first because extendRectTo reads the bookmark of the record it lands on.
        if (vertical != 0 && rows > 0) ds->MoveBy(rows * vertical);
        extendRectTo(reachedFirst ? 0 : GetSelectedIndex());
    }
    // The larger of the two distances sets the pace: 4 pixels give 140, and 14 or more give 0.
    ResetTimer(static_cast<unsigned>(std::max(0, 200 - 15 * d)));
}

// ---- the grid: the top-left cell ------------------------------------------------------------------

void TCustomDBGridEh::TopLeftChanged()
{
    // The look of the title band differs while columns are scrolled away.
    const bool scrolled = LeftCol() != FixedCols();
    // Repaints the title rows only when the grid leaves or regains its first scrolling column, not
    // at each step in between.
    if (scrolled != scrolledFromFirst_) {
        scrolledFromFirst_ = scrolled;
        for (int row = 0; row < titleOffset_ && row < RowCount(); ++row) InvalidateRow(row);
    }
    // An open cell editor follows its cell.
    TCustomGrid::TopLeftChanged();
    // The handler is called last, when the grid's own state and the base class are up to date.
    if (OnTopLeftChanged) OnTopLeftChanged(this);
}

}  // namespace controls
