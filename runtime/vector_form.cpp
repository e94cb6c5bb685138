#include "runtime/vector_form.h"

namespace vector_form_detail {
int32_t chosen = 0;
}  // namespace vector_form_detail

namespace {

#if BR_HAVE_AVX2
struct CpuidWords {
  uint32_t a, b, c, d;
};

CpuidWords cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidWords w;
  __asm__ volatile("cpuid" : "=a"(w.a), "=b"(w.b), "=c"(w.c), "=d"(w.d) : "a"(leaf), "c"(subleaf));
  return w;
}

// The processor has AVX and AVX2, and the system saves the ymm registers' upper halves
// on a switch of threads (XCR0 bits 1 and 2): without the latter the instructions fault.
bool detectAvx2() {
  constexpr uint32_t LEAF1_OSXSAVE = 1u << 27;
  constexpr uint32_t LEAF1_AVX = 1u << 28;
  constexpr uint32_t LEAF7_AVX2 = 1u << 5;
  constexpr uint32_t XCR0_SSE_AND_YMM = 0x6u;
  if (cpuid(0, 0).a < 7) return false;
  const CpuidWords leaf1 = cpuid(1, 0);
  if ((leaf1.c & (LEAF1_OSXSAVE | LEAF1_AVX)) != (LEAF1_OSXSAVE | LEAF1_AVX)) return false;
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  (void)high;
  if ((low & XCR0_SSE_AND_YMM) != XCR0_SSE_AND_YMM) return false;
  return (cpuid(7, 0).b & LEAF7_AVX2) != 0;
}

// The processor's answer, asked once: 1 no, 2 yes, 0 not yet asked.
int32_t detected = 0;
#endif

}  // namespace

bool avx2Available() {
#if BR_HAVE_AVX2
  int32_t known = __atomic_load_n(&detected, __ATOMIC_RELAXED);
  if (known == 0) {
    known = detectAvx2() ? 2 : 1;
    __atomic_store_n(&detected, known, __ATOMIC_RELAXED);
  }
  return known == 2;
#else
  return false;
#endif
}

VectorForm vector_form_detail::choose() {
  const VectorForm form = avx2Available() ? VECTOR_AVX2 : VECTOR_SSE2;
  // Threads that race here all store the same answer.
  __atomic_store_n(&chosen, static_cast<int32_t>(form), __ATOMIC_RELAXED);
  return form;
}

VectorForm vectorForm() { return useAvx2() ? VECTOR_AVX2 : VECTOR_SSE2; }

bool forceVectorForm(VectorForm form) {
  if (form == VECTOR_AVX2 && !avx2Available()) return false;
  __atomic_store_n(&vector_form_detail::chosen, static_cast<int32_t>(form), __ATOMIC_RELAXED);
  return true;
}
