#include "platform/core/CutOff.h"

namespace vcl {

thread_local TCutOff* TCutOff::current_ = nullptr;

}  // namespace vcl
