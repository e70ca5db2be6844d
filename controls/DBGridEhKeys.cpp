// The grid's keyboard and editing: the cell editor's protocol with the grid base, the key
// tables, the Tab walk, column moves and row selection by keys, the delete question, the
// custom editor control's hiding, focus and input methods, and the grid's own vertical bar.
#include <climits>
#include <cstdlib>

#include "controls/DBGridEh.h"
#include "controls/DBGridEhImpExp.h"
#include "platform/db/DBConsts.h"
#include "platform/ui/Dialogs.h"

using namespace vcl;

namespace controls {

namespace {

// Line breaks as the edit control shows them: CR LF.
QString crLfLines(const QString& text)
{
    // All breaks are first brought down to a bare LF and only then widened. The CR LF pair has to
    // go before the lone CR, or its CR would count as a break of its own: "a\r\nb\rc" becomes
    // "a\nb\rc", then "a\nb\nc", then "a\r\nb\r\nc".
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return s;
}

// These columns get no cell editor: CanEditShow refuses it, wmChar steps the value on a space and
// KeyDown clears it on Delete.
bool listColumn(const TZevColumn* column)
{
    const TColumnEhType type = column->GetColumnType();
    return type == ctKeyImageList || type == ctCheckboxes;
}

}  // namespace

// ---- the cell editor's protocol --------------------------------------------------------------------

TInplaceEdit* TCustomDBGridEh::CreateEditor() { return new TDBGridInplaceEdit(this); }

// A column with a key list takes every character, because the text typed there is the pick list's
// and not the field's. Otherwise the field itself decides.
bool TCustomDBGridEh::CanEditAcceptKey(TKeyChar Key)
{
    const int index = GetSelectedIndex();
    if (index < 0 || index >= columns_->Count()) return false;
    TZevColumn* column = columns_->Items(index);
    if (column->HasKeyList() && column->KeyList()->Count() > 0) return true;
    TField* field = column->Field();
    return dataLink_->Active() && field && field->IsValidChar(Key);
}

// Asking has a side effect: when nothing forbids the change, the dataset is put into edit state.
// The refusals therefore come first, and Edit is reached only when they have all passed.
bool TCustomDBGridEh::CanEditModifyText()
{
    if (readOnly_ || !dataLink_->Active() || dataLink_->ReadOnly) return false;
    const int index = GetSelectedIndex();
    if (index < 0 || index >= columns_->Count()) return false;
    TZevColumn* column = columns_->Items(index);
    if (column->ReadOnly()) return false;
    TField* field = column->Field();
    // A lookup field passes even where it cannot be modified itself, since a choice in it is made
    // through its key fields.
    if (!field || (!field->Lookup() && !field->CanModify())) return false;
    // A blob is edited as text only if the field has its own OnSetText, or if it is a memo that
    // the grid draws as text.
    if (field->IsBlob() && !field->OnSetText && !(field->DataType() == ftMemo && drawMemoText_)) return false;
    if (!column->CanModify(true)) return false;
    dataLink_->Edit();
    // Edit may leave the dataset out of edit state, so the answer is read back from the link.
    // Modified marks the link as changed, which also stops blankInsert from taking the record for
    // an untouched one.
    const bool editing = dataLink_->Editing();
    if (editing) dataLink_->Modified();
    return editing;
}

// A key and pick list column refuses free changes here, before CanEditModifyText could start an
// edit. Code that means to change such a column calls CanEditModifyText directly.
bool TCustomDBGridEh::CanEditModify()
{
    const int index = GetSelectedIndex();
    if (index >= 0 && index < columns_->Count() && columns_->Items(index)->GetColumnType() == ctKeyPickList)
        return false;
    return CanEditModifyText();
}

// The answer also acts: whenever it is no, an editor still visible is hidden. Under
// dghClearSelection a selection of any type keeps the editor away.
bool TCustomDBGridEh::CanEditShow()
{
    bool result = layoutLock_ == 0 && TCustomGrid::CanEditShow();
    const int index = GetSelectedIndex();
    if (result && index >= 0 && index < columns_->Count() && listColumn(columns_->Items(index))) result = false;
    if (result && selection_->SelectionType() != gstNon && optionsEh_.Contains(dghClearSelection)) result = false;
    if (!result && InplaceEditor() && InplaceEditor()->Visible()) InplaceEditor()->HideEditor();
    return result;
}

// A key list column has no mask, since the mask describes the field's own text and the editor
// shows the pick list's.
QString TCustomDBGridEh::GetEditMask(int ACol, int)
{
    const int index = RawToDataColumn(ACol);
    if (!dataLink_->Active() || index < 0 || index >= columns_->Count()) return {};
    TZevColumn* column = columns_->Items(index);
    TField* field = column->Field();
    if (!field || (column->HasKeyList() && column->KeyList()->Count() > 0)) return {};
    return QString::fromStdString(field->EditMask);
}

// Only a string field without a key list sets a limit, its size. A key list column returns 0,
// because the shown text may be longer than the stored key.
int TCustomDBGridEh::GetEditLimit()
{
    const int index = GetSelectedIndex();
    if (index < 0 || index >= columns_->Count()) return 0;
    TZevColumn* column = columns_->Items(index);
    if (column->HasKeyList() && column->KeyList()->Count() > 0) return 0;
    TField* field = column->Field();
    return field && field->DataType() == ftString ? field->Size() : 0;
}

QString TCustomDBGridEh::GetEditText(int ACol, int ARow)
{
    QString result;
    const int index = RawToDataColumn(ACol);
    TField* field = dataLink_->Active() && index >= 0 && index < columns_->Count() ? columns_->Items(index)->Field() : nullptr;
    if (field) {
        TZevColumn* column = columns_->Items(index);
        if (column->HasKeyList() && column->KeyList()->Count() > 0) {
            // The two lists run in parallel: with keys "1", "2" and pick list "Open", "Closed",
            // the field text "2" is edited as "Closed". A key that is not found, or that has no
            // partner in a shorter pick list, leaves the text empty.
            const int n = column->KeyList()->IndexOf(QString::fromStdString(field->Text()));
            if (n >= 0 && column->HasPickList() && n < column->PickList()->Count()) result = column->PickList()->Strings(n);
        } else if (field->DataType() == ftMemo && drawMemoText_) {
            result = crLfLines(QString::fromStdString(field->AsString()));
        } else {
            result = QString::fromStdString(field->Text());
        }
        // For a lookup field the value of its key field at the start of the edit is kept beside
        // the text; other fields reset it to null, so that no key of an earlier cell stays behind.
        if (field->Lookup() && !field->KeyFields.empty())
            editKeyValue_ = field->DataSet()->FieldByName(field->KeyFields)->Value();
        else
            editKeyValue_ = Variant::Null();
    }
    // The handler runs before the text is stored, so editText_ holds the same text that the editor
    // receives.
    if (OnGetEditText) OnGetEditText(this, ACol, ARow, result);
    editText_ = result;
    return result;
}

// The text is only remembered here; nothing is written to the field at this point.
void TCustomDBGridEh::SetEditText(int ACol, int ARow, const QString& Value)
{
    editText_ = Value;
    if (OnSetEditText) OnSetEditText(this, ACol, ARow, editText_);
}

void TCustomDBGridEh::EditButtonClick()
{
    if (OnEditButtonClick) OnEditButtonClick(this);
}

void TCustomDBGridEh::ColEnter()
{
    // The input method is set before the handler runs, so a handler that sets its own is not
    // overruled.
    setIme();
    if (OnColEnter) OnColEnter(this);
}

void TCustomDBGridEh::ColExit()
{
    if (OnColExit) OnColExit(this);
}

// ---- column moves and selections by keys -------------------------------------------------------------

void TCustomDBGridEh::MoveCol(int RawCol, int Direction, bool Select)
{
    const bool rectangle = Select && !options_.Contains(dgRowSelect);
    // A rectangle selection grows from the current cell.
    if (rectangle && selection_->SelectionType() != gstRectangle) anchorRectAtCurrentCell();
    // The pending edit is written to the record while its column is still the current one. If the
    // field refuses the value, the exception leaves the column where it was.
    dataLink_->UpdateRecord();
    RawCol = std::clamp(RawCol, indicatorOffset_, ColCount() - 1);
    // Columns of width 0 or less are hidden and stepped over in the given direction; running off
    // either end gives up the move. Direction 0 takes RawCol as it is, as tabMove does after
    // choosing the column itself.
    if (Direction != 0) {
        while (RawCol >= indicatorOffset_ && RawCol < ColCount() && ColWidths(RawCol) <= 0) RawCol += Direction;
        if (RawCol < indicatorOffset_ || RawCol >= ColCount()) return;
    }
    if (RawCol != Col()) {
        const int old = Col();
        // The flag keeps an OnColExit handler that moves the column itself from raising the exit
        // again. It has to be reset on an exception too, or later moves would no longer report the
        // exit.
        if (!inColExit_) {
            inColExit_ = true;
            try {
                ColExit();
            } catch (...) {
                inColExit_ = false;
                throw;
            }
            inColExit_ = false;
            // The handler has already moved to another column; its choice stands and this move
            // ends.
            if (Col() != old) return;
        }
        // An editor that is not permanent is closed before the column changes, so it does not stay
        // open over the old cell. Under dgRowSelect the current column is left alone.
        if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
        if (!options_.Contains(dgRowSelect)) SetCol(RawCol);
        // The index is taken from Col() again and not from RawCol, because the column may not have
        // changed to RawCol. A permanent editor is shown only over columns that can have one.
        const int index = RawToDataColumn(Col());
        if (options_.Contains(dgAlwaysShowEditor) && index >= 0 && index < columns_->Count() &&
            !listColumn(columns_->Items(index)))
            ShowEditor();
        ColEnter();
    }
    // Also where the column stays (Shift+Left in the first column): the rectangle reaches the
    // current cell.
    if (TDataSet* ds = dataLink_->DataSet(); rectangle && ds && dataLink_->Active() && !ds->IsEmpty())
        extendRectTo(RawToDataColumn(Col()));
}

// Starts a rectangle at the current cell and must run before the move that extends it. The corner
// is held as a data column and a bookmark, not as a grid row, so it stays on its record when the
// grid scrolls. In an empty dataset only the old selection is dropped.
void TCustomDBGridEh::anchorRectAtCurrentCell()
{
    selection_->Clear();
    if (TDataSet* ds = dataLink_->DataSet(); ds && dataLink_->Active() && !ds->IsEmpty())
        selection_->Rect()->Select(RawToDataColumn(Col()), ds->GetBookmark(), false);
}

// Moves by records in one of two ways. Without RowMode and dgRowSelect a cell rectangle is
// stretched with a single move; otherwise the walk goes record by record, so that each one passed
// can be marked. With ToEnd only the sign of Distance counts. Plain Up arrives as Select false,
// RowMode true; Shift+Up as Select true, RowMode false.
void TCustomDBGridEh::DoSelection(bool Select, int Distance, bool RowMode, bool ToEnd)
{
    TDataSet* ds = dataLink_->DataSet();
    if (!ds || !dataLink_->Active()) return;
    if (!RowMode && !options_.Contains(dgRowSelect)) {
        if (selection_->SelectionType() != gstRectangle) anchorRectAtCurrentCell();
        if (ToEnd) {
            if (Distance > 0) ds->Last();
            else ds->First();
        } else {
            ds->MoveBy(Distance);
        }
        if (!ds->IsEmpty()) extendRectTo(RawToDataColumn(Col()));
        return;
    }
    const int direction = Distance < 0 ? -1 : 1;
    // With ToEnd the count is only an upper bound; the loop ends when MoveBy reports that it could
    // not move. A distance of 0 does nothing.
    const int steps = ToEnd ? INT_MAX : std::abs(Distance);
    const bool multi = options_.Contains(dgMultiSelect);
    // Every way out has to pass EndUpdate, hence the catch that calls it and throws on.
    BeginUpdate();
    try {
        for (int i = 0; i < steps; ++i) {
            bool markAfter = false;
            if (multi) {
                if (!Select) {
                    ClearSelection();
                } else if (selecting_) {
                    // Tells on which side of the anchor the current row lies. With the anchor on
                    // record 5 and 5 to 7 marked, Shift+Up on 7 gives a positive side and
                    // direction -1: 7 is unmarked before the move and 6 stays marked. On the
                    // anchor itself the side is 0, so either direction marks onward.
                    const int side = bookmarks_->Compare(bookmarks_->CurrentRow(), rowAnchor_);
                    // Stepping back towards the anchor gives the row its old value again.
                    const bool back = (side > 0 && direction < 0) || (side < 0 && direction > 0);
                    if (back) bookmarks_->SetCurrentRowSelected(toggleSelection_ ? anchorSelected_ : false);
                    markAfter = !back;
                } else {
                    // The first step of a walk fixes the anchor and its state before anything
                    // changes. All rows passed then get one value: when toggling, the opposite of
                    // the anchor's old state, so a walk that starts on a selected row deselects;
                    // otherwise selected.
                    rowAnchor_ = bookmarks_->CurrentRow();
                    anchorSelected_ = toggleSelection_ ? bookmarks_->CurrentRowSelected() : false;
                    bookmarks_->SetCurrentRowSelected(toggleSelection_ ? !anchorSelected_ : true);
                    selecting_ = true;
                    markAfter = true;
                }
            }
            // The new row is marked only after a real move. At the first or last record the walk
            // stops here with the current row as it was.
            if (ds->MoveBy(direction) == 0) break;
            if (markAfter) bookmarks_->SetCurrentRowSelected(toggleSelection_ ? !anchorSelected_ : true);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Without dghClearSelection both the marked rows and the other selection survive. The walk by keys
// ends in either case, so the next Shift step sets a new anchor.
void TCustomDBGridEh::ClearSelection()
{
    if (options_.Contains(dgMultiSelect) && optionsEh_.Contains(dghClearSelection)) bookmarks_->Clear();
    selecting_ = false;
    if (selection_->SelectionType() != gstNon && optionsEh_.Contains(dghClearSelection)) {
        selection_->Clear();
        Invalidate();
    }
}

bool TCustomDBGridEh::CheckSelectAllAction() const
{
    return dataLink_->Active() && !dataLink_->DataSet()->IsEmpty();
}

// With no bookmarks the current record is the one deleted, so a count of 0 gets the same singular
// question as 1.
QString TCustomDBGridEh::DeleteConfirmText()
{
    QString text = QString::fromUtf8(bookmarks_->Count() < 2 ? dbconsts::SDeleteRecordQuestion
                                                              : dbconsts::SDeleteMultipleRecordsQuestion);
    if (OnGetConfirmText) OnGetConfirmText(this, text);
    return text;
}

void TCustomDBGridEh::deleteRecords()
{
    TDataSet* ds = dataLink_->DataSet();
    // All conditions are tested before the question, so the user is not asked about a deletion
    // that cannot happen.
    if (readOnly_ || !ds || ds->IsEmpty() || !ds->CanModify() || !allowedOperations_.Contains(alopDeleteEh)) return;
    if (options_.Contains(dgConfirmDelete) && MessageDlg(DeleteConfirmText(), mtConfirmation, mbOKCancel) == mrCancel)
        return;
    // Marked rows take precedence; the current record is deleted only if none is marked.
    if (bookmarks_->Count() == 0) ds->Delete();
    else bookmarks_->Delete();
}

// True for a new record in which nothing has been entered. The link is asked as well as the
// dataset, because a change begun in the cell editor may not have reached the fields yet.
bool TCustomDBGridEh::blankInsert() const
{
    TDataSet* ds = dataLink_->DataSet();
    return ds && ds->State() == dsInsert && !ds->Modified() && !dataLink_->IsModified();
}

// Going up from an untouched record at the end cancels it, and the cancel takes the place of the
// step. The dataset is not tested for null: the link must be active, as KeyDown has checked.
void TCustomDBGridEh::priorRow(bool select)
{
    TDataSet* ds = dataLink_->DataSet();
    if (blankInsert() && ds->Eof()) ds->Cancel();
    else DoSelection(select, -1, !select, false);
}

void TCustomDBGridEh::nextRow(bool select)
{
    TDataSet* ds = dataLink_->DataSet();
    // Going down from an untouched new record adds no second one: at the end nothing happens,
    // elsewhere the record is cancelled.
    if (blankInsert()) {
        if (!ds->Eof()) ds->Cancel();
        return;
    }
    DoSelection(select, 1, !select, false);
    // Eof becomes true only when a step finds no further record. Down from the last but one record
    // therefore just reaches the last, and the next Down appends, if editing and appending are
    // allowed.
    if (ds->Eof() && ds->CanModify() && !readOnly_ && options_.Contains(dgEditing) &&
        allowedOperations_.Contains(alopAppendEh))
        ds->Append();
}

// Looks for the next tab stop and changes the record when it runs over an edge. With
// indicatorOffset_ 1 and ColCount 4, Tab in column 3 counts to 4, calls nextRow and goes on at
// column 1. The target is settled by TabStops, so MoveCol gets direction 0.
void TCustomDBGridEh::tabMove(bool back)
{
    ClearSelection();
    BeginUpdate();
    try {
        const int start = Col();
        int col = start;
        for (;;) {
            if (back) {
                if (--col < indicatorOffset_) {
                    priorRow(false);
                    col = ColCount() - 1;
                }
            } else if (++col >= ColCount()) {
                nextRow(false);
                col = indicatorOffset_;
            }
            // Ends the loop after one full round. The record has changed by then, since the round
            // crosses the edge once, but the column stays.
            if (col == start) break;  // the whole row has no other tab stop
            if (TabStops(col)) {
                MoveCol(col, 0);
                break;
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---- keys ----------------------------------------------------------------------------------------

void TCustomDBGridEh::KeyDown(TKey& Key, TShiftState Shift)
{
    // Set before the handler and before any selecting, because DoSelection reads it: with Ctrl, or
    // where selections are kept, rows are toggled instead of simply marked.
    toggleSelection_ = Shift.Contains(ssCtrl) || !optionsEh_.Contains(dghClearSelection);
    TWinControl::KeyDown(Key, Shift);  // OnKeyDown first
    // Tested after OnKeyDown, since the handler may have closed the dataset or changed the key.
    if (!dataLink_->Active() || !CanGridAcceptKey(Key, Shift)) return;
    TDataSet* ds = dataLink_->DataSet();
    const bool shift = Shift.Contains(ssShift);
    const bool multi = options_.Contains(dgMultiSelect);
    const bool rowSelect = options_.Contains(dgRowSelect);
    const bool multiShift = shift && multi;

    if (Shift.Contains(ssCtrl)) {
        if (!shift && (Key == VK_PRIOR || Key == VK_NEXT || Key == VK_END || Key == VK_HOME || Key == VK_UP ||
                       Key == VK_DOWN))
            ClearSelection();
        switch (Key) {
        case VK_UP:
        case VK_PRIOR:
            // ActiveRecord is the current record's place among the visible ones, counted from 0,
            // so going back by that number reaches the top one.
            if (multiShift) DoSelection(true, -dataLink_->ActiveRecord(), false, false);
            else ds->MoveBy(-dataLink_->ActiveRecord());
            break;
        case VK_DOWN:
        case VK_NEXT: {
            // The way to the last buffered record: with 10 buffered and the current one at place
            // 3, 10 - 3 - 1 = 6 records down.
            const int distance = dataLink_->BufferCount() - dataLink_->ActiveRecord() - 1;
            if (multiShift) DoSelection(true, distance, false, false);
            else ds->MoveBy(distance);
            break;
        }
        case VK_END:
            if (multiShift) DoSelection(true, 1, false, true);
            else ds->Last();
            break;
        case VK_HOME:
            if (multiShift) DoSelection(true, -1, false, true);
            else ds->First();
            break;
        case VK_LEFT: MoveCol(indicatorOffset_, 1); break;
        case VK_RIGHT: MoveCol(ColCount() - 1, -1); break;
        case VK_DELETE:
            // A selection is deleted through the clipboard actions, if that edit action is
            // enabled. With no selection, or with the action disabled, whole records go through
            // deleteRecords and its question.
            if (editActions_.Contains(geaDeleteEh) && selection_->SelectionType() != gstNon) {
                if (CheckDeleteAction()) DBGridEh_DoDeleteAction(this, false);
            } else {
                deleteRecords();
            }
            break;
        case 'A':
            if (CheckSelectAllAction() && editActions_.Contains(geaSelectAllEh)) selection_->SelectAll();
            break;
        // Ctrl+Insert copies like Ctrl+C; the matching Shift+Insert and Shift+Delete are handled
        // in the branch without Ctrl.
        case VK_INSERT:
        case 'C':
            if (CheckCopyAction() && editActions_.Contains(geaCopyEh)) DBGridEh_DoCopyAction(this, false);
            break;
        case 'V':
            if (CheckPasteAction() && editActions_.Contains(geaPasteEh)) DBGridEh_DoPasteAction(this, false);
            break;
        case 'X':
            if (CheckCutAction() && editActions_.Contains(geaCutEh)) DBGridEh_DoCutAction(this, false);
            break;
        default:
            break;
        }
    } else {
        switch (Key) {
        case VK_TAB:
            // With Alt the key is left alone, as it belongs to the system's window switching.
            if (!Shift.Contains(ssAlt)) tabMove(shift);
            break;
        case VK_RETURN:
            if (optionsEh_.Contains(dghEnterAsTab)) tabMove(shift);
            break;
        case VK_ESCAPE:
            dataLink_->Reset();
            ClearSelection();
            if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
            break;
        case VK_PRIOR:
        case VK_NEXT: {
            const int distance = Key == VK_PRIOR ? -VisibleDataRowCount() : VisibleDataRowCount();
            if (multiShift) {
                DoSelection(true, distance, false, false);
            } else {
                ClearSelection();
                ds->MoveBy(distance);
            }
            break;
        }
        case VK_END:
        case VK_HOME: {
            const bool end = Key == VK_END;
            // Home and End move within the record when there are several columns with a current
            // cell. With a single column, or under dgRowSelect, they go to the first or last
            // record.
            if (ColCount() - indicatorOffset_ > 1 && !rowSelect) {
                MoveCol(end ? ColCount() - 1 : indicatorOffset_, end ? -1 : 1, multiShift);
            } else if (multiShift) {
                DoSelection(true, end ? 1 : -1, false, true);
            } else {
                ClearSelection();
                if (end) ds->Last();
                else ds->First();
            }
            break;
        }
        case VK_LEFT:
        case VK_RIGHT: {
            const bool left = Key == VK_LEFT;
            // With whole rows selected there is no cell to move, so the arrows scroll the view by
            // one column, stopping at the fixed columns on the left and at the last column on the
            // right.
            if (rowSelect) {
                if (left && LeftCol() > FixedCols()) SetLeftCol(LeftCol() - 1);
                else if (!left && LeftCol() + VisibleColCount() < ColCount()) SetLeftCol(LeftCol() + 1);
            } else {
                if (!multiShift) ClearSelection();
                MoveCol(Col() + (left ? -1 : 1), left ? -1 : 1, multiShift);
            }
            break;
        }
        case VK_UP: priorRow(shift); break;
        case VK_DOWN: nextRow(shift); break;
        case VK_INSERT:
            // Shift+Insert pastes if it can; otherwise it falls through to a plain Insert. Where
            // inserting is not allowed but appending is, the new record goes to the end.
            if (shift && CheckPasteAction() && editActions_.Contains(geaPasteEh)) {
                DBGridEh_DoPasteAction(this, false);
            } else if (ds->CanModify() && !readOnly_ && options_.Contains(dgEditing)) {
                ClearSelection();
                if (allowedOperations_.Contains(alopInsertEh)) ds->Insert();
                else if (allowedOperations_.Contains(alopAppendEh)) ds->Append();
            }
            break;
        case VK_F2: SetEditorMode(true); break;
        case VK_DELETE:
            if (shift && CheckCutAction() && editActions_.Contains(geaCutEh)) DBGridEh_DoCutAction(this, false);
            break;
        default: break;
        }
        // Check box and image columns have no editor to receive Delete, so their field is cleared
        // here. Ctrl+Delete does not come this way.
        if (Key == VK_DELETE && !rowSelect) {
            const int index = GetSelectedIndex();
            TZevColumn* column = index >= 0 && index < columns_->Count() ? columns_->Items(index) : nullptr;
            TField* field = column ? column->Field() : nullptr;
            if (column && listColumn(column) && field && !field->ReadOnly() && column->CanModify(true)) field->Clear();
        }
    }
}

void TCustomDBGridEh::KeyUp(TKey& Key, TShiftState Shift)
{
    // A sort change made with Ctrl held is reported once, when the key is released. The flag is
    // cleared first, so that a nested call does not report it again.
    if (sortChangePending_ && Key == VK_CONTROL) {
        sortChangePending_ = false;
        DoSortMarkingChanged();
    }
    TCustomGrid::KeyUp(Key, Shift);
}

void TCustomDBGridEh::KeyPress(TKeyChar& Key)
{
    // Enter turned into Tab no longer matches the next test, so the record is written here only
    // for a real Enter.
    if (optionsEh_.Contains(dghEnterAsTab) && Key == 13) Key = 9;
    if (!options_.Contains(dgAlwaysShowEditor) && Key == 13) dataLink_->UpdateRecord();
    TCustomGrid::KeyPress(Key);
}

void TCustomDBGridEh::wmChar(TMessage& message)
{
    const int index = GetSelectedIndex();
    TZevColumn* column = index >= 0 && index < columns_->Count() ? columns_->Items(index) : nullptr;
    if (column && listColumn(column) && !options_.Contains(dgRowSelect) && message.WParam == ' ') {
        // A space steps a check box or key image; the key-press handlers see it first.
        TKeyChar key = ' ';
        KeyPress(key);
        // A handler that changes the key, for instance to 0, suppresses the step. Shift steps
        // backwards.
        if (key == ' ') column->SetNextFieldValue(KeyboardShiftState().Contains(ssShift) ? -1 : 1);
        return;
    }
    TCustomGrid::Dispatch(message);
}

// Up and down move the dataset, not the grid, and always leave the visible part by one record.
// With 10 visible records and the current one at place 3, up is -4, one above the top, and down is
// +7, one below the last. Only sideways scrolling goes to the base class.
void TCustomDBGridEh::TimedScroll(TGridScrollDirection Direction)
{
    if (!dataLink_->Active()) return;
    TDataSet* ds = dataLink_->DataSet();
    if (Direction.Contains(sdUp)) ds->MoveBy(-(dataLink_->ActiveRecord() + 1));
    if (Direction.Contains(sdDown)) ds->MoveBy(dataLink_->RecordCount() - dataLink_->ActiveRecord());
    TGridScrollDirection sideways = Direction * TGridScrollDirection{sdLeft, sdRight};
    if (!sideways.Empty()) TCustomGrid::TimedScroll(sideways);
}

// ---- the custom editor control, focus, input methods ------------------------------------------------

void TCustomDBGridEh::hideShownCustomControl()
{
    // The control is hidden and forgotten but not destroyed, so its owner can show it again.
    if (!customControl_) return;
    customControl_->Hide();
    customControl_ = nullptr;
}

// A column's own name or mode counts only if it was assigned; each falls back to the grid's
// default separately. The cell editor is a window of its own and needs the same settings.
void TCustomDBGridEh::setIme()
{
    TImeName name = defaultImeName_;
    TImeMode mode = defaultImeMode_;
    const int index = GetSelectedIndex();
    if (index >= 0 && index < columns_->Count()) {
        TZevColumn* column = columns_->Items(index);
        if (column->AssignedValues().Contains(cvImeName)) name = column->ImeName();
        if (column->AssignedValues().Contains(cvImeMode)) mode = column->ImeMode();
    }
    SetImeName(name);
    SetImeMode(mode);
    if (TInplaceEdit* editor = InplaceEditor()) {
        editor->SetImeName(name);
        editor->SetImeMode(mode);
    }
}

void TCustomDBGridEh::wmSetFocus(TMessage& message)
{
    TInplaceEdit* editor = InplaceEditor();
    // When the focus comes back while the editor holds it, the input method in use is left as it
    // is.
    if (!editor || !editor->HandleAllocated() || !editor->Focused()) setIme();
    if (options_.Contains(dgRowSelect)) InvalidateGridRow(this, Row());
    TCustomGrid::Dispatch(message);
    if (OnHideEditor) OnHideEditor(this);
    if (customControl_) {
        hideShownCustomControl();
        HideEditor();
    }
}

void TCustomDBGridEh::wmKillFocus(TMessage& message)
{
    // The column's input method applies only while the grid has the focus; wmSetFocus sets it
    // again.
    SetImeName(TImeName());
    SetImeMode(imDontCare);
    TCustomGrid::Dispatch(message);
}

void TCustomDBGridEh::cmExit(TMessage& message)
{
    if (options_.Contains(dgAlwaysShowEditor)) {
        if (OnHideEditor) OnHideEditor(this);
        hideShownCustomControl();
    }
    if (dataLink_->Active()) {
        try {
            TDataSet* ds = dataLink_->DataSet();
            // Under dgCancelOnExit an untouched new record is dropped on leaving; otherwise the
            // pending edit is written.
            if (options_.Contains(dgCancelOnExit) && blankInsert()) ds->Cancel();
            else dataLink_->UpdateRecord();
        } catch (...) {
            // If the value is refused, the focus returns to the grid so that the user can correct
            // it, and the exit is not passed on to the base class.
            SetFocus();
            throw;
        }
    }
    TCustomGrid::Dispatch(message);
}

// ---- the scroll bars ------------------------------------------------------------------------------

void TCustomDBGridEh::wmVScroll(TMessage& message)
{
    if (!EditorMode()) {
        if (OnHideEditor) OnHideEditor(this);
        hideShownCustomControl();
    }
    if (!AcquireFocus() || !dataLink_->Active()) return;
    TDataSet* ds = dataLink_->DataSet();
    TScrollInfo info;
    // The thumb position is read from the scroll info because the message itself carries only 16
    // bits of it, too few for large record numbers.
    info.fMask = SIF_ALL;
    GetScrollInfo(SB_VERT, info);
    switch (LoWord(message.WParam)) {
    // As in TimedScroll, a line step is counted from the edge of the visible part, so one click
    // scrolls at once wherever the current record stands.
    case SB_LINEUP: ds->MoveBy(-(dataLink_->ActiveRecord() + 1)); break;
    case SB_LINEDOWN: ds->MoveBy(dataLink_->RecordCount() - dataLink_->ActiveRecord()); break;
    case SB_PAGEUP: ds->MoveBy(-VisibleDataRowCount()); break;
    case SB_PAGEDOWN: ds->MoveBy(VisibleDataRowCount()); break;
    case SB_TOP: ds->First(); break;
    case SB_BOTTOM: ds->Last(); break;
    case SB_THUMBPOSITION:
        // The final position after live tracking is skipped once, because the tracking has already
        // moved the dataset there.
        if (ignoreThumbPosition_) {
            ignoreThumbPosition_ = false;
            break;
        }
        // In a sequenced dataset the thumb position is a record number. Otherwise it is only one
        // of a few places: 0 and 4 are the ends, 1 and 3 move by a page, and 2 does nothing.
        if (ds->IsSequenced()) {
            if (info.nTrackPos <= 1) ds->First();
            else if (info.nTrackPos >= ds->RecordCount()) ds->Last();
            else ds->SetRecNo(info.nTrackPos);
        } else {
            switch (info.nTrackPos) {
            case 0: ds->First(); break;
            case 1: ds->MoveBy(-VisibleDataRowCount()); break;
            case 3: ds->MoveBy(VisibleDataRowCount()); break;
            case 4: ds->Last(); break;
            default: break;
            }
        }
        break;
    case SB_THUMBTRACK:
        if (vertScrollBar_->Tracking() && ds->IsSequenced()) {
            // Moves by the difference to the current record: thumb at 120 with record 100 current
            // gives +20.
            ds->MoveBy(info.nTrackPos - ds->RecNo());
            ignoreThumbPosition_ = true;
        }
        break;
    default: break;
    }
}

void TCustomDBGridEh::wmHScroll(TMessage& message)
{
    if (!EditorMode()) {
        if (OnHideEditor) OnHideEditor(this);
        hideShownCustomControl();
    }
    // For live tracking each track message is passed on as a final position. Only the low word,
    // the scroll code, is replaced; the high word keeps the thumb position.
    if (horzScrollBar_->Tracking() && LoWord(message.WParam) == SB_THUMBTRACK) {
        TMessage position = message;
        position.WParam = SB_THUMBPOSITION | (message.WParam & 0xFFFF0000u);
        TCustomGrid::Dispatch(position);
    } else {
        TCustomGrid::Dispatch(message);
    }
}

}  // namespace controls
