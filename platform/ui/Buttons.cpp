/*
 * Draws a button by hand and turns mouse messages into its pressed, released and held-down looks.
 * The mouse handlers and SetDown change state_ and ask for a repaint; Paint then combines state_
 * with down_ and the enabled flag, and takes the glyph and caption positions from CalcLayout. A
 * press sets dragging_, moves switch the look while it lasts, and the release decides whether
 * there was a click. down_ is the lasting state of a grouped button, state_ only its look; grouped
 * buttons find each other by walking the parent's controls.
 */
#include "platform/ui/Buttons.h"

#include <algorithm>

#include "platform/ui/WinGdi.h"

namespace vcl {

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner), glyph_(std::make_unique<TBitmap>())
{
    ControlStyle = {csCaptureMouse, csDoubleClicks};
    SetBounds(0, 0, 23, 22);
    SetParentFont(true);
    glyph_->OnChange = TNotifyEvent(this, &TSpeedButton::glyphChanged);
}

// The bitmap is destroyed after this body, so the handler is detached first and cannot call into a
// button that is going away.
TSpeedButton::~TSpeedButton() { glyph_->OnChange = TNotifyEvent(); }

void TSpeedButton::glyphChanged(TObject*) { Invalidate(); }

// A null glyph empties the button's own bitmap instead of dropping it, so glyph_ is never null and
// the drawing code need only test Empty().
void TSpeedButton::SetGlyph(const TBitmap* glyph)
{
    if (glyph) glyph_->Assign(*glyph);
    else glyph_->SetSize(0, 0);
    Invalidate();
}

void TSpeedButton::SetNumGlyphs(int value)
{
    // At least 1, because CalcLayout and Paint divide the bitmap's width by it; at most the four
    // looks Paint can pick.
    numGlyphs_ = std::clamp(value, 1, 4);
    Invalidate();
}

void TSpeedButton::SetLayout(TButtonLayout value)
{
    layout_ = value;
    Invalidate();
}

void TSpeedButton::SetMargin(int value)
{
    margin_ = std::max(-1, value);
    Invalidate();
}

void TSpeedButton::SetSpacing(int value)
{
    spacing_ = value;
    Invalidate();
}

void TSpeedButton::SetFlat(bool value)
{
    flat_ = value;
    Invalidate();
}

void TSpeedButton::SetTransparent(bool value)
{
    transparent_ = value;
    Invalidate();
}

void TSpeedButton::SetGroupIndex(int value)
{
    groupIndex_ = std::max(0, value);
    if (groupIndex_ == 0 && down_) SetDown(false);
}

void TSpeedButton::SetDown(bool value)
{
    // A button outside a group cannot be held down, so a request to press it turns into false.
    if (groupIndex_ == 0) value = false;
    if (value == down_) return;
    if (down_ && !allowAllUp_) {
        // The last one down of a group stays down unless all may be up.
        bool other = false;
        if (Parent())
            for (int i = 0; i < Parent()->ControlCount(); ++i)
                if (auto* b = dynamic_cast<TSpeedButton*>(Parent()->Controls(i)); b && b != this && b->groupIndex_ == groupIndex_ && b->down_)
                    other = true;
        // Equal values have returned above, so a button that is down can only be asked to go up
        // here; that is refused when no other button of its group is down.
        if (!other && !value) return;
    }
    down_ = value;
    state_ = value ? bsExclusive : bsUp;
    if (value && Parent()) {
        // The siblings are released through their fields, which spares each one its own pass over
        // the group and raises no Click for them.
        for (int i = 0; i < Parent()->ControlCount(); ++i)
            if (auto* b = dynamic_cast<TSpeedButton*>(Parent()->Controls(i)); b && b != this && b->groupIndex_ == groupIndex_ && b->down_) {
                b->down_ = false;
                b->state_ = bsUp;
                b->Invalidate();
            }
    }
    Invalidate();
}

void TSpeedButton::SetState(TButtonState state)
{
    // MouseMove calls this on every move of a drag, so an unchanged look must not cost a repaint.
    if (state == state_) return;
    state_ = state;
    Invalidate();
}

void TSpeedButton::Click() { TGraphicControl::Click(); }

void TSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TGraphicControl::MouseDown(button, shift, x, y);
    if (button == mbLeft && Enabled()) {
        // A button already down keeps its held look, but the drag still starts so that MouseUp can
        // toggle it.
        if (!down_) {
            state_ = bsDown;
            Invalidate();
        }
        dragging_ = true;
    }
}

void TSpeedButton::MouseMove(TShiftState shift, int x, int y)
{
    TGraphicControl::MouseMove(shift, x, y);
    if (!dragging_) return;
    bool inside = x >= 0 && x < ClientWidth() && y >= 0 && y <= ClientHeight();
    // Leaving the button restores its resting look without ending the drag, so coming back inside
    // shows it pressed again.
    TButtonState next = down_ ? bsExclusive : bsUp;
    if (inside) next = down_ ? bsExclusive : bsDown;
    SetState(next);
}

void TSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TGraphicControl::MouseUp(button, shift, x, y);
    if (!dragging_) return;
    // Cleared before Click, so that mouse moves arriving while a handler runs do not find the
    // press still active.
    dragging_ = false;
    bool doClick = x >= 0 && x < ClientWidth() && y >= 0 && y <= ClientHeight();
    if (groupIndex_ == 0) {
        state_ = bsUp;
        Invalidate();
    } else if (doClick) {
        SetDown(!down_);
    } else {
        state_ = down_ ? bsExclusive : bsUp;
        Invalidate();
    }
    // Click comes last, so a handler sees the new Down() and State(). It is also called when
    // SetDown refused to release the last button of a group.
    if (doClick) Click();
}

void TSpeedButton::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case CM_MOUSEENTER:
        // The flag is kept up to date even for a disabled or raised button; only the repaint is
        // limited to the case where hovering changes the drawing.
        mouseInControl_ = true;
        if (flat_ && Enabled()) Invalidate();
        break;
    case CM_MOUSELEAVE:
        mouseInControl_ = false;
        if (flat_ && Enabled()) Invalidate();
        break;
    case CM_ENABLEDCHANGED: Invalidate(); break;
    default: break;
    }
    TGraphicControl::Dispatch(m);
}

void TSpeedButton::CalcLayout(const TRect& client, TPoint offset, TPoint& glyphPos, TRect& textRect) const
{
    int gw = glyph_->Empty() ? 0 : glyph_->Width() / numGlyphs_;
    int gh = glyph_->Empty() ? 0 : glyph_->Height();
    TRect text(0, 0, client.Width(), 0);
    QString caption = const_cast<TSpeedButton*>(this)->Caption();
    if (!caption.isEmpty()) {
        // Measured in the font Paint draws with, or the caption would not fit its rectangle.
        const_cast<TSpeedButton*>(this)->Canvas()->Font()->Assign(*Font());
        win::DrawText(const_cast<TSpeedButton*>(this)->Canvas(), caption, -1, &text, win::DT_CALCRECT | win::DT_SINGLELINE);
    } else {
        text = TRect();
    }
    int tw = text.Width(), th = text.Height();
    bool horizontal = layout_ == blGlyphLeft || layout_ == blGlyphRight;
    int total = horizontal ? client.Width() : client.Height();
    // The gap counts only when there is both a glyph and a caption.
    int space = (gw == 0 || tw == 0) ? 0 : spacing_;
    int content = horizontal ? gw + space + tw : gh + space + th;
    // For a 23 by 22 button Paint passes a 21 by 20 area starting at (1, 1). A lone 16 by 16 glyph
    // at the left, centred, gets margin (21 - 16) / 2 = 2, so x = 1 + 2 = 3 and y = 1 + (20 - 16)
    // / 2 = 3.
    int margin = margin_ < 0 ? (total - content) / 2 : margin_;
    // Both parts start centred on both axes; the switch replaces only the coordinate along the
    // layout's direction.
    int cx = client.Left + (client.Width() - gw) / 2, cy = client.Top + (client.Height() - gh) / 2;
    int tx = client.Left + (client.Width() - tw) / 2, ty = client.Top + (client.Height() - th) / 2;
    switch (layout_) {
    case blGlyphLeft:
        cx = client.Left + margin;
        tx = cx + gw + space;
        break;
    case blGlyphRight:
        cx = client.Right - margin - gw;
        tx = cx - space - tw;
        break;
    case blGlyphTop:
        cy = client.Top + margin;
        ty = cy + gh + space;
        break;
    case blGlyphBottom:
        cy = client.Bottom - margin - gh;
        ty = cy - space - th;
        break;
    }
    glyphPos = {cx + offset.X, cy + offset.Y};
    textRect = Bounds(tx + offset.X, ty + offset.Y, tw, th);
}

void TSpeedButton::Paint()
{
    TCanvas* c = Canvas();
    TButtonState state = Enabled() ? state_ : bsDisabled;
    // A grouped button that is down keeps its held look when disabled, so its caption is not
    // greyed either.
    if (state == bsDisabled && down_ && groupIndex_) state = bsExclusive;
    TRect r = ClientRect();
    const bool pressed = state == bsDown || state == bsExclusive;
    if (!transparent_ || !flat_) {
        c->Brush()->SetColor(clBtnFace);
        c->FillRect(r);
    }
    if (flat_) {
        // A flat button has a border only while pressed, held down or under the mouse.
        if (pressed || (mouseInControl_ && state != bsDisabled)) {
            TRect edge = r;
            win::DrawEdge(c, &edge, pressed ? win::BDR_SUNKENOUTER : win::BDR_RAISEDINNER, win::BF_RECT);
        }
    } else {
        TRect edge = r;
        win::DrawEdge(c, &edge, pressed ? win::EDGE_SUNKEN : win::EDGE_RAISED, win::BF_RECT | win::BF_SOFT);
    }
    if (state == bsExclusive && (!flat_ || !mouseInControl_)) {
        // A button held down shows a dotted face, as the library draws it.
        TRect inner = r;
        inner.Inflate(-2, -2);
        c->Brush()->SetColor(clBtnHighlight);
        c->Brush()->SetStyle(bsCross);
        c->FillRect(inner);
        c->Brush()->SetStyle(bsSolid);
    }
    TPoint offset = pressed ? TPoint(1, 1) : TPoint(0, 0);
    TPoint glyphPos;
    TRect textRect;
    CalcLayout(TRect(1, 1, r.Right - 1, r.Bottom - 1), offset, glyphPos, textRect);
    if (!glyph_->Empty()) {
        int gw = glyph_->Width() / numGlyphs_;
        int index = 0;
        // A look the bitmap does not hold falls back to the first. With a width of 64 and four
        // looks, gw is 16 and bsDown copies the 16 columns from x = 32.
        switch (state) {
        case bsDisabled: index = numGlyphs_ > 1 ? 1 : 0; break;
        case bsDown: index = numGlyphs_ > 2 ? 2 : 0; break;
        case bsExclusive: index = numGlyphs_ > 3 ? 3 : 0; break;
        default: index = 0; break;
        }
        TBitmap part(gw, glyph_->Height());
        part.Canvas()->CopyRect(Rect(0, 0, gw, glyph_->Height()), *glyph_->Canvas(), Bounds(index * gw, 0, gw, glyph_->Height()));
        part.SetTransparent(true);
        // The colour comes from the whole bitmap, so each look is cut out with the same one,
        // whatever its own corner holds.
        part.SetTransparentColor(glyph_->TransparentColor());
        c->Draw(glyphPos.X, glyphPos.Y, &part);
    }
    if (!Caption().isEmpty()) {
        c->Brush()->SetStyle(bsClear);
        c->Font()->Assign(*Font());
        // Disabled text looks engraved: a highlight copy one pixel right and down goes first, then
        // the shadow-coloured text over it.
        if (state == bsDisabled) {
            TRect shadow = textRect;
            shadow.Offset(1, 1);
            c->SetTextColor(clBtnHighlight);
            win::DrawText(c, Caption(), -1, &shadow, win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
            c->SetTextColor(clBtnShadow);
        }
        win::DrawText(c, Caption(), -1, &textRect, win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
    }
}

}  // namespace vcl
