/*
 * Turns a voice's parameters, modulation and pitch into the numbers of one block, then adds that
 * block's detuned copies to a buffer. Both setOscillator forms share decodeOscillator, which
 * changes no voice state; renderOscillator then takes the decoded block through startCopies, one
 * frame loop and finishCopies. The gain ramp is measured from channelGain as it stands at
 * decoding, so each block must be decoded after the previous one has rendered and before its own
 * render moves the gains.
 */
#include "synth/unison_oscillator.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include "runtime/numeric.h"
#include "runtime/vector_form.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/random.h"
#include "synth/synth_tables.h"
#include "synth/unison_copies.h"
#include "synth/unison_copies_avx2.h"

namespace {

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

}  // namespace

void resetOscillator(WavetableGenerator& generator, RandomSource& source) {
  Random random;
  seedFromCounter(random, source);
  // Phases are drawn for all UNISON_MAX copies, whatever count is in use, so the drift draw below
  // always takes the same place in the random sequence.
  for (uint32_t u = 0; u < UNISON_MAX; ++u) {
    const double a = nextFloat(random);
    const double b = nextFloat(random);
    generator.unisonPhases[u][0] = static_cast<float>(a);
    // The sum is not wrapped: a = 0.95 and b = 0.8 store 1.03.
    generator.unisonPhases[u][1] = static_cast<float>(b * START_PHASE_SPREAD + a);
  }
  generator.driftPhase = static_cast<float>(range(random, 0.0f, DRIFT_START_MAX));
  generator.phaseSteps[0] = 0.0f;
  generator.phaseSteps[1] = 0.0f;
}


namespace {

// The set step at a sample rate, written once for both public forms.
// The rate is read where it is used, as the tables' form always read it.
[[gnu::always_inline]] inline OscillatorBlock decodeOscillator(
    const uint32_t& rate, const InstrumentParams& params, const ModMatrix& matrix, float frequency,
    const float channelGain[2], float velocityFactor, uint32_t frames) {
  OscillatorBlock block;
  // On an early return only this flag is set, so callers must test it before reading any other
  // field.
  block.audible = false;
  const float gainLeft = channelGain[0];
  const float gainRight = channelGain[1];
  const float baseLevel = params[OSC_LEVEL] * LEVEL_SCALE * velocityFactor;
  const float loudestGain = maxf(gainLeft, gainRight);
  // The current gains count too: a voice whose velocity factor has dropped to 0 still renders
  // while its gain is above zero, and so ramps down instead of stopping dead.
  if (!(maxf(loudestGain, baseLevel) > 0.0f)) return block;

  // A product of 2.4 rounds to 2 and gives 3 copies; a parameter of 0 gives one.
  int32_t unisonCount = roundToInt(mathRound(params[UNISON_COUNT] * UNISON_COUNT_STEPS)) + 1;
  if (unisonCount > static_cast<int32_t>(UNISON_MAX)) unisonCount = UNISON_MAX;
  const bool fixedFrequency = params[OSC_FIXED_FREQ] >= FIXED_FREQ_THRESHOLD;

  const float level = modValue(matrix, TARGET_OSC_LEVEL) * baseLevel;
  const float detuneAmount = modValue(matrix, TARGET_OSC_DETUNE) * params[OSC_DETUNE];
  const float driveAmount = modValue(matrix, TARGET_OSC_DRIVE) * params[OSC_DRIVE];
  const float spreadAmount = modValue(matrix, TARGET_UNISON_SPREAD) * params[UNISON_SPREAD];
  const float pan = clampf(modValue(matrix, TARGET_OSC_PAN) * params[OSC_PAN], 0.0f, 1.0f);
  const float pitchFactor = modValue(matrix, TARGET_OSC_PITCH);

  if (maxf(loudestGain, level) < AUDIBLE_LEVEL) return block;

  const float sampleRate = static_cast<float>(rate);
  // The cube makes small amounts fine: 0.5 gives 1.25 Hz, added on the left and taken off on the
  // right, so the channels sit 2.5 Hz apart before pitch modulation.
  const float detune = DETUNE_SCALE * mathPow(detuneAmount, 3.0f);
  block.drive = driveAmount * DRIVE_SCALE + 1.0f;
  const float spread = mathPow(spreadAmount, 4.0f) / sampleRate * SPREAD_SCALE;

  float leftHz, rightHz;
  if (fixedFrequency) {
    // Note pitch, octave and detune drop out here, but the pitch factor and the spread still
    // apply. A parameter of 0.5 gives 250 Hz.
    leftHz = rightHz = FIXED_FREQ_SCALE * mathPow(params[OSC_FIXED_FREQ], 2.0f);
  } else {
    const float octave = octaveFactor(params[OSC_OCTAVE]);
    leftHz = octave * frequency + detune;
    rightHz = octave * frequency - detune;
  }
  float stepLeft = leftHz * pitchFactor / sampleRate;
  float stepRight = rightHz * pitchFactor / sampleRate;
  for (int32_t u = 0; u < unisonCount; ++u) {
    // A step driven below zero (by detune, spread or a negative pitch factor) is mirrored.
    if (stepLeft < 0.0f) stepLeft = -stepLeft;
    if (stepRight < 0.0f) stepRight = -stepRight;
    block.steps[u][0] = stepLeft;
    block.steps[u][1] = stepRight;
    stepLeft = stepLeft + spread;
    // The walk goes on from the mirrored value: a right step of 0.001 with a spread of 0.003
    // stores 0.001, 0.002, 0.001.
    stepRight = stepRight - spread;
  }
  // These lie one spread beyond the last copy and are not mirrored, so they can be negative.
  block.nextSteps[0] = stepLeft;
  block.nextSteps[1] = stepRight;
  block.copies = static_cast<uint32_t>(unisonCount);

  const float g = level * GAIN_SCALE;
  // Pan lowers only the far side: 0.5 leaves both at g, 0.75 gives left 0.5 g and right g.
  block.targetGain[0] = pan > 0.5f ? (2.0f - 2.0f * pan) * g : g;
  block.targetGain[1] = pan < 0.5f ? 2.0f * pan * g : g;
  const float frameCount = static_cast<float>(frames);
  // Needs frames above zero.
  block.gainDelta[0] = (block.targetGain[0] - gainLeft) / frameCount;
  block.gainDelta[1] = (block.targetGain[1] - gainRight) / frameCount;
  block.audible = true;
  return block;
}

}  // namespace

OscillatorBlock setOscillator(const SynthTables& tables, const InstrumentParams& params,
                              const ModMatrix& matrix, float frequency,
                              const float channelGain[2], float velocityFactor,
                              uint32_t frames) {
  return decodeOscillator(tables.sampleRate, params, matrix, frequency, channelGain,
                          velocityFactor, frames);
}

OscillatorBlock setOscillator(uint32_t sampleRate, const InstrumentParams& params,
                              const ModMatrix& matrix, float frequency,
                              const float channelGain[2], float velocityFactor,
                              uint32_t frames) {
  return decodeOscillator(sampleRate, params, matrix, frequency, channelGain, velocityFactor,
                          frames);
}

void renderOscillator(const OscillatorBlock& block, WavetableGenerator& generator,
                      float channelGain[2], StereoBuffer out, uint32_t frames) {
  if (!block.audible) return;
  CopyRun run;
  startCopies(block, generator, channelGain, run);
#if BR_HAVE_AVX2
  // A block that may wrap a phase twice in a frame is rare: it keeps the SSE2 loops.
  if (run.singleWraps && useAvx2()) {
    runCopiesAvx2(run, out, frames);
    // Must follow the loop, which has moved the phases and ramps held in run.
    finishCopies(block, run, generator, channelGain);
    return;
  }
#endif
  runCopies(run, out, frames, [](uint32_t) { return NothingBeside{}; });
  finishCopies(block, run, generator, channelGain);
}
