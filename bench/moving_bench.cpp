// A song that moves against the same notes without automation: song/examples/moving.song
// rendered whole with its lanes and with them taken out, on one thread and on all (a
// moving song renders on one thread whatever the count, so the two rows agree). The goal
// is at most 1.5 times the time of the song without lanes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "player/player.h"
#include "player/versioned_song.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t RATE = 44100;
constexpr float VOLUME = 0.4f;
constexpr uint64_t SEED = 1;
constexpr int RUNS = 5;

CompiledSong exampleSong() {
  std::ifstream file(BR_SOURCE_DIR "/song/examples/moving.song");
  std::stringstream text;
  text << file.rdbuf();
  ParseOptions options;
  options.libraryFolders = {BR_SOURCE_DIR "/song/patches"};
  return compileSong(parseSong(text.str(), options));
}

// The fastest of RUNS whole renders, in seconds, and the song's length.
double fastestRender(const std::vector<uint8_t>& bytes, uint32_t threads, double& songSeconds) {
  double fastest = 1e30;
  for (int run = 0; run < RUNS; ++run) {
    setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
    auto player = std::make_unique<Player>();
    initPlayer(*player, seededSource(SEED));
    setSampleRate(*player, RATE);
    loadVersionedSong(*player, bytes.data(), static_cast<uint32_t>(bytes.size()), 0.0f);
    player->masterVolume = VOLUME;
    int16_t* samples = nullptr;
    const auto start = Clock::now();
    const uint32_t values = renderSong(*player, songLength(*player), &samples, nullptr, threads);
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    songSeconds = double(values / 2) / RATE;
    heapFree(samples);
    destroyPlayer(*player);
  }
  return fastest;
}

void BM_MovingSongAgainstItsNotes(benchmark::State& state) {
  const uint32_t threads = state.range(0) == 0 ? platformProcessorCount() : static_cast<uint32_t>(state.range(0));
  CompiledSong song = exampleSong();
  const std::vector<uint8_t> moving = encodeSong(song);
  for (auto& points : song.points) points.clear();
  const std::vector<uint8_t> plain = encodeSong(song);
  double songSeconds = 0.0, automated = 0.0, notesOnly = 0.0;
  for (auto _ : state) {
    automated = fastestRender(moving, threads, songSeconds);
    notesOnly = fastestRender(plain, threads, songSeconds);
  }
  state.counters["x_realtime"] = songSeconds / automated;
  state.counters["x_realtime_without_lanes"] = songSeconds / notesOnly;
  state.counters["time_ratio"] = automated / notesOnly;
}
BENCHMARK(BM_MovingSongAgainstItsNotes)->ArgName("threads")->Arg(1)->Arg(0)
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

}  // namespace bench
