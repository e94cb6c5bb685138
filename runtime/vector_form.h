// Which form the lane kernels run in: SSE2 everywhere, or eight-lane AVX2 where the
// build carries it (the Linux program) and the processor and system have it. Both forms
// do the same single-precision operations in the same order per lane, so they give the
// same bits; the choice is speed alone.
#pragma once
#include <cstdint>

enum VectorForm : int32_t {
  VECTOR_SSE2 = 1,
  VECTOR_AVX2 = 2,
};

// True when the build has the AVX2 kernels and this processor can run them.
bool avx2Available();
// The form the kernels use now: AVX2 when available unless forced otherwise.
VectorForm vectorForm();
// Tests and benchmarks pick a form; AVX2 is refused (false) where it is not available.
// Not for use while another thread renders.
bool forceVectorForm(VectorForm form);

namespace vector_form_detail {
// 0 until first asked, then the chosen form.
extern int32_t chosen;
VectorForm choose();
}  // namespace vector_form_detail

// The kernels' per-call test: one load once the choice is made.
inline bool useAvx2() {
#if BR_HAVE_AVX2
  int32_t form = __atomic_load_n(&vector_form_detail::chosen, __ATOMIC_RELAXED);
  if (form == 0) form = vector_form_detail::choose();
  return form == VECTOR_AVX2;
#else
  return false;
#endif
}
