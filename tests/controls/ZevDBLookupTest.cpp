// The lookup combo, bound and unbound, over a table of codes with Chinese and Latin names:
// setup errors, display texts, sizing, opening, closing, taking a row, the drop-down filter
// and the data mark.
#include <QLineEdit>

#include "ControlFormTest.h"
#include "controls/ZevDBCtrls.h"
#include "platform/ui/Hooks.h"

using namespace vcl;
using namespace controls;
using ctltest::ClickAt;
using ctltest::ErrorOf;
using ctltest::PressDropButton;

namespace {

constexpr const char* kPrefix = "请与本软件技术支持联系!错误信息:";

// The goods: (CODE, NAME) after the ID.
void FillGoods(TClientDataSet& ds, int extra = 0)
{
    ds.Close();
    ctltest::Fill(ds, {{"CODE", 10}, {"NAME", 40}, {"NOTE", 20}},
                  {{1, "01", "苹果", ""}, {2, "02", "香蕉", "Banana"}, {3, "03", "Apple", ""}, {4, "04", "中国银行", ""}, {5, "05", "梨", ""}});
    for (int i = 0; i < extra; ++i) ds.AppendRecord({100 + i, "X" + std::to_string(i), "extra", ""});
    ds.First();
}


}  // namespace

class LookupCombo : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        FillGoods(*goods.DataSet);
        ctltest::Fill(*bill.DataSet, {{"GOODS", 10}}, {{1, "02"}, {2, "04"}, {3, ""}});
        bill.DataSet->First();
        combo = Place<TZevDBLookupCombo>(10, 10, 160, 24);
        combo->SetName("Lookup1");
        other = Place<TEdit>(10, 220, 120, 24);
    }
    void TearDown() override
    {
        if (combo) combo->HidePopup();
        FormTest::TearDown();
        EXPECT_FALSE(PopupHooksInstalled());
    }
    // Bound to the bill's GOODS, showing "code - name" of the goods.
    void Bind()
    {
        combo->SetLookupField("CODE");
        combo->SetDisplayField("CODE/* - */NAME");
        combo->SetGridDataSource(goods.Source.get());
        combo->SetDataSource(bill.Source.get());
        combo->SetDataField("GOODS");
    }
    void Unbind()
    {
        combo->SetComboDBMode(cdmUnBind);
        combo->SetDisplayField("CODE/* - */NAME");
        combo->SetLookupField("CODE");
        combo->SetGridDataSource(goods.Source.get());
    }
    void Key(Qt::Key key) { QTest::keyClick(combo->Widget(), key); }
    void Type(const char* text) { QTest::keyClicks(combo->Widget(), text); }
    std::string GoodsCode() const { return goods.DataSet->FieldByName("CODE")->AsString(); }
    // The centre of a record row of the popup grid.
    QPoint RowCenter(int row) const
    {
        TPopupGrid* g = combo->PopupGrid();
        const TRect r = g->CellRect(g->FixedCols(), g->FixedRows() + row);
        return QPoint(r.Left + 10, (r.Top + r.Bottom) / 2);
    }

    ctltest::TestTable goods;
    ctltest::TestTable bill;
    TZevDBLookupCombo* combo = nullptr;
    TEdit* other = nullptr;
};

TEST_F(LookupCombo, SetupErrorsNameTheMissingPieceAndRefusedValuesStay)
{
    combo->SetComboDBMode(cdmUnBind);
    auto expectMissing = [&](const std::string& suffix) {
        EXPECT_FALSE(combo->CheckLink(false));
        try {
            combo->CheckLink(true);
            ADD_FAILURE() << "no error for " << suffix;
        } catch (const EDBLookupGridComboLinkError& e) {
            EXPECT_EQ(e.Message(), kPrefix + std::string("Lookup1") + suffix);
        }
    };
    expectMissing("的DisplayField属性还没设置!");
    combo->SetDisplayField("NAME");
    expectMissing("的GridDataSource属性还没设置!");
    TDataSource empty;
    combo->SetGridDataSource(&empty);
    expectMissing("的GridDataSource的DataSet还没设置!");
    combo->SetGridDataSource(goods.Source.get());
    goods.DataSet->Close();
    expectMissing("的LookupField属性还没设置!");
    combo->SetLookupField("CODE");
    expectMissing("的GridDataSource的DataSet还没打开!");
    FillGoods(*goods.DataSet);
    EXPECT_TRUE(combo->CheckLink(true));

    combo->SetDropDownFilter("CODE = '01'");
    EXPECT_EQ(ErrorOf([&] { combo->SetDataMark(true); }), kPrefix + std::string("用DataMark属性应把DropDownFilter属性设为空!"));
    EXPECT_FALSE(combo->DataMark());
    combo->SetDropDownFilter("");
    combo->SetDataMark(true);
    combo->SetDropDownFilter("CODE = '01'");
    EXPECT_FALSE(combo->DataMark()) << "a filter turns the mark off";

    const std::string maxError = kPrefix + std::string("DropDownMaxCount属性>30或小于DropDownMinCount!");
    const std::string minError = kPrefix + std::string("DropDownMinCount属性<0或大于DropDownMaxCount!");
    EXPECT_EQ(ErrorOf([&] { combo->SetDropDownMaxCount(31); }), maxError);
    EXPECT_EQ(ErrorOf([&] { combo->SetDropDownMaxCount(2); }), maxError);
    EXPECT_EQ(combo->DropDownMaxCount(), 12);
    EXPECT_EQ(ErrorOf([&] { combo->SetDropDownMinCount(-1); }), minError);
    EXPECT_EQ(ErrorOf([&] { combo->SetDropDownMinCount(13); }), minError);
    EXPECT_EQ(combo->DropDownMinCount(), 3);
    try {
        combo->SetDropDownMaxCount(31);
    } catch (const EComboError&) {
        SUCCEED();
    }
    combo->SetDropDownMaxCount(30);
    EXPECT_EQ(combo->DropDownMaxCount(), 30);
}

TEST_F(LookupCombo, AnUnsetComboReportsItsErrorOnOpeningAndShowsNothing)
{
    combo->SetComboDBMode(cdmUnBind);
    ShowActive();
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    PressDropButton(combo);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], kPrefix + std::string("Lookup1的DisplayField属性还没设置!"));
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(combo->Text(), "");
}

TEST_F(LookupCombo, DisplayFieldStringJoinsFieldsAndSeparators)
{
    TDataSet* ds = goods.DataSet.get();
    struct Case {
        const char* display;
        const char* lookup;
        Variant key;
        const char* expected;
    };
    const Case cases[] = {
        {"CODE/* - */NAME", "CODE", "04", "04 - 中国银行"},
        {"NAME", "CODE", "01", "苹果"},
        {"NOTE/*：*/NAME", "CODE", "01", "苹果"},  // an empty first value: no separator
        {"NOTE/*：*/NAME", "CODE", "02", "Banana：香蕉"},
        {"CODE/*[*/NAME/*]*/", "CODE", "03", "03[Apple]"},
        {"NAME", "CODE", "99", ""},
        {"NAME", "CODE", Variant::Null(), ""},
        {"CODE/* - */NAME", "", Variant(), "01 - 苹果"},  // the current record
        {"MISSING/* - */NAME", "", Variant(), "苹果"},
    };
    for (const Case& c : cases) {
        QString text = "old";
        DisplayFieldString(c.display, c.lookup, c.key, text, ds);
        EXPECT_EQ(text, QString::fromUtf8(c.expected)) << c.display << " / " << VarToStr(c.key);
    }
    QString text;
    EXPECT_THROW(DisplayFieldString("MISSING", "CODE", "01", text, ds), Exception) << "the lookup's own error";
}

TEST_F(LookupCombo, BoundComboShowsTheFieldsKeyAndFollowsTheRecord)
{
    int dataChanges = 0;
    combo->OnDataChange = [&](TObject*) { ++dataChanges; };
    Bind();
    EXPECT_EQ(combo->Text(), "02 - 香蕉");
    EXPECT_EQ(combo->KeyValue(), Variant("02"));
    bill.DataSet->Next();
    EXPECT_EQ(combo->Text(), "04 - 中国银行");
    bill.DataSet->Next();
    EXPECT_EQ(combo->Text(), "") << "an empty key";
    EXPECT_GT(dataChanges, 2);
    combo->OnGetText = [](TObject*, QString& text) { text += "!"; };
    bill.DataSet->First();
    EXPECT_EQ(combo->Text(), "02 - 香蕉!");
    bill.DataSet->Close();
    EXPECT_EQ(combo->Text(), "") << "an incomplete link shows nothing";
    EXPECT_TRUE(combo->KeyValue().IsEmpty());

    // LookupField follows DataField while unset or equal to it.
    auto* fresh = Place<TZevDBLookupCombo>(10, 50, 160, 24);
    fresh->SetDataField("GOODS");
    EXPECT_EQ(fresh->LookupField(), "GOODS");
    fresh->SetDataField("OTHER");
    EXPECT_EQ(fresh->LookupField(), "OTHER");
    fresh->SetLookupField("CODE");
    fresh->SetDataField("GOODS");
    EXPECT_EQ(fresh->LookupField(), "CODE");
}

TEST_F(LookupCombo, AutoCountSizesThePopupBetweenTheBounds)
{
    Unbind();
    ShowActive();
    const int rowHeight = combo->PopupGrid()->DefaultRowHeight();
    auto openedHeight = [&] {
        PressDropButton(combo);
        EXPECT_TRUE(combo->PopupVisible());
        const int h = combo->PopupGrid()->Height();
        combo->HidePopup();
        return h;
    };
    goods.DataSet->SetFilter("CODE = '01'");
    goods.DataSet->SetFiltered(true);
    EXPECT_EQ(openedHeight(), (3 + 1) * rowHeight + 3) << "1 record: 3 rows";
    goods.DataSet->SetFiltered(false);
    EXPECT_EQ(openedHeight(), (5 + 1) * rowHeight + 3) << "5 records: 5 rows";
    FillGoods(*goods.DataSet, 95);
    EXPECT_EQ(openedHeight(), (12 + 1) * rowHeight + 3) << "100 records: 12 rows";
    // One column: no title row's share.
    TColumn* column = combo->GridColumns()->Add();
    column->SetFieldName("NAME");
    EXPECT_EQ(openedHeight(), 12 * rowHeight + 2);
    combo->SetAutoCount(false);
    combo->SetDropDownMaxCount(5);
    EXPECT_EQ(openedHeight(), 5 * rowHeight + 2);
    // The width follows the columns.
    PressDropButton(combo);
    EXPECT_EQ(combo->PopupGrid()->Width(), column->Width() + 18);
}

TEST_F(LookupCombo, CustomWidthModeKeepsTheWidthGivenWhateverTheColumns)
{
    Unbind();
    combo->SetGridWidthMode(gwmCustom);
    combo->SetGridWidth(100);
    TColumn* column = combo->GridColumns()->Add();
    column->SetFieldName("NAME");
    column->SetWidth(250);
    ShowActive();
    PressDropButton(combo);
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_EQ(combo->PopupGrid()->Width(), 100) << "opened by the button";
    combo->HidePopup();
    combo->SetFocus();
    Type("0");
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_EQ(combo->PopupGrid()->Width(), 100) << "opened by typing";
    combo->HidePopup();
    combo->SetGridWidthMode(gwmColumns);
    PressDropButton(combo);
    EXPECT_EQ(combo->PopupGrid()->Width(), 250 + 18);
}

TEST_F(LookupCombo, OnShowPopupComesFirstAndMayPrepareThePopup)
{
    std::vector<std::string> log;
    Application->OnException = [&](TObject*, const Exception& e) { log.push_back(e.Message()); };
    combo->OnShowPopup = [&](TObject* sender) {
        EXPECT_EQ(sender, combo);
        log.push_back(combo->PopupVisible() ? "open" : "about to open");
    };
    // Before the link check: an unset combo still calls it, then reports.
    combo->SetComboDBMode(cdmUnBind);
    ShowActive();
    PressDropButton(combo);
    EXPECT_EQ(log, (std::vector<std::string>{"about to open", kPrefix + std::string("Lookup1的DisplayField属性还没设置!")}));
    EXPECT_FALSE(combo->PopupVisible());

    // Before the drop-down filter: a filter set by the handler applies to this opening.
    Unbind();
    log.clear();
    combo->OnShowPopup = [&](TObject*) {
        log.push_back("about to open");
        combo->SetDropDownFilter("CODE = '04'");
    };
    PressDropButton(combo);
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_EQ(goods.DataSet->RecordCount(), 1);
    EXPECT_EQ(GoodsCode(), "04");
    combo->HidePopup();
    EXPECT_EQ(log, std::vector<std::string>{"about to open"});

    // A read-only combo neither opens nor calls it.
    combo->SetReadOnly(true);
    PressDropButton(combo);
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(LookupCombo, ButtonOpensAtTheKeysRowAndEnterWritesTheHighlightedRow)
{
    Bind();
    std::vector<std::pair<std::string, std::string>> modified;
    combo->OnModify = [&](TObject*, const Variant& oldData, Variant& newData) {
        modified.emplace_back(VarToStr(oldData), VarToStr(newData));
    };
    ShowActive();
    PressDropButton(combo);
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_TRUE(combo->Focused()) << "the edit keeps the focus";
    EXPECT_EQ(GoodsCode(), "02") << "at the key's row";
    EXPECT_TRUE(combo->Highlighted());
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    Key(Qt::Key_Up);
    EXPECT_EQ(GoodsCode(), "03");
    Key(Qt::Key_Return);
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(bill.DataSet->FieldByName("GOODS")->AsString(), "03");
    EXPECT_EQ(bill.DataSet->State(), dsEdit);
    EXPECT_EQ(combo->Text(), "03 - Apple");
    ASSERT_EQ(modified.size(), 1u);
    EXPECT_EQ(modified[0], std::make_pair(std::string("02"), std::string("03")));

    // OnModify may change the value written.
    combo->OnModify = [](TObject*, const Variant&, Variant& newData) { newData = "05"; };
    PressDropButton(combo);
    Key(Qt::Key_Up);
    Key(Qt::Key_Return);
    EXPECT_EQ(bill.DataSet->FieldByName("GOODS")->AsString(), "05");
    EXPECT_EQ(combo->Text(), "05 - 梨");
    // The button closes an open popup too.
    PressDropButton(combo);
    PressDropButton(combo);
    EXPECT_FALSE(combo->PopupVisible());
}

TEST_F(LookupCombo, UnboundComboTakesARowClickThroughOnOrientationChange)
{
    Unbind();
    std::vector<std::string> changes;
    combo->OnOrientationChange = [&](TObject*, const Variant& oldData, Variant& newData) {
        changes.push_back(VarToStr(oldData) + ">" + VarToStr(newData));
    };
    ShowActive();
    PressDropButton(combo);
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_FALSE(combo->Highlighted()) << "no key yet";
    ClickAt(combo->PopupGrid(), RowCenter(3));
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(combo->KeyValue(), Variant("04"));
    EXPECT_EQ(combo->Text(), "04 - 中国银行");
    EXPECT_EQ(changes, std::vector<std::string>{">04"});
    EXPECT_TRUE(combo->Focused());
    // The same row again changes nothing.
    PressDropButton(combo);
    EXPECT_EQ(GoodsCode(), "04");
    ClickAt(combo->PopupGrid(), RowCenter(3));
    EXPECT_EQ(changes.size(), 1u);
    // The key is read back by code too.
    combo->SetData("01");
    EXPECT_EQ(combo->Text(), "01 - 苹果");
    EXPECT_EQ(changes.back(), "04>01");
}

TEST_F(LookupCombo, TypingOpensAndEscOrEnterOnNoRowPutTheTextBack)
{
    Unbind();
    combo->SetData("01");
    ShowActive();
    combo->SetFocus();
    combo->SelectAll();
    Type("q");
    ASSERT_TRUE(combo->PopupVisible()) << "typing opens";
    EXPECT_EQ(combo->Text(), "q");
    Key(Qt::Key_Escape);
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(combo->Text(), "01 - 苹果") << "Esc puts the text back";

    // Enter on no highlighted row: OnSelectNil with the text put back.
    std::vector<QString> nils;
    combo->OnSelectNil = [&](TObject*, const QString& text, bool&) { nils.push_back(text); };
    combo->SelectAll();
    Type("zz");
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_FALSE(combo->Highlighted()) << "no entries to search: no highlight";
    Key(Qt::Key_Return);
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(nils, std::vector<QString>{"01 - 苹果"});
    EXPECT_EQ(combo->Text(), "01 - 苹果");
    EXPECT_TRUE(combo->Focused()) << "Enter does not move on while closing";

    // The handler may keep the typed text shown.
    combo->OnSelectNil = [&](TObject*, const QString&, bool& display) { display = true; };
    combo->SelectAll();
    Type("k");
    Key(Qt::Key_Return);
    EXPECT_EQ(combo->Text(), "01 - 苹果") << "the hide put the saved text back first";
    EXPECT_EQ(combo->KeyValue(), Variant("01"));
}

TEST_F(LookupCombo, DeleteAutoDropDownFocusExitAndPressesElsewhere)
{
    Unbind();
    combo->SetData("02");
    ShowActive();
    combo->SetFocus();
    combo->SetSelStart(0);
    Key(Qt::Key_Delete);
    EXPECT_TRUE(combo->PopupVisible()) << "Delete opens";
    EXPECT_EQ(combo->Text(), "2 - 香蕉");
    // Leaving closes and puts back the text saved when the popup opened.
    Type("x");
    EXPECT_EQ(combo->Text(), "x2 - 香蕉");
    other->SetFocus();
    QApplication::processEvents();
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(combo->Text(), "2 - 香蕉");

    combo->SetAutoDropDown(true);
    combo->SetFocus();
    QApplication::processEvents();
    ASSERT_TRUE(combo->PopupVisible()) << "AutoDropDown opens on entry";
    EXPECT_EQ(GoodsCode(), "02");
    EXPECT_TRUE(combo->Highlighted());
    // A press in the popup or the edit keeps it; one elsewhere closes it.
    ClickAt(combo, QPoint(5, 5));
    EXPECT_TRUE(combo->PopupVisible());
    ClickAt(other, QPoint(5, 5));
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_FALSE(PopupHooksInstalled());
}

TEST_F(LookupCombo, DropDownFilterAppliesWhileOpenAndTheOwnFilterComesBack)
{
    Unbind();
    goods.DataSet->SetFilter("CODE <> '05'");
    goods.DataSet->SetFiltered(true);
    combo->SetDropDownFilter("CODE >= '03'");
    ShowActive();
    PressDropButton(combo);
    EXPECT_EQ(goods.DataSet->Filter(), "CODE >= '03'");
    EXPECT_TRUE(goods.DataSet->Filtered());
    EXPECT_EQ(goods.DataSet->RecordCount(), 3);
    Key(Qt::Key_Escape);
    EXPECT_EQ(goods.DataSet->Filter(), "CODE <> '05'");
    EXPECT_TRUE(goods.DataSet->Filtered());
    EXPECT_EQ(goods.DataSet->RecordCount(), 4);

    // A second opening and closing, and hiding a closed popup, leave it so.
    goods.DataSet->SetFiltered(false);
    PressDropButton(combo);
    PressDropButton(combo);
    combo->HidePopup();
    EXPECT_EQ(goods.DataSet->Filter(), "CODE <> '05'");
    EXPECT_FALSE(goods.DataSet->Filtered());

    // A combo destroyed open puts it back too.
    PressDropButton(combo);
    EXPECT_TRUE(goods.DataSet->Filtered());
    Free(combo);
    combo = nullptr;
    EXPECT_EQ(goods.DataSet->Filter(), "CODE <> '05'");
    EXPECT_FALSE(goods.DataSet->Filtered());
}

TEST_F(LookupCombo, DataMarkReturnsToTheRecordOnClosingAndWhenDestroyed)
{
    Unbind();
    combo->SetDataMark(true);
    goods.DataSet->Next();
    ShowActive();
    PressDropButton(combo);
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    EXPECT_EQ(GoodsCode(), "04");
    Key(Qt::Key_Escape);
    EXPECT_EQ(GoodsCode(), "02");
    // A row taken with Enter is taken, then the dataset returns.
    PressDropButton(combo);
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    EXPECT_EQ(combo->KeyValue(), Variant("03")) << "no key: opened where the dataset was";
    EXPECT_EQ(GoodsCode(), "02");

    PressDropButton(combo);
    Key(Qt::Key_Down);
    Free(combo);
    combo = nullptr;
    EXPECT_EQ(GoodsCode(), "02");
}
