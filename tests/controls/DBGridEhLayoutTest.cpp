// The grid's layout pass on a shown grid over real datasets: the rows (title, records, the
// filler row, footers) for every way records and footers meet the window, title heights with
// money columns, row heights fitted to text, automatic column widths, and the layout locks.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

class GridLayout : public FormTest {
protected:
    // A grid on the form over `records` rows of (ID, NAME).
    TCustomDBGridEh* GridOver(int records, int clientHeight = 300)
    {
        data = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{{"ID", ftInteger}, {"NAME", ftString, 8}});
        for (int i = 1; i <= records; ++i) data->Add({i, "r" + std::to_string(i)});
        data->dataSet->First();
        TCustomDBGridEh* grid = ShowGrid(clientHeight);
        grid->SetDataSource(data->source);
        ProcessEvents();
        return grid;
    }

    static std::vector<int> Heights(const TCustomDBGridEh* grid)
    {
        std::vector<int> heights;
        for (int r = 0; r < grid->RowCount(); ++r) heights.push_back(grid->RowHeights(r));
        return heights;
    }

    std::unique_ptr<TTestData> data;
};

// The layout's measures: title row, record row, record row with its line.
struct TMeasures {
    int T0, D, P;
};

// Rows expected: title, `records` record rows, filler, footer rows.
std::vector<int> Rows(const TMeasures& m, int records, int filler, std::vector<int> footers)
{
    std::vector<int> rows{m.T0};
    rows.insert(rows.end(), static_cast<size_t>(records), m.D);
    rows.push_back(filler);
    rows.insert(rows.end(), footers.begin(), footers.end());
    return rows;
}

}  // namespace

TEST_F(GridLayout, RowsForEveryWayRecordsAndFootersMeetTheWindow)
{
    constexpr int N = 8;  // record rows the window holds, as measured below
    struct TCase {
        const char* name;
        int records;      // -1: more than fit
        bool showFooter;
        int footers;
        // the client height from the measures
        std::function<int(const TMeasures&)> clientHeight;
        // expected row heights and buffer count
        std::function<std::vector<int>(const TMeasures&, int clientHeight)> rows;
        std::function<int(const TMeasures&, int clientHeight)> buffer;
    };
    const TCase cases[] = {
        {"3 records in a tall window", 3, false, 1, [](const TMeasures&) { return 300; },
         [](const TMeasures& m, int h) { return Rows(m, 3, h - (m.T0 + 1) - 3 * m.P - 1, {0}); },
         [](const TMeasures& m, int h) { return (h - m.T0) / m.P; }},
        {"3 records in a tall window with footers shown", 3, true, 1, [](const TMeasures&) { return 300; },
         [](const TMeasures& m, int h) { return Rows(m, 3, h - (m.T0 + 1) - 3 * m.P - m.P - 1, {m.D}); },
         [](const TMeasures& m, int h) { return (h - m.T0) / m.P; }},
        {"more than fit, spare 0", -1, true, 1, [](const TMeasures& m) { return m.T0 + 1 + N * m.P; },
         [](const TMeasures& m, int) { return Rows(m, N - 2, m.D, {m.D}); }, [](const TMeasures&, int) { return N - 2; }},
        {"more than fit, spare -1", -1, true, 1, [](const TMeasures& m) { return m.T0 + N * m.P; },
         [](const TMeasures& m, int) { return Rows(m, N - 2, m.D - 1, {m.D}); }, [](const TMeasures&, int) { return N - 2; }},
        {"more than fit, spare 5", -1, true, 1, [](const TMeasures& m) { return m.T0 + 1 + N * m.P + 5; },
         [](const TMeasures& m, int) { return Rows(m, N - 1, 4, {m.D}); }, [](const TMeasures&, int) { return N - 1; }},
        {"more than fit, footers hidden, spare 0", -1, false, 1, [](const TMeasures& m) { return m.T0 + 1 + N * m.P; },
         [](const TMeasures& m, int) { return Rows(m, N - 2, m.D, {0}); }, [](const TMeasures&, int) { return N - 2; }},
        {"more than fit, footers hidden, spare 5", -1, false, 1, [](const TMeasures& m) { return m.T0 + 1 + N * m.P + 5; },
         [](const TMeasures& m, int) { return Rows(m, N, 4, {0}); }, [](const TMeasures&, int) { return N; }},
        {"spare between D and H", N - 1, true, 2, [](const TMeasures& m) { return m.T0 + 1 + N * m.P + 3; },
         [](const TMeasures& m, int) { return Rows(m, N - 2, 2, {m.D, m.D}); }, [](const TMeasures&, int) { return N - 2; }},
        {"spare between D and H, two rows give way", N - 1, true, 2, [](const TMeasures& m) { return m.T0 + 1 + N * m.P; },
         [](const TMeasures& m, int) { return Rows(m, N - 3, m.D, {m.D, m.D}); }, [](const TMeasures&, int) { return N - 3; }},
        {"window for two rows, spare 0", -1, true, 1, [](const TMeasures& m) { return m.T0 + 1 + 2 * m.P; },
         [](const TMeasures& m, int) { return Rows(m, 1, 0, {m.D}); }, [](const TMeasures&, int) { return 1; }},
        {"window for two rows, spare 5", -1, true, 1, [](const TMeasures& m) { return m.T0 + 1 + 2 * m.P + 5; },
         [](const TMeasures& m, int) { return Rows(m, 1, m.P + 3 - m.D, {m.D}); }, [](const TMeasures&, int) { return 1; }},
        {"empty dataset", 0, false, 1, [](const TMeasures&) { return 300; },
         [](const TMeasures& m, int h) { return Rows(m, 1, h - (m.T0 + 1) - m.P - 1, {0}); }, nullptr},
        {"empty dataset with footers shown", 0, true, 1, [](const TMeasures&) { return 300; },
         [](const TMeasures& m, int h) { return Rows(m, 1, h - (m.T0 + 1) - m.P - m.P - 1, {m.D}); }, nullptr},
    };

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomDBGridEh* grid = GridOver(c.records < 0 ? 100 : c.records);
        grid->SetShowFooter(c.showFooter);
        grid->SetFooterRowCount(c.footers);
        const TMeasures m{grid->RowHeights(0), grid->DefaultRowHeight(), grid->DefaultRowHeight() + grid->GridLineWidth()};
        const int height = c.clientHeight(m);
        grid->SetBounds(0, 0, 360, height + (grid->Height() - grid->ClientHeight()));
        ProcessEvents();
        ASSERT_EQ(grid->ClientHeight(), height);
        EXPECT_EQ(Heights(grid), c.rows(m, height));
        EXPECT_EQ(grid->RowCount(), static_cast<int>(c.rows(m, height).size()));
        if (c.buffer) {
            EXPECT_EQ(grid->DataLink()->BufferCount(), c.buffer(m, height));
        }
        Free(grid);
        data.reset();
    }
}

TEST_F(GridLayout, DefaultGridHasAnInvisibleFooterRowAndAFillerToTheBottom)
{
    TCustomDBGridEh* grid = GridOver(3);
    EXPECT_EQ(grid->GetFooterRowCount(), 1);
    EXPECT_FALSE(grid->ShowFooter());
    EXPECT_EQ(grid->RowCount(), 1 + 3 + 1 + 1);
    EXPECT_EQ(grid->RowHeights(5), 0);
    // Every row with its line, the footer's line taking the last pixel.
    int total = 0;
    for (int r = 0; r < grid->RowCount(); ++r) total += grid->RowHeights(r) + grid->GridLineWidth();
    EXPECT_EQ(total, grid->ClientHeight() + 1);
    EXPECT_EQ(grid->DataRowCount(), 3);
    // Moving through the records keeps the rows and follows the current record.
    data->dataSet->Last();
    ProcessEvents();
    EXPECT_EQ(grid->Row(), 3);
    EXPECT_EQ(grid->RowCount(), 6);
}

TEST_F(GridLayout, TitleHeightAndTheMoneyRuleOverSqlColumns)
{
    TSqlInstance sql;
    sql.Execute("create table Prices(ID int, M money, D decimal(12,2), F float, Q int, Big decimal(28,6))");
    sql.Execute("insert into Prices values(1, 12.5, 3.25, 1.5, 7, 1.123456)");
    sql.Execute("create table Plain(ID int, Name varchar(10))");
    sql.Execute("insert into Plain values(1, 'x')");
    TADOQuery prices(form), plain(form);
    prices.SetConnection(sql.Shop());
    prices.SQL().SetText("select * from Prices");
    prices.Open();
    plain.SetConnection(sql.Shop());
    plain.SQL().SetText("select * from Plain");
    plain.Open();
    TDataSource source(form);
    source.SetDataSet(&prices);

    TCustomDBGridEh* grid = ShowGrid(200);
    grid->SetDataSource(&source);
    ProcessEvents();
    const int plainTitle = grid->RowHeights(0);
    TCanvas measure;
    measure.Font()->Assign(*grid->TitleFont());
    EXPECT_EQ(plainTitle, grid->TitleTextMargin() + measure.TextHeight(QStringLiteral("Wg")));
    for (int i = 0; i < grid->Columns()->Count(); ++i) EXPECT_FALSE(grid->Columns()->Items(i)->Currency());

    grid->SetDrawCurrency(true);
    ProcessEvents();
    auto currency = [grid](const char* name) { return grid->ColumnByFieldName(QString::fromLatin1(name))->Currency(); };
    EXPECT_TRUE(currency("M"));
    EXPECT_TRUE(currency("D"));
    EXPECT_FALSE(currency("F"));
    EXPECT_FALSE(currency("Q"));
    EXPECT_FALSE(currency("ID"));
    EXPECT_FALSE(currency("Big"));  // a decimal too wide for BCD
    EXPECT_TRUE(grid->MoneyShown());
    EXPECT_EQ(grid->RowHeights(0), plainTitle + grid->CurrencyStyle()->CHNHeight());

    // A float field that shows currency is a money column too.
    static_cast<TFloatField*>(prices.FieldByName("F"))->Currency = true;
    grid->LayoutChanged();
    EXPECT_TRUE(currency("F"));

    // Another dataset without money: the money look stays until DrawCurrency goes off.
    source.SetDataSet(&plain);
    ProcessEvents();
    EXPECT_TRUE(grid->MoneyShown());
    EXPECT_EQ(grid->RowHeights(0), plainTitle + grid->CurrencyStyle()->CHNHeight());
    grid->SetDrawCurrency(false);
    EXPECT_FALSE(grid->MoneyShown());
    EXPECT_EQ(grid->RowHeights(0), plainTitle);

    // Fixed title lines.
    grid->WriteTitleLines(2);
    const TTextMetric tm = measure.TextMetrics();
    EXPECT_EQ(grid->RowHeights(0), 2 * tm.tmHeight + tm.tmExternalLeading + 0 + 2 + 1);
}

TEST_F(GridLayout, RowHeightsFromLinesAndFittedToText)
{
    TCustomDBGridEh* grid = GridOver(2);
    TCanvas measure;
    measure.Font()->Assign(*grid->Font());
    const int line = measure.TextHeight(QStringLiteral("Wg"));
    const TTextMetric tm = measure.TextMetrics();
    const int extra = 3 + grid->GridLineWidth();
    EXPECT_EQ(grid->DefaultRowHeight(), line + extra);

    grid->SetRowLines(2);
    EXPECT_EQ(grid->DefaultRowHeight(), (tm.tmHeight + tm.tmExternalLeading) * 2);
    EXPECT_TRUE(grid->WordWrapRows());
    grid->SetRowLines(0);
    EXPECT_FALSE(grid->WordWrapRows());

    // Fitted: a remainder of up to half a line rounds down, more rounds up.
    struct TCase {
        int rowHeight;
        int lines;
    };
    const TCase cases[] = {{extra + line, 1}, {extra + line + line / 2, 1}, {extra + line + line / 2 + 1, 2},
                           {extra + 2 * line + 1, 2}, {extra + 1, 1}, {extra + line / 2 + 1, 1}};
    grid->SetOptionsEh(grid->OptionsEh() + TDBGridEhOptions{dghFitRowHeightToText});
    for (const TCase& c : cases) {
        grid->BeginLayout();  // fitting stores lines and height back: both are set at once
        grid->SetRowLines(0);
        grid->SetRowHeight(c.rowHeight);
        grid->EndLayout();
        EXPECT_EQ(grid->DefaultRowHeight(), c.lines * line + extra) << c.rowHeight;
        EXPECT_EQ(grid->RowLines(), c.lines) << c.rowHeight;
        EXPECT_EQ(grid->RowHeight(), extra) << c.rowHeight;
    }
}

TEST_F(GridLayout, AutoFitSharesTheClientWidthWithinColumnBounds)
{
    TCustomDBGridEh* grid = GridOver(2);
    TDBGridColumnsEh* columns = grid->Columns();
    columns->SetState(csCustomized);
    ASSERT_EQ(columns->Count(), 2);
    columns->Items(0)->SetWidth(100);
    columns->Items(1)->SetWidth(100);
    TZevColumn* third = columns->Add();
    third->SetWidth(100);
    grid->SetAutoFitColWidths(true);
    ProcessEvents();
    const int available = grid->ClientWidth() - 3;  // one pixel of line per column
    auto sum = [&] { return columns->Items(0)->Width() + columns->Items(1)->Width() + columns->Items(2)->Width(); };
    EXPECT_EQ(sum(), available);
    EXPECT_NEAR(columns->Items(0)->Width(), available / 3, 1);

    // A bound column keeps its bound; the others share the rest by their initial widths.
    auto proportional = [&](int a, int b) {
        const double wa = columns->Items(a)->Width(), wb = columns->Items(b)->Width();
        const double ia = columns->Items(a)->InitWidth(), ib = columns->Items(b)->InitWidth();
        EXPECT_NEAR(wa / wb, ia / ib, 0.02) << a << " " << b;
    };
    columns->Items(0)->SetMaxWidth(50);
    grid->LayoutChanged();
    EXPECT_EQ(columns->Items(0)->Width(), 50);
    EXPECT_EQ(sum(), available);
    proportional(1, 2);

    // A column whose lower bound is above its share keeps the bound.
    grid->SetAutoFitColWidths(false);
    columns->Items(0)->SetMaxWidth(0);
    for (int i = 0; i < 3; ++i) columns->Items(i)->SetWidth(100);
    columns->Items(1)->SetMinWidth(available - 40);
    grid->SetAutoFitColWidths(true);
    EXPECT_EQ(columns->Items(1)->Width(), available - 40);
    EXPECT_EQ(sum(), available);
    EXPECT_NEAR(columns->Items(0)->Width(), columns->Items(2)->Width(), 1);
    columns->Items(1)->SetMinWidth(0);

    // A column out of the fitting keeps its width.
    columns->Items(2)->SetAutoFitColWidth(false);
    columns->Items(2)->SetWidth(40);
    grid->LayoutChanged();
    EXPECT_EQ(columns->Items(2)->Width(), 40);
    EXPECT_EQ(sum(), available);
    // Nothing scrolls sideways while fitting.
    EXPECT_EQ(grid->ScrollBars(), ssNone);
}

// ---- layout locks ----------------------------------------------------------------------------

namespace {

// Counts layout passes (each sets the column attributes twice) and deferred layouts handled,
// and can make the pass fail.
class TCountingGrid : public TCustomDBGridEh {
public:
    using TCustomDBGridEh::TCustomDBGridEh;
    int attributeCalls = 0;
    int deferredHandled = 0;
    bool fail = false;
    void SetColumnAttributes() override
    {
        ++attributeCalls;
        if (fail) throw Exception("layout failed");
        TCustomDBGridEh::SetColumnAttributes();
    }
    void Dispatch(TMessage& m) override
    {
        if (m.Msg == CM_DEFERLAYOUT) ++deferredHandled;
        TCustomDBGridEh::Dispatch(m);
    }
};

}  // namespace

TEST_F(GridLayout, TwoRequestsUnderTheUpdateLockGiveOneQueuedLayout)
{
    auto* grid = new TCountingGrid(form);
    ShowGrid(200, grid);
    ProcessEvents();
    grid->attributeCalls = grid->deferredHandled = 0;

    grid->BeginUpdate();
    grid->SetRowHeight(30);
    grid->SetRowLines(1);
    TMessage queued;
    EXPECT_TRUE(grid->PeekMessage(queued, CM_DEFERLAYOUT, CM_DEFERLAYOUT, PM_NOREMOVE));
    EXPECT_EQ(grid->attributeCalls, 0);
    grid->EndUpdate();
    ProcessEvents();
    EXPECT_EQ(grid->deferredHandled, 1);
    EXPECT_EQ(grid->attributeCalls, 2);  // one pass
    EXPECT_FALSE(grid->PeekMessage(queued, CM_DEFERLAYOUT, CM_DEFERLAYOUT, PM_NOREMOVE));

    // Nested layout levels lay out once, at the outermost end; a queued request goes with it.
    grid->attributeCalls = 0;
    grid->DeferLayout();
    grid->BeginLayout();
    grid->BeginLayout();
    grid->SetRowHeight(40);
    grid->EndLayout();
    EXPECT_EQ(grid->attributeCalls, 0);
    grid->EndLayout();
    EXPECT_EQ(grid->attributeCalls, 2);
    EXPECT_FALSE(grid->PeekMessage(queued, CM_DEFERLAYOUT, CM_DEFERLAYOUT, PM_NOREMOVE));
}

TEST_F(GridLayout, ARaisingLayoutLeavesNoLockHeld)
{
    auto* grid = new TCountingGrid(form);
    ShowGrid(200, grid);
    grid->fail = true;
    EXPECT_EQ(ErrorOf([&] { grid->SetRowHeight(25); }), "layout failed");
    EXPECT_EQ(grid->LayoutLock(), 0);
    EXPECT_EQ(grid->UpdateLock(), 0);
    EXPECT_EQ(grid->Columns()->UpdateCount(), 0);
    grid->fail = false;
    grid->SetRowHeight(26);
    EXPECT_EQ(grid->DefaultRowHeight(), 26);
}

TEST_F(GridLayout, FooterCountRules)
{
    TCustomDBGridEh* grid = GridOver(3);
    EXPECT_EQ(grid->GetFooterRowCount(), 1);
    grid->SetFooterRowCount(0);  // kept at one while rows reach the bottom
    EXPECT_EQ(grid->GetFooterRowCount(), 1);
    grid->SetFooterRowCount(-2);
    EXPECT_EQ(grid->GetFooterRowCount(), 1);
    grid->SetFooterRowCount(3);
    EXPECT_EQ(grid->RowCount(), 1 + 3 + 1 + 3);

    grid->SetOptionsEh(grid->OptionsEh() - TDBGridEhOptions{dghFullRows});
    EXPECT_EQ(grid->GetFooterRowCount(), 0);  // footers not shown: none
    EXPECT_EQ(grid->RowCount(), 1 + 3);
    grid->SetShowFooter(true);
    EXPECT_EQ(grid->GetFooterRowCount(), 1);
    grid->SetShowFooter(false);
    EXPECT_EQ(grid->GetFooterRowCount(), 0);
    grid->SetOptionsEh(grid->OptionsEh() + TDBGridEhOptions{dghFullRows});
    EXPECT_EQ(grid->GetFooterRowCount(), 1);
    grid->SetShowFooter(true);
    grid->SetFooterRowCount(2);
    grid->SetShowFooter(false);  // with full rows the count stays
    EXPECT_EQ(grid->GetFooterRowCount(), 2);

    // Rows of records and visible rows without title, filler and footers.
    EXPECT_EQ(grid->DataRowCount(), 3);
    EXPECT_GE(grid->VisibleDataRowCount(), 1);
}
