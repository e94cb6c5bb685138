/*
 * Builds a Windows critical section inside each PlatformLock's own storage, so platformInitLock
 * must run before the first lock or unlock, and the lock must then stay at its address.
 */
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

#include <new>

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PlatformLock::storage));
static_assert(alignof(CRITICAL_SECTION) <= alignof(PlatformLock));

namespace {

CRITICAL_SECTION* sectionOf(PlatformLock& lock) {
  // launder makes the byte storage's address usable as a pointer to the object built there.
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(lock.storage));
}

}  // namespace

void platformInitLock(PlatformLock& lock) {
  InitializeCriticalSection(new (lock.storage) CRITICAL_SECTION);
}

void platformLock(PlatformLock& lock) { EnterCriticalSection(sectionOf(lock)); }

void platformUnlock(PlatformLock& lock) { LeaveCriticalSection(sectionOf(lock)); }
