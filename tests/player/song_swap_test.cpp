/*
 * Checks replacing the song of a playing player: which instruments count as unchanged, what is
 * heard around the swap, and where the play time lands. The audio tests render one player with the
 * old song throughout and a second from the same seed that swaps part way, then look for the first
 * value that differs. A swap loads the new song into a holder, sets the keep flags by comparison
 * or by hand, swaps, and then destroys the holder. The last test instead compares the sound after
 * a silent seek with a full render of the same song.
 */
#include "player/song_swap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "player/song_clock.h"
#include "player_fixture.h"
#include "support/song_builder.h"
#include "synth/params.h"

namespace {

constexpr uint16_t TEMPO = 120;   // a tick is 0.125 s, about 10.8 blocks
// 30 blocks of 512 frames are about 0.35 s, or tick 2.8, so the swap falls while both instruments
// hold their first note.
constexpr uint32_t SWAP_BLOCK = 30;
constexpr uint8_t SILENT = 0;

// Gives blocks * 2 * BLOCK_FRAMES interleaved values. The pointer from renderBlock is only
// borrowed, so its values are copied out before the next call.
std::vector<int16_t> renderBlocks(Player& player, uint32_t blocks) {
  std::vector<int16_t> out;
  for (uint32_t b = 0; b < blocks; ++b) {
    const int16_t* block = nullptr;
    renderBlock(player, &block);
    out.insert(out.end(), block, block + 2 * BLOCK_FRAMES);
  }
  return out;
}

// Two instruments holding notes across the swap; the second strikes again at tick 40.
std::vector<TestTrack> heldNotes(uint8_t firstGain, uint8_t secondGain) {
  TestTrack first = neutralTrack();
  first.params[OUT_GAIN] = firstGain;
  addNote(first, 0, 60, 60);
  TestTrack second = neutralTrack();
  second.params[OUT_GAIN] = secondGain;
  addNote(second, 0, 30, 67);
  addNote(second, 40, 16, 67);
  return {first, second};
}

struct SwapRun {
  std::vector<int16_t> reference;   // the old song throughout
  std::vector<int16_t> swapped;     // the new one swapped in at SWAP_BLOCK
  // Addresses of the first two instrument records on either side of the swap; they are only
  // compared, never read through.
  Instrument* keptBefore[2];
  Instrument* keptAfter[2];
};

// Both players start from the same seed and song, so a difference between the renders can be put
// down to the swap. blocks must be at least SWAP_BLOCK, because the remainder is an unsigned
// subtraction.
SwapRun runSwap(const std::vector<uint8_t>& oldSong, const std::vector<uint8_t>& newSong,
                uint32_t blocks) {
  SwapRun run;
  PlayerHolder reference(seededSource(5));
  reference.load(oldSong);
  startPlayback(*reference.player, 0.0f);
  run.reference = renderBlocks(*reference.player, blocks);

  PlayerHolder live(seededSource(5));
  live.load(oldSong);
  startPlayback(*live.player, 0.0f);
  run.swapped = renderBlocks(*live.player, SWAP_BLOCK);
  Player* fresh = createSongHolder(newSong.data(), static_cast<uint32_t>(newSong.size()));
  bool keep[MAX_INSTRUMENTS];
  compareSongInstruments(*live.player, *fresh, keep);
  for (int i = 0; i < 2; ++i) run.keptBefore[i] = live.player->instruments[i];
  swapSong(*live.player, *fresh, keep, true);
  for (int i = 0; i < 2; ++i) run.keptAfter[i] = live.player->instruments[i];
  // The holder goes before the remaining blocks are rendered, so the live player has to play on
  // without it.
  destroySongHolder(fresh);
  std::vector<int16_t> rest = renderBlocks(*live.player, blocks - SWAP_BLOCK);
  run.swapped.insert(run.swapped.end(), rest.begin(), rest.end());
  return run;
}

// Without a difference in the shared length this returns a.size(), so only a smaller result proves
// that the two differ.
size_t firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return i;
  return a.size();
}

size_t valuesBeforeTick(uint32_t tick) {
  // The block that holds the tick's time is the first that may differ.
  const double seconds = tick * 15.0 / TEMPO;
  // The cast drops the part block: tick 40 is at 5 s, or 430.66 blocks, which gives 430 whole
  // blocks and 440,320 values.
  return static_cast<size_t>(seconds * 44100 / BLOCK_FRAMES) * 2 * BLOCK_FRAMES;
}

TEST(SongSwap, AnUnchangedInstrumentSoundsOnSampleForSampleUntilTheNextNoteOn) {
  // The second instrument is silent in both versions but changed, so the mix is the
  // first instrument's alone.
  std::vector<TestTrack> before = heldNotes(50, SILENT);
  std::vector<TestTrack> after = before;
  after[1].params[LOWPASS_CUTOFF] = 20;
  // The four extra blocks carry the render past the second instrument's note-on at tick 40, where
  // the two may part.
  const uint32_t blocks = static_cast<uint32_t>(valuesBeforeTick(40) / (2 * BLOCK_FRAMES)) + 4;
  SwapRun run = runSwap(buildSong(TEMPO, before), buildSong(TEMPO, after), blocks);

  EXPECT_EQ(run.keptAfter[0], run.keptBefore[0]);   // the very record, voices and all
  EXPECT_NE(run.keptAfter[1], run.keptBefore[1]);
  ASSERT_EQ(run.swapped.size(), run.reference.size());
  // This also holds when the renders never differ, since the result is then the full size.
  EXPECT_GE(firstDifference(run.reference, run.swapped), valuesBeforeTick(40));
  // Two silent renders would match as well, so the stretch from the swap to tick 40 must contain a
  // non-zero value.
  bool audible = false;
  for (size_t i = SWAP_BLOCK * 2 * BLOCK_FRAMES; i < valuesBeforeTick(40); ++i) audible |= run.swapped[i] != 0;
  EXPECT_TRUE(audible);
}

TEST(SongSwap, AChangedInstrumentReleasesAtTheSwapAndSoundsAgainFromItsNextNote) {
  std::vector<TestTrack> before = heldNotes(SILENT, 50);
  std::vector<TestTrack> after = before;
  after[1].params[OSC_LEVEL] = 30;
  const size_t tick40 = valuesBeforeTick(40);
  // 40 blocks are about 0.46 s, or 3.7 ticks, well inside the 16-tick note that starts at tick 40.
  const uint32_t blocks = static_cast<uint32_t>(tick40 / (2 * BLOCK_FRAMES)) + 40;
  SwapRun run = runSwap(buildSong(TEMPO, before), buildSong(TEMPO, after), blocks);

  EXPECT_EQ(run.keptAfter[0], run.keptBefore[0]);
  const size_t swapAt = SWAP_BLOCK * 2 * BLOCK_FRAMES;
  const size_t first = firstDifference(run.reference, run.swapped);
  EXPECT_GE(first, swapAt);
  EXPECT_LT(first, swapAt + 2 * 2 * BLOCK_FRAMES);   // the release starts at once
  // The new patch's next note sounds, and sounds unlike the old one's.
  bool audible = false;
  for (size_t i = tick40; i < run.swapped.size(); ++i) audible |= run.swapped[i] != 0;
  EXPECT_TRUE(audible);
  // Both tails begin with the block that holds tick 40, and a result below the tail's length means
  // that they differ somewhere in it.
  EXPECT_LT(firstDifference(std::vector<int16_t>(run.reference.begin() + tick40, run.reference.end()),
                            std::vector<int16_t>(run.swapped.begin() + tick40, run.swapped.end())),
            run.reference.size() - tick40);
}

TEST(SongSwap, ComparesPatchesAndNotesButNotTheTempo) {
  const std::vector<TestTrack> base = heldNotes(50, 50);
  struct Case {
    const char* what;
    uint16_t tempo;
    std::vector<TestTrack> tracks;
    // Expected flags for slots 0 to 2. The base song fills only two, and a slot that is empty in
    // both songs counts as unchanged.
    bool first, second, third;
  };
  std::vector<Case> cases;
  cases.push_back({"the same song", TEMPO, base, true, true, true});
  // At 90 the note-off at tick 30 falls at 5 s instead of 3.75 s, yet that shift in seconds must
  // not mark an instrument as changed.
  cases.push_back({"another tempo", 90, base, true, true, true});
  std::vector<TestTrack> param = base;
  param[1].params[ENV1_RELEASE] = 10;
  cases.push_back({"a parameter", TEMPO, param, true, false, true});
  std::vector<TestTrack> moved = base;
  // The note keeps its length and pitch and only starts one tick later, which is enough to count
  // as a change.
  moved[0].events.clear();
  addNote(moved[0], 1, 60, 60);
  cases.push_back({"a note moved", TEMPO, moved, false, true, true});
  std::vector<TestTrack> louder = base;
  louder[1].events[0].velocity = 100;
  cases.push_back({"a velocity", TEMPO, louder, true, false, true});
  std::vector<TestTrack> added = base;
  added.push_back(neutralTrack());
  cases.push_back({"an instrument added", TEMPO, added, true, true, false});
  const std::vector<uint8_t> old = buildSong(TEMPO, base);
  for (const Case& c : cases) {
    const std::vector<uint8_t> next = buildSong(c.tempo, c.tracks);
    Player* before = createSongHolder(old.data(), static_cast<uint32_t>(old.size()));
    Player* after = createSongHolder(next.data(), static_cast<uint32_t>(next.size()));
    ASSERT_TRUE(before != nullptr && after != nullptr);
    bool unchanged[MAX_INSTRUMENTS];
    compareSongInstruments(*before, *after, unchanged);
    destroySongHolder(before);
    destroySongHolder(after);
    EXPECT_EQ(unchanged[0], c.first) << c.what;
    EXPECT_EQ(unchanged[1], c.second) << c.what;
    EXPECT_EQ(unchanged[2], c.third) << c.what;
    EXPECT_TRUE(unchanged[3]) << c.what;
  }
}

TEST(SongSwap, KeepsTheBarAndBeatWhenTheTempoChanges) {
  const std::vector<TestTrack> tracks = heldNotes(50, 50);
  PlayerHolder live;
  live.load(buildSong(TEMPO, tracks));
  startPlayback(*live.player, timeOfTick(TEMPO, 20.0));
  renderBlocks(*live.player, 1);
  const double tick = tickAt(live.player->tempo, live.player->playTime);
  const std::vector<uint8_t> slower = buildSong(TEMPO / 2, tracks);
  Player* fresh = createSongHolder(slower.data(), static_cast<uint32_t>(slower.size()));
  bool keep[MAX_INSTRUMENTS];
  // The flags are set by hand here, so keeping the records does not depend on the comparison.
  for (bool& k : keep) k = true;
  Instrument* first = live.player->instruments[0];
  swapSong(*live.player, *fresh, keep, true);
  destroySongHolder(fresh);
  EXPECT_EQ(live.player->tempo, TEMPO / 2u);
  // Tick 20 is at 2.5 s at tempo 120 but at 5 s at tempo 60, so the play time has to about double
  // for the tick to stay the same.
  EXPECT_NEAR(tickAt(live.player->tempo, live.player->playTime), tick, 1e-3);
  EXPECT_EQ(live.player->instruments[0], first);
  // The next window starts there: the note-off at tick 30 of the second instrument comes
  // at the slow tempo's time of that tick.
  EXPECT_NEAR(elements<NoteEvent>(live.player->tracks[1])[1].time, 30 * 15.0f / (TEMPO / 2), 1e-4);
}

TEST(SongSwap, ASilentRenderUpToATimeMeetsTheFullRenderAtTheBlockHoldingIt) {
  std::vector<TestTrack> tracks = heldNotes(50, 50);
  addNote(tracks[0], 26, 8, 72);   // notes after the seek point draw from the counter too
  const std::vector<uint8_t> song = buildSong(TEMPO, tracks);
  const uint32_t blocks = 340;
  PlayerHolder full(seededSource(9));
  full.load(song);
  int16_t* pcm = nullptr;
  const uint32_t values = renderSong(*full.player, blocks * BLOCK_FRAMES / 44100.0f, &pcm);
  ASSERT_NE(pcm, nullptr);

  PlayerHolder seeked(seededSource(9));
  seeked.load(song);
  const float at = timeOfTick(TEMPO, 24.0);   // bar 2, beat 3
  renderSilentlyTo(*seeked.player, at);
  const float start = seeked.player->playTime;
  EXPECT_LE(start, at);
  // Adding 0.5 rounds to the nearest block, so a small float error in the start cannot lose one.
  // Tick 24 is at 3 s, 258.4 blocks in, so the block holding it is 258.
  const uint32_t from = static_cast<uint32_t>(start * 44100.0f / BLOCK_FRAMES + 0.5f);
  ASSERT_GT(from, 200u);
  // With at least 40 blocks left, the unsigned count below cannot wrap.
  ASSERT_LT(from + 40, blocks);
  // From block 258 this renders 81 blocks, enough to take in the added note at tick 26, which
  // falls in block 279.
  const std::vector<int16_t> rest = renderBlocks(*seeked.player, blocks - from - 1);
  // Keeps the comparison below within the values that the full render returned.
  ASSERT_LE(from * 2 * BLOCK_FRAMES + rest.size(), values);
  EXPECT_EQ(std::memcmp(rest.data(), pcm + from * 2 * BLOCK_FRAMES, rest.size() * sizeof(int16_t)), 0);
  std::free(pcm);
}

}  // namespace
