#include "platform/platform.h"
#include "platform/wasm/wasm_platform.h"

namespace {

// A module instance runs on one thread (the page's, a worker's or the audio worklet's),
// so plain variables suffice.
bool deterministic = false;
uint64_t nextValue = 0;

}  // namespace

void platformUseDeterministicCounter(uint64_t start) {
  nextValue = start;
  deterministic = true;
}

uint64_t platformPerformanceCounter() {
  if (deterministic) return nextValue++;
  return static_cast<uint64_t>(hostNanoseconds());
}
