#include "controls/ZevStdCtrls.h"

#include <utility>

#include "platform/ui/Forms.h"

namespace controls {

using namespace vcl;

// ---------------------------------------------------------------------------------------------
// TZevMaskEdit

TZevMaskEdit::TZevMaskEdit(TComponent* owner) : TMaskEdit(owner), lineCanvas_(std::make_unique<TControlCanvas>(this)) {}

TZevMaskEdit::~TZevMaskEdit() { lineCanvas_.reset(); }

void TZevMaskEdit::DrawBottomLine()
{
    lineCanvas_->MoveTo(0, ClientHeight() - 1);
    lineCanvas_->LineTo(ClientWidth(), ClientHeight() - 1);
}

void TZevMaskEdit::drawLineIn(TColor color)
{
    lineCanvas_->Pen()->SetColor(color);
    // Without a window there is nothing to draw on; the next paint draws the line.
    if (HandleAllocated()) DrawBottomLine();
}

void TZevMaskEdit::SetEditStyle(TEditStyle value)
{
    editStyle_ = value;
    // Every style starts from a flat single border; the border is settled before any line is
    // drawn, since changing it makes the window anew.
    TFormBorderStyle border = bsSingle;
    bool ctl3D = false;
    switch (value) {
    case csBottomLine: border = bsNone; break;
    case csNormal: ctl3D = true; break;
    case csFlat: break;
    case csNone: border = bsNone; break;
    }
    SetCtl3D(ctl3D);
    SetBorderStyle(border);
    // A changed border makes the window anew, which hears its size; an unchanged one hears it
    // too, so that what lays out by the style (button strips) follows.
    if (HandleAllocated()) Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
    if (value == csBottomLine) drawLineIn(bottomLineColor_);
    else if (value == csNone) drawLineIn(Color());  // covers a line left by csBottomLine
}

void TZevMaskEdit::SetBottomLineColor(TColor value)
{
    bottomLineColor_ = value;
    if (editStyle_ == csBottomLine) drawLineIn(value);
}

void TZevMaskEdit::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_PAINT:
        TMaskEdit::Dispatch(m);
        if (editStyle_ == csBottomLine) drawLineIn(bottomLineColor_);
        return;
    case CN_KEYDOWN:
        // The inherited processing first. A dialog-key taker (the form's default button) may
        // take Enter there: no key-down follows, and the Tab is posted after its click.
        // Otherwise the Tab waits for the key-down, whose OnKeyDown may zero the key. The Tab
        // is posted so that it travels the dialog keys afterwards.
        TMaskEdit::Dispatch(m);
        enterPending_ = false;
        if (m.WParam == VK_RETURN && FEnterTabAllowed && enterAsTab_) {
            if (m.Result != 0) PostMessage(WM_KEYDOWN, VK_TAB, 0);
            else enterPending_ = true;
        }
        return;
    case WM_KEYDOWN: {
        const bool pending = std::exchange(enterPending_, false);
        TMaskEdit::Dispatch(m);
        if (pending && m.WParam == VK_RETURN && FEnterTabAllowed && enterAsTab_) PostMessage(WM_KEYDOWN, VK_TAB, 0);
        return;
    }
    case WM_CHAR:
        TMaskEdit::Dispatch(m);
        if (OnCharChange) OnCharChange(this);
        return;
    case CN_KEYUP:
        // Delete brings no character message.
        TMaskEdit::Dispatch(m);
        if (m.WParam == VK_DELETE && OnCharChange) OnCharChange(this);
        return;
    default: TMaskEdit::Dispatch(m); return;
    }
}

// ---------------------------------------------------------------------------------------------
// TZevComboBox

void DrawComboBoxLook(TCanvas* c, int w, int h, TColor color, TEditStyle style, TColor bottomLineColor)
{
    if (style == csNormal) return;
    c->Pen()->SetWidth(3);
    c->Pen()->SetColor(color);
    c->MoveTo(0, 0);
    c->LineTo(w, 0);
    c->LineTo(w, h);
    c->MoveTo(0, 0);
    c->LineTo(0, h - 1);
    c->LineTo(w, h - 1);
    if (style == csBottomLine) {
        c->MoveTo(0, h - 1);
        c->Pen()->SetColor(bottomLineColor);
        c->Pen()->SetWidth(1);
        c->LineTo(w - 1, h - 1);
    }
}

// ---------------------------------------------------------------------------------------------
// TZevLabel

TZevLabel::TZevLabel(TComponent* owner) : TLabel(owner) { SetCursor(crHandPoint); }

void TZevLabel::Dispatch(TMessage& m)
{
    TLabel::Dispatch(m);
    if (m.Msg == CM_MOUSEENTER) {
        Font()->SetColor(clBlue);
        Font()->SetStyle(Font()->Style() + TFontStyles{fsUnderline});
    } else if (m.Msg == CM_MOUSELEAVE) {
        Font()->SetColor(clBlack);
        Font()->SetStyle(Font()->Style() - TFontStyles{fsUnderline});
    }
}

// ---------------------------------------------------------------------------------------------
// TZevImage

namespace {
bool holdsGraphic(const TPicture& picture) { return picture.Graphic() && !picture.Graphic()->Empty(); }
}  // namespace

TZevImage::TZevImage(TComponent* owner)
    : TImage(owner), enterPicture_(std::make_unique<TPicture>()), leavePicture_(std::make_unique<TPicture>())
{
}

TZevImage::~TZevImage() = default;

void TZevImage::SetDropMenu(TPopupMenu* menu)
{
    dropMenu_ = menu;
    if (menu) menu->FreeNotification(this);
}

void TZevImage::Notification(TComponent* component, TOperation operation)
{
    TImage::Notification(component, operation);
    if (operation == TOperation::opRemove && component == dropMenu_) dropMenu_ = nullptr;
}

void TZevImage::Dispatch(TMessage& m)
{
    TImage::Dispatch(m);
    if (m.Msg == CM_MOUSEENTER && holdsGraphic(*enterPicture_)) Picture()->Assign(*enterPicture_);
    else if (m.Msg == CM_MOUSELEAVE && holdsGraphic(*leavePicture_)) Picture()->Assign(*leavePicture_);
}

void TZevImage::PopupDropMenu()
{
    if (!dropMenu_) return;
    if (holdsGraphic(*leavePicture_)) Picture()->Assign(*leavePicture_);
    const TPoint p = Mouse->CursorPos();
    dropMenu_->Popup(p.X, p.Y);
}

void TZevImage::Click()
{
    PopupDropMenu();
    TImage::Click();
}

void TZevImage::DrawClosed()
{
    TCanvas* c = PictureCanvas();
    c->Pen()->SetWidth(5);
    c->Pen()->SetColor(255);
    c->MoveTo(10, 5);
    c->LineTo(Width() - 20, Height() - 30);
    c->Pen()->SetColor(254);
    c->MoveTo(Width() - 20, 5);
    c->LineTo(10, Height() - 30);
}

// ---------------------------------------------------------------------------------------------
// TZevPageControl

void TZevPageControl::DrawTab(int tabIndex, const TRect& rect, bool active)
{
    TPageControl::DrawTab(tabIndex, rect, active);
    if (!OwnerDraw()) return;
    for (int i = 0; i < PageCount(); ++i) {
        if (Pages(i)->TabIndex() != tabIndex) continue;
        Canvas()->TextOut(rect.Left + 5, 5, Pages(i)->Caption());
        return;
    }
}

}  // namespace controls
