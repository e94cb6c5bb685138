/*
 * Checks which vowel a parameter selects and how the filter for it responds. The impulse test
 * compares the first two samples exactly and after that only the envelope. The last test feeds two
 * states the same noise at different wet levels, then compares how they ring on.
 */
#include "effects/formant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effect_test_support.h"

namespace {

using namespace effect_test;

TEST(Formant, VowelIsFourTimesTheParameterRoundedToEven) {
  struct Case {
    float parameter;
    int32_t vowel;
  };
  // 0.375 gives 1.5 and 0.625 gives 2.5, ties that both go to the even 2; 1.2 gives 4.8 but stops
  // at 4, and NaN falls back to 0.
  const Case cases[] = {{0.0f, 0},   {0.12f, 0},  {0.13f, 1}, {0.375f, 2}, {0.5f, 2},
                        {0.625f, 2}, {0.75f, 3},  {1.0f, 4},  {1.2f, 4},   {2.55f, 4},
                        {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(formantVowel(c.parameter), c.vowel) << c.parameter;
}

// An impulse gives r = c0 first and c1 c0 next; then the vowel's resonances ring, with a
// gain far above the tiny input scale, and die away.
TEST(Formant, ImpulseStartsWithTheInputGainAndRings) {
  struct Case {
    float parameter;
    double c0, c1;
  };
  const Case cases[] = {{0.0f, 3.11044e-06, 8.943665402},  {0.25f, 4.36215e-06, 8.90438318},
                        {0.5f, 3.33819e-06, 8.893102966},  {0.75f, 1.13572e-06, 8.994734087},
                        {1.0f, 4.09431e-07, 8.997322763}};
  for (const Case& c : cases) {
    auto f = create<Formant>(createFormant);
    ASSERT_TRUE(f);
    Params params;
    params.set(FORMANT_VOWEL, c.parameter).set(FORMANT_WET, 1.0f);
    Signal s = impulse(8 * BLOCK, 1.0f, -1.0f);
    run(processFormant, f.get(), RATE, params, s);
    EXPECT_EQ(s.left[0], static_cast<float>(c.c0)) << c.parameter;
    // Multiplied in double and narrowed once, as the exact comparison needs: 8.943665402 x
    // 3.11044e-06 is about 2.78187e-05.
    EXPECT_EQ(s.left[1], static_cast<float>(c.c1 * c.c0)) << c.parameter;
    float peak = 0.0f, late = 0.0f, end = 0.0f;
    for (size_t i = 0; i < s.frames(); ++i) {
      ASSERT_EQ(s.right[i], -s.left[i]) << i;
      const float a = std::fabs(s.left[i]);
      peak = std::max(peak, a);
      // The windows are frames 1000 to 1999 and 3000 to 4095: a floor on the first shows ringing,
      // a ceiling on the second decay.
      if (i >= 1000 && i < 2000) late = std::max(late, a);
      if (i >= 3000) end = std::max(end, a);
    }
    EXPECT_GT(peak, 1000.0f * static_cast<float>(c.c0)) << c.parameter;
    EXPECT_GT(late, 1e-3f * peak) << c.parameter;
    EXPECT_LT(end, 0.1f * late) << c.parameter;
  }
}

// The history keeps the unmixed filter output, so a dry block still advances the filter.
TEST(Formant, DryBlockPassesTheInputAndKeepsTheFilterRunning) {
  auto dryFirst = create<Formant>(createFormant);
  auto wetAlways = create<Formant>(createFormant);
  ASSERT_TRUE(dryFirst && wetAlways);
  Params dry, wet;
  dry.set(FORMANT_VOWEL, 0.5f).set(FORMANT_WET, 0.0f);
  wet.set(FORMANT_VOWEL, 0.5f).set(FORMANT_WET, 1.0f);

  const Signal input = noise(BLOCK, 0.5f);
  Signal a = input;
  Signal b = input;
  processFormant(dryFirst.get(), RATE, dry, a.at(0), BLOCK);
  processFormant(wetAlways.get(), RATE, wet, b.at(0), BLOCK);
  EXPECT_EQ(a.left, input.left);
  EXPECT_EQ(a.right, input.right);

  // The input is silent here, so the tails come from the filter history alone and are equal only
  // if both histories agree.
  Signal tailA(BLOCK), tailB(BLOCK);
  processFormant(dryFirst.get(), RATE, wet, tailA.at(0), BLOCK);
  processFormant(wetAlways.get(), RATE, wet, tailB.at(0), BLOCK);
  EXPECT_EQ(tailA.left, tailB.left);
  EXPECT_EQ(tailA.right, tailB.right);
  // Two silent tails would compare equal too; this excludes them.
  EXPECT_NE(tailA.left[0], 0.0f);
}

}  // namespace
