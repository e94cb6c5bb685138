#include "platform/platform.h"
#include "platform/win32/windows_api.h"

// The process's default heap is serialised by the system, so any thread may use it.
void* platformHeapAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void platformHeapFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
