/*
 * Ends the process without running destructors or exit handlers, flushing stdio first.
 */
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

void platformExitProcess(uint32_t code) {
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(code));
}
