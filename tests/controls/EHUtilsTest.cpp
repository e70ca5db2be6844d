// The money style: amounts and place captions rendered into bitmaps and checked pixel by
// pixel, its metrics and settings, and the unit's text and number helpers.
#include <gtest/gtest.h>

#include <set>

#include "controls/EHUtils.h"
#include "platform/ui/WinGdi.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Paints amounts and captions into small bitmaps and compares pixels with expected colours or with
// a second picture painted by the test itself. TCell supplies the ground and LineX the position of
// the separator lines, counted from the right edge. CellShows and CellBlank judge the space
// between two lines, and cell k lies between line k and line k - 1, so cell 1 is the rightmost.
// Expected places come from the style's own metrics, so the tests do not depend on the pixel sizes
// of a particular font.
constexpr int kWidth = 240;
constexpr int kHeight = 24;

// A white picture with a money cell across it.
struct TCell {
    TBitmap bitmap{kWidth, kHeight};
    TRect rect{0, 0, kWidth, kHeight};
    TCell(TColor background = clWhite)
    {
        // The ground is painted explicitly because the comparisons treat a pixel of another colour
        // as ink.
        Canvas()->Brush()->SetColor(background);
        Canvas()->FillRect(rect);
    }
    TCanvas* Canvas() { return bitmap.Canvas(); }
    TColor At(int x, int y) { return Canvas()->Pixel(x, y); }
};

// Line k of a money cell, from the right.
int LineX(const TRect& rect, int k, int cellWidth) { return rect.Right - 2 - k * cellWidth; }

// The lines each Digits setting colours apart: the radix line and the kilobit lines.
struct TLineColours {
    int digits;
    int radix;
    std::set<int> kilobit;
};
const TLineColours kLineColours[] = {
    {1, 1, {4, 7, 10, 13, 16, 19, 22, 25}},
    {2, 2, {5, 8, 11, 14, 17, 20, 23, 26}},
    {3, 3, {0, 6, 9, 12, 15, 18, 21, 24}},
    {4, 4, {1, 7, 10, 13, 16, 19, 22, 25}},
};

void ExpectLineColours(TCell& cell, const TMoneyStyle& style, const TLineColours& expected, int cellWidth,
                       int top, int bottom)
{
    // Goes left until a line would fall on or beyond the left edge, so the number of lines checked
    // depends on the cell width.
    for (int k = 0; LineX(cell.rect, k, cellWidth) > cell.rect.Left; ++k) {
        const int x = LineX(cell.rect, k, cellWidth);
        TColor colour = style.CompartColor();
        if (k == expected.radix) colour = style.RadixColor();
        else if (expected.kilobit.count(k)) colour = style.KilobitColor();
        // Sampled at the top, middle and last row, to show that the line runs the full height;
        // bottom itself is outside.
        for (int y : {top, (top + bottom) / 2, bottom - 1})
            EXPECT_EQ(cell.At(x, y), ColorToRGB(colour)) << "digits " << expected.digits << " line " << k << " y " << y;
    }
}

// Whether the inside of cell k (between its two lines) equals the same area of a picture
// where only `text` was written at the place the style writes cell k's character.
bool CellShows(TCell& drawn, const TMoneyStyle& style, int k, const QString& text, TColor textColour, int dx,
               TColor background = clWhite)
{
    TCell alone(background);
    TCanvas* c = alone.Canvas();
    // Must be measured before the currency font is assigned below, since it uses the font a fresh
    // canvas starts with.
    const int h = c->TextHeight(QStringLiteral("0"));  // the caller's font decides the row
    const int y = (alone.rect.Top + alone.rect.Bottom - h) / 2 + style.TopOffset();
    c->Font()->Assign(*style.CurrencyFont());
    c->Font()->SetColor(textColour);
    c->Brush()->SetColor(background);
    const int x = LineX(alone.rect, k, style.CHNWidth());
    // dx is the character's own shift from the line: the tests pass 2 for digits and the minus
    // sign and -1 for the currency symbol.
    c->TextOut(x + style.LeftOffset() + dx, y, text);
    bool inked = false;
    // Stops one column earlier than CellBlank does, so ink in the cell's last column does not
    // decide the match.
    for (int px = x + 1; px < x + style.CHNWidth() - 1; ++px)
        for (int py = 0; py < kHeight; ++py) {
            if (drawn.At(px, py) != alone.At(px, py)) return false;
            inked = inked || alone.At(px, py) != ColorToRGB(background);
        }
    // Two empty areas would match too. Unless the text is blank, the reference must hold some ink,
    // or a character that left no mark would pass.
    return inked || text.trimmed().isEmpty();
}

// Whether the inside of cell k is plain background.
bool CellBlank(TCell& drawn, const TMoneyStyle& style, int k, TColor background = clWhite)
{
    const int x = LineX(drawn.rect, k, style.CHNWidth());
    for (int px = x + 1; px < x + style.CHNWidth(); ++px)
        for (int py = 0; py < kHeight; ++py)
            if (drawn.At(px, py) != ColorToRGB(background)) return false;
    return true;
}

const QString kYen = QStringLiteral("\uFFE5");

}  // namespace

TEST(MoneyStyle, DefaultsAndMetrics)
{
    TMoneyStyle style(nullptr);
    EXPECT_EQ(style.CurrencySymbol(), kYen);
    // The expected value is spelled as UTF-8 bytes, which fixes the character independently of the
    // constant used above.
    EXPECT_EQ(style.CurrencySymbol().toUtf8(), QByteArray("\xEF\xBF\xA5"));
    EXPECT_EQ(style.HeadFont()->Name(), QStringLiteral("楷体_GB2312"));
    EXPECT_EQ(style.Digits(), 2);
    EXPECT_EQ(style.CompartColor(), clSilver);
    EXPECT_EQ(style.KilobitColor(), clGreen);
    EXPECT_EQ(style.RadixColor(), clRed);
    EXPECT_EQ(style.MinusColor(), clRed);
    EXPECT_TRUE(style.ShowMinus());
    EXPECT_FALSE(style.ShowZero());
    EXPECT_EQ(style.Layout(), tlCenter);

    TCanvas measure;
    measure.Font()->Assign(*style.CurrencyFont());
    EXPECT_EQ(style.ENGWidth(), measure.TextWidth(QStringLiteral("0")));
    EXPECT_EQ(style.ENGHeight(), measure.TextHeight(QStringLiteral("09")));
    // A caption cell is a narrowed place name: three quarters of a digit per half em.
    measure.Font()->Assign(*style.HeadFont());
    const int wide = measure.TextWidth(QStringLiteral("分"));
    EXPECT_GT(style.CHNWidth(), 0);
    // The cell is not simply as wide as the place name in the head font; the width comes from the
    // narrowed face.
    EXPECT_NE(style.CHNWidth(), wide);
    EXPECT_GT(style.CHNHeight(), 0);
}

TEST(MoneyStyle, MetricsFollowFontChangesAndEveryChangeIsReported)
{
    TMoneyStyle style(nullptr);
    int changes = 0;
    style.OnChange = [&](TObject*) { ++changes; };
    const int engWidth = style.ENGWidth(), engHeight = style.ENGHeight();
    const int chnWidth = style.CHNWidth(), chnHeight = style.CHNHeight();

    // The font is changed directly and not through a setter of the style, so the style has to
    // notice it, measure again and report one change.
    style.CurrencyFont()->SetHeight(-24);
    EXPECT_GT(style.ENGWidth(), engWidth);
    EXPECT_GT(style.ENGHeight(), engHeight);
    EXPECT_GT(style.CHNWidth(), chnWidth);  // the caption cell follows the digit width
    EXPECT_EQ(changes, 1);

    style.HeadFont()->SetHeight(-30);
    EXPECT_GT(style.CHNHeight(), chnHeight);
    EXPECT_EQ(changes, 2);

    // A copied currency font loses its style; the copy and the clearing are both reported.
    TFont bold;
    bold.SetStyle({fsBold, fsItalic});
    bold.SetHeight(-16);
    // Assigning fonts may not be counted together with the earlier changes, so the counter starts
    // again.
    changes = 0;
    style.SetCurrencyFont(&bold);
    EXPECT_TRUE(style.CurrencyFont()->Style().Empty());
    EXPECT_EQ(style.CurrencyFont()->Height(), -16);
    EXPECT_EQ(changes, 2);

    changes = 0;
    style.SetShowZero(true);
    style.SetShowZero(true);  // unchanged: nothing
    style.SetCurrencySymbol(QStringLiteral("$"));
    style.SetLayout(tlBottom);
    style.SetTopOffset(1);
    // ShowZero, symbol, layout and top offset make four; the repeated ShowZero adds nothing.
    EXPECT_EQ(changes, 4);
}

TEST(MoneyStyle, DigitsOutsideOneToFourAreIgnoredSilently)
{
    TMoneyStyle style(nullptr);
    int changes = 0;
    style.OnChange = [&](TObject*) { ++changes; };
    // Values just outside the range on both sides, and far beyond it, leave the default of 2 in
    // place.
    for (int digits : {0, 5, -1, 255}) {
        style.SetDigits(digits);
        EXPECT_EQ(style.Digits(), 2);
    }
    EXPECT_EQ(changes, 0);
    style.SetDigits(4);
    EXPECT_EQ(style.Digits(), 4);
    EXPECT_EQ(changes, 1);
}

TEST(MoneyStyle, AssignCopiesTheLookButNotDigitsZeroOrOffsets)
{
    TMoneyStyle source(nullptr), target(nullptr);
    source.CurrencyFont()->SetHeight(-20);
    source.HeadFont()->SetName(QStringLiteral("宋体"));
    source.SetCurrencySymbol(QStringLiteral("$"));
    source.SetCompartColor(clBlue);
    source.SetKilobitColor(clYellow);
    source.SetRadixColor(clBlack);
    source.SetShowMinus(false);
    source.SetMinusColor(clPurple);
    source.SetLayout(tlBottom);
    source.SetShowZero(true);
    source.SetDigits(4);
    source.SetTopOffset(3);
    source.SetLeftOffset(5);
    // Differs from both the default 2 and the source's 4, so the later check tells a kept value
    // from a reset or a copied one.
    target.SetDigits(3);

    target.Assign(source);
    EXPECT_EQ(target.CurrencyFont()->Height(), -20);
    // The copied font must also bring new metrics; a target that kept its old widths would fail
    // here.
    EXPECT_EQ(target.ENGWidth(), source.ENGWidth());
    EXPECT_EQ(target.HeadFont()->Name(), QStringLiteral("宋体"));
    EXPECT_EQ(target.CurrencySymbol(), QStringLiteral("$"));
    EXPECT_EQ(target.CompartColor(), clBlue);
    EXPECT_EQ(target.KilobitColor(), clYellow);
    EXPECT_EQ(target.RadixColor(), clBlack);
    EXPECT_FALSE(target.ShowMinus());
    EXPECT_EQ(target.MinusColor(), clPurple);
    EXPECT_EQ(target.Layout(), tlBottom);
    EXPECT_FALSE(target.ShowZero());
    EXPECT_EQ(target.Digits(), 3);
    EXPECT_EQ(target.TopOffset(), 0);
    EXPECT_EQ(target.LeftOffset(), 0);

    TFont font;
    // Assigning from an object of another kind must raise an error; its wording is left open.
    EXPECT_NE(ErrorOf([&] { target.Assign(font); }), "(no error)");
}

TEST(MoneyStyle, BodySeparatorColoursForEachDigitsSetting)
{
    // A new style and picture for each setting, so lines from one pass cannot show in the next.
    for (const TLineColours& expected : kLineColours) {
        TMoneyStyle style(nullptr);
        style.SetDigits(expected.digits);
        TCell cell;
        style.paintBody(cell.Canvas(), QStringLiteral("1234.5"), cell.rect, false);
        ExpectLineColours(cell, style, expected, style.CHNWidth(), 0, kHeight);
    }
}

TEST(MoneyStyle, HeadSeparatorColoursEtchedRuleAndCanvasFontKept)
{
    for (const TLineColours& expected : kLineColours) {
        TMoneyStyle style(nullptr);
        style.SetDigits(expected.digits);
        TCell cell;
        TCanvas* c = cell.Canvas();
        // Name and height are set to values of the test's own, so a font left behind by paintHead
        // would show.
        c->Font()->SetName(QStringLiteral("宋体"));
        c->Font()->SetHeight(-11);
        // Starts at 4 because the etched rule's upper row is painted one pixel above the strip and
        // needs room in the bitmap.
        const TRect strip(0, 4, kWidth, kHeight);
        style.paintHead(c, strip);
        EXPECT_EQ(c->Font()->Height(), -11);
        EXPECT_EQ(c->Font()->Name(), QStringLiteral("宋体"));

        // The strip's cell width: "分" in the caption font, the narrowed face at the character
        // height of "分" in the head font (the font the metrics come from): CHNWidth.
        TCanvas measure;
        measure.Font()->Assign(*style.HeadFont());
        TFont narrowed;
        narrowed.Assign(*style.HeadFont());
        // A negative height asks for the character height without internal leading, so the
        // measured text height is passed on as the size of the characters.
        narrowed.SetHeight(-measure.TextHeight(QStringLiteral("分")));
        // One and a half digit widths, halved, in whole numbers: a digit 7 wide gives (7 + 3) / 2
        // = 5, and one 8 wide gives (8 + 4) / 2 = 6.
        narrowed.SetWidth((style.ENGWidth() + style.ENGWidth() / 2) / 2);
        measure.Font()->Assign(narrowed);
        const int w = measure.TextWidth(QStringLiteral("分"));
        EXPECT_EQ(w, style.CHNWidth());
        EXPECT_EQ(measure.TextHeight(QStringLiteral("分")), style.CHNHeight());
        TCell region;
        region.rect = strip;
        for (int k = 0; LineX(strip, k, w) > strip.Left; ++k) {
            const int x = LineX(strip, k, w);
            TColor colour = style.CompartColor();
            if (k == expected.radix) colour = style.RadixColor();
            else if (expected.kilobit.count(k)) colour = style.KilobitColor();
            EXPECT_EQ(cell.At(x, strip.Top + 2), ColorToRGB(colour)) << "digits " << expected.digits << " line " << k;
            EXPECT_EQ(cell.At(x, strip.Bottom - 1), ColorToRGB(colour));
        }
        // The etched rule above the strip, away from the lines.
        const int between = LineX(strip, 1, w) + w / 2;
        // The shadow row lies directly over the highlight row, which makes the rule look engraved.
        EXPECT_EQ(cell.At(between, strip.Top - 1), ColorToRGB(clBtnShadow));
        EXPECT_EQ(cell.At(between, strip.Top), ColorToRGB(clBtnHighlight));

        // The caption: the forty integer places and the decimal ones, right-aligned, so the
        // smallest place stands in the last cell.
        static const QString decimals = QStringLiteral("角分毫厘");
        // The decimal names are cut to the setting: two digits append 角分, so 分 is the last
        // character, and one digit ends the caption at 角.
        const QString caption = QStringLiteral("千百十万千百十亿千百十万千百十亿千百十万千百十亿千百十万千百十亿千百十万千百十元") +
                                decimals.left(expected.digits);
        TCell alone;
        alone.Canvas()->Font()->Assign(narrowed);
        TRect r = strip;
        // Uses the font and strip worked out above. The text is anchored right and bottom, so a
        // caption wider than the strip loses its highest places on the left.
        win::DrawTextEx(alone.Canvas(), caption, -1, &r, win::DT_RIGHT | win::DT_BOTTOM | win::DT_SINGLELINE, nullptr);
        std::set<int> lines;
        for (int k = 0; LineX(strip, k, w) > strip.Left; ++k) lines.insert(LineX(strip, k, w));
        // Columns holding separator lines are skipped, and rows start below the rule's highlight
        // row, because the reference picture has neither. ASSERT stops at the first wrong pixel.
        for (int x = strip.Left; x < strip.Right; ++x)
            for (int y = strip.Top + 1; y < strip.Bottom && !lines.count(x); ++y)
                ASSERT_EQ(cell.At(x, y), alone.At(x, y)) << "digits " << expected.digits << " at " << x << "," << y;
        // Without this check two strips with no caption would pass as equal.
        bool inked = false;
        for (int x = LineX(strip, 1, w) + 1; x < LineX(strip, 0, w); ++x)
            for (int y = strip.Top + 1; y < strip.Bottom; ++y) inked = inked || cell.At(x, y) != ColorToRGB(clWhite);
        EXPECT_TRUE(inked);
    }
}

TEST(MoneyStyle, EveryPlaceNameStandsWholeInTheStrip)
{
    // The grid gives the caption a strip CHNHeight high under an etched rule on its top row.
    // Drawn bottom-aligned into a strip far taller, the captions' ink must all lie below where
    // that top row would be; ink above it is cut off in the grid (千 then reads 十).
    for (int headHeight : {-12, -16, -20}) {
        TMoneyStyle style(nullptr);
        style.HeadFont()->SetHeight(headHeight);
        style.SetDigits(4);
        constexpr int tall = 80;
        TBitmap bitmap(kWidth, tall);
        TCanvas* c = bitmap.Canvas();
        c->Brush()->SetColor(clWhite);
        c->FillRect(TRect(0, 0, kWidth, tall));
        const TRect strip(0, 4, kWidth, tall);
        style.paintHead(c, strip);
        std::set<int> lines;
        for (int k = 0; LineX(strip, k, style.CHNWidth()) > strip.Left; ++k) lines.insert(LineX(strip, k, style.CHNWidth()));
        // With a CHNHeight of 17 this is row 63 of 80: ink at or above row 63 would be lost in the
        // grid's strip, ink from row 64 down is kept.
        const int ruleRow = tall - style.CHNHeight();
        int inkAbove = 0, inkBelow = 0;
        for (int x = strip.Left; x < strip.Right; ++x) {
            if (lines.count(x)) continue;
            // Begins one row below the strip's top, past the highlight row of the rule, which
            // would otherwise count as ink.
            for (int y = strip.Top + 1; y < tall; ++y)
                if (c->Pixel(x, y) != ColorToRGB(clWhite)) ++(y <= ruleRow ? inkAbove : inkBelow);
        }
        EXPECT_EQ(inkAbove, 0) << "head font height " << headHeight << ", strip " << style.CHNHeight();
        // Guards against passing on a strip where no caption was drawn.
        EXPECT_GT(inkBelow, 0);
    }
}

TEST(MoneyStyle, EachDigitStandsInItsOwnCellWithTheSymbolAfterTheHighest)
{
    TMoneyStyle style(nullptr);
    TCell cell;
    style.paintBody(cell.Canvas(), QStringLiteral("1234.5"), cell.rect, false);
    // With two decimals 1234.5 is written as 1234.50; read from the right that is 0, 5, 4, 3, 2,
    // 1.
    const QString digits = QStringLiteral("054321");  // cells 1 to 6 from the right
    const TColor ink = style.CurrencyFont()->Color();
    for (int k = 1; k <= 6; ++k) EXPECT_TRUE(CellShows(cell, style, k, digits.mid(k - 1, 1), ink, 2)) << "cell " << k;
    EXPECT_TRUE(CellShows(cell, style, 7, kYen, ink, -1));
    EXPECT_TRUE(CellBlank(cell, style, 8));
    // The currency font stays on the canvas.
    EXPECT_EQ(cell.Canvas()->Font()->Handle(), style.CurrencyFont()->Handle());
}

TEST(MoneyStyle, NegativeAmountsTakeTheMinusColourAndCell)
{
    TMoneyStyle style(nullptr);
    {
        TCell cell;
        // Painted as 7.00: the zeros take cells 1 and 2, the 7 cell 3, then the minus sign and the
        // symbol each take a cell of their own.
        style.paintBody(cell.Canvas(), QStringLiteral("-7"), cell.rect, false);
        const TColor minus = style.MinusColor();
        EXPECT_TRUE(CellShows(cell, style, 1, QStringLiteral("0"), minus, 2));
        EXPECT_TRUE(CellShows(cell, style, 2, QStringLiteral("0"), minus, 2));
        EXPECT_TRUE(CellShows(cell, style, 3, QStringLiteral("7"), minus, 2));
        EXPECT_TRUE(CellShows(cell, style, 4, QStringLiteral("-"), minus, 2));
        EXPECT_TRUE(CellShows(cell, style, 5, kYen, minus, -1));
    }
    style.SetShowMinus(false);
    {
        TCell cell;
        style.paintBody(cell.Canvas(), QStringLiteral("-7"), cell.rect, false);
        EXPECT_TRUE(CellShows(cell, style, 3, QStringLiteral("7"), style.MinusColor(), 2));
        // Without the sign the symbol moves one cell to the right, into cell 4, but the amount
        // keeps the minus colour.
        EXPECT_TRUE(CellShows(cell, style, 4, kYen, style.MinusColor(), -1));
        EXPECT_TRUE(CellBlank(cell, style, 5));
    }
    // Selected: the highlight text colour, not the minus colour.
    {
        // The ground is filled by the test, and the same colour goes to CellShows, because the
        // reference must have the same background to match.
        TCell cell(clHighlight);
        style.paintBody(cell.Canvas(), QStringLiteral("-7"), cell.rect, true);
        EXPECT_TRUE(CellShows(cell, style, 3, QStringLiteral("7"), clHighlightText, 2, clHighlight));
        // The same digit in the other colour must not match, which shows that the comparison is
        // sensitive to colour.
        EXPECT_FALSE(CellShows(cell, style, 3, QStringLiteral("7"), style.MinusColor(), 2, clHighlight));
    }
}

TEST(MoneyStyle, ZeroBlankUnlessShownAndRoundedAmountsStillDrawn)
{
    struct TCase {
        const char* text;
        bool showZero;
        bool drawn;  // zeros and the symbol appear
    };
    // Text that is not a number, including "1,234.00" with its comma, is handled like zero.
    // "0.001" shows as 0.00 but is drawn even with ShowZero off, so the blank rule looks at the
    // amount before rounding.
    const TCase cases[] = {
        {"0", false, false}, {"", false, false}, {"abc", false, false}, {"1,234.00", false, false},
        {"0", true, true},   {"abc", true, true}, {"0.001", false, true},
    };
    for (const TCase& c : cases) {
        TMoneyStyle style(nullptr);
        style.SetShowZero(c.showZero);
        TCell cell;
        style.paintBody(cell.Canvas(), QString::fromUtf8(c.text), cell.rect, false);
        const TColor ink = style.CurrencyFont()->Color();
        if (c.drawn) {
            // Zero takes two decimal cells and one integer cell, with the symbol in the fourth.
            for (int k = 1; k <= 3; ++k) EXPECT_TRUE(CellShows(cell, style, k, QStringLiteral("0"), ink, 2)) << c.text;
            EXPECT_TRUE(CellShows(cell, style, 4, kYen, ink, -1)) << c.text;
        } else {
            for (int k = 1; k <= 6; ++k) EXPECT_TRUE(CellBlank(cell, style, k)) << c.text << " cell " << k;
        }
        // The lines are there either way.
        EXPECT_EQ(cell.At(LineX(cell.rect, 2, style.CHNWidth()), 5), ColorToRGB(style.RadixColor())) << c.text;
    }
}

TEST(MoneyStyle, NarrowColumnLosesItsHighestDigitsWithoutComplaint)
{
    TMoneyStyle style(nullptr);
    TCell cell;
    // Room for three cells and part of a fourth.
    const TRect narrow(kWidth - 2 - 3 * style.CHNWidth() - style.CHNWidth() / 2, 0, kWidth, kHeight);
    // The narrow rectangle keeps the bitmap's right edge, so the line positions CellShows computes
    // still apply. Cells 1 to 3 hold 3, 4 and 5, and the higher digits have no room.
    style.paintBody(cell.Canvas(), QStringLiteral("98765.43"), narrow, false);
    const TColor ink = style.CurrencyFont()->Color();
    EXPECT_TRUE(CellShows(cell, style, 1, QStringLiteral("3"), ink, 2));
    EXPECT_TRUE(CellShows(cell, style, 2, QStringLiteral("4"), ink, 2));
    EXPECT_TRUE(CellShows(cell, style, 3, QStringLiteral("5"), ink, 2));
    // Nothing of the amount left of the rectangle.
    for (int x = 0; x < narrow.Left; ++x)
        for (int y = 0; y < kHeight; ++y) ASSERT_EQ(cell.At(x, y), ColorToRGB(clWhite));
}

TEST(MoneyStyle, OffsetsAndLayoutMoveTheDigits)
{
    TMoneyStyle style(nullptr);
    style.SetLeftOffset(1);
    style.SetTopOffset(2);
    TCell cell;
    style.paintBody(cell.Canvas(), QStringLiteral("8"), cell.rect, false);
    // CellShows adds the style's offsets to its own reference, so a match means the 8 of 8.00
    // moved one pixel right and two down.
    EXPECT_TRUE(CellShows(cell, style, 3, QStringLiteral("8"), style.CurrencyFont()->Color(), 2));
}

// ---- unit functions ----------------------------------------------------------------------------

TEST(MoneyUnit, StrToCurrDefAndReplaceAll)
{
    struct TCase {
        const char* text;
        int64_t value;  // ten-thousandths; the default is -1
    };
    // One unit is 10000, so 12.5 becomes 125000. Spaces around the number are accepted; a
    // thousands comma, a second point or no text at all gives the default.
    const TCase cases[] = {{"12.5", 125000}, {"-0.0001", -1}, {" 3 ", 30000}, {"1,000", -1}, {"1.2.3", -1},
                           {"", -1},         {"x", -1},       {"7", 70000}};
    for (const TCase& c : cases)
        EXPECT_EQ(StrToCurrDef(QString::fromUtf8(c.text), Currency{-1}).Val, c.value) << c.text;

    EXPECT_EQ(f_ReplaceAll(QStringLiteral("1.234.5"), QStringLiteral("."), QString()), QStringLiteral("12345"));
    // Replacement runs from the left without overlap and does not search its own result: the first
    // two letters become b and the last a stays.
    EXPECT_EQ(f_ReplaceAll(QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("b")), QStringLiteral("ba"));
    // An empty search text changes nothing.
    EXPECT_EQ(f_ReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));
    EXPECT_EQ(f_ReplaceAll(QStringLiteral("分角分"), QStringLiteral("分"), QStringLiteral("元")), QStringLiteral("元角元"));
}

TEST(MoneyUnit, AlignmentHelpers)
{
    const TRect bounds(10, 20, 110, 70);
    const TRect box(0, 0, 30, 10);
    struct TCase {
        TChinaAlignment alignment;
        TRect expected;
    };
    // The bounds measure 100 by 50 and the box 30 by 10. Centred, the left edge is 10 + (100 - 30)
    // / 2 = 45 and the top 20 + (50 - 10) / 2 = 40; right and bottom alignment give 110 - 30 = 80
    // and 70 - 10 = 60.
    const TCase cases[] = {
        {agTopLeft, {10, 20, 40, 30}},      {agTopCenter, {45, 20, 75, 30}},    {agTopRight, {80, 20, 110, 30}},
        {agCenterLeft, {10, 40, 40, 50}},   {agCenter, {45, 40, 75, 50}},       {agCenterRight, {80, 40, 110, 50}},
        {agBottomLeft, {10, 60, 40, 70}},   {agBottomCenter, {45, 60, 75, 70}}, {agBottomRight, {80, 60, 110, 70}},
    };
    for (const TCase& c : cases) EXPECT_EQ(ChinaAlignRect(c.alignment, box, bounds), c.expected) << c.alignment;

    TFont font;
    TRect empty(0, 0, 100, 0), blank(0, 0, 100, 0);
    // Empty text is measured like a single space, so it still gets a line's height and not a flat
    // rectangle.
    ChinaDrawTextCalc(QString(), empty, &font, false, false, 0, 0);
    ChinaDrawTextCalc(QStringLiteral(" "), blank, &font, false, false, 0, 0);
    EXPECT_EQ(empty, blank);
    TRect amp(0, 0, 100, 0), text(0, 0, 100, 0);
    // With this flag on, a lone ampersand also measures as a space.
    ChinaDrawTextCalc(QStringLiteral("&"), amp, &font, false, true, 0, 0);
    EXPECT_EQ(amp, blank);
    ChinaDrawTextCalc(QStringLiteral("金额"), text, &font, false, false, 3, 0);
    TCanvas measure;
    measure.Font()->Assign(font);
    // A margin argument of 3 adds 8 pixels to the text's width, whereas ChinaAlignTextRect below,
    // given 0, adds 2.
    EXPECT_EQ(text.Right, measure.TextWidth(QStringLiteral("金额")) + 8);

    const TRect cell(0, 0, 200, 40);
    // Bottom right ties the rectangle to the cell's far corner, so its size extends to the left
    // and upwards from there.
    const TRect placed = ChinaAlignTextRect(agBottomRight, QStringLiteral("金额"), cell, &font, false, false, 0);
    EXPECT_EQ(placed.Right, cell.Right);
    EXPECT_EQ(placed.Bottom, cell.Bottom);
    EXPECT_EQ(placed.Width(), measure.TextWidth(QStringLiteral("金额")) + 2);
}
