#include "synth/filter.h"

#include <new>
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/vector_form.h"
#include "synth/filter_avx2.h"
#include "synth/ladder.h"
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
// The loop x -> four stages -> resonance feedback turns unstable once the feedback gain
// reaches 4 / (1 + P)^2; the coarse power above can exceed that for mid cutoffs with high
// resonance, so the gain is held just below it.
constexpr float LADDER_STABILITY_MARGIN = 0.99f;
constexpr float LADDER_LOOP_GAIN_LIMIT = 4.0f;

// Lanes of the two channels in a record's state and in a frame of processRecord.
constexpr int LEFT_LANE = 3;
constexpr int RIGHT_LANE = 2;

// Direct form I. The notch variant is fed the previous frame's input, so it runs one
// frame behind the others.
template <bool delayedInput>
struct Biquad {
  __m128 b0, b1, b2, a1, a2;
  __m128 bx1, bx2, by1, by2, notchIn;

  __m128 step(__m128 frame) {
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
    return y;
  }
};

// Where each kind keeps its coefficients and state in the record.
struct LadderLayout {
  using Kind = Ladder;
  static constexpr float Filter::*coefficients[] = {&Filter::ladderK, &Filter::ladderP,
                                                    &Filter::ladderR};
  static constexpr __m128 Filter::*state[] = {&Filter::oldX, &Filter::y1, &Filter::y2,
                                              &Filter::y3, &Filter::y4};
  static constexpr __m128 Ladder::*kindCoefficients[] = {&Ladder::k, &Ladder::p, &Ladder::r};
  static constexpr __m128 Ladder::*kindState[] = {&Ladder::oldX, &Ladder::y1, &Ladder::y2,
                                                  &Ladder::y3, &Ladder::y4};
};

template <bool delayedInput>
struct BiquadLayout {
  using Kind = Biquad<delayedInput>;
  static constexpr float Filter::*coefficients[] = {&Filter::b0, &Filter::b1, &Filter::b2,
                                                    &Filter::a1, &Filter::a2};
  static constexpr __m128 Filter::*state[] = {&Filter::bx1, &Filter::bx2, &Filter::by1,
                                              &Filter::by2, &Filter::notchIn};
  static constexpr __m128 Kind::*kindCoefficients[] = {&Kind::b0, &Kind::b1, &Kind::b2,
                                                       &Kind::a1, &Kind::a2};
  static constexpr __m128 Kind::*kindState[] = {&Kind::bx1, &Kind::bx2, &Kind::by1,
                                                &Kind::by2, &Kind::notchIn};
};

inline float laneOf(__m128 v, int lane) {
  float lanes[4];
  _mm_storeu_ps(lanes, v);
  return lanes[lane];
}

inline __m128 withLane(__m128 v, int lane, float value) {
  float lanes[4];
  _mm_storeu_ps(lanes, v);
  lanes[lane] = value;
  return _mm_loadu_ps(lanes);
}

// A record's coefficients and state into one kind's vectors, both channels in one
// vector, and its state back.
template <typename Layout>
void loadRecord(const Filter& f, typename Layout::Kind& kind) {
  for (size_t i = 0; i < sizeof(Layout::coefficients) / sizeof(Layout::coefficients[0]); ++i)
    kind.*Layout::kindCoefficients[i] = _mm_set1_ps(f.*Layout::coefficients[i]);
  for (size_t i = 0; i < sizeof(Layout::state) / sizeof(Layout::state[0]); ++i)
    kind.*Layout::kindState[i] = f.*Layout::state[i];
}

template <typename Layout>
void storeRecord(Filter& f, const typename Layout::Kind& kind) {
  for (size_t i = 0; i < sizeof(Layout::state) / sizeof(Layout::state[0]); ++i)
    f.*Layout::state[i] = kind.*Layout::kindState[i];
}

template <typename Layout>
void processRecord(Filter& f, StereoBuffer buffer, uint32_t frames) {
  typename Layout::Kind kind;
  loadRecord<Layout>(f, kind);
  for (uint32_t j = 0; j < frames; ++j)
    storeRecordFrame(buffer, j, kind.step(loadRecordFrame(buffer, j)));
  storeRecord<Layout>(f, kind);
}

// One channel of four buffers, frames across: four frames of lanes j..j+3 become four
// vectors of one frame each, records across (and back, by the same transposition). A
// last quarter of fewer than four frames goes frame by frame.
struct ChannelLanes {
  float* samples[FILTER_LANES];   // null for a lane that is off

  [[gnu::always_inline]] void load(uint32_t j, uint32_t count, __m128 frame[4]) const {
    if (count == 4) {
      for (uint32_t v = 0; v < FILTER_LANES; ++v)
        frame[v] = samples[v] ? _mm_loadu_ps(samples[v] + j) : _mm_setzero_ps();
      _MM_TRANSPOSE4_PS(frame[0], frame[1], frame[2], frame[3]);
      return;
    }
#pragma GCC unroll 1
    for (uint32_t i = 0; i < count; ++i) {
      float lanes[FILTER_LANES];
      for (uint32_t v = 0; v < FILTER_LANES; ++v)
        lanes[v] = samples[v] ? samples[v][j + i] : 0.0f;
      frame[i] = _mm_loadu_ps(lanes);
    }
  }
  [[gnu::always_inline]] void store(uint32_t j, uint32_t count, __m128 frame[4]) const {
    if (count == 4) {
      _MM_TRANSPOSE4_PS(frame[0], frame[1], frame[2], frame[3]);
      for (uint32_t v = 0; v < FILTER_LANES; ++v)
        if (samples[v]) _mm_storeu_ps(samples[v] + j, frame[v]);
      return;
    }
#pragma GCC unroll 1
    for (uint32_t i = 0; i < count; ++i) {
      float lanes[FILTER_LANES];
      _mm_storeu_ps(lanes, frame[i]);
      for (uint32_t v = 0; v < FILTER_LANES; ++v)
        if (samples[v]) samples[v][j + i] = lanes[v];
    }
  }
};

// A unit is one vector of four records in one channel: two channels of one or two
// vectors give two or four independent recursions in one loop, which the processor
// overlaps.
constexpr uint32_t UNITS_MAX = 2 * FILTER_GROUP_MAX / FILTER_LANES;

template <typename Kind>
void runUnits(Kind* kinds, const ChannelLanes* lanes, uint32_t units, uint32_t frames) {
  for (uint32_t j = 0; j < frames; j += 4) {
    const uint32_t count = frames - j < 4 ? frames - j : 4;
    __m128 block[UNITS_MAX][4];
    for (uint32_t u = 0; u < units; ++u) lanes[u].load(j, count, block[u]);
    // Not unrolled: one copy of the equations is code enough, and the units' recursions
    // still overlap in the processor.
#pragma GCC unroll 1
    for (uint32_t i = 0; i < count; ++i) {
#pragma GCC unroll 1
      for (uint32_t u = 0; u < units; ++u) block[u][i] = kinds[u].step(block[u][i]);
    }
    for (uint32_t u = 0; u < units; ++u) lanes[u].store(j, count, block[u]);
  }
}

// One state member of one channel of four records, records across, and back. Per block
// work, kept out of line so that each kind does not carry its own copy.
[[gnu::noinline]] __m128 gatherMember(Filter* const filters[FILTER_LANES],
                                      __m128 Filter::*member, int channel) {
  float values[FILTER_LANES];
  for (uint32_t v = 0; v < FILTER_LANES; ++v)
    values[v] = filters[v] ? laneOf(filters[v]->*member, channel) : 0.0f;
  return _mm_loadu_ps(values);
}

[[gnu::noinline]] void scatterMember(Filter* const filters[FILTER_LANES],
                                     __m128 Filter::*member, int channel, __m128 values) {
  for (uint32_t v = 0; v < FILTER_LANES; ++v) {
    if (filters[v])
      filters[v]->*member = withLane(filters[v]->*member, channel, laneOf(values, static_cast<int>(v)));
  }
}

[[gnu::noinline]] __m128 gatherCoefficient(Filter* const filters[FILTER_LANES],
                                           float Filter::*member) {
  float values[FILTER_LANES];
  for (uint32_t v = 0; v < FILTER_LANES; ++v) values[v] = filters[v] ? filters[v]->*member : 0.0f;
  return _mm_loadu_ps(values);
}

template <typename Layout>
void gatherState(Filter* const filters[FILTER_LANES], int channel, typename Layout::Kind& kind) {
  for (size_t i = 0; i < sizeof(Layout::state) / sizeof(Layout::state[0]); ++i)
    kind.*Layout::kindState[i] = gatherMember(filters, Layout::state[i], channel);
}

template <typename Layout>
void scatterState(Filter* const filters[FILTER_LANES], int channel,
                  const typename Layout::Kind& kind) {
  for (size_t i = 0; i < sizeof(Layout::state) / sizeof(Layout::state[0]); ++i)
    scatterMember(filters, Layout::state[i], channel, kind.*Layout::kindState[i]);
}

// Up to eight records, one per lane: records 0..3 and 4..7 in one vector each, per
// channel.
template <typename Layout>
void processLanes(Filter* const filters[FILTER_GROUP_MAX], const StereoBuffer buffers[FILTER_GROUP_MAX],
                  uint32_t frames) {
  using Kind = typename Layout::Kind;
  // Units: left of records 0..3, right of 0..3, then the same for 4..7 when any is on.
  uint32_t units = 2;
  for (uint32_t k = FILTER_LANES; k < FILTER_GROUP_MAX; ++k)
    if (filters[k]) units = UNITS_MAX;
  Kind kinds[UNITS_MAX];
  ChannelLanes lanes[UNITS_MAX];
  for (uint32_t u = 0; u < units; ++u) {
    const uint32_t first = FILTER_LANES * (u / 2);
    const bool leftChannel = u % 2 == 0;
    Filter* const* group = filters + first;
    for (size_t i = 0; i < sizeof(Layout::coefficients) / sizeof(Layout::coefficients[0]); ++i)
      kinds[u].*Layout::kindCoefficients[i] = gatherCoefficient(group, Layout::coefficients[i]);
    gatherState<Layout>(group, leftChannel ? LEFT_LANE : RIGHT_LANE, kinds[u]);
    for (uint32_t k = 0; k < FILTER_LANES; ++k) {
      const StereoBuffer& buffer = buffers[first + k];
      lanes[u].samples[k] = group[k] ? (leftChannel ? buffer.left : buffer.right) : nullptr;
    }
  }
  runUnits(kinds, lanes, units, frames);
  for (uint32_t u = 0; u < units; ++u)
    scatterState<Layout>(filters + FILTER_LANES * (u / 2), u % 2 == 0 ? LEFT_LANE : RIGHT_LANE,
                         kinds[u]);
}

void setLadder(Filter& f, float c, float r, float s) {
  const float x = 2.0f * ladderCornerHz(c) / s;
  f.ladderK = LADDER_K_LINEAR * x - LADDER_K_SQUARE * (x * x) - 1.0f;
  f.ladderP = (f.ladderK + 1.0f) * 0.5f;
  f.ladderR = r * mathPow(LADDER_E, (1.0f - f.ladderP) * LADDER_R_EXPONENT);
  const float onePlusP = 1.0f + f.ladderP;
  const float limit =
      LADDER_STABILITY_MARGIN * LADDER_LOOP_GAIN_LIMIT / (onePlusP * onePlusP);
  if (f.ladderR > limit) f.ladderR = limit;
}

void setBiquad(Filter& f, float cutoff, float resonance, float sampleRate, bool highPass) {
  const float omega = biquadCornerRadians(FILTER_HIGHPASS, cutoff) / sampleRate;
  const float cs = mathCos(omega);
  const float sn = mathSin(omega);
  // Bandwidth term: higher resonance, narrower band. The textbook form has ln 2 where
  // this one has log10 2; that narrower band is this filter's sound, not a slip.
  const float alpha =
      sn * mathSinh(mathLog10(2.0f) * 0.5f * (1.0f - resonance) * omega / sn);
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

void setNotch(Filter& f, float cutoff, float resonance, float sampleRate) {
  const float omega = biquadCornerRadians(FILTER_NOTCH, cutoff) / sampleRate;
  const float cs = mathCos(omega);
  const float gain = (1.0f - resonance) * (1.0f - resonance) / (2.0f * (mathAbs(cs) + 1.0f)) +
                     resonance;
  f.b0 = gain;
  f.b1 = -2.0f * cs * gain;
  f.b2 = gain;
  f.a1 = -2.0f * resonance * cs;
  f.a2 = resonance * resonance;
}

}  // namespace

float filterCutoff(float cutoff) { return clampf(cutoff, 0.0f, 1.0f); }

float filterResonance(float resonance) { return clampf(resonance, 0.0f, RESONANCE_MAX); }

float ladderCornerHz(float cutoff) { return WIDE_RANGE_HZ * (cutoff * cutoff) + LOW_CORNER_HZ; }

float biquadCornerRadians(FilterMode mode, float cutoff) {
  const float span = mode == FILTER_NOTCH ? NOTCH_OMEGA_SPAN : BIQUAD_OMEGA_SPAN;
  return span * (cutoff * cutoff) + LOW_CORNER_OMEGA;
}

Filter* createFilter() {
  void* block = alignedAlloc(FILTER_RECORD_BYTES, FILTER_ALIGNMENT);
  if (!block) return nullptr;
  return new (block) Filter;
}

void destroyFilter(Filter*& filter) {
  alignedFree(filter);
  filter = nullptr;
}

void setFilterCoefficients(const SynthTables& tables, Filter& filter, float cutoff,
                           float resonance, FilterMode mode) {
  const float c = filterCutoff(cutoff);
  const float r = filterResonance(resonance);
  const uint32_t cutoffBits = __builtin_bit_cast(uint32_t, c);
  const uint32_t resonanceBits = __builtin_bit_cast(uint32_t, r);
  if (filter.coefficientsMade && filter.madeMode == mode && filter.madeCutoffBits == cutoffBits &&
      filter.madeResonanceBits == resonanceBits && filter.madeSampleRate == tables.sampleRate)
    return;
  filter.coefficientsMade = true;
  filter.madeMode = mode;
  filter.madeCutoffBits = cutoffBits;
  filter.madeResonanceBits = resonanceBits;
  filter.madeSampleRate = tables.sampleRate;
  const float s = static_cast<float>(tables.sampleRate);
  // Each kind left out of the build (filterKindBuilt) takes its code along.
  switch (mode) {
    case FILTER_LOWPASS: if (filterKindBuilt(FILTER_LOWPASS)) setLadder(filter, c, r, s); break;
    case FILTER_HIGHPASS: if (filterKindBuilt(FILTER_HIGHPASS)) setBiquad(filter, c, r, s, true); break;
    case FILTER_BANDPASS: if (filterKindBuilt(FILTER_BANDPASS)) setBiquad(filter, c, r, s, false); break;
    case FILTER_NOTCH: if (filterKindBuilt(FILTER_NOTCH)) setNotch(filter, c, r, s); break;
  }
}

void processFilter(Filter& filter, FilterMode mode, StereoBuffer buffer, uint32_t frames) {
  switch (mode) {
    case FILTER_LOWPASS:
      if (filterKindBuilt(FILTER_LOWPASS)) processRecord<LadderLayout>(filter, buffer, frames);
      break;
    case FILTER_HIGHPASS:
    case FILTER_BANDPASS:
      if (filterKindBuilt(FILTER_HIGHPASS) || filterKindBuilt(FILTER_BANDPASS))
        processRecord<BiquadLayout<false>>(filter, buffer, frames);
      break;
    case FILTER_NOTCH:
      if (filterKindBuilt(FILTER_NOTCH)) processRecord<BiquadLayout<true>>(filter, buffer, frames);
      break;
  }
}

void processFilterLanes(Filter* const filters[FILTER_GROUP_MAX], FilterMode mode,
                        const StereoBuffer buffers[FILTER_GROUP_MAX], uint32_t frames) {
#if BR_HAVE_AVX2
  if (useAvx2()) return processFilterLanesAvx2(filters, mode, buffers, FILTER_GROUP_MAX, frames);
#endif
#if BR_FILTER_ONE_PATH
  // Built for size (BR_FILTER_ONE_PATH): record by record, the same arithmetic per lane.
  for (uint32_t k = 0; k < FILTER_GROUP_MAX; ++k)
    if (filters[k]) processFilter(*filters[k], mode, buffers[k], frames);
#else
  switch (mode) {
    case FILTER_LOWPASS: processLanes<LadderLayout>(filters, buffers, frames); break;
    case FILTER_HIGHPASS:
    case FILTER_BANDPASS: processLanes<BiquadLayout<false>>(filters, buffers, frames); break;
    case FILTER_NOTCH: processLanes<BiquadLayout<true>>(filters, buffers, frames); break;
  }
#endif
}

#if BR_HAVE_AVX2
uint32_t filterBatchSize() { return useAvx2() ? FILTER_BATCH_MAX : FILTER_GROUP_MAX; }

void processFilterBatch(Filter* const* filters, FilterMode mode, const StereoBuffer* buffers,
                        uint32_t count, uint32_t frames) {
  if (useAvx2()) return processFilterLanesAvx2(filters, mode, buffers, count, frames);
  for (uint32_t first = 0; first < count; first += FILTER_GROUP_MAX) {
    Filter* group[FILTER_GROUP_MAX] = {};
    StereoBuffer groupBuffers[FILTER_GROUP_MAX] = {};
    for (uint32_t k = 0; k < FILTER_GROUP_MAX && first + k < count; ++k) {
      group[k] = filters[first + k];
      groupBuffers[k] = buffers[first + k];
    }
    processFilterLanes(group, mode, groupBuffers, frames);
  }
}
#endif

LadderCursor startLadder(const Filter& filter, StereoBuffer buffer) {
  LadderCursor cursor;
  loadRecord<LadderLayout>(filter, cursor.ladder);
  cursor.saturationScale = _mm_set1_ps(LADDER_SATURATION_SCALE);
  cursor.buffer = buffer;
  cursor.at = 0;
  return cursor;
}

void finishLadder(Filter& filter, const LadderCursor& cursor) {
  storeRecord<LadderLayout>(filter, cursor.ladder);
}
