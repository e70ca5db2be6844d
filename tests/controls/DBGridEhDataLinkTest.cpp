// The grid's data link over real datasets: notifications, the field map, and the list of
// selected records.
#include <gtest/gtest.h>

#include "platform/db/DBConsts.h"
#include "platform/ui/Mask.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Notes whether each layout pass runs for the dataset's own layout change.
class TLayoutWatchingGrid : public TCustomDBGridEh {
public:
    using TCustomDBGridEh::TCustomDBGridEh;
    std::vector<bool> passFromDataSet;
    void SetColumnAttributes() override
    {
        passFromDataSet.push_back(LayoutFromDataSet());
        TCustomDBGridEh::SetColumnAttributes();
    }
};

class GridDataLink : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        data = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{{"ID", ftInteger}, {"NAME", ftString, 8}});
        for (int i = 1; i <= 6; ++i) data->Add({i, "r" + std::to_string(i)});
        data->dataSet->First();
        grid = new TLayoutWatchingGrid(form);
        ShowGrid(200, grid);
        grid->SetDataSource(data->source);
        ProcessEvents();
    }
    TDataSet* ds() { return data->dataSet; }
    std::string BookmarkOf(int id)
    {
        const std::string saved = ds()->Bookmark();
        EXPECT_TRUE(ds()->Locate("ID", Variant(id), 0));
        const std::string bookmark = ds()->Bookmark();
        ds()->GotoBookmark(saved);
        return bookmark;
    }
    void SelectIds(std::initializer_list<int> ids)
    {
        for (int id : ids) {
            ds()->Locate("ID", Variant(id), 0);
            grid->SelectedRows()->SetCurrentRowSelected(true);
        }
    }

    std::unique_ptr<TTestData> data;
    TLayoutWatchingGrid* grid = nullptr;
};

}  // namespace

TEST_F(GridDataLink, NotificationsReachTheGrid)
{
    TGridDataLinkEh* link = grid->DataLink();
    EXPECT_TRUE(link->Active());
    EXPECT_EQ(grid->Columns()->Count(), 2);

    // A record move hides a shown custom control and reports the editor hidden.
    int hidden = 0;
    grid->OnHideEditor = [&](TObject* sender) {
        EXPECT_EQ(sender, grid);
        ++hidden;
    };
    auto* shown = new TMaskEdit(form);
    shown->SetParent(form);
    grid->SetShownCustomControl(shown, 1);
    ds()->Next();
    EXPECT_EQ(hidden, 1);
    EXPECT_FALSE(shown->Visible());
    EXPECT_EQ(grid->ShownCustomControl(), nullptr);
    EXPECT_EQ(grid->Row(), 2);

    // The dataset's own layout change lays the grid out as such.
    grid->passFromDataSet.clear();
    ds()->FieldByName("NAME")->SetDisplayLabel("名");
    ASSERT_FALSE(grid->passFromDataSet.empty());
    EXPECT_TRUE(grid->passFromDataSet.front());
    EXPECT_FALSE(grid->LayoutFromDataSet());
    EXPECT_EQ(grid->Columns()->Items(1)->Title()->Caption(), QStringLiteral("名"));

    // A changed record clears the modified mark; so does a changed dataset.
    link->Modified();
    ds()->Edit();
    ds()->FieldByName("NAME")->SetAsString("x");
    EXPECT_FALSE(link->IsModified());
    link->Modified();
    link->Reset();  // modified: the record is read again, the edit stays
    EXPECT_EQ(ds()->State(), dsEdit);
    link->Reset();  // not modified: the edit is cancelled
    EXPECT_EQ(ds()->State(), dsBrowse);
    EXPECT_EQ(ds()->FieldByName("NAME")->AsString(), "r2");

    // A field asked for focus is selected in the grid.
    ds()->FieldByName("NAME")->FocusControl();
    EXPECT_EQ(grid->GetSelectedField(), ds()->FieldByName("NAME"));

    // A source switched off and on deactivates and activates the grid; so does closing.
    data->source->SetEnabled(false);
    EXPECT_FALSE(link->Active());
    EXPECT_EQ(grid->GetColField(0), nullptr);
    data->source->SetEnabled(true);
    EXPECT_TRUE(link->Active());
    EXPECT_EQ(grid->Columns()->Count(), 2);
    ds()->Close();
    EXPECT_FALSE(link->Active());
    EXPECT_EQ(grid->Columns()->Count(), 1);
}

TEST_F(GridDataLink, PendingEditTextReachesTheFieldOnPost)
{
    grid->SetSelectedIndex(1);
    ds()->Edit();
    grid->SetEditTextValue(QStringLiteral("typed"));
    grid->DataLink()->Modified();
    ds()->Post();
    EXPECT_EQ(ds()->FieldByName("NAME")->AsString(), "typed");
    EXPECT_FALSE(grid->DataLink()->IsModified());
    // Without the mark nothing is written.
    ds()->Edit();
    grid->SetEditTextValue(QStringLiteral("other"));
    ds()->Post();
    EXPECT_EQ(ds()->FieldByName("NAME")->AsString(), "typed");
}

TEST_F(GridDataLink, FieldMapStrictAndLenient)
{
    TGridDataLinkEh* link = grid->DataLink();
    link->ClearMapping();
    link->LenientMap = true;
    link->AddMapping(QStringLiteral("ID"));
    link->AddMapping(QStringLiteral("X"));
    link->AddMapping(QStringLiteral("NAME"));
    EXPECT_EQ(link->MappedCount(), 3);
    EXPECT_EQ(link->Fields(0), ds()->FieldByName("ID"));
    EXPECT_EQ(link->Fields(1), nullptr);
    EXPECT_EQ(link->GetMappedIndex(1), -1);
    EXPECT_EQ(link->GetMappedIndex(2), 1);
    EXPECT_EQ(link->GetMappedIndex(3), -1);
    EXPECT_EQ(link->Fields(-1), nullptr);
    EXPECT_FALSE(link->DefaultFields());

    link->ClearMapping();
    link->LenientMap = false;
    link->AddMapping(QStringLiteral("ID"));
    EXPECT_EQ(ErrorOf([&] { link->AddMapping(QStringLiteral("X")); }), "Field 'X' not found");
    EXPECT_EQ(link->MappedCount(), 1);
    EXPECT_TRUE(link->DefaultFields());

    link->ClearMapping();
    EXPECT_EQ(link->MapCapacity(), 0);
    for (int i = 0; i < 9; ++i) {
        link->AddMapping(QStringLiteral("ID"));
        EXPECT_EQ(link->MapCapacity(), i < 8 ? 8 : 16) << i;
    }
    EXPECT_EQ(TGridDataLinkEh::kMaxMapSize, 268435455);
}

TEST_F(GridDataLink, PersistentColumnsMapLeniently)
{
    grid->Columns()->SetState(csCustomized);
    grid->Columns()->Add()->SetFieldName(QStringLiteral("GONE"));
    grid->LayoutChanged();
    EXPECT_EQ(grid->Columns()->Count(), 3);
    EXPECT_TRUE(grid->DataLink()->LenientMap);
    EXPECT_EQ(grid->DataLink()->GetMappedIndex(2), -1);
    EXPECT_EQ(grid->GetColField(2), nullptr);
}

TEST_F(GridDataLink, SelectedRowsKeepTheDataSetsOrder)
{
    TBookmarkListEh* rows = grid->SelectedRows();
    SelectIds({3, 1, 5});
    ASSERT_EQ(rows->Count(), 3);
    EXPECT_EQ(rows->Items(0), BookmarkOf(1));
    EXPECT_EQ(rows->Items(1), BookmarkOf(3));
    EXPECT_EQ(rows->Items(2), BookmarkOf(5));
    EXPECT_EQ(grid->Selection()->SelectionType(), gstRecordBookmarks);

    SelectIds({3});  // once only
    EXPECT_EQ(rows->Count(), 3);
    ds()->Locate("ID", Variant(2), 0);
    EXPECT_FALSE(rows->CurrentRowSelected());
    rows->SetCurrentRowSelected(false);  // not selected: nothing
    EXPECT_EQ(rows->Count(), 3);
    EXPECT_EQ(rows->IndexOf(BookmarkOf(5)), 2);
    EXPECT_EQ(rows->IndexOf(BookmarkOf(2)), -1);
    int at = -1;
    EXPECT_FALSE(rows->Find(BookmarkOf(4), at));
    EXPECT_EQ(at, 2);  // where it would go
    EXPECT_TRUE(rows->Find(BookmarkOf(3), at));
    EXPECT_EQ(at, 1);

    ds()->Locate("ID", Variant(3), 0);
    rows->SetCurrentRowSelected(false);
    EXPECT_EQ(rows->Count(), 2);
    rows->Clear();
    EXPECT_EQ(rows->Count(), 0);
    EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);
}

TEST_F(GridDataLink, RefreshDropsRecordsDeletedElsewhere)
{
    TBookmarkListEh* rows = grid->SelectedRows();
    SelectIds({2, 4, 6});
    ds()->Locate("ID", Variant(4), 0);
    ds()->Delete();  // not through the list
    EXPECT_TRUE(rows->Refresh());
    EXPECT_EQ(rows->Count(), 2);
    EXPECT_FALSE(rows->Refresh());
}

TEST_F(GridDataLink, DeleteWalksOnPastRecordsAlreadyGone)
{
    TBookmarkListEh* rows = grid->SelectedRows();
    SelectIds({1, 3, 5});
    ds()->Locate("ID", Variant(3), 0);
    ds()->Delete();
    rows->Delete();
    EXPECT_EQ(rows->Count(), 0);
    EXPECT_EQ(ds()->RecordCount(), 3);
    std::vector<int> left;
    for (ds()->First(); !ds()->Eof(); ds()->Next()) left.push_back(ds()->FieldByName("ID")->AsInteger());
    EXPECT_EQ(left, (std::vector<int>{2, 4, 6}));
    EXPECT_FALSE(ds()->ControlsDisabled());
}

TEST_F(GridDataLink, SelectAllKeepsTheCurrentRecordAndNeedsAnOpenLink)
{
    TBookmarkListEh* rows = grid->SelectedRows();
    ds()->Locate("ID", Variant(4), 0);
    rows->SelectAll();
    EXPECT_EQ(rows->Count(), 6);
    EXPECT_EQ(ds()->FieldByName("ID")->AsInteger(), 4);
    EXPECT_FALSE(ds()->ControlsDisabled());

    ds()->Close();
    EXPECT_EQ(rows->Count(), 0);  // emptied with the link
    rows->SelectAll();
    EXPECT_EQ(rows->Count(), 0);
    EXPECT_EQ(ErrorOf([&] { rows->CurrentRow(); }), dbconsts::SDataSetClosed);
    try {
        rows->CurrentRow();
    } catch (const EInvalidGridOperation&) {
        SUCCEED();
    }
}
