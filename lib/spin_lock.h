// The library's locks: a word that needs no setup (the handle table is a constinit
// static, and the library has no static constructors) and no teardown (a player's lock
// goes with its record). Held only for the length of one call; a waiter yields.
#pragma once
#include <cstdint>

#include "platform/platform.h"

struct SpinLock {
  uint32_t held;
};

inline void lockSpin(SpinLock& lock) {
  while (__atomic_exchange_n(&lock.held, 1u, __ATOMIC_ACQUIRE) != 0) {
    while (__atomic_load_n(&lock.held, __ATOMIC_RELAXED) != 0) platformYield();
  }
}

inline void unlockSpin(SpinLock& lock) { __atomic_store_n(&lock.held, 0u, __ATOMIC_RELEASE); }
