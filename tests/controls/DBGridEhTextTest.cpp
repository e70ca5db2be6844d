// The grid unit's text and painting routines: cell text placement and ellipsis rendered into
// bitmaps, the shared bitmap, the edit button, section names and message helpers.
#include <gtest/gtest.h>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/WinGdi.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

// Form classes whose names make section names.
class TLogForm : public TForm {
public:
    using TForm::TForm;
};
class TForm2 : public TForm {
public:
    using TForm::TForm;
};

namespace {

constexpr int kW = 120;
constexpr int kH = 40;

struct TRendered {
    TBitmap bitmap{kW, kH};
    TRendered()
    {
        Canvas()->Brush()->SetColor(clWhite);
        Canvas()->FillRect(TRect(0, 0, kW, kH));
        Canvas()->Font()->SetColor(clBlack);
    }
    TCanvas* Canvas() { return bitmap.Canvas(); }
    TColor At(int x, int y) { return Canvas()->Pixel(x, y); }
    bool SameAs(TRendered& other, const TRect& r)
    {
        for (int x = r.Left; x < r.Right; ++x)
            for (int y = r.Top; y < r.Bottom; ++y)
                if (At(x, y) != other.At(x, y)) return false;
        return true;
    }
    // The first row with ink in r, -1 when blank.
    int InkTop(const TRect& r)
    {
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                if (At(x, y) != ColorToRGB(clWhite)) return y;
        return -1;
    }
};

}  // namespace

TEST(GridText, SingleLineTextIsPlacedByAlignmentWithoutTheSharedBitmap)
{
    TForm form(nullptr);
    auto* grid = new TCustomDBGridEh(&form);  // the shared bitmap exists while a grid does
    (void)grid;
    ASSERT_NE(SharedDrawBitmap(), nullptr);
    const QString text = QStringLiteral("数量12");
    const TRect cell(10, 5, 90, 30);
    struct TCase {
        TAlignment alignment;
        std::function<int(int textWidth)> x;
    };
    const TCase cases[] = {
        {taLeftJustify, [&](int) { return cell.Left + 3; }},
        {taRightJustify, [&](int w) { return cell.Right - w - 3; }},
        {taCenter, [&](int w) { return cell.Left + cell.Width() / 2 - w / 2; }},
    };
    for (const TCase& c : cases) {
        TRendered drawn, expected;
        WriteTextEh(drawn.Canvas(), cell, true, 3, 2, text, c.alignment, tlTop, false, false, 0, 0);
        const int x = c.x(expected.Canvas()->TextWidth(text));
        expected.Canvas()->TextRect(cell, x, cell.Top + 2, text);
        EXPECT_TRUE(drawn.SameAs(expected, TRect(0, 0, kW, kH))) << c.alignment;
    }
    EXPECT_EQ(SharedDrawBitmap()->Width(), 0);

    // A text wider than the cell ends with "..." cut at the width less the left inset.
    const QString wide = QStringLiteral("一二三四五六七八九十");
    TRendered drawn, expected;
    WriteTextEh(drawn.Canvas(), cell, true, 3, 2, wide, taLeftJustify, tlTop, false, true, 0, 0);
    const QString cut = EllipsizeText(wide, expected.Canvas(), cell.Width() - 3);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("...")));
    expected.Canvas()->TextRect(cell, cell.Left + 3, cell.Top + 2, cut);
    EXPECT_TRUE(drawn.SameAs(expected, TRect(0, 0, kW, kH)));
    EXPECT_EQ(SharedDrawBitmap()->Width(), 0);
}

TEST(GridText, SeveralLinesGoThroughTheSharedBitmapWithTheirLayout)
{
    TForm form(nullptr);
    new TCustomDBGridEh(&form);
    const TRect cell(0, 0, 60, 20);
    TRendered reference;
    const int inkFromTop = reference.Canvas()->TextHeight(QStringLiteral("Wg"));
    WriteTextEh(reference.Canvas(), TRect(0, 0, 60, 40), true, 0, 0, QStringLiteral("Wg"), taLeftJustify, tlTop, true, false, 0, 0);
    const int inkOffset = reference.InkTop(TRect(0, 0, 60, 40));
    ASSERT_GE(inkOffset, 0);
    EXPECT_GE(SharedDrawBitmap()->Width(), 60);
    EXPECT_GE(SharedDrawBitmap()->Height(), 40);

    // Bottom layout with DY 2: the text's top at 20 - 2 - its height.
    TRendered bottom;
    WriteTextEh(bottom.Canvas(), cell, true, 0, 2, QStringLiteral("Wg"), taLeftJustify, tlBottom, true, false, 0, 0);
    EXPECT_EQ(bottom.InkTop(cell), 18 - inkFromTop + inkOffset);
    TRendered centre;
    WriteTextEh(centre.Canvas(), cell, true, 0, 2, QStringLiteral("Wg"), taLeftJustify, tlCenter, true, false, 0, 0);
    EXPECT_EQ(centre.InkTop(cell), 2 + 16 / 2 - inkFromTop / 2 + inkOffset);

    // Words wrap onto the next line.
    TRendered wrapped;
    WriteTextEh(wrapped.Canvas(), TRect(0, 0, 60, 40), true, 0, 0, QStringLiteral("ab cd ef gh ij kl"), taLeftJustify,
                tlTop, true, false, 0, 0);
    EXPECT_NE(wrapped.InkTop(TRect(0, inkFromTop, 60, 40)), -1);

    // The bitmap only grows.
    WriteTextEh(wrapped.Canvas(), TRect(0, 0, 10, 10), true, 0, 0, QStringLiteral("x"), taLeftJustify, tlTop, true, false, 0, 0);
    EXPECT_GE(SharedDrawBitmap()->Width(), 60);
}

TEST(GridText, EllipsisShortensFromTheEnd)
{
    TCanvas canvas;
    EXPECT_EQ(EllipsizeText(QStringLiteral("abc"), &canvas, 1), QStringLiteral("..."));
    EXPECT_EQ(EllipsizeText(QStringLiteral("abc"), &canvas, 1000), QStringLiteral("abc"));
    const int fits = canvas.TextWidth(QStringLiteral("WWWW..."));
    EXPECT_EQ(EllipsizeText(QStringLiteral("WWWWWW"), &canvas, fits), QStringLiteral("WWWW..."));  // two go first
    EXPECT_EQ(EllipsizeText(QStringLiteral("WWWWWW"), &canvas, fits - 1), QStringLiteral("WWW..."));
    EXPECT_EQ(MeasureTextWidth(&canvas, QStringLiteral("金额&1")), canvas.TextWidth(QStringLiteral("金额&1")));
}

TEST(GridText, SharedBitmapLivesAsLongAsAGrid)
{
    ASSERT_EQ(SharedDrawBitmap(), nullptr);
    auto* a = new TCustomDBGridEh(nullptr);
    TBitmap* first = SharedDrawBitmap();
    ASSERT_NE(first, nullptr);
    auto* b = new TCustomDBGridEh(nullptr);
    EXPECT_EQ(SharedDrawBitmap(), first);
    Free(a);
    EXPECT_EQ(SharedDrawBitmap(), first);
    Free(b);
    EXPECT_EQ(SharedDrawBitmap(), nullptr);
    auto* c = new TCustomDBGridEh(nullptr);
    EXPECT_NE(SharedDrawBitmap(), nullptr);
    Free(c);
}

TEST(GridText, EditButtons)
{
    const TRect button(10, 10, 26, 26);
    {
        TRendered p;
        PaintEditButton(p.Canvas(), cesPlain, button, true, false);
        EXPECT_EQ(p.InkTop(TRect(0, 0, kW, kH)), -1);
    }
    for (bool pressed : {false, true}) {
        TRendered p;
        PaintEditButton(p.Canvas(), cesEllipsis, button, true, pressed);
        // Three dots of two by two pixels around the middle, one further when pressed.
        const int d = pressed ? 1 : 0;
        const int x = 16 / 2 - 1 + d, y = 16 / 2 - 1 + d;
        for (int dot : {x - 4, x, x + 4}) {
            EXPECT_EQ(p.At(button.Left + dot, button.Top + y), ColorToRGB(clBlack)) << pressed << " " << dot;
            EXPECT_EQ(p.At(button.Left + dot + 1, button.Top + y + 1), ColorToRGB(clBlack));
            EXPECT_NE(p.At(button.Left + dot + 2, button.Top + y), ColorToRGB(clBlack));
        }
        EXPECT_EQ(p.At(button.Left + 4, button.Top + 4), ColorToRGB(clBtnFace));
    }
    TRendered combo, inactive;
    PaintEditButton(combo.Canvas(), cesPickList, button, true, false);
    PaintEditButton(inactive.Canvas(), cesDropDown, button, false, false);
    EXPECT_NE(combo.InkTop(button), -1);
    EXPECT_FALSE(combo.SameAs(inactive, button));
}

TEST(GridText, DefaultSections)
{
    EXPECT_EQ(GetDefaultSection(nullptr), QString());
    TLogForm log(nullptr);
    EXPECT_EQ(GetDefaultSection(&log), QStringLiteral("TLogForm"));
    auto* grid = new TCustomDBGridEh(&log);
    grid->SetName("MwbDbGrid1");
    grid->SetParent(&log);
    EXPECT_EQ(GetDefaultSection(grid), QStringLiteral("TLogFormMwbDbGrid1"));

    TPanel panel(nullptr);
    panel.SetName("Panel1");
    TCustomDBGridEh inPanel(nullptr);
    inPanel.SetName("Grid2");
    EXPECT_EQ(GetDefaultSection(&inPanel), QStringLiteral("Grid2"));
    inPanel.SetParent(&panel);
    EXPECT_EQ(GetDefaultSection(&inPanel), QStringLiteral("Panel1Grid2"));
    inPanel.SetParent(nullptr);

    TForm2 form2(nullptr);
    auto* query = new TClientDataSet(&form2);
    query->SetName("Query1");
    EXPECT_EQ(GetDefaultSection(query), QStringLiteral("TForm2.Query1"));
    TClientDataSet owned(&panel);
    owned.SetName("Query2");
    EXPECT_EQ(GetDefaultSection(&owned), QStringLiteral("Query2"));
}

TEST(GridText, MessagesAndSmallHelpers)
{
    TForm form(nullptr);
    auto* grid = new TCustomDBGridEh(&form);
    grid->SetParent(&form);
    grid->HandleNeeded();
    grid->PostMessage(WM_USER + 7, 0, 0);
    grid->PostMessage(WM_USER + 7, 0, 0);
    DiscardPendingMessage(grid, WM_USER + 7);
    TMessage m;
    EXPECT_TRUE(grid->PeekMessage(m, WM_USER + 7, WM_USER + 7, PM_REMOVE));
    EXPECT_FALSE(grid->PeekMessage(m, WM_USER + 7, WM_USER + 7, PM_REMOVE));
    // A quit message taken by mistake goes back with its code.
    grid->PostMessage(WM_QUIT, 3, 0);
    DiscardPendingMessage(grid, WM_QUIT);
    ASSERT_TRUE(grid->PeekMessage(m, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.WParam, 3u);

    EXPECT_TRUE(PointInRectIncl(10, 20, TRect(10, 20, 30, 40)));
    EXPECT_TRUE(PointInRectIncl(30, 40, TRect(10, 20, 30, 40)));
    EXPECT_FALSE(PointInRectIncl(31, 40, TRect(10, 20, 30, 40)));
    EXPECT_FALSE(PointInRectIncl(10, 19, TRect(10, 20, 30, 40)));
    EXPECT_EQ(iif(true, 1, 2), 1);
    EXPECT_EQ(ErrorOf([] { RaiseGridOperationError("bad grid"); }), "bad grid");
    EXPECT_THROW(RaiseGridOperationError("x"), EInvalidGridOperation);
}
