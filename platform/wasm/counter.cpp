/*
 * Takes the time from the host's clock, dropping fractions of a nanosecond.
 */
#include "platform/platform.h"
#include "platform/wasm/wasm_platform.h"

uint64_t platformPerformanceCounter() { return static_cast<uint64_t>(hostNanoseconds()); }
