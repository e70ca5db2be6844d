// Recounting the footers' aggregates: two sums and a count over a client dataset of 100,000
// records through the sum list, against a plain loop that sums the same two fields of the same
// recordset row by row, in one run (target: at most 2 x the loop). Then 1,000 records appended
// under DisableControls, which must cost one recount.
//
// Usage: controls_sumlist_bench [records] [rounds]   (default 100000 5).
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "bench/common/Timing.h"
#include "controls/DBSumLst.h"
#include "platform/db/DBClient.h"
#include "platform/db/RowStore.h"

using namespace vcl;
using namespace controls;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    TClientDataSet data;
    data.FieldDefs().Add("ID", ftInteger);
    data.FieldDefs().Add("QTY", ftInteger);
    data.FieldDefs().Add("AMOUNT", ftCurrency);
    data.CreateDataSet();
    data.LogChanges = false;
    data.DisableControls();
    for (int i = 0; i < records; ++i) data.AppendRecord({i, i % 97, (i % 1000) * 0.25});
    data.EnableControls();
    data.First();

    TDBSumListProducer producer(nullptr);
    TDBSum* qty = producer.SumCollection()->Add();
    qty->SetFieldName(QStringLiteral("QTY"));
    TDBSum* amount = producer.SumCollection()->Add();
    amount->SetFieldName(QStringLiteral("AMOUNT"));
    producer.SumCollection()->Add()->SetGroupOperation(goCount);
    producer.SetDataSet(&data);
    producer.SetActive(true);

    // The reference: the same fields of the same recordset, summed in a plain loop.
    RecordsetPtr rs = data.Recordset();
    const int qtyColumn = rs->FindColumn("QTY"), amountColumn = rs->FindColumn("AMOUNT");
    int64_t loopQty = 0;
    double loopAmount = 0;
    int64_t loopCount = 0;
    auto loop = [&] {
        loopQty = 0;
        loopAmount = 0;
        loopCount = 0;
        for (RowId row : rs->VisibleRows()) {
            loopQty += rs->RowValue(row, qtyColumn).ToInt32();
            loopAmount += rs->RowValue(row, amountColumn).ToDouble();
            ++loopCount;
        }
    };
    std::vector<double> listTimes, loopTimes;
    for (int r = 0; r < rounds; ++r) {
        listTimes.push_back(benchref::Seconds([&] { producer.RecalcAll(); }));
        loopTimes.push_back(benchref::Seconds(loop));
    }
    const double list = benchref::Median(listTimes), plain = benchref::Median(loopTimes);
    const bool same = qty->SumValue().ToDouble() == static_cast<double>(loopQty) &&
                      amount->SumValue().ToDouble() == loopAmount && static_cast<int64_t>(producer.SumCollection()->Items(2)->SumValue().ToDouble()) == loopCount;
    std::printf("recount of 2 sums and a count over %d records: sum list %.2f ms, plain loop %.2f ms, ratio %.2f (target <= 2.00)%s\n",
                records, list * 1000, plain * 1000, plain > 0 ? list / plain : 0.0, same ? "" : "  VALUES DIFFER");

    const int64_t before = producer.RecalcCount();
    data.DisableControls();
    for (int i = 0; i < 1000; ++i) data.AppendRecord({records + i, 1, 1.0});
    data.EnableControls();
    const int64_t recounts = producer.RecalcCount() - before;
    std::printf("1,000 records appended under DisableControls: %lld recount(s) (target 1)\n", static_cast<long long>(recounts));
    return same && recounts == 1 ? 0 : 1;
}
