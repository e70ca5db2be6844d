// The data-aware combo box over a client dataset.
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include "platform/db/DBClient.h"
#include "platform/dbui/DBCtrls.h"
#include "tests/ui/FormTest.h"

using namespace vcl;

class DBComboBox : public uitest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("UNIT", ftString, 10);
        ds.CreateDataSet();
        ds.AppendRecord({1, "箱"});
        ds.AppendRecord({2, "其他"});
        ds.First();
        source.SetDataSet(&ds);
        combo = new TDBComboBox(form);
        combo->SetParent(form);
        combo->SetBounds(10, 10, 120, 24);
        combo->Items()->Add(QString::fromUtf8("个"));
        combo->Items()->Add(QString::fromUtf8("箱"));
        other = new TEdit(form);
        other->SetParent(form);
        other->SetBounds(10, 250, 100, 24);
    }
    std::string Unit() const { return ds.FieldByName("UNIT")->AsString(); }

    TClientDataSet ds;
    TDataSource source;
    TDBComboBox* combo = nullptr;
    TEdit* other = nullptr;
};

TEST_F(DBComboBox, TheEditableFormShowsTypesAndWritesOnLeaving)
{
    combo->SetDataSource(&source);
    combo->SetDataField("UNIT");
    ShowActive();
    EXPECT_EQ(combo->Text(), QString::fromUtf8("箱"));
    EXPECT_EQ(ds.State(), dsBrowse);
    combo->SetFocus();
    combo->SelectAll();
    QTest::keyClicks(combo->Widget()->focusWidget() ? combo->Widget()->focusWidget() : combo->Widget(), "kg");
    EXPECT_EQ(ds.State(), dsEdit);
    other->SetFocus();
    QApplication::processEvents();
    EXPECT_EQ(Unit(), "kg");
    ds.Post();
    // Esc shows the field again.
    combo->SetFocus();
    combo->SelectAll();
    QTest::keyClicks(combo->Widget()->focusWidget(), "x");
    QTest::keyClick(combo->Widget()->focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(combo->Text(), "kg");
    ds.Cancel();
    ds.Next();
    EXPECT_EQ(combo->Text(), QString::fromUtf8("其他"));
}

TEST_F(DBComboBox, TheListFormSelectsTheFieldsItemAndAChoiceIsWritten)
{
    combo->SetStyle(csDropDownList);
    combo->SetDataSource(&source);
    combo->SetDataField("UNIT");
    ShowActive();
    EXPECT_EQ(combo->ItemIndex(), 1);
    ds.Next();
    EXPECT_EQ(combo->ItemIndex(), -1) << "a text the list lacks";
    ds.First();
    auto* qcombo = dynamic_cast<QComboBox*>(combo->Widget());
    ASSERT_NE(qcombo, nullptr);
    // The user's choice: the item becomes current, then is activated.
    qcombo->setCurrentIndex(0);
    emit qcombo->activated(0);
    EXPECT_EQ(ds.State(), dsEdit);
    ds.Post();
    EXPECT_EQ(Unit(), "个");
    // A read-only link refuses stepping through the items.
    combo->SetReadOnly(true);
    combo->SetFocus();
    QTest::keyClick(combo->Widget(), Qt::Key_Down);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(combo->ItemIndex(), 0);
}
