// Row heights, auto-fit widths and frozen sizing on shown grids over client datasets: the
// setters, a row border dragged by the user and its sizing line, auto-fit switched on and off
// (and a column's own switch in design mode), and the frozen columns' sizing zone and drag.
#include <gtest/gtest.h>

#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Each test calls GridOver, sends mouse events to the client widget and then reads the grid. The
// column and row numbers given to CellRect, ColWidths and RowHeights count the indicator column
// and the title row too, so data column 0 is raw column 1.
class GridRowSizing : public FormTest {
protected:
    // Fills ID with 1 and up and QTY with 0 and up, then goes back to the first record before the
    // grid is shown. The indicator must be on, since FrozenBoundary adds its width as column 0.
    TCustomDBGridEh* GridOver(int records)
    {
        data = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{{"ID", ftInteger}, {"NAME", ftString, 20}, {"QTY", ftInteger}});
        for (int i = 0; i < records; ++i) data->Add({i + 1, "n", i});
        data->dataSet->First();
        grid = ShowFocusedGrid(data->source, 250);
        grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
        ProcessEvents();
        return grid;
    }
    QWidget* View() const { return grid->ClientWidget(); }
    // Sends a single move between press and release and processes events only at the end. A test
    // that looks at the grid in mid-drag has to send the mouse events itself.
    void Drag(QPoint from, QPoint to)
    {
        QTest::mousePress(View(), Qt::LeftButton, {}, from);
        QTest::mouseMove(View(), to);
        QTest::mouseRelease(View(), Qt::LeftButton, {}, to);
        ProcessEvents();
    }
    // The right edge of the frozen data column 0 in client pixels.
    int FrozenBoundary() const { return grid->ColWidths(0) + grid->GridLineWidth() + grid->ColWidths(1); }

    std::unique_ptr<TTestData> data;
    TCustomDBGridEh* grid = nullptr;
};

}  // namespace

TEST_F(GridRowSizing, SettersKeepHeightsNotNegative)
{
    GridOver(3);
    grid->SetRowHeight(-5);
    EXPECT_EQ(grid->RowHeight(), 0);
    grid->SetRowLines(-1);
    EXPECT_EQ(grid->RowLines(), 0);
    grid->SetFrozenCols(-2);
    EXPECT_EQ(grid->FrozenCols(), 0);
    EXPECT_EQ(grid->FixedCols(), 1);  // the indicator
    // With no row lines set, the height is taken as it is.
    grid->SetRowHeight(30);
    EXPECT_EQ(grid->DefaultRowHeight(), 30);
    // The standard height follows the font and ignores the 30 set above. The lambda measures it on
    // a canvas of its own: a text height of 16 with a line of 1 gives 16 + 3 + 1 = 20.
    EXPECT_EQ(grid->StdDefaultRowHeight(), [&] {
        TCanvas measure;
        measure.Font()->Assign(*grid->Font());
        return measure.TextHeight(QStringLiteral("Wg")) + 3 + grid->GridLineWidth();
    }());
    grid->SetRowSizingAllowed(true);
    // The qualified call reads the base grid's option set, which is where goRowSizing lives; the
    // data grid's own Options is a different set.
    EXPECT_TRUE(grid->TCustomGrid::Options().Contains(goRowSizing));
    grid->SetRowSizingAllowed(false);
    EXPECT_FALSE(grid->TCustomGrid::Options().Contains(goRowSizing));
}

TEST_F(GridRowSizing, ADraggedRowBorderBecomesTheRowHeight)
{
    GridOver(5);
    // Two text lines are set first so that the drag below can be seen to replace them with a
    // height in pixels.
    grid->SetRowLines(2);
    grid->SetRowSizingAllowed(true);
    ProcessEvents();
    const int before = grid->DefaultRowHeight();
    // Column 0 is the indicator and TitleOffset is the first data row, so Bottom is the border
    // under the second record. The x of 4 used below stays inside the indicator.
    const TRect second = grid->CellRect(0, grid->TitleOffset() + 1);
    // A press and release on the border without moving changes nothing.
    Drag(QPoint(4, second.Bottom), QPoint(4, second.Bottom));
    EXPECT_EQ(grid->RowLines(), 2);
    EXPECT_EQ(grid->DefaultRowHeight(), before);

    Drag(QPoint(4, second.Bottom), QPoint(4, second.Bottom + 12));
    EXPECT_EQ(grid->RowLines(), 0);
    EXPECT_EQ(grid->RowHeight(), before + 12);
    EXPECT_EQ(grid->DefaultRowHeight(), before + 12);
    // Only the second row's border was dragged, yet the five data rows share the new height.
    for (int row = grid->TitleOffset(); row < grid->TitleOffset() + 5; ++row) EXPECT_EQ(grid->RowHeights(row), before + 12) << row;
}

TEST_F(GridRowSizing, AutoFitGivesTheWidthsBackWhenSwitchedOff)
{
    GridOver(3);
    const int widths[] = {40, 90, 60};
    // The widths are set before auto-fit goes on, because these are the ones it has to give back.
    for (int i = 0; i < 3; ++i) grid->Columns()->Items(i)->SetWidth(widths[i]);
    grid->SetAutoFitColWidths(true);
    ProcessEvents();
    // If the fit left the width at 90, the comparison after switching it off would prove nothing.
    EXPECT_NE(grid->Columns()->Items(1)->Width(), 90);
    EXPECT_EQ(grid->ScrollBars(), ssNone);
    grid->SetAutoFitColWidths(false);
    ProcessEvents();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(grid->Columns()->Items(i)->Width(), widths[i]) << i;
    EXPECT_EQ(grid->ScrollBars(), ssHorizontal);
}

TEST_F(GridRowSizing, TheFrozenColumnsSizingZoneAndDrag)
{
    GridOver(3);
    grid->SetFrozenCols(1);
    ProcessEvents();
    // The expected zone, three pixels to either side of the boundary, is written for a line one
    // pixel wide.
    ASSERT_EQ(grid->GridLineWidth(), 1);
    // With an indicator of 12, a line of 1 and a column of 64 this is 77, the x of the line after
    // the column.
    const int T = FrozenBoundary();
    const int titleY = grid->RowHeights(0) / 2;
    struct TCase {
        int dx;
        bool sizing;
    };
    for (const TCase& c : {TCase{-4, false}, TCase{-3, true}, TCase{0, true}, TCase{3, true}, TCase{4, false}}) {
        // The index starts at a number no column has, so a result that was not filled in shows up.
        TDBGridEhState state = dgsNormal;
        int index = -5, pos = 0, ofs = 0;
        grid->CalcFrozenSizingState(T + c.dx, titleY, state, index, pos, ofs);
        EXPECT_EQ(state == dgsColSizing, c.sizing) << c.dx;
        if (c.sizing) {
            // Index 1 is the raw number of data column 0. The offset leads from the pointer back
            // to the boundary: at T - 3 it is 3, at T + 3 it is -3.
            EXPECT_EQ(index, 1);
            EXPECT_EQ(pos, T);
            EXPECT_EQ(ofs, -c.dx);
        }
    }
    // Below the titles there is no sizing spot.
    EXPECT_FALSE(grid->FrozenSizing(T, grid->RowHeights(0) + 5));
    EXPECT_TRUE(grid->FrozenSizing(T + 1, titleY));

    const int width = grid->Columns()->Items(0)->Width();
    // The pointer takes the border one pixel off and keeps that offset, so the column grows by the
    // 30 pixels travelled, not by 31.
    Drag(QPoint(T + 1, titleY), QPoint(T + 31, titleY));
    EXPECT_EQ(grid->Columns()->Items(0)->Width(), width + 30);
    EXPECT_EQ(grid->GridStateEh(), dgsNormal);

    // Cancel mode in the middle of a drag erases the line and ends sizing.
    const QImage clean = Pixels(grid->ClientWidget());
    QTest::mousePress(View(), Qt::LeftButton, {}, QPoint(FrozenBoundary(), titleY));
    QTest::mouseMove(View(), QPoint(FrozenBoundary() + 20, titleY));
    ProcessEvents();
    EXPECT_EQ(grid->GridStateEh(), dgsColSizing);
    EXPECT_NE(Pixels(grid->ClientWidget()), clean);
    // No events are processed between this call and the checks: the state and the picture must be
    // right as soon as it returns.
    grid->Perform(WM_CANCELMODE, 0, 0);
    EXPECT_EQ(grid->GridStateEh(), dgsNormal);
    EXPECT_EQ(Pixels(grid->ClientWidget()), clean);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, QPoint(FrozenBoundary() + 20, titleY));
}

TEST_F(GridRowSizing, ARowBeingSizedShowsTheGridsSizingLine)
{
    GridOver(5);
    grid->SetRowSizingAllowed(true);
    ProcessEvents();
    const TRect second = grid->CellRect(0, grid->TitleOffset() + 1);
    const QImage clean = Pixels(View());
    QTest::mousePress(View(), Qt::LeftButton, {}, QPoint(4, second.Bottom));
    QTest::mouseMove(View(), QPoint(4, second.Bottom + 10));
    // Row sizing is a state of the base grid, so GridState is read here and not GridStateEh as for
    // the frozen column.
    ASSERT_EQ(grid->GridState(), gsRowSizing);
    const QImage sizing = Pixels(View());
    // One line across the grid, where the pointer took the border.
    std::vector<int> rows;
    // Collects the pixel rows in which the two pictures differ. The break counts a row once, so a
    // size of 1 means a line one pixel high.
    for (int y = 0; y < clean.height(); ++y)
        for (int x = 0; x < clean.width(); ++x)
            if (clean.pixel(x, y) != sizing.pixel(x, y)) {
                rows.push_back(y);
                break;
            }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0], second.Bottom + 10, 1);
    // The line is the grid's own: drawing it again at the sizing position takes it away.
    grid->DrawSizingLine(grid->GridWidth(), grid->GridHeight());
    EXPECT_EQ(Pixels(View()), clean);
    // Drawing a second time puts the line back, so the release finds the screen as the drag left
    // it.
    grid->DrawSizingLine(grid->GridWidth(), grid->GridHeight());
    EXPECT_EQ(Pixels(View()), sizing);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, QPoint(4, second.Bottom + 10));
    ProcessEvents();
    EXPECT_EQ(grid->RowHeight(), second.Height() + 10);
}

TEST_F(GridRowSizing, AColumnLeavingAutoFitInDesignModeKeepsItsWidth)
{
    GridOver(3);
    const int widths[] = {40, 90, 60};
    for (int i = 0; i < 3; ++i) grid->Columns()->Items(i)->SetWidth(widths[i]);
    grid->SetAutoFitColWidths(true);
    ProcessEvents();
    TZevColumn* name = grid->Columns()->Items(1);
    const int fitted = name->Width();
    // The fitted width must not be 90, or keeping it could not be told from getting the old width
    // back.
    ASSERT_NE(fitted, 90);
    // In design mode a column that leaves auto-fit keeps its fitted width, while switching off the
    // whole grid's auto-fit returns the earlier one. The flag is taken off again before the form
    // goes down.
    grid->ComponentState << csDesigning;
    name->SetAutoFitColWidth(false);
    EXPECT_EQ(name->Width(), fitted);
    grid->ComponentState >> csDesigning;
}
