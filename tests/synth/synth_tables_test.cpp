/*
 * Checks the tables that fillTables writes into a SynthTables. SetUp builds a new set for each
 * test and fills it from a source seeded with a constant, so the random tables repeat from run to
 * run. Fixed tables are compared with known points and with a running product. Random ones are
 * rebuilt from a second generator that must make its draws in the same order, and are then checked
 * for range.
 */
#include "synth/synth_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/posix/posix_platform.h"
#include "runtime/numeric.h"
#include "synth/random.h"

namespace {

// Wider than 32 bits on purpose or not, the seed keeps just the low half: 0x123456789 becomes
// 0x23456789 in the cast below.
constexpr uint64_t COUNTER_START = 0x123456789ull;

class SynthTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables = std::make_unique<SynthTables>();
    // Set before the fill, so that a fill that overwrote or cleared the field would show.
    tables->sampleRate = 12345u;
    RandomSource random = seededSource(COUNTER_START);
    fillTables(*tables, random);
  }
  std::unique_ptr<SynthTables> tables;
};

TEST_F(SynthTablesTest, LeavesTheSampleRateAlone) { EXPECT_EQ(tables->sampleRate, 12345u); }

TEST_F(SynthTablesTest, NoteFrequenciesFollowTheDoubleRunningProduct) {
  EXPECT_FLOAT_EQ(tables->noteFrequency[0], 8.1758003f);
  EXPECT_EQ(tables->noteFrequency[69], 440.00146f);
  EXPECT_FLOAT_EQ(tables->noteFrequency[127], 12543.93f);
  // The product stays in double and is rounded to float per entry; a float product would gather
  // rounding error and miss the exact comparison.
  double x = 8.1758000497865364;
  for (uint32_t i = 0; i < NOTE_COUNT; ++i) {
    ASSERT_EQ(tables->noteFrequency[i], static_cast<float>(x)) << "note " << i;
    x *= 1.0594631433486938;
  }
}

TEST_F(SynthTablesTest, FixedTablesHoldOnePeriodAndTheDecay) {
  EXPECT_EQ(tables->sine[0], 0.0f);
  // A period spans 4096 entries, so 1024 is a quarter turn.
  EXPECT_EQ(tables->sine[1024], 1.0f);
  EXPECT_NEAR(tables->sine[2048], 0.0f, 1e-6f);
  EXPECT_NEAR(tables->sine[3072], -1.0f, 1e-6f);
  EXPECT_NEAR(tables->sine[512], 0.70710677f, 1e-6f);
  EXPECT_EQ(tables->expDecay[0], 1.0f);
  // The decay follows exp(-5 i / 4096): entry 2048 gives exp(-2.5), about 0.082085.
  EXPECT_NEAR(tables->expDecay[4095], 0.0067462f, 1e-6f);
  EXPECT_NEAR(tables->expDecay[2048], 0.082085f, 1e-6f);
  for (uint32_t i = 1; i < TABLE_SIZE; ++i) {
    ASSERT_LT(tables->expDecay[i], tables->expDecay[i - 1]) << "entry " << i;
  }
}

// One generator, seeded from the first counter read, serves the random sines, then the
// random values, then the noise.
TEST_F(SynthTablesTest, RandomTablesTakeTheDrawsInOrder) {
  Random reference;
  seed(reference, static_cast<uint32_t>(COUNTER_START));
  for (uint32_t i = 0; i < TABLE_SIZE; ++i) {
    float angle = static_cast<float>(range(reference, 0.0f, 6.2831855f));
    ASSERT_EQ(tables->randomSines[i], mathSin(angle)) << "random sine " << i;
  }
  for (uint32_t i = 0; i < RANDOM_VALUE_COUNT; ++i) {
    ASSERT_EQ(tables->randomValues[i], static_cast<float>(range(reference, 0.0f, 1.0f)))
        << "random value " << i;
  }
  for (uint32_t i = 0; i < NOISE_TABLE_SIZE; ++i) {
    // Evaluated in double and rounded once, not rounded to float before the scaling.
    double expected = range(reference, 0.0f, 1.0f) * 2.0001220703125 - 0.999969482421875;
    ASSERT_EQ(tables->noise[i], static_cast<float>(expected)) << "noise " << i;
  }
}

TEST_F(SynthTablesTest, RandomTablesStayInTheirRanges) {
  for (float v : tables->randomSines) {
    ASSERT_GE(v, -1.0f);
    ASSERT_LE(v, 1.0f);
  }
  for (float v : tables->randomValues) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  float lowest = 1.0f;
  float highest = -1.0f;
  for (float v : tables->noise) {
    // A draw of 0 maps to about -0.99997 and a draw of 1 to about 1.00015, so noise may pass 1
    // slightly.
    ASSERT_GE(v, -0.99997f);
    ASSERT_LE(v, 1.00015f);
    if (v < lowest) lowest = v;
    if (v > highest) highest = v;
  }
  EXPECT_LT(lowest, -0.99f);
  EXPECT_GT(highest, 0.99f);
}

}  // namespace
