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
#include "synth/param_meanings.h"
#include "synth/params.h"

// A build for given songs may leave out the kinds they do not use (BR_EFFECT_KINDS, bit
// n for kind n): such a kind creates nothing, and its code is not linked.
#ifndef BR_EFFECT_KINDS
#define BR_EFFECT_KINDS 0xFF
#endif
#define BR_IF_BUILT(kind, create) ((BR_EFFECT_KINDS >> (kind) & 1) ? (create) : nullptr)

// Indexed by EffectType; the empty entries 0 and 8..10 create, destroy and process nothing.
const EffectCreate effectCreate[EFFECT_TABLE_SIZE] = {
    nullptr,
    BR_IF_BUILT(EFFECT_DISTORTION, createDistortion),
    BR_IF_BUILT(EFFECT_DELAY, createDelay),
    BR_IF_BUILT(EFFECT_CHORUS, createChorus),
    BR_IF_BUILT(EFFECT_FLANGER, createFlanger),
    BR_IF_BUILT(EFFECT_REVERB, createReverb),
    BR_IF_BUILT(EFFECT_FORMANT, createFormant),
    BR_IF_BUILT(EFFECT_EQUALIZER, createEqualizer),
    nullptr,
    nullptr,
    nullptr,
};
const EffectDestroy effectDestroy[EFFECT_TABLE_SIZE] = {
    nullptr,       destroyEffect, destroyEffect, destroyEffect,
    destroyEffect, destroyEffect, destroyEffect, destroyEffect,
    nullptr,       nullptr,       nullptr,
};
const EffectProcess effectProcess[EFFECT_TABLE_SIZE] = {
    nullptr,
    BR_IF_BUILT(EFFECT_DISTORTION, processDistortion),
    BR_IF_BUILT(EFFECT_DELAY, processDelay),
    BR_IF_BUILT(EFFECT_CHORUS, processChorus),
    BR_IF_BUILT(EFFECT_FLANGER, processFlanger),
    BR_IF_BUILT(EFFECT_REVERB, processReverb),
    BR_IF_BUILT(EFFECT_FORMANT, processFormant),
    BR_IF_BUILT(EFFECT_EQUALIZER, processEqualizer),
    nullptr,
    nullptr,
    nullptr,
};

namespace {

constexpr float LEVEL_HALF = 0.5f;

inline bool inTable(int32_t type) { return type >= 0 && type < EFFECT_TABLE_SIZE; }

// The random start of a new state; the chorus is the one kind that has one.
void startState(int32_t type, void* state, RandomSource& random) {
  if (type == EFFECT_CHORUS && state) startChorus(state, random);
}

// Returns the slot to Empty. A Failed slot holds a type without a state; its destroy
// entry accepts the null.
void clearSlot(EffectChain& chain, int slot) {
  const int32_t held = chain.types[slot];
  if (inTable(held) && effectDestroy[held]) effectDestroy[held](chain.states[slot]);
  chain.states[slot] = nullptr;
  chain.types[slot] = EFFECT_NONE;
}

// Brings the slot to the kind its parameter names, creating the state on the slot's
// first use of a kind; a failed create is retried in the next block.
void settleSlot(EffectChain& chain, int slot, const InstrumentParams& params,
                RandomSource& random) {
  const int32_t type = decodeEffectType(params[fxType(slot)]);
  const int32_t held = chain.types[slot];
  if (type != held && held != EFFECT_NONE) clearSlot(chain, slot);
  if (type == EFFECT_NONE) return;
  void*& state = chain.states[slot];
  if (!state) {
    const EffectCreate create = effectCreate[type];
    if (!create) return;   // types 8..10 stay Empty
    state = create();
    startState(type, state, random);
    chain.types[slot] = type;   // recorded even when the create failed
  }
}

// A settled slot holds a state exactly when its kind has one.
void processSlot(EffectChain& chain, int slot, const InstrumentParams& params,
                 uint32_t sampleRate, StereoBuffer buffer, uint32_t frames) {
  void* state = chain.states[slot];
  if (state) effectProcess[chain.types[slot]](state, sampleRate, params, buffer, frames);
}

}  // namespace

// "Below 2.0" is false for NaN too: a broken counter freezes the chain, it never runs wild.
bool gateOpen(const EffectChain& chain) { return chain.silenceTime < SILENCE_GATE_SECONDS; }

int32_t decodeEffectType(float parameter) {
  // mathRound of a huge value or NaN converts to a negative integer; like any type past
  // the tables it counts as empty, so the tables are only indexed inside their entries.
  const int32_t type = decodeChoice(parameter, EFFECT_TYPE_STEPS);
  return inTable(type) ? type : EFFECT_NONE;
}

void destroyEffect(void* state) { alignedFree(state); }

float runEffectChain(EffectChain& chain, const InstrumentParams& params, uint32_t sampleRate,
                     StereoBuffer buffer, uint32_t frames, RandomSource& random) {
  if (gateOpen(chain)) {
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
      if (!chain.settled) settleSlot(chain, slot, params, random);
      processSlot(chain, slot, params, sampleRate, buffer, frames);
    }
  }
  chain.settled = false;
  float left = 0.0f;
  float right = 0.0f;
  blockLevel(buffer, &left, &right, frames);
  const float level = (left + right) * LEVEL_HALF;
  if (absBelow(level, SILENCE_LEVEL))
    chain.silenceTime += static_cast<float>(frames) / static_cast<float>(sampleRate);
  return level;
}

bool settleEffectSlots(EffectChain& chain, const InstrumentParams& params, bool voicesRender,
                       RandomSource& random) {
  if (!voicesRender && !gateOpen(chain)) return true;
  bool whole = true;
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    settleSlot(chain, slot, params, random);
    // A kind whose state could not be made tries again every block.
    const int32_t type = chain.types[slot];
    if (type != EFFECT_NONE && effectCreate[type] != nullptr && chain.states[slot] == nullptr)
      whole = false;
  }
  chain.settled = true;
  return whole;
}

void* placeEffectState(EffectChain& chain, int slot, int32_t type, void* state,
                       RandomSource& random) {
  void* held = chain.states[slot];
  const bool known = inTable(type) && effectCreate[type] != nullptr;
  startState(type, state, random);
  chain.states[slot] = state;
  chain.types[slot] = known && state ? type : EFFECT_NONE;
  return held;
}

void releaseEffectStates(EffectChain& chain) {
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    // Every kind's state is a single aligned block, so one that somehow lost its type is
    // still released.
    if (chain.states[slot]) destroyEffect(chain.states[slot]);
    chain.states[slot] = nullptr;
    chain.types[slot] = EFFECT_NONE;
  }
}
