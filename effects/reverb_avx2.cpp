/*
 * Runs the reverb's filters in 256-bit vectors: the damped combs of both channels side by side,
 * the scaled sum of one channel's comb outputs, and one all-pass in place. Each routine cuts its
 * block into stretches that end where the nearest ring wraps, so inside a stretch the delay lines
 * are straight arrays, taken eight frames at a time with a scalar tail. addCombOutputsAvx2 reads
 * the delayed samples and leaves the rings where they are; runCombsAvx2 overwrites those samples
 * and advances the rings, so for the same frames the sum has to come first.
 */
#include "effects/reverb_avx2.h"

#include <immintrin.h>

#include "runtime/transpose8.h"

namespace {

// Two channels of 8 combs make 16 lines, hence 2 vectors of 8 lanes: line k sits in group k / 8,
// lane k % 8.
constexpr int COMB_LINES = 2 * REVERB_COMB_COUNT;
constexpr int LANES = 8;
constexpr int COMB_GROUPS = COMB_LINES / LANES;

uint32_t minimum(uint32_t a, uint32_t b) { return a < b ? a : b; }

// At least 1 while index < length, which is what lets the stretch loops move forward.
uint32_t framesToWrap(int32_t index, int32_t length) {
  return static_cast<uint32_t>(length - index);
}

// Testing for equality is enough because callers never pass more than framesToWrap: with length
// 1000, 990 + 10 wraps to 0 and 990 + 4 stays at 994.
int32_t advanceBy(int32_t index, int32_t length, uint32_t frames) {
  const int32_t next = index + static_cast<int32_t>(frames);
  return next == length ? 0 : next;
}


// o is the delayed sample. The low-pass takes it in first, and the returned value, built from the
// updated low-pass, is what goes back into the line.
inline __m256 combStep(__m256& lowpass, __m256 o, __m256 input, __m256 d1, __m256 d2, __m256 fb) {
  lowpass = _mm256_add_ps(_mm256_mul_ps(lowpass, d1), _mm256_mul_ps(o, d2));
  return _mm256_add_ps(input, _mm256_mul_ps(lowpass, fb));
}

}  // namespace

// Stores into the accumulator rather than adding to it. One call must not span more frames than
// the shortest comb holds, or it would read samples again that the comb would by then have
// replaced.
void addCombOutputsAvx2(const ReverbComb (&combs)[REVERB_COMB_COUNT], float gain,
                        float* accumulator, uint32_t frames) {
  const __m256 g = _mm256_set1_ps(gain);
  int32_t index[REVERB_COMB_COUNT];
  // The walk uses its own copy of the indices, so runCombsAvx2 later starts from the same place.
  for (int k = 0; k < REVERB_COMB_COUNT; ++k) index[k] = combs[k].index;
  for (uint32_t done = 0; done < frames;) {
    uint32_t count = frames - done;
    // The nearest wrap rules all eight: with 64 frames left and combs 40, 10 and 300 frames from
    // their ends, this stretch is 10.
    for (int k = 0; k < REVERB_COMB_COUNT; ++k)
      count = minimum(count, framesToWrap(index[k], combs[k].length));
    const float* line[REVERB_COMB_COUNT];
    for (int k = 0; k < REVERB_COMB_COUNT; ++k) line[k] = combs[k].delayBuffer + index[k];
    float* acc = accumulator + done;
    uint32_t j = 0;
    for (; j + LANES <= count; j += LANES) {
      __m256 sum = _mm256_setzero_ps();
      for (int k = 0; k < REVERB_COMB_COUNT; ++k)
        sum = _mm256_add_ps(sum, _mm256_mul_ps(g, _mm256_loadu_ps(line[k] + j)));
      _mm256_storeu_ps(acc + j, sum);
    }
    for (; j < count; ++j) {
      __m128 sum = _mm_setzero_ps();
      for (int k = 0; k < REVERB_COMB_COUNT; ++k)
        sum = _mm_add_ss(sum, _mm_mul_ss(_mm256_castps256_ps128(g), _mm_load_ss(line[k] + j)));
      _mm_store_ss(acc + j, sum);
    }
    for (int k = 0; k < REVERB_COMB_COUNT; ++k) index[k] = advanceBy(index[k], combs[k].length, count);
    done += count;
  }
  // Clears the upper register halves, so that SSE code run afterwards pays no transition penalty.
  _mm256_zeroupper();
}

void runCombsAvx2(ReverbComb* const (&combs)[COMB_LINES], float damp1, float damp2,
                  float feedback, const float* input, uint32_t frames) {
  const __m256 d1 = _mm256_set1_ps(damp1);
  const __m256 d2 = _mm256_set1_ps(damp2);
  const __m256 fb = _mm256_set1_ps(feedback);
  // Gathers the states scattered over the comb structs; the aligned loads and stores below need
  // the 32-byte alignment.
  alignas(32) float lowpass[COMB_LINES];
  for (int k = 0; k < COMB_LINES; ++k) lowpass[k] = combs[k]->lowpass;
  for (uint32_t done = 0; done < frames;) {
    uint32_t count = frames - done;
    for (ReverbComb* comb : combs) count = minimum(count, framesToWrap(comb->index, comb->length));
    float* line[COMB_LINES];
    for (int k = 0; k < COMB_LINES; ++k) line[k] = combs[k]->delayBuffer + combs[k]->index;
    const float* in = input + done;
    __m256 lanes[COMB_GROUPS];
    // Reloaded for each stretch, since the scalar tail of the previous one moved the states on in
    // the array.
    for (int g = 0; g < COMB_GROUPS; ++g) lanes[g] = _mm256_load_ps(lowpass + LANES * g);
    uint32_t j = 0;
    // Eight frames of eight combs at a time, turned so that each vector holds one frame
    // of the eight combs; both groups in one loop, whose recursions overlap.
    for (; j + LANES <= count; j += LANES) {
      const __m256 inputs = _mm256_loadu_ps(in + j);
      // The shuffles work within 128-bit halves, so each half of the input is first copied into
      // both: frame 5 is then element 1 of high.
      const __m256 low = _mm256_permute2f128_ps(inputs, inputs, 0x00);
      const __m256 high = _mm256_permute2f128_ps(inputs, inputs, 0x11);
      const __m256 frameInputs[LANES] = {
          _mm256_shuffle_ps(low, low, _MM_SHUFFLE(0, 0, 0, 0)),
          _mm256_shuffle_ps(low, low, _MM_SHUFFLE(1, 1, 1, 1)),
          _mm256_shuffle_ps(low, low, _MM_SHUFFLE(2, 2, 2, 2)),
          _mm256_shuffle_ps(low, low, _MM_SHUFFLE(3, 3, 3, 3)),
          _mm256_shuffle_ps(high, high, _MM_SHUFFLE(0, 0, 0, 0)),
          _mm256_shuffle_ps(high, high, _MM_SHUFFLE(1, 1, 1, 1)),
          _mm256_shuffle_ps(high, high, _MM_SHUFFLE(2, 2, 2, 2)),
          _mm256_shuffle_ps(high, high, _MM_SHUFFLE(3, 3, 3, 3))};
      __m256 v[COMB_GROUPS][LANES];
      for (int g = 0; g < COMB_GROUPS; ++g) {
        for (int k = 0; k < LANES; ++k) v[g][k] = _mm256_loadu_ps(line[LANES * g + k] + j);
        transpose8(v[g]);
      }
      // Frames go in order because each low-pass state depends on the frame before.
      for (int f = 0; f < LANES; ++f)
        for (int g = 0; g < COMB_GROUPS; ++g)
          v[g][f] = combStep(lanes[g], v[g][f], frameInputs[f], d1, d2, fb);
      for (int g = 0; g < COMB_GROUPS; ++g) {
        transpose8(v[g]);
        for (int k = 0; k < LANES; ++k) _mm256_storeu_ps(line[LANES * g + k] + j, v[g][k]);
      }
    }
    // The tail continues from this array, so the lanes must be put back before it runs.
    for (int g = 0; g < COMB_GROUPS; ++g) _mm256_store_ps(lowpass + LANES * g, lanes[g]);
    // The last few frames of the stretch, one comb at a time, as reverb.cpp's tail.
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
  _mm256_zeroupper();
}

void runAllpassAvx2(ReverbAllpass& allpass, float feedback, float* samples, uint32_t frames) {
  const __m256 fb = _mm256_set1_ps(feedback);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t count = minimum(frames - done, framesToWrap(allpass.index, allpass.length));
    float* line = allpass.delayBuffer + allpass.index;
    float* io = samples + done;
    uint32_t j = 0;
    for (; j + LANES <= count; j += LANES) {
      // Both values are loaded before either store, as the output replaces the input. With x = 1,
      // o = 0.5 and feedback 0.5, the output is -0.5 and the line receives 1.25.
      const __m256 x = _mm256_loadu_ps(io + j);
      const __m256 o = _mm256_loadu_ps(line + j);
      _mm256_storeu_ps(io + j, _mm256_sub_ps(o, x));
      _mm256_storeu_ps(line + j, _mm256_add_ps(x, _mm256_mul_ps(o, fb)));
    }
    for (; j < count; ++j) {
      const float x = io[j];
      const float o = line[j];
      io[j] = o - x;
      line[j] = x + o * feedback;
    }
    done += count;
    allpass.index = advanceBy(allpass.index, allpass.length, count);
  }
  _mm256_zeroupper();
}
