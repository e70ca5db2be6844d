// The data grid's memory against the size of its dataset: for 1,000 and for 100,000 records,
// the heap in use with the dataset fully read and no grid, then with a shown grid paged from
// the first record to the last, painting every page. The grid's share (the difference) must
// not grow with the record count (within 1 MiB), and at every page the grid's rows must stay
// within the data link's buffer plus the title, filler and footer rows.
//
// Usage: controls_grid_bench [records...]   (default 1000 100000; offscreen unless
// QT_QPA_PLATFORM says otherwise). Exit status 1 when a target is missed.
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/DBGridEh.h"
#include "platform/db/DBClient.h"
#include "platform/ui/Forms.h"

using namespace vcl;
using namespace controls;

namespace {

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

struct TRun {
    int records = 0;
    size_t dataSetHeap = 0;  // heap with the dataset read, no grid
    size_t gridHeap = 0;     // heap with the grid shown, after paging through
    int pages = 0;
    double ms = 0;
    int maxRows = 0;       // the most rows the grid had
    int maxAllowed = 0;    // buffer count + title + filler + footers at that page
    bool rowsWithin = true;
};

TRun run(int records)
{
    TRun r;
    r.records = records;
    auto* ds = new TClientDataSet;
    ds->FieldDefs().Add("ID", ftInteger);
    ds->FieldDefs().Add("NAME", ftString, 20);
    ds->FieldDefs().Add("AMOUNT", ftCurrency);
    ds->CreateDataSet();
    ds->LogChanges = false;
    ds->DisableControls();
    for (int i = 1; i <= records; ++i)
        ds->AppendRecord({i, "商品" + std::to_string(i), Currency{static_cast<int64_t>(i) * 12345}});
    ds->EnableControls();
    ds->First();
    auto* source = new TDataSource;
    source->SetDataSet(ds);
    QApplication::processEvents();
    r.dataSetHeap = heapInUse();

    auto* form = new TForm(Application);
    form->SetBounds(0, 0, 640, 600);
    auto* grid = new TCustomDBGridEh(form);
    grid->SetParent(form);
    grid->SetAlign(alClient);
    grid->SetShowFooter(true);
    grid->SetDrawCurrency(true);
    form->Show();
    grid->SetDataSource(source);
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    for (;;) {
        grid->Repaint();
        const int allowed = grid->DataLink()->BufferCount() + grid->TitleOffset() + 1 + grid->GetFooterRowCount();
        if (grid->RowCount() > r.maxRows) {
            r.maxRows = grid->RowCount();
            r.maxAllowed = allowed;
        }
        if (grid->RowCount() > allowed) r.rowsWithin = false;
        ++r.pages;
        if (ds->Eof()) break;
        ds->MoveBy(grid->DataLink()->BufferCount());
    }
    r.ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    QApplication::processEvents();
    r.gridHeap = heapInUse();

    Free(form);
    QApplication::processEvents();
    Free(source);
    Free(ds);
    return r;
}

double mib(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {1000, 100000};
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    run(100);  // fonts, glyph caches and the platform's first-use objects settle first

    std::vector<TRun> runs;
    bool ok = true;
    for (int records : sizes) {
        const TRun r = run(records);
        runs.push_back(r);
        const long long share = static_cast<long long>(r.gridHeap) - static_cast<long long>(r.dataSetHeap);
        std::printf("%7d records: dataset %.2f MiB, with the grid %.2f MiB, grid's share %.3f MiB; %d pages in %.1f ms "
                    "(%.3f ms a page); at most %d rows (buffer + title + filler + footers %d)%s\n",
                    r.records, mib(static_cast<long long>(r.dataSetHeap)), mib(static_cast<long long>(r.gridHeap)),
                    mib(share), r.pages, r.ms, r.ms / std::max(1, r.pages), r.maxRows, r.maxAllowed,
                    r.rowsWithin ? "" : "  ROWS BEYOND THE BUFFER");
        ok = ok && r.rowsWithin;
    }
    if (runs.size() >= 2) {
        const auto share = [](const TRun& r) {
            return static_cast<long long>(r.gridHeap) - static_cast<long long>(r.dataSetHeap);
        };
        const long long growth = share(runs.back()) - share(runs.front());
        const bool within = std::llabs(growth) <= 1024 * 1024;
        std::printf("grid's share at %d against %d records: %+.3f MiB (target within 1 MiB): %s\n", runs.back().records,
                    runs.front().records, mib(growth), within ? "met" : "MISSED");
        ok = ok && within;
    }
    return ok ? 0 : 1;
}
