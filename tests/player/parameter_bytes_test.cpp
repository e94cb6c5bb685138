// Parameter bytes above 100 are valid song data: they give values above 1.0, which may
// push a setting to full scale but must never index outside a table or buffer. Every
// position gets 0, 100, 101, 128 and 255 (alone, on a patch that switches everything
// on, and in every position at once), and random bytes fill whole instruments. Each song must render
// to its length and repeat byte for byte with the same seed; run under the sanitizers
// this also shows any read or write outside a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "player/player_fixture.h"
#include "runtime/memory.h"
#include "support/song_builder.h"
#include "synth/params.h"

namespace {

constexpr uint16_t TEMPO = 500;               // a tick is 30 ms
constexpr float RENDER_SECONDS = 0.1f;        // 4,410 frames: 8 whole blocks and one more
constexpr uint32_t EXPECTED_VALUES = 9 * 2 * 512;
constexpr uint64_t SEED = 99;
constexpr int RANDOM_SONGS = 40;
const int BYTES[] = {0, 100, 101, 128, 255};

// Noise, the four filters, unison, drive, glide, both envelopes and LFOs in the matrix,
// and all seven effect kinds in the chain.
TestTrack busyTrack() {
  TestTrack t = neutralTrack();
  t.params[LOWPASS_ON] = t.params[HIGHPASS_ON] = t.params[BANDPASS_ON] = t.params[NOTCH_ON] = 60;
  t.params[NOISE_LEVEL] = 30;
  t.params[NOISE_WIDTH] = 30;
  t.params[UNISON_COUNT] = 60;
  t.params[OSC_DRIVE] = 20;
  t.params[GLIDE_TIME] = 30;
  t.params[SPEC_PHASE_DRIFT] = 40;
  t.params[PITCH_JITTER] = 40;
  const uint8_t sources[8] = {21, 29, 7, 14, 36, 21, 7, 14};   // ENV1, ENV2, LFO1, LFO2, input
  const uint8_t targets[8] = {13, 31, 15, 5, 40, 60, 80, 100};
  for (int k = 0; k < 8; ++k) {
    t.params[modSource(k)] = sources[k];
    t.params[modTarget(k)] = targets[k];
  }
  const uint8_t kinds[10] = {10, 20, 30, 40, 50, 60, 70, 0, 10, 0};
  for (int k = 0; k < 10; ++k) t.params[fxType(k)] = kinds[k];
  return t;
}

void addNotes(TestTrack& t) {
  addNote(t, 0, 2, 60);
  addNote(t, 1, 2, 72, 66);   // overlaps, so glide and a second voice are at work
}

struct Rendering {
  uint32_t count = 0;
  std::vector<int16_t> samples;
};

Rendering render(PlayerHolder& holder, const std::vector<uint8_t>& song) {
  holder.player->random = seededSource(SEED);
  holder.load(song);
  int16_t* buffer = nullptr;
  Rendering r;
  r.count = renderSong(*holder.player, RENDER_SECONDS, &buffer);
  if (buffer) r.samples.assign(buffer, buffer + r.count);
  heapFree(buffer);
  return r;
}

// Renders twice with the same seed; the trace names the song on failure.
void expectRendersWhole(PlayerHolder& holder, const std::vector<TestTrack>& tracks) {
  const std::vector<uint8_t> song = buildSong(TEMPO, tracks);
  const Rendering first = render(holder, song);
  ASSERT_EQ(first.count, EXPECTED_VALUES);
  ASSERT_EQ(first.samples.size(), EXPECTED_VALUES);
  const Rendering second = render(holder, song);
  EXPECT_TRUE(first.samples == second.samples) << "the same seed rendered differently";
}

class ParameterBytes : public testing::TestWithParam<int> {};

TEST_P(ParameterBytes, InEachPositionOfABusyPatch) {
  PlayerHolder holder;
  for (int position = 0; position < PARAM_COUNT; ++position) {
    SCOPED_TRACE(testing::Message() << PARAM_NAMES[position] << " = " << GetParam());
    TestTrack t = busyTrack();
    t.params[position] = uint8_t(GetParam());
    addNotes(t);
    expectRendersWhole(holder, {t});
  }
}

TEST_P(ParameterBytes, InEveryPositionAtOnce) {
  PlayerHolder holder;
  TestTrack t = neutralTrack();
  for (uint8_t& p : t.params) p = uint8_t(GetParam());
  addNotes(t);
  SCOPED_TRACE(testing::Message() << "every byte " << GetParam());
  expectRendersWhole(holder, {t, busyTrack()});
}

INSTANTIATE_TEST_SUITE_P(Bytes, ParameterBytes, testing::ValuesIn(BYTES));

TEST(ParameterBytes, RandomBytesInEveryPosition) {
  PlayerHolder holder;
  std::mt19937 rng(2027);
  for (int song = 0; song < RANDOM_SONGS; ++song) {
    TestTrack a = neutralTrack(), b = neutralTrack();
    for (int i = 0; i < PARAM_COUNT; ++i) {
      a.params[i] = uint8_t(rng());
      b.params[i] = uint8_t(rng());
    }
    addNotes(a);
    addNotes(b);
    SCOPED_TRACE(testing::Message() << "random song " << song);
    expectRendersWhole(holder, {a, b});
  }
}

}  // namespace
