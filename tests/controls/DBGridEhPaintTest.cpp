// The grid's painting on shown grids over real datasets, checked on grabbed images pixel by
// pixel: row colours and the filler row's stripes, the null row, money cells and heads, check
// boxes, sort markers, indicator pictures, the lines of the flat and 3-D looks, the footer band,
// the flat frame, a cell whose owner drawing raises, and the default drawing helpers against
// the grid's own cells.
#include <gtest/gtest.h>

#include <QSet>
#include <functional>

#include "platform/ui/WinGdi.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Drops the alpha byte so the result compares directly with At, which masks the same way: an
// opaque red of 0xFFFF0000 becomes 0xFF0000.
QRgb Rgb(TColor color) { return ToQColor(color).rgb() & 0xFFFFFF; }

// A test calls GridOver first, since Shot, Cell and FillerRow use the grid it stores. It then
// changes settings, takes a Shot and compares it in one of two ways: single pixels through At and
// Rgb, or a whole rectangle through Mismatches, which repaints the expected content separately. A
// shot is a snapshot, so a new one is needed after each change. The fixture holds the grid by
// plain pointer and doesn't delete it.
class GridPaint : public FormTest {
protected:
    // A shown grid, 300 pixels of client height, over `records` rows of (ID, NAME).
    TCustomDBGridEh* GridOver(int records, std::initializer_list<TFieldSpec> fields = {{"ID", ftInteger}, {"NAME", ftString, 20}},
                              std::function<void(TTestData&, int)> row = nullptr)
    {
        data = std::make_unique<TTestData>(fields);
        for (int i = 0; i < records; ++i) {
            // The callback gets a zero-based index, while the default rows count from one: i = 0
            // adds (1, "r1"). The default supplies two values whatever fields were passed, so a
            // third field gets no value here.
            if (row) row(*data, i);
            else data->Add({i + 1, "r" + std::to_string(i + 1)});
        }
        // The cursor goes back to the first record before the grid is bound, so tests start with
        // record 0 current and shown right under the title.
        data->dataSet->First();
        grid = ShowGrid(300);
        grid->SetDataSource(data->source);
        ProcessEvents();
        return grid;
    }

    QImage Shot()
    {
        ProcessEvents();
        // The client widget is grabbed rather than the whole control, so image coordinates match
        // those of CellRect. This takes one image pixel per widget pixel, that is a device pixel
        // ratio of 1.
        return grid->ClientWidget()->grab().toImage();
    }
    static QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
    // The cell of data column `dataCol` in record row `record` (-1: the title row).
    TRect Cell(int dataCol, int record) const
    {
        // With a title row the offset is 1, so record -1 gives grid row 0 and record 0 gives row
        // 1. The record number counts from the top of the view and equals the dataset position
        // while nothing is scrolled.
        return grid->CellRect(grid->DataToRawColumn(dataCol), record + grid->TitleOffset());
    }
    // The filler is the last row above the footers: with a RowCount of 6 and one footer row it is
    // row 4.
    int FillerRow() const { return grid->RowCount() - grid->GetFooterRowCount() - 1; }

    // Pixels of `rect` in the shot that differ from what `draw` paints into a bitmap of the
    // rectangle's size (drawn at 0, 0).
    static int Mismatches(const QImage& shot, const TRect& rect, const std::function<void(TCanvas&, const TRect&)>& draw)
    {
        // Drawing at the origin lets the callback ignore where the cell lies; the loop adds
        // rect.Left and rect.Top back when it reads the shot. An empty rectangle returns 0 without
        // comparing anything, so the caller must pass a cell that is really on screen.
        TBitmap bitmap(rect.Width(), rect.Height());
        draw(*bitmap.Canvas(), TRect(0, 0, rect.Width(), rect.Height()));
        const QImage& expected = bitmap.Image();
        int differing = 0;
        for (int y = 0; y < rect.Height(); ++y)
            for (int x = 0; x < rect.Width(); ++x)
                if (At(shot, rect.Left + x, rect.Top + y) != (expected.pixel(x, y) & 0xFFFFFF)) ++differing;
        return differing;
    }
    // Opaque pixels of an image-list picture that are not found at (x, y) of the shot.
    static int PictureMismatches(const QImage& shot, const QImage& picture, int x, int y)
    {
        int differing = 0;
        for (int py = 0; py < picture.height(); ++py)
            for (int px = 0; px < picture.width(); ++px) {
                // Pixels that are not fully opaque are skipped because their colour in the shot
                // depends on the background under them.
                const QRgb p = picture.pixel(px, py);
                if (qAlpha(p) == 255 && At(shot, x + px, y + py) != (p & 0xFFFFFF)) ++differing;
            }
        return differing;
    }

    std::unique_ptr<TTestData> data;
    TCustomDBGridEh* grid = nullptr;
};

}  // namespace

TEST_F(GridPaint, RowsAlternateAndTheFillerStripesContinueThem)
{
    GridOver(3);
    // A stripe is a row plus the line under it. With a row height of 17 and a line of 1 the pitch
    // is 18, and the line is at offset 17, which is pitch - 1.
    const int pitch = grid->DefaultRowHeight() + grid->GridLineWidth();
    // Colours and cell rectangles are read from the grid on each call, so the same check still
    // fits after the indicator column has shifted the data columns or the grid colour has changed.
    auto check = [&](const QImage& shot, TColor stripeLine) {
        for (int r = 0; r < 3; ++r) {
            const TRect cell = Cell(1, r);
            // The probe sits near the right edge at half height, beyond the short text of the NAME
            // column, so it hits plain background. Rows 0 and 2 expect the single colour, row 1
            // the double one.
            EXPECT_EQ(At(shot, cell.Right - 3, cell.Top + cell.Height() / 2), Rgb(r % 2 ? grid->ColorDouble() : grid->ColorSingle()))
                << "row " << r;
        }
        const TRect filler = grid->CellRect(grid->DataToRawColumn(1), FillerRow());
        // Three records end on the single colour, so stripe 1 must be double, stripe 2 single and
        // stripe 3 double. The parity test on k fits because the number of rows above is odd.
        for (int k = 1; k <= 3; ++k) {
            const int top = filler.Top + (k - 1) * pitch;
            EXPECT_EQ(At(shot, filler.Right - 3, top + pitch / 2), Rgb(k % 2 ? grid->ColorDouble() : grid->ColorSingle()))
                << "stripe " << k;
            EXPECT_EQ(At(shot, filler.Right - 3, top + pitch - 1), Rgb(stripeLine)) << "line under stripe " << k;
        }
    };
    check(Shot(), clSilver);

    // The indicator's stripes: the fixed colour under grey lines.
    grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
    const QImage withIndicator = Shot();
    // With dgIndicator on, raw column 0 is the indicator, which is why data columns are addressed
    // through DataToRawColumn elsewhere.
    const TRect indicator = grid->CellRect(0, FillerRow());
    EXPECT_EQ(At(withIndicator, indicator.Left + 4, indicator.Top + pitch / 2), Rgb(grid->FixedColor()));
    EXPECT_EQ(At(withIndicator, indicator.Left + 4, indicator.Top + pitch - 1), Rgb(clGray));
    check(withIndicator, clSilver);

    // On a silver grid the lines turn grey so that they stay visible.
    grid->SetColor(clSilver);
    check(Shot(), clGray);
}

TEST_F(GridPaint, AnEmptyDatasetHandsTheNullRowToTheOwnerDrawHandler)
{
    GridOver(0);
    std::vector<std::pair<TRect, bool>> drawn;
    // The handler paints nothing and just records its calls. A shot may paint the cell more than
    // once, so the checks below look at the first call and don't count them.
    grid->Columns()->Items(1)->OnOwnerDrawCell = [&](TZevColumn*, const TRect& rect, int, int, const QString& value,
                                                    bool nullRow) {
        EXPECT_TRUE(value.isEmpty());
        drawn.emplace_back(rect, nullRow);
    };
    const QImage shot = Shot();
    ASSERT_FALSE(drawn.empty());
    // Though there is no record, the null row takes the place of record 0, directly under the
    // title.
    EXPECT_EQ(drawn.front().first, Cell(1, 0));
    EXPECT_TRUE(drawn.front().second);
    // The stripes under the empty row start with the double colour (seen in the other column).
    const TRect filler = grid->CellRect(grid->DataToRawColumn(0), FillerRow());
    EXPECT_EQ(At(shot, filler.Right - 3, filler.Top + 3), Rgb(grid->ColorDouble()));
}

TEST_F(GridPaint, MoneyBodyAndHeadOrPlainText)
{
    // One positive and one negative amount: row 0 holds 1234.25 and row 1 holds -56.5, so the
    // minus sign is covered too.
    GridOver(2, {{"ID", ftInteger}, {"PRICE", ftCurrency}}, [](TTestData& d, int i) { d.Add({i + 1, i ? -56.5 : 1234.25}); });
    grid->Columns()->Items(1)->SetWidth(130);
    grid->SetDrawCurrency(true);
    // Both the grid and the column must be in money mode, or the comparisons below would be
    // against the wrong kind of cell. ASSERT ends the test here in that case.
    ASSERT_TRUE(grid->MoneyShown());
    TZevColumn* price = grid->Columns()->Items(1);
    ASSERT_TRUE(price->Currency());
    TMoneyStyle* money = grid->CurrencyStyle();
    QImage shot = Shot();

    const TRect title = Cell(1, -1);
    // The money head takes the lowest CHNHeight pixels of the title: with a bottom of 40 and a
    // height of 16 the strip runs from 24 to 40. The caption above it is left out of the
    // comparison.
    const TRect strip(title.Left, title.Bottom - money->CHNHeight(), title.Right, title.Bottom);
    EXPECT_EQ(Mismatches(shot, strip,
                         [&](TCanvas& c, const TRect& r) {
                             c.Brush()->SetColor(price->Title()->Color());
                             c.FillRect(r);
                             c.Font()->Assign(*price->Title()->Font());
                             money->paintHead(&c, r);
                         }),
              0);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(Mismatches(shot, Cell(1, r),
                             [&](TCanvas& c, const TRect& rect) {
                                 c.Font()->Assign(*price->Font());
                                 // The row colour is handed to paintBody through the brush, so it
                                 // has to be set before the call. The text passed carries two
                                 // decimals, as the cell shows them: -56.5 becomes "-56.50".
                                 c.Brush()->SetColor(r % 2 ? grid->ColorDouble() : grid->ColorSingle());
                                 money->paintBody(&c, r ? QStringLiteral("-56.50") : QStringLiteral("1234.25"), rect, false);
                             }),
                  0)
            << "row " << r;
    }

    // Without DrawCurrency: the display text as any other cell, and no head.
    data->dataSet->Next();
    // DisplayText belongs to the current record, so the cursor moves to record 1 to read it and
    // then back. Without the return, the cell checked below would be in the current row.
    const QString text = QString::fromStdString(data->dataSet->FieldByName("PRICE")->DisplayText());
    data->dataSet->First();
    grid->SetDrawCurrency(false);
    EXPECT_FALSE(price->Currency());
    shot = Shot();
    EXPECT_EQ(Mismatches(shot, Cell(1, 1),
                         [&](TCanvas& c, const TRect& r) {
                             c.Font()->Assign(*price->Font());
                             c.Brush()->SetColor(grid->ColorDouble());
                             WriteTextEh(&c, r, true, 2, 2, text, price->Alignment(), tlTop, false, false, 0, 0);
                         }),
              0);
    // The strip keeps the rectangle measured while the head was shown. The same painting that
    // matched to the pixel before must now differ somewhere.
    EXPECT_NE(Mismatches(shot, strip,
                         [&](TCanvas& c, const TRect& r) {
                             c.Brush()->SetColor(price->Title()->Color());
                             c.FillRect(r);
                             money->paintHead(&c, r);
                         }),
              0);
}

TEST_F(GridPaint, CheckBoxesAndGlyphs)
{
    // The three rows cover the three states of a nullable boolean: true, false and null, in that
    // order.
    GridOver(3, {{"ID", ftInteger}, {"PAID", ftBoolean}}, [](TTestData& d, int i) {
        if (i == 2) d.Add({i + 1, Variant::Null()});
        else d.Add({i + 1, i == 0});
    });
    TZevColumn* paid = grid->Columns()->Items(1);
    paid->SetCheckboxes(true);
    QImage shot = Shot();
    // Indexed by record: checked for true, no flag for false, and the three-state checked look for
    // null.
    const unsigned states[] = {win::DFCS_CHECKED, 0, win::DFCS_BUTTON3STATE | win::DFCS_CHECKED};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Mismatches(shot, Cell(1, r),
                             [&](TCanvas& c, const TRect& rect) {
                                 c.Brush()->SetColor(r % 2 ? grid->ColorDouble() : grid->ColorSingle());
                                 c.FillRect(rect);
                                 // Centring at the origin gives the same pixel as centring in the
                                 // grid: moving the cell by Left adds twice Left to the sum, so
                                 // the halving rounds alike. A width of 60 and a glyph of 13 give
                                 // (60 - 13) / 2 = 23.
                                 TRect box = Bounds((rect.Left + rect.Right - CheckGlyphWidth()) / 2,
                                                    (rect.Top + rect.Bottom - CheckGlyphHeight()) / 2, CheckGlyphWidth(),
                                                    CheckGlyphHeight());
                                 c.IntersectClipRect(rect);
                                 win::DrawFrameControl(&c, &box, win::DFC_BUTTON, win::DFCS_BUTTONCHECK | states[r]);
                             }),
                  0)
            << "row " << r;
    }

    // Only a checked picture: checked rows show it, the others nothing.
    TBitmap glyph(7, 5);
    glyph.Canvas()->Brush()->SetColor(clRed);
    glyph.Canvas()->FillRect(TRect(0, 0, 7, 5));
    glyph.Canvas()->SetPixel(0, 4, clWhite);  // the transparent colour (bottom left)
    paid->SetGlyphCheck(&glyph);
    shot = Shot();
    const TRect checked = Cell(1, 0);
    // The glyph is centred like the box. For a 7 by 5 picture (cx + 3, cy + 2) is its middle, and
    // (cx, cy + 4) is the bottom left corner, where the row colour must show through.
    const int cx = (checked.Left + checked.Right - 7) / 2, cy = (checked.Top + checked.Bottom - 5) / 2;
    EXPECT_EQ(At(shot, cx + 3, cy + 2), Rgb(clRed));
    EXPECT_EQ(At(shot, cx, cy + 4), Rgb(grid->ColorSingle()));  // transparent
    // Row 1 is false and row 2 null. Every pixel of both cells must have the row colour, which
    // also proves that the standard check box no longer appears.
    for (int r : {1, 2}) {
        const TRect cell = Cell(1, r);
        int others = 0;
        for (int y = cell.Top; y < cell.Bottom; ++y)
            for (int x = cell.Left; x < cell.Right; ++x)
                if (At(shot, x, y) != Rgb(r % 2 ? grid->ColorDouble() : grid->ColorSingle())) ++others;
        EXPECT_EQ(others, 0) << "row " << r;
    }
}

TEST_F(GridPaint, SortMarkersWithTheirNumbers)
{
    GridOver(2);
    // The option is set before the markers so that both columns can stay marked; the assertion on
    // the count of two confirms it.
    grid->SetOptionsEh(grid->OptionsEh() + TDBGridEhOptions{dghMultiSortMarking});
    grid->Columns()->Items(0)->Title()->SetSortMarker(smDownEh);
    grid->Columns()->Items(1)->Title()->SetSortMarker(smUpEh);
    ASSERT_EQ(grid->SortMarkedColumns().size(), 2u);
    const QImage shot = Shot();
    TCustomImageList* markers = grid->SortMarkerImages();
    // This bitmap serves for measuring text in the marker font and is never drawn on, so its size
    // doesn't matter.
    TBitmap measure(1, 1);
    measure.Canvas()->Font()->Assign(*SortMarkerFont());
    for (int c = 0; c < 2; ++c) {
        TRect r = Cell(c, -1);
        r.Inflate(-1, -1);  // a 3-D title
        const QString number = QString::number(c + 1);
        const int numberWidth = measure.Canvas()->TextWidth(number);
        // Counted from the right: a gap of 2, the number, then the marker. With r.Right at 100, a
        // number 6 wide and a marker 9 wide, the marker starts at 83 and the number covers 92 to
        // 97.
        const int x = r.Right - markers->Width() - numberWidth - 2;
        const int y = (r.Top + r.Bottom - markers->Height()) / 2;
        // Picture 0 stands for smDownEh, set on column 0, and picture 1 for smUpEh, set on column
        // 1.
        EXPECT_EQ(PictureMismatches(shot, markers->Image(c == 0 ? 0 : 1), x, y), 0) << "column " << c;
        // The order number right of the marker, written dark on the title.
        int inked = 0;
        // The digit is not compared pixel by pixel, as its smoothing may vary. It is enough that
        // more than three dark pixels lie where it belongs, starting one pixel above the marker's
        // top.
        for (int py = y - 1; py < y - 1 + measure.Canvas()->TextHeight(number); ++py)
            for (int px = r.Right - numberWidth - 2; px < r.Right - 2; ++px)
                if (qGray(At(shot, px, py)) < 96) ++inked;
        EXPECT_GT(inked, 3) << "column " << c;
    }
}

TEST_F(GridPaint, IndicatorPicturesFollowTheDatasetState)
{
    GridOver(3);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
    TCustomImageList* images = grid->IndicatorImages();
    // Recomputes where the picture must lie: inside the one-pixel edge of the indicator cell, one
    // pixel from its right side and centred vertically.
    auto pictureAt = [&](const QImage& shot, int record, int index) {
        TRect r = grid->CellRect(0, record + grid->TitleOffset());
        r.Inflate(-1, -1);
        return PictureMismatches(shot, images->Image(index), r.Right - images->Width() - 1,
                                 (r.Top + r.Bottom - images->Height()) / 2);
    };
    // Picture 0 belongs to browsing, 1 to editing and 2 to inserting. Each edit is cancelled
    // before the cursor moves, so nothing is posted and the next check starts from browsing.
    EXPECT_EQ(pictureAt(Shot(), 0, 0), 0);
    data->dataSet->Edit();
    EXPECT_EQ(pictureAt(Shot(), 0, 1), 0);
    data->dataSet->Cancel();
    data->dataSet->Next();
    // The cursor is on record 1, so the new record appears in that row and its picture is looked
    // for there.
    data->dataSet->Insert();
    EXPECT_EQ(pictureAt(Shot(), 1, 2), 0);
    data->dataSet->Cancel();
    data->dataSet->First();

    // Selected rows: the dark colour; the current one with the white arrow.
    grid->SetOptions(grid->Options() + TDBGridOptions{dgMultiSelect});
    // Selection works on the current record, so the cursor has to walk: record 0 is selected, then
    // record 2, and the return to the first leaves record 1 as the unselected one.
    grid->SelectedRows()->SetCurrentRowSelected(true);
    data->dataSet->Next();
    data->dataSet->Next();
    grid->SelectedRows()->SetCurrentRowSelected(true);
    data->dataSet->First();
    const QImage shot = Shot();
    EXPECT_EQ(pictureAt(shot, 0, 5), 0);
    // Raw rows, with the title in row 0: row 1 is selected and current, row 3 is selected but not
    // current, row 2 is neither.
    const TRect current = grid->CellRect(0, 1), other = grid->CellRect(0, 3), plain = grid->CellRect(0, 2);
    EXPECT_EQ(At(shot, current.Left + 2, current.Top + 2), 0x404040u);
    // A selected row that is not current has no picture, so the whole inside is one colour. ASSERT
    // stops at the first wrong pixel instead of reporting each one.
    for (int y = other.Top + 1; y < other.Bottom - 1; ++y)
        for (int x = other.Left + 1; x < other.Right - 1; ++x) ASSERT_EQ(At(shot, x, y), 0x404040u) << x << "," << y;
    EXPECT_EQ(At(shot, plain.Left + 3, plain.Top + 3), Rgb(grid->FixedColor()));
}

TEST_F(GridPaint, LinesOfTheFlatAnd3DLooks)
{
    GridOver(3);
    // Bottom is exclusive, so the pixel at title.Bottom is the first one below the cell, where the
    // line runs. Halfway across the cell it stays clear of the vertical lines.
    auto titleLine = [&](const QImage& shot) {
        const TRect title = Cell(1, -1);
        return At(shot, title.Left + title.Width() / 2, title.Bottom);
    };
    EXPECT_EQ(titleLine(Shot()), Rgb(clBlack));
    grid->SetFlat(true);
    EXPECT_EQ(titleLine(Shot()), Rgb(clGray));
    grid->SetFlatDarkLines(true);
    EXPECT_EQ(titleLine(Shot()), Rgb(clBlack));
    // Back to the 3-D look, because the flat settings change the line colours the next checks rely
    // on.
    grid->SetFlat(false);
    grid->SetFlatDarkLines(false);

    // A frozen column is lined as data unless it keeps the fixed look.
    grid->SetFrozenCols(1);
    // No indicator is shown here, so the frozen column is the one fixed column.
    ASSERT_EQ(grid->FixedCols(), 1);
    auto frozenLine = [&](const QImage& shot) {
        const TRect cell = Cell(0, 0);
        return At(shot, cell.Left + cell.Width() / 2, cell.Bottom);
    };
    EXPECT_EQ(frozenLine(Shot()), Rgb(clSilver));
    grid->SetOptionsEh(grid->OptionsEh() + TDBGridEhOptions{dghFrozen3D});
    EXPECT_EQ(frozenLine(Shot()), Rgb(clBlack));
    // The fixed look is taken off again so that column 0 has silver data lines. A black line above
    // its footer then comes from the footer colour and not from the column.
    grid->SetOptionsEh(grid->OptionsEh() - TDBGridEhOptions{dghFrozen3D});

    // Footers shown in the button face colour: fixed lines, and one along their top across the
    // frozen column too.
    grid->SetShowFooter(true);
    ProcessEvents();
    const int footerRow = grid->RowCount() - 1;
    // The line above the footer row is one pixel over the cell's top. It is read both for the
    // frozen column and for the scrolling one.
    auto footerTop = [&](const QImage& shot, int dataCol) {
        const TRect cell = grid->CellRect(grid->DataToRawColumn(dataCol), footerRow);
        return At(shot, cell.Left + cell.Width() / 2, cell.Top - 1);
    };
    QImage shot = Shot();
    // With the footer's initial colour the line above it is still a silver data line, which gives
    // the black one below something to differ from.
    EXPECT_EQ(footerTop(shot, 1), Rgb(clSilver));
    grid->SetFooterColor(clBtnFace);
    shot = Shot();
    EXPECT_EQ(footerTop(shot, 1), Rgb(clBlack));
    EXPECT_EQ(footerTop(shot, 0), Rgb(clBlack));
    const TRect footer = grid->CellRect(grid->DataToRawColumn(1), footerRow);
    EXPECT_EQ(At(shot, footer.Right - 3, footer.Top + 3), Rgb(clBtnFace));
}

TEST_F(GridPaint, TheFlatLookHasAOnePixelSunkenFrame)
{
    GridOver(3);
    EXPECT_EQ(grid->FlatFrameWidth(), 0);
    // Two pixels at the top and two at the bottom make 4. The flat frame takes one on each side,
    // which gives the 2 expected below.
    EXPECT_EQ(grid->Height() - grid->ClientHeight(), 4);  // the 3-D client edge
    grid->SetFlat(true);
    ProcessEvents();
    EXPECT_EQ(grid->FlatFrameWidth(), 1);
    EXPECT_EQ(grid->Height() - grid->ClientHeight(), 2);
    // The frame lies outside the client area, so the whole control is grabbed here and Shot can't
    // be used. Dark on the left and top with light on the right and bottom makes it look sunken;
    // the midpoints avoid the corners.
    const QImage whole = grid->Widget()->grab().toImage();
    const int h = whole.height(), w = whole.width();
    EXPECT_EQ(At(whole, 0, h / 2), Rgb(clBtnShadow));
    EXPECT_EQ(At(whole, w / 2, 0), Rgb(clBtnShadow));
    EXPECT_EQ(At(whole, w - 1, h / 2), Rgb(clBtnHighlight));
    EXPECT_EQ(At(whole, w / 2, h - 1), Rgb(clBtnHighlight));
    // No border: no frame.
    grid->SetBorderStyle(bsNone);
    grid->RecreateWnd();
    ProcessEvents();
    EXPECT_EQ(grid->FlatFrameWidth(), 0);
}

TEST_F(GridPaint, AThrowingOwnerDrawHandlerLeavesItsCellAndIsReportedOnce)
{
    GridOver(3);
    int reports = 0;
    std::string message;
    // Application is shared between tests and this handler refers to local variables, so it has to
    // be cleared before the test returns, as the last line does.
    Application->OnException = [&](TObject*, const Exception& e) {
        ++reports;
        message = e.Message();
    };
    grid->Columns()->Items(1)->OnOwnerDrawCell = [&](TZevColumn*, const TRect& rect, int, int, const QString&, bool) {
        // The cell is recognised by its rectangle, so the one in column 1 of record 1 fails and
        // the other cells of that column are filled normally.
        if (rect == Cell(1, 1)) throw Exception("owner drawing failed");
        grid->Canvas()->FillRect(rect);
    };
    const QImage shot = Shot();
    ProcessEvents();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(message, "owner drawing failed");
    // The failing cell keeps its background, the rest is painted, the record is restored.
    const TRect failed = Cell(1, 1);
    EXPECT_EQ(At(shot, failed.Left + 3, failed.Top + 3), Rgb(grid->ColorDouble()));
    const TRect after = Cell(0, 2);
    EXPECT_EQ(At(shot, after.Right - 3, after.Top + 3), Rgb(grid->ColorSingle()));
    // The failure happens while record 1 is being painted, yet the dataset must be back on the
    // first record, whose ID is 1.
    EXPECT_EQ(data->dataSet->FieldByName("ID")->AsInteger(), 1);
    // Painting again while it keeps failing reports nothing more.
    grid->Invalidate();
    Shot();
    ProcessEvents();
    EXPECT_EQ(reports, 1);
    Application->OnException = {};
}

TEST_F(GridPaint, EditButtonsShownInTheCells)
{
    GridOver(2, {{"ID", ftInteger}, {"NAME", ftString, 20}, {"QTY", ftInteger}});
    TZevColumn* name = grid->Columns()->Items(1);
    TZevColumn* qty = grid->Columns()->Items(2);
    // NAME gets no button style. The entry in its pick list is what leads to the cesPickList
    // button expected below.
    name->PickList()->Add(QStringLiteral("甲"));
    name->SetAlwaysShowEditButton(true);
    qty->SetButtonStyle(cbsUpDown);
    qty->SetAlwaysShowEditButton(true);
    const QImage shot = Shot();
    // A button covers the rightmost w pixels of its cell over the full height, and the text to its
    // left is not compared.
    const int w = grid->EditButtonWidth();
    for (int r = 0; r < 2; ++r) {
        const TRect cell = Cell(1, r);
        EXPECT_EQ(Mismatches(shot, TRect(cell.Right - w, cell.Top, cell.Right, cell.Bottom),
                             [&](TCanvas& c, const TRect& rect) { PaintEditButton(&c, cesPickList, rect, true, false); }),
                  0);
    }
    // The up-down picture: edit-button wide, a row high, made again for another row height.
    TBitmap* picture = grid->UpDownBitmap();
    EXPECT_EQ(picture->Width(), w);
    EXPECT_EQ(picture->Height(), grid->DefaultRowHeight());
    const TRect cell = Cell(2, 1);
    EXPECT_EQ(Mismatches(shot, TRect(cell.Right - w, cell.Top, cell.Right, cell.Bottom),
                         [&](TCanvas& c, const TRect&) { c.Draw(0, 0, picture); }),
              0);
    // More than two colours show that something was really drawn. Comparing the cell with the
    // picture alone would also pass if both were blank.
    QSet<QRgb> colours;
    for (int y = 0; y < picture->Height(); ++y)
        for (int x = 0; x < picture->Width(); ++x) colours.insert(picture->Image().pixel(x, y));
    EXPECT_GT(colours.size(), 2);
    // The bitmap is asked for again after the change, and the earlier pointer is no longer used.
    // Its height is held against DefaultRowHeight rather than 12, so the check follows the height
    // the grid has settled on.
    grid->SetRowHeight(12);
    EXPECT_EQ(grid->UpDownBitmap()->Height(), grid->DefaultRowHeight());
}

TEST_F(GridPaint, TheDefaultDrawingHelpersPaintCellsAsTheGridDoes)
{
    GridOver(3);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
    data->dataSet->Last();  // records 1 and 2 are painted as plain cells
    // The reference image, taken with the grid's own drawing and before any handler is installed.
    const QImage own = Shot();
    struct TCase {
        const char* name;
        std::function<void()> install;
    };
    const TCase cases[] = {
        {"DefaultDrawDataCell",
         [&] { grid->OnDrawDataCell = [&](TObject*, const TRect& r, TField* f, TGridDrawState s) { grid->DefaultDrawDataCell(r, f, s); }; }},
        {"DefaultDrawColumnCell", [&] {
             grid->OnDrawColumnCell = [&](TObject*, const TRect& r, int col, TZevColumn* c, TGridDrawState s) {
                 grid->DefaultDrawColumnCell(r, col, c, s);
             };
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the grid's drawing the handler paints the whole cell: first red, so that
        // whatever the helper leaves shows.
        grid->SetDefaultDrawing(false);
        grid->OnDrawColumnCell = [&](TObject*, const TRect& r, int, TZevColumn*, TGridDrawState) {
            grid->Canvas()->Brush()->SetColor(clRed);
            grid->Canvas()->FillRect(r);
        };
        Shot();
        // The red handler is removed before the case installs its own, so that in the first case
        // OnDrawDataCell works alone.
        grid->OnDrawColumnCell = {};
        c.install();
        grid->Invalidate();
        const QImage helped = Shot();
        // Records 0 and 1 have the IDs 1 and 2. The last record is left out because it is current
        // and may be painted in another way.
        for (int record : {0, 1})
            for (int col : {0, 1}) {
                const TRect cell = Cell(col, record);
                int differing = 0;
                // Both shots have the same layout, so the pixels are compared at the same
                // coordinates. Each difference adds one, as true converts to 1.
                for (int y = cell.Top; y < cell.Bottom; ++y)
                    for (int x = cell.Left; x < cell.Right; ++x) differing += At(own, x, y) != At(helped, x, y);
                EXPECT_EQ(differing, 0) << "record " << record << " column " << col;
            }
        // Both handlers are cleared and the default drawing is turned on again, so the second case
        // starts from the same state as the first.
        grid->OnDrawDataCell = {};
        grid->OnDrawColumnCell = {};
        grid->SetDefaultDrawing(true);
    }
}
