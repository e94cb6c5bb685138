// The library with a song of the second version: its positions go through the tempo map
// and the metres, its notes start on their own frames, and it renders as brrender does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "brplayer.h"
#include "support/moving_song_builder.h"
#include "support/song_builder.h"

namespace {

constexpr double RATE = 44100.0;

// 4 ticks a beat; 120 bpm ramping to 60 over bar 2, a bar of 3/4 from bar 3.
MovingTestSong song() {
  MovingTestSong s;
  s.tempo = {{0, 12000, 0}, {16, 12000, 1}, {32, 6000, 0}};
  s.metres = {{0, 4, 4}, {2, 3, 4}};
  s.tracks.push_back(movingTrackOf(neutralTrack().params));
  for (uint32_t t : {0u, 5u, 16u, 23u, 32u, 45u}) addMovingNote(s.tracks[0], t, 1, 60);
  return s;
}

// The plain time of a tick: 1/8 s a tick to tick 16; over the ramp (60/4 s a tick per
// bpm) the integral of 1/bpm, a logarithm, to tick 32; 1/4 s a tick after it.
double secondsOf(double tick) {
  if (tick <= 16) return tick / 8.0;
  if (tick <= 32) {
    const double x = tick - 16;
    return 2.0 + 15.0 * 16.0 / -60.0 * std::log((120.0 - 60.0 * x / 16.0) / 120.0);
  }
  return 2.0 + 15.0 * 16.0 / 60.0 * std::log(2.0) + (tick - 32) / 4.0;
}

TEST(MovingLibrary, PositionsFollowTheTempoMapAndNotesTheirFrames) {
  const std::vector<uint8_t> bytes = buildMovingSong(song());
  br_player player = 0;
  ASSERT_EQ(br_open(bytes.data(), uint32_t(bytes.size()), BR_SEEDED, 5, &player), BR_OK) << br_message(player);
  const struct {
    br_bar_beat_tick at;
    double tick;
  } cases[] = {{{1, 1, 0}, 0}, {{2, 1, 0}, 16}, {{2, 3, 2}, 26}, {{3, 1, 0}, 32}, {{3, 3, 1}, 41}, {{4, 1, 0}, 44}};
  for (const auto& c : cases) {
    uint64_t frame = 0;
    ASSERT_EQ(br_bar_beat_tick_to_frame(player, &c.at, &frame), BR_OK) << br_message(player);
    EXPECT_EQ(frame, uint64_t(std::floor(secondsOf(c.tick) * RATE + 0.5))) << c.tick;
    br_bar_beat_tick back = {};
    ASSERT_EQ(br_frame_to_bar_beat_tick(player, frame, &back), BR_OK);
    EXPECT_EQ(back.bar, c.at.bar);
    EXPECT_EQ(back.beat, c.at.beat);
    EXPECT_EQ(back.tick, c.at.tick);
  }
  const br_bar_beat_tick past = {3, 4, 0};   // bar 3 has three beats
  uint64_t frame = 0;
  EXPECT_EQ(br_bar_beat_tick_to_frame(player, &past, &frame), BR_ERROR_ARGUMENT);
  br_event events[8];
  uint32_t count = 0;
  ASSERT_EQ(br_events(player, events, 8, &count), BR_OK);
  ASSERT_EQ(count, 6u);
  const double ticks[] = {0, 5, 16, 23, 32, 45};
  for (uint32_t e = 0; e < count; ++e)
    EXPECT_EQ(events[e].onset_frame, uint64_t(std::floor(secondsOf(ticks[e]) * RATE + 0.5))) << e;
  EXPECT_EQ(br_close(player), BR_OK);
}

}  // namespace
