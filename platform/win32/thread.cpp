/*
 * Wraps Win32 calls thinly, so a ThreadHandle is a kernel handle, which stays open after its
 * thread ends until platformCloseThread closes it.
 */
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

// The levels of platform.h are the system's own thread priorities.
static_assert(THREAD_LEVEL_LOWEST == THREAD_PRIORITY_LOWEST);
static_assert(THREAD_LEVEL_NORMAL == THREAD_PRIORITY_NORMAL);
static_assert(THREAD_LEVEL_TIME_CRITICAL == THREAD_PRIORITY_TIME_CRITICAL);

ThreadHandle platformCreateThread(ThreadEntry entry, void* parameter, bool suspended,
                                  uint32_t* threadId) {
  DWORD id = 0;
  // Stack size 0 takes the executable's default. A failed call gives null, which the caller gets
  // unchanged.
  HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(entry),
                               parameter, suspended ? CREATE_SUSPENDED : 0, &id);
  if (threadId != nullptr) *threadId = id;
  return thread;
}

bool platformSetThreadPriority(ThreadHandle thread, int priority) {
  return SetThreadPriority(thread, priority) != 0;
}

int platformThreadPriority(ThreadHandle thread) { return GetThreadPriority(thread); }

void platformResumeThread(ThreadHandle thread) { ResumeThread(thread); }

// A thread created suspended must be resumed first, or this wait never ends.
void platformWaitForThread(ThreadHandle thread) { WaitForSingleObject(thread, INFINITE); }

void platformCloseThread(ThreadHandle thread) { CloseHandle(thread); }

// Sleep(0) returns at once when no other thread is ready to run.
void platformYield() { Sleep(0); }

void platformSleep(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t platformProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : info.dwNumberOfProcessors;
}
