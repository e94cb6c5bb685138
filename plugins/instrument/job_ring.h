// A fixed ring of jobs between exactly one producer thread and one consumer thread:
// neither side locks, waits or allocates, so the audio thread may be either.
#pragma once
#include <atomic>
#include <cstdint>

template <typename T, uint32_t CAPACITY>
class JobRing {
  static_assert((CAPACITY & (CAPACITY - 1)) == 0, "the capacity is a power of two");

 public:
  // False when the ring is full: the job stays with the caller.
  bool push(const T& job) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == CAPACITY) return false;
    slots_[tail & (CAPACITY - 1)] = job;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  bool pop(T& job) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    job = slots_[head & (CAPACITY - 1)];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

 private:
  T slots_[CAPACITY];
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
};
