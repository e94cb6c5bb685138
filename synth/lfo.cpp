#include "synth/lfo.h"

#include "runtime/numeric.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;
constexpr float INV_TWO_PI = 0.15915494f;
constexpr float HOLD_STEPS_PER_RADIAN = 40.743664f;   // 256 / 2 pi
constexpr float RATE_SCALE = 50.0f;
static_assert((RANDOM_VALUE_COUNT & (RANDOM_VALUE_COUNT - 1)) == 0, "hold index wraps by mask");

enum LfoParam { RATE = 0, DEPTH = 1, SHAPE = 2 };
enum LfoShape { SINE = 0, RISING_SAW = 1, FALLING_SAW = 2, SQUARE = 3, SAMPLE_HOLD = 4 };

float shapeValue(const SynthTables& tables, int32_t shape, float phase) {
  switch (shape) {
    case SINE:
      return (mathSin(phase) + 1.0f) * 0.5f;
    case RISING_SAW:
      return mathFmod(phase, TWO_PI) * INV_TWO_PI;
    case FALLING_SAW:
      return 1.0f - mathFmod(phase, TWO_PI) * INV_TWO_PI;
    case SQUARE:
      return phase < PI ? 1.0f : 0.0f;
    case SAMPLE_HOLD: {
      // A phase just below (or at) 2 pi rounds to 256, which wraps to the first value.
      int32_t index = roundToInt(phase * HOLD_STEPS_PER_RADIAN);
      return tables.randomValues[static_cast<uint32_t>(index) & (RANDOM_VALUE_COUNT - 1)];
    }
    default:
      return 1.0f;
  }
}

constexpr float FULL_DEPTH = 1.0f;

// The set step, written once for the update (which takes it in line) and setLfo.
[[gnu::always_inline]] inline LfoSettings decodeLfo(uint32_t sampleRate, const InstrumentParams& params,
                                                   float depthScale, int base, uint32_t frames) {
  LfoSettings s;
  const float rate = params[base + RATE];
  // A modulated depth never passes full depth, so the output stays a factor in 0 .. 1;
  // a slot aimed at its own LFO's depth would otherwise grow from block to block.
  const float depth = clampf(params[base + DEPTH] * depthScale, -FULL_DEPTH, FULL_DEPTH);
  s.shape = decodeChoice(params[base + SHAPE], LFO_SHAPE_STEPS);
  s.mix = depth * depth;
  s.step = rate * rate / static_cast<float>(sampleRate) * static_cast<float>(frames) * RATE_SCALE;
  return s;
}

}  // namespace

LfoSettings setLfo(uint32_t sampleRate, const InstrumentParams& params, float depthScale,
                   int base, uint32_t frames) {
  return decodeLfo(sampleRate, params, depthScale, base, frames);
}


float updateLfo(const SynthTables& tables, const InstrumentParams& params, Lfo& lfo,
                float depthScale, int base, uint32_t frames) {
  const LfoSettings s = decodeLfo(tables.sampleRate, params, depthScale, base, frames);
  // The output belongs to the phase at the start of the block.
  float out = shapeValue(tables, s.shape, lfo.phase) * s.mix + (1.0f - s.mix);

  float phase = lfo.phase + s.step;
  if (phase > TWO_PI) phase = phase - TWO_PI;
  lfo.phase = phase;
  return out;
}
