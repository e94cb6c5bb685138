#include "synth/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/synth_fixture.h"
#include "synth/ladder.h"
#include "synth/synth_tables.h"

namespace {

constexpr uint32_t N = 512;
// Near its stability limit the ladder rings up loud noise by a few hundred at most.
constexpr float LADDER_NOISE_BOUND = 1000.0f;
constexpr FilterMode ALL_MODES[] = {FILTER_LOWPASS, FILTER_HIGHPASS, FILTER_BANDPASS,
                                    FILTER_NOTCH};

struct FilterDeleter {
  void operator()(Filter* f) const { destroyFilter(f); }
};
using FilterPtr = std::unique_ptr<Filter, FilterDeleter>;

FilterPtr makeFilter() { return FilterPtr(createFilter()); }

class FilterTest : public SynthFixture {
 protected:
  FilterPtr configured(FilterMode mode, float cutoff, float resonance) {
    FilterPtr f = makeFilter();
    setFilterCoefficients(*tables, *f, cutoff, resonance, mode);
    return f;
  }

  // Runs the two channel signals through the filter in blocks of N frames.
  static void run(Filter& f, FilterMode mode, std::vector<float>& l, std::vector<float>& r) {
    for (size_t start = 0; start < l.size(); start += N) {
      const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(N, l.size() - start));
      processFilter(f, mode, {l.data() + start, r.data() + start}, frames);
    }
  }

};

TEST_F(FilterTest, CreateGivesAlignedZeroedRecordAndDestroyClearsThePointer) {
  Filter* f = createFilter();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 16, 0u);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(f);
  for (uint32_t i = 0; i < FILTER_RECORD_BYTES; ++i) ASSERT_EQ(bytes[i], 0) << i;
  destroyFilter(f);
  EXPECT_EQ(f, nullptr);
  destroyFilter(f);   // null is allowed
}

TEST_F(FilterTest, OutOfRangeCutoffAndResonanceAreClamped) {
  struct Case { float cutoff, resonance, sameCutoff, sameResonance; };
  const Case cases[] = {{0.3f, 1.0f, 0.3f, 0.85f},
                        {-0.2f, 0.4f, 0.0f, 0.4f},
                        {1.3f, -0.5f, 1.0f, 0.0f}};
  for (FilterMode mode : ALL_MODES) {
    for (const Case& c : cases) {
      FilterPtr a = configured(mode, c.cutoff, c.resonance);
      FilterPtr b = configured(mode, c.sameCutoff, c.sameResonance);
      EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(Filter)), 0)
          << mode << " " << c.cutoff << " " << c.resonance;
    }
  }
}

TEST_F(FilterTest, CoefficientsTouchOnlyTheirOwnMode) {
  FilterPtr f = makeFilter();
  setFilterCoefficients(*tables, *f, 0.5f, 0.3f, FILTER_HIGHPASS);
  EXPECT_EQ(f->ladderK, 0.0f);
  EXPECT_NE(f->b0, 0.0f);
  const float b0 = f->b0;
  setFilterCoefficients(*tables, *f, 0.5f, 0.3f, FILTER_LOWPASS);
  EXPECT_EQ(f->b0, b0);
  EXPECT_NE(f->ladderK, 0.0f);
}

// A record set again keeps its coefficients only while its inputs are the same: through
// changes of cutoff, resonance and mode it holds the bits a fresh record gets.
TEST_F(FilterTest, CoefficientsSetAgainMatchAFreshRecord) {
  struct Step { FilterMode mode; float cutoff, resonance; };
  const Step steps[] = {{FILTER_LOWPASS, 0.4f, 0.3f},  {FILTER_LOWPASS, 0.4f, 0.3f},
                        {FILTER_LOWPASS, 0.41f, 0.3f}, {FILTER_LOWPASS, 0.41f, 0.5f},
                        {FILTER_NOTCH, 0.41f, 0.5f},   {FILTER_HIGHPASS, 0.41f, 0.5f},
                        {FILTER_BANDPASS, 0.41f, 0.5f}, {FILTER_HIGHPASS, 0.41f, 0.5f},
                        {FILTER_HIGHPASS, 0.0f, 0.0f},  {FILTER_HIGHPASS, -0.0f, 0.0f}};
  using Member = const float Filter::*;
  const std::vector<Member> ladder = {&Filter::ladderK, &Filter::ladderP, &Filter::ladderR};
  const std::vector<Member> biquad = {&Filter::a1, &Filter::a2, &Filter::b0, &Filter::b1,
                                      &Filter::b2};
  FilterPtr kept = makeFilter();
  for (const Step& step : steps) {
    setFilterCoefficients(*tables, *kept, step.cutoff, step.resonance, step.mode);
    FilterPtr fresh = configured(step.mode, step.cutoff, step.resonance);
    for (Member member : step.mode == FILTER_LOWPASS ? ladder : biquad)
      EXPECT_EQ(std::memcmp(&(kept.get()->*member), &(fresh.get()->*member), sizeof(float)), 0)
          << step.mode << " " << step.cutoff << " " << step.resonance;
  }
}

// A fresh record is made for cutoff and resonance 0 too, though its bytes start as 0.
TEST_F(FilterTest, FirstCoefficientsAreMadeForZeroInputs) {
  FilterPtr f = configured(FILTER_LOWPASS, 0.0f, 0.0f);
  EXPECT_NE(f->ladderK, 0.0f);
}

TEST_F(FilterTest, LadderCoefficientsFollowTheCornerFrequency) {
  for (float c : {0.0f, 0.5f, 1.0f}) {
    FilterPtr f = configured(FILTER_LOWPASS, c, 0.0f);
    const double x = 2.0 * (20000.0 * c * c + 30.0) / 44100.0;
    EXPECT_NEAR(f->ladderK, 3.6 * x - 1.6 * x * x - 1.0, 1e-6) << c;
    EXPECT_NEAR(f->ladderP, (f->ladderK + 1.0) * 0.5, 1e-7) << c;
    EXPECT_EQ(f->ladderR, 0.0f) << c;
  }
  FilterPtr open = configured(FILTER_LOWPASS, 0.0f, 0.5f);
  FilterPtr closed = configured(FILTER_LOWPASS, 1.0f, 0.5f);
  EXPECT_GT(open->ladderR, closed->ladderR);   // feedback rises as the cutoff falls
}

// The ladder's stages pass DC at gain 1; resonance feedback divides it by 1 + R, and
// only the output goes through t - t^3/6.
TEST_F(FilterTest, LadderSettlesOnSaturatedDcLevel) {
  for (float resonance : {0.0f, 0.5f}) {
    FilterPtr f = configured(FILTER_LOWPASS, 0.5f, resonance);
    std::vector<float> l(20 * N, 0.5f), r(20 * N, -0.5f);
    run(*f, FILTER_LOWPASS, l, r);
    const double t = 0.5 / (1.0 + f->ladderR);
    EXPECT_NEAR(l.back(), t - t * t * t / 6.0, 1e-5) << resonance;
    EXPECT_NEAR(r.back(), -(t - t * t * t / 6.0), 1e-5) << resonance;
    EXPECT_NEAR(f->y4[3], t, 1e-5) << resonance;   // the feedback keeps the clean value
  }
  FilterPtr f = configured(FILTER_LOWPASS, 0.5f, 0.0f);
  std::vector<float> l(20 * N, 0.5f), r(20 * N, 0.5f);
  run(*f, FILTER_LOWPASS, l, r);
  EXPECT_NEAR(l.back(), 0.47916667f, 1e-6f);
}

// Where the coarse power would push the resonance feedback past the loop's stability
// limit 4 / (1 + P)^2 (mid cutoffs, high resonance), the gain is held at 0.99 of it, and
// many blocks of full-scale noise stay finite and bounded instead of growing to infinity.
TEST_F(FilterTest, LadderStaysStableAcrossTheCoarsePowerBand) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (float cutoff : {0.46f, 0.5f, 0.55f, 0.6f, 0.62f, 0.74f}) {
    for (float resonance : {0.64f, 0.75f, 0.85f}) {
      FilterPtr f = configured(FILTER_LOWPASS, cutoff, resonance);
      const float onePlusP = 1.0f + f->ladderP;
      EXPECT_LE(f->ladderR, 0.99f * 4.0f / (onePlusP * onePlusP)) << cutoff << " " << resonance;
      std::vector<float> l(200 * N), r(200 * N);
      for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = noise(rng);
      run(*f, FILTER_LOWPASS, l, r);
      float peak = 0.0f;
      for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << cutoff << " " << resonance;
        peak = std::max(peak, std::fabs(l[i]));
      }
      EXPECT_LT(peak, LADDER_NOISE_BOUND) << cutoff << " " << resonance;
    }
  }
  // The clamp is exact: at cutoff 0.5 and resonance 0.85 it replaces the power's value.
  FilterPtr f = configured(FILTER_LOWPASS, 0.5f, 0.85f);
  const float onePlusP = 1.0f + f->ladderP;
  EXPECT_EQ(f->ladderR, 0.99f * 4.0f / (onePlusP * onePlusP));
  // A setting with margin keeps the power's value.
  FilterPtr low = configured(FILTER_LOWPASS, 0.5f, 0.3f);
  EXPECT_LT(low->ladderR, 0.99f * 4.0f / ((1.0f + low->ladderP) * (1.0f + low->ladderP)));
}

TEST_F(FilterTest, HighPassAndBandPassBlockDc) {
  for (FilterMode mode : {FILTER_HIGHPASS, FILTER_BANDPASS}) {
    for (float cutoff : {0.0f, 0.3f, 1.0f}) {
      for (float resonance : {0.0f, 0.85f}) {
        FilterPtr f = configured(mode, cutoff, resonance);
        std::vector<float> l(200 * N, 1.0f), r(200 * N, -0.25f);
        run(*f, mode, l, r);
        EXPECT_NEAR(l.back(), 0.0f, 1e-4f) << mode << " " << cutoff << " " << resonance;
        EXPECT_NEAR(r.back(), 0.0f, 1e-4f) << mode << " " << cutoff << " " << resonance;
      }
    }
  }
}

// At half the sample rate the high-pass has gain 1 and the band-pass gain 0.
TEST_F(FilterTest, BiquadsAtNyquist) {
  struct Case { FilterMode mode; float gain; };
  for (const Case c : {Case{FILTER_HIGHPASS, 1.0f}, Case{FILTER_BANDPASS, 0.0f}}) {
    FilterPtr f = configured(c.mode, 0.5f, 0.3f);
    std::vector<float> l(8 * N), r(8 * N);
    for (size_t j = 0; j < l.size(); ++j) l[j] = r[j] = (j & 1) ? -1.0f : 1.0f;
    run(*f, c.mode, l, r);
    EXPECT_NEAR(std::fabs(l.back()), c.gain, 1e-3f) << c.mode;
  }
}

TEST_F(FilterTest, NotchRemovesItsFrequency) {
  const float cutoff = 0.5f;   // 20000 x 0.25 + 30 = 5,030 Hz
  FilterPtr f = configured(FILTER_NOTCH, cutoff, 0.5f);
  std::vector<float> l(8 * N), r(8 * N), passed(8 * N);
  for (size_t j = 0; j < l.size(); ++j) {
    l[j] = r[j] = static_cast<float>(std::sin(2.0 * M_PI * 5030.0 * j / 44100.0));
    passed[j] = static_cast<float>(std::sin(2.0 * M_PI * 500.0 * j / 44100.0));
  }
  run(*f, FILTER_NOTCH, l, r);
  for (size_t j = 7 * N; j < l.size(); ++j) ASSERT_NEAR(l[j], 0.0f, 1e-3f) << j;

  FilterPtr g = configured(FILTER_NOTCH, cutoff, 0.5f);
  std::vector<float> copy = passed;
  run(*g, FILTER_NOTCH, passed, copy);
  float peak = 0.0f;
  for (size_t j = 7 * N; j < passed.size(); ++j) peak = std::max(peak, std::fabs(passed[j]));
  EXPECT_GT(peak, 0.5f);
}

// The notch runs the same recursion on the previous frame's input: with equal
// coefficients its output is the high-pass output one frame later.
TEST_F(FilterTest, NotchLagsOneFrameBehindTheBiquad) {
  FilterPtr hp = configured(FILTER_HIGHPASS, 0.4f, 0.5f);
  FilterPtr notch = configured(FILTER_HIGHPASS, 0.4f, 0.5f);
  std::vector<float> hl(2 * N, 0.0f), hr(2 * N, 0.0f);
  hl[0] = 1.0f;
  hr[3] = -1.0f;
  std::vector<float> nl = hl, nr = hr;
  run(*hp, FILTER_HIGHPASS, hl, hr);
  run(*notch, FILTER_NOTCH, nl, nr);
  EXPECT_EQ(nl[0], 0.0f);
  EXPECT_NE(hl[0], 0.0f);
  for (size_t j = 1; j < nl.size(); ++j) {   // across the block boundary too
    ASSERT_EQ(nl[j], hl[j - 1]) << j;
    ASSERT_EQ(nr[j], hr[j - 1]) << j;
  }

  FilterPtr own = configured(FILTER_NOTCH, 0.4f, 0.5f);   // with its own coefficients
  std::vector<float> l(4, 0.0f), r(4, 0.0f);
  l[0] = 1.0f;
  run(*own, FILTER_NOTCH, l, r);
  EXPECT_EQ(l[0], 0.0f);
  EXPECT_EQ(l[1], own->b0);
}

TEST_F(FilterTest, ChannelsAreFilteredIndependently) {
  std::vector<float> a(N), b(N);
  for (uint32_t j = 0; j < N; ++j) {
    a[j] = static_cast<float>(std::sin(j * 0.05));
    b[j] = (j % 7) * 0.1f - 0.3f;
  }
  for (FilterMode mode : ALL_MODES) {
    FilterPtr stereo = configured(mode, 0.4f, 0.6f);
    FilterPtr monoA = configured(mode, 0.4f, 0.6f);
    FilterPtr monoB = configured(mode, 0.4f, 0.6f);
    std::vector<float> l = a, r = b, aa = a, aa2 = a, bb = b, bb2 = b;
    run(*stereo, mode, l, r);
    run(*monoA, mode, aa, aa2);
    run(*monoB, mode, bb, bb2);
    for (uint32_t j = 0; j < N; ++j) {
      ASSERT_EQ(l[j], aa[j]) << mode << " " << j;
      ASSERT_EQ(r[j], bb[j]) << mode << " " << j;
    }
  }
}

// A filter whose switch is off is simply not run; fresh coefficients do not clear its
// state, so it continues as if the pause had not happened.
TEST_F(FilterTest, PausedFilterResumesFromItsState) {
  for (FilterMode mode : ALL_MODES) {
    std::vector<float> input(3 * N);
    for (size_t j = 0; j < input.size(); ++j)
      input[j] = static_cast<float>(std::sin(j * 0.3) + 0.2);
    FilterPtr continuous = configured(mode, 0.6f, 0.4f);
    std::vector<float> cl = input, cr = input;
    run(*continuous, mode, cl, cr);

    FilterPtr paused = configured(mode, 0.6f, 0.4f);
    std::vector<float> pl = input, pr = input;
    processFilter(*paused, mode, {pl.data(), pr.data()}, N);
    setFilterCoefficients(*tables, *paused, 0.6f, 0.4f, mode);   // blocks later
    processFilter(*paused, mode, {pl.data() + N, pr.data() + N}, 2 * N);
    for (size_t j = 0; j < input.size(); ++j) ASSERT_EQ(pl[j], cl[j]) << mode << " " << j;
  }
}

}  // namespace

// Several records at once, one per lane, give each record exactly what it gets alone:
// for every mode, group size, off lane and tail length, over two blocks so that the
// state carries over.
TEST_F(FilterTest, LanesMatchRecordsFilteredOneByOne) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> signal(-1.0f, 1.0f), setting(0.0f, 1.0f);
  for (FilterMode mode : ALL_MODES) {
    for (uint32_t count : {1u, 3u, 4u, 5u, 8u}) {
      for (uint32_t frames : {512u, 7u}) {
        FilterPtr lanes[FILTER_GROUP_MAX], alone[FILTER_GROUP_MAX];
        Filter* records[FILTER_GROUP_MAX] = {};
        std::vector<float> data[FILTER_GROUP_MAX][2], expected[FILTER_GROUP_MAX][2];
        StereoBuffer buffers[FILTER_GROUP_MAX] = {};
        for (uint32_t k = 0; k < count; ++k) {
          const float cutoff = setting(rng), resonance = setting(rng);
          lanes[k] = configured(mode, cutoff, resonance);
          alone[k] = configured(mode, cutoff, resonance);
          // Lane 1 stays off: its buffer must come back untouched.
          if (k != 1) records[k] = lanes[k].get();
          for (int c = 0; c < 2; ++c) {
            data[k][c].resize(2 * frames);
            for (float& x : data[k][c]) x = signal(rng);
            expected[k][c] = data[k][c];
          }
        }
        for (uint32_t block = 0; block < 2; ++block) {
          for (uint32_t k = 0; k < count; ++k) {
            buffers[k] = {data[k][0].data() + block * frames, data[k][1].data() + block * frames};
            if (records[k])
              processFilter(*alone[k], mode,
                            {expected[k][0].data() + block * frames,
                             expected[k][1].data() + block * frames},
                            frames);
          }
          processFilterLanes(records, mode, buffers, frames);
        }
        for (uint32_t k = 0; k < count; ++k) {
          for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(0, std::memcmp(data[k][c].data(), expected[k][c].data(),
                                     data[k][c].size() * sizeof(float)))
                << "mode " << mode << " count " << count << " frames " << frames << " lane " << k;
          }
          if (records[k]) {
            EXPECT_EQ(0, std::memcmp(lanes[k].get(), alone[k].get(), sizeof(Filter)))
                << "state, mode " << mode << " count " << count << " lane " << k;
          }
        }
      }
    }
  }
}

namespace {

// The equations in their plain form, one channel and one frame at a time, single
// precision in the written order, with the coefficients the record holds: the vector
// passes must give these bits.
struct PlainChannel {
  float oldX = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;
  float notchIn = 0.0f, bx1 = 0.0f, bx2 = 0.0f, by1 = 0.0f, by2 = 0.0f;

  float ladder(const Filter& f, float in) {
    const float k = f.ladderK, p = f.ladderP, r = f.ladderR;
    const float x = in - r * y4;
    const float t1 = p * x + p * oldX - k * y1;
    const float t2 = p * t1 + p * y1 - k * y2;
    const float t3 = p * t2 + p * y2 - k * y3;
    const float t4 = p * t3 + p * y3 - k * y4;
    oldX = x;
    y1 = t1;
    y2 = t2;
    y3 = t3;
    y4 = t4;   // the feedback keeps the stage output before the saturation
    return t4 - t4 * t4 * t4 * 0.16666667f;
  }

  float biquad(const Filter& f, float in) {
    const float y = f.b0 * in + f.b1 * bx1 + f.b2 * bx2 - f.a1 * by1 - f.a2 * by2;
    bx2 = bx1;
    bx1 = in;
    by2 = by1;
    by1 = y;
    return y;
  }

  float notch(const Filter& f, float in) {
    const float late = notchIn;
    notchIn = in;
    return biquad(f, late);
  }

  float step(const Filter& f, FilterMode mode, float in) {
    switch (mode) {
      case FILTER_LOWPASS: return ladder(f, in);
      case FILTER_HIGHPASS:
      case FILTER_BANDPASS: return biquad(f, in);
      case FILTER_NOTCH: return notch(f, in);
    }
    return in;
  }
};

struct PlainFilter {
  PlainChannel left, right;

  void process(const Filter& f, FilterMode mode, float* l, float* r, uint32_t frames) {
    for (uint32_t j = 0; j < frames; ++j) {
      l[j] = left.step(f, mode, l[j]);
      r[j] = right.step(f, mode, r[j]);
    }
  }
};

const char* unitName(FilterMode mode) {
  switch (mode) {
    case FILTER_LOWPASS: return "ladder";
    case FILTER_HIGHPASS: return "highpass";
    case FILTER_BANDPASS: return "bandpass";
    case FILTER_NOTCH: return "notch";
  }
  return "?";
}

// The first sample whose bits differ, or -1.
long firstDifference(const float* a, const float* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (__builtin_bit_cast(uint32_t, a[i]) != __builtin_bit_cast(uint32_t, b[i])) return long(i);
  return -1;
}

bool sameBits(float a, float b) {
  return __builtin_bit_cast(uint32_t, a) == __builtin_bit_cast(uint32_t, b);
}

// The record's state of one channel (lane 3 left, 2 right) against the plain one.
std::string stateDifference(const Filter& f, int lane, const PlainChannel& s) {
  struct Member { const char* name; __m128 Filter::*vector; float PlainChannel::*plain; };
  const Member members[] = {{"oldX", &Filter::oldX, &PlainChannel::oldX},
                            {"y1", &Filter::y1, &PlainChannel::y1},
                            {"y2", &Filter::y2, &PlainChannel::y2},
                            {"y3", &Filter::y3, &PlainChannel::y3},
                            {"y4", &Filter::y4, &PlainChannel::y4},
                            {"notchIn", &Filter::notchIn, &PlainChannel::notchIn},
                            {"bx1", &Filter::bx1, &PlainChannel::bx1},
                            {"bx2", &Filter::bx2, &PlainChannel::bx2},
                            {"by1", &Filter::by1, &PlainChannel::by1},
                            {"by2", &Filter::by2, &PlainChannel::by2}};
  std::string differing;
  for (const Member& m : members)
    if (!sameBits((f.*m.vector)[lane], s.*m.plain)) differing += std::string(" ") + m.name;
  return differing;
}

struct Setting {
  float cutoff, resonance;
  uint32_t rate;
};

std::ostream& operator<<(std::ostream& out, const Setting& s) {
  return out << "cutoff " << s.cutoff << " resonance " << s.resonance << " rate " << s.rate;
}

// Both ends of each range, points between, resonance up to the ladder's stability clamp,
// both sample rates.
std::vector<Setting> settings() {
  std::vector<Setting> all;
  for (uint32_t rate : {44100u, 48000u})
    for (float cutoff : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f})
      for (float resonance : {0.0f, 0.4f, 0.85f}) all.push_back({cutoff, resonance, rate});
  return all;
}

// Odd counts, one frame, a last quarter of one to three frames in the lanes' passes.
constexpr uint32_t FRAME_COUNTS[] = {1, 3, 300, 512};

std::vector<float> noiseSignal(std::mt19937& rng, size_t count) {
  std::uniform_real_distribution<float> signal(-0.9f, 0.9f);
  std::vector<float> samples(count);
  for (float& x : samples) x = signal(rng);
  return samples;
}

class FilterReference : public SynthFixture, public ::testing::WithParamInterface<FilterMode> {
 protected:
  FilterPtr configured(const Setting& s) {
    tables->sampleRate = s.rate;
    FilterPtr f = makeFilter();
    setFilterCoefficients(*tables, *f, s.cutoff, s.resonance, GetParam());
    return f;
  }
};

// One record over two calls, so that the state carries over: each output sample and the
// state left behind have the bits of the plain equations.
TEST_P(FilterReference, OneRecordGivesThePlainEquationsBitForBit) {
  const FilterMode mode = GetParam();
  std::mt19937 rng(21);
  for (const Setting& setting : settings()) {
    for (uint32_t frames : FRAME_COUNTS) {
      FilterPtr f = configured(setting);
      PlainFilter plain;
      std::vector<float> l = noiseSignal(rng, 2 * frames), r = noiseSignal(rng, 2 * frames);
      std::vector<float> pl = l, pr = r;
      for (uint32_t call = 0; call < 2; ++call) {
        const uint32_t at = call * frames;
        processFilter(*f, mode, {l.data() + at, r.data() + at}, frames);
        plain.process(*f, mode, pl.data() + at, pr.data() + at, frames);
        const long left = firstDifference(l.data() + at, pl.data() + at, frames);
        const long right = firstDifference(r.data() + at, pr.data() + at, frames);
        const std::string state = stateDifference(*f, 3, plain.left) + stateDifference(*f, 2, plain.right);
        if (left >= 0 || right >= 0 || !state.empty()) {
          ADD_FAILURE() << unitName(mode) << " differs from its plain equations: " << setting
                        << ", " << frames << " frames, call " << call << ": first left frame "
                        << left << ", first right frame " << right << ", state [" << state << " ]";
          return;   // one setting names the unit; the rest would say the same
        }
      }
    }
  }
}

// One to eight records side by side, each with its own setting and signal, over two
// calls: every record gets the plain equations' bits, in its buffers and in its state.
TEST_P(FilterReference, RecordsInLanesGiveThePlainEquationsBitForBit) {
  const FilterMode mode = GetParam();
  const std::vector<Setting> table = settings();
  std::mt19937 rng(22);
  for (uint32_t count = 1; count <= FILTER_GROUP_MAX; ++count) {
    for (uint32_t frames : FRAME_COUNTS) {
      FilterPtr owned[FILTER_GROUP_MAX];
      Filter* records[FILTER_GROUP_MAX] = {};
      PlainFilter plain[FILTER_GROUP_MAX];
      std::vector<float> data[FILTER_GROUP_MAX][2], expected[FILTER_GROUP_MAX][2];
      Setting used[FILTER_GROUP_MAX] = {};
      for (uint32_t k = 0; k < count; ++k) {
        used[k] = table[(7 * k + 3 * count + frames) % table.size()];
        owned[k] = configured(used[k]);
        records[k] = owned[k].get();
        for (int c = 0; c < 2; ++c) expected[k][c] = data[k][c] = noiseSignal(rng, 2 * frames);
      }
      for (uint32_t call = 0; call < 2; ++call) {
        const uint32_t at = call * frames;
        StereoBuffer buffers[FILTER_GROUP_MAX] = {};
        for (uint32_t k = 0; k < count; ++k) {
          buffers[k] = {data[k][0].data() + at, data[k][1].data() + at};
          plain[k].process(*records[k], mode, expected[k][0].data() + at,
                           expected[k][1].data() + at, frames);
        }
        processFilterLanes(records, mode, buffers, frames);
        for (uint32_t k = 0; k < count; ++k) {
          const long left = firstDifference(data[k][0].data() + at, expected[k][0].data() + at, frames);
          const long right = firstDifference(data[k][1].data() + at, expected[k][1].data() + at, frames);
          const std::string state = stateDifference(*records[k], 3, plain[k].left) +
                                    stateDifference(*records[k], 2, plain[k].right);
          if (left >= 0 || right >= 0 || !state.empty()) {
            ADD_FAILURE() << unitName(mode) << " in lanes differs from its plain equations: "
                          << count << " records, record " << k << " (" << used[k] << "), "
                          << frames << " frames, call " << call << ": first left frame " << left
                          << ", first right frame " << right << ", state [" << state << " ]";
            return;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FilterReference, ::testing::ValuesIn(ALL_MODES),
                         [](const auto& info) { return std::string(unitName(info.param)); });

// The ladder stepped a frame at a time beside other work, in steps of any length, gives
// the plain equations' bits too.
TEST_F(FilterTest, LadderCursorGivesThePlainEquationsBitForBit) {
  std::mt19937 rng(23);
  for (const Setting& setting : settings()) {
    tables->sampleRate = setting.rate;
    FilterPtr f = configured(FILTER_LOWPASS, setting.cutoff, setting.resonance);
    PlainFilter plain;
    std::vector<float> l = noiseSignal(rng, N), r = noiseSignal(rng, N);
    std::vector<float> pl = l, pr = r;
    LadderCursor cursor = startLadder(*f, {l.data(), r.data()});
    cursor.stepOne(1);
    cursor.stepTo(4);
    cursor.stepOne(N);
    cursor.stepTo(301);
    cursor.stepTo(N);
    finishLadder(*f, cursor);
    plain.process(*f, FILTER_LOWPASS, pl.data(), pr.data(), N);
    ASSERT_EQ(firstDifference(l.data(), pl.data(), N), -1) << "ladder cursor, left, " << setting;
    ASSERT_EQ(firstDifference(r.data(), pr.data(), N), -1) << "ladder cursor, right, " << setting;
    ASSERT_EQ(stateDifference(*f, 3, plain.left) + stateDifference(*f, 2, plain.right), "")
        << "ladder cursor state, " << setting;
  }
}

}  // namespace
