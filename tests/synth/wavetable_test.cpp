#include "synth/wavetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "runtime/numeric.h"
#include "support/synth_fixture.h"
#include "synth/instrument.h"
#include "synth/mod_matrix.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

class WavetableTest : public SynthFixture {
 protected:
  void SetUp() override {
    fillShared();
    initWavetable(gen());
  }

  WavetableGenerator& gen() { return voice->oscillator; }

  void build(float bandwidth) { buildSpectrum(*tables, params, voice->modMatrix, gen(), bandwidth); }

  int lastNonZeroBin() const {
    for (int j = WAVE_SIZE - 1; j > 0; --j)
      if (voice->oscillator.magnitudes[j].re != 0.0f) return j;
    return 0;
  }

  InstrumentParams params{};
};

std::vector<std::complex<double>> directDft(const std::vector<Complex>& in, int sign) {
  const size_t n = in.size();
  std::vector<std::complex<double>> out(n);
  for (size_t t = 0; t < n; ++t) {
    std::complex<double> sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
      const double angle = sign * 2.0 * M_PI * double((k * t) % n) / double(n);
      sum += std::complex<double>(in[k].re, in[k].im) * std::polar(1.0, angle);
    }
    out[t] = sum;
  }
  return out;
}

TEST_F(WavetableTest, SinglePartialSitsAtOnePlusStretch) {
  params[SPEC_PARTIALS] = 0.0f;
  params[SPEC_STRETCH] = 0.25f;   // stretch 1: the only partial at bin 2
  build(1.0f);
  const Complex* m = gen().magnitudes;
  EXPECT_EQ(gen().cachedPartialCount, 1u);
  EXPECT_FLOAT_EQ(m[2].re, 1.0f);   // expDecay[0] at full amplitude
  EXPECT_EQ(m[2].re, m[2].im);
  EXPECT_GT(m[1].re, 0.0f);
  EXPECT_EQ(m[1].re, m[3].re);      // symmetric skirt of width 0.3
  EXPECT_EQ(lastNonZeroBin(), 3);   // 2 / 0.3 is beyond five widths
  EXPECT_EQ(m[0].re, 1.0f);
  EXPECT_EQ(m[0].im, 0.0f);
}

TEST_F(WavetableTest, FullPartialAmountGivesSixtyFivePartials) {
  params[SPEC_PARTIALS] = 1.0f;
  build(1.0f);
  EXPECT_EQ(gen().cachedPartialCount, 65u);
  params[SPEC_PARTIALS] = 2.0f;   // clamped: no more than 65
  build(1.0f);
  EXPECT_EQ(gen().cachedPartialCount, 65u);
}

// A runaway modulation factor (infinite) times a partial amount of 0 is not a number;
// the partial count must still stay inside 1..65.
TEST_F(WavetableTest, UndefinedPartialAmountStillGivesOnePartial) {
  ModSlot& slot = voice->modMatrix.slots[0];
  slot.target = TARGET_SPEC_PARTIALS;
  slot.value = std::numeric_limits<float>::infinity();
  params[SPEC_PARTIALS] = 0.0f;
  params[SPEC_STRETCH] = 0.25f;
  build(1.0f);
  EXPECT_EQ(gen().cachedPartialCount, 1u);
  EXPECT_FLOAT_EQ(gen().magnitudes[2].re, 1.0f);
}

TEST_F(WavetableTest, ZeroStretchStacksEveryPartialOnBinOne) {
  params[SPEC_PARTIALS] = 1.0f;
  params[SPEC_WIDTH] = 1.0f;   // widest partial: 65.3 bins, reaching 326.5 bins from bin 1
  params[SPEC_STRETCH] = 0.0f;
  build(1.0f);
  const Complex* m = gen().magnitudes;
  for (int j = 2; j < 400; ++j) EXPECT_LE(m[j].re, m[j - 1].re) << "bin " << j;
  EXPECT_GT(m[327].re, 0.0f);
  EXPECT_EQ(m[328].re, 0.0f);
  EXPECT_EQ(lastNonZeroBin(), 327);
}

TEST_F(WavetableTest, BinCountRoundsToEvenAndNeverDropsBelowFour) {
  params[SPEC_PARTIALS] = 1.0f;
  params[SPEC_WIDTH] = 1.0f;
  params[SPEC_STRETCH] = 1.0f;   // partials up to bin 517: every bin in range is non-zero
  struct Case { float factor; uint32_t bins; };
  const Case cases[] = {{0.0f, 4}, {4.5f / 512, 4}, {5.5f / 512, 6}, {0.5f, 256}, {1.0f, 512}};
  for (const Case& c : cases) {
    build(c.factor);
    EXPECT_EQ(gen().cachedBinCount, c.bins) << c.factor;
    EXPECT_NE(gen().magnitudes[c.bins - 1].re, 0.0f) << c.factor;
    if (c.bins < WAVE_SIZE) {
      EXPECT_EQ(gen().magnitudes[c.bins].re, 0.0f) << c.factor;
    }
    EXPECT_EQ(gen().magnitudes[0].re, 1.0f);
  }
}

TEST_F(WavetableTest, CacheSkipsUnchangedBuildsButNotTheFirst) {
  // A fresh generator's cache matches an all-zero build in everything but the partial
  // count, so this first build must still run.
  for (Complex& c : gen().magnitudes) c = {7.0f, 7.0f};
  build(0.0f);
  EXPECT_EQ(gen().magnitudes[1].re, 1.0f);
  EXPECT_EQ(gen().magnitudes[100].re, 0.0f);

  params[SPEC_PARTIALS] = 0.5f;
  params[SPEC_WIDTH] = 0.4f;
  params[SPEC_PHASE_DRIFT] = 0.5f;
  build(0.5f);
  gen().magnitudes[5] = {-3.0f, -3.0f};   // marks whether the next build touches the bins
  gen().driftPhase = 10.0f;

  build(0.5f);
  EXPECT_EQ(gen().magnitudes[5].re, -3.0f);
  ASSERT_TRUE(applySpectralPhases(*tables, params, gen()));
  EXPECT_GT(gen().driftPhase, 10.0f);

  params[SPEC_WIDTH] = 0.400005f;   // inside the tolerance
  build(0.5f);
  EXPECT_EQ(gen().magnitudes[5].re, -3.0f);

  params[SPEC_WIDTH] = 0.4001f;
  build(0.5f);
  EXPECT_GT(gen().magnitudes[5].re, 0.0f);

  gen().magnitudes[5] = {-3.0f, -3.0f};
  build(0.25f);   // another bin count
  EXPECT_GT(gen().magnitudes[5].re, 0.0f);
}

TEST_F(WavetableTest, StillPhasesGiveQuarterSineAndKeepDrift) {
  params[SPEC_PARTIALS] = 1.0f;
  params[SPEC_WIDTH] = 0.5f;
  params[SPEC_STRETCH] = 0.25f;
  params[SPEC_PHASE_DRIFT] = 0.0f;
  build(1.0f);
  gen().driftPhase = 42.0f;
  ASSERT_TRUE(applySpectralPhases(*tables, params, gen()));
  EXPECT_EQ(gen().driftPhase, 42.0f);
  EXPECT_NEAR(tables->sine[128], 0.19509f, 1e-5f);
  for (uint32_t i = 1; i < WAVE_SIZE; ++i) {
    EXPECT_EQ(gen().phasedSpectrum[i].re, 0.0f);
    EXPECT_EQ(gen().phasedSpectrum[i].im, tables->sine[128] * gen().magnitudes[i].im);
  }
  EXPECT_EQ(gen().phasedSpectrum[0].re, 1.0f);
  EXPECT_EQ(gen().phasedSpectrum[0].im, 0.0f);
}

TEST_F(WavetableTest, ZeroDriftSkipsThePhaseStep) {
  params[SPEC_PHASE_DRIFT] = 1.0f;
  build(1.0f);
  gen().phasedSpectrum[3] = {5.0f, 5.0f};
  gen().driftPhase = 0.000009f;
  EXPECT_FALSE(applySpectralPhases(*tables, params, gen()));
  EXPECT_EQ(gen().driftPhase, 0.000009f);
  EXPECT_EQ(gen().phasedSpectrum[3].re, 5.0f);
}

TEST_F(WavetableTest, PhaseIndexWrapsAtFiveHundredTwelve) {
  for (float& s : tables->randomSines) s = 0.0f;   // factor = driftPhase for every bin
  for (Complex& c : gen().magnitudes) c = {1.0f, 1.0f};
  params[SPEC_PHASE_DRIFT] = 1.0f;
  gen().driftPhase = 2.0f;
  ASSERT_TRUE(applySpectralPhases(*tables, params, gen()));
  // Bin 300: k = 600 mod 512 = 88; bin 400: k = 800 mod 512 = 288.
  EXPECT_EQ(gen().phasedSpectrum[300].re, tables->sine[88]);
  EXPECT_EQ(gen().phasedSpectrum[300].im, tables->sine[216]);
  EXPECT_EQ(gen().phasedSpectrum[400].re, tables->sine[288]);
  EXPECT_EQ(gen().phasedSpectrum[400].im, tables->sine[416]);
  EXPECT_EQ(gen().phasedSpectrum[450].im, tables->sine[(900 + 128) % 512]);
  EXPECT_NEAR(gen().driftPhase, 2.01f, 1e-6f);
}

TEST_F(WavetableTest, DriftWrapsBelowOneHundred) {
  params[SPEC_PHASE_DRIFT] = 1.0f;
  gen().driftPhase = 99.995f;
  ASSERT_TRUE(applySpectralPhases(*tables, params, gen()));
  EXPECT_NEAR(gen().driftPhase, 0.005f, 1e-5f);
}

TEST(Fft, MatchesDirectTransform) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (uint32_t n : {2u, 8u, 512u}) {
    for (int sign : {+1, -1}) {
      std::vector<Complex> data(n);
      for (Complex& c : data) c = {dist(rng), dist(rng)};
      const auto expected = directDft(data, sign);
      fft(sign, n, data.data());
      for (uint32_t t = 0; t < n; ++t) {
        EXPECT_NEAR(data[t].re, expected[t].real(), 2e-4) << n << " " << sign << " " << t;
        EXPECT_NEAR(data[t].im, expected[t].imag(), 2e-4) << n << " " << sign << " " << t;
      }
    }
  }
}

// The wave's transform reads its twiddle factors from the tables: the same bits as the
// transform that makes them.
TEST_F(WavetableTest, WaveTransformGivesTheBitsOfTheFft) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<Complex> made(WAVE_SIZE), kept;
  for (Complex& c : made) c = {dist(rng), dist(rng)};
  kept = made;
  fft(+1, WAVE_SIZE, made.data());
  waveTransform(*tables, kept.data());
  EXPECT_EQ(std::memcmp(made.data(), kept.data(), WAVE_SIZE * sizeof(Complex)), 0);
}

TEST(Fft, LoneDcBinGivesConstantOnesThatNormaliseToSilence) {
  std::vector<Complex> data(WAVE_SIZE, Complex{0.0f, 0.0f});
  data[0] = {1.0f, 0.0f};
  fft(+1, WAVE_SIZE, data.data());
  for (const Complex& c : data) {
    EXPECT_EQ(c.re, 1.0f);
    EXPECT_EQ(c.im, 0.0f);
  }
  normalizeWave(data.data(), WAVE_SIZE);
  for (const Complex& c : data) EXPECT_EQ(c.re, 0.0f);
}

TEST(NormalizeWave, ScalesToPeakOneThenRemovesMean) {
  std::vector<Complex> data = {{2.0f, 9.0f}, {-4.0f, 8.0f}, {1.0f, 7.0f}, {1.0f, 6.0f}};
  normalizeWave(data.data(), 4);
  // Scaled: 0.5, -1, 0.25, 0.25; mean 0.
  EXPECT_FLOAT_EQ(data[0].re, 0.5f);
  EXPECT_FLOAT_EQ(data[1].re, -1.0f);
  EXPECT_FLOAT_EQ(data[2].re, 0.25f);
  EXPECT_EQ(data[1].im, 8.0f);   // imaginary parts untouched

  std::vector<Complex> tiny = {{2e-6f, 0.0f}, {0.0f, 0.0f}};   // peak floor 0.00001
  normalizeWave(tiny.data(), 2);
  EXPECT_FLOAT_EQ(tiny[0].re, 0.1f);
  EXPECT_FLOAT_EQ(tiny[1].re, -0.1f);

  normalizeWave(nullptr, 0);   // nothing to do
}

// The peak is found four lanes at a time: the same wave as one comparison after another,
// bit for bit, where the peak sits anywhere (in a lane or the tail, twice, negative),
// beside a negative zero.
TEST(NormalizeWave, GivesTheBitsOfTheFrameByFramePeak) {
  const auto reference = [](std::vector<Complex> data) {
    float peak = 0.0f;
    for (const Complex& c : data) {
      const float a = c.re < 0.0f ? -c.re : c.re;
      if (a > peak) peak = a;
    }
    if (peak < 0.00001f) peak = 0.00001f;
    const float gain = 1.0f / peak;
    double sum = 0.0;
    for (Complex& c : data) {
      c.re = c.re * gain;
      sum += c.re;
    }
    const float mean = static_cast<float>(sum / static_cast<double>(data.size()));
    for (Complex& c : data) c.re = c.re - mean;
    return data;
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (uint32_t n : {1u, 3u, 4u, 6u, 9u, 512u}) {
    for (uint32_t at = 0; at < n; at += (n > 16 ? 97 : 1)) {
      std::vector<Complex> data(n);
      for (Complex& c : data) c = {dist(rng), dist(rng)};
      data[at].re = -3.0f;
      if (n > 2) data[(at + 2) % n].re = 3.0f;
      if (n > 3) data[(at + 1) % n].re = -0.0f;
      const std::vector<Complex> expected = reference(data);
      normalizeWave(data.data(), n);
      EXPECT_EQ(std::memcmp(data.data(), expected.data(), n * sizeof(Complex)), 0) << n << " " << at;
    }
  }
}

TEST_F(WavetableTest, RegeneratedWaveHasZeroMeanAndBoundedPeak) {
  params[SPEC_PARTIALS] = 0.7f;
  params[SPEC_WIDTH] = 0.3f;
  params[SPEC_ROLLOFF] = 0.2f;
  params[SPEC_STRETCH] = 0.3f;
  params[SPEC_PHASE_DRIFT] = 0.6f;
  gen().driftPhase = 37.0f;
  for (float f : {8.0f, 220.0f, 1008.0f, 5000.0f}) {
    regenerateWave(*tables, params, voice->modMatrix, gen(), f);
    double sum = 0.0, peak = 0.0;
    for (const Complex& c : gen().wave) {
      sum += c.re;
      peak = std::max(peak, double(std::fabs(c.re)));
    }
    EXPECT_NEAR(sum, 0.0, 1e-3) << f;
    EXPECT_LE(peak, 2.0) << f;
    EXPECT_GT(peak, 0.1) << f;
  }
}

TEST_F(WavetableTest, RegenerationBandwidthFollowsFrequency) {
  struct Case { float hz; uint32_t bins; };
  const Case cases[] = {{0.0f, 512}, {8.0f, 512}, {1008.0f, 64}, {2008.0f, 4}, {9000.0f, 4}};
  for (const Case& c : cases) {
    regenerateWave(*tables, params, voice->modMatrix, gen(), c.hz);
    EXPECT_EQ(gen().cachedBinCount, c.bins) << c.hz;
  }
}

// Without drift the unphased spectrum is transformed: one partial at bin 1 with its
// skirt in bin 2 gives 1 + a cos - a sin + b cos - b sin over the period.
TEST_F(WavetableTest, RegenerationWithoutDriftTransformsTheMagnitudes) {
  gen().driftPhase = 0.0f;
  regenerateWave(*tables, params, voice->modMatrix, gen(), 100.0f);
  const double a = gen().magnitudes[1].re, b = gen().magnitudes[2].re;
  ASSERT_EQ(a, 1.0);
  ASSERT_GT(b, 0.0);
  ASSERT_EQ(gen().magnitudes[3].re, 0.0f);
  std::vector<double> expected(WAVE_SIZE);
  double peak = 0.0, sum = 0.0;
  for (uint32_t t = 0; t < WAVE_SIZE; ++t) {
    const double w = 2.0 * M_PI * t / WAVE_SIZE;
    expected[t] = 1.0 + a * (std::cos(w) - std::sin(w)) + b * (std::cos(2 * w) - std::sin(2 * w));
    peak = std::max(peak, std::fabs(expected[t]));
  }
  for (double& e : expected) sum += (e /= peak);
  for (uint32_t t = 0; t < WAVE_SIZE; ++t)
    EXPECT_NEAR(gen().wave[t].re, expected[t] - sum / WAVE_SIZE, 1e-5) << t;
}

// A regeneration whose spectrum, phases and drift are as last time is left out; it must
// give exactly what a generator without caches makes, whatever changed in between.
TEST_F(WavetableTest, LeftOutRegenerationsGiveTheWaveOfAFullOne) {
  struct Step {
    const char* what;
    float width, amount, drift, hz;   // drift < 0: left as the last step moved it
  };
  const Step steps[] = {
      {"first, no phases", 0.3f, 0.0f, 0.0f, 100.0f},  {"unchanged", 0.3f, 0.0f, 0.0f, 100.0f},
      {"new width", 0.6f, 0.0f, 0.0f, 100.0f},          {"still phases", 0.6f, 0.0f, 5.0f, 100.0f},
      {"unchanged, phased", 0.6f, 0.0f, -1.0f, 100.0f}, {"animated", 0.6f, 0.4f, -1.0f, 100.0f},
      {"drift moved on", 0.6f, 0.4f, -1.0f, 100.0f},    {"still again", 0.6f, 0.0f, -1.0f, 100.0f},
      {"new width, still", 0.2f, 0.0f, -1.0f, 100.0f},  {"fewer bins", 0.2f, 0.0f, -1.0f, 9000.0f},
      {"no phases again", 0.2f, 0.0f, 0.0f, 9000.0f},
  };
  params[SPEC_PARTIALS] = 0.5f;
  auto fresh = std::make_unique<WavetableGenerator>();
  for (const Step& step : steps) {
    params[SPEC_WIDTH] = step.width;
    params[SPEC_PHASE_DRIFT] = step.amount;
    if (step.drift >= 0.0f) gen().driftPhase = step.drift;
    *fresh = gen();
    initWavetable(*fresh);
    regenerateWave(*tables, params, voice->modMatrix, *fresh, step.hz);
    regenerateWave(*tables, params, voice->modMatrix, gen(), step.hz);
    EXPECT_EQ(std::memcmp(fresh->wave, gen().wave, sizeof gen().wave), 0) << step.what;
    EXPECT_EQ(fresh->driftPhase, gen().driftPhase) << step.what;
  }
}

}  // namespace

// The step rotation comes from a float angle through the float sine and cosine: at
// h = 2 the angle is pi/2 as a float, whose cosine is -4.371139e-8 rather than the
// 6.1e-17 of a double angle. A lone bin 1 of four puts exactly that value (and the
// float sine) on outputs 1 and 3.
TEST(Fft, StepRotationUsesTheFloatSineAndCosineOfAFloatAngle) {
  const float theta = 3.14159265358979323846f / 2.0f;
  float sine, cosine;
  mathSinCos(theta, sine, cosine);
  ASSERT_EQ(cosine, -4.371139e-8f);
  for (int sign : {+1, -1}) {
    std::vector<Complex> data(4, Complex{0.0f, 0.0f});
    data[1] = {1.0f, 0.0f};
    fft(sign, 4, data.data());
    EXPECT_EQ(data[1].re, cosine) << sign;
    EXPECT_EQ(data[1].im, static_cast<float>(sign) * sine) << sign;
    EXPECT_EQ(data[3].re, -cosine) << sign;
    EXPECT_EQ(data[3].im, -static_cast<float>(sign) * sine) << sign;
  }
}

namespace {

// The transform in its plain form: stage count from the base-10 logarithms, the bit
// reversal bit by bit, then per stage the step rotation from the float angle, the
// twiddle carried in double and each butterfly's product and sums in double, stored as
// floats.
void plainFft(int sign, uint32_t n, Complex* data) {
  const uint32_t stages = uint32_t(roundToInt(mathLog10(float(n)) / mathLog10(2.0f)));
  for (uint32_t k = 1; k + 1 < n; ++k) {
    uint32_t r = 0;
    for (uint32_t bit = 0; bit < stages; ++bit) r |= ((k >> bit) & 1u) << (stages - 1 - bit);
    if (k < r) std::swap(data[k], data[r]);
  }
  for (uint32_t s = 0; s < stages; ++s) {
    const uint32_t h = 1u << s;
    float sn, c;
    mathSinCos(3.14159265358979323846f / float(h), sn, c);
    const double wpRe = c, wpIm = double(sign) * double(sn);
    double wRe = 1.0, wIm = 0.0;
    for (uint32_t m = 0; m < h; ++m) {
      for (uint32_t p = m; p < n; p += 2 * h) {
        Complex& a = data[p];
        Complex& b = data[p + h];
        const double tRe = wRe * b.re - wIm * b.im;
        const double tIm = wRe * b.im + wIm * b.re;
        b.re = float(a.re - tRe);
        b.im = float(a.im - tIm);
        a.re = float(a.re + tRe);
        a.im = float(a.im + tIm);
      }
      const double nextRe = wRe * wpRe - wIm * wpIm;
      wIm = wRe * wpIm + wIm * wpRe;
      wRe = nextRe;
    }
  }
}

// Entries over many binades, signs and both parts, so that any change of a rounding
// shows in some output bit.
std::vector<Complex> spreadEntries(std::mt19937& rng, uint32_t n) {
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-12, 2);
  std::vector<Complex> data(n);
  for (Complex& c : data)
    c = {std::ldexp(mantissa(rng), exponent(rng)), std::ldexp(mantissa(rng), exponent(rng))};
  return data;
}

// The first entry whose bits differ, or -1.
long firstDifferentEntry(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(Complex)) != 0) return long(i);
  return -1;
}

// Two entries are the first stage alone: its butterflies, with the twiddle (1, 0), go
// their own way through the vector code. Its products are exact, so besides spread
// entries the signs of zeros tell whether each product is added or subtracted.
TEST(FftReference, FirstStageGivesThePlainButterflyBitForBit) {
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f};
  for (int sign : {+1, -1}) {
    for (uint32_t pick = 0; pick < 256; ++pick) {
      std::vector<Complex> data = {{values[pick & 3], values[(pick >> 2) & 3]},
                                   {values[(pick >> 4) & 3], values[pick >> 6]}};
      std::vector<Complex> plain = data;
      fft(sign, 2, data.data());
      plainFft(sign, 2, plain.data());
      ASSERT_EQ(firstDifferentEntry(data, plain), -1) << "first stage, sign " << sign << ", pick " << pick;
    }
  }
  std::mt19937 rng(31);
  for (int sign : {+1, -1}) {
    for (int trial = 0; trial < 2000; ++trial) {
      std::vector<Complex> data = spreadEntries(rng, 2), plain = data;
      fft(sign, 2, data.data());
      plainFft(sign, 2, plain.data());
      ASSERT_EQ(firstDifferentEntry(data, plain), -1)
          << "first stage, sign " << sign << ", entries (" << plain[0].re << ", " << plain[0].im
          << ") (" << plain[1].re << ", " << plain[1].im << ") before";
    }
  }
}

// Every size up to the wave's, both signs: the bit reversal, the twiddle recurrence
// and the paired butterflies of the later stages give the plain bits.
TEST(FftReference, EveryStageGivesThePlainTransformBitForBit) {
  std::mt19937 rng(32);
  for (uint32_t n : {4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u}) {
    for (int sign : {+1, -1}) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<Complex> data = spreadEntries(rng, n), plain = data;
        fft(sign, n, data.data());
        plainFft(sign, n, plain.data());
        ASSERT_EQ(firstDifferentEntry(data, plain), -1) << "transform of " << n << ", sign " << sign;
      }
    }
  }
}

// The wave's transform, with the factors the tables keep, over spectra the generator
// builds (with and without phases) and over spread entries.
TEST_F(WavetableTest, WaveTransformGivesThePlainTransformBitForBit) {
  std::mt19937 rng(33);
  std::vector<std::vector<Complex>> inputs;
  for (int trial = 0; trial < 20; ++trial) inputs.push_back(spreadEntries(rng, WAVE_SIZE));
  params[SPEC_PARTIALS] = 0.8f;
  params[SPEC_WIDTH] = 0.3f;
  params[SPEC_ROLLOFF] = 0.2f;
  params[SPEC_STRETCH] = 0.25f;
  params[SPEC_PHASE_DRIFT] = 0.9f;
  build(1.0f);
  inputs.emplace_back(gen().magnitudes, gen().magnitudes + WAVE_SIZE);
  gen().driftPhase = 37.25f;
  ASSERT_TRUE(applySpectralPhases(*tables, params, gen()));
  inputs.emplace_back(gen().phasedSpectrum, gen().phasedSpectrum + WAVE_SIZE);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<Complex> data = inputs[i], plain = inputs[i];
    waveTransform(*tables, data.data());
    plainFft(+1, WAVE_SIZE, plain.data());
    ASSERT_EQ(firstDifferentEntry(data, plain), -1) << "wave transform, input " << i;
  }
}

}  // namespace
