#include "platform/platform.h"
#include "platform/win32/windows_api.h"

// Counter ticks, at the machine's performance-counter frequency.
uint64_t platformPerformanceCounter() {
  LARGE_INTEGER now;
  now.QuadPart = 0;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}
