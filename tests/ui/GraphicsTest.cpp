// Colours, fonts, the canvas's pixel rules, bitmaps and image lists on real Qt images.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "platform/ui/Controls.h"
#include "platform/ui/ImgList.h"

using namespace vcl;

namespace {

QColor At(TBitmap& b, int x, int y) { return b.Image().pixelColor(x, y); }

TBitmap* White(TBitmap& b)
{
    b.Canvas()->Brush()->SetColor(clWhite);
    b.Canvas()->FillRect(Rect(0, 0, b.Width(), b.Height()));
    return &b;
}

}  // namespace

TEST(Colors, SystemColoursComeFromTheFixedPalette)
{
    struct Case {
        TColor color;
        TColor rgb;
    };
    const Case cases[] = {
        {clBtnFace, RGB(212, 208, 200)}, {clWindow, RGB(255, 255, 255)},   {clWindowText, RGB(0, 0, 0)},
        {clHighlight, RGB(10, 36, 106)}, {clHighlightText, RGB(255, 255, 255)}, {clBtnShadow, RGB(128, 128, 128)},
        {clBtnHighlight, RGB(255, 255, 255)}, {clInfoBk, RGB(255, 255, 225)}, {clGrayText, RGB(128, 128, 128)},
        {clRed, RGB(255, 0, 0)},         {clNone, clWhite},                 {clDefault, clBlack},
    };
    for (const auto& c : cases) EXPECT_EQ(ColorToRGB(c.color), c.rgb) << std::hex << c.color;
    EXPECT_EQ(ToQColor(clRed), QColor(255, 0, 0));
    EXPECT_EQ(FromQColor(QColor(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(GetBValue(clBlue), 255);
}

TEST(Fonts, ChangesAreReportedAndHandlesFollowTheDescription)
{
    TFont a, b;
    EXPECT_EQ(a.Name(), QStringLiteral("宋体"));
    EXPECT_EQ(a.Height(), -12);
    EXPECT_EQ(a.Size(), 9);
    EXPECT_EQ(a.Handle(), b.Handle());

    int changes = 0;
    a.OnChange = [&](TObject*) { ++changes; };
    a.SetStyle(TFontStyles{fsBold});
    a.SetColor(clRed);
    a.SetSize(12);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(a.Height(), -16);
    EXPECT_NE(a.Handle(), b.Handle());
    EXPECT_TRUE(a.ToQFont().bold());
    b.Assign(a);
    EXPECT_EQ(a.Handle(), b.Handle());

    // Assigning a font to a pen is not possible.
    TPen pen;
    try {
        pen.Assign(a);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TFont to a TPen");
    }
}

TEST(Fonts, EastAsianFacesMeasureHalfTheEmAsTheirAverageWidth)
{
    TBitmap bitmap(10, 10);
    TCanvas* c = bitmap.Canvas();
    for (int em : {12, 16}) {
        c->Font()->SetHeight(-em);
        c->Font()->SetWidth(0);
        EXPECT_EQ(c->TextMetrics().tmAveCharWidth, em / 2);
        EXPECT_EQ(c->TextWidth(QStringLiteral("分")), em);
    }
    // A narrowed font scales every character by its width over that average: the ideograph
    // stays twice as wide as the average, and wider than a digit.
    c->Font()->SetHeight(-12);
    c->Font()->SetWidth(4);
    EXPECT_EQ(c->TextMetrics().tmAveCharWidth, 4);
    EXPECT_EQ(c->TextWidth(QStringLiteral("分")), 8);
    EXPECT_LE(c->TextWidth(QStringLiteral("0")), 5);
    // A Latin face keeps the average the face reports.
    c->Font()->SetName(QStringLiteral("Arial"));
    c->Font()->SetWidth(0);
    EXPECT_EQ(c->TextMetrics().tmAveCharWidth, QFontMetrics(c->Font()->ToQFont()).averageCharWidth());
}

TEST(Canvas, PixelRulesOfLinesRectanglesAndText)
{
    TBitmap b(40, 40);
    TCanvas* c = White(b)->Canvas();
    // A line leaves out its last point.
    c->Pen()->SetColor(clBlack);
    c->MoveTo(2, 2);
    c->LineTo(10, 2);
    EXPECT_EQ(At(b, 2, 2), QColor(Qt::black));
    EXPECT_EQ(At(b, 9, 2), QColor(Qt::black));
    EXPECT_EQ(At(b, 10, 2), QColor(Qt::white));
    EXPECT_EQ(c->PenPos(), Point(10, 2));
    c->LineTo(10, 3);  // one pixel long: only the first point
    EXPECT_EQ(At(b, 10, 2), QColor(Qt::black));
    EXPECT_EQ(At(b, 10, 3), QColor(Qt::white));

    // Right and bottom are just outside a rectangle and a filled rectangle.
    c->Brush()->SetColor(clBlue);
    c->Rectangle(5, 5, 15, 15);
    EXPECT_EQ(At(b, 5, 5), QColor(Qt::black));
    EXPECT_EQ(At(b, 14, 14), QColor(Qt::black));
    EXPECT_EQ(At(b, 15, 15), QColor(Qt::white));
    EXPECT_EQ(At(b, 10, 10), QColor(Qt::blue));
    c->Brush()->SetColor(clRed);
    c->FillRect(Rect(20, 20, 25, 25));
    EXPECT_EQ(At(b, 24, 24), QColor(Qt::red));
    EXPECT_EQ(At(b, 25, 24), QColor(Qt::white));
    c->Brush()->SetColor(clGreen);
    c->FrameRect(Rect(28, 28, 34, 34));
    EXPECT_EQ(At(b, 33, 30), ToQColor(clGreen));
    EXPECT_EQ(At(b, 30, 30), QColor(Qt::white));

    // Text is placed by the top-left of its cell and an opaque background fills the cell.
    TBitmap t(100, 40);
    TCanvas* tc = White(t)->Canvas();
    tc->Brush()->SetColor(clYellow);
    tc->TextOut(10, 10, "Hg");
    TSize ext = tc->TextExtent("Hg");
    EXPECT_EQ(ext.cy, tc->TextHeight("Hg"));
    EXPECT_EQ(ext.cy, tc->TextMetrics().tmHeight);
    EXPECT_EQ(At(t, 10, 10), QColor(Qt::yellow));
    EXPECT_EQ(At(t, 10 + ext.cx - 1, 10 + ext.cy - 1), QColor(Qt::yellow));
    EXPECT_EQ(At(t, 10 + ext.cx, 10), QColor(Qt::white));
    EXPECT_EQ(At(t, 10, 10 + ext.cy), QColor(Qt::white));
    EXPECT_EQ(tc->PenPos(), Point(10 + ext.cx, 10));

    // TextRect clips to its rectangle.
    TBitmap r(100, 40);
    TCanvas* rc = White(r)->Canvas();
    rc->Brush()->SetColor(clWhite);
    rc->TextRect(Rect(10, 10, 20, 30), 10, 10, "WWWWWWWW");
    bool outside = false, inside = false;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            bool ink = At(r, x, y) != QColor(Qt::white);
            if (ink && (x < 10 || x >= 20 || y < 10 || y >= 30)) outside = true;
            if (ink) inside = true;
        }
    EXPECT_TRUE(inside);
    EXPECT_FALSE(outside);
}

TEST(Canvas, InvertingDrawingUndoesItself)
{
    TBitmap b(40, 40);
    TCanvas* c = White(b)->Canvas();
    c->Brush()->SetColor(clNavy);
    c->FillRect(Rect(0, 0, 20, 40));
    QImage before = b.Image();

    c->Pen()->SetMode(pmXor);
    c->Pen()->SetColor(clWhite);
    c->MoveTo(10, 0);
    c->LineTo(10, 40);
    c->MoveTo(0, 15);
    c->LineTo(40, 15);
    EXPECT_EQ(At(b, 10, 5), QColor(255 ^ 0, 255 ^ 0, 255 ^ 128));
    EXPECT_EQ(At(b, 30, 15), QColor(Qt::black));
    c->MoveTo(10, 0);
    c->LineTo(10, 40);
    c->MoveTo(0, 15);
    c->LineTo(40, 15);
    EXPECT_EQ(b.Image(), before);

    c->Pen()->SetMode(pmNot);
    c->MoveTo(0, 30);
    c->LineTo(40, 30);
    EXPECT_EQ(At(b, 30, 30), QColor(Qt::black));
    c->MoveTo(0, 30);
    c->LineTo(40, 30);
    EXPECT_EQ(b.Image(), before);

    c->Pen()->SetMode(pmCopy);
    c->DrawFocusRect(Rect(5, 5, 35, 35));
    EXPECT_NE(b.Image(), before);
    c->DrawFocusRect(Rect(5, 5, 35, 35));
    EXPECT_EQ(b.Image(), before);
}

TEST(Canvas, ClipRegionsAndCopies)
{
    TBitmap b(40, 40);
    TCanvas* c = White(b)->Canvas();
    c->SelectClipRect(Rect(10, 10, 30, 30));
    c->ExcludeClipRect(Rect(15, 15, 25, 25));
    EXPECT_EQ(c->ClipRect(), Rect(10, 10, 30, 30));
    c->Brush()->SetColor(clRed);
    c->FillRect(Rect(0, 0, 40, 40));
    EXPECT_EQ(At(b, 5, 5), QColor(Qt::white));
    EXPECT_EQ(At(b, 12, 12), QColor(Qt::red));
    EXPECT_EQ(At(b, 20, 20), QColor(Qt::white));
    c->ResetClip();
    EXPECT_EQ(c->ClipRect(), Rect(0, 0, 40, 40));

    // CopyRect copies (and scales) pixels; cmDstInvert inverts the destination.
    TBitmap d(80, 80);
    TCanvas* dc = White(d)->Canvas();
    dc->CopyRect(Rect(0, 0, 80, 80), *c, Rect(0, 0, 40, 40));
    EXPECT_EQ(At(d, 25, 25), QColor(Qt::red));
    EXPECT_EQ(At(d, 40, 40), QColor(Qt::white));
    dc->SetCopyMode(cmDstInvert);
    dc->CopyRect(Rect(0, 0, 10, 10), *c, Rect(0, 0, 10, 10));
    EXPECT_EQ(At(d, 5, 5), QColor(Qt::black));

    // A transparent bitmap leaves the pixels of its transparent colour (bottom-left) out.
    TBitmap sprite(10, 10);
    sprite.Canvas()->Brush()->SetColor(clFuchsia);
    sprite.Canvas()->FillRect(Rect(0, 0, 10, 10));
    sprite.Canvas()->Brush()->SetColor(clBlue);
    sprite.Canvas()->FillRect(Rect(3, 3, 7, 7));
    sprite.SetTransparent(true);
    EXPECT_EQ(sprite.TransparentColor(), clFuchsia);
    TBitmap bg(10, 10);
    White(bg)->Canvas()->Draw(0, 0, &sprite);
    EXPECT_EQ(At(bg, 1, 1), QColor(Qt::white));
    EXPECT_EQ(At(bg, 5, 5), QColor(Qt::blue));
}

TEST(Canvas, DrawingOutsidePaintingNeedsABoundDevice)
{
    TControlCanvas loose;
    EXPECT_FALSE(loose.HandleAllocated());
    EXPECT_THROW(loose.FillRect(Rect(0, 0, 5, 5)), EInvalidOperation);
}

TEST(ImageList, MaskColourAndBackground)
{
    TImageList list;
    list.SetSize(8, 8);
    TBitmap strip(16, 8);  // two images side by side
    TCanvas* c = strip.Canvas();
    c->Brush()->SetColor(clLime);
    c->FillRect(Rect(0, 0, 16, 8));
    c->Brush()->SetColor(clRed);
    c->FillRect(Rect(2, 2, 6, 6));
    c->Brush()->SetColor(clBlue);
    c->FillRect(Rect(10, 2, 14, 6));
    int changes = 0;
    TChangeLink link;
    link.OnChange = [&](TObject*) { ++changes; };
    list.RegisterChanges(&link);
    EXPECT_EQ(list.AddMasked(&strip, clLime), 0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_GE(changes, 1);

    TBitmap target(8, 8);
    White(target);
    list.Draw(target.Canvas(), 0, 0, 1);
    EXPECT_EQ(At(target, 0, 0), QColor(Qt::white));
    EXPECT_EQ(At(target, 4, 4), QColor(Qt::blue));
    list.SetBkColor(clYellow);
    list.Draw(target.Canvas(), 0, 0, 0);
    EXPECT_EQ(At(target, 0, 0), QColor(Qt::yellow));
    EXPECT_EQ(At(target, 4, 4), QColor(Qt::red));
    list.UnRegisterChanges(&link);
}
