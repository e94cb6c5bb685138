// Whole-engine renders of small songs through the player: properties of the sound that
// only a working chain of voice, oscillator, mixing and sequencing produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "runtime/dyn_array.h"
#include "support/song_builder.h"
#include "synth/params.h"

namespace {

constexpr uint16_t TEMPO = 120;          // a tick is an eighth of a second
constexpr double TICK_SECONDS = 0.125;
constexpr double SAMPLE_RATE = 44100.0;
constexpr uint32_t NOTE_START = 4;       // ticks
constexpr uint32_t NOTE_LENGTH = 8;
constexpr uint32_t SONG_BLOCKS = 200;    // about 2.3 s

// One sine-like partial at the note's pitch, one unison voice, no noise, filters,
// modulation or effects.
TestTrack plainPatch() {
  TestTrack t = neutralTrack();
  for (int k = 0; k < 8; ++k) t.params[modSource(k)] = 0;
  for (int k = 0; k < 10; ++k) t.params[fxType(k)] = 0;
  t.params[SPEC_PARTIALS] = 0;
  t.params[SPEC_STRETCH] = 0;
  t.params[SPEC_WIDTH] = 0;
  t.params[SPEC_PHASE_DRIFT] = 0;
  t.params[PITCH_JITTER] = 0;
  t.params[GLIDE_TIME] = 0;
  t.params[OSC_DETUNE] = 0;
  t.params[OSC_FIXED_FREQ] = 0;
  t.params[OSC_DRIVE] = 0;
  t.params[UNISON_COUNT] = 0;
  t.params[NOISE_LEVEL] = 0;
  t.params[LOWPASS_ON] = t.params[HIGHPASS_ON] = t.params[BANDPASS_ON] = t.params[NOTCH_ON] = 0;
  return t;
}

// ENV1 shapes the oscillator level: instant attack, sustain 0.99, a two-block release.
TestTrack envelopePatch() {
  TestTrack t = plainPatch();
  t.params[modSource(0)] = 21;   // round(14 x 0.21) = 3: ENV1
  t.params[modAmount(0)] = 50;   // amount 1
  t.params[modTarget(0)] = 13;   // round(39 x 0.13) = 5: oscillator level
  t.params[ENV1_ATTACK] = 0;
  t.params[ENV1_DECAY] = 0;
  t.params[ENV1_SUSTAIN] = 100;
  t.params[ENV1_RELEASE] = 0;
  t.params[ENV1_SLOPE] = 0;
  return t;
}

struct Render {
  std::vector<int16_t> left, right;
  bool finite = true;
};

struct PlayerDeleter {
  void operator()(Player* p) const {
    destroyPlayer(*p);
    delete p;
  }
};

Render render(const std::vector<TestTrack>& tracks, uint32_t blocks = SONG_BLOCKS,
              uint64_t counterStart = 1000) {
  std::unique_ptr<Player, PlayerDeleter> player(new Player);
  initPlayer(*player, seededSource(counterStart));
  setSampleRate(*player, 44100);
  const std::vector<uint8_t> song = buildSong(TEMPO, tracks);
  loadSong(*player, song.data(), static_cast<uint32_t>(song.size()), 0.0f);
  player->masterVolume = 0.4f;
  startPlayback(*player, 0.0f);
  Render out;
  for (uint32_t b = 0; b < blocks; ++b) {
    const int16_t* block = nullptr;
    renderBlock(*player, &block);
    for (uint32_t j = 0; j < BLOCK_FRAMES; ++j) {
      out.left.push_back(block[2 * j]);
      out.right.push_back(block[2 * j + 1]);
      out.finite = out.finite && std::isfinite(player->mix[0][j]) && std::isfinite(player->mix[1][j]);
    }
  }
  return out;
}

size_t sampleAt(double seconds) { return static_cast<size_t>(seconds * SAMPLE_RATE); }

// Rising zero crossings, interpolated between samples, over [from, to).
double measuredPitch(const std::vector<int16_t>& x, size_t from, size_t to) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * SAMPLE_RATE / (last - first);
}

double rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * double(x[i]);
  return std::sqrt(sum / double(to - from));
}

int peak(const std::vector<int16_t>& x, size_t from, size_t to) {
  int m = 0;
  for (size_t i = from; i < to; ++i) m = std::max(m, std::abs(int(x[i])));
  return m;
}

// The held part of the note, away from its start and end.
size_t heldFrom() { return sampleAt((NOTE_START + 1) * TICK_SECONDS); }
size_t heldTo() { return sampleAt((NOTE_START + NOTE_LENGTH - 1) * TICK_SECONDS); }

struct PitchCase {
  uint8_t note;
  uint8_t octaveByte;
  double octaveFactor;
};

TEST(EngineRender, HeldNotePlaysItsPitchTimesTheOctaveFactor) {
  const PitchCase cases[] = {
      {69, 50, 1.0}, {57, 50, 1.0}, {197, 50, 1.0},   // 197 plays as 69
      {69, 38, 2.0},                                  // round(8 x 0.38) = 3: one octave up
      {81, 63, 0.5},                                  // round(8 x 0.63) = 5: one down
      {45, 25, 4.0},
  };
  for (const PitchCase& c : cases) {
    TestTrack t = plainPatch();
    t.params[OSC_OCTAVE] = c.octaveByte;
    addNote(t, NOTE_START, NOTE_LENGTH, c.note);
    const Render r = render({t});
    const double expected = 440.0 * std::pow(2.0, ((c.note & 127) - 69) / 12.0) * c.octaveFactor;
    EXPECT_NEAR(measuredPitch(r.left, heldFrom(), heldTo()), expected, 1.0) << int(c.note);
    EXPECT_NEAR(measuredPitch(r.right, heldFrom(), heldTo()), expected, 1.0) << int(c.note);
    EXPECT_GT(rms(r.left, heldFrom(), heldTo()), 100.0) << int(c.note);
  }
}

struct SilenceCase {
  const char* name;
  TestTrack patch;
  double releaseSeconds;   // the release tail allowed after the note off
};

TEST(EngineRender, SilentBeforeTheFirstNoteAndAfterTheRelease) {
  const SilenceCase cases[] = {
      {"no envelope", plainPatch(), 0.03},
      {"envelope on the level", envelopePatch(), 0.05},
  };
  for (const SilenceCase& c : cases) {
    TestTrack t = c.patch;
    addNote(t, NOTE_START, NOTE_LENGTH, 69);
    const Render r = render({t});
    const size_t start = sampleAt(NOTE_START * TICK_SECONDS);
    const size_t end = sampleAt((NOTE_START + NOTE_LENGTH) * TICK_SECONDS);
    const size_t quiet = sampleAt((NOTE_START + NOTE_LENGTH) * TICK_SECONDS + c.releaseSeconds);
    // The first block holding the note start may begin up to one block early.
    EXPECT_EQ(peak(r.left, 0, start - BLOCK_FRAMES), 0) << c.name;
    EXPECT_GT(peak(r.left, start, end), 100) << c.name;
    EXPECT_EQ(peak(r.left, quiet, r.left.size()), 0) << c.name;
    EXPECT_EQ(peak(r.right, quiet, r.right.size()), 0) << c.name;
  }
}

struct PanCase {
  uint8_t panByte;
  double rightOverLeft;   // -1: left silent
};

TEST(EngineRender, PanSplitsTheLevelAsThePanLawSays) {
  const PanCase cases[] = {{0, 0.0}, {25, 0.5}, {50, 1.0}, {75, 2.0}, {100, -1.0}};
  for (const PanCase& c : cases) {
    TestTrack t = plainPatch();
    t.params[OSC_PAN] = c.panByte;
    addNote(t, NOTE_START, NOTE_LENGTH, 69);
    const Render r = render({t});
    const double left = rms(r.left, heldFrom(), heldTo());
    const double right = rms(r.right, heldFrom(), heldTo());
    if (c.rightOverLeft == 0.0) {
      EXPECT_EQ(peak(r.right, 0, r.right.size()), 0);
      EXPECT_GT(left, 100.0);
    } else if (c.rightOverLeft < 0.0) {
      EXPECT_EQ(peak(r.left, 0, r.left.size()), 0);
      EXPECT_GT(right, 100.0);
    } else {
      EXPECT_NEAR(right / left, c.rightOverLeft, 0.02 * c.rightOverLeft) << int(c.panByte);
    }
  }
}

// Everything switched on at once: noise, all four filters, both envelopes and an LFO
// in the matrix, unison, drive and a chain of effects; several overlapping notes.
TEST(EngineRender, BusyPatchStaysFiniteAndReproducible) {
  TestTrack t = neutralTrack();
  t.params[LOWPASS_ON] = t.params[HIGHPASS_ON] = t.params[BANDPASS_ON] = t.params[NOTCH_ON] = 60;
  t.params[HIGHPASS_CUTOFF] = 5;
  t.params[NOISE_LEVEL] = 30;
  t.params[NOISE_WIDTH] = 30;
  t.params[OSC_FIXED_FREQ] = 0;
  t.params[UNISON_COUNT] = 60;
  t.params[modSource(0)] = 21;   // ENV1 on the level
  t.params[modTarget(0)] = 13;
  t.params[modSource(1)] = 29;   // ENV2 (round(14 x 0.29) = 4) on the low-pass cutoff
  t.params[modTarget(1)] = 31;   // round(39 x 0.31) = 12
  t.params[modSource(2)] = 7;    // LFO 1 on the pitch
  t.params[modTarget(2)] = 15;   // round(39 x 0.15) = 6
  t.params[modAmount(2)] = 40;
  const uint8_t kinds[10] = {10, 70, 20, 30, 40, 50, 60, 0, 0, 0};
  for (int k = 0; k < 10; ++k) t.params[fxType(k)] = kinds[k];
  for (uint32_t tick = 0; tick < 12; tick += 2) addNote(t, tick, 5, uint8_t(48 + 3 * tick));

  const Render a = render({t, plainPatch()}, 160, 77);
  EXPECT_TRUE(a.finite);
  EXPECT_GT(rms(a.left, 0, a.left.size()), 10.0);
  const Render b = render({t, plainPatch()}, 160, 77);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
}

}  // namespace
