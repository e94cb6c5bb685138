/*
 * Splits a stereo block into low, mid and high bands, scales each by its own gain and sums them
 * back in place. processEqualizer decodes gains and filter coefficients once per block, then runs
 * both channels of a frame together through two low-pass cascades. The high and mid bands are what
 * remains when the cascades are subtracted from the input of three frames earlier. Filter stages
 * and those past inputs carry over between blocks in the state.
 */
#include "effects/equalizer.h"

#include "effects/effect_state.h"
#include "runtime/numeric.h"
#include "synth/params.h"

namespace {

constexpr float LOW_CORNER = 2764.6015625f;      // pi x 880 in single precision
constexpr float HIGH_CORNER = 15707.9638671875f;  // pi x 5,000 in single precision
constexpr float GAIN_KNEE = 0.5f;
constexpr float BOOST_SCALE = 10.0f;

// Four one-pole stages in series, each fed the value just computed for the one before.
inline __m128 runCascade(__m128 (&stage)[EQUALIZER_STAGES], __m128 coefficient, __m128 x) {
  __m128 in = x;
  for (int k = 0; k < EQUALIZER_STAGES; ++k) {
    stage[k] = _mm_add_ps(stage[k], _mm_mul_ps(coefficient, _mm_sub_ps(in, stage[k])));
    in = stage[k];
  }
  return in;
}

// The set step, written once for the process (which takes it in line) and setEqualizer.
[[gnu::always_inline]] inline EqualizerSettings decodeEqualizer(uint32_t sampleRate,
                                                                const InstrumentParams& params) {
  EqualizerSettings s;
  s.gainLow = _mm_set1_ps(equalizerGain(params[EQ_LOW]));
  s.gainMid = _mm_set1_ps(equalizerGain(params[EQ_MID]));
  s.gainHigh = _mm_set1_ps(equalizerGain(params[EQ_HIGH]));
  const float rate = static_cast<float>(sampleRate);
  // The coefficient is 2 sin(pi f / rate): at 44,100 Hz about 0.125 for the 880 Hz corner and
  // 0.697 for the 5,000 Hz one.
  s.lowCoefficient = _mm_set1_ps(2.0f * mathSin(LOW_CORNER / rate));
  s.highCoefficient = _mm_set1_ps(2.0f * mathSin(HIGH_CORNER / rate));
  return s;
}

}  // namespace

float equalizerGain(float parameter) {
  if (parameter <= GAIN_KNEE) return 2.0f * parameter;
  return mathPow(2.0f * parameter - 1.0f, 2.0f) * BOOST_SCALE + 1.0f;
}

EqualizerSettings setEqualizer(uint32_t sampleRate, const InstrumentParams& params) {
  return decodeEqualizer(sampleRate, params);
}

void* createEqualizer() { return allocateState<Equalizer>(); }

void processEqualizer(void* state, uint32_t sampleRate, const InstrumentParams& params,
                      StereoBuffer buffer, uint32_t frames) {
  Equalizer& eq = *static_cast<Equalizer*>(state);
  const EqualizerSettings s = decodeEqualizer(sampleRate, params);
  const __m128 gainLow = s.gainLow;
  const __m128 gainMid = s.gainMid;
  const __m128 gainHigh = s.gainHigh;
  const __m128 lf = s.lowCoefficient;
  const __m128 hf = s.highCoefficient;

  __m128 low[EQUALIZER_STAGES];
  __m128 high[EQUALIZER_STAGES];
  for (int k = 0; k < EQUALIZER_STAGES; ++k) {
    low[k] = eq.low[k];
    high[k] = eq.high[k];
  }
  __m128 prev1 = eq.previous[0], prev2 = eq.previous[1], prev3 = eq.previous[2];
  for (uint32_t j = 0; j < frames; ++j) {
    const __m128 x = stereoLanes(buffer.left[j], buffer.right[j]);
    const __m128 l = runCascade(low, lf, x);
    // prev3 must be read before the shift below; here it still holds the input from three frames
    // back.
    const __m128 h = _mm_sub_ps(prev3, runCascade(high, hf, x));
    // Taking mid as the remainder makes the three bands add up to prev3, so with all gains at 1
    // the output is the input three frames late, apart from rounding.
    const __m128 m = _mm_sub_ps(prev3, _mm_add_ps(h, l));
    prev3 = prev2;
    prev2 = prev1;
    prev1 = x;
    const __m128 out = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m, gainMid), _mm_mul_ps(l, gainLow)),
                                  _mm_mul_ps(h, gainHigh));
    buffer.left[j] = leftLane(out);
    buffer.right[j] = rightLane(out);
  }
  // Without this write-back the next block would resume from old filter values and click at the
  // boundary.
  for (int k = 0; k < EQUALIZER_STAGES; ++k) {
    eq.low[k] = low[k];
    eq.high[k] = high[k];
  }
  eq.previous[0] = prev1;
  eq.previous[1] = prev2;
  eq.previous[2] = prev3;
}
