// The instrument's CLAP in a host written on the CLAP headers: its descriptor and ports,
// a seeded song at random call sizes against brrender --seed, its state, and a host
// that sends anything the format lets it send.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "plugins/instrument/clap_host.h"
#include "plugins/instrument/plugin_ids.h"
#include "plugins/song_cases.h"
#include "synth/param_meanings.h"

namespace {

constexpr uint32_t SEED = 20240;

const ClapLibrary& library() {
  static ClapLibrary loaded(INSTRUMENT_CLAP_PATH);
  return loaded;
}

// Host parameter k's stored byte, as the plugin declares them: the used ones in order.
std::vector<int> usedParams() {
  std::vector<int> used;
  for (int j = 0; j < PARAM_COUNT; ++j)
    if (std::find(std::begin(UNUSED_PARAMS), std::end(UNUSED_PARAMS), j) == std::end(UNUSED_PARAMS))
      used.push_back(j);
  return used;
}

// The host parameter of stored byte j.
clap_id hostParam(int j) {
  const std::vector<int> used = usedParams();
  return static_cast<clap_id>(std::find(used.begin(), used.end(), j) - used.begin());
}

// Events that set a whole patch (its used bytes) and the seed.
std::vector<ClapEvent> patchEvents(const std::vector<uint8_t>& bytes, bool seeded, uint32_t seed) {
  std::vector<ClapEvent> events;
  const std::vector<int> used = usedParams();
  for (size_t k = 0; k < used.size(); ++k) events.push_back(paramValue(0, static_cast<clap_id>(k), bytes[used[k]]));
  events.push_back(paramValue(0, HOST_PARAM_SEEDED, seeded ? 1.0 : 0.0));
  events.push_back(paramValue(0, HOST_PARAM_SEED, seed));
  return events;
}

// The patch's 112 bytes as the saved state holds them.
std::vector<uint8_t> statePatch(const std::string& state) {
  const std::string key = std::string(INSTRUMENT_PATCH_KEY) + '\0';
  const size_t at = state.find(key);
  if (at == std::string::npos || at + key.size() + 2 * PARAM_COUNT > state.size()) return {};
  std::vector<uint8_t> bytes(PARAM_COUNT);
  for (int j = 0; j < PARAM_COUNT; ++j)
    bytes[j] = static_cast<uint8_t>(std::stoi(state.substr(at + key.size() + 2 * j, 2), nullptr, 16));
  return bytes;
}

// The value of a key in a saved state, or "" when it has none.
std::string stateValue(const std::string& state, const std::string& name) {
  const std::string key = name + '\0';
  const size_t at = state.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return state.substr(from, state.find('\0', from) - from);
}

// A saved state in the framework's form, from keys and values.
std::string frameworkState(const std::vector<std::string>& keysAndValues) {
  std::string state = std::string("__dpf_state_begin__") + '\0';
  for (const std::string& text : keysAndValues) state += text + '\0';
  return state + "__dpf_state_end__" + '\0' + '\xfe';
}

// Everything the calls print to the standard error, which a plugin's audio thread must
// never do.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  std::string finish() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    std::fclose(file_);
    return text;
  }

 private:
  FILE* file_;
  int saved_;
};

TEST(InstrumentClap, DescribesItselfAndItsPortsAndParameters) {
  const clap_plugin_factory_t* factory = library().factory();
  ASSERT_EQ(factory->get_plugin_count(factory), 1u);
  const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
  EXPECT_STREQ(d->id, INSTRUMENT_CLAP_ID);
  EXPECT_STREQ(d->name, INSTRUMENT_NAME);
  EXPECT_STREQ(d->vendor, INSTRUMENT_MAKER);
  EXPECT_STREQ(d->description, INSTRUMENT_DESCRIPTION);
  bool instrument = false;
  for (const char* const* f = d->features; *f != nullptr; ++f) instrument = instrument || std::string(*f) == "instrument";
  EXPECT_TRUE(instrument);

  ClapInstance plugin(library(), RATE);
  const auto* audio = plugin.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->count(plugin.plugin(), true), 0u);
  ASSERT_EQ(audio->count(plugin.plugin(), false), 1u);
  clap_audio_port_info_t port;
  ASSERT_TRUE(audio->get(plugin.plugin(), 0, false, &port));
  EXPECT_EQ(port.channel_count, 2u);
  const auto* notes = plugin.extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->count(plugin.plugin(), true), 1u);
  clap_note_port_info_t notePort;
  ASSERT_TRUE(notes->get(plugin.plugin(), 0, true, &notePort));
  EXPECT_EQ(notePort.supported_dialects,
            uint32_t{CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE});
  EXPECT_EQ(notePort.preferred_dialect, uint32_t{CLAP_NOTE_DIALECT_CLAP}) << "its note expressions";

  const auto* params = plugin.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  ASSERT_EQ(params->count(plugin.plugin()), HOST_PARAM_COUNT);
  const std::vector<int> used = usedParams();
  for (uint32_t k = 0; k < USED_PARAM_COUNT; ++k) {
    clap_param_info_t info;
    ASSERT_TRUE(params->get_info(plugin.plugin(), k, &info));
    EXPECT_EQ(info.min_value, 0.0) << info.name;
    EXPECT_EQ(info.max_value, 100.0) << info.name;
    EXPECT_EQ(info.default_value, paramMeaning(used[k]).neutralByte) << info.name;
    EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE) << info.name;
  }
  EXPECT_EQ(plugin.latency(), 31u);
}

// Plays the song's notes (and, as parameter events, its automation points) into the
// plugin in calls of random sizes 0..8192, `frames` long: a note at its frame inside its
// call, a point's value at the start of a call that starts on its frame.
void playSong(ClapInstance& plugin, const CompiledSong& song, uint64_t frames, uint32_t seed) {
  const std::vector<int> used = usedParams();
  std::vector<std::pair<uint64_t, ClapEvent>> points;
  for (const CompiledPoint& point : song.points[0]) {
    const size_t k = static_cast<size_t>(std::find(used.begin(), used.end(), point.param) - used.begin());
    points.push_back({tickFrame(point.tick, song.tempo), paramValue(0, static_cast<clap_id>(k), point.value / 100.0)});
  }
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> size(0, 8192);
  const std::vector<SongEvent>& events = song.tracks[0];
  size_t next = 0, nextPoint = 0;
  uint64_t at = 0;
  while (at < frames) {
    uint64_t n = std::min<uint64_t>(size(random), frames - at);
    std::vector<ClapEvent> call;
    for (; nextPoint < points.size() && points[nextPoint].first == at; ++nextPoint) call.push_back(points[nextPoint].second);
    if (nextPoint < points.size()) n = std::min(n, points[nextPoint].first - at);
    for (; next < events.size(); ++next) {
      const uint64_t frame = tickFrame(events[next].tick, song.tempo);
      if (frame >= at + n) break;
      const SongEvent& e = events[next];
      const uint32_t time = static_cast<uint32_t>(frame - at);
      call.push_back(e.velocity == 0 ? noteOff(time, e.note)
                                     : noteOn(time, e.note, (e.velocity > 127 ? 127 : e.velocity) / 127.0));
    }
    plugin.process(static_cast<uint32_t>(n), call);
    at += n;
  }
}

// The plugin's output after its latency against brrender --seed of the song, bit for bit.
void expectBrrenders(const CompiledSong& song, double seconds, uint32_t callSeed) {
  const std::vector<int16_t> expected =
      renderWithBrrender(song, {"--seed", std::to_string(SEED), "--seconds", std::to_string(seconds)});
  ClapInstance plugin(library(), RATE, patchEvents(song.params[0], true, SEED));
  playSong(plugin, song, expected.size() / 2 + 8192, callSeed);
  const uint64_t compared = expected.size() / 2;
  const uint32_t latency = plugin.latency();
  uint64_t sounding = 0;
  for (uint64_t h = 0; h < compared; ++h) {
    const int16_t left = toPcm(plugin.left[h + latency]), right = toPcm(plugin.right[h + latency]);
    if (expected[2 * h] != 0) ++sounding;
    ASSERT_TRUE(left == expected[2 * h] && right == expected[2 * h + 1])
        << "frame " << h << ": " << left << "," << right << " against brrender's "
        << expected[2 * h] << "," << expected[2 * h + 1];
  }
  EXPECT_GT(sounding, compared / 20) << "the song hardly sounds";
  std::printf("%llu frames equal brrender --seed\n", static_cast<unsigned long long>(compared));
}

CompiledSong leadSong() {
  // A chord, a glide and repeated notes on Lumentide's lead (chorus, delay and room).
  return movingSong(compileText(
      "tempo 125\nbars 4\n"
      "patch 0 lead from library:lumentide_lead\nend\n"
      "pattern line 4\n  0 C4,Eb4,G4 8 100\n  8 G4 4 90\n  12 Bb4 4 110\n  16 C5 16 127\n"
      "  36 F4 2 60\n  38 F4 2 70\n  40 G4 20 80\nend\n"
      "track 0 lead\n  1-4 line\nend\n"));
}

// A one-instrument song of the second version seeded through the plugin against
// brrender --seed, bit for bit: each note starts on its frame inside the host's call,
// whose sizes are random (0..8,192).
TEST(InstrumentClap, ASeededSongEqualsBrrenderAtRandomCallSizes) {
  expectBrrenders(leadSong(), 10.0, 1);
}

// The host's automation against the song's lanes: whole-byte steps of the output gain
// and the pan every half bar (8 ticks at 125 BPM: 42,336 frames, a step start), sent as
// parameter events at the start of the call on the point's frame, give the samples of
// the song whose lanes hold them.
TEST(InstrumentClap, ParameterEventsAtCallStartsPlayAsTheSongsLanes) {
  CompiledSong song = leadSong();
  for (uint32_t tick = 8; tick < 160; tick += 8) {
    song.points[0].push_back({tick, OUT_GAIN, false, static_cast<uint16_t>(100 * (20 + tick % 48))});
    song.points[0].push_back({tick, OSC_PAN, false, static_cast<uint16_t>(100 * (tick * 7 % 101))});
  }
  expectBrrenders(song, 10.0, 2);
}

// At another host rate the stream is resampled: the latency grows by what the resampler
// holds back, and the note comes out no earlier than it says.
TEST(InstrumentClap, AtAnotherRateTheLatencyCoversTheResamplerAndTheNoteSounds) {
  const CompiledSong song = lumentide();
  ClapInstance plugin(library(), 48000.0, patchEvents(song.params[1], false, 0));
  const uint32_t latency = plugin.latency();
  EXPECT_GT(latency, static_cast<uint32_t>(std::ceil(32 * 48000.0 / 44100.0)));
  plugin.process(100, {noteOn(0, 60, 1.0)});
  for (int i = 0; i < 40; ++i) plugin.process(1200, {});
  size_t first = plugin.left.size();
  for (size_t i = 0; i < plugin.left.size() && first == plugin.left.size(); ++i)
    if (plugin.left[i] != 0.0f) first = i;
  EXPECT_GE(first + 64, latency) << "the note sounds before the reported latency";
  EXPECT_LT(first, latency + 2048u) << "the note hardly sounds";
  for (float s : plugin.left) ASSERT_TRUE(std::isfinite(s));
  std::printf("48 kHz: latency %u frames, first sound at frame %zu\n", latency, first);
}

TEST(InstrumentClap, TheSavedStateRestoresThe112BytesAndTheSeedInAnotherInstance) {
  const CompiledSong song = lumentide();
  std::vector<uint8_t> expected = song.params[3];
  ClapInstance first(library(), RATE);
  std::vector<ClapEvent> events = patchEvents(expected, true, 777);
  expected[OSC_PAN] = 17;
  events.push_back(paramValue(0, static_cast<clap_id>(OSC_PAN), 17.0));   // below the unused ones
  first.process(256, events);
  // The unused bytes come with the state, not with the parameters.
  const std::string state = first.saveState();
  std::vector<uint8_t> saved = statePatch(state);
  ASSERT_EQ(saved.size(), static_cast<size_t>(PARAM_COUNT));
  for (int u : UNUSED_PARAMS) expected[u] = saved[u];
  EXPECT_EQ(saved, expected);

  ClapInstance second(library(), RATE);
  ASSERT_TRUE(second.loadState(state));
  second.process(256, {});
  EXPECT_EQ(statePatch(second.saveState()), expected);
  EXPECT_EQ(second.param(HOST_PARAM_SEEDED), 1.0);
  EXPECT_EQ(second.param(HOST_PARAM_SEED), 777.0);
  EXPECT_EQ(second.param(OSC_PAN), 17.0);
}

TEST(InstrumentClap, AStateOfNoBytesOrOfGarbageKeepsTheLastGoodPatch) {
  const CompiledSong song = lumentide();
  ClapInstance plugin(library(), RATE);
  plugin.process(64, patchEvents(song.params[2], false, 0));
  const std::vector<uint8_t> before = statePatch(plugin.saveState());
  EXPECT_FALSE(plugin.loadState(""));
  const std::string garbage[] = {
      std::string("\xff\xfe\x00\x01", 4),
      frameworkState({"patch", "zz" + std::string(222, '0')}),
      frameworkState({"patch", "0102"}),
      frameworkState({"patch", std::string(226, '1')}),
      frameworkState({"seed", "-5", "seeded", "2"}),
      frameworkState({"seed", "99999999999", "seeded", ""}),
      frameworkState({"patch"}),
      std::string(100000, 'x'),
      std::string(5000, '\0')};
  for (const std::string& bytes : garbage) plugin.loadState(bytes);
  plugin.process(64, {});
  EXPECT_EQ(statePatch(plugin.saveState()), before);
  EXPECT_EQ(plugin.param(HOST_PARAM_SEEDED), 0.0);
  EXPECT_EQ(plugin.param(HOST_PARAM_SEED), 0.0);
}

// A patch of Lumentide, seeded, with one of its bytes set by the host: the instance
// before its calls.
ClapInstance* patchedInstance(int j, double value) {
  std::vector<ClapEvent> setUp = patchEvents(lumentide().params[1], true, SEED);
  setUp.push_back(paramValue(0, hostParam(j), value));
  return new ClapInstance(library(), RATE, setUp);
}

// A note, then calls until it has rung a while.
void ringOut(ClapInstance& plugin) {
  for (int i = 0; i < 12; ++i) plugin.process(512, {});
}

// A value between bytes sounds as itself, not as its byte; it reads back as set and the
// state keeps it, apart from the whole byte the patch holds. A state without it (today's
// sessions) gives the whole byte; a value that stands for another byte than the patch's,
// or a garbled list, leaves the bytes as they are.
TEST(InstrumentClap, AValueBetweenBytesSoundsReadsBackAndSurvivesTheState) {
  const clap_id gain = hostParam(OUT_GAIN);
  std::unique_ptr<ClapInstance> fine(patchedInstance(OUT_GAIN, 40.37));
  std::unique_ptr<ClapInstance> whole(patchedInstance(OUT_GAIN, 40.0));
  for (ClapInstance* plugin : {fine.get(), whole.get()}) {
    plugin->process(300, {noteOn(0, 60, 0.9)});
    ringOut(*plugin);
  }
  EXPECT_NE(fine->left, whole->left);
  EXPECT_EQ(fine->param(gain), static_cast<float>(40.37));
  const std::string state = fine->saveState();
  EXPECT_EQ(statePatch(state)[OUT_GAIN], 40);

  ClapInstance restored(library(), RATE);
  ASSERT_TRUE(restored.loadState(state));
  EXPECT_EQ(restored.param(gain), static_cast<float>(40.37));
  EXPECT_EQ(stateValue(restored.saveState(), INSTRUMENT_VALUES_KEY), stateValue(state, INSTRUMENT_VALUES_KEY));

  const std::string patch = stateValue(state, INSTRUMENT_PATCH_KEY);
  std::string values = stateValue(state, INSTRUMENT_VALUES_KEY);
  ASSERT_EQ(values.size(), 8u * PARAM_COUNT);
  ASSERT_TRUE(restored.loadState(frameworkState({INSTRUMENT_PATCH_KEY, patch, INSTRUMENT_VALUES_KEY, values})));
  EXPECT_EQ(restored.param(gain), static_cast<float>(40.37)) << "the values without the parameters";
  ASSERT_TRUE(restored.loadState(frameworkState({INSTRUMENT_PATCH_KEY, patch})));
  EXPECT_EQ(restored.param(gain), 40.0) << "a state of whole bytes";
  auto withGain = [&](const char* bits) {
    std::string text = values;
    text.replace(8 * OUT_GAIN, 8, bits);
    return text;
  };
  const std::string others[] = {withGain("42440000"),   // 49.0: another byte
                                withGain("7fc00000"),   // not a number
                                withGain("43800000"),   // 256.0: past a byte
                                withGain("4221z000"),   // not hex
                                values.substr(0, 888)};
  for (const std::string& text : others) {
    restored.loadState(frameworkState({INSTRUMENT_PATCH_KEY, patch, INSTRUMENT_VALUES_KEY, text}));
    EXPECT_EQ(restored.param(gain), 40.0) << text.substr(8 * OUT_GAIN, 8);
  }
}

// A host's points inside a call play from where they fall (the engine block, or its
// control step where the engine renders in steps), as the same points at the starts of
// calls cut there do.
TEST(InstrumentClap, PointsInsideACallPlayWhereTheyFall) {
  const clap_id gain = hostParam(OUT_GAIN), cutoff = hostParam(LOWPASS_CUTOFF);
  std::unique_ptr<ClapInstance> inCall(patchedInstance(OUT_GAIN, 40.0));
  std::unique_ptr<ClapInstance> cut(patchedInstance(OUT_GAIN, 40.0));
  std::unique_ptr<ClapInstance> atStart(patchedInstance(OUT_GAIN, 40.0));
  inCall->process(1024, {noteOn(0, 60, 0.9), paramValue(300, gain, 20.5), paramValue(300, cutoff, 61.25),
                         paramValue(700, gain, 70.25)});
  cut->process(300, {noteOn(0, 60, 0.9)});
  cut->process(400, {paramValue(0, gain, 20.5), paramValue(0, cutoff, 61.25)});
  cut->process(324, {paramValue(0, gain, 70.25)});
  atStart->process(1024, {noteOn(0, 60, 0.9), paramValue(0, gain, 70.25), paramValue(0, cutoff, 61.25)});
  for (ClapInstance* plugin : {inCall.get(), cut.get(), atStart.get()}) ringOut(*plugin);
  EXPECT_TRUE(inCall->left == cut->left && inCall->right == cut->right);
  EXPECT_NE(inCall->left, atStart->left);
  EXPECT_EQ(inCall->param(gain), static_cast<float>(70.25));
}

// A controller of the map plays as the point a VST3 host makes of it through the MIDI
// mapping (value / 127 of the range), from where it falls; the patch saved holds the
// nearest byte.
TEST(InstrumentClap, AMappedControllerPlaysAsTheParameterItDrives) {
  std::unique_ptr<ClapInstance> controlled(patchedInstance(OUT_GAIN, 40.0));
  std::unique_ptr<ClapInstance> valued(patchedInstance(OUT_GAIN, 40.0));
  controlled->process(1024, {noteOn(0, 60, 0.9), midi(300, 0xB0, 74, 64), midi(700, 0xB5, 7, 101)});
  valued->process(1024, {noteOn(0, 60, 0.9), paramValue(300, hostParam(LOWPASS_CUTOFF), 64 / 127.0 * 100.0),
                         paramValue(700, hostParam(OUT_GAIN), 101 / 127.0 * 100.0)});
  for (ClapInstance* plugin : {controlled.get(), valued.get()}) ringOut(*plugin);
  EXPECT_TRUE(controlled->left == valued->left && controlled->right == valued->right);
  const std::vector<uint8_t> saved = statePatch(controlled->saveState());
  EXPECT_EQ(saved[LOWPASS_CUTOFF], 50);
  EXPECT_EQ(saved[OUT_GAIN], 80);
}

// Modulation plays on top of the value as set, clamped to the range, for the whole
// instance; the value the host reads and the state keep stays the one it set. A
// modulation of one note, or one that is not a number, changes nothing.
TEST(InstrumentClap, ModulationPlaysOnTopOfTheValueAndLeavesItAsSet) {
  const clap_id gain = hostParam(OUT_GAIN);
  std::unique_ptr<ClapInstance> modulated(patchedInstance(OUT_GAIN, 40.0));
  std::unique_ptr<ClapInstance> valued(patchedInstance(OUT_GAIN, 40.0));
  ClapEvent ofOneNote = paramMod(100, gain, 30.0);
  ofOneNote.mod.note_id = 7;
  modulated->process(1024, {noteOn(0, 60, 0.9), paramMod(300, gain, 10.5), ofOneNote});
  valued->process(1024, {noteOn(0, 60, 0.9), paramValue(300, gain, 50.5)});
  modulated->process(512, {paramMod(100, gain, -1e9), paramMod(200, gain, NAN)});
  valued->process(512, {paramValue(100, gain, 0.0)});
  modulated->process(512, {paramMod(0, gain, 35.0)});
  valued->process(512, {paramValue(0, gain, 75.0)});
  for (ClapInstance* plugin : {modulated.get(), valued.get()}) ringOut(*plugin);
  EXPECT_TRUE(modulated->left == valued->left && modulated->right == valued->right);
  EXPECT_EQ(modulated->param(gain), 40.0);
  EXPECT_EQ(statePatch(modulated->saveState())[OUT_GAIN], 40);

  const auto* params = modulated->extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  clap_param_info_t info;
  ASSERT_TRUE(params->get_info(modulated->plugin(), gain, &info));
  EXPECT_TRUE(info.flags & CLAP_PARAM_IS_MODULATABLE);
  EXPECT_FALSE(info.flags & CLAP_PARAM_IS_STEPPED) << "a value between bytes";
  ASSERT_TRUE(params->get_info(modulated->plugin(), hostParam(FX1_TYPE), &info));
  EXPECT_TRUE(info.flags & CLAP_PARAM_IS_STEPPED) << "a choice";
  ASSERT_TRUE(params->get_info(modulated->plugin(), HOST_PARAM_SEED, &info));
  EXPECT_FALSE(info.flags & CLAP_PARAM_IS_MODULATABLE) << "the seed";
}

// Values that are not numbers keep the last value, values past the range clamp to it,
// a choice takes the nearest whole byte; points out of order play by their frames, the
// last one past the call at its end; modulation of any amount, gestures, transport
// events, notes past the range, events out of order and calls of every size from 0 to
// 8192 neither crash nor print nor sound anything but finite samples.
TEST(InstrumentClap, HostileValuesEventsAndCallSizesAreClampedOrIgnoredSilently) {
  ClapInstance plugin(library(), RATE);
  plugin.process(16, {});
  const double outGain = plugin.param(OUT_GAIN);
  const struct {
    clap_id param;
    double value;
    double expected;
  } cases[] = {{OUT_GAIN, NAN, outGain},        {LOWPASS_CUTOFF, -5.0, 0.0},
               {FX1_TYPE, 1e30, 100.0},         {OSC_PAN, INFINITY, 100.0},
               {VOICE_COUNT, -INFINITY, 0.0},   {HOST_PARAM_SEED, 1e12, INSTRUMENT_SEED_MAX},
               {HOST_PARAM_SEEDED, NAN, 0.0},   {hostParam(LFO1_SHAPE), 1.6, 2.0},
               {hostParam(OSC_LEVEL), 33.3, static_cast<float>(33.3)},
               {hostParam(LFO1_DEPTH), 1e-30, static_cast<float>(1e-30)}};
  StderrCapture capture;
  std::vector<ClapEvent> events;
  for (const auto& c : cases) events.push_back(paramValue(5, c.param, c.value));
  events.push_back(paramValue(0, 9999, 50.0));   // no such parameter
  events.push_back(paramMod(3, OSC_PAN, NAN));
  events.push_back(paramMod(4, OSC_LEVEL, INFINITY));
  events.push_back(paramMod(4, OSC_LEVEL, -1e300));
  events.push_back(paramMod(4, 9999, 1.0));
  events.push_back(paramMod(6, HOST_PARAM_SEED, 5.0));             // the seed is not modulated
  events.push_back(paramValue(60, hostParam(LFO2_DEPTH), 10.0));   // out of order: by frames
  events.push_back(paramValue(20, hostParam(LFO2_DEPTH), 90.0));
  events.push_back(paramValue(9000, hostParam(LFO2_RATE), 12.5));  // past the call
  events.push_back(gesture(2, OSC_PAN, true));
  events.push_back(gesture(7, OSC_PAN, false));
  events.push_back(transportEvent(1));
  events.push_back(noteOn(40, 60, NAN));
  events.push_back(noteOn(30, 64, 1e9));         // out of order, velocity past 1
  events.push_back(noteOn(9000, 67, -1.0));      // past the call
  events.push_back(noteOn(0, 200, 0.5));         // past the keys
  events.push_back(midi(12, 0x90, 72, 127));
  events.push_back(midi(13, 0xF0, 0xFF, 0xFF));
  plugin.process(64, events);
  std::mt19937 random(3);
  for (uint32_t n : {0u, 1u, 2u, 3u, 511u, 512u, 513u, 8191u, 8192u, 0u}) plugin.process(n, {noteOn(n / 2, 48, 1.0)});
  for (int i = 0; i < 50; ++i) plugin.process(random() % 8193, {noteOff(random() % 9000, 60)});
  const std::string printed = capture.finish();
  EXPECT_EQ(printed, "");
  for (const auto& c : cases) EXPECT_EQ(plugin.param(c.param), c.expected) << "parameter " << c.param;
  EXPECT_EQ(plugin.param(hostParam(LFO2_DEPTH)), 10.0);
  EXPECT_EQ(plugin.param(hostParam(LFO2_RATE)), 12.5);
  for (size_t i = 0; i < plugin.left.size(); ++i)
    ASSERT_TRUE(std::isfinite(plugin.left[i]) && std::isfinite(plugin.right[i])) << "frame " << i;
}

// A 14-bit pitch bend on a channel (0..15), and RPN 0 (the bend's range) set there.
ClapEvent bend(uint32_t time, uint8_t channel, uint16_t value) {
  return midi(time, static_cast<uint8_t>(0xE0 | channel), value & 0x7F, static_cast<uint8_t>(value >> 7));
}
std::vector<ClapEvent> bendRange(uint32_t time, uint8_t channel, uint8_t semitones) {
  const uint8_t status = static_cast<uint8_t>(0xB0 | channel);
  return {midi(time, status, 101, 0), midi(time, status, 100, 0), midi(time, status, 6, semitones)};
}

// Two notes on member channels 1 and 2 (MIDI's 2 and 3), the events, then their ring.
std::vector<float> playedWith(const std::vector<ClapEvent>& events) {
  std::unique_ptr<ClapInstance> plugin(patchedInstance(OUT_GAIN, 40.0));
  std::vector<ClapEvent> call = {noteOn(0, 60, 0.9, 1), noteOn(0, 67, 0.9, 2)};
  call.insert(call.end(), events.begin(), events.end());
  plugin->process(1024, call);
  ringOut(*plugin);
  std::vector<float> both = plugin->left;
  both.insert(both.end(), plugin->right.begin(), plugin->right.end());
  return both;
}

// Per-note pitch: a member channel's bend moves its own notes, the master's (channel 0)
// every note, each as far as a CLAP tuning of the same semitones does (compared to the
// bit: the offsets are exact in these cases); RPN 0 on any member sets every member's
// range. A centred bend, a bend of a channel without notes and a tuning that names no
// sounding note, is not a number or is another expression leave the bytes unbent.
TEST(InstrumentClap, APerNotePitchMovesOnlyItsNotesAsFarAsItsTuning) {
  const std::vector<float> unbent = playedWith({});
  std::vector<ClapEvent> centred;
  for (uint8_t channel = 0; channel < 16; ++channel) centred.push_back(bend(300, channel, 8192));
  for (const ClapEvent& e : bendRange(400, 3, 24)) centred.push_back(e);
  std::vector<ClapEvent> narrowed = bendRange(100, 5, 24);   // on another member
  narrowed.push_back(bend(300, 2, 10240));                    // a quarter of 24
  const struct {
    const char* name;
    std::vector<ClapEvent> events;
    std::vector<ClapEvent> same;   // empty: the unbent bytes
  } cases[] = {
      {"centred bends", centred, {}},
      {"a channel without notes", {bend(300, 5, 16383)}, {}},
      {"tunings of no sounding note", {noteExpression(300, 1, 61, 5.0), noteExpression(300, 3, 60, 5.0)}, {}},
      {"hostile tunings",
       {noteExpression(300, 1, 60, NAN), noteExpression(300, 99, 60, 3.0), noteExpression(300, 1, 300, 3.0),
        noteExpression(300, 1, 60, 3.0, CLAP_NOTE_EXPRESSION_VOLUME)},
       {}},
      {"a member's bend", {bend(300, 2, 9216)}, {noteExpression(300, 2, 67, 6.0)}},   // an eighth of 48
      {"a member's range by RPN 0", narrowed, {noteExpression(300, -1, 67, 6.0)}},
      {"the master's bend", {bend(300, 0, 12288)},   // half of 2
       {noteExpression(300, 1, 60, 1.0), noteExpression(300, 2, 67, 1.0)}},
      {"a bend and back", {bend(300, 1, 4096), bend(700, 1, 8192)},
       {noteExpression(300, 1, 60, -24.0), noteExpression(700, 1, 60, 0.0)}},
  };
  for (const auto& c : cases) {
    const std::vector<float> bent = playedWith(c.events);
    EXPECT_TRUE(bent == (c.same.empty() ? unbent : playedWith(c.same))) << c.name;
    if (!c.same.empty()) {
      EXPECT_NE(bent, unbent) << c.name;
    }
  }
}

// A note off ends its key on its own channel: of one key held on two channels, the end
// of either leaves the other sounding (each voice its own draws, so the two differ), and
// differs from the end of both.
TEST(InstrumentClap, ANoteOffEndsItsKeyOnItsChannelOnly) {
  auto play = [](const std::vector<ClapEvent>& offs) {
    std::unique_ptr<ClapInstance> plugin(patchedInstance(OUT_GAIN, 40.0));
    std::vector<ClapEvent> call = {noteOn(0, 60, 0.9, 1), noteOn(0, 60, 0.9, 2)};
    call.insert(call.end(), offs.begin(), offs.end());
    plugin->process(1024, call);
    ringOut(*plugin);
    return plugin->left;
  };
  const std::vector<float> first = play({noteOff(300, 60, 1)}), second = play({noteOff(300, 60, 2)});
  EXPECT_NE(first, second);
  EXPECT_NE(first, play({noteOff(300, 60, 1), noteOff(300, 60, 2)}));
}

// The power of one frequency over a stretch of samples.
double powerAt(const std::vector<float>& samples, size_t from, size_t count, double hz) {
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / RATE;
    re += samples[from + i] * std::cos(phase);
    im += samples[from + i] * std::sin(phase);
  }
  return re * re + im * im;
}

// A member's bend of 12 semitones before its note sounds the note an octave up: where
// the unbent note has its strongest partial (the patch plays an octave over its key) the
// bent note has little, and it has its own where a note an octave up has it, as strong.
TEST(InstrumentClap, ABendOfAnOctaveSoundsTheNoteAnOctaveUp) {
  const double strongest = 2.0 * 440.0 * std::pow(2.0, (60 - 69) / 12.0);
  auto play = [](const std::vector<ClapEvent>& events) {
    std::unique_ptr<ClapInstance> plugin(patchedInstance(OUT_GAIN, 40.0));
    plugin->process(512, events);
    ringOut(*plugin);
    return plugin->left;
  };
  const std::vector<float> unbent = play({noteOn(0, 60, 0.9, 1)});
  const std::vector<float> bent = play({bend(0, 1, 10240), noteOn(10, 60, 0.9, 1)});
  const std::vector<float> octave = play({noteOn(0, 72, 0.9, 1)});
  constexpr size_t FROM = 2048, COUNT = 4096;
  EXPECT_LT(powerAt(bent, FROM, COUNT, strongest), 0.1 * powerAt(unbent, FROM, COUNT, strongest));
  const double up = powerAt(bent, FROM, COUNT, 2 * strongest), own = powerAt(octave, FROM, COUNT, 2 * strongest);
  EXPECT_GT(up, 0.5 * own);
  EXPECT_LT(up, 2.0 * own);
  EXPECT_GT(up, 5.0 * powerAt(unbent, FROM, COUNT, 2 * strongest));
}

}  // namespace
