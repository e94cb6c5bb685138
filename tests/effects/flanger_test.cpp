#include "effects/flanger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effect_test_support.h"

namespace {

using namespace effect_test;

// Without feedback nothing is added: the input comes out limited to [-1, 1], and zero
// or denormal samples as +0.
TEST(Flanger, ZeroFeedbackPassesTheLimitedInput) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {{0.3f, 0.3f},   {-0.7f, -0.7f}, {0.999f, 0.999f}, {1.5f, 1.0f},
                        {-2.0f, -1.0f}, {1e-39f, 0.0f}, {-1e-39f, 0.0f},  {-0.0f, 0.0f}};
  auto tables = makeTables();
  auto f = create<Flanger>(createFlanger);
  ASSERT_TRUE(f);
  Params params;
  params.set(FLANGER_SPEED, 0.3f).set(FLANGER_SWEEP, 0.7f).set(FLANGER_DEPTH, 1.0f);
  for (int round = 0; round < 3; ++round) {   // later rounds read a filled buffer
    Signal s(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      s.left[i] = cases[i].in;
      s.right[i] = -cases[i].in;
    }
    processFlanger(f.get(), *tables, params, s.at(0), static_cast<uint32_t>(s.frames()));
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(bitsOf(s.left[i]), bitsOf(cases[i].out)) << cases[i].in;
      EXPECT_EQ(bitsOf(s.right[i]), bitsOf(cases[i].out == 0.0f ? 0.0f : -cases[i].out))
          << cases[i].in;
    }
  }
}

// Step 0.512 against a turning point of 0.5: 0.512 passes it and becomes 1.0 (falling),
// then 0.488, then -0.024 becomes 0.01 (rising), then 0.522 becomes 1.0 again.
TEST(Flanger, SweepTurnsAtTheTopAndAtZero) {
  struct Frame {
    float sweep;
    int32_t sweepDown;
  };
  const Frame expected[] = {{1.0f, 1}, {0.488f, 1}, {0.01f, 0}, {1.0f, 1}, {0.488f, 1}, {0.01f, 0}};
  auto tables = makeTables();
  Signal s(BLOCK);

  // Speed 0.01 gives the step 0.512 at 512 frames; one frame per call with the speed
  // scaled by 512 takes the same step and lets the sweep be read after every frame.
  auto f = create<Flanger>(createFlanger);
  ASSERT_TRUE(f);
  Params params;
  params.set(FLANGER_SPEED, 0.01f * 512.0f).set(FLANGER_SWEEP, 0.5f);
  for (const Frame& e : expected) {
    processFlanger(f.get(), *tables, params, s.at(0), 1);
    EXPECT_NEAR(f->sweep, e.sweep, 1e-5);
    EXPECT_NEAR(f->lastSweep, e.sweep, 1e-5);
    EXPECT_EQ(f->sweepDown, e.sweepDown);
  }

  auto block = create<Flanger>(createFlanger);
  ASSERT_TRUE(block);
  params.set(FLANGER_SPEED, 0.01f);
  processFlanger(block.get(), *tables, params, s.at(0), BLOCK);
  EXPECT_NEAR(block->lastSweep, expected[(BLOCK - 1) % 3].sweep, 1e-5);
}

// Depth 0 leaves the minimum delay, round(4.41) = 4 samples: y[n] = x[n] - fb y[n - 4].
TEST(Flanger, FeedbackCombAtMinimumDelayIsBoundedByOne) {
  auto tables = makeTables();
  auto f = create<Flanger>(createFlanger);
  ASSERT_TRUE(f);
  Params params;
  params.set(FLANGER_FEEDBACK, 0.5f);
  Signal s = impulse(2 * BLOCK, 1.0f, -0.5f);
  run(processFlanger, f.get(), *tables, params, s);
  // Echoes that would turn denormal are stored as zero and end the train.
  auto flushed = [](float x) { return std::fabs(x) < std::numeric_limits<float>::min() ? 0.0f : x; };
  float echo = 1.0f;
  for (size_t i = 0; i < s.frames(); ++i) {
    if (i % 4 != 0) {
      ASSERT_EQ(s.left[i], 0.0f) << i;
      ASSERT_EQ(s.right[i], 0.0f) << i;
      continue;
    }
    ASSERT_EQ(s.left[i], flushed(echo)) << i;
    ASSERT_EQ(s.right[i], flushed(-0.5f * echo)) << i;
    echo *= -0.5f;
  }

  // The strongest feedback a parameter byte gives cannot push the output past +-1.
  params.set(FLANGER_FEEDBACK, 2.55f).set(FLANGER_DEPTH, 0.4f).set(FLANGER_SPEED, 0.2f);
  Signal loud = noise(8 * BLOCK, 1.0f);
  run(processFlanger, f.get(), *tables, params, loud);
  for (size_t i = 0; i < loud.frames(); ++i) {
    ASSERT_LE(std::fabs(loud.left[i]), 1.0f);
    ASSERT_LE(std::fabs(loud.right[i]), 1.0f);
  }
}

// The delay is evaluated in double precision; the left one is stored as a float before
// it is rounded to a position, the right one is rounded straight from the double. At
// these phases (depth 1, 44,100 Hz) single-precision arithmetic would read 232 and 245
// samples back on both sides.
TEST(Flanger, LeftDelayIsRoundedThroughAFloatAndRightFromTheDouble) {
  struct Case {
    float phase;
    int32_t left, right;
  };
  const Case cases[] = {{0x1.6db5d8p+0f, 231, 231},    // double 231.4999919
                        {0x1.7a605ep+0f, 244, 245}};   // double 244.5000012, as float 244.5
  auto tables = makeTables();
  Params params;
  params.set(FLANGER_SWEEP, 0.5f).set(FLANGER_DEPTH, 1.0f).set(FLANGER_FEEDBACK, 1.0f);
  for (const Case& c : cases) {
    auto f = create<Flanger>(createFlanger);
    ASSERT_TRUE(f);
    f->lastSweep = 1.0f;   // speed 0 keeps s at 1: the phases are used as they stand
    f->phaseLeft = c.phase;
    f->phaseRight = c.phase;
    for (uint32_t k = 0; k < FLANGER_POSITIONS; ++k) {
      f->bufferLeft[k] = static_cast<float>(k) / 8192.0f;   // the output tells the position
      f->bufferRight[k] = static_cast<float>(k) / 8192.0f;
    }
    Signal s(1);
    processFlanger(f.get(), *tables, params, s.at(0), 1);
    EXPECT_EQ(FLANGER_POSITIONS + s.left[0] * 8192.0f, static_cast<float>(c.left)) << c.phase;
    EXPECT_EQ(FLANGER_POSITIONS + s.right[0] * 8192.0f, static_cast<float>(c.right)) << c.phase;
  }
}

}  // namespace

namespace {

// y = x - fb * delayed in single precision: the product is rounded to float before the
// difference. At speed and depth 0 the delay is a constant four samples, so a constant
// input gives y[n] = x - fb * y[n - 4]; these values differ from a single rounding of
// the exact expression within the first echoes.
TEST(Flanger, CombOutputRoundsTheProductBeforeTheDifference) {
  const float x = 0.7f, fb = 0.33f;
  auto tables = makeTables();
  auto f = create<Flanger>(createFlanger);
  ASSERT_TRUE(f);
  Params params;
  params.set(FLANGER_FEEDBACK, fb);
  Signal s(BLOCK);
  for (size_t i = 0; i < s.frames(); ++i) s.left[i] = s.right[i] = x;
  run(processFlanger, f.get(), *tables, params, s);
  std::vector<float> expected(s.frames());
  bool differsFromWide = false;
  for (size_t i = 0; i < expected.size(); ++i) {
    const float delayed = i >= 4 ? expected[i - 4] : 0.0f;
    const float product = fb * delayed;
    expected[i] = x - product;
    const float wide = static_cast<float>(double(x) - double(fb) * double(delayed));
    differsFromWide = differsFromWide || wide != expected[i];
    ASSERT_EQ(s.left[i], expected[i]) << i;
    ASSERT_EQ(s.right[i], expected[i]) << i;
  }
  EXPECT_TRUE(differsFromWide);   // the case tells the two readings apart
}

}  // namespace
