#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(AlignUp, RoundsUpToAPowerOfTwo) {
  struct Case {
    uint64_t value;
    uint64_t alignment;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 16, 0},   {1, 16, 16},  {15, 16, 16}, {16, 16, 16},
      {17, 16, 32}, {5, 1, 5},    {(1ull << 40) + 1, 4096, (1ull << 40) + 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alignUp(c.value, c.alignment), c.expected) << c.value << " to " << c.alignment;
  }
}

TEST(AlignedAlloc, AlignedResultWithTheRawAddressInFront) {
  for (size_t alignment : {1, 2, 4, 8, 16, 64, 4096}) {
    for (size_t bytes : {0, 1, 7, 16, 1000}) {
      char* block = static_cast<char*>(alignedAlloc(bytes, alignment));
      ASSERT_NE(block, nullptr);
      const uintptr_t address = reinterpret_cast<uintptr_t>(block);
      EXPECT_EQ(address % alignment, 0u) << alignment;
      uint64_t raw = 0;
      std::memcpy(&raw, block - 8, sizeof raw);
      // At least the 8 address bytes before the result, and the result's bytes inside
      // the raw block of bytes + alignment + 7.
      EXPECT_GE(address - raw, 8u);
      EXPECT_LE(address + bytes, raw + bytes + alignment + 7);
      std::memset(block, 0xAB, bytes);
      alignedFree(block);
    }
  }
  alignedFree(nullptr);
}

// The effect states, filters and delay lines rely on it: a block the heap hands out again
// after someone dirtied and freed it still reads zero, small or large, aligned or not.
TEST(Heap, BlocksComeZeroFilledEvenWhenReused) {
  for (size_t bytes : {size_t{24}, size_t{4000}, size_t{1} << 21}) {
    for (int round = 0; round < 3; ++round) {
      unsigned char* plain = static_cast<unsigned char*>(heapAlloc(bytes));
      unsigned char* aligned = static_cast<unsigned char*>(alignedAlloc(bytes, 16));
      ASSERT_NE(plain, nullptr);
      ASSERT_NE(aligned, nullptr);
      for (size_t i = 0; i < bytes; ++i) {
        ASSERT_EQ(plain[i], 0) << bytes << " bytes, at " << i;
        ASSERT_EQ(aligned[i], 0) << bytes << " bytes aligned, at " << i;
      }
      std::memset(plain, 0xAB, bytes);
      std::memset(aligned, 0xCD, bytes);
      heapFree(plain);
      alignedFree(aligned);
    }
  }
}

TEST(AlignedAlloc, RequestsTheHeapCannotServeGiveNull) {
  EXPECT_EQ(alignedAlloc(static_cast<size_t>(-1) - 8, 16), nullptr);  // the padding wraps
  EXPECT_EQ(alignedAlloc(static_cast<size_t>(-1) / 2, 16), nullptr);
}

TEST(Heap, FreeingThroughAVariableClearsIt) {
  void* block = heapAlloc(64);
  ASSERT_NE(block, nullptr);
  heapFree(&block);
  EXPECT_EQ(block, nullptr);
  heapFree(&block);  // null again: nothing happens
  heapFree(static_cast<void*>(nullptr));
}

struct Counted {
  explicit Counted(int v, int& destroyed) : value(v), destroyedCount(destroyed) {}
  ~Counted() { ++destroyedCount; }
  int value;
  int& destroyedCount;
};

TEST(Objects, MadeInPlaceAndDeletedOnce) {
  int destroyed = 0;
  Counted* object = newObject<Counted>(42, destroyed);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->value, 42);
  deleteObject(object);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(destroyed, 1);
  deleteObject(object);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
