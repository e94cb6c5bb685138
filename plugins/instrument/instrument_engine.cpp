#include "plugins/instrument/instrument_engine.h"

#include <chrono>
#include <cstring>
#include <new>

#include "effects/chorus.h"
#include "effects/effect_chain.h"
#include "platform/platform.h"
#include "plugins/instrument/plugin_ids.h"
#include "synth/param_meanings.h"
#include "synth/voice_pipeline.h"

namespace {

// Initial-exec on Linux: the general model's first use in a thread may allocate, and
// the audio thread reads it.
#if defined(__linux__)
thread_local RandomCounter* currentCounter __attribute__((tls_model("initial-exec"))) = nullptr;
#else
thread_local RandomCounter* currentCounter = nullptr;
#endif

void setPatch(Instrument& instrument, const uint8_t* bytes) {
  for (int j = 0; j < PARAM_COUNT; ++j) instrument.params[j] = storedValue(bytes[j]);
}

}  // namespace

UseRandomCounter::UseRandomCounter(RandomCounter* counter) : saved_(currentCounter) {
  currentCounter = counter;
}
UseRandomCounter::~UseRandomCounter() { currentCounter = saved_; }

InstrumentEngine* buildInstrumentEngine(const uint8_t* bytes, bool seeded, uint32_t seed) {
  InstrumentEngine* engine = new (std::nothrow) InstrumentEngine;
  if (engine == nullptr) return nullptr;
  engine->counter.seeded = seeded;
  engine->counter.next.store(seed);
  engine->seeded = seeded;
  engine->seed = seed;
  UseRandomCounter use(&engine->counter);
  fillTables(engine->tables);
  engine->tables.sampleRate = INSTRUMENT_ENGINE_RATE;
  engine->instrument = createInstrument();
  if (engine->instrument == nullptr) {
    delete engine;
    return nullptr;
  }
  resetInstrument(*engine->instrument);
  std::memcpy(engine->bytes, bytes, PARAM_COUNT);
  setPatch(*engine->instrument, bytes);
  // The states' draws here are taken back: a seeded engine draws its choruses' phases
  // again at its first block, where the player's chain makes them.
  const uint64_t beforeStates = engine->counter.next.load();
  settleInstrumentEffects(*engine->instrument);
  engine->counter.next.store(beforeStates);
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
  if (engine.fresh && engine.seeded) {
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
      if (engine.instrument->effects.types[slot] != EFFECT_CHORUS) continue;
      Chorus* chorus = static_cast<Chorus*>(engine.instrument->effects.states[slot]);
      if (chorus != nullptr) drawChorusPhases(*chorus);
    }
  }
  engine.fresh = false;
}

// The random details' counter for everything this plugin links: the engine that the
// calling thread renders or makes, or the clock.
uint64_t platformPerformanceCounter() {
  RandomCounter* counter = currentCounter;
  if (counter != nullptr && counter->seeded) return counter->next.fetch_add(1);
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
