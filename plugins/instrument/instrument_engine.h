// One instrument of the engine as the plugin plays it: its tables, the instrument made
// from a patch and a seed, the random source its draws read, and the stream of its
// notes on the steps of a song that moves (player/instrument_stream.h): a note starts on
// its frame, as in a one-instrument song of the second version.
#pragma once
#include <cstdint>

#include "player/instrument_stream.h"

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
  InstrumentStream* stream = nullptr;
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
// A note at a frame of the engine's stream (frames from its start, at the engine's
// rate) on a MIDI channel (0..15); velocity 0 ends it on that channel. Past the queue's
// room a note is dropped.
void engineNote(InstrumentEngine& engine, uint64_t frame, uint8_t note, uint8_t velocity, uint8_t channel = 0);
// Every note released at a frame.
void engineAllNotesOff(InstrumentEngine& engine, uint64_t frame);
// A channel's bend in semitones, for its notes from the step the stream has got to (a
// caller renders the steps before the bend's frame first, as for a parameter).
void engineBend(InstrumentEngine& engine, uint8_t channel, float semitones);
// A note's own tuning in semitones on top of its channel's bend, from the same step, for
// the key's sounding voices on the channel (ANY_CHANNEL: on every channel).
void engineTune(InstrumentEngine& engine, uint8_t channel, uint8_t key, float semitones);
// Every note before frame `known` given: the frames rendered since the last call, at the
// player's level over 16-bit full scale (at most `room`; call again while it fills it).
uint32_t engineFrames(InstrumentEngine& engine, uint64_t known, float* left, float* right, uint32_t room);
// A stream that stops at `known` (a relocation, or a new engine taking over): its frames
// up to there as engineFrames gives them, the last step cut at `known`; the stream then
// starts again at its frame 0, its queue empty. Call until it gives no more frames.
uint32_t stopEngineStream(InstrumentEngine& engine, uint64_t known, float* left, float* right, uint32_t room);
// Puts a state made off the render path into a slot, drawing its start from the engine's
// source as the player's chain would; gives back the state the slot held.
void* placeEngineState(InstrumentEngine& engine, int slot, int32_t type, void* state);
