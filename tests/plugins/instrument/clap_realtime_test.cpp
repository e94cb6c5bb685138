// The CLAP's process call and the LV2's run under RealtimeSanitizer: no allocation, free, lock, sleep or
// file call, while notes come and go at random call sizes, parameters move and are
// modulated inside the calls, patches with other effect
// kinds arrive (their states made on the plugin's job thread), the seed changes (a new
// engine made there) and the host runs at 44.1 and 48 kHz. Its own program: the
// sanitizer's runtime is linked in whole.
#include <gtest/gtest.h>

#include <random>

#include "plugins/instrument/clap_host.h"
#include "plugins/lilv_host.h"
#include "plugins/instrument/plugin_ids.h"
#include "plugins/song_cases.h"

extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();

namespace {

void realtime(bool start) {
  if (start) {
    __rtsan_realtime_enter();
  } else {
    __rtsan_realtime_exit();
  }
}

const ClapLibrary& library() {
  static ClapLibrary loaded(INSTRUMENT_CLAP_PATH);
  return loaded;
}

class InstrumentClapRealtime : public testing::TestWithParam<double> {};

TEST_P(InstrumentClapRealtime, ProcessNeitherAllocatesNorLocksWhilePatchesAndSeedsChange) {
  const CompiledSong song = lumentide();
  ClapInstance plugin(library(), GetParam());
  ClapInstance::aroundProcess = realtime;
  std::mt19937 random(11);
  for (int call = 0; call < 3000; ++call) {
    const uint32_t n = random() % 2049;
    std::vector<ClapEvent> events;
    events.push_back(noteOn(0, static_cast<int16_t>(40 + call % 40), 0.8));
    if (call % 7 == 0) events.push_back(midi(n / 2, 0xB0, 123, 0));
    if (call % 13 == 5) {
      // The controller map: a cutoff, and an effect kind by NRPN (its state off the thread).
      events.push_back(midi(n / 3, 0xB0, 74, static_cast<uint8_t>(call % 128)));
      events.push_back(midi(n / 3, 0xB0, 99, 0));
      events.push_back(midi(n / 3, 0xB0, 98, FX1_TYPE));
      events.push_back(midi(n / 3, 0xB0, 6, static_cast<uint8_t>(call % 101)));
    }
    if (call % 5 == 2) {
      // Per-note pitch: bends of member channels and the master, RPN 0, a tuning.
      const uint8_t channel = static_cast<uint8_t>(call % 16);
      events.push_back(noteOn(n / 5, static_cast<int16_t>(50 + call % 20), 0.7, channel));
      events.push_back(midi(n / 4, static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(call % 128), static_cast<uint8_t>(call % 128)));
      events.push_back(midi(n / 4, static_cast<uint8_t>(0xB0 | channel), 101, 0));
      events.push_back(midi(n / 4, static_cast<uint8_t>(0xB0 | channel), 100, 0));
      events.push_back(midi(n / 4, static_cast<uint8_t>(0xB0 | channel), 6, static_cast<uint8_t>(call % 97)));
      events.push_back(noteExpression(n / 3, channel, static_cast<int16_t>(50 + call % 20), call % 50 - 25.0));
    }
    if (call % 3 == 1) {
      // Points inside the call, between bytes, and modulation on top of them.
      events.push_back(paramValue(n / 4, OSC_LEVEL, 20.37 + call % 60));
      events.push_back(paramMod(n / 3, OSC_LEVEL, call % 40 - 20.0));
      events.push_back(paramValue(n / 2, OUT_GAIN, 30.5 + call % 9));
    }
    if (call % 100 == 30) {
      // Another patch of Lumentide, other effect kinds among its bytes.
      const std::vector<uint8_t>& bytes = song.params[(call / 100) % song.params.size()];
      uint32_t k = 0;
      for (int j = 0; j < PARAM_COUNT; ++j) {
        bool unused = false;
        for (int u : UNUSED_PARAMS) unused = unused || u == j;
        if (!unused) events.push_back(paramValue(0, k++, bytes[j]));
      }
    }
    if (call % 250 == 100) {
      events.push_back(paramValue(0, HOST_PARAM_SEEDED, 1.0));
      events.push_back(paramValue(0, HOST_PARAM_SEED, call));
    }
    plugin.process(n, events);
  }
  ClapInstance::aroundProcess = nullptr;
  for (float s : plugin.left) ASSERT_TRUE(std::isfinite(s));
}

INSTANTIATE_TEST_SUITE_P(Rates, InstrumentClapRealtime, testing::Values(44100.0, 48000.0));

// The LV2's run, its patch through its control ports as a host moves them and through the
// controller map, the transport relocated inside calls (which the entry runs in pieces).
TEST(InstrumentLv2Realtime, RunNeitherAllocatesNorLocksWhilePatchesAndSeedsChange) {
  const CompiledSong song = lumentide();
  LilvHost host(INSTRUMENT_LV2_BUNDLE);
  PluginInstance plugin(host, 48000.0);
  plugin.activate();
  PluginInstance::aroundRun = realtime;
  std::mt19937 random(13);
  for (int call = 0; call < 2000; ++call) {
    const uint32_t n = 1 + random() % 2048;
    std::vector<HostEvent> events = {{0, {0x90, static_cast<uint8_t>(40 + call % 40), 100}}};
    if (call % 11 == 3) events.push_back({n / 2, {}, call * 777, 1.0f});
    if (call % 13 == 5) {
      events.push_back({n / 2, {0xB0, 74, static_cast<uint8_t>(call % 128)}});
      events.push_back({n / 2, {0xB0, 99, 0}});
      events.push_back({n / 2, {0xB0, 98, FX2_TYPE}});
      events.push_back({n / 2, {0xB0, 6, static_cast<uint8_t>(call % 101)}});
    }
    if (call % 100 == 30) plugin.setPatch(song.params[(call / 100) % song.params.size()].data());
    if (call % 250 == 100) {
      plugin.setControl(PORT_SEEDED, 1.0f);
      plugin.setControl(PORT_SEED, static_cast<float>(call));
    }
    plugin.run(n, events);
  }
  PluginInstance::aroundRun = nullptr;
  for (float s : plugin.left) ASSERT_TRUE(std::isfinite(s));
}

}  // namespace
