// Threads from pthreads. A suspended thread waits at a gate before its entry; the
// creator waits until the thread has started, so that its priority can be set at once.
#include "platform/platform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace {

struct PosixThread {
  pthread_t thread;
  ThreadEntry entry;
  void* parameter;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  bool started = false;
  bool suspended = false;
  bool waitedFor = false;
  pid_t tid = 0;
  int level = THREAD_LEVEL_NORMAL;
};

// Linux schedules ordinary threads by their nice value: the Windows levels spread over
// it. Raising a thread above the process's own needs privilege and may fail.
int niceFor(int level) {
  if (level <= THREAD_LEVEL_LOWEST) return 10;
  if (level >= THREAD_LEVEL_TIME_CRITICAL) return -10;
  return 0;
}

void* threadStart(void* record) {
  PosixThread& t = *static_cast<PosixThread*>(record);
  pthread_mutex_lock(&t.mutex);
  t.tid = gettid();
  t.started = true;
  pthread_cond_broadcast(&t.changed);
  while (t.suspended) pthread_cond_wait(&t.changed, &t.mutex);
  ThreadEntry entry = t.entry;
  void* parameter = t.parameter;
  pthread_mutex_unlock(&t.mutex);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(entry(parameter)));
}

}  // namespace

ThreadHandle platformCreateThread(ThreadEntry entry, void* parameter, bool suspended,
                                  uint32_t* threadId) {
  PosixThread* t = new (std::nothrow) PosixThread;
  if (t == nullptr) return nullptr;
  t->entry = entry;
  t->parameter = parameter;
  t->suspended = suspended;
  if (pthread_create(&t->thread, nullptr, threadStart, t) != 0) {
    delete t;
    return nullptr;
  }
  pthread_mutex_lock(&t->mutex);
  while (!t->started) pthread_cond_wait(&t->changed, &t->mutex);
  if (threadId != nullptr) *threadId = static_cast<uint32_t>(t->tid);
  pthread_mutex_unlock(&t->mutex);
  return t;
}

bool platformSetThreadPriority(ThreadHandle thread, int priority) {
  if (thread == nullptr) return false;
  PosixThread& t = *static_cast<PosixThread*>(thread);
  t.level = priority;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(t.tid), niceFor(priority)) == 0;
}

int platformThreadPriority(ThreadHandle thread) {
  return thread == nullptr ? THREAD_LEVEL_NORMAL : static_cast<PosixThread*>(thread)->level;
}

void platformResumeThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  PosixThread& t = *static_cast<PosixThread*>(thread);
  pthread_mutex_lock(&t.mutex);
  t.suspended = false;
  pthread_cond_broadcast(&t.changed);
  pthread_mutex_unlock(&t.mutex);
}

void platformWaitForThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  PosixThread& t = *static_cast<PosixThread*>(thread);
  if (t.waitedFor) return;
  pthread_join(t.thread, nullptr);
  t.waitedFor = true;
}

// A thread closed while it still runs goes on by itself, as a closed handle does on
// Windows; it no longer reads the record once it has passed its gate.
void platformCloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  PosixThread* t = static_cast<PosixThread*>(thread);
  if (!t->waitedFor) {
    if (t->suspended) return;  // still at its gate: the record must outlive it
    pthread_detach(t->thread);
  }
  delete t;
}

void platformYield() { sched_yield(); }

void platformSleep(uint32_t milliseconds) {
  timespec pause{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

uint32_t platformProcessorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<uint32_t>(count);
}
