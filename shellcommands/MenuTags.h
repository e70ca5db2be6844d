// The Tag table: for every menu command number that has an action, what the command calls.
// Tags are looked up by exact value; a Tag without a row does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace desk {

enum class TTagKind : uint8_t {
    Service,     // GlobalCall(service, form identifier, null), behind the privilege when it has one
    Extern,      // CallExternFunc(name, form identifier, null) of the CRM and OA packages
    ShopReport,  // GlobalCall(service, form identifier, the command bag), which the report keeps
    Shell,       // the shell's own logic
};

struct TTagRow {
    int32_t Tag;
    TTagKind Kind;
    const char* Service;  // "" for shell logic
    const char* FormId;   // the second argument ("" for empty); for shell logic the form it opens, if any
    int16_t Privilege;    // 0: none asked
    int8_t Action;        // the privilege's action (5, or 1 for the subject list)
    int8_t Work;          // for the web data exchange: its work code; -1 otherwise
};

// The rows, in ascending Tag order.
extern const TTagRow TagRows[];
extern const size_t TagRowCount;

// The row of a Tag; null when the Tag has no action.
const TTagRow* FindTagRow(int32_t tag);

}  // namespace desk
