// The grid base over 10,000 rows and 30 columns on a shown form: geometry, keyboard and
// scroll-bar scrolling, sizing and moving columns with the mouse, the in-place editor, own
// posted messages, and what the cells look like.
#include <QAbstractScrollArea>
#include <QInputMethodEvent>
#include <QScrollBar>

#include "UiTestSupport.h"
#include "platform/ui/Grids.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace {

constexpr int kRows = 10000;
constexpr int kCols = 30;
constexpr uint32_t kRefresh = WM_USER + 100;

QString CellText(int col, int row) { return QStringLiteral("%1行%2列").arg(row).arg(col); }

// A string grid that logs the virtuals the grid base calls and its own refresh message.
class TLoggedGrid : public TStringGrid {
public:
    using TStringGrid::TStringGrid;
    std::vector<QString> Log;
    int Refreshes = 0;
    int TopLeftChanges = 0;
    bool DigitsOnly = false;

    void WndProc(TMessage& m) override
    {
        if (m.Msg == kRefresh) ++Refreshes;
        TStringGrid::WndProc(m);
    }

protected:
    bool CanEditAcceptKey(TKeyChar key) override { return !DigitsOnly || (key >= u'0' && key <= u'9'); }
    void ColumnMoved(int from, int to) override
    {
        Log.push_back(QStringLiteral("moved %1 %2").arg(from).arg(to));
        TStringGrid::ColumnMoved(from, to);
    }
    void ColWidthsChanged() override
    {
        Log.push_back("widths");
        TStringGrid::ColWidthsChanged();
    }
    void TopLeftChanged() override
    {
        ++TopLeftChanges;
        TStringGrid::TopLeftChanged();
    }
};

class Grid : public uitest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->SetClientWidth(640);
        form->SetClientHeight(420);
        grid = new TLoggedGrid(form);
        grid->SetParent(form);
        grid->SetAlign(alClient);
        grid->SetColCount(kCols);
        grid->SetRowCount(kRows);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) grid->SetCells(c, r, CellText(c, r));
        ShowActive();
        grid->SetFocus();
        QApplication::processEvents();
    }

    QAbstractScrollArea* Area() const { return qobject_cast<QAbstractScrollArea*>(grid->Widget()); }
    QWidget* View() const { return grid->ClientWidget(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(grid->Widget(), key, mods); }
    // Full rows below the fixed row.
    int PageRows() const { return (grid->ClientHeight() - 25) / 25; }

    TLoggedGrid* grid = nullptr;
};

}  // namespace

TEST_F(Grid, CellGeometryWithFixedRowsAndColumns)
{
    ASSERT_EQ(grid->DefaultColWidth(), 64);
    ASSERT_EQ(grid->DefaultRowHeight(), 24);
    EXPECT_EQ(grid->CellRect(0, 0), Rect(0, 0, 64, 24));
    EXPECT_EQ(grid->CellRect(1, 1), Rect(65, 25, 129, 49));
    grid->SetColWidths(2, 100);
    grid->SetRowHeights(2, 40);
    EXPECT_EQ(grid->CellRect(3, 3), Rect(231, 91, 295, 115));
    EXPECT_EQ(grid->BoxRect(1, 1, 2, 2), Rect(65, 25, 230, 90));
    EXPECT_EQ(grid->MouseCoord(70, 30), (TGridCoord{1, 1}));
    EXPECT_EQ(grid->MouseCoord(229, 89), (TGridCoord{2, 2}));
    EXPECT_EQ(grid->MouseCoord(5, 5), (TGridCoord{0, 0}));
    int col = 0, row = 0;
    grid->MouseToCell(300, 100, col, row);
    EXPECT_EQ(col, 4);
    EXPECT_EQ(row, 3);

    // The client area leaves room for both scroll bars, and the visible counts are the cells
    // that fit whole.
    QAbstractScrollArea* area = Area();
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    EXPECT_EQ(grid->ClientWidth(), View()->width());
    EXPECT_EQ(grid->ClientHeight(), View()->height());
    grid->SetColWidths(2, 64);
    grid->SetRowHeights(2, 24);
    EXPECT_EQ(grid->VisibleColCount(), (grid->ClientWidth() - 65) / 65);
    EXPECT_EQ(grid->VisibleRowCount(), PageRows());

    // Scrolled: the fixed cells stay, the first scrollable cell follows them; cells out of
    // view have empty rectangles.
    grid->SetTopRow(5000);
    grid->SetLeftCol(10);
    EXPECT_EQ(grid->CellRect(10, 5000), Rect(65, 25, 129, 49));
    EXPECT_EQ(grid->CellRect(0, 5000), Rect(0, 25, 64, 49));
    EXPECT_EQ(grid->CellRect(1, 1), TRect());
    EXPECT_EQ(grid->MouseCoord(70, 30), (TGridCoord{10, 5000}));

    // Errors of the grid base.
    try {
        grid->SetFixedCols(kCols);
        FAIL();
    } catch (const EInvalidGridOperation& e) {
        EXPECT_EQ(e.Message(), "Fixed column count must be less than column count");
    }
    try {
        grid->SetFixedRows(kRows);
        FAIL();
    } catch (const EInvalidGridOperation& e) {
        EXPECT_EQ(e.Message(), "Fixed row count must be less than row count");
    }
    try {
        grid->SetCells(kCols, 0, "x");
        FAIL();
    } catch (const EInvalidGridOperation& e) {
        EXPECT_EQ(e.Message(), "Grid index out of range");
    }
}

TEST_F(Grid, ScrollingByKeys)
{
    const int page = PageRows();
    ASSERT_GT(page, 5);
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(grid->Col(), 1);
    Key(Qt::Key_Down);
    Key(Qt::Key_Right);
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(grid->Col(), 2);
    // A page is the whole rows shown less one, which stays in view.
    const int step = page - 1;
    Key(Qt::Key_PageDown);
    EXPECT_EQ(grid->Row(), 2 + step);
    EXPECT_EQ(grid->TopRow(), 1 + step);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(grid->TopRow(), 1);

    // Page by page to the end: every page shows the current row, the top never passes the
    // last page.
    int pages = 0;
    while (grid->Row() < kRows - 1) {
        Key(Qt::Key_PageDown);
        ++pages;
        ASSERT_GE(grid->Row(), grid->TopRow());
        ASSERT_LT(grid->Row(), grid->TopRow() + page);
    }
    EXPECT_EQ(pages, (kRows - 1 - 2 + step - 1) / step);
    EXPECT_EQ(grid->TopRow(), kRows - page);
    EXPECT_EQ(Area()->verticalScrollBar()->value(), grid->TopRow());
    EXPECT_EQ(Area()->verticalScrollBar()->maximum(), kRows - page);

    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(grid->Col(), 1);
    EXPECT_EQ(grid->TopRow(), 1);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid->Row(), kRows - 1);
    EXPECT_EQ(grid->Col(), kCols - 1);
    EXPECT_EQ(grid->LeftCol(), kCols - grid->VisibleColCount());
    Key(Qt::Key_Down);
    Key(Qt::Key_Right);
    EXPECT_EQ(grid->Row(), kRows - 1);
    EXPECT_EQ(grid->Col(), kCols - 1);
    Key(Qt::Key_Home);
    EXPECT_EQ(grid->Col(), 1);
    EXPECT_EQ(grid->LeftCol(), 1);

    // Shift extends the selection from the anchor.
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(grid->Selection(), (TGridRect{1, kRows - 1, 2, kRows - 1}));
    Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(grid->Selection(), (TGridRect{1, kRows - 2, 2, kRows - 1}));

    // Tab moves to the next column only with goTabs; else it leaves the grid.
    TGridOptions o = grid->Options();
    grid->SetOptions(o + TGridOptions{goTabs});
    Key(Qt::Key_Left);
    Key(Qt::Key_Tab);
    EXPECT_EQ(grid->Col(), 2);
    EXPECT_TRUE(grid->Focused());
}

TEST_F(Grid, ScrollingByTheScrollBar)
{
    QScrollBar* bar = Area()->verticalScrollBar();
    const int page = PageRows();
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->pageStep(), page);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(grid->TopRow(), 2);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(grid->TopRow(), 2 + page - 1);  // the last whole row becomes the first
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(grid->TopRow(), kRows - page);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(grid->TopRow(), 1);
    EXPECT_EQ(grid->Row(), 1);  // scrolling leaves the current cell where it is

    // Dragging the thumb: the grid follows on release, or while dragging with
    // goThumbTracking.
    bar->setSliderDown(true);
    bar->setSliderPosition(5000);
    EXPECT_EQ(grid->TopRow(), 1);
    bar->setSliderDown(false);
    EXPECT_EQ(grid->TopRow(), 5000);
    grid->SetOptions(grid->Options() + TGridOptions{goThumbTracking});
    bar->setSliderDown(true);
    bar->setSliderPosition(7000);
    EXPECT_EQ(grid->TopRow(), 7000);
    bar->setSliderPosition(7100);
    EXPECT_EQ(grid->TopRow(), 7100);
    bar->setSliderDown(false);
    EXPECT_EQ(grid->TopRow(), 7100);
    EXPECT_EQ(bar->value(), 7100);

    // The horizontal bar the same way.
    QScrollBar* hbar = Area()->horizontalScrollBar();
    hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(grid->LeftCol(), 2);
    hbar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(grid->LeftCol(), kCols - grid->VisibleColCount());

    // Moving the top-left from code moves the thumbs.
    grid->SetTopRow(42);
    EXPECT_EQ(bar->value(), 42);
    EXPECT_GT(grid->TopLeftChanges, 0);
}

TEST_F(Grid, ColumnSizingByMouse)
{
    grid->SetOptions(grid->Options() + TGridOptions{goColSizing});
    QWidget* view = View();
    const QImage before = view->grab().toImage();
    // Press on the line after column 1 in the fixed row, drag 31 pixels right.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(129, 10));
    EXPECT_EQ(grid->GridState(), gsColSizing);
    QTest::mouseMove(view, QPoint(160, 10));
    // The drag line is shown across the grid (inverted pixels at x = 160).
    const QImage during = view->grab().toImage();
    int changed = 0;
    for (int y = 0; y < view->height(); ++y) changed += during.pixelColor(160, y) != before.pixelColor(160, y);
    EXPECT_GE(changed, view->height() / 2 - 1);  // a dotted line
    EXPECT_EQ(grid->ColWidths(1), 64);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(160, 10));
    EXPECT_EQ(grid->GridState(), gsNormal);
    EXPECT_EQ(grid->ColWidths(1), 95);
    EXPECT_EQ(grid->CellRect(2, 1).Left, 65 + 95 + 1);
    EXPECT_EQ(grid->Log, std::vector<QString>{"widths"});
    // The line is gone again.
    const QImage after = view->grab().toImage();
    EXPECT_EQ(after.pixelColor(300, 200), before.pixelColor(300, 200));

    // The mouse over a line shows the sizing cursor.
    QTest::mouseMove(view, QPoint(224, 10));
    EXPECT_EQ(view->cursor().shape(), Qt::SplitHCursor);
    QTest::mouseMove(view, QPoint(200, 100));
    EXPECT_NE(view->cursor().shape(), Qt::SplitHCursor);
}

TEST_F(Grid, ColumnMovingByMouse)
{
    grid->SetOptions(grid->Options() + TGridOptions{goColMoving});
    QWidget* view = View();
    const QImage before = view->grab().toImage();
    TRect from = grid->CellRect(2, 0);
    TRect to = grid->CellRect(5, 0);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(from.Left + 20, 10));
    QTest::mouseMove(view, QPoint(from.Left + 30, 10));
    EXPECT_EQ(grid->GridState(), gsColMoving);
    QTest::mouseMove(view, QPoint(to.Left + 40, 10));
    const QImage during = view->grab().toImage();
    EXPECT_NE(during, before);  // the move line marks the new place
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(to.Left + 40, 10));
    EXPECT_EQ(grid->GridState(), gsNormal);
    EXPECT_EQ(grid->Log, (std::vector<QString>{"moved 2 5", "widths"}));
    // The data moved with the column.
    EXPECT_EQ(grid->Cells(5, 0), CellText(2, 0));
    EXPECT_EQ(grid->Cells(5, 9999), CellText(2, 9999));
    EXPECT_EQ(grid->Cells(2, 7), CellText(3, 7));
    EXPECT_EQ(grid->Cells(4, 7), CellText(5, 7));
}

TEST_F(Grid, InplaceEditingCommitsWithEnterAndCancelsWithEscape)
{
    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    grid->SetRow(3);
    grid->SetCol(2);
    // Typing starts the editor with the key typed.
    QTest::keyClicks(grid->Widget(), "9");
    QApplication::processEvents();  // the key reaches the editor as a posted character
    ASSERT_TRUE(grid->EditorMode());
    TInplaceEdit* editor = grid->InplaceEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->Visible());
    EXPECT_TRUE(editor->Focused());
    EXPECT_EQ(editor->BoundsRect(), grid->CellRect(2, 3));
    QTest::keyClicks(editor->Widget(), QStringLiteral("87"));
    EXPECT_EQ(editor->Text(), "987");
    QTest::keyClick(editor->Widget(), Qt::Key_Return);
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_FALSE(editor->Visible());
    EXPECT_TRUE(grid->Focused());
    EXPECT_EQ(grid->Cells(2, 3), "987");

    // F2 opens the editor on the cell's text; Escape puts the old text back.
    Key(Qt::Key_Down);
    Key(Qt::Key_F2);
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_EQ(editor->Text(), CellText(2, 4));
    EXPECT_EQ(editor->BoundsRect(), grid->CellRect(2, 4));
    QTest::keyClick(editor->Widget(), Qt::Key_A, Qt::ControlModifier);
    QInputMethodEvent ime;  // Chinese comes from an input method
    ime.setCommitString(QStringLiteral("作废"));
    QApplication::sendEvent(editor->Widget(), &ime);
    EXPECT_EQ(editor->Text(), QStringLiteral("作废"));
    QTest::keyClick(editor->Widget(), Qt::Key_Escape);
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(grid->Cells(2, 4), CellText(2, 4));

    // Arrows in the editor leave it for the next cell and keep the text.
    Key(Qt::Key_F2);
    QTest::keyClick(editor->Widget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor->Widget(), "x");
    QTest::keyClick(editor->Widget(), Qt::Key_Down);
    EXPECT_EQ(grid->Row(), 5);
    EXPECT_EQ(grid->Cells(2, 4), "x");
}

TEST_F(Grid, InputMethodTextReachesTheCellEditor)
{
    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    grid->SetRow(3);
    grid->SetCol(2);
    // Committed without a composition: the characters open the editor and go into it.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(grid->Widget(), &commit);
    QApplication::processEvents();
    ASSERT_TRUE(grid->EditorMode());
    TInplaceEdit* editor = grid->InplaceEditor();
    EXPECT_EQ(editor->Text(), QStringLiteral("中文"));
    QTest::keyClick(editor->Widget(), Qt::Key_Return);
    EXPECT_EQ(grid->Cells(2, 3), QStringLiteral("中文"));
    EXPECT_FALSE(grid->EditorMode());

    // A composition starting over the grid opens the editor, which composes and takes the text.
    Key(Qt::Key_Down);
    QInputMethodEvent compose(QStringLiteral("zuofei"), {});
    QApplication::sendEvent(grid->Widget(), &compose);
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_EQ(QApplication::focusWidget(), editor->Widget());
    editor->SelectAll();
    QInputMethodEvent done;
    done.setCommitString(QStringLiteral("作废"));
    QApplication::sendEvent(QApplication::focusWidget(), &done);
    EXPECT_EQ(editor->Text(), QStringLiteral("作废"));
}

TEST_F(Grid, TheEditorBeepsAtACharacterTheGridRefuses)
{
    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    grid->DigitsOnly = true;
    Key(Qt::Key_F2);
    TInplaceEdit* editor = grid->InplaceEditor();
    ASSERT_NE(editor, nullptr);
    editor->SelectAll();
    const unsigned before = win::BeepCount();
    QTest::keyClicks(editor->Widget(), "1x2");
    EXPECT_EQ(editor->Text(), "12");
    EXPECT_EQ(win::BeepCount(), before + 1);
}

TEST_F(Grid, OwnPostedMessageTakenBackBeforeItIsHandled)
{
    grid->PostMessage(kRefresh, 0, 0);
    grid->PostMessage(kRefresh, 0, 0);
    TMessage m;
    ASSERT_TRUE(grid->PeekMessage(m, kRefresh, kRefresh, PM_REMOVE));
    ASSERT_TRUE(grid->PeekMessage(m, kRefresh, kRefresh, PM_REMOVE));
    EXPECT_FALSE(grid->PeekMessage(m, kRefresh, kRefresh, PM_REMOVE));
    QApplication::processEvents();
    EXPECT_EQ(grid->Refreshes, 0);
    grid->PostMessage(kRefresh, 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(grid->Refreshes, 1);
    EXPECT_EQ(grid->Perform(kRefresh, 0, 0), 0);
    EXPECT_EQ(grid->Refreshes, 2);
}

TEST_F(Grid, CellsArePaintedWithTheirTextsAndStates)
{
    Key(Qt::Key_Right, Qt::ShiftModifier);  // cells (1,1) and (2,1) selected, (2,1) current
    const QImage shot = View()->grab().toImage();
    auto colorAt = [&](TRect r) { return shot.pixelColor(r.Right - 2, r.Bottom - 2); };
    EXPECT_EQ(colorAt(grid->CellRect(0, 0)), ToQColor(clBtnFace));
    EXPECT_EQ(colorAt(grid->CellRect(3, 3)), ToQColor(clWindow));
    EXPECT_EQ(colorAt(grid->CellRect(1, 1)), ToQColor(clHighlight));
    EXPECT_EQ(colorAt(grid->CellRect(2, 1)), ToQColor(clWindow));  // the focused cell is not filled
    // Grid lines between the cells.
    TRect c = grid->CellRect(3, 3);
    EXPECT_EQ(shot.pixelColor(c.Right, c.Top + 5), ToQColor(clSilver));
    EXPECT_EQ(shot.pixelColor(c.Left + 5, c.Bottom), ToQColor(clSilver));
    // The text of a cell: ink inside its rectangle, starting two pixels in.
    TRect t = grid->CellRect(4, 5);
    QRect ink;
    for (int y = t.Top; y < t.Bottom; ++y)
        for (int x = t.Left; x < t.Right; ++x)
            if (shot.pixelColor(x, y).lightness() < 128) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), t.Left + 2);
    EXPECT_LE(ink.left(), t.Left + 4);
}

namespace {

// A grid that drives its vertical bar itself, as the data grid does: the bar's five marks
// stand for positions in the data, not rows of the grid.
class TOwnBarGrid : public TStringGrid {
public:
    explicit TOwnBarGrid(TComponent* owner) : TStringGrid(owner) { SetScrollBars(ssHorizontal); }
    int RangeUpdates = 0;
    void UpdateScrollRange() override
    {
        ++RangeUpdates;
        TStringGrid::UpdateScrollRange();
    }
    void UpdateOwnBar()
    {
        TScrollInfo si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        si.nMax = 4;
        si.nPage = 0;
        si.nPos = 2;
        SetScrollInfo(SB_VERT, si, true);
    }
    void DrawMoveLine(int col)
    {
        gridState_ = gsColMoving;
        moveIndex_ = 1;
        movePos_ = col;
        DrawMove();
        gridState_ = gsNormal;
    }
};

}  // namespace

using GridScrollBars = uitest::FormTest;

TEST_F(GridScrollBars, ABarTheGridDoesNotOwnIsLeftToItsDescendant)
{
    auto* grid = new TOwnBarGrid(form);
    grid->SetParent(form);
    grid->SetBounds(0, 0, 300, 200);
    grid->SetColCount(20);
    grid->SetRowCount(3);
    ShowActive();
    auto* area = qobject_cast<QAbstractScrollArea*>(grid->Widget());
    auto barShown = [&] {
        QApplication::processEvents();
        return grid->ScrollBarVisible(SB_VERT) && area->verticalScrollBar()->isVisible();
    };
    grid->UpdateOwnBar();
    EXPECT_TRUE(barShown());
    EXPECT_TRUE(grid->ScrollBarVisible(SB_HORZ));
    // Resizing, new counts and changing the grid's own bars leave it where the grid put it.
    const int before = grid->RangeUpdates;
    grid->SetBounds(0, 0, 320, 220);
    EXPECT_GT(grid->RangeUpdates, before);
    grid->SetColCount(25);
    grid->SetScrollBars(ssNone);
    EXPECT_FALSE(grid->ScrollBarVisible(SB_HORZ));
    EXPECT_TRUE(barShown());
    grid->SetScrollBars(ssHorizontal);
    EXPECT_TRUE(barShown());
    TScrollInfo si;
    grid->GetScrollInfo(SB_VERT, si);
    EXPECT_EQ(si.nMax, 4);
    EXPECT_EQ(si.nPos, 2);
    // The grid's client area leaves room for the bar.
    EXPECT_EQ(grid->ClientWidth(), area->viewport()->width());
    // A bar the grid gives up is hidden.
    auto* plainGrid = new TStringGrid(form);
    plainGrid->SetParent(form);
    plainGrid->SetBounds(0, 220, 200, 60);
    plainGrid->SetRowCount(50);
    QApplication::processEvents();
    EXPECT_TRUE(plainGrid->ScrollBarVisible(SB_VERT));
    plainGrid->SetScrollBars(ssHorizontal);
    EXPECT_FALSE(plainGrid->ScrollBarVisible(SB_VERT));

    // The move line inverts with the pen the caller chose.
    QWidget* view = grid->ClientWidget();
    const QImage plain = view->grab().toImage();
    grid->Canvas()->Pen()->SetColor(clRed);
    grid->DrawMoveLine(3);
    const int x = grid->CellRect(3, 0).Right;
    const QImage drawn = view->grab().toImage();
    const QColor under = plain.pixelColor(x, 50), now = drawn.pixelColor(x, 50);
    EXPECT_EQ(now.red(), 255 - under.red());
    EXPECT_EQ(now.green(), under.green());
    EXPECT_EQ(now.blue(), under.blue());
}

TEST_F(Grid, TheCellTakesEveryTypedChangeAndGetsItsTextBackOnEscape)
{
    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    grid->SetRow(2);
    grid->SetCol(1);
    std::vector<QString> seen;
    grid->OnSetEditText = [&](TObject*, int col, int row, const QString& value) {
        EXPECT_EQ(col, 1);
        EXPECT_EQ(row, 2);
        seen.push_back(value);
    };
    Key(Qt::Key_F2);
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_TRUE(seen.empty());  // the text the editor is given is no change of the user's
    TInplaceEdit* editor = grid->InplaceEditor();
    QTest::keyClick(editor->Widget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor->Widget(), "xy");
    EXPECT_EQ(seen, (std::vector<QString>{"x", "xy"}));
    EXPECT_EQ(grid->Cells(1, 2), "xy");
    QTest::keyClick(editor->Widget(), Qt::Key_Escape);
    EXPECT_EQ(grid->Cells(1, 2), CellText(1, 2));
}
