#include "effects/effect_chain.h"

#include "effects/chorus.h"
#include "effects/delay.h"
#include "effects/distortion.h"
#include "effects/equalizer.h"
#include "effects/flanger.h"
#include "effects/formant.h"
#include "effects/reverb.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

// Indexed by EffectType; the empty entries 0 and 8..10 create, destroy and process nothing.
const EffectCreate effectCreate[EFFECT_TABLE_SIZE] = {
    nullptr,       createDistortion, createDelay,     createChorus,
    createFlanger, createReverb,     createFormant,   createEqualizer,
    nullptr,       nullptr,          nullptr,
};
const EffectDestroy effectDestroy[EFFECT_TABLE_SIZE] = {
    nullptr,       destroyEffect, destroyEffect, destroyEffect,
    destroyEffect, destroyEffect, destroyEffect, destroyEffect,
    nullptr,       nullptr,       nullptr,
};
const EffectProcess effectProcess[EFFECT_TABLE_SIZE] = {
    nullptr,        processDistortion, processDelay,   processChorus,
    processFlanger, processReverb,     processFormant, processEqualizer,
    nullptr,        nullptr,           nullptr,
};

namespace {

constexpr float TYPE_SCALE = 10.0f;
constexpr float LEVEL_HALF = 0.5f;

inline bool inTable(int32_t type) { return type >= 0 && type < EFFECT_TABLE_SIZE; }

// Returns the slot to Empty. A Failed slot holds a type without a state; its destroy
// entry accepts the null.
void clearSlot(Instrument& instrument, int slot) {
  const int32_t held = instrument.effectTypes[slot];
  if (inTable(held) && effectDestroy[held]) effectDestroy[held](instrument.effectStates[slot]);
  instrument.effectStates[slot] = nullptr;
  instrument.effectTypes[slot] = EFFECT_NONE;
}

// Brings the slot to the kind its parameter names, creating the state on the slot's
// first use of a kind; a failed create is retried in the next block.
void settleSlot(Instrument& instrument, int slot) {
  const int32_t type = decodeEffectType(instrument.params[fxType(slot)]);
  const int32_t held = instrument.effectTypes[slot];
  if (type != held && held != EFFECT_NONE) clearSlot(instrument, slot);
  if (type == EFFECT_NONE) return;
  void*& state = instrument.effectStates[slot];
  if (!state) {
    const EffectCreate create = effectCreate[type];
    if (!create) return;   // types 8..10 stay Empty
    state = create();
    instrument.effectTypes[slot] = type;   // recorded even when the create failed
  }
}

// A settled slot holds a state exactly when its kind has one.
void processSlot(Instrument& instrument, int slot, const SynthTables& tables,
                 StereoBuffer buffer, uint32_t frames) {
  void* state = instrument.effectStates[slot];
  if (state)
    effectProcess[instrument.effectTypes[slot]](state, tables, instrument.params, buffer, frames);
}

// "Below 2.0" is false for NaN too: a broken counter freezes the chain, it never runs wild.
bool gateOpen(const Instrument& instrument) {
  return instrument.silenceTime < SILENCE_GATE_SECONDS;
}

}  // namespace

int32_t decodeEffectType(float parameter) {
  // mathRound of a huge value or NaN converts to a negative integer; like any type past
  // the tables it counts as empty, so the tables are only indexed inside their entries.
  const int32_t type = roundToInt(mathRound(parameter * TYPE_SCALE));
  return inTable(type) ? type : EFFECT_NONE;
}

void destroyEffect(void* state) { alignedFree(state); }

float runEffectChain(Instrument& instrument, const SynthTables& tables, StereoBuffer buffer,
                     uint32_t frames) {
  if (gateOpen(instrument)) {
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
      if (!instrument.effectsSettled) settleSlot(instrument, slot);
      processSlot(instrument, slot, tables, buffer, frames);
    }
  }
  instrument.effectsSettled = false;
  float left = 0.0f;
  float right = 0.0f;
  blockLevel(buffer, &left, &right, frames);
  const float level = (left + right) * LEVEL_HALF;
  if (absBelow(level, SILENCE_LEVEL))
    instrument.silenceTime += static_cast<float>(frames) / static_cast<float>(tables.sampleRate);
  return level;
}

void settleEffectSlots(Instrument& instrument) {
  // Any voice that renders restarts the silence timer before the chain runs.
  bool voicesRender = false;
  for (const Voice& voice : instrument.voices)
    voicesRender = voicesRender || voice.active || voice.sounding;
  if (!voicesRender && !gateOpen(instrument)) return;
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) settleSlot(instrument, slot);
  instrument.effectsSettled = true;
}

void releaseEffectStates(Instrument& instrument) {
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    // Every kind's state is a single aligned block, so one that somehow lost its type is
    // still released.
    if (instrument.effectStates[slot]) destroyEffect(instrument.effectStates[slot]);
    instrument.effectStates[slot] = nullptr;
    instrument.effectTypes[slot] = EFFECT_NONE;
  }
}
