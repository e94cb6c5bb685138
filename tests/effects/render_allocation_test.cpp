// Renders a song that uses every effect kind and checks that, once the first block has
// created the effect states, rendering touches the heap no more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "effects/effect_chain.h"
#include "support/heap_counter.h"
#include "player/player.h"
#include "support/song_builder.h"
#include "synth/instrument.h"
#include "synth/params.h"

namespace {

using heap_counter::Window;

// Slot bytes 10..70 are the seven kinds; 80 an empty table entry, 120 past the tables.
TestTrack trackWithKinds(const uint8_t (&slots)[EFFECT_SLOT_COUNT]) {
  TestTrack track = neutralTrack();
  for (int k = 0; k < EFFECT_SLOT_COUNT; ++k) track.params[fxType(k)] = slots[k];
  track.params[DIST_AMOUNT] = 30;
  track.params[DELAY_LEFT] = 25;
  track.params[DELAY_RIGHT] = 37;
  track.params[DELAY_FEEDBACK] = 40;
  track.params[REVERB_WET] = 30;
  track.params[FLANGER_SPEED] = 2;
  track.params[FLANGER_FEEDBACK] = 30;
  track.params[FORMANT_WET] = 40;
  return track;
}

// The raw heap block behind an aligned state is kept in the 8 bytes before it.
void* rawBlock(void* state) { return *(static_cast<void**>(state) - 1); }

TEST(RenderAllocation, BlocksAfterTheFirstAllocateNothing) {
  const uint8_t forward[EFFECT_SLOT_COUNT] = {10, 20, 30, 40, 50, 60, 70, 0, 0, 0};
  const uint8_t backward[EFFECT_SLOT_COUNT] = {70, 60, 50, 40, 30, 20, 10, 80, 120, 0};
  TestTrack a = trackWithKinds(forward);
  TestTrack b = trackWithKinds(backward);
  for (uint32_t tick = 0; tick < 48; tick += 8) {
    addNote(a, tick, 6, static_cast<uint8_t>(48 + tick / 2));
    addNote(b, tick + 2, 3, static_cast<uint8_t>(60 + tick / 4));
    addNote(b, tick + 3, 5, static_cast<uint8_t>(67 + tick / 4));
  }
  const std::vector<uint8_t> song = buildSong(125, {a, b});

  auto player = std::make_unique<Player>();
  initPlayer(*player, MACHINE_COUNTER);
  setSampleRate(*player, 44100);
  loadSong(*player, song.data(), static_cast<uint32_t>(song.size()), 0.0f);
  ASSERT_EQ(player->instrumentCount, 2u);
  ASSERT_NE(player->instruments[0], nullptr);
  ASSERT_NE(player->instruments[1], nullptr);
  startPlayback(*player, 0.0f);

  const int16_t* block = nullptr;
  Window first;
  renderBlock(*player, &block);
  first.close();
  EXPECT_GE(first.allocations(), 14);   // seven states in each instrument
  for (int i = 0; i < 2; ++i) {
    const Instrument& instrument = *player->instruments[i];
    for (int k = 0; k < EFFECT_SLOT_COUNT; ++k) {
      const int32_t expected = (i == 0 ? forward : backward)[k] / 10;
      const int32_t type = expected <= 7 ? expected : 0;
      EXPECT_EQ(instrument.effects.types[k], type) << i << " slot " << k;
      EXPECT_EQ(instrument.effects.states[k] != nullptr, type != 0) << i << " slot " << k;
    }
  }

  // Six seconds of notes and their tails, then silence long enough for the gate to close.
  int peak = 0;
  Window steady;
  for (int n = 0; n < 1200; ++n) {
    renderBlock(*player, &block);
    for (uint32_t v = 0; v < 2 * BLOCK_FRAMES; ++v) peak = std::max(peak, std::abs(int(block[v])));
  }
  steady.close();
  EXPECT_EQ(steady.allocations(), 0);
  EXPECT_EQ(steady.frees(), 0);
  EXPECT_GT(peak, 0);

  // Destroying an instrument releases the states its slots still hold.
  for (int i = 0; i < 2; ++i) {
    std::vector<void*> raw;
    for (void* state : player->instruments[i]->effects.states)
      if (state) raw.push_back(rawBlock(state));
    Window destroy;
    destroyInstrument(player->instruments[i]);
    destroy.close();
    for (void* r : raw) EXPECT_TRUE(destroy.freed(r)) << i;
  }
}

}  // namespace
