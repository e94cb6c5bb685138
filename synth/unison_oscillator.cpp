#include "synth/unison_oscillator.h"

#include <xmmintrin.h>

#include "runtime/numeric.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/random.h"
#include "synth/synth_tables.h"

namespace {

// roundToInt in the hot loops, inlined: the conversion rounds to nearest, ties to even.
inline int32_t roundInline(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

constexpr float LEVEL_SCALE = 4.0f;
constexpr float GAIN_SCALE = 0.1f;
constexpr float AUDIBLE_LEVEL = 0.001f;
constexpr float FIXED_FREQ_THRESHOLD = 0.00001f;
constexpr float FIXED_FREQ_SCALE = 1000.0f;    // Hz at parameter 1
constexpr float DETUNE_SCALE = 10.0f;          // Hz at amount 1
constexpr float SPREAD_SCALE = 10.0f;          // Hz at amount 1
constexpr float DRIVE_SCALE = 32.0f;
constexpr double START_PHASE_SPREAD = 0.1;     // right phase starts up to 0.1 cycle later
constexpr float DRIFT_START_MAX = 100.0f;
constexpr uint32_t LAST_ENTRY = WAVE_SIZE - 1;
constexpr float PHASE_TO_INDEX = static_cast<float>(LAST_ENTRY);
// From 2^23 on every float is a whole number, so whole cycles leave exactly 1 behind.
constexpr float WHOLE_NUMBERS_FROM = 8388608.0f;

// Phase 1 itself is kept and reads the last entry; a right phase that starts above 1
// reads the last entry too until its first wrap.
inline float waveSample(const Complex* wave, float phase) {
  uint32_t index = static_cast<uint32_t>(roundInline(PHASE_TO_INDEX * phase));
  if (index > LAST_ENTRY) index = LAST_ENTRY;
  return wave[index].re;
}

inline float clip(float x) {
  const float upper = x < 1.0f ? x : 1.0f;
  return upper > -1.0f ? upper : -1.0f;
}

// Takes whole cycles off while the phase is above 1. One subtraction covers ordinary
// steps; larger ones take all whole cycles at once, which gives the same value as
// subtracting them one by one (exact below 2^24) without looping per cycle.
inline float wrapPhase(float phase) {
  if (phase > 1.0f) {
    phase -= 1.0f;
    if (phase > 1.0f) {
      if (phase < WHOLE_NUMBERS_FROM) {
        phase += mathFloor(1.0f - phase);
      } else {
        phase = 1.0f;
      }
    }
  }
  return phase;
}

}  // namespace

void resetOscillator(WavetableGenerator& generator) {
  Random random;
  seedFromCounter(random);
  for (uint32_t u = 0; u < UNISON_MAX; ++u) {
    const double a = nextFloat(random);
    const double b = nextFloat(random);
    generator.unisonPhases[u][0] = static_cast<float>(a);
    generator.unisonPhases[u][1] = static_cast<float>(b * START_PHASE_SPREAD + a);
  }
  generator.driftPhase = static_cast<float>(range(random, 0.0f, DRIFT_START_MAX));
  generator.phaseSteps[0] = 0.0f;
  generator.phaseSteps[1] = 0.0f;
}

void renderOscillator(const SynthTables& tables, const InstrumentParams& params,
                      const ModMatrix& matrix, float frequency, float channelGain[2],
                      WavetableGenerator& generator, float velocityFactor, StereoBuffer out,
                      uint32_t frames) {
  const float gainLeft = channelGain[0];
  const float gainRight = channelGain[1];
  const float baseLevel = params[OSC_LEVEL] * LEVEL_SCALE * velocityFactor;
  const float loudestGain = maxf(gainLeft, gainRight);
  if (!(maxf(loudestGain, baseLevel) > 0.0f)) return;

  int32_t unisonCount = roundToInt(mathRound(params[UNISON_COUNT] * UNISON_COUNT_STEPS)) + 1;
  if (unisonCount > static_cast<int32_t>(UNISON_MAX)) unisonCount = UNISON_MAX;
  const bool fixedFrequency = params[OSC_FIXED_FREQ] >= FIXED_FREQ_THRESHOLD;

  const float level = modValue(matrix, TARGET_OSC_LEVEL) * baseLevel;
  const float detuneAmount = modValue(matrix, TARGET_OSC_DETUNE) * params[OSC_DETUNE];
  const float driveAmount = modValue(matrix, TARGET_OSC_DRIVE) * params[OSC_DRIVE];
  const float spreadAmount = modValue(matrix, TARGET_UNISON_SPREAD) * params[UNISON_SPREAD];
  const float pan = clampf(modValue(matrix, TARGET_OSC_PAN) * params[OSC_PAN], 0.0f, 1.0f);
  const float pitchFactor = modValue(matrix, TARGET_OSC_PITCH);

  if (maxf(loudestGain, level) < AUDIBLE_LEVEL) return;

  const float sampleRate = static_cast<float>(tables.sampleRate);
  const float detune = DETUNE_SCALE * mathPow(detuneAmount, 3.0f);
  const float drive = driveAmount * DRIVE_SCALE + 1.0f;
  const float fixedHz = FIXED_FREQ_SCALE * mathPow(params[OSC_FIXED_FREQ], 2.0f);
  const float spread = mathPow(spreadAmount, 4.0f) / sampleRate * SPREAD_SCALE;
  const float octave = octaveFactor(params[OSC_OCTAVE]);

  float leftHz = fixedHz, rightHz = fixedHz;
  if (!fixedFrequency) {
    leftHz = octave * frequency + detune;
    rightHz = octave * frequency - detune;
  }
  generator.phaseSteps[0] = leftHz * pitchFactor / sampleRate;
  generator.phaseSteps[1] = rightHz * pitchFactor / sampleRate;

  const float g = level * GAIN_SCALE;
  const float targetLeft = pan > 0.5f ? (2.0f - 2.0f * pan) * g : g;
  const float targetRight = pan < 0.5f ? 2.0f * pan * g : g;
  const float frameCount = static_cast<float>(frames);
  const float deltaLeft = (targetLeft - gainLeft) / frameCount;
  const float deltaRight = (targetRight - gainRight) / frameCount;
  const Complex* wave = generator.wave;

  for (int32_t u = 0; u < unisonCount; ++u) {
    // A step driven below zero (by detune, spread or a negative pitch factor) is mirrored.
    if (generator.phaseSteps[0] < 0.0f) generator.phaseSteps[0] = -generator.phaseSteps[0];
    if (generator.phaseSteps[1] < 0.0f) generator.phaseSteps[1] = -generator.phaseSteps[1];
    const float stepLeft = generator.phaseSteps[0];
    const float stepRight = generator.phaseSteps[1];
    float phaseLeft = generator.unisonPhases[u][0];
    float phaseRight = generator.unisonPhases[u][1];
    float runLeft = gainLeft, runRight = gainRight;
    for (uint32_t j = 0; j < frames; ++j) {
      out.left[j] += clip(waveSample(wave, phaseLeft) * drive) * runLeft;
      out.right[j] += clip(waveSample(wave, phaseRight) * drive) * runRight;
      phaseLeft = wrapPhase(phaseLeft + stepLeft);
      phaseRight = wrapPhase(phaseRight + stepRight);
      runLeft += deltaLeft;
      runRight += deltaRight;
    }
    generator.unisonPhases[u][0] = phaseLeft;
    generator.unisonPhases[u][1] = phaseRight;
    generator.phaseSteps[0] = stepLeft + spread;
    generator.phaseSteps[1] = stepRight - spread;
  }

  channelGain[0] = targetLeft;
  channelGain[1] = targetRight;
}
