// brsynth.lv2: one instrument of the engine with its effect chain, as an LV2 instrument.
// The plugin is a face around the road: it collects the host's events into the engine's
// 512-frame windows on the host's sample clock, renders each window once it is whole,
// and plays the blocks back one window late (the latency it reports), resampled when the
// host runs at another rate. Everything that allocates happens at instantiation,
// activation or in the worker; run only renders, draws from its engine's random source
// and swaps.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <samplerate.h>
#include <xmmintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "app/song_player.h"
#include "effects/effect_chain.h"
#include "player/block_mix.h"
#include "player/player.h"
#include "player/stereo_buffer.h"
#include "plugins/brsynth/ports.h"
#include "runtime/float_mode.h"
#include "synth/instrument.h"
#include "synth/param_meanings.h"
#include "synth/random.h"
#include "synth/synth_tables.h"
#include "synth/voice_pipeline.h"

namespace {

// The player's PCM gain: the output converted the player's way gives the player's samples.
constexpr float PCM_GAIN = OUTPUT_MASTER_VOLUME * PCM_GAIN_FACTOR;
constexpr uint32_t WINDOW_EVENTS = 4096;      // events of one window; more are dropped
constexpr uint32_t FIFO_FRAMES = 32768;       // played-back frames, a power of two
constexpr uint32_t RESAMPLED_FRAMES = 8192;   // one block at any host rate up to 768 kHz
constexpr uint32_t RELEASED_STATES = 64;      // effect states waiting for the worker

// What the instrument plays with: its random source (seeded like brrender's --seed, or
// the machine's counter), tables and the instrument. Only the audio thread draws from it.
struct Engine {
  RandomSource random = MACHINE_COUNTER;
  SynthTables tables;
  Instrument* instrument = nullptr;
  uint8_t bytes[PARAM_COUNT] = {};
  bool seeded = false;
  uint32_t seed = 0;
  // Until the first block: the states of the patch's kinds, made without a draw; that
  // block puts them into the chain after its note starts, where a player's first block
  // makes them.
  bool fresh = true;
  void* madeStates[EFFECT_SLOT_COUNT] = {};
  int32_t madeKinds[EFFECT_SLOT_COUNT] = {};
};

void setPatch(Instrument& instrument, const uint8_t* bytes) {
  for (int j = 0; j < PARAM_COUNT; ++j) instrument.params[j] = storedValue(bytes[j]);
}

int32_t slotKind(const uint8_t* bytes, int slot) {
  const int32_t kind = decodeEffectType(storedValue(bytes[fxType(slot)]));
  // Kinds without a state (8..10) are held as empty, as the chain holds them.
  return effectCreate[kind] != nullptr ? kind : EFFECT_NONE;
}

// The state of a kind, made without a draw (null for a kind without one).
void* makeState(int32_t kind) {
  const EffectCreate create = effectCreate[kind];
  return create != nullptr ? create() : nullptr;
}

void freeEngine(Engine* engine) {
  if (engine == nullptr) return;
  destroyInstrument(engine->instrument);
  for (void* state : engine->madeStates) destroyEffect(state);
  delete engine;
}

// Made as brrender makes a one-instrument song: the tables, the instrument and its
// parameters; the effect states wait for the first block.
Engine* buildEngine(const uint8_t* bytes, bool seeded, uint32_t seed) {
  Engine* engine = new (std::nothrow) Engine;
  if (engine == nullptr) return nullptr;
  engine->random = seeded ? seededSource(seed) : MACHINE_COUNTER;
  engine->seeded = seeded;
  engine->seed = seed;
  fillTables(engine->tables, engine->random);
  engine->tables.sampleRate = ENGINE_RATE;
  engine->instrument = createInstrument(engine->random);
  if (engine->instrument == nullptr) {
    delete engine;
    return nullptr;
  }
  resetInstrument(*engine->instrument);
  std::memcpy(engine->bytes, bytes, PARAM_COUNT);
  setPatch(*engine->instrument, bytes);
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    engine->madeKinds[slot] = slotKind(bytes, slot);
    engine->madeStates[slot] = makeState(engine->madeKinds[slot]);
  }
  return engine;
}

// The kinds the engine holds in its slots, in the chain or still waiting for it.
const int32_t* heldKinds(const Engine& engine) {
  return engine.fresh ? engine.madeKinds : engine.instrument->effects.types;
}

// The first block's chain takes the states made ahead, drawing their starts now.
void placeMadeStates(Engine& engine) {
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
    placeEffectState(engine.instrument->effects, slot, engine.madeKinds[slot],
                     engine.madeStates[slot], engine.random);
    engine.madeStates[slot] = nullptr;
  }
  engine.fresh = false;
}

enum JobKind : uint32_t {
  JOB_ENGINE = 1,   // make an engine for bytes and seed
  JOB_STATES = 2,   // make the states of the slots whose kind bytes change
  JOB_FREE = 3,     // free an engine and effect states
};

struct Job {
  JobKind kind;
  uint8_t bytes[PARAM_COUNT];
  bool seeded;
  uint32_t seed;
  // The engine in use when the job was asked for, by number: the worker never touches
  // an engine in use, and an answer for one that activation has replaced since is
  // dropped (a number, unlike an address, is never used again).
  uint64_t engineNumber;
  Engine* engine;   // JOB_ENGINE: the answer; JOB_FREE: the engine to free
  int32_t types[EFFECT_SLOT_COUNT];   // JOB_STATES: the kinds wanted; the answer's states
  void* states[EFFECT_SLOT_COUNT];
  bool changed[EFFECT_SLOT_COUNT];
  uint32_t freeCount;
  void* freeStates[RELEASED_STATES];
};

enum EventKind : uint8_t { EVENT_ON, EVENT_OFF, EVENT_ALL_OFF };
struct WindowEvent {
  EventKind kind;
  uint8_t note;
  uint8_t velocity;
};

struct Uris {
  LV2_URID midiEvent, atomBlank, atomObject, atomLong, atomFloat, atomDouble, atomInt,
      atomBool, atomChunk, timePosition, timeFrame, timeSpeed, patchKey, seededKey, seedKey;
};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct BrSynth {
  Uris uris{};
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  uint32_t hostRate = ENGINE_RATE;
  bool resampled = false;

  const float* paramPorts[PARAM_COUNT] = {};
  const LV2_Atom_Sequence* eventPort = nullptr;
  float* leftPort = nullptr;
  float* rightPort = nullptr;
  float* latencyPort = nullptr;
  const float* seededPort = nullptr;
  const float* seedPort = nullptr;

  // What the ports, the state and the presets ask for; a port counts when its value
  // differs from the one last seen there, so a restored state stays until a port moves.
  std::atomic<uint8_t> wanted[PARAM_COUNT];
  std::atomic<bool> wantSeeded{false};
  std::atomic<uint32_t> wantSeed{0};
  float portSeen[PARAM_COUNT];
  float seededSeen = NAN, seedSeen = NAN;

  Engine* engine = nullptr;
  uint64_t engineNumber = 0;   // counts every engine taken into use
  bool jobInFlight = false;
  Engine* releasedEngine = nullptr;   // replaced, for the worker to free
  void* releasedStates[RELEASED_STATES] = {};
  uint32_t releasedCount = 0;

  // The grid: host frames since its start, the window being collected and its events.
  uint64_t gridFrame = 0;
  uint64_t window = 0;
  WindowEvent events[WINDOW_EVENTS];
  uint32_t eventCount = 0;
  bool rolling = false;
  int64_t expectedTransport = 0;   // the transport's frame at transportOffset of this call
  uint32_t transportOffset = 0;

  float output[2][ROAD_FRAMES];
  float mix[2][ROAD_FRAMES];
  float fifo[2][FIFO_FRAMES];
  uint32_t fifoRead = 0, fifoCount = 0;
  uint32_t fifoLead = ROAD_FRAMES;   // frames played ahead of the stream
  uint32_t latency = ROAD_FRAMES;

  SRC_STATE* resampler = nullptr;
  float engineFrames[ROAD_FRAMES * 2];
  float hostFrames[RESAMPLED_FRAMES * 2];
};

// The seed a port or a saved state asks for: a whole number 0..SEED_PORT_MAX (what a
// float port carries exactly), the nearest one; a value that is not a number gives 0.
uint32_t seedOf(double value) {
  if (!(value >= 0.0)) return 0;
  if (value >= static_cast<double>(SEED_PORT_MAX)) return SEED_PORT_MAX;
  return static_cast<uint32_t>(std::lround(value));
}

bool seededOf(float value) { return value > 0.5f; }

// A port counts when its value differs from the one last seen there, so a restored state
// stays until a port moves.
bool portMoved(const float* port, float seen) { return port != nullptr && !sameBits(*port, seen); }

// What the ports that moved since the last look ask for becomes what is wanted.
void takeMovedPorts(BrSynth& self) {
  for (int j = 0; j < PARAM_COUNT; ++j) {
    if (!portMoved(self.paramPorts[j], self.portSeen[j])) continue;
    self.portSeen[j] = *self.paramPorts[j];
    self.wanted[j].store(controlByte(self.portSeen[j], self.wanted[j].load()));
  }
  if (portMoved(self.seededPort, self.seededSeen)) {
    self.seededSeen = *self.seededPort;
    self.wantSeeded.store(seededOf(self.seededSeen));
  }
  if (portMoved(self.seedPort, self.seedSeen)) {
    self.seedSeen = *self.seedPort;
    self.wantSeed.store(seedOf(self.seedSeen));
  }
}

// Engine frames before the host frame `frame` of the grid.
uint64_t engineFrame(const BrSynth& self, uint64_t frame) {
  return self.resampled ? frame * ENGINE_RATE / self.hostRate : frame;
}
// The first host frame whose engine frame reaches `engine`.
uint64_t hostFrameAt(const BrSynth& self, uint64_t engine) {
  return self.resampled ? (engine * self.hostRate + ENGINE_RATE - 1) / ENGINE_RATE : engine;
}

void pushFrames(BrSynth& self, const float* left, const float* right, uint32_t frames,
                uint32_t stride) {
  for (uint32_t i = 0; i < frames && self.fifoCount < FIFO_FRAMES; ++i) {
    const uint32_t at = (self.fifoRead + self.fifoCount) & (FIFO_FRAMES - 1);
    self.fifo[0][at] = left[i * stride];
    self.fifo[1][at] = right[i * stride];
    ++self.fifoCount;
  }
}

void resetStream(BrSynth& self) {
  self.fifoRead = 0;
  self.fifoCount = 0;
  const float zero = 0.0f;
  for (uint32_t i = 0; i < self.fifoLead; ++i) pushFrames(self, &zero, &zero, 1, 0);
  if (self.resampler != nullptr) src_reset(self.resampler);
  self.gridFrame = 0;
  self.window = 0;
  self.eventCount = 0;
}

void dispatch(Instrument& instrument, const WindowEvent& event) {
  switch (event.kind) {
    case EVENT_ON: noteOn(instrument, event.note, event.velocity); break;
    case EVENT_OFF: noteOff(instrument, event.note); break;
    case EVENT_ALL_OFF: allNotesOff(instrument); break;
  }
}

// The collected window's events, then its block through the road, into the stream at
// the player's mix level: its first `frames` frames (every block renders whole, as the
// player's do).
void renderWindow(BrSynth& self, uint32_t frames) {
  Engine& engine = *self.engine;
  Instrument& instrument = *engine.instrument;
  for (uint32_t i = 0; i < self.eventCount; ++i) dispatch(instrument, self.events[i]);
  self.eventCount = 0;
  if (frames == 0) return;
  if (engine.fresh) placeMadeStates(engine);
  StereoBuffer output = {self.output[0], self.output[1]};
  StereoBuffer mix = {self.mix[0], self.mix[1]};
  renderInstrument(engine.tables, instrument, output, ROAD_FRAMES);
  mixBlockToFullScale(&output, 1, INSTRUMENT_MIX_PARAMETER, mix, PCM_GAIN, frames);
  if (!self.resampled) {
    pushFrames(self, self.mix[0], self.mix[1], frames, 1);
    return;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    self.engineFrames[2 * i] = self.mix[0][i];
    self.engineFrames[2 * i + 1] = self.mix[1][i];
  }
  SRC_DATA data = {};
  data.data_in = self.engineFrames;
  data.input_frames = frames;
  data.data_out = self.hostFrames;
  data.output_frames = RESAMPLED_FRAMES;
  data.src_ratio = static_cast<double>(self.hostRate) / ENGINE_RATE;
  while (data.input_frames > 0) {
    if (src_process(self.resampler, &data) != 0) break;
    pushFrames(self, self.hostFrames, self.hostFrames + 1,
               static_cast<uint32_t>(data.output_frames_gen), 2);
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
    data.data_in += data.input_frames_used * 2;
    data.input_frames -= data.input_frames_used;
  }
}

// Every window whose frames all lie before the grid frame is rendered.
void renderWholeWindows(BrSynth& self) {
  while (engineFrame(self, self.gridFrame) >= (self.window + 1) * ROAD_FRAMES) {
    renderWindow(self, ROAD_FRAMES);
    ++self.window;
  }
}

void playFrames(BrSynth& self, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    float left = 0.0f, right = 0.0f;
    if (self.fifoCount > 0) {
      left = self.fifo[0][self.fifoRead];
      right = self.fifo[1][self.fifoRead];
      self.fifoRead = (self.fifoRead + 1) & (FIFO_FRAMES - 1);
      --self.fifoCount;
    }
    self.leftPort[i] = left;
    self.rightPort[i] = right;
  }
}

// Plays host frames [from, to) of this call, rendering each window as it completes.
void advance(BrSynth& self, uint32_t from, uint32_t to) {
  while (from < to) {
    renderWholeWindows(self);
    const uint64_t boundary = hostFrameAt(self, (self.window + 1) * ROAD_FRAMES);
    const uint64_t left = boundary - self.gridFrame;
    const uint32_t step = left < to - from ? static_cast<uint32_t>(left) : to - from;
    playFrames(self, from, from + step);
    from += step;
    self.gridFrame += step;
  }
  renderWholeWindows(self);
}

void addEvent(BrSynth& self, EventKind kind, uint8_t note, uint8_t velocity) {
  if (self.eventCount < WINDOW_EVENTS) self.events[self.eventCount++] = {kind, note, velocity};
}

// A relocation: the part of the window already played goes into the stream from a block
// of its own (so the stream stays one window ahead), the voices are released and the
// grid starts here.
void relocate(BrSynth& self) {
  const uint64_t done = engineFrame(self, self.gridFrame) - self.window * ROAD_FRAMES;
  renderWindow(self, static_cast<uint32_t>(done));
  allNotesOff(*self.engine->instrument);
  self.gridFrame = 0;
  self.window = 0;
}

void readMidi(BrSynth& self, const uint8_t* message, uint32_t size) {
  if (size < 1) return;
  const uint8_t status = message[0] & 0xF0;
  if (status == LV2_MIDI_MSG_NOTE_ON && size >= 3) {
    const uint8_t note = message[1] & 0x7F, velocity = message[2] & 0x7F;
    if (note == 0) return;   // the player's tracks skip note 0
    addEvent(self, velocity == 0 ? EVENT_OFF : EVENT_ON, note, velocity);
  } else if (status == LV2_MIDI_MSG_NOTE_OFF && size >= 3) {
    const uint8_t note = message[1] & 0x7F;
    if (note != 0) addEvent(self, EVENT_OFF, note, 0);
  } else if (status == LV2_MIDI_MSG_CONTROLLER && size >= 3 &&
             (message[1] == LV2_MIDI_CTL_ALL_NOTES_OFF || message[1] == LV2_MIDI_CTL_ALL_SOUNDS_OFF)) {
    addEvent(self, EVENT_ALL_OFF, 0, 0);
  }
}

// An atom's size padded to the 8 bytes that the next one starts on, in 64 bits so that no
// size a host writes can wrap it.
uint64_t padded(uint32_t size) { return (uint64_t{size} + 7) & ~uint64_t{7}; }

// The values of the position's frame and speed, where the object holds them whole: each
// property is read only when it lies inside the object's size, and a value only when
// its size is that of its type. The sizes come from the host and are never trusted.
struct Position {
  bool hasFrame = false, hasSpeed = false;
  int64_t frame = 0;
  float speed = 0.0f;
};

Position positionOf(const BrSynth& self, const LV2_Atom_Object* object) {
  Position position;
  const uint8_t* body = reinterpret_cast<const uint8_t*>(&object->body);
  const uint64_t end = object->atom.size;
  uint64_t at = sizeof(LV2_Atom_Object_Body);
  while (at + sizeof(LV2_Atom_Property_Body) <= end) {
    const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(body + at);
    const uint64_t valueEnd = at + sizeof(LV2_Atom_Property_Body) + property->value.size;
    if (valueEnd > end) break;
    const void* value = property + 1;
    if (property->key == self.uris.timeFrame && property->value.type == self.uris.atomLong &&
        property->value.size == sizeof(int64_t)) {
      std::memcpy(&position.frame, value, sizeof position.frame);
      position.hasFrame = true;
    } else if (property->key == self.uris.timeSpeed &&
               property->value.type == self.uris.atomFloat &&
               property->value.size == sizeof(float)) {
      std::memcpy(&position.speed, value, sizeof position.speed);
      position.hasSpeed = true;
    }
    at += sizeof(LV2_Atom_Property_Body) + padded(property->value.size);
  }
  return position;
}

void readPosition(BrSynth& self, const LV2_Atom_Object* object, uint32_t offset) {
  const Position position = positionOf(self, object);
  float rate = self.rolling ? 1.0f : 0.0f;
  if (position.hasSpeed) rate = position.speed;
  const bool rolling = rate != 0.0f;
  if (position.hasFrame) {
    const int64_t at = position.frame;
    const int64_t expected = self.expectedTransport + (offset - self.transportOffset);
    if (rolling && (!self.rolling || at != expected)) relocate(self);
    self.expectedTransport = at;
    self.transportOffset = offset;
  }
  self.rolling = rolling;
}

// The ports' and the state's wishes, and what the engine can take of them now: a new
// seed needs a new engine, a new effect kind new states, both made by the worker; any
// other change applies at once.
void followPatch(BrSynth& self) {
  takeMovedPorts(self);
  if (self.jobInFlight) return;
  Engine& engine = *self.engine;
  Job job{};
  for (int j = 0; j < PARAM_COUNT; ++j) job.bytes[j] = self.wanted[j].load();
  job.seeded = self.wantSeeded.load();
  job.seed = self.wantSeed.load();
  if (job.seeded != engine.seeded || (job.seeded && job.seed != engine.seed)) {
    job.kind = JOB_ENGINE;
  } else if (std::memcmp(job.bytes, engine.bytes, PARAM_COUNT) == 0) {
    return;
  } else {
    bool kindsChange = false;
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
      job.types[slot] = slotKind(job.bytes, slot);
      job.changed[slot] = job.types[slot] != heldKinds(engine)[slot];
      kindsChange = kindsChange || job.changed[slot];
    }
    if (!kindsChange) {
      std::memcpy(engine.bytes, job.bytes, PARAM_COUNT);
      setPatch(*engine.instrument, job.bytes);
      return;
    }
    job.kind = JOB_STATES;
  }
  job.engineNumber = self.engineNumber;
  if (self.schedule->schedule_work(self.schedule->handle, sizeof job, &job) == LV2_WORKER_SUCCESS)
    self.jobInFlight = true;
}

void releaseToWorker(BrSynth& self) {
  if (self.releasedEngine == nullptr && self.releasedCount == 0) return;
  Job job{};
  job.kind = JOB_FREE;
  job.engine = self.releasedEngine;
  job.freeCount = self.releasedCount;
  std::memcpy(job.freeStates, self.releasedStates, sizeof self.releasedStates);
  if (self.schedule->schedule_work(self.schedule->handle, sizeof job, &job) == LV2_WORKER_SUCCESS) {
    self.releasedEngine = nullptr;
    self.releasedCount = 0;
  }
}

void mapUris(BrSynth& self) {
  LV2_URID_Map* m = self.map;
  Uris& u = self.uris;
  u.midiEvent = m->map(m->handle, LV2_MIDI__MidiEvent);
  u.atomBlank = m->map(m->handle, LV2_ATOM__Blank);
  u.atomObject = m->map(m->handle, LV2_ATOM__Object);
  u.atomLong = m->map(m->handle, LV2_ATOM__Long);
  u.atomFloat = m->map(m->handle, LV2_ATOM__Float);
  u.atomDouble = m->map(m->handle, LV2_ATOM__Double);
  u.atomInt = m->map(m->handle, LV2_ATOM__Int);
  u.atomBool = m->map(m->handle, LV2_ATOM__Bool);
  u.atomChunk = m->map(m->handle, LV2_ATOM__Chunk);
  u.timePosition = m->map(m->handle, LV2_TIME__Position);
  u.timeFrame = m->map(m->handle, LV2_TIME__frame);
  u.timeSpeed = m->map(m->handle, LV2_TIME__speed);
  u.patchKey = m->map(m->handle, BRSYNTH_PATCH_KEY);
  u.seededKey = m->map(m->handle, BRSYNTH_SEEDED_KEY);
  u.seedKey = m->map(m->handle, BRSYNTH_SEED_KEY);
}

// The resampler as the plugin streams through it, block by block: how late an impulse
// comes out (its delay) and how far its output falls behind the block's share of host
// frames at worst (its lag), both in host frames.
struct ResamplerTiming {
  uint32_t delay;
  uint32_t lag;
};

ResamplerTiming measureResampler(double ratio) {
  ResamplerTiming timing = {0, 0};
  int error = 0;
  SRC_STATE* probe = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
  if (probe == nullptr) return timing;
  constexpr uint32_t BLOCKS = 64;
  static float in[ROAD_FRAMES];
  static float out[RESAMPLED_FRAMES];
  uint64_t produced = 0;
  float peak = 0.0f;
  for (uint32_t block = 0; block < BLOCKS; ++block) {
    std::memset(in, 0, sizeof in);
    if (block == 0) in[0] = 1.0f;
    SRC_DATA data = {};
    data.data_in = in;
    data.input_frames = ROAD_FRAMES;
    data.data_out = out;
    data.output_frames = RESAMPLED_FRAMES;
    data.src_ratio = ratio;
    while (data.input_frames > 0) {
      if (src_process(probe, &data) != 0) break;
      for (long i = 0; i < data.output_frames_gen; ++i) {
        if (std::fabs(out[i]) > peak) {
          peak = std::fabs(out[i]);
          timing.delay = static_cast<uint32_t>(produced + i);
        }
      }
      produced += static_cast<uint64_t>(data.output_frames_gen);
      if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
      data.data_in += data.input_frames_used;
      data.input_frames -= data.input_frames_used;
    }
    const double due = std::ceil((block + 1) * ROAD_FRAMES * ratio);
    if (due > static_cast<double>(produced) && due - produced > timing.lag)
      timing.lag = static_cast<uint32_t>(due - produced);
  }
  src_delete(probe);
  return timing;
}

// --- LV2 entry points -------------------------------------------------------------------

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  BrSynth* self = new (std::nothrow) BrSynth;
  if (self == nullptr) return nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
      self->map = static_cast<LV2_URID_Map*>(features[i]->data);
    else if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
      self->schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
  }
  const long hostRate = std::lround(rate);
  if (self->map == nullptr || self->schedule == nullptr || hostRate < 8000 || hostRate > 768000) {
    delete self;
    return nullptr;
  }
  mapUris(*self);
  self->hostRate = static_cast<uint32_t>(hostRate);
  self->resampled = self->hostRate != ENGINE_RATE;
  if (self->resampled) {
    int error = 0;
    self->resampler = src_new(SRC_SINC_BEST_QUALITY, 2, &error);
    if (self->resampler == nullptr) {
      delete self;
      return nullptr;
    }
    // The stream runs one engine window ahead, plus what the resampler holds back.
    const double ratio = static_cast<double>(self->hostRate) / ENGINE_RATE;
    const ResamplerTiming timing = measureResampler(ratio);
    self->fifoLead = static_cast<uint32_t>(std::ceil(ROAD_FRAMES * ratio)) + timing.lag + 8;
    self->latency = self->fifoLead + timing.delay;
  }
  uint8_t bytes[PARAM_COUNT];
  for (int j = 0; j < PARAM_COUNT; ++j) bytes[j] = paramMeaning(j).neutralByte;
  for (int j = 0; j < PARAM_COUNT; ++j) {
    self->wanted[j].store(bytes[j]);
    self->portSeen[j] = NAN;
  }
  self->engine = buildEngine(bytes, false, 0);
  if (self->engine == nullptr) {
    if (self->resampler != nullptr) src_delete(self->resampler);
    delete self;
    return nullptr;
  }
  resetStream(*self);
  return self;
}

void connectPort(LV2_Handle instance, uint32_t port, void* data) {
  BrSynth& self = *static_cast<BrSynth*>(instance);
  if (port < PARAM_COUNT) {
    self.paramPorts[port] = static_cast<const float*>(data);
    return;
  }
  switch (port) {
    case PORT_EVENTS: self.eventPort = static_cast<const LV2_Atom_Sequence*>(data); break;
    case PORT_LEFT: self.leftPort = static_cast<float*>(data); break;
    case PORT_RIGHT: self.rightPort = static_cast<float*>(data); break;
    case PORT_LATENCY: self.latencyPort = static_cast<float*>(data); break;
    case PORT_SEEDED: self.seededPort = static_cast<const float*>(data); break;
    case PORT_SEED: self.seedPort = static_cast<const float*>(data); break;
    default: break;
  }
}

// A fresh engine for the patch and seed asked for, its states made here, and the grid
// at its start.
void activate(LV2_Handle instance) {
  BrSynth& self = *static_cast<BrSynth*>(instance);
  takeMovedPorts(self);
  uint8_t bytes[PARAM_COUNT];
  for (int j = 0; j < PARAM_COUNT; ++j) bytes[j] = self.wanted[j].load();
  Engine* engine = buildEngine(bytes, self.wantSeeded.load(), self.wantSeed.load());
  if (engine != nullptr) {
    freeEngine(self.engine);
    self.engine = engine;
    ++self.engineNumber;
  }
  self.rolling = false;
  self.expectedTransport = 0;
  self.transportOffset = 0;
  self.jobInFlight = false;   // an answer still to come finds the engine replaced
  resetStream(self);
}

void run(LV2_Handle instance, uint32_t frames) {
  BrSynth& self = *static_cast<BrSynth*>(instance);
  // The engine's float mode on the host's thread, the host's own restored at the end.
  const unsigned int hostMode = _mm_getcsr();
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  releaseToWorker(self);
  followPatch(self);
  if (self.latencyPort != nullptr) *self.latencyPort = static_cast<float>(self.latency);

  uint32_t at = 0;
  if (self.eventPort != nullptr) {
    // Every event is read only when it lies wholly inside the sequence's size; the first
    // that does not ends the sequence, as nothing after it can be found.
    const uint8_t* body = reinterpret_cast<const uint8_t*>(&self.eventPort->body);
    const uint64_t end = self.eventPort->atom.size;
    uint64_t next = sizeof(LV2_Atom_Sequence_Body);
    while (next + sizeof(LV2_Atom_Event) <= end) {
      const auto* event = reinterpret_cast<const LV2_Atom_Event*>(body + next);
      if (next + sizeof(LV2_Atom_Event) + event->body.size > end) break;
      next += sizeof(LV2_Atom_Event) + padded(event->body.size);
      const int64_t when = event->time.frames;
      const uint32_t frame = when < 0 ? 0 : (when > frames ? frames : static_cast<uint32_t>(when));
      if (frame > at) {
        advance(self, at, frame);
        at = frame;
      }
      if (event->body.type == self.uris.midiEvent) {
        readMidi(self, reinterpret_cast<const uint8_t*>(event + 1), event->body.size);
      } else if ((event->body.type == self.uris.atomObject ||
                  event->body.type == self.uris.atomBlank) &&
                 event->body.size >= sizeof(LV2_Atom_Object_Body)) {
        const LV2_Atom_Object* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype == self.uris.timePosition) readPosition(self, object, frame);
      }
    }
  }
  advance(self, at, frames);
  if (self.rolling) self.expectedTransport += frames - self.transportOffset;
  self.transportOffset = 0;
  _mm_setcsr(hostMode);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle instance) {
  BrSynth* self = static_cast<BrSynth*>(instance);
  freeEngine(self->engine);
  freeEngine(self->releasedEngine);
  for (uint32_t i = 0; i < self->releasedCount; ++i) destroyEffect(self->releasedStates[i]);
  if (self->resampler != nullptr) src_delete(self->resampler);
  delete self;
}

// --- worker -----------------------------------------------------------------------------

LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  BrSynth& self = *static_cast<BrSynth*>(instance);
  if (size != sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
  Job job;
  std::memcpy(&job, data, sizeof job);
  const unsigned int mode = _mm_getcsr();
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  switch (job.kind) {
    case JOB_ENGINE:
      job.engine = buildEngine(job.bytes, job.seeded, job.seed);
      break;
    case JOB_STATES:
      // Made without a draw: the answer starts them from the engine's source.
      for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot)
        job.states[slot] = job.changed[slot] ? makeState(job.types[slot]) : nullptr;
      break;
    case JOB_FREE:
      freeEngine(job.engine);
      for (uint32_t i = 0; i < job.freeCount; ++i) destroyEffect(job.freeStates[i]);
      _mm_setcsr(mode);
      return LV2_WORKER_SUCCESS;
  }
  _mm_setcsr(mode);
  (void)self;
  return respond(handle, sizeof job, &job);
}

void release(BrSynth& self, void* state) {
  if (state == nullptr) return;
  if (self.releasedCount < RELEASED_STATES) self.releasedStates[self.releasedCount++] = state;
}

// The worker's answer, in the audio thread: the new engine or states take over at once,
// and what they replace goes back to the worker.
LV2_Worker_Status workResponse(LV2_Handle instance, uint32_t size, const void* data) {
  BrSynth& self = *static_cast<BrSynth*>(instance);
  if (size != sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
  Job job;
  std::memcpy(&job, data, sizeof job);
  const bool current = job.engineNumber == self.engineNumber;
  if (current) self.jobInFlight = false;
  if (job.kind == JOB_ENGINE) {
    if (job.engine == nullptr) return LV2_WORKER_SUCCESS;
    // One replaced engine waits for the worker at a time; a second answer (the worker
    // has not yet taken the first back) keeps the engine in use and comes again. An
    // answer asked for before an activation goes back too.
    if (self.releasedEngine != nullptr || !current) {
      Job back{};
      back.kind = JOB_FREE;
      back.engine = job.engine;
      self.schedule->schedule_work(self.schedule->handle, sizeof back, &back);
      return LV2_WORKER_SUCCESS;
    }
    self.releasedEngine = self.engine;
    self.engine = job.engine;
    ++self.engineNumber;
    return LV2_WORKER_SUCCESS;
  }
  if (job.kind == JOB_STATES && !current) {
    // Made for an engine that activation has replaced since.
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) release(self, job.states[slot]);
    return LV2_WORKER_SUCCESS;
  }
  if (job.kind == JOB_STATES) {
    Engine& engine = *self.engine;
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
      if (!job.changed[slot]) continue;
      if (engine.fresh) {
        release(self, engine.madeStates[slot]);
        engine.madeStates[slot] = job.states[slot];
        engine.madeKinds[slot] = job.types[slot];
      } else {
        release(self, placeEffectState(engine.instrument->effects, slot, job.types[slot],
                                       job.states[slot], engine.random));
      }
    }
    std::memcpy(engine.bytes, job.bytes, PARAM_COUNT);
    setPatch(*engine.instrument, job.bytes);
  }
  return LV2_WORKER_SUCCESS;
}

// --- state ------------------------------------------------------------------------------

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store,
                      LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) {
  BrSynth& self = *static_cast<BrSynth*>(instance);
  // What the next run will play: a port moved since the last run (a preset just set
  // them, say) counts already.
  uint8_t bytes[PARAM_COUNT];
  for (int j = 0; j < PARAM_COUNT; ++j) {
    bytes[j] = self.wanted[j].load();
    if (portMoved(self.paramPorts[j], self.portSeen[j]))
      bytes[j] = controlByte(*self.paramPorts[j], bytes[j]);
  }
  const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  store(handle, self.uris.patchKey, bytes, PARAM_COUNT, self.uris.atomChunk, flags);
  bool seededNow = self.wantSeeded.load();
  uint32_t seedNow = self.wantSeed.load();
  if (portMoved(self.seededPort, self.seededSeen)) seededNow = seededOf(*self.seededPort);
  if (portMoved(self.seedPort, self.seedSeen)) seedNow = seedOf(*self.seedPort);
  const int32_t seeded = seededNow ? 1 : 0;
  store(handle, self.uris.seededKey, &seeded, sizeof seeded, self.uris.atomBool, flags);
  const int64_t seed = seedNow;
  store(handle, self.uris.seedKey, &seed, sizeof seed, self.uris.atomLong, flags);
  return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) {
  BrSynth& self = *static_cast<BrSynth*>(instance);
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* patch = retrieve(handle, self.uris.patchKey, &size, &type, &flags);
  if (patch != nullptr && size == PARAM_COUNT) {
    // Every byte is the engine's (above 100 the values go past 1.0, as a song's do), so
    // the state plays and saves as it was stored.
    const uint8_t* bytes = static_cast<const uint8_t*>(patch);
    for (int j = 0; j < PARAM_COUNT; ++j) self.wanted[j].store(bytes[j]);
  }
  const void* seeded = retrieve(handle, self.uris.seededKey, &size, &type, &flags);
  if (seeded != nullptr && size == sizeof(int32_t))
    self.wantSeeded.store(*static_cast<const int32_t*>(seeded) != 0);
  const void* seed = retrieve(handle, self.uris.seedKey, &size, &type, &flags);
  if (seed != nullptr && size == sizeof(int64_t))
    self.wantSeed.store(seedOf(static_cast<double>(*static_cast<const int64_t*>(seed))));
  return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
  static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
  static const LV2_State_Interface state = {save, restore};
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
  return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {BRSYNTH_URI, instantiate, connectPort, activate, run,
                                   deactivate,  cleanup,     extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &DESCRIPTOR : nullptr;
}
