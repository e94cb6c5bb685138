/*
 * Builds, feeds and renders one synth instrument for a host that plays notes live. Building
 * allocates the tables, instrument, note stream and effect states up front, so that rendering can
 * use what is already there. Notes are queued on the stream by frame, while patch bytes go
 * straight into the instrument's parameters. Rendering pulls frames up to a known frame, and the
 * first successful pull also places the effect states through the engine's random source.
 */
#include "plugins/instrument/instrument_engine.h"

#include <cstring>
#include <new>

#include "app/song_player.h"
#include "effects/effect_chain.h"
#include "player/player.h"
#include "plugins/instrument/plugin_ids.h"
#include "synth/param_meanings.h"
#include "synth/voice_pipeline.h"

namespace {

// The player's PCM gain for brrender's volume and a song gain of 1.
constexpr float STREAM_PCM_GAIN = OUTPUT_MASTER_VOLUME * PCM_GAIN_FACTOR;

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
  // Tables and instrument are handed the engine's one random source in turn, so swapping these
  // calls would change what a given seed yields.
  fillTables(engine->tables, engine->random);
  engine->tables.sampleRate = INSTRUMENT_ENGINE_RATE;
  engine->instrument = createInstrument(engine->random);
  // No stream exists yet, so only the engine itself is deleted; the later failure goes through
  // freeInstrumentEngine, where deleting the null stream does nothing.
  if (engine->instrument == nullptr) {
    delete engine;
    return nullptr;
  }
  resetInstrument(*engine->instrument);
  engine->stream = new (std::nothrow) InstrumentStream;
  if (engine->stream == nullptr) {
    freeInstrumentEngine(engine);
    return nullptr;
  }
  clearNotePitch(engine->stream->pitch);
  openInstrumentStream(*engine->stream, engine->instrument, STREAM_PCM_GAIN);
  std::memcpy(engine->bytes, bytes, PARAM_COUNT);
  setPatch(*engine->instrument, bytes);
  // The states are made here, off the render path; their starts are drawn at the first
  // block, where the player's chain makes them.
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    const int32_t kind = patchSlotKind(bytes, slot);
    engine->instrument->effects.states[slot] =
        kind != EFFECT_NONE ? effectCreate[kind]() : nullptr;
    // A state that could not be made leaves its slot typed as none, and the engine is still
    // returned.
    engine->instrument->effects.types[slot] =
        engine->instrument->effects.states[slot] != nullptr ? kind : EFFECT_NONE;
  }
  return engine;
}

void freeInstrumentEngine(InstrumentEngine* engine) {
  if (engine == nullptr) return;
  destroyInstrument(engine->instrument);
  delete engine->stream;
  delete engine;
}

// Sets params from whole bytes, so a caller holding finer values must write them after this call,
// as applyValues does in the plugin.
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
      // The slot is emptied before its state is placed again; otherwise the call would hand back
      // that same state as the one replaced, and here the result is dropped.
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

void engineNote(InstrumentEngine& engine, uint64_t frame, uint8_t note, uint8_t velocity, uint8_t channel) {
  queueStreamNote(*engine.stream, frame, note, velocity, channel);
}

void engineAllNotesOff(InstrumentEngine& engine, uint64_t frame) {
  for (uint32_t note = 1; note < NOTE_COUNT; ++note)
    queueStreamNote(*engine.stream, frame, static_cast<uint8_t>(note), 0, ANY_CHANNEL);
}

void engineBend(InstrumentEngine& engine, uint8_t channel, float semitones) {
  bendChannel(engine.stream->steps, channel, semitones);
}

void engineTune(InstrumentEngine& engine, uint8_t channel, uint8_t key, float semitones) {
  tuneStreamNote(*engine.stream, channel, key, semitones);
}

namespace {

uint32_t streamOut(InstrumentEngine& engine, uint64_t known, float* left, float* right, uint32_t room,
                   bool cut) {
  // The effect states take their starts where the player's chain makes them: after the
  // first step's notes, before its samples.
  if (engine.fresh && !openStreamStep(*engine.stream, known)) return 0;
  beforeFirstBlock(engine);
  return streamFrames(engine.tables, *engine.stream, known, left, right, room, cut);
}

}  // namespace

uint32_t engineFrames(InstrumentEngine& engine, uint64_t known, float* left, float* right, uint32_t room) {
  return streamOut(engine, known, left, right, room, false);
}

uint32_t stopEngineStream(InstrumentEngine& engine, uint64_t known, float* left, float* right, uint32_t room) {
  const uint32_t written = streamOut(engine, known, left, right, room, true);
  // A full buffer may mean more frames wait, so only a short count restarts the stream. With room
  // 256 and 512 frames left, the calls give 256, 256 and 0, and the third restarts it.
  if (written < room) openInstrumentStream(*engine.stream, engine.instrument, STREAM_PCM_GAIN);
  return written;
}
