// The data grid base over a client dataset: columns from the fields or made by hand, the link's
// window of visible rows, the current record's row, clicks that move the dataset without taking
// the focus, the highlight and the vertical scroll bar.
#include <QApplication>
#include <QTest>

#include "platform/db/DBClient.h"
#include "platform/dbui/DBGrids.h"
#include "tests/ui/FormTest.h"

using namespace vcl;

class DBGrid : public uitest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("NAME", ftString, 20);
        ds.CreateDataSet();
        for (int i = 1; i <= 30; ++i) ds.AppendRecord({i, "名称" + std::to_string(i)});
        ds.First();
        source.SetDataSet(&ds);
        grid = new TDBGrid(form);
        grid->SetParent(form);
        grid->SetBounds(10, 10, 300, 200);
        other = new TEdit(form);
        other->SetParent(form);
        other->SetBounds(10, 250, 100, 24);
    }
    // The centre of the cell of column col (0-based among the columns) in record row row.
    QPoint Cell(int col, int row) const
    {
        const TRect r = grid->CellRect(grid->FixedCols() + col, grid->FixedRows() + row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    int Id() const { return ds.FieldByName("ID")->AsInteger(); }

    TClientDataSet ds;
    TDataSource source;
    TDBGrid* grid = nullptr;
    TEdit* other = nullptr;
};

TEST_F(DBGrid, ColumnsFollowTheFieldsUntilMadeByHand)
{
    grid->SetDataSource(&source);
    ASSERT_EQ(grid->Columns()->Count(), 2);
    EXPECT_EQ(grid->Columns()->Items(1)->FieldName(), "NAME");
    EXPECT_EQ(grid->Columns()->Items(1)->Title()->Caption(), "NAME");
    EXPECT_EQ(grid->ColCount(), 3) << "with the indicator";
    EXPECT_EQ(grid->FixedRows(), 1) << "the title row";
    EXPECT_FALSE(grid->Columns()->Customized());
    const int average = grid->Font()->AverageCharWidth();
    EXPECT_EQ(grid->Columns()->Items(1)->Width(), 20 * average + 4);

    TColumn* c = grid->Columns()->Add();
    c->SetFieldName("NAME");
    c->Title()->SetCaption("名称");
    c->SetWidth(90);
    EXPECT_TRUE(grid->Columns()->Customized());
    ASSERT_EQ(grid->Columns()->Count(), 1) << "the hand-made column replaces the made ones";
    EXPECT_EQ(grid->ColWidths(1), 90);
    ds.Close();
    ds.CreateDataSet();
    EXPECT_EQ(grid->Columns()->Count(), 1);
    grid->Columns()->RebuildColumns();
    EXPECT_EQ(grid->Columns()->Count(), 2);

    grid->SetOptions({dgRowSelect});
    EXPECT_EQ(grid->FixedRows(), 0);
    EXPECT_EQ(grid->FixedCols(), 0);
}

TEST_F(DBGrid, TheLinksWindowIsTheVisibleRowsAndTheRowFollowsTheRecord)
{
    grid->SetDataSource(&source);
    ShowActive();
    const int rows = grid->VisibleDataRowCount();
    EXPECT_EQ(rows, (grid->ClientHeight() - grid->DefaultRowHeight() - 1) / (grid->DefaultRowHeight() + 1));
    EXPECT_EQ(grid->DataLink()->BufferCount(), rows);
    EXPECT_EQ(grid->RowCount(), rows + 1);
    ds.MoveBy(3);
    EXPECT_EQ(grid->Row(), 4);
    ds.Last();
    EXPECT_EQ(grid->Row(), rows) << "the last record on the last row";
    grid->SetHeight(grid->Height() + 3 * (grid->DefaultRowHeight() + 1));
    QApplication::processEvents();
    EXPECT_EQ(grid->DataLink()->BufferCount(), rows + 3);
    // The vertical bar follows the dataset.
    TScrollInfo si;
    grid->GetScrollInfo(SB_VERT, si);
    EXPECT_EQ(si.nMax, 29);
    EXPECT_EQ(static_cast<int>(si.nPage), rows + 3);
    grid->Perform(WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(Id(), 1);
    grid->Perform(WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(Id(), 2);
}

TEST_F(DBGrid, AClickMovesTheDatasetAndWithoutAcquireFocusLeavesTheFocus)
{
    grid->SetDataSource(&source);
    grid->SetAcquireFocus(false);
    std::vector<std::string> clicked;
    grid->OnCellClick = [&](TColumn* c) { clicked.push_back(c->FieldName()); };
    ShowActive();
    other->SetFocus();
    QTest::mouseClick(grid->ClientWidget(), Qt::LeftButton, {}, Cell(1, 4));
    EXPECT_EQ(Id(), 5);
    EXPECT_EQ(clicked, std::vector<std::string>{"NAME"});
    EXPECT_TRUE(other->Focused());
    grid->SetAcquireFocus(true);
    QTest::mouseClick(grid->ClientWidget(), Qt::LeftButton, {}, Cell(0, 2));
    EXPECT_EQ(Id(), 3);
    EXPECT_TRUE(grid->Focused());
    QTest::keyClick(grid->Widget(), Qt::Key_Down);
    EXPECT_EQ(Id(), 4);
}

TEST_F(DBGrid, TheCurrentRowIsHighlightedWithFocusOrAlways)
{
    grid->SetDataSource(&source);
    grid->SetOptions({dgRowSelect});
    ShowActive();
    other->SetFocus();
    ds.MoveBy(1);
    auto pixel = [&](int row) {
        QApplication::processEvents();
        return grid->Widget()->grab().toImage().pixelColor(Cell(1, row) + QPoint(30, 0) + grid->ClientWidget()->mapTo(grid->Widget(), QPoint(0, 0)));
    };
    EXPECT_EQ(pixel(1), ToQColor(clWindow));
    grid->SetOptions({dgRowSelect, dgAlwaysShowSelection});
    EXPECT_EQ(pixel(1), ToQColor(clHighlight));
    EXPECT_EQ(pixel(0), ToQColor(clWindow));
}
