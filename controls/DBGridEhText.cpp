// The grid unit's text and painting routines: the cell text writers, ellipsis, the edit
// button, the shared off-screen bitmap, section names for saved layouts and small helpers.
#include <algorithm>
#include <memory>

#include "controls/DBGridEh.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace controls {

namespace {

// The bitmap all grids share, and how many grids exist.
std::unique_ptr<TBitmap> sharedBitmap;
int sharedBitmapUsers = 0;

// The canvas brush's colour is one the device shows as it is (not dithered).
bool pureBrush(TCanvas* canvas)
{
    const TColor rgb = ColorToRGB(canvas->Brush()->Color());
    return win::GetNearestColor(canvas, rgb) == rgb;
}

unsigned alignmentFlag(TAlignment alignment)
{
    switch (alignment) {
    case taRightJustify:
        return win::DT_RIGHT;
    case taCenter:
        return win::DT_CENTER;
    default:
        return win::DT_LEFT;
    }
}

int fastPathX(const TRect& rect, int dx, int textWidth, TAlignment alignment)
{
    switch (alignment) {
    case taRightJustify:
        return rect.Right - textWidth - 3;
    case taCenter:
        return rect.Left + rect.Width() / 2 - textWidth / 2;
    default:
        return rect.Left + dx;
    }
}

// Draws through the shared bitmap: the text laid out in (0, 0, W, H) of the bitmap, then
// copied into rect of the target canvas. A local bitmap serves while no grid exists.
template <typename Draw>
void throughBitmap(TCanvas* target, const TRect& rect, Draw draw)
{
    const int w = rect.Width(), h = rect.Height();
    if (w <= 0 || h <= 0) return;
    std::unique_ptr<TBitmap> local;
    TBitmap* bitmap = sharedBitmap.get();
    if (!bitmap) {
        local = std::make_unique<TBitmap>();
        bitmap = local.get();
    }
    TCanvas* canvas = bitmap->Canvas();
    canvas->Lock();
    try {
        if (bitmap->Width() < w || bitmap->Height() < h)
            bitmap->SetSize(std::max(bitmap->Width(), w), std::max(bitmap->Height(), h));
        canvas->Font()->Assign(*target->Font());
        canvas->Brush()->Assign(*target->Brush());
        canvas->Brush()->SetStyle(bsSolid);
        canvas->SetBkMode(false);
        canvas->FillRect(TRect(0, 0, w, h));
        draw(*canvas);
        target->CopyRect(rect, *canvas, TRect(0, 0, w, h));
    } catch (...) {
        canvas->Unlock();
        throw;
    }
    canvas->Unlock();
}

}  // namespace

// ---- the shared bitmap -------------------------------------------------------------------------

TBitmap* SharedDrawBitmap() { return sharedBitmap.get(); }

void AddSharedDrawBitmapUser()
{
    if (sharedBitmapUsers++ == 0) sharedBitmap = std::make_unique<TBitmap>();
}

void ReleaseSharedDrawBitmapUser()
{
    if (sharedBitmapUsers > 0 && --sharedBitmapUsers == 0) sharedBitmap.reset();
}

int CheckGlyphWidth()
{
    static const int width = win::LoadSystemBitmap(win::OBM_CHECKBOXES)->Width() / 4;
    return width;
}

int CheckGlyphHeight()
{
    static const int height = win::LoadSystemBitmap(win::OBM_CHECKBOXES)->Height() / 3;
    return height;
}

// ---- text writers ------------------------------------------------------------------------------

QString EllipsizeText(const QString& Text, TCanvas* ACanvas, int MaxWidth)
{
    QString result = Text;
    const int length = static_cast<int>(Text.size());
    for (int k = 1; k <= length && ACanvas->TextWidth(result) > MaxWidth;) {
        ++k;
        result = Text.left(std::max(0, length - k)) + QStringLiteral("...");
    }
    return result;
}

int MeasureTextWidth(TCanvas* ACanvas, const QString& Text)
{
    TRect r(0, 0, 1, 0);
    win::DrawText(ACanvas, Text, -1, &r, win::DT_CALCRECT | win::DT_NOPREFIX);
    return r.Right - r.Left;
}

void WriteTextEh(TCanvas* ACanvas, const TRect& ARect, bool /*FillRect*/, int DX, int DY, const QString& Text,
                 TAlignment Alignment, TTextLayout Layout, bool MultiLine, bool EndEllipsis, int LeftMargin,
                 int RightMargin)
{
    const int w = ARect.Width(), h = ARect.Height();
    if (pureBrush(ACanvas) && !MultiLine) {
        QString text = EndEllipsis ? EllipsizeText(Text, ACanvas, w - DX) : Text;
        const TFontStyles style = ACanvas->Font()->Style();
        const bool slanted = style.Contains(fsBold) || style.Contains(fsItalic);
        const int textWidth =
            Alignment != taLeftJustify && slanted ? MeasureTextWidth(ACanvas, text) : ACanvas->TextWidth(text);
        ACanvas->TextRect(ARect, fastPathX(ARect, DX, textWidth, Alignment), ARect.Top + DY, text);
        return;
    }
    unsigned flags = win::DT_EXPANDTABS | win::DT_NOPREFIX | alignmentFlag(Alignment);
    if (MultiLine) flags |= win::DT_WORDBREAK;
    if (EndEllipsis) flags |= win::DT_END_ELLIPSIS;
    win::DRAWTEXTPARAMS params;
    params.iLeftMargin = LeftMargin;
    params.iRightMargin = RightMargin;
    params.iTabLength = 0;
    const TRect shrunk(DX, DY, w - DX, h - DY);
    int textHeight = 0;
    if (Layout != tlTop) {
        TRect measured = shrunk;
        textHeight = win::DrawTextEx(ACanvas, Text, -1, &measured, flags | win::DT_CALCRECT, &params);
    }
    TRect t = shrunk;
    if (Layout == tlCenter) t.Top = t.Top + (t.Bottom - t.Top) / 2 - textHeight / 2;
    else if (Layout == tlBottom) t.Top = t.Bottom - textHeight;
    if (DX > 0) t.Bottom += 1;
    throughBitmap(ACanvas, ARect, [&](TCanvas& canvas) { win::DrawTextEx(&canvas, Text, -1, &t, flags, &params); });
}

void WriteCellText(TCanvas* ACanvas, const TRect& ARect, int DX, int DY, const QString& Text, TAlignment Alignment)
{
    if (pureBrush(ACanvas)) {
        const int x = fastPathX(ARect, DX, ACanvas->TextWidth(Text), Alignment);
        win::ExtTextOut(ACanvas, x, ARect.Top + DY, win::ETO_CLIPPED | win::ETO_OPAQUE, &ARect, Text);
        return;
    }
    const unsigned flags = win::DT_EXPANDTABS | win::DT_NOPREFIX | win::DT_WORDBREAK | alignmentFlag(Alignment);
    TRect t(DX, DY, ARect.Width() - 1, ARect.Height() - 1);
    throughBitmap(ACanvas, ARect, [&](TCanvas& canvas) { win::DrawText(&canvas, Text, -1, &t, flags); });
}

// ---- painting ----------------------------------------------------------------------------------

void PaintEditButton(TCanvas* DC, TCellEditStyle Style, const TRect& Rect, bool Enabled, bool Pressed)
{
    TRect r = Rect;
    switch (Style) {
    case cesPlain:
        return;
    case cesPickList:
    case cesDataList:
    case cesCalendar:
    case cesDropDown: {
        unsigned state = win::DFCS_SCROLLCOMBOBOX;
        if (!Enabled) state |= win::DFCS_INACTIVE;
        else if (Pressed) state |= win::DFCS_FLAT | win::DFCS_PUSHED;
        win::DrawFrameControl(DC, &r, win::DFC_SCROLL, state);
        return;
    }
    case cesEllipsis:
    case cesUpDown: {
        unsigned flags = win::BF_RECT | win::BF_MIDDLE;
        if (Pressed) flags |= win::BF_FLAT;
        win::DrawEdge(DC, &r, win::EDGE_RAISED, flags);
        const int rw = Rect.Width(), rh = Rect.Height();
        const int dotWidth = std::clamp(rw / 8, 1, 2), dotHeight = std::clamp(rh / 8, 1, 2);
        const int p = Pressed ? 1 : 0;
        const int x = rw / 2 - 1 + p, y = rh / 2 - 1 + p;
        for (int dot : {x - 2 * dotWidth, x, x + 2 * dotWidth})
            win::FillRect(DC, Bounds(Rect.Left + dot, Rect.Top + y, dotWidth, dotHeight), clBlack);
        return;
    }
    }
}

// ---- helpers -------------------------------------------------------------------------------------

QString GetDefaultSection(const TComponent* Component)
{
    if (!Component) return {};
    if (auto* form = dynamic_cast<const TCustomForm*>(Component)) return QString::fromStdString(form->ClassName());
    const QString name = QString::fromStdString(Component->Name());
    if (auto* control = dynamic_cast<const TControl*>(Component)) {
        if (TCustomForm* form = GetParentForm(control)) return QString::fromStdString(form->ClassName()) + name;
        if (TWinControl* parent = control->Parent()) return QString::fromStdString(parent->Name()) + name;
        return name;
    }
    if (auto* owner = dynamic_cast<const TForm*>(Component->Owner()))
        return QStringLiteral("%1.%2").arg(QString::fromStdString(owner->ClassName()), name);
    return name;
}

void CopyFontQuietly(TFont& font, const TFont& source)
{
    const TNotifyEvent handler = font.OnChange;
    font.OnChange = {};
    font.Assign(source);
    font.OnChange = handler;
}

void RaiseGridOperationError(const std::string& Message) { throw EInvalidGridOperation(Message); }

void DiscardPendingMessage(TWinControl* Wnd, uint32_t Msg)
{
    if (!Wnd) return;
    TMessage message;
    if (Wnd->PeekMessage(message, Msg, Msg, PM_REMOVE) && message.Msg == WM_QUIT)
        Wnd->PostMessage(WM_QUIT, message.WParam, message.LParam);
}

void InvalidateGridRow(TCustomGrid* Grid, int Row)
{
    for (int col = 0; col < Grid->ColCount(); ++col) Grid->InvalidateCell(col, Row);
}

bool PointInRectIncl(int X, int Y, const TRect& R)
{
    return R.Left <= X && X <= R.Right && R.Top <= Y && Y <= R.Bottom;
}

}  // namespace controls
