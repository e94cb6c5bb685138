/*
 * Flushes stdio before exiting; makes writes past the file-size limit fail, not kill.
 */
#include "platform/platform.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

void platformExitProcess(uint32_t code) {
  std::fflush(nullptr);
  // Skips atexit handlers and static destructors.
  std::_Exit(static_cast<int>(code));
}

void platformPrepareProcess() { std::signal(SIGXFSZ, SIG_IGN); }
