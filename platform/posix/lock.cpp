/*
 * Builds a pthread mutex inside the caller's storage; platformInitLock must run before the other
 * two calls, which reach that object through mutexOf.
 */
#include "platform/platform.h"

#include <pthread.h>

#include <new>

// Stops the build where a mutex would not fit the storage.
static_assert(sizeof(pthread_mutex_t) <= sizeof(PlatformLock::storage));
static_assert(alignof(pthread_mutex_t) <= alignof(PlatformLock));

namespace {

pthread_mutex_t* mutexOf(PlatformLock& lock) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(lock.storage));
}

}  // namespace

void platformInitLock(PlatformLock& lock) {
  pthread_mutex_init(new (lock.storage) pthread_mutex_t, nullptr);
}

void platformLock(PlatformLock& lock) { pthread_mutex_lock(mutexOf(lock)); }

void platformUnlock(PlatformLock& lock) { pthread_mutex_unlock(mutexOf(lock)); }
