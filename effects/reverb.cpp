#include "effects/reverb.h"

#include <xmmintrin.h>
#include "effects/effect_state.h"
#include "effects/reverb_avx2.h"
#include "runtime/vector_form.h"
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

// Every comb of both channels, four to a vector.
constexpr int COMB_LINES = 2 * REVERB_COMB_COUNT;
constexpr int LANES = 4;
constexpr int COMB_GROUPS = COMB_LINES / LANES;

// A comb reads back what it wrote `length` frames ago, so over a run no longer than the
// shortest comb its outputs are the delay line as the run found it.
constexpr uint32_t COMB_RUN_FRAMES = static_cast<uint32_t>(COMB_LENGTHS[0]);

uint32_t minimum(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Frames left before a line's index wraps.
uint32_t framesToWrap(int32_t index, int32_t length) {
  return static_cast<uint32_t>(length - index);
}

int32_t advanceBy(int32_t index, int32_t length, uint32_t frames) {
  const int32_t next = index + static_cast<int32_t>(frames);
  return next == length ? 0 : next;
}

// Applies step to frames [0, count) as vectors of four frames, then one frame at a time in
// the low lane; step gets a loader, a storer and the frame offset.
template <class Step>
inline void overFrames(uint32_t count, Step step) {
  uint32_t j = 0;
  for (; j + LANES <= count; j += LANES)
    step([](const float* p) { return _mm_loadu_ps(p); }, [](float* p, __m128 v) { _mm_storeu_ps(p, v); },
         j);
  for (; j < count; ++j)
    step([](const float* p) { return _mm_load_ss(p); }, [](float* p, __m128 v) { _mm_store_ss(p, v); },
         j);
}

// accumulator[j] = the sum of gain x (each comb's output at frame j), comb after comb as
// the mix of comb pairs adds them onto a cleared accumulator (0 + the first, then the
// others in order), all combs of one channel in one pass.
void addCombOutputs(const ReverbComb (&combs)[REVERB_COMB_COUNT], __m128 gain,
                    float* accumulator, uint32_t frames) {
  int32_t index[REVERB_COMB_COUNT];
  for (int k = 0; k < REVERB_COMB_COUNT; ++k) index[k] = combs[k].index;
  for (uint32_t done = 0; done < frames;) {
    uint32_t count = frames - done;
    for (int k = 0; k < REVERB_COMB_COUNT; ++k)
      count = minimum(count, framesToWrap(index[k], combs[k].length));
    const float* line[REVERB_COMB_COUNT];
    for (int k = 0; k < REVERB_COMB_COUNT; ++k) line[k] = combs[k].delayBuffer + index[k];
    float* acc = accumulator + done;
    overFrames(count, [&](auto load, auto store, uint32_t j) {
      __m128 sum = _mm_setzero_ps();
      for (int k = 0; k < REVERB_COMB_COUNT; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(gain, load(line[k] + j)));
      store(acc + j, sum);
    });
    for (int k = 0; k < REVERB_COMB_COUNT; ++k) index[k] = advanceBy(index[k], combs[k].length, count);
    done += count;
  }
}

// One frame of a comb per lane: the low-pass in the feedback path and the value written
// back into the line, from the line's output o (the scalar tail below does the same).
inline __m128 combStep(__m128& lowpass, __m128 o, __m128 input, __m128 d1, __m128 d2, __m128 fb) {
  lowpass = _mm_add_ps(_mm_mul_ps(lowpass, d1), _mm_mul_ps(o, d2));
  return _mm_add_ps(input, _mm_mul_ps(lowpass, fb));
}

// Built for size (BR_REVERB_ONE_PATH) the combs take only the scalar loop below: the same
// steps per comb and frame, without the vector copy of the loop (400 bytes of an intro
// after xz, 4 % of its pre-render's time).
#ifndef BR_REVERB_ONE_PATH
#define BR_REVERB_ONE_PATH 0
#endif
constexpr bool COMBS_IN_VECTORS = BR_REVERB_ONE_PATH == 0;

// All combs of both channels side by side, one comb per lane: for each frame the
// low-pass in the feedback path and the write-back of the line.
__attribute__((noinline)) void runCombs(ReverbComb* const (&combs)[COMB_LINES], float damp1, float damp2, float feedback,
              const float* input, uint32_t frames) {
  const __m128 d1 = _mm_set1_ps(damp1);
  const __m128 d2 = _mm_set1_ps(damp2);
  const __m128 fb = _mm_set1_ps(feedback);
  alignas(16) float lowpass[COMB_LINES];
  for (int k = 0; k < COMB_LINES; ++k) lowpass[k] = combs[k]->lowpass;
  for (uint32_t done = 0; done < frames;) {
    uint32_t count = frames - done;
    for (ReverbComb* comb : combs) count = minimum(count, framesToWrap(comb->index, comb->length));
    float* line[COMB_LINES];
    for (int k = 0; k < COMB_LINES; ++k) line[k] = combs[k]->delayBuffer + combs[k]->index;
    const float* in = input + done;
    __m128 lanes[COMB_GROUPS];
    for (int g = 0; g < COMB_GROUPS; ++g) lanes[g] = _mm_load_ps(lowpass + LANES * g);
    uint32_t j = 0;
    // Four frames of four combs at a time: each comb's frames are loaded as one vector and
    // turned so that each vector holds one frame of the four combs.
    for (; COMBS_IN_VECTORS && j + LANES <= count; j += LANES) {
      const __m128 inputs = _mm_loadu_ps(in + j);
      const __m128 frameInputs[LANES] = {
          _mm_shuffle_ps(inputs, inputs, _MM_SHUFFLE(0, 0, 0, 0)),
          _mm_shuffle_ps(inputs, inputs, _MM_SHUFFLE(1, 1, 1, 1)),
          _mm_shuffle_ps(inputs, inputs, _MM_SHUFFLE(2, 2, 2, 2)),
          _mm_shuffle_ps(inputs, inputs, _MM_SHUFFLE(3, 3, 3, 3))};
#pragma GCC unroll 1
      for (int g = 0; g < COMB_GROUPS; ++g) {
        float** l = line + LANES * g;
        __m128 v0 = _mm_loadu_ps(l[0] + j), v1 = _mm_loadu_ps(l[1] + j);
        __m128 v2 = _mm_loadu_ps(l[2] + j), v3 = _mm_loadu_ps(l[3] + j);
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        v0 = combStep(lanes[g], v0, frameInputs[0], d1, d2, fb);
        v1 = combStep(lanes[g], v1, frameInputs[1], d1, d2, fb);
        v2 = combStep(lanes[g], v2, frameInputs[2], d1, d2, fb);
        v3 = combStep(lanes[g], v3, frameInputs[3], d1, d2, fb);
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        _mm_storeu_ps(l[0] + j, v0);
        _mm_storeu_ps(l[1] + j, v1);
        _mm_storeu_ps(l[2] + j, v2);
        _mm_storeu_ps(l[3] + j, v3);
      }
    }
    for (int g = 0; g < COMB_GROUPS; ++g) _mm_store_ps(lowpass + LANES * g, lanes[g]);
    // The last few frames of the stretch, one comb at a time: the same steps in scalar form.
    for (; j < count; ++j) {
#pragma GCC unroll 1
      for (int k = 0; k < COMB_LINES; ++k) {
        const float o = line[k][j];
        lowpass[k] = lowpass[k] * damp1 + o * damp2;
        line[k][j] = in[j] + lowpass[k] * feedback;
      }
    }
    for (ReverbComb* comb : combs) comb->index = advanceBy(comb->index, comb->length, count);
    done += count;
  }
  for (int k = 0; k < COMB_LINES; ++k) combs[k]->lowpass = lowpass[k];
}

// In place, one lane per frame: an all-pass reads back what it wrote `length` frames ago,
// so within a stretch that does not wrap the frames are independent.
void runAllpass(ReverbAllpass& allpass, __m128 feedback, float* samples, uint32_t frames) {
  for (uint32_t done = 0; done < frames;) {
    const uint32_t count = minimum(frames - done, framesToWrap(allpass.index, allpass.length));
    float* line = allpass.delayBuffer + allpass.index;
    float* io = samples + done;
    overFrames(count, [&](auto load, auto store, uint32_t j) {
      const __m128 x = load(io + j);
      const __m128 o = load(line + j);
      store(io + j, _mm_sub_ps(o, x));
      store(line + j, _mm_add_ps(x, _mm_mul_ps(o, feedback)));
    });
    done += count;
    allpass.index = advanceBy(allpass.index, allpass.length, count);
  }
}

}  // namespace

ReverbSettings setReverb(const InstrumentParams& params) {
  ReverbSettings s;
  s.damp1 = DAMP_SCALE * params[REVERB_DAMP];
  s.damp2 = 1.0f - s.damp1;
  s.feedback = ROOM_SCALE * params[REVERB_SIZE] + ROOM_OFFSET;
  const float wet = WET_SCALE * params[REVERB_WET];
  s.dry = DRY_SCALE * (1.0f - params[REVERB_WET]);
  const float width = params[REVERB_WIDTH];
  s.wet1 = wet * (1.0f + width) * WIDTH_SHARE;
  s.wet2 = wet * (1.0f - width) * WIDTH_SHARE;
  return s;
}

void* createReverb() {
  Reverb* r = allocateState<Reverb>();
  if (!r) return nullptr;
  // The state arrives as zero bytes: every line, index and low-pass is already clear.
  for (int i = 0; i < REVERB_COMB_COUNT; ++i) {
    r->combsLeft[i].length = COMB_LENGTHS[i];
    r->combsRight[i].length = COMB_LENGTHS[i];
  }
  for (int i = 0; i < REVERB_ALLPASS_COUNT; ++i) {
    r->allpassesLeft[i].length = ALLPASS_LENGTHS[i];
    r->allpassesRight[i].length = ALLPASS_LENGTHS[i] + RIGHT_ALLPASS_OFFSET;
  }
  return r;
}

void processReverb(void* state, uint32_t, const InstrumentParams& params,
                   StereoBuffer buffer, uint32_t frames) {
  if (frames > REVERB_MAX_FRAMES) return;
  Reverb& r = *static_cast<Reverb*>(state);
  const ReverbSettings s = setReverb(params);

  const __m128 inputGain = _mm_set1_ps(INPUT_GAIN);
  overFrames(frames, [&](auto load, auto store, uint32_t j) {
    store(r.combInput + j,
          _mm_mul_ps(_mm_add_ps(load(buffer.left + j), load(buffer.right + j)), inputGain));
  });

  ReverbComb* const combs[COMB_LINES] = {
      &r.combsLeft[0],  &r.combsLeft[1],  &r.combsLeft[2],  &r.combsLeft[3],
      &r.combsLeft[4],  &r.combsLeft[5],  &r.combsLeft[6],  &r.combsLeft[7],
      &r.combsRight[0], &r.combsRight[1], &r.combsRight[2], &r.combsRight[3],
      &r.combsRight[4], &r.combsRight[5], &r.combsRight[6], &r.combsRight[7]};
  const __m128 combGain = _mm_set1_ps(mixGain(UNIT_MIX));
  const __m128 allpassFeedback = _mm_set1_ps(ALLPASS_FEEDBACK);
#if BR_HAVE_AVX2
  if (useAvx2()) {
    for (uint32_t done = 0; done < frames; done += COMB_RUN_FRAMES) {
      const uint32_t count = minimum(frames - done, COMB_RUN_FRAMES);
      addCombOutputsAvx2(r.combsLeft, mixGain(UNIT_MIX), r.accumulatorLeft + done, count);
      addCombOutputsAvx2(r.combsRight, mixGain(UNIT_MIX), r.accumulatorRight + done, count);
      runCombsAvx2(combs, s.damp1, s.damp2, s.feedback, r.combInput + done, count);
    }
    for (int i = 0; i < REVERB_ALLPASS_COUNT; ++i) {
      runAllpassAvx2(r.allpassesLeft[i], ALLPASS_FEEDBACK, r.accumulatorLeft, frames);
      runAllpassAvx2(r.allpassesRight[i], ALLPASS_FEEDBACK, r.accumulatorRight, frames);
    }
  } else
#endif
  {
    for (uint32_t done = 0; done < frames; done += COMB_RUN_FRAMES) {
      const uint32_t count = minimum(frames - done, COMB_RUN_FRAMES);
      addCombOutputs(r.combsLeft, combGain, r.accumulatorLeft + done, count);
      addCombOutputs(r.combsRight, combGain, r.accumulatorRight + done, count);
      runCombs(combs, s.damp1, s.damp2, s.feedback, r.combInput + done, count);
    }
    for (int i = 0; i < REVERB_ALLPASS_COUNT; ++i) {
      runAllpass(r.allpassesLeft[i], allpassFeedback, r.accumulatorLeft, frames);
      runAllpass(r.allpassesRight[i], allpassFeedback, r.accumulatorRight, frames);
    }
  }

  const __m128 w1 = _mm_set1_ps(s.wet1);
  const __m128 w2 = _mm_set1_ps(s.wet2);
  const __m128 d = _mm_set1_ps(s.dry);
  overFrames(frames, [&](auto load, auto store, uint32_t j) {
    const __m128 aL = load(r.accumulatorLeft + j);
    const __m128 aR = load(r.accumulatorRight + j);
    // Left: aL w1 + aR w2 + inL dry; right: aR w1 + aL w2 + inR dry.
    store(buffer.left + j,
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(aL, w1), _mm_mul_ps(aR, w2)),
                     _mm_mul_ps(load(buffer.left + j), d)));
    store(buffer.right + j,
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(aR, w1), _mm_mul_ps(aL, w2)),
                     _mm_mul_ps(load(buffer.right + j), d)));
  });
}
