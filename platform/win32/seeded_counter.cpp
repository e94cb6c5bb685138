// The counter of the library (libbrplayer.a), which can be seeded: the program reads only
// the machine's counter and links counter.cpp instead.
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace {

// Reads come one at a time even in a threaded render (a note start at a time), so plain
// variables do.
bool deterministic = false;
uint64_t nextValue = 0;

}  // namespace

void platformUseDeterministicCounter(uint64_t start) {
  nextValue = start;
  deterministic = true;
}

// Counter ticks, at the machine's performance-counter frequency, or the seeded sequence.
uint64_t platformPerformanceCounter() {
  if (deterministic) return nextValue++;
  LARGE_INTEGER now;
  now.QuadPart = 0;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}
