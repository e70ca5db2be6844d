// Rules every spin edit of the family follows, whatever edit it stands on: the character
// filter's common start and end, where a sign or a point may be typed, clamping and stepping,
// and the keys (Up and Down step the value, refused characters beep, cut and paste only while
// the text may be edited). GUI thread only.
#pragma once

#include <QString>

#include "platform/ui/StdCtrls.h"
#include "platform/ui/WinGdi.h"

namespace controls {

// value unchanged when minValue equals maxValue (no bounds), else clamped to them.
template <typename T>
T CheckSpinValue(T value, T minValue, T maxValue)
{
    if (minValue == maxValue) return value;
    if (value < minValue) return minValue;
    if (value > maxValue) return maxValue;
    return value;
}

// value + increment (direction 1) or - increment (direction -1), summed in 64 bits and held
// to the int range, so a step never wraps around.
int StepSpinValue(int value, int increment, int direction);

// The start of every filter: a digit, or a control character other than Enter.
bool SpinCharAccepted(vcl::TKeyChar key);
// The end of every filter: without EditorEnabled a printable character or Backspace is
// refused; other control characters keep the verdict.
bool SpinCharAllowed(vcl::TKeyChar key, bool accepted, bool editorEnabled);
// Whether a typed '+' or '-' may go in: the text holds no sign and is empty or the caret
// stands at the start; or it holds one and a selection starting at 0 would be replaced.
bool SpinSignAccepted(const QString& text, int selStart, int selLength);
// Whether a typed '.' may go in: the text holds none, or one lies in the selection.
bool SpinPointAccepted(const QString& text, int selStart, int selLength);

// The keys and clipboard rules of a spin edit on Base (a masked edit of the family). The
// edit gives its character filter and its steps; Up and Down call the steps, then go on to
// Base; a refused character beeps and is dropped; WM_CUT and WM_PASTE are carried out only
// while EditorEnabled holds and the edit's window is not read-only.
template <class Base>
class TSpinEditRules : public Base {
public:
    using Base::Base;

    // Without it nothing printable and no Backspace can be typed; the buttons and the arrow
    // keys still step.
    bool EditorEnabled() const { return editorEnabled_; }
    void SetEditorEnabled(bool value) { editorEnabled_ = value; }

    // The steps of the buttons and the arrow keys.
    virtual void UpClick(vcl::TObject* sender) = 0;
    virtual void DownClick(vcl::TObject* sender) = 0;

protected:
    // Whether key may be typed into the text as it is now.
    virtual bool IsValidChar(vcl::TKeyChar key) = 0;

    // Makes a spin button (owned by the edit, of the given size) the edit's child that
    // focuses the edit when pressed and steps it with its up and down clicks.
    template <class Button>
    Button* AttachButton(Button* button, int width, int height)
    {
        button->SetBounds(0, 0, width, height);
        button->SetVisible(true);
        button->SetParent(this);
        button->SetFocusControl(this);
        button->OnUpClick = vcl::TNotifyEvent([this](vcl::TObject* sender) { UpClick(sender); });
        button->OnDownClick = vcl::TNotifyEvent([this](vcl::TObject* sender) { DownClick(sender); });
        this->ControlStyle >> vcl::csSetCaption;
        return button;
    }

    // A spin edit's window clips its button and takes a formatting rectangle.
    void CreateParams(vcl::TCreateParams& params) override
    {
        Base::CreateParams(params);
        params.Style |= vcl::ES_MULTILINE | vcl::WS_CLIPCHILDREN;
    }

    // Whether the text may not be changed now: the edit window's read-only state (the
    // data-aware forms answer their data link's).
    virtual bool EditReadOnly() const { return this->WindowReadOnly(); }

    // A step on a read-only edit beeps and is refused; true when refused.
    bool StepRefused()
    {
        if (!EditReadOnly()) return false;
        win::MessageBeep(0);
        return true;
    }

    void KeyDown(vcl::TKey& key, vcl::TShiftState shift) override
    {
        if (key == vcl::VK_UP) UpClick(this);
        else if (key == vcl::VK_DOWN) DownClick(this);
        Base::KeyDown(key, shift);
    }

    void KeyPress(vcl::TKeyChar& key) override
    {
        if (!IsValidChar(key)) {
            key = 0;
            win::MessageBeep(0);
        }
        if (key != 0) Base::KeyPress(key);
    }

    void Dispatch(vcl::TMessage& m) override
    {
        if ((m.Msg == vcl::WM_CUT || m.Msg == vcl::WM_PASTE) && (!editorEnabled_ || EditReadOnly())) return;
        Base::Dispatch(m);
    }

private:
    bool editorEnabled_ = true;
};

}  // namespace controls
