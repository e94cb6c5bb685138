/*
 * Checks the noise layer of a voice: two read positions walk through one shared table of 65536
 * samples, a level scales them, and an optional pair of filters narrows the band. Control runs in
 * two steps: setup() turns parameters and velocity into level, filter switch and coefficients, and
 * render() turns that state into left and right samples. Some tests write the level and positions
 * directly and skip setup(), so that samples can be compared exactly with the table. The filters
 * must be allocated before either step and are given back after each test.
 */
#include "synth/noise.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "support/synth_fixture.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/mod_matrix.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr uint32_t N = 512;

class NoiseTest : public SynthFixture {
 protected:
  void SetUp() override {
    fillShared();
    ASSERT_TRUE(initNoise(noise()));
    resetNoise(noise(), random);
    params[NOISE_LEVEL] = 0.5f;
    params[NOISE_FREQ] = 0.5f;
    params[NOISE_WIDTH] = 1.0f;
  }
  // The allocation test has already destroyed the filters when this runs, so destroyNoise must
  // also accept null pointers.
  void TearDown() override { destroyNoise(noise()); }

  NoiseGenerator& noise() { return voice->noiseGenerator; }

  void setup(float velocity = 1.0f) {
    setupNoise(*tables, params, noise(), voice->modMatrix, velocity);
  }

  void render(uint32_t frames = N) {
    left.assign(frames, 9.0f);   // whatever was there must be replaced
    right.assign(frames, 9.0f);
    renderNoise(*tables, noise(), {left.data(), right.data()}, frames);
  }

  InstrumentParams params{};
  std::vector<float> left, right;
};

TEST_F(NoiseTest, InitAllocatesZeroedAlignedFiltersAndDestroyReleasesThem) {
  for (Filter* f : {noise().lowPass, noise().highPass}) {
    ASSERT_NE(f, nullptr);
    // Aligned SSE loads and stores need addresses that are multiples of 16.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 16, 0u);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(f);
    // Going byte by byte over the whole record covers all of its fields, including filter history
    // that would otherwise be heard in the first block.
    for (uint32_t i = 0; i < FILTER_RECORD_BYTES; ++i) ASSERT_EQ(bytes[i], 0) << i;
  }
  EXPECT_NE(noise().lowPass, noise().highPass);
  destroyNoise(noise());
  EXPECT_EQ(noise().lowPass, nullptr);
  EXPECT_EQ(noise().highPass, nullptr);
}

TEST_F(NoiseTest, ResetDrawsFreshPositionsInTheFirstHalf) {
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (int i = 0; i < 20; ++i) {
    // Both are dirtied in each round, so the reset has to clear them itself.
    noise().level = 1.0f;
    noise().filterOn = true;
    resetNoise(noise(), random);
    EXPECT_LT(noise().readPosLeft, 32768u);
    EXPECT_LT(noise().readPosRight, 32768u);
    EXPECT_EQ(noise().level, 0.0f);
    EXPECT_FALSE(noise().filterOn);
    seen.insert({noise().readPosLeft, noise().readPosRight});
  }
  // Positions are random and may repeat, so the test asks only that the 20 pairs are not all the
  // same.
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(NoiseTest, LevelFollowsParameterAndVelocity) {
  setup(0.5f);
  // Parameter 0.5 times velocity 0.5.
  EXPECT_FLOAT_EQ(noise().level, 0.25f);
  setup(0.0f);
  EXPECT_EQ(noise().level, 0.0f);
  render();
  for (uint32_t j = 0; j < N; ++j) ASSERT_EQ(left[j], 0.0f);
}

TEST_F(NoiseTest, LevelOfExactlyOneHundredthIsSilent) {
  noise().readPosLeft = 10;
  noise().readPosRight = 20;
  noise().level = 0.01f;
  render();
  for (uint32_t j = 0; j < N; ++j) {
    ASSERT_EQ(left[j], 0.0f);
    ASSERT_EQ(right[j], 0.0f);
  }
  // A silent block does not advance the read position.
  EXPECT_EQ(noise().readPosLeft, 10u);

  noise().level = 0.0101f;
  render();
  for (uint32_t j = 0; j < N; ++j) {
    // Exact equality holds because an unfiltered sample is one table value times the level. The
    // fixture's reset left the filters off.
    ASSERT_EQ(left[j], tables->noise[10 + j] * 0.0101f);
    ASSERT_EQ(right[j], tables->noise[20 + j] * 0.0101f);
  }
  EXPECT_EQ(noise().readPosLeft, 10 + N);
  EXPECT_EQ(noise().readPosRight, 20 + N);
}

TEST_F(NoiseTest, ReadPositionWrapsAtTableEnd) {
  noise().readPosLeft = 65535;
  noise().readPosRight = 65534;
  noise().level = 1.0f;
  render(3);
  EXPECT_EQ(left[0], tables->noise[65535]);
  EXPECT_EQ(left[1], tables->noise[0]);
  EXPECT_EQ(right[1], tables->noise[65535]);
  EXPECT_EQ(right[2], tables->noise[0]);
  // 65535 + 3 frames is 65538, which wraps to 2; the right side goes from 65534 to 65537 and so to
  // 1.
  EXPECT_EQ(noise().readPosLeft, 2u);
  EXPECT_EQ(noise().readPosRight, 1u);
}

TEST_F(NoiseTest, WidthBelowPointNineNineSwitchesTheBandFiltersOn) {
  struct Case { float width; bool filtered; };
  // 0.99 itself still counts as full width; only values below it filter.
  const Case cases[] = {{1.0f, false}, {0.99f, false}, {0.98f, true}, {0.0f, true}};
  for (const Case& c : cases) {
    params[NOISE_WIDTH] = c.width;
    setup();
    EXPECT_EQ(noise().filterOn, c.filtered) << c.width;
  }
}

// Filtered noise is the plain table noise through the ladder low-pass and then the
// high-pass, both set from the band around the centre.
TEST_F(NoiseTest, FilteredNoiseRunsLowPassThenHighPass) {
  params[NOISE_WIDTH] = 0.1f;
  params[NOISE_FREQ] = 0.4f;
  noise().readPosLeft = 100;
  noise().readPosRight = 5000;
  setup();
  ASSERT_TRUE(noise().filterOn);

  // The reference filters keep their own history across the three blocks, as the voice's filters
  // must; a history lost between blocks would show from the second block on.
  Filter* low = createFilter();
  Filter* high = createFilter();
  // The band reaches from 0.4 - 0.1 = 0.3 for the high-pass up to 0.4 + 0.1 = 0.5 for the
  // low-pass, both with resonance 0.05.
  setFilterCoefficients(*tables, *low, params[NOISE_FREQ] + params[NOISE_WIDTH], 0.05f,
                        FILTER_LOWPASS);
  setFilterCoefficients(*tables, *high, params[NOISE_FREQ] - params[NOISE_WIDTH], 0.05f,
                        FILTER_HIGHPASS);
  EXPECT_EQ(low->ladderK, noise().lowPass->ladderK);
  EXPECT_EQ(low->ladderR, noise().lowPass->ladderR);
  EXPECT_EQ(high->b0, noise().highPass->b0);
  EXPECT_EQ(high->a1, noise().highPass->a1);

  std::vector<float> refLeft(N), refRight(N);
  for (uint32_t j = 0; j < N; ++j) {
    // 0.5 is the level parameter at full velocity.
    refLeft[j] = tables->noise[100 + j] * 0.5f;
    refRight[j] = tables->noise[5000 + j] * 0.5f;
  }
  for (int block = 0; block < 3; ++block) {
    render();
    StereoBuffer ref{refLeft.data(), refRight.data()};
    processFilter(*low, FILTER_LOWPASS, ref, N);
    processFilter(*high, FILTER_HIGHPASS, ref, N);
    for (uint32_t j = 0; j < N; ++j) {
      ASSERT_EQ(left[j], refLeft[j]) << block << " " << j;
      ASSERT_EQ(right[j], refRight[j]) << block << " " << j;
    }
    // processFilter overwrote the reference in place, so it is refilled from where the next block
    // reads: the left side of block 1 starts at 100 + 512 = 612.
    for (uint32_t j = 0; j < N; ++j) {
      refLeft[j] = tables->noise[100 + (block + 1) * N + j] * 0.5f;
      refRight[j] = tables->noise[5000 + (block + 1) * N + j] * 0.5f;
    }
  }
  destroyFilter(low);
  destroyFilter(high);
}

TEST_F(NoiseTest, SilentLayerLeavesFilterCoefficientsAlone) {
  // This width would switch the filters on if the layer were audible, so only the zero level can
  // keep the coefficients at their initial zeros.
  params[NOISE_WIDTH] = 0.5f;
  params[NOISE_LEVEL] = 0.0f;
  setup();
  EXPECT_EQ(noise().lowPass->ladderK, 0.0f);
  EXPECT_EQ(noise().highPass->b0, 0.0f);
}

}  // namespace
