/*
 * Gives the benchmarks repeatable input: the player's random source and the noise generator both
 * start from fixed seeds.
 */
#include "bench_support.h"

#include <random>

#include "platform/posix/posix_platform.h"
#include "runtime/float_mode.h"

namespace bench {

namespace {
constexpr float MASTER_VOLUME = 0.4f;
constexpr uint64_t SEED = 1;
}  // namespace

std::unique_ptr<Player> makePlayer(const uint8_t* song, uint32_t size) {
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);   // as every rendering thread runs
  auto player = std::make_unique<Player>();
  initPlayer(*player, seededSource(SEED));
  setSampleRate(*player, SAMPLE_RATE);
  if (song != nullptr) loadSong(*player, song, size, 0.0f);
  player->masterVolume = MASTER_VOLUME;
  return player;
}

TestBlock::TestBlock(uint32_t frames) : left(frames), right(frames) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  // One generator feeds both channels in turn, so left and right differ, and a shorter block
  // equals the beginning of a longer one.
  for (uint32_t i = 0; i < frames; ++i) {
    left[i] = noise(generator);
    right[i] = noise(generator);
  }
}

}  // namespace bench
