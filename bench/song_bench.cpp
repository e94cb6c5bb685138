// Whole songs: the embedded song's export as a multiple of real time and its memory
// peak, its slowest block and release tails, and the slowest block of the stress song.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "bench_support.h"
#include "heap_peak.h"
#include "platform/platform.h"
#include "runtime/memory.h"
#include "song/lumentide.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double MEGABYTE = 1024.0 * 1024.0;
constexpr uint32_t STRESS_BLOCKS = 400;   // about 4.6 s of held notes

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The export as the program runs it: load, render the whole song into one buffer, on
// the given number of threads (0: one per processor, as the program does). Other work
// on the machine only ever slows a run down, so the fastest of several runs is the
// figure; the median run is shown beside it.
constexpr int EXPORT_RUNS = 5;

void BM_Export(benchmark::State& state) {
  const uint32_t threads =
      state.range(0) == 0 ? platformProcessorCount() : static_cast<uint32_t>(state.range(0));
  std::vector<double> seconds;
  double songSeconds = 0.0;
  size_t peakBytes = 0;
  for (auto _ : state) {
    resetHeapPeak();
    const size_t before = heapHeld();
    auto player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
    const float length = songLength(*player);
    int16_t* samples = nullptr;
    const auto start = Clock::now();
    const uint32_t values = renderSong(*player, length, &samples, nullptr, threads);
    seconds.push_back(secondsSince(start));
    peakBytes = std::max(peakBytes, heapPeak() - before);
    songSeconds = double(values / 2) / SAMPLE_RATE;
    heapFree(samples);
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["x_realtime"] = songSeconds / seconds.front();
  state.counters["x_realtime_median"] = songSeconds / seconds[seconds.size() / 2];
  state.counters["heap_peak_MB"] = double(peakBytes) / MEGABYTE;
}
BENCHMARK(BM_Export)->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)
    ->Unit(benchmark::kSecond)->Iterations(EXPORT_RUNS)->UseRealTime();

// Times every block of a render; the slowest decides whether listening glitches. The
// song renders several times from its start, the same samples each time, and each
// block counts with its fastest pass: a pass that other work on the machine
// interrupted says nothing of the block. The first block of the first pass, which also
// creates the effect states, is reported on its own; the slowest block of the first
// pass alone is shown too.
constexpr int BLOCK_PASSES = 3;

struct BlockTimes {
  double first = 0.0;
  double slowest = 0.0;
  double slowestOnePass = 0.0;
  double total = 0.0;
};

BlockTimes timeBlocks(Player& player, uint32_t blocks) {
  BlockTimes times;
  std::vector<double> fastest(blocks, std::numeric_limits<double>::infinity());
  for (int pass = 0; pass < BLOCK_PASSES; ++pass) {
    startPlayback(player, 0.0f);
    for (uint32_t b = 0; b < blocks; ++b) {
      const int16_t* block = nullptr;
      const auto start = Clock::now();
      renderBlock(player, &block);
      const double took = secondsSince(start);
      benchmark::DoNotOptimize(block);
      fastest[b] = std::min(fastest[b], took);
      if (pass > 0) continue;
      if (b == 0) {
        times.first = took;
      } else {
        times.slowestOnePass = std::max(times.slowestOnePass, took);
      }
    }
    stopPlayback(player);
  }
  for (uint32_t b = 1; b < blocks; ++b) times.slowest = std::max(times.slowest, fastest[b]);
  for (uint32_t b = 0; b < blocks; ++b) times.total += fastest[b];
  return times;
}

void reportBlocks(benchmark::State& state, const BlockTimes& times, uint32_t blocks) {
  state.counters["first_block_ms"] = times.first * 1e3;
  state.counters["slowest_block_ms"] = times.slowest * 1e3;
  state.counters["slowest_pct_of_play"] = 100.0 * times.slowest / BLOCK_SECONDS;
  state.counters["slowest_one_pass_ms"] = times.slowestOnePass * 1e3;
  state.counters["mean_block_ms"] = times.total / blocks * 1e3;
}

void BM_EmbeddedSongBlocks(benchmark::State& state) {
  auto player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
  const uint32_t blocks = songBlockCount(*player, songLength(*player));
  BlockTimes times;
  for (auto _ : state) times = timeBlocks(*player, blocks);
  reportBlocks(state, times, blocks);
}
BENCHMARK(BM_EmbeddedSongBlocks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_StressSongBlocks(benchmark::State& state) {
  const std::vector<uint8_t> song = stressSong();
  auto player = makePlayer(song.data(), static_cast<uint32_t>(song.size()));
  BlockTimes times;
  for (auto _ : state) times = timeBlocks(*player, STRESS_BLOCKS);
  reportBlocks(state, times, STRESS_BLOCKS);
}
BENCHMARK(BM_StressSongBlocks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The song's last seconds and then its release tails: the time per block must stay
// flat while the tails decay towards denormal range (flush-to-zero keeps it so).
void BM_ReleaseTail(benchmark::State& state) {
  constexpr int TAIL_BLOCKS = 1000;
  constexpr int WINDOW = 100;
  auto player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
  const float length = songLength(*player);
  for (auto _ : state) {
    startPlayback(*player, length - 4.0f);
    const int16_t* block = nullptr;
    while (player->playTime < length) renderBlock(*player, &block);
    double early = 0.0, late = 0.0;
    for (int b = 0; b < TAIL_BLOCKS; ++b) {
      const auto start = Clock::now();
      renderBlock(*player, &block);
      const double took = secondsSince(start);
      if (b < WINDOW) early += took;
      if (b >= TAIL_BLOCKS - WINDOW) late += took;
    }
    stopPlayback(*player);
    state.counters["early_tail_us_per_block"] = early / WINDOW * 1e6;
    state.counters["late_tail_us_per_block"] = late / WINDOW * 1e6;
  }
}
BENCHMARK(BM_ReleaseTail)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

}  // namespace bench
