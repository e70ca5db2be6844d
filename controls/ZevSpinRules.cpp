#include "controls/ZevSpinRules.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace controls {

int StepSpinValue(int value, int increment, int direction)
{
    const int64_t sum = int64_t{value} + int64_t{direction} * int64_t{increment};
    return static_cast<int>(std::clamp<int64_t>(sum, INT_MIN, INT_MAX));
}

bool SpinCharAccepted(vcl::TKeyChar key) { return (key >= u'0' && key <= u'9') || (key < 32 && key != 13); }

bool SpinCharAllowed(vcl::TKeyChar key, bool accepted, bool editorEnabled)
{
    if (accepted && !editorEnabled && (key >= 32 || key == 8)) return false;
    return accepted;
}

bool SpinSignAccepted(const QString& text, int selStart, int selLength)
{
    const bool hasSign = text.contains(u'+') || text.contains(u'-');
    if (!hasSign) return text.isEmpty() || selStart == 0;
    return selStart == 0 && selLength > 0;
}

bool SpinPointAccepted(const QString& text, int selStart, int selLength)
{
    if (!text.contains(u'.')) return true;
    const int end = std::min<int>(selStart + selLength, static_cast<int>(text.size()));
    for (int i = std::max(0, selStart); i < end; ++i)
        if (text[i] == u'.') return true;
    return false;
}

}  // namespace controls
