/*
 * Calls fillStep in a loop, testing stopRequested between steps, so a stop waits for the current
 * step.
 */
#include "audio/output_thread.h"

#include "audio/audio_output.h"
#include "runtime/bytes.h"
#include "runtime/float_mode.h"

namespace {

constexpr uint32_t START_RUNNING_AT_NORMAL_PRIORITY = THREAD_CODE_NORMAL;

}  // namespace

OutputThread::OutputThread() {
  fillBytes(silentBlock, 0, sizeof silentBlock);
  hasPendingBlock = false;
  // Comes last: run may begin at once and read the members set above.
  start(START_RUNNING_AT_NORMAL_PRIORITY);
}

int OutputThread::run() {
  // Every thread that renders sets flush-to-zero for itself.
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  while (!audioOutput.stopRequested.load()) fillStep(*this);
  return 0;
}
