// The grid's mouse handling on shown grids over client datasets, with presses, moves and
// releases through QTest: the first empty line under the records, title buttons and column
// moves, check-box clicks and double clicks, custom editor controls, clicks, drag start, the
// cursor shapes, rows selected with the mouse, cancel mode during a drag, which buttons
// clear a selection, and a column's border dragged with and without auto-fit.
#include <gtest/gtest.h>

#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <set>

#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

class GridMouse : public FormTest {
protected:
    TCustomDBGridEh* GridOver(int records, std::initializer_list<TFieldSpec> fields = {{"ID", ftInteger}, {"NAME", ftString, 20}})
    {
        data = std::make_unique<TTestData>(fields);
        for (int i = 0; i < records; ++i) data->Add({i + 1});
        data->dataSet->First();
        grid = ShowFocusedGrid(data->source);
        return grid;
    }
    QWidget* View() { return grid->ClientWidget(); }
    TRect Cell(int dataCol, int record) const { return grid->CellRect(grid->DataToRawColumn(dataCol), record + grid->TitleOffset()); }
    static QPoint Mid(const TRect& r) { return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }
    void Click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(View(), Qt::LeftButton, modifiers, at);
        ProcessEvents();
    }
    // A double click as the window system gives it: press, release, double-click press, release.
    void DoubleClick(QPoint at)
    {
        QTest::mousePress(View(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(View(), Qt::LeftButton, {}, at);
        QMouseEvent press(QEvent::MouseButtonDblClick, at, View()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(View(), &press);
        QTest::mouseRelease(View(), Qt::LeftButton, {}, at);
        ProcessEvents();
    }
    int Record() const { return data->dataSet->RecNo(); }
    // A move of the pointer with no button held.
    void MoveWithoutButton(QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, at, View()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(View(), &move);
        ProcessEvents();
    }
    // The records (numbers from 1) whose rows are selected.
    std::set<int> SelectedRecords()
    {
        TDataSet* ds = data->dataSet;
        const TBookmark current = ds->GetBookmark();
        std::vector<TBookmark> marks;
        for (ds->First(); !ds->Eof(); ds->Next()) marks.push_back(ds->GetBookmark());
        ds->GotoBookmark(current);
        std::set<int> result;
        for (size_t i = 0; i < marks.size(); ++i)
            if (grid->SelectedRows()->IndexOf(marks[i]) >= 0) result.insert(static_cast<int>(i) + 1);
        return result;
    }

    std::unique_ptr<TTestData> data;
    TCustomDBGridEh* grid = nullptr;
};

bool SameCursor(const QCursor& a, const QCursor& b)
{
    return a.shape() == b.shape() && a.hotSpot() == b.hotSpot() && a.pixmap().toImage() == b.pixmap().toImage();
}

}  // namespace

TEST_F(GridMouse, APressOnTheFirstEmptyLineUnderTheRecords)
{
    GridOver(3);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
    ProcessEvents();
    std::vector<TZevColumn*> under;
    grid->OnUnderSideMouseDown = [&](TZevColumn* column) { under.push_back(column); };
    const int filler = grid->RowCount() - grid->GetFooterRowCount() - 1;
    const TRect name = grid->CellRect(grid->DataToRawColumn(1), filler);
    const int line = grid->DefaultRowHeight() + 1;
    struct TCase {
        const char* name;
        QPoint at;
        bool fires;
    };
    const TCase cases[] = {
        {"first empty line", QPoint(name.Left + 5, name.Top + 3), true},
        {"its last pixel", QPoint(name.Left + 5, name.Top + line - 1), true},
        {"further down", QPoint(name.Left + 5, name.Top + line + 2), false},
        {"in the indicator", QPoint(3, name.Top + 3), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        under.clear();
        Click(c.at);
        ASSERT_EQ(under.size(), c.fires ? 1u : 0u);
        if (c.fires) {
            EXPECT_EQ(under.front(), grid->Columns()->Items(1));
        }
    }
    EXPECT_EQ(Record(), 1);
}

TEST_F(GridMouse, TitleButtonsTrackAndClick)
{
    GridOver(3);
    TZevColumn* id = grid->Columns()->Items(0);
    std::vector<int> clicked;
    grid->OnTitleBtnClick = [&](TObject*, int col, TZevColumn*) { clicked.push_back(col); };
    const QPoint title = Mid(Cell(0, -1));

    // Without TitleButton a press starts moving the column (dgColumnResize).
    QTest::mousePress(View(), Qt::LeftButton, {}, title);
    EXPECT_EQ(grid->GridState(), gsColMoving);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, title);
    EXPECT_TRUE(clicked.empty());

    id->Title()->SetTitleButton(true);
    QTest::mousePress(View(), Qt::LeftButton, {}, title);
    EXPECT_EQ(grid->GridState(), gsNormal);
    QTest::mouseMove(View(), Mid(Cell(0, 1)));  // off the title: up again
    QTest::mouseMove(View(), title + QPoint(2, 0));
    QTest::mouseRelease(View(), Qt::LeftButton, {}, title + QPoint(2, 0));
    EXPECT_EQ(clicked, std::vector<int>{0});
    // OnCheckButton may refuse the button.
    grid->OnCheckButton = [](TObject*, int, TZevColumn*, bool& enabled) { enabled = false; };
    QTest::mousePress(View(), Qt::LeftButton, {}, title);
    EXPECT_EQ(grid->GridState(), gsColMoving);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, title);
    EXPECT_EQ(clicked.size(), 1u);
}

TEST_F(GridMouse, DraggingATitleSidewaysMovesTheColumn)
{
    GridOver(3);
    TZevColumn* id = grid->Columns()->Items(0);
    id->Title()->SetTitleButton(true);
    int clicks = 0;
    grid->OnTitleBtnClick = [&](TObject*, int, TZevColumn*) { ++clicks; };
    const QPoint title = Mid(Cell(0, -1));
    QTest::mousePress(View(), Qt::LeftButton, {}, title);
    QTest::mouseMove(View(), title + QPoint(3, 0));
    EXPECT_EQ(grid->GridState(), gsNormal);  // 3 pixels: still a title press
    QTest::mouseMove(View(), title + QPoint(4, 0));
    EXPECT_EQ(grid->GridState(), gsColMoving);
    const QPoint target = Mid(Cell(1, -1)) + QPoint(20, 0);
    QTest::mouseMove(View(), target);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, target);
    ProcessEvents();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(grid->Columns()->Items(1), id);
}

TEST_F(GridMouse, CheckBoxesStepOnceForAClickAndForADoubleClick)
{
    GridOver(0, {{"ID", ftInteger}, {"PAID", ftBoolean}});
    data->Add({1, false});
    data->dataSet->First();
    TZevColumn* paid = grid->Columns()->Items(1);
    paid->SetCheckboxes(true);
    TField* field = data->dataSet->FieldByName("PAID");
    const QPoint box = Mid(Cell(1, 0));
    for (bool dblClickNextVal : {false, true}) {
        SCOPED_TRACE(dblClickNextVal ? "DblClickNextVal" : "click steps");
        paid->SetDblClickNextVal(dblClickNextVal);
        const bool before = field->AsBoolean();
        Click(box);
        EXPECT_EQ(field->AsBoolean(), dblClickNextVal ? before : !before);
        const bool beforeDouble = field->AsBoolean();
        DoubleClick(box);
        // The double click's first press and release count as a click unless DblClickNextVal.
        EXPECT_EQ(field->AsBoolean(), !beforeDouble);
    }
}

TEST_F(GridMouse, PressesElsewhereHideTheCustomControl)
{
    GridOver(3);
    auto* control = new TEdit(form);
    TZevColumn* name = grid->Columns()->Items(1);
    name->SetCustomControl(control);
    int hidden = 0;
    grid->OnHideEditor = [&](TObject*) { ++hidden; };
    Click(Mid(Cell(1, 0)));
    Click(Mid(Cell(1, 0)));  // the current cell again: the editor, which places the control
    ASSERT_TRUE(control->Visible());
    ASSERT_EQ(grid->ShownCustomControl(), control);
    hidden = 0;
    Click(Mid(Cell(1, 0)) + QPoint(0, 0));
    EXPECT_TRUE(control->Visible());
    Click(Mid(Cell(1, 2)));
    EXPECT_FALSE(control->Visible());
    EXPECT_EQ(grid->ShownCustomControl(), nullptr);
    EXPECT_GE(hidden, 1);
    EXPECT_EQ(Record(), 3);
}

TEST_F(GridMouse, ClicksReportTheirColumns)
{
    GridOver(3);
    std::vector<TZevColumn*> cells, titles;
    grid->OnCellClick = [&](TZevColumn* column) { cells.push_back(column); };
    grid->OnTitleClick = [&](TZevColumn* column) { titles.push_back(column); };
    Click(Mid(Cell(1, 2)));
    EXPECT_EQ(Record(), 3);
    EXPECT_EQ(grid->GetSelectedIndex(), 1);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0], grid->Columns()->Items(1));
    grid->Columns()->Items(0)->Title()->SetTitleButton(true);
    Click(Mid(Cell(0, -1)));
    EXPECT_EQ(titles, std::vector<TZevColumn*>{grid->Columns()->Items(0)});
    // The right button clicks nothing.
    QTest::mouseClick(View(), Qt::RightButton, {}, Mid(Cell(0, 0)));
    EXPECT_EQ(cells.size(), 1u);
    EXPECT_EQ(Record(), 1);
}

TEST_F(GridMouse, ADragStartsFromASelectedRowInAutomaticDragMode)
{
    GridOver(3);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgMultiSelect, dgIndicator});
    grid->SetDragMode(dmAutomatic);
    data->dataSet->SetRecNo(2);
    grid->SelectedRows()->SetCurrentRowSelected(true);
    const QPoint selected = Mid(Cell(1, 1));
    QTest::mousePress(View(), Qt::LeftButton, {}, selected);
    EXPECT_FALSE(grid->Dragging());
    EXPECT_EQ(grid->DragMode(), dmAutomatic);
    QTest::mouseMove(View(), selected + QPoint(0, 8));
    EXPECT_TRUE(grid->Dragging());
    QTest::mouseRelease(View(), Qt::LeftButton, {}, selected + QPoint(0, 8));
    EXPECT_FALSE(grid->Dragging());
    EXPECT_EQ(grid->SelectedRows()->Count(), 1);
}

TEST_F(GridMouse, CursorsByPosition)
{
    GridOver(3);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgMultiSelect, dgIndicator});
    ProcessEvents();
    struct TCase {
        const char* name;
        QPoint at;
        QCursor expected;
    };
    const TRect title = Cell(1, -1);
    const TRect indicator = grid->CellRect(0, 2);
    const TCase cases[] = {
        {"indicator on a record", Mid(indicator), RowSelectionCursor()},
        {"title's lower edge", QPoint(title.Left + 5, title.Bottom - 3), ColumnSelectionCursor()},
        {"title's upper part", QPoint(title.Left + 5, title.Top + 1), QCursor(Qt::ArrowCursor)},
        {"a record cell", Mid(Cell(1, 1)), QCursor(Qt::ArrowCursor)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseMove(View(), c.at);
        ProcessEvents();
        const QCursor shown = View()->cursor();
        if (c.expected.shape() == Qt::ArrowCursor) {
            EXPECT_NE(shown.shape(), Qt::BitmapCursor);
        } else {
            EXPECT_TRUE(SameCursor(shown, c.expected));
        }
    }
    // Pressing at the title's lower edge starts column selection.
    QTest::mousePress(View(), Qt::LeftButton, {}, QPoint(title.Left + 5, title.Bottom - 3));
    EXPECT_EQ(grid->GridStateEh(), dgsColSelecting);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, QPoint(title.Left + 5, title.Bottom - 3));
    EXPECT_EQ(grid->GridStateEh(), dgsNormal);
}

TEST_F(GridMouse, RowsSelectedWithTheMouse)
{
    GridOver(8);
    TDataSet* ds = data->dataSet;
    auto indicator = [&](int record) { return Mid(grid->CellRect(0, record + grid->TitleOffset())); };
    auto cell = [&](int record) { return Mid(Cell(1, record)); };
    struct TStep {
        QPoint at;
        Qt::KeyboardModifiers modifiers;
    };
    struct TCase {
        const char* name;
        TDBGridOptions options;
        std::vector<TStep> clicks;
        std::set<int> expected;
    };
    const TDBGridOptions byIndicator{dgMultiSelect, dgIndicator}, byRow{dgMultiSelect, dgRowSelect};
    grid->SetOptions(grid->Options() + byIndicator);
    ProcessEvents();
    // Record numbers count from 1; the rows of the clicks from 0.
    const TCase cases[] = {
        {"indicator, then Shift further down", byIndicator, {{indicator(0), {}}, {indicator(3), Qt::ShiftModifier}}, {1, 2, 3, 4}},
        {"indicator, then Shift further up", byIndicator, {{indicator(4), {}}, {indicator(1), Qt::ShiftModifier}}, {2, 3, 4, 5}},
        {"Ctrl-clicks toggle rows", byIndicator,
         {{indicator(0), {}}, {indicator(2), Qt::ControlModifier}, {indicator(0), Qt::ControlModifier}}, {3}},
        {"a plain click starts again", byIndicator, {{indicator(0), {}}, {indicator(5), {}}}, {6}},
        {"row select, then Shift", byRow, {{cell(1), {}}, {cell(4), Qt::ShiftModifier}}, {2, 3, 4, 5}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        grid->SetOptions((grid->Options() - byIndicator - byRow) + c.options);
        ProcessEvents();
        grid->SelectedRows()->Clear();
        ds->First();
        for (const TStep& step : c.clicks) Click(step.at, step.modifiers);
        EXPECT_EQ(SelectedRecords(), c.expected);
    }

    // A drag over the rows with dgRowSelect selects them on the way.
    grid->SelectedRows()->Clear();
    QTest::mousePress(View(), Qt::LeftButton, {}, cell(1));
    QTest::mouseMove(View(), cell(2));
    QTest::mouseMove(View(), cell(3));
    QTest::mouseRelease(View(), Qt::LeftButton, {}, cell(3));
    ProcessEvents();
    EXPECT_EQ(SelectedRecords(), (std::set<int>{2, 3, 4}));
    EXPECT_EQ(Record(), 4);
}

TEST_F(GridMouse, CancelModeDuringADragEndsItAndItsScrolling)
{
    struct TCase {
        const char* name;
        TDBGridOptions options;
        int pressCol;  // raw grid column of the press
    };
    const TCase cases[] = {
        {"a plain drag over the data", {}, 1},
        {"a row drag from the indicator", {dgMultiSelect, dgIndicator}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (grid) Free(grid);
        GridOver(500);
        grid->SetOptions(grid->Options() + c.options);
        ProcessEvents();
        const QPoint press = Mid(grid->CellRect(c.pressCol, grid->TitleOffset() + 1));
        const QPoint below(press.x(), grid->ClientHeight() + 40);
        QTest::mousePress(View(), Qt::LeftButton, {}, press);
        QTest::mouseMove(View(), below);  // past the bottom: the grid scrolls on its own
        ProcessEvents();
        ASSERT_GT(Record(), 2);

        // What a message box sends to the control that holds the mouse.
        ASSERT_EQ(Mouse->Capture(), grid);
        Mouse->Capture()->Perform(WM_CANCELMODE, 0, 0);
        EXPECT_EQ(grid->GridStateEh(), dgsNormal);
        const int stopped = Record();
        QTest::qWait(300);  // time for a runaway scroll timer to fire many times
        EXPECT_EQ(Record(), stopped);
        // Moves without a button extend nothing.
        MoveWithoutButton(Mid(grid->CellRect(c.pressCol, grid->TitleOffset() + 3)));
        MoveWithoutButton(below);
        QTest::qWait(50);
        EXPECT_EQ(Record(), stopped);
        const std::set<int> selected = SelectedRecords();
        QTest::mouseRelease(View(), Qt::LeftButton, {}, below);
        ProcessEvents();
        EXPECT_EQ(SelectedRecords(), selected);
    }
}

TEST_F(GridMouse, OnlyTheLeftButtonAndTheRightOnAnUnselectedCellClearASelection)
{
    GridOver(6);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgMultiSelect});
    ProcessEvents();
    auto selectRectangle = [&] {
        QTest::mousePress(View(), Qt::LeftButton, {}, Mid(Cell(0, 0)));
        QTest::mouseMove(View(), Mid(Cell(1, 2)));
        QTest::mouseRelease(View(), Qt::LeftButton, {}, Mid(Cell(1, 2)));
        ProcessEvents();
        ASSERT_EQ(grid->Selection()->SelectionType(), gstRectangle);
    };
    struct TCase {
        const char* name;
        Qt::MouseButton button;
        QPoint at;
        bool cleared;
    };
    const TCase cases[] = {
        {"middle, unselected cell", Qt::MiddleButton, Mid(Cell(1, 4)), false},
        {"middle, selected cell", Qt::MiddleButton, Mid(Cell(1, 1)), false},
        {"right, selected cell", Qt::RightButton, Mid(Cell(1, 1)), false},
        {"right, unselected cell", Qt::RightButton, Mid(Cell(1, 4)), true},
        {"left", Qt::LeftButton, Mid(Cell(1, 4)), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        selectRectangle();
        QTest::mouseClick(View(), c.button, {}, c.at);
        ProcessEvents();
        EXPECT_EQ(grid->Selection()->SelectionType() == gstNon, c.cleared);
    }
}

TEST_F(GridMouse, DraggingAColumnBorderLaysOutOnceAndTellsOnce)
{
    struct TCase {
        const char* name;
        bool autoFit;
        TDBGridEhOptions optionsEh;
        std::vector<int> widths;
    };
    // With auto-fit the sized column's initial width becomes 80, and the fit then shares 300
    // pixels as 80 : 100 : 100, whatever the neighbours took during the drag.
    const TCase cases[] = {
        {"no auto-fit", false, {}, {80, 100, 100}},
        {"auto-fit, the next column takes the difference", true, {}, {86, 107, 107}},
        {"auto-fit, the whole right part takes it", true, {dghResizeWholeRightPart}, {86, 107, 107}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (grid) Free(grid);
        GridOver(3, {{"A", ftInteger}, {"B", ftInteger}, {"C", ftInteger}});
        grid->SetOptions(grid->Options() - TDBGridOptions{dgIndicator} + TDBGridOptions{dgColLines});
        grid->SetOptionsEh(grid->OptionsEh() + c.optionsEh);
        TDBGridColumnsEh* columns = grid->Columns();
        columns->SetState(csCustomized);
        for (int i = 0; i < 3; ++i) columns->Items(i)->SetWidth(100);
        // Three columns of 100 and a pixel of line after each.
        grid->SetBounds(0, 0, 303 + (grid->Width() - grid->ClientWidth()), grid->Height());
        grid->SetAutoFitColWidths(c.autoFit);
        ProcessEvents();
        ASSERT_EQ(grid->ColWidths(grid->DataToRawColumn(0)), 100);
        int changes = 0;
        grid->OnColWidthsChanged = [&](TObject*) { ++changes; };

        const TRect title = Cell(0, -1);
        const QPoint border(title.Right, (title.Top + title.Bottom) / 2);
        QTest::mousePress(View(), Qt::LeftButton, {}, border);
        ASSERT_EQ(grid->GridState(), gsColSizing);
        QTest::mouseMove(View(), border - QPoint(20, 0));
        QTest::mouseRelease(View(), Qt::LeftButton, {}, border - QPoint(20, 0));
        ProcessEvents();

        std::vector<int> widths, gridWidths;
        for (int i = 0; i < 3; ++i) {
            widths.push_back(columns->Items(i)->Width());
            gridWidths.push_back(grid->ColWidths(grid->DataToRawColumn(i)));
        }
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(gridWidths, c.widths);
        EXPECT_EQ(changes, 1);
    }
}
