// The published grid: its defaults, its start-up, keeping the current record over a walk,
// making a frozen column current, and money styles kept apart between grids.
#include <gtest/gtest.h>

#include "controls/ZevDBGrid.h"
#include "platform/ui/Graphics.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

class PublishedGrid : public FormTest {
protected:
    // A shown grid over NAME/QTY/PRICE/NOTE records 1..records, the first one current.
    TZevDBGrid* GridOver(int records, int clientHeight = 200)
    {
        data = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{
            {"NAME", ftString, 10}, {"QTY", ftInteger}, {"PRICE", ftInteger}, {"NOTE", ftString, 20}});
        for (int i = 1; i <= records; ++i) data->Add({"r" + std::to_string(i), i, i * 10, "note"});
        data->dataSet->First();
        auto* grid = new TZevDBGrid(form);
        ShowGrid(clientHeight, grid);
        grid->SetDataSource(data->source);
        ProcessEvents();
        return grid;
    }
    std::unique_ptr<TTestData> data;
};

}  // namespace

TEST_F(PublishedGrid, DefaultsOfTheStreamedProperties)
{
    auto* grid = new TZevDBGrid(form);
    EXPECT_TRUE(grid->TabStop());
    EXPECT_EQ(grid->Anchors(), (TAnchors{akLeft, akTop}));
    EXPECT_EQ(grid->Align(), alNone);
    EXPECT_EQ(grid->BorderStyle(), bsSingle);
    EXPECT_EQ(grid->Color(), clWindow);
    EXPECT_EQ(grid->DragCursor(), crDrag);
    EXPECT_EQ(grid->DragMode(), dmManual);
    EXPECT_TRUE(grid->Enabled());
    EXPECT_EQ(grid->ImeMode(), imDontCare);
    EXPECT_FALSE(grid->ParentColor());
    EXPECT_TRUE(grid->ParentFont());
    EXPECT_TRUE(grid->ParentShowHint());
    EXPECT_TRUE(grid->Visible());
    EXPECT_TRUE(grid->DefaultDrawing());
    EXPECT_EQ(grid->FixedColor(), TColor(0xC5D6D9));
    EXPECT_EQ(grid->Options(), TCustomDBGridEh::kDefaultOptions);
    EXPECT_EQ(grid->OptionsEh(), TCustomDBGridEh::kDefaultOptionsEh);
    EXPECT_FALSE(grid->ReadOnly());
    EXPECT_EQ(grid->AllowedOperations(), (TDBGridEhAllowedOperations{alopInsertEh, alopUpdateEh, alopDeleteEh, alopAppendEh}));
    EXPECT_EQ(grid->GetFooterRowCount(), 1);
    EXPECT_EQ(grid->FrozenCols(), 0);
    EXPECT_EQ(grid->ReadTitleHeight(), 0);
    EXPECT_EQ(grid->ReadTitleLines(), 0);
    EXPECT_EQ(grid->VTitleMargin(), 10);
    EXPECT_FALSE(grid->UseMultiTitle());
    EXPECT_FALSE(grid->AutoFitColWidths());
    EXPECT_EQ(grid->MinAutoFitWidth(), 0);
    EXPECT_EQ(grid->RowHeight(), 0);
    EXPECT_FALSE(grid->RowSizingAllowed());
    EXPECT_EQ(grid->RowLines(), 0);
    EXPECT_FALSE(grid->DrawMemoText());
    EXPECT_FALSE(grid->Flat());
    EXPECT_FALSE(grid->FlatDarkLines());
    EXPECT_FALSE(grid->DrawCurrency());
    EXPECT_EQ(grid->ColorSingle(), clWindow);
    EXPECT_EQ(grid->ColorDouble(), TColor(0xEFEFE7));
    EXPECT_FALSE(grid->ShowFooter());
    EXPECT_FALSE(grid->AlwaysShowVertBar());
    EXPECT_TRUE(grid->EditActions().Empty());
    EXPECT_EQ(grid->Columns()->Count(), 0);
}

TEST_F(PublishedGrid, StartUpMakesTheUnitObjectsAndAMissingCursorRaises)
{
    new TZevDBGrid(form);
    EXPECT_EQ(SortMarkerFont()->Name(), QStringLiteral("Arial"));
    EXPECT_EQ(SortMarkerFont()->Height(), 1 - 9);
    EXPECT_EQ(ColumnSelectionCursor().hotSpot(), QPoint(15, 19));
    EXPECT_EQ(RowSelectionCursor().hotSpot(), QPoint(19, 16));
    bool outOfResources = false;
    try {
        LoadGridCursor("NOSUCHCUREH");
    } catch (const EOutOfResources& e) {
        outOfResources = e.Message() == "Cannot load cursor resource";
    }
    EXPECT_TRUE(outOfResources);
}

TEST_F(PublishedGrid, ColumnByFieldNameIgnoresCase)
{
    TZevDBGrid* grid = GridOver(3);
    EXPECT_EQ(grid->ColumnByFieldName(QStringLiteral("qty")), grid->Columns()->Items(1));
    EXPECT_EQ(grid->ColumnByFieldName(QStringLiteral("Note")), grid->Columns()->Items(3));
    EXPECT_EQ(grid->ColumnByFieldName(QStringLiteral("QTYX")), nullptr);
}

TEST_F(PublishedGrid, SaveAndRestoreBookmarkKeepTheRecordAtItsScreenRow)
{
    TZevDBGrid* grid = GridOver(40);
    // Room for ten and a half record rows under the title: ten records are buffered.
    const int line = grid->DefaultRowHeight() + grid->GridLineWidth();
    ShowGrid(grid->RowHeights(0) + grid->GridLineWidth() + 10 * line + line / 2, grid);
    TGridDataLinkEh* link = grid->DataLink();
    ASSERT_EQ(link->RecordCount(), 10);
    TDataSet* ds = data->dataSet;
    ds->MoveBy(6);  // the 7th buffered record
    ASSERT_EQ(link->ActiveRecord(), 6);
    const int recNo = ds->RecNo();

    // Its distance from the middle of the ten is two: the record saved is two above it.
    grid->SaveBookmark();
    EXPECT_EQ(ds->RecNo(), recNo - 2);
    // A walk over every record in between, as the clipboard's actions make.
    for (ds->First(); !ds->Eof(); ds->Next()) {
    }
    grid->RestoreBookmark();
    EXPECT_EQ(ds->RecNo(), recNo);
    EXPECT_EQ(link->ActiveRecord(), 6);
}

TEST_F(PublishedGrid, ColOnAFrozenColumnMovesThereWithoutScrolling)
{
    TZevDBGrid* grid = GridOver(5);
    grid->SetBounds(0, 0, 200, grid->Height());
    grid->SetOptions(grid->Options() << dgIndicator);
    grid->SetFrozenCols(1);
    ProcessEvents();
    ASSERT_EQ(grid->FixedCols(), 2);  // the indicator and the frozen NAME
    grid->SetCol(grid->ColCount() - 1);
    ProcessEvents();
    const int leftCol = grid->LeftCol();
    const int row = grid->Row();
    ASSERT_GT(leftCol, grid->FixedCols());

    grid->SetCol(1);
    EXPECT_EQ(grid->Col(), 1);
    EXPECT_EQ(grid->Row(), row);
    EXPECT_EQ(grid->LeftCol(), leftCol);
    EXPECT_EQ(grid->GetSelectedField(), data->dataSet->FieldByName("NAME"));
    // Other columns go the platform grid's way.
    grid->SetCol(2);
    EXPECT_EQ(grid->Col(), 2);
}

TEST_F(PublishedGrid, NegativeFrozenColsAreStoredAsNone)
{
    TZevDBGrid* grid = GridOver(3);
    grid->SetFrozenCols(2);
    grid->SetFrozenCols(-3);
    ProcessEvents();
    EXPECT_EQ(grid->FrozenCols(), 0);
    EXPECT_EQ(grid->FixedCols(), grid->IndicatorOffset());
}

TEST_F(PublishedGrid, MoneyStylesStayApartBetweenGrids)
{
    auto* a = new TZevDBGrid(form);
    auto* b = new TZevDBGrid(form);
    b->CurrencyStyle()->SetCurrencySymbol(QStringLiteral("$"));
    a->SetCurrencyStyle(b->CurrencyStyle());
    ASSERT_NE(a->CurrencyStyle(), b->CurrencyStyle());
    // Later changes of either grid's style stay in that grid.
    b->CurrencyStyle()->SetCurrencySymbol(QStringLiteral("€"));
    a->CurrencyStyle()->CurrencyFont()->SetHeight(-20);
    EXPECT_EQ(a->CurrencyStyle()->CurrencySymbol(), QStringLiteral("$"));
    EXPECT_NE(b->CurrencyStyle()->CurrencyFont()->Height(), -20);
    Free(a);
    EXPECT_EQ(b->CurrencyStyle()->CurrencySymbol(), QStringLiteral("€"));
}
