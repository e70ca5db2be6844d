// The sum-list producer over client datasets: when it counts again (open, post, delete, filter
// change, refresh; once for a batch under DisableControls), what it counts (the rows the
// dataset shows, nulls as 0), its switches (Active, ExternalRecalc, VirtualRecords), its two
// notifications, and that counting moves neither the cursor nor a grid's window.
#include <gtest/gtest.h>

#include "controls/DBSumLst.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Attaches one producer with three aggregates, a sum of QTY, a sum of PRICE and a row count, to a
// five-row dataset, then changes the data and reads the totals back. SetUp leaves the producer
// inactive, so totals stay 0 until a test calls SetActive. The tests tell whether a count took
// place from RecalcCount or from the two callback counters. The data member is declared before the
// producer and so outlives it.
class SumList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QTY runs from 1 to 5 and PRICE is 1.25 times it, so the totals start at 15 and 18.75;
        // ODD is null in the even rows.
        for (int i = 1; i <= 5; ++i) data.Add({i, i * 1.25, i % 2 == 0 ? Variant::Null() : Variant(i)});
        data.dataSet->First();
        qty = producer.SumCollection()->Add();
        qty->SetFieldName(QStringLiteral("qty"));  // datasets find fields without regard to case
        price = producer.SumCollection()->Add();
        price->SetFieldName(QStringLiteral("PRICE"));
        count = producer.SumCollection()->Add();
        // No field name is set: this aggregate counts rows, so a row with a null QTY still adds 1.
        count->SetGroupOperation(goCount);
        producer.SumListChanged = [this](TObject*) { ++changed; };
        producer.OnRecalcAll = [this](TObject*) { ++recalcs; };
        producer.SetDataSet(data.dataSet);
    }
    double Sum(TDBSum* sum) const { return sum->SumValue().ToDouble(); }

    TTestData data{{"QTY", ftInteger}, {"PRICE", ftCurrency}, {"ODD", ftInteger}};
    TDBSumListProducer producer{nullptr};
    TDBSum* qty = nullptr;
    TDBSum* price = nullptr;
    TDBSum* count = nullptr;
    int changed = 0;
    int recalcs = 0;
};

}  // namespace

TEST_F(SumList, CountsTheShownRowsWhenTheDataChanges)
{
    EXPECT_EQ(Sum(qty), 0);  // inactive
    producer.SetActive(true);
    EXPECT_EQ(Sum(qty), 15);
    EXPECT_EQ(Sum(price), 18.75);
    EXPECT_EQ(Sum(count), 5);
    EXPECT_EQ(recalcs, 1);
    EXPECT_EQ(changed, 1);

    struct TStep {
        const char* name;
        std::function<void()> run;
        double qty, count;
    };
    TDataSet* ds = data.dataSet;
    // The steps build on each other. 15 + 10 = 25; the first row goes from 1 to 101, giving 125;
    // deleting the last row takes the 10 away, giving 115; the filter drops 2 and 3 and leaves 101
    // + 4 + 5 = 110; clearing the 101 leaves 2 + 3 + 4 + 5 = 14 over five rows. Reordering them
    // changes the expected numbers.
    const TStep steps[] = {
        {"append", [&] { data.Add({10, 1.0, 1}); }, 25, 6},
        {"edit and post", [&] { ds->First(); ds->Edit(); ds->FieldByName("QTY")->SetAsInteger(101); ds->Post(); }, 125, 6},
        {"delete", [&] { ds->Last(); ds->Delete(); }, 115, 5},
        {"filter", [&] { ds->SetFilter("QTY > 3"); ds->SetFiltered(true); }, 110, 3},
        {"filter off", [&] { ds->SetFiltered(false); }, 115, 5},
        {"a null sums as 0", [&] { ds->First(); ds->Edit(); ds->FieldByName("QTY")->Clear(); ds->Post(); }, 14, 5},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_EQ(Sum(qty), step.qty);
        EXPECT_EQ(Sum(count), step.count);
    }
    // Moving through the records and starting an edit count nothing.
    const int64_t counted = producer.RecalcCount();
    ds->First();
    ds->Next();
    ds->Edit();
    ds->Cancel();
    EXPECT_EQ(producer.RecalcCount(), counted);
    // Closed: zeros.
    ds->Close();
    // The producer is still active here; closing the dataset alone brings the totals to 0.
    EXPECT_EQ(Sum(qty), 0);
    EXPECT_EQ(Sum(count), 0);
}

TEST_F(SumList, ABatchUnderDisableControlsCostsOneCount)
{
    producer.SetActive(true);
    const int64_t before = producer.RecalcCount();
    data.dataSet->DisableControls();
    for (int i = 0; i < 1000; ++i) data.Add({1, 0.5, 0});
    // Still the old number: the additions are held back until EnableControls, which then causes a
    // single count.
    EXPECT_EQ(producer.RecalcCount(), before);
    data.dataSet->EnableControls();
    EXPECT_EQ(producer.RecalcCount(), before + 1);
    // The five first rows give 15 and the thousand new ones 1 each.
    EXPECT_EQ(Sum(qty), 1015);
    EXPECT_EQ(Sum(count), 1005);
}

TEST_F(SumList, CountingMovesNeitherTheCursorNorTheGridsWindow)
{
    auto* form = new TForm(Application);
    auto* grid = new TCustomDBGridEh(form);
    grid->SetParent(form);
    grid->SetBounds(0, 0, 300, 100);
    // With the fixture's five rows this makes 45, far more than a grid 100 pixels high can show,
    // so its window could scroll.
    for (int i = 0; i < 40; ++i) data.Add({i, 1.0, 0});
    grid->SetDataSource(data.source);
    form->Show();
    ProcessEvents();
    data.dataSet->SetRecNo(30);
    // The record's place inside the grid's window. RecNo alone would still match if the window had
    // scrolled around the same record.
    const int active = grid->DataLink()->ActiveRecord();
    producer.SetActive(true);
    producer.RecalcAll();
    EXPECT_EQ(data.dataSet->RecNo(), 30);
    EXPECT_EQ(grid->DataLink()->ActiveRecord(), active);

    // A filter by event is walked: the cursor comes back as well.
    data.dataSet->OnFilterRecord = [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("QTY")->AsInteger() < 3; };
    data.dataSet->SetFiltered(true);
    data.dataSet->Last();
    const TBookmark at = data.dataSet->GetBookmark();
    producer.RecalcAll();
    // Below 3 are 1 and 2 from the fixture and 0, 1 and 2 from the added rows, 6 in all.
    EXPECT_EQ(Sum(qty), 1 + 2 + 0 + 1 + 2);
    EXPECT_EQ(data.dataSet->GetBookmark(), at);
    // The form owns the grid, so both go while the dataset they read is still alive.
    Free(form);
}

TEST_F(SumList, ExternalRecalcVirtualRecordsAndAssign)
{
    producer.SetExternalRecalc(true);
    producer.SetActive(true);  // switching on counts once
    data.Add({100, 1.0, 0});
    // The added 100 is not in the total until RecalcAll is called.
    EXPECT_EQ(Sum(qty), 15);
    producer.RecalcAll();
    EXPECT_EQ(Sum(qty), 115);

    producer.SetExternalRecalc(false);
    producer.SetVirtualRecords(true);
    EXPECT_EQ(Sum(count), data.dataSet->RecordCount());

    TDBSumListProducer copy(nullptr);
    copy.Assign(producer);
    EXPECT_TRUE(copy.Active());
    EXPECT_TRUE(copy.VirtualRecords());
    ASSERT_EQ(copy.SumCollection()->Count(), 3);
    // The name was set as "qty" and is found as "QTY", so the lookup ignores case.
    EXPECT_EQ(copy.SumCollection()->GetSumByOpAndFName(goSum, QStringLiteral("QTY")), copy.SumCollection()->Items(0));
    EXPECT_EQ(copy.SumCollection()->GetSumByOpAndFName(goCount, QString()), copy.SumCollection()->Items(2));

    // Freeing an aggregate takes it out; the others count on.
    Free(price);
    EXPECT_EQ(producer.SumCollection()->Count(), 2);
    EXPECT_EQ(Sum(qty), 115);
}
