// The library's pre-render with its levels beside the pre-render alone and the levels'
// own render, which a caller needed before br_prerender filled the levels. Fastest of
// EXPORT_RUNS each, on one thread, four and all (the levels' render: one, as it runs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "../../include/brplayer.h"
#include "app/song_player.h"
#include "platform/platform.h"
#include "player/player.h"

namespace {

constexpr int EXPORT_RUNS = 5;
constexpr uint64_t SEED = 1;

// Keeps the minimum, since interference from the system only lengthens a run; the huge starting
// value gives way to the first measurement.
struct Fastest {
  double seconds = 1e30;
  void take(std::chrono::steady_clock::duration took) {
    seconds = std::min(seconds, std::chrono::duration<double>(took).count());
  }
};

bool copyStretch(void* context, const int16_t* values, uint32_t count) {
  auto& into = *static_cast<std::vector<int16_t>*>(context);
  into.insert(into.end(), values, values + count);
  return true;
}

// What br_prerender rendered before it filled the levels: the stream into memory.
void BM_PrerenderAlone(benchmark::State& state) {
  Fastest fastest;
  for (auto _ : state) {
    // Created before the clock starts, so unpacking and loading stay out of the figure. Its
    // storage remains until the process ends.
    Player* player = createEmbeddedSongPlayer(seededSource(SEED));
    std::vector<int16_t> samples;
    // Room for 25000 stereo blocks is set aside untimed, so copyStretch causes no reallocation up
    // to that length.
    samples.reserve(size_t{25000} * BR_BLOCK_FRAMES * 2);
    const auto start = std::chrono::steady_clock::now();
    const uint32_t threads = static_cast<uint32_t>(state.range(0));
    streamSong(*player, songLength(*player), 16, copyStretch, &samples, nullptr,
               threads == 0 ? platformProcessorCount() : threads);
    fastest.take(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(samples.data());
  }
  // The benchmark's own time covers the whole loop body, player creation included; this counter
  // holds only the clocked stretch.
  state.counters["seconds"] = fastest.seconds;
}
// The fixed iteration count makes the minimum one over exactly EXPORT_RUNS runs for each thread
// argument.
BENCHMARK(BM_PrerenderAlone)->ArgName("threads")->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kSecond)->Iterations(EXPORT_RUNS)->UseRealTime();

void BM_PrerenderWithLevels(benchmark::State& state) {
  Fastest fastest;
  for (auto _ : state) {
    br_player player = 0;
    br_open(nullptr, 0, BR_SEEDED, SEED, &player);
    const int16_t* pcm = nullptr;
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    // SkipWithError does not leave the loop body, so br_close below still runs after a failure.
    if (br_prerender(player, static_cast<uint32_t>(state.range(0)), nullptr, nullptr, &pcm, &frames) != BR_OK) state.SkipWithError("br_prerender");
    fastest.take(std::chrono::steady_clock::now() - start);
    br_close(player);
  }
  state.counters["seconds"] = fastest.seconds;
}
BENCHMARK(BM_PrerenderWithLevels)->ArgName("threads")->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kSecond)->Iterations(EXPORT_RUNS)->UseRealTime();

// Each iteration opens a new player, so no levels prepared by an earlier run can shorten the next.
void BM_LevelsRender(benchmark::State& state) {
  Fastest fastest;
  for (auto _ : state) {
    br_player player = 0;
    br_open(nullptr, 0, BR_SEEDED, SEED, &player);
    const auto start = std::chrono::steady_clock::now();
    if (br_prepare_levels(player, nullptr, nullptr) != BR_OK) state.SkipWithError("br_prepare_levels");
    fastest.take(std::chrono::steady_clock::now() - start);
    br_close(player);
  }
  state.counters["seconds"] = fastest.seconds;
}
// Here the minimum is taken over three runs.
BENCHMARK(BM_LevelsRender)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
