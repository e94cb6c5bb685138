// Solos through the player's mask: a silenced instrument takes its notes and draws its
// random numbers as before but is not rendered, and each solo must come out as the solo
// rendered by the output gain alone (every instrument rendered, the others at gain 0).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/song_player.h"
#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "runtime/memory.h"
#include "synth/instrument.h"
#include "synth/params.h"

namespace {

constexpr uint64_t SEED = 20261224;

enum class Silence { BY_MASK, BY_GAIN };

// The embedded song with the slots of mask silenced one way or the other.
std::vector<int16_t> render(uint32_t mask, Silence how, uint32_t threads) {
  Player* player = createEmbeddedSongPlayer(seededSource(SEED));
  EXPECT_NE(player, nullptr);
  if (how == Silence::BY_MASK) {
    silenceSlots(*player, mask);
  } else {
    for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot)
      if ((mask >> slot & 1u) && player->instruments[slot]) player->instruments[slot]->params[OUT_GAIN] = 0.0f;
  }
  int16_t* samples = nullptr;
  const uint32_t count = renderSong(*player, songLength(*player), &samples, nullptr, threads);
  std::vector<int16_t> pcm(samples, samples + count);
  // Everything goes back, so that a leak checker sees only real leaks.
  heapFree(samples);
  destroyPlayer(*player);
  heapFree(player);
  return pcm;
}

uint32_t occupiedSlots() {
  Player* player = createEmbeddedSongPlayer(MACHINE_COUNTER);
  uint32_t slots = 0;
  for (uint32_t slot = 0; slot < player->instrumentCount; ++slot)
    if (player->instruments[slot]) slots |= 1u << slot;
  destroyPlayer(*player);
  heapFree(player);
  return slots;
}

TEST(Solo, EverySoloOfTheEmbeddedSongIsTheSoloByGain) {
  const uint32_t occupied = occupiedSlots();
  ASSERT_NE(occupied, 0u);
  uint32_t n = 0;
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    if (!(occupied >> slot & 1u)) continue;
    const uint32_t others = occupied & ~(1u << slot);
    // One thread and the flow of jobs take turns, so both ways of rendering meet the mask.
    const uint32_t threads = n++ % 2 == 0 ? 1 : 4;
    const std::vector<int16_t> expected = render(others, Silence::BY_GAIN, 8);
    const std::vector<int16_t> solo = render(others, Silence::BY_MASK, threads);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(solo == expected) << "solo of slot " << slot << " on " << threads << " threads";
  }
}

uint64_t fnv1a(uint64_t hash, const int16_t* values, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(values);
  for (size_t i = 0; i < count * sizeof(int16_t); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}
constexpr uint64_t FNV_START = 14695981039346656037ull;

// All solos from one render, each as its own render with the others silenced gives it;
// a slot silenced in the player gives no solo.
TEST(Solo, OneRenderGivesEverySolo) {
  const uint32_t occupied = occupiedSlots();
  const uint32_t silenced = occupied & (~occupied + 1u);   // the first slot
  struct Solos {
    uint64_t digests[MAX_INSTRUMENTS + 1];   // the whole mix last
    uint32_t blocks[MAX_INSTRUMENTS + 1];
  } solos = {};
  for (uint64_t& digest : solos.digests) digest = FNV_START;
  Player* player = createEmbeddedSongPlayer(seededSource(SEED));
  ASSERT_NE(player, nullptr);
  silenceSlots(*player, silenced);
  const uint32_t blocks = renderSongSolos(
      *player, songLength(*player),
      [](void* context, uint32_t slot, uint32_t, const int16_t* pcm) {
        Solos& s = *static_cast<Solos*>(context);
        s.digests[slot] = fnv1a(s.digests[slot], pcm, 2 * BLOCK_FRAMES);
        ++s.blocks[slot];
      },
      &solos);
  destroyPlayer(*player);
  heapFree(player);
  ASSERT_GT(blocks, 0u);
  const std::vector<int16_t> whole = render(silenced, Silence::BY_MASK, 1);
  EXPECT_EQ(solos.blocks[WHOLE_MIX], blocks);
  EXPECT_EQ(solos.digests[WHOLE_MIX], fnv1a(FNV_START, whole.data(), whole.size())) << "the mix";
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    if (!(occupied >> slot & 1u) || (silenced >> slot & 1u)) {
      EXPECT_EQ(solos.blocks[slot], 0u) << slot;
      continue;
    }
    const std::vector<int16_t> alone = render(occupied & ~(1u << slot), Silence::BY_MASK, 1);
    EXPECT_EQ(solos.blocks[slot], blocks);
    EXPECT_EQ(solos.digests[slot], fnv1a(FNV_START, alone.data(), alone.size())) << "slot " << slot;
  }
}

// Muting a slot (a mix of all but one) and silencing all.
TEST(Solo, MutesAndSilenceMatchTheirRendersByGain) {
  const uint32_t occupied = occupiedSlots();
  const uint32_t first = occupied & (~occupied + 1u);
  for (uint32_t mask : {first, occupied}) {
    EXPECT_TRUE(render(mask, Silence::BY_MASK, 1) == render(mask, Silence::BY_GAIN, 8)) << mask;
  }
}

}  // namespace
