#include "runtime/memory.h"

#include "platform/platform.h"
#include "runtime/bytes.h"

namespace {
// The raw block's address is kept in front of every aligned block.
constexpr size_t RAW_ADDRESS_BYTES = 8;
}  // namespace

void* heapAlloc(size_t bytes) { return platformHeapAlloc(bytes); }

void heapFree(void* block) {
  if (block != nullptr) {
    platformHeapFree(block);
  }
}

void heapFree(void** blockVariable) {
  heapFree(*blockVariable);
  *blockVariable = nullptr;
}

uint64_t alignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

void* alignedAlloc(size_t bytes, size_t alignment) {
  const size_t overhead = alignment + RAW_ADDRESS_BYTES - 1;
  // A request so large that the padded size wraps around cannot be served.
  if (bytes > static_cast<size_t>(-1) - overhead) {
    return nullptr;
  }
  void* raw = heapAlloc(bytes + overhead);
  if (raw == nullptr) {
    return nullptr;
  }
  const uint64_t rawAddress = reinterpret_cast<uintptr_t>(raw);
  const uint64_t resultAddress = alignUp(rawAddress + RAW_ADDRESS_BYTES, alignment);
  char* result = reinterpret_cast<char*>(static_cast<uintptr_t>(resultAddress));
  // The slot may be unaligned for alignments below 8, hence the byte copy.
  copyBytes(result - RAW_ADDRESS_BYTES, &rawAddress, RAW_ADDRESS_BYTES);
  return result;
}

void alignedFree(void* block) {
  if (block == nullptr) {
    return;
  }
  uint64_t rawAddress = 0;
  copyBytes(&rawAddress, static_cast<char*>(block) - RAW_ADDRESS_BYTES, RAW_ADDRESS_BYTES);
  heapFree(reinterpret_cast<void*>(static_cast<uintptr_t>(rawAddress)));
}
