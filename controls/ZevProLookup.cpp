// The lookup combo with a panel of buttons next to its popup grid.
#include "controls/ZevDBCtrls.h"

namespace controls {

using namespace vcl;

namespace {

int gapsOf(const QString& line) { return static_cast<int>(line.count(u'#')); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPopupPanel

TPopupPanel::TPopupPanel(TComponent* owner) : TCustomPanel(owner)
{
    SetVisible(false);
    SetHeight(22);
    ControlStyle << csNoDesignVisible;
    SetBevelOuter(bvNone);
}

TPopupPanel::~TPopupPanel() { DestroyComponents(); }

void TPopupPanel::CreateParams(TCreateParams& params)
{
    TCustomPanel::CreateParams(params);
    PopupWindowParams(this, params);
}

// ---------------------------------------------------------------------------------------------
// TZevProDBLookupCombo

TZevProDBLookupCombo::TZevProDBLookupCombo(TComponent* owner)
    : TZevDBLookupCombo(owner), pbs_(std::make_unique<TStrings>()), panel_(new TPopupPanel(this)),
      imageLink_(std::make_unique<TChangeLink>())
{
    panel_->SetParent(this);
    panel_->SetColor(GridColor());
    panel_->SetWidth(185);
    imageLink_->OnChange = [this](TObject*) { ResetPButtonImages(); };
}

TZevProDBLookupCombo::~TZevProDBLookupCombo()
{
    try {
        HidePopupForDestroy();
    } catch (...) {
        // Going: see the base.
    }
    SetPBImages(nullptr);
    imageLink_.reset();
    Free(panel_);
    panel_ = nullptr;
}

int TZevProDBLookupCombo::ButtonCount() const { return pButtonsBuilt_ ? panel_->ComponentCount() : 0; }

TZevPanelButton* TZevProDBLookupCombo::Buttons(int index) const
{
    return dynamic_cast<TZevPanelButton*>(panel_->Components(index));
}

void TZevProDBLookupCombo::SetPBs(const TStrings& value)
{
    pbs_->Assign(value);
    DestroyPButtons();
}

void TZevProDBLookupCombo::SetPBHeight(int value)
{
    panel_->SetHeight(value);
    ResetPButtonProperties();
}

void TZevProDBLookupCombo::SetPBWidth(int value)
{
    pbWidth_ = value;
    DestroyPButtons();
}

void TZevProDBLookupCombo::SetPBWidthMode(TPBWidthMode value)
{
    pbWidthMode_ = value;
    DestroyPButtons();
}

void TZevProDBLookupCombo::SetPBSpace(int value)
{
    pbSpace_ = value;
    DestroyPButtons();
}

void TZevProDBLookupCombo::SetPWidth(int value)
{
    panel_->SetWidth(value);
    DestroyPButtons();
}

void TZevProDBLookupCombo::SetPWidthMode(TPWidthMode value)
{
    pWidthMode_ = value;
    DestroyPButtons();
}

void TZevProDBLookupCombo::SetPBImages(TCustomImageList* value)
{
    if (pbImages_) pbImages_->UnRegisterChanges(imageLink_.get());
    pbImages_ = value;
    if (value) {
        value->RegisterChanges(imageLink_.get());
        value->FreeNotification(this);
    }
    ResetPButtonImages();
}

void TZevProDBLookupCombo::Notification(TComponent* component, TOperation operation)
{
    TZevDBLookupCombo::Notification(component, operation);
    if (operation == TOperation::opRemove && component == pbImages_) {
        pbImages_ = nullptr;
        ResetPButtonImages();
    }
}

void TZevProDBLookupCombo::SetGridColor(TColor value)
{
    if (panel_->Color() == GridColor()) panel_->SetColor(value);
    TZevDBLookupCombo::SetGridColor(value);
}

void TZevProDBLookupCombo::SetGridFont(const TFont& value)
{
    TZevDBLookupCombo::SetGridFont(value);
    panel_->SetFont(value);
}

void TZevProDBLookupCombo::AssignPopupWidth()
{
    TZevDBLookupCombo::AssignPopupWidth();
    if (pWidthMode_ == pwmGrid && panel_->Width() != GridWidth()) {
        panel_->SetWidth(GridWidth());
        DestroyPButtons();
    }
}

// The panel's place decides the gaps; the caller's are not used.
void TZevProDBLookupCombo::ShowPopup(int, int)
{
    if (ReadOnly()) return;
    const int panelHeight = panel_->Height();
    if (pbPosition_ == pbpTop) {
        TZevDBLookupCombo::ShowPopup(panelHeight, 0);
    } else {
        // Below, the panel follows the grid; above, it lies between the grid and the edit.
        const TPoint p = ClientOrigin();
        const bool fitsBelow = p.Y + Height() + panelHeight + GridHeight() <= Screen->Height() - 30;
        TZevDBLookupCombo::ShowPopup(0, fitsBelow ? 0 : panelHeight);
    }
    if (!PopupVisible()) return;
    ResetPBs();
    ShowPanel();
}

void TZevProDBLookupCombo::ShowPanel()
{
    const TRect grid = PopupGrid()->BoundsRect();
    const int top = pbPosition_ == pbpTop ? grid.Top - panel_->Height() : grid.Bottom;
    panel_->SetWindowPos(AlwaysHidePopup() ? HWND_BOTTOM : HWND_TOPMOST, grid.Left, top, panel_->Width(), panel_->Height(),
                         SWP_NOACTIVATE);
    panel_->Show();
}

void TZevProDBLookupCombo::HidePanel() { panel_->Hide(); }

void TZevProDBLookupCombo::HidePopup()
{
    if (panel_) HidePanel();
    TZevDBLookupCombo::HidePopup();
}

bool TZevProDBLookupCombo::PopupKeepsPoint(TPoint screenPoint)
{
    return TZevDBLookupCombo::PopupKeepsPoint(screenPoint) || (panel_->Visible() && panel_->BoundsRect().Contains(screenPoint));
}

void TZevProDBLookupCombo::DestroyPButtons()
{
    panel_->DestroyComponents();
    pButtonsBuilt_ = false;
}

void TZevProDBLookupCombo::ResetPBs()
{
    if (pButtonsBuilt_ || pbs_->Count() == 0) return;
    const int n = pbs_->Count();
    const int width = panel_->Width();
    int total = width / n * n;
    for (int k = 0; k + 1 < n; ++k) total -= pbSpace_ * gapsOf(pbs_->Strings(k));
    int left = 0;
    for (int k = 0; k < n; ++k) {
        auto* button = new TZevPanelButton(panel_);
        button->SetParent(panel_);
        button->SetColorBorder(button->Color());
        int buttonWidth = pbWidthMode_ == pbwmCustom ? pbWidth_ : total / n;
        if (k > 0) left += pbSpace_ * gapsOf(pbs_->Strings(k - 1)) + buttonWidth;
        if (pbWidthMode_ == pbwmAuto && k == n - 1) buttonWidth = width - (left + pbSpace_ * gapsOf(pbs_->Strings(k))) - 2;
        button->SetBounds(left, 0, buttonWidth, button->Height());
        button->OnClick = TNotifyEvent(this, &TZevProDBLookupCombo::pButtonClick);
    }
    pButtonsBuilt_ = true;
    ResetPButtonProperties();
    ResetPButtonImages();
}

void TZevProDBLookupCombo::ResetPButtonProperties()
{
    if (ComponentState.Contains(csDesigning) || !pButtonsBuilt_) return;
    for (int k = 0; k < ButtonCount(); ++k) {
        TZevPanelButton* button = Buttons(k);
        button->SetHeight(panel_->Height() - 2);
        button->SetCaption(DeleteSubStr(QStringLiteral("#"), pbs_->Strings(k)));
    }
}

void TZevProDBLookupCombo::ResetPButtonImages()
{
    if (ComponentState.Contains(csDesigning) || !pButtonsBuilt_) return;
    for (int k = 0; k < ButtonCount(); ++k) {
        TZevPanelButton* button = Buttons(k);
        button->SetGlyph(nullptr);
        if (pbImages_ && k < pbImages_->Count()) {
            TBitmap glyph;
            pbImages_->GetBitmap(k, &glyph);
            button->SetGlyph(&glyph);
        }
    }
}

void TZevProDBLookupCombo::pButtonClick(TObject* sender)
{
    HidePopup();
    int index = -1;
    for (int i = 0; i < panel_->ComponentCount(); ++i)
        if (panel_->Components(i) == sender) index = i;
    if (OnPBClick && index >= 0) OnPBClick(this, index, static_cast<TControl*>(sender)->Caption());
}

}  // namespace controls
