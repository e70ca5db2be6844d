// The data-aware float and integer spin edits.
#include "controls/ZevDBCtrls.h"
#include "controls/ZevFlatSpinRules.h"

namespace controls {

using namespace vcl;

template class TFlatSpinEditRules<TZevDBEdit>;
template class TSpinEditFloatRules<TZevDBEdit>;
template class TSpinEditIntegerRules<TZevDBEdit>;

namespace {

// A step of a data-aware spin edit: refused with a beep while read-only, else the dataset is
// put into edit mode first.
template <class Edit>
bool stepAllowed(Edit* edit)
{
    if (!edit->DataLink()->CanModify()) {
        win::MessageBeep(0);
        return false;
    }
    edit->DataLink()->Edit();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZevDBSpinEditFloat

bool TZevDBSpinEditFloat::EditReadOnly() const { return !DataLink()->CanModify(); }

TRect TZevDBSpinEditFloat::EditTextRect() const
{
    if (HideButton()) return ClientRect();
    return TSpinEditFloatRules<TZevDBEdit>::EditTextRect();
}

void TZevDBSpinEditFloat::UpClick(TObject* sender)
{
    if (stepAllowed(this)) TSpinEditFloatRules<TZevDBEdit>::UpClick(sender);
}

void TZevDBSpinEditFloat::DownClick(TObject* sender)
{
    if (stepAllowed(this)) TSpinEditFloatRules<TZevDBEdit>::DownClick(sender);
}

// ---------------------------------------------------------------------------------------------
// TZevDBSpinEditInteger

bool TZevDBSpinEditInteger::EditReadOnly() const { return !DataLink()->CanModify(); }

TRect TZevDBSpinEditInteger::ButtonBounds(int w, int h, int bw) const { return FlatSpinButtonBounds(EditStyle(), w, h, bw); }

void TZevDBSpinEditInteger::UpClick(TObject* sender)
{
    if (stepAllowed(this)) TSpinEditIntegerRules<TZevDBEdit>::UpClick(sender);
}

void TZevDBSpinEditInteger::DownClick(TObject* sender)
{
    if (stepAllowed(this)) TSpinEditIntegerRules<TZevDBEdit>::DownClick(sender);
}

}  // namespace controls
