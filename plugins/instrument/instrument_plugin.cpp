// The instrument in every format the framework builds: one instrument of the engine
// with its effect chain, through the one road. A host's note starts on its frame, as in a
// one-instrument song of the second version: the engine renders its control steps as far
// as the host's notes are known, which is the end of each call, and the plugin plays
// them back one step late (the latency it reports, 31 frames), resampled when the host
// runs at another rate.
// The framework has no job API: whatever allocates or draws a fresh effect state runs
// at activation or on the plugin's own job thread, which hands its results back through
// lock-free rings. The audio callback only renders, swaps and queues.
#include <xmmintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "DistrhoPlugin.hpp"
#include "app/song_player.h"
#include "effects/effect_chain.h"
#include "platform/platform.h"
#include "player/moving_song_layout.h"
#include "player/player.h"
#include "player/stereo_buffer.h"
#include "plugins/instrument/channel_bends.h"
#include "plugins/instrument/instrument_engine.h"
#include "plugins/instrument/job_ring.h"
#include "plugins/instrument/plugin_ids.h"
#include "plugins/instrument/presets.h"
#include "plugins/instrument/stream_resampler.h"
#include "plugins/instrument/ui/output_meter.h"
#include "runtime/float_mode.h"
#include "synth/controller_map.h"
#include "synth/param_meanings.h"
#include "tools/songtool/param_values.h"
#include "synth/voice_pipeline.h"

START_NAMESPACE_DISTRHO

namespace {

constexpr uint32_t CALL_POINTS = 4096;        // parameter points of one host call
constexpr uint32_t FIFO_FRAMES = 32768;       // played-back frames, a power of two
constexpr uint32_t RESAMPLED_FRAMES = 8192;   // one block at any host rate up to 768 kHz
constexpr uint32_t RELEASED_STATES = 64;      // effect states waiting for the job thread
constexpr uint32_t JOB_SLOTS = 4;
constexpr uint32_t JOB_POLL_MS = 2;           // the job thread's look at its ring


constexpr uint8_t NO_NRPN = 0xFF;          // no parameter number selected on a channel
constexpr uint8_t RPN_MSB_CONTROLLER = 101, RPN_LSB_CONTROLLER = 100;
constexpr uint8_t ALL_SOUND_OFF = 120, ALL_NOTES_OFF = 123;
constexpr uint8_t DATA_ENTRY_LSB_CONTROLLER = 38;
constexpr uint8_t BEND_RANGE_RPN = 0;      // RPN 0 (MSB and LSB 0): the bend's range

enum JobKind : uint32_t {
  JOB_ENGINE = 1,   // make an engine for bytes and seed
  JOB_STATES = 2,   // make the states of the slots whose kind bytes change
  JOB_FREE = 3,     // free an engine and effect states
};

struct Job {
  JobKind kind;
  uint8_t bytes[PARAM_COUNT];
  float values[PARAM_COUNT];
  bool seeded;
  uint32_t seed;
  InstrumentEngine* engine;
  int32_t types[EFFECT_SLOT_COUNT];
  void* states[EFFECT_SLOT_COUNT];
  bool changed[EFFECT_SLOT_COUNT];
  uint32_t freeCount;
  void* freeStates[RELEASED_STATES];
};

enum EventKind : uint8_t { EVENT_ON, EVENT_OFF, EVENT_ALL_OFF };

// A parameter point of the host's call: its value (or its modulation) from its frame;
// or a note's tuning (a CLAP note expression), which plays after the notes of its frame
// (it is sent after the note it tunes).
struct CallPoint {
  uint32_t frame;
  uint32_t index;   // the host parameter
  float value;
  bool modulation;
  bool tuning;
  uint8_t channel, key;   // a tuning's: ANY_CHANNEL for every channel
};

// Among points of one frame, the tunings last.
bool pointBefore(const CallPoint& a, const CallPoint& b) {
  return a.frame < b.frame || (a.frame == b.frame && !a.tuning && b.tuning);
}

// Where a stored byte's value lies: whole bytes 0..100 from the host, up to 255 from a
// state or a song; a host value in between is kept as set.
constexpr float HOST_VALUE_MAX = static_cast<float>(STORED_BYTE_MAX);
constexpr float STATE_VALUE_MAX = 255.0f;

uint8_t byteOf(float value) {
  return static_cast<uint8_t>(std::lround(value < 0.0f ? 0.0f : value > STATE_VALUE_MAX ? STATE_VALUE_MAX : value));
}

// Choices and switches take whole bytes (hosts show them by name); every other stored
// byte takes any value of the range.
bool wholeOnly(int j) { return paramChoices(j) != nullptr; }

bool isKindParam(int j) {
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot)
    if (fxType(slot) == j) return true;
  return false;
}

// A host's value for stored byte j: in the range, whole for a choice; NaN keeps last.
float hostValueFor(int j, float value, float last) {
  if (!(value == value) || value == last) return last;
  const float clamped = value <= 0.0f ? 0.0f : value >= HOST_VALUE_MAX ? HOST_VALUE_MAX : value;
  return wholeOnly(j) ? static_cast<float>(std::lround(clamped)) : clamped;
}

uint32_t clampSeed(float value, uint32_t last) {
  if (!(value == value)) return last;
  if (!(value >= 0.0f)) return 0;
  if (value >= static_cast<float>(INSTRUMENT_SEED_MAX)) return INSTRUMENT_SEED_MAX;
  return static_cast<uint32_t>(std::lround(value));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The state's patch: exactly 224 hex digits. Bytes above 100 are kept as stored, as a
// song's are (the engine plays values past 1.0 as the player does): a session of the
// first LV2 bundle, which kept them, opens with the same bytes and sound.
bool parsePatch(const char* text, uint8_t* bytes) {
  if (std::strlen(text) != 2 * PARAM_COUNT) return false;
  for (int j = 0; j < PARAM_COUNT; ++j) {
    const int high = hexDigit(text[2 * j]), low = hexDigit(text[2 * j + 1]);
    if (high < 0 || low < 0) return false;
    bytes[j] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// The state's values: exactly 112 floats as 8 hex digits of their bits each, every one a
// value a stored byte can hold (0..255); false for anything else.
bool parseValues(const char* text, float* values) {
  if (std::strlen(text) != 8 * PARAM_COUNT) return false;
  for (int j = 0; j < PARAM_COUNT; ++j) {
    uint32_t bits = 0;
    for (int d = 0; d < 8; ++d) {
      const int digit = hexDigit(text[8 * j + d]);
      if (digit < 0) return false;
      bits = bits << 4 | static_cast<uint32_t>(digit);
    }
    std::memcpy(&values[j], &bits, sizeof bits);
    if (!(values[j] >= 0.0f && values[j] <= STATE_VALUE_MAX)) return false;
  }
  return true;
}

// A decimal whole number of at most ten digits; false for anything else.
bool parseWhole(const char* text, uint64_t& value) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > 10) return false;
  value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return true;
}

}  // namespace

class InstrumentPlugin : public MeteredPlugin {
 public:
  InstrumentPlugin() : MeteredPlugin(HOST_PARAM_COUNT, INSTRUMENT_PRESET_COUNT, 4) {
    for (int j = 0; j < PARAM_COUNT; ++j) value_[j].store(static_cast<float>(paramMeaning(j).neutralByte));
    setLatency(latency_);
    // Instances the framework makes only to read the description do no more.
    if (isDummyInstance()) return;
    const Wanted now = currentWanted(false);
    resetChannelBends(bends_);
    engine_ = buildInstrumentEngine(now.bytes, false, 0);
    if (engine_ != nullptr) {
      applyValues(now.values);
      applyBends();
    }
    jobThread_ = platformCreateThread(jobThreadEntry, this, false, nullptr);
    resetStream();
  }

  ~InstrumentPlugin() override {
    if (jobThread_ != nullptr) {
      stopping_.store(true);
      platformWaitForThread(jobThread_);
      platformCloseThread(jobThread_);
    }
    Job job;
    while (answers_.pop(job)) dropAnswer(job);
    while (requests_.pop(job)) dropAnswer(job);
    freeInstrumentEngine(engine_);
    freeInstrumentEngine(releasedEngine_);
    for (uint32_t i = 0; i < releasedCount_; ++i) destroyEffect(releasedStates_[i]);
    destroyStreamResampler(resampler_);
  }

 protected:
  const char* getLabel() const override { return INSTRUMENT_NAME; }
  const char* getDescription() const override { return INSTRUMENT_DESCRIPTION; }
  const char* getMaker() const override { return INSTRUMENT_MAKER; }
  const char* getHomePage() const override { return INSTRUMENT_HOME_PAGE; }
  const char* getLicense() const override { return "ISC"; }
  uint32_t getVersion() const override { return d_version(0, 2, 0); }
  int64_t getUniqueId() const override { return INSTRUMENT_UNIQUE_ID; }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    if (input) return;
    port.groupId = kPortGroupStereo;
    port.name = index == 0 ? "Left" : "Right";
    port.symbol = index == 0 ? "out_left" : "out_right";
  }

  void initParameter(uint32_t index, Parameter& parameter) override;

  void initProgramName(uint32_t index, String& name) override {
    name = index < INSTRUMENT_PRESET_COUNT ? INSTRUMENT_PRESETS[index].name : "";
  }

  void initState(uint32_t index, State& state) override {
    state.hints = kStateIsHostReadable | kStateIsOnlyForDSP;
    if (index == 0) {
      state.key = INSTRUMENT_PATCH_KEY;
      state.label = "Patch";
      state.defaultValue = patchText(currentWanted(false).bytes);
    } else if (index == 1) {
      state.key = INSTRUMENT_SEEDED_KEY;
      state.label = "Seeded";
      state.defaultValue = "0";
    } else if (index == 2) {
      state.key = INSTRUMENT_SEED_KEY;
      state.label = "Seed";
      state.defaultValue = "0";
    } else {
      // After the patch, whose whole bytes it refines (hosts restore in this order).
      state.key = INSTRUMENT_VALUES_KEY;
      state.label = "Values";
      state.defaultValue = valuesText(currentWanted(false).values);
    }
  }

  float getParameterValue(uint32_t index) const override {
    if (index == HOST_PARAM_SEEDED) return wantSeeded_.load() ? 1.0f : 0.0f;
    if (index == HOST_PARAM_SEED) return static_cast<float>(wantSeed_.load());
    if (index >= USED_PARAM_COUNT) return 0.0f;
    return value_[USED.index[index]].load();
  }

  // Any thread: the host's wishes are atomics that the audio thread follows.
  void setParameterValue(uint32_t index, float value) override {
    if (index == HOST_PARAM_SEEDED) {
      if (value == value) wantSeeded_.store(value > 0.5f);
    } else if (index == HOST_PARAM_SEED) {
      wantSeed_.store(clampSeed(value, wantSeed_.load()));
    } else if (index < USED_PARAM_COUNT) {
      const int j = USED.index[index];
      value_[j].store(hostValueFor(j, value, value_[j].load()));
    }
  }

  void loadProgram(uint32_t index) override {
    if (index >= INSTRUMENT_PRESET_COUNT) return;
    for (int j = 0; j < PARAM_COUNT; ++j) value_[j].store(static_cast<float>(INSTRUMENT_PRESETS[index].bytes[j]));
  }

  String getState(const char* key) const override {
    if (std::strcmp(key, INSTRUMENT_PATCH_KEY) == 0) return patchText(currentWanted(false).bytes);
    if (std::strcmp(key, INSTRUMENT_VALUES_KEY) == 0) return valuesText(currentWanted(false).values);
    if (std::strcmp(key, INSTRUMENT_SEEDED_KEY) == 0) return String(wantSeeded_.load() ? "1" : "0");
    if (std::strcmp(key, INSTRUMENT_SEED_KEY) == 0) return String(wantSeed_.load());
    return String();
  }

  // A value that does not parse is refused and the last good one kept.
  void setState(const char* key, const char* value) override {
    if (value == nullptr) return;
    if (std::strcmp(key, INSTRUMENT_PATCH_KEY) == 0) {
      uint8_t bytes[PARAM_COUNT];
      if (!parsePatch(value, bytes)) return;
      for (int j = 0; j < PARAM_COUNT; ++j) value_[j].store(static_cast<float>(bytes[j]));
    } else if (std::strcmp(key, INSTRUMENT_VALUES_KEY) == 0) {
      // Each value refines the patch's byte it rounds to; one that stands for another
      // byte (the patch was set apart from it) leaves the byte as it is.
      float values[PARAM_COUNT];
      if (!parseValues(value, values)) return;
      for (int j = 0; j < PARAM_COUNT; ++j)
        if (byteOf(values[j]) == byteOf(value_[j].load())) value_[j].store(values[j]);
    } else if (std::strcmp(key, INSTRUMENT_SEEDED_KEY) == 0) {
      if (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0)
        wantSeeded_.store(value[0] == '1');
    } else if (std::strcmp(key, INSTRUMENT_SEED_KEY) == 0) {
      uint64_t seed = 0;
      if (parseWhole(value, seed)) wantSeed_.store(seed > INSTRUMENT_SEED_MAX ? INSTRUMENT_SEED_MAX : static_cast<uint32_t>(seed));
    }
  }

  // Not the audio thread: a fresh engine for the patch and seed asked for, and the grid
  // at its start.
  void activate() override {
    setUpRate(getSampleRate());
    for (float& amount : modulation_) amount = 0.0f;
    callPointCount_ = 0;
    const Wanted now = currentWanted(true);
    InstrumentEngine* engine = buildInstrumentEngine(now.bytes, now.seeded, now.seed);
    if (engine != nullptr) {
      // Nothing of the old engine is in flight once its jobs are answered.
      waitForJobs();
      freeInstrumentEngine(engine_);
      engine_ = engine;
      applyValues(now.values);
      applyBends();
    }
    rolling_ = false;
    expectedTransport_ = 0;
    resetStream();
  }

  void sampleRateChanged(double rate) override { setUpRate(rate); }

  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* midi,
           uint32_t midiCount) override;

 public:
  // The audio thread, before run: a parameter's point, or its modulation (a CLAP host's),
  // at a frame of the coming call, which run plays there.
  void pointAt(uint32_t index, float value, uint32_t frame, bool modulation);
  // The audio thread, before run: a note's tuning in semitones (a CLAP host's), by its
  // channel and key (-1: any), at a frame of the coming call.
  void tuningAt(int32_t channel, int32_t key, double semitones, uint32_t frame);

 private:
  struct Wanted {
    uint8_t bytes[PARAM_COUNT];
    float values[PARAM_COUNT];
    bool seeded;
    uint32_t seed;
  };

  // The host's wishes; `modulated` (the audio thread only) adds the modulation on top.
  Wanted currentWanted(bool modulated) const {
    Wanted now;
    for (int j = 0; j < PARAM_COUNT; ++j) {
      now.values[j] = modulated ? modulatedValue(j) : value_[j].load();
      now.bytes[j] = byteOf(now.values[j]);
    }
    now.seeded = wantSeeded_.load();
    now.seed = wantSeed_.load();
    return now;
  }

  // The value with the modulation on top, clamped to the host's range (a value without
  // modulation stays as it is, one of a state above the range too).
  float modulatedValue(int j) const {
    const float value = value_[j].load();
    if (modulation_[j] == 0.0f) return value;
    const float sum = value + modulation_[j];
    const float clamped = sum <= 0.0f ? 0.0f : sum >= HOST_VALUE_MAX ? HOST_VALUE_MAX : sum;
    return wholeOnly(j) ? static_cast<float>(std::lround(clamped)) : clamped;
  }

  // The values into the engine's instrument, as a song's lanes set them: a byte / 100,
  // finer than a byte.
  void applyValues(const float* values) {
    for (int j = 0; j < PARAM_COUNT; ++j) applyValue(j, values[j]);
  }
  void applyValue(int j, float value) {
    engine_->instrument->params[j] = value * STORED_BYTE_SCALE;
    applied_[j] = value;
  }

  static String valuesText(const float* values) {
    char text[8 * PARAM_COUNT + 1];
    static const char DIGITS[] = "0123456789abcdef";
    for (int j = 0; j < PARAM_COUNT; ++j) {
      uint32_t bits;
      std::memcpy(&bits, &values[j], sizeof bits);
      for (int d = 0; d < 8; ++d) text[8 * j + d] = DIGITS[(bits >> (28 - 4 * d)) & 15];
    }
    text[8 * PARAM_COUNT] = '\0';
    return String(text);
  }

  static String patchText(const uint8_t* bytes) {
    char text[2 * PARAM_COUNT + 1];
    static const char DIGITS[] = "0123456789abcdef";
    for (int j = 0; j < PARAM_COUNT; ++j) {
      text[2 * j] = DIGITS[bytes[j] >> 4];
      text[2 * j + 1] = DIGITS[bytes[j] & 15];
    }
    text[2 * PARAM_COUNT] = '\0';
    return String(text);
  }

  void setUpRate(double rate);
  void resetStream();
  void pushFrames(const float* left, const float* right, uint32_t frames, uint32_t stride);
  void pushEngineFrames(uint32_t frames);
  void renderKnown();
  void stopStream();
  void playFrames(float** outputs, uint32_t from, uint32_t to);
  void addEvent(EventKind kind, uint8_t note, uint8_t velocity, uint8_t channel);
  void applyBends();
  void applyBend(uint8_t channel);
  void keepPoint(const CallPoint& point);
  void playPoint(const CallPoint& point);
  void setNow(int j);
  void relocate();
  void readMidi(const MidiEvent& event);
  void readController(uint8_t channel, uint8_t controller, uint8_t value);
  void followPatch();
  void takeAnswers();
  void releaseToJobThread();
  void release(void* state);
  void dropAnswer(Job& job);
  void waitForJobs();
  static uint32_t PLATFORM_THREAD_ENTRY jobThreadEntry(void* self);
  void serveJobs();
  void doJob(Job& job);

  uint64_t engineFrame(uint64_t frame) const {
    return resampled_ ? frame * INSTRUMENT_ENGINE_RATE / hostRate_ : frame;
  }
  uint64_t hostFrameAt(uint64_t engine) const {
    return resampled_ ? (engine * hostRate_ + INSTRUMENT_ENGINE_RATE - 1) / INSTRUMENT_ENGINE_RATE : engine;
  }

  std::atomic<float> value_[PARAM_COUNT];   // the host's values, in bytes
  float modulation_[PARAM_COUNT] = {};       // the audio thread's: CLAP modulation
  float applied_[PARAM_COUNT] = {};          // the values the engine plays or will
  CallPoint callPoints_[CALL_POINTS];        // the coming call's points, by frame
  uint32_t callPointCount_ = 0;
  std::atomic<bool> wantSeeded_{false};
  std::atomic<uint32_t> wantSeed_{0};

  InstrumentEngine* engine_ = nullptr;
  bool jobInFlight_ = false;
  std::atomic<uint32_t> jobsOut_{0};   // requests not yet answered
  InstrumentEngine* releasedEngine_ = nullptr;
  void* releasedStates_[RELEASED_STATES] = {};
  uint32_t releasedCount_ = 0;
  JobRing<Job, JOB_SLOTS> requests_;   // audio thread -> job thread
  JobRing<Job, JOB_SLOTS> answers_;    // job thread -> audio thread
  ThreadHandle jobThread_ = nullptr;
  std::atomic<bool> stopping_{false};

  uint32_t hostRate_ = INSTRUMENT_ENGINE_RATE;
  bool resampled_ = false;
  StreamResampler* resampler_ = nullptr;
  uint32_t fifoLead_ = STREAM_LAG;   // frames of silence the stream starts with
  uint32_t latency_ = STREAM_LAG;

  uint64_t gridFrame_ = 0;       // host frames since the grid's start
  uint64_t streamOrigin_ = 0;    // the engine frame where the engine's stream starts
  bool rolling_ = false;
  int64_t expectedTransport_ = 0;
  ChannelBends bends_;
  uint8_t rpnMsb_[16] = {NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN,
                         NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN};
  uint8_t rpnLsb_[16] = {NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN,
                         NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN};
  uint8_t nrpnMsb_[16] = {NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN,
                          NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN};
  uint8_t nrpnLsb_[16] = {NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN,
                          NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN, NO_NRPN};

  float mix_[2][ROAD_FRAMES];
  float fifo_[2][FIFO_FRAMES];
  uint32_t fifoRead_ = 0, fifoCount_ = 0;
  float engineFrames_[ROAD_FRAMES * 2];
  float hostFrames_[RESAMPLED_FRAMES * 2];

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InstrumentPlugin)
};

// --- parameters -------------------------------------------------------------------------

namespace {

std::string lower(const char* text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string spokenName(int index) {
  std::string name = lower(PARAM_NAMES[index]);
  for (char& c : name)
    if (c == '_') c = ' ';
  if (name.rfind("spec ", 0) == 0) name = "spectrum " + name.substr(5);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

}  // namespace

// Each parameter holds the stored byte (0..100), as the LV2 bundle's ports did, under
// their symbols: any value between, as a song's lanes have them; choices and switches
// whole, by their names.
void InstrumentPlugin::initParameter(uint32_t index, Parameter& parameter) {
  parameter.hints = kParameterIsAutomatable;
  if (index == HOST_PARAM_SEEDED) {
    parameter.hints |= kParameterIsInteger | kParameterIsBoolean;
    parameter.name = "Seeded random details";
    parameter.symbol = "seeded";
    parameter.description = "the random details drawn from the seed, as brrender --seed draws them";
    parameter.ranges = ParameterRanges(0.0f, 0.0f, 1.0f);
    return;
  }
  if (index == HOST_PARAM_SEED) {
    parameter.hints |= kParameterIsInteger;
    parameter.name = "Seed";
    parameter.symbol = "seed";
    parameter.ranges = ParameterRanges(0.0f, 0.0f, static_cast<float>(INSTRUMENT_SEED_MAX));
    return;
  }
  const int j = USED.index[index];
  const ParamMeaning& meaning = paramMeaning(j);
  parameter.name = spokenName(j).c_str();
  parameter.symbol = lower(PARAM_NAMES[j]).c_str();
  parameter.description = meaning.controls != nullptr ? meaning.controls : "";
  parameter.ranges = ParameterRanges(meaning.neutralByte, 0.0f, static_cast<float>(STORED_BYTE_MAX));
  if (wholeOnly(j)) parameter.hints |= kParameterIsInteger;
  // Every byte its label: a quantity in its unit ("5030 Hz", "-6 dB"), a choice by name,
  // so that a host's generic controls show what the engine plays (a choice: for any
  // byte a patch holds, as several bytes decode to each); typed back, a label is its
  // smallest byte. The labels carry the unit: as the parameter's own unit it would
  // stand beside the byte itself ("50 Hz" for 5 kHz) where a host shows no labels.
  constexpr uint32_t count = STORED_BYTE_MAX + 1;
  ParameterEnumerationValue* values = new ParameterEnumerationValue[count];
  for (uint32_t byte = 0; byte < count; ++byte)
    values[byte] = ParameterEnumerationValue(static_cast<float>(byte), formatQuantity(j, static_cast<int>(byte)).c_str());
  parameter.enumValues.count = static_cast<uint8_t>(count);
  parameter.enumValues.restrictedMode = false;
  parameter.enumValues.values = values;
}

// --- the stream ---------------------------------------------------------------------------

void InstrumentPlugin::setUpRate(double rate) {
  const long hostRate = std::lround(rate);
  if (hostRate < 8000 || hostRate > 768000) return;
  // The same rate keeps the stream as it is set up.
  if (static_cast<uint32_t>(hostRate) == hostRate_ && (resampler_ != nullptr) == resampled_) return;
  destroyStreamResampler(resampler_);
  resampler_ = nullptr;
  hostRate_ = static_cast<uint32_t>(hostRate);
  resampled_ = hostRate_ != INSTRUMENT_ENGINE_RATE;
  fifoLead_ = STREAM_LAG;
  latency_ = STREAM_LAG;
  if (resampled_) {
    const double ratio = static_cast<double>(hostRate_) / INSTRUMENT_ENGINE_RATE;
    resampler_ = createStreamResampler(ratio);
    if (resampler_ == nullptr) {
      // Without a resampler the engine's blocks play at the host's rate.
      resampled_ = false;
    } else {
      // The stream runs a step behind the frame known (one more for the engine frame's
      // rounding down), plus what the resampler holds back.
      const ResamplerTiming timing = measureStreamResampler(ratio, MOVING_CONTROL_FRAMES);
      fifoLead_ = static_cast<uint32_t>(std::ceil((STREAM_LAG + 1) * ratio)) + timing.lag + 8;
      latency_ = fifoLead_ + timing.delay;
    }
  }
  setLatency(latency_);
}

void InstrumentPlugin::pushFrames(const float* left, const float* right, uint32_t frames,
                                  uint32_t stride) {
  for (uint32_t i = 0; i < frames && fifoCount_ < FIFO_FRAMES; ++i) {
    const uint32_t at = (fifoRead_ + fifoCount_) & (FIFO_FRAMES - 1);
    fifo_[0][at] = left[i * stride];
    fifo_[1][at] = right[i * stride];
    ++fifoCount_;
  }
}

void InstrumentPlugin::resetStream() {
  fifoRead_ = 0;
  fifoCount_ = 0;
  const float zero = 0.0f;
  for (uint32_t i = 0; i < fifoLead_; ++i) pushFrames(&zero, &zero, 1, 0);
  if (resampler_ != nullptr) resetStreamResampler(resampler_);
  gridFrame_ = 0;
  streamOrigin_ = 0;
}

// Engine frames from mix_ into the stream, at the player's mix level over full scale.
void InstrumentPlugin::pushEngineFrames(uint32_t frames) {
  if (frames == 0) return;
  if (!resampled_) {
    pushFrames(mix_[0], mix_[1], frames, 1);
    return;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    engineFrames_[2 * i] = mix_[0][i];
    engineFrames_[2 * i + 1] = mix_[1][i];
  }
  const uint32_t got = resampleStream(resampler_, engineFrames_, frames, hostFrames_, RESAMPLED_FRAMES);
  pushFrames(hostFrames_, hostFrames_ + 1, got, 2);
}

// The engine's steps as far as the host's notes are known: up to the grid's frame.
void InstrumentPlugin::renderKnown() {
  const uint64_t known = engineFrame(gridFrame_) - streamOrigin_;
  uint32_t got = 0;
  do {
    got = engineFrames(*engine_, known, mix_[0], mix_[1], ROAD_FRAMES);
    pushEngineFrames(got);
  } while (got == ROAD_FRAMES);
}

// The engine's stream stops at the grid's frame, its last step cut there, and starts
// again there (a relocation, or a new engine).
void InstrumentPlugin::stopStream() {
  const uint64_t known = engineFrame(gridFrame_) - streamOrigin_;
  uint32_t got = 0;
  do {
    got = stopEngineStream(*engine_, known, mix_[0], mix_[1], ROAD_FRAMES);
    pushEngineFrames(got);
  } while (got == ROAD_FRAMES);
  streamOrigin_ += known;
}

void InstrumentPlugin::playFrames(float** outputs, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    float left = 0.0f, right = 0.0f;
    if (fifoCount_ > 0) {
      left = fifo_[0][fifoRead_];
      right = fifo_[1][fifoRead_];
      fifoRead_ = (fifoRead_ + 1) & (FIFO_FRAMES - 1);
      --fifoCount_;
    }
    outputs[0][i] = left;
    outputs[1][i] = right;
  }
}

// A note at the grid's frame, on its channel.
void InstrumentPlugin::addEvent(EventKind kind, uint8_t note, uint8_t velocity, uint8_t channel) {
  const uint64_t frame = engineFrame(gridFrame_) - streamOrigin_;
  if (kind == EVENT_ALL_OFF) {
    engineAllNotesOff(*engine_, frame);
  } else {
    engineNote(*engine_, frame, note, kind == EVENT_ON ? velocity : 0, channel);
  }
}

// A channel's bend, as a parameter's value, from the step the grid's frame falls in (the
// steps before it are rendered); the master's moves every channel.
void InstrumentPlugin::applyBend(uint8_t channel) {
  if (channel != 0) {
    engineBend(*engine_, channel, channelSemitones(bends_, channel));
    return;
  }
  applyBends();
}

void InstrumentPlugin::applyBends() {
  for (uint8_t channel = 0; channel < BEND_CHANNELS; ++channel)
    engineBend(*engine_, channel, channelSemitones(bends_, channel));
}

// A relocation: the stream so far is rendered up to here (so that it stays as far
// ahead), the voices are released and the grid starts here.
void InstrumentPlugin::relocate() {
  stopStream();
  allNotesOff(*engine_->instrument);
  gridFrame_ = 0;
  streamOrigin_ = 0;
}

void InstrumentPlugin::readMidi(const MidiEvent& event) {
  const uint32_t size = event.size;
  if (size < 1 || size > MidiEvent::kDataSize) return;
  const uint8_t* message = event.data;
  const uint8_t status = message[0] & 0xF0;
  const uint8_t channel = message[0] & 0x0F;
  if (status == 0x90 && size >= 3) {
    const uint8_t note = message[1] & 0x7F, velocity = message[2] & 0x7F;
    if (note == 0) return;   // the player's tracks skip note 0
    addEvent(velocity == 0 ? EVENT_OFF : EVENT_ON, note, velocity, channel);
  } else if (status == 0x80 && size >= 3) {
    const uint8_t note = message[1] & 0x7F;
    if (note != 0) addEvent(EVENT_OFF, note, 0, channel);
  } else if (status == 0xB0 && size >= 3) {
    readController(channel, message[1] & 0x7F, message[2] & 0x7F);
  } else if (status == 0xE0 && size >= 3) {
    setChannelBend(bends_, channel, message[1], message[2]);
    applyBend(channel);
  }
}

// The controller map's controllers and NRPN set stored bytes as the host's parameters
// do, from the step its frame falls in; the host's own view of the parameter does not
// follow (no format lets the plugin move an input parameter). A mapped controller gives
// the value a VST3 host makes of it through the MIDI mapping (value / 127 of the range),
// so that it plays alike in every format; the NRPN's data entry a whole byte.
void InstrumentPlugin::readController(uint8_t channel, uint8_t controller, uint8_t value) {
  constexpr double CONTROLLER_VALUE_MAX = 127.0;
  int param = -1;
  float set = 0.0f;
  switch (controller) {
    case ALL_SOUND_OFF:
    case ALL_NOTES_OFF: addEvent(EVENT_ALL_OFF, 0, 0, channel); return;
    // An RPN and an NRPN deselect each other, as the data entry goes to the one chosen last.
    case NRPN_MSB_CONTROLLER: nrpnMsb_[channel] = value; rpnMsb_[channel] = rpnLsb_[channel] = NO_NRPN; return;
    case NRPN_LSB_CONTROLLER: nrpnLsb_[channel] = value; rpnMsb_[channel] = rpnLsb_[channel] = NO_NRPN; return;
    case RPN_MSB_CONTROLLER: rpnMsb_[channel] = value; nrpnMsb_[channel] = nrpnLsb_[channel] = NO_NRPN; return;
    case RPN_LSB_CONTROLLER: rpnLsb_[channel] = value; nrpnMsb_[channel] = nrpnLsb_[channel] = NO_NRPN; return;
    case DATA_ENTRY_LSB_CONTROLLER:
      if (rpnMsb_[channel] == BEND_RANGE_RPN && rpnLsb_[channel] == BEND_RANGE_RPN) {
        setBendCents(bends_, channel, value);
        applyBends();
      }
      return;
    case DATA_ENTRY_CONTROLLER:
      if (rpnMsb_[channel] == BEND_RANGE_RPN && rpnLsb_[channel] == BEND_RANGE_RPN) {
        setBendSemitones(bends_, channel, value);
        applyBends();
        return;
      }
      if (nrpnMsb_[channel] != NRPN_PARAM_MSB || nrpnLsb_[channel] >= PARAM_COUNT) return;
      param = nrpnLsb_[channel];
      set = static_cast<float>(value > STORED_BYTE_MAX ? STORED_BYTE_MAX : value);
      break;
    default:
      param = controllerParam(controller);
      if (param < 0) return;
      set = static_cast<float>(value / CONTROLLER_VALUE_MAX * HOST_VALUE_MAX);
      if (wholeOnly(param)) set = static_cast<float>(controllerByte(value));
  }
  value_[param].store(set);
  setNow(param);
}

// The audio thread, before run: kept by frame (the host's order among equal frames), or,
// when the call has too many, set at once.
void InstrumentPlugin::pointAt(uint32_t index, float value, uint32_t frame, bool modulation) {
  if (index >= HOST_PARAM_COUNT) return;
  if (callPointCount_ == CALL_POINTS) {
    if (!modulation) setParameterValue(index, value);
    return;
  }
  keepPoint({frame, index, value, modulation, false, 0, 0});
}

void InstrumentPlugin::keepPoint(const CallPoint& point) {
  uint32_t at = callPointCount_++;
  for (; at > 0 && pointBefore(point, callPoints_[at - 1]); --at) callPoints_[at] = callPoints_[at - 1];
  callPoints_[at] = point;
}

// A tuning of a channel or key out of MIDI's range, or not a number, tunes nothing; one
// past the call's room is dropped (a tuning has no value to set at once).
void InstrumentPlugin::tuningAt(int32_t channel, int32_t key, double semitones, uint32_t frame) {
  constexpr int32_t ANY = -1;
  if (callPointCount_ == CALL_POINTS || !(semitones == semitones)) return;
  if (channel < ANY || channel >= static_cast<int32_t>(BEND_CHANNELS) || key < 1 || key >= static_cast<int32_t>(NOTE_COUNT)) return;
  keepPoint({frame, 0, clampPitchOffset(static_cast<float>(semitones)), false, true, channel == ANY ? ANY_CHANNEL : static_cast<uint8_t>(channel),
             static_cast<uint8_t>(key)});
}

// A point where the call has got to: the seed's through the patch's road (the seed is
// not modulated); a stored byte's from the step its frame falls in.
void InstrumentPlugin::playPoint(const CallPoint& point) {
  if (point.tuning) {
    engineTune(*engine_, point.channel, point.key, point.value);
    return;
  }
  if (point.index >= USED_PARAM_COUNT) {
    if (point.modulation) return;
    setParameterValue(point.index, point.value);
    followPatch();
    return;
  }
  const int j = USED.index[point.index];
  if (!point.modulation) {
    setParameterValue(point.index, point.value);
  } else if (point.value == point.value) {
    const float range = HOST_VALUE_MAX;
    modulation_[j] = point.value < -range ? -range : point.value > range ? range : point.value;
  }
  setNow(j);
}

// Stored byte j's value as wished now, into the instrument: the engine's steps render only
// as far as the host's notes are known, so it plays from the step the grid's frame falls
// in. An effect kind that changes needs its state first, through the job thread.
void InstrumentPlugin::setNow(int j) {
  const float value = modulatedValue(j);
  if (value == applied_[j]) return;
  if (isKindParam(j) && byteOf(value) != engine_->bytes[j]) {
    followPatch();
    return;
  }
  engine_->instrument->params[j] = value * STORED_BYTE_SCALE;
  applied_[j] = value;
  engine_->bytes[j] = byteOf(value);
}

void InstrumentPlugin::run(const float**, float** outputs, uint32_t frames,
                           const MidiEvent* midi, uint32_t midiCount) {
  // The engine's float mode on the host's thread, the host's own restored at the end.
  const unsigned int hostMode = _mm_getcsr();
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  if (engine_ == nullptr) {
    callPointCount_ = 0;
    for (uint32_t i = 0; i < frames; ++i) outputs[0][i] = outputs[1][i] = 0.0f;
    _mm_setcsr(hostMode);
    return;
  }
  takeAnswers();
  releaseToJobThread();
  followPatch();

  // Where the host's transport moves other than by this clock, the grid starts anew.
  const TimePosition& position = getTimePosition();
  const int64_t at = static_cast<int64_t>(position.frame);
  if (position.playing && (!rolling_ || at != expectedTransport_)) relocate();
  rolling_ = position.playing;
  expectedTransport_ = at;

  // The events and parameter points in frame order, a point before an event of its frame
  // (as a song's lanes apply before its notes); those out of order or past the call play
  // where the call has got to. The call's notes are known at its start: each renders the
  // steps before its frame, and the call's frames play once the steps up to its end are
  // rendered.
  uint32_t done = 0;
  uint32_t p = 0;
  for (uint32_t i = 0; i <= midiCount; ++i) {
    // After the last event, every point left, those past the call at its end.
    const uint32_t eventFrame = i < midiCount ? midi[i].frame : UINT32_MAX;
    for (; p < callPointCount_ && (callPoints_[p].frame < eventFrame ||
                                   (callPoints_[p].frame == eventFrame && !callPoints_[p].tuning));
         ++p) {
      const uint32_t frame = callPoints_[p].frame > frames ? frames : callPoints_[p].frame;
      if (frame > done) {
        gridFrame_ += frame - done;
        renderKnown();
        done = frame;
      }
      playPoint(callPoints_[p]);
    }
    if (i == midiCount) break;
    const uint32_t frame = eventFrame > frames ? frames : eventFrame;
    if (frame > done) {
      gridFrame_ += frame - done;
      renderKnown();
      done = frame;
    }
    readMidi(midi[i]);
  }
  callPointCount_ = 0;
  gridFrame_ += frames - done;
  renderKnown();
  playFrames(outputs, 0, frames);
  if (rolling_) expectedTransport_ += frames;
  outputMeter.write(outputs, frames);
  _mm_setcsr(hostMode);
}

// The wrappers' way to a call's points (their copies in the build tree declare these).
void instrumentParameterAt(void* instance, uint32_t index, float value, uint32_t frame) {
  static_cast<InstrumentPlugin*>(static_cast<Plugin*>(instance))->pointAt(index, value, frame, false);
}
void instrumentModulationAt(void* instance, uint32_t index, double amount, uint32_t frame) {
  static_cast<InstrumentPlugin*>(static_cast<Plugin*>(instance))->pointAt(index, static_cast<float>(amount), frame, true);
}
void instrumentTuningAt(void* instance, int32_t channel, int32_t key, double semitones, uint32_t frame) {
  static_cast<InstrumentPlugin*>(static_cast<Plugin*>(instance))->tuningAt(channel, key, semitones, frame);
}
// The stored bytes are modulated, the seed and its switch not.
bool instrumentParameterModulated(uint32_t index) { return index < USED_PARAM_COUNT; }

// --- jobs -------------------------------------------------------------------------------

// The host's wishes and what the engine can take of them now: a new seed needs a new
// engine, a new effect kind new states, both made by the job thread; any other change
// applies at once.
void InstrumentPlugin::followPatch() {
  if (jobInFlight_) return;
  InstrumentEngine& engine = *engine_;
  Job job{};
  const Wanted now = currentWanted(true);
  std::memcpy(job.bytes, now.bytes, PARAM_COUNT);
  std::memcpy(job.values, now.values, sizeof job.values);
  job.seeded = now.seeded;
  job.seed = now.seed;
  if (job.seeded != engine.seeded || (job.seeded && job.seed != engine.seed)) {
    job.kind = JOB_ENGINE;
  } else if (std::memcmp(job.bytes, engine.bytes, PARAM_COUNT) == 0 &&
             std::memcmp(job.values, applied_, sizeof applied_) == 0) {
    return;
  } else {
    bool kindsChange = false;
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
      job.types[slot] = patchSlotKind(job.bytes, slot);
      job.changed[slot] = job.types[slot] != engine.instrument->effects.types[slot];
      kindsChange = kindsChange || job.changed[slot];
    }
    if (!kindsChange) {
      setEnginePatch(engine, job.bytes);
      applyValues(job.values);
      return;
    }
    job.kind = JOB_STATES;
    job.engine = &engine;
  }
  jobsOut_.fetch_add(1);
  if (requests_.push(job)) {
    jobInFlight_ = true;
  } else {
    jobsOut_.fetch_sub(1);
  }
}

void InstrumentPlugin::release(void* state) {
  if (state != nullptr && releasedCount_ < RELEASED_STATES) releasedStates_[releasedCount_++] = state;
}

void InstrumentPlugin::releaseToJobThread() {
  if (releasedEngine_ == nullptr && releasedCount_ == 0) return;
  Job job{};
  job.kind = JOB_FREE;
  job.engine = releasedEngine_;
  job.freeCount = releasedCount_;
  std::memcpy(job.freeStates, releasedStates_, sizeof releasedStates_);
  jobsOut_.fetch_add(1);
  if (requests_.push(job)) {
    releasedEngine_ = nullptr;
    releasedCount_ = 0;
  } else {
    jobsOut_.fetch_sub(1);
  }
}

// The job thread's answers, in the audio thread: the new engine or states take over at
// once, and what they replace goes back to be freed.
void InstrumentPlugin::takeAnswers() {
  Job job;
  while (answers_.pop(job)) {
    jobInFlight_ = false;
    if (job.kind == JOB_ENGINE && job.engine != nullptr) {
      if (releasedEngine_ != nullptr) {
        // One replaced engine waits at a time: this one goes back, and is asked again.
        job.kind = JOB_FREE;
        job.freeCount = 0;
        jobsOut_.fetch_add(1);
        if (!requests_.push(job)) {
          jobsOut_.fetch_sub(1);
          // The ring is full: keep the new engine rather than lose it.
          releaseToJobThread();
        }
        continue;
      }
      // The old engine's stream ends here, the new one's starts here.
      stopStream();
      releasedEngine_ = engine_;
      engine_ = job.engine;
      applyValues(job.values);
      applyBends();
    } else if (job.kind == JOB_STATES && job.engine != engine_) {
      for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) release(job.states[slot]);
    } else if (job.kind == JOB_STATES) {
      for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
        if (!job.changed[slot]) continue;
        release(placeEngineState(*engine_, slot, job.types[slot], job.states[slot]));
      }
      setEnginePatch(*engine_, job.bytes);
      applyValues(job.values);
    }
  }
}

// Answers nobody will take (at the end, or made for a replaced engine): freed here.
void InstrumentPlugin::dropAnswer(Job& job) {
  if (job.kind == JOB_ENGINE || job.kind == JOB_FREE) {
    if (job.engine != engine_) freeInstrumentEngine(job.engine);
  }
  if (job.kind == JOB_STATES)
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) destroyEffect(job.states[slot]);
  if (job.kind == JOB_FREE)
    for (uint32_t i = 0; i < job.freeCount; ++i) destroyEffect(job.freeStates[i]);
}

// Activation runs while no audio call does: answers still to come are waited for and
// dropped, and the audio thread's queue starts empty.
void InstrumentPlugin::waitForJobs() {
  Job job;
  while (jobsOut_.load() != 0 && jobThread_ != nullptr) {
    while (answers_.pop(job)) dropAnswer(job);
    platformSleep(1);
  }
  while (answers_.pop(job)) dropAnswer(job);
  jobInFlight_ = false;
  freeInstrumentEngine(releasedEngine_);
  releasedEngine_ = nullptr;
  for (uint32_t i = 0; i < releasedCount_; ++i) destroyEffect(releasedStates_[i]);
  releasedCount_ = 0;
}

uint32_t PLATFORM_THREAD_ENTRY InstrumentPlugin::jobThreadEntry(void* self) {
  static_cast<InstrumentPlugin*>(self)->serveJobs();
  return 0;
}

void InstrumentPlugin::serveJobs() {
  Job job;
  while (!stopping_.load()) {
    if (!requests_.pop(job)) {
      platformSleep(JOB_POLL_MS);
      continue;
    }
    doJob(job);
  }
}

void InstrumentPlugin::doJob(Job& job) {
  const unsigned int mode = _mm_getcsr();
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  switch (job.kind) {
    case JOB_ENGINE:
      job.engine = buildInstrumentEngine(job.bytes, job.seeded, job.seed);
      break;
    case JOB_STATES: {
      for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) {
        job.states[slot] = nullptr;
        if (job.changed[slot] && job.types[slot] != EFFECT_NONE)
          job.states[slot] = effectCreate[job.types[slot]]();
      }
      break;
    }
    case JOB_FREE:
      freeInstrumentEngine(job.engine);
      for (uint32_t i = 0; i < job.freeCount; ++i) destroyEffect(job.freeStates[i]);
      break;
  }
  _mm_setcsr(mode);
  if (job.kind != JOB_FREE) {
    // The audio thread takes at most one answer per request it made: there is room,
    // unless the instance ends first, when the answer is freed here.
    bool given = answers_.push(job);
    while (!given && !stopping_.load()) {
      platformSleep(JOB_POLL_MS);
      given = answers_.push(job);
    }
    if (!given) dropAnswer(job);
  }
  jobsOut_.fetch_sub(1);
}

Plugin* createPlugin() { return new InstrumentPlugin(); }

// The host parameter a MIDI controller drives, for the VST3 wrapper's MIDI mapping (its
// copy in the build tree declares it), or -1.
int instrumentControllerParameter(int16_t controller) {
  if (controller < 0 || controller > 127) return -1;
  const int j = controllerParam(static_cast<uint8_t>(controller));
  for (uint32_t k = 0; j >= 0 && k < USED_PARAM_COUNT; ++k)
    if (USED.index[k] == j) return static_cast<int>(k);
  return -1;
}

END_NAMESPACE_DISTRHO
