#include "effects/reverb.h"

#include <xmmintrin.h>
#include "effects/effect_state.h"
#include "runtime/bytes.h"
#include "synth/params.h"

namespace {

constexpr int32_t COMB_LENGTHS[REVERB_COMB_COUNT] = {1116, 1188, 1277, 1356,
                                                     1422, 1491, 1557, 1617};
constexpr int32_t ALLPASS_LENGTHS[REVERB_ALLPASS_COUNT] = {556, 441, 341, 225};
constexpr int32_t RIGHT_ALLPASS_OFFSET = 23;

constexpr float INPUT_GAIN = 0.015f;
constexpr float ALLPASS_FEEDBACK = 0.5f;
constexpr float UNIT_MIX = 0.5f;   // the mix curve maps 0.5 to a gain of exactly 1
constexpr float DAMP_SCALE = 0.4f;
constexpr float ROOM_SCALE = 0.28f;
constexpr float ROOM_OFFSET = 0.7f;
constexpr float WET_SCALE = 3.0f;
constexpr float DRY_SCALE = 2.0f;
constexpr float WIDTH_SHARE = 0.5f;   // wet1 + wet2 = wet: width moves it between sides

inline __m128 swapChannels(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 1, 0)); }

inline int32_t advance(int32_t index, int32_t length) { return index + 1 == length ? 0 : index + 1; }

void clearComb(ReverbComb& comb, int32_t length) {
  fillBytes(comb.delayBuffer, 0, sizeof(comb.delayBuffer));
  comb.index = 0;
  comb.lowpass = 0.0f;
  comb.length = length;
}

void clearAllpass(ReverbAllpass& allpass, int32_t length) {
  fillBytes(allpass.delayBuffer, 0, sizeof(allpass.delayBuffer));
  allpass.index = 0;
  allpass.length = length;
}

void runCombPair(ReverbComb& left, ReverbComb& right, float damp1, float damp2, float feedback,
                 float inputGain, StereoBuffer input, StereoBuffer output, uint32_t frames) {
  const __m128 d1 = _mm_set1_ps(damp1);
  const __m128 d2 = _mm_set1_ps(damp2);
  const __m128 fb = _mm_set1_ps(feedback);
  __m128 lowpass = stereoLanes(left.lowpass, right.lowpass);
  int32_t indexL = left.index;
  int32_t indexR = right.index;
  for (uint32_t j = 0; j < frames; ++j) {
    const __m128 in = _mm_set1_ps((input.left[j] + input.right[j]) * inputGain);
    const __m128 o = stereoLanes(left.delayBuffer[indexL], right.delayBuffer[indexR]);
    lowpass = _mm_add_ps(_mm_mul_ps(lowpass, d1), _mm_mul_ps(o, d2));
    const __m128 stored = _mm_add_ps(in, _mm_mul_ps(lowpass, fb));
    left.delayBuffer[indexL] = leftLane(stored);
    right.delayBuffer[indexR] = rightLane(stored);
    output.left[j] = leftLane(o);
    output.right[j] = rightLane(o);
    indexL = advance(indexL, left.length);
    indexR = advance(indexR, right.length);
  }
  left.lowpass = leftLane(lowpass);
  right.lowpass = rightLane(lowpass);
  left.index = indexL;
  right.index = indexR;
}

// Input and output may be the same buffer: each sample is read before it is written.
void runAllpassPair(ReverbAllpass& left, ReverbAllpass& right, float feedback,
                    StereoBuffer input, StereoBuffer output, uint32_t frames) {
  const __m128 fb = _mm_set1_ps(feedback);
  int32_t indexL = left.index;
  int32_t indexR = right.index;
  for (uint32_t j = 0; j < frames; ++j) {
    const __m128 x = stereoLanes(input.left[j], input.right[j]);
    const __m128 o = stereoLanes(left.delayBuffer[indexL], right.delayBuffer[indexR]);
    const __m128 out = _mm_sub_ps(o, x);
    const __m128 stored = _mm_add_ps(x, _mm_mul_ps(o, fb));
    output.left[j] = leftLane(out);
    output.right[j] = rightLane(out);
    left.delayBuffer[indexL] = leftLane(stored);
    right.delayBuffer[indexR] = rightLane(stored);
    indexL = advance(indexL, left.length);
    indexR = advance(indexR, right.length);
  }
  left.index = indexL;
  right.index = indexR;
}

}  // namespace

void* createReverb() {
  Reverb* r = allocateState<Reverb>();
  if (!r) return nullptr;
  for (int i = 0; i < REVERB_COMB_COUNT; ++i) {
    clearComb(r->combsLeft[i], COMB_LENGTHS[i]);
    clearComb(r->combsRight[i], COMB_LENGTHS[i]);
  }
  for (int i = 0; i < REVERB_ALLPASS_COUNT; ++i) {
    clearAllpass(r->allpassesLeft[i], ALLPASS_LENGTHS[i]);
    clearAllpass(r->allpassesRight[i], ALLPASS_LENGTHS[i] + RIGHT_ALLPASS_OFFSET);
  }
  return r;
}

void processReverb(void* state, uint32_t, const InstrumentParams& params,
                   StereoBuffer buffer, uint32_t frames) {
  if (frames > REVERB_MAX_FRAMES) return;
  Reverb& r = *static_cast<Reverb*>(state);
  const float damp1 = DAMP_SCALE * params[REVERB_DAMP];
  const float damp2 = 1.0f - damp1;
  const float feedback = ROOM_SCALE * params[REVERB_SIZE] + ROOM_OFFSET;
  const float wet = WET_SCALE * params[REVERB_WET];
  const float dry = DRY_SCALE * (1.0f - params[REVERB_WET]);
  const float width = params[REVERB_WIDTH];
  const float wet1 = wet * (1.0f + width) * WIDTH_SHARE;
  const float wet2 = wet * (1.0f - width) * WIDTH_SHARE;

  const StereoBuffer accumulator = {r.accumulatorLeft, r.accumulatorRight};
  fillBytes(r.accumulatorLeft, 0, frames * sizeof(float));
  fillBytes(r.accumulatorRight, 0, frames * sizeof(float));
  for (int i = 0; i < REVERB_COMB_COUNT; ++i) {
    const StereoBuffer scratch = {r.combScratch[i], r.combScratch[i] + REVERB_MAX_FRAMES};
    runCombPair(r.combsLeft[i], r.combsRight[i], damp1, damp2, feedback, INPUT_GAIN, buffer,
                scratch, frames);
    mixInto(accumulator, scratch, frames, UNIT_MIX);
  }
  for (int i = 0; i < REVERB_ALLPASS_COUNT; ++i)
    runAllpassPair(r.allpassesLeft[i], r.allpassesRight[i], ALLPASS_FEEDBACK, accumulator,
                   accumulator, frames);

  const __m128 w1 = _mm_set1_ps(wet1);
  const __m128 w2 = _mm_set1_ps(wet2);
  const __m128 d = _mm_set1_ps(dry);
  for (uint32_t j = 0; j < frames; ++j) {
    const __m128 a = stereoLanes(r.accumulatorLeft[j], r.accumulatorRight[j]);
    const __m128 in = stereoLanes(buffer.left[j], buffer.right[j]);
    // Left: aL w1 + aR w2 + inL dry; right: aR w1 + aL w2 + inR dry.
    const __m128 out = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, w1), _mm_mul_ps(swapChannels(a), w2)),
                                  _mm_mul_ps(in, d));
    buffer.left[j] = leftLane(out);
    buffer.right[j] = rightLane(out);
  }
}
