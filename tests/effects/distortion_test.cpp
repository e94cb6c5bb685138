#include "effects/distortion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effect_test_support.h"
#include "runtime/numeric.h"

namespace {

using namespace effect_test;

const float INPUTS[] = {0.0f, -0.0f, 0.3f, -0.3f, 0.123456f, -0.999f, 1e-6f,
                        2e-5f, 1.0f,  -1.0f, 1.5f, -7.0f,     0.5f};

// Runs one block of INPUTS (left) and their negations (right) at the given amount.
Signal shape(Distortion* d, float amount, uint32_t sampleRate) {
  const size_t n = std::size(INPUTS);
  Signal s(n);
  for (size_t i = 0; i < n; ++i) {
    s.left[i] = INPUTS[i];
    s.right[i] = -INPUTS[i];
  }
  Params params;
  params.set(DIST_AMOUNT, amount);
  processDistortion(d, sampleRate, params, s.at(0), static_cast<uint32_t>(n));
  return s;
}

float sign(float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }

TEST(Distortion, AmountZeroQuantisesAndAmountOneGivesFullScale) {
  auto d = create<Distortion>(createDistortion);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->curveExponent, -1.0f);

  Signal straight = shape(d.get(), 0.0f, RATE);
  Signal full = shape(d.get(), 1.0f, RATE);   // the changed amount rebuilds the table
  for (size_t i = 0; i < std::size(INPUTS); ++i) {
    const float x = INPUTS[i];
    const float magnitude = std::fmin(std::fabs(x), 1.0f);
    const float quantised = std::nearbyint(32767.0f * magnitude) / 32768.0f;
    EXPECT_EQ(straight.left[i], sign(x) * quantised) << x;
    EXPECT_EQ(straight.right[i], -sign(x) * quantised) << x;
    // Exponent 0: entry 0 is 0, every other entry 1.
    const float expectedFull = 32767.0f * magnitude >= 0.5f ? sign(x) : 0.0f;
    EXPECT_EQ(full.left[i], expectedFull) << x;
    EXPECT_EQ(full.right[i], -expectedFull) << x;
  }
}

// The power of a fraction is a whole root: the amount acts in steps of the root order.
// Byte 60 sits on the tie 1 / 0.4 = 2.5; in single precision e = 0.40000004, so it still
// takes the square root and the cube root starts at 61.
TEST(Distortion, AmountStepsThroughWholeRoots) {
  struct Case {
    int byte;
    int rootOrder;
  };
  const Case cases[] = {{0, 1},  {1, 1},  {33, 1}, {34, 2}, {50, 2},  {59, 2},
                        {60, 2}, {61, 3}, {71, 3}, {72, 4}, {77, 4}, {99, 100}};
  auto d = create<Distortion>(createDistortion);
  ASSERT_TRUE(d);
  for (const Case& c : cases) {
    Params params;
    params.set(DIST_AMOUNT, stored(c.byte));
    // 0.125 reads entry 4096 = (4096 / 32768) ^ e exactly.
    Signal s(1);
    s.left[0] = 0.125f;
    s.right[0] = -0.125f;
    processDistortion(d.get(), RATE, params, s.at(0), 1);
    const float root = mathRoot(0.125f, c.rootOrder);
    EXPECT_EQ(s.left[0], root) << c.byte;
    EXPECT_EQ(s.right[0], -root) << c.byte;
  }
}

TEST(Distortion, SameAmountKeepsTheTable) {
  auto d = create<Distortion>(createDistortion);
  ASSERT_TRUE(d);
  shape(d.get(), 0.5f, RATE);
  d->curve[32767] = 42.0f;   // marks the table: a rebuild would overwrite it
  EXPECT_EQ(shape(d.get(), 0.5f, RATE).left[8], 42.0f);   // input 1.0 reads the last entry
  EXPECT_NE(shape(d.get(), 0.4f, RATE).left[8], 42.0f);
}

}  // namespace
