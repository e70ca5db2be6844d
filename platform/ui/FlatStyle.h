// The flat spin button and the flat speed button of the FlatStyle component pack, as the
// maker's edits and button panels use them: flat faces in the control's Color with a thin
// border. GUI thread only.
#pragma once

#include <memory>

#include "platform/ui/Buttons.h"
#include "platform/ui/Controls.h"

namespace vcl {

class TTimer;

// Two arrow buttons one above the other. A left press on the upper half and its release
// there fire OnUpClick, on the lower half OnDownClick (sender: the spin button); a half held
// down fires again after 400 ms and then every 100 ms while the mouse stays on it. A press
// first gives the focus to FocusControl when that can take it. The border shows while the
// mouse is over the button.
class TFlatSpinButton : public TCustomControl {
public:
    explicit TFlatSpinButton(TComponent* owner);
    ~TFlatSpinButton() override;

    // The control that takes the focus on a press; cleared when it is destroyed.
    TWinControl* FocusControl() const { return focusControl_; }
    void SetFocusControl(TWinControl* control);
    TColor ColorBorder() const { return colorBorder_; }
    void SetColorBorder(TColor value);

    TNotifyEvent OnUpClick;
    TNotifyEvent OnDownClick;

    // The timer of the held half (null before the first press); for tests that count ticks.
    TTimer* RepeatTimer() const { return repeat_.get(); }
    // The half held down: 0 upper, 1 lower, -1 none.
    int PressedHalf() const { return pressed_; }

protected:
    void Paint() override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void Dispatch(TMessage& message) override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    int halfAt(int x, int y) const;
    void fire(int half);
    void repeatTick();

    TWinControl* focusControl_ = nullptr;
    TColor colorBorder_ = clBtnShadow;
    std::unique_ptr<TTimer> repeat_;
    int pressed_ = -1;
    bool pressedInside_ = false;  // the mouse is on the held half
    bool mouseIn_ = false;
};

// A speed button drawn flat: its face in Color, a one-pixel border in ColorBorder, the glyph
// and the caption as TSpeedButton lays them out (shifted by a pixel while pressed).
class TFlatSpeedButton : public TSpeedButton {
public:
    explicit TFlatSpeedButton(TComponent* owner);

    TColor ColorBorder() const { return colorBorder_; }
    void SetColorBorder(TColor value);

protected:
    void Paint() override;

private:
    TColor colorBorder_ = clBtnShadow;
};

}  // namespace vcl
