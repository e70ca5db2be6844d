// Pages the data grid through a 100,000-record client dataset, painting every page, and does
// the same with a QTableView over a model of the same rows' texts, in one run with the same
// window size, font, columns and row height. Prints both times and their ratio (target: the
// grid at most 1.2 x the view), then the same with the money columns drawn in the money style
// (reported).
//
// Usage: controls_grid_scroll_bench [records] [rounds]   (default 100000 3; offscreen unless
// QT_QPA_PLATFORM says otherwise).
#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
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

constexpr int kColumns = 6;
const char* const kNames[] = {"矿泉水 550ml", "绿茶饮料", "方便面（红烧牛肉）", "洗衣粉 2kg", "纸巾 10包装"};

// The rows' texts as the grid shows them (the fields' display texts), read once.
class TTextModel : public QAbstractTableModel {
public:
    TTextModel(std::vector<QString> texts, std::vector<QString> titles) : texts_(std::move(texts)), titles_(std::move(titles)) {}
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(texts_.size() / kColumns);
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole) return {};
        return texts_[static_cast<size_t>(index.row()) * kColumns + static_cast<size_t>(index.column())];
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole) return {};
        return orientation == Qt::Horizontal ? titles_[static_cast<size_t>(section)] : QVariant();
    }

private:
    std::vector<QString> texts_;
    std::vector<QString> titles_;
};

template <typename Step, typename Paint>
double pageThrough(Step step, Paint paint, int& pages)
{
    QElapsedTimer timer;
    timer.start();
    pages = 0;
    while (step()) {
        paint();
        ++pages;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int records = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    int qtArgc = 1;
    TApplication app(qtArgc, argv);

    auto* ds = new TClientDataSet;
    ds->FieldDefs().Add("ID", ftInteger);
    ds->FieldDefs().Add("CODE", ftString, 10);
    ds->FieldDefs().Add("NAME", ftString, 30);
    ds->FieldDefs().Add("QTY", ftInteger);
    ds->FieldDefs().Add("PRICE", ftCurrency);
    ds->FieldDefs().Add("AMOUNT", ftCurrency);
    ds->CreateDataSet();
    ds->LogChanges = false;
    ds->DisableControls();
    for (int i = 1; i <= records; ++i) {
        const int64_t price = 150 + (i * 7919) % 99000;
        const int qty = 1 + i % 97;
        ds->AppendRecord({i, "A" + std::to_string(100000 + i), kNames[i % 5], qty, Currency{price * 100},
                          Currency{price * qty * 100}});
    }
    ds->EnableControls();
    ds->First();

    std::vector<QString> texts;
    texts.reserve(static_cast<size_t>(records) * kColumns);
    for (ds->First(); !ds->Eof(); ds->Next())
        for (int c = 0; c < kColumns; ++c) texts.push_back(QString::fromStdString(ds->Fields()[c]->DisplayText()));
    ds->First();
    auto* source = new TDataSource;
    source->SetDataSet(ds);

    auto* form = new TForm(Application);
    form->SetBounds(0, 0, 900, 700);
    auto* grid = new TCustomDBGridEh(form);
    grid->SetParent(form);
    grid->SetAlign(alClient);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
    const int widths[kColumns] = {60, 90, 180, 60, 140, 160};
    std::vector<QString> titles;
    for (int c = 0; c < kColumns; ++c) {
        TZevColumn* column = grid->Columns()->Add();
        column->SetFieldName(QString::fromStdString(ds->Fields()[c]->FieldName()));
        column->SetWidth(widths[c]);
        titles.push_back(column->Title()->Caption());
    }
    form->Show();
    grid->SetDataSource(source);
    QApplication::processEvents();
    QWidget* gridView = grid->ClientWidget();

    // The view: same outer size, font, column widths and row height (with their lines).
    TTextModel model(texts, titles);
    QTableView view;
    view.setModel(&model);
    const QFont font = grid->Font()->ToQFont();
    view.setFont(font);
    view.horizontalHeader()->setFont(font);
    view.horizontalHeader()->setMinimumSectionSize(1);
    view.verticalHeader()->setMinimumSectionSize(1);
    for (int c = 0; c < kColumns; ++c) view.horizontalHeader()->resizeSection(c, widths[c] + grid->GridLineWidth());
    view.verticalHeader()->setDefaultSectionSize(grid->DefaultRowHeight() + grid->GridLineWidth());
    view.verticalHeader()->setFixedWidth(grid->ColWidths(0) + grid->GridLineWidth());
    view.horizontalHeader()->setFixedHeight(grid->RowHeights(0) + grid->GridLineWidth());
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    view.resize(grid->Width(), grid->Height());
    view.show();
    QApplication::processEvents();

    auto gridStep = [&] {
        if (ds->Eof()) return false;
        const int before = ds->RecNo();
        grid->Perform(WM_VSCROLL, SB_PAGEDOWN, 0);
        return ds->RecNo() != before;
    };
    auto viewStep = [&] {
        QScrollBar* bar = view.verticalScrollBar();
        if (bar->value() >= bar->maximum()) return false;
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return true;
    };
    auto runGrid = [&](int& pages) {
        ds->First();
        gridView->repaint();
        return pageThrough(gridStep, [&] { gridView->repaint(); }, pages);
    };
    auto runView = [&](int& pages) {
        view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        view.viewport()->repaint();
        return pageThrough(viewStep, [&] { view.viewport()->repaint(); }, pages);
    };

    std::vector<double> gridTimes, viewTimes, moneyTimes;
    int gridPages = 0, viewPages = 0, moneyPages = 0;
    for (int i = 0; i < rounds; ++i) {
        gridTimes.push_back(runGrid(gridPages));
        viewTimes.push_back(runView(viewPages));
    }
    grid->SetDrawCurrency(true);
    QApplication::processEvents();
    for (int i = 0; i < rounds; ++i) moneyTimes.push_back(runGrid(moneyPages));

    const double g = median(gridTimes), v = median(viewTimes), m = median(moneyTimes);
    const double gPage = g / std::max(1, gridPages), vPage = v / std::max(1, viewPages), mPage = m / std::max(1, moneyPages);
    std::printf("records: %d, %d columns, %d visible rows a page\n", records, kColumns, grid->VisibleDataRowCount());
    std::printf("data grid:             %d pages, %.1f ms (%.3f ms a page)\n", gridPages, g, gPage);
    std::printf("QTableView:            %d pages, %.1f ms (%.3f ms a page)\n", viewPages, v, vPage);
    std::printf("data grid with money:  %d pages, %.1f ms (%.3f ms a page)\n", moneyPages, m, mPage);
    std::printf("ratio grid / view a page: %.2f (target <= 1.20); with money columns: %.2f (reported); median of %d rounds\n",
                gPage / vPage, mPage / vPage, rounds);
    Free(form);
    delete source;
    delete ds;
    return 0;
}
