#include "player/song_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/player.h"
#include "player_fixture.h"
#include "support/song_builder.h"

namespace {

constexpr uint32_t RATE = 44100;

// The player's own clock: the play time after each block of a player that holds no
// song (so that a long stretch costs little), block 0's start first.
std::vector<float> playerBlockStarts(uint32_t blocks) {
  PlayerHolder holder;
  startPlayback(*holder.player, 0.0f);
  std::vector<float> starts = {holder.player->playTime};
  for (uint32_t b = 0; b < blocks; ++b) {
    const int16_t* block = nullptr;
    renderBlock(*holder.player, &block);
    starts.push_back(holder.player->playTime);
  }
  return starts;
}

// The block whose window holds the time, found in the player's own starts.
uint32_t windowOf(const std::vector<float>& starts, float time) {
  uint32_t block = 0;
  while (block + 1 < starts.size() && starts[block + 1] <= time) ++block;
  return block;
}

TEST(SongClock, BlocksStartWhereThePlayersPlayTimeDoes) {
  const std::vector<float> starts = playerBlockStarts(200000);   // about 38 minutes
  float start = 0.0f;
  for (uint32_t b = 0; b < starts.size(); ++b) {
    ASSERT_EQ(start, starts[b]) << "block " << b;
    start = nextBlockStart(start, RATE);
  }
  for (uint32_t b : {0u, 1u, 2u, 1000u, 86132u, 199999u}) {
    EXPECT_EQ(blockStart(b, RATE), starts[b]) << b;
    EXPECT_EQ(blockHolding(starts[b], RATE, 1u << 21), b) << b;
    if (b > 0) {
      const float before = nextafterf(starts[b], 0.0f);
      EXPECT_EQ(blockHolding(before, RATE, 1u << 21), b - 1) << b;
    }
  }
  EXPECT_EQ(blockHolding(1e9f, RATE, 77), 77u) << "the limit bounds the walk";
}

// Each tempo times its ticks as the loader does; the tick's event is dispatched in the
// block whose window holds that time, and it is heard from there on, never before.
TEST(SongClock, TicksAreTheLoadersTimesAndAreHeardFromTheBlockThatDispatchesThem) {
  const uint16_t tempos[] = {1, 60, 97, 125, 128, 240, 999, 65535};
  const uint32_t ticks[] = {0, 1, 3, 4, 15, 16, 17, 255, 1000, 4097, 65535, 131000};
  const std::vector<float> starts = playerBlockStarts(220000);
  for (uint16_t tempo : tempos) {
    TestTrack track = neutralTrack();
    for (uint32_t tick : ticks) addNote(track, tick, 1, 60);
    PlayerHolder holder;
    holder.load(buildSong(tempo, {track}));
    const NoteEvent* events = holder.events(0);
    for (uint32_t k = 0; k < sizeof ticks / sizeof ticks[0]; ++k) {
      const uint32_t tick = ticks[k];
      const float time = events[2 * k].time;   // the note-on; its note-off follows
      ASSERT_EQ(tickTime(tempo, tick), time) << tempo << " bpm, tick " << tick;
      EXPECT_EQ(timeOfTick(tempo, static_cast<double>(tick)), time);
      EXPECT_NEAR(tickAt(tempo, time), tick, 1e-6 * (tick + 1));
      if (!(time < starts.back())) continue;
      const uint32_t block = windowOf(starts, time);
      EXPECT_EQ(blockHolding(time, RATE, 1u << 21), block) << tempo << " bpm, tick " << tick;
      EXPECT_GE(tickHeardAt(tempo, starts[block], RATE, 1u << 21), tick);
      EXPECT_GE(lastTickBefore(tempo, starts[block + 1]), tick);
      if (block > 0) {
        EXPECT_LT(lastTickBefore(tempo, starts[block]), tick) << tempo << " " << tick;
      }
    }
  }
}

TEST(SongClock, BarBeatTickAndTicksMapBothWaysWithinTheClocksRange) {
  struct Case {
    uint64_t tick;
    BarBeatTick at;
  };
  const Case cases[] = {{0, {1, 1, 0}},   {3, {1, 1, 3}},   {4, {1, 2, 0}},
                        {15, {1, 4, 3}},  {16, {2, 1, 0}},  {CLOCK_TICKS - 1, {1048576, 4, 3}}};
  for (const Case& c : cases) {
    const BarBeatTick at = barBeatTickOf(c.tick);
    EXPECT_EQ(at.bar, c.at.bar) << c.tick;
    EXPECT_EQ(at.beat, c.at.beat) << c.tick;
    EXPECT_EQ(at.tick, c.at.tick) << c.tick;
    uint64_t back = 0;
    ASSERT_TRUE(tickOfBarBeatTick(c.at, &back)) << c.tick;
    EXPECT_EQ(back, c.tick);
  }
  const BarBeatTick refused[] = {{0, 1, 0}, {1, 0, 0}, {1, 5, 0}, {1, 1, 4}, {1048577, 1, 0},
                                 {0xFFFFFFFFu, 4, 3}};
  for (const BarBeatTick& at : refused) {
    uint64_t tick = 0;
    EXPECT_FALSE(tickOfBarBeatTick(at, &tick)) << at.bar << ":" << at.beat << ":" << at.tick;
  }
  // A song spans the bars up to its last event's; an event on a bar's start ends the bar
  // before it, whatever the rounding of the time's quotient.
  for (uint16_t tempo : {1, 97, 125, 1000, 65535}) {
    EXPECT_EQ(barsUpTo(tempo, 0.0f), 1u);
    for (uint32_t bar : {1u, 2u, 40u, 977u, 4095u}) {
      EXPECT_EQ(barsUpTo(tempo, tickTime(tempo, bar * TICKS_PER_BAR)), bar) << tempo << " " << bar;
      EXPECT_EQ(barsUpTo(tempo, tickTime(tempo, bar * TICKS_PER_BAR + 1)), bar + 1) << tempo;
    }
  }
  EXPECT_EQ(lastTickBefore(125, 1e12), CLOCK_TICKS) << "beyond the ticks a float tells apart";
  EXPECT_EQ(lastTickBefore(125, 0.0), 0u);
}

}  // namespace
