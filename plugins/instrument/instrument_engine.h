// One instrument of the engine as the plugin plays it: its tables, the instrument made
// from a patch and a seed, and the random source its draws read.
#pragma once
#include <cstdint>

#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/random.h"
#include "synth/synth_tables.h"

struct InstrumentEngine {
  // Per engine, so that instances never share one: seeded like brrender's --seed, or
  // the machine's counter. Only the thread that renders the engine draws from it.
  RandomSource random = MACHINE_COUNTER;
  SynthTables tables;
  Instrument* instrument = nullptr;
  uint8_t bytes[PARAM_COUNT] = {};
  bool seeded = false;
  uint32_t seed = 0;
  bool fresh = true;   // no block rendered yet
};

// Made as brrender makes a one-instrument song, its effect states included; null when
// the heap has no room. Not for the audio thread.
InstrumentEngine* buildInstrumentEngine(const uint8_t* bytes, bool seeded, uint32_t seed);
void freeInstrumentEngine(InstrumentEngine* engine);   // null is allowed
// The patch's values into the instrument (no state is made: the kinds must not change).
void setEnginePatch(InstrumentEngine& engine, const uint8_t* bytes);
// The state kind slot `slot` of a patch takes; kinds without a state count as none.
int32_t patchSlotKind(const uint8_t* bytes, int slot);
// The first block draws its choruses' phases where the player's first chain makes them;
// call before that block.
void beforeFirstBlock(InstrumentEngine& engine);
// Puts a state made off the render path into a slot, drawing its start from the engine's
// source as the player's chain would; gives back the state the slot held.
void* placeEngineState(InstrumentEngine& engine, int slot, int32_t type, void* state);
