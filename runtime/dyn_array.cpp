/*
 * Stores elements as raw bytes in one aligned block, so growth and removal relocate them without
 * running constructors or destructors. init must come first, because the other functions read the
 * fields it sets. resize and append both grow through reserve, which copies the contents to a new
 * block and frees the old one, so earlier element pointers become invalid. A failed growth leaves
 * the array unchanged; callers see it in count, capacity or append's null.
 */
#include "runtime/dyn_array.h"

#include "runtime/bytes.h"
#include "runtime/memory.h"

namespace {
constexpr uint32_t FIRST_CAPACITY = 32;
constexpr size_t STORAGE_ALIGNMENT = 16;
// Largest capacity that can double within 32 bits: 0x7FFFFFFF * 2 = 0xFFFFFFFE.
constexpr uint32_t MAX_DOUBLING_CAPACITY = 0x7FFFFFFFu;

char* elementAddress(const DynArray& array, uint32_t index) {
  return static_cast<char*>(array.data) + static_cast<size_t>(index) * array.elementSize;
}
}  // namespace

void init(DynArray& array, uint32_t elementSize, uint32_t initialCount) {
  array.data = nullptr;
  array.count = 0;
  array.capacity = 0;
  array.elementSize = elementSize;
  if (initialCount > 0) {
    resize(array, initialCount);
  }
}

void resize(DynArray& array, uint32_t n) {
  if (n > array.capacity) {
    reserve(array, n);
  }
  // When the storage could not grow, the array keeps its old contents and count.
  if (n <= array.capacity) {
    array.count = n;
  }
}

void reserve(DynArray& array, uint32_t n) {
  if (n == 0) {
    array.count = 0;
    return;
  }
  if (n <= array.capacity) {
    return;
  }
  // Widened first: 0x10000000 elements of 16 bytes would wrap to 0 in 32 bits.
  const uint64_t bytes = static_cast<uint64_t>(n) * array.elementSize;
  if (bytes > static_cast<size_t>(-1)) {
    return;
  }
  void* storage = alignedAlloc(static_cast<size_t>(bytes), STORAGE_ALIGNMENT);
  if (storage == nullptr) {
    return;  // heap exhausted: the array stays as it was
  }
  if (array.data != nullptr) {
    const uint32_t kept = minU32(array.count, n);
    copyBytes(storage, array.data, static_cast<size_t>(kept) * array.elementSize);
    alignedFree(array.data);
    array.count = kept;
  } else {
    array.count = 0;
  }
  array.data = storage;
  array.capacity = n;
}

// The capacity runs 32, 64, 128 and so on. A slot reused after clear or removeAt still holds its
// old bytes, so the caller must fill every field.
void* append(DynArray& array) {
  if (array.count >= array.capacity) {
    if (array.capacity > MAX_DOUBLING_CAPACITY) {
      return nullptr;
    }
    reserve(array, array.capacity == 0 ? FIRST_CAPACITY : array.capacity * 2);
    if (array.count >= array.capacity) {
      return nullptr;  // the storage could not grow
    }
  }
  return elementAddress(array, array.count++);
}

void clear(DynArray& array) { array.count = 0; }

int find(const DynArray& array, const void* key) {
  for (uint32_t i = 0; i < array.count; ++i) {
    if (bytesEqual(elementAddress(array, i), key, array.elementSize)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void removeAt(DynArray& array, uint32_t index) {
  // An index past the end would move a huge, wrapped-around byte count.
  if (index >= array.count) {
    return;
  }
  // Removing index 1 of 5 shifts 5 - 1 - 1 = 3 elements down, keeping their order.
  const uint32_t following = array.count - index - 1;
  moveBytes(elementAddress(array, index), elementAddress(array, index + 1),
            static_cast<size_t>(following) * array.elementSize);
  --array.count;
}

int release(DynArray& array) {
  alignedFree(array.data);
  array.data = nullptr;
  array.count = 0;
  array.capacity = 0;
  return 0;
}
