// The lookup list over a client dataset: its rows and height, the key value and the selected
// text, the keys and the mouse that pick a row, and the list given up with its source.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "platform/db/DBClient.h"
#include "platform/dbui/PopupDataList.h"
#include "platform/ui/Forms.h"

using namespace vcl;

namespace {

class PopupDataList : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = new TForm(Application);
        kinds = new TClientDataSet(form);
        kinds->FieldDefs().Add("ID", ftInteger);
        kinds->FieldDefs().Add("NAME", ftString, 10);
        kinds->FieldDefs().Add("NOTE", ftString, 10);
        kinds->CreateDataSet();
        for (int i = 1; i <= 20; ++i) kinds->AppendRecord({i * 10, "名称" + std::to_string(i), "n" + std::to_string(i)});
        kinds->First();
        source = new TDataSource(form);
        source->SetDataSet(kinds);
        list = new TPopupDataList(form);
        list->SetParent(form);
        list->SetKeyField(QStringLiteral("ID"));
        list->SetListField(QStringLiteral("NOTE;NAME"));
        list->SetListFieldIndex(1);
        list->SetRowCount(6);
        list->SetListSource(source);
    }
    void TearDown() override
    {
        Free(form);
        QApplication::processEvents();
    }
    int Current() const { return kinds->FieldByName("ID")->AsInteger(); }

    TForm* form = nullptr;
    TClientDataSet* kinds = nullptr;
    TDataSource* source = nullptr;
    TPopupDataList* list = nullptr;
};

}  // namespace

TEST_F(PopupDataList, RowsKeyValueAndSelectedText)
{
    EXPECT_EQ(list->Height(), 6 * list->RowHeight() + 2);
    EXPECT_EQ(list->ListFields().size(), 2u);
    list->SetKeyValue(Variant(70));
    EXPECT_EQ(Current(), 70);
    EXPECT_EQ(list->SelectedText(), QStringLiteral("名称7"));
    list->SetKeyValue(Variant(75));  // no such key
    EXPECT_TRUE(list->SelectedText().isEmpty());
    list->SetKeyValue(Variant::Null());
    EXPECT_TRUE(list->SelectedText().isEmpty());
}

TEST_F(PopupDataList, KeysAndTheMousePickARow)
{
    list->SetKeyValue(Variant(30));
    struct TStep {
        TKey key;
        int id;
    };
    const TStep steps[] = {{VK_DOWN, 40}, {VK_UP, 30}, {VK_NEXT, 80}, {VK_PRIOR, 30}, {VK_END, 200}, {VK_HOME, 10}};
    for (const TStep& s : steps) {
        list->Perform(WM_KEYDOWN, s.key, 0);
        EXPECT_EQ(Current(), s.id) << s.key;
        EXPECT_EQ(list->KeyValue(), Variant(s.id));
        EXPECT_EQ(list->SelectedText(), QStringLiteral("名称%1").arg(s.id / 10));
    }
    form->Show();
    list->Show();
    QApplication::processEvents();
    int pressed = 0;
    list->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++pressed; };
    // The third row shown.
    QTest::mousePress(list->Widget(), Qt::LeftButton, {}, QPoint(10, 1 + 2 * list->RowHeight() + 2));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(Current(), 30);
    EXPECT_EQ(list->RowAt(1 + 2 * list->RowHeight() + 2), 2);
    QTest::mouseRelease(list->Widget(), Qt::LeftButton, {}, QPoint(10, 1 + 2 * list->RowHeight() + 2));
    // The list lets its source go when the source goes.
    Free(source);
    EXPECT_EQ(list->ListSource(), nullptr);
    EXPECT_TRUE(list->ListFields().empty());
}
