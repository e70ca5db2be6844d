// The float and integer spin edits of the standard controls, on the FlatStyle spin button.
#include "controls/ZevFlatSpinRules.h"

namespace controls {

using namespace vcl;

TRect FlatSpinButtonBounds(TEditStyle style, int w, int h, int bw)
{
    switch (style) {
    case csNormal: return Bounds(w - bw - 5, 2, bw, h - 8);
    case csBottomLine: return Bounds(w - bw, 3, bw, h - 6);
    case csFlat:
    case csNone: break;
    }
    return Bounds(w - bw - 5, 3, bw, h - 6);
}

template class TFlatSpinEditRules<TZevMaskEdit>;
template class TSpinEditFloatRules<TZevMaskEdit>;
template class TSpinEditIntegerRules<TZevMaskEdit>;

}  // namespace controls
