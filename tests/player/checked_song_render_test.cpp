// Outside song files reach the trusting loader once checkSong accepts them: random
// mutations of real streams (bytes changed, cut, appended; parameters up to 2.55) must
// load and render without faults, to a finite mix and bounded PCM. Run under the sanitizers this covers memory safety too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "player/player_fixture.h"
#include "player/song_check.h"
#include "song/lumentide.h"
#include "support/song_builder.h"

namespace {

constexpr int MUTANTS = 300;
constexpr int BLOCKS_PER_MUTANT = 20;
constexpr size_t PARAMETERS_AT = 32;   // of the embedded song: 12 instruments

std::vector<uint8_t> mutate(std::vector<uint8_t> song, std::mt19937& rng) {
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 4) {
      case 0: if (!song.empty()) song[rng() % song.size()] = uint8_t(rng()); break;
      case 1: if (!song.empty()) song.resize(rng() % song.size()); break;
      case 2: song.push_back(uint8_t(rng())); break;
      default:
        if (song.size() > PARAMETERS_AT + 112) song[PARAMETERS_AT + rng() % 112] = uint8_t(rng());
    }
  }
  return song;
}

TEST(CheckedSongRender, AcceptedMutantsLoadAndRender) {
  TestTrack track = neutralTrack();
  addNote(track, 0, 4, 60);
  addNote(track, 2, 8, 64);
  const std::vector<std::vector<uint8_t>> originals = {
      {LUMENTIDE_SONG, LUMENTIDE_SONG + LUMENTIDE_SONG_SIZE}, buildSong(125, {track, track})};

  PlayerHolder holder(seededSource(7));
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int i = 0; i < MUTANTS; ++i) {
    std::vector<uint8_t> song = mutate(originals[rng() % originals.size()], rng);
    const char* problem = nullptr;
    if (!checkSong(song.data(), uint32_t(song.size()), &problem)) continue;
    ++accepted;
    holder.load(song);
    ASSERT_LE(holder.player->instrumentCount, MAX_INSTRUMENTS);
    startPlayback(*holder.player, 0.0f);
    for (int b = 0; b < BLOCKS_PER_MUTANT; ++b) {
      const int16_t* block = nullptr;
      renderBlock(*holder.player, &block);
      ASSERT_NE(block, nullptr);
      // Whatever the parameters, the mix stays a number and the PCM is that mix clamped
      // to 16 bits, never wrapped around.
      const Player& p = *holder.player;
      const float gain = p.masterVolume * PCM_GAIN_FACTOR;
      for (uint32_t f = 0; f < BLOCK_FRAMES; ++f) {
        for (int channel = 0; channel < 2; ++channel) {
          const float sample = p.mix[channel][f];
          ASSERT_TRUE(std::isfinite(sample)) << "mutant " << i << " block " << b;
          const float clamped = std::min(32767.0f, std::max(-32768.0f, sample * gain));
          ASSERT_EQ(block[2 * f + channel], static_cast<int16_t>(std::nearbyint(clamped)))
              << "mutant " << i << " block " << b << " frame " << f;
        }
      }
    }
    stopPlayback(*holder.player);
  }
  EXPECT_GT(accepted, MUTANTS / 10);   // the mutations must not all be rejected
}

}  // namespace
