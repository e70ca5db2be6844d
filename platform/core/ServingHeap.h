// How a server program sets the C library's heap, so that what its calls take goes back to the
// system once they are answered.
#pragma once

#include <cstddef>

namespace vcl {

// For the main of a server program, before it starts a thread: blocks of MmapThreshold and more
// (a call's message, its expansion, a large reply) are mapped each for itself and unmapped as
// they are freed (the threshold fixed, where it would otherwise rise to the largest block freed
// so far, up to 32 MiB, and leave every later block of that size in the heaps); a heap's free
// end is given back past TrimThreshold; and the threads share at most two heaps per processor,
// where each thread that ran a large call would otherwise keep a heap of its own full of free
// memory. The blocks below the threshold (a statement's working blocks of a few MiB, which
// it takes and frees many times over) stay in the heaps, where mapping each anew would cost
// a long statement's run time. Raises nothing; a setting the C library refuses (another
// allocator's, a sanitizer's) stays as it was.
void SetHeapForServing();
inline constexpr size_t MmapThreshold = size_t{8} << 20;
inline constexpr size_t TrimThreshold = size_t{4} << 20;

}  // namespace vcl
