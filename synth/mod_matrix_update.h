// The modulation update, for both kinds of voice: a first-version song's, and a moving
// song's, whose velocity and key are sources too. One body, so the two cannot drift
// apart; the program's instance is the first kind's alone.
#pragma once
#include <cstdint>
#include "synth/envelope.h"
#include "synth/lfo.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace modulation_update {

// A slot scale never passes the largest amount: a slot aimed at its own scale (or a ring
// of slots aimed at each other's) would otherwise multiply itself up to infinity.
constexpr float SLOT_SCALE_LIMIT = 10.0f;

// Generators advanced in this update; each runs at most once, at the first slot naming it.
struct Evaluated {
  bool lfo1 = false;
  bool lfo2 = false;
  bool env1 = false;
  bool env2 = false;
};

}  // namespace modulation_update

template <bool Moving>
bool updateModulationOf(const SynthTables& tables, const InstrumentParams& params, float modInput,
                        ModMatrix& matrix, uint32_t frames) {
  using namespace modulation_update;
  Evaluated evaluated;
  bool running1 = false;
  bool running2 = false;

  for (int k = 0; k < MOD_SLOT_COUNT; ++k) {
    ModSlot& slot = matrix.slots[k];
    // Decoded before the sources run, so the queries below see this slot at 1 and
    // aimed at its new target.
    slot.amount = modAmountCurve(params[modAmount(k)]);
    slot.source = decodeChoice(params[modSource(k)], MOD_SOURCE_STEPS);
    slot.target = decodeChoice(params[modTarget(k)], MOD_TARGET_STEPS);
    slot.value = 1.0f;
    float scale = matrix.slotScale[k];

    switch (slot.source) {
      case MOD_SOURCE_LFO1:
        if (!evaluated.lfo1) {
          matrix.sourceValue[MOD_SOURCE_LFO1] = updateLfo(
              tables, params, matrix.lfo1, modValue(matrix, TARGET_LFO1_DEPTH), LFO1_RATE, frames);
          evaluated.lfo1 = true;
        }
        slot.value = slot.amount * matrix.sourceValue[MOD_SOURCE_LFO1] * scale;
        break;
      case MOD_SOURCE_LFO2:
        if (!evaluated.lfo2) {
          matrix.sourceValue[MOD_SOURCE_LFO2] = updateLfo(
              tables, params, matrix.lfo2, modValue(matrix, TARGET_LFO2_DEPTH), LFO2_RATE, frames);
          evaluated.lfo2 = true;
        }
        slot.value = slot.amount * matrix.sourceValue[MOD_SOURCE_LFO2] * scale;
        break;
      case MOD_SOURCE_ENV1:
        if (!evaluated.env1) {
          running1 = !envelopeFinished(matrix.env1);
          matrix.sourceValue[MOD_SOURCE_ENV1] = updateEnvelope(
              tables, params, matrix.env1, modValue(matrix, TARGET_ENV1_DECAY), ENV1_ATTACK, frames);
          evaluated.env1 = true;
        }
        slot.value = slot.amount * matrix.sourceValue[MOD_SOURCE_ENV1] * scale;
        break;
      case MOD_SOURCE_ENV2:
        if (!evaluated.env2) {
          running2 = !envelopeFinished(matrix.env2);
          matrix.sourceValue[MOD_SOURCE_ENV2] = updateEnvelope(
              tables, params, matrix.env2, modValue(matrix, TARGET_ENV2_DECAY), ENV2_ATTACK, frames);
          evaluated.env2 = true;
        }
        slot.value = slot.amount * matrix.sourceValue[MOD_SOURCE_ENV2] * scale;
        break;
      case MOD_SOURCE_INPUT:
        matrix.sourceValue[MOD_SOURCE_INPUT] = modInput;
        slot.value = modInput * slot.amount * scale;
        break;
      default:
        if constexpr (Moving) {
          if (slot.source == MOD_SOURCE_VELOCITY || slot.source == MOD_SOURCE_KEY)
            slot.value = slot.amount * matrix.sourceValue[slot.source] * scale;
        }
        break;
    }
  }

  // Measured after the loop, so slot scales act one block later.
  for (int k = 0; k < MOD_SLOT_COUNT; ++k) {
    const float scale = modValue(matrix, TARGET_SLOT1_SCALE + k);
    matrix.slotScale[k] = scale > SLOT_SCALE_LIMIT ? SLOT_SCALE_LIMIT : scale;
  }
  return running1 || running2;
}
