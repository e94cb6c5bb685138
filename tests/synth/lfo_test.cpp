/*
 * Checks updateLfo one block at a time: the value returned for a given phase, shape and depth, and
 * the phase left behind for the next block. set() fills the first LFO's three parameters, and at()
 * overwrites the phase before the call, so its result does not depend on an earlier one. Tests in
 * which the phase must run on call updateLfo directly. The output checked throughout is d * d *
 * shape value + 1 - d * d, where d is the depth times the depth scale.
 */
#include "synth/lfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "support/synth_fixture.h"
#include "synth/instrument.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr uint32_t FRAMES = 512;
constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;
constexpr float RATE_ONE_STEP = 0.58049887f;

// Shape parameters that decode to each shape.
constexpr float SINE = 0.0f / LFO_SHAPE_STEPS;
constexpr float RISING_SAW = 1.0f / LFO_SHAPE_STEPS;
constexpr float FALLING_SAW = 2.0f / LFO_SHAPE_STEPS;
constexpr float SQUARE = 3.0f / LFO_SHAPE_STEPS;
constexpr float SAMPLE_HOLD = 4.0f / LFO_SHAPE_STEPS;

class LfoTest : public SynthFixture {
 protected:
  void SetUp() override {
    // Each entry gets its own value, exact in binary, so a sample-and-hold result tells which
    // entry was read: 6/512 can only come from entry 5. Entry 0 is not zero either, so it differs
    // from an unfilled table.
    for (uint32_t i = 0; i < RANDOM_VALUE_COUNT; ++i) {
      tables->randomValues[i] = static_cast<float>(i + 1) / 512.0f;
    }
    instrument = std::make_unique<Instrument>();
    set(0.0f, 1.0f, SINE);
    lfo.phase = 0.0f;
  }

  void set(float rate, float depth, float shape) {
    instrument->params[LFO1_RATE] = rate;
    instrument->params[LFO1_DEPTH] = depth;
    instrument->params[LFO1_SHAPE] = shape;
  }

  float at(float phase, float depthScale = 1.0f) {
    lfo.phase = phase;
    return updateLfo(*tables, instrument->params, lfo, depthScale, LFO1_RATE, FRAMES);
  }

  std::unique_ptr<Instrument> instrument;
  Lfo lfo;
};

TEST_F(LfoTest, FullDepthGivesTheShapeValue) {
  struct Case {
    float shape;
    float phase;
    float expected;
  };
  // The square cases sit on neighbouring floats: 3.1415925 is the last one below PI and still
  // high, PI itself is low. Sample and hold multiplies the phase by 40.743664 and rounds, so 6.265
  // gives 255.26 and entry 255, while 6.28 gives 255.87 and goes round to entry 0.
  const Case cases[] = {
      {SINE, 0.0f, 0.5f},
      {SINE, PI / 2.0f, 1.0f},
      {SINE, 3.0f * PI / 2.0f, 0.0f},
      {RISING_SAW, 0.0f, 0.0f},
      {RISING_SAW, PI, 0.5f},
      {RISING_SAW, TWO_PI, 0.0f},
      {FALLING_SAW, 0.0f, 1.0f},
      {FALLING_SAW, PI / 2.0f, 0.75f},
      {SQUARE, 0.0f, 1.0f},
      {SQUARE, 3.1415925f, 1.0f},
      {SQUARE, PI, 0.0f},
      {SQUARE, 6.0f, 0.0f},
      {SAMPLE_HOLD, 0.0f, 1.0f / 512.0f},
      {SAMPLE_HOLD, 5.0f / 40.743664f, 6.0f / 512.0f},
      {SAMPLE_HOLD, 6.265f, 256.0f / 512.0f},      // rounds to entry 255
      {SAMPLE_HOLD, 6.28f, 1.0f / 512.0f},          // rounds to 256: the first entry
      {SAMPLE_HOLD, TWO_PI, 1.0f / 512.0f},
      {1.25f, 1.0f, 1.0f},                          // shape 5: constant
      {2.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    set(0.0f, 1.0f, c.shape);
    EXPECT_NEAR(at(c.phase), c.expected, 1e-6f) << "shape " << c.shape << " phase " << c.phase;
  }
}

TEST_F(LfoTest, SquareIsExactAtFullDepth) {
  set(0.0f, 1.0f, SQUARE);
  EXPECT_EQ(at(1.0f), 1.0f);
  EXPECT_EQ(at(PI), 0.0f);
}

TEST_F(LfoTest, DepthBlendsTowardsOne) {
  set(0.0f, 0.5f, SINE);
  EXPECT_FLOAT_EQ(at(0.0f), 0.5f * 0.25f + 0.75f);
  // The depth scale from the matrix multiplies the depth before it is squared.
  set(0.0f, 1.0f, SINE);
  EXPECT_FLOAT_EQ(at(0.0f, 0.5f), 0.875f);
  for (float shape : {SINE, RISING_SAW, FALLING_SAW, SQUARE, SAMPLE_HOLD, 1.25f}) {
    set(1.0f, 0.0f, shape);
    EXPECT_EQ(at(1.0f), 1.0f) << "shape " << shape;
    set(1.0f, 1.0f, shape);
    EXPECT_EQ(at(1.0f, 0.0f), 1.0f) << "shape " << shape;
  }
}

TEST_F(LfoTest, ShapeDecodesByRoundingHalfUp) {
  set(0.0f, 1.0f, 0.125f);   // 0.5 rounds up to the rising saw
  EXPECT_EQ(at(0.0f), 0.0f);
  set(0.0f, 1.0f, 0.12f);    // sine
  EXPECT_EQ(at(0.0f), 0.5f);
}

TEST_F(LfoTest, PhaseAdvancesAfterTheOutput) {
  set(1.0f, 1.0f, RISING_SAW);
  EXPECT_EQ(at(0.0f), 0.0f);
  EXPECT_EQ(lfo.phase, RATE_ONE_STEP);
  set(0.5f, 1.0f, RISING_SAW);
  at(0.0f);
  // The step grows with the square of the rate, so rate 0.5 moves a quarter as far as rate 1.
  // Halving the sample rate makes a block last twice as long and doubles the step.
  EXPECT_FLOAT_EQ(lfo.phase, RATE_ONE_STEP * 0.25f);
  tables->sampleRate = 22050u;
  at(0.0f);
  EXPECT_FLOAT_EQ(lfo.phase, RATE_ONE_STEP * 0.5f);
}

TEST_F(LfoTest, RateZeroHoldsThePhase) {
  set(0.0f, 1.0f, SINE);
  lfo.phase = 1.0f;
  // Called directly because at() would put the phase back and hide any drift.
  float first = updateLfo(*tables, instrument->params, lfo, 1.0f, LFO1_RATE, FRAMES);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(updateLfo(*tables, instrument->params, lfo, 1.0f, LFO1_RATE, FRAMES), first);
  }
  EXPECT_EQ(lfo.phase, 1.0f);
  at(TWO_PI);   // exactly 2 pi is not wrapped
  EXPECT_EQ(lfo.phase, TWO_PI);
}

TEST_F(LfoTest, WrapKeepsTheExcessOverTwoPi) {
  set(1.0f, 1.0f, SINE);
  at(6.0f);
  float sum = 6.0f + RATE_ONE_STEP;
  // 6.0 + 0.5805 is 6.5805, which leaves about 0.2973 after the wrap; restarting at 0 instead
  // would lose that part and make the LFO run slow.
  EXPECT_EQ(lfo.phase, sum - TWO_PI);
  EXPECT_GT(lfo.phase, 0.0f);
  // A full run of blocks stays inside [0, 2 pi].
  lfo.phase = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    updateLfo(*tables, instrument->params, lfo, 1.0f, LFO1_RATE, FRAMES);
    ASSERT_GE(lfo.phase, 0.0f);
    ASSERT_LE(lfo.phase, TWO_PI);
  }
}

TEST_F(LfoTest, SecondLfoReadsItsOwnParameters) {
  set(0.0f, 1.0f, SINE);
  instrument->params[LFO2_RATE] = 1.0f;
  instrument->params[LFO2_DEPTH] = 1.0f;
  instrument->params[LFO2_SHAPE] = SQUARE;
  lfo.phase = PI;
  // The index of the rate parameter selects the whole group. Had the first LFO's values been read,
  // the sine would give about 0.5 here and rate 0 would leave the phase at PI.
  EXPECT_EQ(updateLfo(*tables, instrument->params, lfo, 1.0f, LFO2_RATE, FRAMES), 0.0f);
  EXPECT_EQ(lfo.phase, PI + RATE_ONE_STEP);
}

}  // namespace
