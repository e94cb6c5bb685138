// The unison oscillator's frame loops: a block's copies four lanes at a time, chunk by
// chunk. Shared by the oscillator alone and by the voice kernel that runs a low-pass
// beside them, which each instantiate the loops with what they carry beside the copies.
#pragma once
#include <cstdint>
#include <emmintrin.h>
#include <xmmintrin.h>

#include "player/stereo_buffer.h"
#include "runtime/numeric.h"
#include "synth/unison_oscillator.h"
#include "synth/wavetable.h"

constexpr uint32_t COPY_LANES = 4;
// Frames per pass over the unison copies; bounds the scratch on the stack.
constexpr uint32_t CHUNK_FRAMES = 128;
// Both channels of two copies per vector: lane 2 u + c of the flat lanes holds channel c
// (0 left, 1 right) of copy u, so vector v holds copies 2 v and 2 v + 1. Every lane does
// the operations of its copy and channel alone.
constexpr uint32_t COPIES_PER_VECTOR = 2;
constexpr uint32_t MAX_VECTORS = (UNISON_MAX + COPIES_PER_VECTOR - 1) / COPIES_PER_VECTOR;
constexpr float PHASE_TO_INDEX = static_cast<float>(WAVE_SIZE - 1);
// From 2^23 on every float is a whole number, so whole cycles leave exactly 1 behind.
constexpr float WHOLE_NUMBERS_FROM = 8388608.0f;
using Rows = float[CHUNK_FRAMES * COPY_LANES];

// A block's copies in vectors, ready for the frame loops, and the gains' ramps as they run.
struct CopyRun {
  float shaped[WAVE_SIZE];   // the clipped, driven wave every copy reads
  __m128 phases[MAX_VECTORS];
  __m128 steps[MAX_VECTORS];
  uint32_t copies;
  uint32_t vectors;
  bool singleWraps;   // phases and steps of at most 1: one wrap a frame at most
  float runLeft, runRight;
  float deltaLeft, deltaRight;
};

// An audible block's run from the generator's phases and the voice's gains, and back.
void startCopies(const OscillatorBlock& block, const WavetableGenerator& generator,
                 const float channelGain[2], CopyRun& run);
void finishCopies(const OscillatorBlock& block, const CopyRun& run,
                  WavetableGenerator& generator, float channelGain[2]);
// Phases or steps above 1 are rare (a pitch past the sample rate): such a block's
// vectors go one at a time, with nothing beside them.
void gatherWrappingChunks(CopyRun& run, Rows* rows, uint32_t count);
// One vector's chunk alone.
void gatherOneVector(const float* shaped, __m128* phases, const __m128* steps, Rows* rows,
                     uint32_t count);
// The chunk's gain ramps, and the gathered copies of every vector added into it.
void rampChunk(CopyRun& run, float* rampLeft, float* rampRight, uint32_t count);
void addChunk(const CopyRun& run, StereoBuffer chunk, const Rows* rows, const float* rampLeft,
              const float* rampRight, uint32_t count);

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
    float lanes[COPY_LANES];
    _mm_storeu_ps(lanes, phase);
    for (float& lane : lanes) {
      if (lane > 1.0f) lane = wrapLargePhase(lane);
    }
    phase = _mm_loadu_ps(lanes);
  }
  return phase;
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
  uint32_t at[COPY_LANES];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), indices);
  _mm_storeu_ps(rows, _mm_set_ps(shaped[at[3]], shaped[at[2]], shaped[at[1]], shaped[at[0]]));
}

// Work stepped a frame at a time inside a chunk's frame loop, beside the copies; this
// one is none.
struct NothingBeside {
  struct Local {};
  Local start() const { return {}; }
  void step(Local&) const {}
  void finish(const Local&) const {}
  NothingBeside spent() const { return {}; }
};

// One chunk of some vectors: their table samples, lane l of frame j of vector v at
// rows[v][4 j + l], and the phases moved on by count frames. The vectors advance in the
// same frame loop, so that their phase recursions overlap in the processor, and so does
// the work beside them.
template <uint32_t VECTORS, bool mayWrapTwice, typename Beside>
[[gnu::noinline]] void gatherChunk(const float* shaped, __m128* phases, const __m128* steps,
                                   Rows* rows, uint32_t count, Beside beside) {
  __m128 running[VECTORS];
  for (uint32_t v = 0; v < VECTORS; ++v) running[v] = phases[v];
  auto local = beside.start();
  for (uint32_t j = 0; j < count; ++j) {
    for (uint32_t v = 0; v < VECTORS; ++v) {
      gatherFrame(shaped, waveIndices<mayWrapTwice>(running[v]), rows[v] + COPY_LANES * j);
      running[v] = advancePhases<mayWrapTwice>(running[v], steps[v]);
    }
    beside.step(local);
  }
  beside.finish(local);
  for (uint32_t v = 0; v < VECTORS; ++v) phases[v] = running[v];
}

// Vectors move on independently, so they may go in any split: at most three at a time,
// which spares the code of more copies. The work beside goes with the first split.
template <typename Beside>
void gatherChunks(uint32_t vectors, const float* shaped, __m128* phases, const __m128* steps,
                  Rows* rows, uint32_t count, Beside beside) {
  for (uint32_t v = 0; v < vectors;) {
    const uint32_t left = vectors - v;
#if BR_UNISON_PAIRS_ONLY
    // Built for size: pairs only, which spares the three-vector copies.
    const uint32_t take = left < 2 ? left : 2;
#else
    const uint32_t take = left == 4 ? 2 : left < 3 ? left : 3;
#endif
    if (take == 1) gatherOneVector(shaped, phases + v, steps + v, rows + v, count);
    if (take == 2) gatherChunk<2, false>(shaped, phases + v, steps + v, rows + v, count, beside);
    if (take == 3) gatherChunk<3, false>(shaped, phases + v, steps + v, rows + v, count, beside);
    beside = beside.spent();
    v += take;
  }
}

// The copies of an audible block, chunk by chunk; beside(first) is the work the chunk
// that starts at frame first carries in its frame loop.
template <typename BesideOf>
void runCopies(CopyRun& run, StereoBuffer out, uint32_t frames, BesideOf besideOf) {
  float rampLeft[CHUNK_FRAMES], rampRight[CHUNK_FRAMES];
  Rows rows[MAX_VECTORS];
  for (uint32_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const uint32_t count = frames - first < CHUNK_FRAMES ? frames - first : CHUNK_FRAMES;
    rampChunk(run, rampLeft, rampRight, count);
    // Phases and steps of at most 1 stay so, one wrap a frame at most; a block that
    // starts otherwise keeps the second wrap test throughout, which changes no phase.
    if (run.singleWraps) {
      gatherChunks(run.vectors, run.shaped, run.phases, run.steps, rows, count, besideOf(first));
    } else {
      gatherWrappingChunks(run, rows, count);
    }
    addChunk(run, {out.left + first, out.right + first}, rows, rampLeft, rampRight, count);
  }
}
