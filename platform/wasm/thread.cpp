// The module runs on one thread: no thread can be made, so the export renders every
// instrument on the caller's thread.
#include "platform/platform.h"

ThreadHandle platformCreateThread(ThreadEntry, void*, bool, uint32_t* threadId) {
  if (threadId != nullptr) *threadId = 0;
  return nullptr;
}

bool platformSetThreadPriority(ThreadHandle, int) { return false; }
int platformThreadPriority(ThreadHandle) { return THREAD_LEVEL_NORMAL; }
void platformResumeThread(ThreadHandle) {}
void platformWaitForThread(ThreadHandle) {}
void platformCloseThread(ThreadHandle) {}
void platformYield() {}
void platformSleep(uint32_t) {}
uint32_t platformProcessorCount() { return 1; }
