#include "platform/ui/ExtCtrls.h"

#include <QTimer>
#include <algorithm>

#include "platform/ui/Forms.h"
#include "platform/ui/WinGdi.h"

namespace vcl {

// ---------------------------------------------------------------------------------------------
// TTimer

TTimer::TTimer(TComponent* owner) : TComponent(owner), timer_(std::make_unique<QTimer>())
{
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
        try {
            Timer();
        } catch (...) {
            if (Application) Application->HandleException(this);
        }
    });
    update();
}

TTimer::~TTimer()
{
    SendFreeNotifications();
    timer_->stop();
}

void TTimer::SetInterval(unsigned ms)
{
    if (ms == interval_) return;
    interval_ = ms;
    update();
}

void TTimer::SetEnabled(bool value)
{
    if (value == enabled_) return;
    enabled_ = value;
    update();
}

void TTimer::update()
{
    timer_->stop();
    if (enabled_ && interval_ > 0) timer_->start(static_cast<int>(interval_));
}

void TTimer::Timer()
{
    if (OnTimer) OnTimer(this);
}

// ---------------------------------------------------------------------------------------------
// Panels

void Frame3D(TCanvas* canvas, TRect& rect, TColor topColor, TColor bottomColor, int width)
{
    rect.Right -= 1;
    rect.Bottom -= 1;
    for (int i = 0; i < width; ++i) {
        canvas->Pen()->SetColor(topColor);
        TPoint top[3] = {{rect.Left, rect.Bottom}, {rect.Left, rect.Top}, {rect.Right, rect.Top}};
        canvas->Polyline(top, 3);
        canvas->Pen()->SetColor(bottomColor);
        TPoint bottom[3] = {{rect.Right, rect.Top}, {rect.Right, rect.Bottom}, {rect.Left - 1, rect.Bottom}};
        canvas->Polyline(bottom, 3);
        rect.Inflate(-1, -1);
    }
    rect.Right += 1;
    rect.Bottom += 1;
}

TCustomPanel::TCustomPanel(TComponent* owner) : TCustomControl(owner)
{
    ControlStyle << csAcceptsControls << csOpaque;
    SetBounds(0, 0, 185, 41);
}

void TCustomPanel::SetAlignment(TAlignment value)
{
    alignment_ = value;
    Invalidate();
}

void TCustomPanel::SetBevelInner(TBevelCut value)
{
    bevelInner_ = value;
    Realign();
    Invalidate();
}

void TCustomPanel::SetBevelOuter(TBevelCut value)
{
    bevelOuter_ = value;
    Realign();
    Invalidate();
}

void TCustomPanel::SetBevelWidth(int value)
{
    bevelWidth_ = std::max(1, value);
    Realign();
    Invalidate();
}

void TCustomPanel::SetBorderWidth(int value)
{
    borderWidth_ = std::max(0, value);
    Realign();
    Invalidate();
}

void TCustomPanel::AdjustClientRect(TRect& rect) const
{
    int inset = borderWidth_;
    if (bevelOuter_ != bvNone) inset += bevelWidth_;
    if (bevelInner_ != bvNone) inset += bevelWidth_;
    rect.Inflate(-inset, -inset);
}

void TCustomPanel::Paint()
{
    TCanvas* c = Canvas();
    TRect r = ClientRect();
    auto colors = [](TBevelCut cut, TColor& top, TColor& bottom) {
        top = cut == bvLowered ? clBtnShadow : clBtnHighlight;
        bottom = cut == bvLowered ? clBtnHighlight : clBtnShadow;
    };
    TColor top, bottom;
    if (bevelOuter_ != bvNone) {
        colors(bevelOuter_, top, bottom);
        Frame3D(c, r, top, bottom, bevelWidth_);
    }
    Frame3D(c, r, Color(), Color(), borderWidth_);
    if (bevelInner_ != bvNone) {
        colors(bevelInner_, top, bottom);
        Frame3D(c, r, top, bottom, bevelWidth_);
    }
    c->Brush()->SetColor(Color());
    c->FillRect(r);
    c->Brush()->SetStyle(bsClear);
    c->Font()->Assign(*Font());
    int h = c->TextHeight(QStringLiteral("W"));
    r.Top = (r.Bottom + r.Top - h) / 2;
    r.Bottom = r.Top + h;
    unsigned flags = win::DT_EXPANDTABS | win::DT_VCENTER | win::DT_SINGLELINE |
                     (alignment_ == taCenter ? win::DT_CENTER : alignment_ == taRightJustify ? win::DT_RIGHT : win::DT_LEFT);
    win::DrawText(c, Caption(), -1, &r, flags);
}

// ---------------------------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* owner) : TGraphicControl(owner), picture_(std::make_unique<TPicture>())
{
    ControlStyle << csReplicatable;
    SetBounds(0, 0, 105, 105);
    picture_->OnChange = TNotifyEvent(this, &TImage::pictureChanged);
}

TImage::~TImage() { picture_->OnChange = TNotifyEvent(); }

void TImage::pictureChanged(TObject*)
{
    if (autoSize_ && picture_->Width() > 0 && picture_->Height() > 0) SetBounds(Left(), Top(), picture_->Width(), picture_->Height());
    if (TGraphic* g = picture_->Graphic(); g && g->Transparent() != transparent_) g->SetTransparent(transparent_);
    Invalidate();
}

void TImage::SetStretch(bool value)
{
    stretch_ = value;
    Invalidate();
}

void TImage::SetCenter(bool value)
{
    center_ = value;
    Invalidate();
}

void TImage::SetProportional(bool value)
{
    proportional_ = value;
    Invalidate();
}

void TImage::SetTransparent(bool value)
{
    transparent_ = value;
    if (TGraphic* g = picture_->Graphic()) g->SetTransparent(value);
    Invalidate();
}

void TImage::SetAutoSize(bool value)
{
    autoSize_ = value;
    if (value) pictureChanged(nullptr);
}

TCanvas* TImage::PictureCanvas()
{
    TBitmap* bitmap = picture_->Bitmap();
    if (bitmap->Empty()) bitmap->SetSize(std::max(1, Width()), std::max(1, Height()));
    return bitmap->Canvas();
}

TRect TImage::DestRect() const
{
    int w = picture_->Width(), h = picture_->Height();
    int cw = Width(), ch = Height();
    if (stretch_ || (proportional_ && (w > cw || h > ch))) {
        if (proportional_ && w > 0 && h > 0) {
            double k = std::min(static_cast<double>(cw) / w, static_cast<double>(ch) / h);
            w = static_cast<int>(w * k);
            h = static_cast<int>(h * k);
        } else {
            w = cw;
            h = ch;
        }
    }
    int x = center_ ? (cw - w) / 2 : 0;
    int y = center_ ? (ch - h) / 2 : 0;
    return Bounds(x, y, w, h);
}

void TImage::Paint()
{
    if (TGraphic* g = picture_->Graphic(); g && !g->Empty()) Canvas()->StretchDraw(DestRect(), g);
}

// ---------------------------------------------------------------------------------------------
// TBevel, TPaintBox

TBevel::TBevel(TComponent* owner) : TGraphicControl(owner)
{
    ControlStyle << csReplicatable;
    SetBounds(0, 0, 50, 50);
}

void TBevel::SetShape(TBevelShape value)
{
    shape_ = value;
    Invalidate();
}

void TBevel::SetStyle(TBevelStyle value)
{
    style_ = value;
    Invalidate();
}

void TBevel::Paint()
{
    TCanvas* c = Canvas();
    TColor c1 = style_ == bsLowered ? clBtnShadow : clBtnHighlight;
    TColor c2 = style_ == bsLowered ? clBtnHighlight : clBtnShadow;
    int w = Width(), h = Height();
    auto line = [c](TColor color, int x1, int y1, int x2, int y2) {
        c->Pen()->SetColor(color);
        c->MoveTo(x1, y1);
        c->LineTo(x2, y2);
    };
    switch (shape_) {
    case bsBox: {
        TRect r = ClientRect();
        Frame3D(c, r, c1, c2, 1);
        break;
    }
    case bsFrame: {
        TRect r(0, 0, w - 1, h - 1);
        Frame3D(c, r, c1, c1, 1);
        r = TRect(1, 1, w, h);
        Frame3D(c, r, c2, c2, 1);
        break;
    }
    case bsTopLine:
        line(c1, 0, 0, w, 0);
        line(c2, 0, 1, w, 1);
        break;
    case bsBottomLine:
        line(c1, 0, h - 2, w, h - 2);
        line(c2, 0, h - 1, w, h - 1);
        break;
    case bsLeftLine:
        line(c1, 0, 0, 0, h);
        line(c2, 1, 0, 1, h);
        break;
    case bsRightLine:
        line(c1, w - 2, 0, w - 2, h);
        line(c2, w - 1, 0, w - 1, h);
        break;
    case bsSpacer: break;
    }
}

TPaintBox::TPaintBox(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 105, 105); }

void TPaintBox::Paint()
{
    Canvas()->Font()->Assign(*Font());
    Canvas()->Brush()->SetColor(Color());
    if (OnPaint) OnPaint(this);
}

}  // namespace vcl
