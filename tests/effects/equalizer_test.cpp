#include "effects/equalizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effect_test_support.h"

namespace {

using namespace effect_test;

// Equal band gains g: the bands sum to g times the input three samples late.
TEST(Equalizer, EqualGainsScaleTheInputDelayedByThreeSamples) {
  struct Case {
    float parameter, gain;
  };
  const Case cases[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {0.75f, 3.5f}, {1.0f, 11.0f}};
  const Signal input = noise(3 * BLOCK, 0.5f);
  for (const Case& c : cases) {
    EXPECT_EQ(equalizerGain(c.parameter), c.gain);
    auto eq = create<Equalizer>(createEqualizer);
    ASSERT_TRUE(eq);
    Params params;
    params.set(EQ_LOW, c.parameter).set(EQ_MID, c.parameter).set(EQ_HIGH, c.parameter);
    Signal s = input;
    run(processEqualizer, eq.get(), RATE, params, s);
    const float tolerance = 1e-6f * (1.0f + c.gain);
    for (size_t i = 0; i < s.frames(); ++i) {
      const float left = i < 3 ? 0.0f : c.gain * input.left[i - 3];
      const float right = i < 3 ? 0.0f : c.gain * input.right[i - 3];
      if (c.gain == 0.0f) {
        ASSERT_EQ(s.left[i], 0.0f) << i;
        ASSERT_EQ(s.right[i], 0.0f) << i;
      } else {
        ASSERT_NEAR(s.left[i], left, tolerance) << c.parameter << " frame " << i;
        ASSERT_NEAR(s.right[i], right, tolerance) << c.parameter << " frame " << i;
      }
    }
  }
}

// Steady state: a constant settles in the low band only; at the highest frequency the
// 5,000 Hz cascade keeps (hf / (2 - hf))^4 = 0.08217 of the signal and the 880 Hz one
// (lf / (2 - lf))^4 = 1.9955e-5, with lf = 0.12529665 and hf = 0.69741124 at 44,100 Hz.
TEST(Equalizer, BandsSplitAtTheTwoCorners) {
  struct Case {
    bool alternating;
    float low, mid, high;
    float amplitude;   // relative to the input amplitude
  };
  const Case cases[] = {
      {false, 0.0f, 0.5f, 0.5f, 0.0f},   {false, 0.5f, 0.0f, 0.0f, 1.0f},
      {true, 0.5f, 0.5f, 0.0f, 0.08217f}, {true, 0.0f, 0.5f, 0.5f, 1.0f},
      {true, 1.0f, 0.0f, 0.0f, 11.0f * 1.9955e-5f},
  };
  for (const Case& c : cases) {
    auto eq = create<Equalizer>(createEqualizer);
    ASSERT_TRUE(eq);
    Params params;
    params.set(EQ_LOW, c.low).set(EQ_MID, c.mid).set(EQ_HIGH, c.high);
    Signal s(8 * BLOCK);
    for (size_t i = 0; i < s.frames(); ++i) {
      const float x = c.alternating && i % 2 ? -0.5f : 0.5f;
      s.left[i] = x;
      s.right[i] = -x;
    }
    run(processEqualizer, eq.get(), RATE, params, s);
    float left = 0.0f, right = 0.0f;
    for (size_t i = s.frames() - 64; i < s.frames(); ++i) {
      left = std::max(left, std::fabs(s.left[i]));
      right = std::max(right, std::fabs(s.right[i]));
    }
    const float expected = 0.5f * c.amplitude;
    const float tolerance = std::max(2e-3f * expected, 1e-6f);
    EXPECT_NEAR(left, expected, tolerance) << c.alternating << c.low << c.mid << c.high;
    EXPECT_NEAR(right, expected, tolerance) << c.alternating << c.low << c.mid << c.high;
  }
}

}  // namespace
