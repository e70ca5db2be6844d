#include "platform/ui/Graphics.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/ui/IconFile.h"

namespace vcl {

// ---------------------------------------------------------------------------------------------
// Geometry conversions (declared in Types.h).

TPoint::TPoint(const QPoint& p) : X(p.x()), Y(p.y()) {}
QPoint TPoint::ToQt() const { return {X, Y}; }
TRect::TRect(const QRect& r) : Left(r.left()), Top(r.top()), Right(r.left() + r.width()), Bottom(r.top() + r.height()) {}
QRect TRect::ToQt() const { return QRect(Left, Top, std::max(0, Right - Left), std::max(0, Bottom - Top)); }

bool IntersectRect(TRect& result, const TRect& a, const TRect& b)
{
    result = {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    if (result.IsEmpty()) {
        result = {};
        return false;
    }
    return true;
}

bool UnionRect(TRect& result, const TRect& a, const TRect& b)
{
    if (a.IsEmpty()) result = b;
    else if (b.IsEmpty()) result = a;
    else result = {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
    if (result.IsEmpty()) {
        result = {};
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Colours.

namespace {

// The classic Windows scheme, by system colour index.
constexpr TColor kSystemPalette[] = {
    RGB(212, 208, 200),  // 0 scroll bar
    RGB(58, 110, 165),   // 1 desktop
    RGB(10, 36, 106),    // 2 active caption
    RGB(128, 128, 128),  // 3 inactive caption
    RGB(212, 208, 200),  // 4 menu
    RGB(255, 255, 255),  // 5 window
    RGB(0, 0, 0),        // 6 window frame
    RGB(0, 0, 0),        // 7 menu text
    RGB(0, 0, 0),        // 8 window text
    RGB(255, 255, 255),  // 9 caption text
    RGB(212, 208, 200),  // 10 active border
    RGB(212, 208, 200),  // 11 inactive border
    RGB(128, 128, 128),  // 12 application workspace
    RGB(10, 36, 106),    // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(212, 208, 200),  // 15 button face
    RGB(128, 128, 128),  // 16 button shadow
    RGB(128, 128, 128),  // 17 grey text
    RGB(0, 0, 0),        // 18 button text
    RGB(212, 208, 200),  // 19 inactive caption text
    RGB(255, 255, 255),  // 20 button highlight
    RGB(64, 64, 64),     // 21 3D dark shadow
    RGB(212, 208, 200),  // 22 3D light
    RGB(0, 0, 0),        // 23 tooltip text
    RGB(255, 255, 225),  // 24 tooltip background
    RGB(181, 181, 181),  // 25 (unused)
    RGB(0, 0, 128),      // 26 hot-tracked item
    RGB(166, 202, 240),  // 27 gradient of the active caption
    RGB(192, 192, 192),  // 28 gradient of the inactive caption
    RGB(49, 106, 197),   // 29 menu highlight
    RGB(212, 208, 200),  // 30 menu bar
};

}  // namespace

TColor ColorToRGB(TColor color)
{
    if (color == clNone) return clWhite;
    if (color == clDefault) return clBlack;
    if (color < 0) {
        auto index = static_cast<size_t>(color & 0xFF);
        return index < std::size(kSystemPalette) ? kSystemPalette[index] : clBlack;
    }
    return color & 0xFFFFFF;
}

QColor ToQColor(TColor color)
{
    TColor c = ColorToRGB(color);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor& color) { return RGB(color.red(), color.green(), color.blue()); }

// ---------------------------------------------------------------------------------------------
// Fonts, pens, brushes.

void TGraphicsObject::Changed()
{
    if (OnChange) OnChange(this);
}

TFont::TFont() : name_(QStringLiteral("宋体")), height_(-12), color_(clWindowText) {}

void TFont::changed()
{
    qfont_.reset();
    Changed();
}

void TFont::SetName(const QString& name)
{
    if (name == name_) return;
    name_ = name;
    changed();
}

void TFont::SetHeight(int height)
{
    if (height == height_) return;
    height_ = height;
    changed();
}

int TFont::Size() const
{
    // Size = -Height * 72 / PixelsPerInch, rounded as the library does.
    return static_cast<int>(std::lround(-height_ * 72.0 / PixelsPerInch));
}

void TFont::SetSize(int points) { SetHeight(-static_cast<int>(std::lround(points * PixelsPerInch / 72.0))); }

void TFont::SetColor(TColor color)
{
    if (color == color_) return;
    color_ = color;
    Changed();  // the colour is not part of the Qt font
}

void TFont::SetStyle(TFontStyles style)
{
    if (style == style_) return;
    style_ = style;
    changed();
}

void TFont::SetCharset(TFontCharset charset)
{
    if (charset == charset_) return;
    charset_ = charset;
    changed();
}

void TFont::SetPitch(TFontPitch pitch)
{
    if (pitch == pitch_) return;
    pitch_ = pitch;
    changed();
}

void TFont::SetWidth(int width)
{
    if (width == width_) return;
    width_ = width;
    changed();
}

uint64_t TFont::Handle() const
{
    uint64_t h = std::hash<QString>{}(name_);
    auto mix = [&h](uint64_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    mix(static_cast<uint64_t>(static_cast<int64_t>(height_)));
    mix(style_.Bits());
    mix(charset_);
    mix(static_cast<uint64_t>(pitch_));
    mix(static_cast<uint64_t>(static_cast<int64_t>(width_)));
    return h;
}

namespace {

// Faces of the Windows systems the suite was made for, mapped to what this machine has. The
// Chinese faces all go to the installed CJK face, which has Latin letters too.
QStringList familiesFor(const QString& name)
{
    static const QStringList chinese = {
        QStringLiteral("宋体"), QStringLiteral("新宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
        QStringLiteral("楷体_GB2312"), QStringLiteral("楷体"), QStringLiteral("KaiTi"), QStringLiteral("黑体"),
        QStringLiteral("SimHei"), QStringLiteral("仿宋_GB2312"), QStringLiteral("仿宋"), QStringLiteral("微软雅黑"),
        QStringLiteral("Microsoft YaHei")};
    const QString cjk = QStringLiteral("WenQuanYi Micro Hei");
    if (chinese.contains(name, Qt::CaseInsensitive)) return {cjk, QStringLiteral("DejaVu Sans")};
    return {name, QStringLiteral("DejaVu Sans"), cjk};
}

// The average character width the system reports for a face. A Chinese (or other East Asian)
// face counts its half-width letters and digits, half the em, as the system's double-byte
// faces do; Qt's figure for such a face leans on its ideographs and is far wider.
int naturalAverageWidth(const QFont& f)
{
    static const QList<QFontDatabase::WritingSystem> eastAsian = {QFontDatabase::SimplifiedChinese, QFontDatabase::TraditionalChinese,
                                                                  QFontDatabase::Japanese, QFontDatabase::Korean};
    const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(QFontInfo(f).family());
    for (QFontDatabase::WritingSystem ws : eastAsian)
        if (systems.contains(ws)) return std::max(1, (f.pixelSize() + 1) / 2);
    return std::max(1, QFontMetrics(f).averageCharWidth());
}

}  // namespace

const QFont& TFont::ToQFont() const
{
    if (qfont_) return *qfont_;
    QFont f;
    f.setFamilies(familiesFor(name_));
    int pixels = 12;
    if (height_ < 0) {
        pixels = -height_;
    } else if (height_ > 0) {
        // A cell height: scale from a measured reference size.
        QFont probe = f;
        probe.setPixelSize(100);
        QFontMetrics m(probe);
        int cell = std::max(1, m.ascent() + m.descent());
        pixels = std::max(1, static_cast<int>(std::lround(height_ * 100.0 / cell)));
    }
    f.setPixelSize(pixels);
    f.setBold(style_.Contains(fsBold));
    f.setItalic(style_.Contains(fsItalic));
    f.setUnderline(style_.Contains(fsUnderline));
    f.setStrikeOut(style_.Contains(fsStrikeOut));
    if (pitch_ == fpFixed) {
        f.setFixedPitch(true);
        f.setStyleHint(QFont::Monospace);
    }
    averageWidth_ = naturalAverageWidth(f);
    if (width_ > 0) {
        f.setStretch(std::clamp(width_ * 100 / averageWidth_, 1, 4000));
        averageWidth_ = width_;
    }
    qfont_ = f;
    return *qfont_;
}

int TFont::AverageCharWidth() const
{
    ToQFont();
    return averageWidth_;
}

void TFont::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TFont*>(&source);
    if (!other) return TPersistent::Assign(source);
    if (other == this) return;
    bool fontChanged = other->name_ != name_ || other->height_ != height_ || other->style_ != style_ ||
                       other->charset_ != charset_ || other->pitch_ != pitch_ || other->width_ != width_;
    bool colorChanged = other->color_ != color_;
    name_ = other->name_;
    height_ = other->height_;
    style_ = other->style_;
    charset_ = other->charset_;
    pitch_ = other->pitch_;
    width_ = other->width_;
    color_ = other->color_;
    if (fontChanged) qfont_.reset();
    if (fontChanged || colorChanged) Changed();
}

void TPen::SetColor(TColor color)
{
    if (color == color_) return;
    color_ = color;
    Changed();
}

void TPen::SetWidth(int width)
{
    width = std::max(0, width);
    if (width == width_) return;
    width_ = width;
    Changed();
}

void TPen::SetStyle(TPenStyle style)
{
    if (style == style_) return;
    style_ = style;
    Changed();
}

void TPen::SetMode(TPenMode mode)
{
    if (mode == mode_) return;
    mode_ = mode;
    Changed();
}

void TPen::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TPen*>(&source);
    if (!other) return TPersistent::Assign(source);
    if (other == this) return;
    if (color_ == other->color_ && width_ == other->width_ && style_ == other->style_ && mode_ == other->mode_) return;
    color_ = other->color_;
    width_ = other->width_;
    style_ = other->style_;
    mode_ = other->mode_;
    Changed();
}

void TBrush::SetColor(TColor color)
{
    if (color == color_ && style_ != bsClear) return;
    color_ = color;
    // Giving a clear brush a colour makes it solid, as the library does.
    if (style_ == bsClear) style_ = bsSolid;
    Changed();
}

void TBrush::SetStyle(TBrushStyle style)
{
    if (style == style_) return;
    style_ = style;
    Changed();
}

void TBrush::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TBrush*>(&source);
    if (!other) return TPersistent::Assign(source);
    if (other == this) return;
    if (color_ == other->color_ && style_ == other->style_) return;
    color_ = other->color_;
    style_ = other->style_;
    Changed();
}

// ---------------------------------------------------------------------------------------------
// Canvas.

namespace {

const char kCannotDraw[] = "Canvas does not allow drawing";

QPainter::CompositionMode penComposition(TPenMode mode)
{
    switch (mode) {
    case pmNot: return QPainter::RasterOp_NotDestination;
    case pmXor: return QPainter::RasterOp_SourceXorDestination;
    case pmNotXor: return QPainter::RasterOp_NotSourceXorDestination;
    case pmMask: return QPainter::RasterOp_SourceAndDestination;
    case pmMerge: return QPainter::RasterOp_SourceOrDestination;
    case pmNotCopy: return QPainter::RasterOp_NotSource;
    case pmNotMask: return QPainter::RasterOp_NotSourceOrNotDestination;
    case pmNotMerge: return QPainter::RasterOp_NotSourceAndNotDestination;
    case pmMaskPenNot: return QPainter::RasterOp_SourceAndNotDestination;
    case pmMaskNotPen: return QPainter::RasterOp_NotSourceAndDestination;
    case pmMergePenNot: return QPainter::RasterOp_SourceOrNotDestination;
    case pmMergeNotPen: return QPainter::RasterOp_NotSourceOrDestination;
    default: return QPainter::CompositionMode_SourceOver;
    }
}

QColor penColor(const TPen& pen)
{
    switch (pen.Mode()) {
    case pmBlack: return Qt::black;
    case pmWhite: return Qt::white;
    case pmNot: return Qt::white;  // the operation ignores the source
    default: return ToQColor(pen.Color());
    }
}

Qt::BrushStyle qtBrushStyle(TBrushStyle s)
{
    switch (s) {
    case bsSolid: return Qt::SolidPattern;
    case bsClear: return Qt::NoBrush;
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::BDiagPattern;
    case bsBDiagonal: return Qt::FDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
    }
    return Qt::SolidPattern;
}

QPainter::CompositionMode copyComposition(TCopyMode mode)
{
    switch (mode) {
    case cmSrcPaint: return QPainter::RasterOp_SourceOrDestination;
    case cmSrcAnd: return QPainter::RasterOp_SourceAndDestination;
    case cmSrcInvert: return QPainter::RasterOp_SourceXorDestination;
    case cmSrcErase: return QPainter::RasterOp_SourceAndNotDestination;
    case cmNotSrcCopy: return QPainter::RasterOp_NotSource;
    case cmDstInvert: return QPainter::RasterOp_NotDestination;
    default: return QPainter::CompositionMode_Source;
    }
}

}  // namespace

TCanvas::TCanvas() : font_(std::make_unique<TFont>()), pen_(std::make_unique<TPen>()), brush_(std::make_unique<TBrush>())
{
    font_->OnChange = TNotifyEvent(this, &TCanvas::fontChanged);
    brush_->OnChange = TNotifyEvent(this, &TCanvas::brushChanged);
    textColor_ = font_->Color();
    bkColor_ = brush_->Color();
}

TCanvas::~TCanvas() { closeOwnPainter(); }

void TCanvas::fontChanged(TObject*) { textColor_ = font_->Color(); }

void TCanvas::brushChanged(TObject*)
{
    bkColor_ = brush_->Color();
    bkOpaque_ = brush_->Style() != bsClear;
}

void TCanvas::Bind(QPainter* painter)
{
    closeOwnPainter();
    painter_ = painter;
    ownPainter_ = false;
}

void TCanvas::Release()
{
    if (ownPainter_) closeOwnPainter();
    painter_ = nullptr;
}

void TCanvas::closeOwnPainter()
{
    if (painter_ && ownPainter_) {
        painter_->end();
        delete painter_;
        painter_ = nullptr;
        ownPainter_ = false;
    }
}

QPainter* TCanvas::painter()
{
    if (painter_) return painter_;
    if (!canOpen()) return nullptr;
    painter_ = openPainter();
    ownPainter_ = painter_ != nullptr;
    return painter_;
}

TSize TCanvas::DeviceSize() const
{
    if (painter_ && painter_->device()) return {painter_->device()->width(), painter_->device()->height()};
    return deviceSize();
}

void TCanvas::applyClip(QPainter& p)
{
    if (clip_) p.setClipRegion(*clip_);
    else p.setClipping(false);
}

void TCanvas::applyPen(QPainter& p, bool withBrush)
{
    if (pen_->Style() == psClear || pen_->Mode() == pmNop) {
        p.setPen(Qt::NoPen);
    } else {
        QPen qp(penColor(*pen_));
        qp.setWidth(pen_->Width() <= 1 ? 0 : pen_->Width());
        switch (pen_->Style()) {
        case psDash: qp.setStyle(Qt::DashLine); break;
        case psDot: qp.setDashPattern({1, 1}); break;
        case psDashDot: qp.setStyle(Qt::DashDotLine); break;
        case psDashDotDot: qp.setStyle(Qt::DashDotDotLine); break;
        default: qp.setStyle(Qt::SolidLine); break;
        }
        qp.setCapStyle(Qt::FlatCap);
        qp.setJoinStyle(Qt::MiterJoin);
        p.setPen(qp);
    }
    if (withBrush && brush_->Style() != bsClear) p.setBrush(QBrush(ToQColor(brush_->Color()), qtBrushStyle(brush_->Style())));
    else p.setBrush(Qt::NoBrush);
    p.setCompositionMode(penComposition(pen_->Mode()));
}

QPainter* TCanvas::painterForInverting(bool) { return painter(); }

QPainter& TCanvas::Painter(TUse use)
{
    bool inverting = use == TUse::Invert;
    if (use == TUse::Pen || use == TUse::Shape) {
        TPenMode mode = pen_->Mode();
        inverting = mode == pmXor || mode == pmNot || mode == pmNotXor;
    }
    QPainter* p = painterForInverting(inverting);
    if (!p) throw EInvalidOperation(kCannotDraw);
    applyClip(*p);
    p->setRenderHint(QPainter::Antialiasing, false);
    switch (use) {
    case TUse::Pen: applyPen(*p, false); break;
    case TUse::Shape: applyPen(*p, true); break;
    case TUse::Brush:
        p->setPen(Qt::NoPen);
        p->setBrush(QBrush(ToQColor(brush_->Color()), qtBrushStyle(brush_->Style())));
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    case TUse::Text:
        p->setFont(font_->ToQFont());
        p->setPen(ToQColor(textColor_));
        p->setBrush(Qt::NoBrush);
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    case TUse::Raw:
    case TUse::Invert: p->setCompositionMode(QPainter::CompositionMode_SourceOver); break;
    }
    return *p;
}

void TCanvas::drawLine(QPainter& p, TPoint from, TPoint to)
{
    int dx = to.X - from.X;
    int dy = to.Y - from.Y;
    if (dx == 0 && dy == 0) return;
    // A one-pixel pen has a flat cap (applyPen), with which Qt leaves out the last point of
    // a line as the system does.
    p.drawLine(from.ToQt(), to.ToQt());
}

void TCanvas::LineTo(int x, int y)
{
    QPainter& p = Painter(TUse::Pen);
    drawLine(p, penPos_, {x, y});
    int w = std::max(1, pen_->Width());
    drawn(QRect(QPoint(std::min(penPos_.X, x), std::min(penPos_.Y, y)), QPoint(std::max(penPos_.X, x), std::max(penPos_.Y, y)))
              .adjusted(-w, -w, w, w));
    penPos_ = {x, y};
}

void TCanvas::Polyline(const TPoint* points, int count)
{
    if (count < 2) return;
    QPainter& p = Painter(TUse::Pen);
    QRect bounds;
    for (int i = 1; i < count; ++i) {
        drawLine(p, points[i - 1], points[i]);
        bounds |= QRect(points[i - 1].ToQt(), points[i].ToQt()).normalized();
    }
    int w = std::max(1, pen_->Width());
    drawn(bounds.adjusted(-w, -w, w, w));
}

void TCanvas::PolyPolyline(const TPoint* points, const int* counts, int polylines)
{
    for (int i = 0; i < polylines; ++i) {
        Polyline(points, counts[i]);
        points += counts[i];
    }
}

void TCanvas::Polygon(const TPoint* points, int count)
{
    if (count < 2) return;
    QPainter& p = Painter(TUse::Shape);
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << points[i].ToQt();
    p.drawPolygon(poly);
    drawn(poly.boundingRect().adjusted(-1, -1, 1, 1));
}

void TCanvas::Rectangle(int left, int top, int right, int bottom)
{
    if (right <= left || bottom <= top) return;
    QPainter& p = Painter(TUse::Shape);
    if (pen_->Style() == psClear || pen_->Mode() == pmNop) {
        if (brush_->Style() != bsClear) p.drawRect(QRect(left, top, right - left - 1, bottom - top - 1).adjusted(0, 0, 1, 1));
    } else {
        p.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
    }
    drawn(QRect(left, top, right - left, bottom - top));
}

void TCanvas::Ellipse(int left, int top, int right, int bottom)
{
    QPainter& p = Painter(TUse::Shape);
    p.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    drawn(QRect(left, top, right - left, bottom - top));
}

void TCanvas::RoundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight)
{
    QPainter& p = Painter(TUse::Shape);
    p.drawRoundedRect(QRect(left, top, right - left - 1, bottom - top - 1), cornerWidth / 2.0, cornerHeight / 2.0);
    drawn(QRect(left, top, right - left, bottom - top));
}

void TCanvas::FillRect(const TRect& r)
{
    if (r.IsEmpty() || brush_->Style() == bsClear) return;
    QPainter& p = Painter(TUse::Brush);
    p.fillRect(r.ToQt(), p.brush());
    drawn(r.ToQt());
}

void TCanvas::FrameRect(const TRect& r)
{
    if (r.IsEmpty()) return;
    QPainter& p = Painter(TUse::Raw);
    QColor c = ToQColor(brush_->Color());
    QRect q = r.ToQt();
    p.fillRect(QRect(q.left(), q.top(), q.width(), 1), c);
    p.fillRect(QRect(q.left(), q.bottom(), q.width(), 1), c);
    p.fillRect(QRect(q.left(), q.top(), 1, q.height()), c);
    p.fillRect(QRect(q.right(), q.top(), 1, q.height()), c);
    drawn(q);
}

void TCanvas::DrawFocusRect(const TRect& r)
{
    if (r.IsEmpty()) return;
    QPainter& p = Painter(TUse::Invert);
    // Every other pixel of the border, each once, inverted.
    QPolygon dots;
    auto add = [&dots](int x, int y) {
        if (((x + y) & 1) == 0) dots << QPoint(x, y);
    };
    int l = r.Left, t = r.Top, rr = r.Right - 1, b = r.Bottom - 1;
    for (int x = l; x <= rr; ++x) {
        add(x, t);
        if (b != t) add(x, b);
    }
    for (int y = t + 1; y < b; ++y) {
        add(l, y);
        if (rr != l) add(rr, y);
    }
    p.setPen(QPen(Qt::white, 0));
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawPoints(dots);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawn(r.ToQt());
}

void TCanvas::TextOut(int x, int y, const QString& text)
{
    QPainter& p = Painter(TUse::Text);
    QFontMetrics m(font_->ToQFont());
    int w = m.horizontalAdvance(text);
    QRect cell(x, y, w, m.ascent() + m.descent());
    if (bkOpaque_) p.fillRect(cell, ToQColor(bkColor_));
    p.drawText(QPoint(x, y + m.ascent()), text);
    drawn(cell.adjusted(-2, 0, 2, 0));
    penPos_ = {x + w, y};
}

void TCanvas::TextRect(const TRect& r, int x, int y, const QString& text)
{
    QPainter& p = Painter(TUse::Text);
    QRect q = r.ToQt();
    if (brush_->Style() != bsClear) p.fillRect(q, ToQColor(brush_->Color()));
    if (!text.isEmpty()) {
        QFontMetrics m(font_->ToQFont());
        p.save();
        p.setClipRect(q, clip_ ? Qt::IntersectClip : Qt::ReplaceClip);
        p.drawText(QPoint(x, y + m.ascent()), text);
        p.restore();
    }
    drawn(q);
}

int TCanvas::TextWidth(const QString& text) const { return QFontMetrics(font_->ToQFont()).horizontalAdvance(text); }

int TCanvas::TextHeight(const QString&) const
{
    QFontMetrics m(font_->ToQFont());
    return m.ascent() + m.descent();
}

TSize TCanvas::TextExtent(const QString& text) const { return {TextWidth(text), TextHeight(text)}; }

TTextMetric TCanvas::TextMetrics() const
{
    const QFont& f = font_->ToQFont();
    QFontMetrics m(f);
    TTextMetric tm;
    tm.tmAscent = m.ascent();
    tm.tmDescent = m.descent();
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - f.pixelSize());
    tm.tmExternalLeading = std::max(0, m.leading());
    tm.tmAveCharWidth = font_->AverageCharWidth();
    tm.tmMaxCharWidth = m.maxWidth();
    tm.tmWeight = f.bold() ? 700 : 400;
    tm.tmItalic = f.italic();
    tm.tmUnderlined = f.underline();
    tm.tmStruckOut = f.strikeOut();
    return tm;
}

void TCanvas::Draw(int x, int y, TGraphic* graphic)
{
    if (!graphic || graphic->Empty()) return;
    graphic->Draw(*this, Bounds(x, y, graphic->Width(), graphic->Height()));
}

void TCanvas::StretchDraw(const TRect& r, TGraphic* graphic)
{
    if (!graphic || graphic->Empty()) return;
    graphic->Draw(*this, r);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& srcRect)
{
    bool inverting = copyMode_ == cmDstInvert || copyMode_ == cmSrcInvert;
    QPainter& p = Painter(inverting ? TUse::Invert : TUse::Raw);
    QRect d = dest.ToQt();
    if (copyMode_ == cmBlackness || copyMode_ == cmWhiteness) {
        p.fillRect(d, copyMode_ == cmBlackness ? Qt::black : Qt::white);
        drawn(d);
        return;
    }
    if (copyMode_ == cmDstInvert) {
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        p.fillRect(d, Qt::white);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        drawn(d);
        return;
    }
    const QImage* image = source.DeviceImage();
    if (!image) throw EInvalidOperation(kCannotDraw);
    // Reading the same image we draw on needs a copy.
    QImage part = image->copy(srcRect.ToQt());
    p.setCompositionMode(copyComposition(copyMode_));
    p.drawImage(d, part);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawn(d);
}

TColor TCanvas::Pixel(int x, int y)
{
    const QImage* image = DeviceImage();
    if (!image || !image->valid(x, y)) return clNone;
    return FromQColor(image->pixelColor(x, y));
}

void TCanvas::SetPixel(int x, int y, TColor color)
{
    QPainter& p = Painter(TUse::Raw);
    p.setPen(QPen(ToQColor(color), 0));
    p.drawPoint(x, y);
    drawn(QRect(x, y, 1, 1));
}

void TCanvas::IntersectClipRect(const TRect& r)
{
    QRegion add(r.ToQt());
    if (clip_) clip_ = clip_->intersected(add);
    else clip_ = add;
}

void TCanvas::ExcludeClipRect(const TRect& r)
{
    TSize size = DeviceSize();
    QRegion base = clip_.value_or(QRegion(0, 0, std::max(size.cx, r.Right), std::max(size.cy, r.Bottom)));
    clip_ = base.subtracted(QRegion(r.ToQt()));
}

TRect TCanvas::ClipRect() const
{
    TSize size = DeviceSize();
    QRect device(0, 0, size.cx, size.cy);
    if (clip_) return TRect(clip_->boundingRect().intersected(device));
    if (painter_ && painter_->hasClipping()) return TRect(painter_->clipBoundingRect().toAlignedRect().intersected(device));
    return TRect(device);
}

// ---------------------------------------------------------------------------------------------
// Graphics.

void TGraphic::SetTransparent(bool value)
{
    if (value == transparent_) return;
    transparent_ = value;
    Changed();
}

void TGraphic::Changed()
{
    if (OnChange) OnChange(this);
}

void TGraphic::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) const
{
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

namespace {

QByteArray readRest(TStream& stream)
{
    int64_t size = stream.Size() - stream.Position();
    QByteArray bytes(static_cast<qsizetype>(std::max<int64_t>(0, size)), Qt::Uninitialized);
    if (size > 0) stream.ReadBuffer(bytes.data(), size);
    return bytes;
}

}  // namespace

class TBitmapCanvas : public TCanvas {
public:
    explicit TBitmapCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
    const QImage* DeviceImage() override
    {
        closeOwnPainter();
        return &bitmap_.image_;
    }
    void finish() { closeOwnPainter(); }

protected:
    bool canOpen() const override { return !bitmap_.image_.isNull(); }
    QPainter* openPainter() override
    {
        if (bitmap_.image_.isNull()) return nullptr;
        return new QPainter(&bitmap_.image_);
    }
    TSize deviceSize() const override { return {bitmap_.Width(), bitmap_.Height()}; }
    void drawn(const QRect&) override { bitmap_.Changed(); }

private:
    TBitmap& bitmap_;
};

TBitmap::TBitmap() = default;
TBitmap::TBitmap(int width, int height) { SetSize(width, height); }
TBitmap::~TBitmap() = default;

TCanvas* TBitmap::Canvas()
{
    if (!canvas_) canvas_ = std::make_unique<TBitmapCanvas>(*this);
    return canvas_.get();
}

void TBitmap::SetSize(int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == Width() && height == Height() && !image_.isNull()) return;
    if (canvas_) canvas_->finish();
    QImage::Format format = image_.isNull() ? QImage::Format_RGB32 : image_.format();
    QImage next(std::max(1, width), std::max(1, height), format);
    next.fill(Qt::white);
    if (!image_.isNull()) {
        QPainter p(&next);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, image_);
    }
    image_ = width == 0 || height == 0 ? QImage() : next;
    Changed();
}

const QImage& TBitmap::Image() const
{
    if (canvas_) canvas_->finish();
    return image_;
}

void TBitmap::SetImage(const QImage& image)
{
    if (canvas_) canvas_->finish();
    image_ = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                     : image.convertToFormat(QImage::Format_RGB32);
    Changed();
}

TColor TBitmap::TransparentColor() const
{
    if (transparentMode_ == tmFixed && transparentColor_ != clDefault) return transparentColor_;
    const QImage& image = Image();
    if (image.isNull()) return clDefault;
    return FromQColor(image.pixelColor(0, image.height() - 1));
}

void TBitmap::SetTransparentColor(TColor color)
{
    transparentColor_ = color;
    transparentMode_ = color == clDefault ? tmAuto : tmFixed;
    Changed();
}

void TBitmap::SetTransparentMode(TTransparentMode mode)
{
    transparentMode_ = mode;
    Changed();
}

QImage TBitmap::MaskedImage() const
{
    const QImage& image = Image();
    if (!Transparent() || image.isNull()) return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    QRgb key = ToQColor(TransparentColor()).rgb() & 0xFFFFFF;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
    }
    return out;
}

void TBitmap::Draw(TCanvas& canvas, const TRect& r)
{
    QPainter& p = canvas.Painter(TCanvas::TUse::Raw);
    if (Transparent()) p.drawImage(r.ToQt(), MaskedImage());
    else p.drawImage(r.ToQt(), Image());
    canvas.Touched(r.ToQt());
}

void TBitmap::LoadFromStream(TStream& stream)
{
    QImage image;
    if (!image.loadFromData(readRest(stream))) throw EInvalidGraphic("Bitmap image is not valid");
    SetImage(image);
}

void TBitmap::SaveToStream(TStream& stream) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Image().save(&buffer, "BMP");
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

void TBitmap::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TBitmap*>(&source);
    if (!other) return TGraphic::Assign(source);
    if (other == this) return;
    if (canvas_) canvas_->finish();
    image_ = other->Image();
    transparent_ = other->transparent_;
    transparentColor_ = other->transparentColor_;
    transparentMode_ = other->transparentMode_;
    Changed();
}

TIcon::TIcon() : icon_(std::make_unique<QIcon>()) {}
TIcon::~TIcon() = default;
int TIcon::Width() const { return icon_->isNull() ? 0 : icon_->actualSize(QSize(32, 32)).width(); }
int TIcon::Height() const { return icon_->isNull() ? 0 : icon_->actualSize(QSize(32, 32)).height(); }
bool TIcon::Empty() const { return icon_->isNull(); }
const QIcon& TIcon::ToQIcon() const { return *icon_; }

void TIcon::SetQIcon(const QIcon& icon)
{
    *icon_ = icon;
    Changed();
}

void TIcon::LoadFromStream(TStream& stream)
{
    const QByteArray bytes = readRest(stream);
    QIcon icon;
    for (const TIconFileImage& image : ReadIconFile(bytes, TIconFileKind::Icon)) icon.addPixmap(QPixmap::fromImage(image.Image));
    // Not an .ico file: a picture of another format.
    QPixmap pixmap;
    if (icon.isNull() && pixmap.loadFromData(bytes)) icon.addPixmap(pixmap);
    if (icon.isNull()) throw EInvalidGraphic("Icon image is not valid");
    SetQIcon(icon);
}

void TIcon::SaveToStream(TStream& stream) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    icon_->pixmap(QSize(32, 32)).save(&buffer, "PNG");
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

void TIcon::Assign(const TPersistent& source)
{
    if (auto* icon = dynamic_cast<const TIcon*>(&source)) return SetQIcon(icon->ToQIcon());
    if (auto* bitmap = dynamic_cast<const TBitmap*>(&source))
        return SetQIcon(QIcon(QPixmap::fromImage(bitmap->MaskedImage())));
    TGraphic::Assign(source);
}

void TIcon::Draw(TCanvas& canvas, const TRect& r)
{
    QPainter& p = canvas.Painter(TCanvas::TUse::Raw);
    icon_->paint(&p, r.ToQt());
    canvas.Touched(r.ToQt());
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::graphicChanged(TObject*)
{
    if (OnChange) OnChange(this);
}

void TPicture::SetGraphic(const TGraphic* graphic)
{
    std::unique_ptr<TGraphic> copy;
    if (auto* bitmap = dynamic_cast<const TBitmap*>(graphic)) {
        auto b = std::make_unique<TBitmap>();
        b->Assign(*bitmap);
        copy = std::move(b);
    } else if (auto* icon = dynamic_cast<const TIcon*>(graphic)) {
        auto i = std::make_unique<TIcon>();
        i->Assign(*icon);
        copy = std::move(i);
    } else if (graphic) {
        throw EInvalidGraphic("Unsupported graphic format");
    }
    graphic_ = std::move(copy);
    if (graphic_) graphic_->OnChange = TNotifyEvent(this, &TPicture::graphicChanged);
    graphicChanged(nullptr);
}

TBitmap* TPicture::Bitmap()
{
    auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get());
    if (!bitmap) {
        graphic_ = std::make_unique<TBitmap>();
        graphic_->OnChange = TNotifyEvent(this, &TPicture::graphicChanged);
        bitmap = static_cast<TBitmap*>(graphic_.get());
    }
    return bitmap;
}

void TPicture::LoadFromFile(const std::string& fileName)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromFile(fileName);
    graphic_ = std::move(bitmap);
    graphic_->OnChange = TNotifyEvent(this, &TPicture::graphicChanged);
    graphicChanged(nullptr);
}

void TPicture::Assign(const TPersistent& source)
{
    if (auto* picture = dynamic_cast<const TPicture*>(&source)) return SetGraphic(picture->Graphic());
    if (auto* graphic = dynamic_cast<const TGraphic*>(&source)) return SetGraphic(graphic);
    TPersistent::Assign(source);
}

}  // namespace vcl
