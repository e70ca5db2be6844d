// The maker's standard controls: the masked edit every edit, spin edit and drop-down combo of
// the family derives from (border looks, Enter as Tab, an event after each character), the
// combo box, label, image and page control with their small additions, and the float and
// integer spin edits with the FlatStyle spin button. Forms place them at design time; they run
// on the GUI thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "controls/ZevSpinRules.h"
#include "platform/core/FloatUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Mask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace vcl {
class TFlatSpinButton;
}

namespace controls {

// The border looks of the family's edits.
enum TEditStyle : uint8_t {
    csNormal,      // sunken 3-D single border
    csBottomLine,  // no border; one line in BottomLineColor along the bottom of the client area
    csFlat,        // flat single border
    csNone         // no border at all
};

// A masked edit with a choice of border looks, Enter turned into Tab and OnCharChange.
// A new edit keeps the sunken border (csNormal) until EditStyle is set.
class TZevMaskEdit : public vcl::TMaskEdit {
public:
    explicit TZevMaskEdit(vcl::TComponent* owner);
    ~TZevMaskEdit() override;

    // Setting applies the border look at once; csBottomLine draws the line, csNone paints it
    // over in the edit's Color.
    TEditStyle EditStyle() const { return editStyle_; }
    void SetEditStyle(TEditStyle value);
    // Kept under any style; under csBottomLine the line is drawn in it at once.
    vcl::TColor BottomLineColor() const { return bottomLineColor_; }
    void SetBottomLineColor(vcl::TColor value);
    // Enter moves the focus to the next control in tab order, and not while a drop-down's
    // popup is open: after the form's default button took it as a dialog key (its click runs
    // first), else after OnKeyDown unless that zeroed the key. The Enter key still reaches
    // the edit.
    bool EnterAsTab() const { return enterAsTab_; }
    void SetEnterAsTab(bool value) { enterAsTab_ = value; }

    // Fired after each character message (Backspace and Enter too) and after Delete is
    // released.
    vcl::TNotifyEvent OnCharChange;

protected:
    // Draws one line along the last client row with the line canvas's current pen; callers
    // set the pen colour first.
    virtual void DrawBottomLine();
    vcl::TControlCanvas* LineCanvas() const { return lineCanvas_.get(); }
    void Dispatch(vcl::TMessage& message) override;

    // Gate of Enter-as-Tab; the drop-down combos clear it while their popup shows.
    bool FEnterTabAllowed = true;

private:
    void drawLineIn(vcl::TColor color);

    std::unique_ptr<vcl::TControlCanvas> lineCanvas_;
    vcl::TColor bottomLineColor_ = vcl::clBlack;
    TEditStyle editStyle_ = csNormal;
    bool enterAsTab_ = true;
    bool enterPending_ = false;  // Enter passed the dialog keys; its key-down is on the way
};

// The border looks of a combo box over its painting: every style but csNormal covers the
// border with a 3-pixel band in color; csBottomLine then draws a one-pixel line in
// bottomLineColor on the last row.
void DrawComboBoxLook(vcl::TCanvas* canvas, int width, int height, vcl::TColor color, TEditStyle style,
                      vcl::TColor bottomLineColor);

// A combo box on Base (the plain or the data-aware one) whose border the style covers: every
// style but csNormal paints a 3-pixel band in the control's Color over the border (so csFlat
// and csNone look alike); csBottomLine then draws a one-pixel line in BottomLineColor on the
// last row. Setting EditStyle takes effect at the next paint.
template <class Base>
class TComboBoxLookRules : public Base {
public:
    explicit TComboBoxLookRules(vcl::TComponent* owner) : Base(owner), canvas_(std::make_unique<vcl::TControlCanvas>(this)) {}
    ~TComboBoxLookRules() override { canvas_.reset(); }

    TEditStyle EditStyle() const { return editStyle_; }
    void SetEditStyle(TEditStyle value) { editStyle_ = value; }
    vcl::TColor BottomLineColor() const { return bottomLineColor_; }
    // Stores and repaints.
    void SetBottomLineColor(vcl::TColor value)
    {
        bottomLineColor_ = value;
        this->Invalidate();
    }

protected:
    void Dispatch(vcl::TMessage& m) override
    {
        Base::Dispatch(m);
        if (m.Msg == vcl::WM_PAINT)
            DrawComboBoxLook(canvas_.get(), this->Width(), this->Height(), this->Color(), editStyle_, bottomLineColor_);
    }

private:
    std::unique_ptr<vcl::TControlCanvas> canvas_;
    vcl::TColor bottomLineColor_ = vcl::clBlack;
    TEditStyle editStyle_ = csNormal;
};

class TZevComboBox : public TComboBoxLookRules<vcl::TComboBox> {
public:
    using TComboBoxLookRules<vcl::TComboBox>::TComboBoxLookRules;
};

// A label that looks like a link under the mouse: blue and underlined while hovered, black
// and plain afterwards (its designed colour is not kept). Shows the hand cursor.
class TZevLabel : public vcl::TLabel {
public:
    explicit TZevLabel(vcl::TComponent* owner);

protected:
    void Dispatch(vcl::TMessage& message) override;
};

// An image that changes its picture under the mouse and pops up a menu when clicked.
class TZevImage : public vcl::TImage {
public:
    explicit TZevImage(vcl::TComponent* owner);
    ~TZevImage() override;

    // Shown while the mouse is over the image; an empty one leaves the picture as it is.
    vcl::TPicture* MouseEnterPicture() const { return enterPicture_.get(); }
    void SetMouseEnterPicture(const vcl::TPicture& picture) { enterPicture_->Assign(picture); }
    // Shown when the mouse leaves and when the drop menu opens.
    vcl::TPicture* MouseLeavePicture() const { return leavePicture_.get(); }
    void SetMouseLeavePicture(const vcl::TPicture& picture) { leavePicture_->Assign(picture); }
    // Popped up at the mouse cursor on a click; not owned, cleared when it is destroyed.
    vcl::TPopupMenu* DropMenu() const { return dropMenu_; }
    void SetDropMenu(vcl::TPopupMenu* menu);

    // The menu part of a click: the leave picture, then the menu at the cursor (nothing
    // without DropMenu).
    void PopupDropMenu();
    // Draws a red cross on the picture.
    void DrawClosed();

    // The menu (when set) is tracked first, then OnClick fires.
    void Click() override;

protected:
    void Dispatch(vcl::TMessage& message) override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    std::unique_ptr<vcl::TPicture> enterPicture_;
    std::unique_ptr<vcl::TPicture> leavePicture_;
    vcl::TPopupMenu* dropMenu_ = nullptr;
};

// A page control that, when owner-drawn, writes each tab's caption at 5 pixels from the tab's
// left edge and 5 from the top, after the inherited tab drawing.
class TZevPageControl : public vcl::TPageControl {
public:
    using vcl::TPageControl::TPageControl;

protected:
    void DrawTab(int tabIndex, const vcl::TRect& rect, bool active) override;
};

// What the float and integer spin edits share, on the edit Base (the masked edit, or the
// data-aware edit for their data-aware forms): the FlatStyle spin button at the right end
// (owned by the edit, its halves stepping the value), HideButton and DynamicHideButton, a
// minimum height and a button place that each edit gives, and the clamp on focus exit. The
// formatting rectangle leaves the button's width free whether or not the button shows
// (EditTextRect may say otherwise).
template <class Base>
class TFlatSpinEditRules : public TSpinEditRules<Base> {
public:
    explicit TFlatSpinEditRules(vcl::TComponent* owner);
    ~TFlatSpinEditRules() override;

    // The button is moved out of sight; the text area stays as it was.
    bool HideButton() const { return hideButton_; }
    void SetHideButton(bool value);
    // The button shows only while the mouse is over the edit (setting it hides the button).
    bool DynamicHideButton() const { return dynamicHideButton_; }
    void SetDynamicHideButton(bool value);
    vcl::TFlatSpinButton* SpinButton() const { return spinButton_; }

protected:
    void InitWidget() override;
    void Loaded() override;
    void Dispatch(vcl::TMessage& message) override;
    // The least height the edit keeps, from its font.
    virtual int MinHeight() const = 0;
    // The button's bounds for an edit of width w and height h and a button bw wide.
    virtual vcl::TRect ButtonBounds(int w, int h, int bw) const = 0;
    // Rewrites the text clamped when the value lies outside the bounds (on focus exit).
    virtual void ClampText() = 0;
    // The formatting rectangle: the client area less the button and 3 pixels.
    virtual vcl::TRect EditTextRect() const;
    void SetEditRect();
    void PlaceButton();
    // The height of a text line of the edit's font (tmHeight).
    int FontTextHeight() const;

private:
    vcl::TFlatSpinButton* spinButton_;
    bool hideButton_ = false;
    bool dynamicHideButton_ = false;
};

// The button place of the float spin edits by EditStyle: csNormal (W-bw-5, 2, bw, H-8),
// csBottomLine (W-bw, 3, bw, H-6), the others (W-bw-5, 3, bw, H-6).
vcl::TRect FlatSpinButtonBounds(TEditStyle style, int w, int h, int bw);

// A spin edit of floating-point values written in a chosen format. Value reads the text (the
// currency string, blanks and thousands separators ignored, parentheses meaning a negative
// amount; empty text 0, anything else unreadable MinValue) and writes it formatted and
// clamped to MinValue..MaxValue (no bounds when they are equal).
template <class Base>
class TSpinEditFloatRules : public TFlatSpinEditRules<Base> {
public:
    using TFlatSpinEditRules<Base>::TFlatSpinEditRules;

    int Precision() const { return precision_; }
    void SetPrecision(int value);
    int Digits() const { return digits_; }
    void SetDigits(int value);
    vcl::TFloatFormat FloatFormat() const { return floatFormat_; }
    void SetFloatFormat(vcl::TFloatFormat value);
    double MinValue() const { return minValue_; }
    void SetMinValue(double value) { minValue_ = value; }
    double MaxValue() const { return maxValue_; }
    void SetMaxValue(double value) { maxValue_ = value; }
    double Increment() const { return increment_; }
    void SetIncrement(double value) { increment_ = value; }
    double Value() const;
    void SetValue(double value);
    double CheckValue(double value) const { return CheckSpinValue(value, minValue_, maxValue_); }

    // Steps by Increment; a read-only edit beeps and keeps its value.
    void UpClick(vcl::TObject* sender) override;
    void DownClick(vcl::TObject* sender) override;

protected:
    bool IsValidChar(vcl::TKeyChar key) override;
    int MinHeight() const override;
    vcl::TRect ButtonBounds(int w, int h, int bw) const override;
    // ".5" and "-.5" become "0.5" and "-0.5", then the clamp.
    void ClampText() override;

private:
    int precision_ = 9;
    int digits_ = 2;
    vcl::TFloatFormat floatFormat_ = vcl::ffGeneral;
    double minValue_ = 0;
    double maxValue_ = 0;
    double increment_ = 0.5;
};

// A spin edit of integers. Value reads the text as a decimal integer (MinValue when it is
// not one, an empty text too unless EmptyTextIsZero) and writes it clamped to
// MinValue..MaxValue (no bounds when they are equal).
template <class Base>
class TSpinEditIntegerRules : public TFlatSpinEditRules<Base> {
public:
    using TFlatSpinEditRules<Base>::TFlatSpinEditRules;

    int MinValue() const { return minValue_; }
    void SetMinValue(int value) { minValue_ = value; }
    int MaxValue() const { return maxValue_; }
    void SetMaxValue(int value) { maxValue_ = value; }
    int Increment() const { return increment_; }
    void SetIncrement(int value) { increment_ = value; }
    int Value() const;
    void SetValue(int value);
    int CheckValue(int value) const { return CheckSpinValue(value, minValue_, maxValue_); }

    void UpClick(vcl::TObject* sender) override;
    void DownClick(vcl::TObject* sender) override;

protected:
    bool IsValidChar(vcl::TKeyChar key) override;
    int MinHeight() const override;
    // (W-bw-5, 0, bw, H-6) whatever the style.
    vcl::TRect ButtonBounds(int w, int h, int bw) const override;
    void ClampText() override;
    // Whether an empty text reads as 0 (else as MinValue).
    virtual bool EmptyTextIsZero() const { return false; }

private:
    int minValue_ = 0;
    int maxValue_ = 0;
    int increment_ = 1;
};

extern template class TFlatSpinEditRules<TZevMaskEdit>;
extern template class TSpinEditFloatRules<TZevMaskEdit>;
extern template class TSpinEditIntegerRules<TZevMaskEdit>;

using TCustomZevFlatSpinEdit = TFlatSpinEditRules<TZevMaskEdit>;

class TZevSpinEditFloat : public TSpinEditFloatRules<TZevMaskEdit> {
public:
    using TSpinEditFloatRules<TZevMaskEdit>::TSpinEditFloatRules;
};

class TZevSpinEditInteger : public TSpinEditIntegerRules<TZevMaskEdit> {
public:
    using TSpinEditIntegerRules<TZevMaskEdit>::TSpinEditIntegerRules;
};

}  // namespace controls
