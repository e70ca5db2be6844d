// The grid's selection objects on shown grids over client datasets: whole columns with shift
// extension and its undo, rectangles of cells with their bounds and box rectangle, the checks
// of the clipboard actions, scrolling while a selection is dragged past the data area, the
// scroll-bar settings and the title band's repaint on horizontal scrolls.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "controls/DBGridEhImpExp.h"
#include "tests/controls/ControlsTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPaintEvent>

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// GridOver fills the client dataset and shows the grid; the tests then select through the
// selection objects or with the mouse and read back the selection type, the bounds and single
// cells. Columns are data columns from 0, except where a raw number is needed for CellRect or
// BoxRect.
class GridSelection : public FormTest {
protected:
    // A shown grid with dgMultiSelect over `records` rows of `columns` integer fields F0...
    TCustomDBGridEh* GridOver(int records, int columns = 3)
    {
        // The fields must be defined before CreateDataSet builds the dataset from them. Cells hold
        // r * 10 + c, so the third record has 21 in F1.
        for (int c = 0; c < columns; ++c) data.DataSet->FieldDefs().Add("F" + std::to_string(c), ftInteger);
        data.DataSet->CreateDataSet();
        // The appended records are plain test data, so no change log is kept for them.
        data.DataSet->LogChanges = false;
        for (int r = 0; r < records; ++r) {
            data.DataSet->Append();
            for (int c = 0; c < columns; ++c) data.DataSet->Fields()[c]->SetAsInteger(r * 10 + c);
            data.DataSet->Post();
        }
        data.DataSet->First();
        grid = ShowFocusedGrid(data.Source.get());
        // The option is added to the grid's defaults before any test selects something.
        grid->SetOptions(grid->Options() + TDBGridOptions{dgMultiSelect});
        ProcessEvents();
        return grid;
    }
    TZevColumn* Column(int i) const { return grid->Columns()->Items(i); }
    // Returned as a set, so the order in which columns were selected does not matter to a
    // comparison.
    std::set<int> SelectedColumns() const
    {
        std::set<int> result;
        TDBGridEhSelectionCols* cols = grid->Selection()->Columns();
        for (int i = 0; i < cols->Count(); ++i) result.insert(cols->Items(i)->Index());
        return result;
    }
    // Moves the dataset to the record, counted from 1, and leaves it there. A test that depends on
    // the current record has to go back itself, as the box rectangle test does.
    std::string BookmarkOf(int recNo)
    {
        data.DataSet->SetRecNo(recNo);
        return data.DataSet->GetBookmark();
    }

    // Members are destroyed in reverse order, so the data source goes before the dataset it points
    // to.
    struct {
        std::unique_ptr<TClientDataSet> DataSet = std::make_unique<TClientDataSet>();
        std::unique_ptr<TDataSource> Source = std::make_unique<TDataSource>();
    } data;
    TCustomDBGridEh* grid = nullptr;

    void SetUp() override
    {
        FormTest::SetUp();
        data.Source->SetDataSet(data.DataSet.get());
    }
};

}  // namespace

TEST_F(GridSelection, ShiftExtensionOfColumnsAndItsUndo)
{
    GridOver(3, 8);
    // The steps run on a cleared selection; expected holds the data column numbers that must be
    // selected afterwards.
    struct TCase {
        const char* name;
        std::function<void(TDBGridEhSelectionCols*)> steps;
        std::set<int> expected;
    };
    auto col = [this](int i) { return Column(i); };
    const TCase cases[] = {
        {"anchor 2 to 5", [&](TDBGridEhSelectionCols* s) { s->Select(col(2), false); s->SelectShift(col(5)); }, {2, 3, 4, 5}},
        {"to 5 and back to 3", [&](TDBGridEhSelectionCols* s) {
             // The first extension selects 2 to 5; the second, nearer the anchor, takes 4 and 5
             // back.
             s->Select(col(2), false);
             s->SelectShift(col(5));
             s->SelectShift(col(3));
         }, {2, 3}},
        {"back to 3 keeps what was selected before", [&](TDBGridEhSelectionCols* s) {
             // Adding column 2 makes it the anchor while 5 stays selected. Going out to 5 and back
             // to 3 undoes only what the extension had added: 4 goes, 5 remains.
             s->Select(col(5), false);
             s->Select(col(2), true);
             s->SelectShift(col(5));
             s->SelectShift(col(3));
         }, {2, 3, 5}},
        {"past the anchor to the left", [&](TDBGridEhSelectionCols* s) {
             // From the anchor 4 the first extension gives 4 to 6. Crossing to 1 drops 5 and 6 and
             // selects 1 to 4, the anchor included.
             s->Select(col(4), false);
             s->SelectShift(col(6));
             s->SelectShift(col(1));
         }, {1, 2, 3, 4}},
        {"an unselected anchor unselects the range", [&](TDBGridEhSelectionCols* s) {
             // After 1 to 6 are selected, inverting 3 unselects it and makes it the anchor.
             // Extending to 5 then gives 3 to 5 the anchor's state, which leaves 1, 2 and 6.
             s->Select(col(1), false);
             s->SelectShift(col(6));
             s->InvertSelect(col(3));
             s->SelectShift(col(5));
         }, {1, 2, 6}},
        {"hidden columns are never selected", [&](TDBGridEhSelectionCols* s) {
             // Column 4 lies inside the range from 2 to 6 and is passed over.
             col(4)->SetVisible(false);
             s->Select(col(2), false);
             s->SelectShift(col(6));
         }, {2, 3, 5, 6}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One case hides column 4, so visibility is reset for each case, which keeps their order
        // free.
        for (int i = 0; i < 8; ++i) Column(i)->SetVisible(true);
        grid->Selection()->Clear();
        c.steps(grid->Selection()->Columns());
        EXPECT_EQ(SelectedColumns(), c.expected);
        EXPECT_EQ(grid->Selection()->SelectionType(), gstColumns);
        // Whole columns are selected, so the bookmark of any record would do; the current one is
        // used.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(grid->Selection()->DataCellSelected(i, data.DataSet->GetBookmark()), c.expected.count(i) == 1) << i;
    }
    // Inverting the only selected column leaves nothing selected.
    grid->Selection()->Clear();
    // The first call selects the column and the second takes it out; the type must then fall back
    // to none and not stay at columns with an empty list.
    grid->Selection()->Columns()->InvertSelect(Column(1));
    grid->Selection()->Columns()->InvertSelect(Column(1));
    EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);
}

TEST_F(GridSelection, RectangleBoundsAndCells)
{
    GridOver(6, 4);
    TDBGridEhSelectionRect* rect = grid->Selection()->Rect();
    // The bookmarks are taken beforehand because reading one moves the current record.
    const std::string second = BookmarkOf(2), fifth = BookmarkOf(5);

    // A single cell, also clicked again with AddSel, is no rectangle.
    rect->Select(1, second, false);
    EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);
    rect->Select(1, second, true);
    EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);

    // Anchored low and right, extended up and left: the bounds are ordered.
    rect->Select(3, fifth, false);
    // A call with false sets the anchor and a call with true moves the opposite corner. Anchor
    // column 3, record 5 and corner column 1, record 2 give left 1, right 3, top 2 and bottom 5.
    rect->Select(1, second, true);
    EXPECT_EQ(grid->Selection()->SelectionType(), gstRectangle);
    EXPECT_EQ(rect->GetLeftCol(), 1);
    EXPECT_EQ(rect->GetRightCol(), 3);
    EXPECT_EQ(rect->GetTopRow(), second);
    EXPECT_EQ(rect->GetBottomRow(), fifth);
    struct TCell {
        int col, recNo;
        bool selected;
    };
    // Two opposite corners and an inner cell are in; one cell each to the left, above and below is
    // out. BookmarkOf moves the dataset for each cell, so the answer may not depend on the current
    // record.
    for (const TCell& c : {TCell{1, 2, true}, TCell{3, 5, true}, TCell{2, 3, true}, TCell{0, 3, false}, TCell{2, 1, false},
                           TCell{2, 6, false}}) {
        EXPECT_EQ(grid->Selection()->DataCellSelected(c.col, BookmarkOf(c.recNo)), c.selected) << c.col << "," << c.recNo;
    }
    // A column number below zero is answered with false and raises no error.
    EXPECT_FALSE(grid->Selection()->DataCellSelected(-1, BookmarkOf(3)));

    // Without an active dataset the bounds are an operation error.
    data.DataSet->Close();
    // The messages are compared word for word. The second one names CellSelected although the
    // method is DataCellSelected, so callers see that spelling.
    EXPECT_EQ(ErrorOf([&] { rect->GetBottomRow(); }), "Error in TDBGridEhSelectionRect.GetBottomRow");
    EXPECT_EQ(ErrorOf([&] { rect->DataCellSelected(1, second); }), "Error in function TDBGridEhSelectionRect.CellSelected");
}

TEST_F(GridSelection, BoxRectStaysWithinTheBufferedRecords)
{
    GridOver(40, 3);
    const int visible = grid->VisibleDataRowCount();
    // Fewer than 30 rows fit, so with record 3 current, record 35 is outside the buffered records.
    ASSERT_LT(visible, 30);
    TDBGridEhSelectionRect* rect = grid->Selection()->Rect();
    data.DataSet->SetRecNo(3);
    const int active = grid->DataLink()->ActiveRecord();
    const std::string third = data.DataSet->GetBookmark();
    const std::string far = BookmarkOf(35);
    // Taking the bookmark of record 35 moved the dataset, so it is brought back before the box is
    // asked for.
    data.DataSet->SetRecNo(3);

    const TRect box = rect->BoxRect(2, far, 0, third);  // given in any order
    const int T = grid->TitleOffset();
    // Columns 2 and 0 are put in order and turned into raw numbers. The top is the row of record
    // 3; the bottom would be record 35 and is cut to the last buffered row.
    EXPECT_EQ(box, grid->BoxRect(grid->DataToRawColumn(0), 2 + T, grid->DataToRawColumn(2), visible + T));
    // Finding the rows must leave both the link's active record and the dataset's position as they
    // were.
    EXPECT_EQ(grid->DataLink()->ActiveRecord(), active);
    EXPECT_EQ(data.DataSet->RecNo(), 3);
}

TEST_F(GridSelection, ActionChecks)
{
    GridOver(3, 2);
    const std::string first = BookmarkOf(1), second = BookmarkOf(2);
    // With text on the clipboard, the paste results in the table depend only on the grid's
    // settings.
    QGuiApplication::clipboard()->setText(QStringLiteral("1\t2"));
    using Ops = TDBGridEhAllowedOperations;
    struct TCase {
        const char* name;
        TDBGridEhSelectionType selection;
        Ops allowed;
        bool readOnly, inserting;
        bool copy, del, cut, paste;
    };
    const Ops all{alopInsertEh, alopUpdateEh, alopDeleteEh, alopAppendEh};
    // Copying needs a selection. Deleting records or everything needs the delete permission, but
    // clearing a rectangle or columns needs update. Cut is allowed exactly where delete is in
    // these cases, and paste needs update or a record being inserted; a read-only grid still
    // copies.
    const TCase cases[] = {
        {"nothing selected", gstNon, all, false, false, false, false, false, true},
        {"records, all allowed", gstRecordBookmarks, all, false, false, true, true, true, true},
        {"records without delete", gstRecordBookmarks, Ops{alopUpdateEh}, false, false, true, false, false, true},
        {"rectangle without update", gstRectangle, Ops{alopDeleteEh}, false, false, true, false, false, false},
        {"columns with update", gstColumns, Ops{alopUpdateEh}, false, false, true, true, true, true},
        {"all without delete", gstAll, Ops{alopUpdateEh}, false, false, true, false, false, true},
        {"read-only grid", gstAll, all, true, false, true, false, false, false},
        {"inserting needs no update", gstNon, Ops{}, false, true, false, false, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends an insert opened by an earlier case, which would otherwise let the next case paste
        // without the update permission.
        data.DataSet->Cancel();
        grid->Selection()->Clear();
        grid->SetReadOnly(c.readOnly);
        grid->SetAllowedOperations(c.allowed);
        switch (c.selection) {
        case gstRecordBookmarks: grid->SelectedRows()->SetCurrentRowSelected(true); break;
        // The comma keeps both calls in one statement and in this order: the anchor first, then
        // the opposite corner.
        case gstRectangle: grid->Selection()->Rect()->Select(0, first, false), grid->Selection()->Rect()->Select(1, second, true); break;
        case gstColumns: grid->Selection()->Columns()->Select(Column(0), false); break;
        case gstAll: grid->Selection()->SelectAll(); break;
        default: break;
        }
        ASSERT_EQ(grid->Selection()->SelectionType(), c.selection);
        // The insert starts only after the selection has been checked, so it cannot disturb that
        // check.
        if (c.inserting) data.DataSet->Insert();
        EXPECT_EQ(grid->CheckCopyAction(), c.copy);
        EXPECT_EQ(grid->CheckDeleteAction(), c.del);
        EXPECT_EQ(grid->CheckCutAction(), c.cut);
        EXPECT_EQ(grid->CheckPasteAction(), c.paste);
    }
    data.DataSet->Cancel();
    // Paste needs something to paste.
    grid->SetReadOnly(false);
    grid->SetAllowedOperations(all);
    // An object without any format replaces the text; the clipboard takes ownership of it.
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    EXPECT_FALSE(grid->CheckPasteAction());
    EXPECT_TRUE(grid->CheckSelectAllAction());
}

TEST_F(GridSelection, DraggingFarBelowScrollsAtMostEightRecordsATick)
{
    GridOver(100, 3);
    QWidget* view = grid->ClientWidget();
    // The press lands a few pixels inside the second visible row of data column 1, which is enough
    // to start a rectangle.
    const TRect cell = grid->CellRect(grid->DataToRawColumn(1), grid->TitleOffset() + 1);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(cell.Left + 5, cell.Top + 3));
    ProcessEvents();
    EXPECT_EQ(grid->GridStateEh(), dgsRectSelecting);
    QTest::mouseMove(view, QPoint(cell.Left + 5, grid->ClientHeight() + 300));
    ProcessEvents();
    for (int tick = 0; tick < 3; ++tick) {
        const int before = data.DataSet->RecNo();
        // Called directly, one call standing for one timer tick, so the test does not wait for the
        // clock. By the rule of one record for six pixels, 300 pixels would give 50 records; the
        // limit makes it 8. A hundred records leave room for the three ticks.
        grid->TimerScroll();
        EXPECT_EQ(data.DataSet->RecNo() - before, 8) << tick;
    }
    // The rectangle follows the current record.
    TDBGridEhSelectionRect* rect = grid->Selection()->Rect();
    EXPECT_EQ(grid->Selection()->SelectionType(), gstRectangle);
    EXPECT_EQ(rect->GetBottomRow(), data.DataSet->GetBookmark());
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(cell.Left + 5, grid->ClientHeight() + 300));
    ProcessEvents();
    EXPECT_EQ(grid->GridStateEh(), dgsNormal);

    // A few pixels below moves less than a whole tick's worth.
    const int before = data.DataSet->RecNo();
    grid->Selection()->Clear();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(cell.Left + 5, cell.Top + 3));
    // Bottom is itself the first pixel below the data, so 12 more makes 13 pixels.
    QTest::mouseMove(view, QPoint(cell.Left + 5, grid->DataRect().Bottom + 12));
    ProcessEvents();
    // Read after the press, because pressing a cell can change the current record.
    const int start = data.DataSet->RecNo();
    grid->TimerScroll();
    EXPECT_EQ(data.DataSet->RecNo() - start, 2);  // 13 pixels below: 13 div 6
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(cell.Left + 5, cell.Top + 3));
    ProcessEvents();
    (void)before;
}

TEST_F(GridSelection, ColumnSelectionFromTheTitleWithAutoScroll)
{
    GridOver(3, 12);
    // Twelve columns of 80 pixels need 960, so there are columns to the right left to scroll to.
    for (int i = 0; i < 12; ++i) Column(i)->SetWidth(80);
    ProcessEvents();
    QWidget* view = grid->ClientWidget();
    const TRect title = grid->CellRect(grid->DataToRawColumn(1), 0);
    // Two pixels above the lower edge of the title a press starts selecting columns.
    const QPoint edge((title.Left + title.Right) / 2, title.Bottom - 2);
    QTest::mousePress(view, Qt::LeftButton, {}, edge);
    ProcessEvents();
    EXPECT_EQ(grid->GridStateEh(), dgsColSelecting);
    EXPECT_EQ(SelectedColumns(), (std::set<int>{1}));
    // Dragging past the right edge scrolls and extends.
    QTest::mouseMove(view, QPoint(grid->ClientWidth() + 40, edge.y()));
    ProcessEvents();
    const int left = grid->LeftCol();
    // One tick moves the left column by one, and the selection follows the pointer without another
    // mouse event.
    grid->TimerScroll();
    EXPECT_EQ(grid->LeftCol(), left + 1);
    EXPECT_GT(SelectedColumns().size(), 3u);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(grid->ClientWidth() + 40, edge.y()));
    ProcessEvents();
    EXPECT_EQ(grid->GridStateEh(), dgsNormal);
    // Column 1, where the drag began, stays the leftmost selected one.
    EXPECT_EQ(*SelectedColumns().begin(), 1);
}

TEST_F(GridSelection, ScrollBarSettingsAndTitleRepaintOnHorizontalScrolls)
{
    GridOver(3, 12);
    // This grid only carries settings to copy; it gets no parent and is never shown.
    auto* other = new TCustomDBGridEh(form);
    other->VertScrollBar()->SetVisible(false);
    other->VertScrollBar()->SetTracking(true);
    grid->SetVertScrollBar(*other->VertScrollBar());
    EXPECT_FALSE(grid->VertScrollBar()->Visible());
    EXPECT_TRUE(grid->VertScrollBar()->Tracking());
    // Assigning from an object of another class must raise an error; ErrorOf returns the text (no
    // error) when nothing was thrown.
    EXPECT_NE(ErrorOf([&] { grid->VertScrollBar()->Assign(*grid->CurrencyStyle()); }), "(no error)");

    // What the grid itself asks to repaint: the window system moves the pixels of a scroll
    // and repaints only the strip it uncovers.
    struct TPaintedRegion : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Adds up the areas of the paint events; returning false lets the widget go on and
            // paint itself.
            if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } painted;
    for (int i = 0; i < 12; ++i) Column(i)->SetWidth(80);
    // Starts from the leftmost position, so that one step right and one step back are both
    // possible. It comes before the counter is set, which therefore counts only the two steps.
    grid->SetLeftCol(grid->FixedCols());
    ProcessEvents();
    grid->ClientWidget()->installEventFilter(&painted);
    int topLeft = 0;
    grid->OnTopLeftChanged = [&](TObject*) { ++topLeft; };
    for (int step : {+1, -1}) {
        painted.region = QRegion();
        grid->SetLeftCol(grid->LeftCol() + step);
        ProcessEvents();
        // A title that only moved is painted again too: the whole title band.
        const TRect title = grid->CellRect(grid->FixedCols() + 1, 0);
        EXPECT_TRUE(painted.region.contains(title.ToQt())) << step;
    }
    grid->ClientWidget()->removeEventFilter(&painted);
    EXPECT_EQ(topLeft, 2);
}

