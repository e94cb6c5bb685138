// The export's flow splits the dearest instrument's voices over several jobs, lets each
// instrument run blocks ahead of the others and of the mix, dispatches every block's
// events on whichever thread's turn it is and moves jobs between threads: none of it
// may show in the samples, for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "player/player_fixture.h"
#include "support/song_builder.h"
#include "synth/params.h"

namespace {

constexpr uint64_t SEED = 4242;
constexpr uint8_t FULL = 100;
constexpr uint8_t KIND_STEP = 10;   // parameter bytes 10, 20, ... pick kinds 1, 2, ...
constexpr uint8_t CHORUS_BYTE = 30;
constexpr int KINDS = 7;

TestTrack withoutEffects() {
  TestTrack track = neutralTrack();
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) track.params[fxType(slot)] = 0;
  return track;
}

// A pad of sixteen voices with ten unison copies each, a chord that grows to all of them
// and notes that steal; seven light instruments, one effect kind each, the last asleep
// for seconds between two notes; an instrument that never plays.
std::vector<uint8_t> heavyAndLightSong() {
  std::vector<TestTrack> tracks;
  TestTrack pad = withoutEffects();
  pad.params[VOICE_COUNT] = FULL;
  pad.params[UNISON_COUNT] = FULL;
  pad.params[LOWPASS_ON] = FULL;
  pad.params[fxType(0)] = CHORUS_BYTE;
  for (uint32_t n = 0; n < 16; ++n) addNote(pad, n / 2, 24, static_cast<uint8_t>(40 + 3 * n));
  for (uint32_t n = 0; n < 6; ++n) addNote(pad, 30 + n, 4, static_cast<uint8_t>(60 + n));
  tracks.push_back(pad);
  for (int kind = 1; kind <= KINDS; ++kind) {
    TestTrack light = withoutEffects();
    light.params[fxType(0)] = static_cast<uint8_t>(KIND_STEP * kind);
    addNote(light, static_cast<uint32_t>(kind), 3, static_cast<uint8_t>(50 + kind));
    if (kind == KINDS) addNote(light, 40, 2, 70);   // after its chain fell asleep
    tracks.push_back(light);
  }
  tracks.push_back(withoutEffects());
  return buildSong(125, tracks);
}

uint32_t progressCalls = 0;
uint32_t lastDone = 0;
void countProgress(uint32_t done, uint32_t total) {
  EXPECT_EQ(done, progressCalls + 1);
  EXPECT_LE(done, total);
  ++progressCalls;
  lastDone = done;
}

std::vector<int16_t> render(const std::vector<uint8_t>& song, uint32_t threads) {
  PlayerHolder holder(seededSource(SEED));
  holder.load(song);
  int16_t* samples = nullptr;
  progressCalls = 0;
  const uint32_t values = renderSong(*holder.player, songLength(*holder.player) + 1.0f,
                                     &samples, countProgress, threads);
  EXPECT_EQ(progressCalls * 1024u, values) << threads << " threads";
  EXPECT_EQ(lastDone, progressCalls);
  std::vector<int16_t> result(samples, samples + values);
  std::free(samples);
  return result;
}

TEST(InstrumentWorkers, EveryThreadCountRendersTheSameSamples) {
  const std::vector<uint8_t> song = heavyAndLightSong();
  const std::vector<int16_t> alone = render(song, 1);
  ASSERT_GT(alone.size(), 400u * 1024);
  int peak = 0;
  for (int16_t value : alone) peak = std::max(peak, std::abs(int(value)));
  EXPECT_GT(peak, 300);
  for (uint32_t threads : {2u, 3u, 5u, 8u, 16u, 32u}) {
    const std::vector<int16_t> shared = render(song, threads);
    ASSERT_EQ(shared.size(), alone.size()) << threads << " threads";
    size_t first = 0;
    while (first < alone.size() && shared[first] == alone[first]) ++first;
    EXPECT_EQ(first, alone.size()) << threads << " threads: first difference at value " << first;
  }
}

// Streamed a stretch at a time through a ring the flow may not overrun, the song's
// samples are those of the whole buffer, whatever the stretch and the thread count; a
// sink that refuses a stretch ends the render there.
struct Collected {
  std::vector<int16_t> values;
  uint32_t stretches = 0;
  uint32_t stopAfter = UINT32_MAX;
};

bool collect(void* context, const int16_t* values, uint32_t count) {
  Collected& collected = *static_cast<Collected*>(context);
  collected.values.insert(collected.values.end(), values, values + count);
  return ++collected.stretches < collected.stopAfter;
}

TEST(InstrumentWorkers, StreamedStretchesGiveTheWholeBuffersSamples) {
  const std::vector<uint8_t> song = heavyAndLightSong();
  const std::vector<int16_t> whole = render(song, 1);
  const uint32_t blocks = static_cast<uint32_t>(whole.size() / 1024);
  for (uint32_t threads : {1u, 3u, 8u}) {
    for (uint32_t stretch : {1u, 7u, 64u, blocks, blocks + 5}) {
      PlayerHolder holder(seededSource(SEED));
      holder.load(song);
      Collected collected;
      EXPECT_TRUE(streamSong(*holder.player, songLength(*holder.player) + 1.0f, stretch, collect,
                             &collected, nullptr, threads));
      EXPECT_TRUE(collected.values == whole) << threads << " threads, stretches of " << stretch;
      // The stretch is the largest power of two within it and the song.
      uint32_t taken = std::min(stretch, blocks);
      while (taken & (taken - 1)) taken &= taken - 1;
      EXPECT_EQ(collected.stretches, (blocks + taken - 1) / taken) << stretch;
    }
    PlayerHolder holder(seededSource(SEED));
    holder.load(song);
    Collected stopped;
    stopped.stopAfter = 2;
    EXPECT_FALSE(streamSong(*holder.player, songLength(*holder.player) + 1.0f, 16, collect,
                            &stopped, nullptr, threads));
    EXPECT_EQ(stopped.stretches, 2u) << threads << " threads";
  }
}

}  // namespace
