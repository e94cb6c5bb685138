/*
 * Checks the random generator and the ways of seeding it. Each draw replaces the state by 16807
 * times itself modulo 2^31 - 1 and returns it, and the float and integer ranges are built on one
 * such draw. Seeds add one to a given number or to a count read from a source. Most results are
 * compared exactly, because the order of the draws and the rounding are part of what must not
 * change.
 */
#include "synth/random.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/posix/posix_platform.h"

namespace {

constexpr uint64_t MODULUS = 2147483647u;

uint32_t referenceNext(uint32_t state) {
  // The 64-bit product cannot overflow: 16807 times any 32-bit state stays below 2^47.
  return static_cast<uint32_t>(16807u * static_cast<uint64_t>(state) % MODULUS);
}

TEST(Random, FreshGeneratorGivesTheMinimalStandardSequence) {
  Random random;
  EXPECT_EQ(random.state, 1u);
  const uint32_t first[] = {16807u, 282475249u, 1622650073u, 984943658u, 1144108930u};
  for (uint32_t expected : first) EXPECT_EQ(nextRandom(random), expected);
  // Five draws are done and these 9994 make 9999, so the next is the 10000th, for which this
  // generator has a well-known check value.
  for (int i = 6; i < 10000; ++i) nextRandom(random);
  EXPECT_EQ(nextRandom(random), 1043618065u);
}

TEST(Random, SeedAddsOneAndNeverLeavesZero) {
  struct Case {
    uint32_t seed;
    uint32_t state;
  };
  // The addition wraps: 0xFFFFFFFF becomes 0, from which the generator could not move, so it is
  // replaced by 1.
  const Case cases[] = {{0u, 1u}, {0xFFFFFFFFu, 1u}, {41u, 42u}, {0xFFFFFFFEu, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    Random random;
    random.state = 12345u;
    seed(random, c.seed);
    EXPECT_EQ(random.state, c.state) << "seed " << c.seed;
  }
}

// The division-free steps must agree with the plain modular product for every state,
// including the states of 2^31 and above that a counter seed can produce.
TEST(Random, StepEqualsModularProductAlsoForLargeStates) {
  // The values lie around the 15, 16 and 31 bit borders. Multiples of the modulus are absent
  // because the plain product gives 0 there and the generator does not; the next test covers them.
  const uint32_t states[] = {1u,          2u,          0x7FFFu,     0x8000u,     0xFFFFu,
                             0x10000u,    0x7FFFFFFDu, 0x80000000u, 0x80000001u, 0xC0000000u,
                             0xFFFFFFF0u, 0xFFFFFFFFu, 123456789u,  2147483646u};
  for (uint32_t state : states) {
    Random random;
    random.state = state;
    EXPECT_EQ(nextRandom(random), referenceNext(state)) << "state " << state;
  }
  Random sweep;
  seed(sweep, 0x9E3779B9u);
  for (int i = 0; i < 100000; ++i) {
    uint32_t before = sweep.state;
    ASSERT_EQ(nextRandom(sweep), referenceNext(before)) << "state " << before;
    ASSERT_GE(sweep.state, 1u);
    ASSERT_LE(sweep.state, RANDOM_MAX);
  }
}

TEST(Random, MultipleOfTheModulusSticksAtTheMaximum) {
  // Adding one makes these the modulus and twice the modulus.
  for (uint32_t s : {0x7FFFFFFEu, 0xFFFFFFFDu}) {
    Random random;
    seed(random, s);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(nextRandom(random), RANDOM_MAX) << "seed " << s;
    double value = nextFloat(random);
    EXPECT_GT(value, 1.0);   // 2^31 as a float, over 2^31 - 1
    EXPECT_DOUBLE_EQ(value, 2147483648.0 / 2147483647.0);
  }
}

TEST(Random, NextFloatAndRangeStayInDoublePrecision) {
  Random random;
  seed(random, 0);
  EXPECT_EQ(nextFloat(random), 16807.0 / 2147483647.0);

  seed(random, 0);
  EXPECT_EQ(range(random, -1.0f, 1.0f), -1.0 + 16807.0 / 2147483647.0 * 2.0);

  // The count is rounded to float before the division: 282475249 becomes 282475264.
  seed(random, 16806);
  EXPECT_EQ(random.state, 16807u);
  EXPECT_EQ(nextFloat(random), 282475264.0 / 2147483647.0);
}

TEST(Random, RangeIntStaysBelowTheUpperEnd) {
  Random random;
  seed(random, 7);
  uint32_t lowest = 32768u;
  uint32_t highest = 0u;
  for (int i = 0; i < 200000; ++i) {
    uint32_t value = rangeInt(random, 0u, 32768u);
    ASSERT_LT(value, 32768u);
    if (value < lowest) lowest = value;
    if (value > highest) highest = value;
  }
  // About six draws fall on each value, so both ends of the range should be reached closely; the
  // fixed seed makes the outcome repeatable.
  EXPECT_LT(lowest, 16u);
  EXPECT_GT(highest, 32768u - 16u);

  seed(random, 0);
  // The draw is reduced by remainder, so 16807 lands on 107.
  EXPECT_EQ(rangeInt(random, 100u, 110u), 100u + 16807u % 10u);
}

TEST(Random, EmptyIntegerRangeGivesItsLowerEnd) {
  Random random;
  seed(random, 0);
  // A width of 0 cannot be used as a divisor, so the lower end is returned instead.
  EXPECT_EQ(rangeInt(random, 5u, 5u), 5u);
  EXPECT_EQ(random.state, 16807u);   // the draw still happened
}

TEST(Random, SeedFromASeededSourceUsesTheLowWordOfItsCount) {
  RandomSource source = seededSource(0x100000005ull);
  Random random;
  seedFromCounter(random, source);
  EXPECT_EQ(random.state, 6u);
  seedFromCounter(random, source);   // the count moved on by one read
  EXPECT_EQ(random.state, 7u);

  // The low word is 0xFFFFFFFF, which wraps to 0 and so gives 1.
  source = seededSource(0x2FFFFFFFFull);
  seedFromCounter(random, source);
  EXPECT_EQ(random.state, 1u);
}

TEST(Random, SourcesCountApartAndAnUnseededOneKeepsNoCount) {
  RandomSource a = seededSource(40), b = seededSource(40);
  Random random;
  seedFromCounter(random, a);
  seedFromCounter(random, a);
  EXPECT_EQ(random.state, 42u);
  seedFromCounter(random, b);   // a's reads do not move b
  EXPECT_EQ(random.state, 41u);
  RandomSource machine = MACHINE_COUNTER;
  seedFromCounter(random, machine);
  // The state drawn from the machine counter is not predictable, so only the source itself is
  // checked.
  EXPECT_FALSE(machine.seeded);
  EXPECT_EQ(machine.next, 0u);
}

}  // namespace
