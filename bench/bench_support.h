// What the benchmarks share: a loaded player, a block of test signal and the figures of
// real time.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "player/player.h"

namespace bench {

constexpr uint32_t SAMPLE_RATE = 44100;
constexpr double BLOCK_SECONDS = double(BLOCK_FRAMES) / SAMPLE_RATE;

// A player with filled tables at 44,100 Hz, master volume 0.4, seeded counter, holding
// the song (none when song is null).
std::unique_ptr<Player> makePlayer(const uint8_t* song = nullptr, uint32_t size = 0);

// Two channels of one block of uniform noise in [-0.5, 0.5], the same on every call.
struct TestBlock {
  std::vector<float> left, right;
  explicit TestBlock(uint32_t frames = BLOCK_FRAMES);
  StereoBuffer buffer() { return {left.data(), right.data()}; }
};

// The song built by stressSong(): 12 instruments, every voice of each held with ten
// unison copies, noise, all four filters and several effects.
std::vector<uint8_t> stressSong();

}  // namespace bench
