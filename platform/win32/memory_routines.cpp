// The four byte routines GCC may call on its own even in freestanding code (block copies
// and clears of records, for instance). Without a C runtime the program brings them.
// This file is built with -fno-tree-loop-distribute-patterns, so these loops are never
// turned back into calls of themselves.
#include <cstddef>

extern "C" {

void* memcpy(void* destination, const void* source, size_t bytes) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < bytes; ++i) to[i] = from[i];
  return destination;
}

void* memmove(void* destination, const void* source, size_t bytes) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  if (to > from && to < from + bytes) {
    for (size_t i = bytes; i > 0; --i) to[i - 1] = from[i - 1];  // overlap: copy downward
  } else {
    for (size_t i = 0; i < bytes; ++i) to[i] = from[i];
  }
  return destination;
}

void* memset(void* destination, int value, size_t bytes) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* a, const void* b, size_t bytes) {
  const unsigned char* left = static_cast<const unsigned char*>(a);
  const unsigned char* right = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < bytes; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
