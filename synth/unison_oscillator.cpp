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

inline float clip(float x) {
  const float upper = x < 1.0f ? x : 1.0f;
  return upper > -1.0f ? upper : -1.0f;
}

inline bool allAtMostOne(__m128 v) {
  return _mm_movemask_ps(_mm_cmple_ps(v, _mm_set1_ps(1.0f))) == 0xF;
}

// Adds the gathered copies of one vector into both channels: per frame, copy by copy in
// order, each at its channel's running gain; the second copy only when pair. Four frames
// at a time turn the lanes of four frames into four lanes of frames: left and right of
// the first copy, then of the second.
void addCopyPair(StereoBuffer out, const float* rows, const float* gainsLeft,
                 const float* gainsRight, uint32_t frames, bool pair) {
  uint32_t j = 0;
  for (; j + COPY_LANES <= frames; j += COPY_LANES) {
    __m128 firstLeft = _mm_loadu_ps(rows + COPY_LANES * j);
    __m128 firstRight = _mm_loadu_ps(rows + COPY_LANES * (j + 1));
    __m128 secondLeft = _mm_loadu_ps(rows + COPY_LANES * (j + 2));
    __m128 secondRight = _mm_loadu_ps(rows + COPY_LANES * (j + 3));
    _MM_TRANSPOSE4_PS(firstLeft, firstRight, secondLeft, secondRight);
    const __m128 gainLeft = _mm_loadu_ps(gainsLeft + j);
    const __m128 gainRight = _mm_loadu_ps(gainsRight + j);
    __m128 left = _mm_add_ps(_mm_loadu_ps(out.left + j), _mm_mul_ps(firstLeft, gainLeft));
    __m128 right = _mm_add_ps(_mm_loadu_ps(out.right + j), _mm_mul_ps(firstRight, gainRight));
    if (pair) {
      left = _mm_add_ps(left, _mm_mul_ps(secondLeft, gainLeft));
      right = _mm_add_ps(right, _mm_mul_ps(secondRight, gainRight));
    }
    _mm_storeu_ps(out.left + j, left);
    _mm_storeu_ps(out.right + j, right);
  }
  for (; j < frames; ++j) {
    const float* frame = rows + COPY_LANES * j;
    float left = out.left[j] + frame[0] * gainsLeft[j];
    float right = out.right[j] + frame[1] * gainsRight[j];
    if (pair) {
      left += frame[2] * gainsLeft[j];
      right += frame[3] * gainsRight[j];
    }
    out.left[j] = left;
    out.right[j] = right;
  }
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


OscillatorBlock setOscillator(const SynthTables& tables, const InstrumentParams& params,
                              const ModMatrix& matrix, float frequency,
                              const float channelGain[2], float velocityFactor,
                              uint32_t frames) {
  OscillatorBlock block;
  block.audible = false;
  const float gainLeft = channelGain[0];
  const float gainRight = channelGain[1];
  const float baseLevel = params[OSC_LEVEL] * LEVEL_SCALE * velocityFactor;
  const float loudestGain = maxf(gainLeft, gainRight);
  if (!(maxf(loudestGain, baseLevel) > 0.0f)) return block;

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

  const float sampleRate = static_cast<float>(tables.sampleRate);
  const float detune = DETUNE_SCALE * mathPow(detuneAmount, 3.0f);
  block.drive = driveAmount * DRIVE_SCALE + 1.0f;
  const float spread = mathPow(spreadAmount, 4.0f) / sampleRate * SPREAD_SCALE;

  float leftHz, rightHz;
  if (fixedFrequency) {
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
    stepRight = stepRight - spread;
  }
  block.nextSteps[0] = stepLeft;
  block.nextSteps[1] = stepRight;
  block.copies = static_cast<uint32_t>(unisonCount);

  const float g = level * GAIN_SCALE;
  block.targetGain[0] = pan > 0.5f ? (2.0f - 2.0f * pan) * g : g;
  block.targetGain[1] = pan < 0.5f ? 2.0f * pan * g : g;
  const float frameCount = static_cast<float>(frames);
  block.gainDelta[0] = (block.targetGain[0] - gainLeft) / frameCount;
  block.gainDelta[1] = (block.targetGain[1] - gainRight) / frameCount;
  block.audible = true;
  return block;
}

// Everything a copy reads that does not depend on its phase is the same for every copy,
// so it is made once: the clipped, driven wave, the gain ramps and the steps.
void startCopies(const OscillatorBlock& block, const WavetableGenerator& generator,
                 const float channelGain[2], CopyRun& run) {
  for (uint32_t i = 0; i < WAVE_SIZE; ++i) run.shaped[i] = clip(generator.wave[i].re * block.drive);
  float phases[MAX_VECTORS * COPY_LANES] = {};
  float steps[MAX_VECTORS * COPY_LANES] = {};
  for (uint32_t u = 0; u < block.copies; ++u) {
    steps[2 * u] = block.steps[u][0];
    steps[2 * u + 1] = block.steps[u][1];
    phases[2 * u] = generator.unisonPhases[u][0];
    phases[2 * u + 1] = generator.unisonPhases[u][1];
  }
  run.copies = block.copies;
  run.vectors = (block.copies + COPIES_PER_VECTOR - 1) / COPIES_PER_VECTOR;
  run.singleWraps = true;
  for (uint32_t v = 0; v < run.vectors; ++v) {
    run.steps[v] = _mm_loadu_ps(steps + COPY_LANES * v);
    run.phases[v] = _mm_loadu_ps(phases + COPY_LANES * v);
    run.singleWraps = run.singleWraps && allAtMostOne(run.phases[v]) && allAtMostOne(run.steps[v]);
  }
  run.runLeft = channelGain[0];
  run.runRight = channelGain[1];
  run.deltaLeft = block.gainDelta[0];
  run.deltaRight = block.gainDelta[1];
}

void finishCopies(const OscillatorBlock& block, const CopyRun& run,
                  WavetableGenerator& generator, float channelGain[2]) {
  float phases[MAX_VECTORS * COPY_LANES];
  for (uint32_t v = 0; v < run.vectors; ++v) _mm_storeu_ps(phases + COPY_LANES * v, run.phases[v]);
  for (uint32_t u = 0; u < block.copies; ++u) {
    generator.unisonPhases[u][0] = phases[2 * u];
    generator.unisonPhases[u][1] = phases[2 * u + 1];
  }
  generator.phaseSteps[0] = block.nextSteps[0];
  generator.phaseSteps[1] = block.nextSteps[1];
  channelGain[0] = block.targetGain[0];
  channelGain[1] = block.targetGain[1];
}

void gatherWrappingChunks(CopyRun& run, Rows* rows, uint32_t count) {
  for (uint32_t v = 0; v < run.vectors; ++v)
    gatherChunk<1, true>(run.shaped, run.phases + v, run.steps + v, rows + v, count,
                         NothingBeside{});
}

void gatherOneVector(const float* shaped, __m128* phases, const __m128* steps, Rows* rows,
                     uint32_t count) {
  gatherChunk<1, false>(shaped, phases, steps, rows, count, NothingBeside{});
}

void rampChunk(CopyRun& run, float* rampLeft, float* rampRight, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j) {
    rampLeft[j] = run.runLeft;
    rampRight[j] = run.runRight;
    run.runLeft += run.deltaLeft;
    run.runRight += run.deltaRight;
  }
}

void addChunk(const CopyRun& run, StereoBuffer chunk, const Rows* rows, const float* rampLeft,
              const float* rampRight, uint32_t count) {
  for (uint32_t v = 0; v < run.vectors; ++v)
    addCopyPair(chunk, rows[v], rampLeft, rampRight, count, COPIES_PER_VECTOR * v + 1 < run.copies);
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
    finishCopies(block, run, generator, channelGain);
    return;
  }
#endif
  runCopies(run, out, frames, [](uint32_t) { return NothingBeside{}; });
  finishCopies(block, run, generator, channelGain);
}
