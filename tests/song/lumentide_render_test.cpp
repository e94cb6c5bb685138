// The embedded song as musicians get it from brrender: reproducible with a seed, and
// audible without clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_process.h"
#include "support/lumentide_expected.h"

namespace {

using namespace test_process;

constexpr size_t WAV_HEADER_BYTES = 44;
constexpr double MAX_CLIPPED_SHARE = 0.001;
// About -50 dBFS: far below any passage of the song, far above a silent or broken render.
constexpr double MIN_RMS = 100.0;

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& wav) {
  std::vector<int16_t> samples((wav.size() - WAV_HEADER_BYTES) / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(u16At(wav, WAV_HEADER_BYTES + 2 * i));
  }
  return samples;
}

TEST(LumentideRender, SeededRendersAreIdenticalAndAudibleWithoutClipping) {
  ScratchDir dir;
  for (const char* name : {"first.wav", "second.wav"}) {
    RunResult run = runProgram(BRRENDER_PATH, std::string("--seed 1 -o ") + name,
                               "", dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  std::vector<uint8_t> first = readBytes(dir / "first.wav");
  ASSERT_EQ(first.size(), lumentide::WAV_FILE_BYTES);
  EXPECT_TRUE(first == readBytes(dir / "second.wav"));

  std::vector<int16_t> samples = samplesOf(first);
  double energy = 0.0;
  size_t clipped = 0;
  for (int16_t s : samples) {
    energy += double(s) * s;
    clipped += (s == INT16_MAX || s == INT16_MIN) ? 1 : 0;
  }
  EXPECT_GT(std::sqrt(energy / double(samples.size())), MIN_RMS);
  EXPECT_LE(double(clipped), MAX_CLIPPED_SHARE * double(samples.size()));
}

}  // namespace
