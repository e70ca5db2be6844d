// The message of the error a step of a controls' test raises.
#pragma once

#include <string>

#include "platform/core/SysUtils.h"

namespace ctltest {

// The message of the error f raises, or "(no error)".
template <typename F>
std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const vcl::Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

}  // namespace ctltest
