/*
 * Draws money amounts as rows of one-digit cells under a strip of place captions, and supplies
 * helpers that convert, replace, align and measure text. The drawing rests on font metrics:
 * CalcWidth measures both fonts, and the caption strip, the digits and the separator lines all
 * count their cells leftward from the same right edge. A font change goes through fontChanged,
 * which measures before it reports, while the other setters report straight through Changed. The
 * rectangle helpers build on each other: ChinaAlignTextRect measures the text, places the result
 * in the bounds and clips it.
 */
#include "controls/EHUtils.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace controls {

namespace {

// The head font's face; the place captions read as hand-written ledger headings.
const QString kHeadFontName = QStringLiteral("楷体_GB2312");
// "￥", the fullwidth yen sign.
const QString kDefaultCurrencySymbol = QStringLiteral("\uFFE5");
const QString kSmallestPlace = QStringLiteral("分");
// Forty integer places, from the ten-billions' thousands down to the units.
const QString kIntegerPlaces = QStringLiteral(
    "千百十万千百十亿千百十万千百十亿千百十万千百十亿千百十万千百十亿千百十万千百十元");
const QString kDecimalPlaces = QStringLiteral("角分毫厘");

// A Currency stores four decimals, so amountDigits has nothing to show for a fifth, and at least
// one decimal cell is expected by the separator and padding arithmetic.
bool validDigits(int digits) { return digits >= 1 && digits <= 4; }

// The amount's digits without the point: |value| rounded (half away from zero) to digits
// decimals, at least one integer digit.
QString amountDigits(Currency value, int digits)
{
    // Negating in unsigned arithmetic also gives the right magnitude for the lowest int64_t, whose
    // positive counterpart does not fit the signed type.
    uint64_t magnitude = value.Val < 0 ? uint64_t(0) - static_cast<uint64_t>(value.Val) : static_cast<uint64_t>(value.Val);
    uint64_t scale = 1;
    for (int i = digits; i < 4; ++i) scale *= 10;
    // Val counts ten-thousandths. With two digits scale is 100, so 12.345 (Val 123450) becomes
    // (123450 + 50) / 100 = 1235, the digits of 12.35. Working on the magnitude makes negative
    // amounts round the same way.
    const uint64_t rounded = (magnitude + scale / 2) / scale;
    QString text = QString::number(rounded);
    // Leading zeros keep one integer digit before the decimals: 0.05 with two digits gives "5",
    // which is padded to "005" and reads as 0.05 across the cells.
    if (text.size() < digits + 1) text = QString(digits + 1 - text.size(), u'0') + text;
    return text;
}

// Restores a canvas's font when the scope ends, also on error.
class TSavedFont {
public:
    // The font is copied by value, so later assignments to the canvas font leave the saved one
    // alone. The canvas must outlive this object.
    explicit TSavedFont(TCanvas* canvas) : canvas_(canvas) { saved_.Assign(*canvas->Font()); }
    ~TSavedFont() { canvas_->Font()->Assign(saved_); }
    TSavedFont(const TSavedFont&) = delete;
    TSavedFont& operator=(const TSavedFont&) = delete;

private:
    TCanvas* canvas_;
    TFont saved_;
};

}  // namespace

// ---- TMoneyStyle ---------------------------------------------------------------------------

TMoneyStyle::TMoneyStyle(TCustomControl* owner)
    : owner_(owner), currencyFont_(std::make_unique<TFont>()), headFont_(std::make_unique<TFont>()),
      currencySymbol_(kDefaultCurrencySymbol)
{
    headFont_->SetName(kHeadFontName);
    CalcWidth();
    // The handlers are attached after the face is set and the first measuring is done, so
    // construction itself reports no change.
    currencyFont_->OnChange = TNotifyEvent(this, &TMoneyStyle::fontChanged);
    headFont_->OnChange = TNotifyEvent(this, &TMoneyStyle::fontChanged);
    topOffset_ = 0;
    leftOffset_ = 0;
}

TMoneyStyle::~TMoneyStyle() = default;

void TMoneyStyle::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TMoneyStyle*>(&source);
    if (!other) return TPersistent::Assign(source);
    if (other == this) return;
    currencyFont_->Assign(*other->currencyFont_);
    headFont_->Assign(*other->headFont_);
    currencySymbol_ = other->currencySymbol_;
    compartColor_ = other->compartColor_;
    kilobitColor_ = other->kilobitColor_;
    radixColor_ = other->radixColor_;
    showMinus_ = other->showMinus_;
    minusColor_ = other->minusColor_;
    layout_ = other->layout_;
}

// Listeners hear of the change before the owner is invalidated. The setters store the new value
// first, so a handler reads the current setting.
void TMoneyStyle::Changed()
{
    if (OnChange) OnChange(this);
    if (owner_) owner_->Invalidate();
}

// Measuring comes first because a listener may lay out its rows from the metrics as soon as
// Changed calls it.
void TMoneyStyle::fontChanged(TObject*)
{
    CalcWidth();
    Changed();
}

void TMoneyStyle::SetCurrencyFont(const TFont* font)
{
    if (!font || font == currencyFont_.get()) return;
    currencyFont_->Assign(*font);
    currencyFont_->SetStyle({});
}

void TMoneyStyle::SetHeadFont(const TFont* font)
{
    if (!font || font == headFont_.get()) return;
    headFont_->Assign(*font);
    Changed();
}

// Each generated setter returns early on an equal value, so writing the same setting again neither
// fires OnChange nor repaints.
#define MW_MONEY_SETTER(Name, Type, field)         \
    void TMoneyStyle::Set##Name(Type value)        \
    {                                              \
        if (field == value) return;                \
        field = value;                             \
        Changed();                                 \
    }
MW_MONEY_SETTER(CurrencySymbol, const QString&, currencySymbol_)
MW_MONEY_SETTER(CompartColor, TColor, compartColor_)
MW_MONEY_SETTER(KilobitColor, TColor, kilobitColor_)
MW_MONEY_SETTER(RadixColor, TColor, radixColor_)
MW_MONEY_SETTER(ShowMinus, bool, showMinus_)
MW_MONEY_SETTER(ShowZero, bool, showZero_)
MW_MONEY_SETTER(MinusColor, TColor, minusColor_)
MW_MONEY_SETTER(Layout, TTextLayout, layout_)
MW_MONEY_SETTER(TopOffset, int, topOffset_)
MW_MONEY_SETTER(LeftOffset, int, leftOffset_)
#undef MW_MONEY_SETTER

void TMoneyStyle::SetDigits(int value)
{
    if (value == digits_ || !validDigits(value)) return;
    digits_ = value;
    Changed();
}

// Uses engWidth_, so the currency font must have been measured before. A digit width of 8 gives (8
// + 4) / 2 = 6. The negative height asks for a character height rather than a cell height, as in a
// LOGFONT.
void TMoneyStyle::narrowedHeadFont(TFont& font, int charHeight) const
{
    font.Assign(*headFont_);
    font.SetHeight(-charHeight);
    font.SetWidth((engWidth_ + engWidth_ / 2) / 2);
}

// The order matters: the currency font yields engWidth_, which narrowedHeadFont needs, and the
// head font's text height then becomes the character height of the narrowed font. That height is
// kept so that paintHead can build the same font again.
void TMoneyStyle::CalcWidth()
{
    // Measured on a canvas over a screen-sized image of one pixel: only the fonts matter.
    TBitmap screen(1, 1);
    TCanvas* canvas = screen.Canvas();
    canvas->Font()->Assign(*currencyFont_);
    engWidth_ = canvas->TextWidth(QStringLiteral("0"));
    engHeight_ = canvas->TextHeight(QStringLiteral("09"));
    canvas->Font()->Assign(*headFont_);
    const int h = canvas->TextHeight(kSmallestPlace);
    captionCharHeight_ = h;
    TFont narrowed;
    narrowedHeadFont(narrowed, h);
    canvas->Font()->Assign(narrowed);
    chnWidth_ = canvas->TextWidth(kSmallestPlace);
    chnHeight_ = canvas->TextHeight(kSmallestPlace);
}

TColor TMoneyStyle::separatorColor(int line) const
{
    if (line == digits_) return radixColor_;
    // The remainder takes the dividend's sign, so every third line right of the point counts too.
    if ((line - digits_) % 3 == 0) return kilobitColor_;
    return compartColor_;
}

void TMoneyStyle::drawSeparators(TCanvas* canvas, const TRect& rect, int cellWidth) const
{
    // A step of at least one pixel makes the loop reach the left edge even when the measured width
    // is 0.
    const int step = std::max(1, cellWidth);
    for (int k = 0;; ++k) {
        const int x = rect.Right - 2 - k * step;
        if (x <= rect.Left) break;
        canvas->Pen()->SetColor(separatorColor(k));
        canvas->MoveTo(x, rect.Top);
        canvas->LineTo(x, rect.Bottom);
    }
}

void TMoneyStyle::repairDigits()
{
    if (!validDigits(digits_)) digits_ = 2;
}

void TMoneyStyle::paintHead(TCanvas* canvas, const TRect& rect)
{
    repairDigits();
    const QString caption = kIntegerPlaces + kDecimalPlaces.left(digits_);
    TSavedFont saved(canvas);
    // The caption font is the one the strip was measured in: its full text height is
    // CHNHeight, so every place name stands whole in the strip (a face with internal leading
    // at character height CHNHeight would be taller than the strip and lose its top), and
    // its place width is CHNWidth, the width of the digit cells below.
    TFont narrowed;
    narrowedHeadFont(narrowed, captionCharHeight_);
    canvas->Font()->Assign(narrowed);
    // The place width is measured on the target canvas, so the separators drawn below follow the
    // caption text as this canvas renders it.
    const int w = canvas->TextWidth(kSmallestPlace);

    TRect textRect = rect;
    win::DRAWTEXTPARAMS params;
    // With zero margins the smallest place ends at the right edge of the strip. The caption names
    // far more places than a usual column holds, and right alignment lets the clipping fall on the
    // large places at the left.
    params.iTabLength = 0;
    params.iLeftMargin = 0;
    params.iRightMargin = 0;
    win::DrawTextEx(canvas, caption, -1, &textRect, win::DT_RIGHT | win::DT_BOTTOM | win::DT_SINGLELINE, &params);

    canvas->Pen()->SetWidth(1);
    canvas->Pen()->SetColor(clBtnShadow);
    // The shadow line lies one pixel above rect and the highlight line on its first row, which
    // together look like a raised edge between title and strip.
    canvas->MoveTo(rect.Left, rect.Top - 1);
    canvas->LineTo(rect.Right, rect.Top - 1);
    canvas->Pen()->SetColor(clBtnHighlight);
    canvas->MoveTo(rect.Left, rect.Top);
    canvas->LineTo(rect.Right, rect.Top);
    drawSeparators(canvas, rect, w);
}

void TMoneyStyle::paintBody(TCanvas* canvas, const QString& text, const TRect& rect, bool selected)
{
    repairDigits();
    const Currency value = StrToCurrDef(text, Currency{});
    QString digits;
    // Text that does not convert becomes 0, and a 0 leaves digits empty unless showZero_ is set.
    // The cell is then filled and ruled but holds no figures and no symbol.
    if (value.Val != 0 || showZero_) digits = f_ReplaceAll(amountDigits(value, digits_), QStringLiteral("."), QString());

    canvas->FillRect(rect);
    if (!digits.isEmpty()) {
        // The caller's cell font decides the height; the currency font comes after.
        const int h = canvas->TextHeight(QStringLiteral("0"));
        int y = 0;
        switch (layout_) {
        case tlTop:
            y = rect.Top + 1 + topOffset_;
            break;
        case tlCenter:
            y = (rect.Top + rect.Bottom - h) / 2 + topOffset_;
            break;
        case tlBottom:
            y = rect.Bottom - h - 2 + topOffset_;
            break;
        }
        canvas->Font()->Assign(*currencyFont_);
        // The highlight colour wins over the minus colour, and an amount that is neither selected
        // nor negative keeps the currency font's own colour.
        if (selected) canvas->Font()->SetColor(clHighlightText);
        else if (value.Val < 0) canvas->Font()->SetColor(minusColor_);

        QString symbol = currencySymbol_;  // pending until written
        const int length = static_cast<int>(digits.size());
        const int step = std::max(1, chnWidth_);
        // k counts cells from the right and x is the left edge of cell k. For 12.34 the digits are
        // "1234": cell 1 takes 4, cell 4 takes 1, and cell 5 takes the symbol. For -12.34 with the
        // minus shown, cell 5 takes the sign and cell 6 the symbol.
        for (int k = 1;; ++k) {
            const int x = rect.Right - 2 - k * step;
            if (x <= rect.Left) break;
            if (k <= length) {
                canvas->TextOut(x + leftOffset_ + 2, y, QString(digits[length - k]));
            } else if (k == length + 1) {
                if (value.Val < 0 && showMinus_) {
                    canvas->TextOut(x + leftOffset_ + 2, y, QStringLiteral("-"));
                } else if (!symbol.isEmpty()) {
                    canvas->TextOut(x + leftOffset_ - 1, y, symbol);
                    symbol.clear();
                }
            } else if (k == length + 2) {
                if (!symbol.isEmpty()) canvas->TextOut(x + leftOffset_ - 1, y, symbol);
                break;
            } else {
                break;
            }
        }
    }
    // The lines are drawn after the text, so a glyph wider than its cell does not cover them, and
    // with the same width the digits were stepped by.
    drawSeparators(canvas, rect, chnWidth_);
}

// ---- unit functions ------------------------------------------------------------------------

Currency StrToCurrDef(const QString& S, Currency Default)
{
    Currency value;
    return TryStrToCurr(S.toStdString(), value) ? value : Default;
}

QString f_ReplaceAll(const QString& S, const QString& OldPattern, const QString& NewPattern)
{
    // An empty pattern is found at every position and would never move from forward, so the loop
    // would not end.
    if (OldPattern.isEmpty()) return S;
    QString result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = S.indexOf(OldPattern, from, Qt::CaseSensitive);
        if (at < 0) break;
        result += S.mid(from, at - from);
        result += NewPattern;
        // The search resumes after the match in S, so inserted text is not searched again:
        // replacing "aa" by "b" in "aaa" gives "ba".
        from = at + OldPattern.size();
    }
    result += S.mid(from);
    return result;
}

TRect ChinaAlignRect(TChinaAlignment Alignment, const TRect& ARect, const TRect& ABounds)
{
    const int w = ARect.Width(), h = ARect.Height();
    // The free space may be negative when ARect is larger than ABounds, and the result then sticks
    // out. A width of 40 in bounds of 100 moves by 30 when centred and by 60 when right-aligned.
    const int dw = ABounds.Width() - w, dh = ABounds.Height() - h;
    int dx = 0, dy = 0;
    switch (Alignment) {
    case agTopCenter: case agCenter: case agBottomCenter: dx = dw / 2; break;
    case agTopRight: case agCenterRight: case agBottomRight: dx = dw; break;
    default: break;
    }
    switch (Alignment) {
    case agCenterLeft: case agCenter: case agCenterRight: dy = dh / 2; break;
    case agBottomLeft: case agBottomCenter: case agBottomRight: dy = dh; break;
    default: break;
    }
    return Bounds(ABounds.Left + dx, ABounds.Top + dy, w, h);
}

void ChinaDrawTextCalcExt(TCanvas* Canvas, const QString& Text, TRect& Rect, const TFont* Font, bool WordWrap,
                          bool ShowAccelChar, int Margin, unsigned Flags)
{
    TSavedFont saved(Canvas);
    if (Font) Canvas->Font()->Assign(*Font);
    // DT_CALCRECT makes the call measure without drawing. With word breaking it keeps the width
    // and extends the bottom, so the caller must set Rect's width beforehand.
    unsigned flags = Flags | win::DT_CALCRECT | win::DT_EXPANDTABS;
    if (WordWrap) flags |= win::DT_WORDBREAK;
    if (!ShowAccelChar) flags |= win::DT_NOPREFIX;
    QString text = Text;
    // A lone "&" is a prefix mark without a visible character, so it is measured like an empty
    // text, and the blank still gives the height of a line.
    if (text.isEmpty() || (ShowAccelChar && text == QStringLiteral("&"))) text = QStringLiteral(" ");
    win::DrawText(Canvas, text, -1, &Rect, flags);
    // The growth goes to the right and bottom alone while Left and Top stay. A Margin of 0 still
    // adds two pixels each way.
    Rect.Right += 2 * (Margin + 1);
    Rect.Bottom += 2 * (Margin + 1);
}

void ChinaDrawTextCalc(const QString& Text, TRect& Rect, const TFont* Font, bool WordWrap, bool ShowAccelChar,
                       int Margin, unsigned Flags)
{
    TBitmap screen(1, 1);
    ChinaDrawTextCalcExt(screen.Canvas(), Text, Rect, Font, WordWrap, ShowAccelChar, Margin, Flags);
}

TRect ChinaAlignTextRect(TChinaAlignment Alignment, const QString& Text, const TRect& Rect, const TFont* Font,
                         bool WordWrap, bool ShowAccelChar, unsigned Flags)
{
    // Measuring starts from a copy one pixel narrower than Rect, and the measured size grows by
    // two pixels, so wrapped text may come out wider than Rect. The final intersection cuts that
    // off.
    TRect r = Rect;
    r.Right -= 1;
    ChinaDrawTextCalc(Text, r, Font, WordWrap, ShowAccelChar, 0, Flags);
    TRect placed = ChinaAlignRect(Alignment, r, Rect);
    TRect clipped;
    IntersectRect(clipped, placed, Rect);
    return clipped;
}

}  // namespace controls
