// One operating-system thread owned by an object: a derived class supplies the body by
// overriding run; destroying the object waits for the thread to end.
#pragma once
#include <cstdint>
#include "platform/platform.h"

// start flags: bit 0 creates the thread suspended; the rest is the priority code.
constexpr uint32_t THREAD_START_SUSPENDED = 1;
// Priority codes of setPriority; any other code is time-critical.
constexpr uint32_t THREAD_CODE_LOWEST = 2;
constexpr uint32_t THREAD_CODE_NORMAL = 4;

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();
  // The thread body; its result is the thread's exit code.
  virtual int run();

  // Thread objects live on the process heap (newObject, deleteObject).
  static void operator delete(void* block);

  int setPriority(uint32_t code);
  void start(uint32_t flags);
  void join();

  uint32_t priorityCode = 0;
  uint32_t threadId = 0;
  ThreadHandle handle = nullptr;
};
