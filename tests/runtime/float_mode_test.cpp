/*
 * Checks how setFloatMode turns a small flag word into the SSE control register, and what the
 * resulting modes do to conversions and denormal numbers. The register belongs to the thread, so
 * the fixture saves it before each test and puts it back afterwards; otherwise one test's rounding
 * would leak into the next.
 */
#include "runtime/float_mode.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>

#include "runtime/numeric.h"

namespace {

// Every test leaves the thread's mode as it found it.
class FloatMode : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = _mm_getcsr(); }
  void TearDown() override { _mm_setcsr(saved_); }

 private:
  uint32_t saved_ = 0;
};

// The low six bits are sticky exception flags that earlier arithmetic may have set, so they are
// masked out before comparing.
constexpr uint32_t STATUS_FLAGS = 0x3F;

uint32_t registerAfter(uint32_t flags) {
  setFloatMode(flags);
  return floatModeRegister() & ~STATUS_FLAGS;
}

TEST_F(FloatMode, FlagWordsMapOntoAFreshRegister) {
  // 0x1F80 masks all exceptions and rounds to nearest. Flag 1 adds 0x8000 (flush to zero), 2 adds
  // 0x40 (denormals are zero), 4 adds 0x4000 and 8 adds 0x2000; both together, or 16 alone, give
  // 0x6000, toward zero.
  const struct {
    uint32_t flags;
    uint32_t expected;
  } cases[] = {
      {0, 0x1F80},   {1, 0x9F80},  {33, 0x9F80},  // 32 is ignored: the start-up mode
      {2, 0x1FC0},   {3, 0x9FC0},  {4, 0x5F80},   // round up
      {8, 0x3F80},                                // round down
      {12, 0x7F80},  {16, 0x7F80}, {28, 0x7F80},  // toward zero
      {0xFFFFFFE0u, 0x1F80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registerAfter(c.flags), c.expected) << c.flags;
  }
  // Replaced, not modified: earlier bits do not survive.
  setFloatMode(0xFFFFFFFFu);
  EXPECT_EQ(registerAfter(0), 0x1F80u);
}

TEST_F(FloatMode, RoundingModesReachTheConversions) {
  // Volatile makes the conversions happen at run time; a value folded by the compiler would not
  // follow the mode set here.
  const volatile float up = 2.7f;
  const volatile float down = -2.2f;
  setFloatMode(8);
  EXPECT_EQ(roundToInt(up), 2);
  EXPECT_EQ(roundToInt(down), -3);
  setFloatMode(4);
  EXPECT_EQ(roundToInt(up), 3);
  EXPECT_EQ(roundToInt(down), -2);
  setFloatMode(12);
  EXPECT_EQ(roundToInt(up), 2);
  EXPECT_EQ(roundToInt(down), -2);
  setFloatMode(0);
  EXPECT_EQ(roundToInt(up), 3);
  EXPECT_EQ(roundToInt(down), -2);
}

TEST_F(FloatMode, FlushToZeroAndDenormalsAreZero) {
  const volatile float small = 1e-30f;
  // The product is about 1e-40, below the smallest normal float (about 1.2e-38) but still
  // representable as a denormal.
  const volatile float scale = 1e-10f;
  const volatile float denormal = 1e-40f;
  setFloatMode(0);
  EXPECT_GT(small * scale, 0.0f);
  EXPECT_GT(denormal + 0.0f, 0.0f);
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  EXPECT_EQ(small * scale, 0.0f);   // denormal results flushed
  EXPECT_GT(denormal * 1.0f, 0.0f); // denormal inputs still read
  setFloatMode(FLOAT_MODE_DENORMALS_ARE_ZERO);
  EXPECT_EQ(denormal * 1.0f, 0.0f);
}

}  // namespace
