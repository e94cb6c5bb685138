// br_swap_song, the live link's call: a new version at the next block, whose unchanged
// instruments play on sample for sample, whose sync and positions follow it, and bytes
// that are no song leave the old one playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "../../include/brplayer.h"
#include "support/moving_song_builder.h"
#include "support/song_builder.h"
#include "support/test_process.h"

namespace {

using namespace test_process;

constexpr uint64_t SEED = 7;
constexpr uint32_t BLOCK = BR_BLOCK_FRAMES;
constexpr size_t WAV_HEADER = 44;
constexpr uint32_t LEAD = 0;
constexpr uint32_t BASS = 1;
// Inside a block, so that the block in hand is handed out before the new song's start.
constexpr uint32_t SWAP_FRAME = 20 * BLOCK + 300;
constexpr uint32_t AFTER_FRAMES = 40 * BLOCK;

// Eight seconds of a lead and a bass; the bass's note (and the tempo) vary by version.
std::vector<uint8_t> song(uint8_t bassNote, uint16_t tempo = 120) {
  TestTrack lead = neutralTrack();
  TestTrack bass = neutralTrack();
  for (uint32_t tick = 0; tick < 64; tick += 2) addNote(lead, tick, 1, 60 + tick % 12);
  for (uint32_t tick = 0; tick < 64; tick += 4) addNote(bass, tick, 3, bassNote);
  return buildSong(tempo, {lead, bass});
}

struct Opened {
  br_player player = 0;
  explicit Opened(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(br_open(bytes.data(), static_cast<uint32_t>(bytes.size()), BR_SEEDED, SEED, &player), BR_OK)
        << br_message(player);
  }
  ~Opened() { br_close(player); }
};

std::vector<int16_t> rendered(br_player player, uint32_t frames) {
  std::vector<int16_t> pcm(frames * 2);
  EXPECT_EQ(br_render(player, pcm.data(), frames), BR_OK) << br_message(player);
  return pcm;
}

std::vector<int16_t> joined(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first song rendered whole by br_render (a mask: only those slots heard).
std::vector<int16_t> uninterrupted(const std::vector<uint8_t>& bytes, uint32_t mask) {
  Opened opened(bytes);
  EXPECT_EQ(br_set_render_mask(opened.player, mask), BR_OK);
  return rendered(opened.player, SWAP_FRAME + AFTER_FRAMES);
}

// The first song to SWAP_FRAME, then the second swapped in and rendered on.
std::vector<int16_t> swappedAt(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                               uint32_t mask, uint32_t* changed) {
  Opened opened(first);
  EXPECT_EQ(br_set_render_mask(opened.player, mask), BR_OK);
  std::vector<int16_t> before = rendered(opened.player, SWAP_FRAME);
  EXPECT_EQ(br_swap_song(opened.player, second.data(), static_cast<uint32_t>(second.size()), changed), BR_OK)
      << br_message(opened.player);
  uint64_t position = 0;
  EXPECT_EQ(br_position(opened.player, &position), BR_OK);
  EXPECT_EQ(position, SWAP_FRAME) << "the same tempo keeps the position";
  return joined(before, rendered(opened.player, AFTER_FRAMES));
}

bool sameFrames(const std::vector<int16_t>& a, const std::vector<int16_t>& b, uint32_t from, uint32_t to) {
  return std::memcmp(a.data() + from * 2, b.data() + from * 2, (to - from) * 4) == 0;
}

TEST(SongSwap, UnchangedInstrumentsPlayOnSampleForSampleAndTheChangedOnesChangeAtTheNextBlock) {
  const std::vector<uint8_t> first = song(36);
  const std::vector<uint8_t> second = song(43);
  const uint32_t nextBlock = (SWAP_FRAME / BLOCK + 1) * BLOCK;
  struct Case {
    const char* what;
    const std::vector<uint8_t>& to;
    uint32_t mask;
    uint32_t changed;
    bool sameAfter;
  };
  const Case cases[] = {
      {"the same bytes", first, 0xFFFFFFFFu, 0, true},
      {"another bass, the lead heard", second, 1u << LEAD, 1, true},
      {"another bass, the whole mix", second, 0xFFFFFFFFu, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int16_t> expected = uninterrupted(first, c.mask);
    uint32_t changed = 99;
    const std::vector<int16_t> got = swappedAt(first, c.to, c.mask, &changed);
    EXPECT_EQ(changed, c.changed);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(sameFrames(got, expected, 0, nextBlock)) << "the block in hand is the old song's";
    EXPECT_EQ(sameFrames(got, expected, nextBlock, SWAP_FRAME + AFTER_FRAMES), c.sameAfter);
  }
}

TEST(SongSwap, TheSyncAndThePositionFollowTheNewSong) {
  const std::vector<uint8_t> first = song(36);
  Opened opened(first);
  rendered(opened.player, SWAP_FRAME);
  br_bar_beat_tick before;
  ASSERT_EQ(br_frame_to_bar_beat_tick(opened.player, SWAP_FRAME, &before), BR_OK);
  // Twice the tempo: the same bar and beat lie at half the frame.
  const std::vector<uint8_t> faster = song(43, 240);
  ASSERT_EQ(br_swap_song(opened.player, faster.data(), static_cast<uint32_t>(faster.size()), nullptr), BR_OK);
  uint64_t position = 0;
  ASSERT_EQ(br_position(opened.player, &position), BR_OK);
  EXPECT_LT(position, SWAP_FRAME * 3 / 4);
  br_bar_beat_tick after;
  ASSERT_EQ(br_frame_to_bar_beat_tick(opened.player, position, &after), BR_OK);
  EXPECT_EQ(after.bar, before.bar);
  EXPECT_EQ(after.beat, before.beat);
  br_song_info info;
  ASSERT_EQ(br_song_info_of(opened.player, &info), BR_OK);
  EXPECT_EQ(info.tempo, 240u);
  br_sync sync;
  ASSERT_EQ(br_sync_at(opened.player, BASS, position, &sync), BR_OK);
  EXPECT_EQ(sync.note, 43u);
  // Levels are known from the swap on, for the blocks br_render renders.
  rendered(opened.player, 4 * BLOCK);
  ASSERT_EQ(br_sync_at(opened.player, BASS, position + 2 * BLOCK, &sync), BR_OK);
  EXPECT_EQ(sync.has_levels, 1u);
}

// A player that does not play takes the new song whole: its pre-render is the new song's,
// as a player opened on it renders it; the old buffer is given back.
TEST(SongSwap, AnIdlePlayerTakesTheNewSongForItsNextStart) {
  const std::vector<uint8_t> first = song(36);
  const std::vector<uint8_t> second = song(43);
  Opened fresh(second);
  const int16_t* expected = nullptr;
  uint64_t expectedFrames = 0;
  ASSERT_EQ(br_prerender(fresh.player, 2, nullptr, nullptr, &expected, &expectedFrames), BR_OK);
  Opened opened(first);
  const int16_t* pcm = nullptr;
  uint64_t frames = 0;
  ASSERT_EQ(br_prerender(opened.player, 2, nullptr, nullptr, &pcm, &frames), BR_OK);
  ASSERT_EQ(br_swap_song(opened.player, second.data(), static_cast<uint32_t>(second.size()), nullptr), BR_OK);
  EXPECT_EQ(br_play_prerendered(opened.player, nullptr), BR_ERROR_STATE);
  ASSERT_EQ(br_prerender(opened.player, 2, nullptr, nullptr, &pcm, &frames), BR_OK);
  ASSERT_EQ(frames, expectedFrames);
  EXPECT_EQ(std::memcmp(pcm, expected, frames * 4), 0);
}

// A song of the second version swapped in, idle and while br_render renders: its events
// and positions are those of a player opened on it.
TEST(SongSwap, ASongOfTheSecondVersionBringsItsTempoMap) {
  MovingTestSong moving;
  moving.tempo = {{0, 12000, 0}, {16, 12000, 1}, {32, 6000, 0}};
  moving.metres = {{0, 4, 4}, {2, 3, 4}};
  moving.tracks.push_back(movingTrackOf(neutralTrack().params));
  for (uint32_t t : {0u, 5u, 16u, 23u, 32u, 45u}) addMovingNote(moving.tracks[0], t, 1, 60);
  const std::vector<uint8_t> second = buildMovingSong(moving);
  Opened fresh(second);
  const br_bar_beat_tick bar3 = {3, 1, 0};
  uint64_t expectedBar3 = 0;
  ASSERT_EQ(br_bar_beat_tick_to_frame(fresh.player, &bar3, &expectedBar3), BR_OK);
  br_event expected[8];
  uint32_t expectedCount = 0;
  ASSERT_EQ(br_events(fresh.player, expected, 8, &expectedCount), BR_OK);
  for (bool rendering : {false, true}) {
    SCOPED_TRACE(rendering ? "while rendering" : "idle");
    Opened opened(song(36));
    if (rendering) rendered(opened.player, SWAP_FRAME);
    ASSERT_EQ(br_swap_song(opened.player, second.data(), static_cast<uint32_t>(second.size()), nullptr), BR_OK)
        << br_message(opened.player);
    uint64_t frame = 0;
    ASSERT_EQ(br_bar_beat_tick_to_frame(opened.player, &bar3, &frame), BR_OK);
    EXPECT_EQ(frame, expectedBar3);
    br_event events[8];
    uint32_t count = 0;
    ASSERT_EQ(br_events(opened.player, events, 8, &count), BR_OK);
    ASSERT_EQ(count, expectedCount);
    for (uint32_t e = 0; e < count; ++e) EXPECT_EQ(events[e].onset_frame, expected[e].onset_frame);
    rendered(opened.player, AFTER_FRAMES);
  }
}

TEST(SongSwap, BytesThatAreNoSongLeaveTheOldOnePlaying) {
  const std::vector<uint8_t> first = song(36);
  const std::vector<int16_t> expected = uninterrupted(first, 0xFFFFFFFFu);
  const std::vector<uint8_t> cut(first.begin(), first.end() - 2);
  const std::vector<uint8_t> garbage(first.size(), 0xA5);
  Opened opened(first);
  std::vector<int16_t> got = rendered(opened.player, SWAP_FRAME);
  for (const std::vector<uint8_t>* bytes : {&cut, &garbage}) {
    EXPECT_EQ(br_swap_song(opened.player, bytes->data(), static_cast<uint32_t>(bytes->size()), nullptr),
              BR_ERROR_BAD_SONG);
    EXPECT_STRNE(br_message(opened.player), "");
  }
  EXPECT_EQ(br_swap_song(opened.player, nullptr, 0, nullptr), BR_ERROR_ARGUMENT);
  got = joined(got, rendered(opened.player, AFTER_FRAMES));
  EXPECT_EQ(got, expected);
  const br_player closed = opened.player;
  br_close(closed);
  opened.player = 0;
  EXPECT_EQ(br_swap_song(closed, first.data(), static_cast<uint32_t>(first.size()), nullptr), BR_ERROR_CLOSED);
}

// Through ALSA's capture: what br_play hands the output is the old song up to the swap's
// block, the new one's bass after it.
TEST(SongSwap, RealTimePlayHearsTheNewSongAfterTheSwap) {
  const std::vector<uint8_t> first = song(36);
  const std::vector<uint8_t> second = song(43);
  // Longer than the output's lead, which a device that takes data at once fills.
  constexpr uint32_t HEARD_AFTER = 3 * 44100;
  std::vector<int16_t> old;
  {
    Opened whole(first);
    old = rendered(whole.player, SWAP_FRAME + HEARD_AFTER);
  }
  setenv("ALSA_CONFIG_PATH", BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf", 1);
  ScratchDir dir;
  const fs::path capture = dir / "capture.wav";
  setenv("BR_ALSA_CAPTURE", capture.c_str(), 1);
  Opened opened(first);
  ASSERT_EQ(br_play(opened.player, nullptr), BR_OK) << br_message(opened.player);
  auto waitFor = [&](uint64_t frame) {
    uint64_t position = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (position < frame && std::chrono::steady_clock::now() < end) {
      ASSERT_EQ(br_position(opened.player, &position), BR_OK);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  waitFor(SWAP_FRAME);
  uint32_t changed = 0;
  ASSERT_EQ(br_swap_song(opened.player, second.data(), static_cast<uint32_t>(second.size()), &changed), BR_OK);
  EXPECT_EQ(changed, 1u);
  uint64_t atSwap = 0;
  ASSERT_EQ(br_position(opened.player, &atSwap), BR_OK);
  waitFor(atSwap + HEARD_AFTER);
  ASSERT_EQ(br_stop(opened.player), BR_OK);
  setenv("BR_ALSA_CAPTURE", "/dev/null", 1);
  const std::vector<uint8_t> bytes = readBytes(capture);
  ASSERT_GT(bytes.size(), WAV_HEADER);
  const int16_t* samples = reinterpret_cast<const int16_t*>(bytes.data() + WAV_HEADER);
  const uint64_t captured = (bytes.size() - WAV_HEADER) / 4;
  // The song starts after the output's silence: its first sound marks where.
  uint64_t firstSound = 0;
  while (old[firstSound * 2] == 0 && old[firstSound * 2 + 1] == 0) ++firstSound;
  uint64_t heardSound = 0;
  while (heardSound < captured && samples[heardSound * 2] == 0 && samples[heardSound * 2 + 1] == 0) ++heardSound;
  ASSERT_GE(heardSound, firstSound);
  const uint64_t songStart = heardSound - firstSound;
  ASSERT_GT(captured - songStart, atSwap + HEARD_AFTER / 2);
  // Up to what was heard at the swap the capture is the old song's; the swap came in at
  // a later block (the output's lead), after which it is not.
  EXPECT_EQ(std::memcmp(samples + songStart * 2, old.data(), atSwap * 4), 0);
  const uint64_t tail = atSwap + HEARD_AFTER / 2;
  const uint64_t compared = std::min<uint64_t>(captured - songStart, old.size() / 2) - tail;
  EXPECT_NE(std::memcmp(samples + (songStart + tail) * 2, old.data() + tail * 2, compared * 4), 0);
}

}  // namespace
