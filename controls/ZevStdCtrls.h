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
    // Enter moves the focus to the next control in tab order (after OnKeyDown, unless that
    // zeroed the key, and not while a drop-down's popup is open). The Enter key still
    // reaches the edit.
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
};

// A combo box whose border the style covers: every style but csNormal paints a 3-pixel band in
// the control's Color over the border (so csFlat and csNone look alike); csBottomLine then
// draws a one-pixel line in BottomLineColor on the last row. Setting EditStyle takes effect
// at the next paint.
class TZevComboBox : public vcl::TComboBox {
public:
    explicit TZevComboBox(vcl::TComponent* owner);
    ~TZevComboBox() override;

    TEditStyle EditStyle() const { return editStyle_; }
    void SetEditStyle(TEditStyle value) { editStyle_ = value; }
    vcl::TColor BottomLineColor() const { return bottomLineColor_; }
    void SetBottomLineColor(vcl::TColor value);

protected:
    void Dispatch(vcl::TMessage& message) override;

private:
    std::unique_ptr<vcl::TControlCanvas> canvas_;
    vcl::TColor bottomLineColor_ = vcl::clBlack;
    TEditStyle editStyle_ = csNormal;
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

// What the float and integer spin edits share: the FlatStyle spin button at the right end
// (owned by the edit, its halves stepping the value), HideButton and DynamicHideButton, a
// minimum height and a button place that each edit gives. The formatting rectangle leaves the
// button's width free whether or not the button shows.
class TCustomZevFlatSpinEdit : public TSpinEditRules<TZevMaskEdit> {
public:
    explicit TCustomZevFlatSpinEdit(vcl::TComponent* owner);
    ~TCustomZevFlatSpinEdit() override;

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
    void SetEditRect();
    void PlaceButton();
    // The height of a text line of the edit's font (tmHeight).
    int FontTextHeight() const;

private:
    vcl::TFlatSpinButton* spinButton_;
    bool hideButton_ = false;
    bool dynamicHideButton_ = false;
};

// A spin edit of floating-point values written in a chosen format. Value reads the text (the
// currency string, blanks and thousands separators ignored, parentheses meaning a negative
// amount; empty text 0, anything else unreadable MinValue) and writes it formatted and
// clamped to MinValue..MaxValue (no bounds when they are equal).
class TZevSpinEditFloat : public TCustomZevFlatSpinEdit {
public:
    explicit TZevSpinEditFloat(vcl::TComponent* owner);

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
    double CheckValue(double value) const;

    // Steps by Increment; a read-only edit beeps and keeps its value.
    void UpClick(vcl::TObject* sender) override;
    void DownClick(vcl::TObject* sender) override;

protected:
    bool IsValidChar(vcl::TKeyChar key) override;
    int MinHeight() const override;
    vcl::TRect ButtonBounds(int w, int h, int bw) const override;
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
// not one) and writes it clamped to MinValue..MaxValue (no bounds when they are equal).
class TZevSpinEditInteger : public TCustomZevFlatSpinEdit {
public:
    explicit TZevSpinEditInteger(vcl::TComponent* owner);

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
    vcl::TRect ButtonBounds(int w, int h, int bw) const override;
    void ClampText() override;

private:
    int minValue_ = 0;
    int maxValue_ = 0;
    int increment_ = 1;
};

}  // namespace controls
