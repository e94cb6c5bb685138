#include "synth/unison_copies_avx2.h"

#include <immintrin.h>

#include "runtime/transpose8.h"

#include "synth/ladder.h"

namespace {

constexpr uint32_t LANES = 8;
constexpr uint32_t COPIES_PER_WIDE = LANES / 2;
constexpr uint32_t WIDE_MAX = (UNISON_MAX + COPIES_PER_WIDE - 1) / COPIES_PER_WIDE;
using WideRows = float[CHUNK_FRAMES * LANES];


// The table entries round(511 x phase) of a vector's lanes. Entries of the table, never
// negative, are read as unsigned words; loads one by one beat the gather instruction on
// processors that split it into as many anyway.
[[gnu::always_inline]] inline __m128 readHalf(const float* shaped, __m128i indices) {
  const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(indices));
  const uint32_t b = static_cast<uint32_t>(_mm_extract_epi32(indices, 1));
  const uint32_t c = static_cast<uint32_t>(_mm_extract_epi32(indices, 2));
  const uint32_t d = static_cast<uint32_t>(_mm_extract_epi32(indices, 3));
  return _mm_set_ps(shaped[d], shaped[c], shaped[b], shaped[a]);
}

// One chunk of FULL wide vectors and, with HALF, the low half of one more (one or two
// copies): the table samples of every lane, lane l of frame j of vector w at
// rows[w][8 j + l], and the phases moved on, exactly as gatherChunk with one wrap a
// frame: the entry round(511 x phase), then phase + step less 1 when above 1.
template <uint32_t FULL, bool HALF, typename Beside>
[[gnu::noinline]] void gatherWide(const float* shaped, __m256* phases, const __m256* steps,
                                  WideRows* rows, uint32_t count, Beside beside) {
  auto local = beside.start();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 toIndex = _mm256_set1_ps(PHASE_TO_INDEX);
  __m256 running[FULL + 1];
  for (uint32_t w = 0; w < FULL; ++w) running[w] = phases[w];
  __m128 half = _mm256_castps256_ps128(phases[FULL < WIDE_MAX ? FULL : 0]);
  for (uint32_t j = 0; j < count; ++j) {
    for (uint32_t w = 0; w < FULL; ++w) {
      const __m256i indices = _mm256_cvtps_epi32(_mm256_mul_ps(toIndex, running[w]));
      const __m128 low = readHalf(shaped, _mm256_castsi256_si128(indices));
      const __m128 high = readHalf(shaped, _mm256_extracti128_si256(indices, 1));
      _mm256_storeu_ps(rows[w] + LANES * j, _mm256_set_m128(high, low));
      __m256 phase = _mm256_add_ps(running[w], steps[w]);
      phase = _mm256_sub_ps(phase, _mm256_and_ps(_mm256_cmp_ps(phase, one, _CMP_GT_OS), one));
      running[w] = phase;
    }
    if (HALF) {
      const __m128 oneHalf = _mm256_castps256_ps128(one);
      const __m128i indices = _mm_cvtps_epi32(_mm_mul_ps(_mm256_castps256_ps128(toIndex), half));
      float* row = rows[FULL] + LANES * j;
      _mm_storeu_ps(row, readHalf(shaped, indices));
      _mm_storeu_ps(row + COPY_LANES, _mm_setzero_ps());
      __m128 phase = _mm_add_ps(half, _mm256_castps256_ps128(steps[FULL]));
      half = _mm_sub_ps(phase, _mm_and_ps(_mm_cmpgt_ps(phase, oneHalf), oneHalf));
    }
    beside.step(local);
  }
  beside.finish(local);
  for (uint32_t w = 0; w < FULL; ++w) phases[w] = running[w];
  if (HALF) phases[FULL] = _mm256_castps128_ps256(half);
}

// Adds the copies of one wide vector into both channels: per frame, copy by copy in
// order at the channel's running gain, as addCopyPair does for each pair in turn.
void addWide(StereoBuffer out, const float* rows, const float* gainsLeft, const float* gainsRight,
             uint32_t frames, uint32_t copies) {
  uint32_t j = 0;
  for (; j + LANES <= frames; j += LANES) {
    __m256 lanes[LANES];
    for (uint32_t f = 0; f < LANES; ++f) lanes[f] = _mm256_loadu_ps(rows + LANES * (j + f));
    transpose8(lanes);   // lanes[2 u + c]: channel c of copy u over eight frames
    const __m256 gainLeft = _mm256_loadu_ps(gainsLeft + j);
    const __m256 gainRight = _mm256_loadu_ps(gainsRight + j);
    __m256 left = _mm256_loadu_ps(out.left + j);
    __m256 right = _mm256_loadu_ps(out.right + j);
    for (uint32_t u = 0; u < copies; ++u) {
      left = _mm256_add_ps(left, _mm256_mul_ps(lanes[2 * u], gainLeft));
      right = _mm256_add_ps(right, _mm256_mul_ps(lanes[2 * u + 1], gainRight));
    }
    _mm256_storeu_ps(out.left + j, left);
    _mm256_storeu_ps(out.right + j, right);
  }
  for (; j < frames; ++j) {
    const float* frame = rows + LANES * j;
    float left = out.left[j];
    float right = out.right[j];
    for (uint32_t u = 0; u < copies; ++u) {
      left += frame[2 * u] * gainsLeft[j];
      right += frame[2 * u + 1] * gainsRight[j];
    }
    out.left[j] = left;
    out.right[j] = right;
  }
}

// rampChunk's steps, here because SSE code called with the upper halves in use runs
// several times slower.
void rampWide(CopyRun& run, float* rampLeft, float* rampRight, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j) {
    rampLeft[j] = run.runLeft;
    rampRight[j] = run.runRight;
    run.runLeft += run.deltaLeft;
    run.runRight += run.deltaRight;
  }
}


// The ladder over the frames before a chunk, whose samples are final, stepped a frame at
// a time in the chunk's frame loop on a copy of the cursor, as the SSE2 kernel of
// oscillator_low_pass.cpp steps it: the same steps in the same order.
struct LadderBesideWide {
  LadderCursor* cursor;
  uint32_t end;
  LadderCursor start() const { return *cursor; }
  [[gnu::always_inline]] void step(LadderCursor& local) const { local.stepOne(end); }
  void finish(const LadderCursor& local) const {
    *cursor = local;
    while (cursor->at < end) cursor->stepOne(end);
  }
};

// The copies chunk by chunk, beside(first) the work the chunk at frame first carries.
template <typename BesideOf>
void runWide(CopyRun& run, StereoBuffer out, uint32_t frames, BesideOf besideOf) {
  // The pairs' vectors side by side, two to a wide one; lanes past the last copy hold
  // phase 0 and step 0 and are never added.
  alignas(32) float phases[WIDE_MAX * LANES] = {};
  alignas(32) float steps[WIDE_MAX * LANES] = {};
  for (uint32_t v = 0; v < run.vectors; ++v) {
    _mm_storeu_ps(phases + COPY_LANES * v, run.phases[v]);
    _mm_storeu_ps(steps + COPY_LANES * v, run.steps[v]);
  }
  const uint32_t wide = (run.copies + COPIES_PER_WIDE - 1) / COPIES_PER_WIDE;
  __m256 widePhases[WIDE_MAX], wideSteps[WIDE_MAX];
  for (uint32_t w = 0; w < WIDE_MAX; ++w) {
    widePhases[w] = _mm256_load_ps(phases + LANES * w);
    wideSteps[w] = _mm256_load_ps(steps + LANES * w);
  }
  alignas(32) float rampLeft[CHUNK_FRAMES], rampRight[CHUNK_FRAMES];
  WideRows rows[WIDE_MAX];
  for (uint32_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const uint32_t count = frames - first < CHUNK_FRAMES ? frames - first : CHUNK_FRAMES;
    rampWide(run, rampLeft, rampRight, count);
    const auto beside = besideOf(first);
    switch (run.copies) {
      case 1:
      case 2: gatherWide<0, true>(run.shaped, widePhases, wideSteps, rows, count, beside); break;
      case 3:
      case 4: gatherWide<1, false>(run.shaped, widePhases, wideSteps, rows, count, beside); break;
      case 5:
      case 6: gatherWide<1, true>(run.shaped, widePhases, wideSteps, rows, count, beside); break;
      case 7:
      case 8: gatherWide<2, false>(run.shaped, widePhases, wideSteps, rows, count, beside); break;
      default: gatherWide<2, true>(run.shaped, widePhases, wideSteps, rows, count, beside); break;
    }
    const StereoBuffer chunk = {out.left + first, out.right + first};
    for (uint32_t w = 0; w < wide; ++w) {
      const uint32_t left = run.copies - COPIES_PER_WIDE * w;
      addWide(chunk, rows[w], rampLeft, rampRight, count,
              left < COPIES_PER_WIDE ? left : COPIES_PER_WIDE);
    }
  }
  for (uint32_t w = 0; w < WIDE_MAX; ++w) _mm256_store_ps(phases + LANES * w, widePhases[w]);
  for (uint32_t v = 0; v < run.vectors; ++v) run.phases[v] = _mm_loadu_ps(phases + COPY_LANES * v);
}

}  // namespace

void runCopiesAvx2(CopyRun& run, StereoBuffer out, uint32_t frames) {
  runWide(run, out, frames, [](uint32_t) { return NothingBeside{}; });
  _mm256_zeroupper();
}

void runCopiesWithLadderAvx2(CopyRun& run, StereoBuffer out, uint32_t frames,
                             LadderCursor& ladder) {
  runWide(run, out, frames, [&ladder](uint32_t first) { return LadderBesideWide{&ladder, first}; });
  while (ladder.at < frames) ladder.stepOne(frames);
  _mm256_zeroupper();
}
