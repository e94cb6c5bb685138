/*
 * Adds a gained stereo block into another and reports whether the source is loud enough to count
 * as sounding, and tests sample runs for silence. stereo_buffer.cpp calls both entry points only
 * after useAvx2() says yes, since these instructions fault on a processor without them. One pass
 * does the mixing and a quick loudness estimate together; the source is read a second time only
 * when that estimate leaves the flag open. Nothing is kept between calls.
 */
#include "player/stereo_buffer_avx2.h"

#include <immintrin.h>

namespace {

// As stereo_buffer.cpp: the quick sum settles the flag unless it lies within 1 % of the
// threshold, where any order of summing could still fall on either side.
constexpr float AUDIBLE_SUM = 1.0f;
constexpr uint32_t SETTLED_COUNT_MAX = 8192;
constexpr float SETTLED_MARGIN = 0.01f;

inline __m256 absolute(__m256 v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}

inline float absolute(float x) {
  return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, x) & 0x7FFFFFFFu);
}

// The exact sum: frame by frame, left then right.
float sequentialSum(const float* left, const float* right, uint32_t count) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    sum += absolute(left[i]);
    sum += absolute(right[i]);
  }
  return sum;
}

template <bool cleared>
bool mixSamples(StereoBuffer destination, StereoBuffer source, uint32_t count, float gain) {
  if (count == 0) return false;
  const __m256 g = _mm256_set1_ps(gain);
  const float* srcL = source.left;
  const float* srcR = source.right;
  float* dstL = destination.left;
  float* dstR = destination.right;
  __m256 sumL = _mm256_setzero_ps(), sumR = _mm256_setzero_ps();
  uint32_t i = 0;
  // With 21 frames this loop runs twice and leaves frames 16 to 20 to the scalar loop.
  for (; i + 8 <= count; i += 8) {
    const __m256 l = _mm256_loadu_ps(srcL + i);
    const __m256 r = _mm256_loadu_ps(srcR + i);
    sumL = _mm256_add_ps(sumL, absolute(l));
    sumR = _mm256_add_ps(sumR, absolute(r));
    const __m256 toL = cleared ? _mm256_setzero_ps() : _mm256_loadu_ps(dstL + i);
    const __m256 toR = cleared ? _mm256_setzero_ps() : _mm256_loadu_ps(dstR + i);
    // Multiply and add stay separate: a fused operation rounds once and could differ from the
    // four-lane path.
    _mm256_storeu_ps(dstL + i, _mm256_add_ps(toL, _mm256_mul_ps(g, l)));
    _mm256_storeu_ps(dstR + i, _mm256_add_ps(toR, _mm256_mul_ps(g, r)));
  }
  float tail = 0.0f;
  for (; i < count; ++i) {
    tail += absolute(srcL[i]);
    tail += absolute(srcR[i]);
    // 0 + x, as onto a cleared buffer: the sign of a zero comes out the same.
    dstL[i] = (cleared ? 0.0f : dstL[i]) + gain * srcL[i];
    dstR[i] = (cleared ? 0.0f : dstR[i]) + gain * srcR[i];
  }
  const __m256 sums = _mm256_add_ps(sumL, sumR);
  // Folds eight lanes to four, two, then one.
  __m128 half = _mm_add_ps(_mm256_castps256_ps128(sums), _mm256_extractf128_ps(sums, 1));
  half = _mm_add_ps(half, _mm_movehl_ps(half, half));
  const float fast = _mm_cvtss_f32(_mm_add_ss(half, _mm_shuffle_ps(half, half, 1))) + tail;
  if (count <= SETTLED_COUNT_MAX) {
    if (fast > AUDIBLE_SUM * (1.0f + SETTLED_MARGIN)) return true;
    if (fast < AUDIBLE_SUM * (1.0f - SETTLED_MARGIN)) return false;
  }
  // Reads the source after the destination was written, so the two must not overlap. A NaN sum
  // fails both comparisons above and ends here as false.
  return sequentialSum(srcL, srcR, count) > AUDIBLE_SUM;
}

}  // namespace

bool mixIntoAvx2(StereoBuffer destination, StereoBuffer source, uint32_t count, float gain,
                 bool ontoCleared) {
  const bool sounds = ontoCleared ? mixSamples<true>(destination, source, count, gain)
                                  : mixSamples<false>(destination, source, count, gain);
  // Clears the upper register halves, which would otherwise slow SSE code that follows on some
  // processors.
  _mm256_zeroupper();
  return sounds;
}

bool allZeroAvx2(const float* samples, uint32_t count) {
  const __m256i mask = _mm256_set1_epi32(0x7FFFFFFF);
  uint32_t i = 0;
  bool zero = true;
  for (; zero && i + 16 <= count; i += 16) {
    const __m256i bits = _mm256_castps_si256(
        _mm256_or_ps(_mm256_loadu_ps(samples + i), _mm256_loadu_ps(samples + i + 8)));
    // testz gives 1 when no bit under the mask is set; the mask omits the sign, so -0 passes.
    zero = _mm256_testz_si256(bits, mask) != 0;
  }
  for (; zero && i < count; ++i) zero = (__builtin_bit_cast(uint32_t, samples[i]) & 0x7FFFFFFFu) == 0;
  _mm256_zeroupper();
  return zero;
}
