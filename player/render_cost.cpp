#include "player/render_cost.h"

#include "effects/effect_chain.h"
#include "synth/instrument.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {

// Figures of the benchmark table (bench/), per 512-frame block.
constexpr float COPY_COST = 36.0f;          // one unison copy
constexpr float LADDER_COST = 70.0f;        // the low-pass
constexpr float BIQUAD_COST = 15.0f;        // each of the other three filters
constexpr float VOICE_BASE_COST = 40.0f;    // noise, modulation, a share of wave builds
constexpr float UNISON_STEPS = 9.0f;
// Per kind, EffectType order; the empty kinds cost nothing.
constexpr float EFFECT_COST[EFFECT_TABLE_SIZE] = {0.0f,   60.0f,  15.0f, 50.0f, 220.0f, 230.0f,
                                                  110.0f, 35.0f,  0.0f,  0.0f,  0.0f};

float voiceCost(const InstrumentParams& params) {
  float cost = VOICE_BASE_COST + COPY_COST * (params[UNISON_COUNT] * UNISON_STEPS + 1.0f);
  if (switchOn(params[LOWPASS_ON])) cost += LADDER_COST;
  if (switchOn(params[HIGHPASS_ON])) cost += BIQUAD_COST;
  if (switchOn(params[BANDPASS_ON])) cost += BIQUAD_COST;
  if (switchOn(params[NOTCH_ON])) cost += BIQUAD_COST;
  return cost;
}

}  // namespace

float voicesCost(const Instrument& instrument, uint32_t voices) {
  return static_cast<float>(voices) * voiceCost(instrument.params);
}

float chainCost(const Instrument& instrument) {
  float cost = 0.0f;
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    const int32_t type = instrument.effects.types[slot];
    if (type > EFFECT_NONE && type < EFFECT_TABLE_SIZE) cost += EFFECT_COST[type];
  }
  return cost;
}
