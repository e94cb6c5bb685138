#include "effects/delay.h"

#include <emmintrin.h>

#include "effects/effect_state.h"
#include "runtime/numeric.h"
#include "synth/params.h"

namespace {

constexpr float MILLISECOND = 0.001f;   // single-precision factor, applied in double
constexpr float MILLISECONDS_PER_UNIT = 1000.0f;
constexpr uint32_t LANES = 4;

// flushTiny of four values.
inline __m128 flushTinyLanes(__m128 v) {
  const __m128 exponent = _mm_castsi128_ps(_mm_set1_epi32(0x7F800000));
  const __m128 tiny = _mm_castsi128_ps(
      _mm_cmpeq_epi32(_mm_castps_si128(_mm_and_ps(v, exponent)), _mm_setzero_si128()));
  return _mm_andnot_ps(tiny, v);
}

// g (x + recirculated) in double, rounded to float, for four frames.
inline __m128 storedLanes(__m128d g, __m128 x, __m128 recirculated) {
  const __m128d low = _mm_mul_pd(g, _mm_add_pd(_mm_cvtps_pd(x), _mm_cvtps_pd(recirculated)));
  const __m128d high = _mm_mul_pd(g, _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)),
                                                _mm_cvtps_pd(_mm_movehl_ps(recirculated, recirculated))));
  return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// The set step, written once for the process (which takes it in line) and setDelay.
[[gnu::always_inline]] inline DelaySettings decodeDelay(const InstrumentParams& params) {
  DelaySettings s;
  s.leftMs = static_cast<float>(roundToInt(params[DELAY_LEFT] * MILLISECONDS_PER_UNIT));
  s.rightMs = static_cast<float>(roundToInt(params[DELAY_RIGHT] * MILLISECONDS_PER_UNIT));
  s.gain = params[DELAY_FEEDBACK];
  return s;
}

}  // namespace

void initLine(DelayLine& line, bool tapMode) {
  line.length = 0;
  line.readIndex = 0;
  line.writeIndex = 0;
  line.tapMode = tapMode;
}

void setTime(DelayLine& line, uint32_t sampleRate, float milliseconds) {
  const double samples = static_cast<double>(sampleRate) * static_cast<double>(milliseconds) *
                         static_cast<double>(MILLISECOND);
  // Taken as unsigned, so a negative (or unrepresentable) time ends at the capacity.
  uint32_t length = static_cast<uint32_t>(roundToInt(samples));
  if (length < 1) length = 1;
  if (length > DELAY_LINE_CAPACITY) length = DELAY_LINE_CAPACITY;
  line.length = length;
  if (line.tapMode) {
    line.readIndex = line.writeIndex >= length ? line.writeIndex - length
                                               : line.writeIndex + DELAY_LINE_CAPACITY - length;
  } else {
    // The buffer wraps at the length; the contents stay, the positions move inside it.
    if (line.writeIndex > length - 1) line.writeIndex = length - 1;
    if (line.readIndex > length - 1) line.readIndex = length - 1;
  }
}

// Frame by frame: frame k stores at write + k, then reads at read + k. Four frames at a
// time keep that order exactly as long as no read of the four meets a store of a later
// one among them, which happens only when the read runs one to three places ahead of
// the write; such runs, and the frames before a wrap, go one by one.
void processLine(DelayLine& line, float* samples, uint32_t count, float gain) {
  const uint32_t limit = line.tapMode ? DELAY_LINE_CAPACITY : line.length;
  const double g = gain;
  const __m128d gLanes = _mm_set1_pd(g);
  float* stored = line.samples;
  uint32_t write = line.writeIndex;
  uint32_t read = line.readIndex;
  uint32_t i = 0;
  while (i < count) {
    uint32_t run = count - i;
    if (limit - write < run) run = limit - write;
    if (limit - read < run) run = limit - read;
    const bool readsAhead = read > write && read - write < LANES;
    uint32_t k = 0;
    if (!readsAhead) {
      for (; k + LANES <= run; k += LANES) {
        const __m128 x = _mm_loadu_ps(samples + i + k);
        const __m128 recirculated = line.tapMode ? _mm_setzero_ps() : _mm_loadu_ps(stored + write + k);
        _mm_storeu_ps(stored + write + k, flushTinyLanes(storedLanes(gLanes, x, recirculated)));
        _mm_storeu_ps(samples + i + k, _mm_add_ps(x, _mm_loadu_ps(stored + read + k)));
      }
    }
    for (; k < run; ++k) {
      const float x = samples[i + k];
      // Feedback mode recirculates what was written one length ago; the tap stores g x.
      const double recirculated = line.tapMode ? 0.0 : static_cast<double>(stored[write + k]);
      stored[write + k] = flushTiny(static_cast<float>(g * (static_cast<double>(x) + recirculated)));
      samples[i + k] = x + stored[read + k];
    }
    i += run;
    write += run;
    read += run;
    if (write == limit) write = 0;
    if (read == limit) read = 0;
  }
  line.writeIndex = write;
  line.readIndex = read;
}

DelaySettings setDelay(const InstrumentParams& params) { return decodeDelay(params); }

void* createDelay() {
  Delay* d = allocateState<Delay>();
  if (d) {
    initLine(d->left, false);
    initLine(d->right, false);
  }
  return d;
}

void processDelay(void* state, uint32_t sampleRate, const InstrumentParams& params,
                  StereoBuffer buffer, uint32_t frames) {
  Delay& d = *static_cast<Delay*>(state);
  const DelaySettings s = decodeDelay(params);
  setTime(d.left, sampleRate, s.leftMs);
  setTime(d.right, sampleRate, s.rightMs);
  processLine(d.left, buffer.left, frames, s.gain);
  processLine(d.right, buffer.right, frames, s.gain);
}
