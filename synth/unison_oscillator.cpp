#include "synth/unison_oscillator.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include "runtime/numeric.h"
#include "synth/ladder.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/random.h"
#include "synth/synth_tables.h"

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
constexpr float PHASE_TO_INDEX = static_cast<float>(WAVE_SIZE - 1);
// From 2^23 on every float is a whole number, so whole cycles leave exactly 1 behind.
constexpr float WHOLE_NUMBERS_FROM = 8388608.0f;

constexpr uint32_t LANES = 4;
// Frames per pass over the unison copies; bounds the scratch on the stack.
constexpr uint32_t CHUNK_FRAMES = 128;

inline float clip(float x) {
  const float upper = x < 1.0f ? x : 1.0f;
  return upper > -1.0f ? upper : -1.0f;
}

// The rare tail of a phase wrap: after one cycle is off, a phase still above 1 loses all
// whole cycles at once, which gives the same value as subtracting them one by one (exact
// below 2^24) without looping per cycle.
inline float wrapLargePhase(float phase) {
  if (phase < WHOLE_NUMBERS_FROM) return phase + mathFloor(1.0f - phase);
  return 1.0f;
}

// Four unison copies of one channel, one per lane: the phase advance and wrap of each,
// lane by lane exactly as one copy alone would do it. Phases and steps of at most 1 never
// need a second wrap, so those blocks skip the test for it.
template <bool mayWrapTwice>
inline __m128 advancePhases(__m128 phase, __m128 step) {
  const __m128 one = _mm_set1_ps(1.0f);
  phase = _mm_add_ps(phase, step);
  phase = _mm_sub_ps(phase, _mm_and_ps(_mm_cmpgt_ps(phase, one), one));
  if (mayWrapTwice && _mm_movemask_ps(_mm_cmpgt_ps(phase, one)) != 0) {
    float lanes[LANES];
    _mm_storeu_ps(lanes, phase);
    for (float& lane : lanes) {
      if (lane > 1.0f) lane = wrapLargePhase(lane);
    }
    phase = _mm_loadu_ps(lanes);
  }
  return phase;
}

inline bool allAtMostOne(__m128 v) {
  return _mm_movemask_ps(_mm_cmple_ps(v, _mm_set1_ps(1.0f))) == 0xF;
}

// Table entries round(511 x phase) of four copies. Phase 1 itself is kept and reads the
// last entry; a right phase that starts above 1 reads the last entry too until its first
// wrap, and so does a phase that is not a number (the minimum gives its second operand
// then). Phases are never negative (they start at 0 or above and only grow by
// non-negative steps or lose whole cycles while above 1); the maximum keeps even a
// stray one inside the table. Phases and steps that start between 0 and 1 keep the
// phases there (one wrap a frame brings each back to at most 1), so such blocks need
// neither limit.
template <bool limit>
inline __m128i waveIndices(__m128 phase) {
  const __m128 limited =
      limit ? _mm_max_ps(_mm_min_ps(phase, _mm_set1_ps(1.0f)), _mm_setzero_ps()) : phase;
  return _mm_cvtps_epi32(_mm_mul_ps(_mm_set1_ps(PHASE_TO_INDEX), limited));
}

// Reads the shaped samples of four copies for one frame: lane u of frame j lands at
// rows[4 j + u]. The indices are entries of the table, never negative, so they are read
// as unsigned words, which index without widening their sign.
inline void gatherFrame(const float* shaped, __m128i indices, float* rows) {
  uint32_t at[LANES];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), indices);
  _mm_storeu_ps(rows, _mm_set_ps(shaped[at[3]], shaped[at[2]], shaped[at[1]], shaped[at[0]]));
}

// Both channels of two copies per vector: lane 2 u + c of the flat lanes holds channel c
// (0 left, 1 right) of copy u, so vector v holds copies 2 v and 2 v + 1. Every lane does
// the operations of its copy and channel alone.
constexpr uint32_t COPIES_PER_VECTOR = 2;
constexpr uint32_t MAX_VECTORS = (UNISON_MAX + COPIES_PER_VECTOR - 1) / COPIES_PER_VECTOR;
using Rows = float[CHUNK_FRAMES * LANES];

// A ladder over the frames before a chunk, whose samples are final, stepped a frame at
// a time in the chunk's frame loop on a copy of the cursor, which the loop keeps in
// registers; one whose end is 0 does nothing.
struct NoShadow {
  struct Local {};
  Local start() const { return {}; }
  void step(Local&) const {}
  void finish(const Local&) const {}
};
struct LadderShadow {
  LadderCursor* cursor;
  uint32_t end;
  LadderCursor start() const { return *cursor; }
  [[gnu::always_inline]] void step(LadderCursor& local) const { local.stepOne(end); }
  void finish(const LadderCursor& local) const {
    *cursor = local;
    cursor->stepTo(end);
  }
};

// One chunk of some vectors: their table samples, lane l of frame j of vector v at
// rows[v][4 j + l], and the phases moved on by count frames. The vectors advance in the
// same frame loop, so that their phase recursions overlap in the processor, and so does
// the shadow's.
template <uint32_t VECTORS, bool mayWrapTwice, typename Shadow>
[[gnu::noinline]] void gatherChunk(const float* shaped, __m128* phases, const __m128* steps,
                                   Rows* rows, uint32_t count, Shadow shadow) {
  __m128 running[VECTORS];
  for (uint32_t v = 0; v < VECTORS; ++v) running[v] = phases[v];
  auto local = shadow.start();
  for (uint32_t j = 0; j < count; ++j) {
    for (uint32_t v = 0; v < VECTORS; ++v) {
      gatherFrame(shaped, waveIndices<mayWrapTwice>(running[v]), rows[v] + LANES * j);
      running[v] = advancePhases<mayWrapTwice>(running[v], steps[v]);
    }
    shadow.step(local);
  }
  shadow.finish(local);
  for (uint32_t v = 0; v < VECTORS; ++v) phases[v] = running[v];
}

// Vectors move on independently, so they may go in any split: at most three at a time,
// which spares the code of more copies. Phases or steps above 1 are rare (a pitch past
// the sample rate) and go one vector at a time, with the ladder after them. The shadow
// goes with the first split.
void gatherChunks(uint32_t vectors, const float* shaped, __m128* phases, const __m128* steps,
                  Rows* rows, uint32_t count, bool mayWrapTwice, LadderShadow shadow) {
  if (mayWrapTwice) {
    for (uint32_t v = 0; v < vectors; ++v)
      gatherChunk<1, true>(shaped, phases + v, steps + v, rows + v, count, NoShadow{});
    return;
  }
  for (uint32_t v = 0; v < vectors;) {
    const uint32_t left = vectors - v;
    const uint32_t take = left == 4 ? 2 : left < 3 ? left : 3;
    if (take == 1) gatherChunk<1, false>(shaped, phases + v, steps + v, rows + v, count, NoShadow{});
    if (take == 2) gatherChunk<2, false>(shaped, phases + v, steps + v, rows + v, count, shadow);
    if (take == 3) gatherChunk<3, false>(shaped, phases + v, steps + v, rows + v, count, shadow);
    shadow.end = 0;
    v += take;
  }
}

// Adds the gathered copies of one vector into both channels: per frame, copy by copy in
// order, each at its channel's running gain; the second copy only when pair. Four frames
// at a time turn the lanes of four frames into four lanes of frames: left and right of
// the first copy, then of the second.
void addCopyPair(StereoBuffer out, const float* rows, const float* gainsLeft,
                 const float* gainsRight, uint32_t frames, bool pair) {
  uint32_t j = 0;
  for (; j + LANES <= frames; j += LANES) {
    __m128 firstLeft = _mm_loadu_ps(rows + LANES * j);
    __m128 firstRight = _mm_loadu_ps(rows + LANES * (j + 1));
    __m128 secondLeft = _mm_loadu_ps(rows + LANES * (j + 2));
    __m128 secondRight = _mm_loadu_ps(rows + LANES * (j + 3));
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
    const float* frame = rows + LANES * j;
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

namespace {

// A block whose copies are silent, or run without the ladder inside, still runs it.
[[gnu::noinline]] void filterAlone(Filter* lowPass, StereoBuffer out, uint32_t frames) {
  if (lowPass != nullptr) processFilter(*lowPass, FILTER_LOWPASS, out, frames);
}

}  // namespace

void renderOscillator(const SynthTables& tables, const InstrumentParams& params,
                      const ModMatrix& matrix, float frequency, float channelGain[2],
                      WavetableGenerator& generator, float velocityFactor, StereoBuffer out,
                      uint32_t frames, Filter* lowPass) {
  const float gainLeft = channelGain[0];
  const float gainRight = channelGain[1];
  const float baseLevel = params[OSC_LEVEL] * LEVEL_SCALE * velocityFactor;
  const float loudestGain = maxf(gainLeft, gainRight);
  if (!(maxf(loudestGain, baseLevel) > 0.0f)) return filterAlone(lowPass, out, frames);

  int32_t unisonCount = roundToInt(mathRound(params[UNISON_COUNT] * UNISON_COUNT_STEPS)) + 1;
  if (unisonCount > static_cast<int32_t>(UNISON_MAX)) unisonCount = UNISON_MAX;
  const bool fixedFrequency = params[OSC_FIXED_FREQ] >= FIXED_FREQ_THRESHOLD;

  const float level = modValue(matrix, TARGET_OSC_LEVEL) * baseLevel;
  const float detuneAmount = modValue(matrix, TARGET_OSC_DETUNE) * params[OSC_DETUNE];
  const float driveAmount = modValue(matrix, TARGET_OSC_DRIVE) * params[OSC_DRIVE];
  const float spreadAmount = modValue(matrix, TARGET_UNISON_SPREAD) * params[UNISON_SPREAD];
  const float pan = clampf(modValue(matrix, TARGET_OSC_PAN) * params[OSC_PAN], 0.0f, 1.0f);
  const float pitchFactor = modValue(matrix, TARGET_OSC_PITCH);

  if (maxf(loudestGain, level) < AUDIBLE_LEVEL) return filterAlone(lowPass, out, frames);

  const float sampleRate = static_cast<float>(tables.sampleRate);
  const float detune = DETUNE_SCALE * mathPow(detuneAmount, 3.0f);
  const float drive = driveAmount * DRIVE_SCALE + 1.0f;
  const float spread = mathPow(spreadAmount, 4.0f) / sampleRate * SPREAD_SCALE;

  float leftHz, rightHz;
  if (fixedFrequency) {
    leftHz = rightHz = FIXED_FREQ_SCALE * mathPow(params[OSC_FIXED_FREQ], 2.0f);
  } else {
    const float octave = octaveFactor(params[OSC_OCTAVE]);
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

  // Everything a copy reads that does not depend on its phase is the same for every
  // copy, so it is computed once: the clipped, driven wave, the gain ramps and the steps.
  float shaped[WAVE_SIZE];
  for (uint32_t i = 0; i < WAVE_SIZE; ++i) shaped[i] = clip(generator.wave[i].re * drive);

  float phases[MAX_VECTORS * LANES] = {};
  float steps[MAX_VECTORS * LANES] = {};
  for (int32_t u = 0; u < unisonCount; ++u) {
    // A step driven below zero (by detune, spread or a negative pitch factor) is mirrored.
    if (generator.phaseSteps[0] < 0.0f) generator.phaseSteps[0] = -generator.phaseSteps[0];
    if (generator.phaseSteps[1] < 0.0f) generator.phaseSteps[1] = -generator.phaseSteps[1];
    steps[2 * u] = generator.phaseSteps[0];
    steps[2 * u + 1] = generator.phaseSteps[1];
    phases[2 * u] = generator.unisonPhases[u][0];
    phases[2 * u + 1] = generator.unisonPhases[u][1];
    generator.phaseSteps[0] = steps[2 * u] + spread;
    generator.phaseSteps[1] = steps[2 * u + 1] - spread;
  }

  const uint32_t copies = static_cast<uint32_t>(unisonCount);
  const uint32_t vectors = (copies + COPIES_PER_VECTOR - 1) / COPIES_PER_VECTOR;
  __m128 phaseLanes[MAX_VECTORS], stepLanes[MAX_VECTORS];
  bool singleWraps = true;
  for (uint32_t v = 0; v < vectors; ++v) {
    stepLanes[v] = _mm_loadu_ps(steps + LANES * v);
    phaseLanes[v] = _mm_loadu_ps(phases + LANES * v);
    singleWraps = singleWraps && allAtMostOne(phaseLanes[v]) && allAtMostOne(stepLanes[v]);
  }
  float runLeft = gainLeft, runRight = gainRight;
  float rampLeft[CHUNK_FRAMES], rampRight[CHUNK_FRAMES];
  Rows rows[MAX_VECTORS];
  // The ladder of a chunk's frames runs in the next chunk's frame loop. Beside one vector
  // of copies it would wait on itself most of the time anyway: it runs after them, which
  // spares the code of one more loop with it inside.
  Filter* inside = vectors > 1 ? lowPass : nullptr;
  LadderCursor ladder;
  ladder.at = 0;
  if (inside != nullptr) ladder = startLadder(*inside, out);
  for (uint32_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const uint32_t count = frames - first < CHUNK_FRAMES ? frames - first : CHUNK_FRAMES;
    for (uint32_t j = 0; j < count; ++j) {
      rampLeft[j] = runLeft;
      rampRight[j] = runRight;
      runLeft += deltaLeft;
      runRight += deltaRight;
    }
    // Phases and steps of at most 1 stay so, one wrap a frame at most; a block that
    // starts otherwise keeps the second wrap test throughout, which changes no phase.
    const LadderShadow shadow = {&ladder, inside != nullptr ? first : 0};
    gatherChunks(vectors, shaped, phaseLanes, stepLanes, rows, count, !singleWraps, shadow);
    const StereoBuffer chunk = {out.left + first, out.right + first};
    for (uint32_t v = 0; v < vectors; ++v)
      addCopyPair(chunk, rows[v], rampLeft, rampRight, count, COPIES_PER_VECTOR * v + 1 < copies);
  }
  for (uint32_t v = 0; v < vectors; ++v) _mm_storeu_ps(phases + LANES * v, phaseLanes[v]);
  for (int32_t u = 0; u < unisonCount; ++u) {
    generator.unisonPhases[u][0] = phases[2 * u];
    generator.unisonPhases[u][1] = phases[2 * u + 1];
  }

  channelGain[0] = targetLeft;
  channelGain[1] = targetRight;
  if (inside == nullptr) return filterAlone(lowPass, out, frames);
  ladder.stepTo(frames);
  finishLadder(*inside, ladder);
}
