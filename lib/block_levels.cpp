#include "lib/block_levels.h"

#include "player/instrument_level.h"

#include <emmintrin.h>

#include "synth/instrument.h"

namespace {

constexpr float PCM_FULL_SCALE = 32767.0f;

float squareRoot(float value) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(value))); }

}  // namespace


void outputLevels(StereoBuffer output, float scale, BlockLevels& levels) {
  // Four frames a step: each scaled sample in single precision, its square added in double
  // into one of eight partial sums (a channel's low and high pairs), summed in a fixed
  // order at the end, so the result is one whatever calls it. The peak is the largest
  // magnitude, which no order changes.
  const __m128 gain = _mm_set1_ps(scale);
  const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128d sums[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  __m128 peaks = _mm_setzero_ps();
  for (uint32_t i = 0; i < BLOCK_FRAMES; i += 4) {
    const __m128 channels[2] = {_mm_mul_ps(_mm_loadu_ps(output.left + i), gain),
                                _mm_mul_ps(_mm_loadu_ps(output.right + i), gain)};
    for (int c = 0; c < 2; ++c) {
      const __m128d low = _mm_cvtps_pd(channels[c]);
      const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(channels[c], channels[c]));
      sums[2 * c] = _mm_add_pd(sums[2 * c], _mm_mul_pd(low, low));
      sums[2 * c + 1] = _mm_add_pd(sums[2 * c + 1], _mm_mul_pd(high, high));
      peaks = _mm_max_ps(peaks, _mm_and_ps(channels[c], magnitudeMask));
    }
  }
  const __m128d total = _mm_add_pd(_mm_add_pd(sums[0], sums[1]), _mm_add_pd(sums[2], sums[3]));
  const double squares = _mm_cvtsd_f64(_mm_add_sd(total, _mm_unpackhi_pd(total, total)));
  levels.rms = squareRoot(static_cast<float>(squares / (2.0 * BLOCK_FRAMES)));
  peaks = _mm_max_ps(peaks, _mm_movehl_ps(peaks, peaks));
  peaks = _mm_max_ss(peaks, _mm_shuffle_ps(peaks, peaks, 1));
  levels.peak = _mm_cvtss_f32(peaks);
}

float latestEnvelope(const Instrument& instrument) {
  // The least age; the higher voice on a tie.
  int32_t chosen = -1;
  for (int32_t v = 0; v < VOICE_COUNT_MAX; ++v) {
    const Voice& voice = instrument.voices[v];
    if (voice.sounding && (chosen < 0 || voice.age <= instrument.voices[chosen].age)) chosen = v;
  }
  return chosen < 0 ? 0.0f : instrument.voices[chosen].modMatrix.env1.level;
}

void pcmLevels(const int16_t* pcm, BlockLevels& levels) {
  // Whole numbers, eight values a step: a pair's squares sum to at most 2^31, which fits
  // an unsigned 32-bit lane; those add into 64-bit lanes. Exact, so no order matters.
  const __m128i zero = _mm_setzero_si128();
  __m128i squares = zero;
  __m128i highest = _mm_set1_epi16(0);
  __m128i lowest = _mm_set1_epi16(0);
  for (uint32_t i = 0; i < BLOCK_FRAMES * 2; i += 8) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + i));
    const __m128i pairs = _mm_madd_epi16(values, values);
    squares = _mm_add_epi64(squares, _mm_unpacklo_epi32(pairs, zero));
    squares = _mm_add_epi64(squares, _mm_unpackhi_epi32(pairs, zero));
    highest = _mm_max_epi16(highest, values);
    lowest = _mm_min_epi16(lowest, values);
  }
  int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), squares);
  int16_t tops[8], bottoms[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tops), highest);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bottoms), lowest);
  int32_t peak = 0;
  for (int k = 0; k < 8; ++k) {
    if (tops[k] > peak) peak = tops[k];
    if (-static_cast<int32_t>(bottoms[k]) > peak) peak = -static_cast<int32_t>(bottoms[k]);
  }
  // Signed, as 32-bit x86 converts those to double without a runtime.
  const float mean = static_cast<float>(static_cast<double>(lanes[0] + lanes[1]) / (2.0 * BLOCK_FRAMES));
  levels.rms = squareRoot(mean) / PCM_FULL_SCALE;
  levels.peak = static_cast<float>(peak) / PCM_FULL_SCALE;
  levels.envelope = 0.0f;
}
