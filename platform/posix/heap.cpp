/*
 * Passes to calloc, which zero-fills, and free, which ignores null.
 */
#include "platform/platform.h"

#include <cstdlib>

void* platformHeapAlloc(size_t bytes) { return std::calloc(1, bytes); }

void platformHeapFree(void* block) { std::free(block); }
