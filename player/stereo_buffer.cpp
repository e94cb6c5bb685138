#include "player/stereo_buffer.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include "player/stereo_buffer_avx2.h"
#include "runtime/vector_form.h"

// The block loops work on four frames at a time and finish the last zero to three
// frames one by one. Products and additions are the same single-precision operations
// in both paths, so the result does not depend on where a frame falls. Sums that are
// results run strictly frame by frame (left, then right), because reordering them would
// change their rounding.

namespace {

constexpr float PCM_MIN = -32768.0f;
constexpr float PCM_MAX = 32767.0f;
// A source block sounds when its absolute samples sum to more than this, in the
// sequential order.
constexpr float AUDIBLE_SUM = 1.0f;
// Any order of summing n non-negative terms in single precision lies within about
// n x 2^-24 of the true sum, relative to it; for 2 x 8,192 terms that is under 0.1 %, so
// two orders differ by under 0.2 % and a sum 1 % off the threshold settles the flag.
constexpr uint32_t SETTLED_COUNT_MAX = 8192;
constexpr float SETTLED_MARGIN = 0.01f;

inline __m128 absMask() { return _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)); }

inline __m128 absolute(__m128 v) { return _mm_and_ps(v, absMask()); }

inline __m128 rotateDown(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)); }

// Adds the four lanes of v to sum (lane 0) in lane order.
inline __m128 addLanesInOrder(__m128 sum, __m128 v) {
  sum = _mm_add_ss(sum, v);
  v = rotateDown(v);
  sum = _mm_add_ss(sum, v);
  v = rotateDown(v);
  sum = _mm_add_ss(sum, v);
  v = rotateDown(v);
  return _mm_add_ss(sum, v);
}

// Clamped, rounded (ties to even under the default rounding mode) and cut to the low
// 16 bits, as a plain int16 store of the converted value would: a NaN sample becomes 0.
inline __m128i pcmValues(__m128 samples, __m128 gain) {
  __m128 v = _mm_mul_ps(samples, gain);
  v = _mm_max_ps(_mm_set1_ps(PCM_MIN), v);   // the second operand wins for a NaN
  v = _mm_min_ps(_mm_set1_ps(PCM_MAX), v);
  __m128i i = _mm_cvtps_epi32(v);
  return _mm_srai_epi32(_mm_slli_epi32(i, 16), 16);
}

}  // namespace

float mixGain(float parameter) {
  if (parameter <= 0.5f) {
    float doubled = 2.0f * parameter;
    return doubled * doubled;
  }
  return (parameter - 0.5f) * 20.0f + 1.0f;
}

namespace {

// The exact sum that decides mixInto's flag: frame by frame, left then right.
float sequentialSum(const float* left, const float* right, uint32_t count) {
  __m128 sum = _mm_setzero_ps();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 al = absolute(_mm_loadu_ps(left + i));
    const __m128 ar = absolute(_mm_loadu_ps(right + i));
    sum = addLanesInOrder(sum, _mm_unpacklo_ps(al, ar));   // l0 r0 l1 r1
    sum = addLanesInOrder(sum, _mm_unpackhi_ps(al, ar));   // l2 r2 l3 r3
  }
  for (; i < count; ++i) {
    sum = _mm_add_ss(sum, absolute(_mm_load_ss(left + i)));
    sum = _mm_add_ss(sum, absolute(_mm_load_ss(right + i)));
  }
  return _mm_cvtss_f32(sum);
}

// The destination's samples, or the +0s it would hold once cleared: 0 + x gives the
// bits of the add onto a cleared buffer, the sign of a zero included.
template <bool cleared>
inline __m128 destinationLanes(const float* at) {
  return cleared ? _mm_setzero_ps() : _mm_loadu_ps(at);
}
template <bool cleared>
inline __m128 destinationLane(const float* at) {
  return cleared ? _mm_setzero_ps() : _mm_load_ss(at);
}

template <bool cleared>
bool mixSamples(StereoBuffer destination, StereoBuffer source, uint32_t count, float parameter) {
  const __m128 gain = _mm_set1_ps(mixGain(parameter));
  if (count == 0) return false;
  const float* srcL = source.left;
  const float* srcR = source.right;
  float* dstL = destination.left;
  float* dstR = destination.right;
  // Eight running sums in place of one long chain of dependent additions; the exact
  // sum is taken only when this one lies too close to the threshold to settle it.
  __m128 sumL = _mm_setzero_ps(), sumR = _mm_setzero_ps();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 l = _mm_loadu_ps(srcL + i);
    const __m128 r = _mm_loadu_ps(srcR + i);
    sumL = _mm_add_ps(sumL, absolute(l));
    sumR = _mm_add_ps(sumR, absolute(r));
    _mm_storeu_ps(dstL + i, _mm_add_ps(destinationLanes<cleared>(dstL + i), _mm_mul_ps(gain, l)));
    _mm_storeu_ps(dstR + i, _mm_add_ps(destinationLanes<cleared>(dstR + i), _mm_mul_ps(gain, r)));
  }
  for (; i < count; ++i) {
    const __m128 l = _mm_load_ss(srcL + i);
    const __m128 r = _mm_load_ss(srcR + i);
    sumL = _mm_add_ss(sumL, absolute(l));
    sumR = _mm_add_ss(sumR, absolute(r));
    _mm_store_ss(dstL + i, _mm_add_ss(destinationLane<cleared>(dstL + i), _mm_mul_ss(gain, l)));
    _mm_store_ss(dstR + i, _mm_add_ss(destinationLane<cleared>(dstR + i), _mm_mul_ss(gain, r)));
  }
  __m128 sums = _mm_add_ps(sumL, sumR);
  sums = _mm_add_ps(sums, _mm_movehl_ps(sums, sums));
  const float fast = _mm_cvtss_f32(_mm_add_ss(sums, _mm_shuffle_ps(sums, sums, 1)));
  if (count <= SETTLED_COUNT_MAX) {
    if (fast > AUDIBLE_SUM * (1.0f + SETTLED_MARGIN)) return true;
    if (fast < AUDIBLE_SUM * (1.0f - SETTLED_MARGIN)) return false;
  }
  return sequentialSum(srcL, srcR, count) > AUDIBLE_SUM;
}

}  // namespace

bool mixInto(StereoBuffer destination, StereoBuffer source, uint32_t count, float parameter,
             bool ontoCleared) {
#if BR_HAVE_AVX2
  if (useAvx2()) return mixIntoAvx2(destination, source, count, mixGain(parameter), ontoCleared);
#endif
  return ontoCleared ? mixSamples<true>(destination, source, count, parameter)
                     : mixSamples<false>(destination, source, count, parameter);
}

namespace {

// True when every sample is +0 or -0: a silent instrument's usual block. The scan stops
// at the first sound, which a sounding block shows at once.
bool allZero(const float* samples, uint32_t count) {
#if BR_HAVE_AVX2
  if (useAvx2()) return allZeroAvx2(samples, count);
#endif
  const __m128 mask = absMask();
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128 bits = _mm_or_ps(_mm_loadu_ps(samples + i), _mm_loadu_ps(samples + i + 4));
    const __m128i nonZero = _mm_castps_si128(_mm_and_ps(bits, mask));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(nonZero, _mm_setzero_si128())) != 0xFFFF) return false;
  }
  for (; i < count; ++i) {
    if ((__builtin_bit_cast(uint32_t, samples[i]) & 0x7FFFFFFFu) != 0) return false;
  }
  return true;
}

}  // namespace

void blockLevel(StereoBuffer buffer, float* leftLevel, float* rightLevel, uint32_t count) {
  // Lane 0 accumulates the left channel, lane 1 the right one; each lane in frame order.
  const float* left = buffer.left;
  const float* right = buffer.right;
  // Sums of zeros are zero in any order; only their long chain of additions is left out.
  if (count > 0 && allZero(left, count) && allZero(right, count)) {
    *leftLevel = 0.0f;
    *rightLevel = 0.0f;
    return;
  }
  __m128 sums = _mm_setzero_ps();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 al = absolute(_mm_loadu_ps(left + i));
    __m128 ar = absolute(_mm_loadu_ps(right + i));
    __m128 lo = _mm_unpacklo_ps(al, ar);   // l0 r0 l1 r1
    __m128 hi = _mm_unpackhi_ps(al, ar);   // l2 r2 l3 r3
    sums = _mm_add_ps(sums, lo);
    sums = _mm_add_ps(sums, _mm_movehl_ps(lo, lo));
    sums = _mm_add_ps(sums, hi);
    sums = _mm_add_ps(sums, _mm_movehl_ps(hi, hi));
  }
  for (; i < count; ++i) {
    __m128 pair = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
    sums = _mm_add_ps(sums, absolute(pair));
  }
  __m128 levels = _mm_div_ps(sums, _mm_set1_ps(static_cast<float>(count)));
  _mm_store_ss(leftLevel, levels);
  _mm_store_ss(rightLevel, _mm_shuffle_ps(levels, levels, _MM_SHUFFLE(1, 1, 1, 1)));
}

void toPcm16(StereoBuffer buffer, int16_t* output, float gain, uint32_t count) {
  const __m128 g = _mm_set1_ps(gain);
  const float* left = buffer.left;
  const float* right = buffer.right;
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i l = pcmValues(_mm_loadu_ps(left + i), g);
    __m128i r = pcmValues(_mm_loadu_ps(right + i), g);
    __m128i frames = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * i), frames);
  }
  for (; i < count; ++i) {
    __m128 pair = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
    __m128i values = pcmValues(pair, g);
    output[2 * i] = static_cast<int16_t>(_mm_cvtsi128_si32(values));
    output[2 * i + 1] = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(values, 4)));
  }
}
