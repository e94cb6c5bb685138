// The instrument's LV2 build takes the place of the bundle it replaces: the same URI and
// symbols, its presets by the same labels, its sessions' states restored with the same
// bytes and seed, and the same sound from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "plugins/instrument/lv2_instance.h"
#include "plugins/song_cases.h"

namespace {

std::vector<uint8_t> patchOf(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(InstrumentLv2, ASessionOfTheReplacedBundleOpensWithItsBytesSeedAndSound) {
  const CompiledSong song = lumentide();
  std::vector<uint8_t> bytes = song.params[1];
  bytes[OSC_PAN] = 23;
  LilvHost oldHost;
  PluginInstance old(oldHost, RATE);
  old.setPatch(bytes.data());
  old.setControl(PORT_SEEDED, 1.0f);
  old.setControl(PORT_SEED, 4242.0f);
  old.activate();
  old.run(64, {});
  const std::string session = old.saveState();

  LilvHost newHost(INSTRUMENT_LV2_BUNDLE);
  Lv2Instance now(newHost, RATE);
  now.restoreState(session);
  now.activate();
  now.run(64, {});
  std::map<std::string, std::string> state = now.savedState();
  EXPECT_EQ(patchOf(state[BRSYNTH_PATCH_KEY]), bytes);
  EXPECT_EQ(state[BRSYNTH_SEEDED_KEY], "1");
  EXPECT_EQ(state[BRSYNTH_SEED_KEY], "4242");
  EXPECT_EQ(now.control("osc_pan"), 23.0f);
  EXPECT_EQ(now.control("seed"), 4242.0f);

  // Both play the same notes into the same samples (the new one started 64 frames later
  // on its clock as on the old one's).
  const std::vector<HostEvent> chord = {{0, {0x90, 60, 110}}, {0, {0x90, 67, 90}}};
  old.left.clear();
  now.left.clear();
  old.run(100, chord);
  now.run(100, chord);
  for (int i = 0; i < 40; ++i) {
    old.run(500, {});
    now.run(500, {});
  }
  ASSERT_EQ(old.left.size(), now.left.size());
  size_t sounding = 0;
  for (size_t i = 0; i < old.left.size(); ++i) {
    ASSERT_EQ(old.left[i], now.left[i]) << "frame " << i;
    sounding += old.left[i] != 0.0f;
  }
  EXPECT_GT(sounding, old.left.size() / 4);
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

TEST(InstrumentLv2, ListsThePresetsOfTheReplacedBundleByTheirLabels) {
  LilvHost oldHost;
  LilvHost newHost(INSTRUMENT_LV2_BUNDLE);
  std::set<std::string> oldLabels, newLabels;
  for (const auto& [label, uri] : oldHost.presets()) oldLabels.insert(label);
  for (const auto& [label, uri] : newHost.presets()) newLabels.insert(label);
  EXPECT_EQ(newLabels, oldLabels);
  EXPECT_GT(newLabels.size(), 10u);
}

}  // namespace
