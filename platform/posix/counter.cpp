/*
 * Returns monotonic time in nanoseconds or, once switched over, a sequence handed out by atomic
 * increments.
 */
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<bool> deterministic{false};
std::atomic<uint64_t> nextValue{0};

}  // namespace

void platformUseDeterministicCounter(uint64_t start) {
  // Stored before the flag, so a reader that sees the flag counts from start.
  nextValue.store(start);
  deterministic.store(true);
}

uint64_t platformPerformanceCounter() {
  if (deterministic.load()) return nextValue.fetch_add(1);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
