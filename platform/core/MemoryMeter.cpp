#include "platform/core/MemoryMeter.h"

namespace vcl {

thread_local TMemoryMeter* TMemoryMeter::current_ = nullptr;

}  // namespace vcl
