// Colours, fonts, pens, brushes, the drawing canvas and bitmaps of the component library, on
// QPainter. All of it belongs to the GUI thread, except TBitmap and its canvas, which any one
// thread may use at a time.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Object.h"
#include "platform/ui/Types.h"
#include "platform/win/ModuleHandle.h"

class QPainter;
class QPaintDevice;
class QIcon;
class QCursor;

namespace vcl {

// ---------------------------------------------------------------------------------------------
// Colours: 0x00BBGGRR, or a system colour (0x80000000 | COLOR_xxx) resolved through a fixed
// palette (the classic Windows scheme), or clNone / clDefault.

using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
constexpr TColor SysColor(int index) { return static_cast<TColor>(0x80000000u | static_cast<uint32_t>(index)); }
constexpr TColor clScrollBar = SysColor(0);
constexpr TColor clBackground = SysColor(1);
constexpr TColor clActiveCaption = SysColor(2);
constexpr TColor clInactiveCaption = SysColor(3);
constexpr TColor clMenu = SysColor(4);
constexpr TColor clWindow = SysColor(5);
constexpr TColor clWindowFrame = SysColor(6);
constexpr TColor clMenuText = SysColor(7);
constexpr TColor clWindowText = SysColor(8);
constexpr TColor clCaptionText = SysColor(9);
constexpr TColor clActiveBorder = SysColor(10);
constexpr TColor clInactiveBorder = SysColor(11);
constexpr TColor clAppWorkSpace = SysColor(12);
constexpr TColor clHighlight = SysColor(13);
constexpr TColor clHighlightText = SysColor(14);
constexpr TColor clBtnFace = SysColor(15);
constexpr TColor clBtnShadow = SysColor(16);
constexpr TColor clGrayText = SysColor(17);
constexpr TColor clBtnText = SysColor(18);
constexpr TColor clInactiveCaptionText = SysColor(19);
constexpr TColor clBtnHighlight = SysColor(20);
constexpr TColor cl3DDkShadow = SysColor(21);
constexpr TColor cl3DLight = SysColor(22);
constexpr TColor clInfoText = SysColor(23);
constexpr TColor clInfoBk = SysColor(24);
constexpr TColor clHotLight = SysColor(26);
constexpr TColor clGradientActiveCaption = SysColor(27);
constexpr TColor clGradientInactiveCaption = SysColor(28);
constexpr TColor clMenuHighlight = SysColor(29);
constexpr TColor clMenuBar = SysColor(30);

constexpr TColor RGB(int r, int g, int b)
{
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(TColor c) { return c & 0xFF; }
constexpr int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
constexpr int GetBValue(TColor c) { return (c >> 16) & 0xFF; }

// The RGB value of a colour, system colours taken from the fixed palette; clNone gives white,
// clDefault black.
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

// ---------------------------------------------------------------------------------------------
// Fonts, pens and brushes. Each reports every change through OnChange (Sender = the object).

class TGraphicsObject : public TPersistent {
public:
    TNotifyEvent OnChange;

protected:
    // Fires OnChange; Assign and the setters call it once per change.
    virtual void Changed();
};

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum TFontPitch { fpDefault, fpVariable, fpFixed };
using TFontCharset = uint8_t;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset GB2312_CHARSET = 134;

// Screen resolution that converts point sizes to pixels.
constexpr int PixelsPerInch = 96;

class TFont : public TGraphicsObject {
public:
    // The library's default font for this suite: "宋体", 12 pixels (9 points), clWindowText.
    TFont();

    const QString& Name() const { return name_; }
    void SetName(const QString& name);
    // Pixels: negative gives the character height (the em size), positive the cell height
    // (ascent + descent).
    int Height() const { return height_; }
    void SetHeight(int height);
    // Points, derived from Height at PixelsPerInch.
    int Size() const;
    void SetSize(int points);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);
    TFontCharset Charset() const { return charset_; }
    void SetCharset(TFontCharset charset);
    TFontPitch Pitch() const { return pitch_; }
    void SetPitch(TFontPitch pitch);
    // Average character width in pixels of a narrowed or widened font; 0 keeps the face's own.
    // Every character is scaled by Width over the face's own average width, which for an East
    // Asian face is half its em (its letters and digits are half as wide as its ideographs).
    int Width() const { return width_; }
    void SetWidth(int width);
    // The average character width the system reports (tmAveCharWidth): Width when set, else
    // the face's own.
    int AverageCharWidth() const;

    // Equal for fonts of the same description, as font handles are shared by equal fonts.
    uint64_t Handle() const;
    // The Qt font of this description (cached).
    const QFont& ToQFont() const;

    void Assign(const TPersistent& source) override;

private:
    void changed();

    QString name_;
    int height_;
    TColor color_;
    TFontStyles style_;
    TFontCharset charset_ = DEFAULT_CHARSET;
    TFontPitch pitch_ = fpDefault;
    int width_ = 0;
    mutable std::optional<QFont> qfont_;
    mutable int averageWidth_ = 0;  // set with qfont_
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenMode {
    pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
    pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};

class TPen : public TGraphicsObject {
public:
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    int Width() const { return width_; }
    void SetWidth(int width);
    TPenStyle Style() const { return style_; }
    void SetStyle(TPenStyle style);
    TPenMode Mode() const { return mode_; }
    void SetMode(TPenMode mode);

    void Assign(const TPersistent& source) override;

private:
    TColor color_ = clBlack;
    int width_ = 1;
    TPenStyle style_ = psSolid;
    TPenMode mode_ = pmCopy;
};

enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

class TBrush : public TGraphicsObject {
public:
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TBrushStyle Style() const { return style_; }
    void SetStyle(TBrushStyle style);

    void Assign(const TPersistent& source) override;

private:
    TColor color_ = clWhite;
    TBrushStyle style_ = bsSolid;
};

// ---------------------------------------------------------------------------------------------
// The canvas.

class TGraphic;

enum TCopyMode : uint32_t {
    cmSrcCopy = 0x00CC0020,
    cmSrcPaint = 0x00EE0086,
    cmSrcAnd = 0x008800C6,
    cmSrcInvert = 0x00660046,
    cmSrcErase = 0x00440328,
    cmNotSrcCopy = 0x00330008,
    cmDstInvert = 0x00550009,
    cmBlackness = 0x00000042,
    cmWhiteness = 0x00FF0062,
};

// Text metrics of a font, in pixels, as the system reports them.
struct TTextMetric {
    int tmHeight = 0;            // ascent + descent: the height of a text line
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;   // tmHeight less the character (em) height
    int tmExternalLeading = 0;   // space the font suggests between lines
    int tmAveCharWidth = 0;
    int tmMaxCharWidth = 0;
    int tmWeight = 400;
    int tmOverhang = 0;
    bool tmItalic = false;
    bool tmUnderlined = false;
    bool tmStruckOut = false;
};

// A drawing surface with the library's state model: a font, a pen with a current position, a
// brush, a copy mode and a clip region that stay with the canvas while the device under it
// comes and goes. A canvas draws only while it is bound to a device: the control canvases
// during painting (and, outside painting, onto an overlay of the control), a bitmap's canvas
// always. Drawing on an unbound canvas raises EInvalidOperation "Canvas does not allow
// drawing". Pixel rules follow the system's: lines leave out their last point, rectangles
// take Right and Bottom as just outside, text is placed by the top-left of its cell.
class TCanvas : public TPersistent {
public:
    TCanvas();
    ~TCanvas() override;

    TFont* Font() const { return font_.get(); }
    void SetFont(const TFont& font) { font_->Assign(font); }
    TPen* Pen() const { return pen_.get(); }
    void SetPen(const TPen& pen) { pen_->Assign(pen); }
    TBrush* Brush() const { return brush_.get(); }
    void SetBrush(const TBrush& brush) { brush_->Assign(brush); }
    TPoint PenPos() const { return penPos_; }
    void SetPenPos(TPoint p) { penPos_ = p; }
    TCopyMode CopyMode() const { return copyMode_; }
    void SetCopyMode(TCopyMode mode) { copyMode_ = mode; }

    // Drawing; all coordinates are the device's (a control's client area).
    void MoveTo(int x, int y) { penPos_ = {x, y}; }
    void LineTo(int x, int y);
    void Polyline(const TPoint* points, int count);
    void Polyline(const std::vector<TPoint>& points) { Polyline(points.data(), static_cast<int>(points.size())); }
    // Several polylines in one call; counts[i] points each.
    void PolyPolyline(const TPoint* points, const int* counts, int polylines);
    void Polygon(const TPoint* points, int count);
    void Rectangle(int left, int top, int right, int bottom);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void Ellipse(int left, int top, int right, int bottom);
    void RoundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight);
    void FillRect(const TRect& r);
    // A one-pixel frame in the brush colour.
    void FrameRect(const TRect& r);
    // A dotted frame drawn by inverting the pixels, so a second call at the same place
    // removes it.
    void DrawFocusRect(const TRect& r);
    void TextOut(int x, int y, const QString& text);
    // Fills r with the brush (unless its style is bsClear) and writes text at x, y clipped to r.
    void TextRect(const TRect& r, int x, int y, const QString& text);
    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;
    TSize TextExtent(const QString& text) const;
    void Draw(int x, int y, TGraphic* graphic);
    void StretchDraw(const TRect& r, TGraphic* graphic);
    // Copies source's srcRect into dest (scaled when the sizes differ) with CopyMode.
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& srcRect);
    TColor Pixel(int x, int y);
    void SetPixel(int x, int y, TColor color);

    // Clipping: a region in device coordinates, or none (the whole device).
    bool HasClipRegion() const { return clip_.has_value(); }
    QRegion ClipRegion() const { return clip_.value_or(QRegion()); }
    void SetClipRegion(const QRegion& region) { clip_ = region; }
    void SelectClipRect(const TRect& r) { clip_ = QRegion(r.ToQt()); }
    void ResetClip() { clip_.reset(); }
    void IntersectClipRect(const TRect& r);
    void ExcludeClipRect(const TRect& r);
    // The bounds of what drawing can reach now: the clip region within the device.
    TRect ClipRect() const;

    // Metrics of the current font.
    TTextMetric TextMetrics() const;

    // Background mode of text output: opaque text is drawn on the background colour, which
    // follows the brush (a solid brush makes text opaque, bsClear transparent) until changed
    // here; the next change of the brush resets both.
    bool TransparentText() const { return !bkOpaque_; }
    void SetBkMode(bool opaque) { bkOpaque_ = opaque; }
    TColor BkColor() const { return bkColor_; }
    void SetBkColor(TColor color) { bkColor_ = color; }
    // Colour of text output; follows the font colour until changed here.
    TColor TextColor() const { return textColor_; }
    void SetTextColor(TColor color) { textColor_ = color; }

    // Kept for code that locks a shared canvas; this platform draws on the GUI thread, so
    // the count is only a count.
    void Lock() { ++lockCount_; }
    void Unlock() { --lockCount_; }
    int LockCount() const { return lockCount_; }

    // Binds the canvas to a painter that someone else opened (for instance a Qt paint
    // event); the canvas uses it until Release(). The painter's device size bounds ClipRect.
    void Bind(QPainter* painter);
    void Release();
    bool HandleAllocated() const { return painter_ != nullptr || canOpen(); }

    // The painter with the canvas state applied for the given kind of drawing; raises when
    // the canvas cannot draw. For the platform's drawing routines.
    enum class TUse { Pen, Brush, Shape, Text, Raw, Invert };
    QPainter& Painter(TUse use);
    // Tells the canvas that pixels in r (device coordinates) were drawn.
    void Touched(const QRect& r) { drawn(r); }
    // The size of the device the canvas draws on, when it has one.
    TSize DeviceSize() const;

    // For routines that read pixels of the device (CopyRect sources); null when none.
    virtual const QImage* DeviceImage() { return nullptr; }

protected:
    // A canvas that can open a painter of its own (a bitmap's) does it here; null when it
    // cannot draw now.
    virtual QPainter* openPainter() { return nullptr; }
    virtual bool canOpen() const { return false; }
    // The device's size for clipping, when not from the painter.
    virtual TSize deviceSize() const { return {}; }
    // Called after each drawing operation with the device pixels it may have changed.
    virtual void drawn(const QRect&) {}
    // Ends a painter this canvas opened itself (before its device is read).
    void closeOwnPainter();
    // The painter for the next drawing; inverting tells that it inverts pixels (XOR pen
    // modes, focus rectangles). The base gives the bound or own painter.
    virtual QPainter* painterForInverting(bool inverting);
    QPainter* painter();
    // Forces the state to be applied again (a new painter).
    bool hasBoundPainter() const { return painter_ != nullptr && !ownPainter_; }

private:
    void fontChanged(TObject*);
    void brushChanged(TObject*);
    void applyClip(QPainter& p);
    void applyPen(QPainter& p, bool withBrush);
    void drawLine(QPainter& p, TPoint from, TPoint to);

    std::unique_ptr<TFont> font_;
    std::unique_ptr<TPen> pen_;
    std::unique_ptr<TBrush> brush_;
    TPoint penPos_;
    TCopyMode copyMode_ = cmSrcCopy;
    std::optional<QRegion> clip_;
    bool bkOpaque_ = true;
    TColor bkColor_ = clWhite;
    TColor textColor_ = clWindowText;
    int lockCount_ = 0;

    QPainter* painter_ = nullptr;  // bound or own
    bool ownPainter_ = false;
};

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// ---------------------------------------------------------------------------------------------
// Pictures.

class TGraphic : public TPersistent {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;
    // Transparent pictures are drawn without the pixels of their transparent colour.
    bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool value);

    // Raise EFOpenError when the file cannot be read, EInvalidGraphic when it holds no picture.
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName) const;
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) const = 0;

    TNotifyEvent OnChange;

    // Draws the picture into r of the canvas (scaled to r).
    virtual void Draw(TCanvas& canvas, const TRect& r) = 0;

protected:
    virtual void Changed();
    bool transparent_ = false;
};

enum TTransparentMode { tmAuto, tmFixed };

class TBitmapCanvas;

// A picture of pixels with a canvas to draw on it. A new bitmap is empty (0 x 0).
class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int width, int height);
    ~TBitmap() override;

    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    bool Empty() const override { return image_.isNull() || image_.width() == 0 || image_.height() == 0; }
    // Resizing keeps the pixels that remain inside; new pixels are white.
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    void SetSize(int width, int height);

    TCanvas* Canvas();

    // With tmAuto the transparent colour is the bottom-left pixel's.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor color);
    TTransparentMode TransparentMode() const { return transparentMode_; }
    void SetTransparentMode(TTransparentMode mode);

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    void Assign(const TPersistent& source) override;
    void Draw(TCanvas& canvas, const TRect& r) override;
    // The bitmap resource (RT_BITMAP) of that name or id of instance (null: the program);
    // raise EResNotFound "Resource <name> not found" when it has none, EInvalidGraphic when
    // it holds no picture.
    void LoadFromResourceName(win::HINSTANCE instance, const std::string& name);
    void LoadFromResourceID(win::HINSTANCE instance, int id);

    // The pixels (the canvas's drawing is finished first).
    const QImage& Image() const;
    void SetImage(const QImage& image);
    // The picture with transparent pixels cleared when Transparent.
    QImage MaskedImage() const;

private:
    friend class TBitmapCanvas;
    QImage image_;
    std::unique_ptr<TBitmapCanvas> canvas_;
    TColor transparentColor_ = clDefault;
    TTransparentMode transparentMode_ = tmAuto;
};

// An icon (application and tray icons).
class TIcon : public TGraphic {
public:
    TIcon();
    ~TIcon() override;
    int Width() const override;
    int Height() const override;
    bool Empty() const override;
    // Reads every size an .ico file holds, each with its mask (as transparency).
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    void Assign(const TPersistent& source) override;
    void Draw(TCanvas& canvas, const TRect& r) override;
    // The icon resource (RT_ICON) of that name or id of instance (null: the program); raise
    // as TBitmap's do.
    void LoadFromResourceName(win::HINSTANCE instance, const std::string& name);
    void LoadFromResourceID(win::HINSTANCE instance, int id);

    const QIcon& ToQIcon() const;
    void SetQIcon(const QIcon& icon);

private:
    std::unique_ptr<QIcon> icon_;
};

// Holds one picture of any kind.
class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;

    TGraphic* Graphic() const { return graphic_.get(); }
    // Copies the graphic (none empties the picture).
    void SetGraphic(const TGraphic* graphic);
    // The picture as a bitmap, made empty first when it holds another kind.
    TBitmap* Bitmap();
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }
    void LoadFromFile(const std::string& fileName);
    void Assign(const TPersistent& source) override;

    TNotifyEvent OnChange;

private:
    void graphicChanged(TObject*);
    std::unique_ptr<TGraphic> graphic_;
};

// ---------------------------------------------------------------------------------------------
// Cursors.

using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
inline constexpr const char* SCursorNotLoaded = "Cannot load cursor resource";

// The cursor resource (RT_CURSOR, a .cur file) of that name or id of instance (null: the
// program), with its mask (as transparency) and its hot spot; for Screen->SetCursors. Raises
// EOutOfResources "Cannot load cursor resource" when it has none or it holds no cursor.
QCursor LoadCursorFromResource(win::HINSTANCE instance, const std::string& name);
QCursor LoadCursorFromResource(win::HINSTANCE instance, int id);

}  // namespace vcl
