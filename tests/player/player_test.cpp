/*
 * Drives a Player block by block and checks which notes are held, what is mixed and how long a
 * whole render gets. Most playback tests build song bytes with oneTrackSong, load them through
 * PlayerHolder, sometimes overwrite event times, and then read the result from heldVoices after
 * each 512-frame block. Play times are compared exactly, with blockEndAfter repeating the player's
 * own rounding. The RenderSong tests share file-scope progress counters, which have to be zeroed
 * before a render that reports to them.
 */
#include "player/player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "player_fixture.h"
#include "support/lumentide_expected.h"
#include "support/song_builder.h"
#include "synth/params.h"

namespace {

// One instrument whose events are given directly (ticks at 125 bpm).
std::vector<uint8_t> oneTrackSong(std::vector<TestEvent> events) {
  TestTrack track = neutralTrack();
  track.events = std::move(events);
  return buildSong(125, {track});
}

// The window arithmetic: the end in double precision, then rounded to a float.
float blockEndAfter(float playTime, uint32_t rate = 44100) {
  // Rounding the quotient to float before the addition could end one float away and break the
  // exact comparisons. From 0 at 44,100 Hz the first end is about 0.01161 s.
  return static_cast<float>(static_cast<double>(playTime) + 512.0 / rate);
}

// Returns null when the player is stopped, because renderBlock then leaves the pointer as it was.
const int16_t* render(Player& player) {
  const int16_t* block = nullptr;
  renderBlock(player, &block);
  return block;
}

TEST(Player, StartsEmptyAndStopped) {
  PlayerHolder h;
  const Player& p = *h.player;
  EXPECT_EQ(p.instrumentCount, 0u);
  EXPECT_FALSE(p.playing);
  EXPECT_EQ(p.masterVolume, 0.1f);
  EXPECT_EQ(p.tables.sampleRate, 44100u);
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    EXPECT_EQ(p.instruments[i], nullptr);
    EXPECT_EQ(p.tracks[i].count, 0u);
    // The element size is set even for empty tracks.
    EXPECT_EQ(p.tracks[i].elementSize, sizeof(NoteEvent));
  }
  EXPECT_EQ(songLength(p), 0.0f);
}

TEST(Player, StoppedRenderBlockLeavesEverythingAlone) {
  PlayerHolder h;
  h.load(oneTrackSong({{0, 60, 127}}));
  h.player->playTime = 3.25f;
  // The address matters here, not the value: a stopped renderBlock must not even redirect the
  // caller's pointer.
  const int16_t sentinel = 0;
  const int16_t* block = &sentinel;
  renderBlock(*h.player, &block);
  EXPECT_EQ(block, &sentinel);
  EXPECT_EQ(h.player->playTime, 3.25f);
  EXPECT_EQ(heldVoices(*h.player->instruments[0]), 0);

  startPlayback(*h.player, 0.0f);
  EXPECT_EQ(render(*h.player), h.player->pcmBlock);
  EXPECT_EQ(heldVoices(*h.player->instruments[0]), 1);
  stopPlayback(*h.player);   // releases what is held, keeps the play time
  EXPECT_FALSE(h.player->playing);
  EXPECT_EQ(heldVoices(*h.player->instruments[0]), 0);
  EXPECT_EQ(h.player->playTime, blockEndAfter(0.0f));
}

TEST(Player, WindowIncludesItsStartAndExcludesItsEnd) {
  const float start = 1.0f;
  const float end = blockEndAfter(start);
  for (bool atEnd : {false, true}) {
    PlayerHolder h;
    h.load(oneTrackSong({{0, 60, 127}}));
    // Set after loading, since a tick time would not fall exactly on a block boundary.
    h.events(0)[0].time = atEnd ? end : start;
    startPlayback(*h.player, start);
    render(*h.player);
    EXPECT_EQ(h.player->playTime, end);
    EXPECT_EQ(heldVoices(*h.player->instruments[0]), atEnd ? 0 : 1) << atEnd;
    // An event at the end of the first window belongs to the second, so it is neither lost nor
    // played twice.
    render(*h.player);
    EXPECT_EQ(heldVoices(*h.player->instruments[0]), 1) << atEnd;
  }
}

// Events are found window by window from where the last window ended; tracks whose
// times go back or hold a NaN (a tempo of 0) are searched whole, and a new start seeks.
TEST(Player, EveryEventFallsIntoItsWindowInAnyTimeOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<float> times;
  } cases[] = {
      {"ordered", {0.0f, 0.05f, 0.05f, 0.2f}},
      {"going back", {0.2f, 0.05f, 0.1f, 0.0f}},
      {"with a NaN", {0.05f, nan, 0.1f, 0.2f}},
  };
  for (const auto& c : cases) {
    std::vector<TestEvent> events;
    for (size_t k = 0; k < c.times.size(); ++k)
      events.push_back({0, static_cast<uint8_t>(60 + k), 127});
    // The first pass starts on a fresh player. The second has already played past every event, so
    // it fails if the search position survives a new start.
    for (int pass = 0; pass < 2; ++pass) {   // the second after a new start
      PlayerHolder h;
      h.load(oneTrackSong(events));
      h.player->instruments[0]->params[VOICE_COUNT] = 1.0f;   // every note its own voice
      for (size_t k = 0; k < c.times.size(); ++k) h.events(0)[k].time = c.times[k];
      if (pass == 1) {
        startPlayback(*h.player, 0.0f);
        // Thirty blocks cover about 0.348 s, beyond the latest event at 0.2 s.
        for (int block = 0; block < 30; ++block) render(*h.player);
        stopPlayback(*h.player);
      }
      startPlayback(*h.player, 0.0f);
      float start = 0.0f;
      for (int block = 0; block < 30; ++block) {
        const float end = blockEndAfter(start);
        render(*h.player);
        for (size_t k = 0; k < c.times.size(); ++k) {
          bool held = false;
          // The note number identifies the event, as event k plays note 60 + k.
          for (const Voice& voice : h.player->instruments[0]->voices)
            held = held || (voice.active && voice.note == static_cast<int32_t>(60 + k));
          // No event releases a note, so each one stays held from its window on. The event at 0.05
          // s is first held after block 4, whose window ends near 0.058 s. A NaN time compares
          // false with every end, so that event must never sound.
          EXPECT_EQ(held, c.times[k] < end) << c.name << ", pass " << pass << ", block "
                                             << block << ", event " << k;
        }
        start = end;
      }
    }
  }
}

TEST(Player, SixteenthNoteEventFallsIntoBlockTwenty) {
  PlayerHolder h;
  h.load(oneTrackSong({{2, 60, 127}}));
  // Two ticks of 0.12 s come out just below 0.24 in single precision. Block 20, counted from 0,
  // spans about 0.2322 to 0.2438 s and so contains it.
  ASSERT_EQ(h.events(0)[0].time, 0.23999998f);
  startPlayback(*h.player, 0.0f);
  for (int block = 0; block < 20; ++block) render(*h.player);
  EXPECT_EQ(heldVoices(*h.player->instruments[0]), 0);
  EXPECT_NEAR(h.player->playTime, 0.2321995, 1e-7);
  render(*h.player);
  EXPECT_EQ(heldVoices(*h.player->instruments[0]), 1);
  EXPECT_NEAR(h.player->playTime, 0.2438095, 1e-7);
}

TEST(Player, SameTimeEventsAreDispatchedInStoredOrder) {
  const struct { std::vector<TestEvent> events; int held; } cases[] = {
      {{{0, 60, 127}, {0, 60, 0}}, 0},                 // started and released
      {{{0, 60, 0}, {0, 60, 127}}, 1},                 // the release comes first
      {{{0, 60, 127}, {0, 62, 127}, {1, 60, 0}}, 2},   // the later off is not due yet
  };
  for (const auto& c : cases) {
    PlayerHolder h;
    h.load(oneTrackSong(c.events));
    startPlayback(*h.player, 0.0f);
    // One block covers only the first 0.0116 s: every event of tick 0 is due, while tick 1 at 0.12
    // s is not.
    render(*h.player);
    EXPECT_EQ(heldVoices(*h.player->instruments[0]), c.held);
  }
}

TEST(Player, SkipsNoteZeroEmptySlotsAndEventsBeforeTheStart) {
  PlayerHolder h;
  TestTrack a = neutralTrack(), b = neutralTrack();
  a.events = {{0, 0, 127}, {8, 60, 127}};   // note 0, then one before the start time
  b.events = {{9, 60, 127}};
  h.load(buildSong(125, {a, b}));
  // Also leaves the slot null, while the track keeps its event at 1.08 s. The 20 blocks run to
  // about 1.23 s, so the player meets that event with no instrument to play it.
  destroyInstrument(h.player->instruments[1]);   // its events have no instrument
  startPlayback(*h.player, 1.0f);                 // tick 8 is 0.96 s, tick 9 1.08 s
  for (int block = 0; block < 20; ++block) render(*h.player);
  EXPECT_EQ(heldVoices(*h.player->instruments[0]), 0);
  EXPECT_EQ(h.player->instruments[1], nullptr);
}

TEST(Player, MixesEachInstrumentWithGainElevenAndScalesByMasterVolume) {
  PlayerHolder h;
  h.load(oneTrackSong({{0, 60, 127}}));
  h.player->masterVolume = 0.4f;
  startPlayback(*h.player, 0.0f);
  bool heard = false;
  // Stops at the first block that is not silent, as comparing zeros would prove nothing about the
  // gains. The player's buffers still hold that block for the checks below.
  for (int block = 0; block < 40 && !heard; ++block) {
    const int16_t* pcm = render(*h.player);
    for (uint32_t i = 0; i < 2 * BLOCK_FRAMES; ++i) heard = heard || pcm[i] != 0;
  }
  ASSERT_TRUE(heard) << "a held note should be audible";
  // One instrument: the mix is 11 times its output, and the PCM block is the mix at 800.
  const Player& p = *h.player;
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t i = 0; i < BLOCK_FRAMES; ++i) {
      ASSERT_EQ(p.mix[c][i], 11.0f * p.instrumentOutput[0][c][i]) << c << " " << i;
    }
  }
  std::vector<float> left(p.mix[0], p.mix[0] + BLOCK_FRAMES);
  std::vector<float> right(p.mix[1], p.mix[1] + BLOCK_FRAMES);
  std::vector<int16_t> expected(2 * BLOCK_FRAMES);
  // The master volume enters only here and not in the mix: 0.4 goes with a scale of 800, or 2000
  // per unit of volume.
  toPcm16({left.data(), right.data()}, expected.data(), 800.0f, BLOCK_FRAMES);
  EXPECT_EQ(std::memcmp(expected.data(), p.pcmBlock, sizeof p.pcmBlock), 0);
}

// The callback takes no context, so its counts live at file scope. A test that forgets to zero
// progressCalls fails at the first block, where done is 1.
uint32_t progressCalls, progressDone, progressTotal;
void recordProgress(uint32_t done, uint32_t total) {
  EXPECT_EQ(done, progressCalls + 1);
  ++progressCalls;
  progressDone = done;
  progressTotal = total;
}

TEST(RenderSong, EmptySongRendersOneSilentBlock) {
  PlayerHolder h;
  int16_t* samples = nullptr;
  progressCalls = 0;
  // Length 0 still gives one block, which is 512 frames of two channels, or 1024 values.
  EXPECT_EQ(renderSong(*h.player, songLength(*h.player), &samples, recordProgress), 1024u);
  ASSERT_NE(samples, nullptr);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(samples[i], 0) << i;
  EXPECT_EQ(progressCalls, 1u);
  EXPECT_EQ(progressTotal, 1u);
  EXPECT_FALSE(h.player->playing);
  // The caller owns the rendered buffer and has to free it.
  std::free(samples);
}

TEST(RenderSong, PlayTimeAccumulatesInSinglePrecision) {
  // The embedded song's length on an empty player: 19,845 blocks of silence.
  PlayerHolder h;
  int16_t* samples = nullptr;
  progressCalls = 0;
  EXPECT_EQ(renderSong(*h.player, lumentide::LENGTH_SECONDS, &samples, recordProgress),
            lumentide::PCM_VALUES);
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(progressCalls, lumentide::BLOCKS);
  EXPECT_EQ(progressDone, lumentide::BLOCKS);
  EXPECT_EQ(progressTotal, lumentide::BLOCKS);
  // Each block's end is rounded to a float before the next one starts from it, and over 19,845
  // blocks these errors add up to about 0.023 s.
  EXPECT_EQ(h.player->playTime, 230.42314f);   // 230.4 if it were accumulated exactly
  EXPECT_FALSE(h.player->playing);
  std::free(samples);
}

TEST(RenderSong, BlockCountRoundsTheFramesAndAddsOneBlock) {
  PlayerHolder h;
  TestTrack track = neutralTrack();
  addNote(track, 0, 1920, 60);
  h.load(buildSong(125, {track}));
  EXPECT_EQ(songLength(*h.player), 230.39998f);
  // The length lies just under 230.4 s and gives 10,160,639 frames, one short of 19,845 full
  // blocks. That makes 19,844 whole blocks plus the extra one; an exact 230.4 would give 19,846.
  EXPECT_EQ(songBlockCount(*h.player, songLength(*h.player)), 19845u);   // 20,321,280 values

  const struct { uint32_t rate; float length; uint32_t blocks; } cases[] = {
      {44100, 0.0f, 1},     {44100, -0.0f, 1},
      {512, 1.0f, 2},       // an exact multiple still gets one more block
      {512, 0.9990234375f, 2},   // 511.5 frames round to 512...
      {1, 511.4f, 1},            // ...and 511.4 to 511
      {512, 2097150.0f, 2097151},   // the largest buffer: 4,294,965,248 bytes
  };
  for (const auto& c : cases) {
    setSampleRate(*h.player, c.rate);
    EXPECT_EQ(songBlockCount(*h.player, c.length), c.blocks) << c.rate << " " << c.length;
  }
}

TEST(RenderSong, RefusesLengthsThatDoNotFitOneBuffer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // At 512 Hz a second is one block of 2048 bytes, so 2,097,151 s plus the extra block needs 2^32
  // bytes. At 44,100 Hz, 24,348 is the first whole second beyond the limit. Negative zero is
  // accepted above, but -0.001 s rounds to -44 frames and is refused.
  const struct { uint32_t rate; float length; } cases[] = {
      {512, 2097151.0f},   // 2^32 bytes: one byte too many for a u32 count
      {44100, 24348.0f},   {44100, 1e9f},
      {44100, INFINITY},   {44100, nan},
      {44100, -0.001f},    {44100, -INFINITY},
  };
  for (const auto& c : cases) {
    PlayerHolder h;
    setSampleRate(*h.player, c.rate);
    // A marker: starting playback would replace it, so finding 7 afterwards shows that the refusal
    // comes before any change to the player.
    h.player->playTime = 7.0f;
    EXPECT_EQ(songBlockCount(*h.player, c.length), 0u) << c.length;
    int16_t dummy = 0;
    // Points at a real variable first, so the null below must have been written by renderSong.
    int16_t* samples = &dummy;
    progressCalls = 0;
    EXPECT_EQ(renderSong(*h.player, c.length, &samples, recordProgress), 0u) << c.length;
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(progressCalls, 0u);
    EXPECT_FALSE(h.player->playing);
    EXPECT_EQ(h.player->playTime, 7.0f);   // nothing was rendered
  }
}

}  // namespace
