// Counts (and on request refuses) heap allocations of the whole test program. The core
// reaches the heap only through heapAlloc -> platformHeapAlloc -> malloc, so replacing
// malloc and its relatives here sees every allocation without touching the core. Include
// in exactly one file of a test program.
#pragma once
#include <pthread.h>

#include <cstddef>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void __libc_free(void* block);

namespace heap_counter {

constexpr int FREED_RECORD = 4096;

struct Counts {
  bool armed = false;     // count only inside the window under test
  bool refuse = false;    // while armed: every allocation fails
  bool oneThread = false; // count only the calls of `thread` (a plugin's own threads aside)
  pthread_t thread = {};
  long allocations = 0;
  long frees = 0;
  void* freed[FREED_RECORD] = {};   // the first blocks freed in the window
};
inline Counts counts;

// Counts from construction to destruction; refuses allocations when asked.
class Window {
 public:
  explicit Window(bool refuse = false) {
    counts.allocations = 0;
    counts.frees = 0;
    counts.refuse = refuse;
    counts.armed = true;
  }
  ~Window() { close(); }
  void close() {
    counts.armed = false;
    counts.oneThread = false;
    counts.refuse = false;
  }
  long allocations() const { return counts.allocations; }
  long frees() const { return counts.frees; }
  bool freed(const void* block) const {
    for (long i = 0; i < counts.frees && i < FREED_RECORD; ++i)
      if (counts.freed[i] == block) return true;
    return false;
  }
};

// Counts on the calling thread only, from construction to destruction: the calls that
// other threads make meanwhile (a plugin's job thread) are theirs.
inline void armForThisThread() {
  counts.allocations = 0;
  counts.frees = 0;
  counts.thread = pthread_self();
  counts.oneThread = true;
  counts.armed = true;
}

inline bool counting() {
  return counts.armed && (!counts.oneThread || pthread_equal(pthread_self(), counts.thread));
}

}  // namespace heap_counter

extern "C" void* malloc(size_t size) noexcept {
  if (heap_counter::counting()) {
    ++heap_counter::counts.allocations;
    if (heap_counter::counts.refuse) return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
  if (heap_counter::counting()) {
    ++heap_counter::counts.allocations;
    if (heap_counter::counts.refuse) return nullptr;
  }
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) noexcept {
  if (heap_counter::counting()) {
    ++heap_counter::counts.allocations;
    if (heap_counter::counts.refuse) return nullptr;
  }
  return __libc_realloc(block, size);
}

extern "C" void free(void* block) noexcept {
  if (block && heap_counter::counting()) {
    if (heap_counter::counts.frees < heap_counter::FREED_RECORD)
      heap_counter::counts.freed[heap_counter::counts.frees] = block;
    ++heap_counter::counts.frees;
  }
  __libc_free(block);
}
