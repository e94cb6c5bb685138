// The instrument's LV2 run never allocates or frees on the host's thread, while patches
// with other effect kinds arrive (their states made off it), notes come and go and the
// transport jumps: a counting allocator watches every run. Its own program, as the counting allocator
// replaces malloc for the whole process (and is left out of the sanitizer build, whose
// allocator lilv's libraries mix with the C library's).
#include <gtest/gtest.h>

#include <random>

#include "plugins/lilv_host.h"
#include "plugins/song_cases.h"
#include "support/heap_counter.h"

namespace {

long runAllocations = 0, runFrees = 0;
void countRun(bool start) {
  heap_counter::Counts& counts = heap_counter::counts;
  if (start) {
    heap_counter::armForThisThread();
    return;
  }
  counts.armed = false;
  counts.oneThread = false;
  runAllocations += counts.allocations;
  runFrees += counts.frees;
}

TEST(BrsynthRun, NeitherAllocatesNorFreesWhilePatchesChangeAndTheTransportJumps) {
  const CompiledSong song = lumentide();
  LilvHost host;
  PluginInstance plugin(host, RATE);
  plugin.setPatch(song.params[11].data());
  plugin.activate();
  PluginInstance::aroundRun = countRun;
  runAllocations = 0;
  runFrees = 0;
  std::mt19937 random(5);
  for (int call = 0; call < 4000; ++call) {
    std::vector<HostEvent> events;
    const uint32_t n = std::uniform_int_distribution<uint32_t>(1, 2048)(random);
    if (call % 50 == 0) events.push_back({0, {}, call * 1000, 1.0f});   // a relocation
    events.push_back({0, {0x90, static_cast<uint8_t>(40 + call % 40), 100}});
    if (call % 7 == 0) events.push_back({n - 1, {0xB0, 123, 0}});
    if (call % 100 == 30) {
      // Another patch: new effect kinds, whose states the worker makes.
      const auto& bytes = song.params[(call / 100) % song.params.size()];
      plugin.setPatch(bytes.data());
    }
    plugin.run(n, events);
  }
  PluginInstance::aroundRun = nullptr;
  EXPECT_EQ(runAllocations, 0);
  EXPECT_EQ(runFrees, 0);
}

}  // namespace
