#include "platform/ui/WinGdi.h"

#include "platform/ui/PostQueued.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace win {

using vcl::TCanvas;
using TUse = vcl::TCanvas::TUse;

// ---------------------------------------------------------------------------------------------
// DrawText

namespace {

const QString kEllipsis = QStringLiteral("...");

struct TextLine {
    QString text;
    int start = 0;  // offset of the first character in the prepared text
    int width = 0;
};

// The text as it is drawn: prefixes resolved, line breaks kept (or dropped on one line),
// tabs kept for expansion or turned into blanks. underline: index of the underlined
// character, -1 for none.
QString prepareText(const QString& in, unsigned format, int& underline)
{
    underline = -1;
    QString out;
    out.reserve(in.size());
    const bool prefixes = !(format & DT_NOPREFIX);
    const bool single = format & DT_SINGLELINE;
    const bool tabs = format & DT_EXPANDTABS;
    for (qsizetype i = 0; i < in.size(); ++i) {
        QChar c = in[i];
        if (prefixes && c == u'&') {
            if (i + 1 < in.size() && in[i + 1] == u'&') {
                out += u'&';
                ++i;
            } else if (i + 1 < in.size()) {
                underline = static_cast<int>(out.size());
            }
            continue;
        }
        if (single && (c == u'\r' || c == u'\n')) continue;
        if (c == u'\t' && !tabs) c = u' ';
        out += c;
    }
    if (format & DT_HIDEPREFIX) underline = -1;
    return out;
}

int advance(const QFontMetrics& m, const QFont& font, const QString& s, int tabPixels)
{
    if (!s.contains(u'\t')) return m.horizontalAdvance(s);
    QTextLayout layout(s, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tabPixels);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? static_cast<int>(std::ceil(line.naturalTextWidth())) : 0;
}

// Lines of the text: paragraphs at line breaks, each broken at the width when wrapping.
std::vector<TextLine> layoutLines(const QString& text, const QFont& font, const QFontMetrics& m, unsigned format,
                                  int width, int tabPixels)
{
    std::vector<TextLine> lines;
    const bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
    int start = 0;
    const int n = static_cast<int>(text.size());
    while (start <= n) {
        int end = start;
        while (end < n && text[end] != u'\r' && text[end] != u'\n') ++end;
        QString para = text.mid(start, end - start);
        if (!wrap || para.isEmpty()) {
            lines.push_back({para, start, advance(m, font, para, tabPixels)});
        } else {
            QTextLayout layout(para, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            option.setTabStopDistance(tabPixels);
            layout.setTextOption(option);
            layout.beginLayout();
            for (;;) {
                QTextLine line = layout.createLine();
                if (!line.isValid()) break;
                line.setLineWidth(std::max(0, width));
                QString part = para.mid(line.textStart(), line.textLength());
                while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
                lines.push_back({part, start + line.textStart(), static_cast<int>(std::ceil(line.naturalTextWidth()))});
            }
            layout.endLayout();
        }
        if (end >= n) break;
        // CR LF counts as one break.
        start = end + ((text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1);
        if (start == n) break;  // a final break starts no empty line
    }
    return lines;
}

// The longest start of s that fits width with "..." after it; always ends with "..." when
// force, else only when s does not fit.
QString elide(const QFontMetrics& m, const QString& s, int width, bool force)
{
    if (!force && m.horizontalAdvance(s) <= width) return s;
    int lo = 0, hi = static_cast<int>(s.size());
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (m.horizontalAdvance(s.left(mid) + kEllipsis) <= width) lo = mid;
        else hi = mid - 1;
    }
    return s.left(lo) + kEllipsis;
}

void drawLineText(QPainter& p, const QFont& font, const QString& s, int x, int baseline, int tabPixels)
{
    if (!s.contains(u'\t')) {
        p.drawText(QPoint(x, baseline), s);
        return;
    }
    QTextLayout layout(s, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tabPixels);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) return;
    line.setPosition(QPointF(0, 0));
    layout.draw(&p, QPointF(x, baseline - line.ascent()));
}

}  // namespace

int DrawTextEx(HDC dc, const QString& source, int count, TRect* rect, unsigned format, DRAWTEXTPARAMS* params)
{
    if (!dc || !rect) return 0;
    QString raw = count < 0 ? source : source.left(count);
    if (params) params->uiLengthDrawn = static_cast<unsigned>(raw.size());
    int tabLength = params && params->iTabLength > 0 ? params->iTabLength : 8;
    if (format & DT_TABSTOP) {
        tabLength = static_cast<int>((format >> 8) & 0xFF);
        format &= ~0xFF00u;
    }
    const int leftMargin = params ? params->iLeftMargin : 0;
    const int rightMargin = params ? params->iRightMargin : 0;

    const QFont& font = dc->Font()->ToQFont();
    QFontMetrics m(font);
    int lineHeight = m.ascent() + m.descent();
    if (format & DT_EXTERNALLEADING) lineHeight += std::max(0, m.leading());
    const int tabPixels = std::max(1, tabLength * dc->Font()->AverageCharWidth());
    const int width = rect->Width() - leftMargin - rightMargin;

    int underline = -1;
    QString text = prepareText(raw, format, underline);
    if (text.isEmpty()) {
        if (format & DT_CALCRECT) {
            rect->Right = rect->Left;
            rect->Bottom = rect->Top;
        }
        return 0;
    }
    std::vector<TextLine> lines = layoutLines(text, font, m, format, width, tabPixels);

    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const auto& l : lines) widest = std::max(widest, l.width);
        rect->Right = rect->Left + widest + leftMargin + rightMargin;
        rect->Bottom = rect->Top + static_cast<int>(lines.size()) * lineHeight;
        return static_cast<int>(lines.size()) * lineHeight;
    }

    const bool ellipsis = format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS);
    const bool single = format & DT_SINGLELINE;
    size_t visible = lines.size();
    if (ellipsis && (format & DT_WORDBREAK) && !single) {
        size_t fit = static_cast<size_t>(std::max(1, rect->Height() / std::max(1, lineHeight)));
        if (lines.size() > fit) {
            visible = fit;
            TextLine& last = lines[fit - 1];
            last.text = elide(m, last.text, width, true);
            last.width = m.horizontalAdvance(last.text);
        }
    }
    if (ellipsis) {
        for (size_t i = 0; i < visible; ++i) {
            if (lines[i].width > width) {
                lines[i].text = elide(m, lines[i].text, width, false);
                lines[i].width = m.horizontalAdvance(lines[i].text);
            }
        }
    }

    int top = rect->Top;
    if (single && (format & DT_VCENTER)) top = (rect->Top + rect->Bottom - lineHeight) / 2;
    else if (single && (format & DT_BOTTOM)) top = rect->Bottom - lineHeight;

    QPainter& p = dc->Painter(TUse::Text);
    const bool clip = !(format & DT_NOCLIP);
    if (clip) {
        p.save();
        p.setClipRect(rect->ToQt(), dc->HasClipRegion() ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    const bool opaque = !dc->TransparentText();
    QRect touched;
    for (size_t i = 0; i < visible; ++i) {
        const TextLine& line = lines[i];
        int y = top + static_cast<int>(i) * lineHeight;
        int x = rect->Left + leftMargin;
        if (format & DT_CENTER) x += (width - line.width) / 2;
        else if (format & DT_RIGHT) x = rect->Right - rightMargin - line.width;
        QRect cell(x, y, line.width, lineHeight);
        if (opaque) p.fillRect(cell, vcl::ToQColor(dc->BkColor()));
        drawLineText(p, font, line.text, x, y + m.ascent(), tabPixels);
        int column = underline - line.start;
        if (underline >= 0 && column >= 0 && column < line.text.size() && line.text != kEllipsis) {
            int ux = x + m.horizontalAdvance(line.text.left(column));
            int uw = m.horizontalAdvance(line.text.mid(column, 1));
            p.fillRect(QRect(ux, y + m.ascent() + 1, std::max(1, uw), 1), vcl::ToQColor(dc->TextColor()));
        }
        touched |= cell;
    }
    if (clip) p.restore();
    dc->Touched(clip ? touched.intersected(rect->ToQt()) : touched);

    if (single && (format & (DT_VCENTER | DT_BOTTOM))) return top - rect->Top + lineHeight;
    return static_cast<int>(visible) * lineHeight;
}

int DrawText(HDC dc, const QString& text, int count, TRect* rect, unsigned format)
{
    return DrawTextEx(dc, text, count, rect, format, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Text output

bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics)
{
    if (!dc || !metrics) return false;
    *metrics = dc->TextMetrics();
    return true;
}

bool GetTextExtentPoint32(HDC dc, const QString& text, int count, SIZE* size)
{
    if (!dc || !size) return false;
    vcl::TSize s = dc->TextExtent(count < 0 ? text : text.left(count));
    size->cx = s.cx;
    size->cy = s.cy;
    return true;
}

bool ExtTextOut(HDC dc, int x, int y, unsigned options, const TRect* rect, const QString& text)
{
    if (!dc) return false;
    QPainter& p = dc->Painter(TUse::Text);
    QFontMetrics m(dc->Font()->ToQFont());
    if (rect && (options & ETO_OPAQUE)) p.fillRect(rect->ToQt(), vcl::ToQColor(dc->BkColor()));
    bool clip = rect && (options & ETO_CLIPPED);
    if (clip) {
        p.save();
        p.setClipRect(rect->ToQt(), dc->HasClipRegion() ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    int w = m.horizontalAdvance(text);
    if (!(options & ETO_OPAQUE) && !dc->TransparentText())
        p.fillRect(QRect(x, y, w, m.ascent() + m.descent()), vcl::ToQColor(dc->BkColor()));
    p.drawText(QPoint(x, y + m.ascent()), text);
    if (clip) p.restore();
    QRect touched(x, y, w, m.ascent() + m.descent());
    if (rect) touched |= rect->ToQt();
    dc->Touched(touched);
    return true;
}

bool TextOut(HDC dc, int x, int y, const QString& text)
{
    if (!dc) return false;
    vcl::TPoint keep = dc->PenPos();
    dc->TextOut(x, y, text);
    dc->SetPenPos(keep);
    return true;
}

int SetBkMode(HDC dc, int mode)
{
    int old = dc->TransparentText() ? TRANSPARENT : OPAQUE;
    dc->SetBkMode(mode == OPAQUE);
    return old;
}

TColor SetBkColor(HDC dc, TColor color)
{
    TColor old = dc->BkColor();
    dc->SetBkColor(color);
    return old;
}

TColor SetTextColor(HDC dc, TColor color)
{
    TColor old = dc->TextColor();
    dc->SetTextColor(color);
    return old;
}

TColor GetNearestColor(HDC, TColor color) { return vcl::ColorToRGB(color); }

// ---------------------------------------------------------------------------------------------
// Shapes

void FillRect(HDC dc, const TRect& rect, TColor color)
{
    if (rect.IsEmpty()) return;
    QPainter& p = dc->Painter(TUse::Raw);
    p.fillRect(rect.ToQt(), vcl::ToQColor(color));
    dc->Touched(rect.ToQt());
}

void FrameRect(HDC dc, const TRect& rect, TColor color)
{
    if (rect.IsEmpty()) return;
    FillRect(dc, {rect.Left, rect.Top, rect.Right, rect.Top + 1}, color);
    FillRect(dc, {rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom}, color);
    FillRect(dc, {rect.Left, rect.Top, rect.Left + 1, rect.Bottom}, color);
    FillRect(dc, {rect.Right - 1, rect.Top, rect.Right, rect.Bottom}, color);
}

void DrawFocusRect(HDC dc, const TRect& rect) { dc->DrawFocusRect(rect); }

bool PolyPolyline(HDC dc, const TPoint* points, const unsigned* counts, int polylines)
{
    std::vector<int> c(counts, counts + polylines);
    dc->PolyPolyline(points, c.data(), polylines);
    return true;
}

bool MoveToEx(HDC dc, int x, int y, TPoint* previous)
{
    if (previous) *previous = dc->PenPos();
    dc->MoveTo(x, y);
    return true;
}

bool LineTo(HDC dc, int x, int y)
{
    dc->LineTo(x, y);
    return true;
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, uint32_t rop)
{
    if (!dest || !source) return false;
    vcl::TCopyMode keep = dest->CopyMode();
    dest->SetCopyMode(static_cast<vcl::TCopyMode>(rop));
    dest->CopyRect(vcl::Bounds(x, y, width, height), *source, vcl::Bounds(sx, sy, width, height));
    dest->SetCopyMode(keep);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Edges

namespace {

void fill(QPainter& p, int l, int t, int r, int b, TColor c)
{
    if (r > l && b > t) p.fillRect(QRect(l, t, r - l, b - t), vcl::ToQColor(c));
}

// One ring of an edge on the chosen sides; shrinks r by the sides drawn.
void ring(QPainter& p, TRect& r, unsigned sides, TColor topLeft, TColor bottomRight)
{
    if (sides & BF_TOP) fill(p, r.Left, r.Top, r.Right, r.Top + 1, topLeft);
    if (sides & BF_LEFT) fill(p, r.Left, r.Top, r.Left + 1, r.Bottom, topLeft);
    if (sides & BF_BOTTOM) fill(p, r.Left, r.Bottom - 1, r.Right, r.Bottom, bottomRight);
    if (sides & BF_RIGHT) fill(p, r.Right - 1, r.Top, r.Right, r.Bottom, bottomRight);
    if (sides & BF_LEFT) ++r.Left;
    if (sides & BF_TOP) ++r.Top;
    if (sides & BF_RIGHT) --r.Right;
    if (sides & BF_BOTTOM) --r.Bottom;
}

}  // namespace

bool DrawEdge(HDC dc, TRect* rect, unsigned edge, unsigned flags)
{
    if (!dc || !rect) return false;
    QPainter& p = dc->Painter(TUse::Raw);
    TRect r = *rect;
    const unsigned sides = flags & BF_RECT;
    const bool soft = flags & BF_SOFT;
    const unsigned outer = edge & BDR_OUTER;
    const unsigned inner = edge & BDR_INNER;
    if (flags & BF_MONO) {
        if (outer) ring(p, r, sides, vcl::clWindowFrame, vcl::clWindowFrame);
        if (inner) ring(p, r, sides, vcl::clWindow, vcl::clWindow);
    } else if (flags & BF_FLAT) {
        if (outer) ring(p, r, sides, vcl::clBtnShadow, vcl::clBtnShadow);
        if (inner) ring(p, r, sides, vcl::clBtnFace, vcl::clBtnFace);
    } else {
        if (outer & BDR_RAISEDOUTER) ring(p, r, sides, soft ? vcl::clBtnHighlight : vcl::cl3DLight, vcl::cl3DDkShadow);
        else if (outer & BDR_SUNKENOUTER) ring(p, r, sides, soft ? vcl::cl3DDkShadow : vcl::clBtnShadow, vcl::clBtnHighlight);
        if (inner & BDR_RAISEDINNER) ring(p, r, sides, soft ? vcl::cl3DLight : vcl::clBtnHighlight, vcl::clBtnShadow);
        else if (inner & BDR_SUNKENINNER) ring(p, r, sides, soft ? vcl::clBtnShadow : vcl::cl3DDkShadow, vcl::cl3DLight);
    }
    if (flags & BF_MIDDLE) fill(p, r.Left, r.Top, r.Right, r.Bottom, (flags & BF_MONO) ? vcl::clWindow : vcl::clBtnFace);
    dc->Touched(rect->ToQt());
    if (flags & BF_ADJUST) *rect = r;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Frame controls

namespace {

enum class Arrow { Up, Down, Left, Right };

void drawArrow(QPainter& p, const TRect& r, Arrow dir, TColor color)
{
    int size = std::min(r.Width(), r.Height());
    int base = std::max(3, (size - 4) * 7 / 12);
    if ((base & 1) == 0) --base;
    int rows = (base + 1) / 2;
    int cx = (r.Left + r.Right) / 2;
    int cy = (r.Top + r.Bottom) / 2;
    QColor c = vcl::ToQColor(color);
    for (int i = 0; i < rows; ++i) {
        int half = base / 2 - i;
        switch (dir) {
        case Arrow::Down: p.fillRect(QRect(cx - half, cy - rows / 2 + i, 2 * half + 1, 1), c); break;
        case Arrow::Up: p.fillRect(QRect(cx - half, cy + rows / 2 - i, 2 * half + 1, 1), c); break;
        case Arrow::Right: p.fillRect(QRect(cx - rows / 2 + i, cy - half, 1, 2 * half + 1), c); break;
        case Arrow::Left: p.fillRect(QRect(cx + rows / 2 - i, cy - half, 1, 2 * half + 1), c); break;
        }
    }
}

void drawCheckMark(QPainter& p, const TRect& inner, TColor color)
{
    // The classic mark in a 9 x 9 inside, scaled: a short stroke down and a long one up, three
    // pixels thick.
    double k = std::min(inner.Width(), inner.Height()) / 9.0;
    int thick = std::max(1, static_cast<int>(std::lround(3 * k)));
    auto pt = [&](double x, double y) { return QPoint(inner.Left + static_cast<int>(std::lround(x * k)), inner.Top + static_cast<int>(std::lround(y * k))); };
    QPen pen(vcl::ToQColor(color), 0);
    p.setPen(pen);
    for (int t = 0; t < thick; ++t) {
        QPoint a = pt(1, 3) + QPoint(0, t), b = pt(3, 5) + QPoint(0, t), c = pt(7, 1) + QPoint(0, t);
        p.drawLine(a, b);
        p.drawLine(b, c);
    }
}

void drawCheckBox(HDC dc, QPainter& p, const TRect& rect, unsigned state)
{
    int s = std::min(rect.Width(), rect.Height());
    TRect box = vcl::Bounds(rect.Left + (rect.Width() - s) / 2, rect.Top + (rect.Height() - s) / 2, s, s);
    TRect inner = box;
    const bool grayed = (state & DFCS_BUTTON3STATE) && (state & DFCS_CHECKED);
    if (state & DFCS_MONO) {
        ring(p, inner, BF_RECT, vcl::clWindowFrame, vcl::clWindowFrame);
    } else if (state & DFCS_FLAT) {
        ring(p, inner, BF_RECT, vcl::clBtnShadow, vcl::clBtnShadow);
    } else {
        DrawEdge(dc, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    }
    bool face = grayed || (state & (DFCS_INACTIVE | DFCS_PUSHED));
    fill(p, inner.Left, inner.Top, inner.Right, inner.Bottom, face ? vcl::clBtnFace : vcl::clWindow);
    if (state & DFCS_CHECKED) {
        TColor mark = grayed || (state & DFCS_INACTIVE) ? vcl::clBtnShadow : vcl::clWindowText;
        drawCheckMark(p, inner, mark);
    }
}

void drawRadio(QPainter& p, const TRect& rect, unsigned state)
{
    int s = std::min(rect.Width(), rect.Height());
    QRect box(rect.Left + (rect.Width() - s) / 2, rect.Top + (rect.Height() - s) / 2, s - 1, s - 1);
    p.setPen(QPen(vcl::ToQColor(vcl::clBtnShadow), 0));
    p.setBrush(vcl::ToQColor(state & (DFCS_INACTIVE | DFCS_PUSHED) ? vcl::clBtnFace : vcl::clWindow));
    p.drawEllipse(box);
    if (state & DFCS_CHECKED) {
        int d = std::max(2, s / 3);
        p.setPen(Qt::NoPen);
        p.setBrush(vcl::ToQColor(state & DFCS_INACTIVE ? vcl::clBtnShadow : vcl::clWindowText));
        p.drawEllipse(QRect(box.center().x() - d / 2, box.center().y() - d / 2, d, d));
    }
    p.setBrush(Qt::NoBrush);
}

}  // namespace

bool DrawFrameControl(HDC dc, TRect* rect, unsigned type, unsigned state)
{
    if (!dc || !rect) return false;
    QPainter& p = dc->Painter(TUse::Raw);
    TRect r = *rect;
    if (type == DFC_BUTTON) {
        if (state & DFCS_BUTTONPUSH) {
            DrawEdge(dc, &r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED,
                     BF_RECT | BF_MIDDLE | BF_SOFT | ((state & DFCS_FLAT) ? BF_FLAT : 0));
        } else if (state & DFCS_BUTTONRADIO) {
            drawRadio(p, r, state);
        } else {
            drawCheckBox(dc, p, r, state);
        }
    } else if (type == DFC_SCROLL) {
        bool pushed = state & DFCS_PUSHED;
        TRect face = r;
        if (pushed) DrawEdge(dc, &face, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_FLAT | BF_ADJUST);
        else DrawEdge(dc, &face, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST | ((state & DFCS_FLAT) ? BF_FLAT : 0));
        if (pushed) face.Offset(1, 1);
        Arrow dir = Arrow::Down;
        switch (state & 0xFF) {
        case DFCS_SCROLLUP: dir = Arrow::Up; break;
        case DFCS_SCROLLLEFT: dir = Arrow::Left; break;
        case DFCS_SCROLLRIGHT: dir = Arrow::Right; break;
        default: dir = Arrow::Down; break;
        }
        if (state & DFCS_INACTIVE) {
            TRect shadow = face;
            shadow.Offset(1, 1);
            drawArrow(p, shadow, dir, vcl::clBtnHighlight);
            drawArrow(p, face, dir, vcl::clBtnShadow);
        } else {
            drawArrow(p, face, dir, vcl::clBtnText);
        }
    } else {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE);
    }
    dc->Touched(rect->ToQt());
    if (state & DFCS_ADJUSTRECT) rect->Inflate(-2, -2);
    return true;
}

std::unique_ptr<vcl::TBitmap> LoadSystemBitmap(int id)
{
    if (id == OBM_CHECKBOXES) {
        auto bitmap = std::make_unique<vcl::TBitmap>(4 * 13, 3 * 13);
        vcl::TCanvas* c = bitmap->Canvas();
        c->Brush()->SetColor(vcl::clBtnFace);
        c->FillRect(vcl::Rect(0, 0, 52, 39));
        const unsigned columns[4] = {0, DFCS_CHECKED, DFCS_PUSHED, DFCS_PUSHED | DFCS_CHECKED};
        const unsigned rows[3] = {DFCS_BUTTONCHECK, DFCS_BUTTONRADIO, DFCS_BUTTON3STATE};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col) {
                TRect r = vcl::Bounds(col * 13, row * 13, 13, 13);
                DrawFrameControl(c, &r, DFC_BUTTON, rows[row] | columns[col]);
            }
        return bitmap;
    }
    if (id == OBM_COMBO) {
        auto bitmap = std::make_unique<vcl::TBitmap>(11, 6);
        vcl::TCanvas* c = bitmap->Canvas();
        c->Brush()->SetColor(vcl::clBtnFace);
        c->FillRect(vcl::Rect(0, 0, 11, 6));
        QPainter& p = c->Painter(TUse::Raw);
        for (int i = 0; i < 4; ++i) p.fillRect(QRect(2 + i, 1 + i, 7 - 2 * i, 1), Qt::black);
        bitmap->SetTransparent(true);
        return bitmap;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Regions

struct TRegion {
    QRegion region;
};

HRGN CreateRectRgn(int left, int top, int right, int bottom) { return new TRegion{QRegion(TRect(left, top, right, bottom).ToQt())}; }
HRGN CreateRectRgnIndirect(const TRect& rect) { return CreateRectRgn(rect.Left, rect.Top, rect.Right, rect.Bottom); }

bool DeleteObject(HRGN region)
{
    delete region;
    return true;
}

namespace {
int regionKind(const QRegion& r)
{
    if (r.isEmpty()) return NULLREGION;
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
}  // namespace

int SelectClipRgn(HDC dc, HRGN region)
{
    if (!dc) return ERROR;
    if (!region) {
        dc->ResetClip();
        return SIMPLEREGION;
    }
    dc->SetClipRegion(region->region);
    return regionKind(region->region);
}

int GetClipRgn(HDC dc, HRGN region)
{
    if (!dc || !region) return -1;
    if (!dc->HasClipRegion()) return 0;
    region->region = dc->ClipRegion();
    return 1;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom)
{
    dc->IntersectClipRect({left, top, right, bottom});
    return regionKind(dc->ClipRegion());
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom)
{
    dc->ExcludeClipRect({left, top, right, bottom});
    return regionKind(dc->ClipRegion());
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode)
{
    if (!dest || !a) return ERROR;
    QRegion r;
    switch (mode) {
    case RGN_AND: r = b ? a->region.intersected(b->region) : QRegion(); break;
    case RGN_OR: r = b ? a->region.united(b->region) : a->region; break;
    case RGN_XOR: r = b ? a->region.xored(b->region) : a->region; break;
    case RGN_DIFF: r = b ? a->region.subtracted(b->region) : a->region; break;
    default: r = a->region; break;
    }
    dest->region = r;
    return regionKind(r);
}

bool PtInRegion(HRGN region, int x, int y) { return region && region->region.contains(QPoint(x, y)); }

// ---------------------------------------------------------------------------------------------
// Metrics

int GetSystemMetrics(int index)
{
    QRect screen(0, 0, 1024, 768);
    if (qGuiApp && QGuiApplication::primaryScreen()) screen = QGuiApplication::primaryScreen()->geometry();
    auto scrollExtent = [] {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::style())
            return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        return 17;
    };
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN: return screen.width();
    case SM_CYSCREEN:
    case SM_CYFULLSCREEN: return screen.height();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL: return scrollExtent();
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return scrollExtent();
    case SM_CYCAPTION: return 18;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return 13;
    default: return 0;
    }
}

TColor GetSysColor(int index) { return vcl::ColorToRGB(vcl::SysColor(index)); }

namespace {
std::atomic<unsigned> gBeeps{0};
}

bool MessageBeep(unsigned)
{
    ++gBeeps;
    // The sound itself is the GUI thread's to make.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (QThread::currentThread() == app->thread()) QApplication::beep();
        else vcl::PostQueued(app, [] { QApplication::beep(); });
    }
    return true;
}

bool Beep(unsigned, unsigned) { return MessageBeep(0); }

unsigned BeepCount() { return gBeeps; }

}  // namespace win
