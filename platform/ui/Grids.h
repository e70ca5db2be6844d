// The grid base of the library (TCustomGrid) with its in-place editor, and the draw and
// string grids. A grid shows ColCount x RowCount cells of their own widths and heights, the
// first FixedCols columns and FixedRows rows fixed at the left and top; it scrolls by whole
// cells (TopRow, LeftCol), keeps a current cell (Col, Row) and a selection, lets the user
// size and move columns and rows with the mouse, and hosts one in-place editor. It paints
// itself cell by cell through DrawCell, which descendants override. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Mask.h"

namespace vcl {

class TCustomGrid;

struct TGridCoord {
    int X = 0;
    int Y = 0;
    constexpr bool operator==(const TGridCoord&) const = default;
};

// Cells from Left, Top to Right, Bottom, all included.
using TGridRect = TRect;

enum TGridOption {
    goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect, goDrawFocusSelected, goRowSizing,
    goColSizing, goRowMoving, goColMoving, goEditing, goTabs, goRowSelect, goAlwaysShowEditor, goThumbTracking
};
using TGridOptions = TSet<TGridOption>;
enum TGridDrawStateMember { gdSelected, gdFocused, gdFixed };
using TGridDrawState = TSet<TGridDrawStateMember>;
enum TGridScrollDirectionMember { sdLeft, sdRight, sdUp, sdDown };
using TGridScrollDirection = TSet<TGridScrollDirectionMember>;
enum TGridState { gsNormal, gsSelecting, gsRowSizing, gsColSizing, gsRowMoving, gsColMoving };

// One axis of the paint geometry (columns across, rows down), in client pixels.
struct TGridAxisDrawInfo {
    int EffectiveLineWidth = 0;   // the line width when the axis has lines, else 0
    int FixedBoundary = 0;        // the end of the fixed cells (with their lines)
    int GridBoundary = 0;         // the end of the last drawn cell, at most GridExtent
    int GridExtent = 0;           // the client width or height
    int LastFullVisibleCell = 0;  // the last cell that fits whole
    int FullVisBoundary = 0;      // the end of that cell
    int FixedCellCount = 0;
    int FirstGridCell = 0;        // LeftCol or TopRow
    int GridCellCount = 0;        // ColCount or RowCount
    const TCustomGrid* Grid = nullptr;
    bool Columns = true;
    // The width of a column or the height of a row.
    int GetExtent(int index) const;
};

struct TGridDrawInfo {
    TGridAxisDrawInfo Horz;
    TGridAxisDrawInfo Vert;
};

class EInvalidGridOperation : public Exception {
public:
    using Exception::Exception;
};

// The grid's cell editor: an edit over the current cell, owned by the grid.
class TInplaceEdit : public TCustomMaskEdit {
public:
    explicit TInplaceEdit(TComponent* owner);

    TCustomGrid* Grid() const { return grid_; }
    void SetGrid(TCustomGrid* grid) { grid_ = grid; }
    // Shows the editor over loc (client coordinates of the grid); an empty rectangle hides it.
    void Move(const TRect& loc);
    void UpdateLoc(const TRect& loc);
    bool PosEqual(const TRect& rect) const;
    // Hides the editor (the grid takes the focus back if the editor had it).
    void HideEditor();
    bool EditorVisible() const;
    void Deselect();
    void SetFocus() override;
    void WndProc(TMessage& message) override;

    // Takes the text, mask and length limit of the grid's current cell.
    virtual void UpdateContents();

protected:
    void CreateParams(TCreateParams& params) override;
    // The editor's place changed: its text rectangle is set (EM_SETRECTNP).
    virtual void BoundsChanged();
    void KeyDown(TKey& key, TShiftState shift) override;
    void KeyPress(TKeyChar& key) override;
    void KeyUp(TKey& key, TShiftState shift) override;
    void DblClick() override;
    bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) override;
    bool EditCanModify() override;
    // Every change of the text the user makes reaches the grid as it happens (text set by
    // code does not: the system's multi-line edits send no EN_CHANGE for it).
    void Change() override;
    void TextChanged() override;
    intptr_t DialogCode() const override;
    void InternalMove(const TRect& loc, bool redraw);

private:
    TCustomGrid* grid_ = nullptr;
    bool settingText_ = false;
};

using TSelectCellEvent = TClosure<void(TObject* Sender, int ACol, int ARow, bool& CanSelect)>;
using TDrawCellEvent = TClosure<void(TObject* Sender, int ACol, int ARow, const TRect& Rect, TGridDrawState State)>;
using TGetEditEvent = TClosure<void(TObject* Sender, int ACol, int ARow, QString& Value)>;
using TSetEditEvent = TClosure<void(TObject* Sender, int ACol, int ARow, const QString& Value)>;
using TMovedEvent = TClosure<void(TObject* Sender, int FromIndex, int ToIndex)>;

class TCustomGrid : public TCustomControl {
public:
    explicit TCustomGrid(TComponent* owner);
    ~TCustomGrid() override;

    // Size. Counts below 1 become 1; fixed rows and columns stay below the counts.
    int ColCount() const { return colCount_; }
    void SetColCount(int value);
    int RowCount() const { return rowCount_; }
    void SetRowCount(int value);
    // Raise EInvalidGridOperation "Fixed column count must be less than column count" (rows
    // likewise) or "Grid index out of range" for a negative count.
    int FixedCols() const { return fixedCols_; }
    void SetFixedCols(int value);
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int value);
    int DefaultColWidth() const { return defaultColWidth_; }
    // Gives every column the width (the columns' own widths are dropped).
    void SetDefaultColWidth(int value);
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int value);
    int ColWidths(int index) const;
    // Raises EInvalidGridOperation "Grid index out of range" for a column that does not exist.
    void SetColWidths(int index, int value);
    int RowHeights(int index) const;
    void SetRowHeights(int index, int value);
    bool TabStops(int index) const;
    void SetTabStops(int index, bool value);
    int GridLineWidth() const { return gridLineWidth_; }
    void SetGridLineWidth(int value);
    // Pixels the cells take, up to the client size.
    int GridWidth() const;
    int GridHeight() const;

    // Scrolling: the first scrollable column and row shown.
    int LeftCol() const { return topLeft_.X; }
    void SetLeftCol(int value);
    int TopRow() const { return topLeft_.Y; }
    void SetTopRow(int value);
    // Cells of the scrollable part that fit whole.
    int VisibleColCount() const;
    int VisibleRowCount() const;

    // The current cell and the selection (between the current cell and the anchor).
    int Col() const { return current_.X; }
    virtual void SetCol(int value);
    int Row() const { return current_.Y; }
    void SetRow(int value);
    TGridRect Selection() const;
    void SetSelection(const TGridRect& value);

    TGridOptions Options() const { return options_; }
    void SetOptions(TGridOptions value);
    // The options in effect at design time on top of Options (kept for descendants).
    TGridOptions DesignOptionsBoost{goColSizing, goRowSizing};
    // A virtual view draws everything again after a size change.
    bool VirtualView = false;
    // The scroll bars the grid drives itself. A bar it does not own is left to the
    // descendant (which may drive it through SetScrollInfo); leaving a bar out hides it.
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle value);
    TColor FixedColor() const { return fixedColor_; }
    void SetFixedColor(TColor value);
    // With default drawing the grid fills each cell (and frames fixed ones) before DrawCell.
    bool DefaultDrawing() const { return defaultDrawing_; }
    void SetDefaultDrawing(bool value);

    // Geometry: the client rectangle of a cell or of a block of cells (empty where nothing
    // of it is shown), and the cell under a client point (-1, -1 outside the cells).
    TRect CellRect(int col, int row) const;
    TRect BoxRect(int left, int top, int right, int bottom) const;
    TGridCoord MouseCoord(int x, int y) const;
    void MouseToCell(int x, int y, int& col, int& row) const;
    void CalcDrawInfo(TGridDrawInfo& info) const;
    void CalcFixedInfo(TGridDrawInfo& info) const;
    void CalcDrawInfoXY(TGridDrawInfo& info, int width, int height) const;
    TGridCoord CalcCoordFromPoint(int x, int y, const TGridDrawInfo& info) const;
    // The grid rectangle in client pixels (optionally with the line after it).
    void GridRectToScreenRect(const TGridRect& gridRect, TRect& screenRect, bool includeLine) const;

    // Moves the current cell (raises "Grid index out of range" outside the grid).
    void MoveColRow(int col, int row, bool moveAnchor, bool show);
    void FocusCell(int col, int row, bool moveAnchor);

    // The in-place editor.
    TInplaceEdit* InplaceEditor() const { return inplaceEdit_; }
    bool EditorMode() const { return editorMode_; }
    void SetEditorMode(bool value);
    void ShowEditor();
    void HideEditor();
    void ShowEditorChar(TKeyChar ch);
    void InvalidateEditor();
    // Ends editing without taking the editor's text (Escape).
    void CancelEditor();

    // Invalidation.
    void InvalidateCell(int col, int row);
    void InvalidateCol(int col);
    void InvalidateRow(int row);
    void InvalidateGrid() { Invalidate(); }
    void InvalidateRect(const TGridRect& rect);

    void MoveColumn(int fromIndex, int toIndex);
    void MoveRow(int fromIndex, int toIndex);
    // True where the mouse is on a column or row border that sizing would take.
    bool Sizing(int x, int y) const;
    TGridState GridState() const { return gridState_; }

    // Scrolling as the scroll bars do (SB_ codes; pos for the thumb codes).
    void ModifyScrollBar(int bar, int code, int pos, bool useRightToLeft);
    // The scroll bars the grid owns follow its size, then its position.
    virtual void UpdateScrollRange();
    void UpdateScrollPos();

    // Cells the current Col/Row and TopRow/LeftCol may take at most.
    TGridCoord CalcMaxTopLeft(const TGridCoord& coord, const TGridDrawInfo& info) const;
    // The grid has the keyboard focus: it is its form's active control.
    virtual bool IsActiveControl() const;

    // For the editor.
    void EditorKeyDown(TKey& key, TShiftState shift) { KeyDown(key, shift); }
    void EditorKeyPress(TKeyChar& key) { KeyPress(key); }
    void EditorKeyUp(TKey& key, TShiftState shift) { KeyUp(key, shift); }
    void EditorDblClick() { DblClick(); }
    bool EditorMouseWheel(TShiftState shift, int delta, TPoint pos) { return DoMouseWheel(shift, delta, pos); }
    bool EditorCanModify() { return CanEditModify(); }
    bool EditorCanAcceptKey(TKeyChar key) { return CanEditAcceptKey(key); }
    QString EditorText(int col, int row) { return GetEditText(col, row); }
    QString EditorMask(int col, int row) { return GetEditMask(col, row); }
    int EditorLimit() { return GetEditLimit(); }
    // The editor's text changed (the system's EN_CHANGE): the grid takes it (SetEditText).
    void EditorTextChanged() { UpdateText(); }

protected:
    // The virtual methods descendants override.
    virtual void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) = 0;
    // Whether the cell may become the current one.
    virtual bool SelectCell(int col, int row);
    virtual void TopLeftChanged();
    virtual void ColWidthsChanged();
    virtual void RowHeightsChanged();
    virtual void ColumnMoved(int fromIndex, int toIndex);
    virtual void RowMoved(int fromIndex, int toIndex);
    virtual void SizeChanged(int oldColCount, int oldRowCount);
    virtual void SelectionMoved(const TGridRect& oldSel);
    virtual void TimedScroll(TGridScrollDirection direction);
    virtual void CalcSizingState(int x, int y, TGridState& state, int& index, int& sizingPos, int& sizingOfs,
                                 TGridDrawInfo& fixedInfo) const;
    virtual TInplaceEdit* CreateEditor();
    virtual bool CanEditShow();
    virtual bool CanEditModify();
    virtual bool CanEditAcceptKey(TKeyChar key);
    virtual bool CanGridAcceptKey(TKey key, TShiftState shift);
    virtual QString GetEditText(int col, int row);
    virtual void SetEditText(int col, int row, const QString& value);
    virtual QString GetEditMask(int col, int row);
    virtual int GetEditLimit();
    virtual bool BeginColumnDrag(int& origin, int& destination, TPoint mousePt);
    virtual bool CheckColumnDrag(int& origin, int& destination, TPoint mousePt);
    virtual bool EndColumnDrag(int& origin, int& destination, TPoint mousePt);
    virtual bool BeginRowDrag(int& origin, int& destination, TPoint mousePt);
    virtual bool CheckRowDrag(int& origin, int& destination, TPoint mousePt);
    virtual bool EndRowDrag(int& origin, int& destination, TPoint mousePt);
    virtual void DeleteColumn(int col);
    virtual void DeleteRow(int row);

    void Paint() override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void KeyDown(TKey& key, TShiftState shift) override;
    void KeyPress(TKeyChar& key) override;
    void DoEnter() override;
    void DoExit() override;
    bool DoMouseWheelDown(TShiftState shift, TPoint mousePos) override;
    bool DoMouseWheelUp(TShiftState shift, TPoint mousePos) override;
    void Dispatch(TMessage& message) override;
    void CreateParams(TCreateParams& params) override;
    QWidget* CreateWindowWidget(QWidget* parent) override;
    intptr_t DialogCode() const override;

    void MoveTopLeft(int left, int top);
    void ClampInView(const TGridCoord& coord);
    void MoveAnchor(const TGridCoord& anchor);
    void MoveCurrent(int col, int row, bool moveAnchor, bool show);
    void ScrollData(int dx, int dy);
    void UpdateEdit();
    void HideEdit();
    void UpdateText();
    void ChangeSize(int newColCount, int newRowCount);
    // Draws the line of a column or row being sized (inverting, so twice removes it).
    virtual void DrawSizingLine(const TGridDrawInfo& info);
    // Draws the line where a moved column or row would go, inverting with the canvas's pen
    // colour (the caller's).
    void DrawMove();
    // Lays out one axis whose fixed part CalcFixedInfo gave over extent pixels, from its first
    // scrolled cell: GridBoundary, LastFullVisibleCell and FullVisBoundary. visit, when given,
    // sees each cell the walk reaches with the pixel where the cell starts.
    static void CalcAxisDrawInfo(TGridAxisDrawInfo& axis, int extent, const std::function<void(int, int)>& visit = nullptr);
    // Draws the lines of one axis over an area as one poly-polyline, in color with the
    // grid's line width: the line after each cell from cell on (a hidden cell has none of its
    // own), until the lines pass the area or the walk passes lastCell + 1. majorIndex 0 draws
    // the column lines (axis is Horz), 1 the row lines (Vert). Nothing without lines.
    void DrawAxisLines(const TGridAxisDrawInfo& axis, int cell, int majorIndex, const TRect& bounds, int lastCell,
                       TColor color);
    void CancelMode();
    void Initialize();

    TGridState gridState_ = gsNormal;
    int sizingIndex_ = -1;
    int sizingPos_ = 0;
    int sizingOfs_ = 0;
    int moveIndex_ = -1;
    int movePos_ = -1;
    bool saveCellExtents_ = true;

private:
    void topLeftMoved(const TGridCoord& oldTopLeft);
    void scrollDataInfo(int dx, int dy, const TGridDrawInfo& info);
    void moveAndScroll(int mouse, int cellHit, TGridDrawInfo& info, bool columns, TPoint mousePt);
    void timerTick();
    void updateCellExtents();

    int colCount_ = 5;
    int rowCount_ = 5;
    int fixedCols_ = 1;
    int fixedRows_ = 1;
    int defaultColWidth_ = 64;
    int defaultRowHeight_ = 24;
    int gridLineWidth_ = 1;
    std::vector<int> colWidths_;
    std::vector<int> rowHeights_;
    std::vector<bool> tabStops_;
    TGridCoord topLeft_;
    TGridCoord current_;
    TGridCoord anchor_;
    TGridOptions options_{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
    TScrollStyle scrollBars_ = ssBoth;
    TColor fixedColor_ = clBtnFace;
    bool defaultDrawing_ = true;
    bool editorMode_ = false;
    TInplaceEdit* inplaceEdit_ = nullptr;
    int inplaceCol_ = -1;
    int inplaceRow_ = -1;
    bool canEditModify_ = true;
    QString editStartText_;  // the editor's text when it came to its cell
    bool updatingScroll_ = false;
    bool moveDrawn_ = false;
    std::vector<TPoint> linePoints_;  // DrawAxisLines' buffers, kept from paint to paint
    std::vector<int> lineCounts_;
};

// A grid whose cells the OnDrawCell handler draws.
class TDrawGrid : public TCustomGrid {
public:
    using TCustomGrid::TCustomGrid;

    TDrawCellEvent OnDrawCell;
    TSelectCellEvent OnSelectCell;
    TGetEditEvent OnGetEditText;
    TSetEditEvent OnSetEditText;
    TGetEditEvent OnGetEditMask;
    TMovedEvent OnColumnMoved;
    TMovedEvent OnRowMoved;
    TNotifyEvent OnTopLeftChanged;

protected:
    void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
    bool SelectCell(int col, int row) override;
    QString GetEditText(int col, int row) override;
    void SetEditText(int col, int row, const QString& value) override;
    QString GetEditMask(int col, int row) override;
    void ColumnMoved(int fromIndex, int toIndex) override;
    void RowMoved(int fromIndex, int toIndex) override;
    void TopLeftChanged() override;
};

// A grid that keeps a text (and an object pointer) per cell.
class TStringGrid : public TDrawGrid {
public:
    explicit TStringGrid(TComponent* owner);

    QString Cells(int col, int row) const;
    // Raises EInvalidGridOperation "Grid index out of range" outside the grid.
    void SetCells(int col, int row, const QString& text);
    void* Objects(int col, int row) const;
    void SetObjects(int col, int row, void* object);
    // A column's or a row's texts.
    QStringList Cols(int col) const;
    QStringList Rows(int row) const;
    void SetRows(int row, const QStringList& texts);

protected:
    void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
    QString GetEditText(int col, int row) override;
    void SetEditText(int col, int row, const QString& value) override;
    void ColumnMoved(int fromIndex, int toIndex) override;
    void RowMoved(int fromIndex, int toIndex) override;
    void SizeChanged(int oldColCount, int oldRowCount) override;

private:
    struct Cell {
        QString text;
        void* object = nullptr;
    };
    void checkCell(int col, int row) const;
    // Rows of cells; a row without cells holds nothing.
    std::vector<std::vector<Cell>> rows_;
};

}  // namespace vcl
