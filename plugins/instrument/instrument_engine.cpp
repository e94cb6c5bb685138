#include "plugins/instrument/instrument_engine.h"

#include <cstring>
#include <new>

#include "effects/effect_chain.h"
#include "plugins/instrument/plugin_ids.h"
#include "synth/param_meanings.h"
#include "synth/voice_pipeline.h"

namespace {

void setPatch(Instrument& instrument, const uint8_t* bytes) {
  for (int j = 0; j < PARAM_COUNT; ++j) instrument.params[j] = storedValue(bytes[j]);
}

}  // namespace

InstrumentEngine* buildInstrumentEngine(const uint8_t* bytes, bool seeded, uint32_t seed) {
  InstrumentEngine* engine = new (std::nothrow) InstrumentEngine;
  if (engine == nullptr) return nullptr;
  engine->random = seeded ? seededSource(seed) : MACHINE_COUNTER;
  engine->seeded = seeded;
  engine->seed = seed;
  fillTables(engine->tables, engine->random);
  engine->tables.sampleRate = INSTRUMENT_ENGINE_RATE;
  engine->instrument = createInstrument(engine->random);
  if (engine->instrument == nullptr) {
    delete engine;
    return nullptr;
  }
  resetInstrument(*engine->instrument);
  std::memcpy(engine->bytes, bytes, PARAM_COUNT);
  setPatch(*engine->instrument, bytes);
  // The states are made here, off the render path; their starts are drawn at the first
  // block, where the player's chain makes them.
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    const int32_t kind = patchSlotKind(bytes, slot);
    engine->instrument->effects.states[slot] =
        kind != EFFECT_NONE ? effectCreate[kind]() : nullptr;
    engine->instrument->effects.types[slot] =
        engine->instrument->effects.states[slot] != nullptr ? kind : EFFECT_NONE;
  }
  return engine;
}

void freeInstrumentEngine(InstrumentEngine* engine) {
  if (engine == nullptr) return;
  destroyInstrument(engine->instrument);
  delete engine;
}

void setEnginePatch(InstrumentEngine& engine, const uint8_t* bytes) {
  std::memcpy(engine.bytes, bytes, PARAM_COUNT);
  setPatch(*engine.instrument, bytes);
}

int32_t patchSlotKind(const uint8_t* bytes, int slot) {
  const int32_t kind = decodeEffectType(storedValue(bytes[fxType(slot)]));
  return effectCreate[kind] != nullptr ? kind : EFFECT_NONE;
}

void beforeFirstBlock(InstrumentEngine& engine) {
  if (engine.fresh) {
    EffectChain& chain = engine.instrument->effects;
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
      void* state = chain.states[slot];
      const int32_t type = chain.types[slot];
      chain.states[slot] = nullptr;
      chain.types[slot] = EFFECT_NONE;
      placeEngineState(engine, slot, type, state);
    }
  }
  engine.fresh = false;
}

void* placeEngineState(InstrumentEngine& engine, int slot, int32_t type, void* state) {
  return placeEffectState(engine.instrument->effects, slot, type, state, engine.random);
}
