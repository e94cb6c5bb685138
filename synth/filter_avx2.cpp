/*
 * Runs one filter mode over a batch of stereo records with AVX2, treating each channel of each
 * record as a lane of its own. The entry point picks a layout by mode; the layout's member tables
 * tell the shared code which record fields to gather into eight-lane vectors and which to write
 * back. Samples are then taken in blocks of up to eight frames: loaded per lane, turned so that
 * one vector holds one frame, stepped through the recursion, turned back and stored. Filter state
 * lives in the records between calls, so it is gathered before the frames run and scattered after
 * them.
 */
#include "synth/filter_avx2.h"

#include <immintrin.h>

#include "runtime/transpose8.h"
#include "synth/ladder.h"

namespace {

constexpr uint32_t LANES = 8;
// With sixteen records at most this gives 32 lanes, hence four units of eight.
constexpr uint32_t LANES_MAX = 2 * FILTER_BATCH_MAX;   // both channels of each record
constexpr uint32_t UNITS_MAX = LANES_MAX / LANES;
constexpr int LEFT_LANE = 3;    // of a record's state vectors, as filter.h keeps them
constexpr int RIGHT_LANE = 2;

// The same equations as Ladder and Biquad (ladder.h, filter.cpp), operation for
// operation, eight lanes at a time.
struct Ladder8 {
  __m256 k, p, r;
  __m256 oldX, y1, y2, y3, y4;

  // Multiplications and additions stay separate: a fused operation would round once instead of
  // twice, and the result would no longer match the SSE2 form bit for bit.
  [[gnu::always_inline]] __m256 step(__m256 in) {
    // y4 still holds the last stage's output from the previous frame, so the resonance feedback is
    // one frame late.
    const __m256 x = _mm256_sub_ps(in, _mm256_mul_ps(r, y4));
    const __m256 t1 = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(p, x), _mm256_mul_ps(p, oldX)),
                                    _mm256_mul_ps(k, y1));
    const __m256 t2 = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(p, t1), _mm256_mul_ps(p, y1)),
                                    _mm256_mul_ps(k, y2));
    const __m256 t3 = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_mul_ps(p, y2)),
                                    _mm256_mul_ps(k, y3));
    const __m256 t4 = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(p, t3), _mm256_mul_ps(p, y3)),
                                    _mm256_mul_ps(k, y4));
    // State moves on only after all four stages are worked out, since each stage needs its own and
    // its predecessor's values from the previous frame.
    oldX = x;
    y1 = t1;
    y2 = t2;
    y3 = t3;
    y4 = t4;
    // Saturation shapes the returned sample only; y4 keeps the plain t4, so the feedback stays
    // linear.
    const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(t4, t4), t4);
    return _mm256_sub_ps(t4, _mm256_mul_ps(cube, _mm256_set1_ps(LADDER_SATURATION_SCALE)));
  }
};

template <bool delayedInput>
struct Biquad8 {
  __m256 b0, b1, b2, a1, a2;
  __m256 bx1, bx2, by1, by2, notchIn;

  [[gnu::always_inline]] __m256 step(__m256 frame) {
    __m256 in = frame;
    // With delayedInput the first frame of a block takes the input saved by the previous call.
    // Without it notchIn is gathered and scattered back unchanged.
    if (delayedInput) {
      in = notchIn;
      notchIn = frame;
    }
    __m256 y = _mm256_add_ps(_mm256_mul_ps(b0, in), _mm256_mul_ps(b1, bx1));
    y = _mm256_add_ps(y, _mm256_mul_ps(b2, bx2));
    y = _mm256_sub_ps(y, _mm256_mul_ps(a1, by1));
    y = _mm256_sub_ps(y, _mm256_mul_ps(a2, by2));
    // The older value must be shifted first, or both delays would end up holding the current
    // frame.
    bx2 = bx1;
    bx1 = in;
    by2 = by1;
    by1 = y;
    return y;
  }
};

// Entry i of a record table pairs with entry i of the matching kind table, so both must keep the
// same order and length.
struct LadderLayout8 {
  using Kind = Ladder8;
  static constexpr float Filter::*coefficients[] = {&Filter::ladderK, &Filter::ladderP,
                                                    &Filter::ladderR};
  static constexpr __m128 Filter::*state[] = {&Filter::oldX, &Filter::y1, &Filter::y2,
                                              &Filter::y3, &Filter::y4};
  static constexpr __m256 Kind::*kindCoefficients[] = {&Kind::k, &Kind::p, &Kind::r};
  static constexpr __m256 Kind::*kindState[] = {&Kind::oldX, &Kind::y1, &Kind::y2, &Kind::y3,
                                                &Kind::y4};
};

template <bool delayedInput>
struct BiquadLayout8 {
  using Kind = Biquad8<delayedInput>;
  static constexpr float Filter::*coefficients[] = {&Filter::b0, &Filter::b1, &Filter::b2,
                                                    &Filter::a1, &Filter::a2};
  static constexpr __m128 Filter::*state[] = {&Filter::bx1, &Filter::bx2, &Filter::by1,
                                              &Filter::by2, &Filter::notchIn};
  static constexpr __m256 Kind::*kindCoefficients[] = {&Kind::b0, &Kind::b1, &Kind::b2,
                                                       &Kind::a1, &Kind::a2};
  static constexpr __m256 Kind::*kindState[] = {&Kind::bx1, &Kind::bx2, &Kind::by1,
                                                &Kind::by2, &Kind::notchIn};
};

// One lane of a unit: one channel of one record, or nothing (a zero lane).
struct Lane {
  Filter* filter;
  int channel;
  // Advanced by frame index only; results overwrite the input in place.
  float* samples;
};


struct Unit {
  float* samples[LANES];   // null for a lane that is off

  [[gnu::always_inline]] void load(uint32_t j, uint32_t count, __m256 frame[LANES]) const {
    if (count == LANES) {
      for (uint32_t v = 0; v < LANES; ++v)
        frame[v] = samples[v] ? _mm256_loadu_ps(samples[v] + j) : _mm256_setzero_ps();
      transpose8(frame);
      return;
    }
#pragma GCC unroll 1
    // A short last block cannot load eight samples without running past the buffer. Only the first
    // count vectors are filled, and the frame loop stops there too.
    for (uint32_t i = 0; i < count; ++i) {
      float lanes[LANES];
      for (uint32_t v = 0; v < LANES; ++v) lanes[v] = samples[v] ? samples[v][j + i] : 0.0f;
      frame[i] = _mm256_loadu_ps(lanes);
    }
  }
  [[gnu::always_inline]] void store(uint32_t j, uint32_t count, __m256 frame[LANES]) const {
    if (count == LANES) {
      // The transposition is its own inverse, so the same call turns frames back into lanes. It
      // overwrites the block, which the next load refills.
      transpose8(frame);
      for (uint32_t v = 0; v < LANES; ++v)
        if (samples[v]) _mm256_storeu_ps(samples[v] + j, frame[v]);
      return;
    }
#pragma GCC unroll 1
    for (uint32_t i = 0; i < count; ++i) {
      float lanes[LANES];
      _mm256_storeu_ps(lanes, frame[i]);
      for (uint32_t v = 0; v < LANES; ++v)
        if (samples[v]) samples[v][j + i] = lanes[v];
    }
  }
};

// Goes through memory because the lane is known only at run time, while shuffle instructions take
// a constant.
inline float laneOf(__m128 v, int lane) {
  float lanes[4];
  _mm_storeu_ps(lanes, v);
  return lanes[lane];
}

[[gnu::noinline]] __m256 gatherMember(const Lane* lanes, __m128 Filter::*member) {
  float values[LANES];
  for (uint32_t v = 0; v < LANES; ++v)
    values[v] = lanes[v].filter ? laneOf(lanes[v].filter->*member, lanes[v].channel) : 0.0f;
  return _mm256_loadu_ps(values);
}

[[gnu::noinline]] void scatterMember(const Lane* lanes, __m128 Filter::*member, __m256 values) {
  float stored[LANES];
  _mm256_storeu_ps(stored, values);
  for (uint32_t v = 0; v < LANES; ++v) {
    if (!lanes[v].filter) continue;
    float record[4];
    // Read afresh for each lane: left and right of one record come in turn, and the second must
    // keep what the first wrote.
    _mm_storeu_ps(record, lanes[v].filter->*member);
    record[lanes[v].channel] = stored[v];
    lanes[v].filter->*member = _mm_loadu_ps(record);
  }
}

[[gnu::noinline]] __m256 gatherCoefficient(const Lane* lanes, float Filter::*member) {
  float values[LANES];
  for (uint32_t v = 0; v < LANES; ++v) values[v] = lanes[v].filter ? lanes[v].filter->*member : 0.0f;
  return _mm256_loadu_ps(values);
}

// The units' recursions in one frame loop, so that the processor overlaps them; a
// count known here keeps their states in registers rather than in memory, which would
// lengthen each frame's chain by a store and a load.
template <typename Kind, uint32_t UNITS>
void runUnitsOf(Kind* kinds, const Unit* units, uint32_t frames) {
  Kind local[UNITS];
  for (uint32_t u = 0; u < UNITS; ++u) local[u] = kinds[u];
  for (uint32_t j = 0; j < frames; j += LANES) {
    // For 20 frames the blocks are 8, 8 and 4.
    const uint32_t count = frames - j < LANES ? frames - j : LANES;
    __m256 block[UNITS][LANES];
    for (uint32_t u = 0; u < UNITS; ++u) units[u].load(j, count, block[u]);
#pragma GCC unroll 1
    for (uint32_t i = 0; i < count; ++i) {
      // Frames form the outer loop because each depends on the one before, while units are
      // independent of each other.
      for (uint32_t u = 0; u < UNITS; ++u) block[u][i] = local[u].step(block[u][i]);
    }
    for (uint32_t u = 0; u < UNITS; ++u) units[u].store(j, count, block[u]);
  }
  for (uint32_t u = 0; u < UNITS; ++u) kinds[u] = local[u];
}

template <typename Kind>
void runUnits(Kind* kinds, const Unit* units, uint32_t unitCount, uint32_t frames) {
  static_assert(UNITS_MAX == 4, "one loop for each count of units");
  // A count of 0, when every record is null, matches no case and leaves everything untouched.
  switch (unitCount) {
    case 1: runUnitsOf<Kind, 1>(kinds, units, frames); break;
    case 2: runUnitsOf<Kind, 2>(kinds, units, frames); break;
    case 3: runUnitsOf<Kind, 3>(kinds, units, frames); break;
    case 4: runUnitsOf<Kind, 4>(kinds, units, frames); break;
  }
}

// Both channels of every record on, packed densely into lanes: a lane's samples do not
// depend on which lane it takes.
template <typename Layout>
void processLanes(Filter* const* filters, const StereoBuffer* buffers, uint32_t count,
                  uint32_t frames) {
  using Kind = typename Layout::Kind;
  Lane lanes[LANES_MAX] = {};
  uint32_t used = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (!filters[k]) continue;
    lanes[used++] = {filters[k], LEFT_LANE, buffers[k].left};
    lanes[used++] = {filters[k], RIGHT_LANE, buffers[k].right};
  }
  // Rounded up: five records use 10 lanes, (10 + 7) / 8 = 2 units, and the last six lanes stay
  // zeroed and off.
  const uint32_t unitCount = (used + LANES - 1) / LANES;
  Kind kinds[UNITS_MAX];
  Unit units[UNITS_MAX];
  for (uint32_t u = 0; u < unitCount; ++u) {
    const Lane* group = lanes + LANES * u;
    for (size_t i = 0; i < sizeof(Layout::coefficients) / sizeof(Layout::coefficients[0]); ++i)
      kinds[u].*Layout::kindCoefficients[i] = gatherCoefficient(group, Layout::coefficients[i]);
    for (size_t i = 0; i < sizeof(Layout::state) / sizeof(Layout::state[0]); ++i)
      kinds[u].*Layout::kindState[i] = gatherMember(group, Layout::state[i]);
    for (uint32_t v = 0; v < LANES; ++v) units[u].samples[v] = group[v].samples;
  }
  runUnits(kinds, units, unitCount, frames);
  // Coefficients are not written back, as the recursion never changes them.
  for (uint32_t u = 0; u < unitCount; ++u)
    for (size_t i = 0; i < sizeof(Layout::state) / sizeof(Layout::state[0]); ++i)
      scatterMember(lanes + LANES * u, Layout::state[i], kinds[u].*Layout::kindState[i]);
}

}  // namespace

// count may not exceed FILTER_BATCH_MAX, the room in the lane table. A record may appear only
// once: its copies would start from the same state and the last one written would win.
void processFilterLanesAvx2(Filter* const* filters, FilterMode mode, const StereoBuffer* buffers,
                            uint32_t count, uint32_t frames) {
  switch (mode) {
    case FILTER_LOWPASS: processLanes<LadderLayout8>(filters, buffers, count, frames); break;
    case FILTER_HIGHPASS:
    // High-pass and band-pass differ only in their coefficients, so they share one recursion.
    case FILTER_BANDPASS:
      processLanes<BiquadLayout8<false>>(filters, buffers, count, frames);
      break;
    case FILTER_NOTCH: processLanes<BiquadLayout8<true>>(filters, buffers, count, frames); break;
  }
  // The compiler leaves the upper halves dirty after calls that pass eight-lane values;
  // the SSE code that follows would then run several times slower.
  _mm256_zeroupper();
}
