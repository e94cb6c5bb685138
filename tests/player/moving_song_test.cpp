// Second-version songs: the check's refusals, the tempo map and the lanes against plain
// readings, notes on their frame, and what a split at a note's frame leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/song_player.h"
#include "player/live_song.h"
#include "player/moving_song.h"
#include "player/moving_song_check.h"
#include "player/moving_song_layout.h"
#include "player/player_fixture.h"
#include "player/song_check.h"
#include "player/song_position.h"
#include "player/song_swap.h"
#include "player/tempo_map.h"
#include "player/versioned_song.h"
#include "platform/posix/posix_platform.h"
#include "support/moving_song_builder.h"
#include "support/song_builder.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {

constexpr uint32_t RATE = 44100;

uint8_t sourceByte(int source) { return uint8_t(source * 100 / 14.0 + 0.5); }
uint8_t targetByte(int target) { return uint8_t(target * 100 / 39.0 + 0.5); }

// A click: noise at full level under ENV1 with attack 0 and a short decay, nothing else.
MovingTestTrack clickTrack() {
  MovingTestTrack t = movingTrackOf(neutralTrack().params);
  for (int k = 0; k < 8; ++k) t.params[modSource(k)] = 0;
  for (int k = 0; k < 10; ++k) t.params[fxType(k)] = 0;
  for (int p : {LOWPASS_ON, HIGHPASS_ON, BANDPASS_ON, NOTCH_ON, UNISON_COUNT, GLIDE_TIME,
                PITCH_JITTER, OSC_LEVEL, ENV1_ATTACK, ENV1_SUSTAIN, ENV1_RELEASE})
    t.params[p] = 0;
  t.params[NOISE_LEVEL] = 100;
  t.params[ENV1_DECAY] = 10;
  t.params[modSource(0)] = sourceByte(MOD_SOURCE_ENV1);
  t.params[modAmount(0)] = 50;
  t.params[modTarget(0)] = targetByte(TARGET_NOISE_LEVEL);
  return t;
}

// A steady tone without random pitch, a lowpass ready for a sweep.
MovingTestTrack toneTrack() {
  MovingTestTrack t = movingTrackOf(neutralTrack().params);
  for (int k = 1; k < 8; ++k) t.params[modSource(k)] = 0;
  for (int k = 0; k < 10; ++k) t.params[fxType(k)] = 0;
  for (int p : {HIGHPASS_ON, BANDPASS_ON, NOTCH_ON, NOISE_LEVEL, UNISON_COUNT, GLIDE_TIME, PITCH_JITTER})
    t.params[p] = 0;
  t.params[LOWPASS_ON] = 100;
  return t;
}

std::vector<int16_t> renderAll(const std::vector<uint8_t>& song, float seconds = 0.0f) {
  PlayerHolder holder(seededSource(7));
  holder.load(song);
  Player& player = *holder.player;
  const uint32_t blocks = songBlockCount(player, seconds > 0.0f ? seconds : songLength(player) + 0.3f);
  std::vector<int16_t> pcm;
  startPlayback(player, 0.0f);
  for (uint32_t b = 0; b < blocks; ++b) {
    const int16_t* block = nullptr;
    renderBlock(player, &block);
    pcm.insert(pcm.end(), block, block + 2 * BLOCK_FRAMES);
  }
  return pcm;
}

struct Refusal {
  const char* reason;
  void (*spoil)(MovingTestSong& song);
};

TEST(MovingSongCheck, RefusesEachFaultWithItsReason) {
  const Refusal refusals[] = {
      {"unknown parameter", [](MovingTestSong& s) { s.tracks[0].points = {{0, 104, 0, 0}}; }},
      {"unknown parameter", [](MovingTestSong& s) { s.tracks[0].points = {{0, 112, 0, 0}}; }},
      {"value above 100", [](MovingTestSong& s) { s.tracks[0].points = {{0, LOWPASS_CUTOFF, 0, 10001}}; }},
      {"out of order", [](MovingTestSong& s) {
         s.tracks[0].points = {{8, LOWPASS_CUTOFF, 0, 0}, {4, LOWPASS_CUTOFF, 0, 0}}; }},
      {"choice parameter ramps", [](MovingTestSong& s) {
         s.tracks[0].points = {{0, FX1_TYPE, 1, 0}, {4, FX1_TYPE, 0, 1000}}; }},
      {"tempo of 0", [](MovingTestSong& s) { s.tempo = {{0, 0, 0}}; }},
      {"tempo of 0", [](MovingTestSong& s) { s.tempo = {{0, 12000, 1}, {16, 0, 0}}; }},
      {"ramp with no end", [](MovingTestSong& s) { s.tempo = {{0, 12000, 1}}; }},
      {"tempo points out of order", [](MovingTestSong& s) { s.tempo = {{0, 12000, 0}, {0, 9000, 0}}; }},
      {"not at the start", [](MovingTestSong& s) { s.tempo = {{4, 12000, 0}}; }},
      {"a bar of 0 beats", [](MovingTestSong& s) { s.metres = {{0, 4, 4}, {2, 0, 8}}; }},
      {"time signatures out of order", [](MovingTestSong& s) { s.metres = {{0, 4, 4}, {0, 7, 8}}; }},
      {"ticks per beat", [](MovingTestSong& s) { s.ticksPerBeat = 0; }},
      {"swing above", [](MovingTestSong& s) { s.tracks[0].swing = 751; }},
      {"swing needs an even", [](MovingTestSong& s) { s.ticksPerBeat = 3; s.tracks[0].swing = 300; }},
      {"too many automation points", [](MovingTestSong& s) {
         s.tracks[0].points.assign(MOVING_POINTS_MAX + 1, {0, LOWPASS_CUTOFF, 0, 0}); }},
      {"gain above", [](MovingTestSong& s) { s.gain = 4001; }},
  };
  for (const Refusal& refusal : refusals) {
    MovingTestSong song;
    song.tracks.push_back(toneTrack());
    addMovingNote(song.tracks[0], 0, 4, 60);
    refusal.spoil(song);
    const std::vector<uint8_t> bytes = buildMovingSong(song);
    const char* error = nullptr;
    EXPECT_FALSE(checkVersionedSong(bytes.data(), uint32_t(bytes.size()), &error)) << refusal.reason;
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find(refusal.reason), std::string::npos) << error;
  }
}

TEST(MovingSongCheck, EveryCutOfAGoodSongIsRefusedAndTheFirstVersionsCheckNamesTheVersion) {
  MovingTestSong song;
  song.tracks.push_back(toneTrack());
  addMovingNote(song.tracks[0], 0, 4, 60, 100, 67, 4);
  song.tracks[0].points = {{0, LOWPASS_CUTOFF, 1, 2000}, {16, LOWPASS_CUTOFF, 0, 9000}};
  const std::vector<uint8_t> bytes = buildMovingSong(song);
  const char* error = nullptr;
  EXPECT_TRUE(checkVersionedSong(bytes.data(), uint32_t(bytes.size()), &error)) << error;
  for (uint32_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(checkMovingSong(bytes.data(), size, nullptr)) << size;
  EXPECT_FALSE(checkSong(bytes.data(), uint32_t(bytes.size()), &error));
  EXPECT_NE(std::string(error).find("second version"), std::string::npos) << error;
}

// The tempo map against a plain sum of each tick's share of a minute, in small steps.
TEST(TempoMap, StepsAndRampsMatchAPlainSumAndInvert) {
  const uint32_t tpb = 12;
  std::vector<TempoPoint> points = {{0, 12000, MOVING_STEP, 0}, {48, 9000, MOVING_RAMP, 0},
                                    {96, 15000, MOVING_STEP, 0}};
  std::vector<MetreSection> metres = {{0, 4, 4, 0}, {1, 7, 8, 0}, {2, 3, 4, 0}};
  setUpTempoMap(points.data(), 3, metres.data(), 3, tpb);
  const TempoMap map = {points.data(), 3, metres.data(), 3, tpb};
  auto bpmAt = [](double tick) {
    if (tick < 48) return 120.0;
    if (tick < 96) return 90.0 + 60.0 * (tick - 48) / 48.0;
    return 150.0;
  };
  const int steps = 20000;
  double plain = 0.0;
  for (int tick = 0; tick <= 120; ++tick) {
    EXPECT_NEAR(secondsAtTick(map, tick), plain, 1e-6) << tick;
    EXPECT_NEAR(tickAtSeconds(map, plain), tick, 1e-6) << tick;
    for (int s = 0; s < steps; ++s) plain += 60.0 / (tpb * bpmAt(tick + (s + 0.5) / steps)) / steps;
  }
  // 4/4, then a bar of 7/8, then 3/4 bars.
  EXPECT_EQ(barStartTick(map, 1), 48u);
  EXPECT_EQ(barStartTick(map, 2), 48u + 7 * 12);
  EXPECT_EQ(barStartTick(map, 3), 48u + 7 * 12 + 3 * 12);
  const BarBeatTick at = barBeatTickInMap(map, 48 + 6 * 12 + 5);
  EXPECT_EQ(at.bar, 2u);
  EXPECT_EQ(at.beat, 7u);
  EXPECT_EQ(at.tick, 5u);
  uint64_t tick = 0;
  EXPECT_TRUE(tickInMap(map, {2, 7, 5}, &tick));
  EXPECT_EQ(tick, 48u + 6 * 12 + 5);
  EXPECT_FALSE(tickInMap(map, {2, 8, 0}, &tick));
  EXPECT_FALSE(tickInMap(map, {3, 1, 12}, &tick));
}

// A ramp's value at the last control step of every block, read back from the
// instrument, against the ramp's own arithmetic in a plain loop.
TEST(MovingRender, ARampsValueAtEveryBlockIsThePlainInterpolation) {
  MovingTestSong song;
  song.tracks.push_back(toneTrack());
  addMovingNote(song.tracks[0], 0, 64, 48);
  // 120 bpm, 4 ticks a beat: tick t at t x 0.125 s.
  song.tracks[0].points = {{4, LOWPASS_CUTOFF, MOVING_RAMP, 1234}, {36, LOWPASS_CUTOFF, MOVING_STEP, 8765},
                           {44, LOWPASS_CUTOFF, MOVING_STEP, 3000}};
  PlayerHolder holder(seededSource(7));
  holder.load(buildMovingSong(song));
  Player& player = *holder.player;
  startPlayback(player, 0.0f);
  const double f0 = 0.5 * RATE, f1 = 4.5 * RATE, f2 = 5.5 * RATE;
  const float patch = storedValue(toneTrack().params[LOWPASS_CUTOFF]);
  for (uint32_t b = 0; b < 400; ++b) {
    const int16_t* block = nullptr;
    renderBlock(player, &block);
    const uint64_t last = uint64_t(b) * BLOCK_FRAMES + BLOCK_FRAMES - MOVING_CONTROL_FRAMES;
    float expected = patch;
    if (last >= f2) expected = (3000.0f / 100.0f) * 0.01f;
    else if (last >= f1) expected = (8765.0f / 100.0f) * 0.01f;
    else if (last >= f0) {
      const float a = 1234.0f / 100.0f, z = 8765.0f / 100.0f;
      expected = (a + (z - a) * (float(last - uint64_t(f0)) / float(uint64_t(f1) - uint64_t(f0)))) * 0.01f;
    }
    ASSERT_EQ(player.instruments[0]->params[LOWPASS_CUTOFF], expected) << b;
  }
  // A whole value lands on the byte's own decode.
  EXPECT_EQ((8700.0f / 100.0f) * 0.01f, storedValue(87));
}

// Each onset's frame from the tempo map in double precision (a ramp, swing, a bar of
// 7/8) against the first nonzero sample of a click.
TEST(MovingRender, NotesStartOnTheFrameTheirTimeFallsOn) {
  MovingTestSong song;
  song.ticksPerBeat = 12;
  song.tempo = {{0, 11200, MOVING_RAMP}, {96, 8000, MOVING_STEP}};
  song.metres = {{0, 7, 8}};
  song.tracks.push_back(clickTrack());
  song.tracks[0].swing = 333;
  std::vector<uint32_t> ticks;
  for (uint32_t t = 0; t < 150; t += 6 + t % 5) ticks.push_back(t);
  for (uint32_t t : ticks) addMovingNote(song.tracks[0], t, 1, 60);
  const std::vector<int16_t> pcm = renderAll(buildMovingSong(song));

  std::vector<TempoPoint> points = {{0, 11200, MOVING_RAMP, 0}, {96, 8000, MOVING_STEP, 0}};
  std::vector<MetreSection> metres = {{0, 7, 8, 0}};
  setUpTempoMap(points.data(), 2, metres.data(), 1, 12);
  const TempoMap map = {points.data(), 2, metres.data(), 1, 12};
  int64_t worst = 0;
  uint64_t searchFrom = 0;
  for (uint32_t t : ticks) {
    const double seconds = secondsAtTick(map, swungTick(t, 12, 333));
    const int64_t expected = int64_t(std::floor(seconds * RATE + 0.5));
    uint64_t frame = searchFrom;
    while (frame * 2 + 1 < pcm.size() && pcm[frame * 2] == 0 && pcm[frame * 2 + 1] == 0) ++frame;
    ASSERT_LT(frame * 2 + 1, pcm.size());
    worst = std::max(worst, std::abs(int64_t(frame) - expected));
    // The click has faded before the next note.
    searchFrom = frame + 1;
    while (searchFrom * 2 + 1 < pcm.size() && (pcm[searchFrom * 2] != 0 || pcm[searchFrom * 2 + 1] != 0)) ++searchFrom;
  }
  EXPECT_LE(worst, 0) << "largest difference in frames";
}

// Another instrument's notes moved off the control grid (each within its block, so that
// the draws of random start phases keep their order) split only that instrument's steps.
// A kick's shape: a tone under ENV1 with attack 0 and a fast decay peaks in its first
// 2 ms, as its attack is followed step by step instead of block by block.
TEST(MovingRender, AnAttackOfZeroPeaksWithinTwoMilliseconds) {
  MovingTestTrack kick = toneTrack();
  kick.params[LOWPASS_ON] = 0;
  for (int p : {ENV1_ATTACK, ENV1_SUSTAIN, ENV1_RELEASE}) kick.params[p] = 0;
  kick.params[ENV1_DECAY] = 30;
  MovingTestSong song;
  song.ticksPerBeat = 96;
  song.tracks.push_back(kick);
  const uint32_t tick = 37;   // 37/192 s: frame 8498.4, inside a block and a step
  addMovingNote(song.tracks[0], tick, 96, 45);
  const std::vector<int16_t> pcm = renderAll(buildMovingSong(song));
  const uint64_t onset = uint64_t(tick / 192.0 * RATE + 0.5);
  for (uint64_t f = 0; f < onset; ++f) ASSERT_EQ(pcm[f * 2], 0) << f;
  uint64_t peakFrame = onset;
  for (uint64_t f = onset; f < onset + 2205; ++f)
    if (std::abs(pcm[f * 2]) > std::abs(pcm[peakFrame * 2])) peakFrame = f;
  EXPECT_LE(peakFrame - onset, 88u);
}

TEST(MovingRender, ASplitAtAnotherInstrumentsNoteFrameLeavesAnInstrumentAlone) {
  MovingTestSong song;
  song.ticksPerBeat = 960;
  song.tracks.push_back(toneTrack());
  song.tracks.push_back(clickTrack());
  addMovingNote(song.tracks[0], 0, 9600, 48);
  addMovingNote(song.tracks[0], 700, 6000, 55);
  song.tracks[0].points = {{0, LOWPASS_CUTOFF, MOVING_RAMP, 500}, {9600, LOWPASS_CUTOFF, MOVING_STEP, 9000}};
  MovingTestSong split = song;
  auto frameOf = [](uint32_t tick) { return uint64_t(tick / 1920.0 * RATE + 0.5); };
  int moved = 0;
  for (uint32_t t = 0; t < 9000; t += 331) {
    if (frameOf(t) / BLOCK_FRAMES != frameOf(t + 1) / BLOCK_FRAMES) continue;
    addMovingNote(song.tracks[1], t, 40, 70);
    addMovingNote(split.tracks[1], t + 1, 40, 70);
    moved += frameOf(t + 1) % MOVING_CONTROL_FRAMES != 0;
  }
  ASSERT_GT(moved, 10);
  auto alone = [](const MovingTestSong& s) {
    PlayerHolder holder(seededSource(7));
    holder.load(buildMovingSong(s));
    silenceSlots(*holder.player, 2u);
    std::vector<int16_t> pcm;
    startPlayback(*holder.player, 0.0f);
    for (int b = 0; b < 460; ++b) {
      const int16_t* block = nullptr;
      renderBlock(*holder.player, &block);
      pcm.insert(pcm.end(), block, block + 2 * BLOCK_FRAMES);
    }
    return pcm;
  };
  const std::vector<int16_t> whole = alone(song);
  EXPECT_EQ(whole, alone(split));
  EXPECT_NE(whole, std::vector<int16_t>(whole.size(), 0));
}

// Velocity and key reach the modulation only in a moving song.
TEST(MovingRender, VelocityIsASourceOfTheSecondVersionOnly) {
  MovingTestTrack t = toneTrack();
  t.params[modSource(1)] = sourceByte(MOD_SOURCE_VELOCITY);
  t.params[modAmount(1)] = 50;
  t.params[modTarget(1)] = targetByte(TARGET_OSC_LEVEL);
  auto peakOf = [](const std::vector<int16_t>& pcm) {
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
    return peak;
  };
  int peaks[2];
  for (int soft = 0; soft < 2; ++soft) {
    MovingTestSong song;
    song.tracks.push_back(t);
    addMovingNote(song.tracks[0], 0, 8, 60, soft ? 32 : 127);
    peaks[soft] = peakOf(renderAll(buildMovingSong(song)));
  }
  TestTrack first = neutralTrack();
  std::memcpy(first.params, t.params, sizeof first.params);
  addNote(first, 0, 8, 60, 32);
  TestTrack loud = first;
  loud.events[0].velocity = 127;
  const int softFirst = peakOf(renderAll(buildSong(120, {first}), 1.5f));
  const int loudFirst = peakOf(renderAll(buildSong(120, {loud}), 1.5f));
  // Velocity scales the level in both versions; the source adds its own factor.
  EXPECT_GT(double(peaks[0]) / peaks[1], 2.0 * loudFirst / softFirst);
}

}  // namespace

namespace {

// brlive's reload: a first-version song swapped for a moving one and that for another,
// each time at the same beat, and the moving song plays on from there.
TEST(MovingSwap, SwapsToAndFromAMovingSongAtTheSameBeat) {
  TestTrack first = neutralTrack();
  for (uint32_t t = 0; t < 64; t += 4) addNote(first, t, 2, 60);
  MovingTestSong slow;
  slow.ticksPerBeat = 12;
  slow.tempo = {{0, 6000, MOVING_STEP}};
  slow.tracks.push_back(toneTrack());
  for (uint32_t t = 0; t < 192; t += 12) addMovingNote(slow.tracks[0], t, 6, 64);
  MovingTestSong ramped = slow;
  ramped.tempo = {{0, 6000, MOVING_RAMP}, {96, 12000, MOVING_STEP}};

  PlayerHolder holder(seededSource(3));
  holder.load(buildSong(120, {first}));
  Player& live = *holder.player;
  startPlayback(live, 0.0f);
  const int16_t* block = nullptr;
  for (int b = 0; b < 100; ++b) renderBlock(live, &block);
  const double beats = live.playTime * 2.0;   // 120 bpm

  const std::vector<uint8_t> slowBytes = buildMovingSong(slow);
  Player* fresh = createSongHolder(slowBytes.data(), uint32_t(slowBytes.size()));
  ASSERT_NE(fresh, nullptr);
  bool unchanged[MAX_INSTRUMENTS];
  compareSongInstruments(live, *fresh, unchanged);
  EXPECT_FALSE(unchanged[0]);
  swapSong(live, *fresh, unchanged, true);
  destroySongHolder(fresh);
  EXPECT_NEAR(live.playTime, beats, 1e-4);   // 60 bpm: a beat a second
  const BarBeatTick at = positionHeard(live, live.playTime, 1u << 21);
  EXPECT_EQ(at.bar, uint32_t(beats) / 4 + 1);
  EXPECT_EQ(at.beat, uint32_t(beats) % 4 + 1);

  int peak = 0;
  for (int b = 0; b < 200; ++b) {
    renderBlock(live, &block);
    for (uint32_t i = 0; i < 2 * BLOCK_FRAMES; ++i) peak = std::max(peak, std::abs(int(block[i])));
  }
  EXPECT_GT(peak, 0);

  const std::vector<uint8_t> rampedBytes = buildMovingSong(ramped);
  fresh = createSongHolder(rampedBytes.data(), uint32_t(rampedBytes.size()));
  ASSERT_NE(fresh, nullptr);
  const double tick = live.playTime * 12.0;   // one beat a second, 12 ticks a beat
  compareSongInstruments(live, *fresh, unchanged);
  swapSong(live, *fresh, unchanged, true);
  destroySongHolder(fresh);
  EXPECT_NEAR(tickAtSeconds(live.moving->map, live.playTime), tick, 1e-3);
  for (int b = 0; b < 50; ++b) renderBlock(live, &block);
  EXPECT_EQ(barStartTime(live, 3), float(secondsAtTick(live.moving->map, 96.0)));
}

Player* makeSeededMovingPlayer(void*, const uint8_t* song, uint32_t size) {
  bool whole = false;
  Player* player = createSongPlayer(song, size, seededSource(5), &whole, loadVersionedSong);
  return whole ? player : nullptr;
}

// The live song's exact seek (brlive's --exact, the page's exact seek) plays on as the
// render from the start: the play time, a float summed block by block, lands a frame off
// the block's own frame at some blocks, which must not move the notes that follow.
TEST(MovingSwap, AnExactSeekPlaysOnAsTheRenderFromTheStart) {
  // The first block whose start, found again from its summed time, is another frame.
  float time = 0.0f;
  uint32_t block = 0;
  while (frameOfSeconds(time, RATE) == uint64_t{block} * BLOCK_FRAMES) {
    time = nextBlockStart(time, RATE);
    ++block;
  }
  ASSERT_LT(block, 100000u);
  // A click in the middle of that block, at 60 beats per minute: a tick is 1/960 s.
  MovingTestSong song;
  song.ticksPerBeat = 960;
  song.tempo = {{0, 6000, MOVING_STEP}};
  song.tracks.push_back(clickTrack());
  const uint32_t clickTick = uint32_t((uint64_t{block} * BLOCK_FRAMES + BLOCK_FRAMES / 2) * 960 / RATE);
  addMovingNote(song.tracks[0], clickTick, 96, 60);
  const std::vector<uint8_t> bytes = buildMovingSong(song);

  constexpr int COMPARED_BLOCKS = 8;
  auto blocksFrom = [&](bool exact) {
    LiveSong live = {};
    EXPECT_TRUE(openLiveSong(live, bytes.data(), uint32_t(bytes.size()), makeSeededMovingPlayer, nullptr));
    std::vector<int16_t> out;
    if (exact) EXPECT_TRUE(seekLiveSongExactly(live, time));
    else
      for (uint32_t b = 0; b < block; ++b) renderLiveBlock(live);
    for (int b = 0; b < COMPARED_BLOCKS; ++b) {
      const int16_t* pcm = renderLiveBlock(live);
      out.insert(out.end(), pcm, pcm + 2 * BLOCK_FRAMES);
    }
    closeLiveSong(live);
    return out;
  };
  const std::vector<int16_t> played = blocksFrom(false);
  EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](int16_t v) { return v != 0; }));
  EXPECT_EQ(blocksFrom(true), played);
}

}  // namespace
