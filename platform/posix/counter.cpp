/*
 * Joins the monotonic clock's seconds and nanoseconds into one 64-bit count.
 */
#include "platform/platform.h"

#include <ctime>

uint64_t platformPerformanceCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
