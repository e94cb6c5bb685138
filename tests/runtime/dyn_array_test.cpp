/*
 * Checks an untyped growable array made of a data pointer, a count, a capacity and an element
 * size, worked on by free functions. An array has to go through init before anything else, and the
 * tests hand its storage back with release. Growth follows two rules: append starts at 32 elements
 * and doubles, while reserve and resize take exactly the size asked for. Further tests cover
 * removal, search, reuse after release and requests too large for the heap. Small uint32_t helpers
 * fill the arrays and copy them out for comparison.
 */
#include "runtime/dyn_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

// The returned address points into the array's storage, so it holds only until an operation moves
// or frees that storage.
uint32_t* appendValue(DynArray& array, uint32_t value) {
  uint32_t* slot = static_cast<uint32_t*>(append(array));
  *slot = value;
  return slot;
}

// The caller takes over the storage and has to release it.
DynArray arrayOf(std::initializer_list<uint32_t> values) {
  DynArray array;
  init(array, sizeof(uint32_t));
  for (uint32_t v : values) {
    appendValue(array, v);
  }
  return array;
}

std::vector<uint32_t> contents(const DynArray& array) {
  const uint32_t* data = elements<uint32_t>(array);
  // With a count of 0 and null data this is an empty range, so an array without storage gives an
  // empty vector.
  return std::vector<uint32_t>(data, data + array.count);
}

TEST(DynArray, InitIsEmptyOrSizedExactly) {
  DynArray empty;
  init(empty, 12);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.capacity, 0u);
  EXPECT_EQ(empty.elementSize, 12u);

  DynArray sized;
  // The third argument is a starting count, not just a reservation: count and capacity both become
  // 24196.
  init(sized, 1, 24196);
  ASSERT_NE(sized.data, nullptr);
  EXPECT_EQ(sized.count, 24196u);
  EXPECT_EQ(sized.capacity, 24196u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sized.data) % 16, 0u);
  release(sized);
}

TEST(DynArray, AppendStartsAt32AndDoublesKeepingTheElements) {
  DynArray array;
  init(array, sizeof(uint32_t));
  // Thirty-two elements fill the first storage exactly, so the next append is the one that has to
  // grow it.
  for (uint32_t i = 0; i < 32; ++i) {
    appendValue(array, i * 7);
  }
  EXPECT_EQ(array.capacity, 32u);
  EXPECT_EQ(array.count, 32u);
  void* firstStorage = array.data;

  uint32_t* last = appendValue(array, 1000);
  EXPECT_EQ(array.capacity, 64u);
  EXPECT_EQ(array.count, 33u);
  // Growth is expected to move the elements, so addresses taken before it no longer point into the
  // array.
  EXPECT_NE(array.data, firstStorage);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array.data) % 16, 0u);
  // The slot handed back must lie in the new storage, at index 32, and not in the block just left.
  EXPECT_EQ(last, elements<uint32_t>(array) + 32);
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(elements<uint32_t>(array)[i], i * 7) << i;
  }
  EXPECT_EQ(elements<uint32_t>(array)[32], 1000u);

  // These 32 appends bring the count from 33 to 65, one past 64, and force the second doubling.
  for (uint32_t i = 33; i < 65; ++i) {
    appendValue(array, i);
  }
  EXPECT_EQ(array.capacity, 128u);
  release(array);
}

TEST(DynArray, ReserveAndResizeAreExact) {
  DynArray array = arrayOf({1, 2, 3});
  reserve(array, 100);
  // The capacity goes from 32 to exactly 100; doubling would have given 128.
  EXPECT_EQ(array.capacity, 100u);
  EXPECT_EQ(contents(array), (std::vector<uint32_t>{1, 2, 3}));
  void* storage = array.data;
  reserve(array, 50);  // below the capacity: nothing happens
  EXPECT_EQ(array.capacity, 100u);
  EXPECT_EQ(array.data, storage);

  // One more than the capacity gives 101, so resize does not double either. It also moves the
  // count, which reserve(100) left at 3.
  resize(array, 101);
  EXPECT_EQ(array.capacity, 101u);
  EXPECT_EQ(array.count, 101u);
  EXPECT_EQ(elements<uint32_t>(array)[2], 3u);
  resize(array, 2);
  EXPECT_EQ(array.capacity, 101u);
  EXPECT_EQ(contents(array), (std::vector<uint32_t>{1, 2}));
  release(array);
}

TEST(DynArray, ReserveZeroEmptiesButKeepsTheStorageForReuse) {
  DynArray array = arrayOf({5, 6, 7});
  void* storage = array.data;
  // Zero is a special case: unlike reserve(50) above, which left the array alone, it resets the
  // count while keeping capacity and storage.
  reserve(array, 0);
  EXPECT_EQ(array.count, 0u);
  EXPECT_EQ(array.capacity, 32u);
  EXPECT_EQ(array.data, storage);
  EXPECT_EQ(appendValue(array, 9), storage);
  EXPECT_EQ(contents(array), (std::vector<uint32_t>{9}));

  clear(array);
  EXPECT_EQ(array.count, 0u);
  EXPECT_EQ(array.data, storage);
  release(array);
}

TEST(DynArray, FindComparesWholeElements) {
  DynArray empty;
  init(empty, sizeof(uint32_t));
  const uint32_t key = 4;
  EXPECT_EQ(find(empty, &key), -1);

  DynArray array = arrayOf({3, 4, 8, 4});
  EXPECT_EQ(find(array, &key), 1);  // the lowest of the duplicates
  const uint32_t absent = 5;
  EXPECT_EQ(find(array, &absent), -1);
  // 0x108 shares its low byte with the stored 8, so a search that compared one byte per element
  // would wrongly report index 2.
  const uint32_t onlyLowByteMatches = 0x100 | 8;
  EXPECT_EQ(find(array, &onlyLowByteMatches), -1);
  release(array);
}

TEST(DynArray, RemoveAtShiftsTheFollowingElementsDown) {
  DynArray array = arrayOf({10, 11, 12, 13});
  removeAt(array, 3);
  EXPECT_EQ(contents(array), (std::vector<uint32_t>{10, 11, 12}));
  removeAt(array, 0);
  EXPECT_EQ(contents(array), (std::vector<uint32_t>{11, 12}));
  // Index 2 equals the count here, the first index that is out of range.
  removeAt(array, 2);  // past the end: ignored
  EXPECT_EQ(contents(array), (std::vector<uint32_t>{11, 12}));
  removeAt(array, 1);
  removeAt(array, 0);
  EXPECT_EQ(array.count, 0u);
  removeAt(array, 0);
  EXPECT_EQ(array.count, 0u);
  release(array);
}

TEST(DynArray, ReleaseEmptiesAndTheArrayStaysUsable) {
  DynArray array = arrayOf({1, 2});
  EXPECT_EQ(release(array), 0);
  EXPECT_EQ(array.data, nullptr);
  EXPECT_EQ(array.count, 0u);
  EXPECT_EQ(array.capacity, 0u);
  // The element size survives the release, which is why the append below works without a new init.
  EXPECT_EQ(array.elementSize, sizeof(uint32_t));
  EXPECT_EQ(release(array), 0);  // releasing twice is harmless
  appendValue(array, 3);
  EXPECT_EQ(array.capacity, 32u);
  EXPECT_EQ(contents(array), (std::vector<uint32_t>{3}));
  release(array);
}

// A size the heap cannot serve leaves the array as it was instead of claiming storage
// it does not have.
TEST(DynArray, GrowthTheHeapCannotServeChangesNothing) {
  DynArray array;
  init(array, 0xFFFFFFFFu);
  // The request is (2^32 - 1) squared bytes, close to 2^64 and far more than a heap can serve. The
  // fields must stay as init left them.
  resize(array, 0xFFFFFFFFu);
  EXPECT_EQ(array.data, nullptr);
  EXPECT_EQ(array.count, 0u);
  EXPECT_EQ(array.capacity, 0u);

  // Storage that exists is kept, with its count, when a larger block is refused.
  constexpr uint32_t bigElement = 1u << 24;
  DynArray big;
  init(big, bigElement, 1);
  ASSERT_NE(big.data, nullptr);
  // Marking the last byte of the 16 MiB element shows later that the block is still there up to
  // its end.
  static_cast<uint8_t*>(big.data)[bigElement - 1] = 0x5A;
  void* storage = big.data;
  // About 2^56 bytes are asked for, so the growth has to fail while the old block is still owned.
  resize(big, 0xFFFFFFFFu);
  EXPECT_EQ(big.data, storage);
  EXPECT_EQ(big.capacity, 1u);
  EXPECT_EQ(big.count, 1u);
  EXPECT_EQ(static_cast<uint8_t*>(big.data)[bigElement - 1], 0x5A);
  release(big);
}

}  // namespace
