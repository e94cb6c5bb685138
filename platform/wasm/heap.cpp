#include "platform/platform.h"

#include <cstdlib>

// The C library's allocator grows the module's memory as the render buffers need it.
void* platformHeapAlloc(size_t bytes) { return std::calloc(1, bytes); }

void platformHeapFree(void* block) { std::free(block); }
