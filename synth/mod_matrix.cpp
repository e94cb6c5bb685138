#include "synth/mod_matrix.h"

#include "runtime/numeric.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr float AMOUNT_KNEE = 0.5f;
constexpr float AMOUNT_UPPER_GAIN = 9.0f;   // the upper half spans amounts 1 .. 10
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

}  // namespace

void initModMatrix(ModMatrix& matrix) {
  resetEnvelope(matrix.env1);
  resetEnvelope(matrix.env2);
  matrix.lfo1.phase = 0.0f;
  matrix.lfo2.phase = 0.0f;
  for (float& value : matrix.sourceValue) value = 0.0f;
  for (ModSlot& slot : matrix.slots) {
    slot.source = MOD_SOURCE_NONE;
    slot.target = TARGET_NONE;
    slot.amount = 0.0f;
    slot.value = 1.0f;
  }
  resetSlotScales(matrix);
  matrix.moving = false;
}

float modValue(const ModMatrix& matrix, int32_t target) {
  float product = 1.0f;
  for (const ModSlot& slot : matrix.slots) {
    if (slot.target == target) product = product * slot.value;
  }
  return product;
}

void startModulation(ModMatrix& matrix, float lfo1Start, float lfo2Start) {
  resetEnvelope(matrix.env1);
  resetEnvelope(matrix.env2);
  matrix.lfo1.phase = lfo1Start;
  matrix.lfo2.phase = lfo2Start;
}

void releaseModulation(ModMatrix& matrix) {
  releaseEnvelope(matrix.env1);
  releaseEnvelope(matrix.env2);
}

void resetSlotScales(ModMatrix& matrix) {
  for (float& scale : matrix.slotScale) scale = 1.0f;
}

float modAmountCurve(float stored) {
  if (stored <= AMOUNT_KNEE) return stored * 2.0f;
  float offset = stored * 2.0f - 1.0f;
  return 1.0f + AMOUNT_UPPER_GAIN * (offset * offset);
}

bool updateModulation(const SynthTables& tables, const InstrumentParams& params, float modInput,
                      ModMatrix& matrix, uint32_t frames) {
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
              tables, params, matrix.env1, modValue(matrix, TARGET_ENV1_DECAY), ENV1_ATTACK, frames, matrix.moving);
          evaluated.env1 = true;
        }
        slot.value = slot.amount * matrix.sourceValue[MOD_SOURCE_ENV1] * scale;
        break;
      case MOD_SOURCE_ENV2:
        if (!evaluated.env2) {
          running2 = !envelopeFinished(matrix.env2);
          matrix.sourceValue[MOD_SOURCE_ENV2] = updateEnvelope(
              tables, params, matrix.env2, modValue(matrix, TARGET_ENV2_DECAY), ENV2_ATTACK, frames, matrix.moving);
          evaluated.env2 = true;
        }
        slot.value = slot.amount * matrix.sourceValue[MOD_SOURCE_ENV2] * scale;
        break;
      case MOD_SOURCE_INPUT:
        matrix.sourceValue[MOD_SOURCE_INPUT] = modInput;
        slot.value = modInput * slot.amount * scale;
        break;
      case MOD_SOURCE_VELOCITY:
      case MOD_SOURCE_KEY:
        if (matrix.moving) slot.value = slot.amount * matrix.sourceValue[slot.source] * scale;
        break;
      default:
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
