// The CLAP soak, by hand (make soak-plugins): the CPU per voice at 44.1 kHz in 64-frame
// calls, then instances at 44.1 and 48 kHz playing notes for SOAK_SECONDS in calls of
// random sizes 0..8192 with patch changes of every Lumentide patch, new seeds and values
// that are not numbers, failing on a sample that is not finite.
//   clap_soak SECONDS
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "plugins/instrument/clap_host.h"
#include "plugins/instrument/plugin_ids.h"
#include "plugins/instrument/presets.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<ClapEvent> patchEvents(const uint8_t* bytes) {
  std::vector<ClapEvent> events;
  uint32_t k = 0;
  for (int j = 0; j < PARAM_COUNT; ++j) {
    bool unused = false;
    for (int u : UNUSED_PARAMS) unused = unused || u == j;
    if (!unused) events.push_back(paramValue(0, k++, bytes[j]));
  }
  return events;
}

// Seconds of one core per second of sound, for `voices` held notes of a patch.
double load(const ClapLibrary& library, const uint8_t* bytes, int voices) {
  ClapInstance plugin(library, 44100.0, patchEvents(bytes), 64);
  std::vector<ClapEvent> notes;
  for (int v = 0; v < voices; ++v) notes.push_back(noteOn(0, static_cast<int16_t>(48 + 3 * v), 0.8));
  plugin.process(64, notes);
  constexpr int CALLS = 44100 * 10 / 64;   // ten seconds
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < CALLS; ++i) {
    plugin.process(64, {});
    if (plugin.left.size() > 1 << 20) plugin.left.clear(), plugin.right.clear();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / 10.0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  ClapLibrary library(INSTRUMENT_CLAP_PATH);
  const uint8_t* lead = INSTRUMENT_PRESETS[INSTRUMENT_PRESET_COUNT > 11 ? 11 : 0].bytes;
  const double one = load(library, lead, 1), eight = load(library, lead, 8);
  std::printf("CPU at 44.1 kHz in 64-frame calls (%s): %.3f %% of a core for one note, "
              "%.3f %% per note with eight held (as many voices as the patch allows)\n",
              INSTRUMENT_PRESETS[INSTRUMENT_PRESET_COUNT > 11 ? 11 : 0].name, 100.0 * one, 100.0 * eight / 8);

  std::vector<std::unique_ptr<ClapInstance>> instances;
  for (int i = 0; i < 6; ++i) instances.push_back(std::make_unique<ClapInstance>(library, i % 2 ? 48000.0 : 44100.0));
  std::mt19937 random(99);
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long calls = 0;
  while (Clock::now() < end) {
    for (auto& plugin : instances) {
      const uint32_t n = random() % 8193;
      std::vector<ClapEvent> events;
      if (random() % 4 == 0) events.push_back(noteOn(random() % (n + 1), static_cast<int16_t>(36 + random() % 48), 0.9));
      if (random() % 4 == 0) events.push_back(noteOff(random() % (n + 1), static_cast<int16_t>(36 + random() % 48)));
      if (random() % 200 == 0) {
        const std::vector<ClapEvent> patch = patchEvents(INSTRUMENT_PRESETS[random() % INSTRUMENT_PRESET_COUNT].bytes);
        events.insert(events.end(), patch.begin(), patch.end());
      }
      if (random() % 500 == 0) events.push_back(paramValue(0, HOST_PARAM_SEEDED, random() % 2));
      if (random() % 500 == 0) events.push_back(paramValue(0, HOST_PARAM_SEED, random() % 100000));
      if (random() % 300 == 0) events.push_back(paramValue(0, random() % HOST_PARAM_COUNT, NAN));
      if (random() % 3 == 0) {
        // A stored byte moved and modulated inside the call, between bytes.
        const clap_id param = random() % USED_PARAM_COUNT;
        events.push_back(paramValue(random() % (n + 1), param, (random() % 10001) / 100.0));
        events.push_back(paramMod(random() % (n + 1), param, (random() % 4001) / 100.0 - 20.0));
      }
      plugin->process(n, events);
      for (size_t i = 0; i < plugin->left.size(); ++i) {
        if (!std::isfinite(plugin->left[i]) || !std::isfinite(plugin->right[i])) {
          std::fprintf(stderr, "clap_soak: a sample that is not finite after %ld calls\n", calls);
          return 1;
        }
      }
      plugin->left.clear();
      plugin->right.clear();
      ++calls;
    }
  }
  std::printf("clap_soak: %ld calls on %zu instances over %.0f s, every sample finite\n", calls,
              instances.size(), seconds);
  return 0;
}
