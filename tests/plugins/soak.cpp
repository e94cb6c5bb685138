// instrument_lv2_soak SECONDS: the LV2 build hosted for SECONDS of wall time (make
// soak-plugins). First it measures the CPU per voice at 44.1 kHz in 64-frame calls, then
// twelve instances play Lumentide again and again in calls of random sizes (1..8192),
// with relocations, patch and preset changes and out-of-grid control values, at 44.1 and
// 48 kHz; every run is checked for allocations on its thread and every sample for a
// finite value.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <memory>
#include <random>

#include "plugins/lilv_host.h"
#include "plugins/song_cases.h"
#include "support/heap_counter.h"
#include "synth/param_meanings.h"

namespace {

long runAllocations = 0;
void countRun(bool start) {
  heap_counter::Counts& counts = heap_counter::counts;
  if (start) {
    heap_counter::armForThisThread();
    return;
  }
  counts.armed = false;
  counts.oneThread = false;
  runAllocations += counts.allocations + counts.frees;
}

// Seconds of CPU per second of sound per sounding voice (the held notes up to the patch's
// polyphony), on this thread.
double cpuPerVoice(LilvHost& host, const CompiledSong& song, int slot, int notes, int& voices) {
  // Notes beyond the polyphony add no voice: 8 held notes on a patch of 4 voices are divided by 4.
  voices = std::min(notes, static_cast<int>(paramQuantity(VOICE_COUNT, song.params[slot][VOICE_COUNT])));
  PluginInstance plugin(host, RATE);
  plugin.setPatch(song.params[slot].data());
  plugin.activate();
  std::vector<HostEvent> held;
  for (int v = 0; v < notes; ++v)
    held.push_back({0, {0x90, static_cast<uint8_t>(48 + 3 * v), 100}});
  // Starts the notes before the clock does. The timed calls send no events, so the notes stay held
  // throughout.
  plugin.run(64, held);
  const uint32_t calls = 10 * RATE / 64;
  timespec start, end;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  for (uint32_t i = 0; i < calls; ++i) {
    plugin.run(64, {});
    if (plugin.left.size() > 1 << 20) {
      plugin.left.clear();
      plugin.right.clear();
    }
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  const double cpu = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
  // The length of sound comes from the whole number of calls made, so rounding `calls` down does
  // not skew the share.
  return cpu / (calls * 64.0 / RATE) / voices;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  const CompiledSong song = lumentide();
  LilvHost host;
  for (int slot : {3, 11, 2, 0}) {
    for (int notes : {1, 8}) {
      int voices = 0;
      const double share = cpuPerVoice(host, song, slot, notes, voices);
      std::printf("CPU per voice, %s with %d held notes (%d voices), 64-frame calls at 44.1 kHz: "
                  "%.3f %% of a core\n", song.names[slot].c_str(), notes, voices, 100.0 * share);
    }
  }
  // Set after the CPU measurement, which therefore runs without the counting.
  PluginInstance::aroundRun = countRun;
  // The fixed seed repeats the same sequence of choices in each soak; the time given decides how
  // far it gets.
  std::mt19937 random(1);
  const auto presets = host.presets();
  const auto begin = std::chrono::steady_clock::now();
  uint64_t calls = 0, frames = 0;
  int rounds = 0;
  bool bad = false;
  // The clock is read between rounds, so a round under way is finished even when the time is up,
  // unless a bad sample stops it.
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() < seconds &&
         !bad) {
    // Rounds 0 and 1 run at 44.1 kHz, round 2 at 48 kHz, and so on in threes.
    const double rate = rounds % 3 == 2 ? 48000.0 : 44100.0;
    std::vector<std::unique_ptr<PluginInstance>> plugins;
    for (size_t slot = 0; slot < song.params.size(); ++slot) {
      plugins.push_back(std::make_unique<PluginInstance>(host, rate));
      plugins.back()->setPatch(song.params[slot].data());
      plugins.back()->activate();
    }
    // A minute of the song per round, the instances call by call together.
    std::vector<size_t> next(plugins.size(), 0);
    uint64_t at = 0;
    const uint64_t length = static_cast<uint64_t>(rate * 60.0);
    while (at < length && !bad) {
      // One size for all instances, which keeps them at the same position `at`.
      const uint32_t n = std::uniform_int_distribution<uint32_t>(1, 8192)(random);
      for (size_t slot = 0; slot < plugins.size(); ++slot) {
        PluginInstance& plugin = *plugins[slot];
        std::vector<HostEvent> events;
        if (at == 0) events.push_back({0, {}, 0, 1.0f});
        const auto& track = song.tracks[slot];
        for (; next[slot] < track.size(); ++next[slot]) {
          // tickFrame counts at RATE, so the frame is scaled to this round's rate.
          const uint64_t frame = tickFrame(track[next[slot]].tick, song.tempo) * rate / RATE;
          // The event belongs to a later call; the cursor stays on it, so that call picks it up
          // first.
          if (frame >= at + n) break;
          const SongEvent& e = track[next[slot]];
          // Frames are relative to the call: with `at` at 10000, a note at 10250 gets 250.
          // Velocity 0 is sent as a note-off.
          events.push_back({static_cast<uint32_t>(frame > at ? frame - at : 0),
                            e.velocity == 0 ? std::vector<uint8_t>{0x80, e.note, 0}
                                            : std::vector<uint8_t>{0x90, e.note, static_cast<uint8_t>(std::min<int>(e.velocity, 127))}});
        }
        // Drawn per instance and call, so each of the four disturbances has a chance of 1 in 1000.
        const uint32_t dice = std::uniform_int_distribution<uint32_t>(0, 999)(random);
        // The NaN stays on the port until something else sets that control, or until the round
        // ends and its instances go.
        if (dice == 0) plugin.setControl(std::uniform_int_distribution<int>(0, PARAM_COUNT - 1)(random), NAN);
        // Gives whole numbers from -10 to 109.
        if (dice == 1) plugin.setControl(FX1_TYPE, static_cast<float>(random() % 120) - 10.0f);
        if (dice == 2 && !presets.empty()) {
          auto it = presets.begin();
          std::advance(it, random() % presets.size());
          plugin.applyPreset(it->second);
        }
        // Frame 0 at the front keeps the events sorted. The jump changes the reported position
        // alone; the song goes on from its own cursor.
        if (dice == 3) events.insert(events.begin(), {0, {}, static_cast<int64_t>(random() % 10000000), 1.0f});
        plugin.run(n, events);
        for (float s : plugin.left)
          if (!std::isfinite(s)) bad = true;
        // Emptied after each call, so the check covers new samples and the output does not pile
        // up.
        plugin.left.clear();
        plugin.right.clear();
        ++calls;
      }
      at += n;
      frames += n;
    }
    ++rounds;
  }
  PluginInstance::aroundRun = nullptr;
  std::printf("soak: %d rounds, %llu runs, %.0f s of sound per instance, %ld allocations or frees in run%s\n",
              rounds, static_cast<unsigned long long>(calls), frames / 44100.0, runAllocations,
              bad ? ", A SAMPLE THAT IS NOT FINITE" : "");
  // A sample that is not finite, or a single allocation or free inside a run, fails the soak.
  return bad || runAllocations != 0 ? 1 : 0;
}
