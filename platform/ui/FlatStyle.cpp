#include "platform/ui/FlatStyle.h"

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/WinGdi.h"

namespace vcl {

namespace {
constexpr unsigned kFirstRepeat = 400;
constexpr unsigned kNextRepeat = 100;

// A small filled arrow, pointing up or down, centred in r.
void drawArrow(TCanvas* c, const TRect& r, bool up, TColor color)
{
    const int cx = r.Left + r.Width() / 2;
    const int cy = r.Top + r.Height() / 2;
    TPoint points[3];
    if (up) {
        points[0] = {cx - 3, cy + 1};
        points[1] = {cx + 3, cy + 1};
        points[2] = {cx, cy - 2};
    } else {
        points[0] = {cx - 3, cy - 1};
        points[1] = {cx + 3, cy - 1};
        points[2] = {cx, cy + 2};
    }
    c->Pen()->SetColor(color);
    c->Brush()->SetColor(color);
    c->Polygon(points, 3);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TFlatSpinButton

TFlatSpinButton::TFlatSpinButton(TComponent* owner) : TCustomControl(owner)
{
    ControlStyle >> csAcceptsControls;
    ControlStyle >> csSetCaption;
    ControlStyle >> csDoubleClicks;
    ControlStyle << csOpaque;
    SetBounds(0, 0, 16, 22);
}

TFlatSpinButton::~TFlatSpinButton() = default;

void TFlatSpinButton::SetFocusControl(TWinControl* control)
{
    focusControl_ = control;
    if (control) control->FreeNotification(this);
}

void TFlatSpinButton::SetColorBorder(TColor value)
{
    colorBorder_ = value;
    Invalidate();
}

void TFlatSpinButton::Notification(TComponent* component, TOperation operation)
{
    TCustomControl::Notification(component, operation);
    if (operation == TOperation::opRemove && component == focusControl_) focusControl_ = nullptr;
}

int TFlatSpinButton::halfAt(int x, int y) const
{
    if (x < 0 || x >= Width() || y < 0 || y >= Height()) return -1;
    return y < Height() / 2 ? 0 : 1;
}

void TFlatSpinButton::fire(int half)
{
    if (half == 0) {
        if (OnUpClick) OnUpClick(this);
    } else if (OnDownClick) {
        OnDownClick(this);
    }
}

void TFlatSpinButton::repeatTick()
{
    repeat_->SetInterval(kNextRepeat);
    if (pressed_ >= 0 && pressedInside_) fire(pressed_);
}

void TFlatSpinButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomControl::MouseDown(button, shift, x, y);
    if (button != mbLeft || !Enabled()) return;
    if (focusControl_ && focusControl_->CanFocus() && !focusControl_->Focused()) focusControl_->SetFocus();
    pressed_ = halfAt(x, y);
    pressedInside_ = pressed_ >= 0;
    if (pressed_ < 0) return;
    if (!repeat_) {
        repeat_ = std::make_unique<TTimer>(nullptr);
        repeat_->OnTimer = TNotifyEvent([this](TObject*) { repeatTick(); });
    }
    repeat_->SetInterval(kFirstRepeat);
    repeat_->SetEnabled(true);
    Invalidate();
}

void TFlatSpinButton::MouseMove(TShiftState shift, int x, int y)
{
    TCustomControl::MouseMove(shift, x, y);
    if (pressed_ < 0) return;
    const bool inside = halfAt(x, y) == pressed_;
    if (inside != pressedInside_) {
        pressedInside_ = inside;
        Invalidate();
    }
}

void TFlatSpinButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomControl::MouseUp(button, shift, x, y);
    if (button != mbLeft || pressed_ < 0) return;
    if (repeat_) repeat_->SetEnabled(false);
    const int half = pressed_;
    const bool inside = halfAt(x, y) == half;
    pressed_ = -1;
    pressedInside_ = false;
    Invalidate();
    if (inside) fire(half);
}

void TFlatSpinButton::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case CM_MOUSEENTER:
        mouseIn_ = true;
        Invalidate();
        break;
    case CM_MOUSELEAVE:
        mouseIn_ = false;
        Invalidate();
        break;
    case CM_ENABLEDCHANGED: Invalidate(); break;
    default: break;
    }
    TCustomControl::Dispatch(m);
}

void TFlatSpinButton::Paint()
{
    TCanvas* c = Canvas();
    const int w = Width(), h = Height();
    c->Brush()->SetColor(Color());
    c->FillRect(TRect(0, 0, w, h));
    const TRect halves[2] = {TRect(0, 0, w, h / 2), TRect(0, h / 2, w, h)};
    for (int i = 0; i < 2; ++i) {
        if (pressed_ == i && pressedInside_) {
            c->Brush()->SetColor(clBtnShadow);
            c->FillRect(halves[i]);
        }
        drawArrow(c, halves[i], i == 0, Enabled() ? clBtnText : clGrayText);
    }
    if (mouseIn_ || pressed_ >= 0) {
        win::FrameRect(c, TRect(0, 0, w, h), colorBorder_);
        c->Pen()->SetColor(colorBorder_);
        c->MoveTo(0, h / 2);
        c->LineTo(w, h / 2);
    }
}

// ---------------------------------------------------------------------------------------------
// TFlatSpeedButton

TFlatSpeedButton::TFlatSpeedButton(TComponent* owner) : TSpeedButton(owner)
{
    SetFlat(true);
    SetTransparent(false);
}

void TFlatSpeedButton::SetColorBorder(TColor value)
{
    colorBorder_ = value;
    Invalidate();
}

void TFlatSpeedButton::Paint()
{
    TCanvas* c = Canvas();
    const TRect r = ClientRect();
    const bool pressed = State() == bsDown || State() == bsExclusive;
    c->Brush()->SetColor(Color());
    c->FillRect(r);
    win::FrameRect(c, r, colorBorder_);
    TPoint glyphPos;
    TRect textRect;
    CalcLayout(TRect(1, 1, r.Right - 1, r.Bottom - 1), pressed ? TPoint(1, 1) : TPoint(0, 0), glyphPos, textRect);
    if (!Glyph()->Empty()) {
        const int gw = Glyph()->Width() / NumGlyphs();
        const int index = !Enabled() && NumGlyphs() > 1 ? 1 : 0;
        TBitmap part(gw, Glyph()->Height());
        part.Canvas()->CopyRect(Rect(0, 0, gw, Glyph()->Height()), *Glyph()->Canvas(), Bounds(index * gw, 0, gw, Glyph()->Height()));
        part.SetTransparent(true);
        part.SetTransparentColor(Glyph()->TransparentColor());
        c->Draw(glyphPos.X, glyphPos.Y, &part);
    }
    if (!Caption().isEmpty()) {
        c->Brush()->SetStyle(bsClear);
        c->Font()->Assign(*Font());
        if (!Enabled()) c->Font()->SetColor(clGrayText);
        win::DrawText(c, Caption(), -1, &textRect, win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
    }
}

}  // namespace vcl
