// The look of the data grid's money columns (TMoneyStyle): an amount written as a row of
// narrow digit cells divided by thin lines whose colours mark the decimal point and the
// thousands groups, under a caption strip of Chinese place names, as a paper cash ledger
// reads. Also the unit's small text and number helpers. GUI thread only.
#pragma once

#include <QString>
#include <memory>

#include "platform/core/FloatUtils.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Graphics.h"

namespace controls {

// Money look of one grid, owned by the grid (published as CurrencyStyle). The four metrics
// always describe the current fonts: they are measured again whenever either font changes.
// Every changed setting fires OnChange and repaints the owner control.
class TMoneyStyle : public vcl::TPersistent {
public:
    // owner (may be null) is repainted on every change; it is not owned.
    explicit TMoneyStyle(vcl::TCustomControl* owner);
    ~TMoneyStyle() override;
    TMoneyStyle(const TMoneyStyle&) = delete;
    TMoneyStyle& operator=(const TMoneyStyle&) = delete;

    // From another money style: the fonts, symbol, colours, ShowMinus and Layout; ShowZero,
    // Digits and the offsets stay. Any other source raises the assignment error.
    void Assign(const vcl::TPersistent& source) override;

    vcl::TNotifyEvent OnChange;

    // Font of the digits, the minus sign and the symbol; it never carries a style (bold,
    // italic...). Setting copies the given font.
    vcl::TFont* CurrencyFont() const { return currencyFont_.get(); }
    void SetCurrencyFont(const vcl::TFont* font);
    // Font of the place captions ("楷体_GB2312" by default). Setting copies the given font.
    vcl::TFont* HeadFont() const { return headFont_.get(); }
    void SetHeadFont(const vcl::TFont* font);

    const QString& CurrencySymbol() const { return currencySymbol_; }
    void SetCurrencySymbol(const QString& value);
    vcl::TColor CompartColor() const { return compartColor_; }
    void SetCompartColor(vcl::TColor value);
    vcl::TColor KilobitColor() const { return kilobitColor_; }
    void SetKilobitColor(vcl::TColor value);
    vcl::TColor RadixColor() const { return radixColor_; }
    void SetRadixColor(vcl::TColor value);
    bool ShowMinus() const { return showMinus_; }
    void SetShowMinus(bool value);
    bool ShowZero() const { return showZero_; }
    void SetShowZero(bool value);
    vcl::TColor MinusColor() const { return minusColor_; }
    void SetMinusColor(vcl::TColor value);
    vcl::TTextLayout Layout() const { return layout_; }
    void SetLayout(vcl::TTextLayout value);
    // Decimal places, 1 to 4; other values are ignored.
    int Digits() const { return digits_; }
    void SetDigits(int value);
    int TopOffset() const { return topOffset_; }
    void SetTopOffset(int value);
    int LeftOffset() const { return leftOffset_; }
    void SetLeftOffset(int value);

    // Width of one digit cell; width of "0" in CurrencyFont; height of the caption strip (the
    // grid adds it to its title row); text height of "09" in CurrencyFont.
    int CHNWidth() const { return chnWidth_; }
    int ENGWidth() const { return engWidth_; }
    int CHNHeight() const { return chnHeight_; }
    int ENGHeight() const { return engHeight_; }

    // Draws the place-caption strip into rect in the caption font the metrics were measured in
    // (whole place names in a strip CHNHeight high, places CHNWidth wide); the canvas font is
    // left as it was.
    void paintHead(vcl::TCanvas* canvas, const vcl::TRect& rect);
    // Draws the amount given as text into rect (Selected: the cell is highlighted); the
    // currency font stays on the canvas. Text that is no number counts as 0.
    void paintBody(vcl::TCanvas* canvas, const QString& text, const vcl::TRect& rect, bool selected);

protected:
    // Fires OnChange and repaints the owner.
    virtual void Changed();

private:
    void CalcWidth();
    void fontChanged(vcl::TObject* sender);
    // The head font narrowed to three quarters of the digit width, with the character
    // height given.
    void narrowedHeadFont(vcl::TFont& font, int charHeight) const;
    vcl::TColor separatorColor(int line) const;
    void drawSeparators(vcl::TCanvas* canvas, const vcl::TRect& rect, int cellWidth) const;
    void repairDigits();

    vcl::TCustomControl* owner_;
    std::unique_ptr<vcl::TFont> currencyFont_;
    std::unique_ptr<vcl::TFont> headFont_;
    QString currencySymbol_;
    vcl::TColor compartColor_ = vcl::clSilver;
    vcl::TColor kilobitColor_ = vcl::clGreen;
    vcl::TColor radixColor_ = vcl::clRed;
    bool showMinus_ = true;
    bool showZero_ = false;
    vcl::TColor minusColor_ = vcl::clRed;
    vcl::TTextLayout layout_ = vcl::tlCenter;
    int chnWidth_ = 0;
    int engWidth_ = 0;
    int chnHeight_ = 0;
    int engHeight_ = 0;
    int captionCharHeight_ = 0;  // the character height of the caption font (text height CHNHeight)
    int digits_ = 2;
    int topOffset_ = 0;
    int leftOffset_ = 0;
};

// S as a currency amount (the system decimal separator, no thousands separators); Default
// when it does not convert.
vcl::Currency StrToCurrDef(const QString& S, vcl::Currency Default);
// Every occurrence of OldPattern, left to right without overlap, replaced by NewPattern; an
// empty OldPattern gives S unchanged.
QString f_ReplaceAll(const QString& S, const QString& OldPattern, const QString& NewPattern);

// Text alignment helpers of the unit.
enum TChinaAlignment {
    agTopLeft, agTopCenter, agTopRight, agCenterLeft, agCenter, agCenterRight, agBottomLeft, agBottomCenter,
    agBottomRight
};
// A rectangle of ARect's size placed inside ABounds by Alignment.
vcl::TRect ChinaAlignRect(TChinaAlignment Alignment, const vcl::TRect& ARect, const vcl::TRect& ABounds);
// Text measured in Rect (its right edge one pixel in), placed by Alignment and clipped to Rect.
vcl::TRect ChinaAlignTextRect(TChinaAlignment Alignment, const QString& Text, const vcl::TRect& Rect,
                              const vcl::TFont* Font, bool WordWrap, bool ShowAccelChar, unsigned Flags);
// Measures Text in Font into Rect (its width kept for wrapping); Right and Bottom then grow
// by 2 x (Margin + 1). An empty text, or "&" with ShowAccelChar, measures as one blank.
void ChinaDrawTextCalc(const QString& Text, vcl::TRect& Rect, const vcl::TFont* Font, bool WordWrap,
                       bool ShowAccelChar, int Margin, unsigned Flags);
void ChinaDrawTextCalcExt(vcl::TCanvas* Canvas, const QString& Text, vcl::TRect& Rect, const vcl::TFont* Font,
                          bool WordWrap, bool ShowAccelChar, int Margin, unsigned Flags);

}  // namespace controls
