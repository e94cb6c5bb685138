/*
 * Unlinks one registered file when an interrupting signal ends the program.
 * platformRemoveOnInterrupt stores the name and installs the handler once; holdInterrupts and
 * releaseInterrupts go around a file's creation and registration, so that a signal arriving in
 * between waits until the name is known.
 */
#include "platform/platform.h"

#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"

namespace {

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};
// Only the pointer is kept, so the string must live as long as it is registered.
const char* volatile removedOnInterrupt = nullptr;
sigset_t heldMask;  // the thread's mask before holdInterrupts

// Only async-signal-safe calls: the file goes, then the signal ends the program as it
// would have without the handler.
void onInterrupt(int number) {
  const char* name = removedOnInterrupt;
  if (name != nullptr) unlink(name);
  signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  // The signal is blocked while its handler runs; without this, raise would leave it pending until
  // the handler returns.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(number);
}

}  // namespace

bool platformMoveNewFile(const char* from, const char* to) {
  return platformRenameFile(from, to, false);
}

void holdInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : INTERRUPTS) sigaddset(&set, number);
  pthread_sigmask(SIG_BLOCK, &set, &heldMask);
}

void releaseInterrupts() { pthread_sigmask(SIG_SETMASK, &heldMask, nullptr); }

void platformRemoveOnInterrupt(const char* name) {
  static bool installed = false;
  removedOnInterrupt = name;
  if (installed || name == nullptr) return;
  installed = true;
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (int number : INTERRUPTS) sigaddset(&action.sa_mask, number);
  for (int number : INTERRUPTS) sigaction(number, &action, nullptr);
}
