#include "effects/delay.h"

#include <gtest/gtest.h>

#include <limits>

#include "effect_test_support.h"

namespace {

using namespace effect_test;

TEST(Delay, TimeParameterSetsTheLengthInSamples) {
  struct Case {
    float parameter;
    uint32_t length;
  };
  const Case cases[] = {{0.5f, 22050},  {0.25f, 11025}, {0.001f, 44},     {0.0f, 1},
                        {1.0f, 44100},  {2.55f, 112455}, {5.0f, 192000}, {-0.2f, 192000}};
  for (const Case& c : cases) {
    auto d = create<Delay>(createDelay);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->left.tapMode);
    EXPECT_FALSE(d->right.tapMode);
    Params params;
    params.set(DELAY_LEFT, c.parameter).set(DELAY_RIGHT, c.parameter);
    Signal s(BLOCK);
    processDelay(d.get(), RATE, params, s.at(0), BLOCK);
    EXPECT_EQ(d->left.length, c.length) << c.parameter;
    EXPECT_EQ(d->right.length, c.length) << c.parameter;
  }
}

// An impulse with gain 0.5 comes out as 1.5, then echoes 0.25, 0.125, ... every L samples.
TEST(Delay, ImpulseGivesAHalvingEchoTrain) {
  struct Case {
    float leftTime, rightTime;
    uint32_t leftLength, rightLength;
  };
  const Case cases[] = {{0.01f, 0.02f, 441, 882}, {0.5f, 0.0f, 22050, 1}};
  for (const Case& c : cases) {
    auto d = create<Delay>(createDelay);
    ASSERT_TRUE(d);
    Params params;
    params.set(DELAY_LEFT, c.leftTime).set(DELAY_RIGHT, c.rightTime).set(DELAY_FEEDBACK, 0.5f);
    Signal s = impulse(3 * c.leftLength + 600, 1.0f, 1.0f);
    run(processDelay, d.get(), RATE, params, s);
    auto expectTrain = [](const std::vector<float>& out, uint32_t length) {
      float echo = 0.5f;
      for (size_t i = 0; i < out.size(); ++i) {
        float expected = 0.0f;
        if (i == 0) {
          expected = 1.5f;
        } else if (i % length == 0) {
          echo *= 0.5f;
          // Echoes that would turn denormal are stored as zero and end the train.
          if (echo < std::numeric_limits<float>::min()) echo = 0.0f;
          expected = echo;
        }
        ASSERT_EQ(out[i], expected) << "length " << length << " frame " << i;
      }
    };
    expectTrain(s.left, c.leftLength);
    expectTrain(s.right, c.rightLength);
  }
}

TEST(Delay, ZeroFeedbackPassesTheInput) {
  auto d = create<Delay>(createDelay);
  ASSERT_TRUE(d);
  Params params;
  params.set(DELAY_LEFT, 0.003f).set(DELAY_RIGHT, 0.007f);
  const Signal input = noise(4 * BLOCK, 0.9f);
  Signal s = input;
  run(processDelay, d.get(), RATE, params, s);
  EXPECT_EQ(s.left, input.left);
  EXPECT_EQ(s.right, input.right);
}

TEST(DelayLine, TapModeAddsOneDelayedCopy) {
  auto line = std::unique_ptr<DelayLine>(new DelayLine());
  initLine(*line, true);
  setTime(*line, RATE, 1.0f);
  EXPECT_EQ(line->length, 44u);
  const Signal input = noise(300, 1.0f);
  std::vector<float> out = input.left;
  processLine(*line, out.data(), 100, 0.3f);   // two calls: the tap carries across blocks
  processLine(*line, out.data() + 100, 200, 0.3f);
  for (size_t i = 0; i < out.size(); ++i) {
    const float tap = i < 44 ? 0.0f : static_cast<float>(static_cast<double>(0.3f) * input.left[i - 44]);
    ASSERT_EQ(out[i], input.left[i] + tap) << i;
  }

  // At the full capacity the read position meets the write position: x + g x.
  setTime(*line, RATE, 5000.0f);
  EXPECT_EQ(line->length, DELAY_LINE_CAPACITY);
  EXPECT_EQ(line->readIndex, line->writeIndex);
  float x = 0.6f;
  processLine(*line, &x, 1, 0.5f);
  EXPECT_EQ(x, 0.6f + 0.3f);
}

TEST(DelayLine, FeedbackModeClampsIndicesAndStoresTinyValuesAsZero) {
  auto line = std::unique_ptr<DelayLine>(new DelayLine());
  initLine(*line, false);
  setTime(*line, RATE, 1000.0f / 44.1f);   // 1,000 samples
  ASSERT_EQ(line->length, 1000u);
  std::vector<float> block(700, 0.0f);
  processLine(*line, block.data(), 700, 0.5f);
  EXPECT_EQ(line->writeIndex, 700u);
  setTime(*line, RATE, 500.0f / 44.1f);   // shorter than the position: clamped into it
  EXPECT_EQ(line->length, 500u);
  EXPECT_EQ(line->writeIndex, 499u);
  EXPECT_EQ(line->readIndex, 499u);

  // g x is denormal here; it is stored as +0, so nothing is added to the output.
  float x = 1e-38f;
  processLine(*line, &x, 1, 1e-3f);
  EXPECT_EQ(x, 1e-38f);
  EXPECT_EQ(bitsOf(line->samples[499]), 0u);
}

}  // namespace

namespace {

// The line frame by frame, as its definition reads.
void referenceLine(DelayLine& line, float* samples, uint32_t count, float gain) {
  const uint32_t limit = line.tapMode ? DELAY_LINE_CAPACITY : line.length;
  for (uint32_t i = 0; i < count; ++i) {
    const float x = samples[i];
    const double recirculated = line.tapMode ? 0.0 : static_cast<double>(line.samples[line.writeIndex]);
    float stored = static_cast<float>(static_cast<double>(gain) * (static_cast<double>(x) + recirculated));
    if ((__builtin_bit_cast(uint32_t, stored) & 0x7F800000u) == 0) stored = 0.0f;
    line.samples[line.writeIndex] = stored;
    samples[i] = x + line.samples[line.readIndex];
    if (++line.writeIndex == limit) line.writeIndex = 0;
    if (++line.readIndex == limit) line.readIndex = 0;
  }
}

// Four frames at a time must not tell from one by one: reads just ahead of, level with
// and behind the write, positions about to wrap, counts that are not whole quarters, and
// tiny values that are stored as zero.
TEST(DelayLine, EveryPlacementOfReadAndWriteMatchesFrameByFrame) {
  struct Case {
    bool tap;
    uint32_t length, write, read;
  };
  const Case cases[] = {
      {false, 1000, 500, 500}, {false, 1000, 500, 501}, {false, 1000, 500, 502},
      {false, 1000, 500, 503}, {false, 1000, 500, 504}, {false, 1000, 503, 500},
      {false, 1000, 997, 2},   {false, 1000, 2, 998},   {false, 7, 3, 5},
      {false, 1, 0, 0},        {true, 44, 44, 0},       {true, 44, DELAY_LINE_CAPACITY - 2, DELAY_LINE_CAPACITY - 46},
  };
  for (const Case& c : cases) {
    for (uint32_t count : {1u, 3u, 4u, 7u, 100u, 512u}) {
      auto fast = std::unique_ptr<DelayLine>(new DelayLine());
      auto slow = std::unique_ptr<DelayLine>(new DelayLine());
      Signal fill = noise(DELAY_LINE_CAPACITY < 4096 ? DELAY_LINE_CAPACITY : 4096, 0.8f);
      for (DelayLine* line : {fast.get(), slow.get()}) {
        initLine(*line, c.tap);
        line->length = c.length;
        line->writeIndex = c.write;
        line->readIndex = c.read;
        for (uint32_t k = 0; k < 4096; ++k) line->samples[(c.write + DELAY_LINE_CAPACITY - 2048 + k) % DELAY_LINE_CAPACITY] = fill.left[k];
      }
      Signal input = noise(count, 1.0f);
      input.left[0] = 1e-39f;   // stored as zero
      std::vector<float> a = input.left, b = input.left;
      for (int pass = 0; pass < 3; ++pass) {   // the positions move on between calls
        processLine(*fast, a.data(), count, 0.7f);
        referenceLine(*slow, b.data(), count, 0.7f);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), count * sizeof(float)), 0)
            << c.length << " " << c.write << " " << c.read << " count " << count;
      }
      EXPECT_EQ(fast->writeIndex, slow->writeIndex);
      EXPECT_EQ(fast->readIndex, slow->readIndex);
      EXPECT_EQ(std::memcmp(fast->samples, slow->samples, sizeof fast->samples), 0);
    }
  }
}

}  // namespace
