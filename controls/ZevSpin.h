// The spin button of the maker's integer spin edit (two auto-repeating speed buttons) and the
// integer spin edit itself. GUI thread only.
#pragma once

#include <memory>

#include "controls/ZevSpinRules.h"
#include "controls/ZevStdCtrls.h"
#include "platform/core/Set.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ExtCtrls.h"

namespace controls {

enum TTimeBtnStateMember { tbFocusRect, tbAllowTimer };
using TTimeBtnState = vcl::TSet<TTimeBtnStateMember>;

// A speed button that clicks again while held: with tbAllowTimer a press starts its timer at
// 400 ms; each tick sets 100 ms and clicks while the button is down and holds the mouse; the
// release stops it (the release's own click is the speed button's). With tbFocusRect it shows
// a focus rectangle 3 pixels inside its edge.
class TZevTimerSpeedButton : public vcl::TSpeedButton {
public:
    explicit TZevTimerSpeedButton(vcl::TComponent* owner);
    ~TZevTimerSpeedButton() override;

    TTimeBtnState TimeBtnState() const { return timerState_; }
    void SetTimeBtnState(TTimeBtnState value) { timerState_ = value; }
    // Made by the first press that needs it; null before. Owned by the button.
    vcl::TTimer* RepeatTimer() const { return repeatTimer_.get(); }

protected:
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void Paint() override;

private:
    // A click that raises stops the repeating and passes the error on.
    void timerExpired(vcl::TObject*);

    std::unique_ptr<vcl::TTimer> repeatTimer_;
    TTimeBtnState timerState_;
};

// An up and a down button one above the other (overlapping by one pixel); each click fires
// OnUpClick or OnDownClick with the spin button as sender, repeated clicks included. A press
// gives the focus to FocusControl (or to the spin button itself when it is a tab stop).
class TZevSpinButton : public vcl::TWinControl {
public:
    explicit TZevSpinButton(vcl::TComponent* owner);
    ~TZevSpinButton() override;

    // Glyphs of the buttons; none gives the built-in 9 x 6 arrows ("SpinUp", "SpinDown").
    vcl::TBitmap* UpGlyph() const;
    void SetUpGlyph(const vcl::TBitmap* glyph);
    vcl::TBitmap* DownGlyph() const;
    void SetDownGlyph(const vcl::TBitmap* glyph);
    int UpNumGlyphs() const;
    void SetUpNumGlyphs(int value);
    int DownNumGlyphs() const;
    void SetDownNumGlyphs(int value);
    // Not owned; cleared when it is destroyed.
    vcl::TWinControl* FocusControl() const { return focusControl_; }
    void SetFocusControl(vcl::TWinControl* control);

    // The width is at least 15; the buttons share the height.
    void SetBounds(int left, int top, int width, int height) override;

    TZevTimerSpeedButton* UpButton() const { return upBtn_; }
    TZevTimerSpeedButton* DownButton() const { return downBtn_; }
    TZevTimerSpeedButton* FocusButton() const { return focusBtn_; }

    vcl::TNotifyEvent OnUpClick;
    vcl::TNotifyEvent OnDownClick;

protected:
    void Loaded() override;
    void Dispatch(vcl::TMessage& message) override;
    void KeyDown(vcl::TKey& key, vcl::TShiftState shift) override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    intptr_t DialogCode() const override { return vcl::DLGC_WANTARROWS; }

private:
    TZevTimerSpeedButton* createButton();
    // Fits the buttons to a width and height (the width raised to 15); false while there is
    // nothing to fit.
    bool adjustSize(int& width, int& height);
    void setFocusBtn(TZevTimerSpeedButton* button);
    void btnClick(vcl::TObject* sender);
    void btnMouseDown(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);

    TZevTimerSpeedButton* upBtn_ = nullptr;
    TZevTimerSpeedButton* downBtn_ = nullptr;
    TZevTimerSpeedButton* focusBtn_ = nullptr;
    vcl::TWinControl* focusControl_ = nullptr;
};

// A spin edit of integers with a TZevSpinButton. Value reads the text as a decimal integer
// (MinValue when it is not one) and writes it clamped to MinValue..MaxValue (no bounds when
// they are equal); leaving the edit rewrites a value outside the bounds. Typing is limited to
// digits, signs and the decimal separator.
class TZevSpinEdit : public TSpinEditRules<TZevMaskEdit> {
public:
    explicit TZevSpinEdit(vcl::TComponent* owner);
    ~TZevSpinEdit() override;

    int MinValue() const { return minValue_; }
    void SetMinValue(int value) { minValue_ = value; }
    int MaxValue() const { return maxValue_; }
    void SetMaxValue(int value) { maxValue_ = value; }
    int Increment() const { return increment_; }
    void SetIncrement(int value) { increment_ = value; }
    int Value() const;
    void SetValue(int value);
    int CheckValue(int value) const { return CheckSpinValue(value, minValue_, maxValue_); }
    TZevSpinButton* Button() const { return spinBtn_; }

    // Steps by Increment; a read-only edit beeps and keeps its value.
    void UpClick(vcl::TObject* sender) override;
    void DownClick(vcl::TObject* sender) override;

protected:
    bool IsValidChar(vcl::TKeyChar key) override;
    void InitWidget() override;
    void Dispatch(vcl::TMessage& message) override;
    // The least height the edit keeps, from its font and the system font.
    int MinHeight() const;
    void SetEditRect();

private:
    int minValue_ = 0;
    int maxValue_ = 0;
    int increment_ = 1;
    TZevSpinButton* spinBtn_;
};

}  // namespace controls
