/*
 * Runs six swept delay lines over a stereo block in place. For each line, processChorus turns the
 * stored phase into a delay through chorusTapMs, sets that time, filters the channel, then
 * advances the phase, so a delay stays fixed within a block. The state comes from createChorus and
 * gets its phases from startChorus; left at zero, all six sweeps would move together.
 */
#include "effects/chorus.h"

#include "effects/effect_state.h"
#include "runtime/numeric.h"
#include "synth/params.h"
#include "synth/random.h"

namespace {

constexpr float GAIN_SCALE = 0.7f;
constexpr float RATE_SCALE = 50.0f;        // rate 1 gives about 8 Hz at 512-frame blocks
constexpr float SINE_OFFSET = 0.5f;
constexpr float DEPTH_MS = 9.0f;
constexpr float MIN_MS = 1.0f;
constexpr float MAX_MS = 10.0f;

}  // namespace

ChorusSettings setChorus(uint32_t sampleRate, const InstrumentParams& params, uint32_t frames) {
  ChorusSettings s;
  const float rate = params[CHORUS_RATE];
  s.depth = params[CHORUS_DEPTH];
  s.gain = params[CHORUS_GAIN] * GAIN_SCALE;
  const float rateHz = static_cast<float>(sampleRate);
  // Scaling by the frame count keeps the sweep speed independent of block length; the square makes
  // rate 0.5 a quarter as fast as rate 1.
  s.increment = rate * rate / rateHz * static_cast<float>(frames) * RATE_SCALE;
  return s;
}

float chorusTapMs(float depth, float sine) {
  // Depth 1 spans -3.5..14.5 ms before the clamp, so the delay sits flat at 10 ms while the sine
  // is above 0.5 and at 1 ms below -0.5.
  return clampf((sine + SINE_OFFSET) * depth * DEPTH_MS + MIN_MS, MIN_MS, MAX_MS);
}

void startChorus(void* state, RandomSource& source) {
  Chorus& chorus = *static_cast<Chorus*>(state);
  Random random;
  seedFromCounter(random, source);
  for (int i = 0; i < CHORUS_LINE_COUNT; ++i)
    chorus.phases[i] = static_cast<float>(nextFloat(random));
}

void* createChorus() {
  Chorus* c = allocateState<Chorus>();
  if (!c) return nullptr;
  for (int i = 0; i < CHORUS_LINE_COUNT; ++i) initLine(c->lines[i], true);
  return c;
}

void processChorus(void* state, uint32_t sampleRate, const InstrumentParams& params,
                   StereoBuffer buffer, uint32_t frames) {
  Chorus& c = *static_cast<Chorus*>(state);
  const ChorusSettings s = setChorus(sampleRate, params, frames);
  for (int i = 0; i < CHORUS_LINE_COUNT; ++i) {
    setTime(c.lines[i], sampleRate, chorusTapMs(s.depth, mathSin(c.phases[i])));
    processLine(c.lines[i], i % 2 == 0 ? buffer.left : buffer.right, frames, s.gain);
    c.phases[i] += s.increment;
  }
}
