// One record serves four filter kinds, chosen per call by the mode.
// Takes cutoff and resonance (or Q) in the set step; gives the filtered block.
#pragma once
#include <cstdint>
#include <xmmintrin.h>
#include "player/stereo_buffer.h"

struct SynthTables;

enum FilterMode : int32_t {
  FILTER_LOWPASS = 0,    // four-pole ladder with resonance and soft-saturated output
  FILTER_HIGHPASS = 1,   // biquad
  FILTER_BANDPASS = 2,   // biquad, constant skirt gain
  FILTER_NOTCH = 3,      // biquad fed one frame late
};

// The filter kinds this build renders (bit k: FilterMode k): an intro's build keeps only
// those of its own song, whose others' code then stays out. A song that switches on a
// kind left out is refused at open (lib/song_features.cpp).
#ifndef BR_FILTER_KINDS
#define BR_FILTER_KINDS 0xF
#endif
constexpr bool filterKindBuilt(FilterMode mode) { return (BR_FILTER_KINDS >> mode & 1) != 0; }

// Every record is its own zero-filled 256-byte block with 16-byte alignment.
constexpr uint32_t FILTER_RECORD_BYTES = 256;

// State members hold the left channel in lane 3 and the right in lane 2.
struct Filter {
  __m128 oldX;
  __m128 y1, y2, y3, y4;
  __m128 notchIn;
  __m128 bx1, bx2;
  __m128 by1, by2;
  float ladderK;
  float ladderP;
  float ladderR;
  float a1, a2;
  float b0, b1, b2;
  // What the coefficients were last made from: the same inputs give the same bits, so
  // they are made again only when one changes (a cutoff that no modulation moves).
  bool coefficientsMade;
  int32_t madeMode;
  uint32_t madeCutoffBits;
  uint32_t madeResonanceBits;
  uint32_t madeSampleRate;
};
static_assert(sizeof(Filter) <= FILTER_RECORD_BYTES, "filter record must fit its block");

// The set step's decoding: the cutoff limited to 0..1 and the resonance (or Q) to
// 0..0.85, then the corner of the limited cutoff, quadratic in it: the ladder's in Hz
// (30 .. 20,030), the biquads' in radians per second (the high- and band-pass 30 ..
// 10,030 Hz, the notch 30 .. 20,030 Hz).
float filterCutoff(float cutoff);
float filterResonance(float resonance);
float ladderCornerHz(float cutoff);
float biquadCornerRadians(FilterMode mode, float cutoff);

Filter* createFilter();                // aligned, zero-filled; null on failure
void destroyFilter(Filter*& filter);   // null is allowed
void setFilterCoefficients(const SynthTables& tables, Filter& filter, float cutoff,
                           float resonance, FilterMode mode);
void processFilter(Filter& filter, FilterMode mode, StereoBuffer buffer, uint32_t frames);

// Up to eight records of one mode at once, one per vector lane, each over its own
// buffer; every record gets exactly what processFilter would give it. A null record
// leaves its lane off: its buffer is neither read nor written and may be null too.
constexpr uint32_t FILTER_LANES = 4;
constexpr uint32_t FILTER_GROUP_MAX = 2 * FILTER_LANES;
void processFilterLanes(Filter* const filters[FILTER_GROUP_MAX], FilterMode mode,
                        const StereoBuffer buffers[FILTER_GROUP_MAX], uint32_t frames);

// A pass of up to FILTER_BATCH_MAX records of one mode (null ones off), each record as
// processFilter gives it: the eight-lane form takes up to sixteen in one pass, whose four
// recursions overlap, the SSE2 form eight at a time. filterBatchSize() says how many
// fill a pass of the form in use.
// Records from count up to FILTER_BATCH_MAX must be null.
#if BR_HAVE_AVX2
constexpr uint32_t FILTER_BATCH_MAX = 2 * FILTER_GROUP_MAX;
uint32_t filterBatchSize();
void processFilterBatch(Filter* const* filters, FilterMode mode, const StereoBuffer* buffers,
                        uint32_t count, uint32_t frames);
#else
// Builds without the eight-lane form (the Windows program, the WebAssembly module): one
// pass of the SSE2 form, at no cost in code.
constexpr uint32_t FILTER_BATCH_MAX = FILTER_GROUP_MAX;
inline uint32_t filterBatchSize() { return FILTER_GROUP_MAX; }
inline void processFilterBatch(Filter* const* filters, FilterMode mode,
                               const StereoBuffer* buffers, uint32_t, uint32_t frames) {
  processFilterLanes(filters, mode, buffers, frames);
}
#endif
