/*
 * Checks the chorus through its output and through the delay lengths and phases left in its state.
 * Params starts with every value at 0, so a test sets only what it needs: no gain leaves the
 * signal untouched, no depth holds the taps still, and full depth lets the phases sweep them.
 */
#include "effects/chorus.h"

#include <gtest/gtest.h>

#include "effect_test_support.h"
#include "synth/random.h"

namespace {

using namespace effect_test;

TEST(Chorus, ZeroGainPassesTheInput) {
  auto c = create<Chorus>(createChorus);
  ASSERT_TRUE(c);
  Params params;
  params.set(CHORUS_RATE, 0.8f).set(CHORUS_DEPTH, 0.6f);
  const Signal input = noise(6 * BLOCK, 0.9f);
  Signal s = input;
  run(processChorus, c.get(), RATE, params, s);
  EXPECT_EQ(s.left, input.left);
  EXPECT_EQ(s.right, input.right);
}

// Depth 0 fixes every tap at 1 ms = 44 samples; three taps in series turn an impulse
// into the binomial train 1, 3g, 3g^2, g^3.
TEST(Chorus, ZeroDepthGivesThreeSeriesTapsOf44Samples) {
  auto c = create<Chorus>(createChorus);
  ASSERT_TRUE(c);
  Params params;
  params.set(CHORUS_RATE, 1.0f).set(CHORUS_GAIN, 1.0f);
  Signal s = impulse(2 * BLOCK, 1.0f, -0.5f);
  run(processChorus, c.get(), RATE, params, s);
  for (const DelayLine& line : c->lines) {
    EXPECT_TRUE(line.tapMode);
    EXPECT_EQ(line.length, 44u);
  }
  // A gain parameter of 1 reaches each tap as 0.7, so the left train is 1, 2.1, 1.47 and 0.343 at
  // frames 0, 44, 88 and 132.
  const float g = 0.7f;
  for (size_t i = 0; i < s.frames(); ++i) {
    float expected = 0.0f;
    if (i == 0) expected = 1.0f;
    if (i == 44) expected = 3 * g;
    if (i == 88) expected = 3 * g * g;
    if (i == 132) expected = g * g * g;
    ASSERT_NEAR(s.left[i], expected, 1e-6) << i;
    ASSERT_NEAR(s.right[i], -0.5f * expected, 1e-6) << i;
  }
}

TEST(Chorus, PhasesStartInUnitRangeAndSweepTheDelayWithinOneToTenMs) {
  auto c = create<Chorus>(createChorus);
  ASSERT_TRUE(c);
  RandomSource random = MACHINE_COUNTER;
  startChorus(c.get(), random);
  float start[CHORUS_LINE_COUNT];
  for (int i = 0; i < CHORUS_LINE_COUNT; ++i) {
    start[i] = c->phases[i];
    EXPECT_GE(start[i], 0.0f);
    EXPECT_LE(start[i], 1.0f);
  }
  Params params;
  params.set(CHORUS_RATE, 1.0f).set(CHORUS_DEPTH, 1.0f).set(CHORUS_GAIN, 0.5f);
  const float increment = 1.0f / 44100.0f * 512.0f * 50.0f;   // radians per block
  bool reachedShortest = false;
  bool reachedLongest = false;
  Signal s = noise(BLOCK, 0.5f);
  // At about 0.58 radians a block, 24 blocks make 13.9, more than two full turns, so the sweep
  // passes both ends.
  for (int block = 0; block < 24; ++block) {
    processChorus(c.get(), RATE, params, s.at(0), BLOCK);
    for (const DelayLine& line : c->lines) {
      ASSERT_GE(line.length, 44u);
      ASSERT_LE(line.length, 441u);
      reachedShortest |= line.length == 44;
      reachedLongest |= line.length == 441;
    }
  }
  EXPECT_TRUE(reachedShortest);
  EXPECT_TRUE(reachedLongest);
  // The phases run on past a full turn: one wrapped at 2 pi would miss this difference of about
  // 13.9.
  for (int i = 0; i < CHORUS_LINE_COUNT; ++i)
    EXPECT_NEAR(c->phases[i] - start[i], 24 * increment, 1e-4) << i;
}

}  // namespace
