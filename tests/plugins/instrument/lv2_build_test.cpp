// The instrument's LV2 build takes the place of the first LV2 bundle (plugins/brsynth,
// since removed): the same URI and symbols, its presets by the same labels, its sessions'
// states restored with the same bytes and seed, which sound as brrender --seed plays
// them. What that bundle saved is kept in tests/fixtures/plugins/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "plugins/instrument/lv2_instance.h"
#include "plugins/song_cases.h"

namespace {

std::vector<uint8_t> patchOf(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string fixture(const char* name) {
  std::ifstream in(std::string(BR_SOURCE_DIR "/tests/fixtures/plugins/") + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// brsynth_session.ttl: the first bundle's state of Lumentide's patch 1 with OSC_PAN at 23,
// seeded with 4242, saved after a run of 64 frames.
constexpr uint32_t SESSION_SEED = 4242;
constexpr size_t CHORD_FRAMES = 20000;

TEST(InstrumentLv2, ASessionOfTheReplacedBundleOpensWithItsBytesSeedAndSound) {
  const CompiledSong song = lumentide();
  std::vector<uint8_t> bytes = song.params[1];
  bytes[OSC_PAN] = 23;
  const std::string session = fixture("brsynth_session.ttl");
  ASSERT_FALSE(session.empty());

  LilvHost newHost(INSTRUMENT_LV2_BUNDLE);
  Lv2Instance now(newHost, RATE);
  now.restoreState(session);
  now.activate();
  now.run(64, {});
  std::map<std::string, std::string> state = now.savedState();
  EXPECT_EQ(patchOf(state[BRSYNTH_PATCH_KEY]), bytes);
  EXPECT_EQ(state[BRSYNTH_SEEDED_KEY], "1");
  EXPECT_EQ(state[BRSYNTH_SEED_KEY], std::to_string(SESSION_SEED));
  EXPECT_EQ(now.control("osc_pan"), 23.0f);
  EXPECT_EQ(now.control("seed"), static_cast<float>(SESSION_SEED));

  // It sounds as its bytes and seed do: a chord from the session's start plays as
  // brrender --seed plays it in a song of the second version (the first bundle started
  // notes at its blocks, the plugin on their frames).
  Lv2Instance played(newHost, RATE);
  played.restoreState(session);
  played.activate();
  played.run(100, {{0, {0x90, 60, 110}}, {0, {0x90, 67, 90}}});
  for (int i = 0; i < 40; ++i) played.run(500, {});
  CompiledSong chord;
  chord.tempo = 120;
  chord.bars = 2;
  chord.params = {bytes};
  chord.names = {"session"};
  chord.tracks = {{{0, 60, 110}, {0, 67, 90}, {32, 60, 0}, {32, 67, 0}}};
  const std::vector<int16_t> expected =
      renderWithBrrender(movingSong(chord), {"--seed", std::to_string(SESSION_SEED), "--seconds", "1"});
  const uint32_t latency = 31;
  ASSERT_GE(played.left.size(), CHORD_FRAMES + latency);
  size_t sounding = 0;
  for (size_t h = 0; h < CHORD_FRAMES; ++h) {
    sounding += expected[2 * h] != 0;
    ASSERT_EQ(toPcm(played.left[h + latency]), expected[2 * h]) << "frame " << h;
    ASSERT_EQ(toPcm(played.right[h + latency]), expected[2 * h + 1]) << "frame " << h;
  }
  EXPECT_GT(sounding, CHORD_FRAMES / 4);
}

// A control port between bytes plays as itself, and the state keeps its value beside the
// patch's whole byte; the ports say which take values between bytes (all but choices
// and switches).
TEST(InstrumentLv2, AControlBetweenBytesPlaysAsItselfAndTheStateKeepsIt) {
  const std::string session = fixture("brsynth_session.ttl");
  LilvHost host(INSTRUMENT_LV2_BUNDLE);
  Lv2Instance fine(host, RATE), whole(host, RATE);
  for (Lv2Instance* plugin : {&fine, &whole}) plugin->restoreState(session);
  fine.setControl("out_gain", 40.37f);
  whole.setControl("out_gain", 40.0f);
  for (Lv2Instance* plugin : {&fine, &whole}) {
    plugin->activate();
    plugin->run(100, {{0, {0x90, 60, 110}}});
    for (int i = 0; i < 8; ++i) plugin->run(500, {});
  }
  EXPECT_NE(fine.left, whole.left);
  std::map<std::string, std::string> state = fine.savedState();
  EXPECT_EQ(patchOf(state[BRSYNTH_PATCH_KEY])[OUT_GAIN], 40);
  const std::string values = state[BRSYNTH_PREFIX INSTRUMENT_VALUES_KEY];
  ASSERT_EQ(values.size(), 8u * PARAM_COUNT);
  const uint32_t bits = static_cast<uint32_t>(std::stoul(values.substr(8 * OUT_GAIN, 8), nullptr, 16));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  EXPECT_EQ(value, 40.37f);

  LilvNode* integer = lilv_new_uri(host.world(), LV2_CORE__integer);
  for (const char* symbol : {"out_gain", "fx1_type", "lowpass_on"}) {
    LilvNode* name = lilv_new_string(host.world(), symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(host.plugin(), name);
    ASSERT_NE(port, nullptr) << symbol;
    EXPECT_EQ(lilv_port_has_property(host.plugin(), port, integer), std::string(symbol) != "out_gain") << symbol;
    lilv_node_free(name);
  }
  lilv_node_free(integer);
}

// MIDI pitch bend per channel reaches the LV2 build: a member channel's bend moves the
// note on it; a centred bend, or one on a channel without notes, leaves its bytes.
TEST(InstrumentLv2, AChannelsBendMovesItsNoteAndACentredOneNothing) {
  const std::string session = fixture("brsynth_session.ttl");
  LilvHost host(INSTRUMENT_LV2_BUNDLE);
  auto play = [&](const std::vector<HostEvent>& bends) {
    Lv2Instance plugin(host, RATE);
    plugin.restoreState(session);
    plugin.activate();
    std::vector<HostEvent> events = {{0, {0x91, 60, 110}}};
    events.insert(events.end(), bends.begin(), bends.end());
    plugin.run(400, events);
    for (int i = 0; i < 8; ++i) plugin.run(500, {});
    return plugin.left;
  };
  const std::vector<float> unbent = play({});
  EXPECT_EQ(play({{100, {0xE1, 0, 64}}, {100, {0xE0, 0, 64}}}), unbent) << "centred";
  EXPECT_EQ(play({{100, {0xE5, 127, 127}}}), unbent) << "a channel without notes";
  EXPECT_NE(play({{100, {0xE1, 0, 72}}}), unbent) << "the note's channel";
}

// A patch with other effect kinds queues a job on the plugin's own thread; the host
// deactivates and activates again before the job's answer is taken: the new activation
// builds the patch whole, and nothing of the old job is lost or taken twice.
TEST(InstrumentLv2, ReactivationWithAJobInFlightKeepsThePatchAsked) {
  const CompiledSong song = lumentide();
  LilvHost host(INSTRUMENT_LV2_BUNDLE);
  Lv2Instance plugin(host, RATE);
  plugin.activate();
  plugin.run(64, {{0, {0x90, 60, 100}}});
  for (int round = 0; round < 20; ++round) {
    const std::vector<uint8_t>& bytes = song.params[round % song.params.size()];
    for (int j = 0; j < PARAM_COUNT; ++j) {
      std::string symbol = PARAM_NAMES[j];
      for (char& c : symbol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (std::find(std::begin(UNUSED_PARAMS), std::end(UNUSED_PARAMS), j) == std::end(UNUSED_PARAMS))
        plugin.setControl(symbol, bytes[j]);
    }
    plugin.run(32, {});   // the job is queued here
    plugin.deactivate();
    plugin.activate();
    plugin.run(600, {{0, {0x90, 64, 100}}});
    std::vector<uint8_t> saved = patchOf(plugin.savedState()[BRSYNTH_PATCH_KEY]);
    ASSERT_EQ(saved.size(), static_cast<size_t>(PARAM_COUNT));
    for (int j = 0; j < PARAM_COUNT; ++j) {
      if (std::find(std::begin(UNUSED_PARAMS), std::end(UNUSED_PARAMS), j) == std::end(UNUSED_PARAMS)) {
        ASSERT_EQ(saved[j], bytes[j]) << "round " << round << ", " << PARAM_NAMES[j];
      }
    }
  }
  for (float s : plugin.left) ASSERT_TRUE(std::isfinite(s));
}

// brsynth_preset_labels.txt: the first bundle's presets, one label a line. Each is still
// there by its label; the library's later patches come beside them.
TEST(InstrumentLv2, ListsThePresetsOfTheReplacedBundleByTheirLabels) {
  LilvHost newHost(INSTRUMENT_LV2_BUNDLE);
  std::set<std::string> oldLabels, newLabels;
  std::istringstream labels(fixture("brsynth_preset_labels.txt"));
  for (std::string label; std::getline(labels, label);) oldLabels.insert(label);
  for (const auto& [label, uri] : newHost.presets()) newLabels.insert(label);
  for (const std::string& label : oldLabels) EXPECT_EQ(newLabels.count(label), 1u) << label;
  EXPECT_GT(oldLabels.size(), 10u);
}

}  // namespace
