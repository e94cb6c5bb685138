// Bytes the core holds on the process heap, and the most it held since the last reset.
#pragma once
#include <cstddef>

namespace bench {

void resetHeapPeak();
size_t heapHeld();
size_t heapPeak();

}  // namespace bench
