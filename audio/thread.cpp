/*
 * Hands an object to the platform's plain thread function: start passes this, and threadEntry
 * turns it back and calls the virtual run. The object must outlive its thread.
 */
#include "audio/thread.h"

#include "runtime/memory.h"

namespace {

uint32_t PLATFORM_THREAD_ENTRY threadEntry(void* parameter) {
  return static_cast<uint32_t>(static_cast<Thread*>(parameter)->run());
}

int levelForCode(uint32_t code) {
  switch (code) {
    case THREAD_CODE_LOWEST:
      return THREAD_LEVEL_LOWEST;
    case THREAD_CODE_NORMAL:
      return THREAD_LEVEL_NORMAL;
    default:
      return THREAD_LEVEL_TIME_CRITICAL;
  }
}

}  // namespace

// The derived part is already gone here, so closeOutput joins the writer before deleting it; the
// null handle then makes this second join return at once.
Thread::~Thread() { join(); }

int Thread::run() { return 0; }

void Thread::operator delete(void* block) { heapFree(block); }

int Thread::setPriority(uint32_t code) {
  priorityCode = code;
  return platformSetThreadPriority(handle, levelForCode(code)) ? 1 : 0;
}

// A thread that could not be made leaves the handle null: join then does nothing.
void Thread::start(uint32_t flags) {
  handle = platformCreateThread(threadEntry, this, (flags & THREAD_START_SUSPENDED) != 0,
                                &threadId);
  setPriority(flags & ~THREAD_START_SUSPENDED);
}

void Thread::join() {
  if (handle == nullptr) return;
  platformWaitForThread(handle);
  platformCloseThread(handle);
  handle = nullptr;
}
