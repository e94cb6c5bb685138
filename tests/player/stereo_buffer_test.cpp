#include "player/stereo_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Two channels of one block with room for the largest count used here.
struct Block {
  explicit Block(uint32_t frames, float value = 0.0f)
      : left(frames, value), right(frames, value) {}
  StereoBuffer buffer() { return {left.data(), right.data()}; }
  std::vector<float> left, right;
};

Block randomBlock(uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  Block block(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    block.left[i] = dist(rng);
    block.right[i] = dist(rng) * 1e-3f;   // very different magnitudes per channel
  }
  return block;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The definition, one frame at a time in plain single precision.
bool referenceMixInto(Block& dst, const Block& src, uint32_t count, float parameter) {
  const float gain = mixGain(parameter);
  if (count == 0) return false;
  float sum = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    sum += std::fabs(src.left[i]);
    sum += std::fabs(src.right[i]);
    dst.left[i] += gain * src.left[i];
    dst.right[i] += gain * src.right[i];
  }
  return sum > 1.0f;
}

// The smallest power of two that vanishes when added to 1.0 (half an ulp rounds to even).
constexpr float VANISHING = 0x1p-25f;

TEST(MixGain, FollowsTheTwoPieceCurve) {
  const struct { float parameter, gain; } cases[] = {
      {0.0f, 0.0f}, {0.25f, 0.25f}, {0.5f, 1.0f}, {0.75f, 6.0f}, {1.0f, 11.0f}};
  for (const auto& c : cases) EXPECT_EQ(mixGain(c.parameter), c.gain) << c.parameter;
}

TEST(MixInto, MatchesTheFrameByFrameDefinitionForEveryTailLength) {
  for (uint32_t count : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u, 511u, 512u}) {
    for (float parameter : {0.3f, 0.5f, 0.9f}) {
      const Block src = randomBlock(count + 3, count);
      Block expected = randomBlock(count + 3, count + 100);
      Block actual = expected;
      const bool expectedFlag = referenceMixInto(expected, src, count, parameter);
      const bool flag = mixInto(actual.buffer(), Block(src).buffer(), count, parameter);
      EXPECT_EQ(flag, expectedFlag) << count;
      EXPECT_TRUE(sameBits(actual.left, expected.left)) << count << " " << parameter;
      EXPECT_TRUE(sameBits(actual.right, expected.right)) << count << " " << parameter;
    }
  }
}

TEST(MixInto, FlagsASourceWhoseAbsoluteSumExceedsOne) {
  const struct { float value; bool audible; } cases[] = {{0.001f, true}, {0.0009f, false}};
  for (const auto& c : cases) {
    Block dst(512), src(512, c.value);
    EXPECT_EQ(mixInto(dst.buffer(), src.buffer(), 512, 0.5f), c.audible) << c.value;
    // Negative samples count by their magnitude.
    Block negative(512, -c.value);
    EXPECT_EQ(mixInto(dst.buffer(), negative.buffer(), 512, 0.5f), c.audible) << c.value;
  }
}

TEST(MixInto, FlagIgnoresTheGainButGainZeroAddsNothing) {
  Block dst(512, 0.25f), src(512, 0.5f);
  EXPECT_TRUE(mixInto(dst.buffer(), src.buffer(), 512, 0.0f));
  EXPECT_TRUE(sameBits(dst.left, Block(512, 0.25f).left));
  EXPECT_TRUE(sameBits(dst.right, Block(512, 0.25f).right));
}

TEST(MixInto, SumsLeftThenRightFrameByFrame) {
  // 1.0 in the first right sample, every other sample too small to move it: taken in
  // order the sum stays exactly 1.0 (not audible); summing the left channel first or
  // in parallel lanes gathers the small values into something that exceeds 1.0.
  Block src(512, VANISHING), dst(512);
  src.right[0] = 1.0f;
  EXPECT_FALSE(mixInto(dst.buffer(), src.buffer(), 512, 0.5f));
}

// Onto a destination it never reads: the bits of mixInto onto a cleared one, a -0
// source (which gives +0 there) and an untouched tail included.
TEST(MixInto, OntoClearedGivesTheAddOntoClearedSamplesWithoutReadingThem) {
  for (uint32_t count : {1u, 5u, 512u}) {
    Block src = randomBlock(count + 3, count);
    src.left[0] = -0.0f;
    src.right[count - 1] = -0.0f;
    Block expected(count + 3);
    const bool expectedFlag = mixInto(expected.buffer(), src.buffer(), count, 0.5f);
    Block actual(count + 3, std::numeric_limits<float>::quiet_NaN());
    for (uint32_t i = count; i < count + 3; ++i) actual.left[i] = actual.right[i] = 0.0f;
    EXPECT_EQ(mixInto(actual.buffer(), src.buffer(), count, 0.5f, true), expectedFlag);
    EXPECT_TRUE(sameBits(actual.left, expected.left)) << count;
    EXPECT_TRUE(sameBits(actual.right, expected.right)) << count;
  }
}

TEST(MixInto, CountZeroChangesNothingAndIsSilent) {
  Block dst(4, 1.0f), src(4, 100.0f);
  EXPECT_FALSE(mixInto(dst.buffer(), src.buffer(), 0, 1.0f));
  EXPECT_TRUE(sameBits(dst.left, Block(4, 1.0f).left));
}

TEST(BlockLevel, GivesTheMeanMagnitudeOfEachChannel) {
  Block block(512);
  for (uint32_t i = 0; i < 512; ++i) block.left[i] = (i % 2) ? -1.0f : 1.0f;
  float left = -1.0f, right = -1.0f;
  blockLevel(block.buffer(), &left, &right, 512);
  EXPECT_EQ(left, 1.0f);
  EXPECT_EQ(right, 0.0f);

  // Odd count with a tail: only the first count frames are measured.
  Block tail(8, 0.5f);
  tail.right[7] = 100.0f;
  blockLevel(tail.buffer(), &left, &right, 7);
  EXPECT_EQ(left, 0.5f);
  EXPECT_EQ(right, 0.5f);
}

TEST(BlockLevel, SumsEachChannelInFrameOrder) {
  Block block(512, VANISHING);
  block.left[0] = 1.0f;
  block.right[0] = 1.0f;
  float left = 0.0f, right = 0.0f;
  blockLevel(block.buffer(), &left, &right, 512);
  EXPECT_EQ(left, 1.0f / 512.0f);
  EXPECT_EQ(right, 1.0f / 512.0f);
}

TEST(BlockLevel, MatchesTheDefinitionOnRandomBlocks) {
  for (uint32_t count : {1u, 3u, 4u, 6u, 512u}) {
    Block block = randomBlock(count, count * 7);
    float sumL = 0.0f, sumR = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
      sumL += std::fabs(block.left[i]);
      sumR += std::fabs(block.right[i]);
    }
    float left = 0.0f, right = 0.0f;
    blockLevel(block.buffer(), &left, &right, count);
    EXPECT_EQ(left, sumL / static_cast<float>(count)) << count;
    EXPECT_EQ(right, sumR / static_cast<float>(count)) << count;
  }
}

// Blocks of signed zeros take a shortcut; one sound anywhere, even the last value of
// a channel or the smallest there is, must still be summed.
TEST(BlockLevel, ZerosGiveZeroAndAnySoundIsSummed) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  const struct {
    const char* what;
    uint32_t count, at;   // at == count: no sound
    bool right;
    float value;
  } cases[] = {
      {"zeros", 512, 512, false, 0.0f},        {"odd count of zeros", 13, 13, false, 0.0f},
      {"last left", 512, 511, false, 0.25f},  {"last right of an odd count", 13, 12, true, 2.0f},
      {"first right", 512, 0, true, 1.0f},    {"smallest value", 512, 300, false, tiny},
  };
  for (const auto& c : cases) {
    Block block(c.count, 0.0f);
    for (uint32_t i = 0; i < c.count; i += 3) block.left[i] = -0.0f;   // zeros of both signs
    if (c.at < c.count) (c.right ? block.right : block.left)[c.at] = c.value;
    float sumL = 0.0f, sumR = 0.0f;
    for (uint32_t i = 0; i < c.count; ++i) {
      sumL += std::fabs(block.left[i]);
      sumR += std::fabs(block.right[i]);
    }
    float left = -1.0f, right = -1.0f;
    blockLevel(block.buffer(), &left, &right, c.count);
    EXPECT_TRUE(sameBits({left}, {sumL / static_cast<float>(c.count)})) << c.what;
    EXPECT_TRUE(sameBits({right}, {sumR / static_cast<float>(c.count)})) << c.what;
  }
}

TEST(ToPcm16, ClampsThenRoundsTiesToEven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct { float sample, gain; int16_t value; } cases[] = {
      {0.5f, 800.0f, 400},      {50.0f, 800.0f, 32767},  {-50.0f, 800.0f, -32768},
      {2.5f, 1.0f, 2},          {3.5f, 1.0f, 4},         {-2.5f, 1.0f, -2},
      {0.5f, 1.0f, 0},          {-0.6f, 1.0f, -1},
      // Clamped before rounding, so the edges never wrap around.
      {32767.5f, 1.0f, 32767},  {-32768.75f, 1.0f, -32768},
      {INFINITY, 1.0f, 32767},  {-INFINITY, 1.0f, -32768},
      // A broken sample is silence, not a full-scale click.
      {nan, 1.0f, 0},
  };
  for (const auto& c : cases) {
    // Every value once in a vector lane (frames 0..3) and once in the tail (frame 4),
    // on both channels, and with a distinct right value to check the interleaving.
    Block block(5, c.sample);
    block.right[1] = 1.0f / c.gain;
    std::vector<int16_t> out(12, 0x5A5A);
    toPcm16(block.buffer(), out.data(), c.gain, 5);
    for (int frame = 0; frame < 5; ++frame) {
      EXPECT_EQ(out[2 * frame], c.value) << c.sample << " frame " << frame;
      if (frame != 1) {
        EXPECT_EQ(out[2 * frame + 1], c.value) << c.sample << " frame " << frame;
      }
    }
    EXPECT_EQ(out[3], 1) << c.sample;
    EXPECT_EQ(out[10], 0x5A5A);   // nothing past count frames
    EXPECT_EQ(out[11], 0x5A5A);
  }
}

}  // namespace
