// What the shell writes to the journal (packages/common/Journal.h) for what tests cannot see
// from outside: windows shown, messages received, dialogs answered without a person.
#pragma once

#include <string_view>

#include "packages/common/Journal.h"

namespace desk {

inline void JournalEvent(std::string_view call, std::string_view argument = {}, std::string_view bag = {})
{
    journal::Write("mwdesk", call, argument, bag);
}

}  // namespace desk
