#include "platform/ui/Grids.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <algorithm>

#include "platform/ui/Forms.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/WinGdi.h"

namespace vcl {

namespace {

const char kIndexOutOfRange[] = "Grid index out of range";
const char kFixedColTooBig[] = "Fixed column count must be less than column count";
const char kFixedRowTooBig[] = "Fixed row count must be less than row count";

constexpr uintptr_t kScrollTimer = 1;

[[noreturn]] void invalidOp(const char* text) { throw EInvalidGridOperation(text); }

bool ownsBar(TScrollStyle style, int bar)
{
    return style == ssBoth || (bar == SB_VERT ? style == ssVertical : style == ssHorizontal);
}

bool pointInGridRect(int col, int row, const TGridRect& r) { return col >= r.Left && col <= r.Right && row >= r.Top && row <= r.Bottom; }

TGridRect gridRect(TGridCoord a, TGridCoord b)
{
    return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

// Keeps a position of a moved column or row on the same thing.
void moveAdjust(int& pos, int fromIndex, int toIndex)
{
    int lo = std::min(fromIndex, toIndex), hi = std::max(fromIndex, toIndex);
    if (pos == fromIndex) pos = toIndex;
    else if (pos >= lo && pos <= hi) pos += fromIndex < toIndex ? -1 : 1;
}

template <typename T>
void moveExtent(std::vector<T>& v, int fromIndex, int toIndex)
{
    if (fromIndex < 0 || toIndex < 0 || fromIndex >= static_cast<int>(v.size()) || toIndex >= static_cast<int>(v.size())) return;
    T value = v[static_cast<size_t>(fromIndex)];
    v.erase(v.begin() + fromIndex);
    v.insert(v.begin() + toIndex, value);
}

}  // namespace

int TGridAxisDrawInfo::GetExtent(int index) const { return Columns ? Grid->ColWidths(index) : Grid->RowHeights(index); }

// ---------------------------------------------------------------------------------------------
// TInplaceEdit

TInplaceEdit::TInplaceEdit(TComponent* owner) : TCustomMaskEdit(owner)
{
    SetCtl3D(false);
    SetTabStop(false);
    SetBorderStyle(bsNone);
    SetVisibleFlag(false);
    SetAutoSelect(false);
}

void TInplaceEdit::CreateParams(TCreateParams& params)
{
    TCustomMaskEdit::CreateParams(params);
    params.Style |= ES_MULTILINE;  // the formatting rectangle of the system's edit needs it
}

void TInplaceEdit::UpdateContents()
{
    SetText(QString());
    if (!grid_) return;
    SetEditMask(grid_->EditorMask(grid_->Col(), grid_->Row()));
    SetText(grid_->EditorText(grid_->Col(), grid_->Row()));
    SetMaxLength(grid_->EditorLimit());
}

void TInplaceEdit::Move(const TRect& loc) { InternalMove(loc, true); }

void TInplaceEdit::UpdateLoc(const TRect& loc) { InternalMove(loc, false); }

bool TInplaceEdit::PosEqual(const TRect& rect) const { return BoundsRect() == rect; }

void TInplaceEdit::InternalMove(const TRect& loc, bool)
{
    if (loc.IsEmpty()) {
        HideEditor();
        return;
    }
    Widget();
    SetBounds(loc.Left, loc.Top, loc.Width(), loc.Height());
    if (!Visible()) SetVisible(true);
    WidgetIfAllocated()->raise();
    BoundsChanged();
    if (grid_ && grid_->Focused()) Widget()->setFocus(Qt::OtherFocusReason);
}

void TInplaceEdit::BoundsChanged()
{
    TRect r(2, 2, Width() - 2, Height());
    Perform(EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
    Perform(EM_SCROLLCARET, 0, 0);
}

void TInplaceEdit::HideEditor()
{
    if (!HandleAllocated() || !Visible()) {
        SetVisibleFlag(false);
        return;
    }
    bool hadFocus = WidgetIfAllocated()->hasFocus();
    SetVisible(false);
    if (hadFocus && grid_ && grid_->HandleAllocated()) grid_->Widget()->setFocus(Qt::OtherFocusReason);
}

bool TInplaceEdit::EditorVisible() const { return Visible() && HandleAllocated(); }

void TInplaceEdit::Deselect()
{
    if (QLineEdit* e = LineEdit()) {
        e->deselect();
        e->end(false);
    } else {
        SetSelStart(static_cast<int>(Text().size()));
    }
}

void TInplaceEdit::SetFocus()
{
    if (HandleAllocated() && Visible()) Widget()->setFocus(Qt::OtherFocusReason);
}

void TInplaceEdit::WndProc(TMessage& m)
{
    if (m.Msg == WM_SETFOCUS) {
        // The grid stays the form's active control while its editor has the focus.
        TCustomForm* form = GetParentForm(this);
        if (!form || !grid_ || form->SetFocusedControl(grid_)) Dispatch(m);
        return;
    }
    TCustomMaskEdit::WndProc(m);
}

intptr_t TInplaceEdit::DialogCode() const
{
    intptr_t code = TCustomMaskEdit::DialogCode();
    if (grid_ && grid_->Options().Contains(goTabs)) code |= DLGC_WANTTAB;
    return code;
}

bool TInplaceEdit::EditCanModify() { return grid_ ? grid_->EditorCanModify() : true; }

void TInplaceEdit::Change()
{
    TCustomMaskEdit::Change();
    if (grid_ && !settingText_) grid_->EditorTextChanged();
}

void TInplaceEdit::TextChanged()
{
    const bool saved = settingText_;
    settingText_ = true;
    try {
        TCustomMaskEdit::TextChanged();
    } catch (...) {
        settingText_ = saved;
        throw;
    }
    settingText_ = saved;
}

void TInplaceEdit::KeyDown(TKey& key, TShiftState shift)
{
    if (!grid_) return TCustomMaskEdit::KeyDown(key, shift);
    auto sendToParent = [&] {
        grid_->EditorKeyDown(key, shift);
        key = 0;
    };
    auto parentEvent = [&] {
        if (grid_->OnKeyDown) grid_->OnKeyDown(grid_, key, shift);
    };
    const bool forward = grid_->Options().Contains(goAlwaysShowEditor);
    const bool ctrl = shift.Contains(ssCtrl);
    const int len = static_cast<int>(Text().size());
    const int start = SelStart(), end = SelStart() + SelLength();
    const bool rightSide = (start == 0 || end == start) && end == len;
    const bool leftSide = start == 0 && (end == 0 || end == len);
    switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_ESCAPE: sendToParent(); break;
    case VK_INSERT:
        if (shift.Empty()) sendToParent();
        else if (shift == TShiftState{ssShift} && !grid_->EditorCanModify()) key = 0;
        break;
    case VK_LEFT:
    case VK_HOME:
        if (forward && (ctrl || leftSide)) sendToParent();
        break;
    case VK_RIGHT:
    case VK_END:
        if (forward && (ctrl || rightSide)) sendToParent();
        break;
    case VK_F2:
        parentEvent();
        if (key == VK_F2) {
            Deselect();
            return;
        }
        break;
    case VK_TAB:
        if (!shift.Contains(ssAlt)) sendToParent();
        break;
    case VK_DELETE:
        if (ctrl) sendToParent();
        else if (!grid_->EditorCanModify()) key = 0;
        break;
    default: break;
    }
    if (key != 0) {
        parentEvent();
        TCustomMaskEdit::KeyDown(key, shift);
    }
}

void TInplaceEdit::KeyPress(TKeyChar& key)
{
    if (!grid_) return TCustomMaskEdit::KeyPress(key);
    grid_->EditorKeyPress(key);
    if (key >= 32 && !grid_->EditorCanAcceptKey(key)) {
        key = 0;
        win::MessageBeep(0);
    }
    switch (key) {
    case 9:
    case 27: key = 0; break;
    case 13: {
        int start = SelStart(), len = SelLength();
        if (start == 0 && len == static_cast<int>(Text().size())) Deselect();
        else SelectAll();
        key = 0;
        break;
    }
    default:
        if ((key == 8 || key == 22 || key == 24 || key >= 32) && !grid_->EditorCanModify()) key = 0;
        break;
    }
    if (key != 0) TCustomMaskEdit::KeyPress(key);
}

void TInplaceEdit::KeyUp(TKey& key, TShiftState shift)
{
    if (grid_) grid_->EditorKeyUp(key, shift);
    else TCustomMaskEdit::KeyUp(key, shift);
}

void TInplaceEdit::DblClick()
{
    if (grid_) grid_->EditorDblClick();
}

bool TInplaceEdit::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos)
{
    return grid_ ? grid_->EditorMouseWheel(shift, wheelDelta, mousePos) : TCustomMaskEdit::DoMouseWheel(shift, wheelDelta, mousePos);
}

// ---------------------------------------------------------------------------------------------
// TCustomGrid: construction and size

TCustomGrid::TCustomGrid(TComponent* owner) : TCustomControl(owner)
{
    ControlStyle = {csCaptureMouse, csOpaque, csDoubleClicks};
    SetBorderStyle(bsSingle);
    SetColor(clWindow);
    SetTabStop(true);
    SetBounds(Left(), Top(), colCount_ * defaultColWidth_, rowCount_ * defaultRowHeight_);
    updateCellExtents();
    Initialize();
}

TCustomGrid::~TCustomGrid()
{
    if (HandleAllocated()) KillTimer(kScrollTimer);
}

QWidget* TCustomGrid::CreateWindowWidget(QWidget* parent) { return new TScrollBridgeWidget<QAbstractScrollArea>(this, parent); }

void TCustomGrid::CreateParams(TCreateParams& params)
{
    TCustomControl::CreateParams(params);
    if (BorderStyle() == bsSingle) {
        if (Ctl3D()) params.ExStyle |= WS_EX_CLIENTEDGE;
        else params.Style |= WS_BORDER;
    }
    if (scrollBars_ == ssVertical || scrollBars_ == ssBoth) params.Style |= WS_VSCROLL;
    if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) params.Style |= WS_HSCROLL;
}

void TCustomGrid::updateCellExtents()
{
    colWidths_.resize(static_cast<size_t>(colCount_), defaultColWidth_);
    rowHeights_.resize(static_cast<size_t>(rowCount_), defaultRowHeight_);
    tabStops_.resize(static_cast<size_t>(colCount_), true);
}

void TCustomGrid::Initialize()
{
    topLeft_ = {fixedCols_, fixedRows_};
    current_ = topLeft_;
    anchor_ = current_;
    if (options_.Contains(goRowSelect)) anchor_.X = colCount_ - 1;
}

void TCustomGrid::SetColCount(int value)
{
    if (value == colCount_) return;
    if (value < 1) value = 1;
    if (value <= fixedCols_) SetFixedCols(value - 1);
    ChangeSize(value, rowCount_);
}

void TCustomGrid::SetRowCount(int value)
{
    if (value == rowCount_) return;
    if (value < 1) value = 1;
    if (value <= fixedRows_) SetFixedRows(value - 1);
    ChangeSize(colCount_, value);
}

void TCustomGrid::ChangeSize(int newColCount, int newRowCount)
{
    const int oldColCount = colCount_, oldRowCount = rowCount_;
    TGridDrawInfo oldInfo;
    CalcDrawInfo(oldInfo);
    colCount_ = newColCount;
    rowCount_ = newRowCount;
    if (fixedCols_ >= newColCount) fixedCols_ = newColCount - 1;
    if (fixedRows_ >= newRowCount) fixedRows_ = newRowCount - 1;
    updateCellExtents();
    TGridCoord coord = current_;
    if (current_.Y >= rowCount_) coord.Y = rowCount_ - 1;
    if (current_.X >= colCount_) coord.X = colCount_ - 1;
    if (!(coord == current_)) MoveCurrent(coord.X, coord.Y, true, true);
    if (!(anchor_ == coord) && (anchor_.X >= colCount_ || anchor_.Y >= rowCount_)) MoveAnchor(coord);
    if (topLeft_.X >= colCount_) topLeft_.X = std::max(fixedCols_, colCount_ - 1);
    if (topLeft_.Y >= rowCount_) topLeft_.Y = std::max(fixedRows_, rowCount_ - 1);
    if (VirtualView || LeftCol() != oldInfo.Horz.FirstGridCell || TopRow() != oldInfo.Vert.FirstGridCell) InvalidateGrid();
    else InvalidateGrid();
    UpdateScrollRange();
    SizeChanged(oldColCount, oldRowCount);
}

void TCustomGrid::SizeChanged(int, int) {}

void TCustomGrid::SetFixedCols(int value)
{
    if (value == fixedCols_) return;
    if (value < 0) invalidOp(kIndexOutOfRange);
    if (value >= colCount_) invalidOp(kFixedColTooBig);
    fixedCols_ = value;
    Initialize();
    InvalidateGrid();
    UpdateScrollRange();
}

void TCustomGrid::SetFixedRows(int value)
{
    if (value == fixedRows_) return;
    if (value < 0) invalidOp(kIndexOutOfRange);
    if (value >= rowCount_) invalidOp(kFixedRowTooBig);
    fixedRows_ = value;
    Initialize();
    InvalidateGrid();
    UpdateScrollRange();
}

void TCustomGrid::SetDefaultColWidth(int value)
{
    defaultColWidth_ = value;
    std::fill(colWidths_.begin(), colWidths_.end(), value);
    ColWidthsChanged();
    InvalidateGrid();
}

void TCustomGrid::SetDefaultRowHeight(int value)
{
    defaultRowHeight_ = value;
    std::fill(rowHeights_.begin(), rowHeights_.end(), value);
    RowHeightsChanged();
    InvalidateGrid();
}

int TCustomGrid::ColWidths(int index) const
{
    if (index < 0 || index >= colCount_) return defaultColWidth_;
    return colWidths_[static_cast<size_t>(index)];
}

void TCustomGrid::SetColWidths(int index, int value)
{
    if (index < 0 || index >= colCount_) invalidOp(kIndexOutOfRange);
    if (colWidths_[static_cast<size_t>(index)] == value) return;
    colWidths_[static_cast<size_t>(index)] = value;
    InvalidateGrid();
    ColWidthsChanged();
}

int TCustomGrid::RowHeights(int index) const
{
    if (index < 0 || index >= rowCount_) return defaultRowHeight_;
    return rowHeights_[static_cast<size_t>(index)];
}

void TCustomGrid::SetRowHeights(int index, int value)
{
    if (index < 0 || index >= rowCount_) invalidOp(kIndexOutOfRange);
    if (rowHeights_[static_cast<size_t>(index)] == value) return;
    rowHeights_[static_cast<size_t>(index)] = value;
    InvalidateGrid();
    RowHeightsChanged();
}

bool TCustomGrid::TabStops(int index) const
{
    if (index < 0 || index >= colCount_) return true;
    return tabStops_[static_cast<size_t>(index)];
}

void TCustomGrid::SetTabStops(int index, bool value)
{
    if (index < 0 || index >= colCount_) invalidOp(kIndexOutOfRange);
    tabStops_[static_cast<size_t>(index)] = value;
}

void TCustomGrid::SetGridLineWidth(int value)
{
    if (value == gridLineWidth_) return;
    gridLineWidth_ = std::max(0, value);
    InvalidateGrid();
    UpdateScrollRange();
}

void TCustomGrid::ColWidthsChanged()
{
    UpdateScrollRange();
    UpdateEdit();
}

void TCustomGrid::RowHeightsChanged()
{
    UpdateScrollRange();
    UpdateEdit();
}

void TCustomGrid::SetOptions(TGridOptions value)
{
    if (value == options_) return;
    if (value.Contains(goRowSelect)) value >> goAlwaysShowEditor;
    options_ = value;
    if (!editorMode_) {
        if (value.Contains(goAlwaysShowEditor)) ShowEditor();
        else HideEditor();
    }
    if (value.Contains(goRowSelect)) MoveCurrent(current_.X, current_.Y, true, false);
    InvalidateGrid();
}

void TCustomGrid::SetScrollBars(TScrollStyle value)
{
    if (value == scrollBars_) return;
    const TScrollStyle old = scrollBars_;
    scrollBars_ = value;
    if (HandleAllocated()) {
        // Only a bar the grid gives up is hidden; one it never owned stays as it is.
        if (ownsBar(old, SB_VERT) && !ownsBar(value, SB_VERT)) ShowScrollBar(SB_VERT, false);
        if (ownsBar(old, SB_HORZ) && !ownsBar(value, SB_HORZ)) ShowScrollBar(SB_HORZ, false);
    }
    UpdateScrollRange();
}

void TCustomGrid::SetFixedColor(TColor value)
{
    fixedColor_ = value;
    InvalidateGrid();
}

void TCustomGrid::SetDefaultDrawing(bool value)
{
    defaultDrawing_ = value;
    InvalidateGrid();
}

// ---------------------------------------------------------------------------------------------
// Geometry

void TCustomGrid::CalcFixedInfo(TGridDrawInfo& info) const
{
    auto fixedAxis = [this](TGridAxisDrawInfo& axis, TGridOptions lineOptions, int fixedCount, int firstCell, int cellCount, bool columns) {
        axis.Grid = this;
        axis.Columns = columns;
        axis.EffectiveLineWidth = (lineOptions * options_).Empty() ? 0 : gridLineWidth_;
        axis.FixedBoundary = 0;
        for (int i = 0; i < fixedCount; ++i) axis.FixedBoundary += axis.GetExtent(i) + axis.EffectiveLineWidth;
        axis.FixedCellCount = fixedCount;
        axis.FirstGridCell = firstCell;
        axis.GridCellCount = cellCount;
    };
    fixedAxis(info.Horz, {goFixedVertLine, goVertLine}, fixedCols_, LeftCol(), colCount_, true);
    fixedAxis(info.Vert, {goFixedHorzLine, goHorzLine}, fixedRows_, TopRow(), rowCount_, false);
}

void TCustomGrid::CalcDrawInfoXY(TGridDrawInfo& info, int width, int height) const
{
    CalcFixedInfo(info);
    CalcAxisDrawInfo(info.Horz, width);
    CalcAxisDrawInfo(info.Vert, height);
}

void TCustomGrid::CalcAxisDrawInfo(TGridAxisDrawInfo& axis, int extent, const std::function<void(int, int)>& visit)
{
    axis.GridExtent = extent;
    axis.GridBoundary = axis.FixedBoundary;
    axis.FullVisBoundary = axis.FixedBoundary;
    axis.LastFullVisibleCell = axis.FirstGridCell;
    for (int i = axis.FirstGridCell; i < axis.GridCellCount; ++i) {
        if (visit) visit(i, axis.GridBoundary);
        axis.GridBoundary += axis.GetExtent(i) + axis.EffectiveLineWidth;
        if (axis.GridBoundary > axis.GridExtent + axis.EffectiveLineWidth) {
            axis.GridBoundary = axis.GridExtent;
            break;
        }
        axis.LastFullVisibleCell = i;
        axis.FullVisBoundary = axis.GridBoundary;
    }
}

void TCustomGrid::CalcDrawInfo(TGridDrawInfo& info) const { CalcDrawInfoXY(info, ClientWidth(), ClientHeight()); }

TGridCoord TCustomGrid::CalcCoordFromPoint(int x, int y, const TGridDrawInfo& info) const
{
    auto calc = [](const TGridAxisDrawInfo& axis, int n) {
        int start, stop, line;
        if (n < axis.FixedBoundary) {
            start = 0;
            stop = axis.FixedCellCount - 1;
            line = 0;
        } else {
            start = axis.FirstGridCell;
            stop = axis.GridCellCount - 1;
            line = axis.FixedBoundary;
        }
        for (int i = start; i <= stop; ++i) {
            line += axis.GetExtent(i) + axis.EffectiveLineWidth;
            if (n < line) return i;
            if (line > axis.GridExtent + axis.EffectiveLineWidth) break;
        }
        return -1;
    };
    return {calc(info.Horz, x), calc(info.Vert, y)};
}

TGridCoord TCustomGrid::MouseCoord(int x, int y) const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridCoord c = CalcCoordFromPoint(x, y, info);
    if (c.X < 0) c.Y = -1;
    else if (c.Y < 0) c.X = -1;
    return c;
}

void TCustomGrid::MouseToCell(int x, int y, int& col, int& row) const
{
    TGridCoord c = MouseCoord(x, y);
    col = c.X;
    row = c.Y;
}

void TCustomGrid::GridRectToScreenRect(const TGridRect& gr, TRect& screen, bool includeLine) const
{
    screen = TRect();
    if (gr.Left > gr.Right || gr.Top > gr.Bottom) return;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    auto linePos = [](const TGridAxisDrawInfo& axis, int line) {
        int result = 0, start;
        if (line < axis.FixedCellCount) {
            start = 0;
        } else {
            if (line >= axis.FirstGridCell) result = axis.FixedBoundary;
            start = axis.FirstGridCell;
        }
        for (int i = start; i < line; ++i) {
            result += axis.GetExtent(i) + axis.EffectiveLineWidth;
            if (result > axis.GridExtent) return 0;
        }
        return result;
    };
    auto calcAxis = [&](const TGridAxisDrawInfo& axis, int minCell, int maxCell, int& screenMin, int& screenMax) {
        if (minCell >= axis.FixedCellCount && minCell < axis.FirstGridCell) {
            if (maxCell < axis.FirstGridCell) return false;
            minCell = axis.FirstGridCell;
        }
        if (maxCell > axis.LastFullVisibleCell) {
            maxCell = axis.LastFullVisibleCell;
            if (maxCell < axis.GridCellCount - 1) ++maxCell;
            if (linePos(axis, maxCell) == 0 && maxCell > 0) --maxCell;
        }
        screenMin = linePos(axis, minCell);
        screenMax = linePos(axis, maxCell);
        if (screenMax == 0) screenMax = screenMin + axis.GetExtent(minCell);
        else screenMax += axis.GetExtent(maxCell);
        if (screenMax > axis.GridExtent) screenMax = axis.GridExtent;
        if (includeLine) screenMax += axis.EffectiveLineWidth;
        return true;
    };
    if (gr.Left > info.Horz.LastFullVisibleCell + 1 || gr.Top > info.Vert.LastFullVisibleCell + 1) return;
    TRect r;
    if (!calcAxis(info.Horz, gr.Left, gr.Right, r.Left, r.Right)) return;
    if (!calcAxis(info.Vert, gr.Top, gr.Bottom, r.Top, r.Bottom)) return;
    screen = r;
}

TRect TCustomGrid::BoxRect(int left, int top, int right, int bottom) const
{
    TRect r;
    GridRectToScreenRect(TGridRect(left, top, right, bottom), r, false);
    return r;
}

TRect TCustomGrid::CellRect(int col, int row) const { return BoxRect(col, row, col, row); }

int TCustomGrid::GridWidth() const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    return info.Horz.GridBoundary;
}

int TCustomGrid::GridHeight() const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    return info.Vert.GridBoundary;
}

int TCustomGrid::VisibleColCount() const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    return info.Horz.LastFullVisibleCell - LeftCol() + 1;
}

int TCustomGrid::VisibleRowCount() const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    return info.Vert.LastFullVisibleCell - TopRow() + 1;
}

TGridCoord TCustomGrid::CalcMaxTopLeft(const TGridCoord& coord, const TGridDrawInfo& info) const
{
    auto maxCell = [](const TGridAxisDrawInfo& axis, int start) {
        int result = start;
        int line = axis.GridExtent + axis.EffectiveLineWidth;
        for (int i = start; i >= axis.FixedCellCount; --i) {
            int extent = axis.GetExtent(i);
            if (extent > 0) {
                line -= extent + axis.EffectiveLineWidth;
                if (line < axis.FixedBoundary) {
                    if (result == start && axis.GetExtent(start) <= 0) result = i;
                    break;
                }
                result = i;
            }
        }
        return result;
    };
    return {maxCell(info.Horz, coord.X), maxCell(info.Vert, coord.Y)};
}

bool TCustomGrid::Sizing(int x, int y) const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridState state = gsNormal;
    int index, pos, ofs;
    CalcSizingState(x, y, state, index, pos, ofs, info);
    return state != gsNormal;
}

void TCustomGrid::CalcSizingState(int x, int y, TGridState& state, int& index, int& sizingPos, int& sizingOfs,
                                  TGridDrawInfo& info) const
{
    state = gsNormal;
    index = -1;
    TGridOptions effective = options_;
    if (ComponentState.Contains(csDesigning)) effective += DesignOptionsBoost;
    if (!effective.Contains(goColSizing) && !effective.Contains(goRowSizing)) return;
    info.Vert.GridExtent = ClientHeight();
    info.Horz.GridExtent = ClientWidth();
    auto axisState = [&](const TGridAxisDrawInfo& axis, int pos, TGridState newState) {
        int line = axis.FixedBoundary;
        int range = axis.EffectiveLineWidth;
        int back = 0;
        if (range < 7) {
            range = 7;
            back = (range - axis.EffectiveLineWidth) >> 1;
        }
        for (int i = axis.FirstGridCell; i < axis.GridCellCount; ++i) {
            line += axis.GetExtent(i);
            if (line > axis.GridBoundary) break;
            if (pos >= line - back && pos <= line - back + range) {
                state = newState;
                sizingPos = line;
                sizingOfs = line - pos;
                index = i;
                return;
            }
            line += axis.EffectiveLineWidth;
        }
        if (axis.GridBoundary == axis.GridExtent && pos >= axis.GridExtent - back && pos <= axis.GridExtent) {
            state = newState;
            sizingPos = axis.GridExtent;
            sizingOfs = axis.GridExtent - pos;
            index = axis.LastFullVisibleCell + 1;
        }
    };
    if (x > info.Horz.FixedBoundary && effective.Contains(goColSizing)) {
        if (y >= info.Vert.FixedBoundary) return;
        axisState(info.Horz, x, gsColSizing);
    } else if (y > info.Vert.FixedBoundary && effective.Contains(goRowSizing)) {
        if (x >= info.Horz.FixedBoundary) return;
        axisState(info.Vert, y, gsRowSizing);
    }
}

// ---------------------------------------------------------------------------------------------
// Current cell, selection, scrolling

TGridRect TCustomGrid::Selection() const { return gridRect(current_, anchor_); }

void TCustomGrid::SetSelection(const TGridRect& value)
{
    TGridRect old = Selection();
    anchor_ = {value.Left, value.Top};
    current_ = {value.Right, value.Bottom};
    SelectionMoved(old);
}

void TCustomGrid::SelectionMoved(const TGridRect& oldSel)
{
    if (!HandleAllocated()) return;
    TGridRect now = Selection();
    if (now == oldSel) return;
    InvalidateRect(oldSel);
    InvalidateRect(now);
}

bool TCustomGrid::SelectCell(int, int) { return true; }

void TCustomGrid::MoveCurrent(int col, int row, bool moveAnchor, bool show)
{
    if (col < 0 || row < 0 || col >= colCount_ || row >= rowCount_) invalidOp(kIndexOutOfRange);
    if (!SelectCell(col, row)) return;
    TGridRect oldSel = Selection();
    TGridCoord oldCurrent = current_;
    current_ = {col, row};
    if (!options_.Contains(goAlwaysShowEditor)) HideEditor();
    if (moveAnchor || !options_.Contains(goRangeSelect)) {
        anchor_ = current_;
        if (options_.Contains(goRowSelect)) anchor_.X = colCount_ - 1;
    }
    if (options_.Contains(goRowSelect)) current_.X = fixedCols_;
    if (show) ClampInView(current_);
    SelectionMoved(oldSel);
    InvalidateCell(oldCurrent.X, oldCurrent.Y);
    InvalidateCell(col, row);
}

void TCustomGrid::MoveAnchor(const TGridCoord& anchor)
{
    if (!options_.Contains(goRangeSelect)) {
        MoveCurrent(anchor.X, anchor.Y, true, true);
        return;
    }
    TGridRect oldSel = Selection();
    anchor_ = anchor;
    if (options_.Contains(goRowSelect)) anchor_.X = colCount_ - 1;
    ClampInView(anchor);
    SelectionMoved(oldSel);
}

void TCustomGrid::MoveColRow(int col, int row, bool moveAnchor, bool show) { MoveCurrent(col, row, moveAnchor, show); }

void TCustomGrid::FocusCell(int col, int row, bool moveAnchor)
{
    MoveCurrent(col, row, moveAnchor, true);
    UpdateEdit();
    Click();
}

void TCustomGrid::SetCol(int value)
{
    if (value != current_.X) FocusCell(value, current_.Y, true);
}

void TCustomGrid::SetRow(int value)
{
    if (value != current_.Y) FocusCell(current_.X, value, true);
}

void TCustomGrid::SetLeftCol(int value)
{
    value = std::clamp(value, fixedCols_, std::max(fixedCols_, colCount_ - 1));
    if (value != topLeft_.X) MoveTopLeft(value, topLeft_.Y);
}

void TCustomGrid::SetTopRow(int value)
{
    value = std::clamp(value, fixedRows_, std::max(fixedRows_, rowCount_ - 1));
    if (value != topLeft_.Y) MoveTopLeft(topLeft_.X, value);
}

void TCustomGrid::ClampInView(const TGridCoord& coord)
{
    if (!HandleAllocated()) return;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    if (coord.X > info.Horz.LastFullVisibleCell || coord.Y > info.Vert.LastFullVisibleCell || coord.X < LeftCol() ||
        coord.Y < TopRow()) {
        TGridCoord old = topLeft_;
        TGridCoord maxTopLeft = CalcMaxTopLeft(coord, info);
        Update();
        if (coord.X < LeftCol()) topLeft_.X = coord.X;
        else if (coord.X > info.Horz.LastFullVisibleCell) topLeft_.X = maxTopLeft.X;
        if (coord.Y < TopRow()) topLeft_.Y = coord.Y;
        else if (coord.Y > info.Vert.LastFullVisibleCell) topLeft_.Y = maxTopLeft.Y;
        topLeft_.X = std::max(topLeft_.X, fixedCols_);
        topLeft_.Y = std::max(topLeft_.Y, fixedRows_);
        if (!(old == topLeft_)) topLeftMoved(old);
    }
}

void TCustomGrid::MoveTopLeft(int left, int top)
{
    if (left == topLeft_.X && top == topLeft_.Y) return;
    Update();
    TGridCoord old = topLeft_;
    topLeft_ = {left, top};
    topLeftMoved(old);
}

void TCustomGrid::topLeftMoved(const TGridCoord& oldTopLeft)
{
    UpdateScrollPos();
    TGridDrawInfo info;
    CalcDrawInfo(info);
    auto calcScroll = [this](const TGridAxisDrawInfo& axis, int oldPos, int currentPos, int& amount) {
        int start = std::min(oldPos, currentPos), stop = std::max(oldPos, currentPos);
        amount = 0;
        for (int i = start; i < stop; ++i) {
            amount += axis.GetExtent(i) + axis.EffectiveLineWidth;
            if (amount > axis.GridBoundary - axis.FixedBoundary) {
                InvalidateGrid();  // too far to move pixels: paint everything
                return false;
            }
        }
        if (oldPos < currentPos) amount = -amount;
        return true;
    };
    int dx = 0, dy = 0;
    if (calcScroll(info.Horz, oldTopLeft.X, topLeft_.X, dx) && calcScroll(info.Vert, oldTopLeft.Y, topLeft_.Y, dy))
        scrollDataInfo(dx, dy, info);
    TopLeftChanged();
}

void TCustomGrid::ScrollData(int dx, int dy)
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    scrollDataInfo(dx, dy, info);
}

void TCustomGrid::scrollDataInfo(int dx, int dy, const TGridDrawInfo& info)
{
    if (dx == 0 && dy == 0) return;
    const TGridAxisDrawInfo& h = info.Horz;
    const TGridAxisDrawInfo& v = info.Vert;
    if (dy == 0) {
        TRect area(h.FixedBoundary, 0, h.GridExtent, v.GridExtent);
        ScrollWindow(dx, 0, &area);
    } else if (dx == 0) {
        TRect area(0, v.FixedBoundary, h.GridExtent, v.GridExtent);
        ScrollWindow(0, dy, &area);
    } else {
        TRect titles(h.FixedBoundary, 0, h.GridExtent, v.FixedBoundary);
        ScrollWindow(dx, 0, &titles);
        TRect rowTitles(0, v.FixedBoundary, h.FixedBoundary, v.GridExtent);
        ScrollWindow(0, dy, &rowTitles);
        TRect data(h.FixedBoundary, v.FixedBoundary, h.GridExtent, v.GridExtent);
        ScrollWindow(dx, dy, &data);
    }
    if (options_.Contains(goRowSelect)) InvalidateRect(Selection());
}

void TCustomGrid::TopLeftChanged()
{
    if (editorMode_ && inplaceEdit_) inplaceEdit_->UpdateLoc(CellRect(Col(), Row()));
}

void TCustomGrid::UpdateScrollRange()
{
    if (scrollBars_ == ssNone || !HandleAllocated() || updatingScroll_) return;
    struct Guard {
        bool& f;
        ~Guard() { f = false; }
    } guard{updatingScroll_};
    updatingScroll_ = true;
    const TGridCoord oldTopLeft = topLeft_;
    const int extent = win::GetSystemMetrics(win::SM_CXVSCROLL);
    const bool horz = ownsBar(scrollBars_, SB_HORZ);
    const bool vert = ownsBar(scrollBars_, SB_VERT);
    // The client area as it is without our bars, then with the bars that are needed (a bar
    // the grid does not own keeps its place).
    int width = ClientWidth() + (vert && ScrollBarVisible(SB_VERT) ? extent : 0);
    int height = ClientHeight() + (horz && ScrollBarVisible(SB_HORZ) ? extent : 0);
    TGridDrawInfo info;
    TGridCoord maxTopLeft;
    auto calc = [&](int w, int h) {
        CalcDrawInfoXY(info, w, h);
        maxTopLeft = CalcMaxTopLeft({colCount_ - 1, rowCount_ - 1}, info);
    };
    calc(width, height);
    bool needH = horz && fixedCols_ < maxTopLeft.X;
    bool needV = vert && fixedRows_ < maxTopLeft.Y;
    if (needH) {
        calc(width, height - extent);
        needV = vert && fixedRows_ < maxTopLeft.Y;
    }
    if (needV) {
        calc(width - extent, needH ? height - extent : height);
        needH = horz && fixedCols_ < maxTopLeft.X;
        if (needH) calc(width - extent, height - extent);
    }
    auto setBar = [&](int bar, bool needed, int fixed, int maxTop) {
        TScrollInfo si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        if (needed) {
            int page = bar == SB_VERT ? std::max(1, info.Vert.LastFullVisibleCell - info.Vert.FirstGridCell + 1)
                                      : std::max(1, info.Horz.LastFullVisibleCell - info.Horz.FirstGridCell + 1);
            si.nMin = fixed;
            si.nMax = maxTop + page - 1;
            si.nPage = static_cast<unsigned>(page);
        } else {
            si.nMin = si.nMax = 0;
            si.nPage = 0;
        }
        si.nPos = bar == SB_VERT ? topLeft_.Y : topLeft_.X;
        SetScrollInfo(bar, si, true);
    };
    if (horz) setBar(SB_HORZ, needH, fixedCols_, maxTopLeft.X);
    if (vert) setBar(SB_VERT, needV, fixedRows_, maxTopLeft.Y);
    // What is shown now must not start past the last place it can start.
    CalcDrawInfo(info);
    maxTopLeft = CalcMaxTopLeft({colCount_ - 1, rowCount_ - 1}, info);
    if (topLeft_.X > maxTopLeft.X) topLeft_.X = std::max(fixedCols_, maxTopLeft.X);
    if (topLeft_.Y > maxTopLeft.Y) topLeft_.Y = std::max(fixedRows_, maxTopLeft.Y);
    updatingScroll_ = false;
    UpdateScrollPos();
    if (!(topLeft_ == oldTopLeft)) topLeftMoved(oldTopLeft);
}

void TCustomGrid::UpdateScrollPos()
{
    if (!HandleAllocated() || scrollBars_ == ssNone) return;
    if (ownsBar(scrollBars_, SB_HORZ) && GetScrollPos(SB_HORZ) != topLeft_.X) SetScrollPos(SB_HORZ, topLeft_.X, true);
    if (ownsBar(scrollBars_, SB_VERT) && GetScrollPos(SB_VERT) != topLeft_.Y) SetScrollPos(SB_VERT, topLeft_.Y, true);
}

void TCustomGrid::ModifyScrollBar(int bar, int code, int pos, bool)
{
    if (Visible() && CanFocus() && TabStop() && !ComponentState.Contains(csDesigning)) SetFocus();
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridCoord maxTopLeft = CalcMaxTopLeft({colCount_ - 1, rowCount_ - 1}, info);
    const bool horizontal = bar == SB_HORZ;
    const int lo = horizontal ? fixedCols_ : fixedRows_;
    const int hi = horizontal ? maxTopLeft.X : maxTopLeft.Y;
    auto pageUp = [&] {
        TGridCoord m = CalcMaxTopLeft(topLeft_, info);
        int r = horizontal ? topLeft_.X - m.X : topLeft_.Y - m.Y;
        return std::max(1, r);
    };
    auto pageDown = [&] {
        int r = horizontal ? info.Horz.LastFullVisibleCell - topLeft_.X : info.Vert.LastFullVisibleCell - topLeft_.Y;
        return std::max(1, r);
    };
    auto step = [&](int value) {
        switch (code) {
        case SB_LINEUP: return value - 1;
        case SB_LINEDOWN: return value + 1;
        case SB_PAGEUP: return value - pageUp();
        case SB_PAGEDOWN: return value + pageDown();
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            if (options_.Contains(goThumbTracking) || code == SB_THUMBPOSITION) return pos;
            return value;
        case SB_BOTTOM: return hi;
        case SB_TOP: return lo;
        default: return value;
        }
    };
    TGridCoord next = topLeft_;
    if (horizontal) {
        // Hidden columns (width 0) are stepped over.
        int guard = colCount_;
        do {
            int before = next.X;
            next.X = step(next.X);
            if (next.X == before) break;
        } while (next.X > fixedCols_ && next.X < maxTopLeft.X && ColWidths(next.X) <= 0 && --guard > 0 &&
                 (code == SB_LINEUP || code == SB_LINEDOWN));
    } else {
        next.Y = step(next.Y);
    }
    next.X = std::max(fixedCols_, std::min(maxTopLeft.X, next.X));
    next.Y = std::max(fixedRows_, std::min(maxTopLeft.Y, next.Y));
    if (!(next == topLeft_)) MoveTopLeft(next.X, next.Y);
}

// ---------------------------------------------------------------------------------------------
// Invalidation

void TCustomGrid::InvalidateRect(const TGridRect& rect)
{
    if (!HandleAllocated()) return;
    TRect r;
    GridRectToScreenRect(rect, r, true);
    if (!r.IsEmpty()) TControl::InvalidateRect(r);
}

void TCustomGrid::InvalidateCell(int col, int row) { InvalidateRect(TGridRect(col, row, col, row)); }
void TCustomGrid::InvalidateCol(int col) { InvalidateRect(TGridRect(col, 0, col, rowCount_ - 1)); }
void TCustomGrid::InvalidateRow(int row) { InvalidateRect(TGridRect(0, row, colCount_ - 1, row)); }

// ---------------------------------------------------------------------------------------------
// Editing

TInplaceEdit* TCustomGrid::CreateEditor() { return new TInplaceEdit(this); }

bool TCustomGrid::IsActiveControl() const
{
    if (TCustomForm* form = GetParentForm(this)) return form->ActiveControl() == this;
    return Focused();
}

bool TCustomGrid::CanEditShow()
{
    TGridOptions both{goRowSelect, goEditing};
    return (options_ * both) == TGridOptions{goEditing} && editorMode_ && !ComponentState.Contains(csDesigning) &&
           HandleAllocated() && (options_.Contains(goAlwaysShowEditor) || IsActiveControl());
}

bool TCustomGrid::CanEditModify() { return canEditModify_; }
bool TCustomGrid::CanEditAcceptKey(TKeyChar) { return true; }
bool TCustomGrid::CanGridAcceptKey(TKey, TShiftState) { return true; }
QString TCustomGrid::GetEditText(int, int) { return {}; }
void TCustomGrid::SetEditText(int, int, const QString&) {}
QString TCustomGrid::GetEditMask(int, int) { return {}; }
int TCustomGrid::GetEditLimit() { return 0; }

void TCustomGrid::UpdateText()
{
    if (inplaceCol_ != -1 && inplaceRow_ != -1 && inplaceEdit_) SetEditText(inplaceCol_, inplaceRow_, inplaceEdit_->Text());
}

void TCustomGrid::HideEdit()
{
    if (!inplaceEdit_) return;
    struct Finish {
        TCustomGrid* g;
        ~Finish()
        {
            g->inplaceCol_ = -1;
            g->inplaceRow_ = -1;
            g->inplaceEdit_->HideEditor();
        }
    } finish{this};
    UpdateText();
}

void TCustomGrid::UpdateEdit()
{
    if (!CanEditShow()) return;
    auto updateEditor = [this] {
        inplaceCol_ = Col();
        inplaceRow_ = Row();
        inplaceEdit_->UpdateContents();
        editStartText_ = inplaceEdit_->Text();
        canEditModify_ = inplaceEdit_->MaxLength() != -1;
        inplaceEdit_->SelectAll();
    };
    if (!inplaceEdit_) {
        inplaceEdit_ = CreateEditor();
        inplaceEdit_->SetGrid(this);
        inplaceEdit_->SetParent(this);
        updateEditor();
    } else if (Col() != inplaceCol_ || Row() != inplaceRow_) {
        HideEdit();
        updateEditor();
    }
    if (CanEditShow()) inplaceEdit_->Move(CellRect(Col(), Row()));
}

void TCustomGrid::ShowEditor()
{
    editorMode_ = true;
    UpdateEdit();
}

void TCustomGrid::HideEditor()
{
    editorMode_ = false;
    HideEdit();
}

void TCustomGrid::CancelEditor()
{
    if (!inplaceEdit_) return;
    // The cell took every change as it was typed: it gets its text back.
    if (inplaceCol_ != -1 && inplaceRow_ != -1 && inplaceEdit_->Text() != editStartText_)
        SetEditText(inplaceCol_, inplaceRow_, editStartText_);
    if (options_.Contains(goAlwaysShowEditor)) {
        inplaceEdit_->UpdateContents();
        inplaceEdit_->SelectAll();
        return;
    }
    inplaceCol_ = inplaceRow_ = -1;  // nothing is taken from the editor
    HideEditor();
}

void TCustomGrid::SetEditorMode(bool value)
{
    if (!value) {
        HideEditor();
    } else {
        ShowEditor();
        if (inplaceEdit_) inplaceEdit_->Deselect();
    }
}

void TCustomGrid::ShowEditorChar(TKeyChar ch)
{
    ShowEditor();
    if (inplaceEdit_ && inplaceEdit_->EditorVisible()) inplaceEdit_->PostMessage(WM_CHAR, ch, 0);
}

void TCustomGrid::InvalidateEditor()
{
    inplaceCol_ = -1;
    inplaceRow_ = -1;
    UpdateEdit();
}

// ---------------------------------------------------------------------------------------------
// Moving and deleting columns and rows

void TCustomGrid::MoveColumn(int fromIndex, int toIndex)
{
    if (fromIndex == toIndex) return;
    moveExtent(colWidths_, fromIndex, toIndex);
    moveExtent(tabStops_, fromIndex, toIndex);
    moveAdjust(current_.X, fromIndex, toIndex);
    moveAdjust(anchor_.X, fromIndex, toIndex);
    moveAdjust(inplaceCol_, fromIndex, toIndex);
    InvalidateRect(TGridRect(std::min(fromIndex, toIndex), 0, std::max(fromIndex, toIndex), rowCount_ - 1));
    ColumnMoved(fromIndex, toIndex);
    ColWidthsChanged();
    UpdateEdit();
}

void TCustomGrid::MoveRow(int fromIndex, int toIndex)
{
    if (fromIndex == toIndex) return;
    moveExtent(rowHeights_, fromIndex, toIndex);
    moveAdjust(current_.Y, fromIndex, toIndex);
    moveAdjust(anchor_.Y, fromIndex, toIndex);
    moveAdjust(inplaceRow_, fromIndex, toIndex);
    InvalidateRect(TGridRect(0, std::min(fromIndex, toIndex), colCount_ - 1, std::max(fromIndex, toIndex)));
    RowMoved(fromIndex, toIndex);
    RowHeightsChanged();
    UpdateEdit();
}

void TCustomGrid::ColumnMoved(int, int) {}
void TCustomGrid::RowMoved(int, int) {}

void TCustomGrid::DeleteColumn(int col)
{
    MoveColumn(col, colCount_ - 1);
    SetColCount(colCount_ - 1);
}

void TCustomGrid::DeleteRow(int row)
{
    MoveRow(row, rowCount_ - 1);
    SetRowCount(rowCount_ - 1);
}

bool TCustomGrid::BeginColumnDrag(int&, int&, TPoint) { return true; }
bool TCustomGrid::CheckColumnDrag(int&, int&, TPoint) { return true; }
bool TCustomGrid::EndColumnDrag(int&, int&, TPoint) { return true; }
bool TCustomGrid::BeginRowDrag(int&, int&, TPoint) { return true; }
bool TCustomGrid::CheckRowDrag(int&, int&, TPoint) { return true; }
bool TCustomGrid::EndRowDrag(int&, int&, TPoint) { return true; }

// ---------------------------------------------------------------------------------------------
// Painting

void TCustomGrid::Paint()
{
    TCanvas* canvas = Canvas();
    TGridDrawInfo info;
    CalcDrawInfo(info);
    const TGridAxisDrawInfo& h = info.Horz;
    const TGridAxisDrawInfo& v = info.Vert;
    const TRect clip = canvas->ClipRect();

    if (h.EffectiveLineWidth > 0 || v.EffectiveLineWidth > 0) {
        TColor lineColor = ColorToRGB(Color()) == clSilver ? clGray : clSilver;
        // The lines of one area go in one poly-polyline per direction.
        auto drawLines = [&](bool doHorz, bool doVert, int col, int row, const TRect& bounds, TColor onColor, TColor offColor) {
            if (bounds.Left == bounds.Right || bounds.Top == bounds.Bottom) return;
            DrawAxisLines(h, col, 0, bounds, h.LastFullVisibleCell, doVert ? onColor : offColor);
            DrawAxisLines(v, row, 1, bounds, v.LastFullVisibleCell, doHorz ? onColor : offColor);
        };
        const bool fh = options_.Contains(goFixedHorzLine), fv = options_.Contains(goFixedVertLine);
        const TRect corner(0, 0, h.FixedBoundary, v.FixedBoundary);
        const TRect titles(h.FixedBoundary, 0, h.GridBoundary, v.FixedBoundary);
        const TRect rowTitles(0, v.FixedBoundary, h.FixedBoundary, v.GridBoundary);
        const TRect data(h.FixedBoundary, v.FixedBoundary, h.GridBoundary, v.GridBoundary);
        drawLines(fh, fv, 0, 0, corner, clBlack, fixedColor_);
        drawLines(fh, fv, LeftCol(), 0, titles, clBlack, fixedColor_);
        drawLines(fh, fv, 0, TopRow(), rowTitles, clBlack, fixedColor_);
        drawLines(options_.Contains(goHorzLine), options_.Contains(goVertLine), LeftCol(), TopRow(), data, lineColor, Color());
    }

    const TGridRect sel = Selection();
    unsigned frame1 = 0, frame2 = 0;
    if (options_.Contains(goFixedVertLine)) {
        frame1 = win::BF_RIGHT;
        frame2 = win::BF_LEFT;
    }
    if (options_.Contains(goFixedHorzLine)) {
        frame1 |= win::BF_BOTTOM;
        frame2 |= win::BF_TOP;
    }
    const bool focused = IsActiveControl();
    auto drawCells = [&](int col0, int row0, int startX, int startY, int stopX, int stopY, TColor color, TGridDrawState base) {
        int row = row0;
        TRect where;
        where.Top = startY;
        while (where.Top < stopY && row < rowCount_) {
            int col = col0;
            where.Left = startX;
            where.Bottom = where.Top + RowHeights(row);
            if (where.Bottom > clip.Top && where.Top < clip.Bottom) {
                while (where.Left < stopX && col < colCount_) {
                    where.Right = where.Left + ColWidths(col);
                    if (where.Right > where.Left && where.Right > clip.Left && where.Left < clip.Right) {
                        TGridDrawState state = base;
                        if (focused && row == Row() && col == Col()) state << gdFocused;
                        if (pointInGridRect(col, row, sel)) state << gdSelected;
                        if (!state.Contains(gdFocused) || !options_.Contains(goEditing) || !editorMode_ ||
                            ComponentState.Contains(csDesigning)) {
                            if (defaultDrawing_) {
                                canvas->Font()->Assign(*Font());
                                if (state.Contains(gdSelected) &&
                                    (!state.Contains(gdFocused) || options_.Contains(goDrawFocusSelected) || options_.Contains(goRowSelect))) {
                                    canvas->Brush()->SetColor(clHighlight);
                                    canvas->Font()->SetColor(clHighlightText);
                                } else {
                                    canvas->Brush()->SetColor(color);
                                }
                                canvas->FillRect(where);
                            }
                            DrawCell(col, row, where, state);
                            if (defaultDrawing_ && state.Contains(gdFixed) && Ctl3D() && (frame1 | frame2) != 0) {
                                TRect edge = where;
                                if ((frame1 & win::BF_RIGHT) == 0) edge.Right += h.EffectiveLineWidth;
                                else if ((frame1 & win::BF_BOTTOM) == 0) edge.Bottom += v.EffectiveLineWidth;
                                TRect e1 = edge, e2 = edge;
                                win::DrawEdge(canvas, &e1, win::BDR_RAISEDINNER, frame1);
                                win::DrawEdge(canvas, &e2, win::BDR_RAISEDINNER, frame2);
                            }
                            if (defaultDrawing_ && state.Contains(gdFocused) &&
                                !(options_.Contains(goEditing) && options_.Contains(goAlwaysShowEditor)) && !options_.Contains(goRowSelect))
                                canvas->DrawFocusRect(where);
                        }
                    }
                    where.Left = where.Right + h.EffectiveLineWidth;
                    ++col;
                }
            }
            where.Top = where.Bottom + v.EffectiveLineWidth;
            ++row;
        }
    };
    drawCells(0, 0, 0, 0, h.FixedBoundary, v.FixedBoundary, fixedColor_, {gdFixed});
    drawCells(LeftCol(), 0, h.FixedBoundary, 0, h.GridBoundary, v.FixedBoundary, fixedColor_, {gdFixed});
    drawCells(0, TopRow(), 0, v.FixedBoundary, h.FixedBoundary, v.GridBoundary, fixedColor_, {gdFixed});
    drawCells(LeftCol(), TopRow(), h.FixedBoundary, v.FixedBoundary, h.GridBoundary, v.GridBoundary, Color(), {});

    if (!ComponentState.Contains(csDesigning) && options_.Contains(goRowSelect) && defaultDrawing_ && Focused()) {
        TRect focus;
        GridRectToScreenRect(Selection(), focus, false);
        canvas->DrawFocusRect(focus);
    }
    canvas->Brush()->SetColor(Color());
    if (h.GridBoundary < h.GridExtent) canvas->FillRect(TRect(h.GridBoundary, 0, h.GridExtent, v.GridBoundary));
    if (v.GridBoundary < v.GridExtent) canvas->FillRect(TRect(0, v.GridBoundary, h.GridExtent, v.GridExtent));
}

void TCustomGrid::DrawAxisLines(const TGridAxisDrawInfo& axis, int cell, int majorIndex, const TRect& bounds, int lastCell,
                                TColor color)
{
    if (axis.EffectiveLineWidth == 0) return;
    TCanvas* canvas = Canvas();
    canvas->Pen()->SetStyle(psSolid);
    canvas->Pen()->SetMode(pmCopy);
    canvas->Pen()->SetWidth(gridLineWidth_);
    canvas->Pen()->SetColor(color);
    linePoints_.clear();
    lineCounts_.clear();
    const int b[4] = {bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
    int line = b[majorIndex] + (axis.EffectiveLineWidth >> 1) + axis.GetExtent(cell);
    const int startMinor = b[majorIndex ^ 1];
    const int stopMinor = b[2 + (majorIndex ^ 1)];
    const int stopMajor = b[2 + majorIndex] + axis.EffectiveLineWidth;
    for (;;) {
        if (majorIndex == 0) {
            linePoints_.emplace_back(line, startMinor);
            linePoints_.emplace_back(line, stopMinor);
        } else {
            linePoints_.emplace_back(startMinor, line);
            linePoints_.emplace_back(stopMinor, line);
        }
        lineCounts_.push_back(2);
        int step;
        do {
            ++cell;
            step = axis.GetExtent(cell) + axis.EffectiveLineWidth;
        } while (step <= 0 && cell <= lastCell);
        line += step;
        if (line > stopMajor || cell > lastCell + 1 || cell >= axis.GridCellCount) break;
    }
    canvas->PolyPolyline(linePoints_.data(), lineCounts_.data(), static_cast<int>(lineCounts_.size()));
}

void TCustomGrid::DrawSizingLine(const TGridDrawInfo& info)
{
    TCanvas* c = Canvas();
    TPen old;
    old.Assign(*c->Pen());
    c->Pen()->SetStyle(psDot);
    c->Pen()->SetMode(pmXor);
    c->Pen()->SetWidth(1);
    c->Pen()->SetColor(clWhite);
    if (gridState_ == gsRowSizing) {
        c->MoveTo(0, sizingPos_);
        c->LineTo(info.Horz.GridBoundary, sizingPos_);
    } else {
        c->MoveTo(sizingPos_, 0);
        c->LineTo(sizingPos_, info.Vert.GridBoundary);
    }
    c->Pen()->Assign(old);
}

void TCustomGrid::DrawMove()
{
    TCanvas* c = Canvas();
    TPen old;
    old.Assign(*c->Pen());
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetMode(pmXor);
    c->Pen()->SetWidth(5);
    if (gridState_ == gsRowMoving) {
        TRect r = CellRect(0, movePos_);
        int pos = movePos_ > moveIndex_ ? r.Bottom : r.Top;
        c->MoveTo(0, pos);
        c->LineTo(ClientWidth(), pos);
    } else {
        TRect r = CellRect(movePos_, 0);
        int pos = movePos_ > moveIndex_ ? r.Right : r.Left;
        c->MoveTo(pos, 0);
        c->LineTo(pos, ClientHeight());
    }
    c->Pen()->Assign(old);
    moveDrawn_ = !moveDrawn_;
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TCustomGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    bool moveDrawn = false;
    HideEdit();
    if (!ComponentState.Contains(csDesigning) && (CanFocus() || !GetParentForm(this))) {
        SetFocus();
        if (!IsActiveControl()) {
            SetMouseCapture(false);
            return;
        }
    }
    if (button == mbLeft && shift.Contains(ssDouble)) {
        DblClick();
    } else if (button == mbLeft) {
        TGridDrawInfo info;
        CalcDrawInfo(info);
        CalcSizingState(x, y, gridState_, sizingIndex_, sizingPos_, sizingOfs_, info);
        if (gridState_ != gsNormal) {
            DrawSizingLine(info);
            return;
        }
        TGridCoord hit = CalcCoordFromPoint(x, y, info);
        if (hit.X >= fixedCols_ && hit.Y >= fixedRows_) {
            if (options_.Contains(goEditing)) {
                if (hit.X == current_.X && hit.Y == current_.Y) {
                    ShowEditor();
                } else {
                    MoveCurrent(hit.X, hit.Y, true, true);
                    UpdateEdit();
                }
                Click();
            } else {
                gridState_ = gsSelecting;
                SetTimer(kScrollTimer, 60);
                if (shift.Contains(ssShift)) MoveAnchor(hit);
                else MoveCurrent(hit.X, hit.Y, true, true);
            }
        } else if (options_.Contains(goRowMoving) && hit.X >= 0 && hit.X < fixedCols_ && hit.Y >= fixedRows_) {
            moveIndex_ = hit.Y;
            movePos_ = moveIndex_;
            if (BeginRowDrag(moveIndex_, movePos_, {x, y})) {
                gridState_ = gsRowMoving;
                Update();
                DrawMove();
                moveDrawn = true;
                SetTimer(kScrollTimer, 60);
            }
        } else if (options_.Contains(goColMoving) && hit.Y >= 0 && hit.Y < fixedRows_ && hit.X >= fixedCols_) {
            moveIndex_ = hit.X;
            movePos_ = moveIndex_;
            if (BeginColumnDrag(moveIndex_, movePos_, {x, y})) {
                gridState_ = gsColMoving;
                Update();
                DrawMove();
                moveDrawn = true;
                SetTimer(kScrollTimer, 60);
            }
        }
    }
    try {
        TCustomControl::MouseDown(button, shift, x, y);
    } catch (...) {
        if (moveDrawn) DrawMove();
        throw;
    }
}

void TCustomGrid::moveAndScroll(int mouse, int cellHit, TGridDrawInfo& info, bool columns, TPoint mousePt)
{
    TGridAxisDrawInfo* axis = columns ? &info.Horz : &info.Vert;
    if (cellHit == movePos_) return;
    if (movePos_ == axis->FixedCellCount && mouse < axis->FixedBoundary) return;
    if (movePos_ == axis->GridCellCount - 1 && mouse > axis->GridBoundary) return;
    DrawMove();  // take the line away
    if (mouse < axis->FixedBoundary) {
        if (movePos_ > axis->FixedCellCount) {
            ModifyScrollBar(columns ? SB_HORZ : SB_VERT, SB_LINEUP, 0, false);
            Update();
            CalcDrawInfo(info);
            axis = columns ? &info.Horz : &info.Vert;
        }
        cellHit = axis->FirstGridCell;
    } else if (mouse >= axis->FullVisBoundary) {
        if (movePos_ == axis->LastFullVisibleCell && movePos_ < axis->GridCellCount - 1) {
            ModifyScrollBar(columns ? SB_HORZ : SB_VERT, SB_LINEDOWN, 0, false);
            Update();
            CalcDrawInfo(info);
            axis = columns ? &info.Horz : &info.Vert;
        }
        cellHit = axis->LastFullVisibleCell;
    } else if (cellHit < 0) {
        cellHit = movePos_;
    }
    int origin = moveIndex_, destination = cellHit;
    bool allowed = columns ? CheckColumnDrag(origin, destination, mousePt) : CheckRowDrag(origin, destination, mousePt);
    if (allowed) movePos_ = destination;
    DrawMove();
}

void TCustomGrid::MouseMove(TShiftState shift, int x, int y)
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    switch (gridState_) {
    case gsSelecting:
    case gsColMoving:
    case gsRowMoving: {
        TGridCoord hit = CalcCoordFromPoint(x, y, info);
        bool inCells = hit.X >= fixedCols_ && hit.Y >= fixedRows_ && hit.X <= info.Horz.LastFullVisibleCell + 1 &&
                       hit.Y <= info.Vert.LastFullVisibleCell + 1;
        if (gridState_ == gsSelecting) {
            if (inCells && (hit.X != anchor_.X || hit.Y != anchor_.Y)) MoveAnchor(hit);
        } else if (gridState_ == gsColMoving) {
            moveAndScroll(x, hit.X, info, true, {x, y});
        } else {
            moveAndScroll(y, hit.Y, info, false, {x, y});
        }
        break;
    }
    case gsRowSizing:
    case gsColSizing:
        DrawSizingLine(info);  // take the old line away
        sizingPos_ = (gridState_ == gsRowSizing ? y : x) + sizingOfs_;
        DrawSizingLine(info);
        break;
    default: break;
    }
    TCustomControl::MouseMove(shift, x, y);
}

void TCustomGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    struct Reset {
        TCustomGrid* g;
        ~Reset() { g->gridState_ = gsNormal; }
    } reset{this};
    switch (gridState_) {
    case gsSelecting:
        MouseMove(shift, x, y);
        KillTimer(kScrollTimer);
        UpdateEdit();
        Click();
        break;
    case gsRowSizing:
    case gsColSizing: {
        TGridDrawInfo info;
        CalcDrawInfo(info);
        DrawSizingLine(info);
        const TGridAxisDrawInfo& axis = gridState_ == gsColSizing ? info.Horz : info.Vert;
        int start = axis.FixedBoundary;
        for (int i = axis.FirstGridCell; i < sizingIndex_; ++i) start += axis.GetExtent(i) + axis.EffectiveLineWidth;
        int newSize = sizingPos_ - start;
        if (newSize > 1) {
            if (gridState_ == gsColSizing) SetColWidths(sizingIndex_, newSize);
            else SetRowHeights(sizingIndex_, newSize);
        }
        break;
    }
    case gsColMoving:
        DrawMove();
        KillTimer(kScrollTimer);
        if (EndColumnDrag(moveIndex_, movePos_, {x, y}) && moveIndex_ != movePos_) MoveColumn(moveIndex_, movePos_);
        UpdateEdit();
        break;
    case gsRowMoving:
        DrawMove();
        KillTimer(kScrollTimer);
        if (EndRowDrag(moveIndex_, movePos_, {x, y}) && moveIndex_ != movePos_) MoveRow(moveIndex_, movePos_);
        UpdateEdit();
        break;
    default: UpdateEdit(); break;
    }
    TCustomControl::MouseUp(button, shift, x, y);
}

void TCustomGrid::timerTick()
{
    if (gridState_ != gsSelecting && gridState_ != gsRowMoving && gridState_ != gsColMoving) return;
    TPoint p = ScreenToClient(Mouse->CursorPos());
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridCoord hit = CalcCoordFromPoint(p.X, p.Y, info);
    switch (gridState_) {
    case gsColMoving: moveAndScroll(p.X, hit.X, info, true, p); break;
    case gsRowMoving: moveAndScroll(p.Y, hit.Y, info, false, p); break;
    default: {
        TGridScrollDirection dir;
        if (p.X < info.Horz.FixedBoundary) dir << sdLeft;
        else if (p.X > info.Horz.FullVisBoundary) dir << sdRight;
        if (p.Y < info.Vert.FixedBoundary) dir << sdUp;
        else if (p.Y > info.Vert.FullVisBoundary) dir << sdDown;
        if (!dir.Empty()) TimedScroll(dir);
        break;
    }
    }
}

void TCustomGrid::TimedScroll(TGridScrollDirection direction)
{
    TGridCoord next = anchor_;
    if (direction.Contains(sdLeft) && anchor_.X > fixedCols_) --next.X;
    if (direction.Contains(sdRight) && anchor_.X < colCount_ - 1) ++next.X;
    if (direction.Contains(sdUp) && anchor_.Y > fixedRows_) --next.Y;
    if (direction.Contains(sdDown) && anchor_.Y < rowCount_ - 1) ++next.Y;
    if (!(next == anchor_)) MoveAnchor(next);
}

void TCustomGrid::CancelMode()
{
    struct Reset {
        TCustomGrid* g;
        ~Reset() { g->gridState_ = gsNormal; }
    } reset{this};
    switch (gridState_) {
    case gsSelecting: KillTimer(kScrollTimer); break;
    case gsRowSizing:
    case gsColSizing: {
        TGridDrawInfo info;
        CalcDrawInfo(info);
        DrawSizingLine(info);
        break;
    }
    case gsColMoving:
    case gsRowMoving:
        DrawMove();
        KillTimer(kScrollTimer);
        break;
    default: break;
    }
}

bool TCustomGrid::DoMouseWheelDown(TShiftState shift, TPoint mousePos)
{
    if (TCustomControl::DoMouseWheelDown(shift, mousePos)) return true;
    if (Row() < rowCount_ - 1) SetRow(Row() + 1);
    return true;
}

bool TCustomGrid::DoMouseWheelUp(TShiftState shift, TPoint mousePos)
{
    if (TCustomControl::DoMouseWheelUp(shift, mousePos)) return true;
    if (Row() > fixedRows_) SetRow(Row() - 1);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Keyboard and focus

void TCustomGrid::KeyDown(TKey& key, TShiftState shift)
{
    TCustomControl::KeyDown(key, shift);
    if (!CanGridAcceptKey(key, shift)) key = 0;
    TGridCoord current = current_;
    TGridCoord topLeft = topLeft_;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    int pageWidth = std::max(1, info.Horz.LastFullVisibleCell - LeftCol());
    int pageHeight = std::max(1, info.Vert.LastFullVisibleCell - TopRow());
    const bool rowSelect = options_.Contains(goRowSelect);
    if (shift.Contains(ssCtrl)) {
        switch (key) {
        case VK_UP: --topLeft.Y; break;
        case VK_DOWN: ++topLeft.Y; break;
        case VK_LEFT:
            if (!rowSelect) {
                current.X -= pageWidth;
                topLeft.X -= pageWidth;
            }
            break;
        case VK_RIGHT:
            if (!rowSelect) {
                current.X += pageWidth;
                topLeft.X += pageWidth;
            }
            break;
        case VK_PRIOR: current.Y = TopRow(); break;
        case VK_NEXT: current.Y = info.Vert.LastFullVisibleCell; break;
        case VK_HOME: current = {fixedCols_, fixedRows_}; break;
        case VK_END: current = {colCount_ - 1, rowCount_ - 1}; break;
        default: break;
        }
    } else {
        switch (key) {
        case VK_UP: --current.Y; break;
        case VK_DOWN: ++current.Y; break;
        case VK_LEFT:
            if (rowSelect) --topLeft.X;
            else --current.X;
            break;
        case VK_RIGHT:
            if (rowSelect) ++topLeft.X;
            else ++current.X;
            break;
        case VK_NEXT:
            current.Y += pageHeight;
            topLeft.Y += pageHeight;
            break;
        case VK_PRIOR:
            current.Y -= pageHeight;
            topLeft.Y -= pageHeight;
            break;
        case VK_HOME:
            if (rowSelect) current.Y = fixedRows_;
            else current.X = fixedCols_;
            break;
        case VK_END:
            if (rowSelect) current.Y = rowCount_ - 1;
            else current.X = colCount_ - 1;
            break;
        case VK_TAB:
            if (!shift.Contains(ssAlt)) {
                bool back = shift.Contains(ssShift);
                do {
                    if (back) {
                        if (--current.X < fixedCols_) {
                            current.X = colCount_ - 1;
                            if (--current.Y < fixedRows_) current.Y = rowCount_ - 1;
                        }
                    } else {
                        if (++current.X >= colCount_) {
                            current.X = fixedCols_;
                            if (++current.Y >= rowCount_) current.Y = fixedRows_;
                        }
                    }
                } while (!TabStops(current.X) && current.X != current_.X);
                shift = {};
            }
            break;
        case VK_F2: SetEditorMode(true); break;
        case VK_ESCAPE:
            // An edit in progress ends without its text.
            if (editorMode_) CancelEditor();
            break;
        default: break;
        }
    }
    TGridCoord maxTopLeft = CalcMaxTopLeft({colCount_ - 1, rowCount_ - 1}, info);
    topLeft.X = std::clamp(topLeft.X, fixedCols_, std::max(fixedCols_, maxTopLeft.X));
    topLeft.Y = std::clamp(topLeft.Y, fixedRows_, std::max(fixedRows_, maxTopLeft.Y));
    if (topLeft.X != LeftCol() || topLeft.Y != TopRow()) MoveTopLeft(topLeft.X, topLeft.Y);
    current.X = std::clamp(current.X, fixedCols_, colCount_ - 1);
    current.Y = std::clamp(current.Y, fixedRows_, rowCount_ - 1);
    if (current.X != Col() || current.Y != Row()) FocusCell(current.X, current.Y, !shift.Contains(ssShift));
}

void TCustomGrid::KeyPress(TKeyChar& key)
{
    TCustomControl::KeyPress(key);
    if (!options_.Contains(goAlwaysShowEditor) && key == 13) {
        if (editorMode_) HideEditor();
        else ShowEditor();
        key = 0;
    }
}

intptr_t TCustomGrid::DialogCode() const
{
    intptr_t code = DLGC_WANTARROWS;
    if (options_.Contains(goRowSelect)) return code;
    if (options_.Contains(goTabs)) code |= DLGC_WANTTAB;
    if (options_.Contains(goEditing)) code |= DLGC_WANTCHARS;
    return code;
}

void TCustomGrid::DoEnter() { TCustomControl::DoEnter(); }

void TCustomGrid::DoExit()
{
    TCustomControl::DoExit();
    if (!options_.Contains(goAlwaysShowEditor)) HideEditor();
}

void TCustomGrid::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_CHAR: {
        TKeyChar ch = static_cast<TKeyChar>(m.WParam);
        if (options_.Contains(goEditing) && (ch == 8 || ch >= 32)) {
            ShowEditorChar(ch);
            return;
        }
        TCustomControl::Dispatch(m);
        return;
    }
    case WM_IME_STARTCOMPOSITION:
        // The input method composes into the cell editor.
        if (options_.Contains(goEditing)) ShowEditor();
        return;
    case WM_SIZE:
        TCustomControl::Dispatch(m);
        UpdateScrollRange();
        return;
    case WM_HSCROLL:
    case WM_VSCROLL: {
        int bar = m.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ;
        int code = LoWord(m.WParam);
        int pos = HiWord(m.WParam);
        if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) {
            TScrollInfo si;
            GetScrollInfo(bar, si);
            pos = si.nTrackPos;
        }
        if (code != SB_ENDSCROLL) ModifyScrollBar(bar, code, pos, true);
        return;
    }
    case WM_TIMER:
        if (m.WParam == kScrollTimer) timerTick();
        return;
    case WM_SETCURSOR: {
        TGridState state = gridState_;
        if (state == gsNormal) {
            TGridDrawInfo info;
            CalcDrawInfo(info);
            int index, pos, ofs;
            TPoint p = LastMousePos();
            CalcSizingState(p.X, p.Y, state, index, pos, ofs, info);
        }
        if (state == gsRowSizing || state == gsColSizing) {
            ShowCursorShape(state == gsRowSizing ? crVSplit : crHSplit);
            m.Result = 1;
            return;
        }
        TCustomControl::Dispatch(m);
        return;
    }
    case WM_KILLFOCUS:
        TCustomControl::Dispatch(m);
        InvalidateRect(Selection());
        // The editor stays while the focus goes into it; elsewhere its text is taken.
        if (inplaceEdit_ && inplaceEdit_->HandleAllocated() && QApplication::focusWidget() != inplaceEdit_->WidgetIfAllocated())
            HideEdit();
        return;
    case WM_SETFOCUS:
        TCustomControl::Dispatch(m);
        InvalidateRect(Selection());
        UpdateEdit();
        return;
    case WM_CANCELMODE:
    case CM_CANCELMODE:
        TCustomControl::Dispatch(m);
        CancelMode();
        return;
    case WM_ERASEBKGND: m.Result = 1; return;  // Paint covers the whole client area
    default: TCustomControl::Dispatch(m); return;
    }
}

// ---------------------------------------------------------------------------------------------
// TDrawGrid

void TDrawGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state)
{
    if (OnDrawCell) OnDrawCell(this, col, row, rect, state);
}

bool TDrawGrid::SelectCell(int col, int row)
{
    bool can = true;
    if (OnSelectCell) OnSelectCell(this, col, row, can);
    return can;
}

QString TDrawGrid::GetEditText(int col, int row)
{
    QString value;
    if (OnGetEditText) OnGetEditText(this, col, row, value);
    return value;
}

void TDrawGrid::SetEditText(int col, int row, const QString& value)
{
    if (OnSetEditText) OnSetEditText(this, col, row, value);
}

QString TDrawGrid::GetEditMask(int col, int row)
{
    QString value;
    if (OnGetEditMask) OnGetEditMask(this, col, row, value);
    return value;
}

void TDrawGrid::ColumnMoved(int fromIndex, int toIndex)
{
    if (OnColumnMoved) OnColumnMoved(this, fromIndex, toIndex);
}

void TDrawGrid::RowMoved(int fromIndex, int toIndex)
{
    if (OnRowMoved) OnRowMoved(this, fromIndex, toIndex);
}

void TDrawGrid::TopLeftChanged()
{
    TCustomGrid::TopLeftChanged();
    if (OnTopLeftChanged) OnTopLeftChanged(this);
}

// ---------------------------------------------------------------------------------------------
// TStringGrid

TStringGrid::TStringGrid(TComponent* owner) : TDrawGrid(owner) { rows_.resize(static_cast<size_t>(RowCount())); }

void TStringGrid::checkCell(int col, int row) const
{
    if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) throw EInvalidGridOperation(kIndexOutOfRange);
}

QString TStringGrid::Cells(int col, int row) const
{
    if (row < 0 || col < 0 || row >= static_cast<int>(rows_.size())) return {};
    const auto& r = rows_[static_cast<size_t>(row)];
    return col < static_cast<int>(r.size()) ? r[static_cast<size_t>(col)].text : QString();
}

void TStringGrid::SetCells(int col, int row, const QString& text)
{
    checkCell(col, row);
    auto& r = rows_[static_cast<size_t>(row)];
    if (static_cast<int>(r.size()) <= col) {
        if (text.isEmpty()) return;
        r.resize(static_cast<size_t>(ColCount()));
    }
    r[static_cast<size_t>(col)].text = text;
    InvalidateCell(col, row);
}

void* TStringGrid::Objects(int col, int row) const
{
    if (row < 0 || col < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    const auto& r = rows_[static_cast<size_t>(row)];
    return col < static_cast<int>(r.size()) ? r[static_cast<size_t>(col)].object : nullptr;
}

void TStringGrid::SetObjects(int col, int row, void* object)
{
    checkCell(col, row);
    auto& r = rows_[static_cast<size_t>(row)];
    if (static_cast<int>(r.size()) <= col) r.resize(static_cast<size_t>(ColCount()));
    r[static_cast<size_t>(col)].object = object;
}

QStringList TStringGrid::Cols(int col) const
{
    QStringList out;
    for (int row = 0; row < RowCount(); ++row) out << Cells(col, row);
    return out;
}

QStringList TStringGrid::Rows(int row) const
{
    QStringList out;
    for (int col = 0; col < ColCount(); ++col) out << Cells(col, row);
    return out;
}

void TStringGrid::SetRows(int row, const QStringList& texts)
{
    for (int col = 0; col < ColCount() && col < texts.size(); ++col) SetCells(col, row, texts[col]);
}

void TStringGrid::SizeChanged(int oldColCount, int oldRowCount)
{
    rows_.resize(static_cast<size_t>(RowCount()));
    if (ColCount() < oldColCount)
        for (auto& r : rows_)
            if (static_cast<int>(r.size()) > ColCount()) r.resize(static_cast<size_t>(ColCount()));
    TDrawGrid::SizeChanged(oldColCount, oldRowCount);
}

void TStringGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state)
{
    if (DefaultDrawing()) {
        const QString text = Cells(col, row);
        if (!text.isEmpty()) Canvas()->TextRect(rect, rect.Left + 2, rect.Top + 2, text);
    }
    TDrawGrid::DrawCell(col, row, rect, state);
}

QString TStringGrid::GetEditText(int col, int row)
{
    QString text = Cells(col, row);
    if (OnGetEditText) OnGetEditText(this, col, row, text);
    return text;
}

void TStringGrid::SetEditText(int col, int row, const QString& value)
{
    if (value != Cells(col, row)) SetCells(col, row, value);
    TDrawGrid::SetEditText(col, row, value);
}

void TStringGrid::ColumnMoved(int fromIndex, int toIndex)
{
    for (auto& r : rows_) {
        if (r.empty()) continue;
        r.resize(static_cast<size_t>(ColCount()));
        moveExtent(r, fromIndex, toIndex);
    }
    TDrawGrid::ColumnMoved(fromIndex, toIndex);
}

void TStringGrid::RowMoved(int fromIndex, int toIndex)
{
    moveExtent(rows_, fromIndex, toIndex);
    TDrawGrid::RowMoved(fromIndex, toIndex);
}

}  // namespace vcl
