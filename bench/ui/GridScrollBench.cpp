// Scrolls the string grid through 10,000 rows x 30 columns page by page, painting every page,
// and does the same with a QTableView over a model of the same texts, in one run with the same
// size and font. Prints both times and their ratio (target: the grid at most 1.5 x the view).
//
// Usage: ui_grid_bench [rounds]   (runs on the offscreen platform unless QT_QPA_PLATFORM says)
#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/ui/Forms.h"
#include "platform/ui/Grids.h"

using namespace vcl;

namespace {

constexpr int kRows = 10000;
constexpr int kCols = 30;

// The texts of the cells, row 0 and column 0 being the headings.
struct TTexts {
    std::vector<QString> cells;
    TTexts() : cells(size_t(kRows) * kCols)
    {
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                QString s;
                if (r == 0) s = QStringLiteral("列%1").arg(c);
                else if (c == 0) s = QString::number(r);
                else if (c % 3 == 1) s = QStringLiteral("商品%1号").arg(r * 31 + c);
                else s = QString::number((r * 7919 + c * 104729) % 100000 / 100.0, 'f', 2);
                cells[size_t(r) * kCols + size_t(c)] = s;
            }
    }
    const QString& At(int col, int row) const { return cells[size_t(row) * kCols + size_t(col)]; }
};

class TTextModel : public QAbstractTableModel {
public:
    explicit TTextModel(const TTexts& texts) : texts_(texts) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kRows - 1; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kCols - 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole) return {};
        return texts_.At(index.column() + 1, index.row() + 1);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole) return {};
        return orientation == Qt::Horizontal ? texts_.At(section + 1, 0) : texts_.At(0, section + 1);
    }

private:
    const TTexts& texts_;
};

// Pages down from the top to the end through the scroll bar, painting each page at once.
template <typename Paint>
double ScrollThrough(QScrollBar* bar, Paint paint, int& pages)
{
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    paint();
    QElapsedTimer timer;
    timer.start();
    pages = 0;
    while (bar->value() < bar->maximum()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        paint();
        ++pages;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    const TTexts texts;
    const int width = 1000, height = 700;

    auto* form = new TForm(Application);
    form->SetBounds(0, 0, width, height);
    auto* grid = new TStringGrid(form);
    grid->SetParent(form);
    grid->SetAlign(alClient);
    grid->SetColCount(kCols);
    grid->SetRowCount(kRows);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) grid->SetCells(c, r, texts.At(c, r));
    form->Show();
    QApplication::processEvents();
    auto* area = qobject_cast<QAbstractScrollArea*>(grid->Widget());
    QWidget* gridView = grid->ClientWidget();

    // The view: same outer size, same font, cells as wide and high as the grid's with their
    // lines, headings for the fixed row and column.
    TTextModel model(texts);
    QTableView view;
    view.setModel(&model);
    view.setFont(grid->Font()->ToQFont());
    view.horizontalHeader()->setFont(grid->Font()->ToQFont());
    view.verticalHeader()->setFont(grid->Font()->ToQFont());
    view.horizontalHeader()->setMinimumSectionSize(1);
    view.verticalHeader()->setMinimumSectionSize(1);
    view.horizontalHeader()->setDefaultSectionSize(grid->DefaultColWidth() + grid->GridLineWidth());
    view.verticalHeader()->setDefaultSectionSize(grid->DefaultRowHeight() + grid->GridLineWidth());
    view.verticalHeader()->setFixedWidth(grid->DefaultColWidth() + grid->GridLineWidth());
    view.horizontalHeader()->setFixedHeight(grid->DefaultRowHeight() + grid->GridLineWidth());
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    view.resize(area->size());
    view.show();
    QApplication::processEvents();

    std::vector<double> gridTimes, viewTimes;
    int gridPages = 0, viewPages = 0;
    for (int i = 0; i < rounds; ++i) {
        gridTimes.push_back(ScrollThrough(area->verticalScrollBar(), [&] { gridView->repaint(); }, gridPages));
        viewTimes.push_back(ScrollThrough(view.verticalScrollBar(), [&] { view.viewport()->repaint(); }, viewPages));
    }
    std::sort(gridTimes.begin(), gridTimes.end());
    std::sort(viewTimes.begin(), viewTimes.end());
    const double g = gridTimes[gridTimes.size() / 2], v = viewTimes[viewTimes.size() / 2];
    std::printf("grid base (TStringGrid): %d pages of %d rows x %d columns, %.1f ms (%.3f ms a page)\n", gridPages,
                grid->VisibleRowCount(), grid->VisibleColCount(), g, g / std::max(1, gridPages));
    std::printf("QTableView:              %d pages, %.1f ms (%.3f ms a page)\n", viewPages, v,
                v / std::max(1, viewPages));
    std::printf("ratio grid / view: %.2f for the whole scroll (target <= 1.50), %.2f a page; median of %d rounds\n",
                g / v, (g / std::max(1, gridPages)) / (v / std::max(1, viewPages)), rounds);
    Free(form);
    return 0;
}
