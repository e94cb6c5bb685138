#include "synth/filter.h"

#include <new>
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "synth/synth_tables.h"

namespace {

constexpr size_t FILTER_ALIGNMENT = 16;
constexpr float RESONANCE_MAX = 0.85f;

// Cutoff mappings: the ladder and notch span 30 Hz .. 20,030 Hz, the biquads 30 Hz ..
// 10,030 Hz, both quadratic in the normalised cutoff.
constexpr float WIDE_RANGE_HZ = 20000.0f;
constexpr float LOW_CORNER_HZ = 30.0f;
constexpr float BIQUAD_OMEGA_SPAN = 62831.855f;    // 2 pi x 10,000
constexpr float NOTCH_OMEGA_SPAN = 125663.71f;     // 2 pi x 20,000
constexpr float LOW_CORNER_OMEGA = 188.49556f;     // 2 pi x 30

constexpr float LADDER_K_LINEAR = 3.6f;
constexpr float LADDER_K_SQUARE = 1.6f;
constexpr float LADDER_E = 2.7182817f;
constexpr float LADDER_R_EXPONENT = 1.3862489f;
constexpr float SATURATION_SCALE = 0.16666667f;
// The loop x -> four stages -> resonance feedback turns unstable once the feedback gain
// reaches 4 / (1 + P)^2; the coarse power above can exceed that for mid cutoffs with high
// resonance, so the gain is held just below it.
constexpr float LADDER_STABILITY_MARGIN = 0.99f;
constexpr float LADDER_LOOP_GAIN_LIMIT = 4.0f;

// Both channels travel in one vector: left in lane 3, right in lane 2, lanes 0 and 1 zero.
inline __m128 loadFrame(const StereoBuffer& buffer, uint32_t j) {
  return _mm_set_ps(buffer.left[j], buffer.right[j], 0.0f, 0.0f);
}

inline void storeFrame(const StereoBuffer& buffer, uint32_t j, __m128 frame) {
  buffer.right[j] = _mm_cvtss_f32(_mm_shuffle_ps(frame, frame, _MM_SHUFFLE(2, 2, 2, 2)));
  buffer.left[j] = _mm_cvtss_f32(_mm_shuffle_ps(frame, frame, _MM_SHUFFLE(3, 3, 3, 3)));
}

void processLadder(Filter& f, StereoBuffer buffer, uint32_t frames) {
  const __m128 k = _mm_set1_ps(f.ladderK);
  const __m128 p = _mm_set1_ps(f.ladderP);
  const __m128 r = _mm_set1_ps(f.ladderR);
  const __m128 scale = _mm_set1_ps(SATURATION_SCALE);
  __m128 oldX = f.oldX, y1 = f.y1, y2 = f.y2, y3 = f.y3, y4 = f.y4;
  for (uint32_t j = 0; j < frames; ++j) {
    const __m128 in = loadFrame(buffer, j);
    const __m128 x = _mm_sub_ps(in, _mm_mul_ps(r, y4));
    const __m128 t1 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(p, x), _mm_mul_ps(p, oldX)),
                                 _mm_mul_ps(k, y1));
    const __m128 t2 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(p, t1), _mm_mul_ps(p, y1)),
                                 _mm_mul_ps(k, y2));
    const __m128 t3 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(p, t2), _mm_mul_ps(p, y2)),
                                 _mm_mul_ps(k, y3));
    const __m128 t4 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(p, t3), _mm_mul_ps(p, y3)),
                                 _mm_mul_ps(k, y4));
    // The saturation shapes only the output; the feedback path keeps the clean stage.
    const __m128 cube = _mm_mul_ps(_mm_mul_ps(t4, t4), t4);
    storeFrame(buffer, j, _mm_sub_ps(t4, _mm_mul_ps(cube, scale)));
    oldX = x;
    y1 = t1;
    y2 = t2;
    y3 = t3;
    y4 = t4;
  }
  f.oldX = oldX;
  f.y1 = y1;
  f.y2 = y2;
  f.y3 = y3;
  f.y4 = y4;
}

// Direct form I. The notch variant is fed the previous frame's input, so it runs one
// frame behind the others.
template <bool delayedInput>
void processBiquad(Filter& f, StereoBuffer buffer, uint32_t frames) {
  const __m128 b0 = _mm_set1_ps(f.b0), b1 = _mm_set1_ps(f.b1), b2 = _mm_set1_ps(f.b2);
  const __m128 a1 = _mm_set1_ps(f.a1), a2 = _mm_set1_ps(f.a2);
  __m128 bx1 = f.bx1, bx2 = f.bx2, by1 = f.by1, by2 = f.by2, notchIn = f.notchIn;
  for (uint32_t j = 0; j < frames; ++j) {
    const __m128 frame = loadFrame(buffer, j);
    __m128 in = frame;
    if (delayedInput) {
      in = notchIn;
      notchIn = frame;
    }
    __m128 y = _mm_add_ps(_mm_mul_ps(b0, in), _mm_mul_ps(b1, bx1));
    y = _mm_add_ps(y, _mm_mul_ps(b2, bx2));
    y = _mm_sub_ps(y, _mm_mul_ps(a1, by1));
    y = _mm_sub_ps(y, _mm_mul_ps(a2, by2));
    bx2 = bx1;
    bx1 = in;
    by2 = by1;
    by1 = y;
    storeFrame(buffer, j, y);
  }
  f.bx1 = bx1;
  f.bx2 = bx2;
  f.by1 = by1;
  f.by2 = by2;
  if (delayedInput) f.notchIn = notchIn;
}

void setLadder(Filter& f, float c, float r, float s) {
  const float x = 2.0f * (WIDE_RANGE_HZ * (c * c) + LOW_CORNER_HZ) / s;
  f.ladderK = LADDER_K_LINEAR * x - LADDER_K_SQUARE * (x * x) - 1.0f;
  f.ladderP = (f.ladderK + 1.0f) * 0.5f;
  f.ladderR = r * mathPow(LADDER_E, (1.0f - f.ladderP) * LADDER_R_EXPONENT);
  const float onePlusP = 1.0f + f.ladderP;
  const float limit =
      LADDER_STABILITY_MARGIN * LADDER_LOOP_GAIN_LIMIT / (onePlusP * onePlusP);
  if (f.ladderR > limit) f.ladderR = limit;
}

void setBiquad(Filter& f, float c, float r, float s, bool highPass) {
  const float omega = (BIQUAD_OMEGA_SPAN * (c * c) + LOW_CORNER_OMEGA) / s;
  const float cs = mathCos(omega);
  const float sn = mathSin(omega);
  // Bandwidth term with the base-10 logarithm of 2: higher resonance, narrower band.
  const float alpha = sn * mathSinh(mathLog10(2.0f) * 0.5f * (1.0f - r) * omega / sn);
  float b0, b1, b2;
  if (highPass) {
    b0 = (1.0f + cs) / 2.0f;
    b1 = -(1.0f + cs);
    b2 = (1.0f + cs) / 2.0f;
  } else {
    b0 = sn / 2.0f;
    b1 = 0.0f;
    b2 = -sn / 2.0f;
  }
  const float a0 = 1.0f + alpha;
  f.b0 = b0 / a0;
  f.b1 = b1 / a0;
  f.b2 = b2 / a0;
  f.a1 = -2.0f * cs / a0;
  f.a2 = (1.0f - alpha) / a0;
}

void setNotch(Filter& f, float c, float r, float s) {
  const float omega = (NOTCH_OMEGA_SPAN * (c * c) + LOW_CORNER_OMEGA) / s;
  const float cs = mathCos(omega);
  const float g = (1.0f - r) * (1.0f - r) / (2.0f * (mathAbs(cs) + 1.0f)) + r;
  f.b0 = g;
  f.b1 = -2.0f * cs * g;
  f.b2 = g;
  f.a1 = -2.0f * r * cs;
  f.a2 = r * r;
}

}  // namespace

Filter* createFilter() {
  void* block = alignedAlloc(FILTER_RECORD_BYTES, FILTER_ALIGNMENT);
  if (!block) return nullptr;
  Filter* filter = new (block) Filter;
  fillBytes(block, 0, FILTER_RECORD_BYTES);
  return filter;
}

void destroyFilter(Filter*& filter) {
  alignedFree(filter);
  filter = nullptr;
}

void setFilterCoefficients(const SynthTables& tables, Filter& filter, float cutoff,
                           float resonance, FilterMode mode) {
  const float c = clampf(cutoff, 0.0f, 1.0f);
  const float r = clampf(resonance, 0.0f, RESONANCE_MAX);
  const float s = static_cast<float>(tables.sampleRate);
  switch (mode) {
    case FILTER_LOWPASS: setLadder(filter, c, r, s); break;
    case FILTER_HIGHPASS: setBiquad(filter, c, r, s, true); break;
    case FILTER_BANDPASS: setBiquad(filter, c, r, s, false); break;
    case FILTER_NOTCH: setNotch(filter, c, r, s); break;
  }
}

void processFilter(Filter& filter, FilterMode mode, StereoBuffer buffer, uint32_t frames) {
  switch (mode) {
    case FILTER_LOWPASS: processLadder(filter, buffer, frames); break;
    case FILTER_HIGHPASS:
    case FILTER_BANDPASS: processBiquad<false>(filter, buffer, frames); break;
    case FILTER_NOTCH: processBiquad<true>(filter, buffer, frames); break;
  }
}
