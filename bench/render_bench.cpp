// Render speed of the embedded song: time per block, the song as a multiple of real
// time, and the worst block. Run with `make bench`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "song/lumentide.h"

namespace {

constexpr uint32_t SAMPLE_RATE = 44100;

std::unique_ptr<Player> loadedPlayer() {
  platformUseDeterministicCounter(1);
  auto player = std::make_unique<Player>();
  initPlayer(*player);
  setSampleRate(*player, SAMPLE_RATE);
  loadSong(*player, LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE, 0.0f);
  player->masterVolume = 0.4f;
  return player;
}

// The whole song, block by block; the worst block is the figure that decides glitches.
void BM_RenderSong(benchmark::State& state) {
  auto player = loadedPlayer();
  const float length = songLength(*player);
  const uint32_t blocks = songBlockCount(*player, length);
  double worst = 0.0;
  for (auto _ : state) {
    startPlayback(*player, 0.0f);
    for (uint32_t b = 0; b < blocks; ++b) {
      const int16_t* block = nullptr;
      auto start = std::chrono::steady_clock::now();
      renderBlock(*player, &block);
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      worst = std::max(worst, took.count());
      benchmark::DoNotOptimize(block);
    }
    stopPlayback(*player);
  }
  const double blockSeconds = double(BLOCK_FRAMES) / SAMPLE_RATE;
  state.counters["blocks"] = blocks;
  state.counters["worst_block_ms"] = worst * 1e3;
  state.counters["worst_block_budget_pct"] = 100.0 * worst / blockSeconds;
  state.counters["x_realtime"] = benchmark::Counter(
      double(blocks) * blockSeconds * double(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderSong)->Unit(benchmark::kSecond)->Iterations(1);

// The song's last seconds and then its release tails: the time per block must stay
// flat while the tails decay towards denormal range (flush-to-zero keeps it so).
void BM_ReleaseTail(benchmark::State& state) {
  constexpr int TAIL_BLOCKS = 1000;
  constexpr int WINDOW = 100;
  auto player = loadedPlayer();
  const float length = songLength(*player);
  for (auto _ : state) {
    startPlayback(*player, length - 4.0f);
    const int16_t* block = nullptr;
    while (player->playTime < length) renderBlock(*player, &block);
    double early = 0.0, late = 0.0;
    for (int b = 0; b < TAIL_BLOCKS; ++b) {
      auto start = std::chrono::steady_clock::now();
      renderBlock(*player, &block);
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (b < WINDOW) early += took.count();
      if (b >= TAIL_BLOCKS - WINDOW) late += took.count();
    }
    stopPlayback(*player);
    state.counters["early_tail_us_per_block"] = early / WINDOW * 1e6;
    state.counters["late_tail_us_per_block"] = late / WINDOW * 1e6;
  }
}
BENCHMARK(BM_ReleaseTail)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
