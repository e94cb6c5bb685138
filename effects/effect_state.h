// What every effect kind shares: one zero-filled, 16-byte aligned block per state, the
// bit-level zero test that keeps recirculating samples out of the denormal range, and
// the lane layout of a stereo frame in one vector.
#pragma once
#include <cstddef>
#include <cstdint>
#include <xmmintrin.h>
#include "runtime/memory.h"

constexpr size_t EFFECT_STATE_ALIGNMENT = 16;

// The state of one kind as a single aligned block, zero bytes as the heap hands it out;
// null when the heap has no room. destroyEffect frees it with one call.
template <class State>
State* allocateState() {
  return static_cast<State*>(alignedAlloc(sizeof(State), EFFECT_STATE_ALIGNMENT));
}

// Zero and denormal values (all exponent bits clear) become +0.0.
inline float flushTiny(float x) {
  uint32_t bits = __builtin_bit_cast(uint32_t, x);
  return (bits & 0x7F800000u) == 0 ? 0.0f : x;
}

// Both channels of a frame in one vector: left in lane 3, right in lane 2, lanes 0 and 1
// zero.
inline __m128 stereoLanes(float left, float right) { return _mm_set_ps(left, right, 0.0f, 0.0f); }
inline float leftLane(__m128 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); }
inline float rightLane(__m128 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))); }
