// The definitions of the flat spin edits' templates (declared in ZevStdCtrls.h), for the
// units that instantiate them on their edit.
#pragma once

#include <string>

#include "controls/ZevStdCtrls.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/FlatStyle.h"

namespace controls {

// ---------------------------------------------------------------------------------------------
// TFlatSpinEditRules

template <class Base>
TFlatSpinEditRules<Base>::TFlatSpinEditRules(vcl::TComponent* owner)
    : TSpinEditRules<Base>(owner), spinButton_(this->AttachButton(new vcl::TFlatSpinButton(this), 22, 10))
{
}

template <class Base>
TFlatSpinEditRules<Base>::~TFlatSpinEditRules() = default;

template <class Base>
void TFlatSpinEditRules<Base>::InitWidget()
{
    TSpinEditRules<Base>::InitWidget();
    SetEditRect();
    PlaceButton();
}

template <class Base>
void TFlatSpinEditRules<Base>::Loaded()
{
    SetEditRect();
    PlaceButton();
    TSpinEditRules<Base>::Loaded();
}

template <class Base>
int TFlatSpinEditRules<Base>::FontTextHeight() const
{
    vcl::TBitmap measure(1, 1);
    measure.Canvas()->Font()->Assign(*this->Font());
    return measure.Canvas()->TextMetrics().tmHeight;
}

template <class Base>
vcl::TRect TFlatSpinEditRules<Base>::EditTextRect() const
{
    return vcl::TRect(0, 0, this->ClientWidth() - spinButton_->Width() - 3, this->ClientHeight());
}

template <class Base>
void TFlatSpinEditRules<Base>::SetEditRect()
{
    vcl::TRect r = EditTextRect();
    this->Perform(vcl::EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
}

template <class Base>
void TFlatSpinEditRules<Base>::PlaceButton()
{
    spinButton_->SetBoundsRect(ButtonBounds(this->Width(), this->Height(), spinButton_->Width()));
}

template <class Base>
void TFlatSpinEditRules<Base>::SetHideButton(bool value)
{
    hideButton_ = value;
    spinButton_->SetVisible(!value);
    SetEditRect();
    if (value) this->Invalidate();
    else spinButton_->Repaint();
}

template <class Base>
void TFlatSpinEditRules<Base>::SetDynamicHideButton(bool value)
{
    dynamicHideButton_ = value;
    if (value) SetHideButton(true);
}

template <class Base>
void TFlatSpinEditRules<Base>::Dispatch(vcl::TMessage& m)
{
    switch (m.Msg) {
    case vcl::WM_SIZE:
        TSpinEditRules<Base>::Dispatch(m);
        // The new height makes its own size message, which lays out.
        if (this->Height() < MinHeight()) {
            this->SetHeight(MinHeight());
        } else {
            PlaceButton();
            SetEditRect();
        }
        return;
    case vcl::CM_MOUSEENTER:
        TSpinEditRules<Base>::Dispatch(m);
        if (dynamicHideButton_) SetHideButton(false);
        return;
    case vcl::CM_MOUSELEAVE:
        TSpinEditRules<Base>::Dispatch(m);
        if (dynamicHideButton_) SetHideButton(true);
        return;
    case vcl::CM_EXIT:
        TSpinEditRules<Base>::Dispatch(m);
        ClampText();
        return;
    default: TSpinEditRules<Base>::Dispatch(m); return;
    }
}

// ---------------------------------------------------------------------------------------------
// TSpinEditFloatRules

namespace spindetail {
inline void eraseAll(std::string& text, const std::string& part)
{
    if (part.empty()) return;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}
}  // namespace spindetail

template <class Base>
double TSpinEditFloatRules<Base>::Value() const
{
    std::string text = this->Text().toStdString();
    if (text.empty()) return 0;
    spindetail::eraseAll(text, vcl::FormatSettings.CurrencyString);
    spindetail::eraseAll(text, " ");
    spindetail::eraseAll(text, std::string(1, vcl::FormatSettings.ThousandSeparator));
    // A negative amount may come in parentheses (a currency format writes it so).
    bool negative = false;
    if (size_t open = text.find('('); open != std::string::npos) {
        text.erase(open, 1);
        if (size_t close = text.find(')'); close != std::string::npos) text.erase(close, 1);
        negative = true;
    }
    double value = 0;
    if (!vcl::TryStrToFloat(text, value)) return minValue_;
    return negative ? -value : value;
}

template <class Base>
void TSpinEditFloatRules<Base>::SetValue(double value)
{
    this->SetText(QString::fromStdString(vcl::FloatToStrF(CheckValue(value), floatFormat_, precision_, digits_)));
}

template <class Base>
void TSpinEditFloatRules<Base>::SetPrecision(int value)
{
    precision_ = value;
    SetValue(Value());
}

template <class Base>
void TSpinEditFloatRules<Base>::SetDigits(int value)
{
    digits_ = value;
    SetValue(Value());
}

template <class Base>
void TSpinEditFloatRules<Base>::SetFloatFormat(vcl::TFloatFormat value)
{
    floatFormat_ = value;
    SetValue(Value());
}

template <class Base>
void TSpinEditFloatRules<Base>::UpClick(vcl::TObject*)
{
    if (!this->StepRefused()) SetValue(Value() + increment_);
}

template <class Base>
void TSpinEditFloatRules<Base>::DownClick(vcl::TObject*)
{
    if (!this->StepRefused()) SetValue(Value() - increment_);
}

template <class Base>
bool TSpinEditFloatRules<Base>::IsValidChar(vcl::TKeyChar key)
{
    bool accepted = SpinCharAccepted(key);
    if (!accepted && (key == u'+' || key == u'-')) accepted = SpinSignAccepted(this->Text(), this->SelStart(), this->SelLength());
    // Always the full stop, whatever the locale's decimal separator.
    if (!accepted && key == u'.') accepted = SpinPointAccepted(this->Text(), this->SelStart(), this->SelLength());
    return SpinCharAllowed(key, accepted, this->EditorEnabled());
}

template <class Base>
int TSpinEditFloatRules<Base>::MinHeight() const
{
    return this->FontTextHeight() + 4;
}

template <class Base>
vcl::TRect TSpinEditFloatRules<Base>::ButtonBounds(int w, int h, int bw) const
{
    return FlatSpinButtonBounds(this->EditStyle(), w, h, bw);
}

template <class Base>
void TSpinEditFloatRules<Base>::ClampText()
{
    QString text = this->Text();
    if (text.startsWith(u'.')) text.prepend(u'0');
    else if (text.size() > 1 && text[1] == u'.' && (text[0] == u'+' || text[0] == u'-')) text.insert(1, u'0');
    if (text != this->Text()) this->SetText(text);
    const double value = Value();
    if (CheckValue(value) != value) SetValue(value);
}

// ---------------------------------------------------------------------------------------------
// TSpinEditIntegerRules

template <class Base>
int TSpinEditIntegerRules<Base>::Value() const
{
    const std::string text = this->Text().toStdString();
    if (text.empty() && EmptyTextIsZero()) return 0;
    int32_t value = 0;
    return vcl::TryStrToInt(text, value) ? value : minValue_;
}

template <class Base>
void TSpinEditIntegerRules<Base>::SetValue(int value)
{
    this->SetText(QString::number(CheckValue(value)));
}

template <class Base>
void TSpinEditIntegerRules<Base>::UpClick(vcl::TObject*)
{
    if (!this->StepRefused()) SetValue(StepSpinValue(Value(), increment_, 1));
}

template <class Base>
void TSpinEditIntegerRules<Base>::DownClick(vcl::TObject*)
{
    if (!this->StepRefused()) SetValue(StepSpinValue(Value(), increment_, -1));
}

template <class Base>
bool TSpinEditIntegerRules<Base>::IsValidChar(vcl::TKeyChar key)
{
    bool accepted = SpinCharAccepted(key);
    if (!accepted && (key == u'+' || key == u'-')) accepted = SpinSignAccepted(this->Text(), this->SelStart(), this->SelLength());
    return SpinCharAllowed(key, accepted, this->EditorEnabled());
}

template <class Base>
int TSpinEditIntegerRules<Base>::MinHeight() const
{
    return this->FontTextHeight() + 7;
}

template <class Base>
vcl::TRect TSpinEditIntegerRules<Base>::ButtonBounds(int w, int h, int bw) const
{
    return vcl::Bounds(w - bw - 5, 0, bw, h - 6);
}

template <class Base>
void TSpinEditIntegerRules<Base>::ClampText()
{
    const int value = Value();
    if (CheckValue(value) != value) SetValue(value);
}

}  // namespace controls
