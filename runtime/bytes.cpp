#include "runtime/bytes.h"

#include <emmintrin.h>

// These loops are the program's own memset and memcpy; the compiler must not turn them
// back into calls to the C library it replaces.
#if defined(__clang__)
#define BYTE_LOOP __attribute__((no_builtin))
#elif defined(__GNUC__)
#define BYTE_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define BYTE_LOOP
#endif

namespace {
// A 32-bit store to any address, without breaking the aliasing rules.
typedef uint32_t __attribute__((aligned(1), may_alias)) UnalignedWord;
constexpr uint32_t BYTE_REPEAT = 0x01010101u;
constexpr uint32_t LOW_BYTE = 0xFFu;
}  // namespace

// Sixteen bytes a store while they last; the render clears and copies whole blocks.
BYTE_LOOP void fillBytes(void* dst, uint32_t value, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(dst);
  const uint32_t word = (value & LOW_BYTE) * BYTE_REPEAT;
  const __m128i wide = _mm_set1_epi32(static_cast<int>(word));
  for (; n >= sizeof(__m128i); n -= sizeof(__m128i), out += sizeof(__m128i)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), wide);
  }
  for (; n >= sizeof(uint32_t); n -= sizeof(uint32_t), out += sizeof(uint32_t)) {
    *reinterpret_cast<UnalignedWord*>(out) = word;
  }
  for (; n > 0; --n) {
    *out++ = static_cast<unsigned char>(value);
  }
}

BYTE_LOOP void copyBytes(void* dst, const void* src, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(dst);
  const unsigned char* in = static_cast<const unsigned char*>(src);
  size_t i = 0;
  for (; i + sizeof(__m128i) <= n; i += sizeof(__m128i)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
  }
  for (; i < n; ++i) {
    out[i] = in[i];
  }
}

BYTE_LOOP void moveBytes(void* dst, const void* src, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(dst);
  const unsigned char* in = static_cast<const unsigned char*>(src);
  if (out > in && out < in + n) {
    // The destination starts inside the source: copy from the end so that no source
    // byte is overwritten before it is read.
    while (n > 0) {
      --n;
      out[n] = in[n];
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    out[i] = in[i];
  }
}

BYTE_LOOP bool bytesEqual(const void* a, const void* b, size_t n) {
  const unsigned char* left = static_cast<const unsigned char*>(a);
  const unsigned char* right = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (left[i] != right[i]) {
      return false;
    }
  }
  return true;
}

BYTE_LOOP char* copyString(char* dst, const char* src, size_t n) {
  size_t i = 0;
  while (i < n) {
    const char c = src[i];
    dst[i++] = c;
    if (c == '\0') {
      break;
    }
  }
  for (; i < n; ++i) {
    dst[i] = '\0';
  }
  return dst;
}

uint32_t minU32(uint32_t a, uint32_t b) { return b < a ? b : a; }
