// What the grid's footers show on shown grids over client and ADO datasets: sums by field type
// and format, counts, field values and fixed texts; aggregates made and freed with the value
// types; sums following the data; the footer painter with OnGetFooterParams; a footer naming a
// missing field; the footer row counts; the sums of a grid made in a loading scope.
#include <gtest/gtest.h>

#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Checks footers both as text, through GetFooterValue, and as pixels grabbed from the grid's
// client widget. Most tests start with GridOver, which leaves a shown grid with an active sum list
// in the fixture, then set a column's footer with Show and read it back with Footer. The painting
// tests locate the footer cell with FooterCell and compare colours at points inside it. The last
// test builds its grid by hand, because it has to be configured inside a loading scope.
QColor Rgb(TColor color) { return ToQColor(color); }

// GridOver must run before the other helpers, which dereference grid without a check. The test
// data is a local of each test body, so it is destroyed while the fixture still exists.
class GridFooters : public FormTest {
protected:
    // The footer and the sum list are switched on before the data source arrives, so attaching the
    // data already finds an active list. Events are processed at the end so that callers can use
    // cell positions at once.
    TCustomDBGridEh* GridOver(TDataSource* source)
    {
        grid = ShowGrid(200);
        grid->SetShowFooter(true);
        grid->SumList()->SetActive(true);
        grid->SetDataSource(source);
        ProcessEvents();
        return grid;
    }
    TZevColumn* Column(const char* field) const { return grid->ColumnByFieldName(QString::fromLatin1(field)); }
    QString Footer(const char* field) const { return grid->GetFooterValue(0, Column(field)); }
    // The name defaults to empty and is always written, so showing a column again also clears a
    // field name left by an earlier call.
    void Show(const char* field, TFooterValueType type, const QString& name = {})
    {
        Column(field)->Footer()->SetValueType(type);
        Column(field)->Footer()->SetFieldName(name);
    }
    TRect FooterCell(const char* field) const
    {
        // CellRect wants a raw column, hence the conversion from the data index. The last grid row
        // is the footer only while the grid has a single footer row.
        return grid->CellRect(grid->DataToRawColumn(Column(field)->Index()), grid->RowCount() - 1);
    }

    TCustomDBGridEh* grid = nullptr;
};

}  // namespace

TEST_F(GridFooters, TextsByFieldTypeAndFormat)
{
    TTestData data({{"CODE", ftString, 8}, {"QTY", ftInteger}, {"BIG", ftInteger}, {"PRICE", ftFloat}, {"RATE", ftFloat},
                    {"AMOUNT", ftCurrency}, {"NOTE", ftString, 8}});
    // The numbers 1 to 12 add up to 78, so BIG sums to 78000, PRICE to 0.5 * 78 = 39, RATE to 12 *
    // 0.25 = 3 and AMOUNT to 780.
    for (int i = 1; i <= 12; ++i) data.Add({"C" + std::to_string(i), i, 1000 * i, 0.5 * i, 0.25, 10.0 * i, "n"});
    data.dataSet->First();
    static_cast<TNumericField*>(data.dataSet->FieldByName("BIG"))->DisplayFormat = "#,##0";
    static_cast<TNumericField*>(data.dataSet->FieldByName("RATE"))->DisplayFormat = "0.0";
    // RATE carries both formats so that the result tells which one was used: 3.000 comes from the
    // edit format, while the display format would give 3.0.
    static_cast<TNumericField*>(data.dataSet->FieldByName("RATE"))->EditFormat = "0.000";
    GridOver(data.source);

    struct TCase {
        const char* field;
        TFooterValueType type;
        QString name;
        QString text;
    };
    // CODE and NOTE appear several times. The cases share one grid, so each also proves that
    // switching the type and name leaves nothing behind from the previous case.
    const TCase cases[] = {
        {"QTY", fvtSum, {}, QStringLiteral("78")},                  // a plain whole number
        {"BIG", fvtSum, {}, QStringLiteral("78,000")},              // through the display format
        {"PRICE", fvtSum, {}, QStringLiteral("39")},                // general format
        {"RATE", fvtSum, {}, QStringLiteral("3.000")},              // the edit format first
        {"CODE", fvtSum, QStringLiteral("qty"), QStringLiteral("78")},  // another field, any letter case
        {"NOTE", fvtSum, {}, QStringLiteral("0")},                  // a text field sums to 0
        {"CODE", fvtSum, QStringLiteral("NOPE"), QStringLiteral("0")},  // no such field
        {"CODE", fvtCount, {}, QStringLiteral("12")},               // a count, not 12.00
        {"NOTE", fvtFieldValue, QStringLiteral("CODE"), QStringLiteral("C1")},
        {"NOTE", fvtStaticText, {}, QStringLiteral("合计")},
        {"NOTE", fvtNon, {}, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.name.toStdString());
        Show(c.field, c.type, c.name);
        // The fixed text is set in every case, so the sums, the count, the field value and the
        // empty footer also prove that they ignore it.
        Column(c.field)->Footer()->SetValue(QStringLiteral("合计"));
        EXPECT_EQ(Footer(c.field), c.text);
    }
    // The current record's value follows the cursor.
    data.dataSet->SetRecNo(5);
    Show("NOTE", fvtFieldValue, QStringLiteral("CODE"));
    EXPECT_EQ(Footer("NOTE"), QStringLiteral("C5"));
    // A money column's footer in the money style.
    auto* amount = static_cast<TFloatField*>(data.dataSet->FieldByName("AMOUNT"));
    amount->Currency = true;
    Show("AMOUNT", fvtSum);
    // The expected text is built from the same format settings instead of being spelled out, so
    // the test does not depend on the currency symbol or decimals in force.
    EXPECT_EQ(Footer("AMOUNT").toStdString(),
              FloatToStrF(780.0, ffCurrency, amount->Precision, FormatSettings.CurrencyDecimals));
}

TEST_F(GridFooters, AggregatesFollowValueTypesAndSumsFollowTheData)
{
    TTestData data({{"QTY", ftInteger}, {"PRICE", ftFloat}});
    for (int i = 1; i <= 3; ++i) data.Add({i, 1.5});
    data.dataSet->First();
    GridOver(data.source);
    TColumnFooterEh* footer = Column("QTY")->Footer();
    TDBSumCollection* sums = grid->SumList()->SumCollection();
    // The aggregate follows the value type: a sum takes the column's field, a count has no field
    // name, and fvtNon removes the aggregate from the collection altogether.
    footer->SetValueType(fvtSum);
    ASSERT_NE(footer->Aggregate(), nullptr);
    EXPECT_EQ(footer->Aggregate()->GroupOperation(), goSum);
    EXPECT_EQ(footer->Aggregate()->FieldName(), QStringLiteral("QTY"));  // the column's field
    footer->SetValueType(fvtCount);
    EXPECT_EQ(footer->Aggregate()->GroupOperation(), goCount);
    EXPECT_EQ(footer->Aggregate()->FieldName(), QString());
    footer->SetValueType(fvtNon);
    EXPECT_EQ(footer->Aggregate(), nullptr);
    EXPECT_EQ(sums->Count(), 0);
    footer->SetValueType(fvtSum);
    EXPECT_EQ(sums->Count(), 1);

    int recalcs = 0;
    // Assigned after the setup, so that the counter sees just the data changes below.
    grid->OnSumListRecalcAll = [&](TObject* sender) {
        EXPECT_EQ(sender, grid->SumList());
        ++recalcs;
    };
    TDataSet* ds = data.dataSet;
    // The sum starts at 1 + 2 + 3 = 6. Adding 10 gives 16, changing the first record from 1 to 5
    // gives 20, and deleting that record gives 15.
    data.Add({10, 1.0});
    EXPECT_EQ(Footer("QTY"), QStringLiteral("16"));
    ds->First();
    ds->Edit();
    ds->FieldByName("QTY")->SetAsInteger(5);
    ds->Post();
    EXPECT_EQ(Footer("QTY"), QStringLiteral("20"));
    ds->Delete();
    EXPECT_EQ(Footer("QTY"), QStringLiteral("15"));
    // One recalculation for the added record, one for the post and one for the delete; moving to
    // the first record and entering edit state add none.
    EXPECT_EQ(recalcs, 3);

    // EnsureFooterValueType: a column whose footer shows nothing keeps every aggregate; without
    // it, aggregates nobody asks for go.
    grid->EnsureFooterValueType(fvtCount, QString());
    EXPECT_EQ(sums->Count(), 2);
    // This makes three aggregates for a moment: the QTY sum, the count and the PRICE sum. Now that
    // both footers show something, the next call can drop the count.
    Column("PRICE")->Footer()->SetValueType(fvtSum);
    grid->EnsureFooterValueType(fvtSum, QStringLiteral("QTY"));
    EXPECT_EQ(sums->Count(), 2);  // the count went, the PRICE sum came
    EXPECT_EQ(sums->GetSumByOpAndFName(goCount, QString()), nullptr);

    // Freeing the column frees its footer's aggregate.
    Free(Column("PRICE"));
    EXPECT_EQ(sums->Count(), 1);
}

TEST_F(GridFooters, SumsOverAnAdoQuery)
{
    TSqlInstance sql;
    sql.Execute("create table Sales(ID int, Amount money, Qty int)");
    sql.Execute("insert into Sales values(1, 12.5, 2)");
    sql.Execute("insert into Sales values(2, 7.25, 3)");
    TADOQuery query(form);
    query.SetConnection(sql.Shop());
    query.SQL().SetText("select * from Sales");
    query.Open();
    TDataSource source(form);
    source.SetDataSet(&query);
    GridOver(&source);
    Show("Amount", fvtSum);
    Show("Qty", fvtSum);
    Show("ID", fvtCount);
    EXPECT_EQ(Footer("Qty"), QStringLiteral("5"));
    EXPECT_EQ(Footer("ID"), QStringLiteral("2"));
    query.Append();
    query.FieldByName("ID")->SetAsInteger(3);
    query.FieldByName("Amount")->SetAsFloat(0.25);
    query.FieldByName("Qty")->SetAsInteger(10);
    query.Post();
    EXPECT_EQ(Footer("Qty"), QStringLiteral("15"));
    // 12.5 + 7.25 + 0.25 is exactly 20 in binary, so comparing doubles for equality is sound. The
    // lookup uses AMOUNT for the field Amount and so relies on names matching in any letter case.
    EXPECT_EQ(grid->SumList()->SumCollection()->GetSumByOpAndFName(goSum, QStringLiteral("AMOUNT"))->SumValue().ToDouble(), 20.0);
    EXPECT_EQ(Footer("ID"), QStringLiteral("3"));
}

TEST_F(GridFooters, FooterParamsChangeWhatThePainterDraws)
{
    TTestData data({{"CODE", ftString, 8}, {"QTY", ftInteger}});
    data.Add({"A", 1});
    GridOver(data.source);
    // Wide enough for the text to stay within one half of the cell, which is what the left and
    // right pixel counts depend on.
    Column("CODE")->SetWidth(120);
    Show("CODE", fvtStaticText);
    Column("CODE")->Footer()->SetValue(QStringLiteral("WWWW"));
    grid->SetFooterColor(clWhite);
    ProcessEvents();
    const TRect cell = FooterCell("CODE");
    // Counts pixels with a grey value below 100, leaving out the cell's top and bottom pixel rows.
    // Blue text counts as dark (255 * 5 / 32 = 39), a yellow background does not (255 * 27 / 32 =
    // 215), so the same threshold works before and after the colours change.
    auto darkPixelsIn = [&](const QImage& image, int left, int right) {
        int dark = 0;
        for (int x = left; x < right; ++x)
            for (int y = cell.Top + 1; y < cell.Bottom - 1; ++y) dark += qGray(image.pixel(x, y)) < 100;
        return dark;
    };
    // Left-aligned text darkens the left half alone; after the handler right-justifies it, the two
    // counts must swap.
    const int mid = (cell.Left + cell.Right) / 2;
    QImage before = Pixels(grid->ClientWidget());
    EXPECT_GT(darkPixelsIn(before, cell.Left + 1, mid), 0);
    EXPECT_EQ(darkPixelsIn(before, mid, cell.Right - 1), 0);

    grid->OnGetFooterParams = [&](TObject*, int, int, TZevColumn* column, TFont* font, TColor& background, TAlignment& alignment,
                                  TGridDrawState, QString&) {
        if (column != Column("CODE")) return;
        background = clYellow;
        alignment = taRightJustify;
        font->SetColor(clBlue);
    };
    grid->Invalidate();
    const QImage after = Pixels(grid->ClientWidget());
    EXPECT_EQ(after.pixelColor(cell.Left + 3, cell.Top + 2), Rgb(clYellow));
    EXPECT_EQ(darkPixelsIn(after, cell.Left + 1, mid), 0);
    EXPECT_GT(darkPixelsIn(after, mid, cell.Right - 1), 0);

    // The default painter for OnDrawFooterCell handlers draws the same.
    bool drawn = false;
    grid->OnDrawFooterCell = [&](TObject*, int dataCol, int row, TZevColumn* column, const TRect& rect, TGridDrawState state) {
        if (column != Column("CODE")) return;
        grid->DefaultDrawFooterCell(rect, dataCol, row, column, state);
        drawn = true;
    };
    // With default drawing off the handler has to paint the cell itself. OnGetFooterParams is
    // still assigned, so the yellow background and right alignment show that DefaultDrawFooterCell
    // asks for the parameters too.
    grid->SetDefaultDrawing(false);
    const QImage own = Pixels(grid->ClientWidget());
    EXPECT_TRUE(drawn);
    EXPECT_EQ(own.pixelColor(cell.Left + 3, cell.Top + 2), Rgb(clYellow));
    EXPECT_GT(darkPixelsIn(own, mid, cell.Right - 1), 0);
}

TEST_F(GridFooters, AMissingFieldValueFieldPaintsItsBackgroundAndIsReportedOnce)
{
    TTestData data({{"CODE", ftString, 8}, {"QTY", ftInteger}});
    data.Add({"A", 1});
    GridOver(data.source);
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    Column("QTY")->Footer()->SetColor(clAqua);
    Show("QTY", fvtFieldValue, QStringLiteral("NOPE"));
    grid->Invalidate();
    const QImage image = Pixels(grid->ClientWidget());
    ProcessEvents();
    // Checked as an assertion because the next line indexes the first report.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("NOPE"), std::string::npos);
    const TRect cell = FooterCell("QTY");
    // The background must be filled even though the cell's value could not be fetched.
    EXPECT_EQ(image.pixelColor(cell.Left + 3, cell.Top + 3), Rgb(clAqua));
}

TEST_F(GridFooters, RowCountsWithFooters)
{
    TTestData data({{"QTY", ftInteger}});
    for (int i = 0; i < 10; ++i) data.Add({i});
    GridOver(data.source);
    grid->SetFooterRowCount(2);
    ProcessEvents();
    // Three visible rows and two footer rows leave one record row, never none.
    for (int height = grid->Height(); height > 20 && grid->VisibleRowCount() > 3; height -= 2) {
        grid->SetBounds(0, 0, 360, height);
        ProcessEvents();
    }
    ASSERT_EQ(grid->VisibleRowCount(), 3);
    EXPECT_EQ(grid->VisibleDataRowCount(), 1);
    // One row height and one pixel less leaves room for fewer than three rows, so subtracting the
    // two footer rows would give zero or less; the count must stay at one.
    grid->SetBounds(0, 0, 360, grid->Height() - grid->DefaultRowHeight() - 1);
    ProcessEvents();
    ASSERT_LT(grid->VisibleRowCount(), 3);
    EXPECT_EQ(grid->VisibleDataRowCount(), 1);
    EXPECT_EQ(grid->DataRowCount(), grid->RowCount() - grid->TitleOffset() - 3);
}

TEST_F(GridFooters, AGridLoadedWithAnActiveSumListCountsItsData)
{
    TTestData data({{"QTY", ftInteger}});
    data.Add({2});
    data.Add({3});
    TZevColumn* qty = nullptr;
    {
        // Column, footer, sum list and data source are all set while the scope is open. The sum is
        // read after the block closes, when loading is over: 2 + 3 = 5, and 9 once the 4 is added.
        TLoadingScope loading(form);
        grid = new TCustomDBGridEh(form);
        grid->SetParent(form);
        qty = grid->Columns()->Add();
        qty->SetFieldName(QStringLiteral("QTY"));
        qty->Footer()->SetValueType(fvtSum);
        grid->SumList()->SetActive(true);
        grid->SetDataSource(data.source);
    }
    EXPECT_EQ(grid->GetFooterValue(0, qty), QStringLiteral("5"));
    data.Add({4});
    EXPECT_EQ(grid->GetFooterValue(0, qty), QStringLiteral("9"));
}
