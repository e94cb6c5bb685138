// The instrument's LV2 build in a lilv host, through its ports, presets and state: a seeded one-instrument
// song of the second version (notes on their frames) equals brrender's render of it bit
// for bit after the reported latency, whatever the host's call sizes; Lumentide on twelve
// instances sounds as the player's solos do;
// the state and the presets carry the 112 bytes; out-of-grid controls are clamped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "plugins/lilv_host.h"
#include "plugins/song_cases.h"

#include <lv2/state/state.h>

namespace {

constexpr uint32_t SEED = 20240;

// The patch as the plugin's state holds it (224 hex digits), through its state interface.
std::vector<uint8_t> savedPatch(PluginInstance& plugin, LilvHost& host) {
  struct Capture {
    LV2_URID key;
    std::vector<uint8_t> bytes;
  } capture{host.map(BRSYNTH_PATCH_KEY), {}};
  auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                  uint32_t, uint32_t) -> LV2_State_Status {
    Capture& c = *static_cast<Capture*>(handle);
    if (key == c.key) {
      const std::string hex(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
      c.bytes.clear();
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        c.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return LV2_STATE_SUCCESS;
  };
  const auto* state = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(plugin.instance(), LV2_STATE__interface));
  state->save(lilv_instance_get_handle(plugin.instance()), store, &capture, 0, nullptr);
  return capture.bytes;
}

// The song seeded through the plugin against brrender --seed of its second version, bit
// for bit.
void expectSameAsBrrender(const CompiledSong& firstVersion, double seconds, uint32_t callSeed) {
  const CompiledSong song = movingSong(firstVersion);
  const std::vector<int16_t> expected =
      renderWithBrrender(song, {"--seed", std::to_string(SEED), "--seconds", std::to_string(seconds)});
  LilvHost host;
  PluginInstance plugin(host, RATE);
  plugin.setPatch(song.params[0].data());
  plugin.setControl(PORT_SEEDED, 1.0f);
  plugin.setControl(PORT_SEED, static_cast<float>(SEED));
  plugin.activate();
  const uint64_t frames = expected.size() / 2;
  playSlot(plugin, song, 0, frames + 8192, callSeed);
  const uint32_t latency = static_cast<uint32_t>(plugin.latency());
  const uint64_t compared = frames;
  uint64_t sounding = 0;
  for (uint64_t h = 0; h < compared; ++h) {
    const int16_t left = toPcm(plugin.left[h + latency]);
    const int16_t right = toPcm(plugin.right[h + latency]);
    if (expected[2 * h] != 0) ++sounding;
    if (left != expected[2 * h] || right != expected[2 * h + 1]) {
      FAIL() << song.names[0] << ": frame " << h << " differs: " << left << "," << right
             << " against brrender's " << expected[2 * h] << "," << expected[2 * h + 1];
    }
  }
  EXPECT_GT(sounding, compared / 20) << song.names[0] << " hardly sounds";
  std::printf("%s: %llu frames equal brrender --seed\n", song.names[0].c_str(),
              static_cast<unsigned long long>(compared));
}

TEST(BrsynthHost, ReportsAControlStepLessAFrameAsItsLatency) {
  LilvHost host;
  PluginInstance plugin(host, RATE);
  plugin.activate();
  plugin.run(64, {});
  EXPECT_EQ(plugin.latency(), 31.0f);
}

TEST(BrsynthHost, ASeededSongEqualsBrrenderAtRandomCallSizes) {
  // A chord, a glide and repeated notes on Lumentide's lead (chorus, delay and room).
  const CompiledSong song = compileText(
      "tempo 125\nbars 4\n"
      "patch 0 lead from library:lumentide_lead\nend\n"
      "pattern line 4\n  0 C4,Eb4,G4 8 100\n  8 G4 4 90\n  12 Bb4 4 110\n  16 C5 16 127\n"
      "  36 F4 2 60\n  38 F4 2 70\n  40 G4 20 80\nend\n"
      "track 0 lead\n  1-4 line\nend\n");
  expectSameAsBrrender(song, 10.0, 1);
}

TEST(BrsynthHost, EachLumentidePatchWithItsOwnNotesEqualsBrrender) {
  const CompiledSong song = lumentide();
  for (size_t slot = 0; slot < song.params.size(); ++slot) {
    CompiledSong solo = soloSong(song, static_cast<int>(slot), 20.0);
    if (solo.tracks[0].empty()) {
      // A patch the arrangement never plays gets a phrase of its own.
      solo.tracks[0] = {{0, 60, 100}, {0, 67, 90}, {32, 60, 0}, {32, 67, 0},
                        {48, 63, 110}, {80, 63, 0}, {96, 55, 70}, {160, 55, 0}};
    }
    expectSameAsBrrender(solo, 20.0, static_cast<uint32_t>(slot) + 7);
  }
}

// Each instance against three solo renders of its slot by the player, whose random
// details differ from run to run as much as the plugin's differ from any of them: per
// bar, the plugin's level lies within 1 dB of the first run, beyond how far the other
// runs lie from it, in nine bars of ten (the bars outside are listed); over the song it
// is the player's within 1 dB; nine in ten onsets (a block whose level jumps 12 dB) of all
// three runs are onsets of the plugin in the same block. The plugin's onsets that no run
// has are counted in the note. The song is of the second version, as the plugin plays.
TEST(BrsynthHost, LumentideOnTwelveInstancesSoundsAsThePlayersSolos) {
  const CompiledSong song = movingSong(lumentide());
  LilvHost host;
  const uint64_t barFrames = tickFrame(TICKS_PER_BAR, song.tempo);
  const uint64_t frames = barFrames * static_cast<uint64_t>(song.bars);
  std::vector<std::unique_ptr<PluginInstance>> plugins;
  for (size_t slot = 0; slot < song.params.size(); ++slot) {
    plugins.push_back(std::make_unique<PluginInstance>(host, RATE));
    plugins.back()->setPatch(song.params[slot].data());
    // Seeded, as the player's runs are, so that the check gives the same verdict each time.
    plugins.back()->setControl(PORT_SEEDED, 1.0f);
    plugins.back()->setControl(PORT_SEED, static_cast<float>(500 + slot));
    plugins.back()->activate();
  }
  for (size_t slot = 0; slot < song.params.size(); ++slot) {
    PluginInstance& plugin = *plugins[slot];
    if (song.tracks[slot].empty()) continue;
    playSlot(plugin, song, static_cast<int>(slot), frames + 8192, 100 + static_cast<uint32_t>(slot));
    const uint32_t latency = static_cast<uint32_t>(plugin.latency());
    constexpr int RUNS = 3;
    std::vector<int16_t> solos[RUNS];
    for (int run = 0; run < RUNS; ++run)
      solos[run] = renderWithBrrender(song, {"--solo", std::to_string(slot), "--seconds",
                                             std::to_string(static_cast<double>(frames) / RATE),
                                             "--seed", std::to_string(1000 * run + slot)});
    const int64_t playerFrames = static_cast<int64_t>(solos[0].size() / 2);
    // Energy of both channels per frame.
    auto pluginAt = [&](int64_t h) {
      const double l = toPcm(plugin.left[h + latency]), r = toPcm(plugin.right[h + latency]);
      return l * l + r * r;
    };
    auto playerAt = [&](int run) {
      return [&, run](int64_t h) {
        if (h < 0 || h >= playerFrames) return 0.0;
        const double l = solos[run][2 * h], r = solos[run][2 * h + 1];
        return l * l + r * r;
      };
    };
    auto decibels = [](double a, double b) { return 20.0 * std::log10((a + 1e-9) / (b + 1e-9)); };
    const int64_t blocks = static_cast<int64_t>(frames / 512);
    auto blockEnergy = [&](int k, int64_t block) {
      double sum = 0.0;
      for (int64_t h = block * 512; h < block * 512 + 512; ++h) sum += k == 0 ? pluginAt(h) : playerAt(k - 1)(h);
      return sum;
    };
    auto spanLevel = [&](int k, int64_t first, int64_t end) {
      double sum = 0.0;
      for (int64_t block = first; block < end; ++block) sum += blockEnergy(k, block);
      return std::sqrt(sum / static_cast<double>((end - first) * 512));
    };
    int bars = 0, outside = 0;
    double sum = 0.0, worst = 0.0;
    for (int bar = 0; bar < song.bars; ++bar) {
      const int64_t first = bar * static_cast<int64_t>(barFrames) / 512;
      const int64_t end = std::min<int64_t>(blocks, (bar + 1) * static_cast<int64_t>(barFrames) / 512);
      const double a = spanLevel(0, first, end);
      double runs[RUNS];
      for (int run = 0; run < RUNS; ++run) runs[run] = spanLevel(run + 1, first, end);
      if (a < 4.0 && runs[0] < 4.0) continue;   // both silent: under 3 of 32768 a channel
      ++bars;
      const double db = decibels(a, runs[0]);
      sum += db;
      worst = std::max(worst, std::fabs(db));
      double spread = 0.0;
      for (int run = 1; run < RUNS; ++run) spread = std::max(spread, std::fabs(decibels(runs[run], runs[0])));
      if (std::fabs(db) < 1.0 + spread) continue;
      ++outside;
      std::printf("%s bar %d: %+.2f dB from the player, whose runs differ by %.2f dB\n",
                  song.names[slot].c_str(), bar + 1, db, spread);
    }
    if (bars > 0) {
      EXPECT_NEAR(sum / bars, 0.0, 1.0) << song.names[slot] << ": the mean level";
    }
    EXPECT_LE(outside, bars / 10) << song.names[slot] << ": bars away from the player's runs";
    uint32_t stable = 0, matched = 0, extra = 0, onsets = 0;
    double last[RUNS + 1] = {};
    for (int64_t block = 0; block < blocks; ++block) {
      bool onset[RUNS + 1];
      for (int k = 0; k <= RUNS; ++k) {
        const double now = std::sqrt(blockEnergy(k, block) / 512.0);
        onset[k] = now > 4.0 * last[k] + 12.0;
        last[k] = now;
      }
      bool all = true, any = false;
      for (int k = 1; k <= RUNS; ++k) {
        all = all && onset[k];
        any = any || onset[k];
      }
      onsets += onset[0];
      if (all) {
        ++stable;
        matched += onset[0];
      }
      if (onset[0] && !any) ++extra;
    }
    EXPECT_GE(matched + 1, stable - stable / 10) << song.names[slot] << ": the player's onsets";
    std::printf("%s: %d sounding bars, mean %+.2f dB, worst %.2f dB, %d outside the runs; %u "
                "onsets of every run, %u of them the plugin's; %u of its %u onsets in no run\n",
                song.names[slot].c_str(), bars, bars ? sum / bars : 0.0, worst, outside, stable,
                matched, extra, onsets);
  }
}

// Each instance draws from a counter of its own: two seeded instances run in turn, a
// call of one then a call of the other, each play what they play alone.
TEST(BrsynthHost, TwoSeededInstancesRunInTurnEachPlayWhatTheyPlayAlone) {
  const CompiledSong song = lumentide();
  const CompiledSong lead = compileText(
      "tempo 125\nbars 1\npatch 0 lead from library:lumentide_lead\nend\n"
      "pattern line 1\n  0 C4 4 100\nend\ntrack 0 lead\n  1 line\nend\n");
  const uint8_t* patches[2] = {lead.params[0].data(), song.params[3].data()};
  const uint32_t seeds[2] = {SEED, SEED + 7};
  constexpr uint32_t CALLS = 120, CALL = 700;   // calls across window boundaries
  auto call = [](PluginInstance& plugin, uint32_t c) {
    std::vector<HostEvent> events;
    const uint8_t note = static_cast<uint8_t>(48 + c * 5 % 24);
    if (c % 6 == 0) events.push_back({100, {0x90, note, 100}});
    if (c % 6 == 4) events.push_back({300, {0x80, static_cast<uint8_t>(48 + (c - 4) * 5 % 24), 0}});
    plugin.run(CALL, events);
  };
  LilvHost host;
  auto seeded = [&](int k) {
    auto plugin = std::make_unique<PluginInstance>(host, RATE);
    plugin->setPatch(patches[k]);
    plugin->setControl(PORT_SEEDED, 1.0f);
    plugin->setControl(PORT_SEED, static_cast<float>(seeds[k]));
    plugin->activate();
    return plugin;
  };
  std::vector<float> alone[2];
  for (int k = 0; k < 2; ++k) {
    auto plugin = seeded(k);
    for (uint32_t c = 0; c < CALLS; ++c) call(*plugin, c);
    alone[k] = plugin->left;
    alone[k].insert(alone[k].end(), plugin->right.begin(), plugin->right.end());
  }
  std::unique_ptr<PluginInstance> both[2] = {seeded(0), seeded(1)};
  for (uint32_t c = 0; c < CALLS; ++c)
    for (auto& plugin : both) call(*plugin, c);
  for (int k = 0; k < 2; ++k) {
    std::vector<float> inTurn = both[k]->left;
    inTurn.insert(inTurn.end(), both[k]->right.begin(), both[k]->right.end());
    EXPECT_GT(*std::max_element(inTurn.begin(), inTurn.end()), 0.01f) << "instance " << k;
    EXPECT_TRUE(inTurn == alone[k]) << "instance " << k;
  }
}

TEST(BrsynthHost, ControlsOutsideTheByteGridAreClampedAndNeverReachTheEngineRaw) {
  LilvHost host;
  PluginInstance plugin(host, RATE);
  plugin.activate();
  const std::vector<uint8_t> before = savedPatch(plugin, host);
  const float values[] = {NAN, -5.0f, 1e30f, 50.4f, 49.6f, INFINITY, -INFINITY, 100.0f};
  const int ports[] = {OUT_GAIN, LOWPASS_CUTOFF, FX1_TYPE, OSC_PAN, ENV1_ATTACK, VOICE_COUNT,
                       REVERB_WET, FX2_TYPE};
  const uint8_t expected[] = {before[OUT_GAIN], 0, 100, 50, 50, 100, 0, 100};
  for (int i = 0; i < 8; ++i) plugin.setControl(ports[i], values[i]);
  plugin.run(4096, {{0, {0x90, 60, 127}}});
  plugin.run(4096, {});
  const std::vector<uint8_t> after = savedPatch(plugin, host);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(after[ports[i]], expected[i]) << PARAM_NAMES[ports[i]];
  for (float s : plugin.left) ASSERT_TRUE(std::isfinite(s));
}

TEST(BrsynthHost, TheSavedStateRestoresTheSame112BytesInAnotherInstance) {
  const CompiledSong song = lumentide();
  LilvHost host;
  PluginInstance first(host, RATE);
  first.setPatch(song.params[3].data());
  first.setControl(OSC_PAN, 17.0f);
  first.activate();
  first.run(256, {});
  const std::string state = first.saveState();
  PluginInstance second(host, RATE);
  second.activate();
  second.restoreState(state);
  second.run(256, {});
  std::vector<uint8_t> expected = song.params[3];
  expected[OSC_PAN] = 17;
  EXPECT_EQ(savedPatch(first, host), expected);
  EXPECT_EQ(savedPatch(second, host), expected);
}

// A state whose bytes lie above 100 (values past 1.0, which the engine plays as a song's),
// as the first LV2 bundle saved it (a 112-byte chunk), is kept as stored: the instance
// saves the very bytes and plays what a song of them plays, not a patch clamped to 100.
TEST(BrsynthHost, AStateWithBytesAbove100IsKeptAndPlayedAsStored) {
  const CompiledSong song = compileText(
      "tempo 125\nbars 2\npatch 0 lead from library:lumentide_lead\nend\n"
      "pattern line 2\n  0 C4 8 100\n  16 G4 8 90\nend\ntrack 0 lead\n  1-2 line\nend\n");
  CompiledSong loud = song;
  loud.params[0][OUT_GAIN] = 180;
  loud.params[0][LOWPASS_CUTOFF] = 255;
  LilvHost host;
  PluginInstance plugin(host, RATE);
  plugin.setPatch(song.params[0].data());
  plugin.setControl(PORT_SEEDED, 1.0f);
  plugin.setControl(PORT_SEED, static_cast<float>(SEED));
  plugin.activate();
  struct Stored {
    LV2_URID key, chunk;
    const std::vector<uint8_t>* bytes;
  } stored{host.map(BRSYNTH_PATCH_KEY), host.map(LV2_ATOM__Chunk), &loud.params[0]};
  auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                     uint32_t* flags) -> const void* {
    const Stored& s = *static_cast<const Stored*>(handle);
    if (key != s.key) return nullptr;
    *size = s.bytes->size();
    *type = s.chunk;
    *flags = 0;
    return s.bytes->data();
  };
  const auto* state = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(plugin.instance(), LV2_STATE__interface));
  ASSERT_EQ(state->restore(lilv_instance_get_handle(plugin.instance()), retrieve, &stored, 0,
                           nullptr),
            LV2_STATE_SUCCESS);
  // The restored patch takes a new engine (activation), as a host restores before it runs.
  plugin.activate();
  EXPECT_EQ(savedPatch(plugin, host), loud.params[0]);
  const double seconds = 4.0;
  const std::vector<int16_t> expected =
      renderWithBrrender(movingSong(loud), {"--seed", std::to_string(SEED), "--seconds", std::to_string(seconds)});
  playSlot(plugin, loud, 0, expected.size() / 2 + 8192, 3);
  const uint32_t latency = static_cast<uint32_t>(plugin.latency());
  for (uint64_t h = 0; h < expected.size() / 2; ++h) {
    ASSERT_EQ(toPcm(plugin.left[h + latency]), expected[2 * h]) << "frame " << h;
    ASSERT_EQ(toPcm(plugin.right[h + latency]), expected[2 * h + 1]) << "frame " << h;
  }
}

TEST(BrsynthHost, EveryPatchOfLumentideAndTheLibraryIsAPresetByName) {
  const CompiledSong song = lumentide();
  LilvHost host;
  const auto presets = host.presets();
  for (size_t slot = 0; slot < song.params.size(); ++slot) {
    const auto found = presets.find("Lumentide " + song.names[slot]);
    ASSERT_NE(found, presets.end()) << song.names[slot];
    PluginInstance plugin(host, RATE);
    plugin.activate();
    plugin.applyPreset(found->second);
    plugin.run(64, {});
    EXPECT_EQ(savedPatch(plugin, host), song.params[slot]) << found->first;
  }
  const CompiledSong pad = compileText("tempo 120\nbars 1\npatch 0 pad from library:pad\nend\n");
  const auto found = presets.find("Library pad");
  ASSERT_NE(found, presets.end());
  PluginInstance plugin(host, RATE);
  plugin.activate();
  plugin.applyPreset(found->second);
  plugin.run(64, {});
  EXPECT_EQ(savedPatch(plugin, host), pad.params[0]);
}

// At 48 kHz the engine still renders at 44.1 kHz: a note comes out at the reported
// latency after its frame, as loud as at the engine's own rate.
TEST(BrsynthHost, AtAnotherHostRateTheNoteArrivesAtTheReportedLatency) {
  const CompiledSong song = lumentide();
  LilvHost host;
  double levels[2] = {};
  for (int k = 0; k < 2; ++k) {
    const double rate = k == 0 ? 44100.0 : 48000.0;
    PluginInstance plugin(host, rate);
    plugin.setPatch(song.params[2].data());   // the bass: a clear attack
    plugin.setControl(PORT_SEEDED, 1.0f);
    plugin.activate();
    plugin.run(1, {});
    const uint32_t latency = static_cast<uint32_t>(plugin.latency());
    plugin.left.clear();
    const uint32_t noteFrame = static_cast<uint32_t>(rate * 0.5);   // half a second in
    uint64_t at = 0;
    while (at < static_cast<uint64_t>(rate * 2)) {
      std::vector<HostEvent> events;
      if (at == 0) events.push_back({0, {}, 0, 1.0f});
      if (noteFrame >= at && noteFrame < at + 300) events.push_back({static_cast<uint32_t>(noteFrame - at), {0x90, 36, 110}});
      plugin.run(300, events);
      at += 300;
    }
    uint64_t first = 0;
    while (first < plugin.left.size() && std::fabs(plugin.left[first]) < 1e-4f) ++first;
    const double block = 32.0 * rate / 44100.0;
    EXPECT_GE(static_cast<double>(first) + 2, noteFrame + latency - block) << rate;
    EXPECT_LE(static_cast<double>(first), noteFrame + latency + block) << rate;
    double sum = 0.0;
    for (uint64_t h = first; h < first + static_cast<uint64_t>(rate * 0.5); ++h)
      sum += plugin.left[h] * plugin.left[h];
    levels[k] = std::sqrt(sum / (rate * 0.5));
    std::printf("at %.0f Hz: latency %u frames, onset at %llu (note at %u)\n", rate, latency,
                static_cast<unsigned long long>(first), noteFrame);
  }
  EXPECT_NEAR(20.0 * std::log10(levels[1] / levels[0]), 0.0, 0.5);
}

}  // namespace

namespace {

// Plays `seconds` in calls of 300 frames: a held note from frame 0 when `held`, a
// relocation of the transport at frame `at` (none when 0), a note there when `strike`.
std::vector<float> playAcrossARelocation(const std::vector<uint8_t>& patch, bool held,
                                         uint64_t at, bool strike, double seconds) {
  LilvHost host;
  PluginInstance plugin(host, RATE);
  plugin.setPatch(patch.data());
  plugin.activate();
  for (uint64_t frame = 0; frame < static_cast<uint64_t>(seconds * RATE); frame += 300) {
    std::vector<HostEvent> events;
    if (frame == 0) {
      events.push_back({0, {}, 0, 1.0f});
      if (held) events.push_back({0, {0x90, 48, 100}});
    }
    if (at != 0 && at >= frame && at < frame + 300) {
      const uint32_t offset = static_cast<uint32_t>(at - frame);
      events.push_back({offset, {}, 5000000, 1.0f});
      if (strike) events.push_back({offset, {0x90, 36, 110}});
    }
    plugin.run(300, events);
  }
  return plugin.left;
}

double rms(const std::vector<float>& samples, uint64_t from, uint64_t to) {
  double sum = 0.0;
  for (uint64_t h = from; h < to; ++h) sum += samples[h] * samples[h];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// A relocation starts the steps at the new position (a note there sounds on its frame,
// the latency later) and releases the voices held before it.
TEST(BrsynthHost, ARelocationReleasesTheVoicesAndStartsTheStepsThere) {
  const CompiledSong song = lumentide();
  const uint64_t at = 3 * RATE + 123;   // on no block boundary of the first grid
  const std::vector<float> struck = playAcrossARelocation(song.params[2], false, at, true, 4.0);
  uint64_t first = 0;
  while (first < struck.size() && struck[first] == 0.0f) ++first;
  EXPECT_GE(first, at + 31);   // the envelope's first sample may be 0
  EXPECT_LT(first, at + 31 + 16);
  const std::vector<float> kept = playAcrossARelocation(song.params[3], true, 0, false, 9.0);
  const std::vector<float> released = playAcrossARelocation(song.params[3], true, at, false, 9.0);
  const double before = rms(released, at - RATE, at);
  const double after = rms(released, at + 4 * RATE, at + 5 * RATE);
  const double held = rms(kept, at + 4 * RATE, at + 5 * RATE);
  EXPECT_GT(held, before / 4) << "the pad holds its note";
  EXPECT_LT(after, held / 10) << "the held note was not released";
}

}  // namespace

namespace {

// The controller map (synth/controller_map.cpp) drives the stored bytes through MIDI:
// each mapped controller scaled to the byte grid, NRPN naming any byte with its data
// entry as the byte, an RPN selection ending the NRPN one.
TEST(BrsynthHost, TheControllerMapDrivesTheStoredBytes) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;
    int param;
    uint8_t byte;
  };
  const Case cases[] = {
      {"modulation wheel", {{0xB0, 1, 127}}, LFO1_DEPTH, 100},
      {"volume", {{0xB3, 7, 64}}, OUT_GAIN, 50},
      {"pan", {{0xB0, 10, 0}}, OSC_PAN, 0},
      {"expression", {{0xB0, 11, 1}}, OSC_LEVEL, 1},
      {"resonance", {{0xB0, 71, 100}}, LOWPASS_RESO, 79},
      {"cutoff", {{0xBF, 74, 32}}, LOWPASS_CUTOFF, 25},
      {"NRPN of REVERB_WET", {{0xB0, 99, 0}, {0xB0, 98, REVERB_WET}, {0xB0, 6, 42}}, REVERB_WET, 42},
      {"NRPN past 100", {{0xB2, 99, 0}, {0xB2, 98, CHORUS_RATE}, {0xB2, 6, 120}}, CHORUS_RATE, 100},
  };
  LilvHost host;
  for (const Case& c : cases) {
    PluginInstance plugin(host, RATE);
    plugin.activate();
    std::vector<HostEvent> events;
    for (size_t i = 0; i < c.messages.size(); ++i) events.push_back({static_cast<uint32_t>(10 + i), c.messages[i]});
    plugin.run(600, events);
    EXPECT_EQ(savedPatch(plugin, host)[c.param], c.byte) << c.name;
  }
  // Data entry without an NRPN, or after an RPN ended it, changes nothing.
  PluginInstance plugin(host, RATE);
  plugin.activate();
  const std::vector<uint8_t> before = savedPatch(plugin, host);
  plugin.run(600, {{0, {0xB0, 6, 77}}, {1, {0xB0, 99, 0}}, {2, {0xB0, 98, OUT_GAIN}}, {3, {0xB0, 101, 0}},
                   {4, {0xB0, 6, 77}}, {5, {0xB1, 6, 77}}, {6, {0xB0, 2, 127}}});
  EXPECT_EQ(savedPatch(plugin, host), before);
}

}  // namespace
