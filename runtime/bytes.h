// Byte routines that replace the C library's.
#pragma once
#include <cstddef>
#include <cstdint>

void fillBytes(void* dst, uint32_t value, size_t n);      // low byte of value, n bytes
void copyBytes(void* dst, const void* src, size_t n);     // forward, no overlap handling
void moveBytes(void* dst, const void* src, size_t n);     // safe for any overlap
bool bytesEqual(const void* a, const void* b, size_t n);  // true for n = 0
char* copyString(char* dst, const char* src, size_t n);   // pads with zeros up to n
uint32_t minU32(uint32_t a, uint32_t b);

template <class T>
void clearStruct(T& value) { fillBytes(&value, 0, sizeof(T)); }
