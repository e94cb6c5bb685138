// One instrument of the engine as the plugin plays it: its tables, the instrument made
// from a patch and a seed, and the random counter the engine's draws read while the
// plugin's threads render or build it.
#pragma once
#include <atomic>
#include <cstdint>

#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

// The counter every random draw reads: per engine, so that instances never share one,
// seeded like brrender's --seed or the clock's.
struct RandomCounter {
  std::atomic<uint64_t> next{0};
  bool seeded = false;
};

// Names the counter of the calling thread while it lives.
class UseRandomCounter {
 public:
  explicit UseRandomCounter(RandomCounter* counter);
  ~UseRandomCounter();
  UseRandomCounter(const UseRandomCounter&) = delete;
  UseRandomCounter& operator=(const UseRandomCounter&) = delete;

 private:
  RandomCounter* saved_;
};

struct InstrumentEngine {
  RandomCounter counter;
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
// A seeded engine's first block draws its choruses' phases where the player's first
// chain makes them; call before that block.
void beforeFirstBlock(InstrumentEngine& engine);
