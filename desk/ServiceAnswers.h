// How the shell reads the value GlobalCallEx gives. A negative integer is what GlobalCallEx
// answers when nothing serves the name (or the service says it did nothing): it is never
// taken as a yes, nor as the address of an object.
#pragma once

#include <cstdint>

#include "platform/db/Variant.h"

namespace desk {

// Whether the value says that nothing served the call.
inline bool NotServed(const vcl::Variant& value)
{
    const auto kind = value.GetKind();
    return (kind == vcl::Variant::Kind::Integer || kind == vcl::Variant::Kind::Int64) && value.ToInt64() < 0;
}

// The answer as a yes or no; no when nothing served the call.
inline bool AnsweredYes(const vcl::Variant& value) { return !NotServed(value) && value.ToBoolean(); }

// The answer as an object's address; 0 when nothing served the call.
inline intptr_t AnsweredAddress(const vcl::Variant& value)
{
    return NotServed(value) ? 0 : static_cast<intptr_t>(value.ToInt64());
}

}  // namespace desk
