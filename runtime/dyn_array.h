// Growable array of raw elements with 16-byte-aligned storage.
#pragma once
#include <cstdint>

struct DynArray {
  void* data;
  // Never above capacity; clear and removeAt lower it but keep the storage.
  uint32_t count;
  uint32_t capacity;
  // Survives release, so append can start the array afresh without another init.
  uint32_t elementSize;
};

void init(DynArray& array, uint32_t elementSize, uint32_t initialCount = 0);
void resize(DynArray& array, uint32_t n);
void reserve(DynArray& array, uint32_t n);
void* append(DynArray& array);
void clear(DynArray& array);
int find(const DynArray& array, const void* key);
void removeAt(DynArray& array, uint32_t index);
int release(DynArray& array);

// T must match elementSize, which is not checked; null before the first allocation.
template <class T>
T* elements(DynArray& array) { return static_cast<T*>(array.data); }
template <class T>
const T* elements(const DynArray& array) { return static_cast<const T*>(array.data); }
