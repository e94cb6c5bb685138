// Every patch of the library plays its notes at their pitch: each pitched patch, held at
// C4 and at A4, is rendered and its fundamental measured from the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/song_player.h"
#include "platform/platform.h"
#include "player/player.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stream.h"

namespace {

namespace fs = std::filesystem;

constexpr double RATE = 44100.0;
// Noise and falling tones have no held pitch to measure.
const std::set<std::string> DRUMS = {"hat",           "kick",           "snare",
                                     "lumentide_hat", "lumentide_kick", "lumentide_snare",
                                     "lumentide_crash", "lumentide_riser"};
// A note held for a bar at 120 beats per minute: its middle second is measured, past
// the slowest attack of the library and before any release.
constexpr double NOTE_SECONDS = 2.0;
constexpr double MEASURE_FROM = 0.6, MEASURE_TO = 1.6;
constexpr double LOWEST_HZ = 20.0, HIGHEST_HZ = 2500.0;
// A vibrato of the library swings the pitch by a few tens of cents.
constexpr double CENTS_ALLOWED = 45.0;
// A patch may sound its notes a whole number of octaves away (an octave setting).
constexpr int OCTAVES_ALLOWED = 2;

std::vector<std::string> libraryPatches() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(BR_SOURCE_DIR "/song/patches"))
    if (entry.path().extension() == ".patch") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mono render of one note of the patch, held for NOTE_SECONDS.
std::vector<float> renderNote(const std::string& patch, const std::string& note) {
  const std::string text = "tempo 120\nbars 2\npatch 0 p from library:" + patch +
                           "\nend\npattern n 1\n  0 " + note + " 16 100\nend\ntrack 0\n  1 n\nend\n";
  ParseOptions options;
  options.libraryFolders = {BR_SOURCE_DIR "/song/patches"};
  std::vector<uint8_t> bytes = encodeSong(compileSong(parseSong(text, options)));
  setFloatMode(PLAYER_FLOAT_MODE);
  Player* player = createSongPlayer(bytes.data(), static_cast<uint32_t>(bytes.size()), seededSource(1));
  int16_t* pcm = nullptr;
  uint32_t values = renderSong(*player, static_cast<float>(NOTE_SECONDS), &pcm);
  std::vector<float> mono(values / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = float(pcm[2 * i]) + float(pcm[2 * i + 1]);
  heapFree(pcm);
  destroyPlayer(*player);
  heapFree(player);
  return mono;
}

// The fundamental of a window by the normalised difference of the signal with itself
// delayed: the first lag whose difference dips well below its running mean.
double fundamentalHz(const std::vector<float>& samples, size_t from, size_t to) {
  const size_t shortest = size_t(RATE / HIGHEST_HZ), longest = size_t(RATE / LOWEST_HZ);
  const size_t span = to - from - longest;
  std::vector<double> difference(longest + 1, 0.0);
  for (size_t lag = 1; lag <= longest; ++lag) {
    double sum = 0.0;
    for (size_t i = from; i < from + span; ++i) {
      const double d = double(samples[i]) - double(samples[i + lag]);
      sum += d * d;
    }
    difference[lag] = sum;
  }
  std::vector<double> normalised(longest + 1, 1.0);
  double running = 0.0;
  for (size_t lag = 1; lag <= longest; ++lag) {
    running += difference[lag];
    normalised[lag] = running > 0.0 ? difference[lag] * double(lag) / running : 1.0;
  }
  constexpr double DIP = 0.2;
  size_t best = 0;
  for (size_t lag = shortest; lag < longest; ++lag) {
    if (normalised[lag] < DIP) {
      while (lag + 1 < longest && normalised[lag + 1] < normalised[lag]) ++lag;
      best = lag;
      break;
    }
  }
  if (best == 0) {
    best = shortest;
    for (size_t lag = shortest; lag < longest; ++lag)
      if (normalised[lag] < normalised[best]) best = lag;
  }
  // Between lags, by the parabola through the dip and its neighbours.
  const double a = normalised[best - 1], b = normalised[best], c = normalised[best + 1];
  const double denominator = a - 2.0 * b + c;
  const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
  return RATE / (double(best) + offset);
}

TEST(PatchLibrary, EveryPitchedPatchSoundsItsNotesAtTheirPitch) {
  struct Note {
    const char* name;
    double hz;
  };
  const Note notes[] = {{"C4", 261.6255653}, {"A4", 440.0}};
  std::vector<std::string> patches = libraryPatches();
  ASSERT_GE(patches.size(), 20u);
  for (const std::string& patch : patches) {
    if (DRUMS.count(patch)) continue;
    for (const Note& note : notes) {
      std::vector<float> mono = renderNote(patch, note.name);
      ASSERT_GT(mono.size(), size_t(MEASURE_TO * RATE)) << patch;
      const double hz = fundamentalHz(mono, size_t(MEASURE_FROM * RATE), size_t(MEASURE_TO * RATE));
      const double octaves = std::log2(hz / note.hz);
      const double whole = std::round(octaves);
      const double cents = (octaves - whole) * 1200.0;
      EXPECT_LE(std::fabs(whole), OCTAVES_ALLOWED) << patch << " at " << note.name << ": " << hz << " Hz";
      EXPECT_LE(std::fabs(cents), CENTS_ALLOWED) << patch << " at " << note.name << ": " << hz << " Hz";
    }
  }
}

}  // namespace
