// Heap wrappers and aligned allocation: the program's only memory layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

void* heapAlloc(size_t bytes);          // process heap, zero-filled; null on failure
void heapFree(void* block);             // null is allowed
void heapFree(void** blockVariable);    // frees and sets the variable to null

uint64_t alignUp(uint64_t value, uint64_t alignment);   // alignment a power of two
void* alignedAlloc(size_t bytes, size_t alignment);     // zero-filled; raw address kept in the 8 bytes before
void alignedFree(void* block);                          // null is allowed

// Objects are heap blocks constructed in place; a failed allocation gives null.
template <class T, class... Args>
T* newObject(Args&&... args) {
  void* block = heapAlloc(sizeof(T));
  return block ? new (block) T(static_cast<Args&&>(args)...) : nullptr;
}

template <class T>
void deleteObject(T*& object) {
  if (object) {
    object->~T();
    heapFree(object);
    object = nullptr;
  }
}
