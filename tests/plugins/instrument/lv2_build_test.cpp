// The instrument's LV2 build takes the place of the bundle it replaces: the same URI and
// symbols, its presets by the same labels, its sessions' states restored with the same
// bytes and seed, and the same sound from them.
#include <gtest/gtest.h>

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
