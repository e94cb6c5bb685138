/*
 * Starts and releases a voice's envelopes and LFOs, and folds its slots into one factor per
 * target. Initialisation must precede the first read, so that slots hold the neutral factor 1. The
 * block update forwards to a shared template.
 */
#include "synth/mod_matrix.h"

#include "synth/mod_matrix_update.h"

#include "runtime/numeric.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr float AMOUNT_KNEE = 0.5f;
constexpr float AMOUNT_UPPER_GAIN = 9.0f;   // the upper half spans amounts 1 .. 10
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
}

// Slots on the same target multiply: values 0.5 and 3 give 1.5. A target with no slot gives 1.
float modValue(const ModMatrix& matrix, int32_t target) {
  float product = 1.0f;
  for (const ModSlot& slot : matrix.slots) {
    if (slot.target == target) product = product * slot.value;
  }
  return product;
}

// Slot values and scales are left alone, so a stolen voice carries them into its new note.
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

// The pieces meet at 1 for a stored 0.5; above that, 0.75 gives offset 0.5 and 1 + 9 x 0.25 =
// 3.25.
float modAmountCurve(float stored) {
  if (stored <= AMOUNT_KNEE) return stored * 2.0f;
  float offset = stored * 2.0f - 1.0f;
  return 1.0f + AMOUNT_UPPER_GAIN * (offset * offset);
}

bool updateModulation(const SynthTables& tables, const InstrumentParams& params, float modInput,
                      ModMatrix& matrix, uint32_t frames) {
  return updateModulationOf<false>(tables, params, modInput, matrix, frames);
}
