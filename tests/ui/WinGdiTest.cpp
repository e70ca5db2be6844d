// Formatted text and frame controls drawn on real bitmaps, checked against the rectangles the
// functions report and against the pixels they leave.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include "platform/ui/WinGdi.h"

using namespace vcl;
using namespace win;

namespace {

// A white bitmap with the default font, black text on a transparent background.
struct Sheet {
    TBitmap bitmap{400, 300};
    TCanvas* dc = bitmap.Canvas();
    Sheet()
    {
        dc->Brush()->SetColor(clWhite);
        dc->FillRect(Rect(0, 0, 400, 300));
        dc->SetBkMode(false);
    }
    // The bounds of every pixel that is not white (empty when none).
    QRect Ink() const
    {
        const QImage& img = bitmap.Image();
        QRect r;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) != QColor(Qt::white)) r |= QRect(x, y, 1, 1);
        return r;
    }
    // Rows [top, bottom) that hold ink.
    bool InkIn(int top, int bottom) const
    {
        QRect ink = Ink();
        return !ink.isEmpty() && ink.intersects(QRect(0, top, 400, bottom - top));
    }
    int LineHeight() const
    {
        TEXTMETRIC tm;
        GetTextMetrics(dc, &tm);
        return tm.tmHeight;
    }
};

// Lines of a greedy word wrap, as the system breaks them: after spaces, or between any two
// Chinese characters.
std::vector<QString> Wrap(const QFont& font, const QString& text, int width)
{
    QFontMetrics m(font);
    std::vector<QString> lines;
    QString line;
    auto chunks = [&] {
        std::vector<QString> out;
        QString cur;
        for (QChar ch : text) {
            bool cjk = ch.unicode() >= 0x3000;
            if (cjk && !cur.isEmpty()) {
                out.push_back(cur);
                cur.clear();
            }
            cur += ch;
            if (ch == u' ' || cjk) {
                out.push_back(cur);
                cur.clear();
            }
        }
        if (!cur.isEmpty()) out.push_back(cur);
        return out;
    }();
    for (const QString& chunk : chunks) {
        if (!line.isEmpty() && m.horizontalAdvance((line + chunk).trimmed()) > width) {
            lines.push_back(line.trimmed());
            line.clear();
        }
        line += chunk;
    }
    if (!line.trimmed().isEmpty()) lines.push_back(line.trimmed());
    return lines;
}

// The longest start of text that fits width with "..." after it.
QString Elided(const QFont& font, const QString& text, int width)
{
    QFontMetrics m(font);
    QString p = text;
    while (!p.isEmpty() && m.horizontalAdvance(p + "...") > width) p.chop(1);
    return p + "...";
}

struct WrapCase {
    const char* name;
    QString text;
    int width;
};

}  // namespace

TEST(DrawText, WordBreakMatchesTheReportedRectangle)
{
    const WrapCase cases[] = {
        {"latin", QStringLiteral("The quick brown fox jumps over the lazy dog again and again"), 120},
        {"chinese", QStringLiteral("会计库存与零售系统的网络版本用于门店和总部之间的数据交换"), 100},
        {"mixed", QStringLiteral("商品编码 ABC-123 数量 42 单价 19.90 元"), 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet s;
        const int lh = s.LineHeight();
        TRect calc = Rect(10, 10, 10 + c.width, 10);
        int h = DrawText(s.dc, c.text, -1, &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        auto expected = Wrap(s.dc->Font()->ToQFont(), c.text, c.width);
        ASSERT_GT(expected.size(), 1u);
        EXPECT_EQ(h, int(expected.size()) * lh);
        EXPECT_EQ(calc.Height(), h);
        EXPECT_LE(calc.Width(), c.width);
        EXPECT_EQ(calc.Left, 10);
        EXPECT_EQ(calc.Top, 10);

        TRect box = Rect(10, 10, 10 + c.width, 290);
        EXPECT_EQ(DrawText(s.dc, c.text, -1, &box, DT_WORDBREAK | DT_NOPREFIX), h);
        QRect ink = s.Ink();
        EXPECT_TRUE(calc.ToQt().contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(s.InkIn(10 + int(i) * lh, 10 + int(i + 1) * lh)) << "line " << i;

        // The same lines drawn one by one give the same pixels.
        Sheet ref;
        for (size_t i = 0; i < expected.size(); ++i) {
            TRect line = Rect(10, 10 + int(i) * lh, 10 + c.width, 10 + int(i + 1) * lh);
            DrawText(ref.dc, expected[i], -1, &line, DT_SINGLELINE | DT_NOPREFIX);
        }
        EXPECT_EQ(s.bitmap.Image(), ref.bitmap.Image());
    }
}

TEST(DrawText, EndEllipsisOnOneLine)
{
    const WrapCase cases[] = {
        {"latin", QStringLiteral("Inventory valuation report for March"), 110},
        {"chinese", QStringLiteral("库存商品期末结存金额汇总表"), 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet s;
        QFont font = s.dc->Font()->ToQFont();
        ASSERT_GT(QFontMetrics(font).horizontalAdvance(c.text), c.width);
        TRect box = Rect(5, 5, 5 + c.width, 40);
        DrawText(s.dc, c.text, -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        EXPECT_LE(s.Ink().right(), box.Right - 1);

        Sheet ref;
        TRect refBox = box;
        DrawText(ref.dc, Elided(font, c.text, c.width), -1, &refBox, DT_SINGLELINE | DT_NOPREFIX);
        EXPECT_EQ(s.bitmap.Image(), ref.bitmap.Image());

        // A text that fits is drawn as it is.
        Sheet whole, plain;
        TRect wide = Rect(5, 5, 395, 40);
        DrawText(whole.dc, c.text, -1, &wide, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        DrawText(plain.dc, c.text, -1, &wide, DT_SINGLELINE | DT_NOPREFIX);
        EXPECT_EQ(whole.bitmap.Image(), plain.bitmap.Image());
    }
}

TEST(DrawText, WordBreakWithEllipsisEndsTheLastLineThatFits)
{
    const WrapCase cases[] = {
        {"latin", QStringLiteral("Receipts and payments of every branch are gathered at the head office"), 130},
        {"chinese", QStringLiteral("会计库存与零售系统的网络版本用于门店和总部之间的数据交换"), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet s;
        const int lh = s.LineHeight();
        QFont font = s.dc->Font()->ToQFont();
        auto lines = Wrap(font, c.text, c.width);
        ASSERT_GT(lines.size(), 2u);
        TRect box = Rect(0, 0, c.width, 2 * lh + lh / 2);  // two whole lines and half of a third
        int h = DrawText(s.dc, c.text, -1, &box, DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX);
        EXPECT_EQ(h, 2 * lh);
        EXPECT_FALSE(s.InkIn(2 * lh, 300));

        Sheet ref;
        TRect l1 = Rect(0, 0, c.width, lh), l2 = Rect(0, lh, c.width, 2 * lh);
        DrawText(ref.dc, lines[0], -1, &l1, DT_SINGLELINE | DT_NOPREFIX);
        DrawText(ref.dc, Elided(font, lines[1], c.width), -1, &l2, DT_SINGLELINE | DT_NOPREFIX);
        EXPECT_EQ(s.bitmap.Image(), ref.bitmap.Image());
    }
}

TEST(DrawText, PlacementPrefixesAndTabs)
{
    Sheet s;
    const int lh = s.LineHeight();
    const int w = s.dc->TextWidth("Total");

    TRect calc = Rect(0, 0, 200, 0);
    EXPECT_EQ(DrawText(s.dc, "&Total", -1, &calc, DT_CALCRECT | DT_SINGLELINE), lh);
    EXPECT_EQ(calc.Width(), w);
    calc = Rect(0, 0, 200, 0);
    DrawText(s.dc, "&Total", -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(calc.Width(), s.dc->TextWidth("&Total"));
    calc = Rect(0, 0, 200, 0);
    DrawText(s.dc, "a&&b", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(calc.Width(), s.dc->TextWidth("a&b"));

    // Right and centred text, vertically centred and bottom-aligned single lines.
    TRect box = Rect(100, 100, 300, 200);
    EXPECT_EQ(DrawText(s.dc, "Total", -1, &box, DT_RIGHT | DT_SINGLELINE | DT_BOTTOM), 100);
    QRect ink = s.Ink();
    EXPECT_LE(ink.right(), 299);
    EXPECT_GE(ink.left(), 300 - w - 1);
    EXPECT_GE(ink.top(), 200 - lh);
    EXPECT_LE(ink.bottom(), 199);

    Sheet c;
    c.dc->Font()->SetHeight(-16);
    TRect mid = Rect(0, 0, 200, 100);
    int lh16 = c.LineHeight();
    EXPECT_EQ(DrawText(c.dc, "WWWW", -1, &mid, DT_CENTER | DT_VCENTER | DT_SINGLELINE), (100 - lh16) / 2 + lh16);
    ink = c.Ink();
    EXPECT_NEAR(ink.center().x(), 100, 3);
    EXPECT_NEAR(ink.center().y(), 50, lh16 / 2);

    // Tabs expand to stops every 8 average character widths.
    TEXTMETRIC tm;
    GetTextMetrics(s.dc, &tm);
    calc = Rect(0, 0, 400, 0);
    DrawText(s.dc, "a\tb", -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
    EXPECT_NEAR(calc.Width(), 8 * tm.tmAveCharWidth + s.dc->TextWidth("b"), 1);

    // Line breaks start new lines without DT_SINGLELINE; an empty text reports nothing.
    calc = Rect(0, 0, 400, 0);
    EXPECT_EQ(DrawText(s.dc, "one\r\ntwo\nthree", -1, &calc, DT_CALCRECT), 3 * lh);
    calc = Rect(3, 4, 400, 0);
    EXPECT_EQ(DrawText(s.dc, "", -1, &calc, DT_CALCRECT), 0);
    EXPECT_EQ(calc, Rect(3, 4, 3, 4));
}

TEST(DrawText, ClipsToTheRectangleUnlessNoClip)
{
    Sheet s, n;
    TRect box = Rect(10, 10, 30, 30);
    DrawText(s.dc, "WWWWWWWWWW", -1, &box, DT_SINGLELINE);
    EXPECT_TRUE(QRect(10, 10, 20, 20).contains(s.Ink()));
    DrawText(n.dc, "WWWWWWWWWW", -1, &box, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(n.Ink().right(), 30);
}

TEST(DrawFrameControl, CheckBoxInItsThreeStates)
{
    // Centre pixels of a 13 x 13 box at (10, 10): the mark sits in the middle.
    struct State {
        const char* name;
        unsigned flags;
        TColor inside;   // the colour of the inside where the mark is not
        TColor mark;     // clNone: no mark
    };
    const State states[] = {
        {"unchecked", DFCS_BUTTONCHECK, clWindow, clNone},
        {"checked", DFCS_BUTTONCHECK | DFCS_CHECKED, clWindow, clWindowText},
        {"grayed", DFCS_BUTTON3STATE | DFCS_CHECKED, clBtnFace, clBtnShadow},
    };
    for (const auto& st : states) {
        SCOPED_TRACE(st.name);
        TBitmap bmp(33, 33);
        TCanvas* dc = bmp.Canvas();
        dc->Brush()->SetColor(clRed);
        dc->FillRect(Rect(0, 0, 33, 33));
        TRect r = Rect(10, 10, 23, 23);
        ASSERT_TRUE(DrawFrameControl(dc, &r, DFC_BUTTON, st.flags));
        const QImage& img = bmp.Image();
        // Nothing outside the box; the sunken edge: shadow on the top-left, highlight on
        // the bottom-right.
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 33; ++x)
                if (!QRect(10, 10, 13, 13).contains(x, y)) {
                    ASSERT_EQ(img.pixelColor(x, y), QColor(Qt::red)) << x << "," << y;
                }
        EXPECT_EQ(img.pixelColor(10, 15), ToQColor(clBtnShadow));
        EXPECT_EQ(img.pixelColor(15, 10), ToQColor(clBtnShadow));
        EXPECT_EQ(img.pixelColor(22, 15), ToQColor(clBtnHighlight));
        EXPECT_EQ(img.pixelColor(15, 22), ToQColor(clBtnHighlight));
        // The inside: its colour, and the mark's pixels when checked.
        int marks = 0, others = 0;
        for (int y = 12; y < 21; ++y)
            for (int x = 12; x < 21; ++x) {
                QColor c = img.pixelColor(x, y);
                if (c == ToQColor(st.inside)) continue;
                if (st.mark != clNone && c == ToQColor(st.mark)) ++marks;
                else ++others;
            }
        EXPECT_EQ(others, 0);
        if (st.mark == clNone) {
            EXPECT_EQ(marks, 0);
        } else {
            EXPECT_GE(marks, 7);
        }
    }
    // The checked and grayed marks have the same shape.
    auto shape = [](unsigned flags) {
        TBitmap bmp(13, 13);
        TRect r = Rect(0, 0, 13, 13);
        DrawFrameControl(bmp.Canvas(), &r, DFC_BUTTON, flags);
        QImage img = bmp.Image();
        QColor inside = img.pixelColor(2, 2);
        std::vector<bool> bits;
        for (int y = 2; y < 11; ++y)
            for (int x = 2; x < 11; ++x) bits.push_back(img.pixelColor(x, y) != inside);
        return bits;
    };
    EXPECT_EQ(shape(DFCS_BUTTONCHECK | DFCS_CHECKED), shape(DFCS_BUTTON3STATE | DFCS_CHECKED));
}

TEST(DrawFrameControl, ComboArrowAndEdges)
{
    TBitmap bmp(17, 17);
    TRect r = Rect(0, 0, 17, 17);
    DrawFrameControl(bmp.Canvas(), &r, DFC_SCROLL, DFCS_SCROLLCOMBOBOX);
    const QImage& img = bmp.Image();
    // A raised button: light top-left, dark bottom-right, arrow in the middle pointing down
    // (its rows narrow downwards).
    EXPECT_EQ(img.pixelColor(0, 8), ToQColor(cl3DLight));
    EXPECT_EQ(img.pixelColor(16, 8), ToQColor(cl3DDkShadow));
    auto rowInk = [&](int y) {
        int n = 0;
        for (int x = 2; x < 15; ++x) n += img.pixelColor(x, y) == ToQColor(clBtnText);
        return n;
    };
    std::vector<int> widths;
    for (int y = 2; y < 15; ++y)
        if (int n = rowInk(y)) widths.push_back(n);
    ASSERT_GE(widths.size(), 3u);
    for (size_t i = 1; i < widths.size(); ++i) EXPECT_LT(widths[i], widths[i - 1]);

    // DrawEdge with BF_ADJUST leaves the rectangle inside both rings.
    TBitmap e(20, 20);
    TRect er = Rect(0, 0, 20, 20);
    DrawEdge(e.Canvas(), &er, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    EXPECT_EQ(er, Rect(2, 2, 18, 18));
    EXPECT_EQ(e.Image().pixelColor(0, 5), ToQColor(clBtnShadow));
    EXPECT_EQ(e.Image().pixelColor(1, 5), ToQColor(cl3DDkShadow));
    EXPECT_EQ(e.Image().pixelColor(19, 5), ToQColor(clBtnHighlight));
    EXPECT_EQ(e.Image().pixelColor(18, 5), ToQColor(cl3DLight));
}
