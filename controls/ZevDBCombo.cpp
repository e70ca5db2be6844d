// The drop-down combo base: button strip, popup placement and closing, the popup hooks, the
// text hint; the combo button, the search hint window and the data-aware combo's link check.
#include <algorithm>
#include <vector>

#include "controls/ZevDBCtrls.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/WinGdi.h"

namespace controls {

using namespace vcl;

namespace {

// The combos whose popup is open now, and the hooks that serve them.
std::vector<TCustomZevCombo*>& openPopups()
{
    static std::vector<TCustomZevCombo*> list;
    return list;
}
win::HHOOK gMouseHook = nullptr;
win::HHOOK gCbtHook = nullptr;

void forgetOpenPopup(TCustomZevCombo* combo)
{
    auto& list = openPopups();
    list.erase(std::remove(list.begin(), list.end(), combo), list.end());
}

intptr_t PopupMouseHookProc(int code, uintptr_t wParam, intptr_t lParam)
{
    const intptr_t result = win::CallNextHookEx(gMouseHook, code, wParam, lParam);
    if (code != win::HC_ACTION || (wParam != WM_LBUTTONDOWN && wParam != WM_NCLBUTTONDOWN)) return result;
    auto* combo = dynamic_cast<TCustomZevCombo*>(Screen ? Screen->ActiveControl() : nullptr);
    if (!combo) return result;
    const auto* info = reinterpret_cast<const win::MOUSEHOOKSTRUCT*>(lParam);
    if (!combo->PopupKeepsPoint(info->pt)) combo->HidePopup();
    return result;
}

intptr_t PopupCbtHookProc(int code, uintptr_t wParam, intptr_t lParam)
{
    const intptr_t result = win::CallNextHookEx(gCbtHook, code, wParam, lParam);
    if (code != win::HCBT_MINMAX) return result;
    if (auto* combo = dynamic_cast<TCustomZevCombo*>(Screen ? Screen->ActiveControl() : nullptr)) combo->HidePopup();
    return result;
}

}  // namespace

void InstallPopupHooks()
{
    if (gMouseHook) return;
    gMouseHook = win::SetWindowsHookEx(win::WH_MOUSE, PopupMouseHookProc, nullptr, 0);
    gCbtHook = win::SetWindowsHookEx(win::WH_CBT, PopupCbtHookProc, nullptr, 0);
}

void RemovePopupHooks()
{
    if (!gMouseHook || !openPopups().empty()) return;
    win::UnhookWindowsHookEx(gMouseHook);
    win::UnhookWindowsHookEx(gCbtHook);
    gMouseHook = gCbtHook = nullptr;
}

bool PopupHooksInstalled() { return gMouseHook != nullptr; }

void PopupWindowParams(const TComponent* popup, TCreateParams& params)
{
    params.Style |= WS_BORDER;
    params.ExStyle = WS_EX_TOOLWINDOW;
    if (!popup->ComponentState.Contains(csDesigning)) params.WndParent = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TZevComboButton

TZevComboButton::TZevComboButton(TComponent* owner) : TSpeedButton(owner)
{
    // The arrow is the system's, not the program's.
    std::unique_ptr<TBitmap> arrow = win::LoadSystemBitmap(win::OBM_COMBO);
    SetGlyph(arrow.get());
    SetLayout(blGlyphBottom);
}

void TZevComboButton::paintEdges()
{
    TCanvas* c = Canvas();
    const int w = Width(), h = Height();
    if (!flatLook_) {
        // The look of a combo box's drop button, in the up state only.
        if (State() != bsUp) return;
        c->Pen()->SetColor(clBtnFace);
        c->MoveTo(0, 0);
        c->LineTo(w - 1, 0);
        c->MoveTo(0, 0);
        c->LineTo(0, h - 1);
        c->Pen()->SetColor(clBtnHighlight);
        c->MoveTo(1, 1);
        c->LineTo(w - 2, 1);
        c->MoveTo(1, 1);
        c->LineTo(1, h - 2);
    } else if (State() == bsDown) {
        c->Pen()->SetColor(clBtnHighlight);
        c->MoveTo(0, 0);
        c->LineTo(w, 0);
        c->MoveTo(0, 0);
        c->LineTo(0, h);
    }
}

void TZevComboButton::Dispatch(TMessage& m)
{
    TSpeedButton::Dispatch(m);
    if (m.Msg == WM_PAINT) {
        paintEdges();
    } else if (m.Msg == CM_MOUSEENTER && flatLook_ && HandleAllocated()) {
        TCanvas* c = Canvas();
        c->Pen()->SetColor(clBtnShadow);
        c->MoveTo(0, 0);
        c->LineTo(Width(), 0);
        c->MoveTo(0, 0);
        c->LineTo(0, Height());
    }
}

// ---------------------------------------------------------------------------------------------
// TFindHint

void TFindHint::CreateParams(TCreateParams& params)
{
    THintWindow::CreateParams(params);
    params.Style &= ~WS_BORDER;  // the black frame of Paint replaces it
}

void TFindHint::Paint()
{
    TCanvas* c = Canvas();
    const TRect r = ClientRect();
    const TRect icon(r.Left + 1, r.Top + 1, r.Left + 15, r.Bottom - 1);
    TRect text(r.Left + 15, r.Top + 1, r.Right - 1, r.Bottom - 1);
    c->Brush()->SetColor(fillColor_);
    c->FillRect(icon);
    c->FillRect(text);
    c->Brush()->SetColor(clBlack);
    c->FrameRect(r);
    // A thick corner bracket with an arrow pointing into the bottom-right corner.
    iconOrigin_ = {icon.Right - 3, icon.Bottom - 3};
    static constexpr int kMark[18][2] = {{0, 0},   {0, -6},  {-1, -6}, {-1, 0},  {-6, 0},  {-6, -1},
                                         {-2, -1}, {-2, -4}, {-5, -7}, {-6, -7}, {-3, -4}, {-3, -3},
                                         {-6, -6}, {-7, -6}, {-3, -2}, {-4, -2}, {-7, -5}, {-7, -6}};
    std::vector<TPoint> mark;
    for (const auto& d : kMark) mark.emplace_back(iconOrigin_.X + d[0], iconOrigin_.Y + d[1]);
    c->Pen()->SetColor(clBlack);
    c->Polyline(mark);
    c->Brush()->SetStyle(bsClear);
    text.Inflate(-3, -1);
    win::DrawText(c, Caption(), -1, &text, win::DT_NOPREFIX | win::DT_WORDBREAK);
}

// ---------------------------------------------------------------------------------------------
// TCustomZevCombo

TCustomZevCombo::TCustomZevCombo(TComponent* owner)
    : TZevMaskEdit(owner), buttonWidth_(win::GetSystemMetrics(win::SM_CXVSCROLL))
{
    buttonPanel_ = new TWinControl(this);
    buttonPanel_->SetBounds(0, 0, buttonWidth_, 17);
    buttonPanel_->SetVisible(true);
    buttonPanel_->SetParent(this);
    dropButton_ = new TZevComboButton(this);
    dropButton_->SetParent(buttonPanel_);
    dropButton_->SetBounds(0, 0, buttonWidth_, buttonPanel_->Height());
    dropButton_->OnMouseDown = TMouseEvent(this, &TCustomZevCombo::ButtonMouseDown);
    textHintWindow_ = std::make_unique<THintWindow>(nullptr);
    hideTimer_ = std::make_unique<TTimer>(nullptr);
    hideTimer_->SetInterval(1);
    hideTimer_->SetEnabled(false);
    hideTimer_->OnTimer = TNotifyEvent(this, &TCustomZevCombo::judgeHidePopup);
    SetWidth(145);
}

TCustomZevCombo::~TCustomZevCombo()
{
    HidePopupForDestroy();
    hideTimer_.reset();
    textHintWindow_.reset();
}

void TCustomZevCombo::HidePopupForDestroy()
{
    OnHidePopup = {};
    HidePopup();
    forgetOpenPopup(this);
    RemovePopupHooks();
}

void TCustomZevCombo::CreateParams(TCreateParams& params)
{
    TZevMaskEdit::CreateParams(params);
    params.Style |= ES_MULTILINE;  // for the formatting rectangle
}

void TCustomZevCombo::InitWidget()
{
    TZevMaskEdit::InitWidget();
    SetEditRect();
}

int TCustomZevCombo::stripWidth() const { return extButton_ ? buttonWidth_ * 2 : buttonWidth_; }

TRect TCustomZevCombo::WindowRect() const
{
    const TPoint origin = ClientToScreen(TPoint(0, 0));
    return Bounds(origin.X, origin.Y, Width(), Height());
}

void TCustomZevCombo::SetEditRect()
{
    TRect r = hideButton_ ? ClientRect() : TRect(0, 0, ClientWidth() - stripWidth(), ClientHeight());
    Perform(EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
}

void TCustomZevCombo::ResetSize()
{
    SetEditRect();
    const int w = stripWidth();
    const int shift = hideButton_ ? w + 1 : 0;
    const int cw = ClientWidth(), ch = ClientHeight();
    switch (EditStyle()) {
    case csNormal: buttonPanel_->SetBounds(cw - w + shift, 0, w, ch); break;
    case csFlat: buttonPanel_->SetBounds(cw - w - 1 + shift, 1, w, ch - 2); break;
    case csBottomLine: buttonPanel_->SetBounds(cw - w + shift, 1, w, ch - 3); break;
    case csNone: buttonPanel_->SetBounds(cw - w + shift, -1, w, ch + 1); break;
    }
    dropButton_->SetBounds(w - buttonWidth_, 0, buttonWidth_, buttonPanel_->Height());
    if (extButton_) extButton_->SetBounds(0, 0, buttonWidth_, buttonPanel_->Height());
}

void TCustomZevCombo::SetHideButton(bool value)
{
    hideButton_ = value;
    ResetSize();
    if (value) {
        Invalidate();
    } else {
        dropButton_->Repaint();
        if (extButton_) extButton_->Repaint();
    }
}

void TCustomZevCombo::SetDynamicHideButton(bool value)
{
    dynamicHideButton_ = value;
    if (value) SetHideButton(true);
}

void TCustomZevCombo::SetExtendButton(bool value)
{
    if (value && !extButton_) {
        extButton_ = new TZevComboButton(this);
        extButton_->SetGlyph(nullptr);
        extButton_->SetBounds(0, 0, buttonWidth_, buttonPanel_->Height());
        extButton_->SetParent(buttonPanel_);
        extButton_->SetFlat(dropButton_->Flat());
        extButton_->SetFlatLook(dropButton_->Flat());
        extButton_->OnClick = onExtendButtonClick_;
    } else if (!value && extButton_) {
        Free(extButton_);
        extButton_ = nullptr;
    }
    ResetSize();
}

void TCustomZevCombo::SetOnExtendButtonClick(const TNotifyEvent& handler)
{
    onExtendButtonClick_ = handler;
    if (handler && extButton_) extButton_->OnClick = handler;
}

bool TCustomZevCombo::ButtonFlat() const { return dropButton_->Flat(); }

void TCustomZevCombo::SetButtonFlat(bool value)
{
    for (TZevComboButton* b : {dropButton_, extButton_}) {
        if (!b) continue;
        b->SetFlat(value);
        b->SetFlatLook(value);
    }
}

void TCustomZevCombo::ButtonMouseDown(TObject*, TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnButtonMouseDown) OnButtonMouseDown(this, button, shift, x, y);
}

void TCustomZevCombo::ShowPopup(int gapBelow, int gapAbove)
{
    if (ReadOnly() || !popupControl_) return;
    const TPoint p = ClientOrigin();
    const int pw = popupControl_->Width(), ph = popupControl_->Height();
    const int left = Screen->Width() >= p.X + pw ? p.X - 1 : Screen->Width() - pw;
    int top = Screen->Height() - 30 >= p.Y + Height() + gapBelow + ph ? p.Y + Height() + gapBelow : p.Y - ph - gapAbove;
    --top;
    popupControl_->SetWindowPos(alwaysHidePopup_ ? HWND_BOTTOM : HWND_TOPMOST, left, top, pw, ph, SWP_NOACTIVATE);
    if (OnDropDown) OnDropDown(this);
    popupControl_->Show();
    FEnterTabAllowed = false;
    if (Visible() && CanFocus()) SetFocus();
    if (std::find(openPopups().begin(), openPopups().end(), this) == openPopups().end()) openPopups().push_back(this);
    InstallPopupHooks();
    hideTimer_->SetEnabled(true);
}

void TCustomZevCombo::HidePopup()
{
    if (hiding_) return;
    if (PopupVisible()) {
        hiding_ = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{hiding_};
        if (OnHidePopup) OnHidePopup(this);
        popupControl_->Hide();
        FEnterTabAllowed = true;
    }
    // A popup hidden by other means leaves nothing behind either.
    hideTimer_->SetEnabled(false);
    forgetOpenPopup(this);
    RemovePopupHooks();
}

bool TCustomZevCombo::PopupKeepsPoint(TPoint) { return true; }

void TCustomZevCombo::judgeHidePopup(TObject*)
{
    TCustomForm* form = GetParentForm(this);
    if (!form || form->Owner() != Application || Application->Active()) return;
    hideTimer_->SetEnabled(false);
    HidePopup();
}

void TCustomZevCombo::mouseEntered(TMessage& m)
{
    if (dynamicHideButton_) SetHideButton(false);
    if (!showTextHint_ || m.LParam != 0) return;
    TCustomForm* form = GetParentForm(this);
    if (form && form->ActiveControl() == this) return;
    const int available = !hideButton_ && !dynamicHideButton_ ? Width() - buttonWidth_ : Width();
    const QString text = Text();
    const int textWidth = textHintWindow_->Canvas()->TextWidth(text);
    if (textWidth + 5 <= available) return;
    TRect r = WindowRect();
    if (EditStyle() != csNormal) {
        --r.Left;
        --r.Top;
    }
    r.Right = r.Left + textWidth + 10;
    r.Bottom -= 4;
    textHintWindow_->SetColor(showTextHintColor_);
    textHintWindow_->ActivateHint(r, text);
}

void TCustomZevCombo::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_SIZE:
        TZevMaskEdit::Dispatch(m);
        ResetSize();
        return;
    case CM_ENABLEDCHANGED:
        TZevMaskEdit::Dispatch(m);
        dropButton_->SetEnabled(Enabled());
        if (extButton_) extButton_->SetEnabled(Enabled());
        return;
    case CM_ENTER:
        TZevMaskEdit::Dispatch(m);
        clickSelects_ = true;
        textHintWindow_->ReleaseHandle();
        return;
    case CM_EXIT:
        TZevMaskEdit::Dispatch(m);
        if (dynamicHideButton_) SetHideButton(true);
        return;
    case WM_MOUSEMOVE:
        TZevMaskEdit::Dispatch(m);
        clickSelects_ = false;
        return;
    case WM_LBUTTONUP:
        // A click that brought the focus without moving the mouse selects the whole text.
        TZevMaskEdit::Dispatch(m);
        if (clickSelects_ && !ReadOnly()) SelectAll();
        return;
    case CM_FONTCHANGED:
        TZevMaskEdit::Dispatch(m);
        textHintWindow_->Canvas()->Font()->Assign(*Font());
        return;
    case CM_MOUSEENTER:
        TZevMaskEdit::Dispatch(m);
        mouseEntered(m);
        return;
    case CM_MOUSELEAVE:
        TZevMaskEdit::Dispatch(m);
        if (dynamicHideButton_) SetHideButton(true);
        textHintWindow_->ReleaseHandle();
        return;
    default: TZevMaskEdit::Dispatch(m); return;
    }
}

// ---------------------------------------------------------------------------------------------
// TCustomZevDBCombo

TCustomZevDBCombo::TCustomZevDBCombo(TComponent* owner) : TCustomZevCombo(owner), dataLink_(std::make_unique<TFieldDataLink>())
{
    dataLink_->Control = this;
    dataLink_->OnDataChange = [this](TFieldDataLink*) { DataChange(this); };
    dataLink_->OnActiveChange = [this](TFieldDataLink*) { ActiveChange(this); };
}

TCustomZevDBCombo::~TCustomZevDBCombo()
{
    // The overrides the link calls are gone by now.
    dataLink_->OnDataChange = {};
    dataLink_->OnActiveChange = {};
}

void TCustomZevDBCombo::ActiveChange(TObject*) {}

void TCustomZevDBCombo::SetDataSource(TDataSource* value)
{
    dataLink_->SetDataSource(value);
    if (value) value->FreeNotification(this);
    DataChange(this);
}

void TCustomZevDBCombo::SetDataField(const std::string& value)
{
    dataLink_->SetFieldName(value);
    DataChange(this);
}

void TCustomZevDBCombo::Notification(TComponent* component, TOperation operation)
{
    TCustomZevCombo::Notification(component, operation);
    if (operation == TOperation::opRemove && dataLink_ && component == dataLink_->DataSource()) SetDataSource(nullptr);
}

bool TCustomZevDBCombo::CheckLink(bool raise)
{
    if (comboDBMode_ == cdmUnBind) return true;
    const char* missing = nullptr;
    if (!dataLink_->DataSource()) missing = SDataSourceNotSet;
    else if (dataLink_->FieldName().empty()) missing = SDataFieldNotSet;
    else if (!dataLink_->Field()) missing = SDataFieldMissing;
    if (!missing) return true;
    if (raise) throw EDBComboLinkError(std::string(SSetupErrorPrefix) + Name() + missing);
    return false;
}

QString TCustomZevDBCombo::DeleteSubStr(const QString& sub, const QString& s)
{
    QString result = s;
    if (sub.isEmpty()) return result;
    while (result.contains(sub)) result.remove(sub);
    return result;
}

}  // namespace controls
