#include "synth/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "support/synth_fixture.h"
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
