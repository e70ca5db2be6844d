#include "platform/core/ServingHeap.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace vcl {

void SetHeapForServing()
{
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(MmapThreshold));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(TrimThreshold));
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, 2 * std::thread::hardware_concurrency())));
}

}  // namespace vcl
