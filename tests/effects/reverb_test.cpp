/*
 * Checks the reverb against known sample values and against a plain scalar model of the same
 * steps. The early tests pin filter lengths, the first echo and the dry level on fresh states. The
 * bit-exact test sends one noise signal through the effect and the model in identical blocks; both
 * carry delay lines from block to block, so sizes, parameters and order must agree. The last test
 * compares the state's bytes around calls that must do nothing.
 */
#include "effects/reverb.h"

#include <gtest/gtest.h>

#include <cstring>

#include "effect_test_support.h"

namespace {

using namespace effect_test;

Params reverbParams(float size, float damp, float wet, float width) {
  Params p;
  p.set(REVERB_SIZE, size).set(REVERB_DAMP, damp).set(REVERB_WET, wet).set(REVERB_WIDTH, width);
  return p;
}

TEST(Reverb, FreshStateHasTheFixedFilterLengths) {
  auto r = create<Reverb>(createReverb);
  ASSERT_TRUE(r);
  const int32_t combs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  const int32_t allpasses[] = {556, 441, 341, 225};
  for (int i = 0; i < REVERB_COMB_COUNT; ++i) {
    EXPECT_EQ(r->combsLeft[i].length, combs[i]);
    EXPECT_EQ(r->combsRight[i].length, combs[i]);
  }
  for (int i = 0; i < REVERB_ALLPASS_COUNT; ++i) {
    EXPECT_EQ(r->allpassesLeft[i].length, allpasses[i]);
    // The comb lengths are the same on both sides, so these 23 extra samples are what makes left
    // and right differ.
    EXPECT_EQ(r->allpassesRight[i].length, allpasses[i] + 23);
  }
}

// Both comb banks get the same mono input and each all-pass passes its input through at
// once, negated (four negations cancel): the first wet sample leaves the shortest comb
// 1,116 frames after the impulse with 0.015 x (wet1 + wet2) in both channels.
TEST(Reverb, ImpulseComesBackAfterTheShortestComb) {
  struct Case {
    float wet, width;
  };
  // wet1 + wet2 equals wet at every width, so width leaves the first echo alone: wet 0.4 gives
  // 0.015 x 0.8 x 1.2 = 0.0144. Wet 0 expects no echo at all.
  const Case cases[] = {{0.4f, 0.3f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.5f}};
  const float x = 0.8f;
  for (const Case& c : cases) {
    auto r = create<Reverb>(createReverb);
    ASSERT_TRUE(r);
    // Size and damping cannot alter the first echo, because a comb returns the stored sample
    // before damping and feedback act on it.
    const Params params = reverbParams(0.5f, 0.5f, c.wet, c.width);
    Signal s = impulse(3 * BLOCK, x, 0.0f);
    run(processReverb, r.get(), RATE, params, s);
    const float wet = 3.0f * c.wet;
    const float wet1 = wet * (1.0f + c.width) * 0.5f;
    const float wet2 = wet * (1.0f - c.width) * 0.5f;
    EXPECT_EQ(s.left[0], x * 2.0f * (1.0f - c.wet)) << c.wet;
    EXPECT_EQ(s.right[0], 0.0f);
    // Frame 0 holds the dry impulse, so the silent stretch starts at 1.
    for (size_t i = 1; i < 1116; ++i) {
      ASSERT_EQ(s.left[i], 0.0f) << i;
      ASSERT_EQ(s.right[i], 0.0f) << i;
    }
    const float first = 0.015f * x * (wet1 + wet2);
    EXPECT_FLOAT_EQ(s.left[1116], first) << c.wet << " " << c.width;
    EXPECT_FLOAT_EQ(s.right[1116], first) << c.wet << " " << c.width;
  }
}

TEST(Reverb, DryLevelFollowsTheWetParameter) {
  const Signal input = noise(8 * BLOCK, 0.5f);
  {
    auto r = create<Reverb>(createReverb);
    ASSERT_TRUE(r);
    Signal s = input;   // wet 0: no reverberation, the input doubled
    run(processReverb, r.get(), RATE, reverbParams(0.9f, 0.2f, 0.0f, 0.5f), s);
    for (size_t i = 0; i < s.frames(); ++i) {
      ASSERT_EQ(s.left[i], 2.0f * input.left[i]) << i;
      ASSERT_EQ(s.right[i], 2.0f * input.right[i]) << i;
    }
  }
  {
    auto r = create<Reverb>(createReverb);
    ASSERT_TRUE(r);
    Signal silence(4 * BLOCK);
    // Feedback is at its highest here, 0.28 x 1 + 0.7 = 0.98, and still nothing may grow out of
    // silence.
    run(processReverb, r.get(), RATE, reverbParams(1.0f, 0.0f, 1.0f, 1.0f), silence);
    for (size_t i = 0; i < silence.frames(); ++i) ASSERT_EQ(silence.left[i], 0.0f);
    for (size_t i = 0; i < silence.frames(); ++i) ASSERT_EQ(silence.right[i], 0.0f);
  }
}

// The steps in their plain form, one filter and one frame at a time, as the vector reverb
// must reproduce them bit for bit.
struct ScalarReverb {
  // Circular delay line for both filter kinds; the all-pass leaves lowpass unused. The slot at
  // index holds the oldest sample, so reading it before overwriting delays by exactly the buffer
  // length.
  struct Line {
    std::vector<float> buffer;
    int32_t index = 0;
    float lowpass = 0.0f;
    explicit Line(int32_t length) : buffer(static_cast<size_t>(length), 0.0f) {}
    float& at() { return buffer[static_cast<size_t>(index)]; }
    void advance() { index = index + 1 == static_cast<int32_t>(buffer.size()) ? 0 : index + 1; }
  };
  std::vector<Line> combsLeft, combsRight, allpassesLeft, allpassesRight;

  ScalarReverb() {
    for (int32_t length : {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617}) {
      combsLeft.emplace_back(length);
      combsRight.emplace_back(length);
    }
    for (int32_t length : {556, 441, 341, 225}) {
      allpassesLeft.emplace_back(length);
      allpassesRight.emplace_back(length + 23);
    }
  }

  // The old sample is read first, since its slot is then overwritten. The feedback uses the
  // lowpass value already updated with that sample, while the return value is the undamped one.
  static float comb(Line& c, float input, float damp1, float damp2, float feedback) {
    const float o = c.at();
    c.lowpass = c.lowpass * damp1 + o * damp2;
    c.at() = input + c.lowpass * feedback;
    c.advance();
    return o;
  }

  // An impulse of 1 comes out as -1 at once, as 1 after one buffer length and as 0.5 after two,
  // halving from there on.
  static float allpass(Line& a, float x) {
    const float o = a.at();
    a.at() = x + o * 0.5f;
    a.advance();
    return o - x;
  }

  void process(const InstrumentParams& p, float* left, float* right, uint32_t frames) {
    const float damp1 = 0.4f * p[REVERB_DAMP];
    const float damp2 = 1.0f - damp1;
    const float feedback = 0.28f * p[REVERB_SIZE] + 0.7f;
    const float wet = 3.0f * p[REVERB_WET];
    const float dry = 2.0f * (1.0f - p[REVERB_WET]);
    const float wet1 = wet * (1.0f + p[REVERB_WIDTH]) * 0.5f;
    const float wet2 = wet * (1.0f - p[REVERB_WIDTH]) * 0.5f;
    std::vector<float> accL(frames, 0.0f), accR(frames, 0.0f);
    std::vector<float> outL(frames), outR(frames);
    // The combs run in parallel on the untouched input, so left and right must not be written
    // before the final loop. The order of the bank matters: float sums depend on it, and the
    // comparison is bitwise.
    for (size_t i = 0; i < combsLeft.size(); ++i) {
      for (uint32_t j = 0; j < frames; ++j) {
        const float input = (left[j] + right[j]) * 0.015f;
        outL[j] = comb(combsLeft[i], input, damp1, damp2, feedback);
        outR[j] = comb(combsRight[i], input, damp1, damp2, feedback);
      }
      mixInto({accL.data(), accR.data()}, {outL.data(), outR.data()}, frames, 0.5f);
    }
    // The all-passes run in series and in place, each taking the output of the one before.
    for (size_t i = 0; i < allpassesLeft.size(); ++i) {
      for (uint32_t j = 0; j < frames; ++j) {
        accL[j] = allpass(allpassesLeft[i], accL[j]);
        accR[j] = allpass(allpassesRight[i], accR[j]);
      }
    }
    for (uint32_t j = 0; j < frames; ++j) {
      // wet2 is the share taken from the opposite channel: width 1 makes it 0, width 0 makes it
      // equal to wet1.
      const float l = accL[j] * wet1 + accR[j] * wet2 + left[j] * dry;
      const float r = accR[j] * wet1 + accL[j] * wet2 + right[j] * dry;
      left[j] = l;
      right[j] = r;
    }
  }
};

// Blocks of many lengths (one frame, odd counts, longer than the shortest comb, the
// largest allowed), a parameter change between blocks and a loud input that drives the
// tail: every output bit matches the plain steps.
TEST(Reverb, MatchesThePlainStepsBitForBit) {
  // 1117 is one frame more than the shortest comb, so that line wraps and reads back a sample
  // written in the same block.
  const uint32_t blocks[] = {512, 1, 3, 517, 4096, 1117, 7, 512, 2300, 255};
  size_t total = 0;
  for (uint32_t b : blocks) total += b;
  const Signal input = noise(total, 0.9f, 11);
  Signal vector = input, scalar = input;
  auto r = create<Reverb>(createReverb);
  ASSERT_TRUE(r);
  ScalarReverb reference;
  size_t at = 0;
  int block = 0;
  for (uint32_t frames : blocks) {
    // Odd blocks switch to feedback 0.98 without damping, while the delay lines keep what the
    // earlier settings left in them.
    const Params params = block % 2 ? reverbParams(1.0f, 0.0f, 0.8f, 0.2f)
                                    : reverbParams(0.6f, 0.45f, 0.35f, 0.9f);
    processReverb(r.get(), RATE, params, vector.at(at), frames);
    reference.process(params, scalar.left.data() + at, scalar.right.data() + at, frames);
    // Comparing bytes also tells -0 from +0, which a float comparison would not.
    ASSERT_EQ(std::memcmp(vector.left.data() + at, scalar.left.data() + at, frames * sizeof(float)), 0)
        << "block " << block;
    ASSERT_EQ(std::memcmp(vector.right.data() + at, scalar.right.data() + at, frames * sizeof(float)), 0)
        << "block " << block;
    at += frames;
    ++block;
  }
}

// Blocks the working memory cannot hold pass unchanged, like an empty block, and leave
// the tail as it was.
TEST(Reverb, OversizedAndEmptyBlocksChangeNothing) {
  auto r = create<Reverb>(createReverb);
  ASSERT_TRUE(r);
  const Params params = reverbParams(0.7f, 0.3f, 0.5f, 0.5f);
  // Fills the delay lines first; on a fresh state, a call that cleared them would go unnoticed.
  Signal warm = noise(2 * BLOCK, 0.5f);
  run(processReverb, r.get(), RATE, params, warm);
  std::vector<unsigned char> before(sizeof(Reverb));
  std::memcpy(before.data(), r.get(), sizeof(Reverb));

  const Signal input = noise(REVERB_MAX_FRAMES + 1, 0.5f, 3);
  Signal s = input;
  processReverb(r.get(), RATE, params, s.at(0), REVERB_MAX_FRAMES + 1);
  processReverb(r.get(), RATE, params, s.at(0), 0);
  EXPECT_EQ(s.left, input.left);
  EXPECT_EQ(s.right, input.right);
  EXPECT_EQ(std::memcmp(before.data(), r.get(), sizeof(Reverb)), 0);
}

}  // namespace
