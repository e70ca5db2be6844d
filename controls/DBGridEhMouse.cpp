// The grid's mouse: presses, moves and releases over titles (title buttons, column moving and
// sizing), the indicator (row selection), records (current cell, editor, check boxes, drag
// start) and the first empty line under the records; the cursor shapes; title-button
// tracking; the custom editor control's hiding on presses elsewhere.
#include <cstdlib>

#include "controls/DBGridEh.h"

using namespace vcl;

namespace controls {

namespace {

// Turns mouse input into cell moves, selections, sizing, title clicks and editor opening.
// MouseDown tests the possible meanings of a press in a fixed order and leaves the outcome in
// shared state such as gridStateEh_, titleTracking_, dataDragging_, rowSelectDragging_ and
// dragPending_. MouseMove carries on from that state, and MouseUp or cancelMode ends it. Drags may
// also hold the mouse capture or run the scroll timer. wmSetCursor repeats some of MouseDown's hit
// tests, so the two have to change together.
constexpr uintptr_t kScrollTimer = 1;

// Columns whose value a click steps on, by stepCheckBox.
bool listColumn(const TZevColumn* column)
{
    const TColumnEhType type = column->GetColumnType();
    return type == ctKeyImageList || type == ctCheckboxes;
}

}  // namespace

TRect TCustomDBGridEh::DataRect() const
{
    // Below the records lie one filler row and the footers: with 10 rows and 2 footers, row 6 is
    // the last record row, 7 the filler, 8 and 9 the footers.
    const int lastRow = footerRowCount_ > 0 ? RowCount() - footerRowCount_ - 2 : RowCount();
    return BoxRect(indicatorOffset_, titleOffset_, ColCount() - 1, lastRow);
}

// With multi-line titles, just the leaf at the bottom of the cell belongs to the column itself.
// For a cell bottom of 60 and a leaf height of 20, points from y 41 down count. TrackButton uses
// the same limit.
void TCustomDBGridEh::titleLeafTest(int col, const TRect& cellRect, int y, bool& titlePoint) const
{
    titlePoint = true;
    if (!useMultiTitle_ || !options_.Contains(dgTitles)) return;
    if (THeadTreeNode* leaf = leafOf(RawToDataColumn(col))) titlePoint = y >= cellRect.Bottom - (leaf->Height - 1);
}

// The button takes the last editButtonWidth_ pixels of the cell, the right edge itself excluded.
bool TCustomDBGridEh::pointInEditButton(TZevColumn* column, const TRect& cellRect, int X) const
{
    return column && column->AlwaysShowEditButton() && TDBGridInplaceEdit::ColumnCellEditStyle(column) != cesPlain &&
           X >= cellRect.Right - editButtonWidth_ && X < cellRect.Right;
}

// Shift steps backwards through the values.
void TCustomDBGridEh::stepCheckBox(TZevColumn* column, TShiftState shift)
{
    column->SetNextFieldValue(shift.Contains(ssShift) ? -1 : 1);
}

// ---- presses -------------------------------------------------------------------------------------

void TCustomDBGridEh::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // Matches no column's cell, so a release steps a check box only if this press sets the cell
    // again.
    checkBoxCell_ = {-1, -1};
    mouseDownPoint_ = {X, Y};
    // Kept for MouseUp, which must not step a check box on the release of a double click.
    doubleClickPress_ = Shift.Contains(ssDouble);
    if (!AcquireFocus()) return;
    const TGridCoord cell = MouseCoord(X, Y);
    const int dataCol = RawToDataColumn(cell.X);
    TZevColumn* column = dataCol >= 0 && dataCol < columns_->Count() ? columns_->Items(dataCol) : nullptr;
    const int F = footerRowCount_;
    const bool multi = options_.Contains(dgMultiSelect);
    const bool rowSelect = options_.Contains(dgRowSelect);

    // Ends every press that goes on to the custom editor control's hiding.
    auto customControlStep = [&] {
        const bool belowTitles = titleOffset_ == 0 || cell.Y >= titleOffset_;
        const bool rightOfIndicator = indicatorOffset_ == 0 || cell.X >= indicatorOffset_;
        // Presses on titles or the indicator, and an open editor, leave the custom control as it
        // is.
        if (!belowTitles || !rightOfIndicator || EditorMode()) return;
        if (Row() != customControlRow_ && OnHideEditor) OnHideEditor(this);
        if (customControl_) {
            const int index = GetSelectedIndex();
            TZevColumn* current = index >= 0 && index < columns_->Count() ? columns_->Items(index) : nullptr;
            // Runs after the current cell has moved: the control stays when its row is still
            // current and the current column still owns it.
            if (!(Row() == customControlRow_ && current && current->CustomControl() == customControl_)) hideShownCustomControl();
        }
    };

    if (Button == mbLeft && Shift.Contains(ssDouble)) {
        DblClick();
        const bool recordCell = column && cell.Y >= titleOffset_ && (F == 0 || cell.Y < RowCount() - F - 1);
        // Columns with DblClickNextVal step here; the others step on a plain release in MouseUp.
        if (recordCell && listColumn(column) && column->DblClickNextVal()) stepCheckBox(column, Shift);
        TCustomControl::MouseDown(Button, Shift, X, Y);
        customControlStep();
        return;
    }
    if (Button == mbLeft) {
        TDBGridEhState state = dgsNormal;
        int index = -1, pos = 0, ofs = 0;
        // Asked before the platform grid's own sizing, so a border of a frozen column is dragged
        // by this class and not by the base.
        CalcFrozenSizingState(X, Y, state, index, pos, ofs);
        if (state == dgsColSizing) {
            gridStateEh_ = dgsColSizing;
            frozenSizingIndex_ = index;
            frozenSizingPos_ = pos;
            frozenSizingOfs_ = ofs;
            SetMouseCapture(true);
            // Drawing the same line a second time erases it, as cancelMode does.
            DrawSizingLine(GridWidth(), GridHeight());
            customControlStep();
            return;
        }
    }
    if (Sizing(X, Y)) {
        // Edits not yet written go to the record before the drag starts.
        dataLink_->UpdateRecord();
        TCustomGrid::MouseDown(Button, Shift, X, Y);
        customControlStep();
        return;
    }

    const TRect cellRect = CellRect(cell.X, cell.Y);
    bool titlePoint = true;
    titleLeafTest(cell.X, cellRect, Y, titlePoint);
    const bool titleRow = cell.Y >= 0 && cell.Y < titleOffset_;

    // Column selection by the title's lower edge (the column-selection cursor).
    if (titleRow && column && multi && !rowSelect && dataLink_->Active() && !designing() && Y >= cellRect.Bottom - 7) {
        InvalidateCol(cell.X);
        gridStateEh_ = dgsColSelecting;
        ResetTimer(60);
        TDBGridEhSelectionCols* selected = selection_->Columns();
        if (Shift.Contains(ssShift)) {
            // Shift extends the range to this column, Ctrl toggles the column, and a plain press
            // selects it anew.
            selected->SelectShift(column);
        } else if (Shift.Contains(ssCtrl)) {
            selected->InvertSelect(column);
        } else {
            Invalidate();
            selected->Select(column, false);
        }
        return;
    }

    if (titleRow && column && !designing() && titlePoint) {
        // With column resizing allowed, a right press on a title is handled as a left one from
        // here on. MouseUp does the same with its release, so the base sees a matching pair.
        if (options_.Contains(dgColumnResize) && Button == mbRight) {
            Button = mbLeft;
            rightTitlePress_ = true;
            SetMouseCapture(true);
        }
        if (Button == mbLeft) {
            // Starts from the title's own setting, which OnCheckButton may overrule.
            bool enabled = column->Title()->TitleButton();
            CheckTitleButton(dataCol, enabled);
            if (enabled) {
                SetMouseCapture(true);
                titleTracking_ = true;
                // Set before TrackButton, which compares the point with this column.
                pressedCol_ = cell.X;
                TrackButton(X, Y);
                return;
            }
        }
    }

    // Presses outside the grid have a negative row and pass this test too.
    if (cell.Y < titleOffset_ && (designing() || options_.Contains(dgColumnResize))) {
        // A press on the title row left of the first column selects everything, or clears the
        // selection if there is one.
        const bool outsideColumns = cell.X >= 0 ? cell.X < indicatorOffset_ : indicatorOffset_ == 0;
        if (titleRow && outsideColumns && multi && dataLink_->Active()) {
            if (selection_->SelectionType() == gstNon) selection_->SelectAll();
            else selection_->Clear();
            InvalidateEditor();
        }
        dataLink_->UpdateRecord();
        Canvas()->Pen()->SetColor(clSilver);  // the colour of the column-move line
        TCustomGrid::MouseDown(Button, Shift, X, Y);
        customControlStep();
        return;
    }

    const bool aboveDataLimit = F <= 0 || cell.Y < RowCount() - F - 1;
    if (!aboveDataLimit) {
        TCustomControl::MouseDown(Button, Shift, X, Y);
        const int filler = RowCount() - F - 1;
        // Just the first line of the filler counts as the place for a new record, however high the
        // filler is: with a row height of 17 and row lines, its top 18 pixels.
        const int lineHeight = DefaultRowHeight() + (options_.Contains(dgRowLines) ? 1 : 0);
        if (Button == mbLeft && cell.Y == filler && Y < cellRect.Top + lineHeight && column && OnUnderSideMouseDown)
            OnUnderSideMouseDown(column);
        customControlStep();
        return;
    }

    if (dataLink_->Active()) {
        // Each way out of this block needs its own EndUpdate: the early return, the catch and the
        // normal end.
        BeginUpdate();
        try {
            TDataSet* ds = dataLink_->DataSet();
            dataLink_->UpdateRecord();
            HideEditor();
            // Old cell and bookmark are read before the record moves; a Shift press needs them as
            // the rectangle's anchor.
            const int oldCol = Col(), oldRow = Row();
            const std::string oldBookmark = ds->GetBookmark();
            const bool shift = Shift.Contains(ssShift), ctrl = Shift.Contains(ssCtrl);
            // A Shift press that extends a row selection does not move here, because DoSelection
            // below makes the move itself and needs the old row to measure from.
            if (cell.Y >= titleOffset_ && cell.Y != oldRow && (!shift || !multi || (!rowSelect && column)))
                ds->MoveBy(cell.Y - oldRow);
            if (column) MoveCol(cell.X, 0);

            // Asked after the move, so the bookmark is that of the pressed record.
            const bool selected = column && selection_->DataCellSelected(dataCol, ds->GetBookmark());
            if (autoDragPress_ && multi && Button == mbLeft && !shift && column && selected) {
                // A press on a selected cell may start a drag, so the selection stays for now. The
                // next MouseMove begins the drag; a release without one clears the selection or
                // toggles the row.
                dragPending_ = true;
                EndUpdate();
                return;
            }
            // Cell and rectangle selection; whole-row selection is handled further down.
            if (DataRect().Contains({X, Y}) && (!multi || !rowSelect)) {
                SetMouseCapture(true);
                dataDragging_ = true;
                if (!ctrl && !shift && optionsEh_.Contains(dghClearSelection)) {
                    // A right press on a selected cell keeps the selection.
                    if (Button == mbLeft || (Button == mbRight && !selected)) ClearSelection();
                }
                if (column && multi && Button == mbLeft && !ds->IsEmpty()) {
                    TDBGridEhSelectionRect* rect = selection_->Rect();
                    const std::string bookmark = ds->GetBookmark();
                    if (!shift) {
                        rect->Select(dataCol, bookmark, false);
                    } else if (selection_->SelectionType() == gstRectangle) {
                        rect->Select(dataCol, bookmark, true);
                    } else {
                        // With no rectangle yet, the range runs from the cell that was current
                        // before the press.
                        rect->Select(RawToDataColumn(oldCol), oldBookmark, false);
                        rect->Select(dataCol, bookmark, true);
                    }
                    gridStateEh_ = dgsRectSelecting;
                }
            }
            // Rows are selected by a press anywhere in row-select mode, otherwise by the
            // indicator.
            if (multi && (rowSelect || (cell.X >= 0 && cell.X < indicatorOffset_))) {
                if (shift && cell.Y != oldRow) {
                    // The range grows from the anchor of the earlier press (a current row
                    // without one becomes the anchor).
                    toggleSelection_ = true;
                    selecting_ = !rowAnchor_.empty() && ds->BookmarkValid(rowAnchor_);
                    DoSelection(true, cell.Y - oldRow, true, false);
                } else if (Button == mbLeft && (ctrl || !optionsEh_.Contains(dghClearSelection))) {
                    // Ctrl toggles the row, as does a plain press when selections are not cleared
                    // by clicks.
                    bookmarks_->SetCurrentRowSelected(!bookmarks_->CurrentRowSelected());
                } else if (Button == mbLeft) {
                    if (optionsEh_.Contains(dghClearSelection)) ClearSelection();
                    bookmarks_->SetCurrentRowSelected(true);
                }
                // Prepares for dragging: MouseMove extends the selection through DoSelection. Set
                // after the range above, which still needs the earlier anchor.
                rowSelectDragging_ = true;
                SetMouseCapture(true);
                rowAnchor_ = bookmarks_->CurrentRow();
                anchorSelected_ = !bookmarks_->CurrentRowSelected();
                selecting_ = true;
                toggleSelection_ = ctrl || !optionsEh_.Contains(dghClearSelection);
                gridStateEh_ = dgsRowSelecting;
            }
            if (Button == mbLeft) {
                // Compares with the cell that was current before the press, so a first click moves
                // there and a second one opens the editor.
                const bool sameCell = cell.X == oldCol && cell.Y == oldRow;
                const bool inButton = cell.Y >= titleOffset_ && pointInEditButton(column, cellRect, X);
                if (sameCell || options_.Contains(dgAlwaysShowEditor) || inButton) ShowEditor();
                TInplaceEdit* editor = InplaceEditor();
                if (inButton && editor && editor->EditorVisible()) {
                    // The press goes on to the editor's own button.
                    StopTracking();
                    // The capture is let go before the press is passed on, and the point is
                    // converted through the screen into the editor's own coordinates.
                    SetMouseCapture(false);
                    dataDragging_ = false;
                    const TPoint at = editor->ScreenToClient(ClientToScreen({X, Y}));
                    editor->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(at.X, at.Y));
                }
            } else if (Button == mbRight) {
                InvalidateEditor();
            }
            // The value steps on release, if that comes in the same cell.
            if (column && listColumn(column)) checkBoxCell_ = cell;
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    }
    // Goes past TCustomGrid, because the cell and the selection have been handled here already.
    TCustomControl::MouseDown(Button, Shift, X, Y);
    customControlStep();
}

// ---- moves ---------------------------------------------------------------------------------------

void TCustomDBGridEh::MouseMove(TShiftState Shift, int X, int Y)
{
    mouseMovePoint_ = {X, Y};
    moveShift_ = Shift;
    // The first move after the press on a selected cell starts the drag.
    if (dragPending_) {
        dragPending_ = false;
        BeginDrag(true);
        return;
    }
    if (titleTracking_) {
        TrackButton(X, Y);
        // More than 3 pixels sideways counts as a drag, so a slight shake still leaves a button
        // click.
        if (std::abs(X - mouseDownPoint_.X) > 3 && options_.Contains(dgColumnResize)) {
            // The title press turns into moving the column.
            const bool left = Shift.Contains(ssLeft);
            StopTracking();
            // StopTracking has released the capture, which moving the column needs again.
            if (left) SetMouseCapture(true);
            Canvas()->Pen()->SetColor(clSilver);
            // Replays the press at its original point, so the base grid picks up the column that
            // was pressed and not the one now under the mouse.
            TCustomGrid::MouseDown(mbLeft, Shift, mouseDownPoint_.X, mouseDownPoint_.Y);
        }
    }
    if (rowSelectDragging_ || dataDragging_ || gridStateEh_ == dgsRectSelecting) {
        // A pointer outside is pulled to the nearest edge, so with a grid width of 300 x stays
        // within 0 to 299 and the drag goes on reaching edge cells.
        const int x = std::clamp(X, 0, std::max(0, GridWidth() - 1));
        const int y = std::clamp(Y, 0, std::max(0, GridHeight() - 1));
        const TRect data = DataRect();
        const TGridCoord cell = MouseCoord(x, y);
        const bool rect = gridStateEh_ == dgsRectSelecting;
        if (y >= data.Top && y < data.Bottom && cell.Y >= titleOffset_ && cell.Y != Row()) {
            if (rect) {
                // The rectangle's corner follows the current record, so the dataset moves first.
                dataLink_->DataSet()->MoveBy(cell.Y - Row());
                if (cell.X >= indicatorOffset_) extendRectTo(RawToDataColumn(cell.X));
            } else {
                DoSelection(rowSelectDragging_, cell.Y - Row(), true, false);
            }
        }
        if (dataDragging_ && x >= data.Left && x < data.Right && cell.X >= indicatorOffset_ && cell.X != Col()) {
            MoveCol(cell.X, cell.X > Col() ? 1 : -1);
            if (rect) extendRectTo(RawToDataColumn(cell.X));
        }
        TimerScroll();
    } else if (gridStateEh_ == dgsColSelecting) {
        const TRect data = DataRect();
        const TGridCoord cell = MouseCoord(X, Y);
        const int dataCol = RawToDataColumn(cell.X);
        if (X >= data.Left && X < data.Right && dataCol >= 0 && dataCol < columns_->Count()) {
            mouseMovePoint_ = {X, Y};
            // Nothing is done while the mouse stays over the column that already ends the range.
            if (columns_->Items(dataCol) != selection_->Columns()->ShiftColumn())
                selection_->Columns()->SelectShift(columns_->Items(dataCol));
        } else {
            TimerScroll();
        }
    } else if (gridStateEh_ == dgsColSizing) {
        frozenSizingMove(X);
    }
    TCustomGrid::MouseMove(Shift, X, Y);
}

// ---- releases ------------------------------------------------------------------------------------

void TCustomDBGridEh::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // No move came, so the press was a plain click and gets the selection change that MouseDown
    // held back.
    if (dragPending_) {
        dragPending_ = false;
        if (Shift.Contains(ssCtrl) && options_.Contains(dgRowSelect)) bookmarks_->SetCurrentRowSelected(!bookmarks_->CurrentRowSelected());
        else if (optionsEh_.Contains(dghClearSelection)) ClearSelection();
    }
    // Saved because the state is reset below, while StopTimer still depends on it.
    const TDBGridEhState old = gridStateEh_;
    if (old == dgsColSizing) {
        frozenSizingEnd();
        SetMouseCapture(false);
    }
    gridStateEh_ = dgsNormal;
    selecting_ = false;
    // A row border dragged by the user: the row height follows it.
    if (GridState() == gsRowSizing) userRowSizing_ = true;

    if (titleTracking_) {
        // Copied first, since StopTracking clears pressedCol_.
        const int col = pressedCol_;
        const TGridCoord cell = MouseCoord(X, Y);
        // Counts as a click when the release is on the title that was pressed, and with multi-line
        // titles on its leaf.
        bool click = ClientRect().Contains({X, Y}) && cell.Y == titleOffset_ - 1 && cell.X == col;
        if (click) titleLeafTest(cell.X, CellRect(cell.X, cell.Y), Y, click);
        StopTracking();
        const int dataCol = RawToDataColumn(col);
        if (click && dataCol >= 0 && dataCol < columns_->Count()) {
            TZevColumn* column = columns_->Items(dataCol);
            DoTitleClick(dataCol, column);
            const bool multiSort = Shift.Contains(ssCtrl);
            if (optionsEh_.Contains(dghAutoSortMarking))
                column->Title()->SetNextSortMarkerValue(multiSort);
            // With Ctrl held, further titles may follow, so the change is marked as pending
            // instead of being reported for each one.
            if (!multiSort) DoSortMarkingChanged();
            else sortChangePending_ = true;
        }
    }
    if (rightTitlePress_) {
        rightTitlePress_ = false;
        SetMouseCapture(false);
        Button = mbLeft;
    }
    const bool dragging = rowSelectDragging_ || dataDragging_;
    if (dragging) {
        rowSelectDragging_ = dataDragging_ = false;
        SetMouseCapture(false);
    }
    if (old != dgsNormal || dragging) StopTimer();
    // Taken before the base call for the same reason as above: a release that ended a sizing or a
    // column move must not count as a click.
    const TGridState baseState = GridState();
    TCustomGrid::MouseUp(Button, Shift, X, Y);
    if (baseState != gsNormal) return;
    // The editor covers this cell, so its release is not a cell click.
    if (TInplaceEdit* editor = InplaceEditor(); editor && editor->EditorVisible() && editor->BoundsRect().Contains({X, Y}))
        return;

    const TGridCoord cell = MouseCoord(X, Y);
    const int dataCol = RawToDataColumn(cell.X);
    TZevColumn* column = dataCol >= 0 && dataCol < columns_->Count() ? columns_->Items(dataCol) : nullptr;
    // Needs press and release in the same cell, no double click, and a column that may be
    // modified. Columns that step on double clicks are left to MouseDown.
    if (column && cell == checkBoxCell_ && !doubleClickPress_ && listColumn(column) && !column->DblClickNextVal() &&
        column->CanModify(true))
        stepCheckBox(column, Shift);
    if (Button == mbLeft && column && cell.Y >= 0) {
        if (cell.Y < titleOffset_) {
            TitleClick(column);
        } else if (options_.Contains(dgRowSelect)) {
            CellClick(column);
        } else {
            // Without row selection the current column is reported, not the one under the mouse.
            const int index = GetSelectedIndex();
            CellClick(index >= 0 && index < columns_->Count() ? columns_->Items(index) : nullptr);
        }
    }
}

// One wheel step moves the current record by one instead of scrolling the view; without active
// data the base grid handles it.
bool TCustomDBGridEh::DoMouseWheelDown(TShiftState Shift, TPoint MousePos)
{
    if (!dataLink_->Active()) return TCustomGrid::DoMouseWheelDown(Shift, MousePos);
    dataLink_->DataSet()->MoveBy(1);
    return true;
}

bool TCustomDBGridEh::DoMouseWheelUp(TShiftState Shift, TPoint MousePos)
{
    if (!dataLink_->Active()) return TCustomGrid::DoMouseWheelUp(Shift, MousePos);
    dataLink_->DataSet()->MoveBy(-1);
    return true;
}

// ---- title buttons and clicks ----------------------------------------------------------------------

void TCustomDBGridEh::TrackButton(int X, int Y)
{
    const TGridCoord cell = MouseCoord(X, Y);
    bool pressed = ClientRect().Contains({X, Y}) && cell.X == pressedCol_ && cell.Y == 0 && pressedCol_ >= 0;
    if (pressed && useMultiTitle_) {
        if (THeadTreeNode* leaf = leafOf(RawToDataColumn(cell.X)))
            pressed = Y >= CellRect(cell.X, cell.Y).Bottom - leaf->Height + 1;
    }
    // The title row is repainted on a change alone, not on each move.
    if (pressed == titlePressed_) return;
    titlePressed_ = pressed;
    InvalidateRow(0);
}

// Ends title tracking and does nothing when none is on, so callers need not check.
void TCustomDBGridEh::StopTracking()
{
    if (!titleTracking_) return;
    StopTimer();
    rowSelectDragging_ = dataDragging_ = false;
    // A point outside the client area makes TrackButton draw the button released.
    TrackButton(-1, -1);
    titleTracking_ = false;
    SetMouseCapture(false);
    pressedCol_ = -1;
    gridStateEh_ = dgsNormal;
}

// Enabled comes in with the title's setting and keeps it when no handler is assigned; an index
// outside the columns turns it off.
void TCustomDBGridEh::CheckTitleButton(int ACol, bool& Enabled)
{
    if (ACol < 0 || ACol >= columns_->Count()) Enabled = false;
    else if (OnCheckButton) OnCheckButton(this, ACol, columns_->Items(ACol), Enabled);
}

void TCustomDBGridEh::DoTitleClick(int ACol, TZevColumn* Column)
{
    if (OnTitleBtnClick) OnTitleBtnClick(this, ACol, Column);
}

void TCustomDBGridEh::TitleClick(TZevColumn* Column)
{
    if (OnTitleClick) OnTitleClick(Column);
}

void TCustomDBGridEh::CellClick(TZevColumn* Column)
{
    if (OnCellClick) OnCellClick(Column);
}

// ---- the timer, cancel mode, cursors --------------------------------------------------------------

void TCustomDBGridEh::ResetTimer(unsigned Interval)
{
    if (!timerOn_ || timerInterval_ != Interval) {
        SetTimer(kScrollTimer, Interval);
        timerInterval_ = Interval;
    }
    timerOn_ = true;
}

void TCustomDBGridEh::StopTimer()
{
    if (!timerOn_) return;
    KillTimer(kScrollTimer);
    timerOn_ = false;
}

void TCustomDBGridEh::cancelMode()
{
    // Comes first, as it also takes back a pressed title button.
    StopTracking();
    if (gridStateEh_ == dgsColSizing) DrawSizingLine(GridWidth(), GridHeight());  // erases it
    // Every drag ends here, also a plain data drag (which stays dgsNormal): nothing goes on
    // scrolling or extending a selection once the mouse is taken away (the base handling has
    // released the capture).
    StopTimer();
    if (rowSelectDragging_ || dataDragging_ || gridStateEh_ != dgsNormal) selecting_ = false;
    rowSelectDragging_ = dataDragging_ = dragPending_ = false;
    gridStateEh_ = dgsNormal;
    if (TInplaceEdit* editor = InplaceEditor()) editor->Perform(CM_CANCELMODE, 0, reinterpret_cast<intptr_t>(this));
}

void TCustomDBGridEh::wmSetCursor(TMessage& message)
{
    // At design time, default columns or inactive data get a plain arrow.
    if (designing() && (columns_->State() == csDefault || !dataLink_->Active())) {
        ShowCursorShape(crArrow);
        message.Result = 1;
        return;
    }
    const TPoint p = LastMousePos();
    // Keeps the sizing cursor during a frozen-column drag as well, but not during other drags.
    if (FrozenSizing(p.X, p.Y) && (gridStateEh_ == dgsNormal || gridStateEh_ == dgsColSizing)) {
        ShowCursorShape(crHSplit);
        message.Result = 1;
        return;
    }
    // Over a sizing border the base grid's own cursor is left to show.
    if (!designing() && dataLink_->Active() && !Sizing(p.X, p.Y) && options_.Contains(dgMultiSelect)) {
        const TGridCoord cell = MouseCoord(p.X, p.Y);
        const int F = footerRowCount_;
        // The same limit as in MouseDown: the filler and the footers are not record rows.
        const bool recordRow = cell.Y >= titleOffset_ && (F == 0 || cell.Y < RowCount() - F - 1);
        TCursor cursor = crDefault;
        if (cell.X >= 0 && cell.X < indicatorOffset_ && recordRow && !dataLink_->DataSet()->IsEmpty()) {
            cursor = RowSelectionCursorId();
        } else if (cell.Y >= 0 && cell.Y < titleOffset_ && cell.X >= indicatorOffset_ && !options_.Contains(dgRowSelect) &&
                   p.Y >= CellRect(cell.X, cell.Y).Bottom - 7) {
            cursor = ColumnSelectionCursorId();
        }
        // No selection cursor applies, so the message falls through to the base grid; a shape
        // shown here sets Result to 1 to mark it handled.
        if (cursor != crDefault) {
            ShowCursorShape(cursor);
            message.Result = 1;
            return;
        }
    }
    TCustomGrid::Dispatch(message);
}

}  // namespace controls
