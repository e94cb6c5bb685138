#include "effects/flanger.h"

#include "effects/effect_state.h"
#include "runtime/numeric.h"
#include "synth/params.h"

namespace {

constexpr float MIN_DELAY_SECONDS = 0.0001f;
constexpr float MAX_DELAY_SECONDS = 0.0121f;
constexpr float SWEEP_SHARE = 0.5f;   // the delay swings half its range each way
constexpr float STEP_SCALE = 0.1f;
constexpr float SWEEP_TOP_RESET = 1.0f;      // value after passing the upper turning point
constexpr float SWEEP_BOTTOM_RESET = 0.01f;  // value after falling below zero
constexpr float STILL_SWEEP = 1.0f;          // stands in for a sweep of exactly 0
constexpr float PHASE_RATE = 120.0f;
constexpr float PHASE_SCALE = 76.39437f;    // 240 / pi in single precision
constexpr uint32_t RUNNING_RATE = 240;
constexpr float INV_PI = 0.31830987f;        // 1 / pi in single precision
constexpr float OUTPUT_LIMIT = 1.0f;
constexpr uint32_t POSITION_MASK = FLANGER_POSITIONS - 1;

// Position round(delay) samples behind the write position. Within the buffer's reach
// this equals "minus the delay, plus 4,096 when negative"; a longer delay (only at
// sample rates far above 44,100 Hz) wraps instead of reading outside the buffer.
inline uint32_t readPosition(int32_t writeIndex, int32_t delay) {
  return (static_cast<uint32_t>(writeIndex) - static_cast<uint32_t>(delay)) & POSITION_MASK;
}

// Single precision: the product is rounded to float before the difference.
inline float combOutput(float x, float feedback, float delayed) {
  const float y = x - feedback * delayed;
  return flushTiny(clampf(y, -OUTPUT_LIMIT, OUTPUT_LIMIT));
}

}  // namespace

FlangerSettings setFlanger(uint32_t sampleRate, const InstrumentParams& params, uint32_t frames) {
  FlangerSettings s;
  const uint32_t rate = sampleRate;
  const float r = static_cast<float>(rate);
  s.minDelay = r * MIN_DELAY_SECONDS;
  s.depthRange =
      params[FLANGER_DEPTH] * (r * MAX_DELAY_SECONDS - r * MIN_DELAY_SECONDS) * SWEEP_SHARE;
  s.step = params[FLANGER_SPEED] * (static_cast<float>(frames) * STEP_SCALE);
  s.top = params[FLANGER_SWEEP];
  s.feedback = params[FLANGER_FEEDBACK];
  s.phaseDivisor = r * PHASE_SCALE;
  s.runningDivisor = static_cast<float>(rate * RUNNING_RATE) * INV_PI;
  return s;
}

// Evaluated in double precision.
double flangerDelay(const FlangerSettings& settings, float lfo) {
  return static_cast<double>(settings.minDelay) +
         static_cast<double>(settings.depthRange) * (1.0 - static_cast<double>(lfo));
}

void* createFlanger() { return allocateState<Flanger>(); }

void processFlanger(void* state, uint32_t sampleRate, const InstrumentParams& params,
                    StereoBuffer buffer, uint32_t frames) {
  Flanger& f = *static_cast<Flanger*>(state);
  const FlangerSettings settings = setFlanger(sampleRate, params, frames);
  const float step = settings.step;
  const float top = settings.top;
  const float feedback = settings.feedback;
  const float phaseDivisor = settings.phaseDivisor;
  const float runningDivisor = settings.runningDivisor;

  for (uint32_t j = 0; j < frames; ++j) {
    if (f.sweepDown == 0) {
      f.sweep += step;
      if (f.sweep > top) {
        f.sweepDown = 1;
        f.sweep = SWEEP_TOP_RESET;
      }
    } else {
      f.sweep -= step;
      if (f.sweep < 0.0f) {
        f.sweepDown = 0;
        f.sweep = SWEEP_BOTTOM_RESET;
      }
    }
    const float s = f.sweep == 0.0f ? STILL_SWEEP : f.sweep;

    if (s != f.lastSweep) {
      const float count = static_cast<float>(f.sampleCount);
      f.phaseLeft += PHASE_RATE * s * count / phaseDivisor;
      f.phaseRight += PHASE_RATE * (1.0f - s) * count / phaseDivisor;
      f.sampleCount = 0;
      f.lastSweep = s;
    }
    // Both running terms use s, the right channel's too.
    const float running = static_cast<float>(f.sampleCount) * s / runningDivisor;
    const float cosLeft = mathCos(f.phaseLeft + running);
    const float cosRight = mathCos(f.phaseRight + running);
    f.sampleCount += 1;

    // Only the left delay passes through a float before it is rounded to a position.
    const float delayLeft = static_cast<float>(flangerDelay(settings, cosLeft));
    const double delayRight = flangerDelay(settings, cosRight);
    const uint32_t readLeft = readPosition(f.writeIndex, roundToInt(delayLeft));
    const uint32_t readRight = readPosition(f.writeIndex, roundToInt(delayRight));

    const float yL = combOutput(buffer.left[j], feedback, f.bufferLeft[readLeft]);
    const float yR = combOutput(buffer.right[j], feedback, f.bufferRight[readRight]);
    buffer.left[j] = yL;
    buffer.right[j] = yR;
    f.bufferLeft[f.writeIndex] = yL;
    f.bufferRight[f.writeIndex] = yR;
    if (++f.writeIndex == static_cast<int32_t>(FLANGER_POSITIONS)) f.writeIndex = 0;
  }
}
