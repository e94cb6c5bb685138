#include "effects/delay.h"

#include "effects/effect_state.h"
#include "runtime/numeric.h"
#include "synth/params.h"

namespace {

constexpr float MILLISECOND = 0.001f;   // single-precision factor, applied in double
constexpr float MILLISECONDS_PER_UNIT = 1000.0f;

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

void processLine(DelayLine& line, float* samples, uint32_t count, float gain) {
  const uint32_t limit = line.tapMode ? DELAY_LINE_CAPACITY : line.length;
  const double g = gain;
  uint32_t write = line.writeIndex;
  uint32_t read = line.readIndex;
  for (uint32_t i = 0; i < count; ++i) {
    const float x = samples[i];
    // Feedback mode recirculates what was written one length ago; the tap stores g x.
    const double recirculated = line.tapMode ? 0.0 : static_cast<double>(line.samples[write]);
    line.samples[write] = flushTiny(static_cast<float>(g * (static_cast<double>(x) + recirculated)));
    const float out = x + line.samples[read];
    if (++write == limit) write = 0;
    if (++read == limit) read = 0;
    samples[i] = out;
  }
  line.writeIndex = write;
  line.readIndex = read;
}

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
  const int32_t leftMs = roundToInt(params[DELAY_LEFT] * MILLISECONDS_PER_UNIT);
  const int32_t rightMs = roundToInt(params[DELAY_RIGHT] * MILLISECONDS_PER_UNIT);
  const float gain = params[DELAY_FEEDBACK];
  setTime(d.left, sampleRate, static_cast<float>(leftMs));
  setTime(d.right, sampleRate, static_cast<float>(rightMs));
  processLine(d.left, buffer.left, frames, gain);
  processLine(d.right, buffer.right, frames, gain);
}
