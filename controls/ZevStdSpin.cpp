// The float and integer spin edits of the standard controls, on the FlatStyle spin button.
#include <string>

#include "controls/ZevStdCtrls.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/FlatStyle.h"

namespace controls {

using namespace vcl;

// ---------------------------------------------------------------------------------------------
// TCustomZevFlatSpinEdit

TCustomZevFlatSpinEdit::TCustomZevFlatSpinEdit(TComponent* owner)
    : TSpinEditRules<TZevMaskEdit>(owner), spinButton_(AttachButton(new TFlatSpinButton(this), 22, 10))
{
}

TCustomZevFlatSpinEdit::~TCustomZevFlatSpinEdit() = default;

void TCustomZevFlatSpinEdit::InitWidget()
{
    TSpinEditRules<TZevMaskEdit>::InitWidget();
    SetEditRect();
    PlaceButton();
}

void TCustomZevFlatSpinEdit::Loaded()
{
    SetEditRect();
    PlaceButton();
    TSpinEditRules<TZevMaskEdit>::Loaded();
}

int TCustomZevFlatSpinEdit::FontTextHeight() const
{
    TBitmap measure(1, 1);
    measure.Canvas()->Font()->Assign(*Font());
    return measure.Canvas()->TextMetrics().tmHeight;
}

void TCustomZevFlatSpinEdit::SetEditRect()
{
    TRect r(0, 0, ClientWidth() - spinButton_->Width() - 3, ClientHeight());
    Perform(EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
}

void TCustomZevFlatSpinEdit::PlaceButton() { spinButton_->SetBoundsRect(ButtonBounds(Width(), Height(), spinButton_->Width())); }

void TCustomZevFlatSpinEdit::SetHideButton(bool value)
{
    hideButton_ = value;
    spinButton_->SetVisible(!value);
    SetEditRect();
    if (value) Invalidate();
    else spinButton_->Repaint();
}

void TCustomZevFlatSpinEdit::SetDynamicHideButton(bool value)
{
    dynamicHideButton_ = value;
    if (value) SetHideButton(true);
}

void TCustomZevFlatSpinEdit::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_SIZE:
        TSpinEditRules<TZevMaskEdit>::Dispatch(m);
        // The new height makes its own size message, which lays out.
        if (Height() < MinHeight()) {
            SetHeight(MinHeight());
        } else {
            PlaceButton();
            SetEditRect();
        }
        return;
    case CM_MOUSEENTER:
        TSpinEditRules<TZevMaskEdit>::Dispatch(m);
        if (dynamicHideButton_) SetHideButton(false);
        return;
    case CM_MOUSELEAVE:
        TSpinEditRules<TZevMaskEdit>::Dispatch(m);
        if (dynamicHideButton_) SetHideButton(true);
        return;
    case CM_EXIT:
        TSpinEditRules<TZevMaskEdit>::Dispatch(m);
        ClampText();
        return;
    default: TSpinEditRules<TZevMaskEdit>::Dispatch(m); return;
    }
}

// ---------------------------------------------------------------------------------------------
// TZevSpinEditFloat

namespace {
void eraseAll(std::string& text, const std::string& part)
{
    if (part.empty()) return;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}
}  // namespace

TZevSpinEditFloat::TZevSpinEditFloat(TComponent* owner) : TCustomZevFlatSpinEdit(owner) {}

double TZevSpinEditFloat::Value() const
{
    std::string text = Text().toStdString();
    if (text.empty()) return 0;
    eraseAll(text, FormatSettings.CurrencyString);
    eraseAll(text, " ");
    eraseAll(text, std::string(1, FormatSettings.ThousandSeparator));
    // A negative amount may come in parentheses (a currency format writes it so).
    bool negative = false;
    if (size_t open = text.find('('); open != std::string::npos) {
        text.erase(open, 1);
        if (size_t close = text.find(')'); close != std::string::npos) text.erase(close, 1);
        negative = true;
    }
    double value = 0;
    if (!TryStrToFloat(text, value)) return minValue_;
    return negative ? -value : value;
}

double TZevSpinEditFloat::CheckValue(double value) const { return CheckSpinValue(value, minValue_, maxValue_); }

void TZevSpinEditFloat::SetValue(double value)
{
    SetText(QString::fromStdString(FloatToStrF(CheckValue(value), floatFormat_, precision_, digits_)));
}

void TZevSpinEditFloat::SetPrecision(int value)
{
    precision_ = value;
    SetValue(Value());
}

void TZevSpinEditFloat::SetDigits(int value)
{
    digits_ = value;
    SetValue(Value());
}

void TZevSpinEditFloat::SetFloatFormat(TFloatFormat value)
{
    floatFormat_ = value;
    SetValue(Value());
}

void TZevSpinEditFloat::UpClick(TObject*)
{
    if (!StepRefused()) SetValue(Value() + increment_);
}

void TZevSpinEditFloat::DownClick(TObject*)
{
    if (!StepRefused()) SetValue(Value() - increment_);
}

bool TZevSpinEditFloat::IsValidChar(TKeyChar key)
{
    bool accepted = SpinCharAccepted(key);
    if (!accepted && (key == u'+' || key == u'-')) accepted = SpinSignAccepted(Text(), SelStart(), SelLength());
    // Always the full stop, whatever the locale's decimal separator.
    if (!accepted && key == u'.') accepted = SpinPointAccepted(Text(), SelStart(), SelLength());
    return SpinCharAllowed(key, accepted, EditorEnabled());
}

int TZevSpinEditFloat::MinHeight() const { return FontTextHeight() + 4; }

TRect TZevSpinEditFloat::ButtonBounds(int w, int h, int bw) const
{
    switch (EditStyle()) {
    case csNormal: return Bounds(w - bw - 5, 2, bw, h - 8);
    case csBottomLine: return Bounds(w - bw, 3, bw, h - 6);
    case csFlat:
    case csNone: break;
    }
    return Bounds(w - bw - 5, 3, bw, h - 6);
}

void TZevSpinEditFloat::ClampText()
{
    // ".5" and "-.5" become "0.5" and "-0.5".
    QString text = Text();
    if (text.startsWith(u'.')) text.prepend(u'0');
    else if (text.size() > 1 && text[1] == u'.' && (text[0] == u'+' || text[0] == u'-')) text.insert(1, u'0');
    if (text != Text()) SetText(text);
    const double value = Value();
    if (CheckValue(value) != value) SetValue(value);
}

// ---------------------------------------------------------------------------------------------
// TZevSpinEditInteger

TZevSpinEditInteger::TZevSpinEditInteger(TComponent* owner) : TCustomZevFlatSpinEdit(owner) {}

int TZevSpinEditInteger::Value() const
{
    int32_t value = 0;
    return TryStrToInt(Text().toStdString(), value) ? value : minValue_;
}

void TZevSpinEditInteger::SetValue(int value) { SetText(QString::number(CheckValue(value))); }

void TZevSpinEditInteger::UpClick(TObject*)
{
    if (!StepRefused()) SetValue(StepSpinValue(Value(), increment_, 1));
}

void TZevSpinEditInteger::DownClick(TObject*)
{
    if (!StepRefused()) SetValue(StepSpinValue(Value(), increment_, -1));
}

bool TZevSpinEditInteger::IsValidChar(TKeyChar key)
{
    bool accepted = SpinCharAccepted(key);
    if (!accepted && (key == u'+' || key == u'-')) accepted = SpinSignAccepted(Text(), SelStart(), SelLength());
    return SpinCharAllowed(key, accepted, EditorEnabled());
}

int TZevSpinEditInteger::MinHeight() const { return FontTextHeight() + 7; }

TRect TZevSpinEditInteger::ButtonBounds(int w, int h, int bw) const { return Bounds(w - bw - 5, 0, bw, h - 6); }

void TZevSpinEditInteger::ClampText()
{
    const int value = Value();
    if (CheckValue(value) != value) SetValue(value);
}

}  // namespace controls
