// The data grid that forms place: TCustomDBGridEh with every setting and event available to
// the forms that build it (the component adds no behaviour of its own). Making the first one
// also makes the grid unit's process-wide objects (the sort-marker font and the selection
// cursors); a cursor that cannot be loaded raises EOutOfResources "Cannot load cursor
// resource" from that constructor. GUI thread only.
#pragma once

#include "controls/DBGridEh.h"

namespace controls {

class TZevDBGrid : public TCustomDBGridEh {
public:
    explicit TZevDBGrid(vcl::TComponent* owner);
};

}  // namespace controls
