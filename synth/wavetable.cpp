#include "synth/wavetable.h"

#include "runtime/bytes.h"
#include <emmintrin.h>
#include <xmmintrin.h>

#include "runtime/numeric.h"
#include "synth/mod_matrix.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

// roundToInt in the hot loops, inlined: the conversion rounds to nearest, ties to even.
inline int32_t roundInline(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

constexpr uint32_t MIN_BIN_COUNT = 4;
constexpr int32_t MAX_EXTRA_PARTIALS = 64;   // partial count is 1 + this at most
constexpr uint32_t MAX_PARTIALS = MAX_EXTRA_PARTIALS + 1;
constexpr float CACHE_TOLERANCE = 0.00001f;
constexpr float DRIFT_THRESHOLD = 0.00001f;
constexpr float STRETCH_MAX = 4.0f;
constexpr float BASE_WIDTH = 0.3f;           // bins
constexpr float PEAK_REACH = 5.0f;           // widths beyond which a partial is skipped
// 819 = 4096 / 5 (rounded down): expDecay spans e^0 .. e^-5 over its 4096 entries, so a
// distance d in bins reads entry d x 819, the decay e^-d.
constexpr float DECAY_INDEX_SCALE = 819.0f;
constexpr uint32_t BIN_MASK = WAVE_SIZE - 1;
constexpr uint32_t QUARTER_PHASE_OFFSET = 128;
constexpr float DRIFT_STEP = 0.01f;
constexpr float DRIFT_WRAP = 100.0f;
constexpr float PEAK_FLOOR = 0.00001f;

// Bandwidth above 8 Hz falls off cubically, reaching zero at 2,008 Hz.
constexpr float BANDWIDTH_KNEE_HZ = 8.0f;
constexpr float BANDWIDTH_SLOPE = 0.0005f;


inline float absf(float x) { return x < 0.0f ? -x : x; }

// The low `bits` bits of value in reverse order: the whole word mirrored by swapping
// ever smaller halves, then shifted down.
uint32_t reverseBits(uint32_t value, uint32_t bits) {
  value = (value >> 16) | (value << 16);
  value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
  value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
  value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
  value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
  return bits == 0 ? 0 : value >> (32 - bits);
}

// Largest transform: its twiddle factors fit the stack.
constexpr uint32_t VECTOR_FFT_MAX = WAVE_SIZE;

// Two butterflies of one stage, entries m and m + 1 of a span, one per double lane:
// each lane does the scalar butterfly's operations with its own twiddle factor.
inline void butterflyPair(Complex* p, Complex* q, __m128d wRe, __m128d wIm) {
  // (re m, im m, re m+1, im m+1) -> (re m, re m+1) and (im m, im m+1)
  const __m128 pv = _mm_loadu_ps(&p->re);
  const __m128 qv = _mm_loadu_ps(&q->re);
  const __m128 pSplit = _mm_shuffle_ps(pv, pv, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128 qSplit = _mm_shuffle_ps(qv, qv, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128d pRe = _mm_cvtps_pd(pSplit), pIm = _mm_cvtps_pd(_mm_movehl_ps(pSplit, pSplit));
  const __m128d qRe = _mm_cvtps_pd(qSplit), qIm = _mm_cvtps_pd(_mm_movehl_ps(qSplit, qSplit));
  const __m128d tRe = _mm_sub_pd(_mm_mul_pd(wRe, qRe), _mm_mul_pd(wIm, qIm));
  const __m128d tIm = _mm_add_pd(_mm_mul_pd(wRe, qIm), _mm_mul_pd(wIm, qRe));
  // Back to (re m, im m, re m+1, im m+1).
  const __m128 qRes = _mm_unpacklo_ps(_mm_cvtpd_ps(_mm_sub_pd(pRe, tRe)),
                                      _mm_cvtpd_ps(_mm_sub_pd(pIm, tIm)));
  const __m128 pRes = _mm_unpacklo_ps(_mm_cvtpd_ps(_mm_add_pd(pRe, tRe)),
                                      _mm_cvtpd_ps(_mm_add_pd(pIm, tIm)));
  _mm_storeu_ps(&q->re, qRes);
  _mm_storeu_ps(&p->re, pRes);
}

}  // namespace

void initWavetable(WavetableGenerator& generator) {
  generator.cachedBinCount = 0;
  generator.cachedPartialCount = 0;
  generator.cachedStretch = 0.0f;
  generator.cachedRolloff = 0.0f;
  generator.cachedWidth = 0.0f;
  generator.waveCurrent = false;
}

// The set steps, written once for the build and the phases (which take them in line)
// and the public ones.
namespace {
[[gnu::always_inline]] inline SpectrumShape decodeSpectrum(const InstrumentParams& params,
                                                          const ModMatrix& matrix) {
  SpectrumShape shape;
  const float partialAmount =
      clampf(modValue(matrix, TARGET_SPEC_PARTIALS) * params[SPEC_PARTIALS], 0.0f, 1.0f);
  shape.width = clampf(modValue(matrix, TARGET_SPEC_WIDTH) * params[SPEC_WIDTH], 0.0f, 1.0f);
  shape.rolloff = clampf(modValue(matrix, TARGET_SPEC_ROLLOFF) * params[SPEC_ROLLOFF], 0.0f, 1.0f);
  shape.stretch = clampf(
      modValue(matrix, TARGET_SPEC_STRETCH) * params[SPEC_STRETCH] * STRETCH_MAX, 0.0f,
      STRETCH_MAX);
  int32_t extra = roundToInt(partialAmount * static_cast<float>(MAX_EXTRA_PARTIALS));
  if (extra > MAX_EXTRA_PARTIALS) extra = MAX_EXTRA_PARTIALS;
  // An undefined amount (an infinite modulation factor times 0) converts to the most
  // negative integer; the count must still fit the partial arrays.
  if (extra < 0) extra = 0;
  shape.partials = static_cast<uint32_t>(extra) + 1;
  return shape;
}

[[gnu::always_inline]] inline float driftStepOf(float amount) { return mathPow(amount, 3.0f) * DRIFT_STEP; }

}  // namespace

SpectrumShape setSpectrum(const InstrumentParams& params, const ModMatrix& matrix) {
  return decodeSpectrum(params, matrix);
}

float driftStep(float amount) { return driftStepOf(amount); }

bool buildSpectrum(const SynthTables& tables, const InstrumentParams& params,
                   const ModMatrix& matrix, WavetableGenerator& generator, float bandwidthFactor) {
  int32_t binCount = roundToInt(bandwidthFactor * static_cast<float>(WAVE_SIZE));
  if (binCount < static_cast<int32_t>(MIN_BIN_COUNT)) binCount = MIN_BIN_COUNT;
  // The spectrum has WAVE_SIZE bins; a factor above 1 cannot address more.
  if (binCount > static_cast<int32_t>(WAVE_SIZE)) binCount = WAVE_SIZE;
  const uint32_t bins = static_cast<uint32_t>(binCount);

  const SpectrumShape shape = decodeSpectrum(params, matrix);
  const uint32_t partials = shape.partials;
  const float width = shape.width;
  const float rolloff = shape.rolloff;
  const float stretch = shape.stretch;

  if (partials == generator.cachedPartialCount && bins == generator.cachedBinCount &&
      absBelow(rolloff - generator.cachedRolloff, CACHE_TOLERANCE) &&
      absBelow(stretch - generator.cachedStretch, CACHE_TOLERANCE) &&
      absBelow(width - generator.cachedWidth, CACHE_TOLERANCE)) {
    return false;
  }

  fillBytes(generator.magnitudes, 0, sizeof(generator.magnitudes));
  fillBytes(generator.phasedSpectrum, 0, sizeof(generator.phasedSpectrum));

  float position[MAX_PARTIALS];
  float partialWidth[MAX_PARTIALS];
  float amplitude[MAX_PARTIALS];
  for (uint32_t p = 0; p < partials; ++p) {
    const float i = static_cast<float>(p + 1);
    // Stretch 0 puts every partial on bin 1: the spectrum collapses to one sine.
    position[p] = 1.0f + static_cast<float>(2 * (p + 1) - 1) * stretch;
    partialWidth[p] = BASE_WIDTH + i * width;
    amplitude[p] = 1.0f / mathPow(i, rolloffExponent(rolloff));
  }

  const float* expDecay = tables.expDecay;
  for (uint32_t j = 0; j < bins; ++j) {
    const float bin = static_cast<float>(j);
    float v = 0.0f;
    for (uint32_t p = 0; p < partials; ++p) {
      const float d = absf(position[p] - bin) / partialWidth[p];
      if (d < PEAK_REACH) {
        v = v + expDecay[roundInline(d * DECAY_INDEX_SCALE)] * amplitude[p];
      }
    }
    generator.magnitudes[j].re = v;
    generator.magnitudes[j].im = v;
  }
  generator.magnitudes[0].re = 1.0f;
  generator.magnitudes[0].im = 0.0f;

  generator.cachedPartialCount = partials;
  generator.cachedBinCount = bins;
  generator.cachedStretch = stretch;
  generator.cachedRolloff = rolloff;
  generator.cachedWidth = width;
  return true;
}

bool applySpectralPhases(const SynthTables& tables, const InstrumentParams& params,
                         WavetableGenerator& generator) {
  const float drift = generator.driftPhase;
  if (absBelow(drift, DRIFT_THRESHOLD)) return false;

  const float amount = params[SPEC_PHASE_DRIFT];
  const bool animate = !absBelow(amount, DRIFT_THRESHOLD);
  // Only the first WAVE_SIZE sine entries are reachable: the index wraps at 512, not at
  // the table's full period, and the second factor reads a fixed 128 entries further.
  // Four bins at a time, each lane with the operations of its bin.
  static_assert(WAVE_SIZE % 4 == 0, "whole vectors of bins");
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 amountLanes = _mm_set1_ps(amount);
  const __m128 driftLanes = _mm_set1_ps(drift);
  const __m128i mask = _mm_set1_epi32(static_cast<int>(BIN_MASK));
  const __m128i quarter = _mm_set1_epi32(static_cast<int>(QUARTER_PHASE_OFFSET));
  __m128 bin = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  const __m128 fourBins = _mm_set1_ps(4.0f);
  const float* sine = tables.sine;
  for (uint32_t i = 0; i < WAVE_SIZE; i += 4, bin = _mm_add_ps(bin, fourBins)) {
    const __m128 factor =
        animate ? _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(amountLanes, _mm_loadu_ps(tables.randomSines + i))),
                             driftLanes)
                : _mm_setzero_ps();
    const __m128i k = _mm_and_si128(_mm_cvtps_epi32(_mm_mul_ps(bin, factor)), mask);
    const __m128i q = _mm_and_si128(_mm_add_epi32(k, quarter), mask);
    alignas(16) int32_t at[4], quarterAt[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), k);
    _mm_store_si128(reinterpret_cast<__m128i*>(quarterAt), q);
    // (sin, cos) of two bins against (re, im) of their magnitudes.
    const __m128 low = _mm_setr_ps(sine[at[0]], sine[quarterAt[0]], sine[at[1]], sine[quarterAt[1]]);
    const __m128 high = _mm_setr_ps(sine[at[2]], sine[quarterAt[2]], sine[at[3]], sine[quarterAt[3]]);
    float* magnitudes = &generator.magnitudes[i].re;
    float* phased = &generator.phasedSpectrum[i].re;
    _mm_storeu_ps(phased, _mm_mul_ps(low, _mm_loadu_ps(magnitudes)));
    _mm_storeu_ps(phased + 4, _mm_mul_ps(high, _mm_loadu_ps(magnitudes + 4)));
  }
  generator.phasedSpectrum[0].re = 1.0f;
  generator.phasedSpectrum[0].im = 0.0f;

  float next = drift + driftStepOf(amount);
  if (next >= DRIFT_WRAP) next -= DRIFT_WRAP;
  generator.driftPhase = next;
  return true;
}

namespace {

// Stages of a transform of n entries, from the base-10 logarithms of n and 2: the
// nearest whole number of their ratio.
uint32_t stageCount(uint32_t n) {
  return static_cast<uint32_t>(roundToInt(mathLog10(static_cast<float>(n)) / mathLog10(2.0f)));
}

// The transform with each stage's twiddle factors made by stageTwiddles and its bit
// reversal worked out, or, for the wave's transform, both read from the tables (which
// hold the same values).
void transform(int sign, uint32_t n, Complex* data, const SynthTables* wave) {
  // A single entry is its own transform; none larger than the wave is ever made.
  if (n < 2 || n > VECTOR_FFT_MAX) return;
  const uint32_t stages = wave ? WAVE_TRANSFORM_BITS : stageCount(n);
  const double* presetRe = wave ? wave->waveTwiddleRe : nullptr;
  const double* presetIm = wave ? wave->waveTwiddleIm : nullptr;

  for (uint32_t k = 1; k + 1 < n; ++k) {
    const uint32_t r = wave ? wave->waveBitReversal[k] : reverseBits(k, stages);
    if (k < r) {
      const Complex t = data[k];
      data[k] = data[r];
      data[r] = t;
    }
  }

  // The step rotation comes from a float angle through the float sine and cosine; only
  // the twiddle recurrence and the butterflies' sums then run in double.
  for (uint32_t s = 0; s < stages; ++s) {
    const uint32_t half = 1u << s;
    const uint32_t span = half << 1;
    double madeRe[VECTOR_FFT_MAX / 2], madeIm[VECTOR_FFT_MAX / 2];
    const double* twiddleRe = presetRe ? presetRe + half - 1 : madeRe;
    const double* twiddleIm = presetIm ? presetIm + half - 1 : madeIm;
    if (presetRe == nullptr) stageTwiddles(sign, half, madeRe, madeIm);
    if (half >= 2) {
      // The butterflies of a stage touch disjoint entries, so their order does not
      // matter: two neighbouring butterflies go at a time.
      for (uint32_t m = 0; m < half; m += 2) {
        const __m128d pairRe = _mm_loadu_pd(twiddleRe + m);
        const __m128d pairIm = _mm_loadu_pd(twiddleIm + m);
        for (uint32_t p = m; p < n; p += span) butterflyPair(data + p, data + p + half, pairRe, pairIm);
      }
      continue;
    }
    // Neighbours: p and q = p + 1 share one vector, the real and imaginary parts take the
    // two double lanes. t = (wRe qRe + (-wIm) qIm, wRe qIm + wIm qRe): adding the negated
    // product is subtracting it, bit for bit.
    const __m128d w = _mm_set1_pd(twiddleRe[0]);
    const __m128d wCross = _mm_set_pd(twiddleIm[0], -twiddleIm[0]);
    for (uint32_t p = 0; p < n; p += span) {
      const __m128 pq = _mm_loadu_ps(&data[p].re);   // re p, im p, re q, im q
      const __m128d pd = _mm_cvtps_pd(pq);
      const __m128d qd = _mm_cvtps_pd(_mm_movehl_ps(pq, pq));
      const __m128d qCross = _mm_shuffle_pd(qd, qd, 1);   // im q, re q
      const __m128d t = _mm_add_pd(_mm_mul_pd(w, qd), _mm_mul_pd(wCross, qCross));
      const __m128 sum = _mm_cvtpd_ps(_mm_add_pd(pd, t));
      const __m128 difference = _mm_cvtpd_ps(_mm_sub_pd(pd, t));
      _mm_storeu_ps(&data[p].re, _mm_movelh_ps(sum, difference));
    }
  }
}

}  // namespace

void fft(int sign, uint32_t n, Complex* data) { transform(sign, n, data, nullptr); }

void waveTransform(const SynthTables& tables, Complex* data) {
  static_assert(WAVE_SIZE == WAVE_TRANSFORM_SIZE, "the tables hold this transform's factors");
  transform(+1, WAVE_SIZE, data, &tables);
}

namespace {

// The largest absf of the real parts, at least +0, numbers that are not numbers passed
// over: the largest value is the same whatever order the comparisons take, so four
// lanes keep their own and meet at the end.
float peakOf(const Complex* data, uint32_t n) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 lanes = zero;
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_shuffle_ps(_mm_loadu_ps(&data[i].re), _mm_loadu_ps(&data[i + 2].re),
                                    _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 negative = _mm_cmplt_ps(x, zero);
    const __m128 a = _mm_or_ps(_mm_and_ps(negative, _mm_xor_ps(x, sign)), _mm_andnot_ps(negative, x));
    const __m128 above = _mm_cmpgt_ps(a, lanes);
    lanes = _mm_or_ps(_mm_and_ps(above, a), _mm_andnot_ps(above, lanes));
  }
  float lane[4];
  _mm_storeu_ps(lane, lanes);
  float peak = 0.0f;
  for (float value : lane)
    if (value > peak) peak = value;
  for (; i < n; ++i) {
    const float a = absf(data[i].re);
    if (a > peak) peak = a;
  }
  return peak;
}

}  // namespace

void normalizeWave(Complex* data, uint32_t n) {
  if (n == 0) return;
  float peak = peakOf(data, n);
  if (peak < PEAK_FLOOR) peak = PEAK_FLOOR;
  const float gain = 1.0f / peak;
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    data[i].re = data[i].re * gain;
    sum += data[i].re;
  }
  const float mean = static_cast<float>(sum / static_cast<double>(n));
  for (uint32_t i = 0; i < n; ++i) data[i].re = data[i].re - mean;
}

void regenerateWave(const SynthTables& tables, const InstrumentParams& params,
                    const ModMatrix& matrix, WavetableGenerator& generator, float frequency) {
  const float fall =
      1.0f - clampf((frequency - BANDWIDTH_KNEE_HZ) * BANDWIDTH_SLOPE, 0.0f, 1.0f);
  const float bandwidthFactor = fall * fall * fall;
  const bool rebuilt = buildSpectrum(tables, params, matrix, generator, bandwidthFactor);
  // The phases read only the magnitudes, the drift and its amount, and only they move
  // the drift on. The same three as for the last wave (a still drift: amount 0, or one
  // below the threshold) give the same phases, drift and wave, so all are left out.
  const uint32_t driftBits = __builtin_bit_cast(uint32_t, generator.driftPhase);
  const uint32_t amountBits = __builtin_bit_cast(uint32_t, params[SPEC_PHASE_DRIFT]);
  if (!rebuilt && generator.waveCurrent && driftBits == generator.waveDriftBits &&
      amountBits == generator.waveAmountBits)
    return;
  generator.waveCurrent = true;
  generator.waveDriftBits = driftBits;
  generator.waveAmountBits = amountBits;
  const bool phased = applySpectralPhases(tables, params, generator);
  copyBytes(generator.wave, phased ? generator.phasedSpectrum : generator.magnitudes,
            sizeof(generator.wave));
  waveTransform(tables, generator.wave);
  normalizeWave(generator.wave, WAVE_SIZE);
}
