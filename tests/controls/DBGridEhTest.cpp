// The grid's state: construction defaults, options, fonts, notifications of components going
// away, loading, scaling, the column popup menu, the unit's pictures and cursors.
#include <gtest/gtest.h>

#include <QCursor>
#include <QPixmap>

#include "platform/ui/Mask.h"
#include "platform/ui/WinGdi.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

class GridCore : public FormTest {
protected:
    TCustomDBGridEh* GridOver(int records)
    {
        data = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{{"ID", ftInteger}, {"NAME", ftString, 8}});
        for (int i = 1; i <= records; ++i) data->Add({i, "r" + std::to_string(i)});
        data->dataSet->First();
        TCustomDBGridEh* grid = ShowGrid(200);
        grid->SetDataSource(data->source);
        ProcessEvents();
        return grid;
    }
    std::unique_ptr<TTestData> data;
};

}  // namespace

TEST_F(GridCore, ConstructionDefaults)
{
    auto* grid = new TCustomDBGridEh(form);
    EXPECT_EQ(grid->Options().Bits(), 3317u);
    EXPECT_EQ(grid->OptionsEh().Bits(), 5217u);
    EXPECT_EQ(grid->FixedColor(), TColor(0xC5D6D9));
    EXPECT_EQ(grid->Color(), clWindow);
    EXPECT_FALSE(grid->ParentColor());
    EXPECT_EQ(grid->FooterColor(), clWindow);
    EXPECT_EQ(grid->ColorSingle(), clWindow);
    EXPECT_EQ(grid->ColorDouble(), TColor(0xEFEFE7));
    EXPECT_EQ(grid->GetFooterRowCount(), 1);
    EXPECT_FALSE(grid->ShowFooter());
    EXPECT_EQ(grid->ReadTitleHeight(), 0);
    EXPECT_EQ(grid->ReadTitleLines(), 0);
    EXPECT_EQ(grid->VTitleMargin(), 10);
    EXPECT_FALSE(grid->UseMultiTitle());
    EXPECT_TRUE(grid->DefaultDrawing());
    EXPECT_FALSE(static_cast<TCustomGrid*>(grid)->DefaultDrawing());  // the grid paints its cells itself
    EXPECT_EQ(grid->AllowedOperations(), (TDBGridEhAllowedOperations{alopInsertEh, alopUpdateEh, alopDeleteEh, alopAppendEh}));
    EXPECT_TRUE(grid->EditActions().Empty());
    EXPECT_FALSE(grid->DrawCurrency());
    EXPECT_FALSE(grid->FlatDarkLines());
    EXPECT_FALSE(grid->AlwaysShowVertBar());
    EXPECT_EQ(grid->ScrollBars(), ssHorizontal);
    EXPECT_TRUE(grid->VirtualView);
    EXPECT_EQ(grid->EditButtonWidth(), win::GetSystemMetrics(win::SM_CXVSCROLL));
    EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);
    EXPECT_EQ(grid->TitleOffset(), 1);
    EXPECT_TRUE(grid->TCustomGrid::Options().Contains(goColMoving));
    EXPECT_FALSE(grid->TCustomGrid::Options().Contains(goRowSelect));
    // The indicator pictures and the sort markers, each list sized to its first picture.
    EXPECT_EQ(grid->IndicatorImages()->Count(), 6);
    EXPECT_EQ(grid->IndicatorImages()->Width(), 6);
    EXPECT_EQ(grid->IndicatorImages()->Height(), 11);
    EXPECT_EQ(grid->SortMarkerImages()->Count(), 2);
    EXPECT_EQ(grid->SortMarkerImages()->Width(), 10);
    EXPECT_EQ(grid->SortMarkerImages()->Height(), 9);
    // Masked pictures: the white of the arrow is transparent, its triangle is not.
    const QImage& arrow = grid->IndicatorImages()->Image(0);
    EXPECT_EQ(qAlpha(arrow.pixel(0, 5)), 255);
    EXPECT_EQ(qAlpha(arrow.pixel(5, 0)), 0);
    const QImage& down = grid->SortMarkerImages()->Image(0);
    EXPECT_EQ(qAlpha(down.pixel(4, 4)), 0);  // the fuchsia inside
}

TEST(GridUnit, PicturesCursorsAndSortMarkerFont)
{
    TBitmap marker;
    LoadGridBitmap(marker, "DBSMDOWNEH");
    EXPECT_EQ(SortMarkerFont()->Height(), 1 - marker.Height());
    EXPECT_EQ(SortMarkerFont()->Name(), QStringLiteral("Arial"));
    const QCursor column = ColumnSelectionCursor();
    const QCursor row = RowSelectionCursor();
    EXPECT_EQ(column.hotSpot(), QPoint(15, 19));
    EXPECT_EQ(row.hotSpot(), QPoint(19, 16));
    EXPECT_EQ(column.pixmap().size(), QSize(32, 32));
    EXPECT_EQ(ErrorOf([] {
                  TBitmap missing;
                  LoadGridBitmap(missing, "NOSUCHEH");
              }),
              "Resource NOSUCHEH not found");
    const std::unique_ptr<TBitmap> boxes = win::LoadSystemBitmap(win::OBM_CHECKBOXES);
    EXPECT_EQ(CheckGlyphWidth(), boxes->Width() / 4);
    EXPECT_EQ(CheckGlyphHeight(), boxes->Height() / 3);
}

TEST_F(GridCore, OptionsDeriveTheBaseGridsAndRowSelectDropsEditing)
{
    TCustomDBGridEh* grid = GridOver(3);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgAlwaysShowEditor, dgRowSelect});
    EXPECT_FALSE(grid->Options().Contains(dgEditing));
    EXPECT_FALSE(grid->Options().Contains(dgAlwaysShowEditor));
    EXPECT_TRUE(grid->TCustomGrid::Options().Contains(goRowSelect));
    EXPECT_FALSE(grid->TCustomGrid::Options().Contains(goEditing));

    grid->SetOptions(TDBGridOptions{dgTitles, dgIndicator, dgColLines});
    EXPECT_EQ(grid->TCustomGrid::Options(), (TGridOptions{goFixedVertLine, goVertLine}));
    EXPECT_EQ(grid->IndicatorOffset(), 1);
    EXPECT_EQ(grid->ColCount(), 1 + 2);
    EXPECT_EQ(grid->ColWidths(0), 11);
    EXPECT_EQ(grid->FixedCols(), 1);
    EXPECT_EQ(grid->RawToDataColumn(1), 0);
    EXPECT_EQ(grid->DataToRawColumn(0), 1);

    grid->SetOptions(TDBGridOptions{dgColLines, dgRowLines});
    EXPECT_EQ(grid->TitleOffset(), 0);
    EXPECT_EQ(grid->FixedRows(), 0);
    EXPECT_EQ(grid->RowCount(), 3 + 1 + 1);

    grid->SetRowSizingAllowed(true);
    EXPECT_TRUE(grid->TCustomGrid::Options().Contains(goRowSizing));
}

TEST_F(GridCore, ColumnsFieldsAndSelectedColumn)
{
    TCustomDBGridEh* grid = GridOver(3);
    ASSERT_EQ(grid->Columns()->Count(), 2);
    EXPECT_EQ(grid->Columns()->State(), csDefault);
    EXPECT_FALSE(grid->StoreColumns());
    EXPECT_EQ(grid->GetFieldCount(), 2);
    EXPECT_EQ(grid->GetFields(1), data->dataSet->FieldByName("NAME"));
    EXPECT_TRUE(grid->ValidFieldIndex(1));
    EXPECT_FALSE(grid->ValidFieldIndex(2));
    EXPECT_EQ(grid->GetColField(0), data->dataSet->FieldByName("ID"));
    EXPECT_EQ(grid->GetColField(2), nullptr);
    EXPECT_EQ(grid->GetFieldValue(1), QStringLiteral("r1"));

    grid->SetSelectedField(data->dataSet->FieldByName("NAME"));
    EXPECT_EQ(grid->GetSelectedIndex(), 1);
    EXPECT_EQ(grid->GetSelectedField(), data->dataSet->FieldByName("NAME"));
    grid->SetSelectedIndex(0);
    EXPECT_EQ(grid->GetSelectedField(), data->dataSet->FieldByName("ID"));
    EXPECT_EQ(grid->ColumnByFieldName(QStringLiteral("name")), grid->Columns()->Items(1));
    EXPECT_EQ(grid->ColumnByFieldName(QStringLiteral("none")), nullptr);

    // A field made invisible leaves the default columns.
    data->dataSet->FieldByName("ID")->SetVisible(false);
    ProcessEvents();
    ASSERT_EQ(grid->Columns()->Count(), 1);
    EXPECT_EQ(grid->Columns()->Items(0)->FieldName(), QStringLiteral("NAME"));

    // Closing the dataset leaves one empty column.
    data->dataSet->Close();
    ProcessEvents();
    EXPECT_EQ(grid->Columns()->Count(), 1);
    EXPECT_EQ(grid->Columns()->Items(0)->Field(), nullptr);
    EXPECT_EQ(grid->RowCount(), 1 + 1 + 1 + 1);
}

TEST_F(GridCore, TitleAndFooterFontsFollowTheParentFontUntilSetThemselves)
{
    TCustomDBGridEh* grid = GridOver(2);
    TFont big;
    big.SetHeight(-20);
    form->SetFont(big);
    ProcessEvents();
    EXPECT_TRUE(grid->ParentFont());
    EXPECT_EQ(grid->Font()->Height(), -20);
    EXPECT_EQ(grid->TitleFont()->Height(), -20);
    EXPECT_EQ(grid->FooterFont()->Height(), -20);
    EXPECT_EQ(grid->Columns()->Items(0)->Font()->Height(), -20);
    TCanvas measure;
    measure.Font()->Assign(big);
    EXPECT_EQ(grid->RowHeights(0), grid->TitleTextMargin() + measure.TextHeight(QStringLiteral("Wg")));

    grid->TitleFont()->SetHeight(-14);
    EXPECT_FALSE(grid->ParentFont());
    measure.Font()->SetHeight(-14);
    EXPECT_EQ(grid->RowHeights(0), grid->TitleTextMargin() + measure.TextHeight(QStringLiteral("Wg")));
    big.SetHeight(-24);
    form->SetFont(big);
    ProcessEvents();
    EXPECT_EQ(grid->TitleFont()->Height(), -14);
}

TEST_F(GridCore, ComponentsGoingAwayLeaveTheGridAndItsColumns)
{
    TCustomDBGridEh* grid = GridOver(2);
    grid->Columns()->SetState(csCustomized);
    TZevColumn* column = grid->Columns()->Items(0);
    auto* menu = new TPopupMenu(form);
    auto* images = new TImageList(form);
    auto* edit = new TMaskEdit(form);
    edit->SetParent(form);
    column->SetPopupMenu(menu);
    column->SetImageList(images);
    column->SetCustomControl(edit);
    grid->SetTitleImages(images);
    Free(menu);
    Free(images);
    Free(edit);
    EXPECT_EQ(column->PopupMenu(), nullptr);
    EXPECT_EQ(column->ImageList(), nullptr);
    EXPECT_EQ(column->CustomControl(), nullptr);
    EXPECT_EQ(grid->TitleImages(), nullptr);

    // A persistent field freed while its dataset is open: the column lets go of it.
    EXPECT_EQ(column->Field(), data->dataSet->FieldByName("ID"));
    TClientDataSet persistent(form);
    auto* id = new TIntegerField(&persistent);
    id->SetFieldName("ID");
    id->SetDataSet(&persistent);
    persistent.CreateDataSet();
    persistent.AppendRecord({7});
    data->source->SetDataSet(&persistent);
    ProcessEvents();
    EXPECT_EQ(column->Field(), id);
    Free(id);
    ProcessEvents();
    EXPECT_EQ(column->Field(), nullptr);

    Free(data->source);
    data->source = new TDataSource;  // the fixture frees one
    EXPECT_EQ(grid->DataSource(), nullptr);
    EXPECT_FALSE(grid->DataLink()->Active());
}

TEST_F(GridCore, LoadingDefersTheLayoutAndRebuildsTheSortOrder)
{
    TCustomDBGridEh* grid = nullptr;
    int sortChanges = 0;
    {
        TLoadingScope loading(form);
        grid = new TCustomDBGridEh(form);
        grid->SetOptionsEh(grid->OptionsEh() + TDBGridEhOptions{dghAutoSortMarking, dghMultiSortMarking});
        grid->OnSortMarkingChanged = [&](TObject*) { ++sortChanges; };
        grid->SetParent(form);
        TZevColumn* a = grid->Columns()->Add();
        TZevColumn* b = grid->Columns()->Add();
        a->SetFieldName(QStringLiteral("A"));
        b->SetFieldName(QStringLiteral("B"));
        // As a form stream gives them: markers and indexes stored as they are.
        b->Title()->SetSortMarker(smUpEh);
        b->Title()->SetSortIndex(1);
        a->Title()->SetSortMarker(smDownEh);
        a->Title()->SetSortIndex(2);
        EXPECT_TRUE(grid->SortMarkedColumns().empty());
        EXPECT_EQ(grid->LayoutLock(), 0);
    }
    ASSERT_EQ(grid->SortMarkedColumns().size(), 2u);
    EXPECT_EQ(grid->SortMarkedColumns()[0]->FieldName(), QStringLiteral("B"));
    EXPECT_EQ(grid->SortMarkedColumns()[1]->FieldName(), QStringLiteral("A"));
    EXPECT_EQ(sortChanges, 1);
    EXPECT_EQ(grid->ColCount(), 2);
    form->Show();
    ProcessEvents();
    TMessage queued;
    EXPECT_FALSE(grid->PeekMessage(queued, CM_DEFERLAYOUT, CM_DEFERLAYOUT, PM_NOREMOVE));
}

TEST_F(GridCore, ChangeScaleKeepsTheSumOfRoundedWidths)
{
    TCustomDBGridEh* grid = GridOver(1);
    grid->Columns()->SetState(csCustomized);
    TZevColumn* third = grid->Columns()->Add();
    const int widths[] = {33, 33, 34};
    for (int i = 0; i < 3; ++i) grid->Columns()->Items(i)->SetWidth(widths[i]);
    grid->Columns()->Items(1)->Font()->SetSize(10);
    third->Title()->Font()->SetSize(8);
    grid->ChangeScale(3, 2);
    // Running sums 33, 66, 100 scale to 50 (49.5 rounded), 99, 150.
    EXPECT_EQ(grid->Columns()->Items(0)->Width(), 50);
    EXPECT_EQ(grid->Columns()->Items(1)->Width(), 49);
    EXPECT_EQ(grid->Columns()->Items(2)->Width(), 51);
    EXPECT_EQ(grid->Columns()->Items(1)->Font()->Size(), 15);
    EXPECT_EQ(third->Title()->Font()->Size(), 12);
    grid->ChangeScale(2, 2);
    EXPECT_EQ(grid->Columns()->Items(0)->Width(), 50);
}

TEST_F(GridCore, ColumnPopupMenuOnRightButtonReleaseOverItsCells)
{
    TCustomDBGridEh* grid = GridOver(3);
    auto* menu = new TPopupMenu(form);
    int popups = 0;
    menu->OnPopup = [&](TObject*) { ++popups; };
    grid->Columns()->Items(1)->SetPopupMenu(menu);
    const TRect cell = grid->CellRect(1, 2);
    const TRect other = grid->CellRect(0, 2);
    TMessage m{WM_RBUTTONUP, 0, MakeLParam(other.Left + 2, other.Top + 2), 0, nullptr};
    grid->DefaultHandler(m);
    EXPECT_EQ(popups, 0);
    m.LParam = MakeLParam(cell.Left + 2, cell.Top + 2);
    m.Result = 0;
    grid->DefaultHandler(m);
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(m.Result, 1);
    EXPECT_EQ(menu->PopupComponent(), grid);
    menu->SetAutoPopup(false);
    grid->DefaultHandler(m);
    EXPECT_EQ(popups, 1);
}

TEST_F(GridCore, MoneyStyleIsTheGridsOwnAndAssignedFromOthers)
{
    auto* a = new TCustomDBGridEh(form);
    auto* b = new TCustomDBGridEh(form);
    b->CurrencyStyle()->SetCurrencySymbol(QStringLiteral("$"));
    b->CurrencyStyle()->CurrencyFont()->SetHeight(-18);
    TMoneyStyle* own = a->CurrencyStyle();
    a->SetCurrencyStyle(b->CurrencyStyle());
    EXPECT_EQ(a->CurrencyStyle(), own);
    EXPECT_EQ(own->CurrencySymbol(), QStringLiteral("$"));
    EXPECT_EQ(own->CurrencyFont()->Height(), -18);
    Free(b);
    EXPECT_EQ(a->CurrencyStyle()->CurrencySymbol(), QStringLiteral("$"));
}
