// The ladder low-pass's frame recursion, shared by the filter passes and by loops that
// step one record's ladder a frame at a time beside other work.
// Takes a record's coefficients and state; gives each frame as processFilter would.
#pragma once
#include <cstdint>
#include <xmmintrin.h>
#include "player/stereo_buffer.h"
#include "synth/filter.h"

constexpr float LADDER_SATURATION_SCALE = 0.16666667f;

// The equations for one frame, every lane on its own: the lanes may be the two channels
// of one record or one channel of four records.
struct Ladder {
  __m128 k, p, r;
  __m128 oldX, y1, y2, y3, y4;

  [[gnu::always_inline]] __m128 step(__m128 in) {
    return step(in, _mm_set1_ps(LADDER_SATURATION_SCALE));
  }
  // With the saturation's scale in a register the caller keeps.
  [[gnu::always_inline]] __m128 step(__m128 in, __m128 saturationScale) {
    const __m128 x = _mm_sub_ps(in, _mm_mul_ps(r, y4));
    const __m128 t1 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(p, x), _mm_mul_ps(p, oldX)),
                                 _mm_mul_ps(k, y1));
    const __m128 t2 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(p, t1), _mm_mul_ps(p, y1)),
                                 _mm_mul_ps(k, y2));
    const __m128 t3 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(p, t2), _mm_mul_ps(p, y2)),
                                 _mm_mul_ps(k, y3));
    const __m128 t4 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(p, t3), _mm_mul_ps(p, y3)),
                                 _mm_mul_ps(k, y4));
    oldX = x;
    y1 = t1;
    y2 = t2;
    y3 = t3;
    y4 = t4;
    // The saturation shapes only the output; the feedback path keeps the clean stage.
    const __m128 cube = _mm_mul_ps(_mm_mul_ps(t4, t4), t4);
    return _mm_sub_ps(t4, _mm_mul_ps(cube, saturationScale));
  }
};

// Both channels of a record travel in one vector: left in lane 3, right in lane 2, lanes
// 0 and 1 zero.
[[gnu::always_inline]] inline __m128 loadRecordFrame(const StereoBuffer& buffer, uint32_t j) {
  return _mm_set_ps(buffer.left[j], buffer.right[j], 0.0f, 0.0f);
}

[[gnu::always_inline]] inline void storeRecordFrame(const StereoBuffer& buffer, uint32_t j,
                                                    __m128 frame) {
  buffer.right[j] = _mm_cvtss_f32(_mm_shuffle_ps(frame, frame, _MM_SHUFFLE(2, 2, 2, 2)));
  buffer.left[j] = _mm_cvtss_f32(_mm_shuffle_ps(frame, frame, _MM_SHUFFLE(3, 3, 3, 3)));
}

// One record's ladder run over a buffer in steps: each frame gets exactly what
// processFilter would give it, in the same order, wherever the steps fall. Its
// recursion is bound by latency, so a loop that steps it one frame at a time beside work
// of its own gets that work done in the recursion's shadow.
struct LadderCursor {
  Ladder ladder;
  __m128 saturationScale;
  StereoBuffer buffer;
  uint32_t at;   // the next frame to filter

  [[gnu::always_inline]] void stepOne(uint32_t end) {
    if (at >= end) return;
    storeRecordFrame(buffer, at, ladder.step(loadRecordFrame(buffer, at), saturationScale));
    ++at;
  }
  [[gnu::noinline]] void stepTo(uint32_t end) {
    while (at < end) stepOne(end);
  }
};

// The record's coefficients and state into a cursor at frame 0 of buffer, and back.
LadderCursor startLadder(const Filter& filter, StereoBuffer buffer);
void finishLadder(Filter& filter, const LadderCursor& cursor);
