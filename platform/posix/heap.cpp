#include "platform/platform.h"

#include <cstdlib>

void* platformHeapAlloc(size_t bytes) { return std::malloc(bytes); }

void platformHeapFree(void* block) { std::free(block); }
