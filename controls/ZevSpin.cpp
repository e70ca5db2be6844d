#include "controls/ZevSpin.h"

#include <algorithm>

#include "platform/core/FloatUtils.h"
#include "platform/core/SysUtils.h"
#include "platform/win/Modules.h"

namespace controls {

using namespace vcl;

namespace {
constexpr unsigned kFirstRepeat = 400;
constexpr unsigned kNextRepeat = 100;
// The arrows of the spin buttons among the program's resources.
constexpr const char* kUpGlyphResource = "SpinUp";
constexpr const char* kDownGlyphResource = "SpinDown";

int textHeightOf(const TFont& font)
{
    TBitmap measure(1, 1);
    measure.Canvas()->Font()->Assign(font);
    return measure.Canvas()->TextMetrics().tmHeight;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TZevTimerSpeedButton

TZevTimerSpeedButton::TZevTimerSpeedButton(TComponent* owner) : TSpeedButton(owner) {}

TZevTimerSpeedButton::~TZevTimerSpeedButton() = default;

void TZevTimerSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TSpeedButton::MouseDown(button, shift, x, y);
    if (!timerState_.Contains(tbAllowTimer)) return;
    if (!repeatTimer_) {
        repeatTimer_ = std::make_unique<TTimer>(nullptr);
        repeatTimer_->OnTimer = TNotifyEvent(this, &TZevTimerSpeedButton::timerExpired);
    }
    repeatTimer_->SetInterval(kFirstRepeat);
    repeatTimer_->SetEnabled(true);
}

void TZevTimerSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TSpeedButton::MouseUp(button, shift, x, y);
    if (repeatTimer_) repeatTimer_->SetEnabled(false);
}

void TZevTimerSpeedButton::timerExpired(TObject*)
{
    repeatTimer_->SetInterval(kNextRepeat);
    if (State() != bsDown || !MouseCapture()) return;
    try {
        Click();
    } catch (...) {
        repeatTimer_->SetEnabled(false);
        throw;
    }
}

void TZevTimerSpeedButton::Paint()
{
    TSpeedButton::Paint();
    if (!timerState_.Contains(tbFocusRect)) return;
    TRect r(3, 3, Width() - 3, Height() - 3);
    if (State() == bsDown) r.Offset(1, 1);
    Canvas()->DrawFocusRect(r);
}

// ---------------------------------------------------------------------------------------------
// TZevSpinButton

TZevSpinButton::TZevSpinButton(TComponent* owner) : TWinControl(owner)
{
    ControlStyle >> csAcceptsControls;
    ControlStyle >> csSetCaption;
    ControlStyle << csFramed;
    ControlStyle << csOpaque;
    upBtn_ = createButton();
    downBtn_ = createButton();
    SetUpGlyph(nullptr);
    SetDownGlyph(nullptr);
    SetBounds(0, 0, 20, 25);
    focusBtn_ = upBtn_;
}

TZevSpinButton::~TZevSpinButton() = default;

TZevTimerSpeedButton* TZevSpinButton::createButton()
{
    auto* b = new TZevTimerSpeedButton(this);
    b->OnClick = TNotifyEvent(this, &TZevSpinButton::btnClick);
    b->OnMouseDown = TMouseEvent(this, &TZevSpinButton::btnMouseDown);
    b->SetVisible(true);
    b->SetEnabled(true);
    b->SetTimeBtnState({tbAllowTimer});
    b->SetParent(this);
    return b;
}

bool TZevSpinButton::adjustSize(int& width, int& height)
{
    if (!upBtn_ || !downBtn_ || ComponentState.Contains(csLoading)) return false;
    width = std::max(width, 15);
    upBtn_->SetBounds(0, 0, width, height / 2);
    downBtn_->SetBounds(0, upBtn_->Height() - 1, width, height - upBtn_->Height() + 1);
    return true;
}

void TZevSpinButton::SetBounds(int left, int top, int width, int height)
{
    adjustSize(width, height);
    TWinControl::SetBounds(left, top, width, height);
}

void TZevSpinButton::Loaded()
{
    TWinControl::Loaded();
    int w = Width(), h = Height();
    if (adjustSize(w, h) && (w != Width() || h != Height())) TWinControl::SetBounds(Left(), Top(), w, h);
}

namespace {
void setGlyph(TZevTimerSpeedButton* button, const TBitmap* glyph, const char* resource)
{
    if (glyph) {
        button->SetGlyph(glyph);
        return;
    }
    TBitmap arrow;
    arrow.LoadFromResourceName(win::HInstance(), resource);
    button->SetGlyph(&arrow);
    button->SetNumGlyphs(1);
    button->Invalidate();
}
}  // namespace

TBitmap* TZevSpinButton::UpGlyph() const { return upBtn_->Glyph(); }
void TZevSpinButton::SetUpGlyph(const TBitmap* glyph) { setGlyph(upBtn_, glyph, kUpGlyphResource); }
TBitmap* TZevSpinButton::DownGlyph() const { return downBtn_->Glyph(); }
void TZevSpinButton::SetDownGlyph(const TBitmap* glyph) { setGlyph(downBtn_, glyph, kDownGlyphResource); }
int TZevSpinButton::UpNumGlyphs() const { return upBtn_->NumGlyphs(); }
void TZevSpinButton::SetUpNumGlyphs(int value) { upBtn_->SetNumGlyphs(value); }
int TZevSpinButton::DownNumGlyphs() const { return downBtn_->NumGlyphs(); }
void TZevSpinButton::SetDownNumGlyphs(int value) { downBtn_->SetNumGlyphs(value); }

void TZevSpinButton::SetFocusControl(TWinControl* control)
{
    focusControl_ = control;
    if (control) control->FreeNotification(this);
}

void TZevSpinButton::Notification(TComponent* component, TOperation operation)
{
    TWinControl::Notification(component, operation);
    if (operation == TOperation::opRemove && component == focusControl_) focusControl_ = nullptr;
}

void TZevSpinButton::setFocusBtn(TZevTimerSpeedButton* button)
{
    if (!TabStop() || !CanFocus() || button == focusBtn_) return;
    focusBtn_->SetTimeBtnState(focusBtn_->TimeBtnState() - TTimeBtnState{tbFocusRect});
    focusBtn_->Invalidate();
    focusBtn_ = button;
    if (Focused()) {
        button->SetTimeBtnState(button->TimeBtnState() + TTimeBtnState{tbFocusRect});
        button->Invalidate();
        Invalidate();
    }
}

void TZevSpinButton::btnMouseDown(TObject* sender, TMouseButton button, TShiftState, int, int)
{
    if (button != mbLeft) return;
    setFocusBtn(static_cast<TZevTimerSpeedButton*>(sender));
    if (focusControl_ && focusControl_->TabStop() && focusControl_->CanFocus() && !focusControl_->Focused())
        focusControl_->SetFocus();
    else if (TabStop() && !Focused() && CanFocus())
        SetFocus();
}

void TZevSpinButton::btnClick(TObject* sender)
{
    if (sender == upBtn_) {
        if (OnUpClick) OnUpClick(this);
    } else if (OnDownClick) {
        OnDownClick(this);
    }
}

void TZevSpinButton::KeyDown(TKey& key, TShiftState shift)
{
    switch (key) {
    case VK_SPACE: focusBtn_->Click(); break;
    case VK_UP:
        setFocusBtn(upBtn_);
        upBtn_->Click();
        break;
    case VK_DOWN:
        setFocusBtn(downBtn_);
        downBtn_->Click();
        break;
    default: break;
    }
    TWinControl::KeyDown(key, shift);
}

void TZevSpinButton::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_SIZE: {
        TWinControl::Dispatch(m);
        int w = Width(), h = Height();
        if (adjustSize(w, h) && (w != Width() || h != Height())) TWinControl::SetBounds(Left(), Top(), w, h);
        m.Result = 0;
        return;
    }
    case WM_SETFOCUS:
        TWinControl::Dispatch(m);
        focusBtn_->SetTimeBtnState(focusBtn_->TimeBtnState() + TTimeBtnState{tbFocusRect});
        focusBtn_->Invalidate();
        return;
    case WM_KILLFOCUS:
        TWinControl::Dispatch(m);
        focusBtn_->SetTimeBtnState(focusBtn_->TimeBtnState() - TTimeBtnState{tbFocusRect});
        focusBtn_->Invalidate();
        return;
    default: TWinControl::Dispatch(m); return;
    }
}

// ---------------------------------------------------------------------------------------------
// TZevSpinEdit

TZevSpinEdit::TZevSpinEdit(TComponent* owner)
    : TSpinEditRules<TZevMaskEdit>(owner), spinBtn_(AttachButton(new TZevSpinButton(this), 15, 17))
{
}

TZevSpinEdit::~TZevSpinEdit() = default;

void TZevSpinEdit::InitWidget()
{
    TSpinEditRules<TZevMaskEdit>::InitWidget();
    SetEditRect();
}

void TZevSpinEdit::SetEditRect()
{
    TRect r(0, 0, ClientWidth() - spinBtn_->Width() - 2, ClientHeight() + 1);
    Perform(EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
}

int TZevSpinEdit::MinHeight() const
{
    const int own = textHeightOf(*Font());
    const int system = textHeightOf(TFont());
    return own + std::min(own, system) / 4 + 4 * win::GetSystemMetrics(win::SM_CYBORDER) + 2;
}

int TZevSpinEdit::Value() const
{
    int32_t value = 0;
    return TryStrToInt(Text().toStdString(), value) ? value : minValue_;
}

void TZevSpinEdit::SetValue(int value) { SetText(QString::number(CheckValue(value))); }

void TZevSpinEdit::UpClick(TObject*)
{
    if (!StepRefused()) SetValue(StepSpinValue(Value(), increment_, 1));
}

void TZevSpinEdit::DownClick(TObject*)
{
    if (!StepRefused()) SetValue(StepSpinValue(Value(), increment_, -1));
}

bool TZevSpinEdit::IsValidChar(TKeyChar key)
{
    const bool accepted = SpinCharAccepted(key) || key == u'+' || key == u'-' ||
                          key == static_cast<TKeyChar>(FormatSettings.DecimalSeparator);
    return SpinCharAllowed(key, accepted, EditorEnabled());
}

void TZevSpinEdit::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_SIZE: {
        TSpinEditRules<TZevMaskEdit>::Dispatch(m);
        // The new height makes its own size message, which lays out.
        if (Height() < MinHeight()) {
            SetHeight(MinHeight());
            return;
        }
        const int w = Width(), h = Height(), bw = spinBtn_->Width();
        if (Ctl3D()) spinBtn_->SetBounds(w - bw - 5, 0, bw, h - 5);
        else spinBtn_->SetBounds(w - bw, 1, bw, h - 3);
        SetEditRect();
        return;
    }
    case CM_EXIT: {
        TSpinEditRules<TZevMaskEdit>::Dispatch(m);
        const int value = Value();
        if (CheckValue(value) != value) SetValue(value);
        return;
    }
    default: TSpinEditRules<TZevMaskEdit>::Dispatch(m); return;
    }
}

}  // namespace controls
